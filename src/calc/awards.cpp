// Awards and penalties of the receipts a calculation has made.
#include "calc/awards.h"

#include <map>
#include <set>
#include <string>

#include "base/text/qvutils.h"
#include "calc/calculator.h"
#include "catalogue/awards.h"
#include "catalogue/classif.h"
#include "catalogue/menuitems.h"
#include "orders/bindings.h"
#include "orders/cashstate.h"
#include "orders/checkrecs.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr int32_t kAwardTypesCollection = 178;

bool CountsReceipts(TAwardPenaltyCalcRule rule) {
  return rule == apcrReceiptSum || rule == apcrReceiptDishesQnt || rule == apcrReceiptCount;
}

// The measure of one type over the receipts of one calculation.
class TAwardMeasure {
 public:
  TAwardMeasure(TAwardsPenaltiesType* type, TCashState* state) : FType(type), FState(state) {}

  // What the receipt adds to the type's base: money hundredths (the sum
  // and the count, a receipt counting 1.00) or quantity in hundredths.
  int64_t ReceiptBase(tPrintCheckItem* receipt) {
    int64_t base = 0;
    std::set<TDish*> combos;
    const TAwardPenaltyCalcRule rule = FType->GetCalcRule();
    for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) {
      TCheckCurrLine* line = receipt->GetCurrLine(i);
      if (!line) continue;
      for (int32_t j = 0; j < line->GetBindingCount(); ++j) {
        IPayLineBinding* link = line->GetBinding(j);
        auto* b = link ? dynamic_cast<tPayBinding*>(link->GetBindingItem()) : nullptr;
        TDish* dish = b ? b->GetDish() : nullptr;
        if (!dish || dynamic_cast<TPurchaseDish*>(dish)) continue;
        if (!RuleAccepts(dish) || !ObjectMatches(dish)) continue;
        if (rule == apcrReceiptSum) {
          base += (FType->GetIgnoreDiscounts() ? b->GetPriceSum() : b->GetPaySum()).value;
        } else if (rule == apcrReceiptCount) {
          base = 100;
          break;
        } else if (TDish* combo = dish->GetComboDish()) {
          // A combo counts as many times as it was ordered, whichever of its
          // components the line pays.
          if (!combos.insert(combo).second || dish->GetQuantity().value == 0) continue;
          base += QuantityByQuantityRatio(combo->GetQuantity(), b->Quantity, dish->GetQuantity()).value;
        } else {
          base += b->Quantity.value;
        }
      }
    }
    // Quantities are kept in thousandths, the base in hundredths.
    if (rule == apcrReceiptDishesQnt) base /= 10;
    return base;
  }

 private:
  // The type's rule script is asked once per session of the dishes; the
  // session is current while it runs.
  bool RuleAccepts(TDish* dish) {
    auto* session = dynamic_cast<TOrderSession*>(dish->GetSessionObj());
    if (!session || !FState) return true;
    const std::string guid = session->GetGuidString();
    if (auto found = FAnswers.find(guid); found != FAnswers.end()) return found->second;
    const TSessionKey saved = FState->GetCurrentSessionKey();
    bool accepted = false;
    try {
      FState->SetCurrentSession(session->GetSessionKey());
      accepted = FState->GetAwardPenaltyUsage(FType) == 2;
    } catch (...) {
      FState->SetCurrentSession(saved);
      throw;
    }
    FState->SetCurrentSession(saved);
    FAnswers[guid] = accepted;
    return accepted;
  }

  bool ObjectMatches(TDish* dish) {
    const int32_t objects[3] = {int32_t(FType->FobjectID1), int32_t(FType->FobjectID2), int32_t(FType->FobjectID3)};
    if (objects[0] == 0 && objects[1] == 0 && objects[2] == 0) return true;
    // A charge's dish is paid for the charge, not ordered.
    if (dish->GetChargeLine()) return false;
    TDish* combo = dish->GetComboDish();
    // A class info's ident carries its collection's number in bits 8..15.
    const bool byGroup = ((int32_t(FType->GetobjectKind()) >> 8) & 0xFF) == kRefClassificatorGroups;
    for (int32_t object : objects) {
      if (object == 0) continue;
      if (byGroup) {
        if (IsInClassificationGroup(object, dish->GetMenuItem())) return true;
        if (combo && IsInClassificationGroup(object, combo->GetMenuItem())) return true;
      } else if (dish->Sifr == object || (combo && combo->Sifr == object)) {
        return true;
      }
    }
    return false;
  }

  TAwardsPenaltiesType* FType;
  TCashState* FState;
  std::map<std::string, bool> FAnswers;
};

