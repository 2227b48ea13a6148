#pragma once
// Reference items and reference collections: every piece of reference data
// of the program is a TReferentItem kept, in ident order, in a
// TReferentCollection. The registry of collections is refs/refmanager.h,
// secondary orders and the find family refs/refindex.h. Overview and rules:
// docs/reference-data.md.
//
// Declaring a collection and its items takes a few lines:
//
//   class TCurrency : public TReferentItem {
//     QV_CLASS(TCurrency, TReferentItem)
//    public:
//     using TReferentItem::TReferentItem;
//     int32_t GetCode() override { return FCode; }
//    private:
//     QV_PROPERTIES { QV_FIELD(Code); }
//     int32_t FCode = 0;
//   };
//   QV_REFERENT_COLLECTION(TCurrencies, TCurrency)
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/collections/sortcoll.h"
#include "base/object/referint.h"
#include "base/object/stdtypes.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "refs/model/itemguid.h"
#include "refs/values/referrors.h"

namespace qv {

class TReferentCollection;
class TReferentItem;
class TStream;
class TRefCollectionIndex;
class TSecondaryOrder;
class TDataProvider;
class IItemSaveLoadIntf;
class TRefSynchronizer;
class TActionItem;        // refs/refactions.h
class TActionCollection;  // refs/refactions.h
struct TRefPropType;  // refs/refprops.h
using TRefPropTypes = std::vector<TRefPropType>;

// Item flag bits.
enum : uint16_t {
  rifRecordLocked = 1,
  rifStale = 2,
  rifEditing = 4,
  rifNew = 8,
  rifInRPC = 16,
  rifWrittenThroughServer = 32,
  rifAssignIdent = 64,
  rifCopying = 128,
  rifDestroyPending = 256,
};

// Change kinds of the before/after notifications. Kinds 19 and 20 reach only
// the linked collections, never subscribers.
enum TNotifyChangeType : uint8_t {
  nInserted = 0,
  nUpdated = 1,
  nDeleted = 2,
  nItemDestroied = 3,
  nBlobChanged = 4,
  nOtherInfoChanged = 5,
  nUnlockedOnLogin = 6,
  nParentChanged = 7,
  nTreeChildAdded = 8,
  nLeafChildAdded = 9,
  nTreeChildRemoved = 10,
  nLeafChildRemoved = 11,
  nCollectionLoaded = 12,
  nCollectionDestroied = 13,
  nPriorityOrderChanged = 14,
  nAddedAsChild = 15,
  nRefPropsChanged = 16,
  nRefPropsValuesChanged = 17,
  nDeletedAsChild = 18,
  nLeafAdded = 19,
  nLeafRemoved = 20,
};

// A subscriber of a collection's change notifications: a method (Code) of an
// object. Two entries are the same subscriber when code and object match.
// Bind a member function with NotifyMethod<&T::Method>(object).
using TNotifyCode = void (*)(TObject* self, TReferentCollection* collection, int32_t ident, intptr_t argument,
                             TReferentItem* other, uint8_t origin, TNotifyChangeType change, TReferentItem* item);
struct TNotifyProc {
  TNotifyCode Code = nullptr;
  TObject* Object = nullptr;
  bool operator==(const TNotifyProc& o) const { return Code == o.Code && Object == o.Object; }
};
template <auto Method, class T>
TNotifyProc NotifyMethod(T* object) {
  return {[](TObject* self, TReferentCollection* c, int32_t ident, intptr_t arg, TReferentItem* other,
             uint8_t origin, TNotifyChangeType change, TReferentItem* item) {
            (static_cast<T*>(self)->*Method)(c, ident, arg, other, origin, change, item);
          },
          object};
}
// Subscriber lists: 0 before a change, 1 after it (called directly), 2 after
// it in the task library's synchronised context. At most 100 entries each.
constexpr int32_t kNotifyListCount = 3;
constexpr int32_t kMaxNotifyProcs = 100;

// Load kinds (BeforeLoad/AfterLoad, origin of nCollectionLoaded).
enum : uint8_t { lkLocal = 0, lkServer = 1, lkFailedLocal = 3 };
// The signal a version waiter receives (param1 0 reached, 1 failed).
constexpr int32_t kSignalDataVersion = 16451;

struct TRefLinkInfo {
  int32_t Number = 0;      // collection fixed number
  std::string PropName;    // its items' integer property holding our idents
};
using TRefLinkInfos = std::vector<TRefLinkInfo>;
using TRefLinksHook = int32_t (*)(int32_t number, TRefLinkInfos& links);
using TClassNameHook = void (*)(TClass cls, std::string& text);
// Optional filter of linking items; absent: an item counts when IsExisting.
class TReferentItem;
using TLinkFilter = void (*)(void* data, TReferentItem* item, bool& accept);
using TEditRightsHook = void (*)(TReferentItem* item, int32_t right);

extern TRefLinksHook RefLinksToHook;
extern TRefLinksHook RefLinksFromHook;
extern TClassNameHook ClassUserNameHook;
extern TClassNameHook ClassPluralNameHook;
// The names of a class's own class-info record (singular, or plural when
// plural is set); false when the class has none. Messages name items and
// collections by it, else by the collection's caption, never by a class
// name (the class-info module installs it).
using TClassRecordNameHook = bool (*)(TClass cls, bool plural, std::string& text);
extern TClassRecordNameHook ClassRecordNameHook;
extern TEditRightsHook EditRightsHook;
extern int32_t LinkingItemsLimit;  // 5; 0 or less: no limit

// ---------------------------------------------------------------------------

class TReferentItem : public TIntegerID, public IReferentItem {
  QV_CLASS(TReferentItem, TIntegerID)
 public:
  TReferentItem() = default;
  explicit TReferentItem(int32_t ident) : TIntegerID(ident) {}
  ~TReferentItem() override;

  // Class-level operations of item classes (reach them with
  // MetaOf<TReferentItem>(cls)).
  class Meta : public TIntegerID::Meta {
   public:
    // Reference-property kinds; overrides call the inherited one first and
    // append theirs (refs/refprops.h).
    virtual void GetRefPropTypes(TRefPropTypes& kinds) const {}
    // Published properties to leave out of the property list, upper case.
    virtual void GetExcludedPropNames(std::vector<std::string>& names) const {}
    // Automatic values: the class lists "name=?" entries for the properties
    // whose values are generated with a new ident (ListAutoValueProps), and
    // fills generated values for a collection into such a list
    // (FillAutoValueProps). Overrides run the inherited step first.
    virtual void ListAutoValueProps(TStringList* list) const {}
    virtual void FillAutoValueProps(int32_t number, TStringList* list) const {}
    // Checks item as the future parent of an item of this class before the
    // link is made; raises to refuse it.
    virtual void ValidateLinkedItem(TReferentItem* item) const {}
  };
  // The name of this item's reference property of kind: its collection's
  // name, "^", its ident, the kind's suffix.
  virtual std::string GetRefPropName(const TRefPropType& kind);

