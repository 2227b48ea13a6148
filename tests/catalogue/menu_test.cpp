// Menu items, the menu's folders, classifications and the membership rows,
// loaded from a reference database made from the generated script: the
// price modes and options, quantity digits, names, code lists, categories,
// activation checks and the category numbers of a classification.
#include <map>
#include <set>

#include "base/errors/coded.h"
#include "base/netstream/comprw.h"
#include "catalogue/classif.h"
#include "catalogue/devicedata.h"
#include "catalogue/menuitems.h"
#include "catalogue/stations.h"
#include "catalogue/taxes.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

constexpr const char* kRestaurant =
    "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Main', 1, 3, 0);\n";

class MenuTest : public CatalogueTest {
 protected:
  // Classification 7 (ident 1792) with categories 1793..1795; folders
  // Food > Mains and Drinks; a fiscal group; five items of the four kinds:
  // 1 soup and 2 steak (usual), 3 billiards (tariff), 4 lunch (combo),
  // 5 bottle (tare). Soup sits in category 1793.
  void Load(const std::string& extra = "") {
    ExecRefs(
        "INSERT INTO TAXDISHTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Food', 1, 3, 0);\n"
        "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, CATEGKIND, DBSTATUS) VALUES\n"
        "  (1, 'Food', 1, 3, 0, 0, 0), (2, 'Mains', 2, 3, 1, 0, 0), (3, 'Drinks', 3, 3, 0, 0, 0);\n"
        "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS)\n"
        "  VALUES (1792, 7, 0, 'Kitchen', 7, 3, 0, 0, 0), (1793, 7, 1, 'Hot', 1, 3, 1792, 0, 0),\n"
        "  (1794, 7, 2, 'Cold', 2, 3, 1792, 0, 0), (1795, 7, 3, 'Bar', 3, 3, 1792, 0, 0),\n"
        "  (2048, 8, 0, 'Reports', 8, 3, 0, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, EXTCODE, STATUS, PARENT, TAXDISHTYPE, SALEOBJECTTYPE, QNTDECDIGITS,\n"
        "  FLAGS, PORTIONWEIGHT, ROUNDTIME, DBSTATUS) VALUES\n"
        "  (1, 'Soup', 1, 1, 3, 2, 1, 0, 0, 0, 0, 1, 0), (2, 'Steak', 2, 2, 2, 2, 1, 0, 1, 0, 0, 1, 0),\n"
        "  (3, 'Billiards', 3, 3, 2, 0, 1, 1, 3, 0, 0, 1, 0), (4, 'Lunch', 4, 4, 2, 1, 1, 2, 0, 0, 0, 1, 0),\n"
        "  (5, 'Bottle', 5, 5, 2, 3, 0, 3, 0, 0, 0, 1, 0);\n"
        "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 1793, 1, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    // Edited as on the reference server: the station's copies are read only.
    for (int32_t number : {8, 10, 202}) FindReferenceByNumber(number)->SetRemoteSource(false);
    Codes = DeviceDataLookUpTable();
    ASSERT_NE(Codes, nullptr);
    Codes->SetRemoteSource(false);
    Codes->SetMaxIdent(100000);
  }
  TQV7MenuItem* Menu(int32_t ident) { return dynamic_cast<TQV7MenuItem*>(FindReferenceByNumber(10)->FindItem(ident)); }
  TClassificatorGroup* Group(int32_t ident) {
    return dynamic_cast<TClassificatorGroup*>(FindReferenceByNumber(8)->FindItem(ident));
  }
  TClassificatorGroups* Groups() { return dynamic_cast<TClassificatorGroups*>(FindReferenceByNumber(8)); }
  // The item's look-ups of a kind (and restaurant) as stored in the
  // device-data substitutions: (raw text, replacement).
  std::vector<std::pair<std::string, std::string>> Stored(TClass kind, int32_t item, int32_t restaurant = 0) {
    std::vector<TDeviceDataLookUpItem*> list;
    Codes->FindByObject(kind, 10, item, restaurant ? 137 : 0, restaurant, list);
    std::vector<std::pair<std::string, std::string>> rows;
    for (TDeviceDataLookUpItem* e : list) rows.emplace_back(e->GetRAWInputData(), e->GetDecodedData());
    return rows;
  }
  // The menu item whose active barcode the text is, 0 for none.
  int32_t BarcodeOwner(const std::string& text) {
    TDeviceDataLookUpItem* e = Codes->Find(TDeviceDataRIBarCode::ClassInfo(), text);
    return e ? e->FObjIdent : 0;
  }
  TDeviceDataLookUpItems* Codes = nullptr;
};

TEST_F(MenuTest, KindsAndTheirCreationValues) {
  Load();
  EXPECT_EQ(Menu(1)->GetInfoClass(), TQV7MenuItemUsual::ClassInfo());
  EXPECT_EQ(Menu(3)->GetInfoClass(), TQV7MenuItemTarif::ClassInfo());
  EXPECT_EQ(Menu(4)->GetInfoClass(), TQV7MenuItemCombo::ClassInfo());
  EXPECT_EQ(Menu(5)->GetInfoClass(), TQV7MenuItemTare::ClassInfo());
  EXPECT_EQ(Group(1792)->GetInfoClass(), TClassification::ClassInfo());
  EXPECT_EQ(Group(1793)->GetInfoClass(), TCategory::ClassInfo());
  EXPECT_EQ(Group(1793)->GetSifr(), 7);
  EXPECT_EQ(Group(1793)->GetNumInGroup(), 1);

  TQV7MenuItemTarif tariff;
  EXPECT_EQ(tariff.GetQntDecDigits(), 3);
  EXPECT_EQ(int32_t(tariff.FItemKind), 4);
  TQV7MenuItemCombo combo;
  EXPECT_EQ(combo.GetQntDecDigits(), 0);
  EXPECT_EQ(combo.GetSaleObjectType(), sotComboMenuItem);
  TQV7MenuItemUsual usual;
  EXPECT_EQ(usual.FGuestsDishRating.value, 300);
  EXPECT_EQ(usual.GetRoundTime(), 1);
  EXPECT_EQ(int32_t(usual.FItemKind), 1);
  usual.SetRoundTime(0);
  usual.SetPartsPerPackage(-4);
  EXPECT_EQ(usual.GetRoundTime(), 1);
  EXPECT_EQ(usual.GetPartsPerPackage(), 0);
  // A stored tariff keeps its stored digits; a live one changing kind takes the kind's.
  EXPECT_EQ(Menu(2)->GetQntDecDigits(), 1);
  Menu(2)->SetSaleObjectType(sotComboMenuItem);
  EXPECT_EQ(Menu(2)->GetQntDecDigits(), 0);
  // Cooking minutes of a live item are never negative.
  Menu(2)->SetCookMins(-15);
  EXPECT_EQ(Menu(2)->GetCookMins(), 15);
  TCategListItemTare tareFolder;
  EXPECT_EQ(tareFolder.FCategKind, 2);
  EXPECT_EQ(tareFolder.GetInfoClass(), TCategListItemTare::ClassInfo());
}

TEST_F(MenuTest, PriceModeChangesTheOptions) {
  Load();
  struct Case {
    uint32_t before;
    TMIPriceMode mode;
    uint32_t after;
  };
  constexpr uint32_t scales = 1u << miUseScales, portion = 1u << miUsePortionWeight, pack = 1u << miDontPack,
                     once = 1u << miChangeQntOnce, carte = 1u << miALaCarteDish, open = 1u << miOpenPrice;
  const Case cases[] = {
      {open, pmPerPortion, open | carte | pack | portion},
      {open | carte | pack | portion, pmPerUnitOfWeight, open | carte | pack},
      {carte | pack | scales | once, pmPerPiece, 0},  // live: DontPack goes too
      {carte | pack, pmPerUnitOfWeight, carte | pack},  // no change, no write
  };
  for (const Case& c : cases) {
    TQV7MenuItem* item = Menu(2);
    item->SetFlags(TMenuItemOptions::FromBits(c.before));
    item->FTaraId = TLinkToQV7MenuItemTare(5);
    item->SetPriceMode(c.mode);
    EXPECT_EQ(item->GetFlags().Bits(), c.after) << c.before << " -> " << c.mode;
    EXPECT_EQ(item->GetPriceMode(), c.mode);
    EXPECT_EQ(int32_t(item->FTaraId), c.mode == pmPerPiece || c.before == c.after ? 5 : 0);
  }
  // Options: a sale-by-weight member brings the a-la-carte flag and
  // DontPack; clearing a-la-carte drops the weight members.
  TQV7MenuItem* item = Menu(2);
  item->SetFlags({});
  item->SetOption(miUseScales, true);
  EXPECT_EQ(item->GetFlags().Bits(), scales | carte | pack);
  item->SetOption(miALaCarteDish, false);
  EXPECT_EQ(item->GetFlags().Bits(), pack);
  item->SetOption(15, true);  // any member up to 15
  EXPECT_TRUE(item->GetOption(15));
  SetOrdProp(item, GetPropInfo(item, "LabeledProduct"), 1);
  EXPECT_TRUE(item->GetOption(miLabeledProduct));
}

TEST_F(MenuTest, QuantityDigitsFollowThePortionWeight) {
  Load();
  TQV7MenuItem* item = Menu(2);  // digits 1
  item->SetPortionWeight(TWeight(1250));
  EXPECT_EQ(item->GetQntDecDigits(), 2);  // raised to the weight's decimals
  // Per piece the weight does not bind the digits; per portion it does.
  EXPECT_EQ(ErrorOf([&] { item->SetQntDecDigits(1); }), 0);
  item->SetPriceMode(pmPerPortion);
  EXPECT_EQ(ErrorOf([&] { item->SetQntDecDigits(0); }), 625);
  EXPECT_EQ(item->GetQntDecDigits(), 1);
  EXPECT_EQ(ErrorOf([&] { item->SetQntDecDigits(4); }), 538);
  item->SetPortionWeight(TWeight(125));
  EXPECT_EQ(item->GetQntDecDigits(), 3);
  // The portion weight is needed to activate a per-portion item.
  item->SetPortionWeight(TWeight(0));
  EXPECT_EQ(ErrorOf([&] { item->ValidateActivation(); }), 643);
}

TEST_F(MenuTest, LongNamesBesideTheBaseName) {
  Load();
  TQV7MenuItem* item = Menu(1);
  const std::string longName(70, 'x');
  SetStrProp(item, GetPropInfo(item, "Name"), longName);
  EXPECT_EQ(GetStrProp(item, GetPropInfo(item, "Name")), longName);
  EXPECT_EQ(item->GetItemName(), std::string(40, 'x'));
  SetStrProp(item, GetPropInfo(item, "Name"), std::string(120, 'y'));
  EXPECT_EQ(item->GetLongName(), std::string(100, 'y'));
  std::string name;
  item->GetLangName(1, name);
  EXPECT_EQ(name, "");  // no alternative long name, no fallback
  EXPECT_EQ(Menu(2)->GetLongName(), "Steak");  // loaded into both
  Menu(3)->SetShortName("Billiards table");
  EXPECT_EQ(Menu(3)->GetShortName(), "Billiards ");
}

// The base names stay the long names' first 40 bytes through every order of
// writes, and a base name written apart from the long one is kept apart.
TEST_F(MenuTest, BaseNamesAreTheLongNamesCutUntilWrittenApart) {
  Load();
  std::string utf8 = "Soup ";  // the 40th byte falls inside a two-byte letter
  for (int i = 0; i < 20; ++i) utf8 += "\xC3\xA9";
  const std::string cases[] = {"", "Soup", std::string(40, 'a'), std::string(41, 'b'),
                               "Menu item number 12345 of the full menu of the bench", utf8};
  auto cut = [](const std::string& v) { return v.substr(0, 40); };
  for (int32_t lang : {0, 1}) {
    auto setLong = [&](TQV7MenuItem* m, const std::string& v) { lang ? m->SetLongAltName(v) : m->SetLongName(v); };
    auto setBase = [&](TQV7MenuItem* m, const std::string& v) { lang ? m->SetAltName(v) : m->SetItemName(v); };
    auto base = [&](TQV7MenuItem* m) { return lang ? m->GetAltName() : m->GetItemName(); };
    auto longName = [&](TQV7MenuItem* m) { return lang ? m->GetLongAltName() : m->GetLongName(); };
    auto prop = [&](TQV7MenuItem* m, const char* name) { return GetStrProp(m, GetPropInfo(m, name)); };
    for (const std::string& text : cases) {
      SCOPED_TRACE(std::to_string(lang) + ": " + text);
      TQV7MenuItem* item = Menu(1);
      setLong(item, text);
      EXPECT_EQ(base(item), cut(text));
      EXPECT_EQ(longName(item), text);
      EXPECT_EQ(prop(item, lang ? "AltName" : "Name"), text);
      std::string langName;
      item->GetLangName(lang, langName);
      EXPECT_EQ(langName, text);
      // A base name of its own, then the long name written again.
      setBase(item, "Other");
      EXPECT_EQ(base(item), "Other");
      EXPECT_EQ(longName(item), text.empty() ? "Other" : text);
      setBase(item, text + " and more");  // the same first 40 bytes only when text is long
      EXPECT_EQ(base(item), cut(text + " and more"));
      setLong(item, text);
      EXPECT_EQ(base(item), cut(text));
      // The other language is untouched.
      EXPECT_EQ(lang ? item->GetItemName() : item->GetAltName(), lang ? "Soup" : "");
      setLong(item, lang ? "" : "Soup");
    }
  }
}

// The tariff and combo settings read their defaults on a dish that never
// had them, keep another value written, and keep a default written after it.
TEST_F(MenuTest, TariffAndComboSettingsKeepEveryWrite) {
  Load();
  const struct {
    const char* name;
    int64_t value;
  } cases[] = {
      {"RateType", rtPerHour}, {"MinimumTarifTime", 30}, {"MaximumTarifTime", 600}, {"IgnoredTarifTime", 5},
      {"DefTarifTimeLimit", 120}, {"RoundTime", 15}, {"TariffRoundRule", trrDown}, {"MoneyRoundRule", 2},
      {"ComboJoinMode", cjmJoinOnly}, {"ComboSplitMode", csmSplitWhole}, {"ChangeToCombo", 4}, {"ComboDiscount", 7},
      {"MinTarifAmount", 100}, {"MaxTarifAmount", 900},
  };
  const TQV7MenuItemUsual fresh;
  TQV7MenuItem* dish = Menu(2);
  TQV7MenuItem* tariff = Menu(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TPropInfo* prop = GetPropInfo(dish, c.name);
    const Variant byDefault = GetPropValue(&fresh, prop, false);
    EXPECT_EQ(GetPropValue(dish, prop, false), byDefault);
    SetPropValue(tariff, prop, Variant(c.value));
    const Variant written = GetPropValue(tariff, prop, false);
    EXPECT_FALSE(written == byDefault);
    EXPECT_EQ(GetPropValue(dish, prop, false), byDefault);  // another item's write
    SetPropValue(dish, prop, written);
    EXPECT_EQ(GetPropValue(dish, prop, false), written);
  }
  // Back to the defaults, in the reverse order the limits allow.
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) {
    SCOPED_TRACE(c->name);
    const TPropInfo* prop = GetPropInfo(dish, c->name);
    const Variant byDefault = GetPropValue(&fresh, prop, false);
    SetPropValue(dish, prop, byDefault);
    EXPECT_EQ(GetPropValue(dish, prop, false), byDefault);
  }
  EXPECT_EQ(dish->GetRoundTime(), 1);
  EXPECT_EQ(tariff->GetRateType(), rtPerHour);
}

