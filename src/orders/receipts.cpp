/*
 * Works out what a receipt is worth, what is still owed on it and how much a guest should pay in a
 * chosen currency. The receipt owns currency lines; each leads to bindings that tie dishes to it,
 * so sums are gathered by walking lines, then bindings. Sum getters return stored fields once the
 * total is fixed and otherwise recompute on each call. GetAmountInCurrency builds on those sums,
 * nets shortfalls against spare money, converts and rounds. Payments are only referenced and
 * outlive the receipt, while currency lines and award records are loaded and saved with it by
 * CheckUNI.
 */
#include "orders/receipts.h"

#include <set>

#include "base/lang/localize.h"
#include "base/object/assertion.h"
#include "base/text/qvutils.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/storage.h"
#include "refs/model/refindex.h"

namespace qv {

namespace {

constexpr const char* kReceiptsModule = "ORDERS/Receipts";
constexpr int32_t kVoids = 90;
constexpr const char* kAwardsPenaltiesClass = "TAwardsPenaltiesItem";

// Created on first use by CheckCalcText and dropped by ReleaseCheckCalcText, after which the next
// call translates the text again.
std::string* gCheckCalcText = nullptr;

// A line without a currency still gets a rate, so SumsAtRate can compare rates without a null
// check.
TRate RateOf(TCurrency* currency) { return currency ? currency->GetCurrencyRate() : TRate(10000); }

// Both conditions matter: the 5-cent step counts as last-payment rounding only when the currency's
// ordinary rule does not round.
bool IsLastPayRounding(TCurrency* c) {
  return c && c->FLastPayRoundRule == rr5Cents && IsNoMoneyRounding(c->FRoundRule);
}

}  // namespace

// The receipt's own seat limits which share of the dish is asked for; without a dish the sum is
// zero.
TMoney tPrintCheckItem::GetDishPayableSum(TDish* dish, TCheckCurrLine* line) {
  return dish ? dish->GetPayBindings()->GetPayableSum(line, Seat) : TMoney(0);
}

// ---- what bindings read of their receipt

tPrintCheckItem* tPayBinding::GetReceipt() const {
  IPayLineReceipt* receipt = FCurrLine ? FCurrLine->GetReceipt() : nullptr;
  // The currency line knows its receipt only through an interface, so the cast yields null for
  // another implementation as well as for an unattached binding.
  return dynamic_cast<tPrintCheckItem*>(receipt);
}

// Bindings with no currency line are skipped first; otherwise a null receipt would match all of
// them.
int32_t tPayBindings::CountOnReceipt(tPrintCheckItem* receipt) const {
  int32_t count = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (tPayBinding* b = GetBinding(i); b && b->GetCurrLine() && b->GetReceipt() == receipt) ++count;
  return count;
}

// ---- tCheckSubItemList

void tCheckSubItemList::Notify(int32_t action, TDrawItem* item) {
  if (FReceipt) FReceipt->Changed = true;
  if (action == naAdded) {
    auto* line = dynamic_cast<tCommonPayLine*>(item);
    if (!line) {
      // The foreign item is taken out and freed before the assertion, so the list is not left
      // holding it.
      delete Extract(item);
      QV_ASSERT(false, kReceiptsModule, "Only pay lines may be added to " + ClassName());
    }
    if (FReceipt) {
      line->SetReceipt(FReceipt->GetReceiptLink());
      if (FReceipt->GetSessionObj()) line->SetSession(FReceipt->GetSessionObj());
      if (dynamic_cast<TPayLine*>(line)) {
        line->Seat = FReceipt->Seat;
        line->ForceState(FReceipt->GetState(), false);
      }
    }
  }
  TCheckItemList::Notify(action, item);
}

// Lines may have been added before the receipt had a session, so link, state and session are set
// again here, ahead of the base call that passes the owner on.
void tCheckSubItemList::SetOwner(TObject* owner) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    auto* line = dynamic_cast<tCommonPayLine*>(GetItem(i));
    if (!line || !FReceipt) continue;
    line->SetReceipt(FReceipt->GetReceiptLink());
    line->ForceState(FReceipt->GetState(), false);
    if (FReceipt->GetSessionObj()) line->SetSessionField(FReceipt->GetSessionObj());
  }
  TCheckItemList::SetOwner(owner);
}

