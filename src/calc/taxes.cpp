// The tax step of the calculator: every binding gets the taxes its dish's
// fiscal group, its currency's exemption and the order's category and type
// call for (its frame, kept per calculation in the taxes cache), computed on
// its price with its distributed discounts; each receipt then levels the
// taxes computed over more than one binding (a dish shared between
// receipts, or every binding of a rate pooled) so that the parts add up to
// the tax of the whole, and converts them to the national currency.
#include <algorithm>
#include <map>
#include <vector>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/text/qvutils.h"
#include "calc/bindmerge.h"
#include "calc/calclog.h"
#include "calc/calculator.h"
#include "calc/taxcalc.h"
#include "catalogue/catlookup.h"
#include "catalogue/currencies.h"
#include "catalogue/taxes.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "refs/functions/qv7func.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

tErrorDescriptor erExemptedAddedTax{.Code = 3088, .SkipOSError = true,
                                    .Text = "You can not use additional tax %s(%d) with proportional payment binding mode and " "tax excemption %s(%d)"};
tErrorDescriptor erIllegalTaxRate{.Code = 3030, .SkipOSError = true,
                                  .Text = "Illegal tax rate %s for tax %s(%d)"};

std::string TaxRefName(int32_t refNo, int32_t ident) { return catlookup::NameOf(catlookup::ItemIn(refNo, ident)); }
int32_t TaxRefCode(int32_t refNo, int32_t ident) {
  TReferentItem* item = catlookup::ItemIn(refNo, ident);
  return item ? item->GetCode() : 0;
}

bool IsAdded(TQV7Tax* tax) { return tax && tax->GetAddToPrice(); }

// The binding's order type: the dish's own when it has one, else the order's.
int32_t BindingOrderType(tPayBinding* binding, TOrder* order) {
  TDish* dish = binding->GetDish();
  if (dish && dish->COT != 0 && dish->COT != kNoChangeableOrderType) return dish->COT;
  return order ? order->GetCOT() : kNoChangeableOrderType;
}

TCurrency* LineCurrency(tPayBinding* binding) {
  TCheckCurrLine* line = binding->GetCurrLine();
  return line ? line->GetCurrency() : nullptr;
}

// The dish's charge line is an operation outside the fiscal receipt.
bool HasUnfiscalCharge(tPayBinding* binding) {
  TDish* dish = binding->GetDish();
  tChargeLine* charge = dish ? dish->GetChargeLine() : nullptr;
  return charge && charge->GetUnfiscalOperation();
}

// The tax payment kind of a prepayment or a two-stage receipt; 0 for others.
int32_t ReceiptPayKind(tPayBinding* binding, TOrder* order) {
  tPrintCheckItem* receipt = binding->GetReceipt();
  if (!receipt) return 0;
  TDish* dish = binding->GetDish();
  if (receipt->IsPrepayReceipt) {
    if (dish && dish->Flags.Contains(dfPartPrepay)) return 2;
    tChargeLine* charge = dish ? dish->GetChargeLine() : nullptr;
    if (charge && charge->ChargeSource == chsFiscDeposit) return 3;
    return 1;
  }
  if (receipt->IntentReceiptType == irtCredit) {
    if (receipt->IntentReceiptStage == irsNone && order && order->HasFlag(ofDummy)) return 6;
    if (receipt->IntentReceiptStage == irsFirstStage) return 7;
  }
  return 0;
}

// The amount in the national currency: at the receipt's basic rate, rounded
// to the national currency's coins.
TMoney NationalAmount(TOrder* order, TRate basicRate, TMoney amount) {
  TMoney converted = MulMoneyCoef(rrMath, amount, basicRate);
  TCurrency* national = order ? order->GetNationalCurrency() : nullptr;
  return national ? RoundMoneySigned(national->FRoundRule, national->FRoundMethod, converted) : converted;
}

TRate ReceiptRate(tPayBinding* binding, TCurrency* base) {
  if (tPrintCheckItem* receipt = binding->GetReceipt()) return receipt->BasicRate;
  return base ? base->GetCurrencyRate() : TRate(10000);
}

}  // namespace

