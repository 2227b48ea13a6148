#pragma once
// Check items: the base of every stored item of an order (the order, its
// sessions, dishes and sub-items, payment lines, bindings, receipts and the
// cash server's own records), with its number unique within the order
// (UNI), its GUID, the reference item it stands for (Sifr in RefColNum),
// creator and author with their roles, the owning session, validation
// against the cash state and the copy rules. TCheckItemList is the owning
// list of check items with its owner and look-ups by UNI, class and GUID.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "catalogue/unigen.h"
#include "orders/drawitem.h"
#include "refs/model/referent.h"

namespace qv {

class TCheckItem;
class TDataProvider;
class TCheckItemList;
class TOrderSessionBase;
class TOrderSessionsBase;

QV_ENUM(TPrintFlag, pfNo, pfNow, pfLater, pfPrinted, pfError)

// An order session: (session UNI, order ident, visit); all zero is none.
struct TSessionKey {
  int32_t SessionUNI = 0;
  int32_t OrderIdent = 0;
  int32_t Visit = 0;
  bool IsEmpty() const { return SessionUNI == 0 && OrderIdent == 0 && Visit == 0; }
  bool operator==(const TSessionKey&) const = default;
};

// The station's cash state as the order model consults it. Counting through
// it does nothing: the state lives as long as its station item.
class ICashStateIntf : public virtual IInterface {
 public:
  static constexpr const char* IID = "{9C1D6E2A-5B47-4F0E-9E33-2A8D51C7B604}";
  virtual int32_t GetTradeGroupIdent() = 0;
  virtual int32_t GetEmployeeID() = 0;
  virtual void SetEmployeeID(int32_t id) = 0;
  // Order ident in the low, visit in the high 32 bits.
  virtual int64_t GetCurrentOrderKey() = 0;
  virtual void SetCurrentOrder(int32_t orderIdent, int32_t visit) = 0;
  virtual int32_t GetRestaurantIdent() = 0;
  virtual void SetRestaurantIdent(int32_t id) = 0;
  virtual TSessionKey GetCurrentSessionKey() = 0;
  virtual void SetCurrentSession(const TSessionKey& key) = 0;
  virtual bool CanUseItem(TReferentItem* item, bool checkRights, bool checkPeriod) = 0;
  // employee nil: the current employee; right 0 is always held.
  virtual bool HasRight(int32_t right, TReferentItem* employee) = 0;
  virtual bool GetParamBool(int32_t id) = 0;
  virtual int64_t GetParamValue(int32_t id) = 0;
  // The cash server's shift information (0 while the state has none).
  virtual int32_t GetCurrentCommonShift() { return 0; }
  virtual int32_t GetBasicCurrencyIdent() { return 0; }
  virtual int32_t GetNationalCurrencyIdent() { return 0; }
};

class ICheckItemList;

// How plug-ins and scripts see an item; classes that add to it keep these
// methods first.
class ICheckItem : public virtual IInterface {
 public:
  static constexpr const char* IID = "{5311878B-4A06-46D6-8BA8-61ECFE84007F}";
  virtual TObject* GetObject() = 0;
  virtual int32_t GetMainParentIdent() = 0;
  virtual int32_t GetRefColNum() const = 0;
  virtual bool IsEditable() = 0;
  virtual ICheckItem* GetSession() = 0;
  virtual ICheckItemList* GetSessionsIntf() = 0;
  virtual TReferentItem* GetRefItem() = 0;
  virtual int32_t GetUNI() const = 0;
  virtual int64_t GetPropValue(const std::string& name, int64_t defaultValue) = 0;
  // The list held by an object-valued property; nil when there is none.
  virtual ICheckItemList* GetPropList(const std::string& name) = 0;
};

class ICheckItemList : public virtual IInterface {
 public:
  static constexpr const char* IID = "{ED37F864-E9C6-4B24-BF94-8226C1BFDE78}";
  virtual ICheckItem* FindByUNI(int32_t uni) = 0;
  virtual int32_t IndexOfUNI(int32_t uni) = 0;
  virtual int32_t IndexOfRefItem(TReferentItem* refItem) = 0;
  virtual int64_t GetOwnerKey() = 0;
  virtual int32_t GetCount() = 0;
  virtual ICheckItem* GetItem(int32_t index) = 0;
  virtual TObject* GetObject() = 0;
};

// ---- the copy rules' per-thread values

// Above zero while a renumbering copy runs: UNI is not copied, and items
// attached to their owner take new numbers.
int32_t RenumberDepth();
// Bit 1: keep the target's GUID (attached items get new ones); bit 2: renumber.
uint8_t CopyFlags();
enum : uint8_t { cfKeepGuid = 1, cfRenumber = 2 };

// Sets both for one copy and restores them on every path.
class TCopyScope {
 public:
  TCopyScope(bool renumber, uint8_t flags);
  ~TCopyScope();
  TCopyScope(const TCopyScope&) = delete;
  TCopyScope& operator=(const TCopyScope&) = delete;

