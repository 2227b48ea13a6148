/*
 * Decides whether the discounts on an order may stand side by side. For a discount being added, or
 * for the lines already there, it first collects the active lines and looks for a repeat of the
 * same discount, then sorts the remaining lines by order, seat and dish and checks the sets that
 * meet on a dish. A set of two or more different discounts passes only if an active composition
 * takes exactly that set. The lists kept by the processor are refilled for each order, while the
 * partners gathered by CollectLines serve all of them, so CollectLines has to run before
 * CheckOrder. Comparison functions for ordering discounts, parts and sums close the file.
 */
#include "calc/disccomp.h"

#include <algorithm>

#include "calc/calculator.h"
#include "calc/discsum.h"
#include "calc/discwalk.h"
#include "catalogue/discounts.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/sessions.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// Slots are numbered from 1 to this value on a composition, while the positions handed back to
// callers start at 0.
constexpr int32_t kCompositionSlots = 7;

// Sources whose lines of one discount may stand side by side on the order
// when the discount may be added more than once.
bool IsRepeatableOrderSource(TChargeSource source) {
  return source == chsHuman || source == chsInterface || source == chsXML || source == chsCoupon ||
         source == chsDelPrepay;
}

// Narrower than the order's rule: a coupon line may repeat for the whole order but not for one
// seat.
bool IsRepeatableSeatSource(TChargeSource source) { return source == chsHuman || source == chsInterface; }

// A missing discount gives 0, which matches no named slot because CompositionFits compares only
// slots above 0; it can still fill a slot open to any discount.
int32_t DiscountIdent(const TDiscount* discount) { return discount ? discount->GetIdent() : 0; }

void AddUniqueMember(std::vector<TDiscount*>& members, TDiscount* discount) {
  if (discount && std::find(members.begin(), members.end(), discount) == members.end()) members.push_back(discount);
}

// Whether the composition takes exactly these discounts; each one's slot.
bool CompositionFits(TDiscountComposition* c, const std::vector<int32_t>& discounts, std::vector<int32_t>& slots) {
  // A slot of 0 is unused, -1 takes any discount, and a positive value names one. With slots 12,
  // -1 and the rest 0, the discounts {30, 12} fit: 30 takes position 1 and 12 takes position 0, so
  // slots becomes {1, 0}.
  int32_t filled = 0;
  std::vector<int32_t> anySlots;
  for (int32_t n = 1; n <= kCompositionSlots; ++n) {
    const int32_t slot = c->GetSlot(n);
    if (slot == 0) continue;
    ++filled;
    if (slot == -1) anySlots.push_back(n - 1);
  }
  // The fit is exact: a composition for three discounts does not serve two of them.
  if (int32_t(discounts.size()) != filled) return false;
  slots.assign(discounts.size(), -1);
  std::vector<bool> taken(kCompositionSlots, false);
  size_t nextAny = 0;
  for (size_t i = 0; i < discounts.size(); ++i) {
    int32_t named = -1;
    for (int32_t n = 1; n <= kCompositionSlots; ++n)
      if (c->GetSlot(n) > 0 && c->GetSlot(n) == discounts[i]) named = n - 1;
    if (named >= 0) {
      // A named slot takes one discount only: a second one of it does not fit.
      if (taken[size_t(named)]) return false;
      taken[size_t(named)] = true;
      slots[i] = named;
    } else {
      if (nextAny >= anySlots.size()) return false;
      slots[i] = anySlots[nextAny++];
    }
  }
  // Each discount has used up a slot of its own by now, so no open slot may be left over.
  return nextAny == anySlots.size();
}

}  // namespace

// Discounts flagged to combine with any other need no composition, so they stay out of the sets
// altogether.
bool IsCombinableDiscount(const TDiscount* discount) {
  return discount && discount->GetMode() == dmDiscount && !discount->GetFlag(dfCombineWithAnyDisc);
}