// ---- amounts ---------------------------------------------------------------------------

TRoundRule InverseTaxRounding(TRoundRule rule) {
  switch (rule) {
    case rrAllUp:
      return rrAllDown;
    case rrAllDown:
      return rrAllUp;
    case rrHalfRandom:
      return rrHalfRandom;
    case rrBank:
      return rrBank;
    default:
      return rrMath;
  }
}

TMoney TaxFromSum(TQV7Tax* tax, TPercent rate, TMoney sum) {
  const TRoundRule rule = tax->GetRoundMethod();
  if (tax->GetPercentFromTotal()) return TaxPercentFromTotal(int(rate), rule, sum);
  return MoneyPercent(int(rate), rule, sum);
}

TMoney TaxInsideSum(TQV7Tax* tax, TPercent rate, TMoney sum) {
  const TRoundRule rule = tax->GetRoundMethod();
  if (tax->GetPercentFromTotal()) return MoneyPercent(int(rate), rule, sum);
  const TMoney net = MoneyByCoefRatio(InverseTaxRounding(rule), sum, 10000, 10000 + int64_t(rate));
  return TMoney(sum.value - net.value);
}

void TTaxFrame::Assign(const TTaxInfoRecord& entry) {
  Clear();
  for (const TTaxRateChoice& choice : entry.Taxes) {
    if (!choice.Tax) break;
    Pos[size_t(Count++)].Choice = choice;
  }
  PayKind = entry.PayKind;
}

