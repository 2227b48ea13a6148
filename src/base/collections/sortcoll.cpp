/*
 * Keeps items in collections sorted by an integer ident, with look-ups by ident that can run
 * without a lock, and adds sorted lists of integer tuples and a second order over an existing
 * collection. Items and collections act on each other: destroying an item or changing its ident
 * takes it out of its collection, while a collection being cleared sets a flag that stops its
 * items from doing so. TSortCollection changes its entries under FLock, which nested calls take
 * again. A look-up the ident table cannot answer falls back to a locked search, and enough of
 * those rebuild the table.
 */
#include "base/collections/sortcoll.h"

#include <algorithm>
#include <cstring>

#include "base/collections/lookuptable.h"
#include "base/object/assertion.h"
#include "platform/taskterminate.h"
#include "platform/mutex.h"

namespace qv {

namespace {
const char* const kModule = "STANDART/SortColl";

// Comparing instead of subtracting keeps the sign right: for x = 2147483647 and y = -1 the
// difference 2147483648 would not fit the result.
int32_t Cmp3(int64_t x, int64_t y) { return x < y ? -1 : x > y ? 1 : 0; }
}  // namespace

// --- TIdentItem ---------------------------------------------------------------

TIdentItem::~TIdentItem() {
  TSortCollection* c = GetCollection();
  // While the collection clears itself it is walking its own array, so the item must not take
  // itself out of it.
  if (c && !c->Clearing()) {
    try {
      RemoveFromCollection();
    } catch (...) {  // catch-all: no throw
    }
  }
}

void TIdentItem::RemoveFromCollection() {
  // Passing true keeps the collection's FDeleting set during the removal, which
  // TSortCollection::Remove does not do.
  if (TSortCollection* c = GetCollection()) c->UnlinkItem(this, true);
}

std::string TIdentItem::GetDescription() const {
  return ClassName() + " #" + std::to_string(GetIdent());
}

// Gives -1 for an item without a collection. The position is found by ident, so where duplicates
// are allowed it can be that of another item with the same ident.
int32_t TIdentItem::GetIndex() const {
  TSortCollection* c = GetCollection();
  if (!c) return -1;
  int32_t i;
  return c->Search(const_cast<TIdentItem*>(this), i) ? i : -1;
}

TPersistent* TIdentItem::GetOwner() const { return GetCollection(); }

std::string TIdentItem::GetNamePath() const {
  std::string ident = std::to_string(GetIdent());
  // Item 5 in a collection with the path Rows gives Rows[5]; without a collection it is the class
  // name followed by (5).
  if (TSortCollection* c = GetCollection()) return c->GetNamePath() + "[" + ident + "]";
  return ClassName() + "(" + ident + ")";
}

void TIdentItem::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TIdentItem*>(source)) {
    TClass mine = ClassType(), theirs = src->ClassType();
    // The less derived of the two classes is used because its properties exist in both objects.
    // Two classes of which neither descends from the other, such as siblings, give nullptr and go
    // to the inherited Assign.
    TClass lessDerived = mine->InheritsFrom(theirs) ? theirs : theirs->InheritsFrom(mine) ? mine : nullptr;
    if (lessDerived) {
      for (const TPropInfo* p : lessDerived->Props()) AssignProperty(source, p);
      return;
    }
  }
  TPersistent::Assign(source);
}

void TIdentItem::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  if (!source || !prop || !prop->HasGetter()) return;
  // An object property needs no setter, since the object it holds is filled in place; other kinds
  // cannot be copied without one.
  if (!prop->HasSetter() && prop->Kind() != tkClass) return;
  // A property the source reports as not stored is skipped, so this item keeps its own value
  // there.
  if (!IsStoredProp(source, prop)) return;
  switch (prop->Kind()) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkSet:
    case tkWChar:
      SetOrdProp(this, prop, GetOrdProp(source, prop));
      break;
    case tkFloat:
      SetFloatProp(this, prop, GetFloatProp(source, prop));
      break;
    case tkString:
    case tkLString:
      SetStrProp(this, prop, GetStrProp(source, prop));
      break;
    case tkWString:
      SetWideStrProp(this, prop, GetWideStrProp(source, prop));
      break;
    case tkInt64:
      SetInt64Prop(this, prop, GetInt64Prop(source, prop));
      break;
    case tkMethod:
      SetMethodProp(this, prop, GetMethodProp(source, prop));
      break;
    case tkVariant:
      SetVariantProp(this, prop, GetVariantProp(source, prop));
      break;
    case tkClass: {
      // The object held by the property takes the source's object's values;
      // the reference itself is never replaced.
      auto* from = dynamic_cast<TPersistent*>(GetObjectProp(source, prop));
      auto* to = dynamic_cast<TPersistent*>(GetObjectProp(this, prop));
      if (from && to) {
        // A held object that cannot convert from the source's one is left at that, and the
        // remaining properties are still copied. Other exceptions pass through and end the Assign.
        try {
          to->Assign(from);
        } catch (const EConvertError&) {
        }
      }
      break;
    }
    default:
      break;
  }
}

