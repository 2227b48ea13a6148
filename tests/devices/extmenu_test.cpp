// Driver menus: registration and removal, duplicate captions, the menu XML
// of drivers and the answer written for a station, and the calls that run
// an item's operation with the dialog's answer, locking and printing on the
// purpose's device.
#include "devices/extmenu.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstring>
#include <sstream>

#include "base/object/sysutils.h"
#include "devices/cashlow.h"
#include "devices/printer_fixture.h"

namespace qv::test {
namespace {

// Holds the parameters of the last callback run. Tests preset it to "?" so that a callback that
// ran with empty parameters ("") can be told from one that never ran ("?").
std::string gParams;
// The file name the callback hands back as the text to print; empty means the driver leaves
// nothing to print.
std::string gFileToPrint;

// A plain function pointer carries no state of its own, so the callback talks to the tests through
// the two globals. The bound in snprintf keeps a long path inside the caller's buffer and always
// terminated.
void MenuCallback(TQvDrvMenuRecord*, const char* params, char* fileName) {
  gParams = params;
  std::snprintf(fileName, QV_DRV_MENU_FILE_NAME_SIZE, "%s", gFileToPrint.c_str());
}

// Builds the record as a driver would. Caption is length-prefixed: "Report" is stored as the byte
// 6 followed by its six letters, without a terminator, so the text must fit the array and a
// one-byte length.
TQvDrvMenuRecord MenuRecord(const std::string& caption, int32_t parent = 0, int32_t dialogType = 0, int32_t purpose = 0) {
  // Zeroing matters: Handle 0 asks for a new item, and a Right left at 0 sets no particular right.
  TQvDrvMenuRecord r{};
  r.Size = sizeof(r);
  r.Parent = parent;
  r.Caption[0] = static_cast<uint8_t>(caption.size());
  std::memcpy(r.Caption + 1, caption.data(), caption.size());
  r.DialogType = dialogType;
  r.Purpose = purpose;
  r.Callback = &MenuCallback;
  return r;
}

std::string RawXml(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

// Stands in for a driver's XML procedure. It is counted, so the menu and the test can both hold
// it.
class TRecordingProcedure : public TCountedIntf<iExecXMLProcedure> {
 public:
  std::string PrintDriverMenuText(const std::string& request) override {
    Requests += request + "\n";
    return "menu text\n";
  }
  // One request per line, in the order of the calls, so a repeated or missing call shows in a
  // comparison.
  std::string Requests;
};

class DriverMenus : public PrinterFixture {
 protected:
  void SetUp() override {
    PrinterFixture::SetUp();
    // The globals outlive a test, so what an earlier one left must be cleared here.
    gParams.clear();
    gFileToPrint.clear();
    Data.Station = TLowLevelStation{};
    Data.Station->NetName = "ST01";
    Data.Station->CashGroupServer = "CASH";
    // Two lines of TestDrvA.dll, numbers 0 and 1, give the tests two devices of one driver;
    // captions show them as #1 and #2. The file printer's line names menu.prn, where printed text
    // is later looked for.
    SetLines({Line("FilePrn.dll", 1180, 0, "menu.prn"), Line("TestDrvA.dll", 0, 0), Line("TestDrvA.dll", 0, 1)});
    TStationDevice printer;
    // Purposes refer to the device by this ident. Its module matches the FilePrn.dll line, which
    // is how that device's root menu gets a readable name.
    printer.Ident = 11;
    printer.Name = "Receipt printer";
    printer.MainName = "Receipt printer";
    printer.Module = "FilePrn.dll";
    printer.ThisStation = printer.Active = printer.ActiveInHierarchy = true;
    Data.Devices = Data.All = {printer};
    LowLevel->RegisterCashParamsCallback();
  }
  // Runs a request against the root menu of TestDrvA.dll number 0. Exceptions of the call pass
  // through to the test, which is how refusals are checked; the returned 0 carries no information.
  // Without an employee the call counts as a local one.
  int32_t Call(const std::string& request, std::optional<int32_t> employee = std::nullopt) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(request.c_str()));
    CallDriverMenuItem(RootOf("TestDrvA.dll", 0), doc.document_element(), employee);
    return 0;
  }
  // Asking for a root creates it when the device has none yet and so uses up a handle; a device
  // without a line gives 0.
  int32_t RootOf(const std::string& driver, int32_t number) { return EnsureDeviceRootMenu(driver, number); }
  std::string MenuXml(int32_t handle) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("DeviceMenu");
    // The caller supplies the outer element and this call fills in its attributes and children.
    // Raw printing adds no indentation, so tests can compare whole strings.
    WriteDriverMenuXML(handle, root);
    return RawXml(root);
  }
};