// ---- tPrintCheckItem

tPrintCheckItem::tPrintCheckItem()
    : FPayLines(std::make_unique<TPayLineItems>()) {}

tPrintCheckItem::~tPrintCheckItem() {
  // The payments outlive the receipt: from the last to the first they
  // forget it (and leave their currency lines and the list).
  for (int32_t i = FPayLines->GetCount() - 1; i >= 0; --i)
    if (TPayLine* pay = FPayLines->GetPayLine(i)) pay->ForgetReceipt();
  // Extraction removes entries without freeing them, which is what leaves the payments alive.
  FPayLines->ExtractAll();
  // The currency lines no longer reach the receipt while they go.
  for (int32_t i = 0; i < FCurrLines.GetCount(); ++i)
    if (auto* line = dynamic_cast<TCheckCurrLine*>(FCurrLines.GetItem(i))) line->ForgetReceipt();
  FCurrLines.Clear();
  FAwardsPenalties.Clear();
}

TPayLineItems* tPrintCheckItem::GetPayLines() { return FPayLines.get(); }

ICheckItemList* tPrintCheckItem::GetPayLinesIntf() { return FPayLines.get(); }

void tPrintCheckItem::SetDeleted(bool value) {
  FDeleted = value;
  // Deleting freezes the totals at their stored values. Passing false clears only FDeleted; the
  // flag stays set.
  if (value) Flags.Include(chfTotalFixed);
}

bool tPrintCheckItem::GetPrintError() const {
  // A print error means at least one attempt was made, the receipt is still open or fixed, and its
  // intent has moved past the first stage. IsEditable relies on this to lock the receipt
  // meanwhile.
  return PrintTry > 0 && IsOpenOrFixed() && IntentReceiptStage != irsFirstStage;
}

std::string tPrintCheckItem::GetSeatName() {
  TOrderSessionBase* session = GetSessionObj();
  TOrderSessionsBase* container = session ? session->GetSessions() : nullptr;
  // The visit may be null when there is no session or container; SeatName is still called with the
  // seat number.
  return SeatName(container ? dynamic_cast<TVisit*>(container->GetVisitObject()) : nullptr, Seat);
}

std::string tPrintCheckItem::GetVoid() {
  // A void name entered by hand wins over the one from the reference collection; with neither, the
  // result is empty.
  if (!OpenVoidName.empty()) return OpenVoidName;
  TReferentItem* reason = iVoid ? FindReferentItem(kVoids, iVoid, false) : nullptr;
  std::string name;
  if (reason) reason->GetNameWithFallback(0, name);
  return name;
}

bool tPrintCheckItem::IsEditable() { return TCheckItem::IsEditable() && !GetPrintError(); }

// ---- currency lines

TCheckCurrLine* tPrintCheckItem::GetCurrLine(int32_t index) const {
  TCheckItem* item = FCurrLines.GetItem(index);
  auto* line = dynamic_cast<TCheckCurrLine*>(item);
  // An empty slot is returned as null without complaint, and only an item of the wrong type trips
  // the assertion. Callers therefore test the result for null.
  QV_ASSERT(line || !item, kReceiptsModule, "Assertion failure: a receipt's currency line is not a pay line");
  return line;
}

// Currency and owner text must both match exactly, because one currency can have several lines
// with different owners. The first match is returned.
TCheckCurrLine* tPrintCheckItem::FindCurrLine(TReferentItem* currency, const std::string& ownerText) const {
  if (!currency) return nullptr;
  for (int32_t i = 0; i < FCurrLines.GetCount(); ++i) {
    TCheckCurrLine* line = GetCurrLine(i);
    if (line && line->Sifr == currency->GetIdent() && line->GetOwnerInfo() == ownerText) return line;
  }
  return nullptr;
}

// The returned reference is valid only until ReleaseCheckCalcText runs, so callers should not keep
// it.
const std::string& tPrintCheckItem::CheckCalcText() {
  if (!gCheckCalcText) gCheckCalcText = new std::string(TranslateText("Check calc"));
  return *gCheckCalcText;
}

void tPrintCheckItem::ReleaseCheckCalcText() {
  delete gCheckCalcText;
  gCheckCalcText = nullptr;
}

