/*
 * Looks up, reads and edits reference items by ident, code, GUID, property text or dotted path.
 * Much of it goes through published-property reflection, with small helpers that turn a missing
 * item or property into a default, so catalogue classes are needed by name only. Path functions
 * cut a path at its dots and move from collection to collection through the link records of
 * collection 1. New category numbers come from the local provider, or from the remote server that
 * keeps the collection. Hooks let other layers supply the current restaurant, generated properties
 * and link lists. The remainder builds script error texts and packs active periods into strings.
 */
#include "refs/functions/qv7func.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#include "base/errors/coded.h"
#include "base/lang/langconv.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "base/text/qvutils.h"
#include "platform/taskterminate.h"
#include "refs/items/classinfo.h"
#include "refs/items/nameditems.h"
#include "refs/items/priority.h"
#include "refs/model/provider.h"
#include "refs/items/refilters.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/model/refserver.h"
#include "kernel/kestrix.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr const char* kQv7FuncModule = "qv7func";
constexpr int32_t kRefLinks = 1;
constexpr int32_t kFiscDevParams = 142;
// Five minutes, for the remote call in NewNumInGroup.
constexpr int kNewNumTimeoutMs = 300000;

// Null for a null object as well as for an unpublished name, which is why OrdPropOf and StrPropOf
// can be given an item that was not found.
const TPropInfo* PublishedProp(const TObject* obj, std::string_view name) {
  return obj ? GetPropInfo(obj->ClassType(), name) : nullptr;
}

// Int64 properties have a getter of their own, so the kind is tested first. A property without
// type information is read as an ordinal.
int64_t OrdPropOf(const TObject* obj, std::string_view name, int64_t def) {
  const TPropInfo* p = PublishedProp(obj, name);
  if (!p) return def;
  return p->PropType && p->PropType->Kind == tkInt64 ? GetInt64Prop(obj, p) : GetOrdProp(obj, p);
}

std::string StrPropOf(const TObject* obj, std::string_view name, const std::string& def) {
  const TPropInfo* p = PublishedProp(obj, name);
  return p ? GetStrProp(obj, p) : def;
}

// Holds a collection's provider section for one scope.
class TProviderSectionGuard {
 public:
  // Entering here and leaving in the destructor releases the section on each way out of the scope,
  // exceptions included. The collection must outlive the guard, and a copy would leave the section
  // twice.
  explicit TProviderSectionGuard(TReferentCollection* c) : FCollection(c) { EnterTCS(c->ProviderSection()); }
  ~TProviderSectionGuard() { LeaveTCS(FCollection->ProviderSection()); }
  TProviderSectionGuard(const TProviderSectionGuard&) = delete;
  TProviderSectionGuard& operator=(const TProviderSectionGuard&) = delete;

 private:
  TReferentCollection* FCollection;
};

}  // namespace

// While this is null there is no current restaurant: GetCurrentRestaurant gives null and
// GetCurrentRestaurantIdent gives 0.
TCurrentRestaurantHook CurrentRestaurantHook = nullptr;
namespace {
// A generated property type that applies to the class: the class found there
// carries the property (the catalogue's enumerator attaches it).
const TPropInfo* FindGeneratedPathProp(TClass cls, const std::string& name) {
  TClass found = nullptr;
  TGeneratedPropType* type = nullptr;
  if (!FindGeneratedPropType(name, cls, found, type) || !found) return nullptr;
  return GetClassRefPropInfo(found, name);
}
}  // namespace

// Asked by FindPathPropInfo after the published properties; it can be replaced, and null switches
// the generated properties off there.
TGeneratedPathPropFinder GeneratedPathPropFinder = FindGeneratedPathProp;
// Supplies the links that ListRefPropPaths follows. While it is null only the starting
// collection's own properties are listed.
TRefLinksHook RefPropPathLinksHook = nullptr;

// ---- parameters -----------------------------------------------------------------------

TReferentItem* FindParameter(int32_t ident) { return FindReferentItem(kRefParameters, ident, false); }

// The default covers a missing parameter and also an item that publishes no ShortValue.
int32_t GetParameterIntValue(int32_t ident, int32_t def) {
  TReferentItem* p = FindParameter(ident);
  return p ? int32_t(OrdPropOf(p, "ShortValue", def)) : def;
}

std::string GetParameterStrValue(int32_t ident, const std::string& def) {
  TReferentItem* p = FindParameter(ident);
  return p ? StrPropOf(p, "StringValue", def) : def;
}

std::string GetParameterAltStrValue(int32_t ident, const std::string& def) {
  TReferentItem* p = FindParameter(ident);
  return p ? StrPropOf(p, "AltStringValue", def) : def;
}

// The default serves a missing item only; an item with neither property gives false.
bool GetParameterBoolValue(int32_t ident, bool def) {
  TReferentItem* p = FindParameter(ident);
  if (!p) return def;
  // BoolValue where the class publishes it, else ShortValue not 0.
  if (const TPropInfo* b = PublishedProp(p, "BoolValue")) return GetOrdProp(p, b) != 0;
  return OrdPropOf(p, "ShortValue", 0) != 0;
}

TReferentItem* FindParameterByName(const std::string& name) {
  TReferentCollection* c = GetReferenceByNumber(kRefParameters, true, true);
  if (name.empty() || !c) return nullptr;
  // Length and first letter are compared before the full text to spare most items the costlier
  // comparison. The empty name was turned away above, and equal lengths then guarantee that the
  // item's name has a first letter too.
  const char first = UpperCase(name.substr(0, 1))[0];
  for (int32_t i = 0; i < c->Count(); ++i) {
    TReferentItem* p = c->ItemAt(i);
    std::string n = StrPropOf(p, "Parameter", "");
    if (n.size() == name.size() && UpperCase(n.substr(0, 1))[0] == first && AnsiSameText(n, name)) return p;
  }
  return nullptr;
}

// ---- restaurants ------------------------------------------------------------------------

TReferentItem* GetCurrentRestaurant() { return CurrentRestaurantHook ? CurrentRestaurantHook() : nullptr; }

int32_t GetCurrentRestaurantIdent() {
  TReferentItem* r = GetCurrentRestaurant();
  return r ? r->GetIdent() : 0;
}

// The prefix stands above four decimal digits: a ShortValue of 12 in parameter 108 and code 345
// give 120345. Without the parameter the code comes back unchanged.
int32_t AddRestaurantCodePrefix(int32_t code) {
  TReferentItem* p = FindReferentItem(kRefParameters, 108, true);
  return code + 10000 * int32_t(OrdPropOf(p, "ShortValue", 0));
}

