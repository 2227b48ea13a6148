#include "refs/model/referent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <random>

#include "base/errors/errors.h"
#include "base/object/assertion.h"
#include "platform/tasklor32.h"
#include "refs/reftest_fixture.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/model/refserver.h"

namespace qv {
namespace {

TEST_F(RefsTest, FixedNumbersNamesAndIllegalNames) {
  TCodeItems* c = Make("prices");
  EXPECT_EQ(c->Number(), 21);
  EXPECT_EQ(GetReferenceByNumber(21, false, true), c);
  EXPECT_EQ(RefManager().ByNumber().Get(21), c);
  EXPECT_EQ(GetReferenceByName("PRICES", false, true), c);
  c->SetName("OTHER");
  EXPECT_EQ(c->Number(), 0);
  EXPECT_EQ(RefManager().ByNumber().Get(21), nullptr);
  EXPECT_EQ(GetReferenceByName("PRICES", false, false), nullptr);
  EXPECT_EQ(ErrorOf([] { GetReferenceByName("PRICES", false, true); }), 405);

  EXPECT_NO_THROW(c->SetName(std::string(255, 'N')));
  EXPECT_EQ(ErrorOf([&] { c->SetName(std::string(256, 'N')); }), 448);
  EXPECT_EQ(c->Name(), std::string(255, 'N'));

  for (int n : {0, 256, -1}) EXPECT_EQ(ErrorOf([n] { GetReferenceByNumber(n, false, true); }), 383) << n;
  EXPECT_EQ(FindReferenceByNumber(0), nullptr);
  EXPECT_EQ(FindReferenceByNumber(256), nullptr);  // searched by RefID, silently
  EXPECT_EQ(GetReferenceKeyPrefix(30), "");
  EXPECT_FALSE(HasReferenceKeyPrefix("x", 30));
  c->SetName("codes");
  EXPECT_EQ(GetReferenceKeyPrefix(22), "codes^");
  EXPECT_TRUE(HasReferenceKeyPrefix("codes^5", 22));
}

TEST_F(RefsTest, NamingBeforeTheManagerStartsIsRefused) {
  StopBaseReferenceManager();
  TCodeItems c;
  EXPECT_EQ(ErrorOf([&] { c.SetName("X"); }), 404);
  EXPECT_NO_THROW(c.SetName(""));
  EXPECT_EQ(FindReferenceByNumber(21), nullptr);
  StartBaseReferenceManager(false, "");
}

TEST_F(RefsTest, WaitForLoadTimesOutWithTheLoweredTimeoutAndRestores) {
  TCodeItems* c = Make("PRICES");
  c->SetLoaded(false);
  TWaitTimeouts saved;
  LowerWaitTimeouts(saved, 200);
  EXPECT_EQ(RefManager().CollectionLoadTimeout, 200u);
  EXPECT_EQ(ErrorOf([] { GetReferenceByName("PRICES", true, true); }), 440);
  RestoreWaitTimeouts(saved);
  EXPECT_EQ(RefManager().CollectionLoadTimeout, 120000u);
  LowerWaitTimeouts(saved, 200000);  // above every time-out: unchanged
  EXPECT_EQ(RefManager().ExclusiveWaitTimeout, 60000u);
  RestoreWaitTimeouts(saved);
  EXPECT_TRUE(IsWaitTimeoutError(440));
  EXPECT_FALSE(IsWaitTimeoutError(405));
}

TEST_F(RefsTest, IdentGenerationWrapsAndReportsExhaustion) {
  TCodeItems* c = Make("CODES");
  c->SetMaxIdent(3);
  Add(c, 1, 10);
  Add(c, 3, 30);
  c->LastGeneratedIdent = 1;
  EXPECT_EQ(c->GenerateIdent(nullptr, nullptr), 2);
  Add(c, 2, 20);
  for (int32_t last : {0, 1, 2, 3, 99}) {
    c->LastGeneratedIdent = last;
    EXPECT_EQ(ErrorOf([&] { c->GenerateIdent(nullptr, nullptr); }), 453) << last;
  }
  TCodeItems* u = Make("U");  // no upper bound and no storage
  EXPECT_EQ(ErrorOf([&] { u->CreateNewItem(0); }), 415);
  // Explicit idents outside the range are refused; with MaxIdent 0 any is fine.
  EXPECT_THROW(c->CreateNewItem(7), EBaseReferentException);
  EXPECT_EQ(u->CreateNewItem(-50)->GetIdent(), -50);
}

TEST_F(RefsTest, ReadOnlyCollectionRefusesCreateAndDeleteAndRightsAreChecked) {
  TCodeItems* c = Make("CODES");
  TCodeItem* it = Add(c, 1, 10);
  c->MarkReadOnly();
  EXPECT_EQ(ErrorOf([&] { c->CreateNewItem(2); }), 430);
  EXPECT_EQ(ErrorOf([&] { c->CheckNotReadOnly(2, it); }), 430);
  EXPECT_NO_THROW(c->CheckNotReadOnly(1, it));
  EXPECT_NO_THROW(c->CheckNotReadOnly(8, it));
  TCodeItems* r = Make("R");
  r->UpdateRight = 254;
  EXPECT_EQ(ErrorOf([&] { r->CreateNewItem(1); }), 610);
  // Ignoring a refusal's code silences its log line, never the refusal.
  IgnoreError(430);
  EXPECT_EQ(ErrorOf([&] { c->CreateNewItem(2); }), 430);
}

TEST_F(RefsTest, DeferredDestructionWithTwoReferences) {
  TCodeItems* c = Make("CODES");
  TCodeItem* it = Add(c, 5, 50);
  {
    TIntfPtr<IReferentItem> a(it), b(it);
    EXPECT_THROW(it->Free(), EBaseReferentException);  // in use
    c->DeleteItem(it, true, "");
    EXPECT_EQ(c->FindItem(5), nullptr);
    EXPECT_EQ(c->FindBySecondaryKey(IntKey(50), 0), nullptr);
    EXPECT_TRUE(it->HasFlag(rifDestroyPending));
    EXPECT_EQ(a->GetIdent(), 5);  // alive, detached
    EXPECT_EQ(it->Collection(), nullptr);
    a.Reset();
    EXPECT_EQ(b->GetCode(), 50);
  }  // the last release destroys it (the sanitizer run checks no leak or use after free)
  TCodeItem* plain = Add(c, 6, 60);
  c->DeleteItem(plain, true, "");  // unreferenced: freed at once
  EXPECT_EQ(c->Count(), 0);
}

TEST_F(RefsTest, ItemNamesGuidAndIdentChanges) {
  TCodeItems* c = Make("CODES");
  TCodeItem* it = Add(c, 17, 1);
  EXPECT_EQ(it->Name(), "Item 17");
  std::string s;
  it->GetAltName(s);
  EXPECT_EQ(s, "Item 17");
  it->GetNamePropName(2, s);
  EXPECT_EQ(s, "");
  it->SetGUIDString("{abc}");
  EXPECT_EQ(it->GetGUIDString(), "");  // outside an assigning operation
  EXPECT_EQ(it->GetSecondaryOrderKeyOf(-1), "");
  EXPECT_THROW(it->GetSecondaryOrderKeyOf(1), EBaseReferentException);
  EXPECT_EQ(ErrorOf([&] { it->SetIdent(17); }), 0);
  Add(c, 18, 2);
  EXPECT_EQ(ErrorOf([&] { it->SetIdent(18); }), 413);
  EXPECT_THROW(it->SetIdent(30), EBaseReferentException);  // stored: never changes
  TCodeItem* fresh = c->CreateNewItem(40);
  fresh->SetIdent(2);  // new: moves
  EXPECT_EQ(c->ItemAt(0), fresh);
}

TEST_F(RefsTest, LinkedItemsCannotBeDeletedAndTheListStopsAtFive) {
  TCodeItems* target = Make("CODES");    // number 22
  TCodeItems* linking = Make("PRICES");  // number 21: its Link holds CODES idents
  RefLinksToHook = [](int32_t number, TRefLinkInfos& links) -> int32_t {
    if (number != 22) return 0;
    links = {{21, "Link"}};
    return 1;
  };
  TCodeItem* t = Add(target, 1, 1);
  for (int i = 1; i <= 7; ++i) Add(linking, i, i)->Link = 1;
  TStringList list;
  EXPECT_TRUE(t->CollectLinkingItems(&list));
  EXPECT_EQ(list.Count(), 5);
  try {
    target->DeleteItem(t, true, "");
    ADD_FAILURE();
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 500);
    // Each item named by its kind, its collection's caption: no class name.
    EXPECT_NE(e.Message().find("Can not delete CODES 'Item 1' while following item(s) reference it: PRICES: Item 1(ID: 1)"),
              std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(target->FindItem(1), t);
  TCodeItem* free = Add(target, 2, 2);
  EXPECT_NO_THROW(free->CheckNotLinked(500, "%s %s %s"));
  RefLinksToHook = nullptr;
}

// An item of a class derived from the collection's item class.
class TSpecialCodeItem : public TCodeItem {
  QV_CLASS_INLINE(TSpecialCodeItem, TCodeItem)
 public:
  using TCodeItem::TCodeItem;
};

// The typed look-up answers items of the item class and of classes derived
// from it as themselves, and nil for an ident that is not there, before and
// after the ident table is built.
TEST_F(RefsTest, TypedFindItemAnswersItemsOfDerivedClassesToo) {
  TCodeItems* c = Make("CODES");
  std::vector<TCodeItem*> items;
  for (int32_t i = 1; i <= 40; ++i) {
    TCodeItem* it = i % 3 ? c->CreateNewItem(i) : c->CreateNewItem(i, TSpecialCodeItem::ClassInfo());
    it->SetCode(i);
    it->Validate();
    it->AssignItem(it, true);
    items.push_back(it);
  }
  for (int pass = 0; pass < 3; ++pass)
    for (int32_t i = 1; i <= 41; ++i) {
      TCodeItem* found = c->FindItem(i);
      EXPECT_EQ(found, i <= 40 ? items[size_t(i - 1)] : nullptr) << i;
      if (found) {
        EXPECT_EQ(dynamic_cast<TSpecialCodeItem*>(found) != nullptr, i % 3 == 0) << i;
      }
    }
}

TEST_F(RefsTest, SecondaryOrderDuplicatesAndLookups) {
  TCodeItems* c = Make("CODES");
  TSecondaryOrder* order = c->FindSecondaryOrder(0);
  int32_t pos = -1;
  EXPECT_FALSE(order->SearchKey(IntKey(1), pos));
  EXPECT_EQ(pos, 0);
  Add(c, 1, 30);
  Add(c, 2, -5);
  Add(c, 3, 7);
  EXPECT_EQ(order->ItemAt(0)->GetIdent(), 2);  // byte order is numeric order
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(7), 0)->GetIdent(), 3);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(7), 0, 3), nullptr);
  EXPECT_EQ(FindReferentItemBySecondaryKey(22, 0, IntKey(30))->GetIdent(), 1);
  // A duplicate key is refused when posting through validation.
  TCodeItem* dup = c->CreateNewItem(4);
  dup->SetCode(7);
  EXPECT_EQ(ErrorOf([&] { dup->Validate(); }), 399);
  // The index itself resolves duplicates for the later item and logs 400.
  order->AddItem(dup);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(7), 0), dup);
  EXPECT_EQ(order->Count(), 3);
  c->SetLoaded(false);
  EXPECT_THROW(c->FindBySecondaryKey(IntKey(7), 0), EAssertionFailed);
}