bool IsCombinableLine(TDiscountItem* line) {
  if (!line) return false;
  const TChargeSource source = line->ChargeSource;
  if (source == chsComboDisc || source == chsRoundCurr || source == chsPayAsDiscount) return false;
  return IsCombinableDiscount(line->GetDiscount());
}

// ---- compositions ----------------------------------------------------------------------------

TDiscountComposition* FindCompositionSlots(const std::vector<int32_t>& discounts, std::vector<int32_t>& slots) {
  // On success slots[i] is the position of discounts[i]; on failure slots is empty and the result
  // is nil.
  slots.clear();
  if (discounts.empty() || int32_t(discounts.size()) > kCompositionSlots) return nullptr;
  auto* compositions = dynamic_cast<TDiscountCompositions*>(FindReferenceByNumber(kRefDiscountCompositions));
  if (!compositions) return nullptr;
  TPriorityOrder& order = compositions->PriorityOrder();
  // The walk runs from the end of the priority order, so when several compositions fit, the one
  // with the highest index wins.
  for (int32_t k = order.Count() - 1; k >= 0; --k) {
    auto* c = dynamic_cast<TDiscountComposition*>(order.ItemAt(k));
    if (!c || !compositions->IncludeInPriorityOrder(c) || c->GetStatus() != rsActive) continue;
    if (CompositionFits(c, discounts, slots)) return c;
  }
  // A failed attempt in CompositionFits can leave positions half filled, so they are dropped here.
  slots.clear();
  return nullptr;
}

// The list is passed by mutable reference and may come back in another order:
// PrepareDiscPartCombinations copies it before and after the call and files the slot lines from
// the later copy.
TDiscountComposition* FindComposition(TDiscItemList& list) {
  return FindComposition(list, [](TDiscountItem* line) { return DiscountIdent(line ? line->GetDiscount() : nullptr); });
}

TDiscountComposition* FindComposition(std::vector<TDiscount*>& list) {
  return FindComposition(list, [](TDiscount* discount) { return DiscountIdent(discount); });
}

// Keeps the first line of each discount; a second line of the same discount is dropped even if it
// is a different line.
void AddUniqueDiscount(TDiscItemList& list, TDiscountItem* line) {
  if (!line) return;
  TDiscount* discount = line->GetDiscount();
  for (TDiscountItem* other : list)
    if (other->GetDiscount() == discount) return;
  list.push_back(line);
}

void AddDiscountLine(TDiscItemList& list, TDiscountItem* line) {
  if (line) list.push_back(line);
}

// ---- the processor --------------------------------------------------------------------------

TDiscCompProcessor::TDiscCompProcessor(TOrderSessions* sessions, std::vector<TDiscount*>* conflicts, TDish* dish,
                                       uint8_t seat, TDiscount* discount, TDiscountItem* ignored)
    : FSessions(sessions), FDiscount(discount), FSeat(seat), FDish(dish), FIgnored(ignored),
      FConflicts(conflicts ? conflicts : &FOwnConflicts) {
  // Closed dishes take part only while closed lines are not hidden. The dishes of all sessions are
  // gathered once here, and CheckOrder picks out those of its own order.
  const bool closedCount = !ClosedLinesHidden();
  ForEachSessionLine(sessions, [&](TCheckItem* line) {
    auto* d = dynamic_cast<TDish*>(line);
    if (d && (d->IsActive() || (closedCount && d->IsClosed()))) FDishes.push_back(d);
  });
}

// A seat's list is created on first use, so a nil entry means that no line acts on that seat.
TDiscItemList& TDiscCompProcessor::SeatListOf(uint8_t seat) {
  if (!FSeatLists[seat]) FSeatLists[seat] = std::make_unique<TDiscItemList>();
  return *FSeatLists[seat];
}

