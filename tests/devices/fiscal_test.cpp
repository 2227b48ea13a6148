// Fiscal documents on our fiscal register simulator (libFiscSim.so): what
// reaches the register and what does not, the unfiscal part, the drawer, the
// answer of "RPCPrintAFiscDocument" and "GetFiscExternalIDVR", and the
// converter of XML print documents (libGlyphmorph.so).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <filesystem>

#include "base/errors/errors.h"
#include "base/log/sysnotify.h"
#include "devices/fiscal.h"
#include "devices/glyphmorph.h"
#include "devices/printer_fixture.h"
#include "devices/prtfuncs.h"
#include "devices/prtlist.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Line;
using test::PrinterFixture;
using test::ReadFile;

constexpr const char* kSim = "FiscSim.dll";
const std::string kEsc7 = "\x1b" "7";

TEST(EscQBlocks, AreTheTextsBetweenEscQAndEscSemicolonJoinedByCrLf) {
  struct {
    std::string Text, Blocks;
  } cases[] = {
      {"\x1bQX\x1b;abc\x1bQY\x1b;", "X\r\nY"},
      {"head \x1bQ4601234567890\x1b; tail", "4601234567890"},
      {"\x1bQA\x1b;...\x1bQB", "A"},  // a block without its end ends the scan
      {"no blocks", ""},
      {"\x1bQ\x1b;", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractEscQBlocks(c.Text), c.Blocks) << c.Text;
}

class FiscalDocuments : public PrinterFixture {
 protected:
  void SetUp() override {
    PrinterFixture::SetUp();
    fs::create_symlink(fs::path(QV_BINARY_DIR) / "app" / "libFiscSim.so", Folder / "libFiscSim.so");
    TPrinterRemoteConfig config;
    config.OpenDrawer = [this](int32_t drawer, int32_t value) { Drawers.push_back({drawer, value}); };
    SetPrinterRemoteConfig(config);
  }
  void TearDown() override {
    Device = nullptr;
    SetPrinterRemoteConfig({});
    PrinterFixture::TearDown();
  }
  // The simulator as device 0 of class cls, with its parameters; locked by CASH.
  void StartSim(std::map<int, TDeviceParam> params = {}, int cls = 1200, int flags = 0) {
    TCashConfig line = Line(kSim, cls, 0, "sim.tape", 0, std::move(params));
    line.Flags = flags;
    SetLines({line});
    Start();
    Device = FindPrinter(kSim, 0);
    P = Device->GetPrinter();
    ASSERT_TRUE(P->Lock("CASH", "POS1"));
  }
  std::string Tape() { return ReadFile(Folder / "printouts" / "sim.tape"); }
  std::string State() { return ReadFile(Folder / "printouts" / "sim.tape.state"); }
  TFiscalCall Receipt(int32_t type, const std::string& text) {
    TFiscalCall call;
    call.DriverName = kSim;
    call.DocType = type;
    call.DocParam = 1250;
    call.MainText = text;
    call.Params = MakeJobInfoXml();
    call.Caller = "CASH";
    return call;
  }
  // A served call of the process's registry from the cash server.
  TArrayOfConst Call(const std::string& function, const TArrayOfConst& args) {
    kestrix::TCallContext ctx;
    ctx.Station = "CASH";
    TArrayOfConst results;
    modvane::ProcessRegistry().CallVarRec(ctx, function, args, results);
    return results;
  }

  iCashPrinterPtr Device;
  TPrinter* P = nullptr;
  std::vector<std::pair<int32_t, int32_t>> Drawers;
};

// A register whose start failed has no handle: neither a fiscal document nor
// a logger's copy reaches its driver; the document fails with the reason the
// start failed, the copy is reported.
class NotStartedRegister : public PrinterFixture {};

TEST_F(NotStartedRegister, TakesNoDocumentAndNoCopyWithoutAHandle) {
  SetLines({Line("TestPrnFiscNoStart.dll", 1200, 0)});
  Start();
  TPrinter* p = FindPrinter("TestPrnFiscNoStart.dll", 0)->GetPrinter();
  ASSERT_FALSE(p->StartFailure().empty());
  ASSERT_TRUE(p->Lock("CASH", "POS1"));
  TFiscalDocument doc;
  doc.DocType = 4;
  doc.StationIdent = 0;
  doc.Params = "<JobInfo/>";
  ASSERT_TRUE(p->IsOperationSupported(doc.DocType));
  TQvDrvFiscalRecord record;
  std::string text;
  try {
    p->PrintFiscDocument(doc, record, text);
    ADD_FAILURE() << "a register that did not start took a document";
  } catch (const ProcessErrorException& e) {
    EXPECT_NE(std::string(e.what()).find("not started: " + p->StartFailure()), std::string::npos) << e.what();
  }
  p->LogPrintData("a logger's copy", nullptr);
  EXPECT_EQ(Calls().find("TestPrnFiscNoStart fisc"), std::string::npos) << Calls();
  EXPECT_EQ(Calls().find("TestPrnFiscNoStart print"), std::string::npos) << Calls();
}

TEST_F(FiscalDocuments, SkippedDocumentsNeverReachTheRegisterAndOpenTheDrawerAsAsked) {
  StartSim();
  struct {
    int32_t Type, Flags;
    const char* Params;
    bool Drawer;
  } cases[] = {
      {4, kFiscalSkipFlag, "<JobInfo/>", true},
      {10, kFiscalSkipFlag, "<JobInfo SuppressDrawerOpening=\"false\"/>", true},
      {4, kFiscalSkipFlag, "<JobInfo SuppressDrawerOpening=\"true\"/>", false},
      {1, kFiscalSkipFlag, "<JobInfo/>", false},
      {9, 0, "<JobInfo/>", false},  // not supported by the register: skipped as well
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    Drawers.clear();
    TFiscalDocument doc;
    doc.DocType = c.Type;
    doc.Flags = c.Flags;
    doc.StationIdent = 0;
    doc.Params = c.Params;
    TQvDrvFiscalRecord record;
    std::string text;
    P->PrintFiscDocument(doc, record, text);
    EXPECT_EQ(Tape().find("== document"), std::string::npos) << Tape();
    EXPECT_EQ(Drawers.size(), c.Drawer ? 1u : 0u);
    if (c.Drawer) {
      EXPECT_EQ(Drawers[0].second, 142);
    }
  }
  // A document for another station opens no drawer here.
  Data.Station = TLowLevelStation{};
  Data.Station->Ident = 3;
  Drawers.clear();
  TFiscalDocument doc;
  doc.DocType = 4;
  doc.Flags = kFiscalSkipFlag;
  doc.StationIdent = 7;
  TQvDrvFiscalRecord record;
  std::string text;
  P->PrintFiscDocument(doc, record, text);
  EXPECT_TRUE(Drawers.empty());
}

TEST_F(FiscalDocuments, ADrawerWiredToTheRegisterOpensWithTheStationsDocuments) {
  TCashConfig drawer = Line(kSim, kDevClassDrawer, 0, "", 0, {{0, "2"}});
  SetLines({Line(kSim, 1200, 0, "sim.tape"), drawer});
  Start();
  Device = FindPrinter(kSim, 0);
  P = Device->GetPrinter();
  ASSERT_TRUE(P->Lock("CASH", "POS1"));
  struct {
    std::optional<int32_t> Station;
    const char* Params;
    bool Opens;
  } cases[] = {
      {0, "<JobInfo/>", true},
      {0, "<JobInfo SuppressDrawerOpening=\"true\"/>", false},
      {std::nullopt, "<JobInfo/>", false},
  };
  for (const auto& c : cases) {
    TFiscalDocument doc;
    doc.DocType = 4;
    doc.StationIdent = c.Station;
    doc.Params = c.Params;
    TQvDrvFiscalRecord record;
    std::string text;
    P->PrintFiscDocument(doc, record, text);
    EXPECT_EQ(record.Drawer, c.Opens ? 2 : kNoDrawer) << c.Params;
  }
  EXPECT_EQ(Tape().find("drawer 2 opened"), Tape().rfind("drawer 2 opened")) << "once";
  EXPECT_NE(Tape().find("drawer 2 opened"), std::string::npos) << Tape();
  // A marking check the register lacks is refused before anything prints.
  TFiscalResultRecord result;
  std::string text;
  try {
    PrintAFiscDocumentLocal(Receipt(25, "Mark"), result, text);
    ADD_FAILURE() << "printed";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kOperationNotSupportedCode);
  }
}

