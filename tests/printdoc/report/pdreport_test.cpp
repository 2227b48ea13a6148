#include "printdoc/report/pdreport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "printdoc/layout/pdxml.h"
#include "printdoc/output/devtext.h"
#include "printdoc/output/escape.h"
#include "printdoc/output/outbuf.h"

namespace qv::printdoc {
namespace {

std::string ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A data set of text and integer columns: {"Name:s", "Id:i"} and rows of
// texts (integers as digits).
TPDDataSet* AddTable(TPDDataSource& src, const std::string& name, const std::vector<std::string>& fields,
                     const std::vector<std::vector<std::string>>& rows) {
  auto ds = std::make_unique<TPDDataSet>();
  ds->SetName(name);
  for (const std::string& f : fields)
    ds->FieldDefs()->Add(f.substr(f.size() - 1) == "i" ? vtInteger : vtString, f.substr(0, f.size() - 2));
  ds->SetRawRecCount(int32_t(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t f = 0; f < fields.size(); ++f) {
      VarType v;
      if (fields[f].back() == 'i')
        v.SetInteger(std::atoll(rows[r][f].c_str()));
      else
        v.SetText(rows[r][f]);
      ds->SetValue(int32_t(r), int(f), v);
    }
  ds->Open();
  return src.AddDataSet(std::move(ds));
}

// One band of a layout in the text form.
std::string Band(const std::string& name, int top, const std::string& props, const std::string& memos) {
  return "    object " + name + ": TPDBand\n      Top = " + std::to_string(top) + "\n" + props + memos + "    end\n";
}
// A memo of one row; lines are the memo's content lines.
std::string Memo(const std::string& name, int top, const std::string& line, const std::string& more = "") {
  return "      object " + name + ": TPDMemo\n        Left = 0\n        Top = " + std::to_string(top) +
         "\n        Width = 30\n        Height = 1\n        Content.Strings = (\n          '" + line + "')\n" + more +
         "      end\n";
}
std::string Document(const std::string& name, const std::string& props, const std::string& bands) {
  return "  object " + name + ": TPDDocument\n" + props + bands + "  end\n";
}
std::string Layout(const std::string& documents) {
  return "object Report: TPDReport\n  Width = 40\n" + documents + "end\n";
}

struct ReportFixture : ::testing::Test {
  TPDReport Report;
  TPDDataSource Source;
  TStringList XmlLines;

  void SetUp() override { Report.SetDataSource(&Source); }
  void TearDown() override { Report.Printer()->ClearOutput(); }

  void Load(const std::string& text) { LoadLayout(Report, text); }
  // A showing run; the rows of every buffer as printed.
  std::vector<std::vector<std::string>> Run() {
    Report.SetStage(stShowing);
    Print(Report);
    std::vector<std::vector<std::string>> pages;
    TOutBufferList& list = *Report.Printer()->OutBufList();
    for (int b = 0; b < list.Count(); ++b) {
      pages.emplace_back();
      for (int r = 0; r < list.Items(b)->RowCount(); ++r) pages.back().push_back(list.Items(b)->RowText(r));
    }
    Report.Printer()->ClearOutput();
    return pages;
  }
  // A showing run that writes XML (outside table mode unless asked).
  std::vector<std::string> RunXml(bool table = false) {
    XmlLines.Clear();
    Report.Xml = TPDXmlState{};
    Report.Xml.On = true;
    Report.Xml.TableMode = table;
    Report.Xml.HeaderPending = Report.Xml.BodyPending = table;
    Report.Xml.Lines = &XmlLines;
    Run();
    Report.Xml = TPDXmlState{};
    std::vector<std::string> out;
    for (int i = 0; i < XmlLines.Count(); ++i) out.push_back(XmlLines.Get(i));
    return out;
  }
};

// Fixed-height pages: the rows of a document are cut into pages that each
// carry the page header and footer, the page number rising from 1.
TEST_F(ReportFixture, FixedHeightPagesCarryHeaderAndFooter) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 40; ++i) rows.push_back({std::to_string(i)});
  AddTable(Source, "Rows", {"N:i"}, rows);
  Load(Layout(Document(
      "Sheet1", "    FixedHeight = 20\n",
      Band("Head", 1, "      Header.Size = 1\n      Body.Size = 2\n      Footer.Size = 0\n      BandType = btPageHeader\n",
           "      object memHead: TPDMemo\n        Left = 0\n        Top = 1\n        Width = 30\n        Height = 2\n"
           "        Content.Strings = (\n          'Page [PageNo]'\n          '====')\n      end\n") +
          Band("Body", 4, "      Header.Size = 1\n      Body.Size = 1\n      Footer.Size = 0\n"
                          "      BandType = btMasterData\n      DataSetName = 'Rows'\n",
               Memo("memRow", 1, "Row [N]")) +
          Band("Foot", 6, "      Header.Size = 1\n      Body.Size = 1\n      Footer.Size = 0\n      BandType = btPageFooter\n",
               Memo("memFoot", 1, "end of page [PageNo]")))));
  auto pages = Run();
  ASSERT_EQ(pages.size(), 3u);
  const int bodyRows[] = {17, 17, 6};
  int n = 0;
  for (size_t p = 0; p < pages.size(); ++p) {
    const std::vector<std::string>& page = pages[p];
    ASSERT_EQ(page.size(), size_t(bodyRows[p] + 3)) << "page " << p + 1;
    EXPECT_EQ(page[0], "Page " + std::to_string(p + 1));
    EXPECT_EQ(page[1], "====");
    for (int r = 0; r < bodyRows[p]; ++r) EXPECT_EQ(page[size_t(r + 2)], "Row " + std::to_string(++n));
    EXPECT_EQ(page.back(), "end of page " + std::to_string(p + 1));
  }
}

// Documents one after another: without NewPage a document goes on below the
// rows of the one before, with it on a page of its own.
TEST_F(ReportFixture, ALaterDocumentContinuesBelowUnlessItStartsANewPage) {
  struct Case {
    bool NewPage;
    std::vector<std::vector<std::string>> Pages;
  } cases[] = {
      {false, {{"first", "second"}}},
      {true, {{"first"}, {"second"}}},
  };
  for (const Case& c : cases) {
    Report.Clear();
    const std::string title = "      Header.Size = 1\n      Body.Size = 1\n      Footer.Size = 0\n      BandType = btReportTitle\n";
    Load(Layout(Document("Sheet1", "", Band("T1", 1, title, Memo("m1", 1, "first"))) +
                Document("Sheet2", c.NewPage ? "    NewPage = True\n" : "", Band("T2", 1, title, Memo("m2", 1, "second")))));
    EXPECT_EQ(Run(), c.Pages) << "NewPage " << c.NewPage;
  }
}

// A master band over no records prints and writes nothing, unless it shows
// empty bands: then its header and footer, once.
TEST_F(ReportFixture, AnEmptyMasterBandPrintsOnlyWithShowEmpty) {
  AddTable(Source, "Dishes", {"Name:s"}, {});
  struct Case {
    bool ShowEmpty;
    std::vector<std::string> Rows;
    std::vector<std::string> Xml;
  } cases[] = {
      {false, {""}, {}},
      {true, {"head", "foot"}, {"<Dishes>", "<rbcol>head</rbcol>", "<rfcol>foot</rfcol>", "</Dishes>"}},
  };
  for (const Case& c : cases) {
    Report.Clear();
    Load(Layout(Document(
        "Sheet1", "",
        Band("Band1", 1,
             std::string("      Header.Size = 2\n      Body.Size = 1\n      Footer.Size = 1\n      BandType = btMasterData\n"
                         "      DataSetName = 'Dishes'\n") +
                 (c.ShowEmpty ? "      ShowEmpty = True\n" : ""),
             Memo("mHead", 1, "head") + Memo("mBody", 2, "[Name]") + Memo("mFoot", 3, "foot")))));
    auto pages = Run();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], c.Rows) << "ShowEmpty " << c.ShowEmpty;
    EXPECT_EQ(RunXml(), c.Xml) << "ShowEmpty " << c.ShowEmpty;
  }
}

