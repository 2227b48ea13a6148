/*
 * Runs a report from the top down: documents, bands, nested bands and memos, drawing into the
 * printer's current buffer and writing XML tags where XML is shown. On each level Print sorts,
 * prepares and runs scripts, and PrintChildren walks the contents; for a band, Prepare first
 * chooses, filters, groups and sorts the data set. The report carries the shared state, that is
 * the running band, the current data set and the XML state, and the band functions put the first
 * two back when they leave. A nested band gets the current record of its master as link names and
 * values, which become a filter condition. Documents of fixed page height are printed as one long
 * buffer and cut into pages afterwards.
 */
#include "printdoc/report/pdreport.h"

#include <memory>
#include <set>
#include <vector>

#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "printdoc/layout/pdxml.h"
#include "printdoc/memo/pdmemo.h"
#include "printdoc/output/devtext.h"
#include "printdoc/output/outbuf.h"

namespace qv::printdoc {

namespace {

// Outside this stage the same walk takes place, but no output is opened and no origin or row count
// is moved here.
bool Showing(const TPDReport& report) { return report.GetStage() == stShowing; }

bool IsDataBand(const TPDBand& band) {
  return band.GetBandType() == btMasterData || band.GetBandType() == btDetailData;
}

TPDBand* ParentBand(const TPDObject& obj) { return dynamic_cast<TPDBand*>(obj.Parent()); }

// The rows used by a container and every container around it.
int32_t TotalUsedRows(const TPDContainer& c) {
  // The sum is the row at which the next output of the container starts: a document with 10 used
  // rows, a band with 3 and a nested band with 2 give 15.
  int32_t rows = 0;
  for (const TPDContainer* p = &c; p && !dynamic_cast<const TPDReport*>(p); p = p->Parent()) rows += p->UsedRows();
  return rows;
}

void SetOrigin(TPDReport& report, int32_t row) {
  if (TOutBuffer* buf = report.Printer()->CurrentBuffer()) buf->SetOrigin(0, row);
}

void Progress() {
  if (const TPDProgressHook& hook = PDProgressHook()) hook(int32_t(PDScriptRunCount() / 50), 0);
}


// Puts the running band and the current data set back, also on failure.
class TRunScope {
 public:
  // Made before a function changes either member, so that a nested band or an exception leaves the
  // caller's band and data set in force.
  explicit TRunScope(TPDReport& report)
      : FReport(report), FBand(report.RunningBand), FDataSet(report.CurrentDataSet) {}
  ~TRunScope() {
    FReport.RunningBand = FBand;
    FReport.CurrentDataSet = FDataSet;
  }
  TRunScope(const TRunScope&) = delete;
  TRunScope& operator=(const TRunScope&) = delete;

