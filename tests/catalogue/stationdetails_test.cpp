// Station rights and screen sizes, documents nested by Document, the
// layout fix-up, the preset sets of documents, layouts, fiscal driver
// parameters and entity groups, restaurants' fields and scheduled reports,
// over a reference database made from the generated script.
#include "catalogue/catschema.h"
#include "catalogue/layouts.h"
#include "catalogue/reports.h"
#include "catalogue/stations.h"
#include "catalogue_fixture.h"
#include "refs/model/refprops.h"

namespace qv::cattest {
namespace {

class StationDetailsTest : public CatalogueTest {
 protected:
  void Load(const std::string& extra = "") {
    ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, OWNER, REGION, CASHSYSTEM, VERSIONCRC, DBSTATUS) VALUES\n"
        "  (1, 'R1', 12, 3, 'Owner Ltd', 4, 1, 77, 0), (2, 'R2', 10000, 3, '', 0, 0, 0, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO DISPLAYRESOLUTIONS (SIFR, WIDTH, HEIGHT, STATUS, DBSTATUS) VALUES (1, 640, 480, 3, 0),\n"
        "  (2, 800, 600, 3, 0), (3, 480, 800, 3, 0), (4, 799, 799, 3, 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, RESOLUTION, RIGHTS, DBSTATUS)\n"
        "  VALUES (1, 'Pocket', 1, 2, 1, 'POCKET', 2, 1, X'05', 0), (2, 'Till', 2, 2, 1, 'TILL', 0, 2, NULL, 0);\n"
        "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, DBSTATUS) VALUES\n"
        "  (71, 1, 'video.dll', 0, 0, '', 0, 1100, 0), (71, 1, 'Pictovane.dll', 0, 0, '', 0, 1101, 0),\n"
        "  (71, 2, 'video.dll', 0, 0, '', 0, 1100, 0);\n"
        "INSERT INTO DOCUMENTS (SIFR, NAME, CODE, STATUS, DOCUMENT, ISFISCAL, ISREPORT, FLAGS, DBSTATUS) VALUES\n"
        "  (100, 'CRM', 100, 3, 0, 0, 1, 0, 0), (1, 'Receipt', 1, 3, 0, 1, 0, 0, 0),\n"
        "  (2, 'Sales report', 2, 3, 1, 1, 1, 0, 0), (3, 'Bill', 3, 3, 0, 0, 1, 0, 0);\n"
        "INSERT INTO MAKETS (SIFR, NAME, STATUS, DOCUMENT, WIDTH, FLAGS, DBSTATUS) VALUES\n"
        "  (1, 'Fiscal', 3, 1, 40, 0, 0), (2, 'Report', 3, 2, 40, 0, 0), (3, 'Orphan', 3, 99, 40, 0, 0),\n"
        "  (4, 'Retired', 2, 1, 40, 0, 0);\n"
        "INSERT INTO MAKETSCHEMES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Scheme', 1, 3, 0);\n"
        "INSERT INTO MAKETSCHEMEDETAILS (SIFR, NAME, CODE, STATUS, PARENT, MAKET, COPIES, DBSTATUS) VALUES\n"
        "  (1, 'On', 1, 3, 1, 1, 1, 0), (2, 'Retired', 2, 3, 1, 4, 1, 0), (3, 'Missing', 3, 3, 1, 99, 1, 0);\n"
        "INSERT INTO DOCUMENTMAKETSCHEMELINKS (SIFR, MAKETSCHEME, DOCUMENTITEM, DBSTATUS) VALUES\n"
        "  (1, 1, 1, 0), (2, 1, 55, 0);\n"
        "INSERT INTO FISCDEVPARAMS (SIFR, NAME, STATUS, DLLNAME, PRPNAME, DBSTATUS) VALUES\n"
        "  (7, '', 3, 'Fiscora.dll', 'FiscType', 0);\n"
        "INSERT INTO ENTITYGROUPS (SIFR, NAME, CODE, STATUS, PARENT, YNXPRESET, DBSTATUS) VALUES\n"
        "  (1, 'Top', 1, 3, 0, 4, 0), (2, 'Nested', 2, 3, 1, 0, 0), (3, 'Plain top', 3, 3, 0, 0, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  template <class T>
  T* Item(int32_t refNo, int32_t ident) {
    return dynamic_cast<T*>(FindReferenceByNumber(refNo)->FindItem(ident));
  }
  static bool HasColumn(int32_t table, const std::string& name) {
    for (const TCatColumn& c : CatalogueColumns(table))
      if (c.Name == name) return true;
    return false;
  }
};

TEST_F(StationDetailsTest, StationRightsAndThePocketStationsScreen) {
  Load();
  // A new station holds every right; a stored one its own bytes.
  TCashStation fresh;
  for (int32_t member : {0, 7, 8, 15999}) EXPECT_TRUE(fresh.GetRights()->Contains(member)) << member;
  TLongSet16000* rights = Item<TCashStation>(71, 1)->GetRights();
  EXPECT_TRUE(rights->Contains(0));
  EXPECT_FALSE(rights->Contains(1));
  EXPECT_TRUE(rights->Contains(2));
  EXPECT_FALSE(rights->Contains(8));
  EXPECT_TRUE(HasColumn(71, "RIGHTS"));

  // 800 pixels either way is too large for a pocket station; the width or
  // the height alone is enough. Other kinds take any resolution.
  auto* pocket = Item<TCashStation>(71, 1);
  struct Case {
    int32_t resolution, error;
  };
  for (const Case& c : {Case{1, 0}, Case{2, 7013}, Case{3, 7013}, Case{4, 0}, Case{99, 0}}) {
    pocket->SetResolution(c.resolution);
    EXPECT_EQ(ErrorOf([&] { pocket->ValidateActivation(); }), c.error) << c.resolution;
  }
  pocket->SetResolution(2);
  try {
    pocket->ValidateActivation();
    ADD_FAILURE() << "no 7013";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("'800 x 600' is not allowed for 'sttPocket'"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ErrorOf([&] { Item<TCashStation>(71, 2)->ValidateActivation(); }), 0);

  // The cash group's sync record is computed, never a column.
  EXPECT_EQ(Item<TCashGroup>(94, 1)->GetServerSyncData(), 0);
  EXPECT_NE(GetPropInfo(TCashGroup::ClassInfo(), "ServerSyncData"), nullptr);
  EXPECT_FALSE(HasColumn(94, "SERVERSYNCDATA"));
}

TEST_F(StationDetailsTest, DocumentsNestByDocumentAndTheChildrenOfDocument100) {
  Load();
  auto* report = Item<TQV7Document>(72, 2);
  EXPECT_EQ(report->GetLink_Document(), 1);
  EXPECT_EQ(report->GetMainParentIdent(), 1);
  EXPECT_TRUE(HasColumn(72, "DOCUMENT"));
  EXPECT_FALSE(HasColumn(72, "PARENT"));

  // Told that document 100 changed while edited: a customer-relations
  // document. Not while it is not edited, and not for another document.
  auto* bill = Item<TQV7Document>(72, 3);
  bill->LinkedItemChanged(0, Item<TQV7Document>(72, 100));
  EXPECT_TRUE(bill->FIsReport);
  bill->SetEditing(true);  // the edit state alone: the collection is the server's copy
  bill->LinkedItemChanged(0, Item<TQV7Document>(72, 1));
  EXPECT_TRUE(bill->FIsReport);
  EXPECT_NE(bill->FDataSourceName, "TCRMDocumentsDataSource");
  bill->SetLink_Document(100);
  EXPECT_FALSE(bill->FIsReport);
  EXPECT_EQ(bill->FDataSourceName, "TCRMDocumentsDataSource");
  EXPECT_EQ(bill->GetMainParentIdent(), 100);
  bill->SetEditing(false);

  // A document's preset mode is plain data: stored as written and copied.
  auto* receipt = Item<TQV7Document>(72, 1);
  receipt->SetYNXPreset(pmYNX);
  EXPECT_EQ(receipt->GetYNXPreset(), pmYNX);
  TQV7Document copy;
  copy.AssignProperty(receipt, TQV7Document::ClassInfo()->FindProp("YNXPreset"));
  EXPECT_EQ(copy.GetYNXPreset(), pmYNX);
}

TEST_F(StationDetailsTest, TheLayoutFixUpAndDocumentLayoutLinks) {
  Load();
  // A fiscal document that is no report prints with the dishes' fiscal
  // groups; a report or a layout without its document is left alone.
  struct Case {
    int32_t maket;
    uint32_t flags;
  };
  for (const Case& c : {Case{1, 1u << frpUseTaxDishType}, Case{2, 0}, Case{3, 0}}) {
    auto* maket = Item<TMaket>(45, c.maket);
    TMaketText printed;
    printed.SetFiscRegFlags({});
    maket->FixupLayout(&printed);
    EXPECT_EQ(printed.GetFiscRegFlags().Bits(), c.flags) << c.maket;
  }
  TReferentItem plain;  // an object without FiscRegFlags is left alone
  Item<TMaket>(45, 1)->FixupLayout(&plain);
  TReferentItem base;
  base.FixupLayout(&plain);  // the default hook does nothing

  // A detail is active only with its layout, when that exists, active.
  EXPECT_TRUE(Item<TMaketSchemeDetail>(47, 1)->IsActive());
  EXPECT_FALSE(Item<TMaketSchemeDetail>(47, 2)->IsActive());
  EXPECT_TRUE(Item<TMaketSchemeDetail>(47, 3)->IsActive());

  std::string name;
  Item<TDocumentMaketSchemeLink>(162, 1)->GetName(name);
  EXPECT_EQ(name, "Scheme, Receipt");
  EXPECT_EQ(ErrorOf([&] { Item<TDocumentMaketSchemeLink>(162, 2)->GetName(name); }), 406);
}

TEST_F(StationDetailsTest, PresetSetsOfDocumentsLayoutsFiscalParametersAndEntityGroups) {
  Load();
  auto setOf = [](TReferentItem* item, TqvPresetMode level, TqvPresetMode preset) {
    return PresetRestrictionsOf(PresetRuleOf(item->ClassType()), item, level, preset);
  };
  auto* document = Item<TQV7Document>(72, 3);
  auto* maket = Item<TMaket>(45, 1);
  auto* fiscal = Item<TFiscDevParams>(142, 7);
  auto* top = Item<TEntityGroup>(210, 1);
  auto* nested = Item<TEntityGroup>(210, 2);
  struct Case {
    const char* what;
    TReferentItem* item;
    int32_t documentFlags;
    TqvPresetMode level, preset;
    uint8_t expected;
  };
  for (const Case& c : {
           Case{"document below", document, 0, pmNone, pmDealer, 0x71},
           Case{"document at", document, 0, pmDealer, pmDealer, 0},
           Case{"document, no details", document, 1, pmDealer, pmDealer, 0x08},
           Case{"document, no documents", document, 2, pmDealer, pmNone, 0x04},
           Case{"document, both, below", document, 3, pmNone, pmDealer, 0x7D},
           Case{"layout below", maket, 0, pmNone, pmDealer, 0x6D},
           Case{"layout at", maket, 0, pmDealer, pmDealer, 0x60},
           Case{"fiscal below", fiscal, 0, pmNone, pmYNX, 0x01},
           Case{"fiscal at", fiscal, 0, pmDealer, pmNone, 0x01},
           Case{"top group below", top, 0, pmDealer, pmYNX, 0x75},
           Case{"top group at", top, 0, pmDealer, pmDealer, 0x64},
           Case{"nested group", nested, 0, pmDealer, pmNone, 0x7D},
           Case{"station", FindReferenceByNumber(71)->FindItem(1), 0, pmNone, pmYNX, 0},
       }) {
    document->FFlags = c.documentFlags;
    EXPECT_EQ(setOf(c.item, c.level, c.preset), c.expected) << c.what;
  }
  // A top group of preset 4 cannot be deleted by anybody, takes leaf
  // entities, and refuses subgroups.
  EXPECT_EQ(ErrorOf([&] { CheckPresetEdit(2, top); }), 513);
  EXPECT_EQ(ErrorOf([&] { CheckPresetEdit(3, top); }), 0);
  EXPECT_EQ(ErrorOf([&] { CheckPresetEdit(4, top); }), 516);

  // A fiscal parameter record's code is its ident and has no column.
  fiscal->SetCode(3);
  EXPECT_EQ(fiscal->GetCode(), 7);
  EXPECT_FALSE(HasColumn(142, "CODE"));
  std::string name;
  fiscal->GetName(name);
  EXPECT_EQ(name, "FiscType");
}

TEST_F(StationDetailsTest, RestaurantFieldsAndScheduledReports) {
  Load();
  auto* r1 = Item<TQV7Restaurant>(137, 1);
  EXPECT_EQ(std::string(r1->FOwner), "Owner Ltd");
  EXPECT_EQ(r1->GetCashSystem(), qvcsZELMOR);
  EXPECT_EQ(r1->FRegion, 4);
  // Latitude up to 90 degrees, longitude up to 180; beyond is ignored.
  const int64_t deg = TQV7Restaurant::kCoordinateScale;
  struct Case {
    bool latitude;
    int64_t value, stored;
  };
  for (const Case& c : {Case{true, 895 * deg / 10, 895 * deg / 10}, Case{true, 95 * deg, 895 * deg / 10},
                        Case{true, -90 * deg, -90 * deg}, Case{false, 180 * deg, 180 * deg},
                        Case{false, -181 * deg, 180 * deg}}) {
    if (c.latitude) r1->SetLocationLat(TCoordinate(c.value));
    else r1->SetLocationLong(TCoordinate(c.value));
    EXPECT_EQ(int64_t(c.latitude ? r1->GetLocationLat() : r1->GetLocationLong()), c.stored) << c.value;
  }
  r1->SetDepotraCode("ABCDEF");
  EXPECT_EQ(r1->GetDepotraCode(), "ABCD");
  // Without system parameter 108 the full code is the code; 10000 and above: -1.
  EXPECT_EQ(r1->GetFullRestaurantCode(), 12);
  EXPECT_EQ(Item<TQV7Restaurant>(137, 2)->GetFullRestaurantCode(), -1);
  // No region item: no national currency, and no column read for it.
  EXPECT_EQ(r1->GetNationalCurrency(), 0);
  EXPECT_TRUE(r1->IsHiddenProp("VersionCRC"));
  EXPECT_EQ(r1->FVersionCRC, 77);
  EXPECT_TRUE(HasColumn(137, "HANDLESRESTAURANTS"));

  // A scheduled report without its report; its recipients are rows elsewhere.
  TScheduledReport report;
  report.FScheduledReport = 5;
  std::string name;
  report.GetName(name);
  EXPECT_EQ(name, "Report not specified");
  SetStrProp(&report, GetPropInfo(TScheduledReport::ClassInfo(), "ReceipientsList"), "a@b");
  EXPECT_EQ(report.GetReceipientsList(), "");
  EXPECT_EQ(GetPropInfo(TScheduledReport::ClassInfo(), "Name"), nullptr);
  // One status per report server, as a reference property.
  TRefPropTypes kinds;
  MetaOf<TReferentItem>(TScheduledReport::ClassInfo()).GetRefPropTypes(kinds);
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0].LinkedCollection, 152);
  EXPECT_NE(GetClass("TQVReportServers"), nullptr);
  // A recipient links any item under its scheduled report.
  TScheduledReportRecipient recipient;
  recipient.FRefNo = 137;
  recipient.FObjID = 1;
  recipient.SetLink_Parent(TLinkToScheduledReport(7));
  EXPECT_EQ(recipient.LinkedItem(), r1);
  EXPECT_EQ(GetPropInfo(TScheduledReportRecipient::ClassInfo(), "Parent")->PropType->Name, "TLinkToScheduledReport");
  EXPECT_EQ(GetOrdProp(&recipient, GetPropInfo(TScheduledReportRecipient::ClassInfo(), "Parent")), 7);
  EXPECT_NE(GetClass("TScheduledReportRecipient"), nullptr);
}

// A layout scheme shows a value per document that takes layouts: "N/A",
// writes ignored.
TEST_F(StationDetailsTest, LayoutSchemesShowAValuePerDocument) {
  Load();
  TRefPropTypes kinds;
  MetaOf<TReferentItem>(TMaketScheme::ClassInfo()).GetRefPropTypes(kinds);
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0].LinkedCollection, 72);
  ASSERT_NE(kinds[0].ItemFilter, nullptr);
  struct TCase {
    int32_t document;
    bool offered;
  } cases[] = {{1, true}, {2, false} /* fiscal and a report */, {3, true}, {100, true}};
  for (const TCase& c : cases)
    EXPECT_EQ(kinds[0].ItemFilter(TMaketScheme::ClassInfo(), Item<TQV7Document>(72, c.document)), c.offered)
        << c.document;
  Item<TQV7Document>(72, 3)->FFlags = 1 << dfSystem;
  EXPECT_FALSE(kinds[0].ItemFilter(TMaketScheme::ClassInfo(), Item<TQV7Document>(72, 3)));
  auto* scheme = Item<TMaketScheme>(46, 1);
  ASSERT_NE(scheme, nullptr);
  EXPECT_EQ(std::string(scheme->GetDocumentAssign(1)), "N/A");
}