// Returns false and sets the verdict when the line repeats the discount being added; otherwise
// keeps a combinable line as a partner. The repeat test comes first and covers lines that are not
// combinable too.
bool TDiscCompProcessor::CheckConflictingLine(TDiscountItem* line, int32_t& verdict, bool partnerMode) {
  if (FDiscount && line->GetDiscount() == FDiscount) {
    bool conflict = false;
    switch (line->Localization) {
      case chlOrder:
      case chlVisit:
        // A second line for the whole order passes only if the new one is also for the whole
        // order, partner mode is on and the existing line's source may repeat.
        conflict = FSeat != 0 || !partnerMode || !IsRepeatableOrderSource(line->ChargeSource);
        break;
      case chlDish: {
        TDish* dish = line->GetDish();
        // Without a target dish, an addition to the whole order conflicts with any dish line, and
        // one for seat 2 only with dishes of seat 2. With a target dish, the dish itself, its
        // combo and its components conflict.
        if (!FDish)
          conflict = FSeat == 0 || (dish && dish->Seat == FSeat);
        else
          conflict = dish && (dish == FDish || dish->GetComboDish() == FDish || FDish->GetComboDish() == dish);
        break;
      }
      case chlOrderSeat:
      case chlVisitSeat:
        conflict = FSeat == 0 ||
                   (line->Seat == FSeat && (!partnerMode || !IsRepeatableSeatSource(line->ChargeSource)));
        break;
      default:
        break;
    }
    if (conflict) {
      verdict = kCombinationRepeated;
      AddUniqueMember(*FConflicts, line->GetDiscount());
      return false;
    }
  }
  if (IsCombinableLine(line)) FPartners.push_back(line);
  return true;
}

// Stops at the first repeat, so the partners are complete only when the result is
// kCombinationAllowed.
int32_t TDiscCompProcessor::CollectLines(bool partnerMode) {
  int32_t verdict = kCombinationAllowed;
  for (TDiscountItem* line : DiscountLinesOf(FSessions)) {
    if (line == FIgnored || !line->IsActive()) continue;
    if (!CheckConflictingLine(line, verdict, partnerMode)) return verdict;
  }
  return kCombinationAllowed;
}

// Visit lines and visit seat lines count for each order checked, the others only for the order
// they belong to.
void TDiscCompProcessor::ClassifyDiscountLine(TDiscountItem* line, TOrder* order) {
  if (!line->IsActive()) return;
  const bool sameOrder = OrderOfLine(line) == order;
  switch (line->Localization) {
    case chlOrder:
      if (sameOrder) FOrderList.push_back(line);
      break;
    case chlOrderSeat:
    case chlVisitSeat:
      if (line->Localization == chlOrderSeat && !sameOrder) break;
      // A seat discount being added is checked on its own seat only.
      if (FDiscount && FSeat != 0 && line->Seat != FSeat) break;
      SeatListOf(line->Seat).push_back(line);
      break;
    case chlDish:
      if (!sameOrder) break;
      FDishList.push_back(line);
      FDishDiscounts = true;
      break;
    case chlVisit:
      FOrderList.push_back(line);
      break;
    default:
      break;
  }
}

void TDiscCompProcessor::Refused(const std::vector<TDiscount*>& members) {
  for (TDiscount* discount : members) AddUniqueMember(*FConflicts, discount);
}

// Joins the discount being added, the given dish lines, the order's lines and those of the seat
// into one set without duplicates. With A on the order and B on seat 3, an empty set and seat 3
// give {A, B}, which needs a composition of its own. Seat 0 adds no seat list.
int32_t TDiscCompProcessor::CheckSet(const TDiscItemList& set, uint8_t seat) {
  std::vector<TDiscount*> members;
  if (IsCombinableDiscount(FDiscount)) members.push_back(FDiscount);
  for (TDiscountItem* line : set) AddUniqueMember(members, line->GetDiscount());
  for (TDiscountItem* line : FOrderList) AddUniqueMember(members, line->GetDiscount());
  if (seat > 0)
    if (TDiscItemList* lines = SeatList(seat))
      for (TDiscountItem* line : *lines) AddUniqueMember(members, line->GetDiscount());
  if (members.size() <= 1) return kCombinationAllowed;
  // The limit itself is already too many: the largest set looked up has one member fewer than the
  // constant.
  if (members.size() >= kMaxCombinedDiscounts) {
    Refused(members);
    return kCombinationTooMany;
  }
  if (FindComposition(members)) return kCombinationAllowed;
  Refused(members);
  return kCombinationNoComposition;
}

