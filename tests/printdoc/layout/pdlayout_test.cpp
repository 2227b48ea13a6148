#include "printdoc/layout/pdlayout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/object/variants.h"

namespace qv::printdoc {
namespace {

struct Layout {
  TPDReport Report;
  TPDDocument* Doc = new TPDDocument(&Report);
  TPDBand* Band = new TPDBand(Doc);
};

TEST(LayoutModel, NewObjectsTakeSuggestedUniqueNamesAndJoinTheirParents) {
  Layout l;
  EXPECT_EQ(l.Report.GetName(), "Report");
  EXPECT_EQ(l.Doc->GetName(), "Sheet1");
  EXPECT_EQ(l.Band->GetName(), "Band1");
  auto* m1 = new TPDMemo(l.Band);
  auto* m2 = new TPDMemo(l.Band);
  EXPECT_EQ(m1->GetName(), "Memo1");
  EXPECT_EQ(m2->GetName(), "Memo2");
  EXPECT_EQ(m1->Band(), l.Band);
  EXPECT_EQ(l.Band->ChildCount(), 2);
  EXPECT_EQ(l.Doc->ContainerCount(), 1);
  EXPECT_EQ(l.Report.ComponentCount(), 4);
  EXPECT_EQ(l.Report.ChildCount(), 1);
  EXPECT_EQ(m1->GetDocument(), l.Doc);
  EXPECT_EQ(TPDObject::OwningBand(m1), l.Band);
  // An empty name is refused silently; a taken one raises.
  m1->SetObjectName("");
  EXPECT_EQ(m1->GetName(), "Memo1");
  EXPECT_THROW(m1->SetObjectName("Memo2"), EComponentError);
  delete m2;
  EXPECT_EQ(l.Band->ChildCount(), 1);
  EXPECT_EQ(l.Report.ComponentCount(), 3);
  // A memo outside a band is refused with a catchable error and leaves nothing.
  EXPECT_THROW(new TPDMemo(l.Doc), EPDLayoutError);
  EXPECT_EQ(l.Doc->ChildCount(), 1);
  EXPECT_EQ(l.Report.ComponentCount(), 3);
  // A bounds check without a container is refused the same way.
  TPDMemo loose;
  EXPECT_THROW(loose.SetLeft(3), EPDLayoutError);
}

TEST(LayoutModel, BandTypesSectionsAndGeometry) {
  Layout l;
  EXPECT_EQ(l.Band->GetHeight(), 3);
  EXPECT_EQ(l.Band->GetBandType(), btNone);
  EXPECT_EQ(l.Band->GetWidth(), 40);
  l.Band->SetBandType(btPageHeader);
  EXPECT_EQ(l.Band->Header()->GetSize(), 3);
  EXPECT_EQ(l.Band->Body()->GetSize(), 0);
  ASSERT_EQ(l.Band->ChildCount(), 1);
  auto* page = static_cast<TPDMemo*>(l.Band->Child(0));
  EXPECT_EQ(page->GetName(), "memPageNum1");
  EXPECT_EQ(page->Content()->Get(0), "<*>\xD1\xF2\xF0\xE0\xED\xE8\xF6\xE0 [PageNo]<*>");
  EXPECT_EQ(page->GetTop(), 1);
  EXPECT_EQ(page->GetWidth(), 40);
  // A second header band keeps its type's sections; the memo is not added twice.
  l.Band->SetBandType(btPageHeader);
  EXPECT_EQ(l.Band->ChildCount(), 1);

  auto* data = new TPDBand(l.Doc);
  data->SetTop(5);
  EXPECT_EQ(data->GetTop(), 5);
  auto* m = new TPDMemo(data);
  EXPECT_EQ(m->GetTop(), 0);
  m->SetTop(0);
  EXPECT_EQ(m->GetTop(), 0);  // never 0 outside loading
  m->SetTop(1);
  EXPECT_EQ(m->GetTop(), 1);
  m->SetLeft(100);
  EXPECT_EQ(m->GetLeft(), 39);
  m->SetLeft(-1);
  EXPECT_EQ(m->GetLeft(), 39);
  m->SetWidth(5);
  m->SetLeft(0);
  EXPECT_EQ(m->GetLeft(), 0);
  auto* other = new TPDMemo(data);
  other->SetTop(1);  // its top 1 would overlap the first memo at columns 0..4
  EXPECT_EQ(other->GetTop(), 0);
  other->SetWidth(5);
  other->SetLeft(10);
  EXPECT_EQ(other->GetLeft(), 0);  // still at row 0: nothing can be placed there
  EXPECT_EQ(m->SectionOfRow(1, data->GetHeight()), 2);
  EXPECT_EQ(m->SectionOfRow(2, data->GetHeight()), 1);
  EXPECT_EQ(m->SectionOfRow(0, data->GetHeight()), 3);
  EXPECT_EQ(m->SectionOfRow(3, data->GetHeight()), 3);

  // Sections: a header grows and the children below move with its border.
  data->Header()->SetSize(2);
  EXPECT_EQ(data->GetHeight(), 4);
  EXPECT_EQ(m->GetTop(), 2);
  // The body cannot give up the row the memo holds.
  data->Body()->SetSize(0);
  EXPECT_EQ(data->Body()->GetSize(), 1);
  // A data band trades header rows with its body; the height stays.
  data->SetBandType(btMasterData);
  EXPECT_EQ(data->Header()->GetSize(), 1);
  EXPECT_EQ(data->Footer()->GetSize(), 0);
  EXPECT_EQ(data->GetHeight(), 4);
  data->Footer()->SetSize(1);
  EXPECT_EQ(data->Footer()->GetSize(), 1);
  EXPECT_EQ(data->GetHeight(), 4);
  data->SetHeight(7);
  EXPECT_EQ(data->Body()->GetSize(), 5);
  // A double-width section halves the band.
  data->Body()->SetDoubleWidth(true);
  EXPECT_EQ(data->GetWidth(), 20);
  EXPECT_FALSE(data->IsPropertyShown("Width"));
  EXPECT_FALSE(data->IsPropertyShown("Category"));
  EXPECT_FALSE(l.Band->IsPropertyShown("Header.Size"));
  EXPECT_TRUE(data->IsPropertyShown("Header.Size"));
  EXPECT_EQ(data->DefaultPropertyName(), "DataSetName");
}

TEST(LayoutModel, CategoryMemoDocumentsAndFixedHeight) {
  Layout l;
  auto* inner = new TPDBand(l.Band);
  EXPECT_TRUE(inner->IsPropertyShown("CATEGORY"));
  inner->SetCategory("Group");
  EXPECT_EQ(inner->Header()->GetSize(), 2);
  EXPECT_EQ(inner->GetHeight(), 4);
  ASSERT_EQ(inner->ChildCount(), 1);
  auto* cat = static_cast<TPDMemo*>(inner->Child(0));
  EXPECT_EQ(cat->Content()->Get(0), "CatValue [CatValue]");
  EXPECT_EQ(cat->GetName(), "memGroup1");

  l.Doc->SetFixedHeight(20);
  EXPECT_EQ(l.Report.GetFixedHeight(), 20);
  auto* second = new TPDDocument(&l.Report);
  EXPECT_EQ(second->GetName(), "Sheet2");
  EXPECT_EQ(second->GetFixedHeight(), 20);
  EXPECT_EQ(second->OwnFixedHeight(), 0);
  EXPECT_FALSE(second->IsFixedHeightStored());
  EXPECT_FALSE(l.Doc->IsFixedHeightStored());  // equal to the report's
  EXPECT_EQ(second->IVars(), l.Report.IVars());

  // A document refuses a height that cuts a band, and anything but bands.
  l.Doc->SetHeight(2);
  EXPECT_EQ(l.Doc->GetHeight(), 40);
  EXPECT_FALSE(l.Doc->CanPlace(TPDMemo::ClassInfo(), {0, 10, 5, 1}, nullptr));

  // Sorting a document: page header first, title, data, summary, page footer.
  auto make = [&](TPDBandType t, int top) {
    auto* b = new TPDBand(second);
    b->SetTop(top);
    b->SetBandType(t);
    return b;
  };
  TPDBand* footer = make(btPageFooter, 1);
  TPDBand* data = make(btMasterData, 5);
  TPDBand* summary = make(btReportSummary, 9);
  TPDBand* title = make(btReportTitle, 13);
  TPDBand* header = make(btPageHeader, 17);
  second->SortChildren();
  std::vector<TPDObject*> want = {header, title, data, summary, footer};
  EXPECT_EQ(second->Children(), want);
}

TEST(LayoutModel, VariablesParametersScriptsAndSimplicity) {
  TPDVariables& globals = PDGlobalVariables();
  ASSERT_GE(globals.Count(), 13);
  EXPECT_EQ(globals.Items(0)->FSysName, "Now");
  EXPECT_EQ(globals.Items(12)->FSysName, "CurCashShiftNum");

  TPDVariables vars;
  TPDVariable* v = vars.AddEx("Total", "Order.Total", vtFrac, "Sum");
  EXPECT_EQ(v->GetTypeStr(), "double");
  v->SetTypeStr("Double");
  EXPECT_EQ(v->FKind, vtFloat);
  v->SetTypeStr("integer");
  EXPECT_EQ(v->GetTypeStr(), "integer");
  v->SetTypeStr("what");
  EXPECT_EQ(v->FKind, vtNone);
  EXPECT_EQ(vars.IndexOf("sum"), 0);
  EXPECT_EQ(vars.IndexOf("order.total"), 0);
  EXPECT_EQ(vars.IndexOf("none"), -1);
  v->SetVarName("X");
  EXPECT_EQ(v->FUserName, "X");

  TPDReportParams params;
  params.Add()->FFieldName = "Restaurant";
  params.Add()->FFieldName = "Hall";
  params.SetFilter("Restaurant=2;Other=3;Hall>=1;junk");
  EXPECT_EQ(params.Filter(), "Restaurant=2;Hall>=1");
  params.Clear();
  EXPECT_EQ(params.Filter(), "");

  Layout l;
  auto* memo = new TPDMemo(l.Band);
  memo->Content()->SetText("[Total]");
  EXPECT_TRUE(memo->IsSimple());
  memo->Content()->SetText("Sum: [Total]");
  EXPECT_FALSE(memo->IsSimple());
  memo->Content()->SetText("plain");
  EXPECT_TRUE(memo->IsSimple());
  EXPECT_FALSE(l.Band->IsSimple());  // no one-row data set

  // Scripts: without an interpreter a script fails, an empty one runs.
  int progress = 0;
  SetPDProgressHook([&](int32_t done, int32_t) { progress = done; });
  TStringList empty, lines;
  lines.Add("begin end.");
  int64_t before = PDScriptRunCount();
  for (int i = 0; i < 50; ++i) memo->RunObjectScript("OnPrint", empty);
  EXPECT_EQ(PDScriptRunCount(), before + 50);
  EXPECT_EQ(progress, int(PDScriptRunCount() / 50));
  try {
    memo->RunObjectScript("OnPrint", lines);
    FAIL() << "no error";
  } catch (const EPDLayoutError& e) {
    EXPECT_STREQ(e.Message().c_str(), "no scripter");
  }
  SetPDProgressHook(nullptr);

  // With an interpreter the procedure runs.
  struct Recorder : TPDScripter {
    std::string* Last;
    explicit Recorder(std::string* last) : Last(last) {}
    void RunProc(const std::string& name, const TStrings&) override { *Last = name; }
  };
  std::string last;
  SetPDScripterFactory([&](TPDReport*) { return std::make_unique<Recorder>(&last); });
  TPDReport scripted;
  auto* doc = new TPDDocument(&scripted);
  doc->RunObjectScript("OnStart", lines);
  EXPECT_EQ(last, "OnStart");
  SetPDScripterFactory(nullptr);
}

TEST(LayoutModel, ClearingEmptiesTheReport) {
  Layout l;
  new TPDMemo(l.Band);
  l.Report.IVars()->Add("x", vtString);
  l.Report.RepParams()->Add()->FFieldName = "F";
  l.Report.SetXMLEncoding("utf-8");
  l.Report.Clear();
  EXPECT_EQ(l.Report.ComponentCount(), 0);
  EXPECT_EQ(l.Report.ChildCount(), 0);
  EXPECT_EQ(l.Report.IVars()->Count(), 0);
  EXPECT_EQ(l.Report.RepParams()->Count(), 0);
  EXPECT_TRUE(l.Report.GetTwoPasses());
  EXPECT_EQ(l.Report.GetXMLEncoding(), "");
}

}  // namespace
}  // namespace qv::printdoc