TEST_F(MenuTest, CodeListsAreParsedWholeAndFormatted) {
  Load(kRestaurant);
  TQV7MenuItem* soup = Menu(1);
  soup->SetBarCodesText("2:AB%3BC");
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Stored(TDeviceDataRIBarCode::ClassInfo(), 1), (Rows{{"AB;C", "2000"}}));
  EXPECT_EQ(Codes->Find(TDeviceDataRIBarCode::ClassInfo(), "AB;C")->GetBarCodeQntCoef().value, 2000);
  EXPECT_EQ(soup->GetBarCodesText(), "AB;C");
  EXPECT_EQ(soup->GetBarcodesFullInfo(), "AB;C\t2.000");
  EXPECT_EQ(GetStrProp(soup, GetPropInfo(soup, "BarCodes")), "[AB;C]");
  // A quantity that is not an integer changes nothing.
  EXPECT_THROW(soup->SetBarCodesText("x:123"), EConvertError);
  EXPECT_EQ(soup->GetBarCodesText(), "AB;C");
  EXPECT_EQ(Stored(TDeviceDataRIBarCode::ClassInfo(), 1), (Rows{{"AB;C", "2000"}}));

  struct Case {
    const char* text;
    std::vector<std::pair<std::string, int64_t>> entries;
  };
  const Case cases[] = {
      {"123", {{"123", 1000}}},
      {"3:A%3a1;;B%253B", {{"A:1", 3000}, {"B%3B", 1000}}},
      {"0:Z;4:", {{"Z", 0}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, int64_t>> got;
    for (const TMenuCodeEntry& e : ParseMenuCodeList(c.text)) got.emplace_back(e.Code, e.Coef);
    EXPECT_EQ(got, c.entries) << c.text;
  }
  // Equal lines are shown once; the list is sorted.
  soup->SetGlobalTradeItemNumbersText("B;A;B");
  EXPECT_EQ(soup->GetGlobalTradeItemNumbersText(), "A;B");
  EXPECT_EQ(soup->GetGlobalTradeItemNumbersFullInfo(), "A\t1.000\r\nB\t1.000");
  EXPECT_EQ(soup->GetAlcoholCodes(), "");
  // Each kind keeps its own entries, and a restaurant's GTINs their own.
  soup->SetAlcoholCodesText("3:ALC");
  soup->SetGTINOf(1, "R1");
  EXPECT_EQ(Stored(TDeviceDataAlcCode::ClassInfo(), 1), (Rows{{"ALC", "3000"}}));
  EXPECT_EQ(soup->GetGTINOf(1), "R1");
  EXPECT_EQ(soup->GetGlobalTradeItemNumbersText(), "A;B");
  EXPECT_EQ(soup->GetBarCodesText(), "AB;C");
  // A restaurant that is not there binds nothing.
  EXPECT_EQ(ErrorOf([&] { soup->SetGTINOf(99, "R99"); }), 5094);
}

TEST_F(MenuTest, BarcodesFollowTheStatusAndTheItem) {
  Load(kRestaurant);
  Menu(1)->SetBarCodesText("111");
  EXPECT_EQ(BarcodeOwner("111"), 1);  // the active soup's code is indexed
  Menu(2)->SetBarCodesText("111;222");
  EXPECT_EQ(BarcodeOwner("222"), 0);  // the steak is inactive
  // Activating the steak meets the soup's code: the status stays.
  EXPECT_EQ(ErrorOf([&] { Menu(2)->SetStatus(rsActive); }), 463);
  EXPECT_EQ(Menu(2)->GetStatus(), rsInactive);
  EXPECT_EQ(BarcodeOwner("111"), 1);
  Menu(2)->SetBarCodesText("222");
  Menu(2)->SetStatus(rsActive);
  EXPECT_EQ(BarcodeOwner("222"), 2);
  // Writing another active item's code to an active item fails whole.
  EXPECT_EQ(ErrorOf([&] { Menu(2)->SetBarCodesText("333;111"); }), 463);
  EXPECT_EQ(Menu(2)->GetBarCodesText(), "222");
  EXPECT_EQ(BarcodeOwner("333"), 0);
  Menu(2)->SetStatus(rsInactive);
  EXPECT_EQ(BarcodeOwner("222"), 0);
  // A deleted item takes its codes of every kind and restaurant and its
  // memberships with it.
  Menu(1)->SetGlobalTradeItemNumbersText("G0");
  Menu(1)->SetGTINOf(1, "G1");
  Menu(1)->SetAlcoholCodesText("A1");
  FindReferenceByNumber(10)->DeleteItem(Menu(1), true, std::string());
  EXPECT_EQ(BarcodeOwner("111"), 0);
  std::string text;
  int32_t ident = 0;
  EXPECT_FALSE(DeviceDataLookUpAfter(Codes, "111", text, ident));
  std::vector<TDeviceDataLookUpItem*> left;
  Codes->FindAllByObject(nullptr, 10, 1, left);
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(DishGroupIndex()->RowsOfMember(1).size(), 0u);
}

TEST_F(MenuTest, OneCategoryPerClassification) {
  Load();
  TQV7MenuItem* soup = Menu(1);
  EXPECT_EQ(soup->GetCategory(1792), 1793);
  EXPECT_TRUE(IsClassifierChild(Group(1793), soup));
  // Into category B: out of A.
  soup->SetCategory(1792, 1794);
  EXPECT_EQ(soup->GetCategory(1792), 1794);
  EXPECT_FALSE(IsClassifierChild(Group(1793), soup));
  EXPECT_EQ(Group(1794)->MenuItems(), std::vector<TReferentItem*>{soup});
  // Under grouping only moves within the classification remain.
  Group(1792)->SetGroupingRequired(true);
  EXPECT_EQ(ErrorOf([&] { Group(1794)->RemoveChild(soup, true, false); }), 647);
  EXPECT_EQ(soup->GetCategory(1792), 1794);
  soup->SetCategory(1792, 1795);
  EXPECT_EQ(soup->GetCategory(1792), 1795);
  // The row of a removed membership must exist.
  Group(1792)->SetGroupingRequired(false);
  Group(1795)->RemoveChild(soup, true, false);
  EXPECT_EQ(soup->GetCategory(1792), 0);
  EXPECT_EQ(ErrorOf([&] { DishGroupIndex()->RemoveChild(Group(1795), soup, false); }), 4150);
  // Into the classification itself: in none of its categories, and no row.
  soup->SetCategory(1792, 1793);
  soup->SetCategory(1792, 0);
  EXPECT_EQ(soup->GetCategory(1792), 0);
  EXPECT_TRUE(DishGroupIndex()->RowsOfMember(1).empty());
}

TEST_F(MenuTest, GroupingRequiredAndActivation) {
  Load();
  // The active soup sits in an active category; an active item elsewhere
  // keeps the classification from requiring grouping.
  Group(1792)->SetGroupingRequired(true);
  EXPECT_TRUE(Group(1792)->GetGroupingRequired());
  Group(1793)->SetGroupingRequired(true);  // ignored on a category
  EXPECT_FALSE(Group(1793)->GetGroupingRequired());
  Group(1792)->SetGroupingRequired(false);
  Menu(2)->SetStatus(rsActive);
  EXPECT_EQ(ErrorOf([&] { Group(1792)->SetGroupingRequired(true); }), 620);
  EXPECT_FALSE(Group(1792)->GetGroupingRequired());
  Menu(2)->SetStatus(rsInactive);
  Group(1792)->SetGroupingRequired(true);

  struct Case {
    int32_t item;
    int32_t code;
  };
  // Steak: in no category (621); combo: category set, no scheme (7011);
  // tariff: no detail (5087); tare: nothing to check.
  Menu(4)->SetCategory(1792, 1794);
  Menu(3)->SetCategory(1792, 1794);
  const Case cases[] = {{2, 621}, {4, 7011}, {3, 5087}, {5, 0}, {1, 0}};
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Menu(c.item)->ValidateActivation(); }), c.code) << c.item;
  // A category with items of a grouping classification stays active.
  EXPECT_EQ(ErrorOf([&] { Group(1793)->ValidateDeactivation(); }), 623);
  // The fiscal group must be active.
  Menu(2)->SetCategory(1792, 1795);
  Menu(2)->SetTaxDishType(TLinkToTaxDishType(0));
  EXPECT_EQ(ErrorOf([&] { Menu(2)->ValidateActivation(); }), 550);
}

