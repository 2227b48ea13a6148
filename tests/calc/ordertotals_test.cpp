// An order's flags and totals from its lines: empty, open, part-closed,
// paid and billed orders, the five dish lines, prepayments of each kind,
// discount sums and the guests' cards, drafts, unprinted lines and desserts,
// read-only calculations and working copies.
#include <gtest/gtest.h>

#include "calc/calc_fixture.h"
#include "calc/ordertotals.h"

namespace qv {
namespace {
namespace ordertotals_test {

using calctest::kCard;
using calctest::kCash;
using calctest::kSoup;
using calctest::kSteak;
using calctest::TOrderBuilder;

constexpr int64_t kOne = TOrderBuilder::kOne;

class OrderTotalsTest : public calctest::CalcTest {
 protected:
  // A dish priced by hand, as the price computation leaves it.
  static TDish* Priced(TDish* dish, int64_t sum) {
    dish->PRListSum = TMoney(sum);
    dish->Pieces = dish->GetQuantity();
    return dish;
  }
  // A receipt in a state, its bound sum fixed.
  static tPrintCheckItem* Receipt(TOrderBuilder& b, TOrderSession* session, TDrawItemState state, int64_t bound) {
    tPrintCheckItem* receipt = b.Receipt(session);
    receipt->ForceState(state, false);
    receipt->Flags.Include(chfTotalFixed);
    receipt->SetBindedSum(TMoney(bound));
    return receipt;
  }
  struct TFlagCase {
    tOrderFlag Flag;
    bool Set;
  };
  static void ExpectFlags(TOrder* order, std::initializer_list<TFlagCase> flags, const char* name) {
    for (const TFlagCase& f : flags) EXPECT_EQ(order->HasFlag(f.Flag), f.Set) << name << ": flag " << int(f.Flag);
  }
};

TEST_F(OrderTotalsTest, TheStateOfEmptyOpenPartClosedPaidAndBilledOrders) {
  // An order without lines is empty, never paid or part closed.
  {
    TOrderBuilder b(101, 256, 2);
    b.EditVisit();
    b.Order->SetFlags(TOrderFlags{ofPaid, ofPartClosed, ofLock, ofTariff});
    UpdateOrderState(b.Order, &b.Sessions, State, false);
    ExpectFlags(b.Order, {{ofEmpty, true}, {ofPaid, false}, {ofPartClosed, false}, {ofTariff, false}, {ofLock, true}},
                "empty");
    EXPECT_EQ(b.Order->PriceListSum, 0);
  }
  // A closed receipt beside an open one: part closed, not paid.
  {
    TOrderBuilder b(101, 256, 2);
    b.EditVisit();
    TOrderSession* session = b.Session();
    Priced(b.Dish(session, kSoup), 450);
    Receipt(b, session, disClosed, 300);
    Receipt(b, session, disOpened, 0);
    UpdateOrderState(b.Order, &b.Sessions, State, false);
    ExpectFlags(b.Order, {{ofEmpty, false}, {ofPaid, false}, {ofPartClosed, true}}, "part closed");
    EXPECT_EQ(b.Order->PaidSum, 300);
  }
  // Everything closed: paid; a part-closed dish whose part is closed closes.
  {
    TOrderBuilder b(101, 256, 2);
    b.EditVisit();
    TOrderSession* session = b.Session();
    TDish* dish = Priced(b.Dish(session, kSoup), 450);
    auto* closed = static_cast<tPayBinding*>(dish->GetPayBindings()->Add(new tPayBinding));
    closed->SetPriceSum(TMoney(450));
    closed->Quantity = TQuantity(kOne);
    closed->ForceState(disClosed, false);
    dish->ForceState(disPartClosed, false);
    Receipt(b, session, disClosed, 450);
    b.Order->SetFinishedService(true);
    UpdateOrderState(b.Order, &b.Sessions, State, false);
    EXPECT_TRUE(dish->IsInState(disClosed));
    ExpectFlags(b.Order, {{ofEmpty, false}, {ofPaid, true}, {ofPartClosed, false}}, "paid");
    EXPECT_EQ(b.Order->UnClosedPriceSum, 0);
    EXPECT_TRUE(b.Order->GetFinishedService());
  }
  // A bill waits to be paid; the order leaves finished service, unpaid.
  {
    TOrderBuilder b(101, 256, 2);
    b.EditVisit();
    TOrderSession* session = b.Session();
    Priced(b.Dish(session, kSoup, kOne, 2), 450);
    tPrintCheckItem* bill = b.Receipt(session, 2);
    bill->IsBill = true;
    bill->BillDateTime = 46370.4;
    b.Order->SetFinishedService(true);
    UpdateOrderState(b.Order, &b.Sessions, State, false);
    ExpectFlags(b.Order, {{ofBillExists, true}, {ofUnclosedReceipts, true}, {ofPaid, false}}, "billed");
    EXPECT_TRUE(b.Sessions.GetSeatsFixed()->Contains(2));
    EXPECT_DOUBLE_EQ(b.Order->BillDateTime, 46370.4);
    EXPECT_FALSE(b.Order->GetFinishedService());
  }
}

TEST_F(OrderTotalsTest, TheFirstFiveDishesMakeTheDishLines) {
  TOrderBuilder b(101, 256, 2);
  b.EditVisit();
  TOrderSession* session = b.Session();
  const char* names[] = {"Soup", "Steak", "Soup", "Steak", "Soup", "Steak"};
  for (int i = 0; i < 6; ++i) Priced(b.Dish(session, i % 2 ? kSteak : kSoup, (i + 1) * kOne), 100 * (i + 1));
  // A voided dish is no dish line.
  Priced(b.Dish(session, kSoup, 0), 0);
  UpdateOrderState(b.Order, &b.Sessions, State, false);
  const std::string lines[] = {b.Order->DishLine1, b.Order->DishLine2, b.Order->DishLine3, b.Order->DishLine4,
                               b.Order->DishLine5};
  const TQuantity quantities[] = {b.Order->DishQnt1, b.Order->DishQnt2, b.Order->DishQnt3, b.Order->DishQnt4,
                                  b.Order->DishQnt5};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[i], names[i]) << i;
    EXPECT_EQ(quantities[i], (i + 1) * kOne) << i;
  }
  // The sixth counts in the totals only.
  EXPECT_EQ(b.Order->PriceListSum, 2100);
  EXPECT_EQ(b.Order->TotalDishPieces, 21 * kOne);
  EXPECT_EQ(b.Sessions.PriceListSum, 2100);
}

TEST_F(OrderTotalsTest, PaymentsAndDiscountsAddTheirSumsAndCards) {
  TOrderBuilder b(101, 256, 2);
  b.EditVisit();
  TOrderSession* session = b.Session();
  Priced(b.Dish(session, kSoup), 450);
  struct TPayCase {
    int32_t Currency;
    int64_t Amount;
    bool Printed;
    TPayLineType Type;
    bool Promised;
  } const pays[] = {{kCash, 1000, true, pltCash, false},  // a printed prepayment: paid, unclosed
                    {kCash, 200, true, pltTare, false},   // tare: paid, bought back
                    {kCash, 300, false, pltCash, false},  // unprinted
                    {kCard, 150, false, pltCash, true},   // promised
                    {kCash, -50, true, pltCash, false}};  // a negative prepayment is left out
  for (const TPayCase& p : pays) {
    TPayLine* pay = b.Pay(session, p.Currency, p.Amount);
    pay->PrintedPrepay = p.Printed;
    pay->PayLineType = p.Type;
    pay->PromisedPayment = p.Promised;
  }
  // The card payment of guest 2, with its card's allowance.
  TPayLine* card = b.Pay(session, kCard, 100, 2);
  card->CardNum = "4000-99";
  card->MInterface = 3;
  auto* mcr = static_cast<TMcrPay*>(b.Sessions.GetMcrPays()->Add(new TMcrPay));
  mcr->Sifr = kCard;
  mcr->CardNum = "4000-99";
  mcr->SetMaxAmount(TMoney(7000));
  // A discount line of guest 1's card, and a deleted one of an old card.
  auto* discount = b.Line(session, static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), 0)));
  discount->CalcAmount = TMoney(-45);
  discount->CardCode = "777";
  discount->MInterface = 4;
  discount->Holder = "Ann";
  auto* gone = b.Line(session, static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), 0)));
  gone->CardCode = "555";
  gone->MInterface = 4;
  gone->CalcAmount = TMoney(-10);
  gone->ForceState(disDeleted, false);
  TGuest* second = b.Visit->GetGuests()->GetGuest(1);
  second->CardCode = "555";
  second->IntfID = 4;

  UpdateOrderState(b.Order, &b.Sessions, State, false);
  EXPECT_EQ(b.Order->PaidSum, 1200);
  EXPECT_EQ(b.Order->UnClosedPrepaySum, 1000);
  EXPECT_EQ(b.Order->PromisedSum, 150);
  EXPECT_EQ(b.Order->DiscountSum, -45);
  ExpectFlags(b.Order,
              {{ofUnclosedPrepays, true}, {ofPurchaseExists, true}, {ofUnprintedPrepays, true}, {ofEmpty, false}},
              "payments");
  TGuest* first = b.Visit->GetGuests()->GetGuest(0);
  EXPECT_EQ(first->CardCode, "777");
  EXPECT_EQ(first->IntfID, 4);
  EXPECT_EQ(first->Holder, "Ann");
  // Guest 2 lost the deleted line's card, then took the card payment's.
  EXPECT_EQ(second->CardCode, "4000-99");
  EXPECT_EQ(second->IntfID, 3);
  EXPECT_EQ(second->MaxCreditSum, 7000);

  // Cards given by hand stay.
  TOrderBuilder kept(102, 512, 1);
  kept.EditVisit();
  kept.Visit->GuestCardsFixed = true;
  auto* old = kept.Line(kept.Session(),
                        static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), 0)));
  old->CardCode = "555";
  old->ForceState(disDeleted, false);
  kept.Visit->GetGuests()->GetGuest(0)->CardCode = "555";
  UpdateOrderState(kept.Order, &kept.Sessions, State, false);
  EXPECT_EQ(kept.Visit->GetGuests()->GetGuest(0)->CardCode, "555");
}