// A detail band inside a master band sees the records linked to the
// master's current record; inside a grouped master band, the current group.
TEST_F(ReportFixture, DetailBandsSeeTheLinkedRecordsOrTheGroup) {
  AddTable(Source, "Orders", {"Id:i", "Table:s"}, {{"1", "T7"}, {"2", "T9"}, {"3", "T1"}});
  AddTable(Source, "Lines", {"OrderId:i", "Name:s"}, {{"2", "Soup"}, {"1", "Tea"}, {"1", "Cake"}, {"2", "Bread"}});
  TDataSetLink* link = static_cast<TDataSetLink*>(Source.Links()->Add());
  link->FMasterTable = "Orders";
  link->FMasterField = "Id";
  link->FChildTable = "Lines";
  link->FChildField = "OrderId";
  const std::string detail =
      "      object Detail: TPDBand\n        Top = 2\n        Header.Size = 1\n        Body.Size = 1\n"
      "        Footer.Size = 0\n        BandType = btDetailData\n        DataSetName = 'Lines'\n"
      "        object mLine: TPDMemo\n          Left = 0\n          Top = 1\n          Width = 30\n          Height = 1\n"
      "          Content.Strings = (\n            '  [Name]')\n        end\n      end\n";
  struct Case {
    const char* Master;
    const char* Props;
    const char* Line;
    std::vector<std::string> Rows;
  } cases[] = {
      {"Orders", "", "Order [Id] [Table]", {"Order 1 T7", "  Tea", "  Cake", "Order 2 T9", "  Soup", "  Bread", "Order 3 T1"}},
      {"Lines", "      GroupFields = 'OrderId'\n      SortKeys = 'OrderId'\n", "Order [OrderId]",
       {"Order 1", "  Tea", "  Cake", "Order 2", "  Soup", "  Bread"}},
  };
  for (const Case& c : cases) {
    Report.Clear();
    Load(Layout(Document(
        "Sheet1", "",
        Band("Master", 1,
             std::string("      Header.Size = 1\n      Body.Size = 3\n      Footer.Size = 0\n      BandType = btMasterData\n"
                         "      DataSetName = '") +
                 c.Master + "'\n" + c.Props,
             Memo("mOrder", 1, c.Line) + detail))));
    auto pages = Run();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], c.Rows) << c.Master;
  }
}