// The look-up by secondary key reaches the order the index list holds now:
// the last one added for a number, none once it is removed or cut off.
TEST_F(RefsTest, SecondaryKeySearchFollowsTheIndexList) {
  TCodeItems* c = Make("CODES");
  Add(c, 1, 30);
  TReferentItem* item = c->FindItem(1);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(30), 0), item);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(30), 1), nullptr);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(30), 9), nullptr);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(30), -1), nullptr);
  auto* later = new TSecondaryOrder(c, 0);
  c->AddIndex(later);
  later->RemoveItem(item);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(30), 0), nullptr);  // the later order is searched
  c->RemoveIndex(later);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(30), 0), item);
  c->SetSecondaryOrderCount(0);
  EXPECT_EQ(c->FindSecondaryOrder(0), nullptr);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(30), 0), nullptr);
}

// A three-byte-key index, to show leftmost search over equal keys and prefixes.
class TNameIndex : public TRefCollectionIndex {
 public:
  using TRefCollectionIndex::TRefCollectionIndex;
  std::string GetKey(TReferentItem* item) override {
    ++Reads;
    return Keys[item->GetIdent()];
  }
  std::map<int32_t, std::string> Keys;
  size_t Reads = 0;
};

TEST_F(RefsTest, IndexSearchIsLeftmostAndKeysComparePrefixFirst) {
  TCodeItems* c = Make("CODES");
  auto* ix = new TNameIndex(c);
  c->AddIndex(ix);
  ix->Keys = {{1, "B"}, {2, "B"}, {3, "B"}, {4, "AB"}, {5, "ABC"}, {6, "B"}};
  for (int i = 1; i <= 5; ++i) Add(c, i, i);
  ix->Rebuild();
  EXPECT_EQ(ix->Count(), 5);
  int32_t pos;
  EXPECT_TRUE(ix->SearchKey("B", pos));
  EXPECT_EQ(pos, 2);  // leftmost of the three
  EXPECT_TRUE(ix->KeyStartsWith("AB", 1));
  EXPECT_EQ(ix->ItemAt(0)->GetIdent(), 4);
  EXPECT_FALSE(ix->KeyStartsWith("AB", 9));
  TCodeItem* fourth = Add(c, 6, 6);  // AddToIndices: replaces at the leftmost position
  EXPECT_EQ(ix->ItemAt(2), fourth);
  EXPECT_EQ(ix->Count(), 5);
  EXPECT_EQ(CompareKeys("\xFF", "A"), 1);  // unsigned bytes
}

