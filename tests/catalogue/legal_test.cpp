// Legal entities, finance accounts and cash-flow references loaded from a
// reference database made from the generated script: the taxpayer number
// checks, the group rules, the employee an entity stands for, the account
// kinds, the requisites' unique fields, the preset sets and the template
// prefixes.
#include "catalogue/legal.h"
#include "catalogue_fixture.h"
#include "catalogue/employees.h"
#include "refs/items/classinfo.h"

namespace qv::cattest {
namespace {

class LegalTest : public CatalogueTest {
 protected:
  // Groups 1..4; entity 1 own in group 1, 2 a counterparty in group 2,
  // 3 a person in group 3. Templates 1 "CASH" and 2 without a prefix.
  void Load(const std::string& extra = "") {
    ExecRefs(
        "INSERT INTO ENTITYGROUPS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES\n"
        "  (1, 'Own legal entities', 3, 0, 0), (2, 'Special', 3, 0, 0), (3, 'Persons', 3, 0, 0),\n"
        "  (4, 'Own further', 3, 0, 0);\n"
        "INSERT INTO ENTITIES (SIFR, NAME, STATUS, PARENT, OWNENTITY, ENTITYTYPE, VATIN, DBSTATUS) VALUES\n"
        "  (1, 'Us', 3, 1, 1, 0, '', 0), (2, 'Supplier', 3, 2, 0, 2, '', 0), (3, 'Person', 3, 3, 0, 1, '', 0);\n"
        "INSERT INTO ENTITYDETAILS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (1, 'Bank', 3, 1, 0);\n"
        "INSERT INTO CASHFLOWOPERATIONGROUPS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (1, 'Ops', 3, 0, 0);\n"
        "INSERT INTO CASHFLOWOPERATIONTYPES (SIFR, NAME, STATUS, PARENT, PREFIXNAME, DBSTATUS) VALUES\n"
        "  (1, 'Cash in', 3, 1, 'CASH', 0), (2, 'Other', 3, 1, '', 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  TEntityRefItem* Entity(int32_t ident) {
    return dynamic_cast<TEntityRefItem*>(FindReferenceByNumber(91)->FindItem(ident));
  }
  // Tables as the reference server keeps them: edited here, not copies of
  // another station's.
  static void Writable(std::initializer_list<int32_t> tables) {
    for (int32_t t : tables) {
      FindReferenceByNumber(t)->SetRemoteSource(false);
      FindReferenceByNumber(t)->SetMaxIdent(100000);
    }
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

TEST_F(LegalTest, TinEdgeCasesFromTheGroups) {
  // Group 1 takes 10 or 12 digits with valid check digits; a group outside
  // 1..4 takes any number, as the counterparty groups do.
  ExecRefs(
      "INSERT INTO ENTITYGROUPS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (7, 'Other', 3, 0, 0);\n"
      "INSERT INTO ENTITIES (SIFR, NAME, STATUS, PARENT, OWNENTITY, ENTITYTYPE, VATIN, DBSTATUS) VALUES\n"
      "  (4, 'Elsewhere', 3, 7, 0, 0, '1234567895', 0);\n");
  Load();
  EXPECT_EQ(ErrorOf([&] { Entity(4)->Validate(); }), 0);
  // A person cannot become a member of a group outside the counterparty groups.
  EXPECT_EQ(ErrorOf([&] { Entity(3)->SetLink_Parent(TLinkToEntityGroup(7)); }), 6520);
  Entity(1)->SetVatin("123456789012");  // 12 digits, wrong check digits
  EXPECT_EQ(ErrorOf([&] { Entity(1)->Validate(); }), 6528);
}

TEST_F(LegalTest, ANewEntityInTheFurtherOwnGroupIsAnOwnLegalEntity) {
  Load();
  Writable({91});
  auto* fresh = dynamic_cast<TEntityRefItem*>(FindReferenceByNumber(91)->CreateNewItem(10));
  ASSERT_NE(fresh, nullptr);
  fresh->SetName("Fresh");
  fresh->SetLink_Parent(TLinkToEntityGroup(4));
  EXPECT_TRUE(fresh->FOwnEntity);
  EXPECT_EQ(fresh->FEntityType, etLegal);
  EXPECT_EQ(int32_t(fresh->FFinanceAccount), 51);
  fresh->SetVatin("1234567894");
  EXPECT_EQ(ErrorOf([&] { fresh->Validate(); }), 6525);
  fresh->Cancel();
}

// An entity standing for an employee: a later taxpayer number reaches the
// employee's generated property; an employee this station may not edit
// keeps the entity from changing its employee.
TEST_F(LegalTest, TheEmployeeOfAnEntity) {
  ExecRefs(
      "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, ENTITYLINK, DBSTATUS) VALUES (20, 'Ann', 20, 3, 3, 0),\n"
      "  (21, 'Bob', 21, 3, 0, 0);\n");
  Load("UPDATE ENTITIES SET EMPLOYEE = 20 WHERE SIFR = 3;\n");
  auto* ann = dynamic_cast<TEmployee*>(FindReferenceByNumber(63)->FindItem(20));
  auto* bob = dynamic_cast<TEmployee*>(FindReferenceByNumber(63)->FindItem(21));
  ASSERT_NE(ann, nullptr);
  ASSERT_NE(bob, nullptr);
  TEntityRefItem* person = Entity(3);
  EXPECT_EQ(int32_t(person->GetEmployee()), 20);
  // A read-only copy only stores the number.
  person->SetVatin("500100732259");
  std::string tin;
  GetGeneratedPropValue(ann, kEmployeeTinPropType, tin);
  EXPECT_EQ(tin, "");
  Writable({91, 63, 165});
  person->SetVatin("7707083893");
  GetGeneratedPropValue(ann, kEmployeeTinPropType, tin);
  EXPECT_EQ(tin, "7707083893");
  // Employees are the server's: Bob cannot link back, so the entity stays Ann's.
  EXPECT_EQ(ErrorOf([&] { person->SetEmployee(TLinkToEmployee(21)); }), 476);
  EXPECT_EQ(int32_t(person->GetEmployee()), 20);
  EXPECT_EQ(int32_t(ann->FEntityLink), 3);
  EXPECT_EQ(int32_t(bob->FEntityLink), 0);
}

TEST_F(LegalTest, FinanceAccountKinds) {
  Load();
  Writable({207});
  auto* accounts = FindReferenceByNumber(207);
  const auto& kinds = TFinanceAccounts::GetItemClasses();
  ASSERT_EQ(kinds.size(), 4u);
  const struct {
    TClass kind;
    TFinanceAccountType type;
  } cases[] = {{TFinanceAccountBalance::ClassInfo(), fatBalance},
               {TFinanceAccountBalanceSub::ClassInfo(), fatBalanceSub},
               {TFinanceCashFlow::ClassInfo(), fatExpenseIncome},
               {TFinanceCashFlowSub::ClassInfo(), fatExpenseIncomeSub}};
  int32_t ident = 100;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(kinds[i], cases[i].kind);
    auto* a = dynamic_cast<TFinanceAccount*>(accounts->CreateNewItem(++ident, cases[i].kind));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FFinanceAccountType, cases[i].type);
    EXPECT_EQ(a->GetInfoClass(), cases[i].kind);
    a->Cancel();
  }
  TFinanceAccount plain(0);
  EXPECT_EQ(plain.GetInfoClass(), TFinanceAccountBalance::ClassInfo());  // fatNone reads as a balance account
  // ForDDS and ForProfitAndLoss are members 0 and 1 of Flags; members above
  // 7 read false and take no write.
  plain.SetFlag(1, true);
  EXPECT_EQ(plain.FFlags.Bits(), 2u);
  EXPECT_EQ(GetOrdProp(&plain, GetPropInfo(&plain, "ForProfitAndLoss")), 1);
  plain.SetFlag(9, true);
  EXPECT_EQ(plain.FFlags.Bits(), 2u);
  EXPECT_FALSE(plain.GetFlag(9));
  plain.SetRefNo(TLinkToRefColID(52));
  plain.SetRefNo(TLinkToRefColID(10));
  EXPECT_EQ(plain.PrevRefNo(), 52);
}

TEST_F(LegalTest, RequisitesKeepTheirIecAndFiasIdUniquePerEntity) {
  ExecRefs(
      "INSERT INTO ENTITYDETAILS (SIFR, NAME, STATUS, PARENT, IEC, FIASID, DBSTATUS) VALUES\n"
      "  (2, 'Branch', 3, 1, '770701001', '', 0), (3, 'Other owner', 3, 2, '770701002', '', 0);\n");
  Load();
  auto* detail = dynamic_cast<TEntityDetailsRefItem*>(FindReferenceByNumber(100)->FindItem(1));
  ASSERT_NE(detail, nullptr);
  detail->SetPhone("+7 495 000 00 00 00");
  EXPECT_EQ(detail->GetPhone(), "+7 495 000 00 ");  // cut to 14
  const struct {
    const char* iec;
    const char* fias;
    int32_t error;
  } cases[] = {{"770701001", "", 4193},  // the same entity's other detail has it
               {"770701002", "", 0},     // another entity's detail may
               {"", "{AB}", 0},
               {"", "", 0}};
  for (const auto& c : cases) {
    detail->SetIEC(c.iec);
    detail->SetFiasId(c.fias);
    EXPECT_EQ(ErrorOf([&] { detail->Validate(); }), c.error) << c.iec;
  }
  detail->SetIEC("770701001");
  EXPECT_EQ(RaisedText([&] { detail->Validate(); }).rfind("YNXERR(4193):IEC 770701001 is already assigned to item 'Branch'", 0), 0u);
  // The same FIAS ident in another case, on an inactive detail: no clash.
  auto* branch = dynamic_cast<TEntityDetailsRefItem*>(FindReferenceByNumber(100)->FindItem(2));
  branch->SetFiasId("{ab}");
  detail->SetIEC("");
  detail->SetFiasId("{AB}");
  EXPECT_EQ(ErrorOf([&] { detail->Validate(); }), 4193);
  branch->SetStatus(rsInactive);
  EXPECT_EQ(ErrorOf([&] { detail->Validate(); }), 0);
}

TEST_F(LegalTest, PresetSetsOfTheAccountingTables) {
  ExecRefs(
      "INSERT INTO FINANCECASHFLOWGROUPS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (1, 'Top', 3, 0, 0),\n"
      "  (2, 'Nested', 3, 1, 0);\n"
      "INSERT INTO CASHFLOWOPERATIONGROUPS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (2, 'Nested', 3, 1, 0);\n"
      "INSERT INTO FINANCEACCOUNTS (SIFR, NAME, STATUS, PARENT, FINANCEACCOUNTTYPE, DBSTATUS) VALUES\n"
      "  (1, 'Cash', 3, 0, 1, 0);\n"
      "INSERT INTO FINANCECASHFLOWDETAILS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (1, 'Sales', 3, 1, 0);\n");
  Load();
  auto item = [](int32_t table, int32_t ident) { return FindReferenceByNumber(table)->FindItem(ident); };
  const struct {
    int32_t table, ident;
    uint8_t below, atLevel;
  } cases[] = {{209, 1, 0x79, 0},    {209, 2, 0x75, 0},    {211, 1, 0x75, 0},    {211, 2, 0x7D, 0},
               {91, 1, 0x7D, 0x04},  {207, 1, 0x79, 0x00}, {208, 1, 0x79, 0x00}};
  for (const auto& c : cases) {
    TReferentItem* i = item(c.table, c.ident);
    ASSERT_NE(i, nullptr) << c.table;
    const TPresetRuleInfo& rule = PresetRuleOf(i->ClassType());
    EXPECT_EQ(PresetRestrictionsOf(rule, i, pmNone, pmDealer), c.below) << c.table << "/" << c.ident;
    EXPECT_EQ(PresetRestrictionsOf(rule, i, pmDealer, pmDealer), c.atLevel) << c.table << "/" << c.ident;
  }
}

TEST_F(LegalTest, TemplatePostingsLoadInPriorityOrder) {
  ExecRefs(
      "INSERT INTO FINANCEACCOUNTS (SIFR, NAME, STATUS, PARENT, FINANCEACCOUNTTYPE, DBSTATUS) VALUES\n"
      "  (50, 'Cash', 3, 0, 1, 0), (51, 'Bank', 3, 0, 1, 0);\n"
      "INSERT INTO CASHFLOWOPERATIONTYPEDETAILS (SIFR, NAME, STATUS, PARENT, DEBITACCOUNT, CREDITACCOUNT, PRIORITY,\n"
      "  DBSTATUS) VALUES (1, 'Second', 3, 1, 50, 51, 20, 0), (2, 'First', 3, 1, 51, 50, 10, 0);\n");
  Load();
  auto* postings = dynamic_cast<TCashFlowOperationTypeDetails*>(FindReferenceByNumber(206));
  ASSERT_NE(postings, nullptr);
  auto* first = dynamic_cast<TCashFlowOperationTypeDetail*>(postings->PriorityOrder().ItemAt(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetIdent(), 2);
  EXPECT_EQ(int32_t(first->FDebitAccount), 51);
  EXPECT_EQ(int32_t(first->FCreditAccount), 50);
}

}  // namespace
}  // namespace qv::cattest