// The type's records on the receipts whose bases were measured: the limits
// apply to the total, the excess over the minimum and the maximum value are
// shared over the receipts by their parts of it.
void ShareAward(TOrder* order, TAwardsPenaltiesType* type, const std::vector<tPrintCheckItem*>& receipts,
                const std::vector<int64_t>& bases, int64_t total, TCashState* state) {
  const bool perReceipt = type->FCalcInterval == aciPerReceipt;
  int64_t excess =
      type->GetUseLimitExcees() ? MulMoneyByQuantity(rrMath, type->FAPMinLimit, type->FValueRatio).value : 0;
  if (perReceipt) {
    if (total < type->FAPMinLimit.value || (type->FAPMaxLimit.value != 0 && total > type->FAPMaxLimit.value)) return;
    total = MulMoneyByQuantity(rrMath, TMoney(total), type->FValueRatio).value;
  }
  int64_t max = type->FAPMaxValue.value;
  for (size_t i = 0; i < receipts.size(); ++i) {
    if (bases[i] < 0) continue;
    int64_t amount = 0;
    if (perReceipt) {
      const int64_t part = MulMoneyByQuantity(rrMath, TMoney(bases[i]), type->FValueRatio).value;
      amount = part;
      if (excess != 0 && total != 0) {
        const int64_t share = MoneyByMoneyRatio(rrMath, TMoney(excess), TMoney(part), TMoney(total)).value;
        excess -= share;
        amount -= share;
      }
      // Only a type with a maximum shares one: without it there is nothing
      // to take the receipts' amounts from.
      if (type->FAPMaxValue.value != 0) {
        if (total > max && total != 0 && max != 0)
          amount = MoneyByMoneyRatio(rrMath, TMoney(max), TMoney(part), TMoney(total)).value;
        max -= amount;
      }
      total -= part;
    }
    const TMoney base(bases[i]);
    AddAwardPenalty(receipts[i], order ? order->MainWaiter : 0, type, base, TMoney(amount), state);
    if (!order) continue;
    tWaitersList* others = order->GetOtherWaiters();
    for (int32_t w = 0; w < others->GetCount(); ++w)
      AddAwardPenalty(receipts[i], others->GetValue(0, w), type, base, TMoney(amount), state);
  }
}

}  // namespace

bool IsInClassificationGroup(int32_t group, TQV7MenuItem* menuItem) {
  if (group == 0 || !menuItem) return false;
  auto* category = dynamic_cast<TClassificatorGroup*>(FindReferentItem(kRefClassificatorGroups, group, false));
  return CategoryHoldsMenuItem(category, menuItem);
}

void AddAwardPenalty(tPrintCheckItem* receipt, int32_t waiter, TAwardsPenaltiesType* type, TMoney base,
                     TMoney amount, TCashState* state) {
  auto* item = new TAwardsPenaltiesItem;
  item->SetTypeID(type->GetIdent());
  item->DateTime = TDateTime(platform::Clock().Now());
  item->Manager = receipt->GetCreator();
  item->Operator = waiter;
  item->Amount = RoundMoney(type->FRoundRule, rrMath, amount);
  item->FactorValue = base;
  item->iCommonShift = state ? state->GetCurrentCommonShift() : 0;
  item->CheckUNI = receipt->GetUNI();
  // Per shift and average amounts are worked out when the shift closes.
  const TAwardCalcInterval interval = type->FCalcInterval;
  item->Calculated = interval == aciPerReceipt || int32_t(interval) > 2;
  if (TOrderSessionBase* session = receipt->GetSessionObj()) item->SetSessionField(session);
  receipt->GetAwardsPenalties()->Add(item);
}

void CalcAwardsPenalties(TOrderSessions* sessions, const std::vector<tPrintCheckItem*>& receipts,
                         TCashState* state) {
  for (tPrintCheckItem* receipt : receipts)
    if (receipt) receipt->GetAwardsPenalties()->Clear();
  TOrder* order = sessions ? sessions->GetOrder() : nullptr;
  for (tOrderFlag flag : {ofInverted, ofDummy, ofCorrCheck})
    if ((sessions && sessions->OrderFlags.Contains(flag)) || (order && order->HasFlag(flag))) return;
  TReferentCollection* types = FindReferenceByNumber(kAwardTypesCollection);
  if (!types) return;
  const bool intentReceipts = (sessions && sessions->OrderFlags.Contains(ofIntentReceipts)) ||
                              (order && order->HasFlag(ofIntentReceipts));
  for (int32_t t = 0; t < types->Count(); ++t) {
    auto* type = dynamic_cast<TAwardsPenaltiesType*>(types->ItemAt(t));
    if (!type || !CountsReceipts(type->GetCalcRule()) || !type->IsActive()) continue;
    if (state && !state->CanUseItem(type, false, true)) continue;
    TAwardMeasure measure(type, state);
    // -1: the receipt is left out (a plain receipt of an order that works
    // with intent receipts).
    std::vector<int64_t> bases(receipts.size(), -1);
    int64_t total = 0;
    for (size_t i = 0; i < receipts.size(); ++i) {
      tPrintCheckItem* receipt = receipts[i];
      if (!receipt || (intentReceipts && receipt->IntentReceiptStage == irsNone)) continue;
      bases[i] = measure.ReceiptBase(receipt);
      total += bases[i];
    }
    if (total != 0) ShareAward(order, type, receipts, bases, total, state);
  }
}

void TCalculator::CalcAwardsPenalties(const std::vector<tPrintCheckItem*>& receipts) {
  qv::CalcAwardsPenalties(FSessions, receipts, FCashState);
}

}  // namespace qv
