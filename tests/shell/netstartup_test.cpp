#include "shell/netstartup.h"

#include <gtest/gtest.h>

#include "shell/inifile.h"
#include "shell/shelllog.h"
#include "testing/standins.h"
#include "shell_test_util.h"

namespace qv {
namespace {

TEST(NetworkStartup, TheKernelIsUsedWhenTheConfigurationGivesTheServersAddress) {
  struct {
    const char* text;
    bool configured;
  } cases[] = {
      {"[Config]\nServer=CASH1\n[KESTRIX]\nCASH1=10.0.0.5:7101\n", true},
      {"[Config]\nServer=cash1\n[kestrix]\nCash1=10.0.0.5:7101\n", true},  // names without case
      {"[KESTRIX]\nCARVANE=10.0.0.5:7101\n", true},                       // the default server
      {"[Config]\nServer=CASH1\n[KESTRIX]\nCASH2=10.0.0.5:7101\n", false},
      {"[Config]\nServer=CASH1\n[KESTRIX]\nCASH1=\n", false},
      {"[Config]\nServer=CASH1\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KernelConfigured(TIniFile::FromText(c.text)), c.configured) << c.text;
}

// The configuration that docs/kernel-protocol.md shows starts the kernel.
TEST(NetworkStartup, TheDocumentedExampleStartsTheKernel) {
  std::string doc = test::ReadFile(std::string(QV_SOURCE_DIR) + "/docs/kernel-protocol.md");
  size_t from = doc.find("```ini\n");
  ASSERT_NE(from, std::string::npos);
  from += 7;
  std::string ini = doc.substr(from, doc.find("```", from) - from);
  EXPECT_TRUE(KernelConfigured(TIniFile::FromText(ini))) << ini;
  std::string warning = KernelNotConfiguredText(TIniFile::FromText("[Config]\nServer=CASH9\n", "/etc/m.ini"));
  EXPECT_NE(warning.find("section [KESTRIX] of /etc/m.ini has no key \"CASH9\""), std::string::npos) << warning;
}

class NetworkStationStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    OldSink = SetShellLogSink([this](int n, bool, const std::string& t) { Log.push_back(std::to_string(n) + " " + t); });
  }
  void TearDown() override { SetShellLogSink(std::move(OldSink)); }
  bool Start() {
    TNetworkStationStartup startup(Kernel, Rest, [this](const std::string& station, const std::string& path) {
      Joins.push_back(station + "@" + path);
      return JoinResult;
    });
    return startup.StationStartup(Ini, "7.25.12.2003", "", 3);
  }
  TIniFile Ini = TIniFile::FromText("[Config]\nStation=PRN01\n", "/etc/qv/morlex.ini");
  TStandInServices Kernel, Rest;
  bool JoinResult = true;
  std::vector<std::string> Joins, Log;
  TShellLogSink OldSink;
};

TEST_F(NetworkStationStartup, JoinsUnderTheStationNameThenRunsTheRest) {
  EXPECT_TRUE(Start());
  EXPECT_EQ(Joins, (std::vector<std::string>{"PRN01@/etc/qv/morlex.ini"}));
  EXPECT_TRUE(Rest.Called("StationStartup"));
}

TEST_F(NetworkStationStartup, AFailedJoinEndsTheStartUp) {
  JoinResult = false;
  EXPECT_FALSE(Start());
  EXPECT_FALSE(Rest.Called("StationStartup"));
}

TEST_F(NetworkStationStartup, AKernelRunningUnderTheStationNameIsKept) {
  Kernel.ServerName = "prn01";
  EXPECT_TRUE(Start());
  EXPECT_TRUE(Joins.empty());
  EXPECT_TRUE(Rest.Called("StationStartup"));
}

TEST_F(NetworkStationStartup, AKernelRunningUnderAnotherNameIsRefused) {
  Kernel.ServerName = "PRN02";
  EXPECT_FALSE(Start());
  EXPECT_TRUE(Joins.empty());
  EXPECT_FALSE(Rest.Called("StationStartup"));
  EXPECT_EQ(Log, (std::vector<std::string>{"333 RPC already initialized with different name (PRN02 instead of PRN01)"}));
}

}  // namespace
}  // namespace qv
