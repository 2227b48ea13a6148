// Classifier trees and child indexes: tree and leaf children, the checks that
// run before a link changes, the child hooks and events, flat trees, the
// "Childs" pseudo-property and the server's child requests.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "base/object/assertion.h"
#include "base/text/qvutils.h"
#include "base/object/textutils.h"
#include "refs/model/childcoll.h"
#include "refs/model/classifier.h"
#include "refs/model/refevent.h"
#include "refs/model/refserver.h"
#include "refs/model/refsync.h"
#include "refs/reftest_fixture.h"
#include "refs/testsync.h"

namespace qv {
namespace {

// Checks classifier trees, from the index of children up to the server requests that add and
// remove them. A changed PARENT goes from the item's setter through SetChildParentProp to the
// hooks of the groups, then to subscribers and the synchronizer. The tests watch this in HookLog,
// TRecorder and the synchronizer's Sent list. HookLog is one static list shared by the tests, so
// the fixture clears it, and tests clear it again after building their tree. Trees are filled
// while still loading and then marked loaded, because checks and hooks behave differently in the
// two states.
std::vector<std::string>& HookLog() {
  static std::vector<std::string> log;
  return log;
}

// A group: its parent link goes through the classifier's child index.
class TGroupItem : public TClassifierItem {
  QV_CLASS_INLINE(TGroupItem, TClassifierItem)
 public:
  using TClassifierItem::TClassifierItem;
  int32_t GetParent() const { return FParent; }
  // FParent is not assigned here: SetChildParentProp gets the field and the new value and changes
  // it only after its checks, so a refused link leaves the old parent in place.
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }
  // Like the three hooks below, it logs before calling the base class, so the log shows the order
  // of the calls even if the base refuses the change.
  void BeforeAddChild(TReferentItem* child, TNotifyChangeType t, bool leaf, int32_t origin) override {
    HookLog().push_back("before add " + std::to_string(child->GetIdent()) + " to " + std::to_string(FIdent));
    TClassifierItem::BeforeAddChild(child, t, leaf, origin);
  }
  void AfterAddChild(TReferentItem* child, TNotifyChangeType t, bool leaf, int32_t origin) override {
    HookLog().push_back("after add " + std::to_string(child->GetIdent()) + " to " + std::to_string(FIdent));
    TClassifierItem::AfterAddChild(child, t, leaf, origin);
  }
  void BeforeRemoveChild(TReferentItem* child, TNotifyChangeType t, int32_t origin) override {
    HookLog().push_back("before remove " + std::to_string(child->GetIdent()) + " from " + std::to_string(FIdent));
    TClassifierItem::BeforeRemoveChild(child, t, origin);
  }
  void AfterRemoveChild(TReferentItem* child, TNotifyChangeType t, int32_t origin) override {
    HookLog().push_back("after remove " + std::to_string(child->GetIdent()) + " from " + std::to_string(FIdent));
    TClassifierItem::AfterRemoveChild(child, t, origin);
  }

 private:
  QV_PROPERTIES { QV_PROP(PARENT, GetParent, SetParent); }
  // Zero means that the item has no parent link.
  int32_t FParent = 0;
};

class TGroups : public TClassifier {
  QV_CLASS_INLINE(TGroups, TClassifier)
 public:
  TGroups() { SetItemClass(TGroupItem::ClassInfo()); }
  // Returns null both for an absent ident and for an item of another class.
  TGroupItem* Group(int32_t ident) { return dynamic_cast<TGroupItem*>(FindItem(ident)); }
};

// A classified element (a leaf item).
class TLeafItem : public TReferentItem {
  QV_CLASS_INLINE(TLeafItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int32_t GetParent() const { return FParent; }
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }

