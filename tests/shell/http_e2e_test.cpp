// The HTTPS server of the real program: a station whose HTTP port is set
// answers the XML API to a client with the credentials of its users file
// (curl) and slows down an address that keeps guessing them (a stop does
// not wait for its queue), shows its status page with every placeholder
// filled in (headless Chromium), and tells its port through
// "VarRecHTTPPort" (the test peer); what is put in its users file's place
// that is no users file holds up neither requests nor the stop.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "remote/http/http_client.h"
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
      dir, test::HttpsStationRows(httpPort));
  ASSERT_FALSE(db.empty());
  // The users file as the operator makes it: a PBKDF2 line from openssl.
  const std::string usersLine = test::UsersFileLine(dir);
  ASSERT_EQ(usersLine.find("(failed)"), std::string::npos) << usersLine;
  const std::string users = dir.Write("users", usersLine);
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

// The system parameters of the reference database reach the start-up
// through the cash state: 33 is applied as an error-number list ("49": the
// devices' lines of a kitchen job go to the log, which the configuration
// leaves off), 301 is the charset of the HTTP server's pages.
TEST(HttpEndToEnd, TheSystemParametersOfTheReferenceDatabaseTakeEffect) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(
      dir, test::HttpsStationRows(httpPort) +
               "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Cash station', 0, 0);\n"
               "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, "
               "STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
               "  (33, 'Debug messages', 1, 'DebugMessages', 2, 0, 0, '49', '', 0, 0, 0, 0, 0, 0),\n"
               "  (301, 'HTTP charset', 1, 'HttpCharset', 2, 0, 0, 'windows-1251', '', 0, 0, 0, 0, 0, 0);\n"
               "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, "
               "DBSTATUS) VALUES (71, 1, 'FilePrn.dll', 0, 0, 'kitchen.prn', 0, 1180, 0, 0);\n");
  ASSERT_FALSE(db.empty());
  const std::string users = dir.Write("users", test::UsersFileLine(dir));
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  const int own = test::FreePort();
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("DebugMessages=49\n"), 17, "HttpUsersFile=" + users + "\nHttpAuthMode=0\n");
  ini.replace(ini.find("ST01=127.0.0.1:0"), 16, "ST01=127.0.0.1:" + std::to_string(own));
  test::TProgramProcess program(dir);
  program.Start(dir.Write("morlex.ini", ini), {"libPARAMORA.so", "libFilePrn.so"});
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();

  const std::string page = test::CommandOutput(
      dir, "curl -sk -i --user operator:pa55 https://127.0.0.1:" + std::to_string(httpPort) + "/status");
  EXPECT_NE(page.find("charset=windows-1251"), std::string::npos) << page;

  // A kitchen job from a cash station: its devices' lines are in the log file.
  test::TPeerProcess pos(dir, "POS20", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(own)});
  pos.Command("call ST01 LockPrinterVR FilePrn.dll 0 POS20 5000 12");
  EXPECT_NE(pos.WaitLine("ANSWER LockPrinterVR", kWaitMs).find(" True POS20 "), std::string::npos) << log();
  pos.Command("call ST01 SendJobVR FilePrn.dll 0 Soup-for-table-3 3");
  EXPECT_FALSE(pos.WaitLine("ANSWER SendJobVR", kWaitMs).empty()) << pos.WaitLine("FAILED", 1) << log();
  EXPECT_NE(test::ReadFile(db + "/printouts/kitchen.prn").find("Soup-for-table-3"), std::string::npos);
  // The log's writer may put the job's line in the file after its answer went.
  for (const char* line : {"FilePrn.dll#1 locked from ", "FilePrn.dll#1 SendJob, len="})
    EXPECT_TRUE(test::TProgramProcess::WaitForText(dir.File("e2e.stk"), line, kWaitMs)) << line << "\n" << log();

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

