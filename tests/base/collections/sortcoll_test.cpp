#include "base/collections/sortcoll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/object/assertion.h"
#include "base/filer_stubs.h"

namespace qv {

// A nested persistent value of a test item.
class TScDetail : public TPersistent {
  QV_CLASS_INLINE(TScDetail, TPersistent)
 public:
  TScDetail() = default;
  void Assign(TPersistent* source) override {
    if (auto* d = dynamic_cast<TScDetail*>(source)) {
      Note = d->Note;
      return;
    }
    TPersistent::Assign(source);
  }
  std::string Note;

 private:
  QV_PROPERTIES { QV_PROP(Note, Note, Note); }
};

class TLockList;

// An item that knows its collection, as reference items do.
class TScItem : public TIntegerID {
  QV_CLASS_INLINE(TScItem, TIntegerID)
 public:
  TScItem() = default;
  explicit TScItem(int32_t ident) : TIntegerID(ident) { ++Alive; }
  ~TScItem() override;
  TSortCollection* GetCollection() const override;
  TScDetail* GetDetail() const { return const_cast<TScDetail*>(&FDetail); }

  std::string Name;
  int32_t Qty = 0;
  double Price = 0;  // not compared
  TLockList* Owner = nullptr;
  static inline int Alive = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Qty, Qty, Qty);
    QV_PROP(Price, Price, Price);
    QV_PROP_RO(Detail, GetDetail);
  }
  TScDetail FDetail;
};

class TScItem2 : public TScItem {
  QV_CLASS_INLINE(TScItem2, TScItem)
 public:
  TScItem2() = default;
  explicit TScItem2(int32_t ident) : TScItem(ident) {}
  int32_t Extra = 0;

 private:
  QV_PROPERTIES { QV_PROP(Extra, Extra, Extra); }
};

class TLockList : public TSortCollection {
  QV_CLASS_INLINE(TLockList, TSortCollection)
 public:
  TLockList() = default;
  ~TLockList() override { FreeAll(); }
  void ItemAdded(void* e) override;
  void ItemRemoved(void* e) override;
  bool LoadingCanModify(TIdentItem*& item, bool deleting) override {
    return item->GetIdent() != RefuseIdent;
  }
  std::vector<int32_t> Removed;
  int32_t RefuseIdent = -1;
};
class TScColl : public TLockList {
  QV_CLASS_INLINE(TScColl, TLockList)
 public:
  TScColl() = default;

 private:
  QV_PROPERTIES { QV_PROP(ItemClassName, GetItemClassName, SetItemClassName); }
};

TScItem::~TScItem() {
  --Alive;
  if (Owner && !Owner->Clearing()) RemoveFromCollection();
}
TSortCollection* TScItem::GetCollection() const { return Owner; }
void TLockList::ItemAdded(void* e) {
  if (auto* t = dynamic_cast<TScItem*>(static_cast<TIdentItem*>(e))) t->Owner = this;
}
void TLockList::ItemRemoved(void* e) {
  auto* item = static_cast<TIdentItem*>(e);
  Removed.push_back(item->GetIdent());
  if (auto* t = dynamic_cast<TScItem*>(item)) t->Owner = nullptr;
}

namespace {

class SortCollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterClasses({TScItem::ClassInfo(), TScItem2::ClassInfo(), TScDetail::ClassInfo()});
    coll.SetItemClass(TScItem::ClassInfo());
    TScItem::Alive = 0;
  }
  std::vector<int32_t> Idents(TSortCollection& c) {
    std::vector<int32_t> r;
    for (int32_t i = 0; i < c.Count(); ++i) r.push_back(c.GetItem(i)->GetIdent());
    return r;
  }
  TScColl coll;
  // Items taken out while other threads may still hold them.
  std::vector<std::unique_ptr<TIdentItem>> Parked;
};

// Entries are small integers compared as values.
class TIntEntries : public TBCollection {
  QV_CLASS_INLINE(TIntEntries, TBCollection)
 public:
  TIntEntries() : TBCollection(0, 1) {}
  void AddValue(intptr_t v) { Add(reinterpret_cast<void*>(v)); }
  intptr_t Value(int32_t i) const { return reinterpret_cast<intptr_t>(GetItemAt(i)); }
  std::vector<void*> Removed;
  void ItemRemoved(void* e) override { Removed.push_back(e); }
};

// A collection whose removal hook fails.
class TFailingHooks : public TSortCollection {
  QV_CLASS_INLINE(TFailingHooks, TSortCollection)
 public:
  TFailingHooks() = default;
  ~TFailingHooks() override {
    Fail = false;
    FreeAll();
  }
  void ItemRemoved(void*) override {
    if (Fail) throw EListError("hook failed");
  }
  bool Fail = true;
};

TEST(BCollection, FailingRemovalHooks) {
  TFailingHooks c;
  for (int32_t id : {1, 2, 3}) c.Add(new TIntegerID(id));
  std::unique_ptr<TIdentItem> first(c.GetItem(0));  // unlinking does not free
  EXPECT_THROW(c.DeleteAt(0), EListError);  // passes on, the array stays whole
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.GetItem(0)->GetIdent(), 2);
  EXPECT_THROW(c.FreeAt(0), EListError);  // and the entry is still freed (no leak)
  EXPECT_EQ(c.Count(), 1);
  c.FreeAll();  // swallowed here
  EXPECT_EQ(c.Count(), 0);
}

