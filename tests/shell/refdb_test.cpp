// The local databases at start-up: the demo reference and local databases,
// made from the schema script and the demo seed scripts, opened from the
// configuration and loaded by the catalogue's loader.
#include "shell/refdb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "db/sqlite/sqlitecipher.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/custprops.h"
#include "db/sqlrefs/refsbase.h"
#include "base/collections/exttypes.h"
#include "catalogue/devicedataquery.h"
#include "catalogue/pricequery.h"
#include "catalogue/qv7load.h"
#include "catalogue/refsserver.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "testing/standins.h"
#include "testing/stationstandins.h"
#include "catalogue_probe.h"
#include "olap_probe.h"
#include "kernel/kestrix.h"
#include "shell/peer_process.h"
#include "shell/catstation.h"
#include "shell/kernelbind.h"
#include "shell/netstartup.h"
#include "shell_test_util.h"
#include "demo_databases.h"
#include "order_probe.h"
#include "orders/modelinit.h"
#include "visits_probe.h"
#include "dishes_probe.h"
#include "dishprice_probe.h"
#include "orderrecs_probe.h"
#include "paylines_probe.h"
#include "demoorder_probe.h"
#include "payments_probe.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::DemoDatabases;
using test::MakeDatabase;
using ReferenceDatabases = DemoDatabases;

TEST(ReferenceDatabaseKinds, EveryConfiguredKindHasItsEngineAndTheFilesResolveInOnePlace) {
  EXPECT_EQ(KnownDatabaseKind("SQLiteCMN"), &TqvdbSQLiteCMN::Engine());
  EXPECT_EQ(KnownDatabaseKind("sqliteynx"), &TqvdbSQLiteYNX::Engine());
  EXPECT_NE(KnownDatabaseKind("ABSviaSQL"), nullptr);
  EXPECT_NE(KnownDatabaseKind("ABSviaUDB"), nullptr);
  EXPECT_EQ(KnownDatabaseKind("Paradox"), nullptr);
  TStationDatabaseFiles f = ResolveStationDatabaseFiles(TIniFile::FromText(""), "/opt/qv/");
  EXPECT_EQ(f.BaseFolder, "/opt/qv/");
  EXPECT_EQ(f.Kind, "SQLiteCMN");
  EXPECT_EQ(f.RefsFile, "/opt/qv/refsdata.udb");
  EXPECT_EQ(f.LocalFile, "/opt/qv/local_db.abs.SQLite");
  EXPECT_EQ(f.PrintoutFolder, "/opt/qv/printouts");
  f = ResolveStationDatabaseFiles(TIniFile::FromText("[Config]\nBasePath=../demo\nUDBFILE=/srv/r.db\n"), "/opt/qv/");
  EXPECT_EQ(f.BaseFolder, "/opt/demo/");
  EXPECT_EQ(f.RefsFile, "/srv/r.db");
  EXPECT_EQ(f.LocalFile, "/opt/demo/local_db.abs.SQLite");
  EXPECT_EQ(f.PrintoutFolder, "/opt/demo/printouts");
  f = ResolveStationDatabaseFiles(TIniFile::FromText("[Config]\nBasePath=/srv/qv\n"), "/opt/qv/");
  EXPECT_EQ(f.RefsFile, "/srv/qv/refsdata.udb");
}

// One reader for the database password: a secret file, a systemd
// credential, then the configuration's value; secrets others may read are refused.
TEST(DatabasePassword, SecretFileCredentialOrConfiguredValue) {
  test::TTempDir dir;
  const std::string secret = dir.Write("db.secret", "fromfile\n");
  const std::string cred = dir.Write("qvdb", "fromcred\n");
  ::chmod(secret.c_str(), 0600);
  ::chmod(cred.c_str(), 0600);
  ::setenv("CREDENTIALS_DIRECTORY", dir.Path.c_str(), 1);
  struct TCase {
    std::string Config, Password;
    bool Ok;
  } cases[] = {
      {"", "", true},
      {"DBPassword=plain\n", "plain", true},
      {"DBPasswordCredential=qvdb\nDBPassword=plain\n", "fromcred", true},
      {"DBPasswordFile=" + secret + "\nDBPasswordCredential=qvdb\n", "fromfile", true},
      {"DBPasswordCredential=../db.secret\n", "", false},
      {"DBPasswordCredential=missing\n", "", false},
  };
  for (const TCase& c : cases) {
    platform::TSecret password;
    std::string error;
    EXPECT_EQ(ReadDatabasePassword(TIniFile::FromText("[CONFIG]\n" + c.Config), password, error), c.Ok) << c.Config;
    if (c.Ok) {
      EXPECT_EQ(password, c.Password) << c.Config;
    }
  }
  ::chmod(cred.c_str(), 0644);
  platform::TSecret password;
  std::string error;
  EXPECT_FALSE(ReadDatabasePassword(TIniFile::FromText("[CONFIG]\nDBPasswordCredential=qvdb\n"), password, error));
  ::unsetenv("CREDENTIALS_DIRECTORY");
}

