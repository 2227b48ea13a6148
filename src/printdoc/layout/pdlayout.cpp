/*
 * Builds and edits a print layout as a tree: a report holds documents, documents hold bands, and
 * bands hold memos or further bands. Constructors place an object under its parent and register it
 * with the report, and setters then test every new position against that parent's rules. Between
 * BeginLoading and EndLoading most setters store raw values instead, because the stream delivers
 * properties one by one and half-read bounds would fail the tests. LoadLayout and SaveLayout carry
 * the tree to and from bytes. Hooks, captions and the script counter are process-wide, so they are
 * set at module start, before reports are made.
 */
#include "printdoc/layout/pdlayout.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/lang/localize.h"
#include "base/netstream/compstream.h"
#include "printdoc/output/charset.h"
#include "printdoc/output/escape.h"

namespace qv::printdoc {

namespace {

TPDScripterFactory gScripterFactory;
TPDProgressHook gProgressHook;
TPDReportFreeHook gReportFreeHook;
// Counts for the whole process, not per report, so the progress steps run on from one report to
// the next.
int64_t gScriptRuns = 0;
TPDCollectionHooks gCollectionHooks;
// The English captions serve until InitLayoutModule puts the translated ones in their place.
std::string gNoneCaption = "[None]";
std::string gInvalidCaption = "[Invalid]";

// An owner may be the report itself or an object that already knows its report. Any other owner,
// or none, gives null, and the new object then lives outside a report.
TPDReport* ReportOf(TComponent* owner) {
  if (!owner) return nullptr;
  if (auto* r = dynamic_cast<TPDReport*>(owner)) return r;
  if (auto* o = dynamic_cast<TPDObject*>(owner)) return o->Report();
  return nullptr;
}

// The page-number caption: "Страница" in Windows-1251.
const std::string kPageNumberContent = "<*>\xD1\xF2\xF0\xE0\xED\xE8\xF6\xE0 [PageNo]<*>";

// Both the report constructor and the module start come here, so a report made before the module
// start still finds its classes registered. The once flag makes the second call harmless.
void RegisterLayoutClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterClasses({TPDObject::ClassInfo(), TPDContainer::ClassInfo(), TPDMemo::ClassInfo(), TPDBand::ClassInfo(),
                     TPDDocument::ClassInfo()});
    RegisterPDDataSetClasses();
  });
}

// Takes off trailing digits only: "Sheet12" gives "Sheet", while "A1b" stays as it is.
std::string StripDigits(std::string s) {
  while (!s.empty() && s.back() >= '0' && s.back() <= '9') s.pop_back();
  return s;
}

}  // namespace

// The report constructor asks the factory for its scripter, so a factory set later does not reach
// reports that already exist.
void SetPDScripterFactory(TPDScripterFactory factory) { gScripterFactory = std::move(factory); }
void SetPDProgressHook(TPDProgressHook hook) { gProgressHook = std::move(hook); }
void SetPDReportFreeHook(TPDReportFreeHook hook) { gReportFreeHook = std::move(hook); }
const TPDProgressHook& PDProgressHook() { return gProgressHook; }
int64_t PDScriptRunCount() { return gScriptRuns; }
void SetPDCollectionHooks(TPDCollectionHooks hooks) { gCollectionHooks = std::move(hooks); }
const std::string& NoneCaption() { return gNoneCaption; }
const std::string& InvalidCaption() { return gInvalidCaption; }

// ---------------------------------------------------------------------------
// TPDObject

TPDObject::TPDObject(TComponent* owner, bool attach)
    : TComponent(nullptr), FReport(ReportOf(owner)), FScript(std::make_unique<TStringList>()) {
  // Derived classes pass attach as false and call Attach from their own constructor body. Joined
  // from here, they would meet the parent's rules before their own members exist.
  if (attach) Attach(owner);
}

// FConstructing is true only while the parent is being set; TPDBand::SetParent reads it to leave
// the band's own width alone.
void TPDObject::Attach(TComponent* owner) {
  FConstructing = true;
  if (auto* c = dynamic_cast<TPDContainer*>(owner)) SetParent(c);
  // Joins the report only once placed: a refused object leaves nothing behind.
  if (FReport && FReport != this) FReport->InsertComponent(this);
  FConstructing = false;
}

// Leaving the parent's list here is what lets the delete loops of containers end. The report skips
// the scripter call for itself, since FReport then points at the object being destroyed.
TPDObject::~TPDObject() {
  if (FParent) FParent->RemoveChild(this);
  if (FReport && FReport != this && FReport->Scripter()) FReport->Scripter()->LayoutChanged();
}

bool TPDObject::IsLoading() const { return FReport && FReport->Loading(); }

// An empty name is accepted only from a stream; in editing it is ignored and the old name stays.
void TPDObject::SetObjectName(const std::string& name) {
  if (name.empty() && !IsLoading()) return;
  SetName(name);
}

// Replaces the number at the end of the base with the first free one, counting from 1. With Sheet1
// and Sheet2 taken, "Sheet1" gives Sheet3. The object's own current name counts as free. While
// loading nothing is suggested, as the name comes from the stream.
void TPDObject::Suggest(const std::string& base) {
  if (!FReport || IsLoading()) return;
  std::string stem = StripDigits(base);
  for (int n = 1;; ++n) {
    std::string name = stem + std::to_string(n);
    TComponent* other = FReport->FindComponent(name);
    if (!other || other == this) {
      SetName(name);
      return;
    }
  }
}

// Passes the object itself along, so that its present bounds do not collide with the new ones.
// Outside loading an object with neither a given container nor a parent throws.
bool TPDObject::CanSetBounds(const TPDRect& r, TPDContainer* container) {
  if (IsLoading()) return true;
  if (!container) container = FParent;
  if (!container) throw EPDLayoutError("A bounds check needs a container: " + GetName());
  return container->CanPlace(ClassType(), r, this);
}

