// The catalogue's loader (docs/catalogue.md).
#include "catalogue/qv7load.h"
#include "catalogue/refsserver.h"

#include "catalogue/loaderlog.h"
#include "catalogue/stations.h"

#include <atomic>
#include <map>
#include <set>
#include <typeinfo>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/lang/localize.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "catalogue/catclasses.h"
#include "platform/mutex.h"
#include "catalogue/conditions.h"
#include "catalogue/catdecl.h"
#include "catalogue/catstorage.h"
#include "catalogue/tradecache.h"
#include "catalogue/stations.h"
#include "platform/clock.h"
#include "platform/taskterminate.h"
#include "refs/functions/colldeps.h"
#include "refs/model/classifier.h"
#include "refs/model/refmanager.h"
#include "refs/values/referrors.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr const char* kModule = "catalogue/qv7load";

// The creation order of the collections.
constexpr int32_t kCreateOrder[] = {
    168, 169, 39,  164, 165, 160, 138, 150, 1,   102, 148, 143, 11,  2,   3,   4,   5,   6,   7,   144, 8,
    202, 10,  140, 9,   13,  15,  14,  16,  17,  21,  174, 82,  60,  217, 167, 18,  19,  22,  23,  134, 31,
    149, 133, 24,  25,  83,  26,  27,  28,  29,  76,  30,  32,  33,  36,  35,  37,  34,  38,  42,  43,  44,
    72,  45,  128, 46,  47,  162, 142, 12,  50,  52,  97,  51,  53,  180, 204, 211, 205, 206, 171, 54,  55,
    136, 135, 182, 137, 94,  71,  70,  145, 56,  59,  61,  203, 63,  48,  49,  57,  131, 132, 62,  177, 195,
    101, 64,  65,  66,  67,  58,  68,  69,  185, 178, 90,  210, 91,  100, 146, 77,  80,  78,  89,  79,  73,
    74,  98,  99,  92,  93,  95,  96,  123, 124, 130, 122, 198, 81,  161, 196, 197, 40,  41,  129, 207, 209,
    208, 212, 213, 214, 216, 215};

// The load order (108 entries; DEVICES stands twice).
constexpr int32_t kLoadOrder[] = {
    102, 199, 168, 169, 39,  165, 42,  160, 138, 150, 70,  1,   148, 11,  4,   6,   13,  8,   9,   144, 202, 15,
    16,  21,  174, 82,  60,  217, 167, 19,  70,  134, 133, 22,  31,  24,  83,  26,  76,  32,  33,  35,  34,  44,
    72,  46,  162, 180, 204, 211, 205, 206, 50,  12,  142, 51,  53,  171, 54,  57,  170, 136, 135, 182, 137, 203,
    62,  131, 177, 101, 195, 64,  67,  58,  68,  185, 90,  146, 80,  98,  99,  210, 91,  100, 77,  79,  73,  92,
    95,  123, 151, 153, 122, 130, 198, 81,  40,  196, 161, 129, 207, 209, 208, 212, 213, 214, 216, 215};

// Tables that live in the local database, and those no database keeps.
const std::set<int32_t> kLocalTables = {60, 81, 82, 153, 170, 174, 217};
const std::set<int32_t> kUnboundTables = {163, 172, 199, 200, 230};

struct TLoaderState {
  bool Created = false;
  bool LoadStarted = false;
  uint8_t SyncMode = 0;
  std::string ServerName;
  std::map<const TReferentCollection*, std::string> DisplayNames;
  std::set<const TReferentCollection*> ServerLoadOff;
  std::map<const TReferentItem*, std::unique_ptr<TCashStateBase>> CashStates;
  TReferentItem* CurrentStation = nullptr;
  TOrderModelHooks Hooks;
  // The table settings collection this loader subscribed to.
  TReferentCollection* SettingsWatched = nullptr;
};

// Task data: the loader runs on the task thread, before and between the
// remote calls that the task thread serves.
TLoaderState& State() {
  static TLoaderState s;
  return s;
}

