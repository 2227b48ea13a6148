// Restaurants, regions and tariff details loaded from a reference database
// made from the generated script: what a restaurant reads and refuses, the
// region tree, the default fiscal groups and the default tariff detail.
#include "catalogue/restaurants.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

class RestaurantsTest : public CatalogueTest {
 protected:
  // Restaurant 1 (code 12, region 3) runs cash group 1 with station 1;
  // restaurant 2 (code 10000) has no region; restaurant 3's only cash group
  // is deleted. Regions 1 > 2 > 3, and 5 <-> 6 loop. Currency 1 is the
  // national one (rate 1.0), 2 the basic one at 0.9.
  void Load(const std::string& extra = "") {
    ExecRefs(
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, SHORTVALUE, DBSTATUS) VALUES\n"
        "  (108, 'System code', 1, 'SYSCODE', 0, 3, 0);\n"
        "INSERT INTO RATECLASSES (SIFR, NAME, CODE, STATUS, RATE, DBSTATUS) VALUES\n"
        "  (1, 'National', 1, 3, 10000, 0), (2, 'Dollar', 2, 3, 9000, 0);\n"
        "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Cash', 1, 3, 0, 0);\n"
        "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, FLAGS, MAXPERCENT, DBSTATUS) VALUES\n"
        "  (1, 'Euro', 1, 3, 1, 1, 0, 10000, 0), (2, 'Dollar', 2, 3, 1, 2, 1048576, 10000, 0),\n"
        "  (3, 'Capped', 3, 3, 1, 1, 0, 5000, 0);\n"
        "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, MAXPERCENT, [GROUP], DBSTATUS)\n"
        "  VALUES (4, 'Limited', 4, 3, 1, 1, 10000, 7, 0);\n"
        "INSERT INTO RESTAURANTREGIONS (SIFR, NAME, CODE, STATUS, PARENT, NATIONALCURRENCY, DEFAULTTAXDISHTYPE,\n"
        "  DBSTATUS) VALUES (1, 'Europe', 1, 3, 0, 1, 40, 0), (2, 'West', 2, 3, 1, 1, 0, 0),\n"
        "  (3, 'Coast', 3, 3, 2, 1, 0, 0), (5, 'Loop A', 5, 2, 6, 2, 0, 0), (6, 'Loop B', 6, 2, 5, 3, 0, 0),\n"
        "  (7, 'Orphan', 7, 2, 99, 4, 0, 0), (8, 'Nowhere', 8, 2, 0, 77, 0, 0);\n"
        "INSERT INTO RESTAURANTCONCEPTS (SIFR, NAME, CODE, STATUS, DEFAULTTAXDISHTYPE, DBSTATUS) VALUES\n"
        "  (1, 'Bistro', 1, 3, 20, 0);\n"
        "INSERT INTO RESTAURANTFRANCHISES (SIFR, NAME, CODE, STATUS, DEFAULTTAXDISHTYPE, DBSTATUS) VALUES\n"
        "  (1, 'Chain', 1, 3, 30, 0);\n"
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, REGION, CONCEPT, FRANCHISE, DEFAULTTAXDISHTYPE,\n"
        "  VERSIONCRC, BASICCURRENCY, DBSTATUS) VALUES (1, 'Harbour', 12, 3, 3, 1, 1, 0, 77, 1, 0),\n"
        "  (2, 'Central', 10000, 3, 0, 1, 0, 0, 0, 0, 0), (3, 'Closed', 3, 2, 3, 0, 0, 10, 0, 0, 0);\n"
        "INSERT INTO PRINTERPURPOSES (SIFR, NAME, CODE, STATUS, DEVICETYPES, DBSTATUS) VALUES\n"
        "  (1, 'Kitchen', 1, 3, 1, 0), (2, 'Bar', 2, 3, 1, 0);\n"
        "INSERT INTO PRINTERASSIGNS (REFNO, OBJID, PURPOSE, PRINTER, DBSTATUS) VALUES\n"
        "  (137, 1, 2, 20, 0), (71, 1, 1, 21, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0), (2, 'Old', 2, 0, 3, 'OLDGROUP', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'Till', 1, 3, 1, 'TILL', 0), (2, 'Old till', 2, 3, 2, 'OLDTILL', 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  template <class T>
  T* Item(int32_t refNo, int32_t ident) {
    return dynamic_cast<T*>(FindReferenceByNumber(refNo)->FindItem(ident));
  }
  TQV7Restaurant* Restaurant(int32_t ident) { return Item<TQV7Restaurant>(137, ident); }
};

TEST_F(RestaurantsTest, WhatARestaurantReads) {
  Load();
  TQV7Restaurant* harbour = Restaurant(1);
  ASSERT_NE(harbour, nullptr);
  // Code + 10000 x the system code of parameter 108; 10000 and above: -1.
  EXPECT_EQ(harbour->GetFullRestaurantCode(), 30012);
  EXPECT_EQ(Restaurant(2)->GetFullRestaurantCode(), -1);
  // The basic currency of the catalogue, whatever was written; the national
  // one from the region.
  EXPECT_EQ(harbour->GetBasicCurrency(), 2);
  harbour->SetBasicCurrency(TLinkToCurrency(1));
  EXPECT_EQ(harbour->GetBasicCurrency(), 2);
  Item<TCurrency>(52, 2)->SetStatus(rsInactive);
  EXPECT_EQ(harbour->GetBasicCurrency(), 0);
  EXPECT_EQ(harbour->GetNationalCurrency(), 1);
  EXPECT_EQ(Restaurant(2)->GetNationalCurrency(), 0);

  // A new code of an active restaurant resets the version checksum, which
  // no listing shows.
  EXPECT_TRUE(harbour->IsHiddenProp("VersionCRC"));
  Restaurant(3)->FVersionCRC = 5;
  Restaurant(3)->SetCode(33);
  EXPECT_EQ(Restaurant(3)->FVersionCRC, 5);
  harbour->SetCode(12);
  EXPECT_EQ(harbour->FVersionCRC, 77);
  harbour->SetCode(14);
  EXPECT_EQ(harbour->FVersionCRC, 0);

  // The warehouse code is an automatic value.
  TStringList listed;
  MetaOf<TReferentItem>(TQV7Restaurant::ClassInfo()).ListAutoValueProps(&listed);
  EXPECT_GE(listed.IndexOf("DepotraCode=?"), 0);

  // The root takes no leaf items, restaurant 2 is never deleted or
  // deactivated, the others take no subgroups: for every caller.
  for (TqvPresetMode mode : {pmNone, pmYNX}) {
    EXPECT_EQ(Restaurant(0)->GetPresetRestrictions(mode), 0x09);
    EXPECT_EQ(Restaurant(2)->GetPresetRestrictions(mode), 0x11);
    EXPECT_EQ(harbour->GetPresetRestrictions(mode), 0x04);
  }
}

TEST_F(RestaurantsTest, WhatARestaurantRefuses) {
  Load();
  TQV7Restaurant* harbour = Restaurant(1);

  // A start of accounting before today fails with the date; a later day,
  // 0, and changes that come from no user are stored.
  const std::string text = RaisedText([&] { harbour->SetFinancialAccStartDate(TDateTime(2.75)); });
  EXPECT_EQ(text, "YNXERR(3552):The entered date \"01.01.1900\" cannot be less than the current date");
  EXPECT_EQ(double(harbour->GetFinancialAccStartDate()), 0);
  for (double day : {100000.0, 100010.25, 0.0}) {
    harbour->SetFinancialAccStartDate(TDateTime(day));
    EXPECT_EQ(double(harbour->GetFinancialAccStartDate()), day);
  }
  harbour->Collection()->NonUserChangeState = true;
  harbour->SetFinancialAccStartDate(TDateTime(2));
  EXPECT_EQ(double(harbour->GetFinancialAccStartDate()), 2);
  harbour->Collection()->NonUserChangeState = false;

  // The cash system stays while a live cash group runs a station; a
  // restaurant whose cash groups are all deleted changes it.
  EXPECT_EQ(ErrorOf([&] { harbour->SetCashSystem(qvcsZELMOR); }), 3145);
  EXPECT_EQ(harbour->GetCashSystem(), qvcsQV7);
  EXPECT_EQ(ErrorOf([&] { Restaurant(3)->SetCashSystem(qvcsZELMOR); }), 0);
  EXPECT_EQ(Restaurant(3)->GetCashSystem(), qvcsZELMOR);

  // An active restaurant needs a national currency.
  EXPECT_EQ(ErrorOf([&] { harbour->Validate(); }), 0);
  EXPECT_EQ(ErrorOf([&] { Restaurant(2)->Validate(); }), 3020);
  EXPECT_EQ(ErrorOf([&] { Restaurant(3)->Validate(); }), 0);  // inactive

  // A purpose the restaurant assigns must not be a station's too.
  EXPECT_EQ(ErrorOf([&] { harbour->ValidateActivation(); }), 0);
  harbour->SetPurposePrinter(1, TPrinterAssignProp(30));
  EXPECT_EQ(RaisedText([&] { harbour->ValidateActivation(); }),
            "YNXERR(5084):Can not activate restaurant 'Harbour', printer purpose 'Kitchen' already assigned to cash "
            "station");
  Item<TCashStation>(71, 1)->SetStatus(rsInactive);
  EXPECT_EQ(ErrorOf([&] { harbour->ValidateActivation(); }), 0);
}

TEST_F(RestaurantsTest, RegionsAndDefaultFiscalGroups) {
  Load("INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, TAXDISHTYPE, DBSTATUS) VALUES\n"
       "  (1, 'Soup', 1, 3, 0, 0, 0), (2, 'Tea', 2, 3, 0, 5, 0);\n");
  // Containment follows Parent up; a loop ends the walk, a missing region
  // is not found.
  struct Case {
    int32_t a, b;
    bool contains;
  };
  for (const Case& c : {Case{1, 3, true}, Case{2, 3, true}, Case{3, 3, true}, Case{3, 1, false},
                        Case{1, 5, false}, Case{5, 6, true}, Case{6, 5, true}})
    EXPECT_EQ(RegionContains(c.a, c.b), c.contains) << c.a << " " << c.b;
  EXPECT_EQ(ErrorOf([&] { RegionContains(1, 7); }), 406);
  EXPECT_EQ(ErrorOf([&] { RegionContains(1, 42); }), 406);

  // A region's national currency must exist, at rate 1.0, without a
  // category limit and with a full maximal percent.
  struct Activation {
    int32_t region, error;
  };
  for (const Activation& c : {Activation{3, 0}, Activation{5, 618}, Activation{6, 4165}, Activation{7, 565},
                              Activation{8, 406}})
    EXPECT_EQ(ErrorOf([&] { Item<TQV7RestaurantRegion>(135, c.region)->ValidateActivation(); }), c.error)
        << c.region;

  // The restaurant's own group, else its region's (up the tree), its
  // franchise's, its concept's.
  EXPECT_EQ(RestaurantDefaultTaxDishType(Restaurant(3)), 10);
  EXPECT_EQ(RestaurantDefaultTaxDishType(Restaurant(1)), 40);
  Item<TQV7RestaurantRegion>(135, 1)->FDefaultTaxDishType = TLinkToTaxDishType(0);
  EXPECT_EQ(RestaurantDefaultTaxDishType(Restaurant(1)), 30);
  EXPECT_EQ(RestaurantDefaultTaxDishType(Restaurant(2)), 20);
  // A menu item without a group of its own takes its restaurant's there.
  auto* soup = Item<TQV7MenuItem>(10, 1);
  EXPECT_EQ(soup->GetEffectiveTaxDishType(), 0);  // no current station yet
  SetCurrentStation(FindStationByNetName("TILL", 0));
  EXPECT_EQ(soup->GetEffectiveTaxDishType(), 30);
  EXPECT_EQ(Item<TQV7MenuItem>(10, 2)->GetEffectiveTaxDishType(), 5);
  SetCurrentStation(nullptr);
}

class TariffDetailsTest : public CatalogueTest {
 protected:
  // Tariff 3 (active) has details 1 (active), 2 (draft), 3 (active) in that
  // order; tariff 4 (active) continues with tariff 3.
  void Load() {
    ExecRefs(
        "INSERT INTO TAXDISHTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Food', 1, 3, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, TAXDISHTYPE, SALEOBJECTTYPE, DBSTATUS) VALUES\n"
        "  (3, 'Billiards', 3, 3, 0, 1, 1, 0), (4, 'Darts', 4, 3, 0, 1, 1, 0);\n"
        "INSERT INTO TARIFFDETAILS (SIFR, NAME, CODE, STATUS, TARIFMENUITEM, PRIORITY, LINKEDTARIFFID,\n"
        "  TARIFFDETAILFROMGUEST, FLAGS, DBSTATUS) VALUES\n"
        "  (1, 'Day', 1, 3, 3, 10, 0, 2, 2, 0), (2, 'Evening', 2, 1, 3, 20, 0, 0, 0, 0),\n"
        "  (3, 'Night', 3, 3, 3, 30, 0, 0, 0, 0), (4, 'Darts hour', 4, 3, 4, 10, 3, 0, 0, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  TTariffDetails* Details() { return dynamic_cast<TTariffDetails*>(FindReferenceByNumber(140)); }
  TTariffDetail* Detail(int32_t ident) { return dynamic_cast<TTariffDetail*>(Details()->FindItem(ident)); }
};

TEST_F(TariffDetailsTest, FieldsOfADetail) {
  Load();
  TTariffDetail* day = Detail(1);
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(day->GetTariffDetailFromGuest(), 2);
  day->SetTariffDetailFromGuest(-4);
  day->SetTariffDetailToGuest(-1);
  EXPECT_EQ(day->GetTariffDetailFromGuest(), 0);
  EXPECT_EQ(day->GetTariffDetailToGuest(), 0);
  // Stored flags: switch-off (member 1); a linked tariff clears it.
  EXPECT_TRUE(day->GetTariffSwitchOff());
  day->SetLinkedTariffId(TLinkToQV7MenuItemTarif(0));
  EXPECT_TRUE(day->GetTariffSwitchOff());
  day->SetLinkedTariffId(TLinkToQV7MenuItemTarif(4));
  EXPECT_FALSE(day->GetTariffSwitchOff());
  day->SetReplaceTariffName(true);
  EXPECT_EQ(day->FFlags.Bits(), 1u);
}

TEST_F(TariffDetailsTest, TheDefaultDetailLeavesOnlyToAnActiveOne) {
  Load();
  std::vector<TTariffDetail*> order = Details()->DetailsOf(3);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order.front(), Detail(1));

  // The draft detail behind the default cannot take its place.
  EXPECT_EQ(RaisedText([&] { Detail(1)->ValidateDeactivation(); }),
            "YNXERR(5086):Can not replace, remove or deactivate default tariff detail 'Day'");
  EXPECT_EQ(ErrorOf([&] { Details()->CheckCanDelete(Detail(1)); }), 5086);
  EXPECT_EQ(ErrorOf([&] { Details()->MovePriority(Detail(2), Detail(1), true); }), 5086);
  EXPECT_EQ(Details()->DetailsOf(3).front(), Detail(1));
  // Others come and go; an active detail may take the default's place.
  EXPECT_EQ(ErrorOf([&] { Detail(2)->ValidateDeactivation(); }), 0);
  EXPECT_EQ(ErrorOf([&] { Details()->MovePriority(Detail(3), Detail(1), true); }), 0);
  EXPECT_EQ(Details()->DetailsOf(3).front(), Detail(3));
  EXPECT_EQ(ErrorOf([&] { Detail(1)->ValidateDeactivation(); }), 0);
  // Under an inactive tariff nothing holds the default.
  dynamic_cast<TQV7MenuItem*>(FindReferenceByNumber(10)->FindItem(3))->SetStatus(rsInactive);
  EXPECT_EQ(ErrorOf([&] { Detail(3)->ValidateDeactivation(); }), 0);
}

TEST_F(TariffDetailsTest, ActivationRefusesATariffChainThatComesBack) {
  Load();
  // Darts continues with Billiards: a Billiards detail that continues with
  // Darts closes the loop, one that continues with itself too.
  TTariffDetail* evening = Detail(2);
  evening->SetLinkedTariffId(TLinkToQV7MenuItemTarif(4));
  EXPECT_EQ(ErrorOf([&] { evening->ValidateActivation(); }), 7020);
  EXPECT_EQ(evening->GetStatus(), rsDraft);
  evening->SetLinkedTariffId(TLinkToQV7MenuItemTarif(3));
  EXPECT_EQ(ErrorOf([&] { evening->ValidateActivation(); }), 7020);
  Detail(4)->SetLinkedTariffId(TLinkToQV7MenuItemTarif(0));
  evening->SetLinkedTariffId(TLinkToQV7MenuItemTarif(4));
  EXPECT_EQ(ErrorOf([&] { evening->ValidateActivation(); }), 0);
}

}  // namespace
}  // namespace qv::cattest
