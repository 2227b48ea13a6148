// Collections in the net stream: sorted collections, one-item collections,
// platform collections, reconciliation on reading, windows and filters.
#include <gtest/gtest.h>
#include "platform/clock.h"

#include <functional>
#include <sstream>
#include <thread>

#include "base/netstream/comprw.h"
#include "base/comprw_fixtures.h"
#include "base/netstream/comprw_xml.h"
#include "base/collections/sortcoll.h"
#include "base/xml_strict.h"

namespace qv {
namespace {

using namespace nettest;

std::vector<std::string>& HookLog() {
  static std::vector<std::string> log;
  return log;
}

class TBar : public TSortCollection {
  QV_CLASS_INLINE(TBar, TSortCollection)
 public:
  TBar() = default;
};

class TTestItem : public TIntegerID {
  QV_CLASS_INLINE(TTestItem, TIntegerID)
 public:
  TTestItem() = default;
  explicit TTestItem(int32_t ident) : TIntegerID(ident) {}
  ~TTestItem() override { RemoveFromCollection(); }
  TSortCollection* GetCollection() const override { return Owner; }
  std::string Name;
  int32_t Qty = 0;
  TSortCollection* Owner = nullptr;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Qty, Qty, Qty).Default(0);
  }
};

class TOtherItem : public TIntegerID {
  QV_CLASS_INLINE(TOtherItem, TIntegerID)
 public:
  TOtherItem() = default;
  explicit TOtherItem(int32_t ident) : TIntegerID(ident) {}
};

// Records the loading hooks.
class TTestItems : public TSortCollection {
  QV_CLASS_INLINE(TTestItems, TSortCollection)
 public:
  TTestItems() { SetItemClass(TTestItem::ClassInfo()); }
  std::string Caption;
  TTestItem* Put(int32_t ident, std::string name, int32_t qty = 0) {
    auto* it = static_cast<TTestItem*>(AddNew(ident));
    it->Name = std::move(name);
    it->Qty = qty;
    return it;
  }
  TIdentItem* AddNew(int32_t ident) override {
    TIdentItem* it = TSortCollection::AddNew(ident);
    if (auto* t = dynamic_cast<TTestItem*>(it)) t->Owner = this;
    return it;
  }
  void ItemLoaded(TIdentItem* item, bool isNew, bool changed) override {
    HookLog().push_back("loaded " + std::to_string(item->GetIdent()) + (isNew ? " new" : " held") +
                        (changed ? " changed" : " same"));
  }
  bool HasStorage(TObject*) override { return Storage; }
  void DeleteNotLoadedItem(int32_t ident) override {
    HookLog().push_back("delete " + std::to_string(ident));
    TSortCollection::DeleteNotLoadedItem(ident);
  }
  void EndLoading(TObject* reader, int32_t deleted) override {
    HookLog().push_back("end " + std::to_string(deleted));
    TSortCollection::EndLoading(reader, deleted);
  }
  bool Storage = false;

 private:
  QV_PROPERTIES { QV_PROP(Caption, Caption, Caption); }
};

class TLine : public TCollectionItem {
  QV_CLASS_INLINE(TLine, TCollectionItem)
 public:
  TLine() = default;
  std::string Text;
  int32_t Qty = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Text, Text, Text);
    QV_PROP(Qty, Qty, Qty);
  }
};

// An item holding a nested sorted collection and a platform collection.
class TOrderItem : public TIntegerID {
  QV_CLASS_INLINE(TOrderItem, TIntegerID)
 public:
  TOrderItem() = default;
  explicit TOrderItem(int32_t ident) : TIntegerID(ident) {}
  std::string Title;
  TTestItems* GetParts() const { return FParts.get(); }
  TCollection* GetLines() const { return FLines.get(); }

 private:
  QV_PROPERTIES {
    QV_PROP(Title, Title, Title);
    QV_PROP_RO(Parts, GetParts);
    QV_PROP_RO(Lines, GetLines);
  }
  std::unique_ptr<TTestItems> FParts = std::make_unique<TTestItems>();
  std::unique_ptr<TCollection> FLines = std::make_unique<TCollection>(TLine::ClassInfo());
};

class TOrders : public TSortCollection {
  QV_CLASS_INLINE(TOrders, TSortCollection)
 public:
  TOrders() { SetItemClass(TOrderItem::ClassInfo()); }
};

// Items of many kinds with a nested collection, for comparing the plain
// writer's direct path with the step by step path of a descendant.
class TMixedSub : public TSortCollection {
  QV_CLASS_INLINE(TMixedSub, TSortCollection)
 public:
  TMixedSub() { SetItemClass(TTestItem::ClassInfo()); }
};

class TMixedItem : public TIntegerID {
  QV_CLASS_INLINE(TMixedItem, TIntegerID)
 public:
  TMixedItem() = default;
  explicit TMixedItem(int32_t ident) : TIntegerID(ident) {}
  std::string Name;
  TTestColor Color = tcRed;
  bool Flag = false;
  double Real = 0;
  TDateTime When;
  int64_t Big = 0;
  TMixedSub* GetSub() const { return FSub.get(); }

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Color, Color, Color);
    QV_PROP(Flag, Flag, Flag);
    QV_PROP(Real, Real, Real);
    QV_PROP(When, When, When);
    QV_PROP(Big, Big, Big);
    QV_PROP_RO(Sub, GetSub);
  }
  std::unique_ptr<TMixedSub> FSub = std::make_unique<TMixedSub>();
};

class TMixedItems : public TSortCollection {
  QV_CLASS_INLINE(TMixedItems, TSortCollection)
 public:
  TMixedItems() { SetItemClass(TMixedItem::ClassInfo()); }
};

// A descendant without overrides: every value takes the step by step path.
class TStepWriter : public TNetWriter {
 public:
  using TNetWriter::TNetWriter;
};

std::vector<std::pair<int, std::string>> gMixedLog;
void CollectMixedLog(int code, const std::string& text) { gMixedLog.emplace_back(code, text); }

