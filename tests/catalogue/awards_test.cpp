// Award and penalty types, check lists and allergens loaded from a reference
// database made from the generated script: the kinds and their clearing
// setters, the preset answers, the rating range and the allergen links of
// menu items and modifiers.
#include "base/errors/errors.h"
#include "base/object/assertion.h"
#include "catalogue/allergens.h"
#include "catalogue/awards.h"
#include "catalogue_fixture.h"
#include "refs/model/refprops.h"

namespace qv::cattest {
namespace {

class AwardsTest : public CatalogueTest {
 protected:
  // Award groups 1 (of a kind of items) and 2; award 1 counts receipts of
  // three objects. Check-list type 1, list 1, item 1. Allergens 1 and 2
  // (2 inactive), menu item 5, modifier 7; menu item 5 carries allergen 1.
  void Load() {
    ExecRefs(
        "INSERT INTO AWARDSPENALTIESGROUPS (SIFR, NAME, STATUS, PARENT, ITEMSKIND, YNXPRESET, DBSTATUS) VALUES\n"
        "  (0, 'All', 3, 0, 0, 0, 0), (1, 'Sales', 3, 0, 178, 3, 0), (2, 'Other', 3, 0, 0, 3, 0);\n"
        "INSERT INTO AWARDSPENALTIESTYPES (SIFR, NAME, STATUS, PARENT, APKIND, CALCRULE, OBJECTKIND, OBJECTID1,\n"
        "  OBJECTID2, OBJECTID3, DBSTATUS) VALUES (1, 'Share', 3, 1, 0, 2, 10, 5, 6, 7, 0);\n"
        "INSERT INTO CHECKLISTTYPES (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (1, 'Shift', 3, 0, 0);\n"
        "INSERT INTO CHECKLISTS (SIFR, NAME, STATUS, PARENT, EVENTS, DBSTATUS) VALUES (1, 'Closing', 3, 1, 1, 0);\n"
        "INSERT INTO CHECKLISTITEMS (SIFR, NAME, STATUS, PARENT, RATING, DBSTATUS) VALUES (1, 'Floor', 3, 1, 3, 0);\n"
        "INSERT INTO ALLERGENS (SIFR, NAME, STATUS, YNXPRESET, DBSTATUS) VALUES\n"
        "  (1, 'Gluten', 3, 3, 0), (2, 'Nuts', 1, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (5, 'Soup', 5, 3, 0);\n"
        "INSERT INTO MODIGROUPS (SIFR, NAME, STATUS, DBSTATUS) VALUES (1, 'Sides', 3, 0);\n"
        "INSERT INTO MODIFIERS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (7, 'Bread', 3, 1, 0);\n"
        "INSERT INTO DISHALLERGENS (SIFR, PARENT, CHILDREF, CHILD, DBSTATUS) VALUES (1, 1, 10, 5, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    // Writable, as the server holds them.
    for (int32_t table : {178, 214}) FindReferenceByNumber(table)->SetRemoteSource(false);
    FindReferenceByNumber(178)->SetMaxIdent(1000);
  }
  static TReferentItem* Item(int32_t table, int32_t ident) { return FindReferenceByNumber(table)->FindItem(ident); }
  TAwardsPenaltiesType* Award(int32_t ident) { return dynamic_cast<TAwardsPenaltiesType*>(Item(178, ident)); }
  // The allergen idents whose rows link the item.
  static std::vector<int32_t> Links(TReferentItem* item) {
    return DishAllergenIndex()->AllergensOf(item->Collection()->Number(), item->GetIdent());
  }
  static int32_t RowCount() { return FindReferenceByNumber(214)->Count(); }
};

// ---- award and penalty types ----------------------------------------------------------

TEST(AwardKinds, TheClassOfEachKindAndRule) {
  const struct {
    TAwardPenaltyKind kind;
    TAwardPenaltyCalcRule rule;
    TClass cls;
  } cases[] = {
      {apkAward, apcrFixed, TFixedAwardType::ClassInfo()},
      {apkAward, apcrReceiptSum, TReceiptSumAwardType::ClassInfo()},
      {apkAward, apcrWorkTimeShift, TWorkTimeShiftAwardType::ClassInfo()},
      {apkAward, apcrReceiptCount, TReceiptCountAwardType::ClassInfo()},
      {apkAward, apcrLateness, TAwardsPenaltiesType::ClassInfo()},
      {apkPenalty, apcrManual, TManualPenaltyType::ClassInfo()},
      {apkPenalty, apcrLateness, TLatenessPenaltyType::ClassInfo()},
      {apkPenalty, apcrWorkTime, TWorkTimePenaltyType::ClassInfo()},
      {apkPenalty, apcrReceiptSum, TAwardsPenaltiesType::ClassInfo()},
      {apkPenalty, apcrReserved6, TAwardsPenaltiesType::ClassInfo()},
  };
  for (const auto& c : cases) {
    TAwardsPenaltiesType t;
    t.FAPKind = c.kind;
    SetOrdProp(&t, GetPropInfo(&t, "CalcRule"), c.rule);
    EXPECT_EQ(t.GetInfoClass(), c.cls) << c.kind << " " << c.rule;
  }
}

TEST_F(AwardsTest, NewTypesTakeTheRuleAndKindOfTheirClass) {
  Load();
  TReferentCollection* types = FindReferenceByNumber(178);
  for (TClass cls : TAwardsPenaltiesTypes::GetItemClasses()) {
    auto* t = dynamic_cast<TAwardsPenaltiesType*>(types->CreateNewItem(0, cls));
    ASSERT_NE(t, nullptr);
    // Each class is the kind of what it makes; the receipt kinds outside
    // the employee awards keep the default kind, an award.
    EXPECT_EQ(t->GetInfoClass(), cls) << cls->ClassName();
    const bool penalty = cls->InheritsFrom(TEmployeePenaltyType::ClassInfo());
    EXPECT_EQ(t->FAPKind, penalty ? apkPenalty : apkAward) << cls->ClassName();
    EXPECT_TRUE(t->FShowProgressBar);
    t->Cancel();
  }
}

TEST_F(AwardsTest, ARuleWithoutReceiptsDropsTheCountedObjects) {
  Load();
  TAwardsPenaltiesType* share = Award(1);
  ASSERT_NE(share, nullptr);
  share->SetCalcRule(apcrReceiptCount);  // still counts receipts
  EXPECT_EQ(int32_t(share->GetobjectKind()), 10);
  EXPECT_EQ(int32_t(share->FobjectID2), 6);
  share->SetCalcRule(apcrFixed);
  EXPECT_EQ(int32_t(share->GetobjectKind()), 0);
  EXPECT_EQ(int32_t(share->FobjectID1) + int32_t(share->FobjectID2) + int32_t(share->FobjectID3), 0);
  share->FobjectID1 = TLinkToSomeItem(9);
  share->SetobjectKind(TLinkToClassInfo(0));  // the same kind keeps its objects
  EXPECT_EQ(int32_t(share->FobjectID1), 9);
}

TEST_F(AwardsTest, PresetAnswersOfGroupsAndAllergens) {
  Load();
  const struct {
    int32_t table, ident;
    TqvPresetMode level;
    uint8_t expected;
  } cases[] = {
      {185, 0, pmYNX, 0x7D},     // the root: protected whatever the level
      {185, 1, pmNone, 0x71},    // a group of a kind of items
      {185, 2, pmNone, 0x7D},    // a group of no kind
      {185, 1, pmReserved2, 0},  // the caller at the group's level
      {213, 1, pmNone, 0x65},    {213, 1, pmReserved2, 0}, {213, 2, pmNone, 0},
  };
  for (const auto& c : cases) {
    auto* item = dynamic_cast<IPresetItem*>(Item(c.table, c.ident));
    ASSERT_NE(item, nullptr) << c.table << "/" << c.ident;
    EXPECT_EQ(item->GetPresetRestrictions(c.level), c.expected) << c.table << "/" << c.ident << " " << c.level;
  }
  // A group's preset mode travels with a copy; an allergen's does not.
  auto* group = dynamic_cast<TAwardPenaltyGroup*>(Item(185, 1));
  TAwardPenaltyGroup groupCopy;
  groupCopy.AssignProperty(group, GetPropInfo(group, "YNXPreset"));
  EXPECT_EQ(groupCopy.GetYNXPreset(), pmReserved2);
  TAllergen allergenCopy;
  allergenCopy.AssignProperty(Item(213, 1), GetPropInfo(Item(213, 1), "YNXPreset"));
  EXPECT_EQ(allergenCopy.GetYNXPreset(), pmNone);
}

// ---- check lists ------------------------------------------------------------------------

TEST_F(AwardsTest, CheckListItemsRateFromZeroToFive) {
  Load();
  auto* item = dynamic_cast<TCheckListItemRefItem*>(Item(101, 1));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetRating(), 3);
  for (auto [written, stored] : {std::pair<int16_t, int16_t>{7, 5}, {-2, 0}, {5, 5}, {0, 0}, {4, 4}}) {
    item->SetRating(written);
    EXPECT_EQ(item->GetRating(), stored) << written;
  }
  auto* list = dynamic_cast<TCheckListRefItem*>(Item(195, 1));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->GetEvents().Contains(clhShiftClosing));
  EXPECT_EQ(int32_t(list->GetLink_Parent()), 1);
}

// ---- allergens ---------------------------------------------------------------------------

TEST_F(AwardsTest, AnItemAddedTwiceIsLinkedOnce) {
  Load();
  TReferentItem* soup = Item(10, 5);
  TReferentItem* bread = Item(14, 7);
  auto* gluten = dynamic_cast<TClassifierItem*>(Item(213, 1));
  EXPECT_EQ(Links(soup), std::vector<int32_t>{1});
  EXPECT_EQ(RowCount(), 1);
  DishAllergenIndex()->AddChild(gluten, soup);
  EXPECT_EQ(RowCount(), 1);
  // A modifier through its reference property: one row however often.
  const TPropInfo* prop = GetRefPropInfo(bread, "ALLERGENS^1");
  ASSERT_NE(prop, nullptr);
  SetOrdProp(bread, prop, 1);
  SetOrdProp(bread, prop, 1);
  EXPECT_EQ(RowCount(), 2);
  EXPECT_EQ(GetOrdProp(bread, prop), 1);
  TDishAllergen* row = DishAllergenIndex()->FindRow(1, 14, 7);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->ChildRef, 14);
  // Both show as the allergen's children.
  std::vector<TReferentItem*> children;
  ListClassifierChildren(gluten, children, nullptr);
  EXPECT_EQ(children, (std::vector<TReferentItem*>{soup, bread}));
  // Unlinking deletes the row.
  SetOrdProp(bread, prop, 0);
  EXPECT_EQ(GetOrdProp(bread, prop), 0);
  EXPECT_EQ(DishAllergenIndex()->FindRow(1, 14, 7), nullptr);
}

