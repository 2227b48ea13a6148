// Check items and lists without reference data: numbers from the order's
// generator, GUIDs, look-ups, values for plug-ins, the copy rules, owner
// attachment and its failures, editability, reopening and cloning.
#include "orders/check.h"

#include <cctype>
#include <functional>
#include <set>
#include <stdexcept>

#include "base/object/assertion.h"
#include "base/object/objhandles.h"
#include "catalogue/unigen.h"
#include "order_fixture.h"

namespace qv::ordertest {
namespace {

using CheckItems = OrderTest;

// Returns a lower-case copy, since the argument is taken by value. The cast matters because
// std::tolower has undefined behaviour for a negative char.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(CheckItems, ANewItemHasAnUpperCaseGuidAndNoNumber) {
  TTestDish a, b;
  const std::string g = a.GetGuidString();
  ASSERT_EQ(g.size(), 38u);
  EXPECT_EQ(g.front(), '{');
  EXPECT_EQ(g.back(), '}');
  for (char c : g) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << g;
  EXPECT_NE(g, b.GetGuidString());
  EXPECT_EQ(a.GetUNI(), 0);
  EXPECT_EQ(a.GetState(), disOpened);
  EXPECT_FALSE(a.GetModified());
  EXPECT_EQ(a.GetSessionUNI(), 0);
  a.SetSessionUNI(5);  // ignored without session
  EXPECT_EQ(a.GetSessionUNI(), 0);
  EXPECT_EQ(a.GetTableName(), "SessionDishes");
  EXPECT_EQ(TCheckItem().GetTableName(), "");
}

TEST_F(CheckItems, NumbersComeFromTheOrdersGeneratorAndGoBack) {
  TTestSession orphan;  // a session without container; it outlives its line
  TTestDish loose;
  // Numbering needs the whole chain from line to session to container. A line without a session
  // fails with 2206 and a session without a container with 2207. Giving a line to such a session
  // fails with 2207 too, because SetSession draws a number for the line.
  EXPECT_EQ(ErrorOf([&] { loose.AssignNewUNI(); }), 2206);
  EXPECT_EQ(ErrorOf([&] { orphan.AssignNewUNI(); }), 2207);
  EXPECT_EQ(ErrorOf([&] { loose.SetSession(&orphan); }), 2207);

  TTestSessions order;
  // In this mode a number handed back by a dish is kept for dishes, so the next AddDish must
  // return exactly that number. Both reuse checks below depend on it.
  order.GetUNIGenerator()->SetPerClassMode(true);
  TTestSession* session = order.AddSession();
  EXPECT_LT(session->GetUNI(), 0);
  EXPECT_EQ(session->GetSessionUNI(), session->GetUNI());
  TTestDish* a = session->AddDish();
  TTestDish* b = session->AddDish();
  EXPECT_LT(a->GetUNI(), 0);
  EXPECT_NE(a->GetUNI(), b->GetUNI());
  EXPECT_NE(a->GetUNI(), session->GetUNI());
  EXPECT_EQ(a->GetSessionUNI(), session->GetUNI());
  // The setter hands the old number back: the class takes it again.
  int32_t old = a->GetUNI();
  a->SetUNI(1000);
  EXPECT_EQ(session->AddDish()->GetUNI(), old);
  // So does destruction.
  int32_t freed = b->GetUNI();
  // The number is read before this call because Remove destroys the line, and b must not be used
  // afterwards.
  session->Dishes()->Remove(b);
  EXPECT_EQ(session->AddDish()->GetUNI(), freed);
}

// The order keeps the lowest number its items hold instead of walking them
// at every refill of the generator; whatever way a number comes into the
// order, the next refill still starts below it.
TEST_F(CheckItems, ARefillStartsBelowEveryNumberThatCameIntoTheOrder) {
  auto numbered = [](TCheckItem* item, int32_t uni) {
    item->SetUNI(uni);
    return item;
  };
  // Each way carries the number -5000 into the order by a different path, and the loop expects the
  // same result from all of them. A new path by which items can enter an order belongs in this
  // table.
  struct TWay {
    const char* Name;
    std::function<void(TTestSessions& order, TTestSession* session)> Bring;
  } ways[] = {
      {"a line renumbered", [](TTestSessions&, TTestSession* s) { s->AddDish()->SetUNI(-5000); }},
      {"a numbered line given the session",
       [&](TTestSessions&, TTestSession* s) {
         TCheckItem* line = numbered(new TTestDish, -5000);
         s->Dishes()->Add(line);
         line->SetSession(s);
       }},
      {"a line with a numbered modifier given the session",
       [&](TTestSessions&, TTestSession* s) {
         auto* line = new TTestDish;
         line->Modifiers()->Add(numbered(new TTestModiItem, -5000));
         s->Dishes()->Add(line);
         line->SetSession(s);
       }},
      {"a numbered line added to an attached list",
       [&](TTestSessions& order, TTestSession* s) {
         s->Dishes()->SetOwner(&order);
         s->Dishes()->Add(numbered(new TTestDish, -5000));
       }},
      {"lines read from a stream into a session's list",
       [&](TTestSessions&, TTestSession* s) {
         TCheckItemList sent;
         sent.Add(numbered(new TTestDish, -5000));
         NetStringToObject(s->Dishes(), ObjectToNetString(&sent));
       }},
      {"a line added unannounced, then the order attached anew",
       [&](TTestSessions& order, TTestSession* s) {
         // AddWithoutNotify tells nobody about the line, so the order learns of -5000 only when
         // SetOwner attaches its items again.
         s->Dishes()->AddWithoutNotify(numbered(new TTestDish, -5000));
         order.SetOwner(&order);
       }},
  };
  for (const TWay& way : ways) {
    TTestSessions order;
    TTestSession* session = order.AddSession();
    // The session and this dish draw numbers before the way runs, so the pool is already filled
    // from the old lowest number. Only a later refill can take -5000 into account.
    session->AddDish();
    IUNIGenerator* generator = order.GetUNIGenerator();
    way.Bring(order, session);
    // What is left of the pool filled before goes first.
    for (size_t n = generator->AnchorPool(order.OrderIdent).size(); n > 0; --n)
      generator->TakeNumber("", order.OrderIdent);
    // The emptied pool forces a refill, whose first number lies 100 below the lowest one held:
    // -5000 - 100 = -5100. An order that missed the new number would refill from an earlier,
    // higher one, and the result would differ.
    EXPECT_EQ(session->AddDish()->GetUNI(), -5100) << way.Name;
  }
}

// Lines come and go while their numbers are reused class by class (as a
// calculation does with its parts) over several refills: no two items of
// the order ever hold the same number.
TEST_F(CheckItems, NumbersStayUniqueAcrossRefillsWhileLinesComeAndGo) {
  TTestSessions order;
  order.GetUNIGenerator()->SetPerClassMode(true);
  TTestSession* session = order.AddSession();
  for (int32_t i = 0; i < 120; ++i) session->AddDish();
  for (int32_t round = 0; round < 3; ++round) {
    // The line with the lowest number goes; its number waits for the next dish.
    TCheckItem* lowest = session->Dishes()->GetItem(0);
    for (int32_t i = 0; i < session->Dishes()->GetCount(); ++i)
      if (session->Dishes()->GetItem(i)->GetUNI() < lowest->GetUNI()) lowest = session->Dishes()->GetItem(i);
    const int32_t released = lowest->GetUNI();
    // From here until the end of the round no item holds the released number, yet it is still
    // spoken for. A refill that looked only at the numbers held by items could hand it out a
    // second time.
    session->Dishes()->Remove(lowest);
    // Item 0 is fetched after the removal, since the line just removed may have been item 0
    // itself.
    auto* dish = static_cast<TTestDish*>(session->Dishes()->GetItem(0));
    for (int32_t i = 0; i < 100; ++i) {
      auto* modifier = new TTestModiItem;
      dish->Modifiers()->Add(modifier);
      modifier->SetSession(session);
    }
    EXPECT_EQ(session->AddDish()->GetUNI(), released);
  }
  std::set<int32_t> seen;
  order.ForEachUNI([&](int32_t uni) { EXPECT_TRUE(seen.insert(uni).second) << uni; });
  // One session, 120 dishes and 100 modifiers in each of 3 rounds make 421. The dish removed in a
  // round is replaced by the one added at its end, so the dishes stay at 120.
  EXPECT_EQ(seen.size(), size_t(1 + 120 + 3 * 100));
}

TEST_F(CheckItems, LookUpsByNumberClassSifrAndGuid) {
  TCheckItemList list;
  auto* zero = static_cast<TTestDish*>(list.Add(TCheckItem::CreateWithSifr(TTestDish::ClassInfo(), 77)));
  auto* dish = static_cast<TTestDish*>(list.Add(new TTestDish));
  dish->SetUNI(-3);
  auto* modi = static_cast<TTestModiItem*>(list.Add(new TTestModiItem));
  modi->SetUNI(-4);
  // The modifier now shares Sifr 77 with the first item, so FindBySifr below also shows that the
  // earliest match in list order wins.
  modi->Sifr = 77;
  EXPECT_EQ(zero->GetUNI(), 0);
  EXPECT_EQ(list.FindByUNI(0), nullptr);  // even though an item has 0
  EXPECT_EQ(list.FindByUNI(-3), dish);
  EXPECT_EQ(list.FindByUNIAndClass(-4, TTestModiItem::ClassInfo()), modi);
  EXPECT_EQ(list.FindByUNIAndClass(-4, TTestDish::ClassInfo()), nullptr);
  EXPECT_EQ(list.FindBySifr(77), zero);
  EXPECT_EQ(list.IndexOfUNI(-4), 2);
  EXPECT_EQ(list.IndexOfUNI(-9), -1);
  // GUIDs are stored in upper case, so finding one by its lower-case form shows that the
  // comparison ignores case.
  EXPECT_EQ(list.FindByGuid(Lower(dish->GetGuidString()), TTestDish::ClassInfo()), dish);
  EXPECT_EQ(list.FindByGuid(modi->GetGuidString(), TCheckItem::ClassInfo()), modi);
  // A match of another class ends the search.
  EXPECT_EQ(list.FindByGuid(modi->GetGuidString(), TTestDish::ClassInfo()), nullptr);
  EXPECT_EQ(list.FindByGuid("", nullptr), nullptr);
  // Only check items go into a check-item list.
  EXPECT_THROW(list.Add(new TDrawItem(1)), EAssertionFailed);
  // Through the interface plug-ins see.
  ICheckItemList* intf = &list;
  EXPECT_EQ(intf->GetCount(), 4);
  EXPECT_EQ(intf->FindByUNI(-3)->GetObject(), dish);
  EXPECT_EQ(intf->GetItem(2)->GetUNI(), -4);
  EXPECT_EQ(intf->GetOwnerKey(), 0);
}

TEST_F(CheckItems, ValuesForPlugInsAndScripts) {
  TTestDish loose;
  EXPECT_EQ(loose.GetPropValue("Order", 7), 7);  // no session
  EXPECT_EQ(loose.GetPropValue("Visit", 8), 8);
  loose.Quantity = 1500;
  // A time is passed on in milliseconds: 1.5 days * 86400000 = 129600000, the value expected for
  // opentime below.
  loose.OpenTime = TDateTime(1.5);
  loose.ForceState(disPrinted, false);
  loose.SetModified(true);
  // Names match without regard to case, and states and flags come back as integers. A name with no
  // integer value, such as the list Modifiers, gives the caller's default of -1; lists are reached
  // through GetPropList.
  struct TCase {
    const char* Name;
    int64_t Expected;
  } cases[] = {{"Quantity", 1500}, {"opentime", 129600000}, {"State", disPrinted}, {"Modified", 1},
               {"StrTag", -1},     {"NoSuchThing", -1},     {"Modifiers", -1}};
  for (const TCase& c : cases) EXPECT_EQ(loose.GetPropValue(c.Name, -1), c.Expected) << c.Name;
  EXPECT_EQ(loose.GetPropList("Modifiers"), loose.Modifiers());
  EXPECT_EQ(loose.GetPropList("Quantity"), nullptr);
  EXPECT_EQ(loose.GetPropList("Nothing"), nullptr);

  TTestSessions order;
  TTestSession* session = order.AddSession();
  TTestDish* dish = session->AddDish();
  // Once the line has a session, a known name whose object is not set gives 0, while an unknown
  // name still gives the caller's default.
  EXPECT_EQ(dish->GetPropValue("order", 7), 0);  // a session without order
  EXPECT_EQ(dish->GetPropValue("Other", 7), 7);
  TStringList theOrder, theVisit;
  order.Order = &theOrder;
  order.VisitObject = &theVisit;
  // An object is passed as a 64-bit handle that ObjectOfHandle turns back into the pointer. The
  // number is kept in h to show at the end that a dropped handle resolves to null.
  int64_t h = dish->GetPropValue("ORDER", 7);
  EXPECT_EQ(ObjectOfHandle(h), &theOrder);
  EXPECT_EQ(ObjectOfHandle(dish->GetPropValue("Visit", 7)), &theVisit);
  EXPECT_EQ(dish->GetSession(), session);
  EXPECT_EQ(dish->GetSessionsIntf(), &order);
  DropObjectHandle(&theOrder);
  DropObjectHandle(&theVisit);
  EXPECT_EQ(ObjectOfHandle(h), nullptr);
}

TEST_F(CheckItems, AssignmentSkipsListsUnstoredValuesAndFollowsTheFlags) {
  TTestDish source;
  source.Modifiers()->Add(new TTestModiItem);
  source.Quantity = 3000;
  source.Number = 4;
  source.SetUNI(-20);
  TTestDish copy;
  std::string ownGuid = copy.GetGuidString();
  copy.Assign(&source);
  EXPECT_EQ(copy.Quantity, 3000);
  EXPECT_EQ(copy.Modifiers()->GetCount(), 0);
  EXPECT_EQ(copy.Number, 0);
  EXPECT_EQ(copy.GetUNI(), -20);
  EXPECT_EQ(copy.GetGuidString(), source.GetGuidString());

  TTestDish kept;
  ownGuid = kept.GetGuidString();
  // With cfKeepGuid the target's GUID survives, but the number is still copied. The flags last for
  // this one call, so both copy values must read 0 afterwards.
  AssignWithFlags(&kept, &source, cfKeepGuid);
  EXPECT_EQ(kept.GetGuidString(), ownGuid);
  EXPECT_EQ(kept.GetUNI(), -20);
  EXPECT_EQ(CopyFlags(), 0);
  EXPECT_EQ(RenumberDepth(), 0);
}

TEST_F(CheckItems, AContainerCopiedWithFlagsNumbersItsSessionsAnew) {
  TTestSessions source;
  source.OrderIdent = 5;
  TTestSession* s1 = source.AddSession();
  TTestSession* s2 = source.AddSession();
  s1->SetUNI(-1000);
  s2->SetUNI(-1001);
  std::set<int32_t> sourceNumbers{s1->GetUNI(), s2->GetUNI()};
  std::set<std::string> sourceGuids{s1->GetGuidString(), s2->GetGuidString()};
  struct TCase {
    // NewNumbers and NewGuids say whether the copied sessions differ from the source. With
    // cfKeepGuid the GUIDs do differ, because it is the target's own GUID that is kept.
    uint8_t Flags;
    bool NewNumbers, NewGuids;
  };
  // Copy flag 1 keeps the GUID each new session was created with; with
  // renumbering, attached sessions get fresh ones.
  TCase cases[] = {{0, false, false}, {cfKeepGuid, false, true}, {cfRenumber, true, false}, {3, true, true}};
  for (const TCase& c : cases) {
    TTestSessions target;
    target.OrderIdent = 6;
    AssignWithFlags(&target, &source, c.Flags);
    ASSERT_EQ(target.GetCount(), 2) << int(c.Flags);
    EXPECT_NE(target.GetItem(0)->GetUNI(), target.GetItem(1)->GetUNI());
    for (int32_t i = 0; i < 2; ++i) {
      auto* s = dynamic_cast<TTestSession*>(target.GetItem(i));
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->Container, &target);
      EXPECT_EQ(sourceNumbers.count(s->GetUNI()) == 0, c.NewNumbers) << int(c.Flags);
      EXPECT_EQ(sourceGuids.count(s->GetGuidString()) == 0, c.NewGuids) << int(c.Flags);
    }
    EXPECT_EQ(RenumberDepth(), 0);
    EXPECT_EQ(CopyFlags(), 0);
  }
}

