// Device-data substitutions loaded from a reference database made from the
// generated script: the kinds by mode and flags, the raw-text orders and
// the object order, the look-ups of the card-reader algorithms, the
// barcodes' quantity coefficient and the entries that follow a menu item.
#include "catalogue/devicedata.h"
#include "catalogue/menuitems.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

class DeviceDataTest : public CatalogueTest {
 protected:
  // Menu items 1 and 2 active, 3 a draft; entries of every kind.
  void Load() {
    ExecRefs(
        "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Food', 1, 3, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, EXTCODE, STATUS, PARENT, DBSTATUS) VALUES\n"
        "  (1, 'Soup', 11, 11, 3, 1, 0), (2, 'Steak', 12, 12, 3, 1, 0), (3, 'Pie', 13, 13, 1, 1, 0);\n"
        "INSERT INTO DEVICEDATALOOKUPITEMS (SIFR, RAWINPUTDATA, SUBSTITUDEMODE, DECODEDDATA, OBJREFNO, OBJIDENT,\n"
        "  FLAGS, PARENTREFNO, PARENTIDENT, DBSTATUS) VALUES\n"
        "  (1, 'RAW1', 1, 'SUB1', 0, 0, 0, 0, 0, 0), (2, 'RAW1', 1, 'SUB2', 0, 0, 0, 0, 0, 0),\n"
        "  (3, 'CARD7', 3, 'stolen', 0, 0, 0, 0, 0, 0), (4, '4600', 2, '2000', 10, 1, 1, 0, 0, 0),\n"
        "  (5, '0460', 2, '777', 10, 1, 2, 0, 0, 0), (6, 'ALC1', 2, '', 10, 2, 4, 0, 0, 0),\n"
        "  (7, 'AFT', 2, 'X', 0, 55, 0, 0, 0, 0), (8, '9999', 2, '1000', 10, 3, 1, 0, 0, 0),\n"
        "  (9, 'ODD', 5, '', 0, 0, 0, 0, 0, 0), (10, '4601', 0, '1000', 10, 1, 1, 0, 0, 0),\n"
        "  (11, 'GONE', 1, 'G', 0, 0, 0, 0, 0, -1);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    Table = DeviceDataLookUpTable();
    ASSERT_NE(Table, nullptr);
  }
  TDeviceDataLookUpItem* Entry(int32_t ident) { return dynamic_cast<TDeviceDataLookUpItem*>(Table->FindItem(ident)); }
  // The tables as the reference server keeps them: edited here, not
  // copies of another station's.
  void Writable() {
    Table->SetRemoteSource(false);
    Table->SetMaxIdent(100000);
    FindReferenceByNumber(10)->SetRemoteSource(false);
  }
  TDeviceDataLookUpItems* Table = nullptr;
};

TEST_F(DeviceDataTest, KindsAndTheirOrders) {
  Load();
  EXPECT_EQ(Entry(11), nullptr);  // a deleted row is not loaded
  struct {
    int32_t ident;
    TClass kind;
    const char* text;  // the raw text its kind finds it by
  } cases[] = {
      {1, TDeviceDataBefSubsts::ClassInfo(), "RAW1"},   {3, TDeviceDataBlockList::ClassInfo(), "CARD7"},
      {4, TDeviceDataRIBarCode::ClassInfo(), "4600"},   {5, TDeviceDataGTIN::ClassInfo(), "0460"},
      {6, TDeviceDataAlcCode::ClassInfo(), "ALC1"},     {7, TDeviceDataAftSubsts::ClassInfo(), "AFT"},
      {10, TDeviceDataRIBarCode::ClassInfo(), "4601"},  // mode 0 goes by the flags too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NE(Entry(c.ident), nullptr);
    EXPECT_EQ(Entry(c.ident)->GetInfoClass(), c.kind);
    EXPECT_EQ(Table->Find(c.kind, c.text), Entry(c.ident));
    // Only the entry's own kind finds it.
    for (TClass other : TDeviceDataLookUpItems::GetItemClasses()) {
      if (other == c.kind) continue;
      EXPECT_EQ(Table->Find(other, c.text), nullptr) << other->ClassName();
    }
  }
  // Mode 4 and above: the base class, in no raw-text order.
  EXPECT_EQ(Entry(9)->GetInfoClass(), TDeviceDataLookUpItem::ClassInfo());
  EXPECT_EQ(Table->Find(TDeviceDataLookUpItem::ClassInfo(), "ODD"), nullptr);
  EXPECT_EQ(Table->Find(TDeviceDataAftSubstMenuItem::ClassInfo(), "4600"), nullptr);
  // Two before-processing entries of one text are both kept; the first answers.
  EXPECT_EQ(Entry(2)->GetInfoClass(), TDeviceDataBefSubsts::ClassInfo());
  EXPECT_EQ(Table->Find(TDeviceDataBefSubsts::ClassInfo(), "RAW1"), Entry(1));
  EXPECT_FALSE(Logged("duplication"));
  // A barcode of a menu item that is not active is in no order.
  EXPECT_EQ(Table->Find(TDeviceDataRIBarCode::ClassInfo(), "9999"), nullptr);
  // A search text is a short string: cut at 255 characters.
  EXPECT_EQ(Table->Find(TDeviceDataAftSubsts::ClassInfo(), "AFT" + std::string(300, 'x')), nullptr);
}

TEST_F(DeviceDataTest, TheLookUpsOfTheCardReaderAlgorithms) {
  Load();
  std::string text;
  int32_t ident = 0;
  EXPECT_TRUE(DeviceDataSubstituteBefore(nullptr, "RAW1", text));
  EXPECT_EQ(text, "SUB1");
  EXPECT_FALSE(DeviceDataSubstituteBefore(nullptr, "RAW2", text));
  EXPECT_EQ(text, "RAW2");  // the input itself
  EXPECT_TRUE(DeviceDataBlockedReason(nullptr, "CARD7", text));
  EXPECT_EQ(text, "stolen");
  EXPECT_FALSE(DeviceDataBlockedReason(nullptr, "RAW1", text));
  // After processing: a substitution entry, else a barcode.
  EXPECT_TRUE(DeviceDataLookUpAfter(nullptr, "AFT", text, ident));
  EXPECT_EQ(text, "X");
  EXPECT_EQ(ident, 55);
  EXPECT_TRUE(DeviceDataLookUpAfter(Table, "4600", text, ident));
  EXPECT_EQ(text, "2000");
  EXPECT_EQ(ident, 1);
  EXPECT_FALSE(DeviceDataLookUpAfter(Table, "0460", text, ident));  // a GTIN is not looked up here
  EXPECT_FALSE(DeviceDataLookUpAfter(Table, "CARD7", text, ident));
}

TEST_F(DeviceDataTest, BarcodeQuantityCoefficient) {
  Load();
  EXPECT_EQ(Entry(4)->GetBarCodeQntCoef(), TWeight(2000));
  Entry(4)->SetBarCodeQntCoef(TWeight(1500));
  EXPECT_EQ(std::string(Entry(4)->GetDecodedData()), "1500");
  Entry(4)->SetDecodedData("2x");
  EXPECT_EQ(Entry(4)->GetBarCodeQntCoef(), TWeight(0));  // not a number
  // Any other kind reads 0 whatever it holds, and the write does nothing.
  EXPECT_EQ(Entry(5)->GetBarCodeQntCoef(), TWeight(0));
  Entry(5)->SetBarCodeQntCoef(TWeight(3000));
  EXPECT_EQ(std::string(Entry(5)->GetDecodedData()), "777");
  // Outside a loaded collection neither works.
  TDeviceDataRIBarCode loose;
  loose.SetDecodedData("1000");
  EXPECT_EQ(loose.GetBarCodeQntCoef(), TWeight(0));
}

TEST_F(DeviceDataTest, CreationValuesOfTheKinds) {
  Load();
  Writable();
  struct {
    TClass kind;
    TLookUpSubstitudeMode mode;
    uint32_t flags;
    int32_t objRefNo;
    const char* decoded;
  } cases[] = {
      {TDeviceDataBefSubsts::ClassInfo(), lsmBefProcess, 0, 0, ""},
      {TDeviceDataAftSubsts::ClassInfo(), lsmAftProcess, 0, 0, ""},
      {TDeviceDataBlockList::ClassInfo(), lsmBlockList, 0, 0, ""},
      {TDeviceDataRIBarCode::ClassInfo(), lsmAftProcess, 1, 10, "1000"},
      {TDeviceDataGTIN::ClassInfo(), lsmAftProcess, 2, 10, ""},
      {TDeviceDataAlcCode::ClassInfo(), lsmAftProcess, 4, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind->ClassName());
    auto* item = dynamic_cast<TDeviceDataLookUpItem*>(Table->CreateNewItem(0, c.kind));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetSubstitudeMode(), c.mode);
    EXPECT_EQ(item->GetLookUpFlags().Bits(), c.flags);
    EXPECT_EQ(item->FObjRefNo, c.objRefNo);
    EXPECT_EQ(std::string(item->GetDecodedData()), c.decoded);
    EXPECT_EQ(item->GetInfoClass(), c.kind);
    item->Cancel();
  }
}