std::function<void(const std::string&)>& LoaderLogSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

// A line of the loader (log area 33).
void LoaderLog(const char* text, std::initializer_list<TConstArg> args) {
  if (LoaderLogSink())
    LoaderLogSink()(Format(text, args));
  else
    LogRefArea(33, text, args);
}

std::string ExceptionClassName(const std::exception& e) {
  auto* x = dynamic_cast<const Exception*>(&e);
  return x ? x->ClassName() : std::string("Exception");
}

// Set before the module starts and before the load, on the start-up's thread.
std::atomic<bool> gSkipLoaderErrors{false};
std::atomic<bool> gNoPriceCalcs{false};

std::string TableNameOf(int32_t number) { return RefManager().Classes().TableOf(number); }

void StartManagerIfNeeded(uint32_t flags) {
  if (RefManager().All) return;
  try {
    // A process already serving reference data stays the server.
    StartBaseReferenceManager((flags & crfStartManagerFlag) != 0 || RefManager().IsServer, RefManager().ServerName);
  } catch (const std::exception&) {
    RethrowIfTaskTerminate();
  }
  if (!RefManager().All) RaiseRefError(492, "Error starting Reference manager.", {});
}

// The table settings' hook: applied when the collection has loaded and when
// one of its items was brought up to date.
class TRefTablesWatcher : public TObject {
  QV_CLASS_INLINE(TRefTablesWatcher, TObject)
 public:
  void Changed(TReferentCollection* c, int32_t, intptr_t, TReferentItem*, uint8_t, TNotifyChangeType change,
               TReferentItem* item) {
    if (change == nCollectionLoaded) {
      for (int32_t i = 0; i < c->Count(); ++i)
        if (auto* t = dynamic_cast<TRefTable*>(c->ItemAt(i))) t->ApplyToCollection();
    } else if (change == nUpdated || change == nInserted) {
      if (auto* t = dynamic_cast<TRefTable*>(item)) t->ApplyToCollection();
    }
  }
};
TRefTablesWatcher gRefTablesWatcher;

void WatchTableSettings(TReferentCollection* c) {
  if (!c || State().SettingsWatched == c) return;
  c->AddNotifyProc(1, NotifyMethod<&TRefTablesWatcher::Changed>(&gRefTablesWatcher));
  State().SettingsWatched = c;
}

// Sets the tree options of a head and attaches its leaf collections.
void ConfigureHead(TClassifier* head, const TCatTable& t) {
  if (!t.HasTreeOptions) return;
  if (!t.LinkProp.empty()) head->ParentFieldName = t.LinkProp;
  if (t.OwnTree == 1) head->SetTreeLinkMode(2);
  if (t.OwnTree == 0) head->SetTreeLinkMode(0);
  if (t.ChildMode >= 0) head->LeafLinkMode = static_cast<uint8_t>(t.ChildMode);
  if (t.EventFlags >= 0) head->SingleParentFlags = static_cast<uint8_t>(t.EventFlags);
  if (t.FlatRoot) head->FlatTree = true;
}

void AttachToHeads(TReferentCollection* leaf, const TCatTable& t) {
  for (int32_t h : t.Heads)
    if (auto* head = dynamic_cast<TClassifier*>(FindReferenceByNumber(h))) head->LeafCollections().AddLeafCollection(leaf);
  if (t.IndexOverNo)
    if (auto* master = dynamic_cast<TClassifier*>(FindReferenceByNumber(t.IndexOverNo))) {
      if (t.IndexMaker)
        t.IndexMaker(master, leaf);
      else
        new TCatParentIndex(master, leaf);  // owned by leaf's index list
    }
}

// Leaves created before their head (none in the order, kept for safety) are
// attached when the head comes.
void AttachWaitingLeaves(TReferentCollection* head, int32_t number) {
  for (const TCatTable& t : CatalogueTables())
    for (int32_t h : t.Heads)
      if (h == number)
        if (TReferentCollection* leaf = FindReferenceByNumber(t.Number))
          if (auto* c = dynamic_cast<TClassifier*>(head)) c->LeafCollections().AddLeafCollection(leaf);
}