TEST(BCollection, SearchIsALowerBound) {
  TIntEntries c;
  int32_t index = -1;
  EXPECT_FALSE(c.Search(reinterpret_cast<void*>(5), index));
  EXPECT_EQ(index, 0);
  for (intptr_t v : {10, 20, 20, 20, 30}) c.AddValue(v);
  struct {
    intptr_t key;
    bool found;
    int32_t index;
  } cases[] = {{20, true, 1}, {25, false, 4}, {5, false, 0}, {35, false, 5}, {10, true, 0}, {30, true, 4}};
  for (auto& k : cases) {
    EXPECT_EQ(c.Search(reinterpret_cast<void*>(k.key), index), k.found) << k.key;
    EXPECT_EQ(index, k.index) << k.key;
  }
  // Against the standard lower bound on many sizes and duplicate patterns.
  std::mt19937 rng(7);
  for (int n = 0; n <= 70; ++n) {
    TIntEntries list;
    std::vector<intptr_t> values;
    for (int i = 0; i < n; ++i) values.push_back(intptr_t(rng() % 12) * 2);
    std::sort(values.begin(), values.end());
    for (intptr_t v : values) list.AddValue(v);
    for (intptr_t key = -1; key <= 25; ++key) {
      auto lb = std::lower_bound(values.begin(), values.end(), key);
      bool found = list.Search(reinterpret_cast<void*>(key), index);
      ASSERT_EQ(index, lb - values.begin()) << "n=" << n << " key=" << key;
      ASSERT_EQ(found, lb != values.end() && *lb == key);
    }
  }
}

TEST(BCollection, GrowthSequence) {
  TBCollection sorted(128, 384);
  std::vector<int32_t> caps{sorted.Capacity()};
  for (int i = 0; i < 3000; ++i) {
    sorted.Add(nullptr);
    if (sorted.Capacity() != caps.back()) caps.push_back(sorted.Capacity());
  }
  EXPECT_EQ(caps, (std::vector<int32_t>{128, 512, 896, 1280, 1664, 2048, 2457, 2948, 3537}));
  struct {
    int32_t from, delta, to;
  } cases[] = {{5, 1, 6}, {6, 1, 7}, {4, 1, 5}, {0, 1, 1}};
  for (auto& c : cases) {
    TBCollection b(c.from, c.delta);
    for (int i = 0; i <= c.from; ++i) b.Add(nullptr);
    EXPECT_EQ(b.Capacity(), c.to) << c.from;
  }
  TBCollection b(10, 0);
  EXPECT_EQ(b.Delta(), 1);
  b.SetCapacity(MaxCollectionCapacity + 5);
  EXPECT_EQ(b.Capacity(), MaxCollectionCapacity);
  b.SetCapacity(-3);
  EXPECT_EQ(b.Capacity(), 0);
}

// Slots are allocated as entries come, not for the whole capacity: entries
// must survive every regrowth and shrink, and counted slots never used or
// emptied must read nil.
TEST(BCollection, EntriesSurviveSlotGrowthAndShrink) {
  struct TEntries : TBCollection {
    TEntries() : TBCollection(128, 384) {}
    void AddValue(intptr_t v) { Add(reinterpret_cast<void*>(v)); }
    intptr_t Value(int32_t i) const { return reinterpret_cast<intptr_t>(GetItemAt(i)); }
  } c;
  for (intptr_t v = 1; v <= 300; ++v) c.AddValue(v);  // past the capacity too
  for (int32_t i = 0; i < c.Count(); ++i) ASSERT_EQ(c.Value(i), i + 1) << i;
  c.SetCount(3);
  c.SetCount(40);
  EXPECT_EQ(c.Value(2), 3);
  for (int32_t i = 3; i < 40; ++i) ASSERT_EQ(c.GetItemAt(i), nullptr) << i;
  c.SetCount(3);
  c.SetCapacity(5);  // gives slots back: the entries move into the collection's own slots
  EXPECT_EQ(c.Capacity(), 5);
  c.SetCount(5);  // those slots held the first entries once
  EXPECT_EQ(c.GetItemAt(3), nullptr);
  EXPECT_EQ(c.GetItemAt(4), nullptr);
  c.SetCount(3);
  for (intptr_t v = 4; v <= 20; ++v) c.AddValue(v);
  for (int32_t i = 0; i < c.Count(); ++i) ASSERT_EQ(c.Value(i), i + 1) << i;
  c.InsertAt(0, reinterpret_cast<void*>(intptr_t(99)));
  EXPECT_EQ(c.Value(0), 99);
  EXPECT_EQ(c.Value(20), 20);
  c.SetCapacity(100000);  // a promise only
  c.SetCount(5000);
  EXPECT_EQ(c.Value(20), 20);
  EXPECT_EQ(c.GetItemAt(4999), nullptr);
  c.SetCount(0);
  c.SetCapacity(0);
  c.AddValue(7);
  EXPECT_EQ(c.Value(0), 7);
}

