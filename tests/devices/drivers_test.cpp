// Our driver libraries as the program loads them: the parameters library
// with the station's parameter source, the file printer and the receipt
// printer writing to files and to TCP ports of this machine.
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
#include <cstring>
#include <memory>
#include <thread>

#include "base/errors/errors.h"
#include "base/log_capture.h"
#include "devices/cashlow.h"
#include "devices/paramora.h"
#include "devices/printer_fixture.h"
#include "shell/printer_port.h"

namespace qv {
namespace {

using test::Line;
using test::PrinterFixture;
using test::ClosedPort;
using test::ListenAgain;
using test::TDeafPort;
using test::TPrinterPort;

const std::string kEsc = "\x1b";

// Takes the connections waiting at a listening socket, in order, and reads
// them until count bytes have come (or nothing came for 5 s).
std::string TakeAll(int listener, size_t count) {
  std::string got;
  while (got.size() < count) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) break;
    char buf[65536];
    for (;;) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 5000) != 1) break;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
      if (got.size() >= count) break;
    }
    close(c);
  }
  return got;
}

class OurDrivers : public PrinterFixture {
 protected:
  void SetUp() override {
    PrinterFixture::SetUp();
    Escapes = Folder / "escape.dat";
    // The demo's codes, a line with "//" as its terminator and one without
    // "#" (no code).
    test::WriteFile(Escapes, "[codes]\n"
                             "W1 = #65 ;\nW2 = #66 ;\nH1 = #67 ;\nH2 = #68 ;\nColor1 = #69 ;\nColor2 = #70 ;\n"
                             "Cut = #71 // no semicolon\nDrawer = #72 ;\nBeep = 73\nDrawerNum = #80 ; parametrised\n"
                             "BoldOn = #78 ;\nBoldOff = #79 ;\nUnderlineOn = #63 ;\nUnderlineOff = #64 ;\n");
  }
  // A receipt printer line printing into its own file, with parameters.
  TCashConfig EscLine(int number, std::map<int, TDeviceParam> params = {}) {
    params[1] = Escapes.string();
    return Line("EscPrn.dll", 1180, number, "esc" + std::to_string(number) + ".prn", 0, params);
  }
  TCashConfig EscNetLine(int number, const std::string& host, int port, std::map<int, TDeviceParam> params = {}) {
    params[1] = Escapes.string();
    return Line("EscPrn.dll", 1180, number, host, port, params);
  }
  // The print engine's text: each <Name> or <Name parameter> the code of
  // that name (ESC and its byte; from "P" on, the parameter and ESC ";").
  static std::string Engine(const std::string& tagged) {
    static const std::map<std::string, char> kCodes = {
        {"W1", 65},     {"W2", 66},      {"H1", 67},     {"H2", 68},          {"Color1", 69},      {"Color2", 70},
        {"Cut", 71},    {"Drawer", 72},  {"Beep", 73},   {"DrawerNum", 80},   {"BoldOn", 78},      {"BoldOff", 79},
        {"UnderlineOn", 63}, {"UnderlineOff", 64}};
    std::string out;
    for (size_t i = 0; i < tagged.size();) {
      size_t close = tagged.find('>', i);
      if (tagged[i] != '<' || close == std::string::npos) {
        out += tagged[i++];
        continue;
      }
      std::string tag = tagged.substr(i + 1, close - i - 1), param;
      if (size_t blank = tag.find(' '); blank != std::string::npos) {
        param = tag.substr(blank + 1);
        tag.resize(blank);
      }
      const char code = kCodes.at(tag);
      out += kEsc + code;
      if (code >= 'P') out += param + kEsc + ";";
      i = close + 1;
    }
    return out;
  }
  // What the driver wrote for one job into the device's file.
  std::string Printed(int number, const std::string& text) {
    const std::filesystem::path file = Folder / "printouts" / ("esc" + std::to_string(number) + ".prn");
    const size_t before = test::ReadFile(file).size();
    iCashPrinterPtr p = FindPrinter("EscPrn.dll", number);
    EXPECT_TRUE(p->GetPrinter()->Entries().PrintingWithRes(p->GetHandle(), text.data(),
                                                            static_cast<int32_t>(text.size())));
    return test::ReadFile(file).substr(before);
  }
  TQvDrvStatus Status(const std::string& driver, int number) {
    TQvDrvStatus s = NewStatus();
    FindPrinter(driver, number)->GetStatus(s);
    return s;
  }
  // A job as the program runs it on a locked device; the failure's text
  // (empty when it printed).
  std::string Job(int number, const std::string& text) {
    TPrinter* p = FindPrinter("EscPrn.dll", number)->GetPrinter();
    EXPECT_TRUE(p->Lock("CASH", "POS1"));
    std::string failure;
    try {
      p->SendJob(text, false, nullptr, 0);
    } catch (const ProcessErrorException& e) {
      failure = std::to_string(e.ErrorCode) + " " + PlainErrorText(e.what());
    }
    p->Unlock("CASH");
    return failure;
  }
  std::filesystem::path Escapes;
};