// The demo configuration's databases, made as scripts/run makes them, open
// and their collections load before the rest of the start-up runs.
TEST_F(ReferenceDatabases, TheDemoDatabasesOpenAndTheirCollectionsLoad) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases("UPDATE DEVICES SET CSCLINKPASSWORD = 'link-s3cret' WHERE SIFR = 4;\n"
                    "UPDATE CASHES SET RIGHTS = X'01' WHERE SIFR = 1;\n"
                    "UPDATE DOCUMENTS SET DOCUMENT = 1, ISFISCAL = 1 WHERE SIFR = 2;\n");
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  // A device's link password is loaded and kept for the peers, but hidden
  // from every listing, export and log of the program.
  TReferentItem* receipt = FindReferenceByNumber(70)->FindItem(4);
  ASSERT_NE(receipt, nullptr);
  const TPropInfo* password = GetPropInfo(receipt, "CscLinkPassword");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(GetStrProp(receipt, password), "link-s3cret");
  EXPECT_TRUE(IsHiddenPropInfo(receipt, password));
  const TPropList listed = GetClassPropListCallback(receipt->ClassType(), 0);
  EXPECT_EQ(std::find(listed.begin(), listed.end(), password), listed.end());
  // The station's rights, a document under another and the fix-up of the
  // layout of a fiscal document as the program loaded them.
  TReferentItem* demo = FindReferenceByNumber(71)->FindItem(1);
  ASSERT_NE(demo, nullptr);
  auto* rights = dynamic_cast<TLongSet*>(GetObjectProp(demo, GetPropInfo(demo, "Rights")));
  ASSERT_NE(rights, nullptr);
  EXPECT_TRUE(rights->Contains(0));
  EXPECT_FALSE(rights->Contains(1));
  TReferentItem* sales = FindReferenceByNumber(72)->FindItem(2);
  EXPECT_EQ(GetOrdProp(sales, GetPropInfo(sales, "MainParentIdent")), 1);
  TReferentItem* layout = FindReferenceByNumber(45)->FindItem(2);
  ASSERT_NE(layout, nullptr);
  const TPropInfo* fiscRegFlags = GetPropInfo(layout, "FiscRegFlags");
  EXPECT_EQ(GetOrdProp(layout, fiscRegFlags), 0);
  layout->FixupLayout(layout);
  EXPECT_EQ(GetOrdProp(layout, fiscRegFlags), 4);  // frpUseTaxDishType
  EXPECT_TRUE(TRefsBaseIntf::hasItemSaveLoadIntf());
  EXPECT_NE(getLocalDBItemSaveLoadIntf(), nullptr);
  // The deleted device is not loaded.
  EXPECT_EQ(LoadedCollectionsText(), "PERIODS=2,PERIODDETAILS=2,TRADEGROUPS=2,CLASSIFICATORGROUPS=5,KURSES=3,MENUITEMS=32,"
                                      "PERIODGROUPS=1,CATEGLIST=6,MODIFIERS=6,MODIGROUPS=3,MODISCHEMES=1,"
                                      "MODISCHEMEDETAILS=2,PRICECONSTANTS=1,PRICETYPES=1,PRICES=37,KBDLAYOUTS=2,CHANGEABLEORDERTYPES=2,TAXES=2,"
                                      "TAXDISHTYPES=2,"
                                      "TAXRATES=2,TAXDISHRULES=2,IMAGELIST=1,IMAGENODES=1,UNCHANGEABLEORDERTYPES=1,MAKETS=6,MAKETSCHEMES=1,"
                                      "MAKETSCHEMEDETAILS=2,SERVICESCHEMES=1,SERVICECHECKS=1,CURRENCYTYPES=2,RATECLASSES=1,CURRENCIES=2,"
                                      "TABLEGROUPS=1,TABLES=11,HALLPLANS=1,GUESTTYPES=1,SERVINGPOSITIONS=1,"
                                      "ROLES=2,EMPLOYEES=2,DISCOUNTTYPES=1,"
                                      "DISCOUNTS=5,DISCOUNTDETAILS=5,DEVICES=3,CASHES=2,DOCUMENTS=2,KBDTYPES=1,PARAMETERS=4,FILTERS=7,"
                                      "PARAMETERHIERARHIES=1,CASHGROUPS=1,REFTABLES=20,RESTAURANTREGIONS=1,RESTAURANTS=1,"
                                      "PRINTERPURPOSES=2,TARIFFDETAILS=2,SCRIPTS=1,SCRIPTTYPES=1,DEVICEDATALOOKUPITEMS=4,PRICECONSTANTTYPES=1,"
                                      "AWARDSPENALTIESTYPES=1,AWARDSPENALTIESGROUPS=1,DISHGROUPS=31,"
                                      "EMPLOYEEROLES=2,"
                                      "ALLERGENS=1,DISHALLERGENS=1");
  EXPECT_TRUE(Stand.Called("CreateReferences"));
  EXPECT_TRUE(Rest.Called("StationStartup"));
  EXPECT_EQ(Refs.DetectDatabaseFormat((Dir / "demo/refsdata.sqlite").string(), ""), "SQLite");
  // The demo's bruschetta carries gluten: its link row, read through the
  // index the loader made over the allergens, is the dish's property.
  TReferentItem* bruschetta = FindReferenceByNumber(10)->FindItem(5);
  ASSERT_NE(bruschetta, nullptr);
  const TPropInfo* gluten = GetRefPropInfo(bruschetta, "ALLERGENS^1");
  ASSERT_NE(gluten, nullptr);
  EXPECT_EQ(GetOrdProp(bruschetta, gluten), 1);
  // The demo's tax: the default policy of the group "Food" charges VAT at
  // its 10 % rate, read through the policy's reference property of the tax.
  TReferentItem* policy = FindReferenceByNumber(37)->FindItem(1);
  ASSERT_NE(policy, nullptr);
  std::string name;
  policy->GetName(name);
  EXPECT_EQ(name, "[ANY CATEGORY, ANY TYPE]");
  // The demo's order types: an order created "Dine in" may be eaten in (the
  // default) or taken away; the guest type and the kitchen's service
  // scheme come along.
  for (auto [ident, expected] : {std::pair{1, "Dine in"}, std::pair{2, "Take away"}}) {
    TReferentItem* type = FindReferenceByNumber(32)->FindItem(ident);
    ASSERT_NE(type, nullptr);
    type->GetName(name);
    EXPECT_EQ(name, expected);
  }
  TReferentItem* dineIn = FindReferenceByNumber(44)->FindItem(1);
  ASSERT_NE(dineIn, nullptr);
  EXPECT_EQ(GetOrdProp(dineIn, GetPropInfo(dineIn, "DefaultCOT")), 1);
  EXPECT_EQ(GetStrProp(dineIn, GetPropInfo(dineIn, "DepotraCode")), "0001");
  auto* usages = dynamic_cast<TSortCollection*>(GetObjectProp(dineIn, GetPropInfo(dineIn, "COTUsages")));
  ASSERT_NE(usages, nullptr);
  EXPECT_EQ(usages->Count(), 2);
  TReferentItem* guests = FindReferenceByNumber(57)->FindItem(1);
  ASSERT_NE(guests, nullptr);
  EXPECT_EQ(GetOrdProp(guests, GetPropInfo(guests, "MinGuests")), 1);
  // Its label lines come from their side table with the row.
  auto* labels = dynamic_cast<TStrings*>(GetObjectProp(guests, GetPropInfo(guests, "Labels")));
  ASSERT_NE(labels, nullptr);
  ASSERT_EQ(labels->Count(), 1);
  EXPECT_EQ(labels->Get(0), "Adult,Child");
  TReferentItem* scheme = FindReferenceByNumber(48)->FindItem(1);
  ASSERT_NE(scheme, nullptr);
  EXPECT_EQ(GetOrdProp(scheme, GetPropInfo(scheme, "Restaurant")), 1);
  // The kitchen's service check prints the kitchen ticket layout on the
  // kitchen printer, for the kitchen's cold, hot and pastry sections. The
  // courses come in their serving order.
  TReferentItem* ticket = FindReferenceByNumber(49)->FindItem(1);
  ASSERT_NE(ticket, nullptr);
  EXPECT_EQ(GetOrdProp(ticket, GetPropInfo(ticket, "Parent")), 1);
  EXPECT_EQ(GetOrdProp(ticket, GetPropInfo(ticket, "Printer")), 1);
  EXPECT_EQ(GetOrdProp(ticket, GetPropInfo(ticket, "Maket")), 1);
  EXPECT_EQ(GetOrdProp(ticket, GetPropInfo(ticket, "Status")), 3);
  auto* printed = dynamic_cast<TLongSet*>(GetObjectProp(ticket, GetPropInfo(ticket, "PrintGroups")));
  ASSERT_NE(printed, nullptr);
  for (int32_t category : {1, 2, 3}) EXPECT_TRUE(printed->Contains(category)) << category;
  EXPECT_FALSE(printed->Contains(4));  // the bar
  TReferentItem* kitchenPrinter = FindReferenceByNumber(70)->FindItem(1);
  ASSERT_NE(kitchenPrinter, nullptr);
  kitchenPrinter->GetName(name);
  EXPECT_EQ(name, "Kitchen printer");
  EXPECT_TRUE(kitchenPrinter->IsActive());
  EXPECT_TRUE(ticket->IsActive());
  TReferentItem* ticketLayout = FindReferenceByNumber(45)->FindItem(1);
  ASSERT_NE(ticketLayout, nullptr);
  ticketLayout->GetName(name);
  EXPECT_EQ(name, "Kitchen ticket");
  TReferentItem* starter = FindReferenceByNumber(9)->FindItem(1);
  ASSERT_NE(starter, nullptr);
  EXPECT_EQ(GetOrdProp(starter, GetPropInfo(starter, "SortNum")), 1);
  EXPECT_EQ(GetOrdProp(starter, GetPropInfo(starter, "Manually")), 0);
  TPropList props;
  GetAllPropInfos(policy->ClassType(), props, false);
  auto vat = std::find_if(props.begin(), props.end(), [](const TPropInfo* p) { return p->Name.rfind("TAXES^1", 0) == 0; });
  ASSERT_NE(vat, props.end());
  TReferentItem* rate = FindReferenceByNumber(36)->FindItem(int32_t(GetOrdProp(policy, *vat)));
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(GetOrdProp(rate, GetPropInfo(rate, "TaxRate")), 1000);
  TReferentItem* tax = FindReferenceByNumber(33)->FindItem(1);
  EXPECT_EQ(GetOrdProp(tax, GetPropInfo(tax, "RoundMethod")), 1);  // half down
  // The demo region's national currency is cash, at rate class 1; the card
  // pays through its fiscal payment type 2.
  TReferentItem* region = FindReferenceByNumber(135)->FindItem(1);
  ASSERT_NE(region, nullptr);
  TReferentItem* cash = FindReferenceByNumber(52)->FindItem(int32_t(GetOrdProp(region, GetPropInfo(region, "NationalCurrency"))));
  ASSERT_NE(cash, nullptr);
  cash->GetName(name);
  EXPECT_EQ(name, "Cash");
  EXPECT_EQ(GetOrdProp(cash, GetPropInfo(cash, "RateClass")), 1);
  // The demo restaurant and its region pass their own checks as the program
  // loaded them: the restaurant's national currency is its region's.
  TReferentItem* restaurant = FindReferenceByNumber(137)->FindItem(1);
  ASSERT_NE(restaurant, nullptr);
  EXPECT_EQ(GetOrdProp(restaurant, GetPropInfo(restaurant, "NationalCurrency")), cash->GetIdent());
  EXPECT_EQ(GetOrdProp(restaurant, GetPropInfo(restaurant, "FullRestaurantCode")), 1);
  EXPECT_NO_THROW(restaurant->Validate());
  EXPECT_NO_THROW(region->Validate());
  EXPECT_TRUE(scheme->IsActive());
  TReferentItem* card = FindReferenceByNumber(52)->FindItem(2);
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->IsActive());
  EXPECT_EQ(GetOrdProp(card, GetPropInfo(card, "FiscRegPayType1")), 2);
  // The demo's discount takes 10 % off the order.
  TReferentItem* detail = FindReferenceByNumber(66)->FindItem(1);
  ASSERT_NE(detail, nullptr);
  detail->GetName(name);
  EXPECT_EQ(name, "10.00 % (Discount)");
  EXPECT_TRUE(FindReferenceByNumber(65)->FindItem(1)->IsActive());
  // The demo menu: a main in its folder and in the kitchen's hot section,
  // the prawns sold by weight under the portion name of parameter 97.
  TReferentItem* ribeye = FindReferenceByNumber(10)->FindItem(8);
  ASSERT_NE(ribeye, nullptr);
  EXPECT_EQ(GetStrProp(ribeye, GetPropInfo(ribeye, "Name")), "Ribeye steak");
  EXPECT_EQ(GetStrProp(ribeye, GetPropInfo(ribeye, "CategPath")), "Mains");
  EXPECT_TRUE(ribeye->IsActive());
  props.clear();
  GetAllPropInfos(ribeye->ClassType(), props, false);
  auto kitchen = std::find_if(props.begin(), props.end(),
                              [](const TPropInfo* p) { return p->Name.rfind("CLASSIFICATORGROUPS^1792", 0) == 0; });
  ASSERT_NE(kitchen, props.end());
  EXPECT_EQ(GetOrdProp(ribeye, *kitchen), 1794);
  TReferentItem* espresso = FindReferenceByNumber(10)->FindItem(22);
  EXPECT_EQ(GetStrProp(espresso, GetPropInfo(espresso, "CategPath")), "Drinks\\Hot drinks");
  EXPECT_EQ(GetOrdProp(espresso, *kitchen), 1796);
  TReferentItem* prawns = FindReferenceByNumber(10)->FindItem(16);
  EXPECT_EQ(GetOrdProp(prawns, GetPropInfo(prawns, "PriceMode")), 2);  // per unit of weight
  EXPECT_EQ(GetStrProp(prawns, GetPropInfo(prawns, "PortionName")), "portion");
}

