// Check-item factories on a catalogue loaded from a real SQLite reference
// file: new lines take their session, number, creator and place; discount
// and charge lines their reference discount, charge dish and place; the
// dish discount list keeps closed discounts; the suit-handler registry.
#include "orders/factories.h"

#include <map>

#include <gtest/gtest.h>

#include "catalogue/catalogue_fixture.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "catalogue/stations.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/modelinit.h"
#include "orders/order.h"
#include "orders/orderutil.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/sessions.h"
#include "orders/suit_fake.h"
#include "orders/suithandler.h"
#include "platform/clock.h"

namespace qv {
namespace {
namespace factories_test {

// Menu item 1 "Soup"; discounts 1 (on the order), 2 (an upper limit of
// 50.00), 3 (a charge of menu item 1), 4 (a markup with no menu item).
class FactoriesTest : public cattest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    InitOrderModelRefs();
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 12, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
        "  (1, 'S1', 1, 3, 1, 'S1', 1, 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (5, 'Walter', 5, 3, 0);\n"
        "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, CATEGKIND, DBSTATUS) VALUES\n"
        "  (1, 'Starters', 1, 3, 0, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Soup', 1, 3, 1, 0),\n"
        "  (2, 'Steak', 2, 3, 1, 0), (3, 'Bread', 3, 3, 1, 0);\n"
        "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS) VALUES\n"
        "  (1792, 7, 0, 'Kitchen', 7, 3, 0, 1, 0), (1793, 7, 1, 'Cold', 1, 3, 1792, 0, 0),\n"
        "  (1794, 7, 2, 'Hot', 2, 3, 1792, 0, 0);\n"
        "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 1794, 1, 0), (2, 1794, 2, 0);\n"
        "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);\n"
        "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, MAXAMOUNT,\n"
        "  CHARGEMENUITEM, DISCOUNTOBJECTTYPE, DBSTATUS) VALUES\n"
        "  (1, 'Ten percent', 1, 3, 1, 2048, 0, 1, 0, 0, 1, 0),\n"
        "  (2, 'Voucher', 2, 3, 1, 10240, 0, 0, 5000, 0, 1, 0),\n"
        "  (3, 'Service', 3, 3, 1, 2048, 1, 0, 0, 1, 2, 0),\n"
        "  (4, 'Bare markup', 4, 3, 1, 2048, 1, 0, 0, 0, 2, 0),\n"
        "  (5, 'Paid as discount', 5, 3, 1, 2048, 0, 0, 0, 0, 4, 0),\n"
        "  (6, 'Per dish or seat', 6, 3, 1, 3, 0, 0, 0, 0, 1, 0);\n"
        "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, PARENT, CURRENCYFORMAT, DBSTATUS) VALUES\n"
        "  (1, 'Cash', 1, 3, 0, 0, 0), (2, 'Cards', 2, 3, 0, 1, 0);\n"
        "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, FISCREGUNFISCTYPE, CALCASDISCOUNT,\n"
        "  DBSTATUS) VALUES (1, 'Cash', 1, 3, 1, 1, 0, 0, 0), (2, 'Card', 2, 3, 2, 1, 0, 0, 0),\n"
        "  (3, 'Voucher', 3, 3, 1, 1, 4, 5, 0);\n"
        "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, [GROUP], DBSTATUS) VALUES\n"
        "  (4, 'Hot dish coupon', 4, 3, 1, 1, 1792, 0);\n"
        "INSERT INTO TAXDISHTYPES (SIFR, NAME, CODE, STATUS, FLAGS, TAXCHAR, PRIORITY, DBSTATUS) VALUES\n"
        "  (1, 'Food', 1, 3, 0, 65, 10, 0), (2, 'Drinks', 2, 2, 0, 66, 20, 0), (3, 'Tobacco', 3, 3, 0, 67, 30, 0);\n"
        "INSERT INTO TAXDISHRULES (SIFR, CODE, STATUS, TAXDISHTYPE, PRIORITY, UOT, COT, PAYMENTMETHOD, DBSTATUS)\n"
        "  VALUES (1, 1, 3, 1, 10, 2, 0, 4, 0), (2, 2, 3, 2, 10, 0, 0, 4, 0), (3, 3, 2, 3, 10, 0, 0, 4, 0);\n"
        // Food eaten in (category 2) needs no tax dish type check.
        "INSERT INTO TAXDISHRULES (SIFR, CODE, STATUS, TAXDISHTYPE, PRIORITY, UOT, COT, RECEIPTTAXTYPE, PAYMENTMETHOD,\n"
        "  DBSTATUS) VALUES (5, 5, 3, 1, 30, 2, 0, 3, 4, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    auto* station = dynamic_cast<TCashStation*>(FindReferentItem(71, 1, true));
    SetCurrentStation(station);
    SetCurrentCashStation(station);
    InitCashStateModule({});
    Session = static_cast<TOrderSession*>(Sessions.Add(new TOrderSession));
  }
  void TearDown() override {
    RegisterSuitHandlerFactory(nullptr);
    Sessions.Clear();
    SetCurrentCashStation(nullptr);
    SetCurrentStation(nullptr);
    DoneOrderModelRefs();
    CatalogueTest::TearDown();
  }
  TDiscount* Discount(int32_t ident) { return dynamic_cast<TDiscount*>(FindReferentItem(65, ident, true)); }
  TCheckItem* Create(TClass cls, int32_t sifr, uint8_t seat = 0) {
    return GetCheckItemFactory(cls, 5, Session)->CreateItem(cls, sifr, seat);
  }
  TIntfPtr<IDiscountFactory> Discounts() {
    return TIntfPtr<IDiscountFactory>(
        dynamic_cast<IDiscountFactory*>(GetCheckItemFactory(TDiscountItem::ClassInfo(), 5, Session).Get()));
  }
  platform::TScopedManualClock Clock{1000000, 46370.5};
  TOrderSessions Sessions;
  TOrderSession* Session = nullptr;
};

TEST_F(FactoriesTest, EachClassGetsItsFactory) {
  struct TCase {
    TClass Class;
    const char* Factory;
  } cases[] = {{TDish::ClassInfo(), "tSimpleCheckItemFactory"},
               {TModiItem::ClassInfo(), "tSimpleCheckItemFactory"},
               {TDiscountItem::ClassInfo(), "tSimpleDiscountFactory"},
               {tChargeLine::ClassInfo(), "tSimpleDiscountFactory"},
               {TPayLine::ClassInfo(), "tSimplePaymentFactory"}};
  for (const TCase& c : cases) {
    TIntfPtr<ICheckItemFactory> f = GetCheckItemFactory(c.Class, 5, nullptr);
    ASSERT_TRUE(f);
    EXPECT_EQ(dynamic_cast<TObject*>(f.Get())->ClassName(), c.Factory) << c.Class->ClassName();
  }
}

// A dish joins the session's lines with its number, creator and time; a
// modifier is numbered and placed but stays out of the lines.
TEST_F(FactoriesTest, LinesJoinTheSessionButSubItemsDoNot) {
  auto* dish = dynamic_cast<TDish*>(Create(TDish::ClassInfo(), 1, 2));
  ASSERT_NE(dish, nullptr);
  EXPECT_EQ(Session->GetLines()->GetCount(), 1);
  EXPECT_EQ(Session->GetLines()->GetItem(0), dish);
  EXPECT_NE(dish->GetUNI(), 0);
  EXPECT_EQ(dish->GetSessionObj(), Session);
  EXPECT_EQ(dish->Seat, 2);
  EXPECT_EQ(dish->GetCreator(), 5);
  EXPECT_EQ(dish->GetAuthor(), 5);
  EXPECT_TRUE(dish->GetModified());
  EXPECT_EQ(dish->SortOrder, 0);
  EXPECT_DOUBLE_EQ(dish->CreationDateTime, 46370.5);

  std::unique_ptr<TCheckItem> modifier(Create(TModiItem::ClassInfo(), 0));
  EXPECT_NE(modifier->GetUNI(), 0);
  EXPECT_NE(modifier->GetUNI(), dish->GetUNI());
  EXPECT_EQ(modifier->SortOrder, 0);
  EXPECT_EQ(Session->GetLines()->GetCount(), 1);
  EXPECT_EQ(Session->GetLines()->IndexOfUNI(modifier->GetUNI()), -1);
  // Without a session nothing is numbered or placed.
  std::unique_ptr<TCheckItem> loose(GetCheckItemFactory(TDish::ClassInfo(), 5, nullptr)->CreateItem(TDish::ClassInfo(), 1, 0));
  EXPECT_EQ(loose->GetUNI(), 0);
  EXPECT_EQ(Session->GetLines()->GetCount(), 1);
}

// The upper limit is the discount's only with UseMaxAmount, else the raw
// "no limit"; an amount stands only for manual entry or currency rounding.
TEST_F(FactoriesTest, DiscountsTakeTheirReferenceSettings) {
  struct TCase {
    int32_t Discount;
    TChargeSource Source;
    int64_t MaxAmount;
    int64_t Amount;
  } cases[] = {{1, chsHuman, TDiscountItem::kNoMaxAmount, 0},
               {2, chsHuman, 5000, 0},
               {1, chsRoundCurr, TDiscountItem::kNoMaxAmount, 300}};
  for (const TCase& c : cases) {
    TDiscountItem* line = Discounts()->CreateDiscount(Discount(c.Discount), chlOrder, TMoney(300), 4, nullptr, c.Source);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->ClassName(), "TDiscountItem");
    EXPECT_EQ(line->MaxAmount.value, c.MaxAmount) << c.Discount;
    EXPECT_EQ(line->SrcAmount.value, c.Amount) << c.Discount;
    EXPECT_EQ(line->ValueChanged, c.Amount != 0);
    EXPECT_EQ(line->ChargeSource, c.Source);
    EXPECT_EQ(line->Localization, chlOrder);
    EXPECT_EQ(line->Seat, 0);  // placed on the order, not the seat
    EXPECT_EQ(line->CountType, Discount(c.Discount)->GetCountType());
    EXPECT_EQ(line->GetSessionObj(), Session);
  }
  EXPECT_EQ(Session->GetLines()->GetCount(), 3);
  TDiscountItem* seat = Discounts()->CreateDiscount(Discount(1), chlOrderSeat, TMoney(0), 4, nullptr, chsHuman);
  EXPECT_EQ(seat->Seat, 4);
}