TEST_F(DriverMenus, ItemsHangUnderTheirDevicesRootAndSameCaptionsShowTheirDevice) {
  TQvDrvMenuRecord a = MenuRecord("Report"), b = MenuRecord("report"), c = MenuRecord("Settings");
  // Handles are given out in sequence, roots included: root 1 and "Report" 2, then root 3 and
  // "report" 4 for the second device, then "Settings" 5 under the existing root 1.
  tDriverMenuItem* first = RegisterDriverMenu("TestDrvA.dll", 0, a);
  tDriverMenuItem* second = RegisterDriverMenu("TestDrvA.dll", 1, b);
  tDriverMenuItem* third = RegisterDriverMenu("TestDrvA.dll", 0, c);
  // Each device's root came first, named after the device (no device item: name#n).
  EXPECT_EQ(FindDriverMenuItem(1)->GetDisplayCaption(), "TestDrvA.dll#1");
  // Registration writes the handle and the parent it chose back into the driver's record.
  EXPECT_EQ(a.Handle, 2);
  EXPECT_EQ(a.Parent, 1);
  EXPECT_EQ(b.Parent, 3);
  // Captions are compared without regard to case, so "Report" and "report" clash and each gets its
  // device number plus one; "Settings" is unique and stays bare.
  EXPECT_EQ(first->GetDisplayCaption(), "Report#1");
  EXPECT_EQ(second->GetDisplayCaption(), "report#2");
  EXPECT_EQ(third->GetDisplayCaption(), "Settings");
  EXPECT_EQ(static_cast<IShowItem*>(third)->ShowColor(), kNoColor);
  // First use of this device, so its root is created now and takes the next handle after 5.
  EXPECT_EQ(RootOf("FilePrn.dll", 0), 6);
  EXPECT_EQ(FindDriverMenuItem(6)->GetDisplayCaption(), "Receipt printer");
  EXPECT_EQ(RootOf("Unknown.dll", 0), 0);

  // An empty caption removes the item of its handle; its sub-items stay in
  // the list, no longer reached from the root; handles are not reused.
  TQvDrvMenuRecord seven = MenuRecord("Seven", c.Handle);
  RegisterDriverMenu("TestDrvA.dll", 0, seven);
  ASSERT_EQ(seven.Handle, 7);
  TQvDrvMenuRecord sub = MenuRecord("Sub", 7);
  RegisterDriverMenu("TestDrvA.dll", 0, sub);
  // A zeroed record has caption length 0, which together with a handle means removal.
  TQvDrvMenuRecord removal{};
  removal.Size = sizeof(removal);
  removal.Handle = 7;
  EXPECT_EQ(RegisterDriverMenu("TestDrvA.dll", 0, removal), nullptr);
  EXPECT_EQ(FindDriverMenuItem(7), nullptr);
  EXPECT_NE(FindDriverMenuItem(sub.Handle), nullptr);
  // The XML carries the plain caption "Report", not the "Report#1" used for display. "Settings"
  // has no children left, as "Seven" is gone and "Sub" hung under it.
  EXPECT_EQ(MenuXml(1), "<DeviceMenu caption=\"TestDrvA.dll#1\"><DeviceMenu caption=\"Report\" "
                        "operationId=\"MenuHandle=2\"/><DeviceMenu caption=\"Settings\" "
                        "operationId=\"MenuHandle=5\"/></DeviceMenu>");
  TQvDrvMenuRecord next = MenuRecord("Next");
  RegisterDriverMenu("TestDrvA.dll", 0, next);
  EXPECT_EQ(next.Handle, sub.Handle + 1);
}

