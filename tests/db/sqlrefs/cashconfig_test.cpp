// The device configuration of stations: CASHCONFIG and CASHPARAMS rows keyed
// by the owner's collection number (REFN) and ident (CASH).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "db/sqlrefs/custprops.h"
#include "platform/tasklor32.h"
#include "refs/model/refmanager.h"
#include "sqlrefs_fixture.h"

namespace qv {

// A parameter of a configuration. Its number is the ident inherited from TIntegerID, so only the
// two values are listed as properties of its own.
class TCashParamValue : public TIntegerID {
  QV_CLASS_INLINE(TCashParamValue, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FValInt = 0;
  std::string FValStr;

 private:
  QV_PROPERTIES {
    QV_FIELD(ValInt);
    QV_FIELD(ValStr);
  }
};

class TCashConfig : public TPersistent {
  QV_CLASS_INLINE(TCashConfig, TPersistent)
 public:
  std::string FFileName;
  int32_t FModIdent = 0;
  int32_t FNumber = 0;
  // Held by value, so a configuration's parameters die with it, for instance when a test pops it
  // from the station.
  TSortCollection Params;
  TCashConfig() {
    // Must run before the first AddNew: Param and the station's AddParam let the collection create
    // the item, and Param casts the result to TCashParamValue without a check.
    Params.SetItemClass(TCashParamValue::ClassInfo());
  }
  TCashParamValue* Param(int32_t ident, int32_t value) {
    auto* p = static_cast<TCashParamValue*>(Params.AddNew(ident));
    p->FValInt = value;
    return p;
  }

