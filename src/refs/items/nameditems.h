#pragma once
// Named items: the bases of nearly every catalogue item class. Items with a
// name and an alternative-language name, classifier items with a code, an
// external code and a record status (draft, inactive, active, deleted),
// their visual and sales variants, items with currency bans, items that point
// at a trade object, and the priority collection of ordered catalogue
// collections. Also the module's rights and preset checks. Codes are
// allocated and verified by the code controller (refs/codeuniv.h).
// Contract: docs/reference-data.md "Named items".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/object/stdtypes.h"
#include "base/text/compacttext.h"
#include "refs/model/classifier.h"
#include "refs/items/priority.h"
#include "refs/model/provider.h"
#include "refs/values/qv7types.h"
#include "refs/model/referent.h"

namespace qv {

QV_EXCEPTION_CLASS(Eqv7BasicError, TInterfacedException)

constexpr int32_t kMaxNameLength = 40;
// "No colour" of the visual items' colours.
constexpr int32_t kNoColor = 0x1FFFFFFF;

QV_ENUM(TSalesOption, soCheckStart, soCheckEnd)
QV_SET_NAME(TSalesOptions, TSalesOption)
QV_ENUM(TCurrencyBanType, cbtUnknown, cbtCOT, cbtUOT, cbtDefaulterType)

// Preset restriction bits.
enum : uint8_t { prNoTreeChildren = 4, prNoLeafChildren = 8, prNoDelete = 16 };

// GUID {48074210-B80B-4C7F-A2D7-109ECB5EFE50}
class IPresetItem : public virtual IInterface {
 public:
  virtual uint8_t GetPresetRestrictions(TqvPresetMode mode) = 0;
};

// A named classifier item reached by code that does not know its class.
// GUID {B7F909EE-AE7B-40F7-B71A-5718EF155C3C}
class INamedClassifierItem : public virtual IClassifierItem {
 public:
  virtual int32_t GetMainParentIdent() = 0;
  // The main parent; nil when there is none (or it is no classifier item).
  virtual TIntfPtr<IClassifierItem> iGetMainParent() = 0;
  virtual bool GetActiveHierarchy() = 0;
  virtual TRecordStatus GetStatus() const = 0;
};

// Process-wide values of the module.
extern const char* const NamePropNames[2];  // "Name", "AltName"
extern std::string ReferenceSourceServer;   // "II" until start-up sets it
extern std::string LocalDatabaseFolder;
// Availability of an item at a sale point (registered by the schedules).
class IAvailabilityChecker {
 public:
  virtual ~IAvailabilityChecker() = default;
  virtual bool IsAvailable(int32_t salePoint, int32_t collectionNumber, double dateTime, int32_t ident) = 0;
};
extern IAvailabilityChecker* AvailabilityChecker;
// The preset check run by CheckCanEdit of named items (kind, item).
using TPresetEditHook = void (*)(int32_t kind, TReferentItem* item);
extern TPresetEditHook PresetEditHook;

// Installs the preset hook and the three rights hooks; later calls do nothing.
void InitNamedItems();

// ---- rights and presets ----------------------------------------------------------
// Rights are granted by number: 0..253 held, object rights 0..15998 held.
bool HasRight(int32_t right);
// 610 for 0 < right < 256 not held (that is 254 and 255).
void CheckRight(int32_t right);
bool HasObjectRight(int32_t right, TReferentItem* item, bool flag);
void CheckObjectRight(TReferentItem* item, int32_t right);
int32_t GetRightForEditKind(int32_t kind, TReferentCollection* collection);
TqvPresetMode GetPresetMode();
uint8_t GetPresetRestrictions(TReferentItem* item);
// 513 for a delete (kind 2) of an item with prNoDelete; 516 for a leaf (3)
// or tree (4) child added to an item that refuses them.
void CheckPresetEdit(int32_t kind, TReferentItem* item);
void EmptyItemHook(TReferentItem* item);
uint8_t IfThenByte(bool flag, uint8_t a, uint8_t b);
// 1 day first, 2 year first, 0 month first (decided by the first of D, E,
// Y, M in the format, any case; none: 0).
int32_t GetDateFormatOrder(const std::string& format);

// ---- item classes ----------------------------------------------------------------

class TNamedItem : public TReferentItem {
  QV_CLASS(TNamedItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  virtual int32_t NamedItemKind() const { return 3; }
  void GetName(std::string& name) override { name = FName; }
  void SetName(const std::string& name) override { SetItemName(name); }
  void GetLangName(int32_t language, std::string& name) override { name = language == 1 ? FAltName : FName; }
  virtual void SetItemName(const std::string& v);
  virtual void SetAltName(const std::string& v);
  int32_t GetSourceIdent() const override { return FSourceIdent; }
  void SetSourceIdent(int32_t v) override { FSourceIdent = v; }
  bool IsSourceIdentStored() const override { return true; }
  void CheckCanEdit(int32_t editKind) override;
  void Validate() override;

 private:
  dynstr040 GetNameProp() const { return FName; }
  void SetNameProp(dynstr040 v) { SetItemName(v); }
  dynstr040 GetAltNameProp() const { return FAltName; }
  void SetAltNameProp(dynstr040 v) { SetAltName(v); }
  QV_PROPERTIES {
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
  }
  std::string FName, FAltName;
  int32_t FSourceIdent = 0;
};

class TClassifierItemBase : public TClassifierItem {
  QV_CLASS(TClassifierItemBase, TClassifierItem)
 public:
  using TClassifierItem::TClassifierItem;
  // Order -1 of a priority collection: the item's priority key.
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;
  // When the classifier has a priority leaf collection, the children of each
  // priority collection are copied in its priority order.
  void ServerAssignChildren(TReferentItem* source, int32_t origin, const std::string& serverName,
                            const std::vector<TReferentItem*>& list) override;
};

class TCustomNameOnlyClassifierItem : public TClassifierItemBase {
  QV_CLASS(TCustomNameOnlyClassifierItem, TClassifierItemBase)
 public:
  using TClassifierItemBase::TClassifierItemBase;
  virtual std::string GetAltName() const { return FAltName.str(); }
  virtual void SetAltName(const std::string& v);
  virtual std::string GetItemName() const { return FName.str(); }
  virtual void SetItemName(const std::string& v);
  void GetName(std::string& name) override { name = GetItemName(); }
  void SetName(const std::string& name) override { SetItemName(name); }
  void GetLangName(int32_t language, std::string& name) override {
    name = language == 1 ? GetAltName() : GetItemName();
  }
  int32_t GetSourceIdent() const override { return FSourceIdent; }
  void SetSourceIdent(int32_t v) override { FSourceIdent = v; }
  bool IsSourceIdentStored() const override { return true; }
  bool GetAssignChildsOnServer() const override { return FAssignChildsOnServer; }
  void SetAssignChildsOnServer(bool v) override { FAssignChildsOnServer = v; }
  void CheckCanEdit(int32_t editKind) override;
  void Validate() override;
  std::string GetDescription() const override;

