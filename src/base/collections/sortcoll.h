#pragma once
// Identified items and the collections that keep them in ident order: the
// foundation of reference collections, lock lists, work-module descriptions
// and most other object models of the program. Also a sorted list of integer
// tuples (TIntValuesList) and an alternative order of a collection's entries
// (TAlterOrder).
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/collections/bcollect.h"
#include "base/object/intf.h"
#include "platform/mutex.h"

namespace qv {

class TSortCollection;
struct TIdentLookup;

// A persistent item with an integer ident, created through the virtual
// constructor that takes the ident (TMetaClass::Create(ident)): every class
// meant for TSortCollection::AddNew declares `explicit T(int32_t ident)`.
class TIdentItem : public TPersistent {
  QV_CLASS(TIdentItem, TPersistent)
 public:
  TIdentItem() = default;
  explicit TIdentItem(int32_t /*ident*/) {}
  // Unlinks the item from its collection unless the collection is clearing.
  // A class that overrides GetCollection calls RemoveFromCollection in its own
  // destructor, since the override is gone when this one runs.
  ~TIdentItem() override;

  virtual int32_t GetIdent() const = 0;
  // Copies one published property from source (see Assign).
  virtual void AssignProperty(TPersistent* source, const TPropInfo* prop);
  // True when other is of another class or a published property differs.
  virtual bool DiffersFrom(TIdentItem* other);
  // The owning collection; nil for a free item.
  virtual TSortCollection* GetCollection() const { return nullptr; }
  virtual void RemoveFromCollection();
  // Class name + " #" + ident, for log lines.
  virtual std::string GetDescription() const;
  // Asked by the net writer for every item it writes.
  virtual bool CanBeTransfered(TObject* reader, TObject* writer) { return true; }
  // The net reader brackets the reading of the item's properties: a rule
  // that needs the whole item (one property checked against another that
  // the stream gives later) waits for StreamReadDone(true), which may refuse
  // the item by raising; StreamReadDone(false) ends a read that failed.
  virtual void StreamReadStarting() {}
  virtual void StreamReadDone(bool completed) {}

  // From another identified item of an ancestor or descendant class: every
  // published property of the less derived class; otherwise the inherited
  // assignment.
  void Assign(TPersistent* source) override;
  // The item's index in its collection (by Search), -1 without collection or
  // when not found.
  int32_t GetIndex() const;
  // The persistence framework's owner and name path: the collection's name
  // path + "[ident]", or class name + "(ident)" without collection.
  TPersistent* GetOwner() const;
  std::string GetNamePath() const;
};

class TIntegerID : public TIdentItem {
  QV_CLASS(TIntegerID, TIdentItem)
 public:
  TIntegerID() = default;
  explicit TIntegerID(int32_t ident) : FIdent(ident) {}
  int32_t GetIdent() const override { return FIdent; }
  // Moves the item to its new place in its collection. A collection that
  // refuses duplicates (policy 0 or 2) refuses the move onto an ident that
  // another item holds: DuplicateError raises and the item keeps its ident and
  // its place.
  virtual void SetIdent(int32_t value);

 protected:
  int32_t FIdent = 0;

 private:
  friend class TSortCollection;
};

// Duplicates policies.
enum : uint8_t { dupRefuse = 0, dupAllow = 1, dupRaise = 2 };

// A collection of identified items kept in ascending ident order, owning its
// items and guarded by its own recursive lock.
class TSortCollection : public TBCollection {
  QV_CLASS(TSortCollection, TBCollection)
 public:
  TSortCollection();  // Capacity 128, Delta 384, duplicates allowed
  ~TSortCollection() override;

  // Entries are TIdentItem pointers.
  void FreeItem(void* entry) override;
  int32_t Compare(void* a, void* b) override;
  // Descendants that act on an inserted item override EntryInserted, which
  // every way in (InsertAt, InsertSorted, AddNew) calls.
  void InsertAt(int32_t index, void* entry) final;
  void FreeAll() override;
  void Add(void* entry) override { InsertSorted(entry); }
  bool Search(void* key, int32_t& index) override;
  int32_t InsertSorted(void* entry) override;
  void Assign(TPersistent* source) override;

