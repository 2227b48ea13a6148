// Class metadata and generated properties (refs/classinfo.h).
#include "refs/items/classinfo.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/lang/langconv.h"
#include "base/lang/localize.h"
#include "base/object/textutils.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "platform/taskterminate.h"
#include "refs/model/childcoll.h"
#include "refs/values/linktypes.h"
#include "refs/model/refindex.h"
#include "refs/values/referrors.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"

namespace qv {

// The restrictions a preset group or type starts from in its GetPresetRestrictions. It is a
// variable, so a change here takes effect at the next call for both.
uint8_t GlobalPresetRestrictions = prNoTreeChildren | prNoLeafChildren | prNoDelete;

namespace {

// Tells an edit from a record still being read. The setters below check rights, names, lengths and
// kind changes just when this holds, so stored data loads as it stands.
bool IsLoadedItem(TReferentItem* item) { return item->IsInLoadedCollection(); }

// Little-endian bytes of a value, as the record stores it.
template <class T>
void AppendLE(std::string& key, T value) {
  // The unsigned copy keeps the shifts free of sign bits, and shifting makes the result
  // independent of the machine's byte order: an int16_t of 258 gives the bytes 02 01, and -2 gives
  // FE FF.
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) key.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// ---- TClassInfo ------------------------------------------------------------------

void TClassInfo::QvDeclareProps([[maybe_unused]] TPropDeclarer<TClassInfo>& qvDecl) {
  QV_PROP(Group, GetGroup, SetGroup);
  QV_PROP(ciNameOfClass, GetNameOfClassProp, SetNameOfClassProp);
  QV_PROP(ciUserName, GetUserName, SetUserName);
  QV_PROP(ciUserPlName, GetUserPlName, SetUserPlName);
  QV_PROP(ciDefaultProp, ciDefaultProp, ciDefaultProp);
  QV_PROP(ciFocusOnProp, ciFocusOnProp, ciFocusOnProp);
  QV_PROP(ciNamesUnique, ciNamesUnique, ciNamesUnique);
  QV_PROP(ciParentPowCode, ciParentPowCode, ciParentPowCode);
  QV_PROP(ciUpdateRight, ciUpdateRight, ciUpdateRight);
}

void TClassInfo::SetGroup(TLinkToClassInfoGroup v) { SetChildParentProp(this, "Group", Group, v); }

// The name is kept in upper case because it is the key of secondary order 0, and FindClassInfo
// searches with an upper-case key. A real change also drops the class that GetItemClass has
// cached; the same name in another case changes nothing.
void TClassInfo::SetNameOfClass(const std::string& v) {
  std::string upper = UpperCase(v);
  if (upper == FNameOfClass) return;
  FNameOfClass = std::move(upper);
  FItemClassKnown = false;
  FItemClass = nullptr;
}

// The display name is the user name in translation, not the class name that serves as the key.
void TClassInfo::GetName(std::string& name) { name = TranslateText(ciUserName); }

std::string TClassInfo::GetSecondaryOrderKeyOf(int32_t order) {
  return order == 0 ? FNameOfClass : TReferentItem::GetSecondaryOrderKeyOf(order);
}

// Finds the class a record describes and caches it, a null result included, until SetNameOfClass
// changes the name. When the ident leads to a collection with an item class, that class is the
// lower bound for the result; otherwise the class name alone decides.
TClass TClassInfo::GetItemClass() {
  if (FItemClassKnown) return FItemClass;
  FItemClassKnown = true;
  FItemClass = nullptr;
  // The second-lowest byte of the ident is the number of the collection: ident 0x4E05 gives 0x4E,
  // which is 78. Zero means that no collection is meant.
  int32_t number = (GetIdent() >> 8) & 0xFF;
  TReferentCollection* c = number ? FindReferenceByNumber(number) : nullptr;
  if (c && c->ItemClass()) {
    TClass own = c->ItemClass();
    TClass named = SameText(own->ClassName(), FNameOfClass) ? own : GetClass(FNameOfClass);
    // A named class that is unknown, or does not descend from the collection's item class, is
    // passed over for the item class itself, so the result fits the items of that collection.
    FItemClass = named && named->InheritsFrom(own) ? named : own;
  } else {
    FItemClass = GetClass(FNameOfClass);
  }
  return FItemClass;
}

std::string TClassInfos::GetFieldName(const std::string& name) {
  // The three blobs have a prefix in their field names, so SQLProps is looked up as
  // ClassInfoSQLProps. The spelling of this list is used, whatever case the caller passed.
  for (const char* blob : {"HideItems", "PropRestricts", "SQLProps"})
    if (SameText(name, blob)) return std::string("ClassInfo") + blob;
  return TReferentCollection::GetFieldName(name);
}

TClassInfo* FindClassInfo(TReferentCollection* infos, const std::string& className) {
  // Before the collection is loaded the answer is null, the same as for an unknown class, so
  // callers need their own fallback.
  if (!infos || !infos->IsLoaded()) return nullptr;
  return dynamic_cast<TClassInfo*>(infos->FindBySecondaryKey(UpperCase(className), 0));
}

TClassInfo* FindClassInfoOfClass(TClass cls) {
  if (!cls) return nullptr;
  TReferentCollection* infos = FindReferenceByNumber(kClassInfosNumber);
  return infos ? FindClassInfo(infos, cls->ClassName()) : nullptr;
}

void ClassInfoUserName(TClass cls, std::string& name) {
  name.clear();
  if (!cls) return;
  TClassInfo* info = FindClassInfoOfClass(cls);
  // Without a record the raw class name stands in, so a non-null class still gets a name. The
  // value is not translated here, unlike in TClassInfo::GetName.
  name = info ? info->ciUserName : cls->ClassName();
}

// Unlike the two functions around it, this one does not fall back to the class name: it returns
// false with an empty name, so the caller can tell that there is no record.
bool ClassInfoRecordName(TClass cls, bool plural, std::string& name) {
  name.clear();
  TClassInfo* info = FindClassInfoOfClass(cls);
  if (!info) return false;
  name = plural ? info->ciUserPlName : info->ciUserName;
  return true;
}

void ClassInfoUserPluralName(TClass cls, std::string& name) {
  name.clear();
  if (!cls) return;
  TClassInfo* info = FindClassInfoOfClass(cls);
  name = info ? info->ciUserPlName : cls->ClassName();
}

// ---- groups ------------------------------------------------------------------------

void TGeneratedPropGroup::QvDeclareProps([[maybe_unused]] TPropDeclarer<TGeneratedPropGroup>& qvDecl) {
  QV_PROP(GroupKind, GroupKind, GroupKind);
  QV_PROP(YNXPreset, GetYNXPresetProp, SetYNXPresetProp);
  QV_PROP(Parent, GetParentProp, SetParentProp);
}

uint8_t TGeneratedPropGroup::GetPresetRestrictions(TqvPresetMode mode) {
  // Groups may get children even when preset, so both child bits are taken out; with the initial
  // mask just prNoDelete is left. A mode equal to or above the group's own level gives no
  // restriction at all.
  return mode < YNXPreset ? GlobalPresetRestrictions & ~uint8_t(prNoTreeChildren | prNoLeafChildren) : 0;
}

namespace {
// The preset level of a group or type: stored as read while loading; in a
// loaded collection pmYNX is ignored and other values need right 1.
void AssignPreset(TReferentItem* item, TqvPresetMode& field, TqvPresetMode value) {
  if (IsLoadedItem(item)) {
    if (value == pmYNX) return;
    CheckRight(1);
  }
  field = value;
}
}  // namespace

void TGeneratedPropGroup::SetYNXPreset(TqvPresetMode v) { AssignPreset(this, YNXPreset, v); }

void TGeneratedPropGroup::SetParent(int32_t v) { SetChildParentProp(this, "Parent", Parent, v); }

TGeneratedPropGroups::TGeneratedPropGroups() {
  SetItemClass(TGeneratedPropGroup::ClassInfo());
  SetTreeLinkMode(2);
}

// ---- types -------------------------------------------------------------------------

std::string TGeneratedPropTypeClassInfos::Meta::GetFieldName(const std::string& propName) const {
  // The two marker names are compared exactly, case included, and lead to the fixed names of the
  // link table's fields; other names go to the base class.
  if (propName == "$Imposible$") return "CLASSINFOS";
  if (propName == "$PRNTFIELD$") return "QVPROPTYPE";
  return TFieldedSortCollection::Meta::GetFieldName(propName);
}

void TGeneratedPropType::QvDeclareProps([[maybe_unused]] TPropDeclarer<TGeneratedPropType>& qvDecl) {
  QV_PROP(Parent, GetParentProp, SetParentProp);
  QV_PROP(ClassInfos, GetClassInfosProp, SetClassInfosProp);
  QV_PROP(QVPropName, GetPropNameProp, SetPropNameProp);
  QV_PROP(QVPropComm, GetPropCommProp, SetPropCommProp);
  QV_PROP(QVPropKind, GetKindProp, SetKindProp);
  QV_PROP(QVTypeName, GetTypeNameProp, SetTypeNameProp);
  QV_PROP(QVEnumLink, GetEnumLinkProp, SetEnumLinkProp);
  QV_PROP(QVPropRefID, GetPropRefIDProp, SetPropRefIDProp);
  QV_PROP(YNXPreset, GetYNXPresetProp, SetYNXPresetProp);
  QV_PROP(StringMask, GetStringMaskProp, SetStringMaskProp);
  QV_PROP(Flags, GetFlagsProp, SetFlagsProp);
  // The four switches are views of single bits in Flags, so they are not stored a second time.
  QV_PROP(ShowOnForm, GetFlagProp<0>, SetFlagProp<0>).Stored(false);
  QV_PROP(ShowOnSearchForm, GetFlagProp<1>, SetFlagProp<1>).Stored(false);
  QV_PROP(AllowChangesAfterBill, GetFlagProp<2>, SetFlagProp<2>).Stored(false);
  QV_PROP(Required, GetFlagProp<3>, SetFlagProp<3>).Stored(false);
}

uint8_t TGeneratedPropType::GetPresetRestrictions(TqvPresetMode mode) {
  // The mask applies whole here, child bits included, because a type is a leaf, unlike a group.
  return mode < YNXPreset ? GlobalPresetRestrictions : 0;
}

TClass TGeneratedPropType::GetInfoClass() const {
  auto* self = const_cast<TGeneratedPropType*>(this);
  // The kind of the main parent group picks the class, so moving a type to a group of another kind
  // changes the answer. A type without a group counts as a reference property.
  auto* group = dynamic_cast<TGeneratedPropGroup*>(self->GetMainParent());
  return group && group->GroupKind == gpkOrderProps ? TOrderGeneratedPropType::ClassInfo()
                                                    : TRefGeneratedPropType::ClassInfo();
}

bool TGeneratedPropType::IsHiddenProp(const std::string& name) {
  // The second name is the first with the suffix that AddGeneratedPropInfos gives to the companion
  // of a password property.
  return SameText(name, "EncryptionKey") || SameText(name, "EncryptionKeyDecrypted") ||
         TNamedClassifierItem::IsHiddenProp(name);
}

void TGeneratedPropType::Assign(TPersistent* source) {
  // The base class copies first, so that nothing it assigns can replace the draft status set
  // below. As a draft, the copy passes Validate although it may share its system name with the
  // active source.
  TNamedClassifierItem::Assign(source);
  auto* src = dynamic_cast<TGeneratedPropType*>(source);
  // Only a copy becomes a draft: a stored type re-read through Assign keeps
  // its status.
  if (src && src != this && src->GetStatus() == rsActive && (HasFlag(rifNew) || !Collection())) FStatus = rsDraft;
}

void TGeneratedPropType::Validate() {
  TNamedClassifierItem::Validate();
  // System names have to be unique among active types alone. Drafts and other inactive types may
  // repeat a name, and the conflict shows when one of them is activated.
  if (GetStatus() != rsActive || !Collection()) return;
  TReferentCollection* c = Collection();
  for (int32_t i = 0; i < c->Count(); ++i) {
    auto* other = dynamic_cast<TGeneratedPropType*>(c->ItemAt(i));
    // New items that are not yet posted do not count as rivals, nor does the item itself.
    if (!other || other == this || other->HasFlag(rifNew) || other->GetStatus() != rsActive) continue;
    if (SameText(other->FTypeName, FTypeName))
      throw EBaseReferentException(
          Format(TranslateText("Can not activate item '%s': active item with same system name already exists"),
                 {TReferentItem::Name()}));
  }
}

void TGeneratedPropType::SetParent(int32_t v) { SetChildParentProp(this, "Parent", Parent, v); }

void TGeneratedPropType::SetClassInfos(const std::vector<int32_t>& idents) {
  // The list is rebuilt from the start and repeated idents are dropped, so {5, 7, 5} leaves 5 and
  // 7. The classes resolved from the old list no longer hold, so they are forgotten as well.
  FClassInfos.FreeAll();
  for (int32_t id : idents)
    if (!FClassInfos.FindByIdent(id)) FClassInfos.AddNew(id);
  FResolved.clear();
  FResolvedKnown = false;
}

void TGeneratedPropType::SetClassInfosProp(TGeneratedPropTypeClassInfos* v) {
  // The idents are copied out before SetClassInfos frees the member list. A null list leaves no
  // idents, which empties it.
  std::vector<int32_t> idents;
  if (v)
    for (int32_t i = 0; i < v->Count(); ++i) idents.push_back(static_cast<TIdentItem*>(v->GetItem(i))->GetIdent());
  // When the property is given its own list, the entries are already in place. Rebuilding would
  // gain nothing, but they may have been changed directly, so the resolved classes must be worked
  // out anew.
  if (v == &FClassInfos) {
    FResolved.clear();
    FResolvedKnown = false;
    return;
  }
  SetClassInfos(idents);
}

// Turns the listed idents into classes on first use and keeps the result until the list is set
// again. Idents without a record, and records whose class cannot be found, are left out, so the
// result may be shorter than the list.
const std::vector<TClass>& TGeneratedPropType::ResolvedClasses() {
  if (FResolvedKnown) return FResolved;
  FResolved.clear();
  TReferentCollection* infos = FindReferenceByNumber(kClassInfosNumber);
  for (int32_t i = 0; infos && i < FClassInfos.Count(); ++i) {
    int32_t id = static_cast<TIdentItem*>(FClassInfos.GetItem(i))->GetIdent();
    if (auto* info = dynamic_cast<TClassInfo*>(infos->FindItem(id)))
      if (TClass cls = info->GetItemClass()) FResolved.push_back(cls);
  }
  FResolvedKnown = true;
  return FResolved;
}

// Looks downwards: it matches when a listed class is cls or descends from it. If the type lists
// TDerived and cls is its ancestor TBase, the answer is yes and classFound is TDerived. The first
// match in list order wins, and classFound is left as it was when nothing matches.
bool TGeneratedPropType::AppliesToClass(TClass cls, TClass& classFound) {
  if (!cls || !GetActiveHierarchy()) return false;
  for (TClass resolved : ResolvedClasses()) {
    if (resolved == cls || resolved->InheritsFrom(cls)) {
      classFound = resolved;
      return true;
    }
  }
  return false;
}

// Looks the other way from AppliesToClass: it matches when cls is a listed class or descends from
// one. A type that lists TBase is accepted for TDerived here, but not there.
bool TGeneratedPropType::ListsClassOrAncestor(TClass cls) {
  if (!cls || !GetActiveHierarchy()) return false;
  for (TClass resolved : ResolvedClasses())
    if (cls == resolved || cls->InheritsFrom(resolved)) return true;
  return false;
}

void TGeneratedPropType::CheckKindChange(TGenPropKind newKind) {
  if (newKind == FKind) return;
  // Values are stored as text whatever the kind, so an integer or a date can be read as text
  // without conversion: 42 is already stored as "42". The reverse could meet text that is no
  // number, so other changes are refused while a non-empty value exists.
  bool fromNumber = FKind == GEN_PROP_KIND_INTEGER64 || FKind == GEN_PROP_KIND_DATE;
  bool toText = newKind == GEN_PROP_KIND_ANSISTRING || newKind == GEN_PROP_KIND_UTF8STRING ||
                newKind == GEN_PROP_KIND_PASSWORD;
  if (fromNumber && toText) return;
  auto* datas = dynamic_cast<TGeneratedPropDatas*>(GetReferenceByNumber(kGeneratedPropDatasNumber, true, false));
  if (datas && datas->HasValues(GetIdent()))
    RaiseRefError(kerGenPropKindChange, "Can not change user property type, non-empty data exists", {});
}

void TGeneratedPropType::SetKind(TGenPropKind v) {
  // The check comes before the assignment, so a refused change leaves the old kind in force.
  if (IsLoadedItem(this)) CheckKindChange(v);
  FKind = v;
}

void TGeneratedPropType::SetTypeName(const std::string& v) {
  // A bad name raises before the field changes, so the item keeps its former name.
  if (IsLoadedItem(this) && !IsValidIdent(v))
    RaiseRefError(kerGenPropIllegalName,
                  "Property '%s' has illegal system name '%s' (system name must be alphanumerical in english "
                  "charset with first character in letters)",
                  {GetPropName(), v});
  FTypeName = v;
}

void TGeneratedPropType::SetYNXPreset(TqvPresetMode v) { AssignPreset(this, YNXPreset, v); }

void TGeneratedPropType::SetPropFlag(int32_t bit, bool on) {
  // Before the item is in a loaded collection the single switches are ignored, and its bits come
  // from Flags as a whole. FFlags holds one byte, hence bits 0 to 7: with FFlags 5, setting bit 1
  // gives 7 and clearing bit 0 gives 4.
  if (!IsLoadedItem(this) || bit < 0 || bit > 7) return;
  FFlags = on ? uint8_t(FFlags | (1u << bit)) : uint8_t(FFlags & ~(1u << bit));
}

TGeneratedPropFlags TGeneratedPropType::GetFlagsProp() const { return TGeneratedPropFlags::FromBits(FFlags); }
// Bits above the eighth are dropped, since the field is one byte wide.
void TGeneratedPropType::SetFlagsProp(TGeneratedPropFlags v) { FFlags = uint8_t(v.Bits() & 0xFF); }

std::string TGeneratedPropTypes::GetFieldName(const std::string& name) {
  return SameText(name, "ClassInfos") ? "GeneratedPropInfos" : TReferentCollection::GetFieldName(name);
}

TGeneratedPropType* FindGeneratedPropTypeByIdent(int32_t typeIdent) {
  TReferentCollection* types = FindReferenceByNumber(kGeneratedPropTypesNumber);
  return types ? dynamic_cast<TGeneratedPropType*>(types->FindItem(typeIdent)) : nullptr;
}

// Takes the first type in collection order that has the name, is active with its whole hierarchy
// and applies to cls. On failure type is null and classFound keeps what the caller put there.
bool FindGeneratedPropType(const std::string& propName, TClass cls, TClass& classFound, TGeneratedPropType*& type) {
  type = nullptr;
  TReferentCollection* types = GetReferenceByNumber(kGeneratedPropTypesNumber, true, false);
  for (int32_t i = 0; types && i < types->Count(); ++i) {
    auto* t = dynamic_cast<TGeneratedPropType*>(types->ItemAt(i));
    if (!t || !SameText(t->GetGenPropName(), propName) || !t->GetActiveHierarchy()) continue;
    if (t->AppliesToClass(cls, classFound)) {
      type = t;
      return true;
    }
  }
  return false;
}

// The enum link alone identifies the type here, without a class. If several active types share the
// value, the first in collection order is returned.
bool FindGeneratedPropTypeByEnum(int32_t value, TGeneratedPropType*& type) {
  type = nullptr;
  TReferentCollection* types = GetReferenceByNumber(kGeneratedPropTypesNumber, true, false);
  for (int32_t i = 0; types && i < types->Count(); ++i) {
    auto* t = dynamic_cast<TGeneratedPropType*>(types->ItemAt(i));
    if (t && t->QVEnumLink == value && t->GetActiveHierarchy()) {
      type = t;
      return true;
    }
  }
  return false;
}

// ---- data --------------------------------------------------------------------------

std::string GeneratedPropDataKey(int32_t typeIdent, int16_t objectRefNo, int32_t objectIdent) {
  // The key has 10 bytes: 4 for the type, 2 for the collection number and 4 for the object. The
  // type leads so that all values of one type lie together in the order, which HasValues relies
  // on. Type 1, collection 2, object 3 gives 01 00 00 00 02 00 03 00 00 00.
  std::string key;
  key.reserve(10);
  AppendLE(key, typeIdent);
  AppendLE(key, objectRefNo);
  AppendLE(key, objectIdent);
  return key;
}

void TGeneratedPropData::QvDeclareProps([[maybe_unused]] TPropDeclarer<TGeneratedPropData>& qvDecl) {
  QV_PROP(QVTypeIdent, QVTypeIdent, QVTypeIdent);
  QV_PROP(ObjectRefNo, ObjectRefNo, ObjectRefNo);
  QV_PROP(ObjectIdent, ObjectIdent, ObjectIdent);
  QV_PROP(PropertyVal, GetPropertyValProp, SetPropertyValProp);
  QV_PROP_REDECLARE(GUIDString).Stored(false);
}

std::string TGeneratedPropData::GetSecondaryOrderKeyOf(int32_t order) {
  // Order 0 is the unique index that FindOrCreatePropData searches, so a change to any of the
  // three key fields moves the item to another place in it.
  return order == 0 ? GeneratedPropDataKey(QVTypeIdent, ObjectRefNo, ObjectIdent)
                    : TReferentItem::GetSecondaryOrderKeyOf(order);
}

bool TGeneratedPropData::IsHiddenProp(const std::string& name) {
  // Whether the value is hidden depends on the kind of its type at the time of the call, so
  // changing a type to a password hides the values it already has.
  return (SameText(name, "PropertyVal") && IsSecretGeneratedPropData(this)) || TReferentItem::IsHiddenProp(name);
}

void TGeneratedPropData::SetPropertyVal(const std::string& v) {
  // The length is checked for edits alone, so longer values already stored still load. If the type
  // cannot be found, the smaller limit applies.
  if (IsLoadedItem(this)) {
    TGeneratedPropType* type = FindGeneratedPropTypeByIdent(QVTypeIdent);
    // The error names the limit that applies.
    int32_t limit = type && type->GetKind() == GEN_PROP_KIND_UTF8STRING ? 2048 : 1024;
    if (static_cast<int64_t>(v.size()) > limit)
      RaiseRefError(kerGenPropValueTooLong, "Length must not exceed %d symbols", {limit});
  }
  FPropertyVal = v;
}

void TGeneratedPropDatas::SecondaryOrderDuplicate(TSecondaryOrder* order, const std::string& key,
                                                  TReferentItem* item, TReferentItem* other) {
  // item holds the key already; other (being validated) takes its place.
  auto* dupe = dynamic_cast<TGeneratedPropData*>(item);
  // An item that meets its own key again is no duplicate and must not be deleted.
  if (!dupe || dupe == other) return;
  LogRefError(kerGenPropDataDupe, "Generated prop data dupe found (%d, %d, %d): dupe deleted",
              {dupe->QVTypeIdent, int32_t(dupe->ObjectRefNo), dupe->ObjectIdent});
  DeleteItem(dupe, true, std::string());
}

void TGeneratedPropDatas::AfterLoad(uint8_t kind) {
  TReferentCollection::AfterLoad(kind);
  if (!IsLoaded()) return;
  // The order keeps the later of two items with one key; the earlier is the
  // duplicate.
  std::vector<TGeneratedPropData*> dupes;
  // The duplicates are gathered first and deleted in a second loop, because deleting inside this
  // one would shift the positions still to be visited.
  for (int32_t i = 0; i < Count(); ++i) {
    auto* d = ItemAt(i);
    TReferentItem* holder = FindBySecondaryKey(d->GetSecondaryOrderKeyOf(0), 0);
    if (holder && holder != d) dupes.push_back(d);
  }
  for (TGeneratedPropData* d : dupes) {
    LogRefError(kerGenPropDataDupe, "Generated prop data dupe found (%d, %d, %d): dupe deleted",
                {d->QVTypeIdent, int32_t(d->ObjectRefNo), d->ObjectIdent});
    // Each deletion has its own try block, so one that fails does not keep the remaining
    // duplicates from being deleted.
    try {
      DeleteItem(d, true, std::string());
    } catch (...) {
      RethrowIfTaskTerminate();
      // Already reported by the deletion; the load stands.
    }
  }
}

// Tells whether any object has a non-empty value of this type. Records with an empty value do not
// count, so they do not stand in the way of a change of kind.
bool TGeneratedPropDatas::HasValues(int32_t typeIdent) {
  TSecondaryOrder* order = FindSecondaryOrder(0);
  if (!order) return false;
  // The first four bytes of the key are the type ident alone. The search for them gives the place
  // where the entries of this type begin, and the loop leaves at the first entry of another type.
  std::string prefix = GeneratedPropDataKey(typeIdent).substr(0, 4);
  int32_t pos = 0;
  order->SearchKey(prefix, pos);
  for (; pos < order->Count(); ++pos) {
    auto* d = dynamic_cast<TGeneratedPropData*>(order->ItemAt(pos));
    if (!d || d->QVTypeIdent != typeIdent) break;
    if (!d->GetPropertyVal().empty()) return true;
  }
  return false;
}

// Returns the value record of one object and type, and makes an empty one if asked to. The result
// is null when the data is not loaded, or when the record is absent and may not be created, so
// callers must test it.
TGeneratedPropData* FindOrCreatePropData(int32_t number, int32_t objectIdent, bool create, int32_t typeIdent) {
  TReferentCollection* datas = GetReferenceByNumber(kGeneratedPropDatasNumber, true, false);
  if (!datas || !datas->IsLoaded()) return nullptr;
  // The collection number is narrowed to 16 bits here just as in the stored record, so that the
  // search key and the key of a posted record agree.
  std::string key = GeneratedPropDataKey(typeIdent, static_cast<int16_t>(number), objectIdent);
  if (auto* found = dynamic_cast<TGeneratedPropData*>(datas->FindBySecondaryKey(key, 0))) return found;
  if (!create || datas->IsReadOnly()) return nullptr;
  auto* d = dynamic_cast<TGeneratedPropData*>(CreateReferentItem(kGeneratedPropDatasNumber, 0));
  if (!d) return nullptr;
  try {
    // The three key fields are filled in before Post, since the key of the posted record is built
    // from them. The value stays empty and is set by the caller in an edit of its own.
    d->QVTypeIdent = typeIdent;
    d->ObjectRefNo = static_cast<int16_t>(number);
    d->ObjectIdent = objectIdent;
    d->Post();
  } catch (...) {
    RethrowIfTaskTerminate();
    d->Cancel();
    throw;
  }
  return d;
}

void GetGeneratedPropValue(TReferentItem* item, int32_t typeIdent, std::string& text) {
  text.clear();
  if (!item || !item->Collection()) return;
  // Reading does not create a record: an object without one gives the same empty text as one whose
  // value is empty.
  if (TGeneratedPropData* d = FindOrCreatePropData(item->GetCollectionNumber(), item->GetIdent(), false, typeIdent))
    text = d->GetPropertyVal();
}

void SetGeneratedPropValue(TReferentItem* item, int32_t typeIdent, const std::string& text) {
  if (typeIdent == 0 || !item || !item->Collection()) return;
  TGeneratedPropData* d =
      FindOrCreatePropData(item->GetCollectionNumber(), item->GetIdent(), !text.empty(), typeIdent);
  if (!d) return;
  d->Edit();
  // If the value is too long or Post fails, the edit is cancelled before the error goes on, so the
  // record is not left in editing.
  try {
    d->SetPropertyVal(text);
    d->Post();
  } catch (...) {
    RethrowIfTaskTerminate();
    d->Cancel();
    throw;
  }
}

// ---- values per kind ---------------------------------------------------------------

namespace {

// The UTF-8 byte order mark marks a string value as UTF-8 while it travels as a property. It is
// added on reading and taken off before storing, so the stored text does not hold it.
const char kBom[] = "\xEF\xBB\xBF";

// A whole decimal number, else 0.
int64_t DecimalOrZero(const std::string& s) {
  // Strict on purpose of its use for stored values: "12a", a lone sign and the empty text all give
  // 0, with no partial result.
  if (s.empty()) return 0;
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i == s.size()) return 0;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    // Tests for overflow before multiplying. With v at 922337203685477580, a next digit of 7 just
    // reaches INT64_MAX, while 8 would pass it and gives 0. The sign is applied last, so INT64_MIN
    // gives 0 too.
    if (v > (INT64_MAX - (s[i] - '0')) / 10) return 0;
    v = v * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -v : v;
}


// The date part of "YYYY-MM-DD[T...]" as a day number; 0 when not a date.
double DateOfText(const std::string& s) {
  int y = 0, m = 0, d = 0;
  // Whatever follows the first ten characters is ignored, so "2024-01-15T10:30:00" gives the same
  // day as "2024-01-15".
  if (s.size() < 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return 0;
  if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
  return double(DayOfCivilDate(y, m, d));
}

std::string TextOfDate(double v) {
  // NaN, infinities and values out of range have to go before the cast below, which is undefined
  // for them. They become the empty text, which DateOfText reads back as 0.
  if (!std::isfinite(v) || v < -693593.0 || v >= 2958466.0) return std::string();
  // Rounding down drops the time of day, so 45000.75 is day 45000. For negative values floor
  // differs from a plain cast: -1.25 becomes -2, not -1.
  const TCivilDate c = CivilDateOfDay(int64_t(std::floor(v)));
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT00:00:00", (long long)c.Year, c.Month, c.Day);
  return buf;
}

template <TGenPropKind K>
void GenGet(const TPropInfo& prop, TObject* obj, TPropValue& out) {
  std::string stored;
  // The index of the property descriptor carries the ident of its type, put there by
  // AddGeneratedPropInfos. An object that is not a referent item gives a null pointer here and so
  // reads as empty.
  GetGeneratedPropValue(dynamic_cast<TReferentItem*>(obj), prop.Index, stored);
  out = GenPropValueOfText(K, stored);
}

template <TGenPropKind K>
void GenSet(const TPropInfo& prop, TObject* obj, TPropValue&& value) {
  std::string stored;
  // A value that has no stored form for this kind is dropped without an error, and the old one
  // stays.
  if (GenPropTextOfValue(K, value, stored))
    SetGeneratedPropValue(dynamic_cast<TReferentItem*>(obj), prop.Index, stored);
}

bool GenStored(const TPropInfo&, TObject* obj) {
  auto* item = dynamic_cast<TReferentItem*>(obj);
  // The collection must hold this very object under its ident. A detached item, or another object
  // with the same ident, has its generated properties reported as not stored.
  return item && item->Collection() && item->Collection()->FindItem(item->GetIdent()) == item;
}

// The pair behind the companion of a password property: reading gives an empty text and writing
// has no effect.
void HiddenGet(const TPropInfo&, TObject*, TPropValue& out) { out = std::string(); }
void HiddenSet(const TPropInfo&, TObject*, TPropValue&&) {}

}  // namespace

// Turns the stored text into a property value of the kind. No text is an error: what cannot be
// read as a number or a date becomes 0.
TPropValue GenPropValueOfText(TGenPropKind kind, const std::string& stored) {
  switch (kind) {
    case GEN_PROP_KIND_WIDESTRING: return Utf8ToWide(stored);
    case GEN_PROP_KIND_UTF8STRING: return std::string(kBom) + stored;
    case GEN_PROP_KIND_INTEGER64: return DecimalOrZero(stored);
    case GEN_PROP_KIND_REF_ITEM_IDENT: {
      int64_t v = DecimalOrZero(stored);
      // A number that does not fit 32 bits becomes 0 instead of being cut, because a cut ident
      // could point at some other item.
      return v < INT32_MIN || v > INT32_MAX ? int64_t(0) : v;
    }
    case GEN_PROP_KIND_BOOLEAN: return int64_t(!stored.empty() && stored != "0");
    // The mirror of the boolean kind: an object without a stored value reads as true here, and as
    // false there.
    case GEN_PROP_KIND_REVERSEBOOLEAN: return int64_t(stored.empty() || stored == "0");
    case GEN_PROP_KIND_DATE: return DateOfText(stored);
    default: return stored;
  }
}

// The counterpart of GenPropValueOfText. It returns false when the value must not be stored, which
// happens for UTF-8 text without its mark.
bool GenPropTextOfValue(TGenPropKind kind, const TPropValue& value, std::string& stored) {
  auto asInt = [&]() -> int64_t {
    if (auto* i = std::get_if<int64_t>(&value)) return *i;
    // A double loses its fraction towards zero, so 2.9 is stored as 2. Text given to a number kind
    // counts as 0.
    if (auto* d = std::get_if<double>(&value)) return int64_t(*d);
    return 0;
  };
  auto asText = [&]() -> std::string {
    if (auto* s = std::get_if<std::string>(&value)) return *s;
    if (auto* w = std::get_if<std::u16string>(&value)) return WideToUtf8(*w);
    return std::string();
  };
  switch (kind) {
    case GEN_PROP_KIND_WIDESTRING: stored = asText(); return true;
    case GEN_PROP_KIND_UTF8STRING: {
      std::string s = asText();
      // A string without the mark may be in another encoding, so it is refused, the empty string
      // included. To clear such a property the caller has to pass the mark alone.
      if (s.compare(0, 3, kBom) != 0) return false;
      stored = s.substr(3);
      return true;
    }
    case GEN_PROP_KIND_INTEGER64:
    case GEN_PROP_KIND_REF_ITEM_IDENT: stored = std::to_string(asInt()); return true;
    case GEN_PROP_KIND_BOOLEAN: stored = asInt() ? "1" : "0"; return true;
    // Stored inverted, to match the reading side: true becomes "0", which reads back as true.
    case GEN_PROP_KIND_REVERSEBOOLEAN: stored = asInt() ? "0" : "1"; return true;
    case GEN_PROP_KIND_DATE: {
      double d = 0;
      // A day number may arrive as a double or as an integer; both end up as the same date text at
      // midnight.
      if (auto* f = std::get_if<double>(&value)) d = *f;
      else d = double(asInt());
      stored = TextOfDate(d);
      return true;
    }
    default: stored = asText(); return true;
  }
}

// Gives the type and the access functions for one kind. The getters and setters are instances of a
// template per kind, so the kind is fixed in the function address and does not have to be looked
// up at each access.
TGenPropAccessors GetGenPropAccessors(TGenPropKind kind) {
  switch (kind) {
    case GEN_PROP_KIND_WIDESTRING:
      return {TypeInfo<std::u16string>(), GenGet<GEN_PROP_KIND_WIDESTRING>, GenSet<GEN_PROP_KIND_WIDESTRING>,
              GenStored};
    case GEN_PROP_KIND_UTF8STRING:
      return {TypeInfo<std::string>(), GenGet<GEN_PROP_KIND_UTF8STRING>, GenSet<GEN_PROP_KIND_UTF8STRING>,
              GenStored};
    case GEN_PROP_KIND_INTEGER64:
      return {TypeInfo<int64_t>(), GenGet<GEN_PROP_KIND_INTEGER64>, GenSet<GEN_PROP_KIND_INTEGER64>, GenStored};
    case GEN_PROP_KIND_REF_ITEM_IDENT:
      return {TypeInfo<int32_t>(), GenGet<GEN_PROP_KIND_REF_ITEM_IDENT>, GenSet<GEN_PROP_KIND_REF_ITEM_IDENT>,
              GenStored};
    case GEN_PROP_KIND_BOOLEAN:
      return {TypeInfo<bool>(), GenGet<GEN_PROP_KIND_BOOLEAN>, GenSet<GEN_PROP_KIND_BOOLEAN>, GenStored};
    case GEN_PROP_KIND_REVERSEBOOLEAN:
      return {TypeInfo<bool>(), GenGet<GEN_PROP_KIND_REVERSEBOOLEAN>, GenSet<GEN_PROP_KIND_REVERSEBOOLEAN>,
              GenStored};
    case GEN_PROP_KIND_DATE:
      return {TypeInfo<TDateTime>(), GenGet<GEN_PROP_KIND_DATE>, GenSet<GEN_PROP_KIND_DATE>, GenStored};
    // A password converts just like plain text, yet needs instances of its own:
    // IsSecretGeneratedProp recognises it by the address of the getter.
    case GEN_PROP_KIND_PASSWORD:
      return {TypeInfo<std::string>(), GenGet<GEN_PROP_KIND_PASSWORD>, GenSet<GEN_PROP_KIND_PASSWORD>, GenStored};
    default:
      return {TypeInfo<std::string>(), GenGet<GEN_PROP_KIND_ANSISTRING>, GenSet<GEN_PROP_KIND_ANSISTRING>,
              GenStored};
  }
}

TGenPropAccessors GetGenPropHiddenAccessors() { return {TypeInfo<std::string>(), HiddenGet, HiddenSet, GenStored}; }

bool IsSecretGeneratedProp(const TPropInfo* prop) {
  // The descriptor alone answers this, without a search for the type. A companion property has
  // HiddenGet as its getter and so does not count as secret.
  return prop && prop->GetProc == &GenGet<GEN_PROP_KIND_PASSWORD>;
}

bool IsSecretGeneratedPropData(TReferentItem* item) {
  // Works from the data record through its type. An item of another class, or one whose type is
  // not found, is not secret.
  auto* d = dynamic_cast<TGeneratedPropData*>(item);
  if (!d) return false;
  TGeneratedPropType* t = FindGeneratedPropTypeByIdent(d->QVTypeIdent);
  return t && t->GetKind() == GEN_PROP_KIND_PASSWORD;
}

void TSecretGenPropDataFilter::Allows(TNetWriter& writer, TSortCollection* collection, bool& allow,
                                      TIdentItem* item) {
  // The filter can just take permission away, not grant it. The rest of the chain is asked
  // afterwards in every case and sees the narrowed answer.
  if (allow && IsSecretGeneratedPropData(dynamic_cast<TReferentItem*>(item))) allow = false;
  TChainNetWriterFilterClass::Allows(writer, collection, allow, item);
}

// ---- the enumerator ----------------------------------------------------------------

int32_t AddGeneratedPropInfos(TClass itemClass, TPropList& list, bool byAncestors, bool companions) {
  // Returns the number of descriptors added, which is 0 as long as the types are not loaded; a
  // list built before that has no generated properties.
  TReferentCollection* types = FindReferenceByNumber(kGeneratedPropTypesNumber);
  if (!types || !types->IsLoaded()) return 0;
  // Companions take numbers from the same counter, so the names stay numbered without gaps: a
  // password type with its companion and then a plain type get 0, 1 and 2, and the result is 3.
  int16_t nameIndex = 0;
  for (int32_t i = 0; i < types->Count(); ++i) {
    auto* t = dynamic_cast<TGeneratedPropType*>(types->ItemAt(i));
    TClass found = nullptr;
    if (!t || t->GetTypeName().empty()) continue;
    // The flag picks the direction of the class test: types listed for the class or its ancestors,
    // or types listed for the class or its descendants.
    if (byAncestors ? !t->ListsClassOrAncestor(itemClass) : !t->AppliesToClass(itemClass, found)) continue;
    TGenPropAccessors a = GetGenPropAccessors(t->GetKind());
    TCustPropEnumerator::AddProp(list, a.Type, a.Stored, a.Setter, a.Getter, t->GetIdent(), nameIndex++,
                                 t->GetGenPropName());
    // The companion has the ident of the same type and a name with a suffix, but the hidden
    // accessors, so it shows an empty text where the decrypted value would be expected.
    if (companions && t->GetKind() == GEN_PROP_KIND_PASSWORD) {
      TGenPropAccessors h = GetGenPropHiddenAccessors();
      TCustPropEnumerator::AddProp(list, h.Type, h.Stored, h.Setter, h.Getter, t->GetIdent(), nameIndex++,
                                   t->GetGenPropName() + "Decrypted");
    }
  }
  return nameIndex;
}

// Connects the property enumeration of a class to AddGeneratedPropInfos. It keeps no state, so
// each enumeration reflects the types as they are at that moment.
class TGeneratedPropEnumerator : public TCustPropEnumerator {
 public:
  void EnumProps(TClass itemClass, int32_t, bool, TStrings*, TPropList& list) override {
    AddGeneratedPropInfos(itemClass, list);
  }
};

// Sets the same test as InitClassInfos, so a class can be registered here whether or not that has
// run.
void RegisterGeneratedPropEnumerator(TClass itemClass) {
  // Before the enumerator makes its first password descriptor.
  SetSecretPropTest(IsSecretGeneratedProp);
  RegisterCustPropEnumerator<TGeneratedPropEnumerator>(itemClass);
}

void InitClassInfos() {
  static bool done = false;
  // The hooks and the secrecy test are set again on each call, while the classes are registered
  // once. Hence the guard comes after them, and a repeated call restores hooks that were replaced
  // in between.
  ClassUserNameHook = ClassInfoUserName;
  ClassPluralNameHook = ClassInfoUserPluralName;
  ClassRecordNameHook = ClassInfoRecordName;
  SetSecretPropTest(IsSecretGeneratedProp);
  if (done) return;
  done = true;
  RegisterClasses({TClassInfoGroup::ClassInfo(), TClassInfoGroups::ClassInfo(), TClassInfo::ClassInfo(),
                   TClassInfos::ClassInfo(), TGeneratedPropGroup::ClassInfo(), TGeneratedPropGroups::ClassInfo(),
                   TGeneratedPropTypeClassInfo::ClassInfo(), TGeneratedPropTypeClassInfos::ClassInfo(),
                   TGeneratedPropType::ClassInfo(), TRefGeneratedPropType::ClassInfo(),
                   TOrderGeneratedPropType::ClassInfo(), TGeneratedPropTypes::ClassInfo(),
                   TGeneratedPropData::ClassInfo(), TGeneratedPropDatas::ClassInfo()});
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TClassInfoGroup)
QV_CLASS_IMPL(TClassInfoGroups)
QV_CLASS_IMPL(TClassInfo)
QV_CLASS_IMPL(TClassInfos)
QV_CLASS_IMPL(TGeneratedPropGroup)
QV_CLASS_IMPL(TGeneratedPropGroups)
QV_CLASS_IMPL(TGeneratedPropTypeClassInfo)
QV_CLASS_IMPL(TGeneratedPropTypeClassInfos)
QV_CLASS_IMPL(TGeneratedPropType)
QV_CLASS_IMPL(TRefGeneratedPropType)
QV_CLASS_IMPL(TOrderGeneratedPropType)
QV_CLASS_IMPL(TGeneratedPropTypes)
QV_CLASS_IMPL(TGeneratedPropData)
QV_CLASS_IMPL(TGeneratedPropDatas)
}  // namespace qv
