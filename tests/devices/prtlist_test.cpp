// The printer list and the printer object over real driver libraries: which
// libraries are usable, the capability flags, the grid, the look-ups, the
// XML initialisation and its log files, the status marker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/log/techdata.h"
#include "base/object/assertion.h"
#include "devices/prtlist.h"
#include "devices/printer_fixture.h"

namespace qv {
namespace {

using test::Line;
using test::PrinterFixture;

using PrinterList = PrinterFixture;

// The tests put configuration lines into Data through SetLines, start the process-wide printer
// list over them, and check it through free functions such as FindPrinter, GetPrintersCount and
// GetPrintersGridText. SetLines comes before Start, because the support object it makes reads the
// configuration once. What the drivers received is read from calls.log or, through TestEntry, from
// counters inside the loaded library. XmlDriver adds a parameter callback, a file with the
// driver's answer and a recording log registry. Because the list is global, a test that starts
// twice stops the first list before the second start.
TEST_F(PrinterList, UsableLibrariesStartAndOthersFailTheStart) {
  struct TCase {
    const char* File;
    int Class;
    int Failure;        // the start's error, 0 when it starts
    const char* Init;   // the initialiser call the driver sees
  };
  // A row with a failure leaves Init null; only the branch for Failure 0 reads that field.
  const TCase cases[] = {
      // Only InitPrinter, GetStatus and Printing: usable.
      {"TestPrnMin.dll", 1180, 0, "TestPrnMin initprinter 0"},
      // InitDevice and printing without GetStatus: not usable.
      {"TestPrnNoStatus.dll", 1180, kPrintersInitCode, nullptr},
      // Only a bank terminal gets the XML entries, so elsewhere this library
      // has neither an initialiser nor the XML protocol.
      {"TestPrnXml.dll", 1200, kPrintersInitCode, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    SetLines({Line(c.File, c.Class, 0)});
    // Each row shares the one log file in Folder, so a line left by an earlier row could satisfy
    // the search for Init below.
    std::filesystem::remove(Folder / "calls.log");
    EXPECT_EQ(StartFails(), c.Failure);
    if (c.Failure) {
      // The thrown error has the start's own code. The code searched for here belongs to an entry
      // of its XML error stack, which StartFails copied into Stack.
      EXPECT_NE(Stack.find("code=\"3504\""), std::string::npos) << Stack;
      // A failed start leaves no partial list behind: it is not ready, has no devices, and a
      // look-up throws as it does before any start.
      EXPECT_FALSE(PrintersReady());
      EXPECT_EQ(GetPrintersCount(), 0);
      EXPECT_THROW(FindPrinter(c.File, 0), ProcessErrorException);
    } else {
      EXPECT_TRUE(PrintersReady());
      EXPECT_EQ(GetPrintersCount(), 1);
      EXPECT_NE(Calls().find(c.Init), std::string::npos) << Calls();
    }
    // Runs after the failed rows as well, so that the next row's start never meets an earlier
    // list.
    StopPrinters();
  }
}

TEST_F(PrinterList, LibrariesOutsideTheDriversFolderGiveNoDevice) {
  // The first name leads out of the folder and straight back to a library that exists there, so it
  // is the path in the name that costs this line its device, not a missing file. The third holds
  // two names in one field.
  SetLines({Line("../" + Folder.filename().string() + "/TestPrnMin.dll", 1180, 0), Line("Missing.dll", 1180, 1),
                Line("TestPrnMin.dll;TestPrnFisc.dll", 1180, 2), Line("TestPrnFisc.dll", 1180, 3)});
  // Must not throw: lines like these are passed over, while a library that loads but lacks the
  // needed entries fails the whole start.
  Start();
  EXPECT_TRUE(PrintersReady());
  EXPECT_EQ(GetPrintersCount(), 1);
  EXPECT_EQ(GetPrintersGridText(0, 0), "TestPrnFisc.dll");
}

TEST_F(PrinterList, OnlyDeviceLinesStartDevices) {
  TCashConfig byFlag5 = Line("TestPrnBusy.dll", 5000, 3), byFlag1 = Line("TestPrnMin.dll", 0, 5),
              otherFlags = Line("TestPrnFlags.dll", 5000, 6);
  // 32 is bit 5 and 2 is bit 1; either makes a device of a line whose class alone does not. The
  // third value sets bits 0, 2, 3, 4 and 6, the rest of the low seven, and must start nothing.
  byFlag5.Flags = 32;
  byFlag1.Flags = 2;
  otherFlags.Flags = 1 | 4 | 8 | 16 | 64;
  SetLines({Line("TestPrnMin.dll", 1220, 0), Line("TestPrnFisc.dll", 5000, 1), byFlag5, Line("TestPrnXml.dll", 2130, 4),
            byFlag1, otherFlags});
  Start();
  EXPECT_EQ(GetPrintersCount(), 3);
  EXPECT_EQ(GetPrintersGridText(0, 0), "TestPrnMin.dll");
  EXPECT_EQ(GetPrintersGridText(1, 0), "TestPrnXml.dll");
  EXPECT_EQ(GetPrintersGridText(2, 0), "TestPrnBusy.dll");
  StopPrinters();
  // A pocket station starts no device and is ready.
  Data.Pocket = true;
  // Data.Lines still holds the six lines, so the count of 0 comes from the pocket flag alone.
  Start();
  EXPECT_TRUE(PrintersReady());
  EXPECT_EQ(GetPrintersCount(), 0);
}

TEST_F(PrinterList, GridShowsTheNewestFirstAndEveryDeviceHearsTheStart) {
  SetLines({Line("TestPrnFisc.dll", 1180, 0), Line("TestPrnBusy.dll", 1180, 2)});
  EXPECT_EQ(GetPrintersGridText(0, 0), "");  // no list yet
  Start();
  ASSERT_EQ(GetPrintersCount(), 2);
  EXPECT_EQ(GetPrintersGridText(0, 0), "TestPrnBusy.dll");
  EXPECT_EQ(GetPrintersGridText(0, 1), "2");  // as the remote calls number it
  EXPECT_EQ(GetPrintersGridText(0, 2), "");
  EXPECT_EQ(GetPrintersGridText(0, 4), "Offline");  // nothing heard of it yet
  EXPECT_EQ(GetPrintersGridText(1, 0), "TestPrnFisc.dll");
  EXPECT_EQ(GetPrintersGridText(1, 1), "0");
  // A row past the end gives an empty text, as does the negative row below, so a caller may ask
  // beyond the list without an error.
  EXPECT_EQ(GetPrintersGridText(2, 0), "");
  EXPECT_EQ(GetPrintersGridText(0, 6), "");  // no device item names it
  EXPECT_EQ(GetPrintersGridText(0, 8), "");
  EXPECT_EQ(GetPrintersGridText(-1, 0), "");
  // The time column fills once the status was read.
  EXPECT_EQ(GetPrintersGridText(0, 5), "");
  TQvDrvStatus s = NewStatus();
  // The grid shows the last status heard and asks no driver itself, so this read is what fills the
  // time column.
  FindPrinter("TestPrnBusy.dll", 2)->GetStatus(s);
  // Only the length is compared, because the value depends on when the test runs.
  EXPECT_EQ(GetPrintersGridText(0, 5).size(), 19u);
  // Each device heard that all had started, in list order.
  std::string calls = Calls();
  // The logged numbers tell the devices apart: 102 is the device numbered 2, 100 the one numbered
  // 0.
  size_t busy = calls.find("TestPrnBusy started 102"), fisc = calls.find("TestPrnFisc started 100");
  EXPECT_NE(busy, std::string::npos) << calls;
  EXPECT_NE(fisc, std::string::npos) << calls;
  // A smaller offset means an earlier call. The newest device hears first, in the order of the
  // grid rows and the reverse of the configured lines.
  EXPECT_LT(busy, fisc);
  StopPrinters();
  EXPECT_FALSE(PrintersReady());
  EXPECT_NE(Calls().find("TestPrnFisc done 100"), std::string::npos);
  EXPECT_EQ(GetPrintersCount(), 0);
}

TEST_F(PrinterList, FindPrinterIgnoresTheNameCaseButNotTheNumber) {
  SetLines({Line("TestPrnFisc.dll", 1180, 1)});
  try {
    FindPrinter("TestPrnFisc.dll", 1);
    FAIL() << "found before the start";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kPrinterNotFoundCode);
    // Messages count devices from one: number 1 is shown as #2, while the grid and the look-ups
    // use the number as configured.
    EXPECT_NE(std::string(e.what()).find("Printer not found TestPrnFisc.dll #2"), std::string::npos) << e.what();
  }
  Start();
  EXPECT_EQ(FindPrinter("testprnfisc.DLL", 1)->GetNumber(), 1);
  EXPECT_THROW(FindPrinter("TestPrnFisc.dll", 0), ProcessErrorException);
}

TEST_F(PrinterList, FindPrinterByDeviceServesThisStationOnly) {
  SetLines({Line("TestPrnFisc.dll", 1180, 0)});
  TStationDevice own{5, "Bar", "TestPrnFisc.dll", 0};
  own.ThisStation = true;
  TStationDevice other{6, "Hall", "TestPrnFisc.dll", 0};
  // Both items name the same started library and number and differ in ThisStation, so the refusal
  // of item 6 cannot come from a missing driver.
  Data.Devices = {own, other};
  Start();
  EXPECT_EQ(FindPrinterByDevice(5)->GetDriverName(), "TestPrnFisc.dll");
  try {
    FindPrinterByDevice(6);
    FAIL() << "another station's device was found";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failure");
  }
  EXPECT_THROW(FindPrinterByDevice(7), EAssertionFailed);
}

TEST_F(PrinterList, LoggersOfThisStationNeedADriver) {
  SetLines({Line("TestPrnFisc.dll", 1180, 0)});
  TStationDevice local{5, "Bar", "TestPrnFisc.dll", 0};
  local.ThisStation = true;
  TStationDevice remote{6, "Hall", "Other.dll", 0};
  Data.Loggers = {local, remote};
  Start();
  std::vector<TPrintLoggerInfo> loggers = PrintLoggers();
  ASSERT_EQ(loggers.size(), 2u);
  EXPECT_EQ(loggers[0].Printer->GetDriverName(), "TestPrnFisc.dll");
  // A logger of another station stays in the list with an empty Printer, so a caller has to test
  // Printer before using it; DeviceIdent still tells which item it was.
  EXPECT_FALSE(loggers[1].Printer);
  EXPECT_EQ(loggers[1].DeviceIdent, 6);
  StopPrinters();

  TStationDevice missing{7, "Kitchen", "TestPrnMin.dll", 3};
  missing.ThisStation = true;
  // Data.Lines is unchanged and holds only TestPrnFisc, so this local logger finds no device and
  // the start fails instead of running without it.
  Data.Loggers = {missing};
  try {
    Start();
    FAIL() << "a local logger without a driver started";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kNoDriverForLoggerCode);
    // The number in brackets is the configured one, not counted from one as in the "not found"
    // message.
    EXPECT_NE(std::string(e.what()).find("No driver for local logger device Kitchen(3)"), std::string::npos);
  }
}

TEST_F(PrinterList, CapabilityFlagsByClassAndByDriver) {
  SetLines({Line("TestPrnFisc.dll", 1180, 0), Line("TestPrnFisc.dll", 1200, 1), Line("TestPrnMin.dll", 1180, 2),
                Line("TestPrnFlags.dll", 1180, 3)});
  Start();
  // Without flag entries: everything, masked unless the class has full capabilities.
  iCashPrinterPtr printer = FindPrinter("TestPrnFisc.dll", 0);
  // Compared with the full 0x0FFFFFFF below, the mask takes away 0x00FE2100: bits 8, 13 and 17 to
  // 23. An operation's number is its bit, so 0 and 1 pass and 8 does not.
  EXPECT_EQ(printer->GetCapabilityFlags(), 0x0F01DEFFu);
  EXPECT_TRUE(printer->IsOperationSupported(0));
  EXPECT_TRUE(printer->IsOperationSupported(1));
  EXPECT_FALSE(printer->IsOperationSupported(8));
  // No bit of the flags stands for operation 40; a number out of range is answered with false.
  EXPECT_FALSE(printer->IsOperationSupported(40));
  try {
    printer->CheckOperation(8);
    FAIL() << "programming passed the check";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kOperationNotSupportedCode);
    EXPECT_NE(std::string(e.what()).find("Printer TestPrnFisc.dll#1 don't support \"Program printer\" operation."),
              std::string::npos)
        << e.what();
  }
  // The library is the same as for number 0, so the class 1200 of the line is what lifts the mask.
  iCashPrinterPtr fiscal = FindPrinter("TestPrnFisc.dll", 1);
  EXPECT_EQ(fiscal->GetCapabilityFlags(), 0x0FFFFFFFu);
  EXPECT_TRUE(fiscal->IsOperationSupported(8));
  EXPECT_TRUE(fiscal->GetPrinter()->Programmable());
  EXPECT_FALSE(printer->GetPrinter()->Programmable());
  // Without fiscal documents only the unfiscal document is supported.
  iCashPrinterPtr plain = FindPrinter("TestPrnMin.dll", 2);
  EXPECT_TRUE(plain->IsOperationSupported(0));
  EXPECT_FALSE(plain->IsOperationSupported(1));
  // A driver answering 0 is asked again on every use.
  auto reads = TestEntry<int32_t (*)()>("libTestPrnFlags.so", "TestFlagReads");
  ASSERT_NE(reads, nullptr);
  iCashPrinterPtr flags = FindPrinter("TestPrnFlags.dll", 3);
  // The start may have read the flags already, so the test compares the growth of the counter: two
  // calls, two reads.
  int before = reads();
  EXPECT_EQ(flags->GetCapabilityFlags(), 0u);
  EXPECT_EQ(flags->GetCapabilityFlags(), 0u);
  EXPECT_EQ(reads(), before + 2);
}

