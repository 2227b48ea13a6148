// Draw items and their lists: the one-way state rule and its walk through
// sub-lists, the list operations with their notifications, clearing, and
// the polymorphic stream of a list.
#include "orders/drawitem.h"

#include <algorithm>

#include "order_fixture.h"

namespace qv::ordertest {
namespace {

// A list that records what it is told: "action:ident".
class TRecordingList : public TDrawItemList {
 public:
  // The ident is turned into text during the call, so the record stays readable after the item is
  // freed. An item of null is written as "nil".
  void Notify(int32_t action, TDrawItem* item) override {
    Told.push_back(std::to_string(action) + ":" + (item ? std::to_string(item->GetIdent()) : "nil"));
  }
  std::vector<std::string> Told;
};

std::vector<int32_t> Idents(const TDrawItemList& list) {
  std::vector<int32_t> r;
  for (int32_t i = 0; i < list.GetCount(); ++i) r.push_back(list.GetItem(i)->GetIdent());
  return r;
}

using DrawItems = OrderTest;

TEST_F(DrawItems, StateMovesBackOnlyUpToFixed) {
  // Expected is the state after SetState. Where it equals To the move is allowed, otherwise the
  // item keeps From: disPrinted to disOpened stays disPrinted, while disFixed to disOpened goes
  // through.
  struct TCase {
    TDrawItemState From, To, Expected;
  } cases[] = {
      {disPrinted, disOpened, disPrinted}, {disFixed, disOpened, disOpened},     {disClosed, disPartClosed, disClosed},
      {disPrinted, disClosed, disClosed},  {disDeleted, disOpened, disDeleted}, {disLocked, disNone, disNone},
      {disOpened, disFixed, disFixed},
  };
  for (const TCase& c : cases) {
    TDrawItem item;
    EXPECT_EQ(item.GetState(), disOpened);
    // The starting state is forced because SetState could refuse to reach it from disOpened.
    item.ForceState(c.From, false);
    EXPECT_EQ(item.CanSetState(c.To), c.Expected == c.To) << c.From << "->" << c.To;
    item.SetState(c.To, false);
    EXPECT_EQ(item.GetState(), c.Expected) << c.From << "->" << c.To;
    // Forcing ignores the rule.
    item.ForceState(c.To, false);
    EXPECT_EQ(item.GetState(), c.To);
  }
  TDrawItem item;
  item.ForceState(disPartClosed, false);
  // PartClosed is read by name through the property info, and it follows the state: 1 in
  // disPartClosed, back to 0 once the item is disFixed.
  EXPECT_EQ(GetOrdProp(&item, GetPropInfo(&item, "PartClosed")), 1);
  EXPECT_TRUE(item.IsClosed());
  EXPECT_FALSE(item.IsOpenOrFixed());
  item.ForceState(disFixed, false);
  EXPECT_EQ(GetOrdProp(&item, GetPropInfo(&item, "PartClosed")), 0);
  EXPECT_TRUE(item.IsOpenOrFixed());
}

TEST_F(DrawItems, RecursiveStateReachesSubListsAndKeepsTheRuleThere) {
  TTestDish dish;
  auto* a = static_cast<TTestModiItem*>(dish.Modifiers()->Add(new TTestModiItem(1)));
  auto* b = static_cast<TTestModiItem*>(dish.Modifiers()->Add(new TTestModiItem(2)));
  b->ForceState(disDeleted, false);
  dish.SetState(disClosed, false);
  EXPECT_EQ(a->GetState(), disOpened);
  // The dish is already disClosed from the call above, so the walk into the modifiers must happen
  // even when the dish's own state does not change.
  dish.SetState(disClosed, true);
  EXPECT_EQ(a->GetState(), disClosed);
  EXPECT_EQ(b->GetState(), disDeleted);  // never moved back
  // Forcing with recursion skips the rule in the sub-list too, so even the deleted modifier opens
  // again.
  dish.ForceState(disOpened, true);
  EXPECT_EQ(dish.GetState(), disOpened);
  EXPECT_EQ(a->GetState(), disOpened);
  EXPECT_EQ(b->GetState(), disOpened);
}

TEST_F(DrawItems, ListOperationsAndTheirNotifications) {
  TRecordingList list;
  list.Add(new TDrawItem(1));
  list.AddWithoutNotify(new TDrawItem(2));
  // An index outside the list is pulled to the nearest end: -5 puts 3 in front of 1 and 2, and 99
  // puts 4 behind them.
  TDrawItem* front = list.Insert(new TDrawItem(3), -5);
  list.Insert(new TDrawItem(4), 99);
  EXPECT_EQ(Idents(list), (std::vector<int32_t>{3, 1, 2, 4}));
  EXPECT_EQ(list.IndexOf(front), 0);
  EXPECT_EQ(list.FindByIdent(2)->GetIdent(), 2);
  EXPECT_EQ(list.FindByIdent(7), nullptr);
  EXPECT_EQ(list.Last()->GetIdent(), 4);
  // Add and Insert both report action 0. Item 2 is missing because it came in through
  // AddWithoutNotify.
  EXPECT_EQ(list.Told, (std::vector<std::string>{"0:1", "0:3", "0:4"}));

  // A foreign item is neither extracted nor announced.
  list.Told.clear();
  TDrawItem foreign(9);
  EXPECT_EQ(list.Extract(&foreign), nullptr);
  EXPECT_EQ(list.IndexOf(&foreign), -1);
  EXPECT_TRUE(list.Told.empty());
  // An own item leaves alive, in the caller's hands.
  std::unique_ptr<TDrawItem> taken(list.Extract(front));
  EXPECT_EQ(taken.get(), front);
  EXPECT_EQ(taken->GetIdent(), 3);
  list.Remove(list.FindByIdent(2));
  list.Delete(5);  // nothing there
  // With 3 extracted and 2 removed the list holds 1 and 4, so index 0 is item 1.
  list.Delete(0);
  EXPECT_EQ(Idents(list), (std::vector<int32_t>{4}));
  // Extract, Remove and Delete all report action 1, and the out-of-range Delete(5) reports
  // nothing.
  EXPECT_EQ(list.Told, (std::vector<std::string>{"1:3", "1:2", "1:1"}));

  list.Told.clear();
  TDrawItem kept(8);
  list.AddWithoutNotify(&kept);
  // The pointer is fetched before ExtractAll, since the list no longer gives access to the item
  // afterwards.
  TDrawItem* four = list.GetItem(0);
  list.ExtractAll();  // frees nothing: kept lives on the stack, four is the caller's now
  std::unique_ptr<TDrawItem> extracted(four);
  EXPECT_EQ(four->GetIdent(), 4);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.Last(), nullptr);
  // Emptying the list sends a single action 2 without an item, not one record per item.
  EXPECT_EQ(list.Told, (std::vector<std::string>{"2:nil"}));
}

TEST_F(DrawItems, SortReordersWithoutNotifying) {
  TRecordingList list;
  // Adding without notifying keeps Told empty, so a record found below could come only from Sort.
  for (int32_t id : {5, 1, 4, 2}) list.AddWithoutNotify(new TDrawItem(id));
  list.Sort([](TDrawItem* a, TDrawItem* b) { return a->GetIdent() - b->GetIdent(); });
  EXPECT_EQ(Idents(list), (std::vector<int32_t>{1, 2, 4, 5}));
  EXPECT_TRUE(list.Told.empty());
}

// While the list clears, what an item's destructor sees of it.
struct TSeen {
  // Neither starting value matches what the test expects, so it fails if the destructor never
  // runs.
  int32_t Count = -1;
  bool ItemNil = false;
};
class TWatchingItem : public TDrawItem {
 public:
  TWatchingItem(TDrawItemList* list, TSeen* seen) : FList(list), FSeen(seen) {}
  ~TWatchingItem() override {
    FSeen->Count = FList->GetCount();
    FSeen->ItemNil = FList->GetItem(0) == nullptr;
  }

