/*
 * Keeps process settings and collection data versions in step with a few reference collections,
 * and answers which collections depend on which. A change notification reaches one of the
 * notificator's handlers, which re-reads system parameters into global settings and the code
 * controller, resyncs the scheduled reports, bumps data versions or makes generated property types
 * forget their classes. The filter handler turns a filter type into a collection number and asks a
 * freshly built dependency table for its dependents. The single notificator lives behind a
 * file-level pointer with explicit create and free calls, and hooks registered by another layer
 * are called along the way.
 */
#include "refs/functions/colldeps.h"

#include "refs/items/classinfo.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "base/collections/sortcoll.h"
#include "base/lang/langconv.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/object/typinfo.h"
#include "refs/items/classinfo.h"
#include "refs/items/codeuniv.h"
#include "refs/functions/qv7func.h"
#include "refs/values/qv7types.h"
#include "refs/values/referrors.h"
#include "refs/model/refmanager.h"
#include "refs/model/refsync.h"
#include "refs/items/schedreports.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr const char* kCollDepsModule = "qv7/refsToolCollDataFilter";

constexpr int32_t kClassInfos = 96;

// Built at the first call, so hooks can be registered before this file's own globals are
// initialised.
TCollChangesHooks& Hooks() {
  static TCollChangesHooks hooks;
  return hooks;
}

// Owned by CreateQV7CollChangesNotificator and FreeQV7CollChangesNotificator; null before the
// first call and again after the second.
TQV7CollChangesNotificator* GNotificator = nullptr;

// A system parameter is the item of collection 78 with that ident; its
// values are the published ShortValue and BoolValue. A missing collection,
// item or property gives the default.
bool Applies(int32_t ident, std::initializer_list<int32_t> idents) {
  // With -1 each block of ApplyParameters runs. Otherwise only the blocks that list the ident do:
  // 249 passes {248, 249, 250} but not {248}.
  return ident == -1 || std::find(idents.begin(), idents.end(), ident) != idents.end();
}

}  // namespace

// ---- the dependency table ---------------------------------------------------------------------

TCollDataDependencies::TCollDataDependencies() { FillDependencyTable(); }