  // Destroys the item; refused with "Attempt to destroy referent item in use."
  // while interface references are held.
  void Free();
  int32_t RefCount() const { return FRefCount.load(); }
  uint16_t Flags() const { return FFlags; }
  bool HasFlag(uint16_t f) const { return (FFlags & f) != 0; }
  void SetFlag(uint16_t f, bool on) { FFlags = on ? (FFlags | f) : (FFlags & ~f); }

  // IInterface: interlocked; the last release of a destroy-pending item
  // destroys it.
  int32_t _AddRef() override;
  int32_t _Release() override;

  // Identified item.
  TSortCollection* GetCollection() const override;
  TReferentCollection* Collection() const { return FCollection; }
  void RemoveFromCollection() override;
  bool CanBeTransfered(TObject* reader, TObject* writer) override;
  void SetIdent(int32_t value) override;
  void Assign(TPersistent* source) override;
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;

  // The GUIDString property's setter (every loaded row) applies the same rule
  // to the row's text without copying it.
  virtual void SetGUIDString(const std::string& value);
  std::string GetGUIDString() const;
  virtual void SetEditing(bool value);
  virtual void ApplyOtherInfo(const std::string& info) {}
  virtual void LinkedItemChanged(int32_t message, TObject* sender) {}
  // Edit kinds: 0 edit, 2 delete, 3 child added, 7 blob write. Raises 424
  // without collection, the collection's read-only/rights refusal, and 425
  // when the item was deleted while it waited for a remote call to end.
  virtual void CheckCanEdit(int32_t editKind);
  virtual int32_t GetSourceIdent() const { return 0; }
  virtual void SetSourceIdent(int32_t) {}
  virtual bool IsSourceIdentStored() const { return false; }
  virtual void AssignFromServer(TReferentItem* source, int32_t origin, bool withRefProps, const std::string& station);
  virtual void AssignRefProps(TReferentItem* source) {}
  virtual bool IsUsable() { return true; }
  virtual void GetName(std::string& name);
  virtual void SetName(const std::string& name) {}
  virtual void SetCollection(TReferentCollection* collection) { FCollection = collection; }
  virtual TClass GetInfoClass() const { return ClassType(); }
  virtual bool AcceptsLinksFrom(TReferentCollection* collection) { return collection != nullptr; }
  virtual TReferentItem* GetLinkTarget(TReferentItem* item) { return item; }
  virtual bool IsActive() { return true; }
  virtual bool IsExisting() { return !IsDeleted(); }
  virtual bool CanTransferTo(const std::string& station) { return true; }
  virtual void AssignItem(TReferentItem* source, bool postIfNew);
  virtual void Validate();
  virtual void GetLangName(int32_t language, std::string& name);
  virtual bool HasChildren(std::string& collectionName) { return false; }
  virtual int32_t GetCode() override { return GetIdent(); }
  virtual void SetCode(int32_t) {}
  virtual void GetFullCaption(std::string& text);
  virtual void GetClassUserName(std::string& text);
  // Key in secondary order orderType: empty below 0; the base raises for 0
  // and above.
  virtual std::string GetSecondaryOrderKeyOf(int32_t orderType);
  virtual bool TakesPartInOrder(int32_t orderType) { return true; }
  virtual bool IsDeleted() { return false; }
  virtual bool IsInLoadedCollection();
  virtual int32_t GetNameCount() { return 2; }
  virtual void GetNamePropName(int32_t index, std::string& name);
  virtual void GetNameByIndex(int32_t index, std::string& name);
  virtual bool IsHiddenProp(const std::string&) { return false; }
  // The object of a class-typed property when the item has made it: an
  // item that makes such an object on first use (a child list most items
  // leave empty) answers nil until then, where reading the property would
  // make it. The base reads the property.
  virtual TObject* MadeObjectProp(const TPropInfo* prop);
  virtual bool GetLinksToCollection(TRefLinkInfos& links);
  virtual bool GetLinksFromCollection(TRefLinkInfos& links);
  virtual void CheckRights() {}
  virtual void InitNewItem(TReferentItem* source) {}
  // Given a print layout built from this item, sets what the item's data
  // asks of it; only the layouts of the catalogue do anything.
  virtual void FixupLayout(TObject* layout) {}
  // The item a server transaction's write applies to (mode 0: a write);
  // item classes prepare themselves here for what the action will write.
  virtual TReferentItem* GetItemForServerWrite(int32_t mode, TActionItem* action, const std::string& station) {
    return this;
  }

  int32_t GetCollectionNumber() const;
  void GetMainName(std::string& name) { GetLangName(0, name); }
  void GetAltName(std::string& name) { GetLangName(1, name); }
  void GetNameWithFallback(int32_t language, std::string& name);
  std::string Name() {
    std::string n;
    GetName(n);
    return n;
  }
  void GetCodeText(std::string& text) { text = std::to_string(GetCode()); }
  std::string CodeText() { return std::to_string(GetCode()); }
  void GetNameAndCode(std::string& text);
  void GetOwnerName(std::string& text) const;
  void GetCollectionCaption(std::string& text) const;
  bool IsStored() const { return !HasFlag(rifNew); }
  // Whether the item is being written for another station: its collection
  // writes itself to a stream, or a change event carries the item. Values
  // that must stay on this server read differently meanwhile.
  bool IsWrittenForClient() const;
  bool IsEditing() const { return HasFlag(rifEditing); }
  bool IsInRPC() const { return HasFlag(rifInRPC); }
  void AssignFromServerMarked(TReferentItem* source, int32_t origin, bool withRefProps, const std::string& station);
  void ApplyOtherInfoFromServer(const std::string& info, TRefDataVersion version);
  // The value of a property that a collection index serves; def when none
  // serves it (an assertion failure with mustExist).
  Variant GetIndexPropValue(const std::string& propName, bool mustExist, const Variant& def);

  // Links: the items of other collections that refer to this one.
  // Entries: text = property name, object = target item.
  bool CollectLinkingItems(TStringList* list, TLinkFilter filter = nullptr, void* filterData = nullptr);
  bool GetLinkingItems(TStringList* list, TLinkFilter filter = nullptr, void* filterData = nullptr) {
    return CollectLinkingItems(list, filter, filterData);
  }
  void CheckNotLinked(int32_t code, const char* text, TLinkFilter filter = nullptr, void* filterData = nullptr);