// A column past the parent's right edge is pulled back to the last one: in a width of 40, 50
// becomes 39. A negative value or a place the parent refuses leaves the old position without an
// error.
void TPDObject::SetLeft(int32_t v) {
  if (IsLoading()) {
    FLeft = v;
    return;
  }
  if (v < 0 || v == FLeft) return;
  if (FParent && v >= FParent->GetWidth()) v = FParent->GetWidth() - 1;
  // Tested again because the clamping may have produced the current value, or -1 when the parent's
  // width is 0.
  if (v < 0 || v == FLeft) return;
  TPDRect r = Bounds();
  r.Left = v;
  if (!CanSetBounds(r, nullptr)) return;
  FLeft = v;
}

// Rows for children start at 1. An object reaching the parent's bottom is moved up to end on the
// last row: with parent height 10 and own height 2, row 9 becomes 8, which fills rows 8 and 9.
void TPDObject::SetTop(int32_t v) {
  if (IsLoading()) {
    FTop = v;
    return;
  }
  if (v < 1 || v == FTop) return;
  if (FParent && v + GetHeight() >= FParent->GetHeight()) v = FParent->GetHeight() - GetHeight();
  if (v < 1 || v == FTop) return;
  TPDRect r = Bounds();
  r.Top = v;
  if (!CanSetBounds(r, nullptr)) return;
  FTop = v;
}

// Cut to what is left of the parent's width: at column 30 of 40 a request for 20 gives 10. The
// result is at least 1 before the parent is asked.
void TPDObject::SetWidth(int32_t v) {
  if (IsLoading()) {
    FWidth = v;
    return;
  }
  if (v == FWidth) return;
  if (FParent && GetLeft() + v > FParent->GetWidth()) v = FParent->GetWidth() - GetLeft();
  if (v < 1) v = 1;
  TPDRect r = Bounds();
  r.Width = v;
  if (!CanSetBounds(r, nullptr)) return;
  FWidth = v;
}

void TPDObject::SetHeight(int32_t v) {
  if (IsLoading()) {
    FHeight = v;
    return;
  }
  if (v == FHeight) return;
  // A document is not cut to the report's height. Other objects are: at row 5 of a parent 12 rows
  // high, a height of 10 becomes 7.
  if (FParent && !dynamic_cast<TPDDocument*>(this) && GetTop() + v >= FParent->GetHeight()) {
    v = FParent->GetHeight() - GetTop();
  }
  if (v < 1) v = 1;
  TPDRect r = Bounds();
  r.Height = v;
  if (!CanSetBounds(r, nullptr)) return;
  FHeight = v;
}

// Adds up the offsets of the whole parent chain. The setters subtract the parent's share first, so
// SetLeft and SetTop still apply their limits to relative values.
int32_t TPDObject::AbsLeft() const { return GetLeft() + (FParent ? FParent->AbsLeft() : 0); }
int32_t TPDObject::AbsTop() const { return GetTop() + (FParent ? FParent->AbsTop() : 0); }
void TPDObject::SetAbsLeft(int32_t v) { SetLeft(v - (FParent ? FParent->AbsLeft() : 0)); }
void TPDObject::SetAbsTop(int32_t v) { SetTop(v - (FParent ? FParent->AbsTop() : 0)); }

void TPDObject::SetParent(TPDContainer* parent) {
  if (parent == FParent) return;
  if (FParent) FParent->RemoveChild(this);
  // FParent stays null until the new parent has taken the object, so a failing AddChild leaves no
  // pointer to the old parent, which has already dropped it.
  FParent = nullptr;
  if (parent) {
    parent->AddChild(this);
    FParent = parent;
  }
}

bool TPDObject::IsSimple() const { return FScript->Count() == 0; }

// Starts with the object itself, so a document answers with itself; a report, or an object outside
// any document, gives null.
TPDDocument* TPDObject::GetDocument() const {
  for (const TPDObject* o = this; o; o = o->FParent) {
    if (auto* d = dynamic_cast<const TPDDocument*>(o)) return const_cast<TPDDocument*>(d);
  }
  return nullptr;
}

// Empty scripts need no scripter but still count as runs, so progress moves on for objects without
// code. A run that throws is not counted.
void TPDObject::RunObjectScript(const std::string& name, const TStrings& lines) {
  if (lines.Count() > 0) {
    TPDScripter* s = FReport ? FReport->Scripter() : nullptr;
    if (!s) throw EPDLayoutError("no scripter");
    s->RunProc(name, lines);
  }
  ++gScriptRuns;
  // Every 50th run reports a step: run 100 calls the hook with 2.
  if (gScriptRuns % 50 == 0 && gProgressHook) gProgressHook(int32_t(gScriptRuns / 50), 0);
}

TOutBuffer* TPDObject::OutBuffer() const { return FReport ? FReport->Printer()->CurrentBuffer() : nullptr; }

// The right and bottom edges are outside: an object at column 5 with client width 10 holds columns
// 5 to 14.
bool TPDObject::ContainsPoint(int32_t x, int32_t y) const {
  int32_t l = AbsLeft(), t = AbsTop();
  return x >= l && x < l + ClientWidth() && y >= t && y < t + ClientHeight();
}

// Answers 0 for header, 1 for body and 2 for footer, the numbers the sections are constructed
// with. With sizes 1, 3, 1, row 0 is header, rows 1 to 3 are body and row 4 is footer.
int TPDBand::SectionKindOfRow(int32_t row) const {
  if (row < FHeader->GetSize()) return 0;
  if (row >= GetHeight() - FFooter->GetSize()) return 2;
  return 1;
}

