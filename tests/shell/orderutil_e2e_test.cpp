// The order utilities' calls to the cash server: the test peer (qv_testpeer)
// in another process, over the program's kernel on 127.0.0.1.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/errors/errors.h"
#include "base/io/inifile.h"
#include "kernel/kestrix.h"
#include "shell/netstartup.h"
#include "shell/peer_process.h"
#include "shell/shell_test_util.h"
#include "orderutil_probe.h"

namespace qv {
namespace {
namespace orderutil_e2e_test {

using test::TPeerProcess;
using test::TTempDir;

const std::string kKey = "e2e-installation-key-0123456789";

class OrderUtilEndToEnd : public ::testing::Test {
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

// The counter comes from the cash server, a refusal raises with its code;
// the operation's eight integers reach it unchanged.
TEST_F(OrderUtilEndToEnd, CountersAndOperationsGoToTheCashServer) {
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

}  // namespace orderutil_e2e_test
}  // namespace
}  // namespace qv