  // ---- editing (refs/refedit.cpp; docs/reference-data.md "Editing") ----
  // Edit: checks, re-reads a stale item, 427 when already editing, DoEdit.
  void Edit();
  // Post: validates and writes the item (to the server for a remote copy,
  // else into local storage), releases the lock, notifies nInserted or
  // nUpdated. A failed write raises EBaseReferentException and leaves the
  // item editing.
  void Post();
  // Cancel: restores the item from its source; nothing unless editing.
  void Cancel(bool unlock = true);
  void Delete(bool unlock = true, bool skipCheck = false);
  virtual void DoEdit(int32_t origin);
  virtual void DoPost(int32_t origin);
  void CheckEditAllowed(int32_t editKind);
  bool CanEnterEdit() const { return !IsEditing(); }
  bool LockForEdit(int32_t kind, uint32_t timeoutMs);
  bool LockRecordByWait(const std::string& station, bool& newlyLocked, uint32_t timeoutMs, int32_t kind);
  bool LockRecordRemote(int32_t kind, uint32_t timeoutMs, bool noRecheck);
  void UnlockAfterEdit(int32_t kind);
  bool WriteItem(const std::string& station, bool unlockAfter, bool checkLock);
  void StoreItem(const std::string& station);
  bool NeedsValidation(bool def);
  virtual void UpdateRecord();
  void StoreRecord(bool throughInterface);
  void WriteRecordToProvider();
  virtual bool LocateRecord(bool appendIfMissing, bool reportIfMissing);
  virtual void DeleteStoredRecord();
  virtual void WriteToProvider();
  virtual void ReadFromProvider();
  void RereadFromProvider();
  virtual void Reread(bool unlock);
  // Re-reads a remote copy from its server; with deleteMissing an item the
  // server no longer has leaves the collection (then the item is no
  // element any more when it answers).
  virtual bool RereadInternal(bool unlock, bool deleteMissing = false);
  virtual bool RereadFromMem(const void* buffer, int32_t size);
  void CancelAfterException(bool unlock);
  virtual void UpdateStaleState(bool isNew, bool storeLocally);
  // The synchronizer of the item's collection: 371 without collection, 387
  // without synchronizer.
  static TRefSynchronizer* GetItemSynchronizer(TReferentItem* item);

  // Remote-call mode and lock marks.
  bool EnterRPCMode(bool waitForCollection, const std::string& purpose);
  void LeaveRPCMode();
  void SetRecordLockMark();
  void ClearRecordLockMark();

  // Station locks (server mode): kind 0 record lock, 1 weak lock.
  bool LockRecordBy(const std::string& station, int32_t kind, bool& newlyLocked);
  bool UnlockRecordBy(const std::string& station, int32_t kind);
  std::string GetLockOwner(int32_t kind);

  // IReferentItem.
  int GetIdent() override { return FIdent; }
  int32_t GetIdent() const override { return FIdent; }
  // Blob reads through the item interface (refs/refblobs.h).
  int iGetBLOBPart(const char* Name, bool& More, int Offset, int Count, void* Buffer) override;
  int iGetName(char* Buffer, int Size) override;
  TIntfPtr<IReferentCollection> iGetCollection() override;
  int iGetMainName(char* Buffer, int Size) override;
  int iGetAltName(char* Buffer, int Size) override;
  int iGetBLOBLength(const char* Name) override;
  // Writes the whole blob to stream (WriteBlobToStream, refs/refblobs.h);
  // a class that keeps a blob in another form writes it its own way.
  virtual void WriteBlobToStream(const std::string& name, TStream& stream);
  TObject* iGetObject() override { return this; }
  void GetSecondaryOrderKey(int OrderType, std::string& Key) override { Key = GetSecondaryOrderKeyOf(OrderType); }
  bool iClassNameIs(const char* Name) override;
  // Property reads by name: published, custom and reference properties
  // (base/collections/referprops.h; refs/refprops.h installs the look-up).
  bool iGetOrdProperty(const char* Name, intptr_t& Value) override;
  bool iGetInt64Property(const char* Name, int64_t& Value) override;
  bool iGetStrProperty(const char* Name, char* Buffer, int& Size) override;
  bool iGetDoubleProperty(const char* Name, double& Value) override;

 protected:
  TReferentCollection* FCollection = nullptr;

 private:
  // Before the small fields: the item's own fields end at byte 55, so that
  // a descendant's first byte-sized field takes the last byte of the word
  // instead of opening a new one (a price value fits a smaller heap block).
  std::atomic<int32_t> FRefCount{0};

 protected:
  uint16_t FFlags = 0;
  TItemGUID FGUIDString;

 private:
  friend class TReferentCollection;
  int32_t GetItemIdent() const { return FIdent; }
  TGUIDString GetGUIDProp() const { return GetGUIDString(); }
  void SetGUIDProp(TGUIDString v);
  int32_t GetSourceIdentProp() const { return GetSourceIdent(); }
  void SetSourceIdentProp(int32_t v) { SetSourceIdent(v); }
  bool IsSourceIdentStoredProp() const { return IsSourceIdentStored(); }
  QV_PROPERTIES {
    QV_PROP_RO(ItemIdent, GetItemIdent);
    QV_PROP(SourceIdent, GetSourceIdentProp, SetSourceIdentProp).QV_STORED(IsSourceIdentStoredProp);
    QV_PROP(GUIDString, GetGUIDProp, SetGUIDProp);
  }
};

// An item whose editing needs the right in EditRight (descendants publish it).
class TRestrictedReferentItem : public TReferentItem {
  QV_CLASS(TRestrictedReferentItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  void CheckCanEdit(int32_t editKind) override;
  void CheckRights() override;
  int32_t EditRight = 0;
};

// Stands for an item of a collection and class before one exists; it is not
// an element of the collection.
class TDummyReferentItem : public TReferentItem {
  QV_CLASS(TDummyReferentItem, TReferentItem)
 public:
  TDummyReferentItem(TReferentCollection* collection, TClass dataClass);
  ~TDummyReferentItem() override;
  TSortCollection* GetCollection() const override;
  TClass GetInfoClass() const override { return FDataClass; }
  void RemoveFromCollection() override {}

 private:
  TReferentCollection* FDummyCollection;
  TClass FDataClass;
};

class TCreatingReferentItem : public TDummyReferentItem {
  QV_CLASS(TCreatingReferentItem, TDummyReferentItem)
 public:
  using TDummyReferentItem::TDummyReferentItem;
};

// ---------------------------------------------------------------------------
// Lock tables

class TLockItem : public TIntegerID {
  QV_CLASS(TLockItem, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  uint8_t Kind = 1;  // 1 weak, 0 record
  int32_t Count = 0;
};

// One owner's (station's) locks; the summary is the collection's.
class TLockList : public TSortCollection {
  QV_CLASS(TLockList, TSortCollection)
 public:
  explicit TLockList(TReferentCollection* collection);
  ~TLockList() override;
  bool AddWeakLock(int32_t ident);
  bool AddRecordLock(int32_t ident, bool& newlyLocked);
  bool UnlockWeak(int32_t ident);
  bool UnlockRecord(int32_t ident);
  bool IsRecordWriteLock(int32_t ident);
  bool IsRecordWeakLock(int32_t ident);
  // Subtracts the entry from the summary, then frees it.
  void FreeItem(void* entry) override;
  TLockItem* Find(int32_t ident) { return static_cast<TLockItem*>(FindByIdent(ident)); }