void NameRoot(TReferentCollection* c) {
  if (c->SyncMode != 0 && c->SyncMode != 3) return;
  auto* cls = dynamic_cast<TClassifier*>(c);
  if (!cls) return;
  auto* root = dynamic_cast<TCustomNameOnlyClassifierItem*>(cls->GetRootItem());
  if (!root) return;
  root->SetItemName(TranslateByLanguage("All", false));
  root->SetAltName(TranslateByLanguage("All", true));
}

}  // namespace

// ---- order model hooks --------------------------------------------------------------------

int32_t TCashStateBase::GetFilterValue(int32_t filterType, TReferentItem* object) {
  const int32_t none = filterType == ftDiscount || filterType == ftAwardPenaltyType ? 2 : 0;
  if (filterType == ftTradeGroup) return 0;
  TFilterTest test = [this](TFilter* f) { return AcceptsCondition(f); };
  TFilter* f = FindUsageCondition(object ? object->GetIdent() : 0, filterType, &test);
  return f ? f->FMObject : none;
}

bool TCashStateBase::AcceptsCondition(TFilter* f) {
  auto* station = dynamic_cast<TCashStation*>(FStation);
  if (!f || !station) return false;
  const TFilterFlags known{ffStation, ffCashGroup, ffRestaurant, ffBegDate, ffEndDate, ffPeriod, ffEmployee};
  const TFilterFlags flags = f->GetFilter_Flags();
  if ((flags - known).Bits() != 0) return false;
  const int32_t group = station->GetLink_CashGroup();
  int32_t restaurant = 0;
  if (TReferentCollection* groups = FindReferenceByNumber(94))
    if (auto* g = dynamic_cast<TCashGroup*>(groups->FindItem(group))) restaurant = g->GetLink_Restaurant();
  const double now = platform::Clock().Now();
  if (flags.Contains(ffStation) && f->FFilter_Station != station->GetIdent()) return false;
  if (flags.Contains(ffEmployee) && (Employee == 0 || f->GetFilter_Employee() != Employee)) return false;
  if (flags.Contains(ffCashGroup) && f->FFilter_CashGroup != group) return false;
  if (flags.Contains(ffRestaurant) && f->GetLink_Filter_Restaurant() != restaurant) return false;
  if (flags.Contains(ffBegDate) && now < double(f->FFilter_StartAT)) return false;
  if (flags.Contains(ffEndDate) && now > double(f->FFilter_StopAT)) return false;
  if (flags.Contains(ffPeriod) && !IsPeriodActiveAt(f->FFilter_Period, now)) return false;
  return true;
}

void SetOrderModelHooks(TOrderModelHooks hooks) { State().Hooks = std::move(hooks); }
const TOrderModelHooks& OrderModelHooks() { return State().Hooks; }

TCashStateBase* GetCashStateOf(TReferentItem* station) {
  if (!station) return nullptr;
  auto& slot = State().CashStates[station];
  if (!slot) {
    if (State().Hooks.CreateCashState) slot = State().Hooks.CreateCashState(station);
    if (!slot) slot = std::make_unique<TCashStateBase>(station);
  }
  return slot.get();
}

TCashStateBase* GetCurrentStationCashState() {
  return GetCashStateOf(State().CurrentStation ? State().CurrentStation : GetCurrentStation());
}
void SetCurrentCashStation(TReferentItem* station) { State().CurrentStation = station; }

// ---- state --------------------------------------------------------------------------------

void SetLoaderSwitches(const TLoaderSwitches& switches) {
  gSkipLoaderErrors = switches.SkipLoaderErrors;
  gNoPriceCalcs = switches.NoPriceCalcs;
}