TCheckCurrLine* tPrintCheckItem::GetOrAddCurrLine(TReferentItem* currency, const std::string& ownerText,
                                                  bool activate) {
  TCheckCurrLine* line = FindCurrLine(currency, ownerText);
  if (!line && ownerText.empty()) {
    // A request without owner text may reuse the calculation line of the same currency. Finding it
    // this way also records it in FCalcLine, which GetAmountInCurrency treats specially; a direct
    // match above leaves FCalcLine alone.
    line = FindCurrLine(currency, CheckCalcText());
    if (line) FCalcLine = line;
  }
  if (line || !currency) return line;
  auto* currencyItem = dynamic_cast<TCurrency*>(currency);
  line = new TCheckCurrLine;
  // An item that is not a TCurrency can supply only its identifier, so such a line has no currency
  // object set here.
  if (currencyItem) line->SetCurrency(currencyItem);
  else line->Sifr = currency->GetIdent();
  line->SetOwnerInfo(ownerText);
  FCurrLines.Add(line);
  if (activate) line->Reset();
  return line;
}

// Adds lines of all owners in this currency, in the currency's own units rather than the basic
// ones.
TMoney tPrintCheckItem::GetOriginalSum(TReferentItem* currency) const {
  if (!currency) return TMoney(0);
  int64_t sum = 0;
  for (int32_t i = 0; i < FCurrLines.GetCount(); ++i)
    if (TCheckCurrLine* line = GetCurrLine(i); line && line->Sifr == currency->GetIdent())
      sum += line->OriginalSum.value;
  return TMoney(sum);
}

// Bindings are reached only through currency lines, so one not yet placed on a line contributes to
// none of the sums built on this walk.
void tPrintCheckItem::ForEachBinding(const std::function<void(tPayBinding*)>& visit) const {
  for (int32_t i = 0; i < FCurrLines.GetCount(); ++i) {
    TCheckCurrLine* line = GetCurrLine(i);
    if (!line) continue;
    for (int32_t j = 0; j < line->GetBindingCount(); ++j)
      if (IPayLineBinding* link = line->GetBinding(j))
        if (auto* b = dynamic_cast<tPayBinding*>(link->GetBindingItem())) visit(b);
  }
}

// ---- sums

TMoney tPrintCheckItem::SumLines(TMoney (*pick)(TCheckCurrLine*)) const {
  int64_t sum = 0;
  for (int32_t i = 0; i < FCurrLines.GetCount(); ++i)
    if (TCheckCurrLine* line = GetCurrLine(i)) sum += pick(line).value;
  return TMoney(sum);
}

TMoney tPrintCheckItem::SumBindingsOf(int64_t (*pick)(tPayBinding*)) const {
  int64_t sum = 0;
  ForEachBinding([&](tPayBinding* b) { sum += pick(b); });
  return TMoney(sum);
}

bool tPrintCheckItem::ExcludedFromEarnings(tPayBinding* b) const {
  // Charges are left out only once the receipt is closed. For example, with bindings of 100 and an
  // excluded charge of 10, GetPRListSum gives 110 while open and 100 after closing, as long as the
  // totals are not fixed.
  if (!IsInState(disClosed)) return false;
  tChargeLine* charge = b->GetDish() ? b->GetDish()->GetChargeLine() : nullptr;
  return charge && charge->GetExcludeFromEarnings();
}

TMoney tPrintCheckItem::GetBasicSum() {
  if (GetTotalFixed()) return FBasicSum;
  return SumLines([](TCheckCurrLine* l) { return l->GetBasicSum(); });
}

TMoney tPrintCheckItem::GetNationalSum() {
  if (GetTotalFixed()) return FNationalSum;
  return SumLines([](TCheckCurrLine* l) { return l->NationalSum; });
}

TMoney tPrintCheckItem::GetFiscalSum() {
  if (GetTotalFixed()) return FFiscalSum;
  return SumLines([](TCheckCurrLine* l) { return l->GetFiscalSum(); });
}

TMoney tPrintCheckItem::GetPayFiscalSum() {
  if (GetTotalFixed()) return FPayFiscalSum;
  return SumLines([](TCheckCurrLine* l) { return l->GetPayFiscalSum(); });
}

