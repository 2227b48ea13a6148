// The real program prints a graphic layout for its cash server: the cash
// server (qv_testpeer) sends "RPCPrintFR4Maket" with a layout stored in the
// reference database (a real SQLite file) and an order's job data (the
// checked-in fixture); our report library, loaded from the program's own
// folder, writes what it got and what its questions were answered.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace graphic_e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::Hex;

constexpr int kWaitMs = 30000;
const std::string kKey = "graphic-e2e-installation-key-0123456789";

std::string ReadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class GraphicLayoutEndToEnd : public ::testing::Test {
 protected:
  // The program with our report library beside it.
  void Start(const std::string& ini) {
    fs::create_directories(Program.Folder());
    std::ofstream(Program.Folder() + "/Repvane4.ini") << "Version=1.0.10.0\nOutputFolder=" << Dir.File("out")
                                                      << "\nPathName=Doc.Station.Name\nPathContext=71=1\n";
    Program.Start(ini, {"libRepvane4.so"});
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }
  bool WaitFor(const std::string& file, const std::string& text) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Clock::now() < deadline) {
      if (ReadBytes(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
};

TEST_F(GraphicLayoutEndToEnd, ACashServerPrintsAStoredGraphicLayoutWithAnOrdersJobData) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string db = test::MakeStationDatabase(
      Dir,
      "INSERT INTO DOCUMENTS (SIFR, NAME, CODE, STATUS, DATASOURCENAME, DBSTATUS) VALUES (5, 'Bill', 5, 3, "
      "'TOrderDataSource', 0);\n"
      "INSERT INTO MAKETS (SIFR, NAME, CODE, STATUS, DOCUMENT, FLAGS, MAKET, DBSTATUS) VALUES (3, 'Bill graphic', 3, "
      "3, 5, 2, CAST('graphic-layout-body' AS BLOB), 0);\n");
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(Dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  // The devices' log area (49) is on: the function's two lines go there.
  Start(test::StationIni(Dir, db, kKey, port));
  ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << Log();

  const std::string jobData = ReadBytes(std::string(QV_SOURCE_DIR) + "/tests/printdoc/graphic/order_jobdata.bin");
  ASSERT_FALSE(jobData.empty());
  cash.Command("call ST01 RPCPrintFR4Maket 0 3 " + Hex(jobData) + " Kitchen Reserve 2");
  EXPECT_EQ(cash.WaitLine("ANSWER RPCPrintFR4Maket", kWaitMs), "ANSWER RPCPrintFR4Maket")
      << cash.WaitLine("FAILED", 1) << Log();
  const std::string report = Dir.File("out/reports.txt");
  ASSERT_TRUE(WaitFor(report, "end\n")) << Log();
  const std::string text = ReadBytes(report);
  for (const std::string& line :
       {"printer=Kitchen\nreserve=Reserve\nflag=0\nlayout=19\ndata=" + std::to_string(jobData.size()) + "\n",
        std::string("MaketName=Bill graphic\n"), std::string("PrintCopies=2\n"), std::string("copies.bytes=3200ffff\n"),
        std::string("path=Doc.Station.Name@71=1=Printers handled=1\n")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
  EXPECT_TRUE(WaitFor(Dir.File("e2e.stk"), "RPCPrintFR4Maket(MaketID=3,PrinterName=\"Kitchen\","
                                           "ReservPrinterName=\"Reserve\",copies=\"2\""))
      << Log();
  EXPECT_TRUE(WaitFor(Dir.File("e2e.stk"), "RPCPrintFR4Maket finished")) << Log();

  // Job data that does not read fails the call with 489; the program goes on.
  cash.Command("call ST01 RPCPrintFR4Maket 0 3 0x78797a Kitchen Reserve 1");
  EXPECT_EQ(cash.WaitLine("FAILED RPCPrintFR4Maket", kWaitMs), "FAILED RPCPrintFR4Maket 489") << Log();

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

}  // namespace graphic_e2e
}  // namespace
}  // namespace qv