TEST_F(PrinterList, FlagsTheDriverGivesAreReadOnce) {
  ::setenv("QV_TEST_FLAGS", "0x102", 1);
  SetLines({Line("TestPrnFlags.dll", 1180, 0)});
  Start();
  auto reads = TestEntry<int32_t (*)()>("libTestPrnFlags.so", "TestFlagReads");
  iCashPrinterPtr p = FindPrinter("TestPrnFlags.dll", 0);
  EXPECT_EQ(p->GetCapabilityFlags(), 0x102u);
  EXPECT_EQ(p->GetCapabilityFlags(), 0x102u);
  // An absolute count: one read in all, whether the start or the first call made it. A non-zero
  // answer is kept, unlike the 0 of the test above.
  EXPECT_EQ(reads(), 1);
  // 0x102 is bits 1 and 8. Operation 8 passes although the class 1180 mask would remove that bit,
  // so flags given by the driver are used unmasked; bit 0 is clear, so operation 0 fails.
  EXPECT_TRUE(p->IsOperationSupported(8));
  EXPECT_FALSE(p->IsOperationSupported(0));
  ::unsetenv("QV_TEST_FLAGS");
}

TEST_F(PrinterList, StatusReadsNeedNoLockWhileTheDriverPrints) {
  ::setenv("QV_TEST_BUSY_MS", "600", 1);
  SetLines({Line("TestPrnBusy.dll", 1180, 0)});
  Start();
  iCashPrinterPtr p = FindPrinter("TestPrnBusy.dll", 0);
  std::atomic<bool> done{false};
  // The job calls the driver's entry directly on a second thread, so the status reads below
  // overlap with a call still running inside the library.
  std::thread job([&] {
    p->GetPrinter()->Entries().PrintingWithRes(p->GetHandle(), "x", 1);
    done = true;
  });
  bool sawBusy = false;
  // Ends at the first busy status or with the job. If a read had to wait for the printing to
  // finish, the loop would end without seeing Busy and the test would fail, not hang.
  while (!done && !sawBusy) {
    TQvDrvStatus s = NewStatus();
    p->GetStatus(s);
    sawBusy = s.Busy != 0;
    if (!sawBusy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  job.join();
  ::unsetenv("QV_TEST_BUSY_MS");
  EXPECT_TRUE(sawBusy);
  // The job is over by now, yet the grid still says Busy, because it repeats the last status read;
  // the fresh read below gives Online.
  EXPECT_EQ(GetPrintersGridText(0, 4), "Busy");
  TQvDrvStatus s = NewStatus();
  p->GetStatus(s);
  EXPECT_EQ(StatusStateText(s), "Online");
}

TEST(StatusState, TextOfEachState) {
  struct TCase {
    uint8_t Offline, Busy, Failure, Slip;
    const char* Text;
  };
  // The values are in the order Offline, Busy, Failure, Slip. Offline is decided first: with it
  // set, Failure picks between the two texts and Slip adds nothing. Without it Failure is ignored,
  // so 0,1,1,1 gives "Busy Slip".
  const TCase cases[] = {{0, 0, 0, 0, "Online"}, {0, 1, 0, 0, "Busy"},  {0, 0, 0, 1, "Online Slip"},
                         {0, 1, 1, 1, "Busy Slip"}, {1, 1, 0, 1, "Offline"}, {1, 0, 1, 1, "Failure"}};
  for (const TCase& c : cases) {
    TQvDrvStatus s = NewStatus();
    s.Offline = c.Offline;
    s.Busy = c.Busy;
    s.Failure = c.Failure;
    s.Slip = c.Slip;
    EXPECT_EQ(StatusStateText(s), c.Text);
  }
}

// ---- XML drivers (bank terminals)

class XmlDriver : public PrinterFixture {
 protected:
  // The base comes first, since it makes Folder and Env, which the lines below use.
  void SetUp() override {
    PrinterFixture::SetUp();
    // The callback reads ParamsXml when it is called, not now, so a test may still change the text
    // before Start.
    Env->GetParamsXML = [this](const std::string& driver, int32_t number) {
      Asked.push_back(driver + "#" + std::to_string(number));
      return ParamsXml;
    };
    ::setenv("QV_TEST_XML_ANSWER", (Folder / "answer.xml").c_str(), 1);
    // Two references to one object: the global holds the interface, while Registry keeps the
    // concrete type, whose Logs() the tests read.
    Registry = TIntfPtr<TRecordingTechDataRegistry>(new TRecordingTechDataRegistry);
    SetTechDataRegistry(ITechDataRegistryPtr(Registry.Get()));
  }
  void TearDown() override {
    SetTechDataRegistry(nullptr);
    ::unsetenv("QV_TEST_XML_ANSWER");
    PrinterFixture::TearDown();
  }
  std::vector<std::string> Requests() {
    auto count = TestEntry<int32_t (*)()>("libTestPrnXml.so", "TestXmlRequestCount");
    auto request = TestEntry<const char* (*)(int32_t)>("libTestPrnXml.so", "TestXmlRequest");
    std::vector<std::string> r;
    // Both entries are null when the library is not loaded; testing count keeps the loop from
    // calling either, and the list stays empty.
    for (int i = 0; count && i < count(); ++i) r.push_back(request(i));
    return r;
  }
  std::string ParamsXml = "<P/>";
  std::vector<std::string> Asked;
  TIntfPtr<TRecordingTechDataRegistry> Registry;
};

TEST_F(XmlDriver, InitialisesWithTheServersParametersAndEndsTheSessionAtStop) {
  test::WriteFile(Folder / "answer.xml", "<R><MENU><ITEM/></MENU></R>");
  std::vector<std::string> menus;
  Env->LoadDriverMenu = [&](const std::string& driver, int32_t number, const std::string& menu,
                            TIntfPtr<iExecXMLProcedure> exec) {
    menus.push_back(driver + "#" + std::to_string(number) + " " + menu);
    EXPECT_TRUE(exec);
  };
  SetLines({Line("TestPrnXml.dll", 2130, 1)});
  Start();
  EXPECT_EQ(Asked, std::vector<std::string>{"TestPrnXml.dll#1"});
  std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The text from GetParamsXML is set unchanged between the line breaks of the AUTHINIT element.
  EXPECT_EQ(requests[0], "<AUTHINIT MaxProtocolVersion=\"70\">\r\n<P/>\r\n</AUTHINIT>");
  iCashPrinterPtr p = FindPrinter("TestPrnXml.dll", 1);
  EXPECT_TRUE(p->GetPrinter()->Initialised());
  EXPECT_EQ(p->GetHandle(), 0);
  // The options are the driver's whole answer; an answer without an OPTIONS element gets an empty
  // one appended.
  EXPECT_EQ(p->GetPrinter()->GetOptions(), "<R><MENU><ITEM/></MENU><OPTIONS/></R>");
  EXPECT_EQ(menus, std::vector<std::string>{"TestPrnXml.dll#1 <MENU><ITEM/></MENU>"});
  StopPrinters();
  // TestEntry opens with RTLD_NOLOAD, so this works only while the library is still loaded; p
  // still refers to the device here. The stop has ended the session all the same.
  requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], "<AUTHDONE/>");
}