// A stored row naming a menu item that is no longer there: the allergen's
// children are the items that exist.
TEST_F(AwardsTest, TheChildrenOfAnAllergenLeaveOutARowWhoseItemIsGone) {
  ExecRefs("INSERT INTO DISHALLERGENS (SIFR, PARENT, CHILDREF, CHILD, DBSTATUS) VALUES (2, 1, 10, 99, 0);\n");
  Load();
  std::vector<TReferentItem*> children;
  ListClassifierChildren(dynamic_cast<TClassifierItem*>(Item(213, 1)), children, nullptr);
  EXPECT_EQ(children, (std::vector<TReferentItem*>{Item(10, 5)}));
}

TEST_F(AwardsTest, RemovingAnUnlinkedItemIsReportedAndChangesNothing) {
  Load();
  TReferentItem* bread = Item(14, 7);
  const int32_t rows = RowCount();
  EXPECT_EQ(ErrorOf([&] { DishAllergenIndex()->RemoveChild(Item(213, 1), bread, false); }), 0);
  EXPECT_EQ(LastError(), 4189);
  EXPECT_EQ(LastErrorMessage(), "Child 7(Bread) not found in 1(Gluten) to remove.");
  EXPECT_EQ(RowCount(), rows);
  EXPECT_EQ(Links(Item(10, 5)), std::vector<int32_t>{1});
}