TMoney tPrintCheckItem::GetBindedSum() {
  if (GetTotalFixed()) return FBindedSum;
  return SumLines([](TCheckCurrLine* l) { return l->GetBindedSum(); });
}

// An unbound sum is negative when money is short, so the total is negated to give a positive
// amount due. Only the last currency line is told that it is last, which lets it carry the
// correction.
TMoney tPrintCheckItem::GetToPaySum() {
  if (GetTotalFixed()) return FToPaySum;
  int64_t sum = 0;
  int32_t count = FCurrLines.GetCount();
  for (int32_t i = 0; i < count; ++i)
    if (TCheckCurrLine* line = GetCurrLine(i))
      sum += line->LimitedPaySum(line->GetUnbindedSumCorrected(i == count - 1)).value;
  return TMoney(-sum);
}

TMoney tPrintCheckItem::GetPRListSum() {
  if (GetTotalFixed()) return FPRListSum;
  int64_t sum = 0;
  ForEachBinding([&](tPayBinding* b) {
    if (!ExcludedFromEarnings(b)) sum += b->GetPriceSum().value;
  });
  return TMoney(sum);
}

TMoney tPrintCheckItem::GetChargePriceListSum() {
  if (GetTotalFixed()) return FChargePriceListSum;
  int64_t sum = 0;
  ForEachBinding([&](tPayBinding* b) {
    if (b->GetDish() && b->GetDish()->GetChargeLine() && !ExcludedFromEarnings(b)) sum += b->GetPriceSum().value;
  });
  return TMoney(sum);
}

// Unlike GetPRListSum, this keeps charges excluded from earnings, so the two can differ on a
// closed receipt.
TMoney tPrintCheckItem::GetDishPriceListSum() {
  if (GetTotalFixed()) return FDishPriceListSum;
  return SumBindingsOf([](tPayBinding* b) { return b->GetDish() ? b->GetPriceSum().value : 0; });
}

// Reads the payments attached to each currency line, not the receipt's own FPayLines.
TMoney tPrintCheckItem::GetPrepaySum() {
  if (GetTotalFixed()) return FPrepaySum;
  int64_t sum = 0;
  for (int32_t i = 0; i < FCurrLines.GetCount(); ++i)
    if (TCheckCurrLine* line = GetCurrLine(i))
      for (int32_t j = 0; j < line->GetPayLines()->GetCount(); ++j)
        if (TPayLine* pay = line->GetPayLines()->GetPayLine(j)) sum += pay->GetBasicSum().value;
  return TMoney(sum);
}

TQuantity tPrintCheckItem::GetTotalDishQuantity() {
  if (GetTotalFixed()) return FTotalDishQuantity;
  // The money helper serves here only as a carrier of raw integers; the quantity is not rescaled.
  return TQuantity(SumBindingsOf([](tPayBinding* b) { return b->Quantity.value; }).value);
}

TMoney tPrintCheckItem::GetDiscountSum() {
  if (GetTotalFixed()) return FDiscountSum;
  return SumBindingsOf([](tPayBinding* b) { return b->GetDistrDiscounts().value; });
}

TMoney tPrintCheckItem::GetDistrMarkupSum() {
  if (GetTotalFixed()) return FDistrMarkupSum;
  return SumBindingsOf([](tPayBinding* b) { return b->GetDiscParts()->GetMarkupSum().value; });
}

TMoney tPrintCheckItem::GetTaxSum() {
  if (GetTotalFixed()) return FTaxSum;
  return SumBindingsOf([](tPayBinding* b) { return b->GetTaxes()->GetTotalSum().value; });
}

TMoney tPrintCheckItem::GetTaxSumAdded() {
  if (GetTotalFixed()) return FTaxSumAdded;
  return SumBindingsOf([](tPayBinding* b) { return b->GetTaxesAdded().value; });
}

TMoney tPrintCheckItem::GetBonusSum() {
  if (GetTotalFixed()) return FBonusSum;
  return SumBindingsOf([](tPayBinding* b) { return b->BonusSum.value; });
}

// ---- tests for the calculator