 private:
  QV_PROPERTIES {
    QV_FIELD(FileName);
    QV_FIELD(ModIdent);
    QV_FIELD(Number);
  }
};

// Gives the save/load code a station whose configurations live in a plain vector. The interface
// passes them as TObject, so this class does the casting and the code under test needs no
// knowledge of TCashConfig.
class TTestStation : public TReferentItem, public ICashConfigList {
  QV_CLASS_INLINE(TTestStation, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  // Both bases declare the reference-counting pair; forwarding to TReferentItem gives the object
  // one count, whichever base it is held through.
  int32_t _AddRef() override { return TReferentItem::_AddRef(); }
  int32_t _Release() override { return TReferentItem::_Release(); }
  // Owns the configurations. Growing the vector moves only the pointers, so what Config returned
  // stays valid until that entry is popped or ClearConfigs runs.
  std::vector<std::unique_ptr<TCashConfig>> Configs;
  TCashConfig* Config(const std::string& file, int32_t number) {
    Configs.push_back(std::make_unique<TCashConfig>());
    Configs.back()->FFileName = file;
    Configs.back()->FNumber = number;
    return Configs.back().get();
  }
  bool HasConfigList() override { return true; }
  void ClearConfigs() override { Configs.clear(); }
  int32_t ConfigCount() override { return int32_t(Configs.size()); }
  TObject* ConfigAt(int32_t i) override { return Configs[size_t(i)].get(); }
  // The new entry starts with an empty name and number 0; whoever asked for it fills in both.
  TObject* AddConfig() override { return Config("", 0); }
  void SortConfigs() override {}
  // The key is the name and the number together: "printer.so" 0 and "printer.so" 1 are two
  // configurations. The comparison is case-sensitive, the first match wins, and nullptr means
  // there is none.
  TObject* FindConfig(const std::string& file, int32_t number) override {
    for (auto& c : Configs)
      if (c->FFileName == file && c->FNumber == number) return c.get();
    return nullptr;
  }
  // The cast is unchecked, so the argument must be an object this station handed out through
  // ConfigAt, AddConfig or FindConfig.
  static TCashConfig* C(TObject* o) { return static_cast<TCashConfig*>(o); }
  int32_t ParamCount(TObject* c) override { return C(c)->Params.Count(); }
  TObject* ParamAt(TObject* c, int32_t i) override { return C(c)->Params.GetItem(i); }
  int32_t ParamIdent(TObject* c, int32_t i) override { return C(c)->Params.GetItem(i)->GetIdent(); }
  TObject* AddParam(TObject* c, int32_t ident) override { return C(c)->Params.AddNew(ident); }
  void SortParams(TObject*) override {}
  TClass ConfigClass() override { return TCashConfig::ClassInfo(); }
  TClass ParamClass() override { return TCashParamValue::ClassInfo(); }
};
QV_REFERENT_COLLECTION(TTestStations, TTestStation)
QV_CLASS_IMPL(TTestStations)

namespace {

class CashConfig : public dbtest::SQLRefsFixture {
 protected:
  void SetUp() override {
    SQLRefsFixture::SetUp();
    ClearReferenceTables();
    // 71 is the collection number that the rows carry in REFN; it is tied to the name "CASHES",
    // which Stations takes below.
    RefManager().Classes().Register({71, "CASHES"});
    StartBaseReferenceManager(false, "");
    Stations = new TTestStations();
    Stations->SetName("CASHES");
    dbSetSpecialQueries();
    // Registers the station class for its kind, which is how the save/load object recognises these
    // items. The registration outlives the fixture, so TearDown resets it to nullptr.
    SetCustomPropDataClass(cpkCashStation, TTestStation::ClassInfo());
    Exec("qv7", "CREATE TABLE CASHCONFIG (REFN INT32, CASH INT32, FILENAME CHARACTER(40), MODIDENT INT32, "
                "NUMBER INT32, RECSTAMP CHARACTER(38), DBSTATUS INT32)");
    Exec("qv7", "CREATE TABLE CASHPARAMS (REFN INT32, CASH INT32, FILENAME CHARACTER(40), NUMBER INT32, "
                "PARNUM INT32, VALINT INT32, VALSTR CHARACTER(40), VALBLB BLOB, RECSTAMP CHARACTER(38), "
                "DBSTATUS INT32)");
  }
  void TearDown() override {
    SetCustomPropDataClass(cpkCashStation, nullptr);
    StopBaseReferenceManager();
    ClearReferenceTables();
    tasklor32::TerminateAll();
    SQLRefsFixture::TearDown();
  }
  TTestStations* Stations = nullptr;
};

// Saves twice with one configuration fewer the second time, then loads over changed objects, so
// that row reuse, deletion marks and clearing of old state all show.
TEST_F(CashConfig, SavedConfigurationsReuseRowsAndLoadBack) {
  auto* st = static_cast<TTestStation*>(Stations->AddNew(3));
  st->Config("printer.so", 0)->Param(1, 10);
  st->Config("printer.so", 1)->Param(2, 20);
  ICustomPropSaveLoadPtr custom = GetCustomPropSaveLoad(1);
  custom->SaveProps(*Link, st);
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM CASHCONFIG WHERE REFN = 71 AND CASH = 3"), 2);
  // Destroys configuration 1 with its parameter 2. The next save still leaves two rows, but the
  // one for number 1 carries DBSTATUS -1.
  st->Configs.pop_back();
  custom->SaveProps(*Link, st);  // one row revived, one left deleted
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM CASHCONFIG"), 2);
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM CASHCONFIG WHERE DBSTATUS = -1"), 1);
  Exec("qv7", "INSERT INTO CASHPARAMS (REFN, CASH, FILENAME, NUMBER, PARNUM, VALINT) VALUES (71, 3, 'other', 0, 5, 1)");

  // Exists in memory only. The load must drop it, which leaves one configuration instead of two or
  // three.
  st->Config("stale", 9);
  custom->LoadProps(*Link, Stations);
  ASSERT_EQ(st->Configs.size(), 1u);
  EXPECT_EQ(st->Configs[0]->FFileName, "printer.so");
  ASSERT_EQ(st->Configs[0]->Params.Count(), 1);  // the row of no configuration is ignored
  EXPECT_EQ(static_cast<TCashParamValue*>(st->Configs[0]->Params.GetItem(0))->FValInt, 10);

  // Station 4 has no rows at all, and a load of that single item must still empty its list rather
  // than leave "x" in place.
  auto* empty = static_cast<TTestStation*>(Stations->AddNew(4));
  empty->Config("x", 0);
  custom->LoadProps(*Link, empty);
  EXPECT_TRUE(empty->Configs.empty());
}

}  // namespace
}  // namespace qv
