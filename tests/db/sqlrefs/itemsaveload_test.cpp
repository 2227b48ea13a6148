// Collections loaded from, and items written to, real SQLite files through
// the collection reader and the item save/load interface.
#include "db/sqlrefs/itemsaveload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/errors/errors.h"
#include "base/object/assertion.h"
#include "base/text/checksum.h"
#include "db/sqlrefs/refsbase.h"
#include "platform/sysobj.h"
#include "platform/tasklor32.h"
#include "refs/model/classifier.h"
#include "refs/items/refilters.h"
#include "refs/model/refmanager.h"
#include "sqlrefs_fixture.h"

namespace qv {

class TSqlRwPart : public TIntegerID {
  QV_CLASS_INLINE(TSqlRwPart, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  std::string FNote;

 private:
  QV_PROPERTIES { QV_FIELD(Note); }
};

class TSqlRwParts : public TFieldedSortCollection {
  QV_CLASS_INLINE(TSqlRwParts, TFieldedSortCollection)
 public:
  TSqlRwParts() : TFieldedSortCollection(TSqlRwPart::ClassInfo(), 4, 4) {}
  class Meta : public TFieldedSortCollection::Meta {
   public:
    std::string GetFieldName(const std::string& p) const override {
      if (p == "$PRNTFIELD$") return "Owner";
      if (p == "$Imposible$") return "PartId";
      return p;
    }
  };
  void Add(int32_t ident, const std::string& note) { static_cast<TSqlRwPart*>(AddNew(ident))->FNote = note; }
  std::string Note(int32_t ident) {
    auto* p = static_cast<TSqlRwPart*>(FindByIdent(ident));
    return p ? p->FNote : "<none>";
  }
};

class TSqlRwItem : public TReferentItem {
  QV_CLASS_INLINE(TSqlRwItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  std::string FName;
  int32_t FCode = 0;
  TSqlRwParts FParts;
  void GetName(std::string& name) override { name = FName; }
  TSqlRwParts* GetParts() { return &FParts; }

 private:
  QV_PROPERTIES {
    QV_FIELD(Name);
    QV_FIELD(Code);
    QV_PROP_RO(Parts, GetParts);
  }
};

class TSqlRwItems : public TReferentCollectionOf<TSqlRwItem> {
  QV_CLASS_INLINE(TSqlRwItems, TReferentCollection)
 public:
  class Meta : public TFieldedSortCollection::Meta {
   public:
    std::string GetFieldName(const std::string& p) const override { return p == "Parts" ? "SqlRwParts" : p; }
  };
};

class TSqlRwNode : public TClassifierItem {
  QV_CLASS_INLINE(TSqlRwNode, TClassifierItem)
 public:
  using TClassifierItem::TClassifierItem;
  std::string FName;

