// Stations, cash groups, devices, printer purposes and layouts loaded from a
// reference database made from the generated script: the own station's
// look-up, configuration lists of both owners, printer assignments of
// restaurants and stations, and the setters' and checks' edge cases.
#include <algorithm>

#include "catalogue/catstorage.h"
#include "catalogue/layouts.h"
#include "catalogue/taps.h"
#include "catalogue/stationquery.h"
#include "catalogue/stations.h"
#include "catalogue/stationquery.h"
#include "catalogue/stationwatch.h"
#include "base/tasks/tasks.h"
#include "catalogue_fixture.h"
#include "refs/model/refprops.h"

namespace qv::cattest {
namespace {

class StationsTest : public CatalogueTest {
 protected:
  void Load(const std::string& extra = "") {
    ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 1, 3, 0), (2, 'R2', 2, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0), (2, 'G2', 2, 3, 2, 'OTHER', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
        "  (1, 'S1', 5, 3, 1, 'QV7CASH005', 1, 0), (2, 'S2', 7, 3, 1, 'BAR', 1, 0), (3, 'S3', 8, 3, 2, 'ST3', 1, 0);\n"
        // Rows of both owners with the same ident: REFN tells them apart.
        "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, DBSTATUS) VALUES\n"
        "  (71, 1, 'zeta.dll', 0, 0, '', 0, 1180, 0), (71, 1, 'FilePrn.dll', 0, 1, 'Host.dll', 0, 1180, 0),\n"
        "  (71, 1, 'fileprn.dll', 0, 0, '', 0, 1180, 0), (71, 1, 'Host.dll', 0, 0, '', 0, 1, 0),\n"
        "  (94, 1, 'server.dll', 0, 0, '', 0, 1, 0);\n"
        "INSERT INTO CASHPARAMS (REFN, CASH, FILENAME, NUMBER, PARNUM, VALINT, VALSTR, VALBLB, DBSTATUS) VALUES\n"
        "  (71, 1, 'zeta.dll', 0, 1, 7, 'seven', NULL, 0),\n"
        "  (71, 1, 'zeta.dll', 0, 2, 9, char(1) || '** BLOB **', CAST('abcdef' AS BLOB), 0);\n"
        "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, DBSTATUS)\n"
        "  VALUES (10, 'Own', 10, 3, 1, 1, 'FILEPRN.DLL', 0, 1, 0), (11, 'No line', 11, 3, 1, 1, 'none.dll', 0, 0, 0),\n"
        "  (12, 'Intf', 12, 3, 1, 8, '', 0, 0, 0), (20, 'Rest', 20, 3, 0, 1, '', 0, 0, 0);\n"
        "INSERT INTO PRINTERPURPOSES (SIFR, NAME, CODE, STATUS, DEVICETYPES, DBSTATUS) VALUES\n"
        "  (1, 'Kitchen', 1, 3, 1, 0), (2, 'Receipt', 2, 3, 1, 0);\n"
        // A restaurant and a station of one ident keep separate rows.
        "INSERT INTO PRINTERASSIGNS (REFNO, OBJID, PURPOSE, PRINTER, DBSTATUS) VALUES (71, 1, 1, 10, 0),\n"
        "  (137, 1, 1, 20, 0), (137, 1, 2, 20, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  TCashStation* Station(int32_t ident) { return dynamic_cast<TCashStation*>(FindReferenceByNumber(71)->FindItem(ident)); }
  TCashGroup* Group(int32_t ident) { return dynamic_cast<TCashGroup*>(FindReferenceByNumber(94)->FindItem(ident)); }
  template <class T>
  T* Item(int32_t refNo, int32_t ident) {
    return dynamic_cast<T*>(FindReferenceByNumber(refNo)->FindItem(ident));
  }
};

TEST_F(StationsTest, TheOwnStationItsCashGroupConfigurationAndPrinters) {
  Load();
  TCashStation* s = FindStationByNetName(" qv7cash005 ", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetIdent(), 1);
  EXPECT_EQ(FindStationByNetName("QV7CASH005", 1), nullptr);  // the excluded ident
  EXPECT_EQ(FindStationByNetName("", 0), nullptr);
  EXPECT_EQ(FindCashGroupByNetName("carvane", false), Group(1));

  // Sorted by file name without case, then number; the cash group's own rows.
  std::vector<std::pair<std::string, int32_t>> lines;
  for (int32_t i = 0; i < s->ConfigList.Count(); ++i)
    lines.emplace_back(s->ConfigList.GetConfig(i)->FFileName, s->ConfigList.GetConfig(i)->FNumber);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, int32_t>>{
                       {"fileprn.dll", 0}, {"FilePrn.dll", 1}, {"Host.dll", 0}, {"zeta.dll", 0}}));
  ASSERT_EQ(Group(1)->ConfigList.Count(), 1);
  EXPECT_EQ(Group(1)->ConfigList.GetConfig(0)->FFileName, "server.dll");
  TCashConfig* prn = s->ConfigList.FindByFileNames("other.dll; FILEPRN.DLL", 1);
  ASSERT_NE(prn, nullptr);
  EXPECT_EQ(prn->FNumber, 1);
  EXPECT_EQ(s->ConfigList.FindHost(*prn), s->ConfigList.GetConfig(2));
  EXPECT_EQ(s->ConfigList.FindByFileNames("fileprn.dll", -1), s->ConfigList.GetConfig(0));

