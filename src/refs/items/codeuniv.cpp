// Code universes and code allocation: the code controller, the universes of
// the system, the restaurant-scoped collectors and the warehouse codes.
#include "refs/items/codeuniv.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <system_error>

#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "refs/values/intset.h"
#include "refs/items/nameditems.h"
#include "refs/values/notation.h"
#include "refs/values/refnos.h"
#include "refs/model/refindex.h"
#include "refs/values/referrors.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

// Module name given to the assertions in this file.
const char* const kCodeUnivModule = "refs/codeuniv";
// The 62 characters are distinct, with upper and lower case counted apart; four such digits give
// the upper bound on the next line.
const char* const kDepotraAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int32_t kDepotraHighest = 14776335;  // 62^4 - 1

// The controller lives in a function-local static, so it exists before any caller needs it.
// Holding it by unique_ptr lets FreeCodeControllers drop it and a later Get call build a new one.
std::unique_ptr<TCodeController>& ControllerSlot() {
  static std::unique_ptr<TCodeController> c;
  return c;
}
std::unique_ptr<TDepotra4CodeController>& DepotraSlot() {
  static std::unique_ptr<TDepotra4CodeController> c;
  return c;
}

// True only when the whole text is one decimal number that fits 32 bits; a leading plus or blank
// fails. On false, value may still have been written ("12a" leaves 12), so callers must set it
// again.
bool ParseInt(const std::string& text, int32_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

int32_t CodeOf(TReferentItem* item, const TPropInfo* prop) {
  return static_cast<int32_t>(GetOrdProp(item, prop));
}

// The restaurant of an item: the main parent of its main parent.
TReferentItem* RestaurantOf(TReferentItem* item) {
  // Two steps up, item to group to restaurant. The result is nullptr when the item or its parent
  // is no named classifier item, or when a parent is missing.
  auto* n = dynamic_cast<TCustomNamedClassifierItem*>(item);
  auto* group = n ? dynamic_cast<TCustomNamedClassifierItem*>(n->GetMainParent()) : nullptr;
  return group ? group->GetMainParent() : nullptr;
}

// Appends the codes used within the restaurant of excluded, which is the only source of that
// scope. done separates two empty results: false means no restaurant could be determined and the
// caller must scan more widely, true means the restaurant has no code in the range. The excluded
// item may be listed too; CollectUsedCodes removes it afterwards.
void FillRestaurantScoped(TClass cls, int32_t number, const std::string& propName, int32_t highest, int32_t lowest,
                          TUsedCodes& list, TReferentItem* excluded, bool& done) {
  done = false;
  TReferentItem* restaurant = cls && excluded && excluded->InheritsFrom(cls) ? RestaurantOf(excluded) : nullptr;
  if (!restaurant) return;
  TReferentCollection* c = excluded->Collection();
  if (!c) return;
  const TPropInfo* prop = c->ItemClass() ? c->ItemClass()->FindProp(propName) : nullptr;
  if (!prop) return;
  for (int32_t i = 0; i < c->Count(); ++i) {
    TReferentItem* it = c->ItemAt(i);
    // The collection can mix item classes, so items of another class are passed over like deleted
    // ones and those of other restaurants.
    if (!it->InheritsFrom(cls) || IsItemStatusDeleted(it) || RestaurantOf(it) != restaurant) continue;
    int32_t v = CodeOf(it, prop);
    if (v >= lowest && v <= highest) list.emplace_back(v, it);
  }
  done = true;
}

}  // namespace

// ---- the controller ---------------------------------------------------------------

TCodeController& GetCodeController() {
  auto& c = ControllerSlot();
  if (!c) c = std::make_unique<TCodeController>();
  return *c;
}

// Universes and remembered next codes go too, so InitCodeUniverses has to run again before the
// scopes apply to a controller made later.
void FreeCodeControllers() {
  DepotraSlot().reset();
  ControllerSlot().reset();
}