  virtual void SetItemClass(TClass cls);
  // Creates an item of ItemClass with that ident and inserts it; nil without
  // ItemClass or when the duplicates policy refuses it. When the collection is
  // full the new item is freed and EListError raised.
  virtual TIdentItem* AddNew(int32_t ident);
  [[noreturn]] virtual void DuplicateError(int32_t ident);
  // Loading hooks, driven by the net reader.
  virtual void ItemLoaded(TIdentItem* item, bool isNew, bool changed) {}
  virtual bool HasStorage(TObject* reader) { return false; }
  virtual bool ReservedQuery() { return false; }
  virtual void LoadingException(TIdentItem* item, bool isNew, bool& reraise) {}
  virtual bool LoadingCanModify(TIdentItem*& item, bool deleting) { return true; }
  virtual void EndLoading(TObject* reader, int32_t deletedCount) { FLoading = false; }
  virtual void DeleteNotLoadedItem(int32_t ident);
  virtual std::string GetCaption() const { return ClassName(); }
  virtual std::string GetDescription() const;
  // Takes ItemClass and Duplicates of another collection.
  virtual void AssignSettings(TSortCollection* source);
  virtual bool DiffersFrom(TSortCollection* other);
  // Linear scan from the last entry down; -1 when absent.
  virtual int32_t IndexOfIdent(int32_t ident);

  void Lock() ACQUIRE(FLock) { FLock.lock(); }
  void Unlock() RELEASE(FLock) { FLock.unlock(); }
  platform::TRecursiveMutex& Mutex() RETURN_CAPABILITY(FLock) { return FLock; }
  // Ident look-ups read a table of the entries' idents built beside them,
  // without the lock, once the collection has been searched a few times
  // since its last change; until then, and while the task thread changes
  // the entries, they search under the lock.
  bool SearchIdent(int32_t ident, int32_t& index);
  TIdentItem* FindByIdent(int32_t ident);
  TIdentItem* GetItem(int32_t index) const { return static_cast<TIdentItem*>(GetItemAt(index)); }
  void Add(TIdentItem* item) { InsertSorted(static_cast<void*>(item)); }
  int32_t InsertSorted(TIdentItem* item) { return InsertSorted(static_cast<void*>(item)); }
  bool Search(TIdentItem* key, int32_t& index) { return Search(static_cast<void*>(key), index); }
  // Unlinks item without freeing it.
  void Remove(TIdentItem* item);
  // Unlinks and frees item and every other item of its ident.
  void RemoveAndFree(TIdentItem* item);

  uint8_t Duplicates() const { return FDuplicates; }
  void SetDuplicates(uint8_t policy) { FDuplicates = policy; }
  TClass ItemClass() const { return FItemClass; }
  // The class name of ItemClass, "" when none. Setting looks the name up among
  // the registered classes (EClassNotFound when unknown) and takes it only when
  // it is an identified item class; "" clears ItemClass.
  std::string GetItemClassName() const;
  void SetItemClassName(const std::string& name);

  bool Clearing() const { return FClearing; }
  bool Loading() const { return FLoading; }
  void SetLoading(bool value) { FLoading = value; }
  bool Deleting() const { return FDeleting; }
  bool IsWriting() const { return FWriteDepth > 0; }
  void BeginWriting() { ++FWriteDepth; }
  void EndWriting() { --FWriteDepth; }
  std::string GetNamePath() const { return ClassName(); }

 protected:
  // Unlinks item (found by ident, walking a run of equal idents) with the
  // Deleting flag set; nothing when it is not in the collection.
  void UnlinkItem(TIdentItem* item, bool markDeleting);
  // Told of an entry just placed in the array (not of one refused or out of
  // range), inside the caller's locks: InsertAt calls it after letting go of
  // its own lock, InsertSorted and AddNew while they hold it, so that an
  // insert takes the lock once.
  virtual void EntryInserted(void* entry) {}
  // The insert, the search and the sorted insert with the lock held.
  bool PlaceAt(int32_t index, void* entry) REQUIRES(FLock);
  bool SearchLocked(void* key, int32_t& index) REQUIRES(FLock);
  int32_t InsertSortedLocked(void* entry) REQUIRES(FLock);
  bool SearchIdentLocked(int32_t ident, int32_t& index) REQUIRES(FLock);
  void EntriesChanging() override;

