/*
 * Answers questions about a trade-object kind from one constant table indexed by the kind's
 * numeric value: its item class, whether it is eligible and which kind is linked to it. A kind
 * outside the table gets a neutral answer instead of an out-of-range read. The second half builds
 * a reference property that shows an item's membership in a trade group as an integer; its getter,
 * setter and filter are plain functions handed over as pointers, and the property's index
 * identifies the group.
 */
#include "catalogue/tradeobjs.h"

#include <array>

#include "refs/functions/qv7func.h"
#include "refs/items/nameditems.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {


// A row's position is the kind it describes, so the rows must keep the order of TTradeObj; a row
// inserted in the middle would shift the answers for the kinds after it. An empty ClassName marks
// a kind without an item class.
struct TKindInfo {
  const char* ClassName;
  bool Eligible;
  TTradeObj Linked;
};
// By kind; the class names are those GetTradeObjectKind compares.
constexpr std::array<TKindInfo, 28> kKinds{{
    {"", false, toNone},                                  // toNone
    {"TCategory", true, toNone},                          // toClassifGroup
    {"TModiGroupUsual", true, toNone},                    // toModiGroup
    {"TModifierUsual", true, toModiGroup},                // toModifier
    {"TQV7MenuItemUsual", true, toClassifGroup},          // toDish
    {"TConsumator", true, toNone},                        // toConsumation
    {"", false, toNone},                                  // toBonus
    {"TSelector", false, toNone},                         // toSelector
    {"Tqv7Table", false, toNone},                         // toTable
    {"THallPlan", false, toNone},                         // toHallPlan
    {"TQV7FunctionKey", false, toNone},                   // toFuncKey
    {"TUnchangeableOrderType", false, toNone},            // toUOT
    {"TChangeableOrderType", true, toNone},               // toCOT
    {"TCurrencyType", true, toNone},                      // toCurrencyType
    {"TCurrency", true, toCurrencyType},                  // toCurrency
    {"TMaketSchemeDetail", false, toNone},                // toMaket
    {"TGuestsType", false, toNone},                       // toGuestsType
    {"TDiscountType", true, toNone},                      // toDiscountType
    {"TDiscount", true, toDiscountType},                  // toDiscount
    {"TOrderVoid", false, toNone},                        // toOrderVoid
    {"TCategListItemUsual", false, toNone},               // toCategList
    {"TEmployee", false, toNone},                         // toEmployee
    {"TKurs", false, toNone},                             // toKurs
    {"TModiGroupCombo", true, toNone},                    // toModiGroupCombo
    {"TQV7MenuItemCombo", true, toNone},                  // toMenuItemCombo
    {"TQV7MenuItemTarif", false, toNone},                 // toMeuItemTariff
    {"TModifierCombo", true, toModiGroupCombo},           // toModifierCombo
    {"TModiScheme", false, toNone},                       // toModiScheme
}};

}  // namespace

// ---- trade-object kinds --------------------------------------------------------------------

TClass TradeObjectClass(TTradeObj kind) {
  // The cast to size_t turns a negative value into a huge one, so a single comparison rejects both
  // ends of the range before the table is read.
  if (size_t(kind) >= kKinds.size() || !*kKinds[size_t(kind)].ClassName) return nullptr;
  return FindClass(kKinds[size_t(kind)].ClassName);
}

bool IsEligibleTradeObject(TTradeObj kind) { return size_t(kind) < kKinds.size() && kKinds[size_t(kind)].Eligible; }

// The link goes one way: toDish answers toClassifGroup, while toClassifGroup answers toNone.
TTradeObj LinkedTradeObject(TTradeObj kind) { return size_t(kind) < kKinds.size() ? kKinds[size_t(kind)].Linked : toNone; }

bool IsBelongingAffiliation(TAffiliationType a) {
  return a == gatAdded || a == gatAddedJointly || a == gatAddedInh || a == gatParentAdded || a == gatParentAddedInh;
}

// ---- the membership every trade-object table shows -----------------------------------------

namespace {
void GetMembership(const TPropInfo& prop, TObject* obj, TPropValue& out) {
  out = int64_t(GetItemTradeGroupMembership(dynamic_cast<TReferentItem*>(obj), prop.Index));
}
void SetMembership(const TPropInfo& prop, TObject* obj, TPropValue&& value) {
  // A value of another type than int64_t gives null here; the write then does nothing, just as it
  // does for an object that is no TReferentItem.
  const int64_t* v = std::get_if<int64_t>(&value);
  if (auto* item = dynamic_cast<TReferentItem*>(obj); item && v)
    SetItemTradeGroupMembership(item, prop.Index, TAffiliationType(*v));
}
bool OffersActiveGroup(TClass, TReferentItem* group) { return group && IsItemActiveInHierarchy(group); }
}  // namespace

void AddTradeGroupRefPropType(TRefPropTypes& kinds) {
  TRefPropType k;
  k.LinkedCollection = kRefTradeGroups;
  k.SecondCollection = kRefTradeGroupDetails;
  k.PropType = TypeInfo<TAffiliationType>();
  k.Getter = &GetMembership;
  k.Setter = &SetMembership;
  k.ItemFilter = &OffersActiveGroup;
  kinds.push_back(k);
}

}  // namespace qv
