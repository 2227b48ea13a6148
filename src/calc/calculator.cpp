#include "calc/calculator.h"

#include <cmath>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "base/text/numeric.h"
#include "calc/calclog.h"
#include "calc/ordertotals.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "catalogue/unigen.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "orders/sessionview.h"
#include "platform/clock.h"
#include "platform/taskterminate.h"
#include "refs/functions/sysparams.h"

namespace qv {

namespace {

constexpr int32_t kParamLogFile = 43;

tErrorDescriptor erStateOrder{.Code = 3021, .SkipOSError = true,
                              .Text = "Internal error: state current order must be equal with sessions order"};
tErrorDescriptor erTooManyRestarts{.Code = 3590, .SkipOSError = true,
                                   .Text = "Order %s: calculation started again %d times after dish splits, given up"};

// The cash state's session key, its sessions object and the sessions'
// number generator belong to the calculation for the while; every exit puts
// them back, failures included.
class TCalcContextScope {
 public:
  TCalcContextScope(TCashState* state, TOrderSessions* sessions)
      : FState(state), FView(sessions), FSavedKey(state->GetCurrentSessionKey()),
        FSavedSessions(state->GetTempSessions()), FGenerator(sessions->GetUNIGenerator()),
        FSavedMode(FGenerator->GetPerClassMode()) {
    FGenerator->SetPerClassMode(true);
    FState->SetTempSessions(&FView);
  }
  ~TCalcContextScope() {
    FGenerator->SetPerClassMode(FSavedMode);
    FState->SetTempSessions(FSavedSessions);
    try {
      FState->SetCurrentSession(FSavedKey);
    } catch (...) {  // catch-all: no throw
      // The key was current a moment ago; a failure to find its order again
      // leaves the state as the calculation left it rather than escaping a
      // destructor.
    }
  }
  TCalcContextScope(const TCalcContextScope&) = delete;
  TCalcContextScope& operator=(const TCalcContextScope&) = delete;