// A station whose name is markup, "<script>alert(1)</script>", and whose
// reference data holds a placeholder's name: every answer of the XML API
// reads as XML and carries the values as they are, its arrival time the
// root's last attribute; the request log's answer file holds what the
// client got; the status pages show the name as text.
TEST(HttpEndToEnd, AnswersAndPagesCarryTheStationsValuesAsTheyAre) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  const std::string name = "<script>alert(1)</script>";
  const std::string shown = "&lt;script&gt;alert(1)&lt;/script&gt;";
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(
      dir, test::HttpsStationRows(httpPort) +
               "UPDATE CASHES SET NAME = 'Printers $QV7PROCESS' WHERE SIFR = 1;\n"
               "INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, XMLMASK, XMLEXPORT, DBSTATUS) VALUES "
               "(71, 'Stations', 'CASHES', 1, '', 1, 0);\n",
      name);
  ASSERT_FALSE(db.empty());
  const std::string users = dir.Write("users", test::UsersFileLine(dir));
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  for (size_t at; (at = ini.find("ST01")) != std::string::npos;) ini.replace(at, 4, name);
  ini.replace(ini.find("[Config]\n"), 9, "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\n");
  ini += "[XmlLog]\nLogDir=" + dir.File("xmllog") + "\nLogFilePref=api\n";
  test::TProgramProcess program(dir);
  program.Start(dir.Write("morlex.ini", ini), {});
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
  const std::string base = "https://127.0.0.1:" + std::to_string(httpPort);
  const std::string pid = std::to_string(program.Pid);

  struct TCase {
    std::string request;
    // The answer read back: the value the case is about, which begins as expected.
    std::function<std::string(pugi::xml_node root)> value;
    std::string expected;
  };
  auto first = [](pugi::xml_node root) { return root.child("CommandResult"); };
  const TCase cases[] = {
      {"<QV7Query><QV7Command CMD=\"x>y\"/></QV7Query>",
       [&](pugi::xml_node r) { return std::string(first(r).attribute("ErrorText").value()); }, "Unknown command x>y"},
      {"<QV7Query><QV7Command CMD=\"GetParamValue\" ParamName=\"no>such\"/></QV7Query>",
       [&](pugi::xml_node r) { return std::string(first(r).attribute("ErrorText").value()); },
       "Item with name 'no>such' not found"},
      {"<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>",
       [&](pugi::xml_node r) { return std::string(first(r).child("SystemInfo").attribute("NetName").value()); }, name},
      {"<QV7Query><QV7Command2 CMD=\"GetSystemInfo\" x=\"$QV7PROCESS $qv7netname &lt;b&gt;\"/></QV7Query>",
       [&](pugi::xml_node r) {
         return std::string(first(r).child("SourceCommand").first_child().attribute("x").value());
       },
       "$QV7PROCESS $qv7netname <b>"},
      {"<QV7Query><QV7Command CMD=\"GetRefData\" RefName=\"CASHES\" RefItemIdent=\"1\" PropMask=\"{Name}\"/></QV7Query>",
       [&](pugi::xml_node r) {
         return std::string(first(r).child("QV7Reference").child("Items").child("Item").attribute("Name").value());
       },
       "Printers $QV7PROCESS"},
  };
  int logged = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string answer = test::CommandOutput(dir, "curl -sk --user operator:pa55 --data-binary @" +
                                                            dir.Write("request.xml", c.request) + " " + base +
                                                            "/qv7api/v0/xmlinterface.xml");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(answer.c_str())) << answer << log();
    pugi::xml_node root = doc.child("QV7QueryResult");
    EXPECT_EQ(std::string(root.attribute("NetName").value()), name) << answer;
    EXPECT_EQ(c.value(root).substr(0, c.expected.size()), c.expected) << answer;
    // The arrival time: the root's last attribute, "YYYY-MM-DDTHH:MM:SS".
    const pugi::xml_attribute arrival = root.last_attribute();
    EXPECT_STREQ(arrival.name(), "ArrivalDateTime") << answer;
    EXPECT_EQ(std::string(arrival.value()).size(), 19u) << answer;
    // The log's answer, written by its own thread, is the client's.
    const std::string file = dir.File("xmllog/api" + std::to_string(++logged) + "_out.xml");
    EXPECT_TRUE(test::TProgramProcess::WaitForText(file, "</QV7QueryResult>", kWaitMs)) << file << log();
    EXPECT_EQ(test::ReadFile(file), answer);
  }

  // The pages show the name as text: the web root's status page (its
  // placeholders filled in) and the page of any other document.
  const std::string page = test::CommandOutput(dir, "curl -sk " + base + "/webgui/index.htm");
  for (const std::string& part : {"<title>Status - Morlex " + shown + "</title>", "<td id=\"netname\">" + shown + "</td>",
                                  "<td id=\"process\">" + pid + "</td>"})
    EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
  const std::string status = test::CommandOutput(dir, "curl -sk " + base + "/");
  EXPECT_NE(status.find("<font size=6>Morlex &#39;" + shown + "&#39; (PID: " + pid), std::string::npos) << status;
  for (const std::string& text : {page, status}) EXPECT_EQ(text.find("<script"), std::string::npos) << text;
  // In a browser: the name is the cell's text, no script of it in the page.
  if (HaveTool("chromium")) {
    const std::string dom = test::CommandOutput(
        dir, "chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update "
             "--disable-sync --no-first-run --ignore-certificate-errors --user-data-dir=" + dir.File("chromium") +
                 " --dump-dom " + base + "/webgui/index.htm");
    EXPECT_NE(dom.find("<td id=\"netname\">" + shown + "</td>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
  }

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

// The station with its HTTPS port on 127.0.0.1, a users file with
// "operator"/"pa55", the [Config] lines given; the program runs with the
// descriptor limit given (0: the test's own).
class THttpsStation {
 public:
  THttpsStation(test::TTempDir& dir, const std::string& config, long descriptorLimit) : Dir(dir), Program(dir) {
    HttpPort = test::FreePort();
    const std::string db = test::MakeStationDatabase(
        dir, test::HttpsStationRows(HttpPort));
    const std::string users = dir.Write("users", test::UsersFileLine(dir));
    const int port = test::FreePort();
    Cash = std::make_unique<test::TPeerProcess>(dir, "CASH", kKey, std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
    std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
    ini.replace(ini.find("[Config]\n"), 9, "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\n" + config);
    Program.DescriptorLimit = descriptorLimit;
    Program.Start(dir.Write("morlex.ini", ini), {});
    Ready = Program.Notify.WaitFor("READY=1", kWaitMs);
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(HttpPort); }
  // The status code curl gets for the page, from the client address given.
  std::string PageStatus(const std::string& from) {
    return test::CommandOutput(Dir, "curl -sk --max-time 10 --interface " + from + " -o /dev/null -w '%{http_code}' " +
                                        Base() + "/webgui/index.htm");
  }
  // What the server answers over TLS to the bytes (sent as they are, the
  // connection left open), until it closes; 20 s at most. (s_client's own
  // status tells nothing: it fails when the server ends a connection it
  // refused before the client was done.)
  std::string TlsExchange(const std::string& bytes) {
    const std::string file = Dir.Write("request.bin", bytes);
    return test::CommandOutput(Dir, "(timeout 20 openssl s_client -quiet -connect 127.0.0.1:" +
                                        std::to_string(HttpPort) + " < " + file + " || true)");
  }

  test::TTempDir& Dir;
  int HttpPort = 0;
  std::unique_ptr<test::TPeerProcess> Cash;
  test::TProgramProcess Program;
  bool Ready = false;
};

// A flood of silent connections from one address while the program has few
// descriptors: the connections beyond its caps are closed at once, another
// address is served during the flood, everybody after it.
TEST(HttpEndToEnd, AFloodOfSilentConnectionsLeavesOtherClientsServedAndTheServerAlive) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  test::TTempDir dir;
  // 256 descriptors: at most 48 connections, 24 of one address.
  THttpsStation station(dir, "", 256);
  ASSERT_TRUE(station.Ready) << station.Log();
  std::vector<std::unique_ptr<httptest::TClientConn>> flood;
  for (int i = 0; i < 150; ++i) flood.push_back(std::make_unique<httptest::TClientConn>(station.HttpPort, "127.0.0.1"));
  EXPECT_EQ(station.PageStatus("127.0.0.2"), "200") << station.Log();
  int closed = 0;
  for (auto& c : flood) closed += c->ClosedByPeer(50) ? 1 : 0;
  EXPECT_GE(closed, 150 - 24);
  flood.clear();
  EXPECT_EQ(station.PageStatus("127.0.0.1"), "200") << station.Log();
  ASSERT_EQ(kill(station.Program.Pid, SIGTERM), 0);
  EXPECT_EQ(station.Program.WaitExit(kWaitMs), 0) << station.Log();
}

// What a client sends is judged before the server holds it: credentials and
// a body's length on the header, chunk lines bounded, a header that does
// not come cut off; plain HTTP on the TLS port is told to use HTTPS, and
// gzip is given to every client that takes it.
TEST(HttpEndToEnd, RequestsAreJudgedBeforeTheServerHoldsThem) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl") || !HaveTool("timeout"))
    GTEST_SKIP() << "sqlite3, curl, openssl or timeout missing";
  test::TTempDir dir;
  THttpsStation station(dir, "HttpHeaderTimeout=1\n", 0);
  ASSERT_TRUE(station.Ready) << station.Log();
  const std::string api = "POST /qv7api/v0/xmlinterface.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct TCase {
    std::string bytes;  // a header announcing a body that never comes, or a chunk line without end
    std::string status;
  };
  const TCase cases[] = {
      {api + "Content-Length: 62914560\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
      {api + "Authorization: Basic b3BlcmF0b3I6d3Jvbmc=\r\nContent-Length: 62914560\r\n\r\n",
       "HTTP/1.1 401 Unauthorized\r\n"},
      {"POST /webgui/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n"},
      {"POST /webgui/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5;" +
           std::string(100 << 10, 'e') + "\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 120));
    const std::string answer = station.TlsExchange(c.bytes);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer << station.Log();
  }
  // With the credentials the body is read and answered.
  const std::string query = "<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>";
  EXPECT_NE(station.TlsExchange(api + "Authorization: Basic b3BlcmF0b3I6cGE1NQ==\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(query.size()) + "\r\n\r\n" + query)
                .find("<SystemInfo "),
            std::string::npos);
  // Plain HTTP on the TLS port.
  const std::string plain = test::CommandOutput(dir, "curl -s --max-time 10 -w ' %{http_code}' http://127.0.0.1:" +
                                                         std::to_string(station.HttpPort) + "/webgui/index.htm");
  EXPECT_EQ(plain, "HTTPS is required: this port speaks TLS only, use an https:// address 400");
  // gzip for a list without blanks, and for one with qualities.
  for (const char* accept : {"gzip,deflate", "br;q=1.0, GZIP;q=0.5"}) {
    const std::string headers = test::CommandOutput(dir, "curl -sk --max-time 10 -D - -o /dev/null -H 'Accept-Encoding: " +
                                                             std::string(accept) + "' " + station.Base() + "/webgui/index.htm");
    EXPECT_NE(headers.find("Content-Encoding: gzip"), std::string::npos) << accept << "\n" << headers;
  }
  // A connection that sends nothing, or half a header, is closed at the header time.
  httptest::TClientConn silent(station.HttpPort), slow(station.HttpPort);
  ASSERT_TRUE(slow.Send(std::string("\x16\x03\x01", 3)));
  EXPECT_TRUE(silent.ClosedByPeer(15000));
  EXPECT_TRUE(slow.ClosedByPeer(15000));
  ASSERT_EQ(kill(station.Program.Pid, SIGTERM), 0);
  EXPECT_EQ(station.Program.WaitExit(kWaitMs), 0) << station.Log();
}

// A guesser's parallel connections gain nothing: once an address is slowed
// down, its attempts are answered one after another, each after its own
// wait (250, 500, 1000, 2000 ms), so the n-th answer cannot come before the
// waits of all before it have passed.
TEST(HttpEndToEnd, ParallelGuessesFromOneAddressAreAnsweredOneAfterAnother) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  test::TTempDir dir;
  THttpsStation station(dir, "", 0);
  ASSERT_TRUE(station.Ready) << station.Log();
  const std::string ask = "curl -sk --max-time 60 -o /dev/null -w '%{http_code}' --data '<QV7Query/>' " + station.Base() +
                          "/qv7api/v0/xmlinterface.xml --user ";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(test::CommandOutput(dir, ask + "operator:wrong" + std::to_string(i)), "401");
  constexpr int kGuesses = 4;
  std::vector<int64_t> doneMs(kGuesses);
  std::vector<std::string> status(kGuesses);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> guesses;
  for (int i = 0; i < kGuesses; ++i)
    guesses.emplace_back([&, i] {
      status[i] = test::CommandOutput(dir, ask + "operator:guess" + std::to_string(i));
      doneMs[i] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    });
  for (std::thread& t : guesses) t.join();
  for (const std::string& s : status) EXPECT_EQ(s, "401") << station.Log();
  std::sort(doneMs.begin(), doneMs.end());
  int64_t waits = 0;
  for (int i = 0; i < kGuesses; ++i) {
    waits += 250LL << i;
    EXPECT_GE(doneMs[i], waits) << "answer " << i + 1;
  }
  // The right credentials still get in, after their own wait.
  EXPECT_EQ(test::CommandOutput(dir, ask + "operator:pa55"), "200");
  ASSERT_EQ(kill(station.Program.Pid, SIGTERM), 0);
  EXPECT_EQ(station.Program.WaitExit(kWaitMs), 0) << station.Log();
}

// The stop does not wait for a guesser's queue: attempts waiting in the
// login throttle for their turn or their delay (here a minute of waits and
// more) are ended with their connections, refused, and the program ends
// at once. A stop that left them waiting would take the transport's bound
// for busy connections, 10 s, once for each of its two stops; the limit
// below is a fraction of that and many times what a stop takes.
TEST(HttpEndToEnd, AStopEndsTheLoginAttemptsWaitingInTheThrottle) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  constexpr int64_t kStopLimitMs = 8000;
  test::TTempDir dir;
  THttpsStation station(dir, "", 0);
  ASSERT_TRUE(station.Ready) << station.Log();
  const std::string ask = "curl -sk --max-time 120 -o /dev/null -w '%{http_code}' --data '<QV7Query/>' " +
                          station.Base() + "/qv7api/v0/xmlinterface.xml --user ";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(test::CommandOutput(dir, ask + "operator:wrong" + std::to_string(i)), "401");
  // Twelve parallel guesses wait 250, 500, 1000, 2000, 4000, 8000 and then
  // 10000 ms each, one after another.
  constexpr int kGuesses = 12;
  std::vector<std::string> status(kGuesses);
  std::atomic<int> answered{0};
  std::vector<std::thread> guesses;
  for (int i = 0; i < kGuesses; ++i)
    guesses.emplace_back([&, i] {
      // Each its own output file: curl fails (000) on a connection that ends unanswered.
      const std::string out = dir.File("guess" + std::to_string(i) + ".out");
      [[maybe_unused]] const int rc =
          std::system((ask + "operator:guess" + std::to_string(i) + " >" + out + " 2>/dev/null").c_str());
      status[i] = test::ReadFile(out);
      ++answered;
    });
  // Three answered (after 250, 750 and 1750 ms): the others have long been
  // queued, with 14 s of waits before them at the least.
  for (int i = 0; i < kWaitMs / 10 && answered.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(answered.load(), 3);
  const auto stop = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(station.Program.Pid, SIGTERM), 0);
  EXPECT_EQ(station.Program.WaitExit(kWaitMs), 0) << station.Log();
  const int64_t stopMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stop).count();
  EXPECT_LT(stopMs, kStopLimitMs) << "the stop waited for the attempts in the throttle";
  for (std::thread& t : guesses) t.join();
  int ended = 0;
  for (const std::string& s : status) {
    EXPECT_TRUE(s == "401" || s == "000") << s;  // refused, or ended unanswered by the stop
    ended += s == "000" ? 1 : 0;
  }
  EXPECT_GT(ended, 0) << "no attempt was waiting when the stop came";
}

