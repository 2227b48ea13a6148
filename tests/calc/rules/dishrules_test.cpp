// The cash server's rest lists and the rules of dishes and modifiers that
// read them, over a loaded catalogue and a station's cash state: the merges
// of each event kind, the stop list asked of the cash server once, the
// events through the kernel, and the failures of the dish and modifier rules.
#include "calc/rules/dishrests.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/netstream/comprw.h"
#include "base/tasks/tasks.h"
#include "base/text/varrecut.h"
#include "calc/rules/suithandlers.h"
#include "calc/rules/suitorder.h"
#include "catalogue/params.h"
#include "kernel/kernelintf.h"
#include "orders/cashstate_fixture.h"
#include "orders/cashstateutil.h"
#include "refs/values/refnos.h"

namespace qv {
namespace {
namespace dishrules_test {

// The kernel as the lists use it: the subscriptions it holds, and the
// events a test delivers through them.
class TEventKernel : public IKernel {
 public:
  std::string ThisServer() override { return "S1"; }
  bool RPCPing(const std::string&) override { return true; }
  bool IsConnected(const std::string&) override { return true; }
  bool ListenKernelEvent(int event, const std::string& server, uint32_t& handle, const void* owner,
                         TEventHandler handler) override {
    Subscriptions.push_back({event, server, owner, std::move(handler)});
    handle = uint32_t(Subscriptions.size());
    return true;
  }
  void StopListenObjectEvents(const void* owner) override {
    std::erase_if(Subscriptions, [owner](const TSubscription& s) { return s.Owner == owner; });
  }
  void IgnoreKernelTestMessages() override {}
  void RPCExecVarRec(const std::string&, const std::string&, const TRPCArgs&, int) override {}
  void RPCFinalize() override {}
  // Delivers the payload as the cash server's event; false without a subscriber.
  bool Fire(int event, const std::string& payload) {
    TEventBlock block(kEventHeaderSize + payload.size());
    const uint32_t size = uint32_t(block.size());
    for (int i = 0; i < 4; ++i) block[size_t(i)] = uint8_t(size >> (8 * i));
    std::copy(payload.begin(), payload.end(), block.begin() + kEventHeaderSize);
    bool delivered = false;
    for (const TSubscription& s : Subscriptions)
      if (s.Event == event) s.Handler(block), delivered = true;
    return delivered;
  }
  struct TSubscription {
    int Event;
    std::string Server;
    const void* Owner;
    TEventHandler Handler;
  };
  std::vector<TSubscription> Subscriptions;
};

// Dishes: 1 Soup (rest control), 2 Bread (no rest control), 3 Tariff,
// 4 Box (a container), 5 Lunch combo for join only, 6 Pie (rest control,
// one decimal); may be bought in: 7 Gone (deleted), 8 Beer, 9 Draft
// (drafted). Combos: 10 Set (two of "Mains": Soup part under its subgroup
// "Hot", Bread part), 11 Idle set (its only group inactive), 12 Drinks set
// (three of "Drinks", whose Beer part has no limited quantity), 13 Bare set
// (no scheme). Modifiers: 1 Rare, 2 Fries. Parameter 322 starts at 0.
class DishRulesTest : public cattest::CashStateCatalogueTest {
 protected:
  void SetUp() override {
    CashStateCatalogueTest::SetUp();
    // The rest classes, read by name from the cash server's texts.
    InitOrderRecords();
    InitBatchRests();
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 12, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, RIGHTS, DBSTATUS) VALUES\n"
        "  (1, 'S1', 1, 3, 1, 'S1', 1, X'FE', 0);\n"
        "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, RIGHTLVL, DBSTATUS) VALUES\n"
        "  (1, 'Food', 1, 3, 0, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, SALEOBJECTTYPE, COMBOJOINMODE,\n"
        "  QNTDECDIGITS, DBSTATUS) VALUES\n"
        "  (1, 'Soup', 1, 3, 1, 128, 0, 0, 0, 0), (2, 'Bread', 2, 3, 1, 0, 0, 0, 0, 0),\n"
        "  (3, 'Tariff', 3, 3, 1, 0, 1, 0, 0, 0), (4, 'Box', 4, 3, 1, 0, 3, 0, 0, 0),\n"
        "  (5, 'Lunch', 5, 3, 1, 0, 2, 2, 0, 0), (6, 'Pie', 6, 3, 1, 128, 0, 0, 1, 0),\n"
        "  (7, 'Gone', 7, 0, 1, 512, 0, 0, 0, 0), (8, 'Beer', 8, 3, 1, 512, 0, 0, 0, 0),\n"
        "  (9, 'Draft', 9, 1, 1, 512, 0, 0, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, SALEOBJECTTYPE, MODISCHEME, DBSTATUS) VALUES\n"
        "  (10, 'Set', 10, 3, 1, 2, 1, 0), (11, 'Idle set', 11, 3, 1, 2, 2, 0),\n"
        "  (12, 'Drinks set', 12, 3, 1, 2, 3, 0), (13, 'Bare set', 13, 3, 1, 2, 0, 0);\n"
        "INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, DBSTATUS) VALUES\n"
        "  (1, 'Sides', 1, 3, 0, 0, 0), (2, 'Mains', 2, 3, 0, 1, 0), (3, 'Closed', 3, 2, 0, 1, 0),\n"
        "  (4, 'Drinks', 4, 3, 0, 1, 0), (5, 'Hot', 5, 3, 2, 1, 0);\n"
        // Components: 3 and 4 count one each (limited), 5 is enough alone.
        "INSERT INTO MODIFIERS (SIFR, NAME, CODE, STATUS, PARENT, DISH, FLAGS, MAXONEDISH, DBSTATUS) VALUES\n"
        "  (1, 'Rare', 1, 3, 1, 0, 65, 1, 0), (2, 'Fries', 2, 3, 1, 0, 65, 1, 0),\n"
        "  (3, 'Soup part', 3, 3, 5, 1, 65, 1, 0), (4, 'Bread part', 4, 3, 2, 2, 65, 1, 0),\n"
        "  (5, 'Beer part', 5, 3, 4, 8, 1, 1, 0);\n"
        "INSERT INTO MODISCHEMES (SIFR, NAME, CODE, STATUS, PARENT, MODISCHEMETYPE, DBSTATUS) VALUES\n"
        "  (1, 'Set', 1, 3, 0, 1, 0), (2, 'Idle', 2, 3, 0, 1, 0), (3, 'Drinks', 3, 3, 0, 1, 0);\n"
        "INSERT INTO MODISCHEMEDETAILS (SIFR, NAME, STATUS, MODISCHEME, MODIGROUP, UPLIMIT, DOWNLIMIT, DBSTATUS)\n"
        "  VALUES (1, 'Mains', 3, 1, 2, 2, 2, 0), (2, 'Closed', 3, 2, 3, 1, 1, 0), (3, 'Drinks', 3, 3, 4, 3, 3, 0);\n"
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE,\n"
        "  STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, DBSTATUS) VALUES\n"
        "  (322, 'Listed only', 1, 'LISTEDONLY', 1, 0, 0, '', '', 0, 0, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    State = CurrentStation(1, 1);
    ASSERT_NE(State, nullptr);
    TDishRestsEnv env;
    env.Kernel = &Kernel;
    env.CashServer = [] { return std::string("CARVANE"); };
    env.LoadStopListText = [this] {
      ++StopListCalls;
      if (StopListFails) throw std::runtime_error("the cash server is down");
      return ServerStopList;
    };
    env.Log = [this](const std::string& line) { Logged += line + "\n"; };
    InitDishRestsModule(env);
  }
  void TearDown() override {
    DoneDishRestsModule();
    CashStateCatalogueTest::TearDown();
  }
  static TReferentItem* Dish(int32_t ident) { return FindReferentItem(10, ident, false); }
  static TReferentItem* Modifier(int32_t ident) { return FindReferentItem(14, ident, false); }
  static int32_t CodeOf(ISuitHandler& h) { return rulestest::FailureCode(h); }
  static std::string TextOf(ISuitHandler& h) { return rulestest::FailureText(h); }
  static void SetOnlyListed(int32_t value) {
    dynamic_cast<TParameter*>(FindReferentItem(kRefParameters, 322, true))->SetShortValue(value);
  }
  // A rest list in the cash server's text form: (dish, type, portions in
  // thousandths, deleted).
  struct TRestRow {
    int32_t Dish;
    TDishRestType Type;
    int64_t Quantity;
    bool Deleted;
  };
  static std::string RestsText(std::initializer_list<TRestRow> rows) {
    TDishRests list;
    for (const TRestRow& r : rows) {
      auto* rest = static_cast<TDishRest*>(list.Add(new TDishRest(r.Dish)));
      rest->RestType = r.Type;
      rest->Quantity = TQuantity{r.Quantity};
      if (r.Deleted) rest->ForceState(disDeleted, false);
    }
    return ObjectToNetString(&list);
  }
  static std::string StopText(std::initializer_list<std::pair<int32_t, bool>> modifiers) {
    TModifiersStopList list;
    for (const auto& [modifier, deleted] : modifiers) {
      TCheckItem* item = static_cast<TCheckItem*>(list.Add(new TModifierStopListItem(modifier)));
      if (deleted) item->ForceState(disDeleted, false);
    }
    return ObjectToNetString(&list);
  }
  static int64_t RestOf(int32_t dish, TDishRestType type) {
    const std::optional<TDishRestValue> rest = FindDishRest(nullptr, Dish(dish), type);
    return rest ? rest->Quantity.value : -1;
  }
  TCashState* State = nullptr;
  TEventKernel Kernel;
  std::string ServerStopList;
  bool StopListFails = false;
  int StopListCalls = 0;
  std::string Logged;
};

TEST_F(DishRulesTest, EventsMergeFromTheLastItemToTheFirst) {
  ASSERT_TRUE(MergeDishRests(RestsText({{1, drtQntRest, 5000, false}, {2, drtProhibitedRest, 0, false}}))) << Logged;
  EXPECT_EQ(RestOf(1, drtQntRest), 5000);
  EXPECT_EQ(RestOf(2, drtProhibitedRest), 0);
  struct TCase {
    const char* Name;
    std::initializer_list<TRestRow> Rows;
    int64_t Soup, BreadProhibited, PieQnt;
    int32_t Count;
  } cases[] = {
      // A deleted rest of a dish the cache does not hold changes nothing.
      {"deleted unknown", {{6, drtQntRest, 0, true}}, 5000, 0, -1, 2},
      {"update", {{1, drtQntRest, 2000, false}}, 2000, 0, -1, 2},
      // The same dish with another type is another rest.
      {"insert", {{6, drtQntRest, 1500, false}, {1, drtProhibitedRest, 0, true}}, 2000, 0, 1500, 3},
      {"delete", {{2, drtProhibitedRest, 0, true}}, 2000, -1, 1500, 2},
      // Walked from the last: the earlier item of the same key wins.
      {"both orders", {{1, drtQntRest, 7000, false}, {1, drtQntRest, 9000, false}}, 7000, -1, 1500, 2},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(MergeDishRests(RestsText(c.Rows))) << c.Name;
    EXPECT_EQ(RestOf(1, drtQntRest), c.Soup) << c.Name;
    EXPECT_EQ(RestOf(2, drtProhibitedRest), c.BreadProhibited) << c.Name;
    EXPECT_EQ(RestOf(6, drtQntRest), c.PieQnt) << c.Name;
    EXPECT_EQ(DishRestCount(), c.Count) << c.Name;
  }
  // A payload that cannot be read changes nothing and is noted.
  for (const std::string& bad : {std::string("garbage"), RestsText({{1, drtQntRest, 1, false}}).substr(0, 20)}) {
    EXPECT_FALSE(MergeDishRests(bad));
    EXPECT_FALSE(MergeStopList(bad));
    EXPECT_FALSE(MergeBatchRest(bad));
  }
  EXPECT_EQ(RestOf(1, drtQntRest), 7000);
  EXPECT_EQ(DishRestCount(), 2);
  EXPECT_NE(Logged.find("dish rests could not be read"), std::string::npos) << Logged;

  // A batch rest comes alone and is kept by its number.
  TBatchAccountingRest keg;
  keg.SetUNI(77);
  keg.RestVolume = TQuantity{30000};
  ASSERT_TRUE(MergeBatchRest(ObjectToNetString(&keg)));
  keg.RestVolume = TQuantity{25000};
  ASSERT_TRUE(MergeBatchRest(ObjectToNetString(&keg)));
  TBatchAccountingRestList batches;
  CopyBatchRests(batches);
  ASSERT_EQ(batches.GetCount(), 1);
  EXPECT_EQ(batches.GetRest(0)->RestVolume.value, 25000);
  keg.ForceState(disDeleted, false);
  ASSERT_TRUE(MergeBatchRest(ObjectToNetString(&keg)));
  EXPECT_EQ(BatchRestCount(), 0);
}

TEST_F(DishRulesTest, TheStopListIsAskedOnceAndFollowsItsEvents) {
  // While the cash server cannot be asked nothing is stopped, and the next
  // question asks again.
  StopListFails = true;
  EXPECT_FALSE(IsInStopList(1));
  EXPECT_EQ(StopListCalls, 1);
  EXPECT_NE(Logged.find("stop list could not be asked"), std::string::npos) << Logged;
  // An event before the list arrives is newer than the list.
  ServerStopList = StopText({{1, false}});
  StopListFails = false;
  ASSERT_FALSE(Kernel.Subscriptions.empty());
  EXPECT_TRUE(Kernel.Fire(kModifiersStopListEvent, StopText({{2, false}})));
  EXPECT_TRUE(IsInStopList(1));
  EXPECT_TRUE(IsInStopList(2));
  EXPECT_EQ(StopListCalls, 2);
  // Two more lookups ask nothing.
  EXPECT_FALSE(IsInStopList(3));
  EXPECT_EQ(StopListCalls, 2);
  EXPECT_TRUE(Kernel.Fire(kModifiersStopListEvent, StopText({{1, true}})));
  EXPECT_FALSE(IsInStopList(1));
  EXPECT_EQ(StopListCount(), 1);
  // The three events of the cash server, from the cash server.
  std::vector<int> events;
  for (const auto& s : Kernel.Subscriptions) {
    events.push_back(s.Event);
    EXPECT_EQ(s.Server, "CARVANE");
  }
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<int>{kDishRestsEvent, kBatchRestEvent, kModifiersStopListEvent}));
  EXPECT_TRUE(Kernel.Fire(kDishRestsEvent, RestsText({{1, drtQntRest, 4000, false}})));
  EXPECT_EQ(RestOf(1, drtQntRest), 4000);
  // The module's end ends its subscriptions before the lists go.
  DoneDishRestsModule();
  EXPECT_TRUE(Kernel.Subscriptions.empty());
  EXPECT_FALSE(IsInStopList(2));
}

