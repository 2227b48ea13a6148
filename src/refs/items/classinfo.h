#pragma once
// Reference data about reference data: class metadata (the user-facing names,
// flags and display rules of every item class; collections CLASSINFOGROUPS 95
// and CLASSINFOS 96) and generated properties (typed properties that users
// define for chosen item classes; groups 39, types 164, values 165). An item
// exposes a generated property as "gen" + the type's QVTypeName; its value is
// a data item of collection 165 keyed by type, collection number and object
// ident. Values of PASSWORD-kind types keep their stored form but are hidden
// from every listing, export and log (IsSecretGeneratedPropData).
// Contract: docs/reference-data.md "Class metadata and generated properties".
#include <cstdint>
#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "refs/model/classifier.h"
#include "refs/items/nameditems.h"
#include "refs/values/linktypes.h"
#include "refs/model/provider.h"
#include "refs/values/qv7types.h"
#include "refs/model/referent.h"

namespace qv {

// Fixed collection numbers.
enum : int16_t {
  kGeneratedPropGroupsNumber = 39,
  kClassInfoGroupsNumber = 95,
  kClassInfosNumber = 96,
  kGeneratedPropTypesNumber = 164,
  kGeneratedPropDatasNumber = 165,
};

// Codes reported here.
enum : int32_t {
  kerGenPropDataDupe = 4120,      // logged; the duplicate data item is deleted
  kerGenPropIllegalName = 4132,   // a QVTypeName that is no identifier
  kerGenPropValueTooLong = 5098,  // a PropertyVal over its byte limit
  kerGenPropKindChange = 5274,    // a kind change while values exist
};

QV_ENUM(TGeneratedPropFlag, gpfShowOnForm, gpfShowOnSearchForm, gpfAllowChangesAfterBill, gpfRequired)
QV_SET_NAME(TGeneratedPropFlags, TGeneratedPropFlag)

// The program's preset-restriction flags (prNoTreeChildren, prNoLeafChildren,
// prNoDelete of refs/nameditems.h); each class below masks some bits out.
extern uint8_t GlobalPresetRestrictions;

// ---- class metadata ------------------------------------------------------------

class TClassInfoGroup : public TNameOnlyClassifierItem, public IPresetItem {
  QV_CLASS(TClassInfoGroup, TNameOnlyClassifierItem)
 public:
  using TNameOnlyClassifierItem::TNameOnlyClassifierItem;
  int32_t _AddRef() override { return TNameOnlyClassifierItem::_AddRef(); }
  int32_t _Release() override { return TNameOnlyClassifierItem::_Release(); }
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override { return GlobalPresetRestrictions; }
};

class TClassInfoGroups : public TClassifier {
  QV_CLASS(TClassInfoGroups, TClassifier)
 public:
  // Class infos name their group in "Group".
  TClassInfoGroups() {
    SetItemClass(TClassInfoGroup::ClassInfo());
    ParentFieldName = "Group";
  }
};

class TClassInfo : public TReferentItem, public IPresetItem {
  QV_CLASS(TClassInfo, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int32_t _AddRef() override { return TReferentItem::_AddRef(); }
  int32_t _Release() override { return TReferentItem::_Release(); }
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override { return GlobalPresetRestrictions & ~uint8_t(1); }

  // The translated ciUserName.
  void GetName(std::string& name) override;
  // Order 0: ciNameOfClass.
  std::string GetSecondaryOrderKeyOf(int32_t order) override;
  // The item class this record describes (computed once): with a collection
  // number in bits 8..15 of the ident, a class of that collection named
  // ciNameOfClass (case ignored; the collection's own item class as the
  // fallback); else the registered class of that name. nullptr when none.
  TClass GetItemClass();

  int32_t Group = 0;
  std::string NameOfClass() const { return FNameOfClass; }
  void SetNameOfClass(const std::string& v);
  std::string ciUserName, ciUserPlName, ciDefaultProp, ciFocusOnProp;
  bool ciNamesUnique = false;
  bool ciParentPowCode = false;
  uint8_t ciUpdateRight = 0;

 private:
  void SetGroup(TLinkToClassInfoGroup v);
  TLinkToClassInfoGroup GetGroup() const { return Group; }
  std::string GetNameOfClassProp() const { return FNameOfClass; }
  void SetNameOfClassProp(std::string v) { SetNameOfClass(v); }
  dynstr040 GetUserName() const { return ciUserName; }
  void SetUserName(dynstr040 v) { ciUserName = v; }
  dynstr040 GetUserPlName() const { return ciUserPlName; }
  void SetUserPlName(dynstr040 v) { ciUserPlName = v; }
  QV_PROPERTIES;
  std::string FNameOfClass;
  TClass FItemClass = nullptr;
  bool FItemClassKnown = false;
};

class TClassInfos : public TReferentCollectionOf<TClassInfo> {
  QV_CLASS(TClassInfos, TReferentCollection)
 public:
  TClassInfos() {
    SetSecondaryOrderCount(1);
    GetBlobFieldNames() = {"HideItems", "PropRestricts", "SQLProps"};
  }
  // HideItems, PropRestricts, SQLProps -> ClassInfoHideItems, ...
  std::string GetFieldName(const std::string& name) override;
};

// The record of collection infos (secondary order 0) for a class name.
TClassInfo* FindClassInfo(TReferentCollection* infos, const std::string& className);
// The record of collection 96 for cls; nullptr without class or collection.
TClassInfo* FindClassInfoOfClass(TClass cls);
// The user-facing names of a class: its record's ciUserName / ciUserPlName
// (even when empty); without a record the class name; empty without class.
// InitClassInfos installs them as ClassUserNameHook and ClassPluralNameHook.
void ClassInfoUserName(TClass cls, std::string& name);
void ClassInfoUserPluralName(TClass cls, std::string& name);
// The record's ciUserName (ciUserPlName with plural); false without a record
// (ClassRecordNameHook).
bool ClassInfoRecordName(TClass cls, bool plural, std::string& name);

// ---- generated properties --------------------------------------------------------

class TGeneratedPropGroup : public TNamedClassifierItem, public IPresetItem {
  QV_CLASS(TGeneratedPropGroup, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  int32_t _AddRef() override { return TNamedClassifierItem::_AddRef(); }
  int32_t _Release() override { return TNamedClassifierItem::_Release(); }
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override;
  TGeneratedPropGroupKind GroupKind = gpkRefProps;
  TqvPresetMode YNXPreset = pmNone;
  // pmYNX is ignored; other values need right 1 (stored as read while loading).
  void SetYNXPreset(TqvPresetMode v);
  int32_t Parent = 0;
  void SetParent(int32_t v);

 private:
  TqvPresetMode GetYNXPresetProp() const { return YNXPreset; }
  void SetYNXPresetProp(TqvPresetMode v) { SetYNXPreset(v); }
  TLinkToGeneratedPropGroup GetParentProp() const { return Parent; }
  void SetParentProp(TLinkToGeneratedPropGroup v) { SetParent(v); }
  QV_PROPERTIES;
};

class TGeneratedPropGroups : public TClassifier {
  QV_CLASS(TGeneratedPropGroups, TClassifier)
 public:
  TGeneratedPropGroups();
};

// One class info ident of a type's ClassInfos.
class TGeneratedPropTypeClassInfo : public TIntegerID {
  QV_CLASS(TGeneratedPropTypeClassInfo, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
};

class TGeneratedPropTypeClassInfos : public TFieldedSortCollection {
  QV_CLASS(TGeneratedPropTypeClassInfos, TFieldedSortCollection)
 public:
  TGeneratedPropTypeClassInfos() : TFieldedSortCollection(TGeneratedPropTypeClassInfo::ClassInfo(), 4, 4) {}
  class Meta : public TFieldedSortCollection::Meta {
   public:
    // "$Imposible$" -> "CLASSINFOS", "$PRNTFIELD$" -> "QVPROPTYPE".
    std::string GetFieldName(const std::string& propName) const override;
  };
};

class TGeneratedPropType : public TNamedClassifierItem, public IPresetItem {
  QV_CLASS(TGeneratedPropType, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  int32_t _AddRef() override { return TNamedClassifierItem::_AddRef(); }
  int32_t _Release() override { return TNamedClassifierItem::_Release(); }
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override;
  int32_t GetParentRefNo() const override { return kGeneratedPropGroupsNumber; }
  // TOrderGeneratedPropType under a gpkOrderProps group, else TRefGeneratedPropType.
  TClass GetInfoClass() const override;
  bool IsHiddenProp(const std::string& name) override;
  // A copy of an active type is a draft.
  void Assign(TPersistent* source) override;
  // Inherited checks, then no second active type with the same system name
  // (case ignored) among the stored ones.
  void Validate() override;

  // "gen" + QVTypeName: the name items expose the property under.
  std::string GetGenPropName() const { return "gen" + FTypeName; }
  // The type applies to cls (a resolved class) or to a class that a resolved
  // class inherits from (classFound := the resolved class). Needs an active
  // hierarchy.
  bool AppliesToClass(TClass cls, TClass& classFound);
  // The class list holds cls or an ancestor of it. Needs an active hierarchy.
  bool ListsClassOrAncestor(TClass cls);
  // The classes of ClassInfos (records missing in 96 are left out); built
  // once until ClassInfos is assigned again.
  const std::vector<TClass>& ResolvedClasses();
  // A change of the class metadata (96) makes the next look-up resolve again.
  void ForgetResolvedClasses() {
    FResolved.clear();
    FResolvedKnown = false;
  }
  // Allowed without a check from INTEGER64 or DATE to ANSISTRING, UTF8STRING
  // or PASSWORD; otherwise 5274 while the type has non-empty values.
  void CheckKindChange(TGenPropKind newKind);

  int32_t Parent = 0;
  void SetParent(int32_t v);
  TGeneratedPropTypeClassInfos& ClassInfos() { return FClassInfos; }
  void SetClassInfos(const std::vector<int32_t>& idents);
  // The item's name when it has one, else the stored text.
  std::string GetPropName() const {
    std::string name = const_cast<TGeneratedPropType*>(this)->TReferentItem::Name();
    return name.empty() ? FPropName : name;
  }
  void SetPropName(const std::string& v) { FPropName = v; }
  std::string QVPropComm;
  TGenPropKind GetKind() const { return FKind; }
  void SetKind(TGenPropKind v);
  const std::string& GetTypeName() const { return FTypeName; }
  // 4132 (raised, name unchanged) for a name that is no identifier, in a
  // loaded collection.
  void SetTypeName(const std::string& v);
  int32_t QVEnumLink = 0;
  int32_t QVPropRefID = 0;
  TqvPresetMode YNXPreset = pmNone;
  void SetYNXPreset(TqvPresetMode v);
  std::string StringMask;
  uint8_t GetFlags() const { return FFlags; }
  void SetFlags(uint8_t v) { FFlags = v; }
  bool HasPropFlag(int32_t bit) const { return (FFlags >> bit) & 1; }
  // Changes the set only for an item of a loaded collection.
  void SetPropFlag(int32_t bit, bool on);

 private:
  TLinkToGeneratedPropGroup GetParentProp() const { return Parent; }
  void SetParentProp(TLinkToGeneratedPropGroup v) { SetParent(v); }
  TGeneratedPropTypeClassInfos* GetClassInfosProp() const {
    return const_cast<TGeneratedPropTypeClassInfos*>(&FClassInfos);
  }
  void SetClassInfosProp(TGeneratedPropTypeClassInfos* v);
  dynstr020 GetPropNameProp() const { return GetPropName(); }
  void SetPropNameProp(dynstr020 v) { SetPropName(v); }
  dynstr040 GetPropCommProp() const { return QVPropComm; }
  void SetPropCommProp(dynstr040 v) { QVPropComm = v; }
  TGenPropKind GetKindProp() const { return FKind; }
  void SetKindProp(TGenPropKind v) { SetKind(v); }
  dynstr040 GetTypeNameProp() const { return FTypeName; }
  void SetTypeNameProp(dynstr040 v) { SetTypeName(v); }
  TLinkToEnumTypeInfo GetEnumLinkProp() const { return QVEnumLink; }
  void SetEnumLinkProp(TLinkToEnumTypeInfo v) { QVEnumLink = v; }
  TLinkToRefColID GetPropRefIDProp() const { return QVPropRefID; }
  void SetPropRefIDProp(TLinkToRefColID v) { QVPropRefID = v; }
  TqvPresetMode GetYNXPresetProp() const { return YNXPreset; }
  void SetYNXPresetProp(TqvPresetMode v) { SetYNXPreset(v); }
  dynstr040 GetStringMaskProp() const { return StringMask; }
  void SetStringMaskProp(dynstr040 v) { StringMask = v; }
  TGeneratedPropFlags GetFlagsProp() const;
  void SetFlagsProp(TGeneratedPropFlags v);
  template <int Bit>
  bool GetFlagProp() const { return HasPropFlag(Bit); }
  template <int Bit>
  void SetFlagProp(bool v) { SetPropFlag(Bit, v); }
  QV_PROPERTIES;
  TGeneratedPropTypeClassInfos FClassInfos;
  std::string FPropName, FTypeName;
  TGenPropKind FKind = GEN_PROP_KIND_ANSISTRING;
  uint8_t FFlags = 0;
  std::vector<TClass> FResolved;
  bool FResolvedKnown = false;
};

class TRefGeneratedPropType : public TGeneratedPropType {
  QV_CLASS(TRefGeneratedPropType, TGeneratedPropType)
 public:
  using TGeneratedPropType::TGeneratedPropType;
};
class TOrderGeneratedPropType : public TGeneratedPropType {
  QV_CLASS(TOrderGeneratedPropType, TGeneratedPropType)
 public:
  using TGeneratedPropType::TGeneratedPropType;
};

class TGeneratedPropTypes : public TReferentCollectionOf<TGeneratedPropType> {
  QV_CLASS(TGeneratedPropTypes, TReferentCollection)
 public:
  TGeneratedPropTypes() = default;
  // The sub-collection "ClassInfos" is stored as "GeneratedPropInfos".
  std::string GetFieldName(const std::string& name) override;
};

class TGeneratedPropData : public TReferentItem {
  QV_CLASS(TGeneratedPropData, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  // Order 0: the 10-byte key of (QVTypeIdent, ObjectRefNo, ObjectIdent).
  std::string GetSecondaryOrderKeyOf(int32_t order) override;
  // PropertyVal of a PASSWORD-kind type.
  bool IsHiddenProp(const std::string& name) override;
  int32_t QVTypeIdent = 0;
  int16_t ObjectRefNo = 0;
  int32_t ObjectIdent = 0;
  const std::string& GetPropertyVal() const { return FPropertyVal; }
  // In a loaded collection at most 1024 bytes (2048 for UTF8STRING types);
  // 5098 otherwise. Anything while loading.
  void SetPropertyVal(const std::string& v);

 private:
  std::string GetPropertyValProp() const { return FPropertyVal; }
  void SetPropertyValProp(std::string v) { SetPropertyVal(v); }
  QV_PROPERTIES;
  std::string FPropertyVal;
};

class TGeneratedPropDatas : public TReferentCollectionOf<TGeneratedPropData> {
  QV_CLASS(TGeneratedPropDatas, TReferentCollection)
 public:
  TGeneratedPropDatas() { SetSecondaryOrderCount(1); }
  // Logs 4120 and deletes the duplicate.
  void SecondaryOrderDuplicate(TSecondaryOrder* order, const std::string& key, TReferentItem* item,
                               TReferentItem* other) override;
  // Duplicates left by the load (the order kept the later item): 4120, deleted.
  void AfterLoad(uint8_t kind) override;
  // True at the first non-empty value of the type.
  bool HasValues(int32_t typeIdent);
};

// The 10-byte key of order 0 (type alone: objectRefNo and objectIdent 0).
std::string GeneratedPropDataKey(int32_t typeIdent, int16_t objectRefNo = 0, int32_t objectIdent = 0);
// The data item of (collection number, object ident, type) in 165 (waited
// for); created and posted when create is asked and the collection takes new
// items; else nullptr.
TGeneratedPropData* FindOrCreatePropData(int32_t number, int32_t objectIdent, bool create, int32_t typeIdent);
// The stored text of the item's value of a type; empty without data item.
void GetGeneratedPropValue(TReferentItem* item, int32_t typeIdent, std::string& text);
// Stores the text (type 0: nothing; an empty text creates no data item).
void SetGeneratedPropValue(TReferentItem* item, int32_t typeIdent, const std::string& text);
// The first type of 164 (waited for) named "gen" + QVTypeName (case ignored),
// active in its hierarchy, applying to cls.
bool FindGeneratedPropType(const std::string& propName, TClass cls, TClass& classFound, TGeneratedPropType*& type);
// The first active type whose QVEnumLink is value.
bool FindGeneratedPropTypeByEnum(int32_t value, TGeneratedPropType*& type);
// The type of an ident in 164 (not waited for); nullptr when none.
TGeneratedPropType* FindGeneratedPropTypeByIdent(int32_t typeIdent);

// ---- the value seen on an item, per kind --------------------------------------------
// The property type, getter and setter of a kind (index = type ident), with
// the stored predicate (the item belongs to its collection).
struct TGenPropAccessors {
  const TTypeInfo* Type = nullptr;
  TPropGetProc Getter = nullptr;
  TPropSetProc Setter = nullptr;
  TPropStoredProc Stored = nullptr;
};
TGenPropAccessors GetGenPropAccessors(TGenPropKind kind);
// The companion of a PASSWORD property: reads empty, ignores writes.
TGenPropAccessors GetGenPropHiddenAccessors();
// The value a stored text shows on an item, and the text a value stores
// (false: the value is ignored).
TPropValue GenPropValueOfText(TGenPropKind kind, const std::string& stored);
bool GenPropTextOfValue(TGenPropKind kind, const TPropValue& value, std::string& stored);
// A descriptor made for a PASSWORD-kind generated property.
bool IsSecretGeneratedProp(const TPropInfo* prop);
// A data item whose type is of kind PASSWORD.
bool IsSecretGeneratedPropData(TReferentItem* item);

// Lists, for an item class, the generated properties of the active types
// that apply to it. Register it for the classes that carry them
// (RegisterCustPropEnumerator<TGeneratedPropEnumerator>(cls)).
class TGeneratedPropEnumerator;
void RegisterGeneratedPropEnumerator(TClass itemClass);
// Appends the descriptors that enumerator lists for itemClass (nothing until
// the types have loaded). With byAncestors the types whose class list holds
// itemClass or an ancestor of it (else AppliesToClass); with companions also,
// after each PASSWORD type, its hidden companion "gen" + QVTypeName +
// "Decrypted" (reads empty, ignores writes). Answers the number appended.
int32_t AddGeneratedPropInfos(TClass itemClass, TPropList& list, bool byAncestors = false, bool companions = false);

// Leaves the data items of PASSWORD-kind types out of what a writer writes
// (exports and dumps add it; the net stream between servers does not).
class TSecretGenPropDataFilter : public TChainNetWriterFilterClass {
 public:
  void Allows(TNetWriter& writer, TSortCollection* collection, bool& allow, TIdentItem* item) override;
};

// Registers the classes of this module and installs the class-name hooks.
void InitClassInfos();

}  // namespace qv
