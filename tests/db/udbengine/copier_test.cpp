// The copy script's grammar and the table copier over real database files
// that the UDB engine creates from their text descriptions.
#include "db/udbengine/copier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "db/udbengine/udbengine.h"
#include "base/object/assertion.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "db/udb/udbblob.h"
#include "platform/taskterminate.h"
#include "../udb/udb_fixture.h"
#include "engine_fixture.h"

namespace qv {
namespace {

// Creates the file in three steps that must keep their order: the creation is registered as
// pending, opening the same path with the same password binds it to the name "create", and running
// the description builds the file. The name is closed on success and when the description fails,
// so the next call can use it again.
void CreateFromText(const std::string& path, const std::string& text) {
  E().createDataBase(path, kPlain);
  E().openQVDataBase("create", CreateDatabaseConfig(path, kPlain, "", 0));
  TStringList lines;
  lines.SetText(text);
  try {
    E().executeQuery("create", lines, {});
  } catch (...) {
    RethrowIfTaskTerminate();
    E().closeQVDataBase("create");
    throw;
  }
  E().closeQVDataBase("create");
}

// The first line names a file and a password. A table line then ends with the page size, and the
// lines below it give number, name, type and size for each field of that table.
const char* kOrders =
    "x.udb, pw\n"
    "ORDERS, 1, 4096\n"
    "1, SIFR, L, 4\n"
    "2, NAME, S, 20\n"
    "ITEMS, 1, 4096\n"
    "1, ID, L, 4\n"
    "2, ORDERID, L, 4\n"
    "3, QTY, S, 10\n";

// Keeps a filled source and a destination open for one test. The destructor body runs before the
// members are destroyed, so the blob files are closed while both databases still exist.
struct TwoFiles {
  std::string srcPath = udbtest::TempPath("src.udb");
  std::string dstPath = udbtest::TempPath("dst.udb");
  TUdbDatabase src, dst;
  // Pairs of message code and finished text, gathered over all runs of one fixture; plain texts
  // without a code are kept under -1.
  std::vector<std::pair<int, std::string>> messages;
  TCopier copier;