// The kernel calls the handlers on threads of its own, and the lists are
// the order model's, which only the task thread may change: the events wait
// for a task that merges them, in the order they came.
TEST_F(DishRulesTest, EventsFromAKernelThreadMergeOnTheTaskThreadInTheirOrder) {
  EXPECT_FALSE(IsInStopList(1));
  ASSERT_FALSE(Kernel.Subscriptions.empty());
  TBatchAccountingRest keg;
  keg.SetUNI(77);
  keg.RestVolume = TQuantity{30000};
  const std::string payloads[] = {StopText({{1, false}, {2, false}}), StopText({{1, true}}), ObjectToNetString(&keg)};
  std::thread kernelThread([this, &payloads] {
    EXPECT_TRUE(Kernel.Fire(kModifiersStopListEvent, payloads[0]));
    EXPECT_TRUE(Kernel.Fire(kModifiersStopListEvent, payloads[1]));
    EXPECT_TRUE(Kernel.Fire(kBatchRestEvent, payloads[2]));
  });
  kernelThread.join();
  // Nothing of the order model changed on the kernel's thread.
  EXPECT_EQ(StopListCount(), 0);
  EXPECT_EQ(BatchRestCount(), 0);
  TSignalRec rec;
  for (int i = 0; i < 1000 && BatchRestCount() == 0; ++i) GetSignalWithTimeOut(rec, 1);
  EXPECT_FALSE(IsInStopList(1));
  EXPECT_TRUE(IsInStopList(2));
  EXPECT_EQ(BatchRestCount(), 1);
  EXPECT_EQ(Logged, "");
}

