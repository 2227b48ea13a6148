// The kind "abs" on real files: recognising and refusing the proprietary
// engine's files, named databases, tables with the sort index, the UDB-like
// key search, transactions, the version record and what the kind refuses.
#include "db/abs/absintf.h"

#include <fstream>

#include "db/abs/abs_fixture.h"
#include "base/object/assertion.h"

namespace qv {
namespace {

using ABSEngine = dbtest::ABSFixture;

// The name goes out of scope at the closing brace, which flushes and closes the stream, so the
// caller can open the file straight away. Binary mode keeps the bytes as given on platforms that
// translate line ends.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// A free function outside the fixture, so it reaches the engine through its singleton. CommaText
// joins the name=value lines, which lets a single comparison check the values and their order
// together.
std::string InfoText(const std::string& db) {
  TStringList info;
  TqvdbABS::Engine().qvDataBaseInfo(db, info);
  return info.CommaText();
}

TEST_F(ABSEngine, FilesOfTheProprietaryEngineAreRecognisedAndRefusedAtOpen) {
  // The signature is 16 bytes long with a digit zero in fourth place. "genuine.abs" has those 16
  // and 6 more, 22 in all, and is the one case recognised. The escape \x02 ends before "page"
  // because p is not a hex digit.
  struct Case {
    const char* name;
    std::string bytes;
    bool recognised;
  } cases[] = {
      {"exact.abs", "ABS0LUTEDATABASE", false},  // not longer than the signature
      {"genuine.abs", "ABS0LUTEDATABASE\x01\x02page", true},
      {"letter-o.abs", "ABSOLUTEDATABASE and more", false},
      {"short.abs", "ABS0", false},
  };
  for (auto& c : cases) {
    WriteFile(Path(c.name), c.bytes);
    EXPECT_EQ(E().isDataBaseFile(Path(c.name)), c.recognised) << c.name;
  }
  E().createDataBase(Path("own.abs"), "");
  EXPECT_FALSE(E().isDataBaseFile(Path("own.abs")));  // the stand-in's files are SQLite files

  // Taken before the failing open, so that a database object left behind in the list would show as
  // a difference afterwards.
  const int before = ABSDefaultDatabases().Count();
  try {
    openNamedDataBase(&E(), Path("genuine.abs"), "", "g");
    FAIL() << "a genuine file was opened";
  } catch (const EQVDBIntfCannotOpenDbFile& e) {
    EXPECT_NE(e.Message().find("not available on this platform"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(ABSDefaultDatabases().Count(), before);  // the failed object is freed
  // Opening with SQLite's defaults would create a missing file and succeed, so both the exception
  // and the absence of the file afterwards are checked.
  EXPECT_THROW(openNamedDataBase(&E(), Path("missing.abs"), "", "m"), EQVDBIntfCannotOpenDbFile);
  // No file is created by a failed open, and a file that is no database is refused.
  EXPECT_FALSE(std::filesystem::exists(Path("missing.abs")));
  // The file has to hold foreign bytes: SQLite accepts an empty file as an empty database, which
  // would not show the refusal.
  WriteFile(Path("text.abs"), std::string(4096, 'x'));
  EXPECT_THROW(openNamedDataBase(&E(), Path("text.abs"), "", "t"), EQVDBIntfCannotOpenDbFile);
  EXPECT_THROW(E().createDataBase(Path("own.abs"), ""), EABSException);  // an existing file stays
}

TEST_F(ABSEngine, NamedDatabasesTheirOptionsAndInformation) {
  // The two databases differ in the options argument, which shows up below as multiusr -1 for
  // "multi" and 0 for "single".
  Open("multi", "multi.abs", ",multiusers");
  Open("single", "single.abs");
  EXPECT_EQ(InfoText("multi"), "filename=" + Path("multi.abs") +
                                   ",multiusr=-1,crypto_algorithm=craRijndael_128,page_size=8192,"
                                   "page_count_in_extent=16,max_connections=500");
  TStringList info;
  E().qvDataBaseInfo("single", info);
  EXPECT_EQ(info.Values("multiusr"), "0");
  EXPECT_EQ(info.Values("filename"), Path("single.abs"));
  EXPECT_LT(info.IndexOfName("password"), 0);  // the password is never listed

  // A second open of the same name reconnects the existing database object.
  TABSDatabasePtr first = ABSDefaultDatabases().Find("MULTI");
  // Counted while both databases are listed; the reopen under a known name must leave this number
  // as it is.
  const int count = ABSDefaultDatabases().Count();
  first->Disconnect();
  // The configuration names the other file on purpose. What is checked is that the same object is
  // connected again and that the list did not grow, not which file it now has open.
  E().openQVDataBase("multi", CreateDatabaseConfig(Path("single.abs"), "", "", 0));
  EXPECT_EQ(ABSDefaultDatabases().Find("multi"), first);
  EXPECT_TRUE(first->Connected());
  EXPECT_EQ(ABSDefaultDatabases().Count(), count);

  EXPECT_TRUE(E().closeQVDataBase("single"));
  // Closing a name that is no longer open reports false instead of throwing, while asking for its
  // information throws.
  EXPECT_FALSE(E().closeQVDataBase("single"));
  EXPECT_THROW(E().qvDataBaseInfo("single", info), EABSException);
  // "single" was opened last and has just been closed by hand, so its entry leaves the fixture's
  // list as well.
  Opened.pop_back();
}

TEST_F(ABSEngine, TablesQueriesAndTheSortIndex) {
  Open("d", "d.abs");
  TFieldDefs defs;
  defs.Add("ID", ftInteger);
  defs.Add("NAME", ftString, 20);
  defs.Add("PRICE", ftFloat);
  E().createTable("d", "ITEMS", defs);
  TStringList tables;
  // The second argument has no effect on the result: the one table created above is listed.
  E().getTableList("d", "ignored", tables);
  EXPECT_EQ(tables.CommaText(), "ITEMS");

  TIntfPtr<IDataSetLnk> link = E().openTable("d", "ITEMS");
  TDataSet* table = link->GetDataSet();
  TStringList fields;
  E().getTableIndex("d", table, fields);
  EXPECT_EQ(fields.Count(), 0);
  E().setTableIndexFields("d", table, "");  // an empty list adds no index
  E().getTableIndex("d", table, fields);
  EXPECT_EQ(fields.Count(), 0);
  // Index fields are passed one per line, and their order is the key order: NAME first, ID second.
  E().setTableIndexFields("d", table, "NAME\nID");
  E().getTableIndex("d", table, fields);
  EXPECT_EQ(fields.CommaText(), "NAME,ID");

  // Edits through the table reach the file at once; the table keeps index order.
  auto* t = static_cast<TABSTable*>(table);
  t->SetIndexName(kUDBSortIndex);
  // The rows go in as tea, coffee, água, an order that differs from the index order, so the walk
  // below can tell the two apart.
  for (auto [id, name] : {std::pair{1, "tea"}, {2, "coffee"}, {3, "água"}}) {
    t->Append();
    t->FieldByNameDB("ID")->SetAsInteger(id);
    t->FieldByNameDB("NAME")->SetAsString(name);
    t->Post();
  }
  std::string order;
  // The index compares bytes, not letters of a language: á starts with a byte above the ASCII
  // range in UTF-8, so água comes after tea instead of first.
  for (t->First(); !t->Eof(); t->Next()) order += t->FieldByNameDB("NAME")->AsString() + ";";
  EXPECT_EQ(order, "coffee;tea;água;");
  // The key values follow the index fields, NAME and then ID, and a full key is given. Edit and
  // Delete act on the current row, so each needs its search to succeed first; hence ASSERT.
  ASSERT_TRUE(t->FindKey({std::string("tea"), int64_t{1}}));
  t->Edit();
  t->FieldByNameDB("PRICE")->SetAsFloat(2.5);
  t->Post();
  ASSERT_TRUE(t->FindKey({std::string("coffee"), int64_t{2}}));
  t->Delete();

  // Named parameters are bound by position, a name used twice is one parameter.
  std::string tea = "tea";
  EXPECT_EQ(Column("d", "SELECT PRICE FROM ITEMS WHERE NAME = :N OR ID = :N", {VarRecAnsiString(&tea)}), "2.5");
  EXPECT_EQ(Column("d", "SELECT NAME FROM ITEMS ORDER BY ID"), "tea,água");
  // The first value goes to :P and the second to :ID. Coffee was deleted above, so ids 1 and 3
  // remain, both above 0, and the result is the 2 rows changed.
  EXPECT_EQ(Exec("d", "UPDATE ITEMS SET PRICE = :P WHERE ID > :ID", {VarRecInt(7), VarRecInt(0)}), 2);
  EXPECT_THROW(Exec("d", "UPDATE ITEMS SET PRICE = :P", {}), EAssertionFailed);  // a missing value
  E().ClearTable("d", "ITEMS");
  EXPECT_EQ(Column("d", "SELECT COUNT(*) FROM ITEMS"), "0");

  // A dataset of another class is refused by an assertion, before it could be taken for a table of
  // this engine.
  TMemTable other;
  EXPECT_THROW(E().getTableIndex("d", &other, fields), EAssertionFailed);
  EXPECT_THROW(E().setTableIndexFields("d", &other, "ID"), EAssertionFailed);
}

class ABSKeySearch : public dbtest::ABSFixture {
 protected:
  // The rows are inserted out of key order. By GRP and SUB they stand as 1/5, 2/3, 2/7, 2/9, 4/1,
  // and the expectations of the search rely on the gap at group 3.
  void SetUp() override {
    ABSFixture::SetUp();
    Open("k", "k.abs");
    Exec("k", "CREATE TABLE T (GRP INTEGER, SUB SMALLINT, TXT VARCHAR(10))");
    for (auto [g, s] : {std::pair{1, 5}, {2, 9}, {2, 3}, {2, 7}, {4, 1}}) {
      Exec("k", "INSERT INTO T VALUES (:G, :S, 'x')", {VarRecInt(g), VarRecInt(s)});
    }
    Link = E().openTable("k", "T");
    E().setTableIndexFields("k", Link->GetDataSet(), "GRP\nSUB");
    Table = static_cast<TABSTable*>(Link->GetDataSet());
  }
  // findKey with the values; the row it lands on as "GRP/SUB".
  std::string Find(std::vector<TVarRec> values, bool expected) {
    // EXPECT does not stop the helper, so the row is read after a failed search too; that is how
    // the tests see where the cursor was left.
    EXPECT_EQ(E().findKey("k", Table, TOpenArray(values)), expected);
    return Table->FieldByNameDB("GRP")->AsString() + "/" + Table->FieldByNameDB("SUB")->AsString();
  }
  TIntfPtr<IDataSetLnk> Link;
  TABSTable* Table = nullptr;
};

TEST_F(ABSKeySearch, PadsWithMinimumValuesAndLandsOnTheFirstRowOfTheGroup) {
  EXPECT_EQ(Find({VarRecInt(2)}, true), "2/3");       // padded: not exact, the group's first row
  EXPECT_EQ(Find({VarRecInt(2), VarRecInt(7)}, true), "2/7");  // exact
  EXPECT_EQ(Find({VarRecInt(3)}, false), "4/1");      // no such group: the nearest row after it
  EXPECT_EQ(Find({VarRecInt(9)}, false), "4/1");      // beyond the end: the last row
  EXPECT_EQ(Find({}, true), "1/5");                   // no values: the first row
  try {
    // Three values for an index of two fields. The call throws inside the helper before a row is
    // read, so the expected flag plays no part here.
    Find({VarRecInt(1), VarRecInt(2), VarRecInt(3)}, false);
    FAIL();
  } catch (const EABSUtilsException& e) {
    EXPECT_STREQ(e.what(), "findKeyLikeUDB(T): Values count and IndexFieldCount does not match");
  }
}

TEST_F(ABSKeySearch, RefusesIndexFieldsWithoutAMinimumAndEmptyTables) {
  // Searching by GRP alone leaves TXT to be padded, and a string field has no minimum value to pad
  // with.
  E().setTableIndexFields("k", Table, "GRP\nTXT");
  try {
    E().findKey("k", Table, TOpenArray(std::vector<TVarRec>{VarRecInt(2)}));
    FAIL();
  } catch (const EABSUtilsException& e) {
    EXPECT_STREQ(e.what(), "Index field \"T.TXT\": no minValue specified");
  }
  E().ClearTable("k", "T");
  TIntfPtr<IDataSetLnk> empty = E().openTable("k", "T");
  // On an empty table there is no row to land on, and the search answers false without an
  // exception.
  empty->GetDataSet()->Open();
  EXPECT_FALSE(E().findKey("k", empty->GetDataSet(), TOpenArray(std::vector<TVarRec>{VarRecInt(2)})));
  TMemTable other;
  EXPECT_THROW(E().findKey("k", &other, {}), EAssertionFailed);
}

TEST_F(ABSEngine, TransactionsThroughTheManager) {
  Open("tx", "tx.abs");
  Exec("tx", "CREATE TABLE T (A INTEGER)");
  IDBTransactionManagerPtr m = getTransactionManager(&E(), "tx");
  m->StartTransaction(false, "test", false);
  Exec("tx", "INSERT INTO T VALUES (1)");
  // The engine sees the transaction that the manager began, since both work on the same named
  // database.
  EXPECT_TRUE(E().InternalIsInTransaction("tx"));
  EXPECT_THROW(E().InternalStartTransaction("tx"), EABSException);  // one at a time in the engine
  m->Rollback();
  EXPECT_EQ(Column("tx", "SELECT COUNT(*) FROM T"), "0");
  m->StartTransaction(false, "test", false);
  Exec("tx", "INSERT INTO T VALUES (2)");
  m->Commit();
  EXPECT_FALSE(E().InternalIsInTransaction("tx"));
  EXPECT_EQ(Column("tx", "SELECT A FROM T"), "2");
  // Lambdas without captures convert to plain function pointers, which is why they name the engine
  // singleton and not the fixture's E().
  for (auto [op, call] : std::initializer_list<std::pair<const char*, void (*)()>>{
           {"InternalStartTransaction", [] { TqvdbABS::Engine().InternalStartTransaction("none"); }},
           {"InternalCommit", [] { TqvdbABS::Engine().InternalCommit("none"); }},
           {"InternalRollback", [] { TqvdbABS::Engine().InternalRollback("none"); }},
           {"InternalIsInTransaction", [] { TqvdbABS::Engine().InternalIsInTransaction("none"); }}}) {
    try {
      call();
      // ADD_FAILURE lets the loop go on to the remaining operations, where FAIL would leave the
      // test.
      ADD_FAILURE() << op;
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(e.Message().find(std::string("TqvdbABS.") + op + ": database not found"), std::string::npos);
    }
  }
}

TEST_F(ABSEngine, VersionRecordAndTheOperationsTheKindRefuses) {
  Open("v", "v.abs");
  Exec("v", "CREATE TABLE VERSION (UDBNAME VARCHAR(40), NUMBER INTEGER, MINCOMPATIBLE INTEGER, CRC INTEGER)");
  IDBVersionManagerPtr vm = E().getVersionManager("v");
  // The starting values differ from the expected -1, 0, 0, so the checks show that all three are
  // written even when no row exists.
  int32_t version = 0, minCompatible = 1, crc = 1;
  vm->ReadStructureVersion("refs", version, minCompatible, crc);
  EXPECT_EQ(version, -1);
  EXPECT_EQ(minCompatible, 0);
  EXPECT_EQ(crc, 0);

  // A last row with an empty name is reused; a known name is edited; others appended.
  Exec("v", "INSERT INTO VERSION VALUES ('other', 1, 1, 1)");
  Exec("v", "INSERT INTO VERSION VALUES ('', 0, 0, 0)");
  vm->setRefsDataBaseFileVersion("refs", 807, 800, 55);
  EXPECT_EQ(Column("v", "SELECT UDBNAME FROM VERSION"), "other,refs");
  // The name matches without regard to case and the row takes the new spelling, so refs becomes
  // REFS. The last row then has a name, and "third" is appended.
  vm->setRefsDataBaseFileVersion("REFS", 808, 801, 56);
  vm->setRefsDataBaseFileVersion("third", 1, 0, 0);
  EXPECT_EQ(Column("v", "SELECT UDBNAME || ':' || NUMBER FROM VERSION"), "other:1,REFS:808,third:1");
  vm->ReadStructureVersion("refs", version, minCompatible, crc);
  EXPECT_EQ(version, 808);
  EXPECT_EQ(minCompatible, 801);
  EXPECT_EQ(crc, 56);

  for (auto call : std::initializer_list<void (*)(IDBVersionManager&)>{
           [](IDBVersionManager& m) { m.ReadDataVersion("x"); },
           [](IDBVersionManager& m) { m.ReadTransactionGUID("x"); },
           [](IDBVersionManager& m) { m.WriteDataVersion("x", 1); },
           [](IDBVersionManager& m) { m.SetBaseOwner(nullptr, "x"); },
           [](IDBVersionManager& m) { m.GetBaseOwner(); }}) {
    try {
      call(*vm);
      ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(e.Message().find("Not implemented; use SQLite databases"), std::string::npos);
    }
  }
  try {
    E().backupDataBase("v", Path("backup.abs"));
    FAIL();
  } catch (const EABSException& e) {
    // The blank at the end belongs to the message and is part of the comparison.
    EXPECT_EQ(e.Message(), "TqvdbABS.backupDataBase(v): not implemented ");
  }
  TStringList names, script;
  EXPECT_THROW(E().getQueryParams("v", script, names), EAbstractError);
  EXPECT_THROW(E().attachDataBase("v", Path("x"), "x"), EAbstractError);
  EXPECT_EQ(E().getDatabaseConfig("v"), nullptr);
  EXPECT_EQ(FindQVDBCopier(&E(), &E()), &TQVDBCopier4ABS::Copier());
  // The copier is registered for this pair of engines but reports false and leaves no target file.
  EXPECT_FALSE(TQVDBCopier4ABS::Copier().copyDataBase(Path("v.abs"), "", script, "", Path("copy.abs")));
  EXPECT_FALSE(std::filesystem::exists(Path("copy.abs")));
}

}  // namespace
}  // namespace qv
