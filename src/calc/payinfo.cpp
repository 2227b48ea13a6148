// The payments of a receipt before anything is bound: its currency lines
// made from the order's pay lines in a fixed currency order, the bans and
// negative amounts refused, and the round addition that lets the last line
// hold a rest its currency's coins cannot pay.
#include <algorithm>

#include "base/errors/coded.h"
#include "base/text/qvutils.h"
#include "calc/calculator.h"
#include "catalogue/currencies.h"
#include "catalogue/ordertypes.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/orderutil.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "refs/model/refindex.h"

namespace qv {

namespace {

constexpr int32_t kPayOrderTypes = 32;
// The largest round addition searched for, in hundredths of the base
// currency: a search that passes it has met rates it cannot settle.
constexpr int64_t kMaxRoundAddition = 1000000;

tErrorDescriptor erCurrencyBanned{.Code = 3025, .SkipOSError = true,
                                  .Text = "Pay with currency %s(%d) can not be used with order type %s(%d)"};
tErrorDescriptor erNegativeCurrency{.Code = 3076, .SkipOSError = true,
                                    .Text = "Negative amount of currency %s(%d):%s"};
tErrorDescriptor erRoundAdditionRange{.Code = 3591, .SkipOSError = true,
                                      .Text = "Round addition of currency %s(%d) not found below %d (rate %d, basic rate %d)"};

tPrintCheckItem* ReceiptOfLine(TCheckCurrLine* line) {
  IPayLineReceipt* receipt = line ? line->GetReceipt() : nullptr;
  return receipt ? dynamic_cast<tPrintCheckItem*>(receipt->GetReceiptItem()) : nullptr;
}

bool IsChangeLine(const TPayLine* pay) { return pay->ChangeForCurr != 0; }

int32_t CurrencyCode(TCurrency* currency) { return currency ? currency->GetCode() : 0; }
std::string CurrencyName(TCurrency* currency) { return currency ? currency->Name() : std::string(); }

}  // namespace

// ---- the currency lines of a receipt ------------------------------------------------------

void TCalculator::InitPayInfo(tPrintCheckItem* receipt, TCurrency* currency, const std::vector<TPayLine*>& payLines) {
  // A receipt not yet printed takes the base currency's rate of now; the
  // payments of its seat (and the seatless ones without a line) count.
  if (!receipt->IsBill && receipt->PrintTry == 0)
    receipt->BasicRate = FBaseCurrency ? FBaseCurrency->GetCurrencyRate() : TRate(10000);
  std::vector<TPayLine*> pays;
  for (TPayLine* pay : payLines)
    if (pay->IsActive() && (pay->Seat == receipt->Seat || (pay->Seat == 0 && !pay->GetCurrLine()))) pays.push_back(pay);
  // The currencies in the order their lines are made: the asked currency
  // first, then those of the payments.
  std::vector<TCurrency*> order;
  if (currency)
    for (TPayLine* pay : pays)
      if (!IsChangeLine(pay) && !pay->IsReceiptPrepay() && pay->GetEffectiveCurrency() == currency) {
        order.push_back(currency);
        break;
      }
  for (TPayLine* pay : pays) {
    if (IsChangeLine(pay)) continue;
    TCurrency* c = pay->GetEffectiveCurrency();
    if (!c || std::find(order.begin(), order.end(), c) != order.end()) continue;
    if (c->GetFlag(cfUseCurrencyLimitation)) CheckCurrencyBans(receipt, c);
    const int32_t discount = int32_t(c->GetDiscount());
    size_t at = 0;
    if (!c->GetFlag(cfDiscountAllDishes) && discount != 0)
      for (size_t k = 0; k < order.size(); ++k)
        if (!order[k]->GetFlag(cfDiscountAllDishes) && int32_t(order[k]->GetDiscount()) == discount) {
          at = k;
          break;
        }
    order.insert(order.begin() + std::ptrdiff_t(at), c);
  }
  // Each currency's prepayments and tare first, then its other payments.
  for (TCurrency* c : order) {
    for (TPayLine* pay : pays)
      if (pay->IsPrepayOrTare()) ProcessPay(receipt, pay, c);
    for (TPayLine* pay : pays)
      if (!pay->IsPrepayOrTare()) ProcessPay(receipt, pay, c);
  }
  // A currency line that took more back than was paid is refused.
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) {
    TCheckCurrLine* line = receipt->GetCurrLine(i);
    if (!line) continue;
    if (line->OriginalSum < 0) {
      TCurrency* c = line->GetCurrency();
      RaiseCodedError(erNegativeCurrency, {CurrencyName(c), CurrencyCode(c), line->GetOwnerInfo()});
    }
    line->StepCount = 0;
  }
  // A currency of a group pays without limit; else the last line takes what
  // rounding adds to it.
  if (currency && int32_t(currency->GetGroup()) != 0) {
    AddUnlimitedLine(receipt, currency);
  } else if (receipt->GetCurrLineCount() > 0 && (FBindingMode & 0xFF) == 0) {
    TCheckCurrLine* last = receipt->GetCurrLine(receipt->GetCurrLineCount() - 1);
    const TMoney addition = GetRoundAddition(last, true);
    if (addition > 0) {
      last->SetBasicSum(TMoney(last->GetBasicSum() + addition));
      TCurrency* c = last->GetCurrency();
      Log("InitPayInfo: Round addition %d for CurrLine %s(%d)\"%s\", now BasicSum=%d",
          {addition.value, CurrencyName(c), CurrencyCode(c), last->GetOwnerInfo(), last->GetBasicSum().value});
    }
  }
}