// What the catalogue's start joins for the running program: the active
// intervals of the demo's lunch period, a generated password value of
// discounts with its hidden companion, and the manual-entry check of
// discounts over the usage conditions.
// The demo waiter's card: the station asks the reference server (the test
// peer over the real kernel) and finds the waiter; another card finds nobody.
TEST_F(ReferenceDatabases, TheReferenceServerFindsTheDemoWaiterByCard) {
  const std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases("");
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  EXPECT_EQ(RefsServerName(), "CARVANE");
  // As the program finds its station: then the demo staff hold the roles of
  // the demo restaurant, the cash group's.
  TCatalogueStation station(Refs, Stand, Rest, [] { return true; });
  ASSERT_TRUE(station.FindStation("DEMO"));
  station.StationFound("CARVANE");
  EXPECT_EQ(probe::EmployeeRole(1), 1);
  EXPECT_EQ(probe::EmployeeRole(2), 2);
  test::TTempDir net;
  const std::string key = "e2e-installation-key-0123456789";
  test::TPeerProcess peer(net, "CARVANE", key, {"--employee", "4711=2"});
  ASSERT_GT(peer.Port, 0);
  const std::string keyFile = net.Write("station.key", key);
  ::chmod(keyFile.c_str(), 0600);
  ASSERT_TRUE(JoinNetwork("DEMO", TIniFile(net.Write("net.ini", "[KESTRIX]\nKeyFile=" + keyFile +
                                                                    "\nDEMO=127.0.0.1:0\nCARVANE=127.0.0.1:" +
                                                                    std::to_string(peer.Port) + "\n"))));
  UseKernelForReferenceServerCalls();
  EXPECT_EQ(station.FindEmployeeByCode("4711"), std::optional<int>(2));
  EXPECT_EQ(station.FindEmployeeByCode("9999"), std::nullopt);
  EXPECT_NE(peer.WaitLine("CALL RefFindEmployee length=4", 5000), "");
  SetCatalogueRefServerCall(nullptr);
  kestrix::RPCFinalize();
  peer.Stop();
}