TEST_F(DriverMenus, TheMenuOfAnXmlDriverAndItsAnswer) {
  // The XML names purposes and rights by GUID; the second number of each pair is what ends up in
  // the item's record, 5 as the purpose and 40 as the right.
  Data.Guids["{11111111-2222-3333-4444-555555555555}"] = {138, 5};
  Data.Guids["{66666666-2222-3333-4444-555555555555}"] = {74, 40};
  TIntfPtr<TRecordingProcedure> procedure(new TRecordingProcedure);
  LoadDriverMenuXMLText(
      "TestDrvA.dll", 0,
      "<MENU><MENUITEM caption=\"Reports\">"
      "<MENUITEM caption=\"Shift report\" operationId=\"shift\" purposeToLock=\"{11111111-2222-3333-4444-555555555555}\" "
      "userRight=\"{66666666-2222-3333-4444-555555555555}\"><DIALOGINFO dialogType=\"DateInterval\" caption=\"When\"/>"
      "</MENUITEM>"
      "<MENUITEM caption=\"Lower\" operationId=\"low\"><DIALOGINFO dialogType=\"dateinterval\"/></MENUITEM>"
      "</MENUITEM></MENU>",
      procedure);
  std::vector<tDriverMenuItem*> items = DriverMenuItems();
  ASSERT_EQ(items.size(), 5u);  // the common parent, the root, three items
  // Items are listed in document order, so index 2 is "Reports", 3 "Shift report" and 4 "Lower".
  EXPECT_EQ(items[3]->Record.Purpose, 5);
  EXPECT_EQ(items[3]->Record.Right, 40);
  EXPECT_EQ(items[3]->Record.DialogType, 1);
  EXPECT_EQ(items[3]->Caption(), "Shift report");
  EXPECT_EQ(items[4]->Record.DialogType, 0);  // the names are case-sensitive
  // DIALOGINFO is passed on as the driver wrote it, even with a type name that was not recognised,
  // while the purpose and right GUIDs stay out of the answer.
  EXPECT_EQ(MenuXml(items[2]->GetIdent()),
            "<DeviceMenu caption=\"Reports\"><DeviceMenu caption=\"Shift report\" operationId=\"shift\">"
            "<DIALOGINFO dialogType=\"DateInterval\" caption=\"When\"/></DeviceMenu>"
            "<DeviceMenu caption=\"Lower\" operationId=\"low\"><DIALOGINFO dialogType=\"dateinterval\"/>"
            "</DeviceMenu></DeviceMenu>");
  // An item of the XML runs the driver's procedure with the request; no
  // purpose, nothing printed.
  Call("<CallDeviceMenu operationId=\"low\"/>");
  EXPECT_EQ(procedure->Requests, "<CallDeviceMenu operationId=\"low\"/>\n");
  // A missing caption is the XML layer's error.
  EXPECT_THROW(LoadDriverMenuXMLText("TestDrvA.dll", 0, "<MENU><MENUITEM operationId=\"x\"/></MENU>", procedure),
               Exception);
  // Items nest up to 32 levels; a deeper menu (a hostile one of 50,000) is
  // refused whole before any of its items registers.
  auto nested = [](int depth) {
    std::string xml = "<MENU>";
    for (int i = 0; i < depth; ++i) xml += "<MENUITEM caption=\"L" + std::to_string(i) + "\">";
    for (int i = 0; i < depth; ++i) xml += "</MENUITEM>";
    return xml + "</MENU>";
  };
  // 33 is the first depth past the limit and pins the boundary from above; the load of 32 below
  // pins it from the other side.
  for (int depth : {33, 50000}) {
    const size_t before = DriverMenuItems().size();
    try {
      LoadDriverMenuXMLText("TestDrvA.dll", 0, nested(depth), procedure);
      ADD_FAILURE() << depth << " levels were read";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("deeper than 32 levels"), std::string::npos) << e.what();
    }
    EXPECT_EQ(DriverMenuItems().size(), before) << depth;
  }
  const size_t before = DriverMenuItems().size();
  LoadDriverMenuXMLText("TestDrvA.dll", 0, nested(32), procedure);
  // Exactly 32 more, because the device's root already exists from the first load.
  EXPECT_EQ(DriverMenuItems().size(), before + 32);
}

