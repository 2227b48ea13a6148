// Card account sums asked of the cash server (qv_testpeer in another
// process) over the program's kernel on 127.0.0.1, when the station has no
// interface library that answers them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/errors/errors.h"
#include "base/io/inifile.h"
#include "base/text/format.h"
#include "kernel/kestrix.h"
#include "shell/cardinfo.h"
#include "shell/kernelbind.h"
#include "shell/netstartup.h"
#include "shell/peer_process.h"
#include "shell/shell_test_util.h"
#include "shell/shellsvc.h"

namespace qv {
namespace {

using test::TPeerProcess;
using test::TTempDir;

const std::string kCardKey = "card-e2e-installation-key-0123456789";

class CardInfoEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ResetErrorsForTest(); }
  void TearDown() override {
    kestrix::RPCFinalize();
    ApplyShellSettings(TIniFile(Dir.Write("plain.ini", "[Config]\n")), "");
    ResetErrorsForTest();
  }
  bool InitStation(int port) {
    std::string key = Dir.Write("station.key", kCardKey);
    chmod(key.c_str(), 0600);
    std::string ini = "[Config]\nStation=ST01\nServer=CASH\nLongTimeout=20000\n[KESTRIX]\nKeyFile=" + key +
                      "\nST01=127.0.0.1:0\nCASH=127.0.0.1:" + std::to_string(port) + "\n";
    TIniFile settings(Dir.Write("morlex.ini", ini));
    ApplyShellSettings(settings, "");
    return JoinNetwork("ST01", settings);
  }
  struct TSums {
    double S[4] = {-1, -1, -1, -1};
  };
  static TSums Sums(int32_t intf, int64_t account, int32_t period) {
    TSums s;
    InterfaceGetAccountSum(intf, account, period, s.S[0], s.S[1], s.S[2], s.S[3]);
    return s;
  }
  TTempDir Dir;
};

// The answer's lines are hundredths; lines it lacks are 0. The request is
// the character 3 and the account, asked in the period's mode + 8.
TEST_F(CardInfoEndToEnd, TheCashServerAnswersTheAccountSums) {
  TPeerProcess peer(Dir, "CASH", kCardKey, {"--card-info", "12345|-250"});
  ASSERT_GT(peer.Port, 0);
  ASSERT_TRUE(InitStation(peer.Port));
  const TSums s = Sums(30, 9000000001, 1);
  EXPECT_DOUBLE_EQ(s.S[0], 123.45);
  EXPECT_DOUBLE_EQ(s.S[1], -2.5);
  EXPECT_EQ(s.S[2], 0);
  EXPECT_EQ(s.S[3], 0);
  // intf, no card, "\x03" "9000000001", mode 9
  EXPECT_EQ(peer.WaitLine("CALL RPCInterfaceCardAddInfo", 5000),
            "CALL RPCInterfaceCardAddInfo 30 0 0x0339303030303030303031 9");
}

// An empty answer is coded error 2145, a refusal the remote-call exception,
// a line that is no number a conversion error.
TEST_F(CardInfoEndToEnd, BadAnswersRaise) {
  struct TCase {
    std::vector<std::string> PeerArgs;
    std::string Message;
  } cases[] = {
      {{}, "Error on RPC call for \"RPCInterfaceCardAddInfo\""},
      {{"--fail", "RPCInterfaceCardAddInfo=5555"}, "RPCInterfaceCardAddInfo refused"},
      {{"--card-info", "100|abc"}, "'abc' is not a valid integer value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TPeerProcess peer(Dir, "CASH", kCardKey, c.PeerArgs);
    ASSERT_GT(peer.Port, 0);
    ASSERT_TRUE(InitStation(peer.Port));
    try {
      Sums(30, 1, 0);
      ADD_FAILURE() << "no error";
    } catch (const ERPCRunCdeclException& e) {
      EXPECT_EQ(e.ErrorNumber, 5555);
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.what(), c.Message);
    } catch (const std::exception& e) {
      EXPECT_EQ(LastError(), 2145);
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
    kestrix::RPCFinalize();
    ResetErrorsForTest();
  }
}

}  // namespace
}  // namespace qv