TEST_F(ReferenceDatabases, TheCatalogueStartJoinsIntervalsGeneratedValuesAndDiscountConditions) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases(
      "INSERT INTO GENERATEDPROPGROUPS (SIFR, NAME, CODE, STATUS, GROUPKIND, PARENT, DBSTATUS) VALUES\n"
      "  (1, 'Extras', 1, 3, 0, 0, 0);\n"
      "INSERT INTO GENERATEDPROPTYPES (SIFR, GUIDSTRING, NAME, CODE, STATUS, PARENT, QVPROPKIND, QVTYPENAME,\n"
      "  DBSTATUS) VALUES (1, '{0D0D0D0D-0000-0000-0000-00000000000D}', 'Voucher key', 1, 3, 1, 10,\n"
      "  'VoucherKey', 0);\n"
      "INSERT INTO CLASSINFOS (REFNO, NUM, CINAMEOFCLASS, DBSTATUS) VALUES (65, 1, 'TDiscount', 0);\n"
      "INSERT INTO GENERATEDPROPINFOS (QVPROPTYPE, CLASSINFOS, DBSTATUS) VALUES (1, 16641, 0);\n"
      "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, DBSTATUS) VALUES\n"
      "  (4, 11, 1, 3, 10, 0, 0);\n");
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  // Lunch, 12:00 to 15:00, within one day.
  constexpr double kDay = 46000.0;
  const auto lunch = probe::PeriodIntervals(1, kDay, kDay + 1);
  ASSERT_EQ(lunch.size(), 1u);
  EXPECT_NEAR((lunch[0].first - kDay) * 24, 12.0, 1e-6);
  EXPECT_NEAR((lunch[0].second - kDay) * 24, 15.0, 1e-6);
  // The discount shows the generated value and its hidden companion.
  EXPECT_TRUE(probe::ItemHasProperty(65, 1, "genVoucherKey"));
  EXPECT_TRUE(probe::ItemHasProperty(65, 1, "genVoucherKeyDecrypted"));
  EXPECT_FALSE(probe::ItemHasProperty(52, 1, "genVoucherKey"));  // not a class of the type
  // A usage condition applies the discount automatically: no manual entry.
  EXPECT_EQ(probe::ManualEntryError(1), 583);
}

