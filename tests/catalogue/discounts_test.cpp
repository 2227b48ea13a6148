// Discounts and markups with their details and compositions, loaded from a
// reference database made from the generated script: the kinds' creation
// values, the flags' rules, the signs of the details and the checks of the
// compositions' slots and sets.
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

class DiscountsTest : public CatalogueTest {
 protected:
  // Three discounts A, B, C at 10 %, a markup M by amount; compositions
  // {A, B} and {B, C}; a card currency charging M as a tip.
  void Load(const std::string& extra = "") {
    ExecRefs(
        "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Promotions', 1, 3, 0, 0),\n"
        "  (2, 'Happy hours', 2, 3, 1, 0);\n"
        "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
        "  CLASSIFICATION, DBSTATUS) VALUES\n"
        "  (1, 'A', 11, 3, 1, 2048, 0, 1, 1, 512, 0), (2, 'B', 12, 3, 1, 2048, 0, 1, 1, 0, 0),\n"
        "  (3, 'C', 13, 3, 2, 2048, 0, 1, 1, 0, 0), (4, 'M', 14, 3, 1, 2304, 1, 0, 2, 0, 0);\n"
        "INSERT INTO DISCOUNTDETAILS (SIFR, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, CATEGORY, DBSTATUS) VALUES\n"
        "  (1, 3, 1, 10, 0, -1000, 0, 0), (2, 3, 4, 10, 500, 0, 0, 0);\n"
        "INSERT INTO DISCOUNTCOMPOSITIONS (SIFR, CODE, STATUS, PRIORITY, DISCOUNT1, DISCOUNT2, DISCOUNT3, DISCOP,\n"
        "  DBSTATUS) VALUES (1, 1, 3, 10, 1, 2, 0, 1, 0), (2, 2, 3, 20, 2, 3, 0, 1, 0), (3, 3, 3, 30, 1, 2, 3, 1, 0),\n"
        "  (4, 4, 3, 40, 2, 1, -1, 1, 0), (5, 5, 3, 50, -1, 1, 2, 1, 0);\n"
        "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, PARENT, CURRENCYFORMAT, DBSTATUS) VALUES\n"
        "  (1, 'Cards', 1, 3, 0, 1, 0);\n"
        "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, TIPCHARGE, DBSTATUS) VALUES\n"
        "  (1, 'Visa', 1, 3, 1, 1, 4, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  TDiscount* Discount(int32_t ident) { return dynamic_cast<TDiscount*>(FindReferenceByNumber(65)->FindItem(ident)); }
  TDiscountDetail* Detail(int32_t ident) {
    return dynamic_cast<TDiscountDetail*>(FindReferenceByNumber(66)->FindItem(ident));
  }
  TDiscountComposition* Composition(int32_t ident) {
    return dynamic_cast<TDiscountComposition*>(FindReferenceByNumber(67)->FindItem(ident));
  }
};

TEST_F(DiscountsTest, KindsFlagsAndModes) {
  Load(
      "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, DBSTATUS) VALUES\n"
      "  (1, 11, 2, 3, 1, 0), (2, 11, 3, 1, 1, 0);\n");
  // What each kind starts with.
  TDiscountUsual usual;
  EXPECT_EQ(usual.GetCountType(), ctPercent);
  EXPECT_TRUE(usual.GetFlag(dfOnOrder));
  EXPECT_EQ(usual.GetMode(), dmDiscount);
  TDiscountMarkup markup;
  EXPECT_TRUE(markup.GetFlag(dfCombineWithAnyDisc));
  EXPECT_EQ(markup.FDiscountObjectType, dotMarkup);
  TDiscountPayment payment;
  EXPECT_EQ(payment.GetCountType(), ctAmount);
  for (TDiscountFlag f : {dfOnOrder, dfOnSeat, dfAllowMultiple, dfActCharges, dfCombineWithAnyDisc})
    EXPECT_TRUE(payment.GetFlag(f)) << f;
  EXPECT_EQ(Discount(4)->GetInfoClass(), TDiscountMarkup::ClassInfo());
  EXPECT_EQ(Discount(1)->GetInfoClass(), TDiscountUsual::ClassInfo());

  // Without the unfiscal operation no exclusion from earnings.
  Discount(2)->SetFlags({dfOnOrder, dfExcludeFromEarnings});
  EXPECT_EQ(Discount(2)->GetFlags(), TDiscountFlags{dfOnOrder});
  // A loaded markup always combines with any discount.
  Discount(4)->SetFlag(dfCombineWithAnyDisc, false);
  EXPECT_TRUE(Discount(4)->GetFlag(dfCombineWithAnyDisc));
  // A discount in a composition does not combine with any (566).
  EXPECT_EQ(ErrorOf([&] { Discount(2)->SetFlag(dfCombineWithAnyDisc, true); }), 566);
  EXPECT_FALSE(Discount(2)->GetFlag(dfCombineWithAnyDisc));
  // Leaving markup while a currency charges it as a tip; details block any mode change.
  EXPECT_EQ(ErrorOf([&] { Discount(4)->SetMode(dmDiscount); }), 585);
  EXPECT_EQ(ErrorOf([&] { Discount(1)->SetMode(dmMarkup); }), 551);
  EXPECT_EQ(Discount(1)->GetMode(), dmDiscount);
  EXPECT_EQ(ErrorOf([&] { Discount(4)->ValidateDeactivation(); }), 585);
  // Allowing several sets combining and drops the limits; percent forbids several.
  Discount(3)->SetFlag(dfUseMaxAmount, true);
  Discount(3)->SetCountType(ctAmount);
  EXPECT_EQ(ErrorOf([&] { Discount(3)->SetFlag(dfAllowMultiple, true); }), 566);
  // Activation: details, an area of application.
  Discount(2)->SetFlags({});
  EXPECT_EQ(ErrorOf([&] { Discount(2)->ValidateActivation(); }), 519);
  EXPECT_EQ(ErrorOf([&] { Discount(1)->ValidateActivation(); }), 0);
  Discount(1)->SetFlags({});
  EXPECT_EQ(ErrorOf([&] { Discount(1)->ValidateActivation(); }), 631);
  // A markup charged as a tip must charge an amount through a menu item.
  EXPECT_EQ(ErrorOf([&] { Discount(4)->Validate(); }), 523);
  // Spreading the surplus of a discount that a non-summing composition names.
  Composition(2)->SetDiscOp(ooMaxDiscount);
  EXPECT_EQ(ErrorOf([&] { Discount(3)->SetSurplusDistrMode(mdmByTaxes); }), 4179);
  EXPECT_EQ(Discount(3)->GetSurplusDistrMode(), mdmNone);
  // A discount a usage condition applies automatically (object 3) is not
  // entered by hand; the catalogue's start joins the check to the conditions.
  EXPECT_EQ(ErrorOf([&] { Discount(2)->SetFlag(dfManualEnterMode, true); }), 583);
  EXPECT_EQ(ErrorOf([&] { Discount(1)->SetFlag(dfManualEnterMode, true); }), 0);
  EXPECT_EQ(ErrorOf([&] { Discount(3)->SetFlag(dfManualEnterMode, true); }), 0);  // object 1: allowed
  EXPECT_EQ(Discount(3)->GetTypePath(), "Promotions\\Happy hours");
}

TEST_F(DiscountsTest, DetailsCarryTheSignOfTheirDiscount) {
  Load();
  TDiscountDetail* underA = Detail(1);
  TDiscountDetail* underM = Detail(2);
  struct {
    TDiscountDetail* detail;
    int32_t input, stored, error;
  } cases[] = {{underA, 1500, -1500, 0}, {underA, -1500, -1500, 0}, {underM, 1500, 1500, 0},
               {underM, 10001, 10001, 0}, {underA, 10001, -1500, 582}, {underA, -10001, -1500, 582}};
  for (auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { c.detail->SetDPercent(TPercent(c.input)); }), c.error) << c.input;
    EXPECT_EQ(c.detail->GetDPercent(), TPercent(c.stored)) << c.input;
  }
  underA->SetDPercent(TPercent(1500));
  EXPECT_EQ(underA->DisplayName(), "15.00 % (Discount)");
  EXPECT_EQ(underM->DisplayName(), "5.00 (Markup)");
  // Moved under a discount, the markup's detail changes sign.
  underM->SetLink_Discount(TLinkToDiscount(2));
  EXPECT_EQ(underM->GetAmount(), TMoney(-500));
  // A category of another classification leaves the old one in place.
  underA->SetCategory(TLinkToCategory(512 + 7));
  EXPECT_EQ(underA->GetCategory(), 519);
  underA->SetCategory(TLinkToCategory(1024 + 7));
  EXPECT_EQ(underA->GetCategory(), 519);
  underA->SetCategory(TLinkToCategory(512));
  EXPECT_EQ(underA->GetCategory(), 519);
}

