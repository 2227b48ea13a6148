// Price types and price values loaded from a reference database made from
// the generated script: reading and writing an object's prices through
// its price type, the parent chain (also a looping one), local prices
// standing in for missing ones, and the rules of stored values.
#include <climits>
#include <functional>

#include "base/netstream/comprw.h"
#include "base/object/timeoutscale.h"
#include "catalogue/menuitems.h"
#include "catalogue/modifiers.h"
#include "catalogue/prices.h"
#include "catalogue/qv7load.h"
#include "catalogue_fixture.h"
#include "refs/functions/colldeps.h"
#include "refs/model/refindex.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv::cattest {
namespace {

class PricesTest : public CatalogueTest {
 protected:
  // Price types: 1 Hall (child of 2), 2 Base, 3 Costs (NotPrice stored),
  // 4 and 5 each other's parent, 6 Local (allows overridings), 7 Percent
  // (modifiers in percent). Menu items: 1 Soup (usual), 2 Lunch (combo).
  // Modifiers: 1 Cheese (usual), 2 Soup side (takes Soup's price),
  // 3 Cup (combo).
  void Load(const std::string& extra = "") {
    ExecRefs(extra + std::string(
        "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, FLAGS, PRICETYPETYPE, PARENTPRICETYPE, ALLOWOVERRIDINGS,\n"
        "  DBSTATUS) VALUES (1, 'Hall', 1, 3, 0, 0, 2, 0, 0), (2, 'Base', 2, 3, 0, 0, 0, 0, 0),\n"
        "  (3, 'Costs', 3, 3, 16, 1, 0, 0, 0), (4, 'Loop A', 4, 3, 0, 0, 5, 0, 0), (5, 'Loop B', 5, 3, 0, 0, 4, 0, 0),\n"
        "  (6, 'Local', 6, 3, 0, 0, 0, 1, 0), (7, 'Percent', 7, 3, 2, 0, 0, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, SALEOBJECTTYPE, DBSTATUS) VALUES\n"
        "  (1, 'Soup', 1, 3, 0, 0), (2, 'Lunch', 2, 3, 2, 0);\n"
        "INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, DBSTATUS) VALUES\n"
        "  (1, 'Extras', 1, 3, 0, 0, 0), (2, 'Sides', 2, 3, 0, 1, 0);\n"
        "INSERT INTO MODIFIERS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, DISH, DBSTATUS) VALUES\n"
        "  (1, 'Cheese', 1, 3, 1, 65, 0, 0), (2, 'Soup side', 2, 3, 1, 65, 1, 0), (3, 'Cup', 3, 3, 2, 65, 1, 0);\n"
        "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
        "  (1, 1, 1, 2, 0, 300, 0), (2, 1, 1, 6, 0, 9223372036854775807, 0), (3, 1, 1, 4, 0, 9223372036854775807, 0),\n"
        "  (4, 1, 2, 2, 4, 5000, 0), (5, 1, 6, 2, 1, 250, 0);\n"));
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    for (int32_t number : {kRefPriceTypes, kRefPrices, kLocalPricesRefNo})
      if (TReferentCollection* c = FindReferenceByNumber(number)) c->SetRemoteSource(false);
  }
  static TReferentItem* Item(int32_t refNo, int32_t ident) { return FindReferenceByNumber(refNo)->FindItem(ident); }
  static TReferentItem* Dish(int32_t ident) { return Item(10, ident); }
  static TReferentItem* Modifier(int32_t ident) { return Item(kRefModifiers, ident); }
  static TPriceType* Type(int32_t ident) { return dynamic_cast<TPriceType*>(Item(kRefPriceTypes, ident)); }
  static int64_t Get(TReferentItem* item, int32_t type, int32_t species, int64_t def = 5) {
    return GetObjectPrice(item, type, species, TMoney(def)).value;
  }
  // The formulas' table, made as another part of the program would make it.
  static TReferentCollection* MakeFormulas() {
    TReferentCollection* c = CreateCollection(TPriceFormulas::ClassInfo(), TPriceFormula::ClassInfo(), "",
                                              kRefPriceFormulas, "", false);
    c->SetLoaded(true);
    return c;
  }
  static TPriceFormula* AddFormula(TClass cls, int32_t type, int32_t scope, int32_t filter, const std::string& text) {
    TReferentCollection* c = FindReferenceByNumber(kRefPriceFormulas);
    auto* f = dynamic_cast<TPriceFormula*>(c->CreateNewItem(c->Count() + 1, cls));
    f->SetPriceTypeLink(TLinkToPriceType(type));
    f->SetScope(TFormulaScope(scope));
    f->FFilter = filter;
    TStringList lines;
    lines.SetText(text);
    f->SetFormula(&lines);
    f->Post();
    return f;
  }
  // Posts a change of a price type; a refused change is cancelled.
  template <class F>
  static int32_t Change(TPriceType* type, F&& change) {
    return ErrorOf([&] {
      type->Edit();
      try {
        change();
        type->Post();
      } catch (...) {
        type->Cancel();
        throw;
      }
    });
  }
  static const TPropInfo* RefProp(TClass cls, const std::string& name) {
    TPropList props;
    GetAllPropInfos(cls, props, false, false, true);
    for (const TPropInfo* p : props)
      if (p->Name == name) return p;
    return nullptr;
  }
};

// The key of the prices' index: the price type's and the object's keys
// (sign-flipped, high byte first, so that they sort as numbers) and the
// species byte.
TEST(PriceKeyTest, TheTypeTheObjectAndTheSpeciesInOrder) {
  struct TCase {
    int32_t Type, Object, Species;
  };
  for (const TCase& c : {TCase{0, 0, 0}, TCase{2, 1, 1}, TCase{-1, 300, 6}, TCase{INT32_MIN, INT32_MAX, 255},
                         TCase{0x01020304, -0x01020304, 128}}) {
    SCOPED_TRACE(c.Type);
    EXPECT_EQ(PriceKey(c.Type, c.Object, c.Species),
              IntKey(c.Type) + IntKey(c.Object) + std::string(1, char(uint8_t(c.Species))));
  }
  EXPECT_LT(PriceKey(-1, 5, 0), PriceKey(1, 0, 0));
}

TEST_F(PricesTest, ReadAndWriteAnObjectsPrice) {
  Load();
  TReferentItem* lunch = Dish(2);
  EXPECT_EQ(Get(lunch, 2, psDish), 5);
  SetObjectPrice(lunch, 2, psDish, TMoney(7));
  EXPECT_EQ(Get(lunch, 2, psDish), 7);
  TPrice* stored = FindPriceValue(2, 2, psDish);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->GetInfoClass(), TPriceUsual::ClassInfo());
  // The order-0 key: type, object, species.
  EXPECT_EQ(stored->GetSecondaryOrderKeyOf(0), IntKey(2) + IntKey(2) + std::string(1, '\x01'));
  // An unknown price type has no value and cannot take one.
  EXPECT_EQ(Get(lunch, 99, psDish), 5);
  EXPECT_NE(ErrorOf([&] { SetObjectPrice(lunch, 99, psDish, TMoney(1)); }), 0);
}