void TCalculator::ProcessPay(tPrintCheckItem* receipt, TPayLine* pay, TCurrency* currency) {
  if (pay->GetEffectiveCurrency() != currency) return;
  const std::string owner = IsChangeLine(pay) ? pay->ChangeForOwnerInfo : pay->GetOwnerInfo();
  // A payment not yet on the receipt joins it (a prepayment stays where it is).
  if (!pay->IsPrepay && receipt->GetPayLines()->IndexOf(pay) < 0) pay->SetReceipt(receipt->GetReceiptLink());
  // The line of the payment's currency and owner.
  TCheckCurrLine* line = receipt->GetOrAddCurrLine(currency, owner, true);
  TCurrency* payCurrency = pay->GetCurrency();
  // A payment made as a discount only names the line's owner.
  if (pay->AsDiscountUNI != 0) {
    line->PayUNIForOwnerInfo = pay->GetUNI();
    Log("InitPayInfo:Process pay as discount: Pay for %s(%d) added to CurrLine %s(%d)\"%s\"",
        {CurrencyName(payCurrency), CurrencyCode(payCurrency), CurrencyName(currency), CurrencyCode(currency),
         line->GetOwnerInfo()});
    return;
  }
  line->AddPayLine(pay, !line->ChangeExists());
  if (LogOn())
    Log("InitPayInfo:CheckAddPay: Pay for %s(%d) original %d basic %d added to CurrLine %s(%d)\"%s\", now BasicSum=%d",
        {CurrencyName(payCurrency), CurrencyCode(payCurrency), pay->OriginalSum.value, pay->GetBasicSum().value,
         CurrencyName(currency), CurrencyCode(currency), line->GetOwnerInfo(), line->GetBasicSum().value});
}

TCheckCurrLine* TCalculator::AddUnlimitedLine(tPrintCheckItem* receipt, TCurrency* currency) {
  TCheckCurrLine* line = receipt->GetOrAddCurrLine(currency, tPrintCheckItem::CheckCalcText(), true);
  if (line) line->Unlimited = true;
  return line;
}

// ---- round additions ------------------------------------------------------------------------

bool TCalculator::IsRoundingRemainder(tPrintCheckItem* receipt, TCurrency* currency, bool firstPayment,
                                      TCurrency* baseCurrency, TRate lineRate, TRate currencyRate, TMoney amount) {
  if (amount == 0) return true;
  if (!currency) return false;
  if (amount > 0)
    if (TCurrencyType* type = currency->GetCurrencyType(); type && type->GetCurrencyFormat() == pltOneDishOnly)
      return true;
  if (currency->GetFlag(cfDontRoundChange)) return false;
  // As a payment in the currency: converted, then rounded to its coins.
  const TMoney inCurrency = MulMoneyRatio(currency->FRoundMethod, amount, currencyRate, lineRate);
  const TMoney paid = RoundMoneySigned(currency->FRoundRule, currency->FRoundMethod, inCurrency);
  // In the base currency at 1.0000, rounded to its coins.
  const TMoney inBase = baseCurrency ? RoundMoneySigned(baseCurrency->FRoundRule, baseCurrency->FRoundMethod, amount)
                                     : amount;
  if (paid == 0 || inBase == 0) return true;
  // Half a unit between two currencies that both pay in halves, on a
  // receipt that does not round its last payment by itself.
  return firstPayment && (amount == 50 || amount == -50) && currency->FRoundRule == rr50Cents && baseCurrency &&
         baseCurrency->FRoundRule == rr50Cents && !(receipt && receipt->UsesLastPayRounding());
}