bool tPrintCheckItem::IsPayless() {
  if (IsInState(disPartClosed)) return false;
  for (int32_t i = 0; i < FCurrLines.GetCount(); ++i) {
    TCheckCurrLine* line = GetCurrLine(i);
    if (!line) continue;
    if (line->GetBindingCount() > 0) return false;
    for (int32_t j = 0; j < line->GetPayLines()->GetCount(); ++j)
      if (TPayLine* pay = line->GetPayLines()->GetPayLine(j); pay && pay->PayLineType == pltTare) return false;
  }
  return true;
}

// Only the last currency line decides, whatever rounding the earlier ones use.
bool tPrintCheckItem::UsesLastPayRounding() const {
  if (FCurrLines.GetCount() == 0) return false;
  TCheckCurrLine* last = GetCurrLine(FCurrLines.GetCount() - 1);
  return last && IsLastPayRounding(last->GetCurrency());
}

// Collects the discount parts that came from currency rounding, so GetAmountInCurrency can take
// them out before it converts and rounds again.
TMoney tPrintCheckItem::GetRoundAdditionSum() const {
  int64_t sum = 0;
  ForEachBinding([&](tPayBinding* b) {
    tDiscParts* parts = b->GetDiscParts();
    for (int32_t i = 0; i < parts->GetCount(); ++i)
      if (TDiscPartItem* p = parts->GetPart(i); p && p->GetDiscountLine() &&
                                                 p->GetDiscountLine()->ChargeSource == chsRoundCurr)
        sum += p->Sum.value;
  });
  return TMoney(sum);
}

TMoney tPrintCheckItem::GetPayAsDiscountSum(TCurrency* currency) const {
  if (!currency || !currency->IsPayAsDiscount()) return TMoney(0);
  int64_t sum = 0;
  ForEachBinding([&](tPayBinding* b) { sum += b->GetPayAsDiscountSum(currency).value; });
  return TMoney(sum);
}

TMoney tPrintCheckItem::GetSumForMaxPercent(TCurrency* currency) {
  if (GetTotalFixed()) return FToPaySum;
  int64_t sum = 0;
  if (!currency) return TMoney(0);
  // For a currency restricted to the part it may pay, the base is the pay sums of the dishes that
  // accept it; otherwise it is everything bound on the receipt.
  if (int32_t(currency->GetGroup()) != 0 && currency->FCalcPercentFrom == cpOnlyAvliblePart) {
    bool basic = RefItemFlag(currency, "BasicCurrency");
    ForEachBinding([&](tPayBinding* b) {
      if (b->GetDish() && DishTakesCurrency(b->GetDish(), currency, basic)) sum += b->GetPaySum().value;
    });
    return TMoney(sum);
  }
  std::set<int32_t> seen;
  for (int32_t i = 0; i < FCurrLines.GetCount(); ++i) {
    TCheckCurrLine* line = GetCurrLine(i);
    if (!line) continue;
    sum += line->GetBindedSum().value;
    // GetPayAsDiscountSum already covers the whole receipt, so each currency is subtracted once.
    // Two lines of one currency bound at 60 and 40 with 10 paid as discount give 90; without the
    // set they would give 80.
    if (seen.insert(line->Sifr).second) sum -= GetPayAsDiscountSum(line->GetCurrency()).value;
  }
  return TMoney(sum);
}

// What the currency lines at rate already hold (original and basic sums),
// less the change they gave in another currency; nothing when a line holds a
// prepayment at another rate. GetAmountInCurrency subtracts it.
void tPrintCheckItem::SumsAtRate(TRate rate, TMoney& original, TMoney& basic) {
  int64_t orig = 0, bas = 0;
  for (int32_t i = 0; i < FCurrLines.GetCount(); ++i) {
    TCheckCurrLine* line = GetCurrLine(i);
    if (!line || line->DBKurs != rate) continue;
    orig += line->OriginalSum.value;
    bas += line->GetBasicSum().value;
    for (int32_t j = 0; j < line->GetPayLines()->GetCount(); ++j) {
      TPayLine* pre = line->GetPayLines()->GetPayLine(j);
      // The prepayment must differ in currency as well as in rate. Both outputs are then zeroed
      // together, since one without the other would skew the conversion.
      if (pre && pre->DBKurs != rate && pre->Sifr != line->Sifr) {
        original = TMoney(0);
        basic = TMoney(0);
        return;
      }
    }
    // DBKurs is the rate held by the line, while RateOf reads the currency itself, so the two can
    // differ.
    bool otherRate = RateOf(line->GetCurrency()) != rate;
    for (int32_t j = 0; j < FPayLines->GetCount(); ++j) {
      TPayLine* pay = FPayLines->GetPayLine(j);
      if (!pay || pay->GetCurrLine() != line || pay->ChangeForCurr == 0 || !otherRate) continue;
      orig -= pay->CurrLineSum.value;
      bas -= pay->GetBasicSum().value;
    }
  }
  original = TMoney(orig);
  basic = TMoney(bas);
}