TEST_F(XmlDriver, ADeviceStartedAgainAfterTheStopEndsItsSessionWhenItGoes) {
  SetLines({Line("TestPrnXml.dll", 2130, 0)});
  Start();
  iCashPrinterPtr p = FindPrinter("TestPrnXml.dll", 0);
  // The test keeps the library loaded to read what it saw.
  void* keep = dlopen((Folder / "libTestPrnXml.so").c_str(), RTLD_NOW);
  // _AddRef returns the new count, which includes the reference just taken, hence the minus one.
  auto count = [&] { int32_t r = p->_AddRef(); p->_Release(); return r - 1; };
  // One reference is the list's and one is p; the stop drops the list's.
  EXPECT_EQ(count(), 2) << "before stop";
  StopPrinters();
  EXPECT_EQ(count(), 1) << "after stop";
  // A caller that still holds the device asks for its options: it starts again.
  EXPECT_EQ(p->GetPrinter()->GetOptions(), "<OK><OPTIONS/></OK>");
  // Drops the last reference, so the device goes and has to end the session that GetOptions
  // opened.
  p.Reset();
  std::vector<std::string> requests = Requests();
  // AUTHINIT and AUTHDONE from the start and the stop, then the same pair from the restart and the
  // release.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].substr(0, 9), "<AUTHINIT");
  EXPECT_EQ(requests[3], "<AUTHDONE/>");
  dlclose(keep);
}