class NetCollections : public ::testing::Test {
 protected:
  void SetUp() override {
    InitComprw();  // as the program starts: the trace area is off
    RegisterTestClasses();
    static bool done = [] {
      RegisterClasses({TBar::ClassInfo(), TTestItem::ClassInfo(), TOtherItem::ClassInfo(), TTestItems::ClassInfo(),
                       TLine::ClassInfo(), TOrderItem::ClassInfo(), TOrders::ClassInfo()});
      return true;
    }();
    (void)done;
    HookLog().clear();
  }
};

TEST_F(NetCollections, EmptySortedCollectionFixture) {
  TBar bar;
  EXPECT_EQ(Hex(ObjectToNetString(&bar)), "09 00 00 00 04 54 42 61 72 00 01 00 01 0E 00");
  std::unique_ptr<TPersistent> back(NetStringToObject(nullptr, ObjectToNetString(&bar)));
  EXPECT_NE(dynamic_cast<TBar*>(back.get()), nullptr);
}

TEST_F(NetCollections, SortedCollectionLayoutAndRoundTrip) {
  TTestItems items;
  items.Caption = "c";
  items.Put(1, "a", 5);
  items.Put(2, "b");
  std::string st, vs;
  WriteObjectToStrings(&items, &st, vs, "*");
  EXPECT_EQ(st, Bytes({10}) + "TTestItems" + Bytes({7}) + "Caption" + Bytes({0, 1, 4}) + "Name" + Bytes({3}) + "Qty" +
                    Bytes({0, 1}));
  EXPECT_EQ(vs, Bytes({14, 6, 1}) + "c" + Bytes({2, 1, 1, 6, 1}) + "a" + Bytes({2, 5}) + Bytes({2, 2, 1, 6, 1}) + "b" +
                    Bytes({2, 0}) + Bytes({0}));
  std::unique_ptr<TPersistent> back(NetStringToObject(nullptr, ObjectToNetString(&items)));
  auto* b = dynamic_cast<TTestItems*>(back.get());
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(items.DiffersFrom(b));
  EXPECT_EQ(b->Caption, "c");
}

TEST_F(NetCollections, ReloadReconcilesItemByItem) {
  TTestItems source;
  source.Put(2, "two new");
  source.Put(4, "four");
  const std::string stream = ObjectToNetString(&source);

  TTestItems held;
  held.SetDuplicates(dupRefuse);
  TTestItem* two = held.Put(2, "two");
  held.Put(1, "one");
  held.Put(3, "three");
  NetStringToObject(&held, stream);
  EXPECT_EQ(HookLog(), (std::vector<std::string>{"loaded 2 held changed", "loaded 4 new changed", "delete 3",
                                                 "delete 1", "end 2"}));
  ASSERT_EQ(held.Count(), 2);
  EXPECT_EQ(held.FindByIdent(2), two);  // updated in place
  EXPECT_EQ(two->Name, "two new");
  EXPECT_FALSE(held.DiffersFrom(&source));
  EXPECT_FALSE(held.Loading());

  // With storage, an item that did not change is reported as unchanged.
  HookLog().clear();
  held.Storage = true;
  NetStringToObject(&held, stream);
  EXPECT_EQ(HookLog(), (std::vector<std::string>{"loaded 2 held same", "loaded 4 held same", "end 0"}));

  // Policy 1: emptied first, every item new.
  HookLog().clear();
  TTestItems allow;
  allow.Put(2, "x");
  NetStringToObject(&allow, stream);
  EXPECT_EQ(HookLog(), (std::vector<std::string>{"loaded 2 new changed", "loaded 4 new changed", "end 0"}));
}

TEST_F(NetCollections, ItemsOfDifferentClassesFail) {
  TTestItems items;
  items.Put(1, "a");
  items.Add(new TOtherItem(2));
  EXPECT_EQ(ChainOf([&] { ObjectToNetString(&items); }), (std::vector<int>{324, 339}));
  EXPECT_FALSE(items.IsWriting());
}

TEST_F(NetCollections, ItemWindowAndTimeBudget) {
  TTestItems items;
  for (int i = 1; i <= 5; ++i) items.Put(i, "n" + std::to_string(i));
  auto idents = [](const std::string& stream) {
    TTestItems r;
    NetStringToObject(&r, stream);
    std::vector<int> ids;
    for (int i = 0; i < r.Count(); ++i) ids.push_back(r.GetItem(i)->GetIdent());
    return ids;
  };
  {
    TMemoryStream ms;
    TNetWriter w(ms, "*");
    w.SkipCount = 1;
    w.StopCount = 3;
    w.WriteObject(&items);
    EXPECT_EQ(idents(StreamBytes(ms)), (std::vector<int>{2, 3}));
    EXPECT_EQ(w.TotalCount, 5);
  }
  {
    // Each item takes 10 ms of the manual clock; the budget runs out at item 3.
    struct TSlowItems : TChainNetWriterFilterClass {
      explicit TSlowItems(platform::TScopedManualClock& clock) : Clock(clock) {}
      void Allows(TNetWriter& writer, TSortCollection* collection, bool& allow, TIdentItem* item) override {
        Clock.Advance(10);
        TChainNetWriterFilterClass::Allows(writer, collection, allow, item);
      }
      platform::TScopedManualClock& Clock;
    };
    platform::TScopedManualClock clock;
    TMemoryStream ms;
    TNetWriter w(ms, "*");
    w.AddFilter(TIntfPtr<INetWriterFilter>(new TSlowItems(clock)));
    w.TimeBudgetMs = 25;
    w.WriteObject(&items);
    EXPECT_EQ(idents(StreamBytes(ms)), (std::vector<int>{1, 2}));
    EXPECT_EQ(w.StopCount, 3);
    EXPECT_EQ(w.TotalCount, 5);
  }
}

// Leaves out items with odd idents.
class TEvenFilter : public TChainNetWriterFilterClass {
 public:
  void Allows(TNetWriter& writer, TSortCollection* collection, bool& allow, TIdentItem* item) override {
    allow = allow && item->GetIdent() % 2 == 0;
    TChainNetWriterFilterClass::Allows(writer, collection, allow, item);
  }
};

