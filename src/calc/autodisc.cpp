// The discounts a calculation adds and withdraws by itself, before the
// discount sums: card discounts that the visit already carries on its
// calculation order, automatic and script discounts, the discounts of combo
// dishes, and the discount line a currency paid as a discount pays through.
#include <algorithm>
#include <set>

#include "base/errors/coded.h"
#include "base/text/format.h"
#include "base/text/qvutils.h"
#include "calc/adddisc.h"
#include "calc/calculator.h"
#include "calc/disccomp.h"
#include "calc/discwalk.h"
#include "catalogue/conditions.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "catalogue/menuitems.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// Up to this many discounts in the catalogue every active one is tried
// automatically; with more, only those the usage conditions name.
constexpr int32_t kAllDiscountsAutoLimit = 9;
constexpr size_t kAutoCandidatesCapacity = 200;

tErrorDescriptor erMarkupMinimum{.Code = 3257, .SkipOSError = true,
                                 .Text = "Pay with currency %s(%d) must be greater then markup value %s"};

bool OrderCalcVisit(TCheckItem* line) {
  TOrder* order = OrderOfLine(line);
  return order && order->HasFlag(ofCalcVisit);
}

std::string CardText(TDiscountItem* line) { return Format("%s=%d", {line->CardCode, line->MInterface}); }

// The line leaves the work list (its sum info goes along, or a new one is
// made) for the list of lines taken out, closed meanwhile.
void TakeOut(TCalculator& calc, TDiscountItem* line) {
  std::unique_ptr<TDiscountSumInfo> info;
  if (TDiscountSumInfo* held = calc.WorkList().FindByLine(line)) info = calc.WorkList().Extract(held);
  if (!info) info = std::make_unique<TDiscountSumInfo>(line, calc.GetBaseCurrency(), nullptr);
  info->SavedState = line->GetState();
  line->SetState(disClosed, false);
  calc.DeletedList().Add(std::move(info));
}

// The line comes back from the list of lines taken out with its state.
void PutBack(TCalculator& calc, TDiscountSumInfo* info) {
  info->GetLine()->ForceState(info->SavedState, false);
  calc.WorkList().Add(calc.DeletedList().Extract(info));
}

// Parks (on) or unparks (off) the automatic lines of the discount that
// other orders of the visit carry.
void ParkAutoLines(TCalculator& calc, TOrderSessions* sessions, TDiscount* discount, bool on) {
  for (TDiscountItem* line : DiscountLinesOf(sessions)) {
    if (line->GetDiscount() != discount || line->ChargeSource != chsAuto || OrderOfLine(line) == calc.GetOrder())
      continue;
    TDiscountSumInfo* taken = calc.DeletedList().FindByLine(line);
    if (!on && taken)
      PutBack(calc, taken);
    else if (on && !taken && line->IsActive())
      TakeOut(calc, line);
  }
}

std::vector<TDiscount*> AutoCandidates() {
  std::vector<TDiscount*> candidates;
  candidates.reserve(kAutoCandidatesCapacity);
  TReferentCollection* discounts = FindReferenceByNumber(kRefDiscounts);
  if (!discounts) return candidates;
  if (discounts->Count() <= kAllDiscountsAutoLimit) {
    for (int32_t i = 0; i < discounts->Count(); ++i)
      if (auto* d = dynamic_cast<TDiscount*>(discounts->GetItem(i)); d && d->GetActiveHierarchy())
        candidates.push_back(d);
    return candidates;
  }
  TReferentCollection* filters = FindReferenceByNumber(kRefFilters);
  for (int32_t i = 0; filters && i < filters->Count(); ++i) {
    auto* f = dynamic_cast<TFilter*>(filters->GetItem(i));
    if (!f || f->GetFilterType() != ftDiscount || f->FMObject == 1 || f->FMObject == 2) continue;
    auto* d = dynamic_cast<TDiscount*>(discounts->FindItem(f->GetParentObject()));
    if (d && d->GetActiveHierarchy() && std::find(candidates.begin(), candidates.end(), d) == candidates.end())
      candidates.push_back(d);
  }
  return candidates;
}

TDiscount* DiscountOfCurrency(TCurrency* currency) {
  const int32_t ident = currency ? int32_t(currency->GetDiscount()) : 0;
  return ident ? dynamic_cast<TDiscount*>(FindReferentItem(kRefDiscounts, ident, false)) : nullptr;
}