 private:
  QV_PROPERTIES { QV_PROP(PARENT, GetParent, SetParent); }
  int32_t FParent = 0;
};
QV_REFERENT_COLLECTION(TLeafItems, TLeafItem)
QV_CLASS_IMPL(TLeafItems)

// The cash-station list keeps an item -1 that a flat tree hides.
class TCashesList : public TLeafItems {
  QV_CLASS_INLINE(TCashesList, TLeafItems)
 public:
  TCashesList() = default;
};

// The reference server's rights of the calling stations.
class TRightsSync : public TTestServerSync {
 public:
  using TTestServerSync::TTestServerSync;
  // The station is upper-cased before the lookup, so the names in Allowed have to be upper case.
  // The right is noted before the answer is known, which lets a test see refused requests too.
  bool CheckRight(int32_t right, const std::string& station) override {
    Asked.push_back(right);
    return Allowed.count(UpperCase(station)) > 0;
  }
  std::set<std::string> Allowed;
  std::vector<int32_t> Asked;
};

// Records what subscribers of a collection are told.
class TRecorder : public TObject {
 public:
  // Writes the change number, the ident and the other item, with "-" when there is none: "before
  // 11 10 2" is change 11 of item 10 with parent 2.
  void Before(TReferentCollection*, int32_t ident, intptr_t, TReferentItem* other, uint8_t, TNotifyChangeType change,
              TReferentItem*) {
    Log.push_back("before " + std::to_string(int(change)) + " " + std::to_string(ident) + " " +
                  (other ? std::to_string(other->GetIdent()) : "-"));
  }
  void After(TReferentCollection*, int32_t ident, intptr_t, TReferentItem* other, uint8_t, TNotifyChangeType change,
             TReferentItem*) {
    Log.push_back("after " + std::to_string(int(change)) + " " + std::to_string(ident) + " " +
                  (other ? std::to_string(other->GetIdent()) : "-"));
  }
  // Ends the subscriptions before the object goes, as the collection would otherwise call into a
  // destroyed recorder.
  ~TRecorder() override { RemoveNotifyProcsOfOwner(this); }
  void Watch(TReferentCollection* c) {
    // Kind 0 is called before a change and kind 1 after it.
    c->AddNotifyProc(0, NotifyMethod<&TRecorder::Before>(this));
    c->AddNotifyProc(1, NotifyMethod<&TRecorder::After>(this));
  }
  std::vector<std::string> Log;
};

class ClassifierTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    HookLog().clear();
    // The reference manager outlives a single test, so TearDown sets this back and also empties
    // the list of stations.
    RefManager().AllLoaded = true;
  }
  void TearDown() override {
    RefManager().AllLoaded = false;
    SetReferenceServerStations({});
    RefsTest::TearDown();
  }
  // A tree classifier (own items linked by PARENT) with a leaf collection,
  // not loaded yet: fill it with Group and Leaf, then Load.
  void MakeTree(const std::string& name = "GROUPS") {
    leaves_ = new TLeafItems();
    leaves_->SetName("LEAVES");
    groups_ = new TGroups();
    groups_->SetName(name);
    groups_->SingleParentFlags = 3;
    groups_->SetTreeLinkMode(2);
    // Attached before the tests add leaves, so that the index of children sees them from the
    // start.
    groups_->LeafCollections().AddLeafCollection(leaves_);
  }
  // A master copy: events go through the test synchronizer.
  TRightsSync* Sync() {
    auto s = std::make_unique<TRightsSync>(groups_);
    TRightsSync* raw = s.get();
    // The collection takes ownership; the raw pointer returned is good only as long as this
    // synchronizer stays in place.
    groups_->SetSynchronizer(std::move(s));
    return raw;
  }
  TGroupItem* Group(int32_t ident, int32_t parent) {
    auto* g = static_cast<TGroupItem*>(groups_->AddNew(ident));
    g->SetParent(parent);
    return g;
  }
  TLeafItem* Leaf(int32_t ident, int32_t parent) {
    auto* l = static_cast<TLeafItem*>(leaves_->AddNew(ident));
    l->SetParent(parent);
    return l;
  }
  // Ends the loading state. After it a parent loop raises an error instead of being logged, and
  // the after hooks run.
  void Load() {
    leaves_->SetWasLoaded(true);
    groups_->SetWasLoaded(true);
  }
  // Returns an empty text when nothing is thrown, so a comparison with the expected message also
  // fails if the call succeeds.
  static std::string MessageOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  static std::vector<int32_t> Idents(const std::vector<TReferentItem*>& items) {
    std::vector<int32_t> r;
    for (auto* i : items) r.push_back(i ? i->GetIdent() : IllegalID);
    // A null entry becomes IllegalID, so that lists with missing children can be compared without
    // a crash.
    return r;
  }
  TGroups* groups_ = nullptr;
  TLeafItems* leaves_ = nullptr;
};

// ---- the child index ----------------------------------------------------------------

TEST_F(ClassifierTest, ClearingAListOfObjectsLeavesClassifierItemsToTheirCollection) {
  MakeTree();
  TGroupItem* g = Group(7, 0);
  std::vector<TObject*> list{g};
  // Although the list holds the item as a plain object, clearing it must not destroy the item: the
  // collection still finds the same pointer afterwards.
  ClearList(list, true);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(groups_->FindItem(7), g);
  EXPECT_EQ(g->GetIdent(), 7);
}