TEST_F(FiscalDocuments, TheUnfiscalPartPrintsOnlyWhereTheReceiptMarksIt) {
  StartSim();
  TFiscalResultRecord result;
  std::string text;
  // Capability 11: the receipt prints its unfiscal part itself.
  PrintAFiscDocumentLocal(Receipt(1, "Soup 12.50\r\n"), result, text);
  EXPECT_EQ(Tape().find("-- unfiscal --"), std::string::npos) << Tape();
  // What lies up to the marker prints first, the rest is the receipt.
  PrintAFiscDocumentLocal(Receipt(1, "Table 7 guest copy" + kEsc7 + "Soup 12.50"), result, text);
  const std::string tape = Tape();
  const size_t unfiscal = tape.find("-- unfiscal --\nTable 7 guest copy\n");
  EXPECT_NE(unfiscal, std::string::npos) << tape;
  EXPECT_NE(tape.find("check 2 ==\nSoup 12.50\n", unfiscal), std::string::npos) << tape;
}

TEST_F(FiscalDocuments, ARegisterWithoutUnfiscalReceiptsPrintsTheWholeTextFirst) {
  StartSim({{1, "0x7"}});  // unfiscal, receipt, delete check
  TFiscalResultRecord result;
  std::string text;
  PrintAFiscDocumentLocal(Receipt(1, "Soup"), result, text);
  EXPECT_NE(Tape().find("-- unfiscal --\nSoup\n== shift 1 opened ==\n== document 1, type 1, check 1 ==\nSoup\n"), std::string::npos)
      << Tape();
}