// The codes differ from SectionKindOfRow: here the body is 2 and the footer 1, and 3 means no
// section. With header 2, body 3, footer 1, row 1 gives 0, row 2 gives 2, row 5 gives 1 and row 0
// gives 3. CanPlace only compares the codes with each other.
int TPDObject::SectionOfRow(int32_t row, int32_t height) const {
  const TPDBand* band = OwningBand(const_cast<TPDObject*>(this));
  if (row < 1 || row >= height || !band) return 3;
  int32_t h = band->Header()->GetSize(), b = band->Body()->GetSize();
  if (row < h) return 0;
  if (row < h + b) return 2;
  return 1;
}

// A band is its own owning band; anything but a band or memo has none.
TPDBand* TPDObject::OwningBand(TObject* obj) {
  if (auto* b = dynamic_cast<TPDBand*>(obj)) return b;
  if (auto* m = dynamic_cast<TPDMemo*>(obj)) return m->Band();
  return nullptr;
}

void TPDObject::ForEachChild(TPDContainer* container, const std::function<void(TPDObject*)>& action, bool recursive) {
  // Works on a copy of the list, so the action may add or remove children without upsetting the
  // loop. It must not delete a later sibling, nor the child itself in a recursive walk, since
  // those pointers are still used.
  std::vector<TPDObject*> children = container->Children();
  for (TPDObject* c : children) {
    action(c);
    if (recursive) {
      if (auto* sub = dynamic_cast<TPDContainer*>(c)) ForEachChild(sub, action, true);
    }
  }
}

// ---------------------------------------------------------------------------
// TPDContainer

TPDContainer::TPDContainer(TComponent* owner, bool attach) : TPDObject(owner, false) {
  FIsContainer = true;
  if (attach) Attach(owner);
}

// Each child takes itself off FChildren in its destructor, so the list shrinks until the loop
// ends.
TPDContainer::~TPDContainer() {
  while (!FChildren.empty()) delete FChildren.back();
}

void TPDContainer::AddChild(TPDObject* child) {
  // A child is listed once, which also keeps FContainerCount right.
  if (std::find(FChildren.begin(), FChildren.end(), child) != FChildren.end()) return;
  FChildren.push_back(child);
  if (child->FIsContainer) ++FContainerCount;
}

void TPDContainer::RemoveChild(TPDObject* child) {
  auto it = std::find(FChildren.begin(), FChildren.end(), child);
  if (it == FChildren.end()) return;
  FChildren.erase(it);
  // Reads a field instead of testing the type: when a child's destructor calls this, its derived
  // part is already gone and a dynamic_cast to TPDContainer would fail.
  if (child->FIsContainer) --FContainerCount;
}

// Orders by row, then by column; children at the same spot keep their order.
void TPDContainer::SortChildren() {
  std::stable_sort(FChildren.begin(), FChildren.end(), [](TPDObject* a, TPDObject* b) {
    if (a->GetTop() != b->GetTop()) return a->GetTop() < b->GetTop();
    return a->GetLeft() < b->GetLeft();
  });
}

// Decides whether the bounds are free among the children. The object being moved is passed as obj
// and skipped; for a new one obj may be null.
bool TPDContainer::CanPlace(TClass cls, const TPDRect& r, const TPDObject* obj) const {
  if (r.Top < 1) return false;
  const auto* band = dynamic_cast<const TPDBand*>(this);
  if (band) {
    int32_t h = band->GetHeight();
    if (r.Top + r.Height > h) return false;
    // An object must lie wholly in one section. With a header of 2 rows, top 1 and height 2 would
    // cover a header row and a body row, so it is refused.
    if (SectionOfRow(r.Top, h) != SectionOfRow(r.Top + r.Height - 1, h)) return false;
  }
  for (TPDObject* c : FChildren) {
    if (c == obj) continue;
    TPDRect cr = c->Bounds();
    if (band && cr.Height > 0) {
      int32_t h = band->GetHeight();
      // A neighbour that already crosses a section border blocks every placement in this band,
      // even one far away from it.
      if (SectionOfRow(cr.Top, h) != SectionOfRow(cr.Top + cr.Height - 1, h)) return false;
    }
    if (dynamic_cast<TPDBand*>(c)) {
      // Bands span their parent's width: only rows can collide.
      if (r.Top < cr.Top + cr.Height && cr.Top < r.Top + r.Height) return false;
    } else if (r.Overlaps(cr)) {
      return false;
    }
  }
  (void)cls;
  return true;
}

// Finds the innermost container under the point; the first matching child in list order wins.
// Children are asked before the container's own area is tested, so one lying outside that area is
// still found.
TPDContainer* TPDContainer::FindContainerAt(int32_t x, int32_t y) {
  for (TPDObject* c : FChildren) {
    if (auto* sub = dynamic_cast<TPDContainer*>(c); sub && sub->ContainsPoint(x, y)) return sub->FindContainerAt(x, y);
  }
  return ContainsPoint(x, y) ? this : nullptr;
}

// Hidden children do not count: a script in an invisible memo leaves the container simple.
bool TPDContainer::IsSimple() const {
  if (!TPDObject::IsSimple()) return false;
  for (TPDObject* c : FChildren) {
    if (c->GetVisible() && !c->IsSimple()) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Collections

void TPDReportParam::Assign(TPersistent* source) {
  if (auto* p = dynamic_cast<TPDReportParam*>(source)) {
    FFieldName = p->FFieldName;
    FRefID = p->FRefID;
    FValue = p->FValue;
    return;
  }
  TCollectionItem::Assign(source);
}

std::string TPDReportParam::GetRefName() const {
  return gCollectionHooks.NameOf ? gCollectionHooks.NameOf(FRefID) : std::string();
}

void TPDReportParam::SetRefName(const std::string& v) {
  if (!gCollectionHooks.NumberOf) return;
  // A result of 0 means the name has no number, and the old reference is kept.
  if (int32_t n = gCollectionHooks.NumberOf(v); n != 0) FRefID = n;
}

std::string TPDReportParam::GetDisplayName() const {
  const auto& hooks = PDReferenceHooks();
  return hooks.Resolver ? hooks.Resolver(FValue, FRefID) : std::string();
}

int TPDReportParams::IndexOf(std::string_view fieldName) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(Items(i)->FFieldName, fieldName)) return i;
  }
  return -1;
}

