/*
 * Decides whether a discount or markup may join an order, explains refusals and makes the discount
 * line. CheckAdd and LineStillAllowed both go through CheckFor, which logs the answer, to Decide,
 * where the tests run in a fixed order and the first that fails gives the code. DescribeRefusal
 * turns such a code into a descriptor, a reason and arguments. The session rules read the cash
 * state's current session, so a scope object lends the container's sessions to the state and
 * restores it afterwards. AddDiscount does not repeat Decide's tests, so a caller that needs them
 * runs CheckAdd first.
 */
#include "calc/adddisc.h"

#include <algorithm>
#include <memory>

#include "base/text/format.h"
#include "base/text/qvutils.h"
#include "calc/calculator.h"
#include "calc/disccomp.h"
#include "calc/discwalk.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "catalogue/menuitems.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/factories.h"
#include "orders/itemerrors.h"
#include "orders/order.h"
#include "orders/orderutil.h"
#include "orders/sessions.h"
#include "orders/sessionview.h"
#include "refs/functions/sysparams.h"
#include "refs/model/refindex.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// The discount rules' decisions go to their own log area.
constexpr int32_t kAddDiscLogArea = 45;

// The placeholders in these texts must agree in number and order with the arguments
// DescribeRefusal builds: the name alone by default, name and seat for 3117, name and trade group
// for 3057.
tErrorDescriptor erNoComposition{.Code = 3052, .SkipOSError = true,
                                 .Text = "Composition for discount '%s' not found."};
tErrorDescriptor erDiscountExists{.Code = 3053, .SkipOSError = true,
                                  .Text = "Discount/markup '%s' already exists in order."};
tErrorDescriptor erTooManyDiscounts{.Code = 3054, .SkipOSError = true,
                                    .Text = "Too many discounts for composition in one order."};
tErrorDescriptor erProhibitiveUsage{.Code = 3055, .SkipOSError = true,
                                    .Text = "Usage rule for discount/markup '%s' is prohibitive here."};
tErrorDescriptor erDiscountInactive{.Code = 3056, .SkipOSError = true,
                                    .Text = "Discount/markup '%s' is inactive."};
tErrorDescriptor erNotInTradeGroup{.Code = 3057, .SkipOSError = true,
                                   .Text = "There is no discount/markup '%s' in trade group '%s'."};
tErrorDescriptor erIllegalRange{.Code = 3116, .SkipOSError = true,
                                .Text = "Discount '%s' has illegal range of application."};
tErrorDescriptor erIllegalSeat{.Code = 3117, .SkipOSError = true,
                               .Text = "Discount '%s' has illegal seat no: %d."};
tErrorDescriptor erNotByHand{.Code = 3118, .SkipOSError = true,
                             .Text = "Discount '%s' can not be added manually."};
tErrorDescriptor erDistributiveTip{.Code = 3153, .SkipOSError = true,
                                   .Text = "The distributive markup can not be fixed as tip."};
tErrorDescriptor erDiscountAsTip{.Code = 3154, .SkipOSError = true,
                                 .Text = "The discount can not be fixed as tip."};
tErrorDescriptor erFiscalGroup{.Code = 3156, .SkipOSError = true,
                               .Text = "Discount \"%s\" have illegal fiscal group."};
tErrorDescriptor erBillExists{.Code = 3128, .SkipOSError = true,
                              .Text = "The discount/markup cannot be added, because bill has been printed."};
tErrorDescriptor erPaymentExists{.Code = 3011, .SkipOSError = true,
                                 .Text = "The discount can not be added, because there is a payment in the order"};
tErrorDescriptor erProportionalBinding{.Code = 3492, .SkipOSError = true,
                                       .Text = "Can not add discount %s for payment in proportional payment binding mode"};
tErrorDescriptor erNoCategoryDishes{.Code = 2904, .SkipOSError = true,
                                    .Text = "No dishes of applience category"};
tErrorDescriptor erCategoryShortage{.Code = 2905, .SkipOSError = true,
                                    .Text = "Dishes of applience category value shortage"};

