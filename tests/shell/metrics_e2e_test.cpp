// The metrics of the real program: after one XML request over HTTPS the
// "/metrics" page passes promtool's check and carries the request with the
// station's common labels; the cash server reads the same text through
// "VarRecGetPrometheusMetrics" and got the machine's hardware description
// when the printer server said it was ready.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace metrics_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "metrics-e2e-installation-key-0123456789abcdef";

using test::HaveTool;

// The text after "0x" in a peer's line, decoded.
std::string HexAfter(const std::string& line) {
  const size_t at = line.find(" 0x");
  std::string bytes;
  if (at == std::string::npos) return bytes;
  for (size_t i = at + 3; i + 1 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); i += 2)
    bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
  return bytes;
}

// The lines of text that begin with prefix.
std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) r.push_back(line);
  return r;
}

TEST(MetricsEndToEnd, TheStationServesItsMetricsToPrometheusAndTheCashServer) {
  if (!HaveTool("sqlite3") || !HaveTool("curl")) GTEST_SKIP() << "sqlite3 or curl missing";
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(
      dir, test::HttpsStationRows(httpPort));
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("[Config]\n"), 9, "[Config]\nHttpAuthMode=-1\n");
  program.Start(dir.Write("morlex.ini", ini), {});
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };

  // The printer server's ready call carries the hardware description: one
  // processor element per processor the program may run on.
  const std::string ready = cash.WaitLine("CALL VarRecPrinterServerReady", kWaitMs);
  pugi::xml_document hardware;
  ASSERT_TRUE(hardware.load_string(HexAfter(ready).c_str())) << ready << log();
  pugi::xml_node cpus = hardware.child("HARDWAREINFO").child("CPUSLIST");
  EXPECT_EQ(cpus.attribute("CpuCount").as_uint(), std::thread::hardware_concurrency());
  size_t listed = 0;
  for (pugi::xml_node cpu : cpus.children("CPU")) {
    ++listed;
    EXPECT_TRUE(cpu.attribute("Index") && cpu.attribute("Family")) << ready;
  }
  EXPECT_GE(listed, 1u) << HexAfter(ready);
  EXPECT_GT(hardware.child("HARDWAREINFO").child("RAM").attribute("TotalPhysBytes").as_ullong(), 0u);
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();

  // One XML request over HTTPS (no credentials asked: its call type is
  // "http"), then the page.
  const std::string base = "https://127.0.0.1:" + std::to_string(httpPort);
  const std::string query = "--data '<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>' ";
  const std::string answer = test::CommandOutput(dir, "curl -sk " + query + base + "/qv7api/v0/xmlinterface.xml");
  ASSERT_NE(answer.find("<SystemInfo "), std::string::npos) << answer << log();
  const std::string page = test::CommandOutput(dir, "curl -sk -i " + base + "/metrics");
  EXPECT_NE(page.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos) << page;
  const std::string text = test::CommandOutput(dir, "curl -sk " + base + "/metrics");
  const std::vector<std::string> requests = LinesWith(text, "qv7_api_xml_request_total");
  ASSERT_EQ(requests.size(), 1u) << text;
  EXPECT_EQ(requests[0],
            "qv7_api_xml_request_total{rest_code=\"1\",version=\"7.25.12.2003\",module_name=\"morlex.exe\","
            "instance_id=\"1\"} 1")
      << text;
  EXPECT_EQ(LinesWith(text, "qv7_api_xml_time_count{rest_code=\"1\",version=\"7.25.12.2003\",module_name=\"morlex.exe\","
                            "instance_id=\"1\",method=\"getsysteminfo\",collection=\"\",status=\"\",call_type=\"http\"} 1")
                .size(),
            1u)
      << text;
  ASSERT_EQ(LinesWith(text, "qv7_build_info{").size(), 1u) << text;
  // No replication set up: the build info says so.
  EXPECT_NE(LinesWith(text, "qv7_build_info{")[0].find("syncro_mode=\"0\",journal_in_db=\"0\""), std::string::npos)
      << text;
  EXPECT_EQ(LinesWith(text, "process_open_fds{").size(), 1u) << text;

  // Prometheus' own check finds nothing but the names of the two page-fault
  // figures, which keep the names the monitoring already knows.
  if (HaveTool("promtool")) {
    dir.Write("metrics.txt", text);
    const std::string findings =
        test::CommandOutput(dir, "{ promtool check metrics < " + dir.File("metrics.txt") + " 2>&1; }");
    std::vector<std::string> lines;
    std::istringstream in(findings);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("(failed) ", 0) == 0) line.erase(0, 9);  // findings fail the check
      if (line.rfind("Metrics ", 0) == 0) continue;           // a heading of some versions
      if (!line.empty()) lines.push_back(line);
    }
    const std::vector<std::string> accepted{
        "process_actual_page_fault_count non-histogram and non-summary metrics should not have \"_count\" suffix",
        "process_total_page_fault_count counter metrics should have \"_total\" suffix",
        "process_total_page_fault_count non-histogram and non-summary metrics should not have \"_count\" suffix"};
    for (const std::string& line : lines)
      EXPECT_NE(std::find(accepted.begin(), accepted.end(), line), accepted.end()) << line << "\n" << findings;
    EXPECT_FALSE(lines.empty()) << "promtool said nothing at all";
  }

  // The cash server asks for the same text over the kernel.
  cash.Command("call ST01 VarRecGetPrometheusMetrics");
  const std::string remote = HexAfter(cash.WaitLine("ANSWER VarRecGetPrometheusMetrics", kWaitMs));
  EXPECT_EQ(LinesWith(remote, "qv7_api_xml_request_total"), requests) << remote << log();
  EXPECT_EQ(LinesWith(remote, "# HELP process_heap_bytes ").size(), 1u) << remote;

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

}  // namespace metrics_e2e
}  // namespace
}  // namespace qv
