// What a start tells the operator, through the program started as the unit
// that /install writes starts it (service mode: the configuration file
// named, systemd's notification socket, which the test reads): a part of the
// station that does not serve (the HTTPS port in use, a device that does not
// start, the network kernel not configured, a printer code page the driver
// does not serve) reaches standard error (the journal) and the status line
// besides the log, naming the setting to change; a users file's line that cannot be used, a section or key the
// program does not read and a system parameter 82 that disagrees with the
// system code page are each named once, in one warning; with parameter 82
// matching, Cyrillic names come through the XML API exact.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace startreport_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "startreport-e2e-installation-key-01234";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The demo station DEMO on the demo databases (extraSql run after the
// demo's reference data), its cash server a test peer, started as the unit
// starts it with the [Config] lines given and the further sections given.
class StartReport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("sqlite3")) GTEST_SKIP() << "no sqlite3 shell installed";
  }
  void Start(const std::string& extraSql, const std::string& config, const std::string& sections = "",
             const char* driver = nullptr, const std::vector<std::string>& env = {},
             const std::string& kernelSection = "KESTRIX", bool ownAddress = true) {
    const std::string src = QV_SOURCE_DIR, db = Dir.File("db");
    std::filesystem::create_directories(db);
    const std::string extra = Dir.Write("extra.sql", extraSql);
    for (const auto& [file, scripts] :
         {std::pair<std::string, std::string>{"refsdata.udb", "src/db/sqlrefs/sql/refsBase.sql examples/demo-refs.sql " + extra},
          {"local_db.abs.SQLite", "src/db/sqlrefs/sql/localDB.sql examples/demo-local.sql"}}) {
      const std::string cmd = "cd " + src + " && cat " + scripts + " | " QV_SQLITE_SHELL " " + db + "/" + file;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const int port = CashPort ? CashPort : test::FreePort();
    if (!Own) Own = test::FreePort();
    // Without a cash server its address is one where nothing listens.
    if (CashPort == 0) {
      Cash = std::make_unique<test::TPeerProcess>(Dir, "CARVANE", kKey,
                                                  std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
      ASSERT_EQ(Cash->Port, port);
    }
    const std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    Ini = Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nSystemCodePage=1251\nERRORLOG=" +
                                      Dir.File("e2e.stk") + "\nBasePath=" + db + "\n" + config +
                                      "[UPDATE]\nNoUpdate=1\n[" + kernelSection + "]\nKeyFile=" + key + "\n" +
                                      (ownAddress ? "DEMO=127.0.0.1:" + std::to_string(Own) + "\n" : std::string()) +
                                      "CARVANE=127.0.0.1:" + std::to_string(port) + "\n" + sections);
    // As the unit's ExecStart: the configuration file, no run-mode switch.
    if (driver)
      Program.StartWith({"/ininame:" + Ini}, {"libPARAMORA.so", "libEscPrn.so", "libFilePrn.so", driver}, env);
    else
      Program.StartWith({"/ininame:" + Ini}, {"libPARAMORA.so", "libEscPrn.so", "libFilePrn.so"}, env);
  }
  // Every notification until READY=1 (empty when it never came).
  std::vector<std::string> UntilReady() {
    std::vector<std::string> seen;
    for (std::string m; !(m = Program.Notify.Receive(kWaitMs)).empty();) {
      seen.push_back(m);
      if (m == "READY=1") return seen;
    }
    return {};
  }
  // The answer document of a request a station sends through "VarRecExecuteXML".
  std::string Ask(const std::string& request) {
    test::TPeerProcess pos(Dir, "POS1", kKey, {"--peer", "DEMO=127.0.0.1:" + std::to_string(Own)});
    pos.Command("call DEMO VarRecExecuteXML 1 " + test::Hex(request) + " 0x 0");
    const std::string line = pos.WaitLine("ANSWER VarRecExecuteXML", kWaitMs);
    const std::string prefix = "ANSWER VarRecExecuteXML 0 0x";
    EXPECT_EQ(line.find(prefix), 0u) << line << Log();
    std::string document;
    for (size_t i = prefix.size(); i + 1 < line.size(); i += 2) document += char(std::stoi(line.substr(i, 2), nullptr, 16));
    return document;
  }
  // The name of the menu item with that code as the XML API gives it.
  std::string MenuName(const std::string& code) {
    const std::string answer = Ask("<QV7Query><QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" "
                                   "PropMask=\"{Name,Code}\" OnlyActive=\"1\"/></QV7Query>");
    pugi::xml_document doc;
    if (!doc.load_string(answer.c_str())) return "unreadable: " + answer;
    for (pugi::xml_node item : doc.child("QV7QueryResult").child("CommandResult").child("QV7Reference").child("Items").children("Item"))
      if (code == item.attribute("Code").value()) return item.attribute("Name").value();
    return "none: " + answer;
  }
  void Stop() {
    ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
    EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
  }
  std::string Err() { return test::ReadFile(Dir.File("err.log")); }
  std::string Log() { return Err() + test::ReadFile(Dir.File("e2e.stk")); }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
  std::unique_ptr<test::TPeerProcess> Cash;
  std::string Ini;
  int Own = 0;       // the station's own port; set before Start: that one
  int CashPort = 0;  // set before Start: the cash server's address, no cash server started
};