TMoney TCalculator::GetRoundAddition(TCheckCurrLine* line, bool flag) {
  TCurrency* currency = line ? line->GetCurrency() : nullptr;
  // A currency that does not round its change adds nothing.
  if (!currency || currency->GetFlag(cfDontRoundChange)) return TMoney(0);
  tPrintCheckItem* receipt = ReceiptOfLine(line);
  const TRate basicRate =
      receipt ? receipt->BasicRate : (FBaseCurrency ? FBaseCurrency->GetCurrencyRate() : TRate(10000));
  // The currency's rounding step in the base currency.
  const TMoneyRoundRule baseRule = FBaseCurrency ? FBaseCurrency->FRoundRule : rr1Cent;
  const int64_t step = MulMoneyRatioRounded(currency->FRoundMethod, baseRule,
                                            TMoney(MoneyRoundSteps[currency->FRoundRule]), line->DBKurs, basicRate);
  // How far the line's sum is from the step, by the currency's rounding method.
  int64_t x = 0;
  switch (currency->FRoundMethod) {
    case rrMath:
    case rrHalfDown:
    case rrHalfRandom:
    case rrBank:
      x = step / 2;
      break;
    case rrAllDown:
      x = step;
      break;
    default:
      x = 0;
      break;
  }
  TCurrency* national = FOrder ? FOrder->GetNationalCurrency() : nullptr;
  const bool first = flag || line->Unlimited;
  auto passes = [&](int64_t amount) {
    return amount == 0 ||
           IsRoundingRemainder(receipt, currency, first, national, basicRate, line->DBKurs, TMoney(-amount));
  };
  // Add cents while the line stays a rounding rest; a sum past the limit is refused.
  if (passes(x)) {
    while (passes(x + 1)) {
      if (++x >= kMaxRoundAddition)
        RaiseCodedError(erRoundAdditionRange, {CurrencyName(currency), CurrencyCode(currency), kMaxRoundAddition,
                                               line->DBKurs.value, basicRate.value});
    }
    return TMoney(x);
  }
  while (!passes(x)) --x;
  return TMoney(x);
}

void TCalculator::RecalcCurrLineBasicSum(TCheckCurrLine* line) {
  int64_t sum = 0;
  TPayLineItems* own = line->GetPayLines();
  for (int32_t i = 0; i < own->GetCount(); ++i)
    if (TPayLine* pay = own->GetPayLine(i)) sum += pay->GetBasicSum().value;
  if (tPrintCheckItem* receipt = ReceiptOfLine(line)) {
    TPayLineItems* pays = receipt->GetPayLines();
    for (int32_t i = 0; i < pays->GetCount(); ++i)
      if (TPayLine* pay = pays->GetPayLine(i); pay && pay->GetCurrLine() == line && own->IndexOf(pay) < 0)
        sum += pay->GetBasicSum().value;
  }
  line->SetBasicSum(TMoney(sum));
}

void TCalculator::RemoveLastCurrlineRound(tPrintCheckItem* receipt) {
  if (receipt->GetCurrLineCount() == 0) return;
  TCheckCurrLine* last = receipt->GetCurrLine(receipt->GetCurrLineCount() - 1);
  if (GetRoundAddition(last, true) <= 0) return;
  RecalcCurrLineBasicSum(last);
  TCurrency* c = last->GetCurrency();
  Log("RemoveLastCurrlineRound: CurrLine %s(%d)\"%s\", now BasicSum=%d",
      {CurrencyName(c), CurrencyCode(c), last->GetOwnerInfo(), last->GetBasicSum().value});
}

// ---- currency tests ------------------------------------------------------------------------

bool TCalculator::CanPayTogether(TCheckCurrLine* line, TCurrency* currency, uint8_t mode) {
  TCurrency* own = line->GetCurrency();
  if (!currency || line->Sifr == currency->GetIdent() || line->GetBasicSum() == 0) return true;
  if (!own) return true;
  const int32_t group = int32_t(currency->GetGroup()), ownGroup = int32_t(own->GetGroup());
  if (mode == 1 && group != 0 && ownGroup != 0 && !currency->GetLimitDishes()->Equals(*own->GetLimitDishes())) {
    if (group != ownGroup || currency->GetLimitDishes()->Intersects(*own->GetLimitDishes())) return false;
  }
  if (currency->FAlcoholViaWriteOffActs != own->FAlcoholViaWriteOffActs && ReceiptHasGroupDish(ReceiptOfLine(line)))
    return false;
  if (currency->IsPayAsDiscount() || (mode == 0 && currency->GetFlag(cfReserveFiscal))) return ownGroup == 0;
  return true;
}

void TCalculator::CheckCurrencyBans(tPrintCheckItem* receipt, TCurrency* currency) {
  TOrderSessionBase* session = receipt->GetSessionObj();
  TOrderSessionsBase* container = session ? session->GetSessions() : nullptr;
  auto* order = container ? dynamic_cast<TOrder*>(container->GetOrderObject()) : nullptr;
  receipt->ForEachBinding([&](tPayBinding* binding) {
    TDish* dish = binding->GetDish();
    int32_t orderType = dish && dish->COT != 0 && dish->COT != kNoChangeableOrderType ? dish->COT : 0;
    if (orderType == 0 && order) orderType = order->GetCOT();
    auto* item = dynamic_cast<TCustomCurrenciesBannedItem*>(FindReferentItem(kPayOrderTypes, orderType, false));
    if (item && item->IsBanned(currency->GetIdent()))
      RaiseCodedError(erCurrencyBanned, {CurrencyName(currency), CurrencyCode(currency), item->Name(), item->GetCode()});
  });
}

}  // namespace qv