bool TIdentItem::DiffersFrom(TIdentItem* other) { return PublishedPropsDiffer(this, other); }

// Compares property by property and goes down into held objects, stopping at the first difference.
// Nil against an object, or two different classes, counts as different without reading a property.
bool PublishedPropsDiffer(TObject* a, TObject* b) {
  if (a == b) return false;
  if (!a || !b || a->ClassType() != b->ClassType()) return true;
  for (const TPropInfo* p : a->ClassType()->Props()) {
    if (!p->HasGetter()) continue;
    switch (p->Kind()) {
      case tkInteger:
      case tkChar:
      case tkEnumeration:
      case tkSet:
      case tkWChar:
        if (GetOrdProp(a, p) != GetOrdProp(b, p)) return true;
        break;
      case tkString:
      case tkLString:
        if (GetStrProp(a, p) != GetStrProp(b, p)) return true;
        break;
      case tkWString:
        if (GetWideStrProp(a, p) != GetWideStrProp(b, p)) return true;
        break;
      case tkInt64:
        if (GetInt64Prop(a, p) != GetInt64Prop(b, p)) return true;
        break;
      case tkClass: {
        TObject* x = GetObjectProp(a, p);
        TObject* y = GetObjectProp(b, p);
        if (!x && !y) break;
        if (!x || !y || x->ClassType() != y->ClassType()) return true;
        // Both classes are equal from here on, so a successful dynamic_cast of x also justifies
        // the static_cast of y. An object that fits none of the branches counts as equal.
        if (auto* cx = dynamic_cast<TSortCollection*>(x)) {
          if (cx->DiffersFrom(static_cast<TSortCollection*>(y))) return true;
        } else if (auto* ix = dynamic_cast<TIdentItem*>(x)) {
          if (ix->DiffersFrom(static_cast<TIdentItem*>(y))) return true;
        } else if (auto* px = dynamic_cast<TCollection*>(x)) {
          auto* py = static_cast<TCollection*>(y);
          if (px->ItemClass() != py->ItemClass() || px->Count() != py->Count()) return true;
          // Items are compared by position, so the same items in another order count as different.
          for (int i = 0; i < px->Count(); ++i)
            if (PublishedPropsDiffer(px->Items(i), py->Items(i))) return true;
        } else if (dynamic_cast<TPersistent*>(x) && PublishedPropsDiffer(x, y)) {
          return true;
        }
        break;
      }
      default:  // floating, method and variant values are not compared
        break;
    }
  }
  return false;
}

// The ident is the sort key, so it changes only while the item is out of the array; changed in
// place, it would break the order that searches rely on.
void TIntegerID::SetIdent(int32_t value) {
  TSortCollection* c = GetCollection();
  if (!c) {
    FIdent = value;
    return;
  }
  // Held over the check, the removal and the insertion, so that the new ident cannot be taken in
  // between.
  platform::TLockGuard g(c->Mutex());
  // A collection that holds one item per ident refuses the move before the
  // item leaves it: taking it out first would leave it orphaned, owned by
  // nobody, when the new ident is taken.
  if (c->Duplicates() != dupAllow && value != FIdent) {
    // A taken ident raises under dupRefuse as well as under dupRaise.
    if (TIdentItem* other = c->FindByIdent(value); other && other != this) c->DuplicateError(value);
  }
  RemoveFromCollection();
  FIdent = value;
  c->InsertSorted(this);
}

// --- TSortCollection ------------------------------------------------------------

// The idents of the entries in entry order, with the entries, for searches
// without the collection's lock (base/collections/lookuptable.h).
struct TIdentTable {
  explicit TIdentTable(size_t n)
      : capacity(n), idents(new std::atomic<int32_t>[n]), items(new std::atomic<TIdentItem*>[n]), hash(n) {}
  // Fixed for the table's life: more entries need a new table, which BuildIdentTable puts in place
  // through Replace.
  const size_t capacity;
  std::atomic<size_t> count{0};
  std::unique_ptr<std::atomic<int32_t>[]> idents;
  std::unique_ptr<std::atomic<TIdentItem*>[]> items;
  // Ident -> its first position; the slot's second word is the item.
  TSlotHash<2> hash;
};

