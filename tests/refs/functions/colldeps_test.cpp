// The collection data dependency table and the change notificator: the
// dependency lists, the system parameters reaching the process settings,
// filters renewing the data of dependent collections, the scheduled reports
// and class infos reaching their hooks.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/collections/sortcoll.h"
#include "base/lang/langconv.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "platform/tasklor32.h"
#include "refs/items/codeuniv.h"
#include "refs/functions/colldeps.h"
#include "refs/values/qv7types.h"
#include "refs/reftest_fixture.h"
#include "refs/items/schedreports.h"
#include "refs/testsync.h"

namespace qv {
namespace {

// The catalogue's system parameter (collection 78): BoolValue is ShortValue
// not 0.
class TParameter : public TReferentItem {
  QV_CLASS_INLINE(TParameter, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  // Zero leaves BoolValue false, so a parameter made without a value counts as switched off, while
  // a parameter that does not exist takes its default.
  int32_t ShortValue = 0;
  bool GetBoolValue() const { return ShortValue != 0; }

 private:
  QV_PROPERTIES {
    QV_PROP(ShortValue, ShortValue, ShortValue);
    QV_PROP_RO(BoolValue, GetBoolValue);
  }
};
QV_REFERENT_COLLECTION(TParameters, TParameter)
QV_CLASS_IMPL(TParameters)

// The catalogue's filter (collection 79): its type designates the collection
// whose items it selects.
class TFilter : public TReferentItem {
  QV_CLASS_INLINE(TFilter, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  // ftNone maps to collection 0, the key under which the dependency table lists the collections
  // without a master.
  TFilterType FilterType = ftNone;

 private:
  QV_PROPERTIES { QV_PROP(FilterType, FilterType, FilterType); }
};
QV_REFERENT_COLLECTION(TFilters, TFilter)
QV_CLASS_IMPL(TFilters)

std::vector<int32_t> Values(const TIntValuesList& list) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < list.GetCount(); ++i) v.push_back(list.GetValue(0, i));
  return v;
}

// Ascending, because TIntValuesList hands its values out sorted. The table itself keeps the same
// fifteen numbers in registration order under key 0.
const std::vector<int32_t> kMasterless = {6, 48, 49, 55, 56, 59, 61, 63, 70, 71, 79, 94, 137, 152, 203};

TEST(CollDataDependencies, ListsFollowTheTable) {
  TCollDataDependencies table;
  // The answer separates two empty outcomes: 0 means the key exists with nothing listed (137 has
  // no dependencies), -1 means the table has no such key (78 among dependencies, 21 among
  // dependents).
  struct {
    bool dependents;
    int32_t number;
    int32_t answer;
    std::vector<int32_t> listed;
  } cases[] = {
      {false, 21, 1, {19}},  {false, 159, 1, {152}}, {false, 137, 0, {}},  {false, 78, -1, {}},
      {true, 152, 1, {159}}, {true, 6, 1, {7}},      {true, 19, 1, {21}},  {true, 0, 15, kMasterless},
      {true, 21, -1, {}},
  };
  for (auto& k : cases) {
    TIntValuesList list(1);
    int32_t answer = k.dependents ? table.ListDependents(k.number, list) : table.ListDependencies(k.number, list);
    EXPECT_EQ(answer, k.answer) << k.dependents << " " << k.number;
    EXPECT_EQ(Values(list), k.listed) << k.dependents << " " << k.number;
  }
  // The lists keep the order of registration; the maps their keys.
  EXPECT_EQ(table.Dependencies().size(), 18u);
  // The four keys are 0, 6, 19 and 152. The 18 keys on the other side are the fifteen collections
  // without a master plus the dependents 7, 21 and 159.
  EXPECT_EQ(table.Dependents().size(), 4u);
  EXPECT_EQ(table.Dependents().at(0),
            (std::vector<int32_t>{137, 152, 79, 70, 6, 71, 94, 59, 63, 203, 61, 48, 49, 55, 56}));
  EXPECT_TRUE(table.Dependencies().at(79).empty());
}

TEST(CollDataDependencies, AnswerCountsWhatTheListHeldAndMissingKeysLeaveItAlone) {
  TCollDataDependencies table;
  TIntValuesList list(1);
  list.AddUnique({19});
  list.AddUnique({500});
  // The answer is the length of the list after the merge, not the number of values added: {19,
  // 500} plus 19 is still 2, and adding 159 on the next line makes it 3.
  EXPECT_EQ(table.ListDependencies(21, list), 2);  // 19 was there already
  EXPECT_EQ(table.ListDependents(152, list), 3);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{19, 159, 500}));
  // A missing key must not clear the list, so a caller can gather the results of several look-ups
  // in one list.
  EXPECT_EQ(table.ListDependencies(78, list), -1);
  EXPECT_EQ(list.GetCount(), 3);
}

