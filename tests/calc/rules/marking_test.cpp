// Marked goods over a loaded catalogue: the categories, GTINs, volumes and
// marking modifiers of menu items, the rules the order model asks through
// the installed hooks, and the dish rules that need a GTIN, a batch on the
// station's taps and a price: as tables of (item, parameters, rests) ->
// code and reason.
#include "calc/rules/marking.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/netstream/comprw.h"
#include "base/text/varrecut.h"
#include "calc/rules/dishrests.h"
#include "calc/rules/suithandlers.h"
#include "calc/rules/suitorder.h"
#include "catalogue/params.h"
#include "orders/cashstate_fixture.h"
#include "orders/dishes.h"
#include "orders/modilimits.h"
#include "platform/clock.h"
#include "refs/values/refnos.h"

namespace qv {
namespace {
namespace marking_test {

// Each test runs against a catalogue loaded from the SQL rows of the fixture, with a fixed clock
// and the station in State. Parameters are changed in the loaded catalogue, and batch rests go in
// as serialised objects through MergeBatchRest. A new TSuitHandler is then asked about an item or
// a modifier, and its answer is compared with the failure code and text it keeps. Table rows share
// one catalogue, so what a row changes must be set again or undone before the next. Quantities and
// volumes are in thousandths, and times are in days.
constexpr double kNow = 46000.5;

// One session of the order being judged, with its price type.
struct TPricedSession : ICashStateSession {
  // The price test writes this directly before it builds each handler. 0 stands for a session
  // without a price type, for which no price is demanded.
  int32_t PriceScale = 0;
  // Must agree with the number FindSession accepts and with the SessionUNI of the key in the price
  // test, or the handler would not reach this session.
  int32_t GetUNI() override { return 1; }
  int32_t GetTradeGroup() override { return 0; }
  void SetTradeGroup(int32_t) override {}
  int32_t GetPriceScale() override { return PriceScale; }
  void SetPriceScale(int32_t v) override { PriceScale = v; }
  int32_t GetCostScale() override { return 0; }
  void SetCostScale(int32_t) override {}
  TPrintFlag GetRemindFlag() override { return pfNo; }
  double GetRemindAt() override { return 0; }
  int32_t GetStation() override { return 0; }
  int32_t GetKurs() override { return 0; }
};
struct TPricedSessions : ICashStateSessions {
  // The pointer leads into this object, so the sessions must outlive their use by the cash state.
  // A number other than 1 finds nothing.
  ICashStateSession* FindSession(int32_t uni) override { return uni == 1 ? &Session : nullptr; }
  TPricedSession Session;
};

// Marking categories: 4194049 marked goods, 4194052 keg beer, 4194051
// dairy (sold in parts, parameter 382), 4194058 draught drinks (by the
// litre, parameter 388). Menu items: 20 Lager and 24 Stout (keg beer, Stout
// without GTIN), 21 Milk (dairy), 22 Kvass (draught, litres, 1.5 l a
// portion), 23 Cigarettes (marked goods, labelled), 25 Tea (none), 26 Cider
// (draught but counted in pieces), 27 Lunch (a combo of 28 Juice). Taps: 1
// the station's (reserve 3), 2 another station's, 3 the reserve. Modifier
// groups: 10 Marking (the marking modifiers 30 to 33), 11 Plain (34 Salt),
// 12 Drinks (35 Juice part).
class MarkingTest : public cattest::CashStateCatalogueTest {
 protected:
  // The order matters: the rows are inserted before LoadCatalogue reads them, and the station is
  // taken from the loaded catalogue before the two modules start. A failed ASSERT here makes gtest
  // skip the test body, though TearDown still runs.
  void SetUp() override {
    CashStateCatalogueTest::SetUp();
    InitOrderRecords();
    InitBatchRests();
    // The rows hang together by number. DISHGROUPS puts the items 20 to 24 and 26 into their
    // marking categories, and DEVICEDATALOOKUPITEMS gives GTINs to the item in OBJIDENT. Lager has
    // two, Stout, Tea and Cider none, and Milk has M1 for every restaurant and M7 for restaurant
    // 1. Changing a volume, a price or the restaurant's two days for sending documents changes the
    // expected codes in the tables below.
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DOCSEXCHANGEDAYSTOSEND, DBSTATUS) VALUES\n"
        "  (1, 'R1', 12, 3, 2, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, RIGHTS, DBSTATUS) VALUES\n"
        "  (1, 'S1', 1, 3, 1, 'S1', 1, X'FE', 0);\n"
        "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, RIGHTLVL, DBSTATUS) VALUES\n"
        "  (1, 'Drinks', 1, 3, 0, 0, 0);\n"
        "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS)\n"
        "  VALUES (4194048, 16383, 0, 'Marking', 1, 3, 0, 1, 0),\n"
        "  (4194049, 16383, 1, 'Marked goods', 2, 3, 4194048, 0, 0),\n"
        "  (4194051, 16383, 3, 'Dairy', 3, 3, 4194048, 0, 0),\n"
        "  (4194052, 16383, 4, 'Keg beer', 4, 3, 4194048, 0, 0),\n"
        "  (4194058, 16383, 10, 'Draught', 5, 3, 4194048, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MEASUREUNITID, VOLUME, SALEOBJECTTYPE,\n"
        "  MODISCHEME, DBSTATUS) VALUES\n"
        "  (20, 'Lager', 20, 3, 1, 0, 12, 500, 0, 0, 0), (21, 'Milk', 21, 3, 1, 0, 0, 0, 0, 0, 0),\n"
        "  (22, 'Kvass', 22, 3, 1, 0, 12, 1500, 0, 0, 0), (23, 'Cigarettes', 23, 3, 1, 512, 0, 0, 0, 0, 0),\n"
        "  (24, 'Stout', 24, 3, 1, 0, 12, 500, 0, 0, 0), (25, 'Tea', 25, 3, 1, 0, 0, 0, 0, 0, 0),\n"
        "  (26, 'Cider', 26, 3, 1, 0, 0, 1500, 0, 0, 0), (27, 'Lunch', 27, 3, 1, 0, 0, 0, 2, 1, 0),\n"
        "  (28, 'Juice', 28, 3, 1, 0, 0, 0, 0, 0, 0);\n"
        "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 4194052, 20, 0), (2, 4194051, 21, 0),\n"
        "  (3, 4194058, 22, 0), (4, 4194049, 23, 0), (5, 4194052, 24, 0), (6, 4194058, 26, 0);\n"
        "INSERT INTO DEVICEDATALOOKUPITEMS (SIFR, RAWINPUTDATA, SUBSTITUDEMODE, DECODEDDATA, OBJREFNO, OBJIDENT,\n"
        "  FLAGS, PARENTREFNO, PARENTIDENT, DBSTATUS) VALUES\n"
        "  (1, 'G1', 2, '', 10, 20, 2, 0, 0, 0), (2, 'G9', 2, '', 10, 20, 2, 0, 0, 0),\n"
        "  (3, 'M1', 2, '', 10, 21, 2, 0, 0, 0), (4, 'K1', 2, '', 10, 22, 2, 0, 0, 0),\n"
        "  (5, 'C1', 2, '', 10, 23, 2, 0, 0, 0), (6, 'M7', 2, '', 10, 21, 2, 137, 1, 0);\n"
        "INSERT INTO TAPGROUPS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Bar', 1, 3, 0);\n"
        "INSERT INTO TAPS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Main', 1, 3, 1, 0),\n"
        "  (2, 'Other', 2, 3, 1, 0), (3, 'Reserve', 3, 3, 1, 0);\n"
        "INSERT INTO RESERVETAPS (PARENT, CHILD, PROPINDEX, DBSTATUS) VALUES (1, 3, 0, 0);\n"
        "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, DBSTATUS) VALUES\n"
        "  (1, 29, 0, 1, 10, 0, 0);\n"
        "INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, DBSTATUS) VALUES\n"
        "  (10, 'Marking', 10, 3, 0, 0, 0), (11, 'Plain', 11, 3, 0, 0, 0), (12, 'Drinks', 12, 3, 0, 1, 0);\n"
        "INSERT INTO MODIFIERS (SIFR, GUIDSTRING, NAME, CODE, STATUS, PARENT, DISH, FLAGS, MAXONEDISH, DBSTATUS)\n"
        "  VALUES (30, '{DDB0B35C-EFBB-48CB-8688-6D4944D2F55D}', 'Part sale', 30, 3, 10, 0, 65, 1, 0),\n"
        "  (31, '{EFC3E355-9B52-4B05-AB20-3CDB1DFB028B}', 'Code half 1', 31, 3, 10, 0, 65, 1, 0),\n"
        "  (32, '{40BBB147-F861-4429-A5EC-C23F3A65A317}', 'Code half 2', 32, 3, 10, 0, 65, 1, 0),\n"
        "  (33, '{01938E73-F604-4DEE-B4E8-E8FECBFE9597}', 'Code info', 33, 3, 10, 0, 65, 1, 0),\n"
        "  (34, '{11111111-2222-3333-4444-555555555555}', 'Salt', 34, 3, 11, 0, 65, 1, 0),\n"
        "  (35, '{11111111-2222-3333-4444-666666666666}', 'Juice part', 35, 3, 12, 28, 1, 1, 0);\n"
        "INSERT INTO MODISCHEMES (SIFR, NAME, CODE, STATUS, PARENT, MODISCHEMETYPE, DBSTATUS) VALUES\n"
        "  (1, 'Lunch', 1, 3, 0, 1, 0), (2013, 'By code', 2013, 3, 0, 0, 0), (2117, 'By GTIN', 2117, 3, 0, 0, 0);\n"
        "INSERT INTO MODISCHEMEDETAILS (SIFR, NAME, STATUS, MODISCHEME, MODIGROUP, UPLIMIT, DOWNLIMIT, DBSTATUS)\n"
        "  VALUES (1, 'Drinks', 3, 1, 12, 1, 1, 0), (2, 'Plain', 3, 2013, 11, 1, 0, 0),\n"
        "  (3, 'Marking', 3, 2117, 10, 1, 0, 0);\n"
        // Price type 1 prices Tea above its minimum and Milk below it;
        // Juice part has no price of its own in 1 and a percent one in 2.
        "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, FLAGS, DBSTATUS) VALUES (1, 'Base', 1, 3, 0, 0),\n"
        "  (2, 'Percent', 2, 3, 258, 0), (3, 'Empty', 3, 3, 0, 0);\n"
        "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
        "  (1, 25, 1, 1, 0, 300, 0), (2, 25, 6, 1, 0, 200, 0), (3, 21, 1, 1, 0, 100, 0), (4, 21, 6, 1, 0, 150, 0),\n"
        "  (5, 28, 1, 1, 0, 250, 0), (6, 35, 4, 2, 0, 5000, 0), (7, 35, 5, 2, 0, 5000, 0);\n"
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE,\n"
        "  STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, DBSTATUS) VALUES\n"
        "  (365, 'Rest sale mode', 1, 'RESTSALEMODE', 1, 0, 0, '', '', 0, 0, 0),\n"
        "  (366, 'Keg beer mode', 1, 'KEGSBEERMODE', 1, 0, 0, '', '', 0, 0, 0),\n"
        "  (382, 'Dairy mode', 1, 'DAIRYMODE', 1, 0, 0, '', '', 0, 0, 0),\n"
        "  (388, 'Draught mode', 1, 'DRAUGHTMODE', 1, 0, 0, '', '', 0, 0, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    State = CurrentStation(1, 1);
    ASSERT_NE(State, nullptr);
    InitDishRestsModule({});
    // Installs the marking rules that GetMarkingRules returns; without it the hooks are null, as
    // the end of the hook test shows.
    InitSuitHandlerModule();
  }
  void TearDown() override {
    // The modules end in the reverse order of their start, and before the base fixture is torn
    // down. A test that ends one of them itself has to start it again so that these calls stay
    // paired.
    DoneSuitHandlerModule();
    DoneDishRestsModule();
    CashStateCatalogueTest::TearDown();
  }
  // 10 is the same reference number that OBJREFNO holds in the GTIN rows; modifiers are found
  // under 14 and modifier groups under 15.
  static TReferentItem* Menu(int32_t ident) { return FindReferentItem(10, ident, false); }
  static TReferentItem* Modifier(int32_t ident) { return FindReferentItem(14, ident, false); }
  static void SetParam(int32_t param, int32_t value) {
    // The parameter must be one of the four the fixture inserts, 365, 366, 382 or 388, because the
    // cast result is used directly. The value stays for the rest of the test, so tables set it
    // back to 0 themselves.
    dynamic_cast<TParameter*>(FindReferentItem(kRefParameters, param, true))->SetShortValue(value);
  }
  // Puts a batch rest into the cash server's list as its event would.
  static void AddRest(int32_t uni, TBatchAccountingRestType kind, const char* gtin, int64_t volume, int32_t tap,
                      double start = kNow - 1) {
    // The object stays local: only its net string is handed on. ASSERT_TRUE needs a function
    // returning void and leaves just this helper, so after a failure the calling test still goes
    // on.
    TBatchAccountingRest rest;
    rest.SetUNI(uni);
    rest.RestType = kind;
    rest.SetGTIN(gtin);
    rest.MarkingData = std::string("MD-") + gtin;
    rest.ProductName = gtin;
    rest.RestVolume = TQuantity{volume};
    // By default the batch was opened one day before the fixed now, at 45999.5, which is within
    // the two days the restaurant allows.
    rest.StartDateTime = start;
    rest.TapId = tap;
    // An accepted document keeps the send status out of the verdict; the keg test below covers the
    // other statuses.
    rest.SendStatus = hssAccepted;
    ASSERT_TRUE(MergeBatchRest(ObjectToNetString(&rest)));
  }
  // As a member it is in force before SetUp and until after TearDown, so loading, merging and
  // judging all see the same moment.
  platform::TScopedManualClock Clock{1000000, kNow};
  TCashState* State = nullptr;
};

TEST_F(MarkingTest, MenuItemsAreClassifiedByTheirMarkingGroup) {
  struct TCase {
    int32_t Item;
    int32_t Category;
    bool Keg, MarkedGoods, Volume;
    TBatchAccountingRestType Kind;
    // Portions times the item's VOLUME where it is measured by volume: two Lagers of 500 give
    // 1000, two Kvass of 1500 give 3000. Otherwise the quantity comes back unchanged, so Cider
    // stays at 2000 although its row has a volume of 1500.
    int64_t VolumeOfTwo;  // ToVolume of 2 portions
    const char* GTINs;
    bool Partial;  // sold from partial rests with every sale-mode parameter 0
  } cases[] = {
      {20, kKegBeerCategory, true, false, true, brtKeg, 1000, "G1;G9", true},
      {21, 4194051, false, false, false, brtPartional, 2000, "M7", false},
      {22, 4194058, false, false, true, brtPartional, 3000, "K1", false},
      {23, kMarkedGoodsCategory, false, true, false, brtBottle, 2000, "C1", false},
      {25, 0, false, false, false, brtPartional, 2000, "", false},
      // A volume category measured in pieces is counted in pieces.
      {26, 4194058, false, false, false, brtPartional, 2000, "", false},
  };
  for (const TCase& c : cases) {
    TReferentItem* item = Menu(c.Item);
    ASSERT_NE(item, nullptr) << c.Item;
    const int32_t category = GetMarkingCategory(item);
    EXPECT_EQ(category, c.Category) << c.Item;
    EXPECT_EQ(IsKegBeer(item), c.Keg) << c.Item;
    EXPECT_EQ(IsMarkedGoodsGroupItem(item), c.MarkedGoods) << c.Item;
    EXPECT_EQ(IsVolumeMeasured(item), c.Volume) << c.Item;
    EXPECT_EQ(GetRestKind(category), c.Kind) << c.Item;
    EXPECT_EQ(ToVolume(item, TQuantity{2000}).value, c.VolumeOfTwo) << c.Item;
    EXPECT_EQ(GetGTINList(item, 1), c.GTINs) << c.Item;
    // The mode is worked out from the category together with the station's parameters, all still 0
    // here. Only keg beer then draws on partial rests; dairy and draught drinks do so in the later
    // table once their own parameter is 2.
    const TMarkingProductSaleMode mode = GetMarkingSaleMode(category, MarkingParamsOf(State));
    EXPECT_EQ(UsesPartialRests(category, mode), c.Partial) << c.Item;
  }
  // Not a menu item: no category.
  EXPECT_EQ(GetMarkingCategory(Modifier(34)), 0);
  EXPECT_EQ(GetMarkingCategory(nullptr), 0);
  // A restaurant's own GTINs come before those kept for every restaurant.
  EXPECT_EQ(GetGTINList(Menu(21), 1), "M7");
  // Restaurant 0 does not match the row bound to restaurant 1, which leaves the GTIN kept for
  // every restaurant.
  EXPECT_EQ(GetGTINList(Menu(21), 0), "M1");
  // The parameter source: the cash state, else the reference parameters.
  SetParam(382, 2);
  EXPECT_EQ(GetMarkingParamValue(382, State), 2);
  EXPECT_EQ(GetMarkingParamValue(382, nullptr), 2);
  // No row defines parameter 999, and a missing parameter reads as 0 rather than failing.
  EXPECT_EQ(GetMarkingParamValue(999, nullptr), 0);
}

TEST_F(MarkingTest, MarkingModifiersAreKnownByTheirGUIDs) {
  for (int32_t m : {30, 31, 32, 33}) EXPECT_TRUE(IsMarkingModifier(Modifier(m))) << m;
  EXPECT_FALSE(IsMarkingModifier(Modifier(34)));
  EXPECT_FALSE(IsMarkingModifier(nullptr));
  // One marking modifier in a group is enough for the name of the check, but here group 10 holds
  // nothing else, while group 11 holds only Salt.
  EXPECT_TRUE(GroupHasMarkingModifier(FindReferentItem(15, 10, false)));
  EXPECT_FALSE(GroupHasMarkingModifier(FindReferentItem(15, 11, false)));

  // Dishes by the modifiers they carry: (modifier, typed text) lines.
  struct TCase {
    const char* Name;
    std::vector<std::pair<int32_t, const char*>> Lines;
    // Without a text, the info modifier, the part sale or both code halves together satisfy the
    // check, but a single half does not. With a text, a line must carry that very text: one half
    // typed "code" passes, while two halves typed "x" fail.
    bool Info, Required, RequiredForCode;  // the last: with the text "code"
  } cases[] = {
      {"none", {}, false, false, false},
      {"plain", {{34, ""}}, false, false, false},
      {"one half", {{31, "code"}}, false, false, true},
      {"both halves", {{31, "x"}, {32, "x"}}, false, true, false},
      {"info", {{33, ""}}, true, true, false},
      {"part sale", {{30, "code"}}, false, true, true},
  };
  for (const TCase& c : cases) {
    TDish dish;
    for (const auto& [modifier, text] : c.Lines) {
      auto* line = new TModiItem;
      line->Sifr = modifier;
      line->SetOpenName(text);
      dish.GetModifiers()->Add(line);
    }
    EXPECT_EQ(DishHasMarkingInfoModifier(&dish), c.Info) << c.Name;
    EXPECT_EQ(DishHasMarkingModifier(&dish), c.Required) << c.Name;
    const std::string code = "code";
    EXPECT_EQ(DishHasMarkingModifier(&dish, &code), c.RequiredForCode) << c.Name;
  }
}

TEST_F(MarkingTest, TheOrderModelAsksTheInstalledRules) {
  const TMarkingRules& rules = GetMarkingRules();
  // Fatal on purpose, since the next lines call through this pointer and a null one would end the
  // whole test program.
  ASSERT_NE(rules.MarkingSaleMode, nullptr);
  // Keg beer from an opened keg sells from partial rests, which moves its
  // marking group onto the scheme of the GTIN sale modes.
  EXPECT_EQ(rules.MarkingSaleMode(kKegBeerCategory, State), int32_t(msmPartionalGTIN));
  SetParam(365, int32_t(smShop));
  EXPECT_EQ(rules.MarkingSaleMode(kKegBeerCategory, State), int32_t(msmMarking));
  SetParam(365, 0);
  EXPECT_TRUE(rules.IsInMarkingGroup(static_cast<TQV7MenuItem*>(Menu(23))));
  // The two hooks differ in width: Lager is a marked item because it has a marking category, but
  // it is outside the marked goods group, which holds only the Cigarettes here.
  EXPECT_FALSE(rules.IsInMarkingGroup(static_cast<TQV7MenuItem*>(Menu(20))));
  EXPECT_TRUE(rules.IsMarkedMenuItem(static_cast<TQV7MenuItem*>(Menu(20))));
  EXPECT_FALSE(rules.IsMarkedMenuItem(static_cast<TQV7MenuItem*>(Menu(25))));
  EXPECT_TRUE(rules.IsMarkingModiGroup(FindReferentItem(15, 10, false)));
  TDish dish;
  auto* info = new TModiItem;
  info->Sifr = 33;
  dish.GetModifiers()->Add(info);
  EXPECT_TRUE(rules.HasRequiredMarkingModifiers(&dish));
  // The limits of a keg beer's modifiers come from the scheme of its sale
  // mode: by GTIN from an opened keg, by code in a shop.
  for (const auto& [restMode, group] : {std::pair{0, 10}, std::pair{int32_t(smShop), 11}}) {
    SetParam(365, restMode);
    // A new dish for each mode, so that no limits built under the previous parameter value are
    // left in it.
    TDish beer;
    beer.Sifr = 20;
    beer.GetModifiers()->BuildLimits(State);
    std::vector<int32_t> groups;
    for (int32_t i = 0; i < beer.GetModifiers()->GetLimitCount(); ++i)
      groups.push_back(beer.GetModifiers()->GetLimit(i)->GetGroupIdent());
    EXPECT_EQ(groups, std::vector<int32_t>{group}) << restMode;
  }
  SetParam(365, 0);
  // The module's end takes them back.
  DoneSuitHandlerModule();
  EXPECT_EQ(GetMarkingRules().MarkingSaleMode, nullptr);
  // Started again because TearDown ends the module once more.
  InitSuitHandlerModule();
}

TEST_F(MarkingTest, MarkedDishesNeedAGTINAndABatchThatHoldsTheQuantity) {
  struct TRest {
    int32_t Uni;
    TBatchAccountingRestType Kind;
    const char* GTIN;
    int64_t Volume;
    int32_t Tap;
  };
  struct TCase {
    const char* Name;
    int32_t Item;
    std::vector<std::pair<int32_t, int32_t>> Params;
    std::vector<TRest> Rests;
    // In thousandths of a portion, turned into volume before it is compared with the rest. One
    // Lager needs 500, more than the 300 left in the keg. Three Kvass need 4500 and fail against
    // 3000, while two need exactly 3000 and pass, so a rest may be used up completely.
    int64_t Quantity;
    // 0 means the item may be added, a positive number is the handler's failure code, and -1 marks
    // a row that must throw std::logic_error with the text given.
    int32_t Code;
    const char* Text;  // the reason, or without one the message
  } cases[] = {
      {"not marked", 25, {}, {}, 1000, 0, ""},
      {"labelled marked goods", 23, {}, {}, 1000, 0, ""},
      {"keg without GTIN", 24, {}, {}, 1000, 7041, "GTIN not specified"},
      {"no keg", 20, {}, {}, 1000, 7044, "No opened keg"},
      {"keg on the station's tap", 20, {}, {{1, brtKeg, "G1", 30000, 1}}, 1000, 0, ""},
      {"keg on the reserve tap", 20, {}, {{1, brtKeg, "G9", 30000, 3}}, 1000, 0, ""},
      // A keg on another station's tap does not serve this one.
      {"keg on another tap", 20, {}, {{1, brtKeg, "G1", 30000, 2}}, 1000, 7044, "No opened keg"},
      {"keg almost empty", 20, {}, {{1, brtKeg, "G1", 300, 1}}, 1000, 7075,
       "There are 0.300 liters of beer left in the keg"},
      // Sold by GTIN the keg is not looked for.
      {"keg beer by GTIN", 20, {{366, 1}}, {}, 1000, 0, ""},
      {"unsupported keg mode", 20, {{366, 2}}, {}, 1000, -1, "Unsupported KegsBeerSalesMode value"},
      {"dairy by marking", 21, {}, {}, 1000, 0, ""},
      {"dairy by GTIN", 21, {{382, 1}}, {}, 1000, 0, ""},
      {"dairy in parts, no batch", 21, {{382, 2}}, {}, 1000, 7040, "No batch of goods"},
      {"dairy in parts", 21, {{382, 2}}, {{1, brtPartional, "M7", 5000, 0}}, 2000, 0, ""},
      {"dairy in parts, too few", 21, {{382, 2}}, {{1, brtPartional, "M7", 5000, 0}}, 6000, 7074,
       "Not enough goods with GTIN = \"M7\", only 5 portions available"},
      {"draught by the litre", 22, {{388, 2}}, {{1, brtPartional, "K1", 3000, 0}}, 3000, 7081,
       "Not enough goods with GTIN = \"K1\", only 3.000 liters left"},
      {"draught, enough", 22, {{388, 2}}, {{1, brtPartional, "K1", 3000, 0}}, 2000, 0, ""},
  };
  for (const TCase& c : cases) {
    // Restarting the module gives each row a list holding only its own rests; a keg from an
    // earlier row could otherwise satisfy a row that expects none.
    DoneDishRestsModule();
    InitDishRestsModule({});
    // All four go back to 0 before the row's own values are set, so a row lists only the
    // parameters in which it differs.
    for (int32_t p : {365, 366, 382, 388}) SetParam(p, 0);
    for (const auto& [param, value] : c.Params) SetParam(param, value);
    for (const TRest& r : c.Rests) AddRest(r.Uni, r.Kind, r.GTIN, r.Volume, r.Tap);
    // Built after the parameters and rests are in place. The empty session key leaves prices out
    // of the verdict: Lager has no price row at all and still passes.
    TSuitHandler handler(State, nullptr, {});
    if (c.Code < 0) {
      try {
        // Reaching the line after this call means nothing was thrown, which is itself the failure.
        // The codes and texts below are skipped for such rows because the handler gave no answer.
        handler.CanAddMenuItem(Menu(c.Item), c.Quantity);
        ADD_FAILURE() << c.Name << ": no error";
      } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), c.Text) << c.Name;
      }
      continue;
    }
    EXPECT_EQ(handler.CanAddMenuItem(Menu(c.Item), c.Quantity), c.Code == 0) << c.Name;
    EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.Name;
    EXPECT_EQ(rulestest::FailureText(handler), c.Text) << c.Name;
  }
}