// Under TLS 1.2 only suites with forward secrecy and authenticated
// encryption are offered: a client offering RSA key exchange or CBC suites
// alone is refused; TLS 1.3 is as before. A Transfer-Encoding other than
// "chunked" alone is refused at once, and what follows it is never served
// as a request of its own.
TEST(HttpEndToEnd, OnlyForwardSecretSuitesAndPlainChunkedBodiesAreTaken) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl") || !HaveTool("timeout"))
    GTEST_SKIP() << "sqlite3, curl, openssl or timeout missing";
  test::TTempDir dir;
  THttpsStation station(dir, "", 0);
  ASSERT_TRUE(station.Ready) << station.Log();
  const struct {
    const char* options;
    bool taken;
  } suites[] = {
      {"--tls-max 1.2 --ciphers 'AES128-SHA:@SECLEVEL=0'", false},  // RSA key exchange, CBC with SHA-1
      {"--tls-max 1.2 --ciphers 'AES256-GCM-SHA384:@SECLEVEL=0'", false},  // RSA key exchange
      {"--tls-max 1.2 --ciphers 'ECDHE-RSA-AES128-SHA:@SECLEVEL=0'", false},  // CBC with SHA-1
      {"--tls-max 1.2 --ciphers 'ECDHE-RSA-AES256-SHA384:DHE-RSA-AES128-SHA256:@SECLEVEL=0'", false},  // CBC
      {"--tls-max 1.2 --ciphers 'ECDHE-RSA-AES128-GCM-SHA256'", true},
      {"--tls-max 1.2 --ciphers 'ECDHE-RSA-CHACHA20-POLY1305'", true},
      {"--tls-max 1.2 --ciphers 'DHE-RSA-AES256-GCM-SHA384'", true},
      {"--tlsv1.3", true},
  };
  for (const auto& c : suites) {
    const std::string got = test::CommandOutput(dir, "curl -sk --max-time 10 -o /dev/null -w '%{http_code}' " +
                                                         std::string(c.options) + " " + station.Base() + "/webgui/index.htm");
    EXPECT_EQ(got == "200", c.taken) << c.options << ": " << got << station.Log();
  }

  // Each request's body is a second request: served as bodiless, the first
  // would be answered and then the second.
  const std::string next = "GET /webgui/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  auto with = [&](const std::string& codings) {
    return "POST /webgui/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n" + codings + "\r\n" + next;
  };
  const struct {
    std::string bytes;
    const char* status;
  } codings[] = {
      {with("Transfer-Encoding: chunked, identity\r\n"), "400"},
      {with("Transfer-Encoding: xchunked\r\n"), "400"},
      {with("Transfer-Encoding: identity\r\n"), "400"},
      {with("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n"), "400"},
      {with("Transfer-Encoding: chunked, chunked\r\n"), "400"},
      {with("Transfer-Encoding: chunked;x=1\r\n"), "400"},
      {with("Transfer-Encoding: gzip, chunked\r\n"), "501"},
  };
  for (const auto& c : codings) {
    SCOPED_TRACE(c.bytes);
    const std::string answer = station.TlsExchange(c.bytes);
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status + " ", 0), 0u) << answer << station.Log();
    EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << answer;
  }
  // "chunked" alone, in any letter case, is read: its body ends where the
  // chunks say, and the request after it is answered too.
  const std::string both = station.TlsExchange(
      "POST /webgui/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding:  Chunked \r\n\r\n5\r\nhello\r\n0\r\n\r\n" + next);
  EXPECT_EQ(both.rfind("HTTP/1.1 200 ", 0), 0u) << both;
  EXPECT_NE(both.find("HTTP/1.1 200 ", 1), std::string::npos) << both;
  ASSERT_EQ(kill(station.Program.Pid, SIGTERM), 0);
  EXPECT_EQ(station.Program.WaitExit(kWaitMs), 0) << station.Log();
}