// What DescribeRefusal gives for each code: the coded error (nil: none)
// and the short reason.
struct TRefusalRow {
  int32_t Code;
  // Points at a shared object of this file and is not owned by the row. DescribeRefusal hands out
  // this same pointer, not a copy.
  tErrorDescriptor* Descriptor;
  const char* Reason;
};
// Rows are found by Code and not by position, so their order is free and unused numbers such as 12
// need no row. adAllowed has none, which leaves a description of it empty. A nil descriptor may
// still come with a reason, as for adAmicora.
const TRefusalRow kRefusals[] = {
    {adNoComposition, &erNoComposition, "Composition is not found"},
    {adExists, &erDiscountExists, "Discount exists"},
    {adTooMany, &erTooManyDiscounts, "Too many discounts"},
    {adProhibitiveUsage, &erProhibitiveUsage, "Prohibitive usage"},
    {adInactive, &erDiscountInactive, ""},
    {adNotInTradeGroup, &erNotInTradeGroup, ""},
    {adIllegalRange, &erIllegalRange, "Illegal range of application"},
    {adIllegalSeat, &erIllegalSeat, ""},
    {adNotByHand, &erNotByHand, "Can not be added manually"},
    {adDistributiveTip, &erDistributiveTip, ""},
    {adDiscountAsTip, &erDiscountAsTip, ""},
    {adIllegalFiscalGroup, &erFiscalGroup, ""},
    {adBillExists, &erBillExists, "Bill exists"},
    {adNoRights, &erItemNoRights, ""},
    {adFiltered, nullptr, ""},
    {adSalePeriod, &erItemSalePeriod, ""},
    {adPaymentExists, &erPaymentExists, "Payment exists"},
    {adProportionalBinding, &erProportionalBinding, ""},
    {adNoCategoryDishes, &erNoCategoryDishes, ""},
    {adCategoryShortage, &erCategoryShortage, ""},
    {adAmicora, nullptr, "Not allowed by Amicora"},
};

// Indexed by the numeric value of TChargeSource, so an entry's position matters and the empty
// strings hold places. The size must stay in step with the bound of 20 in DiscountSourceLogSuffix.
const char* const kSourceLogSuffixes[20] = {"",
                                            "",
                                            " For pay.",
                                            " For auto.",
                                            " As change tip.",
                                            " Added by interface.",
                                            " Added via MCR.",
                                            " Added via Card deposit.",
                                            "",
                                            " For auto script.",
                                            "",
                                            "",
                                            " For late payment rounding.",
                                            "",
                                            " For late prepay deletion.",
                                            "",
                                            "",
                                            " For return orders.",
                                            "",
                                            " Added from Amicora"};

bool SourceIn(TChargeSource source, std::initializer_list<TChargeSource> sources) {
  return std::find(sources.begin(), sources.end(), source) != sources.end();
}

// Accepts nil, as does DiscountCode, so that a log line or a refusal can be put together without a
// discount at hand.
std::string DiscountName(TReferentItem* discount) { return discount ? discount->Name() : std::string(); }
int32_t DiscountCode(TReferentItem* discount) { return discount ? discount->GetCode() : 0; }

void LogDecision(std::string_view format, std::initializer_list<TConstArg> args) {
  // Asked first so that no text is formatted while the area is switched off.
  if (!NeedProcessForCode(kAddDiscLogArea)) return;
  try {
    OutLogString(kAddDiscLogArea, Format(format, args));
  } catch (const std::exception&) {
    // The decision stands whether its line was written or not.
  }
}