TEST_F(CheckItems, TheCopyValuesComeBackAfterAFailure) {
  TTestDish target, source;
  {
    // The outer scope sets depth 1 and flags 2, and the inner one raises the depth and changes the
    // flags to 1. The throw unwinds the inner scope, whose destructor must restore the outer
    // values and not zeros; the end of the block then brings back 0 and 0.
    TCopyScope outer(true, 2);
    EXPECT_THROW(
        {
          TCopyScope inner(true, 1);
          throw std::runtime_error("copy failed");
        },
        std::runtime_error);
    EXPECT_EQ(RenumberDepth(), 1);
    EXPECT_EQ(CopyFlags(), 2);
  }
  EXPECT_EQ(RenumberDepth(), 0);
  EXPECT_EQ(CopyFlags(), 0);
}

// An item whose attachment fails.
class TFailingItem : public TCheckItem {
  QV_CLASS_INLINE(TFailingItem, TCheckItem)
 public:
  TFailingItem() = default;
  // Chooses the failure: true raises an error with a code, false throws a plain exception.
  // RaisePending does not return, so the throw after it is reached only when Coded is false.
  bool Coded = false;
  void AttachToOwner(TObject*) override {
    if (Coded) RaisePending(2208, "no order");
    throw std::runtime_error("broken line");
  }
};