tPrintCheckItem* ReceiptOfLine(TCheckCurrLine* line) {
  IPayLineReceipt* link = line->GetReceipt();
  return link ? dynamic_cast<tPrintCheckItem*>(link->GetReceiptItem()) : nullptr;
}

}  // namespace

// ---- lines of earlier calculations --------------------------------------------------------------

bool TCalculator::DiscountLineDropped(TDiscountItem* line) {
  return !TAddDisc::LineStillAllowed(line, FSessions, FCashState, FMode != 0);
}

// ---- card discounts of the visit ---------------------------------------------------------------

void TCalculator::WithdrawForeignCardDiscounts(TOrderSessions* sessions) {
  const std::vector<TDiscountItem*> lines = DiscountLinesOf(sessions);
  std::set<std::string> cards;
  for (TDiscountItem* line : lines)
    if (line->IsActive() && line->ChargeSource == chsInterface && OrderCalcVisit(line)) cards.insert(CardText(line));
  if (cards.empty()) return;
  for (size_t i = lines.size(); i-- > 0;) {
    TDiscountItem* line = lines[i];
    if (!line->IsActive() || line->IsInState(disFixed) || OrderCalcVisit(line) || !cards.count(CardText(line)) ||
        FDeletedList.FindByLine(line))
      continue;
    TakeOut(*this, line);
  }
}

// ---- automatic and script discounts -----------------------------------------------------------

int32_t TCalculator::CompareAutoDiscounts(TDiscount* a, TDiscount* b) {
  auto takenOut = [this](TDiscount* d) {
    for (int32_t i = 0; i < FDeletedList.Count(); ++i)
      if (TDiscountItem* line = FDeletedList.Item(i)->GetLine(); line && line->GetDiscount() == d) return true;
    return false;
  };
  const bool ta = takenOut(a), tb = takenOut(b);
  if (ta != tb) return ta ? -1 : 1;
  if (a->GetCode() != b->GetCode()) return a->GetCode() < b->GetCode() ? -1 : 1;
  // Two discounts of one code are still two candidates.
  if (a->GetIdent() != b->GetIdent()) return a->GetIdent() < b->GetIdent() ? -1 : 1;
  return 0;
}

void TCalculator::AddAutoDiscounts(TOrderSessions* sessions) {
  if (!sessions->GetSeatsFixed()->IsEmpty() || (FOrder && FOrder->GetFinishedService())) return;
  const std::vector<TDiscount*> candidates = AutoCandidates();
  // The candidates that may be added: one already held on another order of the
  // visit is parked there and checked again.
  TDiscountSortedList sorted(this);
  for (TDiscount* d : candidates) {
    int32_t r = TAddDisc::CheckAdd(sessions, FCashState, chsAuto, nullptr, 0, 0, d);
    if (r == adExists && !sessions->OneOrder) {
      ParkAutoLines(*this, sessions, d, true);
      r = TAddDisc::CheckAdd(sessions, FCashState, chsAuto, nullptr, 0, 0, d);
      if (r != adAllowed) ParkAutoLines(*this, sessions, d, false);
    }
    if (r == adAllowed) sorted.Add(d);
  }
  // The allowed ones added in sorted order, each checked again against those before.
  for (int32_t i = 0; i < sorted.Count(); ++i) {
    TDiscount* d = sorted.Item(i);
    if (i > 0 && TAddDisc::CheckAdd(sessions, FCashState, chsAuto, nullptr, 0, 0, d) != adAllowed) continue;
    TAddDisc::AddDiscount(d, sessions, this, 0, nullptr, chsAuto, FCashState);
  }
  // Outside a plain calculation, scripts may add the others.
  if (FMode == 0) return;
  for (TDiscount* d : candidates) {
    if (sorted.Contains(d)) continue;
    if (TAddDisc::CheckAdd(sessions, FCashState, chsScript, nullptr, 0, 1, d) == adAllowed)
      TAddDisc::AddDiscount(d, sessions, this, 0, nullptr, chsScript, FCashState);
  }
}

// ---- combo discounts --------------------------------------------------------------------------

