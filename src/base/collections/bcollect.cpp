#include "base/collections/bcollect.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/taskterminate.h"

namespace qv {

// Entries past the inline slots go to an array allocated when they arrive:
// collections nested in items are created by the thousand when a stream is
// read, most holding a few entries.
TBCollection::TBCollection(int32_t capacity, int32_t delta) {
  FDelta = std::max(delta, 1);
  SetCapacity(capacity);
}

TBCollection::~TBCollection() {
  // The hooks of descendants are gone by now; they free their entries in their
  // own destructors. What is left is unlinked without hooks.
  FCount = 0;
}

void* TBCollection::GetItemAt(int32_t index) const {
  return index >= 0 && index < FCount ? Entry(index) : nullptr;
}

void TBCollection::FreeAt(int32_t index) {
  if (index < 0 || index >= FCount) return;
  void* entry = Entry(index);
  try {
    DeleteAt(index);
  } catch (...) {
    // When the entry has left the array it is freed before the failure
    // passes on.
    if (IndexOf(entry) < 0) FreeItem(entry);
    throw;
  }
  FreeItem(entry);
}

void TBCollection::PutAt(int32_t index, void* entry) {
  if (index < 0 || index >= FCount || Entry(index) == entry) return;
  Changing();
  void* old = Entry(index);
  FItems[static_cast<size_t>(index)] = entry;
  ItemRemoved(old);
  ItemAdded(entry);
}

int32_t TBCollection::IndexOf(const void* entry) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (Entry(i) == entry) return i;
  return -1;
}

void TBCollection::SetCapacity(int32_t n) {
  n = std::min(std::max({n, 0, FCount}), FCapacityLimit);
  if (n == FCapacity) return;
  // A larger capacity is a promise only: slots are allocated as entries
  // come (Reserve). A smaller one gives back the slots beyond it.
  if (n < FAllocated) Reallocate(n);
  FCapacity = n;
}

// Slots for at least `need` entries (need at most the capacity), growing
// the allocated array by doubling: a collection created with a large
// capacity but holding a few entries (every nested collection of a record)
// costs a few slots, not the whole capacity zeroed.
void TBCollection::Reserve(int32_t need) {
  if (need <= FAllocated) return;
  int64_t grown = FAllocated > 0 ? int64_t(FAllocated) * 2 : 8;
  Reallocate(static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(grown, need), FCapacity)));
}

// Moves the entries to an array of n zeroed slots, the inline slots when n
// fits them.
void TBCollection::Reallocate(int32_t n) {
  if (n <= kInlineSlots) {
    if (FItems.p != FItems.inl) {
      if (FCount > 0) std::memcpy(FItems.inl, FItems.p, static_cast<size_t>(FCount) * sizeof(void*));
      std::fill(FItems.inl + FCount, FItems.inl + kInlineSlots, nullptr);
      std::free(FItems.p);
      FItems.p = FItems.inl;
    }
    FAllocated = kInlineSlots;
    return;
  }
  auto** fresh = static_cast<void**>(std::calloc(static_cast<size_t>(n), sizeof(void*)));
  if (!fresh) throw std::bad_alloc();
  if (FCount > 0) std::memcpy(fresh, FItems.p, static_cast<size_t>(FCount) * sizeof(void*));
  if (FItems.p != FItems.inl) std::free(FItems.p);
  FItems.p = fresh;
  FAllocated = n;
}

void TBCollection::SetDelta(int32_t n) { FDelta = std::max(n, 1); }

void TBCollection::SetCapacityLimit(int32_t n) {
  FCapacityLimit = std::clamp(n, FCount, MaxCollectionCapacity);
  if (FCapacity > FCapacityLimit) SetCapacity(FCapacityLimit);
}

void TBCollection::SetCount(int32_t n) {
  if (n < 0) n = 0;
  // Beyond the limit the array could not hold the entries counted.
  if (n > FCapacityLimit) throw EListError(FormatText("List count out of bounds (%d)", n));
  if (n != FCount) Changing();
  while (FCount > n) {
    int32_t i = FCount - 1;
    void* entry = Entry(i);
    FItems[static_cast<size_t>(i)] = nullptr;
    FCount = i;
    if (entry) {
      try {
        ItemRemoved(entry);
      } catch (...) {
        RethrowIfTaskTerminate();
        // Shrinking goes on with the next entry.
      }
    }
  }
  if (n > FCapacity) SetCapacity(n);
  Reserve(n);
  FCount = n;
}

