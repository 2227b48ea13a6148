#pragma once
// Which discounts may act together on one dish, and in which order.
//
// Several discounts act on the same dishes only in the combinations the
// reference data allows: the compositions of collection 67, each with seven
// slots holding a discount, nothing (0) or any discount (-1). Only
// combinable discounts count: a discount (not a markup) without
// dfCombineWithAnyDisc, on a line that is neither a combo discount, a
// currency rounding nor a payment counted as a discount.
//
// CheckDiscountCombination forms, for the discount lines of every order of a
// container, the sets that act together on each dish (order and visit
// lines on every dish, seat lines on the dishes of their seat, dish lines on
// their dish) and answers 0 when every set is allowed, 1 when one is no
// composition, 2 when the discount being added is already there, 3 when a
// set has eight members or more. TDiscCompProcessor holds one such check.
//
// Also the orderings the discount steps use: the sorted candidate list of
// the automatic discounts, the sorted discount parts, and the comparisons of
// discount parts and of discount sums.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

class TCalculator;
class TDiscount;
class TDiscountComposition;
class TDiscountItem;
class TDiscountSumInfo;
class TDiscPartItem;
class TDish;
class TOrder;
class TOrderSessions;

// Discount lines, held (they are lines of their sessions).
using TDiscItemList = std::vector<TDiscountItem*>;

// The answers of the combination check.
enum : int32_t {
  kCombinationAllowed = 0,
  kCombinationNoComposition = 1,
  kCombinationRepeated = 2,
  kCombinationTooMany = 3,
};
// Sets of this many discounts or more are refused whatever the compositions say.
inline constexpr size_t kMaxCombinedDiscounts = 8;

// A discount that may be combined with others by a composition.
bool IsCombinableDiscount(const TDiscount* discount);
// A line whose discount takes part in compositions.
bool IsCombinableLine(TDiscountItem* line);

class TDiscCompProcessor {
 public:
  // conflicts: where the discounts concerned by a refusal go (nil: a list
  // of the processor's own); dish and seat: what the check is about (seat 0:
  // the whole order); discount: the one being added (nil: only the lines
  // there are). ignored: a line the check leaves out (the line whose own
  // right to stay is being checked).
  TDiscCompProcessor(TOrderSessions* sessions, std::vector<TDiscount*>* conflicts, TDish* dish, uint8_t seat,
                     TDiscount* discount, TDiscountItem* ignored = nullptr);
  TDiscCompProcessor(const TDiscCompProcessor&) = delete;
  TDiscCompProcessor& operator=(const TDiscCompProcessor&) = delete;

  // False with verdict 2 when the line is one of the discount being added
  // where that discount would go again (its discount joins the conflicts);
  // true otherwise, and a combinable line joins the partners. partnerMode:
  // the discount may be added more than once.
  bool CheckConflictingLine(TDiscountItem* line, int32_t& verdict, bool partnerMode);
  // Every active discount line of the container through CheckConflictingLine;
  // 0, or 2 at the first conflict.
  int32_t CollectLines(bool partnerMode);
  // Files a collected line of the order into the order, seat or dish lists.
  void ClassifyDiscountLine(TDiscountItem* line, TOrder* order);
  // The sets of one order; the first refusal.
  int32_t CheckOrder(TOrder* order);
  // The set with the order list and, for seat > 0, that seat's list, the
  // discount being added first when combinable.
  int32_t CheckSet(const TDiscItemList& set, uint8_t seat);

  TDiscItemList& Partners() { return FPartners; }
  TDiscItemList& OrderList() { return FOrderList; }
  TDiscItemList& DishList() { return FDishList; }
  // Nil when no line of the seat was filed.
  TDiscItemList* SeatList(uint8_t seat) const { return FSeatLists[seat].get(); }
  const std::vector<TDish*>& Dishes() const { return FDishes; }
  bool HasDishDiscounts() const { return FDishDiscounts; }
  std::vector<TDiscount*>& Conflicts() { return *FConflicts; }

 private:
  TDiscItemList& SeatListOf(uint8_t seat);
  // The dish and its combo link each add their own combinable lines; 2 when
  // one is the discount being added.
  int32_t AddOwnLines(TDish* dish, TDiscItemList& set);
  void Refused(const std::vector<TDiscount*>& members);

  TOrderSessions* FSessions;
  TDiscount* FDiscount;
  uint8_t FSeat;
  TDish* FDish;
  TDiscountItem* FIgnored;
  std::vector<TDiscount*> FOwnConflicts;
  std::vector<TDiscount*>* FConflicts;
  std::array<std::unique_ptr<TDiscItemList>, 256> FSeatLists;
  TDiscItemList FOrderList;
  TDiscItemList FDishList;
  TDiscItemList FPartners;
  std::vector<TDish*> FDishes;
  bool FDishDiscounts = false;
};

