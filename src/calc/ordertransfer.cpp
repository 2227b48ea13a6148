#include "calc/transferintf.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/errors/coded.h"
#include "base/text/qvutils.h"
#include "calc/bindmerge.h"
#include "calc/calculator.h"
#include "calc/dishsplit.h"
#include "catalogue/currencies.h"
#include "orders/bindings.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/mcrpays.h"
#include "orders/order.h"
#include "orders/orderutil.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "orders/tasksetters.h"

namespace qv {

namespace {

tErrorDescriptor erReceiptNotClosed{.Code = 2143, .SkipOSError = true,
                                    .Text = "Receipt %d (%s) in order %s was not closed. Close receipt or cancel it and retry."};

// A line the container shows (its item filter hides lines of other views).
bool ShownLine(const TCheckItem* line) {
  TOrderSessionBase* session = line->GetSessionObj();
  TOrderSessionsBase* sessions = session ? session->GetSessions() : nullptr;
  return !sessions || !sessions->ItemFilter || sessions->ItemFilter(line);
}

bool InStates(const TCheckItem* line, std::initializer_list<TDrawItemState> states) {
  return std::find(states.begin(), states.end(), line->GetState()) != states.end();
}

TMoney PartsTotal(TDiscountSumInfo* info) {
  int64_t total = info->Sum.value;
  for (int32_t i = 0; i < info->Parts.Count(); ++i) total += info->Parts.Item(i)->GetSum().value;
  return TMoney(total);
}

// The state of the transfer: where every moved line went, by object and by
// number, and the target session made for each source session.
class TOrderMover {
 public:
  TOrderMover(TCalculator* calc, TOrderSessions* source, TOrderSessions* target, TSessionType type, bool wholeLines)
      : FCalc(calc), FSource(source), FTarget(target), FType(type), FWhole(wholeLines) {
    const size_t capacity = size_t(2 * source->GetLineCount() + 2);
    FObjects.reserve(capacity);
    FNumbers.reserve(capacity);
    FNumbers[0] = 0;
  }

  void Run();

 private:
  void Visit(TCheckItem* line);
  void VisitDish(TDish* dish);
  void VisitPay(TPayLine* pay);
  void VisitReceipts();
  bool Stays(TCheckItem* line);
  TOrderSession* TargetSession(TOrderSession* from);
  // A copy of line in the target session of its own; recorded in both maps.
  TCheckItem* CopyToTarget(TCheckItem* line, TOrderSession* from);
  void CopySubItems(TDish* from, TDish* to, TOrderSession* into);
  void RepointTariffDevice(TDish* moved, int32_t oldUNI);
  void RepointSubItems(TDish* dish);
  void TakeCurrentSessionGuid();
  void Repoint();
  int32_t NewNumber(int32_t old) const {
    auto it = FNumbers.find(old);
    return it == FNumbers.end() ? 0 : it->second;
  }
  void CleanUp();
  void ReceiptNotClosed(TPayLine* pay);

