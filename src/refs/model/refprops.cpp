// Reference and custom properties: making, interning and listing their
// descriptors, and looking properties up by name among all three kinds.
#include "refs/model/refprops.h"

#include <algorithm>
#include <map>

#include "base/collections/referprops.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

// A class's list is built in stages on one vector: published properties, filtered for item
// classes, then descriptors for the items of linked collections, then those from matching
// enumerators, with the running count as the next start. Descriptors made here live in two stores
// created on first use, and lists hold bare pointers into them, so freeing a store invalidates
// lists still held. Secret descriptors are known by an installed test or a locked pointer list and
// are left out of the callback's list. InitRefProps installs the look-up hook, and DoneRefProps
// removes it before freeing the stores.
constexpr const char* kRefPropsModule = "STANDART/RefProps";

bool IsItemClass(TClass cls) { return cls && cls->InheritsFrom(TReferentItem::ClassInfo()); }

// ---- interning stores ----
struct TRefPropStore {
  // key: upper-cased class name + property name
  std::map<std::string, std::unique_ptr<TPropInfo>> Infos;
  std::vector<const TTypeInfo*> Cells;
};
TRefPropStore* g_refStore = nullptr;
TRefPropStore& RefStore() {
  if (!g_refStore) g_refStore = new TRefPropStore();
  return *g_refStore;
}

struct TCustPropsEnums {
  std::vector<std::pair<TClass, TCustPropEnumeratorFactory>> Enumerators;
  std::vector<const TTypeInfo*> Cells;
  // Held through unique_ptr so that growth of the vector moves the owners and not the records,
  // whose addresses are already in callers' lists.
  std::vector<std::unique_ptr<TPropInfo>> Infos;  // CustPropInfos
};
TCustPropsEnums* g_custEnums = nullptr;
TCustPropsEnums& GetCustPropsEnums() {
  if (!g_custEnums) g_custEnums = new TCustPropsEnums();
  return *g_custEnums;
}

std::vector<TIntfPtr<IObjectDataTypeMapper>>* g_mappers = nullptr;

// Records each type once, by linear search, and answers the same pointer, so descriptors can
// compare their PropType by address.
const TTypeInfo* InternCell(std::vector<const TTypeInfo*>& cells, const TTypeInfo* t) {
  if (std::find(cells.begin(), cells.end(), t) == cells.end()) cells.push_back(t);
  // The type object is unique per type already: it is its own cell.
  return t;
}

// Takes the first match, ignoring case; null entries, which a resize to a larger start can leave
// in a list, are passed over.
const TPropInfo* FindByName(const TPropList& list, std::string_view name) {
  for (const TPropInfo* p : list)
    if (p && SameText(p->Name, name)) return p;
  return nullptr;
}

// An empty kinds list means no restriction.
bool KindAllowed(const TPropInfo* p, std::initializer_list<TTypeKind> kinds) {
  if (kinds.size() == 0) return true;
  return std::find(kinds.begin(), kinds.end(), p->Kind()) != kinds.end();
}

}  // namespace

// ---- reference properties ---------------------------------------------------------------

std::string TReferentItem::GetRefPropName(const TRefPropType& kind) {
  return (FCollection ? FCollection->Name() : std::string()) + "^" + std::to_string(FIdent) + kind.NameSuffix;
}

const TTypeInfo* GetTypeInfoCell(const TTypeInfo* typeInfo) {
  QV_ASSERT(typeInfo, kRefPropsModule, "GetTypeInfoCell: no type information");
  return InternCell(RefStore().Cells, typeInfo);
}

bool IsRefPropStored(const TPropInfo&, TObject* item) {
  auto* ri = dynamic_cast<TReferentItem*>(item);
  return ri && ri->Collection() != nullptr;
}

const TPropInfo* MakeRefPropInfo(TClass cls, const TRefPropType* kind, TReferentItem* linked,
                                 const std::string& collectionName) {
  QV_ASSERT(cls && kind, kRefPropsModule, "MakeRefPropInfo: no class or kind");
  std::string name = linked ? linked->GetRefPropName(*kind) : collectionName + "^0" + kind->NameSuffix;
  // The key holds the full name although p.Name is cut to 255 characters, so long names that
  // differ only past the cut keep separate records. The slot owns the record by pointer, so its
  // address survives later insertions into the map.
  std::unique_ptr<TPropInfo>& slot = RefStore().Infos[UpperCase(cls->ClassName() + name)];
  if (!slot) slot = std::make_unique<TPropInfo>();
  // Refilled every time, so a changed kind takes effect for later lists.
  TPropInfo& p = *slot;
  // NameIndex carries the number of the linked collection here, and Index below the linked item's
  // ident, or 0 for the kind-wide descriptor.
  p.NameIndex = kind->LinkedCollection;
  p.PropType = GetTypeInfoCell(kind->PropType);
  p.GetProc = kind->Getter;
  p.SetProc = kind->Setter;
  p.StoredProc = &IsRefPropStored;
  p.Index = linked ? linked->GetIdent() : 0;
  p.Name = name.size() > 255 ? name.substr(0, 255) : name;
  p.DeclaringClass = cls;
  return &p;
}