void TBCollection::FreeItem(void*) {}

int32_t TBCollection::Compare(void* a, void* b) {
  // A real three-way comparison: a subtraction would wrap for distant values.
  auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

void TBCollection::ItemAdded(void*) {}
void TBCollection::ItemRemoved(void*) {}

void TBCollection::DeleteAt(int32_t index) {
  if (index < 0 || index >= FCount) return;
  Changing();
  void* entry = Entry(index);
  // The array is consistent before the hook runs, so that a failing hook
  // leaves no hole behind.
  --FCount;
  std::move(FItems.begin() + index + 1, FItems.begin() + FCount + 1, FItems.begin() + index);
  FItems[static_cast<size_t>(FCount)] = nullptr;
  ItemRemoved(entry);
}

void TBCollection::InsertAt(int32_t index, void* entry) { BaseInsertAt(index, entry); }

void TBCollection::BaseInsertAt(int32_t index, void* entry) {
  if (index < 0 || index > FCount) return;
  if (FCount == FCapacity) {
    int64_t grown = int64_t(FDelta) * 5 < FCapacity ? int64_t(FCapacity) * 6 / 5
                                                   : int64_t(FCapacity) + FDelta;
    SetCapacity(static_cast<int32_t>(std::min<int64_t>(grown, FCapacityLimit)));
    // At the limit the insert fails loudly: a silently dropped entry would be
    // lost (and, for owned items, leaked) without anyone knowing.
    if (FCount == FCapacity)
      throw EListError(FormatText("List capacity out of bounds (%d)", FCount + 1));
  }
  if (FCount == FAllocated) Reserve(FCount + 1);
  Changing();
  std::move_backward(FItems.begin() + index, FItems.begin() + FCount, FItems.begin() + FCount + 1);
  FItems[static_cast<size_t>(index)] = entry;
  ++FCount;
  ItemAdded(entry);
}

void TBCollection::FreeAll() { BaseFreeAll(); }

void TBCollection::BaseFreeAll() {
  if (FCount > 0) Changing();
  for (int32_t i = FCount - 1; i >= 0; --i) {
    if (i >= FCount) continue;  // hooks may have shrunk the list
    void* entry = Entry(i);
    FItems[static_cast<size_t>(i)] = nullptr;
    if (!entry) continue;
    try {
      ItemRemoved(entry);
    } catch (...) {  // catch-all: no throw
    }
    try {
      FreeItem(entry);
    } catch (...) {  // catch-all: no throw
    }
  }
  DeleteAll();
}

void TBCollection::Add(void* entry) { InsertAt(FCount, entry); }

bool TBCollection::LinearSearch(void* key, int32_t& index) {
  for (index = 0; index < FCount; ++index)
    if (Compare(Entry(index), key) == 0) return true;
  index = FCount;
  return false;
}

bool TBCollection::FindLinear(void* key, void*& entry) {
  int32_t i;
  bool found = LinearSearch(key, i);
  entry = found ? Entry(i) : nullptr;
  return found;
}

void TBCollection::QuickSort(int32_t l, int32_t r) {
  auto cmp = [this](void* a, void* b) { return Compare(a, b); };
  QuickSortEntries(FItems.begin(), l, r, cmp);
}

void TBCollection::Sort() {
  if (FCount > 1) {
    Changing();
    QuickSort(0, FCount - 1);
  }
}

bool TBCollection::Search(void* key, int32_t& index) { return BaseSearch(key, index); }

bool TBCollection::BaseSearch(void* key, int32_t& index) {
  int32_t step = 1;
  index = FCount / 2;
  while (index > 0) {
    index /= 2;
    step *= 2;
  }
  if (FCount <= 0) {
    index = 0;
    return false;
  }
  int32_t c = Compare(Entry(index), key);
  while (c != 0 && step > 0) {
    index = c < 0 ? index + step : index - step;
    index = std::clamp(index, 0, FCount - 1);
    step /= 2;
    c = Compare(Entry(index), key);
  }
  if (c < 0) ++index;
  if (c == 0)
    while (index > 0 && Compare(Entry(index - 1), key) == 0) --index;
  return c == 0;
}

bool TBCollection::FindSorted(void* key, void*& entry) {
  int32_t i;
  bool found = Search(key, i);
  entry = found ? Entry(i) : nullptr;
  return found;
}

int32_t TBCollection::InsertSorted(void* entry) {
  int32_t i;
  Search(entry, i);
  InsertAt(i, entry);
  return i;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TBCollection)
}  // namespace qv
