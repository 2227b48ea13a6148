/*
 * Answers what a currency could pay on an order by calculating once and keeping the result under a
 * byte key of the settings that affect it. A miss in GetPaySumEx calculates a scratch copy of the
 * sessions while the order is made current in the cash state; RecordReceipt then stores an entry
 * for the receipt and for dishes bound to its lines, and the answer is read back from the cache.
 * CalcOrder and CalcOrderBySeats work on the caller's sessions instead: they empty the cache,
 * refill it and then tell the listeners. Nothing else empties it, so a change to the order needs
 * one of those calls before new questions are asked.
 */
#include "calc/rules/cachedcalc.h"
#include "calc/rules/rulerefs.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/taskterminate.h"
#include "base/text/qvutils.h"
#include "catalogue/currencies.h"
#include "orders/bindings.h"
#include "orders/cashstate.h"
#include "orders/checkunit.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "orders/storage.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// A hint only: a large catalogue times many guests and lines must not make
// every handler allocate megabytes of empty buckets.
constexpr size_t kMaxInitialBuckets = 4096;

// The values of a currency that change what a calculation gives it. Every
// byte is written (the block starts zeroed), so equal setups compare equal.
#pragma pack(push, 1)
struct TPaySumKeyBlock {
  int32_t Seat;
  // A dish key apart from the receipt's, whatever the dish's number.
  int32_t HasDish;
  int32_t Dish;
  int32_t RateClass;
  int32_t FiscType;
  // A currency without a type gets -1 here, which keeps it apart from a type whose format is 0.
  int32_t TypeKind;
  int32_t RoundRule;
  int32_t RoundMethod;
  int32_t Group;
  uint32_t Flags;
  int32_t Discount;
  int32_t CalcAsDiscount;
  int32_t TipCharge;
  int32_t TaxPayType;
  int32_t UseBonusPercent;
  int32_t MaxPercent;
  // Two more settings the receipt's pay computation reads: the base of the
  // maximal percent and the rounding of the last payment.
  int32_t CalcPercentFrom;
  int32_t LastPayRoundRule;
};
#pragma pack(pop)

// Only these flags steer binding, change and rounding; the others (printing,
// terminals, reports) leave the sums alone.
constexpr TCurrencyFlag kKeyFlags[] = {cfNationalCurr,       cfReserveFiscal,      cfDiscountAllDishes,
                                       cfRestrictChangeOnThisInPay, cfRestrictThisInChange, cfBasicCurr,
                                       cfDontRoundChange,    cfUseComboCategory};

// The given cash state's current order goes back on every path (the order
// model's own scope works on the current station's state).
class TStateOrderScope {
 public:
  // FSaved is read in the initializer list, before the body replaces the current order; reading it
  // later would save the new order and the destructor would restore nothing.
  TStateOrderScope(TCashState* state, TOrder* order) : FState(state), FSaved(state->GetCurrentOrderKey()) {
    const int64_t key = order->GetOrderKey();
    FState->SetCurrentOrder(OrderIdentOfKey(key), VisitOfKey(key));
  }
  ~TStateOrderScope() { FState->SetCurrentOrder(OrderIdentOfKey(FSaved), VisitOfKey(FSaved)); }
  // A copy would run the destructor a second time and could put the saved order back over one set
  // in between.
  TStateOrderScope(const TStateOrderScope&) = delete;
  TStateOrderScope& operator=(const TStateOrderScope&) = delete;

 private:
  TCashState* FState;
  int64_t FSaved;
};

}  // namespace