// A band with a Category runs its children once per distinct value, in the
// order of the sorted data set; its XML tag counts the values.
TEST_F(ReportFixture, ACategoryPrintsOncePerValueAndCountsThemInXml) {
  AddTable(Source, "Dishes", {"Group:s", "Name:s"},
           {{"Soups", "Borscht"}, {"Drinks", "Tea"}, {"Mains", "Steak"}, {"Drinks", "Coffee"}, {"Soups", "Ramen"}});
  Load(Layout(Document(
      "Sheet1", "",
      Band("Band1", 1,
           "      Header.Size = 2\n      Body.Size = 1\n      Footer.Size = 0\n      BandType = btMasterData\n"
           "      DataSetName = 'Dishes'\n      Category = 'Group'\n      SortKeys = 'Name'\n",
           Memo("mCat", 1, "== [CatValue]") + Memo("mName", 2, "[Name]")))));
  auto pages = Run();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], (std::vector<std::string>{"== Drinks", "Coffee", "Tea", "== Mains", "Steak", "== Soups",
                                                "Borscht", "Ramen"}));
  auto xml = RunXml();
  ASSERT_FALSE(xml.empty());
  EXPECT_EQ(xml.front(), "<Dishes count = \"3\">");
  EXPECT_EQ(xml.back(), "</Dishes>");
  std::string all;
  for (const std::string& l : xml) all += l;
  EXPECT_NE(all.find("<rbrow><rbcol>Coffee</rbcol></rbrow>"), std::string::npos) << all;
  EXPECT_NE(all.find("<rbrow><rbcol>Ramen</rbcol></rbrow>"), std::string::npos) << all;
}