TEST_F(MarkingTest, KegsThatMayNotBePouredAreNamed) {
  struct TCase {
    const char* Name;
    bool Expired;
    THsSendStatus Status;
    // The age counts only while the opening document is unsent: one day is within the restaurant's
    // limit of two and three days are not, yet an accepted keg passes after five.
    double OpenedDaysAgo;
    int32_t Code;
  } cases[] = {
      {"fine", false, hssAccepted, 5, 0},
      {"expired", true, hssAccepted, 1, 7048},
      {"document failed", false, hssDocumentError, 1, 7052},
      // The restaurant allows two days for the opening document.
      {"document not sent yet", false, hssNotSended, 1, 0},
      {"document not sent in time", false, hssNotSended, 3, 7049},
  };
  for (const TCase& c : cases) {
    DoneDishRestsModule();
    InitDishRestsModule({});
    TBatchAccountingRest rest;
    rest.SetUNI(1);
    rest.RestType = brtKeg;
    rest.SetGTIN("G1");
    // Unlike the GTIN, so the text check below proves that the message names the product.
    rest.ProductName = "Lager keg";
    rest.RestVolume = TQuantity{30000};
    rest.StartDateTime = kNow - c.OpenedDaysAgo;
    rest.TapId = 1;
    rest.SendStatus = c.Status;
    // Two days in the past. The other rows leave the date unset, and such a keg does not count as
    // expired.
    if (c.Expired) rest.ExpireDate = kNow - 2;
    ASSERT_TRUE(MergeBatchRest(ObjectToNetString(&rest)));
    TSuitHandler handler(State, nullptr, {});
    EXPECT_EQ(handler.CanAddMenuItem(Menu(20), 1000), c.Code == 0) << c.Name;
    EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.Name;
    if (c.Code != 0) {
      const std::string text = rulestest::FailureText(handler);
      // Only the start of the advice is compared, with the quote left open, so whatever the
      // message adds after the product name does not matter.
      EXPECT_NE(text.find("disconnect the keg \"Lager keg"), std::string::npos) << c.Name << ": " << text;
    }
  }
}

