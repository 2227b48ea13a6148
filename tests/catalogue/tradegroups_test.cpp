// Trade groups loaded from a reference database made from the generated
// script: the affiliation of dishes, categories, modifiers and order types
// in a group with an ancestor, groups whose ancestors loop, the kind flags
// with their linked kinds, the membership properties of the families, and
// the cache in front of the computation with its invalidation.
#include <gtest/gtest.h>

#include "base/tasks/tasks.h"
#include "catalogue/tradecache.h"
#include "catalogue/tradegroups.h"
#include "catalogue_fixture.h"
#include "refs/model/refprops.h"

namespace qv::cattest {
namespace {

class TradeGroupsTest : public CatalogueTest {
 protected:
  // Classifications Kitchen (category Hot) and Reports (category Grill);
  // Soup in Hot, then Grill; Steak in Hot only. Sauces with Ketchup.
  // Group 1 "Base" adds Ketchup; group 2 "Lunch" (ancestor 1) removes Hot,
  // adds Grill and removes the reserved order type; groups 3 and 4 name
  // each other as ancestors.
  void Load(const std::string& extra = "") {
    ExecRefs(
        "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS)\n"
        "  VALUES (1792, 7, 0, 'Kitchen', 7, 3, 0, 0, 0), (1793, 7, 1, 'Hot', 1, 3, 1792, 0, 0),\n"
        "  (2048, 8, 0, 'Reports', 8, 3, 0, 0, 0), (2049, 8, 1, 'Grill', 1, 3, 2048, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, SALEOBJECTTYPE, DBSTATUS) VALUES\n"
        "  (1, 'Soup', 1, 3, 0, 0, 0), (2, 'Steak', 2, 3, 0, 0, 0);\n"
        "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 1793, 1, 0), (2, 2049, 1, 0),\n"
        "  (3, 1793, 2, 0);\n"
        "INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, DBSTATUS) VALUES\n"
        "  (1, 'Sauces', 1, 3, 0, 0, 0);\n"
        "INSERT INTO MODIFIERS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Ketchup', 1, 3, 1, 0);\n"
        "INSERT INTO CHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES\n"
        "  (1, 'Dine in', 1, 3, 0), (10069, 'Reserved', 2, 3, 0);\n"
        "INSERT INTO TRADEGROUPS (SIFR, NAME, CODE, STATUS, TRADEOBJECTS, ANCESTOR, DBSTATUS) VALUES\n"
        "  (1, 'Base', 1, 3, 0, 0, 0), (2, 'Lunch', 2, 3, 0, 1, 0), (3, 'Loop A', 3, 3, 0, 4, 0),\n"
        "  (4, 'Loop B', 4, 3, 0, 3, 0);\n"
        "INSERT INTO TRADEGROUPDETAILS (SIFR, PARENT, FLAG, TRADEOBJECT, OBJECTSIFR, DBSTATUS) VALUES\n"
        "  (1, 1, 0, 3, 1, 0), (2, 2, 1, 1, 1793, 0), (3, 2, 0, 1, 2049, 0), (4, 2, 1, 12, 10069, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    // Edited as on the reference server: the station's copies are read only.
    for (int32_t number : {6, 7, 8, 10, 174}) FindReferenceByNumber(number)->SetRemoteSource(false);
    FindReferenceByNumber(7)->SetMaxIdent(100000);
  }
  TReferentItem* Item(int32_t refNo, int32_t ident) { return FindReferenceByNumber(refNo)->FindItem(ident); }
  TTradeGroup* Group(int32_t ident) { return dynamic_cast<TTradeGroup*>(Item(6, ident)); }
};

TEST_F(TradeGroupsTest, TheAffiliationWalksDetailsCategoriesParentsAndTheAncestor) {
  Load();
  SetTradeGroupCacheEnabled(false);  // the computation itself
  TTradeGroup* lunch = Group(2);
  ASSERT_NE(lunch, nullptr);
  struct {
    int32_t refNo, ident;
    TAffiliationType expected;
  } cases[] = {
      {10, 1, gatParentAdded},       // Hot removes, Grill (its second category) adds
      {10, 2, gatParentRemoved},     // Hot only
      {8, 1793, gatRemoved},         // the category itself
      {8, 1792, gatNone},            // a classification belongs nowhere
      {14, 1, gatAddedInh},          // added by the ancestor
      {15, 1, gatRemovedInh},        // nobody decides
      {32, 10069, gatAdded},         // kept for the system: removing it changes nothing
      {32, 1, gatRemovedInh},
  };
  for (const auto& c : cases) {
    TReferentItem* item = Item(c.refNo, c.ident);
    ASSERT_NE(item, nullptr) << c.refNo << "/" << c.ident;
    EXPECT_EQ(lunch->GetObjectInclusion(item), c.expected) << c.refNo << "/" << c.ident;
  }
  EXPECT_TRUE(lunch->ContainsObject(Item(10, 1)));
  EXPECT_FALSE(lunch->ContainsObject(Item(10, 2)));
  EXPECT_TRUE(lunch->ContainsObject(nullptr));  // not a trade object: no group refuses it
  // Without an ancestor, an object nobody decides does not belong.
  EXPECT_EQ(Group(1)->GetObjectInclusion(Item(10, 2)), gatRemovedInh);
  // Every category taken in by its kind: the dish follows, whatever its details say.
  lunch->SetTradeObjectFlag(toClassifGroup, true);
  EXPECT_EQ(lunch->GetObjectInclusion(Item(10, 2)), gatParentAdded);
  // The ancestor takes in every modifier; a detail of the group itself still wins.
  Group(1)->SetAllModifiers(true);
  EXPECT_EQ(lunch->GetObjectInclusion(Item(14, 1)), gatAddedInh);
  EXPECT_EQ(lunch->GetObjectInclusion(Item(32, 1)), gatRemovedInh);
}

TEST_F(TradeGroupsTest, AncestorsInACycleEndTheWalk) {
  Load();
  SetTradeGroupCacheEnabled(false);
  EXPECT_EQ(Group(3)->GetObjectInclusion(Item(10, 2)), gatRemovedInh);
  Group(4)->SetAllDishes(true);
  EXPECT_EQ(Group(3)->GetObjectInclusion(Item(10, 2)), gatAddedInh);
}

TEST_F(TradeGroupsTest, KindFlagsWriteTheirLinkedKindsAndReachMember31) {
  Load();
  TTradeGroup* base = Group(1);
  base->SetAllModifiers(true);
  EXPECT_EQ(base->GetTradeObjects().Bits(), (1u << toModifier) | (1u << toModiGroup));
  base->SetAllModifiers(false);
  base->SetAllDiscounts(true);
  base->SetAllComboItems(true);
  EXPECT_EQ(base->GetTradeObjects().Bits(), (1u << toDiscount) | (1u << toDiscountType) | (1u << toModifierCombo) |
                                                (1u << toModiGroupCombo));
  base->SetTradeObjectFlag(31, true);
  EXPECT_TRUE(base->GetTradeObjectFlag(31));
  base->SetTradeObjectFlag(32, true);  // beyond the set: nothing
  EXPECT_FALSE(base->GetTradeObjectFlag(32));
  EXPECT_EQ(TradeObjectClass(toDish), TQV7MenuItemUsual::ClassInfo());
  EXPECT_EQ(TradeObjectClass(toBonus), nullptr);
  EXPECT_EQ(GetTradeObjectKind(Item(10, 1)), toDish);
}

TEST_F(TradeGroupsTest, DetailsAreFoundByTheirKeyAndNamedAfterTheirObject) {
  Load();
  auto* details = dynamic_cast<TTradeGroupDetails*>(FindReferenceByNumber(7));
  ASSERT_NE(details, nullptr);
  TTradeGroupDetail* grill = details->GetTradeGroupDetail(toClassifGroup, 2049, 2);
  ASSERT_NE(grill, nullptr);
  EXPECT_EQ(grill->GetIdent(), 3);
  EXPECT_EQ(details->GetDetailFlag(toClassifGroup, 1793, 2), gdfRemove);
  EXPECT_EQ(details->GetDetailFlag(toClassifGroup, 1793, 1), gdfUndefined);
  EXPECT_EQ(details->GetDetailFlag(toDish, 2049, 2), gdfUndefined);  // the kind is part of the key
  EXPECT_EQ(details->DetailAt(details->Count()), nullptr);
  EXPECT_EQ(details->DetailAt(-1), nullptr);
  std::string name;
  grill->GetName(name);
  EXPECT_EQ(name, "Grill");
  grill->ObjectSifr = 999;
  grill->GetName(name);
  EXPECT_EQ(name, "Undefined Detail");
}

TEST_F(TradeGroupsTest, TheFamiliesShowAndSetTheirMembershipPerGroup) {
  Load();
  TReferentItem* steak = Item(10, 2);
  const TPropInfo* inLunch = GetRefPropInfo(steak, "TRADEGROUPS^2");
  ASSERT_NE(inLunch, nullptr);
  EXPECT_EQ(GetOrdProp(steak, inLunch), gatParentRemoved);
  SetOrdProp(steak, inLunch, gatAdded);
  EXPECT_EQ(dynamic_cast<TTradeGroupDetails*>(FindReferenceByNumber(7))->GetDetailFlag(toDish, 2, 2), gdfAdd);
  EXPECT_EQ(GetOrdProp(steak, inLunch), gatAdded);
  for (auto [refNo, ident] : {std::pair{8, 1793}, {14, 1}, {15, 1}, {32, 1}})
    EXPECT_NE(GetRefPropInfo(Item(refNo, ident), "TRADEGROUPS^2"), nullptr) << refNo;
}

TEST_F(TradeGroupsTest, TheCacheKeepsAnswersUntilWhatTheyDependOnChanges) {
  Load("INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Menu', 1, 3, 0);\n"
       "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, [VALUE], DBSTATUS) VALUES (5, 1, 1, 1, 450, 0);\n");
  SetTradeGroupCacheEnabled(true);
  TTradeGroupCache* cache = GetTradeGroupCache();
  TTradeGroup* lunch = Group(2);
  TReferentItem* soup = Item(10, 1);
  EXPECT_EQ(lunch->GetObjectInclusion(soup), gatParentAdded);
  EXPECT_EQ(cache->Get(lunch, soup), gatParentAdded);
  EXPECT_EQ(cache->Get(lunch, nullptr), 0);
  EXPECT_EQ(TTradeGroupCache::GroupKey(lunch), "2;3;0");
  // A changed detail drops the answers of its object and of what lies below it.
  EXPECT_EQ(lunch->GetObjectInclusion(Item(8, 2049)), gatAdded);
  TReferentItem* grill = Item(7, 3);
  grill->Edit();
  SetOrdProp(grill, GetPropInfo(grill, "Flag"), gdfRemove);
  grill->Post();
  EXPECT_EQ(cache->Get(lunch, Item(8, 2049)), 0);
  EXPECT_EQ(cache->Get(lunch, soup), 0);
  EXPECT_EQ(lunch->GetObjectInclusion(soup), gatParentRemoved);
  // A changed price value drops its dish's answers.
  EXPECT_EQ(cache->Get(lunch, soup), gatParentRemoved);
  TReferentItem* value = FindReferenceByNumber(174)->CreateNewItem(5);
  value->Post();
  EXPECT_EQ(cache->Get(lunch, soup), 0);
  // A group whose kinds change is stale: its answers and those of the groups below it go.
  EXPECT_EQ(Group(1)->GetObjectInclusion(Item(10, 2)), gatRemovedInh);
  EXPECT_EQ(lunch->GetObjectInclusion(Item(10, 2)), gatParentRemoved);
  TTradeGroup* base = Group(1);
  base->Edit();
  base->SetAllDishes(true);
  base->Post();
  EXPECT_EQ(cache->Get(base, Item(10, 2)), 0);
  EXPECT_EQ(cache->Get(lunch, Item(10, 2)), 0);
  EXPECT_EQ(base->GetObjectInclusion(Item(10, 2)), gatAddedJointly);
}

TEST_F(TradeGroupsTest, TheCacheTaskFillsTheAnswersOfTheCurrentGroup) {
  Load();
  StopTradeGroupCache();
  int32_t current = 0;
  StartTradeGroupCache([&current] { return current; });
  TTradeGroupCache* cache = GetTradeGroupCache();
  ASSERT_GT(cache->Task(), 0);
  EXPECT_EQ(GetTaskName(cache->Task()), "TradeGroup cache task");
  TaskSleep(100);  // the group is 0: nothing is computed
  EXPECT_EQ(cache->GroupCount(), 0u);
  current = 2;
  // The task looks again within its polling period; the modifiers come last.
  // (Up to 30 s: a loaded machine can starve the task for a while.)
  for (int i = 0; i < 300 && cache->Get(Group(2), Item(14, 1)) == 0; ++i) TaskSleep(100);
  EXPECT_EQ(cache->Get(Group(2), Item(10, 1)), gatParentAdded);
  EXPECT_EQ(cache->Get(Group(2), Item(10, 2)), gatParentRemoved);
  EXPECT_EQ(cache->Get(Group(2), Item(14, 1)), gatAddedInh);
  const int32_t task = cache->Task();
  StopTradeGroupCache();
  EXPECT_FALSE(TradeGroupCacheEnabled());
  const std::string gone = "Undefined task N " + std::to_string(task);
  for (int i = 0; i < 300 && GetTaskName(task) != gone; ++i) TaskSleep(100);
  EXPECT_EQ(GetTaskName(task), gone);
}

TEST(PackedTexts, UnpackTheProgramsLzwPackingAndCountIdleBytes) {
  EXPECT_EQ(UnpackString(""), "");
  // "Hi" as 9-bit codes, least significant bit first, then the end code.
  std::string packed;
  uint32_t bits = 0;
  int count = 0;
  for (uint32_t code : {uint32_t('H'), uint32_t('i'), 256u}) {
    bits |= code << count;
    count += 9;
    while (count >= 8) {
      packed += char(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) packed += char(bits & 0xFF);
  EXPECT_EQ(UnpackString(packed), "Hi");
  EXPECT_EQ(UnpackString(packed, 1), "Hi");
  EXPECT_THROW(UnpackString(std::string(1, 'H')), std::exception);  // the input ends before its end code
  TIdleMemStream stream(10);
  const int64_t before = TIdleMemStream::Counter();
  stream.Write("abcdefghijklmnop", 16);
  EXPECT_LT(TIdleMemStream::Counter(), 10);  // above the threshold it keeps the remainder
  if (before == 0) {
    EXPECT_EQ(TIdleMemStream::Counter(), 6);
  }
}

}  // namespace
}  // namespace qv::cattest
