// Reference helper functions: parameters, the restaurant's full code, items by
// code and text, category numbers of a classification, property paths,
// script error texts, charsets and active periods.
#include "refs/functions/qv7func.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/lang/langconv.h"
#include "base/object/assertion.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "platform/clock.h"
#include "refs/model/childcoll.h"
#include "refs/items/nameditems.h"
#include "refs/model/provider.h"
#include "refs/model/refserver.h"
#include "refs/reftest_fixture.h"

namespace qv {
namespace {
namespace funcs {

// ---- catalogue classes, declared as the catalogue declares them -------------------

class TParameter : public TReferentItem {
  QV_CLASS_INLINE(TParameter, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  // Separate fields for the main and the alternative text, since GetParameterStrValue and
  // GetParameterAltStrValue each read their own one.
  std::string Parameter, StringValue, AltStringValue;
  int32_t ShortValue = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Parameter, Parameter, Parameter);
    QV_PROP(ShortValue, ShortValue, ShortValue);
    QV_PROP(StringValue, StringValue, StringValue);
    QV_PROP(AltStringValue, AltStringValue, AltStringValue);
  }
};
QV_REFERENT_COLLECTION(TParameters, TParameter)
QV_CLASS_IMPL(TParameters)

class TRestaurant : public TNamedClassifierItem {
  QV_CLASS_INLINE(TRestaurant, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
};
class TRestaurants : public TClassifier {
  QV_CLASS_INLINE(TRestaurants, TClassifier)
 public:
  // The item class decides what AddNew creates. Named casts the result to TRestaurant without a
  // check, so the two must agree.
  TRestaurants() { SetItemClass(TRestaurant::ClassInfo()); }
};
// A cash group: a child of a restaurant, linked to a hall plan (collection 64).
class TCashGroup : public TNamedClassifierItem {
  QV_CLASS_INLINE(TCashGroup, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  // Naming 137 as the parent collection is what lets a path such as MainParent.Name lead from a
  // cash group to its restaurant. TRestaurant names none, so the same path fails there.
  int32_t GetParentRefNo() const override { return 137; }
  int32_t GetParent() const { return FParent; }
  // Goes through the shared helper and not a plain assignment, because the new parent also has to
  // learn of its child.
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }
  // Ident of a hall plan, where 0 means no link. A path that runs through 0 still succeeds and
  // gives an empty text.
  int32_t HallPlan = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(PARENT, GetParent, SetParent);
    QV_PROP(HallPlan, HallPlan, HallPlan);
  }
  int32_t FParent = 0;
};
QV_REFERENT_COLLECTION(TCashGroups, TCashGroup)
QV_CLASS_IMPL(TCashGroups)
// Hall plans (64) link back to their cash group (63): a cycle of two.
class THallPlan : public TNamedClassifierItem {
  QV_CLASS_INLINE(THallPlan, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  int32_t CashGroup = 0;

 private:
  QV_PROPERTIES { QV_PROP(CashGroup, CashGroup, CashGroup); }
};
QV_REFERENT_COLLECTION(THallPlans, THallPlan)
QV_CLASS_IMPL(THallPlans)

class TRefLink : public TReferentItem {
  QV_CLASS_INLINE(TRefLink, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  // One row describes one link: property TableNames of collection Table holds idents of collection
  // LinkTable, for example 63, HallPlan, 64.
  int16_t Table = 0, LinkTable = 0;
  std::string TableNames;

 private:
  QV_PROPERTIES {
    QV_PROP(Table, Table, Table);
    QV_PROP(TableNames, TableNames, TableNames);
    QV_PROP(LinkTable, LinkTable, LinkTable);
  }
};
QV_REFERENT_COLLECTION(TRefLinks, TRefLink)
QV_CLASS_IMPL(TRefLinks)

class TServiceCheck : public TNamedClassifierItem, public IServiceCheckGroups {
  QV_CLASS_INLINE(TServiceCheck, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  // The ident of the classification root the check belongs to, such as 3 * 256. NewNumInGroup
  // compares it before it removes a print group.
  int32_t GetGroupSifr() override { return GroupSifr; }
  bool HasPrintGroup(uint8_t n) override { return PrintGroups.count(n) != 0; }
  void RemovePrintGroup(uint8_t n) override { PrintGroups.erase(n); }
  int32_t GroupSifr = 0;
  std::set<uint8_t> PrintGroups;
};
QV_REFERENT_COLLECTION(TServiceChecks, TServiceCheck)
QV_CLASS_IMPL(TServiceChecks)

class TPeriod : public TNamedClassifierItem, public IPeriodTimeTest {
  QV_CLASS_INLINE(TPeriod, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  // Half open: the start belongs to the period and the end does not, so adjoining periods never
  // both contain the same moment.
  bool ContainsTime(double t) override { return t >= From && t < To; }
  double From = 0, To = 0;
};
QV_REFERENT_COLLECTION(TPeriods, TPeriod)
QV_CLASS_IMPL(TPeriods)

class TClassificatorGroup : public TNamedClassifierItem {
  QV_CLASS_INLINE(TClassificatorGroup, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
};
QV_REFERENT_COLLECTION(TClassificatorGroups, TClassificatorGroup)
QV_CLASS_IMPL(TClassificatorGroups)

// The storage table of the classification groups: records by ident with
// integer fields.
class TGroupTable : public TDataProvider {
 public:
  bool GetActive() override { return true; }
  void SetActive(bool) override {}
  // Selects the record that later field reads and writes act on. A miss clears the selection, so
  // an earlier record is not read by mistake.
  bool Locate(TObject*, TRecordKeys keys) override {
    auto it = Records.find(keys[0]);
    FCurrent = it == Records.end() ? nullptr : &it->second;
    return FCurrent != nullptr;
  }
  // A field not written yet reads as 0 and is created on the way, so LastNumInGroup starts at 0
  // for a new root. Without a selected record the answer is 0 as well.
  int64_t GetFieldAsInt64(const std::string& field) override { return FCurrent ? (*FCurrent)[field] : 0; }
  // Needs a successful Locate first, since it writes through the selected record without checking
  // for null.
  void SetFieldAsInt64(const std::string& field, int64_t value) override { (*FCurrent)[field] = value; }
  // Runs the writer at once, on the record chosen by the last Locate; there is no separate insert
  // or commit step.
  void PostItemRecord(TObject*, bool, const std::function<void()>& writer) override { writer(); }
  int32_t GetDataVersion() override { return Version; }
  void SetDataVersion(int32_t v) override { Version = v; }
  // The default status 3 is that of an active record. A test passes 0 for a category that was
  // deleted but still has its record.
  void Add(int32_t ident, int64_t status = 3) { Records[ident]["Status"] = status; }
  std::map<int32_t, std::map<std::string, int64_t>> Records;
  // Starts at 5 so that a test can tell whether taking a number touched the version of the data.
  int32_t Version = 5;