TEST(BCollection, EntryOperationsAndSort) {
  TIntEntries c;
  for (intptr_t v : {5, 3, 9, 1, 7, 3}) c.AddValue(v);
  c.Sort();
  std::vector<intptr_t> sorted;
  for (int32_t i = 0; i < c.Count(); ++i) sorted.push_back(c.Value(i));
  EXPECT_EQ(sorted, (std::vector<intptr_t>{1, 3, 3, 5, 7, 9}));
  c.DeleteAt(c.Count() - 1);  // the last entry is reported like any other
  EXPECT_EQ(c.Removed, std::vector<void*>{reinterpret_cast<void*>(9)});
  c.DeleteAt(99);
  c.InsertAt(-1, nullptr);
  c.InsertAt(c.Count() + 1, nullptr);
  EXPECT_EQ(c.Count(), 5);
  EXPECT_EQ(c.GetItemAt(5), nullptr);
  int32_t index;
  EXPECT_TRUE(c.LinearSearch(reinterpret_cast<void*>(5), index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(c.LinearSearch(reinterpret_cast<void*>(4), index));
  EXPECT_EQ(index, 5);
  c.PutAt(0, reinterpret_cast<void*>(2));
  EXPECT_EQ(c.Value(0), 2);
  EXPECT_EQ(c.IndexOf(reinterpret_cast<void*>(7)), 4);
  c.SetCount(2);
  EXPECT_EQ(c.Count(), 2);
  c.SetCount(4);
  EXPECT_EQ(c.GetItemAt(3), nullptr);
  // Entries far apart still compare by value, not by a wrapped difference.
  TIntEntries wide;
  for (intptr_t v : {intptr_t(1) << 40, -(intptr_t(1) << 40), intptr_t(0)}) wide.AddValue(v);
  wide.Sort();
  EXPECT_EQ(wide.Value(0), -(intptr_t(1) << 40));
  EXPECT_EQ(wide.Value(2), intptr_t(1) << 40);
}

TEST_F(SortCollTest, DuplicatesPolicies) {
  EXPECT_EQ(coll.Duplicates(), dupAllow);
  auto* a = new TScItem(7);
  auto* b = new TScItem(7);
  auto* c = new TScItem(7);
  coll.Add(a);
  coll.Add(b);
  coll.Add(c);
  EXPECT_EQ(coll.GetItem(0), c);  // each new one goes before the earlier ones
  EXPECT_EQ(coll.GetItem(2), a);
  int32_t index;
  EXPECT_TRUE(coll.SearchIdent(7, index));
  EXPECT_EQ(index, 0);
  coll.Remove(b);
  EXPECT_EQ(coll.Count(), 2);
  EXPECT_EQ(b->Owner, nullptr);
  delete b;

  coll.FreeAll();
  coll.SetDuplicates(dupRefuse);
  coll.AddNew(7);
  auto* second = new TScItem(7);
  EXPECT_EQ(coll.InsertSorted(second), -1);
  delete second;
  int alive = TScItem::Alive;
  EXPECT_EQ(coll.AddNew(7), nullptr);
  EXPECT_EQ(TScItem::Alive, alive);  // the refused item was freed
  EXPECT_EQ(coll.Count(), 1);

  coll.SetDuplicates(dupRaise);
  try {
    coll.AddNew(7);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Item with key 7 already exists in collection TScColl");
  }
  TLockList locks;
  locks.SetDuplicates(dupRaise);
  locks.Add(new TScItem(7));
  auto* dup = new TScItem(7);
  EXPECT_THROW(locks.Add(dup), EListError);
  delete dup;
  try {
    locks.DuplicateError(7);
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Item with key 7 already exists in collection TLockList");
  }
  EXPECT_EQ(TScItem::Alive, 2);
}

TEST_F(SortCollTest, AddNewRemoveAndFree) {
  TSortCollection plain;
  EXPECT_EQ(plain.AddNew(1), nullptr);  // no item class
  for (int32_t id : {1, 2, 5, 3, 4}) ASSERT_NE(coll.AddNew(id), nullptr);
  EXPECT_EQ(Idents(coll), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(coll.FindByIdent(4)->GetIdent(), 4);
  EXPECT_EQ(coll.FindByIdent(9), nullptr);
  EXPECT_EQ(coll.IndexOfIdent(3), 2);
  EXPECT_EQ(coll.IndexOfIdent(9), -1);
  EXPECT_EQ(coll.GetItem(-1), nullptr);

  TIdentItem* three = coll.FindByIdent(3);
  coll.Add(new TScItem(3));
  coll.RemoveAndFree(three);  // both items of ident 3 go
  EXPECT_EQ(Idents(coll), (std::vector<int32_t>{1, 2, 4, 5}));
  EXPECT_EQ(TScItem::Alive, 4);

  delete coll.FindByIdent(4);  // an item unlinks itself when freed
  EXPECT_EQ(Idents(coll), (std::vector<int32_t>{1, 2, 5}));

  coll.Removed.clear();
  coll.FreeAll();
  EXPECT_EQ(coll.Removed, (std::vector<int32_t>{5, 2, 1}));  // last to first
  EXPECT_EQ(TScItem::Alive, 0);
}

// A class with an ident constructor that is not an identified item.
class TScNotAnItem : public TPersistent {
  QV_CLASS_INLINE(TScNotAnItem, TPersistent)
 public:
  TScNotAnItem() = default;
  explicit TScNotAnItem(int32_t) { ++Alive; }
  ~TScNotAnItem() override { --Alive; }
  static inline int Alive = 0;
};

// AddNew remembers the last class it found to be an identified item class:
// a class that is none is still refused (and its object freed) after one
// that passed, and the other way round.
TEST_F(SortCollTest, AddNewRefusesObjectsThatAreNoItemsWhateverCameBefore) {
  struct {
    TClass cls;
    bool added;
  } steps[] = {{TScItem::ClassInfo(), true},       {TScNotAnItem::ClassInfo(), false},
               {TScItem::ClassInfo(), true},       {TScItem2::ClassInfo(), true},
               {TScNotAnItem::ClassInfo(), false}, {TScNotAnItem::ClassInfo(), false},
               {TScItem2::ClassInfo(), true}};
  int32_t ident = 0, expected = 0;
  for (auto& s : steps) {
    coll.SetItemClass(s.cls);
    TIdentItem* item = coll.AddNew(++ident);
    EXPECT_EQ(item != nullptr, s.added) << s.cls->ClassName() << " #" << ident;
    if (item) {
      EXPECT_EQ(item->ClassType(), s.cls);
    }
    if (s.added) ++expected;
    EXPECT_EQ(coll.Count(), expected);
    EXPECT_EQ(TScNotAnItem::Alive, 0);
  }
}

TEST_F(SortCollTest, RemoveRefusesAForeignObjectUnderTheIdent) {
  coll.SetDuplicates(dupRefuse);
  coll.AddNew(7);
  TScItem stranger(7);
  stranger.Owner = &coll;
  EXPECT_THROW(coll.Remove(&stranger), EAssertionFailed);
  stranger.Owner = nullptr;
  EXPECT_EQ(coll.Count(), 1);
}

TEST_F(SortCollTest, SetIdentMovesTheItem) {
  for (int32_t id : {1, 5, 9}) coll.AddNew(id);
  auto* item = static_cast<TScItem*>(coll.FindByIdent(1));
  item->SetIdent(7);
  EXPECT_EQ(Idents(coll), (std::vector<int32_t>{5, 7, 9}));
  // A collection holding one item per ident refuses the move onto a taken
  // ident; the item keeps its ident and its place instead of being orphaned.
  for (uint8_t policy : {dupRefuse, dupRaise}) {
    coll.SetDuplicates(policy);
    try {
      item->SetIdent(9);
      FAIL() << int(policy);
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), "Item with key 9 already exists in collection TScColl");
    }
    EXPECT_EQ(item->GetIdent(), 7);
    EXPECT_EQ(Idents(coll), (std::vector<int32_t>{5, 7, 9}));
    EXPECT_EQ(coll.FindByIdent(7), item);
    EXPECT_EQ(item->Owner, &coll);
    item->SetIdent(7);  // its own ident is no clash
    item->SetIdent(3);  // a free ident still moves it
    EXPECT_EQ(Idents(coll), (std::vector<int32_t>{3, 5, 9}));
    item->SetIdent(7);
  }
  TScItem loose(1);
  loose.SetIdent(9);  // without a collection nothing can clash
  EXPECT_EQ(loose.GetIdent(), 9);
}

// Collections whose capacity limit is low enough to reach in a test.
class TSmallEntries : public TIntEntries {
 public:
  explicit TSmallEntries(int32_t limit) { SetCapacityLimit(limit); }
  std::vector<void*> Added;
  void ItemAdded(void* e) override { Added.push_back(e); }
};
class TSmallColl : public TScColl {
 public:
  explicit TSmallColl(int32_t limit) {
    SetItemClass(TScItem::ClassInfo());
    SetCapacityLimit(limit);
  }
};
class TSmallValues : public TIntValuesList {
 public:
  TSmallValues(int32_t columns, int32_t limit) : TIntValuesList(columns) { SetCapacityLimit(limit); }
};

template <class F>
std::string ListErrorOf(F fn) {
  try {
    fn();
  } catch (const EListError& e) {
    return e.Message();
  }
  return "no error";
}

TEST_F(SortCollTest, InsertAtTheCapacityLimitRaises) {
  TSmallEntries entries(3);
  for (intptr_t v : {1, 2, 3}) entries.AddValue(v);
  EXPECT_EQ(ListErrorOf([&] { entries.AddValue(4); }), "List capacity out of bounds (4)");
  EXPECT_EQ(ListErrorOf([&] { entries.InsertAt(0, reinterpret_cast<void*>(4)); }),
            "List capacity out of bounds (4)");
  EXPECT_EQ(entries.Count(), 3);
  EXPECT_EQ(entries.Added.size(), 3u);  // the refused entry was never reported
  EXPECT_EQ(entries.Value(0), 1);
  EXPECT_EQ(ListErrorOf([&] { entries.SetCount(4); }), "List count out of bounds (4)");
  EXPECT_EQ(entries.Count(), 3);
  entries.SetCapacity(100);
  EXPECT_EQ(entries.Capacity(), 3);

  // Items: AddNew frees the refused item whether it would go last or in the
  // middle; an item handed to Add stays the caller's.
  TSmallColl items(2);
  items.AddNew(10);
  items.AddNew(20);
  int alive = TScItem::Alive;
  for (int32_t id : {30, 15})
    EXPECT_EQ(ListErrorOf([&] { items.AddNew(id); }), "List capacity out of bounds (3)") << id;
  EXPECT_EQ(TScItem::Alive, alive);
  auto* mine = new TScItem(5);
  EXPECT_THROW(items.Add(mine), EListError);
  EXPECT_EQ(mine->Owner, nullptr);
  delete mine;
  EXPECT_EQ(Idents(items), (std::vector<int32_t>{10, 20}));

  // Tuples: the refused tuple is released, a load that does not fit keeps
  // the values held.
  TSmallValues values(2, 2);
  values.AddUnique({1, 1});
  values.Append({2, 2});
  EXPECT_THROW(values.AddUnique({0, 0}), EListError);
  EXPECT_THROW(values.Append({3, 3}), EListError);
  values.AddUnique({1, 1});  // present: no insert, no error
  std::string held = values.SaveToString();
  EXPECT_EQ(ListErrorOf([&] { values.LoadFromString(std::string(24, '\1')); }),
            "List capacity out of bounds (3)");
  EXPECT_EQ(values.SaveToString(), held);
}

// Three-way comparisons are real comparisons: a subtraction would wrap for
// values far apart and put them in the wrong order.
TEST_F(SortCollTest, ComparisonsOfExtremeValues) {
  const intptr_t lo = INTPTR_MIN, hi = INTPTR_MAX;
  struct {
    intptr_t a, b;
    int32_t sign;
  } words[] = {{lo, hi, -1}, {hi, lo, 1}, {hi, -1, 1}, {-1, hi, -1}, {lo, 1, -1}, {1, lo, 1},
               {lo, lo, 0},  {hi, hi, 0}, {INT32_MAX, -INT32_MAX, 1}, {-INT32_MAX, INT32_MAX, -1}};
  TIntEntries entries;
  for (auto& w : words) {
    int32_t c = entries.Compare(reinterpret_cast<void*>(w.a), reinterpret_cast<void*>(w.b));
    EXPECT_EQ((c > 0) - (c < 0), w.sign) << w.a << " vs " << w.b;
  }

  struct {
    int32_t a, b, sign;
  } idents[] = {{INT32_MIN, INT32_MAX, -1}, {INT32_MAX, INT32_MIN, 1}, {INT32_MAX, -INT32_MAX, 1},
                {-INT32_MAX, INT32_MAX, -1}, {INT32_MIN, 1, -1},        {INT32_MAX, -1, 1},
                {INT32_MIN, INT32_MIN, 0},   {INT32_MAX, INT32_MAX, 0}};
  TIntValuesList one, two(2);
  for (auto& k : idents) {
    TIntegerID a(k.a), b(k.b);
    EXPECT_EQ(coll.Compare(&a, &b), k.sign) << k.a << " vs " << k.b;
    void* va = reinterpret_cast<void*>(intptr_t(k.a));
    void* vb = reinterpret_cast<void*>(intptr_t(k.b));
    EXPECT_EQ(one.Compare(va, vb), k.sign) << k.a << " vs " << k.b;
    int32_t ta[2] = {0, k.a}, tb[2] = {0, k.b};  // decided by the second column
    EXPECT_EQ(two.Compare(ta, tb), k.sign) << k.a << " vs " << k.b;
  }

  // And the sorted structures built on them keep the order.
  for (int32_t id : {INT32_MAX, 0, INT32_MIN, -INT32_MAX, 1}) coll.AddNew(id);
  EXPECT_EQ(Idents(coll), (std::vector<int32_t>{INT32_MIN, -INT32_MAX, 0, 1, INT32_MAX}));
  EXPECT_EQ(coll.FindByIdent(INT32_MIN)->GetIdent(), INT32_MIN);
  for (intptr_t v : {hi, intptr_t(0), lo, intptr_t(-1)}) entries.AddValue(v);
  entries.Sort();
  int32_t index;
  EXPECT_TRUE(entries.Search(reinterpret_cast<void*>(hi), index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(entries.Value(0), lo);
  for (int32_t v : {INT32_MAX, INT32_MIN, 0}) one.AddUnique({v});
  EXPECT_EQ(one.GetValue(0, 0), INT32_MIN);
  EXPECT_EQ(one.GetValue(0, 2), INT32_MAX);
}

TEST_F(SortCollTest, DescriptionsAndNames) {
  EXPECT_EQ(coll.GetDescription(), "TScColl(0 items)");
  TScItem free(12);
  EXPECT_EQ(free.GetDescription(), "TScItem #12");
  EXPECT_EQ(free.GetNamePath(), "TScItem(12)");
  EXPECT_EQ(free.GetIndex(), -1);
  TIdentItem* item = coll.AddNew(12);
  EXPECT_EQ(static_cast<TScItem*>(item)->GetNamePath(), "TScColl[12]");
  EXPECT_EQ(item->GetIndex(), 0);
  EXPECT_EQ(coll.GetDescription(), "TScColl(1 items)");

  EXPECT_EQ(coll.GetItemClassName(), "TScItem");
  coll.SetItemClassName("tscitem2");
  EXPECT_EQ(coll.ItemClass(), TScItem2::ClassInfo());
  coll.SetItemClassName("TScDetail");  // not an identified item: ignored
  EXPECT_EQ(coll.ItemClass(), TScItem2::ClassInfo());
  EXPECT_THROW(coll.SetItemClassName("TNoSuchClass"), EClassNotFound);
  coll.SetItemClassName("");
  EXPECT_EQ(coll.ItemClass(), nullptr);
  // The published ItemClassName goes through the same accessors.
  SetStrProp(&coll, coll.ClassType()->FindProp("ItemClassName"), "TScItem");
  EXPECT_EQ(coll.ItemClass(), TScItem::ClassInfo());
}

TEST_F(SortCollTest, AssignAndDiffersFromByPublishedProperties) {
  auto* a = static_cast<TScItem*>(coll.AddNew(1));
  a->Name = "one";
  a->Qty = 3;
  a->Price = 1.5;
  a->GetDetail()->Note = "n";
  coll.AddNew(2);
  coll.SetDuplicates(dupRefuse);

  TScColl copy;
  copy.Assign(&coll);
  EXPECT_EQ(copy.Duplicates(), dupRefuse);
  EXPECT_EQ(Idents(copy), (std::vector<int32_t>{1, 2}));
  auto* b = static_cast<TScItem*>(copy.GetItem(0));
  EXPECT_EQ(b->Name, "one");
  EXPECT_EQ(b->Price, 1.5);
  EXPECT_EQ(b->GetDetail()->Note, "n");  // the nested object took the values
  EXPECT_FALSE(coll.DiffersFrom(&copy));

  b->Price = 2;  // floating values are not compared
  EXPECT_FALSE(a->DiffersFrom(b));
  b->Name = "One";  // texts compare case-sensitively
  EXPECT_TRUE(a->DiffersFrom(b));
  EXPECT_TRUE(coll.DiffersFrom(&copy));
  b->Name = "one";
  b->GetDetail()->Note = "m";
  EXPECT_TRUE(a->DiffersFrom(b));
  b->GetDetail()->Note = "n";
  copy.AddNew(3);
  EXPECT_TRUE(coll.DiffersFrom(&copy));

  // Between an ancestor and a descendant the ancestor's properties are copied.
  TScItem2 derived(5);
  derived.Extra = 9;
  derived.Assign(a);
  EXPECT_EQ(derived.Name, "one");
  EXPECT_EQ(derived.Extra, 9);
  EXPECT_TRUE(a->DiffersFrom(&derived));  // different classes
  TScDetail unrelated;
  EXPECT_THROW(derived.Assign(&unrelated), EConvertError);

  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 0);
  EXPECT_EQ(copy.ItemClass(), nullptr);
}

TEST_F(SortCollTest, DeleteNotLoadedItemAsksTheHook) {
  for (int32_t id : {1, 2, 3}) coll.AddNew(id);
  coll.RefuseIdent = 2;
  coll.DeleteNotLoadedItem(2);
  coll.DeleteNotLoadedItem(3);
  EXPECT_EQ(Idents(coll), (std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(coll.Deleting());
}

TEST_F(SortCollTest, LookupsFromAnotherThreadWhileItemsAreAdded) {
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    std::mt19937 rng(3);
    while (!done) {
      int32_t id = int32_t(rng() % 2000);
      platform::TLockGuard g(coll.Mutex());
      if (TIdentItem* it = coll.FindByIdent(id); it && it->GetIdent() != id) ++wrong;
    }
  });
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) coll.AddNew(int32_t(rng() % 2000));
  done = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
  auto ids = Idents(coll);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

// Ident look-ups answered from the table kept beside the entries give what
// the search under the lock gives (the first of equal idents, the insertion
// point of a missing ident), and never an answer the entries no longer hold
// after an insert, a removal or an ident that moved.
TEST_F(SortCollTest, IdentLookupsAnswerAsTheLockedSearch) {
  std::mt19937 rng(11);
  coll.SetDuplicates(dupAllow);
  for (int i = 0; i < 300; ++i) coll.AddNew(int32_t(rng() % 500) - 250);
  auto check = [&](int32_t id) {
    int32_t first = -1, insert = coll.Count();
    for (int32_t i = 0; i < coll.Count(); ++i) {
      int32_t x = coll.GetItem(i)->GetIdent();
      if (x < id) continue;
      insert = i;
      if (x == id) first = i;
      break;
    }
    int32_t index = -7;
    EXPECT_EQ(coll.SearchIdent(id, index), first >= 0) << id;
    EXPECT_EQ(index, insert) << id;
    EXPECT_EQ(coll.FindByIdent(id), first >= 0 ? coll.GetItem(first) : nullptr) << id;
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Enough look-ups for the table to be built, then answered from it.
    for (int pass = 0; pass < 2; ++pass)
      for (int32_t id = -260; id <= 260; ++id) check(id);
    TIdentItem* gone = coll.GetItem(coll.Count() / 2);
    const int32_t goneId = gone->GetIdent();
    coll.RemoveAndFree(gone);
    EXPECT_EQ(coll.FindByIdent(goneId), nullptr);
    TIdentItem* added = coll.AddNew(1000 + round);
    EXPECT_EQ(coll.FindByIdent(1000 + round), added);
    auto* moved = static_cast<TIntegerID*>(coll.GetItem(0));
    const int32_t from = moved->GetIdent();
    moved->SetIdent(2000 + round);
    EXPECT_EQ(coll.FindByIdent(2000 + round), moved);
    if (coll.FindByIdent(from) == moved) ADD_FAILURE() << "found under its old ident";
  }
}

// An item that counts its ident reads, and a collection that keeps ident 0
// last: its entries are out of ident order at the end only.
class TCountedItem : public TIntegerID {
  QV_CLASS_INLINE(TCountedItem, TIntegerID)
 public:
  TCountedItem() = default;
  explicit TCountedItem(int32_t ident) : TIntegerID(ident) {}
  int32_t GetIdent() const override {
    ++Reads;
    return TIntegerID::GetIdent();
  }
  static inline size_t Reads = 0;
};

class TZeroLastColl : public TSortCollection {
 public:
  int32_t Compare(void* a, void* b) override {
    const int32_t x = static_cast<TIdentItem*>(a)->GetIdent(), y = static_cast<TIdentItem*>(b)->GetIdent();
    if ((x == 0) != (y == 0)) return x == 0 ? 1 : -1;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
};

// Entries kept out of ident order are searched under the lock with the
// collection's own order, without a rebuild reading every entry again at
// every few searches.
TEST_F(SortCollTest, EntriesOutOfIdentOrderAreNotReadAgainAtEverySearch) {
  TZeroLastColl zeroLast;
  for (int32_t i = 0; i < 200; ++i) zeroLast.Add(new TCountedItem(i));
  ASSERT_EQ(zeroLast.GetItem(199)->GetIdent(), 0);
  TCountedItem::Reads = 0;
  size_t searches = 0;
  for (int round = 0; round < 20; ++round)
    for (int32_t i = 1; i < 200; ++i, ++searches) ASSERT_EQ(zeroLast.FindByIdent(i), zeroLast.GetItem(i - 1)) << i;
  // A search reads about nine entries; the refused
  // rebuild read them all once.
  EXPECT_LE(TCountedItem::Reads, searches * 10 + 200);
}

// Once built, the ident table answers while another thread holds the
// collection's lock: readers do not queue behind the writer.
TEST_F(SortCollTest, IdentLookupsDoNotWaitForTheLock) {
  for (int32_t i = 1; i <= 200; ++i) coll.AddNew(i * 2);
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t i = 1; i <= 200; ++i) coll.FindByIdent(i * 2);
  coll.Lock();
  std::atomic<int> wrong{0};
  auto reader = std::async(std::launch::async, [&] {
    for (int32_t i = 1; i <= 200; ++i) {
      TIdentItem* it = coll.FindByIdent(i * 2);
      if (!it || it->GetIdent() != i * 2 || coll.FindByIdent(i * 2 + 1)) ++wrong;
    }
  });
  const bool finished = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  coll.Unlock();
  reader.wait();
  EXPECT_TRUE(finished);
  EXPECT_EQ(wrong, 0);
}

// Readers on other threads while the collection changes: an ident that
// stays is always found, a changing one is found as itself or not at all.
TEST_F(SortCollTest, IdentLookupsWhileTheEntriesChange) {
  for (int32_t i = 0; i < 500; ++i) coll.AddNew(i * 2);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&, r] {
      std::mt19937 rng(uint32_t(r + 1));
      while (!done) {
        const int32_t id = int32_t(rng() % 1000);
        TIdentItem* it = coll.FindByIdent(id);
        if (id % 2 == 0 ? !it || it->GetIdent() != id : it && it->GetIdent() != id) ++wrong;
      }
    });
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const int32_t odd = int32_t(rng() % 500) * 2 + 1;
    if (TIdentItem* it = coll.FindByIdent(odd)) {
      // Freed only once no reader can be holding it: odd items are parked.
      coll.Remove(it);
      Parked.emplace_back(it);
    } else {
      coll.AddNew(odd);
    }
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
}