namespace {

// Takes the dish as a number because RecordReceipt knows only the DishUNI of a binding, while
// MakePaySumKey starts from a TDish. Both must build their keys here, or a recorded dish would not
// be found again.
std::string PaySumKey(TCurrency* c, int32_t seat, bool hasDish, int32_t dishUNI) {
  TPaySumKeyBlock block;
  std::memset(&block, 0, sizeof(block));
  block.Seat = seat;
  block.HasDish = hasDish ? 1 : 0;
  block.Dish = hasDish ? dishUNI : 0;
  block.RateClass = int32_t(c->GetRateClass());
  block.FiscType = int32_t(c->GetFiscRegUnfiscType());
  TCurrencyType* type = c->GetCurrencyType();
  block.TypeKind = type ? int32_t(type->GetCurrencyFormat()) : -1;
  block.RoundRule = int32_t(c->FRoundRule);
  block.RoundMethod = int32_t(c->FRoundMethod);
  block.Group = int32_t(c->GetGroup());
  // Bit i stands for the position in kKeyFlags, not for the flag's own value: a currency with only
  // cfNationalCurr (0) and cfBasicCurr (5) gets 1 + 32 = 33. A flag that starts to affect the sums
  // must be added to that list, or two different setups would share an entry.
  for (size_t i = 0; i < std::size(kKeyFlags); ++i)
    if (c->GetFlags().Contains(kKeyFlags[i])) block.Flags |= 1u << i;
  block.Discount = int32_t(c->GetDiscount());
  block.CalcAsDiscount = int32_t(c->GetCalcAsDiscount());
  block.TipCharge = int32_t(c->FTipCharge);
  block.TaxPayType = int32_t(c->FTaxPayType);
  block.UseBonusPercent = c->FUseBonusPercent.value;
  block.MaxPercent = c->GetMaxPercent().value;
  block.CalcPercentFrom = int32_t(c->FCalcPercentFrom);
  block.LastPayRoundRule = int32_t(c->FLastPayRoundRule);
  std::string key(reinterpret_cast<const char*>(&block), sizeof(block));
  TLongSet256* limit = c->GetLimitDishes();
  // The block has a fixed size, so the limit bits can follow it without a separator and two
  // different setups cannot run together into the same bytes.
  key.append(reinterpret_cast<const char*>(limit->GetBits()), size_t(limit->GetByteSize()));
  return key;
}

}  // namespace

std::string MakePaySumKey(TCurrency* currency, int32_t seat, TDish* dish) {
  return PaySumKey(currency, seat, dish != nullptr, dish ? dish->GetUNI() : 0);
}

// ---- creation ------------------------------------------------------------------------

TOrderCachedCalculator::TOrderCachedCalculator(TOrderSessions* sessions, TCashState* cashState)
    : FSessions(sessions), FOrder(sessions ? sessions->GetOrder() : nullptr), FCashState(cashState) {
  // Estimates the entries as currencies x guests x (lines + 1), where the extra one is the
  // receipt's own entry. With 20 currencies, 4 guests and 9 lines that is 800, doubled to 1600; 60
  // currencies would give 4800 and are cut to 4096. The map still grows past this when needed.
  TReferentCollection* currencies = FindReferenceByNumber(kRefCurrencies);
  size_t capacity = currencies ? size_t(std::max(currencies->Count(), 0)) : 0;
  capacity *= size_t(std::max(1, FOrder ? FOrder->GetGuestsCount() : 0));
  if (FSessions && FSessions->GetCount() > 0) capacity *= size_t(FSessions->GetLineCount()) + 1;
  FCapacity = std::min(capacity * 2, kMaxInitialBuckets);
  FCache.reserve(FCapacity);
}

TIntfPtr<IOrderCachedCalculator> CreateOrderCachedCalculator(TOrderSessions* sessions, TCashState* cashState) {
  return TIntfPtr<IOrderCachedCalculator>(new TOrderCachedCalculator(sessions, cashState));
}

TCurrency* TOrderCachedCalculator::CurrencyOrBasic(TCurrency* currency) const {
  if (currency) return currency;
  return FOrder ? FOrder->GetBasicCurrency() : nullptr;
}

// An existing calculator is kept whatever cash state is passed, so the argument matters only when
// the first one is made. A cache miss also leaves its calculator here for later calls.
void TOrderCachedCalculator::EnsureCalculator(TCashState* cashState) {
  if (!FCalculator) FCalculator = CreateOrderCalculator(FOrder, cashState ? cashState : FCashState);
}

// ---- the cache -------------------------------------------------------------------------

TMoney TOrderCachedCalculator::GetPaySum(TCurrency* currency, int32_t seat, bool& canPay) {
  TMoney base{0}, amount{0};
  return GetPaySumEx(currency, seat, canPay, base, amount);
}