 private:
  TSortCollection& Summary();
  TReferentCollection* FCollection;
};

// ---------------------------------------------------------------------------
// Synchronizer: the link of a collection to the copy on a reference server.
// The base one answers locally (no server: always connected, no server
// task, nothing to receive); the network synchronizer performs each call as a
// remote function of the reference server. Contract: docs/reference-data.md
// "The synchronizer".
class TRefEventUserInfo;  // refs/refevent.h

class TRefSynchronizer {
 public:
  explicit TRefSynchronizer(TReferentCollection* collection) : FCollection(collection) {}
  virtual ~TRefSynchronizer() = default;
  // The class's name as log lines show it.
  virtual std::string ClassName() const { return "TRefSynchronizer"; }

  virtual void GetServerName(std::string& name) { name.clear(); }
  // The base has no server: a non-empty name reports 370.
  virtual void SetServerName(const std::string& name);
  virtual void UnlockAll() {}
  // Log line only (area 21); the network synchronizer delivers the event to
  // target, or to its recipients when target is empty.
  virtual void SendEvent(TRefEventUserInfo& event, const std::string& target, bool flag);
  // Hands an event back to be processed again later (nothing in the base).
  virtual void FireEvent(TRefEventUserInfo& event) {}
  virtual void GetEventRecipients(uint8_t eventType, int32_t ident, std::string& recipients, bool flag = false) {
    recipients.clear();
  }
  // Server calls of a remote copy. Writes the item; unlocked tells that the
  // server found it unlocked.
  virtual bool WriteRecord(TReferentItem* item, bool unlockAfter, bool& unlocked, bool ownLock) { return false; }
  // Reads the item's current data into it; unlock releases its record lock.
  // With deleteMissing an item the server no longer has is deleted here and
  // the read counts as done. The base has no server to read from: 370.
  virtual bool ReadRecord(TReferentItem* item, int32_t ident, bool unlock, bool deleteMissing = false);
  virtual bool DeleteRecord(TReferentItem* item, bool flag) { return false; }
  virtual void StopListening() {}
  // The collection's data since fromVersion ("net" stream in data; empty:
  // nothing changed). The base has nothing to receive: 370.
  struct TGetCollectionArgs {
    TRefDataVersion FromVersion = 0;
    bool HoldsTableLock = false;
    bool FromEvent = false;
    bool WithBlobs = false;
    bool FullLoad = false;
    std::string LockedIdents;  // 4 bytes per ident
  };
  struct TGetCollectionAnswer {
    TRefDataVersion NewVersion = 0;
    std::string Data;
    bool LocksConfirmed = true;
    bool ReadOnly = false;
  };
  virtual void GetCollection(const TGetCollectionArgs& args, TGetCollectionAnswer& answer);
  virtual void SendItemEvent(TRefEventUserInfo& event) {}
  // Blob parts of one blob name of the whole collection ("RefGetBlobs"):
  // the part stream from (offset, ident); done when no more follow.
  virtual void GetBlobs(const std::string& blobName, std::string& data, bool& failed, bool& done, int32_t& offset,
                        int32_t& ident) {
    data.clear();
    done = true;
  }
  virtual bool LockTable(TRefDataVersion& version) { return true; }
  virtual void UnlockTable() {}
  virtual void RunReplProc(int32_t procNumber, int32_t ident, const std::string& params, TRefDataVersion& version) {}
  virtual bool ZapTable(TRefDataVersion& version) { return false; }
  // Whether an item may travel as the payload of seItemModifiedWithProps.
  virtual bool AcceptsItemAsPayload(TReferentItem* item) { return true; }
  virtual void SetCollectionData(intptr_t data) { FData = data; }
  intptr_t CollectionData() const { return FData; }
  // Marks every reference loaded (area 33 " * AllReferencesLoaded * ").
  virtual void AllReferencesLoaded();
  // The references are unloaded: the mark goes.
  virtual void ReferencesUnloaded();
  // A new event record of the synchronizer's own class for the collection,
  // with its name and current data version (the network synchronizer's
  // record writes items as its clients read them).
  virtual std::unique_ptr<TRefEventUserInfo> CreateEventInfo(TReferentCollection* collection);
  virtual TRefSynchronizer* SynchronizationStarted() { return this; }
  virtual bool IsConnected() { return true; }
  // The event number under which this server sends the collection's
  // changes to its subscribed clients (99: none of its own).
  virtual int32_t ServedEventNumber() const { return 99; }
  // Blobs of a remote copy, kept on the server (refs/refblobs.h). ReadBlob:
  // one part of at most count bytes from offset (count -1: one standard
  // part); handle names the server's cache entry of the transfer (-1 on the
  // first call). The base has no server: nothing to read, size -1, writes
  // and copies refused.
  virtual void ReadBlob(const std::string& server, TReferentItem* item, int32_t& handle, bool& more,
                        std::string& data, int32_t count, int32_t offset, const std::string& name) {
    data.clear();
    more = false;
  }
  virtual int32_t GetBlobSize(TReferentItem* item, const std::string& name) { return -1; }
  virtual void WriteBlob(TReferentItem* item, const std::string& name, const std::string& station, bool& newlyLocked,
                         uint8_t partFlags, int32_t offset, const std::string& data) {}
  virtual bool AssignBlobs(TReferentItem* item, int32_t sourceIdent) { return false; }
  // Takes a lock (kind 0 record, 1 weak); version is the server's data
  // version at that moment, itemMissing that the server has no such item.
  virtual bool LockRecord(TReferentItem* item, int32_t kind, bool& itemMissing, TRefDataVersion& version,
                          uint32_t timeoutMs) {
    return false;
  }
  virtual bool UnlockRecord(TReferentItem* item, int32_t kind) { return true; }
  virtual bool CheckRight(int32_t right, const std::string& station) { return true; }
  virtual std::string GetServerTaskName() { return {}; }
  virtual bool SendsEventsWhileUpdating() { return false; }
  virtual void Disconnect() {}
  // Sends a list of actions to the server as one transaction ("RefCommit");
  // the server's answer updates the actions. Nothing to send in the base.
  virtual bool Commit(TActionCollection& actions) { return true; }

  // Server side of a station's write (not overridden): finds or creates the
  // item and checks the station's locks (439, 401, 410, 380); a record lock
  // taken here newly is released when the write leaves (unlockAfterWrite).
  TReferentItem* GetItemForServerWrite(int32_t ident, const std::string& station, bool& unlocked, bool mustBeLocked,
                                       bool autoUnlock, bool& lockTakenHere);
  // Deletes the item for the station (420 while it is being edited here).
  void ServerDeleteRecord(int32_t ident, const std::string& station, bool unlockOnFailure);
  // Posts the item as server for the station; on failure the edit is
  // cancelled (a stored item re-read) and the failure passes on.
  virtual void InternalRefWriteRecord(TReferentItem* item, int32_t ident, bool notify, bool needBeLocked, bool autoUnlock,
                              const std::string& station);
  // name, else the collection's remote server name.
  std::string GetServerNameOf(const std::string& name);
  std::string GetRemoteServerName() {
    std::string n;
    GetServerName(n);
    return UpperCase(n);
  }
  TReferentCollection* Collection() const { return FCollection; }

