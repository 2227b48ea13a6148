// Taxes, rates, fiscal groups, exemptions and their rules loaded from a
// reference database made from the generated script: the choice of policy
// and exemption rule for an order, the flags' rounding, order rules and
// couplings, and the checks of activation, deactivation and saving.
#include "catalogue/taxes.h"
#include "catalogue_fixture.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refprops.h"

namespace qv::cattest {
namespace {

class TaxesTest : public CatalogueTest {
 protected:
  // A tax with two rates (18 % and 0 %) and a second tax, a fiscal group
  // "Food" with its default policy and two narrower ones, a group "Drinks"
  // with a policy for one order type only, an exemption excluding VAT.
  void Load(const std::string& extra = "") {
    ExecRefs(
        "INSERT INTO CHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (2, 'Takeaway', 2, 3, 0);\n"
        "INSERT INTO UNCHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Delivery', 1, 3, 0);\n"
        "INSERT INTO TAXES (SIFR, NAME, CODE, STATUS, FLAGS, PRIORITY, DBSTATUS) VALUES\n"
        "  (1, 'VAT', 1, 3, 16, 10, 0), (2, 'Sales tax', 2, 3, 16, 20, 0);\n"
        "INSERT INTO TAXRATES (SIFR, NAME, STATUS, TAX, TAXRATE, DBSTATUS) VALUES\n"
        "  (1, 'VAT 18', 3, 1, 1800, 0), (2, 'VAT 0', 3, 1, 0, 0), (3, 'Sales 5', 3, 2, 500, 0),\n"
        "  (5, 'Sales draft', 1, 2, 250, 0), (6, 'VAT 10', 2, 1, 1000, 0);\n"
        "INSERT INTO TAXDISHTYPES (SIFR, NAME, CODE, STATUS, FLAGS, TAXCHAR, PRIORITY, DBSTATUS) VALUES\n"
        "  (1, 'Food', 1, 3, 0, 65, 10, 0), (2, 'Drinks', 2, 2, 0, 66, 20, 0);\n"
        "INSERT INTO TAXDISHRULES (SIFR, CODE, STATUS, TAXDISHTYPE, PRIORITY, UOT, COT, PAYMENTMETHOD, DBSTATUS)\n"
        "  VALUES (1, 1, 3, 1, 10, 0, 0, 4, 0), (2, 2, 3, 1, 20, 1, 0, 4, 0), (3, 3, 3, 1, 30, 1, 2, 4, 0),\n"
        "  (4, 4, 2, 1, 40, 0, 0, 4, 0), (6, 6, 3, 2, 10, 0, 2, 4, 0);\n"
        "INSERT INTO TAXPAYTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Export', 1, 3, 0);\n"
        "INSERT INTO TAXPAYRULES (SIFR, CODE, STATUS, TAXPAYTYPE, PRIORITY, UOT, COT, DBSTATUS) VALUES\n"
        "  (5, 5, 3, 1, 10, 0, 0, 0), (7, 7, 3, 1, 20, 1, 2, 0);\n"
        "INSERT INTO TAXRATEFIELDS (TAXRULE, TAX, TAXRATE, DBSTATUS) VALUES\n"
        "  (1, 1, 1, 0), (1, 2, 3, 0), (2, 1, 2, 0), (3, 1, 1, 0), (5, 1, 1, 0), (7, 1, 0, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  template <class T>
  T* Item(int32_t refNo, int32_t ident) {
    return dynamic_cast<T*>(FindReferenceByNumber(refNo)->FindItem(ident));
  }
  TQV7Tax* Tax(int32_t ident) { return Item<TQV7Tax>(33, ident); }
  TTaxRateItem* Rate(int32_t ident) { return Item<TTaxRateItem>(36, ident); }
  TTaxDishRule* Policy(int32_t ident) { return Item<TTaxDishRule>(37, ident); }
  TTaxDishType* Group(int32_t ident) { return Item<TTaxDishType>(35, ident); }
  static std::string MessageOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      // Without the "YNXERR(code):" head of coded errors.
      std::string text = e.what();
      size_t head = text.find("):");
      return head == std::string::npos ? text : text.substr(head + 2);
    }
    return {};
  }
};

TEST_F(TaxesTest, PoliciesAndExemptionRulesAreChosenFromTheHighestPriorityDown) {
  Load();
  // Each rule reads back its own entries of the shared child table.
  EXPECT_EQ(Policy(1)->GetRateOf(1), 1);
  EXPECT_EQ(Policy(1)->GetRateOf(2), 3);
  EXPECT_EQ(Policy(2)->GetRateOf(2), 0);
  EXPECT_EQ(Item<TTaxPayRule>(38, 5)->GetUseOf(1), urExcluded);
  EXPECT_EQ(Item<TTaxPayRule>(38, 7)->GetUseOf(1), urIncluded);

  struct {
    int32_t uot, cot, policy, exemption;
  } cases[] = {{1, 2, 3, 7}, {1, 9, 2, 5}, {0, 2, 1, 5}, {5, 5, 1, 5}};
  for (auto& c : cases) {
    EXPECT_EQ(FindFiscalPolicy(c.uot, c.cot, 1)->GetIdent(), c.policy) << c.uot << "/" << c.cot;
    ASSERT_NE(FindExemptionRule(c.uot, c.cot, 1), nullptr);
    EXPECT_EQ(FindExemptionRule(c.uot, c.cot, 1)->GetIdent(), c.exemption) << c.uot << "/" << c.cot;
  }
  // A group without an applicable policy is an error; an exemption without
  // a rule yields none.
  EXPECT_EQ(ErrorOf([] { FindFiscalPolicy(0, 1, 2); }), 3102);
  EXPECT_EQ(MessageOf([] { FindFiscalPolicy(0, 1, 2); }), "Can not find fiscal policy for fiscal group Drinks(2)");
  EXPECT_EQ(FindExemptionRule(0, 0, 9), nullptr);
  EXPECT_EQ(Group(1)->DefaultPolicy(), Policy(1));
  EXPECT_EQ(Group(2)->DefaultPolicy(), nullptr);

  // Display names: the translated "any" texts for 0, names otherwise.
  std::string name;
  Policy(1)->GetName(name);
  EXPECT_EQ(name, "[ANY CATEGORY, ANY TYPE]");
  EXPECT_EQ(Policy(3)->DisplayName(), "[Delivery, Takeaway]");
  EXPECT_EQ(Policy(6)->DisplayName(), "[ANY CATEGORY, Takeaway]");

  // A tax's rate in a policy as its reference property; writing a 0 keeps
  // the entry.
  const TPropInfo* vatRate = nullptr;
  TPropList props;
  GetAllPropInfos(TTaxDishRule::ClassInfo(), props, false);
  for (const TPropInfo* p : props)
    if (p->Name.rfind("TAXES^1", 0) == 0) vatRate = p;
  ASSERT_NE(vatRate, nullptr);
  EXPECT_EQ(GetOrdProp(Policy(2), vatRate), 2);
  SetOrdProp(Policy(2), vatRate, 0);
  EXPECT_NE(Policy(2)->GetRates()->FindByIdent(1), nullptr);
  EXPECT_EQ(Policy(2)->GetRateOf(1), 0);
}

TEST_F(TaxesTest, FlagsRoundingAndCouplings) {
  Load();
  // A new tax: for each dish, rounded half down.
  TQV7Tax fresh;
  EXPECT_EQ(fresh.GetFlags(), TTaxFlags{tfForEachDish});
  EXPECT_EQ(fresh.GetRoundMethod(), rrHalfDown);
  // Writing a rounding rule keeps the other members.
  fresh.SetFlags({tfAddToPrice, tfIgnoreOtherTaxes, tfForEachDish, tfIgnoreDiscounts, tfAllUp, tfRandom});
  struct {
    TRoundRule rule;
    uint32_t bits;
  } rounding[] = {{rrMath, 1u << 6}, {rrHalfDown, 0}, {rrHalfRandom, 1u << 5},
                  {rrAllUp, 1u << 8}, {rrAllDown, 1u << 9}, {rrBank, 1u << 10}};
  for (auto& r : rounding) {
    fresh.SetRoundMethod(r.rule);
    EXPECT_EQ(fresh.GetRoundMethod(), r.rule);
    EXPECT_EQ(fresh.GetFlags().Bits(), 0x99u | r.bits) << int(r.rule);
  }
  // Reading order: all up before all down before banks before random before math.
  fresh.SetFlags(TTaxFlags::FromBits((1u << 9) | (1u << 10) | (1u << 5) | (1u << 6)));
  EXPECT_EQ(fresh.GetRoundMethod(), rrAllDown);

  // Ignoring other taxes turns percent-from-total off and for-each-dish on.
  TQV7Tax* vat = Tax(1);
  vat->SetFlags({tfPercentFromTotal});
  vat->SetIgnoreOtherTaxes(true);
  EXPECT_EQ(vat->GetFlags(), (TTaxFlags{tfIgnoreOtherTaxes, tfForEachDish}));
  // The couplings refuse and leave the flags as they were.
  EXPECT_EQ(ErrorOf([&] { vat->SetForEachDish(false); }), 579);
  EXPECT_EQ(ErrorOf([&] { vat->SetPercentFromTotal(true); }), 580);
  EXPECT_EQ(vat->GetFlags(), (TTaxFlags{tfIgnoreOtherTaxes, tfForEachDish}));
  EXPECT_EQ(MessageOf([&] { vat->SetForEachDish(false); }),
            "Flag 'For each dish' should be turned on in 'VAT' while flag 'Ignore other taxes' is on.");
}

TEST_F(TaxesTest, OperatingOrderOfTaxes) {
  Load();
  TQV7Tax* vat = Tax(1);    // lower place
  TQV7Tax* sales = Tax(2);  // higher place
  // Taxes added to the price come last; those ignoring others come first.
  EXPECT_EQ(ErrorOf([&] { vat->SetAddToPrice(true); }), 571);
  EXPECT_FALSE(vat->GetAddToPrice());
  EXPECT_EQ(ErrorOf([&] { sales->SetIgnoreOtherTaxes(true); }), 570);
  EXPECT_EQ(sales->GetFlags(), TTaxFlags{tfForEachDish});
  EXPECT_EQ(ErrorOf([&] { sales->SetAddToPrice(true); }), 0);
  EXPECT_EQ(ErrorOf([&] { vat->SetIgnoreOtherTaxes(true); }), 0);
  EXPECT_EQ(ErrorOf([&] { sales->SetIgnoreOtherTaxes(true); }), 0);
  EXPECT_EQ(ErrorOf([&] { vat->SetIgnoreOtherTaxes(false); }), 573);
  EXPECT_EQ(ErrorOf([&] { sales->SetIgnoreOtherTaxes(false); }), 0);
  EXPECT_EQ(ErrorOf([&] { vat->SetAddToPrice(true); }), 0);
  EXPECT_EQ(ErrorOf([&] { sales->SetAddToPrice(false); }), 572);
  EXPECT_EQ(MessageOf([&] { sales->SetAddToPrice(false); }),
            "Since operating order of 'VAT' with 'Add to price' on is lower the flag must be on in 'Sales tax' also.");
  // Saving checks the current flags; moving checks the new neighbours.
  vat->SetFlags({tfAddToPrice});
  sales->SetFlags({});
  EXPECT_EQ(ErrorOf([&] { vat->Validate(); }), 571);
  auto* taxes = dynamic_cast<TQV7Taxes*>(FindReferenceByNumber(33));
  EXPECT_EQ(ErrorOf([&] { taxes->MovePriority(vat, nullptr, true); }), 0);
  EXPECT_EQ(taxes->NextItem(sales), vat);
  EXPECT_EQ(ErrorOf([&] { taxes->MovePriority(vat, sales, true); }), 571);
  EXPECT_EQ(taxes->NextItem(sales), vat);
}

TEST_F(TaxesTest, ActivationOfTaxes) {
  // Seven more active taxes, each with an active rate: nine in all.
  std::string more;
  for (int32_t i = 3; i <= 10; ++i)
    more += "INSERT INTO TAXES (SIFR, NAME, STATUS, FLAGS, PRIORITY, DBSTATUS) VALUES (" + std::to_string(i) +
            ", 'T" + std::to_string(i) + "', " + (i >= 9 ? "2" : "3") + ", 16, " + std::to_string(i * 10) +
            ", 0);\nINSERT INTO TAXRATES (SIFR, NAME, STATUS, TAX, TAXRATE, DBSTATUS) VALUES (" +
            std::to_string(i + 10) + ", 'R" + std::to_string(i + 10) + "', " + (i == 10 ? "2" : "3") + ", " +
            std::to_string(i) + ", 100, 0);\n";
  more += "INSERT INTO TAXRATEFIELDS (TAXRULE, TAX, TAXRATE, DBSTATUS) VALUES (1, 10, 20, 0);\n";
  Load(more);
  // The ninth active tax.
  EXPECT_EQ(ErrorOf([&] { Tax(9)->ValidateActivation(); }), 527);
  EXPECT_EQ(MessageOf([&] { Tax(9)->ValidateActivation(); }), "Can not activate more then 8 Taxes simultaneously.");
  Tax(8)->SetStatus(rsInactive);
  EXPECT_EQ(ErrorOf([&] { Tax(9)->ValidateActivation(); }), 0);
  // A policy naming a rate of the tax that is not active.
  EXPECT_EQ(ErrorOf([&] { Tax(10)->ValidateActivation(); }), 543);
  EXPECT_EQ(MessageOf([&] { Tax(10)->ValidateActivation(); }),
            "Tax Rate 'R20' used in Fiscal Policy 'Food [ANY CATEGORY, ANY TYPE]' is not active.");
  // Without any active rate.
  Policy(1)->SetRateOf(10, 0);
  EXPECT_EQ(ErrorOf([&] { Tax(10)->ValidateActivation(); }), 632);
  // Taxes without either order flag share IgnoreDiscounts.
  Tax(9)->SetIgnoreDiscounts(true);
  EXPECT_EQ(ErrorOf([&] { Tax(9)->ValidateActivation(); }), 7009);
  Tax(9)->SetFlags({tfAddToPrice, tfIgnoreDiscounts});
  EXPECT_EQ(ErrorOf([&] { Tax(9)->ValidateActivation(); }), 0);
}

TEST_F(TaxesTest, RatesPoliciesGroupsAndExemptions) {
  Load();
  // An active rate: its value is fixed, it goes only to deleted.
  EXPECT_EQ(ErrorOf([&] { Rate(1)->SetTaxRate(TPercent(1900)); }), 528);
  EXPECT_EQ(ErrorOf([&] { Rate(1)->SetStatus(rsDraft); }), 528);
  EXPECT_EQ(Rate(1)->GetStatus(), rsActive);
  EXPECT_EQ(Rate(1)->GetTaxRate(), TPercent(1800));
  // A draft rate takes any value.
  Rate(5)->SetTaxRate(TPercent(700));
  EXPECT_EQ(Rate(5)->GetTaxRate(), TPercent(700));
  // Named by an active policy: not deleted.
  EXPECT_EQ(ErrorOf([&] { Rate(1)->SetStatus(rsDeleted); }), 541);
  EXPECT_EQ(MessageOf([&] { Rate(1)->SetStatus(rsDeleted); }),
            "Can not delete Tax Rate 'VAT 18' used in active Fiscal Policy 'Food [ANY CATEGORY, ANY TYPE]'.");
  EXPECT_EQ(Rate(1)->GetStatus(), rsActive);
  // The only active rate of an active tax; once the tax is inactive only
  // the policies hold it.
  EXPECT_EQ(ErrorOf([&] { Rate(3)->SetStatus(rsDeleted); }), 632);
  Tax(2)->SetStatus(rsInactive);
  EXPECT_EQ(ErrorOf([&] { Rate(3)->SetStatus(rsDeleted); }), 541);
  Policy(1)->SetRateOf(2, 0);
  EXPECT_EQ(ErrorOf([&] { Rate(3)->SetStatus(rsDeleted); }), 0);
  EXPECT_EQ(Rate(3)->GetStatus(), rsDeleted);
  // A deleted rate comes back active, whatever status is asked for.
  Rate(3)->SetStatus(rsDraft);
  EXPECT_EQ(Rate(3)->GetStatus(), rsActive);
  // The zero rate of a tax that an active exemption rule excludes.
  Policy(2)->SetRateOf(1, 1);
  EXPECT_EQ(ErrorOf([&] { Rate(2)->SetStatus(rsDeleted); }), 638);
  // A rate made from another starts as a draft; no rate takes children.
  TTaxRateItem copy;
  copy.InitNewItem(Rate(1));
  EXPECT_EQ(copy.GetStatus(), rsDraft);
  EXPECT_EQ(Rate(1)->GetPresetRestrictions(pmYNX), 0x6C);

  // Exemption rule: excluding a tax needs its active zero rate.
  auto* export7 = Item<TTaxPayRule>(38, 7);
  export7->SetUseOf(2, urExcluded);
  EXPECT_EQ(ErrorOf([&] { export7->ValidateActivation(); }), 638);
  EXPECT_EQ(MessageOf([&] { export7->ValidateActivation(); }),
            "Excluded for exemption rule '[Delivery, Takeaway]' tax 'Sales tax' must contain zero taxrate");
  export7->SetUseOf(2, urIncluded);
  EXPECT_EQ(ErrorOf([&] { export7->ValidateActivation(); }), 0);
  // Policy: an active tax's named rate must be active.
  Policy(2)->SetRateOf(1, 6);
  EXPECT_EQ(ErrorOf([&] { Policy(2)->ValidateActivation(); }), 542);
  EXPECT_EQ(MessageOf([&] { Policy(2)->ValidateActivation(); }), "Tax Rate 'VAT 10' of Tax 'VAT' is not active.");
  Policy(2)->SetRateOf(1, 1);

  // Groups: an active one keeps its default policy.
  EXPECT_EQ(ErrorOf([&] { Group(2)->ValidateActivation(); }), 544);
  EXPECT_EQ(ErrorOf([&] { Group(1)->ValidateActivation(); }), 0);
  Policy(1)->SetStatus(rsInactive);
  EXPECT_EQ(ErrorOf([&] { Policy(3)->Validate(); }), 544);
  EXPECT_EQ(MessageOf([&] { Policy(3)->Validate(); }),
            "Active Fiscal Group must contain active Fiscal Policy '[ANY TYPE, ANY CATEGORY]'.");
  Policy(1)->SetStatus(rsActive);
  // One default group among the active ones.
  Group(1)->SetIsDefaultTaxDishType(true);
  Group(2)->SetIsDefaultTaxDishType(true);
  EXPECT_EQ(ErrorOf([&] { Group(2)->Validate(); }), 624);
  EXPECT_EQ(Group(2)->FTaxChar, 'B');
  EXPECT_EQ(Group(2)->GetScript()->Count(), 0);
}

TEST_F(TaxesTest, RulesOfBothTablesTakeIdentsFromOneSequence) {
  // A dish rule and a pay rule that already share ident 1 are reported.
  Load("INSERT INTO TAXPAYRULES (SIFR, STATUS, TAXPAYTYPE, PRIORITY, UOT, COT, DBSTATUS) VALUES (1, 2, 1, 5, 0, 0, 0);\n"
       "INSERT INTO TAXPAYRULES (SIFR, STATUS, TAXPAYTYPE, PRIORITY, UOT, COT, DBSTATUS) VALUES (20, 2, 1, 6, 0, 0, 0);\n");
  EXPECT_TRUE(Logged("Tax rules share ident 1: fiscal policy Food [ANY CATEGORY, ANY TYPE] and exemption rule Export"));
  EXPECT_FALSE(Logged("share ident 20"));
  TReferentCollection* policies = FindReferenceByNumber(37);
  TReferentCollection* exemptions = FindReferenceByNumber(38);
  int32_t a = policies->GenerateIdent(nullptr, nullptr);
  int32_t b = exemptions->GenerateIdent(nullptr, nullptr);
  EXPECT_EQ(a, 21);
  EXPECT_EQ(b, 22);
}

}  // namespace
}  // namespace qv::cattest