int32_t GetRestaurantFullCode(TReferentItem* restaurant) {
  if (!restaurant) return -1;
  int32_t code = restaurant->GetCode();
  // A code of five digits would run into the prefix, so 9999 is the largest that gets a full code
  // and 10000 gives -1.
  return code >= 10000 ? -1 : AddRestaurantCodePrefix(code);
}

int32_t GetRestaurantFullCodeByIdent(int32_t ident) {
  return GetRestaurantFullCode(FindReferentItem(kRefRestaurants, ident, true));
}

// ---- look-ups -----------------------------------------------------------------------------

TReferentItem* FindItemByCode(TReferentCollection* collection, int32_t code, bool activeOnly) {
  // Code 0 counts as no code, so it never matches the items that have none.
  if (!collection || code == 0) return nullptr;
  TReferentItem* firstFound = nullptr;
  for (int32_t i = 0; i < collection->Count(); ++i) {
    TReferentItem* it = collection->ItemAt(i);
    if (!dynamic_cast<TCustomNamedClassifierItem*>(it) || it->GetCode() != code) continue;
    // An active item wins wherever it stands; the first inactive one is only a fallback. With an
    // inactive match at position 2 and an active one at 5, the result is 5. If both were inactive
    // it would be 2, or null with activeOnly.
    if (IsItemActiveInHierarchy(it)) return it;
    if (!firstFound) firstFound = it;
  }
  return activeOnly ? nullptr : firstFound;
}

TReferentItem* FindItemByCodeInRef(int32_t number, int32_t code, bool activeOnly) {
  return FindItemByCode(FindReferenceByNumber(number), code, activeOnly);
}

TReferentItem* FindItemByCodeInRefNamed(const std::string& collectionName, int32_t code, bool activeOnly) {
  return FindItemByCode(GetReferenceByName(collectionName, true, true), code, activeOnly);
}

TReferentItem* FindItemByGUID(int32_t number, const std::string& guid) {
  if (guid.empty()) return nullptr;
  TIntfPtr<IItemFilter> filter = MakeFindItemFilter<TFindByGUID>(0, TArrayOfConst{guid});
  TReferentItem* item = nullptr;
  // With -1 the numbers 0 to 255 are tried in ascending order and the first hit is returned;
  // numbers without a collection are skipped.
  if (number == -1) {
    for (int32_t n = 0; n <= 255; ++n) {
      TReferentCollection* c = FindReferenceByNumber(n);
      if (c && findItemWithFilter(c, filter.Get(), item)) return item;
    }
    return nullptr;
  }
  return findItemWithFilter(GetReferenceByNumber(number, true, true), filter.Get(), item) ? item : nullptr;
}

TReferentItem* FindItemByStrProp(int16_t number, const std::string& propName, const std::string& text,
                                 int32_t skippedIdent, int32_t flags) {
  // Only the last three decimal digits choose the collection, so 1065 searches 65 just as 65 does.
  TReferentCollection* c = GetReferenceByNumber(number % 1000, false, true);
  TClass cls = c->ItemClass();
  const TPropInfo* prop = cls ? GetPropInfo(cls, propName) : nullptr;
  // Tested on the item class before the loaded check, so a misspelled property name fails even
  // while the collection is not loaded.
  if (!prop)
    AssertionFailed(Format("qv7func.FindItemByStrProp: class %s has no property '%s'",
                           {cls ? cls->ClassName() : std::string("nil"), propName}),
                    kQv7FuncModule, __LINE__);
  if (!c->IsLoaded()) return nullptr;
  for (int32_t i = 0; i < c->Count(); ++i) {
    TReferentItem* it = c->ItemAt(i);
    if ((flags & fspActiveOnly) && !IsItemActiveInHierarchy(it)) continue;
    // Leaves one item out of the search; IllegalID leaves out none.
    if (skippedIdent != IllegalID && it->GetIdent() == skippedIdent) continue;
    // Looked up again for each item, because an item's own class may differ from the collection's
    // item class.
    const TPropInfo* p = GetPropInfo(it->ClassType(), propName);
    if (!p) continue;
    std::string value = GetStrProp(it, p);
    if ((flags & fspCaseSensitive) ? value == text : AnsiSameText(value, text)) return it;
  }
  return nullptr;
}

TReferentItem* FindTradeObjectItem(TTradeObj kind, int32_t ident) {
  // Kinds 1 to 27 are the range of kTradeObjectClasses; anything outside it, or an ident that is
  // not positive, finds nothing.
  if (int32_t(kind) < 1 || int32_t(kind) > 27 || ident <= 0) return nullptr;
  int32_t number = TradeObjCollectionNumber(kind);
  return number > 0 ? FindReferentItem(number, ident, false) : nullptr;
}

namespace {
// Whether cls is, or descends from, a class of that name (catalogue classes
// are known here by name only).
bool ClassIs(TClass cls, std::string_view name) {
  // Starts with the class itself and climbs to the root; a null class gives false.
  for (; cls; cls = cls->ClassParent())
    if (cls->ClassNameIs(name)) return true;
  return false;
}

// The catalogue class of each trade-object kind (none: empty).
constexpr std::array<const char*, 28> kTradeObjectClasses = {"",
                                                             "TCategory",
                                                             "TModiGroupUsual",
                                                             "TModifierUsual",
                                                             "TQV7MenuItemUsual",
                                                             "TConsumator",
                                                             "",
                                                             "TSelector",
                                                             "Tqv7Table",
                                                             "THallPlan",
                                                             "TQV7FunctionKey",
                                                             "TUnchangeableOrderType",
                                                             "TChangeableOrderType",
                                                             "TCurrencyType",
                                                             "TCurrency",
                                                             "TMaketSchemeDetail",
                                                             "TGuestsType",
                                                             "TDiscountType",
                                                             "TDiscount",
                                                             "TOrderVoid",
                                                             "TCategListItemUsual",
                                                             "TEmployee",
                                                             "TKurs",
                                                             "TModiGroupCombo",
                                                             "TQV7MenuItemCombo",
                                                             "TQV7MenuItemTarif",
                                                             "TModifierCombo",
                                                             "TModiScheme"};
}  // namespace

// Folds the names of special discount and scheme classes into one, then uses the position in
// kTradeObjectClasses as the kind. TDiscountPayment, for example, becomes TDiscount and gives 18.
// The order of that table is therefore part of the result. Names must match exactly, so a
// descendant missing from both lists gives toNone.
TTradeObj GetTradeObjectKind(TReferentItem* item) {
  if (!item) return toNone;
  TClass cls = item->GetInfoClass();
  if (!cls) return toNone;
  std::string name = cls->ClassName();
  for (const char* d : {"TDiscountUsual", "TDiscountMarkup", "TDiscountUndistributedMarkup", "TDiscountPayment"})
    if (SameText(name, d)) name = "TDiscount";
  // A scheme is described by the class of its kind; every kind is a scheme.
  for (const char* s : {"TModiSchemeUsual", "TModiSchemeCombo", "TModiSchemeUsualContainer", "TModiSchemeComboContainer"})
    if (SameText(name, s)) name = "TModiScheme";
  // Starts after the empty entry 0 and skips the other blank one, so kind 6 is not returned from
  // here.
  for (size_t k = 1; k < kTradeObjectClasses.size(); ++k)
    if (*kTradeObjectClasses[k] && SameText(name, kTradeObjectClasses[k])) return TTradeObj(k);
  return toNone;
}