// On a dish the line leaves the session's lines for the dish's discounts.
TEST_F(FactoriesTest, ADishDiscountMovesUnderItsDish) {
  auto* dish = static_cast<TDish*>(Create(TDish::ClassInfo(), 1));
  TDiscountItem* line = Discounts()->CreateDiscount(Discount(1), chlDish, TMoney(0), 0, dish, chsHuman);
  EXPECT_EQ(Session->GetLines()->GetCount(), 1);
  ASSERT_EQ(dish->GetDiscounts()->GetCount(), 1);
  EXPECT_EQ(dish->GetDiscounts()->GetDiscount(0), line);
  EXPECT_EQ(line->GetDish(), dish);
  EXPECT_EQ(line->GetSessionObj(), Session);
  EXPECT_EQ(line->Localization, chlDish);
}

// A charge line brings its charge dish (quantity 1, tied both ways); a
// charge of a discount without a menu item makes nothing (3446).
TEST_F(FactoriesTest, ChargeLinesBringTheirChargeDish) {
  TDiscountItem* line = Discounts()->CreateDiscount(Discount(3), chlOrder, TMoney(250), 0, nullptr, chsChangeTip);
  auto* charge = dynamic_cast<tChargeLine*>(line);
  ASSERT_NE(charge, nullptr);
  TDish* dish = charge->FindChargeDish();
  ASSERT_NE(dish, nullptr);
  EXPECT_EQ(dish->Sifr, 1);
  EXPECT_EQ(dish->GetChargeLine(), charge);
  EXPECT_EQ(dish->GetSrcQuantity().value, 1000);
  EXPECT_EQ(charge->ChargeDishUNI, dish->GetUNI());
  // A tip takes the amount onto the charge dish.
  EXPECT_EQ(charge->CalcAmount.value, 250);
  EXPECT_EQ(dish->GetPrice().value, 250);
  EXPECT_EQ(dish->PRListSum.value, 250);
  EXPECT_EQ(Session->GetLines()->GetCount(), 2);

  try {
    Create(tChargeLine::ClassInfo(), 4);
    ADD_FAILURE() << "a charge without a menu item was made";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 3446);
    EXPECT_NE(std::string(e.what()).find("Discount \"Bare markup\"(4) used as charge"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Session->GetLines()->GetCount(), 2);
}

// A closed or partly closed discount of a dish is not removed.
TEST_F(FactoriesTest, ClosedDishDiscountsStay) {
  auto* dish = static_cast<TDish*>(Create(TDish::ClassInfo(), 1));
  TDiscountItem* line = Discounts()->CreateDiscount(Discount(1), chlDish, TMoney(0), 0, dish, chsHuman);
  for (TDrawItemState state : {disPartClosed, disClosed}) {
    line->ForceState(state, false);
    try {
      dish->GetDiscounts()->Remove(line);
      ADD_FAILURE() << "a closed discount was removed";
    } catch (const ProcessErrorException& e) {
      EXPECT_EQ(e.ErrorCode, 2211);
      EXPECT_NE(std::string(e.what()).find("Can not delete discount \"Ten percent\"(UNI " + std::to_string(line->GetUNI())),
                std::string::npos)
          << e.what();
    }
    ASSERT_EQ(dish->GetDiscounts()->GetCount(), 1);
  }
  line->ForceState(disOpened, false);
  dish->GetDiscounts()->Remove(line);
  EXPECT_EQ(dish->GetDiscounts()->GetCount(), 0);
}

// A payment takes its amount, its kind from the currency type and the
// session's station; a currency paid as a discount adds its discount line.
TEST_F(FactoriesTest, PaymentsAreSetUpFromTheirCurrency) {
  Session->iStation = 1;
  TIntfPtr<IPaymentFactory> payments(
      dynamic_cast<IPaymentFactory*>(GetCheckItemFactory(TPayLine::ClassInfo(), 5, Session).Get()));
  ASSERT_TRUE(payments);
  auto currency = [](int32_t id) { return dynamic_cast<TCurrency*>(FindReferentItem(52, id, true)); };
  TPayLine* card = payments->CreatePayLine(currency(2), nullptr, TMoney(1234));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->Sifr, 2);
  EXPECT_EQ(card->OriginalSum.value, 1234);
  EXPECT_EQ(card->GetBasicSum().value, 1234);
  EXPECT_EQ(card->PayLineType, pltCrCard);
  EXPECT_EQ(card->AuthType, atAuto);
  EXPECT_EQ(card->GetStation(), 1);
  EXPECT_EQ(card->AsDiscountUNI, 0);
  EXPECT_FALSE(Sessions.PayDiscountAdded);

  TPayLine* voucher = payments->CreatePayLine(currency(3), nullptr, TMoney(500));
  auto* line = dynamic_cast<TDiscountItem*>(Sessions.FindByUNI(voucher->AsDiscountUNI));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Sifr, 5);
  EXPECT_EQ(line->ChargeSource, chsPayAsDiscount);
  EXPECT_EQ(line->PayUNI, voucher->GetUNI());
  EXPECT_TRUE(Sessions.PayDiscountAdded);
  EXPECT_EQ(Session->GetLines()->GetCount(), 3);
}

