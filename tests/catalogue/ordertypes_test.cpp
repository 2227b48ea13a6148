// Order types, guest types and consumators loaded from a reference database
// made from the generated script: guest counts and labels, the changeable
// types allowed with an unchangeable one, department codes, the currency
// bans of each kind of owner and the consumators' employee.
#include "catalogue/ordertypes.h"
#include "catalogue_fixture.h"
#include "refs/model/refprops.h"

namespace qv::cattest {
namespace {

// Every test first calls Load, which writes a small set of linked rows into the reference database
// and builds the catalogue from them. Item then fetches a live object by reference number and
// ident, and the test drives its setters and reads the result back. The rows are shared by all the
// tests, so changing one value can alter what several of them expect.
class OrderTypesTest : public CatalogueTest {
 protected:
  // Returns void because ASSERT_TRUE requires it; a failed load therefore ends only this helper,
  // not the test that called it.
  void Load() {
    // Both ban rows have ITEMIDENT 1 and differ only in BANTYPE, so they show whether an owner's
    // kind is respected. Department code 120 lies outside the range the setter accepts, and
    // restaurant 1 has STATUS 2 where the other rows have 3.
    ExecRefs(
        "INSERT INTO CHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DEPARTCODE, DBSTATUS) VALUES\n"
        "  (1, 'Dine in', 1, 3, 1, 0), (2, 'Take away', 2, 3, 120, 0), (10069, 'Reserved', 3, 3, 0, 0);\n"
        "INSERT INTO UNCHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DEFAULTCOT, DBSTATUS) VALUES\n"
        "  (1, 'Restaurant', 1, 3, 2, 0);\n"
        "INSERT INTO COTUSAGES (UOT, COT, DBSTATUS) VALUES (1, 1, 0), (1, 2, 0);\n"
        "INSERT INTO CURRENCIESBANS (ITEMIDENT, CURRENCY, BANTYPE, DBSTATUS) VALUES (1, 5, 1, 0), (1, 6, 2, 0);\n"
        "INSERT INTO GUESTTYPES (SIFR, NAME, CODE, STATUS, MINGUESTS, MAXGUESTS, DBSTATUS) VALUES\n"
        "  (1, 'Party', 1, 3, 0, 0, 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, ALTNAME, CODE, STATUS, DBSTATUS) VALUES (4, 'Anna', 'Anne', 4, 3, 0);\n"
        "INSERT INTO CONSUMTYPES (SIFR, NAME, CODE, STATUS, PARENT, EDITRIGHT, DBSTATUS) VALUES (1, 'Staff', 1, 3, 0, 5, 0);\n"
        "INSERT INTO CONSUMATORS (SIFR, NAME, CODE, STATUS, PARENT, CPERCENT, DBSTATUS) VALUES\n"
        "  (1, 'Meals', 1, 3, 1, 5000, 0);\n"
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Closed', 1, 2, 0);\n"
        "INSERT INTO SERVICESCHEMES (SIFR, NAME, CODE, STATUS, RESTAURANT, EDITRIGHT, DBSTATUS) VALUES\n"
        "  (1, 'Common', 1, 3, 0, 6, 0), (2, 'Closed kitchen', 2, 3, 1, 0, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  // Gives null when the item found is of another class than T. The reference number must name an
  // existing collection, because the result of that look-up is used at once.
  template <class T>
  T* Item(int32_t refNo, int32_t ident) {
    return dynamic_cast<T*>(FindReferenceByNumber(refNo)->FindItem(ident));
  }
};

TEST_F(OrderTypesTest, GuestCountsKeepTheMaximumAboveTheMinimum) {
  Load();
  auto* type = Item<TGuestsType>(57, 1);
  ASSERT_NE(type, nullptr);
  type->SetMinGuests(5);  // no maximum: accepted
  EXPECT_EQ(RaisedText([&] { type->SetMaxGuests(3); }), "YNXERR(4134):Party (1): Maximum value cannot be lower than minimum value");
  EXPECT_EQ(type->GetMaxGuests(), 0);
  // With the minimum at 5, a maximum of 8 is accepted; the minimum of 9 tried next would pass it,
  // so 5 stays.
  type->SetMaxGuests(8);
  EXPECT_NE(RaisedText([&] { type->SetMinGuests(9); }), "");
  EXPECT_EQ(type->GetMinGuests(), 5);
  // A negative count is stored as 0 and not refused.
  type->SetConfirmGuest(-2);
  EXPECT_EQ(type->GetConfirmGuest(), 0);
}

TEST_F(OrderTypesTest, LabelLinesHoldAtMostTenValuesAndNoBlankLines) {
  Load();
  auto* type = Item<TGuestsType>(57, 1);
  TStringList lines;
  // The first line has eleven values and loses its last, k; the blank line is dropped, leaving
  // three of the four. The last line has exactly ten values and stays whole.
  for (const char* line : {"a,b,c,d,e,f,g,h,i,j,k", "   ", "adult,child", "1,2,3,4,5,6,7,8,9,10"}) lines.Add(line);
  SetObjectProp(type, GetPropInfo(type, "Labels"), &lines);
  ASSERT_EQ(type->GetLabels()->Count(), 3);
  EXPECT_EQ(type->GetLabels()->Get(0), "a,b,c,d,e,f,g,h,i,j");
  EXPECT_EQ(type->GetLabels()->Get(1), "adult,child");
  EXPECT_EQ(type->GetLabels()->Get(2), "1,2,3,4,5,6,7,8,9,10");
}

TEST_F(OrderTypesTest, AnUnchangeableTypeAllowsChangeableOnesAndLosesItsDefaultWithIt) {
  Load();
  auto* type = Item<TUnchangeableOrderType>(44, 1);
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(type->UsesCOT(1));
  EXPECT_TRUE(type->UsesCOT(2));
  // The default is type 2, so disallowing type 1 leaves it alone; disallowing type 2 then resets
  // it to 0.
  type->SetUsesCOT(1, false);
  EXPECT_EQ(type->FDefaultCOT, 2);
  type->SetUsesCOT(2, false);
  EXPECT_EQ(type->FDefaultCOT, 0);
  EXPECT_FALSE(type->UsesCOT(2));
  // The reference property offers active changeable types except 10069.
  TRefPropTypes kinds;
  MetaOf<TReferentItem>(TUnchangeableOrderType::ClassInfo()).GetRefPropTypes(kinds);
  ASSERT_FALSE(kinds.empty());
  // Relies on the usage property being the last one that GetRefPropTypes adds; a property added
  // after it would break this look-up.
  const TRefPropType& usage = kinds.back();
  EXPECT_EQ(usage.LinkedCollection, 32);
  struct TCase {
    int32_t cot;
    bool offered;
  } cases[] = {{1, true}, {2, true}, {10069, false}};
  for (const TCase& c : cases)
    EXPECT_EQ(usage.ItemFilter(TUnchangeableOrderType::ClassInfo(), Item<TReferentItem>(32, c.cot)), c.offered) << c.cot;
  // Each kind of order type reads its own bans from the shared table.
  EXPECT_TRUE(type->IsBanned(6));
  // Ident 1 exists in both kinds of order type: the unchangeable one sees only the BANTYPE 2 row,
  // currency 6, and the changeable one only the BANTYPE 1 row, currency 5.
  EXPECT_FALSE(type->IsBanned(5));
  auto* cot = Item<TChangeableOrderType>(32, 1);
  EXPECT_TRUE(cot->IsBanned(5));
  EXPECT_FALSE(cot->IsBanned(6));
}

TEST_F(OrderTypesTest, ServiceSchemesAndConsumptionTypesNameTheRightThatGuardsTheirEdits) {
  Load();
  EXPECT_EQ(int32_t(Item<TConsumType>(68, 1)->FEditRight), 5);
  EXPECT_EQ(int32_t(Item<TServiceScheme>(48, 1)->FEditRight), 6);
}

TEST_F(OrderTypesTest, DepartCodeIsCheckedOnALiveItemOnly) {
  Load();
  auto* stored = Item<TChangeableOrderType>(32, 2);
  EXPECT_EQ(stored->GetDepartCode(), 120);  // a stored row is taken as it is
  auto* type = Item<TChangeableOrderType>(32, 1);
  // 100 is the first value above the range. The refusal leaves the loaded code 1 in place, while
  // 99, the upper bound, is accepted below.
  std::string message = RaisedText([&] { type->SetDepartCode(100); });
  EXPECT_NE(message.find("5069"), std::string::npos) << message;
  EXPECT_NE(message.find("between 0 and 99"), std::string::npos) << message;
  EXPECT_EQ(type->GetDepartCode(), 1);
  type->SetDepartCode(99);
  EXPECT_EQ(type->GetDepartCode(), 99);
}

TEST_F(OrderTypesTest, AConsumatorChargesItAllAndTakesItsEmployeesNames) {
  Load();
  // A consumator that was never loaded shows the default of 10000, the whole amount; the stored
  // 5000 replaces it in the loaded one.
  TConsumator fresh;
  EXPECT_EQ(fresh.FCPercent, TPercent{10000});
  auto* consumator = Item<TConsumator>(69, 1);
  ASSERT_NE(consumator, nullptr);
  EXPECT_EQ(consumator->FCPercent, TPercent{5000});
  EXPECT_TRUE(consumator->IsActive());
  // Language 0 gives the employee's NAME and language 1 the ALTNAME, in place of the consumator's
  // own name, Meals.
  consumator->SetEmployee(4);
  std::string name, altName;
  consumator->GetLangName(0, name);
  consumator->GetLangName(1, altName);
  EXPECT_EQ(name, "Anna");
  EXPECT_EQ(altName, "Anne");
  consumator->SetEmployee(77);  // no such employee: not active
  EXPECT_FALSE(consumator->IsActive());
}

TEST_F(OrderTypesTest, AServiceSchemeAtTheRootOfTheRestaurantsIsActive) {
  Load();
  // No restaurant of its own: under the root, which counts as active; under
  // an inactive restaurant the scheme is not.
  EXPECT_TRUE(Item<TServiceScheme>(48, 1)->IsActive());
  // Scheme 2 has the same STATUS 3 as scheme 1, so only its restaurant makes it inactive.
  EXPECT_FALSE(Item<TServiceScheme>(48, 2)->IsActive());
}

}  // namespace
}  // namespace qv::cattest