TEST_F(PricesTest, LookUpsThroughParentsLocalPricesAndDishes) {
  Load();
  // A local price for the Soup under the type that allows overridings (its
  // central value is the no-price value) and under one that does not.
  auto* locals = FindReferenceByNumber(kLocalPricesRefNo);
  ASSERT_NE(locals, nullptr);
  for (int32_t type : {6, 2}) {
    auto* local = dynamic_cast<TLocalPricesItem*>(locals->CreateNewItem(0));
    ASSERT_NE(local, nullptr);
    local->FObjectID = TLinkToSomeItem(1);
    local->SetSpecies(psDish);
    local->FPriceType = TLinkToPriceType(type);
    local->SetValue(TMoney(type == 6 ? 111 : 222));
    local->Post();
  }
  struct {
    const char* what;
    TReferentItem* item;
    int32_t type, species;
    int64_t expected;
  } cases[] = {
      {"own value", Dish(1), 2, psDish, 300},
      {"from the parent", Dish(1), 1, psDish, 300},
      {"central value wins over a local one", Dish(1), 2, psDish, 300},
      {"local value stands in for no-price", Dish(1), 6, psDish, 111},
      {"parents in a loop: the default", Dish(1), 4, psDish, 5},
      {"price type 0: the default", Dish(1), 0, psDish, 5},
      {"lower limit of a usual dish", Dish(1), 2, psLoLimit, 250},
      {"modifier without a price takes its dish's", Modifier(2), 2, psModifier, 300},
      {"modifier's own default without a dish", Modifier(1), 2, psModifier, 5},
      {"species that does not apply", Modifier(1), 2, psDish, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.item, c.type, c.species), c.expected) << c.what;

  const TObjectPriceRecord r = FillObjectPriceRecord(Dish(1), 2);
  EXPECT_EQ(r.Price.value, 300);
  EXPECT_EQ(r.ConsumPrice.value, 5000);
  EXPECT_EQ(r.LoLimit.value, 250);
  EXPECT_TRUE(HasPriceValue(psDish, r));
  EXPECT_TRUE(HasPriceValue(psLoLimit, r));
  EXPECT_FALSE(HasPriceValue(psDish, FillObjectPriceRecord(Dish(2), 2)));
  // Consumation keeps its discount-or-markup bit (6) without percent.
  EXPECT_EQ(r.Flags & (1u << 6), 1u << 6);
  EXPECT_EQ(r.Flags & (1u << 1), 0u);
}