 private:
  TReferentCollection* FCollection;
  intptr_t FData = 0;
};
// Same server name and same class.
bool SameSynchronizer(TRefSynchronizer* a, TRefSynchronizer* b);
using TRefSynchronizerFactory = std::unique_ptr<TRefSynchronizer> (*)(TReferentCollection* collection);
extern TRefSynchronizerFactory DefaultSynchronizerClass;

// The collection object behind an interface reference.
// GUID {D27460E3-5838-4D56-9DD2-D0BD4124A7CF}
class ICollectionObject : public virtual IInterface {
 public:
  virtual TReferentCollection* GetCollectionObject() = 0;
};

// Rights hooks (installed by the rights component): the first gets the
// collection and the right of the operation, the second its kind and item.
using TCollectionRightHook = void (*)(TReferentCollection* collection, int32_t right);
using TCollectionKindHook = void (*)(int32_t kind, TReferentItem* item);
extern TCollectionRightHook CollectionRightHook;
extern TCollectionKindHook CollectionKindHook;
// The check of a right by number: rights 254 and 255 are held by nobody
// (610 "You should have the right '%s' to perform this operation.").
void CheckRefRight(int32_t right);

// ---------------------------------------------------------------------------

class TReferentCollection : public TSortCollection, public IReferentCollection, public ICollectionObject {
  QV_CLASS(TReferentCollection, TSortCollection)
 public:
  TReferentCollection();
  // The plain constructor: the last interface release frees the collection.
  TReferentCollection(int32_t capacity, int32_t delta);
  ~TReferentCollection() override;

  // IInterface.
  int32_t _AddRef() override { return ++FRefCount; }
  int32_t _Release() override;
  int32_t RefCount() const { return FRefCount.load(); }
  bool FreeOnLastRelease = false;

  // Name and number.
  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& name);
  int16_t Number() const { return FNumber; }
  int16_t RefID() const { return FNumber; }
  std::string GetCaption() const override;
  std::string GetDescription() const override;
  virtual void GetTableName(std::string& text) { text = FName; }

  // State.
  bool IsLoaded() const { return FLoaded; }
  void SetLoaded(bool value) { FLoaded = value; }
  int32_t LoadingTask = -1;
  bool IsDestroying() const { return FDestroying; }
  bool IsReadOnly() const { return FReadOnly || FDeferredStore != nullptr; }
  void MarkReadOnly() { FReadOnly = true; }
  uint8_t SyncMode = 0;
  bool IsRemote() const { return SyncMode != 0 && FSynchronizer != nullptr; }
  TRefSynchronizer* Synchronizer() const { return FSynchronizer.get(); }
  void SetSynchronizer(std::unique_ptr<TRefSynchronizer> s) { FSynchronizer = std::move(s); }
  bool DeletionForbidden = false;
  TRefDataVersion DataVersion = 0;
  // The storage's version first (save/load interface, else provider).
  virtual TRefDataVersion GetDataVersion() override;
  void RefreshDataVersion();
  // Stores the version and wakes the waiters for exactly that version.
  virtual void SetDataVersion(TRefDataVersion v);
  int32_t LastGeneratedIdent = 0;
  int32_t LockedItemCount = 0;
  int32_t UpdateDepth = 0;
  // Storage: a provider (refs/provider.h; used inside ProviderSection) and/or
  // the item save/load interface of a local database. Neither is owned here.
  virtual bool HasStorageLink() const { return FProvider != nullptr || FItemSaveLoad != nullptr; }
  TDataProvider* Provider() const { return FProvider; }
  void SetProvider(TDataProvider* provider) { FProvider = provider; }
  IItemSaveLoadIntf* ItemSaveLoad() const { return FItemSaveLoad; }
  void SetItemSaveLoad(IItemSaveLoadIntf* intf) { FItemSaveLoad = intf; }
  tTaskCriticalSection& ProviderSection() { return FProviderSection; }
  // Opens the provider on first use and keeps only the blob names that are
  // no stored published property of the item class.
  virtual void CheckProviderOpened();
  // The item's record key in the provider (by default its ident).
  virtual void GetRecordKey(TReferentItem* item, std::vector<int32_t>& keys);
  // Editing switches: Edit takes a record lock and Post releases it; Post
  // does not validate.
  bool RecordLocking = false;
  bool NoValidation = false;
  // Set when a remote re-read failed.
  bool RereadFailed = false;
  // A collection whose data is held by an item of another collection.
  virtual bool IsDeferred() const { return FDeferredStore != nullptr; }
  // ---- deferred collections (refs/refdeferred.cpp) ----
  // The collection's content is the "Data" blob of its entry (found by the
  // collection's name) in store; nil ends it. 373 with blob names.
  void SetDeferredStore(TReferentCollection* store);
  TReferentCollection* DeferredStore() const { return FDeferredStore; }
  // The store entry (created when missing); nil without a store.
  TReferentItem* GetDeferredEntry();
  // Fetches the collection from the server into the entry's blob (full:
  // from version 0) and rebuilds the collection from it.
  void RereadDeffered(bool full);
  // Rebuilds a remote deferred collection from its store entry; reset
  // clears the entry.
  virtual void ReleaseLocks(bool reset);
  // Single-item mode: the server creates no item but OneItemIdent (380).
  bool OneItemMode = false;
  int32_t OneItemIdent = 0;
  // The storage name of a blob (by default the name itself).
  virtual std::string GetFieldName(const std::string& name) { return name; }
  // Called after an item was stored (empty in the base).
  virtual void AfterStoreItem(TReferentItem* item) {}
  // After a local change: BumpDataVersion.
  virtual void DataVersionStep() { BumpDataVersion(); }
  // Announces a stored item to the other stations (server side; the
  // notification layer sends it). eventType is a TSynchroEventType.
  virtual void ItemModifiedEvent(int32_t ident, uint8_t eventType, TReferentItem* item, const std::string& source);
  // True at once when the version is reached or passed (wrapping difference
  // 1..1000, any positive one in SyncMode 3); else waits for signal 16451 up
  // to timeoutMs, reloads from the server after a time-out (407, false when
  // still behind) and raises 376 (or the saved error) when the wait failed.
  virtual bool WaitDataVersion(TRefDataVersion version, uint32_t timeoutMs, const std::string& reason);
  // Asks the storage for a new ident; false without storage.
  virtual bool GenerateStorageIdent(int32_t& ident) { return false; }