TEST_F(OrderTotalsTest, SessionsTellDraftsUnprintedLinesDessertsAndClosedSeats) {
  TOrderBuilder b(101, 256, 3);
  b.EditVisit();
  TOrderSession* sent = b.Session();
  Priced(b.Dish(sent, kSoup), 450)->ForceState(disPrinted, false);
  TOrderSession* open = b.Session();
  Priced(b.Dish(open, kSteak), 1200);
  TOrderSession* dessert = b.Session();
  dessert->RemindFlag = pfLater;
  dessert->RemindAt = 46370.8;
  Priced(b.Dish(dessert, kSoup), 450)->ForceState(disPrinted, false);
  TOrderSession* draft = b.Session();
  draft->SetFlag(sfIsDraft, true);
  Priced(b.Dish(draft, kSoup), 450);
  tPrintCheckItem* deleted = b.Receipt(sent);
  deleted->SetDeleted(true);
  b.Sessions.GetSeatsClosed()->Include(2);
  UpdateOrderState(b.Order, &b.Sessions, State, false);
  ExpectFlags(b.Order,
              {{ofDraftExists, true}, {ofUnprintedExists, true}, {ofDessert, true}, {ofExistsClosedSeats, true},
               {ofDeletedReceipts, true}},
              "sessions");
  EXPECT_DOUBLE_EQ(b.Order->DessertDateTime, 46370.8);
  // Closed in the visit too: no seat closed by the order alone.
  b.Visit->GetSeatsClosed()->Include(2);
  open->GetLines()->GetItem(0)->ForceState(disPrinted, false);
  dessert->RemindFlag = pfPrinted;
  UpdateOrderState(b.Order, &b.Sessions, State, false);
  ExpectFlags(b.Order, {{ofExistsClosedSeats, false}, {ofUnprintedExists, false}, {ofDessert, false}}, "again");
  EXPECT_DOUBLE_EQ(b.Order->DessertDateTime, 0);
  // A later course whose dishes are all voided is no dessert.
  dessert->RemindFlag = pfLater;
  auto* voided = static_cast<TDish*>(dessert->GetLines()->GetItem(0));
  voided->SetSrcQuantity(TQuantity(0));
  voided->RecalcQuantity();
  UpdateOrderState(b.Order, &b.Sessions, State, false);
  ExpectFlags(b.Order, {{ofDessert, false}}, "voided");
  EXPECT_DOUBLE_EQ(b.Order->DessertDateTime, 0);
}

