// The UDB engine of the database interface: creation from a text
// description, tables as data sets, the version row and the UDB copier.
#include "db/udbengine/udbengine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/object/assertion.h"
#include "base/text/format.h"
#include "db/dbtools.h"
#include "db/udb/udbblob.h"
#include "../udb/udb_fixture.h"
#include "engine_fixture.h"

namespace qv {
namespace {

// Creates through the engine: pending creation, bound by opening, executed.
void Create(const std::string& db, const std::string& path, const std::string& text) {
  E().createDataBase(path, kPlain);
  E().openQVDataBase(db, CreateDatabaseConfig(path, kPlain, "", 0));
  TStringList lines;
  lines.SetText(text);
  // Closes the name on every way out, including an exception from the description. It is declared
  // after the open, so nothing is closed when opening itself fails.
  struct Close {
    std::string db;
    ~Close() { E().closeQVDataBase(db); }
  } close{db};
  // A creation has no rows to return, so the result is expected to be null.
  EXPECT_EQ(E().executeQuery(db, lines, {}).Get(), nullptr);
}

TEST(UdbEngine, CreatesTheDescribedFile) {
  const std::string path = udbtest::TempPath("made.udb");
  // Comments and blank lines are skipped. The header's path and password do not decide anything
  // here: the file is made at the given path and opens with kPlain. Field types may be written as
  // a letter in either case or as a long name such as FTSTRING.
  Create("made", path,
         "; the order file\n"
         "\n"
         "c:\\old\\name.dat, secret\n"
         "1, LOST, L, 4\n"  // a field before any table is ignored
         "ORDERS, 1, 4096\n"
         "1, CODE, L, 4\n"
         "2, NAME, FTSTRING, 40\n"
         "Version, 0, 1024\n"
         "1, UDBName, S, 30\n"
         "2, NUMBER, l, 4\n");
  ASSERT_TRUE(E().isDataBaseFile(path));
  EXPECT_FALSE(std::filesystem::exists(udbtest::TempPath("x") + "name.udb"));

  E().openQVDataBase("made", CreateDatabaseConfig(path, kPlain, "", 0));
  TStringList names;
  E().getTableList("made", "", names);
  EXPECT_EQ(names.Text(), "ORDERS\r\nVersion\r\n");
  auto link = E().openTable("made", "ORDERS");
  auto* orders = dynamic_cast<TUdbDataTable*>(link->GetDataSet());
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->Table()->PageSize(), 4096);
  // The number takes 4 bytes and the text of 40 characters takes 41, so a record has 45.
  EXPECT_EQ(orders->Table()->RecordSize(), 4 + 41);
  TStringList keys;
  E().getTableIndex("made", orders, keys);
  EXPECT_EQ(keys.Text(), "CODE\r\n");
  orders->Append();
  orders->Field(0)->SetAsInteger(7);
  orders->Field(1)->SetAsString("seven");
  orders->Post();
  TVarRec key[] = {VarRecInt(7)};
  EXPECT_TRUE(E().findKey("made", orders, key));
  EXPECT_EQ(orders->Field(1)->AsString(), "seven");
  TMemTable other;
  // The engine searches its own tables only; another kind of data set raises instead of returning
  // false.
  EXPECT_THROW(E().findKey("made", &other, key), EAssertionFailed);