TEST_F(XmlDriver, ATerminalThatReportsAnErrorStaysADeviceNotInitialised) {
  test::WriteFile(Folder / "answer.xml", "<R hardErrorCode=\"7\" errorText=\"no link\"/>");
  SetLines({Line("TestPrnXml.dll", 2130, 0)});
  // Does not throw: a terminal's error leaves the list ready and the device in it, so that it can
  // be tried again later.
  Start();
  EXPECT_TRUE(PrintersReady());
  iCashPrinterPtr p = FindPrinter("TestPrnXml.dll", 0);
  EXPECT_FALSE(p->GetPrinter()->Initialised());
  // The failed start ended its session.
  std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], "<AUTHDONE/>");
  // Asked for its options, it tries again, and the failure reaches the caller.
  try {
    p->GetPrinter()->GetOptions();
    FAIL() << "the options of a failing terminal";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kXmlInitDriverErrorCode);
    // The device number 0 is shown as 1, and the missing soft error code counts as 0.
    EXPECT_NE(std::string(e.what()).find("Printer (TestPrnXml.dll, 1) XmlInit error (hard = 7, soft = 0): no link"),
              std::string::npos)
        << e.what();
  }
  // An answer that is no XML.
  test::WriteFile(Folder / "answer.xml", "not xml");
  try {
    p->GetPrinter()->GetOptions();
    FAIL() << "options from an answer that is no XML";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kXmlInitResultParseCode);
  }
}