TEST_F(MenuTest, TariffLimits) {
  Load("INSERT INTO TARIFFDETAILS (SIFR, NAME, STATUS, TARIFMENUITEM, DBSTATUS) VALUES (1, 'Day', 3, 3, 0);\n");
  TQV7MenuItem* tariff = Menu(3);
  tariff->SetCategory(1792, 1795);
  EXPECT_EQ(ErrorOf([&] { tariff->ValidateActivation(); }), 0);
  tariff->SetMaxTarifAmount(TMoney(1000));
  EXPECT_EQ(ErrorOf([&] { tariff->SetMinTarifAmount(TMoney(2000)); }), 4134);
  EXPECT_EQ(tariff->GetMinTarifAmount().value, 0);
  tariff->SetRateType(rtPerMinute);
  tariff->SetMinimumTarifTime(tIntTime(60));
  EXPECT_EQ(ErrorOf([&] { tariff->SetMaximumTarifTime(tIntTime(30)); }), 4134);
  tariff->SetIgnoredTarifTime(tIntTime(90));
  EXPECT_EQ(ErrorOf([&] { tariff->ValidateActivation(); }), 5091);
  tariff->SetMaximumTarifTime(tIntTime(80));
  EXPECT_EQ(ErrorOf([&] { tariff->ValidateActivation(); }), 5090);
  // A one-time rate drops the times.
  tariff->SetRateType(rtOneTime);
  EXPECT_EQ(int32_t(tariff->GetMaximumTarifTime()), 0);
  EXPECT_EQ(int32_t(tariff->GetIgnoredTarifTime()), 0);
  EXPECT_EQ(ErrorOf([&] { tariff->ValidateActivation(); }), 0);
  // Any scheme is refused to a tariff.
  ExecRefs("INSERT INTO MODISCHEMES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Sides', 1, 3, 0);\n");
  LoadCollectionByName("MODISCHEMES");
  ASSERT_NE(FindReferenceByNumber(16)->FindItem(1), nullptr);
  EXPECT_EQ(ErrorOf([&] { tariff->SetModiScheme(TLinkToModiSchemeUsual(1)); }), 4105);
  EXPECT_EQ(int32_t(tariff->GetModiScheme()), 0);
}