// A deleted prepayment stays in its session, deleted; another payment goes.
TEST_F(FactoriesTest, DeletedPrepaymentsStayDeleted) {
  TIntfPtr<IPaymentFactory> payments(
      dynamic_cast<IPaymentFactory*>(GetCheckItemFactory(TPayLine::ClassInfo(), 5, Session).Get()));
  auto* cash = dynamic_cast<TCurrency*>(FindReferentItem(52, 1, true));
  TPayLine* prepay = payments->CreatePayLine(cash, nullptr, TMoney(1000));
  prepay->IsPrepay = true;
  TPayLine* pay = payments->CreatePayLine(cash, nullptr, TMoney(200));
  pay->IsPrepay = false;
  const int32_t payUNI = pay->GetUNI();
  payments->DeletePayLine(prepay);
  EXPECT_EQ(prepay->GetState(), disDeleted);
  EXPECT_EQ(Session->GetLines()->IndexOf(prepay), 0);
  payments->DeletePayLine(pay);
  EXPECT_EQ(Session->GetLines()->GetCount(), 1);
  EXPECT_EQ(Sessions.FindByUNI(payUNI), nullptr);
}

// Where a discount applies: a rated dish, a seat, the order (or the visit
// where the context has no order flags).
TEST_F(FactoriesTest, DiscountsApplyToDishSeatOrderOrVisit) {
  TRatedDish rated;
  TDish plain;
  struct TCase {
    int32_t Discount;
    bool HasFlags;
    TDish* Dish;
    bool OnSeat;
    int32_t Kind;
  } cases[] = {{1, true, nullptr, false, 1}, {1, false, nullptr, false, 5}, {1, true, nullptr, true, 1},
               {6, true, &rated, true, 3},   {6, true, &plain, true, 2},   {6, false, nullptr, true, 4},
               {6, true, nullptr, false, 0}};
  for (const TCase& c : cases)
    EXPECT_EQ(DiscountApplyKind(c.HasFlags, Discount(c.Discount), c.Dish, c.OnSeat), c.Kind)
        << c.Discount << " " << c.HasFlags << " " << c.OnSeat;
  EXPECT_EQ(DiscountApplyKind(true, nullptr, nullptr, true), 0);
}