void FilterRefProps(TClass cls, TPropList& list, int32_t& count) {
  std::vector<std::string> names;
  // The excluded names are compared with UpperCase(p->Name), so the class has to supply them in
  // upper case to have an effect.
  MetaOf<TReferentItem>(cls).GetExcludedPropNames(names);
  if (names.empty()) return;
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TPropInfo* p = list[i];
    QV_ASSERT(p, kRefPropsModule, cls->ClassName() + " FilterRefProps: empty propInfo idx=" + std::to_string(i));
    if (std::find(names.begin(), names.end(), UpperCase(p->Name)) != names.end()) continue;
    // Compacts in place. With A, B, C, D, count 3 and B excluded, the loop leaves A, C, C, D and
    // kept 2; the erase below removes position 2, giving A, C, D and count 2. Entries from the old
    // count on are not examined.
    list[kept++] = p;
  }
  if (kept != count) list.erase(list.begin() + kept, list.begin() + count);
  count = kept;
}

int32_t EnumRefPropInfos(TClass cls, TPropList& list, int32_t start, bool skipFlaggedKinds, bool applyItemFilters) {
  if (!IsItemClass(cls)) return 0;
  TRefPropTypes kinds;
  MetaOf<TReferentItem>(cls).GetRefPropTypes(kinds);
  if (start < 0) start = 0;
  list.resize(std::max<size_t>(list.size(), static_cast<size_t>(start)));
  // Whatever stood at start or beyond is dropped, so callers pass the number of entries they want
  // to keep.
  list.resize(start);
  int32_t added = 0;
  for (const TRefPropType& kind : kinds) {
    if ((skipFlaggedKinds && (kind.Flags & rpfSkippable)) || !kind.Getter || !kind.Setter) continue;
    // A kind whose linked collection can't be found adds nothing, not even its kind-wide
    // descriptor.
    TReferentCollection* linked = FindReferenceByNumber(kind.LinkedCollection);
    if (!linked) continue;
    std::vector<std::pair<std::string, TReferentItem*>> items;
    for (int32_t i = 0; i < linked->Count(); ++i) {
      TReferentItem* it = linked->ItemAt(i);
      if (applyItemFilters && kind.ItemFilter && !kind.ItemFilter(cls, it)) continue;
      items.emplace_back(it->Name(), it);
    }
    // Orders the items by name for display order in the list; items with equal names keep their
    // collection order.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return AnsiCompareText(a.first, b.first) < 0; });
    // The kind-wide descriptor comes before the item ones, hence the + 1 below: a collection with
    // 3 accepted items adds 4 entries, and one with none still adds 1.
    list.push_back(MakeRefPropInfo(cls, &kind, nullptr, linked->Name()));
    for (const auto& [n, it] : items) list.push_back(MakeRefPropInfo(cls, &kind, it, linked->Name()));
    added += static_cast<int32_t>(items.size()) + 1;
  }
  return added;
}

void FreeRefPropInfos() {
  delete g_refStore;
  g_refStore = nullptr;
}

// ---- custom properties --------------------------------------------------------------------

bool CustPropsEnabled = true;

// Starts from true on each call, so the result depends on these arguments alone and not on an
// earlier call.
void InitCustPropsEnabled(const std::vector<std::string>& args) {
  CustPropsEnabled = true;
  for (const std::string& a : args)
    if (a.size() > 1 && (a[0] == '-' || a[0] == '/') && SameText(std::string_view(a).substr(1), "noCustProp"))
      CustPropsEnabled = false;
}

void RegisterCustPropEnumerator(TClass itemClass, TCustPropEnumeratorFactory factory) {
  GetCustPropsEnums().Enumerators.emplace_back(itemClass, std::move(factory));
}

const TTypeInfo* getTypeInfoPTR(const TTypeInfo* typeInfo) {
  QV_ASSERT(typeInfo, kRefPropsModule, "TCustPropsEnums.getTypeInfoPTR: illegal ATypeInfo specified");
  return InternCell(GetCustPropsEnums().Cells, typeInfo);
}