  // The source has the kOrders structure whatever is passed; only the destination takes the given
  // description, which lets a test give it other field types or leave a table out.
  explicit TwoFiles(const char* dstText = kOrders) {
    CreateFromText(srcPath, kOrders);
    CreateFromText(dstPath, dstText);
    Open(src, srcPath);
    Open(dst, dstPath);
    for (int o = 1; o <= 3; ++o) Add(src, "ORDERS", {{"SIFR", IntToStr(o)}, {"NAME", "order" + IntToStr(o)}});
    // items 10+o and 20+o belong to order o
    for (int o = 1; o <= 3; ++o)
      for (int k : {10, 20})
        Add(src, "ITEMS", {{"ID", IntToStr(k + o)}, {"ORDERID", IntToStr(o)}, {"QTY", IntToStr(k)}});
  }
  ~TwoFiles() { CloseBlobFiles(); }
  static void Open(TUdbDatabase& db, const std::string& path) {
    db.SetFileName(path);
    db.SetPassword(kPlain);
    db.Open();
  }
  // Values are given as texts and converted by the field, so "11" fills a number field. The map
  // hands them over in order of field name, which is harmless because the record is written only
  // by Post.
  static void Add(TUdbDatabase& db, const std::string& table, std::map<std::string, std::string> values) {
    TUdbDataTable& t = db.FindTable(table)->DataSet();
    t.Open();
    t.Append();
    for (auto& [k, v] : values) static_cast<TUdbDataField*>(t.FieldByName(k))->SetAsString(v);
    t.Post();
  }
  // Collects the first field of each record, which is the key in the tables used here, so one list
  // shows which records a run left behind.
  static std::vector<int> Ids(TUdbDatabase& db, const std::string& table) {
    TUdbDataTable& t = db.FindTable(table)->DataSet();
    t.Open();
    std::vector<int> ids;
    // The record count keeps an empty table from having its first field read, and the break ends
    // the walk on the last record without relying on Next to report the end.
    for (t.First(); !t.Eof() && t.RecordCount() > 0; t.Next()) {
      ids.push_back(t.Field(0)->AsInteger());
      if (t.RecNo() == t.RecordCount()) break;
    }
    return ids;
  }
  // Runs a script with a default task for the lines that name none; an empty script covers the
  // tables without naming them. Messages are not cleared first, so a count after a second run
  // includes those of the first.
  void Run(const std::string& script, TCopyTask task) {
    copier.Script().SetText(script);
    copier.Run(&src, &dst, false,
               [this](uint8_t kind, const std::string& text, TOpenArray values, int32_t code) {
                 // A message of kind 0 arrives as a format with its values and is put together
                 // here, since the values belong to the call. Kinds other than 0 and 1 are
                 // dropped.
                 if (kind == 0) messages.push_back({code, Format(text, values)});
                 if (kind == 1) messages.push_back({-1, text});
               },
               task);
  }
  int Count(int code) const {
    int n = 0;
    for (auto& m : messages) n += m.first == code;
    return n;
  }
};

TEST(CopyScript, ParseErrorsNameTheCodeAndTheLine) {
  struct Case {
    std::vector<std::string> lines;
    int code;
    int line;
  };
  const std::vector<Case> cases = {
      {{"ORDERS Copy (A+B = 5)"}, 9, 1},
      {{"ORDERS Copy (SIFR = ORD)"}, 5, 1},
      {{"ORDERS Copy {ORD = SIFR}", "ITEMS Copy (ORDERID+ID = ORD)"}, 10, 2},
      {{"ORDERS Cpy"}, 8, 1},
      {{"", "  ", "1ORDERS Copy"}, 1, 3},
      {{"ORDERS Copy (1A = 2)"}, 2, 1},
      {{"ORDERS Copy {2X = SIFR}"}, 5, 1},
      // a variable is known only to the lines after the one that binds it
      {{"ORDERS Copy (SIFR = ORD) {ORD = SIFR}"}, 5, 1},
  };
  for (const Case& c : cases) {
    TCopyScript s;
    try {
      s.SetText(c.lines);
      // Reached only when a bad script is accepted; it records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << c.lines.back();
    } catch (const EParseError& e) {
      EXPECT_EQ(e.Code(), c.code) << c.lines.back();
      EXPECT_EQ(e.Line(), c.line) << c.lines.back();
    }
    EXPECT_TRUE(s.Empty());
    EXPECT_TRUE(s.Text().empty());
  }
  TCopyScript s;
  try {
    s.SetText(std::vector<std::string>{"ORDERS Cpy"});
  } catch (const EParseError& e) {
    EXPECT_EQ(e.Message(), "UDB copy script: Invalid Task identifier 'Cpy' in line 1.");
  }
  // Names are matched without regard to case: "orders" is stored as ORDERS, and ord_x finds the
  // variable written ORD_X. The comma separates two conditions, and the second one refers to the
  // variable bound one line earlier.
  s.SetText(std::vector<std::string>{"orders {ORD_X = SIFR}", "ITEMS copy (NOT KIND = 2, ORDERID = ORD_X)"});
  ASSERT_EQ(s.Tables().size(), 2u);
  EXPECT_EQ(s.Tables()[0].Name, "ORDERS");
  EXPECT_FALSE(s.Tables()[0].HasTask);
  EXPECT_EQ(s.Tables()[1].Task, ctCopy);
  ASSERT_EQ(s.Conditions().size(), 2u);
  EXPECT_TRUE(s.Conditions()[0].Negated);
  EXPECT_EQ(s.Conditions()[1].Term, s.FindVariable("ord_x"));
}

TEST(CopyScript, AddScriptTableWritesTheLineGrammar) {
  // The arguments give the binding before the condition, but the line is written with the
  // condition in parentheses first and the binding in braces after it. An empty part loses its
  // brackets too, as the ITEMS line shows.
  std::vector<std::string> lines;
  TQVDBCopierPlus::addScriptTable(lines, "ORDERS", ctCopy, "ORD = SIFR", "SIFR = 1");
  TQVDBCopierPlus::addScriptTable(lines, "ITEMS", ctMove, "", "ORDERID = ORD");
  EXPECT_EQ(lines, (std::vector<std::string>{"ORDERS Copy(SIFR = 1){ORD = SIFR}", "ITEMS Move(ORDERID = ORD)"}));
  TCopyScript s;
  s.SetText(lines);
  EXPECT_EQ(s.Bindings().size(), 1u);
  EXPECT_THROW(TQVDBCopierPlus::addScriptTable(lines, "X", ctCopy, "A = B", ""), EAssertionFailed);
}

TEST(Copier, VariablesCarryKeysToLaterTables) {
  // The first line copies orders 1 and 3 and collects their SIFR values in ORD. The ITEMS
  // condition then matches any of the collected values, and its negation matches none of them.
  for (bool negated : {false, true}) {
    TwoFiles f;
    f.Run(std::string("ORDERS Copy (NOT SIFR = 2) {ORD = SIFR}\nITEMS Copy (") + (negated ? "NOT " : "") +
              "ORDERID = ORD)",
          ctCopy);
    EXPECT_EQ(TwoFiles::Ids(f.dst, "ORDERS"), (std::vector<int>{1, 3}));
    // With ORD holding 1 and 3, the plain condition takes items 11, 21, 13 and 23. Negated, only
    // the items of order 2 remain, which are 12 and 22.
    const std::vector<int> want = negated ? std::vector<int>{12, 22} : std::vector<int>{11, 13, 21, 23};
    EXPECT_EQ(TwoFiles::Ids(f.dst, "ITEMS"), want);
    EXPECT_TRUE(f.messages.empty());
  }
}

TEST(Copier, LineTasksWithinARun) {
  TwoFiles f;
  // A Remove line in a Copy run removes from the source.
  f.Run("ORDERS Copy\nITEMS Remove (ORDERID = 2)", ctCopy);
  EXPECT_EQ(TwoFiles::Ids(f.src, "ITEMS"), (std::vector<int>{11, 13, 21, 23}));
  EXPECT_EQ(TwoFiles::Ids(f.dst, "ORDERS"), (std::vector<int>{1, 2, 3}));
  // A Copy line in a Verify run is refused.
  f.Run("ORDERS Copy", ctVerify);
  // The first run must have reported nothing for messages[0] to be the refusal. The assertion also
  // stops the test before an empty list is indexed.
  ASSERT_EQ(f.Count(79), 1);
  EXPECT_EQ(f.messages[0].second, "Task 1 is not allowed in the context of Task 4.");
}

TEST(Copier, VerifyFindsMissingAndChangedRecords) {
  TwoFiles f;
  f.Run("", ctCopy);
  EXPECT_EQ(TwoFiles::Ids(f.dst, "ITEMS").size(), 6u);
  // A clean comparison right after the copy shows that the messages counted further down come from
  // the two changes made in between.
  f.Run("", ctVerify);
  EXPECT_TRUE(f.messages.empty());
  // change one destination item, drop one order
  TUdbDataTable& items = f.dst.FindTable("ITEMS")->DataSet();
  // Edit and Delete work on the current record, so the key search has to succeed before either is
  // called. Item 13 goes from a QTY of 10 to 99, while the source keeps 10.
  ASSERT_TRUE(items.FindKey({13}));
  items.Edit();
  static_cast<TUdbDataField*>(items.FieldByName("QTY"))->SetAsString("99");
  items.Post();
  TUdbDataTable& orders = f.dst.FindTable("ORDERS")->DataSet();
  ASSERT_TRUE(orders.FindKey({2}));
  orders.Delete();
  f.Run("", ctVerify);
  EXPECT_EQ(f.Count(81), 1);
  EXPECT_EQ(f.Count(80), 2);
}

TEST(Copier, ConversionLossesAreReportedOncePerRunAndRowsStillWritten) {
  // The destination keeps QTY as a number and NAME shorter.
  TwoFiles f(
      "x.udb\n"
      "ORDERS, 1, 4096\n1, SIFR, L, 4\n2, NAME, N, 8\n"
      "ITEMS, 1, 4096\n1, ID, L, 4\n2, ORDERID, L, 4\n3, QTY, I, 2\n");
  // This seventh item has a QTY that cannot become a number. The other six hold "10" or "20",
  // which convert without loss.
  TwoFiles::Add(f.src, "ITEMS", {{"ID", "40"}, {"ORDERID", "1"}, {"QTY", "lots"}});
  f.Run("", ctCopy);
  EXPECT_EQ(TwoFiles::Ids(f.dst, "ITEMS").size(), 7u);
  EXPECT_EQ(f.Count(71), 2);  // NAME and QTY change type
  EXPECT_EQ(f.Count(75), 1);  // "order1" is no number, reported once for three rows
  EXPECT_EQ(f.Count(73), 1);
  TUdbDataTable& items = f.dst.FindTable("ITEMS")->DataSet();
  // The unreadable "lots" ends up as 0 in a row that is still written, and item 21 keeps its 20,
  // so one bad value does not spoil its neighbours.
  ASSERT_TRUE(items.FindKey({40}));
  EXPECT_EQ(items.FieldByName("QTY")->AsInteger(), 0);
  ASSERT_TRUE(items.FindKey({21}));
  EXPECT_EQ(items.FieldByName("QTY")->AsInteger(), 20);
}

TEST(Copier, MissingDestinationTableIsReportedNotSkippedSilently) {
  TwoFiles f("x.udb\nORDERS, 1, 4096\n1, SIFR, L, 4\n2, NAME, S, 20\n");
  // Turns the reported problem into an exception that the test can catch. The destination was
  // created with ORDERS only, so the ITEMS line finds no table to copy into.
  f.copier.StopOnError = true;
  EXPECT_THROW(f.Run("ITEMS Copy", ctCopy), ECopierError);
}

TEST(Copier, ModesUpdateAndKeepMatchByKey) {
  for (TCopyMode mode : {cmUpdate, cmKeepExisting}) {
    TwoFiles f;
    // Order 2 exists on both sides and shows which name wins. Order 7 exists only in the
    // destination and has to survive in both modes, giving 1, 2, 3 and 7.
    TwoFiles::Add(f.dst, "ORDERS", {{"SIFR", "2"}, {"NAME", "old"}});
    TwoFiles::Add(f.dst, "ORDERS", {{"SIFR", "7"}, {"NAME", "other"}});
    f.copier.Mode = mode;
    f.Run("ORDERS", ctCopy);
    EXPECT_EQ(TwoFiles::Ids(f.dst, "ORDERS"), (std::vector<int>{1, 2, 3, 7}));
    TUdbDataTable& orders = f.dst.FindTable("ORDERS")->DataSet();
    ASSERT_TRUE(orders.FindKey({2}));
    EXPECT_EQ(orders.FieldByName("NAME")->AsString(), mode == cmUpdate ? "order2" : "old");
  }
}

TEST(Copier, MoveCopiesThenRemovesFromTheSource) {
  TwoFiles f;
  // The line names no task, so it takes Move from the run. Items 13 and 23 must appear in the
  // destination and be gone from the source, while the other four stay where they were.
  f.Run("ITEMS (ORDERID = 3)", ctMove);
  EXPECT_EQ(TwoFiles::Ids(f.dst, "ITEMS"), (std::vector<int>{13, 23}));
  EXPECT_EQ(TwoFiles::Ids(f.src, "ITEMS"), (std::vector<int>{11, 12, 21, 22}));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(Copier, BlobsFollowTheirRecordsAndCountersMove) {
  const char* text = "x.udb\nDOCS, 1, 4096\n1, ID, L, 4\n2, BODY, F, 0\n";
  const std::string a = udbtest::TempPath("blob_a.udb"), b = udbtest::TempPath("blob_b.udb");
  CreateFromText(a, text);
  CreateFromText(b, text);
  TUdbDatabase src, dst;
  TwoFiles::Open(src, a);
  TwoFiles::Open(dst, b);
  std::string big(70000, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 4096 byte page. Offset 0 holds
  // 0 and offset 4096 holds 58, so content shifted by a page would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  TUdbDataTable& s = src.FindTable("DOCS")->DataSet();
  s.Open();
  for (int id = 1; id <= 3; ++id) {
    s.Append();
    s.Field(0)->SetAsInteger(id);
    // The three contents are 20000, 40000 and 60000 bytes long, each well beyond a single page.
    s.Field(1)->SetAsString(big.substr(0, size_t(id) * 20000));
    s.Post();
  }
  // Set after the last Post, so the counter stands at 41 when the copy starts, and the destination
  // is expected to take over that value.
  src.FindTable("DOCS")->SetChangeCounter(41);
  TCopier copier;
  int errors = 0;
  auto count = [&](uint8_t kind, const std::string&, TOpenArray, int32_t) { errors += kind <= 1; };
  copier.Script().SetText(std::vector<std::string>{"DOCS"});
  copier.Run(&src, &dst, false, count, ctCopy);
  EXPECT_EQ(errors, 0);
  TUdbDataTable& d = dst.FindTable("DOCS")->DataSet();
  for (int id = 1; id <= 3; ++id) {
    ASSERT_TRUE(d.FindKey({id}));
    EXPECT_EQ(d.Field(1)->AsString(), big.substr(0, size_t(id) * 20000)) << id;
  }
  EXPECT_EQ(dst.FindTable("DOCS")->GetChangeCounter(), 41);

  // Removing nothing leaves the source's counter; removing raises it.
  copier.Script().SetText(std::vector<std::string>{"DOCS (ID = 9)"});
  // Removing works on the source alone, so no destination is passed.
  copier.Run(&src, nullptr, false, count, ctRemove);
  EXPECT_EQ(src.FindTable("DOCS")->GetChangeCounter(), 41);
  copier.Script().SetText(std::vector<std::string>{"DOCS (ID = 2)"});
  copier.Run(&src, nullptr, false, count, ctRemove);
  EXPECT_EQ(s.RecordCount(), 2);
  EXPECT_GT(src.FindTable("DOCS")->GetChangeCounter(), 41);
  CloseBlobFiles();
}

// A field of a UDB table with its typed accessors.
TUdbDataField& Udb(TUdbDataTable& table, const char* name) {
  // The name has to be a field of this table, because the result is turned into a reference at
  // once.
  return *static_cast<TUdbDataField*>(table.FieldByName(name));
}

// A field copied into one of another type is converted: dates to and from
// texts and 64-bit millisecond counts, raw bytes to and from hex texts; a
// text that is no date gives day 0 and one message, and the row is written.
TEST(Copier, FieldsOfAnotherTypeAreConverted) {
  const char* from =
      "x.udb\nCONV, 1, 4096\n1, ID, L, 4\n2, DAY, D, 4\n3, RAW, V, 3\n4, STAMP, W, 8\n5, DAYTEXT, S, 20\n"
      "6, HEX, S, 20\n7, BAD, S, 20\n8, DAY2, D, 4\n9, ODDHEX, S, 20\n";
  // Fields have the same names in both files and differ only in type. ID keeps its type because
  // the record is looked up by it afterwards.
  const char* to =
      "x.udb\nCONV, 1, 4096\n1, ID, L, 4\n2, DAY, S, 20\n3, RAW, S, 20\n4, STAMP, D, 4\n5, DAYTEXT, D, 4\n"
      "6, HEX, V, 4\n7, BAD, D, 4\n8, DAY2, W, 8\n9, ODDHEX, V, 4\n";
  const std::string a = udbtest::TempPath("conv_a.udb"), b = udbtest::TempPath("conv_b.udb");
  CreateFromText(a, from);
  CreateFromText(b, to);
  TUdbDatabase src, dst;
  TwoFiles::Open(src, a);
  TwoFiles::Open(dst, b);
  const double day = double(DayOfCivilDate(2024, 3, 5));
  TUdbDataTable& s = src.FindTable("CONV")->DataSet();
  s.Open();
  s.Append();
  Udb(s, "ID").SetAsInteger(1);
  Udb(s, "DAY").SetAsDateTime(day);
  // The length is passed along with the bytes, so they are taken as raw data and not as text up to
  // a zero.
  Udb(s, "RAW").SetAsString(std::string("\x0A\x1B\xFF", 3));
  // Three whole days of 86400000 milliseconds plus 5 more; the date field keeps day 3 and drops
  // the rest.
  Udb(s, "STAMP").SetAsLargeInt(3 * 86400000LL + 5);
  Udb(s, "DAYTEXT").SetAsString("2023-12-31 10:00");
  Udb(s, "HEX").SetAsString("0a1bff");
  Udb(s, "BAD").SetAsString("soon");
  Udb(s, "DAY2").SetAsDateTime(day);
  // Three digits do not make whole bytes, so this text cannot be read as hex.
  Udb(s, "ODDHEX").SetAsString("abc");
  s.Post();
  std::vector<std::pair<int, std::string>> messages;
  TCopier copier;
  copier.Script().SetText(std::vector<std::string>{"CONV"});
  copier.Run(&src, &dst, false,
             [&](uint8_t kind, const std::string& text, TOpenArray values, int32_t code) {
               if (kind == 0) messages.push_back({code, Format(text, values)});
               if (kind == 1) messages.push_back({-1, text});
             },
             ctCopy);
  auto count = [&](int code) {
    int n = 0;
    for (auto& m : messages) n += m.first == code;
    return n;
  };
  EXPECT_EQ(count(-1), 0);
  EXPECT_EQ(count(71), 8);  // every field but ID changes type
  EXPECT_EQ(count(76), 1);
  // Eight type changes and the one bad date make nine, so the odd hex text is taken over without a
  // message.
  EXPECT_EQ(messages.size(), 9u);
  TUdbDataTable& d = dst.FindTable("CONV")->DataSet();
  d.Open();
  ASSERT_TRUE(d.FindKey({1}));
  EXPECT_EQ(Udb(d, "DAY").AsString(), "2024-03-05");
  EXPECT_EQ(Udb(d, "RAW").AsString(), "0A1BFF");
  EXPECT_DOUBLE_EQ(Udb(d, "STAMP").AsDateTime(), 3);
  EXPECT_DOUBLE_EQ(Udb(d, "DAYTEXT").AsDateTime(), double(DayOfCivilDate(2023, 12, 31)));
  // The six digits give three bytes, and the four byte field is filled up with a zero.
  EXPECT_EQ(Udb(d, "HEX").AsString(), std::string("\x0A\x1B\xFF\0", 4));
  EXPECT_DOUBLE_EQ(Udb(d, "BAD").AsDateTime(), 0);
  EXPECT_EQ(Udb(d, "DAY2").AsLargeInt(), int64_t(day) * 86400000);
  // A text that is no hex goes in as it stands, cut or padded to the field.
  EXPECT_EQ(Udb(d, "ODDHEX").AsString(), std::string("abc\0", 4));
  CloseBlobFiles();
}

}  // namespace
}  // namespace qv