// The same index sorted through Compare, for comparing orders.
class TNameIndexSortedByCompare : public TNameIndex {
 public:
  using TNameIndex::TNameIndex;
  bool SortsByKey() const override { return false; }
};

// A rebuild that sorts keys computed once lists the items as the sort
// through Compare does, equal keys in the same order: short keys with many
// equal ones, and keys of 0-20 bytes of zero, high and plain bytes (equal
// first eight bytes, prefixes, trailing zero bytes).
TEST_F(RefsTest, RebuildListsItemsAsTheSortThroughCompare) {
  std::mt19937 rng(11);
  auto shortKey = [&] { return std::string(1, char('A' + rng() % 7)) + (rng() % 3 ? "" : "x"); };
  auto longKey = [&] {
    static const char kBytes[] = {'\0', 'A', '\x80', '\xFF'};
    std::string k;
    for (size_t n = rng() % 21; n > 0; --n) k += kBytes[rng() % 4];
    return k;
  };
  TCodeItems* c = Make("CODES");
  auto* byKey = new TNameIndex(c);
  auto* byCompare = new TNameIndexSortedByCompare(c);
  c->AddIndex(byKey);
  c->AddIndex(byCompare);
  for (int32_t i = 1; i <= 300; ++i) {
    byKey->Keys[i] = byCompare->Keys[i] = IntKey(i);
    Add(c, i, i);
  }
  for (const std::function<std::string()>& makeKey : {std::function<std::string()>(shortKey),
                                                      std::function<std::string()>(longKey)}) {
    for (int32_t i = 1; i <= 300; ++i) byKey->Keys[i] = byCompare->Keys[i] = makeKey();
    byKey->Rebuild();
    byCompare->Rebuild();
    ASSERT_EQ(byKey->Count(), 300);
    ASSERT_EQ(byCompare->Count(), 300);
    for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(byKey->ItemAt(i), byCompare->ItemAt(i)) << i;
  }
}

