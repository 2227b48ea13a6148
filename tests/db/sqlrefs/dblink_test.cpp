/*
 * Moves objects to and from database rows through the link and checks the conversions in both
 * directions. A save builds its parameters from persisted properties and given keys, tries an
 * update and inserts when no row matched; a load matches columns to properties by name and
 * converts each cell. The row tests share an ITEMS table and the queries registered for TRowItem,
 * which must exist before any save or load. The last test needs no database: it compares the row
 * block's load with the general property conversion, cell by cell.
 */
#include "db/sqlrefs/dblink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/collections/exttypes.h"
#include "base/object/assertion.h"
#include "db/sqlite/sqliteengine.h"
#include "sqlrefs_fixture.h"

namespace qv {

class TRowItem : public TPersistent {
  QV_CLASS_INLINE(TRowItem, TPersistent)
 public:
  std::string FName;
  TDateTime FMs;
  TDateTime FWhen;
  TLongSetSized FSet{128};  // 16 bytes
  int32_t FSeen = 0;        // read-only: never loaded
  // The set has no setter; a load writes its bytes into the object returned here. Seen is
  // read-only too but is a plain number, so there is nothing to fill and it keeps its value.
  TLongSet* GetBits() { return &FSet; }
  int32_t GetSeen() const { return FSeen; }

 private:
  QV_PROPERTIES {
    QV_FIELD(Name);
    QV_FIELD(Ms);
    QV_FIELD(When);
    QV_PROP_RO(Bits, GetBits);
    QV_PROP_RO(Seen, GetSeen);
  }
};

// Only the values 0 to 2 exist, so integer cells such as 7 and -3 test what happens outside the
// range.
QV_ENUM(TCellShade, csLight, csDark, csHidden)

// One property of every kind a loaded row meets; Tagged's setter is code.
class TCellTarget : public TPersistent {
  QV_CLASS_INLINE(TCellTarget, TPersistent)
 public:
  int32_t FCode = 0;
  TCellShade FShade = csLight;
  bool FFlag = false;
  int64_t FBig = 0;
  double FPrice = 0;
  TDateTime FWhen;
  std::string FName;
  TGUIDString FKey;
  TGUIDString FTagged;
  TGUIDString GetTagged() const { return FTagged; }
  // Changes the value on purpose: a load that wrote the field directly instead of calling the
  // setter would lack the "!" and differ from the other path.
  void SetTagged(TGUIDString v) { FTagged = v + "!"; }