void TCustPropEnumerator::AddProp(TPropList& list, const TTypeInfo* typeInfo, TPropStoredProc stored,
                                  TPropSetProc setter, TPropGetProc getter, int32_t index, int16_t nameIndex,
                                  const std::string& name) {
  // Interned first, because the search below compares PropType by pointer.
  const TTypeInfo* cell = getTypeInfoPTR(typeInfo);
  std::string cut = name.size() > 255 ? name.substr(0, 255) : name;
  auto& infos = GetCustPropsEnums().Infos;
  for (const auto& p : infos) {
    // The name index is left out of the comparison: if a record was made with index 3, a second
    // call with 7 and otherwise equal values gets that record, still holding 3. Names are compared
    // after the cut to 255 characters.
    if (p->PropType == cell && SameText(p->Name, cut) && p->Index == index && p->GetProc == getter &&
        p->SetProc == setter && p->StoredProc == stored) {
      list.push_back(p.get());
      return;
    }
  }
  auto p = std::make_unique<TPropInfo>();
  p->PropType = cell;
  p->GetProc = getter;
  p->SetProc = setter;
  p->StoredProc = stored;
  p->StoredConst = true;
  p->Index = index;
  p->NameIndex = nameIndex;
  p->Name = cut;
  list.push_back(p.get());
  infos.push_back(std::move(p));
}

int32_t enumClassTypeProps(TClass dataType, int32_t option, bool flag, TStrings* lines, int32_t start,
                           TPropList& list) {
  QV_ASSERT(dataType, kRefPropsModule, "TCustPropsEnums.enumClassTypeProps: illegal ADataType received");
  if (!dataType) return 0;
  TPropList collected;
  if (CustPropsEnabled) {
    // Copied: an enumerator may register further enumerators.
    auto pairs = GetCustPropsEnums().Enumerators;
    for (const auto& [cls, factory] : pairs) {
      // An enumerator registered for a base class also serves its descendants, so several may
      // contribute to one class. Each gets a new object from its factory, and a factory that
      // answers null is skipped.
      if (!dataType->InheritsFrom(cls)) continue;
      std::unique_ptr<TCustPropEnumerator> e = factory();
      if (e) e->EnumProps(dataType, option, flag, lines, collected);
    }
  }
  // With nothing collected the list is left exactly as it was, not even cut to start.
  if (collected.empty()) return 0;
  if (start < 0) start = 0;
  list.resize(start);
  list.insert(list.end(), collected.begin(), collected.end());
  return static_cast<int32_t>(collected.size());
}

int32_t GetCustPropInfos(TClass cls, TPropList& list, bool flag, int32_t start) {
  return enumClassTypeProps(cls, 0, flag, nullptr, start, list);
}

// For example, "Size", "1,2" and "cm" give Size="1,2"//cm, while a value of 12 stays unquoted.
std::string FormatCustPropLine(const std::string& name, const std::string& value, const std::string& comment) {
  bool quote = value.find_first_of("\",") != std::string::npos;
  return name + "=" + (quote ? "\"" + value + "\"" : value) + "//" + comment;
}

void FreeCustPropInfos() {
  delete g_custEnums;
  g_custEnums = nullptr;
}

void RegisterDataTypeMapper(TIntfPtr<IObjectDataTypeMapper> mapper) {
  if (!g_mappers) g_mappers = new std::vector<TIntfPtr<IObjectDataTypeMapper>>();
  g_mappers->push_back(std::move(mapper));
}

// Leaves dataType unchanged when it answers false.
bool TReferentItemToDataType::MapDataType(TObject* obj, TClass& dataType) {
  auto* item = dynamic_cast<TReferentItem*>(obj);
  if (!item) return false;
  dataType = item->GetInfoClass();
  return true;
}

// ---- whole lists and look-ups ---------------------------------------------------------------

int32_t GetAllPropInfos(TClass cls, TPropList& list, bool skipFlaggedKinds, bool enumeratorFlag,
                        bool applyItemFilters) {
  list.clear();
  if (!cls) return 0;
  list = cls->Props();
  auto count = static_cast<int32_t>(list.size());
  if (IsItemClass(cls)) {
    FilterRefProps(cls, list, count);
    // The count must be current at each call, since the callee cuts the list there. With 10
    // published properties, 2 of them excluded, reference properties start at 8; if 4 are added,
    // custom ones start at 12.
    count += EnumRefPropInfos(cls, list, count, skipFlaggedKinds, applyItemFilters);
  }
  count += GetCustPropInfos(cls, list, enumeratorFlag, count);
  list.resize(count);
  return count;
}