TPDReportParam* TPDReportParams::Find(std::string_view fieldName) const {
  int i = IndexOf(fieldName);
  return i < 0 ? nullptr : Items(i);
}

void TPDReportParams::Clear() {
  TCollection::Clear();
  // The filter is made of conditions on these parameters, so it goes with them.
  FFilter.clear();
}

// Keeps only the conditions, split at semicolons, whose left side names a parameter already in the
// list; so the parameters must be added first. With only Date present, "Date>=5;Shop=2" becomes
// "Date>=5". Pieces without one of the three operators are dropped, and kept ones are copied as
// written.
void TPDReportParams::SetFilter(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view cond = text.substr(pos, end - pos);
    size_t op = std::string_view::npos;
    // The earliest operator wins, so in "Date>=5" the field ends at 4, where ">=" starts, and not
    // at 5, where "=" alone is found. An operator not found gives npos, the largest value, which
    // min passes over.
    for (std::string_view o : {"<=", ">=", "="}) op = std::min(op, cond.find(o));
    if (op != std::string_view::npos && IndexOf(Trim(cond.substr(0, op))) >= 0) {
      if (!out.empty()) out += ';';
      out.append(cond);
    }
    pos = end + 1;
  }
  FFilter = std::move(out);
}

std::string TPDVariable::GetTypeStr() const {
  if (FKind == vtInteger) return "integer";
  return VarTypeDeclName(FKind);
}

// Reverses GetTypeStr: "integer" is handled apart in both, and the rest is looked up by its
// declared name. An unknown text sets vtNone and does not keep the former kind.
void TPDVariable::SetTypeStr(const std::string& v) {
  if (SameText(v, "integer")) {
    FKind = vtInteger;
    return;
  }
  for (int k = vtString; k <= vtLongString; ++k) {
    if (SameText(v, VarTypeDeclName(TVarType(k)))) {
      FKind = TVarType(k);
      return;
    }
  }
  FKind = vtNone;
}

void TPDVariable::Assign(TPersistent* source) {
  if (auto* v = dynamic_cast<TPDVariable*>(source)) {
    FAltSysName = v->FAltSysName;
    FUserName = v->FUserName;
    FSysName = v->FSysName;
    FKind = v->FKind;
    return;
  }
  TCollectionItem::Assign(source);
}

TPDVariable* TPDVariables::Add(const std::string& name, TVarType kind) { return AddEx(name, name, kind, ""); }

TPDVariable* TPDVariables::AddEx(const std::string& userName, const std::string& sysName, TVarType kind,
                                 const std::string& altSysName) {
  auto* v = static_cast<TPDVariable*>(TCollection::Add());
  v->FUserName = userName;
  v->FSysName = sysName;
  v->FKind = kind;
  v->FAltSysName = altSysName;
  return v;
}

// One variable answers to its user name, system name and alternative system name; the first match
// in list order wins.
int TPDVariables::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const TPDVariable* v = Items(i);
    if (SameText(v->FUserName, name) || SameText(v->FSysName, name) || SameText(v->FAltSysName, name)) return i;
  }
  return -1;
}

TPDVariables& PDGlobalVariables() {
  // Built at the first call and never freed, so the returned reference holds until the process
  // ends. The entries start without a type.
  static TPDVariables* vars = [] {
    auto* v = new TPDVariables();
    for (const char* n : {"Now", "CatValue", "CatName", "PageNo", "RecCount", "RecNo", "Ret", "MaketName",
                          "MaketComment", "RestaurantCode", "CurShiftNum", "CurShiftDate", "CurCashShiftNum"}) {
      v->Add(n, vtNone);
    }
    return v;
  }();
  return *vars;
}

// ---------------------------------------------------------------------------
// TPDReport

TPDReport::TPDReport()
    : TPDContainer(nullptr, false),
      FPrinter(std::make_unique<TPDPrinter>()),
      FIVars(std::make_unique<TPDVariables>()),
      FUnionTables(std::make_unique<TPDUnionItems>()),
      FRepParams(std::make_unique<TPDReportParams>()) {
  RegisterLayoutClasses();
  PDGlobalVariables();
  GetCurrentFormatSettings(MainFormat);
  AltFormat = MainFormat;
  // A report has no owner to take its report from, so it points at itself. This comes before the
  // scripter factory, which is handed the report.
  FReport = this;
  if (gScripterFactory) FScripter = gScripterFactory(this);
  FWidth = 40;
  FPrinter->SetPageWidth(40);
  FHeight = 60;
  FConstructing = false;
  SetName("Report");
}

// The free hook runs while the layout is still whole. Clear then deletes the objects while the
// report's members exist, because their destructors reach back to its scripter.
TPDReport::~TPDReport() {
  if (gReportFreeHook) gReportFreeHook(this);
  Clear();
  FChildren.clear();
}

// Empties the report for reuse: the tree, variables, union tables, parameters and pass settings
// go, while page size, format settings and the scripter stay. The component count is read anew at
// each turn, since a deleted container takes its children along.
void TPDReport::Clear() {
  if (FScripter) FScripter->LayoutChanged();
  // Containers free their children; the rest go one by one, last first.
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  FChildren.clear();
  FContainerCount = 0;
  FIVars->Clear();
  FUnionTables->Clear();
  FRepParams->Clear();
  FFixedHeight = 0;
  FTwoPasses = true;
  FXMLEncoding.clear();
}