// Told of every item placed, once, by each way in; not of an item refused
// or out of range. InsertAt tells it with its lock let go, InsertSorted and
// AddNew while they hold it.
class TToldColl : public TScColl {
 public:
  TToldColl() { SetItemClass(TScItem::ClassInfo()); }
  struct TTold {
    int32_t Ident;
    bool Locked;
  };
  std::vector<TTold> Told;

 protected:
  void EntryInserted(void* entry) override {
    bool locked = false;
    std::thread([&] {
      locked = !Mutex().try_lock();
      if (!locked) Mutex().unlock();
    }).join();
    Told.push_back({static_cast<TIdentItem*>(entry)->GetIdent(), locked});
  }
};

TEST_F(SortCollTest, EveryInsertIsToldOnce) {
  TToldColl c;
  c.SetDuplicates(dupRefuse);
  auto* loose = new TScItem(5);
  c.InsertAt(0, loose);
  auto* outside = new TScItem(6);
  c.InsertAt(3, outside);  // out of range: ignored
  delete outside;
  c.AddNew(9);                     // past the last ident
  c.AddNew(7);                     // in the middle
  EXPECT_EQ(c.AddNew(7), nullptr);  // refused duplicate
  c.Add(new TScItem(8));
  auto* dup = new TScItem(8);
  EXPECT_EQ(c.InsertSorted(dup), -1);
  delete dup;
  std::vector<std::pair<int32_t, bool>> told;
  for (auto& t : c.Told) told.emplace_back(t.Ident, t.Locked);
  EXPECT_EQ(told, (std::vector<std::pair<int32_t, bool>>{{5, false}, {9, true}, {7, true}, {8, true}}));
  EXPECT_EQ(Idents(c), (std::vector<int32_t>{5, 7, 8, 9}));
}