 protected:
  dynstr040 GetNameProp() const { return GetItemName(); }
  void SetNameProp(dynstr040 v) { SetItemName(v); }
  dynstr040 GetAltNameProp() const { return GetAltName(); }
  void SetAltNameProp(dynstr040 v) { SetAltName(v); }

 private:
  // Every classifier item carries both names, often empty or short.
  TCompactText FName, FAltName;
  int32_t FSourceIdent = 0;
  bool FAssignChildsOnServer = false;
};

class TNameOnlyClassifierItem : public TCustomNameOnlyClassifierItem {
  QV_CLASS(TNameOnlyClassifierItem, TCustomNameOnlyClassifierItem)
 public:
  using TCustomNameOnlyClassifierItem::TCustomNameOnlyClassifierItem;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
  }
};

class TCustomNamedClassifierItem : public TCustomNameOnlyClassifierItem, public INamedClassifierItem {
  QV_CLASS(TCustomNamedClassifierItem, TCustomNameOnlyClassifierItem)
 public:
  using TCustomNameOnlyClassifierItem::TCustomNameOnlyClassifierItem;
  ~TCustomNamedClassifierItem() override;

  class Meta : public TCustomNameOnlyClassifierItem::Meta {
   public:
    // An item whose parent collection is the classifier: its main parent.
    TReferentItem* FindParentInClassifier(TClassifier* classifier, TReferentItem* item) const override;
    // "Code=?" and "ExtCode=?" for the code properties the class publishes.
    void ListAutoValueProps(TStringList* list) const override;
    // Entries "Code" and "ExtCode" (any case) take the next codes of the
    // collection's running sequences.
    void FillAutoValueProps(int32_t number, TStringList* list) const override;
    // 483 for a parent in another collection than GetParentRefNo's.
    void ValidateLinkedItem(TReferentItem* parent) const override;
  };

