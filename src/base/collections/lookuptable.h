#pragma once
// The pieces of a look-up table kept beside a collection's entries and read
// without the collection's lock: a version word (a sequence lock) and arrays
// that only grow. The collection's writer changes its entries under its own
// lock and marks the table stale first; a reader that finds the table stale,
// or sees the version move while it searched, takes the locked path instead.
// The table is rebuilt under the lock once enough readers have missed it.
//
// Every word a reader may meet while the table is rebuilt is an atomic read
// relaxed, so a reader racing a rebuild reads old or new values, never torn
// ones, and throws what it read away when the version moved.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

class TLookupVersion {
 public:
  // Even: the table matches the entries. Odd: it does not (the start).
  bool Current() const { return (FValue.load(std::memory_order_relaxed) & 1) == 0; }
  // The writer, before it changes the entries. Every change moves the word,
  // so a rebuild that a change overtook does not mark its table current.
  void Invalidate() {
    uint64_t v = FValue.load(std::memory_order_relaxed);
    FValue.store(v + ((v & 1) ? 2 : 1), std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
  }
  // The rebuild (under the collection's lock): the stale word it starts
  // from; its writes to the table follow the fence.
  uint64_t BeginBuild() {
    uint64_t v = FValue.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    return v;
  }
  void EndBuild(uint64_t from) {
    if (from & 1) FValue.compare_exchange_strong(from, from + 1, std::memory_order_release, std::memory_order_relaxed);
  }
  // A reader: the word to search under (odd: do not), then whether it held
  // for the whole search.
  uint64_t ReadBegin() const { return FValue.load(std::memory_order_acquire); }
  bool ReadValid(uint64_t begun) const {
    std::atomic_thread_fence(std::memory_order_acquire);
    return FValue.load(std::memory_order_relaxed) == begun;
  }

 private:
  std::atomic<uint64_t> FValue{1};
};

// A table's storage: the table in use and those it replaced, kept until the
// holder goes (a reader may still be inside one). A table is replaced only
// when it must grow, and grows by doubling, so the kept ones hold less than
// the one in use. Table is published whole: its sizes are fixed at creation
// and readers bound every index by them.
template <class Table>
class TRetainedTables {
 public:
  Table* Current() const { return FCurrent.load(std::memory_order_acquire); }
  Table* Replace(std::unique_ptr<Table> table) {
    Table* p = table.get();
    FAll.push_back(std::move(table));
    FCurrent.store(p, std::memory_order_release);
    return p;
  }

 private:
  std::atomic<Table*> FCurrent{nullptr};
  std::vector<std::unique_ptr<Table>> FAll;
};

// A hash of positions beside a table: open addressing over a power of two
// of slots, at least twice the entries. A slot is W words: the first is
// (tag << 32) | (position + 1), 0 when the slot is empty; the others carry
// what a look-up needs at hand (the item, the start of the key), so that an
// exact look-up (an ident, a whole key) reads one slot instead of walking a
// binary search. The first position of a key (the leftmost of equal keys) is
// the one kept.
template <size_t W>
class TSlotHash {
 public:
  using TSlot = std::atomic<uint64_t>;
  explicit TSlotHash(size_t entries) {
    size_t n = 16;
    while (n < entries * 2) n *= 2;
    FMask = n - 1;
    FSlots = std::make_unique<TSlot[]>(n * W);
  }
  // The builder: empties the slots, then adds positions in ascending order.
  void Clear() {
    for (size_t i = 0; i < (FMask + 1) * W; ++i) FSlots[i].store(0, std::memory_order_relaxed);
  }
  // Places position under tag unless same(slot) says the slot holds an
  // earlier position of the same key; fill(slot) writes the other words.
  template <class Same, class Fill>
  void Add(uint32_t tag, size_t position, Same same, Fill fill) {
    AddAt(Home(tag), tag, position, same, fill);
  }
  // The same from a home slot the table chose itself (Home's answer, or one
  // of its own that keeps neighbouring keys in neighbouring slots); answers
  // how many slots past its home the position went.
  template <class Same, class Fill>
  size_t AddAt(size_t home, uint32_t tag, size_t position, Same same, Fill fill) {
    for (size_t i = home & FMask, steps = 0;; i = (i + 1) & FMask, ++steps) {
      TSlot* slot = &FSlots[i * W];
      uint64_t s = slot[0].load(std::memory_order_relaxed);
      if (s == 0) {
        fill(slot);
        slot[0].store((uint64_t(tag) << 32) | (position + 1), std::memory_order_relaxed);
        return steps;
      }
      if (uint32_t(s >> 32) == tag && same(slot, size_t(uint32_t(s)) - 1)) return steps;
    }
  }
  // The first slot of tag for which match(slot, position) holds; nil when
  // none. Bounded by the slot count (a reader racing a rebuild).
  template <class Match>
  const TSlot* Find(uint32_t tag, Match match, size_t& position) const {
    return FindAt(Home(tag), tag, match, position);
  }
  // The same from the home the position was added at.
  template <class Match>
  const TSlot* FindAt(size_t home, uint32_t tag, Match match, size_t& position) const {
    size_t i = home & FMask;
    for (size_t tries = 0; tries <= FMask; ++tries, i = (i + 1) & FMask) {
      const TSlot* slot = &FSlots[i * W];
      uint64_t s = slot[0].load(std::memory_order_relaxed);
      if (s == 0) return nullptr;
      if (uint32_t(s >> 32) == tag && match(slot, size_t(uint32_t(s)) - 1)) {
        position = size_t(uint32_t(s)) - 1;
        return slot;
      }
    }
    return nullptr;
  }
  // The same with the whole first word in match's hands (match(word, slot)):
  // for tables whose tag carries more than a hash, matched by its parts.
  template <class Match>
  [[gnu::always_inline]] const TSlot* FindWordAt(size_t home, Match match) const {
    return FindWordIn(FSlots.get(), FMask, home, match);
  }
  // The same over slots and a mask a reader keeps beside its version word
  // (Slots and Mask, copied when the hash was filled), so that a look-up
  // does not first read the hash's own fields.
  template <class Match>
  [[gnu::always_inline]] static const TSlot* FindWordIn(const TSlot* slots, size_t mask, size_t home, Match match) {
    size_t i = home & mask;
    for (size_t tries = 0; tries <= mask; ++tries, i = (i + 1) & mask) {
      const TSlot* slot = &slots[i * W];
      uint64_t s = slot[0].load(std::memory_order_relaxed);
      if (s == 0) return nullptr;
      if (match(s, slot)) return slot;
    }
    return nullptr;
  }
  size_t SlotCount() const { return FMask + 1; }
  const TSlot* Slots() const { return FSlots.get(); }
  size_t Mask() const { return FMask; }
  // The home slot of a tag (a hash: neighbouring tags land far apart).
  size_t Home(uint32_t tag) const { return HomeIn(tag, FMask); }
  static size_t HomeIn(uint32_t tag, size_t mask) {
    return static_cast<size_t>((uint64_t(tag) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }

 private:
  size_t FMask = 0;
  std::unique_ptr<TSlot[]> FSlots;
};

// The size a growing table takes: at least n, double the old, at least 16.
inline size_t GrownCapacity(size_t old, size_t n) { return std::max<size_t>({n, old * 2, 16}); }

}  // namespace qv