TMoney tPrintCheckItem::GetAmountInCurrency(TCurrency* currency) {
  bool complete = true;
  return GetAmountInCurrency(currency, complete);
}

TMoney tPrintCheckItem::GetAmountInCurrency(TCurrency* currency, bool& complete) {
  TMoney currencyAmount{0}, basicAmount{0};
  return GetAmountInCurrency(currency, complete, currencyAmount, basicAmount);
}

// An item that is not a currency becomes null in the cast and yields zero.
TMoney tPrintCheckItem::GetAmountInCurrencyIntf(TReferentItem* currency) {
  return GetAmountInCurrency(dynamic_cast<TCurrency*>(currency));
}

// Returns the rounded amount, with currencyAmount holding the same amount before rounding and
// basicAmount its basic-currency counterpart. A negative result means change is due. The early
// return leaves both output sums untouched, so callers must initialise them, as the shorter
// overload does.
TMoney tPrintCheckItem::GetAmountInCurrency(TCurrency* cur, bool& complete, TMoney& currencyAmount,
                                            TMoney& basicAmount) {
  // Nothing to pay without currency lines; the conversions between the
  // currency and the session's basic currency at their rates.
  complete = true;
  if (FCurrLines.GetCount() == 0 || !cur) return TMoney(0);
  const int32_t curId = cur->GetIdent();
  const TRate R = RateOf(cur);
  const TRate BR = BasicRate;
  TCurrency* B = SessionBasicCurrency();
  auto toCur = [&](int64_t basic) { return MoneyByCoefRatio(cur->FRoundMethod, TMoney(basic), BR, R); };
  auto toBasic = [&](int64_t amount) {
    // Without a session basic currency, the conversion rounds mathematically and applies no
    // rounding rule.
    TMoney v = MoneyByCoefRatio(B ? B->FRoundMethod : rrMath, TMoney(amount), R, BR);
    return B ? RoundMoney(B->FRoundRule, B->FRoundMethod, v) : v;
  };
  // What the lines at the currency's rate already hold.
  TMoney origR{0}, basicR{0};
  SumsAtRate(R, origR, basicR);
  // Over every line: what is still needed (the calculation line's or the
  // currency's own shortfall), what other lines hold spare that this
  // currency may take as change, what is paid in it already, and the line
  // the amount lands on.
  int64_t need = 0, spare = 0, paid = 0, orig = 0;
  bool otherNeed = false, spareInCur = false;
  TCheckCurrLine* target = nullptr;
  for (int32_t i = 0; i < FCurrLines.GetCount(); ++i) {
    TCheckCurrLine* line = GetCurrLine(i);
    if (!line) continue;
    // Negative means the line is short of money, positive means it holds more than its dishes
    // need.
    const int64_t u = line->GetUnbindedSum().value;
    const bool isCalc = line == FCalcLine;
    const bool ownCur = line->Sifr == curId;
    TCurrency* effective = line->GetEffectiveCurrency();
    const bool effectiveCur = effective && effective->GetIdent() == curId;
    const bool carriesNeed = (isCalc && !line->PaidThroughGroup()) || ownCur;
    if (carriesNeed && u < 0) {
      need += -u;
      // The calculation line is short in a different currency from the one asked about.
      if (!ownCur) otherNeed = true;
    } else if (u > 0 && !line->RestrictChange() && line->IsCompatibleWith(cur) &&
               (!line->PaidThroughGroup() || effectiveCur)) {
      spare += u;
      if (effectiveCur) spareInCur = true;
    }
    if ((ownCur && u <= 0) || (u > 0 && effectiveCur)) {
      // The first suitable line is kept, but the calculation line replaces it whenever it
      // qualifies.
      if (!target || isCalc) target = line;
      // Every such line adds what it already holds in the basic currency.
      paid += line->GetBasicSum().value;
    } else if (!ownCur) {
      // A prepayment in this currency may hang on a line of another currency; it still counts
      // towards the maximum percent.
      for (int32_t j = 0; j < line->GetPayLines()->GetCount(); ++j)
        if (TPayLine* pre = line->GetPayLines()->GetPayLine(j); pre && pre->Sifr == curId)
          paid += pre->GetBasicSum().value;
    }
    if (ownCur) orig += line->OriginalSum.value;
  }
  // Landing on the calculation line, the need is that line's shortfall; the
  // amount is complete unless another line needs money too or a fiscal
  // reserve is short.
  if (target && target == FCalcLine) {
    need = -target->GetUnbindedSum().value;
    // An overpaid calculation line was already counted as spare, and its need is now negative.
    // With 500 too much, need is -500 and spare goes from 500 to 0, so the difference is -500
    // rather than -1000.
    if (spareInCur) spare += need;
    TCurrency* tc = target->GetCurrency();
    complete = !otherNeed && !(target->Disballance.value < 0 && RefItemFlag(tc, "ReserveFiscal"));
  }
  // A currency that may not be given as change takes none of the spare.
  if (RefItemFlag(cur, "RestrictThisInChange") && !cur->FUseForReturn) spare = 0;
  // The basic amount: the need less the spare, held to the currency's
  // maximum percent of the receipt; then the same in the currency.
  int64_t amount = 0;
  // Nothing is owed, so conversion is skipped; otherwise differences between held original and
  // basic sums could surface as a small amount to pay.
  if (need == spare) {
    basicAmount = TMoney(0);
  } else {
    // Example with a maximum of one half: a base of 1000 and no spare allow 500, and 200 already
    // paid leaves 300. A need of 400 is then cut to 300 and reported as incomplete.
    if (cur->GetMaxPercent() < 10000) {
      int64_t limit = GetSumForMaxPercent(cur).value - spare;
      if (limit > 0)
        limit = MoneyPercent(cur->GetMaxPercent(), rrMath, TMoney(limit)).value -
                (paid - GetPayAsDiscountSum(cur).value);
      if (need - spare > limit) {
        basicAmount = TMoney(limit);
        complete = false;
      } else {
        basicAmount = TMoney(need - spare);
      }
    } else {
      basicAmount = TMoney(need - spare);
    }
    // Converts the whole total at this rate and subtracts what is already held, so rounding errors
    // do not build up. If one unit is worth three basic ones and lines hold 33 for 100 basic,
    // another 100 gives 200 converted to 67, less 33, so 34; converted alone it would be 33.
    amount = toCur(basicAmount.value + basicR.value - GetRoundAdditionSum().value).value - origR.value;
  }
  currencyAmount = TMoney(amount);
  // Rounded by the currency's last-payment rule (a cent for fiscal kinds 1-4
  // where the currency rounds the last payment); a rounding that would not
  // come back the same through the basic currency falls back to the plain
  // signed rounding.
  TMoneyRoundRule lastRule = cur->FLastPayRoundRule == rrUndefined ? cur->FRoundRule : cur->FLastPayRoundRule;
  // This is the value of the receipt's fiscal sum, so the test below catches very small receipts,
  // which a 5-cent step could round away.
  int64_t fiscal = GetFiscalSum().value;
  if (IsLastPayRounding(cur) && fiscal >= 1 && fiscal <= 4) lastRule = rr1Cent;
  // The currency's total is rounded, not just this payment. With 102 cents already held and 100 to
  // pay, a mathematical 5-cent step turns 202 into 200, so 98 is asked and d is -2.
  int64_t x = RoundMoney(lastRule, cur->FRoundMethod, TMoney(amount + orig)).value - orig;
  int64_t d = x - amount;
  int64_t result = x;
  if (toCur(toBasic(d).value).value != d) result = RoundMoneySigned(cur->FRoundRule, cur->FRoundMethod, TMoney(amount)).value;
  // An incomplete amount in another currency than the basic one: its basic
  // amount follows the rounded result.
  if (R != BR && !complete) basicAmount = toBasic(result);
  return TMoney(result);
}