void TPDReport::AddChild(TPDObject* child) {
  // Anything but a document is left out of the list without an error.
  if (!dynamic_cast<TPDDocument*>(child)) return;
  TPDContainer::AddChild(child);
}

void TPDReport::SetWidth(int32_t v) {
  FWidth = v;
  // The printer's page width must follow, because new documents take their width from it.
  FPrinter->SetPageWidth(v);
}

// ---------------------------------------------------------------------------
// TPDDocument

TPDDocument::TPDDocument(TComponent* owner) : TPDContainer(owner, false) {
  if (FReport) FWidth = FReport->Printer()->PageWidth();
  FHeight = 40;
  Attach(owner);
  Suggest("Sheet1");
}

void TPDDocument::SetWidth(int32_t v) {
  FWidth = v;  // the bands take their parent's width
}

// A height that would cut a child is refused as a whole, not clamped: a band at row 5 with 3 rows
// needs at least 8.
void TPDDocument::SetHeight(int32_t v) {
  if (IsLoading()) {
    FHeight = v;
    return;
  }
  if (v == FHeight) return;
  if (v < 1) v = 1;
  for (TPDObject* c : FChildren) {
    if (c->GetTop() + c->GetHeight() > v) return;  // would cut a child
  }
  FHeight = v;
}

// A document takes bands only; the base class then checks the rows.
bool TPDDocument::CanPlace(TClass cls, const TPDRect& r, const TPDObject* obj) const {
  if (!cls->InheritsFrom(TPDBand::ClassInfo())) return false;
  return TPDContainer::CanPlace(cls, r, obj);
}

// Sorts by position first and by kind of band second. The second sort is stable, so bands of equal
// rank keep their row order: page header, report title, the data bands, report summary, page
// footer.
void TPDDocument::SortChildren() {
  TPDContainer::SortChildren();
  auto rank = [](TPDObject* o) {
    auto* b = dynamic_cast<TPDBand*>(o);
    if (!b) return 2;
    switch (b->GetBandType()) {
      case btPageHeader: return 0;
      case btReportTitle: return 1;
      case btReportSummary: return 3;
      case btPageFooter: return 4;
      default: return 2;
    }
  };
  std::stable_sort(FChildren.begin(), FChildren.end(), [&](TPDObject* a, TPDObject* b) { return rank(a) < rank(b); });
}

// A document's own 0 means "take the report's value".
int32_t TPDDocument::GetFixedHeight() const {
  if (FFixedHeight != 0 || !FReport) return FFixedHeight;
  return FReport->GetFixedHeight();
}

void TPDDocument::SetFixedHeight(int32_t v) {
  FFixedHeight = v;
  // The value is passed up when this is the only document or the report has none yet. With several
  // documents and a report value already set, it stays local.
  if (FReport && !IsLoading() && (FReport->ChildCount() == 1 || FReport->GetFixedHeight() == 0)) {
    FReport->SetFixedHeight(v);
  }
}

// A value equal to the report's need not be written, as an own 0 reads back as the same height.
bool TPDDocument::IsFixedHeightStored() const {
  return FFixedHeight != 0 && (!FReport || FFixedHeight != FReport->GetFixedHeight());
}

// These settings live in the report, so changing them through one document changes them for all
// its documents. Without a report the getters answer false, null or empty and the setters do
// nothing.
bool TPDDocument::GetTwoPasses() const { return FReport && FReport->GetTwoPasses(); }
void TPDDocument::SetTwoPasses(bool v) {
  if (FReport) FReport->SetTwoPasses(v);
}
TPDVariables* TPDDocument::IVars() const { return FReport ? FReport->IVars() : nullptr; }
TPDUnionItems* TPDDocument::UnionTables() const { return FReport ? FReport->UnionTables() : nullptr; }
TPDReportParams* TPDDocument::RepParams() const { return FReport ? FReport->RepParams() : nullptr; }
std::string TPDDocument::GetXMLEncoding() const { return FReport ? FReport->GetXMLEncoding() : std::string(); }
void TPDDocument::SetXMLEncoding(const std::string& v) {
  if (FReport) FReport->SetXMLEncoding(v);
}

// ---------------------------------------------------------------------------
// TBandSection

void TBandSection::SetSize(int32_t v) {
  if (!FBand || FBand->IsLoading()) {
    FSize = v;
    return;
  }
  // Outside loading the band decides, since children may have to move or may forbid the change.
  FBand->ResizeSection(this, v);
}

void TBandSection::SetDoubleWidth(bool v) {
  FDoubleWidth = v;  // the band's width follows (TPDBand::GetWidth)
}

// ---------------------------------------------------------------------------
// TPDBand

TPDBand::TPDBand(TComponent* owner)
    : TPDContainer(owner, false),
      FHeader(std::make_unique<TBandSection>(this, 0)),
      FBody(std::make_unique<TBandSection>(this, 1)),
      FFooter(std::make_unique<TBandSection>(this, 2)),
      FBeforeStart(std::make_unique<TStringList>()),
      FAfterFinish(std::make_unique<TStringList>()),
      FCalcFields(std::make_unique<TPDFieldDefs>()) {
  // The sections exist before the band joins its parent, whose rules read
  // the band's height.
  Attach(owner);
  Suggest("Band1");
}

TPDBand::~TPDBand() {
  // Children first: their rules read the sections.
  while (!FChildren.empty()) delete FChildren.back();
}

// The band owns the data set; the returned pointer holds until the next call, ReleaseOwnDataSet or
// the band's end.
TPDDataSet* TPDBand::SetOwnDataSet(std::unique_ptr<TPDDataSet> ds) {
  FOwnDataSet = std::move(ds);
  FDataSet = FOwnDataSet.get();
  return FDataSet;
}