TEST_F(MenuTest, CategoryNumbersOfAClassification) {
  Load();
  TClassificatorGroups* groups = Groups();
  for (int32_t ident = 1796; ident <= 2047; ++ident) {
    TClassificatorGroup* category = groups->NewCategory(1792);
    ASSERT_EQ(category->GetIdent(), ident);
    category->SetItemName("C" + std::to_string(ident));
    category->Post();
  }
  EXPECT_EQ(ErrorOf([&] { groups->NewCategory(1792); }), 637);
  // A new classification takes the next free ident of 256.
  TReferentItem* c = groups->CreateNewItem(0, TClassification::ClassInfo());
  EXPECT_EQ(c->GetIdent() % 256, 0);
  EXPECT_NE(c->GetIdent(), 1792);
  c->Cancel();
  // A category belongs in its own classification (4131).
  EXPECT_EQ(ErrorOf([&] { Group(2048)->BeforeAddChild(Group(1793), nTreeChildAdded, false, 0); }), 4131);
}

TEST_F(MenuTest, ClassificationFields) {
  // Parameter 116 names the classification of reports.
  Load(
      "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Station', 0, 0);\n"
      "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, REFTYPE,\n"
      "  DBSTATUS) VALUES (116, 'Classification of reports', 1, 'ReportClassification', 5, 0, 2048, 8, 0);\n");
  EXPECT_TRUE(Group(2048)->GetUseInReports());
  TClassificatorGroup* kitchen = Group(1792);
  EXPECT_EQ(ErrorOf([&] { kitchen->SetDepartCode(100); }), 5069);
  EXPECT_EQ(kitchen->GetDepartCode(), 0);
  kitchen->SetDepartCode(99);
  EXPECT_EQ(kitchen->GetDepartCode(), 99);
  EXPECT_EQ(kitchen->GetPresetRestrictions(pmNone), 0x60);
  EXPECT_FALSE(kitchen->GetUseInReports());
  kitchen->SetUseInReports(true);
  EXPECT_TRUE(kitchen->GetUseInReports());
  EXPECT_EQ(kitchen->GetMainParent(), FindReferenceByNumber(8)->FindItem(0));
  EXPECT_EQ(Group(1793)->GetMainParent(), kitchen);
}