TEST_F(ClassifierTest, ChildIndexOrdersByParentWithNegativeParentsFirst) {
  MakeTree();
  Group(-3, 0);
  Group(5, 0);
  // Added as 12, 3, 9 to show that the children come back sorted by ident and not in the order of
  // adding.
  Leaf(12, 5);
  Leaf(3, 5);
  Leaf(9, 5);
  Leaf(7, -3);
  Leaf(8, 0);
  Load();
  TReferentItem* g5 = groups_->FindItem(5);
  IChildCollectionHelper* h = groups_->FindChildHelper(leaves_);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->GetChildCount(g5), 3);
  EXPECT_EQ(Idents({h->GetChild(g5, 0), h->GetChild(g5, 1), h->GetChild(g5, 2)}), (std::vector<int32_t>{3, 9, 12}));
  // An index past the end or below zero gives null and no exception.
  EXPECT_EQ(h->GetChild(g5, 3), nullptr);
  EXPECT_EQ(h->GetChild(g5, -1), nullptr);
  // The key is (parent, child) with the sign bit flipped: byte order is
  // numeric order, so the child of -3 comes first, then that of 0.
  auto* ix = dynamic_cast<TChildReferentCollectionHelper*>(h);
  ASSERT_NE(ix, nullptr);
  // Traced for leaf 7 under -3: the parent is FFFFFFFD and becomes 7FFFFFFD, the child 00000007
  // becomes 80000007. The length 8 is given because the key contains zero bytes, which would
  // otherwise end the string.
  EXPECT_EQ(ix->GetKey(leaves_->FindItem(7)), std::string("\x7f\xff\xff\xfd\x80\x00\x00\x07", 8));
  // Leaf 7 has parent -3, leaf 8 has parent 0, and leaf 3 is the lowest child of parent 5.
  EXPECT_EQ(Idents({ix->ItemAt(0), ix->ItemAt(1), ix->ItemAt(2)}), (std::vector<int32_t>{7, 8, 3}));
  EXPECT_EQ(h->GetChildCount(groups_->FindItem(-3)), 1);
  // A key is made of one parent and one child, so three values are refused.
  EXPECT_THROW(ix->MakeStrKey({1, 2, 3}), EAssertionFailed);
  // Leaf children count after tree children in helper order.
  EXPECT_EQ(GetLeafItemCount(g5), 3);
  EXPECT_TRUE(IsClassifierChild(g5, leaves_->FindItem(9)));
  EXPECT_FALSE(IsClassifierChild(g5, leaves_->FindItem(7)));
  EXPECT_EQ(FindLeafChild(g5, 9), leaves_->FindItem(9));
  EXPECT_EQ(FindLeafChild(g5, 7), nullptr);
}

TEST_F(ClassifierTest, ParentLoopThroughTheSetterIs410WhenLoadedAnd464WhileLoading) {
  MakeTree();
  Group(1, 0);
  TGroupItem* g2 = Group(2, 1);
  g2->SetParent(2);  // while loading: logged, the link ignored
  EXPECT_TRUE(Reported(464));
  EXPECT_EQ(g2->GetParent(), 1);
  Load();
  // The same call that was only logged before Load now throws, and again the old parent stays.
  EXPECT_EQ(ErrorOf([&] { g2->SetParent(2); }), 410);
  EXPECT_EQ(g2->GetParent(), 1);
  EXPECT_TRUE(IsClassifierChild(groups_->FindItem(1), g2));
}

TEST_F(ClassifierTest, MovingAChildRunsBeforeHooksFirstAndAfterHooksOnlyWhenLoaded) {
  MakeTree();
  Group(1, 0);
  Group(2, 0);
  TGroupItem* g3 = Group(3, 1);
  // Building item 3 under group 1 has already logged a hook call, which does not belong to the
  // move tested here.
  HookLog().clear();
  g3->SetParent(2);  // the owner is still loading
  EXPECT_EQ(HookLog(), (std::vector<std::string>{"before add 3 to 2", "before remove 3 from 1"}));
  Load();
  HookLog().clear();
  g3->SetParent(1);
  // Both before hooks run ahead of the change, the new parent first, so either group can still
  // refuse it. Afterwards the old parent is told first and the new one last.
  EXPECT_EQ(HookLog(), (std::vector<std::string>{"before add 3 to 1", "before remove 3 from 2",
                                                 "after remove 3 from 2", "after add 3 to 1"}));
  EXPECT_TRUE(IsClassifierChild(groups_->FindItem(1), g3));
  EXPECT_FALSE(IsClassifierChild(groups_->FindItem(2), g3));
}