// Remembers the owner it was given, so the test can see whether the walk reached this item.
class TAttachedItem : public TCheckItem {
 public:
  void AttachToOwner(TObject* owner) override { Owner = owner; }
  TObject* Owner = nullptr;
};

TEST_F(CheckItems, OwnerAttachmentFailuresAreReportedAndStopTheWalk) {
  for (bool coded : {true, false}) {
    TCheckItemList list;
    list.AddWithoutNotify(new TAttachedItem);
    auto* bad = static_cast<TFailingItem*>(list.AddWithoutNotify(new TFailingItem));
    bad->Coded = coded;
    auto* after = static_cast<TAttachedItem*>(list.AddWithoutNotify(new TAttachedItem));
    TTestSessions owner;
    try {
      list.SetOwner(&owner);
      ADD_FAILURE() << "no failure";
    } catch (const ProcessErrorException& e) {
      // A coded error is reported as 2028 and a plain exception as 2027. Both messages name the
      // failing item's class, and the plain one also carries the exception's text.
      EXPECT_EQ(e.ErrorCode, coded ? 2028 : 2027);
      EXPECT_NE(e.Message().find("TFailingItem"), std::string::npos) << e.Message();
      if (!coded) {
        EXPECT_NE(e.Message().find("broken line"), std::string::npos) << e.Message();
      }
    }
    // Nothing is rolled back after the failure: the item before the failing one stays attached,
    // the one after it was never reached, and the list keeps its new owner.
    EXPECT_EQ(static_cast<TAttachedItem*>(list.GetItem(0))->Owner, &owner);
    EXPECT_EQ(after->Owner, nullptr);
    EXPECT_EQ(list.GetOwner(), &owner);
    // The key packs two 32-bit halves, 9 above and 5 below, which makes 38654705669.
    EXPECT_EQ(list.GetOwnerKey(), (int64_t(9) << 32) | 5);
  }
}