// A merge off the task thread is refused in a Debug build once the rest is
// read and taken out of what arrived: the rest is freed then, not lost
// between the two lists (the leak check of a sanitized build sees it).
TEST_F(DishRulesTest, ARestTheListRefusesIsFreed) {
  TBatchAccountingRest keg;
  keg.SetUNI(78);
  keg.RestVolume = TQuantity{30000};
  const std::string text = ObjectToNetString(&keg);
  bool refused = false;
  std::thread other([&] {
    try {
      MergeBatchRest(text);
    } catch (...) {
      refused = true;
    }
  });
  other.join();
  EXPECT_EQ(BatchRestCount(), refused ? 0 : 1);
}

TEST_F(DishRulesTest, TheModifierRuleRefusesWhatTheStopListHolds) {
  ServerStopList = StopText({{1, false}});
  TSuitHandler handler(State, nullptr, {});
  EXPECT_FALSE(handler.CanUseModifier(Modifier(1), nullptr, 1000));
  EXPECT_EQ(CodeOf(handler), 7054);
  EXPECT_EQ(TextOf(handler), "In stop list");
  EXPECT_TRUE(handler.CanUseModifier(Modifier(2), Dish(1), 1000));
  EXPECT_EQ(CodeOf(handler), 0);
  EXPECT_FALSE(handler.CanUseModifier(nullptr, nullptr, 1000));
}

