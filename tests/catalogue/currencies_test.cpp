// Currencies under their types, rate classes, face values and the region's
// national currency, loaded from a reference database made from the
// generated script: the creation values, the fiscal payment types, the flag
// side effects, the setters' rules and the checks of activation and saving.
#include "catalogue/currencies.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

class CurrenciesTest : public CatalogueTest {
 protected:
  // Cash (national, rate class 1), a card and a voucher paid outside the
  // fiscal register; a second rate class at 0.9.
  void Load(const std::string& extra = "") {
    ExecRefs(
        "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, PARENT, CURRENCYFORMAT, FISCREGUNFISCTYPE, DBSTATUS) VALUES\n"
        "  (1, 'Cash', 1, 3, 0, 0, 0, 0), (2, 'Cards', 2, 3, 0, 1, 0, 0), (3, 'Vouchers', 3, 3, 0, 5, 2, 0),\n"
        "  (4, 'Bank cards', 4, 3, 2, 1, 0, 0);\n"
        "INSERT INTO RATECLASSES (SIFR, NAME, CODE, STATUS, RATE, ISOCODE, DBSTATUS) VALUES\n"
        "  (1, 'National', 1, 3, 10000, 'EUR', 0), (2, 'Dollar', 2, 3, 9000, 'USD', 0);\n"
        "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, FLAGS, MAXPERCENT, FISCREGUNFISCTYPE,\n"
        "  FISCREGPAYTYPE1, AVAILABLEONMOBILEWAITER, FAVORITEFORMOBILEWAITER, DBSTATUS) VALUES\n"
        "  (1, 'Cash', 1, 3, 1, 1, 0, 10000, 0, 1, 1, 1, 0), (2, 'Visa', 2, 3, 4, 2, 0, 10000, 0, 4, 1, 1, 0),\n"
        "  (3, 'Voucher', 3, 3, 3, 1, 0, 10000, 2, 0, 1, 1, 0), (4, 'Dollars', 4, 2, 1, 2, 0, 10000, 0, 1, 1, 1, 0);\n"
        "INSERT INTO TAXPAYTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Export', 1, 2, 0);\n"
        "INSERT INTO CURRENCYFACEVALUES (SIFR, NAME, CODE, STATUS, CURRENCY, FACEVALUE, DBSTATUS) VALUES\n"
        "  (1, 'Ten', 1, 2, 1, 0, 0);\n"
        "INSERT INTO RESTAURANTREGIONS (SIFR, NAME, CODE, STATUS, PARENT, NATIONALCURRENCY, DBSTATUS) VALUES\n"
        "  (1, 'Home', 1, 3, 0, 1, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  TCurrency* Currency(int32_t ident) { return dynamic_cast<TCurrency*>(FindReferenceByNumber(52)->FindItem(ident)); }
  TCurrencyType* Type(int32_t ident) {
    return dynamic_cast<TCurrencyType*>(FindReferenceByNumber(50)->FindItem(ident));
  }
  TRateClass* RateClass(int32_t ident) {
    return dynamic_cast<TRateClass*>(FindReferenceByNumber(51)->FindItem(ident));
  }
};

TEST_F(CurrenciesTest, CreationValuesRatesAndFiscalPaymentTypes) {
  Load();
  // A new currency.
  TCurrency fresh;
  EXPECT_EQ(fresh.GetRateClass(), 1);
  EXPECT_EQ(fresh.GetMaxPercent(), TPercent(10000));
  EXPECT_EQ(fresh.FUseBonusPercent, TPercent(10000));
  EXPECT_TRUE(fresh.FAvailableOnMobileWaiter);
  EXPECT_TRUE(fresh.GetAllowPrepays());

  // Rates: the class's, 1.0 without one; the national currency.
  EXPECT_EQ(Currency(2)->GetCurrencyRate(), TRate(9000));
  EXPECT_EQ(NationalCurrencyIdent(), 1);
  EXPECT_TRUE(Currency(1)->IsNational());
  EXPECT_EQ(Currency(2)->GetHighLevelType(), 2);

  // Under unfiscal type 2 the payment types read -2 and take no value.
  TCurrency* voucher = Currency(3);
  EXPECT_EQ(voucher->GetFiscRegPayType1(), -2);
  voucher->SetFiscRegPayType1(5);
  voucher->SetFiscRegUnfiscType(fruFiscal);
  EXPECT_EQ(voucher->GetFiscRegPayType1(), 0);
  voucher->SetFiscRegPayType1(5);
  voucher->SetFiscRegPayType2(-1);
  EXPECT_EQ(voucher->GetFiscRegPayType1(), 5);
  EXPECT_EQ(voucher->GetFiscRegPayType2(), 0);
  EXPECT_EQ(Currency(2)->GetFiscRegPayType1(), 4);
  // A currency type's unfiscal type spreads to its payment types.
  Type(2)->SetFiscRegUnfiscType(fruSummary);
  EXPECT_EQ(Type(2)->FFiscRegPayType1, -3);
  EXPECT_EQ(Type(2)->FFiscRegPayType3, -3);
}

TEST_F(CurrenciesTest, FlagSideEffectsAndSetters) {
  Load();
  TCurrency* visa = Currency(2);
  // Auto change and the restriction of change exclude each other.
  visa->SetFlag(cfAutoChange, true);
  visa->SetFlag(cfRestrictChangeOnThisInPay, true);
  EXPECT_FALSE(visa->GetFlag(cfAutoChange));
  visa->SetFlag(cfAutoChange, true);
  EXPECT_FALSE(visa->GetFlag(cfRestrictChangeOnThisInPay));
  // A fiscal currency takes no fiscal reservation; nothing changes.
  const TCurrencyFlags before = visa->GetFlags();
  EXPECT_EQ(ErrorOf([&] { visa->SetFlag(cfReserveFiscal, true); }), 5120);
  EXPECT_EQ(visa->GetFlags(), before);
  // Calculated as a discount: printed as discount and reserved, no error.
  visa->SetCalcAsDiscount(TLinkToDiscountPayment(7));
  EXPECT_EQ(visa->GetFiscRegUnfiscType(), fruPrintDiscount);
  EXPECT_TRUE(visa->GetFlag(cfReserveFiscal));
  EXPECT_TRUE(visa->GetFlag(cfRestrictThisInChange));
  // Clearing the restriction of change drops what rests on it.
  visa->SetFlag(cfRestrictChangeOnThisInPay, false);
  EXPECT_EQ(visa->GetCalcAsDiscount(), 0);
  EXPECT_FALSE(visa->GetFlag(cfReserveFiscal));
  // A basic currency grants no discount.
  visa->SetDiscount(TLinkToDiscount(3));
  visa->SetFlag(cfBasicCurr, true);
  EXPECT_EQ(visa->GetDiscount(), 0);
  visa->SetDiscount(TLinkToDiscount(3));
  EXPECT_EQ(visa->GetDiscount(), 0);
  // A limited group refuses prepayments and the national currency.
  EXPECT_EQ(ErrorOf([&] { visa->SetGroup(TLinkToClassification(5)); }), 5118);
  visa->SetAllowPrepays(false);
  visa->SetGroup(TLinkToClassification(5));
  EXPECT_TRUE(visa->GetFlag(cfRestrictChangeOnThisInPay));  // not a cash type
  EXPECT_EQ(ErrorOf([&] { visa->SetAllowPrepays(true); }), 5118);
  Currency(1)->SetAllowPrepays(false);
  EXPECT_EQ(ErrorOf([&] { Currency(1)->SetGroup(TLinkToClassification(5)); }), 565);
  // The national currency keeps a full percent; a lower one drops the discount.
  Currency(1)->SetMaxPercent(TPercent(5000));
  EXPECT_EQ(Currency(1)->GetMaxPercent(), TPercent(10000));
  Currency(4)->SetDiscount(TLinkToDiscount(3));
  Currency(4)->SetMaxPercent(TPercent(5000));
  EXPECT_EQ(Currency(4)->GetDiscount(), 0);
  // Extra information: the mode and its two flags.
  Currency(4)->SetExtraInfoMode(eimCardOrKeyboard);
  EXPECT_TRUE(Currency(4)->GetExtraInfoNeeded() && Currency(4)->GetExtraInfoWithKB());
  Currency(4)->SetFlag(cfAuthorizeTerminal, true);
  EXPECT_FALSE(Currency(4)->GetExtraInfoWithKB());
  Currency(4)->SetExtraInfoNeeded(false);
  EXPECT_EQ(Currency(4)->GetExtraInfoMode(), eimNone);
  Currency(4)->SetMInterface(TLinkToInterfaceDevice(12));
  EXPECT_EQ(Currency(4)->GetExtraInfoMode(), eimCardOnly);
  // A cash type refuses a currency that asks extra information.
  Type(2)->SetCurrencyFormat(pltOtherNonCash);
  EXPECT_EQ(ErrorOf([&] { Type(1)->SetCurrencyFormat(pltCrCard); Type(1)->SetCurrencyFormat(pltCash); }), 7010);
  // The rate class of the national currency keeps its rate of 1.0.
  EXPECT_EQ(ErrorOf([&] { RateClass(1)->SetRate(TRate(9000)); }), 618);
  EXPECT_EQ(RateClass(1)->GetRate(), TRate(10000));
  EXPECT_EQ(ErrorOf([&] { Currency(1)->SetRateClass(TLinkToRateClass(2)); }), 618);
  EXPECT_EQ(ErrorOf([&] { Currency(2)->SetRateClass(TLinkToRateClass(0)); }), 636);
}

TEST_F(CurrenciesTest, ActivationSavingAndCopies) {
  Load();
  TCurrency* dollars = Currency(4);
  EXPECT_EQ(ErrorOf([&] { dollars->ValidateActivation(); }), 0);
  // An exemption that is not active: not active even with an active status.
  Currency(2)->FTaxPayType = TLinkToTaxPayType(1);
  EXPECT_FALSE(Currency(2)->IsActive());
  EXPECT_EQ(ErrorOf([&] { Currency(2)->ValidateActivation(); }), 562);
  Currency(2)->FTaxPayType = TLinkToTaxPayType(int32_t(0x80000000u));
  EXPECT_FALSE(Currency(2)->IsActive());
  Currency(2)->FTaxPayType = TLinkToTaxPayType(0);
  EXPECT_TRUE(Currency(2)->IsActive());
  // A discount and a calculation as discount at once.
  dollars->SetDiscount(TLinkToDiscount(3));
  dollars->SetCalcAsDiscount(TLinkToDiscountPayment(4));
  EXPECT_EQ(ErrorOf([&] { dollars->ValidateActivation(); }), 7035);
  dollars->SetCalcAsDiscount(TLinkToDiscountPayment(0));
  // Three active favourites at most: a fourth cannot be saved.
  EXPECT_EQ(ErrorOf([&] { Currency(3)->Validate(); }), 0);
  Currency(4)->SetStatus(rsActive);
  EXPECT_EQ(ErrorOf([&] { Currency(4)->Validate(); }), 7084);
  Currency(1)->FFavoriteForMobileWaiter = false;
  EXPECT_EQ(ErrorOf([&] { Currency(4)->Validate(); }), 0);
  // A fiscal currency under a type that is not fiscal.
  Currency(3)->SetFiscRegUnfiscType(fruFiscal);
  EXPECT_EQ(ErrorOf([&] { Currency(3)->ValidateActivation(); }), 7018);
  // One basic currency.
  Currency(1)->SetFlag(cfBasicCurr, true);
  Currency(2)->SetFlag(cfBasicCurr, true);
  EXPECT_EQ(ErrorOf([&] { Currency(2)->Validate(); }), 505);
  // A face value needs its value.
  auto* ten = dynamic_cast<TCurrencyFaceValue*>(FindReferenceByNumber(97)->FindItem(1));
  EXPECT_EQ(ErrorOf([&] { ten->ValidateActivation(); }), 5083);
  // A copy: no card type, neither national nor basic.
  Currency(1)->FMagnCardType = 77;
  TCurrency copy;
  copy.Assign(Currency(1));
  EXPECT_EQ(copy.FMagnCardType, 0);
  EXPECT_FALSE(copy.GetFlag(cfBasicCurr));
  // Preset rule: a cash currency without terminal takes leaf items.
  EXPECT_EQ(Currency(1)->GetPresetRestrictions(pmNone), 0x04);
  EXPECT_EQ(Currency(2)->GetPresetRestrictions(pmNone), 0x0C);
}

// Defaulter types keep their bans in the table shared with the order types'
// bans (apart by the ban type), write them back, offer card currencies only
// and ban a new currency at once when asked to.
TEST_F(CurrenciesTest, DefaulterTypesKeepTheirBansAndBanNewCurrencies) {
  Load(
      "UPDATE CURRENCIES SET MINTERFACE = 7 WHERE SIFR = 2;\n"
      "INSERT INTO DEFAULTERTYPES (SIFR, NAME, CODE, STATUS, FLAGS, DBSTATUS) VALUES\n"
      "  (1, 'Late payers', 1, 3, 4, 0), (2, 'Watched', 2, 3, 0, 0);\n"
      "INSERT INTO CURRENCIESBANS (ITEMIDENT, CURRENCY, BANTYPE, DBSTATUS) VALUES (1, 2, 3, 0), (1, 3, 1, 0);\n");
  TReferentCollection* types = FindReferenceByNumber(53);
  auto* late = dynamic_cast<TDefaulterType*>(types->FindItem(1));
  auto* watched = dynamic_cast<TDefaulterType*>(types->FindItem(2));
  ASSERT_NE(late, nullptr);
  ASSERT_NE(watched, nullptr);
  EXPECT_TRUE(late->GetBanNewCurrencies());
  EXPECT_FALSE(watched->GetBanNewCurrencies());
  EXPECT_TRUE(late->IsBanned(2));
  EXPECT_FALSE(late->IsBanned(3));  // an order type's ban of the same owner ident
  auto* ban = dynamic_cast<TCurrencyBan*>(late->Bans().FindByIdent(2));
  ASSERT_NE(ban, nullptr);
  EXPECT_EQ(ban->ItemIdent, 1);
  EXPECT_EQ(ban->BanType, cbtDefaulterType);
  // Only currencies with a card interface are offered.
  EXPECT_TRUE(late->IsBanCurrency(Currency(2)));
  EXPECT_FALSE(late->IsBanCurrency(Currency(1)));
  watched->SetFlag(8, true);  // beyond member 7: ignored
  EXPECT_EQ(watched->FFlags.Bits(), 0u);

  // Written and read back from the database (the collections as the server
  // holds them: writable).
  types->SetRemoteSource(false);
  FindReferenceByNumber(52)->SetRemoteSource(false);
  FindReferenceByNumber(52)->SetMaxIdent(1000);  // idents made here, not by a server
  late->Edit();
  late->SetCurrencyAllowed(2, true);
  late->SetCurrencyAllowed(1, false);
  late->Post();
  late->Edit();
  late->Cancel();  // reads the item again
  EXPECT_FALSE(late->IsBanned(2));
  EXPECT_TRUE(late->IsBanned(1));

  // A new currency: banned at once where BanNewCurrencies is on.
  TReferentItem* fresh = FindReferenceByNumber(52)->CreateNewItem(0);
  ASSERT_NE(fresh, nullptr);
  auto* currency = dynamic_cast<TCurrency*>(fresh);
  ASSERT_NE(currency, nullptr);
  currency->SetName("Gift card");
  currency->SetLink_Parent(TLinkToCurrencyType(2));
  fresh->Post();
  EXPECT_TRUE(late->IsBanned(fresh->GetIdent()));
  EXPECT_FALSE(watched->IsBanned(fresh->GetIdent()));
  late->Edit();
  late->Cancel();
  EXPECT_TRUE(late->IsBanned(fresh->GetIdent()));  // stored too
}

// The allowed categories of a currency are a set of 0..255, stored as its
// 32 bytes and cleared by the rules that drop the limitation.
TEST_F(CurrenciesTest, LimitDishesIsASetOfCategories) {
  Load();
  FindReferenceByNumber(52)->SetRemoteSource(false);
  TCurrency* visa = Currency(2);
  visa->GetLimitDishes()->Include(200);
  visa->GetLimitDishes()->Include(3);
  EXPECT_EQ(visa->GetLimitDishes()->AsString().size(), 32u);
  TCurrency copy;
  copy.SetLimitDishes(visa->GetLimitDishes());
  EXPECT_TRUE(copy.GetLimitDishes()->Contains(200));
  visa->Edit();
  visa->Post();
  visa->Edit();
  visa->Cancel();
  EXPECT_TRUE(visa->GetLimitDishes()->Contains(200));
  EXPECT_TRUE(visa->GetLimitDishes()->Contains(3));
  EXPECT_FALSE(visa->GetLimitDishes()->Contains(4));
  // A limited card currency cannot be changed on payment; basic clears the list.
  visa->SetFlags(visa->GetFlags());
  EXPECT_TRUE(visa->GetFlag(cfRestrictChangeOnThisInPay));
  visa->SetFlags({cfBasicCurr});
  EXPECT_TRUE(visa->GetLimitDishes()->IsEmpty());
}

// A currency's card-reader algorithm is kept on the algorithm: writing
// moves the link from the old algorithm to the new one, both stored.
TEST_F(CurrenciesTest, McrAlgorithmIsKeptOnTheAlgorithm) {
  Load(
      "INSERT INTO MCRALGORITHMS (SIFR, DEFNAME, CODE, STATUS, OBJTYPE, OBJID, DBSTATUS) VALUES\n"
      "  (1, 'Visa reader', 1, 3, 0, 2, 0), (2, 'Other reader', 2, 3, 0, 0, 0), (3, 'Staff card', 3, 3, 1, 1, 0);\n");
  EXPECT_EQ(Currency(2)->GetMcrAlgorithm(), 1);
  EXPECT_EQ(Currency(1)->GetMcrAlgorithm(), 0);  // algorithm 3 leads to an employee
  FindReferenceByNumber(98)->SetRemoteSource(false);
  Currency(2)->SetMcrAlgorithm(TLinkToMcrAlgorithm(2));
  EXPECT_EQ(Currency(2)->GetMcrAlgorithm(), 2);
  TReferentItem* first = FindReferenceByNumber(98)->FindItem(1);
  TReferentItem* second = FindReferenceByNumber(98)->FindItem(2);
  for (TReferentItem* a : {first, second}) {
    a->Edit();
    a->Cancel();  // read back from the database
  }
  EXPECT_EQ(dynamic_cast<TMcrAlgorithm*>(first)->GetObjID(), 0);
  EXPECT_EQ(dynamic_cast<TMcrAlgorithm*>(second)->GetObjID(), 2);
  Currency(2)->SetMcrAlgorithm(TLinkToMcrAlgorithm(0));
  EXPECT_EQ(Currency(2)->GetMcrAlgorithm(), 0);
  // A copy does not take the algorithm from its source.
  Currency(2)->SetMcrAlgorithm(TLinkToMcrAlgorithm(1));
  TCurrency copy;
  copy.Assign(Currency(2));
  EXPECT_EQ(Currency(2)->GetMcrAlgorithm(), 1);
}

}  // namespace
}  // namespace qv::cattest
