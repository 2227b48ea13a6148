/*
 * Turns the objects offered during a print build into records and installs the hooks that show
 * reference idents as names. The outermost BeginBuild gives each data set spare records, Offer
 * picks the data sets for an object, AddToDataSet has one write its record at the cursor, and the
 * outermost EndBuild trims and sorts. Three numbers steer this: the raw count is the room, the
 * used count the records written, the cursor the place of the next one. Each BeginBuild needs its
 * EndBuild, or the data sets stay in update. FillSystem writes the "System" row directly, past
 * Offer and the filter.
 */
#include "printdoc/orderds/qv7ds.h"

#include "base/errors/coded.h"
#include "base/tasks/tasks.h"
#include "printdoc/data/pdtext.h"
#include "printdoc/layout/pdlayout.h"
#include "refs/functions/qv7func.h"
#include "refs/items/nameditems.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"

namespace qv::printdoc {

namespace {

// Logged, never raised: a reference the data no longer has shows no text.
tErrorDescriptor erItemNotFound{.Code = 406, .Text = "Item %d id not found in collection '%s'."};

constexpr int32_t kBuildGrowth = 100;
constexpr int32_t kCursorGrowth = 50;
constexpr size_t kMaxRefText = 255;

// The main parent of the item of the collection (0 when either is missing).
int32_t MainParentIdent(int32_t collection, int32_t ident) {
  if (ident == 0) return 0;
  // The cast also gives null for an item of another class, which then counts as having no parent.
  auto* item = dynamic_cast<TCustomNamedClassifierItem*>(FindReferentItem(collection, ident, false));
  return item ? item->GetMainParentIdent() : 0;
}

// Ident 0 and an unknown collection give an empty text silently; an ident the collection lacks
// gives one too, but is logged. Longer names are cut, so 300 bytes become 255.
std::string ResolveReference(int32_t ident, int32_t collectionNumber) {
  std::string text;
  TReferentCollection* c = FindReferenceByNumber(collectionNumber);
  if (!c || ident == 0) return text;
  TReferentItem* item = c->FindItemWait(ident, true);
  if (!item) {
    ReportCodedError(erItemNotFound, {ident, c->GetCaption()});
    return text;
  }
  item->GetName(text);
  if (text.size() > kMaxRefText) text.resize(kMaxRefText);
  return text;
}

// Unlike ResolveReference, a path that can't be followed shows kErrorText in the output instead of
// nothing.
std::string PathText(int32_t collectionNumber, int32_t ident, const std::string& path) {
  std::string value;
  if (!GetRefPropValueByPath(collectionNumber, ident, path, value)) return kErrorText;
  return value;
}

// Appends to the list; what it already holds stays.
void PathList(int32_t collectionNumber, TStrings& list, const std::string& prefix) {
  std::vector<std::string> paths;
  ListRefPropPaths(collectionNumber, paths, prefix);
  for (const std::string& p : paths) list.Add(p);
}

}  // namespace

// ---------------------------------------------------------------------------
// Tqv7PDDataSet

bool Tqv7PDDataSet::Accepts(TObject* object) {
  // Without an accepted class no object is accepted. Null is refused here as well, but Offer
  // doesn't ask this for null.
  return object && FAcceptedClass && object->InheritsFrom(FAcceptedClass);
}

void Tqv7PDDataSet::Reset() {
  if (GetOneRowDataset()) SetRawRecCount(1);
}

bool Tqv7PDDataSet::AddRecord(TObject*) { return false; }

// The subclass calls this from its own constructor because in a base constructor the virtual calls
// would not yet reach its GetFixedName and DefineFields.
void Tqv7PDDataSet::Construct() {
  std::string name;
  GetFixedName(name);
  SetInternalName(name);
  SetName(name);
  DefineFields();
}

// ---------------------------------------------------------------------------
// TSystemInfoDataSet

TSystemInfoDataSet::TSystemInfoDataSet() { Construct(); }

void TSystemInfoDataSet::DefineFields() {
  SetOneRowDataset(true);
  SetCaption("System");
  TPDFieldDefs* defs = FieldDefs();
  // Cleared first, so that defining the fields again doesn't double them.
  defs->Clear();
  defs->Add(vtInteger, "Waiter", "Waiter", 63);
  defs->Add(vtInteger, "Station", "Station", 71);
  defs->Add(vtInteger, "CashGroup", "Cash Server", 94);
  defs->Add(vtInteger, "Restaurant", "Restaurant", 137);
  defs->Add(vtInteger, "Printer", "Printer", 70);
  defs->Add(vtString, "WhenLayoutGenerated", "When layout generated", 0)->FDesc =
      "Possible values: OnLoadAllCard, BeforeRecept, AfterReceipt";
}

bool TSystemInfoDataSet::AddRecord(TObject*) {
  // AddToDataSet leaves the cursor behind the row, at 1, so each offer has to bring it back to 0.
  // Answering true makes the row count as used though no value changes.
  SetCursor(0);
  return true;
}

// ---------------------------------------------------------------------------
// Tqv7PDDataSource

Tqv7PDDataSource::Tqv7PDDataSource(TComponent* owner) : TPDDataSource(owner) {}
Tqv7PDDataSource::~Tqv7PDDataSource() = default;

TPDDataSource* Tqv7PDDataSource::GetDataSource() {
  TPDDataSource* source = TPDDataSource::GetDataSource();
  // On a repeated call AddSystem keeps the "System" already there and drops this new one.
  AddSystem(std::make_unique<TSystemInfoDataSet>());
  return source;
}

// The data set must not be null. The answer can be: that happens when a data set of another class
// holds the name.
Tqv7PDDataSet* Tqv7PDDataSource::AddSystem(std::unique_ptr<Tqv7PDDataSet> dataSet) {
  for (int i = 0; i < DataSetCount(); ++i) {
    TPDDataSet* there = DataSet(i);
    if (there && SameText(there->GetName(), dataSet->GetName())) {
      // The one there stays; the new one goes when it leaves this scope.
      if (auto* ours = dynamic_cast<Tqv7PDDataSet*>(there)) return ours;
      return nullptr;
    }
  }
  // Set before the move below, which leaves dataSet empty.
  dataSet->SetOwner(this);
  return static_cast<Tqv7PDDataSet*>(AddDataSet(std::move(dataSet)));
}

void Tqv7PDDataSource::ResetAll() {
  for (int i = 0; i < DataSetCount(); ++i) {
    if (auto* ds = dynamic_cast<Tqv7PDDataSet*>(DataSet(i))) ds->Reset();
  }
}

// A named data set gets the object without being asked whether it accepts it; only the search
// through all data sets asks Accepts.
void Tqv7PDDataSource::Offer(TObject* object, std::string_view dataSetName) {
  auto offerTo = [&](TPDDataSet* ds) {
    if (!ds || (FOneRowOnly && !ds->GetOneRowDataset())) return;
    AddToDataSet(object, ds);
  };
  if (!dataSetName.empty()) {
    offerTo(FindDataSet(dataSetName, false));
    return;
  }
  for (int i = 0; i < DataSetCount(); ++i) {
    TPDDataSet* ds = DataSet(i);
    auto* ours = dynamic_cast<Tqv7PDDataSet*>(ds);
    // Null skips the test and goes to every data set; AddToDataSet then drops those of other
    // classes.
    if (object && !(ours && ours->Accepts(object))) continue;
    offerTo(ds);
  }
}

void Tqv7PDDataSource::AddToDataSet(TObject* object, TPDDataSet* dataSet) {
  auto* ds = dynamic_cast<Tqv7PDDataSet*>(dataSet);
  // The filter is asked about null objects too, so it must cope with them.
  if (!ds || (FFilter && !FFilter(object))) return;
  SwitchTasksIfDue();
  // A refused object moves neither cursor nor counts, so the next one is written to the same
  // record.
  if (!ds->AddRecord(object)) return;
  // Read after AddRecord, so a data set that moves the cursor to write several records has them
  // counted up to the last.
  const int32_t cursor = ds->Cursor();
  // Keeps a free record ahead of the cursor: with 100 records, writing number 99 adds 50 before
  // the cursor moves to 100.
  if (cursor >= ds->RecCount() - 1 && !ds->GetOneRowDataset()) ds->SetRawRecCount(ds->RawRecCount() + kCursorGrowth);
  // The used count only grows here; the cursor then goes to the first record after it, so a write
  // at 3 leaves both at 4.
  if (ds->UsedRecCount() < cursor + 1) ds->SetUsedRecCount(cursor + 1);
  ds->SetCursor(ds->UsedRecCount());
}

void Tqv7PDDataSource::BeginBuild() {
  if (FNesting == 0) {
    FIntfEvents.clear();
    FIntfRef = nullptr;
  }
  // Inner builds only raise the nesting, so records of the outer build keep their place and room.
  if (++FNesting != 1) return;
  for (int i = 0; i < DataSetCount(); ++i) {
    TPDDataSet* ds = DataSet(i);
    if (!ds) continue;
    ds->BeginUpdate();
    // The room is added to what is there: 20 raw records become 120. A one-row data set stays at
    // one.
    ds->SetRawRecCount(ds->GetOneRowDataset() ? 1 : ds->RawRecCount() + kBuildGrowth);
  }
}

// Only the outermost call acts, and only its cancelled flag counts. A cancelled build is neither
// trimmed nor sorted.
void Tqv7PDDataSource::EndBuild(bool cancelled) {
  if (--FNesting != 0) return;
  for (int i = 0; i < DataSetCount(); ++i) {
    TPDDataSet* ds = DataSet(i);
    if (!ds) continue;
    auto* ours = dynamic_cast<Tqv7PDDataSet*>(ds);
    if (!cancelled && ours) {
      // Trimmed before the sort, so that spare records aren't sorted in among the written ones:
      // 150 raw with 4 used become 4.
      ours->SetRawRecCount(ours->UsedRecCount());
      std::string keys;
      ours->GetSortKeys(keys);
      if (!keys.empty()) {
        ours->Open();
        ours->Sort(keys, true);
      }
    }
    // Runs for cancelled builds and data sets of other classes too, to match the BeginUpdate of
    // BeginBuild.
    ds->EndUpdate();
  }
}

void Tqv7PDDataSource::FillSystem(int32_t operatorIdent, int32_t station, const std::string& whenGenerated,
                                  int32_t printer) {
  TPDDataSet* found = FindDataSet("System", false);
  if (!found) found = AddSystem(std::make_unique<TSystemInfoDataSet>());
  if (!found) return;
  // Outside a build the one record may not be there yet: the values would
  // have nowhere to go.
  if (found->RawRecCount() == 0) found->SetRawRecCount(1);
  // The first station other than 0 is remembered; later calls don't replace it.
  if (FStationIdent == 0) FStationIdent = station;
  const int32_t cashGroup = FStationIdent > 0 ? MainParentIdent(71, station) : 0;
  // A station without a cash group falls back to the current restaurant.
  const int32_t restaurant = cashGroup > 0 ? MainParentIdent(94, cashGroup) : GetCurrentRestaurantIdent();
  // The values go to the record at the cursor, which an earlier offer may have left behind the
  // row.
  found->SetCursor(0);
  found->SetValueByName("Waiter", VarType::Integer(operatorIdent));
  found->SetValueByName("Station", VarType::Integer(station));
  found->SetValueByName("CashGroup", VarType::Integer(cashGroup));
  found->SetValueByName("Restaurant", VarType::Integer(restaurant));
  found->SetValueByName("WhenLayoutGenerated", VarType::Str(whenGenerated));
  found->SetValueByName("Printer", VarType::Integer(printer));
  // The row now holds values: the build's end keeps it even when no object
  // was offered to "System" (an order outside a visit).
  if (auto* ours = dynamic_cast<Tqv7PDDataSet*>(found); ours && ours->UsedRecCount() < 1) ours->SetUsedRecCount(1);
}

// ---------------------------------------------------------------------------
// Module start

std::string InitOrderDataSources() {
  TPDVariables& vars = PDGlobalVariables();
  struct TVar {
    const char *User, *System, *Alt;
  };
  static constexpr TVar kVars[] = {
      {"RestaurantName", "System.Restaurant.Name", "System.Restaurant.AltName"},
      {"RestaurantAddr", "System.Restaurant.Address", ""},
      {"ThisStation", "System.Station.Name", "System.Station.AltName"},
      {"CurOperator", "System.Waiter.Name", "System.Waiter.AltName"},
  };
  int added = 0;
  for (const TVar& v : kVars) {
    // A variable that exists keeps its definition and isn't counted, so a second start reports 0
    // added.
    if (vars.IndexOf(v.User) >= 0) continue;
    vars.AddEx(v.User, v.System, vtString, v.Alt);
    ++added;
  }
  TPDReferenceHooks hooks;
  hooks.Resolver = &ResolveReference;
  hooks.PathTest = [](int32_t collection, const std::string& path) { return IsRefPropPathValid(collection, path); };
  hooks.PathText = &PathText;
  hooks.PathKind = [](int32_t collection, const std::string& path) { return GetRefPropPathType(collection, path); };
  hooks.PathList = &PathList;
  SetPDReferenceHooks(std::move(hooks));
  return std::to_string(added) + " layout variables added, reference hooks installed";
}

void DoneOrderDataSources() {
  // Works on a copy of the installed hooks, so that only the resolver goes and the path hooks
  // stay.
  TPDReferenceHooks hooks = PDReferenceHooks();
  hooks.Resolver = nullptr;
  SetPDReferenceHooks(std::move(hooks));
}

}  // namespace qv::printdoc

namespace qv {
QV_CLASS_IMPL(printdoc::Tqv7PDDataSet)
QV_CLASS_IMPL(printdoc::TSystemInfoDataSet)
QV_CLASS_IMPL(printdoc::Tqv7PDDataSource)
}  // namespace qv