int32_t CalcFrameSums(TTaxFrame& frame, TMoney sum, TMoney discounts, bool includedOnly, bool allIncluded) {
  const int32_t count = frame.Count;
  int32_t firstAdded = count;
  if (!allIncluded)
    for (int32_t k = 0; k < count; ++k)
      if (IsAdded(frame.Pos[size_t(k)].Choice.Tax)) {
        firstAdded = k;
        break;
      }
  const int32_t computed = includedOnly ? firstAdded : count;
  const int64_t withDiscounts = sum.value, withoutDiscounts = sum.value - discounts.value;
  QV_ASSERT(withDiscounts >= 0 && withoutDiscounts >= 0, kCalcAssertModule, "Sum for tax<0");
  // The net bases of the first position, with and without discounts: what
  // taxes that ignore the others are computed on.
  int64_t netWith = withDiscounts, netWithout = withoutDiscounts;
  const int32_t last = firstAdded - 1;
  if (last >= 0) {
    // Running sums after each included position: the price at the last one.
    std::array<int64_t, kMaxFrameTaxes> after{}, afterWithout{};
    after[size_t(last)] = withDiscounts;
    afterWithout[size_t(last)] = withoutDiscounts;
    int32_t k = last;
    for (;; --k) {
      TTaxFramePos& pos = frame.Pos[size_t(k)];
      TQV7Tax* tax = pos.Choice.Tax;
      if (k > 0 && tax->GetIgnoreOtherTaxes()) break;
      const bool noDiscounts = tax->GetIgnoreDiscounts();
      const TMoney amount =
          TaxInsideSum(tax, pos.Choice.Rate, TMoney(noDiscounts ? afterWithout[size_t(k)] : after[size_t(k)]));
      pos.Sum = amount;
      const int64_t before = after[size_t(k)] - amount.value, beforeWithout = afterWithout[size_t(k)] - amount.value;
      pos.Base = TMoney(noDiscounts ? beforeWithout : before);
      QV_ASSERT(pos.Base >= 0, kCalcAssertModule, "Sum for tax<0");
      if (k == 0) {
        netWith = before;
        netWithout = beforeWithout;
        break;
      }
      after[size_t(k - 1)] = before;
      afterWithout[size_t(k - 1)] = beforeWithout;
    }
    if (k > 0) {
      // The first tax and those up to k ignore each other: all of them are
      // computed on one net base, which the sum holds once with every rate.
      TTaxFramePos& first = frame.Pos[0];
      const int64_t r = first.Choice.Rate;
      int64_t others = 0;
      for (int32_t j = 1; j <= k; ++j) others += frame.Pos[size_t(j)].Choice.Rate;
      const TRoundRule inverse = InverseTaxRounding(first.Choice.Tax->GetRoundMethod());
      auto netOf = [&](int64_t s) -> int64_t {
        if (first.Choice.Tax->GetPercentFromTotal())
          return ValueByRatio(2, 8, inverse, s, (10000 - r) * 10000, (10000 + others) * 10000 - others * r);
        return MoneyByCoefRatio(inverse, TMoney(s), 10000, 10000 + others + r).value;
      };
      const int64_t held = after[size_t(k)], heldWithout = afterWithout[size_t(k)];
      const int64_t net = netOf(held), netNoDisc = netOf(heldWithout);
      int64_t taken = 0, takenWithout = 0;
      for (int32_t j = 0; j <= k; ++j) {
        TTaxFramePos& pos = frame.Pos[size_t(j)];
        const bool noDiscounts = pos.Choice.Tax->GetIgnoreDiscounts();
        const TMoney base(noDiscounts ? netNoDisc : net);
        pos.Base = base;
        pos.Sum = j == 0 ? TaxFromSum(pos.Choice.Tax, pos.Choice.Rate, base)
                         : MoneyPercent(int(pos.Choice.Rate), pos.Choice.Tax->GetRoundMethod(), base);
        taken += pos.Sum.value;
        takenWithout += pos.Sum.value;
      }
      // What rounding leaves stays with the net base, so that the base and
      // the taxes add up to the sum to the cent.
      netWith = held - taken;
      netWithout = heldWithout - takenWithout;
      first.Base = TMoney(first.Choice.Tax->GetIgnoreDiscounts() ? netWithout : netWith);
      QV_ASSERT(netWith >= 0 && netWithout >= 0, kCalcAssertModule, "Sum for tax<0");
    }
  }
  // Added taxes on top of the price.
  int64_t running = withDiscounts, runningWithout = withoutDiscounts;
  for (int32_t k = firstAdded; k < computed; ++k) {
    TTaxFramePos& pos = frame.Pos[size_t(k)];
    TQV7Tax* tax = pos.Choice.Tax;
    const bool noDiscounts = tax->GetIgnoreDiscounts();
    int64_t base = noDiscounts ? runningWithout : running;
    if (tax->GetIgnoreOtherTaxes()) base = noDiscounts ? netWithout : netWith;
    QV_ASSERT(base >= 0, kCalcAssertModule, "Sum for tax<0");
    pos.Base = TMoney(base);
    pos.Sum = TaxFromSum(tax, pos.Choice.Rate, pos.Base);
    running += pos.Sum.value;
    runningWithout += pos.Sum.value;
  }
  return computed;
}

// ---- the frame of a binding --------------------------------------------------------------