TLoaderSwitches LoaderSwitches() { return {gSkipLoaderErrors.load(), gNoPriceCalcs.load()}; }

void SetLoaderLogSink(std::function<void(const std::string& line)> sink) { LoaderLogSink() = std::move(sink); }
void LogLoaderLine(const char* text, std::initializer_list<TConstArg> args) { LoaderLog(text, args); }

void SetRefsSyncMode(uint8_t mode) { State().SyncMode = mode; }
uint8_t RefsSyncMode() { return State().SyncMode; }
void SetRefsServerName(const std::string& name) { State().ServerName = name; }
std::string RefsServerName() { return State().ServerName; }

std::string CollectionDisplayName(TReferentCollection* collection) {
  auto it = State().DisplayNames.find(collection);
  return it != State().DisplayNames.end() ? it->second : (collection ? collection->Name() : std::string());
}

bool HasServerLoad(TReferentCollection* collection) {
  return collection && collection->IsRemote() && !State().ServerLoadOff.count(collection);
}

void ResetLoaderState() {
  TLoaderState& s = State();
  if (s.SettingsWatched && RefManager().All) {
    for (TReferentCollection* c : *RefManager().Collections)
      if (c == s.SettingsWatched) c->RemoveNotifyProcsOf(&gRefTablesWatcher);
  }
  s.Created = false;
  s.LoadStarted = false;
  s.DisplayNames.clear();
  s.ServerLoadOff.clear();
  s.CashStates.clear();
  s.CurrentStation = nullptr;
  s.SettingsWatched = nullptr;
  s.ServerName.clear();
  s.SyncMode = 0;
}

// ---- creating -----------------------------------------------------------------------------

std::string CollectionTableName(int32_t number, const std::string& fallback) {
  std::string name = TableNameOf(number);
  return name.empty() ? fallback : name;
}

TReferentCollection* CreateCollection(TClass collectionClass, TClass itemClass, const std::string& name,
                                      int32_t number, const std::string& kind, bool remote) {
  const std::string regName = CollectionTableName(number, name);
  TReferentCollection* c = GetReferenceByName(regName, false, false);
  if (c) {
    const bool sameClass = c->ClassType()->InheritsFrom(collectionClass);
    if (sameClass && c->ItemClass() == itemClass) return c;
    if (!sameClass) {
      // Once loading started the registered collection stays: its items may
      // be in use.
      if (State().LoadStarted || c->IsLoaded())
        AssertionFailed(Format("CreateCollection: collection %s is registered with class %s and loading has started",
                               {regName, c->ClassName()}),
                        kModule, __LINE__);
      State().DisplayNames.erase(c);
      State().ServerLoadOff.erase(c);
      TIntfPtr<IReferentCollection> hold(c);
      c->SetName("");
      c->FreeOnLastRelease = true;  // destroyed with the last reference, now unless someone holds it
      c = nullptr;
    }
  }
  if (!c) c = static_cast<TReferentCollection*>(collectionClass->Create());
  (void)kind;  // "CheckBase" only keeps a data provider closed; SQL storage opens on use
  c->SetItemClass(itemClass);
  if (!c->Synchronizer()) {
    std::unique_ptr<TRefSynchronizer> s = DefaultSynchronizerClass ? DefaultSynchronizerClass(c) : nullptr;
    c->SetSynchronizer(s ? std::move(s) : std::make_unique<TRefSynchronizer>(c));
  }
  c->SetName(regName);
  State().DisplayNames[c] = name.empty() ? regName : name;
  // The base synchroniser has no server to name (a network synchroniser
  // class does): the name is kept for the one that replaces it.
  const TRefSynchronizer& synchronizer = *c->Synchronizer();
  const bool namesServer = typeid(synchronizer) != typeid(TRefSynchronizer);
  if (remote) {
    if (namesServer) c->SetRemoteServer(State().ServerName);
    if (State().SyncMode != 0) c->SetSyncMode(c->Number() == 199 ? uint8_t{1} : State().SyncMode);
  } else if (namesServer) {
    c->SetRemoteServer(RefManager().ServerName);
  }
  return c;
}

