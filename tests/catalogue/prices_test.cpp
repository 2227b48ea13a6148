// Price types and price values loaded from a reference database made from
// the generated script: reading and writing an object's prices through
// its price type, the parent chain (also a looping one), local prices
// standing in for missing ones, and the rules of stored values.
#include "catalogue/menuitems.h"
#include "catalogue/modifiers.h"
#include "catalogue/prices.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

class PricesTest : public CatalogueTest {
 protected:
  // Price types: 1 Hall (child of 2), 2 Base, 3 Costs (NotPrice stored),
  // 4 and 5 each other's parent, 6 Local (allows overridings), 7 Percent
  // (modifiers in percent). Menu items: 1 Soup (usual), 2 Lunch (combo).
  // Modifiers: 1 Cheese (usual), 2 Soup side (takes Soup's price),
  // 3 Cup (combo).
  void Load() {
    ExecRefs(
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
        "  (4, 1, 2, 2, 4, 5000, 0), (5, 1, 6, 2, 1, 250, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    for (int32_t number : {kPriceTypesRefNo, kPricesRefNo, kLocalPricesRefNo})
      if (TReferentCollection* c = FindReferenceByNumber(number)) c->SetRemoteSource(false);
  }
  static TReferentItem* Item(int32_t refNo, int32_t ident) { return FindReferenceByNumber(refNo)->FindItem(ident); }
  static TReferentItem* Dish(int32_t ident) { return Item(10, ident); }
  static TReferentItem* Modifier(int32_t ident) { return Item(kModifiersRefNo, ident); }
  static TPriceType* Type(int32_t ident) { return dynamic_cast<TPriceType*>(Item(kPriceTypesRefNo, ident)); }
  static int64_t Get(TReferentItem* item, int32_t type, int32_t species, int64_t def = 5) {
    return GetObjectPrice(item, type, species, TMoney(def)).value;
  }
};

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
    local->FSpecies = psDish;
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
  const int32_t before = FindReferenceByNumber(kPricesRefNo)->Count();
  EXPECT_EQ(ErrorOf([&] { SetObjectPrice(&loose, 2, psDish, TMoney(7)); }), 0);
  EXPECT_EQ(FindReferenceByNumber(kPricesRefNo)->Count(), before);
  // Without object or price type a value does not validate.
  auto* prices = FindReferenceByNumber(kPricesRefNo);
  auto* bad = prices->CreateNewItem(0);
  EXPECT_EQ(ErrorOf([&] { bad->Post(); }), 4178);
  bad->Cancel();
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