namespace {

// Builds the frame of a binding on a cache miss (and stores it).
void BuildTaxFrame(TCalculator& calc, tPayBinding* binding, const TTaxKeys& keys, TTaxFrame& frame) {
  frame.Clear();
  // The fiscal policy of the dish's tax type in this order category and type;
  // 3102 when the group has none.
  auto* policy = dynamic_cast<TTaxDishRule*>(FindFiscalPolicy(keys.OrderCategory, keys.OrderType, keys.TaxDishType));
  QV_ASSERT(policy, kCalcAssertModule, "Assertion failure: a fiscal policy of another class");
  // The active rates the policy gives each tax, in the taxes' order.
  for (TQV7Tax* tax : calc.TaxesCache().TaxList) {
    const int32_t rateIdent = policy->GetRateOf(tax->GetIdent());
    if (rateIdent == 0) continue;
    auto* rate = catlookup::ItemOf<TTaxRateItem>(kRefTaxRates, rateIdent);
    if (!rate || rate->GetStatus() != rsActive) continue;
    if (frame.Count == kMaxFrameTaxes) {
      // A binding holds eight taxes; a policy that charges more is logged
      // and the rest left out rather than written past the frame.
      calc.Log("Tax %s(%d) of fiscal group %s(%d) is the ninth of the binding and is left out",
               {tax->Name(), tax->GetCode(), TaxRefName(kRefTaxDishTypes, keys.TaxDishType),
                TaxRefCode(kRefTaxDishTypes, keys.TaxDishType)});
      continue;
    }
    frame.Pos[size_t(frame.Count++)].Choice = {tax, rate->GetTaxRate(), rateIdent};
  }
  // A tax payment type's exemption rule takes the taxes it excludes out.
  TTaxPayRule* exemption = nullptr;
  if (frame.Count > 0 && keys.TaxPayType != 0)
    exemption = FindExemptionRule(keys.OrderCategory, keys.OrderType, keys.TaxPayType);
  if (exemption) {
    for (int32_t k = frame.Count - 1; k >= 0; --k) {
      TQV7Tax* tax = frame.Pos[size_t(k)].Choice.Tax;
      if (exemption->GetUseOf(tax->GetIdent()) != urExcluded) continue;
      if (calc.GetBindingMode() == 1 && tax->GetAddToPrice())
        RaiseCodedError(erExemptedAddedTax, {tax->Name(), tax->GetCode(), TaxRefName(kRefTaxPayTypes, keys.TaxPayType),
                                             TaxRefCode(kRefTaxPayTypes, keys.TaxPayType)});
      for (int32_t j = k; j + 1 < frame.Count; ++j) frame.Pos[size_t(j)] = frame.Pos[size_t(j + 1)];
      frame.Pos[size_t(--frame.Count)] = TTaxFramePos();
    }
  }
  // The payment method: the exemption's own, else the policy's.
  frame.PayKind = policy->FPaymentMethod;
  if (exemption && exemption->FPaymentMethod != 0) frame.PayKind = exemption->FPaymentMethod;
  // Kept for the next binding of the same keys.
  std::array<TTaxRateChoice, kMaxFrameTaxes> taxes{};
  for (int32_t k = 0; k < frame.Count; ++k) taxes[size_t(k)] = frame.Pos[size_t(k)].Choice;
  calc.TaxesCache().Add(keys, taxes, frame.PayKind);
}

}  // namespace

const TTaxInfoRecord* TTaxesCache::Find(const TTaxKeys& keys) const {
  for (const auto& entry : FEntries)
    if (entry->Keys == keys) return entry.get();
  return nullptr;
}

void TTaxesCache::Add(const TTaxKeys& keys, const std::array<TTaxRateChoice, kMaxFrameTaxes>& taxes,
                      int32_t payKind) {
  auto entry = std::make_unique<TTaxInfoRecord>();
  entry->Keys = keys;
  entry->Taxes = taxes;
  entry->PayKind = payKind;
  FEntries.push_back(std::move(entry));
}

// ---- the taxes of a binding ----------------------------------------------------------------