// A secondary order whose keys the test sets.
class TMapOrder : public TSecondaryOrder {
 public:
  explicit TMapOrder(TReferentCollection* c) : TSecondaryOrder(c, 0) {}
  std::string GetKey(TReferentItem* item) override { return Keys[item->GetIdent()]; }
  std::map<int32_t, std::string> Keys;
};

// The order check after a rebuild reports each pair of neighbours with equal
// keys (400) as the check over the live keys does, and not what a rebuild
// saw once the keys changed since.
TEST_F(RefsTest, OrderCheckAfterARebuildReportsEqualNeighbours) {
  TCodeItems* c = Make("CODES");
  for (int32_t i = 1; i <= 7; ++i) Add(c, i, i);
  auto* order = new TMapOrder(c);
  // Equal first eight bytes with different tails, and a key that only adds
  // a zero byte: neither is a duplicate.
  order->Keys = {{1, "dish"},         {2, "dish"},         {3, "dish"},   {4, "ABCDEFGHx"},
                 {5, "ABCDEFGHy"},    {6, std::string("dish\0", 5)}, {7, "ABCDEFGHx"}};
  c->AddIndex(order);
  auto reported400 = [] { return std::count(ReportedCodes().begin(), ReportedCodes().end(), 400); };
  ReportedCodes().clear();
  c->ResetIndices();
  EXPECT_EQ(reported400(), 3);  // 1-2, 2-3 and 4-7
  ReportedCodes().clear();
  order->CheckOrder();
  EXPECT_EQ(reported400(), 3);
  order->Rebuild();
  for (int32_t i = 1; i <= 7; ++i) order->Keys[i] = IntKey(i);
  order->KeysChanged();
  ReportedCodes().clear();
  order->CheckOrder();
  EXPECT_EQ(reported400(), 0);
}

// What a search over the live keys answers for key (the leftmost position
// whose key is not below it, and whether that key is key), expected of the
// index's look-ups.
void ExpectLookupsAsTheLiveSearch(TNameIndex* ix, const std::string& key) {
  int32_t want = ix->Count();
  for (int32_t i = 0; i < ix->Count(); ++i)
    if (CompareKeys(ix->Keys[ix->ItemAt(i)->GetIdent()], key) >= 0) {
      want = i;
      break;
    }
  const bool found = want < ix->Count() && ix->Keys[ix->ItemAt(want)->GetIdent()] == key;
  int32_t pos = -1;
  EXPECT_EQ(ix->SearchKey(key, pos), found) << testing::PrintToString(key);
  EXPECT_EQ(pos, want) << testing::PrintToString(key);
  TReferentItem* item = nullptr;
  EXPECT_EQ(ix->FindItem(key, item), found);
  EXPECT_EQ(item, found ? ix->ItemAt(want) : nullptr);
}