// Unlike GetTradeObjectKind this accepts descendants of the named classes. The first match wins,
// so a class that descends from another one in the table has to stand before it.
TFilterType GetFilterTypeOfItem(TReferentItem* item) {
  if (!item) return ftNone;
  TClass cls = item->ClassType();
  static const std::pair<const char*, TFilterType> kTests[] = {{"TUnchangeableOrderType", ftUOT},
                                                               {"TTradeGroup", ftTradeGroup},
                                                               {"TServiceScheme", ftServiceScheme},
                                                               {"TKbdLayout", ftKbdLayouts},
                                                               {"TKBDType", ftKbdLayouts},
                                                               {"TSelectorGroup", ftSelectorGroup},
                                                               {"TQV7SelectorType", ftSelectorGroup},
                                                               {"TMaketScheme", ftMaketScheme},
                                                               {"TDiscount", ftDiscount},
                                                               {"TParameter", ftParameter},
                                                               {"TFormScheme", ftFormScheme},
                                                               {"TQV7ColorScheme", ftColorScheme},
                                                               {"TPriceType", ftPriceType}};
  for (auto& [name, type] : kTests)
    if (ClassIs(cls, name)) return type;
  return ftNone;
}

TReferentItem* FindItemGroupInClassification(TReferentItem* root, TReferentItem* item) {
  // A classification root has a non-zero ident divisible by 256: 768 passes, 770 does not.
  if (!root || !item || root->GetIdent() == 0 || root->GetIdent() % 256 != 0) return nullptr;
  auto* groups = dynamic_cast<TClassifier*>(GetReferenceByNumber(kRefClassificatorGroups, true, true));
  TReferentCollection* own = item->Collection();
  if (!groups || !own) return nullptr;
  IChildCollectionHelper* helper = groups->FindChildHelper(GetReferenceByName(own->Name(), true, true));
  // Without a helper for the item's collection no group can contain the item.
  if (!helper) return nullptr;
  for (int32_t i = 0; i < GetLeafItemCount(root); ++i) {
    TReferentItem* leaf = GetLeafItem(root, i);
    // Returns the first leaf, in leaf order, that has the item as a child; leaves from other
    // collections are passed over.
    if (leaf && leaf->Collection() == groups && helper->IsChild(leaf, item)) return leaf;
  }
  return nullptr;
}

// ---- memberships ----------------------------------------------------------------------------

TAffiliationType GetItemTradeGroupMembership(TReferentItem* item, int32_t tradeGroupIdent) {
  TReferentCollection* groups = FindReferenceByNumber(kRefTradeGroups);
  if (!groups || !item) return gatNone;
  auto* group = dynamic_cast<ITradeGroupAffiliation*>(groups->FindItem(tradeGroupIdent));
  return group ? group->GetAffiliation(item) : gatNone;
}

// Finds the detail by kind and ident together. The default of -1 for TradeObject keeps a detail
// without that property from matching kind 0.
TReferentItem* GetTradeGroupDetail(TTradeObj kind, int32_t objectIdent, TReferentItem* group) {
  if (!group) return nullptr;
  for (int32_t i = 0; i < GetLeafItemCount(group); ++i) {
    TReferentItem* d = GetLeafItem(group, i);
    if (d && d->GetCollectionNumber() == kRefTradeGroupDetails && OrdPropOf(d, "TradeObject", -1) == kind &&
        OrdPropOf(d, "ObjectSifr", 0) == objectIdent)
      return d;
  }
  return nullptr;
}

// Returns the detail that now carries the membership, or null if the group or item is missing or
// there was nothing to create. Details directly under the root are deleted first, repeatedly, so
// duplicates go too.
TReferentItem* SetItemTradeGroupMembership(TReferentItem* item, int32_t tradeGroupIdent, TAffiliationType affiliation) {
  auto* groups = dynamic_cast<TClassifier*>(FindReferenceByNumber(kRefTradeGroups));
  TReferentItem* group = groups && item ? groups->FindItem(tradeGroupIdent) : nullptr;
  if (!group) return nullptr;
  const TTradeObj kind = GetTradeObjectKind(item);
  // An item never belongs to the root directly.
  if (TReferentItem* root = groups->GetRootItem(); root && root != group)
    while (TReferentItem* d = GetTradeGroupDetail(kind, item->GetIdent(), root)) d->Delete();
  const uint8_t flag = affiliation == gatAdded ? kGdfAdd : affiliation == gatRemoved ? kGdfRemove : kGdfUndefined;
  TReferentItem* detail = GetTradeGroupDetail(kind, item->GetIdent(), group);
  // The wanted flag is already there, so the item is neither edited nor posted.
  if (detail && OrdPropOf(detail, "Flag", -1) == flag) return detail;
  if (detail) {
    detail->Edit();
  } else {
    // Without a detail only an added or removed item needs one; gatNone creates nothing.
    if (affiliation != gatAdded && affiliation != gatRemoved) return nullptr;
    detail = GetReferenceByNumber(kRefTradeGroupDetails, true, true)->CreateNewItem(0);
  }
  try {
    // Kind and ident identify the detail and are written once, for a new one; a stored detail
    // already has them.
    if (!detail->IsStored()) {
      SetOrdProp(detail, FindPropInfo(detail, "TradeObject"), kind);
      SetOrdProp(detail, FindPropInfo(detail, "ObjectSifr"), item->GetIdent());
    }
    if (affiliation != gatNone) SetOrdProp(detail, FindPropInfo(detail, "Flag"), flag);
    detail->Post();
    // Linked after the post, and only if it is not a child yet, so an edited detail is not added a
    // second time.
    if (!IsClassifierChild(group, detail))
      if (auto* g = dynamic_cast<TClassifierItem*>(group)) g->AddChild(detail, true);
  } catch (...) {
    // Comes before the cancel, so an exception that it rethrows leaves without the clean-up below.
    RethrowIfTaskTerminate();
    detail->CancelAfterException(true);
    throw;
  }
  return detail;
}

bool IsEmployeeInGroup(TReferentItem* employee, int32_t employeeGroupIdent) {
  auto* group = dynamic_cast<IEmployeeGroupMembers*>(FindReferentItem(kRefEmployeeGroups, employeeGroupIdent, false));
  return group && employee && group->HasEmployee(employee->GetIdent());
}