// The station's HTTPS port is taken by another program: the station starts
// and prints, and standard error and the status line say that the HTTPS
// server does not serve, why, and that the port is the station's
// HTTPSERVPORT in the reference data.
TEST_F(StartReport, AnHttpsPortInUseIsToldOnStandardErrorAndInTheStatus) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int taken = ntohs(addr.sin_port);
  Start("UPDATE CASHES SET HTTPSERVPORT = " + std::to_string(taken) + ", HTTPBINDADDR = '127.0.0.1' WHERE NETNAME = 'DEMO';\n",
        "");
  const std::vector<std::string> seen = UntilReady();
  ASSERT_FALSE(seen.empty()) << Log();
  std::string status;
  for (const std::string& m : seen)
    if (m.rfind("STATUS=", 0) == 0) status = m;
  // Every status line from the failure on carries it, "Started" too; the
  // demo's devices all started.
  EXPECT_EQ(status.find("device"), std::string::npos) << status;
  EXPECT_EQ(status.rfind("STATUS=Started - NOT SERVING: the HTTPS server (port " + std::to_string(taken) + ") is not running", 0),
            0u)
      << status;
  for (const std::string& part : {std::string("Address already in use"),
                                  std::string("HTTPSERVPORT and the address its HTTPBINDADDR (127.0.0.1) in the reference "
                                              "data (station \"DEMO\")")})
    EXPECT_NE(status.find(part), std::string::npos) << part << "\n" << status;
  const std::string err = Err();
  EXPECT_EQ(Count(err, "[error, no code] NOT SERVING: the HTTPS server (port " + std::to_string(taken) + ") is not running"),
            1u)
      << err;
  EXPECT_NE(err.find("HTTPSERVPORT"), std::string::npos) << err;
  // Once: the status lines on standard error ("Started", "CARVANE connected") do not repeat it.
  EXPECT_EQ(Count(err, "NOT SERVING"), 1u) << err;
  Stop();
  close(fd);
}

// A device whose driver library loads but whose start ("InitDevice")
// answers no handle: the station starts and serves its other devices, and
// standard error and the status line name the device, the driver's reason
// (its line ends folded: one line) and where its settings are.
TEST_F(StartReport, ADeviceWhoseDriverDoesNotStartIsToldOnStandardErrorAndInTheStatus) {
  const std::string driver = std::string(QV_TEST_DRIVERS_DIR) + "libTestPrnNoStart.so";
  Start("INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
        "VALUES (71, 1, 'TestPrnNoStart.dll', 0, 1, '', 0, 1180, 0, 0);\n",
        "", "", driver.c_str());
  const std::vector<std::string> seen = UntilReady();
  ASSERT_FALSE(seen.empty()) << Log();
  std::string status;
  for (const std::string& m : seen)
    if (m.rfind("STATUS=", 0) == 0) status = m;
  const std::string told = "NOT SERVING: device TestPrnNoStart.dll#2 is not started: its driver's start (InitDevice) "
                           "failed: port /dev/ttyQV9 cannot be opened: | no such device; check the device's parameters "
                           "in the station's device configuration in the reference data, or its driver library ";
  EXPECT_EQ(status.rfind("STATUS=Started - " + told, 0), 0u) << status;
  const std::string err = Err();
  EXPECT_EQ(Count(err, "[error, no code] " + told), 1u) << err;
  EXPECT_EQ(err.find("\\r"), std::string::npos) << err;
  // The other devices started: only this one is named.
  EXPECT_EQ(status.find("EscPrn"), std::string::npos) << status;
  EXPECT_EQ(status.find("FilePrn"), std::string::npos) << status;
  Stop();
}