TEST_F(CheckItems, EditabilityReopeningAndTheModifiedFlag) {
  TTestSessions order;
  TTestSession* session = order.AddSession();
  TTestDish* dish = session->AddDish();
  auto* modi = static_cast<TCheckItem*>(dish->Modifiers()->Add(new TTestModiItem));
  struct TCase {
    TDrawItemState State;
    bool Editable;
  } cases[] = {{disNone, false},  {disOpened, true},      {disLocked, true}, {disFixed, true},
               {disPrinted, true}, {disPartClosed, true}, {disClosed, false}, {disDeleted, false}};
  for (const TCase& c : cases) {
    dish->ForceState(c.State, false);
    EXPECT_EQ(dish->IsEditable(), c.Editable) << c.State;
  }
  dish->ForceState(disOpened, false);
  // The order's callback can refuse an item that its state would allow. It is asked per item, so
  // refusing the dish leaves the session editable.
  order.OnCanEdit = [&](TCheckItem* item) { return item != dish; };
  EXPECT_FALSE(dish->IsEditable());
  EXPECT_TRUE(session->IsEditable());
  order.OnCanEdit = nullptr;

  dish->ForceState(disClosed, true);
  // Reopen takes the new state from the session's print flag: pfPrinted gives disPrinted and
  // pfLater gives disOpened. The modifier follows its dish.
  session->PrintFlag = pfPrinted;
  dish->Reopen(true);
  EXPECT_EQ(dish->GetState(), disPrinted);
  EXPECT_EQ(modi->GetState(), disPrinted);
  session->PrintFlag = pfLater;
  dish->Reopen(true);
  EXPECT_EQ(modi->GetState(), disOpened);
  // With false, Reopen insists on a closed item and asserts otherwise; the dish is already
  // reopened here. The call with true just above accepted the dish although it was only in state
  // disPrinted.
  EXPECT_THROW(dish->Reopen(false), EAssertionFailed);
  dish->ForceState(disClosed, false);
  EXPECT_NO_THROW(dish->Reopen(false));

  dish->SetModified(true);
  modi->SetModified(true);
  dish->SetModified(false);
  EXPECT_FALSE(modi->GetModified());
}