// While the rules walk the container's sessions, each is made current in
// the cash state, which finds it among the container's sessions; the
// state's context and its sessions come back on every path.
class TSessionWalkScope {
 public:
  TSessionWalkScope(TCashState* state, TOrderSessions* container) : FState(state), FContext(state) {
    // When the state already works on this container nothing is swapped. FView then stays null,
    // which tells the destructor to leave the sessions alone.
    if (state->GetTempOrderSessions() == container) return;
    FSaved = state->GetTempSessions();
    FView = std::make_unique<TOrderSessionsView>(container);
    state->SetTempSessions(FView.get());
  }
  // The body runs before the members are destroyed, so the state stops pointing at the view before
  // the view is freed. FContext, declared earlier than FView, is destroyed after it, when the
  // saved sessions are already back in place.
  ~TSessionWalkScope() {
    if (FView) FState->SetTempSessions(FSaved);
  }
  TSessionWalkScope(const TSessionWalkScope&) = delete;
  TSessionWalkScope& operator=(const TSessionWalkScope&) = delete;

 private:
  TCashState* FState;
  TCashContextScope FContext;
  ICashStateSessions* FSaved = nullptr;
  std::unique_ptr<TOrderSessionsView> FView;
};

// The sessions of the container's own order, receipt sessions left out.
template <class F>
void ForEachOrderSession(TOrderSessions* container, F visit) {
  // The visitor returns true to go on and false to end the walk. Nil entries, other orders'
  // sessions and receipt sessions are passed over without a call.
  for (int32_t i = 0; i < container->GetCount(); ++i) {
    TOrderSession* session = container->GetSession(i);
    if (!session || session->OrderIdent != container->OrderIdent || session->HasFlag(sfCheckSession)) continue;
    if (!visit(session)) return;
  }
}

// Usage over the sessions of the order: 0 when one of them may use the
// discount from this source, else the reason none may.
int32_t CheckUsage(TOrderSessions* container, TCashState* state, TChargeSource source, int32_t checkFlag,
                   TDiscount* discount) {
  TSessionWalkScope scope(state, container);
  TOrder* order = container->GetOrder();
  const int32_t uot = order ? order->UOT : 0;
  const int32_t cot = order ? order->GetCOT() : container->COT;
  // These flags gather over all visited sessions and record how far the best one got. right and
  // inPeriod do not stop a session from being judged; they serve only to choose the reason when
  // none is usable.
  bool right = false, inPeriod = false, fiscalGroupBad = false, usable = false, allowed = false;
  ForEachOrderSession(container, [&](TOrderSession* session) {
    // Must come before the questions below, since the state answers them for its current session.
    state->SetCurrentSession(session->GetSessionKey());
    right = right || state->HasRight(discount->RightLvl, nullptr);
    inPeriod = inPeriod || discount->IsSaleAllowed(state->GetRestaurantIdent(), state->GetServiceTime());
    if (!state->CanUseItem(discount, true, true)) return true;
    // Only a markup with a menu item of its own has a tax dish type to match against the order. A
    // mismatch rules out this session but lets the walk go on to the next.
    if (discount->GetMode() == dmMarkup && int32_t(discount->GetChargeMenuItem()) != 0 &&
        !IsTaxDishTypeUsable(discount->GetTaxDishType(), uot, cot)) {
      fiscalGroupBad = true;
      return true;
    }
    usable = true;
    // For these two sources a usable session is enough, so the usage rules are not asked.
    if (source == chsComboDisc || source == chsPayAsDiscount) {
      allowed = true;
      return false;
    }
    const int32_t usage = state->GetDiscountUsage(discount, checkFlag != 0);
    // Answer 2 allows every source, answer 1 all but the automatic and script ones. With 1,
    // chsHuman is allowed and ends the walk, while chsAuto moves on to the next session.
    allowed = usage == 2 || (usage == 1 && source != chsAuto && source != chsScript);
    return !allowed;
  });
  // The reason comes from the furthest stage that some session reached. If one session fails on
  // the fiscal group and another is stopped only by its usage rule, the answer is
  // adProhibitiveUsage. With no session to visit all flags stay false and the answer is
  // adNoRights.
  if (allowed) return adAllowed;
  if (usable) return adProhibitiveUsage;
  if (fiscalGroupBad) return adIllegalFiscalGroup;
  if (!right) return adNoRights;
  if (!inPeriod) return adSalePeriod;
  return adNotInTradeGroup;
}