// Reads the published properties directly, so neither the excluded names nor the run-time kinds
// play a part.
int32_t GetPublishedPropList(TClass cls, TNamedPropList& list) {
  list.clear();
  if (!cls || !cls->InheritsFrom(TPersistent::ClassInfo())) return 0;
  for (const TPropInfo* p : cls->Props()) list.emplace_back(UpperCase(p->Name), p);
  return static_cast<int32_t>(list.size());
}

int32_t GetObjectPropList(TObject* obj, TPropList& list) {
  list.clear();
  if (!obj) return 0;
  return GetAllPropInfos(GetItemInfoClass(obj), list, false);
}

namespace {
TSecretPropTest g_secretPropTest = nullptr;
platform::TMutex g_secretPropsLock;
std::vector<const TPropInfo*> g_secretProps GUARDED_BY(g_secretPropsLock);

// Matches by address, which works because a descriptor is a single record; an equal copy would not
// be recognised.
bool IsDeclaredSecret(const TPropInfo* prop) {
  platform::TLockGuard g(g_secretPropsLock);
  return std::find(g_secretProps.begin(), g_secretProps.end(), prop) != g_secretProps.end();
}
}  // namespace

void SetSecretPropTest(TSecretPropTest test) { g_secretPropTest = test; }

void AddSecretProp(const TPropInfo* prop) {
  if (!prop) return;
  platform::TLockGuard g(g_secretPropsLock);
  if (std::find(g_secretProps.begin(), g_secretProps.end(), prop) == g_secretProps.end()) g_secretProps.push_back(prop);
}

bool IsSecretPropInfo(const TPropInfo* prop) {
  // The installed test runs first and outside the lock, so it may itself call AddSecretProp.
  return prop && ((g_secretPropTest && g_secretPropTest(prop)) || IsDeclaredSecret(prop));
}

TPropList GetClassPropListCallback(TClass cls, uint8_t) {
  TPropList list;
  GetAllPropInfos(cls, list, false);
  std::erase_if(list, [](const TPropInfo* p) { return IsSecretPropInfo(p); });
  return list;
}

const TPropInfo* GetClassRefPropInfo(TClass cls, std::string_view name, std::initializer_list<TTypeKind> kinds) {
  if (!cls) return nullptr;
  // A published property wins over run-time ones of the same name and is returned without checking
  // kinds.
  if (const TPropInfo* p = GetPropInfo(cls, name)) return p;
  if (!IsItemClass(cls)) return nullptr;
  TPropList list;
  const TPropInfo* found = nullptr;
  if (GetCustPropInfos(cls, list, false, 0) > 0) found = FindByName(list, name);
  // Reference properties are searched only if no custom one has the name. A custom match of a kind
  // not asked for therefore ends in null, without trying a reference property.
  if (!found) {
    list.clear();
    // Flagged kinds are included and item filters are off, so a name can be found here that a
    // filtered list leaves out.
    if (EnumRefPropInfos(cls, list, 0, false, false) > 0) found = FindByName(list, name);
  }
  return found && KindAllowed(found, kinds) ? found : nullptr;
}

const TPropInfo* GetRefPropInfo(const TObject* obj, std::string_view name, std::initializer_list<TTypeKind> kinds) {
  if (!obj) return nullptr;
  return GetClassRefPropInfo(GetItemInfoClass(const_cast<TObject*>(obj)), name, kinds);
}

bool IsHiddenPropInfo(TReferentItem* item, const TPropInfo* prop) {
  return item && prop && (item->IsHiddenProp(prop->Name) || IsSecretPropInfo(prop));
}

namespace {
// Gives the hook a two-argument function, since a default argument is not part of a function
// pointer's type.
const TPropInfo* LookupAllKinds(const TObject* obj, std::string_view name) { return GetRefPropInfo(obj, name); }
}  // namespace

void InitRefProps() {
  InitCustPropsEnabled(platform::ProcessArguments());
  RegisterDataTypeMapper(TIntfPtr<IObjectDataTypeMapper>(new TReferentItemToDataType()));
  SetReferentPropLookup(&LookupAllKinds);
}

void DoneRefProps() {
  // Unhooked first: a look-up arriving after the stores are freed would create them anew.
  SetReferentPropLookup(nullptr);
  delete g_mappers;
  g_mappers = nullptr;
  FreeRefPropInfos();
  FreeCustPropInfos();
}

}  // namespace qv