TEST_F(XmlDriver, MenuTextIsThePrintDocumentsOfTheAnswer) {
  test::WriteFile(Folder / "answer.xml",
                  "<R><PRINTUNFISCAL><DOC n=\"1\"/><EMPTY/><DOC n=\"2\"/></PRINTUNFISCAL></R>");
  // The second element gives an empty text. The expected result has one line break between the two
  // others, so empty texts are dropped and leave no blank line.
  Env->XmlToPrinterText = [](const std::string& xml) { return xml == "<EMPTY/>" ? std::string() : "text " + xml; };
  SetLines({Line("TestPrnXml.dll", 2130, 0), Line("TestPrnFisc.dll", 1180, 1)});
  Start();
  EXPECT_EQ(FindPrinter("TestPrnXml.dll", 0)->GetPrinter()->PrintDriverMenuText("<MENUITEM id=\"3\"/>"),
            "text <DOC n=\"1\"/>\r\ntext <DOC n=\"2\"/>");
  EXPECT_EQ(Requests().back(), "<MENUITEM id=\"3\"/>");
  // A device without the XML protocol has no menu text.
  EXPECT_EQ(FindPrinter("TestPrnFisc.dll", 1)->GetPrinter()->PrintDriverMenuText("<MENUITEM/>"), "");
}