// A live line of the same discount on the seat (either seat 0 counting as
// every seat) for the sources that add a discount once only.
int32_t CheckDuplicates(TOrderSessions* container, TChargeSource source, int32_t seat, TDiscount* discount,
                        TDiscountItem* ignored) {
  if (!SourceIn(source, {chsPay, chsAuto, chsScript})) return adAllowed;
  for (TDiscountItem* line : DiscountLinesOf(container)) {
    // ignored is the line being checked again; without this exception it would count as its own
    // duplicate and be refused.
    if (line == ignored || line->GetDiscount() != discount || !container->IsLiveLine(line)) continue;
    if (line->Seat == seat || line->Seat == 0 || seat == 0) return adExists;
  }
  return adAllowed;
}

// Whether the dish's menu item lies in the category (or, for a
// classification, in any of its categories).
bool InApplyCategory(TDish* dish, int32_t category) {
  TQV7MenuItem* menuItem = dish->GetMenuItem();
  if (!menuItem) return false;
  // The low byte picks a category within the classification held in the upper bits. For 0x0305 the
  // menu item is asked about 0x0300 and must answer 0x0305; for 0x0300 itself any answer but 0
  // will do.
  const int32_t group = menuItem->GetCategory(category & ~0xFF);
  return (category & 0xFF) == 0 ? group != 0 : group == category;
}

// A discount with a category applies only to dishes of it, for at least
// its minimum sum.
int32_t CheckCategory(TOrderSessions* container, TDish* dish, int32_t seat, TDiscount* discount) {
  const int32_t category = int32_t(discount->FApplyCategory);
  // Without a category the minimum sum is not looked at either.
  if (category == 0) return adAllowed;
  bool found = false;
  TMoney sum{0};
  if (dish) {
    TComboItemList* components = dish->GetComboItems();
    // A combo with components is judged by them alone: the sums of the matching ones are added up,
    // and the combo's own category is not asked. A combo without components is treated like a
    // plain dish.
    if (dish->GetIsCombo() && components->GetCount() > 0) {
      for (int32_t i = 0; i < components->GetCount(); ++i)
        if (TDish* component = components->GetDish(i); component && InApplyCategory(component, category)) {
          found = true;
          sum = TMoney(sum + component->PRListSum);
        }
    } else if (InApplyCategory(dish, category)) {
      found = true;
      sum = dish->PRListSum;
    }
  } else {
    TMoney onSeats{0}, seatless{0};
    ForEachSessionLine(container, [&](TCheckItem* line) {
      auto* d = dynamic_cast<TDish*>(line);
      // Combo components are left out here, so a combo counts once, by its own menu item and sum.
      if (!d || d->GetIsComboComp() || !container->IsLiveLine(d)) return;
      // For a real seat, dishes of other seats drop out, while those without a seat stay in and
      // are shared out below. Seat 0 takes in the dishes of every seat.
      if (seat > 0 && d->Seat != 0 && d->Seat != seat) return;
      if (!InApplyCategory(d, category)) return;
      found = true;
      if (d->Seat == 0)
        seatless = TMoney(seatless + d->PRListSum);
      else
        onSeats = TMoney(onSeats + d->PRListSum);
    });
    // A seat is credited with only its share of the seatless dishes. With 50 on the seat, 300
    // seatless and 3 open seats, the sum is 50 + 100 = 150. The lower bound of 1 keeps the divisor
    // from being zero.
    if (seat > 0 && seatless != 0) {
      TOrder* order = container->GetOrder();
      const int32_t open = order ? std::max(order->OpenSeatCount(), 1) : 1;
      seatless = MoneyByMoneyRatio(rrMath, seatless, TMoney(1), TMoney(open));
    }
    sum = TMoney(onSeats + seatless);
  }
  // No matching dish is reported apart from too small a sum. A sum equal to the minimum passes:
  // with a minimum of 100, 100 is allowed and 99 gives adCategoryShortage.
  if (!found) return adNoCategoryDishes;
  return sum < discount->FApplyMinSum ? adCategoryShortage : adAllowed;
}