TEST_F(DeviceDataTest, EntriesBoundToAMenuItem) {
  Load();
  Writable();
  const int32_t count = Table->Count();
  // A text another active menu item's barcode holds: 463, nothing added.
  std::string message;
  try {
    Table->Add(10, 2, nullptr, TDeviceDataRIBarCode::ClassInfo(), "1000", "4600");
  } catch (const std::exception& e) {
    EXPECT_EQ(CodeOf(e), 463);
    message = e.what();
  }
  // The items' kind is their collection's caption (no class-info rows).
  EXPECT_EQ(message, "YNXERR(463):Can not assign bar code '4600' to MENUITEMS 'Steak' (12): same code already "
                     "used for MENUITEMS 'Soup' (11)");
  EXPECT_EQ(Table->Count(), count);
  // Other kinds share texts freely.
  ASSERT_NE(Table->Add(0, 0, nullptr, TDeviceDataAftSubsts::ClassInfo(), "Y", "4600"), nullptr);
  TDeviceDataLookUpItem* steak = Table->Add(10, 2, nullptr, TDeviceDataRIBarCode::ClassInfo(), "3000", "4700");
  ASSERT_NE(steak, nullptr);
  EXPECT_EQ(Table->Find(TDeviceDataRIBarCode::ClassInfo(), "4700"), steak);
  EXPECT_EQ(steak->GetBarCodeQntCoef(), TWeight(3000));
  // An owner is kept as its table and ident.
  TReferentItem* soup = FindReferenceByNumber(10)->FindItem(1);
  TDeviceDataLookUpItem* gtin = Table->Add(10, 2, soup, TDeviceDataGTIN::ClassInfo(), "", "0470");
  EXPECT_EQ(gtin->FParentRefNo, 10);
  EXPECT_EQ(gtin->FParentIdent, 1);

  // By object: the kind or its descendants, with the owner in the key.
  std::vector<TDeviceDataLookUpItem*> list;
  EXPECT_TRUE(Table->FindByObject(TDeviceDataAftSubstMenuItem::ClassInfo(), 10, 1, 0, 0, list));
  EXPECT_EQ(list, (std::vector<TDeviceDataLookUpItem*>{Entry(4), Entry(5), Entry(10)}));
  EXPECT_TRUE(Table->FindByObject(TDeviceDataRIBarCode::ClassInfo(), 10, 2, 0, 0, list));
  EXPECT_EQ(list, std::vector<TDeviceDataLookUpItem*>{steak});
  EXPECT_TRUE(Table->FindByObject(TDeviceDataGTIN::ClassInfo(), 10, 2, 10, 1, list));
  EXPECT_EQ(list, std::vector<TDeviceDataLookUpItem*>{gtin});
  EXPECT_FALSE(Table->FindByObject(TDeviceDataBefSubsts::ClassInfo(), 10, 1, 0, 0, list));

  // Deleting by object takes the kind only.
  Table->DeleteByObject(10, 1, TDeviceDataRIBarCode::ClassInfo());
  EXPECT_EQ(Table->Find(TDeviceDataRIBarCode::ClassInfo(), "4600"), nullptr);
  EXPECT_EQ(Table->Find(TDeviceDataRIBarCode::ClassInfo(), "4601"), nullptr);
  EXPECT_NE(Table->Find(TDeviceDataGTIN::ClassInfo(), "0460"), nullptr);
  // The text is free again.
  EXPECT_NE(Table->Add(10, 2, nullptr, TDeviceDataRIBarCode::ClassInfo(), "1000", "4600"), nullptr);

  // A deleted menu item's barcode leaves the order: its text is no longer
  // found. The menu's own clean-up of its codes is left out here, so that
  // the entries stay as an object that went without them leaves them.
  IMenuCodeLists* lists = MenuCodeLists();
  SetMenuCodeLists(nullptr);
  FindReferenceByNumber(10)->FindItem(2)->Delete();
  SetMenuCodeLists(lists);
  EXPECT_EQ(Table->Find(TDeviceDataRIBarCode::ClassInfo(), "4700"), nullptr);
  std::string text;
  int32_t ident = 0;
  EXPECT_FALSE(DeviceDataLookUpAfter(Table, "4700", text, ident));
  // Until its entries are filed again, the text is held: the ordinary
  // duplicate report, since one of the two menu items is gone.
  EXPECT_EQ(ErrorOf([&] { Table->Add(10, 1, nullptr, TDeviceDataRIBarCode::ClassInfo(), "1000", "4700"); }), 399);
  Table->RevalidateByObject(TDeviceDataRIBarCode::ClassInfo(), 10, 2, 0, 0);
  EXPECT_FALSE(Table->FindSecondaryOrder(ddoBarCode)->Holds(steak));
  EXPECT_TRUE(Table->FindSecondaryOrder(ddoObject)->Holds(steak));
  EXPECT_NE(Table->Add(10, 1, nullptr, TDeviceDataRIBarCode::ClassInfo(), "1000", "4700"), nullptr);

  // The draft pie's barcode is in no order, so its text is free; once the
  // pie is active its barcode meets the soup's: 463, and the soup keeps it.
  // Activating the pie files its barcodes again and fails there, the pie
  // staying a draft; the table alone fails the same way.
  TDeviceDataLookUpItem* soup9999 = Table->Add(10, 1, nullptr, TDeviceDataRIBarCode::ClassInfo(), "1000", "9999");
  TReferentItem* pie = FindReferenceByNumber(10)->FindItem(3);
  const TPropInfo* status = GetPropInfo(pie, "Status");
  EXPECT_EQ(ErrorOf([&] { SetOrdProp(pie, status, rsActive); }), 463);
  EXPECT_EQ(GetOrdProp(pie, status), 1);
  SetMenuCodeLists(nullptr);
  SetOrdProp(pie, status, rsActive);
  SetMenuCodeLists(lists);
  EXPECT_EQ(ErrorOf([&] { Table->RevalidateByObject(TDeviceDataRIBarCode::ClassInfo(), 10, 3, 0, 0); }), 463);
  EXPECT_EQ(Table->Find(TDeviceDataRIBarCode::ClassInfo(), "9999"), soup9999);
}

}  // namespace
}  // namespace qv::cattest