// Null when any link from session to order is absent; callers must allow for that.
TCurrency* tPrintCheckItem::SessionBasicCurrency() const {
  TOrderSessionBase* session = GetSessionObj();
  TOrderSessionsBase* container = session ? session->GetSessions() : nullptr;
  auto* order = container ? dynamic_cast<TOrder*>(container->GetOrderObject()) : nullptr;
  return order ? order->GetBasicCurrency() : nullptr;
}

// ---- scripts and plug-ins

ICheckItem* tPrintCheckItem::FindCurrLineIntf(TReferentItem* currency, const std::string& ownerText) {
  return FindCurrLine(currency, ownerText);
}

ICheckItem* tPrintCheckItem::GetCurrLineIntf(int32_t index) {
  // Scripts may pass any index, so the range is checked here and a bad one gives null.
  return index >= 0 && index < FCurrLines.GetCount() ? GetCurrLine(index) : nullptr;
}

// ---- storage and attachment

void tPrintCheckItem::AttachToOwner(TObject* owner) {
  TCheckItem::AttachToOwner(owner);
  FCurrLines.SetOwner(owner);
  for (int32_t i = 0; i < FAwardsPenalties.GetCount(); ++i)
    if (TCheckItem* record = FAwardsPenalties.GetItem(i)) {
      if (GetSessionObj()) record->SetSessionField(GetSessionObj());
      // The record class is known here only by name, so CheckUNI is written through its property
      // information, and records without that property are skipped.
      if (const TPropInfo* prop = GetPropInfo(record, "CheckUNI")) SetOrdProp(record, prop, GetUNI());
    }
  FAwardsPenalties.SetOwner(owner);
}

