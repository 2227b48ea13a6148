/*
 * Works out the totals and state flags of an order from its session lines, and the totals of the
 * other orders whose sessions share the container. One run resets flags and sums, passes over the
 * sessions, then over their lines, and writes the results at the end. Sums go to the order each
 * session belongs to, while flags gather in a single set that describes the main order. A
 * read-only run keeps one set of sums for all sessions and writes it to the container instead of
 * the orders. The flags start as "empty" and "paid", and the lines take these away, so the passes
 * must finish before the closing flag rules are applied.
 */
#include "calc/ordertotals.h"
#include "base/object/cachedcast.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "orders/bindings.h"
#include "orders/cashstate.h"
#include "orders/checkunit.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/orderutil.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/receipts.h"
#include "orders/sessions.h"

namespace qv {

namespace {

constexpr int32_t kTotalsParamReadyText = 127;
constexpr int32_t kTotalsParamReadyTime = 129;
// Tied to the five numbered name and quantity fields of the order that WriteDishLines lists; a
// larger value needs more fields there.
constexpr int kDishLines = 5;

// The flags this step computes; every other flag of the order stays.
const TOrderFlags kComputedFlags{ofTariff,         ofUnprintedExists,   ofPartClosed,       ofUnclosedPrepays,
                                 ofBillExists,     ofUnclosedReceipts,  ofKDSReadyExists,   ofWaitingReady,
                                 ofWeightNeeded,   ofExistsClosedSeats, ofUnprintedPrepays, ofDessert,
                                 ofIntentReceipts, ofPurchaseExists,    ofDraftExists,      ofDeletedReceipts};

// The eight totals of one order, or of the sessions in read-only mode.
struct TTotals {
  // Raw fixed-point values, added as plain integers and wrapped in TMoney or TQuantity again only
  // when written out.
  int64_t PriceListSum = 0, ToPaySum = 0, PaidSum = 0, UnClosedPriceSum = 0, UnClosedPrepaySum = 0,
          DiscountSum = 0, PromisedSum = 0, TotalDishPieces = 0;
  std::string DishLine[kDishLines];
  int64_t DishQnt[kDishLines] = {};
  // Slots filled so far and the index of the next free one; Dish tests it against kDishLines
  // before writing.
  int DishLines = 0;
};

// The cash state's current order is the order's for the step; the order's
// copy mark is off meanwhile. Both come back on every path. An order the
// state cannot make current (one outside the loaded visits) leaves the
// state as it is.
class TTotalsScope {
 public:
  // The copy mark and the current key are saved in the initializer list, before the body changes
  // either. FSwitched is set only after SetCurrentOrder has returned, so a refused switch is not
  // undone later. Without a state, or with the order already current, only the copy mark changes.
  TTotalsScope(TCashState* state, TOrder* order)
      : FState(state), FOrder(order), FSavedCopy(order->WorkingCopy),
        FSavedKey(state ? state->GetCurrentOrderKey() : 0) {
    FOrder->WorkingCopy = false;
    if (!FState || FSavedKey == order->GetOrderKey()) return;
    try {
      FState->SetCurrentOrder(order->GetIdent(), order->GetVisit() ? order->GetVisit()->GetIdent() : 0);
      FSwitched = true;
    } catch (const ProcessErrorException&) {
    } catch (const ECashStatException&) {
    }
  }
  ~TTotalsScope() {
    FOrder->WorkingCopy = FSavedCopy;
    if (!FSwitched) return;
    try {
      // The key holds the order ident in its low 32 bits and the visit ident in its high 32 bits:
      // 0x0000000700000003 gives order 3 of visit 7. The unsigned casts keep a sign bit from
      // spreading into the shifted half.
      FState->SetCurrentOrder(int32_t(uint32_t(uint64_t(FSavedKey))), int32_t(uint32_t(uint64_t(FSavedKey) >> 32)));
    } catch (...) {  // catch-all: no throw
      // The order was current a moment ago; the state keeps this one rather
      // than a failure escaping a destructor.
    }
  }
  // A copy would restore the same state a second time, so copying is ruled out.
  TTotalsScope(const TTotalsScope&) = delete;
  TTotalsScope& operator=(const TTotalsScope&) = delete;