// The level of a discount in a container: on a dish for discounts on
// dishes, else a seat or the order, the visit levels in a container of a
// visit's orders.
TEST_F(FactoriesTest, TheLevelOfADiscountInItsContainer) {
  TDish plain;
  struct TCase {
    int32_t Discount;
    bool OneOrder;
    TDish* Dish;
    int32_t Seat;
    TChargeLocalization Level;
  } const cases[] = {{1, true, nullptr, 0, chlOrder},     {1, false, nullptr, 0, chlVisit},
                     {1, true, nullptr, 2, chlOrder},     {6, true, nullptr, 2, chlOrderSeat},
                     {6, false, nullptr, 2, chlVisitSeat}, {6, true, nullptr, -1, chlNone},
                     {6, true, &plain, 0, chlDish},       {1, true, &plain, 0, chlNone}};
  for (const TCase& c : cases) {
    Sessions.OneOrder = c.OneOrder;
    EXPECT_EQ(GetDiscountLevel(&Sessions, Discount(c.Discount), c.Dish, c.Seat), c.Level)
        << c.Discount << " " << c.OneOrder << " " << c.Seat;
  }
  Sessions.OneOrder = true;
  EXPECT_EQ(GetDiscountLevel(&Sessions, nullptr, nullptr, 0), chlNone);
}

