#pragma once
// A growable array of untyped entries with hooks for adding, removing,
// freeing and comparing entries, a binary search (lower bound), a linear
// search and a quicksort. The base of every collection of identified items.
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/object/classes.h"

namespace qv {

// The most entries a collection can hold; an insert beyond it raises
// EListError "List capacity out of bounds (%d)".
constexpr int32_t MaxCollectionCapacity = 536870908;

// The collections' quicksort over an array of entries, cmp(a, b) < 0 when a
// sorts before b. Sort runs it on the entries with Compare; a caller that
// sorts stand-ins (positions of keys computed once) gets the order Sort
// would give, equal entries included.
template <class T, class Cmp>
void QuickSortEntries(T* items, int32_t l, int32_t r, Cmp& cmp) {
  int32_t i;
  do {
    i = l;
    int32_t j = r, p = l + (r - l) / 2;
    do {
      while (cmp(items[i], items[p]) < 0) ++i;
      while (cmp(items[j], items[p]) > 0) --j;
      if (i <= j) {
        std::swap(items[i], items[j]);
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSortEntries(items, l, j, cmp);
    l = i;
  } while (i < r);
}

class TBCollection : public TPersistent {
  QV_CLASS(TBCollection, TPersistent)
 public:
  TBCollection(int32_t capacity, int32_t delta);
  ~TBCollection() override;  // descendants call FreeAll in their own destructors

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  int32_t Delta() const { return FDelta; }

  // Entry at index; nil out of range.
  void* GetItemAt(int32_t index) const;
  // Unlinks the entry at index, then frees it with FreeItem.
  void FreeAt(int32_t index);
  // Replaces the entry at index (nothing out of range or for the same entry).
  void PutAt(int32_t index, void* entry);
  // First index holding that very entry, -1 when none.
  int32_t IndexOf(const void* entry) const;
  // Raises EListError "List count out of bounds (%d)" above the capacity limit.
  void SetCount(int32_t n);
  void DeleteAll() { SetCount(0); }
  void SetCapacity(int32_t n);
  void SetDelta(int32_t n);

  // Hooks and operations that descendants override.
  virtual void FreeItem(void* entry);
  // <0 when a sorts before b. The base compares the entries as signed words.
  virtual int32_t Compare(void* a, void* b);
  virtual void ItemAdded(void* entry);
  virtual void ItemRemoved(void* entry);
  virtual void DeleteAt(int32_t index);
  // Ignored out of range; at the capacity limit raises EListError and the
  // entry stays the caller's (ItemAdded is not called).
  virtual void InsertAt(int32_t index, void* entry);
  virtual void FreeAll();
  virtual void Add(void* entry);
  virtual bool LinearSearch(void* key, int32_t& index);
  virtual bool FindLinear(void* key, void*& entry);
  virtual void Sort();
  // Binary search: index is the first entry that does not sort before key.
  virtual bool Search(void* key, int32_t& index);
  virtual bool FindSorted(void* key, void*& entry);
  virtual int32_t InsertSorted(void* entry);

 protected:
  // The entry array; slots from Count to Capacity - 1 hold nil.
  void* Entry(int32_t index) const { return FItems[static_cast<size_t>(index)]; }
  // Binary search with Compare, without any lock.
  bool BaseSearch(void* key, int32_t& index);
  void BaseInsertAt(int32_t index, void* entry);
  void BaseFreeAll();
  // The most entries this collection may hold: MaxCollectionCapacity unless
  // lowered (tests do, to reach the limit cheaply). Kept between Count and
  // MaxCollectionCapacity; a larger capacity is cut to it.
  int32_t CapacityLimit() const { return FCapacityLimit; }
  void SetCapacityLimit(int32_t n);
  // A descendant that keeps a look-up table beside the entries asks to be
  // told (EntriesChanging) before any entry is placed, moved, replaced or
  // removed, so that its readers stop trusting the table first.
  void WatchChanges() { FWatchChanges = true; }
  virtual void EntriesChanging() {}

 private:
  void QuickSort(int32_t l, int32_t r);
  void Changing() {
    if (FWatchChanges) EntriesChanging();
  }
  void Reserve(int32_t need);
  void Reallocate(int32_t n);
  // The first kInlineSlots slots live inside the collection (most collections,
  // such as the nested lists of records, hold a few entries); past them
  // FAllocated slots are allocated zeroed (calloc) and doubled up to the
  // capacity: a large capacity costs nothing until it is used.
  static constexpr int32_t kInlineSlots = 8;
  struct TEntryArray {
    TEntryArray() = default;
    TEntryArray(const TEntryArray&) = delete;
    TEntryArray& operator=(const TEntryArray&) = delete;
    ~TEntryArray() {
      if (p != inl) std::free(p);
    }
    void** begin() const { return p; }
    void*& operator[](size_t i) const { return p[i]; }
    void** p = inl;
    void* inl[kInlineSlots] = {};
  } FItems;
  int32_t FCapacity = 0;
  int32_t FAllocated = kInlineSlots;  // slots of FItems, at least FCount
  int32_t FDelta = 1;
  int32_t FCount = 0;
  int32_t FCapacityLimit = MaxCollectionCapacity;
  bool FWatchChanges = false;
};

}  // namespace qv