 private:
  TCashState* FState;
  TOrder* FOrder;
  bool FSavedCopy;
  int64_t FSavedKey;
  bool FSwitched = false;
};

// The guest of a seat: the first guest for seat 0 or a seat without one.
TGuest* GuestOfSeat(TVisit* visit, int32_t seat) {
  // No visit means no guest, which GuestTakesCard turns down, so the callers need no null check of
  // their own.
  if (!visit) return nullptr;
  tGuests* guests = visit->GetGuests();
  if (seat > 0)
    if (auto* g = CachedCast<TGuest*>(guests->FindByIdent(seat))) return g;
  return guests->GetGuest(0);
}

// The guest takes a card when it has none or the same one.
bool GuestTakesCard(TGuest* guest, const std::string& card, int32_t intf) {
  return guest && (guest->CardCode.empty() || (guest->CardCode == card && guest->IntfID == intf));
}

// Either mark is enough: the receipt's own deletion or the deleted state of the line.
bool IsDeletedReceipt(tPrintCheckItem* receipt) { return receipt->GetDeleted() || receipt->IsInState(disDeleted); }

// Null-tolerant for dishes that are not rated: the cast fails and the answer is false. A running
// dish keeps the order from being empty even while its quantity is still zero.
bool RatedRunning(TDish* dish) {
  auto* rated = CachedCast<TRatedDish*>(dish);
  return rated && rated->GetTurnedOn() && !rated->GetPaused();
}

// A bound part of the dish still on a currency line of an open receipt.
bool BoundToOpenLine(TDish* dish) {
  // A binding without a currency line, or with a closed one, does not count. While this is true,
  // Dish does not turn a part-closed line into a closed one.
  tPayBindings* bindings = dish->GetPayBindings();
  for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (b && b->GetCurrLine() && !b->GetCurrLine()->IsClosed()) return true;
  }
  return false;
}

bool SessionHasUnprintedLines(TOrderSession* session) {
  tSessionLines* lines = session->GetLines();
  for (int32_t i = 0; i < lines->GetCount(); ++i) {
    TCheckItem* line = lines->GetItem(i);
    auto* sessionLine = CachedCast<ISessionLine*>(line);
    if (sessionLine && sessionLine->NeedsService() && line->IsInState(disOpened)) return true;
  }
  return false;
}

// Lets ServiceTimes count a session that has no dishes but does hold a payment or a charge line.
bool SessionHasPaymentsOrCharges(TOrderSession* session) {
  tSessionLines* lines = session->GetLines();
  for (int32_t i = 0; i < lines->GetCount(); ++i)
    if (CachedCast<TPayLine*>(lines->GetItem(i)) || CachedCast<tChargeLine*>(lines->GetItem(i))) return true;
  return false;
}

// The eight totals into an order or into the sessions' own fields (both
// publish them under the same names).
template <class T>
void WriteTotals(T* target, const TTotals& t) {
  // Plain assignment, not addition, so Run can also pass an empty TTotals to set the target to
  // zero.
  target->PriceListSum = TMoney(t.PriceListSum);
  target->ToPaySum = TMoney(t.ToPaySum);
  target->PaidSum = TMoney(t.PaidSum);
  target->UnClosedPriceSum = TMoney(t.UnClosedPriceSum);
  target->UnClosedPrepaySum = TMoney(t.UnClosedPrepaySum);
  target->DiscountSum = TMoney(t.DiscountSum);
  target->PromisedSum = TMoney(t.PromisedSum);
  target->TotalDishPieces = TQuantity(t.TotalDishPieces);
}

void WriteDishLines(TOrder* order, const TTotals& t) {
  std::string* names[kDishLines] = {&order->DishLine1, &order->DishLine2, &order->DishLine3, &order->DishLine4,
                                    &order->DishLine5};
  TQuantity* quantities[kDishLines] = {&order->DishQnt1, &order->DishQnt2, &order->DishQnt3, &order->DishQnt4,
                                       &order->DishQnt5};
  // All the slots are written, used or not, so a name left from an earlier run is blanked when the
  // order now has fewer dishes.
  for (int k = 0; k < kDishLines; ++k) {
    *names[k] = t.DishLine[k];
    *quantities[k] = TQuantity(t.DishQnt[k]);
  }
}

// The step itself, over one order and its sessions.
class TOrderStateUpdate {
 public:
  TOrderStateUpdate(TOrder* order, TOrderSessions* sessions, TCashState* state, bool readOnly)
      : O(order), S(sessions), State(state), RO(readOnly), Visit(order->GetVisit()) {}
  void Run();

