// The reference change log as people read it: the line forms, indentation
// by depth, closing objects, property changes by field type, and when a new
// file starts.
#include "sync/dbsync/dbsynclogchanges.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/collections/sortcoll.h"
#include "base/errors/errors.h"
#include "base/text/datefmt.h"
#include "db/dataset.h"
#include "platform/clock.h"

namespace qv {

// An identified object with one published property per kind of field.
class TLoggedThing : public TIdentItem {
  QV_CLASS_INLINE(TLoggedThing, TIdentItem)
 public:
  TLoggedThing() = default;
  explicit TLoggedThing(int32_t ident) : FIdent(ident) {}
  // The log puts this number in brackets after the section: ident 5 in "Menu" reads "TLoggedThing
  // in Menu[5]". TLoggedPart has none and reads "TLoggedPart: in Prices".
  int32_t GetIdent() const override { return FIdent; }

  // Public so that tests can fill them directly; the logger gets at the same values through the
  // properties below, where Name stands for FName.
  int32_t FIdent = 0;
  std::string FName;
  int32_t FCount = 0;
  int64_t FBig = 0;
  double FPrice = 0;
  TDateTime FStamp;
  std::string FData;
  bool FActive = false;

 protected:
  QV_PROPERTIES {
    QV_FIELD(Name);
    QV_FIELD(Count);
    QV_FIELD(Big);
    QV_FIELD(Price);
    QV_FIELD(Stamp);
    QV_FIELD(Data);
    QV_FIELD(Active);
  }
};

// An object without an ident.
class TLoggedPart : public TPersistent {
  QV_CLASS_INLINE(TLoggedPart, TPersistent)
};

namespace {

// Gives each test an empty log folder and a record of the error codes reported while it runs.
class ChangeLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side out of each other's files; the
    // removal clears what an earlier process with the same id may have left.
    Folder = std::filesystem::temp_directory_path() / ("qv_changelog_" + std::to_string(::getpid()));
    std::filesystem::remove_all(Folder);
    // The list is static and outlasts a test, so codes from an earlier test would otherwise break
    // a check that none were reported.
    Codes().clear();
    SetErrorObserver([](tNewErrorInfo& rec, bool&, void*, TOpenArray) { Codes().push_back(rec.Code); });
  }
  void TearDown() override {
    SetErrorObserver(nullptr);
    // A test that never calls Close still holds the logger here, so it is let go before its folder
    // is removed.
    Logger = nullptr;
    std::filesystem::remove_all(Folder);
  }
  // Static because the observer lambda captures nothing and so has no fixture object to write to.
  static std::vector<int32_t>& Codes() {
    static std::vector<int32_t> codes;
    return codes;
  }
  // The returned pointer is borrowed: Logger keeps the reference, so the pointer must not be used
  // after Close or after another Open.
  TChangeLogger* Open() {
    Logger = tDBSyncLogChanges::CreateLogger(ChangeLogFileNameFormat(Folder.string()), kChangeLogDateTimeFormat);
    return dynamic_cast<TChangeLogger*>(Logger.Get());
  }
  // Everything written to the file: the last reference closes it.
  std::string Close() {
    // The name has to be fetched before the reference is dropped, and a logger must be open.
    // Reading in binary keeps the \r\n line ends that the expected texts spell out.
    const std::string file = dynamic_cast<TChangeLogger*>(Logger.Get())->FileName();
    Logger = nullptr;
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path Folder;
  TIntfPtr<IRefsChangeLogger> Logger;
};

// The form of a line at depth 0: an empty line before it, then the time, then the text. Deeper
// lines have neither.
std::string Stamped(double now, const std::string& text) {
  return "\r\n" + FormatDateTime("dd.mm yyyy. hh:nn:ss ", now) + text + "\r\n";
}

TEST_F(ChangeLoggerTest, LineFormsIndentationAndClosing) {
  // The clock stands still, so the file name and both stamped lines can be predicted from one
  // value of now.
  platform::TScopedManualClock clock(1000000, 46000.5);
  const double now = platform::Clock().Now();
  TChangeLogger* log = Open();
  EXPECT_EQ(log->FileName(), (Folder / (FormatDateTime("yyyy_mm_dd_hh_nn_ss", now) + ".log")).string());
  TLoggedThing outer(5), inner(6);
  TLoggedPart part;
  // The depth at the time of writing sets the indent, two spaces a level: outer is written at 0,
  // part at 1 with two spaces, and the note and the deletions at 2 with four. LogText and
  // LogDelete leave the depth alone.
  log->LogItem(&outer, "Menu");
  log->LogItem(&part, "Prices");
  log->LogText(&part, "a note");
  log->LogText(&part, "");  // nothing
  log->LogDelete(&inner, "Menu");
  log->LogDelete(&part, "Prices");
  log->EndItem(&inner);  // not open: nothing changes
  EXPECT_EQ(log->Depth(), 2);
  log->EndItem(&outer);  // the outermost: back to depth 0, with the one after it
  EXPECT_EQ(log->Depth(), 0);
  // Depth is 0 again, so this line is stamped like the first instead of being indented.
  log->LogItem(&inner, "Menu");
  std::string expected = Stamped(now, "TLoggedThing in Menu[5]") + "  TLoggedPart: in Prices\r\n" +
                         "    a note\r\n" + "    Delete TLoggedThing in Menu[6]\r\n" +
                         "    Delete TLoggedPart: in Prices\r\n" + Stamped(now, "TLoggedThing in Menu[6]");
  EXPECT_EQ(Close(), expected);
}

TEST_F(ChangeLoggerTest, NestingStopsAtEightLevels) {
  TChangeLogger* log = Open();
  // Objects are closed by address, so all ten stay alive, each in its own allocation that does not
  // move when the vector grows.
  std::vector<std::unique_ptr<TLoggedThing>> things;
  for (int i = 1; i <= 10; ++i) {
    things.push_back(std::make_unique<TLoggedThing>(i));
    log->LogItem(things.back().get(), "T");
  }
  log->LogText(things.back().get(), "deep");
  EXPECT_EQ(log->Depth(), 8);
  log->EndItem(things[9].get());  // position 9: depth stays at most 8
  EXPECT_EQ(log->Depth(), 8);
  // Closing an object leaves as many levels as were open before it: index 3 has three before it,
  // so the depth falls from 8 to 3.
  log->EndItem(things[3].get());
  EXPECT_EQ(log->Depth(), 3);
  const std::string text = Close();
  // Eight levels of two spaces make 16. The \r\n in front of them makes the match exact, since a
  // deeper indent would not fit. Items 9 and 10 are both written at this depth.
  EXPECT_NE(text.find("\r\n" + std::string(16, ' ') + "TLoggedThing in T[10]\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n" + std::string(16, ' ') + "deep\r\n"), std::string::npos) << text;
}

TEST_F(ChangeLoggerTest, PropertyChangesByFieldType) {
  TMemTable row;
  // Column names are the property names in upper case, which is how logAll finds the field for a
  // property.
  row.FieldDefs().Add("NAME", ftString, 40);
  row.FieldDefs().Add("COUNT", ftInteger);
  row.FieldDefs().Add("BIG", ftLargeint);
  row.FieldDefs().Add("PRICE", ftFloat);
  row.FieldDefs().Add("STAMP", ftDateTime);
  row.FieldDefs().Add("DATA", ftBytes, 4);
  row.FieldDefs().Add("ACTIVE", ftBoolean);
  row.Open();
  TLoggedThing thing(1);
  thing.FName = "Soup";
  thing.FCount = 3;
  // Larger than 32 bits can hold, so a value cut to an int32_t on the way would show in the log.
  thing.FBig = 5000000000LL;
  thing.FPrice = 1.5;
  thing.FStamp = TDateTime(46000.5);
  thing.FData = std::string("\x01\xAB", 2);
  // Adds a row instead of changing the last one; logAll then reads the row that was just posted.
  auto fill = [&](const std::string& name, int32_t count, int64_t big, double price, double stamp,
                  const std::string& data, bool active) {
    row.Append();
    row.FieldByNameDB("NAME")->SetAsString(name);
    row.FieldByNameDB("COUNT")->SetAsInteger(count);
    row.FieldByNameDB("BIG")->SetAsLargeInt(big);
    row.FieldByNameDB("PRICE")->SetAsFloat(price);
    row.FieldByNameDB("STAMP")->SetAsDateTime(stamp);
    row.FieldByNameDB("DATA")->SetAsString(data);
    row.FieldByNameDB("ACTIVE")->SetAsBoolean(active);
    row.Post();
  };
  // The surrounding LogItem raises the depth to 1, which is why the expected change lines start
  // with two spaces.
  auto logAll = [&](TChangeLogger* log) {
    log->LogItem(&thing, "T");
    for (const char* name : {"Name", "Count", "Big", "Price", "Stamp", "Data", "Active"})
      log->LogPropChange(&thing, GetPropInfo(&thing, name), row.FieldByNameDB(UpperCase(name)));
    log->EndItem(&thing);
  };
  // Equal values (a float within 1e-10, a changed boolean) write nothing.
  fill("Soup", 3, 5000000000LL, 1.5 + 1e-12, 46000.5, std::string("\x01\xAB", 2), true);
  logAll(Open());
  std::string text = Close();
  EXPECT_EQ(text.find("->"), std::string::npos) << text;
  // Each other value writes its line in its type's form.
  fill("Stew", 4, 6000000000LL, 2.25, 46001.75, std::string("\xFF", 1), true);
  logAll(Open());
  text = Close();
  for (const std::string& line : std::vector<std::string>{
           "  Name: \"Soup\" -> \"Stew\"\r\n", "  Count: 3 -> 4\r\n", "  Big: 5000000000 -> 6000000000\r\n",
        "  Price: 1.5000000000 -> 2.2500000000\r\n",
        "  Stamp: \"" + FormatDateTime("yyyy-mm-dd hh:nn:ss", 46000.5) + "\" -> \"" +
            FormatDateTime("yyyy-mm-dd hh:nn:ss", 46001.75) + "\"\r\n",
        "  Data: \"01AB\" -> \"FF\"\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // FActive is false and the row holds true, yet no line names the property.
  EXPECT_EQ(text.find("Active"), std::string::npos) << text;
  EXPECT_TRUE(Codes().empty());
}

TEST_F(ChangeLoggerTest, CheckFileStartsANewFileOnlyWhenDue) {
  platform::TScopedManualClock clock(1000000, 46000.0);
  TChangeLogger* log = Open();
  const std::string first = log->FileName();
  // A day is 86,400,000 milliseconds, so 0.1 moves the clock by 8,640,000.
  auto advanceDays = [&](double days) { clock.Advance(static_cast<int64_t>(days * 86400000)); };
  struct {
    const char* name;
    double daysLater;
    bool write;
    uint32_t flags;
    bool newFile;
  } cases[] = {
      {"nothing written yet", 0.1, false, 2, false},
      {"half a day after opening", 0.4, true, 1, false},
      {"something written", 0.01, false, 2, true},
      {"more than a day after opening", 1.1, false, 1, true},
      {"both bits, nothing new written since", 1.2, false, 3, true},  // the flag of writing stays set
      {"no condition", 0.001, false, 0, true},
  };
  std::string current = first;
  // The cases build on each other: time adds up and the logger keeps its state. The first two
  // steps reach 0.5 days, too early for bit 1; the text written in the second makes bit 2 due in
  // the third, and the new file restarts the day count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    advanceDays(c.daysLater);
    TLoggedThing thing(1);
    if (c.write) log->LogText(&thing, "x");
    log->CheckFile(c.flags);
    // A new file is recognised by its name, which is exact to the second, so even the shortest
    // step, 0.001 days or 86.4 seconds, gives a different one.
    EXPECT_EQ(log->FileName() != current, c.newFile) << log->FileName();
    current = log->FileName();
  }
}

}  // namespace
}  // namespace qv