// Key look-ups answered from the stored keys give what the search under
// the lock gives, for keys of any length (bytes beyond the eighth, zero
// bytes, prefixes of each other, equal keys), and follow every change: an
// item added or removed, and a key changed in place (KeysChanged).
TEST_F(RefsTest, KeyLookupsAnswerAsTheLockedSearch) {
  TCodeItems* c = Make("CODES");
  auto* ix = new TNameIndex(c);
  c->AddIndex(ix);
  std::mt19937 rng(5);
  auto randomKey = [&] {
    static const char kBytes[] = {'\0', 'A', 'B', '\xFF'};
    std::string k;
    for (size_t n = rng() % 21; n > 0; --n) k += kBytes[rng() % 4];
    return k;
  };
  for (int32_t i = 1; i <= 120; ++i) {
    ix->Keys[i] = randomKey();
    Add(c, i, i);
  }
  ix->Rebuild();  // equal keys stay listed side by side
  std::vector<std::string> probes;
  for (auto& [id, k] : ix->Keys) {
    probes.push_back(k);
    probes.push_back(k + '\0');
    if (!k.empty()) probes.push_back(k.substr(0, k.size() - 1));
  }
  for (int i = 0; i < 100; ++i) probes.push_back(randomKey());
  auto check = [&](const std::string& key) { ExpectLookupsAsTheLiveSearch(ix, key); };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& k : probes) check(k);
    // A key changed in place, its item kept listed.
    TReferentItem* first = ix->ItemAt(0);
    ix->Keys[first->GetIdent()] = std::string(30, '\x7F') + char('0' + round);
    ix->RemoveItem(first);
    ix->AddItem(first);
    probes.push_back(ix->Keys[first->GetIdent()]);
    check(probes.back());
    ix->Keys[first->GetIdent()] += "!";
    ix->KeysChanged();
    ix->Sort();
    check(probes.back());
    probes.push_back(ix->Keys[first->GetIdent()]);
    check(probes.back());
  }
}

// However the keys spread (evenly, around a far outlier, in clusters, over
// the whole range, with equal first eight bytes), the stored keys answer as
// the search over the live keys: every key, its neighbours, and keys below
// and above all of them; the excepted ident too.
TEST_F(RefsTest, KeyLookupsAnswerAsTheLockedSearchHoweverTheKeysSpread) {
  TCodeItems* c = Make("CODES");
  auto* ix = new TNameIndex(c);
  c->AddIndex(ix);
  const std::pair<const char*, std::function<std::string(int32_t)>> spreads[] = {
      {"evenly", [](int32_t i) { return IntKey(i * 7); }},
      {"unevenly, in small steps", [](int32_t i) { return IntKey(i * 7 + i * i % 5); }},
      {"in pairs", [](int32_t i) { return IntKey(i / 2 * 10 + i % 2); }},
      {"evenly, then denser", [](int32_t i) { return IntKey(i <= 100 ? i * 10 : 1000 + i); }},
      {"evenly across the sign", [](int32_t i) { return IntKey((i - 100) * 1000); }},
      {"one far outlier", [](int32_t i) { return IntKey(i == 200 ? INT32_MAX : i); }},
      {"two clusters", [](int32_t i) { return IntKey(i <= 100 ? i : 1000000 + i); }},
      {"the whole range", [](int32_t i) { return IntKey(i == 1 ? INT32_MIN : i == 200 ? INT32_MAX : i * 3); }},
      {"one byte each", [](int32_t i) { return std::string(1, char(i + 20)); }},
      {"eight equal bytes, then a number", [](int32_t i) { return "ABCDEFGH" + IntKey(i * 5); }},
  };
  for (int32_t i = 1; i <= 200; ++i) Add(c, i, i);
  for (const auto& [name, keyOf] : spreads) {
    SCOPED_TRACE(name);
    for (int32_t i = 1; i <= 200; ++i) ix->Keys[i] = keyOf(i);
    ix->Rebuild();
    std::vector<std::string> probes = {"", IntKey(INT32_MIN), IntKey(INT32_MAX), std::string(9, '\xFF')};
    for (int32_t i = 1; i <= 200; ++i) {
      const std::string k = keyOf(i);
      probes.push_back(k);
      probes.push_back(k + '\0');
      probes.push_back(k.substr(0, k.size() - 1));
      for (int step : {-1, 1}) {
        std::string near = k;
        near.back() = char(static_cast<unsigned char>(near.back()) + step);
        probes.push_back(near);
      }
    }
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& k : probes) ExpectLookupsAsTheLiveSearch(ix, k);
    for (int32_t i = 1; i <= 200; i += 19) {
      EXPECT_EQ(ix->FindItemExcept(keyOf(i), i), nullptr);
      EXPECT_EQ(ix->FindItemExcept(keyOf(i), i + 1), ix->ItemAt(i - 1));
      EXPECT_EQ(ix->FindItemExcept(keyOf(i), IllegalID), ix->ItemAt(i - 1));
    }
  }
}

// Once built, the key table answers while another thread holds the
// collection's lock.
TEST_F(RefsTest, KeyLookupsDoNotWaitForTheLock) {
  TCodeItems* c = Make("CODES");
  for (int32_t i = 1; i <= 50; ++i) Add(c, i, i * 3);
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t i = 1; i <= 50; ++i) c->FindBySecondaryKey(IntKey(i * 3), 0);
  c->Lock();
  auto reader = std::async(std::launch::async, [&] {
    int wrong = 0;
    for (int32_t i = 1; i <= 50; ++i) {
      TReferentItem* it = c->FindBySecondaryKey(IntKey(i * 3), 0);
      if (!it || it->GetIdent() != i || c->FindBySecondaryKey(IntKey(i * 3 + 1), 0)) ++wrong;
    }
    return wrong;
  });
  const bool finished = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  c->Unlock();
  EXPECT_TRUE(finished);
  EXPECT_EQ(reader.get(), 0);
}

