// The real program hands its callback object to the station's interface
// library (the sample plug-in of tests/drivers), which calls back into it:
// its holder, a system value, a reference item's properties, device
// references, printing on the station's receipt printer (a TCP listener) and
// on another station's printer through the cash server,
// an XML query while the program starts, and an HTTP request described
// in XML; reference items by index and GUID, its own device parameter,
// filter values, the (absent) current order, a device event and an XML
// query through the library's streams.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/peer_process.h"
#include "shell/printer_port.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace callback_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "callback-e2e-installation-key-0123456789";

TEST(CallBackEndToEnd, AnInterfaceLibraryReadsThroughTheCallbackObjectAndPrintsOnTheReceiptPrinter) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  test::TTempDir dir;
  test::TPrinterPort printer;
  const std::string db = test::MakeStationDatabase(
      dir,
      "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
      "VALUES (71, 1, 'TestIntf.dll', 0, 0, '', 0, 2100, 0, 0);\n"
      "INSERT INTO DEVICES (SIFR, GUIDSTRING, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, "
      "MODULENUM, NUMBER, MINVERSION, DEFINTFDLL, DBSTATUS) VALUES (30, '{7D0C1A52-3B44-4E1B-9C55-0A1B2C3D4E5F}', "
      "'Loyalty', 30, 3, 1, 8, '', 0, 0, 0, 10, 'TestIntf.dll', 0);\n"
      // The library's own parameter 2, a text.
      "INSERT INTO CASHPARAMS (REFN, CASH, FILENAME, NUMBER, PARNUM, VALINT, VALSTR, VALBLB, DBSTATUS) VALUES "
      "(71, 1, 'TestIntf.dll', 0, 2, 0, 'Terminal-7', NULL, 0);\n"
      "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
      "VALUES (71, 1, 'EscPrn.dll', 0, 0, '127.0.0.1', " +
          std::to_string(printer.Port) +
          ", 1180, 0, 0);\n"
          "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, "
          "DBSTATUS) VALUES (4, 'Receipt printer', 40, 3, 1, 1, 'EscPrn.dll', 0, 0, 0);\n"
          // The bar's printer, on another station of the cash group.
          "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES (2, 'Bar', 2, "
          "3, 1, 'ST02', 1, 0);\n"
          "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, "
          "DBSTATUS) VALUES (5, 'Bar printer', 50, 3, 2, 1, 'EscPrn.dll', 0, 0, 0);\n");
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  // The cash server answers "PrintJobVR" after 3 s: within a job's 20000 ms
  // and its 1000 ms more, not within 300 + 1000 ms.
  test::TPeerProcess cash(dir, "CASH", kKey,
                          {"--listen", "127.0.0.1:" + std::to_string(port), "--hold", "PrintJobVR=3000"});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  std::filesystem::create_directories(program.Folder());
  std::filesystem::create_symlink(std::filesystem::path(QV_TEST_DRIVERS_DIR) / "libTestIntf.so",
                                  std::filesystem::path(program.Folder()) / "libTestIntf.so");
  const std::string results = dir.File("callbacks.txt");
  program.Start(test::StationIni(dir, db, kKey, port), {"libPARAMORA.so", "libEscPrn.so"},
                {"TESTINTF_CALLBACKS=" + results});
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
  // The library's next timer makes its calls.
  dir.Write("callbacks.txt.go", "");
  ASSERT_TRUE(test::TProgramProcess::WaitForText(results, "xml ", kWaitMs)) << log();
  const std::string got = test::ReadFile(results);
  for (const char* expected : {
           // While the program starts, XML queries get the fixed answer.
           "xml at load <?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<QV7QueryResult Status=\"Query Executing "
           "Error\" ErrorText=\"Initialization/finalization in progress\" Processed=\"0\"/>\n",
           "holder 1 30\n",
           "no holder 0 0\n",
           "protocol 1 25\n",
           // "Loyalty" into 4 bytes: "Loya", no zero, the size 7.
           "name 1 7 Loya#\n",
           "missing 0 0 0\n",
           "code 1 30\n",
           "count 1\n",
           "resolve 0 0 4\n",
           "missing device 5 error text\n",
           "print 0 0 \n",
           "remote 0 \n",
           "remote late 5 error text\n",
           "errorInfo=\"Tag 'RequestInfo' not found\"",
           // Devices by index (all three, in the collection's order) and
           // none out of range; by GUID only the one that has it.
           "items 40 50 30 past none before none\n",
           "guid 30 unknown none empty none\n",
           // The library's own parameter: "Terminal-7" into 4 bytes, no
           // zero, the size 10; whole; nothing for a caller it does not know.
           "param text 1 10 Term#\n",
           "param whole 1 10 Terminal-7\n",
           "param no holder 0\n",
           // No filter matches: discounts 2, parameters 0.
           "filter 2 0\n",
           "order none visit none station none check item none none\n",
           "device event sent\n",
           // The query through the library's streams: the program's executor
           // answers and gives both streams back.
           "stream <?xml version=\"1.0\" encoding=\"utf-8\"?><QV7QueryResult ServerVersion=\"",
           "<CommandResult CMD=\"GetSystemInfo\" Status=\"Ok\"",
           "<Cash id=\"1\" code=\"1\" name=\"Printers\"/>",
           "</QV7QueryResult> refs 1 1\n",
           "stream without answer 0\n",
           // Running, the program's executor answers: here a request of another root.
           "xml <?xml version=\"1.0\" encoding=\"utf-8\"?><QV7QueryResult ServerVersion=\"",
           "Status=\"Query Parse Error\" ErrorText=\"Illegal main tag\"/>\n",
       })
    EXPECT_NE(got.find(expected), std::string::npos) << expected << "\n--- got:\n" << got << log();
  EXPECT_TRUE(printer.WaitFor("Printed by the plug-in\r\n", kWaitMs)) << printer.Bytes() << log();
  // The bar's printer: locked on its station for ours, the job through the
  // cash server's "PrintJobVR" (mode 3, the library's time-out).
  EXPECT_EQ(cash.WaitLine("CALL LockPrinter", kWaitMs).rfind("CALL LockPrinter 0x", 0), 0u);
  const std::string job = cash.WaitLine("CALL PrintJobVR", kWaitMs);
  EXPECT_EQ(job.rfind("CALL PrintJobVR 5 Remote-text 3 20000 0x", 0), 0u) << job;
  // The late one: asked, then the lock given back.
  EXPECT_FALSE(cash.WaitLine("CALL PrintJobVR 5 Late-text 3 300 0x", kWaitMs).empty());
  EXPECT_FALSE(cash.WaitLine("CALL UnlockPrinter", kWaitMs).empty());

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

}  // namespace callback_e2e
}  // namespace
}  // namespace qv