void SetEmployeeGroupMembership(TReferentItem* employee, int32_t employeeGroupIdent, bool member) {
  if (!employee || !FindReferentItem(kRefEmployeeGroups, employeeGroupIdent, false)) return;
  bool isMember = IsEmployeeInGroup(employee, employeeGroupIdent);
  // Nothing to do when the state is already as wanted; this also prevents a second detail for the
  // same pair.
  if (isMember == member) return;
  TReferentCollection* details = GetReferenceByNumber(kRefEmployeeGroupDetails, true, true);
  if (!member) {
    for (int32_t i = 0; i < details->Count(); ++i) {
      TReferentItem* d = details->ItemAt(i);
      if (OrdPropOf(d, "Employee", 0) == employee->GetIdent() &&
          OrdPropOf(d, "EmployeeGroup", 0) == employeeGroupIdent) {
        // Returns straight after the deletion, so the loop does not go on over a collection that
        // has just changed.
        d->Delete();
        return;
      }
    }
    return;
  }
  TReferentItem* d = details->CreateNewItem(0);
  SetOrdProp(d, FindPropInfo(d, "Employee"), employee->GetIdent());
  SetOrdProp(d, FindPropInfo(d, "EmployeeGroup"), employeeGroupIdent);
  d->Post();
}

int32_t FindFiscDevParamsByDLLName(const std::string& dllName) {
  TReferentCollection* c = FindReferenceByNumber(kFiscDevParams);
  if (!c) return 0;
  for (int32_t i = 0; i < c->Count(); ++i) {
    TReferentItem* it = c->ItemAt(i);
    if (AnsiSameText(StrPropOf(it, "DLLName", ""), dllName)) return it->GetIdent();
  }
  return 0;
}

// ---- fiscal type values ------------------------------------------------------------------

int32_t FindFiscTypeProp(TReferentItem* item, int32_t paramsIdent, IFiscTypeProps** props) {
  // The list is handed out through props even when the result is -1; SetFiscalTypeValue needs it
  // to add the missing entry.
  auto* list = dynamic_cast<IFiscTypeProps*>(FindReferentItem(kFiscDevParams, paramsIdent, false));
  if (props) *props = list;
  if (!list || !item) return -1;
  const int32_t ident = item->GetIdent();
  const int32_t refNo = item->GetCollectionNumber();
  int32_t objID = 0, entryRefNo = 0, value = 0;
  // The first entry of the ident (binary search), then on while it matches.
  int32_t lo = 0, hi = list->GetValueCount();
  // Relies on entries sorted by object ident. With idents 5, 9, 9, 12 and 9 wanted, the probes are
  // 2, 1 and 0, and lo ends at 1, the first 9. If all idents are smaller, lo ends at the count and
  // the scan below does not run.
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    list->GetValueEntry(mid, objID, entryRefNo, value);
    if (objID < ident)
      lo = mid + 1;
    else
      hi = mid;
  }
  // One ident can occur with several collection numbers, so equal idents are scanned until the
  // collection matches too.
  for (int32_t i = lo; i < list->GetValueCount(); ++i) {
    list->GetValueEntry(i, objID, entryRefNo, value);
    if (objID != ident) break;
    if (entryRefNo == refNo) return i;
  }
  return -1;
}

namespace {
bool IsCurrency(TReferentItem* item) { return item && ClassIs(item->ClassType(), "TCurrency"); }
}  // namespace

// The item's own FiscRegUnfiscType takes precedence over the entry list and is returned negated,
// which tells the two sources apart. When the result is false, value is left untouched.
bool GetOwnFiscalTypeValue(TReferentItem* item, int32_t paramsIdent, int32_t& value) {
  if (!item) return false;
  if (IsCurrency(item) || ClassIs(item->ClassType(), "TCurrencyType")) {
    int32_t own = int32_t(OrdPropOf(item, "FiscRegUnfiscType", 0));
    // A currency uses only the low seven bits: 131 becomes 3 and gives -3, while 128 becomes 0 and
    // falls through to the list. A currency type uses the whole number.
    if (IsCurrency(item)) own &= 0x7F;
    if (own != 0) {
      value = -own;
      return true;
    }
  }
  IFiscTypeProps* list = nullptr;
  int32_t index = FindFiscTypeProp(item, paramsIdent, &list);
  if (index < 0) return false;
  int32_t objID = 0, refNo = 0;
  list->GetValueEntry(index, objID, refNo, value);
  return true;
}

// The item's own value comes first. A currency without one takes that of its main parent, and
// certain enumeration items take a number from their text. Anything else gives 0, which a caller
// cannot tell from a stored 0.
int32_t GetFiscalTypeValue(TReferentItem* item, int32_t paramsIdent) {
  int32_t value = 0;
  if (!item) return 0;
  if (GetOwnFiscalTypeValue(item, paramsIdent, value)) return value;
  if (IsCurrency(item)) {
    auto* named = dynamic_cast<TCustomNamedClassifierItem*>(item);
    TReferentItem* type = named ? named->GetMainParent() : nullptr;
    return type && GetOwnFiscalTypeValue(type, paramsIdent, value) ? value : 0;
  }
  if (ClassIs(item->ClassType(), "TEnumDataInfo") && OrdPropOf(item, "Parent", 0) == 5) {
    std::string text = StrPropOf(item, "enumValue", "");
    int32_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number: "12" gives 12, while "12a" and an empty text give 0.
    return ec == std::errc() && end == text.data() + text.size() ? n : 0;
  }
  return 0;
}

void SetFiscalTypeValue(TReferentItem* item, int32_t paramsIdent, int32_t value) {
  // A negative value for a currency stands for its own FiscRegUnfiscType, so it is not written
  // into the entry list.
  if (!item || (value < 0 && IsCurrency(item))) return;
  IFiscTypeProps* list = nullptr;
  int32_t index = FindFiscTypeProp(item, paramsIdent, &list);
  // The list interface and the item to edit are the same object. A null list makes the cast null,
  // and the function ends without a change.
  auto* params = dynamic_cast<TReferentItem*>(list);
  if (!params) return;
  params->Edit();
  try {
    // An entry is added only if the search found none. This happens inside the try block, so a
    // failure here also cancels the edit.
    if (index < 0) index = list->AddValueEntry(item->GetIdent(), item->GetCollectionNumber());
    list->SetEntryValue(index, value);
    params->Post();
  } catch (...) {
    RethrowIfTaskTerminate();
    params->Cancel();
    throw;
  }
}