TEST_F(XmlDriver, StatusMarkerOnlyWhereTheRecordHasIt) {
  SetLines({Line("TestPrnXml.dll", 2130, 0), Line("TestPrnFisc.dll", 1180, 1)});
  Start();
  auto protocol = TestEntry<int32_t (*)()>("libTestPrnXml.so", "TestLastProtocol");
  auto size = TestEntry<int32_t (*)()>("libTestPrnXml.so", "TestLastStatusSize");
  iCashPrinterPtr xml = FindPrinter("TestPrnXml.dll", 0);
  TQvDrvStatus s = NewStatus();
  // Declares a record that ends before the Protocol field. The marker must then not be written,
  // and the driver is told the same 12 bytes.
  s.Size = 12;
  xml->GetStatus(s);
  EXPECT_EQ(s.Protocol, 0);
  EXPECT_EQ(size(), 12);
  s = NewStatus();
  xml->GetStatus(s);
  EXPECT_EQ(s.Protocol, 1);
  EXPECT_EQ(protocol(), 1);
  // A driver without the XML protocol gets no marker.
  s = NewStatus();
  FindPrinter("TestPrnFisc.dll", 1)->GetStatus(s);
  EXPECT_EQ(s.Protocol, 0);
  // Without GetStatusXML the record's text is the XML status.
  s = NewStatus();
  EXPECT_EQ(xml->GetStatusXML(s), "");
}

