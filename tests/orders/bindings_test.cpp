// Pay bindings of dishes: their seat against the receipt's and the dish's,
// the currency line's bound sum as pay sums change, merging two bindings
// with their discount parts, the order of tax parts, the price-sum checks,
// and what a dish reads of what is paid of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "base/object/assertion.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/order_fixture.h"
#include "orders/paylines.h"
#include "orders/receipts.h"

namespace qv {
namespace {
namespace bindings {

using ordertest::TTestSession;
using ordertest::TTestSessions;

constexpr int64_t kOne = 1000;  // quantity 1.000

// A buy-back dish: known to the bindings by its class name alone.
class TPurchaseDish : public TDish {
  QV_CLASS_INLINE(TPurchaseDish, TDish)
 public:
  using TDish::TDish;
};

class BindingsTest : public ordertest::OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitDishClasses();
    InitPayLineClasses();
    InitBindingClasses();
    InitReceiptClasses();
    Session = Order.AddSession();
  }
  TDish* AddDish(int64_t quantity = kOne, TDish* dish = nullptr) {
    dish = static_cast<TDish*>(Session->Dishes()->Add(dish ? dish : new TDish));
    dish->SetSession(Session);
    dish->SetSrcQuantity(TQuantity(quantity));
    dish->PRListSum = TMoney(10000);
    return dish;
  }
  tPrintCheckItem* AddReceipt(uint8_t seat = 0) {
    auto* receipt = static_cast<tPrintCheckItem*>(Session->Dishes()->Add(new tPrintCheckItem));
    receipt->SetSession(Session);
    receipt->Seat = seat;
    return receipt;
  }
  TCheckCurrLine* AddLine(tPrintCheckItem* receipt, int32_t currency = 1) {
    auto* line = static_cast<TCheckCurrLine*>(receipt->GetCurrLines()->Add(new TCheckCurrLine));
    line->Sifr = currency;
    return line;
  }
  static tPayBinding* Bind(TDish* dish, int64_t priceSum, int64_t quantity = kOne) {
    auto* b = static_cast<tPayBinding*>(dish->GetPayBindings()->Add(new tPayBinding));
    b->Quantity = TQuantity(quantity);
    b->SetPriceSum(TMoney(priceSum));
    return b;
  }
  TDiscountItem* AddDiscount(TDish* dish) {
    auto* d = static_cast<TDiscountItem*>(dish->GetDiscounts()->Add(new TDiscountItem));
    d->SetSession(Session);
    return d;
  }
  static TDiscPartItem* AddPart(tPayBinding* b, TDiscountItem* line, int64_t sum, int64_t quantity = kOne) {
    auto* p = static_cast<TDiscPartItem*>(b->GetDiscParts()->Add(new TDiscPartItem));
    p->SetDiscountLine(line);
    p->Sum = TMoney(sum);
    p->DiscountQnt = TQuantity(quantity);
    return p;
  }
  TTestSessions Order;
  TTestSession* Session = nullptr;
};

TEST_F(BindingsTest, TheSeatIsTheBindingsOwnElseTheReceiptsAndMustAgreeWithBoth) {
  TDish* dish = AddDish();
  tPayBinding* b = Bind(dish, 10000);
  tPrintCheckItem* receipt = AddReceipt(3);
  TCheckCurrLine* line = AddLine(receipt);

  // An unseated binding takes the receipt's seat when bound.
  b->SetCurrLine(line);
  EXPECT_EQ(b->Seat, 3);
  EXPECT_EQ(b->CurrUNI, line->GetUNI());
  EXPECT_EQ(b->GetReceipt(), receipt);
  // Seat 0 reads the receipt's; another seat is refused.
  b->Seat = 0;
  EXPECT_EQ(b->GetSeat(), 3);
  EXPECT_THROW(b->SetSeat(2), EAssertionFailed);
  EXPECT_NO_THROW(b->SetSeat(3));

  // A seated binding on a receipt of another seat is coded error 2208.
  tPayBinding* other = Bind(dish, 0);
  other->Seat = 1;
  EXPECT_EQ(ErrorOf([&] { other->SetCurrLine(line); }), 2208);

  // The dish's seat binds as well; a list accepts only seats the dish allows.
  TDish* seated = AddDish();
  seated->Seat = 4;
  tPayBinding* onSeat = Bind(seated, 100);
  EXPECT_EQ(onSeat->Seat, 4);
  EXPECT_THROW(onSeat->SetSeat(5), EAssertionFailed);
  const std::vector<std::pair<uint8_t, bool>> allowed = {{0, true}, {4, true}, {5, false}};
  for (auto [seat, ok] : allowed) EXPECT_EQ(seated->GetPayBindings()->IsSeatAllowed(seat), ok) << int(seat);
  EXPECT_TRUE(dish->GetPayBindings()->IsSeatAllowed(5));
}

TEST_F(BindingsTest, PaySumsKeepTheCurrencyLinesBoundSum) {
  TDish* dish = AddDish();
  tPrintCheckItem* receipt = AddReceipt();
  TCheckCurrLine* line = AddLine(receipt);
  tPayBinding* first = Bind(dish, 5000);
  first->SetCurrLine(line);
  first->SetPaySum(TMoney(2000));
  tPayBinding* b = Bind(dish, 10000);
  b->SetCurrLine(line);
  b->SetPaySum(TMoney(10000));
  EXPECT_EQ(line->GetBindedSum().value, 12000);
  b->SetPaySum(TMoney(15000));
  EXPECT_EQ(line->GetBindedSum().value, 17000);
  // The order of the line's bindings stays.
  ASSERT_EQ(line->GetBindingCount(), 2);
  EXPECT_EQ(line->GetBinding(0), first->GetLink());
  // Unbinding lowers the bound sum by the old pay sum and clears it.
  b->SetCurrLine(nullptr);
  EXPECT_EQ(line->GetBindedSum().value, 2000);
  EXPECT_EQ(b->GetPaySum().value, 0);
  EXPECT_EQ(b->CurrUNI, 0);
  // A freed binding leaves its line.
  dish->GetPayBindings()->Remove(first);
  EXPECT_EQ(line->GetBindingCount(), 0);
  EXPECT_EQ(line->GetBindedSum().value, 0);
}

TEST_F(BindingsTest, RecalculatedPaySumAddsDistributedDiscountsAndAddedTaxes) {
  TDish* dish = AddDish();
  tPayBinding* b = Bind(dish, 10000);
  TDiscountItem* disc = AddDiscount(dish);
  AddPart(b, disc, -1500)->CalcSum = TMoney(-1600);
  auto addTax = [&](int64_t sum, bool added) {
    auto* t = static_cast<TTaxItem*>(b->GetTaxes()->Add(new TTaxItem));
    t->Sum = TMoney(sum);
    if (added) t->TaxFlags.Include(tfAddToPrice);
  };
  addTax(700, true);
  addTax(900, false);
  b->RecalcPaySum();
  EXPECT_EQ(b->GetPaySum().value, 10000 - 1500 + 700);
  EXPECT_EQ(b->GetTaxesAdded().value, 700);
  EXPECT_EQ(b->GetTaxesNotAdded().value, 900);
  EXPECT_EQ(b->GetTaxes()->GetTotalSum().value, 1600);
  EXPECT_EQ(b->GetDistrDiscountsOnly().value, -1500);
  EXPECT_EQ(b->GetCalcDiscSum().value, -1600);
  // The dish reads the same through its bindings.
  EXPECT_EQ(dish->GetPaySum().value, 9200);
  EXPECT_EQ(dish->GetCalcDiscSum().value, -1600);
  EXPECT_EQ(dish->GetSumWithDiscounts().value, 10000 - 1500);
  EXPECT_EQ(dish->GetPayableSum(nullptr, 0).value, 9200);
  // A discount larger than the price cannot be paid.
  AddPart(b, AddDiscount(dish), -9300);
  EXPECT_THROW(b->RecalcPaySum(), EAssertionFailed);
  // Removing a discount drops its part from every binding.
  dish->RemoveDiscountPart(disc);
  EXPECT_EQ(b->GetDiscParts()->GetCount(), 1);
  EXPECT_EQ(b->GetDiscParts()->FindByDiscount(disc), nullptr);
}

TEST_F(BindingsTest, NegativePriceSumsOnlyForPurchasesOrWithoutQuantity) {
  struct TCase {
    const char* Name;
    bool Purchase;
    int64_t Quantity;
    bool Refused;
  };
  const TCase cases[] = {{"sale", false, kOne, true},
                         {"sale without quantity", false, 0, false},
                         {"purchase", true, kOne, false}};
  for (const TCase& c : cases) {
    TDish* dish = AddDish(kOne, c.Purchase ? new TPurchaseDish : nullptr);
    EXPECT_EQ(dish->IsPurchaseDish(), c.Purchase) << c.Name;
    tPayBinding* b = Bind(dish, 0, c.Quantity);
    if (c.Refused) {
      EXPECT_THROW(b->SetPriceSum(TMoney(-100)), EAssertionFailed) << c.Name;
      EXPECT_THROW(b->SetClearSum(TMoney(-100)), EAssertionFailed) << c.Name;
      EXPECT_EQ(b->GetPriceSum().value, 0) << c.Name;
    } else {
      EXPECT_NO_THROW(b->SetPriceSum(TMoney(-100))) << c.Name;
      EXPECT_NO_THROW(b->SetClearSum(TMoney(-100))) << c.Name;
    }
  }
}

TEST_F(BindingsTest, MergingTwoBindingsOfOneLineAndSeatCombinesTheirSharesOfADiscount) {
  TDish* dish = AddDish(3 * kOne);
  TDiscountItem* ten = AddDiscount(dish);
  TDiscountItem* card = AddDiscount(dish);
  tPrintCheckItem* receipt = AddReceipt();
  TCheckCurrLine* line = AddLine(receipt);
  tPayBinding* a = Bind(dish, 6000, 2 * kOne);
  a->SetCurrLine(line);
  a->SetPaySum(TMoney(5400));
  AddPart(a, ten, -600, 2 * kOne);
  tPayBinding* b = Bind(dish, 3000, kOne);
  b->SetCurrLine(line);
  b->SetPaySum(TMoney(2500));
  AddPart(b, ten, -300);
  TDiscPartItem* cardPart = AddPart(b, card, -200);

  // A binding on another seat is left alone.
  tPayBinding* elsewhere = Bind(dish, 100, 0);
  elsewhere->Seat = 2;
  ASSERT_EQ(dish->GetPayBindings()->GetCount(), 3);

  dish->GetPayBindings()->MergeBinding(a);
  ASSERT_EQ(dish->GetPayBindings()->GetCount(), 2);
  EXPECT_EQ(dish->GetPayBindings()->GetBinding(0), a);
  EXPECT_EQ(dish->GetPayBindings()->GetBinding(1), elsewhere);
  EXPECT_EQ(a->GetPriceSum().value, 9000);
  EXPECT_EQ(a->GetPaySum().value, 7900);
  EXPECT_EQ(a->Quantity.value, 3 * kOne);
  // One part per discount line: the shares of "ten" combined, "card" copied in.
  ASSERT_EQ(a->GetDiscParts()->GetCount(), 2);
  TDiscPartItem* tenPart = a->GetDiscParts()->FindByDiscount(ten);
  ASSERT_NE(tenPart, nullptr);
  EXPECT_EQ(tenPart->Sum.value, -900);
  EXPECT_EQ(tenPart->DiscountQnt.value, 3 * kOne);
  TDiscPartItem* copied = a->GetDiscParts()->FindByDiscount(card);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, cardPart);
  EXPECT_EQ(copied->Sum.value, -200);
  EXPECT_NE(copied->GetUNI(), 0);
  EXPECT_EQ(copied->GetBinding(), a);
  // The line's bound sum is unchanged by the merge.
  EXPECT_EQ(line->GetBindedSum().value, 7900);
  EXPECT_EQ(line->GetBindingCount(), 1);