TReferentCollection* GetCreatedCollection(int32_t number, const std::string& name) {
  TReferentCollection* c = FindReferenceByNumber(number);
  if (!c) AssertionFailed(Format("Created collection %d (table %s) not found!", {number, name}), kModule, __LINE__);
  return c;
}

void CreateReferences(const std::string& serverName, uint32_t flags) {
  TLoaderState& s = State();
  if (s.Created && !(flags & crfAllowRepeat))
    AssertionFailed("CreateReferences: can not call references initialization more than once", kModule, __LINE__);
  s.Created = true;
  StartManagerIfNeeded(flags);
  if (!serverName.empty()) s.ServerName = serverName;
  // A reference server owns its collections (kept by replication or its own
  // database) and serves them to its stations. One that reads them from its
  // cash server (mode 1: no replication) keeps copies of that server's
  // collections, blobs included, and serves those copies.
  const bool remote = !RefManager().IsServer || s.SyncMode == 1;
  for (int32_t number : kCreateOrder) {
    const TCatTable* t = FindCatalogueTable(number);
    if (!t || !t->IsMade() || t->MadeOnDemand) continue;
    TReferentCollection* c = CreateCollection(t->Collection, t->Item, t->DeclaredName, number, "", remote);
    if (auto* head = dynamic_cast<TClassifier*>(c)) {
      ConfigureHead(head, *t);
      AttachWaitingLeaves(head, number);
    }
    AttachToHeads(c, *t);
    if (!t->Orders.empty()) c->SetSecondaryOrderNames(t->Orders);
    if (t->ServerLoadOff) s.ServerLoadOff.insert(c);
    if (number == 102) WatchTableSettings(c);
  }
  if (!QV7CollChangesNotificator()) CreateQV7CollChangesNotificator();
}

void CreateReferencesForServer(const std::string& serverName, bool managerFlag) {
  CreateReferences(serverName, managerFlag ? uint32_t{crfStartManagerFlag} : 0u);
}

void CreateVisits() {
  StartManagerIfNeeded(0);
  const TOrderModelHooks& h = State().Hooks;
  if (!h.VisitsClass || !h.VisitClass)
    AssertionFailed("CreateVisits: the order model gave no classes of VISITS", kModule, __LINE__);
  TReferentCollection* c = CreateCollection(h.VisitsClass, h.VisitClass, "VISITS", 231, "", true);
  c->SetSyncMode(1);
}

void CreateTaskSetters() {
  StartManagerIfNeeded(0);
  TClass item = State().Hooks.TaskSetterClass;
  if (!item) AssertionFailed("CreateTaskSetters: the order model gave no class of TASKSETTERS", kModule, __LINE__);
  TReferentCollection* c = CreateCollection(TReferentCollection::ClassInfo(), item, "TASKSETTERS", 104, "", true);
  c->SetSyncMode(1);
}

void BindCollectionStorage(TReferentCollection* c) {
  if (!c) return;
  if (auto* head = dynamic_cast<TClassifier*>(c))
    for (int32_t i = 0; i < head->LeafCollections().Count(); ++i)
      BindCollectionStorage(head->LeafCollections().GetLeafCollection(i));
  const int32_t n = c->Number();
  if (kLocalTables.count(n)) {
    if (IItemSaveLoadIntf* local = LocalDatabaseStorage()) c->SetItemSaveLoad(local);
    return;
  }
  if (c->Provider() && c->ItemSaveLoad()) return;
  if (kUnboundTables.count(n) || SameText(c->Name(), "LOCALUSERINIS")) return;
  if (IItemSaveLoadIntf* refs = ReferenceDatabaseStorage()) c->SetItemSaveLoad(refs);
}

// ---- loading ------------------------------------------------------------------------------