// A part of the station that cannot serve, each through the program as the
// unit starts it: the text (with "{ini}" the configuration file and
// "{prog}" the program's folder) naming the part, the value and the fix is
// said once on standard error and in the log file and stays at the end of
// the status line, "Started" too.
struct TNotServingCase {
  const char* Name;
  std::string Sql;  // after the demo's reference data
  const char* Driver;  // a test driver library (of tests/drivers) the program's folder gets, or none
  std::vector<std::string> Env;
  std::string KernelSection;  // the section the kernel's keys are written under
  std::string Told;
  bool OwnAddress = true;  // whether [KESTRIX] gives the station's own address
  std::string Config = {};  // further [Config] lines
};

std::string PrintNameOf(const ::testing::TestParamInfo<TNotServingCase>& info) { return info.param.Name; }
void PrintTo(const TNotServingCase& c, std::ostream* out) { *out << c.Name; }

class StartNotServing : public StartReport, public ::testing::WithParamInterface<TNotServingCase> {};

const std::string kDeviceFix = "; check the device's parameters in the station's device configuration in the reference "
                               "data, or its driver library {prog}/";

const TNotServingCase kNotServingCases[] = {
    // The section's name misspelt: the kernel does not start.
    {"NoNetworkKernel", "", nullptr, {}, "KESTRX",
     "the network kernel is not started: section [KESTRIX] of {ini} has no key \"CARVANE\" (the cash server's name, "
     "[Config] Server), so no cash server is reached and no station can reach this one; add the cash server's "
     "address there (CARVANE=host:port), with the installation's KeyFile and this station's own address"},
    // The station's own address left out of [KESTRIX]: it reaches its cash
    // server, but its kernel listens on no port.
    {"NoOwnAddress", "", nullptr, {}, "KESTRIX",
     "no station can send this one a job: section [KESTRIX] of {ini} has no key \"DEMO\" (this station's name, "
     "[Config] Station), so its network kernel listens on no port; add this station's own address there "
     "(DEMO=host:port, where the cash stations reach it) and start it again",
     false},
    // A printer whose library is not in the program's folder: named by the
    // file looked for, not by the name the reference data gives.
    {"PrinterLibraryMissing",
     "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
     "VALUES (71, 1, 'KitchenPrn.dll', 0, 0, '', 0, 1180, 0, 0);\n",
     nullptr, {}, "KESTRIX",
     "device KitchenPrn.dll#1 is not started: there is no driver library \"KitchenPrn.dll\" in the program's folder "
     "{prog}/ (looked for as libKitchenPrn.so, then KitchenPrn.so); put libKitchenPrn.so there or change the "
     "station's device configuration in the reference data"},
    // A printer whose library is there but does not load: the loader's reason.
    {"PrinterLibraryDoesNotLoad",
     "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
     "VALUES (71, 1, 'Broken.dll', 0, 0, '', 0, 1180, 0, 0);\n",
     "libBroken.so", {}, "KESTRIX",
     "device Broken.dll#1 is not started: its driver library {prog}/libBroken.so does not load: file too short; "
     "replace the library or change the station's device configuration in the reference data"},
    // A cash drawer, which the station loads itself, whose library is not there.
    {"DrawerLibraryMissing",
     "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
     "VALUES (71, 1, 'NoSuchDrawer.dll', 0, 0, '', 0, 1220, 0, 0);\n",
     nullptr, {}, "KESTRIX",
     "cash drawer NoSuchDrawer.dll#1 is not started: there is no driver library \"NoSuchDrawer.dll\" in the "
     "program's folder {prog}/ (looked for as libNoSuchDrawer.so, then NoSuchDrawer.so); put libNoSuchDrawer.so there "
     "or change the station's device configuration in the reference data"},
    // A cash drawer whose driver's start answers no handle.
    {"DrawerDoesNotStart",
     "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
     "VALUES (71, 1, 'TestDrawer.dll', 0, 0, '', 0, 1220, 0, 0);\n",
     "libTestDrawer.so", {"QV_TEST_DRIVER_NO_START=TestDrawer"}, "KESTRIX",
     "cash drawer TestDrawer.dll#1 is not started: its driver's start (InitDevice) failed: port /dev/ttyQV7 cannot "
     "be opened: | no such device" + kDeviceFix + "libTestDrawer.so"},
    // The receipt printer's code page is none the driver serves.
    {"PrinterCodePageNotServed",
     "INSERT INTO CASHPARAMS (REFN, CASH, FILENAME, NUMBER, PARNUM, VALINT, VALSTR, VALBLB, DBSTATUS) "
     "VALUES (71, 1, 'EscPrn.dll', 0, 2, 0, '9999', NULL, 0);\n",
     nullptr, {}, "KESTRIX",
     "device EscPrn.dll#1 is not started: its driver's start (InitDevice) failed: the printer's code page "
     "(parameter 2) \"9999\" is not served; served: 437, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 865, "
     "866, 869, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, or none" + kDeviceFix + "libEscPrn.so"},
    // A TLS minimum the HTTPS server does not take: the setting and the
    // values it takes, not a port's advice.
    {"TLSMinimumRefused", "UPDATE CASHES SET HTTPSERVPORT = 1, HTTPBINDADDR = '127.0.0.1' WHERE NETNAME = 'DEMO';\n",
     nullptr, {}, "KESTRIX",
     "the HTTPS server (port 1) is not started: [Config] TLSVersionMinimum=tls9 in {ini} is none of the values it "
     "takes: tls12 or empty (TLS 1.2 and newer; ssl3 reads as tls12), tls13, tls11, tls10 (the last two no longer "
     "safe); change it and start the program again",
     true, "TLSVersionMinimum=tls9\n"},
};