// The version word guards everything else here. While it is odd there is no usable table: readers
// turn away and a build may start. A reader notes it before reading and drops its result if it has
// moved by the end.
struct TIdentLookup {
  TLookupVersion version;
  // The hash of the table in use, copied beside the version word when the
  // table is filled, so that a look-up by ident reads this and its slot, not
  // the table first. The mask is stored after the slots and read before
  // them: tables only grow, so a reader racing a rebuild never pairs a mask
  // with a smaller table's slots (and drops what it read, the version having
  // moved).
  std::atomic<const std::atomic<uint64_t>*> slots{nullptr};
  std::atomic<size_t> mask{0};
  // A reader without the lock may still be in a table when a larger one takes its place, so a
  // replaced table has to stay allocated.
  TRetainedTables<TIdentTable> tables;
};

namespace {

// The ident's item as the copied hash has it (nil: none); false when the
// table cannot answer now. Inline into FindByIdent: its common path. The
// slot's position is not needed, so not bounded: the version word says
// whether the slot was the table's.
[[gnu::always_inline]] inline bool FindInIdentHash(const TIdentLookup& l, int32_t ident, TIdentItem*& item) {
  const uint64_t begun = l.version.ReadBegin();
  if (begun & 1) return false;
  const size_t mask = l.mask.load(std::memory_order_acquire);
  // Acquire: the slots may be a newer table's than the mask, whose zeroed
  // words must be seen as written before they are read.
  const std::atomic<uint64_t>* slots = l.slots.load(std::memory_order_acquire);
  if (!slots) return false;
  const uint32_t tag = static_cast<uint32_t>(ident);
  TIdentItem* found = nullptr;
  if (const auto* slot = TSlotHash<2>::FindWordIn(slots, mask, TSlotHash<2>::HomeIn(tag, mask),
                                                  [tag](uint64_t word, const std::atomic<uint64_t>*) {
                                                    // The ident sits in the upper 32 bits of the slot's
                                                    // first word: ident -1 is looked for as 0xFFFFFFFF.
                                                    return static_cast<uint32_t>(word >> 32) == tag;
                                                  }))
    found = reinterpret_cast<TIdentItem*>(slot[1].load(std::memory_order_relaxed));
  // The result is handed over only after this check, so on false the caller's item is untouched.
  // The pointer itself is not followed in here.
  if (!l.version.ReadValid(begun)) return false;
  item = found;
  return true;
}

}  // namespace

// The search key is made on the first search: collections nested in items
// are created by the thousand when a stream is read.
TSortCollection::TSortCollection() : TBCollection(128, 384) {}

TSortCollection::~TSortCollection() {
  // Must run in this destructor: FreeItem is virtual, and the base destructor could no longer
  // reach the version that deletes the items.
  FreeAll();
  // Deleted after the entries are gone, since EntriesChanging still uses it when entries change.
  delete FIdentLookup.load(std::memory_order_relaxed);
}

// Makes the ident table unusable for readers without the lock. Clearing the miss count and the
// refusal lets a table be tried again for the new entries, even if the old ones were out of ident
// order.
void TSortCollection::EntriesChanging() {
  if (TIdentLookup* l = FIdentLookup.load(std::memory_order_relaxed)) l->version.Invalidate();
  FIdentMisses.store(0, std::memory_order_relaxed);
  FIdentTableRefused.store(false, std::memory_order_relaxed);
}

