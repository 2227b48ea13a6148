// Layout scripts through the report run: the interpreter the module start
// gives every report compiles a layout's scripts once, runs the procedures
// the run asks for and moves record values between data sets and scripts.
#include "layoutscript/pdinterp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "printdoc/memo/pdmemo.h"
#include "printdoc/output/escape.h"
#include "printdoc/output/outbuf.h"
#include "printdoc/report/pdreport.h"
#include "printdoc/translate/pdtranslate.h"
#include "script/commonns.h"
#include "script/namespaces.h"
#include "script/sysns.h"

namespace qv::printdoc {
namespace {
namespace pdinterp_test {

// A data set of integer and text columns ({"Qnt:i", "Name:s"}).
TPDDataSet* AddTable(TPDDataSource& src, const std::string& name, const std::vector<std::string>& fields,
                     const std::vector<std::vector<std::string>>& rows) {
  auto ds = std::make_unique<TPDDataSet>();
  ds->SetName(name);
  for (const std::string& f : fields)
    ds->FieldDefs()->Add(f.back() == 'i' ? vtInteger : vtString, f.substr(0, f.size() - 2));
  ds->SetRawRecCount(int32_t(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t f = 0; f < fields.size(); ++f)
      ds->SetValue(int32_t(r), int(f),
                   fields[f].back() == 'i' ? VarType::Integer(std::stoll(rows[r][f])) : VarType::Str(rows[r][f]));
  ds->Open();
  ds->SetInternalName(name);
  return src.AddDataSet(std::move(ds));
}

// A memo of one row with its content and, when given, its script.
std::string Memo(const std::string& name, int top, const std::string& content, const std::string& script = "") {
  return "      object " + name + ": TPDMemo\n        Left = 0\n        Top = " + std::to_string(top) +
         "\n        Width = 30\n        Height = 1\n        Content.Strings = (\n          '" + content + "')\n" +
         (script.empty() ? std::string() : "        Script.Strings = (\n          '" + script + "')\n") +
         "      end\n";
}

// One document with one data band over a data set.
std::string Layout(const std::string& band, const std::string& dataSet, const std::string& props,
                   const std::string& memos) {
  return "object Report: TPDReport\n  Width = 40\n  object Sheet1: TPDDocument\n    object " + band +
         ": TPDBand\n      Top = 1\n      Header.Size = 0\n      Body.Size = 1\n      Footer.Size = 0\n"
         "      BandType = btMasterData\n      DataSetName = '" +
         dataSet + "'\n" + props + memos + "    end\n  end\nend\n";
}

struct LayoutScripts : ::testing::Test {
  TPDDataSource Source;
  std::unique_ptr<TPDReport> Report;

  void SetUp() override {
    InitTranslateModule();
    InitPDInterpModule();
    Report = std::make_unique<TPDReport>();
    Report->SetDataSource(&Source);
  }
  void TearDown() override {
    Report.reset();
    DonePDInterpModule();
    DoneTranslateModule();
  }
  TIFPSPDInterpretator& Interp() { return *dynamic_cast<TIFPSPDInterpretator*>(Report->Scripter()); }
  std::vector<std::string> Run(const std::string& layout) {
    LoadLayout(*Report, layout);
    Report->SetStage(stShowing);
    Print(*Report);
    std::vector<std::string> rows;
    TOutBuffer& buf = *Report->Printer()->CurrentBuffer();
    for (int r = 0; r < buf.RowCount(); ++r) rows.push_back(buf.RowText(r));
    Report->Printer()->ClearOutput();
    return rows;
  }
};

TEST_F(LayoutScripts, ALayoutWithoutScriptsCompilesToTheEmptyProgramAndRunsNothing) {
  AddTable(Source, "Dishes", {"Qnt:i"}, {{"1"}, {"2"}});
  EXPECT_EQ(Run(Layout("Band1", "Dishes", "", Memo("memQnt", 0, "[Qnt]"))), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(Interp().NeedsCompile());
  Interp().Compile();
  EXPECT_EQ(Interp().ScriptText(), "begin end.");
  EXPECT_EQ(CurrentScriptReport(), nullptr);
}

// What scripts see of the data sets and the memos, and the records they
// write back (scripts as the layout text holds them: '' for a quote).
TEST_F(LayoutScripts, ScriptsReadAndWriteRecordsAndMemos) {
  struct Case {
    const char* Props;
    const char* Content;
    const char* Script;
    std::vector<std::string> Rows;
  } cases[] = {
      // The band filter passes the records it leaves true.
      {"      Filter = '[Qnt]>1'\n", "[Name]", "", {"Cake", "Soup"}},
      {"      Filter = '[Qnt]>1;[Name]<>''Soup'''\n", "[Name]", "", {"Cake"}},
      // The record count, and a field of that name where the data set has one.
      {"", "x", "begin memo1.Text := IntToStr(DISHES.RecCount) + '' '' + IntToStr(COUNTED.RecCount); end",
       {"3 7", "3 7", "3 7"}},
      // A band's script changes the record its memos print.
      {"      Script.Strings = (\n        'begin DISHES.Name := DISHES.Name + ''!''; DISHES.Qnt := DISHES.Qnt * 10; "
       "end')\n",
       "[Name] [Qnt]", "", {"Tea! 10", "Cake! 20", "Soup! 30"}},
      // The report's functions.
      {"", "x", "begin memo1.Text := IntToStr(RecNo()) + ''/'' + IntToStr(RecCount()) + '' '' + MaketName(); end",
       {"1/3 demo", "2/3 demo", "3/3 demo"}},
  };
  for (const Case& c : cases) {
    SetUp();
    Source.DataSets()->Clear();
    AddTable(Source, "Dishes", {"Qnt:i", "Name:s"}, {{"1", "Tea"}, {"2", "Cake"}, {"3", "Soup"}});
    AddTable(Source, "Counted", {"RecCount:i"}, {{"7"}});
    Report->MaketName = "demo";
    EXPECT_EQ(Run(Layout("Band1", "Dishes", c.Props, Memo("memo1", 0, c.Content, c.Script))), c.Rows)
        << c.Props << c.Script;
    TearDown();
  }
}

// Every kind of field reaches its record member and comes back changed:
// texts, integers, fixed point (the engine's double), Booleans and
// date-times (day numbers).
TEST_F(LayoutScripts, RecordMembersTakeEveryKindOfFieldAndGiveItBack) {
  auto ds = std::make_unique<TPDDataSet>();
  ds->SetName("T");
  ds->FieldDefs()->Add(vtString, "S");
  ds->FieldDefs()->Add(vtInteger, "I");
  ds->FieldDefs()->Add(vtFrac, "F");
  ds->FieldDefs()->Add(vtBoolean, "B");
  ds->FieldDefs()->Add(vtDateTime, "D");
  ds->SetRawRecCount(1);
  ds->SetValue(0, 0, VarType::Str("a"));
  ds->SetValue(0, 1, VarType::Integer(5000000000));
  ds->SetValue(0, 2, VarType::Frac(1500000));
  ds->SetValue(0, 3, VarType::Boolean(true));
  VarType day;
  day.SetDateTime(46023.5);  // 2026-01-01 12:00
  ds->SetValue(0, 4, day);
  ds->Open();
  ds->SetInternalName("T");
  TPDDataSet* t = Source.AddDataSet(std::move(ds));
  EXPECT_EQ(Run(Layout("Band1", "T",
                       "      Script.Strings = (\n        'begin T.S := T.S + ''b''; T.I := T.I + 1; T.F := T.F * 3; "
                       "T.B := not T.B; T.D := T.D + 1; end')\n",
                       Memo("memo1", 0, "x",
                            "begin memo1.Text := T.S + '' '' + IntToStr(T.I) + '' '' + FloatToStr(T.F) + '' '' + "
                            "IntToStr(Ord(T.B)) + '' '' + IntToStr(Trunc(T.D)); end"))),
            (std::vector<std::string>{"ab 5000000001 4.5 0 46024"}));
  EXPECT_EQ(ValueToText(t->GetValue(0, 0)), "ab");
  EXPECT_EQ(ValueToInt64(t->GetValue(0, 1)), 5000000001);
  EXPECT_EQ(ValueToFrac(t->GetValue(0, 2)), 4500000);
  EXPECT_FALSE(ValueToBoolean(t->GetValue(0, 3)));
  EXPECT_EQ(ValueToDateTimeMs(t->GetValue(0, 4)), ValueToDateTimeMs(day) + 86400000);
}

TEST_F(LayoutScripts, ADataSetTheProgramNeverNamesIsNeitherPushedNorPulled) {
  AddTable(Source, "Dishes", {"Qnt:i"}, {{"1"}});
  AddTable(Source, "Other", {"Qnt:i"}, {{"5"}});
  Run(Layout("Band1", "Dishes", "", Memo("memQnt", 0, "x", "begin memQnt.Text := IntToStr(DISHES.Qnt); end")));
  ASSERT_EQ(Interp().UsedDataSetNames().Count(), 1);
  EXPECT_EQ(Interp().UsedDataSetNames().Get(0), "Dishes");
}

// Failures name the object whose script does not compile, and a run-time
// failure its procedure and place.
TEST_F(LayoutScripts, FailuresNameTheObjectAndThePlace) {
  AddTable(Source, "Dishes", {"Qnt:i"}, {{"1"}});
  struct Case {
    const char* Props;
    const char* Script;
    const char* Error;
  } cases[] = {
      {"", "begin memQnt.Text := ; end", "^Could not compile script for object \"memQnt\": .+"},
      {"      BeforeStart.Strings = (\n        'begin Nothing; end')\n", "",
       "^Could not compile script for object \"BeforeStartBand1\": Unknown identifier Nothing$"},
      {"", "begin RaiseException(''boom''); end", "^memQntProc: boom at [0-9]+\\.[0-9]+$"},
  };
  for (const Case& c : cases) {
    SetUp();
    try {
      Run(Layout("Band1", "Dishes", c.Props, Memo("memQnt", 0, "[Qnt]", c.Script)));
      ADD_FAILURE() << "no failure: " << c.Script;
    } catch (const EPDLayoutError& e) {
      EXPECT_TRUE(std::regex_search(e.Message(), std::regex(c.Error))) << e.Message();
    }
    EXPECT_EQ(CurrentScriptReport(), nullptr);
    TearDown();
  }
}

// Scripts that compile each alone but not together: the failure is the
// whole program's message.
TEST_F(LayoutScripts, ScriptsThatOnlyFailTogetherFailWithTheProgramsMessage) {
  AddTable(Source, "Dishes", {"Qnt:i"}, {{"1"}});
  const std::string layout = Layout("Band1", "Dishes", "",
                                    "      object memo1: TPDMemo\n        Left = 0\n        Top = 0\n"
                                    "        Width = 10\n        Height = 1\n        Script.Strings = (\n"
                                    "          'begin end;'\n          'procedure Twice(); begin end')\n      end\n"
                                    "      object memo2: TPDMemo\n        Left = 10\n        Top = 0\n"
                                    "        Width = 10\n        Height = 1\n        Script.Strings = (\n"
                                    "          'begin end;'\n          'procedure Twice(); begin end')\n      end\n");
  try {
    Run(layout);
    ADD_FAILURE() << "no failure";
  } catch (const EPDLayoutError& e) {
    EXPECT_NE(e.Message().find("Duplicate identifier"), std::string::npos) << e.Message();
    EXPECT_EQ(e.Message().find("Could not compile"), std::string::npos) << e.Message();
  }
}

TEST_F(LayoutScripts, ATestCompileAnswersTheErrorAndItsPlaceInTheObjectsText) {
  AddTable(Source, "Dishes", {"Qnt:i"}, {{"1"}});
  LoadLayout(*Report, Layout("Band1", "Dishes", "", Memo("memQnt", 0, "[Qnt]")));
  TPDObject* memo = dynamic_cast<TPDObject*>(Report->FindComponent("memQnt"));
  ASSERT_NE(memo, nullptr);
  std::string error;
  int32_t position = -1;
  EXPECT_TRUE(Interp().TestCompile(memo, "begin memQnt.Text := 'a'; end", error, position));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(Interp().TestCompile(memo, "begin y := 1; end", error, position));
  EXPECT_EQ(error, "Unknown identifier y");
  EXPECT_EQ(position, 7);
  EXPECT_TRUE(Interp().NeedsCompile());
  // The next compile builds the whole program again; a band's calculated
  // field, merged into its data set by the first, is declared once.
  auto* band = dynamic_cast<TPDBand*>(Report->FindComponent("Band1"));
  ASSERT_NE(band, nullptr);
  band->CalcFields()->Add(vtInteger, "Twice");
  Interp().Compile();
  EXPECT_TRUE(Interp().TestCompile(memo, "begin memQnt.Text := IntToStr(DISHES.Twice); end", error, position)) << error;
  EXPECT_NO_THROW(Interp().Compile());
}

// The demo receipt with its band filter and memo script over the demo
// order's job data; its band "Dishes" runs over the data set of that name,
// which its filter reaches as DISHES.
TEST_F(LayoutScripts, TheDemoReceiptPrintsWithItsFilterAndMemoScript) {
  auto read = [](const std::string& file) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  Source.LoadFromString(read("/examples/layouts/demo-order.jobdata"));
  LoadLayout(*Report, read("/examples/layouts/demo-receipt.txt"));
  const std::string text = PrintDeviceText(*Report);
  EXPECT_NE(text.find("\r\nPancakes #3                2       23.00\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Thank you, Anna!"), std::string::npos) << text;
  EXPECT_NE(Interp().ScriptText().find("procedure FilterDishesProc();\r\nbegin\r\n  Filter := (Dishes.Qty>0);\r\nend;"),
            std::string::npos)
      << Interp().ScriptText();
}

// Scripts see the report's variables with their kind, and the memo expansion
// reads what a script left in them.
TEST_F(LayoutScripts, ScriptsSeeTheReportsVariables) {
  AddTable(Source, "Dishes", {"Qnt:i"}, {{"1"}});
  LoadLayout(*Report, Layout("Band1", "Dishes", "",
                             Memo("memo1", 0, "x",
                                  "begin Guests := 4; memo1.Text := IntToStr(Guests) + '' '' + "
                                  "IntToStr(Ord(Report.IVars.Items[0].VarType)); end") +
                                 Memo("memo2", 1, "[Guests]")));
  Report->IVars()->Add("Guests", vtInteger);
  Report->SetStage(stShowing);
  Print(*Report);
  TOutBuffer& buf = *Report->Printer()->CurrentBuffer();
  std::vector<std::string> rows;
  for (int r = 0; r < buf.RowCount(); ++r) rows.push_back(buf.RowText(r));
  EXPECT_EQ(rows, (std::vector<std::string>{"4 2", "4"}));
  VarType guests;
  ASSERT_TRUE(Report->Scripter()->GetVar("Guests", guests));
  EXPECT_EQ(ValueToInt64(guests), 4);
  Report->Printer()->ClearOutput();
}

// A script reads reference attributes of a record's fields through the
// data sets' reference hooks: the text of the path, and that text read as
// an integer, a fixed-point number, a Boolean and a date; a data set the
// layout does not know gives "Error!".
TEST_F(LayoutScripts, ScriptsReadReferenceAttributesAsTextNumbersAndDates) {
  TPDReferenceHooks hooks;
  hooks.PathTest = [](int32_t colNum, const std::string&) { return colNum == 63; };
  // The kind of the path's end chooses the call the layout's text becomes.
  hooks.PathKind = [](int32_t, const std::string& path) -> const TTypeInfo* {
    if (path == "Code") return TypeInfo<int32_t>();
    if (path == "Rate") return TypeInfo<double>();
    if (path == "Flags") return TypeInfo<bool>();
    if (path == "Born") return TypeInfo<TDateTime>();
    return TypeInfo<std::string>();
  };
  hooks.PathText = [](int32_t colNum, int32_t ident, const std::string& path) -> std::string {
    if (colNum != 63) return "Error!";
    if (path == "Name") return "Walter" + std::to_string(ident);
    if (path == "Code") return " " + std::to_string(40 + ident) + " ";
    if (path == "Rate") return ident == 1 ? "12.5" : "x";
    if (path == "Flags") return ident == 1 ? "257" : "256";
    if (path == "Born") return ident == 1 ? "01.01.2026 12:00" : "never";
    return "Error!";
  };
  SetPDReferenceHooks(hooks);
  struct TRestore {
    ~TRestore() { SetPDReferenceHooks({}); }
  } restore;
  struct Case {
    const char* Expression;
    std::vector<std::string> Rows;
  } const cases[] = {
      {"sAttrValue(''Dishes.Waiter.Name'')", {"Walter1", "Walter2"}},
      // Without a data set the path is the running data set's.
      {"sAttrValue(''Waiter.Name'')", {"Walter1", "Walter2"}},
      {"sAttrValue(''Dishes.Waiter.Nothing'')", {"Error!", "Error!"}},
      // The layout's own letter does not matter: the path's kind does.
      {"IntToStr(sAttrValue(''Dishes.Waiter.Code'') + 1)", {"42", "43"}},
      {"FloatToStr(fAttrValue(''Dishes.Waiter.Rate'') * 2)", {"25", "0"}},
      {"IntToStr(Ord(bAttrValue(''Dishes.Waiter.Flags'')))", {"1", "0"}},
      {"IntToStr(Trunc(dAttrValue(''Dishes.Waiter.Born'')))", {"46023", "0"}},
  };
  for (const Case& c : cases) {
    SetUp();
    Source.DataSets()->Clear();
    auto ds = std::make_unique<TPDDataSet>();
    ds->SetName("Dishes");
    ds->FieldDefs()->Add(vtInteger, "Waiter", "Waiter", 63);
    ds->SetRawRecCount(2);
    ds->SetValue(0, 0, VarType::Integer(1));
    ds->SetValue(1, 0, VarType::Integer(2));
    ds->Open();
    ds->SetInternalName("Dishes");
    Source.AddDataSet(std::move(ds));
    EXPECT_EQ(Run(Layout("Band1", "Dishes", "",
                         Memo("memo1", 0, "x", std::string("begin memo1.Text := ") + c.Expression + "; end"))),
              c.Rows)
        << c.Expression;
    TearDown();
  }
}

// The shift's date as the program's shift hook gives it, 0 without one; a
// report variable's text read as a date, 0 for one that is not set.
TEST_F(LayoutScripts, ScriptsReadTheShiftDateAndVariablesAsDates) {
  AddTable(Source, "Dishes", {"Qnt:i"}, {{"1"}});
  const std::string text =
      Layout("Band1", "Dishes", "",
             Memo("memo1", 0, "x",
                  "begin Opened := ''02.01.2026 06:00''; memo1.Text := IntToStr(Trunc(CurShiftDate())) + '' '' + "
                  "IntToStr(Trunc(dVariable(''Opened''))) + '' '' + IntToStr(Trunc(dVariable(''Missing''))); end"));
  auto run = [&] {
    LoadLayout(*Report, text);
    Report->IVars()->Add("Opened", vtString);
    Report->SetStage(stShowing);
    Print(*Report);
    TOutBuffer& buf = *Report->Printer()->CurrentBuffer();
    std::vector<std::string> rows;
    for (int r = 0; r < buf.RowCount(); ++r) rows.push_back(buf.RowText(r));
    Report->Printer()->ClearOutput();
    return rows;
  };
  EXPECT_EQ(run(), (std::vector<std::string>{"0 46024 0"}));
  SetPDShiftHooks({nullptr, [] { return 46023.5; }, nullptr});
  struct TRestore {
    ~TRestore() { SetPDShiftHooks({}); }
  } restore;
  EXPECT_EQ(run(), (std::vector<std::string>{"46023 46024 0"}));
}

// A report keeps its program only while its layout stays: a layout loaded
// again into it runs its own scripts on its own objects, and an object
// freed alone is gone from the program too (a script naming it no longer
// compiles), never reached through the pointer the old program bound.
TEST_F(LayoutScripts, AReportRebuildsItsProgramWhenItsLayoutObjectsGo) {
  AddTable(Source, "Dishes", {"Qnt:i"}, {{"1"}});
  EXPECT_EQ(Run(Layout("Band1", "Dishes", "", Memo("memo1", 0, "x", "begin memo1.Text := ''one''; end"))),
            (std::vector<std::string>{"one"}));
  EXPECT_EQ(Run(Layout("Band1", "Dishes", "", Memo("memo1", 0, "x", "begin memo1.Text := ''two''; end"))),
            (std::vector<std::string>{"two"}));
  EXPECT_EQ(Run(Layout("Band1", "Dishes", "", Memo("memo2", 0, "x", "begin memo2.Text := ''three''; end"))),
            (std::vector<std::string>{"three"}));

  Run(Layout("Band1", "Dishes", "", Memo("memo1", 0, "x", "begin memo2.Text := ''b''; end") + Memo("memo2", 1, "y")));
  delete Report->FindComponent("memo2");
  try {
    Print(*Report);
    ADD_FAILURE() << "a script naming a freed object ran";
  } catch (const EPDLayoutError& e) {
    EXPECT_EQ(e.Message(), "Could not compile script for object \"memo1\": Unknown identifier memo2");
  }
}

// A band's script appends a record to the band's own data set and posts
// what it wrote into it; the band goes on over the new record.
TEST_F(LayoutScripts, ABandsScriptAppendsAndPostsRecordsOfItsDataSet) {
  TPDDataSet* dishes = AddTable(Source, "Dishes", {"Qnt:i", "Name:s"}, {{"1", "Tea"}});
  EXPECT_EQ(Run(Layout("Band1", "Dishes",
                       "      Script.Strings = (\n        'begin if DISHES.Qnt = 1 then begin Append(); "
                       "DISHES.Qnt := 7; DISHES.Name := ''Cake''; Post(); end; end')\n",
                       Memo("memo1", 0, "[Name] [Qnt]"))),
            (std::vector<std::string>{"Cake 7"}));
  ASSERT_EQ(dishes->RecCount(), 2);
  EXPECT_EQ(ValueToText(dishes->GetValue(1, dishes->FieldIndexByName("Name"))), "Cake");
  EXPECT_EQ(ValueToInt64(dishes->GetValue(1, dishes->FieldIndexByName("Qnt"))), 7);
}

// Of the suite's namespaces layout scripts see "SYS" (and "QV7"), not the
// others; the HTTP object comes with the layout's own declarations.
TEST_F(LayoutScripts, ScriptsSeeTheSysNamespaceAndHttpButNoOtherNamespace) {
  InitScriptFunctionsModule();
  InitSysScriptModule();
  EndScriptNamespaceRegistration();
  struct Case {
    const char* Script;
    const char* Row;  // nullptr: the script does not compile
  } cases[] = {
      {"begin memo1.Text := SYS.TranslitStr(''abc'') + IntToStr(HTTP.ConnectTimeout); end", "abc-1"},
      {"begin DBG.dbgprint(''x''); end", nullptr},
  };
  for (const Case& c : cases) {
    SetUp();
    Source.DataSets()->Clear();
    AddTable(Source, "Dishes", {"Qnt:i"}, {{"1"}});
    if (c.Row) {
      EXPECT_EQ(Run(Layout("Band1", "Dishes", "", Memo("memo1", 0, "x", c.Script))), std::vector<std::string>{c.Row});
    } else {
      try {
        Run(Layout("Band1", "Dishes", "", Memo("memo1", 0, "x", c.Script)));
        ADD_FAILURE() << c.Script;
      } catch (const EPDLayoutError& e) {
        EXPECT_EQ(e.Message(), "Could not compile script for object \"memo1\": Unknown identifier DBG");
      }
    }
    TearDown();
  }
  DoneSysScriptModule();
  DoneScriptFunctionsModule();
}

// The protocol's base has no engine: a test compile answers "no scripter"
// and the next run compiles again.
TEST(LayoutInterpreterBase, TestCompileAnswersNoScripter) {
  struct TNoEngine : TPDInterpretator {
    using TPDInterpretator::TPDInterpretator;
    void AddObjectScript(TPDObject*, int, const std::string&, const std::string&) override {}
    void BuildScript(TPDObject*, const std::string&) override {}
    bool CompileScript() override { return true; }
    void RunObjectScript(const std::string&) override {}
    void GetVariableValue(const std::string&, VarType& value) override { value.Clear(); }
  };
  TPDReport report;
  TNoEngine interp(&report);
  interp.Compile();
  EXPECT_FALSE(interp.NeedsCompile());
  std::string error;
  int32_t position = -1;
  EXPECT_FALSE(interp.TestCompile(&report, "begin end", error, position));
  EXPECT_EQ(error, "no scripter");
  EXPECT_TRUE(interp.NeedsCompile());
}

}  // namespace pdinterp_test
}  // namespace
}  // namespace qv::printdoc