 private:
  // The ident table's answer (with the position when index is given);
  // false when it has none to give now.
  bool LookupIdent(int32_t ident, int32_t* index, TIdentItem*& item) const;
  // Counts a search the table could not answer and rebuilds the table when
  // enough have come since the last change (a collection changed between
  // look-ups is searched under the lock, not rebuilt over and over).
  void NoteIdentMiss() REQUIRES(FLock);
  void BuildIdentTable() REQUIRES(FLock);
  friend class TIdentItem;
  uint8_t FDuplicates = dupAllow;
  TClass FItemClass = nullptr;
  // The last class AddNew found to be an identified item class (only compared,
  // never followed: classes live as long as the program).
  std::atomic<TClass> FCheckedItemClass{nullptr};
  // Guards the entries (the base's array, reached through the Locked calls
  // that require it) and the search key that ident look-ups reuse.
  platform::TRecursiveMutex FLock;
  std::unique_ptr<TIntegerID> FSearchKey GUARDED_BY(FLock);
  // Built (and written) under FLock, read without it; owned.
  std::atomic<TIdentLookup*> FIdentLookup{nullptr};
  // Searches the table could not answer since it was built or the entries
  // last changed.
  std::atomic<uint32_t> FIdentMisses{0};
  // The entries were found out of ident order by a rebuild: no table until
  // they change again (each rebuild would read them all for nothing).
  std::atomic<bool> FIdentTableRefused{false};
  std::atomic<bool> FClearing{false};
  bool FLoading = false;
  std::atomic<int32_t> FWriteDepth{0};
  bool FDeleting = false;
};

// True when a published property of a and b differs (see
// TIdentItem::DiffersFrom); objects of different classes differ.
bool PublishedPropsDiffer(TObject* a, TObject* b);

// A sorted list of fixed-width tuples of 32-bit integers. With one column the
// entries are the values themselves.
class TIntValuesList : public TBCollection {
  QV_CLASS(TIntValuesList, TBCollection)
 public:
  explicit TIntValuesList(int32_t columns = 1);  // Capacity 20, Delta 100
  ~TIntValuesList() override;

  int32_t Columns() const { return FColumns; }
  void FreeItem(void* entry) override;
  int32_t Compare(void* a, void* b) override;
  void Assign(TPersistent* source) override;

  // Values beyond Columns are cut, missing ones are 0.
  void AddUnique(std::initializer_list<int32_t> values) { AddUnique(std::span<const int32_t>(values.begin(), values.size())); }
  void AddUnique(std::span<const int32_t> values);
  void Append(std::initializer_list<int32_t> values) { Append(std::span<const int32_t>(values.begin(), values.size())); }
  void Append(std::span<const int32_t> values);
  bool Find(std::initializer_list<int32_t> values, int32_t& index) { return Find(std::span<const int32_t>(values.begin(), values.size()), index); }
  bool Find(std::span<const int32_t> values, int32_t& index);
  void Remove(std::initializer_list<int32_t> values) { Remove(std::span<const int32_t>(values.begin(), values.size())); }
  void Remove(std::span<const int32_t> values);
  int32_t GetCount() const { return Count(); }
  // 0 when column or row is out of range.
  int32_t GetValue(int32_t column, int32_t row) const;

  // The tuples in list order as little-endian 32-bit integers.
  virtual std::string SaveToString() const;
  virtual void LoadFromString(const std::string& text);

 protected:
  void DefineProperties(TFiler& filer) override;

 private:
  void* MakeEntry(std::span<const int32_t> values) const;
  void ReleaseKey(void* entry) const;
  int32_t ValueOf(void* entry, int32_t column) const;
  int32_t FColumns;
};

// Counted interface of an alternative order.
class IAlterOrder : public virtual IInterface {
 public:
  virtual void* GetItem(int32_t index) = 0;
  virtual int32_t GetCount() = 0;
};

class TAlterOrder;

// The entries of a collection in the order of a TAlterOrder.
class TAlterOrderColl : public TBCollection {
  QV_CLASS(TAlterOrderColl, TBCollection)
 public:
  explicit TAlterOrderColl(TAlterOrder* parent) : TBCollection(20, 10), FParent(parent) {}
  TAlterOrder* Parent() const { return FParent; }
  // Entries are TIdentItem pointers; answered by Parent's Compare.
  int32_t Compare(void* a, void* b) override;
  // From another collection: its entries, sorted.
  void Assign(TPersistent* source) override;

 private:
  TAlterOrder* FParent;
};

// An alternative order of a collection's entries (of identified items),
// defined by the descendant's Compare. Make one with NewAlterOrder<T>(...).
class TAlterOrder : public TCountedIntf<IAlterOrder> {
 public:
  explicit TAlterOrder(TBCollection* source);
  ~TAlterOrder() override = default;
  virtual int32_t Compare(TIdentItem* a, TIdentItem* b) = 0;
  // Copies and sorts the source's entries (done by NewAlterOrder, or on first
  // use).
  void Build();
  void* GetItem(int32_t index) override;
  // Ordered's count; an assertion failure when the source changed since.
  int32_t GetCount() override;
  TBCollection* Source() const { return FSource; }

 private:
  std::unique_ptr<TAlterOrderColl> FOrdered;
  TBCollection* FSource;
  bool FBuilt = false;
};

template <class T, class... A>
TIntfPtr<T> NewAlterOrder(A&&... args) {
  TIntfPtr<T> r(new T(std::forward<A>(args)...));
  r->Build();
  return r;
}

}  // namespace qv