  // The number of the collection that holds the parent items (0: none).
  virtual int32_t GetParentRefNo() const { return 0; }
  bool HasStatusProperty() const { return ClassType()->FindProp("Status") != nullptr; }

  TRecordStatus GetStatus() const override { return FStatus; }
  // Activation checks the codes at once, except while the item is read from
  // a stream: the stream may give Status before ExtCode, so the check then
  // runs when the read is done.
  virtual void SetStatus(TRecordStatus value);
  virtual void StatusChanging(TRecordStatus& status);
  void StreamReadStarting() override;
  void StreamReadDone(bool completed) override;
  virtual void ValidateActivation() {}
  virtual void ValidateDeactivation();
  int32_t GetCode() override { return FCode; }
  void SetCode(int32_t v) override { SetItemCode(v); }
  virtual void SetItemCode(int32_t v) { FCode = v; }
  virtual int32_t GetItemCode() const { return FCode; }
  int32_t GetExtCode() const { return FExtCode; }
  virtual void SetExtCode(int32_t v) { FExtCode = v; }
  virtual TReferentItem* GetCodeHolder() { return this; }
  // Checks Code and ExtCode with the code controller.
  virtual void UpdateCodeRegistration(bool deleted);
  virtual void RegisterUniqueCode(int32_t code, const std::string& propName, bool deleted);
  // A free code of this item's collection and property, preferring
  // preferred and leaving the item itself out.
  virtual int32_t GetFreeCode(const std::string& propName, int32_t preferred);

  // Main parent: the parent item in collection GetParentRefNo, cached.
  virtual TReferentItem* GetMainParent();
  int32_t GetMainParentIdent() override { TReferentItem* p = GetMainParent(); return p ? p->GetIdent() : 0; }
  TIntfPtr<IClassifierItem> iGetMainParent() override;
  virtual bool IsParentInactive(TReferentItem* item);
  virtual bool IsParentActive();
  virtual void CheckMainParentRights();
  bool GetActiveHierarchy() override { return !IsDestroying() && IsActive(); }

  // Children pointing at this item through their parent link do not count
  // as links to it (a parent can be deactivated under active children).
  bool AcceptsLinksFrom(TReferentCollection* collection) override;
  // Before a server write that would delete an active item with children,
  // the item's deactivation checks run.
  TReferentItem* GetItemForServerWrite(int32_t mode, TActionItem* action, const std::string& station) override;
  bool IsUsable() override { return FStatus != rsDeleted; }
  bool IsDeleted() override { return FStatus == rsDeleted; }
  bool IsActive() override;
  void Validate() override;
  void CheckRights() override;
  void SetEditing(bool value) override;
  void SetCollection(TReferentCollection* collection) override;
  void RemoveFromCollection() override;
  // While the collection copies items: Status becomes rsDraft, Code and
  // ExtCode take free codes; otherwise every property is copied.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  // A fresh child (new, no ident being assigned) that publishes Code or
  // ExtCode takes free codes inside its edit, then has them checked.
  void AddChild(TReferentItem* child, bool isLeaf) override;
  bool IsDestroying() const { return FDestroying; }
  bool InParentCheck = false;

