#pragma once
// The catalogue's loader: creates every collection of the declared tables
// once, binds each one to its database, loads them in the fixed load order
// and runs the steps that follow loading; the table settings (REFTABLES) and
// table links (REFLINKS) that describe the others; the database kind of the
// reference database. Contract: docs/catalogue.md.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/object/sysutils.h"
#include "refs/model/referent.h"

namespace qv {

class TClassifier;
class TRefLinks;
class TRefLink;

// ---- what the order model gives the catalogue ----------------------------------------

class TFilter;

// What the catalogue asks of the cash-server state a station owns; the
// order model's state (TCashState) answers in full, this plain one for the
// station alone.
class TCashStateBase {
 public:
  explicit TCashStateBase(TReferentItem* station = nullptr) : FStation(station) {}
  virtual ~TCashStateBase() = default;
  // The chosen object of the usage conditions of filter type for object
  // (nil: the conditions without parent object), by the condition lookup
  // with AcceptsCondition as its test: when none applies, 2 for discount
  // and award conditions (types 11 and 13), else 0. Type 2 is the trade
  // group of the current order: 0 without an order.
  virtual int32_t GetFilterValue(int32_t filterType, TReferentItem* object);
  // The station's own situation, without an order: a condition applies when
  // every condition it sets is about the station, its cash group, its
  // restaurant, the date or a period, and each holds now.
  virtual bool AcceptsCondition(TFilter* condition);
  TReferentItem* Station() const { return FStation; }
  void SetStation(TReferentItem* station) { FStation = station; }
  // The employee (63) the station works for (0: none); conditions about an
  // employee hold only for that one.
  int32_t Employee = 0;