  // Driver parameters: a text cut to the caller's length; a blob as its bytes.
  TCashConfig* zeta = s->ConfigList.FindByFileNames("zeta.dll", 0);
  int32_t value = 0;
  std::string text;
  std::string_view blob;
  ASSERT_TRUE(zeta->DriverParamValue(1, 3, value, text, &blob));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(text, "sev");
  ASSERT_TRUE(zeta->DriverParamValue(2, 80, value, text, &blob));
  EXPECT_EQ(text, "\x01" "6");
  EXPECT_EQ(blob, "abcdef");
  EXPECT_EQ(value, 0);  // no address in an integer
  EXPECT_FALSE(zeta->DriverParamValue(3, 80, value, text, &blob));

  // Devices: a configuration line makes a printer active; an interface
  // device needs none.
  EXPECT_EQ(FindConfigDevice(s, *prn), 10);
  EXPECT_TRUE(Item<TQV7Device>(70, 10)->IsActive());
  EXPECT_FALSE(Item<TQV7Device>(70, 11)->IsActive());
  EXPECT_TRUE(Item<TQV7Device>(70, 12)->IsActive());

  // Purposes: 7 is always device 107; the station's own; else its restaurant's.
  SetCurrentStation(s);
  // Another station by its network name (a device's locker): the current one stays.
  std::optional<TCatStationRecord> bar = FindStationRecord("bar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->Ident, 2);
  EXPECT_EQ(bar->Name, "S2");
  EXPECT_EQ(GetCurrentStation(), s);
  EXPECT_FALSE(FindStationRecord("NOBODY"));
  SetCurrentCashGroup(FindCashGroupByNetName("CARVANE", false));
  EXPECT_EQ(GetCurrentCashGroupIdent(), 1);
  EXPECT_EQ(s->GetActiveCashGroup(), Group(1));
  EXPECT_EQ(s->GetCashGroupNetName(), "CARVANE");
  EXPECT_EQ(s->GetPrinterDeviceIdent(7), 107);
  EXPECT_EQ(s->GetPrinterDeviceIdent(1), 10);
  EXPECT_EQ(s->GetPrinterDeviceIdent(2), 20);
  EXPECT_EQ(s->GetPrinterDeviceIdent(3), 0);
  EXPECT_EQ(GetPurposeDevice(s, 1), Item<TQV7Device>(70, 10));
  // Another group current: the station's own group is its active one.
  SetCurrentCashGroup(Group(2));
  EXPECT_EQ(s->GetActiveCashGroup(), Group(1));

  // Device 0 drops the station's row; the restaurant's row of the same ident stays.
  s->GetPrinterAssigns()->SetPrinter(1, 0);
  IItemSaveLoadIntf* storage = ReferenceDatabaseStorage();
  ASSERT_TRUE(storage->TryStartTransaction(20000, true, 1));
  storage->WriteItemRecord(s);
  storage->CommitTransaction();
  TReferentCollection* stations = FindReferenceByNumber(71);
  SetCurrentStation(nullptr);
  SetCurrentCashGroup(nullptr);
  stations->FreeAll();
  ASSERT_TRUE(storage->LoadCollection(stations, nullptr));
  EXPECT_EQ(Station(1)->GetPrinterAssigns()->GetPrinter(1), 0);
  EXPECT_EQ(Station(1)->GetPrinterAssigns()->GetPrinter(2), 0);
  EXPECT_EQ(Item<TQV7Restaurant>(137, 1)->GetPrinterAssigns()->GetPrinter(1), 20);

  // Only the current station keeps its configuration once the others' are freed.
  SetCurrentStation(Station(1));
  Station(2)->GetConfigList()->Add();
  FreeForeignConfigLists();
  EXPECT_EQ(Station(2)->GetConfigList()->Count(), 0);
  EXPECT_EQ(Station(1)->GetConfigList()->Count(), 4);
  SetCurrentStation(nullptr);
}

TEST_F(StationsTest, SettersAndChecksOfALoadedCatalogue) {
  Load();
  TCashStation* s = Station(1);
  // The name that is the default of code 5 follows the code; another stays.
  s->SetCode(6);
  EXPECT_EQ(s->GetNetName(), "QV7CASH006");
  Station(2)->SetCode(9);
  EXPECT_EQ(Station(2)->GetNetName(), "BAR");
  for (auto [in, stored] : {std::pair{0, 1}, {300, 255}, {42, 42}}) {
    Station(2)->SetCode(in);
    EXPECT_EQ(Station(2)->GetCode(), stored) << in;
  }
  // Network names are unique among active stations whatever case and blanks.
  EXPECT_EQ(ErrorOf([&] { Station(2)->SetNetName(" qv7cash006 "); }), 503);
  EXPECT_EQ(Station(2)->GetNetName(), "BAR");
  EXPECT_EQ(ErrorOf([&] { Station(2)->SetNetName("other"); }), 559);
  EXPECT_EQ(ErrorOf([&] { Group(1)->SetNetName("st3"); }), 503);  // a station under another group
  EXPECT_EQ(ErrorOf([&] { Group(1)->SetNetName("other"); }), 559);
  EXPECT_EQ(ErrorOf([&] { Group(1)->SetNetName("bar"); }), 0);    // its own station's name

  // Flag partners: 0 with 2, 3 with 4; MonitorConnect alone.
  TCashGroup* g = Group(2);
  g->SetSyncStatesFlags({});
  g->SetSendShiftsData(true);
  EXPECT_EQ(g->GetSyncStatesFlags().Bits(), 0x18u);
  g->SetMonitorConnect(true);
  EXPECT_EQ(g->GetSyncStatesFlags().Bits(), 0x38u);
  g->SetWorkModulesDBs(true);
  EXPECT_EQ(g->GetSyncStatesFlags().Bits(), 0x3Du);
  // Ports.
  g->SetFTPInfoPort(-1);
  EXPECT_EQ(g->GetFTPInfoPort(), -1);
  g->SetHTTPServPort(8080);
  s->SetHTTPServPort(8081);
  for (int32_t port : {-1, 70000}) {
    g->SetHTTPServPort(port);
    s->SetHTTPServPort(port);
  }
  EXPECT_EQ(g->GetHTTPServPort(), 8080);
  EXPECT_EQ(s->GetHTTPServPort(), 8081);
  g->SetBackupTimeOut(0);
  EXPECT_EQ(g->GetBackupTimeOut(), 1);
  // A copy within the collection: "_copy" after the name.
  TReferentCollection* stations = FindReferenceByNumber(71);
  auto* copy = static_cast<TCashStation*>(TCashStation::ClassInfo()->Create());
  copy->SetIdent(50);
  stations->Add(copy);
  stations->BeginItemCopy();
  copy->Assign(Station(2));
  stations->EndItemCopy();
  EXPECT_EQ(copy->GetNetName(), "BAR_COPY");
  // Colours and resolution move each other on a loaded station.
  s->SetResolution(4);
  s->SetColors(cd16Colors);
  s->SetResolution(6);
  EXPECT_EQ(s->GetColors(), cd256colors);
  s->SetColors(cdBlackWhite);
  EXPECT_EQ(s->GetResolution(), 4);

  // Printing device types only: {printer, pager} is stored, a drawer is not.
  auto* purpose = Item<TPrinterPurpose>(138, 1);
  purpose->SetDeviceTypes({dtPrinter, dtPager});
  EXPECT_EQ(ErrorOf([&] { purpose->SetDeviceTypes({dtPrinter, dtDrawer}); }), 4135);
  EXPECT_EQ(purpose->GetDeviceTypes(), (TDeviceTypes{dtPrinter, dtPager}));
  purpose->SetLogger(true);
  EXPECT_EQ(purpose->FFlags.Bits(), 2u);
}

TEST_F(StationsTest, ActivationChecksOfStationsAndDevices) {
  Load("INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
       "  (4, 'Till', 4, 2, 1, 'TILL', 0, 0);\n"
       "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, TERMINALNUMBER, DBSTATUS) VALUES\n"
       "  (13, 'I13', 13, 3, 1, 8, '', 0), (14, 'I14', 14, 3, 1, 8, '', 0),\n"
       "  (15, 'C15', 15, 3, 1, 32, 'T1', 0), (16, 'C16', 16, 3, 3, 32, 'T1', 0), (17, 'C17', 17, 3, 2, 32, 'T2', 0);\n"
       "INSERT INTO INTERFACEDLL (INTFINST, CASHSERV, INTFFILE, FILENUM, DBSTATUS) VALUES\n"
       "  (13, 1, 'Scribex.dll', 0, 0), (14, 1, 'SCRIBEX.DLL', 0, 0);\n");
  // One instance of a recording library may serve two interfaces; of a stub not.
  auto* i13 = Item<TQV7Device>(70, 13);
  auto* i14 = Item<TQV7Device>(70, 14);
  EXPECT_EQ(ErrorOf([&] { i14->ValidateActivation(); }), 0);
  EXPECT_TRUE(i13->IsStubInterface(1));
  EXPECT_FALSE(i13->IsStubInterface(2));
  EXPECT_TRUE(Item<TQV7Device>(70, 10)->IsStubInterface(2) == false);
  i13->InterfaceEntry(1)->FIntfFile = "Stubora.dll";
  i14->InterfaceEntry(1)->FIntfFile = "stubora.dll";
  EXPECT_EQ(ErrorOf([&] { i14->ValidateActivation(); }), 5275);
  // Terminal numbers: shared across restaurants, unique within one.
  auto* c15 = Item<TQV7Device>(70, 15);
  EXPECT_EQ(ErrorOf([&] { c15->Validate(); }), 0);
  c15->FTerminalNumber = "T2";
  EXPECT_EQ(ErrorOf([&] { c15->Validate(); }), 4193);
  // A station of another kind than this program's needs a video driver.
  EXPECT_EQ(ErrorOf([&] { Station(4)->ValidateActivation(); }), 504);
  // Purpose 1 is the restaurant's too.
  EXPECT_EQ(ErrorOf([&] { Station(1)->ValidateActivation(); }), 5085);
  EXPECT_EQ(ErrorOf([&] { Station(3)->ValidateActivation(); }), 0);
  EXPECT_EQ(ErrorOf([&] { Item<TQV7Device>(70, 11)->ValidateActivation(); }), 471);
  EXPECT_EQ(ErrorOf([&] { Item<TQV7Device>(70, 10)->ValidateActivation(); }), 0);
}

TEST_F(StationsTest, ReserveTapsAndDosingDevices) {
  Load("INSERT INTO TAPGROUPS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Bar', 1, 3, 0);\n"
       "INSERT INTO TAPS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Lager', 1, 3, 1, 0),\n"
       "  (2, 'Stout', 2, 3, 1, 0);\n"
       "INSERT INTO RESERVETAPS (PARENT, CHILD, PROPINDEX, DBSTATUS) VALUES (2, 1, 0, 0);\n"
       "INSERT INTO DOSINGDEVICES (SIFR, NAME, CODE, STATUS, INTFITEM, DBSTATUS) VALUES (1, 'Doser', -5, 3, 12, 0);\n");
  // Named as reserve by a tap of the same group: not alone, but with the group.
  EXPECT_EQ(ErrorOf([&] { Item<TTap>(215, 1)->ValidateDeactivation(); }), 525);
  EXPECT_EQ(ErrorOf([&] { Item<TTapGroup>(216, 1)->ValidateDeactivation(); }), 0);
  EXPECT_EQ(ErrorOf([&] { Item<TTap>(215, 2)->ValidateDeactivation(); }), 0);
  EXPECT_EQ(Item<TDosingDevice>(145, 1)->GetCode(), 5);
}

TEST_F(StationsTest, LayoutsAndLayoutSchemeDetails) {
  Load("INSERT INTO DOCUMENTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Receipt', 1, 3, 0);\n"
       "INSERT INTO MAKETS (SIFR, NAME, STATUS, DOCUMENT, WIDTH, FLAGS, DBSTATUS) VALUES (1, 'Text', 3, 1, 42, 0, 0),\n"
       "  (2, 'Graph', 3, 1, 0, 2, 0);\n"
       "INSERT INTO MAKETSCHEMES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Scheme', 1, 3, 0);\n"
       "INSERT INTO MAKETSCHEMEDETAILS (SIFR, NAME, CODE, STATUS, PARENT, MAKET, COPIES, DBSTATUS) VALUES\n"
       "  (1, 'Detail', 1, 3, 1, 1, 1, 0), (2, '', 2, 3, 1, 99, 1, 0), (3, '', 3, 3, 1, 1, 1, 0);\n");
  auto* text = Item<TMaket>(45, 1);
  auto* graph = Item<TMaket>(45, 2);
  EXPECT_EQ(text->GetInfoClass(), TMaketText::ClassInfo());
  EXPECT_EQ(graph->GetInfoClass(), TMaketGraph::ClassInfo());
  EXPECT_EQ(graph->GetWidth(), 40);  // a stored 0
  for (auto [in, stored] : {std::pair<int16_t, int16_t>{10, 40}, {11, 11}}) {
    text->SetWidth(in);
    EXPECT_EQ(text->GetWidth(), stored) << in;
  }
  graph->SetIsGraphMaket(false);
  EXPECT_EQ(graph->GetInfoClass(), TMaketText::ClassInfo());
  text->FIntFiscRegFlags = 0x10000;
  text->SetFiscRegFlags({frpUseTaxDishType});
  EXPECT_EQ(text->FIntFiscRegFlags, 0x10004);
  EXPECT_TRUE((TMaketGraph().GetIsGraphMaket()));

  auto* detail = Item<TMaketSchemeDetail>(47, 1);
  detail->SetCopies(0);
  EXPECT_EQ(detail->GetCopies(), 1);
  EXPECT_EQ(ErrorOf([&] { detail->SetDeviceTypes({dtPrinter, dtDrawer}); }), 4135);
  detail->SetDeviceTypes({dtPrinter, dtPager});
  EXPECT_EQ(detail->GetDeviceTypes(), (TDeviceTypes{dtPrinter, dtPager}));
  // Names: its own, else its layout's, else "Undefined".
  std::string name;
  Item<TMaketSchemeDetail>(47, 2)->GetName(name);
  EXPECT_EQ(name, "Undefined");
  Item<TMaketSchemeDetail>(47, 3)->GetName(name);
  EXPECT_EQ(name, "Text");
  // Clearing the layout of a loaded detail makes it inactive.
  detail->SetMaket(0);
  EXPECT_EQ(detail->GetStatus(), rsInactive);

  // A document's layout scheme link is named after both.
  TDocumentMaketSchemeLink link;
  link.FMaketScheme = 1;
  link.FDocumentItem = 1;
  link.GetName(name);
  EXPECT_EQ(name, "Scheme, Receipt");
}

TEST_F(StationsTest, APrinterOfABalanceGroupSharesItsLegalEntity) {
  Load("INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, ENTITYDETAILS, BALANCEGROUP,\n"
       "  UNFISCALPAYXMLMODE, CURRENCIESXMLMODE, NONFISCALONLY, CSCLINKLOGIN, DBSTATUS) VALUES\n"
       "  (30, 'Main', 30, 3, 1, 1, 5, 0, 1, 1, 1, 'clerk', 0),\n"
       // Loaded as stored although it differs from its balance group's entity.
       "  (31, 'Second', 31, 3, 1, 1, 6, 30, 0, 0, 0, '', 0),\n"
       "  (32, 'Both', 32, 3, 1, 3, 6, 30, 0, 0, 0, '', 0),\n"
       "  (33, 'Alone', 33, 3, 1, 1, 6, 0, 0, 0, 0, '', 0),\n"
       "  (34, 'Dangling', 34, 3, 1, 1, 6, 99, 0, 0, 0, '', 0);\n");
  auto* main = Item<TQV7Device>(70, 30);
  EXPECT_EQ(main->FUnfiscalPayXmlMode, upxAsPayment);
  EXPECT_EQ(main->FCurrenciesXmlMode, cxmSeparatelyByDish);
  EXPECT_TRUE(main->FNonFiscalOnly);
  EXPECT_EQ(main->FCscLinkLogin, "clerk");
  EXPECT_EQ(Item<TQV7Device>(70, 31)->GetEntityDetails(), 6);
  struct Case {
    int32_t device, entity, error, stored;
  };
  for (const Case& c : {Case{31, 7, 5122, 6},   // a printer only, naming a balance group of entity 5
                        Case{31, 5, 0, 5},      // the group's entity
                        Case{31, 5, 0, 5},      // unchanged: no check
                        Case{32, 7, 0, 7},      // printer and drawer: no check
                        Case{33, 7, 0, 7},      // no balance group
                        Case{34, 7, 0, 7}}) {   // a balance group that is not there
    auto* d = Item<TQV7Device>(70, c.device);
    EXPECT_EQ(ErrorOf([&] { d->SetEntityDetails(c.entity); }), c.error) << c.device << " " << c.entity;
    EXPECT_EQ(d->GetEntityDetails(), c.stored) << c.device << " " << c.entity;
  }
  // The balance group's own entity moves; its printers are checked against the new one.
  main->SetEntityDetails(8);
  EXPECT_EQ(ErrorOf([&] { Item<TQV7Device>(70, 31)->SetEntityDetails(6); }), 5122);
  EXPECT_EQ(ErrorOf([&] { Item<TQV7Device>(70, 31)->SetEntityDetails(8); }), 0);
}

TEST_F(StationsTest, TheLinkPasswordIsStoredButNeverListedExportedOrLogged) {
  Load("UPDATE DEVICES SET CSCLINKLOGIN = 'clerk', CSCLINKPASSWORD = 's3cret' WHERE SIFR = 12;\n");
  auto* d = Item<TQV7Device>(70, 12);
  // Loaded from its column and kept for the peers: the stream between
  // servers writes every property of the class.
  EXPECT_EQ(d->FCscLinkPassword, "s3cret");
  const TPropInfo* password = GetPropInfo(TQV7Device::ClassInfo(), "CscLinkPassword");
  ASSERT_NE(password, nullptr);
  EXPECT_TRUE(IsStoredProp(d, password));
  const TPropList all = TQV7Device::ClassInfo()->Props();
  EXPECT_NE(std::find(all.begin(), all.end(), password), all.end());
  // Listings, exports and logs leave it out; its neighbour stays.
  EXPECT_TRUE(IsHiddenPropInfo(d, password));
  EXPECT_TRUE(d->IsHiddenProp("csclinkpassword"));
  EXPECT_FALSE(IsHiddenPropInfo(d, GetPropInfo(TQV7Device::ClassInfo(), "CscLinkLogin")));
  const TPropList listed = GetClassPropListCallback(TQV7Device::ClassInfo(), 0);
  EXPECT_EQ(std::find(listed.begin(), listed.end(), password), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), GetPropInfo(TQV7Device::ClassInfo(), "CscLinkLogin")),
            listed.end());
}

