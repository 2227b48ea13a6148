// Priority collections: key bytes, first priorities, moves and raises, the
// type's bounds, groups, and moves as server-transaction actions with their
// rollback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refs/model/childcoll.h"
#include "refs/items/priority.h"
#include "refs/model/refactions.h"
#include "refs/reftest_fixture.h"

namespace qv {
namespace {

class TPrioItem : public TClassifierItem {
  QV_CLASS_INLINE(TPrioItem, TClassifierItem)
 public:
  using TClassifierItem::TClassifierItem;
  void GetName(std::string& name) override { name = Title; }
  int32_t Priority = 0;
  int32_t GroupId = 0;
  std::string Title;

 private:
  QV_PROPERTIES {
    QV_PROP(Priority, Priority, Priority);
    QV_PROP(GroupId, GroupId, GroupId);
    QV_PROP(Title, Title, Title);
  }
};

class TPrioList : public TCustomPriorityCollection {
  QV_CLASS_INLINE(TPrioList, TCustomPriorityCollection)
 public:
  TPrioList() { SetItemClass(TPrioItem::ClassInfo()); }
};

// One order per GroupId.
class TGroupedPrioList : public TCustomPriorityCollection {
  QV_CLASS_INLINE(TGroupedPrioList, TCustomPriorityCollection)
 public:
  TGroupedPrioList() { SetItemClass(TPrioItem::ClassInfo()); }
  std::string ItemParentFieldName() const override { return "GroupId"; }
};

class PriorityTest : public RefsTest {
 protected:
  template <class C = TPrioList>
  C* Make(const std::vector<std::pair<int32_t, int32_t>>& identPriority, int32_t group = 0) {
    auto* c = new C();
    c->SetName("PRIOS" + std::to_string(++made_));
    for (auto [ident, prio] : identPriority) Put(c, ident, prio, group);
    c->SetWasLoaded(true);
    return c;
  }
  static TPrioItem* Put(TCustomPriorityCollection* c, int32_t ident, int32_t prio, int32_t group = 0) {
    auto* it = static_cast<TPrioItem*>(c->AddNew(ident));
    it->Priority = prio;
    it->GroupId = group;
    it->Title = "item" + std::to_string(ident);
    return it;
  }
  static TPrioItem* At(TCustomPriorityCollection* c, int32_t ident) {
    return static_cast<TPrioItem*>(c->FindItem(ident));
  }
  // "ident:priority" in order.
  static std::string Order(TCustomPriorityCollection* c) {
    std::string s;
    for (int32_t i = 0; i < c->PriorityOrder().Count(); ++i) {
      auto* it = static_cast<TPrioItem*>(c->PriorityOrder().ItemAt(i));
      s += (s.empty() ? "" : " ") + std::to_string(it->GetIdent()) + ":" + std::to_string(it->Priority);
    }
    return s;
  }
  int made_ = 0;
};

TEST(PriorityKeys, BytesFollowSignedOrder) {
  struct {
    int32_t value;
    std::string bytes;
  } cases[] = {{INT32_MIN, std::string("\x00\x00\x00\x00", 4)},
               {-1, "\x7F\xFF\xFF\xFF"},
               {0, std::string("\x80\x00\x00\x00", 4)},
               {10, std::string("\x80\x00\x00\x0A", 4)}};
  for (auto& c : cases) {
    EXPECT_EQ(IntToPriorityKey(c.value), c.bytes) << c.value;
    uint8_t b[4];
    IdentToKeyBytes(c.value, b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), c.bytes);
  }
  EXPECT_LT(CompareKeys(IntToPriorityKey(-1), IntToPriorityKey(0)), 0);
  // Keys with a parent: only the last four bytes are the priority.
  std::string p1 = std::string("\x01\x00\x00\x00", 4), p2 = std::string("\x02\x00\x00\x00", 4);
  EXPECT_TRUE(TPriorityOrder::SameGroup(p1 + IntToPriorityKey(5), p1 + IntToPriorityKey(-7)));
  EXPECT_FALSE(TPriorityOrder::SameGroup(p1 + IntToPriorityKey(5), p2 + IntToPriorityKey(5)));
  EXPECT_EQ(TPriorityOrder::KeyWithPriority("", 10), IntToPriorityKey(10));
}

TEST_F(PriorityTest, NewItemsAreAppendedTenAboveTheHighestNeverBelowZero) {
  struct {
    std::vector<std::pair<int32_t, int32_t>> items;
    int32_t expected;
  } cases[] = {{{{1, 10}, {2, 30}, {3, 20}}, 40}, {{}, 10}, {{{1, -50}, {2, -20}}, 10}};
  for (auto& c : cases) {
    TPrioList* list = Make(c.items);
    auto* n = static_cast<TPrioItem*>(list->CreateNewItem(9));
    EXPECT_EQ(n->Priority, c.expected);
    EXPECT_EQ(list->PositionOf(n), list->PriorityOrder().Count() - 1);
  }
}

TEST_F(PriorityTest, MovesTakeTheMidpointOrAppend) {
  TPrioList* c = Make({{1, 10}, {2, 20}, {3, 30}});  // A, B, C
  c->MovePriority(At(c, 3), At(c, 1), true);           // C onto A: from above
  EXPECT_EQ(Order(c), "3:5 1:10 2:20");

  c = Make({{1, 10}, {2, 20}, {3, 30}});
  c->MovePriority(At(c, 1), At(c, 3), true);  // A onto C, C last: to the end
  EXPECT_EQ(Order(c), "2:20 3:30 1:40");
  c->MovePriority(At(c, 2), nullptr, true);  // no target: the end
  EXPECT_EQ(Order(c), "3:30 1:40 2:50");

  c = Make({{1, 10}, {2, 20}, {3, 40}});
  c->MovePriority(At(c, 1), At(c, 2), true);  // A from below onto B: between B and C
  EXPECT_EQ(Order(c), "2:20 1:30 3:40");
}

TEST_F(PriorityTest, NoRoomRaisesTheNeighboursFirst) {
  TPrioList* c = Make({{1, 10}, {2, 11}, {3, 12}, {4, 20}});  // A B C D
  c->MovePriority(At(c, 4), At(c, 2), true);                  // D onto B
  EXPECT_EQ(Order(c), "1:10 4:11 2:16 3:21");
  // A has no room below D either: D is raised first, then A.
  EXPECT_EQ(c->RaiseItem(At(c, 1)), 11);
  EXPECT_EQ(Order(c), "1:11 4:13 2:16 3:21");
}

TEST_F(PriorityTest, PrioritiesStayInsideTheTypesOpenBounds) {
  TPrioList* c = Make({{1, 10}});
  for (int32_t bad : {INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(ErrorOf([&] { c->SetPriority(At(c, 1), bad, false); }), 737) << bad;
    EXPECT_EQ(At(c, 1)->Priority, 10);
  }
  c->SetPriority(At(c, 1), INT32_MAX - 1, false);
  EXPECT_EQ(At(c, 1)->Priority, INT32_MAX - 1);
}

TEST_F(PriorityTest, CopyingItemDataLeavesThePriority) {
  TPrioList* c = Make({{1, 10}, {2, 20}});
  At(c, 1)->Assign(At(c, 2));
  EXPECT_EQ(At(c, 1)->Title, "item2");
  EXPECT_EQ(At(c, 1)->Priority, 10);
}

TEST_F(PriorityTest, GroupsHaveTheirOwnOrders) {
  auto* c = new TGroupedPrioList();
  c->SetName("GROUPEDPRIOS");
  Put(c, 1, 10, 7);
  Put(c, 2, 20, 7);
  Put(c, 3, 5, 8);
  Put(c, 4, 15, 8);
  c->SetWasLoaded(true);
  std::vector<TReferentItem*> items;
  c->GetGroupItems(8, items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->GetIdent(), 3);
  EXPECT_EQ(items[1]->GetIdent(), 4);
  c->GetGroupItems(9, items);
  EXPECT_TRUE(items.empty());
  TIntfPtr<IRefsItemsList> list;
  CreateRefsItemsList(list);
  list->Add(At(c, 1));  // replaced, not kept
  c->GetGroupItems(7, list.Get());
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(0)->GetIdent(), 1);
  EXPECT_EQ(list->GetItem(1)->GetIdent(), 2);
  // Walking stops at the group's end.
  EXPECT_EQ(c->NextItemIdent(At(c, 2)), 0);
  EXPECT_EQ(c->PrevItemIdent(At(c, 3)), 0);
  EXPECT_EQ(c->NextItemIdent(At(c, 3)), 4);
  // Moving onto an item of another group is refused, and nothing moves.
  EXPECT_EQ(ErrorOf([&] { c->RunMoveProc(1, 4); }), 515);
  EXPECT_EQ(At(c, 1)->Priority, 10);
  // To the end of the own group: the highest priority of all plus 10.
  c->RunMoveProc(3, IllegalID);
  c->GetGroupItems(8, items);
  EXPECT_EQ(items.back()->GetIdent(), 3);
  EXPECT_EQ(At(c, 3)->Priority, 30);
}

TEST_F(PriorityTest, MoveActionsAndTheirRollbackRestoreTheOrder) {
  // Upwards and downwards: the rollback puts the item back before the item
  // that followed it when the action was checked.
  struct {
    int32_t item;
    std::string before;
    std::string moved;
  } cases[] = {{4, "2", "1 4 2 3"}, {1, "4", "2 3 1 4"}, {2, "", "1 3 4 2"}, {3, "1", "3 1 2 4"}};
  for (auto& k : cases) {
    TPrioList* c = Make({{1, 10}, {2, 20}, {3, 30}, {4, 40}});
    TActionItem action;
    action.Operation = otMoveBeforePriorityItem;
    action.ItemIdent = k.item;
    action.Parameter = k.before;
    c->GetRollbackInfo(action, At(c, k.item), action.RollbackInfo);
    c->ApplyActionItem(action, "ST1");
    std::string idents;
    for (int32_t i = 0; i < c->PriorityOrder().Count(); ++i)
      idents += (idents.empty() ? "" : " ") + std::to_string(c->PriorityOrder().ItemAt(i)->GetIdent());
    EXPECT_EQ(idents, k.moved) << k.item << " before " << k.before;
    c->InternalRollbackActionItem(action, "ST1", true);
    idents.clear();
    for (int32_t i = 0; i < c->PriorityOrder().Count(); ++i)
      idents += (idents.empty() ? "" : " ") + std::to_string(c->PriorityOrder().ItemAt(i)->GetIdent());
    EXPECT_EQ(idents, "1 2 3 4") << "rollback of " << k.item << " before " << k.before;
  }
}

}  // namespace
}  // namespace qv