TEST_F(DiscountsTest, CompositionsSlotsAndSets) {
  Load();
  TDiscountComposition* abc = Composition(3);
  // Slots are filled from the first without gaps.
  EXPECT_EQ(ErrorOf([&] { Composition(1)->SetSlot(4, 3); }), 553);
  EXPECT_EQ(ErrorOf([&] { abc->SetSlot(2, 0); }), 554);
  EXPECT_EQ(ErrorOf([&] { Composition(1)->SetSlot(3, 4); }), 567);
  EXPECT_EQ(Composition(1)->GetSlot(3), 0);
  // Slots 2, 1, -1 and -1, 1, 2 are the same set.
  EXPECT_EQ(ErrorOf([&] { Composition(5)->Validate(); }), 556);
  EXPECT_EQ(ErrorOf([&] { Composition(1)->SetSlot(2, 1); Composition(1)->Validate(); }), 555);
  Composition(1)->SetSlot(2, 2);
  // {A, B, C} needs {A, B}, {A, C} and {B, C}; {A, -1} stands for {A, C}.
  Composition(4)->SetStatus(rsDeleted);
  Composition(5)->SetStatus(rsDeleted);
  EXPECT_EQ(ErrorOf([&] { abc->Validate(); }), 531);
  try {
    abc->Validate();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("of 3 Discounts accessible it is necessary to create following Compositions "
                                         "of 2 Discounts: [A,C]."),
              std::string::npos)
        << e.what();
  }
  Composition(4)->SetStatus(rsActive);
  Composition(4)->SetSlot(3, 0);
  Composition(4)->SetSlot(2, -1);
  Composition(4)->SetSlot(1, 1);
  EXPECT_EQ(Composition(4)->DisplayName(), "Sum of discounts [11, Any]");
  EXPECT_EQ(ErrorOf([&] { abc->Validate(); }), 0);
  // Sequential operations take one "any" at most.
  Composition(4)->SetSlot(1, -1);
  Composition(4)->SetDiscOp(ooSeqDiscount);
  EXPECT_EQ(ErrorOf([&] { Composition(4)->Validate(); }), 642);
  EXPECT_EQ(Composition(1)->DisplayName(), "Sum of discounts [11, 12]");
  // {A, B} is needed by {A, B, C}: it goes only while {any, any} stands in.
  TReferentCollection* compositions = FindReferenceByNumber(67);
  EXPECT_EQ(ErrorOf([&] { compositions->CheckCanDelete(Composition(1)); }), 0);
  EXPECT_EQ(ErrorOf([&] { compositions->CheckCanDelete(Composition(4)); }), 0);
  Composition(4)->SetStatus(rsDeleted);
  EXPECT_EQ(ErrorOf([&] { compositions->CheckCanDelete(Composition(1)); }), 524);
  // The only detail of an active discount stays.
  EXPECT_EQ(ErrorOf([&] { FindReferenceByNumber(66)->CheckCanDelete(Detail(1)); }), 520);
}