// ---- adding and removing children ---------------------------------------------------

TEST_F(ClassifierTest, ParentLoopIsRefusedBeforeAnythingChanges) {
  MakeTree();
  TRightsSync* sync = Sync();
  TGroupItem* g1 = Group(1, 0);
  Group(2, 1);
  TGroupItem* g3 = Group(3, 2);
  Load();
  // Remembered to show that a refused link does not even count as a new version of the data.
  TRefDataVersion version = groups_->DataVersion;
  HookLog().clear();
  // The chain is 1 over 2 over 3, so putting 1 under 3 would close a circle.
  EXPECT_EQ(MessageOf([&] { g3->AddChild(g1, false); }),
            "Can not add item 1 as child of item 3, parent loop in collection GROUPS!");
  EXPECT_EQ(g1->GetParent(), 0);
  EXPECT_FALSE(g1->IsEditing());
  EXPECT_TRUE(HookLog().empty());
  EXPECT_TRUE(sync->Sent.empty());
  EXPECT_EQ(groups_->DataVersion, version);
  // The same move the other way round is a plain re-parenting.
  TGroupItem* g4 = Group(4, 0);
  // A new item sends no child event when it is linked; clearing the flag makes item 4 count as an
  // existing one, so that the move below is sent.
  g4->SetFlag(rifNew, false);
  g3->AddChild(g4, false);
  EXPECT_EQ(g4->GetParent(), 3);
  EXPECT_EQ(sync->Sent, (std::vector<uint8_t>{seItemChildAdded}));
  // Item 4 is three levels below item 1, so the check has to follow the whole chain 4, 3, 2, 1 and
  // not just the direct parent.
  EXPECT_TRUE(IsClassifierDescendant(g1, g4));
  EXPECT_FALSE(IsClassifierDescendant(g4, g1));
}

TEST_F(ClassifierTest, ChildChecksRefuseANegativeIdentAndLogANewChildOfAForeignCollection) {
  MakeTree();
  TGroupItem* g1 = Group(1, 0);
  TLeafItem* bad = Leaf(-5, 0);
  Load();
  // Leaf -5 could be created, but linking it under a group is refused with its parent unchanged.
  EXPECT_EQ(ErrorOf([&] { g1->AddChild(bad, true); }), 364);
  EXPECT_EQ(bad->GetParent(), 0);

  // A collection that is no leaf collection: with a helper serving it, a new
  // item is still linked (450 logged); without one, the link is refused.
  auto* other = new TLeafItems();
  other->SetName("OTHER");
  other->SetLoaded(true);
  TLeafItem* fresh = static_cast<TLeafItem*>(other->CreateNewItem(20));
  // OTHER is neither a leaf collection nor served by a helper yet, so the index has no place for
  // the link.
  EXPECT_THROW(g1->AddChild(fresh, true), EAssertionFailed);
  // The result is not kept: the helper attaches itself to groups_ in its constructor, and that is
  // what makes the same AddChild succeed below.
  new TChildReferentCollectionHelper(groups_, "PARENT", other);
  ReportedCodes().clear();
  g1->AddChild(fresh, true);
  EXPECT_TRUE(Reported(450));
  EXPECT_EQ(fresh->GetParent(), 1);
  EXPECT_TRUE(IsClassifierChild(g1, fresh));
}

TEST_F(ClassifierTest, LeafChildIsAddedAndRemovedThroughItsEditWithOneEventEach) {
  MakeTree();
  TRightsSync* sync = Sync();
  TGroupItem* g1 = Group(1, 0);
  TLeafItem* l10 = Leaf(10, 0);
  Load();
  g1->AddChild(l10, true);
  EXPECT_EQ(l10->GetParent(), 1);
  // AddChild opens an edit on the leaf and must also close it, or the item would stay locked in
  // editing.
  EXPECT_FALSE(l10->IsEditing());
  std::string name;
  // Besides the answer, name receives the collection in which the children were found.
  EXPECT_TRUE(g1->HasChildren(name));
  EXPECT_EQ(name, "LEAVES");
  g1->RemoveChild(l10, true, false);
  EXPECT_EQ(l10->GetParent(), 0);
  EXPECT_FALSE(g1->HasChildren(name));
  EXPECT_EQ(sync->Sent, (std::vector<uint8_t>{seItemChildAdded, seItemChildDeleted}));
  // One version step for the added child and one for the removed child, starting from 0.
  EXPECT_EQ(groups_->DataVersion, 2u);
}