// One ESC "!" mode byte: each command sets or clears its own bit of it (bold
// 0x08, double height 0x10, double width 0x20, underline 0x80); a job starts
// from none and sets none back when it leaves any on. The job's last line
// ends right after its text, before the codes after it, so that it prints
// in its own mode.
TEST_F(OurDrivers, PrintModesShareOneModeByte) {
  SetLines({EscLine(0)});
  Start();
  const std::pair<const char*, std::string> cases[] = {
      {"<BoldOn>A<W1><H1>BIG<H2><W2>b",
       "\x1b!\x08" "A\x1b!\x28\x1b!\x38" "BIG\x1b!\x28\x1b!\x08" "b\n" + std::string("\x1b!\0", 3)},
      {"<W1>TOTAL<W2>", "\x1b!\x20TOTAL\n" + std::string("\x1b!\0", 3)},
      {"<UnderlineOn><BoldOn>u<UnderlineOff>b<BoldOff>",
       "\x1b!\x80\x1b!\x88u\x1b!\x08" "b\n" + std::string("\x1b!\0", 3)},
      {"<H2>plain", std::string("\x1b!\0", 3) + "plain\n"},
      {"<H1>tall", "\x1b!\x10tall\n" + std::string("\x1b!\0", 3)},  // nothing left on by the job before
      {"<Color1>r<Color2><Drawer><DrawerNum 2><Beep>x",
       std::string("\x1br\x01r\x1br\0\x1bp\0\x19\xfa\x1bp\x01\x19\xfax\n", 19)},  // a code the file lacks: nothing
  };
  for (const auto& [tagged, bytes] : cases) EXPECT_EQ(Printed(0, Engine(tagged)), bytes) << tagged;
}

// The cut feeds the last lines past the cutter first: parameter 4 lines
// (default 4), none with 0.
TEST_F(OurDrivers, TheCutFeedsThePaperPastTheCutterFirst) {
  SetLines({EscLine(0), EscLine(1, {{4, "7"}}), EscLine(2, {{4, "0"}})});
  Start();
  const std::string text = Engine("Thank you!\r\n<Cut>");
  EXPECT_EQ(Printed(0, text), "Thank you!\r\n\x1b" "d\x04\x1bi");
  EXPECT_EQ(Printed(1, text), "Thank you!\r\n\x1b" "d\x07\x1bi");
  EXPECT_EQ(Printed(2, text), "Thank you!\r\n\x1bi");
  // A last line without its line end: the feed prints it; without a feed the
  // job's line end comes before the cut, so the line stays on this ticket.
  const std::string open = Engine("Thank you!<Cut>");
  EXPECT_EQ(Printed(0, open), "Thank you!\x1b" "d\x04\x1bi");
  EXPECT_EQ(Printed(2, open), "Thank you!\n\x1bi");
}

// Parameter 2 names the printer's code page (selected with ESC "t" and the
// table number, or the number after ":"), parameter 3 that of the texts
// (default 1251; 65001 UTF-8); a character the printer lacks prints "?".
// Without parameter 2 the texts go as they come.
TEST_F(OurDrivers, TextReachesThePrinterInItsCodePage) {
  struct Case {
    std::map<int, TDeviceParam> Params;
    std::string Text, Bytes;
  } cases[] = {
      {{{2, "1252"}, {3, "65001"}}, "Entrecôte grillée", "\x1bt\x10" "Entrec\xf4te grill\xe9" "e\n"},
      {{{2, "1251"}}, "\xc1\xee\xf0\xf9", "\x1bt\x2e\xc1\xee\xf0\xf9\n"},
      {{{2, "1251"}, {3, "65001"}}, "Борщ с пампушками",
       "\x1bt\x2e\xc1\xee\xf0\xf9 \xf1 \xef\xe0\xec\xef\xf3\xf8\xea\xe0\xec\xe8\n"},
      {{{2, "866"}}, "\xc1\xee\xf0\xf9", "\x1bt\x11\x81\xae\xe0\xe9\n"},
      {{{2, "1252"}, {3, "65001"}}, "Борщ 5€", "\x1bt\x10???? 5\x80\n"},
      {{{2, "866:59"}, {3, "65001"}}, "Щи", "\x1bt\x3b\x99\xa8\n"},
      {{{3, "65001"}}, "Entrecôte", "Entrecôte\n"},
      {{{2, "1252"}, {3, "65001"}}, Engine("<BoldOn>Crème brûlée<BoldOff>"),
       "\x1bt\x10\x1b!\x08" "Cr\xe8me br\xfbl\xe9" "e\n" + std::string("\x1b!\0", 3)},
  };
  std::vector<TCashConfig> lines;
  for (size_t i = 0; i < std::size(cases); ++i) lines.push_back(EscLine(int(i), cases[i].Params));
  SetLines(lines);
  Start();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Printed(int(i), cases[i].Text), cases[i].Bytes) << i;
}

