// Our driver libraries as the program loads them: the parameters library
// with the station's parameter source, the file printer and the receipt
// printer writing to a file and to a TCP listener on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>

#include "base/errors/errors.h"
#include "base/log_capture.h"
#include "devices/cashlow.h"
#include "devices/paramora.h"
#include "devices/printer_fixture.h"

namespace qv {
namespace {

using test::Line;
using test::PrinterFixture;

const std::string kEsc = "\x1b";

// A TCP listener on 127.0.0.1 that takes one connection.
class TListener {
 public:
  TListener() {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(Fd, 4), 0);
    socklen_t n = sizeof a;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &n);
    Port = ntohs(a.sin_port);
  }
  ~TListener() { Close(); }
  // The bytes of the accepted connection until count have come (or 5 s passed).
  std::string Read(size_t count) {
    if (Peer < 0) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) return {};
      Peer = accept(Fd, nullptr, nullptr);
    }
    std::string got;
    char buf[256];
    while (got.size() < count) {
      pollfd p{Peer, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) break;
      ssize_t n = recv(Peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  void Close() {
    if (Peer >= 0) close(Peer);
    if (Fd >= 0) close(Fd);
    Peer = Fd = -1;
  }
  int Fd = -1, Peer = -1, Port = 0;
};

class OurDrivers : public PrinterFixture {
 protected:
  void SetUp() override {
    PrinterFixture::SetUp();
    test::WriteFile(Folder / "escape.dat",
                    "[codes]\n"
                    "BoldOn = #69 ; ESC E\n"
                    "Cut = #67 // no semicolon\n"
                    "DrawerNum = #80 ; parametrised\n"
                    "W1 = #87 ;\n"
                    "Beep = 66\n");  // no "#": not a code
  }
  std::string Print(const std::string& driver, int number, const std::string& text) {
    iCashPrinterPtr p = FindPrinter(driver, number);
    EXPECT_TRUE(p->GetPrinter()->Entries().PrintingWithRes(p->GetHandle(), text.data(),
                                                            static_cast<int32_t>(text.size())));
    return text;
  }
  TQvDrvStatus Status(const std::string& driver, int number) {
    TQvDrvStatus s = NewStatus();
    FindPrinter(driver, number)->GetStatus(s);
    return s;
  }
  // The engine's text: bold, a drawer with a parameter, a code the file
  // does not name, a cut.
  const std::string Job = "AB" + kEsc + "Ex" + kEsc + "P2" + kEsc + ";y" + kEsc + "Az" + kEsc + "C";
  const std::string Expected = "AB" + kEsc + "E\x01x" + kEsc + "p\x01\x19\xfay" + "z" + kEsc + "i";
};

TEST_F(OurDrivers, ReceiptPrinterWritesCommandsToATcpPortOnLoopback) {
  TListener listener;
  SetLines({Line("EscPrn.dll", 1180, 0, "127.0.0.1", listener.Port, {{1, (Folder / "escape.dat").string()}})});
  Start();
  EXPECT_EQ(StatusStateText(Status("EscPrn.dll", 0)), "Online");
  Print("EscPrn.dll", 0, Job);
  EXPECT_EQ(listener.Read(Expected.size()), Expected);
  // The port closes: the device goes off-line, and a job fails.
  listener.Close();
  TQvDrvStatus s = Status("EscPrn.dll", 0);
  EXPECT_EQ(StatusStateText(s), "Offline");
  EXPECT_NE(std::string(s.Text).find("127.0.0.1:"), std::string::npos) << s.Text;
  iCashPrinterPtr p = FindPrinter("EscPrn.dll", 0);
  EXPECT_FALSE(p->GetPrinter()->Entries().PrintingWithRes(p->GetHandle(), "x", 1));
  EXPECT_NE(p->GetPrinter()->DriverLastError(), "");
}

TEST_F(OurDrivers, ReceiptPrinterAnswersItsStatusWhileItPrints) {
  TListener listener;
  SetLines({Line("EscPrn.dll", 1180, 0, "127.0.0.1", listener.Port)});
  Start();
  // More than the connection holds: the job waits until the listener reads.
  const std::string job(16 << 20, 'a');
  std::atomic<bool> done{false};
  iCashPrinterPtr p = FindPrinter("EscPrn.dll", 0);
  std::thread print([&] {
    EXPECT_TRUE(p->GetPrinter()->Entries().PrintingWithRes(p->GetHandle(), job.data(),
                                                            static_cast<int32_t>(job.size())));
    done = true;
  });
  bool sawBusy = false;
  for (int i = 0; i < 500 && !sawBusy && !done; ++i) {
    sawBusy = StatusStateText(Status("EscPrn.dll", 0)) == "Busy";
    if (!sawBusy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(listener.Read(job.size()).size(), job.size());
  print.join();
  EXPECT_TRUE(sawBusy);
  EXPECT_EQ(StatusStateText(Status("EscPrn.dll", 0)), "Online");
}

TEST_F(OurDrivers, PrintersWriteToTheirFiles) {
  // Printouts lie beside the libraries; reference data names a file, not a place.
  SetLines({Line("EscPrn.dll", 1180, 0, "esc.prn", 0, {{1, (Folder / "escape.dat").string()}}),
            Line("FilePrn.dll", 1180, 1, "plain.prn"), Line("FilePrn.dll", 1180, 2, (Folder / "x.prn").string()),
            Line("FilePrn.dll", 1180, 3), Line("FilePrn.dll", 1180, 4, "../x.prn"), Line("FilePrn.dll", 1180, 5, "link")});
  std::filesystem::create_directory(Folder / "printouts");
  std::filesystem::create_symlink(Folder / "elsewhere", Folder / "printouts" / "link");
  const std::filesystem::path esc = Folder / "printouts" / "esc.prn", plain = Folder / "printouts" / "plain.prn";
  Start();
  EXPECT_EQ(StatusStateText(Status("EscPrn.dll", 0)), "Online");
  Print("EscPrn.dll", 0, Job);
  Print("EscPrn.dll", 0, "2");
  EXPECT_EQ(test::ReadFile(esc), Expected + "2");
  // The file printer keeps the text as it comes; each device its own file.
  Print("FilePrn.dll", 1, Job);
  EXPECT_EQ(test::ReadFile(plain), Job);
  // A path, a name that leaves the folder, a link, or no name: off-line.
  for (int number : {2, 4, 5}) EXPECT_EQ(StatusStateText(Status("FilePrn.dll", number)), "Offline") << number;
  EXPECT_FALSE(std::filesystem::exists(Folder / "x.prn"));
  EXPECT_FALSE(std::filesystem::exists(Folder / "elsewhere"));
  TQvDrvStatus none = Status("FilePrn.dll", 3);
  EXPECT_EQ(StatusStateText(none), "Offline");
  EXPECT_NE(std::string(none.Text).find("no output configured"), std::string::npos) << none.Text;
}

// The program names the folder of printouts (the station's data folder's);
// a name that is no absolute path leaves them beside the libraries.
TEST_F(OurDrivers, PrintoutsGoToTheFolderTheProgramNames) {
  SetLines({Line("FilePrn.dll", 1180, 0, "kitchen.prn"),
            Line("EscPrn.dll", 1180, 1, "receipt.prn", 0, {{1, (Folder / "escape.dat").string()}})});
  std::filesystem::create_directory(Folder / "data");
  Start();
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {(Folder / "data" / "printouts").string(), Folder / "data" / "printouts"},
      {"data/printouts", Folder / "printouts"},
  };
  for (const auto& [named, folder] : cases) {
    SCOPED_TRACE(named);
    ::setenv(QV_PRINTOUT_FOLDER_ENV, named.c_str(), 1);
    EXPECT_EQ(StatusStateText(Status("FilePrn.dll", 0)), "Online");
    Print("FilePrn.dll", 0, Job);
    Print("EscPrn.dll", 1, Job);
    EXPECT_EQ(test::ReadFile(folder / "kitchen.prn"), Job);
    EXPECT_EQ(test::ReadFile(folder / "receipt.prn"), Expected);
  }
  ::unsetenv(QV_PRINTOUT_FOLDER_ENV);
}

TEST_F(OurDrivers, ParameterSourceAnswersTheHostAndTheLinesParameters) {
  // A parameter's number and text each as stored.
  SetLines({Line("EscPrn.dll", 1180, 0, "127.0.0.1", 9100, {{1, "esc.txt"}, {4, TDeviceParam(17, "seventeen")}, {6, TDeviceParam(0, "\x01" "2", "hi")}}),
                Line("FilePrn.dll", 1180, 1, "")});
  struct TCase {
    const char* Driver;
    int Number, Id;
    bool Answers;
    const char* Text;
    int Value;
  };
  const TCase cases[] = {
      {"EscPrn.dll", 0, -1, true, "127.0.0.1", 9100},  {"libEscPrn.so", 0, -1, true, "127.0.0.1", 9100},
      {"escprn.DLL", -1, 4, true, "seventeen", 17},     {"EscPrn.dll", 0, 1, true, "esc.txt", 0},
      {"EscPrn.dll", 0, 5, false, "", 0},               {"EscPrn.dll", 0, -15, false, "", 0},
      {"EscPrn.dll", 1, -1, false, "", 0},              {"FilePrn.dll", 1, -1, true, "", 0},
      {"Other.dll", 0, -1, false, "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Driver) + " " + std::to_string(c.Id));
    int32_t value = -7;
    std::string text;
    EXPECT_EQ(LowLevel->GetParamValue(c.Driver, c.Number, c.Id, value, text), c.Answers);
    if (c.Answers) {
      EXPECT_EQ(text, c.Text);
      EXPECT_EQ(value, c.Value);
    }
  }
  // Through the library, a text that fills the buffer has no terminator.
  ASSERT_TRUE(BindParamora());
  LowLevel->RegisterCashParamsCallback();
  auto get = TestEntry<TQvParamoraGetParamValue>("libPARAMORA.so", "GetParamValue");
  ASSERT_NE(get, nullptr);
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  int32_t value = 0;
  EXPECT_EQ(get("EscPrn.dll", 0, QV_PARAM_HOST, &value, buffer, 4), 1);
  EXPECT_EQ(std::string(buffer, 8), "127.xxxx");
  EXPECT_EQ(get("EscPrn.dll", 0, QV_PARAM_HOST, &value, buffer, 8), 1);
  EXPECT_EQ(std::string(buffer, 8), "127.0.0.");
  // A blob parameter's bytes by pointer and count; no bytes for another.
  std::string bytes;
  EXPECT_TRUE(ParamsGetParamBlob("libEscPrn.so", 0, 6, bytes));
  EXPECT_EQ(bytes, "hi");
  EXPECT_FALSE(ParamsGetParamBlob("libEscPrn.so", 0, 4, bytes));
  EXPECT_EQ(get("EscPrn.dll", 0, 6, &value, buffer, 8), 1);
  EXPECT_EQ(std::string(buffer, 2), "\x01" "2");
  EXPECT_EQ(value, 0);
}

// A source that translates into capitals.
int32_t Capitals(void*, const char* driver, int32_t, int32_t, int32_t*, char* text, int32_t size) {
  if (std::string(driver) != "*Translate") return 0;
  for (int32_t i = 0; i < size && text[i]; ++i) text[i] = static_cast<char>(std::toupper(text[i]));
  return 1;
}

TEST_F(OurDrivers, TranslationThroughTheParametersLibrary) {
  // Without the library a text stays.
  EXPECT_EQ(ParamsTranslate("Cash In/Out"), "Cash In/Out");
  ParamoraInit(&Capitals, nullptr);
  EXPECT_EQ(ParamsTranslate("Cash In/Out"), "CASH IN/OUT");
  EXPECT_EQ(ParamsTranslate(""), "");
  // A long text is translated from its first 255 characters.
  EXPECT_EQ(ParamsTranslate(std::string(300, 'a')), std::string(255, 'A'));
  // A source that does not answer leaves the text.
  LowLevel->RegisterCashParamsCallback();
  EXPECT_EQ(ParamsTranslate("Voids"), "Voids");
}

TEST(Dialogs, EveryDialogIsLoggedAndAnswersNoButton) {
  auto log = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, log);
  InitParamora();
  EXPECT_EQ(MessageDlg("Paper out", 1, 4, 0), 255);
  // The scope markers' area is off unless asked for.
  EXPECT_EQ(log->Count("Show message dialog: Paper out"), 1);
  EXPECT_EQ(log->Count("MessageDlg("), 0);
  ClearErrorSpecials(kLogAreaDialogs);
  EXPECT_EQ(MessageDlgEx("Cover open", 2, 4, "Printer"), 255);
  EXPECT_EQ(MessageDlgPos("Jam", 1, 4, 0, 10, 20), 255);
  IgnoreError(kLogAreaDialogs);
  AttachLogFileInterface(0, nullptr);
  std::string text = log->Get();
  size_t at = 0;
  for (const char* line : {"start MessageDlgEx(Cover open, 2)", "Show message dialog: Cover open",
                           "end MessageDlgEx(Cover open, 2)", "start MessageDlgPos(Jam, 10, 20)",
                           "Show message dialog: Jam", "end MessageDlgPos(Jam, 10, 20)"}) {
    size_t p = text.find(line, at);
    ASSERT_NE(p, std::string::npos) << line << " in\n" << text;
    at = p + 1;
  }
}

TEST(OperationNames, TwentyEightNamesByCapabilityBit) {
  EXPECT_STREQ(FiscalOperationName(0), "Unfiscal document");
  EXPECT_STREQ(FiscalOperationName(8), "Program printer");
  EXPECT_STREQ(FiscalOperationName(27), "Get Fiscal Data");
  EXPECT_STREQ(FiscalOperationName(28), "");
  EXPECT_STREQ(FiscalOperationName(-1), "");
}

}  // namespace
}  // namespace qv