// The combination check of a container for a discount being added at seat
// (or on dish), or of the lines there are (discount nil). mode: the discount
// may be added more than once. result: the discounts concerned by a refusal.
int32_t CheckDiscountCombination(TOrderSessions* sessions, TDiscount* discount, uint8_t seat, bool mode,
                                 std::vector<TDiscount*>* result, TDish* dish, TDiscountItem* ignored = nullptr);

// ---- compositions

// The composition of collection 67 that allows exactly these discounts
// (1 to 7 of them), visited from the last of its priority order; nil when
// none. order: for each discount its slot (0..6).
TDiscountComposition* FindCompositionSlots(const std::vector<int32_t>& discounts, std::vector<int32_t>& slots);

// The same for a list, which comes back sorted into the composition's slot
// order; discountOf gives an element's reference discount.
template <class T, class F>
TDiscountComposition* FindComposition(std::vector<T>& list, F discountOf);
TDiscountComposition* FindComposition(TDiscItemList& list);
TDiscountComposition* FindComposition(std::vector<TDiscount*>& list);

// Appends the line unless a line of the same reference discount is there.
void AddUniqueDiscount(TDiscItemList& list, TDiscountItem* line);
void AddDiscountLine(TDiscItemList& list, TDiscountItem* line);

// ---- sorted sets and orderings

// A set kept sorted by a comparison; an element comparing equal to one in
// the set is not added.
template <class T>
class TSortedArraySet {
 public:
  using TCompare = std::function<int32_t(T, T)>;
  explicit TSortedArraySet(TCompare compare) : FCompare(std::move(compare)) {}
  // False when an equal element is there already.
  bool Add(T item);
  bool Contains(T item) const;
  int32_t Count() const { return int32_t(FItems.size()); }
  T Item(int32_t index) const { return FItems[size_t(index)]; }
  const std::vector<T>& Items() const { return FItems; }

 private:
  typename std::vector<T>::const_iterator LowerBound(T item) const;
  TCompare FCompare;
  std::vector<T> FItems;
};

// The automatic candidates of a calculation in the calculator's order
// (TCalculator::CompareAutoDiscounts).
class TDiscountSortedList : public TSortedArraySet<TDiscount*> {
 public:
  explicit TDiscountSortedList(TCalculator* calculator);
  TCalculator* GetCalculator() const { return FCalculator; }

 private:
  TCalculator* FCalculator;
};

// What orders the discount parts of a calculation (the discount sums).
class IDiscPartsOrder {
 public:
  virtual ~IDiscPartsOrder() = default;
  virtual int32_t CompareDiscParts(TDiscPartItem* a, TDiscPartItem* b) = 0;
};

class TDiscountPartsSortedList : public TSortedArraySet<TDiscPartItem*> {
 public:
  explicit TDiscountPartsSortedList(IDiscPartsOrder* context);
  IDiscPartsOrder* GetContext() const { return FContext; }

 private:
  IDiscPartsOrder* FContext;
};

// Discount parts by the dish of their binding, its seat, then their UNI.
struct TDiscPartsAlterOrder {
  static int32_t Compare(TDiscPartItem* a, TDiscPartItem* b);
  bool operator()(TDiscPartItem* a, TDiscPartItem* b) const { return Compare(a, b) < 0; }
};

// Discount sums by the number of their dishes, then by their line's code,
// both descending.
struct TDiscSumInfoDishCountOrder {
  static int32_t Compare(const TDiscountSumInfo* a, const TDiscountSumInfo* b);
  bool operator()(const TDiscountSumInfo* a, const TDiscountSumInfo* b) const { return Compare(a, b) < 0; }
};

// ---- templates

template <class T, class F>
TDiscountComposition* FindComposition(std::vector<T>& list, F discountOf) {
  std::vector<int32_t> idents;
  idents.reserve(list.size());
  for (const T& item : list) idents.push_back(discountOf(item));
  std::vector<int32_t> slots;
  TDiscountComposition* found = FindCompositionSlots(idents, slots);
  if (!found) return nullptr;
  // Each element moves to its slot's place; the slots it skips are empty ones.
  std::vector<std::pair<int32_t, T>> bySlot;
  bySlot.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) bySlot.emplace_back(slots[i], list[i]);
  std::stable_sort(bySlot.begin(), bySlot.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < list.size(); ++i) list[i] = bySlot[i].second;
  return found;
}

template <class T>
typename std::vector<T>::const_iterator TSortedArraySet<T>::LowerBound(T item) const {
  return std::lower_bound(FItems.begin(), FItems.end(), item, [this](T a, T b) { return FCompare(a, b) < 0; });
}

template <class T>
bool TSortedArraySet<T>::Add(T item) {
  auto at = LowerBound(item);
  if (at != FItems.end() && FCompare(*at, item) == 0) return false;
  FItems.insert(at, item);
  return true;
}

template <class T>
bool TSortedArraySet<T>::Contains(T item) const {
  auto at = LowerBound(item);
  return at != FItems.end() && FCompare(*at, item) == 0;
}

}  // namespace qv