// A currency without a dish group takes it only when common to all
// classifications; with one, when the group's number is allowed.
TEST_F(FactoriesTest, CurrenciesAcceptAllowedGroups) {
  auto* cash = dynamic_cast<TCurrency*>(FindReferentItem(52, 1, true));
  TReferentItem group(1794);  // number 2 of classification 1792
  EXPECT_FALSE(CurrencyAcceptsGroup(cash, nullptr));
  EXPECT_FALSE(CurrencyAcceptsGroup(cash, &group));
  cash->GetLimitDishes()->Include(2);
  EXPECT_TRUE(CurrencyAcceptsGroup(cash, &group));
  cash->SetFlag(cfCommon4Classif, true);
  EXPECT_TRUE(CurrencyAcceptsGroup(cash, nullptr));
  EXPECT_FALSE(CurrencyAcceptsGroup(nullptr, &group));
}

// A coupon pays for the dearest dish of its group that no open coupon
// payment has taken yet.
TEST_F(FactoriesTest, CouponsPayForTheDearestDishOfTheirGroup) {
  auto* coupon = dynamic_cast<TCurrency*>(FindReferentItem(52, 4, true));
  coupon->GetLimitDishes()->Include(2);
  auto dish = [&](int32_t item, int64_t sum) {
    auto* d = static_cast<TDish*>(Create(TDish::ClassInfo(), item));
    d->SetSrcQuantity(TQuantity(1000));
    d->PRListSum = TMoney(sum);
    return d;
  };
  TDish* soup = dish(1, 500);
  TDish* steak = dish(2, 2000);
  dish(3, 9000);  // bread: not in the coupon's group
  EXPECT_EQ(CouponDish(&Sessions, coupon, 0), steak);
  EXPECT_EQ(CouponDish(&Sessions, dynamic_cast<TCurrency*>(FindReferentItem(52, 1, true)), 0), nullptr);
  auto* pay = static_cast<TPayLine*>(Create(TPayLine::ClassInfo(), 4));
  pay->CouponDishUNI = steak->GetUNI();
  EXPECT_EQ(CouponDish(&Sessions, coupon, 0), soup);
  pay->CouponDishUNI = soup->GetUNI();
  EXPECT_EQ(CouponDish(&Sessions, coupon, 0), steak);
}

