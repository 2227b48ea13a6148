// What one XML request may cost the real program, over HTTPS and through
// the kernel: a request of many small elements or attributes is refused on
// its text before a document is built, naming the bound, so that the
// program's peak memory grows by a few times the body at most; an
// attribute given twice is refused, and every spelling of a secret is
// masked in the request log; a stop ends the requests in flight between
// their commands, well within the service's stop time-out; the requests in
// flight share one budget of memory, which names its setting when it
// refuses one and keeps a part for small requests.

#include <signal.h>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace requestbounds_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "requestbounds-e2e-installation-key-0123456789";

// A sanitized build's allocator keeps freed memory and shadows what it
// hands out, and its unoptimised reads of a large request take many times
// as long.
constexpr int64_t kSanitizedFactor = test::kSanitizedBuild ? 3 : 1;
// What one client may take for its request and answer, the largest too: it
// may wait up to 90 s for room among the requests in flight, then be served.
constexpr int64_t kClientSeconds = 240 * kSanitizedFactor;
// A client whose request a stop ends: the program's stop and then the
// client's own end, which the program's closed connection tells it at once.
constexpr int64_t kStoppedClientSeconds = 60 * kSanitizedFactor;
// The large bodies whose memory the tests bound: 60 MiB, as an outsider sent
// them. A sanitized build reads, converts and logs them unoptimised, some
// minutes each; there a quarter of that shows the same bound (what a request
// costs is counted against its own body).
constexpr size_t kLargeBody = test::kSanitizedBuild ? 15u << 20 : 60u << 20;
constexpr size_t kStationBody = kLargeBody / 4;
// What a sanitized build's allocator keeps of freed memory (its quarantine,
// 256 MiB by default) stands on top of what a request costs there.
constexpr int64_t kSanitizedHeldKiB = test::kSanitizedBuild ? 256 * 1024 : 0;