TEST_F(NetCollections, MasksAndFiltersOnCollections) {
  TTestItems items;
  items.Caption = "c";
  items.Put(1, "a", 1);
  items.Put(2, "b", 2);
  std::string st, vs;
  // Own properties only: the items mask is empty.
  WriteObjectToStrings(&items, &st, vs, "Caption");
  EXPECT_EQ(vs, Bytes({14, 6, 1}) + "c" + Bytes({0}));
  // Items only.
  WriteObjectToStrings(&items, &st, vs, "{Name}");
  EXPECT_EQ(st, Bytes({10}) + "TTestItems" + Bytes({0, 1, 4}) + "Name" + Bytes({0, 1}));
  // A filter chain.
  TMemoryStream ms;
  TNetWriter w(ms, "*");
  w.AddFilter(TIntfPtr<INetWriterFilter>(new TEvenFilter));
  w.WriteObject(&items);
  TTestItems r;
  NetStringToObject(&r, StreamBytes(ms));
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r.GetItem(0)->GetIdent(), 2);
}

TEST_F(NetCollections, OneItemCollectionRoot) {
  TTestItem item(7);
  item.Name = "seven";
  std::string st, vs;
  WriteObjectToStrings(&item, &st, vs, "*");
  EXPECT_EQ(st, Bytes({9}) + "TTestItem" + Bytes({0, 1, 4}) + "Name" + Bytes({3}) + "Qty" + Bytes({0, 1}));
  EXPECT_EQ(vs, Bytes({14, 2, 7, 1, 6, 5}) + "seven" + Bytes({2, 0, 0}));
  std::unique_ptr<TPersistent> back(NetStringToObject(nullptr, ObjectToNetString(&item)));
  auto* b = dynamic_cast<TTestItem*>(back.get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetIdent(), 7);
  EXPECT_FALSE(item.DiffersFrom(b));
}

TEST_F(NetCollections, OneRecordReadsOfOneThreadCheckTheNamesTheyInherit) {
  // One-record reads hand their resolved names on to the next read of the
  // thread, for the record and for its nested items. The streams below name
  // other properties at the same places: the record under masks, its nested
  // items with their two names (and values) swapped. A read on a fresh
  // thread is the reference.
  TOrderItem item(7);
  item.Title = "seven";
  item.GetParts()->Put(1, "one", 11);
  const std::string full = OneStream(&item, "*");
  std::string swapped = full;
  auto swap = [&](const std::string& from, const std::string& to) {
    size_t p = swapped.find(from);
    ASSERT_NE(p, std::string::npos);
    ASSERT_EQ(from.size(), to.size());
    swapped.replace(p, from.size(), to);
  };
  swap(Bytes({4}) + "Name" + Bytes({3}) + "Qty", Bytes({3}) + "Qty" + Bytes({4}) + "Name");
  swap(Bytes({6, 3}) + "one" + Bytes({2, 11}), Bytes({2, 11, 6, 3}) + "one");
  const std::string partsOnly = OneStream(&item, "Parts"), titleOnly = OneStream(&item, "Title");
  for (const std::string* s : std::initializer_list<const std::string*>{&full, &swapped, &full, &partsOnly, &swapped,
                                                                      &titleOnly, &full, &swapped}) {
    std::unique_ptr<TPersistent> back(NetStringToObject(nullptr, *s));
    std::unique_ptr<TPersistent> ref;
    std::thread([&] { ref.reset(NetStringToObject(nullptr, *s)); }).join();
    auto* b = dynamic_cast<TOrderItem*>(back.get());
    auto* r = dynamic_cast<TOrderItem*>(ref.get());
    ASSERT_TRUE(b && r);
    EXPECT_FALSE(b->DiffersFrom(r)) << Hex(*s);
    ASSERT_EQ(b->GetParts()->Count(), r->GetParts()->Count());
    for (int32_t i = 0; i < b->GetParts()->Count(); ++i)
      EXPECT_FALSE(b->GetParts()->GetItem(i)->DiffersFrom(r->GetParts()->GetItem(i))) << Hex(*s);
    if (s == &full || s == &swapped) {
      ASSERT_EQ(b->GetParts()->Count(), 1);
      auto* part = dynamic_cast<TTestItem*>(b->GetParts()->GetItem(0));
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part->Name, "one");
      EXPECT_EQ(part->Qty, 11);
      EXPECT_EQ(b->Title, "seven");
    }
  }
}

TEST_F(NetCollections, NestedCollectionsShareOneStructure) {
  TOrders orders;
  // The first order has empty nested collections, the second full ones, so
  // that the second walks a structure whose item levels are still empty.
  auto* o1 = static_cast<TOrderItem*>(orders.AddNew(1));
  o1->Title = "first";
  auto* o2 = static_cast<TOrderItem*>(orders.AddNew(2));
  o2->Title = "second";
  o2->GetParts()->Put(10, "p", 3);
  o2->GetParts()->Put(11, "q", 4);
  auto* l = static_cast<TLine*>(o2->GetLines()->Add());
  l->Text = "line";
  l->Qty = 2;
  auto* o3 = static_cast<TOrderItem*>(orders.AddNew(3));
  o3->GetParts()->Put(12, "r");
  for (bool twoStreams : {false, true}) {
    TOrders back;
    if (twoStreams) {
      std::string st, vs;
      WriteObjectToStrings(&orders, &st, vs, "*");
      TMemoryStream s1, s2;
      s1.WriteBuffer(st.data(), int32_t(st.size()));
      s2.WriteBuffer(vs.data(), int32_t(vs.size()));
      s1.SetPosition(0);
      s2.SetPosition(0);
      ReadObjectFromStreams(&back, &s1, s2);
    } else {
      NetStringToObject(&back, ObjectToNetString(&orders));
    }
    ASSERT_EQ(back.Count(), 3);
    EXPECT_FALSE(orders.DiffersFrom(&back));
    auto* b2 = static_cast<TOrderItem*>(back.GetItem(1));
    ASSERT_EQ(b2->GetLines()->Count(), 1);
    EXPECT_EQ(static_cast<TLine*>(b2->GetLines()->Items(0))->Text, "line");
    EXPECT_EQ(b2->GetParts()->Count(), 2);
  }
}