void TCalculator::CalcBindingTaxes(tPayBinding* binding, bool includedOnly) {
  // No taxes, or a binding without a line when only bound ones count.
  if (FTaxesCache.TaxList.empty() || !binding) return;
  if (!binding->GetCurrLine() && includedOnly) return;
  TDish* dish = binding->GetDish();
  // A binding whose discounts outweigh its price gives the dish's discounts back first.
  if (binding->GetPriceSum().value + binding->GetDistrDiscounts().value < 0 && dish)
    ReduceDishDiscounts(dish, binding->GetSeat());
  TTaxes* items = binding->GetTaxes();
  // A binding paid by a charge kept off the fiscal receipt carries no taxes.
  if (HasUnfiscalCharge(binding)) {
    items->Clear();
    UpdatePaySum(binding);
    return;
  }
  // The binding's taxes from its keys (kept for the next binding of the same keys).
  TCurrency* currency = LineCurrency(binding);
  const TTaxKeys keys{binding->GetTaxDishType(), currency ? int32_t(currency->FTaxPayType) : 0,
                      FOrder ? FOrder->UOT : 0, BindingOrderType(binding, FOrder)};
  TTaxFrame frame;
  if (const TTaxInfoRecord* entry = FTaxesCache.Find(keys)) frame.Assign(*entry);
  else BuildTaxFrame(*this, binding, keys, frame);
  const bool allIncluded = IsTaxIncludedBinding(binding);
  int32_t computed = 0;
  if (frame.Count > 0) {
    const TMoney discounts = binding->GetDistrDiscounts();
    computed = CalcFrameSums(frame, TMoney(binding->GetPriceSum().value + discounts.value), discounts, includedOnly,
                             allIncluded);
  }
  for (int32_t i = items->GetCount() - 1; i >= 0; --i) {
    TTaxItem* item = items->GetTax(i);
    if (includedOnly && item && item->TaxFlags.Contains(tfAddToPrice)) continue;
    items->Delete(i);
  }
  const TRate rate = ReceiptRate(binding, FBaseCurrency);
  for (int32_t k = 0; k < computed; ++k) {
    const TTaxFramePos& pos = frame.Pos[size_t(k)];
    auto* item = new TTaxItem;
    item->AssignTax(pos.Choice.Tax);
    item->SetTaxRateId(pos.Choice.RateIdent);
    item->SetTaxRate(pos.Choice.Rate);
    if (allIncluded) item->TaxFlags.Exclude(tfAddToPrice);
    item->Sum = pos.Sum;
    item->BaseForTax = pos.Base;
    item->NationalSum = NationalAmount(FOrder, rate, pos.Sum);
    items->Add(item);
    if (item->GetUNI() == 0 && item->GetSessionObj()) item->AssignNewUNI();
  }
  const int32_t receiptKind = ReceiptPayKind(binding, FOrder);
  binding->PaymentMethod = receiptKind != 0 ? receiptKind : frame.PayKind;
  UpdatePaySum(binding);
}

// ---- the taxes of a receipt ----------------------------------------------------------------