TMoney TOrderCachedCalculator::GetPaySumEx(TCurrency* currency, int32_t seat, bool& canPay, TMoney& baseAmount,
                                           TMoney& currencyAmount) {
  canPay = false;
  baseAmount = currencyAmount = TMoney(0);
  TCurrency* c = CurrencyOrBasic(currency);
  if (!FOrder || !FSessions || !FCashState || !c) return TMoney(0);
  // The key is built from the resolved currency, so a null currency and the order's basic one find
  // the same entry.
  const std::string key = MakePaySumKey(c, seat, nullptr);
  auto found = FCache.find(key);
  if (found == FCache.end()) {
    // A failing calculation leaves no entry: the next question tries again.
    try {
      TTempOrderSessions copy;
      copy.Assign(FSessions);
      FCalculator = CreateOrderCalculator(FOrder, FCashState);
      // Declared after the copy and inside the try, so the former order is back in the cash state
      // before the copy is destroyed and before the handler runs.
      TStateOrderScope current(FCashState, FOrder);
      // A seat's receipt exists only in a calculation by seats. That run records the receipts of
      // all its seats at once, so asking about seat 2 after seat 1 normally needs no new
      // calculation.
      if (FOrder->GetCalcBySeats() || seat > 0) {
        std::vector<tPrintCheckItem*> receipts;
        FCalculator->CalcOrderBySeats(&copy, FCashState, currency, FMode, receipts);
        for (tPrintCheckItem* receipt : receipts) RecordReceipt(receipt, c);
      } else if (tPrintCheckItem* receipt = FCalculator->CalcOrder(&copy, FCashState, currency, FMode)) {
        RecordReceipt(receipt, c);
      }
    } catch (...) {
      RethrowIfTaskTerminate();
      // The asked receipt may already have been stored when a later receipt threw, so its entry is
      // taken out again. Task termination is not treated as a failed calculation and leaves
      // through the rethrow above.
      FCache.erase(key);
    }
    found = FCache.find(key);
    // Also reached when the run succeeded but gave no receipt for this seat; canPay and both
    // amounts then keep the false and zeros set at the start.
    if (found == FCache.end()) return TMoney(0);
  }
  const TPaySumRec& rec = *found->second;
  canPay = rec.CanPay;
  baseAmount = rec.BaseAmount;
  currencyAmount = rec.CurrencyAmount;
  return rec.PaySum;
}

TMoney TOrderCachedCalculator::GetDishPaySum(TCurrency* currency, int32_t seat, TDish* dish) {
  TCurrency* c = CurrencyOrBasic(currency);
  if (!c || !dish) return TMoney(0);
  const std::string key = MakePaySumKey(c, seat, dish);
  auto found = FCache.find(key);
  if (found == FCache.end()) {
    bool canPay = false;
    // Runs only for its side effect of recording dish entries. If the whole order's receipt is
    // already cached, nothing is calculated and a dish without an entry gets 0.
    GetPaySum(currency, 0, canPay);
    found = FCache.find(key);
    if (found == FCache.end()) return TMoney(0);
  }
  return found->second->PaySum;
}

