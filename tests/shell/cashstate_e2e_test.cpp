// The cash state's shift information and the order utilities' calls from
// the test peer (qv_testpeer) in another process, over the program's kernel
// on 127.0.0.1.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/errors/errors.h"
#include "base/io/inifile.h"
#include "kernel/kestrix.h"
#include "shell/netstartup.h"
#include "shell/peer_process.h"
#include "shell/shell_test_util.h"
#include "cashstate_probe.h"
#include "orderutil_probe.h"

namespace qv {
namespace {

using test::TPeerProcess;
using test::TTempDir;

const std::string kKey = "e2e-installation-key-0123456789";

class CashStateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ResetErrorsForTest(); }
  void TearDown() override {
    kestrix::RPCFinalize();
    ResetErrorsForTest();
  }
  bool InitStation(int port) {
    std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    std::string ini = "[Config]\nStation=ST01\n[KESTRIX]\nKeyFile=" + key +
                      "\nST01=127.0.0.1:0\nCASH=127.0.0.1:" + std::to_string(port) + "\n";
    return JoinNetwork("ST01", TIniFile(Dir.Write("morlex.ini", ini)));
  }
  TTempDir Dir;
};

// Six values: the common shift is the sixth, the station's cash shift stays
// as it was and no creation time comes. A refused call raises; the next one
// fetches.
TEST_F(CashStateEndToEnd, TheShiftComesFromTheCashServer) {
  TPeerProcess peer(Dir, "CASH", kKey,
                    {"--shift-info", "12,46000,1700000000000,3,4,345", "--fail", "VarRecGetShiftInfo=5555:1"});
  ASSERT_GT(peer.Port, 0);
  ASSERT_TRUE(InitStation(peer.Port));
  probe::CheckShiftFromTheCashServer("CASH");
  // Counted once the peer has ended and all its output is read.
  const std::string log = peer.Stop();
  EXPECT_EQ(peer.CountLines("CALL VarRecGetShiftInfo"), 3);
  EXPECT_NE(log.find("CODE 5555 VarRecGetShiftInfo refused"), std::string::npos) << log;
}

// The order utilities' counter comes from the cash server, a refusal raises
// with its code; the operation's eight integers reach it unchanged.
TEST_F(CashStateEndToEnd, CountersAndOperationsGoToTheCashServer) {
  TPeerProcess peer(Dir, "CASH", kKey, {"--fail", "RPCGenNextValueCycle=5555:1"});
  ASSERT_GT(peer.Port, 0);
  ASSERT_TRUE(InitStation(peer.Port));
  probe::CheckCashServerOperations("CASH");
  const std::string log = peer.Stop();
  EXPECT_EQ(peer.CountLines("CALL RPCGenNextValueCycle 7"), 3);
  EXPECT_EQ(peer.CountLines("CALL RPCGenNextValueCycle 3"), 1);
  EXPECT_EQ(peer.CountLines("DOOPERATION 1 2 3 4 5 6 7 -8"), 1) << log;
  EXPECT_NE(log.find("CODE 5555 RPCGenNextValueCycle refused"), std::string::npos) << log;
}

}  // namespace
}  // namespace qv