// Stores the link in both directions, so either question is one map look-up. Indexing creates the
// key even when 0 is then not appended: (137, 0) leaves an empty list under 137 and puts 137 under
// master 0, while (159, 152) puts 152 under 159 and 159 under 152.
void TCollDataDependencies::AddDependency(int32_t collection, int32_t master) {
  auto appendUnique = [](std::vector<int32_t>& list, int32_t n) {
    if (n != 0 && std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
  };
  appendUnique(FDependencies[collection], master);
  appendUnique(FDependents[master], collection);
}

void TCollDataDependencies::FillDependencyTable() {
  // Each pair is a collection and its master, 0 for none. The 15 rows without a master gather
  // under key 0 of the dependents map, so ListDependents(0) lists them.
  static constexpr std::pair<int32_t, int32_t> kTable[] = {
      {137, 0},    // RESTAURANTS
      {152, 0},    // REPORTINGSERVERS
      {159, 152},  // REPORTSERVERGROUPS <- REPORTINGSERVERS
      {79, 0},     // FILTERS
      {7, 6},      // TRADEGROUPDETAILS <- TRADEGROUPS
      {21, 19},    // PRICES <- PRICETYPES
      {70, 0},     // DEVICES
      {6, 0},      // TRADEGROUPS
      {71, 0},     // CASHES
      {94, 0},     // CASHGROUPS
      {59, 0},     // SERVINGPOSITIONS
      {63, 0},     // EMPLOYEES
      {203, 0},    // EMPLOYEEROLES
      {61, 0},     // ROLES
      {48, 0},     // SERVICESCHEMES
      {49, 0},     // SERVICECHECKS
      {55, 0},     // TABLES
      {56, 0},     // HALLPLANS
  };
  for (auto [collection, master] : kTable) AddDependency(collection, master);
}

int32_t TCollDataDependencies::ListDependencies(int32_t number, TIntValuesList& list) const {
  return listCollDataDependencies(FDependencies, number, list);
}

int32_t TCollDataDependencies::ListDependents(int32_t number, TIntValuesList& list) const {
  return listCollDataDependencies(FDependents, number, list);
}

int32_t TCollDataDependencies::listCollDataDependencies(const TDependencyMap& map, int32_t key, TIntValuesList& list) {
  auto it = map.find(key);
  if (it == map.end()) return -1;
  QV_ASSERT(list.Columns() == 1, kCollDepsModule, "TCollDataDependencies.listCollDataDependencies: only 1 key in list");
  // Merges into what the list already holds, so the returned count includes earlier entries. A key
  // with an empty list adds nothing and still does not give -1.
  for (int32_t n : it->second) list.AddUnique({n});
  return list.GetCount();
}

int32_t FilterTypeCollection(int32_t filterType) {
  static constexpr std::array<int32_t, ftTap + 1> kCollections = {
      0,                            // ftNone
      44,                           // ftUOT
      6,                            // ftTradeGroup
      23,                           // ftStickyNotes
      48,                           // ftServiceScheme
      0,                            // ftReserved5
      30,                           // ftKbdLayouts
      27,                           // ftSelectorGroup
      70,                           // ftCashDrawer
      46,                           // ftMaketScheme
      168,                          // ftBusinessPeriod
      143,                          // ftDiscount
      89,                           // ftParameter
      143,                          // ftAwardPenaltyType
      31,                           // ftFormScheme
      133,                          // ftColorScheme
      19,                           // ftPriceType
      0,   0, 0, 0, 0, 0, 0, 0, 0,  // ftReserved9 .. ftReserved17
      9,                            // ftKurs
      143,                          // ftCheckList
      197,                          // ftLinkedSystemsType
      215,                          // ftTap
  };
  // The rows are positional, and std::array would silently fill missing ones with 0. If the last
  // filter type moves, the build stops here until the table is brought in line.
  static_assert(ftTap == 29, "the table follows TFilterType");
  // Checked before the cast to an index, so a negative or too large type gives 0. Type 2, for
  // example, gives collection 6.
  if (filterType < 0 || filterType > ftTap) return 0;
  return kCollections[static_cast<size_t>(filterType)];
}

void SetCollChangesHooks(TCollChangesHooks hooks) { Hooks() = std::move(hooks); }

// ---- the notificator ----------------------------------------------------------------------------

TQV7CollChangesNotificator::TQV7CollChangesNotificator() {
  for (int32_t number : {kRefParameters, kRefScheduledReports, kRefFilters, kClassInfos}) WatchCollection(number);
}

// The subscriptions hold this object's address; left in place, the next change would call a
// destroyed object.
TQV7CollChangesNotificator::~TQV7CollChangesNotificator() { RemoveNotifyProcsOfOwner(this); }

void TQV7CollChangesNotificator::WatchCollection(int32_t number) {
  TReferentCollection* c = FindReferenceByNumber(number);
  // The set keeps a repeated call from subscribing twice, which would run the handler twice for
  // each change.
  if (!c || FWatched.count(c)) return;
  TNotifyProc handler;
  switch (number) {
    case kRefParameters:
      handler = NotifyMethod<&TQV7CollChangesNotificator::OnParametersChanged>(this);
      break;
    case kRefScheduledReports:
      handler = NotifyMethod<&TQV7CollChangesNotificator::OnScheduledReportsChanged>(this);
      break;
    case kRefFilters:
      handler = NotifyMethod<&TQV7CollChangesNotificator::OnFiltersChanged>(this);
      break;
    case kClassInfos:
      handler = NotifyMethod<&TQV7CollChangesNotificator::OnClassInfosChanged>(this);
      break;
    default:
      return;
  }
  c->AddNotifyProc(2, handler);
  // Remembered only after the subscription succeeded, so a call that threw can be repeated.
  FWatched.insert(c);
}

void TQV7CollChangesNotificator::ResetCodeUniqueness() {
  TCodeController& codes = GetCodeController();
  // Parameter 295 is inverted: when it is true, or missing, codes in 10 and 65 need not be unique.
  const bool codeUnique = !GetParameterBoolValue(295, true);
  for (int32_t number : {10, 65})
    if (TCodeUniverse* u = codes.FindUniverse(number, "Code")) u->Unique = codeUnique;
  // External codes are unique unless parameter 318 is exactly 1; a missing parameter counts as 0.
  // This rule also covers collection 13.
  const bool extCodeUnique = GetParameterIntValue(318, 0) != 1;
  for (int32_t number : {10, 65, 13})
    if (TCodeUniverse* u = codes.FindUniverse(number, "ExtCode")) u->Unique = extCodeUnique;
}

// Values are read back from the parameter collection by ident and not taken from the caller, so
// the changed item must already hold its new value.
void TQV7CollChangesNotificator::ApplyParameters(int32_t ident) {
  if (Applies(ident, {160})) {
    const int32_t minCode = GetParameterIntValue(160, -1);
    for (const auto& u : GetCodeController().Universes())
      if (SameText(u->PropName, "ExtCode")) u->MinCode = minCode;
  }
  if (Applies(ident, {82})) {
    const int32_t charset = GetParameterIntValue(82, 0);
    // Compared first so that a reload with the same value logs no change.
    const int32_t old = MainCharset.load();
    if (charset != old) {
      LogRefArea(33, "Main charset changed from %d to %d", {old, charset});
      MainCharset = charset;
    }
  }
  if (Applies(ident, {83})) AltCharset = GetParameterIntValue(83, 0);
  if (Applies(ident, {4})) MainLangID = GetParameterIntValue(4, 0);
  if (Applies(ident, {5})) AltLangID = GetParameterIntValue(5, 0);
  // Listed together so that -1 calls the hook once and not three times. The three price flags are
  // set further down, so during the hook they still hold their previous values.
  if (Applies(ident, {248, 249, 250}) && Hooks().ApplyPriceKindParameters) Hooks().ApplyPriceKindParameters();
  // Both parameters decide the uniqueness of codes; with -1 it is simply
  // recomputed twice.
  if (Applies(ident, {295})) ResetCodeUniqueness();
  if (Applies(ident, {318})) ResetCodeUniqueness();
  if (Applies(ident, {248})) BonusPrices = GetParameterBoolValue(248, true);
  if (Applies(ident, {249})) ConsummationPrices = GetParameterBoolValue(249, true);
  if (Applies(ident, {250})) LoLimitPrices = GetParameterBoolValue(250, true);
}

void TQV7CollChangesNotificator::OnParametersChanged(TReferentCollection*, int32_t ident, intptr_t, TReferentItem*,
                                                     uint8_t, TNotifyChangeType change, TReferentItem* item) {
  // The changed item's own ident wins over the argument. A loaded collection has no single changed
  // item, so it replays all parameters; other kinds of change are ignored.
  if (change == nUpdated)
    ApplyParameters(item ? item->GetIdent() : ident);
  else if (change == nCollectionLoaded)
    ApplyParameters(-1);
}

void TQV7CollChangesNotificator::OnScheduledReportsChanged(TReferentCollection*, int32_t, intptr_t, TReferentItem*,
                                                           uint8_t, TNotifyChangeType change, TReferentItem*) {
  if (change == nUpdated) TShedulerReportsSyncer::ResyncReports(1);
}

void TQV7CollChangesNotificator::OnFiltersChanged(TReferentCollection* collection, int32_t, intptr_t, TReferentItem*,
                                                  uint8_t, TNotifyChangeType change, TReferentItem* item) {
  if (!collection || collection->IsRemote()) return;
  if (change != nInserted && change != nUpdated) return;
  // Stays ftNone without an item or a FilterType property. That maps to 0, and the collections
  // without a master are then bumped.
  int32_t filterType = ftNone;
  if (item)
    if (const TPropInfo* prop = GetPropInfo(item, "FilterType"))
      filterType = static_cast<int32_t>(GetOrdProp(item, prop));
  TIntValuesList dependents(1);
  {
    // Type 2 gives collection 6 and so dependent 7; type 16 gives 19 and so 21. A collection
    // without a key, such as 48 for type 4, leaves the list empty and nothing is bumped.
    TCollDataDependencies table;
    table.ListDependents(FilterTypeCollection(filterType), dependents);
  }
  for (int32_t i = 0; i < dependents.GetCount(); ++i) {
    TReferentCollection* dependent = GetReferenceByNumber(dependents.GetValue(0, i), true, true);
    // A remote collection is skipped because its version is not kept on this side.
    if (!dependent->IsRemote()) dependent->BumpDataVersion();
  }
}

void TQV7CollChangesNotificator::OnClassInfosChanged(TReferentCollection*, int32_t, intptr_t, TReferentItem*, uint8_t,
                                                     TNotifyChangeType, TReferentItem*) {
  // The kind of change is not looked at, since any change to a class info can alter what a
  // generated type resolved to.
  TReferentCollection* types = GetReferenceByNumber(kRefGeneratedPropTypes, true, false);
  if (!types) return;
  for (int32_t i = 0; i < types->Count(); ++i)
    if (auto* type = dynamic_cast<TGeneratedPropType*>(types->ItemAt(i))) type->ForgetResolvedClasses();
}

TQV7CollChangesNotificator* QV7CollChangesNotificator() { return GNotificator; }

TQV7CollChangesNotificator& CreateQV7CollChangesNotificator() {
  if (!GNotificator) GNotificator = new TQV7CollChangesNotificator();
  return *GNotificator;
}

void FreeQV7CollChangesNotificator() {
  // The destructor unsubscribes the handlers. Clearing the pointer afterwards sends
  // ApplyAllParameters to its direct path and lets a new notificator be created.
  delete GNotificator;
  GNotificator = nullptr;
}

void ApplyAllParameters() {
  if (GNotificator) {
    GNotificator->ApplyParameters(-1);
    return;
  }
  MainCharset = GetParameterIntValue(82, 0);
  AltCharset = GetParameterIntValue(83, 0);
  MainLangID = GetParameterIntValue(4, 0);
  AltLangID = GetParameterIntValue(5, 0);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TCollDataDependencies)
QV_CLASS_IMPL(TQV7CollChangesNotificator)
}  // namespace qv