// False means the table cannot answer and the caller must search under the lock. True with a nil
// item means the ident is absent, and index is then where it would be inserted.
bool TSortCollection::LookupIdent(int32_t ident, int32_t* index, TIdentItem*& item) const {
  const TIdentLookup* l = FIdentLookup.load(std::memory_order_acquire);
  if (!l) return false;
  uint64_t begun = l->version.ReadBegin();
  if (begun & 1) return false;
  const TIdentTable* t = l->tables.Current();
  if (!t) return false;
  // The count may come from a rebuild running at the same time; the limit keeps every position
  // inside the arrays of the table at hand.
  size_t n = std::min(t->count.load(std::memory_order_relaxed), t->capacity);
  size_t pos = 0;
  TIdentItem* found = nullptr;
  if (const auto* slot = t->hash.Find(
          static_cast<uint32_t>(ident), [n](const std::atomic<uint64_t>*, size_t p) { return p < n; }, pos)) {
    found = reinterpret_cast<TIdentItem*>(slot[1].load(std::memory_order_relaxed));
  } else if (index) {
    // Not there: the insertion point, the first ident above.
    const std::atomic<int32_t>* ids = t->idents.get();
    size_t lo = 0, len = n;
    // Idents 3, 5, 9 and a search for 6: the middle entry 5 is below, so lo becomes 2; then 9 is
    // not below, the range is empty and the insertion point is 2.
    while (len > 0) {
      size_t half = len / 2;
      if (ids[lo + half].load(std::memory_order_relaxed) < ident) {
        lo += half + 1;
        len -= half + 1;
      } else {
        len = half;
      }
    }
    pos = lo;
  }
  if (!l->version.ReadValid(begun)) return false;
  if (index) *index = static_cast<int32_t>(pos);
  item = found;
  return true;
}

// Counts searches that had to take the lock, and builds the table once they outweigh its cost.
// With 1600 entries the limit is 8 + 100, so the 108th builds it. EntriesChanging resets the
// count, so a collection that keeps changing is not rebuilt for each change. Call with FLock held.
void TSortCollection::NoteIdentMiss() {
  if (FIdentTableRefused.load(std::memory_order_relaxed)) return;
  if (FIdentMisses.fetch_add(1, std::memory_order_relaxed) + 1 >= 8 + static_cast<uint32_t>(Count()) / 16)
    BuildIdentTable();
}

// The caller holds FLock, which keeps the entries still and allows one builder at a time; readers
// without the lock are kept off by the version word.
void TSortCollection::BuildIdentTable() {
  FIdentMisses.store(0, std::memory_order_relaxed);
  TIdentLookup* l = FIdentLookup.load(std::memory_order_relaxed);
  if (!l) {
    l = new TIdentLookup;
    // Release publishes the finished object to readers that load the pointer with acquire.
    FIdentLookup.store(l, std::memory_order_release);
    WatchChanges();
  }
  uint64_t from = l->version.BeginBuild();
  // An even version means the table is already current, so there is nothing to build.
  if (!(from & 1) || FClearing) return;
  size_t n = static_cast<size_t>(Count());
  // Entries kept in another order than by ident (or an empty slot) are
  // searched as before, under the lock, until they change: checked before
  // the table is touched, so a refused rebuild leaves it as it was.
  int32_t last = 0;
  for (size_t i = 0; i < n; ++i) {
    TIdentItem* item = GetItem(static_cast<int32_t>(i));
    int32_t ident = item ? item->GetIdent() : 0;
    // Equal neighbours pass, so duplicates do not prevent a table: 2, 5, 5, 9 is accepted, 2, 9, 5
    // is refused.
    if (!item || (i > 0 && ident < last)) {
      FIdentTableRefused.store(true, std::memory_order_relaxed);
      return;
    }
    last = ident;
  }
  TIdentTable* t = l->tables.Current();
  // A table with enough room is filled again in place; only a larger count brings a new one.
  if (!t || t->capacity < n) t = l->tables.Replace(std::make_unique<TIdentTable>(GrownCapacity(t ? t->capacity : 0, n)));
  t->hash.Clear();
  for (size_t i = 0; i < n; ++i) {
    TIdentItem* item = GetItem(static_cast<int32_t>(i));
    int32_t ident = item->GetIdent();
    t->idents[i].store(ident, std::memory_order_relaxed);
    t->items[i].store(item, std::memory_order_relaxed);
    t->hash.Add(
        static_cast<uint32_t>(ident), i, [](const std::atomic<uint64_t>*, size_t) { return true; },
        [item](std::atomic<uint64_t>* slot) {
          slot[1].store(reinterpret_cast<uint64_t>(item), std::memory_order_relaxed);
        });
  }
  t->count.store(n, std::memory_order_relaxed);
  l->slots.store(t->hash.Slots(), std::memory_order_release);
  l->mask.store(t->hash.Mask(), std::memory_order_release);
  // Has to come last: once the version is even, readers trust all that was stored above.
  l->version.EndBuild(from);
}

void TSortCollection::FreeItem(void* entry) { delete static_cast<TIdentItem*>(entry); }

int32_t TSortCollection::Compare(void* a, void* b) {
  return Cmp3(static_cast<TIdentItem*>(a)->GetIdent(), static_cast<TIdentItem*>(b)->GetIdent());
}