// Two item classes with the same published names but different layouts; a
// record's Kind chooses the class of its nested items, so that the nested
// collections of a batch walk one item structure with items of either class.
class TPartA : public TIntegerID {
  QV_CLASS_INLINE(TPartA, TIntegerID)
 public:
  TPartA() = default;
  explicit TPartA(int32_t ident) : TIntegerID(ident) {}
  std::string Name;
  int32_t Qty = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Qty, Qty, Qty);
  }
};

class TPartB : public TIntegerID {
  QV_CLASS_INLINE(TPartB, TIntegerID)
 public:
  TPartB() = default;
  explicit TPartB(int32_t ident) : TIntegerID(ident) {}
  int64_t Pad[5] = {};
  int32_t Qty = 0;
  std::string Name;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Qty, Qty, Qty);
  }
};

class TPartsAB : public TSortCollection {
  QV_CLASS_INLINE(TPartsAB, TSortCollection)
 public:
  TPartsAB() { SetItemClass(TPartA::ClassInfo()); }
};

class TKindRecord : public TIntegerID {
  QV_CLASS_INLINE(TKindRecord, TIntegerID)
 public:
  TKindRecord() = default;
  explicit TKindRecord(int32_t ident) : TIntegerID(ident) {}
  int32_t GetKind() const { return FKind; }
  void SetKind(int32_t v) {
    FKind = v;
    FParts->SetItemClass(v ? TPartB::ClassInfo() : TPartA::ClassInfo());
  }
  TPartsAB* GetParts() const { return FParts.get(); }

 private:
  QV_PROPERTIES {
    QV_PROP(Kind, GetKind, SetKind);
    QV_PROP_RO(Parts, GetParts);
  }
  int32_t FKind = 0;
  std::unique_ptr<TPartsAB> FParts = std::make_unique<TPartsAB>();
};

class TKindRecords : public TSortCollection {
  QV_CLASS_INLINE(TKindRecords, TSortCollection)
 public:
  TKindRecords() { SetItemClass(TKindRecord::ClassInfo()); }
};

// The reader resolves the item structure's names once and keeps them for the
// nested collections that follow; items of another class get their own.
TEST_F(NetCollections, NestedItemsOfAnotherClassGetTheirOwnProperties) {
  TKindRecords records;
  const int kinds[] = {0, 1, 0, 1};
  for (int r = 0; r < 4; ++r) {
    auto* rec = static_cast<TKindRecord*>(records.AddNew(r + 1));
    rec->SetKind(kinds[r]);
    for (int k = 0; k < 2; ++k) {
      TIdentItem* part = rec->GetParts()->AddNew(10 * r + k);
      std::string name = "part " + std::to_string(10 * r + k) + " with a name longer than a short string";
      if (auto* a = dynamic_cast<TPartA*>(part)) {
        a->Name = name;
        a->Qty = 10 * r + k;
      } else {
        auto* b = static_cast<TPartB*>(part);
        b->Name = name;
        b->Qty = 10 * r + k;
      }
    }
  }
  TKindRecords back;
  NetStringToObject(&back, ObjectToNetString(&records));
  ASSERT_EQ(back.Count(), 4);
  for (int r = 0; r < 4; ++r) {
    auto* rec = static_cast<TKindRecord*>(back.GetItem(r));
    ASSERT_EQ(rec->GetParts()->Count(), 2) << r;
    for (int k = 0; k < 2; ++k) {
      TIdentItem* part = rec->GetParts()->GetItem(k);
      std::string name = "part " + std::to_string(10 * r + k) + " with a name longer than a short string";
      if (kinds[r] == 0) {
        auto* a = dynamic_cast<TPartA*>(part);
        ASSERT_TRUE(a) << r;
        EXPECT_EQ(a->Name, name);
        EXPECT_EQ(a->Qty, 10 * r + k);
      } else {
        auto* b = dynamic_cast<TPartB*>(part);
        ASSERT_TRUE(b) << r;
        EXPECT_EQ(b->Name, name);
        EXPECT_EQ(b->Qty, 10 * r + k);
        EXPECT_EQ(b->Pad[0], 0);
      }
    }
  }
}

// Mutated collection streams end in a clean error or a read, both into a
// new collection and into a held one.
TEST_F(NetCollections, FuzzedCollectionStreamsFailCleanly) {
  TOrders orders;
  auto* o1 = static_cast<TOrderItem*>(orders.AddNew(1));
  o1->GetParts()->Put(5, "p", 1);
  static_cast<TLine*>(o1->GetLines()->Add())->Text = "x";
  orders.AddNew(2);
  const std::string base = ObjectToNetString(&orders);
  auto next = XorShift(0x2545F4914F6CDD1DULL);
  for (int i = 0; i < 2000; ++i) {
    std::string s = base;
    for (int k = 0, edits = 1 + int(next() % 3); k < edits; ++k) {
      size_t pos = size_t(next() % s.size());
      switch (next() % 3) {
        case 0: s[pos] = char(next()); break;
        case 1: s.erase(pos, 1 + next() % 4); break;
        case 2: s.insert(pos, 1, char(next() % 22)); break;
      }
      if (s.size() < 4) s = base;
    }
    try {
      std::unique_ptr<TPersistent> created(NetStringToObject(nullptr, s));
    } catch (const std::exception&) {
    }
    try {
      TOrders held;
      held.SetDuplicates(dupRefuse);
      held.AddNew(1);
      held.AddNew(7);
      NetStringToObject(&held, s);
      EXPECT_FALSE(held.Loading());
    } catch (const std::exception&) {
    }
  }
}

// A small stream whose items each walk a huge item structure again: the
// reader stops instead of spending quadratic time.
TEST_F(NetCollections, RewalkingAHugeStructureIsRefused) {
  std::string structure = Bytes({7}) + "TOrders" + Bytes({0, 1, 5}) + "Parts" + Bytes({0, 2});
  for (int i = 0; i < 2000; ++i) structure += Bytes({200}) + std::string(200, 'n');
  structure += Bytes({0, 2, 0, 1});
  std::string values = Bytes({14});
  for (int i = 0; i < 10000; ++i) values += Bytes({3, i & 0xFF, (i >> 8) & 0xFF, 1, 14, 0});
  values += Bytes({0});
  std::string stream;
  TNetEncoder(stream).LE(structure.size(), 4);
  stream += structure + values;
  TOrders orders;
  try {
    NetStringToObject(&orders, stream);
    ADD_FAILURE() << "no error";
  } catch (const ENetReadError& e) {
    EXPECT_NE(std::string(e.what()).find("walked too often"), std::string::npos) << e.what();
  }
}