TEST_F(DriverMenus, ACallPassesTheDialogsAnswerAndFindsItsItemOrSaysNot) {
  // The third argument is the dialog type, which decides how the answer becomes parameters: 1
  // joins two dates, 2 two numbers, 3 passes one date and 5 one text.
  TQvDrvMenuRecord dates = MenuRecord("Dates", 0, 1), numbers = MenuRecord("Numbers", 0, 2), day = MenuRecord("Day", 0, 3),
                   text = MenuRecord("Text", 0, 5);
  for (TQvDrvMenuRecord* r : {&dates, &numbers, &day, &text}) RegisterDriverMenu("TestDrvA.dll", 0, *r);
  struct TCase {
    int32_t Handle;
    std::string Dialog;
    std::string Params;
  } cases[] = {
      {dates.Handle, "from=\"2024-03-01\" to=\"2024-03-31\"", "20240301;20240331"},
      {numbers.Handle, "from=\"10\" to=\"20\"", "10;20"},
      {day.Handle, "from=\"2024-03-01T10:00\"", "20240301"},
      {text.Handle, "from=\"abc\" to=\"x\"", "abc"},
  };
  for (const TCase& c : cases) {
    gParams = "?";
    Call("<CallDeviceMenu operationId=\"MenuHandle=" + std::to_string(c.Handle) + "\"><DIALOGINFO " + c.Dialog +
         "/></CallDeviceMenu>");
    EXPECT_EQ(gParams, c.Params) << c.Dialog;
  }
  try {
    // An id without the "MenuHandle=" prefix is matched against the operation ids of XML items,
    // and none is registered here.
    Call("<CallDeviceMenu operationId=\"x\"/>");
    ADD_FAILURE() << "found";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Menu \"x\" is not found");
  }
}

TEST_F(DriverMenus, AnOperationLocksAndPrintsOnThePurposesDeviceAndReleasesIt) {
  Start();
  // Purpose 5 leads to the printer with ident 11. Purpose 6 below gets only a name and a code, so
  // its lookup fails but the error can still say which purpose it was.
  Data.Purposes[5] = 11;
  Data.Items[{138, 6}] = {"Kitchen", 16};
  WriteFile(Folder / "report.txt", "menu report\n");
  gFileToPrint = (Folder / "report.txt").string();
  TQvDrvMenuRecord print = MenuRecord("Print", 0, 0, 5), missing = MenuRecord("Missing", 0, 0, 6),
                   silent = MenuRecord("Silent", 0, 0, kPurposeWithoutPrinting);
  for (TQvDrvMenuRecord* r : {&print, &missing, &silent}) RegisterDriverMenu("TestDrvA.dll", 0, *r);

  Call("<CallDeviceMenu operationId=\"MenuHandle=" + std::to_string(print.Handle) + "\"/>");
  const std::filesystem::path printout = Folder / "printouts" / "menu.prn";
  EXPECT_EQ(ReadFile(printout), "menu report\n");
  // An empty name means nobody holds the device: the lock taken for printing was given back.
  EXPECT_EQ(GetLockedBy("FilePrn.dll", 0), "");

  try {
    Call("<CallDeviceMenu operationId=\"MenuHandle=" + std::to_string(missing.Handle) + "\"/>");
    ADD_FAILURE() << "printed";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kNoPrinterForPurposeCode);
    EXPECT_NE(std::string(e.what()).find("No printer for purpose \"Kitchen\"(16)"), std::string::npos) << e.what();
  }
  // Purpose 10 neither locks nor prints; the driver still runs.
  gParams = "?";
  Call("<CallDeviceMenu operationId=\"MenuHandle=" + std::to_string(silent.Handle) + "\"/>");
  EXPECT_EQ(gParams, "");
  // The callback still named report.txt, so the unchanged printout shows that the name was not
  // acted on.
  EXPECT_EQ(ReadFile(printout), "menu report\n");
}