void TSortCollection::InsertAt(int32_t index, void* entry) {
  bool placed;
  {
    platform::TLockGuard g(FLock);
    placed = PlaceAt(index, entry);
  }
  // Called after this method has released FLock, unlike in InsertSortedLocked, where the caller's
  // lock is still held.
  if (placed) EntryInserted(entry);
}

// Tells by the change in Count whether the entry was really added, so that EntryInserted is called
// only for entries that are in the array.
bool TSortCollection::PlaceAt(int32_t index, void* entry) {
  const int32_t before = Count();
  BaseInsertAt(index, entry);
  return Count() != before;
}

void TSortCollection::FreeAll() {
  platform::TLockGuard g(FLock);
  // While set, item destructors leave the array alone and SearchLocked finds nothing. It is reset
  // on an exception too, or later searches would go on finding nothing.
  FClearing = true;
  try {
    BaseFreeAll();
  } catch (...) {
    FClearing = false;
    throw;
  }
  FClearing = false;
}

bool TSortCollection::Search(void* key, int32_t& index) {
  platform::TLockGuard g(FLock);
  return SearchLocked(key, index);
}

bool TSortCollection::SearchLocked(void* key, int32_t& index) {
  if (!key || FClearing) {
    // The index is set even without a search, so callers that go on to insert have a defined
    // position.
    index = 0;
    return false;
  }
  return BaseSearch(key, index);
}

int32_t TSortCollection::InsertSorted(void* entry) {
  platform::TLockGuard g(FLock);
  return InsertSortedLocked(entry);
}

// A result of -1 means dupRefuse turned the entry away, and it still belongs to the caller. Under
// dupAllow an equal entry goes in at the position found, beside its equals. Call with FLock held.
int32_t TSortCollection::InsertSortedLocked(void* entry) {
  int32_t i;
  if (SearchLocked(entry, i)) {
    if (FDuplicates == dupRefuse) return -1;
    if (FDuplicates == dupRaise) DuplicateError(static_cast<TIdentItem*>(entry)->GetIdent());
  }
  if (PlaceAt(i, entry)) EntryInserted(entry);
  return i;
}

void TSortCollection::SetItemClass(TClass cls) { FItemClass = cls; }

// Creates an item of the collection's item class and inserts it by ident; the collection then owns
// it. The result is nullptr without an item class, when the class creates no TIdentItem, or when
// dupRefuse turns the ident away; under dupRaise a taken ident raises.
TIdentItem* TSortCollection::AddNew(int32_t ident) {
  if (!FItemClass) return nullptr;
  TObject* obj = FItemClass->Create(ident);
  if (!obj) return nullptr;
  // The class of the last item that passed the check: a collection creates
  // items of one class, so the walk up its parents runs once.
  TClass created = obj->ClassType();
  if (created != FCheckedItemClass.load(std::memory_order_relaxed)) {
    if (!created->InheritsFrom(TIdentItem::ClassInfo())) {
      delete obj;
      return nullptr;
    }
    FCheckedItemClass.store(created, std::memory_order_relaxed);
  }
  auto* item = static_cast<TIdentItem*>(obj);
  platform::TLockGuard g(FLock);
  int32_t before = Count();
  try {
    // An ident past the last one (as when rows come in ident order) needs
    // no search.
    if (before == 0 || GetItem(before - 1)->GetIdent() < ident) {
      if (PlaceAt(before, item)) EntryInserted(item);
    } else if (InsertSortedLocked(item) == -1) {
      delete item;
      return nullptr;
    }
  } catch (...) {
    // The item goes (also when the collection is full); it must not stay
    // behind in the array.
    int32_t i = IndexOf(item);
    if (i >= 0) {
      try {
        DeleteAt(i);
      } catch (...) {
        // A task termination must go on upwards; any other error of this clean-up gives way to the
        // exception already being handled.
        RethrowIfTaskTerminate();
      }
    }
    delete item;
    throw;
  }
  return item;
}

void TSortCollection::DuplicateError(int32_t ident) {
  throw EListError("Item with key " + std::to_string(ident) + " already exists in collection " +
                   GetCaption());
}