// A code page the driver does not serve keeps the device from starting:
// it is off-line, and its status, its start failure and every job name the
// parameter, the value and the pages served; no job prints in the wrong
// characters, and the driver is never handed a handle it did not give.
TEST_F(OurDrivers, AnUnservedCodePageKeepsTheDeviceOffline) {
  const std::string served = "437, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 865, 866, 869, 1250, 1251, "
                             "1252, 1253, 1254, 1255, 1256, 1257";
  const struct {
    std::map<int, TDeviceParam> Params;
    std::string Why;
  } cases[] = {
      {{{2, "1234"}}, "the printer's code page (parameter 2) \"1234\" is not served; served: " + served + ", or none"},
      {{{2, "866x"}}, "the printer's code page (parameter 2) \"866x\" is not served; served: " + served + ", or none"},
      {{{2, "1252"}, {3, "utf8"}},
       "the code page of the texts (parameter 3) \"utf8\" is not served; served: 65001 (UTF-8), " + served},
      {{{2, "866:300"}},
       "the printer's code page (parameter 2) \"866:300\" has a table that is no byte (0 to 255 after \":\")"},
  };
  std::vector<TCashConfig> lines;
  for (size_t i = 0; i < std::size(cases); ++i) lines.push_back(EscLine(int(i), cases[i].Params));
  SetLines(lines);
  Start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Why);
    const int number = int(i);
    const std::string device = "EscPrn.dll#" + std::to_string(number + 1);
    const std::string failure = "its driver's start (InitDevice) failed: " + cases[i].Why;
    TPrinter* p = FindPrinter("EscPrn.dll", number)->GetPrinter();
    EXPECT_EQ(p->StartFailure(), failure);
    TQvDrvStatus s = Status("EscPrn.dll", number);
    EXPECT_EQ(StatusStateText(s), "Offline");
    EXPECT_EQ(std::string(s.Text), device + " is not started: " + failure);
    EXPECT_EQ(Job(number, "x"), "3518 Error printing to printer " + device + ": not started: " + failure);
  }
  // An older caller's record of 16 bytes gets the state and no text.
  TQvDrvStatus small = NewStatus();
  small.Size = 16;
  FindPrinter("EscPrn.dll", 0)->GetStatus(small);
  EXPECT_EQ(small.Offline, 1);
  EXPECT_EQ(small.Text[0], '\0');
}

// A network printer by its host name and port: each job has a connection of
// its own, and the status asks the port whether it takes one.
TEST_F(OurDrivers, ReceiptPrinterServesAHostByNameAndPort) {
  auto printer = std::make_unique<TPrinterPort>();
  const int port = printer->Port;
  SetLines({EscNetLine(0, "localhost", port)});
  Start();
  EXPECT_EQ(StatusStateText(Status("EscPrn.dll", 0)), "Online");
  const std::string first = Engine("<BoldOn>Table 7<BoldOff>\r\n"), second = Engine("<Cut>");
  EXPECT_EQ(Job(0, first), "");
  EXPECT_EQ(Job(0, second), "");
  const std::string expected = "\x1b!\x08Table 7" + std::string("\x1b!\0", 3) + "\r\n\x1b" "d\x04\x1bi";
  EXPECT_TRUE(printer->WaitFor(expected, 5000)) << printer->Bytes();
  // The printer goes away: the status says why, and so does a job.
  printer.reset();
  TQvDrvStatus s = Status("EscPrn.dll", 0);
  EXPECT_EQ(StatusStateText(s), "Offline");
  EXPECT_NE(std::string(s.Text).find("localhost:" + std::to_string(port) + ": Connection refused"), std::string::npos)
      << s.Text;
  EXPECT_NE(Job(0, "x"), "");
}