void tPrintCheckItem::LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) {
  TCheckItem::LoadChildren(prefix, key, list);
  // Without a parent list, the lines are loaded with a zero CarvaneIdent.
  int32_t carvane = list ? list->CarvaneIdent : 0;
  FCurrLines.ExtractAll();
  LoadList(&FCurrLines, TCheckCurrLine::ClassInfo(), key, carvane, GetSessionObj(), {"CheckUNI"}, {GetUNI()});
  // Loaded lines are linked to this receipt explicitly, since their sums and bindings find it
  // through that link.
  for (int32_t i = 0; i < FCurrLines.GetCount(); ++i)
    if (auto* line = dynamic_cast<tCommonPayLine*>(FCurrLines.GetItem(i))) line->SetReceipt(GetReceiptLink());
  // Award records are loaded and saved only when their class has been registered; otherwise the
  // receipt works without them.
  if (TClass awards = GetClass(kAwardsPenaltiesClass)) {
    FAwardsPenalties.ExtractAll();
    LoadList(&FAwardsPenalties, awards, key, carvane, GetSessionObj(), {"CheckUNI"}, {GetUNI()});
  }
}

void tPrintCheckItem::SaveChildren(const std::string& prefix, int64_t key, bool flag) {
  // Child rows are the only supported form, so a false flag is a caller error.
  QV_ASSERT(flag, kReceiptsModule, "Assertion failure: a receipt saves its lines only in child-row mode");
  TCheckItem::SaveChildren(prefix, key, flag);
  SaveList(&FCurrLines, TCheckCurrLine::ClassInfo(), key, prefix, {"CheckUNI"}, {GetUNI()});
  if (TClass awards = GetClass(kAwardsPenaltiesClass))
    SaveList(&FAwardsPenalties, awards, key, prefix, {"CheckUNI"}, {GetUNI()});
}

// Must run before receipts are created by class name or pay lines are attached by PrintCheckUNI.
// The callback returns null for items that are not receipts.
void InitReceiptClasses() {
  RegisterClasses({tPrintCheckItem::ClassInfo(), tCheckSubItemList::ClassInfo()});
  // Pay lines attached by PrintCheckUNI find their receipt among the order's lines.
  SetPayLineReceiptOf([](TCheckItem* item) -> IPayLineReceipt* { return dynamic_cast<tPrintCheckItem*>(item); });
}

TClass tCheckSubItemList::ItemClass() const { return tCommonPayLine::ClassInfo(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(tCheckSubItemList)
QV_CLASS_IMPL(tPrintCheckItem)
}  // namespace qv