 protected:
  int32_t FCode = 0;
  int32_t FExtCode = 0;
  TRecordStatus FStatus = rsDraft;
  // Accessors the published lists of the named classes share.
  int32_t GetCodeProp() { return GetCode(); }
  void SetCodeProp(int32_t v) { SetCode(v); }
  int32_t GetMainParentIdentProp() { return GetMainParentIdent(); }
  TRecordStatus GetStatusProp() const { return GetStatus(); }
  void SetStatusProp(TRecordStatus v) { SetStatus(v); }

 private:
  void AssignCodes();
  bool IsWrittenByServerTransaction();
  TIntfPtr<IReferentItem> FMainParent;
  bool FDestroying = false;
  bool FStreamRead = false;         // between StreamReadStarting and StreamReadDone
  bool FCodeCheckPending = false;   // activated during the read, codes not checked yet
  TRecordStatus FStatusBeforeRead = rsDraft;
  // Checks the codes as those of an active item; the status becomes restore on failure.
  void CheckCodesAsActive(TRecordStatus restore);
  bool GetActiveHierarchyProp() { return GetActiveHierarchy(); }
  QV_PROPERTIES { QV_PROP_RO(ActiveHierarchy, GetActiveHierarchyProp); }
};

class TNamedClassifierItem : public TCustomNamedClassifierItem {
  QV_CLASS(TNamedClassifierItem, TCustomNamedClassifierItem)
 public:
  using TCustomNamedClassifierItem::TCustomNamedClassifierItem;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_PROP(Code, GetCodeProp, SetCodeProp);
    QV_PROP_RO(MainParentIdent, GetMainParentIdentProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
  }
};

class TCustomVisualNamedClassifierItem : public TCustomNamedClassifierItem {
  QV_CLASS(TCustomVisualNamedClassifierItem, TCustomNamedClassifierItem)
 public:
  using TCustomNamedClassifierItem::TCustomNamedClassifierItem;
  virtual int32_t GetVisualType_Image() const { return FImage; }
  virtual void SetVisualType_Image(int32_t v) { FImage = v; }
  int32_t VisualType_BColor = kNoColor;
  int32_t VisualType_TextColor = kNoColor;
  TButtonStyle VisualType_Flags = bsPictureTop;

 protected:
  int32_t FImage = 0;
};

class TVisualNamedClassifierItem : public TCustomVisualNamedClassifierItem {
  QV_CLASS(TVisualNamedClassifierItem, TCustomVisualNamedClassifierItem)
 public:
  using TCustomVisualNamedClassifierItem::TCustomVisualNamedClassifierItem;

 protected:
  int32_t GetImageProp() const { return GetVisualType_Image(); }
  void SetImageProp(int32_t v) { SetVisualType_Image(v); }

 private:
  QV_PROPERTIES {
    QV_PROP(Code, GetCodeProp, SetCodeProp);
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_PROP_RO(MainParentIdent, GetMainParentIdentProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_PROP(VisualType_Image, GetImageProp, SetImageProp);
    QV_PROP(VisualType_BColor, VisualType_BColor, VisualType_BColor);
    QV_PROP(VisualType_TextColor, VisualType_TextColor, VisualType_TextColor);
    QV_PROP(VisualType_Flags, VisualType_Flags, VisualType_Flags);
  }
};

class TVisualSalesClassifierItem : public TVisualNamedClassifierItem {
  QV_CLASS(TVisualSalesClassifierItem, TVisualNamedClassifierItem)
 public:
  using TVisualNamedClassifierItem::TVisualNamedClassifierItem;
  // Bits 0 (soCheckStart) and 1 (soCheckEnd) of SalesTerms_Flag.
  bool GetUseSale(int32_t index) const;
  void SetUseSale(int32_t index, bool value);
  void InitNewItem(TReferentItem* source) override;
  // False before the start or from the stop on (when checked); else the
  // availability checker (true without one).
  bool IsSaleAllowed(int32_t salePoint, double dateTime);
  TSalesOptions SalesTerms_Flag;
  double SalesTerms_StartSale = 0;
  double SalesTerms_StopSale = 0;
  int16_t RightLvl = 0;
  int32_t AvailabilitySchedule = 0;

