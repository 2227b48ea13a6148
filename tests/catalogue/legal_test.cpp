// Legal entities and cash-flow operation templates loaded from a reference
// database made from the generated script: the taxpayer number checks, the
// group rules and the template prefixes.
#include "catalogue/legal.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

class LegalTest : public CatalogueTest {
 protected:
  // Groups 1..4; entity 1 own in group 1, 2 a counterparty in group 2,
  // 3 a person in group 3. Templates 1 "CASH" and 2 without a prefix.
  void Load() {
    ExecRefs(
        "INSERT INTO ENTITYGROUPS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES\n"
        "  (1, 'Own legal entities', 3, 0, 0), (2, 'Special', 3, 0, 0), (3, 'Persons', 3, 0, 0),\n"
        "  (4, 'Own further', 3, 0, 0);\n"
        "INSERT INTO ENTITIES (SIFR, NAME, STATUS, PARENT, OWNENTITY, ENTITYTYPE, VATIN, DBSTATUS) VALUES\n"
        "  (1, 'Us', 3, 1, 1, 0, '', 0), (2, 'Supplier', 3, 2, 0, 2, '', 0), (3, 'Person', 3, 3, 0, 1, '', 0);\n"
        "INSERT INTO ENTITYDETAILS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (1, 'Bank', 3, 1, 0);\n"
        "INSERT INTO CASHFLOWOPERATIONGROUPS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (1, 'Ops', 3, 0, 0);\n"
        "INSERT INTO CASHFLOWOPERATIONTYPES (SIFR, NAME, STATUS, PARENT, PREFIXNAME, DBSTATUS) VALUES\n"
        "  (1, 'Cash in', 3, 1, 'CASH', 0), (2, 'Other', 3, 1, '', 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  TEntityRefItem* Entity(int32_t ident) {
    return dynamic_cast<TEntityRefItem*>(FindReferenceByNumber(91)->FindItem(ident));
  }
  TCashFlowOperationType* Template(int32_t ident) {
    return dynamic_cast<TCashFlowOperationType*>(FindReferenceByNumber(205)->FindItem(ident));
  }
};

TEST(TinCheckDigits, TenAndTwelveDigitNumbers) {
  const struct {
    const char* tin;
    bool valid;
  } cases[] = {{"1234567894", true},  {"1234567895", false}, {"7707083893", true},   {"500100732259", true},
               {"500100732258", false}, {"12345678", false},  {"12345678A4", false}, {"", false},
               {"1234567890", false}};
  for (const auto& c : cases) EXPECT_EQ(TinCheckDigitsValid(c.tin), c.valid) << c.tin;
}

TEST_F(LegalTest, TaxpayerNumbersByGroup) {
  Load();
  const struct {
    int32_t entity;
    const char* tin;
    int32_t error;
  } cases[] = {{1, "1234567894", 0},    {1, "1234567895", 6528}, {3, "1234567895", 0}, {1, "500100732259", 0},
               {1, "12345", 6524},      {2, "12345", 0},         {3, "ABC", 0}};
  for (const auto& c : cases) {
    Entity(c.entity)->SetVatin(c.tin);
    EXPECT_EQ(ErrorOf([&] { Entity(c.entity)->Validate(); }), c.error) << c.entity << " " << c.tin;
    Entity(c.entity)->SetVatin("");
  }
  // Group 4 wants twelve digits.
  Entity(1)->SetLink_Parent(TLinkToEntityGroup(4));
  Entity(1)->SetVatin("1234567894");
  EXPECT_EQ(RaisedText([&] { Entity(1)->Validate(); }), "YNXERR(6525):TIN must be 12 characters long");
  Entity(1)->SetVatin("500100732259");
  EXPECT_EQ(ErrorOf([&] { Entity(1)->Validate(); }), 0);
}

TEST_F(LegalTest, GroupMovesAndWhatTheGroupDecides) {
  Load();
  TEntityRefItem* us = Entity(1);
  EXPECT_EQ(ErrorOf([&] { us->SetLink_Parent(TLinkToEntityGroup(2)); }), 6520);
  EXPECT_EQ(int32_t(us->GetLink_Parent()), 1);
  us->SetLink_Parent(TLinkToEntityGroup(4));
  EXPECT_TRUE(us->FOwnEntity);
  EXPECT_EQ(us->FEntityType, etLegal);
  EXPECT_EQ(int32_t(us->FFinanceAccount), 51);
  EXPECT_EQ(ErrorOf([&] { Entity(2)->SetLink_Parent(TLinkToEntityGroup(3)); }), 0);
  EXPECT_EQ(Entity(2)->FEntityType, etIndividual);
  EXPECT_FALSE(Entity(2)->FOwnEntity);
  // An own flag that does not fit the group is refused on saving.
  Entity(2)->FOwnEntity = true;
  EXPECT_EQ(ErrorOf([&] { Entity(2)->Validate(); }), 6522);
  us->FOwnEntity = false;
  EXPECT_EQ(ErrorOf([&] { us->Validate(); }), 6523);
}

TEST_F(LegalTest, DetailsKeepTheirOwnerAndShowItsNumber) {
  Load();
  auto* detail = dynamic_cast<TEntityDetailsRefItem*>(FindReferenceByNumber(100)->FindItem(1));
  ASSERT_NE(detail, nullptr);
  Entity(1)->SetVatin("1234567894");
  EXPECT_EQ(detail->GetVatin(), "1234567894");
  EXPECT_EQ(ErrorOf([&] { detail->SetLink_Parent(TLinkToEntityRefItem(2)); }), 6521);
  EXPECT_EQ(int32_t(detail->GetLink_Parent()), 1);
}

TEST_F(LegalTest, ATaxpayerNumberIsUniquePerEntityType) {
  Load();
  Entity(2)->SetLink_Parent(TLinkToEntityGroup(3));  // a person now, like entity 3
  Entity(2)->SetVatin("777");
  Entity(3)->SetVatin("777");
  EXPECT_EQ(RaisedText([&] { Entity(3)->Validate(); }),
            "YNXERR(4181):Legal entity with the registration number '777' already exists");
  FindReferenceByNumber(91)->NonUserChangeState = true;
  EXPECT_EQ(ErrorOf([&] { Entity(3)->Validate(); }), 0);
  FindReferenceByNumber(91)->NonUserChangeState = false;
  Entity(1)->SetVatin("1234567894");
  Entity(3)->SetVatin("1234567894");  // a legal entity and a person may share one
  EXPECT_EQ(ErrorOf([&] { Entity(3)->Validate(); }), 0);
}

TEST_F(LegalTest, TemplatePrefixes) {
  Load();
  Template(2)->SetPrefixName("ABCDEFGHIJKL");
  EXPECT_EQ(Template(2)->GetPrefixName(), "ABCDEFGHIJ");
  EXPECT_EQ(RaisedText([&] { Template(2)->SetPrefixName("cash"); }),
            "YNXERR(4183):This prefix 'cash' is already in use in the template \"Cash in\"");
  EXPECT_EQ(Template(2)->GetPrefixName(), "ABCDEFGHIJ");
  Template(2)->SetPrefixName("   ");
  EXPECT_EQ(Template(2)->GetPrefixName(), "");
  Template(1)->SetPrefixName("Cash");  // its own prefix in another case
  EXPECT_EQ(Template(1)->GetPrefixName(), "Cash");
}

}  // namespace
}  // namespace qv::cattest