TEST_P(StartNotServing, IsToldWithThePartTheValueAndTheFix) {
  const TNotServingCase& c = GetParam();
  // A test driver, or a file that is no library at all.
  std::string driver = c.Driver ? std::string(QV_TEST_DRIVERS_DIR) + c.Driver : std::string();
  if (c.Driver && !std::filesystem::exists(driver)) driver = Dir.Write(c.Driver, "not a library");
  Start(c.Sql, c.Config, "", c.Driver ? driver.c_str() : nullptr, c.Env, c.KernelSection, c.OwnAddress);
  const std::vector<std::string> seen = UntilReady();
  ASSERT_FALSE(seen.empty()) << Log();
  std::string told = c.Told;
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{ini}", Ini}, {"{prog}", Program.Folder()}})
    for (size_t at; (at = told.find(mark)) != std::string::npos;) told.replace(at, mark.size(), value);
  std::string status;
  for (const std::string& m : seen)
    if (m.rfind("STATUS=", 0) == 0) status = m;
  EXPECT_EQ(status, "STATUS=Started - NOT SERVING: " + told);
  const std::string err = Err();
  EXPECT_EQ(Count(err, "[error, no code] NOT SERVING: " + told + "\n"), 1u) << err;
  // Said once: the status lines that follow on standard error do not repeat it.
  EXPECT_EQ(Count(err, told), 1u) << err;
  EXPECT_TRUE(test::TProgramProcess::WaitForText(Dir.File("e2e.stk"), "NOT SERVING: " + told, kWaitMs))
      << test::ReadFile(Dir.File("e2e.stk"));
  // Nothing claims to serve in its place.
  EXPECT_EQ(Log().find("stand-in"), std::string::npos) << Log();
  if (std::string(c.Name) == "PrinterCodePageNotServed") {
    // A station's job fails with the value and the pages served; the device is off-line.
    test::TPeerProcess pos(Dir, "POS1", kKey, {"--peer", "DEMO=127.0.0.1:" + std::to_string(Own)});
    pos.Command("call DEMO LockPrinterVR EscPrn.dll 0 POS1 5000 16");
    EXPECT_FALSE(pos.WaitLine("ANSWER LockPrinterVR", kWaitMs).empty()) << Log();
    pos.Command("call DEMO SendJobVR EscPrn.dll 0 Table-8 3");
    EXPECT_EQ(pos.WaitLine("FAILED SendJobVR", kWaitMs), "FAILED SendJobVR 3518") << Log();
    const std::string why = "Error printing to printer EscPrn.dll#1 (Receipt printer): not started: its driver's "
                            "start (InitDevice) failed: the printer's code page (parameter 2) \"9999\" is not "
                            "served; served: 437, 775, ";
    const std::string posErr = test::ReadFile(pos.ErrFile);
    EXPECT_NE(posErr.find("CODE 3518 DEMO: " + why), std::string::npos) << posErr;
    EXPECT_NE(posErr.find("1257, or none"), std::string::npos) << posErr;
    EXPECT_NE(Err().find("[error 3518] " + why), std::string::npos) << Err();
    // The log names the station that called as such, not as a server.
    EXPECT_TRUE(test::TProgramProcess::WaitForText(Dir.File("e2e.stk"),
                                                   " 232 ERROR: Remote function SendJobVR called by POS1 raised an error",
                                                   kWaitMs))
        << test::ReadFile(Dir.File("e2e.stk"));
    EXPECT_EQ(Log().find("on server POS1"), std::string::npos) << Log();
  }
  Stop();
}

INSTANTIATE_TEST_SUITE_P(Parts, StartNotServing, ::testing::ValuesIn(kNotServingCases), PrintNameOf);

