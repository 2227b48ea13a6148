// Code universes: overlaps, free codes, sequences, checks, the restaurant
// collectors and warehouse codes.
#include <gtest/gtest.h>

#include <string>

#include "refs/model/childcoll.h"
#include "refs/items/codeuniv.h"
#include "refs/items/nameditems.h"
#include "refs/reftest_fixture.h"

namespace qv {
namespace {

// Exercises the code controller on small in-memory collections: which codes it hands out as free,
// which it refuses as taken, and how far uniqueness reaches. The fixture registers collection
// numbers and builds the universes, then a test fills collections whose names tie them to those
// numbers, so a question about number 10 is answered from the items of MENUITEMS. The controller
// is shared state reached through GetCodeController, so settings changed by a test last until
// TearDown frees it. Refusals are compared as error numbers, with 0 for a call that raised none.
class TCoded : public TNamedClassifierItem {
  QV_CLASS_INLINE(TCoded, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  // Published below as ExtCode, the name under which the universes are asked about external codes.
  int32_t GetExtCodeProp() const { return GetExtCode(); }
  void SetExtCodeProp(int32_t v) { SetExtCode(v); }
  std::string DepotraCode;

 private:
  QV_PROPERTIES {
    QV_PROP(ExtCode, GetExtCodeProp, SetExtCodeProp);
    QV_PROP(DepotraCode, DepotraCode, DepotraCode);
  }
};

class TCodedList : public TClassifier {
  QV_CLASS_INLINE(TCodedList, TClassifier)
 public:
  // AddNew creates items of this class, and the fixture's Item casts them to TCoded unchecked, so
  // the two must stay in step.
  TCodedList() { SetItemClass(TCoded::ClassInfo()); }
};

// The catalogue's restaurants (60), cash groups (70) and cash stations (71),
// declared as the catalogue declares them: each names its parent collection
// and links to its parent through PARENT.
class TRestaurant : public TNamedClassifierItem {
  QV_CLASS_INLINE(TRestaurant, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
};
class TRestaurants : public TClassifier {
  QV_CLASS_INLINE(TRestaurants, TClassifier)
 public:
  TRestaurants() { SetItemClass(TRestaurant::ClassInfo()); }
};
class TCashGroup : public TNamedClassifierItem {
  QV_CLASS_INLINE(TCashGroup, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  // 60 is RESTAURANTS in the fixture, so PARENT holds a restaurant's ident.
  int32_t GetParentRefNo() const override { return 60; }
  int32_t GetParent() const { return FParent; }
  // Goes through SetChildParentProp and not a bare assignment, so that the parent's index of
  // children follows the field.
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }

 private:
  QV_PROPERTIES { QV_PROP(PARENT, GetParent, SetParent); }
  int32_t FParent = 0;
};
class TCashGroups : public TClassifier {
  QV_CLASS_INLINE(TCashGroups, TClassifier)
 public:
  TCashGroups() { SetItemClass(TCashGroup::ClassInfo()); }
};
class TCashStation : public TNamedClassifierItem {
  QV_CLASS_INLINE(TCashStation, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  // 70 is CASHGROUPS, which makes the chain station, group, restaurant: station 3 hangs on group
  // 21, and that on restaurant 2.
  int32_t GetParentRefNo() const override { return 70; }
  int32_t GetParent() const { return FParent; }
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }

 private:
  QV_PROPERTIES { QV_PROP(PARENT, GetParent, SetParent); }
  int32_t FParent = 0;
};
QV_REFERENT_COLLECTION(TCashStations, TCashStation)
QV_CLASS_IMPL(TCashStations)

class CodeUniverseTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    for (auto [n, name] : {std::pair{10, "MENUITEMS"}, {13, "CATEGLIST"}, {14, "MODIFIERS"}, {60, "RESTAURANTS"},
                           {70, "CASHGROUPS"}, {71, "CASHES"}, {77, "NOUNIVERSE"}})
      RefManager().Classes().Register({n, name});
    InitNamedItems();
    InitCodeUniverses();
  }
  void TearDown() override {
    // Drops the universes with whatever the test changed in them, such as a MinCode of 2000 or
    // Unique switched off, so that the next test starts from fresh ones.
    FreeCodeControllers();
    RefsTest::TearDown();
  }
  TCodedList* List(const std::string& name) {
    auto* c = new TCodedList();
    c->SetName(name);
    c->SetWasLoaded(true);
    return c;
  }
  // An extCode of 0 stands for "not given" and becomes 1000 + ident, so item 4 gets 1004 and
  // external codes do not collide by accident. A real 0 has to be set on the item afterwards.
  static TCoded* Item(TCodedList* c, int32_t ident, int32_t code, int32_t extCode = 0) {
    auto* i = static_cast<TCoded*>(c->AddNew(ident));
    i->SetCode(code);
    i->SetExtCode(extCode ? extCode : 1000 + ident);
    i->SetName("item" + std::to_string(ident));
    return i;
  }
  TCodeController& Ctl() { return GetCodeController(); }
};

TEST_F(CodeUniverseTest, OverlappingUniversesAreRefused) {
  // SetUp has already built universes that cover collection 10, and they would overlap with the
  // ones added here.
  Ctl().Clear();
  Ctl().AddUniverse({10, 13}, nullptr, nullptr, "", false, "Code");
  // Collection 10 is the overlap, and the property name matches in spite of its case. The call is
  // refused whole, so 14 gets no universe either.
  EXPECT_THROW(Ctl().AddUniverse({14, 10}, nullptr, nullptr, "", false, "CODE"), Eqv7BasicError);
  EXPECT_EQ(Ctl().FindUniverse(14, "Code"), nullptr);  // nothing registered
  // Overlap counts per property: collection 10 may have a second universe for ExtCode. The empty
  // caption is replaced by the property name.
  TCodeUniverse* ext = Ctl().AddUniverse({10}, nullptr, nullptr, "", false, "ExtCode");
  EXPECT_EQ(ext->Caption, "ExtCode");
  EXPECT_EQ(Ctl().FindUniverse(10, "extcode"), ext);
}

TEST_F(CodeUniverseTest, FreeCodesPreferTheAskedOneElseTheLowestFree) {
  TCodedList* c = List("MENUITEMS");
  for (auto [ident, code] : {std::pair{1, 1}, {2, 2}, {3, 3}, {4, 5}}) Item(c, ident, code);
  // Codes 1, 2, 3 and 5 are in use, so the lowest free one is 4. Asking for 5 or 3 finds them
  // taken and "x" is no number, so these get 4, while 9 is free and is given as asked.
  struct {
    const char* preferred;
    int32_t expected;
  } cases[] = {{"5", 4}, {"9", 9}, {"x", 4}, {"3", 4}};
  for (auto& k : cases) EXPECT_EQ(Ctl().GetFreeCode(10, "Code", 0, nullptr, k.preferred), k.expected) << k.preferred;
  // The item itself is left out: its own code is free for it.
  EXPECT_EQ(Ctl().GetFreeCode(10, "Code", 0, c->FindItem(4), "5"), 5);
  // MinCode is a floor for the preferred code too: 7 is unused but below 2000, so the answer is
  // 2000. The external codes in use are 1001 to 1004.
  Ctl().FindUniverse(10, "ExtCode")->MinCode = 2000;
  EXPECT_EQ(Ctl().GetFreeCode(10, "ExtCode", 0, nullptr, "7"), 2000);
}

TEST_F(CodeUniverseTest, SequencesRiseAndPassOverNewItems) {
  int32_t first = Ctl().NextFreeCode(10, "Code");
  // Nothing was stored since the first call, so the sequence itself must remember what it gave
  // out.
  int32_t second = Ctl().NextFreeCode(10, "Code");
  EXPECT_GT(second, first);
  EXPECT_THROW(Ctl().NextFreeCode(10, "MagnCardType"), Exception);
  TCodedList* c = List("MENUITEMS");
  // Takes the very code the sequence would give next. If the calls above gave 1 and 2, this item
  // holds 3 and the next answer has to be 4.
  TCoded* fresh = Item(c, 1, second + 1);
  fresh->SetFlag(rifNew, true);
  EXPECT_EQ(Ctl().NextFreeCode(10, "Code"), second + 2);
  // A new item does not block another item's check.
  TCoded* other = Item(c, 2, second + 1);
  EXPECT_NO_THROW(Ctl().CheckUniqueCode(other, "Code", false, second + 1));
  // Also forgets how far the sequence had risen, so numbering starts again at 1.
  Ctl().Clear();
  EXPECT_EQ(Ctl().NextFreeCode(10, "Code"), 1);
}

TEST_F(CodeUniverseTest, ChecksOfInvalidTakenAndDeletedCodes) {
  TCodedList* plain = List("NOUNIVERSE");
  TCoded* p = Item(plain, 1, 0);
  // Code 0 is invalid in itself: the check raises 491 even for a collection that has no universe.
  EXPECT_EQ(ErrorOf([&] { Ctl().CheckItemCode(p, "Code", 0); }), 491);
  TCodedList* c = List("MENUITEMS");
  Item(c, 1, 7);
  TCoded* b = Item(c, 2, 8);
  EXPECT_EQ(ErrorOf([&] { Ctl().CheckUniqueCode(b, "Code", false, 7); }), 462);
  // Deleted: Code's universe leaves deleted items out, ExtCode's keeps them.
  EXPECT_EQ(ErrorOf([&] { Ctl().CheckUniqueCode(b, "Code", true, 7); }), 0);
  // Replaces the default 1001, so that item 1 is the holder of the external code checked next.
  static_cast<TCoded*>(c->FindItem(1))->SetExtCode(55);
  EXPECT_EQ(ErrorOf([&] { Ctl().CheckUniqueCode(b, "ExtCode", true, 55); }), 462);
  // Without Unique, codes are shared freely.
  Ctl().FindUniverse(10, "ExtCode")->Unique = false;
  EXPECT_EQ(ErrorOf([&] { Ctl().CheckUniqueCode(b, "ExtCode", false, 55); }), 0);
}

TEST_F(CodeUniverseTest, ExternalCodesOfTheMenuShareOneNumberingWhenAsked) {
  TCodedList* dishes = List("MENUITEMS");
  TCodedList* categories = List("CATEGLIST");
  Item(dishes, 1, 1, 500);
  TCoded* cat = Item(categories, 1, 2, 600);
  // Both collections use ident 1, but the dish's 500 does not yet count against a category.
  EXPECT_EQ(ErrorOf([&] { Ctl().CheckUniqueCode(cat, "ExtCode", false, 500); }), 0);
  // Builds the universes anew with the option, leaving the items alone; now the dish's 500 blocks
  // the same external code for the category.
  InitCodeUniverses(uucDishMenuUniqueCodes);
  EXPECT_EQ(ErrorOf([&] { Ctl().CheckUniqueCode(cat, "ExtCode", false, 500); }), 462);
}

TEST_F(CodeUniverseTest, CashStationCodesAreUniqueWithinOneRestaurant) {
  // A static member that outlives the fixture, so the test sets it back to null at its end.
  TCustomCodesSupp::CashStationClass = TCashStation::ClassInfo();
  auto* cashes = new TCashStations();
  cashes->SetName("CASHES");
  auto* groups = new TCashGroups();
  groups->SetName("CASHGROUPS");
  groups->LeafCollections().AddLeafCollection(cashes);
  auto* restaurants = new TRestaurants();
  restaurants->SetName("RESTAURANTS");
  restaurants->LeafCollections().AddLeafCollection(groups);
  for (int32_t r : {1, 2}) static_cast<TRestaurant*>(restaurants->AddNew(r))->SetName("r");
  // Groups 11 and 12 belong to restaurant 1 and group 21 to restaurant 2, so two stations can
  // differ in group and still share a restaurant.
  for (auto [g, r] : {std::pair{11, 1}, {12, 1}, {21, 2}}) static_cast<TCashGroup*>(groups->AddNew(g))->SetParent(r);
  auto station = [&](int32_t ident, int32_t group, int32_t code) {
    auto* s = static_cast<TCashStation*>(cashes->AddNew(ident));
    s->SetParent(group);
    s->SetName("station" + std::to_string(ident));
    s->SetCode(code);
    return s;
  };
  station(1, 11, 3);
  TCashStation* sameRestaurant = station(2, 12, 4);
  TCashStation* otherRestaurant = station(3, 21, 3);
  cashes->SetWasLoaded(true);
  groups->SetWasLoaded(true);
  restaurants->SetWasLoaded(true);
  // The checks below depend on the climb from station to restaurant, so the first step of it is
  // confirmed before them.
  ASSERT_NE(sameRestaurant->GetMainParent(), nullptr);
  EXPECT_EQ(ErrorOf([&] { Ctl().CheckUniqueCode(otherRestaurant, "Code", false, 3); }), 0);
  // Station 1 holds 3 in group 11 and this station sits in group 12, but both groups are in
  // restaurant 1.
  EXPECT_EQ(ErrorOf([&] { Ctl().CheckUniqueCode(sameRestaurant, "Code", false, 3); }), 462);
  // Code 3 is held by the asking station itself and by one in the other restaurant, and neither
  // stands in the way.
  EXPECT_EQ(Ctl().GetFreeCode(71, "Code", 0, otherRestaurant, "3"), 3);
  TCustomCodesSupp::CashStationClass = nullptr;
}

TEST_F(CodeUniverseTest, WarehouseCodesAreFourBase62Symbols) {
  TCodedList* c = List("MENUITEMS");
  std::string code;
  // "?" asks for no particular code, so the lowest one is given.
  GetDepotra4CodeController().findFreeCode(10, "?", code);
  EXPECT_EQ(code, "0000");
  Item(c, 1, 1)->DepotraCode = "";  // counts as 0000
  GetDepotra4CodeController().findFreeCode(10, "?", code);
  EXPECT_EQ(code, "0001");
  // Five symbols do not fit the four of a warehouse code, so the wish is dropped and the lowest
  // free code comes back.
  GetDepotra4CodeController().findFreeCode(10, "12345", code);
  EXPECT_EQ(code, "0001");
  // A shorter wish is padded on the left with zeros.
  GetDepotra4CodeController().findFreeCode(10, "zz", code);
  EXPECT_EQ(code, "00zz");
  TStringList values;
  // The item's ordinary code is the wish for the warehouse code: 42 is padded to 0042, although
  // 0001 would be the lowest free one.
  values.Add("Code=42");
  ListDepotraCode(&values);
  FillDepotraCode(10, &values);
  EXPECT_EQ(values.Values("DepotraCode"), "0042");
}

}  // namespace
}  // namespace qv