// The last matching rule of the group wins, and 0 in UOT or COT matches any value. With rules (0,
// 0) and then (3, 0), uot 3 gets the second and uot 5 the first. No match raises error 3102
// instead of returning null.
TReferentItem* FindFiscalPolicy(int32_t uot, int32_t cot, int32_t taxDishTypeIdent) {
  auto* rules = dynamic_cast<TCustomPriorityCollection*>(GetReferenceByNumber(kRefTaxDishRules, true, true));
  std::vector<TReferentItem*> list;
  if (rules) rules->GetGroupItems(taxDishTypeIdent, list);
  // Counts down with the test before the decrement, so an empty list never enters the loop and the
  // unsigned index stays in range.
  for (size_t i = list.size(); i-- > 0;) {
    TReferentItem* r = list[i];
    // An item without a Status property counts as deleted.
    if (OrdPropOf(r, "Status", rsDeleted) != rsActive) continue;
    int64_t u = OrdPropOf(r, "UOT", 0), c = OrdPropOf(r, "COT", 0);
    if ((u == 0 || u == uot) && (c == 0 || c == cot)) return r;
  }
  std::string name;
  GetReferentItemName(kRefTaxDishTypes, taxDishTypeIdent, name);
  RaiseRefError(3102, "Can not find fiscal policy for fiscal group %s(%d)",
                {name, GetReferentItemCode(kRefTaxDishTypes, taxDishTypeIdent)});
}

// ---- category numbers -----------------------------------------------------------------------

uint8_t NewNumInGroup(TReferentCollection* groups, int32_t g, bool reuseDeleted) {
  // A remote collection has its numbers given out by its own server, so two stations do not pick
  // the same one. The request carries only the collection name and g; reuseDeleted is not passed
  // on.
  if (groups->IsRemote()) {
    std::string server = groups->GetRemoteServerName().substr(0, 255);
    TArrayOfConst args{groups->Name(), g};
    TArrayOfConst results;
    // The kernel leaves the task thread while it waits for the answer.
    if (!kestrix::RPCExecWArgsVarRec(nullptr, server, "RefNewNumInGroup", args, results, kNewNumTimeoutMs, nullptr))
      throw EBaseReferentException(LastErrorMessage());
    // Only the low byte of the answer is kept; no result at all gives 0.
    return results.empty() ? 0 : uint8_t(VarRecToInt64(results[0]) & 0xFF);
  }
  TDataProvider* p = groups->Provider();
  if (!p) RaiseRefError(415, "Can not generate new SIFR without mirror table.", {});
  // Classification g owns idents g * 256 + 1 to g * 256 + 255, and its root is g * 256. For g = 3
  // the root is 768 and the categories are 769 to 1023.
  const int32_t root = g * 256;
  int32_t answer = 0;
  groups->CheckProviderOpened();
  {
    TProviderSectionGuard section(groups);
    std::array<int32_t, 1> key{};
    // Locating also moves the provider to the record found, and the field reads and writes below
    // work on that record.
    auto locate = [&](int32_t k) {
      key[0] = k;
      return LocateProviderRecord(p, key);
    };
    auto locateRoot = [&] {
      if (!locate(root)) throw TInterfacedException("no such sifr:" + std::to_string(g));
    };
    // Moves to the root record, which holds LastNumInGroup; without it there is no classification
    // to number.
    locateRoot();
    const int32_t last = int32_t(p->GetFieldAsInt64("LastNumInGroup") & 0xFF);
    int32_t i = last;
    do {
      // Goes round the ring of 256 from the number after the last one given and ends after testing
      // that one again. From 254 it tries 255, 0, 1 and so on. Number 0 is the root itself, whose
      // record exists, so it is never taken as free.
      i = (i + 1) % 256;
      if (!locate(root + i)) {
        answer = i;
        // The failed look-up did not leave the provider on the root, so it is located again before
        // LastNumInGroup is written.
        locateRoot();
        // The bookkeeping write is no change of the collection's data.
        TRefDataVersion saved = groups->GetDataVersion();
        try {
          p->PostItemRecord(nullptr, false, [&] { p->SetFieldAsInt64("LastNumInGroup", i); });
        } catch (...) {
          RethrowIfTaskTerminate();
          groups->SetDataVersion(saved);
          throw;
        }
        // The version is put back after a successful write as well as after a failed one.
        groups->SetDataVersion(saved);
        break;
      }
      // The provider still stands on the record just found. The first deleted number is only
      // remembered and the search goes on, because a number without any record is preferred and
      // overwrites it. A reused number does not move LastNumInGroup.
      if (reuseDeleted && answer == 0 && i != 0 && p->GetFieldAsInt64("Status") == 0) answer = i;
    } while (i != last);
  }
  if (answer) {
    // Service checks may still name the number from its earlier use, and a new category must not
    // inherit those entries. The provider section has already been left here, so the edits do not
    // run inside it.
    RemoveNumFromServiceChecks(g, uint8_t(answer));
    return uint8_t(answer);
  }
  std::string name;
  GetReferentItemNameIn(groups, root, name);
  RaiseRefError(637, "All 255 categories in classification '%s' are used", {name});
}

void RemoveNumFromServiceChecks(int32_t g, uint8_t number) {
  TReferentCollection* checks = FindReferenceByNumber(kRefServiceChecks);
  if (!checks) return;
  for (int32_t i = 0; i < checks->Count(); ++i) {
    TReferentItem* it = checks->ItemAt(i);
    auto* sc = dynamic_cast<IServiceCheckGroups*>(it);
    // The group ident is compared with the classification's root, 768 for g = 3. Deleted checks,
    // and those without the number, are not edited.
    if (!sc || it->IsDeleted() || sc->GetGroupSifr() != g * 256 || !sc->HasPrintGroup(number)) continue;
    it->Edit();
    try {
      sc->RemovePrintGroup(number);
      it->Post();
    } catch (...) {
      RethrowIfTaskTerminate();
      it->Cancel();
      throw;
    }
  }
}

uint8_t ServerRefNewNumInGroup(const std::string& callerStation, const std::string& collectionName, int32_t g) {
  CheckReferenceServerCaller("RefNewNumInGroup", callerStation);
  TReferentCollection* c = GetReferenceByName(collectionName, false, true);
  // Stops here because NewNumInGroup would otherwise pass the request on to yet another server.
  if (c->IsRemote())
    throw EBaseReferentException("RefNewNumInGroup: collection " + collectionName + " is not kept on this server");
  // Remote callers get only numbers that have no record; deleted ones are not reused for them.
  return NewNumInGroup(c, g, false);
}

// ---- property paths -------------------------------------------------------------------------