TEST_F(DishRulesTest, DishRestsDecideWhatMayBeAdded) {
  struct TCase {
    const char* Name;
    std::initializer_list<TRestRow> Rests;
    int32_t OnlyListed, Dish;
    int64_t Taken, Added;
    int32_t Code;
    // The reason, or without one the message.
    const char* Text;
    std::string Args;
  } cases[] = {
      {"unlisted", {}, 0, 1, 0, 1000, 0, "", ""},
      {"unlisted, only listed sold", {}, 1, 1, 0, 1000, 3438, "No in permitted list", "Soup"},
      {"prohibited", {{1, drtProhibitedRest, 0, false}}, 0, 1, 0, 1000, 3350, "Absent in menu", "Soup"},
      // While only listed dishes are sold the quantity rest alone decides.
      {"prohibited, only listed sold", {{1, drtProhibitedRest, 0, false}}, 1, 1, 0, 1000, 0, "", ""},
      {"prohibited with a rest, only listed sold",
       {{1, drtProhibitedRest, 0, false}, {1, drtQntRest, 0, false}}, 1, 1, 0, 1000, 3231, "The dish \"Soup\" is out", "Soup"},
      {"enough", {{1, drtQntRest, 3000, false}}, 0, 1, 0, 3000, 0, "", ""},
      {"out", {{1, drtQntRest, 0, false}}, 0, 1, 0, 1000, 3231, "The dish \"Soup\" is out", "Soup"},
      // Giving back never needs a rest, whatever is left.
      {"out, one back", {{1, drtQntRest, 0, false}}, 0, 1, 0, -1000, 0, "", ""},
      {"lacking", {{1, drtQntRest, -2000, false}}, 0, 1, 0, -1000, 3237, "There is lack of 2 portions of dish Soup", "2|Soup"},
      {"too many", {{1, drtQntRest, 2000, false}}, 0, 1, 1000, 3000, 3233,
       "It is impossible add 4 portions of \"Soup\" since available only 3", "4|Soup|3"},
      {"too many, one decimal", {{6, drtQntRest, 1500, false}}, 0, 6, 0, 2000, 3233,
       "It is impossible add 2.0 portions of \"Pie\" since available only 1.5", "2.0|Pie|1.5"},
      // Without rest control the rest is not counted.
      {"no rest control", {{2, drtQntRest, 0, false}}, 0, 2, 0, 1000, 0, "", ""},
  };
  TSuitHandler handler(State, nullptr, {});
  for (const TCase& c : cases) {
    DoneDishRestsModule();
    InitDishRestsModule({});
    SetOnlyListed(c.OnlyListed);
    if (c.Rests.size()) {
      ASSERT_TRUE(MergeDishRests(RestsText(c.Rests))) << c.Name;
    }
    EXPECT_EQ(handler.CheckDishRest(Dish(c.Dish), c.Taken, c.Added), c.Code == 0) << c.Name;
    EXPECT_EQ(CodeOf(handler), c.Code) << c.Name;
    EXPECT_EQ(TextOf(handler), c.Text) << c.Name;
    TArrayOfConst args;
    handler.GetErrorArgs(args);
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) joined += (i ? "|" : "") + VarRecToStr(args[i]);
    EXPECT_EQ(joined, c.Args) << c.Name;
  }
  SetOnlyListed(0);
}