TEST_F(MarkingTest, PricesOfTheSessionsPriceTypeDecide) {
  TPricedSessions sessions;
  // The state is given the address of a local object, so it has to be cleared at the end of the
  // test, before that object goes away.
  State->SetTempSessions(&sessions);
  TSessionKey key;
  key.SessionUNI = 1;
  struct TCase {
    const char* Name;
    // Type 1 has Tea at 300 over a minimum of 200, Milk at 100 under 150, and Juice at 250, which
    // the Juice part falls back on. Type 3 has no prices. Type 2 has a percent price for the Juice
    // part but none for Juice, so there is nothing to take the percent of.
    int32_t PriceType;
    TReferentItem* Item;
    bool Modifier;
    int32_t Code;
    std::string Text;
  } cases[] = {
      {"no price type", 0, Menu(21), false, 0, ""},
      {"above its minimum", 1, Menu(25), false, 0, ""},
      {"below its minimum", 1, Menu(21), false, 2214, "Price less than minimal"},
      {"no price", 1, Menu(22), false, 2218, "Price not specified"},
      // A component without a price of its own sells at its dish's.
      {"component at its dish's price", 1, Modifier(35), true, 0, ""},
      {"component, no price at all", 3, Modifier(35), true, 3424, "Price 'Empty' not specified"},
      {"component in percent of no price", 2, Modifier(35), true, 2213,
       "Price \"Percent\" not specified for linked menu item of \"Juice part\""},
  };
  for (const TCase& c : cases) {
    sessions.Session.PriceScale = c.PriceType;
    TSuitHandler handler(State, nullptr, key);
    // Components are judged as modifiers of Lunch, the combo whose scheme holds the Drinks group;
    // the other rows ask about a menu item by itself.
    const bool ok = c.Modifier ? handler.CanUseModifier(c.Item, Menu(27), 1000) : handler.CanAddMenuItem(c.Item, 0);
    EXPECT_EQ(ok, c.Code == 0) << c.Name;
    EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.Name;
    EXPECT_EQ(rulestest::FailureText(handler), c.Text) << c.Name;
  }
  State->SetTempSessions(nullptr);
}