 private:
  QV_PROPERTIES {
    QV_FIELD(Code);
    QV_FIELD(Shade);
    QV_FIELD(Flag);
    QV_FIELD(Big);
    QV_FIELD(Price);
    QV_FIELD(When);
    QV_FIELD(Name);
    QV_FIELD(Key);
    QV_PROP(Tagged, GetTagged, SetTagged);
  }
};

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class DBLink : public dbtest::SQLRefsFixture {
 protected:
  // Creates ITEMS without a unique key on SIFR, which lets one test insert the same ident twice.
  // WHEN is an SQL keyword and needs brackets in hand-written statements.
  void SetUp() override {
    SQLRefsFixture::SetUp();
    Exec("qv7",
         "CREATE TABLE ITEMS (SIFR INT32, NAME CHARACTER(40), MS INT64, [WHEN] DATETIME, BITS BLOB, SEEN INT32, "
         "RECSTAMP CHARACTER(38), DBSTATUS INT32)");
    // Ties the class name to the table; savedbObject and getSelectQueryText find their SQL through
    // this registration.
    dbSetDefaultQueries4Class("TRowItem", "ITEMS", true);
  }
  TKeyValues Keys(int32_t ident) {
    // Kept in a member because the key receives its address and is read later, during the save. A
    // further call replaces the stamp, so keys should be used before the next ones are made.
    Stamp = Link->GetRecStamp();
    TKeyValues k;
    k.Add("SIFR", VarRecInt(ident)).Add("RECSTAMP", VarRecAnsiString(&Stamp));
    return k;
  }
  // Loads the live row of ident into obj through the prepared SELECT.
  bool Load(TRowItem& obj, int32_t ident) {
    TStringList sql, conds;
    conds.Add("SIFR=" + std::to_string(ident));
    GetSQLRWQueries()->getSelectQueryText("TRowItem", nullptr, sql, false, &conds);
    TIntfPtr<IDataSetLnk> r = Link->OpenQuery(sql, {});
    // No row means the item is absent or marked deleted; more than one also counts as not found.
    // The object is left untouched in either case.
    if (r->GetRecordCount() != 1) return false;
    r->First();
    TdbConverter::loadObjectFromData(&obj, r->GetDataSet(), nullptr, "",
                                     TdbConverter::GetPropertyFields(TRowItem::ClassInfo(), r->GetDataSet()));
    return true;
  }
  std::string Stamp;
};

// Update, else insert: the date-time goes through milliseconds in the
// 64-bit column and through its text in the date-time column, the long set
// as its bytes; all of it comes back.
TEST_F(DBLink, SavesAndLoadsAnObjectRow) {
  TRowItem a;
  a.FName = "Pizza";
  // One hour as a fraction of a day. The 64-bit column stores it in milliseconds: 24 * 3600 * 1000
  // / 24 = 3600000.
  a.FMs = TDateTime(1.0 / 24);
  a.FWhen = TDateTime(45000.5);
  // Members in the first, second and last of the 16 bytes, as 127 = 15 * 8 + 7; a shortened or
  // shifted blob would lose one of them.
  for (int m : {0, 9, 127}) a.FSet.Include(m);
  a.FSeen = 3;
  TdbObjectSaveLoad::savedbObject(*Link, &a, Keys(7));
  EXPECT_EQ(Scalar("qv7", "SELECT MS FROM ITEMS WHERE SIFR = 7"), 3600000);
  // Appending an empty text makes the engine return the stored value as text, so the column's
  // date-time conversion is not involved in the comparison.
  EXPECT_EQ(Text("qv7", "SELECT [WHEN] || '' FROM ITEMS WHERE SIFR = 7"), DateTimeToDBText(45000.5));
  EXPECT_EQ(Scalar("qv7", "SELECT length(BITS) FROM ITEMS WHERE SIFR = 7"), 16);
  EXPECT_EQ(Text("qv7", "SELECT RECSTAMP FROM ITEMS WHERE SIFR = 7"), Stamp);

  Exec("qv7", "UPDATE ITEMS SET DBSTATUS = -1");  // a deleted row is revived by the update
  a.FName = "Pasta";
  // The same ident with a new stamp must hit the existing row, whose DBSTATUS goes back from -1 to
  // 0 while the count stays at one.
  TdbObjectSaveLoad::savedbObject(*Link, &a, Keys(7));
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM ITEMS"), 1);
  EXPECT_EQ(Scalar("qv7", "SELECT DBSTATUS FROM ITEMS"), 0);

  TRowItem b;
  ASSERT_TRUE(Load(b, 7));
  EXPECT_EQ(b.FName, "Pasta");
  EXPECT_DOUBLE_EQ(double(b.FMs), 1.0 / 24);
  EXPECT_DOUBLE_EQ(double(b.FWhen), 45000.5);
  EXPECT_TRUE(b.FSet.Equals(a.FSet));
  EXPECT_EQ(b.FSeen, 0);  // read-only

  Exec("qv7", "UPDATE ITEMS SET DBSTATUS = -1");
  EXPECT_FALSE(Load(b, 7));  // loads skip deleted rows
}

TEST_F(DBLink, SaveFailures) {
  TRowItem a;
  // The statement needs a RECSTAMP value, and neither the object nor these keys have one. The save
  // must fail before anything is written, as the count of 0 confirms.
  TKeyValues noStamp;
  noStamp.Add("SIFR", VarRecInt(1));
  try {
    TdbObjectSaveLoad::savedbObject(*Link, &a, noStamp);
    FAIL();
  } catch (const EItemsSQLSaveLoadException& e) {
    EXPECT_STREQ(e.what(), "No parameters data (name: RECSTAMP, type: TRowItem)");
  }
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM ITEMS"), 0);

  // Two rows with one ident make the update touch both. That is treated as a broken table and
  // raises an assertion that quotes the statement.
  Exec("qv7", "INSERT INTO ITEMS (SIFR) VALUES (9)");
  Exec("qv7", "INSERT INTO ITEMS (SIFR) VALUES (9)");
  try {
    TdbObjectSaveLoad::savedbObject(*Link, &a, Keys(9));
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_THAT(e.what(), StartsWith("TdbObjectSaveLoad.savedbObject: Update more than one record for TRowItem: "
                                     "UPDATE [ITEMS] SET"));
  }
}

TEST_F(DBLink, EngineFailuresNameTheAlias) {
  try {
    TStringList sql;
    sql.Add("SELECT * FROM MISSING");
    Link->OpenQuery(sql, {});
    FAIL();
  } catch (const EDBLinkException& e) {
    // The link wraps the engine's exception: the alias says which database failed, and the message
    // starts with the original exception class and a colon.
    EXPECT_EQ(e.Alias(), "qv7");
    EXPECT_THAT(e.Message(), HasSubstr("no such table"));
    EXPECT_THAT(e.Message(), ::testing::MatchesRegex("^E[A-Za-z0-9]+: .*"));
  }
  TStringList bad;
  bad.Add("UPDATE MISSING SET X = 1");
  EXPECT_THROW(Link->ExecQuery(bad, {}), EDBLinkException);
}

TEST_F(DBLink, TaskCounters) {
  // Job names ignore case and are stored in capitals, so "Load" and "load" count on the same row:
  // two starts give 2 and one finish leaves 1.
  Link->TaskInit("Load");
  Link->TaskInit("load");
  EXPECT_EQ(Scalar("qv7", "SELECT TASKS FROM TRANLOCKLIST WHERE DBJOB = 'LOAD'"), 2);
  Link->TaskDone("LOAD");
  EXPECT_EQ(Scalar("qv7", "SELECT TASKS FROM TRANLOCKLIST WHERE DBJOB = 'LOAD'"), 1);
}

TEST_F(DBLink, UnsupportedColumnStopsTheObject) {
  // The column name matches the property When, so the pair is accepted, but a TIME column is a
  // type the converter does not handle.
  Exec("qv7", "CREATE TABLE T2 (SIFR INT32, [WHEN] TIME, NAME CHARACTER(10))");
  Exec("qv7", "INSERT INTO T2 VALUES (1, '10:00:00.000', 'x')");
  TStringList sql;
  sql.Add("SELECT [WHEN], NAME FROM T2");
  TIntfPtr<IDataSetLnk> r = Link->OpenQuery(sql, {});
  r->First();
  TRowItem obj;
  try {
    TdbConverter::loadObjectFromData(&obj, r->GetDataSet(), nullptr, "",
                                     TdbConverter::GetPropertyFields(TRowItem::ClassInfo(), r->GetDataSet()));
    FAIL();
  } catch (const Exception& e) {
    // The failure is wrapped with the class and property being loaded, while the original text and
    // exception class stay in the message.
    EXPECT_THAT(e.Message(), StartsWith("Load property exception (typeName: TRowItem, propName: When): "
                                        "TdbConverter.internalFields2Props: unsupported field type"));
    EXPECT_THAT(e.Message(), HasSubstr("(EAssertionFailed)"));
  }
}

// Parameters come from persisted properties unless an extra value of that
// name is given; a string travels as a blob value.
TEST(FillParams, PropertiesThenExtras) {
  TRowItem a;
  // The byte beyond ASCII shows that the text reaches the blob value without any conversion.
  a.FName = "A\xE9";
  TStringList names;
  for (const char* n : {"NAME", "SEEN", "SIFR"}) names.Add(n);
  // Extras pair up with values by position and with parameter names regardless of case; the result
  // follows the order of names, not the order of extras.
  std::vector<std::string> extra{"Seen", "sifr"};
  TArrayOfConst values{11, 12};
  TArrayOfConst p = TdbConverter::fillParams(&a, extra, values, names);
  ASSERT_EQ(p.size(), 3u);
  ASSERT_EQ(p[0].VType, vtInterface);
  EXPECT_EQ(dynamic_cast<IDBBlobValue*>(p[0].VInterface)->AsString(), "A\xE9");
  EXPECT_EQ(VarRecToInt64(p[1]), 11);  // read-only Seen is no persisted property
  EXPECT_EQ(VarRecToInt64(p[2]), 12);
  // No persisted property and no extra value has this name, so the call must throw instead of
  // passing an empty parameter.
  names.Add("OTHER");
  EXPECT_THROW(TdbConverter::fillParams(&a, extra, values, names), EItemsSQLSaveLoadException);
}

// A property's value as text, or the failure to show it (an enumeration
// value out of range).
std::string Shown(TObject* obj, const TPropInfo* prop) {
  try {
    return GetPropConv().ToString(obj, prop);
  } catch (const std::exception& e) {
    return std::string("failed: ") + e.what();
  }
}

// Every kind of cell into every kind of property: a row block's load sets
// what the cell's tagged value sets through the property conversion, and
// fails where it fails.
TEST(BlockLoad, EachCellSetsWhatItsTaggedValueSets) {
  const TPropList& props = GetPropList(TCellTarget::ClassInfo());
  std::vector<std::string> columns;
  // One column per property in the same order, so a column index is also the index of its property
  // below.
  for (const TPropInfo* p : props) columns.push_back(UpperCase(p->Name));
  TDBRowBlock block(columns);
  auto text = [&](std::string_view t) {
    TDBCell c;
    c.Kind = TDBCell::kText;
    // The cell refers to text kept by the block and carries its length separately, so the block
    // has to outlive its cells.
    c.Text = block.KeepText(t);
    c.Len = uint32_t(t.size());
    return c;
  };
  auto number = [](TDBCell::TKind kind, int64_t i, double f = 0) {
    TDBCell c;
    c.Kind = kind;
    if (kind == TDBCell::kFloat) c.Float = f;
    else c.Int = i;
    return c;
  };
  TDBCell wide;
  wide.Kind = TDBCell::kWideText;
  wide.Wide = block.KeepWide(u"7");
  wide.Len = 1;
  // Values around the limits of the property types: negatives, integers wider than 32 bits,
  // fractions, a huge real, texts that are no number, an empty text, a default cell and a wide
  // text. The first wide integer, 2^33 + 5, has 5 in its low 32 bits.
  const std::vector<TDBCell> cells = {
      number(TDBCell::kInteger, 7), number(TDBCell::kInteger, -3), number(TDBCell::kInteger, 2),
      number(TDBCell::kInteger, (int64_t(1) << 33) + 5),  // an integer cell holds 32 bits
      number(TDBCell::kInt64, int64_t(1) << 40), number(TDBCell::kInt64, -1),
      number(TDBCell::kIntegerText, -12),  // an integer of a column without a text type
      number(TDBCell::kFloat, 0, 2.5), number(TDBCell::kFloat, 0, -0.5), number(TDBCell::kFloat, 0, 1e300),
      text("42"), text("abc"), text(""), text("{ab-cd}"), TDBCell(), wide};
  // Each row repeats one cell across all columns, so every cell meets every property.
  for (const TDBCell& c : cells) std::fill_n(block.AddRow(), columns.size(), c);
  // Reused for all loads through the block, while the other path takes a new value each time;
  // anything left over from an earlier cell would show up as a difference.
  TDBCellValue scratch;
  for (int row = 0; row < block.RowCount(); ++row) {
    for (int column = 0; column < int(props.size()); ++column) {
      const TPropInfo* p = props[size_t(column)];
      SCOPED_TRACE("row " + std::to_string(row) + ", " + p->Name);
      // New targets for each pair, so a failed conversion leaves the defaults and not the result
      // of the previous cell.
      TCellTarget viaBlock, viaValue;
      std::string blockError, valueError;
      // Lists a single property, so the block's load may touch nothing else in the target.
      TStoragePropertyFields one{{UpperCase(p->Name), column, p, TCellTarget::ClassInfo()}};
      try {
        TdbConverter::loadObjectFromBlock(&viaBlock, one, block, row, scratch);
      } catch (const std::exception& e) {
        blockError = e.what();
      }
      try {
        TDBCellValue value;
        GetPropConv().FromVarRec(&viaValue, p, value.Of(block.Row(row)[column]));
      } catch (const std::exception& e) {
        valueError = e.what();
      }
      EXPECT_EQ(blockError.empty(), valueError.empty()) << blockError << " / " << valueError;
      // The block's message adds the class and property around the conversion's own text, so it
      // contains that text but is not equal to it. When both succeed, both strings are empty and
      // the check holds.
      EXPECT_THAT(blockError, HasSubstr(valueError));
      // Compares all properties, not just the loaded one, so a write to the wrong field is
      // noticed. Shown turns an enumeration value that cannot be displayed into comparable text.
      for (const TPropInfo* q : props) EXPECT_EQ(Shown(&viaBlock, q), Shown(&viaValue, q)) << q->Name;
    }
  }
}

}  // namespace
}  // namespace qv