// ---- notifications of leaf inserts and deletions ------------------------------------

TEST_F(ClassifierTest, LeafDeletionNotifiesEachParentBeforeAndAfterAndSendsOneChildDeletedEvent) {
  MakeTree();
  TRightsSync* sync = Sync();
  Group(2, 0);
  TLeafItem* l10 = Leaf(10, 2);
  Load();
  TRecorder rec;
  // The watcher sits on the groups although the deletion is made in the leaves: it is the parent's
  // collection that reports the lost child.
  rec.Watch(groups_);
  leaves_->DeleteItem(l10, false, "");
  EXPECT_EQ(rec.Log, (std::vector<std::string>{"before 11 10 2", "after 11 10 2"}));
  EXPECT_EQ(sync->Sent, (std::vector<uint8_t>{seItemChildDeleted}));
}

TEST_F(ClassifierTest, InsertedLeafItemPostsOneChildAddedEvent) {
  MakeTree();
  TRightsSync* sync = Sync();
  Group(2, 0);
  Load();
  TLeafItem* l = static_cast<TLeafItem*>(leaves_->CreateNewItem(30));
  l->SetParent(2);  // a new item: no event yet
  EXPECT_TRUE(sync->Sent.empty());
  // Only posting makes the new item known, so the link set above is announced here, in a single
  // event.
  l->Post();
  EXPECT_EQ(sync->Sent, (std::vector<uint8_t>{seItemChildAdded}));
  // A remote copy sends no child events.
  groups_->SyncMode = 1;
  // Goes through the same steps as item 30, so the count staying at 1 comes from the changed mode
  // alone.
  TLeafItem* l2 = static_cast<TLeafItem*>(leaves_->CreateNewItem(31));
  l2->SetParent(2);
  l2->Post();
  EXPECT_EQ(sync->Sent.size(), 1u);
}

// ---- parents and lists --------------------------------------------------------------

TEST_F(ClassifierTest, ListItemParentsKeepsTheRootAndTheItemAsFlagsAsk) {
  // The name matters: it gives the collection the number 21 that is passed to ListItemParents
  // below.
  MakeTree("PRICES");  // fixed number 21
  groups_->InitRootItem();
  ASSERT_NE(groups_->GetRootItem(), nullptr);
  Group(7, 0);
  Group(8, 7);
  Load();
  struct Case {
    int32_t item, flags;
    std::vector<int32_t> parents;
  };
  // Flag 1 keeps the root and flag 2 adds the item itself. Item 7 lies directly under the root, so
  // flags 0 give an empty list and flags 3 give 0 and 7. Item 8 with flags 2 gives 7 and 8.
  for (const Case& c : std::vector<Case>{{7, 0, {}}, {7, 1, {0}}, {7, 3, {0, 7}}, {8, 0, {7}}, {8, 2, {7, 8}}}) {
    std::vector<TReferentItem*> list;
    ListItemParents(21, groups_->FindItem(c.item), list, c.flags);
    EXPECT_EQ(Idents(list), c.parents) << c.item << " flags " << c.flags;
  }
  auto* codes = Make("CODES");
  // The collection number has to be that of the item's tree; one of an unrelated collection is an
  // assertion failure.
  EXPECT_THROW(findParent4(codes->Number(), groups_->FindItem(7)), EAssertionFailed);
  std::vector<TReferentItem*> children;
  ListClassifierChildren(groups_->FindItem(7), children);
  EXPECT_EQ(Idents(children), (std::vector<int32_t>{8}));
}

TEST_F(ClassifierTest, RootCountsOutOfTheClassifierItemCountAndDescriptionNamesLeaves) {
  auto* plain = new TGroups();
  plain->SetName("PLAIN");
  plain->AddNew(0);
  plain->AddNew(4);
  // Item 0 still counts as an ordinary item here. Once InitRootItem has made it the root, only
  // item 4 is left in the count.
  EXPECT_EQ(plain->GetClassifierItemCount(), 2);
  plain->InitRootItem();
  EXPECT_EQ(plain->GetClassifierItemCount(), 1);
  EXPECT_NE(plain->GetDescription().find("{no childs}"), std::string::npos);
  MakeTree();
  EXPECT_NE(groups_->GetDescription().find("{Childs:"), std::string::npos);
  EXPECT_EQ(groups_->GetLeafCollectionCount(), 1);
  // The published property has to give the same number as the method called above.
  EXPECT_EQ(GetOrdProp(groups_, groups_->ClassType()->FindProp("LeafCollectionCount")), 1);
}