int32_t GuestCountOf(TOrderSessions* container) {
  // The cap of 255 matches the highest seat number Decide accepts. Without an order or a visit the
  // count is 0, and the loop over every seat then has nothing to test.
  TOrder* order = container->GetOrder();
  TVisit* visit = order ? order->GetVisit() : nullptr;
  return visit ? std::min(visit->GetStartGuestCnt(), 255) : 0;
}

}  // namespace

const char* DiscountSourceLogSuffix(int32_t source) {
  // A source outside the table gives an empty suffix instead of reading past its ends.
  return source >= 0 && source < 20 ? kSourceLogSuffixes[source] : "";
}

// ---- the check ---------------------------------------------------------------------------------

int32_t TAddDisc::Decide(TOrderSessions* container, TCashState* state, TChargeSource source, TDish* dish,
                         int32_t seat, int32_t checkFlag, TDiscount* discount, TDiscountItem* ignored) {
  // The caller's filter.
  if (container->DiscountFilter && !container->DiscountFilter(discount)) return adFiltered;
  // No discount on payments once a bill exists or payments are bound in
  // proportion; an inverted order takes one only as a correction.
  TOrder* order = container->GetOrder();
  const TOrderFlags flags = order ? order->GetFlags() : container->OrderFlags;
  if (source == chsPay && (flags.Contains(ofDummy) || state->GetParamBool(kParamRedistributeDiscounts))) return adBillExists;
  if (source == chsPay && state->GetParamValue(kParamBindingMode) == 1) return adProportionalBinding;
  if (flags.Contains(ofInverted) && !flags.Contains(ofCorrCheck)) return adBillExists;
  // An order anchored to the loyalty service takes discounts from it alone.
  if (order && !order->AmicoraAnchor.empty() && source != chsAmicora) return adAmicora;
  // The casts to uint8_t further down rely on this range: 256 would otherwise wrap to 0 and be
  // taken for no seat.
  if (seat < -1 || seat > 255) return adIllegalSeat;
  // A discount that may not be given by hand.
  if (source == chsHuman && discount->GetFlag(dfProhibitHand)) return adNotByHand;
  // A tip or a returned prepayment is only a markup with a menu item of its own.
  if (source == chsChangeTip || source == chsDelPrepay) {
    // The menu item is tested before the mode, so a discount that lacks the item and is no markup
    // either is answered with adDistributiveTip.
    if (int32_t(discount->GetChargeMenuItem()) == 0) return adDistributiveTip;
    if (discount->GetMode() != dmMarkup) return adDiscountAsTip;
  }
  // Raises 3021 unless the state's current order is the container's. The session rules below
  // depend on that match; the refusals above are returned without it having been tested.
  CheckStateOrder(state, container);
  // A seat with its bill printed takes only the kinds of line payments add.
  if (seat >= 0 && container->CheckSeatFixed(seat) &&
      !SourceIn(source, {chsPay, chsChangeTip, chsFiscDeposit, chsComboDisc, chsRoundCurr, chsCoupon, chsDelPrepay,
                         chsPayAsDiscount, chsReturnManual}))
    return adBillExists;
  if (!discount->GetActiveHierarchy()) return adInactive;
  // The discount must be allowed on the dish, the seat or the order, as asked.
  const int32_t range = dish ? dfOnDish : seat != 0 ? dfOnSeat : dfOnOrder;
  // A dish outranks the seat, so a dish on seat 3 needs dfOnDish. Without a dish, any seat but 0
  // needs dfOnSeat, and that includes -1 for every seat; only 0 asks for dfOnOrder.
  if (!discount->GetFlag(range)) return adIllegalRange;
  // Its rights and limits of use; combo and payment discounts stop here.
  if (int32_t usage = CheckUsage(container, state, source, checkFlag, discount)) return usage;
  if (source == chsComboDisc || source == chsPayAsDiscount) return adAllowed;
  // A discount by amount given more than once on the order.
  const bool multiple = !dish && discount->GetCountType() == ctAmount && discount->GetFlag(dfAllowMultiple) &&
                        SourceIn(source, {chsHuman, chsInterface, chsXML, chsCoupon, chsDelPrepay, chsPayAsDiscount});
  // On a dish or a seat: the combinations with other discounts, duplicates and
  // the dish's category.
  if (dish || seat != -1) {
    // With a dish the seat may still be -1, which becomes 0 here. Seat 0 without a dish, the whole
    // order, takes this path too.
    const uint8_t at = uint8_t(std::max(seat, 0));
    // The combination check's own codes go back unchanged as refusals, so its 1, 2 and 3 must keep
    // matching adNoComposition, adExists and adTooMany. Each later test runs only while the answer
    // is still 0.
    int32_t r = CheckDiscountCombination(container, discount, at, multiple, nullptr, dish, ignored);
    if (r == 0) r = CheckDuplicates(container, source, at, discount, ignored);
    if (r == 0) r = CheckCategory(container, dish, at, discount);
    return r;
  }
  const int32_t guests = GuestCountOf(container);
  // For every seat, the discount must suit each seat that is not skipped, and the first refusal
  // decides for all. With 3 guests and seat 2 closed, seats 1 and 3 are tested. If all are skipped
  // the discount is allowed.
  for (int32_t s = 1; s <= guests; ++s) {
    if (container->GetSeatsClosed()->Contains(s)) continue;
    if (container->GetSeatsFixed()->Contains(s) &&
        !SourceIn(source, {chsPay, chsChangeTip, chsFiscDeposit, chsComboDisc, chsRoundCurr, chsDelPrepay,
                           chsReturnManual}))
      continue;
    int32_t r = CheckDiscountCombination(container, discount, uint8_t(s), multiple, nullptr, nullptr, ignored);
    if (r == 0) r = CheckCategory(container, nullptr, s, discount);
    if (r != 0) return r;
  }
  return adAllowed;
}