// Aggregates in a band's footer give the same whether or not their field
// names the band's data set: a name without one is a field of that data set.
TEST_F(ReportFixture, AggregatesWithoutADataSetNameUseTheBandsDataSet) {
  AddTable(Source, "D", {"Ord:i", "Cat:s", "Amt:i"},
           {{"1", "x", "5"}, {"1", "x", "5"}, {"2", "y", "7"}, {"3", "x", "9"}, {"3", "y", "9"}});
  // Each call in its bare form and with the data set's name on its fields.
  struct Case {
    const char* Bare;
    const char* Named;
    const char* Expected;
  } cases[] = {
      {"SUM(Amt)", "SUM(D.Amt)", "35"},
      {"SUM(Ord,Amt)", "SUM(D.Ord,D.Amt)", "21"},
      {"SUMIF(Amt;Cat=x)", "SUMIF(D.Amt;Cat=x)", "19"},
      {"COUNTIF(Ord;Amt>6)", "COUNTIF(D.Ord;Amt>6)", "2"},
      {"COUNT(Cat)", "COUNT(D.Cat)", "2"},
      {"SUMIF(Ord,Amt;Cat=y)", "SUMIF(D.Ord,D.Amt;Cat=y)", "16"},
  };
  for (const Case& c : cases) {
    for (const std::string call : {c.Bare, c.Named}) {
      SCOPED_TRACE(call);
      Load(Layout(Document("Sheet1", "",
                           Band("Band1", 1,
                                "      Header.Size = 1\n      Body.Size = 1\n      Footer.Size = 1\n"
                                "      BandType = btMasterData\n      DataSetName = 'D'\n",
                                Memo("mRow", 1, "[Ord]") + Memo("mAggr", 2, "=[" + call + "]")))));
      std::vector<std::vector<std::string>> pages = Run();
      ASSERT_EQ(pages.size(), 1u);
      EXPECT_EQ(pages[0].back(), std::string("=") + c.Expected);
    }
  }
}

// A report run again over other job data totals the new data: nothing of
// the first run's data sets or totals carries over.
TEST_F(ReportFixture, ASecondRunOverOtherDataTotalsTheNewData) {
  AddTable(Source, "Dishes", {"Name:s", "Price:i"}, {{"Tea", "3"}, {"Cake", "4"}});
  TPDDataSource other;
  AddTable(other, "Dishes", {"Name:s", "Price:i"}, {{"Soup", "10"}, {"Bread", "20"}, {"Wine", "30"}});
  Load(Layout(Document("Sheet1", "",
                       Band("Band1", 1,
                            "      Header.Size = 1\n      Body.Size = 1\n      Footer.Size = 1\n"
                            "      BandType = btMasterData\n      DataSetName = 'Dishes'\n",
                            Memo("mName", 1, "[Name]") + Memo("mSum", 2, "Total [SUM(Price)]")))));
  EXPECT_EQ(Run(), (std::vector<std::vector<std::string>>{{"Tea", "Cake", "Total 7"}}));
  Report.SetDataSource(&other);
  EXPECT_EQ(Run(), (std::vector<std::vector<std::string>>{{"Soup", "Bread", "Wine", "Total 60"}}));
}

// Band tags: named by XmlSection, else the data set (the name inside the
// brackets of a virtual one), else the band; "-" and a data set named like
// the child tag write none for one record.
TEST_F(ReportFixture, BandXmlTags) {
  AddTable(Source, "Dishes", {"Name:s"}, {{"Tea"}, {"Cake"}});
  TPDDocument* doc = new TPDDocument(&Report);
  struct Case {
    const char* Section;
    const char* DataSet;
    const char* ChildTag;
    bool Opening;
    int64_t Count;
    const char* Tag;
  } cases[] = {
      {"-", "Dishes", "", true, 1, ""},
      {"-", "Dishes", "", true, 2, "<Dishes count = \"2\">"},
      {"Menu", "Dishes", "", true, -1, "<Menu count = \"2\">"},
      {"Menu", "Dishes", "", false, -1, "</Menu>"},
      {"", "Dishes", "", true, 0, "<Dishes>"},
      {"", "Dishes", "Dishes", true, 1, ""},
      {"", "Virtual[Lines][3]", "", true, 2, "<Lines>"},
      {"", "", "", true, 5, "<Band1>"},
  };
  for (const Case& c : cases) {
    auto* band = new TPDBand(doc);
    band->SetObjectName("Band1");
    band->FXmlSection = c.Section;
    band->FChildXMLTag = c.ChildTag;
    band->SetDataSetName(c.DataSet);
    if (std::string(c.DataSet) == "Dishes") band->SetRunDataSet(Source.FindDataSet("Dishes", true));
    EXPECT_EQ(BandXmlTag(*band, c.Opening, c.Count), c.Tag) << c.Section << " " << c.DataSet << " " << c.Count;
    delete band;
  }
}