 private:
  TDrawItemList* FList;
  TSeen* FSeen;
};

TEST_F(DrawItems, AListBeingClearedReadsAsEmpty) {
  TRecordingList list;
  TSeen seen;
  list.Add(new TDrawItem(1));
  list.Add(new TWatchingItem(&list, &seen));
  list.Add(new TDrawItem(3));
  // The explicit call matters: seen is declared after list and dies first, so the watching item
  // must be destroyed before the scope ends.
  list.Clear();
  EXPECT_EQ(seen.Count, 0);
  EXPECT_TRUE(seen.ItemNil);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.ClearDepth(), 0);
  EXPECT_EQ(list.Told.back(), "2:nil");
}

TEST_F(DrawItems, AMixedListReadsBackIntoItsClasses) {
  TDrawItemList list;
  auto* dish = static_cast<TTestDish*>(list.Add(new TTestDish(11)));
  dish->Quantity = 2500;
  dish->Number = 42;
  dish->ForceState(disPrinted, false);
  auto* modi = static_cast<TTestModiItem*>(list.Add(new TTestModiItem(12)));
  modi->Weight = 7;
  modi->StrTag = "extra";
  list.Add(new TDrawItem(13));
  std::string text = ObjectToNetString(&list);

  TDrawItemList back;
  NetStringToObject(&back, text);
  ASSERT_EQ(back.GetCount(), 3);
  auto* dish2 = dynamic_cast<TTestDish*>(back.GetItem(0));
  auto* modi2 = dynamic_cast<TTestModiItem*>(back.GetItem(1));
  ASSERT_NE(dish2, nullptr);
  ASSERT_NE(modi2, nullptr);
  // The exact class is compared, because a dynamic_cast to TDrawItem would also accept a derived
  // item.
  EXPECT_EQ(back.GetItem(2)->ClassType(), TDrawItem::ClassInfo());
  EXPECT_EQ(dish2->Quantity, 2500);
  EXPECT_EQ(dish2->GetState(), disPrinted);
  EXPECT_EQ(dish2->GetGuidString(), dish->GetGuidString());
  EXPECT_EQ(dish2->Number, 0);  // never streamed
  EXPECT_EQ(modi2->Weight, 7);
  EXPECT_EQ(modi2->StrTag, "extra");
}