// A tax dish type is usable where an active rule of it applies.
TEST_F(FactoriesTest, TaxDishTypesAreUsableWhereAnActiveRuleApplies) {
  struct TCase {
    int32_t Type, UOT, COT;
    bool Usable;
  } cases[] = {{1, 2, 5, true}, {1, 1, 0, false}, {2, 0, 0, false}, {3, 0, 0, false}, {9, 0, 0, false}};
  for (const TCase& c : cases)
    EXPECT_EQ(IsTaxDishTypeUsable(c.Type, c.UOT, c.COT), c.Usable) << c.Type << " " << c.UOT << " " << c.COT;
}

// A cash state answering parameters from a table.
class TParamState : public ICashStateIntf {
 public:
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
  int32_t GetTradeGroupIdent() override { return 1; }
  int32_t GetEmployeeID() override { return 0; }
  void SetEmployeeID(int32_t) override {}
  int64_t GetCurrentOrderKey() override { return 0; }
  void SetCurrentOrder(int32_t, int32_t) override {}
  int32_t GetRestaurantIdent() override { return 0; }
  void SetRestaurantIdent(int32_t) override {}
  TSessionKey GetCurrentSessionKey() override { return {}; }
  void SetCurrentSession(const TSessionKey&) override {}
  bool CanUseItem(TReferentItem*, bool, bool) override { return true; }
  bool HasRight(int32_t, TReferentItem*) override { return true; }
  bool GetParamBool(int32_t id) override { return GetParamValue(id) != 0; }
  int64_t GetParamValue(int32_t id) override { return Params[id]; }
  std::map<int32_t, int64_t> Params;
};

// The check is needed while parameter 392 is on, the order is plain and no
// live dish has a tax dish type whose policy for the order has receipt tax
// type 3 (food eaten in, category 2, here).
TEST_F(FactoriesTest, TaxDishTypesNeedCheckingUnlessALiveDishsPolicySaysOtherwise) {
  TParamState state;
  auto* dish = dynamic_cast<TDish*>(Create(TDish::ClassInfo(), 1));
  ASSERT_NE(dish, nullptr);
  dish->iTaxDishType = 1;
  EXPECT_FALSE(NeedsTaxDishTypeCheck(&Sessions, &state));  // parameter off
  state.Params[392] = 1;
  // No order: category 0, for which food has no policy at all.
  EXPECT_TRUE(NeedsTaxDishTypeCheck(&Sessions, &state));
  TOrder order;
  order.UOT = 2;
  Sessions.SetOrder(&order);
  EXPECT_FALSE(NeedsTaxDishTypeCheck(&Sessions, &state));
  dish->ForceState(disClosed, false);  // a closed dish no longer counts
  EXPECT_TRUE(NeedsTaxDishTypeCheck(&Sessions, &state));
  order.SetFlags(TOrderFlags{ofDummy});
  EXPECT_FALSE(NeedsTaxDishTypeCheck(&Sessions, &state));
  Sessions.SetOrder(nullptr);
}

class TCountingHandler : public test::TSuitHandlerFake {
 public:
  std::shared_ptr<ISuitHandler> CreateSuitHandler(ICashStateIntf*, ICashStateOrder*, const TSessionKey& key,
                                                  intptr_t extra) override {
    LastKey = key;
    LastExtra = extra;
    return std::shared_ptr<ISuitHandler>(this, [](ISuitHandler*) {});
  }
  TSessionKey LastKey;
  intptr_t LastExtra = -1;
};

TEST_F(FactoriesTest, SuitHandlersComeFromTheRegisteredFactory) {
  std::shared_ptr<ISuitHandler> handler = std::make_shared<TCountingHandler>();
  CreateSuitHandler(GetCurrentCashState(), nullptr, {1, 2, 3}, handler);
  EXPECT_EQ(handler, nullptr);
  TCountingHandler factory;
  RegisterSuitHandlerFactory(&factory);
  CreateSuitHandlerEx(GetCurrentCashState(), nullptr, {1, 2, 3}, 77, handler);
  EXPECT_EQ(handler.get(), &factory);
  EXPECT_EQ(factory.LastKey, (TSessionKey{1, 2, 3}));
  EXPECT_EQ(factory.LastExtra, 77);
  CreateSuitHandler(GetCurrentCashState(), nullptr, {}, handler);
  EXPECT_EQ(factory.LastExtra, 0);
  RegisterSuitHandlerFactory(nullptr);
  CreateSuitHandler(GetCurrentCashState(), nullptr, {}, handler);
  EXPECT_EQ(handler, nullptr);
}

}  // namespace factories_test
}  // namespace
}  // namespace qv