// Memo lines as XML cells: alignment and class in table mode, escaped text,
// a line that holds its own cell tag written bare, nothing outside showing.
TEST_F(ReportFixture, MemoLinesBecomeEscapedXmlCells) {
  AddTable(Source, "Dishes", {"Name:s"}, {{"Fish & <Chips>"}});
  struct Case {
    bool Table;
    const char* Line;
    const char* More;
    TReportStage Stage;
    std::vector<std::string> Xml;
  } cases[] = {
      {false, "[Name]", "", stShowing, {"<Dishes count = \"1\">", "<rbrow><rbcol>Fish &amp; &lt;Chips&gt;</rbcol></rbrow>", "</Dishes>"}},
      {false, "[Name]", "        XmlClass = 'a\"b'\n        XmlTag = 'dish'\n", stShowing,
       {"<Dishes count = \"1\">", "<rbrow><dish class = \"a&quot;b\">Fish &amp; &lt;Chips&gt;</dish></rbrow>", "</Dishes>"}},
      {true, "[Name]", "        Alignment = taRightJustify\n", stShowing,
       {"<rbody>", "<rbrow>", "<rbcol align = \"right\" class = \"xl25\">Fish &amp; &lt;Chips&gt;</rbcol>", "</rbrow>", "</rbody>"}},
      {false, "<rbcol x=\"1\">[Name]</rbcol>", "", stShowing,
       {"<Dishes count = \"1\">", "<rbrow><rbcol x=\"1\">Fish & <Chips></rbcol></rbrow>", "</Dishes>"}},
      {false, "[Name]", "", stPrecalc, {}},
  };
  for (const Case& c : cases) {
    Report.Clear();
    Load(Layout(Document("Sheet1", "",
                         Band("Band1", 1,
                              "      Header.Size = 1\n      Body.Size = 1\n      Footer.Size = 0\n"
                              "      BandType = btMasterData\n      DataSetName = 'Dishes'\n",
                              Memo("mName", 1, c.Line, c.More)))));
    XmlLines.Clear();
    Report.Xml = TPDXmlState{};
    Report.Xml.On = true;
    Report.Xml.TableMode = Report.Xml.BodyPending = c.Table;
    Report.Xml.Lines = &XmlLines;
    Report.SetStage(c.Stage);
    Print(Report);
    Report.Printer()->ClearOutput();
    std::vector<std::string> xml;
    for (int i = 0; i < XmlLines.Count(); ++i) xml.push_back(XmlLines.Get(i));
    // Attribute elements and cells are buffered into one line per element.
    std::vector<std::string> joined;
    std::string cur;
    for (const std::string& l : xml) {
      if (l == "<rbrow>" && !c.Table) {
        cur = l;
        continue;
      }
      if (!cur.empty()) {
        cur += l;
        if (l == "</rbrow>") {
          joined.push_back(cur);
          cur.clear();
        }
        continue;
      }
      joined.push_back(l);
    }
    EXPECT_EQ(joined, c.Xml) << c.Line << " table " << c.Table;
  }
}

// Table mode: header, body and footer rows with their row kinds and cell
// classes, "<rhead>" and "<rbody>" once; a ChildXMLTag names no table row.
TEST_F(ReportFixture, TableModeWritesHeaderBodyAndFooterRows) {
  AddTable(Source, "Dishes", {"Name:s"}, {{"Tea"}, {"Cake"}});
  Load(Layout(Document("Sheet1", "",
                       Band("Band1", 1,
                            "      Header.Size = 2\n      Body.Size = 1\n      Footer.Size = 1\n"
                            "      BandType = btMasterData\n      DataSetName = 'Dishes'\n      ChildXMLTag = 'dish'\n",
                            Memo("mHead", 1, "Name") + Memo("mName", 2, "[Name]") + Memo("mEnd", 3, "end")))));
  EXPECT_EQ(RunXml(true), (std::vector<std::string>{
                              "<rhead>", "<rhrow>", "<rhcol align = \"left\" class = \"xl24\">Name</rhcol>", "</rhrow>",
                              "</rhead>", "<rbody>", "<rbrow>", "<rbcol align = \"left\" class = \"xl25\">Tea</rbcol>",
                              "</rbrow>", "<rbrow>", "<rbcol align = \"left\" class = \"xl25\">Cake</rbcol>", "</rbrow>",
                              "<rbrow>", "<rbcol align = \"left\" class = \"xl26\">end</rbcol>", "</rbrow>", "</rbody>"}));
}

