// The callback object as a library meets it: one object behind all its
// interfaces, texts by the buffer rule, properties of the system's objects
// read by name through the stands-for interfaces (never once the object is
// gone), device references, failed prints reported through the result, and
// the XML query's fixed answer while the system starts or stops.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/object/classes.h"
#include "callback/cbobjects.h"
#include "callback/cbsupport.h"
#include "devices/drvcallbacks.h"
#include "devices/intfsupp.h"
#include "devices/printer_fixture.h"
#include "devices/prtlist.h"
#include "remote/xmlapi/morlexexec.h"
#include "shell/shellsvc.h"

namespace qv {

class TLibraryView : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TLibraryView, tAutoCreatePersistent)
 public:
  int32_t Code = 0;
  int64_t Big = 0;
  TDateTime Stamp;
  std::string Name;
  double Ratio = 0;
  TLibraryView* Part = nullptr;

 protected:
  QV_PROPERTIES {
    QV_PROP(Code, Code, Code);
    QV_PROP(Big, Big, Big);
    QV_PROP(Stamp, Stamp, Stamp);
    QV_PROP(Name, Name, Name);
    QV_PROP(Ratio, Ratio, Ratio);
    QV_PROP(Part, Part, Part);
  }
};

namespace {
namespace cbsupport_test {

// A library's own object: not one the system handed out.
class TForeign final : public IQvUnknown {
 public:
  int32_t QueryInterface(const QvGuid&, void** object) override {
    *object = nullptr;
    return kQvNoInterface;
  }
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
};

iQV7InterfaceCallBack* Cb() { return CallBackSupportIntf(); }

TEST(CallBackSupport, EveryInterfaceIsTheOneObject) {
  const QvGuid iids[] = {iQV7XMLRPCServer::IID,       iQv7HttpClientInterface::IID, ICallBackPrintTextExt2::IID,
                         ICallBackPrintTextExt::IID,  ICallBackPrintText::IID,      ICallBackDeviceEvent::IID,
                         iQV7InterfaceCallBack::IID};
  for (const QvGuid& iid : iids) {
    void* intf = nullptr;
    ASSERT_EQ(Cb()->QueryInterface(iid, &intf), kQvOk);
    ASSERT_NE(intf, nullptr);
    void* back = nullptr;
    ASSERT_EQ(static_cast<IQvUnknown*>(intf)->QueryInterface(iQV7InterfaceCallBack::IID, &back), kQvOk);
    EXPECT_EQ(back, Cb());
    Cb()->Release();
    static_cast<IQvUnknown*>(intf)->Release();
  }
  void* none = &none;
  EXPECT_EQ(Cb()->QueryInterface(iQV7ClientInterface::IID, &none), kQvNoInterface);
  EXPECT_EQ(none, nullptr);
  // The module's start makes it the devices' callback object, its end takes it back.
  InitCallBackModule();
  EXPECT_EQ(GetCallBackSupportIntf(), Cb());
  DoneCallBackModule();
  EXPECT_NE(GetCallBackSupportIntf(), Cb());
}

TEST(CallBackSupport, TextsGoIntoALibrarysBufferByTheBufferRule) {
  struct TCase {
    const char* Text;
    int32_t Size;
    const char* Written;  // the buffer's first Size + 1 bytes ('#' untouched)
    int32_t SizeAfter;
  };
  const TCase cases[] = {
      {"abcdef", 4, "abcd#", 6},  // exactly size bytes, no zero
      {"abcd", 4, "abcd#", 4},    //
      {"ab", 4, "ab\0##", 2},     // the text and its zero
      {"", 4, "\0####", 0},       // an empty text: a zero
      {"ab", 0, "#", 2},          // no room: nothing written
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " into " + std::to_string(c.Size));
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    int32_t size = c.Size;
    CopyToTextBuffer(c.Text, buffer, &size);
    const size_t n = static_cast<size_t>(c.Size + 1);
    EXPECT_EQ(std::string(buffer, n), std::string(c.Written, n));
    EXPECT_EQ(size, c.SizeAfter);
  }
}

TEST(CallBackSupport, PropertiesOfTheSystemsObjectsByName) {
  auto view = std::make_unique<TLibraryView>();
  TLibraryView part;
  view->Code = -5;
  view->Big = (int64_t{1} << 32) + 7;
  view->Stamp = TDateTime(1.5);
  view->Name = "abcdef";
  view->Part = &part;
  IQvUnknown* obj = ObjectToLibrary(view.get());
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(ObjectToLibrary(view.get()), obj);  // one stands-for object per object

  struct TOrd {
    const char* Name;
    int32_t Ok;
    intptr_t Value;
  };
  const TOrd ords[] = {
      {"Code", 1, -5},
      {"Big", 1, 7},  // a 64-bit value's low 32 bits
      {"*ClassType", 1, reinterpret_cast<intptr_t>(view->ClassType())},
      {"*ClassParent", 1, reinterpret_cast<intptr_t>(view->ClassType()->ClassParent())},
      {"Part", 1, reinterpret_cast<intptr_t>(ObjectToLibrary(&part))},  // an object as libraries hold them
      {"Name", 0, 0},
      {"Missing", 0, 0},
  };
  for (const TOrd& c : ords) {
    SCOPED_TRACE(c.Name);
    intptr_t v = 99;
    EXPECT_EQ(Cb()->GetObjectOrdProp(nullptr, obj, c.Name, &v), c.Ok);
    EXPECT_EQ(v, c.Value);
  }
  struct TInt64 {
    const char* Name;
    int32_t Ok;
    int64_t Value;
  };
  const TInt64 int64s[] = {
      {"Big", 1, (int64_t{1} << 32) + 7},
      {"Code", 1, -5},            // sign-extended
      {"Stamp", 1, 129600000},    // days as milliseconds
      {"Ratio", 0, 0},            // a plain float is no time
      {"Name", 0, 0},
      {"Missing", 0, 0},
  };
  for (const TInt64& c : int64s) {
    SCOPED_TRACE(c.Name);
    int64_t v = 99;
    EXPECT_EQ(Cb()->GetObjectInt64Prop(nullptr, obj, c.Name, &v), c.Ok);
    EXPECT_EQ(v, c.Value);
  }
  struct TStr {
    const char* Name;
    int32_t Ok;
    const char* Text;
  };
  const TStr strs[] = {
      {"Name", 1, "abcdef"},
      {"*ClassName", 1, "TLibraryView"},
      {"Code", 0, ""},
      {"Missing", 0, ""},
      {"Missing.Path", 0, ""},  // a path only from a reference item
  };
  for (const TStr& c : strs) {
    SCOPED_TRACE(c.Name);
    char buffer[32] = "junk";
    int32_t size = sizeof buffer;
    EXPECT_EQ(Cb()->GetObjectStrProp(nullptr, obj, c.Name, buffer, &size), c.Ok);
    EXPECT_STREQ(buffer, c.Text);
    EXPECT_EQ(size, static_cast<int32_t>(std::strlen(c.Text)));
  }
  // "abcdef" into 4 bytes: "abcd" without a zero, the size 6.
  char small[6] = "#####";
  int32_t size = 4;
  EXPECT_EQ(Cb()->GetObjectStrProp(nullptr, obj, "Name", small, &size), 1);
  EXPECT_EQ(std::string(small, 5), "abcd#");
  EXPECT_EQ(size, 6);

  // A library's own object and a freed one give nothing.
  TForeign foreign;
  for (IQvUnknown* o : {static_cast<IQvUnknown*>(&foreign), static_cast<IQvUnknown*>(nullptr)}) {
    intptr_t v = 99;
    EXPECT_EQ(Cb()->GetObjectOrdProp(nullptr, o, "Code", &v), 0);
    EXPECT_EQ(v, 0);
  }
  view.reset();
  EXPECT_EQ(ObjectFromLibrary(obj), nullptr);
  char buffer[8] = "junk";
  size = sizeof buffer;
  EXPECT_EQ(Cb()->GetObjectStrProp(nullptr, obj, "*ClassName", buffer, &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_STREQ(buffer, "");
  ReleaseLibraryObjects();
}

TEST(CallBackSupport, QueriesWithoutTheirSubjectAnswerFalseOrEmpty) {
  int32_t value = 99;
  EXPECT_EQ(Cb()->GetSystemValue(nullptr, 0, "#SYS#HolderId", &value), 0);
  EXPECT_EQ(value, 0);
  value = 99;
  EXPECT_EQ(Cb()->GetDeviceParamInt(nullptr, 1, &value), 0);
  char buffer[8] = "junk";
  int32_t size = sizeof buffer;
  EXPECT_EQ(Cb()->GetParamText(nullptr, 0, nullptr, buffer, &size), 0);
  EXPECT_STREQ(buffer, "");
  // The object 1 is the caller's XML executor: there is none.
  void* out = &out;
  EXPECT_EQ(Cb()->QueryObjectInterface(nullptr, reinterpret_cast<IQvUnknown*>(intptr_t{1}), &out,
                                       iQV7XMLRPCServer::IID),
            0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Cb()->Reserved18(nullptr, 1, 16, 0), 0);
  EXPECT_EQ(Cb()->GetDrawItemCount(nullptr, nullptr), 0);
  EXPECT_EQ(Cb()->GetCheckItem(nullptr, nullptr, 0), nullptr);
}

TEST(CallBackSupport, DeviceReferencesGiveTheDevice) {
  test::TDeviceData data;
  auto device = [](int ident, int code, bool active) {
    TStationDevice d;
    d.Ident = ident;
    d.Code = code;
    d.Active = active;
    return d;
  };
  data.All = {device(3, 12, false), device(4, 12, true), device(5, 13, false)};
  const std::string deviceGuid = "{11111111-2222-3333-4444-555555555555}";
  const std::string purposeGuid = "{66666666-2222-3333-4444-555555555555}";
  data.Guids = {{deviceGuid, {70, 7}}, {purposeGuid, {138, 2}}};
  data.Purposes = {{2, 9}};
  SetInterfaceStation(&data);
  struct TCase {
    std::string Reference;
    int32_t Device;
  };
  const TCase cases[] = {
      {"0", 0},       {"", 0},         {"abc", 0},         {"12", 4},  // the active one first
      {"13", 5},      {"14", 0},       {deviceGuid, 7},    {purposeGuid, 9},
      {"{00000000-2222-3333-4444-555555555555}", 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(ResolveDeviceRef(c.Reference), c.Device) << c.Reference;
  SetInterfaceStation(nullptr);
  EXPECT_EQ(ResolveDeviceRef("12"), 0);
}

TEST(CallBackSupport, AFailedPrintGivesFiveWithItsCodeAndText) {
  // No device 77 anywhere: the job fails before it reaches a printer.
  char error[8];
  std::memset(error, '#', sizeof error);
  int32_t code = -1;
  EXPECT_EQ(PrintJobVR(77, "text", 1000, "", error, sizeof error, code), kPrintTextFailed);
  EXPECT_LE(std::strlen(error), 7u);  // at most size - 1 characters and a zero
  EXPECT_GT(std::strlen(error), 0u);
  // Through the interface, the error code starts at 0 and the buffer gets the text.
  void* intf = nullptr;
  ASSERT_EQ(Cb()->QueryInterface(ICallBackPrintTextExt2::IID, &intf), kQvOk);
  auto* print = static_cast<ICallBackPrintTextExt2*>(intf);
  char text[256] = {};
  int32_t errorCode = -1;
  // "0" names no device.
  EXPECT_EQ(print->PrintTextExt2("0", "x", 1, text, sizeof text, 0, 1000, nullptr, &errorCode), kPrintTextFailed);
  EXPECT_NE(text[0], '\0');
  print->Release();
}

TEST(CallBackSupport, XmlQueriesWhileStartingOrStoppingGetTheFixedAnswer) {
  void* intf = nullptr;
  ASSERT_EQ(Cb()->QueryInterface(iQV7XMLRPCServer::IID, &intf), kQvOk);
  auto* server = static_cast<iQV7XMLRPCServer*>(intf);
  const bool stopping = ProgramStopping();
  for (bool stop : {true, false}) {
    SetProgramStopping(stop);
    QvText answer;
    server->CallXMLRPCString(nullptr, "<Query/>", 8, &answer);
    const std::string got(answer.Data ? answer.Data : "", static_cast<size_t>(answer.Length));
    // Running, there is no executor: no answer.
    EXPECT_EQ(got, stop ? std::string(kXmlQueryNotNowAnswer) : std::string()) << stop;
    Cb()->SetTextLength(&answer, 0);
    std::free(answer.Data);
  }
  EXPECT_EQ(std::string(kXmlQueryNotNowAnswer),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<QV7QueryResult Status=\"Query Executing Error\" "
            "ErrorText=\"Initialization/finalization in progress\" Processed=\"0\"/>");
  SetProgramStopping(stopping);
  server->Release();
}

// Once the program has registered its executor class, a library's XML
// query runs through the program's executor and gets its answer.
TEST(CallBackSupport, XmlQueriesRunThroughTheProgramsExecutor) {
  const TClass saved = XMLExecutorClass();
  const bool stopping = ProgramStopping();
  SetProgramStopping(false);
  SetXMLExecutorClass(TMorlexXMLExecutor::ClassInfo());
  void* intf = nullptr;
  ASSERT_EQ(Cb()->QueryInterface(iQV7XMLRPCServer::IID, &intf), kQvOk);
  auto* server = static_cast<iQV7XMLRPCServer*>(intf);
  const std::string request = "<QV7Query><QV7CMD CMD=\"GetSystemInfo\"/></QV7Query>";
  QvText answer;
  server->CallXMLRPCString(nullptr, request.data(), static_cast<int32_t>(request.size()), &answer);
  const std::string got(answer.Data ? answer.Data : "", static_cast<size_t>(answer.Length));
  Cb()->SetTextLength(&answer, 0);
  std::free(answer.Data);
  EXPECT_NE(got.find("Status=\"Ok\""), std::string::npos) << got;
  EXPECT_NE(got.find("<SystemInfo "), std::string::npos) << got;
  // The object a library asks for as its XML executor is the same executor.
  void* executor = nullptr;
  EXPECT_TRUE(Cb()->QueryObjectInterface(nullptr, reinterpret_cast<IQvUnknown*>(intptr_t(1)), &executor,
                                         iQV7XMLRPCServer::IID));
  EXPECT_EQ(executor, static_cast<void*>(LibraryXMLExecutor()));
  if (executor) static_cast<iQV7XMLRPCServer*>(executor)->Release();
  server->Release();
  SetXMLExecutorClass(saved);
  SetProgramStopping(stopping);
}

// A device of this station: locked for the station's cash group, printed
// with the default job document, unlocked; held by another, it is not ready.
class LocalPrint : public test::PrinterFixture {
 protected:
  // The lock's wait (cash parameter 9) of 2 s: no wait at all.
  class TData : public test::TDeviceData {
   public:
    int32_t SystemParamInt(int id, int32_t fallback) override { return id == 9 ? 2 : fallback; }
  };
  void SetUp() override {
    PrinterFixture::SetUp();
    SetLines({test::Line("TestPrnJob.dll", 1180, 0)});
    Start();
    TestEntry<void (*)()>("libTestPrnJob.so", "TestResetJobs")();
    TStationDevice item;
    item.Ident = 5;
    item.Name = "Bar printer";
    item.Module = "TestPrnJob.dll";
    item.ThisStation = true;
    Station.Devices = {item};
    Data.Devices = {item};  // as the printer list sees the station
    TLowLevelStation st;
    st.NetName = "ST01";
    st.CashGroupServer = "CASH";
    Station.Station = st;
    SetInterfaceStation(&Station);
  }
  void TearDown() override {
    SetInterfaceStation(nullptr);
    PrinterFixture::TearDown();
  }
  std::string LastDoc() { return TestEntry<const char* (*)()>("libTestPrnJob.so", "TestLastDoc")(); }
  TData Station;
};

TEST_F(LocalPrint, TheDeviceIsLockedPrintedAndUnlockedOrNotReady) {
  TPrinter* printer = FindPrinter("TestPrnJob.dll", 0)->GetPrinter();
  char error[256] = "junk";
  int32_t code = -1;
  EXPECT_EQ(PrintJobVR(5, "AB", 5000, "", error, sizeof error, code), kPrintTextDone) << error;
  EXPECT_EQ(code, 0);
  EXPECT_NE(LastDoc().find("<DataToPrint>QUI=</DataToPrint>"), std::string::npos) << LastDoc();
  EXPECT_EQ(LastDoc().rfind("<?xml version=\"1.0\"?><JobInfo ", 0), 0u) << LastDoc();
  EXPECT_EQ(printer->LockedBy(), "");
  // Held by another station: 2124 with its text, nothing printed.
  ASSERT_TRUE(printer->Lock("OTHER", "POS9"));
  EXPECT_EQ(PrintJobVR(5, "CD", 5000, "", error, sizeof error, code), kPrintTextFailed);
  EXPECT_EQ(code, 2124);
  EXPECT_NE(std::string(error).find("Printer Bar printer(0) not ready to print."), std::string::npos) << error;
  EXPECT_EQ(LastDoc().find("<DataToPrint>Q0Q=</DataToPrint>"), std::string::npos);
  // An inactive device is not locked for the job, which then fails.
  Station.Devices[0].Active = false;
  EXPECT_EQ(PrintJobVR(5, "CD", 5000, "", error, sizeof error, code), kPrintTextFailed);
  EXPECT_NE(std::string(error).find("was not locked"), std::string::npos) << error;
  EXPECT_EQ(printer->LockedBy(), "POS9");
  printer->Unlock("OTHER");
}

// Drivers reach the object through their general callback: kind 10 sends an
// XML query (the answer cut to the driver's buffer), kind 7 prints an XML
// document on another device (its conversion's failure is the answer).
TEST(CallBackSupport, DriversQueryAndPrintThroughTheObject) {
  InitCallBackModule();
  const bool stopping = ProgramStopping();
  SetProgramStopping(true);
  struct TCase {
    int32_t Size;
    std::string Answer;
  };
  const std::string full = kXmlQueryNotNowAnswer;
  const TCase cases[] = {{20, full.substr(0, 19)}, {1, ""}, {static_cast<int32_t>(full.size() + 1), full}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    std::string buffer(static_cast<size_t>(c.Size) + 1, '#');
    TQvDrvXmlQueryRecord r{};
    r.Size = sizeof r;
    r.Request = "<Query/>";
    r.Answer = buffer.data();
    r.AnswerSize = c.Size;
    DriverGeneralCallback(nullptr, 0, QV_CB_XML_QUERY, 0, &r);
    EXPECT_EQ(std::string(buffer.c_str()), c.Answer);
    EXPECT_EQ(buffer.back(), '#');  // nothing past the buffer
  }
  SetProgramStopping(stopping);

  TQvDrvPrintOtherRecord r{};
  r.Printer[0] = 1;
  r.Printer[1] = '0';
  r.Xml = "<PRINT/>";
  r.Success = 1;
  r.TimeoutMs = 1000;
  r.Size = 100;  // too short: the record stays
  DriverGeneralCallback(nullptr, 0, QV_CB_PRINT_OTHER, 0, &r);
  EXPECT_EQ(r.Success, 1);
  EXPECT_EQ(r.ErrorText[0], 0);
  r.Size = sizeof r;  // no converter library here: not printed, and why
  DriverGeneralCallback(nullptr, 0, QV_CB_PRINT_OTHER, 0, &r);
  EXPECT_EQ(r.Success, 0);
  EXPECT_GT(r.ErrorText[0], 0);
  DoneCallBackModule();
}

}  // namespace cbsupport_test
}  // namespace
}  // namespace qv