void FillLoadList(std::vector<std::string>& names) {
  for (int32_t n : kLoadOrder) names.push_back(CollectionTableName(n, std::to_string(n)));
}

void LoadCollectionByName(const std::string& name) {
  TReferentCollection* c = GetReferenceByName(name, false, false);
  if (!c) return;
  BindCollectionStorage(c);
  c->LoadFromServer(false, "qv7load.LoadCollection");
  NameRoot(c);
}

void LoadReferences(const TLoadProgress& progress, void* userData) {
  State().LoadStarted = true;
  std::vector<std::string> names;
  FillLoadList(names);
  const int32_t count = static_cast<int32_t>(names.size());
  LoaderLog("LoadReferences started (%d collections)", {count});
  RegisterSpecialQuerySets();
  const bool skipErrors = gSkipLoaderErrors.load();
  bool stopped = false;
  struct TFinished {
    ~TFinished() { LoaderLog("LoadReferences finished.", {}); }
  };
  {
    TFinished finished;
    for (int32_t i = 0; i < count && !stopped; ++i) {
      try {
        LoadCollectionByName(names[i]);
      } catch (const std::exception& e) {
        RethrowIfTaskTerminate();
        // Logged with the stack also when skipped: a skipped table is
        // otherwise a silent hole in the reference data.
        LoaderLog("LoadCollection %s error %s(%s)", {names[i], ExceptionClassName(e), std::string(e.what())});
        PrintExecutionStackEx();
        if (!skipErrors) throw;
      }
      if (progress) {
        bool go = true;
        progress(userData, i + 1, count, go);
        stopped = !go;
      }
    }
  }
  if (stopped) return;
  CheckIntegrityOfAllReferences();
  ApplyAllParameters();
}

void LoadMidReferences(bool) {
  for (int32_t number : {231, 104}) {
    TReferentCollection* c = FindReferenceByNumber(number);
    if (c && c->IsRemote() && c->SyncMode != 3 && !c->GetRemoteServerName().empty())
      c->LoadFromServer(false, "LoadMidReferences");
  }
}

void DropForeignRestaurantFilters(int32_t restaurant) {
  if (restaurant == 2) return;
  TReferentCollection* filters = FindReferenceByNumber(79);
  if (!filters) return;
  auto* priority = dynamic_cast<TPriorityCollection*>(filters);
  for (int32_t i = filters->Count() - 1; i >= 0; --i) {
    TReferentItem* f = filters->ItemAt(i);
    const TPropInfo* p = f->ClassType()->FindProp("Filter_Restaurant");
    const int64_t r = p ? GetOrdProp(f, p) : 0;
    if (r == 0 || r == restaurant) continue;
    if (priority && priority->IsItemInPriorityOrder(f)) continue;
    // Taken out and freed: nothing else holds a filter of another restaurant.
    filters->FreeAt(i);
  }
}

TRefLink* FindRefLink(TRefLinks* links, int32_t table, const std::string& names) {
  if (!links) return nullptr;
  int32_t start = -1;
  for (int32_t pos = 0; pos <= 5 && start < 0; ++pos) {
    int32_t at = 0;
    if (links->SearchIdent(table * 256 + pos, at)) start = at;
  }
  if (start < 0) return nullptr;
  std::string key = NormNoBlanks(names);
  if (key.find(',') == std::string::npos) {
    size_t caret = key.find('^');
    if (caret != std::string::npos) key = key.substr(0, caret + 1);
  }
  for (int32_t i = start; i < links->Count(); ++i) {
    auto* link = static_cast<TRefLink*>(links->ItemAt(i));
    if (link->GetTable() != table) break;
    if (SameText(link->GetTableNames(), key)) return link;
  }
  return nullptr;
}

std::string GetRefItemName(int32_t table, int32_t ident, int32_t language) {
  if (table == 0 || ident == 0) return {};
  TReferentCollection* c = FindReferenceByNumber(table);
  if (!c) return {};
  if (!c->IsLoaded()) return Format("id=%d", {ident});
  std::string name;
  if (TReferentItem* item = c->FindItem(ident)) item->GetLangName(language, name);
  return name;
}