 private:
  bool FRenumber;
  uint8_t FSavedFlags;
};

// target.Assign(source) with the renumbering depth raised.
void AssignRenumbered(TPersistent* target, TPersistent* source);
// target.Assign(source) with CopyFlags = flags (renumbering with bit 2).
void AssignWithFlags(TPersistent* target, TPersistent* source, uint8_t flags);

// ---- check items

class TCheckItem : public TDrawItem, public virtual ICheckItem {
  QV_CLASS(TCheckItem, TDrawItem)
 public:
  TCheckItem();
  explicit TCheckItem(int32_t ident) : TCheckItem() { FIdent = ident; }
  ~TCheckItem() override;

  // A new item of cls (a TCheckItem class) with that Sifr.
  static TCheckItem* CreateWithSifr(TClass cls, int32_t sifr);
  // A copy of the same class; a failure is logged (3448) and answers nil.
  TCheckItem* Clone();
  // The item's properties from a net-format string.
  void LoadFromText(const std::string& text);

  // ---- identity
  int32_t GetUNI() const override { return FUNI; }
  // Hands the old number back to the order's generator.
  void SetUNI(int32_t value);
  // 2206 without a session, 2207 when the session has no container.
  void AssignNewUNI();
  virtual std::string GetGuidString() const { return FGuidString; }
  virtual void SetGuidString(const std::string& value) { FGuidString = value; }
  void NewGuid();
  int32_t Sifr = 0;
  int32_t SortOrder = 0;
  int32_t Tag = 0;
  int32_t PackTag = 0;
  std::string StrTag;
  // Four free integers scripts keep on a line (UserTag1..UserTag4): neither
  // stored nor copied.
  std::array<int32_t, 4> UserTags{};
  int32_t iCommonShift = 0;
  uint8_t Seat = 0;
  int32_t GetCreator() const { return FCreator; }
  void SetCreator(int32_t employee);
  int32_t GetAuthor() const { return FAuthor; }
  void SetAuthor(int32_t employee);
  int32_t iCreatorRole = 0;
  int32_t iAuthorRole = 0;
  bool GetModified() const { return FModified; }
  // False clears the flag on every sub-item too.
  void SetModified(bool value);

  // ---- session
  TOrderSessionBase* GetSessionObj() const { return FSession; }
  virtual void SetSession(TOrderSessionBase* session);
  virtual int32_t GetSessionUNI() const;
  virtual void SetSessionUNI(int32_t) {}
  // The session that numbers this item: itself for a session, else Session.
  virtual TOrderSessionBase* NumberingSession();

  // ---- reference item
  TReferentItem* GetRefItem() override;
  int32_t GetRefColNum() const override { return 0; }
  virtual int32_t GetCode();
  std::string GetName();
  virtual std::string GetItemName(int32_t language);
  int32_t GetMainParentIdent() override;

  // ---- values for plug-ins and scripts
  // "Order" and "Visit" with a session: handles of the objects (0 without an order).
  virtual int64_t GetSpecialValue(const std::string& name, int64_t defaultValue);
  int64_t GetPropValue(const std::string& name, int64_t defaultValue) override;
  ICheckItemList* GetPropList(const std::string& name) override;
  TObject* GetObject() override { return this; }
  ICheckItem* GetSession() override;
  ICheckItemList* GetSessionsIntf() override;