TEST(CollDataDependencies, TwoColumnListsAreAnAssertionWhenTheKeyExists) {
  TCollDataDependencies table;
  TIntValuesList pairs(2);
  std::string message;
  // If nothing is thrown, message stays empty and the search below fails, so a missing assertion
  // is reported as well as a wrong text.
  try {
    table.ListDependents(152, pairs);
  } catch (const EAssertionFailed& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("TCollDataDependencies.listCollDataDependencies: only 1 key in list"), std::string::npos)
      << message;
  // The column check comes before the first value is added, so the refused list is still empty.
  EXPECT_EQ(pairs.GetCount(), 0);
  EXPECT_EQ(table.ListDependencies(78, pairs), -1);  // no key: no assertion
}

TEST(FilterTypes, DesignateTheirCollections) {
  // Besides ordinary types this covers a reserved one and the values just outside both ends of the
  // enumeration. They answer 0, the same as ftNone, instead of reading past the table.
  struct {
    int32_t type;
    int32_t number;
  } cases[] = {{ftNone, 0}, {ftTradeGroup, 6}, {ftPriceType, 19}, {ftReserved12, 0}, {ftTap, 215}, {ftTap + 1, 0},
               {-1, 0}};
  for (auto& k : cases) EXPECT_EQ(FilterTypeCollection(k.type), k.number) << k.type;
}

class CollNotificatorTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    RefManager().Classes().Register({78, "PARAMETERS"});
    RefManager().Classes().Register({79, "FILTERS"});
    RefManager().Classes().Register({96, "CLASSINFOS"});
    RefManager().Classes().Register({164, "GENERATEDPROPTYPES"});
    RefManager().Classes().Register({175, "SCHEDULEDREPORTS"});
    // Both logs are function statics that outlive a single test, so they are emptied before each
    // one.
    Calls().clear();
    SetCollChangesHooks({[] { Calls().push_back("prices"); }});
    MainCharset = AltCharset = MainLangID = AltLangID = 0;
    Charsets().clear();
    // Keeps just the reports with code 33 and two arguments, the form in which a charset change is
    // logged: first the old value, then the new one.
    SetErrorObserver([](tNewErrorInfo& r, bool&, void*, TOpenArray args) {
      if (r.Code == 33 && args.size() == 2)
        Charsets().push_back({int(VarRecToInt64(args[0])), int(VarRecToInt64(args[1]))});
    });
  }
  void TearDown() override {
    // The notificator goes first because it is still subscribed to collections, and freeing it
    // takes its handlers off them. The hooks it calls are cleared after that.
    FreeQV7CollChangesNotificator();
    SetCollChangesHooks({});
    FreeCodeControllers();
    MainCharset = AltCharset = MainLangID = AltLangID = 0;
    RefsTest::TearDown();
  }
  // Static, like the log below, so that the lambdas given as hooks can reach it without capturing
  // the fixture.
  static std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
  }
  static std::vector<std::pair<int, int>>& Charsets() {
    static std::vector<std::pair<int, int>> logged;
    return logged;
  }
  TParameters* MakeParameters() {
    auto* c = new TParameters();
    c->SetName("PARAMETERS");
    c->SetLoaded(true);
    return c;
  }
  // Finds or creates the parameter and writes the plain field, so the write itself tells no
  // subscriber. A test has to call Notify or ApplyParameters for the value to take effect.
  static TParameter* Param(TParameters* c, int32_t ident, int32_t value) {
    auto* p = static_cast<TParameter*>(c->FindItem(ident));
    if (!p) p = static_cast<TParameter*>(c->AddNew(ident));
    p->ShortValue = value;
    return p;
  }
  // The change as the collection tells its subscribers, delivered.
  static void Notify(TReferentCollection* c, TNotifyChangeType change, TReferentItem* item = nullptr) {
    // Without an item the change concerns the whole collection and carries IllegalID, as
    // nCollectionLoaded does.
    c->NotifyAfter(item ? item->GetIdent() : IllegalID, item, 0, nullptr, 0, change);
    // Handlers run from the synchro queue, not inside NotifyAfter. Several rounds let work queued
    // by one round finish before the test looks at the result.
    for (int i = 0; i < 5; ++i) ExecuteSynchroProcs();
  }
};