void TSortCollection::UnlinkItem(TIdentItem* item, bool markDeleting) {
  platform::TLockGuard g(FLock);
  int32_t i;
  if (!SearchLocked(item, i)) return;
  // With duplicates the search may stop at another item of the same ident, so the entries from
  // there on are walked until the object itself is met. This relies on the search giving the first
  // of the equal ones.
  if (FDuplicates == dupAllow) {
    while (i < Count() && GetItem(i) != item && Compare(GetItem(i), item) == 0) ++i;
    if (i >= Count() || GetItem(i) != item) return;
  } else {
    QV_ASSERT(GetItem(i) == item, kModule,
              "TSortCollection: another object holds the ident of the item being removed");
  }
  // The former value is restored, not false, so a removal nested in another does not clear the
  // outer one's flag.
  bool old = FDeleting;
  if (markDeleting) FDeleting = true;
  try {
    DeleteAt(i);
  } catch (...) {
    FDeleting = old;
    throw;
  }
  FDeleting = old;
}

// Takes the item out without freeing it; it belongs to the caller afterwards.
void TSortCollection::Remove(TIdentItem* item) { UnlinkItem(item, false); }

// Clears out every entry with the item's ident, not just the item: with two objects under ident 5,
// the other one is freed and the given one taken out. The item is freed last because it serves as
// the search key until then, and it is freed even if it was not in the collection.
void TSortCollection::RemoveAndFree(TIdentItem* item) {
  if (!item) return;
  {
    platform::TLockGuard g(FLock);
    int32_t i;
    while (SearchLocked(item, i)) {
      if (GetItem(i) == item)
        DeleteAt(i);
      else
        FreeAt(i);
    }
  }
  FreeItem(item);
}

void TSortCollection::DeleteNotLoadedItem(int32_t ident) {
  int32_t i;
  // Runs once for each item holding the ident, and stops at the first one that LoadingCanModify
  // turns down.
  while (SearchIdent(ident, i)) {
    TIdentItem* item = GetItem(i);
    if (!LoadingCanModify(item, true) || !item) break;
    {
      platform::TLockGuard g(FLock);
      int32_t j;
      // The lock was not held during LoadingCanModify, so the position is looked up anew and the
      // item must still be found there before it is taken out.
      if (!SearchIdentLocked(ident, j)) break;
      while (j < Count() && GetItem(j) != item && GetItem(j)->GetIdent() == ident) ++j;
      if (j >= Count() || GetItem(j) != item) break;
      FDeleting = true;
      try {
        DeleteAt(j);
      } catch (...) {
        FDeleting = false;
        throw;
      }
      FDeleting = false;
    }
    FreeItem(item);
  }
}

std::string TSortCollection::GetDescription() const {
  return GetCaption() + "(" + std::to_string(Count()) + " items)";
}

void TSortCollection::AssignSettings(TSortCollection* source) {
  FItemClass = source->FItemClass;
  FDuplicates = source->FDuplicates;
}

bool TSortCollection::DiffersFrom(TSortCollection* other) {
  // Also true when other is null or of another class, so the lines below can use it.
  if (PublishedPropsDiffer(this, other)) return true;
  if (Count() != other->Count()) return true;
  for (int32_t i = 0; i < Count(); ++i) {
    TIdentItem* a = GetItem(i);
    TIdentItem* b = other->GetItem(i);
    if (a->DiffersFrom(b)) return true;
  }
  return false;
}

// Walks all entries from the end, so it works in any order of entries and gives the last of
// several equal idents, or -1.
int32_t TSortCollection::IndexOfIdent(int32_t ident) {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (GetItem(i)->GetIdent() == ident) return i;
  return -1;
}

bool TSortCollection::SearchIdent(int32_t ident, int32_t& index) {
  TIdentItem* item;
  if (LookupIdent(ident, &index, item)) return item != nullptr;
  platform::TLockGuard g(FLock);
  bool found = SearchIdentLocked(ident, index);
  // Reached only when the table could not answer; counted under the lock, as a build may follow.
  NoteIdentMiss();
  return found;
}

// One key object is reused for all searches, so FLock must be held from setting its ident to the
// end of the search.
bool TSortCollection::SearchIdentLocked(int32_t ident, int32_t& index) {
  if (!FSearchKey) FSearchKey = std::make_unique<TIntegerID>(0);
  FSearchKey->FIdent = ident;
  return SearchLocked(FSearchKey.get(), index);
}

TIdentItem* TSortCollection::FindByIdent(int32_t ident) {
  int32_t i;
  TIdentItem* item;
  if (const TIdentLookup* l = FIdentLookup.load(std::memory_order_acquire); l && FindInIdentHash(*l, ident, item))
    return item;
  platform::TLockGuard g(FLock);
  // The item is fetched under the same lock as the search, while the position still holds.
  item = SearchIdentLocked(ident, i) ? GetItem(i) : nullptr;
  NoteIdentMiss();
  return item;
}