// The station ST01 with its HTTPS port and its kernel port on 127.0.0.1, a
// users file with the operator, and a request log that masks the
// "Password" of every "QV7Command2" and "Login"; extra settings of "[Config]"
// as given.
class RequestBoundsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("sqlite3") || !test::HaveTool("curl") || !test::HaveTool("openssl"))
      GTEST_SKIP() << "sqlite3, curl or openssl missing";
  }
  void Start(const std::string& config = "") {
    Http = test::FreePort();
    Own = test::FreePort();
    const std::string db = test::MakeStationDatabase(Dir, test::HttpsStationRows(Http));
    ASSERT_FALSE(db.empty());
    const std::string usersLine = test::UsersFileLine(Dir);
    ASSERT_EQ(usersLine.find("(failed)"), std::string::npos) << usersLine;
    const std::string users = Dir.Write("users", usersLine);
    const int port = test::FreePort();
    Cash = std::make_unique<test::TPeerProcess>(Dir, "CASH", kKey,
                                                std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(Cash->Port, port);
    std::string ini = test::ReadFile(test::StationIni(Dir, db, kKey, port));
    ini.replace(ini.find("[Config]\n"), 9, "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\n" + config);
    ini.replace(ini.find("ST01=127.0.0.1:0"), 16, "ST01=127.0.0.1:" + std::to_string(Own));
    ini += "[XmlLog]\nLogDir=" + Dir.File("xmllog") + "\nMaskAttributes=QV7Command2:Password;Login:Password\n";
    Program.Start(Dir.Write("morlex.ini", ini), {});
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << Log();
  }
  void TearDown() override {
    if (Program.Pid > 0) {
      kill(Program.Pid, SIGTERM);
      EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
    }
  }
  // The file of an XML request's header announcing a body of bodyBytes, for
  // a client that then stalls its body.
  std::string StallHeader(uint64_t bodyBytes) {
    return Dir.Write("stall.bin",
                     "POST /qv7api/v0/xmlinterface.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
                     "b3BlcmF0b3I6cGE1NQ==\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n");
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }
  // The answer to a request sent over HTTPS as it stands (from a file of
  // its own: no command line holds a large one).
  std::string Ask(const std::string& request, const std::string& name = "request") {
    const std::string file = Dir.Write(name + ".xml", request);
    return AskFile(file);
  }
  // Clients at once give each its own answer's file. A client gives up
  // after its bound (curl's --max-time), so that a connection the program
  // left open fails the test in seconds rather than holding it for minutes.
  std::string AskFile(const std::string& file, const std::string& answer = "answer",
                      int64_t seconds = kClientSeconds) {
    const std::string out = Dir.File(answer + ".out");
    const std::string failed = test::CommandOutput(
        Dir, "curl -sk --max-time " + std::to_string(seconds) + " -o " + out +
                 " --user operator:pa55 --data-binary @" + file + " https://127.0.0.1:" + std::to_string(Http) +
                 "/qv7api/v0/xmlinterface.xml");
    return failed + test::ReadFile(out);
  }
  // The answer a station gets through "VarRecExecuteXML".
  std::string AskKernel(const std::string& request) {
    test::TPeerProcess pos(Dir, "POS1", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(Own)});
    pos.Command("call ST01 VarRecExecuteXML 1 " + test::Hex(request) + " 0x 0");
    const std::string line = pos.WaitLine("ANSWER VarRecExecuteXML", 120000);
    const std::string prefix = "ANSWER VarRecExecuteXML 0 0x";
    EXPECT_EQ(line.find(prefix), 0u) << line.substr(0, 300) << Log();
    std::string document;
    for (size_t i = prefix.size(); i + 1 < line.size(); i += 2)
      document += char(std::stoi(line.substr(i, 2), nullptr, 16));
    return document;
  }
  // The root of an answer's text.
  static pugi::xml_node Root(pugi::xml_document& doc, const std::string& text) {
    EXPECT_TRUE(doc.load_string(text.c_str())) << text.substr(0, 400);
    return doc.child("QV7QueryResult");
  }
  std::string LogFile(int n, const char* side) {
    return test::ReadFile(Dir.File("xmllog/" + std::to_string(n) + side));
  }
  // Waits until the request log holds file n written (the log's thread
  // makes a file, then writes it whole, and writes the files in order).
  // Large bodies among a whole suite's tests on two cores take a while to
  // arrive, be read and logged: the bound only ends a run that went wrong.
  bool WaitLogged(int n, const char* side) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90 * kSanitizedFactor);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      if (!LogFile(n, side).empty()) return true;
    return false;
  }

  // SIGTERM with the clients' requests in flight: the program ends well,
  // within ten seconds (three times that in a sanitized build).
  // Stalled clients end their stall once the file "released" is there.
  void StopWithinTenSeconds(std::vector<std::thread>& clients) {
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
    const int status = Program.WaitExit(kWaitMs);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    Dir.Write("released", "");
    const auto ended = std::chrono::steady_clock::now();
    for (std::thread& t : clients) t.join();
    const auto joined = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
    EXPECT_EQ(status, 0) << Log();
    EXPECT_LT(took.count(), 10000 * kSanitizedFactor) << Log();
    // A client still sending learns of the program's end at once (its
    // connection reset), not after the system drops the half-closed end.
    EXPECT_LT(joined.count(), 10000 * kSanitizedFactor) << "the clients still waited after the program had ended";
  }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
  std::unique_ptr<test::TPeerProcess> Cash;
  int Http = 0, Own = 0;
};