  // Idents.
  int32_t MinIdent() const { return FMinIdent; }
  int32_t MaxIdent() const { return FMaxIdent; }
  void SetMinIdent(int32_t v) { FMinIdent = v; }
  void SetMaxIdent(int32_t v) { FMaxIdent = v; }
  // Whether ident lies in [MinIdent..MaxIdent]; any ident does while
  // MaxIdent is 0.
  bool IdentInRange(int32_t ident) const { return FMaxIdent == 0 || (ident >= FMinIdent && ident <= FMaxIdent); }
  // Whether an item of this collection may carry ident: never 0 or IllegalID,
  // and in range. Stored rows that fail it are dropped at load, so nothing
  // may create an item that fails it.
  bool IsStorableIdent(int32_t ident) const { return ident != 0 && ident != IllegalID && IdentInRange(ident); }
  virtual bool IsIdentFree(int32_t ident) { return FindByIdent(ident) == nullptr; }
  // A new ident; with autoValues (the item class's "name=?" entries) the
  // item class fills in the values generated with it.
  virtual int32_t GenerateIdent(TStringList* autoValues, TReferentItem* item);

  // Copies of other items being filled (named items take new codes then).
  bool IsCopyingItems() const { return FCopyDepth > 0; }
  void BeginItemCopy() { ++FCopyDepth; }
  void EndItemCopy() { --FCopyDepth; }
  // Export copies (numbers 1001..1999) move idents below 1000 up by 1000.
  int32_t MapExportIdent(int32_t ident) const {
    return FNumber >= 1001 && FNumber <= 1999 && ident < 1000 ? ident + 1000 : ident;
  }

  // Rights.
  virtual int32_t GetRightFor(uint8_t kind, TReferentItem* item);
  virtual void CheckNotReadOnly(uint8_t kind, TReferentItem* item);
  int32_t UpdateRight = 0, ChildRight = 0, DeleteRight = 0, ViewRight = 0;
  bool XMLExport = false;
  std::string XMLMask;
  // The table's display name (the catalogue's table settings): the caption
  // when the item class has no class-info record.
  std::string DisplayName;

  // Items.
  TReferentItem* ItemAt(int32_t index) const { return static_cast<TReferentItem*>(GetItem(index)); }
  TReferentItem* FindItem(int32_t ident) { return static_cast<TReferentItem*>(FindByIdent(ident)); }
  TReferentItem* CreateNewItem(int32_t ident, TClass dataClass = nullptr);
  TReferentItem* FindItemWait(int32_t ident, bool wait);
  TReferentItem* FindItemByMainName(const std::string& name, int32_t startIndex = 0);
  bool IsItemNameUnique(const std::string& name, TReferentItem* except, bool activeOnly);
  virtual void CheckCanDelete(TReferentItem* item);
  virtual void DeleteItem(TReferentItem* item, bool notify, const std::string& station, bool fromEvent = false,
                          TRefDataVersion newVersion = 0, bool noWait = false);
  virtual void AfterItemInserted(TReferentItem* item) {}
  // Called by CreateNewItem once the new item stands in the collection
  // (ordered collections give it its place).
  virtual void NewItemCreated(TReferentItem* item) {}
  void FreeItem(void* entry) override;
  int32_t Compare(void* a, void* b) override;
  void DeleteAt(int32_t index) override;
  void FreeAll() override;
  void Assign(TPersistent* source) override;
  void ZapAll(bool notify, const std::string& station);
  virtual void ZapTable(bool notify);
  virtual void ValidateItem(TReferentItem* item);
  virtual bool IsPropAssignable(const TPropInfo* prop) { return true; }
  virtual void AssignItemData(TReferentItem* target, TReferentItem* source) { target->Assign(source); }
  virtual void CheckIntegrity() {}
  virtual void SecondaryOrderDuplicate(TSecondaryOrder* order, const std::string& key, TReferentItem* item,
                                       TReferentItem* other);
  // ---- change notification (refs/refnotify.cpp) ----
  // Subscribers of list 0 before a change, 1 after it, 2 after it in the
  // synchronised context. A full list raises; a duplicate is logged (356)
  // and added again. Answers the list.
  int32_t AddNotifyProc(int32_t list, const TNotifyProc& proc);
  void RemoveNotifyProcsOf(TObject* object);
  int32_t NotifyProcCount(int32_t list) const { return FNotifyCounts[list]; }
  // Calls the subscribers (no-switch mode except for nCollectionLoaded); a
  // raising subscriber is logged (452) and the next one still runs. The
  // after-change call of an insertion (origin other than 3) marks the item
  // stored.
  virtual void NotifyBefore(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                            int32_t origin, TNotifyChangeType change);
  virtual void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                           int32_t origin, TNotifyChangeType change);
  // Collections told of insertions and deletions here (nLeafAdded,
  // nLeafRemoved): classifiers attach their leaf collections.
  std::vector<TReferentCollection*> LinkedCollections;
  // Told by a collection in LinkedCollections that it is being destroyed
  // (a classifier forgets its leaf collection).
  virtual void DetachCollection(TReferentCollection* collection) {}

  // ---- synchronisation events (refs/refnotify.cpp) ----
  // An event from sender: applied only when sender is this collection's
  // remote server, otherwise logged as IGNORED.
  void ProcessEvent(const std::string& sender, TRefEventUserInfo& event);
  virtual void InternalProcessEvent(const std::string& sender, TRefEventUserInfo& event);
  void SendCollectionEvent(uint8_t eventType, const std::string& target, bool flag);
  void SendCollectionModified(bool flag);
  void SendItemModifiedEvent(int32_t ident, uint8_t eventType, const std::string& originator,
                             const std::string& recipients, int32_t childIdent, TReferentItem* item);
  void ForwardEvent(TRefEventUserInfo& event);
  void FireItemEvent(int32_t ident, uint8_t eventType, int32_t childIdent);
  bool ReadNewItemFromServer(int32_t ident);
  bool ReadNewItemFromData(int32_t ident, const void* data, int32_t size);
  // Table lock.
  bool LockTable();
  bool LockTableFor(const std::string& station);
  void UnlockTable();
  void ReleaseTableLock();
  void ReleaseStationLocks(const std::string& station);
  TRefDataVersion TableLockVersion = 0;
  // Record locks of a client.
  std::string GetLockedIdents();
  void ReleaseLostLocks(int32_t origin);
  bool LockRecords(const std::string& station, const std::string& idents);
  // Collection procedures.
  void RunProc(int32_t procNumber, int32_t ident, const std::string& params);
  void RunProcLocal(const std::string& originator, int32_t procNumber, int32_t ident, const std::string& params);
  virtual void ServerRunProc(const std::string& originator, int32_t procNumber, bool fromEvent,
                             const std::string& params, int32_t ident) {}
  // Remote source.
  void SetRemoteSource(bool remote);
  void SetSyncMode(uint8_t mode);
  void SetRemoteServer(const std::string& name);
  std::string GetRemoteServerName() const;
  bool switchSync(bool on);
  bool Synchronised = false;
  // Lets other tasks run during a long step (trusted thread only), with the
  // collection marked busy meanwhile; 437 when it was replaced meanwhile.
  void SafeIdle(bool force, const std::string& reason);