TEST_F(FiscalDocuments, TheAnswerCarriesTheRegistersCountersAndReturnsFallBackToType2) {
  StartSim({{1, "0x40000F"}});  // 0-3 and 22: no fiscal return
  TArrayOfConst results = Call("RPCPrintAFiscDocument", {0, kSim, 0, 1250, 1, "Soup\x1bQ123\x1b;", "", false,
                                                        std::string(33, '\0')});
  ASSERT_EQ(results.size(), 2u);
  const std::string bytes = VarRecToStr(results[0]);
  ASSERT_EQ(bytes.size(), 297u);
  TFiscalResultRecord r;
  std::memcpy(&r, bytes.data(), sizeof r);
  EXPECT_EQ(r.Size, 297);
  EXPECT_EQ(r.DocNumber, 1);
  EXPECT_EQ(r.CheckNumber, 1);
  EXPECT_EQ(r.ShiftNumber, 1);
  EXPECT_EQ(r.ShiftOpen, 1);
  // The record is packed: its misaligned fields are compared as copies, never bound by reference.
  EXPECT_EQ(int64_t{r.SalesSum}, 1250);
  EXPECT_EQ(uint32_t{r.CapabilityFlags}, 0x40000Fu);
  EXPECT_EQ(int32_t{r.ExtraFlags}, 1) << "capability 22";
  EXPECT_EQ(ShortStringOf(r.ExternalID), "SIM1-0001-000001");
  EXPECT_EQ(VarRecToStr(results[1]), "<FiscResult DocNumber=\"1\" CheckNumber=\"1\"/>");
  EXPECT_NE(Tape().find("[BARCODE 123]\nbarcodes: 123\n"), std::string::npos) << Tape();
  EXPECT_NE(State().find("DocNumber=1\n"), std::string::npos);

  // A return (15) the register lacks reaches it as type 2.
  results = Call("RPCPrintAFiscDocument", {0, kSim, 0, 250, 15, "Refund", "", true, std::string(33, '\0')});
  std::memcpy(&r, VarRecToStr(results[0]).data(), sizeof r);
  EXPECT_EQ(r.DocNumber, 2);
  EXPECT_EQ(int64_t{r.SalesSum}, 1000);
  EXPECT_NE(Tape().find("== document 2, type 2, check 2 ==\nRefund"), std::string::npos) << Tape();
  EXPECT_EQ(P->LockCount(), 0) << "unlock after";
}