// ---- flat trees ---------------------------------------------------------------------

TEST_F(ClassifierTest, FlatTreeRootHasEveryOtherItemAndRefusesRemovals) {
  auto* flat = new TGroups();
  flat->SetName("FLAT");
  flat->FlatTree = true;
  // Added out of order and with the root's ident 0 among them: the root is no child of its own,
  // and the others come back as 1, 2, 3.
  for (int32_t id : {3, 0, 1, 2}) flat->AddNew(id);
  flat->SetWasLoaded(true);
  flat->InitRootItem();
  TClassifierItem* root = flat->GetRootItem();
  ASSERT_NE(flat->FlatTreeHelper(), nullptr);
  EXPECT_EQ(GetLeafItemCount(root), 3);
  EXPECT_EQ(Idents({GetLeafItem(root, 0), GetLeafItem(root, 1), GetLeafItem(root, 2), GetLeafItem(root, 3)}),
            (std::vector<int32_t>{1, 2, 3, IllegalID}));
  // In a flat tree only the root has children.
  EXPECT_EQ(GetLeafItemCount(flat->FindItem(1)), 0);
  EXPECT_EQ(flat->FindParentItem(flat->FindItem(2)), root);
  // Membership under the root follows from being in the collection, so there is no link that could
  // be taken away.
  EXPECT_THROW(root->RemoveChild(flat->FindItem(2), false, true), EAssertionFailed);

  // The cash-station list hides its item -1.
  auto* cashes = new TCashesList();
  cashes->SetName("CASHES");
  for (int32_t id : {-1, 4, 6}) cashes->AddNew(id);
  // The children come from cashes while the root belongs to flat. Item -1 sorts first and is
  // skipped, so child 0 is item 4 and the count is 2 of 3.
  TFlatTreeClassifierHelper helper(cashes, flat);
  EXPECT_EQ(helper.SkipCount(), 1);
  EXPECT_EQ(helper.GetChildCount(root), 2);
  EXPECT_EQ(Idents({helper.GetChild(root, 0), helper.GetChild(root, 1)}), (std::vector<int32_t>{4, 6}));
  EXPECT_FALSE(helper.IsChild(root, cashes->FindItem(-1)));
}

TEST_F(ClassifierTest, ItemInsertedIntoAFlatTreePostsOneChildAddedEventUnderTheRoot) {
  groups_ = new TGroups();
  groups_->SetName("FLAT");
  groups_->FlatTree = true;
  groups_->SingleParentFlags = 3;
  TRightsSync* sync = Sync();
  groups_->SetWasLoaded(true);
  groups_->InitRootItem();
  // No parent is set on the item; in a flat tree the insertion alone puts it under the root, and
  // that is what the event reports.
  TReferentItem* item = groups_->CreateNewItem(5);
  item->Post();
  EXPECT_EQ(sync->Sent, (std::vector<uint8_t>{seItemChildAdded}));
  EXPECT_EQ(groups_->FindParentItem(item), groups_->GetRootItem());
}

// ---- the "Childs" pseudo-property ---------------------------------------------------

// Supplies, for a "Childs" list, the children given to it.
class TChildsProvider : public ISortColProvider {
 public:
  TIdentItem* GetItem(TSortCollection* c, int index) override {
    // Only a "Childs" list is answered from Children; other collections are written with their own
    // items.
    auto* list = dynamic_cast<tChildCollection*>(c);
    if (!list) return c->GetItem(index);
    while (static_cast<int>(Made.size()) <= index) Made.push_back(std::make_unique<TChildInfo>(true, 0));
    Made[size_t(index)]->Ident = Children[size_t(index)];
    // The caller gets a plain pointer and Made stays the owner. Holding the infos by unique_ptr
    // keeps earlier pointers good when the vector grows.
    return Made[size_t(index)].get();
  }
  int GetCount(TSortCollection* c) override {
    return dynamic_cast<tChildCollection*>(c) ? static_cast<int>(Children.size()) : c->Count();
  }
  std::vector<int32_t> Children;
  std::vector<std::unique_ptr<TChildInfo>> Made;
};