TEST_F(DishRulesTest, AComboNeedsEnoughUsableComponents) {
  struct TCase {
    const char* Name;
    std::initializer_list<TRestRow> Rests;
    int32_t Dish;
    int32_t Code;
    const char* Text;
  } cases[] = {
      {"both mains", {}, 10, 0, ""},
      // An exhausted dish still counts: a component is judged with no portions.
      {"soup out", {{1, drtQntRest, 0, false}}, 10, 0, ""},
      {"soup absent", {{1, drtProhibitedRest, 0, false}}, 10, 3332, "no suitable components for \"Mains\""},
      {"inactive group", {}, 11, 3332, "no suitable components"},
      {"one unlimited is enough", {}, 12, 0, ""},
      {"beer absent", {{8, drtProhibitedRest, 0, false}}, 12, 3332, "no suitable components for \"Drinks\""},
      {"no scheme", {}, 13, 0, ""},
  };
  TSuitHandler handler(State, nullptr, {});
  for (const TCase& c : cases) {
    DoneDishRestsModule();
    InitDishRestsModule({});
    if (c.Rests.size()) {
      ASSERT_TRUE(MergeDishRests(RestsText(c.Rests))) << c.Name;
    }
    // A combo without a scheme fails without a failure of its own.
    EXPECT_EQ(handler.CanAddMenuItem(Dish(c.Dish), 0), c.Code == 0 && c.Dish != 13) << c.Name;
    EXPECT_EQ(CodeOf(handler), c.Code) << c.Name;
    EXPECT_EQ(TextOf(handler), c.Text) << c.Name;
  }
  // A component as a modifier: its dish must be there for a quantity.
  ASSERT_TRUE(MergeDishRests(RestsText({{1, drtProhibitedRest, 0, false}})));
  EXPECT_FALSE(handler.CanUseModifier(Modifier(3), Dish(10), 1000));
  EXPECT_EQ(CodeOf(handler), 3350);
  EXPECT_TRUE(handler.CanUseModifier(Modifier(3), Dish(10), 0));
  EXPECT_TRUE(handler.CanUseModifier(Modifier(4), Dish(10), 1000));
  EXPECT_EQ(CodeOf(handler), 0);
}