// A pair of collection number and property name (case ignored) belongs to at most one universe,
// since FindUniverse answers the first match. The check comes before anything is built, so a throw
// leaves the list unchanged. One collection may still be in several universes under different
// properties, as 52 is with Code, ExtCode and MagnCardType.
TCodeUniverse* TCodeController::AddUniverse(const std::vector<int32_t>& numbers, TCodeCollector collector,
                                            void* collectorData, const std::string& caption, bool includeDeleted,
                                            const std::string& propName) {
  for (auto& u : FUniverses)
    for (int32_t n : numbers)
      if (SameText(u->PropName, propName) && std::find(u->RefNos.begin(), u->RefNos.end(), n) != u->RefNos.end())
        throw Eqv7BasicError(
            Format("Ref %d with PropName %s is already included in existing universe.", {n, propName}));
  auto u = std::make_unique<TCodeUniverse>();
  u->RefNos = numbers;
  u->PropName = propName;
  u->Caption = caption.empty() ? propName : caption;
  u->IncludeDeleted = includeDeleted;
  u->Collector = collector;
  u->CollectorData = collectorData;
  FUniverses.push_back(std::move(u));
  // The pointer stays valid while further universes are added, because the vector moves only the
  // owning pointers. Clear ends its life.
  return FUniverses.back().get();
}

// nullptr is a normal answer: the collection then forms a scope of its own, in which deleted items
// do not count.
TCodeUniverse* TCodeController::FindUniverse(int32_t number, const std::string& propName) {
  for (auto& u : FUniverses)
    if (SameText(u->PropName, propName) && std::find(u->RefNos.begin(), u->RefNos.end(), number) != u->RefNos.end())
      return u.get();
  return nullptr;
}

void TCodeController::Clear() {
  FUniverses.clear();
  FNextCodes.clear();
}

// Appends to list without clearing or sorting it; both bounds are inclusive. With a universe all
// its collections are read, so a code used in 13 also blocks 10 when they share one. Collections
// that are missing or lack the property contribute nothing.
void TCodeController::DefaultScan(TCodeUniverse* u, int32_t number, const std::string& propName, int32_t highest,
                                  int32_t lowest, TUsedCodes& list) {
  std::vector<int32_t> numbers = u ? u->RefNos : std::vector<int32_t>{number};
  bool withDeleted = u && u->IncludeDeleted;
  for (int32_t n : numbers) {
    TReferentCollection* c = FindReferenceByNumber(n);
    if (!c || !c->ItemClass()) continue;
    const TPropInfo* prop = c->ItemClass()->FindProp(propName);
    if (!prop) continue;
    for (int32_t i = 0; i < c->Count(); ++i) {
      auto* it = dynamic_cast<TCustomNamedClassifierItem*>(c->ItemAt(i));
      if (!it || (!withDeleted && it->GetStatus() == rsDeleted)) continue;
      int32_t v = CodeOf(it, prop);
      if (v >= lowest && v <= highest) list.emplace_back(v, it);
    }
  }
}

// The common source of used codes for both checking and allocating. A universe's own collector
// runs only while the universe is Unique; otherwise the default scan does. The result is unsorted
// and can hold a code more than once.
void TCodeController::CollectUsedCodes(int32_t number, const std::string& propName, int32_t highest, int32_t lowest,
                                       TUsedCodes& list, TReferentItem* excluded) {
  list.clear();
  TCodeUniverse* u = FindUniverse(number, propName);
  if (u && u->Unique && u->Collector)
    u->Collector(u->CollectorData, number, propName, highest, lowest, list, excluded);
  else
    DefaultScan(u, number, propName, highest, lowest, list);
  // Removed here for both paths, so that an item never conflicts with its own code and collectors
  // need not filter it.
  if (excluded)
    list.erase(std::remove_if(list.begin(), list.end(), [excluded](auto& e) { return e.second == excluded; }),
               list.end());
}

// Asks for the range code..code, so the list holds just the other holders of that code. A universe
// that is not Unique permits sharing and answers nullptr at once.
TReferentItem* TCodeController::FindItemWithCode(int32_t code, TReferentItem* item, const std::string& propName) {
  if (!item || !item->Collection()) return nullptr;
  int32_t number = item->Collection()->Number();
  TCodeUniverse* u = FindUniverse(number, propName);
  if (u && !u->Unique) return nullptr;
  TUsedCodes list;
  CollectUsedCodes(number, propName, code, code, list, item);
  for (auto& [c, holder] : list)
    if (!holder->HasFlag(rifNew)) return holder;  // items being created do not block a code
  return nullptr;
}