 private:
  // Points into Records. Nodes of a std::map stay in place when others are added, so the pointer
  // survives later calls of Add.
  std::map<std::string, int64_t>* FCurrent = nullptr;
};

class Qv7FuncTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    for (auto [n, name] : {std::pair{1, "REFLINKS"},
                           {2, "PERIODS"},
                           {8, "CLASSIFICATORGROUPS"},
                           {49, "SERVICECHECKS"},
                           {63, "CASHGROUPS"},
                           {64, "HALLPLANS"},
                           {78, "PARAMETERS"},
                           {98, "MCRALGORITHMS"},
                           {137, "RESTAURANTS"}})
      RefManager().Classes().Register({n, name});
    // Follows the registration of the class numbers and comes before the tests create their
    // collections.
    InitNamedItems();
  }
  void TearDown() override {
    // What the tests switch globally is put back here: the loaded flag, the hooks and the list of
    // stations. Otherwise one test's settings would decide the results of the next.
    RefManager().AllLoaded = false;
    RefPropPathLinksHook = nullptr;
    GeneratedPathPropFinder = finder_;
    CurrentRestaurantHook = nullptr;
    SetReferenceServerStations({});
    RefsTest::TearDown();
  }
  // Initialised when the fixture is constructed, hence before a test can replace the finder, so
  // TearDown restores the real one.
  TGeneratedPathPropFinder finder_ = GeneratedPathPropFinder;
  template <class C>
  C* Coll(const std::string& name) {
    auto* c = new C();
    c->SetName(name);
    // Several look-ups answer nothing for a collection that is not loaded, so it is marked loaded
    // even while it is still empty.
    c->SetWasLoaded(true);
    return c;
  }
  TParameter* Param(TParameters* c, int32_t ident, const std::string& name, int32_t value) {
    auto* p = static_cast<TParameter*>(c->AddNew(ident));
    p->Parameter = name;
    p->ShortValue = value;
    return p;
  }
  template <class I, class C>
  static I* Named(C* c, int32_t ident, const std::string& name, int32_t code = 0, TRecordStatus status = rsActive) {
    auto* i = static_cast<I*>(c->AddNew(ident));
    i->SetName(name);
    i->SetCode(code);
    // As loaded from storage: the codes are not checked again.
    i->SetFlag(rifAssignIdent, true);
    i->SetStatus(status);
    // The flag covers just the change of status. Left on, it would make later changes in a test
    // pass as loading too.
    i->SetFlag(rifAssignIdent, false);
    return i;
  }
};

// ---- parameters and restaurants --------------------------------------------------------

TEST_F(Qv7FuncTest, ParametersAnswerTheirValuesOrTheDefault) {
  auto* params = Coll<TParameters>("PARAMETERS");
  // Parameter 82 gets a main text and 295 an alternative one, so each text getter is checked on a
  // parameter where its own field is filled.
  Param(params, 82, "MainCharset", 204)->StringValue = "main";
  Param(params, 295, "UseDepot", 0)->AltStringValue = "alt";
  EXPECT_EQ(GetParameterIntValue(82, 1), 204);
  EXPECT_EQ(GetParameterIntValue(83, 7), 7);
  EXPECT_EQ(GetParameterStrValue(82, "d"), "main");
  EXPECT_EQ(GetParameterAltStrValue(295, "d"), "alt");
  // The stored 0 wins over the default true. A default counts only where the parameter is absent,
  // as with 999 below.
  EXPECT_FALSE(GetParameterBoolValue(295, true));
  EXPECT_TRUE(GetParameterBoolValue(82, false));
  EXPECT_TRUE(GetParameterBoolValue(999, true));
  EXPECT_EQ(FindParameterByName("maincharset"), params->FindItem(82));
  // The name is compared without regard to case but as a whole: a beginning of it does not match,
  // and neither does an empty name.
  EXPECT_EQ(FindParameterByName("MainCharse"), nullptr);
  EXPECT_EQ(FindParameterByName(""), nullptr);
}

TEST_F(Qv7FuncTest, RestaurantFullCodeCarriesThePrefixOfParameter108) {
  auto* params = Coll<TParameters>("PARAMETERS");
  auto* restaurants = Coll<TRestaurants>("RESTAURANTS");
  // Without parameter 108 the prefix cannot be made: it must exist.
  Named<TRestaurant>(restaurants, 1, "r1", 9999);
  EXPECT_EQ(ErrorOf([] { GetRestaurantFullCodeByIdent(1); }), 406);
  Param(params, 108, "RestaurantPrefix", 12);
  Named<TRestaurant>(restaurants, 2, "r2", 10000);
  // The prefix stands above the four digits of the restaurant's own code: 12 * 10000 + 9999 =
  // 129999.
  EXPECT_EQ(GetRestaurantFullCodeByIdent(1), 9999 + 12 * 10000);
  // Code 10000 has five digits and would run into the prefix, so the answer is -1 instead of a
  // code that looks like another restaurant's.
  EXPECT_EQ(GetRestaurantFullCodeByIdent(2), -1);
  EXPECT_EQ(GetRestaurantFullCode(nullptr), -1);
  EXPECT_EQ(GetCurrentRestaurantIdent(), 0);
  // The current restaurant is known only through this hook; before it is set the ident is 0.
  CurrentRestaurantHook = [] { return FindReferentItem(137, 2, false); };
  EXPECT_EQ(GetCurrentRestaurantIdent(), 2);
}

// ---- look-ups ------------------------------------------------------------------------------

TEST_F(Qv7FuncTest, ItemsByCodePreferActiveOnes) {
  auto* restaurants = Coll<TRestaurants>("RESTAURANTS");
  // Draft and active share code 5, and the draft comes first. The search must therefore pass over
  // the first match to reach the active item.
  Named<TRestaurant>(restaurants, 1, "draft", 5, rsDraft);
  auto* active = Named<TRestaurant>(restaurants, 2, "active", 5);
  Named<TRestaurant>(restaurants, 3, "inactive", 6, rsInactive);
  EXPECT_EQ(FindItemByCodeInRef(137, 5, true), active);
  // The one item with code 6 is inactive, so it is not found when active items are asked for, but
  // it is found by name of the collection below, where they are not.
  EXPECT_EQ(FindItemByCodeInRef(137, 6, true), nullptr);
  EXPECT_EQ(FindItemByCodeInRefNamed("restaurants", 6, false), restaurants->FindItem(3));
  EXPECT_EQ(FindItemByCode(restaurants, 0, false), nullptr);
  // A number with no registered collection gives no item and raises no error.
  EXPECT_EQ(FindItemByCodeInRef(200, 5, false), nullptr);
}

TEST_F(Qv7FuncTest, ItemsByTextPropertyAndGUID) {
  auto* restaurants = Coll<TRestaurants>("RESTAURANTS");
  // The two names differ only in case, and the first item is inactive. Each row of the table below
  // uses one of these differences to make the search choose a or b.
  auto* a = Named<TRestaurant>(restaurants, 1, "Harbour", 1, rsInactive);
  auto* b = Named<TRestaurant>(restaurants, 2, "harbour", 2);
  // Number 1137 is the export copy's number of collection 137.
  struct {
    int32_t skipped, flags;
    TReferentItem* expected;
  } cases[] = {{IllegalID, 0, a},
               {1, 0, b},
               {IllegalID, fspActiveOnly, b},
               {IllegalID, fspCaseSensitive, b},
               {2, fspCaseSensitive, nullptr}};
  // Without flags the first match regardless of case wins, which is a. Skipping ident 1, asking
  // for active items or minding the case each lead to b, and skipping b while minding the case
  // leaves nothing.
  for (auto& k : cases)
    EXPECT_EQ(FindItemByStrProp(1137, "Name", "harbour", k.skipped, k.flags), k.expected)
        << k.skipped << "/" << k.flags;
  // An unknown property name is a programming error and asserts, while a value that is not found
  // simply gives null.
  EXPECT_THROW(FindItemByStrProp(137, "Colour", "x", IllegalID, 0), EAssertionFailed);
  // An unloaded collection is not searched even though its items are in memory, so the same call
  // that found a above now gives null.
  restaurants->SetLoaded(false);
  EXPECT_EQ(FindItemByStrProp(137, "Name", "harbour", IllegalID, 0), nullptr);
  restaurants->SetLoaded(true);

  b->SetFlag(rifAssignIdent, true);  // as loaded
  b->SetGUIDString("{0A1B2C3D-0000-4000-8000-000000000001}");
  b->SetFlag(rifAssignIdent, false);
  // -1 searches without naming a collection. The text differs from the stored one in the case of
  // its hex digits, so the comparison must ignore case.
  EXPECT_EQ(FindItemByGUID(-1, "{0a1b2c3d-0000-4000-8000-000000000001}"), b);
  EXPECT_EQ(FindItemByGUID(137, "{0A1B2C3D-0000-4000-8000-000000000001}"), b);
  EXPECT_EQ(FindItemByGUID(-1, ""), nullptr);
}

// ---- category numbers -------------------------------------------------------------------

class NewNumInGroupTest : public Qv7FuncTest {
 protected:
  void SetUp() override {
    Qv7FuncTest::SetUp();
    groups_ = Coll<TClassificatorGroups>("CLASSIFICATORGROUPS");
    groups_->SetProvider(&table_);
    // A classification's root has the ident number * 256 and its category n the ident number * 256
    // + n, so classification 3 is 768 and its category 7 is 775. That leaves 1 to 255 for
    // categories.
    Named<TClassificatorGroup>(groups_, 3 * 256, "Kitchen");
    table_.Add(3 * 256);
  }
  void TearDown() override {
    // The provider is a member of this fixture, so the collection has to let go of it before the
    // base class tears the collections down.
    groups_->SetProvider(nullptr);
    Qv7FuncTest::TearDown();
  }
  // The last number given out, kept in the root's own record. Asking for it creates the field with
  // 0 if it is not there yet.
  int64_t& Last() { return table_.Records[3 * 256]["LastNumInGroup"]; }
  TClassificatorGroups* groups_ = nullptr;
  TGroupTable table_;
};

TEST_F(NewNumInGroupTest, WrapsAfter255AndLeavesTheDataVersionAlone) {
  // Leaves 1 and 255 free. With 254 as the last number the search takes 255 first, and from 255 it
  // starts over at 1, since 256 would be the root of the next classification.
  for (int32_t n = 2; n <= 254; ++n) table_.Add(3 * 256 + n);
  Last() = 254;
  EXPECT_EQ(NewNumInGroup(groups_, 3, false), 255);
  EXPECT_EQ(Last(), 255);
  EXPECT_EQ(NewNumInGroup(groups_, 3, false), 1);
  EXPECT_EQ(Last(), 1);
  EXPECT_EQ(table_.Version, 5);
}

TEST_F(NewNumInGroupTest, AFreedNumberWaitsItsTurn) {
  for (int32_t n = 1; n <= 9; ++n)
    if (n != 3) table_.Add(3 * 256 + n);
  Last() = 9;
  // 3 is free too, but the search goes on from the last number, 9. This keeps a number that was
  // just given up from being handed to a new category at once.
  EXPECT_EQ(NewNumInGroup(groups_, 3, false), 10);
  // With 10 to 255 taken and 10 as the last number, the search runs to the end, starts again at 1
  // and stops at 3, the single gap.
  for (int32_t n = 10; n <= 255; ++n) table_.Add(3 * 256 + n);
  EXPECT_EQ(NewNumInGroup(groups_, 3, false), 3);
}

TEST_F(NewNumInGroupTest, DeletedNumbersAreReusedOnlyWhenAsked) {
  // Each number has a record, and 7 is marked deleted. A record with status 0 still occupies its
  // number unless the caller allows reuse.
  for (int32_t n = 1; n <= 255; ++n) table_.Add(3 * 256 + n, n == 7 ? 0 : 3);
  Last() = 100;
  EXPECT_EQ(ErrorOf([&] { NewNumInGroup(groups_, 3, false); }), 637);
  EXPECT_EQ(NewNumInGroup(groups_, 3, true), 7);
  // Reusing a deleted number does not move the last number, so the normal sequence continues from
  // 100.
  EXPECT_EQ(Last(), 100);
}

TEST_F(NewNumInGroupTest, ANewCategoryDropsLeftOverPrintAssignments) {
  auto* checks = Coll<TServiceChecks>("SERVICECHECKS");
  auto* same = Named<TServiceCheck>(checks, 1, "same");
  same->GroupSifr = 3 * 256;
  // Group 1 is left over from an earlier category with that number. If it stayed, the new category
  // 1 would be printed on this check without anyone having chosen it.
  same->PrintGroups = {1, 4};
  auto* other = Named<TServiceCheck>(checks, 2, "other");
  other->GroupSifr = 4 * 256;
  other->PrintGroups = {1};
  EXPECT_EQ(NewNumInGroup(groups_, 3, false), 1);
  EXPECT_EQ(same->PrintGroups, (std::set<uint8_t>{4}));
  // Number 1 of classification 4 is a different category, so the same entry there must survive.
  EXPECT_EQ(other->PrintGroups, (std::set<uint8_t>{1}));
}

TEST_F(NewNumInGroupTest, RefusalsWithoutStorageOrRoot) {
  // The inner handler checks the text and throws again, so that the outer check can still verify
  // the type.
  EXPECT_THROW(
      {
        try {
          NewNumInGroup(groups_, 9, false);
        } catch (const TInterfacedException& e) {
          EXPECT_EQ(e.Message(), "no such sifr:9");
          throw;
        }
      },
      TInterfacedException);
  // A local collection without a provider has nowhere to keep the last number, and the call is
  // refused with 415 before it looks for the root.
  groups_->SetProvider(nullptr);
  EXPECT_EQ(ErrorOf([&] { NewNumInGroup(groups_, 3, false); }), 415);
}

class TRemoteGroupsSync : public TRefSynchronizer {
 public:
  using TRefSynchronizer::TRefSynchronizer;
  // Lower case on purpose to differ from the node CASHSRV started below: the call has to reach it
  // all the same.
  void GetServerName(std::string& name) override { name = "cashsrv"; }
};

// The category server's side of the call: what it was asked, by whom.
std::string gNewNumAsked;
int64_t gNewNumWait = 0;  // how long the caller waits for the answer
// Runs as the server's function and notes the calling station, both arguments and the time left
// until the deadline.
void RecordNewNum(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  gNewNumWait = ctx.Deadline - platform::RealNowMs();
  gNewNumAsked = ctx.Station + " " + VarRecToStr(args[0]) + " " + std::to_string(VarRecToInt64(args[1]));
  // The answer is a full value, 0x1207 = 18 * 256 + 7. The caller keeps only the low byte, so
  // NewNumInGroup must return 7.
  results = TArrayOfConst{0x1207};
}
// An exception on the server's side has to arrive at the caller as an EBaseReferentException.
void RefuseNewNum(const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst&) {
  throw std::runtime_error("no numbers today");
}

TEST_F(NewNumInGroupTest, ARemoteCopyAsksItsServer) {
  groups_->SetSynchronizer(std::make_unique<TRemoteGroupsSync>(groups_));
  // The synchronizer alone is not enough; this mode makes the copy remote, and NewNumInGroup then
  // asks the named server instead of using the provider.
  groups_->SyncMode = 1;
  // Without a kernel the call fails.
  EXPECT_THROW(NewNumInGroup(groups_, 3, false), EBaseReferentException);

  // This process's kernel and the server's, joined in the process.
  modvane::TServerFunctionRegistry serverFunctions;
  kestrix::TKestrixOptions o;
  o.Name = "CASHSRV";
  // Joins the nodes inside the process, so no network is needed. The same options serve both nodes
  // and only the name and the dispatcher change, which keeps the rest in agreement.
  o.Loopback = true;
  o.Key = "0123456789abcdef-installation-key";
  o.Dispatcher = &serverFunctions;
  kestrix::TKestrixNode server(o);
  ASSERT_TRUE(server.Start());
  o.Name = "ST01";
  // The calling side offers no functions of its own, so the answer can only come from the server
  // node.
  o.Dispatcher = nullptr;
  ASSERT_TRUE(kestrix::RPCInitWithOptions(o));
  // Ends the process's kernel on each way out, including an early return by a failed ASSERT. It is
  // declared after the server and is therefore destroyed before it.
  struct TFinalize {
    ~TFinalize() { kestrix::RPCFinalize(); }
  } finalize;

  ASSERT_TRUE(serverFunctions.RegisterServerFunction("RefNewNumInGroup", &RecordNewNum));
  EXPECT_EQ(NewNumInGroup(groups_, 3, false), 7);
  EXPECT_EQ(gNewNumAsked, "ST01 CLASSIFICATORGROUPS 3");
  // The caller allows five minutes, 300000 ms. What is measured on the server's side is slightly
  // less, because some time has passed on the way.
  EXPECT_GT(gNewNumWait, 290000);
  EXPECT_LE(gNewNumWait, 300000);
  EXPECT_EQ(Last(), 0);  // the server keeps the bookkeeping
  // The first handler is removed before another is registered under the same name.
  serverFunctions.Clear();
  ASSERT_TRUE(serverFunctions.RegisterServerFunction("RefNewNumInGroup", &RefuseNewNum));
  EXPECT_THROW(NewNumInGroup(groups_, 3, false), EBaseReferentException);
  server.Stop();
}

TEST_F(NewNumInGroupTest, TheServerFunctionAcceptsOnlyConfiguredStations) {
  RefManager().IsServer = true;
  SetReferenceServerStations({"CASH1"});
  // An unknown station is refused before a number is taken, so the last number is still 0
  // afterwards.
  EXPECT_THROW(ServerRefNewNumInGroup("CASH2", "CLASSIFICATORGROUPS", 3), EBaseReferentException);
  EXPECT_EQ(Last(), 0);
  // The text argument is the collection's name and 3 the classification. With nothing taken yet
  // the first number is 1, and this time the bookkeeping is kept here.
  EXPECT_EQ(ServerRefNewNumInGroup("CASH1", "CLASSIFICATORGROUPS", 3), 1);
  EXPECT_EQ(Last(), 1);
}

// ---- property paths -------------------------------------------------------------------------

class PropPathTest : public Qv7FuncTest {
 protected:
  void SetUp() override {
    Qv7FuncTest::SetUp();
    auto* links = Coll<TRefLinks>("REFLINKS");
    // The links make a circle: a cash group names its hall plan and the hall plan names the cash
    // group, which the path functions have to survive.
    auto link = [&](int32_t ident, int16_t table, const char* name, int16_t target) {
      auto* l = static_cast<TRefLink*>(links->AddNew(ident));
      l->Table = table;
      l->TableNames = name;
      l->LinkTable = target;
    };
    link(1, 63, "HallPlan", 64);
    link(2, 64, "CashGroup", 63);
    restaurants_ = Coll<TRestaurants>("RESTAURANTS");
    groups_ = Coll<TCashGroups>("CASHGROUPS");
    // The cash groups are joined to the restaurants before any SetParent below, so the parent
    // relation exists when the items are linked.
    restaurants_->LeafCollections().AddLeafCollection(groups_);
    plans_ = Coll<THallPlans>("HALLPLANS");
    Named<TRestaurant>(restaurants_, 1, "Harbour", 4);
    auto* g = Named<TCashGroup>(groups_, 11, "Bar");
    g->SetParent(1);
    g->HallPlan = 21;
    // Left without a hall plan, to serve as the case where a link in the middle of a path is 0.
    Named<TCashGroup>(groups_, 12, "Terrace")->SetParent(1);
    // Closes the circle between the items 11 and 21, so a path may pass through the same item
    // twice.
    Named<THallPlan>(plans_, 21, "Main hall")->CashGroup = 11;
  }
  TRestaurants* restaurants_ = nullptr;
  TCashGroups* groups_ = nullptr;
  THallPlans* plans_ = nullptr;
};

TEST_F(PropPathTest, ValuesAlongPaths) {
  // The result tells a wrong path from an empty value: false means a part of the path does not
  // exist or cannot be followed, while true with an empty text means there is nothing at its end.
  struct {
    int32_t number, ident;
    const char* path;
    bool ok;
    const char* value;
  } cases[] = {
      {63, 11, "Name", true, "Bar"},
      {63, 11, "MainParent.Name", true, "Harbour"},
      {137, 1, "MainParent.Name", false, ""},  // restaurants name no parent collection
      {63, 11, "HallPlan.Name", true, "Main hall"},
      {63, 11, "HallPlan.CashGroup.HallPlan.Name", true, "Main hall"},
      {63, 12, "HallPlan.Name", true, ""},  // a link of 0 in the middle: true, empty
      {63, 11, "Ident", true, "11"},
      {63, 11, "HallPlan.Ident", true, "21"},
      {63, 11, "Code", true, "0"},
      {63, 11, "Nothing", false, ""},
      {63, 11, "Name.Name", false, ""},  // Name links nowhere
  };
  for (auto& k : cases) {
    // Starts with a leftover text, so a failed look-up is also seen to clear the caller's string.
    std::string value = "old";
    EXPECT_EQ(GetRefPropValueByPath(k.number, k.ident, k.path, value), k.ok) << k.path;
    EXPECT_EQ(value, k.value) << k.path;
  }
}

TEST_F(PropPathTest, ValidityAndTypeOfPaths) {
  EXPECT_TRUE(IsRefPropPathValid(63, "HallPlan.Name"));
  EXPECT_TRUE(IsRefPropPathValid(63, "MainParent.Code"));
  EXPECT_TRUE(IsRefPropPathValid(63, "Ident"));
  EXPECT_FALSE(IsRefPropPathValid(63, "HallPlan.Colour"));
  // Generated properties come from the class metadata (a stand-in here).
  GeneratedPathPropFinder = [](TClass cls, const std::string& name) -> const TPropInfo* {
    return name == "genColour" && cls == TCashGroup::ClassInfo() ? GetPropInfo(THallPlan::ClassInfo(), "Name")
                                                                 : nullptr;
  };
  EXPECT_TRUE(IsRefPropPathValid(63, "genColour"));
  // The finder is asked with the class of the collection where the name occurs. For 64 that is the
  // hall plan, for which this finder knows nothing.
  EXPECT_FALSE(IsRefPropPathValid(64, "genColour"));
  // A path may end on a link. Its type is then that of the stored ident, not of the item it leads
  // to.
  EXPECT_EQ(GetRefPropPathType(63, "HallPlan.CashGroup"), TypeInfo<int32_t>());
  EXPECT_EQ(GetRefPropPathType(63, "Nothing"), nullptr);
  EXPECT_EQ(GetRefLinkTable(63, "hallplan"), 64);
  // A link belongs to the collection that holds the property: HallPlan is a property of 63, so 64
  // has no link of that name and the answer is 0.
  EXPECT_EQ(GetRefLinkTable(64, "HallPlan"), 0);
  std::string path = "a.b.c";
  // Takes the text before the first dot and leaves the rest in the argument. On the last part the
  // argument becomes empty, which lets a caller loop until nothing is left.
  EXPECT_EQ(SplitFirstPathPart(path), "a");
  EXPECT_EQ(path, "b.c");
  path = "c";
  EXPECT_EQ(SplitFirstPathPart(path), "c");
  EXPECT_EQ(path, "");
}

TEST_F(PropPathTest, ListingEndsOnCyclicLinks) {
  // Replaces the links of REFLINKS for this listing. It appends to the vector it is given and
  // returns the number of links in it.
  RefPropPathLinksHook = [](int32_t number, TRefLinkInfos& links) {
    if (number == 63) links.push_back({64, "HallPlan"});
    if (number == 63) links.push_back({63, "Self"});  // a link to itself is not followed
    if (number == 64) links.push_back({63, "CashGroup"});
    return int32_t(links.size());
  };
  std::vector<std::string> list;
  ListRefPropPaths(64, list, "Plan");
  auto has = [&](const std::string& p) { return std::find(list.begin(), list.end(), p) != list.end(); };
  EXPECT_TRUE(has("Plan.Name"));
  // A link property is listed by name even where its target is not followed again, so the path
  // ends on HallPlan.
  EXPECT_TRUE(has("Plan.CashGroup.HallPlan"));
  EXPECT_FALSE(has("Plan.CashGroup.HallPlan.Name"));  // 64 is already on the path
  EXPECT_FALSE(has("Plan.CashGroup.Self.Name"));
  // Properties of one class come sorted by name.
  std::vector<std::string> own(list.begin(), list.begin() + 3);
  EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
}

TEST_F(PropPathTest, AcyclicLinksAreListedWhole) {
  // 63 leads to 64 and 64 leads nowhere, so nothing is cut off on account of a circle.
  RefPropPathLinksHook = [](int32_t number, TRefLinkInfos& links) {
    if (number == 63) links.push_back({64, "HallPlan"});
    return int32_t(links.size());
  };
  std::vector<std::string> list;
  ListRefPropPaths(63, list, "G");
  std::vector<std::string> plan;
  for (auto& p : list)
    if (p.starts_with("G.HallPlan.")) plan.push_back(p);
  std::vector<std::string> direct;
  ListRefPropPaths(64, direct, "G.HallPlan");
  // The part below a link equals the listing made directly from its target with the same prefix,
  // order included.
  EXPECT_EQ(plan, direct);
}

// ---- script texts ---------------------------------------------------------------------------

class TTestScriptEngine : public IScriptEngine {
 public:
  // Plays back what a test puts into the public fields. Nothing is compiled or run, so positions
  // and messages can be chosen freely.
  int32_t CompilerMessageCount() override { return int32_t(Messages.size()); }
  TScriptCompilerMessage CompilerMessage(int32_t i) override { return Messages[size_t(i)]; }
  const std::vector<std::string>& ScriptLines() override { return Lines; }
  int32_t ErrorPosition() override { return Position; }
  TScriptRuntimeErrorKind ErrorKind() override { return Kind; }
  std::string ErrorText() override { return Text; }
  std::vector<TScriptCompilerMessage> Messages;
  std::vector<std::string> Lines;
  int32_t Position = 0;
  TScriptRuntimeErrorKind Kind = TScriptRuntimeErrorKind::Other;
  std::string Text;
};

TEST_F(Qv7FuncTest, CompileErrorsNameTheUsersLine) {
  TTestScriptEngine engine;
  engine.Messages = {
      {true, TScriptErrorKind::UnknownIdentifier, "Foo", "", 12},
      {true, TScriptErrorKind::DuplicateIdentifier, "Bar", "", 3},  // in the text before the script
      {false, TScriptErrorKind::Other, "", "Hint: unused", 14},
      {true, TScriptErrorKind::Other, "", "Semicolon expected", 15},
      {true, TScriptErrorKind::Other, "", "Syntax error", 1},
  };
  std::string text;
  FormatScriptCompileErrors(engine, 10, text);
  EXPECT_EQ(text,
            "[Error] Unknown identifier Foo at line 2.\r\n"
            "[Error] Duplicate identifier Bar.\r\n"
            "Semicolon expected at line 5.\r\n"
            "Syntax error.\r\n");
}

TEST_F(Qv7FuncTest, RuntimeErrorsNameTheFunctionAndItsLine) {
  TTestScriptEngine engine;
  engine.Lines = {"var x;", "function Total(a): Integer;", "begin", "  x := a div 0;", "end;"};
  // Position of the fourth line's text: 8 + 29 + 7 + 3.
  engine.Position = 47;
  engine.Kind = TScriptRuntimeErrorKind::Exception;
  engine.Text = "Division by zero";
  std::string text;
  FormatScriptRuntimeError(engine, 0, text);
  EXPECT_EQ(text, "Exception: Function Total: Division by zero at line 3.");
  TErrInfo info;
  // Position 3 lies in "var x;", before the first function, so there is neither a function name
  // nor a line to report.
  FindScriptErrorFunction(engine, 3, info);
  EXPECT_EQ(info.FuncName, "");
  EXPECT_EQ(info.Line, 0);
  FindScriptErrorFunction(engine, 0, info);
  EXPECT_EQ(info.Line, 0);
  FindScriptErrorFunction(engine, 1000, info);  // past the script: the position stays
  EXPECT_EQ(info.Line, 1000);
}

// ---- charsets, periods and the rest --------------------------------------------------------------

TEST_F(Qv7FuncTest, TextCharsetFollowsTheLanguageOnceEverythingIsLoaded) {
  // The charsets are global and the fixture does not restore them, so they are kept here and put
  // back at the end.
  int main = MainCharset.load(), alt = AltCharset.load();
  MainCharset = 204;
  AltCharset = 238;
  // Until everything is loaded the answer is 1 whatever the language, even though both charsets
  // are already set.
  EXPECT_EQ(GetPropTextCharset("altname"), 1);
  RefManager().AllLoaded = true;
  EXPECT_EQ(GetPropTextCharset("altname"), 238);
  EXPECT_EQ(GetPropTextCharset("ALTSTRINGVALUE"), 238);
  EXPECT_EQ(GetPropTextCharset("Name"), 204);
  // The names of alternative-language properties are compared without regard to case but in full,
  // so a shortened name does not count.
  EXPECT_FALSE(IsAltLangPropName("AltNam"));
  MainCharset = main;
  AltCharset = alt;
}

TEST_F(Qv7FuncTest, ActivePeriodsTravelAsIdents) {
  auto* periods = Coll<TPeriods>("PERIODS");
  auto period = [&](int32_t ident, double from, double to, TRecordStatus status) {
    auto* p = Named<TPeriod>(periods, ident, "p", 0, status);
    p->From = from;
    p->To = to;
  };
  // At 2.5 this period (1 to 3) and the next (2 to 4) are running. The third covers the moment but
  // is inactive, and the fourth starts later.
  period(0x01020304, 1, 3, rsActive);
  period(0x7F000001, 2, 4, rsActive);
  period(5, 1, 4, rsInactive);
  period(6, 5, 6, rsActive);
  std::string text;
  GetActivePeriodsText(2.5, text);
  // Each ident takes four bytes with the lowest first, so 0x01020304 becomes 04 03 02 01. The
  // length is given explicitly because the text contains zero bytes that would otherwise end it.
  EXPECT_EQ(text, std::string("\x04\x03\x02\x01\x01\x00\x00\x7F", 8));
  EXPECT_EQ(ReadActivePeriodsText(text), (std::vector<int32_t>{0x01020304, 0x7F000001}));
  // The text still holds the two idents from above, so this also shows that the function replaces
  // the content and does not add to it.
  GetActivePeriodsText(10, text);
  EXPECT_EQ(text, "");
}

class TCurrency : public TReferentItem {
  QV_CLASS_INLINE(TCurrency, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int32_t FCSubAccount = 0;
  int32_t FiscRegUnfiscType = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(FCSubAccount, FCSubAccount, FCSubAccount);
    QV_PROP(FiscRegUnfiscType, FiscRegUnfiscType, FiscRegUnfiscType);
  }
};

TEST_F(Qv7FuncTest, SubAccountsCompareTheirLowByte) {
  TCurrency a(1), b(2);
  // An account of 0 stands for the default: 0 against 5 is equal with default 5 and different with
  // 4. 261 is 256 + 5, so its low byte equals 5.
  struct {
    int32_t a, b, def;
    bool same;
  } cases[] = {{0, 5, 5, true}, {0, 5, 4, false}, {261, 5, 0, true}, {3, 4, 0, false}};
  for (auto& k : cases) {
    a.FCSubAccount = k.a;
    b.FCSubAccount = k.b;
    EXPECT_EQ(SameFCSubAccount(&a, &b, k.def), k.same) << k.a << "/" << k.b;
  }
  EXPECT_FALSE(IsRunningUnderWine());
}

// Trade-object kinds and filter types go by the catalogue's class names.
class TDiscount : public TNamedClassifierItem {
  QV_CLASS_INLINE(TDiscount, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
};
class TDiscountMarkup : public TDiscount {
  // Derived from TDiscount and not named in its own right by a kind, so its kind has to be found
  // through the ancestor.
  QV_CLASS_INLINE(TDiscountMarkup, TDiscount)
 public:
  using TDiscount::TDiscount;
};
class TEmployee : public TNamedClassifierItem {
  QV_CLASS_INLINE(TEmployee, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
};

TEST_F(Qv7FuncTest, KindsAndFilterTypesOfItems) {
  TDiscountMarkup markup(1);
  TEmployee employee(2);
  TParameter parameter(3);
  TCurrency currency(4);
  EXPECT_EQ(GetTradeObjectKind(&markup), toDiscount);
  EXPECT_EQ(GetTradeObjectKind(&employee), toEmployee);
  EXPECT_EQ(GetTradeObjectKind(&currency), toCurrency);
  EXPECT_EQ(GetTradeObjectKind(&parameter), toNone);
  EXPECT_EQ(GetTradeObjectKind(nullptr), toNone);
  EXPECT_EQ(GetFilterTypeOfItem(&markup), ftDiscount);
  // The two mappings are independent: a parameter has a filter type but is no trade object, while
  // an employee is a trade object without a filter type here.
  EXPECT_EQ(GetFilterTypeOfItem(&parameter), ftParameter);
  EXPECT_EQ(GetFilterTypeOfItem(&employee), ftNone);
}

class TEmployeeGroup : public TNamedClassifierItem, public IEmployeeGroupMembers {
  QV_CLASS_INLINE(TEmployeeGroup, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  bool HasEmployee(int32_t ident) override;
};
QV_REFERENT_COLLECTION(TEmployeeGroups, TEmployeeGroup)
QV_CLASS_IMPL(TEmployeeGroups)
class TEmployeeGroupDetail : public TReferentItem {
  QV_CLASS_INLINE(TEmployeeGroupDetail, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int32_t Employee = 0, EmployeeGroup = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Employee, Employee, Employee);
    QV_PROP(EmployeeGroup, EmployeeGroup, EmployeeGroup);
  }
};
QV_REFERENT_COLLECTION(TEmployeeGroupDetails, TEmployeeGroupDetail)
QV_CLASS_IMPL(TEmployeeGroupDetails)
bool TEmployeeGroup::HasEmployee(int32_t ident) {
  // If the details collection does not exist the loop is skipped and the employee counts as not in
  // the group.
  TReferentCollection* details = FindReferenceByNumber(132);
  for (int32_t i = 0; details && i < details->Count(); ++i) {
    auto* d = static_cast<TEmployeeGroupDetail*>(details->ItemAt(i));
    // Both idents must match, because the details of all groups share one collection.
    if (d->Employee == ident && d->EmployeeGroup == GetIdent()) return true;
  }
  return false;
}

TEST_F(Qv7FuncTest, EmployeeGroupMembershipAddsAndDeletesDetails) {
  RefManager().Classes().Register({131, "EMPLOYEEGROUPS"});
  RefManager().Classes().Register({132, "EMPLOYEEGROUPDETAILS"});
  auto* groups = Coll<TEmployeeGroups>("EMPLOYEEGROUPS");
  auto* details = Coll<TEmployeeGroupDetails>("EMPLOYEEGROUPDETAILS");
  details->SetMaxIdent(1000);
  Named<TEmployeeGroup>(groups, 5, "Waiters");
  TEmployee employee(7);
  EXPECT_FALSE(IsEmployeeInGroup(&employee, 5));
  SetEmployeeGroupMembership(&employee, 5, true);
  EXPECT_TRUE(IsEmployeeInGroup(&employee, 5));
  EXPECT_EQ(details->Count(), 1);
  // Adding a member again must not create a second detail, so the count stays 1.
  SetEmployeeGroupMembership(&employee, 5, true);
  EXPECT_EQ(details->Count(), 1);
  // Group 6 does not exist. The call returns quietly and leaves the detail of group 5 as it was.
  SetEmployeeGroupMembership(&employee, 6, false);  // no such group: nothing
  SetEmployeeGroupMembership(&employee, 5, false);
  EXPECT_FALSE(IsEmployeeInGroup(&employee, 5));
  EXPECT_EQ(details->Count(), 0);
}

// Fiscal device parameters keep their values per (item, collection).
class TFiscDevParams : public TReferentItem, public IFiscTypeProps {
  QV_CLASS_INLINE(TFiscDevParams, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  struct TEntry {
    int32_t ObjID, RefNo, Value;
  };
  int32_t GetValueCount() override { return int32_t(Values.size()); }
  // The entry is found by item and collection together, since idents repeat between collections.
  // The index must be below GetValueCount; it is not checked.
  void GetValueEntry(int32_t i, int32_t& objID, int32_t& refNo, int32_t& value) override {
    objID = Values[size_t(i)].ObjID;
    refNo = Values[size_t(i)].RefNo;
    value = Values[size_t(i)].Value;
  }
  void SetEntryValue(int32_t i, int32_t value) override { Values[size_t(i)].Value = value; }
  // Keeps the entries ascending by ObjID and places a new one after those with the same ObjID.
  // Adding 5 to 2, 4, 4, 6 gives index 3. The value starts at 0, and the returned index is what
  // SetEntryValue needs.
  int32_t AddValueEntry(int32_t objID, int32_t refNo) override {
    auto at = std::find_if(Values.begin(), Values.end(), [&](const TEntry& e) { return e.ObjID > objID; });
    auto index = at - Values.begin();
    Values.insert(at, TEntry{objID, refNo, 0});
    return int32_t(index);
  }
  std::vector<TEntry> Values;
  std::string DLLName;

 private:
  QV_PROPERTIES { QV_PROP(DLLName, DLLName, DLLName); }
};
QV_REFERENT_COLLECTION(TFiscDevParamsList, TFiscDevParams)
QV_CLASS_IMPL(TFiscDevParamsList)

TEST_F(Qv7FuncTest, FiscalTypeValuesPerItemAndCollection) {
  RefManager().Classes().Register({142, "FISCDEVPARAMS"});
  auto* list = Coll<TFiscDevParamsList>("FISCDEVPARAMS");
  auto* params = static_cast<TFiscDevParams*>(list->AddNew(3));
  params->DLLName = "Fisc.dll";
  auto* restaurants = Coll<TRestaurants>("RESTAURANTS");
  auto* params78 = Coll<TParameters>("PARAMETERS");
  TReferentItem* r = Named<TRestaurant>(restaurants, 4, "r", 1);
  TReferentItem* p = Param(params78, 4, "p", 0);
  // The same ident in two collections: the entries are told apart by RefNo.
  params->Values = {{2, 137, 9}, {4, 78, 11}, {4, 137, 12}, {6, 137, 13}};
  EXPECT_EQ(GetFiscalTypeValue(r, 3), 12);
  EXPECT_EQ(GetFiscalTypeValue(p, 3), 11);
  // A device record that does not exist gives 0, the same as an entry without a value.
  EXPECT_EQ(GetFiscalTypeValue(r, 99), 0);
  SetFiscalTypeValue(r, 3, 20);
  TReferentItem* other = Named<TRestaurant>(restaurants, 5, "o", 2);
  SetFiscalTypeValue(other, 3, 21);
  EXPECT_EQ(GetFiscalTypeValue(r, 3), 20);
  EXPECT_EQ(GetFiscalTypeValue(other, 3), 21);
  EXPECT_EQ(params->Values[3].ObjID, 5);  // added in its place
  EXPECT_EQ(FindFiscDevParamsByDLLName("FISC.DLL"), 3);
  EXPECT_EQ(FindFiscDevParamsByDLLName("other.dll"), 0);
  // A currency's own unfiscal type wins; a negative value is not stored for it.
  TCurrency currency(6);
  // Bit 0x80 marks a negative value and the lower bits hold its size, so 0x83 reads as -3. It is
  // not the two's complement of the byte, which would be -125.
  currency.FiscRegUnfiscType = 0x83;
  EXPECT_EQ(GetFiscalTypeValue(&currency, 3), -3);
  currency.FiscRegUnfiscType = 0;
  SetFiscalTypeValue(&currency, 3, -1);
  // Four entries at the start and one added for item 5 make five, so the currency's -1 was not
  // stored.
  EXPECT_EQ(params->Values.size(), 5u);
}

// Tax dish rules (37), ordered by hand under their tax dish type (35).
class TTaxDishRule : public TClassifierItem {
  QV_CLASS_INLINE(TTaxDishRule, TClassifierItem)
 public:
  using TClassifierItem::TClassifierItem;
  // UOT and COT at 0 match whatever is asked for; another value has to be equal.
  int32_t Priority = 0, TaxDishType = 0, Status = rsActive, UOT = 0, COT = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Priority, Priority, Priority);
    QV_PROP(TaxDishType, TaxDishType, TaxDishType);
    QV_PROP(Status, Status, Status);
    QV_PROP(UOT, UOT, UOT);
    QV_PROP(COT, COT, COT);
  }
};
class TTaxDishRules : public TCustomPriorityCollection {
  QV_CLASS_INLINE(TTaxDishRules, TCustomPriorityCollection)
 public:
  TTaxDishRules() { SetItemClass(TTaxDishRule::ClassInfo()); }
  // Rules are ordered within the tax dish type named by this property, so priorities of different
  // types do not compete.
  std::string ItemParentFieldName() const override { return "TaxDishType"; }
};

TEST_F(Qv7FuncTest, FiscalPolicyIsTheLastMatchingActiveRule) {
  RefManager().Classes().Register({35, "TAXDISHTYPES"});
  RefManager().Classes().Register({37, "TAXDISHRULES"});
  auto* types = Coll<TRestaurants>("TAXDISHTYPES");
  Named<TRestaurant>(types, 1, "Food", 10);
  auto* rules = new TTaxDishRules();
  rules->SetName("TAXDISHRULES");
  // Rule 3 is inactive and rule 4 belongs to another type, so neither may win although their
  // priorities are the highest. Rule 5 comes last by ident but stands between 2 and 3 by priority.
  struct {
    int32_t ident, priority, type, status, uot, cot;
  } rows[] = {{1, 10, 1, rsActive, 0, 0},
              {2, 20, 1, rsActive, 5, 0},
              {3, 30, 1, rsInactive, 0, 0},
              {4, 40, 2, rsActive, 0, 0},
              {5, 25, 1, rsActive, 0, 7}};
  for (auto& r : rows) {
    auto* it = static_cast<TTaxDishRule*>(rules->AddNew(r.ident));
    it->Priority = r.priority;
    it->TaxDishType = r.type;
    it->Status = r.status;
    it->UOT = r.uot;
    it->COT = r.cot;
  }
  rules->SetWasLoaded(true);
  // The matching rule with the highest priority wins. For 5/7 rules 1, 2 and 5 match and 5 stands
  // last; for 5/1 rule 5 drops out and leaves 2; for 6/1 only the general rule 1 remains.
  struct {
    int32_t uot, cot, expected;
  } cases[] = {{5, 7, 5}, {5, 1, 2}, {6, 1, 1}, {6, 7, 5}};
  for (auto& k : cases) EXPECT_EQ(FindFiscalPolicy(k.uot, k.cot, 1)->GetIdent(), k.expected) << k.uot << "/" << k.cot;
  // No rule exists for type 9, and that raises error 3102 instead of giving null, so the calls
  // above may use the result without a check.
  EXPECT_EQ(ErrorOf([] { FindFiscalPolicy(1, 1, 9); }), 3102);
}

class TValues : public TReferentItem {
  QV_CLASS_INLINE(TValues, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  // The numeric types hold scaled integers: a quantity has three decimals (12345 is 12.345), a
  // rate four (15000 is 1.5000) and money two (-250 is -2.5, without the last zero).
  TQuantity Qnt{12345};
  TRate Rate{15000};
  TMoney Sum{-250};
  TDateTime Day{46000.0};
  TRecordStatus State = rsActive;
  bool Flag = true;
  std::string Text = "abc";

 private:
  QV_PROPERTIES {
    QV_PROP(Qnt, Qnt, Qnt);
    QV_PROP(Rate, Rate, Rate);
    QV_PROP(Sum, Sum, Sum);
    QV_PROP(Day, Day, Day);
    QV_PROP(State, State, State);
    QV_PROP(Flag, Flag, Flag);
    QV_PROP(Text, Text, Text);
  }
};

TEST_F(Qv7FuncTest, PropertyValuesAsLayoutText) {
  TValues v(1);
  struct {
    const char* prop;
    const char* text;
  } cases[] = {{"Qnt", "12.345"}, {"Rate", "1.5000"}, {"Sum", "-2.5"}, {"Day", "09.12.2025"},
               {"State", "3"},    {"Flag", "1"},      {"Text", "abc"}, {"ItemIdent", "1"}};
  for (auto& k : cases) EXPECT_EQ(GetPropValueTextByName(&v, k.prop), k.text) << k.prop;
  // An unknown property gives an empty text here, unlike FindItemByStrProp, which asserts.
  EXPECT_EQ(GetPropValueTextByName(&v, "Nothing"), "");
}

// Trade groups (6) hold their details (7) as leaf children.
class TTradeGroupDetail : public TReferentItem {
  QV_CLASS_INLINE(TTradeGroupDetail, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int32_t GetParent() const { return FParent; }
  // The parent is the trade group that holds the detail, and the helper keeps the group's list of
  // children in step with the field.
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }
  TTradeObj TradeObject = toNone;
  int32_t ObjectSifr = 0;
  // Says whether the object is added to the group or removed from it, with kGdfAdd or kGdfRemove.
  uint8_t Flag = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(PARENT, GetParent, SetParent);
    QV_PROP(TradeObject, TradeObject, TradeObject);
    QV_PROP(ObjectSifr, ObjectSifr, ObjectSifr);
    QV_PROP(Flag, Flag, Flag);
  }
  int32_t FParent = 0;
};
QV_REFERENT_COLLECTION(TTradeGroupDetails, TTradeGroupDetail)
QV_CLASS_IMPL(TTradeGroupDetails)
class TTradeGroups : public TClassifier {
  QV_CLASS_INLINE(TTradeGroups, TClassifier)
 public:
  TTradeGroups() { SetItemClass(TNamedClassifierItem::ClassInfo()); }
};

TEST_F(Qv7FuncTest, TradeGroupMembershipIsKeptAsDetails) {
  RefManager().Classes().Register({6, "TRADEGROUPS"});
  RefManager().Classes().Register({7, "TRADEGROUPDETAILS"});
  auto* details = Coll<TTradeGroupDetails>("TRADEGROUPDETAILS");
  details->SetMaxIdent(1000);
  auto* groups = Coll<TTradeGroups>("TRADEGROUPS");
  groups->LeafCollections().AddLeafCollection(details);
  // The root must exist under ident 0 before InitRootItem is called below.
  Named<TNamedClassifierItem>(groups, 0, "root");
  TReferentItem* group = Named<TNamedClassifierItem>(groups, 5, "Bar");
  groups->InitRootItem();
  TEmployee employee(9);
  // Inherited is the state without a detail of its own, so there is nothing to create and null
  // comes back.
  EXPECT_EQ(SetItemTradeGroupMembership(&employee, 5, gatInherited), nullptr);  // creates nothing
  TReferentItem* d = SetItemTradeGroupMembership(&employee, 5, gatAdded);
  ASSERT_NE(d, nullptr);
  // The detail is identified by kind, ident and group together, because idents of different kinds
  // of objects can coincide.
  EXPECT_EQ(GetTradeGroupDetail(toEmployee, 9, group), d);
  EXPECT_EQ(static_cast<TTradeGroupDetail*>(d)->Flag, kGdfAdd);
  EXPECT_EQ(SetItemTradeGroupMembership(&employee, 5, gatAdded), d);
  SetItemTradeGroupMembership(&employee, 5, gatRemoved);
  // Removal keeps the detail and changes its flag, so an explicit exclusion can be told from mere
  // inheritance. The count below therefore stays 1.
  EXPECT_EQ(static_cast<TTradeGroupDetail*>(d)->Flag, kGdfRemove);
  EXPECT_EQ(details->Count(), 1);
  EXPECT_EQ(SetItemTradeGroupMembership(&employee, 6, gatAdded), nullptr);  // no such group
}

// Classification groups (8) form a tree through PARENT; dishes (10) are leaf
// children of their category.
class TLinkedGroup : public TNamedClassifierItem {
  QV_CLASS_INLINE(TLinkedGroup, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  int32_t GetParent() const { return FParent; }
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }

 private:
  QV_PROPERTIES { QV_PROP(PARENT, GetParent, SetParent); }
  int32_t FParent = 0;
};
class TLinkedGroups : public TClassifier {
  QV_CLASS_INLINE(TLinkedGroups, TClassifier)
 public:
  // Groups are their own children here: the parent of a category is another item of the same
  // collection.
  TLinkedGroups() { SetItemClass(TLinkedGroup::ClassInfo()); }
};
// Dishes share the item class of the groups because they need the same PARENT property, though
// their parent lies in collection 8.
QV_REFERENT_COLLECTION(TDishes, TLinkedGroup)
QV_CLASS_IMPL(TDishes)
class TMcrAlgorithm : public TReferentItem {
  QV_CLASS_INLINE(TMcrAlgorithm, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  std::string McrScrpt;

 private:
  QV_PROPERTIES { QV_PROP(McrScrpt, McrScrpt, McrScrpt); }
};
QV_REFERENT_COLLECTION(TMcrAlgorithms, TMcrAlgorithm)
QV_CLASS_IMPL(TMcrAlgorithms)

TEST_F(Qv7FuncTest, CategoryOfAnItemInAClassification) {
  RefManager().Classes().Register({10, "MENUITEMS"});
  auto* dishes = Coll<TDishes>("MENUITEMS");
  auto* groups = Coll<TLinkedGroups>("CLASSIFICATORGROUPS");
  groups->SetTreeLinkMode(2);
  groups->LeafCollections().AddLeafCollection(dishes);
  TReferentItem* root = Named<TLinkedGroup>(groups, 256, "Kitchen");
  // 256 is the root of classification 1, and 257 and 258 are its categories 1 and 2.
  Named<TLinkedGroup>(groups, 257, "Soups")->SetParent(256);
  TReferentItem* hot = Named<TLinkedGroup>(groups, 258, "Hot");
  static_cast<TLinkedGroup*>(hot)->SetParent(256);
  auto* dish = Named<TLinkedGroup>(dishes, 1, "Steak");
  dish->SetParent(258);
  EXPECT_EQ(FindItemGroupInClassification(root, dish), hot);
  // The first argument must be a root, an ident that is a multiple of 256. 258 is a category, so
  // the answer is null even though the dish lies directly in it.
  EXPECT_EQ(FindItemGroupInClassification(hot, dish), nullptr);  // not a classification root
  EXPECT_EQ(FindItemGroupInClassification(nullptr, dish), nullptr);
}

TEST_F(Qv7FuncTest, ErrorsInsideAnMcrFunctionShowItsScript) {
  auto* algorithms = Coll<TMcrAlgorithms>("MCRALGORITHMS");
  static_cast<TMcrAlgorithm*>(algorithms->AddNew(12))->McrScrpt = "begin\r\n  Result := 1;\r\nend;\r\n";
  TTestScriptEngine engine;
  // The engine's lines stop before the end of the function, so the complete text expected below
  // can only come from the stored script.
  engine.Lines = {"function MCR12(x): Integer;", "begin", "  Result := 1;"};
  TErrInfo info;
  // The header takes 27 + 2 positions and "begin" 5 + 2, together 36, so position 40 falls into
  // the third line.
  FindScriptErrorFunction(engine, 40, info);
  EXPECT_EQ(info.FuncName, "MCR12");
  EXPECT_EQ(info.Line, 3);
  // The header comes from the engine's lines and the body from the record whose ident is the
  // number in the function's name: MCR12 leads to 12.
  EXPECT_EQ(info.FuncText, "function MCR12(x): Integer;\r\nbegin\r\n  Result := 1;\r\nend;\r\n");
  std::string text;
  // The name carries no number after MCR, so no record can be looked up and the text is empty.
  GetMcrScriptText("MCRx", text);
  EXPECT_EQ(text, "");
}

}  // namespace funcs
}  // namespace
}  // namespace qv