 private:
  TReferentItem* FStation;
};

struct TOrderModelHooks {
  // The collection and item classes of VISITS (231).
  TClass VisitsClass = nullptr;
  TClass VisitClass = nullptr;
  // The item class of TASKSETTERS (104), kept by the cash server like VISITS.
  TClass TaskSetterClass = nullptr;
  // A station's cash state (nil: the plain one above).
  std::function<std::unique_ptr<TCashStateBase>(TReferentItem* station)> CreateCashState;
};
void SetOrderModelHooks(TOrderModelHooks hooks);
const TOrderModelHooks& OrderModelHooks();
// The cash state of a station, made on first use and kept with it.
TCashStateBase* GetCashStateOf(TReferentItem* station);
// The current station's state: of the station set here, else of the
// catalogue's current station.
TCashStateBase* GetCurrentStationCashState();
void SetCurrentCashStation(TReferentItem* station);

// Where the loader's lines (log area 33) go: the program's log sets its own;
// without one they go to the error library's log.
void SetLoaderLogSink(std::function<void(const std::string& line)> sink);

// The command-line switches the catalogue follows (the program's command
// line sets them; both off by default): "SkipLoaderErrors" lets a table
// that fails to load be skipped, "noPriceCalcs", read when the catalogue
// module starts, turns price calculations off.
struct TLoaderSwitches {
  bool SkipLoaderErrors = false;
  bool NoPriceCalcs = false;
};
void SetLoaderSwitches(const TLoaderSwitches& switches);
TLoaderSwitches LoaderSwitches();

// ---- loader state --------------------------------------------------------------------

// The process-wide synchronisation mode: 1 collections load from the cash
// server, 3 the reference database is their source.
void SetRefsSyncMode(uint8_t mode);
uint8_t RefsSyncMode();
// The cash server the collections synchronise with.
void SetRefsServerName(const std::string& name);
// The display name a collection was created with ("Cashes"); its registry
// name when none was given.
std::string CollectionDisplayName(TReferentCollection* collection);
// Whether the loader left the collection's server load on.
bool HasServerLoad(TReferentCollection* collection);
// Forgets what the loader did (tests and the end of the program): the
// created-once flag, display names, options, cash states.
void ResetLoaderState();

// ---- creating --------------------------------------------------------------------------

enum : uint32_t { crfStartManagerFlag = 1, crfAllowRepeat = 2 };
// Creates every collection once (a second call needs crfAllowRepeat).
void CreateReferences(const std::string& serverName, uint32_t flags);
// The start-up's form: the server name and the manager's start flag.
void CreateReferencesForServer(const std::string& serverName, bool managerFlag);
// Creates or reuses the collection of table number (or of name when the
// number has none). A registered collection of another class is replaced
// until loading has started, an assertion failure after. kind "CheckBase"
// keeps a data provider closed until used (SQL storage opens on use).
TReferentCollection* CreateCollection(TClass collectionClass, TClass itemClass, const std::string& name,
                                      int32_t number, const std::string& kind, bool remote);
// The registered collection of the table; assertion failure "Created
// collection %d (table %s) not found!" when none is.
TReferentCollection* GetCreatedCollection(int32_t number, const std::string& name);
std::string CollectionTableName(int32_t number, const std::string& fallback);
// Makes VISITS (231) with the order model's classes.
void CreateVisits();
// Makes TASKSETTERS (104) with the order model's item class.
void CreateTaskSetters();
// Binds the collection (after its leaf collections) to its database.
void BindCollectionStorage(TReferentCollection* collection);

// ---- loading ---------------------------------------------------------------------------

// (user data, position from 1, entry count, continue): clearing continue
// stops the load at once.
using TLoadProgress = std::function<void(void* userData, int32_t position, int32_t count, bool& continueLoad)>;
// The load order's table names (108 entries).
void FillLoadList(std::vector<std::string>& names);
// Loads one collection by name; a name no collection bears is skipped.
void LoadCollectionByName(const std::string& name);
void LoadReferences(const TLoadProgress& progress = nullptr, void* userData = nullptr);
// VISITS and TASKSETTERS from the cash server, once their synchroniser names
// it (the network synchroniser; the base one reaches no server).
void LoadMidReferences(bool flag);
// Drops, locally, the usage conditions bound to another restaurant.
void DropForeignRestaurantFilters(int32_t restaurant);
// The link of table among links whose field names are names (blanks
// ignored; a caret cuts a name without comma after it); nil when none.
TRefLink* FindRefLink(TRefLinks* links, int32_t table, const std::string& names);
// The name of an item for the tax rules: "" for table or ident 0 and an
// unregistered table, "id=%d" while the table is not loaded.
std::string GetRefItemName(int32_t table, int32_t ident, int32_t language);

class Tqv7OLAPCubeStatuses;
// The report statuses (153), which the loader does not make: the registered
// collection, else made as a local collection, bound to the local database
// and loaded now (nil without a reference manager).
Tqv7OLAPCubeStatuses* OLAPCubeStatuses();
// The scheduled reports (175), which the loader does not make either: made
// like the loader's collections, in the reference database, and watched by
// the change notificator.
TReferentCollection* ScheduledReports();
// The change log (LOGBOOK, 200): made on first use, its entries kept in the
// reference database.
constexpr int32_t kChangeLogRefNo = 200;
TReferentCollection* ChangeLog();
// The start-up's report schedule: makes the scheduled reports and their
// statuses and plans the event of every active report in "MainSheduler"
// (a failure is logged; the start goes on). The stop deletes the events.
void StartReportSchedule();
void StopReportSchedule();

// The catalogue's module start and end: the declarations, the coded errors
// it raises, the link hooks, price calculations as the switches say. The
// start answers what it put in place, for the start-up log.
std::string InitCatalogueModule();
void DoneCatalogueModule();

}  // namespace qv

namespace qv {

// The start-up's step over the open databases: until synchronisation loads
// collections from the cash server, the reference database is their source
// (mode 3). Creates the collections (once; again after FreeCatalogue),
// VISITS when the order model gave its classes, and loads them. False with
// the reason in error.
bool LoadCatalogue(std::string& error);
// Before the databases close: the collections forget their storage and the
// registry is stopped.
void FreeCatalogue();
// "TABLE=n" of every registered collection with items (the root of a tree
// not counted), in table number order, comma-separated.
std::string LoadedCollectionsText();

}  // namespace qv