 private:
  TCashState* FState;
  TOrderSessionsView FView;
  TSessionKey FSavedKey;
  ICashStateSessions* FSavedSessions;
  IUNIGenerator* FGenerator;
  bool FSavedMode;
};

int32_t ElapsedMs(TDateTime start) {
  return int32_t(std::llround((platform::Clock().Now() - double(start)) * kMsPerDay));
}

uint32_t SeedOf(int32_t orderIdent, int32_t visit) {
  return (uint32_t(orderIdent) << 3) ^ uint32_t(visit);
}

}  // namespace

void CheckStateOrder(TCashState* state, TOrderSessions* sessions) {
  if (state->GetCurrentOrderKey() != MakeOrderKey(sessions->OrderIdent, sessions->Visit))
    RaiseCodedError(erStateOrder, {});
}

// ---- creation ------------------------------------------------------------------------

TCalculator::TCalculator(TOrder* order, TCashState* cashState, bool option223)
    : FOption223(option223), FOrder(order), FCashState(cashState) {
  // The log library learns of the area; nothing is read back.
  NeedProcessForCode(kCalcLogArea);
  if (cashState) {
    FLogFileName = cashState->GetParamText(kParamLogFile);
    FBindingMode = int32_t(cashState->GetParamValue(kParamBindingMode));
  }
  FBaseCurrency = order ? order->GetBasicCurrency() : nullptr;
}

TCalculator::~TCalculator() = default;

TIntfPtr<IOrderCalculator> CreateOrderCalculator(TOrder* order, TCashState* cashState) {
  return TIntfPtr<IOrderCalculator>(new TCalculator(order, cashState, cashState && cashState->GetParamBool(kParamRedistributeDiscounts)));
}

// ---- the trace -------------------------------------------------------------------------

bool TCalculator::LogOn() { return NeedProcessForCode(kCalcLogArea); }

void TCalculator::Log(std::string_view line) {
  if (LogOn()) OutLogString(kCalcLogArea, line);
}

void TCalculator::Log(std::string_view format, std::initializer_list<TConstArg> args) {
  if (LogOn()) OutLogString(kCalcLogArea, Format(format, args));
}

std::string TCalculator::NameCode(TReferentItem* item) {
  if (!item) return "nil(0)";
  return item->Name() + "(" + std::to_string(item->GetCode()) + ")";
}

void TCalculator::LogCalcHeader(bool bySeats, TCurrency* currency) {
  PointCalcLogAt(FLogFileName);
  if (!LogOn()) return;
  Log("*");
  Log("*");
  const std::string name = FOrder ? FOrder->GetOrderName() : std::string();
  const char* kind = bySeats ? " by seats" : "";
  if (currency)
    Log("Calc order %s%s, currency %s(%d)", {name, kind, currency->Name(), currency->GetCode()});
  else
    Log("Calc order %s%s, no calc currency", {name, kind});
}

void TCalculator::ResetSteps() {
  StepState.fill(0);
  StepCount.fill(0);
  BindingChanged = false;
}

void TCalculator::TooManyRestarts() {
  RaiseCodedError(erTooManyRestarts, {FOrder ? FOrder->GetOrderName() : std::string(), kMaxCalcRestarts});
  // A raising descriptor never comes back.
  AssertionFailed("TooManyRestarts: the coded error did not raise", kCalcAssertModule, __LINE__);
}

int32_t TCalculator::GuestSeats() const {
  TVisit* visit = FOrder ? FOrder->GetVisit() : nullptr;
  return visit ? std::min(visit->GetStartGuestCnt(), 255) : 0;
}

bool TCalculator::SeatHoldsLines(uint8_t seat) const {
  if (!FSessions) return false;
  // Session by session: asking the container for its lines by index walks
  // the sessions again for every line.
  for (int32_t s = 0; s < FSessions->GetCount(); ++s) {
    TOrderSession* session = FSessions->GetSession(s);
    TCheckItemList* lines = session ? session->GetLines() : nullptr;
    for (int32_t i = 0; lines && i < lines->GetCount(); ++i) {
      TCheckItem* line = lines->GetItem(i);
      if (!line->IsActive()) continue;
      if (auto* pay = dynamic_cast<TPayLine*>(line); pay && pay->Seat == seat) return true;
      auto* dish = dynamic_cast<TDish*>(line);
      if (!dish) continue;
      if (dish->Seat == seat) return true;
      if (tPayBindings* bindings = dish->GetPayBindings())
        for (int32_t k = 0; k < bindings->GetCount(); ++k)
          if (tPayBinding* b = bindings->GetBinding(k); b && b->IsActive() && b->Seat == seat) return true;
    }
  }
  return false;
}

// ---- the whole order -----------------------------------------------------------------------

tPrintCheckItem* TCalculator::CalcOrder(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency,
                                        uint8_t mode) {
  tPrintCheckItem* result = nullptr;
  // A dish split by the discounts asks for the whole calculation again: a
  // loop, not a recursion, and a bounded one.
  for (int32_t restarts = 0;; ++restarts) {
    if (CalcOrderOnce(sessions, cashState, currency, mode, result)) return result;
    if (restarts >= kMaxCalcRestarts) TooManyRestarts();
  }
}

bool TCalculator::CalcOrderOnce(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency, uint8_t mode,
                                tPrintCheckItem*& result) {
  QV_ASSERT(sessions && cashState, kCalcAssertModule, "CalcOrder: no sessions or no cash state");
  // The order the cash state holds must be the sessions' order.
  CheckStateOrder(cashState, sessions);
  // The order as the cash state keys it (the sessions' own when it has none).
  const TDateTime start = platform::Clock().Now();
  const int64_t key = cashState->GetCurrentOrderKey();
  FOrder = FindOrderByKey(key, 1);
  if (!FOrder) FOrder = sessions->GetOrder();
  QV_ASSERT(FOrder, kCalcAssertModule, "CalcOrder: the sessions have no order");
  FCashState = cashState;
  FSessions = sessions;
  FMode = mode;
  LogCalcHeader(false, currency);
  // A seed of the order's own, so a recalculation splits the same way.
  FRandomSeed = SeedOf(sessions->OrderIdent, sessions->Visit);
  TOwnRandomSeed ownSeed(FRandomSeed);
  FOption223 = cashState->GetParamBool(kParamRedistributeDiscounts);
  ResetSteps();
  // The cash state and the sessions the rule sets read while this runs.
  TCalcContextScope context(cashState, sessions);
  // Every sum is held in the order's basic currency.
  FBaseCurrency = FOrder->GetBasicCurrency();
  Log("CalcOrder: BaseCurrency %s(%d)", {FBaseCurrency ? FBaseCurrency->Name() : std::string("nil"),
                                          FBaseCurrency ? FBaseCurrency->GetCode() : 0});
  // The receipt: a print error ends the calculation with it.
  tPrintCheckItem* receipt = PrepareReceipts(sessions, false, currency);
  QV_ASSERT(receipt, kCalcAssertModule, "CalcOrder: no receipt of the order");
  if (receipt->GetPrintError()) {
    result = receipt;
    return true;
  }
  // Discounts the order may no longer have go, automatic and combo ones come.
  WithdrawForeignCardDiscounts(sessions);
  AddAutoDiscounts(sessions);
  AddComboDiscounts(sessions);
  // Each payment line turned into the basic currency.
  TVisit* visit = FOrder->GetVisit();
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) PrepareCurrLine(receipt->GetCurrLine(i), true, visit);
  // Discount sums; a discount that changed what the others see starts over.
  try {
    CalcDiscounts(false, visit);
  } catch (const TNeedRecalcDiscounts&) {
    return false;
  }
  Log("Calc loop starting... (%d msecs of CalcOrder)", {ElapsedMs(start)});
  // Payments bound to dishes over the seats not yet closed.
  TLongSet256 closed;
  closed.Assign(sessions->GetSeatsClosed());
  CalcLoop(sessions, start, closed, false, currency, receipt);
  // The currency reserve and a change given as a tip settle the receipt.
  ApplyCurrencyReserve(receipt, currency);
  ChangeToTip(receipt);
  receipt->Calculated = true;
  // Taxes over the bound receipt.
  CalcReceiptTaxes(receipt);
  FinishDiscounts();
  CalcAwardsPenalties({receipt});
  // The order's state follows the calculation (unless its visit is being edited).
  UpdateOrderState(FOrder, sessions, GetCurrentCashState(), visit && !visit->IsEditing());
  result = receipt;
  return true;
}