TEST(FiscalTypeValues, ANegativeValueIsRefusedForCurrenciesOnly) {
  TFiscTypeProp currency, tax;
  currency.FRefNo = 52;
  tax.FRefNo = 33;
  currency.SetValue(3);
  currency.SetValue(-1);
  tax.SetValue(-1);
  EXPECT_EQ(currency.GetValue(), 3);
  EXPECT_EQ(tax.GetValue(), -1);
}

}  // namespace
}  // namespace qv::cattest

namespace qv::cattest {
namespace {

class StationWatchTest : public StationsTest {
 protected:
  void TearDown() override {
    StopWatchingOwnStation();
    SetCurrentStation(nullptr);
    StationsTest::TearDown();
  }
  // A change of an item as the reference layer announces it.
  void Change(int32_t refNo, int32_t ident, TNotifyChangeType change = nUpdated) {
    TReferentCollection* c = FindReferenceByNumber(refNo);
    c->NotifyAfter(ident, c->FindItem(ident), 0, nullptr, 0, change);
    ExecuteSynchroProcs();
  }
  std::vector<TStationStop> Stops;
};

TEST_F(StationWatchTest, ChangesOfTheOwnStationAndItsDevicesEndTheProgram) {
  Load();
  SetCurrentStation(Station(1));
  WatchOwnStation("QV7CASH005", "carvane", [this](const TStationStop& s) { Stops.push_back(s); });
  // Other stations and devices of other stations change nothing.
  Change(71, 2);
  Change(70, 20);
  EXPECT_TRUE(Stops.empty());
  // A device of this station: the configuration changed.
  Change(70, 10);
  ASSERT_EQ(Stops.size(), 1u);
  EXPECT_EQ(Stops[0].Message, "Station configuration was changed. Reboot system.");
  EXPECT_TRUE(Stops[0].Configuration);
  // The station itself with the same names: nothing; another cash server or
  // a deactivation end it.
  Change(71, 1);
  EXPECT_EQ(Stops.size(), 1u);
  StopWatchingOwnStation();
  WatchOwnStation("QV7CASH005", "OTHER", [this](const TStationStop& s) { Stops.push_back(s); });
  Change(71, 1);
  ASSERT_EQ(Stops.size(), 2u);
  EXPECT_EQ(Stops[1].Message, "Network station configuration was changed. Reboot system.");
  EXPECT_FALSE(Stops[1].Configuration);
  Station(1)->SetStatus(rsInactive);
  Change(71, 1);
  ASSERT_EQ(Stops.size(), 3u);
  EXPECT_EQ(Stops[2].Message, "Station was deactivated. Reboot system.");
  // Stopped, nothing more is heard.
  StopWatchingOwnStation();
  Change(70, 10);
  EXPECT_EQ(Stops.size(), 3u);
}

TEST_F(StationWatchTest, WhatDriversReadOfReferenceItems) {
  Load("INSERT INTO FISCDEVPARAMS (SIFR, NAME, STATUS, DLLNAME, DBSTATUS) VALUES (3, 'F', 3, 'Fisc.dll', 0);\n");
  // A fiscal type value: for the driver's entry, found without regard to case.
  EXPECT_EQ(CatalogueFiscalTypeValue(137, 1, "FISC.DLL"), 0);
  EXPECT_EQ(CatalogueFiscalTypeValue(137, 1, "other.dll"), std::nullopt);
  EXPECT_EQ(CatalogueFiscalTypeValue(137, 99, "Fisc.dll"), std::nullopt);
  std::string text = "x";
  EXPECT_TRUE(CatalogueItemName(71, 2, 0, text));
  EXPECT_EQ(text, "S2");
  EXPECT_FALSE(CatalogueItemName(71, 99, 0, text));
  EXPECT_TRUE(CatalogueItemPropValue(71, 1, "NetName", text));
  EXPECT_EQ(text, "QV7CASH005");
  EXPECT_FALSE(CatalogueItemPropValue(71, 1, "NoSuchProperty", text));
  EXPECT_TRUE(CatalogueItemPathValid(71, "NetName"));
  EXPECT_FALSE(CatalogueItemPathValid(71, "NoSuchProperty"));
  EXPECT_EQ(FindCatalogueItemByGUID(-1, "{00000000-0000-0000-0000-000000000001}"), std::nullopt);
  EXPECT_EQ(StationIdentByNetName("bar"), 2);
  EXPECT_EQ(StationIdentByNetName("nobody"), 0);
  // Any state: a station made inactive is still found, and made the current one.
  Station(2)->SetStatus(rsInactive);
  auto found = FindStationAnyState("BAR");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->ActiveInHierarchy);
  EXPECT_EQ(found->Code, 7);
  EXPECT_EQ(found->STType, 1);
  EXPECT_EQ(found->CashGroupServer, "CARVANE");
  EXPECT_EQ(GetCurrentStation(), Station(2));
  EXPECT_FALSE(FindStationAnyState("nobody"));
  EXPECT_EQ(GetCurrentStation(), nullptr);
}

}  // namespace
}  // namespace qv::cattest