// The key table keeps its items' idents: a listed new item that takes
// another ident is excepted by its new ident, not its old one, IllegalID
// included.
TEST_F(RefsTest, KeyLookupsExceptAnItemByItsCurrentIdent) {
  TCodeItems* c = Make("CODES");
  for (int32_t i = 1; i <= 50; ++i) Add(c, i, i * 3);
  TCodeItem* fresh = c->CreateNewItem(60);
  fresh->SetCode(1000);
  c->FindSecondaryOrder(0)->AddItem(fresh);
  auto lookups = [&] {
    for (int pass = 0; pass < 2; ++pass)
      for (int32_t i = 1; i <= 50; ++i) c->FindBySecondaryKey(IntKey(i * 3), 0);
  };
  lookups();
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(1000), 0, 60), nullptr);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(1000), 0, 61), fresh);
  fresh->SetIdent(61);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(1000), 0, 60), fresh);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(1000), 0, 61), nullptr);
  lookups();
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(1000), 0, 60), fresh);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(1000), 0, 61), nullptr);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(30), 0, 10), nullptr);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(30), 0, 11)->GetIdent(), 10);
  // An item that carries IllegalID is excepted by the search that excepts
  // none (IllegalID) as well.
  fresh->SetIdent(IllegalID);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(c->FindBySecondaryKey(IntKey(1000), 0), nullptr) << round;
    EXPECT_EQ(c->FindBySecondaryKey(IntKey(1000), 0, 61), fresh) << round;
    EXPECT_EQ(c->FindBySecondaryKey(IntKey(30), 0)->GetIdent(), 10) << round;
    lookups();
  }
}

// Entries found out of key order (a key changed in place and not told) are
// searched under the lock as before, without every few misses reading all
// keys again; once the entries are in order again the table is built and
// answers without the lock.
TEST_F(RefsTest, KeysOutOfOrderAreSearchedUnderTheLockUntilTheEntriesChange) {
  TCodeItems* c = Make("CODES");
  auto* ix = new TNameIndex(c);
  c->AddIndex(ix);
  constexpr int32_t kItems = 200;
  for (int32_t i = 1; i <= kItems; ++i) {
    ix->Keys[i] = IntKey(i);
    Add(c, i, i);
  }
  ix->Rebuild();
  // The last entry's key falls below all others; searches for the lower half
  // never reach it, so their answers are known.
  ix->Keys[kItems] = IntKey(-5);
  ix->Reads = 0;
  size_t searches = 0;
  for (int round = 0; round < 20; ++round)
    for (int32_t i = 1; i <= kItems / 2; ++i, ++searches) {
      int32_t pos = -1;
      ASSERT_TRUE(ix->SearchKey(IntKey(i), pos));
      ASSERT_EQ(pos, i - 1);
    }
  // A binary search reads at most 9 keys of 200; the refused rebuild read
  // them all once.
  EXPECT_LE(ix->Reads, searches * 9 + kItems);

  ix->KeysChanged();
  ix->Sort();
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t i = -5; i <= kItems; ++i) {
      TReferentItem* item = nullptr;
      ix->FindItem(IntKey(i), item);
    }
  c->Lock();
  auto reader = std::async(std::launch::async, [&] {
    int wrong = 0;
    for (int32_t i = 1; i < kItems; ++i) {
      int32_t pos = -1;
      if (!ix->SearchKey(IntKey(i), pos) || pos != i) ++wrong;
    }
    int32_t pos = -1;
    if (!ix->SearchKey(IntKey(-5), pos) || pos != 0 || ix->ItemAt(0)->GetIdent() != kItems) ++wrong;
    return wrong;
  });
  const bool finished = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  c->Unlock();
  EXPECT_TRUE(finished);
  EXPECT_EQ(reader.get(), 0);
}

TEST_F(RefsTest, FindFamily) {
  TCodeItems* c = Make("CODES");
  Add(c, 3, 33);
  EXPECT_EQ(FindItemInCollection(c, IllegalID, false), nullptr);
  EXPECT_EQ(ErrorOf([&] { FindItemInCollection(c, IllegalID, true); }), 406);
  EXPECT_EQ(ErrorOf([&] { FindItemInCollection(c, 9, true); }), 406);
  EXPECT_EQ(FindReferentItem(22, 3, true)->GetCode(), 33);
  bool found = true;
  EXPECT_EQ(FindReferentItemOut(22, 4, found), nullptr);
  EXPECT_FALSE(found);
  EXPECT_EQ(FindItemWaitChecked(c, 9, true, 2), nullptr);
  EXPECT_EQ(ErrorOf([&] { FindItemWaitChecked(c, 9, false, 0); }), 406);
  std::string name;
  GetReferentItemName(22, 0, name);
  EXPECT_EQ(name, "");
  GetReferentItemName(22, 17, name);
  EXPECT_EQ(name, "id = 17");
  GetReferentItemNameIn(c, 3, name);
  EXPECT_EQ(name, "Item 3");
  EXPECT_EQ(GetReferentItemCode(22, 3), 33);
  struct TOdd : TCountedIntf<IItemFilter> {
    bool Accepts(TReferentItem* item) override { return item->GetCode() % 2 == 1; }
  };
  TIntfPtr<IItemFilter> f(new TOdd);
  TReferentItem* hit = nullptr;
  EXPECT_TRUE(findItemWithFilter(c, f.Get(), hit));
  EXPECT_EQ(hit->GetIdent(), 3);
  EXPECT_THROW(findItemWithFilter(c, nullptr, hit), EAssertionFailed);
  EXPECT_EQ(FindRegisteredItemClass("tcodeitem"), TCodeItem::ClassInfo());
  EXPECT_EQ(GetRefIDOfItemClass(TCodeItem::ClassInfo()), 22);
}