TEST_F(PricesTest, StoredValueRules) {
  Load();
  // A value equal to the parent's is not stored again.
  SetObjectPrice(Dish(1), 1, psDish, TMoney(300));
  EXPECT_EQ(FindPriceValue(1, 1, psDish), nullptr);
  SetObjectPrice(Dish(1), 1, psDish, TMoney(320));
  EXPECT_EQ(Get(Dish(1), 1, psDish), 320);
  struct {
    const char* what;
    TReferentItem* item;
    int32_t type, species;
    int64_t expected;
  } cases[] = {
      {"dish price is stored positive", Dish(1), 2, psDish, 100},
      {"usual modifier keeps its sign", Modifier(1), 2, psModifier, -100},
      {"combo menu item keeps its sign", Dish(2), 2, psDish, -100},
      {"consumation is stored positive", Dish(1), 2, psConsumation, 100},
  };
  for (const auto& c : cases) {
    SetObjectPrice(c.item, c.type, c.species, TMoney(-100));
    EXPECT_EQ(Get(c.item, c.type, c.species), c.expected) << c.what;
  }
  // A new modifier value of a percent type carries pmPercent.
  SetObjectPrice(Modifier(1), 7, psModifier, TMoney(1500));
  const TObjectPriceRecord r = FillObjectPriceRecord(Modifier(1), 7);
  EXPECT_EQ(r.Price.value, 1500);
  EXPECT_EQ(r.Flags & 1u, 1u);
  // A value that cannot be created (an object without ident) is logged,
  // not stored, and the caller goes on.
  TQV7MenuItemUsual loose;
  const int32_t before = FindReferenceByNumber(kRefPrices)->Count();
  EXPECT_EQ(ErrorOf([&] { SetObjectPrice(&loose, 2, psDish, TMoney(7)); }), 0);
  EXPECT_EQ(FindReferenceByNumber(kRefPrices)->Count(), before);
  // Without object or price type a value does not validate.
  auto* prices = FindReferenceByNumber(kRefPrices);
  auto* bad = prices->CreateNewItem(0);
  EXPECT_EQ(ErrorOf([&] { bad->Post(); }), 4178);
  bad->Cancel();
}

