// Moving the unpaid rest of one order into another: what stays closed in
// the source, what moves whole or cut, where the moved lines land and how
// their links follow; payments, receipts and discount lines by kind; the
// open receipt that stops a transfer. And the closing of payments taken as
// discounts once the dishes hold them whole.
#include <memory>
#include <set>
#include <string>

#include "calc/calc_fixture.h"
#include "calc/transferintf.h"
#include "orders/mcrpays.h"
#include "orders/portions.h"
#include "orders/tasksetters.h"
#include "refs/values/refnos.h"

namespace qv::calctest {
namespace {

// Builds small orders in memory, runs the calculator on them and compares the lines that result.
// The transfer tests fill a source and a target order, make the source current, create a
// calculator for it and call TransferOrderLines through the IOrderTransfer interface; then they
// read both orders again and check what stayed, what arrived and whether the numbers linking lines
// were rewritten. The order of these steps matters, since the calculator is created from the state
// that names the current order. Soup and Bind supply the amounts the cases count with, and the
// closing tests at the end reuse them on a single order.
class OrderTransferTest : public CalcTest {
 protected:
  std::string ExtraCatalogue() override { return kDiscountCatalogue; }

  // A priced soup line of quantity.
  static TDish* Soup(TOrderBuilder& b, TOrderSession* session, int64_t quantity) {
    // Quantities count in thousandths, so 3000 at a price of 450 gives a list sum of 1350. The sum
    // is worked out only after the price is set; the moved lines are later checked by it through
    // PRListSum.
    TDish* dish = b.Dish(session, kSoup, quantity);
    dish->SetPrice(TMoney(450));
    dish->CalcPriceListSum(false);
    return dish;
  }
  // A binding of the dish in the given state (closed: paid on a receipt).
  static tPayBinding* Bind(TDish* dish, int64_t price, int64_t quantity, TDrawItemState state) {
    // The binding is put into the dish's list by hand, without a receipt or a currency line. Its
    // state, sum and quantity are therefore what tells the calculator how much of the dish is
    // paid. The returned pointer is the same object the list holds.
    auto* b = static_cast<tPayBinding*>(dish->GetPayBindings()->Add(new tPayBinding));
    b->ForceState(state, false);
    b->SetPriceSum(TMoney(price));
    b->Quantity = TQuantity(quantity);
    return b;
  }
  // The transfer as the order model asks the calculator for it.
  void Transfer(TOrderBuilder& from, TOrderBuilder& to, TSessionType type, bool wholeLines) {
    // The state has to name the source order and its visit before the calculator is created from
    // it. The interface obtained by the cast belongs to the object held in Calculator, so it is
    // usable only as long as that member keeps the object.
    State->SetCurrentOrder(from.Order->GetIdent(), from.Visit->GetIdent());
    Calculator = CreateOrderCalculator(from.Order, State);
    auto* transfer = dynamic_cast<IOrderTransfer*>(Calculator.Get());
    // A fatal failure here leaves this helper only. The calling test runs on and compares orders
    // in which nothing was moved.
    ASSERT_NE(transfer, nullptr);
    transfer->TransferOrderLines(&from.Sessions, &to.Sessions, type, wholeLines);
  }
  // Collects lines across the sessions by dynamic type, so a derived class counts as its base: the
  // purchased bottle and the rated dishes are found as TDish too. Modifiers, voids and discounts
  // hanging on a dish are not among these lines and have to be read from the dish's own lists.
  template <class T>
  static std::vector<T*> LinesOf(TOrderSessions& sessions) {
    std::vector<T*> out;
    for (int32_t i = 0; i < sessions.GetLineCount(); ++i)
      if (auto* line = dynamic_cast<T*>(sessions.GetLine(i))) out.push_back(line);
    return out;
  }
};

TEST_F(OrderTransferTest, ADishMovesByWhatIsLeftToPay) {
  // SourceQuantity and MovedQuantity each have a value meaning no line: -1 for the source, because
  // a closed source line may really have quantity 0, and 0 for the target.
  struct TCase {
    const char* Name;
    int64_t ClosedQuantity, ClosedPrice;
    bool WholeLines;
    // The source line afterwards (-1: gone) and its state; what arrives.
    int64_t SourceQuantity;
    TDrawItemState SourceState;
    int64_t MovedQuantity, MovedSum;
  };
  // Every case starts from three soups worth 1350. With 1000 units and 450 paid, 1000 stays closed
  // and 2000 worth 900 moves. With 200 in money but no units paid, the full 3000 and 1350 arrive,
  // so the paid money does not reduce the moved line. The whole-lines switch changes the result
  // only where paid units and paid money disagree: 0 units with 200 moves whole instead of leaving
  // a closed line of quantity 0, and 3000 units with 1000 closes instead of staying open.
  const TCase cases[] = {
      {"nothing paid: the line moves whole", 0, 0, false, -1, disOpened, 3000, 1350},
      {"all paid: closed where it is", 3000, 1350, false, 3000, disClosed, 0, 0},
      {"one of three paid: two move on a line of their own", 1000, 450, false, 1000, disClosed, 2000, 900},
      {"one of three paid, whole lines: still cut", 1000, 450, true, 1000, disClosed, 2000, 900},
      {"some money paid, no units: the source keeps a closed line", 0, 200, false, 0, disClosed, 3000, 1350},
      {"some money paid, whole lines: the line moves whole", 0, 200, true, -1, disOpened, 3000, 1350},
      {"all units paid, not all money, whole lines: closed", 3000, 1000, true, 3000, disClosed, 0, 0},
      {"all units paid, not all money: stays open, the source still owes it", 3000, 1000, false, 3000, disOpened,
       0, 0},
  };
  for (const TCase& c : cases) {
    TOrderBuilder from(101, 256, 2);
    TOrderBuilder to(102, 257, 2);
    TDish* soup = Soup(from, from.Session(), 3000);
    // With nothing paid no binding is made at all, so the first case tests an untouched dish and
    // not one with an empty closed binding.
    if (c.ClosedQuantity || c.ClosedPrice) Bind(soup, c.ClosedPrice, c.ClosedQuantity, disClosed);
    // Taken before the transfer, because the line may leave the source. From here on the test
    // looks lines up again instead of using the soup pointer.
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
  // The link is a plain number, and lines get new numbers in the target order. Copied as it
  // stands, it would name the wrong line or none there, which is why the test compares it with the
  // bottle's number after the move.
  water->TareDishUNI = bottle->GetUNI();
  Soup(from, first, 1000);
  TDish* cake = from.Dish(second, kCake);
  cake->ForceState(disPartClosed, false);
  TDiscountItem* order = from.DiscountLine(second, kTenPercent);
  from.Sessions.GetMcrPays()->Add(new TMcrPay);
  // A copy of the key is needed because the source sessions are gone after the transfer, as the
  // last check of this test shows.
  const TSessionKey firstKey = first->GetSessionKey();
  Transfer(from, to, stTransferShift, false);

  ASSERT_EQ(to.Sessions.GetCount(), 2);
  // The target session is found by the source session number it carries in ExtraUNI, so the test
  // does not depend on the order in which the sessions are created.
  TOrderSession* landed = nullptr;
  for (int32_t i = 0; i < to.Sessions.GetCount(); ++i)
    if (to.Sessions.GetSession(i)->ExtraUNI == firstKey.SessionUNI) landed = to.Sessions.GetSession(i);
  ASSERT_NE(landed, nullptr);
  EXPECT_EQ(landed->ExtraOrderIdent, firstKey.OrderIdent);
  EXPECT_EQ(landed->ExtraVisit, firstKey.Visit);
  EXPECT_EQ(landed->iSessionType, stTransferShift);
  EXPECT_EQ(landed->OrderIdent, to.Order->GetIdent());
  // Water, bottle and soup came from the first session; the cake and the order discount belong to
  // the other one.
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
    // Read only for lines that stay, so the disNone of the first row is never compared.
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
    // The two payment kinds start open and are expected closed afterwards, so the transfer itself
    // must close them. The automatic discount starts closed and merely has to stay so.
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
  // The payment and its discount line name each other, one through AsDiscountUNI and the other
  // through PayUNI. The discount line stays in the source, so the payment that arrives in the
  // target must have its side of the link cleared to 0.
  TDiscountItem* line = from.DiscountLine(session, kFiveOff, 0, chsPayAsDiscount);
  asDiscount->AsDiscountUNI = line->GetUNI();
  line->PayUNI = asDiscount->GetUNI();
  // A closed receipt with its payment: both on record in the target.
  tPrintCheckItem* receipt = from.Receipt(session);
  TPayLine* paid = from.Pay(session, kCash, 450, 0, receipt);
  // Closed only after the payment was put on it. A payment on a receipt still open would stop the
  // transfer with an error instead.
  receipt->ForceState(disClosed, false);
  const int32_t prepayUNI = prepay->GetUNI();
  Transfer(from, to, stTransferIn, false);

  auto moved = LinesOf<TPayLine>(to.Sessions);
  // The prepayment, the printed one, the one taken as a discount and the one on the receipt all
  // arrive. Three of them also remain in the source as closed lines, so the same money is on
  // record in both orders and the arrived payments have to carry both marks checked below.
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
      // 1010 times 1.25 is 1262.5, rounded to 1263. In steps of 50 the nearest value is 1250, not
      // 1300.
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
  // These pointers may still be read because the lines stay in the source. The prepayment left, so
  // it is looked up by the number saved before the move.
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
    // Reached only when no exception was thrown; FAIL then ends the test before the checks on the
    // half-done move.
    FAIL() << "transferred";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 2143);
    const std::string expected = "Receipt 17 (Walter) in order " + from.Order->GetOrderName() +
                                 " was not closed. Close receipt or cancel it and retry.";
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
  }
  // Nothing is rolled back: the soup moved before the error stays in the target, while the payment
  // and its receipt remain in the source. Code that catches this error has to reckon with two
  // changed orders.
  EXPECT_EQ(LinesOf<TDish>(to.Sessions).size(), 1u);
  EXPECT_EQ(LinesOf<TPayLine>(to.Sessions).size(), 0u);
  EXPECT_EQ(LinesOf<tPrintCheckItem>(from.Sessions).size(), 1u);
}

TEST_F(OrderTransferTest, AMovedDishTakesWhatHangsOnItAndItsLinksFollow) {
  TOrderBuilder from(101, 256, 2);
  TOrderBuilder to(102, 257, 2);
  TOrderSession* session = from.Session();
  // Three soups, one voided, with a modifier and a discount of their own.
  TDish* soup = Soup(from, session, 3000);
  // A sub-item made by hand is first added to its list, then given its session and then its
  // number. For the void the quantity follows, and it must be set before RecalcQuantity, which
  // brings the soup from 3000 down to 2000.
  auto* extra = static_cast<TModiItem*>(soup->GetModifiers()->Add(new TModiItem));
  extra->SetSession(session);
  extra->AssignNewUNI();
  from.DishDiscountLine(soup, kFiveOff);
  auto* voided = static_cast<TVoidItem*>(soup->GetVoids()->Add(new TVoidItem));
  voided->SetSession(session);
  voided->AssignNewUNI();
  voided->Quantity = TQuantity(1000);
  soup->RecalcQuantity();
  // A combo of two components, each chosen by a combo modifier; a
  // component the view hides stays behind, so its modifier names nothing
  // in the target.
  TDish* combo = from.Combo(session, kCake, {kWater, kSoup});
  std::vector<TDish*> parts;
  for (TDish* d : LinesOf<TDish>(from.Sessions))
    if (d->ComboDishUNI == combo->GetUNI()) parts.push_back(d);
  ASSERT_EQ(parts.size(), 2u);
  // The tie between a component and its modifier runs both ways by number: ComboDishUNI on the
  // modifier names the component, ComboModiUNI on the component names the modifier. AttachToOwner
  // is called once both numbers are in place.
  for (TDish* part : parts) {
    auto* choice = static_cast<TModiItem*>(combo->GetModifiers()->Add(new TModiItem));
    choice->SetSession(session);
    choice->AssignNewUNI();
    choice->ComboDishUNI = part->GetUNI();
    choice->SrcModiCnt = 1;
    part->ComboModiUNI = choice->GetUNI();
    part->AttachToOwner(&from.Sessions);
  }
  TDish* hidden = parts[0];
  // The filter compares addresses, so it hides exactly this one component and leaves other lines
  // of the same dish visible.
  from.Sessions.ItemFilter = [hidden](const TCheckItem* line) { return line != hidden; };
  const int32_t keptSifr = parts[1]->Sifr;
  Transfer(from, to, stTransferIn, false);

  TDish* newSoup = nullptr;
  TDish* newCombo = nullptr;
  TDish* newPart = nullptr;
  for (TDish* d : LinesOf<TDish>(to.Sessions)) {
    // Soup is also a component of the combo, so the dish code alone is not enough; a ComboDishUNI
    // of 0 marks the soup ordered by itself.
    if (d->Sifr == kSoup && d->ComboDishUNI == 0) newSoup = d;
    if (d->Sifr == kCake) newCombo = d;
    if (d->Sifr == keptSifr && d->ComboDishUNI != 0) newPart = d;
  }
  ASSERT_NE(newSoup, nullptr);
  EXPECT_EQ(newSoup->GetModifiers()->GetCount(), 1);
  EXPECT_EQ(newSoup->GetDiscounts()->GetCount(), 1);
  ASSERT_EQ(newSoup->GetVoids()->GetCount(), 1);
  // The void travels with its dish, and the quantity remains 3000 less the 1000 voided.
  EXPECT_EQ(newSoup->GetQuantity().value, 2000);
  // The moved sub-items carry numbers of the target order, none twice.
  std::set<int32_t> numbers;
  // One set takes the numbers of lines and of the sub-items on dishes, so a clash between a line
  // and a modifier is caught as well. Zero would mean that some item never got a number.
  for (int32_t i = 0; i < to.Sessions.GetLineCount(); ++i) {
    TCheckItem* line = to.Sessions.GetLine(i);
    EXPECT_TRUE(numbers.insert(line->GetUNI()).second) << line->GetUNI();
    auto* d = dynamic_cast<TDish*>(line);
    if (!d) continue;
    for (TCheckItemList* list : {static_cast<TCheckItemList*>(d->GetModifiers()),
                                 static_cast<TCheckItemList*>(d->GetDiscounts()),
                                 static_cast<TCheckItemList*>(d->GetVoids())}) {
      for (int32_t k = 0; k < list->GetCount(); ++k)
        EXPECT_TRUE(numbers.insert(list->GetItem(k)->GetUNI()).second) << list->GetItem(k)->GetUNI();
    }
  }
  EXPECT_FALSE(numbers.count(0));
  ASSERT_NE(newCombo, nullptr);
  ASSERT_NE(newPart, nullptr);
  EXPECT_EQ(newPart->ComboDishUNI, newCombo->GetUNI());
  // Two modifiers were added, but the one choosing the hidden component must not arrive, as it
  // would point at a dish the target does not have.
  ASSERT_EQ(newCombo->GetModifiers()->GetCount(), 1);
  TModiItem* choice = newCombo->GetModifiers()->GetModi(0);
  EXPECT_EQ(choice->ComboDishUNI, newPart->GetUNI());
  EXPECT_EQ(newPart->ComboModiUNI, choice->GetUNI());
  // Beyond equal numbers, the component must have been attached again, so that it resolves to the
  // modifier object in the target.
  EXPECT_EQ(newPart->GetComboModi(), choice);
}

TEST_F(OrderTransferTest, TheTariffDeviceAndTheCurrentSessionFollowTheMove) {
  struct TCase {
    const char* Name;
    bool HeldInEdit;  // else the station's read-only copy refuses the edit
    bool Follows;
  };
  const TCase cases[] = {
      {"held in edit: the device names the moved line and order", true, true},
      {"refused: the edit is cancelled, the transfer goes on", false, false},
  };
  // Raised before each use, giving devices 6 and 7 in the first case and 8 and 9 in the second, so
  // no number is added twice to the device collection, which is looked up and not rebuilt per
  // case.
  int32_t device = 5;
  for (const TCase& c : cases) {
    TOrderBuilder from(101, 256, 2);
    TOrderBuilder to(102, 257, 2);
    TOrderSession* session = from.Session();
    auto* billiard =
        from.Line(session, static_cast<TRatedDish*>(TCheckItem::CreateWithSifr(TRatedDish::ClassInfo(), kSoup)));
    billiard->SetSrcQuantity(TQuantity(1000));
    billiard->RecalcQuantity();
    billiard->DeviceID = ++device;
    // A device of another line is left alone.
    auto* other =
        from.Line(session, static_cast<TRatedDish*>(TCheckItem::CreateWithSifr(TRatedDish::ClassInfo(), kSoup)));
    other->SetSrcQuantity(TQuantity(1000));
    other->RecalcQuantity();
    other->DeviceID = ++device;
    TReferentCollection* devices = FindReferenceByNumber(kRefTaskSetters);
    ASSERT_NE(devices, nullptr);
    auto* setter = dynamic_cast<TTaskSetterItem*>(devices->AddNew(billiard->DeviceID));
    auto* busy = dynamic_cast<TTaskSetterItem*>(devices->AddNew(other->DeviceID));
    ASSERT_NE(setter, nullptr);
    ASSERT_NE(busy, nullptr);
    setter->SetFlag(rifEditing, c.HeldInEdit);
    setter->DishUNI = billiard->GetUNI();
    setter->SetOrderKey(from.Order->GetIdent(), from.Visit->GetIdent());
    // The second dish names this device, but the device names a line number that is not that
    // dish's. The transfer may rewrite a device only if the link agrees from both sides, so this
    // one must keep its values.
    busy->DishUNI = billiard->GetUNI() + 100;
    busy->SetOrderKey(from.Order->GetIdent(), from.Visit->GetIdent());
    const int32_t oldUNI = billiard->GetUNI();
    const std::string guid = session->GetGuidString();
    // The steps of Transfer are written out here because the current session has to be set as
    // well, after the order and before the calculator is created.
    State->SetCurrentOrder(from.Order->GetIdent(), from.Visit->GetIdent());
    State->SetCurrentSession(session->GetSessionKey());
    Calculator = CreateOrderCalculator(from.Order, State);
    dynamic_cast<IOrderTransfer*>(Calculator.Get())
        ->TransferOrderLines(&from.Sessions, &to.Sessions, stTransferIn, false);

    auto moved = LinesOf<TRatedDish>(to.Sessions);
    ASSERT_EQ(moved.size(), 2u) << c.Name;
    // The order of the moved lines is not relied on; the device number tells the two dishes apart.
    TRatedDish* newBilliard = moved[0]->DeviceID == setter->GetIdent() ? moved[0] : moved[1];
    EXPECT_EQ(setter->DishUNI, c.Follows ? newBilliard->GetUNI() : oldUNI) << c.Name;
    EXPECT_EQ(setter->OrderIdent, (c.Follows ? to : from).Order->GetIdent()) << c.Name;
    EXPECT_EQ(setter->Visit, (c.Follows ? to : from).Visit->GetIdent()) << c.Name;
    // The edit mode must be as it was before: still on where the station held it, and not left on
    // after the refused edit.
    EXPECT_EQ(setter->IsEditing(), c.HeldInEdit) << c.Name;
    EXPECT_EQ(busy->DishUNI, oldUNI + 100) << c.Name;
    EXPECT_EQ(busy->OrderIdent, from.Order->GetIdent()) << c.Name;
    // The session the station works in keeps its GUID in the target.
    ASSERT_EQ(to.Sessions.GetCount(), 1) << c.Name;
    EXPECT_EQ(to.Sessions.GetSession(0)->GetGuidString(), guid) << c.Name;
  }
}

// Gives the closing tests a suite name of their own while they keep Soup, Bind and the discount
// catalogue.
class PayDiscountCloseTest : public OrderTransferTest {};

TEST_F(PayDiscountCloseTest, APaymentTakenAsDiscountClosesOnceTheDishesHoldItWhole) {
  struct TCase {
    const char* Name;
    int64_t Amount, Parts;
    bool Closed;
  };
  // The line closes when its parts add up to its calculated amount: -500 against -500 does, -300
  // against -500 does not. In the last case 0 equals 0, yet it must stay open, so equality alone
  // is not a sufficient test.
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
    // The discount is negative while the payment is positive, so a payment of 500 stands as an
    // amount of -500 and its parts carry the same sign.
    line->CalcAmount = TMoney(c.Amount);
    tPayBinding* binding = Bind(soup, 900, 2000, disOpened);
    // With no amount to place, no part is created at all, which is why the work list is expected
    // to show 0 parts in that case.
    if (c.Parts) AddDiscPart(binding, line)->Sum = TMoney(c.Parts);
    State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
    Calculator = CreateOrderCalculator(b.Order, State);
    auto* close = dynamic_cast<IPayDiscountClose*>(Calculator.Get());
    ASSERT_NE(close, nullptr);
    close->CloseCalculatedPayDiscounts(&b.Sessions);
    // Line and payment share one fate: both close or both stay open.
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