// Raises 491 for a code below 1 and 462 for a code held by another item. Items that have no such
// property or no collection pass silently.
void TCodeController::CheckUniqueCode(TReferentItem* item, const std::string& propName, bool deleted, int32_t code) {
  QV_ASSERT(item, kCodeUnivModule, "TCodeController.CheckUniqueCode: no item");
  if (!dynamic_cast<TCustomNamedClassifierItem*>(item) || !item->ClassType()->FindProp(propName) ||
      !item->Collection())
    return;
  TCodeUniverse* u = FindUniverse(item->Collection()->Number(), propName);
  // A deleted item keeps its claim on a code only in a universe with IncludeDeleted. Elsewhere it
  // passes without any check, even with a code below 1.
  if (deleted && !(u && u->IncludeDeleted)) return;
  std::string caption = u ? u->Caption : propName;
  if (code < 1) {
    RaiseRefError(491, "%s %d is invalid.", {caption, code});
  }
  if (TReferentItem* holder = FindItemWithCode(code, item, propName)) {
    std::string name, cls;
    holder->GetName(name);
    holder->GetClassUserName(cls);
    RaiseRefError(462, "%s %d is already assigned to item '%s' (%s).", {caption, code, name, cls});
  }
}

void TCodeController::CheckItemCode(TReferentItem* item, const std::string& propName, int32_t code) {
  CheckUniqueCode(item, propName, IsItemStatusDeleted(item), code);
}

// Answers the preferred code when it is free, else the lowest free code from low upwards. With 1,
// 2 and 4 used, preferred "2" gives 3 and preferred "9" gives 9. A preferred code under the lower
// limit is raised to it first.
int32_t TCodeController::GetFreeCode(int32_t number, const std::string& propName, int32_t start,
                                     TReferentItem* excluded, const std::string& preferred) {
  int32_t low = start == 0 ? 1 : start;
  TCodeUniverse* u = FindUniverse(number, propName);
  // A MinCode of -1 means that the universe sets no minimum; otherwise it can only raise the
  // start.
  if (u && u->MinCode != -1 && low < u->MinCode) low = u->MinCode;
  TUsedCodes used;
  CollectUsedCodes(number, propName, INT32_MAX, low, used, excluded);
  std::sort(used.begin(), used.end(), [](auto& a, auto& b) { return a.first < b.first; });
  int32_t p;
  // Text that is no number, such as "?", counts as 1, whatever ParseInt left in p.
  if (!ParseInt(preferred, p)) p = 1;
  int32_t c = p < low ? low : p;
  // Compares codes alone, so the null item is a mere placeholder. It relies on the sort above.
  auto taken = [&](int32_t v) {
    return std::binary_search(used.begin(), used.end(), std::make_pair(v, static_cast<TReferentItem*>(nullptr)),
                              [](auto& a, auto& b) { return a.first < b.first; });
  };
  if (!taken(c)) return c;
  // Each used code equal to the candidate pushes it up by one, and the first larger one proves a
  // gap. Repeated codes fall below the candidate and are passed over: 1, 1, 2, 4 moves it from 1
  // to 2, then 3, and stops at 4. The INT32_MAX test keeps the increment from overflowing.
  int32_t candidate = low;
  for (auto& e : used) {
    if (e.first > candidate) break;
    if (e.first == candidate) {
      if (candidate == INT32_MAX) break;
      ++candidate;
    }
  }
  return candidate;
}

// Hands out rising codes for items that are not stored yet, by remembering where the last call
// ended. With 1, 2, 3 and 5 used, the first call gives 4 and remembers 5; the next finds 5 taken
// and gives 6. Gaps below the remembered code are not revisited until Clear. Properties other than
// Code and ExtCode throw.
int32_t TCodeController::NextFreeCode(int32_t number, const std::string& propName) {
  int32_t kind;
  if (SameText(propName, "Code"))
    kind = 0;
  else if (SameText(propName, "ExtCode"))
    kind = 1;
  else
    throw Exception("");
  // The kind sits in the low byte, so the two properties of a collection count separately: 13
  // gives 3328 for Code and 3329 for ExtCode.
  int32_t key = number * 256 + kind;
  int32_t n = 1;
  if (auto it = FNextCodes.find(key); it != FNextCodes.end()) {
    n = it->second;
    FNextCodes.erase(it);
  }
  int32_t f = GetFreeCode(number, propName, n, nullptr, std::to_string(n));
  int32_t r = std::max(n, f);
  // New items count here: a code handed out but not yet stored stays taken.
  TUsedCodes used;
  // Without an excluded item the restaurant collectors cannot tell a restaurant, so for stations
  // and tables this covers all restaurants.
  CollectUsedCodes(number, propName, INT32_MAX, r, used, nullptr);
  // The single pass below needs ascending order: starting at 5, the order 6, 5 would stop on the
  // used 6.
  std::sort(used.begin(), used.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& e : used)
    if (e.first == r && r < INT32_MAX) ++r;
  FNextCodes[key] = r + 1;
  return r;
}