// A body of 64 MiB holding "<a/>" 16.7 million times, or one element with
// 11 million attributes, is refused naming the bound, one at a time and
// three at once: the program's peak grows by at most five times the body
// for one, never by what the reader's tree of them would take (21 times).
// A station's request of 15 MiB through the kernel fares alike.
TEST_F(RequestBoundsEndToEnd, ManySmallNodesAreRefusedBeforeTheyCostMemory) {
  Start();
  if (HasFatalFailure()) return;
  const std::string bound = "([Config] XmlMaxRequestNodes)";
  constexpr size_t kBody = 64u << 20;
  std::string elements = "<QV7Query>";
  while (elements.size() + 4 + 11 <= kBody) elements += "<a/>";
  elements += "</QV7Query>";
  std::string attributes = "<QV7Query><QV7Command2 CMD=\"GetSystemInfo\"";
  while (attributes.size() + 6 + 16 <= kBody) attributes += " a=\"\"";
  attributes += "/></QV7Query>";
  const std::string files[] = {Dir.Write("elements.xml", elements), Dir.Write("attributes.xml", attributes)};
  std::string().swap(elements);
  std::string().swap(attributes);
  pugi::xml_document doc;
  // The program as it serves: a request answered, then its figures.
  ASSERT_STREQ(Root(doc, Ask("<QV7Query><QV7CMD CMD=\"GetSystemInfo\"/></QV7Query>")).attribute("Status").value(), "Ok");
  const int64_t baseKiB = test::ProcessStatusKiB(Program.Pid, "VmHWM");
  ASSERT_GT(baseKiB, 0);
  // First through the kernel: a station's 15 MiB of elements.
  std::string station = "<QV7Query>";
  while (station.size() + 4 + 11 <= (15u << 20)) station += "<a/>";
  station += "</QV7Query>";
  pugi::xml_node kernelRoot = Root(doc, AskKernel(station));
  EXPECT_STREQ(kernelRoot.attribute("Status").value(), "Query Parse Error") << Log();
  EXPECT_NE(std::string(kernelRoot.attribute("ErrorText").value()).find(bound), std::string::npos);
  EXPECT_LT(test::ProcessStatusKiB(Program.Pid, "VmHWM") - baseKiB, 5 * 15 * 1024 * kSanitizedFactor) << "from " << baseKiB << " KiB";
  const int64_t oneKiB = 5 * (kBody >> 10) * kSanitizedFactor;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    pugi::xml_node root = Root(doc, AskFile(file));
    EXPECT_STREQ(root.attribute("Status").value(), "Query Parse Error") << Log();
    EXPECT_NE(std::string(root.attribute("ErrorText").value()).find(bound), std::string::npos)
        << root.attribute("ErrorText").value();
    EXPECT_LT(test::ProcessStatusKiB(Program.Pid, "VmHWM") - baseKiB, oneKiB) << "from " << baseKiB << " KiB";
  }
  std::vector<std::thread> clients;
  std::vector<std::string> answers(3);
  for (size_t i = 0; i < answers.size(); ++i)
    clients.emplace_back([&, i] { answers[i] = AskFile(files[i % 2], "answer" + std::to_string(i)); });
  for (std::thread& t : clients) t.join();
  for (const std::string& answer : answers)
    EXPECT_NE(answer.find(bound), std::string::npos) << answer.substr(0, 400);
  EXPECT_LT(test::ProcessStatusKiB(Program.Pid, "VmHWM") - baseKiB, 3 * oneKiB) << "from " << baseKiB << " KiB";

  // The station answers on.
  EXPECT_STREQ(Root(doc, Ask("<QV7Query><QV7CMD CMD=\"GetSystemInfo\"/></QV7Query>")).attribute("Status").value(), "Ok");
}

// A request of one command whose attribute is bodyBytes of "é" in the
// encoding named: "ISO-8859-1" (one byte each, declared), "UTF-8" or
// "UTF-16LE" (with a byte order mark).
std::string LargeValueRequest(const std::string& encoding, size_t bodyBytes) {
  const bool latin = encoding == "ISO-8859-1", wide = encoding == "UTF-16LE";
  const std::string head = latin ? "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" : "";
  const std::string open = head + "<QV7Query><QV7Command2 CMD=\"GetSystemInfo\" Note=\"", close = "\"/></QV7Query>";
  const size_t markup = (open.size() + close.size()) * (wide ? 2 : 1) + (wide ? 2 : 0);
  const size_t value = (bodyBytes - markup) / (latin ? 1 : 2) * (latin ? 1 : 2);
  std::string text;
  text.reserve(markup + value);
  const auto put = [&](const std::string& ascii) {
    for (char c : ascii) {
      text += c;
      if (wide) text += '\0';
    }
  };
  if (wide) text += "\xFF\xFE";
  put(open);
  text.append(value, latin ? '\xE9' : '\0');
  if (!latin)
    for (size_t i = text.size() - value; i < text.size(); i += 2) {
      text[i] = wide ? '\xE9' : '\xC3';
      text[i + 1] = wide ? '\0' : '\xA9';
    }
  put(close);
  return text;
}

