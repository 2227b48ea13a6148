#pragma once
// A temporary folder with real database files of the kind "abs", and helpers
// to run SQL through the engine by database name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/abs/absintf.h"
#include "db/transman.h"

namespace qv::dbtest {

class ABSFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = (InitABS(), true);
    (void)registered;
    Dir = std::filesystem::temp_directory_path() /
          ("qvabs_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override {
    for (auto& db : Opened) closeNamedDataBase(&E(), db);
    std::filesystem::remove_all(Dir);
  }
  static const TqvdbABS& E() { return TqvdbABS::Engine(); }
  std::string Path(const std::string& name) { return (Dir / name).string(); }
  // Creates the file when missing and opens it under db.
  void Open(const std::string& db, const std::string& file, const std::string& suffix = "") {
    if (!std::filesystem::exists(Path(file))) E().createDataBase(Path(file), "");
    openNamedDataBase(&E(), Path(file) + suffix, "", db);
    Opened.push_back(db);
  }
  int Exec(const std::string& db, const std::string& sql, std::vector<TVarRec> params = {}) {
    TStringList s;
    s.SetText(sql);
    return E().executeQueries(db, s, TOpenArray(params));
  }
  // The first column of every row, joined with ",".
  std::string Column(const std::string& db, const std::string& sql, std::vector<TVarRec> params = {}) {
    TStringList s;
    s.SetText(sql);
    TIntfPtr<IDataSetLnk> l = E().executeQuery(db, s, TOpenArray(params));
    auto* ds = static_cast<TDBDataSet*>(l->GetDataSet());
    std::string r;
    for (ds->First(); !ds->Eof(); ds->Next()) r += (r.empty() ? "" : ",") + ds->Field(0)->AsString();
    return r;
  }
  std::filesystem::path Dir;
  std::vector<std::string> Opened;
};

}  // namespace qv::dbtest