// The band's and the report's pointers are cleared before the data set is destroyed, so neither is
// left dangling. Pointers to another data set are kept.
void TPDBand::ReleaseOwnDataSet() {
  if (!FOwnDataSet) return;
  if (FDataSet == FOwnDataSet.get()) FDataSet = nullptr;
  if (FReport && FReport->CurrentDataSet == FOwnDataSet.get()) FReport->CurrentDataSet = nullptr;
  FOwnDataSet.reset();
}

// The parent's width rules; FWidth counts only for a band without a parent. One double-width
// section halves the whole band, 40 to 20, and a double-width band nested inside that one gets 10.
int32_t TPDBand::GetWidth() const {
  int32_t w = FParent ? FParent->GetWidth() : FWidth;
  if (FHeader->GetDoubleWidth() || FBody->GetDoubleWidth() || FFooter->GetDoubleWidth()) w /= 2;
  return w;
}

int32_t TPDBand::GetHeight() const { return FHeader->GetSize() + FBody->GetSize() + FFooter->GetSize(); }

void TPDBand::SetHeight(int32_t v) {
  // While loading the sections carry the height.
  if (IsLoading()) return;
  if (v < 1) v = 1;
  int32_t h = FHeader->GetSize(), b = FBody->GetSize(), f = FFooter->GetSize();
  if (v == h + b + f) return;
  // Only a surrounding band limits the height; a document does not.
  if (FParent && !dynamic_cast<TPDDocument*>(FParent) && GetTop() + v > FParent->GetHeight()) return;
  switch (FBandType) {
    case btReportTitle:
    case btPageHeader: FHeader->SetSizeRaw(std::max(0, v - b - f)); break;
    case btReportSummary:
    case btPageFooter: FFooter->SetSizeRaw(std::max(0, v - h - b)); break;
    default:
      // The body takes the difference first. If it is not enough, the footer is cut next and the
      // header last: sizes 2, 3, 2 set to height 1 give excess 3, so the footer loses 2 and the
      // header 1.
      if (v >= h + f) {
        FBody->SetSizeRaw(v - h - f);
      } else {
        FBody->SetSizeRaw(0);
        int32_t excess = h + f - v;
        int32_t cutF = std::min(f, excess);
        FFooter->SetSizeRaw(f - cutF);
        FHeader->SetSizeRaw(h - (excess - cutF));
      }
  }
}

// A wrong parent throws before anything changes; null is allowed and detaches the band. Bands
// start at column 0, as they span their parent.
void TPDBand::SetParent(TPDContainer* parent) {
  if (parent && !dynamic_cast<TPDDocument*>(parent) && !dynamic_cast<TPDBand*>(parent)) {
    throw EPDLayoutError("A band belongs to a document or a band: " + GetName());
  }
  TPDContainer::SetParent(parent);
  FLeft = 0;
  if (parent && !FConstructing) FWidth = parent->GetWidth();
}

int32_t TPDBand::SectionStart(const TBandSection* s) const {
  if (s == FHeader.get()) return 0;
  if (s == FBody.get()) return FHeader->GetSize();
  return FHeader->GetSize() + FBody->GetSize();
}

// The range excludes its end: a child at row 3 with height 2 holds rows 3 and 4, so rows 5 to 7
// are free.
bool TPDBand::RowsFree(int32_t from, int32_t to) const {
  for (TPDObject* c : FChildren) {
    if (c->GetTop() < to && from < c->GetTop() + c->GetHeight()) return false;
  }
  return true;
}

void TPDBand::MoveChildren(int32_t fromRow, int32_t delta) {
  for (TPDObject* c : FChildren) {
    // Writes FTop directly: SetTop would test each child against section sizes that have not
    // changed yet.
    if (c->GetTop() >= fromRow) c->FTop += delta;
  }
}

// In data bands the header and footer trade rows with the body. In all other cases the band itself
// grows or shrinks. A change that children or the parent forbid is dropped without an error.
void TPDBand::ResizeSection(TBandSection* s, int32_t size) {
  if (size < 0) size = 0;
  int32_t old = s->GetSize();
  if (size == old) return;
  int32_t delta = size - old;
  int32_t start = SectionStart(s);
  const bool data = FBandType == btMasterData || FBandType == btDetailData;
  if (data && s != FBody.get()) {
    // The rows come from the body or go back to it: the height stays.
    int32_t body = FBody->GetSize() - delta;
    // The body cannot give more rows than it has.
    if (body < 0) return;
    int32_t bodyStart = SectionStart(FBody.get());
    if (delta > 0) {
      // The body's rows next to this section change sides: they must be free.
      int32_t from = s == FHeader.get() ? bodyStart : bodyStart + FBody->GetSize() - delta;
      if (!RowsFree(from, from + delta)) return;
    } else {
      // Rows go back on the side that touches the body: the header's last ones or the footer's
      // first ones. A footer on rows 5 to 7 cut to 1 needs rows 5 and 6 free.
      int32_t from = s == FHeader.get() ? start + size : start;
      if (!RowsFree(from, from - delta)) return;
    }
    s->SetSizeRaw(size);
    FBody->SetSizeRaw(body);
    return;
  }
  if (delta < 0) {
    // Only free rows at the section's end go; the children below move up.
    if (!RowsFree(start + size, start + old)) return;
    // With header 2 and body 3, cutting the body to 1 needs rows 3 and 4 free and moves children
    // from row 5 on up by 2.
    MoveChildren(start + old, delta);
  } else {
    if (FParent && !dynamic_cast<TPDDocument*>(FParent) && GetTop() + GetHeight() + delta > FParent->GetHeight()) {
      return;
    }
    MoveChildren(start + old, delta);
  }
  // Stored last, since the start row, the free rows and the moves above are worked out from the
  // old size.
  s->SetSizeRaw(size);
}