// ---- the item side ---------------------------------------------------------------

void TCustomNamedClassifierItem::RegisterUniqueCode(int32_t code, const std::string& propName, bool deleted) {
  // Nothing is recorded: used codes are read from the items at each check, so this either raises
  // or has no effect.
  GetCodeController().CheckUniqueCode(this, propName, deleted, code);
}

// Passing this as the excluded item lets it keep its own code and gives restaurant collectors
// their scope. Without a collection the preferred code comes back unchecked.
int32_t TCustomNamedClassifierItem::GetFreeCode(const std::string& propName, int32_t preferred) {
  if (!Collection()) return preferred;
  return GetCodeController().GetFreeCode(Collection()->Number(), propName, 0, this, std::to_string(preferred));
}

// Replaces the values of the Code and ExtCode entries that the inherited call left in the list.
// Each fill advances the remembered next code, so filling a list twice yields different codes.
void TCustomNamedClassifierItem::Meta::FillAutoValueProps(int32_t number, TStringList* list) const {
  TCustomNameOnlyClassifierItem::Meta::FillAutoValueProps(number, list);
  if (!list) return;
  for (int i = 0; i < list->Count(); ++i) {
    std::string name = list->Names(i);
    const char* prop = SameText(name, "Code") ? "Code" : SameText(name, "ExtCode") ? "ExtCode" : nullptr;
    if (prop) list->Put(i, name + "=" + std::to_string(GetCodeController().NextFreeCode(number, prop)));
  }
}

// ---- the system's universes -------------------------------------------------------

TClass TCustomCodesSupp::CashStationClass = nullptr;
// While a class is null, its collector below finds no restaurant and falls back to the default
// scan.
TClass TCustomCodesSupp::TableClass = nullptr;

// Lets stations of different restaurants carry the same code. When no restaurant can be told from
// excluded, the whole universe counts, which is stricter.
void TCustomCodesSupp::fillRestaurantCashes(void* data, int32_t number, const std::string& propName,
                                            int32_t highest, int32_t lowest, TUsedCodes& list,
                                            TReferentItem* excluded) {
  QV_ASSERT(number == kRefStations, kCodeUnivModule, "fillRestaurantCashes: illegal reference parameter");
  bool done;
  FillRestaurantScoped(CashStationClass, number, propName, highest, lowest, list, excluded, done);
  if (!done) {
    TCodeController& c = GetCodeController();
    c.DefaultScan(c.FindUniverse(number, propName), number, propName, highest, lowest, list);
  }
}

// The same scheme for tables, scoped by TableClass.
void TCustomCodesSupp::fillRestaurantTables(void* data, int32_t number, const std::string& propName,
                                            int32_t highest, int32_t lowest, TUsedCodes& list,
                                            TReferentItem* excluded) {
  QV_ASSERT(number == kRefTables, kCodeUnivModule, "fillRestaurantTables: illegal reference parameter");
  bool done;
  FillRestaurantScoped(TableClass, number, propName, highest, lowest, list, excluded, done);
  if (!done) {
    TCodeController& c = GetCodeController();
    c.DefaultScan(c.FindUniverse(number, propName), number, propName, highest, lowest, list);
  }
}

