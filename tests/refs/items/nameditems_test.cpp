// Named items: names, rights, presets, status, sales terms, currency bans,
// trade-object names and the catalogue's priority collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/netstream/comprw.h"
#include "base/text/qvutils.h"
#include "refs/model/childcoll.h"
#include "refs/items/codeuniv.h"
#include "refs/items/nameditems.h"
#include "refs/model/refactions.h"
#include "refs/model/refprops.h"
#include "refs/model/refservertx.h"
#include "refs/reftest_fixture.h"
#include "refs/testdb.h"
#include "refs/testsync.h"

namespace qv {
namespace {

// Puts named items and their collections through the changes a station or a server makes: naming,
// status changes, copying, linking to parents, loading from a stream and committing. The small
// classes vary the library's bases in a single point or two, such as a parent collection number, a
// published property or a fixed answer, and a test takes the one it needs. A collection gets its
// number from the name the fixture registered, and the code controller looks up items by that
// number. The last fixture repeats the setup as a reference server, with a test database and
// action lists in place of direct calls.
class TDish : public TNamedClassifierItem {
  QV_CLASS_INLINE(TDish, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
};

class TDishes : public TClassifier {
  QV_CLASS_INLINE(TDishes, TClassifier)
 public:
  // AddNew and CreateNewItem build items of this class, which the tests then cast to TDish without
  // a check.
  TDishes() { SetItemClass(TDish::ClassInfo()); }
};

// A tree of groups of one collection (number 11): each names its parent.
class TTreeGroup : public TNamedClassifierItem {
  QV_CLASS_INLINE(TTreeGroup, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  // 11 is the number of the groups' own collection, so a group's parent is another group.
  int32_t GetParentRefNo() const override { return 11; }
  int32_t GetParent() const { return FParent; }
  // Keeps the parent's child index in step with FParent; ForceParent leaves it out on purpose.
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }
  // The link written past the child index (as a damaged record would).
  void ForceParent(int32_t v) { FParent = v; }

 private:
  QV_PROPERTIES { QV_PROP(PARENT, GetParent, SetParent); }
  int32_t FParent = 0;
};
class TTreeGroups : public TClassifier {
  QV_CLASS_INLINE(TTreeGroups, TClassifier)
 public:
  TTreeGroups() { SetItemClass(TTreeGroup::ClassInfo()); }
};

// An ordered catalogue collection of named items.
class TPage : public TNamedClassifierItem {
  QV_CLASS_INLINE(TPage, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  int32_t Priority = 0;

 private:
  // The priority order finds the value by this property name. Reading and writing go straight to
  // the field, so changing the number runs no further code.
  QV_PROPERTIES { QV_PROP(Priority, Priority, Priority); }
};
class TPages : public TPriorityCollection {
  QV_CLASS_INLINE(TPages, TPriorityCollection)
 public:
  TPages() { SetItemClass(TPage::ClassInfo()); }
};

class TPlainNamed : public TNamedItem {
  QV_CLASS_INLINE(TPlainNamed, TNamedItem)
 public:
  using TNamedItem::TNamedItem;
};
QV_REFERENT_COLLECTION(TPlainNameds, TPlainNamed)
QV_CLASS_IMPL(TPlainNameds)

class TOrderType : public TCustomCurrenciesBannedItem {
  QV_CLASS_INLINE(TOrderType, TCustomCurrenciesBannedItem)
 public:
  using TCustomCurrenciesBannedItem::TCustomCurrenciesBannedItem;
  // Stamped into the bans this item creates, which tells them apart from bans made for other kinds
  // of item.
  TCurrencyBanType GetBanType() const override { return cbtUOT; }
};

class TPresetDish : public TDish, public IPresetItem {
  QV_CLASS_INLINE(TPresetDish, TDish)
 public:
  using TDish::TDish;
  // Bits count in dealer mode only. That is the mode GetPresetMode gives in these tests, so
  // CheckPresetEdit sees them.
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override { return mode == pmDealer ? Bits : 0; }
  // Both bases declare the counting methods. Forwarding them to TDish keeps one count for the
  // object, whichever interface a caller holds.
  int32_t _AddRef() override { return TDish::_AddRef(); }
  int32_t _Release() override { return TDish::_Release(); }
  uint8_t Bits = 0;
};

class TDetail : public TTradeObjReferentItem {
  QV_CLASS_INLINE(TDetail, TTradeObjReferentItem)
 public:
  using TTradeObjReferentItem::TTradeObjReferentItem;
  // Switched by the test, because the text for a nameless object depends on the answer.
  bool ShowsTradeObjectKind() override { return Kind; }
  bool Kind = true;
};

class TAlwaysClosed : public IAvailabilityChecker {
 public:
  // Counts its calls, so that a test can tell a refusal by the checker from one by the sales
  // dates, which never reaches it.
  bool IsAvailable(int32_t, int32_t, double, int32_t) override {
    ++Asked;
    return false;
  }
  int Asked = 0;
};

// A dish that also publishes its external code.
class TExtDish : public TDish {
  QV_CLASS_INLINE(TExtDish, TDish)
 public:
  using TDish::TDish;

 private:
  // The accessors give the property a pair of methods to name; the value itself stays with the
  // base class.
  int32_t GetExtCodeProp() const { return GetExtCode(); }
  void SetExtCodeProp(int32_t v) { SetExtCode(v); }
  QV_PROPERTIES { QV_PROP(ExtCode, GetExtCodeProp, SetExtCodeProp); }
};
class TExtDishes : public TClassifier {
  QV_CLASS_INLINE(TExtDishes, TClassifier)
 public:
  TExtDishes() { SetItemClass(TExtDish::ClassInfo()); }
};

// A tree of named groups (collection 12) whose groups take copies of another
// group's children on the server, with an ordered leaf collection of pages.
class TMenuTree : public TClassifier {
  QV_CLASS_INLINE(TMenuTree, TClassifier)
 public:
  TMenuTree() { SetItemClass(TNamedClassifierItem::ClassInfo()); }
  bool IsSpecialTree() override { return true; }
};
class TMenuPage : public TNamedClassifierItem {
  QV_CLASS_INLINE(TMenuPage, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  // Read from a static, so a test can move the parent collection of the whole class with one
  // assignment.
  int32_t GetParentRefNo() const override { return ParentNo; }
  int32_t GetParent() const { return FParent; }
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }
  int32_t Priority = 0;
  // 12 is MENUTREE. The value is shared by the pages of all tests, so TearDown puts it back after
  // a test has set 99.
  static inline int32_t ParentNo = 12;