  // ---- data version and loading (refs/refload.cpp) ----
  // Wakes every waiter (from the last): with reached, those whose version is
  // the data version; without, all as failed. With signal, woken waiters get
  // signal 16451 (0 reached, 1 failed) and are removed.
  void SignalVersionWaiters(bool reached, bool signal);
  int32_t VersionWaiterCount() const { return static_cast<int32_t>(FVersionWaiters.size()); }
  // The next local version (1 after -1), or the version handed to the
  // synchronizer for a remote collection.
  void BumpDataVersion();
  void SetWasLoaded(bool loaded);
  virtual void BeforeLoad(uint8_t kind);
  virtual void AfterLoad(uint8_t kind);
  void LoadFromServer(bool reload, const std::string& caller);
  void LoadFromServerOnly(bool reload, const std::string& caller, bool fromEvent);
  virtual void InternalLoadFromServer(bool& received, bool fromEvent);
  void LoadFromProvider(bool raiseErrors);
  virtual void InternalLoadFromProvider(bool wasLoaded);
  // Reads a "net" stream of the collection into it (through the provider's
  // batch, or inside the save/load interface's update); puts the version
  // back on failure.
  virtual void LoadFromStream(const std::string& data, bool throughProvider);
  virtual bool AcceptLoadedItem(TReferentCollection* linked) { return true; }
  virtual int32_t GetProviderKey();
  bool LoadingFromProvider = false;
  // Set while changes are made that do not come from a user (an exchange
  // with another system): checks that guard a user's input stand aside.
  bool NonUserChangeState = false;
  bool LoadedFromServer = false;
  bool BlobsFromServer = false;
  bool ProviderBatchOnLoad = false;
  // Blob names of the collection (case ignored, sorted, no duplicates).
  std::vector<std::string>& GetBlobFieldNames() { return FBlobFieldNames; }
  // Adds a blob name once: names compare without case, the list stays sorted.
  void AddBlobFieldName(const std::string& name);
  // Produces the "RefGetBlobs" part stream for a client (refs/blobparts.h).
  void GetBlobParts(std::string& stream, const std::string& blobName, int32_t& resumeOffset, int32_t& resumeIdent,
                    bool& more, int32_t budget, int32_t startOffset, int32_t startIdent);
  // Stores the parts of a received part stream into the items; false (and
  // nothing more stored) at a malformed or truncated record.
  bool LoadBlobs(const std::string& blobName, const std::string& stream, bool idle);
  // One part of an item's blob: at most count bytes from offset; more when
  // the blob continues beyond them (the item's blob layer, else nothing).
  virtual void ReadItemBlobPart(TReferentItem* item, const std::string& blobName, int32_t offset, int32_t count,
                                std::string& data, bool& more);
  // Stores a received part (flags of the part stream) into the item's blob.
  virtual void PutItemBlobPart(TReferentItem* item, const std::string& blobName, uint8_t flags, int32_t offset,
                               const std::string& data);
  // Fetches a blob changed on the server into local storage
  // (ReceiveBlobFromServer, refs/refblobs.h).
  virtual void FetchItemBlob(TReferentItem* item, const std::string& blobName);
  void ReceiveBlobs();
  // Reference-property dependencies (TGeneratedPropsNotifier).
  bool GeneratedProps = false;
  void RegisterGeneratedProps();

  // ---- server transactions (refs/refactions.cpp, refs/refservertx.h) ----
  // The collection's part of a station's commit: check an action (locks,
  // rights, rollback information), apply it, the rollback information of an
  // item, and the undo of an action (applied: restore from the rollback
  // information; not applied: release what the check took).
  virtual void CheckActionItem(TActionItem& action, const std::string& station);
  virtual void ApplyActionItem(TActionItem& action, const std::string& station);
  virtual void GetRollbackInfo(TActionItem& action, TReferentItem* item, std::string& info);
  virtual void InternalRollbackActionItem(TActionItem& action, const std::string& station, bool applied);
  // Remote-call mode of the whole collection (a running server transaction):
  // exclusive waits of other tasks wait until it is left.
  void EnterCollectionRPCMode(const std::string& purpose);
  void LeaveCollectionRPCMode(const std::string& purpose);

  // Net reader's load hooks.
  void ItemLoaded(TIdentItem* item, bool isNew, bool changed) override;
  bool HasStorage(TObject* reader) override;
  void LoadingException(TIdentItem* item, bool isNew, bool& reraise) override;
  bool LoadingCanModify(TIdentItem*& item, bool deleting) override;
  void EndLoading(TObject* reader, int32_t deletedCount) override;
  void DeleteNotLoadedItem(int32_t ident) override;

  // Secondary indexes.
  void AddIndex(TRefCollectionIndex* index);
  void RemoveIndex(TRefCollectionIndex* index);
  const std::vector<std::unique_ptr<TRefCollectionIndex>>& Indexes() const { return FIndexes; }
  TSecondaryOrder* FindSecondaryOrder(int32_t orderType);
  void SetSecondaryOrderCount(int32_t n);
  void SetSecondaryOrderNames(const std::vector<std::string>& names);
  int32_t SecondaryOrderCount() const;
  TReferentItem* FindBySecondaryKey(const std::string& key, int32_t orderType, int32_t exceptIdent = IllegalID);
  // An item of this collection is about to take another ident: the indexes'
  // key tables, which keep their items' idents, are stale from now on.
  void ItemIdentChanging();
  TRefCollectionIndex* FindIndexForProperty(const std::string& name, bool mustExist);
  virtual void ResetIndices();
  virtual void AddToIndices(TReferentItem* item);
  virtual void RemoveFromIndices(TReferentItem* item, bool allKinds = false);
  virtual void RebuildSecondaryOrders();

  // Locks (server mode).
  TSortCollection& LockSummary() { return FLockSummary; }
  TLockList* GetLockList(const std::string& owner);  // created on first use
  TLockList* FindLockList(const std::string& owner);
  bool HasStationLocks() const { return FHasStationLocks; }
  const std::map<std::string, std::unique_ptr<TLockList>>& StationLocks() const { return FStationLocks; }
  std::string TableLockOwner;

  // Exclusive section. timeout 0xFFFFFFFE: ExclusiveWaitTimeout.
  static constexpr uint32_t kDefaultTimeout = 0xFFFFFFFEu;
  void EnterExclusive(bool exclusive, const std::string& reason, uint32_t timeout = kDefaultTimeout,
                      bool endEdits = false);
  void LeaveExclusive();
  tTaskCriticalSection& ExclusiveSection() { return FExclusiveSection; }
  const std::string& ExclusiveHolder() const { return FExclusiveHolder; }
  // Items being edited / held by remote calls: (description, item).
  using TItemList = std::vector<std::pair<std::string, TReferentItem*>>;
  const TItemList& EditedItems() const { return FEditedItems; }
  const TItemList& RpcItems() const { return FRpcItems; }

