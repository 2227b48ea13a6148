// The cached calculator over the calculation tests' small catalogue: which
// currency setups share an answer, that an answer comes from the cache and
// not from the order as it is now, failing calculations, the pay sums per
// dish with their rounding rest, the receipt of one seat and the listeners.
#include "calc/rules/cachedcalc.h"

#include <gtest/gtest.h>

#include <functional>

#include "calc/calc_fixture.h"

namespace qv {
namespace {
namespace cachedcalc_test {

using calctest::TOrderBuilder;
using namespace calctest;

class CachedCalcTest : public calctest::CalcTest {
 protected:
  void SetUp() override {
    CalcTest::SetUp();
    // Vouchers as the cash, but for their rounding to 0.50: equal them with
    // SameAsCash where a test needs the two to agree.
    Cash = Currency(kCash);
    Voucher = Currency(kVoucher);
    VoucherRound = Voucher->FRoundRule;
    VoucherLastRound = Voucher->FLastPayRoundRule;
  }
  void TearDown() override {
    Voucher->FRoundRule = VoucherRound;
    Voucher->FLastPayRoundRule = VoucherLastRound;
    CalcTest::TearDown();
  }
  void SameAsCash() {
    Voucher->FRoundRule = Cash->FRoundRule;
    Voucher->FLastPayRoundRule = Cash->FLastPayRoundRule;
  }
  static TOrderCachedCalculator* Cached(const TIntfPtr<IOrderCachedCalculator>& calc) {
    return dynamic_cast<TOrderCachedCalculator*>(calc.Get());
  }
  static int64_t PaySum(IOrderCachedCalculator* calc, TCurrency* currency, int32_t seat = 0) {
    bool canPay = false;
    return calc->GetPaySum(currency, seat, canPay).value;
  }