 private:
  TPDReport& FReport;
  TPDBand* FBand;
  TPDDataSet* FDataSet;
};

// Empty parts are kept, since names and values are paired by position: ";Rome" gives an empty part
// and "Rome". An empty text gives no parts at all.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(';', start);
    out.emplace_back(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// Appends a pair of ";" lists to another, keeping names and values aligned.
void AppendLink(std::string& names, std::string& values, const std::string& moreNames,
                const std::string& moreValues) {
  if (moreNames.empty() && moreValues.empty()) return;
  if (names.empty() && values.empty()) {
    names = moreNames;
    values = moreValues;
    return;
  }
  // The separator goes in even where one side is empty: "Region" with no value plus "City" and
  // "Rome" gives "Region;City" and ";Rome", so that "Rome" still belongs to "City".
  names += ";" + moreNames;
  values += ";" + moreValues;
}

// The working lines of the memos in rows [from, to) of the band start as
// their content, for the scripts that read them before the memo prints
// (without an interpreter no script runs, and printing fills them anew).
void CopyContent(TPDBand& band, int32_t from, int32_t to) {
  if (!band.Report() || !band.Report()->Scripter()) return;
  for (TPDObject* c : band.Children()) {
    auto* memo = dynamic_cast<TPDMemo*>(c);
    // Memos are picked by their top row alone; one that starts in the range and reaches beyond it
    // counts as inside.
    if (!memo || memo->GetTop() < from || memo->GetTop() >= to) continue;
    memo->Lines()->Clear();
    memo->Lines()->AddStrings(*memo->Content());
    memo->SetLinesFilled(false);
  }
}

// A child that is neither band nor memo prints nothing.
void PrintChild(TPDBand& band, TPDObject* child) {
  if (auto* b = dynamic_cast<TPDBand*>(child))
    RunNestedBand(band, *b);
  else if (auto* m = dynamic_cast<TPDMemo*>(child))
    PrintMemo(*m);
}

// A name with "[" describes a virtual data set and needs no source; any other name is copied from
// the report's data source, and a report without one raises. The caller owns the result.
std::unique_ptr<TPDDataSet> NewDataSetLike(TPDReport& report, const TPDBand& band) {
  const std::string& name = band.GetDataSetName();
  if (name.find('[') != std::string::npos) return std::make_unique<TPDVDataSet>(name);
  TPDDataSource* src = report.DataSource();
  if (!src) throw EPDDataError(FormatText("Unknown dataset \"%s\"", name.c_str()));
  auto copy = std::make_unique<TPDDataSet>();
  copy->Assign(src->FindDataSet(name, true));
  copy->Open();
  return copy;
}

// Bands inside band that chose ds (the parent's data set of a category
// band) choose again once ds is gone.
void ForgetDataSet(TPDBand& band, const TPDDataSet* ds) {
  // Must run before ds is freed: GetBandDataSet answers a set already chosen without looking
  // again, so a nested band would go on using the freed one.
  if (!ds) return;
  TPDObject::ForEachChild(
      &band,
      [ds](TPDObject* o) {
        auto* b = dynamic_cast<TPDBand*>(o);
        if (b && b->DataSet() == ds && !b->OwnsDataSet()) b->SetRunDataSet(nullptr);
      },
      true);
}

void AddCalcFields(TPDBand& band, TPDDataSet& ds) {
  if (band.CalcFields()->Count() > 0) ds.FieldDefs()->Merge(*band.CalcFields());
}

// Page header and footer of a document with fixed-height pages: its own
// first (last) band of that type or, going back, that of an earlier
// document.
TPDBand* PageBand(TPDReport& report, TPDDocument& doc, TPDBandType type) {
  const auto& docs = report.Children();
  int at = -1;
  for (int i = 0; i < int(docs.size()); ++i)
    if (docs[size_t(i)] == &doc) at = i;
  for (int i = at; i >= 0; --i) {
    auto* d = dynamic_cast<TPDDocument*>(docs[size_t(i)]);
    if (!d || d->ChildCount() == 0) continue;
    // Only the first child can serve as header and only the last as footer; a document whose child
    // there is of another type is passed over for an earlier one.
    auto* b = dynamic_cast<TPDBand*>(type == btPageHeader ? d->Child(0) : d->Child(d->ChildCount() - 1));
    if (b && b->GetBandType() == type) return b;
  }
  return nullptr;
}

TPDDocument* NextDocument(TPDReport& report, TPDDocument& doc) {
  const auto& docs = report.Children();
  for (size_t i = 0; i + 1 < docs.size(); ++i)
    if (docs[i] == &doc) return dynamic_cast<TPDDocument*>(docs[i + 1]);
  return nullptr;
}

void PrintPageBand(TPDBand& band, int32_t usedRows) {
  TPDDocument* doc = band.GetDocument();
  // The band prints below the used rows of its own document, which may be an earlier one than the
  // document being paged. Afterwards that count includes the band, and Paginate reads it from
  // there.
  if (doc) doc->SetUsedRows(usedRows);
  Print(band);
}

// Cuts the rows a document printed into pages of the fixed height, each
// with the page header and footer.
void Paginate(TPDReport& report, TPDDocument& doc, int32_t height) {
  TPDPrinter& printer = *report.Printer();
  // Taken before the first NewPage, after which the current buffer is the new page.
  TOutBuffer* source = printer.CurrentBuffer();
  if (!source) return;
  TPDBand* header = PageBand(report, doc, btPageHeader);
  TPDBand* footer = PageBand(report, doc, btPageFooter);
  TPDDocument* next = NextDocument(report, doc);
  const bool continues = next && !next->GetNewPage();
  int32_t pos = 0;
  int32_t remaining = source->RowCount();
  bool first = true;
  while (remaining > 0) {
    if (!first) report.SetPageNo(report.PageNo() + 1);
    first = false;
    printer.NewPage();
    TOutBuffer* page = printer.CurrentBuffer();
    doc.SetUsedRows(0);
    int32_t headerRows = 0, fixedRows = 0;
    if (header) {
      PrintPageBand(*header, 0);
      headerRows = header->GetDocument()->UsedRows();
    }
    fixedRows = headerRows;
    if (footer) {
      PrintPageBand(*footer, headerRows);
      fixedRows = footer->GetDocument()->UsedRows();
    }
    page->SetOrigin(0, 0);
    // Header and footer leave no room, so all remaining rows go onto this page over them. Without
    // this way out n would not be positive and the loop would not end.
    if (fixedRows >= height) {
      page->CopyRows(*source, pos, 0, remaining);
      break;
    }
    int32_t at = headerRows;
    if (continues && remaining <= height - fixedRows) {
      // The last page goes on with the next document: no header or footer.
      page->SetRowCount(0);
      fixedRows = 0;
      at = 0;
    }
    const int32_t n = std::min(remaining, height - fixedRows);
    // Inserting below the header pushes the footer down. With height 60, a header of 4 and a
    // footer of 3 rows, 120 rows are spread as 53, 53 and 14.
    page->InsertRows(*source, pos, at, n);
    pos += n;
    remaining -= n;
  }
  // The long buffer is freed last, as each page reads from it; the pages stay in the list in its
  // place.
  printer.OutBufList()->Remove(source);
}

}  // namespace

// "City;Year" with "Rome;5" gives "City=Rome;Year=5". The shorter list is filled up with empty
// parts, so a name without a value gives "Year=", and a pair with both sides empty is left out.
std::string LinkCondition(std::string_view names, std::string_view values) {
  std::vector<std::string> n = SplitList(names), v = SplitList(values);
  std::string out;
  for (size_t i = 0; i < std::max(n.size(), v.size()); ++i) {
    const std::string name = i < n.size() ? n[i] : std::string();
    const std::string value = i < v.size() ? v[i] : std::string();
    if (name.empty() && value.empty()) continue;
    if (!out.empty()) out += ";";
    out += name + "=" + value;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Report and documents

void Print(TPDReport& report) {
  // Fresh data sets and aggregate definitions: an earlier run over other
  // data must not carry over.
  TPDObject::ForEachChild(
      &report,
      [](TPDObject* o) {
        if (auto* b = dynamic_cast<TPDBand*>(o)) {
          // Data sets are chosen again from the source of this run.
          b->ReleaseOwnDataSet();
          b->SetRunDataSet(nullptr);
          b->Aggregates().Clear();
          // The definitions are cleared first, so that a second run of the report does not add to
          // those of the first.
          RegisterBandAggregates(*b);
        }
      },
      true);
  report.SortChildren();
  report.Prepare();
  report.RunObjectScript(report.GetName(), *report.Script());
  // Visibility is read after the script, which can therefore still hide or show the report.
  if (report.GetVisible()) PrintChildren(report);
}

void PrintChildren(TPDReport& report) {
  const bool showing = Showing(report);
  TPDPrinter& printer = *report.Printer();
  if (showing) {
    printer.BeginOutput();
    printer.CurrentBuffer()->Clear();
  }
  report.SetPageNo(0);
  // A copy of the list, so that the loop does not depend on the report's own list staying
  // unchanged while scripts run.
  const std::vector<TPDObject*> docs = report.Children();
  for (size_t i = 0; i < docs.size(); ++i) {
    auto* doc = dynamic_cast<TPDDocument*>(docs[i]);
    if (!doc) continue;
    report.RunningDocument = doc;
    if (showing) {
      if (doc->GetNewPage()) {
        printer.NewPage();
      } else if (i > 0) {
        // A document without a page of its own goes on below the last one: after 30 rows its row 0
        // is row 30 of the buffer.
        if (TOutBuffer* buf = printer.CurrentBuffer()) buf->SetRowOffset(buf->RowCount());
      }
    }
    Print(*doc);
  }
}

void Print(TPDDocument& document) {
  document.SortChildren();
  document.Prepare();
  document.RunObjectScript(document.GetName(), *document.Script());
  // As with the report, the document's script has its say before visibility is read.
  if (document.GetVisible()) PrintChildren(document);
}

void PrintChildren(TPDDocument& document) {
  TPDReport& report = *document.Report();
  const bool showing = Showing(report);
  const int32_t height = document.GetFixedHeight();
  const bool paged = showing && height > 0;
  const std::vector<TPDObject*> bands = document.Children();
  for (TPDObject* c : bands) {
    auto* band = dynamic_cast<TPDBand*>(c);
    if (!band) continue;
    // Left to Paginate, which prints these bands once for each page rather than once in the run of
    // rows.
    if (paged && (band->GetBandType() == btPageHeader || band->GetBandType() == btPageFooter)) continue;
    Print(*band);
  }
  if (paged) Paginate(report, document, height);
}

// ---------------------------------------------------------------------------
// Bands

TPDDataSet* GetBandDataSet(TPDBand& band) {
  TPDReport* report = band.Report();
  if (!report || report->Loading()) return nullptr;
  // The choice holds until the run data set is set back to null or the own one released.
  if (band.DataSet()) return band.DataSet();
  const std::string& name = band.GetDataSetName();
  TPDDataSource* src = report->DataSource();
  TPDDataSet* ds = nullptr;
  TPDBand* parent = ParentBand(band);
  if (name.find('[') != std::string::npos) {
    ds = band.SetOwnDataSet(std::make_unique<TPDVDataSet>(name));
  } else if (!band.FGroupFields.empty() || band.CalcFields()->Count() > 0) {
    // Grouping and calculated fields change a data set, so the band works on its own copy and the
    // source's set stays as it is for other bands.
    ds = band.SetOwnDataSet(NewDataSetLike(*report, band));
  } else if (parent && !band.GetCategory().empty()) {
    // A category band inside another band divides the rows of that band, not those of the source.
    ds = parent->DataSet();
    band.SetRunDataSet(ds);
  } else {
    ds = src && !name.empty() ? src->FindDataSet(name, false) : nullptr;
    band.SetRunDataSet(ds);
  }
  if (ds) AddCalcFields(band, *ds);
  return ds;
}

bool HasBandFilters(TPDBand& band, TPDDataSet& ds, bool link) {
  // Filters of the bands around count as well when they belong to the same data set. Prepare takes
  // a private copy if the answer is true.
  for (TPDBand* b = &band; b; b = ParentBand(*b))
    if (!b->FFilter.empty() && ds.MatchesName(b->GetDataSetName())) return true;
  return link && !LinkCondition(band.LinkNames, band.LinkValues).empty();
}

void ApplyBandFilters(TPDBand& band, TPDDataSet& ds, bool link) {
  TPDReport& report = *band.Report();
  std::vector<std::string> procs;
  // The filter procedure is found by name: band "Orders" has "FilterOrders".
  if (!band.FFilter.empty()) procs.push_back("Filter" + band.GetName());
  TPDBand* parent = ParentBand(band);
  // The filters of the bands around are repeated only below a grouped or category parent on the
  // same data. Below a plain parent Prepare copies the parent's view instead.
  if (parent && DataSetMatches(report, parent->GetDataSetName(), band.GetDataSetName()) &&
      (!parent->FGroupFields.empty() || !parent->GetCategory().empty())) {
    for (TPDBand* b = parent; b; b = ParentBand(*b))
      if (!b->FFilter.empty() && ds.MatchesName(b->GetDataSetName())) procs.push_back("Filter" + b->GetName());
  }
  std::string condition = link ? LinkCondition(band.LinkNames, band.LinkValues) : std::string();
  // The report's own filter is always added: "City=Rome" and "Year=5" give "City=Rome;Year=5".
  // Without a link the condition starts with ";".
  condition += ";" + report.RepParams()->Filter();
  TPDDataSet::TFilterEvaluator evaluator;
  if (!procs.empty()) {
    // An interpreter is required only where a filter procedure exists; conditions alone are
    // applied without one.
    TPDScripter* scripter = report.Scripter();
    if (!scripter) throw EPDLayoutError("no scripter");
    evaluator = [scripter](void*, const std::string& proc, VarType& result) { scripter->EvalFilter(proc, result); };
  }
  ds.Filter(procs, condition, evaluator, nullptr);
}

void ComputeCalcFields(TPDBand& band, TPDDataSet& ds) {
  (void)band;
  for (int f = 0; f < ds.FieldCount(); ++f) {
    const TPDFieldDef* def = ds.FieldDefs()->Items(f);
    if (def->FExpression.empty()) continue;
    // The expression is read as a path starting at this data set: "Customer.Name" in "Orders"
    // becomes "Orders.Customer.Name". Expressions that are no such path are passed over.
    const std::string path = ds.GetName() + "." + def->FExpression;
    if (!ds.IsReferencePath(path)) continue;
    // Path and value both refer to the record under the cursor, so the cursor visits every record
    // and then goes back to where it was.
    const int32_t saved = ds.Cursor();
    for (int32_t pos = 0; pos < ds.RecCount(); ++pos) {
      ds.SetCursor(pos);
      VarType v;
      v.SetFromTextAs(ds.GetReferencePathText(path), def->GetVarType());
      ds.SetCurrentValue(f, v);
    }
    ds.SetCursor(saved);
  }
}

// Brings the band's data set into the state the printing needs. The order matters: calculated
// fields are filled before filters, grouping and sorting, which can then use their values.
void Prepare(TPDBand& band) {
  TPDReport& report = *band.Report();
  TPDDataSet* ds = GetBandDataSet(band);
  if (!ds) return;
  Progress();
  if (!band.FGroupFields.empty() || HasBandFilters(band, *ds, true) || band.CalcFields()->Count() > 0) {
    // Noted while the old data set still exists, because it may be released below.
    const bool current = report.CurrentDataSet == ds;
    TPDBand* parent = ParentBand(band);
    // A fresh copy of the source's data set (never of the old copy).
    std::unique_ptr<TPDDataSet> copy = NewDataSetLike(report, band);
    if (parent && parent->DataSet() && DataSetMatches(report, parent->GetDataSetName(), band.GetDataSetName()) &&
        parent->FGroupFields.empty() && parent->GetCategory().empty()) {
      // Below a plain parent on the same data the copy starts from the parent's view rather than
      // from the whole source.
      copy->CopyView(parent->DataSet());
      copy->Open();
    }
    AddCalcFields(band, *copy);
    // Nested bands that borrowed the old set have to let go of it before it is released.
    if (band.OwnsDataSet()) ForgetDataSet(band, band.DataSet());
    band.ReleaseOwnDataSet();
    ds = band.SetOwnDataSet(std::move(copy));
    // Otherwise the report would keep pointing at the set just replaced.
    if (current) report.CurrentDataSet = ds;
    Progress();
  }
  ds->ResetView();
  ComputeCalcFields(band, *ds);
  Progress();
  ApplyBandFilters(band, *ds, true);
  Progress();
  if (!band.FGroupFields.empty())
    ds->Group(band.FGroupFields);
  else
    ds->MarkUngrouped();
  // The category leads the sort keys, so equal categories lie next to each other; Print starts a
  // new section where the value changes and depends on that.
  ds->Sort(band.GetCategory() + ";" + band.FSortKeys, false);
  ds->First();
  // Prepare runs again for each master record of a nested band, so its totals start from 0 each
  // time.
  for (int i = 0; i < band.Aggregates().Count(); ++i) band.Aggregates().Items(i)->Result.SetInteger(0);
  Progress();
}

void Print(TPDBand& band) {
  TPDReport& report = *band.Report();
  TRunScope scope(report);
  report.RunningBand = &band;
  band.SortChildren();
  // Set before the script runs, so that the script finds the band's data; Prepare follows it and
  // so takes up what the script changed in filters or keys.
  report.CurrentDataSet = GetBandDataSet(band);
  band.RunObjectScript("BeforeStart" + band.GetName(), *band.BeforeStart());
  Prepare(band);
  TPDDataSet* ds = band.DataSet();
  // -1 for a band without data set or category and for a category that is no field; all of these
  // print as one plain run.
  const int catField = ds && !band.GetCategory().empty() ? ds->FieldIndexByName(band.GetCategory()) : -1;
  if (catField < 0) {
    PrintChildren(band);
    return;
  }
  std::set<std::string> distinct;
  for (int32_t pos = 0; pos < ds->RecCount(); ++pos) distinct.insert(ValueToText(ds->GetValue(pos, catField)));
  WriteXml(report, BandXmlTag(band, true, int64_t(distinct.size())));
  // One copy is filtered anew for each category, while ds keeps all rows and leads the walk
  // through the values.
  auto copy = std::make_unique<TPDDataSet>();
  copy->CopyView(ds);
  copy->Open();
  ds->First();
  band.LinkNames = band.GetCategory();
  std::string previous;
  for (int32_t pos = 0; pos < ds->RecCount(); ++pos) {
    ds->SetCursor(pos);
    const std::string value = ValueToText(ds->GetCurrentValue(catField));
    band.LinkValues = value;
    // A section is printed at the first row of each value: Bonn, Bonn, Rome prints at rows 0 and
    // 2.
    if (pos == 0 || value != previous) {
      band.SetRunDataSet(copy.get());
      report.CurrentDataSet = copy.get();
      try {
        ApplyBandFilters(band, *copy, true);
        copy->First();
        band.RunObjectScript(band.GetName(), *band.Script());
        PrintChildren(band);
      } catch (...) {
        // The copy is freed as the exception leaves, so neither this band nor those inside it may
        // still refer to it.
        band.SetRunDataSet(ds);
        ForgetDataSet(band, copy.get());
        throw;
      }
      band.SetRunDataSet(ds);
      report.CurrentDataSet = ds;
    }
    previous = value;
  }
  ForgetDataSet(band, copy.get());
  WriteXml(report, BandXmlTag(band, false, int64_t(distinct.size())));
  band.RunObjectScript("AfterFinish" + band.GetName(), *band.AfterFinish());
  // RunNestedBand collects the links of all surrounding bands, so those of the last category must
  // not outlive this run.
  band.LinkNames.clear();
  band.LinkValues.clear();
}

void RunNestedBand(TPDBand& band, TPDBand& child) {
  TPDReport& report = *band.Report();
  TRunScope scope(report);
  report.RunningBand = &child;
  report.CurrentDataSet = band.DataSet();
  if (!child.GetDataSetName().empty()) {
    // Links are built afresh for each master record; those of the record before would narrow the
    // child wrongly.
    child.LinkNames.clear();
    child.LinkValues.clear();
    TPDDataSet* master = band.DataSet();
    TPDDataSource* src = report.DataSource();
    // A grouped band with a child on the same data set needs no master link: the group fields
    // below tie the child to the current group.
    if (master && src && !(!band.FGroupFields.empty() && SameText(band.GetDataSetName(), child.GetDataSetName()))) {
      TDataSetLink* link = src->Links()->FindLink(band.GetDataSetName(), child.GetDataSetName());
      if (link && DataSetMatches(report, link->FMasterTable, band.GetDataSetName())) {
        const int field = master->FieldIndexByName(link->FMasterField);
        if (field >= 0 && !master->IsGrouped()) {
          // If the link joins master field "Id" to child field "OrderId" and the current record
          // has 7, the child is filtered by "OrderId=7".
          child.LinkNames = link->FChildField;
          child.LinkValues = ValueToText(master->GetCurrentValue(field));
        }
      }
    }
    // Going outwards, each band's links are put in front of those gathered so far, so the
    // outermost come first and the child's own last.
    for (TPDBand* b = &band; b; b = ParentBand(*b)) {
      if (b->LinkNames.empty() && b->LinkValues.empty()) continue;
      std::string names = b->LinkNames, values = b->LinkValues;
      AppendLink(names, values, child.LinkNames, child.LinkValues);
      child.LinkNames = std::move(names);
      child.LinkValues = std::move(values);
    }
    // The child is limited to the records of the current group by adding each group field that is
    // not yet among the names. A field the master lacks is added with an empty value.
    if (!band.FGroupFields.empty()) {
      const std::vector<std::string> have = SplitList(child.LinkNames);
      for (const std::string& raw : SplitList(band.FGroupFields)) {
        const std::string field = Trim(raw);
        if (field.empty()) continue;
        bool known = false;
        for (const std::string& h : have) known = known || SameText(h, field);
        if (known) continue;
        const int f = master ? master->FieldIndexByName(field) : -1;
        AppendLink(child.LinkNames, child.LinkValues, field,
                   f >= 0 ? ValueToText(master->GetCurrentValue(f)) : std::string());
      }
    } else if (!band.GetCategory().empty()) {
      AppendLink(child.LinkNames, child.LinkValues, band.LinkNames, band.LinkValues);
    }
  }
  Print(child);
}

// Prints one run of the band in three parts by the top row of its children: header once, body once
// per record, footer once. The children must be in order of their top, since each part ends at the
// first child beyond its rows; Print sorts them beforehand.
void PrintChildren(TPDBand& band) {
  TPDReport& report = *band.Report();
  TPDXmlState& xml = report.Xml;
  TRunScope scope(report);
  report.RunningBand = &band;
  TPDDataSet* ds = band.DataSet();
  report.CurrentDataSet = ds;

  // Bands that are no data bands run their body once; a data band runs it per record, which
  // without a data set means not at all.
  int32_t count = 1;
  if (IsDataBand(band)) {
    count = ds ? ds->RecCount() : 0;
    if (ds) ds->First();
  }
  // With FShowEmpty set, an empty data band still prints its header and footer.
  if (count == 0 && !band.FShowEmpty) return;
  const bool showing = Showing(report);
  const bool xmlShowing = XmlShowing(report);
  if (showing) {
    band.FirstMemo = true;
    SetOrigin(report, TotalUsedRows(band));
  }
  // Remembered from the start, because the flags are cleared once the opening tags are written;
  // the closing tags further down are decided by these copies.
  const bool headerPending = xml.HeaderPending, bodyPending = xml.BodyPending;
  // The depth at entry tells later whether this band has a tag open: a greater depth means yes.
  band.XmlDepth = xml.Depth;
  // A category band gets no tag here, since Print writes one around all its categories.
  const bool ownTag = xmlShowing && !xml.TableMode && band.GetCategory().empty();
  if (ownTag) WriteXml(report, BandXmlTag(band, true, -1));

  band.RunObjectScript("BeforeStart" + band.GetName(), *band.BeforeStart());
  const TPDBandType type = band.GetBandType();
  if (type == btReportTitle || type == btReportSummary || type == btPageHeader || type == btPageFooter)
    band.RunObjectScript(band.GetName(), *band.Script());
  band.StartRow = TotalUsedRows(band);

  const std::vector<TPDObject*> children = band.Children();
  const int32_t headerSize = band.Header()->GetSize();
  // With height 10, header 3 and footer 2 this is 8: header rows 0 to 2, body rows 3 to 7, footer
  // from row 8.
  const int32_t footerTop = band.GetHeight() - band.Footer()->GetSize();
  auto openRowTag = [&] { OpenXmlTag(report, false, "r" + xml.RowKind + "row"); };
  auto closeRowTag = [&] {
    if (xml.Depth > band.XmlDepth) CloseXmlTag(report, false, "r" + xml.RowKind + "row");
  };

  // Header
  CopyContent(band, 0, headerSize);
  size_t i = 0;
  if (xmlShowing && headerPending) {
    xml.CellClass = "xl24";
    xml.RowKind = "h";
  }
  // The last argument names the part being printed: 0 for the header, 1 for a record, 2 for the
  // footer.
  if (!children.empty()) ComputeAggregates(band, 0);
  for (; i < children.size() && children[i]->GetTop() < headerSize; ++i) {
    if (xmlShowing && i == 0) {
      if (xml.TableMode && xml.HeaderPending) {
        WriteXml(report, "<rhead>");
        xml.HeaderPending = false;
      }
      if (xml.RowKind != "b" || xml.Depth < band.XmlDepth) {
        openRowTag();
        xml.LastRow = report.RunningBand ? report.RunningBand->UsedRows() : 0;
      }
    }
    PrintChild(band, children[i]);
  }
  if (xmlShowing) {
    closeRowTag();
    if (headerPending && xml.TableMode && !children.empty()) WriteXml(report, "</rhead>");
  }
  bool bodyWritten = false;
  const bool bodyFollows = i < children.size() && children[i]->GetTop() < footerTop;
  if (xmlShowing && bodyFollows) {
    if (bodyPending) {
      xml.RowKind = "b";
      xml.CellClass = "xl25";
    }
    if (xml.TableMode && xml.BodyPending) {
      WriteXml(report, "<rbody>");
      xml.BodyPending = false;
      bodyWritten = true;
    }
  }

  // Records
  const size_t bodyStart = i;
  size_t footerStart = bodyStart;
  while (footerStart < children.size() && children[footerStart]->GetTop() < footerTop) ++footerStart;
  if (count > 0) {
    if (ds && IsDataBand(band)) ds->First();
    const std::string childTag = band.FChildXMLTag.empty() ? std::string("rbrow") : band.FChildXMLTag;
    for (int32_t rec = 0; rec < count; ++rec) {
      // Done for every record, so that what the last record left in the memos does not show up in
      // this one. The range includes the footer memos.
      CopyContent(band, headerSize, band.GetHeight());
      band.RunObjectScript(band.GetName(), *band.Script());
      // Follows the band's script, so that the values it has just set can enter the aggregates.
      ComputeAggregates(band, 1);
      if (showing) band.FirstMemo = true;
      band.RecNo = rec;
      bool tagAsAttr = false;
      for (size_t j = bodyStart; j < footerStart; ++j) {
        TPDObject* child = children[j];
        auto* nested = dynamic_cast<TPDBand*>(child);
        // The record's tag is opened by the first child that finds none open, so a record without
        // body children writes no tag.
        if (xmlShowing && !xml.TableMode && xml.Depth == band.XmlDepth) {
          tagAsAttr = band.FIsChildMemoXMLAttributes && !nested;
          OpenXmlTag(report, tagAsAttr, childTag);
          xml.LastRow = report.RunningBand ? report.RunningBand->UsedRows() : 0;
        }
        if (nested) {
          // The start tag is still open for attributes and a nested band cannot be written inside
          // it, so it is ended here and the text gathered so far goes out first.
          if (xml.AttrOpen) {
            WriteXml(report, ">" + xml.ElementText);
            xml.ElementText.clear();
            xml.AttrOpen = false;
          }
          RunNestedBand(band, *nested);
          // The nested band has moved the origin to its own rows; memos that follow are placed
          // from the start row of this band again.
          if (showing) SetOrigin(report, band.StartRow);
        } else {
          PrintChild(band, child);
        }
      }
      // In table mode what is open is a row (its own tag, so that a
      // ChildXMLTag never closes a row it did not open).
      if (xmlShowing && xml.Depth > band.XmlDepth) {
        if (xml.TableMode)
          closeRowTag();
        else
          CloseXmlTag(report, tagAsAttr, childTag);
      }
      // No step after the last record, so the footer and its scripts still find that record
      // current.
      if (ds && IsDataBand(band) && rec < count - 1) ds->Next();
    }
  }

  // Footer
  if (showing) {
    band.FirstMemo = true;
    SetOrigin(report, band.StartRow);
  }
  ComputeAggregates(band, 2);
  CopyContent(band, footerTop, band.GetHeight());
  for (size_t j = footerStart; j < children.size(); ++j) {
    if (xmlShowing) {
      xml.CellClass = "xl26";
      if (!xml.TableMode) xml.RowKind = "f";
    }
    // A band in the footer runs on its own, without the link to the current record that
    // RunNestedBand would build.
    if (auto* b = dynamic_cast<TPDBand*>(children[j]))
      Print(*b);
    else
      PrintChild(band, children[j]);
  }
  if (xmlShowing) {
    xml.CellClass = "xl25";
    closeRowTag();
    if (bodyPending && bodyWritten && xml.TableMode) WriteXml(report, "</rbody>");
    if (ownTag) WriteXml(report, BandXmlTag(band, false, -1));
  }
  if (showing) {
    band.FirstMemo = true;
    // The rows pass to the container around and the band starts from 0 again: a document at 10 and
    // a band of 4 give 14 and 0, so the next run begins below this one.
    if (TPDContainer* parent = band.Parent()) parent->SetUsedRows(parent->UsedRows() + band.UsedRows());
    band.SetUsedRows(0);
  }
  band.RunObjectScript("AfterFinish" + band.GetName(), *band.AfterFinish());
}

// Runs the whole report for the printer and answers its pages as device text, leaving no page
// behind in either outcome.
std::string PrintDeviceText(TPDReport& report) {
  TPDPrinter& printer = *report.Printer();
  report.SetStage(stShowing);
  try {
    Print(report);
  } catch (...) {
    // Done while the output is still open, as ClearOutput does nothing on a closed one.
    printer.ClearOutput();
    throw;
  }
  // Closing keeps the pages, so DeviceText can still read them; they are cleared through the list
  // afterwards.
  printer.EndOutput();
  std::string text = DeviceText(printer);
  printer.OutBufList()->Clear();
  return text;
}

}  // namespace qv::printdoc
