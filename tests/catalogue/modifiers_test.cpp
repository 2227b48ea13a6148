// Modifiers, modifier groups, schemes and scheme details loaded from a
// reference database made from the generated script: the options' rules
// on a live modifier, combo modifiers, the kinds of groups and schemes
// with their preset answers, and the details' limits, names and defaults.
#include <functional>

#include "catalogue/modifiers.h"
#include "catalogue_fixture.h"
#include "refs/functions/qv7func.h"

namespace qv::cattest {
namespace {

class ModifiersTest : public CatalogueTest {
 protected:
  // Groups: 1 Doneness (usual), 2 Sides (combo), 3 Extras (container), 4
  // Sauces (usual, no modifiers, offered by a detail), 5 Empty (usual).
  // Schemes: 1 Steak (usual), 2 Menu (combo), 3 Sets (container).
  void Load() {
    ExecRefs(
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Fries', 1, 3, 0);\n"
        "INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, PROMPT, DBSTATUS) VALUES\n"
        "  (1, 'Doneness', 1, 3, 0, 0, 'How cooked?', 0), (2, 'Sides', 2, 3, 0, 1, '', 0),\n"
        "  (3, 'Extras', 3, 3, 0, 2, '', 0), (4, 'Sauces', 4, 3, 3, 0, '', 0), (5, 'Empty', 5, 3, 3, 0, '', 0);\n"
        "INSERT INTO MODIFIERS (SIFR, NAME, CODE, STATUS, PARENT, SORTNUM, MAXONEDISH, FLAGS, DISH, DBSTATUS) VALUES\n"
        "  (1, 'Rare', 1, 3, 1, 10, 1, 65, 0, 0), (2, 'Well done', 2, 3, 1, 5, 1, 65, 0, 0),\n"
        "  (3, 'No side', 3, 1, 2, 10, 1, 321, 0, 0), (4, 'Fries', 4, 3, 2, 20, 1, 65, 1, 0);\n"
        "INSERT INTO MODISCHEMES (SIFR, NAME, CODE, STATUS, PARENT, MODISCHEMETYPE, DBSTATUS) VALUES\n"
        "  (1, 'Steak', 1, 3, 0, 0, 0), (2, 'Menu', 2, 3, 0, 1, 0), (3, 'Sets', 3, 3, 0, 2, 0);\n"
        "INSERT INTO MODISCHEMEDETAILS (SIFR, NAME, STATUS, MODISCHEME, MODIGROUP, FLAGS, UPLIMIT, DOWNLIMIT,\n"
        "  SORTNUM, DEFAULTMODIFIER, DBSTATUS) VALUES\n"
        "  (1, 'd1', 3, 1, 1, 0, 1, 1, 10, 0, 0), (2, 'd2', 1, 2, 2, 0, 1, 0, 10, 0, 0),\n"
        "  (3, 'd3', 3, 1, 0, 0, 0, 0, 20, 0, 0), (4, 'Own name', 3, 1, 99, 0, 0, 0, 30, 0, 0),\n"
        "  (5, 'd5', 3, 1, 4, 0, 0, 0, 40, 2, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  template <class T>
  static T* Item(int32_t refNo, int32_t ident) {
    return dynamic_cast<T*>(FindReferenceByNumber(refNo)->FindItem(ident));
  }
  TModifier* Modifier(int32_t ident) { return Item<TModifier>(14, ident); }
  TModiSchemeDetail* Detail(int32_t ident) { return Item<TModiSchemeDetail>(17, ident); }
  static uint32_t Bits(std::initializer_list<int32_t> members) {
    uint32_t bits = 0;
    for (int32_t m : members) bits |= 1u << m;
    return bits;
  }
};

TEST_F(ModifiersTest, OptionRulesOnALiveModifier) {
  Load();
  TModifier* m = Modifier(1);
  ASSERT_NE(m, nullptr);
  struct {
    const char* what;
    std::initializer_list<int32_t> start;
    std::function<void(TModifier*)> change;
    std::initializer_list<int32_t> expected;
  } cases[] = {
      {"ReplaceName drops AddToName", {moSaveInCheck, moAddToName}, [](TModifier* x) { x->SetModiFlag(moReplaceName, true); },
       {moSaveInCheck, moReplaceName}},
      {"AddToName drops ReplaceName", {moSaveInCheck, moReplaceName}, [](TModifier* x) { x->SetModiFlag(moAddToName, true); },
       {moSaveInCheck, moAddToName}},
      {"both in one write: walked upwards", {moSaveInCheck},
       [](TModifier* x) { x->SetModiFlags(TModiOptions::FromBits(Bits({moSaveInCheck, moAddToName, moReplaceName}))); },
       {moSaveInCheck, moReplaceName}},
      {"no SaveInCheck, no name changes", {moSaveInCheck, moAddToName},
       [](TModifier* x) { x->SetModiFlag(moSaveInCheck, false); }, {}},
      {"format input needs input", {}, [](TModifier* x) { x->SetModiFlag(moFormatInputName, true); },
       {moInputName, moFormatInputName}},
      {"no input, no format input", {moInputName, moFormatInputName},
       [](TModifier* x) { x->SetModiFlag(moInputName, false); }, {}},
      {"limited quantity needs MaxOneDish", {}, [](TModifier* x) {
         x->FMaxOneDish = 0;
         x->SetModiFlag(moLimitedQnt, true);
       }, {}},
      {"limited quantity with MaxOneDish 0 through the set", {}, [](TModifier* x) {
         x->FMaxOneDish = 0;
         x->SetModiFlags(TModiOptions::FromBits(Bits({moLimitedQnt, moOpenPrice})));
       }, {moOpenPrice}},
      {"members up to 15", {}, [](TModifier* x) { x->SetModiFlag(15, true); }, {15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m->FMaxOneDish = 1;
    m->SetModiFlags(TModiOptions::FromBits(0));
    m->SetModiFlags(TModiOptions::FromBits(Bits(c.start)));
    ASSERT_EQ(m->GetModiFlags().Bits(), Bits(c.start));
    c.change(m);
    EXPECT_EQ(m->GetModiFlags().Bits(), Bits(c.expected));
  }
  // The indexed Boolean properties go through the same rules.
  m->SetModiFlags(TModiOptions::FromBits(Bits({moSaveInCheck, moAddToName})));
  SetOrdProp(m, GetPropInfo(m, "ReplaceName"), 1);
  EXPECT_EQ(GetOrdProp(m, GetPropInfo(m, "AddToName")), 0);
  EXPECT_EQ(GetOrdProp(m, GetPropInfo(m, "ReplaceName")), 1);

  // Not live: stored as given.
  TModifierUsual loose;
  EXPECT_EQ(loose.FMaxOneDish, 1);
  EXPECT_EQ(loose.GetModiFlags().Bits(), 65u);
  loose.SetModiFlags(TModiOptions::FromBits(Bits({moAddToName, moReplaceName})));
  EXPECT_EQ(loose.GetModiFlags().Bits(), Bits({moAddToName, moReplaceName}));
}

TEST_F(ModifiersTest, UsualAndComboModifiers) {
  Load();
  TModifier* rare = Modifier(1);
  TModifier* noSide = Modifier(3);
  TModifier* fries = Modifier(4);
  EXPECT_EQ(rare->GetInfoClass(), TModifierUsual::ClassInfo());
  EXPECT_EQ(noSide->GetInfoClass(), TModifierCombo::ClassInfo());
  EXPECT_EQ(rare->GetPriceSpecies(), 4);
  EXPECT_EQ(noSide->GetPriceSpecies(), 5);
  // AddMenuItemPrice (stored in 321 = 0, 6, 8) never holds for a combo modifier.
  EXPECT_TRUE(GetIndexedFlag(noSide->GetModiFlags(), moAddMenuItemPrice));
  EXPECT_FALSE(noSide->GetModiFlag(moAddMenuItemPrice));
  rare->SetModiFlag(moAddMenuItemPrice, true);
  EXPECT_TRUE(rare->GetModiFlag(moAddMenuItemPrice));
  // A combo modifier without its menu item cannot be activated.
  EXPECT_EQ(ErrorOf([&] { noSide->ValidateActivation(); }), 4108);
  EXPECT_EQ(ErrorOf([&] { fries->ValidateActivation(); }), 0);
  EXPECT_EQ(fries->GetDishItem(), FindReferenceByNumber(10)->FindItem(1));
  EXPECT_EQ(rare->GetDishItem(), nullptr);
  // In priority order within the group; by position in the collection.
  auto* modifiers = dynamic_cast<tModifiers*>(FindReferenceByNumber(14));
  ASSERT_NE(modifiers, nullptr);
  std::vector<TReferentItem*> doneness;
  modifiers->GetGroupItems(1, doneness);
  EXPECT_EQ(doneness, (std::vector<TReferentItem*>{Modifier(2), rare}));
  EXPECT_EQ(modifiers->ModifierAt(0), rare);
  EXPECT_EQ(modifiers->ModifierAt(-1), nullptr);
  EXPECT_EQ(modifiers->ModifierAt(modifiers->Count()), nullptr);
}

TEST_F(ModifiersTest, GroupsAndSchemesByKind) {
  Load();
  struct {
    int32_t refNo, ident;
    TClass info;
    uint8_t belowPreset, atPreset;  // the preset answers
  } cases[] = {
      {15, 1, TModiGroupUsual::ClassInfo(), 0x75, 0x04},
      {15, 2, TModiGroupCombo::ClassInfo(), 0x75, 0x04},
      {15, 3, TModiGroupUsualContainer::ClassInfo(), 0x79, 0x08},
      {16, 1, TModiSchemeUsual::ClassInfo(), 0x04, 0x04},
      {16, 2, TModiSchemeCombo::ClassInfo(), 0x04, 0x04},
      {16, 3, TModiSchemeUsualContainer::ClassInfo(), 0x08, 0x08},
      {14, 1, TModifierUsual::ClassInfo(), 0x6D, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info->ClassName());
    TReferentItem* item = FindReferenceByNumber(c.refNo)->FindItem(c.ident);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetInfoClass(), c.info);
    const TPresetRuleInfo& rule = PresetRuleOf(item->ClassType());
    EXPECT_EQ(PresetRestrictionsOf(rule, item, pmNone, pmDealer), c.belowPreset);
    EXPECT_EQ(PresetRestrictionsOf(rule, item, pmDealer, pmDealer), c.atPreset);
  }
  // The trade-object kinds of what a trade group decides about.
  struct {
    int32_t refNo, ident;
    TTradeObj kind;
  } kinds[] = {{15, 1, toModiGroup}, {15, 2, toModiGroupCombo}, {14, 1, toModifier}, {14, 3, toModifierCombo},
               {16, 1, toModiScheme}, {16, 2, toModiScheme}, {16, 3, toModiScheme}};
  for (const auto& k : kinds)
    EXPECT_EQ(GetTradeObjectKind(FindReferenceByNumber(k.refNo)->FindItem(k.ident)), k.kind) << k.refNo << "/" << k.ident;
  TModiGroup root(0);
  EXPECT_EQ(root.GetInfoClass(), TModiGroup::ClassInfo());
  TModiScheme schemeRoot(0);
  EXPECT_EQ(schemeRoot.GetInfoClass(), TModiScheme::ClassInfo());
  // A new item of a kind takes its type (where the tables are edited).
  FindReferenceByNumber(15)->SetRemoteSource(false);
  FindReferenceByNumber(16)->SetRemoteSource(false);
  int32_t ident = 100;
  for (TClass kind : TModiGroups::GetItemClasses()) {
    auto* group = dynamic_cast<TModiGroup*>(FindReferenceByNumber(15)->CreateNewItem(++ident, kind));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetInfoClass(), kind);
    group->Cancel();
  }
  auto* combo = dynamic_cast<TModiScheme*>(FindReferenceByNumber(16)->CreateNewItem(++ident, TModiSchemeComboContainer::ClassInfo()));
  EXPECT_EQ(combo->FModiSchemeType, mstComboContainer);
  combo->Cancel();
  // A group a scheme detail offers has children even without modifiers.
  std::string collection;
  EXPECT_TRUE(Item<TModiGroup>(15, 4)->HasChildren(collection));
  EXPECT_EQ(collection, "MODISCHEMEDETAILS");
  EXPECT_FALSE(Item<TModiGroup>(15, 5)->HasChildren(collection));
  EXPECT_TRUE(Item<TModiGroup>(15, 1)->HasChildren(collection));
}

TEST_F(ModifiersTest, SchemeDetails) {
  Load();
  // Named after the offered group; "Undefined" without one; its own name
  // when the group is missing.
  std::string name;
  Detail(1)->GetName(name);
  EXPECT_EQ(name, "Doneness");
  Detail(3)->GetName(name);
  EXPECT_EQ(name, "Undefined");
  Detail(4)->GetName(name);
  EXPECT_EQ(name, "Own name");
  EXPECT_EQ(Detail(1)->GetReadOnlyName(), "Doneness");
  // A combo scheme's details change the price; details are always active.
  EXPECT_EQ(Detail(2)->GetInfoClass(), TModiSchemeDetailCombo::ClassInfo());
  EXPECT_EQ(Detail(1)->GetInfoClass(), TModiSchemeDetailUsual::ClassInfo());
  EXPECT_TRUE(Detail(2)->GetChangesPrice());
  EXPECT_FALSE(Detail(1)->GetChangesPrice());
  EXPECT_TRUE(Detail(2)->IsActive());
  // The stored default was loaded as it came; a new default sets
  // ReplaceDefModifier, none clears it.
  EXPECT_EQ(Detail(5)->GetDefaultModifier(), 2);
  EXPECT_FALSE(Detail(5)->GetDetailFlags().Contains(msoReplaceDefModifier));
  Detail(1)->SetDefaultModifier(TLinkToModifier(1));
  EXPECT_TRUE(Detail(1)->GetDetailFlags().Contains(msoReplaceDefModifier));
  Detail(1)->SetDefaultModifier(TLinkToModifier(0));
  EXPECT_FALSE(Detail(1)->GetDetailFlags().Contains(msoReplaceDefModifier));

  // The limits: 548 only when both are in use and the upper is below.
  struct {
    std::initializer_list<int32_t> flags;
    uint8_t up, down;
    int32_t error;
  } limits[] = {
      {{msoUpLimited, msoDownLimited}, 1, 2, 548},
      {{msoUpLimited, msoDownLimited}, 2, 2, 0},
      {{msoUpLimited}, 1, 2, 0},
      {{msoDownLimited}, 1, 2, 0},
  };
  for (const auto& c : limits) {
    TModiSchemeDetail* d = Detail(1);
    d->SetDetailFlags(TModiSchemeOptions::FromBits(Bits(c.flags)));
    d->FUpLimit = c.up;
    d->FDownLimit = c.down;
    EXPECT_EQ(ErrorOf([&] { d->Validate(); }), c.error) << int(c.up) << " " << int(c.down);
  }
}

}  // namespace
}  // namespace qv::cattest