// A registered class that is no order item.
int gNotDrawnMade = 0;
class TTestNotDrawn : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TTestNotDrawn, tAutoCreatePersistent)
 public:
  // The count is kept outside the object, so a creation shows even if the object is destroyed
  // again at once.
  TTestNotDrawn() { ++gNotDrawnMade; }
  int32_t Weight = 0;

 private:
  QV_PROPERTIES { QV_PROP(Weight, Weight, Weight); }
};

TEST_F(DrawItems, AHostileClassNameCreatesNothing) {
  // Registration makes the class known by name, so its refusal below cannot be put down to an
  // unknown name; "NoSuchClass" covers that case.
  RegisterClasses({TTestNotDrawn::ClassInfo()});
  TCont holder;
  holder.SetObjClass("TTestModiItem");
  TDrawItem* before = holder.GetObj();
  ASSERT_NE(before, nullptr);
  for (const char* name : {"TTestNotDrawn", "TCont", "TStringList", "NoSuchClass"}) {
    EXPECT_THROW(holder.SetObjClass(name), EReadError) << name;
    // A refused name must leave the held object in place, so the check has to come before the old
    // object is released.
    EXPECT_EQ(holder.GetObj(), before) << name;
  }
  EXPECT_EQ(gNotDrawnMade, 0);

  // The same through a stream from another station: the name is swapped
  // for one of the same length.
  TCheckItemList list;
  static_cast<TTestModiItem*>(list.Add(new TTestModiItem(1)))->Weight = 3;
  std::string text = ObjectToNetString(&list);
  size_t at = text.find("TTestModiItem");
  ASSERT_NE(at, std::string::npos);
  // Both names have 13 characters, so the rest of the text keeps its positions and only the class
  // differs.
  text.replace(at, 13, "TTestNotDrawn");
  TCheckItemList back;
  EXPECT_ANY_THROW(NetStringToObject(&back, text));
  EXPECT_EQ(gNotDrawnMade, 0);
  // The base class accessors are called explicitly. The loop accepts an empty list or entries left
  // null, but no created object.
  for (int32_t i = 0; i < back.TDrawItemList::GetCount(); ++i) EXPECT_EQ(back.TDrawItemList::GetItem(i), nullptr);
}

}  // namespace
}  // namespace qv::ordertest
