// The station's kernel port serves HTTPS too: a browser that reaches the
// program on the port of its network kernel gets the answers of its HTTP
// server (status page, XML API), while other stations go on calling the
// kernel on that same port. Without an active HTTP server the kernel keeps
// the port to itself.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "remote/http/http_client.h"
#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace handover_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "handover-e2e-installation-key-0123456789";

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// The output of a shell command ("(failed) …" when it failed).
std::string Output(test::TTempDir& dir, const std::string& cmd) {
  const std::string out = dir.File("cmd.out");
  if (std::system((cmd + " > " + out + " 2>/dev/null").c_str()) != 0) return "(failed) " + test::ReadFile(out);
  return test::ReadFile(out);
}

// The station ST01 with its HTTP server on httpPort and its kernel on
// kernelPort, the cash server CASH a test peer; started and ready.
struct TStation {
  test::TTempDir& Dir;
  int HttpPort;
  int KernelPort;
  std::unique_ptr<test::TPeerProcess> Cash;
  test::TProgramProcess Program;

  TStation(test::TTempDir& dir, int httpPort, int kernelPort)
      : Dir(dir), HttpPort(httpPort), KernelPort(kernelPort), Program(dir) {}
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }
  bool Start() {
    const std::string db = test::MakeStationDatabase(
        Dir, "UPDATE CASHES SET HTTPSERVPORT = " + std::to_string(HttpPort) +
                 ", HTTPBINDADDR = '127.0.0.1', HTTPGETAVAIL = 0 WHERE SIFR = 1;\n");
    if (db.empty()) return false;
    const int cashPort = test::FreePort();
    Cash = std::make_unique<test::TPeerProcess>(Dir, "CASH", kKey,
                                                std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(cashPort)});
    if (Cash->Port != cashPort) return false;
    std::string ini = test::ReadFile(test::StationIni(Dir, db, kKey, cashPort));
    ini.replace(ini.find("ST01=127.0.0.1:0"), 16, "ST01=127.0.0.1:" + std::to_string(KernelPort));
    ini.replace(ini.find("[Config]\n"), 9, "[Config]\nHttpAuthMode=-1\n");
    Program.Start(Dir.Write("morlex.ini", ini), {});
    return Program.Notify.WaitFor("READY=1", kWaitMs);
  }
};

// Waits until the peer has printed the line `count` times.
bool Answered(test::TPeerProcess& peer, const std::string& line, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (peer.CountLines(line) < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return peer.CountLines(line) >= count;
}

TEST(HandOverEndToEnd, TheKernelsPortAnswersHttpsBesideKernelCalls) {
  if (!Have("sqlite3") || !Have("curl")) GTEST_SKIP() << "sqlite3 or curl missing";
  test::TTempDir dir;
  TStation st(dir, test::FreePort(), test::FreePort());
  ASSERT_TRUE(st.Start()) << st.Log();
  // Another station that calls ST01 on the kernel's port.
  test::TPeerProcess caller(dir, "ST02", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(st.KernelPort)});
  const std::string portAnswer = "ANSWER VarRecHTTPPort " + std::to_string(st.HttpPort);
  caller.Command("call ST01 VarRecHTTPPort");
  ASSERT_TRUE(Answered(caller, portAnswer, 1)) << st.Log();

  const std::string kernel = "https://127.0.0.1:" + std::to_string(st.KernelPort);
  const std::string page = Output(dir, "curl -sk " + kernel + "/webgui/index.htm");
  for (const std::string& part : {std::string("<td id=\"netname\">ST01</td>"),
                                  "<td id=\"process\">" + std::to_string(st.Program.Pid) + "</td>"})
    EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page << st.Log();
  caller.Command("call ST01 VarRecHTTPPort");
  EXPECT_TRUE(Answered(caller, portAnswer, 2)) << st.Log();

  const std::string answer = Output(dir, "curl -sk -i --data '<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>' " +
                                             kernel + "/qv7api/v0/xmlinterface.xml");
  for (const char* part : {"HTTP/1.1 200 OK", "X-Quorvel-Version: ", "<QV7QueryResult ", "Status=\"Ok\"",
                           "<SystemInfo ", "NetName=\"ST01\""})
    EXPECT_NE(answer.find(part), std::string::npos) << part << "\n" << answer << st.Log();
  caller.Command("call ST01 VarRecHTTPPort");
  EXPECT_TRUE(Answered(caller, portAnswer, 3)) << st.Log();
  // The same page as on the HTTP port.
  const std::string direct = Output(dir, "curl -sk https://127.0.0.1:" + std::to_string(st.HttpPort) + "/webgui/index.htm");
  EXPECT_NE(direct.find("<td id=\"netname\">ST01</td>"), std::string::npos) << direct;

  ASSERT_EQ(kill(st.Program.Pid, SIGTERM), 0);
  EXPECT_EQ(st.Program.WaitExit(kWaitMs), 0) << st.Log();
}

TEST(HandOverEndToEnd, WithoutAnActiveHttpServerTheKernelsPortRefusesHttpAndServesCalls) {
  if (!Have("sqlite3") || !Have("curl")) GTEST_SKIP() << "sqlite3 or curl missing";
  test::TTempDir dir;
  // The HTTP port is taken: the server cannot switch on (it tries again in a minute).
  const int httpPort = test::FreePort();
  httptest::TPortHolder holder(httpPort);
  ASSERT_TRUE(holder.Bound);
  TStation st(dir, httpPort, test::FreePort());
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(test::TProgramProcess::WaitForText(dir.File("e2e.stk"), "HTTP server init fail", kWaitMs)) << st.Log();
  const std::string kernel = "https://127.0.0.1:" + std::to_string(st.KernelPort);
  EXPECT_EQ(Output(dir, "curl -sk -o /dev/null -w '%{http_code}' " + kernel + "/webgui/index.htm"), "(failed) 000");
  // The station goes on serving calls on its kernel's port.
  test::TPeerProcess caller(dir, "ST02", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(st.KernelPort)});
  caller.Command("call ST01 VarRecExecuteXML 1 " + test::Hex("<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>") +
                 " 0x 5");
  const std::string line = caller.WaitLine("ANSWER VarRecExecuteXML", kWaitMs);
  EXPECT_EQ(line.rfind("ANSWER VarRecExecuteXML 0 0x", 0), 0u) << line << st.Log();

  ASSERT_EQ(kill(st.Program.Pid, SIGTERM), 0);
  EXPECT_EQ(st.Program.WaitExit(kWaitMs), 0) << st.Log();
}

}  // namespace handover_e2e
}  // namespace
}  // namespace qv
