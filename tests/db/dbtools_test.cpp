// Tool services: copier progress, tool messages, TStringValuesList, the
// stream functions and the file functions on a missing file.
#include "db/dbtools.h"

#include <gtest/gtest.h>

#include "base/object/assertion.h"
#include "base/object/sysutils.h"

namespace qv {
namespace {

// Kind is an int although the callback passes a uint8_t, so that gtest prints a failed comparison
// as a number and not as a character.
struct TCall {
  int Kind;
  std::string Text;
};

class DBTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both services remember things outside the fixture object, such as the texts already
    // reported. Without the resets a text used by an earlier test could be held back in the next
    // one.
    ResetCopyProgressForTest();
    ResetToolMessagesForTest();
  }
  // Handlers installed by a test body capture its locals by reference, and those are gone by now,
  // so none may stay installed for a later test.
  void TearDown() override { ResetToolMessagesForTest(); }
  // The callback writes into this fixture's Calls, so it must not be used after the test object is
  // gone. It keeps the kind and the text and drops the values and the number.
  TCopyCallback Recorder() {
    return [this](uint8_t kind, const std::string& text, TOpenArray, int32_t) { Calls.push_back({kind, text}); };
  }
  std::vector<TCall> Calls;
};

TEST_F(DBTools, EachCopyErrorTextIsReportedOnce) {
  auto cb = Recorder();
  // ReportCopyError takes an exception_ptr, so the error is really thrown and then picked up with
  // current_exception inside the handler.
  auto fail = [&](const char* text) {
    try {
      throw EConvertError(text);
    } catch (...) {
      ReportCopyError(std::current_exception(), "table T", cb);
    }
  };
  fail("bad row");
  fail("bad row");
  fail("another");
  // Three failures give two calls: the second "bad row" is a new exception object, but its equal
  // text holds it back.
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Kind, 1);
  EXPECT_EQ(Calls[0].Text, "bad row");
  EXPECT_EQ(Calls[1].Text, "another");
  // Failures outside the platform's family pass on.
  try {
    throw std::runtime_error("foreign");
  } catch (...) {
    EXPECT_THROW(ReportCopyError(std::current_exception(), "", cb), std::runtime_error);
  }
}

TEST_F(DBTools, NestedCopyStagesReportOnlyTheOutermost) {
  auto cb = Recorder();
  SetCopyTitle("copy of refs");
  // The depth runs 0, 1, 2, 1, 0 over two starts (2) and two ends (3). The first start and the
  // last end are reported; the inner pair is silent.
  ReportCopyStage(2, {}, cb);
  ReportCopyStage(2, {}, cb);
  ReportCopyStage(3, {}, cb);
  ReportCopyStage(3, {}, cb);
  ReportCopyStage(4, {}, cb);  // no start: reported, the depth stays 0
  ReportCopyStage(9, {}, cb);  // other kinds do nothing
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].Text, "Started copy of refs");
  EXPECT_EQ(Calls[1].Text, "Finished copy of refs");
  EXPECT_EQ(Calls[2].Text, "Failed copy of refs");
}

TEST_F(DBTools, ToolMessagesGoToTheHandlerAndErrorsShowOnce) {
  std::vector<std::string> seen;
  SetToolMessageHandler([&](int kind, const std::string& format, TOpenArray values, std::string& answer) {
    seen.push_back(std::to_string(kind) + ":" + format);
    answer = "yes";
  });
  std::string answer;
  int n = 3;
  TVarRec v[] = {VarRecInt(n)};
  // The handler gets the bare format, without the values filled in or "copy: " added. The repeated
  // kind 6 message does not reach it a second time.
  ShowToolMessage(6, "%d tables failed", v, answer, "copy: ");
  ShowToolMessage(6, "%d tables failed", v, answer, "copy: ");
  ShowToolMessage(3, "Continue?", {}, answer);
  EXPECT_EQ(seen, (std::vector<std::string>{"6:%d tables failed", "3:Continue?"}));
  EXPECT_EQ(answer, "yes");
}