 private:
  bool GetUseStartSale() const { return GetUseSale(0); }
  void SetUseStartSale(bool v) { SetUseSale(0, v); }
  bool GetUseStopSale() const { return GetUseSale(1); }
  void SetUseStopSale(bool v) { SetUseSale(1, v); }
  QV_PROPERTIES {
    QV_PROP(SalesTerms_Flag, SalesTerms_Flag, SalesTerms_Flag);
    QV_PROP(SalesTerms_StartSale, SalesTerms_StartSale, SalesTerms_StartSale);
    QV_PROP(SalesTerms_StopSale, SalesTerms_StopSale, SalesTerms_StopSale);
    QV_PROP(RightLvl, RightLvl, RightLvl);
    QV_PROP(AvailabilitySchedule, AvailabilitySchedule, AvailabilitySchedule).Stored(false);
    QV_PROP(UseStartSale, GetUseStartSale, SetUseStartSale).Stored(false);
    QV_PROP(UseStopSale, GetUseStopSale, SetUseStopSale).Stored(false);
  }
};

// One banned currency: its ident is the currency's ident.
class TCurrencyBan : public TIntegerID {
  QV_CLASS(TCurrencyBan, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  TCurrencyBanType BanType = cbtUnknown;
  int32_t ItemIdent = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(BanType, BanType, BanType);
    QV_PROP(ItemIdent, ItemIdent, ItemIdent);
  }
};

class TCurrencyBans : public TFieldedSortCollection {
  QV_CLASS(TCurrencyBans, TFieldedSortCollection)
 public:
  TCurrencyBans() : TFieldedSortCollection(TCurrencyBan::ClassInfo(), 2, 2) {}
  class Meta : public TFieldedSortCollection::Meta {
   public:
    // Storage field of a ban row: "CURRENCY" (the key), "ITEMIDENT" (the
    // owner: the list's parent link), "BANTYPE" (the kind of owner: the
    // bans of order types and defaulter types share one table).
    std::string GetFieldName(const std::string& propName) const override;
    // The ban type of the owners' class (GetBanType).
    int32_t GetParentRefNoValue(TReferentCollection* parent) const override;
  };
};

class TCustomCurrenciesBannedItem : public TCustomVisualNamedClassifierItem {
  QV_CLASS(TCustomCurrenciesBannedItem, TCustomVisualNamedClassifierItem)
 public:
  using TCustomVisualNamedClassifierItem::TCustomVisualNamedClassifierItem;
  class Meta : public TCustomVisualNamedClassifierItem::Meta {
   public:
    // One Boolean reference property per currency (collection 52): true
    // while the currency is allowed; the currencies offered are those
    // AcceptsBanCurrency accepts.
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  virtual bool AcceptsBanCurrency(TReferentItem* currency);
  // Each concrete class answers its own ban type.
  virtual TCurrencyBanType GetBanType() const { return cbtUnknown; }
  virtual bool IsBanCurrency(TReferentItem* currency) { return true; }
  bool IsBanned(int32_t currency) const;
  bool IsCurrencyAllowed(int32_t currency) const { return !IsBanned(currency); }
  void SetCurrencyAllowed(int32_t currency, bool allowed);
  TCurrencyBans& Bans() { return FBans; }
  void SetBans(const TCurrencyBans& source);
  int32_t GetDepartCode() const { return FDepartCode; }
  // 5069 outside 0..99.
  void SetDepartCode(int32_t value);

 private:
  TCurrencyBans* GetBansProp() const { return const_cast<TCurrencyBans*>(&FBans); }
  void SetBansProp(TCurrencyBans* v) {
    if (v && v != &FBans) SetBans(*v);
  }
  QV_PROPERTIES { QV_PROP(Bans, GetBansProp, SetBansProp); }
  TCurrencyBans FBans;