  // ---- class-level facts
  class Meta : public TDrawItem::Meta {
   public:
    // The storage table of the class's items ("" where they are not stored).
    virtual std::string TableName() const { return {}; }
    // The class to create for the provider's current record (nil: skip it).
    virtual TClass ClassForRecord(TDataProvider* provider, TCheckItemList* list, TClass defaultClass) const {
      return defaultClass;
    }
  };
  // Whether the item is saved with the items of cls under the order key
  // (order ident low, visit high); an item may put its own order in the key.
  virtual bool BelongsToClass(TClass cls, int64_t& key) const { return InheritsFrom(cls); }
  // The class's table unless an item says otherwise.
  virtual std::string GetTableName() const { return MetaOf<TCheckItem>(ClassType()).TableName(); }

  // ---- storage (the provider's current record)
  // Reads the item from the record, then its own lists.
  virtual void LoadFromProvider(TDataProvider* provider, int64_t key, TCheckItemList* list);
  // Writes the item's own lists, then the item into the record.
  virtual void SaveToProvider(TDataProvider* provider, int64_t key, bool flag);
  virtual void LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) {}
  // The base gives an item without a GUID a new one.
  virtual void SaveChildren(const std::string& prefix, int64_t key, bool flag);

  // ---- copying
  void Assign(TPersistent* source) override;
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  virtual void AttachToOwner(TObject* owner);

  // ---- state
  bool IsOpenOrPrinted() const { return GetState() == disOpened || GetState() == disPrinted; }
  void Reopen(bool flag);
  // Checks an opened item with a reference item; the first finding raises
  // its coded error with a TCheckItemError (ECheckItemError).
  virtual void Validate(ICashStateIntf* cashState, bool recursive);
  bool IsEditable() override;
  // The item takes part in a calculation: opened up to part-closed, and
  // accepted by its container's item filter when one is installed.
  virtual bool IsActive() const;

 protected:
  // The UNI a validation error names (a dish sub-item names its dish's).
  virtual int32_t ErrorUNI() { return FUNI; }
  void SetOwnSession();

 public:
  // The session reference alone: no number is drawn (records read from
  // storage bring their own).
  void SetSessionField(TOrderSessionBase* session) { FSession = session; }
  // Forgets the session of every item this one owns, down to the last level,
  // before an order's sessions go: an owned item may name another session
  // than its owner's, which can be freed first.
  virtual void DropSessionLinks();

 private:
  void ReleaseUNIToGenerator(bool onlyWhenMade);
  std::string GetGuidProp() const { return GetGuidString(); }
  void SetGuidProp(const std::string& v) { SetGuidString(v); }
  int32_t GetCodeProp() { return GetCode(); }
  int32_t GetRefColNumProp() { return GetRefColNum(); }
  QV_PROPERTIES {
    QV_PROP(Sifr, Sifr, Sifr);
    QV_PROP(UNI, GetUNI, SetUNI);
    QV_PROP(GuidString, GetGuidProp, SetGuidProp);
    QV_PROP(SortOrder, SortOrder, SortOrder);
    QV_PROP_RO(Code, GetCodeProp);
    QV_PROP_RO(Name, GetName);
    QV_PROP(iCreator, GetCreator, SetCreator);
    QV_PROP(iAuthor, GetAuthor, SetAuthor);
    QV_PROP(iCreatorRole, iCreatorRole, iCreatorRole);
    QV_PROP(iAuthorRole, iAuthorRole, iAuthorRole);
    QV_PROP(Modified, GetModified, SetModified);
    QV_PROP(Tag, Tag, Tag);
    QV_PROP(PackTag, PackTag, PackTag);
    QV_PROP_RO(RefColNum, GetRefColNumProp).Stored(false);
    QV_PROP(StrTag, StrTag, StrTag);
    QV_PROP(iCommonShift, iCommonShift, iCommonShift);
  }
  int32_t FUNI = 0;
  int32_t FCreator = 0;
  int32_t FAuthor = 0;
  bool FModified = false;
  std::string FGuidString;
  // The class the UNI was taken for (its number goes back to that class).
  std::string FNumberClass;
  TIntfPtr<TReferentItem> FRefItemCache;
  TOrderSessionBase* FSession = nullptr;
};