  virtual void PrepareDestroy();
  // Frees what the collection holds (used by the registry when others still
  // hold the collection).
  void Empty();

  // IReferentCollection.
  int16_t iGetNumber() override { return FNumber; }
  int iGetName(char* Buffer, int Size) override;
  TIntfPtr<IReferentItem> iGetItem(int Index) override;
  int iGetSecondaryOrderCount() override { return SecondaryOrderCount(); }
  TIntfPtr<IReferentItem> iFindByIdent(int Ident) override;
  TIntfPtr<IReferentItem> iFindItemWait(int Ident, bool Wait) override;
  TIntfPtr<IReferentItem> iFindBySecondaryKey(const void* Key, int KeyLen, int OrderType, int ExceptIdent) override;
  int iGetRemoteServer(char* Buffer, int Size) override;
  TReferentCollection* GetCollectionObject() override { return this; }

 protected:
  // An inserted item learns its collection.
  void EntryInserted(void* entry) override;

 private:
  friend class TReferentItem;
  friend class TAllReferences;
  void Construct();
  void ListRemove(TItemList& list, TReferentItem* item);
  int32_t GenerateLocalIdent();
  // Sets a new item's generated name=value pairs; the first that fails is
  // logged and ends the filling.
  void SetAutoValues(TReferentItem* item, TStringList& values);
  std::string GetNameProp() const { return FName; }
  void SetNameProp(std::string v) { SetName(v); }
  QV_PROPERTIES {
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_FIELD(MinIdent).Default(1);
    QV_FIELD(MaxIdent).Default(0);
    QV_PROP(ViewRight, ViewRight, ViewRight);
    QV_PROP(UpdateRight, UpdateRight, UpdateRight);
    QV_PROP(ChildRight, ChildRight, ChildRight);
    QV_PROP(DeleteRight, DeleteRight, DeleteRight);
    QV_PROP(XMLExport, XMLExport, XMLExport);
    QV_PROP(XMLMask, XMLMask, XMLMask);
  }
  std::atomic<int32_t> FRefCount{0};
  std::string FName;
  int16_t FNumber = 0;
  int32_t FMinIdent = 1;
  int32_t FMaxIdent = 0;
  bool FLoaded = false;
  bool FDestroying = false;
  bool FReadOnly = false;
  bool FEmptied = false;
  bool FDestructing = false;
  int32_t FCopyDepth = 0;
  bool FHasStationLocks = false;
  std::unique_ptr<TRefSynchronizer> FSynchronizer;
  std::vector<std::unique_ptr<TRefCollectionIndex>> FIndexes;
  // The secondary orders of the first numbers as FindSecondaryOrder finds
  // them, set again whenever FIndexes changes: a look-up by secondary key
  // reads one pointer here instead of walking the indexes (a chain of
  // dependent loads on every look-up).
  static constexpr int32_t kKeptOrders = 4;
  std::array<TSecondaryOrder*, kKeptOrders> FKeptOrders{};
  void KeepOrders();
  TSortCollection FLockSummary;
  std::map<std::string, std::unique_ptr<TLockList>> FStationLocks;
  tTaskCriticalSection FExclusiveSection;
  std::string FExclusiveHolder;
  TItemList FEditedItems;
  TItemList FRpcItems;
  TDataProvider* FProvider = nullptr;
  IItemSaveLoadIntf* FItemSaveLoad = nullptr;
  tTaskCriticalSection FProviderSection;
  std::array<std::array<TNotifyProc, kMaxNotifyProcs>, kNotifyListCount> FNotifyProcs{};
  std::array<int32_t, kNotifyListCount> FNotifyCounts{};
  struct TVersionWaiter {
    int32_t Task = 0;
    TRefDataVersion Wanted = 0;
    bool Reached = false;
    bool Failed = false;
    std::string Error;  // the error reported when it failed
  };
  std::vector<std::shared_ptr<TVersionWaiter>> FVersionWaiters;
  std::vector<std::string> FBlobFieldNames;
  TReferentCollection* FDeferredStore = nullptr;
};

// The item at a 0-based position in ident order; nil outside the range.
TReferentItem* GetSortCollectionItem(TSortCollection* collection, int32_t index);
// Class names for display.
void GetClassUserName(TClass cls, std::string& text);
void GetClassPluralName(TClass cls, std::string& text);
TClass GetItemInfoClass(TObject* obj);
// Whether the item class's ListAutoValueProps lists name (ignoring case).
bool HasAutoValueProp(TClass cls, const std::string& name);
// Copies text into a caller's buffer of size bytes (zero-terminated, cut to
// fit); answers the full length of text.
int CopyToBuffer(const std::string& text, char* buffer, int size);
// Busy texts of a collection, in the order the exclusive wait reports them.
std::vector<std::string> DescribeCollectionBusy(TReferentCollection* collection, bool endEdits);
bool IsExclusiveFree(TReferentCollection* collection);
// One wait step (ms > 0: a task sleep; else a yield), then 437 when the
// collection's name now belongs to another collection (405 when it is gone).
void CollectionWaitStep(TReferentCollection* collection, int32_t ms);
// False while the current task rolls back a failed server transaction: its
// wait steps then swallow what they raise (refs/refservertx.cpp).
bool MayRaiseInWaitStep();

// A collection class of item class Item, declared in one line.
template <class Item>
class TReferentCollectionOf : public TReferentCollection {
 public:
  TReferentCollectionOf() { SetItemClass(Item::ClassInfo()); }
  Item* ItemAt(int32_t index) const { return static_cast<Item*>(TReferentCollection::ItemAt(index)); }
  // Nil also for an item of another class; an item of the item class itself
  // (nearly every one) needs no cast check: its type's record, read through
  // its virtual table, is the item class's own (another record of the same
  // type only costs the cast).
  Item* FindItem(int32_t ident) {
    TReferentItem* item = TReferentCollection::FindItem(ident);
    if (item && &typeid(*item) == &typeid(Item)) return static_cast<Item*>(item);
    return dynamic_cast<Item*>(item);
  }
  Item* CreateNewItem(int32_t ident, TClass dataClass = nullptr) {
    return static_cast<Item*>(TReferentCollection::CreateNewItem(ident, dataClass));
  }
};

}  // namespace qv

#define QV_REFERENT_COLLECTION(Name, Item)                         \
  class Name : public ::qv::TReferentCollectionOf<Item> {          \
    QV_CLASS(Name, ::qv::TReferentCollection)                       \
   public:                                                         \
    Name() = default;                                              \
  };