  // The version row.
  IDBVersionManagerPtr vm = E().getVersionManager("made");
  int32_t v = 0, m = 0, c = 0;
  vm->ReadStructureVersion("refs", v, m, c);
  // A name without a row reads as version -1, which sets it apart from a stored number.
  EXPECT_EQ(v, -1);
  vm->setRefsDataBaseFileVersion("refs", 807020002, 5, 9);  // the file has no MINCOMPATIBLE and CRC
  // The name differs only in case, so this call changes the existing row, and reading it as "Refs"
  // gives 807020003.
  vm->setRefsDataBaseFileVersion("REFS", 807020003, 5, 9);
  vm->ReadStructureVersion("Refs", v, m, c);
  EXPECT_EQ(v, 807020003);
  EXPECT_EQ(m, 0);
  EXPECT_THROW(vm->ReadDataVersion("refs"), EAssertionFailed);
  // The link holds the table opened above, so it is given up before the database is closed, and
  // orders must not be used from here on.
  link = nullptr;
  EXPECT_TRUE(E().closeQVDataBase("made"));
}

TEST(UdbEngine, TheInformationListNamesTheFileAndNeverThePassword) {
  const std::string path = udbtest::TempPath("info.udb");
  Create("info", path, "a.udb\nT, 1, 1024\n1, ID, L, 4\n");
  E().openQVDataBase("info", CreateDatabaseConfig(path, kPlain, "", 0));
  TStringList info;
  E().qvDataBaseInfo("info", info);
  // The exact comparison also proves that there is no third entry, so a password could not slip in
  // unnoticed.
  EXPECT_EQ(info.CommaText(), "filename=" + path + ",multiusr=-1");
  E().closeQVDataBase("info");
  // Once closed, the name is unknown to the engine and asking about it raises.
  EXPECT_THROW(E().qvDataBaseInfo("info", info), EQVDBIntfError);
}

TEST(UdbEngine, VersionOfAFileWithoutVersionTable) {
  const std::string path = udbtest::TempPath("nover.udb");
  Create("nover", path, "a.udb\nT, 1, 1024\n1, ID, L, 4\n");
  E().openQVDataBase("nover", CreateDatabaseConfig(path, kPlain, "", 0));
  // Starting at 0 makes the expected -1 a value that the call must have written. Reading treats a
  // missing table like a missing row, whereas writing a version raises.
  int32_t v = 0, m = 1, c = 1;
  E().getVersionManager("nover")->ReadStructureVersion("x", v, m, c);
  EXPECT_EQ(v, -1);
  EXPECT_THROW(E().getVersionManager("nover")->setRefsDataBaseFileVersion("x", 1, 0, 0), EUdbError);
  E().closeQVDataBase("nover");
}

TEST(UdbEngine, BadDescriptionsAndFailedCreationsRaise) {
  const std::string dir = udbtest::TempPath("nodir");
  struct Case {
    std::string path, text;
  };
  const std::vector<Case> cases = {
      // parts separated by spaces only form one part
      {udbtest::TempPath("a.udb"), "h.udb\nORDERS 1 4096\n"},
      {udbtest::TempPath("b.udb"), "h.udb\nORDERS, 1, 4096\n1, CODE, FTLONGINT, four\n"},
      {udbtest::TempPath("c.udb"), "h.udb\nORDERS, 1, 4096\n1, CODE, Q, 4\n"},
      // the file cannot be created: never reported as success
      {dir + "/missing/d.udb", "h.udb\nORDERS, 1, 4096\n1, CODE, L, 4\n"},
  };
  for (const Case& c : cases) {
    // The same name serves all cases, which works because Create closes it even when the
    // description raises. A rejected description must not leave a file behind either.
    EXPECT_THROW(Create("bad", c.path, c.text), Exception) << c.text;
    EXPECT_FALSE(std::filesystem::exists(c.path)) << c.text;
  }
  // Only creation requests are served.
  TStringList lines;
  lines.Add("select 1");
  EXPECT_THROW(E().executeQuery("nothing", lines, {}), EAssertionFailed);
  // A pending creation opened with another password.
  E().createDataBase("p.udb", "one");
  EXPECT_THROW(E().openQVDataBase("p", CreateDatabaseConfig("p.udb", "two", "", 0)), EAssertionFailed);
  // The refused attempt did not use up the pending creation, so the right password can still open
  // it.
  E().openQVDataBase("p", CreateDatabaseConfig("p.udb", "one", "", 0));
  E().closeQVDataBase("p");
}

TEST(UdbEngine, UnrecognisedLineIsReportedWithItsNumber) {
  std::vector<std::string> reported;
  // Records each message with its level in front and returns an empty answer to questions.
  auto reporter = [&](int level, const std::string& format, TOpenArray args) {
    reported.push_back(IntToStr(level) + " " + Format(format, args));
    return std::string();
  };
  const std::string path = udbtest::TempPath("rep.udb");
  const int rc = CreateUdbDatabase(path, {"h.udb", "", "T, 0, 1024", "what is this", "1, A, L, 4"}, reporter, "",
                                   kPlain);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(reported, (std::vector<std::string>{"6 Unrecognized string at line 4", "2 Database creation result: 0.",
                                                "3 Press ENTER..."}));
}

TEST(UdbEngine, CopierBetweenUdbFiles) {
  const std::string a = udbtest::TempPath("ca.udb"), b = udbtest::TempPath("cb.udb");
  const char* text = "h.udb\nT, 1, 1024\n1, ID, L, 4\n2, NAME, S, 12\nU, 1, 1024\n1, ID, L, 4\n";
  Create("ca", a, text);
  Create("cb", b, text);
  E().openQVDataBase("ca", CreateDatabaseConfig(a, kPlain, "", 0));
  {
    // The inner block ends the link's life before the database is closed, and the copier then
    // opens the file by its path.
    auto link = E().openTable("ca", "T");
    auto* t = dynamic_cast<TUdbDataTable*>(link->GetDataSet());
    for (int i = 1; i <= 50; ++i) {
      t->Append();
      t->Field(0)->SetAsInteger(i);
      t->Field(1)->SetAsString("n" + IntToStr(i));
      t->Post();
    }
  }
  E().closeQVDataBase("ca");
  TStringList script;
  script.Add("T");
  EXPECT_TRUE(TQVDBCopier4UDB::Copier().copyDataBase(a, kPlain, script, kPlain, b));
  // A destination that does not exist gives false, not an exception, and is not created on the
  // way.
  EXPECT_FALSE(TQVDBCopier4UDB::Copier().copyDataBase(a, kPlain, script, kPlain, a + ".none"));

  TUdbDatabase src, dst;
  for (auto [db, path] : {std::pair{&src, a}, std::pair{&dst, b}}) {
    db->SetFileName(path);
    db->SetPassword(kPlain);
    db->Open();
  }
  EXPECT_EQ(dst.FindTable("T")->DataSet().RecordCount(), 50);
  // The count of 50 shows only that the rows arrived; the verify run also compares their contents.
  // A problem of kind 0 or 1 raises the counter.
  TCopier verify;
  int problems = 0;
  verify.Script().SetText(std::vector<std::string>{"T"});
  verify.Run(&src, &dst, false, [&](uint8_t kind, const std::string&, TOpenArray, int32_t) { problems += kind <= 1; },
             ctVerify);
  EXPECT_EQ(problems, 0);
  CloseBlobFiles();
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(UdbEngine, ConsoleReporterAsksBeforeTryingAgain) {
  const std::string dir = udbtest::TempPath("later");
  const std::string path = dir + "/made.udb";
  std::vector<std::string> shown;
  TToolMessageHandler previous =
      SetToolMessageHandler([&](int kind, const std::string& format, TOpenArray values, std::string& answer) {
        shown.push_back(Format(format, values));
        // The folder appears once the user was asked; then yes.
        if (kind == 3 && format.rfind("Error creating file", 0) == 0) {
          std::filesystem::create_directories(dir);
          answer = " y ";
        }
      });
  const int rc = CreateUdbDatabase(path, {"h.udb", "T, 0, 1024", "1, A, L, 4"}, UdbConsoleReporter(), "", kPlain);
  // The handler refers to local variables of this test, so the previous one is put back before an
  // assertion can leave the function.
  SetToolMessageHandler(previous);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(E().isDataBaseFile(path));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], "Error creating file " + path + ". Create file made.udb? (Y/N)");
  EXPECT_EQ(shown[1], "Database creation result: 0.");
}

}  // namespace
}  // namespace qv