// Adds the lines held by the dish and by its combo dish, if it has one. Finding the discount being
// added among them is a repeat, whatever the partner mode.
int32_t TDiscCompProcessor::AddOwnLines(TDish* dish, TDiscItemList& set) {
  for (TDish* owner : {dish, dish->GetComboDish()}) {
    if (!owner) continue;
    TDiscounts* lines = owner->GetDiscounts();
    for (int32_t i = 0; i < lines->GetCount(); ++i) {
      TDiscountItem* line = lines->GetDiscount(i);
      if (!line || line == FIgnored || !line->IsActive() || !IsCombinableLine(line)) continue;
      if (FDiscount && line->GetDiscount() == FDiscount) {
        AddUniqueMember(*FConflicts, FDiscount);
        return kCombinationRepeated;
      }
      AddUniqueDiscount(set, line);
    }
  }
  return kCombinationAllowed;
}

int32_t TDiscCompProcessor::CheckOrder(TOrder* order) {
  // The lists of one order start empty.
  FOrderList.clear();
  FDishList.clear();
  // A seat list of one order says nothing of another's dishes.
  for (auto& list : FSeatLists) list.reset();
  FDishDiscounts = false;
  // The seat of the target dish replaces the seat given by the caller, and must be set before the
  // lines are classified, since that step filters by seat.
  if (FDish) FSeat = FDish->Seat;
  for (TDiscountItem* line : FPartners) ClassifyDiscountLine(line, order);
  // The order's and the seats' own discount sets.
  if (int32_t r = CheckSet({}, FSeat)) return r;
  // Unless a discount is being added to one seat, each seat with lines is checked together with
  // the order's. The counter is wider than a seat number because an 8-bit one would wrap at 255
  // and never end the loop.
  if (!(FDiscount && FSeat != 0))
    for (int32_t seat = 1; seat <= 255; ++seat)
      if (TDiscItemList* lines = SeatList(uint8_t(seat)); lines && !lines->empty())
        if (int32_t r = CheckSet({}, uint8_t(seat))) return r;
  // Each dish's discounts with those of its seat or of the whole order.
  const bool everyDish = !FDiscount || (FSeat == 0 && !FDish);
  for (TDish* dish : FDishes) {
    if (OrderOfLine(dish) != order) continue;
    if (FDiscount && FDish && dish != FDish && dish != FDish->GetComboDish()) continue;
    // Dishes of seat 0 belong to no single seat, so they are checked for a seat discount as well.
    if (FSeat != 0 && dish->Seat != FSeat && dish->Seat != 0) continue;
    TDiscItemList set;
    if (FDishDiscounts)
      for (TDiscountItem* line : FDishList)
        if (TDish* of = line->GetDish(); of && (of == dish || of == dish->GetComboDish())) AddUniqueDiscount(set, line);
    if (int32_t r = AddOwnLines(dish, set)) return r;
    // With no discount of its own the dish adds nothing to the order and seat sets checked above.
    if (set.empty()) continue;
    if (everyDish) {
      // A dish of seat 0 can meet the discounts of any seat, so its set is tried with the order's
      // lines alone and then with each seat that has a list.
      if (dish->Seat == 0) {
        if (int32_t r = CheckSet(set, 0)) return r;
        for (int32_t seat = 1; seat <= 255; ++seat)
          if (SeatList(uint8_t(seat)))
            if (int32_t r = CheckSet(set, uint8_t(seat))) return r;
      } else if (int32_t r = CheckSet(set, dish->Seat)) {
        return r;
      }
    } else if (int32_t r = CheckSet(set, FSeat)) {
      return r;
    }
  }
  return kCombinationAllowed;
}