TEST_F(ClassifierTest, ChildsInAnItemStreamIsAcceptedOnlyEmpty) {
  MakeTree();
  Group(1, 0);
  Load();
  // The provider lives only inside this function, which is enough because WriteObject has finished
  // with it before the text is returned.
  auto streamWith = [&](std::vector<int32_t> children) {
    TChildsProvider provider;
    provider.Children = std::move(children);
    std::string out;
    TNetWriter w(out, "*");
    w.SortColProvider = &provider;
    w.WriteObject(groups_);
    return out;
  };
  EXPECT_NO_THROW(NetStringToObject(groups_, streamWith({})));
  EXPECT_EQ(groups_->LoadedChilds()->OwnerItem, nullptr);
  EXPECT_EQ(groups_->LoadedChilds()->Count(), 0);
  // Two children in the stream make the load fail, and the check after it shows that no owner item
  // is left behind by the failure.
  std::string message = MessageOf([&] { NetStringToObject(groups_, streamWith({5, 6})); });
  EXPECT_NE(message.find(groups_->GetDescription() + " - 1 - 2"), std::string::npos) << message;
  EXPECT_EQ(groups_->LoadedChilds()->OwnerItem, nullptr);
  // Without a collection provider no "Childs" is written at all.
  // (A property name travels after its length byte.)
  const std::string childsName = std::string(1, '\x06') + "Childs";
  EXPECT_NE(streamWith({}).find(childsName), std::string::npos);
  EXPECT_EQ(ObjectToNetString(groups_).find(childsName), std::string::npos);
}

// ---- the server's child requests ----------------------------------------------------

TEST_F(ClassifierTest, RefDeleteChildChecksTheCallersRightBeforeAnythingChanges) {
  RefManager().IsServer = true;
  SetReferenceServerStations({"CASH1", "CASH2"});
  MakeTree();
  TRightsSync* sync = Sync();
  sync->Allowed = {"CASH1"};
  // The number that CheckRight must be asked for; Asked is compared with it below.
  groups_->ChildRight = 17;
  TGroupItem* g2 = Group(2, 0);
  TLeafItem* l10 = Leaf(10, 2);
  Load();
  // The station named in the request is not who is asking.
  EXPECT_EQ(ErrorOf([&] { ServerRefDeleteChild("CASH2", "GROUPS", 2, "CASH1", 10); }), 610);
  // The right was asked for exactly once and refused before the link, the events or the leaf were
  // touched.
  EXPECT_EQ(sync->Asked, (std::vector<int32_t>{17}));
  EXPECT_EQ(l10->GetParent(), 2);
  EXPECT_TRUE(sync->Sent.empty());
  // A station outside the configured reference-server stations.
  EXPECT_THROW(ServerRefDeleteChild("CASH9", "GROUPS", 2, "CASH1", 10), EBaseReferentException);
  EXPECT_EQ(l10->GetParent(), 2);

  // Written in lower case on purpose: the caller is matched to the stations and to the rights
  // without regard to case.
  ServerRefDeleteChild("cash1", "GROUPS", 2, "CASH1", 10);
  EXPECT_EQ(l10->GetParent(), 0);
  EXPECT_EQ(sync->Sent, (std::vector<uint8_t>{seItemChildDeleted}));
  // An absent child only logs; so does adding a child that is already there.
  EXPECT_NO_THROW(ServerRefDeleteChild("CASH1", "GROUPS", 2, "CASH1", 10));
  // Links the leaf again through its setter, so that the add request below meets a child already
  // in place.
  l10->SetParent(2);
  EXPECT_NO_THROW(ServerRefAddChild("CASH1", "GROUPS", 2, "CASH1", 10));
  // Leaf 11 does not exist here, and neither does group 99 on the next line; an unknown item or
  // group is an error, unlike a link that is already there.
  EXPECT_THROW(ServerRefAddChild("CASH1", "GROUPS", 2, "CASH1", 11), EAssertionFailed);
  EXPECT_THROW(ServerRefAddChild("CASH1", "GROUPS", 99, "CASH1", 10), EAssertionFailed);
  EXPECT_TRUE(IsClassifierChild(g2, l10));
}

TEST_F(ClassifierTest, RemoteCopyTakesChildEventsAsAVersionStep) {
  MakeTree();
  TRightsSync* sync = Sync();
  groups_->SyncMode = 1;
  Group(2, 0);
  Load();
  TRefEventUserInfo added(groups_, 10, 2, "SRV1", seItemChildAdded);
  // The copy takes over the version carried by the event. No leaf 10 exists here, so the event
  // cannot have linked anything.
  added.DataVersion = 7;
  groups_->ProcessEvent("SRV1", added);
  EXPECT_EQ(groups_->DataVersion, 7u);
  // A general change of children is not handled as a version step and fails the assertion.
  TRefEventUserInfo changed(groups_, 10, 2, "SRV1", seItemChildsChanged);
  EXPECT_THROW(groups_->ProcessEvent("SRV1", changed), EAssertionFailed);
  (void)sync;
}