TEST_F(MenuTest, FoldersGiveThePath) {
  Load();
  EXPECT_EQ(Menu(1)->GetCategPath(), "Food\\Mains");
  EXPECT_EQ(Menu(1)->GetHighLevelGroup1(), 1);
  EXPECT_EQ(Menu(1)->GetHighLevelGroup2(), 2);
  EXPECT_EQ(Menu(1)->GetHighLevelGroup3(), 0);
  EXPECT_EQ(Menu(3)->GetCategPath(), "");
  // A renamed folder renames the paths below it.
  dynamic_cast<TCategListItem*>(FindReferenceByNumber(13)->FindItem(2))->SetItemName("Grill");
  EXPECT_EQ(Menu(1)->GetCategPath(), "Food\\Grill");
  Menu(1)->SetLink_Parent(TLinkToCategListItem(3));
  EXPECT_EQ(Menu(1)->GetCategPath(), "Drinks");
}

TEST_F(MenuTest, RowsAreCheckedAfterLoading) {
  // A second row of soup in the classification and rows of missing items.
  Load(
      "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (2, 1794, 1, 0), (3, 1793, 77, 0),\n"
      "  (4, 1799, 2, 0);\n");
  EXPECT_EQ(DishGroupIndex()->RowsOfMember(1).size(), 1u);
  EXPECT_TRUE(DishGroupIndex()->RowsOfMember(77).empty());
  EXPECT_TRUE(DishGroupIndex()->RowsOfMember(2).empty());
  EXPECT_EQ(FindReferenceByNumber(202)->Count(), 1);
}

