// The logs of the real program: XML requests over HTTPS in numbered files
// with their secret masked; the station's log list over HTTPS with
// credentials, a snapshot of a module, the same snapshot fetched over the
// kernel and deleted, and the log list sent to the cash server.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <pugixml.hpp>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace logs_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "techdata-e2e-installation-key-0123456789abcdef";

using test::HaveTool;

// The text after "0x" in a peer's line, decoded.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(LogsEndToEnd, TheStationLogsItsRequestsListsItsLogsAndHandsOutSnapshots) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(
      dir, "UPDATE CASHES SET HTTPSERVPORT = " + std::to_string(httpPort) +
               ", HTTPBINDADDR = '127.0.0.1', HTTPGETAVAIL = 1 WHERE SIFR = 1;\n");
  ASSERT_FALSE(db.empty());
  const std::string users = dir.Write("users", "");
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("[Config]\n"), 9,
              "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\nLogRoots=" + dir.Path + "\n");
  ini += "\n[XmlLog]\nLogDir=" + dir.File("xmllog") + "\nLogFilePref=api\nMaskAttributes=QV7Command:pin\n";
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  // The users file as the operator makes it.
  const std::string key = test::CommandOutput(dir, "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:pa55 -kdfopt "
                                                   "hexsalt:00112233445566778899aabbccddeeff -kdfopt iter:1000 PBKDF2");
  ASSERT_EQ(key.find("(failed)"), std::string::npos) << key;
  dir.Write("users", "operator:pbkdf2-sha256:1000:00112233445566778899aabbccddeeff:" + key.substr(0, key.find('\n')) + "\n");
  program.Start(dir.Write("morlex.ini", ini), {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();

  // Once the printer server is ready, the cash server gets the log list.
  const std::string registered = cash.WaitLine("CALL LogRegister", kWaitMs);
  EXPECT_NE(registered.find(" 0x"), std::string::npos) << registered << log();
  EXPECT_NE(Unhex(registered.substr(registered.find(" 0x") + 3)).find("<Logs>"), std::string::npos) << registered;

  const std::string base = "https://127.0.0.1:" + std::to_string(httpPort);
  const std::string curl = "curl -sk --user operator:pa55 ";

  // Two XML requests: two numbered pairs of files, the secret nowhere.
  for (const char* pin : {"s3cr3t-pin", "0th3r-pin"}) {
    const std::string answer = test::CommandOutput(
        dir, curl + "--data '<QV7Query><QV7Command CMD=\"GetSystemInfo\" pin=\"" + pin + "\"/></QV7Query>' " + base +
                 "/qv7api/v0/xmlinterface.xml");
    ASSERT_NE(answer.find("<SystemInfo "), std::string::npos) << answer << log();
  }
  const std::vector<std::string> logFiles{"api1_in.xml", "api1_out.xml", "api2_in.xml", "api2_out.xml"};
  for (const std::string& name : logFiles) {
    const std::string path = dir.File("xmllog/" + name);
    const char* const expected = name.find("_in") != std::string::npos ? "<QV7Query" : "<QV7QueryResult";
    // Written by the log's thread: the file can be there before its text.
    std::string text;
    for (int i = 0; i < 100 && (text = test::ReadFile(path)).find(expected) == std::string::npos; ++i) usleep(50000);
    EXPECT_NE(text.find(expected), std::string::npos)
        << name << ": " << text << log();
    EXPECT_EQ(text.find("-pin"), std::string::npos) << name << ": " << text;
  }
  EXPECT_NE(test::ReadFile(dir.File("xmllog/api1_in.xml")).find("pin=\"XXXXXXXXXX\""), std::string::npos);
  EXPECT_EQ(test::CommandOutput(dir, "curl -sk -o /dev/null -w '%{http_code}' " + base + "/techData.xml"), "401");
  const std::string list = test::CommandOutput(dir, curl + base + "/techData.xml");
  pugi::xml_document logs;
  ASSERT_TRUE(logs.load_string(list.c_str())) << list << log();
  std::string module;
  for (pugi::xml_node entry : logs.child("Logs").children("Log")) {
    const std::string name = entry.attribute("Module").value();
    EXPECT_EQ(name.rfind("ST01/", 0), 0u) << list;
    if (module.empty() && std::string(entry.text().get()).ends_with("/e2e.stk")) module = name;
  }
  ASSERT_FALSE(module.empty()) << list;

  // A snapshot of that module: copies of its files in the station's folder.
  const std::string shot = test::CommandOutput(dir, curl + "'" + base + "/snapshot?Module=" + module + "'");
  pugi::xml_document snapshots;
  ASSERT_TRUE(snapshots.load_string(shot.c_str())) << shot << log();
  pugi::xml_node first = snapshots.child("Snapshots").child("Snapshot");
  ASSERT_TRUE(first) << shot;
  EXPECT_NE(std::string(first.text().get()).find("/log_snapshots/ST01/SNP"), std::string::npos) << shot;
  EXPECT_TRUE(std::filesystem::exists(first.text().get())) << shot;

  // The same over the kernel: the first file's bytes, then the copies go.
  cash.Command("call ST01 LogMakeSnapshot 0x " + module + " 0 0");
  const std::vector<std::string> made = Words(cash.WaitLine("ANSWER LogMakeSnapshot", kWaitMs));
  ASSERT_EQ(made.size(), 7u) << log();
  const std::string id = made[2];
  const std::string data = made[4].rfind("0x", 0) == 0 ? Unhex(made[4].substr(2)) : made[4];
  EXPECT_EQ(std::to_string(data.size()), made[5]);
  EXPECT_FALSE(data.empty());
  cash.Command("call ST01 LogDeleteSnapshot " + id);
  cash.WaitLine("ANSWER LogDeleteSnapshot", kWaitMs);
  cash.Command("call ST01 LogMakeSnapshot " + id + " 0x 0 0");
  EXPECT_NE(cash.WaitLine("FAILED LogMakeSnapshot", kWaitMs), "") << log();

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

}  // namespace logs_e2e
}  // namespace
}  // namespace qv