// A job that cannot be printed fails with the device's configured name, its
// host and port and the system's reason; the device grid shows the failure
// until the printer is ready again.
TEST_F(OurDrivers, AFailedJobSaysWhichPrinterWhereAndWhy) {
  TDeafPort off(false), stuck(true);
  const int closed = ClosedPort();
  SetLines({EscNetLine(0, "127.0.0.1", closed), EscNetLine(1, "127.0.0.1", off.Port, {{5, "300"}}),
            EscNetLine(2, "127.0.0.1", stuck.Port, {{6, "300"}})});
  for (int i = 0; i < 3; ++i) {
    TStationDevice d;
    d.Ident = 10 + i;
    d.Name = "Kitchen " + std::to_string(i + 1);
    d.Module = "EscPrn.dll";
    d.ModuleNum = i;
    Data.Devices.push_back(d);
  }
  Start();
  // More than the connection holds, for the printer that takes nothing.
  const std::string big(32 << 20, 'a');
  const struct {
    int Number, Port;
    std::string Text, Reason;
  } cases[] = {
      {0, closed, "x", "Connection refused"},
      {1, off.Port, "x", "Connection timed out"},
      {2, stuck.Port, big, "write timed out (nothing taken for 300 ms)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reason);
    const std::string expected = "3518 Error printing to printer EscPrn.dll#" + std::to_string(c.Number + 1) +
                                 " (Kitchen " + std::to_string(c.Number + 1) + "): 127.0.0.1:" +
                                 std::to_string(c.Port) + ": " + c.Reason;
    EXPECT_EQ(Job(c.Number, c.Text), expected);
    TKnownDeviceState known = FindPrinter("EscPrn.dll", c.Number)->GetPrinter()->KnownState();
    EXPECT_EQ(known.State, "Failure");
    EXPECT_EQ("3518 " + known.Problem, expected);
    EXPECT_GT(known.At, 0);
  }
  EXPECT_EQ(GetPrintersGridText(2, 4), "Failure");  // the first line is the last row
  EXPECT_EQ(GetPrintersGridText(2, 6), "Kitchen 1");
  EXPECT_NE(GetPrintersGridText(2, 7).find("Connection refused"), std::string::npos);
}

// A printer nothing was heard of yet is off-line, with no time; one that
// comes back shows as ready at the next status request, or at the next job,
// whichever comes first.
TEST_F(OurDrivers, APrinterThatComesBackShowsReadyAtOnce) {
  const int port = ClosedPort();
  SetLines({EscNetLine(0, "127.0.0.1", port)});
  Start();
  TPrinter* p = FindPrinter("EscPrn.dll", 0)->GetPrinter();
  EXPECT_EQ(GetPrintersGridText(0, 4), "Offline");
  EXPECT_EQ(GetPrintersGridText(0, 5), "");
  TQvDrvStatus last = NewStatus();
  p->GetLastStatus(last);
  EXPECT_EQ(StatusStateText(last), "Offline");
  EXPECT_EQ(p->LastStatusTime(), 0);
  EXPECT_NE(Job(0, "x"), "");
  EXPECT_EQ(GetPrintersGridText(0, 4), "Failure");
  {
    SCOPED_TRACE("back for a status request");
    int fd = ListenAgain(port);
    EXPECT_EQ(StatusStateText(Status("EscPrn.dll", 0)), "Online");
    EXPECT_EQ(GetPrintersGridText(0, 4), "Online");
    EXPECT_EQ(GetPrintersGridText(0, 7), "");
    close(fd);
  }
  EXPECT_NE(Job(0, "x"), "");
  EXPECT_EQ(p->KnownState().State, "Failure");
  {
    SCOPED_TRACE("back for a job");
    int fd = ListenAgain(port);
    EXPECT_EQ(Job(0, "x"), "");
    EXPECT_EQ(GetPrintersGridText(0, 4), "Online");
    EXPECT_EQ(GetPrintersGridText(0, 7), "");
    close(fd);
  }
}

// A printer whose system acknowledges late (it reads nothing, so a job's
// bytes wait for the system's delayed acknowledgement): every job waits for
// its acknowledgement, also the ones that sleep for it at once once the
// first ones found the printer slow, and all of them go on one connection
// (what wakes a sleeping job leaves nothing on it that the next job's look
// at the connection could take for its end).
TEST_F(OurDrivers, JobsWaitingForLateAcknowledgementsKeepTheirConnection) {
  TDeafPort printer(true);
  SetLines({EscNetLine(0, "127.0.0.1", printer.Port)});
  Start();
  // The system acknowledges its first jobs at once (up to 16 segments of a
  // new connection); the ones after wait for its delayed acknowledgement.
  std::string sent;
  for (int i = 0; i < 24; ++i) {
    const std::string text = "job " + std::to_string(i) + "\r\n";
    ASSERT_EQ(Job(0, text), "") << i;
    sent += text;
  }
  EXPECT_EQ(TakeAll(printer.Fd, sent.size()), sent);
  pollfd another{printer.Fd, POLLIN, 0};
  EXPECT_EQ(poll(&another, 1, 0), 0) << "the jobs took more than one connection";
}

TEST_F(OurDrivers, ReceiptPrinterAnswersItsStatusWhileItPrints) {
  // A printer that reads only once the test has seen it busy.
  TDeafPort printer(true);
  SetLines({EscNetLine(0, "127.0.0.1", printer.Port)});
  Start();
  // More than the connection holds: the job waits until the port reads.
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
  // The job and the line end that ends its last line.
  const std::string got = TakeAll(printer.Fd, job.size() + 1);
  EXPECT_EQ(got.size(), job.size() + 1);
  EXPECT_TRUE(got == job + "\n") << "the job's bytes changed on the way";
  print.join();
  EXPECT_TRUE(sawBusy);
  EXPECT_EQ(StatusStateText(Status("EscPrn.dll", 0)), "Online");
}

TEST_F(OurDrivers, PrintersWriteToTheirFiles) {
  // Printouts lie beside the libraries; reference data names a file, not a place.
  SetLines({EscLine(0), Line("FilePrn.dll", 1180, 1, "plain.prn"), Line("FilePrn.dll", 1180, 2, (Folder / "x.prn").string()),
            Line("FilePrn.dll", 1180, 3), Line("FilePrn.dll", 1180, 4, "../x.prn"), Line("FilePrn.dll", 1180, 5, "link")});
  std::filesystem::create_directory(Folder / "printouts");
  std::filesystem::create_symlink(Folder / "elsewhere", Folder / "printouts" / "link");
  Start();
  EXPECT_EQ(StatusStateText(Status("EscPrn.dll", 0)), "Online");
  const std::string job = Engine("AB<BoldOn>x<DrawerNum 2>y<Cut>");
  const std::string expected = "AB\x1b!\x08x\x1bp\x01\x19\xfay\x1b" "d\x04\x1bi" + std::string("\x1b!\0", 3);
  EXPECT_EQ(Printed(0, job) + Printed(0, "2"), expected + "2\n");
  // The file printer keeps the text as it comes, each job ending its last
  // line; each device its own file.
  iCashPrinterPtr plain = FindPrinter("FilePrn.dll", 1);
  for (const std::string& text : {job, std::string("second\r\n"), std::string("third")})
    EXPECT_TRUE(plain->GetPrinter()->Entries().PrintingWithRes(plain->GetHandle(), text.data(), int32_t(text.size())));
  EXPECT_EQ(test::ReadFile(Folder / "printouts" / "plain.prn"), job + "\nsecond\r\nthird\n");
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
  SetLines({Line("FilePrn.dll", 1180, 0, "kitchen.prn"), Line("EscPrn.dll", 1180, 1, "receipt.prn", 0, {{1, Escapes.string()}})});
  std::filesystem::create_directory(Folder / "data");
  Start();
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {(Folder / "data" / "printouts").string(), Folder / "data" / "printouts"},
      {"data/printouts", Folder / "printouts"},
  };
  const std::string job = Engine("A<W1>B<W2>");
  for (const auto& [named, folder] : cases) {
    SCOPED_TRACE(named);
    ::setenv(QV_PRINTOUT_FOLDER_ENV, named.c_str(), 1);
    EXPECT_EQ(StatusStateText(Status("FilePrn.dll", 0)), "Online");
    for (const char* driver : {"FilePrn.dll", "EscPrn.dll"}) {
      iCashPrinterPtr p = FindPrinter(driver, driver[0] == 'F' ? 0 : 1);
      EXPECT_TRUE(p->GetPrinter()->Entries().PrintingWithRes(p->GetHandle(), job.data(), int32_t(job.size())));
    }
    EXPECT_EQ(test::ReadFile(folder / "kitchen.prn"), job + "\n");
    EXPECT_EQ(test::ReadFile(folder / "receipt.prn"), "A\x1b!\x20" + std::string("B\n\x1b!\0", 5));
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