  // Closed or deleted bindings do not merge.
  tPayBinding* c = Bind(dish, 100, 0);
  c->SetCurrLine(line);
  c->ForceState(disDeleted, false);
  dish->GetPayBindings()->MergeBinding(a);
  EXPECT_EQ(dish->GetPayBindings()->GetCount(), 3);
}

TEST_F(BindingsTest, TaxPartsKeepTheOrderOfTheirTaxes) {
  // Added with notification a part goes before parts of the same tax;
  // while loading, after them.
  struct TCase {
    std::vector<int32_t> Taxes;
    bool Notify;
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> cases = {
      {{2, 1, 2}, true, {"1b", "2c", "2a"}},
      {{1, 2, 2}, true, {"1a", "2c", "2b"}},
      {{2, 1, 2}, false, {"1b", "2a", "2c"}},
      {{1, 2, 2}, false, {"1a", "2b", "2c"}},
  };
  for (const TCase& c : cases) {
    TTaxes taxes;
    char tag = 'a';
    for (int32_t tax : c.Taxes) {
      auto* t = new TTaxItem;
      t->Sifr = tax;
      t->StrTag = std::to_string(tax) + tag++;
      if (c.Notify) taxes.Add(t);
      else taxes.AddWithoutNotify(t);
    }
    std::vector<std::string> order;
    for (int32_t i = 0; i < taxes.GetCount(); ++i) order.push_back(taxes.GetTax(i)->StrTag);
    EXPECT_EQ(order, c.Expected) << (c.Notify ? "notified" : "loaded");
    EXPECT_EQ(taxes.FindTax(1)->StrTag, order[0]);
    EXPECT_EQ(taxes.FindTax(7), nullptr);
  }
  // Only binding parts belong in the lists.
  tDiscParts parts;
  EXPECT_THROW(parts.Add(new TDish), EAssertionFailed);
  EXPECT_EQ(parts.GetCount(), 0);
  tPayBindings list;
  EXPECT_THROW(list.Add(new TTaxItem), EAssertionFailed);
}

TEST_F(BindingsTest, AFullyBoundDishIsNotEditableAndClosedBindingsAreNotUnclosed) {
  TDish* dish = AddDish(2 * kOne);
  EXPECT_TRUE(dish->IsEditable());
  tPayBinding* half = Bind(dish, 5000);
  // An editable binding keeps the dish editable.
  EXPECT_TRUE(dish->IsEditable());
  half->ForceState(disClosed, false);
  // Half of it bound and closed: still editable, half unclosed.
  EXPECT_TRUE(dish->IsEditable());
  EXPECT_EQ(dish->GetUnclosedQuantity().value, kOne);
  EXPECT_EQ(dish->GetUnclosedSum().value, 5000);
  EXPECT_EQ(dish->GetClosedPaySum().value, 0);
  tPayBinding* rest = Bind(dish, 5000);
  rest->ForceState(disClosed, false);
  EXPECT_FALSE(dish->IsEditable());
  EXPECT_EQ(dish->GetUnclosedQuantity().value, 0);
  // Deleted bindings do not count.
  rest->ForceState(disDeleted, false);
  EXPECT_TRUE(dish->IsEditable());
  EXPECT_EQ(dish->GetPayBindings()->GetActiveCount(), 1);
}

TEST_F(BindingsTest, DiscountsApplyByChargeSeatAndClosedState) {
  TDish* dish = AddDish();
  tPayBinding* b = Bind(dish, 1000);
  TDiscountItem* line = AddDiscount(dish);
  EXPECT_TRUE(b->CanApplyDiscount(line));
  // Localised to a seat: only that seat's bindings.
  line->Localization = chlOrderSeat;
  line->Seat = 2;
  EXPECT_FALSE(b->CanApplyDiscount(line));
  b->Seat = 2;
  EXPECT_TRUE(b->CanApplyDiscount(line));
  // A closed binding takes only discounts it already has a share of.
  b->ForceState(disClosed, false);
  EXPECT_FALSE(b->CanApplyDiscount(line));
  AddPart(b, line, -10);
  EXPECT_TRUE(b->CanApplyDiscount(line));
  // A charge dish takes only what acts on charges.
  TDish* chargeDish = AddDish();
  auto* charge = static_cast<tChargeLine*>(dish->GetDiscounts()->Add(new tChargeLine));
  charge->SetSession(Session);
  chargeDish->SetChargeLine(charge);
  tPayBinding* onCharge = Bind(chargeDish, 100);
  TDiscountItem* human = AddDiscount(dish);
  EXPECT_FALSE(onCharge->CanApplyDiscount(human));
  human->ChargeSource = chsPay;
  EXPECT_TRUE(onCharge->CanApplyDiscount(human));
  EXPECT_FALSE(onCharge->CanApplyDiscount(charge));
}

TEST_F(BindingsTest, DiscountPartSumsByTheirLinesSources) {
  TDish* dish = AddDish();
  tPayBinding* b = Bind(dish, 10000);
  struct TPart {
    TChargeSource Source;
    int64_t Sum;
  };
  const TPart parts[] = {{chsHuman, -1000}, {chsHuman, 300}, {chsRoundCurr, -2}, {chsPayAsDiscount, -500}};
  for (const TPart& p : parts) {
    TDiscountItem* line = AddDiscount(dish);
    line->ChargeSource = p.Source;
    AddPart(b, line, p.Sum)->CalcSum = TMoney(p.Sum);
  }
  // A part without its line is not distributed.
  AddPart(b, nullptr, -7000);
  tDiscParts* list = b->GetDiscParts();
  EXPECT_EQ(list->GetDistrSum().value, -1000 + 300 - 2 - 500);
  EXPECT_EQ(list->GetDistrSumNoRound().value, -1000 + 300 - 500);
  EXPECT_EQ(list->GetDistrSumNoPayAsDiscount().value, -1000 + 300 - 2);
  EXPECT_EQ(list->GetDistrDiscountsOnly().value, -1000 - 2 - 500);
  EXPECT_EQ(list->GetCalcSum().value, -1000 + 300 - 2 - 500);
  EXPECT_EQ(b->GetDistrDiscounts().value, list->GetDistrSum().value);
  EXPECT_EQ(dish->GetSumWithDiscountsNoRound().value, dish->PRListSum.value - 1000 + 300 - 500);
}

TEST_F(BindingsTest, BoundFirstAndMerged) {
  TDish* dish = AddDish(2 * kOne);
  tPrintCheckItem* receipt = AddReceipt();
  TCheckCurrLine* line = AddLine(receipt);
  TDish* other = AddDish();
  tPayBinding* before = Bind(other, 100);
  before->SetCurrLine(line);
  tPayBinding* a = Bind(dish, 5000);
  a->SetCurrLine(line);
  tPayBinding* b = Bind(dish, 5000);
  // First on the line, then merged with the dish's other binding there.
  b->SetCurrLineFirst(line);
  EXPECT_EQ(line->GetBinding(0), b->GetLink());
  ASSERT_EQ(dish->GetPayBindings()->GetCount(), 1);
  EXPECT_EQ(b->GetPriceSum().value, 10000);
  EXPECT_EQ(b->Quantity.value, 2 * kOne);
  EXPECT_EQ(line->GetBindingCount(), 2);
}

// Read from its net string, an order finds every binding's dish, receipt,
// currency line and discount line again.
TEST_F(BindingsTest, AnOrderReadFromItsNetStringResolvesBindingsAndParts) {
  TDish* dish = AddDish();
  TDiscountItem* disc = AddDiscount(dish);
  tPrintCheckItem* receipt = AddReceipt(2);
  TCheckCurrLine* line = AddLine(receipt);
  tPayBinding* b = Bind(dish, 10000);
  b->SetCurrLine(line);
  b->SetPaySum(TMoney(9000));
  AddPart(b, disc, -1000);
  auto* tax = static_cast<TTaxItem*>(b->GetTaxes()->Add(new TTaxItem));
  tax->Sifr = 4;
  tax->Sum = TMoney(1500);
  // Stored closed: the receipt and its binding.
  receipt->SetState(disClosed, false);
  b->ForceState(disClosed, false);

  std::string text = ObjectToNetString(&Order);
  TTestSessions copy;
  copy.LoadFromText(text);
  copy.SetOwner(&copy);
  for (int32_t i = 0; i < copy.GetCount(); ++i) static_cast<TTestSession*>(copy.GetItem(i))->Dishes()->SetOwner(&copy);
  auto* dish2 = static_cast<TDish*>(FindOrderLine(&copy, dish->GetUNI(), TDish::ClassInfo()));
  auto* receipt2 = static_cast<tPrintCheckItem*>(FindOrderLine(&copy, receipt->GetUNI(), tPrintCheckItem::ClassInfo()));
  ASSERT_TRUE(dish2 && receipt2);
  ASSERT_EQ(dish2->GetPayBindings()->GetCount(), 1);
  tPayBinding* b2 = dish2->GetPayBindings()->GetBinding(0);
  EXPECT_EQ(b2->GetDish(), dish2);
  ASSERT_NE(b2->GetCurrLine(), nullptr);
  EXPECT_EQ(b2->GetCurrLine()->GetUNI(), line->GetUNI());
  EXPECT_EQ(b2->GetReceipt(), receipt2);
  EXPECT_EQ(b2->GetSeat(), 2);
  // A closed binding closes its discounts partly.
  EXPECT_TRUE(b2->IsInState(disClosed));
  ASSERT_EQ(b2->GetDiscParts()->GetCount(), 1);
  TDiscountItem* disc2 = b2->GetDiscParts()->GetPart(0)->GetDiscountLine();
  ASSERT_NE(disc2, nullptr);
  EXPECT_EQ(disc2, dish2->GetDiscounts()->GetItem(0));
  EXPECT_EQ(disc2->GetState(), disPartClosed);
  EXPECT_EQ(b2->GetTaxes()->GetTax(0)->Sum.value, 1500);
  EXPECT_EQ(b2->GetCurrLine()->GetBindingCount(), 1);
  EXPECT_EQ(dish2->GetPriceSumBinded().value, 10000);
}

// A binding may name another session than its dish's (its receipt's); when
// the order's sessions go, everything a line owns forgets its session first,
// so freeing the sessions in any order never reaches one already freed.
TEST_F(BindingsTest, BindingsAndTheirPartsForgetTheirSessionsBeforeTheSessionsGo) {
  TDish* dish = AddDish();
  tPayBinding* b = Bind(dish, 10000);
  TTestSession* other = Order.AddSession();
  b->SetSession(other);
  TDiscPartItem* part = AddPart(b, AddDiscount(dish), -500);
  part->SetSession(other);
  dish->DropSessionLinks();
  EXPECT_EQ(b->GetSessionObj(), nullptr);
  EXPECT_EQ(part->GetSessionObj(), nullptr);
  EXPECT_EQ(dish->GetSessionObj(), Session);  // the line itself keeps its own
}

}  // namespace bindings
}  // namespace
}  // namespace qv