int32_t GetRefLinkTable(int32_t number, const std::string& linkName) {
  TReferentCollection* links = GetReferenceByNumber(kRefLinks, true, false);
  if (!links) return 0;
  std::string name = linkName;
  size_t caret = name.find('^');
  // The link is stored under the name up to and including the caret, so "Kind^12" is looked up as
  // "Kind^". A name with a comma is kept whole.
  if (name.find(',') == std::string::npos && caret != std::string::npos) name.resize(caret + 1);
  for (int32_t i = 0; i < links->Count(); ++i) {
    TReferentItem* l = links->ItemAt(i);
    if (int16_t(OrdPropOf(l, "Table", 0)) != number) continue;
    if (SameText(StrPropOf(l, "TableNames", ""), name)) return int16_t(OrdPropOf(l, "LinkTable", 0));
  }
  return 0;
}

namespace {
std::string DateTimeText(double v) {
  std::string text = FormatDateTime(DateSettings().ShortDateFormat, v);
  // The time is added only when there is a fraction of a day: 45000.0 gives the date alone,
  // 45000.5 adds 12:00:00.
  if (v != static_cast<double>(static_cast<int64_t>(v))) text += " " + FormatDateTime("hh:nn:ss", v);
  return text;
}
}  // namespace

std::string GetPropValueText(TObject* object, const TPropInfo* prop) {
  if (!object || !prop || !prop->PropType) return {};
  const TTypeInfo* t = prop->PropType;
  switch (t->Kind) {
    case tkInteger:
    case tkEnumeration:
    case tkSet:
      return std::to_string(GetOrdProp(object, prop));
    case tkChar:
      return std::string(1, char(GetOrdProp(object, prop)));
    case tkFloat: {
      double v = GetFloatProp(object, prop);
      return t == TypeInfo<TDateTime>() ? DateTimeText(v) : FloatToStr(v);
    }
    case tkClass: {
      TObject* o = GetObjectProp(object, prop);
      // A null object still gives the word "Object", followed by no class name.
      return "Object " + (o ? o->ClassType()->ClassName() : std::string());
    }
    case tkInt64: {
      int64_t v = GetInt64Prop(object, prop);
      // A date kept as a 64-bit integer is recognised by its type name. It has no fraction, so
      // only the date is printed.
      if (t->Name == "TDateTime") return DateTimeText(double(v));
      if (t == TypeInfo<TQuantity>()) return FixedToStr(3, false, rrUndefined, v);
      if (t == TypeInfo<TRate>()) return FixedToStr(4, false, rrUndefined, v);
      if (t->Name == "TGeneratedI64PropValue") return std::to_string(v);
      // The default for any other 64-bit type, with 2 as first argument where TQuantity has 3 and
      // TRate 4. It must stay last, since it accepts whatever the tests above did not take.
      return FixedToStr(2, false, rrUndefined, v);
    }
    default:
      return GetStrProp(object, prop);
  }
}

std::string GetPropValueTextByName(TObject* object, const std::string& propName) {
  return GetPropValueText(object, PublishedProp(object, propName));
}

// Removes the first part and its dot from the caller's path: "A.B.C" returns "A" and leaves "B.C".
// A path without a dot is returned whole and left empty, which is how the callers' loops see the
// end.
std::string SplitFirstPathPart(std::string& path) {
  size_t dot = path.find('.');
  std::string part;
  if (dot == std::string::npos) {
    part.swap(path);
  } else {
    part = path.substr(0, dot);
    path.erase(0, dot + 1);
  }
  return part;
}

// Walks from item to item with n, ident and item as its state. When item is null the next turn
// fetches ident from collection n; otherwise the current item is used again. True means that a
// value was found or that a reference on the way is empty.
bool GetRefPropValueByPath(int32_t number, int32_t ident, std::string path, std::string& value) {
  value.clear();
  bool answer = false;
  int32_t n = number;
  TReferentItem* item = nullptr;
  for (;;) {
    if (n == 0) return answer;
    if (!item) {
      // A reference of 0 points to no item. That is a valid answer with an empty text, not a
      // failure.
      if (ident == 0) {
        value.clear();
        return true;
      }
      item = GetReferenceByNumber(n, true, true)->FindItemWait(ident, true);
      if (!item) return answer;
    }
    // Must be worked out before the split, which removes the dot it looks for.
    const bool last = path.find('.') == std::string::npos;
    std::string part = SplitFirstPathPart(path);
    if (const TPropInfo* prop = PublishedProp(item, part)) {
      if (last) {
        value = GetPropValueText(item, prop);
        return true;
      }
      // Follows the reference: the link gives the next collection, the property value gives the
      // ident there, and the cleared item makes the next turn fetch it. A property without a link
      // cannot be followed, so the walk ends.
      n = GetRefLinkTable(n, part);
      if (n == 0) return answer;
      ident = int32_t(GetOrdProp(item, prop));
      item = nullptr;
      continue;
    }
    // Reached only if the class publishes no property of that name.
    if (SameText(part, "Ident")) {
      value = std::to_string(item->GetIdent());
      answer = true;
      if (last) return answer;
      continue;
    }
    size_t caret = part.find('^');
    if (caret != std::string::npos || part.starts_with("gen")) {
      TPropList list;
      // Generated properties are searched in the object's own list, because the published look-up
      // above did not find the name.
      GetObjectPropList(item, list);
      const TPropInfo* found = nullptr;
      for (const TPropInfo* p : list)
        if (p && SameText(p->Name, part)) {
          found = p;
          break;
        }
      if (!found) {
        if (last) return answer;
        continue;
      }
      int32_t l = GetRefLinkTable(n, caret == std::string::npos ? std::string() : part.substr(0, caret + 1));
      // In the middle of a path a link is followed just as for a published property; at the end
      // the value itself is wanted.
      if (l != 0 && !last) {
        n = l;
        ident = int32_t(GetOrdProp(item, found));
        item = nullptr;
        continue;
      }
      // A link to the classification groups is shown as the group's name and not as its ident.
      if (l == kRefClassificatorGroups)
        GetReferentItemName(l, int32_t(GetOrdProp(item, found)), value);
      else
        value = GetPropValueText(item, found);
      return true;
    }
    if (SameText(part, "MainParent")) {
      auto* named = dynamic_cast<TCustomNamedClassifierItem*>(item);
      if (!named) return answer;
      n = named->GetParentRefNo();
      if (n == 0) return answer;
      auto* classifier = dynamic_cast<TClassifier*>(GetReferenceByNumber(n, true, true));
      TReferentItem* parent = classifier ? classifier->FindParentItem(item) : nullptr;
      if (!parent) return answer;
      // The parent is already at hand, so item is set directly and the next turn fetches nothing.
      // n was moved to the parent's collection to match, or later links would be looked up under
      // the wrong number.
      item = parent;
      if (last) return answer;
      continue;
    }
    return answer;
  }
}

// A published property goes before a generated one. prop is set on each call, to null when neither
// is found.
bool FindPathPropInfo(TClass cls, const std::string& name, const TPropInfo*& prop) {
  prop = cls ? GetPropInfo(cls, name) : nullptr;
  if (!prop && cls && GeneratedPathPropFinder) prop = GeneratedPathPropFinder(cls, name);
  return prop != nullptr;
}

