/*
 * Checks the path from a memo's content to printed rows: bracket expansion, splitting into working
 * lines, escape tags, wrapping, alignment, charset conversion and row attributes. Most tests share
 * a fixture with one report, one open data set and a band running over it. Substitution is tested
 * by expanding a single string; output is tested by starting it with Show, printing memos and
 * reading buffer rows. The escape table and the various hooks are set through free functions and
 * outlive the fixture, so each test that installs them puts them back at its end.
 */
#include "printdoc/memo/pdmemo.h"

#include <gtest/gtest.h>

#include "printdoc/output/charset.h"
#include "printdoc/output/escape.h"
#include "printdoc/output/outbuf.h"

namespace qv::printdoc {
namespace {

struct Row {
  std::string Name;
  // Scaled by a million: 1500000 prints as 1.50.
  int64_t Price;  // fixed point
  int64_t Qty;
};

// A report over one data set "Lines" (Name, Price, Qty, Zero), with a band
// running over it and a memo in the band's body.
struct MemoFixture : ::testing::Test {
  TPDReport Report;
  TPDDataSource Source;
  TPDDocument* Doc = nullptr;
  TPDBand* Band = nullptr;
  TPDDataSet* Lines = nullptr;

  void SetUp() override {
    auto ds = std::make_unique<TPDDataSet>();
    ds->SetName("Lines");
    ds->FieldDefs()->Add(vtString, "Name");
    ds->FieldDefs()->Add(vtFrac, "Price");
    ds->FieldDefs()->Add(vtInteger, "Qty");
    ds->FieldDefs()->Add(vtInteger, "Zero");
    std::vector<Row> rows{{"Tea", 1500000, 2}, {"Cake", 3250000, 1}};
    ds->SetRawRecCount(int32_t(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
      ds->SetValue(int32_t(i), 0, VarType::Str(rows[i].Name));
      ds->SetValue(int32_t(i), 1, VarType::Frac(rows[i].Price));
      ds->SetValue(int32_t(i), 2, VarType::Integer(rows[i].Qty));
      ds->SetValue(int32_t(i), 3, VarType::Integer(0));
    }
    // The open data set stands on its first record, so tests read Tea, 1.50 and 2 until they call
    // Next.
    ds->Open();
    // Source takes ownership here; Lines is only a borrowed pointer.
    Lines = Source.AddDataSet(std::move(ds));
    Report.SetDataSource(&Source);
    Doc = new TPDDocument(&Report);
    Band = new TPDBand(Doc);
    Band->SetHeight(5);
    Band->SetDataSetName("Lines");
    Report.RunningBand = Band;
    Report.CurrentDataSet = Lines;
  }
  void TearDown() override { Report.Printer()->ClearOutput(); }

  // Tops count from 1: with no rows used yet, a memo at top 1 prints into buffer row 0.
  TPDMemo* Memo(const std::string& content, int top = 1, int width = 20, int height = 1) {
    auto* m = new TPDMemo(Band);
    m->SetTop(top);
    m->SetWidth(width);
    m->SetHeight(height);
    m->Content()->SetText(content);
    return m;
  }
  // Expands one string without printing it. The memo only carries the format and the zero setting,
  // and is deleted so that the band does not collect children.
  std::string Expand(const std::string& content, const std::string& format = "", bool hideZeros = false) {
    TPDMemo* m = Memo("");
    m->FFormat = format;
    m->FHideZeros = hideZeros;
    std::string r = ExpandLine(*m, content);
    delete m;
    return r;
  }
  // Starts output and resets the band, so the next memo printed counts as the first of its record
  // and lands at the top. Loops that clear the output call this again to get a buffer.
  TOutBuffer& Show() {
    Report.SetStage(stShowing);
    Report.Printer()->BeginOutput();
    Band->FirstMemo = true;
    Band->SetUsedRows(0);
    return *Report.Printer()->CurrentBuffer();
  }
};

// Operators have no precedence: 2+3*4 is (2+3)*4 = 20. Whole operands still divide into fractions,
// so 5/2 is 2.50. In the overflow case 9223372036854 scaled by a million still fits 64 bits, but
// the product does not.
TEST_F(MemoFixture, ArithmeticRunsLeftToRightInFixedPoint) {
  struct Case {
    const char* Expr;
    const char* Text;
  } cases[] = {
      {"[2+3*4]", "20.00"},
      {"[5/2]", "2.50"},
      {"[2.5*2]", "5.00"},
      {"[Price*Qty]", "3.00"},
      {"[Lines.Price+1]", "2.50"},
      {"[Price/Zero]", "Error!"},
      {"[9223372036854*1000000]", "Error!"},  // beyond 64 bits: no wrap-around
      {"[1-3]", "-2.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.Expr), c.Text) << c.Expr;
}

TEST_F(MemoFixture, FieldsVariablesAndErrors) {
  Lines->Next();
  // The band's record number is kept apart from the data set's position, so both are moved. It
  // counts from zero: 1 prints as 2 for [RecNo], while [Lines.RecNo] prints 1 on the same record.
  Band->RecNo = 1;
  Report.MaketName = "Receipt";
  EXPECT_EQ(Expand("Item [Name] x[Qty] = [Price]"), "Item Cake x1 = 3.25");
  EXPECT_EQ(Expand("[Lines.Name]/[RecNo]/[RecCount]/[Lines.RecNo]"), "Cake/2/2/1");
  EXPECT_EQ(Expand("[MaketName] p[PageNo]"), "Receipt p1");
  // No field, variable or arithmetic; a data set that does not exist.
  EXPECT_EQ(Expand("a[Nothing]b"), "aError!b");
  // An unknown data set before the dot expands to nothing, whereas an unknown plain name gives
  // Error!.
  EXPECT_EQ(Expand("a[Other.Name]b"), "ab");
  // The shift values are 0 and empty until the script host sets them.
  EXPECT_EQ(Expand("[ShiftNum]|[curcashshiftnum]|[ShiftDate]"), "0|0|");
  // The first hook answers CurShiftNum and the third CashShiftNum; the second is null and nothing
  // here asks for it.
  SetPDShiftHooks({[] { return int64_t(17); }, nullptr, [] { return int64_t(3); }});
  EXPECT_EQ(Expand("[CurShiftNum]|[CashShiftNum]"), "17|3");
  SetPDShiftHooks({});
}

TEST_F(MemoFixture, HideZerosAndFormat) {
  // Only the value disappears. The blanks on both sides of it stay, hence two spaces.
  EXPECT_EQ(Expand("a [Zero] b [Qty]", "", true), "a  b 2");
  // Texts are no zeros: names and errors stay.
  EXPECT_EQ(Expand("[Name][Nothing]", "", true), "TeaError!");
  EXPECT_EQ(Expand("[Price]", "0.0"), "1.5");
}

TEST_F(MemoFixture, BracketsNestAndQuotesHideThem) {
  size_t end;
  std::string inner;
  // The second argument is the index of the opening bracket, and end is the index just past its
  // partner: the outer pair here is at 1 and 7, so end is 8.
  FindBracket("x[a[b]c]y", 1, end, inner);
  EXPECT_EQ(inner, "a[b]c");
  EXPECT_EQ(end, 8u);
  FindBracket("[f(\"]\")]z", 0, end, inner);
  EXPECT_EQ(inner, "f(\"]\")");
  EXPECT_EQ(end, 8u);
  // A doubled quote does not end the quoted text, so the bracket after s is still hidden.
  FindBracket("['it''s]'] ", 0, end, inner);
  EXPECT_EQ(inner, "'it''s]'");
  // Unmatched: the rest of the line.
  FindBracket("a[Name", 1, end, inner);
  EXPECT_EQ(inner, "Name");
  EXPECT_EQ(end, 6u);
  // With no bracket at the start index, end comes back equal to it, which tells the caller that
  // nothing was found.
  FindBracket("abc", 1, end, inner);
  EXPECT_EQ(end, 1u);
  EXPECT_EQ(Expand("[\"]\"]x"), "Error!x");
}

TEST_F(MemoFixture, RetSplitsWorkingLines) {
  // A line holding only [Ret] yields one empty line, not two, so the three content lines become 2
  // + 1 + 1 = 4.
  TPDMemo* m = Memo("one[Ret]two\n[Ret]\nlast");
  ExpandContent(*m);
  ASSERT_EQ(m->Lines()->Count(), 4);
  EXPECT_EQ(m->Lines()->Get(0), "one");
  EXPECT_EQ(m->Lines()->Get(1), "two");
  EXPECT_EQ(m->Lines()->Get(2), "");
  EXPECT_EQ(m->Lines()->Get(3), "last");
}

TEST_F(MemoFixture, TagsTranslateUntilAStrayCloser) {
  LoadEscapeTableFromText("W1 = #65 ;\nW2 = #66 ;\n");
  // The literals are split after \x1b because the A that follows is a hex digit and would be read
  // into the escape.
  EXPECT_EQ(TranslateTags("<W1>a< W2 >b"), "\x1b" "Aa\x1b" "Bb");
  EXPECT_EQ(TranslateTags("a>b<W1>c"), "a>b<W1>c");
  // Translation stops at the stray closer but keeps what it has done: W1 is already a code, W2
  // stays as typed.
  EXPECT_EQ(TranslateTags("<W1>x>y<W2>"), "\x1b" "Ax>y<W2>");
  EXPECT_EQ(TranslateTags("<Foo> <W1"), "<Foo> <W1");
  ClearEscapeTable();
}

// Three characters in a width of 10 leave 7 blanks: all 7 go in front when right-aligned, 7 / 2 =
// 3 when centred, and no blanks are added behind.
TEST_F(MemoFixture, AlignmentPadsWithinTheWidth) {
  TOutBuffer& buf = Show();
  TPDMemo* right = Memo("abc", 1, 10);
  right->FAlignment = taRightJustify;
  TPDMemo* centre = Memo("abc", 2, 10);
  centre->FAlignment = taCenter;
  PrintMemo(*right);
  PrintMemo(*centre);
  EXPECT_EQ(buf.RowText(0), "       abc");
  EXPECT_EQ(buf.RowText(1), "   abc");
}

// Each memo is three rows high. Hiding makes an empty memo use no rows, but one with text still
// uses all three, and its blank second row then gets no attributes.
TEST_F(MemoFixture, HeightBlankRowsAndHideEmptyLines) {
  struct Case {
    const char* Content;
    bool Hide;
    int UsedRows;
  } cases[] = {{"one", false, 3}, {"one", true, 3}, {"", true, 0}, {"", false, 3}};
  for (const Case& c : cases) {
    TOutBuffer& buf = Show();
    Band->SetUsedRows(0);
    Band->Body()->FHideEmptyLines = c.Hide;
    TPDMemo* m = Memo(c.Content, 1, 10, 3);
    PrintMemo(*m);
    EXPECT_EQ(Band->UsedRows(), c.UsedRows) << c.Content << c.Hide;
    EXPECT_EQ(buf.RowText(0), c.Content);
    // Rows written carry the section's attributes; hidden rows none.
    EXPECT_EQ(buf.RowAttr(1), c.Hide ? 0 : raColorOff | raDoubleHeightOff | raDoubleWidthOff) << c.Content;
    delete m;
    Report.Printer()->ClearOutput();
  }
}

TEST_F(MemoFixture, FirstMemoPlacesTheRecordBelowTheUsedRows) {
  TOutBuffer& buf = Show();
  // Must follow Show, which sets the used rows to 0. Both memos count from this base: tops 1 and 3
  // land on rows 2 + 0 and 2 + 2, and the last row, 4, makes 5 used.
  Band->SetUsedRows(2);
  TPDMemo* a = Memo("[Name]", 1, 10);
  TPDMemo* b = Memo("[Qty]", 3, 10);
  PrintMemo(*a);
  PrintMemo(*b);
  EXPECT_EQ(buf.RowText(2), "Tea");
  EXPECT_EQ(buf.RowText(4), "2");
  EXPECT_EQ(Band->UsedRows(), 5);
}

TEST_F(MemoFixture, WordWrapCarriesTheCodesInForce) {
  LoadEscapeTableFromText("W1 = #65 ;\nW2 = #66 ;\n");
  TOutBuffer& buf = Show();
  // Codes take no room in the width: aaa fits into 4 although its codes add characters. Each
  // wrapped row gets both the opening and the closing code, so no row depends on the one before.
  TPDMemo* m = Memo("<W1>aaa bbb<W2>", 1, 4);
  m->FWordWrap = true;
  PrintMemo(*m);
  // Wrapping happens on output only. The working lines keep one entry while two rows are used,
  // more than the memo's height of 1.
  EXPECT_EQ(m->Lines()->Count(), 1);
  EXPECT_EQ(buf.RowText(0), "\x1b" "Aaaa\x1b" "B");
  EXPECT_EQ(buf.RowText(1), "\x1b" "Abbb\x1b" "B");
  EXPECT_EQ(Band->UsedRows(), 2);
  ClearEscapeTable();
}

TEST_F(MemoFixture, ScriptLinesAreKeptAndMemoTextFollowsThem) {
  TPDMemo* m = Memo("[Name]");
  m->Lines()->SetText("set by script");
  // While this flag is set, PrintMemo leaves the working lines alone; once cleared, it expands the
  // content over them. Show is not needed, as only the lines are checked.
  m->SetLinesFilled(true);
  PrintMemo(*m);
  EXPECT_EQ(MemoText(*m), "set by script\r\n");
  m->SetLinesFilled(false);
  PrintMemo(*m);
  EXPECT_EQ(MemoText(*m), "Tea\r\n");
  // Outside the band being run the content stands in for empty lines.
  m->Lines()->Clear();
  Report.RunningBand = nullptr;
  EXPECT_EQ(MemoText(*m), "[Name]\r\n");
}

TEST_F(MemoFixture, AltLangFormatsWithTheAlternativeSnapshotOnThisThreadOnly) {
  Report.AltFormat.DecimalSeparator = ',';
  TPDMemo* m = Memo("[Price]");
  m->FAltLang = true;
  PrintMemo(*m);
  EXPECT_EQ(m->Lines()->Get(0), "1,50");
  // PrintMemo has to restore the locale after an alternative-language memo, or every later number
  // would print with a comma.
  EXPECT_EQ(PDLocale().DecimalSeparator, '.');
  m->FAltLang = false;
  PrintMemo(*m);
  EXPECT_EQ(m->Lines()->Get(0), "1.50");
}

}  // namespace
}  // namespace qv::printdoc

namespace qv::printdoc {
namespace {

// An interpreter that knows one variable, Total, worth 12.345; returning false reports a name as
// unknown.
class VarScripter : public TPDScripter {
 public:
  void RunProc(const std::string&, const TStrings&) override {}
  bool GetVar(const std::string& name, VarType& value) override {
    if (name != "Total") return false;
    value.SetFrac(12345000);
    return true;
  }
};

TEST_F(MemoFixture, ReportVariablesCategoriesAndDates) {
  Band->LinkNames = "Cat";
  Band->LinkValues = "Drinks";
  EXPECT_EQ(Expand("[CatName]=[CatValue]"), "Cat=Drinks");
  // A report variable comes from the interpreter; without one it is no field.
  SetPDScripterFactory([](TPDReport*) { return std::make_unique<VarScripter>(); });
  {
    // Made once the factory is in place, and gone before the factory is removed.
    TPDReport report;
    report.IVars()->Add("Total", vtFrac);
    auto* band = new TPDBand(new TPDDocument(&report));
    auto* memo = new TPDMemo(band);
    memo->SetTop(1);
    report.RunningBand = band;
    EXPECT_EQ(ExpandLine(*memo, "[Total]|[Other]"), "12.345|");
  }
  SetPDScripterFactory(nullptr);
  // A date-time field as the last operand makes the result a date-time.
  Lines->FieldDefs()->Add(vtDateTime, "At");
  Lines->SetRawRecCount(Lines->RawRecCount());
  VarType at;
  at.SetDateTime(EncodePDDate(2026, 12, 13));
  Lines->SetValue(0, 4, at);
  Lines->Open();
  // Adding 1 moves the date by one day, from the 13th to the 14th.
  EXPECT_EQ(Expand("[1+At]", "yyyy-mm-dd"), "2026-12-14");
}

TEST_F(MemoFixture, AlternativeLanguageLinesAndRowAttributes) {
  // The row opens with the AltLang code, 108 or l, and ends with the MainLang code, 76 or L, so
  // the printer is back in the main language for what follows.
  LoadEscapeTableFromText("MainLang = #76 ;\nAltLang = #108 ;\n");
  TOutBuffer& buf = Show();
  Band->Body()->FColored = true;
  Band->Body()->FDoubleHeight = true;
  TPDMemo* m = Memo("[Name]", 1, 10);
  m->FAltLang = true;
  PrintMemo(*m);
  EXPECT_EQ(buf.RowText(0), "\x1b" "lTea\x1b" "L");
  EXPECT_EQ(buf.RowAttr(0), raColor | raDoubleHeight | raDoubleWidthOff);
  ClearEscapeTable();
}

}  // namespace
}  // namespace qv::printdoc

namespace qv::printdoc {
namespace {

TEST(MemoReferencePaths, RecognisedOnlyOnceTheHooksAreInstalled) {
  TPDReport report;
  TPDDataSource source;
  auto owned = std::make_unique<TPDDataSet>();
  owned->SetName("Lines");
  // The final 5 is the number the hooks receive as col.
  owned->FieldDefs()->Add(vtInteger, "Dish", "", 5);
  owned->SetRawRecCount(1);
  owned->SetValue(0, 0, VarType::Integer(101));
  owned->Open();
  source.AddDataSet(std::move(owned));
  report.SetDataSource(&source);
  auto* band = new TPDBand(new TPDDocument(&report));
  band->SetDataSetName("Lines");
  auto* memo = new TPDMemo(band);
  memo->SetTop(1);
  report.RunningBand = band;

  EXPECT_EQ(ExpandLine(*memo, "<[Dish.Category.Name]>"), "<>");
  // Kept as a copy so that the hooks found here can be put back at the end.
  TPDReferenceHooks saved = PDReferenceHooks();
  TPDReferenceHooks hooks;
  hooks.PathTest = [](int32_t col, const std::string& path) { return col == 5 && path == "Category.Name"; };
  hooks.PathText = [](int32_t col, int32_t ident, const std::string& path) {
    return std::to_string(col) + "/" + std::to_string(ident) + "/" + path;
  };
  SetPDReferenceHooks(hooks);
  // PathText gets the field's number 5, its value 101 in the current record, and the path without
  // the field name. A leading data set name is dropped as well.
  EXPECT_EQ(ExpandLine(*memo, "<[Dish.Category.Name]>"), "<5/101/Category.Name>");
  EXPECT_EQ(ExpandLine(*memo, "<[Lines.Dish.Category.Name]>"), "<5/101/Category.Name>");
  SetPDReferenceHooks(saved);
}

}  // namespace
}  // namespace qv::printdoc

namespace qv::printdoc {
namespace {

TEST_F(MemoFixture, LinesPassTheCharsetHookOfTheMemosLanguage) {
  SetMemoCharsetHooks({&ConvertTextToCharset, &ConvertTextFromCharset});
  TPDPrinter& prn = *Report.Printer();
  struct Case {
    int Main, Alt;
    bool AltLang;
    const char* Row;
  } cases[] = {{163, 1, false, "\xC1"}, {1, 163, false, "A\xEC"}, {1, 163, true, "\xC1"}, {0, 163, false, "\xC1"}};
  // The memo's language picks the charset: 163 turns the two bytes into one, 1 leaves them as they
  // are. A main charset of 0 beside an alternative of 163 converts too.
  for (const Case& c : cases) {
    TOutBuffer& buf = Show();
    prn.FMainCharset = c.Main;
    prn.FAltCharset = c.Alt;
    TPDMemo* m = Memo("A\xEC", 1, 10);
    m->FAltLang = c.AltLang;
    PrintMemo(*m);
    EXPECT_EQ(buf.RowText(0), c.Row) << c.Main << "/" << c.Alt << "/" << c.AltLang;
    delete m;
    prn.ClearOutput();
  }
  SetMemoCharsetHooks({});
}

TEST_F(MemoFixture, DataSetNamesMatchByNameOrByTheDataSet) {
  // The data set now answers to two names, and either one finds it; letter case does not matter.
  Lines->SetInternalName("Order lines");
  EXPECT_TRUE(DataSetMatches(Report, "Lines", "lines"));
  EXPECT_TRUE(DataSetMatches(Report, "Lines", "Order lines"));
  EXPECT_FALSE(DataSetMatches(Report, "Lines", "Orders"));
  EXPECT_FALSE(DataSetMatches(Report, "Nope", "Lines"));
  EXPECT_EQ(ResolveDataSet(Report, Band, "Order lines"), Lines);
  EXPECT_EQ(ResolveDataSet(Report, Band, "Nope"), nullptr);
}

}  // namespace
}  // namespace qv::printdoc

namespace qv::printdoc {
namespace {

TEST_F(MemoFixture, ByteOrderMarksAreRemovedBeforeOutput) {
  TOutBuffer& buf = Show();
  // The mark is removed from each line, not just from the start of the content.
  TPDMemo* m = Memo("\xEF\xBB\xBF" "abc\n\xEF\xBB\xBF" "de", 1, 10, 2);
  PrintMemo(*m);
  EXPECT_EQ(buf.RowText(0), "abc");
  EXPECT_EQ(buf.RowText(1), "de");
}

}  // namespace
}  // namespace qv::printdoc