// A station the reference data does not hold (replicated databases, as the
// demo's): named as soon as the references have loaded, and once on standard
// error; the status line shows the failure.
TEST_F(StartReport, AnUnknownStationIsNamedAtOnceAndOnce) {
  Start("UPDATE CASHES SET NETNAME = 'OTHER' WHERE NETNAME = 'DEMO';\n", "", "[DBSync]\nReqSourceURL=\n");
  EXPECT_EQ(Program.WaitExit(kWaitMs), 1) << Log();
  const std::string told = "Cash station with network name 'DEMO' is not found or inactive in the reference database " +
                           Dir.File("db") + "/refsdata.udb";
  const std::string err = Err();
  EXPECT_EQ(Count(err, "[error 4114] " + told), 1u) << err;
  EXPECT_EQ(Count(err, "is not found or inactive"), 1u) << err;
  std::string status;
  for (const std::string& m : Program.Notify.Drain(true))
    if (m.rfind("STATUS=", 0) == 0) status = m;
  EXPECT_EQ(status.rfind("STATUS=Start-up failed: " + told, 0), 0u) << status;
  // No pause before it is named: the log file's times of the references'
  // end and of the error (a wide margin; the look again took 10 s).
  const std::string log = test::ReadFile(Dir.File("e2e.stk"));
  auto timeOf = [&log](const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return -1.0;
    const size_t line = log.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
    // "yyyy-mm-dd hh:nn:ss.zzz": seconds of the day.
    return std::stoi(log.substr(line + 11, 2)) * 3600.0 + std::stoi(log.substr(line + 14, 2)) * 60.0 +
           std::stod(log.substr(line + 17, 6));
  };
  const double loaded = timeOf("LoadReferences finished."), named = timeOf(" 4114 ERROR: " + told);
  ASSERT_GE(loaded, 0) << log;
  ASSERT_GE(named, 0) << log;
  EXPECT_LT(named - loaded, 5.0) << log;
}

// A warning of a lower layer is one on standard error too: the HTTPS
// server's weak TLS minimum and the scripts' unverified certificates, each
// marked as a warning there and at warning level in the log file.
TEST_F(StartReport, EveryWarningIsMarkedAsOneOnStandardErrorAndInTheLogFile) {
  const int http = test::FreePort();
  Start("UPDATE CASHES SET HTTPSERVPORT = " + std::to_string(http) + ", HTTPBINDADDR = '127.0.0.1' WHERE NETNAME = 'DEMO';\n",
        "TLSVersionMinimum=tls10\n", "[Scripts]\nHttpInsecureTLS=1\n");
  ASSERT_FALSE(UntilReady().empty()) << Log();
  const std::string log = test::ReadFile(Dir.File("e2e.stk")), err = Err();
  for (const std::string& warning :
       {std::string("[Config] TLSVersionMinimum=tls10 lets the HTTPS server's clients use TLS versions that are no "
                    "longer safe; leave it empty or set tls12"),
        std::string("TLS certificates of HTTP requests (scripts' and libraries') are not verified ([Scripts] "
                    "HttpInsecureTLS=1)")}) {
    EXPECT_EQ(Count(err, "[warning 33] " + warning), 1u) << err;
    EXPECT_EQ(Count(log, " 33 WARNING: " + warning), 1u) << log;
  }
  // The module's own line notes it, as a plain line.
  EXPECT_EQ(Count(log, " 33 LOG: Module start: script HTTP: TLS certificates not verified"), 1u) << log;
  Stop();
}

// A users file with a plain password and a line with bad hex, a misspelt
// key and a section nobody reads: each line and the two settings are named
// once at the start; the good user still gets in, and an address that keeps
// guessing is named on standard error too.
TEST_F(StartReport, UnusableUsersLinesAndUnknownSettingsAreNamedOnce) {
  if (!test::HaveTool("curl") || !test::HaveTool("openssl")) GTEST_SKIP() << "curl or openssl missing";
  const int http = test::FreePort();
  const std::string usersLine = test::UsersFileLine(Dir);
  const std::string users = Dir.Write("users", "# the operators\n" + usersLine + "cashier:secret\n\n"
                                                   "waiter:pbkdf2-sha256:1000:00zz:0011\n");
  Start("UPDATE CASHES SET HTTPSERVPORT = " + std::to_string(http) + ", HTTPBINDADDR = '127.0.0.1' WHERE NETNAME = 'DEMO';\n",
        "HttpUsersFile=" + users + "\nSystemCodePag=1252\n", "[Confg]\nStation=X\n");
  ASSERT_FALSE(UntilReady().empty()) << Log();
  const std::string err = Err();
  const std::string file = "HTTP users file \"" + users + "\" ";
  EXPECT_EQ(Count(err, file + "line 3: not a user line"), 1u) << err;
  EXPECT_EQ(Count(err, file + "line 5: the salt is not hexadecimal"), 1u) << err;
  EXPECT_EQ(Count(err, file), 2u) << err;
  // Marked as a warning, each name with the one it most likely means.
  EXPECT_EQ(Count(err, "[warning 33] the configuration file \"" + Ini +
                           "\" has settings the program does not read (misspelt?), they are ignored: "
                           "[Config] SystemCodePag (did you mean SystemCodePage?), [Confg] (did you mean [Config]?)\n"),
            1u)
      << err;
  // The demo's parameter 82 matches its code page: no word of it.
  EXPECT_EQ(err.find("system parameter 82"), std::string::npos) << err;

  const std::string url = "https://127.0.0.1:" + std::to_string(http) + "/qv7api/v0/xmlinterface.xml";
  const std::string query = " --data '<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>' " + url;
  EXPECT_EQ(test::CommandOutput(Dir, "curl -sk -o /dev/null -w '%{http_code}' --user operator:pa55" + query), "200");
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(test::CommandOutput(Dir, "curl -sk -o /dev/null -w '%{http_code}' --user cashier:secret" + query), "401");
  EXPECT_TRUE(test::TProgramProcess::WaitForText(Dir.File("err.log"), "HTTP: 5 failed logins from 127.0.0.1", kWaitMs))
      << Err();
  Stop();
}