void TCalculator::AddComboDiscounts(TOrderSessions* sessions) {
  if (!sessions->GetSeatsFixed()->IsEmpty() || (FOrder && FOrder->GetFinishedService())) return;
  std::vector<TDish*> combos;
  ForEachSessionLine(sessions, [&](TCheckItem* line) {
    if (auto* dish = dynamic_cast<TDish*>(line); dish && dish->IsActive() && dish->GetIsCombo()) combos.push_back(dish);
  });
  for (size_t i = combos.size(); i-- > 0;) {
    TDish* dish = combos[i];
    TQV7MenuItem* menuItem = dish->GetMenuItem();
    const int32_t ident = menuItem ? int32_t(menuItem->GetComboDiscount()) : 0;
    auto* d = ident ? dynamic_cast<TDiscount*>(FindReferentItem(kRefDiscounts, ident, false)) : nullptr;
    if (!d) continue;
    // A combo keeps the line of an earlier calculation while it is live:
    // one line per combo.
    if (TDiscountItem* held = dish->GetComboDiscount(); held && held->IsActive()) continue;
    if (TAddDisc::CheckAdd(sessions, FCashState, chsComboDisc, nullptr, 0, 0, d) != adAllowed) continue;
    if (TDiscountItem* line = TAddDisc::AddDiscount(d, sessions, this, 0, nullptr, chsComboDisc, FCashState))
      dish->SetComboDiscount(line);
  }
}

// ---- currencies paid as discounts -------------------------------------------------------------

// The visit's seats matter to the spreading of a charge, which knows them.
bool TCalculator::PrepareCurrLine(TCheckCurrLine* line, bool firstPass, TVisit*) {
  TCurrency* currency = line ? line->GetCurrency() : nullptr;
  TDiscount* discount = DiscountOfCurrency(currency);
  tPrintCheckItem* receipt = line ? ReceiptOfLine(line) : nullptr;
  if (!discount || !receipt) return false;
  bool result = false;
  // The discount line this currency already has on the receipt's seat.
  TDiscountSumInfo* found = nullptr;
  for (int32_t i = 0; i < FWorkList.Count() && !found; ++i) {
    TDiscountSumInfo* info = FWorkList.Item(i);
    TDiscountItem* held = info->GetLine();
    if (held && held->GetDiscount() == discount && held->Seat == receipt->Seat) found = info;
  }
  if (found) {
    if (found->GetLine()->ChargeSource != chsPay) return false;
    found->AllDishes = found->AllDishes || currency->GetFlag(cfDiscountAllDishes);
    line->SetDiscLine(found->GetLine());
    result = true;
  } else {
    // Else the currency adds its discount on the receipt's seat, when allowed.
    if (!receipt->GetIsIntentReceipt() &&
        TAddDisc::CheckAdd(FSessions, FCashState, chsPay, nullptr, receipt->Seat, 0, discount) == adAllowed)
      if (TDiscountItem* added =
              TAddDisc::AddDiscount(discount, FSessions, this, receipt->Seat, currency, chsPay, FCashState))
        line->SetDiscLine(added);
    if (!line->GetDiscLine()) return false;
  }
  // The discount's sums, computed after the first pass.
  TDiscountItem* discLine = line->GetDiscLine();
  TDiscountSumInfo* sums = FWorkList.FindByLine(discLine);
  if (!sums) return result;
  if (!firstPass) {
    CalcDiscountSum(sums);
    const TDiscountDetail* detail = sums->Detail;
    if (!line->Unlimited && discount->GetMode() == dmMarkup && discount->GetCountType() == ctAmount && detail &&
        detail->GetAmount() > line->GetBasicSum()) {
      TMoney paid{0};
      for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i)
        if (TCheckCurrLine* other = receipt->GetCurrLine(i); other && other->GetDiscLine() == discLine)
          paid = TMoney(paid + other->GetBasicSum());
      if (paid < detail->GetAmount())
        RaiseCodedError(erMarkupMinimum, {currency->Name(), currency->GetCode(),
                                          MoneyToStr(rr1Cent, false, detail->GetAmount())});
    }
    if (sums->PartCount == 0) {
      // A payment discount that acts on nothing goes.
      FWorkList.Extract(sums);
      line->SetDiscLine(nullptr);
      FSessions->DeleteSessionLine(discLine);
      return result;
    }
  }
  // Spread over the dishes: a charge by its own rule, a discount once no
  // binding changed.
  result = true;
  if (firstPass) return result;
  PrepareDiscPartCombinations();
  BindingChanged = BindingChanged || IsCombinableDiscount(discount);
  if (dynamic_cast<tChargeLine*>(discLine))
    SpreadCharge(sums);
  else if (!BindingChanged)
    DistributeDiscountSum(sums);
  return result;
}

}  // namespace qv
