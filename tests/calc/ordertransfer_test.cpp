// Moving the unpaid rest of one order into another: what stays closed in
// the source, what moves whole or cut, where the moved lines land and how
// their links follow; payments, receipts and discount lines by kind; the
// open receipt that stops a transfer. And the closing of payments taken as
// discounts once the dishes hold them whole.
#include <memory>
#include <string>

#include "calc/calc_fixture.h"
#include "calc/transferintf.h"
#include "orders/mcrpays.h"

namespace qv::calctest {
namespace {

class OrderTransferTest : public CalcTest {
 protected:
  std::string ExtraCatalogue() override { return kDiscountCatalogue; }

  // A priced soup line of quantity.
  static TDish* Soup(TOrderBuilder& b, TOrderSession* session, int64_t quantity) {
    TDish* dish = b.Dish(session, kSoup, quantity);
    dish->SetPrice(TMoney(450));
    dish->CalcPriceListSum(false);
    return dish;
  }
  // A binding of the dish in the given state (closed: paid on a receipt).
  static tPayBinding* Bind(TDish* dish, int64_t price, int64_t quantity, TDrawItemState state) {
    auto* b = static_cast<tPayBinding*>(dish->GetPayBindings()->Add(new tPayBinding));
    b->ForceState(state, false);
    b->SetPriceSum(TMoney(price));
    b->Quantity = TQuantity(quantity);
    return b;
  }
  // The transfer as the order model asks the calculator for it.
  void Transfer(TOrderBuilder& from, TOrderBuilder& to, TSessionType type, bool wholeLines) {
    State->SetCurrentOrder(from.Order->GetIdent(), from.Visit->GetIdent());
    Calculator = CreateOrderCalculator(from.Order, State);
    auto* transfer = dynamic_cast<IOrderTransfer*>(Calculator.Get());
    ASSERT_NE(transfer, nullptr);
    transfer->TransferOrderLines(&from.Sessions, &to.Sessions, type, wholeLines);
  }
  template <class T>
  static std::vector<T*> LinesOf(TOrderSessions& sessions) {
    std::vector<T*> out;
    for (int32_t i = 0; i < sessions.GetLineCount(); ++i)
      if (auto* line = dynamic_cast<T*>(sessions.GetLine(i))) out.push_back(line);
    return out;
  }
};

TEST_F(OrderTransferTest, ADishMovesByWhatIsLeftToPay) {
  struct TCase {
    const char* Name;
    int64_t ClosedQuantity, ClosedPrice;
    bool WholeLines;
    // The source line afterwards (-1: gone) and its state; what arrives.
    int64_t SourceQuantity;
    TDrawItemState SourceState;
    int64_t MovedQuantity, MovedSum;
  };
  const TCase cases[] = {
      {"nothing paid: the line moves whole", 0, 0, false, -1, disOpened, 3000, 1350},
      {"all paid: closed where it is", 3000, 1350, false, 3000, disClosed, 0, 0},
      {"one of three paid: two move on a line of their own", 1000, 450, false, 1000, disClosed, 2000, 900},
      {"one of three paid, whole lines: still cut", 1000, 450, true, 1000, disClosed, 2000, 900},
      {"some money paid, no units: the source keeps a closed line", 0, 200, false, 0, disClosed, 3000, 1350},
      {"some money paid, whole lines: the line moves whole", 0, 200, true, -1, disOpened, 3000, 1350},
      {"all units paid, not all money, whole lines: closed", 3000, 1000, true, 3000, disClosed, 0, 0},
  };
  for (const TCase& c : cases) {
    TOrderBuilder from(101, 256, 2);
    TOrderBuilder to(102, 257, 2);
    TDish* soup = Soup(from, from.Session(), 3000);
    if (c.ClosedQuantity || c.ClosedPrice) Bind(soup, c.ClosedPrice, c.ClosedQuantity, disClosed);
    const std::string guid = soup->GetGuidString();
    Transfer(from, to, stTransferIn, c.WholeLines);
    auto left = LinesOf<TDish>(from.Sessions);
    if (c.SourceQuantity < 0) {
      EXPECT_TRUE(left.empty()) << c.Name;
    } else {
      ASSERT_EQ(left.size(), 1u) << c.Name;
      EXPECT_EQ(left[0]->GetQuantity().value, c.SourceQuantity) << c.Name;
      EXPECT_EQ(left[0]->GetState(), c.SourceState) << c.Name;
    }
    auto moved = LinesOf<TDish>(to.Sessions);
    if (c.MovedQuantity == 0) {
      EXPECT_TRUE(moved.empty()) << c.Name;
      continue;
    }
    ASSERT_EQ(moved.size(), 1u) << c.Name;
    EXPECT_EQ(moved[0]->GetQuantity().value, c.MovedQuantity) << c.Name;
    EXPECT_EQ(moved[0]->PRListSum.value, c.MovedSum) << c.Name;
    EXPECT_TRUE(moved[0]->GetFlag(dfNeedPrintTransfer)) << c.Name;
    // A line that moved whole is the same line; a cut one remembers it.
    if (c.SourceQuantity < 0) {
      EXPECT_EQ(moved[0]->GetGuidString(), guid) << c.Name;
    } else {
      EXPECT_NE(moved[0]->GetGuidString(), guid) << c.Name;
      EXPECT_EQ(moved[0]->SourceGUIDString, guid) << c.Name;
    }
  }
}

TEST_F(OrderTransferTest, MovedLinesLandInOneSessionPerSourceSessionWithTheirLinks) {
  TOrderBuilder from(101, 256, 2);
  TOrderBuilder to(102, 257, 2);
  TOrderSession* first = from.Session();
  TOrderSession* second = from.Session();
  TDish* water = from.Dish(first, kWater);
  TPurchaseDish* bottle = from.Purchase(first, kBottle);
  water->TareDishUNI = bottle->GetUNI();
  Soup(from, first, 1000);
  TDish* cake = from.Dish(second, kCake);
  cake->ForceState(disPartClosed, false);
  TDiscountItem* order = from.DiscountLine(second, kTenPercent);
  from.Sessions.GetMcrPays()->Add(new TMcrPay);
  const TSessionKey firstKey = first->GetSessionKey();
  Transfer(from, to, stTransferShift, false);

  ASSERT_EQ(to.Sessions.GetCount(), 2);
  TOrderSession* landed = nullptr;
  for (int32_t i = 0; i < to.Sessions.GetCount(); ++i)
    if (to.Sessions.GetSession(i)->ExtraUNI == firstKey.SessionUNI) landed = to.Sessions.GetSession(i);
  ASSERT_NE(landed, nullptr);
  EXPECT_EQ(landed->ExtraOrderIdent, firstKey.OrderIdent);
  EXPECT_EQ(landed->ExtraVisit, firstKey.Visit);
  EXPECT_EQ(landed->iSessionType, stTransferShift);
  EXPECT_EQ(landed->OrderIdent, to.Order->GetIdent());
  EXPECT_EQ(landed->GetLines()->GetCount(), 3);
  // The water names the moved bottle, not the number it had.
  TDish* newWater = nullptr;
  TDish* newBottle = nullptr;
  for (TDish* d : LinesOf<TDish>(to.Sessions)) {
    if (d->Sifr == kWater) newWater = d;
    if (d->Sifr == kBottle) newBottle = d;
  }
  ASSERT_NE(newWater, nullptr);
  ASSERT_NE(newBottle, nullptr);
  EXPECT_EQ(newWater->TareDishUNI, newBottle->GetUNI());
  // A part-closed line arrives locked; the order discount moves with the
  // dishes; the card payments are the target's too; empty sessions go.
  for (TDish* d : LinesOf<TDish>(to.Sessions)) {
    if (d->Sifr == kCake) {
      EXPECT_TRUE(d->IsInState(disLocked));
    }
  }
  EXPECT_EQ(LinesOf<TDiscountItem>(to.Sessions).size(), 1u);
  EXPECT_EQ(LinesOf<TDiscountItem>(from.Sessions).size(), 0u) << order;
  EXPECT_EQ(to.Sessions.GetMcrPays()->GetCount(), 1);
  EXPECT_EQ(from.Sessions.GetCount(), 0);
}

TEST_F(OrderTransferTest, DiscountLinesStayOrMoveByTheirSource) {
  struct TCase {
    const char* Name;
    TChargeSource Source;
    TDrawItemState State;
    bool Moves;
    TDrawItemState SourceAfter;
  };
  const TCase cases[] = {
      {"by hand: moves", chsHuman, disOpened, true, disNone},
      {"of a payment: stays, closed", chsPay, disOpened, false, disClosed},
      {"pay as discount: stays, closed", chsPayAsDiscount, disOpened, false, disClosed},
      {"closed automatic: stays", chsAuto, disClosed, false, disClosed},
  };
  for (const TCase& c : cases) {
    TOrderBuilder from(101, 256, 2);
    TOrderBuilder to(102, 257, 2);
    TOrderSession* session = from.Session();
    from.DiscountLine(session, kFiveOff, 0, c.Source)->ForceState(c.State, false);
    Soup(from, session, 1000);
    Transfer(from, to, stTransferIn, false);
    EXPECT_EQ(LinesOf<TDiscountItem>(to.Sessions).size(), c.Moves ? 1u : 0u) << c.Name;
    auto left = LinesOf<TDiscountItem>(from.Sessions);
    if (c.Moves) {
      EXPECT_TRUE(left.empty()) << c.Name;
    } else {
      ASSERT_EQ(left.size(), 1u) << c.Name;
      EXPECT_EQ(left[0]->GetState(), c.SourceAfter) << c.Name;
    }
  }
}

TEST_F(OrderTransferTest, PaymentsMoveAsTransferredOnes) {
  TOrderBuilder from(101, 256, 2);
  TOrderBuilder to(102, 257, 2);
  to.Order->iBasicCurrency = kVoucher;
  TOrderSession* session = from.Session();
  Soup(from, session, 1000);
  TPayLine* prepay = from.Pay(session, kCash, 300);
  TPayLine* printed = from.Pay(session, kCard, 200);
  printed->PrintedPrepay = true;
  // Ten dollars and ten cents taken as a discount at 1.25: 12.63 in the
  // target's vouchers, which count in halves.
  TPayLine* asDiscount = from.Pay(session, kDollar, 1010);
  asDiscount->DBKurs = TRate(12500);
  TDiscountItem* line = from.DiscountLine(session, kFiveOff, 0, chsPayAsDiscount);
  asDiscount->AsDiscountUNI = line->GetUNI();
  line->PayUNI = asDiscount->GetUNI();
  // A closed receipt with its payment: both on record in the target.
  tPrintCheckItem* receipt = from.Receipt(session);
  TPayLine* paid = from.Pay(session, kCash, 450, 0, receipt);
  receipt->ForceState(disClosed, false);
  const int32_t prepayUNI = prepay->GetUNI();
  Transfer(from, to, stTransferIn, false);

  auto moved = LinesOf<TPayLine>(to.Sessions);
  ASSERT_EQ(moved.size(), 4u);
  for (TPayLine* pay : moved) {
    EXPECT_TRUE(pay->WasTransferred);
    EXPECT_TRUE(pay->IgnoreInRep);
  }
  auto receipts = LinesOf<tPrintCheckItem>(to.Sessions);
  ASSERT_EQ(receipts.size(), 1u);
  bool onReceipt = false;
  for (TPayLine* pay : moved) {
    if (pay->Sifr == kDollar) {
      EXPECT_EQ(pay->AsDiscountUNI, 0);
      EXPECT_EQ(pay->GetBasicSum().value, 1250);
    }
    if (pay->PrintCheckUNI != 0) {
      EXPECT_EQ(pay->PrintCheckUNI, receipts[0]->GetUNI());
      onReceipt = true;
    }
  }
  EXPECT_TRUE(onReceipt);
  // The unprinted prepayment leaves the source; what was printed, paid on
  // a receipt or taken as a discount stays there closed; the closed
  // receipt leaves.
  EXPECT_EQ(from.Sessions.FindByUNI(prepayUNI), nullptr);
  EXPECT_TRUE(printed->IsInState(disClosed));
  EXPECT_TRUE(paid->IsInState(disClosed));
  EXPECT_TRUE(asDiscount->IsInState(disClosed));
  EXPECT_TRUE(line->IsInState(disClosed));
  EXPECT_TRUE(LinesOf<tPrintCheckItem>(from.Sessions).empty());
}

TEST_F(OrderTransferTest, APaymentOnAnOpenReceiptStopsTheTransferAndKeepsWhatMoved) {
  TOrderBuilder from(101, 256, 2);
  TOrderBuilder to(102, 257, 2);
  TOrderSession* session = from.Session();
  tPrintCheckItem* receipt = from.Receipt(session);
  receipt->CheckNum = 17;
  from.Pay(session, kCash, 450, 0, receipt);
  Soup(from, session, 1000);  // visited first: it moves before the payment stops the rest
  try {
    Transfer(from, to, stTransferIn, false);
    FAIL() << "transferred";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 2143);
    const std::string expected = "Receipt 17 (Walter) in order " + from.Order->GetOrderName() +
                                 " was not closed. Close receipt or cancel it and retry.";
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
  }
  EXPECT_EQ(LinesOf<TDish>(to.Sessions).size(), 1u);
  EXPECT_EQ(LinesOf<TPayLine>(to.Sessions).size(), 0u);
  EXPECT_EQ(LinesOf<tPrintCheckItem>(from.Sessions).size(), 1u);
}

class PayDiscountCloseTest : public OrderTransferTest {};

TEST_F(PayDiscountCloseTest, APaymentTakenAsDiscountClosesOnceTheDishesHoldItWhole) {
  struct TCase {
    const char* Name;
    int64_t Amount, Parts;
    bool Closed;
  };
  const TCase cases[] = {
      {"the parts hold it all", -500, -500, true},
      {"the parts hold less", -500, -300, false},
      {"nothing placed: the payment stays open", 0, 0, false},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* session = b.Session();
    TDish* soup = Soup(b, session, 2000);
    TPayLine* pay = b.Pay(session, kCard, 500);
    TDiscountItem* line = b.DiscountLine(session, kFiveOff, 0, chsPayAsDiscount);
    line->PayUNI = pay->GetUNI();
    line->CalcAmount = TMoney(c.Amount);
    tPayBinding* binding = Bind(soup, 900, 2000, disOpened);
    if (c.Parts) AddDiscPart(binding, line)->Sum = TMoney(c.Parts);
    State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
    Calculator = CreateOrderCalculator(b.Order, State);
    auto* close = dynamic_cast<IPayDiscountClose*>(Calculator.Get());
    ASSERT_NE(close, nullptr);
    close->CloseCalculatedPayDiscounts(&b.Sessions);
    EXPECT_EQ(line->IsInState(disClosed), c.Closed) << c.Name;
    EXPECT_EQ(pay->IsInState(disClosed), c.Closed) << c.Name;
    // The work list holds the line with the part the binding keeps of it.
    TDiscountSumInfo* info = Calc(Calculator)->FindDiscountSum(line);
    ASSERT_NE(info, nullptr) << c.Name;
    EXPECT_EQ(info->Parts.Count(), c.Parts ? 1 : 0) << c.Name;
  }
}

}  // namespace
}  // namespace qv::calctest