TEST_F(FiscalDocuments, TheRegistersFiscalDataJoinsTheReceiptsResultWhenTheDocumentKindAsks) {
  StartSim();
  Data.Props[{72, 1}]["LogPrintData"] = "True";
  TFiscalResultRecord result;
  std::string text;
  PrintAFiscDocumentLocal(Receipt(1, "Soup"), result, text);
  EXPECT_EQ(text,
            "<FiscResult DocNumber=\"1\" CheckNumber=\"1\"><Document Number=\"1\" Shift=\"1\" Register=\"SIM1\"/>"
            "</FiscResult>");
  // The layout's flags go to the register; bit 7 keeps the document from it.
  Data.Props[{45, 9}]["IntFiscRegFlags"] = "128";
  TFiscalCall call = Receipt(1, "Skipped");
  call.DocInfo = std::string(33, '\0');
  const int32_t layout = 9;
  std::memcpy(&call.DocInfo[20], &layout, 4);
  PrintAFiscDocumentLocal(call, result, text);
  EXPECT_EQ(result.DocNumber, 0);
  EXPECT_NE(Tape().find("-- unfiscal --\nSkipped\n"), std::string::npos) << "printed as a plain text";
  EXPECT_NE(State().find("DocNumber=1\n"), std::string::npos) << State();
}