TEST_F(OrderTotalsTest, ReadOnlyAndWorkingCopiesLeaveTheOrdersValues) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* session = b.Session();
  Priced(b.Dish(session, kSoup, 2 * kOne), 900);
  b.Order->PriceListSum = TMoney(12345);
  b.Order->DishLine1 = "old";
  // Read-only: the totals go to the sessions, the order keeps its own.
  UpdateOrderState(b.Order, &b.Sessions, State, true);
  EXPECT_EQ(b.Sessions.PriceListSum, 900);
  EXPECT_EQ(b.Sessions.TotalDishPieces, 2 * kOne);
  EXPECT_EQ(b.Order->PriceListSum, 12345);
  EXPECT_EQ(b.Order->DishLine1, "old");
  EXPECT_FALSE(b.Sessions.OrderFlags.Contains(ofEmpty));
  // A working copy starts from its sessions' flags and keeps them there.
  b.EditVisit();
  b.Order->WorkingCopy = true;
  b.Sessions.OrderFlags = TOrderFlags{ofQuickCheck};
  b.Order->SetFlags(TOrderFlags{ofDelivery});
  b.Order->CRC32 = 99;
  UpdateOrderState(b.Order, &b.Sessions, State, false);
  EXPECT_TRUE(b.Order->WorkingCopy);
  EXPECT_TRUE(b.Sessions.OrderFlags.Contains(ofQuickCheck));
  EXPECT_FALSE(b.Sessions.OrderFlags.Contains(ofDelivery));
  EXPECT_EQ(b.Order->CRC32, 99);
  // The cash state's current order is the order's for the step only.
  State->SetCurrentOrder(0, 0);
  UpdateOrderState(b.Order, &b.Sessions, State, false);
  EXPECT_EQ(State->GetCurrentOrderKey(), 0);
  // An order of no loaded visit cannot be made current: the state stays.
  TOrder loose(768);
  TOrderSessions content;
  content.SetOrder(&loose);
  UpdateOrderState(&loose, &content, State, false);
  EXPECT_TRUE(loose.HasFlag(ofEmpty));
  EXPECT_EQ(State->GetCurrentOrderKey(), 0);
}

}  // namespace ordertotals_test
}  // namespace
}  // namespace qv