// With IsChildMemoXMLAttributes the record is one element: memo lines are
// its attributes, a memo whose XmlAttr is "Text" also its content.
TEST_F(ReportFixture, ChildMemosBecomeAttributesOfTheRecordElement) {
  AddTable(Source, "Dishes", {"Name:s", "Kind:s"}, {{"Tea", "hot & sweet"}});
  Load(Layout(Document(
      "Sheet1", "",
      Band("Band1", 1,
           "      Header.Size = 1\n      Body.Size = 1\n      Footer.Size = 0\n      BandType = btMasterData\n"
           "      DataSetName = 'Dishes'\n      ChildXMLTag = 'dish'\n      IsChildMemoXMLAttributes = True\n",
           Memo("mName", 1, "[Name]", "        XmlAttr = 'name'\n") +
               "      object mKind: TPDMemo\n        Left = 30\n        Top = 1\n        Width = 10\n        Height = 1\n"
               "        Content.Strings = (\n          '[Kind]')\n        XmlAttr = 'Text'\n      end\n"))));
  EXPECT_EQ(RunXml(), (std::vector<std::string>{"<Dishes count = \"1\">",
                                                "<dish name=\"Tea\" mKind=\"hot &amp; sweet\">hot &amp; sweet</dish>",
                                                "</Dishes>"}));
}

// A band whose script fails puts the running band and the interpreter's
// data set back on its way out, nested bands included.
TEST_F(ReportFixture, AFailingBandPutsTheRunningBandAndDataSetBack) {
  TPDDataSet* orders = AddTable(Source, "Orders", {"Id:i"}, {{"1"}});
  AddTable(Source, "Lines", {"Name:s"}, {{"Tea"}});
  Load(Layout(Document(
      "Sheet1", "",
      Band("Master", 1,
           "      Header.Size = 1\n      Body.Size = 3\n      Footer.Size = 0\n      BandType = btMasterData\n"
           "      DataSetName = 'Orders'\n",
           Memo("mOrder", 1, "[Id]") +
               "      object Detail: TPDBand\n        Top = 2\n        Header.Size = 1\n        Body.Size = 1\n"
               "        Footer.Size = 0\n        BandType = btDetailData\n        DataSetName = 'Lines'\n"
               "        BeforeStart.Strings = (\n          'begin end.')\n      end\n"))));
  Report.RunningBand = nullptr;
  Report.CurrentDataSet = orders;
  Report.SetStage(stShowing);
  // No interpreter is installed here: the script cannot run.
  EXPECT_THROW(Print(Report), EPDLayoutError);
  EXPECT_EQ(Report.RunningBand, nullptr);
  EXPECT_EQ(Report.CurrentDataSet, orders);
}

// An interpreter that records the procedures it runs and lets a band's
// filter pass the records whose Name starts with "T".
class TRecordingScripter : public TPDScripter {
 public:
  explicit TRecordingScripter(TPDReport* report, std::vector<std::string>* runs) : FReport(report), FRuns(runs) {}
  void RunProc(const std::string& name, const TStrings&) override { FRuns->push_back(name); }
  void EvalFilter(const std::string& proc, VarType& result) override {
    FRuns->push_back(proc);
    TPDDataSet* ds = FReport->CurrentDataSet;
    result.SetBoolean(ds && ValueToText(ds->GetValueByName("Name")).rfind('T', 0) == 0);
  }

 private:
  TPDReport* FReport;
  std::vector<std::string>* FRuns;
};