// Under SystemCodePage=1251 the reference data's Cyrillic names are stored
// in 1251: with system parameter 82 unset (charset 0, code page 1252) the
// start warns once, naming both settings and the value that matches; with
// 82 set to 204 (as in the demo) the XML API gives the names exact and
// nothing is said.
class StartCharset : public StartReport, public ::testing::WithParamInterface<bool> {};

TEST_P(StartCharset, AMainCharsetThatDisagreesWithTheSystemCodePageIsToldAndAMatchingOneKeepsCyrillicNames) {
  const bool matching = GetParam();
  const std::string borscht = "\xD0\x91\xD0\xBE\xD1\x80\xD1\x89";  // "Борщ" in UTF-8
  Start("INSERT INTO MENUITEMS (SIFR, NAME, CODE, EXTCODE, STATUS, PARENT, KURS, TAXDISHTYPE, SALEOBJECTTYPE, "
        "QNTDECDIGITS, FLAGS, PORTIONWEIGHT, SHORTNAME, GUESTSDISHRATING, ROUNDTIME, ITEMKIND, DBSTATUS) VALUES (990, '" +
            borscht + "', 990, 990, 3, 1, 1, 1, 0, 0, 0, 0, 'Borscht', 300, 1, 1, 0);\n" +
            (matching ? "" : "DELETE FROM PARAMETERS WHERE SIFR = 82;\n"),
        "");
  ASSERT_FALSE(UntilReady().empty()) << Log();
  const std::string err = Err();
  if (matching) {
    EXPECT_EQ(err.find("system parameter 82"), std::string::npos) << err;
    EXPECT_EQ(MenuName("990"), borscht);
  } else {
    EXPECT_EQ(Count(err, "[warning 33] system parameter 82 (the main language's charset) is 0, code page 1252, but "
                         "[Config] SystemCodePage is 1251"),
              1u)
        << err;
    EXPECT_NE(err.find("set parameter 82 to 204"), std::string::npos) << err;
    // What the warning is about: the 1251 bytes read as 1252.
    EXPECT_EQ(MenuName("990"), "\xC3\x81\xC3\xAE\xC3\xB0\xC3\xB9");  // "Áîðù"
  }
  Stop();
}

INSTANTIATE_TEST_SUITE_P(UnsetAndMatching, StartCharset, ::testing::Bool());