 private:
  QV_PROPERTIES {
    QV_PROP(PARENT, GetParent, SetParent);
    QV_PROP(Priority, Priority, Priority);
  }
  int32_t FParent = 0;
};
class TMenuPages : public TPriorityCollection {
  QV_CLASS_INLINE(TMenuPages, TPriorityCollection)
 public:
  TMenuPages() { SetItemClass(TMenuPage::ClassInfo()); }
};

class TCurrency : public TNamedClassifierItem {
  QV_CLASS_INLINE(TCurrency, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
};
class TCurrencies : public TClassifier {
  QV_CLASS_INLINE(TCurrencies, TClassifier)
 public:
  TCurrencies() { SetItemClass(TCurrency::ClassInfo()); }
};

class NamedItemsTest : public RefsTest {
 protected:
  // The base fixture goes first, since the manager used here is its business. Collections are
  // later matched to these numbers by name alone.
  void SetUp() override {
    RefsTest::SetUp();
    RefManager().Classes().Register({10, "MENUITEMS"});
    RefManager().Classes().Register({11, "TREEGROUPS"});
    RefManager().Classes().Register({12, "MENUTREE"});
    RefManager().Classes().Register({23, "MENUPAGES"});
    RefManager().Classes().Register({52, "CURRENCIES"});
    InitNamedItems();
    InitCodeUniverses();
  }
  void TearDown() override {
    FreeCodeControllers();
    // The sales test points this global at a checker on its own stack, which is gone by the time
    // the next test runs.
    AvailabilityChecker = nullptr;
    TMenuPage::ParentNo = 12;
    RefsTest::TearDown();
  }
  // The name makes this collection number 10 for the code controller, and marking it loaded lets
  // it serve look-ups without a source of data.
  TDishes* Dishes() {
    auto* c = new TDishes();
    c->SetName("MENUITEMS");
    c->SetWasLoaded(true);
    return c;
  }
  // The item stays a draft, so its code is not checked here, and a test may give two dishes the
  // same one.
  static TDish* Dish(TDishes* c, int32_t ident, int32_t code, const std::string& name = "dish") {
    auto* d = static_cast<TDish*>(c->AddNew(ident));
    d->SetCode(code);
    d->SetName(name);
    return d;
  }
};

TEST_F(NamedItemsTest, NamesAreCutTo40AndTheMainNameIsRequired) {
  // Five characters over the limit, so a name that is not cut shows up as 45 long.
  const std::string longName(45, 'x');
  TPlainNamed plain;
  TDish dish;
  TNameOnlyClassifierItem nameOnly;
  // The three classes come from different bases, and the limit has to hold in each of them.
  for (TReferentItem* item : std::initializer_list<TReferentItem*>{&plain, &dish, &nameOnly}) {
    item->SetName(longName);
    EXPECT_EQ(item->Name(), std::string(40, 'x')) << item->ClassName();
    // Writes the second name through its property, the way code that knows only property names
    // does, so the cut cannot sit in a caller. Language 1 reads it back.
    SetStrProp(item, GetPropInfo(item, "AltName"), longName);
    std::string alt;
    item->GetLangName(1, alt);
    EXPECT_EQ(alt, std::string(40, 'x')) << item->ClassName();
  }
  auto* c = new TPlainNameds();
  c->SetName("PLAINS");
  c->SetLoaded(true);
  auto* item = static_cast<TPlainNamed*>(c->AddNew(5));
  item->SetAltName("alternative");
  // An alternative name does not stand in for the main one. The reverse case below is fine: a main
  // name with an empty alternative.
  EXPECT_EQ(ErrorOf([&] { item->Validate(); }), 533);
  item->SetName("main");
  item->SetAltName("");
  EXPECT_EQ(ErrorOf([&] { item->Validate(); }), 0);
}

TEST_F(NamedItemsTest, RightsAreGrantedByNumber) {
  // Numbers 0 to 253 are granted and 254 and 255 are refused with 610. Outside that range, as with
  // -1 and 256, HasRight says no but CheckRight raises nothing, so the two must not be taken for
  // opposites.
  struct {
    int32_t right;
    bool has;
    int32_t checkError;
  } cases[] = {{-1, false, 0}, {0, true, 0},   {1, true, 0},   {253, true, 0},
               {254, false, 610}, {255, false, 610}, {256, false, 0}};
  for (auto& c : cases) {
    EXPECT_EQ(HasRight(c.right), c.has) << c.right;
    EXPECT_EQ(ErrorOf([&] { CheckRight(c.right); }), c.checkError) << c.right;
  }
  // Object rights have a limit of their own: 15998 is the last number granted here.
  EXPECT_TRUE(HasObjectRight(15998, nullptr, false));
  EXPECT_FALSE(HasObjectRight(15999, nullptr, false));
  EXPECT_EQ(ErrorOf([] { CheckObjectRight(nullptr, 15998); }), 0);
  EXPECT_EQ(GetPresetMode(), pmDealer);
}

TEST_F(NamedItemsTest, PresetRestrictionsRefuseDeletesAndChildren) {
  TPresetDish item;
  item.SetName("preset");
  // Kind 2 is a delete, 3 adds a leaf child and 4 a tree child. A bit stops its own kind only:
  // prNoTreeChildren refuses kind 4 with 516 and lets kind 3 pass. Kind 0 passes even with a bit
  // set.
  struct {
    uint8_t bits;
    int32_t kind;
    int32_t error;
  } cases[] = {{prNoDelete, 2, 513}, {prNoLeafChildren, 3, 516}, {prNoTreeChildren, 4, 516},
               {prNoTreeChildren, 3, 0}, {prNoDelete, 0, 0},      {0, 2, 0}};
  for (auto& c : cases) {
    // One item serves the whole table, because the restrictions are asked for anew at each check.
    item.Bits = c.bits;
    EXPECT_EQ(ErrorOf([&] { CheckPresetEdit(c.kind, &item); }), c.error) << int(c.bits) << " kind " << c.kind;
  }
}

TEST_F(NamedItemsTest, DepartCodeAndDateFormatOrder) {
  TOrderType t;
  // Both ends of the allowed range, 0 to 99, are accepted.
  for (int32_t ok : {0, 99}) {
    t.SetDepartCode(ok);
    EXPECT_EQ(t.GetDepartCode(), ok);
  }
  for (int32_t bad : {-1, 100}) {
    EXPECT_EQ(ErrorOf([&] { t.SetDepartCode(bad); }), 5069) << bad;
    // The refusal comes before the assignment, so the 99 from the loop above is still there.
    EXPECT_EQ(t.GetDepartCode(), 99);
  }
  // The leading part decides: a day gives 1, a month 0 and a year 2. An empty format falls back to
  // 0, and a leading "ee" is ordered like a year.
  struct {
    const char* format;
    int32_t order;
  } formats[] = {{"dd.mm.yyyy", 1}, {"yyyy-mm-dd", 2}, {"MM/dd/yy", 0}, {"", 0}, {"ee/mm", 2}};
  for (auto& f : formats) EXPECT_EQ(GetDateFormatOrder(f.format), f.order) << f.format;
}

TEST_F(NamedItemsTest, CurrencyBansAreReferenceValues) {
  TOrderType t(7);
  EXPECT_TRUE(t.IsCurrencyAllowed(3));
  // A ban is a value in the item's own list. It is stored under the currency's ident, 3, and its
  // ItemIdent points back to the banned item, 7.
  t.SetCurrencyAllowed(3, false);
  EXPECT_TRUE(t.IsBanned(3));
  auto* ban = static_cast<TCurrencyBan*>(t.Bans().FindByIdent(3));
  ASSERT_NE(ban, nullptr);
  EXPECT_EQ(ban->BanType, cbtUOT);
  EXPECT_EQ(ban->ItemIdent, 7);
  t.SetCurrencyAllowed(3, false);  // unchanged: still one ban
  // Setting the same answer twice must not add a second entry, or lifting the ban once would leave
  // the other in force.
  EXPECT_EQ(t.Bans().Count(), 1);
  t.SetCurrencyAllowed(3, true);
  EXPECT_FALSE(t.IsBanned(3));
  // The names a ban's fields go by outside the class differ from the member names, so Ident must
  // keep reading as CURRENCY.
  auto& bans = MetaOf<TFieldedSortCollection>(TCurrencyBans::ClassInfo());
  EXPECT_EQ(bans.GetFieldName("Ident"), "CURRENCY");
  EXPECT_EQ(bans.GetFieldName("ItemIdent"), "ITEMIDENT");
  EXPECT_EQ(TCurrenciesBannedItems().GetFieldName("Bans"), "CurrenciesBans");
}

TEST_F(NamedItemsTest, StatusChangesVerifyCodesOnActivation) {
  TDishes* c = Dishes();
  TDish* a = Dish(c, 1, 5);
  a->SetStatus(rsActive);
  TDish* b = Dish(c, 2, 6);
  // Allowed because b is a draft; the clash is found only when b is activated.
  b->SetCode(5);  // now held by a
  EXPECT_EQ(ErrorOf([&] { b->SetStatus(rsActive); }), 462);
  // The check runs before the status is stored, so a refused activation leaves the draft as it
  // was.
  EXPECT_EQ(b->GetStatus(), rsDraft);
  b->SetStatus(rsDraft);  // its own value: nothing checked
  // Gives back a code of its own, without which the next activation would fail with 462 again.
  b->SetCode(6);
  b->SetStatus(rsActive);
  EXPECT_EQ(b->GetStatus(), rsActive);
  EXPECT_TRUE(IsItemStatusActive(b));
  EXPECT_TRUE(IsNamedStatusItem(b));
  // Deletion here is a status: the object remains and can still be asked, but it no longer counts
  // as usable.
  b->SetStatus(rsDeleted);
  EXPECT_TRUE(b->IsDeleted());
  EXPECT_FALSE(b->IsUsable());
  EXPECT_TRUE(IsItemStatusDeleted(b));
}

// A station with an empty copy loads a server's items from a stream that
// gives Status before ExtCode: the codes are checked once the item is whole,
// so a valid active item loads and a really invalid one is still refused.
TEST_F(NamedItemsTest, ActiveItemsAreCheckedWhenTheStreamHasGivenAllTheirCodes) {
  // The codes belong to the second item; the first always has 1 and 7. The valid case therefore
  // clashes with nothing, and a 0 in either place has to give 491.
  struct Case {
    const char* what;
    int32_t secondCode, secondExtCode;
    int32_t error;
  } cases[] = {
      {"valid codes", 2, 8, 0},
      {"no external code", 2, 0, 491},
      {"no code", 0, 8, 491},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string bytes;
    {
      TExtDishes source;  // an unnamed copy: only the stream matters
      for (int32_t ident : {1, 2}) {
        auto* d = static_cast<TExtDish*>(source.AddNew(ident));
        d->SetName("dish" + std::to_string(ident));
        d->SetCode(ident == 1 ? 1 : k.secondCode);
        d->SetExtCode(ident == 1 ? 7 : k.secondExtCode);
        // With this flag on, SetStatus accepts the item without checking its codes. Otherwise the
        // two invalid cases would fail here, while the source is built, and never reach the load
        // under test.
        d->SetFlag(rifAssignIdent, true);  // as the server's own stored item
        d->SetStatus(rsActive);
        d->SetFlag(rifAssignIdent, false);
      }
      // The bytes are all that leaves this block; the source collection is destroyed with it, so
      // the target cannot lean on its items.
      bytes = ObjectToNetString(&source);
    }
    auto* target = new TExtDishes();
    // A collection made without a capacity is not freed by its last
    // reference unless told: held owns this one.
    target->FreeOnLastRelease = true;
    TIntfPtr<IReferentCollection> held(target);
    target->SetName("MENUITEMS");
    // Loading the second item has to wait with the check until ExtCode has been read. Checked at
    // Status, the valid case would see an external code of 0 and fail with 491.
    EXPECT_EQ(ErrorOf([&] { target->LoadFromStream(bytes, false); }), k.error);
    if (!k.error) {
      ASSERT_EQ(target->Count(), 2);
      auto* second = static_cast<TExtDish*>(target->FindItem(2));
      ASSERT_TRUE(second);
      EXPECT_EQ(second->GetStatus(), rsActive);
      EXPECT_EQ(second->GetExtCode(), 8);
      // Activating by hand still checks at once.
      second->SetStatus(rsDraft);
      second->SetExtCode(0);
      // The delay belongs to loading only. A direct change has no later moment to wait for, so it
      // is refused on the spot.
      EXPECT_EQ(ErrorOf([&] { second->SetStatus(rsActive); }), 491);
    }
    // Gives up the name before held releases the collection, as the next round names a new one
    // MENUITEMS.
    target->SetName("");
  }
}

TEST_F(NamedItemsTest, SalesTermsBoundTheSale) {
  TVisualSalesClassifierItem item;
  // The period runs from 100 up to but not including 200. The two limits are switched on
  // separately, by SetUseSale 0 for the start and 1 for the stop.
  item.SalesTerms_StartSale = 100;
  item.SalesTerms_StopSale = 200;
  // Only the stop is active in the first two checks, so 199.5 passes on the stop date alone.
  item.SetUseSale(1, true);
  EXPECT_FALSE(item.IsSaleAllowed(0, 200));  // equal to the stop: over
  EXPECT_TRUE(item.IsSaleAllowed(0, 199.5));
  item.SetUseSale(1, false);
  item.SetUseSale(0, true);
  // One before the start, with the stop switched off, so the refusal can come from the start date
  // alone.
  EXPECT_FALSE(item.IsSaleAllowed(0, 99));
  TAlwaysClosed checker;
  // Set only now, so the earlier calls are not counted and Asked must end at 1.
  AvailabilityChecker = &checker;
  EXPECT_FALSE(item.IsSaleAllowed(0, 100));  // equal to the start: the checker decides
  EXPECT_EQ(checker.Asked, 1);
  EXPECT_EQ(item.VisualType_BColor, kNoColor);
  EXPECT_EQ(item.GetStatus(), rsDraft);
}

TEST_F(NamedItemsTest, TradeObjectNames) {
  TDishes* c = Dishes();
  // The dish exists but has an empty name, which the second half of the test needs.
  Dish(c, 4, 1, "");
  TDetail d;
  d.TradeObject = toDish;
  d.ObjectSifr = 9;  // no such dish
  // Dish 9 cannot be found and the kind may be shown, which gives this text. Below, the dish is
  // found but nameless and the kind is hidden, which gives the other one.
  EXPECT_EQ(d.Name(), "Undefined Detail");
  d.ObjectSifr = 4;
  d.Kind = false;
  EXPECT_EQ(d.Name(), "Odd Detail");
  EXPECT_EQ(d.GetRefCollName(), "MENUITEMS");
  c->FindItem(4)->SetName("soup");
  // The name is taken from the dish when asked, so the rename shows without touching the detail.
  EXPECT_EQ(d.Name(), "soup");
}

TEST_F(NamedItemsTest, ActivityFollowsTheMainParents) {
  auto* c = new TTreeGroups();
  c->SetName("TREEGROUPS");
  c->SetTreeLinkMode(2);
  // Creates the item that stands above the top groups; a group with parent 0 answers with it as
  // its main parent.
  c->InitRootItem();
  auto group = [&](int32_t ident, int32_t parent) {
    auto* g = static_cast<TTreeGroup*>(c->AddNew(ident));
    g->SetParent(parent);
    g->SetName("group" + std::to_string(ident));
    g->SetCode(ident);
    return g;
  };
  // Parent 0 puts this group under the root, and group 2 goes under it, which makes a chain of
  // three with the root.
  TTreeGroup* top = group(1, 0);
  TTreeGroup* inner = group(2, 1);
  c->SetWasLoaded(true);
  top->SetStatus(rsActive);
  inner->SetStatus(rsActive);
  EXPECT_EQ(inner->GetMainParent(), top);
  EXPECT_EQ(inner->GetMainParentIdent(), 1);
  ASSERT_NE(c->GetRootItem(), nullptr);
  EXPECT_EQ(c->Number(), 11);
  EXPECT_EQ(top->GetMainParent(), static_cast<TReferentItem*>(c->GetRootItem()));
  EXPECT_TRUE(top->GetActiveHierarchy());  // under the root: counts as active parent
  EXPECT_TRUE(inner->GetActiveHierarchy());
  // Only the parent changes. The inner group keeps its own active status, yet the answer that
  // climbs the parents turns false, which is the difference between the two functions checked
  // below.
  top->SetStatus(rsInactive);
  EXPECT_FALSE(inner->GetActiveHierarchy());
  EXPECT_TRUE(IsItemStatusActive(inner));
  EXPECT_FALSE(IsItemActiveInHierarchy(inner));
  EXPECT_EQ(GetClassifierParentRefNo(c), 11);
  // The groups are children within their own collection, so it is also the child collection of a
  // group.
  EXPECT_TRUE(IsChildCollectionOf(top, c, true));
}

TEST_F(NamedItemsTest, ANamedItemAnswersThroughItsInterface) {
  auto* c = new TTreeGroups();
  c->SetName("TREEGROUPS");
  c->SetTreeLinkMode(2);
  c->InitRootItem();
  auto* top = static_cast<TTreeGroup*>(c->AddNew(1));
  top->SetName("top");
  top->SetCode(1);
  auto* inner = static_cast<TTreeGroup*>(c->AddNew(2));
  inner->SetParent(1);
  inner->SetName("inner");
  inner->SetCode(2);
  c->SetWasLoaded(true);
  top->SetStatus(rsActive);
  inner->SetStatus(rsActive);
  TDishes* dishes = Dishes();
  TDish* dish = Dish(dishes, 5, 5);
  inner->GetMainParent();  // fills the main-parent cache, which holds its own count
  // Taken after the call above, since the cache's own count would otherwise look like a reference
  // that was never given back.
  const int32_t innerCount = inner->RefCount(), topCount = top->RefCount(), dishCount = dish->RefCount();
  {
    // Found the way a caller that knows no classes finds it.
    TIntfPtr<IReferentItem> found = static_cast<IReferentCollection*>(c)->iFindByIdent(2);
    // From here the item is used only through the interface, as a caller without the class would
    // use it.
    auto n = QueryIntf<INamedClassifierItem>(found);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->GetIdent(), 2);
    EXPECT_EQ(n->iGetObject(), inner);
    EXPECT_EQ(n->GetMainParentIdent(), 1);
    TIntfPtr<IClassifierItem> parent = n->iGetMainParent();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->iGetObject(), top);
    // The same interface pointer, not merely the same object behind another one, so pointers can
    // be compared.
    EXPECT_EQ(parent.Get(), static_cast<IClassifierItem*>(top));
    EXPECT_TRUE(n->GetActiveHierarchy());
    EXPECT_EQ(n->GetStatus(), rsActive);
    // The pointer named parent holds exactly one count; the comparisons above have kept none.
    EXPECT_EQ(top->RefCount(), topCount + 1);
    top->SetStatus(rsInactive);
    // Activity is worked out at the call, so the interface sees the parent's new status at once
    // while the item's own stays active.
    EXPECT_FALSE(n->GetActiveHierarchy());
    EXPECT_EQ(n->GetStatus(), rsActive);
    EXPECT_EQ(QueryIntf<INamedClassifierItem>(TIntfPtr<IClassifierItem>(parent))->GetStatus(), rsInactive);
    // An item of a class without a parent collection has no main parent.
    TIntfPtr<INamedClassifierItem> d(dish);
    EXPECT_FALSE(d->iGetMainParent());
    EXPECT_EQ(d->GetMainParentIdent(), 0);
    EXPECT_EQ(d->GetStatus(), rsDraft);
    EXPECT_FALSE(d->GetActiveHierarchy());
  }
  // Every reference taken through the interfaces is given back.
  EXPECT_EQ(inner->RefCount(), innerCount);
  EXPECT_EQ(top->RefCount(), topCount);
  EXPECT_EQ(dish->RefCount(), dishCount);
  // A plain reference item implements no named-item interface.
  auto plain = std::make_unique<TPlainNamed>();
  // Going through IReferentItem makes this a question about the object at run time, as an
  // interface caller would put it.
  EXPECT_EQ(dynamic_cast<INamedClassifierItem*>(static_cast<IReferentItem*>(plain.get())), nullptr);
  // Clearing a list of objects leaves named items to their collection too.
  std::vector<TObject*> list{dish};
  // The flag asks for the objects to be freed as well, but the dish belongs to its collection.
  // Freeing it here would leave the collection with a dead pointer.
  ClearList(list, true);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(dishes->FindItem(5), dish);
  EXPECT_EQ(dish->GetIdent(), 5);
}

TEST_F(NamedItemsTest, AFreshChildTakesAFreeCode) {
  auto* c = new TTreeGroups();
  c->SetName("TREEGROUPS");
  c->SetTreeLinkMode(2);
  c->InitRootItem();
  for (int32_t ident : {1, 2}) {
    auto* g = static_cast<TTreeGroup*>(c->AddNew(ident));
    g->SetName("group");
    g->SetCode(ident);
  }
  c->SetWasLoaded(true);
  auto* child = static_cast<TTreeGroup*>(c->CreateNewItem(5));
  child->SetName("child");
  child->SetCode(1);  // held by group 1
  // Adding the child both links it and settles its code: 1 is held by group 1 and 2 by group 2, so
  // it gets 3.
  static_cast<TTreeGroup*>(c->FindItem(1))->AddChild(child, false);
  EXPECT_EQ(child->GetCode(), 3);
  EXPECT_EQ(child->GetParent(), 1);
}

TEST_F(NamedItemsTest, CopiesStartAsDraftsWithFreeCodes) {
  TDishes* c = Dishes();
  TDish* a = Dish(c, 1, 5, "source");
  a->SetStatus(rsActive);
  TDish* b = Dish(c, 2, 6, "target");
  // Source and target have different codes, 5 and 6, so the code found after the copy shows where
  // it came from.
  c->BeginItemCopy();
  // Inside a copy the name is taken over but not the status or the code. The target would
  // otherwise be active at once, under a code the source still holds.
  b->Assign(a);
  c->EndItemCopy();
  EXPECT_EQ(b->Name(), "source");
  EXPECT_EQ(b->GetStatus(), rsDraft);
  EXPECT_EQ(b->GetCode(), 2);  // its ident, free
  // Without a copy in progress the code is copied, and the copied status
  // then verifies it: a's code is taken.
  EXPECT_EQ(ErrorOf([&] { b->Assign(a); }), 462);
  // The refused status was not stored, so the failed assignment does not leave a second active
  // item with code 5.
  EXPECT_EQ(b->GetStatus(), rsDraft);
}

TEST_F(NamedItemsTest, PriorityCollectionsSkipDeletedItemsAndShareByDefault) {
  auto* c = new TPages();
  c->SetName("PAGES");
  // The priorities rise with the idents, so item 2 stands between the other two until it is marked
  // deleted.
  for (auto [ident, prio] : {std::pair{1, 10}, {2, 20}, {3, 30}}) {
    auto* p = static_cast<TPage*>(c->AddNew(ident));
    p->Priority = prio;
    p->SetName("page");
  }
  c->SetWasLoaded(true);
  static_cast<TPage*>(c->FindItem(2))->SetStatus(rsDeleted);
  // Item 2 is still in the order but is stepped over, so the neighbour of 1 is 3.
  EXPECT_EQ(c->NextItemIdent(c->FindItem(1)), 3);
  EXPECT_TRUE(c->IsItemInPriorityOrder(c->FindItem(1)));
  EXPECT_EQ(ErrorOf([&] { c->CheckPriorityPlaceRelease(c->FindItem(1), true); }), 0);
  EXPECT_EQ(c->FindInPriorityOrder(c->FindItem(1)), c->FindItem(1));
  // The item's own key for the priority order equals the order's key.
  EXPECT_EQ(c->FindItem(3)->GetSecondaryOrderKeyOf(-1), IntToPriorityKey(30));
}

TEST_F(NamedItemsTest, AnItemThatIsItsOwnParentLogs4103AtEveryLookUp) {
  auto* c = new TTreeGroups();
  c->SetName("TREEGROUPS");
  c->SetTreeLinkMode(2);
  c->InitRootItem();
  auto* g = static_cast<TTreeGroup*>(c->AddNew(3));
  g->SetName("loop");
  g->SetCode(3);
  c->SetWasLoaded(true);
  g->SetStatus(rsActive);
  // Closes the loop after activation and past SetParent, so the item is sound except for its link
  // to itself.
  g->ForceParent(3);
  // Drops what the setup may have reported, so the count of 4103 covers the look-ups alone.
  ReportedCodes().clear();
  const int32_t count = g->RefCount();
  EXPECT_EQ(g->GetMainParent(), g);
  EXPECT_EQ(g->GetMainParent(), g);
  // Two look-ups give two reports, so the faulty parent is reported anew and not answered silently
  // from the cache.
  EXPECT_EQ(std::count(ReportedCodes().begin(), ReportedCodes().end(), 4103), 2);
  // It holds no count on itself (its collection could never free it).
  EXPECT_EQ(g->RefCount(), count);
  // Its activity does not climb for ever: its own status answers.
  EXPECT_TRUE(g->GetActiveHierarchy());
  // Shows that the true above came from the item's own status and is not a fixed answer for loops.
  g->SetStatus(rsInactive);
  EXPECT_FALSE(g->GetActiveHierarchy());
}

TEST_F(NamedItemsTest, NewItemsTakeTheNextCodesAsAutomaticValues) {
  TStringList listed;
  // "?" marks a value still to be generated. ExtCode is missing for a plain dish because that
  // class does not publish it.
  MetaOf<TReferentItem>(TDish::ClassInfo()).ListAutoValueProps(&listed);
  EXPECT_EQ(listed.CommaText(), "Code=?");
  listed.Clear();
  MetaOf<TReferentItem>(TExtDish::ClassInfo()).ListAutoValueProps(&listed);
  EXPECT_EQ(listed.CommaText(), "Code=?,ExtCode=?");
  // Property names are matched without regard to case.
  EXPECT_TRUE(HasAutoValueProp(TExtDish::ClassInfo(), "extcode"));
  EXPECT_FALSE(HasAutoValueProp(TDish::ClassInfo(), "ExtCode"));
  EXPECT_FALSE(HasAutoValueProp(TPlainNamed::ClassInfo(), "Code"));

  auto* c = new TExtDishes();
  c->SetName("MENUITEMS");
  c->SetMaxIdent(1000);
  for (int32_t ident : {1, 2}) {
    auto* d = static_cast<TExtDish*>(c->AddNew(ident));
    d->SetName("dish");
    d->SetCode(ident);
    d->SetExtCode(ident);
  }
  c->SetWasLoaded(true);
  // Two items created before either is stored still get different codes.
  auto* a = static_cast<TExtDish*>(c->CreateNewItem(0));
  auto* b = static_cast<TExtDish*>(c->CreateNewItem(0));
  // Codes 1 and 2 are stored, so the new items get 3 and 4. The second must not get 3 again,
  // though the first has not been stored yet.
  EXPECT_EQ(a->GetCode(), 3);
  EXPECT_EQ(b->GetCode(), 4);
  EXPECT_EQ(a->GetExtCode(), 3);
  EXPECT_EQ(b->GetExtCode(), 4);
  TStringList values;
  // The entries are found in any case and keep their spelling. The next value is 5, after the 3
  // and 4 just given out, and an entry that is no automatic property keeps its "?".
  values.SetCommaText("code=?,EXTCODE=?,Other=?");
  MetaOf<TReferentItem>(TExtDish::ClassInfo()).FillAutoValueProps(10, &values);
  EXPECT_EQ(values.CommaText(), "code=5,EXTCODE=5,Other=?");
}

TEST_F(NamedItemsTest, ARemoteCopyKeepsTheCodesTheServerGenerates) {
  TDishes* c = Dishes();
  TDish* a = Dish(c, 1, 5, "source");
  TDish* b = Dish(c, 2, 6, "target");
  c->SetSynchronizer(std::make_unique<TRefSynchronizer>(c));
  // Together with the synchronizer this makes the collection a remote copy, which the assertion
  // below confirms before the test goes on.
  c->SyncMode = 1;
  ASSERT_TRUE(c->IsRemote());
  c->BeginItemCopy();
  b->Assign(a);
  c->EndItemCopy();
  EXPECT_EQ(b->Name(), "source");
  // The same copy in a local collection would choose a free code, 2 after the ident. Here the
  // target's own 6 stays, since generating codes is left to the server.
  EXPECT_EQ(b->GetCode(), 6);
  // Makes the collection local again before the fixture takes it down.
  c->SyncMode = 0;
}

TEST_F(NamedItemsTest, ServerCopiesOfOrderedChildrenFollowThePriorityOrder) {
  auto* pages = new TMenuPages();
  pages->SetName("MENUPAGES");
  pages->SetMaxIdent(1000);
  auto* tree = new TMenuTree();
  tree->SetName("MENUTREE");
  // Links the two collections, so that a page's parent is looked for in the tree and a group's
  // children in the pages.
  tree->LeafCollections().AddLeafCollection(pages);
  auto group = [&](int32_t ident) {
    auto* g = static_cast<TNamedClassifierItem*>(tree->AddNew(ident));
    g->SetName("group" + std::to_string(ident));
    g->SetCode(ident);
    return g;
  };
  TNamedClassifierItem* source = group(1);
  TNamedClassifierItem* target = group(2);
  TNamedClassifierItem* refused = group(3);
  // Ident order and priority order differ on purpose: by ident the pages are p30, p10, p20 and by
  // priority p10, p20, p30.
  for (auto [ident, priority] : {std::pair{10, 30}, {11, 10}, {12, 20}}) {
    auto* p = static_cast<TMenuPage*>(pages->AddNew(ident));
    p->SetParent(1);
    p->Priority = priority;
    p->SetName("p" + std::to_string(priority));
    p->SetCode(ident);
  }
  pages->SetWasLoaded(true);
  tree->SetWasLoaded(true);
  EXPECT_EQ(tree->FindParentItem(pages->FindItem(10)), source);

  // Must be set before AssignFromServer, which is to copy the children here as well as the group's
  // own fields.
  target->SetAssignChildsOnServer(true);
  target->AssignFromServer(source, 0, false, "CASH1");
  std::vector<TReferentItem*> copies;
  ListClassifierChildren(target, copies);  // in ident order: the order of creation
  std::vector<std::string> names;
  for (TReferentItem* copy : copies) names.push_back(copy->Name());
  // The copies get rising idents as they are made, so this order shows that the source was walked
  // by priority. A walk by ident would give p30, p10, p20.
  EXPECT_EQ(names, (std::vector<std::string>{"p10", "p20", "p30"}));

  // Pages whose parents live elsewhere refuse the group as their parent.
  TMenuPage::ParentNo = 99;
  ReportedCodes().clear();
  refused->SetAssignChildsOnServer(true);
  // The pages now name collection 99 as their parent, so the copies cannot be put under a group of
  // 12, and 483 is reported where the call could have thrown.
  refused->AssignFromServer(source, 0, false, "CASH1");
  std::vector<TReferentItem*> none;
  ListClassifierChildren(refused, none);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(Reported(483));
  // Three pages and the three copies made for the second group. The refused attempt leaves no
  // stray page behind.
  EXPECT_EQ(pages->Count(), 6);
}

TEST_F(NamedItemsTest, ChildrenPointingAtTheirParentAreNoLinksToIt) {
  auto* pages = new TMenuPages();
  pages->SetName("MENUPAGES");
  auto* tree = new TMenuTree();
  tree->SetName("MENUTREE");
  tree->LeafCollections().AddLeafCollection(pages);
  auto* group = static_cast<TNamedClassifierItem*>(tree->AddNew(1));
  TDishes* dishes = Dishes();
  EXPECT_FALSE(group->AcceptsLinksFrom(pages));  // pages name the tree as their parent collection
  EXPECT_TRUE(group->AcceptsLinksFrom(dishes));  // dishes have no parent collection
  EXPECT_TRUE(group->AcceptsLinksFrom(tree));
  EXPECT_FALSE(group->AcceptsLinksFrom(nullptr));
  TMenuPage::ParentNo = 99;
  // The same collection is accepted once its pages name another parent: the answer depends on the
  // parent number, not on the leaf link.
  EXPECT_TRUE(group->AcceptsLinksFrom(pages));
}

TEST_F(NamedItemsTest, CurrencyBansArePropertiesOfTheActiveCurrencies) {
  auto* currencies = new TCurrencies();
  currencies->SetName("CURRENCIES");
  for (int32_t ident : {1, 2}) {
    auto* x = static_cast<TCurrency*>(currencies->AddNew(ident));
    x->SetName("currency");
    x->SetCode(ident);
  }
  currencies->SetWasLoaded(true);
  // Decides which currencies get a property: 1 appears in the list below, and the draft 2 must
  // not.
  static_cast<TCurrency*>(currencies->FindItem(1))->SetStatus(rsActive);  // 2 stays a draft
  TRefPropTypes kinds;
  MetaOf<TReferentItem>(TOrderType::ClassInfo()).GetRefPropTypes(kinds);
  ASSERT_EQ(kinds.size(), 1u);
  // 52 is CURRENCIES, the collection whose items become the properties.
  EXPECT_EQ(kinds[0].LinkedCollection, 52);
  TPropList list;
  GetAllPropInfos(TOrderType::ClassInfo(), list, false, false, true);
  std::vector<std::string> names;
  for (const TPropInfo* p : list) names.push_back(p->Name);
  // A generated property is named after the collection and the item's ident, joined by "^".
  EXPECT_NE(std::find(names.begin(), names.end(), "CURRENCIES^1"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "CURRENCIES^2"), names.end());

  TOrderType t(7);
  const TPropInfo* allowed = GetRefPropInfo(&t, "CURRENCIES^1");
  ASSERT_NE(allowed, nullptr);
  // The property means "allowed", so an item without bans reads 1.
  EXPECT_EQ(GetOrdProp(&t, allowed), 1);
  // Writing 0 creates the ban with this item's type and writing 1 removes it, so the property and
  // the list of bans cannot disagree.
  SetOrdProp(&t, allowed, 0);
  ASSERT_TRUE(t.IsBanned(1));
  EXPECT_EQ(static_cast<TCurrencyBan*>(t.Bans().FindByIdent(1))->BanType, cbtUOT);
  EXPECT_EQ(GetOrdProp(&t, allowed), 0);
  SetOrdProp(&t, allowed, 1);
  EXPECT_FALSE(t.IsBanned(1));
}

// A tree group on the reference server whose class may refuse deactivation.
class TGuardedGroup : public TTreeGroup {
  QV_CLASS_INLINE(TGuardedGroup, TTreeGroup)
 public:
  using TTreeGroup::TTreeGroup;
  // Scratch copies go straight to the base class and leave no trace in Seen. For a stored group
  // the status is noted first and then perhaps refused, so Seen also shows the attempts that
  // failed.
  void StatusChanging(TRecordStatus& status) override {
    if (HasFlag(rifAssignIdent)) return TTreeGroup::StatusChanging(status);  // a scratch copy
    Seen.push_back(status);
    if (status == rsInactive && Refuse)
      RaiseRefError(525, "Can not deactivate %s '%s' while following item(s) reference it: %s.",
                    {std::string("group"), Name(), std::string("a test")});
    TTreeGroup::StatusChanging(status);
  }
  // Static, because the commit works on items of its own choosing and the test has to see what any
  // of them was asked. SetUp clears it.
  static inline std::vector<TRecordStatus> Seen;
  static inline bool Refuse = false;
};
class TGuardedGroups : public TClassifier {
  QV_CLASS_INLINE(TGuardedGroups, TClassifier)
 public:
  TGuardedGroups() { SetItemClass(TGuardedGroup::ClassInfo()); }
};

class NamedServerTest : public NamedItemsTest {
 protected:
  // Set in the constructor, which runs before SetUp, so the base fixture finds the flag already in
  // place.
  NamedServerTest() { server_ = true; }
  void SetUp() override {
    NamedItemsTest::SetUp();
    RefManager().ServerName = "SRV";
    // The writes carry whole TGuardedGroup objects as streams, and the reader has to be able to
    // create that class.
    RegisterClass<TGuardedGroup>();
    TGuardedGroup::Seen.clear();
    TGuardedGroup::Refuse = false;
  }
  void TearDown() override {
    // The transactions go before the collections they worked on.
    FreeServerTransactions();
    NamedItemsTest::TearDown();
  }
  // A write of the group as a station sends it.
  static void Write(TActionCollection& actions, int32_t ident, TRecordStatus status) {
    TGuardedGroup sent(ident);
    // Marks the object as a scratch copy: its status is set without a check and without an entry
    // in Seen, so only the server's own steps are recorded.
    sent.SetFlag(rifAssignIdent, true);
    sent.SetName("group" + std::to_string(ident));
    sent.SetCode(ident);
    sent.SetStatus(status);
    // Only the bytes go into the action, so sent may end with this function. No parent is set,
    // which suits group 1, as its parent is 0.
    actions.AddAction(otRefWriteRecord, "TREEGROUPS", ident)->Parameter = ObjectToNetString(&sent);
  }
  TTestDatabase db;
};

TEST_F(NamedServerTest, AWriteThatDeletesAnActiveParentDeactivatesItFirst) {
  auto* c = new TGuardedGroups();
  c->SetName("TREEGROUPS");
  c->SetTreeLinkMode(2);
  c->SetItemSaveLoad(&db);
  c->SetSynchronizer(std::make_unique<TTestStationRights>(c));
  c->InitRootItem();
  c->SetLoaded(true);
  // Builds a group in the state a station's write will find: linked, active and posted to the
  // database.
  auto store = [&](int32_t ident, int32_t parent) {
    auto* g = static_cast<TGuardedGroup*>(c->CreateNewItem(ident));
    g->SetName("group" + std::to_string(ident));
    g->SetCode(ident);
    g->SetParent(parent);
    g->SetStatus(rsActive);
    g->Post();
    return g;
  };
  TGuardedGroup* top = store(1, 0);
  store(2, 1);
  ASSERT_EQ(GetLeafItemCount(top), 1);
  // Storing the two groups activated them and was recorded; the checks below are about the commits
  // alone.
  TGuardedGroup::Seen.clear();

  // A write that keeps the group active asks nothing.
  TActionCollection keep;
  Write(keep, 1, rsActive);
  // Commits group 1 with the status it already has, so neither a deactivation nor a deletion may
  // be asked for.
  CommitActions("KASSA1", keep);
  EXPECT_EQ(TGuardedGroup::Seen, std::vector<TRecordStatus>{});

  // A class that refuses the deactivation refuses the deleting write.
  TGuardedGroup::Refuse = true;
  TActionCollection refused;
  Write(refused, 1, rsDeleted);
  EXPECT_EQ(ErrorOf([&] { CommitActions("KASSA1", refused); }), 525);
  EXPECT_EQ(top->GetStatus(), rsActive);
  // The only request is the deactivation. It was refused, so the deletion itself was not reached.
  EXPECT_EQ(TGuardedGroup::Seen, std::vector<TRecordStatus>{rsInactive});

  // A commit that fails after the write leaves the group as it was stored.
  TGuardedGroup::Refuse = false;
  TActionCollection failing;
  Write(failing, 1, rsDeleted);
  // The first action is a good deletion and this second one carries four bytes that are no group,
  // so the commit breaks after work was done. The length is given because the text contains zero
  // bytes.
  failing.AddAction(otRefWriteRecord, "TREEGROUPS", 2)->Parameter = std::string("\x40\0\0\0", 4);
  EXPECT_ANY_THROW(CommitActions("KASSA1", failing));
  // The first write must be undone with the rest, or the server would show a deletion that was not
  // committed.
  EXPECT_EQ(top->GetStatus(), rsActive);

  TActionCollection deleting;
  Write(deleting, 1, rsDeleted);
  // The same deletion as before, now without refusal or a broken companion, goes through.
  CommitActions("KASSA1", deleting);
  EXPECT_EQ(top->GetStatus(), rsDeleted);
}

}  // namespace
}  // namespace qv