TEST_F(CollNotificatorTest, CharsetChangeIsLoggedOnceWithOldAndNewValue) {
  TParameters* params = MakeParameters();
  TParameter* charset = Param(params, 82, 204);
  TQV7CollChangesNotificator& n = CreateQV7CollChangesNotificator();
  n.ApplyParameters(82);
  EXPECT_EQ(MainCharset.load(), 204);
  // Drops whatever applying the first value logged, so that the single entry expected below
  // belongs to the step from 204 to 186.
  Charsets().clear();
  charset->ShortValue = 186;
  Notify(params, nUpdated, charset);
  EXPECT_EQ(MainCharset.load(), 186);
  EXPECT_EQ(Charsets(), (std::vector<std::pair<int, int>>{{204, 186}}));
  // The parameter still holds 186, which is already in force, so a repeated notification must add
  // no second entry.
  Notify(params, nUpdated, charset);
  EXPECT_EQ(Charsets().size(), 1u);
}

TEST_F(CollNotificatorTest, OnlyUpdatesAndLoadsOfParametersApplyThem) {
  TParameters* params = MakeParameters();
  CreateQV7CollChangesNotificator();
  TParameter* alt = Param(params, 83, 161);
  // The parameter holds 161 throughout, so AltCharset staying 0 shows that these three kinds of
  // change are ignored and not that there was nothing to apply.
  for (TNotifyChangeType change : {nInserted, nDeleted, nBlobChanged}) Notify(params, change, alt);
  EXPECT_EQ(AltCharset.load(), 0);
  Notify(params, nUpdated, alt);
  EXPECT_EQ(AltCharset.load(), 161);
  // Both values are set without a notification. The load that follows names no item, so it has to
  // apply the whole collection to bring 7 and 9 through.
  Param(params, 4, 7);
  Param(params, 5, 9);
  Notify(params, nCollectionLoaded);
  EXPECT_EQ(MainLangID.load(), 7);
  EXPECT_EQ(AltLangID.load(), 9);
}

TEST_F(CollNotificatorTest, AllParametersReachCodesFlagsAndPriceKinds) {
  InitCodeUniverses();
  TParameters* params = MakeParameters();
  TQV7CollChangesNotificator& n = CreateQV7CollChangesNotificator();
  // Creating the notificator applies nothing by itself: the flag is still false here and turns
  // true only after ApplyParameters.
  EXPECT_FALSE(n.BonusPrices);
  // Missing parameters take their defaults.
  n.ApplyParameters(-1);
  EXPECT_TRUE(n.BonusPrices && n.ConsummationPrices && n.LoLimitPrices);
  // The price hook runs once for the whole pass, although three price flags changed in it.
  EXPECT_EQ(Calls(), std::vector<std::string>{"prices"});
  TCodeController& codes = GetCodeController();
  EXPECT_FALSE(codes.FindUniverse(10, "Code")->Unique);  // 295 defaults to true
  EXPECT_TRUE(codes.FindUniverse(13, "ExtCode")->Unique);
  EXPECT_EQ(codes.FindUniverse(65, "ExtCode")->MinCode, -1);

  // 160 becomes the lowest code of the ExtCode universes, 295 at 0 makes Code unique, 318 at 1
  // lifts the uniqueness of ExtCode for 10, 13 and 65, and 249 at 0 switches ConsummationPrices
  // off.
  Param(params, 160, 500);
  Param(params, 295, 0);
  Param(params, 318, 1);
  Param(params, 249, 0);
  Calls().clear();
  n.ApplyParameters(-1);
  EXPECT_EQ(Calls(), std::vector<std::string>{"prices"});
  EXPECT_TRUE(n.BonusPrices);
  EXPECT_FALSE(n.ConsummationPrices);
  for (int32_t number : {10, 65}) EXPECT_TRUE(codes.FindUniverse(number, "Code")->Unique) << number;
  for (int32_t number : {10, 65, 13}) EXPECT_FALSE(codes.FindUniverse(number, "ExtCode")->Unique) << number;
  EXPECT_TRUE(codes.FindUniverse(14, "ExtCode")->Unique);  // not one of the three
  for (const auto& u : codes.Universes())
    EXPECT_EQ(u->MinCode, SameText(u->PropName, "ExtCode") ? 500 : -1) << u->PropName;

  // One parameter applies only its own step.
  Calls().clear();
  Param(params, 248, 0);
  // 318 now asks for unique codes again, but 248 alone is applied below, so the ExtCode universe
  // of 10 must keep its earlier state.
  Param(params, 318, 0);
  n.ApplyParameters(248);
  EXPECT_FALSE(n.BonusPrices);
  EXPECT_EQ(Calls(), std::vector<std::string>{"prices"});
  EXPECT_FALSE(codes.FindUniverse(10, "ExtCode")->Unique);
}