TEST_F(CheckItems, AClosedOrUnlinkedItemValidatesSilently) {
  TTestDish dish;
  dish.ForceState(disClosed, false);
  EXPECT_NO_THROW(dish.Validate(nullptr, true));
  dish.ForceState(disOpened, false);
  EXPECT_NO_THROW(dish.Validate(nullptr, true));  // no reference item
  EXPECT_EQ(dish.GetRefItem(), nullptr);
  EXPECT_EQ(dish.GetCode(), 0);
  EXPECT_EQ(dish.GetName(), "");
}

// A copy whose assignment fails.
class TUncopyable : public TCheckItem {
  QV_CLASS_INLINE(TUncopyable, TCheckItem)
 public:
  TUncopyable() = default;
  void Assign(TPersistent*) override { throw std::runtime_error("no copy"); }
};

TEST_F(CheckItems, CloneCopiesOrLogsItsFailure) {
  TTestDish dish;
  dish.Sifr = 12;
  dish.Quantity = 2000;
  // The caller owns the clone, so it goes straight into a unique_ptr. It has the class of its
  // source and even the same GUID, unlike a newly created item.
  std::unique_ptr<TCheckItem> copy(dish.Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->ClassType(), TTestDish::ClassInfo());
  EXPECT_EQ(copy->Sifr, 12);
  EXPECT_EQ(static_cast<TTestDish*>(copy.get())->Quantity, 2000);
  EXPECT_EQ(copy->GetGuidString(), dish.GetGuidString());

  TUncopyable bad;
  // A failed copy does not throw out of Clone: the caller gets null and the error is recorded as
  // 3448, so callers have to check the pointer.
  EXPECT_EQ(bad.Clone(), nullptr);
  EXPECT_EQ(LastError(), 3448);
}