int32_t TAddDisc::CheckFor(TOrderSessions* container, TCashState* state, TChargeSource source, TDish* dish,
                           int32_t seat, int32_t checkFlag, TDiscount* discount, TDiscountItem* ignored) {
  // Logged here so that first checks and repeated ones leave the same kind of line. When Decide
  // raises, no line is written.
  const int32_t result = Decide(container, state, source, dish, seat, checkFlag, discount, ignored);
  LogDecision("Discount %s(%d), seat=%d. %s Result=%d",
              {DiscountName(discount), DiscountCode(discount), seat, DiscountSourceLogSuffix(source), result});
  return result;
}

int32_t TAddDisc::CheckAdd(TOrderSessions* container, TCashState* state, TChargeSource source, TDish* dish,
                           int32_t seat, int32_t checkFlag, TDiscount* discount) {
  // Nothing is ignored for a new discount, so every line already present counts against it.
  return CheckFor(container, state, source, dish, seat, checkFlag, discount, nullptr);
}

bool TAddDisc::LineStillAllowed(TDiscountItem* line, TOrderSessions* container, TCashState* state, bool scripts) {
  TDiscount* discount = line->GetDiscount();
  if (!discount) return false;
  // Rebuilds the question the line once answered: a dish only for a dish-level line, a seat only
  // for a seat-level one. A line on the whole order thus asks with no dish and seat 0, and a seat
  // line on seat 3 with seat 3.
  TDish* dish = line->Localization == chlDish ? line->GetDish() : nullptr;
  const bool onSeat = line->Localization == chlOrderSeat || line->Localization == chlVisitSeat;
  const int32_t seat = onSeat ? line->Seat : 0;
  return CheckFor(container, state, line->ChargeSource, dish, seat, scripts ? 1 : 0, discount, line) == adAllowed;
}