// One body of 60 MiB whose attribute is all "é", in each encoding, the
// request log on: the program's peak grows by at most five times the body,
// the answer (which copies the command) given, or the request refused.
TEST_F(RequestBoundsEndToEnd, LargeValuesCostAtMostFiveTimesTheBodyInEveryEncoding) {
  Start();
  if (HasFatalFailure()) return;
  pugi::xml_document doc;
  ASSERT_STREQ(Root(doc, Ask("<QV7Query><QV7CMD CMD=\"GetSystemInfo\"/></QV7Query>")).attribute("Status").value(), "Ok");
  const int64_t baseKiB = test::ProcessStatusKiB(Program.Pid, "VmHWM");
  ASSERT_GT(baseKiB, 0);
  struct TCase {
    std::string Encoding;
    size_t Body;
    const char* Status;
  } cases[] = {
      {"ISO-8859-1", kLargeBody, "Ok"},
      {"UTF-8", kLargeBody, "Ok"},
      {"UTF-16LE", kLargeBody, "Ok"},
      // Its value never closed: refused once converted.
      {"ISO-8859-1", kLargeBody + (3u << 20), "Query Parse Error"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Encoding + " " + std::to_string(c.Body));
    std::string request = LargeValueRequest(c.Encoding, c.Body);
    if (std::string(c.Status) != "Ok") request.resize(request.size() - 15);
    const std::string file = Dir.Write("large.xml", request);
    std::string().swap(request);
    const std::string answer = AskFile(file);
    pugi::xml_node root = Root(doc, answer);
    EXPECT_STREQ(root.attribute("Status").value(), c.Status) << root.attribute("ErrorText").value() << Log();
    EXPECT_LE(test::ProcessStatusKiB(Program.Pid, "VmHWM") - baseKiB,
              5 * static_cast<int64_t>(c.Body >> 10) * kSanitizedFactor + kSanitizedHeldKiB)
        << "from " << baseKiB << " KiB";
  }
}

// The text of a refusal for want of room among the requests in flight.
const std::string kBudgetSetting = "([Config] XmlMaxRequestsMemoryMB)";

// Four bodies of 60 MiB in ISO-8859-1 at once, the request log on: they
// share the memory the requests in flight may take (each counts five times
// its body), so the program's peak grows by at most 1 GiB, not by four
// times what one costs; each is answered, or refused naming the setting.
// A station's request of 15 MiB through the kernel (converted and logged,
// its answer not copying it) raises the peak by at most five times its body.
TEST_F(RequestBoundsEndToEnd, RequestsInFlightShareOneBudget) {
  Start();
  if (HasFatalFailure()) return;
  std::string station = LargeValueRequest("ISO-8859-1", kStationBody);
  station.replace(station.find("QV7Command2"), 11, "QV7CMD");
  const std::string file = Dir.Write("large.xml", LargeValueRequest("ISO-8859-1", kLargeBody));
  pugi::xml_document doc;
  ASSERT_STREQ(Root(doc, Ask("<QV7Query><QV7CMD CMD=\"GetSystemInfo\"/></QV7Query>")).attribute("Status").value(), "Ok");
  int64_t baseKiB = test::ProcessStatusKiB(Program.Pid, "VmHWM");
  ASSERT_GT(baseKiB, 0);
  pugi::xml_node root = Root(doc, AskKernel(station));
  EXPECT_STREQ(root.attribute("Status").value(), "Ok") << root.attribute("ErrorText").value() << Log();
  EXPECT_LE(test::ProcessStatusKiB(Program.Pid, "VmHWM") - baseKiB,
            5 * static_cast<int64_t>(station.size() >> 10) * kSanitizedFactor)
      << "from " << baseKiB << " KiB";
  std::string().swap(station);

  baseKiB = test::ProcessStatusKiB(Program.Pid, "VmHWM");
  std::vector<std::thread> clients;
  std::vector<std::string> answers(4);
  for (size_t i = 0; i < answers.size(); ++i) clients.emplace_back([&, i] { answers[i] = AskFile(file, "answer" + std::to_string(i)); });
  for (std::thread& t : clients) t.join();
  for (const std::string& answer : answers) {
    pugi::xml_document one;
    const bool answered = one.load_string(answer.c_str()) &&
                          std::string(one.child("QV7QueryResult").attribute("Status").value()) == "Ok";
    EXPECT_TRUE(answered || answer.find(kBudgetSetting) != std::string::npos) << answer.substr(0, 400);
  }
  EXPECT_LE(test::ProcessStatusKiB(Program.Pid, "VmHWM") - baseKiB, (1 << 20) * kSanitizedFactor)
      << "from " << baseKiB << " KiB";
  EXPECT_STREQ(Root(doc, Ask("<QV7Query><QV7CMD CMD=\"GetSystemInfo\"/></QV7Query>")).attribute("Status").value(), "Ok");
}