// Stations and restaurants show one property per printer purpose that may
// be assigned by hand; a station reads its own device, else its restaurant's.
TEST_F(StationDetailsTest, PrinterPurposesAsPropertiesOfStationsAndRestaurants) {
  Load("INSERT INTO PRINTERPURPOSES (SIFR, NAME, CODE, STATUS, DEVICETYPES, DBSTATUS) VALUES\n"
       "  (1, 'Kitchen', 1, 3, 1, 0), (6, 'Six', 6, 3, 1, 0), (7, 'Fixed', 7, 3, 1, 0), (8, 'Off', 8, 2, 1, 0);\n"
       "INSERT INTO PRINTERASSIGNS (REFNO, OBJID, PURPOSE, PRINTER, DBSTATUS) VALUES (137, 1, 1, 20, 0);\n");
  for (TClass cls : {TCashStation::ClassInfo(), TQV7Restaurant::ClassInfo()}) {
    TPropList offered;
    EnumRefPropInfos(cls, offered, 0, false, true);
    std::vector<std::string> names;
    for (const TPropInfo* p : offered) names.push_back(p->Name);
    // The kind's own entry (^0), then the active purposes but 6 and 7.
    EXPECT_EQ(names, (std::vector<std::string>{"PRINTERPURPOSES^0", "PRINTERPURPOSES^1"})) << cls->ClassName();
  }
  auto* station = Item<TCashStation>(71, 1);
  auto* restaurant = Item<TQV7Restaurant>(137, 1);
  const TPropInfo* kitchen = GetClassRefPropInfo(TCashStation::ClassInfo(), "PRINTERPURPOSES^1");
  ASSERT_NE(kitchen, nullptr);
  EXPECT_EQ(GetOrdProp(station, kitchen), 20);  // the restaurant's
  SetOrdProp(station, kitchen, 33);
  EXPECT_EQ(station->GetPrinterAssigns()->GetPrinter(1), 33);
  EXPECT_EQ(GetOrdProp(station, kitchen), 33);
  SetOrdProp(station, kitchen, 0);  // device 0 removes the row
  EXPECT_EQ(station->GetPrinterAssigns()->Count(), 0);
  const TPropInfo* restKitchen = GetClassRefPropInfo(TQV7Restaurant::ClassInfo(), "PRINTERPURPOSES^1");
  ASSERT_NE(restKitchen, nullptr);
  SetOrdProp(restaurant, restKitchen, 21);
  EXPECT_EQ(GetOrdProp(station, kitchen), 21);

  // A device's values per cash group (none offered) and per active
  // restaurant read 0 and ignore writes.
  TPropList offered;
  EnumRefPropInfos(TQV7Device::ClassInfo(), offered, 0, false, true);
  std::vector<std::string> names;
  for (const TPropInfo* p : offered) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"CASHGROUPS^0", "RESTAURANTS^0", "RESTAURANTS^1", "RESTAURANTS^2"}));
  TQV7Device device;
  const TPropInfo* perRestaurant = GetClassRefPropInfo(TQV7Device::ClassInfo(), "RESTAURANTS^1");
  ASSERT_NE(perRestaurant, nullptr);
  SetOrdProp(&device, perRestaurant, 5);
  EXPECT_EQ(GetOrdProp(&device, perRestaurant), 0);
}

}  // namespace
}  // namespace qv::cattest