std::vector<TOrderSession*> TAddDisc::SessionsWhereDiscountActs(TDiscount* discount, TChargeSource source,
                                                                 TOrderSessions* container, TCashState* state) {
  std::vector<TOrderSession*> acting;
  if (!discount || !container || !state || !discount->GetActiveHierarchy()) return acting;
  TSessionWalkScope scope(state, container);
  // The sale terms depend on the place and the time only: sessions of one
  // service (most of an order's) ask them once.
  struct {
    // Remembers the last answer only. Three sessions in a row with the same place and time cost
    // one call, but a change and a change back cost a call each. Known forces the first call, when
    // the zeros in the other fields mean nothing yet.
    bool Known = false, Allowed = false;
    int32_t Restaurant = 0;
    double Time = 0;
  } sale;
  auto saleAllowed = [&](int32_t restaurant, double time) {
    if (!sale.Known || sale.Restaurant != restaurant || sale.Time != time)
      sale = {true, discount->IsSaleAllowed(restaurant, time), restaurant, time};
    return sale.Allowed;
  };
  for (int32_t i = 0; i < container->GetCount(); ++i) {
    TOrderSession* session = container->GetSession(i);
    // Unlike ForEachOrderSession, this keeps sessions of the container's other orders; only nil
    // entries and receipt sessions are skipped.
    if (!session || session->HasFlag(sfCheckSession)) continue;
    // The trade group, place and time read next belong to the current session, so it must be set
    // first.
    state->SetCurrentSession(session->GetSessionKey());
    if (!state->GetTradeGroup() || !saleAllowed(state->GetRestaurantIdent(), state->GetServiceTime()) ||
        !state->CanUseItem(discount, false, true))
      continue;
    const int32_t usage = state->GetDiscountUsage(discount, true);
    // Here answer 1 also suffices for chsScript, whereas CheckUsage and FindDiscountSession turn
    // that source down on it.
    if (usage == 2 || (usage == 1 && source != chsAuto)) acting.push_back(session);
  }
  return acting;
}

int32_t TAddDisc::CheckCompositions(TOrderSessions* container, std::vector<TDiscount*>& list) {
  list.clear();
  // The nil discount asks about the container as it stands, with no newcomer. The list was cleared
  // first so that no entries of an earlier call remain.
  return CheckDiscountCombination(container, nullptr, 0, false, &list, nullptr);
}

// ---- the refusal ------------------------------------------------------------------------------

void TAddDisc::DescribeRefusal(int32_t code, TDiscount* discount, std::string& reason, TArrayOfConst& args,
                               tErrorDescriptor*& descriptor, int32_t seat) {
  // The outputs are reset before the lookup, so a code without a row leaves nothing behind from an
  // earlier refusal.
  reason.clear();
  args = TArrayOfConst();
  descriptor = nullptr;
  const TRefusalRow* row = nullptr;
  for (const TRefusalRow& r : kRefusals)
    if (r.Code == code) row = &r;
  if (!row) return;
  descriptor = row->Descriptor;
  reason = row->Reason;
  const std::string name = DiscountName(discount);
  switch (code) {
    case adNotInTradeGroup: {
      std::string group;
      // The trade group is read from the cash state current at this call, not from the one the
      // check used, so describe a refusal before the state moves on. Without a state the group
      // name stays empty.
      TCashState* state = GetCurrentCashState();
      if (TReferentItem* tg = state ? state->GetTradeGroup() : nullptr)
        group = tg->Name();
      else if (state)
        GetReferentItemName(kRefTradeGroups, state->GetTradeGroupIdent(), group);
      args = TArrayOfConst{name, group};
      break;
    }
    case adIllegalSeat:
      args = TArrayOfConst{name, seat};
      break;
    case adNoRights: {
      std::string caption;
      if (discount) discount->GetClassUserName(caption);
      args = TArrayOfConst{name, caption};
      break;
    }
    default:
      // The name is passed even for texts that have no placeholder for it.
      args = TArrayOfConst{name};
      break;
  }
}