TEST_F(RefsTest, ZapAllRefusesEditedItemsAndEmptiesTheCollection) {
  TCodeItems* c = Make("CODES");
  Add(c, 1, 1);
  TCodeItem* editing = c->CreateNewItem(2);
  TWaitTimeouts saved;
  LowerWaitTimeouts(saved, 100);
  EXPECT_EQ(ErrorOf([&] { c->ZapAll(true, "ST1"); }), 445);  // an edit never drains by itself
  RestoreWaitTimeouts(saved);
  EXPECT_EQ(c->Count(), 2);
  editing->SetEditing(false);
  c->ZapAll(true, "ST1");
  EXPECT_EQ(c->Count(), 0);
  EXPECT_EQ(c->FindSecondaryOrder(0)->Count(), 0);
  EXPECT_TRUE(c->TableLockOwner.empty());
}

TEST_F(RefsTest, PublishedPropertiesKeepTheirWireNames) {
  std::vector<std::string> names;
  for (const TPropInfo* p : TCodeItems::ClassInfo()->Props()) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "MinIdent", "MaxIdent", "ViewRight", "UpdateRight",
                                             "ChildRight", "DeleteRight", "XMLExport", "XMLMask"}));
  names.clear();
  for (const TPropInfo* p : TCodeItem::ClassInfo()->Props()) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"ItemIdent", "SourceIdent", "GUIDString", "Code", "Link"}));
  TCodeItems* c = Make("CODES");
  Add(c, 4, 44);
  EXPECT_EQ(c->GetDescription(), "CODES(#22, 1 items, v0)");
  TIntfPtr<IReferentCollection> ic(c);
  EXPECT_EQ(ic->iGetNumber(), 22);
  EXPECT_EQ(ic->iGetItem(0)->GetCode(), 44);
  EXPECT_FALSE(ic->iGetItem(1));
  std::string key = IntKey(44);
  EXPECT_EQ(ic->iFindBySecondaryKey(key.data(), 4, 0, IllegalID)->GetIdent(), 4);
  intptr_t v = 0;
  EXPECT_TRUE(ic->iFindByIdent(4)->iGetOrdProperty("code", v));
  EXPECT_EQ(v, 44);
}

// A synchronizer whose server is away.
class TOfflineSync : public TRefSynchronizer {
 public:
  using TRefSynchronizer::TRefSynchronizer;
  bool IsConnected() override { return false; }
};

TEST_F(RefsTest, WaitingForARemoteCollectionReportsADisconnectedServerAtOnce) {
  TCodeItems* c = Make("PRICES");
  c->SetLoaded(false);
  c->SyncMode = 1;
  c->SetSynchronizer(std::make_unique<TOfflineSync>(c));
  EXPECT_EQ(ErrorOf([] { GetReferenceByName("PRICES", true, true); }), 426);  // not after 120 s
  EXPECT_EQ(GetReferenceByName("PRICES", false, true), c);                      // without wait: answered
  RefManager().ByNumber().Put(21, c);
  EXPECT_EQ(ErrorOf([] { GetReferenceByNumber(21, true, true); }), 426);
}

TEST_F(RefsTest, ANumberMismatchIsLoggedAndTheCollectionStillAnswered) {
  TCodeItems* c = Make("PRICES");  // number 21
  RefManager().Classes().Register({30, "PRICES"});
  EXPECT_EQ(GetReferenceByNumber(30, false, true), c);
  EXPECT_EQ(RefManager().ByNumber().Get(30), c);
}

TEST_F(RefsTest, AnItemHeldAcrossTheManagerStopOutlivesItsCollection) {
  TCodeItems* c = Make("CODES");
  TIntfPtr<IReferentItem> held(Add(c, 9, 90));
  StopBaseReferenceManager();
  StopBaseReferenceManager();  // a second stop only empties an absent registry
  EXPECT_EQ(held->GetCode(), 90);
  EXPECT_FALSE(held->iGetCollection());
  held.Reset();  // destroys it now
  StartBaseReferenceManager(false, "");
}