std::string TSortCollection::GetItemClassName() const {
  return FItemClass ? FItemClass->ClassName() : std::string();
}

void TSortCollection::SetItemClassName(const std::string& name) {
  if (name.empty()) {  // the value a collection without item class is stored with
    SetItemClass(nullptr);
    return;
  }
  TClass cls = FindClass(name);
  // A class that does not descend from TIdentItem leaves the item class as it was.
  if (cls->InheritsFrom(TIdentItem::ClassInfo())) SetItemClass(cls);
}

void TSortCollection::Assign(TPersistent* source) {
  // Without this, FreeAll below would destroy the very items that are to be copied.
  if (source == this) return;
  if (auto* src = dynamic_cast<TSortCollection*>(source)) {
    // Comes first, since AddNew creates items of FItemClass and follows FDuplicates. The copies
    // are new objects; the source keeps its own.
    AssignSettings(src);
    FreeAll();
    platform::TLockGuard g(FLock);
    for (int32_t i = 0; i < src->Count(); ++i) {
      TIdentItem* from = src->GetItem(i);
      // AddNew gives nullptr when there is no item class or the ident is refused; such an item is
      // skipped.
      if (TIdentItem* to = AddNew(from->GetIdent())) to->Assign(from);
    }
    return;
  }
  if (!source) {
    FItemClass = nullptr;
    FreeAll();
    return;
  }
  TBCollection::Assign(source);
}

// --- TIntValuesList -----------------------------------------------------------------

TIntValuesList::TIntValuesList(int32_t columns) : TBCollection(20, 100), FColumns(std::max(columns, 1)) {}

TIntValuesList::~TIntValuesList() { FreeAll(); }

// With one column the value itself is stored in the pointer and nothing is allocated. Otherwise
// the entry is a heap array padded with zeros and cut to the column count: {7, 8} in three columns
// becomes 7, 8, 0.
void* TIntValuesList::MakeEntry(std::span<const int32_t> values) const {
  if (FColumns == 1)
    return reinterpret_cast<void*>(static_cast<intptr_t>(values.empty() ? 0 : values[0]));
  auto* tuple = new int32_t[static_cast<size_t>(FColumns)]();
  std::copy_n(values.begin(), std::min<size_t>(values.size(), size_t(FColumns)), tuple);
  return tuple;
}

void TIntValuesList::ReleaseKey(void* entry) const {
  // A single-column entry is a number, not an address, and must not reach delete.
  if (FColumns > 1) delete[] static_cast<int32_t*>(entry);
}

void TIntValuesList::FreeItem(void* entry) { ReleaseKey(entry); }

// The column is not checked here; it must be from 0 to FColumns - 1.
int32_t TIntValuesList::ValueOf(void* entry, int32_t column) const {
  if (FColumns == 1) return static_cast<int32_t>(reinterpret_cast<intptr_t>(entry));
  return static_cast<int32_t*>(entry)[column];
}

// The first column that differs decides: (1, 9) comes before (2, 0).
int32_t TIntValuesList::Compare(void* a, void* b) {
  for (int32_t c = 0; c < FColumns; ++c) {
    int32_t r = Cmp3(ValueOf(a, c), ValueOf(b, c));
    if (r) return r;
  }
  return 0;
}

// The entry made for the search is the one inserted. The list owns it once InsertAt returns; on a
// duplicate or an exception it is released here.
void TIntValuesList::AddUnique(std::span<const int32_t> values) {
  void* e = MakeEntry(values);
  int32_t i;
  if (Search(e, i)) {
    ReleaseKey(e);  // an equal tuple is present
    return;
  }
  try {
    InsertAt(i, e);
  } catch (...) {  // the list is full
    ReleaseKey(e);
    throw;
  }
}

// Adds at the end without comparing, so values must arrive in ascending order if Find is to work
// on them.
void TIntValuesList::Append(std::span<const int32_t> values) {
  void* e = MakeEntry(values);
  try {
    InsertAt(Count(), e);
  } catch (...) {  // the list is full
    ReleaseKey(e);
    throw;
  }
}

bool TIntValuesList::Find(std::span<const int32_t> values, int32_t& index) {
  void* e = MakeEntry(values);
  bool found = Search(e, index);
  ReleaseKey(e);
  return found;
}