namespace {

// One active rate of a tax computed over a receipt, with what it came to.
struct TTaxRateInfo {
  TTaxRateItem* RateItem = nullptr;
  TMoney BaseSum{0}, TaxSum{0}, NationalTaxSum{0}, NetBase{0};
  int32_t IncludedRates = 0;
};

// One binding's part of a tax, as the leveling reads and writes it.
struct TTaxShare {
  tPayBinding* Binding;
  TTaxItem* Item;
};

bool ItemIncluded(TTaxItem* item) { return !item->TaxFlags.Contains(tfAddToPrice); }

// rate: the rate to the national currency the step works at; 0 for the
// binding's receipt's.
TRate ShareRate(const TTaxShare& share, TRate rate) {
  if (rate.value != 0) return rate;
  tPrintCheckItem* receipt = share.Binding->GetReceipt();
  return receipt ? receipt->BasicRate : TRate(10000);
}

// The bindings that share a tax at one rate, the tax computed once: on the
// pooled base of added taxes, inside the pooled sum of included ones, and
// handed back in proportion, each share taken from what remains so that the
// shares add up to the whole. An included tax keeps each binding's base and
// tax adding up to what they held.
void LevelShares(const std::vector<TTaxShare>& shares, TQV7Tax* tax, TTaxRateInfo& info, TOrder* order,
                 TCurrency* base, bool roundToBase, TRate rate = TRate(0)) {
  const bool included = ItemIncluded(shares.front().Item);
  int64_t weights = 0;
  for (const TTaxShare& s : shares) {
    info.BaseSum = TMoney(info.BaseSum.value + s.Item->BaseForTax.value);
    weights += s.Item->BaseForTax.value + (included ? s.Item->Sum.value : 0);
  }
  const TPercent percent = info.RateItem->GetTaxRate();
  TMoney total = included ? TaxInsideSum(tax, percent, TMoney(weights)) : TaxFromSum(tax, percent, TMoney(weights));
  if (roundToBase && base) total = RoundMoneySigned(base->FRoundRule, base->FRoundMethod, total);
  const TMoney nationalTotal = NationalAmount(order, ShareRate(shares.front(), rate), total);
  info.TaxSum = TMoney(info.TaxSum.value + total.value);
  info.NationalTaxSum = TMoney(info.NationalTaxSum.value + nationalTotal.value);
  info.NetBase = TMoney(info.NetBase.value + (included ? weights - total.value : weights));
  int64_t restWeight = weights, restTax = total.value, restNational = nationalTotal.value;
  for (const TTaxShare& s : shares) {
    const int64_t weight = s.Item->BaseForTax.value + (included ? s.Item->Sum.value : 0);
    const TMoney share = MoneyByMoneyRatio(rrMath, TMoney(restTax), TMoney(weight), TMoney(restWeight));
    const TMoney national = MoneyByMoneyRatio(rrMath, TMoney(restNational), TMoney(weight), TMoney(restWeight));
    if (included) s.Item->BaseForTax = TMoney(weight - share.value);
    s.Item->Sum = share;
    s.Item->NationalSum = national;
    restWeight -= weight;
    restTax -= share.value;
    restNational -= national.value;
  }
}

// A part computed on its own: rounded to the base currency's coins (an
// included part's base keeps the difference) and converted.
void RoundShare(const TTaxShare& s, TOrder* order, TCurrency* base, TRate rate = TRate(0)) {
  if (base) {
    const TMoney rounded = RoundMoneySigned(base->FRoundRule, base->FRoundMethod, s.Item->Sum);
    if (ItemIncluded(s.Item)) s.Item->BaseForTax = TMoney(s.Item->BaseForTax.value + s.Item->Sum.value - rounded.value);
    s.Item->Sum = rounded;
  }
  s.Item->NationalSum = NationalAmount(order, ShareRate(s, rate), s.Item->Sum);
}

// Splits shares into the groups computed together: one per rate and kind
// (included or added), in the order met.
std::vector<std::vector<TTaxShare>> GroupByRate(const std::vector<TTaxShare>& shares) {
  std::vector<std::vector<TTaxShare>> groups;
  for (const TTaxShare& s : shares) {
    auto same = [&](const std::vector<TTaxShare>& g) {
      return g.front().Item->GetTaxRateId() == s.Item->GetTaxRateId() && ItemIncluded(g.front().Item) == ItemIncluded(s.Item);
    };
    auto it = std::find_if(groups.begin(), groups.end(), same);
    if (it == groups.end()) groups.push_back({s});
    else it->push_back(s);
  }
  return groups;
}

// The binding's part of the tax; nil when it has none.
TTaxItem* TaxPartOf(tPayBinding* binding, int32_t taxIdent) {
  TTaxes* items = binding->GetTaxes();
  for (int32_t i = 0; i < items->GetCount(); ++i)
    if (TTaxItem* item = items->GetTax(i); item && item->Sifr == taxIdent) return item;
  return nullptr;
}

// The open bindings on the receipt's currency lines.
std::vector<tPayBinding*> ReceiptBindings(tPrintCheckItem* receipt) {
  std::vector<tPayBinding*> bindings;
  receipt->ForEachBinding([&](tPayBinding* b) {
    if (IsOpenBinding(b)) bindings.push_back(b);
  });
  return bindings;
}

}  // namespace