TEST_F(XmlDriver, DriverLogsFromTheAnswerOrByDefault) {
  test::WriteFile(Folder / "answer.xml",
                  "<R><Logs><Log Module=\"fiscal\" Labels=\"fr\">/var/log/fr.log</Log>"
                  "<Log Module=\"net\">/var/log/net*.log</Log></Logs></R>");
  SetLines({Line("TestPrnXml.dll", 2130, 0), Line("TestPrnFisc.dll", 1180, 1)});
  Start();
  using E = TRecordingTechDataRegistry::TLogEntry;
  std::vector<E> logs = Registry->Logs();
  std::vector<E> expected = {{"TestPrnXml.dll#1/fiscal", "/var/log/fr.log", "fr"},
                             {"TestPrnXml.dll#1/net", "/var/log/net*.log", "CV"}};
  // Equality also shows that TestPrnFisc registered nothing during the start. An entry without
  // Labels gets "CV", and the wildcard in a path is passed on as it is.
  EXPECT_EQ(logs, expected);
  // Without "Logs/Log": the library's own log files beside it.
  FindPrinter("TestPrnFisc.dll", 1)->GetPrinter()->RegisterDriverLogs("<R/>");
  logs = Registry->Logs();
  // The registry only adds, so the two new entries follow the two from the start.
  ASSERT_EQ(logs.size(), 4u);
  std::string stem = (Folder / "libTestPrnFisc_1").string();
  // The entry's name counts the device from one (#2), while the file name has the configured
  // number (_1). The label is "dc" and the line's class. One entry is for the plain file, the
  // other for names with a further part before ".log".
  EXPECT_EQ(logs[2], (E{"TestPrnFisc.dll#2/TestPrnFisc_1.log", stem + ".log", "dc1180"}));
  EXPECT_EQ(logs[3], (E{"TestPrnFisc.dll#2/TestPrnFisc_1.log", stem + ".*.log", "dc1180"}));
}

}  // namespace
}  // namespace qv