// Forgets the session of each check item of the list and of everything
// those items own.
void DropSessionLinksIn(TDrawItemList* list);

// The owning list of check items.
class TCheckItemList : public TDrawItemList, public virtual ICheckItemList {
  QV_CLASS(TCheckItemList, TDrawItemList)
 public:
  TClass ItemClass() const override;
  TCheckItemList() = default;
  explicit TCheckItemList(int32_t) {}

  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }

  using TDrawItemList::GetCount;
  int32_t GetCount() override { return TDrawItemList::GetCount(); }
  TCheckItem* GetItem(int32_t index) const { return static_cast<TCheckItem*>(TDrawItemList::GetItem(index)); }
  TCheckItem* GetItem(int32_t index) override { return static_cast<TCheckItem*>(TDrawItemList::GetItem(index)); }
  TObject* GetObject() override { return this; }

  int32_t CarvaneIdent = 0;
  TObject* GetOwner() const { return FOwner; }
  // Attaches every item to owner in order; a failure is raised as 2028
  // (coded) or 2027 (other) and the items after it stay unattached.
  virtual void SetOwner(TObject* owner);
  // The owner alone, attaching nothing.
  void SetOwnerOnly(TObject* owner) { FOwner = owner; }
  // Runs attach for every item in order, with SetOwner's failure rule.
  void AttachItems(const std::function<void(TCheckItem* item)>& attach);
  // The owning container's key: order ident low, visit high; 0 without.
  int64_t GetOwnerKey() override;
  // Added items must be check items and are attached to the owner.
  void Notify(int32_t action, TDrawItem* item) override;
  void Assign(TPersistent* source) override;

  TCheckItem* FindByUNI(int32_t uni) override;
  virtual TCheckItem* FindByUNIAndClass(int32_t uni, TClass cls);
  TCheckItem* FindBySifr(int32_t sifr);
  // Upper-cased and compared exactly; a match of another class is nil.
  virtual TCheckItem* FindByGuid(const std::string& guid, TClass cls);
  int32_t IndexOfUNI(int32_t uni) override;
  int32_t IndexOfRefItem(TReferentItem* refItem) override;
  virtual void ValidateItems(ICashStateIntf* cashState, bool recursive);
  // Clears, then reads the list from a net-format string.
  virtual void LoadFromText(const std::string& text);
  using TItemCallback = std::function<void(TCheckItemList* list, void* context, TCheckItem* item)>;
  // Every item; with deep also the check-item lists its published properties hold.
  void ForEachItem(void* context, const TItemCallback& callback, bool deep);

 private:
  TObject* FOwner = nullptr;
};

// ---- what a check item reads of its session and the session's container;
// the order sessions build on these.

class TOrderSessionBase : public TCheckItem {
  QV_CLASS(TOrderSessionBase, TCheckItem)
 public:
  // A session is its own session.
  TOrderSessionBase() { SetOwnSession(); }
  explicit TOrderSessionBase(int32_t ident) : TOrderSessionBase() { FIdent = ident; }
  // The container whose lines the session holds; nil before it has one.
  virtual TOrderSessionsBase* GetSessions() const { return nullptr; }
  virtual int32_t GetOrderIdent() const { return 0; }
  virtual TPrintFlag GetPrintFlag() const { return pfNo; }
  virtual TPrintFlag GetRemindFlag() const { return pfNo; }
  // The trade group limiting what may be sold (0: none).
  virtual int32_t GetTradeGroupIdent() const { return 0; }
  virtual double GetRemindAt() const { return 0; }
  TOrderSessionBase* NumberingSession() override { return this; }
  int32_t GetSessionUNI() const override { return GetUNI(); }
};