void TCalculator::CalcReceiptTaxes(tPrintCheckItem* receipt) {
  if (!receipt) return;
  // Every binding of the receipt, and every unbound one of its seat, gets
  // its taxes.
  const std::vector<tPayBinding*> bound = ReceiptBindings(receipt);
  for (tPayBinding* b : bound) CalcBindingTaxes(b, false);
  if (FSessions)
    for (TCheckItem* line : OrderLines(FSessions)) {
      auto* dish = dynamic_cast<TDish*>(line);
      tPayBindings* list = dish && dish->IsActive() ? dish->GetPayBindings() : nullptr;
      if (!list || !list->IsSeatAllowed(receipt->Seat)) continue;
      for (int32_t k = 0; k < list->GetCount(); ++k) {
        tPayBinding* b = list->GetBinding(k);
        if (!IsOpenBinding(b) || b->GetCurrLine()) continue;
        if (receipt->Seat == 0 || b->GetSeat() == receipt->Seat) CalcBindingTaxes(b, false);
      }
    }
  if (FTaxesCache.TaxList.empty()) return;
  std::vector<tPayBinding*> touched(bound);
  for (auto it = FTaxesCache.TaxList.rbegin(); it != FTaxesCache.TaxList.rend(); ++it) {
    TQV7Tax* tax = *it;
    // The tax's active rates, each with the bindings it is charged on.
    std::map<int32_t, TTaxRateInfo> rates;
    catlookup::ForEachOf<TTaxRateItem>(kRefTaxRates, [&](TTaxRateItem* rate) {
      if (rate->GetLink_Tax() == tax->GetIdent() && rate->GetStatus() == rsActive) rates[rate->GetIdent()].RateItem = rate;
    });
    if (rates.empty()) continue;
    auto checkRate = [&](TTaxItem* item) {
      if (rates.count(item->GetTaxRateId()) == 0)
        RaiseCodedError(erIllegalTaxRate, {FixedToStr(2, false, rr1Cent, item->GetTaxRate()), tax->Name(),
                                           tax->GetCode()});
    };
    std::vector<TTaxShare> shares;
    for (tPayBinding* b : bound)
      if (!HasUnfiscalCharge(b))
        if (TTaxItem* item = TaxPartOf(b, tax->GetIdent())) {
          checkRate(item);
          shares.push_back({b, item});
        }
    if (shares.empty()) continue;
    if (tax->GetForEachDish()) {
      // Each dish on its own; a dish bound on other receipts too is
      // computed over all of its open bound parts.
      std::vector<TDish*> dishes;
      for (const TTaxShare& s : shares)
        if (std::find(dishes.begin(), dishes.end(), s.Binding->GetDish()) == dishes.end())
          dishes.push_back(s.Binding->GetDish());
      for (TDish* dish : dishes) {
        std::vector<TTaxShare> ofDish;
        for (const TTaxShare& s : shares)
          if (s.Binding->GetDish() == dish) ofDish.push_back(s);
        if (tPayBindings* list = dish ? dish->GetPayBindings() : nullptr)
          for (int32_t k = 0; k < list->GetCount(); ++k) {
            tPayBinding* b = list->GetBinding(k);
            if (!IsOpenBinding(b) || !b->GetCurrLine() || b->GetReceipt() == receipt || HasUnfiscalCharge(b)) continue;
            if (TTaxItem* item = TaxPartOf(b, tax->GetIdent())) {
              checkRate(item);
              ofDish.push_back({b, item});
              if (std::find(touched.begin(), touched.end(), b) == touched.end()) touched.push_back(b);
            }
          }
        for (std::vector<TTaxShare>& group : GroupByRate(ofDish)) {
          if (group.size() == 1) RoundShare(group.front(), FOrder, FBaseCurrency);
          else LevelShares(group, tax, rates[group.front().Item->GetTaxRateId()], FOrder, FBaseCurrency, true);
        }
      }
    } else {
      // Every binding of a rate pooled.
      for (std::vector<TTaxShare>& group : GroupByRate(shares)) {
        TTaxRateInfo& info = rates[group.front().Item->GetTaxRateId()];
        LevelShares(group, tax, info, FOrder, nullptr, false);
        Log("Tax %s(%d) rate %d: base %d, tax %d, national %d", {tax->Name(), tax->GetCode(),
                                                                 int32_t(info.RateItem->GetTaxRate()),
                                                                 info.BaseSum.value, info.TaxSum.value,
                                                                 info.NationalTaxSum.value});
      }
    }
  }
  // Lines printed as a discount drop the included taxes of their open bindings.
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) {
    TCheckCurrLine* line = receipt->GetCurrLine(i);
    if (!line || line->FiscRegUnfiscType != fruPrintDiscount) continue;
    for (int32_t k = 0; k < line->GetBindingCount(); ++k) {
      auto* b = dynamic_cast<tPayBinding*>(line->GetBinding(k)->GetBindingItem());
      if (!IsOpenBinding(b)) continue;
      TTaxes* items = b->GetTaxes();
      for (int32_t t = items->GetCount() - 1; t >= 0; --t)
        if (TTaxItem* item = items->GetTax(t); item && ItemIncluded(item)) items->Delete(t);
    }
  }
  for (tPayBinding* b : touched) UpdatePaySum(b);
}