// The demo's modifier scheme and device-data substitutions as the start-up
// loads them: the scheme offers its groups with their limits and default,
// and the card-reader look-ups answer from the loaded table, the barcodes
// with the demo menu's dishes.
TEST_F(ReferenceDatabases, TheDemoModifiersAndDeviceDataServeTheirLookUps) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases("");
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  // The scheme's doneness detail: named after its group, "Medium" by default.
  TReferentItem* doneness = FindReferenceByNumber(17)->FindItem(1);
  ASSERT_NE(doneness, nullptr);
  std::string name;
  doneness->GetName(name);
  EXPECT_EQ(name, "Doneness");
  EXPECT_EQ(doneness->GetInfoClass()->ClassName(), "TModiSchemeDetailUsual");
  EXPECT_EQ(GetOrdProp(doneness, GetPropInfo(doneness, "UpLimit")), 1);
  TReferentItem* medium =
      FindReferenceByNumber(14)->FindItem(int32_t(GetOrdProp(doneness, GetPropInfo(doneness, "DefaultModifier"))));
  ASSERT_NE(medium, nullptr);
  medium->GetName(name);
  EXPECT_EQ(name, "Medium");
  EXPECT_EQ(medium->GetInfoClass()->ClassName(), "TModifierUsual");
  EXPECT_EQ(GetOrdProp(medium, GetPropInfo(medium, "SaveInCheck")), 1);
  EXPECT_EQ(FindReferenceByNumber(15)->FindItem(1)->GetInfoClass()->ClassName(), "TModiGroupUsualContainer");
  // The sides' group is offered by the scheme: it has children.
  std::string offeredBy;
  EXPECT_TRUE(FindReferenceByNumber(15)->FindItem(3)->HasChildren(offeredBy));

  // The card-reader look-ups on the loaded substitutions.
  std::string text;
  int32_t ident = 0;
  EXPECT_TRUE(DeviceDataSubstituteBefore(";100200300?", text));
  EXPECT_EQ(text, ";100200301?");
  EXPECT_TRUE(DeviceDataBlockedReason(";555000111?", text));
  EXPECT_EQ(text, "Card reported stolen");
  EXPECT_TRUE(DeviceDataLookUpAfter("4006381333948", text, ident));
  EXPECT_EQ(text, "2000");
  EXPECT_EQ(ident, 10);
  EXPECT_FALSE(DeviceDataLookUpAfter("4006381333955", text, ident));
  // The menu reads its items' barcodes from the same substitutions.
  TReferentItem* item8 = FindReferenceByNumber(10)->FindItem(8);
  ASSERT_NE(item8, nullptr);
  EXPECT_EQ(GetStrProp(item8, GetPropInfo(item8, "BarCodesText")), "4006381333931");
  EXPECT_EQ(GetStrProp(item8, GetPropInfo(item8, "BarcodesFullInfo")), "4006381333931\t1.000");
}

// The demo price list loads with the catalogue: a dish's and a modifier's
// price for the standard price type, and a modifier linked to no dish of
// its own keeps its own price.
TEST_F(ReferenceDatabases, TheDemoPriceListPricesDishesAndModifiers) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases("");
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  struct {
    int32_t refNo, ident, priceType, species;
    int64_t expected;
  } cases[] = {
      {10, 1, 1, 1, 450},   // a dish
      {10, 30, 1, 1, 1900},
      {14, 4, 1, 4, 150},   // a modifier
      {10, 1, 2, 1, -1},    // no such price type: the default
      {10, 999, 1, 1, -1},  // no such dish
  };
  for (const auto& c : cases)
    EXPECT_EQ(CatalogueObjectPrice(c.refNo, c.ident, c.priceType, c.species, -1), c.expected)
        << c.refNo << "/" << c.ident;
  // The same prices as the items' price properties, with the optional kinds
  // offered while their parameters leave them on; the service charge under
  // its script name.
  TPropList props;
  TReferentItem* dish = FindReferenceByNumber(10)->FindItem(1);
  ASSERT_NE(dish, nullptr);
  GetAllPropInfos(dish->ClassType(), props, false, false, true);
  std::map<std::string, const TPropInfo*> byName;
  for (const TPropInfo* p : props) byName[p->Name] = p;
  for (const char* name : {"PRICETYPES^1", "PRICETYPES^1(LoLimit)", "PRICETYPES^1(Bonus)", "PRICETYPES^1(Consummation)"})
    EXPECT_TRUE(byName.count(name)) << name;
  EXPECT_EQ(GetInt64Prop(dish, byName["PRICETYPES^1"]), 450);
  TReferentItem* charge = FindReferenceByNumber(18)->FindItem(1);
  ASSERT_NE(charge, nullptr);
  EXPECT_EQ(GetStrProp(charge, GetPropInfo(charge, "ScriptConstName")), "C1");
  EXPECT_EQ(charge->Name(), "Service charge 10.00");
}

// The demo trade group "All sales" takes in every dish and modifier by kind;
// its answers are kept by the cache, whose task the start-up runs.
TEST_F(ReferenceDatabases, TheDemoTradeGroupAllSalesTakesInDishesAndModifiers) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases("INSERT INTO TRADEGROUPDETAILS (SIFR, PARENT, FLAG, TRADEOBJECT, OBJECTSIFR, DBSTATUS) VALUES\n"
                    "  (1, 1, 0, 4, 1, 0);\n");
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  EXPECT_EQ(probe::ItemName(6, 2), "All sales");
  enum { kAdded = 2, kAddedJointly = 3, kRemovedInh = 6 };
  EXPECT_EQ(probe::TradeGroupInclusion(2, 10, 1), kAddedJointly);  // a dish
  EXPECT_EQ(probe::TradeGroupInclusion(2, 14, 4), kAddedJointly);  // a modifier
  EXPECT_EQ(probe::TradeGroupInclusion(1, 10, 1), kAdded);         // "All day" names it
  EXPECT_EQ(probe::TradeGroupInclusion(1, 14, 4), kRemovedInh);
  EXPECT_EQ(probe::KeptTradeGroupInclusion(2, 10, 1), kAddedJointly);
  EXPECT_EQ(probe::TradeGroupMembershipProperty(2, 10, 1), kAddedJointly);
  EXPECT_TRUE(probe::TradeGroupCacheRunning());
  Refs.CloseDatabases();
  EXPECT_FALSE(probe::TradeGroupCacheRunning());
}