// A request that counts more than the whole budget never fits: refused at
// once, before its body is read, naming the setting, over HTTPS (413) and
// through the kernel (the executor's answer of a request it refuses); a
// smaller one goes on being answered.
TEST_F(RequestBoundsEndToEnd, ARequestLargerThanTheBudgetIsRefusedNamingIt) {
  Start("XmlMaxRequestsMemoryMB=20\n");
  if (HasFatalFailure()) return;
  const std::string large = LargeValueRequest("ISO-8859-1", 5u << 20);
  const std::string file = Dir.Write("large.xml", large);
  const std::string status = test::CommandOutput(
      Dir, "curl -sk -o /dev/null -w '%{http_code}' --user operator:pa55 --data-binary @" + file +
               " https://127.0.0.1:" + std::to_string(Http) + "/qv7api/v0/xmlinterface.xml");
  EXPECT_EQ(status, "413");
  const std::string answer = AskFile(file);
  EXPECT_NE(answer.find(kBudgetSetting), std::string::npos) << answer.substr(0, 400);
  EXPECT_NE(answer.find("never fits"), std::string::npos) << answer.substr(0, 400);
  pugi::xml_document doc;
  pugi::xml_node root = Root(doc, AskKernel(large));
  EXPECT_STREQ(root.attribute("Status").value(), "Query Parse Error") << Log();
  EXPECT_NE(std::string(root.attribute("ErrorText").value()).find(kBudgetSetting), std::string::npos)
      << root.attribute("ErrorText").value();
  EXPECT_STREQ(Root(doc, Ask(LargeValueRequest("ISO-8859-1", 3u << 20))).attribute("Status").value(), "Ok") << Log();
}

