#include "shell/netstartup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/io/inifile.h"
#include "kernel/kestrix.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"
#include "testing/standins.h"
#include "shell_test_util.h"

namespace qv {
namespace {

TEST(NetworkStartup, TheKernelIsUsedWhenTheConfigurationGivesTheServersAddress) {
  // The server's own key in [KESTRIX] must hold an address: one given for CASH2 does not help
  // CASH1, and an empty CASH1= counts as missing.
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
  // Seven is the length of the opening fence with its line end, so the next search finds the
  // closing fence and not this one.
  from += 7;
  std::string ini = doc.substr(from, doc.find("```", from) - from);
  EXPECT_TRUE(KernelConfigured(TIniFile::FromText(ini))) << ini;
  std::string warning = KernelNotConfiguredText(TIniFile::FromText("[Config]\nServer=CASH9\n", "/etc/m.ini"));
  EXPECT_NE(warning.find("section [KESTRIX] of /etc/m.ini has no key \"CASH9\""), std::string::npos) << warning;
}

const char* const kTestKey = "0123456789abcdef-test-key";

TEST(NetworkStartup, KernelOptionsComeFromTheConfigurationAndAKeyFileOnlyTheOwnerReads) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/qv_kern_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string key = std::string(dir) + "/kestrix.key";
  std::ofstream(key) << kTestKey << "\n";
  std::string ini = std::string(dir) + "/morlex.ini";
  std::ofstream(ini) << "[Config]\nStation=ST01\n[KESTRIX]\nKeyFile=" << key
                     << "\nST01=127.0.0.1:0\nCash=127.0.0.1:7001\nRights.Cash=1, 5\nUser.Cash=12\nLowSpeed.Cash=1\n"
                     << "LowSpeed.Pos2=0\n";
  // Read access for the group or for others refuses the key file, and so does group write (0620);
  // the owner's read bit alone (0400) is enough.
  struct {
    mode_t Mode;
    bool Ok;
  } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0620, false}};
  for (auto& c : cases) {
    chmod(key.c_str(), c.Mode);
    kestrix::TKestrixOptions o;
    std::string error;
    EXPECT_EQ(ReadKestrixOptions(TIniFile(ini), "ST01", o, error), c.Ok) << std::oct << c.Mode << " " << error;
    if (c.Ok) {
      // The file ends in a newline that the expected key lacks, so the reader has to drop it.
      EXPECT_EQ(o.Key, kTestKey);
      EXPECT_EQ(o.Name, "ST01");
      EXPECT_EQ(o.Listen, "127.0.0.1:0");
      // Peer names come back in upper case: the file's Cash is found as CASH. Dotted keys are
      // settings of a peer and not peers themselves, and LowSpeed.Pos2=0 keeps POS2 out of the
      // set.
      EXPECT_EQ(o.Peers.at("CASH"), "127.0.0.1:7001");
      EXPECT_EQ(o.Rights.at("CASH"), (std::set<std::string>{"1", "5"}));
      EXPECT_EQ(o.Users.at("CASH"), 12);
      EXPECT_EQ(o.LowSpeedPeers, (std::set<std::string>{"CASH"}));
      EXPECT_EQ(o.Peers.count("LOWSPEED.CASH"), 0u);
    }
  }
  std::filesystem::remove_all(dir);
}

// The station start-up's network step.
class NetworkStationStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this, so it must be replaced before the fixture is destroyed.
    OldSink = SetShellLogSink([this](int n, TLineLevel, const std::string& t) { Log.push_back(std::to_string(n) + " " + t); });
  }
  void TearDown() override {
    SetNotServing("network address", "");  // what a join told is no other test's
    SetShellLogSink(std::move(OldSink));
  }
  bool Join() {
    // Joins grows only when JoinStationNetwork really calls this function, which is how the tests
    // tell a join from a kept or refused kernel.
    return JoinStationNetwork(Kernel, "PRN01", Ini, [this](const std::string& station, const TIniFile& ini) {
      Joins.push_back(station + "@" + ini.FileName());
      return JoinResult;
    });
  }
  TIniFile Ini = TIniFile::FromText("[Config]\nStation=PRN01\n", "/etc/qv/morlex.ini");
  TStandInServices Kernel;
  bool JoinResult = true;
  std::vector<std::string> Joins, Log;
  TShellLogSink OldSink;
};

TEST_F(NetworkStationStartup, JoinsUnderTheStationName) {
  EXPECT_TRUE(Join());
  EXPECT_EQ(Joins, (std::vector<std::string>{"PRN01@/etc/qv/morlex.ini"}));
  JoinResult = false;
  EXPECT_FALSE(Join());
}

TEST_F(NetworkStationStartup, AKernelRunningUnderTheStationNameIsKept) {
  Kernel.ServerName = "prn01";
  EXPECT_TRUE(Join());
  EXPECT_TRUE(Joins.empty());
}

// Without its own address in [KESTRIX] (nor a Listen) the kernel listens on
// no port: the station starts, reaches its cash server, and once it is found
// does not serve until it is given one.
TEST_F(NetworkStationStartup, AStationNobodyCanReachDoesNotServe) {
  // A blank value counts as no address, as in the third case, while Listen is enough without a
  // PRN01 key.
  const struct {
    const char* kestrix;
    bool reached;
  } cases[] = {
      {"", false},
      {"CASH=10.0.0.5:7101\n", false},
      {"PRN01=\nListen= \n", false},
      {"prn01=127.0.0.1:7102\n", true},  // names without case
      {"Listen=0.0.0.0:7102\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kestrix);
    Ini = TIniFile::FromText(std::string("[Config]\nStation=PRN01\n[KESTRIX]\n") + c.kestrix, "/etc/qv/morlex.ini");
    Log.clear();
    EXPECT_TRUE(Join());
    // The join itself tells nothing: the station may yet turn out unknown,
    // and then no address would help it.
    EXPECT_TRUE(NotServingTexts().empty());
    TellStationAddressMissing(Ini, "PRN01");
    const std::vector<std::string> told = NotServingTexts();
    if (c.reached) {
      EXPECT_TRUE(told.empty()) << told.front();
      EXPECT_TRUE(Log.empty()) << Log.front();
      continue;
    }
    const std::string text =
        "no station can send this one a job: section [KESTRIX] of /etc/qv/morlex.ini has no key \"PRN01\" (this "
        "station's name, [Config] Station), so its network kernel listens on no port; add this station's own address "
        "there (PRN01=host:port, where the cash stations reach it) and start it again";
    EXPECT_EQ(told, std::vector<std::string>{text});
    EXPECT_EQ(Log, std::vector<std::string>{"0 NOT SERVING: " + text});
    // Withdrawing the reason logs message 33 and empties the list, which the next case expects to
    // find empty right after its Join.
    SetNotServing("network address", "");
    EXPECT_EQ(Log.back(), "33 network address serves again");
  }
}

TEST_F(NetworkStationStartup, AKernelRunningUnderAnotherNameIsRefused) {
  // A different name fails before the join function is called, and the log gives the running name
  // first, then the wanted one.
  Kernel.ServerName = "PRN02";
  EXPECT_FALSE(Join());
  EXPECT_TRUE(Joins.empty());
  EXPECT_EQ(Log, (std::vector<std::string>{"333 RPC already initialized with different name (PRN02 instead of PRN01)"}));
}

}  // namespace
}  // namespace qv