TEST_F(CollNotificatorTest, ApplyAllParametersWithoutNotificatorSetsOnlyTheLanguage) {
  TParameters* params = MakeParameters();
  for (auto [ident, value] : {std::pair{82, 204}, {83, 186}, {4, 1049}, {5, 1033}, {248, 0}})
    Param(params, ident, value);
  ApplyAllParameters();
  EXPECT_EQ(MainCharset.load(), 204);
  EXPECT_EQ(AltCharset.load(), 186);
  EXPECT_EQ(MainLangID.load(), 1049);
  EXPECT_EQ(AltLangID.load(), 1033);
  // Without a notificator the charsets still change, but nothing is logged and the price hook is
  // not called.
  EXPECT_TRUE(Charsets().empty());
  EXPECT_TRUE(Calls().empty());
  TQV7CollChangesNotificator& n = CreateQV7CollChangesNotificator();
  // Set to the opposite of parameter 248, which is 0, so the false below can only come from
  // ApplyAllParameters reaching the notificator.
  n.BonusPrices = true;
  ApplyAllParameters();
  EXPECT_FALSE(n.BonusPrices);
  EXPECT_EQ(Calls(), std::vector<std::string>{"prices"});
}

// The report statuses (153), none of which a test here asks for.
class TReportStatuses : public TReferentCollectionOf<TCodeItem>, public IReportStatuses {
  QV_CLASS_INLINE(TReportStatuses, TReferentCollection)
 public:
  // Finding no status lets the rebuild run without any stored report results, and the two empty
  // methods satisfy the interface.
  TReferentItem* FindStatus4ServAndObject(int32_t, int32_t, int32_t, bool) override { return nullptr; }
  void MarkProcessing(TReferentItem*) override {}
  void StoreResult(TReferentItem*) override {}
};

TEST_F(CollNotificatorTest, UpdatedScheduledReportsRebuildTheReportEvents) {
  RefManager().Classes().Register({kOLAPCubeStatusesRefNo, "OLAPCUBESTATUS"});
  auto* statuses = new TReportStatuses();
  statuses->SetName("OLAPCUBESTATUS");
  statuses->SetLoaded(true);
  TCodeItems* reports = Make("SCHEDULEDREPORTS");
  TEventsSheduler* main = TEventsSheduler::GetSheduler("MainSheduler");
  // The event of a report that is gone: a rebuild drops it.
  main->AddEvent("RR5", nullptr, std::make_unique<TIntervalPeriod>(60000));
  CreateQV7CollChangesNotificator();
  // An insertion must leave the schedule alone: the stale event is still there, and only the
  // update below rebuilds it from the empty report collection.
  Notify(reports, nInserted);
  EXPECT_EQ(main->Events().size(), 1u);
  Notify(reports, nUpdated);
  EXPECT_TRUE(main->Events().empty());
  // The shedulers are found by name through a static registry, so they are freed here and do not
  // reach the next test.
  TEventsSheduler::FreeShedulers();
}

TEST_F(CollNotificatorTest, WatchesOnlyRegisteredCollectionsAndLeavesThemWhenFreed) {
  TCodeItems* reports = Make("SCHEDULEDREPORTS");
  CreateQV7CollChangesNotificator();  // no 78, 79, 96: no error
  // A second call returns the existing notificator, so the collection is subscribed to once and
  // the count below is 1, not 2.
  EXPECT_EQ(&CreateQV7CollChangesNotificator(), QV7CollChangesNotificator());
  EXPECT_EQ(reports->NotifyProcCount(2), 1);
  FreeQV7CollChangesNotificator();
  EXPECT_EQ(reports->NotifyProcCount(2), 0);
  EXPECT_EQ(QV7CollChangesNotificator(), nullptr);
}