TEST_F(AwardsTest, TheIndexServesItemsOfItsThousandAndKeysThreeIdents) {
  Load();
  TDishAllergenParentIndex* index = DishAllergenIndex();
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(index->ServesCollection(FindReferenceByNumber(10)));
  EXPECT_TRUE(index->ServesCollection(FindReferenceByNumber(14)));
  EXPECT_FALSE(index->ServesCollection(FindReferenceByNumber(15)));
  EXPECT_EQ(index->MakeStrKey({1, 10, 5}).size(), 12u);
  try {
    index->MakeStrKey({1, 5});
    ADD_FAILURE() << "two idents were taken";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("TDishAllergenParentIndex.MakeStrKey, Length(AIdents) <> 3"),
              std::string::npos);
  }
}

TEST_F(AwardsTest, RowsNameAnExistingItemAndAllergen) {
  Load();
  TReferentCollection* rows = FindReferenceByNumber(214);
  auto* row = dynamic_cast<TDishAllergen*>(rows->CreateNewItem(0));
  ASSERT_NE(row, nullptr);
  row->ChildRef = 10;
  row->Child = 99;
  row->SetParent(1);
  EXPECT_EQ(RaisedText([&] { rows->ValidateItem(row); }), "ChildItem not assigned");
  row->Child = 5;
  row->SetParent(42);
  EXPECT_EQ(RaisedText([&] { rows->ValidateItem(row); }), "ParentItem not assigned");
  row->Cancel();
}

TEST_F(AwardsTest, OnlyActiveAllergensAreOfferedAsProperties) {
  Load();
  TPropList list;
  GetAllPropInfos(TQV7MenuItem::ClassInfo(), list, false, false, true);
  bool gluten = false, nuts = false;
  for (const TPropInfo* p : list) {
    gluten |= SameText(p->Name, "ALLERGENS^1");
    nuts |= SameText(p->Name, "ALLERGENS^2");
  }
  EXPECT_TRUE(gluten);
  EXPECT_FALSE(nuts);
}

}  // namespace
}  // namespace qv::cattest