 protected:
  int32_t FDepartCode = 0;
};

// The collections of currency-ban items store Bans as "CurrenciesBans".
class TCurrenciesBannedItems : public TReferentCollection {
  QV_CLASS(TCurrenciesBannedItems, TReferentCollection)
 public:
  std::string GetFieldName(const std::string& name) override;
};

class TTradeObjReferentItem : public TClassifierItemBase {
  QV_CLASS(TTradeObjReferentItem, TClassifierItemBase)
 public:
  using TClassifierItemBase::TClassifierItemBase;
  virtual bool ShowsTradeObjectKind() { return true; }
  // The item ObjectSifr of the collection TradeObject refers to.
  TReferentItem* GetReferencedObject();
  std::string GetRefCollName() const;
  void GetLangName(int32_t language, std::string& name) override;
  void GetName(std::string& name) override { GetLangName(0, name); }
  TTradeObj TradeObject = toNone;
  int32_t ObjectSifr = 0;

 private:
  std::string GetRefCollNameProp() const { return GetRefCollName(); }
  QV_PROPERTIES {
    QV_PROP(TradeObject, TradeObject, TradeObject);
    QV_PROP(ObjectSifr, ObjectSifr, ObjectSifr);
    QV_PROP_RO(refCollName, GetRefCollNameProp).Stored(false);
  }
};
// The collection number a trade-object value refers to (0: none).
int32_t TradeObjCollectionNumber(TTradeObj value);

// ---- predicates ------------------------------------------------------------------
bool IsNamedStatusItem(TReferentItem* item);
TRecordStatus GetItemStatus(TReferentItem* item);
bool IsItemStatusActive(TReferentItem* item);
bool IsItemActiveInHierarchy(TReferentItem* item);
// IsItemActiveInHierarchy as a filter of item searches.
TIntfPtr<IItemFilter> IsActiveItemFilter();
bool IsItemStatusDeleted(TReferentItem* item);
bool HasCodeProperty(TReferentItem* item);
bool HasExtCodeProperty(TReferentItem* item);
bool ClassHasStatusProperty(TClass cls);
bool IsInRemoteLoadedCollection(TReferentItem* item);
// GetParentRefNo of the classifier's item class (0 for other classes).
int32_t GetClassifierParentRefNo(TClassifier* classifier);
// GetParentRefNo of a named classifier item class (0 for other classes).
int32_t GetClassParentRefNo(TClass cls);
// collection is a leaf collection of the item's classifier, or the item's own
// collection when tree is clear or the classifier links a tree.
bool IsChildCollectionOf(TReferentItem* item, TReferentCollection* collection, bool tree);

// ---- the priority collection of the catalogue ------------------------------------
class TPriorityCollection : public TCustomPriorityCollection {
  QV_CLASS(TPriorityCollection, TCustomPriorityCollection)
 public:
  TPriorityCollection() = default;
  virtual void CheckPriorityConflict(TReferentItem* item, TReferentItem* other);
  virtual bool IsItemInPriorityOrder(TReferentItem* item);
  virtual bool CanSharePriority(TReferentItem* item, TReferentItem* other, std::string& reason);
  virtual void PriorityChanged(TReferentItem* item) {}
  virtual bool UsesPriorityOrder() { return true; }
  virtual bool IsPriorityOrderOff() { return false; }
  virtual bool RequiresUniquePriority() { return false; }
  // Deleted status items stay out of walks.
  bool IncludeInPriorityOrder(TReferentItem* item) override;
  void UpdateItemPriority(TReferentItem* item, TReferentItem* other) override;
  TReferentItem* FindAtPriorityPlace(const std::string& key);
  TReferentItem* FindInPriorityOrder(TReferentItem* item);
  void CheckPriorityPlaceRelease(TReferentItem* item, bool notify);
  void DeleteItem(TReferentItem* item, bool notify, const std::string& station, bool fromEvent = false,
                  TRefDataVersion newVersion = 0, bool noWait = false) override;
};

}  // namespace qv