// The encrypted kind end to end: the key comes from the configured secret
// file and travels with each open request; from then on the process writes
// no core file.
TEST_F(ReferenceDatabases, TheEncryptedKindOpensWithTheKeyOfTheSecretFile) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  std::string src = QV_SOURCE_DIR;
  MakeDatabase((Dir / "demo/refsdata.udb").string(),
               loadSQLResource("refsBase") + test::ReadFile(src + "/examples/demo-refs.sql"), key);
  MakeDatabase((Dir / "demo/local_db.abs.SQLite").string(), test::ReadFile(src + "/src/db/sqlrefs/sql/localDB.sql") + test::ReadFile(src + "/examples/demo-local.sql"), key);
  const std::string keyFile = (Dir / "db.key").string();
  const TIniFile ini = TIniFile::FromText("[Config]\nBasePath=" + (Dir / "demo").string() +
                                          "\nDataBaseKind=SQLiteYNX\n[CONFIG]\nDBPasswordFile=" + keyFile + "\n");
  // With another key the reference database does not open, and the file is
  // left where it is: an encrypted file is never taken for an unknown one.
  std::ofstream(keyFile) << "another key of the same length!!\n";
  ::chmod(keyFile.c_str(), 0600);
  EXPECT_FALSE(Start(ini));
  EXPECT_TRUE(fs::exists(Dir / "demo/refsdata.udb"));
  EXPECT_FALSE(TRefsBaseIntf::hasItemSaveLoadIntf());

  std::ofstream(keyFile) << key << "\n";
  ASSERT_TRUE(Start(ini));
  EXPECT_TRUE(TRefsBaseIntf::hasItemSaveLoadIntf());
  EXPECT_NE(getLocalDBItemSaveLoadIntf(), nullptr);
  EXPECT_EQ(LoadedCollectionsText(), "PERIODS=2,PERIODDETAILS=2,TRADEGROUPS=2,CLASSIFICATORGROUPS=5,KURSES=3,MENUITEMS=32,"
                                      "PERIODGROUPS=1,CATEGLIST=6,MODIFIERS=6,MODIGROUPS=3,MODISCHEMES=1,"
                                      "MODISCHEMEDETAILS=2,PRICECONSTANTS=1,PRICETYPES=1,PRICES=37,KBDLAYOUTS=2,CHANGEABLEORDERTYPES=2,TAXES=2,"
                                      "TAXDISHTYPES=2,"
                                      "TAXRATES=2,TAXDISHRULES=2,IMAGELIST=1,IMAGENODES=1,UNCHANGEABLEORDERTYPES=1,MAKETS=6,MAKETSCHEMES=1,"
                                      "MAKETSCHEMEDETAILS=2,SERVICESCHEMES=1,SERVICECHECKS=1,CURRENCYTYPES=2,RATECLASSES=1,CURRENCIES=2,"
                                      "TABLEGROUPS=1,TABLES=11,HALLPLANS=1,GUESTTYPES=1,SERVINGPOSITIONS=1,"
                                      "ROLES=2,EMPLOYEES=2,DISCOUNTTYPES=1,"
                                      "DISCOUNTS=5,DISCOUNTDETAILS=5,DEVICES=3,CASHES=2,DOCUMENTS=2,KBDTYPES=1,PARAMETERS=4,FILTERS=7,"
                                      "PARAMETERHIERARHIES=1,CASHGROUPS=1,REFTABLES=20,RESTAURANTREGIONS=1,RESTAURANTS=1,"
                                      "PRINTERPURPOSES=2,TARIFFDETAILS=2,SCRIPTS=1,SCRIPTTYPES=1,DEVICEDATALOOKUPITEMS=4,PRICECONSTANTTYPES=1,"
                                      "AWARDSPENALTIESTYPES=1,AWARDSPENALTIESGROUPS=1,DISHGROUPS=31,"
                                      "EMPLOYEEROLES=2,"
                                      "ALLERGENS=1,DISHALLERGENS=1");
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

// A file no engine reads is moved aside; without reference data no station
// is found, and the start ends (after the steps that need no cash server).
TEST_F(ReferenceDatabases, WithoutAReadableFileNoStationIsFoundAndTheStartEnds) {
  const std::string junk = (Dir / "app/refsdata.udb").string();
  std::ofstream(junk) << "not a database";
  Stand.StationLookups = {std::nullopt};
  EXPECT_FALSE(Start(TIniFile::FromText("")));
  EXPECT_FALSE(fs::exists(junk));  // moved aside, never deleted
  EXPECT_FALSE(TRefsBaseIntf::hasItemSaveLoadIntf());
  EXPECT_EQ(LoadedCollectionsText(), "");
  EXPECT_TRUE(Rest.Called("StationStartup"));
  EXPECT_FALSE(Stand.Called("StationFound"));
}

TEST_F(ReferenceDatabases, AnUnknownKindEndsTheStartUp) {
  EXPECT_FALSE(Start(TIniFile::FromText("[Config]\nDataBaseKind=Paradox\n")));
  EXPECT_FALSE(Stand.Called("CreateReferences"));
}

// Legal entities as the program loads them: an own entity takes only a
// taxpayer number with valid check digits, a counterparty any number.
TEST_F(ReferenceDatabases, TheLoadedLegalEntitiesCheckTheirTaxpayerNumbers) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases(
      "INSERT INTO ENTITYGROUPS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES\n"
      "  (1, 'Own legal entities', 3, 0, 0), (3, 'Persons', 3, 0, 0);\n"
      "INSERT INTO ENTITIES (SIFR, NAME, STATUS, PARENT, OWNENTITY, ENTITYTYPE, VATIN, DBSTATUS) VALUES\n"
      "  (1, 'Demo company', 3, 1, 1, 0, '1234567894', 0), (2, 'Guest', 3, 3, 0, 1, '', 0);\n");
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  TReferentItem* own = FindReferenceByNumber(91)->FindItem(1);
  TReferentItem* guest = FindReferenceByNumber(91)->FindItem(2);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(guest, nullptr);
  const TPropInfo* vatin = GetPropInfo(own, "Vatin");
  ASSERT_NE(vatin, nullptr);
  EXPECT_EQ(GetStrProp(own, vatin), "1234567894");
  EXPECT_NO_THROW(own->Validate());
  SetStrProp(own, vatin, "1234567895");
  EXPECT_ANY_THROW(own->Validate());
  SetStrProp(guest, vatin, "1234567895");
  EXPECT_NO_THROW(guest->Validate());
}