// The users file replaced while the program runs by what is no users file:
// a FIFO (an open that waited would hold the program's loop and every
// request that needs credentials) and a link to /dev/zero (a read without
// end). Each is named once in the log, the credentials read before are
// still taken, and the stop ends the program at once.
TEST(HttpEndToEnd, AUsersFileReplacedByAFifoOrADeviceHoldsNothingUp) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  constexpr int64_t kStopLimitMs = 8000;
  test::TTempDir dir;
  THttpsStation station(dir, "", 0);
  ASSERT_TRUE(station.Ready) << station.Log();
  const std::string users = dir.File("users");
  const std::string ask = "curl -sk --max-time 10 -o /dev/null -w '%{http_code}' --data '<QV7Query/>' --user operator:pa55 " +
                          station.Base() + "/qv7api/v0/xmlinterface.xml";
  ASSERT_EQ(test::CommandOutput(dir, ask), "200") << station.Log();
  const std::string named = " 33 WARNING: HTTP users file \"" + users + "\" ([Config] HttpUsersFile) is not a regular " +
                            "file: it is not read; the users read from it before stay";
  auto timesNamed = [&] {
    const std::string log = test::ReadFile(dir.File("e2e.stk"));
    size_t n = 0;
    for (size_t at = log.find(named); at != std::string::npos; at = log.find(named, at + 1)) ++n;
    return n;
  };
  const struct {
    const char* what;
    int (*make)(const char* path);
  } replacements[] = {
      {"a FIFO", [](const char* path) { return mkfifo(path, 0600); }},
      {"a link to /dev/zero", [](const char* path) { return symlink("/dev/zero", path); }},
  };
  size_t told = 0;
  for (const auto& r : replacements) {
    SCOPED_TRACE(r.what);
    // Made beside it and renamed into its place: the name never goes missing.
    const std::string made = dir.File("made");
    ASSERT_EQ(r.make(made.c_str()), 0);
    ASSERT_EQ(rename(made.c_str(), users.c_str()), 0);
    ++told;
    for (int i = 0; i < kWaitMs / 20 && timesNamed() < told; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(timesNamed(), told) << station.Log();
    EXPECT_EQ(test::CommandOutput(dir, ask), "200") << station.Log();
    // Looked at twice a second since: still named once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(timesNamed(), told) << station.Log();
  }
  const auto stop = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(station.Program.Pid, SIGTERM), 0);
  EXPECT_EQ(station.Program.WaitExit(kWaitMs), 0) << station.Log();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stop).count(),
            kStopLimitMs);
}

}  // namespace http_e2e
}  // namespace
}  // namespace qv