  TCalculator* FCalc;
  TOrderSessions* FSource;
  TOrderSessions* FTarget;
  TSessionType FType;
  bool FWhole;
  std::unordered_map<TCheckItem*, TCheckItem*> FObjects;
  std::unordered_map<int32_t, int32_t> FNumbers;
  std::unordered_map<TOrderSession*, TOrderSession*> FSessions;
  std::vector<TCheckItem*> FCopies;
};

bool TOrderMover::Stays(TCheckItem* line) {
  if (!ShownLine(line)) return true;
  if (line->GetSessionObj() && line->GetSessionObj()->GetOrderIdent() != FSource->OrderIdent) return true;
  if (auto* d = dynamic_cast<TDiscountItem*>(line);
      d && (d->ChargeSource == chsAuto || d->ChargeSource == chsScript) && InStates(d, {disClosed, disDeleted}))
    return true;
  if (auto* r = dynamic_cast<tPrintCheckItem*>(line); r && r->Flags.Contains(chfDeletedReceipt)) return true;
  return false;
}

TOrderSession* TOrderMover::TargetSession(TOrderSession* from) {
  if (auto it = FSessions.find(from); it != FSessions.end()) return it->second;
  const TSessionKey key = from->GetSessionKey();
  TOrderSession* found = nullptr;
  for (int32_t i = 0; i < FTarget->GetCount() && !found; ++i)
    if (TOrderSession* s = FTarget->GetSession(i);
        s->ExtraUNI == key.SessionUNI && s->ExtraOrderIdent == key.OrderIdent && s->ExtraVisit == key.Visit)
      found = s;
  if (!found) {
    TOrder* order = FTarget->GetOrder();
    double start = double(from->StartService);
    if (order && start < double(order->OpenTime)) start = double(order->OpenTime);
    TCashState* state = FCalc->GetCashState();
    const int32_t station = FType == stTransferShift || !state ? from->iStation : state->GetStationIdent();
    found = CreateOrderSession(FTarget, from->GetCreator(), station, FType, start, from->iKurs);
    if (found->GetUNI() == 0) found->AssignNewUNI();
    found->OrderIdent = FTarget->OrderIdent;
    found->iPriceScale = from->iPriceScale;
    found->iTradeGroup = from->iTradeGroup;
    found->iCostScale = from->iCostScale;
    found->SetExtraKey(key);
  }
  FSessions[from] = found;
  return found;
}

TCheckItem* TOrderMover::CopyToTarget(TCheckItem* line, TOrderSession* from) {
  TOrderSession* into = TargetSession(from);
  std::unique_ptr<TCheckItem> copy(TCheckItem::CreateWithSifr(line->ClassType(), line->Sifr));
  AssignRenumbered(copy.get(), line);
  TCheckItem* made = copy.get();
  made->SetSession(into);
  into->GetLines()->Add(copy.release());
  if (made->GetUNI() == 0) made->AssignNewUNI();
  FObjects[line] = made;
  FNumbers[line->GetUNI()] = made->GetUNI();
  FCopies.push_back(made);
  if (auto* dish = dynamic_cast<TDish*>(line)) CopySubItems(dish, static_cast<TDish*>(made), into);
  return made;
}

// Assignment copies no sub-item lists: a dish that moves takes its
// modifiers, its own discount lines and its voids along, each with a number
// of the target order recorded in the number map, so that the links to them
// (a component's combo modifier, a void's combo void) follow.
void TOrderMover::CopySubItems(TDish* from, TDish* to, TOrderSession* into) {
  const std::pair<TCheckItemList*, TCheckItemList*> lists[] = {{from->GetModifiers(), to->GetModifiers()},
                                                               {from->GetDiscounts(), to->GetDiscounts()},
                                                               {from->GetVoids(), to->GetVoids()}};
  for (const auto& [source, target] : lists) {
    target->Clear();
    for (int32_t i = 0; i < source->GetCount(); ++i) {
      TCheckItem* item = source->GetItem(i);
      if (!item) continue;
      std::unique_ptr<TCheckItem> copy(TCheckItem::CreateWithSifr(item->ClassType(), item->Sifr));
      AssignRenumbered(copy.get(), item);
      TCheckItem* made = copy.get();
      made->SetSession(into);
      if (auto* v = dynamic_cast<TVoidItem*>(made)) v->VoidSessionUNI = into->GetUNI();
      target->Add(copy.release());
      if (made->GetUNI() == 0) made->AssignNewUNI();
      FNumbers[item->GetUNI()] = made->GetUNI();
    }
  }
  to->RecalcQuantity();
}

// The device that runs a moved tariff names the line and order it bills:
// both follow the line. A device that cannot be written keeps its old
// values rather than half of the new ones, and the transfer goes on.
void TOrderMover::RepointTariffDevice(TDish* moved, int32_t oldUNI) {
  auto* rated = dynamic_cast<TRatedDish*>(moved);
  auto* device = rated ? dynamic_cast<TTaskSetterItem*>(rated->GetTaskSetter()) : nullptr;
  if (!device || oldUNI == 0 || device->DishUNI != oldUNI) return;
  const bool editing = device->IsEditing();
  try {
    if (!editing) device->Edit();
    device->DishUNI = moved->GetUNI();
    device->SetOrderKey(FTarget->GetOrderIdent(), FTarget->GetVisitIdent());
    if (!editing) device->Post();
  } catch (const std::exception&) {
    if (!editing) device->Cancel();
  }
}

void TOrderMover::VisitDish(TDish* dish) {
  auto* from = dynamic_cast<TOrderSession*>(dish->GetSessionObj());
  const TQuantity unclosed = dish->GetUnclosedQuantity();
  const TMoney unclosedSum = dish->GetUnclosedSum();
  auto* rated = dynamic_cast<TRatedDish*>(dish);
  const bool running = rated && rated->GetTurnedOn();
  if (unclosed.value == 0 && (FWhole || unclosedSum.value == 0) && !running) {
    dish->SetState(disClosed, false);
    return;
  }
  // Every unit paid but not all of the money (a price changed after the
  // payment), or a running tariff with every unit paid: there is no unit to
  // cut off, and the paid units must not move away from their payments. The
  // line stays open with the source order, which still owes the rest,
  // rather than stopping the transfer halfway.
  if (unclosed.value <= 0) return;
  TDish* moved = nullptr;
  const int32_t oldUNI = dish->GetUNI();
  if (unclosed.value == std::abs(dish->GetQuantity().value) &&
      (FWhole || unclosedSum.value >= dish->PRListSum.value)) {
    moved = static_cast<TDish*>(CopyToTarget(dish, from));
    FSource->DeleteSessionLine(dish);
  } else {
    // The paid units stay with the source order; the unpaid ones travel
    // on a line of their own.
    moved = SplitDish(dish, spAppend, TargetSession(from), unclosed);
    FObjects[dish] = moved;
    FNumbers[dish->GetUNI()] = moved->GetUNI();
    FCopies.push_back(moved);
    dish->SetState(disClosed, false);
    if (TDish* combo = dish->GetComboDish(); combo && combo->IsInState(disPartClosed))
      combo->SetState(disClosed, false);
  }
  RepointTariffDevice(moved, oldUNI);
  if (moved->IsInState(disPartClosed)) moved->ForceState(disLocked, false);
  if (FType == stTransferIn || FType == stTransferUnion) moved->SetFlag(dfNeedPrintTransfer, true);
}

void TOrderMover::ReceiptNotClosed(TPayLine* pay) {
  auto* receipt = dynamic_cast<tPrintCheckItem*>(pay->GetReceipt());
  TOrder* order = FSource->GetOrder();
  RaiseCodedError(erReceiptNotClosed, {receipt ? receipt->CheckNum : pay->PrintCheckUNI,
                                       order ? order->GetMainWaiterName() : std::string(),
                                       order ? order->GetOrderName() : std::string()});
}

void TOrderMover::VisitPay(TPayLine* pay) {
  auto* from = dynamic_cast<TOrderSession*>(pay->GetSessionObj());
  auto* receipt = dynamic_cast<tPrintCheckItem*>(pay->GetReceipt());
  const bool ofReceipt = receipt || pay->PrintCheckUNI != 0;
  // A payment on a receipt still open cannot be told apart from the order
  // it pays: the receipt has to be closed or cancelled first.
  if (ofReceipt && !(receipt && InStates(receipt, {disClosed, disDeleted}))) {
    ReceiptNotClosed(pay);
    return;
  }
  auto* made = static_cast<TPayLine*>(CopyToTarget(pay, from));
  made->IgnoreInRep = true;
  made->WasTransferred = true;
  // A payment taken as a discount leaves its discount line with the source
  // order and arrives as a plain payment in the target's base currency.
  const bool asDiscount = pay->AsDiscountUNI != 0;
  made->AsDiscountUNI = 0;
  if (asDiscount) {
    TOrder* order = FTarget->GetOrder();
    TCurrency* base = order ? order->GetBasicCurrency() : nullptr;
    TCurrency* currency = made->GetCurrency();
    if (base && currency && base != currency)
      made->SetBasicSum(MulMoneyRatioRounded(base->FRoundMethod, base->FRoundRule, made->OriginalSum,
                                             made->DBKurs, base->GetCurrencyRate()));
  }
  // What was printed, lies on a closed receipt or stands behind a discount
  // line the source keeps stays on record there; an unprinted prepayment
  // leaves it.
  if (ofReceipt || pay->PrintedPrepay || asDiscount) pay->SetState(disClosed, false);
  else FSource->DeleteSessionLine(pay);
}

void TOrderMover::Visit(TCheckItem* line) {
  if (Stays(line)) {
    if (auto* dish = dynamic_cast<TDish*>(line); dish && dish->GetIsCombo() && dish->IsInState(disPartClosed))
      dish->SetState(disClosed, false);
    return;
  }
  if (auto* discount = dynamic_cast<TDiscountItem*>(line)) {
    auto* charge = dynamic_cast<tChargeLine*>(discount);
    if (charge && charge->ChargeDishUNI == 0 && !charge->IsClosed()) {
      FSource->DeleteSessionLine(charge);
      return;
    }
    if (discount->ChargeSource == chsPay || discount->ChargeSource == chsPayAsDiscount) {
      if (discount->Localization == chlOrder || discount->Localization == chlOrderSeat)
        discount->SetState(disClosed, false);
      return;
    }
    if (discount->IsInState(disPartClosed) &&
        (discount->Localization == chlVisitSeat || discount->Localization == chlVisit))
      return;
    if (discount->IsClosed() || discount->IsInState(disDeleted)) return;
    auto* from = dynamic_cast<TOrderSession*>(discount->GetSessionObj());
    CopyToTarget(discount, from);
    if (charge) {
      // The charge stays on record as paid in the source.
      charge->SetState(disClosed, false);
      return;
    }
    FSource->DeleteSessionLine(discount);
    return;
  }
  if (auto* dish = dynamic_cast<TDish*>(line)) {
    if (dish->IsInState(disClosed) || dish->IsInState(disDeleted)) return;
    VisitDish(dish);
    return;
  }
  if (auto* pay = dynamic_cast<TPayLine*>(line)) {
    if (pay->IsInState(disDeleted) || pay->IsClosed()) return;
    VisitPay(pay);
  }
}

void TOrderMover::VisitReceipts() {
  const std::vector<TCheckItem*> lines = OrderLines(FSource);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto* receipt = dynamic_cast<tPrintCheckItem*>(*it);
    if (!receipt || Stays(receipt)) continue;
    if (InStates(receipt, {disClosed, disDeleted}))
      CopyToTarget(receipt, dynamic_cast<TOrderSession*>(receipt->GetSessionObj()));
    FSource->DeleteSessionLine(receipt);
  }
}

void TOrderMover::Repoint() {
  for (TCheckItem* line : FCopies) {
    if (auto* dish = dynamic_cast<TDish*>(line)) {
      dish->ComboDishUNI = NewNumber(dish->ComboDishUNI);
      dish->ChargeUNI = NewNumber(dish->ChargeUNI);
      dish->TareDishUNI = NewNumber(dish->TareDishUNI);
      dish->ComboDiscUNI = NewNumber(dish->ComboDiscUNI);
      dish->ComboModiUNI = NewNumber(dish->ComboModiUNI);
      RepointSubItems(dish);
    } else if (auto* charge = dynamic_cast<tChargeLine*>(line)) {
      charge->ChargeDishUNI = NewNumber(charge->ChargeDishUNI);
      charge->PayUNI = NewNumber(charge->PayUNI);
    } else if (auto* discount = dynamic_cast<TDiscountItem*>(line)) {
      discount->PayUNI = NewNumber(discount->PayUNI);
    } else if (auto* pay = dynamic_cast<TPayLine*>(line)) {
      pay->AsDiscountUNI = NewNumber(pay->AsDiscountUNI);
      pay->ChargeUNI = NewNumber(pay->ChargeUNI);
      pay->CouponDishUNI = NewNumber(pay->CouponDishUNI);
      pay->PrintCheckUNI = NewNumber(pay->PrintCheckUNI);
    }
  }
  for (TCheckItem* line : FCopies) line->AttachToOwner(FTarget);
}

// A combo modifier names the component it chose: one whose component
// stayed with the source names nothing in the target and goes.
void TOrderMover::RepointSubItems(TDish* dish) {
  TModiItems* modifiers = dish->GetModifiers();
  for (int32_t i = modifiers->GetCount() - 1; i >= 0; --i) {
    TModiItem* modi = modifiers->GetModi(i);
    if (!modi || modi->ComboDishUNI == 0) continue;
    modi->ComboDishUNI = NewNumber(modi->ComboDishUNI);
    if (modi->ComboDishUNI == 0) modifiers->Delete(i);
  }
  TVoids* voids = dish->GetVoids();
  for (int32_t i = 0; i < voids->GetCount(); ++i)
    if (auto* v = static_cast<TVoidItem*>(voids->GetItem(i)); v && v->ComboVoidUNI != 0)
      v->ComboVoidUNI = NewNumber(v->ComboVoidUNI);
}

// The session the station works in keeps its identity across the move:
// the target session made for it takes its GUID.
void TOrderMover::TakeCurrentSessionGuid() {
  TCashState* state = FCalc->GetCashState();
  if (!state) return;
  const TSessionKey key = state->GetCurrentSessionKey();
  for (const auto& [from, into] : FSessions)
    if (from->GetSessionKey() == key) into->SetGuidString(from->GetGuidString());
}

void TOrderMover::CleanUp() {
  // Order discounts of nothing: when no dish is left to the source, its
  // open lines that give nothing go.
  bool dishesLeft = false;
  for (int32_t i = 0; i < FSource->GetLineCount() && !dishesLeft; ++i)
    if (auto* dish = dynamic_cast<TDish*>(FSource->GetLine(i)); dish && dish->IsActive()) dishesLeft = true;
  if (!dishesLeft)
    for (int32_t i = FSource->GetLineCount() - 1; i >= 0; --i)
      if (auto* d = dynamic_cast<TDiscountItem*>(FSource->GetLine(i));
          d && ShownLine(d) && d->CalcAmount.value == 0 && d->GetState() < disPartClosed)
        FSource->DeleteSessionLine(d);
  // A combo whose components all stayed behind is no combo in the target.
  for (auto it = FCopies.begin(); it != FCopies.end();) {
    auto* combo = dynamic_cast<TDish*>(*it);
    bool hasPart = false;
    if (combo && combo->GetIsCombo())
      for (TCheckItem* other : FCopies)
        if (auto* part = dynamic_cast<TDish*>(other); part && part->ComboDishUNI == combo->GetUNI()) hasPart = true;
    if (combo && combo->GetIsCombo() && !hasPart) {
      FTarget->DeleteSessionLine(combo);
      it = FCopies.erase(it);
    } else {
      ++it;
    }
  }
  // The card payments of the source serve the target too.
  TMcrPays* cards = FSource->GetMcrPays();
  for (int32_t i = 0; i < cards->GetCount(); ++i)
    if (TCheckItem* copy = cards->GetPay(i)->Clone()) FTarget->GetMcrPays()->Add(copy);
  for (int32_t i = FSource->GetCount() - 1; i >= 0; --i)
    if (FSource->GetSession(i)->GetLines()->GetCount() == 0) FSource->Delete(i);
  FTarget->Sort([](TDrawItem* a, TDrawItem* b) {
    const double x = double(static_cast<TOrderSession*>(a)->StartService);
    const double y = double(static_cast<TOrderSession*>(b)->StartService);
    return x < y ? -1 : x > y ? 1 : 0;
  });
}

void TOrderMover::Run() {
  FCalc->RebuildDiscountSums(FSource);
  // A visit takes out at most the line it visits.
  const std::vector<TCheckItem*> lines = OrderLines(FSource);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!dynamic_cast<tPrintCheckItem*>(*it)) Visit(*it);
  VisitReceipts();
  Repoint();
  TakeCurrentSessionGuid();
  CleanUp();
  FTarget->Changed = true;
  FSource->Changed = true;
}

}  // namespace