// Dictionary 0 is the main one and other numbers mean the alternate one. SaveDictionaries counts
// calls and leaves the New flags set, so a test has to change them itself.
class TStore : public ITranslationStore {
 public:
  bool NewMain = false, NewAlt = false, MainReadOnly = false;
  int Saved = 0;
  bool HasNewTranslations(int d) override { return d == 0 ? NewMain : NewAlt; }
  std::string DictionaryFile(int d) override { return d == 0 ? "main.RUS" : "alt.ENG"; }
  bool IsReadOnly(int d) override { return d == 0 && MainReadOnly; }
  void SaveDictionaries() override { ++Saved; }
};

TEST_F(DBTools, TranslationsAreSavedAtShutdownUnlessReadOnly) {
  std::vector<std::string> shown;
  TStore store;
  SetTranslationStore(&store);
  SetToolMessageHandler([&](int, const std::string& f, TOpenArray, std::string&) { shown.push_back(f); });
  DoneToolMessages();
  EXPECT_EQ(store.Saved, 0);  // nothing new
  store.NewAlt = true;
  DoneToolMessages();
  EXPECT_EQ(store.Saved, 1);
  // Both dictionaries now have new translations, yet Saved stays at 1: a read-only main file holds
  // back the whole save, the alternate one included, and a message is shown instead.
  store.NewMain = store.MainReadOnly = true;
  DoneToolMessages();
  EXPECT_EQ(store.Saved, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Can not save new main translations: dictionary file %s is read only.");
}

TEST_F(DBTools, StringValuesList) {
  TStringValuesList l(3);
  std::string a = "Alpha";
  TVarRec row[] = {VarRecInt(1), VarRecAnsiString(&a), VarRecInt(3)};
  EXPECT_EQ(l.addValue(row), 0);
  EXPECT_EQ(l.addValue(row), 1);
  // Both rows hold "Alpha", so the result shows that case is ignored and that the first match
  // wins.
  EXPECT_EQ(l.FindValue(1, "ALPHA"), 0);
  EXPECT_EQ(l.FindValue(1, "beta"), -1);
  EXPECT_EQ(l.getValue(1, 0), "1");
  l.setValue(1, 2, "x");
  EXPECT_EQ(l.getValue(1, 2), "x");
  // With two rows and three columns, row 2 and column 3 are the first indexes out of range. A row
  // of two values is refused because its length must equal the column count.
  EXPECT_THROW(l.getValue(2, 0), EAssertionFailed);
  EXPECT_THROW(l.getValuesStore(3), EAssertionFailed);
  EXPECT_THROW(l.addValue(TOpenArray(row, 2)), EAssertionFailed);
  l.DeleteRow(0);
  EXPECT_EQ(l.getValuesStore(0).Count(), 1);
  // A list without columns refuses even an empty row, although the lengths agree.
  EXPECT_THROW(TStringValuesList(0).addValue({}), EAssertionFailed);
}

TEST_F(DBTools, StreamFunctions) {
  // The length is given because the text contains zero bytes. Lowest byte first, it reads as
  // 0x8000000000000001, which is -2^63 + 1.
  TStringStream a(std::string("\x01\0\0\0\0\0\0\x80", 8));
  EXPECT_EQ(ReadInt64LE(a), -9223372036854775807LL);
  TStringStream ff(std::string(8, '\xFF'));
  EXPECT_EQ(ReadInt64LE(ff), -1);
  TStringStream shortStream(std::string("\x01\x02", 2));
  EXPECT_THROW(ReadInt64LE(shortStream), EReadError);
  TStringStream x("same"), y("same"), z("diff!");
  // StreamToString must return the whole text, not just the "me" that follows position 2.
  x.Seek(2, soBeginning);
  EXPECT_EQ(StreamToString(x), "same");
  EXPECT_TRUE(StreamsEqual(&x, &y));
  EXPECT_FALSE(StreamsEqual(&x, &z));
  EXPECT_FALSE(StreamsEqual(&x, nullptr));
}

TEST_F(DBTools, FileFunctionsOnAMissingFile) {
  EXPECT_EQ(GetDatabaseDataVersion("/nonexistent/refs.db", "REFS", false, ""), -1);
  // 0 is also the result for a good database, so it does not tell that the file exists.
  EXPECT_EQ(CheckDatabaseFile("/nonexistent/refs.db", ""), 0);
}

}  // namespace
}  // namespace qv
