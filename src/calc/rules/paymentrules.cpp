// The rules of payments: whether a currency may pay the order (its minimum,
// the bans of the order's type and category, what the calculation lets it
// pay when change is restricted or it is limited), whether it may pay now
// (card-reader payments, visit payments, one-dish currencies, payments as
// discounts) and whether it may take a prepayment.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/lang/localize.h"
#include "base/text/format.h"
#include "base/text/qvutils.h"
#include "calc/rules/suithandlers.h"
#include "catalogue/currencies.h"
#include "catalogue/ordertypes.h"
#include "catalogue/params.h"
#include "catalogue/salerefs.h"
#include "orders/cashstate.h"
#include "orders/cashstateutil.h"
#include "orders/dishes.h"
#include "orders/mcrpays.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "orders/orderutil.h"
#include "orders/sessions.h"
#include "calc/rules/rulerefs.h"
#include "refs/functions/sysparams.h"
#include "refs/values/refnos.h"

namespace qv {

// Unlike the descriptors in the unnamed namespace below, this one has external linkage, so its
// name must stay unique across the program. CheckOrderCurrency fills the placeholder with the name
// of the order type that bans the currency.
tErrorDescriptor erCurrencyOrderType{.Code = 3151, .SkipOSError = true,
                                     .Text = "This currency do not suit selected order type (\"%s\")."};

namespace {

// The prepayment accounting that takes prepayments as a deposit, in cash only.
constexpr int32_t kPrepayAsDeposit = 2;
// A percent that limits nothing.
constexpr int32_t kWholePercent = 10000;

// The arguments passed to SetFailure must match the placeholders of the text in number, order and
// kind. Here that is one string, the minimum already formatted by the currency's rounding rule.
tErrorDescriptor erMinimalPayment{.Code = 3033, .SkipOSError = true,
                                  .Text = "Minimal payment for this currency is %s."};
tErrorDescriptor erCurrencyCategory{.Code = 3152, .SkipOSError = true,
                                    .Text = "This currency do not suit selected order category (\"%s\")."};
tErrorDescriptor erLimitedBeforeUnfiscal{.Code = 3447, .SkipOSError = true,
                                         .Text = "There are limited payment before unfiscal payment"};
// Takes the currency's name first and its code second, the order in which CheckOrderCurrency
// passes them.
tErrorDescriptor erCannotPayDishes{.Code = 3059, .SkipOSError = true,
                                   .Text = "It is impossible to pay dishes by currency %s (code=%d)."};
tErrorDescriptor erMaximalPay{.Code = 3062, .SkipOSError = true,
                              .Text = "Maximal pay is %s. No changes for this currency."};
tErrorDescriptor erReceiptRestricted{.Code = 3106, .SkipOSError = true,
                                     .Text = "Receipt of the currency \"%s\" is restricted."};
tErrorDescriptor erOnlyViaVisit{.Code = 3277, .SkipOSError = true,
                                .Text = "This order can be paid only via visit since visit payment exist"};
tErrorDescriptor erNoDishesForCurrency{.Code = 3340, .SkipOSError = true,
                                       .Text = "There are no dishes for this currency"};
tErrorDescriptor erPayAndDiscount{.Code = 3544, .SkipOSError = true,
                                  .Text = "It is forbidden to simultaneously use in one order payment as a discount and a discount added with payment"};
tErrorDescriptor erReturnNeedsFlag{.Code = 3459, .SkipOSError = true,
                                   .Text = "The currency \"%s\" cannot be added in a return orders: flag \"Use for return\" is off"};
tErrorDescriptor erDefaulterType{.Code = 3343, .SkipOSError = true,
                                 .Text = "This currency do not suit selected defaulter type (\"%s\")."};
// Takes four arguments: name and code of the currency being added, then name and code of the one
// already on the receipt.
tErrorDescriptor erIncompatibleCurrencies{.Code = 3498, .SkipOSError = true,
                                          .Text = "Incompatible currencies \"%s\"(%d) and \"%s\"(%d)"};
tErrorDescriptor erCardPrepayChange{.Code = 3491, .SkipOSError = true,
                                    .Text = "You cannot give change from prepayment by bank card: the currency \"%s\" has no flag \"Use for return\""};
tErrorDescriptor erMaximalChange{.Code = 3139, .SkipOSError = true,
                                 .Text = "The maximal amount of change is %s."};
tErrorDescriptor erChangeWithPrepay{.Code = 3077, .SkipOSError = true,
                                    .Text = "Can not pay change with prepay."};
tErrorDescriptor erNoChangeInCurrency{.Code = 3063, .SkipOSError = true,
                                      .Text = "Change is not allowed with currency \"%s\"."};
tErrorDescriptor erFiscalChange{.Code = 3471, .SkipOSError = true, .Text = "Fiscal change needed"};
tErrorDescriptor erUnfiscalChange{.Code = 3472, .SkipOSError = true, .Text = "Unfiscal change needed"};
tErrorDescriptor erPrepayChangeSameCurrency{.Code = 3473, .SkipOSError = true,
                                            .Text = "A change from fiscal prepayment can only be given an same currency"};
tErrorDescriptor erIntentReceipt{.Code = 2238, .SkipOSError = true,
                                 .Text = "Prepayments cannot be added to intent receipts"};
tErrorDescriptor erNotAPrepayment{.Code = 3132, .SkipOSError = true,
                                  .Text = "The currency \"%s\" cannot be a prepayment"};
tErrorDescriptor erPrepaysOff{.Code = 3111, .SkipOSError = true,
                              .Text = "Currency \"%s\" can not be added as a prepayment: flag \"Prepays\" is off"};
tErrorDescriptor erPrepayAsDeposit{.Code = 3439, .SkipOSError = true,
                                   .Text = "Currency \"%s\" can not be added as a prepayment: Parameter PrepayAccounting = As Deposit"};
tErrorDescriptor erUnprintedPrepayment{.Code = 9307, .SkipOSError = true,
                                       .Text = "The order contains an unprinted prepayment. Print or delete any unprinted " "prepayments before adding a new prepayment"};
tErrorDescriptor erPrepayInVisit{.Code = 3286, .SkipOSError = true,
                                 .Text = "Prepayment cannot be created: there is prepayment in visit"};

// A discount line of that source somewhere in the order.
bool HasDiscountLineFrom(TOrderSessions* sessions, TChargeSource source) {
  if (!sessions) return false;
  for (int32_t i = 0; i < sessions->GetLineCount(); ++i) {
    // Lines of other kinds give null from the cast and are passed over.
    auto* line = dynamic_cast<TDiscountItem*>(sessions->GetLine(i));
    if (line && line->ChargeSource == source) return true;
  }
  return false;
}

// Every payment of the receipt once: its own pay lines and the prepayments
// and tare its currency lines took.
std::vector<TPayLine*> ReceiptPays(tPrintCheckItem* receipt) {
  std::vector<TPayLine*> pays;
  // The same pay line can be reached both from the receipt's own list and through a currency line.
  // Comparing pointers keeps it once; otherwise TareSum would add its sum twice. Null entries are
  // dropped here, so the result can be used without null checks.
  auto add = [&pays](TPayLine* pay) {
    if (pay && std::find(pays.begin(), pays.end(), pay) == pays.end()) pays.push_back(pay);
  };
  // The receipt itself must not be null: both callers that start from a seat reject a missing
  // receipt before they get here.
  if (TPayLineItems* own = receipt->GetPayLines())
    for (int32_t i = 0; i < own->GetCount(); ++i) add(own->GetPayLine(i));
  for (int32_t i = 0; i < receipt->GetCurrLines()->GetCount(); ++i)
    if (TCheckCurrLine* line = receipt->GetCurrLine(i))
      for (int32_t j = 0; j < line->GetPayLines()->GetCount(); ++j) add(line->GetPayLines()->GetPayLine(j));
  return pays;
}

// What the guest brought back as tare on the receipt (a positive sum).
TMoney TareSum(tPrintCheckItem* receipt) {
  int64_t tare = 0;
  // The absolute value makes the stored sign irrelevant: tare lines of -300 and 200 give 500. The
  // result is the ceiling for change in CheckChangeInCurrency.
  for (TPayLine* pay : ReceiptPays(receipt))
    if (pay->PayLineType == pltTare) tare += std::abs(pay->GetBasicSum().value);
  return TMoney(tare);
}

// Compares idents, not pointers, so two objects of one currency match. A missing line or a line
// without a currency gives false, but the currency argument must not be null.
bool IsCurrencyOf(tCommonPayLine* line, TCurrency* currency) {
  TCurrency* own = line ? line->GetCurrency() : nullptr;
  return own && own->GetIdent() == currency->GetIdent();
}

bool HasMcrPayIn(TOrderSessions* sessions, TCurrency* currency) {
  TMcrPays* pays = sessions ? sessions->GetMcrPays() : nullptr;
  for (int32_t i = 0; pays && i < pays->GetCount(); ++i)
    if (pays->GetPay(i)->GetIdent() == currency->GetIdent()) return true;
  return false;
}

}  // namespace

// A null currency, or one without a type, counts as cash. Callers that must tell a missing type
// from real cash have to test it themselves, as CheckPaymentCurrency does.
TPayLineType CurrencyPayFormat(TCurrency* currency) {
  TCurrencyType* type = currency ? currency->GetCurrencyType() : nullptr;
  return type ? type->GetCurrencyFormat() : pltCash;
}

// Runs the tests that need no calculation first, then asks the calculator what the currency may
// pay. The advance flag lifts one refusal only, the one for having no dishes to pay; the minimum,
// the bans and the limits hold for an advance currency as well.
bool TSuitHandler::CheckOrderCurrency(TCurrency* currency, bool isAdvance, int32_t seat, TMoney amount) {
  if (!CanUseItem(currency)) return false;
  // Zero and negative amounts skip the minimum, and a minimum of 0 means there is none. With a
  // minimum of 5000, an amount of 4999 is refused and 5000 passes.
  if (amount.value > 0 && currency->FMinimalAmount.value != 0 && amount.value < currency->FMinimalAmount.value) {
    const std::string minimum = MoneyToStr(currency->FRoundRule, false, currency->FMinimalAmount);
    SetFailure(erMinimalPayment, TArrayOfConst{minimum},
               Format(TranslateText("Amount of the order less than %s"), {minimum}));
    return false;
  }
  if (Order) {
    // A type that is not found, or whose item keeps no list of bans, forbids nothing. The category
    // and the defaulter type below are treated the same way.
    auto* type = dynamic_cast<TCustomCurrenciesBannedItem*>(ItemOf(kRefCOT, Order->GetCOT(), false));
    if (type && type->IsBanned(currency->GetIdent())) {
      SetFailure(erCurrencyOrderType, TArrayOfConst{type->Name()}, "Unsuitable for order type");
      return false;
    }
    auto* category = dynamic_cast<TCustomCurrenciesBannedItem*>(ItemOf(kRefUOT, Order->GetUOT(), false));
    if (category && category->IsBanned(currency->GetIdent())) {
      SetFailure(erCurrencyCategory, TArrayOfConst{category->Name()}, "Unsuitable for order category");
      return false;
    }
    // A defaulter type bans only currencies paid through a card interface.
    if (int32_t(currency->GetMInterface()) != 0 && Order->GetDefaulter() != 0) {
      auto* defaulterType =
          dynamic_cast<TCustomCurrenciesBannedItem*>(ItemOf(kRefDefaulters, Order->GetDefaulter(), false));
      if (defaulterType && defaulterType->IsBanned(currency->GetIdent())) {
        SetFailure(erDefaulterType, TArrayOfConst{defaulterType->Name()}, "Unsuitable for defaulter type");
        return false;
      }
    }
  }
  // A currency that gives no change may still give it as a tip, when its tip
  // charge is on the seat or may be added there.
  const int32_t tip = int32_t(currency->FTipCharge);
  TReferentItem* tipCharge = tip ? ItemOf(kRefDiscounts, tip, false) : nullptr;
  // Restricted means the currency may not pay more than the calculated sum. The flag sets it, and
  // a one-dish currency has it regardless of the flag.
  bool restricted = currency->GetFlag(cfRestrictChangeOnThisInPay) || CurrencyPayFormat(currency) == pltOneDishOnly;
  if (restricted && tipCharge) {
    TOrderSessions* sessions = Order ? Order->OrderSessions() : nullptr;
    // This only asks whether the excess could become a tip. If it could, the cap on the amount is
    // lifted; if not, the currency just stays restricted.
    restricted = !CanAddDiscount(sessions, tipCharge, nullptr, seat, chsChangeTip, 0, amount);
    // A refused tip is not a refused payment, so whatever reason the question left must not reach
    // the user as the reason for this currency.
    ClearFailure();
  }
  const bool limited = int32_t(currency->GetMaxPercent()) != kWholePercent;
  const bool asDiscount = currency->IsPayAsDiscount();
  // Ordinary currencies leave here without any calculation: unrestricted, in no group, not a
  // discount and with the whole percent allowed. The tests below on a zero payable sum therefore
  // do not apply to them.
  if (!restricted && int32_t(currency->GetGroup()) == 0 && !asDiscount && !limited) return true;

  IOrderCachedCalculator* calculator = GetCalculator();
  // Filled by GetPaySum. It stays false when there is no calculator, so a zero sum is then read as
  // "cannot pay" and not as "nothing left to pay".
  bool canPay = false;
  // Without the order's sessions nothing can be calculated: nothing is payable.
  const TMoney payable = calculator ? calculator->GetPaySum(currency, seat, canPay) : TMoney(0);
  if (payable.value == 0) {
    // Tested before the advance exemption further down, so a discount-like or fiscal-reserving
    // currency that cannot pay is refused as an advance too.
    if ((asDiscount || currency->GetFlag(cfReserveFiscal)) && !canPay) {
      SetFailure(erLimitedBeforeUnfiscal, TArrayOfConst(), "");
      return false;
    }
    // A separate flag, so that the question about the national currency does not overwrite the
    // answer already held in canPay.
    bool nationalCanPay = false;
    const int32_t national = State ? State->GetNationalCurrencyIdent() : 0;
    auto* nationalCurrency = national ? dynamic_cast<TCurrency*>(ItemOf(kRefCurrencies, national, false)) : nullptr;
    // A negative sum in the national currency means the seat is owed change.
    const bool nationalOwed =
        calculator && nationalCurrency && calculator->GetPaySum(nationalCurrency, seat, nationalCanPay).value < 0;
    // A zero sum alone is no refusal: with canPay true and nothing owed the check goes on. With
    // canPay true but a national sum of -200, the currency is refused unless it is an advance.
    if ((!canPay || nationalOwed) && !isAdvance) {
      SetFailure(erCannotPayDishes, TArrayOfConst{currency->Name(), currency->GetCode()}, "");
      return false;
    }
  }
  if (limited && tipCharge) {
    TOrderSessions* sessions = Order ? Order->OrderSessions() : nullptr;
    // Here the tip charge is tested against the payable sum, not the offered amount, and a refusal
    // is final. The failure is not cleared, unlike in the restricted case above.
    if (!CanAddDiscount(sessions, tipCharge, nullptr, seat, chsChangeTip, 0, payable)) return false;
  }
  // With 1500 payable, an amount of 1500 passes and 2000 is refused with 1500 as the maximum.
  if (restricted && amount.value > payable.value) {
    SetFailure(erMaximalPay, TArrayOfConst{MoneyToStr(currency->FRoundRule, false, payable)}, "");
    return false;
  }
  if (asDiscount) {
    // A currency that pays as a discount must also be allowed as that discount on the seat, for
    // the amount offered. This comes last, so the plain payment rules have already passed.
    TOrderSessions* sessions = Order ? Order->OrderSessions() : nullptr;
    TReferentItem* discount = ItemOf(kRefDiscounts, int32_t(currency->GetCalcAsDiscount()), false);
    return CanAddDiscount(sessions, discount, nullptr, seat, chsPayAsDiscount, 0, amount);
  }
  return true;
}

// The common part of CanPayWithCurrency and CanAddPrepayment. It combines the state of the order
// and its visit with CheckOrderCurrency, for the main currency and for an optional advance
// currency.
bool TSuitHandler::CheckPaymentCurrency(TCurrency* currency, TCurrency* advance, bool change, int32_t seat,
                                        TMoney amount) {
  // Callers rely on this line: once the method returns true, both Order and the currency are known
  // to be non-null. The null cases return false without recording a failure.
  if (!Order || !currency || !currency->GetCurrencyType() || !CanUseItem(currency)) return false;
  TOrderSessions* sessions = Order->OrderSessions();
  // Only a card the reader took may pay in a currency that restricts receipts.
  if (currency->GetFlag(cfRestrictRecept) && amount.value >= 0 && !change && !HasMcrPayIn(sessions, currency)) {
    SetFailure(erReceiptRestricted, TArrayOfConst{currency->Name()}, "Restrict recept");
    return false;
  }
  // An order with this flag is exempt from both visit refusals below; any other order must be paid
  // through its visit once the visit has a payment or a bill.
  const bool calcVisit = Order->HasOrderFlag(ofCalcVisit);
  if (Order->IsPaidThroughVisit() && !calcVisit) {
    SetFailure(erOnlyViaVisit, TArrayOfConst(), "");
    return false;
  }
  if (Order->HasVisitBill() && !calcVisit) {
    SetFailure(erVisitBill, TArrayOfConst(), "");
    return false;
  }
  if (CurrencyPayFormat(currency) == pltOneDishOnly && !CouponDish(sessions, currency, seat)) {
    SetFailure(erNoDishesForCurrency, TArrayOfConst(), "No dishes for currency");
    return false;
  }
  // The two kinds exclude each other in both directions. A currency counted as a discount is
  // refused when a discount added with a payment exists, and a currency that brings a discount is
  // refused when a payment already stands as a discount.
  if ((int32_t(currency->GetCalcAsDiscount()) != 0 && HasDiscountLineFrom(sessions, chsPay)) ||
      (int32_t(currency->GetDiscount()) != 0 && HasDiscountLineFrom(sessions, chsPayAsDiscount))) {
    SetFailure(erPayAndDiscount, TArrayOfConst(), "");
    return false;
  }
  if (!CheckOrderCurrency(currency, false, seat, amount)) return false;
  // The advance currency is looked at only after the main one has passed, so a failure of the main
  // currency is not replaced by one of the advance.
  return !advance || CheckOrderCurrency(advance, true, seat, amount);
}

// The full check for a payment: first the order and the currency, then the seat's receipt, the
// currencies already on it, the change, and last the rule for returns. It clears the old failure
// at the start so that a reason read afterwards belongs to this call.
bool TSuitHandler::CanPayWithCurrency(TReferentItem* currencyItem, int32_t seat, bool change, TMoney amount) {
  ClearFailure();
  // An item that is not a currency becomes null here and is refused by CheckPaymentCurrency.
  auto* currency = dynamic_cast<TCurrency*>(currencyItem);
  if (!CheckPaymentCurrency(currency, nullptr, change, seat, amount)) return false;
  TOrderSessions* sessions = Order->OrderSessions();
  tPrintCheckItem* receipt = FindReceipt(sessions, {disOpened, disFixed, disPrinted}, seat);
  if (receipt) {
    const int32_t bindingMode = ParameterShortValue(kParamBindingMode, 0);
    for (int32_t i = 0; i < receipt->GetCurrLines()->GetCount(); ++i) {
      TCheckCurrLine* line = receipt->GetCurrLine(i);
      TCurrency* other = line ? line->GetCurrency() : nullptr;
      // Every currency line on the receipt must be compatible with the new currency; the first
      // that is not ends the check and is named in the message. Lines without a currency are
      // skipped.
      if (!other || AreCurrenciesCompatible(line, currency, bindingMode)) continue;
      SetFailure(erIncompatibleCurrencies,
                 TArrayOfConst{currency->Name(), currency->GetCode(), other->Name(), other->GetCode()},
                 Format(TranslateText("Incompatible with \"%s\"(%d)"), {other->Name(), other->GetCode()}));
      return false;
    }
  }
  // Nothing is paid outside a receipt of the seat that is open.
  if (!receipt) return false;
  // Called for positive amounts too, because the seat may already be owed change that this
  // currency would have to carry.
  if (!CheckChangeInCurrency(currency, receipt, seat, amount)) return false;
  if (Order->IsInverted() && !currency->FUseForReturn) {
    SetFailure(erReturnNeedsFlag, TArrayOfConst{currency->Name()}, "Flag \"Use for return\" is off");
    return false;
  }
  return true;
}

// A negative amount is change paid out; zero asks about the currency in general, using the sum the
// calculator says is owed. The receipt and currency must not be null. The restriction set at the
// start can be lifted by the card's own prepayment or surplus before it is applied.
bool TSuitHandler::CheckChangeInCurrency(TCurrency* currency, tPrintCheckItem* receipt, int32_t seat,
                                         TMoney amount) {
  const TPayLineType format = CurrencyPayFormat(currency);
  // Cards start out restricted whatever their flag says, and only the two cases below release
  // them.
  bool restricted = currency->GetFlag(cfRestrictThisInChange) || format == pltCrCard;
  const std::vector<TPayLine*> pays = ReceiptPays(receipt);
  if (format == pltCrCard) {
    // Only a prepayment attached to a currency line and made in this same currency counts; one
    // from another card does not open this card for change.
    const bool prepaid = std::any_of(pays.begin(), pays.end(), [currency](TPayLine* pay) {
      return pay->IsPrepay && pay->GetCurrLine() && IsCurrencyOf(pay, currency);
    });
    // The card's prepayment can go back to the card only as a return.
    if (prepaid && !currency->FUseForReturn) {
      SetFailure(erCardPrepayChange, TArrayOfConst{currency->Name()}, "Flag \"Use for return\" is off");
      return false;
    }
    if (prepaid) restricted = false;
  }
  // What the receipt holds of this currency beyond what its dishes took,
  // in the currency's own money: negative when there is some to give back.
  int64_t unbound = 0;
  bool cardOverpaid = false;
  for (int32_t i = 0; i < receipt->GetCurrLines()->GetCount(); ++i) {
    TCheckCurrLine* line = receipt->GetCurrLine(i);
    if (!line) continue;
    // Only lines of this currency are summed, while the card test on the next line looks at every
    // line. The two results can therefore describe different currencies.
    if (IsCurrencyOf(line, currency)) unbound += line->GetUnbindedSum().value;
    if (line->GetUnbindedSum().value > 0 && CurrencyPayFormat(line->GetCurrency()) == pltCrCard) cardOverpaid = true;
  }
  // The sum is converted once, after adding, by the receipt's basic rate and the currency's rate,
  // so rounding is not repeated for each line.
  const TMoney inCurrency =
      MoneyByCoefRatio(currency->FRoundMethod, TMoney(unbound), receipt->BasicRate, currency->GetCurrencyRate());
  // The sign is turned so that a surplus is negative, like amounts of change. At equal rates, and
  // where rounding alters nothing, unbound sums of 300 and 200 give a balance of -500.
  const int64_t balance = -RoundMoneySigned(currency->FRoundRule, currency->FRoundMethod, inCurrency).value;
  // A card holding a surplus of its own may take that surplus back, even without a prepayment.
  if (balance < 0 && format == pltCrCard) restricted = false;
  TOrder* order = Order->OrderSessions() ? Order->OrderSessions()->GetOrder() : nullptr;
  TCurrency* basic = order ? order->GetBasicCurrency() : nullptr;
  // Used only to format sums in messages; without a basic currency the format falls back to this
  // rule.
  const TMoneyRoundRule basicRule = basic ? basic->FRoundRule : rr1Ruble;
  // A card took more than was due: only that surplus is given back.
  if (cardOverpaid) {
    // With a balance of -500, an amount of -600 is refused and 500 is shown as the maximum, while
    // -500 passes.
    if (amount.value < balance) {
      SetFailure(erMaximalChange, TArrayOfConst{MoneyToStr(basicRule, false, TMoney(-balance))}, "");
      return false;
    }
    // The surplus may sit on a different card, which leaves this currency's balance at 0. The
    // currency is then refused even for a zero or positive amount; a negative one was already
    // stopped above.
    if (balance == 0) {
      SetFailure(erChangeWithPrepay, TArrayOfConst(), "");
      return false;
    }
  }
  IOrderCachedCalculator* calculator = GetCalculator();
  const int32_t national = State ? State->GetNationalCurrencyIdent() : 0;
  auto* nationalCurrency = national ? dynamic_cast<TCurrency*>(ItemOf(kRefCurrencies, national, false)) : nullptr;
  bool canPay = false;
  // A calculation that fails owes nothing back.
  const TMoney nationalSum =
      calculator && nationalCurrency ? calculator->GetPaySum(nationalCurrency, seat, canPay) : TMoney(0);
  // A positive amount pays in and is not held back by the restriction on change.
  if (restricted && amount.value <= 0) {
    // With amount 0 the owed national sum stands in for the change, so a restricted currency still
    // passes when nothing is owed.
    const int64_t change = amount.value != 0 ? amount.value : nationalSum.value;
    if (change < 0) {
      // Returned tare may be paid back in a currency for returns, up to its sum.
      const TMoney tare = TareSum(receipt);
      // Both conditions are needed: the currency is marked for returns and the receipt holds tare.
      // With tare of 300, change of -400 is refused with 300 as the maximum, and -300 goes on to
      // the remaining tests.
      if (currency->FUseForReturn && tare.value > 0) {
        if (-change > tare.value) {
          SetFailure(erMaximalChange, TArrayOfConst{MoneyToStr(basicRule, false, tare)}, "");
          return false;
        }
      } else {
        SetFailure(erNoChangeInCurrency, TArrayOfConst{currency->Name()}, "Currency is not allowed in change");
        return false;
      }
    }
  }
  if (amount.value < 0) {
    // What the seat owes back in this currency bounds a negative payment.
    const TMoney owed = calculator ? calculator->GetPaySum(currency, seat, canPay) : TMoney(0);
    // Taking the smaller of the sum and 0 keeps a debt of the guest from counting as change. If
    // -250 is owed, -250 passes and -300 is refused; if 700 is still due, the bound is 0 and every
    // negative amount is refused. Without a calculator the bound is 0 too.
    const int64_t most = std::min<int64_t>(owed.value, 0);
    if (amount.value < most) {
      SetFailure(erMaximalChange, TArrayOfConst{MoneyToStr(currency->FRoundRule, false, TMoney(-most))}, "");
      return false;
    }
  }
  // Compatibility with the receipt's currencies matters for change only when the seat is owed
  // some; otherwise the check ends here successfully.
  if (nationalSum.value < 0) return CanGiveChangeIn(currency, seat);
  return true;
}

// Decides whether change may be given in this currency from what the receipt was paid with. Tare
// or a line of the same currency settles it at once; otherwise each currency line must allow it.
bool TSuitHandler::CanGiveChangeIn(TCurrency* currency, int32_t seat) {
  TOrderSessions* sessions = Order ? Order->OrderSessions() : nullptr;
  tPrintCheckItem* receipt = FindReceipt(sessions, {disOpened, disFixed, disPrinted}, seat);
  // Returns false without recording a failure, so the caller gets no text for this case.
  if (!receipt || !currency) return false;
  const std::vector<TPayLine*> pays = ReceiptPays(receipt);
  // Tare is paid back in any currency; a currency already on the receipt
  // takes its own change.
  if (std::any_of(pays.begin(), pays.end(), [](TPayLine* pay) { return pay->PayLineType == pltTare; })) return true;
  // This pass must finish before the next one: a matching currency on a later line has to win over
  // an incompatible line that stands earlier.
  for (int32_t i = 0; i < receipt->GetCurrLines()->GetCount(); ++i)
    if (IsCurrencyOf(receipt->GetCurrLine(i), currency)) return true;
  for (int32_t i = 0; i < receipt->GetCurrLines()->GetCount(); ++i) {
    TCheckCurrLine* line = receipt->GetCurrLine(i);
    if (!line) continue;
    for (int32_t j = 0; j < line->GetPayLines()->GetCount(); ++j) {
      // If the line bound 800 of a prepayment of 1000, there is a surplus of 200. Lines of the
      // asked currency have already returned true, so change here would be in a different currency
      // and is refused.
      TPayLine* pay = line->GetPayLines()->GetPayLine(j);
      // A prepayment printed in a fiscal receipt gives its surplus back
      // only in its own currency.
      if (pay && pay->IsReceiptPrepay() && line->GetBindedSum().value < pay->GetBasicSum().value) {
        SetFailure(erPrepayChangeSameCurrency, TArrayOfConst(),
                   "A change from fiscal prepayment can only be given an same currency");
        return false;
      }
    }
    // Tested after the line's prepayments, so that the more exact message about the prepayment is
    // the one reported for that line.
    if (line->IsCompatibleWith(currency)) continue;
    // The message names the opposite of the currency offered: a fiscal currency that does not fit
    // the line means unfiscal change is needed.
    if (currency->GetFiscRegUnfiscType() == fruFiscal)
      SetFailure(erUnfiscalChange, TArrayOfConst(), "Unfiscal change needed");
    else
      SetFailure(erFiscalChange, TArrayOfConst(), "Fiscal change needed");
    return false;
  }
  // Also reached when the receipt has no currency lines, since nothing then contradicts the
  // currency.
  return true;
}

// Settles the reason and its advance currency first, then runs the common payment check, then the
// rules that apply to prepayments alone. It does not look at the currencies or the change on the
// seat's receipt, as CanPayWithCurrency does.
bool TSuitHandler::CanAddPrepayment(TReferentItem* currencyItem, TReferentItem* reasonItem, bool change,
                                    int32_t seat, TMoney amount) {
  ClearFailure();
  auto* currency = dynamic_cast<TCurrency*>(currencyItem);
  if (!currency || !Order) return false;
  TOrderSessions* sessions = Order->OrderSessions();
  if (FindFirstStageReceipt(sessions, -1)) {
    SetFailure(erIntentReceipt, TArrayOfConst(), "Exists intent receipt");
    return false;
  }
  // A reason given by the caller takes precedence; the currency's own reason is only a default,
  // and 0 means it has none.
  if (!reasonItem && int32_t(currency->FPrepayReason) != 0)
    reasonItem = ItemOf(kRefDepositReasons, int32_t(currency->FPrepayReason), false);
  auto* reason = dynamic_cast<TDepositCollectReason*>(reasonItem);
  // The default reason is tested just like a given one, so a currency can be refused because of
  // its own reason. With no reason at all the test is skipped.
  if (reasonItem && !CanUsePrepayReason(reasonItem, currency)) return false;
  // The reason can name a second currency for the advance. An ident of 0, or one that finds no
  // currency, leaves the pointer null and CheckPaymentCurrency then checks the main currency
  // alone.
  const int32_t advanceIdent = reason ? int32_t(reason->FUseOfAdvanceCurrency) : 0;
  auto* advance = advanceIdent ? dynamic_cast<TCurrency*>(ItemOf(kRefCurrencies, advanceIdent, false)) : nullptr;
  // Starts the payment check clean, so that nothing recorded while the reason was being accepted
  // is taken for a failure of the payment.
  ClearFailure();
  if (!CheckPaymentCurrency(currency, advance, change, seat, amount)) return false;
  const TPayLineType format = CurrencyPayFormat(currency);
  // Outside delivery orders only these four formats may be a prepayment. Delivery orders skip this
  // test but still have to pass the ones below.
  if (!Order->HasOrderFlag(ofDelivery) && format != pltCash && format != pltCrCard && format != pltPayCard &&
      format != pltOtherNonCash) {
    SetFailure(erNotAPrepayment, TArrayOfConst{currency->Name()}, "Cannot be a prepayment");
    return false;
  }
  if (!currency->GetAllowPrepays()) {
    SetFailure(erPrepaysOff, TArrayOfConst{currency->Name()}, "Flag \"Prepays\" is off");
    return false;
  }
  // Under deposit accounting only cash remains, so a card that passed the format test above is
  // still refused here.
  if (format != pltCash && ParameterShortValue(kParamPrepayAccounting, 0) == kPrepayAsDeposit) {
    SetFailure(erPrepayAsDeposit, TArrayOfConst{currency->Name()}, "Parameter PrepayAccounting = As Deposit");
    return false;
  }
  if (Order->HasVisitPrepays() && !Order->HasOrderFlag(ofCalcVisit)) {
    SetFailure(erPrepayInVisit, TArrayOfConst(), "");
    return false;
  }
  return true;
}

// Needs no currency, as it concerns the order alone: it goes through the lines of all seats.
// Without an order or sessions there is nothing to block a prepayment, so the answer is true.
bool TSuitHandler::CanAddPrepaymentToOrder() {
  ClearFailure();
  TOrderSessions* sessions = Order ? Order->OrderSessions() : nullptr;
  for (int32_t i = 0; sessions && i < sessions->GetLineCount(); ++i) {
    // A line blocks only if it is a pay line, still open, with an unprinted prepayment and a
    // nonzero shift. One such line is enough, and the search stops there.
    auto* pay = dynamic_cast<TPayLine*>(sessions->GetLine(i));
    // One prepayment at a time: an earlier one made in a shift is printed first.
    if (pay && pay->GetState() == disOpened && pay->GetUnprintedPrepay() && pay->iShift != 0) {
      SetFailure(erUnprintedPrepayment, TArrayOfConst(), "");
      return false;
    }
  }
  return true;
}

}  // namespace qv