void TCalculator::RebuildDiscountSums(TOrderSessions* sessions) {
  FSessions = sessions;
  FWorkList.Clear();
  FDeletedList.Clear();
  const std::vector<TCheckItem*> lines = OrderLines(sessions);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    TCheckItem* line = *it;
    if (auto* discount = dynamic_cast<TDiscountItem*>(line)) {
      if (ShownLine(discount)) AddDiscountSum(discount, nullptr);
    } else if (auto* dish = dynamic_cast<TDish*>(line)) {
      TDiscounts* discounts = dish->GetDiscounts();
      for (int32_t k = discounts->GetCount() - 1; k >= 0; --k)
        if (TDiscountItem* d = discounts->GetDiscount(k); d && ShownLine(d)) AddDiscountSum(d, nullptr);
    }
  }
  // Each sum takes back the parts the dishes' bindings hold of its line.
  for (TCheckItem* line : lines) {
    auto* dish = dynamic_cast<TDish*>(line);
    tPayBindings* bindings = dish && !dish->IsInState(disDeleted) ? dish->GetPayBindings() : nullptr;
    if (!bindings) continue;
    for (int32_t b = 0; b < bindings->GetCount(); ++b) {
      tPayBinding* binding = bindings->GetBinding(b);
      if (!binding || binding->IsInState(disDeleted)) continue;
      tDiscParts* parts = binding->GetDiscParts();
      for (int32_t p = 0; p < parts->GetCount(); ++p) {
        TDiscPartItem* part = parts->GetPart(p);
        TDiscountSumInfo* info = part ? FWorkList.FindByIdent(part->DiscLineUNI) : nullptr;
        if (info && !info->Parts.FindByPart(part))
          info->Parts.Add(std::make_unique<TDiscPartInfo>(part, info, nullptr));
      }
    }
  }
}

void TCalculator::CloseCalculatedPayDiscounts(TOrderSessions* sessions) {
  RebuildDiscountSums(sessions);
  for (int32_t i = 0; i < FWorkList.Count(); ++i) {
    TDiscountSumInfo* info = FWorkList.Item(i);
    TDiscountItem* line = info->GetLine();
    if (line->ChargeSource != chsPayAsDiscount || line->IsClosed()) continue;
    // A payment the dishes took nothing of is not settled by closing it.
    if (line->CalcAmount.value == 0 || PartsTotal(info) != line->CalcAmount) continue;
    line->SetState(disClosed, false);
    if (auto* pay = dynamic_cast<TPayLine*>(FindOrderLine(sessions, line->PayUNI, TPayLine::ClassInfo())))
      pay->SetState(disClosed, false);
  }
}

void TCalculator::TransferOrderLines(TOrderSessions* source, TOrderSessions* target, TSessionType sessionType,
                                     bool wholeLines) {
  TOrderMover(this, source, target, sessionType, wholeLines).Run();
}

}  // namespace qv