TEST_F(MarkingTest, ThePartSaleModifierSuitsOnlyGoodsSoldInParts) {
  TSuitHandler handler(State, nullptr, {});
  // Dairy is accepted by its category alone: parameter 382 is still 0 here, so Milk is not yet
  // being sold from partial rests.
  EXPECT_TRUE(handler.CanUseModifier(Modifier(30), Menu(21), 1000));
  // Without a dish there is no category to object to, so the modifier is allowed.
  EXPECT_TRUE(handler.CanUseModifier(Modifier(30), nullptr, 1000));
  // Salt is no marking modifier, so the same keg beer that refuses the part sale accepts it.
  EXPECT_TRUE(handler.CanUseModifier(Modifier(34), Menu(20), 1000));
  EXPECT_FALSE(handler.CanUseModifier(Modifier(30), Menu(20), 1000));
  EXPECT_EQ(rulestest::FailureCode(handler), 2304);
  EXPECT_EQ(rulestest::FailureText(handler), "No suitable for category \"Keg beer\"");
  TArrayOfConst args;
  handler.GetErrorArgs(args);
  // Fatal because args[1], the name of the refused dish, is read next.
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(VarRecToStr(args[1]), "Lager");
  EXPECT_FALSE(handler.CanUseModifier(Modifier(30), Menu(25), 1000));
  // Tea has no marking category, so the quotes stay empty. The same handler is asked again, and
  // its text now belongs to this refusal and no longer to Lager's.
  EXPECT_EQ(rulestest::FailureText(handler), "No suitable for category \"\"");
}

}  // namespace marking_test
}  // namespace
}  // namespace qv