namespace {
TClass ItemClassOf(int32_t number) {
  TReferentCollection* c = GetReferenceByNumber(number, true, true);
  return c ? c->ItemClass() : nullptr;
}
int32_t ClassParentRefNo(TClass cls) {
  // Classes without a parent collection are answered before an instance is made.
  if (!cls || !cls->InheritsFrom(TCustomNamedClassifierItem::ClassInfo())) return 0;
  // The parent collection is a class-level answer; a detached instance asks.
  std::unique_ptr<TObject> probe(cls->Create(0));
  auto* named = dynamic_cast<TCustomNamedClassifierItem*>(probe.get());
  return named ? named->GetParentRefNo() : 0;
}
}  // namespace

// Follows classes and link records, not items, so it also works for a collection without items.
// The loop body runs at least once, so a path of one part is tested as well.
bool IsRefPropPathValid(int32_t number, std::string path) {
  bool valid = false;
  do {
    TClass cls = ItemClassOf(number);
    std::string part = SplitFirstPathPart(path);
    if (SameText(part, "MainParent")) {
      number = ClassParentRefNo(cls);
      valid = true;
    } else {
      const TPropInfo* prop = nullptr;
      valid = SameText(part, "Ident") || FindPathPropInfo(cls, part, prop);
      number = GetRefLinkTable(number, part);
    }
  } while (!path.empty() && number != 0);
  return valid;
}

// Takes the same way as IsRefPropPathValid but keeps the type of the last part that had a
// property. A step through MainParent leaves it as it was, and null means that no part had one.
const TTypeInfo* GetRefPropPathType(int32_t number, std::string path) {
  const TTypeInfo* type = nullptr;
  do {
    TClass cls = ItemClassOf(number);
    std::string part = SplitFirstPathPart(path);
    if (SameText(part, "MainParent")) {
      number = ClassParentRefNo(cls);
    } else {
      const TPropInfo* prop = nullptr;
      if (FindPathPropInfo(cls, part, prop)) type = prop->PropType;
      number = GetRefLinkTable(number, part);
    }
  } while (!path.empty() && number != 0);
  return type;
}

namespace {
// onPath holds the collections between the start and this call, not all those visited. If A links
// to B and C and both link to D, D is listed under each of them, but a link from D back to A is
// skipped.
void ListPaths(int32_t number, std::vector<std::string>& list, const std::string& prefix,
               std::vector<int32_t>& onPath) {
  TReferentCollection* c = GetReferenceByNumber(number, true, true);
  TClass cls = c ? c->ItemClass() : nullptr;
  if (cls) {
    std::vector<std::string> names;
    for (const TPropInfo* p : GetPropList(cls))
      if (p->PropType && p->PropType->Kind != tkMethod) names.push_back(p->Name);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
    for (const std::string& n : names) list.push_back(prefix + "." + n);
  }
  // Tested after the own properties were added, so a collection at the depth limit still lists
  // them but follows no links.
  if (!RefPropPathLinksHook || int32_t(onPath.size()) >= kMaxRefPropPathDepth) return;
  TRefLinkInfos links;
  RefPropPathLinksHook(number, links);
  onPath.push_back(number);
  for (const TRefLinkInfo& l : links) {
    // A collection already on this path would repeat it without end.
    if (std::find(onPath.begin(), onPath.end(), l.Number) != onPath.end()) continue;
    ListPaths(l.Number, list, prefix + "." + l.PropName, onPath);
  }
  // Takes this collection off again, so that sibling branches may pass through it.
  onPath.pop_back();
}
}  // namespace

void ListRefPropPaths(int32_t number, std::vector<std::string>& list, const std::string& prefix) {
  std::vector<int32_t> onPath;
  ListPaths(number, list, prefix, onPath);
}

// ---- script engine texts ---------------------------------------------------------------------

void FormatScriptCompileErrors(IScriptEngine& engine, int32_t lineOffset, std::string& text) {
  text.clear();
  for (int32_t i = 0; i < engine.CompilerMessageCount(); ++i) {
    TScriptCompilerMessage m = engine.CompilerMessage(i);
    // Warnings and hints are left out of the text.
    if (!m.IsError) continue;
    int32_t line = m.Line - lineOffset;
    const char* form = nullptr;
    switch (m.Kind) {
      case TScriptErrorKind::UnknownIdentifier:
        form = "Unknown identifier %s";
        break;
      case TScriptErrorKind::DuplicateIdentifier:
        form = "Duplicate identifier %s";
        break;
      case TScriptErrorKind::UnknownType:
        form = "Unknown type %s";
        break;
      case TScriptErrorKind::InternalError:
        form = "Internal error (%s)";
        break;
      case TScriptErrorKind::LabelNotSet:
        form = "Label %s not set";
        break;
      case TScriptErrorKind::UnsatisfiedForward:
        form = "Unsatisfied Forward %s";
        break;
      case TScriptErrorKind::Other:
        break;
    }
    std::string msg;
    // Only kinds with a form of their own get the "[Error]" mark; the others use the engine's text
    // as it is.
    if (form) {
      msg = "[Error] " + Format(form, {m.Param});
      msg += line < 0 ? std::string(".") : Format(" at line %d.", {line});
    } else {
      msg = line < 0 ? m.Text + "." : Format("%s at line %d.", {m.Text, line});
    }
    text += msg + "\r\n";
  }
}

// Takes the algorithm's number from the digits after "MCR", in any letter case: "DoMcr15" gives
// 15. Anything but digits after it, or 0, leaves the text empty.
void GetMcrScriptText(const std::string& functionName, std::string& text) {
  text.clear();
  size_t at = UpperCase(functionName).find("MCR");
  if (at == std::string::npos) return;
  std::string digits = functionName.substr(at + 3);
  int32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n == 0) return;
  TReferentItem* alg = FindReferentItem(kRefMcrAlgorithms, n, true);
  const TPropInfo* p = PublishedProp(alg, "McrScrpt");
  if (!p || !p->PropType) return;
  // The script can be published as a list of lines or as a plain string, and both are accepted.
  if (p->PropType->Kind == tkClass) {
    if (auto* lines = dynamic_cast<TStrings*>(GetObjectProp(alg, p))) text = lines->Text();
  } else {
    text = GetStrProp(alg, p);
  }
}