TEST_F(FiscalDocuments, ARefusedDocumentFailsWithTheRegistersTexts) {
  StartSim({{2, "1"}, {3, "Paper jam."}});
  TFiscalResultRecord result;
  std::string text;
  try {
    PrintAFiscDocumentLocal(Receipt(1, "Soup"), result, text);
    ADD_FAILURE() << "printed";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kFiscalPrintingErrorCode);
    EXPECT_NE(std::string(e.what()).find("Fiscal printing error: Fiscal register 1 refused document type 1. "
                                         "Operation: Print Fiscal Receipt. Paper jam"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(State(), "") << "no counter moved";
}

TEST_F(FiscalDocuments, DocumentsFollowTheDevicesClass) {
  // A device line of class 1190 refuses fiscal documents.
  StartSim({}, 1190, 2);
  TFiscalResultRecord result;
  std::string text;
  try {
    PrintAFiscDocumentLocal(Receipt(1, "Soup"), result, text);
    ADD_FAILURE() << "printed";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("not implemented"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Tape(), "");
}

TEST_F(FiscalDocuments, ADeviceWithoutFiscDocumentPrintsTheTextAndIsNeverCalledForIt) {
  SetLines({Line("FilePrn.dll", 1200, 0, "plain.prn")});
  Start();
  Device = FindPrinter("FilePrn.dll", 0);
  ASSERT_TRUE(Device->GetPrinter()->Lock("CASH", "POS1"));
  TFiscalCall call = Receipt(0, "Plain slip");
  call.DriverName = "FilePrn.dll";
  TFiscalResultRecord result;
  std::string text;
  PrintAFiscDocumentLocal(call, result, text);
  EXPECT_EQ(ReadFile(Folder / "printouts" / "plain.prn"), "Plain slip\n");
  EXPECT_EQ(result.DocNumber, 0);
}

TEST_F(FiscalDocuments, AShiftClosingIsAnnouncedFirst) {
  struct TListener : ISysNotificationListener {
    std::vector<std::string> Heard;
    int32_t _AddRef() override { return 1; }
    int32_t _Release() override { return 1; }
    void OnNotify(uint8_t, const std::string& key, const std::string& text, IInterface*) override {
      if (key.rfind("qv7.station.", 0) == 0) Heard.push_back(key + "=" + text);
    }
    std::string GetName() override { return "test"; }
  } listener;
  int slot = TSysNotification::AddListener(ISysNotificationListenerPtr(&listener));
  StartSim();
  TFiscalResultRecord result;
  std::string text;
  PrintAFiscDocumentLocal(Receipt(1, "Soup"), result, text);
  PrintAFiscDocumentLocal(Receipt(3, ""), result, text);
  TSysNotification::RemoveListener(slot);
  EXPECT_EQ(listener.Heard, std::vector<std::string>{"qv7.station.shift=2"});
  EXPECT_EQ(result.ShiftNumber, 2);
  EXPECT_EQ(result.ShiftOpen, 0);
  EXPECT_NE(Tape().find("== shift 1 closed, sales 1250 =="), std::string::npos) << Tape();
}

TEST_F(FiscalDocuments, TheRegistersIdentifiersAnswerWithTheNextDocumentNumber) {
  StartSim();
  TFiscalResultRecord result;
  std::string text;
  PrintAFiscDocumentLocal(Receipt(1, "Soup"), result, text);
  P->Unlock("CASH");
  // Not locked: locked for the call and given back.
  TArrayOfConst answer = Call("GetFiscExternalIDVR", {kSim, 0, "POS1", 1000, 12, false, false, false, 297});
  ASSERT_EQ(answer.size(), 4u);
  EXPECT_EQ(VarRecToStr(answer[0]).size(), 8u);
  EXPECT_TRUE(VarRecToBool(answer[1]));
  const std::string bytes = VarRecToStr(answer[3]);
  ASSERT_EQ(bytes.size(), 293u);
  TFiscalResultRecord r;
  std::memcpy(reinterpret_cast<char*>(&r) + 4, bytes.data(), bytes.size());
  EXPECT_EQ(r.DocNumber, 2) << "the next one";
  EXPECT_EQ(r.CheckNumber, 1);
  EXPECT_EQ(ShortStringOf(r.ExternalID), "SIM1-0001-000001");
  EXPECT_EQ(r.ShiftOpen, 1);
  // The record is packed: its misaligned fields are compared as copies, never bound by reference.
  EXPECT_EQ(int32_t{r.ExtraFlags}, 1) << "capability 22";
  EXPECT_EQ(P->LockCount(), 0);
  EXPECT_EQ(Tape().find("type 7"), std::string::npos) << "a query prints nothing";
}

TEST_F(FiscalDocuments, AFailedIdentifierRequestFailsAndGivesTheLockBack) {
  StartSim({{2, "-1"}, {3, "Register busy"}});
  P->Unlock("CASH");
  try {
    Call("GetFiscExternalIDVR", {kSim, 0, "POS1", 1000, 2064, true, true, true, 297});
    ADD_FAILURE() << "answered";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kFiscalIdErrorCode);
    EXPECT_NE(std::string(e.what()).find("Error requesting ID of register FiscSim.dll#1: Register busy"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(P->LockCount(), 0);
}

// A register that stays off-line is waited for without a time-out, but a
// stop of the printers ends the wait: the call answers "Not ready".
TEST_F(FiscalDocuments, AStopEndsTheWaitForAnOfflineRegister) {
  SetLines({Line(kSim, 1200, 0, "no/tape", 0, {})});
  Start();
  Device = FindPrinter(kSim, 0);
  std::future<TArrayOfConst> call = std::async(std::launch::async, [this] {
    return Call("GetFiscExternalIDVR", {kSim, 0, "POS1", -1, 12, true, true, false, 297});
  });
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "it waits";
  StopPrinters();
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the stop ended the wait";
  TArrayOfConst answer = call.get();
  ASSERT_GE(answer.size(), 3u);
  EXPECT_FALSE(VarRecToBool(answer[1]));
  EXPECT_EQ(VarRecToStr(answer[2]), "Not ready");
}

TEST_F(FiscalDocuments, AFiscalDocumentNeedsTheCallersLock) {
  StartSim();
  P->Unlock("CASH");
  ASSERT_TRUE(P->Lock("OTHER", "POS2"));
  EXPECT_THROW(Call("RPCPrintAFiscDocument", {0, kSim, 0, 1, 1, "Soup", "", false, ""}), ProcessErrorException);
  EXPECT_EQ(Tape(), "");
  P->Unlock("OTHER");
}

// ---- the converter

class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("qv-glyphmorph-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    modvane::SetDriversFolder(Folder.string());
    UnloadGlyphmorph();
  }
  void TearDown() override {
    UnloadGlyphmorph();
    modvane::SetDriversFolder("");
    fs::remove_all(Folder);
  }
  void Link(const fs::path& library) { fs::create_symlink(library, Folder / "libGlyphmorph.so"); }
  std::string Fails(const std::string& xml) {
    try {
      ConvertXMLToPRNText(xml, true);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "converted";
  }
  fs::path Folder;
};

TEST_F(Converter, TurnsTheVocabularyIntoTheEnginesCodes) {
  Link(fs::path(QV_BINARY_DIR) / "app" / "libGlyphmorph.so");
  struct {
    std::string Xml, Text;
  } cases[] = {
      {"<Document><Line>Table 7</Line><Line/><Cut/></Document>", "Table 7\r\n\r\n\x1bG"},
      {"<D><Line>a <B>b</B> <W>w</W><H>h</H></Line></D>", "a \x1bNb\x1bO \x1b" "Aw\x1b" "B\x1b" "Ch\x1b" "D\r\n"},
      {"<D><Line><Big><B>X</B></Big></Line></D>", "\x1b" "A\x1b" "C\x1bNX\x1bO\x1b" "D\x1b" "B\r\n"},
      {"<D/>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertXMLToPRNText(c.Xml, true), c.Text) << c.Xml;
  // Marks nest up to 64 deep.
  auto nested = [](int depth) {
    std::string xml = "<D><Line>";
    for (int i = 0; i < depth; ++i) xml += "<B>";
    xml += "x";
    for (int i = 0; i < depth; ++i) xml += "</B>";
    return xml + "</Line></D>";
  };
  EXPECT_EQ(ConvertXMLToPRNText(nested(64), true).size(), 64 * 4 + 1 + 2u);
  // What the vocabulary lacks, marks nested deeper (a hostile document of
  // 50,000, no end of the converter's stack), or no XML: a failed conversion.
  for (const std::string& bad :
       {std::string("<D><Image/></D>"), std::string("not xml"), std::string("<D><Line><U>x</U></Line></D>"), nested(65),
        nested(50000)}) {
    EXPECT_NE(Fails(bad).find("External exception converting Unfiscal commands to PRN"), std::string::npos)
        << bad.substr(0, 40);
    EXPECT_EQ(ConvertXMLToPRNText(bad, false), "");
  }
}

TEST_F(Converter, AMissingOrOldLibraryFailsOnceWithItsReasonThenAsAFailedConversion) {
  EXPECT_NE(Fails("<D/>").find("Can not load Glyphmorph.DLL"), std::string::npos);
  EXPECT_NE(Fails("<D/>").find("External exception converting Unfiscal commands to PRN"), std::string::npos);
  Link(fs::path(QV_BINARY_DIR) / "app" / "libGlyphmorph.so");
  EXPECT_EQ(ConvertXMLToPRNText("<D><Line>x</Line></D>", false), "") << "not bound again";
  UnloadGlyphmorph();
  fs::remove(Folder / "libGlyphmorph.so");
  Link(fs::path(QV_BINARY_DIR) / "drivers" / "glyphmorph-old" / "libGlyphmorph.so");
  EXPECT_NE(Fails("<D/>").find("Old Glyphmorph.DLL, need version 7.0.52.0 or higer"), std::string::npos);
  UnloadGlyphmorph();
  EXPECT_EQ(ConvertXMLToPRNText("<D/>", false), "") << "without raising";
}

// A driver menu's print documents through the converter, as the program wires it.
class DriverMenuPrint : public PrinterFixture {
 protected:
  void SetUp() override {
    PrinterFixture::SetUp();
    fs::create_symlink(fs::path(QV_BINARY_DIR) / "app" / "libGlyphmorph.so", Folder / "libGlyphmorph.so");
    ::setenv("QV_TEST_XML_ANSWER", (Folder / "answer.xml").c_str(), 1);
    Env->GetParamsXML = [](const std::string&, int32_t) { return std::string("<P/>"); };
    Env->XmlToPrinterText = [](const std::string& xml) { return ConvertXMLToPRNText(xml, true); };
  }
  void TearDown() override {
    ::unsetenv("QV_TEST_XML_ANSWER");
    PrinterFixture::TearDown();
  }
};

TEST_F(DriverMenuPrint, TheAnswersDocumentsBecomePrinterText) {
  test::WriteFile(Folder / "answer.xml",
                  "<R><PRINTUNFISCAL><Document><Line>Balance <B>42</B></Line></Document>"
                  "<Document><Cut/></Document></PRINTUNFISCAL></R>");
  SetLines({Line("TestPrnXml.dll", 2130, 0)});
  Start();
  EXPECT_EQ(FindPrinter("TestPrnXml.dll", 0)->GetPrinter()->PrintDriverMenuText("<MENUITEM id=\"1\"/>"),
            "Balance \x1bN42\x1bO\r\n\r\n\x1bG");
  // A document the converter cannot read fails the menu's print.
  test::WriteFile(Folder / "answer.xml", "<R><PRINTUNFISCAL><Document><Picture/></Document></PRINTUNFISCAL></R>");
  EXPECT_THROW(FindPrinter("TestPrnXml.dll", 0)->GetPrinter()->PrintDriverMenuText("<MENUITEM id=\"1\"/>"),
               ProcessErrorException);
}

}  // namespace
}  // namespace qv