// ---- one receipt per seat ------------------------------------------------------------------

void TCalculator::CalcOrderBySeats(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency,
                                   uint8_t mode, std::vector<tPrintCheckItem*>& receipts) {
  for (int32_t restarts = 0;; ++restarts) {
    if (CalcOrderBySeatsOnce(sessions, cashState, currency, mode, receipts)) return;
    if (restarts >= kMaxCalcRestarts) TooManyRestarts();
  }
}

bool TCalculator::CalcOrderBySeatsOnce(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency,
                                       uint8_t mode, std::vector<tPrintCheckItem*>& receipts) {
  QV_ASSERT(sessions && cashState, kCalcAssertModule, "CalcOrderBySeats: no sessions or no cash state");
  const TDateTime start = platform::Clock().Now();
  FOrder = FindOrderByKey(cashState->GetCurrentOrderKey(), 1);
  if (!FOrder) FOrder = sessions->GetOrder();
  QV_ASSERT(FOrder, kCalcAssertModule, "CalcOrderBySeats: the sessions have no order");
  FCashState = cashState;
  FSessions = sessions;
  FMode = mode;
  FLogFileName = cashState->GetParamText(kParamLogFile);
  LogCalcHeader(true, currency);
  FRandomSeed = SeedOf(sessions->OrderIdent, sessions->Visit);
  TOwnRandomSeed ownSeed(FRandomSeed);
  FOption223 = cashState->GetParamBool(kParamRedistributeDiscounts);
  ResetSteps();
  receipts.clear();
  receipts.reserve(10);
  TCalcContextScope context(cashState, sessions);
  FBaseCurrency = FOrder->GetBasicCurrency();
  const std::string base = FBaseCurrency ? FBaseCurrency->Name() : std::string("nil");
  const int32_t baseCode = FBaseCurrency ? FBaseCurrency->GetCode() : 0;
  Log("CalcOrderBySeats: BaseCurrency %s(%d)", {base, baseCode});
  PrepareReceipts(sessions, true, currency);
  AddAutoDiscounts(sessions);
  AddComboDiscounts(sessions);
  TVisit* visit = FOrder->GetVisit();
  receipts.clear();
  const int32_t guests = GuestSeats();
  for (int32_t seat = 1; seat <= guests; ++seat) {
    tPrintCheckItem* receipt = FReceipts[size_t(seat)];
    if (!receipt || !SeatHoldsLines(uint8_t(seat))) continue;
    receipts.push_back(receipt);
    for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) PrepareCurrLine(receipt->GetCurrLine(i), true, visit);
    receipt->Calculated = true;
  }
  try {
    CalcDiscounts(true, visit);
  } catch (const TNeedRecalcDiscounts&) {
    return false;
  }
  Log("BaseCurrency %s(%d)", {base, baseCode});
  Log("Calc loop starting... (%d msecs of CalcOrderBySeats)", {ElapsedMs(start)});
  TLongSet256 closed;
  closed.Assign(sessions->GetSeatsClosed());
  const bool single = receipts.size() == 1;
  CalcLoop(sessions, start, closed, !single, currency, single ? receipts.front() : nullptr);
  // Each step finishes every seat before the next step starts.
  for (tPrintCheckItem* receipt : receipts) ApplyCurrencyReserve(receipt, currency);
  for (tPrintCheckItem* receipt : receipts) ChangeToTip(receipt);
  for (tPrintCheckItem* receipt : receipts) CalcReceiptTaxes(receipt);
  FinishDiscounts();
  CalcAwardsPenalties(receipts);
  UpdateOrderState(FOrder, sessions, cashState, visit && !visit->IsEditing());
  return true;
}