// Clearing first makes a repeated call possible, as AddUniverse would otherwise throw on the first
// pair. It also invalidates universe pointers obtained earlier and forgets the codes handed out.
void InitCodeUniverses(int32_t useUniqueCodes) {
  TCodeController& c = GetCodeController();
  c.Clear();
  // These four collections draw on one pool: a Code used in one of them is taken in the others.
  c.AddUniverse({13, 10, 15, 14}, nullptr, nullptr, "Code", false, "Code");
  c.AddUniverse({64, 65}, nullptr, nullptr, "Code", false, "Code");
  c.AddUniverse({50, 52}, nullptr, nullptr, "Code", false, "Code");
  c.AddUniverse({68, 69}, nullptr, nullptr, "Code", false, "Code");
  // The mode decides only whether external codes are unique across the four collections or within
  // each. Either way IncludeDeleted is true, so a deleted item's external code is not given out
  // again.
  if (useUniqueCodes == uucDishMenuUniqueCodes) {
    c.AddUniverse({13, 10, 15, 14}, nullptr, nullptr, "External Code", true, "ExtCode");
  } else {
    for (int32_t n : {10, 13, 14, 15}) c.AddUniverse({n}, nullptr, nullptr, "External Code", true, "ExtCode");
  }
  for (int32_t n : {65, 32, 52, 90, 44}) c.AddUniverse({n}, nullptr, nullptr, "External Code", true, "ExtCode");
  c.AddUniverse({52}, nullptr, nullptr, "Magnetic card type", false, "MagnCardType");
  c.AddUniverse({65}, nullptr, nullptr, "Magnetic card type", false, "MagnCardType");
  // For 71 and 55 the collectors narrow the scope to one restaurant.
  c.AddUniverse({71}, TCustomCodesSupp::fillRestaurantCashes, nullptr, "Code", false, "Code");
  c.AddUniverse({55}, TCustomCodesSupp::fillRestaurantTables, nullptr, "Code", false, "Code");
}

// ---- warehouse codes -------------------------------------------------------------

TDepotra4CodeController::TDepotra4CodeController()
    : FConverter(std::make_unique<TNotationConverter>(kDepotraAlphabet, 4)) {}

// Defined here, where the types held by the unique_ptr members are complete and can be deleted.
TDepotra4CodeController::~TDepotra4CodeController() = default;

TDepotra4CodeController& GetDepotra4CodeController() {
  auto& c = DepotraSlot();
  if (!c) c = std::make_unique<TDepotra4CodeController>();
  return *c;
}

// Only the set object is kept per collection name; its content is rebuilt at each call, so the
// reference shows the state of the latest call for that name. Deleted items are counted as well.
TIntegerSet& TDepotra4CodeController::GetUsedCodes(int32_t number) {
  TReferentCollection* c = FindReferenceByNumber(number);
  std::string name = c ? c->Name() : std::to_string(number);
  auto& set = FSets[name];
  if (!set) {
    set = std::make_unique<TIntegerSet>();
    set->SetLowerBound(0);
    set->SetUpperBound(kDepotraHighest);
  }
  // Without this, codes that items have given up since the last call would stay marked.
  set->Fill(false);
  if (!c || !c->ItemClass()) return *set;
  const TPropInfo* prop = c->ItemClass()->FindProp("DepotraCode");
  if (!prop) return *set;
  for (int32_t i = 0; i < c->Count(); ++i) {
    std::string text = GetStrProp(c->ItemAt(i), prop);
    // An empty code marks 0, so 0 is taken as soon as one item has no code.
    set->SetBit(static_cast<int32_t>(text.empty() ? 0 : FConverter->convertFrom(text)), 1);
  }
  return *set;
}

// Tries the preferred text first, then the first unused value. The text is read as base-62 digits,
// not as decimal: "12" is tried as 1 * 62 + 2 = 64.
void TDepotra4CodeController::findFreeCode(int32_t number, const std::string& preferred, std::string& code) {
  TIntegerSet& used = GetUsedCodes(number);
  int32_t value = -1;
  // Five characters could exceed the set's upper bound, so longer texts go straight to the search,
  // as do "?" and an empty text.
  if (preferred != "?" && preferred.size() < 5 && !preferred.empty()) {
    int64_t v = FConverter->convertFrom(preferred);
    if (!used.GetBit(static_cast<int32_t>(v))) value = static_cast<int32_t>(v);
  }
  if (value < 0 && !used.FindFirst(false, value))
    AssertionFailed("TDepotra4CodeController.findFreeCode: can not find free Depotra4 code", kCodeUnivModule, __LINE__);
  FConverter->convertIntoWithWidth(4, code, value);
}

// Takes the list's Code value as the preferred warehouse code, so Code must be filled before this
// runs. A list without a DepotraCode entry is left alone.
void FillDepotraCode(int32_t number, TStringList* list) {
  if (!list || list->IndexOfName("DepotraCode") < 0) return;
  std::string preferred = list->IndexOfName("Code") >= 0 ? list->Values("Code") : "?";
  std::string code;
  GetDepotra4CodeController().findFreeCode(number, preferred, code);
  list->SetValue("DepotraCode", code);
}

// Adds the entry that FillDepotraCode looks for and later overwrites; without it that call does
// nothing.
void ListDepotraCode(TStringList* list) {
  if (list) list->Add("DepotraCode=?");
}

}  // namespace qv