// Keeps the total height and deals it out anew: a height of 5 becomes a header of 5 for a title, a
// footer of 5 for a summary, and header 1 with body 4 for other bands. While loading only the type
// is stored, as the stream brings the section sizes.
void TPDBand::SetBandType(TPDBandType t) {
  FBandType = t;
  if (IsLoading()) return;
  int32_t h = GetHeight();
  switch (t) {
    case btReportTitle:
    case btPageHeader:
      FHeader->SetSizeRaw(h);
      FBody->SetSizeRaw(0);
      FFooter->SetSizeRaw(0);
      break;
    case btReportSummary:
    case btPageFooter:
      FFooter->SetSizeRaw(h);
      FHeader->SetSizeRaw(0);
      FBody->SetSizeRaw(0);
      break;
    default:
      FHeader->SetSizeRaw(std::min(1, h));
      FFooter->SetSizeRaw(0);
      FBody->SetSizeRaw(h - FHeader->GetSize());
  }
  if (t == btPageHeader && FChildren.empty()) AddMemo("memPageNum", kPageNumberContent);
}

// Sets the bounds directly, without the placement test, on row 1 across the whole band. The band's
// destructor frees the memo.
TPDMemo* TPDBand::AddMemo(const std::string& name, const std::string& content) {
  auto* m = new TPDMemo(this);
  m->FLeft = 0;
  m->FTop = 1;
  m->FWidth = GetWidth();
  m->FHeight = 1;
  m->Content()->SetText(content);
  // A name made of the field must be an identifier; else the memo keeps
  // the plain suggestion.
  std::string n = name;
  for (char& c : n) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
  }
  // Suggest adds the number, so "memShop Name" ends as memShop_Name1 if that is free.
  m->Suggest(IsValidIdent(n) ? n : "Memo1");
  return m;
}

// The first category given to an empty band adds a memo showing it. Loading skips this, because
// the stream brings its own memos.
void TPDBand::SetCategory(const std::string& v) {
  FCategory = v;
  if (IsLoading() || !FChildren.empty() || v.empty()) return;
  // The memo sits on row 1, and with a header of one row that row would belong to the body.
  if (FHeader->GetSize() == 1) FHeader->SetSizeRaw(2);
  AddMemo("mem" + v, "CatValue [CatValue]");
}

void TPDBand::SetDataSetName(const std::string& v) {
  FDataSetName = v;
  // Cleared first, so a name that cannot be resolved leaves no link to the former data set. The
  // name itself is kept.
  FDataSet = nullptr;
  if (FReport && FReport->DataSource() && !v.empty()) FDataSet = FReport->DataSource()->FindDataSet(v, false);
}

bool TPDBand::CanPlace(TClass cls, const TPDRect& r, const TPDObject* obj) const {
  return TPDContainer::CanPlace(cls, r, obj);
}

// Besides simple children the band needs empty start and finish scripts, no filter and a data set
// marked as one-row.
bool TPDBand::IsSimple() const {
  if (!TPDContainer::IsSimple()) return false;
  if (FBeforeStart->Count() || FAfterFinish->Count() || !FFilter.empty() || !FReport) return false;
  return FDataSet && FDataSet->GetOneRowDataset();
}

bool TPDBand::IsPropertyShown(const std::string& name) const {
  if (SameText(name, "Width") || SameText(name, "Left")) return false;
  // In these four kinds one section carries the whole height, so the section sizes and the data
  // set are hidden.
  const bool edge = FBandType == btReportTitle || FBandType == btReportSummary || FBandType == btPageHeader ||
                    FBandType == btPageFooter;
  if (edge && (SameText(name, "Header.Size") || SameText(name, "Footer.Size") || SameText(name, "DataSet"))) {
    return false;
  }
  if (SameText(name, "CATEGORY")) return dynamic_cast<TPDBand*>(FParent) != nullptr;
  // Hidden only for a virtual data set; without a data set it is shown.
  if (SameText(name, "CALCFIELDS")) return !(FDataSet && FDataSet->IsVirtual());
  return true;
}

std::string TPDBand::DefaultPropertyName() const {
  if (FBandType == btMasterData) return "DataSetName";
  if (FBandType == btDetailData) return "Category";
  return std::string();
}

// ---------------------------------------------------------------------------
// TPDMemo

TPDMemo::TPDMemo(TComponent* owner)
    : TPDObject(owner, false), FContent(std::make_unique<TStringList>()), FLines(std::make_unique<TStringList>()) {
  FWidth = 40;
  FHeight = 1;
  Attach(owner);
  Suggest("Memo1");
}

void TPDMemo::SetParent(TPDContainer* parent) {
  auto* band = dynamic_cast<TPDBand*>(parent);
  if (parent && !band) throw EPDLayoutError("A memo belongs to a band: " + GetName());
  TPDObject::SetParent(parent);
  // Set after the base class has accepted the parent; a null parent clears the band too.
  FBand = band;
}

// Text without brackets is simple. Otherwise the memo must be one row high and its first line must
// be exactly one bracketed call: "[Price]" passes, while "[Price] each", "[]" and "[A][B]" do not.
bool TPDMemo::IsSimple() const {
  if (!TPDObject::IsSimple()) return false;
  std::string text = FContent->Text();
  if (text.find_first_of("[]") == std::string::npos) return true;
  if (FHeight != 1 || FContent->Count() == 0) return false;
  const std::string& first = FContent->Get(0);
  size_t close = first.find(']');
  return first.size() >= 3 && first[0] == '[' && close == first.size() - 1 && close > 1 &&
         std::count(text.begin(), text.end(), '[') == 1 && std::count(text.begin(), text.end(), ']') == 1;
}

// ---------------------------------------------------------------------------
// Storage