TEST_F(DriverMenus, AnEmployeeNeedsTheItemsRight) {
  TQvDrvMenuRecord guarded = MenuRecord("Guarded");
  guarded.Right = 40;
  RegisterDriverMenu("TestDrvA.dll", 0, guarded);
  // Keys are employee and right: 7 is refused, 8 is allowed, and 9 has no entry, which counts as a
  // refusal.
  Data.Rights[{7, 40}] = false;
  Data.Rights[{8, 40}] = true;
  const std::string call = "<CallDeviceMenu operationId=\"MenuHandle=" + std::to_string(guarded.Handle) + "\"/>";
  EXPECT_THROW(Call(call, 7), Exception);
  EXPECT_THROW(Call(call, 9), Exception);  // unknown here
  gParams = "?";
  Call(call, 8);
  EXPECT_EQ(gParams, "");
  gParams = "?";
  Call(call);  // a local call names no employee
  EXPECT_EQ(gParams, "");
}

TEST_F(DriverMenus, ACallbackOfALibraryUnloadedSinceIsNotCalled) {
  TQvDrvMenuRecord r = MenuRecord("Gone");
  tDriverMenuItem* item = RegisterDriverMenu("TestDrvA.dll", 0, r);
  // Registration remembers which loaded module the callback belongs to; a call checks this before
  // jumping to the address.
  ASSERT_NE(item->CallbackModule, nullptr);
  // Only its address is used, as one that cannot equal the real module's.
  static const char kOtherModule = 0;
  item->CallbackModule = &kOtherModule;  // as after an unload and a load elsewhere
  gParams = "?";
  try {
    Call("<CallDeviceMenu operationId=\"MenuHandle=" + std::to_string(r.Handle) + "\"/>");
    ADD_FAILURE() << "called";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "The driver of menu \"Gone\" is not loaded");
  }
  // The untouched "?" proves the callback was not entered before the error was raised.
  EXPECT_EQ(gParams, "?");
}

TEST_F(DriverMenus, ADriverRegistersThroughTheParameterSource) {
  TQvDrvMenuRecord r = MenuRecord("From driver");
  int32_t value = 0;
  // The record travels as an untyped buffer with its size, and the handle comes back in the same
  // memory. The library name "libTestDrvA.so" finds the line configured as TestDrvA.dll; 1 reports
  // success and 0 a refusal.
  EXPECT_EQ(TCashLowLevelSupport::ParamSource(LowLevel.get(), "libTestDrvA.so", 1, QV_PARAM_REGISTER_MENU, &value,
                                              reinterpret_cast<char*>(&r), sizeof(r)),
            1);
  ASSERT_NE(r.Handle, 0);
  tDriverMenuItem* item = FindDriverMenuItem(r.Handle);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->DriverNumber, 1);
  EXPECT_EQ(FindDriverMenuItem(item->Record.Parent)->GetDisplayCaption(), "TestDrvA.dll#2");
  // A device without a line registers nothing.
  TQvDrvMenuRecord other = MenuRecord("Other");
  EXPECT_EQ(TCashLowLevelSupport::ParamSource(LowLevel.get(), "Unknown.dll", 0, QV_PARAM_REGISTER_MENU, &value,
                                              reinterpret_cast<char*>(&other), sizeof(other)),
            0);
}

}  // namespace
}  // namespace qv::test
