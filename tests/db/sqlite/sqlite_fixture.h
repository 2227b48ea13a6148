/*
 * Gives each test its own folder of real database files and takes it away afterwards. Databases
 * opened through the fixture are noted by name and closed at teardown before the folder is
 * deleted. The helpers turn SQL text into the string list the engine expects and go through one
 * virtual method to reach it, so a derived fixture can run the same helpers on another engine. A
 * derived SetUp must call this one first, because file paths are built from the folder it creates.
 */
#pragma once
// A temporary folder with real SQLite files, and helpers to run SQL through
// an engine by database name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "db/sqlite/sqliteengine.h"
#include "db/transman.h"

namespace qv::dbtest {

class SQLiteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the test name
    // separates tests within one. Leftovers of an earlier run under the same name are removed
    // first.
    Dir = std::filesystem::temp_directory_path() /
          ("qvsqlite_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override {
    // Databases opened by other means are not in this list, and the test has to close them itself.
    for (auto& db : Opened) closeNamedDataBase(Engine(), db);
    std::filesystem::remove_all(Dir);
  }
  virtual TQVDBIntfClass Engine() { return &TqvdbSQLiteCMN::Engine(); }
  std::string Path(const std::string& name) { return (Dir / name).string(); }
  void Open(const std::string& db, const std::string& file, const std::string& password = "") {
    openNamedDataBase(Engine(), Path(file), password, db);
    // Noted after the open has succeeded, so a name whose open threw is left for the test to
    // close.
    Opened.push_back(db);
  }
  int Exec(const std::string& db, const std::string& sql, TOpenArray params = {}) {
    TStringList s;
    s.SetText(sql);
    return Engine()->executeQueries(db, s, params);
  }
  int Exec(const std::string& db, const std::string& sql, std::initializer_list<TVarRec> params) {
    // The vector keeps the values in place until the call has returned.
    std::vector<TVarRec> v(params);
    return Exec(db, sql, TOpenArray(v));
  }
  IDBRowStoragePtr Query(const std::string& db, const std::string& sql, TOpenArray params = {}) {
    TStringList s;
    s.SetText(sql);
    return Engine()->prepareQuery(db, s, params);
  }
  // A value of any kind as text (expressions without a declared type read as text).
  static std::string AsText(const TVarRec& v) {
    if (v.VType == vtInteger || v.VType == vtInt64) return std::to_string(VarRecToInt64(v));
    // Six decimals are printed, so 2.5 becomes "2.500000".
    if (v.VType == vtExtended) return std::to_string(static_cast<double>(VarRecToExtended(v)));
    return VarRecToStr(v);
  }
  int64_t Scalar(const std::string& db, const std::string& sql) {
    IDBRowStoragePtr r = Query(db, sql);
    // The first column of the first row, or -999 when there are no rows, so a stored -999 looks
    // the same. Text that does not begin with a number makes stoll throw, and "2.500000" gives 2.
    return r && r->RowCount() ? std::stoll(AsText(r->GetRow(0)[0])) : -999;
  }
  std::string Text(const std::string& db, const std::string& sql) {
    IDBRowStoragePtr r = Query(db, sql);
    return r && r->RowCount() ? AsText(r->GetRow(0)[0]) : "<none>";
  }
  // The engine's information list of db, as comma text.
  std::string Info(const std::string& db) {
    TStringList info;
    Engine()->qvDataBaseInfo(db, info);
    return info.CommaText();
  }
  std::filesystem::path Dir;
  std::vector<std::string> Opened;
};

}  // namespace qv::dbtest