class TCyclic : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TCyclic, tAutoCreatePersistent)
 public:
  TCyclic() = default;
  TCyclic* Self() const { return const_cast<TCyclic*>(this); }

 private:
  QV_PROPERTIES { QV_PROP_RO(Next, Self); }
};

TEST_F(NetCollections, CyclicObjectGraphIsAWriteError) {
  TCyclic c;
  EXPECT_THROW(ObjectToNetString(&c), std::exception);
}

TEST_F(NetCollections, CollectionsAsXml) {
  TTestItems items;
  items.Caption = "c";
  items.Put(1, "a", 5);
  items.Put(2, "b");
  TXMLWriter w("*");
  w.WriteObject(&items);
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("E");
  w.WriteToXml(e, TXMLWriter::RootKind(&items));
  std::ostringstream os;
  e.print(os, "", pugi::format_raw);
  EXPECT_EQ(os.str(),
            "<E ClassName=\"TTestItems\" Caption=\"c\"><Items><Item Ident=\"1\" Name=\"a\" Qty=\"5\"/>"
            "<Item Ident=\"2\" Name=\"b\" Qty=\"0\"/></Items></E>");
  EXPECT_EQ(xmltest::StrictXmlError(os.str()), "");

  // An identified item root is a one-item collection.
  TTestItem item(7);
  item.Name = "seven";
  TXMLWriter wi("*");
  wi.WriteObject(&item);
  pugi::xml_node ei = doc.append_child("E");
  wi.WriteToXml(ei, TXMLWriter::RootKind(&item));
  std::ostringstream oi;
  ei.print(oi, "", pugi::format_raw);
  EXPECT_EQ(oi.str(), "<E><Items><Item Ident=\"7\" Name=\"seven\" Qty=\"0\"/></Items></E>");
  EXPECT_EQ(xmltest::StrictXmlError(oi.str()), "");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A root identified item that the filters refuse still gets the second level
// end (the empty item structure), so a reader stays in step with the
// structure instead of running off its end.
TEST_F(NetCollections, RefusedRootItemKeepsTheStructureWhole) {
  TTestItem odd(7);
  odd.Name = "seven";
  TMemoryStream ss, vs;
  TNetWriter w(&ss, "*", vs);
  w.AddFilter(TIntfPtr<INetWriterFilter>(new TEvenFilter));
  w.WriteObject(&odd);
  EXPECT_EQ(StreamBytes(ss), Bytes({9}) + "TTestItem" + Bytes({0, 1, 0, 1}));
  EXPECT_EQ(StreamBytes(vs), Bytes({14, 0}));
  TTestItem into(7);
  into.Name = "kept";
  ss.SetPosition(0);
  vs.SetPosition(0);
  EXPECT_EQ(ReadObjectFromStreams(&into, &ss, vs), &into);
  EXPECT_EQ(into.Name, "kept");
  // One level end short, the reader runs off the structure.
  TMemoryStream shortStructure, values;
  std::string st = Bytes({9}) + "TTestItem" + Bytes({0, 1}), v = Bytes({14, 0});
  shortStructure.WriteBuffer(st.data(), int32_t(st.size()));
  values.WriteBuffer(v.data(), int32_t(v.size()));
  shortStructure.SetPosition(0);
  values.SetPosition(0);
  EXPECT_THROW(ReadObjectFromStreams(&into, &shortStructure, values), ENetReadError);
}

// A failure deep inside a collection names where it happened: the item's
// and the property's protocol levels hand the getter's error on as a cause.
class TFailingItem : public TIntegerID {
  QV_CLASS_INLINE(TFailingItem, TIntegerID)
 public:
  TFailingItem() = default;
  explicit TFailingItem(int32_t ident) : TIntegerID(ident) {}
  int32_t GetBroken() const { RaisePending(2501, "broken getter"); }
  void SetBroken(int32_t) {}

 private:
  QV_PROPERTIES { QV_PROP(Broken, GetBroken, SetBroken); }
};

class TFailingItems : public TSortCollection {
  QV_CLASS_INLINE(TFailingItems, TSortCollection)
 public:
  TFailingItems() { SetItemClass(TFailingItem::ClassInfo()); }
};

TEST_F(NetCollections, DeepFailureKeepsItsCauses) {
  TFailingItems items;
  items.AddNew(1);
  EXPECT_EQ(ChainOf([&] { ObjectToNetString(&items); }), (std::vector<int>{324, 323, 2501}));
}

// The storage of property lists is the writer's to replace: a descendant's
// storage sees one Get per object and one Add per class.
class TCountingStorage : public TMultiClassPropListStorage {
 public:
  explicit TCountingStorage(int& gets, int& adds) : Gets(gets), Adds(adds) {}
  bool Get(TClass cls, const TPropList*& list) override {
    ++Gets;
    return TMultiClassPropListStorage::Get(cls, list);
  }
  void Add(TClass cls, TPropList list) override {
    ++Adds;
    TMultiClassPropListStorage::Add(cls, std::move(list));
  }
  int& Gets;
  int& Adds;
};

class TCountingWriter : public TNetWriter {
 public:
  using TNetWriter::TNetWriter;
  int Gets = 0, Adds = 0, Storages = 0;

 protected:
  void CreatePropListStorage(IPropListStoragePtr& storage) override {
    ++Storages;
    storage = IPropListStoragePtr(new TCountingStorage(Gets, Adds));
  }
  // Every name travels in upper case: the ordinal and string slots are the
  // writer's to override too.
  void GetStrValue(TObject* obj, const TPropInfo* prop, std::string& text) override {
    TNetWriter::GetStrValue(obj, prop, text);
    text = UpperAscii(text);
  }
};

TEST_F(NetCollections, PropertyListStorageAndValueSlotsAreOverridable) {
  TTestItems items;
  items.Put(1, "a", 1);
  items.Put(2, "b", 2);
  items.Put(3, "c", 3);
  TMemoryStream ms;
  TCountingWriter w(ms, "*");
  w.WriteObject(&items);
  EXPECT_EQ(w.Storages, 1);  // one mask in force throughout ("*")
  EXPECT_EQ(w.Adds, 2);      // the collection's class and the item class
  EXPECT_GE(w.Gets, 4);
  TTestItems back;
  NetStringToObject(&back, StreamBytes(ms));
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(static_cast<TTestItem*>(back.GetItem(2))->Name, "C");
}

// The plain writer stores runs of typed values directly; a descendant writes
// the same values one by one. Both give the same bytes: strings short, long
// and longer than the direct path's buffer, an enumeration value out of range
// (logged, taken by the general path in the middle of a run), and nested
// collections empty in the first item and filled in later ones (the later
// items insert their names into the shared structure).
TEST_F(NetCollections, DirectValuePathWritesTheStepByStepBytes) {
  TMixedItems items;
  auto put = [&](int32_t ident, std::string name, int color, int subs) {
    auto* it = static_cast<TMixedItem*>(items.AddNew(ident));
    it->Name = std::move(name);
    it->Color = TTestColor(color);
    it->Flag = ident % 2 == 0;
    it->Real = -2.5 * ident;
    it->When.Value = 46000.5 + ident;
    it->Big = int64_t(1) << (8 * ident);
    for (int k = 1; k <= subs; ++k) {
      auto* sub = static_cast<TTestItem*>(it->GetSub()->AddNew(k));
      sub->Name = std::string(size_t(k * 200), char('a' + k));
      sub->Qty = k * 1000;
    }
  };
  put(1, "first", tcGreen, 0);
  put(2, std::string(300, 'x'), 7, 2);
  put(3, std::string(2000, 'y'), tcBlue, 1);
  put(4, "", tcRed, 0);
  // Every short length the direct path copies in fixed-width pieces.
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (int len = 0; len <= 20; ++len) {
    auto* it = static_cast<TMixedItem*>(items.AddNew(10 + len));
    it->Name = letters.substr(0, size_t(len));
  }

  gMixedLog.clear();
  SetNetLogProc(CollectMixedLog);
  std::string direct = ObjectToNetString(&items);
  std::string stepwise;
  {
    TStepWriter w(stepwise, "*");
    w.WriteObject(&items);
  }
  SetNetLogProc(nullptr);
  EXPECT_EQ(direct, stepwise);
  ASSERT_EQ(gMixedLog.size(), 2u);  // once per writer
  EXPECT_EQ(gMixedLog[0].first, 322);

  TMixedItems back;
  NetStringToObject(&back, direct);
  ASSERT_EQ(back.Count(), 25);
  for (int len = 0; len <= 20; ++len)
    EXPECT_EQ(static_cast<TMixedItem*>(back.GetItem(4 + len))->Name, letters.substr(0, size_t(len)));
  auto* b2 = static_cast<TMixedItem*>(back.GetItem(1));
  auto* b3 = static_cast<TMixedItem*>(back.GetItem(2));
  EXPECT_EQ(b2->Name, std::string(300, 'x'));
  EXPECT_EQ(int(b2->Color), 7);
  EXPECT_EQ(b3->Name, std::string(2000, 'y'));
  EXPECT_EQ(b3->Big, int64_t(1) << 24);
  EXPECT_EQ(b3->Real, -7.5);
  ASSERT_EQ(b2->GetSub()->Count(), 2);
  EXPECT_EQ(static_cast<TTestItem*>(b2->GetSub()->GetItem(1))->Name, std::string(400, 'c'));
}

// The exact bytes of records with every kind of value the writer handles,
// captured from the writer and pinned: a record written alone, the same
// record again on the same thread (whatever a writer keeps between writes
// must not leak into the next), and after a write under a mask.
TEST_F(NetCollections, RecordsKeepTheirExactBytes) {
  TAllKinds all;
  all.Int = -100000;
  all.Small = -5;
  all.Ch = 'Z';
  all.Color = tcBlue;
  all.Flag = true;
  all.Colors = TTestColors{tcRed, tcBlue};
  all.Real = 3.141592653589793;
  all.Single = 2.5f;
  all.When = 45000.25;
  all.Text = "text";
  all.Wide = u"Gr\u00fc\u00dfe \u20ac";
  all.Big = int64_t(1) << 40;
  all.Var = Variant(std::string("hello"));
  all.Extra = "extra";
  all.Blob = std::string("\x00\x01\xFF", 3);
  all.GetFont()->Size = 14;
  all.GetFont()->Name = "Arial";
  all.GetFont()->Color = tcGreen;
  all.GetNote()->Text = "note";
  all.GetNote()->Priority = 3;

  // A root item with a nested sorted collection, as one record is sent.
  TMixedItem record(7);
  record.Name = "Caesar salad";
  record.Color = tcGreen;
  record.Flag = true;
  record.Real = -2.5;
  record.When.Value = 46000.5;
  record.Big = int64_t(1) << 33;
  for (int k = 1; k <= 3; ++k) {
    auto* sub = static_cast<TTestItem*>(record.GetSub()->AddNew(k));
    sub->Name = "extra " + std::to_string(k);
    sub->Qty = 150 * k;
  }
  TMixedItem bare(8);  // no nested items, an enumeration out of range
  bare.Color = TTestColor(9);

  // An item with a nested sorted collection and a platform collection.
  TOrderItem order(3);
  order.Title = "table 4";
  order.GetParts()->Caption = "parts";
  order.GetParts()->Put(1, "soup", 2);
  order.GetParts()->Put(2, "bread");
  auto* line = static_cast<TLine*>(order.GetLines()->Add());
  line->Text = "no salt";
  line->Qty = 1;

  TMixedItems many;
  for (int i = 1; i <= 3; ++i) {
    auto* it = static_cast<TMixedItem*>(many.AddNew(i));
    it->Name = std::string(size_t(i), char('a' + i));
    it->Real = 0.5 * i;
    it->Big = -i;
  }

  TFoo empty;
  struct TCase {
    const char* Name;
    TPersistent* Obj;
    std::string Hex;
  };
  const std::vector<TCase> cases = {
      {"every kind", &all,
       "86 00 00 00 09 54 41 6C 6C 4B 69 6E 64 73 03 49 6E 74 05 53 6D 61 6C 6C 02 43 68 05 43 6F 6C 6F "
       "72 04 46 6C 61 67 06 43 6F 6C 6F 72 73 04 52 65 61 6C 06 53 69 6E 67 6C 65 04 57 68 65 6E 04 54 "
       "65 78 74 04 57 69 64 65 03 42 69 67 03 56 61 72 08 4F 6E 43 68 61 6E 67 65 09 46 6F 6E 74 2E 53 "
       "69 7A 65 09 46 6F 6E 74 2E 4E 61 6D 65 0A 46 6F 6E 74 2E 43 6F 6C 6F 72 04 4E 6F 74 65 05 45 78 "
       "74 72 61 04 42 6C 6F 62 00 01 04 60 79 FE FF 02 FB 06 01 5A 02 02 09 02 05 05 00 C0 68 21 A2 DA "
       "0F C9 00 40 05 00 00 00 00 00 00 00 A0 00 40 13 00 77 25 40 89 03 00 00 06 04 74 65 78 74 06 07 "
       "47 72 FC DF 65 20 3F 13 00 00 00 00 00 01 00 00 06 05 68 65 6C 6C 6F 0D 02 0E 06 05 41 72 69 61 "
       "6C 02 01 01 04 54 65 78 74 06 04 6E 6F 74 65 08 50 72 69 6F 72 69 74 79 02 03 00 06 05 65 78 74 "
       "72 61 0A 03 00 00 00 00 01 FF"},
      {"record", &record,
       "3E 00 00 00 0A 54 4D 69 78 65 64 49 74 65 6D 00 01 04 4E 61 6D 65 05 43 6F 6C 6F 72 04 46 6C 61 "
       "67 04 52 65 61 6C 04 57 68 65 6E 03 42 69 67 03 53 75 62 00 02 04 4E 61 6D 65 03 51 74 79 00 02 "
       "00 01 0E 02 07 01 06 0C 43 61 65 73 61 72 20 73 61 6C 61 64 02 01 09 05 00 00 00 00 00 00 00 A0 "
       "00 C0 13 00 6E 46 5F 9D 03 00 00 13 00 00 00 00 02 00 00 00 0E 02 01 01 06 07 65 78 74 72 61 20 "
       "31 03 96 00 02 02 01 06 07 65 78 74 72 61 20 32 03 2C 01 02 03 01 06 07 65 78 74 72 61 20 33 03 "
       "C2 01 00 00"},
      {"bare record", &bare,
       "35 00 00 00 0A 54 4D 69 78 65 64 49 74 65 6D 00 01 04 4E 61 6D 65 05 43 6F 6C 6F 72 04 46 6C 61 "
       "67 04 52 65 61 6C 04 57 68 65 6E 03 42 69 67 03 53 75 62 00 02 00 02 00 01 0E 02 08 01 06 00 02 "
       "09 08 05 00 00 00 00 00 00 00 00 00 00 02 00 02 00 0E 00 00"},
      {"order", &order,
       "43 00 00 00 0A 54 4F 72 64 65 72 49 74 65 6D 00 01 05 54 69 74 6C 65 05 50 61 72 74 73 07 43 61 "
       "70 74 69 6F 6E 00 02 04 4E 61 6D 65 03 51 74 79 00 02 05 4C 69 6E 65 73 00 02 04 54 65 78 74 03 "
       "51 74 79 00 02 00 01 0E 02 03 01 06 07 74 61 62 6C 65 20 34 0E 06 05 70 61 72 74 73 02 01 01 06 "
       "04 73 6F 75 70 02 02 02 02 01 06 05 62 72 65 61 64 02 00 00 0E 01 06 07 6E 6F 20 73 61 6C 74 02 "
       "01 00 00"},
      {"collection", &many,
       "36 00 00 00 0B 54 4D 69 78 65 64 49 74 65 6D 73 00 01 04 4E 61 6D 65 05 43 6F 6C 6F 72 04 46 6C "
       "61 67 04 52 65 61 6C 04 57 68 65 6E 03 42 69 67 03 53 75 62 00 02 00 02 00 01 0E 02 01 01 06 01 "
       "62 02 00 08 05 00 00 00 00 00 00 00 80 FE 3F 02 00 02 FF 0E 00 02 02 01 06 02 63 63 02 00 08 05 "
       "00 00 00 00 00 00 00 80 FF 3F 02 00 02 FE 0E 00 02 03 01 06 03 64 64 64 02 00 08 05 00 00 00 00 "
       "00 00 00 C0 FF 3F 02 00 02 FD 0E 00 00"},
      {"defaults", &empty, "0D 00 00 00 04 54 46 6F 6F 05 57 69 64 74 68 00 01 02 00"},
  };
  SetNetLogProc([](int, const std::string&) {});
  for (const TCase& c : cases) {
    const std::string first = ObjectToNetString(c.Obj);
    EXPECT_EQ(Hex(first), c.Hex) << c.Name;
    EXPECT_EQ(ObjectToNetString(c.Obj), first) << c.Name << ", again";
    std::string masked;
    WriteObjectToStrings(c.Obj, nullptr, masked, "Name");
    EXPECT_EQ(ObjectToNetString(c.Obj), first) << c.Name << ", after a masked write";
    // Appended behind bytes a caller already holds, and through a stream.
    TMemoryStream ms;
    ms.WriteBuffer("ab", 2);
    WriteObjectToStreams(c.Obj, nullptr, ms, "*");
    EXPECT_EQ(StreamBytes(ms), "ab" + first) << c.Name << ", into a stream";
  }
  SetNetLogProc(nullptr);
}

// ---- one record on its own: the short path of ObjectToNetString

// An item of TTestItem's class that defines a property of its own.
class TDefiningTestItem : public TTestItem {
 public:
  using TTestItem::TTestItem;

 protected:
  void DefineProperties(TFiler& filer) override {
    filer.DefineProperty(
        "Extra", [](TReader& r) { r.ReadInteger(); }, [this](TWriter& w) { w.WriteInteger(GetIdent() * 3); }, true);
  }
};

// A record whose nested collection may be missing or hold items of other
// kinds, with a property that is never sent, a refusal to be sent, and a
// getter that writes a record of its own while the record is written.
class TShapeRecord : public TIntegerID {
  QV_CLASS_INLINE(TShapeRecord, TIntegerID)
 public:
  TShapeRecord() = default;
  explicit TShapeRecord(int32_t ident) : TIntegerID(ident) {}
  std::string Name;
  TTestColor Color = tcRed;
  int32_t Qty = 0;
  std::string Memo;
  bool Refused = false;
  bool NoParts = false;
  TPersistent* Inner = nullptr;
  mutable std::string InnerBytes;
  TMixedSub Parts;
  TMixedSub* GetParts() const {
    if (Inner) InnerBytes = ObjectToNetString(Inner);
    return NoParts ? nullptr : const_cast<TMixedSub*>(&Parts);
  }
  bool CanBeTransfered(TObject*, TObject*) override { return !Refused; }

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Color, Color, Color);
    QV_PROP(Qty, Qty, Qty);
    QV_PROP(Memo, Memo, Memo).Stored(false);
    QV_PROP_RO(Parts, GetParts);
  }
};