class FilterChangesTest : public CollNotificatorTest {
 protected:
  void SetUp() override {
    CollNotificatorTest::SetUp();
    // These are the collections of the dependency table together with 19, the master of 21.
    // Filters (79) are left out because they need their own class and are made below.
    for (auto [n, name] : {std::pair{6, "TRADEGROUPS"}, {7, "TRADEGROUPDETAILS"}, {19, "PRICETYPES"},
                           {48, "SERVICESCHEMES"}, {49, "SERVICECHECKS"}, {55, "TABLES"}, {56, "HALLPLANS"},
                           {59, "SERVINGPOSITIONS"}, {61, "ROLES"}, {63, "EMPLOYEES"}, {70, "DEVICES"},
                           {71, "CASHES"}, {94, "CASHGROUPS"}, {137, "RESTAURANTS"}, {152, "REPORTINGSERVERS"},
                           {159, "REPORTSERVERGROUPS"}, {203, "EMPLOYEEROLES"}, {21, "PRICES"}}) {
      RefManager().Classes().Register({n, name});
      Data[n] = Make(name);
    }
    Filters = new TFilters();
    Filters->SetName("FILTERS");
    Filters->SetLoaded(true);
  }
  TFilter* AddFilter(int32_t ident, TFilterType type) {
    auto* f = static_cast<TFilter*>(Filters->AddNew(ident));
    f->FilterType = type;
    return f;
  }
  // The collections whose data version moved since Versions was taken.
  std::vector<int32_t> Bumped() {
    // Walking a std::map gives the numbers in ascending order, so expected lists must be written
    // ascending too.
    std::vector<int32_t> moved;
    for (auto& [n, c] : Data)
      if (c && c->DataVersion != Versions[n]) moved.push_back(n);
    return moved;
  }
  void TakeVersions() {
    for (auto& [n, c] : Data)
      if (c) Versions[n] = c->DataVersion;
  }
  std::map<int32_t, TCodeItems*> Data;
  std::map<int32_t, TRefDataVersion> Versions;
  TFilters* Filters = nullptr;
};

TEST_F(FilterChangesTest, InsertedOrUpdatedFiltersRenewTheirDependents) {
  CreateQV7CollChangesNotificator();
  // The type leads to a collection and the collection to its dependents: ftPriceType gives 19, and
  // 19 gives 21. Only one level is followed: ftNone renews 6 and 152 but not their own dependents
  // 7 and 159.
  struct {
    TFilterType type;
    TNotifyChangeType change;
    std::vector<int32_t> bumped;
  } cases[] = {
      {ftPriceType, nInserted, {21}},
      {ftTradeGroup, nUpdated, {7}},
      {ftNone, nUpdated, {6, 48, 49, 55, 56, 59, 61, 63, 70, 71, 94, 137, 152, 203}},  // 79 itself is not a TCodeItems
      {ftDiscount, nUpdated, {}},
      {ftPriceType, nDeleted, {}},
      {ftPriceType, nBlobChanged, {}},
  };
  int32_t ident = 1;
  for (auto& k : cases) {
    // Versions only move on, so they are taken again for each case; otherwise the moves of earlier
    // cases would be counted too.
    TakeVersions();
    Notify(Filters, k.change, AddFilter(ident++, k.type));
    EXPECT_EQ(Bumped(), k.bumped) << int(k.type) << " " << int(k.change);
  }
}

TEST_F(FilterChangesTest, RemoteCopiesBumpNothing) {
  // A remote dependent keeps its version: its server hands its data out.
  auto* sync = new TTestServerSync(Data[21]);
  Data[21]->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(sync));
  Data[21]->SyncMode = 1;
  CreateQV7CollChangesNotificator();
  TakeVersions();
  Notify(Filters, nUpdated, AddFilter(1, ftPriceType));
  // The trade group filter is the control: 7 is local and moves, which proves that the
  // notifications arrived while 21 stayed put.
  Notify(Filters, nUpdated, AddFilter(2, ftTradeGroup));
  EXPECT_EQ(Bumped(), std::vector<int32_t>{7});
  // Filters kept by a server: this side does not react at all.
  auto* filterSync = new TTestServerSync(Filters);
  Filters->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(filterSync));
  Filters->SyncMode = 1;
  TakeVersions();
  // The same kind of filter renewed 7 a moment ago, so the empty result comes from the filters now
  // being remote.
  Notify(Filters, nUpdated, AddFilter(3, ftTradeGroup));
  EXPECT_TRUE(Bumped().empty());
}

}  // namespace
}  // namespace qv