class TOrderSessionsBase : public TCheckItemList, public IOrderSessionList {
  QV_CLASS(TOrderSessionsBase, TCheckItemList)
 public:
  TClass ItemClass() const override;
  TOrderSessionsBase();
  ~TOrderSessionsBase() override;
  // The order's number generator, made on first use.
  IUNIGenerator* GetUNIGenerator();
  bool HasUNIGenerator() const { return FGenerator != nullptr; }
  // What the generator reads: every UNI of the lines, deep.
  void ForEachUNI(const std::function<void(int32_t uni)>& visit) override;
  // No line holds a UNI below the answer. Kept from one walk of the lines
  // on, lowered by every number an item of the container takes and by what
  // every item coming into one of its lists brings; walked again once the
  // container is attached anew or draw items were made by a stream or a
  // list copy, whose numbers come in unseen. The generator's refills ask it
  // instead of walking the whole order each time.
  int32_t LowestUNI() override;
  // An item of the container has this number now.
  void NoteUNI(int32_t uni) {
    if (FLowestKnown && uni < FLowestUNI) FLowestUNI = uni;
  }
  // The item and everything its lists hold came into the container.
  void NoteUNIsOf(TCheckItem* item);
  // The items of the list, deep, came into the container.
  void NoteUNIsIn(TCheckItemList* list);
  // The next LowestUNI walks the lines.
  void ForgetLowestUNI() { FLowestKnown = false; }
  virtual int32_t GetOrderIdent() const { return 0; }
  virtual int32_t GetVisitIdent() const { return 0; }
  // Order ident low, visit high.
  int64_t ContainerKey() const;
  // The order and its visit (nil without an order).
  virtual TObject* GetOrderObject() const { return nullptr; }
  virtual TObject* GetVisitObject() const { return nullptr; }
  // The order is inverted (nothing of it is validated).
  virtual bool IsOrderInverted() const { return false; }
  // Consulted by TCheckItem.IsEditable when set.
  std::function<bool(TCheckItem*)> OnCanEdit;
  // Consulted by TCheckItem.IsActive when set: a calculation of part of the
  // order leaves out the lines it refuses.
  std::function<bool(const TCheckItem*)> ItemFilter;

 protected:
  // The next GetUNIGenerator makes a new one (the order changed).
  void DropUNIGenerator() { FGenerator.reset(); }

 private:
  std::unique_ptr<IUNIGenerator> FGenerator;
  int32_t FLowestUNI = 0;
  bool FLowestKnown = false;
  // DrawItemsMade() at the walk FLowestUNI came from.
  uint64_t FMadeAtWalk = 0;
};

// ---- validation errors

// The details of a validation failure; as the error binding's parameter
// object it answers the chain of causes of its Text. Counts nothing.
class TCheckItemError : public tAutoCreatePersistent, public IXmlErrorStackOwner {
  QV_CLASS(TCheckItemError, tAutoCreatePersistent)
 public:
  TCheckItemError();
  ~TCheckItemError() override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  int32_t UNI = 0;
  int32_t RefID = 0;
  int32_t Sifr = 0;
  tVarRecsStorage* GetText() const { return FText.get(); }
  void SetText(tVarRecsStorage* value);
  // The XML error stack of Text.
  TStringList* GetXmlErrorStack() const override;

 private:
  QV_PROPERTIES {
    QV_PROP(UNI, UNI, UNI);
    QV_PROP(RefID, RefID, RefID);
    QV_PROP(Sifr, Sifr, Sifr);
    QV_PROP(Text, GetText, SetText);
  }
  std::unique_ptr<tVarRecsStorage> FText;
};

// The coded error of a validation, with the failing item's details.
class ECheckItemError : public ProcessErrorException {
  QV_CLASS(ECheckItemError, ProcessErrorException)
 public:
  ECheckItemError(const ProcessErrorException& raised, std::shared_ptr<TCheckItemError> details);
  std::shared_ptr<TCheckItemError> Details;
};

// Raises the coded error of a validation finding with the item's details
// (the UNI it names, its reference item) as ECheckItemError.
[[noreturn]] void ReportCheckItemError(tErrorDescriptor& d, int32_t uni, TReferentItem* ref,
                                       std::initializer_list<TConstArg> args);
[[noreturn]] void ReportCheckItemError(tErrorDescriptor& d, int32_t uni, TReferentItem* ref, TOpenArray args);

// The module's start: the coded errors, the classes found by name, the draw items.
void InitCheckItems();

}  // namespace qv