void TIntValuesList::Remove(std::span<const int32_t> values) {
  int32_t i;
  // Takes out one matching tuple; others equal to it, which Append can bring in, stay.
  if (Find(values, i)) FreeAt(i);
}

int32_t TIntValuesList::GetValue(int32_t column, int32_t row) const {
  // Out of range gives 0, which looks the same as a stored 0.
  if (column < 0 || column >= FColumns || row < 0 || row >= Count()) return 0;
  return ValueOf(GetItemAt(row), column);
}

// Writes each value as four bytes, lowest first, whatever the machine's byte order: 258 becomes 02
// 01 00 00. The column count is not written, so the reader must know it.
std::string TIntValuesList::SaveToString() const {
  std::string r;
  r.reserve(size_t(Count()) * size_t(FColumns) * 4);
  for (int32_t row = 0; row < Count(); ++row)
    for (int32_t c = 0; c < FColumns; ++c) {
      uint32_t v = static_cast<uint32_t>(ValueOf(GetItemAt(row), c));
      for (int k = 0; k < 4; ++k) r += static_cast<char>((v >> (8 * k)) & 0xFF);
    }
  return r;
}

void TIntValuesList::LoadFromString(const std::string& text) {
  size_t tupleBytes = size_t(FColumns) * 4;
  // Bytes that do not fill a whole tuple are dropped: with two columns, 20 bytes give two tuples
  // and the last 4 are ignored.
  size_t n = text.size() / tupleBytes;
  // Refused before anything is cleared, so that the list keeps its values.
  if (n > size_t(CapacityLimit()))
    throw EListError(FormatText("List capacity out of bounds (%zu)", n));
  FreeAll();
  SetCapacity(static_cast<int32_t>(n));
  std::vector<int32_t> tuple(static_cast<size_t>(FColumns));
  for (size_t t = 0; t < n; ++t) {
    for (int32_t c = 0; c < FColumns; ++c) {
      const auto* b = reinterpret_cast<const unsigned char*>(text.data()) + t * tupleBytes + size_t(c) * 4;
      // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not
      // overflow a signed int.
      tuple[size_t(c)] = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 |
                                              uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }
    Append(tuple);
  }
}

void TIntValuesList::DefineProperties(TFiler& filer) {
  filer.DefineProperty(
      "Data", [this](TReader& r) { LoadFromString(r.ReadString()); },
      [this](TWriter& w) { w.WriteString(SaveToString()); }, true);
}

void TIntValuesList::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TIntValuesList*>(source)) {
    // The bytes are regrouped by this list's own column count: (1, 2), (3, 4) read into one column
    // gives 1, 2, 3, 4.
    if (src != this) LoadFromString(src->SaveToString());
    return;
  }
  TBCollection::Assign(source);
}

// --- TAlterOrder -----------------------------------------------------------------------

int32_t TAlterOrderColl::Compare(void* a, void* b) {
  return FParent->Compare(static_cast<TIdentItem*>(a), static_cast<TIdentItem*>(b));
}

void TAlterOrderColl::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TBCollection*>(source);
  if (!src) {
    TBCollection::Assign(source);
    return;
  }
  // DeleteAll and not FreeAll: the entries are the source's own objects, merely listed here in
  // another order.
  DeleteAll();
  SetCapacity(src->Count());
  for (int32_t i = 0; i < src->Count(); ++i) Add(src->GetItemAt(i));
  // Sorted once after all entries are in, by the parent's Compare.
  Sort();
}

TAlterOrder::TAlterOrder(TBCollection* source)
    : FOrdered(std::make_unique<TAlterOrderColl>(this)), FSource(source) {}

// Takes a snapshot of the source. GetItem and GetCount make it on first use and do not renew it,
// so after a change of the source Build has to be called again.
void TAlterOrder::Build() {
  FOrdered->Assign(FSource);
  FBuilt = true;
}

void* TAlterOrder::GetItem(int32_t index) {
  if (!FBuilt) Build();
  return FOrdered->GetItemAt(index);
}

int32_t TAlterOrder::GetCount() {
  if (!FBuilt) Build();
  QV_ASSERT(FSource->Count() == FOrdered->Count(), kModule,
            "TAlterOrder.GetCount: the source collection changed after the order was made");
  return FOrdered->Count();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TIdentItem)
QV_CLASS_IMPL(TIntegerID)
QV_CLASS_IMPL(TSortCollection)
QV_CLASS_IMPL(TIntValuesList)
QV_CLASS_IMPL(TAlterOrderColl)
}  // namespace qv
