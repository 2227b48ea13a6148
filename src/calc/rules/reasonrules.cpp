// The rules of deposit and collection reasons: whether a reason may serve a
// cash in, a cash out, a card deposit or withdrawal, or a prepayment, with
// the markup it charges and the order type it is meant for.
#include <memory>

#include "calc/rules/suithandlers.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "catalogue/params.h"
#include "catalogue/salerefs.h"
#include "orders/cashstate.h"
#include "orders/cashstateutil.h"
#include "orders/dishes.h"
#include "orders/orderutil.h"
#include "calc/rules/rulerefs.h"
#include "refs/functions/sysparams.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// The placeholder takes the reason's name, but GetErrorText prefers the short reason text given to
// SetFailure; this formatted text appears in the raised error.
tErrorDescriptor erReasonNotFiscalMarkup{.Code = 3463, .SkipOSError = true,
                                         .Text = "The reason \"%s\" is not suitable: fiscal markup needed"};
tErrorDescriptor erReasonMarkupCategory{.Code = 3464, .SkipOSError = true,
                                        .Text = "The reason \"%s\" is not suitable: the markup category does not correspond to the currency category"};
// This text has no placeholder, so its refusal is recorded with an empty argument list.
tErrorDescriptor erReasonOrderType{.Code = 3547, .SkipOSError = true,
                                   .Text = "Order types is different"};
tErrorDescriptor erReasonNoCashIn{.Code = 3465, .SkipOSError = true,
                                  .Text = "The reason \"%s\" is not suitable: a cash in reason needed."};
tErrorDescriptor erReasonNoCashOut{.Code = 3466, .SkipOSError = true,
                                   .Text = "The reason \"%s\" is not suitable: a cash out reason needed."};
tErrorDescriptor erReasonNoCardDeposit{.Code = 3412, .SkipOSError = true,
                                       .Text = "The reason \"%s\" is not suitable: a card deposit reason needed."};
tErrorDescriptor erReasonNoCardWithdrawal{.Code = 3413, .SkipOSError = true,
                                          .Text = "The reason \"%s\" is not suitable: a card withdrawal reason needed."};
tErrorDescriptor erReasonCardNotFiscal{.Code = 3352, .SkipOSError = true,
                                       .Text = "It is impossible use the credit cards and a non-fiscalc reasons"};
tErrorDescriptor erReasonNoPrepay{.Code = 3452, .SkipOSError = true,
                                  .Text = "The reason \"%s\" is not suitable: flag \"Prepays\" is off"};
// The three placeholders are filled in order: the offered reason, the currency, and the reason
// that currency is fixed to. Keep the argument list in CanUsePrepayReason in step with them.
tErrorDescriptor erReasonPrepayConflict{.Code = 3487, .SkipOSError = true,
                                        .Text = "The prepay reason \"%s\" is not suitable: the currency \"%s\" has fixed prepay reason \"%s\""};
tErrorDescriptor erReasonAdvanceRate{.Code = 3467, .SkipOSError = true,
                                     .Text = "The advance currency rate differs from the prepayment rate"};

// The currency must not be null; CheckCashReason tests it first. A currency without a type counts
// as cash, so it does not trigger the bank card rule.
TPayLineType ReasonCurrencyFormat(TCurrency* currency) {
  TCurrencyType* type = currency->GetCurrencyType();
  return type ? type->GetCurrencyFormat() : pltCash;
}

}  // namespace

// The checks shared by the cash, card and prepay rules, run after each has tested its own flag.
// They go from the reason itself to its markup, then to the order type, and the first refusal
// stays in the failure record. A null currency skips the checks that need one but not the
// comparison with the order's type.
bool TSuitHandler::CheckReasonMarkup(TDepositCollectReason* reason, TCurrency* currency, bool fiscal) {
  if (!CanUseItem(reason)) return false;
  const int32_t markupIdent = int32_t(reason->GetUndistrMarkup());
  // A zero identifier, or one that does not resolve to a TDiscount, leaves markup null. The reason
  // then counts as having no markup, and both markup checks below are passed over.
  auto* markup = markupIdent ? dynamic_cast<TDiscount*>(ItemOf(kRefDiscounts, markupIdent, false)) : nullptr;
  if (fiscal && markup) {
    if (markup->GetFlag(dfUnfiscalOperation)) {
      SetFailure(erReasonNotFiscalMarkup, TArrayOfConst{reason->Name()}, "Fiscal markup needed");
      return false;
    }
    // The markup's own status, trade group and rights matter only for fiscal use; for other use an
    // inactive markup does not refuse the reason here.
    if (!CanUseItem(markup)) return false;
  }
  // A currency kept to some dishes must be able to pay the markup's charge
  // dish too: the dish the markup's charge line would carry.
  if (currency && markup && int32_t(currency->GetGroup()) != 0) {
    // The check line is built only to ask about its dish and is freed with this block, so nothing
    // is added to the order. With no charge item the question is put with a null dish.
    const int32_t chargeItem = int32_t(markup->GetChargeMenuItem());
    std::unique_ptr<TCheckItem> chargeDish(chargeItem ? TCheckItem::CreateWithSifr(TDish::ClassInfo(), chargeItem)
                                                      : nullptr);
    if (!DishAcceptsCurrency(dynamic_cast<TDish*>(chargeDish.get()), currency, false)) {
      SetFailure(erReasonMarkupCategory, TArrayOfConst{reason->Name()}, "Currency category mismatches markup category");
      return false;
    }
  }
  const int32_t type = int32_t(reason->FCOT);
  // Both values mean the reason is tied to no order type, so neither the order nor the currency's
  // bans are consulted.
  if (type == 0 || type == kNoChangeableOrderType) return true;
  // Outside an order (a cash in or out at the drawer) there is no type to differ from.
  if (Order && Order->GetCOT() != type) {
    SetFailure(erReasonOrderType, TArrayOfConst(), "");
    return false;
  }
  // The type matches or there is no order; what remains is whether that type accepts the currency,
  // which needs a currency to ask about.
  if (!currency) return true;
  auto* orderType = dynamic_cast<TCustomCurrenciesBannedItem*>(ItemOf(kRefCOT, type, false));
  // CanUseItem may record its own refusal of the order type. The SetFailure below replaces it, so
  // the caller sees one error for a missing, unusable or banning type.
  const bool usable = orderType && CanUseItem(orderType) && !orderType->IsBanned(currency->GetIdent());
  if (usable) return true;
  SetFailure(erCurrencyOrderType, TArrayOfConst{orderType ? orderType->Name() : std::to_string(type)},
             "Unsuitable for order type");
  return false;
}