// ---- links hooks -----------------------------------------------------------------------

namespace {

TRefLinks* LinksCollection() { return dynamic_cast<TRefLinks*>(FindReferenceByNumber(1)); }

int32_t LinksToTable(int32_t number, TRefLinkInfos& out) {
  out.clear();
  TRefLinks* links = LinksCollection();
  if (!links) return 0;
  for (int32_t i = 0; i < links->Count(); ++i) {
    auto* l = static_cast<TRefLink*>(links->ItemAt(i));
    if (l->LinkTable == number && FindReferenceByNumber(l->GetTable()))
      out.push_back({l->GetTable(), l->GetTableNames()});
  }
  return static_cast<int32_t>(out.size());
}

int32_t LinksFromTable(int32_t number, TRefLinkInfos& out) {
  out.clear();
  TRefLinks* links = LinksCollection();
  if (!links) return 0;
  int32_t i = 0;
  links->SearchIdent(number * 256, i);
  for (; i < links->Count(); ++i) {
    auto* l = static_cast<TRefLink*>(links->ItemAt(i));
    if (l->GetTable() != number) break;
    out.push_back({l->LinkTable, l->GetTableNames()});
  }
  return static_cast<int32_t>(out.size());
}

}  // namespace

// ---- module ----------------------------------------------------------------------------

std::string InitCatalogueModule() {
  InitCatalogue();
  const TLoaderSwitches switches = LoaderSwitches();
  StartPrices(!switches.NoPriceCalcs);
  ExceptErrors({428, 470, 471, 482, 3001, 3013});
  RefLinksToHook = &LinksToTable;
  RefLinksFromHook = &LinksFromTable;
  std::string note = std::to_string(CatalogueTables().size()) + " tables declared";
  if (switches.NoPriceCalcs) note += ", price calculations off (noPriceCalcs)";
  if (switches.SkipLoaderErrors) note += ", tables that fail to load skipped (SkipLoaderErrors)";
  return note;
}

void DoneCatalogueModule() {
  if (RefLinksToHook == &LinksToTable) RefLinksToHook = nullptr;
  if (RefLinksFromHook == &LinksFromTable) RefLinksFromHook = nullptr;
  ResetLoaderState();
  StopPrices();
  DoneCatalogue();
}

}  // namespace qv

