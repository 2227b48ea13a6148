#pragma once
// Secondary orders of reference collections and the find family: items by
// collection number or name and ident, by secondary key, by filter.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/collections/bcollect.h"
#include "base/collections/lookuptable.h"
#include "refs/model/referent.h"

namespace qv {

// Byte-string key comparison (unsigned bytes, shorter prefix first), -1/0/1.
int CompareKeys(std::string_view a, std::string_view b);
// A 32-bit value as a key part whose byte order is its numeric order
// (big-endian, sign bit inverted).
inline std::string IntKey(int32_t value) {
  uint32_t u = static_cast<uint32_t>(value) ^ 0x80000000u;
  const char b[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  return std::string(b, 4);
}

struct TKeyLookup;
struct TKeyTable;

// A sorted list of references to items of one collection, ordered by a key of
// at most 255 bytes. Holds an interface reference on every item it lists.
//
// Key searches (SearchKey, FindItem) read a table of the listed items' keys,
// each computed once, built beside the entries once the index has been
// searched a few times since its last change; they compare the stored bytes
// and take no lock. Until the table is built, and while the task thread
// changes the entries, they search under the collection's lock. Every
// change of the entries marks the table stale; code that changes an item's
// key in place while the item stays listed calls KeysChanged.
class TRefCollectionIndex : public TBCollection {
  QV_CLASS(TRefCollectionIndex, TBCollection)
 public:
  explicit TRefCollectionIndex(TReferentCollection* collection);
  ~TRefCollectionIndex() override;

  int32_t Compare(void* a, void* b) override;
  void ItemAdded(void* entry) override;
  void ItemRemoved(void* entry) override;
  void FreeItem(void* entry) override {}
  // Adds the item when it Accepts it; a key held by another item reports 400
  // (logged) and the new item takes its place. Answers the position.
  virtual int32_t AddItem(TReferentItem* item);
  virtual void Rebuild();
  virtual bool Accepts(TReferentItem* item) { return true; }
  virtual std::string GetKey(TReferentItem* item) = 0;
  // Whether Compare is CompareKeys over GetKey, so that Rebuild may sort on
  // keys computed once per item; false for an index that orders otherwise.
  virtual bool SortsByKey() const { return true; }
  virtual std::string GetName() const { return ClassName(); }
  virtual bool HandlesProperty(const std::string& name) { return false; }
  virtual void ModifyProperty(TReferentItem* item, const std::string& name);
  // The item's value of a property this index serves.
  virtual Variant GetPropValue(TReferentItem* item, const std::string& name) { return Variant(); }

  TReferentItem* ItemAt(int32_t position) const { return static_cast<TReferentItem*>(GetItemAt(position)); }
  TReferentCollection* GetCollection() const { return FCollection; }
  // This index as a secondary order, nil when it is another kind (no cast:
  // collections look their orders up on every secondary-key search).
  TSecondaryOrder* AsSecondaryOrder() const { return FAsOrder; }
  // Leftmost position whose key is not below key.
  bool SearchKey(std::string_view key, int32_t& position);
  bool FindItem(std::string_view key, TReferentItem*& item);
  // The leftmost item of key, nil when none or when its ident is exceptIdent
  // (the key table keeps the idents, so a hit does not read the item).
  TReferentItem* FindItemExcept(std::string_view key, int32_t exceptIdent);
  bool KeyStartsWith(const std::string& text, int32_t position);
  // Reports 400 for every pair of neighbours with equal keys (logged).
  void CheckOrder();
  // Removes the item (found by object) when listed.
  void RemoveItem(TReferentItem* item);
  bool Holds(TReferentItem* item) const { return IndexOf(item) >= 0; }
  void Clear();
  // A listed item's key changed without the item leaving the index: the
  // stored keys are read again before the next search trusts them.
  void KeysChanged() { EntriesChanging(); }

 protected:
  void ReportDuplicate(TReferentItem* item, TReferentItem* other);
  void EntriesChanging() override;
  TSecondaryOrder* FAsOrder = nullptr;

 private:
  // The collection's FindBySecondaryKey runs FindItemExcept's four-byte
  // path inline.
  friend class TReferentCollection;
  // The key table's answer (with the position and the found item's ident
  // when asked for); false when it has none to give now.
  bool LookupKey(std::string_view key, int32_t* position, TReferentItem*& item, int32_t* ident = nullptr) const;
  // The same for a key of at most eight bytes, without the position; an
  // item whose ident is *exceptIdent (when given) is no answer.
  bool LookupShortKey(std::string_view key, TReferentItem*& item, const int32_t* exceptIdent = nullptr) const;
  // FindItemExcept past its path for a four-byte key with no item excepted
  // (any key, any excepted ident).
  [[gnu::noinline]] TReferentItem* FindLongItemExcept(std::string_view key, int32_t exceptIdent);
  bool SearchKeyLocked(std::string_view key, int32_t& position);
  // Counts a search the table could not answer (under the collection's
  // lock) and rebuilds the table when enough have come since the last change.
  void NoteKeyMiss();
  void BuildKeyTable();

  TReferentCollection* FCollection;
  // The key table: built (and written) under the collection's lock, read
  // without it. The version and the table in use sit in the index itself,
  // so that a search reads both at once; FKeyLookup owns every table built.
  TLookupVersion FKeyVersion;
  std::atomic<const TKeyTable*> FKeyTable{nullptr};
  // What a short key's look-up reads of the table in use, copied here when
  // the table is filled (under the version, as the table's own words): its
  // hash's slots and mask, the homes' base and scale (0: hashed homes) and
  // whether an entry's ident is IllegalID. The look-up then reads this
  // index and the slot, not the table first.
  std::atomic<const std::atomic<uint64_t>*> FShortSlots{nullptr};
  std::atomic<uint64_t> FShortMask{0}, FShortBase{0}, FShortScale{0};
  std::atomic<bool> FShortIllegalIdent{false};
  std::atomic<TKeyLookup*> FKeyLookup{nullptr};
  // Searches the table could not answer since it was built or the entries
  // last changed.
  std::atomic<uint32_t> FKeyMisses{0};
  // A rebuild found the entries out of key order (or a key too long to
  // keep): no table until they change again, so that misses do not read
  // every key over and over.
  std::atomic<bool> FKeyTableRefused{false};
  // What the last rebuild found (positions whose key equals the one before);
  // good for one order check, until the entries or keys change.
  std::vector<int32_t> FRebuiltEqualKeys;
  bool FRebuiltKeysValid = false;
};

// Secondary order N: the item says whether it takes part and what its key is.
class TSecondaryOrder : public TRefCollectionIndex {
  QV_CLASS(TSecondaryOrder, TRefCollectionIndex)
 public:
  TSecondaryOrder(TReferentCollection* collection, int32_t orderNumber);
  bool Accepts(TReferentItem* item) override { return item->TakesPartInOrder(FOrderNumber); }
  std::string GetKey(TReferentItem* item) override { return item->GetSecondaryOrderKeyOf(FOrderNumber); }
  std::string GetName() const override;
  int32_t OrderNumber() const { return FOrderNumber; }
  std::string DisplayName;

 private:
  int32_t FOrderNumber;
};

// Filter of item searches.
class IItemFilter : public virtual IInterface {
 public:
  virtual bool Accepts(TReferentItem* item) = 0;
};

TReferentItem* FindItemInCollection(TReferentCollection* collection, int32_t ident, bool mustExist);
TReferentItem* FindReferentItem(int32_t number, int32_t ident, bool mustExist);
TReferentItem* FindReferentItemOut(int32_t number, int32_t ident, bool& found);
TReferentItem* FindReferentItemByCollName(const std::string& name, int32_t ident, bool mustExist);
TReferentItem* CreateReferentItem(int32_t number, int32_t ident, TClass dataClass = nullptr);
TReferentItem* FindReferentItemBySecondaryKey(int32_t number, int32_t orderNumber, const std::string& key,
                                              int32_t exceptIdent = IllegalID);
bool findItemWithFilter(TReferentCollection* collection, IItemFilter* filter, TReferentItem*& item);
bool FindItemWithFilterByNumber(int32_t number, IItemFilter* filter, TReferentItem*& item);
// mode 2: a missing item answers nil silently; otherwise 406.
TReferentItem* FindItemWaitChecked(TReferentCollection* collection, int32_t ident, bool notifyBefore, int32_t mode);
TReferentItem* FindItemWaitCheckedByName(const std::string& name, int32_t ident, bool notifyBefore, int32_t mode);
void GetReferentItemNameIn(TReferentCollection* collection, int32_t ident, std::string& text);
void GetReferentItemName(int32_t number, int32_t ident, std::string& text);
int32_t GetReferentItemCodeIn(TReferentCollection* collection, int32_t ident);
int32_t GetReferentItemCode(int32_t number, int32_t ident);
inline std::string IdentToStr(int32_t ident) { return std::to_string(ident); }
void CheckRightsOfActiveItems(int32_t number);

}  // namespace qv