// A port the test holds, listening, on 127.0.0.1 (-1: none could be had);
// the port in port.
int TakePort(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// A cash server that cannot be reached: the start waits for it and says so
// at once on standard error, in the log file and in the status line, with
// the kernel's reason, its address and the setting that gives it, once
// however many attempts fail; then once that it is reached, when it comes,
// and the start goes on.
TEST_F(StartReport, ACashServerThatCannotBeReachedIsToldOnceAndWhenReached) {
  CashPort = test::FreePort();
  Start("", "");
  const std::string told = "NOT SERVING: the cash server CARVANE at 127.0.0.1:" + std::to_string(CashPort) +
                           " ([KESTRIX] CARVANE= in " + Ini +
                           ") is not reached: Connection refused; the start waits for it, trying again every 2 s, "
                           "and starts the printers and the HTTPS server once it answers";
  ASSERT_TRUE(test::TProgramProcess::WaitForText(Dir.File("err.log"), "[error, no code] " + told + "\n", kWaitMs))
      << Log();
  // Three attempts have failed (the kernel logs each): still said once.
  for (int i = 0; i < kWaitMs / 50 && Count(test::ReadFile(Dir.File("e2e.stk")), " 220 ERROR: Server CARVANE") < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(Count(test::ReadFile(Dir.File("e2e.stk")), " 220 ERROR: Server CARVANE"), 3u) << Log();
  EXPECT_EQ(Count(Err(), told), 1u) << Err();
  EXPECT_EQ(Count(test::ReadFile(Dir.File("e2e.stk")), " 0 ERROR: " + told + "\n"), 1u) << Log();

  Cash = std::make_unique<test::TPeerProcess>(
      Dir, "CARVANE", kKey, std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(CashPort)});
  ASSERT_EQ(Cash->Port, CashPort);
  const std::vector<std::string> seen = UntilReady();
  ASSERT_FALSE(seen.empty()) << Log();
  // The status lines of the wait carried it; the last one no longer does.
  bool waitShown = false;
  std::string status;
  for (const std::string& m : seen)
    if (m.rfind("STATUS=", 0) == 0) {
      status = m;
      waitShown = waitShown || m == "STATUS=Connecting to server CARVANE... - " + told ||
                  (m.rfind("STATUS=Connecting to server CARVANE...", 0) == 0 && m.find(" - " + told) != std::string::npos);
    }
  EXPECT_TRUE(waitShown) << Log();
  EXPECT_EQ(status.find("NOT SERVING"), std::string::npos) << status;
  const std::string err = Err();
  EXPECT_EQ(Count(err, "[area 33] Cash server CARVANE reached\n"), 1u) << err;
  EXPECT_EQ(Count(err, told), 1u) << err;
  Stop();
}

// A start that fails says the fault that ends it, once, on standard error
// and in the log file, and nothing a later step would have said: a port in
// use names the setting that gives it and the file; an unknown station
// (which [KESTRIX] gives no address either) is named without the advice to
// add its address.
struct TStartFailCase {
  const char* Name;
  std::string Sql;
  std::string Sections;
  bool OwnAddress;
  bool OwnPortTaken;
  std::string Told;  // "{ini}", "{own}" and "{db}" stand for the file, the port and the data folder
  int Code;
};

void PrintTo(const TStartFailCase& c, std::ostream* out) { *out << c.Name; }

class StartFails : public StartReport, public ::testing::WithParamInterface<TStartFailCase> {};

const TStartFailCase kStartFailCases[] = {
    {"OwnPortInUse", "", "", true, true,
     "Kernel configuration refused: cannot listen on 127.0.0.1:{own} ([KESTRIX] DEMO= in {ini}): Address already in "
     "use; free the port or change [KESTRIX] DEMO= in {ini}",
     229},
    {"UnknownStationWithoutAddress", "UPDATE CASHES SET NETNAME = 'OTHER' WHERE NETNAME = 'DEMO';\n",
     "[DBSync]\nReqSourceURL=\n", false, false,
     "Cash station with network name 'DEMO' is not found or inactive in the reference database {db}/refsdata.udb "
     "([Config] BasePath={db}, UDBFILE not set, Station=DEMO)",
     4114},
};

TEST_P(StartFails, WithTheFaultThatEndsItSaidOnce) {
  const TStartFailCase& c = GetParam();
  int fd = -1;
  if (c.OwnPortTaken) {
    fd = TakePort(Own);
    ASSERT_GE(fd, 0);
  }
  Start(c.Sql, "", c.Sections, nullptr, {}, "KESTRIX", c.OwnAddress);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 1) << Log();
  if (fd >= 0) close(fd);
  std::string told = c.Told;
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{ini}", Ini}, {"{own}", std::to_string(Own)},
                                    {"{db}", Dir.File("db")}})
    for (size_t at; (at = told.find(mark)) != std::string::npos;) told.replace(at, mark.size(), value);
  const std::string err = Err(), log = test::ReadFile(Dir.File("e2e.stk"));
  EXPECT_EQ(Count(err, "[error " + std::to_string(c.Code) + "] " + told + "\n"), 1u) << err;
  EXPECT_EQ(Count(err, told), 1u) << err;
  EXPECT_EQ(Count(log, " " + std::to_string(c.Code) + " ERROR: " + told + "\n"), 1u) << log;
  EXPECT_EQ(Count(log, told), 1u) << log;
  // Nothing else is given as the cause or the fix.
  for (const std::string& other : {std::string("NOT SERVING"), std::string("Start-up: "), std::string("own address")}) {
    EXPECT_EQ(err.find(other), std::string::npos) << other << "\n" << err;
    EXPECT_EQ(log.find(other), std::string::npos) << other << "\n" << log;
  }
  std::string status;
  for (const std::string& m : Program.Notify.Drain(true))
    if (m.rfind("STATUS=", 0) == 0) status = m;
  EXPECT_EQ(status, "STATUS=Start-up failed: " + told);
}