// A price value keeps its species and its stored modifiers packed in one
// byte, any species outside it aside: every species reads back as written
// (through the property and the net stream), and neither value disturbs the
// other, whatever the order they are written in.
TEST_F(PricesTest, SpeciesAndModifiersReadBackAsWritten) {
  Load();
  const uint32_t clear = 1u << pmClearPrice, markup = 1u << pmDiscountMarkup, percent = 1u << pmPercent;
  const uint32_t all = percent | clear | markup | 1u << pmEmptyPriceModif;
  struct TCase {
    int64_t Species;
    int32_t Type;
    uint32_t Written, Read;
  } cases[] = {
      // Type 7 declares modifier values as percentages.
      {psModifier, 7, all, all & ~(1u << pmEmptyPriceModif)},
      {psModifier, 7, 0, percent},
      {psModifier, 2, all, 0},
      {psConsumation, 2, all, markup},
      {psConsumation, 2, clear, 0},
      {psNone, 2, 0, 0},
      {psLoLimit, 2, clear, 0},
      {62, 2, all, 0},
      {63, 2, all, 0},
      {64, 2, markup, 0},
      {1000, 2, all, 0},
      {-1, 2, all, 0},
      {INT32_MIN, 2, 0, 0},
      {INT32_MAX, 2, clear, 0},
  };
  const TPropInfo* species = GetPropInfo(TPriceUsual::ClassInfo(), "Species");
  const TPropInfo* modifiers = GetPropInfo(TPriceUsual::ClassInfo(), "Modifiers");
  ASSERT_TRUE(species && modifiers);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Species);
    for (bool modifiersFirst : {false, true}) {
      TPriceUsual price(40);
      price.FPriceType = TLinkToPriceType(c.Type);
      price.FObjectID = TLinkToSomeItem(1);
      // An earlier species kept aside must not linger.
      SetOrdProp(&price, species, 5000);
      if (modifiersFirst) SetOrdProp(&price, modifiers, c.Written);
      SetOrdProp(&price, species, c.Species);
      if (!modifiersFirst) SetOrdProp(&price, modifiers, c.Written);
      EXPECT_EQ(GetOrdProp(&price, species), c.Species);
      EXPECT_EQ(uint32_t(GetOrdProp(&price, modifiers)), c.Read);
      EXPECT_EQ(price.GetSecondaryOrderKeyOf(0), PriceKey(c.Type, 1, int32_t(c.Species)));
      TPriceUsual copy;
      NetStringToObject(&copy, ObjectToNetString(&price));
      EXPECT_EQ(GetOrdProp(&copy, species), c.Species);
      EXPECT_EQ(uint32_t(GetOrdProp(&copy, modifiers)), c.Read);
    }
  }
  // A species moved back into the byte keeps the modifiers stored beside it.
  TPriceUsual price(41);
  price.FPriceType = TLinkToPriceType(7);
  price.SetModifiers(TPriceModifiers::FromBits(clear));
  price.SetSpecies(TPriceSpecies(300));
  price.SetSpecies(psModifier);
  EXPECT_EQ(price.GetModifiers().Bits(), percent | clear);
}

TEST_F(PricesTest, PriceTypeFlagsAndParents) {
  Load();
  TPriceType* costs = Type(3);
  ASSERT_NE(costs, nullptr);
  EXPECT_EQ(costs->GetInfoClass(), TPriceTypeCosts::ClassInfo());
  EXPECT_TRUE(costs->GetFlags().Contains(ptNotPrice));
  EXPECT_FALSE(costs->GetFlag(ptNotPrice));
  costs->SetFlag(ptLocalDataValues, true);
  EXPECT_TRUE(costs->GetFlag(ptLocalDataValues));
  // A new usual type starts with the consumation and bonus defaults.
  TPriceTypeUsual fresh;
  EXPECT_TRUE(fresh.GetFlag(ptConsumPercent));
  EXPECT_TRUE(fresh.GetFlag(ptUseDefBonusPercent));
  EXPECT_EQ(fresh.FDefBonusPercent.value, 10000);
  // A cost type's new values start as no-price; a usual dish's too.
  EXPECT_EQ(Get(Dish(1), 3, psDish), 5);
  // Making the parent a child of its own child is refused.
  TPriceType* base = Type(2);
  EXPECT_EQ(ErrorOf([&] {
              base->Edit();
              try {
                base->SetParentPriceType(TLinkToPriceTypeUsual(1));
                base->Post();
              } catch (...) {
                base->Cancel();
                throw;
              }
            }),
            4140);
  EXPECT_EQ(base->ParentPriceTypeItem(), nullptr);
  EXPECT_EQ(Type(1)->ParentPriceTypeItem(), base);
}

}  // namespace
}  // namespace qv::cattest