// The bytes of obj as a writer writes them step by step (a descendant takes
// none of the plain writer's shortcuts), or the failure's message.
std::string StepBytes(TPersistent* obj) {
  std::string out;
  try {
    TStepWriter w(out, "*");
    w.WriteObject(obj);
  } catch (const std::exception& e) {
    return std::string("failed: ") + e.what();
  }
  return out;
}

std::string OneRecordBytes(TPersistent* obj) {
  try {
    return ObjectToNetString(obj);
  } catch (const std::exception& e) {
    return std::string("failed: ") + e.what();
  }
}

// A record written on its own keeps the step by step writer's bytes and
// failures whatever came before it on the thread: each shape is written on
// a thread of its own after a filled record of its class, then again, then
// the filled record once more (what the thread kept of the shape before must
// not leak either way); every shape in turn on one thread, records of other
// classes in between; and on two threads at once.
TEST_F(NetCollections, OneRecordOnItsOwnKeepsTheStepByStepBytes) {
  TTestItem loose(99);
  loose.Name = "loose";
  struct TCase {
    const char* Name;
    std::function<void(TShapeRecord&)> Shape;
  };
  auto fill = [](TShapeRecord& r, int parts) {
    r.Name = "Caesar salad";
    r.Color = tcGreen;
    r.Qty = 3;
    r.Memo = "kept at home";
    for (int k = 1; k <= parts; ++k) {
      auto* it = static_cast<TTestItem*>(r.Parts.AddNew(k));
      it->Name = "extra " + std::to_string(k);
      it->Qty = 150 * k;
    }
  };
  const std::vector<TCase> cases = {
      {"filled", [&](TShapeRecord& r) { fill(r, 3); }},
      {"no items", [&](TShapeRecord& r) { fill(r, 0); }},
      {"no collection", [&](TShapeRecord& r) {
         fill(r, 2);
         r.NoParts = true;
       }},
      {"long strings", [&](TShapeRecord& r) {
         fill(r, 2);
         r.Name = std::string(40, 'n');
         static_cast<TTestItem*>(r.Parts.GetItem(0))->Name = std::string(700, 'p');
         static_cast<TTestItem*>(r.Parts.GetItem(1))->Name = std::string(33, 'q');
       }},
      {"enumeration out of range", [&](TShapeRecord& r) {
         fill(r, 2);
         r.Color = TTestColor(9);
       }},
      {"refused", [&](TShapeRecord& r) {
         fill(r, 2);
         r.Refused = true;
       }},
      {"items of two classes", [&](TShapeRecord& r) {
         fill(r, 2);
         r.Parts.Add(new TOtherItem(5));
       }},
      {"items defining a property", [&](TShapeRecord& r) {
         fill(r, 0);
         for (int k = 1; k <= 2; ++k) r.Parts.Add(new TDefiningTestItem(k));
       }},
      {"a getter writing a record", [&](TShapeRecord& r) {
         fill(r, 2);
         r.Inner = &loose;
       }},
  };
  auto check = [&](const TCase& c, const std::string& where) {
    TShapeRecord r(7);
    c.Shape(r);
    const std::string expected = StepBytes(&r);
    const std::string innerExpected = r.Inner ? StepBytes(r.Inner) : std::string();
    r.InnerBytes.clear();
    EXPECT_EQ(Hex(OneRecordBytes(&r)), Hex(expected)) << c.Name << where;
    EXPECT_EQ(r.InnerBytes, innerExpected) << c.Name << where;
  };
  SetNetLogProc([](int, const std::string&) {});
  for (const TCase& c : cases) {
    std::thread([&] {
      check(cases[0], ", first");
      check(c, "");
      check(c, ", again");
      check(cases[0], ", after it");
    }).join();
  }
  // Every shape in turn, between records of other classes, after a filtered
  // and a masked write of the record.
  TMixedItem other(4);
  other.Name = "other";
  static_cast<TTestItem*>(other.GetSub()->AddNew(1))->Name = "sub";
  std::thread([&] {
    for (int round = 0; round < 2; ++round)
      for (const TCase& c : cases) {
        check(c, ", in turn");
        EXPECT_EQ(OneRecordBytes(&other), StepBytes(&other)) << c.Name;
        TShapeRecord r(7);
        c.Shape(r);
        TMemoryStream ms;
        TNetWriter w(ms, "*");
        w.AddFilter(TIntfPtr<INetWriterFilter>(new TEvenFilter));
        try {
          w.WriteObject(&r);
        } catch (const std::exception&) {
        }
        std::string masked;
        try {
          WriteObjectToStrings(&r, nullptr, masked, "Name");
        } catch (const std::exception&) {
        }
        check(c, ", after a filter and a mask");
      }
  }).join();
  // Two threads writing records of one class at once.
  auto many = [&] {
    for (int i = 0; i < 200; ++i) check(cases[size_t(i) % cases.size()], ", on two threads");
  };
  std::thread a(many), b(many);
  a.join();
  b.join();
  SetNetLogProc(nullptr);
}

}  // namespace
}  // namespace qv