INSTANTIATE_TEST_SUITE_P(Faults, StartFails, ::testing::ValuesIn(kStartFailCases),
                         [](const ::testing::TestParamInfo<TStartFailCase>& info) { return info.param.Name; });

// A station that does not hold the installation's key is refused, and the
// station's log says why (the key) with its name and address, once however
// often it tries; another peer is named on its own.
TEST_F(StartReport, APeerWithAnotherKeyIsLoggedAsSuchOncePerPeer) {
  Start("", "");
  ASSERT_FALSE(UntilReady().empty()) << Log();
  const std::string other = "another-installation-key-0123456789";
  // POS1 tries twice (a peer of its own each time: its answer is the try's).
  for (int i = 0; i < 2; ++i) {
    test::TPeerProcess pos(Dir, "POS1", other, {"--peer", "DEMO=127.0.0.1:" + std::to_string(Own)});
    pos.Command("call DEMO VarRecPrinterServerReady");
    EXPECT_EQ(pos.WaitLine("FAILED", kWaitMs).rfind("FAILED VarRecPrinterServerReady 22", 0), 0u) << Log();
    // The peer's own side names the key too.
    EXPECT_NE(test::ReadFile(pos.ErrFile).find("Peer DEMO refused: it does not hold the installation's key"),
              std::string::npos)
        << test::ReadFile(pos.ErrFile);
  }
  test::TPeerProcess pos2(Dir, "POS2", other, {"--peer", "DEMO=127.0.0.1:" + std::to_string(Own)});
  pos2.Command("call DEMO VarRecPrinterServerReady");
  EXPECT_FALSE(pos2.WaitLine("FAILED", kWaitMs).empty()) << Log();
  const std::string refused = " 224 ERROR: Peer POS2 at 127.0.0.1 refused: it does not hold the installation's key\n";
  ASSERT_TRUE(test::TProgramProcess::WaitForText(Dir.File("e2e.stk"), refused, kWaitMs)) << Log();
  const std::string log = test::ReadFile(Dir.File("e2e.stk"));
  EXPECT_EQ(Count(log, " 224 ERROR: Peer POS1 at 127.0.0.1 refused: it does not hold the installation's key\n"), 1u)
      << log;
  EXPECT_EQ(Count(log, " 224 ERROR: "), 2u) << log;
  EXPECT_EQ(log.find("closed during the handshake"), std::string::npos) << log;
  Stop();
}

// Each job lands in the printout file on lines of its own, on the file
// printer and on the receipt printer (whose printer commands may head a
// line), a job without a line end of its own too.
TEST_F(StartReport, EachJobLandsOnLinesOfItsOwn) {
  Start("", "");
  ASSERT_FALSE(UntilReady().empty()) << Log();
  for (const auto& [driver, file] : {std::pair<std::string, std::string>{"FilePrn.dll", "kitchen.prn"},
                                     {"EscPrn.dll", "receipt.prn"}}) {
    SCOPED_TRACE(driver);
    const std::vector<std::string> jobs = {"First receipt", "Second receipt", "Third receipt"};
    for (const std::string& job : jobs) {
      // A peer of its own for each job: its answer is the job's.
      test::TPeerProcess pos(Dir, "POS1", kKey, {"--peer", "DEMO=127.0.0.1:" + std::to_string(Own)});
      pos.Command("job DEMO " + driver + " 0 " + job);
      EXPECT_EQ(pos.WaitLine("JOB ", kWaitMs).rfind("JOB Online", 0), 0u) << Log();
    }
    const std::string printed = test::ReadFile(Dir.File("db") + "/printouts/" + file);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = printed.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(printed.substr(at, end - at));
    ASSERT_EQ(lines.size(), jobs.size()) << printed;
    EXPECT_EQ(printed.back(), '\n');
    for (size_t i = 0; i < jobs.size(); ++i) {
      // The job's text ends its line (after the code page the receipt printer selects).
      EXPECT_GE(lines[i].size(), jobs[i].size());
      EXPECT_EQ(lines[i].substr(lines[i].size() - std::min(lines[i].size(), jobs[i].size())), jobs[i]) << printed;
      EXPECT_LE(lines[i].size(), jobs[i].size() + 3) << printed;
    }
  }
  Stop();
}

}  // namespace startreport_e2e
}  // namespace
}  // namespace qv