TEST_F(RefsTest, IdentifierTextsSurviveCopies) {
  TCodeItems* c = Make("CODES");
  TCodeItem* a = Add(c, 1, 1);
  TCodeItem* b = Add(c, 2, 2);
  for (auto [item, guid] : {std::pair{a, "{aa}"}, std::pair{b, "{bb}"}}) {
    item->SetFlag(rifAssignIdent, true);
    item->SetGUIDString(guid);
    item->SetFlag(rifAssignIdent, false);
  }
  EXPECT_EQ(a->GetGUIDString(), "{AA}");
  a->AssignItem(b, false);
  EXPECT_EQ(a->GetGUIDString(), "{AA}");
  EXPECT_FALSE(a->HasFlag(rifAssignIdent));
  TCodeItem* zero = c->CreateNewItem(5);
  zero->SetFlag(rifAssignIdent, true);
  zero->SetGUIDString("{cc}");
  zero->SetFlag(rifAssignIdent, false);
  zero->SetIdent(0);  // new: may move
  EXPECT_EQ(zero->GetGUIDString(), "");  // ident 0 in a loaded collection
  c->SetLoaded(false);
  EXPECT_EQ(zero->GetGUIDString(), "{CC}");
  c->SetLoaded(true);
}

// An item's GUID text reads back as it was set (upper-cased when asked),
// whether it is kept as a GUID's bytes or as text.
TEST(ItemGUID, ReadsBackEveryText) {
  const struct {
    const char* text;
    bool upper;
    const char* back;
  } cases[] = {
      {"{0123ABCD-4567-89EF-0A1B-2C3D4E5F6789}", false, "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6789}"},
      {"{0123abcd-4567-89ef-0a1b-2c3d4e5f6789}", true, "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6789}"},
      {"{0123abcd-4567-89ef-0a1b-2c3d4e5f6789}", false, "{0123abcd-4567-89ef-0a1b-2c3d4e5f6789}"},
      {"{00000000-0000-0000-0000-000000000000}", true, "{00000000-0000-0000-0000-000000000000}"},
      {"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}", true, "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
      {"{0123ABCD-4567-89EF-0A1B-2C3D4E5F678G}", true, "{0123ABCD-4567-89EF-0A1B-2C3D4E5F678G}"},
      {"{0123ABCD+4567-89EF-0A1B-2C3D4E5F6789}", true, "{0123ABCD+4567-89EF-0A1B-2C3D4E5F6789}"},
      {"0123ABCD-4567-89EF-0A1B-2C3D4E5F6789", true, "0123ABCD-4567-89EF-0A1B-2C3D4E5F6789"},
      {"{0123ABCD-4567-89EF-0A1B-2C3D4E5F6789}x", true, "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6789}X"},
      {"{ab}", true, "{AB}"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TItemGUID guid;
    guid = "{11111111-2222-3333-4444-555555555555}";  // over another value
    guid.Assign(c.text, c.upper);
    EXPECT_EQ(guid.str(), c.back);
    EXPECT_EQ(guid.empty(), *c.back == '\0');
    TItemGUID copy(guid);
    EXPECT_EQ(copy.str(), c.back);
    guid.clear();
    EXPECT_TRUE(guid.empty());
    EXPECT_EQ(copy.str(), c.back);
    // Moved whole, over values of both forms; the source is left empty.
    for (const char* before : {"{11111111-2222-3333-4444-555555555555}", "other"}) {
      TItemGUID target;
      target = before;
      TItemGUID source(copy);
      target = std::move(source);
      EXPECT_EQ(target.str(), c.back);
      EXPECT_TRUE(source.empty());
      TItemGUID built(std::move(target));
      EXPECT_EQ(built.str(), c.back);
      EXPECT_TRUE(target.empty());
      // A copy over the other form replaces it.
      target = before;
      target = built;
      EXPECT_EQ(target.str(), c.back);
    }
  }
}

TEST_F(RefsTest, ReferenceServerFunctionsOnlyInServerModeAndFromAllowedStations) {
  EXPECT_FALSE(ReferenceServerFunctionsEnabled());
  SetReferenceServerStations({"cash1"});
  EXPECT_THROW(CheckReferenceServerCaller("RefWriteRecord", "CASH1"), EBaseReferentException);  // client mode
  RefManager().IsServer = true;
  EXPECT_TRUE(ReferenceServerFunctionsEnabled());
  EXPECT_NO_THROW(CheckReferenceServerCaller("RefWriteRecord", "Cash1"));
  EXPECT_THROW(CheckReferenceServerCaller("RefZapTable", "CASH2"), EBaseReferentException);
  EXPECT_THROW(CheckReferenceServerCaller("RefZapTable", ""), EBaseReferentException);
  SetReferenceServerStations({});  // the default: nobody
  EXPECT_THROW(CheckReferenceServerCaller("RefWriteRecord", "CASH1"), EBaseReferentException);
}

}  // namespace
}  // namespace qv