// The scripts of a band run: BeforeStart twice and AfterFinish once without
// a category, the pair once around the loop and once around each value with
// one; a band's Filter runs for each record through the interpreter.
TEST(ReportScriptsTest, BandScriptsAndFilters) {
  std::vector<std::string> runs;
  SetPDScripterFactory([&runs](TPDReport* r) { return std::make_unique<TRecordingScripter>(r, &runs); });
  struct Case {
    const char* Props;
    std::vector<std::string> Rows;
    std::vector<std::string> Runs;
  } cases[] = {
      {"", {"Tea", "Cake", "Toast"}, {"BeforeStartBand1", "BeforeStartBand1", "AfterFinishBand1"}},
      {"      Category = 'Kind'\n",
       {"Tea", "Cake", "Toast"},
       {"BeforeStartBand1", "BeforeStartBand1", "AfterFinishBand1", "BeforeStartBand1", "AfterFinishBand1",
        "AfterFinishBand1"}},
      {"      Filter = 'Result := True;'\n",
       {"Tea", "Toast"},
       {"BeforeStartBand1", "FilterBand1", "FilterBand1", "FilterBand1", "BeforeStartBand1", "AfterFinishBand1"}},
  };
  for (const Case& c : cases) {
    runs.clear();
    TPDReport report;
    TPDDataSource source;
    AddTable(source, "Dishes", {"Name:s", "Kind:s"}, {{"Tea", "drink"}, {"Cake", "food"}, {"Toast", "food"}});
    report.SetDataSource(&source);
    LoadLayout(report, Layout(Document(
                           "Sheet1", "",
                           Band("Band1", 1,
                                std::string("      Header.Size = 1\n      Body.Size = 1\n      Footer.Size = 0\n"
                                            "      BandType = btMasterData\n      DataSetName = 'Dishes'\n"
                                            "      BeforeStart.Strings = (\n        'x')\n"
                                            "      AfterFinish.Strings = (\n        'x')\n") +
                                    c.Props,
                                Memo("mName", 1, "[Name]")))));
    report.SetStage(stShowing);
    Print(report);
    std::vector<std::string> rows;
    TOutBuffer& buf = *report.Printer()->CurrentBuffer();
    for (int r = 0; r < buf.RowCount(); ++r) rows.push_back(buf.RowText(r));
    report.Printer()->ClearOutput();
    EXPECT_EQ(rows, c.Rows) << c.Props;
    EXPECT_EQ(runs, c.Runs) << c.Props;
  }
  SetPDScripterFactory(nullptr);
}

TEST(LinkConditionTest, PairsNamesAndValues) {
  struct Case {
    const char* Names;
    const char* Values;
    const char* Condition;
  } cases[] = {
      {"OrderId", "7", "OrderId=7"},
      {"A;B", "1;2", "A=1;B=2"},
      {";B", ";2", "B=2"},
      {"A;B", "1", "A=1;B="},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LinkCondition(c.Names, c.Values), c.Condition) << c.Names;
}

// A finished output as device text: rows with trailing blanks cut, escape
// codes kept, row attributes as named codes around the row, CR LF after each
// row, buffers in order, the cut at the end with AutoCut.
TEST(DeviceTextTest, RowsAttributesBuffersAndCut) {
  LoadEscapeTableFromText(ReadFile(std::string(QV_SOURCE_DIR) + "/examples/escape.dat"));
  TPDPrinter printer;
  printer.BeginOutput();
  TOutBuffer& first = *printer.CurrentBuffer();
  first.TextOut(0, 0, "Title   ");
  first.TextOut(0, 1, "\x1bN" "Bold\x1bO   ");
  first.SetRowAttr(1, raDoubleWidth | raDoubleHeight);
  first.TextOut(0, 2, "x");
  first.SetRowAttr(2, raColor | raDoubleWidthOff);
  printer.NewPage();
  printer.CurrentBuffer()->TextOut(0, 0, "next");
  printer.EndOutput();
  struct Case {
    bool AutoCut;
    std::string Text;
  } cases[] = {
      {false, "Title\r\n\x1b" "A\x1b" "C\x1bN" "Bold\x1bO\x1b" "D\x1b" "B\r\n\x1b" "Ex\x1b" "F\r\nnext\r\n"},
      {true, "Title\r\n\x1b" "A\x1b" "C\x1bN" "Bold\x1bO\x1b" "D\x1b" "B\r\n\x1b" "Ex\x1b" "F\r\nnext\r\n\x1bG"},
  };
  for (const Case& c : cases) {
    printer.FAutoCut = c.AutoCut;
    EXPECT_EQ(DeviceText(printer), c.Text) << "AutoCut " << c.AutoCut;
  }
  // Without an escape table no code is written.
  ClearEscapeTable();
  EXPECT_EQ(DeviceText(printer), "Title\r\n\x1bN" "Bold\x1bO\r\nx\r\nnext\r\n");
}