// The first refusal ends the check and is returned; the tests rely on kCombinationAllowed being
// zero. Discounts in conflict are appended to result without duplicates, and what it already holds
// stays.
int32_t CheckDiscountCombination(TOrderSessions* sessions, TDiscount* discount, uint8_t seat, bool mode,
                                 std::vector<TDiscount*>* result, TDish* dish, TDiscountItem* ignored) {
  // No sessions, nothing to conflict with.
  if (!sessions || sessions->GetCount() == 0) return kCombinationAllowed;
  TDiscCompProcessor processor(sessions, result, dish, seat, discount, ignored);
  // Sessions can share an order, so each order is listed once.
  std::vector<TOrder*> orders;
  for (int32_t i = 0; i < sessions->GetCount(); ++i)
    if (TOrderSession* s = sessions->GetSession(i))
      if (TOrder* order = s->GetOrder(); order && std::find(orders.begin(), orders.end(), order) == orders.end())
        orders.push_back(order);
  // The discount lines of the sessions, sorted by where they act.
  if (int32_t r = processor.CollectLines(mode)) return r;
  // Each order checked on its own.
  for (TOrder* order : orders)
    if (int32_t r = processor.CheckOrder(order)) return r;
  return kCombinationAllowed;
}

// ---- sorted sets and orderings ----------------------------------------------------------------

TDiscountSortedList::TDiscountSortedList(TCalculator* calculator)
    : TSortedArraySet<TDiscount*>(
          [calculator](TDiscount* a, TDiscount* b) { return calculator->CompareAutoDiscounts(a, b); }),
      FCalculator(calculator) {}

// The comparison keeps the context pointer, so the context must outlive the list.
TDiscountPartsSortedList::TDiscountPartsSortedList(IDiscPartsOrder* context)
    : TSortedArraySet<TDiscPartItem*>(
          [context](TDiscPartItem* a, TDiscPartItem* b) { return context->CompareDiscParts(a, b); }),
      FContext(context) {}

// Orders by dish, then seat, then the part's own UNI; a part without a binding counts as dish 0
// and seat 0. Comparing instead of subtracting avoids overflow on large UNIs.
int32_t TDiscPartsAlterOrder::Compare(TDiscPartItem* a, TDiscPartItem* b) {
  tPayBinding* ba = a->GetBinding();
  tPayBinding* bb = b->GetBinding();
  const int32_t dishA = ba ? ba->DishUNI : 0, dishB = bb ? bb->DishUNI : 0;
  if (dishA != dishB) return dishA < dishB ? -1 : 1;
  const int32_t seatA = ba ? ba->GetSeat() : 0, seatB = bb ? bb->GetSeat() : 0;
  if (seatA != seatB) return seatA < seatB ? -1 : 1;
  if (a->GetUNI() != b->GetUNI()) return a->GetUNI() < b->GetUNI() ? -1 : 1;
  return 0;
}

// Descending: an info with 5 dishes comes before one with 3, and equal counts put the higher line
// code first. A missing line counts as code 0, and two different infos can still tie.
int32_t TDiscSumInfoDishCountOrder::Compare(const TDiscountSumInfo* a, const TDiscountSumInfo* b) {
  if (a->DishCount != b->DishCount) return a->DishCount > b->DishCount ? -1 : 1;
  const int32_t codeA = a->GetLine() ? a->GetLine()->GetCode() : 0;
  const int32_t codeB = b->GetLine() ? b->GetLine()->GetCode() : 0;
  if (codeA != codeB) return codeA > codeB ? -1 : 1;
  return 0;
}

}  // namespace qv