// Clients that announce large bodies and stall (the first holds most of a
// 100 MiB budget, the second waits for room) keep no small request waiting,
// over HTTPS or through the kernel, nor a station's large request the
// kernel's other calls; a stop while large ones wait for room ends the
// program within ten seconds (three times that in a sanitized build).
TEST_F(RequestBoundsEndToEnd, StalledLargeRequestsKeepNoSmallOneWaitingNorTheStop) {
  if (!test::HaveTool("timeout")) GTEST_SKIP() << "timeout missing";
  Start("XmlMaxRequestsMemoryMB=100\n");
  if (HasFatalFailure()) return;
  // Each counts 90 MiB of the 93.75 MiB large requests may take.
  const std::string header = StallHeader(18u << 20);
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([this, header] {
      // The stall lasts until the program has stopped (40 s at most).
      test::CommandOutput(Dir, "((cat " + header + "; for i in $(seq 400); do [ -e " + Dir.File("released") +
                                   " ] && break; sleep 0.1; done) | timeout 50 openssl s_client -quiet -connect 127.0.0.1:" +
                                   std::to_string(Http) + " > /dev/null 2>&1 || true)");
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // A station's large request (1 MiB, 5 MiB of the budget) waits for room
  // as well; a small one of another station gets through meanwhile.
  std::string large = LargeValueRequest("ISO-8859-1", 1u << 20);
  large.replace(large.find("QV7Command2"), 11, "QV7CMD");
  test::TPeerProcess waiting(Dir, "POS2", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(Own)});
  waiting.Command("call ST01 VarRecExecuteXML 1 " + test::Hex(large) + " 0x 0");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto asked = std::chrono::steady_clock::now();
  pugi::xml_document doc;
  EXPECT_STREQ(Root(doc, Ask("<QV7Query><QV7CMD CMD=\"GetSystemInfo\"/></QV7Query>")).attribute("Status").value(), "Ok")
      << Log();
  EXPECT_STREQ(Root(doc, AskKernel("<QV7Query><QV7CMD CMD=\"GetSystemInfo\"/></QV7Query>")).attribute("Status").value(),
               "Ok")
      << Log();
  // Long before the stalled clients could give their room back.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20 * kSanitizedFactor));
  StopWithinTenSeconds(clients);
}

// A client that announces a large body, waits for room and leaves gives up
// its place in line at once: a request behind it that fits is answered while
// the first large one still stalls, not once that one gives its room back.
TEST_F(RequestBoundsEndToEnd, AClientThatLeavesWhileWaitingForRoomHoldsNobodyBehindIt) {
  if (!test::HaveTool("timeout")) GTEST_SKIP() << "timeout missing";
  Start("XmlMaxRequestsMemoryMB=100\n");
  if (HasFatalFailure()) return;
  // Each counts 60 MiB of the 93.75 MiB large requests may take.
  const std::string header = StallHeader(12u << 20);
  const std::string connect = " | timeout 50 openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(Http);
  std::vector<std::thread> clients;
  // The first holds its room until the program has stopped (40 s at most).
  clients.emplace_back([&] {
    test::CommandOutput(Dir, "((cat " + header + "; for i in $(seq 400); do [ -e " + Dir.File("released") +
                                 " ] && break; sleep 0.1; done)" + connect + " > /dev/null 2>&1 || true)");
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The second waits for room and leaves after two seconds.
  test::CommandOutput(Dir, "((cat " + header + "; sleep 2) | timeout 2 openssl s_client -quiet -connect 127.0.0.1:" +
                               std::to_string(Http) + " > /dev/null 2>&1 || true)");
  // 2 MiB: 10 MiB more fits beside the first.
  const auto asked = std::chrono::steady_clock::now();
  const std::string answer = AskFile(Dir.Write("fits.xml", LargeValueRequest("ISO-8859-1", 2u << 20)));
  pugi::xml_document doc;
  EXPECT_STREQ(Root(doc, answer).attribute("Status").value(), "Ok") << Log();
  // Long before the first could give its room back (a held body's 65 s).
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20 * kSanitizedFactor));
  StopWithinTenSeconds(clients);
}

// Four bodies of 60 MiB in ISO-8859-1 in flight, the request log on: a
// stop ends their conversion, reads and logging, and the program within
// ten seconds (three times that in a sanitized build).
TEST_F(RequestBoundsEndToEnd, AStopEndsTheConversionOfLargeRequests) {
  Start();
  if (HasFatalFailure()) return;
  const std::string file = Dir.Write("large.xml", LargeValueRequest("ISO-8859-1", kLargeBody));
  std::vector<std::thread> clients;
  std::vector<std::string> answers(4);
  for (size_t i = 0; i < answers.size(); ++i)
    clients.emplace_back([&, i] { answers[i] = AskFile(file, "answer" + std::to_string(i), kStoppedClientSeconds); });
  const bool running = WaitLogged(1, "_in.xml");
  EXPECT_TRUE(running) << Log();
  StopWithinTenSeconds(clients);
}

// A secret given twice is refused as ill-formed XML and logged masked; a
// secret's other spellings (a character reference in another attribute,
// an entity in a text, character data) are masked in both files.
TEST_F(RequestBoundsEndToEnd, ASecretTwiceIsRefusedAndEverySpellingMasked) {
  Start();
  if (HasFatalFailure()) return;
  pugi::xml_document doc;
  pugi::xml_node root =
      Root(doc, Ask("<QV7Query><QV7Command2 CMD=\"GetSystemInfo\" Password=\"a1\" Password=\"DUPSECRET1\"/></QV7Query>"));
  EXPECT_STREQ(root.attribute("Status").value(), "Query Parse Error");
  EXPECT_STREQ(root.attribute("ErrorText").value(),
               "The attribute \"Password\" is given twice in the element \"QV7Command2\" (offset 10)");
  root = Root(doc, Ask("<QV7Query><QV7Command2 CMD=\"GetSystemInfo\" Password=\"RefSecret2\" Note=\"REF&#x53;ECRET2\">"
                       "<Text>r&#x65;fsecret2 <![CDATA[REFSECRET2]]></Text></QV7Command2></QV7Query>"));
  EXPECT_STREQ(root.attribute("Status").value(), "Ok");
  ASSERT_TRUE(WaitLogged(2, "_out.xml")) << Log();
  for (int n : {1, 2})
    for (const char* side : {"_in.xml", "_out.xml"}) {
      SCOPED_TRACE(std::to_string(n) + side);
      std::string text = LogFile(n, side);
      ASSERT_FALSE(text.empty());
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (const char* secret : {"DUPSECRET1", "SECRET2", "&#X53;ECRET2", "&#X65;FSECRET2"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    }
  EXPECT_NE(LogFile(2, "_in.xml").find("Note=\"XXXXXXXXXXXXXXX\""), std::string::npos) << LogFile(2, "_in.xml");
}

// A secret is masked as the program's reader reads it, however odd its
// spelling: a number past U+10FFFF or one that wraps in 32 bits (the
// answer's copy of the command carries what was read), character data with
// a "\r\n" the reader makes "\n"; a document type holding markup is refused.
TEST_F(RequestBoundsEndToEnd, ASecretIsMaskedAsTheReaderReadsIt) {
  Start();
  if (HasFatalFailure()) return;
  const std::string command = "<QV7Query><QV7Command2 CMD=\"GetSystemInfo\" Password=\"";
  struct TCase {
    std::string Request, Status, Secret;
  } cases[] = {
      {command + "BIG2026&#1114112;\"/></QV7Query>", "Ok", "BIG2026"},
      {command + "WRAP2026&#4294967361;\"/></QV7Query>", "Ok", "WRAP2026"},
      {command + "CD&#10;DATA2026\"><![CDATA[CD\r\nDATA2026]]></QV7Command2></QV7Query>", "Ok", "DATA2026"},
      {"<!DOCTYPE QV7Query <!-- > <x y=' -->>" + command + "DOC2026\"/></QV7Query><!-- '/> -->",
       "Query Parse Error", "DOC2026"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Request);
    pugi::xml_document doc;
    EXPECT_STREQ(Root(doc, Ask(c.Request)).attribute("Status").value(), c.Status.c_str());
    ++n;
    ASSERT_TRUE(WaitLogged(n, "_out.xml")) << Log();
    for (const char* side : {"_in.xml", "_out.xml"}) {
      std::string text = LogFile(n, side);
      ASSERT_FALSE(text.empty()) << side;
      for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(text.find(c.Secret), std::string::npos) << side << "\n" << text;
    }
  }
}

// A request of 32,000 secrets (896 KB, each the "Password" of a "Login" of
// the command, which the answer copies) is answered, and the request log
// holds each of them masked, in the request's file and in the answer's.
TEST_F(RequestBoundsEndToEnd, ARequestOfManySecretsIsAnsweredAndEachMasked) {
  Start();
  if (HasFatalFailure()) return;
  constexpr int kSecrets = 32000;
  std::string request = "<QV7Query><QV7Command2 CMD=\"GetSystemInfo\">";
  for (int i = 1; i <= kSecrets; ++i) {
    char login[40];
    std::snprintf(login, sizeof login, "<Login Password=\"p%07d\"/>", i);
    request += login;
  }
  request += "</QV7Command2></QV7Query>";
  pugi::xml_document doc;
  EXPECT_STREQ(Root(doc, Ask(request)).attribute("Status").value(), "Ok") << Log();
  ASSERT_TRUE(WaitLogged(1, "_out.xml")) << Log();
  for (const char* side : {"_in.xml", "_out.xml"}) {
    SCOPED_TRACE(side);
    const std::string text = LogFile(1, side);
    pugi::xml_document logged;
    ASSERT_TRUE(logged.load_string(text.c_str())) << text.substr(0, 400);
    int masked = 0;
    for (const pugi::xpath_node& login : logged.select_nodes("//Login"))
      masked += std::string(login.node().attribute("Password").value()) == "XXXXXXXX";
    EXPECT_EQ(masked, kSecrets);
    EXPECT_EQ(text.find("p00"), std::string::npos);
  }
}

// Secrets past what the log searches for (8 MiB: one of 16 MiB, or
// 300,000 small ones) are still masked wherever they stand, in the
// request's file and in the answer's, a copy before the first secret
// attribute's name (the command's "Note", which the answer copies) too.
TEST_F(RequestBoundsEndToEnd, SecretsPastTheLogsSearchAreStillMaskedInBothFiles) {
  Start();
  if (HasFatalFailure()) return;
  std::string many;
  for (int i = 0; i < 300000; ++i) {
    char login[64];
    std::snprintf(login, sizeof login, "<Login Password=\"small%019d\"/>", i);
    many += login;
  }
  struct TCase {
    const char* Name;
    std::string Copied, Logins;
  } cases[] = {
      {"one of 16 MiB", "large" + std::string(16u << 20, 'q'), ""},
      {"300,000 small ones", "small0000000000000000007", many},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string answer =
        Ask("<QV7Query><QV7Command2 CMD=\"GetSystemInfo\" Note=\"" + c.Copied + "\"><Login Password=\"" + c.Copied +
            "\"/>" + c.Logins + "</QV7Command2></QV7Query>");
    pugi::xml_document doc;
    EXPECT_STREQ(Root(doc, answer).attribute("Status").value(), "Ok") << Log();
    ++n;
    ASSERT_TRUE(WaitLogged(n, "_out.xml")) << Log();
    for (const char* side : {"_in.xml", "_out.xml"}) {
      const std::string text = LogFile(n, side);
      ASSERT_FALSE(text.empty()) << side;
      EXPECT_EQ(text.find(c.Copied.substr(0, 24)), std::string::npos) << side << "\n" << text.substr(0, 400);
      EXPECT_EQ(text.find("small0"), std::string::npos) << side;
    }
  }
}

// Four requests of 950,000 commands each in flight (each holds the task
// thread for many seconds): SIGTERM ends the one running between two of
// its commands, the others at their first (whether an answer still reaches
// its client depends on when the server drops the connection); the program
// has ended within ten seconds (a sanitized build's reads of the requests
// still under way take up to three times that on a loaded machine).
TEST_F(RequestBoundsEndToEnd, AStopEndsTheRequestsInFlightBetweenTheirCommands) {
  Start("XmlMaxRequestNodes=4000000\nXmlMaxCommands=1000000\n");
  if (HasFatalFailure()) return;
  std::string request = "<QV7Query>";
  for (int i = 0; i < 950000; ++i) request += "<QV7Command CMD=\"GetSystemInfo\"/>";
  request += "</QV7Query>";
  const std::string file = Dir.Write("many.xml", request);
  std::string().swap(request);
  std::vector<std::thread> clients;
  std::vector<std::string> answers(4);
  for (size_t i = 0; i < answers.size(); ++i)
    clients.emplace_back([&, i] { answers[i] = AskFile(file, "answer" + std::to_string(i), kStoppedClientSeconds); });
  // The first request is under way once its log file is there (logged
  // before its commands run); the others wait for the task thread.
  const bool running = WaitLogged(1, "_in.xml");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(running) << Log();
  StopWithinTenSeconds(clients);
}

}  // namespace requestbounds_e2e
}  // namespace
}  // namespace qv