// A dish's list of recommended dishes is made when it is first asked for or
// when the load finds rows of it: the dishes of a load without rows have
// none made, and reading the property gives an empty list. The list loaded
// travels with its dish through the net stream.
TEST_F(MenuTest, RecommendedDishesAreMadeOnlyWhereThereAreAny) {
  std::string more = "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, SALEOBJECTTYPE, ROUNDTIME, DBSTATUS) VALUES ";
  for (int32_t i = 10; i < 40; ++i)
    more += (i > 10 ? ", (" : "(") + std::to_string(i) + ", 'Dish', " + std::to_string(i) + ", 2, 1, 0, 1, 0)";
  Load(more + ";\nINSERT INTO RECOMMENDEDMENUITEMS (MENUITEM, LINKWITH, PROPINDEX, DBSTATUS) VALUES\n"
              "  (12, 2, 5, 0), (12, 1, 0, NULL), (13, 1, 0, -1);\n");
  const TPropInfo* prop = TQV7MenuItem::ClassInfo()->FindProp("RecommendedMenuItems");
  ASSERT_NE(prop, nullptr);
  auto* list = dynamic_cast<TRecommendedMenuItems*>(Menu(12)->MadeObjectProp(prop));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->GetItem(0)->GetIdent(), 1);
  EXPECT_EQ(static_cast<TRecommendedMenuItem*>(list->GetItem(1))->FPropIndex, 5);
  for (int32_t dish : {11, 13, 39}) EXPECT_EQ(Menu(dish)->MadeObjectProp(prop), nullptr) << dish;
  TRecommendedMenuItems* empty = Menu(13)->GetRecommendedMenuItems();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Count(), 0);
  EXPECT_EQ(Menu(13)->MadeObjectProp(prop), empty);
  EXPECT_EQ(GetObjectProp(Menu(13), prop), empty);

  std::unique_ptr<TQV7MenuItem> copy(static_cast<TQV7MenuItem*>(TQV7MenuItem::ClassInfo()->Create()));
  NetStringToObject(copy.get(), ObjectToNetString(Menu(12)));
  ASSERT_EQ(copy->GetRecommendedMenuItems()->Count(), 2);
  EXPECT_EQ(copy->GetRecommendedMenuItems()->GetItem(1)->GetIdent(), 2);
}