  TCurrency* Cash = nullptr;
  TCurrency* Voucher = nullptr;
  TMoneyRoundRule VoucherRound{}, VoucherLastRound{};
};

TEST_F(CachedCalcTest, TheKeyChangesWithEverySettingThatCountsAndNotWithTheName) {
  SameAsCash();
  const std::string cash = MakePaySumKey(Cash, 0, nullptr);
  EXPECT_EQ(MakePaySumKey(Voucher, 0, nullptr), cash);
  EXPECT_NE(MakePaySumKey(Cash, 1, nullptr), cash);
  // A dish has its own key, even one without a number yet.
  TDish dish;
  EXPECT_NE(MakePaySumKey(Cash, 0, &dish), cash);
  // Each change of a setting the calculation reads makes another key; the
  // change is undone before the next.
  struct TCase {
    const char* What;
    std::function<void(TCurrency*)> Change;
  } const cases[] = {
      {"rate class", [](TCurrency* c) { c->SetRateClass(TLinkToRateClass(2)); }},
      {"fiscal type", [](TCurrency* c) { c->SetFiscRegUnfiscType(fruNoReceipt); }},
      {"round rule", [](TCurrency* c) { c->FRoundRule = rr10Cents; }},
      {"round method", [](TCurrency* c) { c->FRoundMethod = rrAllUp; }},
      {"basic flag", [](TCurrency* c) { c->SetFlag(cfBasicCurr, !c->GetFlag(cfBasicCurr)); }},
      {"change flag", [](TCurrency* c) { c->SetFlag(cfDontRoundChange, true); }},
      {"combo flag", [](TCurrency* c) { c->SetFlag(cfUseComboCategory, true); }},
      {"tip charge", [](TCurrency* c) { c->FTipCharge = TLinkToDiscount(6); }},
      {"bonus percent", [](TCurrency* c) { c->FUseBonusPercent = TPercent(5000); }},
      {"max percent", [](TCurrency* c) { c->SetMaxPercent(TPercent(5000)); }},
      {"last payment rounding", [](TCurrency* c) { c->FLastPayRoundRule = rr5Cents; }},
      {"limited dishes", [](TCurrency* c) { c->GetLimitDishes()->Include(3); }},
  };
  for (const TCase& c : cases) {
    TCurrency copy(99);
    copy.Assign(Voucher);
    const std::string before = MakePaySumKey(&copy, 0, nullptr);
    c.Change(&copy);
    EXPECT_NE(MakePaySumKey(&copy, 0, nullptr), before) << c.What;
  }
  // A flag that leaves the sums alone shares the key.
  TCurrency printed(99);
  printed.Assign(Voucher);
  const std::string before = MakePaySumKey(&printed, 0, nullptr);
  printed.SetFlag(cfPrintInPrecheck, !printed.GetFlag(cfPrintInPrecheck));
  EXPECT_EQ(MakePaySumKey(&printed, 0, nullptr), before);
}

TEST_F(CachedCalcTest, AnEqualSetupIsAnsweredFromTheCacheAnotherIsCalculated) {
  SameAsCash();
  TOrderBuilder b(101, 256, 1);
  TOrderSession* kitchen = b.Session();
  b.Dish(kitchen, kSoup);
  b.Dish(kitchen, kSteak);
  State->SetCurrentOrder(0, 0);
  TIntfPtr<IOrderCachedCalculator> calc = CreateOrderCachedCalculator(&b.Sessions, State);
  EXPECT_EQ(calc->GetOrder(), b.Order);
  EXPECT_GT(Cached(calc)->InitialCapacity(), 0u);
  bool canPay = false;
  TMoney base{0}, amount{0};
  EXPECT_EQ(calc->GetPaySumEx(Cash, 0, canPay, base, amount), 1650);
  EXPECT_TRUE(canPay);
  EXPECT_EQ(base, 1650);
  EXPECT_EQ(amount, 1650);
  // The working copy took the calculation: the order and the state's
  // current order are as they were.
  EXPECT_EQ(State->GetCurrentOrderKey(), MakeOrderKey(0, 0));
  EXPECT_EQ(b.Sessions.GetCount(), 1);
  const size_t entries = Cached(calc)->CachedCount();
  // The order grows; an equal setup still gets the answer of the cache, the
  // basic currency (nil) included, while another setup calculates anew.
  b.Dish(kitchen, kWater);
  EXPECT_EQ(PaySum(calc.Get(), Voucher), 1650);
  EXPECT_EQ(PaySum(calc.Get(), nullptr), 1650);
  EXPECT_EQ(Cached(calc)->CachedCount(), entries);
  // 18.49 in dollars at 1.25, to the ten cents.
  const int64_t dollars = PaySum(calc.Get(), Currency(kDollar));
  EXPECT_GT(Cached(calc)->CachedCount(), entries);
  EXPECT_NEAR(double(dollars), 1849 / 1.25, 10.0);
  EXPECT_EQ(dollars % 10, 0);
}

TEST_F(CachedCalcTest, AFailingCalculationLeavesNoEntryAndIsTriedAgain) {
  TOrderBuilder b(101, 256, 1);
  TOrderSession* kitchen = b.Session();
  b.Dish(kitchen, kSoup);
  // Two open receipts of the whole order: the calculation refuses them.
  b.Receipt(kitchen);
  b.Receipt(kitchen);
  State->SetCurrentOrder(0, 0);
  TIntfPtr<IOrderCachedCalculator> calc = CreateOrderCachedCalculator(&b.Sessions, State);
  for (int i = 0; i < 2; ++i) {
    bool canPay = true;
    TMoney base{5}, amount{5};
    EXPECT_EQ(calc->GetPaySumEx(Cash, 0, canPay, base, amount), 0) << i;
    EXPECT_FALSE(canPay);
    EXPECT_EQ(base, 0);
    EXPECT_EQ(amount, 0);
    EXPECT_EQ(Cached(calc)->CachedCount(), 0u) << i;
    EXPECT_EQ(State->GetCurrentOrderKey(), MakeOrderKey(0, 0)) << i;
  }
  // Without sessions there is no order to ask about.
  TIntfPtr<IOrderCachedCalculator> none = CreateOrderCachedCalculator(nullptr, State);
  EXPECT_EQ(PaySum(none.Get(), Cash), 0);
}

TEST_F(CachedCalcTest, DishSumsCarryTheRoundingRestFromDishToDish) {
  TOrderBuilder b(101, 256, 1);
  TOrderSession* kitchen = b.Session();
  TDish* dishes[] = {b.Dish(kitchen, kSoup), b.Dish(kitchen, kWater), b.Dish(kitchen, kCake)};
  State->SetCurrentOrder(0, 0);
  TIntfPtr<IOrderCachedCalculator> calc = CreateOrderCachedCalculator(&b.Sessions, State);
  // Vouchers pay to 0.50: 4.50, 1.99 and 5.25 rounded one by one would be
  // 12.00 (or 11.50); with the rest carried they come to 11.50, the nearest
  // to the 11.74 they pay together.
  int64_t total = 0;
  for (TDish* dish : dishes) {
    const int64_t sum = calc->GetDishPaySum(Voucher, 0, dish).value;
    EXPECT_EQ(sum % 50, 0) << dish->Sifr;
    total += sum;
  }
  EXPECT_EQ(total, 1150);
  // A dish the currency does not pay, and no dish, have nothing.
  TDish other;
  EXPECT_EQ(calc->GetDishPaySum(Voucher, 0, &other), 0);
  EXPECT_EQ(calc->GetDishPaySum(Voucher, 0, nullptr), 0);
}

// Counts what it is told.
class TCountingListener : public TInterfacedObject, public IOrderCachedCalculatorListener {
 public:
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  void OrderCalculated(IOrderCachedCalculator* calculator) override {
    ++Calls;
    Last = calculator;
  }
  int32_t Calls = 0;
  IOrderCachedCalculator* Last = nullptr;
};

TEST_F(CachedCalcTest, TheCallersCalculationsFillTheCacheTellListenersOnceAndFindASeat) {
  TOrderBuilder b(101, 256, 3);
  TOrderSession* kitchen = b.Session();
  b.Dish(kitchen, kSoup, TOrderBuilder::kOne, 1);
  b.Dish(kitchen, kSteak, TOrderBuilder::kOne, 3);
  State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
  TIntfPtr<IOrderCachedCalculator> calc = CreateOrderCachedCalculator(&b.Sessions, State);
  TIntfPtr<TCountingListener> listener(new TCountingListener);
  calc->AddListener(TIntfPtr<IInterface>(listener.Get()));
  // An entry that is not an order listener is dropped untold.
  calc->AddListener(TIntfPtr<IInterface>(new TInterfacedObject));

  tPrintCheckItem* seat3 = calc->CalcOrderForSeat(&b.Sessions, State, Cash, 0, 3);
  ASSERT_NE(seat3, nullptr);
  EXPECT_EQ(seat3->Seat, 3);
  EXPECT_EQ(listener->Calls, 1);
  EXPECT_EQ(listener->Last, calc.Get());
  // The seats' receipts answer from the cache: the steak on seat 3, the soup on 1.
  const size_t entries = Cached(calc)->CachedCount();
  EXPECT_EQ(PaySum(calc.Get(), Cash, 3), 1200);
  EXPECT_EQ(PaySum(calc.Get(), Cash, 1), 450);
  EXPECT_EQ(Cached(calc)->CachedCount(), entries);
  // A seat without lines has no receipt; listeners were told only once.
  EXPECT_EQ(calc->CalcOrderForSeat(&b.Sessions, State, Cash, 0, 2), nullptr);
  EXPECT_EQ(listener->Calls, 1);
  // A calculation of the whole order starts the cache again.
  ASSERT_NE(calc->CalcOrder(&b.Sessions, State, Cash, 0), nullptr);
  EXPECT_EQ(PaySum(calc.Get(), Cash, 0), 1650);
}

}  // namespace cachedcalc_test
}  // namespace
}  // namespace qv