// The accounting and system references as the program loads them: a
// privilege with the ones it includes, an account's kind, a dish rest of the
// local database by its key, and a new plug-in event.
TEST_F(ReferenceDatabases, TheLoadedSystemReferencesKeepTheirLinksAndKeys) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases(
      "INSERT INTO PRIVILEGES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'All', 0, 0), (2, 'Open', 0, 0), (3, 'Close', 0, 0);\n"
      "INSERT INTO PRIVILEGEDETAILS (PRIVILEGE, CHILDPRIVILEGE, DBSTATUS) VALUES (1, 2, 0), (1, 3, 0);\n"
      "INSERT INTO FINANCEACCOUNTS (SIFR, NAME, STATUS, PARENT, FINANCEACCOUNTTYPE, DBSTATUS) VALUES\n"
      "  (1, 'Expenses', 3, 0, 3, 0);\n",
      "INSERT INTO LOCALRESTS (SIFR, RESTAURANTID, MENUITEMID, QUANTITY, ISQNTREST, RESTTYPE, DBSTATUS) VALUES\n"
      "  (1, 1, 5, 3000, 1, 1, 0);\n");
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  EXPECT_EQ(probe::IncludedPrivileges(1), (std::vector<int>{2, 3}));
  EXPECT_EQ(probe::FinanceAccountKind(1), "TFinanceCashFlow");
  EXPECT_EQ(probe::LocalDishRest(1, 5, 1), 1);
  EXPECT_EQ(probe::LocalDishRest(1, 5, 2), 0);
  EXPECT_EQ(probe::NewEventRepeatCount(), 5);
}

// Order lines on the catalogue the program loaded (the demo reference
// database, one dish deactivated).
TEST_F(ReferenceDatabases, OrderLinesReadTheLoadedCatalogueAndValidateAgainstIt) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases("UPDATE MENUITEMS SET STATUS = 2 WHERE SIFR = 3;\n");
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  // As the program finds its station: the staff's roles are the demo restaurant's.
  TCatalogueStation station(Refs, Stand, Rest, [] { return true; });
  ASSERT_TRUE(station.FindStation("DEMO"));
  station.StationFound("CARVANE");
  probe::CheckOrderLinesOnTheDemoCatalogue();
  probe::CheckOrderSessionsOnTheDemoCatalogue();
}

// Visits and orders on the catalogue the program loaded: the order model
// starts as the program's start-up starts it, so the loader makes VISITS
// with its classes; table 10 is named "12", Maria and Walter share a brigade.
TEST_F(ReferenceDatabases, VisitsAndOrdersReadTheLoadedCatalogueAndTravelAsNetStreams) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases(
      "UPDATE TABLES SET NAME = '12' WHERE SIFR = 10;\n"
      "INSERT INTO BRIGADES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Floor', 1, 3, 0);\n"
      "UPDATE EMPLOYEES SET BRIGADE = 1;\n");
  InitOrderModelRefs();
  probe::InstallProbeCashState();
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  TCatalogueStation station(Refs, Stand, Rest, [] { return true; });
  ASSERT_TRUE(station.FindStation("DEMO"));
  station.StationFound("CARVANE");
  probe::CheckVisitsOnTheDemoCatalogue();
}

// Dishes on the catalogue the program loaded: the order model starts as the
// program's start-up starts it; one menu item has a volume, one decimal and
// a cooking time, one modifier replaces the dish's name, one discount has an
// upper limit.
TEST_F(ReferenceDatabases, DishesReadTheLoadedMenuModifiersAndDiscounts) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases(
      "UPDATE MENUITEMS SET VOLUME = 500, QNTDECDIGITS = 1, COOKMINS = 12 WHERE SIFR = 8;\n"
      "UPDATE MODIFIERS SET FLAGS = 73 WHERE SIFR = 1;\n"
      "UPDATE CHANGEABLEORDERTYPES SET VISUALTYPE_IMAGE = 7 WHERE SIFR = 2;\n"
      "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, MAXAMOUNT, DISCOUNTOBJECTTYPE, "
      "DBSTATUS) VALUES (2, 'Voucher', 2, 3, 1, 10240, 0, 0, 5000, 1, 0);\n");
  InitOrderModelRefs();
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  TCatalogueStation station(Refs, Stand, Rest, [] { return true; });
  ASSERT_TRUE(station.FindStation("DEMO"));
  station.StationFound("CARVANE");
  probe::CheckDishesOnTheDemoCatalogue();
}

// Dish prices on the catalogue the program loaded: the steak takes the
// demo's "Steak" scheme, whose sides change the price with one free.
TEST_F(ReferenceDatabases, DishesPriceThemselvesFromTheLoadedPriceListAndSchemes) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases(
      "UPDATE MENUITEMS SET MODISCHEME = 1 WHERE SIFR = 8;\n"
      "UPDATE MODISCHEMEDETAILS SET FLAGS = 9 WHERE SIFR = 2;\n");
  InitOrderModelRefs();
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  TCatalogueStation station(Refs, Stand, Rest, [] { return true; });
  ASSERT_TRUE(station.FindStation("DEMO"));
  station.StationFound("CARVANE");
  probe::CheckDishPricesOnTheDemoCatalogue();
}

// Task setters and the order database's records on the catalogue the
// program loaded: the order model starts as the program's start-up starts
// it, so the loader makes TASKSETTERS with its class; table 10 charges menu
// item 8 (one decimal) as its tariff.
TEST_F(ReferenceDatabases, TaskSettersAndOrderRecordsReadTheLoadedCatalogue) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases("UPDATE TABLES SET TARIFF = 8 WHERE SIFR = 10;\n"
                    "UPDATE MENUITEMS SET QNTDECDIGITS = 1 WHERE SIFR = 8;\n");
  InitOrderModelRefs();
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  TCatalogueStation station(Refs, Stand, Rest, [] { return true; });
  ASSERT_TRUE(station.FindStation("DEMO"));
  station.StationFound("CARVANE");
  probe::CheckOrderRecordsOnTheDemoCatalogue();
}

// Dishes paid on a receipt through the loaded currencies and discounts: the
// classes the program's start registered, a currency line of the demo's
// cash, a delivery charge kept out of the earnings of a closed receipt.
TEST_F(ReferenceDatabases, ReceiptsPayDishesInTheLoadedCurrencies) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases(
      "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE, "
      "CHARGEMENUITEM, DBSTATUS) VALUES (3, 'Delivery', 3, 3, 1, 2624, 0, 0, 1, 8, 0);\n");
  InitOrderModelRefs();
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  TCatalogueStation station(Refs, Stand, Rest, [] { return true; });
  ASSERT_TRUE(station.FindStation("DEMO"));
  station.StationFound("CARVANE");
  probe::CheckPaymentsOnTheDemoCatalogue();
}