void TOrderCachedCalculator::RecordReceipt(tPrintCheckItem* receipt, TCurrency* c) {
  const int32_t seat = receipt->Seat;
  auto rec = std::make_unique<TPaySumRec>();
  rec->PaySum = receipt->GetAmountInCurrency(c, rec->CanPay, rec->CurrencyAmount, rec->BaseAmount);
  rec->FiscalSum = receipt->GetFiscalSum();
  FCache[MakePaySumKey(c, seat, nullptr)] = std::move(rec);

  // What c pays of each dish through its limited lines; the dishes are
  // rounded one after another, each carrying the rounding rest on.
  std::unordered_set<int32_t> dishes;
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) {
    TCheckCurrLine* line = receipt->GetCurrLine(i);
    // Only c's own lines count, without change and with a basic sum of zero or less. The test is
    // by ident, though the stored result also answers for other currencies with an equal key.
    if (!line || line->Sifr != c->GetIdent() || line->ChangeExists() || line->GetBasicSum().value > 0) continue;
    for (int32_t k = 0; k < line->GetBindingCount(); ++k) {
      IPayLineBinding* link = line->GetBinding(k);
      auto* binding = link ? dynamic_cast<tPayBinding*>(link->GetBindingItem()) : nullptr;
      if (!binding || binding->GetState() == disDeleted) continue;
      std::unique_ptr<TPaySumRec>& dishRec = FCache[PaySumKey(c, seat, true, binding->DishUNI)];
      if (!dishRec) dishRec = std::make_unique<TPaySumRec>();
      // A dish may be bound several times, so the base amounts add up and the conversion below
      // starts again from the total: parts of 300 and 200 are converted once as 500, not rounded
      // separately.
      dishRec->BaseAmount = TMoney(dishRec->BaseAmount.value + binding->GetPaySum().value);
      tPrintCheckItem* bindingReceipt = binding->GetReceipt();
      dishRec->FiscalSum = bindingReceipt ? bindingReceipt->GetFiscalSum() : TMoney(0);
      // From the basic currency into c at the line's own rate.
      const int64_t rate = line->DBKurs.value > 0 ? line->DBKurs.value : c->GetCurrencyRate().value;
      dishRec->CurrencyAmount = MulMoneyRatio(c->FRoundMethod, dishRec->BaseAmount, rate, line->GetBasicRate().value);
      dishes.insert(binding->DishUNI);
    }
  }
  int64_t rest = 0;
  // With rounding to the nearest 100, amounts of 1040 and 1030 go like this: 1040 pays 1000 and
  // leaves 40, then 1070 pays 1100 and leaves -30. The payments plus the last rest equal the exact
  // total of 2070. The set gives no fixed order of dishes.
  for (int32_t dish : dishes) {
    TPaySumRec& dishRec = *FCache[PaySumKey(c, seat, true, dish)];
    const int64_t wanted = dishRec.CurrencyAmount.value + rest;
    dishRec.PaySum = RoundMoneySigned(c->FRoundRule, c->FRoundMethod, TMoney(wanted));
    rest = wanted - dishRec.PaySum.value;
  }
}

// ---- the caller's own calculations ----------------------------------------------------------

tPrintCheckItem* TOrderCachedCalculator::CalcOrder(TOrderSessions* sessions, TCashState* cashState,
                                                   TCurrency* currency, uint8_t mode) {
  // Cleared before the calculation, so an exception leaves an empty cache rather than answers from
  // the earlier state. It also reaches the caller, and the listeners stay queued for the next
  // successful run.
  FCache.clear();
  EnsureCalculator(cashState);
  tPrintCheckItem* receipt = FCalculator->CalcOrder(sessions, cashState, currency, mode);
  if (TCurrency* c = CurrencyOrBasic(currency); c && receipt) RecordReceipt(receipt, c);
  // Comes after recording, so a listener that asks for a pay sum finds the fresh entries.
  NotifyListeners();
  return receipt;
}

void TOrderCachedCalculator::CalcOrderBySeats(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency,
                                              uint8_t mode, std::vector<tPrintCheckItem*>& receipts) {
  FCache.clear();
  EnsureCalculator(cashState);
  FCalculator->CalcOrderBySeats(sessions, cashState, currency, mode, receipts);
  if (TCurrency* c = CurrencyOrBasic(currency))
    for (tPrintCheckItem* receipt : receipts) RecordReceipt(receipt, c);
  NotifyListeners();
}

tPrintCheckItem* TOrderCachedCalculator::CalcOrderForSeat(TOrderSessions* sessions, TCashState* cashState,
                                                          TCurrency* currency, uint8_t mode, int32_t seat) {
  std::vector<tPrintCheckItem*> receipts;
  CalcOrderBySeats(sessions, cashState, currency, mode, receipts);
  tPrintCheckItem* result = nullptr;
  // Goes through the whole list, so the last receipt with that seat wins. The calculation is not
  // limited to the seat: the cache holds the results of the others too.
  for (tPrintCheckItem* receipt : receipts)
    if (receipt && receipt->Seat == seat) result = receipt;
  return result;
}

void TOrderCachedCalculator::NotifyListeners() {
  // Each listener is told once; one that adds another is not told twice.
  while (!FListeners.empty()) {
    // The local reference keeps the listener alive after it leaves the list. It is removed before
    // the call, so a calculation started from inside OrderCalculated does not tell it again; a
    // listener added there is told in this same loop.
    TIntfPtr<IInterface> first = FListeners.front();
    FListeners.erase(FListeners.begin());
    if (auto* listener = dynamic_cast<IOrderCachedCalculatorListener*>(first.Get())) listener->OrderCalculated(this);
  }
}

QV_CLASS_IMPL(TOrderCachedCalculator)

}  // namespace qv