TEST_F(DishRulesTest, OnlyRegularDishesAreAddedAsDishes) {
  ASSERT_TRUE(MergeDishRests(RestsText({{2, drtQntRest, 0, false}, {1, drtQntRest, 0, false}})));
  struct TCase {
    int32_t Dish;
    int64_t Quantity;
    int32_t Code;
    const char* Reason;
  } cases[] = {
      {2, 1000, 0, ""},              // no rest control
      {1, 1000, 3231, "The dish \"Soup\" is out"},
      {1, 0, 0, ""},                 // no quantity, no rest check
      {3, 0, 3453, "You can not add the tariff \"Tariff\" as a regular dish"},
      {4, 0, 3556, "You can not add the container \"Box\" as a regular dish"},
      {5, 0, 3454, "Join only"},
  };
  TSuitHandler handler(State, nullptr, {});
  for (const TCase& c : cases) {
    EXPECT_EQ(handler.CanAddMenuItem(Dish(c.Dish), c.Quantity), c.Code == 0) << c.Dish;
    EXPECT_EQ(CodeOf(handler), c.Code) << c.Dish;
    EXPECT_EQ(TextOf(handler), c.Reason) << c.Dish;
  }
}

TEST_F(DishRulesTest, PurchasesTakeOnlyWhatMayBeBoughtIn) {
  rulestest::TPurchaseOrder sale(false, false), purchase(true, false);
  struct TCase {
    int32_t Dish;
    bool Inverted;
    int32_t Code;
    const char* Text;
  } cases[] = {
      {8, false, 0, ""},
      {7, false, 2303, "Deleted"},
      {7, true, 2303, "Deleted"},
      {5, true, 3455, "Not allowed for combo-dishes"},
      {3, false, 3453, "You can not add the tariff \"Tariff\" as a regular dish"},
      {1, false, 3455, "Flag \"Allow purchasing\" is off"},
      // A purchase order skips the common check and the flag.
      {1, true, 0, ""},
      {9, true, 0, ""},
      {9, false, 2303, "Drafted"},
  };
  for (const TCase& c : cases) {
    TSuitHandler handler(State, c.Inverted ? &purchase : &sale, {});
    EXPECT_EQ(handler.CanPurchaseMenuItem(Dish(c.Dish)), c.Code == 0) << c.Dish << "/" << c.Inverted;
    EXPECT_EQ(CodeOf(handler), c.Code) << c.Dish << "/" << c.Inverted;
    EXPECT_EQ(TextOf(handler), c.Text) << c.Dish << "/" << c.Inverted;
  }
}

}  // namespace dishrules_test
}  // namespace
}  // namespace qv