TEST(IntValuesList, TuplesAndTheirByteForm) {
  TIntValuesList two(2);
  two.AddUnique({3});
  two.AddUnique({3, 0});
  EXPECT_EQ(two.GetCount(), 1);
  two.AddUnique({3, 5, 99});  // cut to two columns
  two.AddUnique({-1, 4});
  EXPECT_EQ(two.GetValue(0, 0), -1);  // signed order
  EXPECT_EQ(two.GetValue(5, 0), 0);
  EXPECT_EQ(two.GetValue(0, 9), 0);
  two.Remove({-1, 4});
  EXPECT_EQ(two.SaveToString(), std::string("\3\0\0\0\0\0\0\0\3\0\0\0\5\0\0\0", 16));
  int32_t index;
  EXPECT_TRUE(two.Find({3, 5}, index));
  EXPECT_EQ(index, 1);

  TIntValuesList copy(2);
  copy.LoadFromString(two.SaveToString() + "xyz");  // trailing bytes are ignored
  EXPECT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetValue(1, 1), 5);
  TIntValuesList assigned(2);
  assigned.Assign(&two);
  EXPECT_EQ(assigned.SaveToString(), two.SaveToString());

  TIntValuesList one;
  one.Append({9});
  one.Append({-2});  // appended lists keep their order
  EXPECT_EQ(one.GetValue(0, 1), -2);
  one.LoadFromString(std::string("\1\0\0\0\xFF\xFF\xFF\xFF\7", 9));
  EXPECT_EQ(one.GetCount(), 2);
  EXPECT_EQ(one.GetValue(0, 1), -1);
}