TEST_F(ClassifierTest, ParentCheckLogsEveryLeafItemWhoseParentIsMissing) {
  MakeTree();
  Group(2, 0);
  Leaf(10, 2);
  Leaf(11, 99);
  // Parent 0 means no link, so this leaf is not reported. Leaf 10 has its group, which leaves leaf
  // 11 with the absent parent 99 as the single 441.
  Leaf(12, 0);
  Load();
  ReportedCodes().clear();
  CheckChildParents(leaves_, groups_);
  EXPECT_EQ(ReportedCodes(), (std::vector<int32_t>{441}));
}

// A tree whose groups take copies of a source group's children on the server.
class TCopyGroupItem : public TGroupItem {
  QV_CLASS_INLINE(TCopyGroupItem, TGroupItem)
 public:
  using TGroupItem::TGroupItem;
  bool GetAssignChildsOnServer() const override { return FAssign; }
  void SetAssignChildsOnServer(bool v) override { FAssign = v; }
  // Off by default, so a group copies children only after the test has switched it on.
  bool FAssign = false;
};
class TSpecialGroups : public TClassifier {
  QV_CLASS_INLINE(TSpecialGroups, TClassifier)
 public:
  TSpecialGroups() { SetItemClass(TCopyGroupItem::ClassInfo()); }
  bool IsSpecialTree() override { return true; }
};

TEST_F(ClassifierTest, AssignFromServerCopiesTheSourcesLiveChildrenUnderTheTarget) {
  leaves_ = new TLeafItems();
  leaves_->SetName("LEAVES");
  // Leaves room above 10 and 11 for the new idents that the copies need.
  leaves_->SetMaxIdent(1000);
  auto* special = new TSpecialGroups();
  special->SetName("SPECIAL");
  special->LeafCollections().AddLeafCollection(leaves_);
  auto* source = static_cast<TCopyGroupItem*>(special->AddNew(1));
  auto* target = static_cast<TCopyGroupItem*>(special->AddNew(2));
  for (int32_t id : {10, 11}) static_cast<TLeafItem*>(leaves_->AddNew(id))->SetParent(1);
  leaves_->SetWasLoaded(true);
  special->SetWasLoaded(true);
  // The switch is set on the receiving group, not on the source.
  target->SetAssignChildsOnServer(true);
  target->AssignFromServer(source, 0, false, "CASH1");
  std::vector<TReferentItem*> copies;
  ListClassifierChildren(target, copies);
  ASSERT_EQ(copies.size(), 2u);
  for (TReferentItem* copy : copies) {
    EXPECT_EQ(copy->Collection(), leaves_);
    // The copies must be new items with idents of their own; moving the originals would bring 10
    // and 11 here.
    EXPECT_TRUE(copy->GetIdent() != 10 && copy->GetIdent() != 11) << copy->GetIdent();
    EXPECT_TRUE(copy->IsStored());
  }
  std::vector<TReferentItem*> originals;
  ListClassifierChildren(source, originals);
  // The source keeps its two children, which shows that they were copied and not moved.
  EXPECT_EQ(Idents(originals), (std::vector<int32_t>{10, 11}));
  // Without the switch nothing is copied.
  auto* other = static_cast<TCopyGroupItem*>(special->AddNew(3));
  // The source is the same as before but the switch is off on this group, so it stays without
  // children.
  other->AssignFromServer(source, 0, false, "CASH1");
  std::vector<TReferentItem*> none;
  ListClassifierChildren(other, none);
  EXPECT_TRUE(none.empty());
}

// ---- the item list ------------------------------------------------------------------

TEST_F(ClassifierTest, FilterListDeletesWhatThePredicateRefuses) {
  auto* c = Make("CODES");
  TIntfPtr<IRefsItemsList> list;
  CreateRefsItemsList(list);
  for (int32_t id : {1, 2, 3, 4}) list->Add(Add(c, id, id * 10));
  // The predicate says which items stay, so the even idents 2 and 4 remain. The second call
  // refuses everything and has to leave an empty list.
  TRefsItemsListTool::FilterList(
      list.Get(), [](void*, TReferentItem* item) { return item->GetIdent() % 2 == 0; }, nullptr);
  EXPECT_EQ(Idents(list->GetList()), (std::vector<int32_t>{2, 4}));
  TRefsItemsListTool::FilterList(list.Get(), [](void*, TReferentItem*) { return false; }, nullptr);
  EXPECT_EQ(list->GetCount(), 0);
}

}  // namespace
}  // namespace qv