// ---- the discount work list ----------------------------------------------------------------

TDiscountItem* TCalculator::TakeBackDeletedDiscount(TReferentItem* discount, TChargeSource source, uint8_t seat,
                                                    TChargeLocalization localization, TCurrency* currency) {
  for (int32_t i = 0; i < FDeletedList.Count(); ++i) {
    TDiscountSumInfo* info = FDeletedList.Item(i);
    TDiscountItem* line = info->GetLine();
    if (!line || static_cast<TReferentItem*>(line->GetDiscount()) != discount || line->ChargeSource != source) continue;
    const bool orderLevel = line->Localization == chlOrder || line->Localization == chlVisit;
    if (orderLevel != (seat == 0) || line->Seat != seat) continue;
    if (localization == chlVisit && line->Localization == chlOrder) continue;
    line->ForceState(info->SavedState, false);
    info->Reused = true;
    if (currency) info->AllDishes = currency->GetFlag(cfDiscountAllDishes);
    FWorkList.Add(FDeletedList.Extract(info));
    Log("Discount %s(%d) from \"to delete\" list added to work list.",
        {line->GetName(), line->GetRefItem() ? line->GetRefItem()->GetCode() : 0});
    return line;
  }
  return nullptr;
}

void TCalculator::AddDiscountSum(TDiscountItem* line, TCurrency* currency) {
  FWorkList.Add(std::make_unique<TDiscountSumInfo>(line, FBaseCurrency, currency));
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TNeedRecalcDiscounts)
QV_CLASS_IMPL(TCalculator)
}  // namespace qv