// The fiscal group of the current restaurant's schedule is the effective
// one; the stored (published, saved) value stays the item's own.
TEST_F(MenuTest, TheRestaurantsFiscalGroupIsEffectiveButNotStored) {
  Load(
      "INSERT INTO TAXDISHTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (2, 'Take away', 2, 2, 0);\n"
      "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Main street', 1, 3, 0);\n"
      "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
      "  (1, 'Front', 1, 3, 1, 'FRONT', 0);\n"
      "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, DBSTATUS) VALUES (1, 'Till', 1, 3, 1, 'TILL', 0);\n"
      "INSERT INTO AVAILABILITYSCHEDULES (SIFR, SALEPNTKIND, SALEPOINTID, OBJECTREFNO, OBJECTIDENT, AVAILPERIOD,\n"
      "  TAXGROUP, DBSTATUS) VALUES (1, 137, 1, 10, 1, 0, 2, 0);\n");
  TQV7MenuItem* soup = Menu(1);
  EXPECT_EQ(MenuItemFiscalGroup(soup), 1);  // no current station yet
  SetCurrentStation(FindStationByNetName("TILL", 0));
  EXPECT_EQ(MenuItemFiscalGroup(soup), 2);
  EXPECT_EQ(GetOrdProp(soup, GetPropInfo(soup, "TaxDishType")), 1);
  // The restaurant's group is inactive: so is the item there.
  EXPECT_FALSE(soup->IsActive());
  EXPECT_EQ(ErrorOf([&] { soup->ValidateActivation(); }), 550);
  SetCurrentStation(nullptr);
  EXPECT_TRUE(soup->IsActive());
}

}  // namespace
}  // namespace qv::cattest