// ---- the added taxes during the loop ----------------------------------------------------------

void TCalculator::ApplyAdditionalTaxes(TOrderSessions* sessions) {
  if (FBindingMode == 0 || !sessions || FTaxesCache.TaxList.empty()) return;
  // The parts the added taxes are computed over: open bindings of the
  // visible dishes, neither outside the fiscal receipt nor with every tax
  // inside the price.
  std::vector<tPayBinding*> bindings;
  for (TDish* dish : VisibleDishes(sessions)) {
    tPayBindings* list = dish->GetPayBindings();
    for (int32_t k = 0; list && k < list->GetCount(); ++k)
      if (tPayBinding* b = list->GetBinding(k); IsOpenBinding(b) && !HasUnfiscalCharge(b) && !IsTaxIncludedBinding(b))
        bindings.push_back(b);
  }
  if (bindings.empty()) return;
  const TRate rate = FBaseCurrency ? FBaseCurrency->GetCurrencyRate() : TRate(10000);
  std::vector<tPayBinding*> touched;
  const int32_t count = int32_t(FTaxesCache.TaxList.size());
  for (int32_t index = std::max(TaxLineIndex + 1, 0); index < count; ++index) {
    TQV7Tax* tax = FTaxesCache.TaxList[size_t(index)];
    if (!tax || tax->GetStatus() != rsActive) continue;
    if (tax != FAddedTaxRatesOf) {
      FAddedTaxRatesOf = tax;
      FAddedTaxRates.clear();
      catlookup::ForEachOf<TTaxRateItem>(kRefTaxRates, [&](TTaxRateItem* item) {
        if (item->GetLink_Tax() == tax->GetIdent() && item->GetStatus() == rsActive) FAddedTaxRates.push_back(item);
      });
    }
    std::map<int32_t, TTaxRateInfo> rates;
    for (TTaxRateItem* item : FAddedTaxRates) rates[item->GetIdent()].RateItem = item;
    if (rates.empty()) continue;
    std::vector<TTaxShare> shares;
    for (tPayBinding* b : bindings)
      if (TTaxItem* item = TaxPartOf(b, tax->GetIdent()); item && !ItemIncluded(item)) {
        if (rates.count(item->GetTaxRateId()) == 0)
          RaiseCodedError(erIllegalTaxRate, {FixedToStr(2, false, rr1Cent, item->GetTaxRate()), tax->Name(),
                                             tax->GetCode()});
        shares.push_back({b, item});
        if (std::find(touched.begin(), touched.end(), b) == touched.end()) touched.push_back(b);
      }
    if (shares.empty()) continue;
    std::vector<std::vector<TTaxShare>> pools;
    if (tax->GetForEachDish()) {
      // Each dish on its own, over all of its parts.
      for (const TTaxShare& s : shares) {
        auto same = [&](const std::vector<TTaxShare>& p) { return p.front().Binding->GetDish() == s.Binding->GetDish(); };
        auto it = std::find_if(pools.begin(), pools.end(), same);
        if (it == pools.end()) pools.push_back({s});
        else it->push_back(s);
      }
    } else {
      pools.push_back(shares);
    }
    for (const std::vector<TTaxShare>& pool : pools)
      for (std::vector<TTaxShare>& group : GroupByRate(pool)) {
        if (group.size() == 1) RoundShare(group.front(), FOrder, FBaseCurrency, rate);
        else LevelShares(group, tax, rates[group.front().Item->GetTaxRateId()], FOrder, FBaseCurrency,
                         tax->GetForEachDish(), rate);
      }
  }
  for (tPayBinding* b : touched) UpdatePaySum(b);
}

}  // namespace qv