// The demo order of examples/demo-order as the program reads it: the order
// model starts as the program's start-up starts it; the visit goes into
// VISITS and the content is read for its order, every link resolved, and
// written again byte for byte.
TEST_F(ReferenceDatabases, TheDemoOrderReadsResolvesAndWritesAgainByteForByte) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases("");
  InitOrderModelRefs();
  probe::InstallProbeCashState();
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  TCatalogueStation station(Refs, Stand, Rest, [] { return true; });
  ASSERT_TRUE(station.FindStation("DEMO"));
  station.StationFound("CARVANE");
  probe::CheckTheDemoOrderOnTheDemoCatalogue(src + "/examples/demo-order");
  probe::CheckTheTwoCurrencyOrderOnTheDemoCatalogue(src + "/examples/demo-order-two-currencies");
  probe::CheckTheTaxOrderOnTheDemoCatalogue(src + "/examples/demo-order-taxes");
  probe::CheckTheDiscountOrderOnTheDemoCatalogue(src + "/examples/demo-order-discounts");
  probe::CheckTheSecondHalfOrderOnTheDemoCatalogue(src + "/examples/demo-order-second-half");
  probe::CheckTheTariffOrderOnTheDemoCatalogue(src + "/examples/demo-order-tariff");
}

// The demo floor and the operations as the program loads them: the hall
// plan of ten tables (and the pool table, placed on no plan) with its layout size from the layout text, and an
// operation of the dish-control class with its child operation and a name
// of 60 characters.
TEST_F(ReferenceDatabases, TheDemoHallAndTheOperationsLoadWithTheStation) {
  std::string src = QV_SOURCE_DIR;
  const std::string longName(60, 'v');
  MakeDemoDatabases(
      "INSERT INTO OPERATIONCLASSES (SIFR, NAME, PARENT, DBSTATUS) VALUES (29, 'Dishes', 0, 0);\n"
      "INSERT INTO OPERATIONS (SIFR, NAME, STATUS, PARENT, OPERATION, FLAGS, DBSTATUS) VALUES\n"
      "  (1, '" + longName + "', 3, 29, 'VoidDish', 9, 0), (2, 'Reason', 3, 29, 'VoidReason', 0, 0);\n"
      "INSERT INTO OPERATIONDETAILS (OPERATION, CHILDOPERATION, DBSTATUS) VALUES (1, 2, 0);\n");
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  TReferentItem* hall = FindReferenceByNumber(56)->FindItem(1);
  ASSERT_NE(hall, nullptr);
  EXPECT_EQ(GetOrdProp(hall, GetPropInfo(hall, "PlanWidth")), 1024);
  EXPECT_EQ(GetOrdProp(hall, GetPropInfo(hall, "PlanHeight")), 768);
  auto* items = dynamic_cast<TSortCollection*>(GetObjectProp(hall, GetPropInfo(hall, "Items")));
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->Count(), 10);
  EXPECT_EQ(FindReferenceByNumber(55)->Count(), 11);
  TReferentItem* ten = FindReferenceByNumber(55)->FindItem(10);
  ASSERT_NE(ten, nullptr);
  EXPECT_EQ(ten->Name(), "10");
  EXPECT_EQ(GetOrdProp(ten, GetPropInfo(ten, "MainParentIdent")), 1);
  EXPECT_EQ(GetOrdProp(ten, GetPropInfo(ten, "MaxGuests")), 4);
  TReferentItem* voidDish = FindReferenceByNumber(74)->FindItem(1);
  ASSERT_NE(voidDish, nullptr);
  EXPECT_EQ(voidDish->GetInfoClass()->ClassName(), "TQV7OperationDishControl");
  EXPECT_EQ(voidDish->Name(), longName);
  EXPECT_EQ(GetOrdProp(voidDish, GetPropInfo(voidDish, "WriteToLog")), 1);
  auto* details = dynamic_cast<TSortCollection*>(GetObjectProp(voidDish, GetPropInfo(voidDish, "Details")));
  ASSERT_NE(details, nullptr);
  ASSERT_EQ(details->Count(), 1);
  EXPECT_EQ(details->GetItem(0)->GetIdent(), 2);
}

// OLAP cubes as the program loads them, and the build statuses made on
// demand in the program's local database, where a build's start and end
// are kept.
TEST_F(ReferenceDatabases, TheLoadedCubesAndTheStatusesOfTheLocalDatabase) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases(
      "INSERT INTO OLAPCUBESCHEMES (SIFR, NAME, STATUS, ROOTTABLE, DBSTATUS) VALUES (1, 'Sales', 3, 1, 0);\n"
      "INSERT INTO OLAPCUBES (SIFR, NAME, STATUS, SCHEME, PERIODICITY, FIXEDHOUR, SYSNAME, DBSTATUS) VALUES\n"
      "  (1, 'Revenue', 3, 1, 4, 6, 'REVENUE', 0);\n"
      "INSERT INTO OLAPCUBEFIELDS (REPORT, SIFR, LINKPATH, FIELDNAME, SYSFIELDNAME, AXIS, POSITION, DBSTATUS)\n"
      "  VALUES (1, 1, '001', '!$DATANAME$!', 'DISH', 2, 0, 0);\n");
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  probe::CheckCubesAndStatusesOnTheLoadedCatalogue(
      static_cast<const void*>(static_cast<IItemSaveLoadIntf*>(getLocalDBItemSaveLoadIntf().Get())));
}
}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Pay and currency lines on the catalogue the program loaded: the order
// model starts as the program's start-up starts it.
TEST_F(ReferenceDatabases, PayLinesReadTheLoadedCurrencies) {
  std::string src = QV_SOURCE_DIR;
  MakeDemoDatabases("");
  InitOrderModelRefs();
  ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
  TCatalogueStation station(Refs, Stand, Rest, [] { return true; });
  ASSERT_TRUE(station.FindStation("DEMO"));
  station.StationFound("CARVANE");
  probe::CheckPayLinesOnTheDemoCatalogue();
}

}  // namespace
}  // namespace qv