// The demo receipt (examples/layouts) over the demo order's job data: the
// checked-in job data is what the writer makes of the order (QV_WRITE_FIXTURES=1
// makes it again), and the receipt comes out in device text.
TEST(DemoReceiptTest, RendersTheDemoOrder) {
  LoadEscapeTableFromText(ReadFile(std::string(QV_SOURCE_DIR) + "/examples/escape.dat"));
  TPDDataSource order;
  AddTable(order, "Order", {"OrderNo:i", "Table:s", "Waiter:s"}, {{"1042", "12", "Anna"}});
  auto dishes = std::make_unique<TPDDataSet>();
  dishes->SetName("Dishes");
  dishes->FieldDefs()->Add(vtString, "Name");
  dishes->FieldDefs()->Add(vtFrac, "Qty");
  dishes->FieldDefs()->Add(vtFrac, "Price");
  dishes->FieldDefs()->Add(vtFrac, "Sum");
  const char* names[] = {"Espresso", "Green tea", "Tomato soup", "Caesar salad", "Steak", "Fish and chips",
                         "Cheesecake", "Lemonade", "Pasta", "Pancakes"};
  dishes->SetRawRecCount(30);
  int64_t total = 0;
  for (int i = 0; i < 30; ++i) {
    const int64_t qty = 1 + i % 2, price = (2 + i % 10) * 1000000 + 500000;
    dishes->SetValue(i, 0, VarType::Str(std::string(names[i % 10]) + " #" + std::to_string(i / 10 + 1)));
    dishes->SetValue(i, 1, VarType::Frac(qty * 1000000));
    dishes->SetValue(i, 2, VarType::Frac(price));
    dishes->SetValue(i, 3, VarType::Frac(qty * price));
    total += qty * price;
  }
  dishes->Open();
  order.AddDataSet(std::move(dishes));
  ASSERT_EQ(total, 322500000);  // 322.50
  AddTable(order, "Payments", {"Name:s"}, {});
  TPDDataSet* pay = order.FindDataSet("Payments", true);
  pay->FieldDefs()->Add(vtFrac, "Sum");
  pay->SetRawRecCount(2);
  pay->SetValue(0, 0, VarType::Str("Cash"));
  pay->SetValue(0, 1, VarType::Frac(100000000));
  pay->SetValue(1, 0, VarType::Str("Card"));
  pay->SetValue(1, 1, VarType::Frac(total - 100000000));
  pay->Open();
  const std::string written = order.SaveToString();
  const std::string file = std::string(QV_SOURCE_DIR) + "/examples/layouts/demo-order.jobdata";
  if (std::getenv("QV_WRITE_FIXTURES")) std::ofstream(file, std::ios::binary) << written;
  ASSERT_EQ(ReadFile(file), written);

  // The receipt's band filter and memo script need the layout interpreter,
  // which stands above this engine: here every record passes and scripts
  // change nothing.
  struct TPassAll : TPDScripter {
    void RunProc(const std::string&, const TStrings&) override {}
  };
  SetPDScripterFactory([](TPDReport*) { return std::make_unique<TPassAll>(); });
  TPDDataSource source;
  source.LoadFromString(written);
  TPDReport report;
  SetPDScripterFactory(nullptr);
  LoadLayout(report, ReadFile(std::string(QV_SOURCE_DIR) + "/examples/layouts/demo-receipt.txt"));
  report.SetDataSource(&source);
  report.Printer()->FAutoCut = true;
  const std::string text = PrintDeviceText(report);
  // Title in bold, centred; 30 dishes; the total double-width; payments; the cut.
  EXPECT_EQ(text.rfind("            \x1bN" "DEMO RESTAURANT\x1bO\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nOrder 1042    Table 12\r\nWaiter: Anna\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nEspresso #1                1        2.50\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nPancakes #3                2       23.00\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\x1b" "ATOTAL         322.50\x1b" "B\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nCard                              222.50\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\x1bG");
  size_t rows = 0;
  for (size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos; p += 2) ++rows;
  EXPECT_EQ(rows, 3u + 1u + 30u + 1u + 2u + 1u);
  ClearEscapeTable();
}

}  // namespace
}  // namespace qv::printdoc
