#pragma once
// The catalogue over real SQLite databases made from its generated schema
// scripts: the reference layer and the SQL persistence started, the
// catalogue's declarations registered, the loader's lines kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "catalogue/catclasses.h"
#include "catalogue/catdecl.h"
#include "catalogue/qv7load.h"
#include "catdb.h"
#include "refs/init/refsinit.h"
#include "refs/model/refmanager.h"

namespace qv::cattest {

// VISITS as the order model gives it.
class TTestVisit : public TReferentItem {
  QV_CLASS_INLINE(TTestVisit, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
};
QV_REFERENT_COLLECTION(TTestVisits, TTestVisit)
inline QV_CLASS_IMPL(TTestVisits)


class CatalogueTest : public ::testing::Test {
 protected:
  // The text of the exception f raises ("" when it raises none).
  template <class F>
  static std::string RaisedText(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  void SetUp() override {
    ResetErrorsForTest();
    InitRefs();
    StartSQLRefs();
    InitCatalogueModule();
    TOrderModelHooks hooks;
    hooks.VisitsClass = TTestVisits::ClassInfo();
    hooks.VisitClass = TTestVisit::ClassInfo();
    SetOrderModelHooks(hooks);
    SetLoaderLogSink([this](const std::string& line) { Lines.push_back(line); });
    SetLoaderSwitches({});
    Dir = std::filesystem::temp_directory_path() /
          ("qvcat_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    OpenCatalogueDatabases(Dir.string());
  }
  void TearDown() override {
    FreeCatalogue();
    CloseCatalogueDatabases();
    SetLoaderLogSink(nullptr);
    SetLoaderSwitches({});
    SetOrderModelHooks({});
    DoneCatalogueModule();
    StopSQLRefs();
    DoneRefs();
    std::filesystem::remove_all(Dir);
  }
  bool Logged(const std::string& text) const {
    for (const std::string& l : Lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  static int32_t CodeOf(const std::exception& e) {
    auto* p = dynamic_cast<const ProcessErrorException*>(&e);
    return p ? p->ErrorCode : -1;
  }
  template <class F>
  static int32_t ErrorOf(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
    return 0;
  }
  std::filesystem::path Dir;
  std::vector<std::string> Lines;
};

}  // namespace qv::cattest