namespace qv::cattest {
namespace {

// Price types: 8 'Base' (a draft of a taken name), 9 'Depotra' and 10
// 'Stock' (both Depotra's price), 11 'Not a price' (Depotra's price that
// is not a price). Names of price types are unique.
const char kMorePriceTypes[] =
    "INSERT INTO CLASSINFOS (REFNO, NUM, CINAMEOFCLASS, CINAMESUNIQUE, DBSTATUS) VALUES (19, 1, 'TPriceType', 1, 0);\n"
    "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, FLAGS, PRICETYPETYPE, PARENTPRICETYPE, ALLOWOVERRIDINGS,\n"
    "  DBSTATUS) VALUES (8, 'Base', 8, 1, 0, 0, 0, 0, 0), (9, 'Depotra', 9, 3, 32, 0, 0, 0, 0),\n"
    "  (10, 'Stock', 10, 2, 32, 0, 0, 0, 0), (11, 'Not a price', 11, 2, 48, 0, 0, 0, 0);\n";

TEST_F(PricesTest, PriceTypeChecksAgainstNamesFormulasAndDepotra) {
  Load(kMorePriceTypes);
  MakeFormulas();
  // Hall's script formula uses the draft 8; Percent's uses Base (2).
  AddFormula(TPriceFormulaDoCalc::ClassInfo(), 1, fsClassifier, 0, "Result := P8 * 2;");
  AddFormula(TPriceFormulaDoCalc::ClassInfo(), 7, fsModifier, 0, "Result := U2+10; // not UP2 or P2x");
  TPriceFormula* fixed = AddFormula(TPriceFormulaConsts::ClassInfo(), 6, fsClassifier, 0, "");
  EXPECT_EQ(Type(8)->GetStatus(), rsDraft);
  struct {
    const char* what;
    int32_t type;
    std::function<void()> change;
    int32_t error;
  } cases[] = {
      {"activating a taken name", 8, [] { Type(8)->SetStatus(rsActive); }, 644},
      {"renaming to a taken name", 6, [] { Type(6)->SetItemName("base"); }, 644},
      {"formula uses an inactive type", 1, [] { Type(1)->FAllowOverridings = true; }, 5100},
      {"deactivating a type another's formula uses", 2, [] { Type(2)->SetStatus(rsInactive); }, 589},
      {"local values beside a script formula", 7, [] { Type(7)->SetFlag(ptLocalDataValues, true); }, 7078},
      {"second Depotra price", 10, [] { Type(10)->SetStatus(rsActive); }, 616},
      {"Depotra price that is not a price", 11, [] { Type(11)->FRoundRule = rr5Cents; }, 615},
      {"a type no formula uses may go", 6, [] { Type(6)->SetStatus(rsInactive); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Change(Type(c.type), c.change), c.error) << c.what;
  EXPECT_EQ(Type(8)->GetStatus(), rsDraft);
  EXPECT_EQ(Type(6)->GetItemName(), "Local");
  EXPECT_FALSE(Type(7)->GetFlag(ptLocalDataValues));
  EXPECT_EQ(Type(7)->GetFlags(), TPriceTypeFlags{ptModiPercent});
  // Local values and script formulas exclude each other from both sides.
  EXPECT_EQ(Change(Type(6), [] { Type(6)->SetFlag(ptLocalDataValues, true); }), 0);
  EXPECT_EQ(ErrorOf([&] { fixed->SetCalcType(pfctScript); }), 7077);
  EXPECT_EQ(fixed->GetCalcType(), pfctConsts);
}

TEST_F(PricesTest, ThePrimeCostTypeHasNoParent) {
  Load(
      "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Prices', 0, 0);\n"
      "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, DBSTATUS)\n"
      "  VALUES (330, 'Prime cost price type', 1, 'PrimeCostPriceType', 1, 0, 1, 0);\n");
  EXPECT_EQ(Change(Type(1), [] { Type(1)->FAllowOverridings = true; }), 4142);
  EXPECT_EQ(Change(Type(1), [] { Type(1)->SetParentPriceType(TLinkToPriceTypeUsual(0)); }), 0);
}

// The calls made while a price type is posted wait ten times the short
// time-out; the thread goes back to the plain one afterwards, also when the
// post fails.
int64_t gFactorSeen = 0;
void RecordFactor(TReferentItem*) { gFactorSeen = ThreadTimeoutFactor(); }

TEST_F(PricesTest, PostingAPriceTypeWidensTheTimeOutOfItsOwnCalls) {
  Load(kMorePriceTypes);
  const TDeactivationCheck saved = DeactivationCheckHook;
  DeactivationCheckHook = &RecordFactor;
  EXPECT_EQ(Change(Type(3), [] { Type(3)->SetStatus(rsInactive); }), 0);
  EXPECT_EQ(gFactorSeen, 10);
  EXPECT_EQ(ThreadTimeoutFactor(), 1);
  gFactorSeen = 0;
  EXPECT_EQ(Change(Type(11), [] { Type(11)->FRoundRule = rr5Cents; }), 615);
  EXPECT_EQ(gFactorSeen, 10);
  EXPECT_EQ(ThreadTimeoutFactor(), 1);
  DeactivationCheckHook = saved;
}

TEST_F(PricesTest, FormulaRulesAndNames) {
  Load(
      "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS)\n"
      "  VALUES (1792, 7, 0, 'Kitchen', 7, 3, 0, 0, 0), (1793, 7, 1, 'Hot', 1, 3, 1792, 0, 0);\n");
  MakeFormulas();
  // The calculation kind follows the two flags; each subclass starts with its own.
  TPriceFormulaManual manual;
  TPriceFormulaDoCalc script;
  TPriceFormulaConsts consts;
  EXPECT_EQ(manual.GetCalcType(), pfctManual);
  EXPECT_EQ(script.GetCalcType(), pfctScript);
  EXPECT_EQ(consts.GetCalcType(), pfctConsts);
  EXPECT_EQ(consts.GetInfoClass(), TPriceFormulaConsts::ClassInfo());
  manual.SetFlags(TFormulaFlags{ffFixed, ffManualInput, ffClearPrice});
  EXPECT_EQ(manual.GetCalcType(), pfctManual);
  manual.SetCalcType(pfctScript);
  EXPECT_EQ(manual.GetFlags(), TFormulaFlags{ffClearPrice});
  EXPECT_EQ(manual.GetInfoClass(), TPriceFormulaDoCalc::ClassInfo());

  TPriceFormula* hot = AddFormula(TPriceFormulaConsts::ClassInfo(), 2, fsClassifier, 1793, "");
  TPriceFormula* mod = AddFormula(TPriceFormulaConsts::ClassInfo(), 2, fsModifier, 1, "");
  // A live formula keeps a fixed value positive, but not for modifiers.
  hot->SetFixed(TMoney(-150));
  mod->SetFixed(TMoney(-150));
  EXPECT_EQ(hot->GetFixed().value, 150);
  EXPECT_EQ(mod->GetFixed().value, -150);
  // Only a formula that is not live takes the default mark.
  hot->SetDefault(true);
  EXPECT_FALSE(hot->GetDefault());
  // Priority key: type, species, priority in signed order.
  hot->FPriority = -1;
  EXPECT_EQ(hot->PriorityKey(), IntKey(2) + std::string("\x01\x7F\xFF\xFF\xFF", 5));
  std::string name;
  hot->GetName(name);
  EXPECT_EQ(name.rfind("Hot [", 0), 0u) << name;
  EXPECT_EQ(name.back(), ']');
  // A category a formula prices can not be deactivated.
  auto* category = dynamic_cast<TCustomNamedClassifierItem*>(FindReferenceByNumber(8)->FindItem(1793));
  ASSERT_NE(category, nullptr);
  EXPECT_EQ(ErrorOf([&] { category->ValidateDeactivation(); }), 5093);
  // A new scope drops the filter: nothing names the category any more.
  hot->SetScope(fsLoLimitClassifier);
  EXPECT_EQ(hot->FFilter, 0);
  EXPECT_EQ(uint8_t(hot->PriorityKey()[4]), psLoLimit);
  EXPECT_EQ(ErrorOf([&] { category->ValidateDeactivation(); }), 0);
  hot->GetName(name);
  EXPECT_EQ(name, "Odd Formula");
  TPriceFormulaConsts free;
  free.SetDefault(true);
  free.SetScope(fsBonusClassifier);
  free.GetName(name);
  EXPECT_EQ(name.rfind("Default Formula ", 0), 0u) << name;
}

TEST_F(PricesTest, ConstantsAndLocalValues) {
  ExecLocal("INSERT INTO PRICEVALUES (SIFR, PRICEVALUE, DBSTATUS) VALUES (20, 650, 0);\n");
  Load(
      "INSERT INTO PRICECONSTANTTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Service', 1, 3, 0);\n"
      "INSERT INTO PRICECONSTANTS (SIFR, NAME, ALTNAME, CODE, STATUS, PARENT, VALUE, DBSTATUS) VALUES\n"
      "  (5, 'Tip', 'Pourboire', 5, 3, 1, 1250, 0), (6, 'Discount', '', 6, 3, 1, -5, 0);\n"
      "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, FLAGS, PRICETYPETYPE, DBSTATUS) VALUES\n"
      "  (12, 'Kept locally', 12, 3, 16384, 0, 0);\n"
      "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
      "  (20, 1, 1, 12, 0, 700, 0), (21, 2, 1, 12, 0, 800, 0);\n");
  auto* tip = dynamic_cast<TPriceConstant*>(FindReferenceByNumber(kPriceConstantsRefNo)->FindItem(5));
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->GetScriptConstName(), "C5");
  std::string name;
  tip->GetLangName(0, name);
  EXPECT_EQ(name, "Tip 12.50");
  tip->GetLangName(1, name);
  EXPECT_EQ(name, "Pourboire 12.50");
  FindReferenceByNumber(kPriceConstantsRefNo)->FindItem(6)->GetLangName(1, name);
  EXPECT_EQ(name, "Discount -0.05");

  // The local value of the Soup's price (kept in the local database); the
  // Lunch's has none.
  ASSERT_NE(FindReferenceByNumber(kRefPriceValues), nullptr);
  // Read only while the prices are synchronised with a server.
  EXPECT_EQ(Get(Dish(1), 12, psDish), 5);
  FindReferenceByNumber(kRefPrices)->Synchronised = true;
  EXPECT_EQ(Get(Dish(1), 12, psDish), 650);
  EXPECT_EQ(Get(Dish(2), 12, psDish), 5);
  FindReferenceByNumber(kRefPrices)->Synchronised = false;
}

bool gFromServer = false;
bool FromServer() { return gFromServer; }

TEST_F(PricesTest, RoundingCalculationsAndValuesOutOfTheIndices) {
  Load(
      "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, FLAGS, PRICETYPETYPE, ROUNDRULE, DBSTATUS) VALUES\n"
      "  (13, 'Tens', 13, 3, 0, 0, 2, 0);\n");
  // Prices are rounded by their type unless a server writes them.
  SetObjectPrice(Dish(1), 13, psDish, TMoney(1234));
  EXPECT_EQ(Get(Dish(1), 13, psDish), 1230);
  SetRPCFromServerProc(&FromServer);
  gFromServer = true;
  SetObjectPrice(Dish(1), 13, psDish, TMoney(1234));
  EXPECT_EQ(Get(Dish(1), 13, psDish), 1234);
  SetRPCFromServerProc(nullptr);

  // A value out of the indices is taken up again instead of a second one.
  auto* prices = dynamic_cast<TPrices*>(FindReferenceByNumber(kRefPrices));
  ASSERT_NE(prices, nullptr);
  TPrice* soup = FindPriceValue(1, 2, psDish);
  ASSERT_NE(soup, nullptr);
  prices->RemoveFromIndices(soup);
  EXPECT_EQ(prices->FindOutOfIndices(1, 2, psDish), soup);
  const int32_t count = prices->Count();
  SetObjectPrice(Dish(1), 2, psDish, TMoney(310));
  EXPECT_EQ(prices->Count(), count);
  EXPECT_EQ(soup->GetValue().value, 310);
  prices->AddToIndices(soup);
  EXPECT_EQ(prices->FindOutOfIndices(1, 2, psDish), nullptr);
  EXPECT_EQ(FindPriceValue(1, 2, psDish), soup);
  // Without price calculations a stored object gets a value of its own.
  SetPriceCalculations(false);
  prices->RemoveFromIndices(soup);
  SetObjectPrice(Dish(1), 2, psDish, TMoney(320));
  EXPECT_EQ(prices->Count(), count + 1);
  prices->AddToIndices(soup);
  SetPriceCalculations(true);
}

TEST_F(PricesTest, PricePropertiesOfMenuItemsAndModifiers) {
  // Bonus prices switched off by parameter 248; type 14 is no price.
  Load(
      "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, FLAGS, PRICETYPETYPE, DBSTATUS) VALUES\n"
      "  (14, 'Information', 14, 3, 16, 0, 0);\n"
      "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Prices', 0, 0);\n"
      "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, DBSTATUS)\n"
      "  VALUES (248, 'Bonus prices', 1, 'BonusPrices', 3, 0, 0, 0);\n");
  ApplyAllParameters();
  EXPECT_FALSE(PriceSpeciesSwitchedOn(psBonus));
  EXPECT_TRUE(PriceSpeciesSwitchedOn(psLoLimit));
  const TClass menu = TQV7MenuItemUsual::ClassInfo();
  EXPECT_EQ(RefProp(menu, "PRICETYPES^2(Bonus)"), nullptr);
  const TPropInfo* loLimit = RefProp(menu, "PRICETYPES^2(LoLimit)");
  const TPropInfo* consum = RefProp(menu, "PRICETYPES^2(Consummation)");
  const TPropInfo* dish = RefProp(menu, "PRICETYPES^2");
  ASSERT_TRUE(loLimit && consum && dish);
  // A type that is no price is no key of the optional kinds; a cost type
  // reads as a price.
  EXPECT_EQ(RefProp(menu, "PRICETYPES^14(Consummation)"), nullptr);
  EXPECT_NE(RefProp(menu, "PRICETYPES^14"), nullptr);
  EXPECT_NE(RefProp(menu, "PRICETYPES^3(Consummation)"), nullptr);
  EXPECT_EQ(GetInt64Prop(Dish(1), dish), 300);
  EXPECT_EQ(GetInt64Prop(Dish(1), loLimit), 250);
  EXPECT_EQ(GetInt64Prop(Dish(1), consum), 5000);
  EXPECT_EQ(GetInt64Prop(Dish(2), dish), kNoPrice);
  SetInt64Prop(Dish(2), dish, 990);
  EXPECT_EQ(Get(Dish(2), 2, psDish), 990);
  // A modifier's price: its own species, or its dish's price.
  const TPropInfo* modifier = RefProp(TModifierUsual::ClassInfo(), "PRICETYPES^2");
  ASSERT_NE(modifier, nullptr);
  EXPECT_EQ(GetInt64Prop(Modifier(2), modifier), 300);
  SetInt64Prop(Modifier(1), modifier, -40);
  EXPECT_EQ(GetInt64Prop(Modifier(1), modifier), -40);
  EXPECT_EQ(Get(Modifier(3), 2, psModifierCombo, 5), 300);
}

}  // namespace
}  // namespace qv::cattest