 private:
  // The totals a line of that order adds to.
  TTotals& TotalsOf(int32_t orderIdent) {
    // A session whose order cannot be found adds to the main order. With main order 3 and sessions
    // of orders 3 and 5, the lines of 5 go to 5 if the visit knows it, else to 3.
    if (RO) return SessionTotals;
    return OrderTotals[OrderOf(orderIdent) ? orderIdent : O->GetIdent()];
  }
  TOrder* OrderOf(int32_t orderIdent) {
    if (orderIdent == O->GetIdent()) return O;
    return Visit ? Visit->FindOrder(orderIdent) : nullptr;
  }
  void ClearCardsOfDeletedDiscounts();
  void ServiceTimes();
  void PerSession();
  void PerLine(TCheckItem* line, TOrderSession* session);
  void Dish(TDish* dish, TOrderSession* session);
  void Discount(TDiscountItem* line, TTotals& totals);
  void Pay(TPayLine* pay, TTotals& totals);
  void Receipt(tPrintCheckItem* receipt, TTotals& totals);

  TOrder* O;
  TOrderSessions* S;
  TCashState* State;
  bool RO;
  TVisit* Visit;
  // Describes the main order, though dishes, discounts and payments in sessions of other orders
  // change it as well.
  TOrderFlags F;
  // Keyed by order ident and left empty in a read-only run, which sums into SessionTotals instead.
  std::map<int32_t, TTotals> OrderTotals;
  TTotals SessionTotals;
  bool ClosedReceipt = false, OpenReceipt = false;
};

// Must run before the lines are visited: Discount and Pay give a card only to a guest with none or
// the same one, so a card left by a deleted discount would keep out the card of a live line. A
// guest with a credit limit keeps the card. Run calls this only when there is a visit, which the
// lambda relies on.
void TOrderStateUpdate::ClearCardsOfDeletedDiscounts() {
  auto clear = [this](TDiscountItem* line) {
    if (!line->IsInState(disDeleted) || line->CardCode.empty()) return;
    tGuests* guests = Visit->GetGuests();
    for (int32_t g = 0; g < guests->Count(); ++g) {
      TGuest* guest = guests->GetGuest(g);
      if (!guest || guest->CardCode != line->CardCode || guest->IntfID != line->MInterface || guest->MaxCreditSum != 0)
        continue;
      guest->CardCode.clear();
      guest->Holder.clear();
      guest->MaxCreditSum = TMoney(0);
    }
  };
  // Session by session: asking the container for its lines by index walks
  // the sessions again for every line.
  for (int32_t s = 0; s < S->GetCount(); ++s) {
    TOrderSession* session = S->GetSession(s);
    TCheckItemList* lines = session ? session->GetLines() : nullptr;
    for (int32_t i = 0; lines && i < lines->GetCount(); ++i) {
      TCheckItem* line = lines->GetItem(i);
      if (auto* discount = CachedCast<TDiscountItem*>(line)) clear(discount);
      if (auto* dish = CachedCast<TDish*>(line))
        for (int32_t k = 0; k < dish->GetDiscounts()->GetCount(); ++k)
          if (TDiscountItem* d = dish->GetDiscounts()->GetDiscount(k)) clear(d);
    }
  }
}

// Takes the earliest start among sessions that hold something, then moves it back to the opening
// time if the order was opened earlier. With sessions started at 10:05 and 10:20, an order opened
// at 10:00 gives 10:00, one opened at 10:10 gives 10:05. Zero means "not set"; if no session
// qualifies, the stored start is left alone.
void TOrderStateUpdate::ServiceTimes() {
  double start = 0;
  for (int32_t i = 0; i < S->GetCount(); ++i) {
    TOrderSession* session = S->GetSession(i);
    if (!session || session->iSessionType == stTransferShift || session->StartService == 0) continue;
    if (!SessionHasDishes(session) && !SessionHasPaymentsOrCharges(session)) continue;
    if (start == 0 || session->StartService < start) start = session->StartService;
  }
  if (start == 0) return;
  if (O->OpenTime != 0 && start > double(O->OpenTime)) start = O->OpenTime;
  S->StartService = start;
}

void TOrderStateUpdate::PerSession() {
  // Sessions are marked as waiting only when both parameters are filled in: a text that is not
  // empty and a time above zero.
  const bool readyNotes = State && !State->GetParamText(kTotalsParamReadyText).empty() &&
                          State->GetParamValue(kTotalsParamReadyTime) > 0;
  double dessert = 0;
  for (int32_t i = 0; i < S->GetCount(); ++i) {
    TOrderSession* session = S->GetSession(i);
    if (!session || session->GetLines()->GetCount() == 0) continue;
    // Skips only the rest of this pass; Run still visits the lines of a draft session and adds
    // their sums.
    if (session->HasFlag(sfIsDraft)) {
      F.Include(ofDraftExists);
      continue;
    }
    if (readyNotes &&
        (session->ReadyFlag == pfNow || session->ReadyFlag == pfLater || session->ReadyFlag == pfError))
      F.Include(ofWaitingReady);
    // The two flags tested here are not among the computed ones, so they still hold what the order
    // or working copy came in with.
    if (!F.Contains(ofInverted) && !F.Contains(ofCorrCheck) && SessionHasUnprintedLines(session))
      F.Include(ofUnprintedExists);
    // A course served later: its time is the dessert time.
    if (session->OrderIdent == O->GetIdent() && session->RemindFlag == pfLater && SessionHasPositiveDish(session))
      dessert = std::max(dessert, double(session->RemindAt));
  }
  if (dessert != 0) {
    F.Include(ofDessert);
  } else {
    F.Exclude(ofDessert);
  }
  // Holds the latest reminder time found, and is written even when zero, so a time from an earlier
  // run does not outlive its course.
  if (!RO) O->DessertDateTime = dessert;
}

// Reached from PerLine for lines of the session and from Dish for those under a dish; both drop
// deleted lines first. A charge line leaves at once: it adds nothing to the discount sum and does
// not make the order non-empty.
void TOrderStateUpdate::Discount(TDiscountItem* line, TTotals& totals) {
  if (CachedCast<tChargeLine*>(line)) return;
  if (line->CalcAmount != 0) {
    F.Exclude(ofEmpty);
    totals.DiscountSum += line->CalcAmount.value;
  }
  // A line with a zero amount still offers its card to the guest of its seat. When two lines carry
  // different cards for one guest, the first visited wins, because GuestTakesCard then refuses the
  // second.
  if (RO || line->CardCode.empty()) return;
  TGuest* guest = GuestOfSeat(Visit, line->Seat);
  if (!GuestTakesCard(guest, line->CardCode, line->MInterface)) return;
  guest->Holder = line->Holder;
  guest->CardCode = line->CardCode;
  guest->IntfID = line->MInterface;
}

void TOrderStateUpdate::Dish(TDish* dish, TOrderSession* session) {
  const int64_t quantity = dish->GetQuantity().value;
  TTotals& totals = TotalsOf(session->OrderIdent);
  // The first five positive dishes of each total are named, in line order. A combo is listed by
  // its head line and its components are passed over.
  if (quantity > 0 && !dish->GetIsComboComp() && totals.DishLines < kDishLines) {
    totals.DishLine[totals.DishLines] = dish->GetName();
    totals.DishQnt[totals.DishLines] = quantity;
    ++totals.DishLines;
  }
  // The head line of a combo adds no sums and ends here. While it is not closed and has neither
  // components nor modifiers, it keeps the order from counting as paid.
  if (dish->GetIsCombo()) {
    if (quantity > 0) F.Exclude(ofEmpty);
    if (dish->GetComboItems()->GetCount() == 0 && dish->GetModifiers()->GetCount() == 0 &&
        !dish->IsInState(disClosed))
      F.Exclude(ofPaid);
    return;
  }
  const bool running = RatedRunning(dish);
  if (quantity > 0 || running) F.Exclude(ofEmpty);
  if (dish->IsInState(disPrinted) && dish->KDSIdent != 0 && session->KDSState == kdsReady)
    F.Include(ofKDSReadyExists);
  if (auto* portion = CachedCast<TPortion*>(dish); portion && portion->GetWeightNeeded()) F.Include(ofWeightNeeded);
  tChargeLine* charge = dish->GetChargeLine();
  const bool ownOrder = session->OrderIdent == O->GetIdent();
  // A dish in another order's session whose charge has one of these two sources adds neither its
  // sums nor its discounts. The state checks further down still apply to it.
  if (ownOrder || !charge || (charge->ChargeSource != chsFiscDeposit && charge->ChargeSource != chsReturnManual)) {
    totals.PriceListSum += dish->PRListSum.value;
    totals.UnClosedPriceSum += dish->GetUnclosedSum().value;
    totals.ToPaySum += dish->GetPaySum().value;
    totals.TotalDishPieces += dish->Pieces.value;
    TDiscounts* discounts = dish->GetDiscounts();
    for (int32_t k = 0; k < discounts->GetCount(); ++k)
      if (TDiscountItem* d = discounts->GetDiscount(k); d && !d->IsInState(disDeleted)) Discount(d, totals);
  }
  // Has to come before the paid test below, which reads the closed state: a line with nothing left
  // to close would otherwise keep the order unpaid for this run.
  if (dish->IsInState(disPartClosed) && dish->GetUnclosedSum() == 0 && !BoundToOpenLine(dish))
    dish->SetState(disClosed, false);
  // A line at zero quantity does not hold back "paid" if it has voids, as when both of 2 units
  // were voided. At zero without voids, it does so until closed.
  if ((quantity > 0 || dish->GetVoids()->GetCount() == 0) && !dish->IsInState(disClosed)) F.Exclude(ofPaid);
  if (dish->IsClosed()) F.Include(ofPartClosed);
  if (running) F.Include(ofTariff);
}

// A prepayment with a negative basic sum is ignored altogether: no card, no flag and no sum.
void TOrderStateUpdate::Pay(TPayLine* pay, TTotals& totals) {
  if (pay->IsPrepay && pay->GetBasicSum() < 0) return;
  if (!RO && !pay->CardNum.empty()) {
    TGuest* guest = GuestOfSeat(Visit, pay->Seat);
    if (GuestTakesCard(guest, pay->CardNum, pay->MInterface)) {
      guest->CardCode = pay->CardNum;
      guest->IntfID = pay->MInterface;
      if (TMcrPay* mcr = S->FindMcrPay(pay->Sifr, pay->CardNum, pay->Owner)) guest->MaxCreditSum = mcr->GetMaxAmount();
    }
  }
  F.Exclude(ofEmpty);
  // A closed payment has made the order non-empty and offered its card, but adds no sum here;
  // PaidSum gets closed money from the closed receipts in Receipt.
  if (pay->IsInState(disClosed)) return;
  if (pay->PromisedPayment) totals.PromisedSum += pay->GetBasicSum().value;
  if (!pay->IsPrepay) return;
  const bool tare = pay->PayLineType == pltTare;
  if (tare) F.Include(ofPurchaseExists);
  else if (pay->PrintedPrepay) F.Include(ofUnclosedPrepays);
  else F.Include(ofUnprintedPrepays);
  // Unprinted prepayments set a flag but add no money. A printed one of 500 and a printed tare
  // line of 100 give a PaidSum of 600 and an UnClosedPrepaySum of 500.
  if (pay->PrintedPrepay) {
    totals.PaidSum += pay->GetBasicSum().value;
    if (!tare) totals.UnClosedPrepaySum += pay->GetBasicSum().value;
  }
}

void TOrderStateUpdate::Receipt(tPrintCheckItem* receipt, TTotals& totals) {
  // Keeps the latest bill time; Run has set it to zero beforehand, so the times of receipts no
  // longer present drop out.
  if (!RO && receipt->BillDateTime > O->BillDateTime) O->BillDateTime = receipt->BillDateTime;
  const bool error = receipt->GetPrintError() || receipt->BillError || receipt->DeleteError;
  if (error) {
    F.Include(ofUnclosedReceipts);
  } else if (receipt->IsBill) {
    F.Include(ofBillExists);
    F.Include(ofUnclosedReceipts);
  }
  if (receipt->DeleteError) F.Exclude(ofPaid);
  if (receipt->GetIsIntentReceipt()) F.Include(ofIntentReceipts);
  // Leaves before the seat is fixed below. Run compares ClosedReceipt with OpenReceipt afterwards,
  // as an order with both kinds is partly closed.
  if (receipt->IsInState(disClosed)) {
    ClosedReceipt = true;
    totals.PaidSum += receipt->GetBindedSum().value;
    if (!RO) F.Include(ofPartClosed);
    return;
  }
  OpenReceipt = true;
  // An open receipt fixes its seat when it is a bill, has an error, or is an intent receipt still
  // in its first stage and not deleted.
  const bool unfinishedIntent = receipt->IntentReceiptStage == irsFirstStage && !receipt->GetDeleted();
  if (receipt->IsBill || error || unfinishedIntent) {
    F.Include(ofUnclosedReceipts);
    S->GetSeatsFixed()->Include(receipt->Seat);
  }
}

// Receipts are tested ahead of the general deleted check because a deleted one that is not a bill
// must still raise ofDeletedReceipts. Receipts count only in the main order's own sessions,
// whereas other lines count in whichever order their session names.
void TOrderStateUpdate::PerLine(TCheckItem* line, TOrderSession* session) {
  if (auto* receipt = CachedCast<tPrintCheckItem*>(line)) {
    if (session->OrderIdent != O->GetIdent()) return;
    if (IsDeletedReceipt(receipt)) {
      if (!receipt->IsBill) F.Include(ofDeletedReceipts);
      return;
    }
    Receipt(receipt, TotalsOf(session->OrderIdent));
    return;
  }
  if (line->IsInState(disDeleted)) return;
  if (auto* dish = CachedCast<TDish*>(line)) return Dish(dish, session);
  if (auto* discount = CachedCast<TDiscountItem*>(line)) return Discount(discount, TotalsOf(session->OrderIdent));
  if (auto* pay = CachedCast<TPayLine*>(line)) return Pay(pay, TotalsOf(session->OrderIdent));
}

void TOrderStateUpdate::Run() {
  // The flags start as empty and paid, the computed ones cleared; they are
  // worked out again below.
  F = O->WorkingCopy ? S->OrderFlags : O->GetFlags();
  F = (F + TOrderFlags{ofEmpty, ofPaid}) - kComputedFlags;
  if (!RO && Visit && !Visit->GuestCardsFixed) ClearCardsOfDeletedDiscounts();
  // Read before the scope below is built, since that switches the mark off; the final writes
  // depend on the original value.
  const bool workingCopy = O->WorkingCopy;
  // For the run the order is no working copy and is the cash state's current order.
  TTotalsScope scope(State, O);
  ServiceTimes();
  // Every order of the sessions starts from zero totals.
  std::vector<TOrder*> orders{O};
  // The main order comes first and each other order is listed once, however many sessions it has.
  // Sessions with an order that cannot be found add no entry.
  for (int32_t i = 0; i < S->GetCount(); ++i)
    if (TOrderSession* s = S->GetSession(i))
      if (TOrder* other = OrderOf(s->OrderIdent); other && std::find(orders.begin(), orders.end(), other) == orders.end())
        orders.push_back(other);
  if (RO) {
    WriteTotals(S, TTotals{});
  } else {
    S->GetSeatsFixed()->Clear();
    // The other orders keep their closed-seat and dessert flags, because this run works those two
    // out for the main order alone.
    for (TOrder* order : orders) {
      if (order != O)
        order->SetFlags((order->GetFlags() + TOrderFlags{ofEmpty, ofPaid}) -
                        (kComputedFlags - TOrderFlags{ofExistsClosedSeats, ofDessert}));
      WriteTotals(order, TTotals{});
      WriteDishLines(order, TTotals{});
      order->BillDateTime = 0;
      // The bare lookup creates a zero entry, so an order without any counted line also has totals
      // to write at the end.
      OrderTotals[order->GetIdent()];
    }
    // The last service time only moves forward; an earlier session end never lowers it.
    for (int32_t i = 0; i < S->GetCount(); ++i)
      if (TOrderSession* s = S->GetSession(i))
        if (TOrder* order = OrderOf(s->OrderIdent); order && s->EndService > order->LastService)
          order->LastService = s->EndService;
  }
  // Each session's own totals, then each of its lines adds its sums.
  PerSession();
  for (int32_t i = 0; i < S->GetCount(); ++i) {
    TOrderSession* session = S->GetSession(i);
    if (!session) continue;
    tSessionLines* lines = session->GetLines();
    for (int32_t k = 0; k < lines->GetCount(); ++k) PerLine(lines->GetItem(k), session);
  }
  // The receipts and seats decide the paid and closed flags.
  if (ClosedReceipt && OpenReceipt) F.Include(ofPartClosed);
  if (OpenReceipt) F.Exclude(ofPaid);
  // The order of these two rules matters: "empty" first removes "paid", then either of them
  // removes "partly closed". An order without lines thus ends up as empty only.
  if (F.Contains(ofEmpty)) F.Exclude(ofPaid);
  if (F.Contains(ofEmpty) || F.Contains(ofPaid)) F.Exclude(ofPartClosed);
  // Only seats closed in this container but not yet in the visit as a whole raise the flag; one
  // such seat is enough.
  TLongSet256* closedSeats = S->GetSeatsClosed();
  for (int32_t seat = 0; seat < 256; ++seat)
    if (closedSeats->Contains(seat) && !(Visit && Visit->GetSeatsClosed()->Contains(seat))) {
      F.Include(ofExistsClosedSeats);
      break;
    }
  // The totals and flags written: to the sessions alone for a read-only
  // update, else to every order.
  if (RO) {
    WriteTotals(S, SessionTotals);
  } else {
    O->SetFlags(F);
    for (TOrder* order : orders) {
      WriteTotals(order, OrderTotals[order->GetIdent()]);
      WriteDishLines(order, OrderTotals[order->GetIdent()]);
      TOrderFlags flags = order == O ? F : order->GetFlags();
      if (order != O && F.Contains(ofCalcVisit))
        for (tOrderFlag f : {ofBillExists, ofUnclosedReceipts})
          if (F.Contains(f)) flags.Include(f);
      // A finished service is reopened when the order is neither empty nor paid, unless the cash
      // state says to keep it. Without a cash state it is reopened.
      if (order->GetFinishedService() && !(flags.Contains(ofEmpty) || flags.Contains(ofPaid)) &&
          !(State && State->KeepUnpaidFinishedService()))
        order->SetFinishedService(false);
      if (flags.Contains(ofEmpty)) flags.Exclude(ofPaid);
      if (flags.Contains(ofEmpty) || flags.Contains(ofPaid)) flags.Exclude(ofPartClosed);
      order->SetFlags(flags);
    }
    // The content carries the results of its last calculation.
    WriteTotals(S, OrderTotals[O->GetIdent()]);
  }
  // A working copy or a read-only update keeps its flags on the sessions.
  if (workingCopy || RO) {
    // The by-seats flag belongs to the container and not to the order, so it is carried over the
    // overwrite whichever value F has for it.
    const bool bySeats = S->OrderFlags.Contains(ofCalcBySeats);
    S->OrderFlags = F;
    if (bySeats) S->OrderFlags.Include(ofCalcBySeats);
    else S->OrderFlags.Exclude(ofCalcBySeats);
  }
  // Done last, with totals and flags in place, and copied so that order and content hold the same
  // checksum. A working copy or read-only run leaves the order's checksum as it was.
  if (!workingCopy && !RO) {
    S->UpdateChecksum();
    O->CRC32 = S->CRC32;
  }
}

}  // namespace

// Does nothing without an order or its sessions. The cash state may be null: no order is made
// current and no session is marked as waiting. The object serves a single run, since its flags and
// sums start from their initial values only when it is built.
void UpdateOrderState(TOrder* order, TOrderSessions* sessions, TCashState* cashState, bool readOnly) {
  if (!order || !sessions) return;
  TOrderStateUpdate(order, sessions, cashState, readOnly).Run();
}

}  // namespace qv