// A filer that writes and reads the one defined string property "Data".
class TDataFiler : public filertest::TStubWriter {
 public:
  std::string Stored;
  bool Reading = false;
  filertest::TStubReader ReaderSide;
  void DefineProperty(const std::string& name, const TReaderProc& r, const TWriterProc& w, bool hasData) override {
    ASSERT_EQ(name, "Data");
    ASSERT_TRUE(hasData);
    if (Reading) {
      ReaderSide.Value = Stored;
      r(ReaderSide);
    } else {
      w(*this);
    }
  }
  void WriteString(const std::string& v) override { Stored = v; }
};

TEST(IntValuesList, DataTravelsAsOneString) {
  TIntValuesList list(3);
  list.AddUnique({1, 2, 3});
  list.AddUnique({0, 9});
  TDataFiler filer;
  list.CallDefineProperties(filer);
  EXPECT_EQ(filer.Stored, list.SaveToString());
  EXPECT_EQ(filer.Stored.size(), 24u);
  TIntValuesList back(3);
  filer.Reading = true;
  back.CallDefineProperties(filer);
  EXPECT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.GetValue(1, 0), 9);
  EXPECT_EQ(back.GetValue(2, 1), 3);
}

class TDescending : public TAlterOrder {
 public:
  using TAlterOrder::TAlterOrder;
  int32_t Compare(TIdentItem* a, TIdentItem* b) override {
    return b->GetIdent() < a->GetIdent() ? -1 : b->GetIdent() > a->GetIdent() ? 1 : 0;
  }
};

TEST_F(SortCollTest, AlternativeOrder) {
  for (int32_t id : {4, 1, 3}) coll.AddNew(id);
  TIntfPtr<TDescending> order = NewAlterOrder<TDescending>(&coll);
  ASSERT_EQ(order->GetCount(), 3);
  EXPECT_EQ(static_cast<TIdentItem*>(order->GetItem(0))->GetIdent(), 4);
  EXPECT_EQ(static_cast<TIdentItem*>(order->GetItem(2))->GetIdent(), 1);
  EXPECT_EQ(order->GetItem(3), nullptr);
  coll.AddNew(9);
  EXPECT_THROW(order->GetCount(), EAssertionFailed);
}

}  // namespace
}  // namespace qv