namespace {

// The report owns the objects as one flat component list, so the writer is given the parent's
// children instead; this keeps the nesting and their order.
void CollectChildren(TComponent* parent, std::vector<TComponent*>& out) {
  if (auto* c = dynamic_cast<TPDContainer*>(parent)) {
    for (TPDObject* o : c->Children()) out.push_back(o);
  }
}

}  // namespace

// Replaces the report's content. The old layout is cleared first, so it is gone even when the
// bytes turn out unreadable.
void LoadLayout(TPDReport& report, std::string_view bytes) {
  report.Clear();
  TMemoryStream binary;
  TMemoryStream* source = &binary;
  std::string_view head = bytes.substr(0, 4);
  // The binary form, bare or behind the resource header the suite's blobs
  // may carry; anything else is read as the text form.
  const bool resource = !bytes.empty() && uint8_t(bytes[0]) == 0xFF;
  if (resource || head == std::string_view(kComponentSignature, 4)) {
    binary.SetSize(int64_t(bytes.size()));
    if (!bytes.empty()) std::memcpy(binary.Memory(), bytes.data(), bytes.size());
    binary.SetPosition(0);
    if (resource) ReadResHeader(binary);
  } else {
    // A text that does not convert throws here, before loading begins, so there is no loading
    // state to undo.
    ObjectTextToBinary(bytes, binary);
    binary.SetPosition(0);
  }
  report.BeginLoading();
  try {
    TComponentStreamReader reader(*source);
    reader.OnError = [](const Exception&) { return true; };
    reader.OnCreateChild = [](TComponent* parent, const std::string& className,
                                     const std::string& name) -> TComponent* {
      TClass cls = GetClass(className);
      // A report can only be the root, so it is refused as a child, just like classes that are not
      // layout objects.
      if (!cls || !cls->InheritsFrom(TPDObject::ClassInfo()) || cls == TPDReport::ClassInfo()) {
        throw EReadError(FormatText("Class %s not found", className.c_str()));
      }
      TPDObject* obj = nullptr;
      if (cls->InheritsFrom(TPDMemo::ClassInfo())) obj = new TPDMemo(parent);
      else if (cls->InheritsFrom(TPDBand::ClassInfo())) obj = new TPDBand(parent);
      else if (cls->InheritsFrom(TPDDocument::ClassInfo())) obj = new TPDDocument(parent);
      else throw EReadError(FormatText("Class %s cannot be read", className.c_str()));
      try {
        // If the name is refused, the object is already in the tree; deleting it takes it out
        // again before the error goes on.
        obj->SetObjectName(name);
      } catch (...) {
        delete obj;
        throw;
      }
      return obj;
    };
    reader.ReadRootComponent(&report);
  } catch (...) {
    // Ends the loading state and drops the half-read tree, so a failed load leaves an empty report
    // that can be used again.
    report.EndLoading();
    report.Clear();
    throw;
  }
  report.EndLoading();
}

// The result is binary and may hold zero bytes, so its length must come from the string's size.
std::string SaveLayout(TPDReport& report) {
  TMemoryStream ms;
  TComponentStreamWriter writer(ms);
  writer.OnGetChildren = CollectChildren;
  writer.WriteRootComponent(&report);
  return std::string(static_cast<const char*>(ms.Memory()), size_t(ms.Size()));
}

std::string SaveLayoutText(TPDReport& report) {
  std::string bin = SaveLayout(report);
  TMemoryStream ms;
  ms.WriteBuffer(bin.data(), int32_t(bin.size()));
  // Writing leaves the position at the end; the conversion has to read from the start.
  ms.SetPosition(0);
  std::string text;
  ObjectBinaryToText(ms, text);
  return text;
}

// ---------------------------------------------------------------------------
// Module start

std::string InitLayoutModule() {
  RegisterLayoutClasses();
  gNoneCaption = TranslateText("[None]");
  gInvalidCaption = TranslateText("[Invalid]");
  // From here on memo text is converted between charsets through these two functions, until
  // DoneLayoutModule removes them.
  SetMemoCharsetHooks({&ConvertTextToCharset, &ConvertTextFromCharset});
  std::string file = LoadEscapeTable();
  std::string note = "classes registered, captions " + gNoneCaption + " " + gInvalidCaption + ", charset hooks installed, ";
  if (file.empty()) {
    note += "no escape file";
  } else {
    // Only the part after the last slash goes into the note: "/etc/esc.tbl" shows as "esc.tbl".
    size_t slash = file.find_last_of('/');
    note += "escape table " + file.substr(slash == std::string::npos ? 0 : slash + 1) + " with " +
            std::to_string(EscapeTableSize()) + " codes";
  }
  return note;
}

// Undoes the escape table and the charset hooks; the registered classes and translated captions
// stay.
void DoneLayoutModule() {
  ClearEscapeTable();
  SetMemoCharsetHooks({});
}

}  // namespace qv::printdoc

namespace qv {
QV_CLASS_IMPL(printdoc::EPDLayoutError)
QV_CLASS_IMPL(printdoc::TPDObject)
QV_CLASS_IMPL(printdoc::TPDContainer)
QV_CLASS_IMPL(printdoc::TPDReportParam)
QV_CLASS_IMPL(printdoc::TPDReportParams)
QV_CLASS_IMPL(printdoc::TPDUnionItem)
QV_CLASS_IMPL(printdoc::TPDUnionItems)
QV_CLASS_IMPL(printdoc::TPDVariable)
QV_CLASS_IMPL(printdoc::TPDVariables)
QV_CLASS_IMPL(printdoc::TPDReport)
QV_CLASS_IMPL(printdoc::TPDDocument)
QV_CLASS_IMPL(printdoc::TBandSection)
QV_CLASS_IMPL(printdoc::TPDBand)
QV_CLASS_IMPL(printdoc::TPDMemo)
}  // namespace qv