namespace qv {

bool LoadCatalogue(std::string& error) {
  try {
    InitCatalogue();
    // Replication keeps the reference database current (mode 3); a station
    // without it reads the collections from its cash server (mode 1, set by
    // the start-up).
    if (State().SyncMode == 0) SetRefsSyncMode(3);
    CreateReferences(State().ServerName, State().Created ? static_cast<uint32_t>(crfAllowRepeat) : 0u);
    if (State().Hooks.VisitsClass && State().Hooks.VisitClass) CreateVisits();
    if (State().Hooks.TaskSetterClass) CreateTaskSetters();
    LoadReferences();
    StartReportSchedule();
    StartTradeGroupCache([] {
      TCashStateBase* state = GetCashStateOf(GetCurrentStation());
      return state ? state->GetFilterValue(ftTradeGroup, nullptr) : 0;
    });
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    error = e.what();
    return false;
  }
  return true;
}

void FreeCatalogue() {
  StopTradeGroupCache();
  StopReportSchedule();
  if (RefManager().All)
    for (TReferentCollection* c : *RefManager().Collections) c->SetItemSaveLoad(nullptr);
  ResetLoaderState();
  if (QV7CollChangesNotificator()) FreeQV7CollChangesNotificator();
  if (RefManager().All) StopBaseReferenceManager();
}

std::string LoadedCollectionsText() {
  std::string text;
  for (const TCatTable& t : CatalogueTables()) {
    TReferentCollection* c = RefManager().All ? FindReferenceByNumber(t.Number) : nullptr;
    if (!c) continue;
    int32_t n = 0;
    for (int32_t i = 0; i < c->Count(); ++i)
      if (c->ItemAt(i)->GetIdent() != 0) ++n;
    if (n == 0) continue;
    if (!text.empty()) text += ",";
    text += t.TableName() + "=" + std::to_string(n);
  }
  return text;
}

// ---- the collections made on demand -------------------------------------------------------

namespace {
// One thread makes and loads a collection the loader does not make. A task
// critical section, not an OS lock: the load lets the other tasks run, and
// an OS lock held across that switch would stall the thread that waits for
// it while it holds the task baton.
tTaskCriticalSection& OnDemandLock() {
  static tTaskCriticalSection* lock = [] {
    auto* s = new tTaskCriticalSection;
    InitTCS(*s);
    return s;
  }();
  return *lock;
}
class TOnDemandScope {
 public:
  TOnDemandScope() { EnterTCS(OnDemandLock()); }
  ~TOnDemandScope() { LeaveTCS(OnDemandLock()); }
  TOnDemandScope(const TOnDemandScope&) = delete;
  TOnDemandScope& operator=(const TOnDemandScope&) = delete;
};
bool gReportsScheduled = false;  // task thread: the start-up planned the report events

// The registered collection of number, else made now from its declaration
// (a table made on demand), given storage (nil: its database by the loader's
// rule) and loaded; nil without a reference manager. A remote collection is
// made as the loader makes its own, a local one is this station's alone.
TReferentCollection* MakeOnDemand(int32_t number, IItemSaveLoadIntf* storage, bool remote) {
  if (TReferentCollection* c = FindReferenceByNumber(number)) return c;
  if (!RefManager().All) return nullptr;
  TOnDemandScope g;
  if (TReferentCollection* c = FindReferenceByNumber(number)) return c;
  const TCatTable* t = FindCatalogueTable(number);
  QV_ASSERT(t && t->MadeOnDemand, kModule, "the table is not made on demand");
  TReferentCollection* c = CreateCollection(t->Collection, t->Item, t->DeclaredName, number, "", remote);
  if (!t->Orders.empty()) c->SetSecondaryOrderNames(t->Orders);
  if (storage) c->SetItemSaveLoad(storage);
  LoadCollectionByName(c->Name());
  return c;
}
}  // namespace

Tqv7OLAPCubeStatuses* OLAPCubeStatuses() {
  // A local collection: this station keeps the statuses and schedules the
  // builds itself (the report events skip statuses that come from a server).
  return dynamic_cast<Tqv7OLAPCubeStatuses*>(MakeOnDemand(kOLAPCubeStatusesRefNo, nullptr, false));
}

TReferentCollection* ScheduledReports() {
  TReferentCollection* c = MakeOnDemand(kRefScheduledReports, nullptr, true);
  // Made after the change notificator: an update of a report plans the
  // events anew from now on.
  if (c && QV7CollChangesNotificator()) QV7CollChangesNotificator()->WatchCollection(kRefScheduledReports);
  return c;
}

TReferentCollection* ChangeLog() {
  // No database keeps the change log by the loader's rule: its entries go
  // to the reference database, whose LOGBOOK table is keyed by IDENT.
  return MakeOnDemand(kChangeLogRefNo, ReferenceDatabaseStorage(), false);
}

void StartReportSchedule() {
  try {
    if (!ScheduledReports() || !OLAPCubeStatuses()) return;
    TShedulerReportsSyncer::ResyncReports(1);
    gReportsScheduled = true;
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    // The station prints without its report schedule: said, not fatal.
    LoaderLog("Scheduled reports not planned: %s", {std::string(e.what())});
  }
}

void StopReportSchedule() {
  if (!gReportsScheduled) return;
  gReportsScheduled = false;
  TShedulerReportsSyncer::DeleteReportEvents(TEventsSheduler::GetSheduler(kMainShedulerName));
}

}  // namespace qv
