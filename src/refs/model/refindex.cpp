#include "refs/model/refindex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "base/collections/lookuptable.h"
#include "base/object/assertion.h"
#include "base/text/format.h"
#include "refs/model/refmanager.h"
#include "platform/mutex.h"

namespace qv {

namespace {
constexpr const char* kRefIndexModule = "STANDART/referent";
}

int CompareKeys(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;  // memcmp compares unsigned bytes
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// ---- the key table ------------------------------------------------------------------

// A key as the table keeps it: its first 8 bytes as one big-endian word (so
// that comparing words compares bytes as unsigned values), zero-padded, and
// the rest as further such words.
namespace {

inline uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

[[gnu::always_inline]] inline uint64_t BigEndianWord(const char* p, size_t n) {
  uint64_t w = 0;
  if (n >= 8) {
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }
  if (n >= 4) {
    // Two overlapping reads of four bytes: the first and the last four (the
    // bytes both cover are the same in each). A short copy into a word and a
    // read of the whole word would stall on the store buffer.
    return (uint64_t(Load32(p)) << 32) | (uint64_t(Load32(p + n - 4)) << (64 - 8 * n));
  }
  for (size_t i = 0; i < n; ++i) w |= uint64_t(static_cast<unsigned char>(p[i])) << (56 - 8 * i);
  return w;
}

size_t TailWords(size_t length) { return length > 8 ? (length - 8 + 7) / 8 : 0; }

// The searched key, made once per search. Keys longer than kMaxLength (the
// index's keys are at most 255 bytes) are not kept in the table.
struct TProbe {
  static constexpr size_t kMaxLength = 8 + 8 * 32;
  [[gnu::always_inline]] explicit TProbe(std::string_view key) : length(key.size()) {
    const char* p = key.data();
    head = BigEndianWord(p, length);
    uint64_t h = MixHead(head, length);
    if (length > 8) {
      size_t words = length <= kMaxLength ? TailWords(length) : 0;
      for (size_t w = 0; w < words; ++w) {
        size_t at = 8 + w * 8;
        tail[w] = BigEndianWord(p + at, length - at);
        h = (h ^ tail[w]) * 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 29;
      }
    }
    hash = Tag(FoldHash(h), length);
  }
  // The hash of a key's first word and length, then of its tail words.
  [[gnu::always_inline]] static uint64_t MixHead(uint64_t head, size_t length) {
    uint64_t h = head ^ (uint64_t(length) * 0x9E3779B97F4A7C15ull);
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
  }
  [[gnu::always_inline]] static uint32_t FoldHash(uint64_t h) { return static_cast<uint32_t>(h ^ (h >> 32)); }
  // The tag a key's slot carries: the hash with its low four bits replaced
  // by the key's length (kLongTag past eight bytes). A short key whose tag
  // and first word match the slot's is the slot's key: no entry to read.
  static constexpr uint32_t kLongTag = 15;
  [[gnu::always_inline]] static uint32_t Tag(uint32_t hash, size_t length) {
    return (hash & ~uint32_t(15)) | (length <= 8 ? static_cast<uint32_t>(length) : kLongTag);
  }
  size_t length;
  uint64_t head;
  uint64_t tail[32];
  uint32_t hash;
};

}  // namespace

// What the table keeps of the entry at one position: the key's first word,
// its shape (length << 32 | first tail word), the item and its ident, side by
// side so that a look-up that found the position reads one place (and not
// the item itself: an item's ident changes only through SetIdent, which
// marks its collection's tables stale first).
struct TKeyEntry {
  std::atomic<uint64_t> head, shape;
  std::atomic<TReferentItem*> item;
  std::atomic<int32_t> ident;
};

// entries[i] of the entry at position i; tails: the words of every key
// beyond its first 8 bytes; hash: whole key -> its first position. A slot
// carries the key's first word and the item beside the position, so that a
// look-up of a short key reads the slot alone (one cache line, not the slot
// and then the entry).
struct TKeyTable {
  TKeyTable(size_t n, size_t words)
      : capacity(n),
        tailCapacity(words),
        entries(new TKeyEntry[n]),
        tails(new std::atomic<uint64_t>[std::max<size_t>(words, 1)]),
        hash(n) {}
  const size_t capacity, tailCapacity;
  std::atomic<size_t> count{0};
  std::unique_ptr<TKeyEntry[]> entries;
  std::unique_ptr<std::atomic<uint64_t>[]> tails;
  TSlotHash<3> hash;
  // Some entry's ident is IllegalID: a look-up that excepts IllegalID reads
  // the entry's ident instead of trusting that no item carries it.
  std::atomic<bool> holdsIllegalIdent{false};
  // Where a key's slot search starts. Keys whose first words are spread
  // evenly (codes, numbers) take homes in key order: the word's distance
  // from the smallest scaled to the slots (FillKeyHash), so that
  // neighbouring keys share cache lines of the hash. Other keys (equal first
  // words, clusters) take the hash's own home; homeScale 0 says so.
  std::atomic<uint64_t> homeBase{0}, homeScale{0};

  [[gnu::always_inline]] size_t Home(uint64_t head, uint32_t tag) const {
    if (uint64_t scale = homeScale.load(std::memory_order_relaxed))
      return static_cast<size_t>(
          (static_cast<unsigned __int128>(head - homeBase.load(std::memory_order_relaxed)) * scale) >> 64);
    return hash.Home(tag);
  }

  // The stored key at i against the probe, -1/0/1 as CompareKeys.
  int Compare(size_t i, const TProbe& p) const {
    const TKeyEntry& e = entries[i];
    uint64_t h = e.head.load(std::memory_order_relaxed);
    if (h != p.head) return h < p.head ? -1 : 1;
    uint64_t shape = e.shape.load(std::memory_order_relaxed);
    size_t length = static_cast<size_t>(shape >> 32);
    size_t common = std::min(length, p.length);
    // Equal first words with one key of at most 8 bytes: it is a prefix of
    // the other (both are zero-padded), so the lengths decide.
    if (common > 8) {
      size_t first = static_cast<uint32_t>(shape), bytes = common - 8;
      for (size_t w = 0; w * 8 < bytes; ++w) {
        size_t at = first + w;
        uint64_t a = at < tailCapacity ? tails[at].load(std::memory_order_relaxed) : 0;
        uint64_t b = p.tail[w];
        size_t left = bytes - w * 8;
        if (left < 8) {
          uint64_t mask = ~uint64_t(0) << (64 - 8 * left);
          a &= mask;
          b &= mask;
        }
        if (a != b) return a < b ? -1 : 1;
      }
    }
    return length < p.length ? -1 : (length > p.length ? 1 : 0);
  }
  // Whether the stored key at i is the probe's.
  bool Equals(size_t i, const TProbe& p) const {
    const TKeyEntry& e = entries[i];
    return e.head.load(std::memory_order_relaxed) == p.head &&
           (e.shape.load(std::memory_order_relaxed) >> 32) == p.length && (p.length <= 8 || Compare(i, p) == 0);
  }
};

namespace {

// Slots per distance of first words, as a fraction of 2^64, so that homes
// from low to high fall in [0, slots); 0 when the words do not spread.
uint64_t HomeScale(size_t slots, uint64_t low, uint64_t high) {
  if (high <= low) return 0;
  unsigned __int128 s = (static_cast<unsigned __int128>(slots) << 64) / (static_cast<unsigned __int128>(high - low) + 1);
  return s > ~uint64_t(0) ? ~uint64_t(0) : static_cast<uint64_t>(s);
}

// The hash of a table whose entries are filled: homes in key order when the
// keys' first words allow it, else hashed homes. Homes in key order are
// first packed into as many slots as there are keys (keys spread evenly,
// such as codes or numbers, then sit side by side, and a search meets half
// the memory the whole table would spread them over); when that pushes keys
// past their homes (a slot search on average more than a quarter step past
// it), over all the slots (at most one step on average); no key more than a
// few slots from its home either way.
void FillKeyHash(TKeyTable& t, const std::vector<std::string>& keys) {
  const size_t n = keys.size();
  uint64_t low = n ? t.entries[0].head.load(std::memory_order_relaxed) : 0;
  uint64_t high = n ? t.entries[n - 1].head.load(std::memory_order_relaxed) : 0;
  struct TTry {
    uint64_t scale;
    size_t mostSteps;  // in all
  };
  // Packed, over all the slots, hashed (kept whatever the steps).
  const TTry tries[] = {{n >= 2 ? HomeScale(n, low, high) : 0, n / 4},
                        {n >= 2 ? HomeScale(t.hash.SlotCount(), low, high) : 0, n},
                        {0, 0}};
  constexpr size_t kMostSteps = 16;
  for (const TTry& attempt : tries) {
    const uint64_t scale = attempt.scale;
    if (!scale && &attempt != &tries[2]) continue;  // the first words do not spread
    t.hash.Clear();
    t.homeBase.store(low, std::memory_order_relaxed);
    t.homeScale.store(scale, std::memory_order_relaxed);
    size_t steps = 0;
    bool spread = true;
    for (size_t i = 0; i < n && spread; ++i) {
      TProbe probe(keys[i]);
      TReferentItem* item = t.entries[i].item.load(std::memory_order_relaxed);
      size_t s = t.hash.AddAt(
          t.Home(probe.head, probe.hash), probe.hash, i,
          [&](const std::atomic<uint64_t>*, size_t p) { return t.Equals(p, probe); },
          [&](std::atomic<uint64_t>* slot) {
            slot[1].store(probe.head, std::memory_order_relaxed);
            slot[2].store(reinterpret_cast<uint64_t>(item), std::memory_order_relaxed);
          });
      steps += s;
      spread = !scale || (s <= kMostSteps && steps <= attempt.mostSteps);
    }
    if (spread) return;
  }
}

}  // namespace

struct TKeyLookup {
  TRetainedTables<TKeyTable> tables;
};

// ---- TRefCollectionIndex ----------------------------------------------------------

TRefCollectionIndex::TRefCollectionIndex(TReferentCollection* collection)
    : TBCollection(std::max(collection ? collection->Count() : 0, 128), 128), FCollection(collection) {}

TRefCollectionIndex::~TRefCollectionIndex() {
  Clear();
  delete FKeyLookup.load(std::memory_order_relaxed);
}

void TRefCollectionIndex::EntriesChanging() {
  FRebuiltKeysValid = false;
  FKeyVersion.Invalidate();
  FKeyMisses.store(0, std::memory_order_relaxed);
  FKeyTableRefused.store(false, std::memory_order_relaxed);
}

// Inline into SearchKey and FindItem: it is most of a look-up.
[[gnu::always_inline]] inline bool TRefCollectionIndex::LookupKey(std::string_view key, int32_t* position, TReferentItem*& item,
                                                                   int32_t* ident) const {
  if (key.size() > TProbe::kMaxLength) return false;
  uint64_t begun = FKeyVersion.ReadBegin();
  if (begun & 1) return false;
  const TKeyTable* t = FKeyTable.load(std::memory_order_acquire);
  if (!t) return false;
  size_t n = std::min(t->count.load(std::memory_order_relaxed), t->capacity);
  size_t pos = 0;
  TReferentItem* found = nullptr;
  TProbe probe(key);
  if (const auto* slot = t->hash.FindAt(
          t->Home(probe.head, probe.hash), probe.hash,
          [&](const std::atomic<uint64_t>* s, size_t p) {
            return p < n && s[1].load(std::memory_order_relaxed) == probe.head && t->Equals(p, probe);
          },
          pos)) {
    found = reinterpret_cast<TReferentItem*>(slot[2].load(std::memory_order_relaxed));
    if (ident) *ident = t->entries[pos].ident.load(std::memory_order_relaxed);
  } else if (position) {
    // Not there: the insertion point, the first key above.
    size_t len = n;
    while (len > 0) {
      size_t half = len / 2;
      if (t->Compare(pos + half, probe) < 0) {
        pos += half + 1;
        len -= half + 1;
      } else {
        len = half;
      }
    }
  }
  if (!FKeyVersion.ReadValid(begun)) return false;
  if (position) *position = static_cast<int32_t>(pos);
  item = found;
  return true;
}

// A key of at most eight bytes is its first word and its length: no tail
// words to make or compare (most keys: numbers, codes), and the slot's tag
// and word decide the match, so a hit reads the slot alone. The item found
// is dropped when its ident is *exceptIdent (when given). Inline into the look-ups by
// key; a small function, so that their common path stays short.
[[gnu::always_inline]] inline bool TRefCollectionIndex::LookupShortKey(std::string_view key, TReferentItem*& item,
                                                                        const int32_t* exceptIdent) const {
  uint64_t begun = FKeyVersion.ReadBegin();
  if (begun & 1) return false;
  // The index's copies of the table's words: read side by side, each one
  // load from here, so the slot's address is two loads from the index. The
  // mask first: the rebuild stores it after the slots, and tables only grow,
  // so the slots read here are never a smaller table's than the mask's.
  // The slots with acquire too: they may be a newer table's than the mask,
  // and its zeroed words must be seen as written before the reader's loads.
  const size_t mask = static_cast<size_t>(FShortMask.load(std::memory_order_acquire));
  const std::atomic<uint64_t>* slots = FShortSlots.load(std::memory_order_acquire);
  if (!slots) return false;
  const size_t length = key.size();
  // Four bytes (an integer's IntKey, most keys) in one load.
  const uint64_t head =
      length == 4 ? uint64_t(Load32(key.data())) << 32 : BigEndianWord(key.data(), length);
  // Homes in key order need no hash: the tag's length bits and the slot's
  // word decide the match.
  size_t home;
  if (uint64_t scale = FShortScale.load(std::memory_order_relaxed))
    home = static_cast<size_t>(
        (static_cast<unsigned __int128>(head - FShortBase.load(std::memory_order_relaxed)) * scale) >> 64);
  else
    home = TSlotHash<3>::HomeIn(TProbe::Tag(TProbe::FoldHash(TProbe::MixHead(head, length)), length), mask);
  TReferentItem* found = nullptr;
  if (const auto* slot = TSlotHash<3>::FindWordIn(slots, mask, home, [&](uint64_t word, const std::atomic<uint64_t>* s) {
        return ((word >> 32) & 15) == length && s[1].load(std::memory_order_relaxed) == head;
      })) {
    found = reinterpret_cast<TReferentItem*>(slot[2].load(std::memory_order_relaxed));
    // No item carries IllegalID unless the table says so: the usual look-up
    // (excepting none) does not read the entry.
    if (exceptIdent && (*exceptIdent != IllegalID || FShortIllegalIdent.load(std::memory_order_relaxed))) {
      const TKeyTable* t = FKeyTable.load(std::memory_order_acquire);
      size_t pos = static_cast<uint32_t>(slot[0].load(std::memory_order_relaxed)) - 1;
      if (!t || pos >= std::min(t->count.load(std::memory_order_relaxed), t->capacity) ||
          t->entries[pos].ident.load(std::memory_order_relaxed) == *exceptIdent)
        found = nullptr;
    }
  }
  if (!FKeyVersion.ReadValid(begun)) return false;
  item = found;
  return true;
}

void TRefCollectionIndex::NoteKeyMiss() {
  if (FKeyTableRefused.load(std::memory_order_relaxed)) return;
  if (FKeyMisses.fetch_add(1, std::memory_order_relaxed) + 1 >= 8 + static_cast<uint32_t>(Count()) / 16)
    BuildKeyTable();
}

void TRefCollectionIndex::BuildKeyTable() {
  FKeyMisses.store(0, std::memory_order_relaxed);
  TKeyLookup* l = FKeyLookup.load(std::memory_order_relaxed);
  if (!l) {
    l = new TKeyLookup;
    FKeyLookup.store(l, std::memory_order_release);
    WatchChanges();
  }
  uint64_t from = FKeyVersion.BeginBuild();
  if (!(from & 1)) return;
  size_t n = static_cast<size_t>(Count());
  std::vector<std::string> keys(n);
  size_t words = 0;
  for (size_t i = 0; i < n; ++i) {
    TReferentItem* item = ItemAt(static_cast<int32_t>(i));
    if (item) keys[i] = GetKey(item);
    // Entries out of key order (an index whose Compare orders otherwise, a
    // key that changed in place) are searched as before, under the lock,
    // until the entries change: refused before the table is touched.
    if (!item || (i > 0 && CompareKeys(keys[i - 1], keys[i]) > 0) || keys[i].size() > TProbe::kMaxLength) {
      FKeyTableRefused.store(true, std::memory_order_relaxed);
      return;
    }
    words += TailWords(keys[i].size());
  }
  TKeyTable* t = l->tables.Current();
  if (!t || t->capacity < n || t->tailCapacity < words) {
    t = l->tables.Replace(std::make_unique<TKeyTable>(GrownCapacity(t ? t->capacity : 0, n),
                                                      words ? GrownCapacity(t ? t->tailCapacity : 0, words) : 0));
    FKeyTable.store(t, std::memory_order_release);
  }
  size_t at = 0;
  bool illegalIdent = false;
  for (size_t i = 0; i < n; ++i) {
    const std::string& k = keys[i];
    TKeyEntry& e = t->entries[i];
    e.head.store(BigEndianWord(k.data(), k.size()), std::memory_order_relaxed);
    e.shape.store((uint64_t(k.size()) << 32) | at, std::memory_order_relaxed);
    TReferentItem* item = ItemAt(static_cast<int32_t>(i));
    e.item.store(item, std::memory_order_relaxed);
    e.ident.store(item->GetIdent(), std::memory_order_relaxed);
    illegalIdent = illegalIdent || item->GetIdent() == IllegalID;
    for (size_t w = 0, tw = TailWords(k.size()); w < tw; ++w) {
      size_t from8 = 8 + w * 8;
      t->tails[at++].store(BigEndianWord(k.data() + from8, k.size() - from8), std::memory_order_relaxed);
    }
  }
  t->holdsIllegalIdent.store(illegalIdent, std::memory_order_relaxed);
  FillKeyHash(*t, keys);
  t->count.store(n, std::memory_order_relaxed);
  // The mask after the slots (a reader takes it before them): a reader
  // racing this rebuild pairs it with these slots or a later, larger
  // table's, never with a smaller one's. The tables replaced stay in
  // FKeyLookup until the index goes, so slots a reader still holds are live.
  FShortSlots.store(t->hash.Slots(), std::memory_order_release);
  FShortMask.store(t->hash.Mask(), std::memory_order_release);
  FShortBase.store(t->homeBase.load(std::memory_order_relaxed), std::memory_order_relaxed);
  FShortScale.store(t->homeScale.load(std::memory_order_relaxed), std::memory_order_relaxed);
  FShortIllegalIdent.store(illegalIdent, std::memory_order_relaxed);
  FKeyVersion.EndBuild(from);
}

int32_t TRefCollectionIndex::Compare(void* a, void* b) {
  return CompareKeys(GetKey(static_cast<TReferentItem*>(a)), GetKey(static_cast<TReferentItem*>(b)));
}

void TRefCollectionIndex::ItemAdded(void* entry) { static_cast<TReferentItem*>(entry)->_AddRef(); }

void TRefCollectionIndex::ItemRemoved(void* entry) { static_cast<TReferentItem*>(entry)->_Release(); }

void TRefCollectionIndex::ModifyProperty(TReferentItem*, const std::string&) {
  AssertionFailed(ClassName() + ".ModifyProperty called", kRefIndexModule, __LINE__);
}

bool TRefCollectionIndex::SearchKey(std::string_view key, int32_t& position) {
  TReferentItem* item;
  if (LookupKey(key, &position, item)) return item != nullptr;
  platform::TLockGuard g(FCollection->Mutex());
  bool found = SearchKeyLocked(key, position);
  NoteKeyMiss();
  return found;
}

bool TRefCollectionIndex::SearchKeyLocked(std::string_view key, int32_t& position) {
  int64_t lo = 0, hi = int64_t(Count()) - 1;
  bool found = false;
  while (lo <= hi) {
    int64_t mid = static_cast<int64_t>((static_cast<uint64_t>(lo) + static_cast<uint64_t>(hi)) / 2);
    int c = CompareKeys(GetKey(ItemAt(static_cast<int32_t>(mid))), key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  position = static_cast<int32_t>(lo);
  return found;
}

bool TRefCollectionIndex::FindItem(std::string_view key, TReferentItem*& item) {
  int32_t pos;
  if (key.size() <= 8 ? LookupShortKey(key, item) : LookupKey(key, nullptr, item)) return item != nullptr;
  platform::TLockGuard g(FCollection->Mutex());
  bool found = SearchKeyLocked(key, pos);
  item = found ? ItemAt(pos) : nullptr;
  NoteKeyMiss();
  return found;
}

TReferentItem* TRefCollectionIndex::FindItemExcept(std::string_view key, int32_t exceptIdent) {
  // An integer's key with no item excepted, the common search, on a path of
  // its own: with its length and excepted ident known, its look-up is a few
  // steps; every other search goes on in FindLongItemExcept.
  if (key.size() == 4 && exceptIdent == IllegalID) {
    TReferentItem* item;
    const int32_t none = IllegalID;
    if (LookupShortKey(std::string_view(key.data(), 4), item, &none)) return item;
  }
  return FindLongItemExcept(key, exceptIdent);
}

namespace {
[[noreturn, gnu::cold, gnu::noinline]] void FailSecondaryKeyOfUnloaded(const std::string& name) {
  AssertionFailed("Collection " + name + " was not loaded, can not use secondary key", kRefIndexModule, __LINE__);
}
}  // namespace

// Here beside the order's search, so that the common look-up (an integer's
// key, no item excepted) is one function: the order's short-key search runs
// inline, with no second call or jump on the way.
TReferentItem* TReferentCollection::FindBySecondaryKey(const std::string& key, int32_t orderType,
                                                       int32_t exceptIdent) {
  if (!FLoaded) FailSecondaryKeyOfUnloaded(FName);
  TSecondaryOrder* order = static_cast<uint32_t>(orderType) < uint32_t(kKeptOrders) ? FKeptOrders[size_t(orderType)]
                                                                                     : FindSecondaryOrder(orderType);
  if (!order) return nullptr;
  // FindItemExcept's own first step.
  if (key.size() == 4 && exceptIdent == IllegalID) {
    TReferentItem* item;
    const int32_t none = IllegalID;
    if (order->LookupShortKey(std::string_view(key.data(), 4), item, &none)) return item;
  }
  return order->FindLongItemExcept(key, exceptIdent);
}

TReferentItem* TRefCollectionIndex::FindLongItemExcept(std::string_view key, int32_t exceptIdent) {
  TReferentItem* item;
  if (key.size() <= 8 && LookupShortKey(key, item, &exceptIdent)) return item;
  int32_t ident = 0;
  if (LookupKey(key, nullptr, item, &ident)) return item && ident != exceptIdent ? item : nullptr;
  if (!FindItem(key, item)) return nullptr;
  return item->GetIdent() == exceptIdent ? nullptr : item;
}

bool TRefCollectionIndex::KeyStartsWith(const std::string& text, int32_t position) {
  if (position < 0 || position >= Count()) return false;
  std::string key = GetKey(ItemAt(position));
  return key.size() >= text.size() && std::memcmp(key.data(), text.data(), text.size()) == 0;
}

void TRefCollectionIndex::ReportDuplicate(TReferentItem* item, TReferentItem* other) {
  LogRefError(400, "%s order duplication for item %s(%s) and %s(%s) in collection %s",
              {GetName(), item->Name(), item->CodeText(), other->Name(), other->CodeText(),
               FCollection ? FCollection->GetCaption() : std::string()});
}

int32_t TRefCollectionIndex::AddItem(TReferentItem* item) {
  if (!item || !Accepts(item)) return 0;
  platform::TLockGuard g(FCollection->Mutex());
  std::string key = GetKey(item);
  int32_t pos;
  if (!SearchKeyLocked(key, pos)) {
    InsertAt(pos, item);
    return pos;
  }
  for (int32_t i = pos; i < Count() && CompareKeys(GetKey(ItemAt(i)), key) == 0; ++i)
    if (ItemAt(i) == item) return i;
  ReportDuplicate(item, ItemAt(pos));
  PutAt(pos, item);
  return pos;
}

void TRefCollectionIndex::Rebuild() {
  platform::TLockGuard g(FCollection->Mutex());
  FRebuiltKeysValid = false;
  Clear();
  SetCapacity(std::max(FCollection->Count(), Capacity()));
  if (!SortsByKey()) {
    for (int32_t i = 0; i < FCollection->Count(); ++i) {
      TReferentItem* item = FCollection->ItemAt(i);
      if (!item->IsDeleted() && Accepts(item)) InsertAt(Count(), item);
    }
    Sort();
    return;
  }
  // Each key computed once, not twice per comparison; the same sort over
  // their positions gives the order Sort gives (equal keys included). Keys
  // whose first eight bytes differ compare as those bytes' big-endian words
  // (zero-padded, so a shorter key that is a prefix still comes first): one
  // comparison of two numbers side by side instead of two strings' bytes.
  std::vector<TReferentItem*> items;
  std::vector<std::string> keys;
  std::vector<uint64_t> heads;
  items.reserve(static_cast<size_t>(FCollection->Count()));
  keys.reserve(items.capacity());
  heads.reserve(items.capacity());
  for (int32_t i = 0; i < FCollection->Count(); ++i) {
    TReferentItem* item = FCollection->ItemAt(i);
    if (item->IsDeleted() || !Accepts(item)) continue;
    items.push_back(item);
    keys.push_back(GetKey(item));
    heads.push_back(BigEndianWord(keys.back().data(), keys.back().size()));
  }
  std::vector<uint32_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  auto cmp = [&keys, &heads](uint32_t a, uint32_t b) {
    if (heads[a] != heads[b]) return heads[a] < heads[b] ? -1 : 1;
    return CompareKeys(keys[a], keys[b]);
  };
  if (order.size() > 1) QuickSortEntries(order.data(), 0, static_cast<int32_t>(order.size()) - 1, cmp);
  for (uint32_t i : order) InsertAt(Count(), items[i]);
  // The neighbours with equal keys, for the order check that follows a
  // rebuild (ResetIndices), so that it does not compute every key again.
  FRebuiltEqualKeys.clear();
  for (size_t i = 1; i < order.size(); ++i)
    if (heads[order[i]] == heads[order[i - 1]] && keys[order[i]] == keys[order[i - 1]])
      FRebuiltEqualKeys.push_back(static_cast<int32_t>(i));
  FRebuiltKeysValid = true;
}

void TRefCollectionIndex::CheckOrder() {
  if (FRebuiltKeysValid) {
    FRebuiltKeysValid = false;
    for (int32_t i : FRebuiltEqualKeys) ReportDuplicate(ItemAt(i), ItemAt(i - 1));
    FRebuiltEqualKeys.clear();
    return;
  }
  for (int32_t i = 1; i < Count(); ++i)
    if (CompareKeys(GetKey(ItemAt(i)), GetKey(ItemAt(i - 1))) == 0) ReportDuplicate(ItemAt(i), ItemAt(i - 1));
}

void TRefCollectionIndex::RemoveItem(TReferentItem* item) {
  int32_t i = IndexOf(item);
  if (i >= 0) DeleteAt(i);
}

void TRefCollectionIndex::Clear() { SetCount(0); }

// ---- TSecondaryOrder --------------------------------------------------------------

TSecondaryOrder::TSecondaryOrder(TReferentCollection* collection, int32_t orderNumber)
    : TRefCollectionIndex(collection), FOrderNumber(orderNumber) {
  FAsOrder = this;
  if (collection && collection->IsLoaded()) Rebuild();
}

std::string TSecondaryOrder::GetName() const {
  if (!DisplayName.empty()) return DisplayName;
  return ClassName() + " (" + std::to_string(FOrderNumber) + ")";
}

// ---- find family ------------------------------------------------------------------

TReferentItem* FindItemInCollection(TReferentCollection* c, int32_t ident, bool mustExist) {
  if (ident == IllegalID) {
    if (!mustExist) return nullptr;
    RaiseRefError(406, "Item <IllegalID> in collection %s is not found.", {c ? c->GetCaption() : std::string()});
  }
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  if (!item && mustExist)
    RaiseRefError(406, "Item %d in collection %s is not found.", {ident, c ? c->GetCaption() : std::string()});
  return item;
}

TReferentItem* FindReferentItem(int32_t number, int32_t ident, bool mustExist) {
  TReferentCollection* c = mustExist ? GetReferenceByNumber(number, true, true) : FindReferenceByNumber(number);
  if (!c) return nullptr;
  return FindItemInCollection(c, ident, mustExist);
}

TReferentItem* FindReferentItemOut(int32_t number, int32_t ident, bool& found) {
  TReferentItem* item = FindReferentItem(number, ident, false);
  found = item != nullptr;
  return item;
}

TReferentItem* FindReferentItemByCollName(const std::string& name, int32_t ident, bool mustExist) {
  return FindItemInCollection(GetReferenceByName(name, true, true), ident, mustExist);
}

TReferentItem* CreateReferentItem(int32_t number, int32_t ident, TClass dataClass) {
  return GetReferenceByNumber(number, true, true)->CreateNewItem(ident, dataClass);
}

TReferentItem* FindReferentItemBySecondaryKey(int32_t number, int32_t orderNumber, const std::string& key,
                                              int32_t exceptIdent) {
  return GetReferenceByNumber(number, true, true)->FindBySecondaryKey(key, orderNumber, exceptIdent);
}

bool findItemWithFilter(TReferentCollection* c, IItemFilter* filter, TReferentItem*& item) {
  QV_ASSERT(filter, kRefIndexModule, "referent.findItemWithFilter: filter item is empty");
  item = nullptr;
  if (!c) return false;
  for (int32_t i = 0; i < c->Count(); ++i) {
    if (filter->Accepts(c->ItemAt(i))) {
      item = c->ItemAt(i);
      return true;
    }
  }
  return false;
}

bool FindItemWithFilterByNumber(int32_t number, IItemFilter* filter, TReferentItem*& item) {
  return findItemWithFilter(GetReferenceByNumber(number, true, true), filter, item);
}

TReferentItem* FindItemWaitChecked(TReferentCollection* c, int32_t ident, bool notifyBefore, int32_t mode) {
  if (ident == IllegalID)
    RaiseRefError(406, "Item <IllegalID> in collection %s is not found.", {c ? c->GetCaption() : std::string()});
  TReferentItem* item = c ? c->FindItemWait(ident, true) : nullptr;
  if (!item && mode != 2) {
    if (notifyBefore && c) c->NotifyBefore(ident, nullptr, 0, 0, 3, static_cast<TNotifyChangeType>(mode));
    RaiseRefError(406, "Item %d in collection %s is not found.", {ident, c ? c->GetCaption() : std::string()});
  }
  return item;
}

TReferentItem* FindItemWaitCheckedByName(const std::string& name, int32_t ident, bool notifyBefore, int32_t mode) {
  return FindItemWaitChecked(GetReferenceByName(name, true, true), ident, notifyBefore, mode);
}

void GetReferentItemNameIn(TReferentCollection* c, int32_t ident, std::string& text) {
  text.clear();
  if (ident == 0) return;
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  if (item) item->GetName(text);
  else text = Format("id = %d", {ident});
}

void GetReferentItemName(int32_t number, int32_t ident, std::string& text) {
  if (ident == 0) {
    text.clear();
    return;
  }
  GetReferentItemNameIn(GetReferenceByNumber(number, true, true), ident, text);
}

int32_t GetReferentItemCodeIn(TReferentCollection* c, int32_t ident) {
  if (ident == 0 || !c) return 0;
  TReferentItem* item = c->FindItem(ident);
  return item ? item->GetCode() : 0;
}

int32_t GetReferentItemCode(int32_t number, int32_t ident) {
  if (ident == 0) return 0;
  return GetReferentItemCodeIn(GetReferenceByNumber(number, true, true), ident);
}

void CheckRightsOfActiveItems(int32_t number) {
  TReferentCollection* c = FindReferenceByNumber(number);
  if (!c) return;
  for (int32_t i = 0; i < c->Count(); ++i)
    if (c->ItemAt(i)->IsActive()) c->ItemAt(i)->CheckRights();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TRefCollectionIndex)
QV_CLASS_IMPL(TSecondaryOrder)
}  // namespace qv