TEST_F(CheckItems, TheListWalksDeepAndReadsItselfFromText) {
  TTestSessions order;
  TTestSession* session = order.AddSession();
  TTestDish* dish = session->AddDish();
  dish->Modifiers()->Add(new TTestModiItem);
  std::vector<std::string> seen;
  // The last argument asks for the deep walk, which visits an item before its children. Without it
  // only the order's own items are visited, here the one session.
  order.ForEachItem(nullptr, [&](TCheckItemList*, void*, TCheckItem* item) { seen.push_back(item->ClassName()); }, true);
  EXPECT_EQ(seen, (std::vector<std::string>{"TTestSession", "TTestDish", "TTestModiItem"}));
  seen.clear();
  order.ForEachItem(nullptr, [&](TCheckItemList*, void*, TCheckItem* item) { seen.push_back(item->ClassName()); }, false);
  EXPECT_EQ(seen.size(), 1u);

  TCheckItemList list;
  static_cast<TTestDish*>(list.Add(new TTestDish))->Quantity = 5;
  std::string text = ObjectToNetString(&list);
  TCheckItemList other;
  other.Add(new TTestModiItem);
  other.Add(new TTestModiItem);
  // Loading replaces what the list held: the two modifiers give way to the single dish from the
  // text.
  other.LoadFromText(text);
  ASSERT_EQ(other.GetCount(), 1);
  EXPECT_EQ(dynamic_cast<TTestDish*>(other.GetItem(0))->Quantity, 5);

  TTestModiItem item;
  item.LoadFromText(ObjectToNetString(static_cast<TCheckItem*>(list.GetItem(0))));
  EXPECT_EQ(item.GetGuidString(), list.GetItem(0)->GetGuidString());
}

}  // namespace
}  // namespace qv::ordertest