// The flag is a pointer to the field that governs the operation, so one body serves four rules.
// The field has three outcomes: nyfNo refuses with the caller's error, nyfFiscal also demands a
// fiscal markup, and another value passes without that demand.
bool TSuitHandler::CheckCashReason(TReferentItem* reasonItem, TReferentItem* currencyItem,
                                   TNoYesFiscal(TDepositCollectReason::*flag), const tErrorDescriptor& notForIt,
                                   bool cardDeposit) {
  ClearFailure();
  auto* reason = dynamic_cast<TDepositCollectReason*>(reasonItem);
  // A null or foreign item is refused with no error code set, so callers must test the result and
  // not only the failure record.
  if (!reason) return false;
  auto* currency = dynamic_cast<TCurrency*>(currencyItem);
  const TNoYesFiscal use = reason->*flag;
  if (use == nyfNo) {
    SetFailure(notForIt, TArrayOfConst{reason->Name()}, "");
    return false;
  }
  // A bank card's deposit reaches the fiscal register: the reason must be fiscal too.
  if (cardDeposit && currency && use != nyfFiscal && ReasonCurrencyFormat(currency) == pltCrCard) {
    SetFailure(erReasonCardNotFiscal, TArrayOfConst(), "");
    return false;
  }
  return CheckReasonMarkup(reason, currency, use == nyfFiscal);
}

bool TSuitHandler::CanUseCashInReason(TReferentItem* reason, TReferentItem* currency) {
  return CheckCashReason(reason, currency, &TDepositCollectReason::FCashIn, erReasonNoCashIn, false);
}

bool TSuitHandler::CanUseCashOutReason(TReferentItem* reason, TReferentItem* currency) {
  return CheckCashReason(reason, currency, &TDepositCollectReason::FCashOut, erReasonNoCashOut, false);
}

// Only this rule passes true for cardDeposit, so a withdrawal to a bank card is not held to a
// fiscal reason.
bool TSuitHandler::CanUseCardDepositReason(TReferentItem* reason, TReferentItem* currency) {
  return CheckCashReason(reason, currency, &TDepositCollectReason::FCardDeposit, erReasonNoCardDeposit, true);
}

bool TSuitHandler::CanUseCardWithdrawalReason(TReferentItem* reason, TReferentItem* currency) {
  return CheckCashReason(reason, currency, &TDepositCollectReason::FCardWithdrawal, erReasonNoCardWithdrawal, false);
}

// The order of checks decides which error is shown: the prepay flag, the currency's fixed reason,
// the shared markup checks, then the advance rate.
bool TSuitHandler::CanUsePrepayReason(TReferentItem* reasonItem, TReferentItem* currencyItem) {
  ClearFailure();
  auto* reason = dynamic_cast<TDepositCollectReason*>(reasonItem);
  if (!reason) return false;
  auto* currency = dynamic_cast<TCurrency*>(currencyItem);
  if (!reason->GetPrepay()) {
    SetFailure(erReasonNoPrepay, TArrayOfConst{reason->Name()}, "Flag \"Prepayment Reason\" is off");
    return false;
  }
  // Zero means the currency accepts any prepay reason. With 12 fixed and reason 15 offered, the
  // refusal names reason 12, or prints "12" if that item cannot be found.
  const int32_t fixed = currency ? int32_t(currency->FPrepayReason) : 0;
  if (fixed != 0 && fixed != reason->GetIdent()) {
    TReferentItem* own = ItemOf(kRefDepositReasons, fixed, false);
    SetFailure(erReasonPrepayConflict,
               TArrayOfConst{reason->Name(), currency->Name(), own ? own->Name() : std::to_string(fixed)},
               "Prepay reason conflict");
    return false;
  }
  // The accounting parameter, not the reason, decides here whether the markup must be fiscal: 3
  // and 4 demand it, while the default 0 does not.
  const int32_t accounting = ParameterShortValue(kParamPrepayAccounting, 0);
  if (!CheckReasonMarkup(reason, currency, accounting == 3 || accounting == 4)) return false;
  const int32_t advanceIdent = int32_t(reason->FUseOfAdvanceCurrency);
  if (!currency || advanceIdent == 0) return true;
  auto* advance = dynamic_cast<TCurrency*>(ItemOf(kRefCurrencies, advanceIdent, false));
  // An advance currency that cannot be found does not block the reason. Otherwise the two rates
  // must be exactly equal, with no tolerance.
  if (!advance || advance->GetCurrencyRate() == currency->GetCurrencyRate()) return true;
  SetFailure(erReasonAdvanceRate, TArrayOfConst(), "");
  return false;
}

}  // namespace qv