 private:
  QV_PROPERTIES { QV_FIELD(Name); }
};

class TSqlRwTree : public TClassifier {
  QV_CLASS_INLINE(TSqlRwTree, TClassifier)
 public:
  TSqlRwTree() { SetItemClass(TSqlRwNode::ClassInfo()); }
  void GetTableName(std::string& text) override { text = "SQLRWTREE"; }
};

// An engine that materialises no result of the item table (its own
// bookkeeping still reads through row storages): loads of the table take
// the data-set path.
// An engine that reads the items' table into a row storage only (no compact
// row block).
class TNoRowBlockEngine : public TqvdbSQLiteCMN {
  QV_CLASS_INLINE(TNoRowBlockEngine, TqvdbSQLiteCMN)
 public:
  TDBRowBlockPtr readQuery(const std::string& db, const TStrings& script, TOpenArray params) const override {
    if (script.Text().find("[SQLRWITEMS]") != std::string::npos) return nullptr;
    return TqvdbSQLiteCMN::readQuery(db, script, params);
  }
};

// ... and one that reads it as a data set only.
class TNoRowStorageEngine : public TNoRowBlockEngine {
  QV_CLASS_INLINE(TNoRowStorageEngine, TNoRowBlockEngine)
 public:
  IDBRowStoragePtr prepareQuery(const std::string& db, const TStrings& script, TOpenArray params) const override {
    if (script.Text().find("[SQLRWITEMS]") != std::string::npos) Abstract("prepareQuery");
    return TqvdbSQLiteCMN::prepareQuery(db, script, params);
  }
};

namespace {

constexpr int kNumber = 30;

// Every path a load reads rows through: a compact row block, a row storage
// and a data set.
std::vector<const TqvdbSQLiteCMN*> EveryLoadPath() {
  static const TNoRowBlockEngine storageOnly;
  static const TNoRowStorageEngine dataSetOnly;
  return {&TqvdbSQLiteCMN::Engine(), &storageOnly, &dataSetOnly};
}

std::vector<int32_t>& Reported() {
  static std::vector<int32_t> codes;
  return codes;
}
bool WasReported(int32_t code) { return std::count(Reported().begin(), Reported().end(), code) > 0; }

class SqlItems : public dbtest::SQLRefsFixture {
 protected:
  void SetUp() override {
    SQLRefsFixture::SetUp();
    ResetErrorsForTest();
    ClearReferenceTables();
    RefManager().Classes().Register({kNumber, "SQLRWITEMS"});
    StartBaseReferenceManager(false, "");
    Reported().clear();
    SetErrorObserver([](tNewErrorInfo& rec, bool&, void*, TOpenArray) { Reported().push_back(rec.Code); });
    for (const char* sql :
         {"CREATE TABLE SQLRWITEMS (SIFR INT32, NAME CHARACTER(40), CODE INT32, GUIDSTRING CHARACTER(38), "
          "PICTURE BLOB, RECSTAMP CHARACTER(38), DBSTATUS INT32)",
          "CREATE TABLE SQLRWPARTS (OWNER INT32, PARTID INT32, NOTE CHARACTER(20), RECSTAMP CHARACTER(38), "
          "DBSTATUS INT32)",
          "CREATE TABLE GENERATORS (SIFR INT32, VALUE INT64)", "CREATE TABLE REFTABLES (SIFR INT32, GENERATOR INT32)",
          "CREATE TABLE UPDATEVERSIONS (TABLENAME CHARACTER(40), TABLEVERS INT32)",
          "CREATE TABLE DBSYNCINTBLOBS (REFNO INT32, IDENT INT32, BLOBNAME CHARACTER(40), DATAVERSION INT32)"})
      Exec("qv7", sql);
    TRefsBaseIntf::setDBIntfClass(Engine());
    TRefsBaseIntf::createItemSaveLoadIntf(nullptr);
    Intf = TRefsBaseIntf::getItemSaveLoadIntf();
    Items = new TSqlRwItems();
    Items->SetName("SQLRWITEMS");
    Items->SetItemSaveLoad(Intf.Get());
  }
  void TearDown() override {
    SetErrorObserver(nullptr);
    Items = nullptr;
    StopBaseReferenceManager();
    ClearReferenceTables();
    Intf = nullptr;
    tasklor32::TerminateAll();
    SQLRefsFixture::TearDown();
  }
  void Row(int32_t ident, const std::string& name, int32_t code, const char* status = "NULL") {
    Exec("qv7", "INSERT INTO SQLRWITEMS (SIFR, NAME, CODE, DBSTATUS) VALUES (" + std::to_string(ident) + ", '" +
                    name + "', " + std::to_string(code) + ", " + status + ")");
  }
  std::vector<int32_t> Idents() {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < Items->Count(); ++i) v.push_back(Items->ItemAt(i)->GetIdent());
    return v;
  }
  TSqlRwItem* Add(int32_t ident, const std::string& name) {
    auto* it = static_cast<TSqlRwItem*>(Items->AddNew(ident));
    it->FName = name;
    return it;
  }
  TItemSaveLoadIntfPtr Intf;
  TSqlRwItems* Items = nullptr;
};

// One table with every kind of row the reader meets, and items that were
// there before the load: deleted rows, duplicates, rows outside the ident
// range and ident 0 give no item; items no row delivers are freed; an item
// that has a row keeps its identity; the blob column is a blob part.
TEST_F(SqlItems, LoadKeepsLiveRowsOnce) {
  Row(1, "one", 10);
  Row(2, "two", 20, "-1");
  Row(3, "three", 30);
  Row(3, "three again", 31);
  Row(0, "zero", 0);
  Row(500, "far", 50);
  Row(4, "four", 40, "0");
  Items->SetMaxIdent(100);
  TSqlRwItem* kept = Add(1, "old");
  Add(2, "deleted since");
  Add(7, "gone");
  TRefDataVersion before = Items->DataVersion;

  ASSERT_TRUE(Intf->LoadCollection(Items, nullptr));
  EXPECT_EQ(Idents(), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(Items->FindItem(1), kept);
  EXPECT_EQ(kept->FName, "one");
  EXPECT_EQ(static_cast<TSqlRwItem*>(Items->FindItem(3))->FName, "three");
  EXPECT_EQ(static_cast<TSqlRwItem*>(Items->FindItem(3))->FCode, 30);
  EXPECT_TRUE(WasReported(381));
  EXPECT_TRUE(WasReported(454));
  EXPECT_EQ(Items->GetBlobFieldNames(), std::vector<std::string>{"PICTURE"});
  EXPECT_EQ(Items->DataVersion, before + 1);
  EXPECT_FALSE(kept->HasFlag(rifAssignIdent));

  // A filtered load reads only the matching rows; the others are freed.
  ILoadConditionPtr only = CreateLoadCondition();
  only->Conditions().Add("Code=30");
  ASSERT_TRUE(Intf->LoadCollection(Items, only.Get()));
  EXPECT_EQ(Idents(), (std::vector<int32_t>{3}));
  // A condition naming no property of the class is refused.
  ILoadConditionPtr bad = CreateLoadCondition();
  bad->Conditions().Add("Nothing=1");
  EXPECT_THROW(Intf->LoadCollection(Items, bad.Get()), ESQLRWException);
  EXPECT_EQ(Idents(), (std::vector<int32_t>{3}));
}

TEST_F(SqlItems, RangeAdmitsOnlyIdentsWithinMinAndMax) {
  for (int32_t ident : {4, 5, 9, 10, 11}) Row(ident, "r", ident);
  Items->SetMinIdent(5);
  Items->SetMaxIdent(10);
  ASSERT_TRUE(Intf->LoadCollection(Items, nullptr));
  EXPECT_EQ(Idents(), (std::vector<int32_t>{5, 9, 10}));
  // Without an upper bound every ident is admitted.
  Items->SetMaxIdent(0);
  ASSERT_TRUE(Intf->LoadCollection(Items, nullptr));
  EXPECT_EQ(Idents(), (std::vector<int32_t>{4, 5, 9, 10, 11}));
}

// The ident column ("[SIFR] + 0") of any width and sign names its item,
// the widest idents included.
TEST_F(SqlItems, IdentsOfEveryWidthAndSign) {
  const std::vector<int32_t> idents{-2147483647, -5, 7, 123456789, 1234567890, 2147483647};
  for (int32_t ident : idents) Row(ident, "r", 1);
  ASSERT_TRUE(Intf->LoadCollection(Items, nullptr));
  EXPECT_EQ(Idents(), idents);
}

// A classifier keeps its root (ident 0, which no row delivers) through a
// load that frees every other item.
TEST_F(SqlItems, ClassifierKeepsItsRoot) {
  Exec("qv7", "CREATE TABLE SQLRWTREE (SIFR INT32, NAME CHARACTER(40), RECSTAMP CHARACTER(38), DBSTATUS INT32)");
  TSqlRwTree tree;
  tree.AddNew(0);
  tree.AddNew(5);
  tree.InitRootItem();
  ASSERT_NE(tree.GetRootItem(), nullptr);
  tree.SetItemSaveLoad(Intf.Get());
  ASSERT_TRUE(Intf->LoadCollection(&tree, nullptr));
  ASSERT_EQ(tree.Count(), 1);
  EXPECT_EQ(tree.ItemAt(0)->GetIdent(), 0);
  EXPECT_EQ(tree.GetRootItem(), tree.ItemAt(0));
}

// Engines without a compact row block load through a row storage, and
// engines without either through a data set, with the same rules.
TEST_F(SqlItems, DataSetPathLoadsTheSameRows) {
  static const TNoRowBlockEngine storageOnly;
  static const TNoRowStorageEngine dataSetOnly;
  Exec("qv7", "INSERT INTO SQLRWITEMS (SIFR, NAME, CODE) VALUES (1, 'one', 1), (1, 'dup', 2), (2, 'two', 2)");
  closeNamedDataBase(Engine(), "qv7");
  Opened.clear();
  for (const TqvdbSQLiteCMN* engine : {static_cast<const TqvdbSQLiteCMN*>(&storageOnly),
                                       static_cast<const TqvdbSQLiteCMN*>(&dataSetOnly)}) {
    SCOPED_TRACE(engine->ClassName());
    Reported().clear();
    openNamedDataBase(engine, Path("refs.db"), "", "qv7");
    TRefsBaseIntf::setDBIntfClass(engine);
    Add(9, "gone");
    ASSERT_TRUE(Intf->LoadCollection(Items, nullptr));
    EXPECT_EQ(Idents(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(static_cast<TSqlRwItem*>(Items->FindItem(1))->FName, "one");
    EXPECT_TRUE(WasReported(381));
    // A load condition's values reach these paths as parameters too.
    TArrayOfConst two{TConstArg("two")};
    TIntfPtr<ILoadIf> onlyTwo(new TLoadIf({"Name"}, two));
    ASSERT_TRUE(Intf->LoadCollection(Items, onlyTwo.Get()));
    EXPECT_EQ(Idents(), (std::vector<int32_t>{2}));
    closeNamedDataBase(engine, "qv7");
  }
}

// A column without a text type ("INTEGER" here, or an expression such as
// the ident's) gives integers, NULLs, texts and reals: every path fills a
// text property with the same text, and an ident beyond 32 bits is refused
// by each of them.
TEST_F(SqlItems, UntypedColumnsLoadTheSameThroughEveryPath) {
  Exec("qv7", "DROP TABLE SQLRWITEMS");
  Exec("qv7", "CREATE TABLE SQLRWITEMS (SIFR INT32, NAME INTEGER, CODE INT32, RECSTAMP CHARACTER(38), "
              "DBSTATUS INT32)");
  Exec("qv7", "INSERT INTO SQLRWITEMS (SIFR, NAME, CODE) VALUES (1, 123, 1), (2, -9223372036854775807 - 1, 2), "
              "(3, NULL, 3), (4, 'text', 4), (5, 2.5, 5), (-6, 9223372036854775807, 6)");
  const std::vector<std::pair<int32_t, std::string>> want{
      {-6, "9223372036854775807"}, {1, "123"}, {2, "-9223372036854775808"}, {3, ""}, {4, "text"}, {5, "2.5"}};
  closeNamedDataBase(Engine(), "qv7");
  Opened.clear();
  for (const TqvdbSQLiteCMN* engine : EveryLoadPath()) {
    SCOPED_TRACE(engine->ClassName());
    openNamedDataBase(engine, Path("refs.db"), "", "qv7");
    TRefsBaseIntf::setDBIntfClass(engine);
    Items->SetMinIdent(-10);
    ASSERT_TRUE(Intf->LoadCollection(Items, nullptr));
    std::vector<std::pair<int32_t, std::string>> got;
    for (int32_t i = 0; i < Items->Count(); ++i) {
      auto* item = static_cast<TSqlRwItem*>(Items->ItemAt(i));
      got.emplace_back(item->GetIdent(), item->FName);
    }
    EXPECT_EQ(got, want);
    // An ident beyond 32 bits is refused on every path, never narrowed.
    Exec("qv7", "UPDATE SQLRWITEMS SET SIFR = 5000000000 WHERE SIFR = 5");
    try {
      Intf->LoadCollection(Items, nullptr);
      ADD_FAILURE() << "an ident beyond 32 bits was taken";
    } catch (const Exception& e) {
      const char* want = dynamic_cast<const TNoRowStorageEngine*>(engine) ? "unable to get ID" : "'5000000000' is not a valid integer value";
      EXPECT_NE(e.Message().find(want), std::string::npos) << e.Message();
    }
    Exec("qv7", "UPDATE SQLRWITEMS SET SIFR = 5 WHERE SIFR = 5000000000");
    closeNamedDataBase(engine, "qv7");
  }
}

// A table of many blocks of rows and texts, which the row-block reader frees
// behind it while the items it creates take that memory: every path gives
// the same items with the first live row's values, the late rows' deleted
// rows, duplicates and idents out of range (each reported) included, and a
// text larger than a block of texts.
TEST_F(SqlItems, ManyRowsLoadTheSameThroughEveryPath) {
  constexpr int kRows = 6000;
  const std::string pad(150, 'x');
  auto identOf = [](int k) { return k % 997 == 0 ? k - 1 : k % 1009 == 0 ? 900000 : k; };
  auto nameOf = [&](int k) { return "item " + std::to_string(k) + " " + pad.substr(0, size_t(k % 150)); };
  Exec("qv7", "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " + std::to_string(kRows) +
                  ") INSERT INTO SQLRWITEMS (SIFR, NAME, CODE, DBSTATUS) SELECT CASE WHEN k % 997 = 0 THEN k - 1 "
                  "WHEN k % 1009 = 0 THEN 900000 ELSE k END, 'item ' || k || ' ' || substr('" + pad +
                  "', 1, k % 150), k * 7, CASE WHEN k % 101 = 0 THEN -1 ELSE 0 END FROM n");
  const std::string huge(70000, 'h');
  Exec("qv7", "UPDATE SQLRWITEMS SET NAME = '" + huge + "' WHERE SIFR = 4321");
  std::vector<std::tuple<int32_t, std::string, int32_t>> want;
  std::set<int32_t> live;
  int duplicates = 0, outOfRange = 0;
  for (int k = 1; k <= kRows; ++k) {
    const int32_t ident = identOf(k);
    if (k % 101 == 0) continue;
    if (ident > 100000) ++outOfRange;
    else if (!live.insert(ident).second) ++duplicates;
    else want.emplace_back(ident, ident == 4321 ? huge : nameOf(k), k * 7);
  }
  std::sort(want.begin(), want.end());
  ASSERT_GT(duplicates, 2);
  ASSERT_GT(outOfRange, 2);
  closeNamedDataBase(Engine(), "qv7");
  Opened.clear();
  for (const TqvdbSQLiteCMN* engine : EveryLoadPath()) {
    SCOPED_TRACE(engine->ClassName());
    openNamedDataBase(engine, Path("refs.db"), "", "qv7");
    TRefsBaseIntf::setDBIntfClass(engine);
    Items->SetMaxIdent(100000);
    Reported().clear();
    ASSERT_TRUE(Intf->LoadCollection(Items, nullptr));
    std::vector<std::tuple<int32_t, std::string, int32_t>> got;
    for (int32_t i = 0; i < Items->Count(); ++i) {
      auto* item = static_cast<TSqlRwItem*>(Items->ItemAt(i));
      got.emplace_back(item->GetIdent(), item->FName, item->FCode);
    }
    EXPECT_TRUE(got == want) << got.size() << " items, " << want.size() << " expected";
    EXPECT_EQ(std::count(Reported().begin(), Reported().end(), 381), duplicates);
    EXPECT_EQ(std::count(Reported().begin(), Reported().end(), 454), outOfRange);
    Items->FreeAll();
    closeNamedDataBase(engine, "qv7");
  }
}

// The values of a TLoadIf are bound as parameters: a quote or SQL in a value
// is data, never part of the statement; names must be published properties.
TEST_F(SqlItems, LoadIfValuesAreBoundNeverSpliced) {
  Row(1, "one", 10);
  Row(2, "two", 20);
  Row(3, "o''x", 30);
  struct {
    const char* name;
    TArrayOfConst value;
    std::vector<int32_t> idents;
  } cases[] = {
      {"Code", {TConstArg(20)}, {2}},
      {"Name", {TConstArg("o'x")}, {3}},
      {"Code", {TConstArg("10 OR 1=1")}, {}},
      {"Name", {TConstArg("x' OR '1'='1")}, {}},
      {"code", {TConstArg("30")}, {3}},
  };
  for (auto& k : cases) {
    TIntfPtr<ILoadIf> condition(new TLoadIf({k.name}, k.value));
    ASSERT_TRUE(Intf->LoadCollection(Items, condition.Get())) << k.name;
    EXPECT_EQ(Idents(), k.idents) << k.name << " " << VarRecToStr(k.value[0]);
  }
  Items->AddNew(7);
  const std::vector<int32_t> before = Idents();
  TArrayOfConst one{TConstArg(1)};
  for (const char* name : {"Code) OR (1", "Nothing", ""}) {
    TIntfPtr<ILoadIf> bad(new TLoadIf({name}, one));
    EXPECT_THROW(Intf->LoadCollection(Items, bad.Get()), ESQLRWException) << name;
    EXPECT_EQ(Idents(), before) << name;
  }
}

// A text property is saved as a blob of its bytes: a load filtered by that
// property finds the item the program saved, and a row another tool wrote as
// text, through every load path.
TEST_F(SqlItems, LoadIfFindsWhatTheProgramSaved) {
  TSqlRwItem* item = Add(5, "Soup");
  item->FCode = 12;
  Intf->WriteItemRecord(item);
  ASSERT_EQ(Text("qv7", "SELECT TYPEOF(NAME) FROM SQLRWITEMS WHERE SIFR = 5"), "blob");
  Row(6, "Soup", 12);
  Row(7, "Tea", 14);
  closeNamedDataBase(Engine(), "qv7");
  Opened.clear();
  for (const TqvdbSQLiteCMN* engine : EveryLoadPath()) {
    SCOPED_TRACE(engine->ClassName());
    openNamedDataBase(engine, Path("refs.db"), "", "qv7");
    TRefsBaseIntf::setDBIntfClass(engine);
    const struct {
      const char* name;
      TArrayOfConst value;
      std::vector<int32_t> idents;
    } cases[] = {
        {"Name", {TConstArg("Soup")}, {5, 6}},
        {"Name", {TConstArg("Tea")}, {7}},
        {"Name", {TConstArg("soup")}, {}},
        {"Code", {TConstArg(12)}, {5, 6}},
    };
    for (auto& k : cases) {
      TIntfPtr<ILoadIf> condition(new TLoadIf({k.name}, k.value));
      ASSERT_TRUE(Intf->LoadCollection(Items, condition.Get())) << k.name;
      EXPECT_EQ(Idents(), k.idents) << k.name << " " << VarRecToStr(k.value[0]);
    }
    closeNamedDataBase(engine, "qv7");
  }
}

// Saved, updated, read back, deleted and revived, with its child rows and a
// blob part; each write raises the table's version.
TEST_F(SqlItems, ItemRoundTripWithChildRowsAndBlob) {
  // The first write into a collection never loaded prepares its queries.
  TSqlRwItem* item = Add(5, "Soup");
  item->FCode = 12;
  item->FParts.Add(1, "bowl");
  item->FParts.Add(2, "spoon");
  Intf->WriteItemRecord(item);
  EXPECT_EQ(Text("qv7", "SELECT NAME FROM SQLRWITEMS WHERE SIFR = 5"), "Soup");
  EXPECT_EQ(Text("qv7", "SELECT LENGTH(RECSTAMP) FROM SQLRWITEMS WHERE SIFR = 5"), "38");
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM SQLRWPARTS WHERE OWNER = 5"), 2);
  EXPECT_EQ(Scalar("qv7", "SELECT TABLEVERS FROM UPDATEVERSIONS WHERE TABLENAME = 'SQLRWITEMS'"), 1);

  item->FName = "Soup of the day";
  item->FParts.RemoveAndFree(item->FParts.FindByIdent(2));
  Intf->WriteItemRecord(item);
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM SQLRWITEMS"), 1);
  EXPECT_EQ(Scalar("qv7", "SELECT TABLEVERS FROM UPDATEVERSIONS WHERE TABLENAME = 'SQLRWITEMS'"), 2);

  ASSERT_TRUE(Intf->SaveBlob(item, "PICTURE", std::string("\x89PNG\0data", 9)));
  EXPECT_EQ(Intf->GetBlobSize(item, "PICTURE"), 9);
  EXPECT_EQ(Scalar("qv7", "SELECT DATAVERSION FROM DBSYNCINTBLOBS WHERE REFNO = 30 AND IDENT = 5"),
            Items->DataVersion + 1);
  std::string data;
  ASSERT_TRUE(Intf->LoadBlob(item, "PICTURE", data));
  EXPECT_EQ(data, std::string("\x89PNG\0data", 9));
  // Blobs of the UDB blob file are not kept in SQL.
  EXPECT_TRUE(Intf->LoadBlob(item, "BLST_PHOTO", data));
  EXPECT_EQ(data, "");
  EXPECT_EQ(Intf->GetBlobSize(item, "BLST_PHOTO"), 0);
  TSqlRwItem* missing = Add(6, "no row");
  EXPECT_FALSE(Intf->LoadBlob(missing, "PICTURE", data));
  EXPECT_EQ(Intf->GetBlobSize(missing, "PICTURE"), -1);
  EXPECT_FALSE(Intf->SaveBlob(missing, "PICTURE", "x"));

  item->FName = "scratch";
  item->FParts.Add(3, "scratch");
  Intf->ReadItemRecord(item);
  EXPECT_EQ(item->FName, "Soup of the day");
  EXPECT_EQ(item->FParts.Count(), 1);
  EXPECT_EQ(item->FParts.Note(1), "bowl");

  ASSERT_TRUE(Intf->TryStartTransaction(1000, true, true));
  EXPECT_EQ(Intf->DeleteItem(item), 1);
  Intf->CommitTransaction();
  EXPECT_EQ(Scalar("qv7", "SELECT DBSTATUS FROM SQLRWITEMS WHERE SIFR = 5"), -1);
  item->FName = "revived";
  Intf->WriteItemRecord(item);
  EXPECT_EQ(Scalar("qv7", "SELECT DBSTATUS FROM SQLRWITEMS WHERE SIFR = 5"), 0);
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM SQLRWITEMS"), 1);
}

// An engine that counts the queries reading the child rows.
class TCountingEngine : public TqvdbSQLiteCMN {
  QV_CLASS_INLINE(TCountingEngine, TqvdbSQLiteCMN)
 public:
  TIntfPtr<IDataSetLnk> executeQuery(const std::string& db, const TStrings& script, TOpenArray params) const override {
    if (script.Text().find("[SQLRWPARTS]") != std::string::npos) ++ChildQueries;
    return TqvdbSQLiteCMN::executeQuery(db, script, params);
  }
  mutable std::atomic<int> ChildQueries{0};
};

// A load of many items reads their child rows together; every item ends
// with the live rows of its own, whatever the load path, and an item
// without rows ends with an empty list. Rows of owners outside the load,
// deleted rows and rows naming no owner reach no item. A load of a few
// items (one query per item) gives the same lists.
TEST_F(SqlItems, ChildRowsOfAWholeLoadReachTheirOwnItems) {
  constexpr int32_t kItems = 40;
  std::string items, parts;
  for (int32_t i = 1; i <= kItems; ++i) {
    items += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'item', " + std::to_string(i % 7) + ")";
    // Every third item has two parts, listed out of key order.
    if (i % 3 == 0)
      parts += ", (" + std::to_string(i) + ", 2, 'b" + std::to_string(i) + "', 0), (" + std::to_string(i) +
               ", 1, 'a" + std::to_string(i) + "', NULL)";
  }
  Exec("qv7", "INSERT INTO SQLRWITEMS (SIFR, NAME, CODE) VALUES " + items);
  Exec("qv7", "INSERT INTO SQLRWPARTS (OWNER, PARTID, NOTE, DBSTATUS) VALUES (3, 7, 'deleted', -1), "
              "(99, 1, 'no such item', 0), (NULL, 1, 'no owner', 0)" + parts);
  auto expected = [](int32_t ident) {
    std::vector<std::pair<int32_t, std::string>> v;
    if (ident % 3 == 0) v = {{1, "a" + std::to_string(ident)}, {2, "b" + std::to_string(ident)}};
    return v;
  };
  auto partsOf = [](TSqlRwItem* item) {
    std::vector<std::pair<int32_t, std::string>> v;
    for (int32_t i = 0; i < item->FParts.Count(); ++i) {
      auto* p = static_cast<TSqlRwPart*>(item->FParts.GetItem(i));
      v.emplace_back(p->GetIdent(), p->FNote);
    }
    return v;
  };
  static const TCountingEngine counting;
  closeNamedDataBase(Engine(), "qv7");
  Opened.clear();
  std::vector<const TqvdbSQLiteCMN*> engines = EveryLoadPath();
  engines.front() = &counting;
  for (const TqvdbSQLiteCMN* engine : engines) {
    SCOPED_TRACE(engine->ClassName());
    openNamedDataBase(engine, Path("refs.db"), "", "qv7");
    TRefsBaseIntf::setDBIntfClass(engine);
    // Lists from before the load: one of an item with rows, one of an item without.
    Add(3, "old")->FParts.Add(5, "stale");
    Add(4, "old")->FParts.Add(5, "stale");
    counting.ChildQueries = 0;
    ASSERT_TRUE(Intf->LoadCollection(Items, nullptr));
    ASSERT_EQ(Items->Count(), kItems);
    for (int32_t ident = 1; ident <= kItems; ++ident)
      EXPECT_EQ(partsOf(static_cast<TSqlRwItem*>(Items->FindItem(ident))), expected(ident)) << ident;
    EXPECT_FALSE(Items->FindItem(3)->HasFlag(rifAssignIdent));
    if (engine == &counting) {
      EXPECT_LE(counting.ChildQueries.load(), 2);
    }

    // A few items: the same lists.
    static_cast<TSqlRwItem*>(Items->FindItem(4))->FParts.Add(5, "stale");
    ILoadConditionPtr few = CreateLoadCondition();
    few->Conditions().Add("Code=4");
    ASSERT_TRUE(Intf->LoadCollection(Items, few.Get()));
    ASSERT_GT(Items->Count(), 1);
    for (int32_t i = 0; i < Items->Count(); ++i) {
      auto* item = static_cast<TSqlRwItem*>(Items->ItemAt(i));
      EXPECT_EQ(partsOf(item), expected(item->GetIdent())) << item->GetIdent();
    }
    Items->FreeAll();
    closeNamedDataBase(engine, "qv7");
  }
}

// A failing write rolls everything of it back and keeps the first failure.
TEST_F(SqlItems, FailedWriteRollsBack) {
  ASSERT_TRUE(Intf->LoadCollection(Items, nullptr));
  TSqlRwItem* item = Add(5, "Soup");
  Exec("qv7", "DROP TABLE SQLRWPARTS");
  item->FParts.Add(1, "bowl");
  EXPECT_THROW(Intf->WriteItemRecord(item), Exception);
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM SQLRWITEMS"), 0);
  EXPECT_FALSE(Intf->Link().GetTransactionManager()->InThisThreadTransaction());
}

TEST_F(SqlItems, Generators) {
  Exec("qv7", "INSERT INTO GENERATORS VALUES (1, 100), (7, 7), (3, 0)");
  Exec("qv7", "INSERT INTO REFTABLES VALUES (30, 7)");
  // A collection without REFTABLES row uses generator 1.
  TSqlRwItems loose;
  EXPECT_EQ(Intf->GenerateID(&loose), 101);
  EXPECT_EQ(Intf->GenerateID(Items), 8);
  EXPECT_EQ(Scalar("qv7", "SELECT VALUE FROM GENERATORS WHERE SIFR = 7"), 8);
  // The generator of a collection is read once.
  Exec("qv7", "UPDATE REFTABLES SET GENERATOR = 3");
  EXPECT_EQ(Intf->GenerateID(Items), 9);

  EXPECT_EQ(Intf->GenerateValue(10000), 1);
  EXPECT_EQ(Intf->GenerateValue(10000), 2);
  EXPECT_THROW(Intf->GenerateValue(5), EAssertionFailed);

  EXPECT_EQ(Intf->RollbackGeneratorValue(7, 9), 8);
  EXPECT_EQ(Intf->RollbackGeneratorValue(7, 5), 8);
  try {
    Intf->RollbackGeneratorValue(4, 1);
    FAIL();
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 672);
  }
  Intf->SetGeneratorValue("7", 40);
  int64_t v = 0;
  Intf->generateID("7", v);
  EXPECT_EQ(v, 41);
  EXPECT_THROW(Intf->generateID("7x", v), EItemsSQLSaveLoadException);
}

// A second thread waits for the open write and gives up with the time-out
// message naming the holder.
TEST_F(SqlItems, SecondThreadTimesOutOnTheTransaction) {
  ASSERT_TRUE(Intf->TryStartTransaction(1000, true, true));
  std::string message;
  std::atomic<bool> started{false};
  platform::THandle done = platform::StartThread([&] {
    try {
      started = Intf->TryStartTransaction(50, false, true);
      Intf->TryStartTransaction(50, true, true);
    } catch (const ETransactionException& e) {
      message = e.what();
    }
  });
  ASSERT_NE(platform::WaitForSingleObject(done, 10000), platform::WAIT_TIMEOUT);
  EXPECT_FALSE(started);
  EXPECT_EQ(message,
            "Time out waiting for SQL transaction starting for TqvdbSQLiteCMN(qv7). Existing transaction: "
            "TqvdbSQLiteCMN(qv7) from TItemSaveLoadIntf.TryStartTransaction");
  Intf->CommitTransaction();
  // Free again: the other thread gets it now.
  bool got = false;
  done = platform::StartThread([&] {
    got = Intf->TryStartTransaction(1000, true, true);
    if (got) Intf->CommitTransaction();
  });
  ASSERT_NE(platform::WaitForSingleObject(done, 10000), platform::WAIT_TIMEOUT);
  EXPECT_TRUE(got);
}

TEST_F(SqlItems, BulkLoadingCommitsOnlyOnSuccess) {
  ASSERT_TRUE(Intf->LoadCollection(Items, nullptr));
  TSqlRwItem* item = Add(5, "Soup");
  for (int outcome : {2, 1, 0}) {
    Intf->BegLoading(Items);
    item->FCode = outcome;
    Intf->saveItem(item);
    Intf->EndLoading(outcome);
    EXPECT_FALSE(Intf->Link().GetTransactionManager()->InThisThreadTransaction());
    EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM SQLRWITEMS"), outcome == 0 ? 1 : 0) << outcome;
  }
}

// Reloading by condition: changed rows update their items, deleted rows
// delete theirs, and an item being edited keeps its state.
TEST_F(SqlItems, UpdateFromDatabaseSparesEditedItems) {
  Row(1, "one", 1);
  Row(2, "two", 2);
  Row(3, "three", 3);
  ASSERT_TRUE(Intf->LoadCollection(Items, nullptr));
  TSqlRwItem* edited = static_cast<TSqlRwItem*>(Items->FindItem(2));
  edited->FName = "being edited";
  edited->SetEditing(true);
  Exec("qv7", "UPDATE SQLRWITEMS SET NAME = NAME || '+'");
  Exec("qv7", "INSERT INTO SQLRWITEMS (SIFR, NAME, CODE) VALUES (4, 'four', 4)");
  Intf->UpdateItemFromDB(Items, "Code<>3", 0, {});
  EXPECT_EQ(static_cast<TSqlRwItem*>(Items->FindItem(1))->FName, "one+");
  EXPECT_EQ(edited->FName, "being edited");
  EXPECT_TRUE(edited->HasFlag(rifStale));
  EXPECT_EQ(static_cast<TSqlRwItem*>(Items->FindItem(3))->FName, "three");
  ASSERT_NE(Items->FindItem(4), nullptr);
  EXPECT_EQ(static_cast<TSqlRwItem*>(Items->FindItem(4))->FName, "four");

  Exec("qv7", "UPDATE SQLRWITEMS SET DBSTATUS = -1 WHERE SIFR IN (1, 2)");
  Intf->UpdateItemFromDB(Items, "SIFR<3", 0, {});
  EXPECT_EQ(Items->FindItem(1), nullptr);
  EXPECT_EQ(Items->FindItem(2), edited);
  edited->SetEditing(false);
}

}  // namespace

// ---- the two databases ------------------------------------------------------------------------

namespace {

class LocalDatabase : public dbtest::SQLiteFixture {
 protected:
  void SetUp() override {
    SQLiteFixture::SetUp();
    getLocalDBIntfHolder()->SetEngineClass(Engine());
  }
  void TearDown() override {
    if (getLocalDBItemSaveLoadIntf()) closeNamedDataBase(Engine(), "local_db");
    DoneRefsBase();
    SQLiteFixture::TearDown();
  }
  std::string Make(const std::string& name, int version, int minCompatible) {
    Open("make", name);
    Exec("make", "CREATE TABLE VERSION (UDBNAME CHARACTER(40), NUMBER INT32, MINCOMPATIBLE INT32, CRC INT32, "
                 "DATAVERSION INT64, TRANSACTIONGUID CHARACTER(38))");
    Exec("make", "INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE) VALUES ('local_db.abs', " +
                     std::to_string(version) + ", " + std::to_string(minCompatible) + ")");
    closeNamedDataBase(Engine(), "make");
    Opened.clear();
    return Path(name);
  }
};

TEST_F(LocalDatabase, VersionGate) {
  struct TCase {
    int Version, MinCompatible;
    bool Accepted;
  };
  for (const TCase& c : {TCase{807020001, 807020001, false}, TCase{807020002, 807020002, true},
                         TCase{807020002, 807020003, false}, TCase{807030000, 807010000, true}}) {
    std::string file = Make("local" + std::to_string(c.Version) + "_" + std::to_string(c.MinCompatible) + ".db",
                            c.Version, c.MinCompatible);
    EXPECT_EQ(openLocalDataBase(file, "", false), c.Accepted) << c.Version << "/" << c.MinCompatible;
    TItemSaveLoadIntfPtr intf = getLocalDBItemSaveLoadIntf();
    EXPECT_EQ(intf != nullptr, c.Accepted);
    if (intf) {
      EXPECT_FALSE(intf->StampingMode());
      EXPECT_EQ(intf->GetVersionTableInfo().TableName, "DATAVERSIONS");
      closeNamedDataBase(Engine(), "local_db");
      DoneRefsBase();
      getLocalDBIntfHolder()->SetEngineClass(Engine());
    } else {
      // A refused database is closed again.
      EXPECT_THROW(Engine()->getVersionManager("local_db")->ReadDataVersion("local_db.abs"), Exception);
    }
  }
  EXPECT_FALSE(openLocalDataBase(Path("missing.db"), "", false));
}

TEST(RefsBase, EngineClassAndStructureCRC) {
  DoneRefsBase();
  EXPECT_FALSE(TRefsBaseIntf::isDBIntfKindOf(TQVDBIntf::ClassInfo()));
  TRefsBaseIntf::createItemSaveLoadIntf(nullptr);
  TItemSaveLoadIntfPtr intf = TRefsBaseIntf::getItemSaveLoadIntf();
  TRefsBaseIntf::setDBIntfClass(&TqvdbSQLiteCMN::Engine());
  EXPECT_TRUE(TRefsBaseIntf::isDBIntfKindOf(TqvdbSQLite::ClassInfo()));
  // The interface shares the holder, so it follows the new class.
  EXPECT_EQ(intf->Link().Engine(), &TqvdbSQLiteCMN::Engine());
  EXPECT_TRUE(intf->StampingMode());
  EXPECT_TRUE(intf->IsDatabase("QV7"));
  EXPECT_EQ(intf->GetVersionTableInfo().VersionColumn, "TABLEVERS");
  DoneRefsBase();

  EXPECT_EQ(StringCRC32("123456789"), 0xCBF43926u);
  InitSQLRefs();
  std::string script = loadSQLResource("refsBase");
  EXPECT_EQ(script.rfind("--SCRIPTKIND=REFSBASE", 0), 0u);
  EXPECT_EQ(TRefsBaseIntf::getStructureCRC(), static_cast<int32_t>(StringCRC32(script)));
  DoneSQLRefs();
}

}  // namespace
}  // namespace qv