// Turns a character position in the whole script into the enclosing function, its source and a
// line number within it. Position 0 means no position and leaves the names empty.
void FindScriptErrorFunction(IScriptEngine& engine, int32_t position, TErrInfo& info) {
  info.FuncName.clear();
  info.FuncText.clear();
  info.Line = position;
  if (position == 0) return;
  const std::vector<std::string>& lines = engine.ScriptLines();
  int64_t sum = 0;
  int32_t index = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The 2 stands for the line break after each line. Lines of 10 and 20 characters end at 12 and
    // 34, so position 15 falls into the second one, index 1.
    sum += int64_t(lines[i].size()) + 2;
    if (sum >= position) {
      index = int32_t(i);
      break;
    }
  }
  if (index < 0) return;
  // Stays in force, counted from 0, if no function header is found above this line.
  info.Line = index;
  for (int32_t i = index; i >= 0; --i) {
    const std::string& l = lines[size_t(i)];
    // Only a header at the very start of a line counts, in lower case and followed by a blank.
    if (!l.starts_with("function ")) continue;
    // "function " is nine characters long. The name runs to the parenthesis, or to the end of the
    // line for a function without parameters.
    size_t open = l.find('(', 9);
    info.FuncName = l.substr(9, open == std::string::npos ? std::string::npos : open - 9);
    std::string mcr;
    GetMcrScriptText(info.FuncName, mcr);
    info.FuncText = l + "\r\n" + mcr;
    info.Line = index - i + 1;
    return;
  }
}

void FormatScriptRuntimeError(IScriptEngine& engine, int32_t positionOffset, std::string& text) {
  // Removes the part placed before the script, so the position fits the lines that
  // FindScriptErrorFunction adds up.
  int32_t p = engine.ErrorPosition() - positionOffset;
  std::string prefix;
  switch (engine.ErrorKind()) {
    case TScriptRuntimeErrorKind::CannotImport:
      prefix = "Cannot Import: ";
      break;
    case TScriptRuntimeErrorKind::Exception:
      prefix = "Exception: ";
      break;
    case TScriptRuntimeErrorKind::Other:
      break;
  }
  TErrInfo info;
  FindScriptErrorFunction(engine, p, info);
  // The source of the failing function goes to the log only; the text returned names just the
  // function and line.
  LogMessage(0, info.FuncText);
  std::string error = engine.ErrorText();
  text =
      prefix + (info.Line < 0 ? error + "." : Format("Function %s: %s at line %d.", {info.FuncName, error, info.Line}));
}

// ---- others -----------------------------------------------------------------------------------

bool IsAltLangPropName(const std::string& propName) {
  // Full names are compared without regard to case; a test for the prefix "Alt" would miss
  // SelectorPageAName.
  static constexpr std::array<const char*, 9> kNames = {"AltName",    "AltShortName",      "AltComment",
                                                        "AltPortion", "AltPropmt",         "AltDescription",
                                                        "AltDefName", "SelectorPageAName", "AltStringValue"};
  for (const char* n : kNames)
    if (SameText(propName, n)) return true;
  return false;
}

int32_t GetPropTextCharset(const std::string& propName) {
  // The two charsets come from system parameters, so they are not used until all collections are
  // loaded.
  if (!RefManager().AllLoaded) return 1;
  return IsAltLangPropName(propName) ? AltCharset.load() : MainCharset.load();
}

// The list is emptied first, so an unregistered collection gives an empty list and not the
// caller's old entries.
void ListActivePeriods(std::vector<TReferentItem*>& list, double time) {
  list.clear();
  TReferentCollection* periods = FindReferenceByNumber(kRefPeriods);
  if (!periods) return;
  for (int32_t i = 0; i < periods->Count(); ++i) {
    TReferentItem* it = periods->ItemAt(i);
    auto* test = dynamic_cast<IPeriodTimeTest*>(it);
    if (test && IsItemActiveInHierarchy(it) && test->ContainsTime(time)) list.push_back(it);
  }
}

void GetActivePeriodsText(double time, std::string& text) {
  std::vector<TReferentItem*> list;
  ListActivePeriods(list, time);
  text.clear();
  text.reserve(list.size() * 4);
  for (TReferentItem* it : list) {
    // Each ident becomes four bytes, lowest first: 258 is stored as 2, 1, 0, 0.
    // ReadActivePeriodsText depends on this order. The text can contain zero bytes, so its length
    // must travel with it.
    uint32_t v = uint32_t(it->GetIdent());
    for (int b = 0; b < 4; ++b) text.push_back(char((v >> (8 * b)) & 0xFF));
  }
}

std::vector<int32_t> ReadActivePeriodsText(const std::string& text) {
  std::vector<int32_t> idents;
  // One to three bytes left over at the end are ignored: ten bytes give two idents.
  for (size_t at = 0; at + 4 <= text.size(); at += 4) {
    uint32_t v = 0;
    // The cast to uint8_t keeps a byte of 128 or more from being sign-extended over the higher
    // bytes.
    for (int b = 0; b < 4; ++b) v |= uint32_t(uint8_t(text[at + size_t(b)])) << (8 * b);
    idents.push_back(int32_t(v));
  }
  return idents;
}

// Only the low byte counts, and 0 stands for the default. With def 5, an item with 0 and one with
// 5 are the same. A null item or one without the property also takes the default.
bool SameFCSubAccount(TReferentItem* a, TReferentItem* b, int32_t def) {
  auto sub = [def](TReferentItem* c) {
    int32_t v = int32_t(OrdPropOf(c, "FCSubAccount", 0)) & 0xFF;
    return v == 0 ? (def & 0xFF) : v;
  };
  return sub(a) == sub(b);
}

void FillTableVisualInfo(TTableVisualInfo* info, TReferentItem* table) {
  if (!info || !table) return;
  auto* visual = dynamic_cast<TCustomVisualNamedClassifierItem*>(table);
  std::string name;
  table->GetName(name);
  // Cut to 40 characters, so longer table names lose their end.
  info->Name = name.substr(0, 40);
  info->ImageIndex = visual ? visual->GetVisualType_Image() : 0;
  info->TextColor = visual ? visual->VisualType_TextColor : 0;
  info->StyleCode = 0;
  // The style codes have an order of their own and do not follow the flag values, so each position
  // is mapped by hand. Other flags, and tables that are not visual items, keep 0.
  if (visual) switch (visual->VisualType_Flags) {
      case bsPictureTop:
        info->StyleCode = 4;
        break;
      case bsPictureLeft:
        info->StyleCode = 2;
        break;
      case bsPictureRight:
        info->StyleCode = 1;
        break;
      case bsPictureBottom:
        info->StyleCode = 3;
        break;
      default:
        break;
    }
  // Set last and only on this path, so the flag stays untouched when info or table was null.
  info->Filled = true;
}

// A constant answer; nothing is probed.
bool IsRunningUnderWine() { return false; }

// 415 is the error that NewNumInGroup raises when a local collection has no provider.
void InitQv7Func() { ExceptErrors({415, 477, 479}); }

}  // namespace qv