// ---- adding -------------------------------------------------------------------------------------

TOrderSession* TAddDisc::FindDiscountSession(TDiscount* discount, TOrderSessions* sessions, TCashState* state,
                                             TChargeSource source) {
  TSessionWalkScope scope(state, sessions);
  const int32_t employee = state->GetEmployeeID(), station = state->GetStationIdent();
  TOrderSession* fallback = nullptr;
  TOrderSession* found = nullptr;
  ForEachOrderSession(sessions, [&](TOrderSession* session) {
    state->SetCurrentSession(session->GetSessionKey());
    if (!state->CanUseItem(discount, true, true)) return true;
    const int32_t usage = state->GetDiscountUsage(discount, true);
    if (usage == 0 || (usage == 1 && (source == chsAuto || source == chsScript))) return true;
    // The first usable session is kept while the walk goes on looking for the preferred one.
    if (!fallback) fallback = session;
    // All four conditions must hold for the preferred session, and the first such session ends the
    // walk. If it is opened by the employee but at another station, it can serve only as the
    // fallback.
    if (session->IsInState(disOpened) && session->GetAuthor() == employee && session->iStation == station &&
        session->ExtraVisit == 0) {
      found = session;
      return false;
    }
    return true;
  });
  return found ? found : fallback;
}

TDiscountItem* TAddDisc::AddDiscount(TDiscount* discount, TOrderSessions* container, IDiscountWorkList* lineFactory,
                                     int32_t seat, TReferentItem* item, TChargeSource source, TCashState* state) {
  // The session the discount line goes into.
  TOrderSession* session = FindDiscountSession(discount, container, state, source);
  // Returning here leaves the container untouched: Changed is not set and no line is made.
  if (!session) {
    LogDecision("Can not add discount %s(%d) - no suitable session", {DiscountName(discount), DiscountCode(discount)});
    return nullptr;
  }
  // Where the line sits: on a seat or on the whole order or visit.
  const uint8_t at = uint8_t(std::clamp(seat, 0, 255));
  // The clamp has turned a seat of -1 into 0, so it gives a line for the whole order or visit.
  // Seat 3 gives chlOrderSeat when the container holds one order, else chlVisitSeat.
  TChargeLocalization level;
  if (at != 0)
    level = container->OneOrder ? chlOrderSeat : chlVisitSeat;
  else
    level = container->OneOrder ? chlOrder : chlVisit;
  // A line taken out earlier comes back, or a new one is made (a charge line
  // when the discount has a menu item of its own).
  auto* currency = dynamic_cast<TCurrency*>(item);
  // currency is nil when item is nil or is not a currency. Without a factory there is no list to
  // take a line back from, so a new one is made.
  TDiscountItem* line =
      lineFactory ? lineFactory->TakeBackDeletedDiscount(discount, source, at, level, currency) : nullptr;
  if (!line) {
    const TClass cls =
        int32_t(discount->GetChargeMenuItem()) != 0 ? tChargeLine::ClassInfo() : TDiscountItem::ClassInfo();
    // The factory is held here until the line is made, because discounts below is only a borrowed
    // view of the same object.
    TIntfPtr<ICheckItemFactory> factory = GetCheckItemFactory(cls, state->GetEmployeeID(), session);
    auto* discounts = dynamic_cast<IDiscountFactory*>(factory.Get());
    line = discounts->CreateDiscount(discount, level, TMoney(0), at, nullptr, source);
    line->ChargeSource = source;
    line->Localization = level;
    // Only a new line is handed over; one that was taken back came from this work list already.
    if (lineFactory) lineFactory->AddDiscountSum(line, currency);
  }
  LogDecision("Discount %s(%d) added.", {DiscountName(discount), DiscountCode(discount)});
  // From here on returned and new lines are treated alike: both mark the container as changed, and
  // a returned line also gets a current correction number in place of its old one.
  container->Changed = true;
  line->CorrectionNumAdded = NextIntentCorrectionNum(container);
  return line;
}

}  // namespace qv
