// The HTTPS server of the real program: a station whose HTTP port is set
// answers the XML API to a client with the credentials of its users file
// (curl) and slows down an address that keeps guessing them, shows its status page with every placeholder filled in (headless
// Chromium), and tells its port through "VarRecHTTPPort" (the test peer).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace http_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "http-e2e-installation-key-0123456789abcdef";

using test::HaveTool;

TEST(HttpEndToEnd, TheStationAnswersTheXmlApiOverHttpsShowsItsPagesAndTellsItsPort) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(
      dir, "UPDATE CASHES SET HTTPSERVPORT = " + std::to_string(httpPort) +
               ", HTTPBINDADDR = '127.0.0.1', HTTPGETAVAIL = 1 WHERE SIFR = 1;\n");
  ASSERT_FALSE(db.empty());
  // The users file as the operator makes it: a PBKDF2 line from openssl.
  const std::string key = test::CommandOutput(dir, "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:pa55 -kdfopt "
                                   "hexsalt:00112233445566778899aabbccddeeff -kdfopt iter:1000 PBKDF2");
  ASSERT_EQ(key.find("(failed)"), std::string::npos) << key;
  const std::string users =
      dir.Write("users", "operator:pbkdf2-sha256:1000:00112233445566778899aabbccddeeff:" + key.substr(0, key.find('\n')) + "\n");
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("[Config]\n"), 9, "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\n");
  program.Start(dir.Write("morlex.ini", ini), {});
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
  const std::string base = "https://127.0.0.1:" + std::to_string(httpPort);

  // The XML API with the user's credentials: the result document with its
  // arrival time and the version header.
  const std::string query = "--data '<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>' " + base +
                            "/qv7api/v0/xmlinterface.xml";
  const std::string answer = test::CommandOutput(dir, "curl -sk -i --user operator:pa55 " + query);
  for (const char* part : {"HTTP/1.1 200 OK", "X-Quorvel-Version: 7.25.12.2003", "Content-Type: text/xml; charset=UTF-8",
                           "<QV7QueryResult ", "Status=\"Ok\"", "ArrivalDateTime=\"", "<SystemInfo ", "NetName=\"ST01\""})
    EXPECT_NE(answer.find(part), std::string::npos) << part << "\n" << answer << log();
  // Without them, or with a wrong password, a challenge.
  for (const std::string& who : {std::string(), std::string("--user operator:wrong ")})
    EXPECT_EQ(test::CommandOutput(dir, "curl -sk -o /dev/null -w '%{http_code}' " + who + query), "401") << who;
  // Guessing: after five failures of one address the log says so and its
  // further attempts wait; the right credentials still get in (after the wait).
  for (const char* who : {"operator:guess1", "nobody:guess2", "operator:guess3", "operator:guess4"})
    EXPECT_EQ(test::CommandOutput(dir, "curl -sk -o /dev/null -w '%{http_code}' --user " + std::string(who) + " " + query),
              "401")
        << who;
  bool told = false;
  for (int i = 0; i < kWaitMs / 50 && !told; ++i) {
    told = log().find("5 failed logins from 127.0.0.1") != std::string::npos;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(told) << log();
  EXPECT_EQ(test::CommandOutput(dir, "curl -sk -o /dev/null -w '%{http_code}' --user operator:pa55 " + query), "200");
  // The keys of the installation, made at the first start.
  EXPECT_TRUE(std::filesystem::exists(program.Folder() + "/httpKeys/default.pem"));

  // The status page in a browser, every placeholder replaced.
  if (HaveTool("chromium")) {
    const std::string profile = dir.File("chromium");
    const std::string chromium = "chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                                 "--disable-component-update --disable-sync --no-first-run --ignore-certificate-errors "
                                 "--user-data-dir=" + profile + " ";
    const std::string dom = test::CommandOutput(dir, chromium + "--dump-dom " + base + "/webgui/index.htm");
    for (const std::string& part : {std::string("<td id=\"appname\">Morlex</td>"), std::string("<td id=\"netname\">ST01</td>"),
                                    std::string("<td id=\"version\">7.25.12.2003</td>"),
                                    "<td id=\"process\">" + std::to_string(program.Pid) + "</td>"})
      EXPECT_NE(dom.find(part), std::string::npos) << part << "\n" << dom;
    EXPECT_EQ(dom.find("$QV7"), std::string::npos) << dom;
    EXPECT_NE(dom.find(" days, "), std::string::npos) << dom;
    const std::string shot = dir.File("index.png");
    test::CommandOutput(dir, chromium + "--window-size=900,600 --screenshot=" + shot + " " + base + "/webgui/index.htm");
    EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0u, 1000u);
    if (const char* keep = std::getenv("QV_KEEP_SCREENSHOT")) std::filesystem::copy_file(shot, keep,
                                                                  std::filesystem::copy_options::overwrite_existing);
  }

  // The port, asked over the kernel.
  cash.Command("call ST01 VarRecHTTPPort");
  EXPECT_EQ(cash.WaitLine("ANSWER VarRecHTTPPort", kWaitMs), "ANSWER VarRecHTTPPort " + std::to_string(httpPort)) << log();

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
  // Stopped with the program: nothing listens any more.
  EXPECT_EQ(test::CommandOutput(dir, "curl -sk -o /dev/null -w '%{http_code}' " + base + "/"), "(failed) 000");
}

}  // namespace http_e2e
}  // namespace
}  // namespace qv