// An unfiscal markup cannot be saved while an active fiscal deposit reason
// charges it (on the operation or on late deletion).
TEST_F(DiscountsTest, FiscalDepositReasonsRefuseUnfiscalMarkups) {
  Load(
      "INSERT INTO DEPOSITCOLLECTREASONS (SIFR, NAME, CODE, STATUS, CASHIN, CARDDEPOSIT, UNDISTRMARKUP,\n"
      "  LATEDELETEMARKUP, DBSTATUS) VALUES (1, 'Card deposit', 21, 3, 0, 2, 0, 4, 0),\n"
      "  (2, 'Cash in', 22, 3, 1, 0, 4, 0, 0), (3, 'Old deposit', 23, 2, 0, 2, 4, 0, 0);\n");
  dynamic_cast<TCurrency*>(FindReferenceByNumber(52)->FindItem(1))->FTipCharge = TLinkToDiscount(0);
  TDiscount* markup = Discount(4);
  EXPECT_EQ(ErrorOf([&] { markup->Validate(); }), 0);
  markup->SetFlag(dfUnfiscalOperation, true);
  EXPECT_EQ(ErrorOf([&] { markup->Validate(); }), 5114);  // reason 1, by its late-delete markup
  auto* reason = dynamic_cast<TDepositCollectReason*>(FindReferenceByNumber(146)->FindItem(1));
  ASSERT_NE(reason, nullptr);
  EXPECT_TRUE(reason->IsFiscal());
  // Not fiscal (reason 2) or not active (reason 3): no objection.
  reason->FCardDeposit = nyfYes;
  EXPECT_FALSE(reason->IsFiscal());
  EXPECT_EQ(ErrorOf([&] { markup->Validate(); }), 0);
}

}  // namespace
}  // namespace qv::cattest
