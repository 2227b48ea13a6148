// The program's kernel against the test peer (qv_testpeer) in another
// process, over TCP on 127.0.0.1.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "base/io/inifile.h"
#include "shell/kernelbind.h"
#include "shell/netstartup.h"
#include "shell/shell_test_util.h"
#include "shell/peer_process.h"

extern char** environ;

namespace qv {
namespace {
namespace kernel_e2e {

using test::TPeerProcess;
using test::TTempDir;

const std::string kKey = "e2e-installation-key-0123456789";

class KernelEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ResetErrorsForTest(); }
  void TearDown() override {
    kestrix::RPCFinalize();
    ResetErrorsForTest();
  }
  // The program's side: configuration with the peers' addresses.
  bool InitStation(const std::vector<std::pair<std::string, int>>& peers) {
    std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    std::string ini = "[Config]\nStation=ST01\n[KESTRIX]\nKeyFile=" + key + "\nST01=127.0.0.1:0\n";
    for (auto& [name, port] : peers) ini += name + "=127.0.0.1:" + std::to_string(port) + "\n";
    return JoinNetwork("ST01", TIniFile(Dir.Write("morlex.ini", ini)));
  }
  TTempDir Dir;
};

TEST_F(KernelEndToEnd, CallsErrorsAndEventsWithTheCashServer) {
  TPeerProcess peer(Dir, "CASH", kKey, {"--rights", "ST01=42"});
  ASSERT_GT(peer.Port, 0);
  ASSERT_TRUE(InitStation({{"CASH", peer.Port}}));
  EXPECT_EQ(kestrix::ThisServer(), "ST01");
  EXPECT_TRUE(kestrix::RPCPing("CASH"));
  EXPECT_TRUE(kestrix::IsConnected("CASH"));

  // Tagged values both ways.
  TArrayOfConst res;
  RPCExecVarRec("CASH", "PeerEcho", TArrayOfConst{7, "text", int64_t(1) << 40}, nullptr, 10000, res);
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(VarRecToInt64(res[0]), 7);
  EXPECT_EQ(RPCArgToStr(res[1]), "text");
  EXPECT_EQ(VarRecToInt64(res[2]), int64_t(1) << 40);

  // A 40-character name is served under its first 31 characters.
  RPCExecVarRec("CASH", "PeerAnswerUnderAFortyCharacterLongName!!", {}, nullptr, 10000, res);
  EXPECT_EQ(RPCArgToStr(res.At(0)), "long-name-ok");

  // A raw call.
  std::string out;
  ASSERT_TRUE(kestrix::RPCExecCDecl(KernelModuleInstance(), "CASH", "PeerRaw", 10000, "abc", out));
  EXPECT_EQ(out, "cba");

  // A guarded function the station holds the right for.
  EXPECT_NO_THROW(RPCExecVarRec("CASH", "PeerGuarded", TArrayOfConst{1}, nullptr, 10000, res));

  // A remote coded error: chain [217, 232, N], the text names the server.
  EXPECT_FALSE(TryRPCExecVarRec("CASH", "PeerRaise", TArrayOfConst{5555, "drawer jammed"}, nullptr, 10000, res));
  ASSERT_GE(ErrorsInStack(), 3);
  EXPECT_EQ(ErrorInStackPos(0), 217);
  EXPECT_EQ(ErrorInStackPos(1), 232);
  EXPECT_EQ(ErrorInStackPos(2), 5555);
  EXPECT_EQ(LastRPCErrorCode(), 5555);
  try {
    RPCExecVarRec("CASH", "PeerRaise", TArrayOfConst{5556, "drawer jammed"}, nullptr, 10000, res);
    FAIL();
  } catch (const ERPCRunCdeclException& e) {
    EXPECT_STREQ(e.what(), "CASH: drawer jammed");
    EXPECT_EQ(e.ErrorNumber, 5556);
  }

  // Events the cash server fires reach the station's handler.
  std::promise<std::string> got;
  int owner = 0;
  uint32_t handle = 0;
  ASSERT_TRUE(ListenKernelEvent(
      1000104, "CASH", handle,
      [&](const uint8_t* b, size_t n) {
        TEventBlock block(b, b + n);
        got.set_value(std::string(ParamBlockData(block)));
      },
      &owner));
  RPCExecVarRec("CASH", "PeerFire", TArrayOfConst{1000104, "shift closed"}, nullptr, 10000, res);
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), "shift closed");
  StopListenObjectEvents(&owner);

  RPCExecVarRec("CASH", "PeerQuit", {}, nullptr, 10000, res);
  std::string log = peer.Stop();
  EXPECT_NE(log.find("CODE 5555 drawer jammed"), std::string::npos) << log;
}

TEST_F(KernelEndToEnd, PeersWithoutTheKeyOrTheRightAreRefused) {
  TPeerProcess stranger(Dir, "CASH2", "not-the-installation-key-at-all");
  TPeerProcess cash(Dir, "CASH", kKey);  // grants the station no rights
  ASSERT_GT(stranger.Port, 0);
  ASSERT_GT(cash.Port, 0);
  ASSERT_TRUE(InitStation({{"CASH2", stranger.Port}, {"CASH", cash.Port}}));
  TArrayOfConst res;
  EXPECT_FALSE(TryRPCExecVarRec("CASH2", "PeerEcho", TArrayOfConst{1}, nullptr, 10000, res));
  EXPECT_EQ(LastRPCErrorCode(), kestrix::kerPeerRefused);
  EXPECT_FALSE(kestrix::IsConnected("CASH2"));

  EXPECT_FALSE(TryRPCExecVarRec("CASH", "PeerGuarded", TArrayOfConst{1}, nullptr, 10000, res));
  EXPECT_EQ(LastRPCErrorCode(), kestrix::kerRightMissing);

  std::string strangerLog = stranger.Stop();
  EXPECT_NE(strangerLog.find("CODE 224 Peer ST01"), std::string::npos) << strangerLog;
  std::string cashLog = cash.Stop();
  EXPECT_NE(cashLog.find("CODE 223"), std::string::npos) << cashLog;
}

// A name with a kind-6 handler beside its kind-4 one: each answers which of
// the two it is, who called it and what it was sent.
constexpr char kFour[] = "four", kSix[] = "six";
template <const char* Which>
void TwoKinds(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  results = TArrayOfConst{std::string(Which), ctx.Station};
  for (const TVarRec& a : args) results.Append(a);
}
constexpr auto TwoKindsFour = &TwoKinds<kFour>;
constexpr auto TwoKindsSix = &TwoKinds<kSix>;

TEST_F(KernelEndToEnd, AKind6HandlerServesCallsOfItsKindAndIsFoundByName) {
  TPeerProcess peer(Dir, "CASH", kKey);
  ASSERT_GT(peer.Port, 0);
  ASSERT_TRUE(modvane::RegisterVarRecServerFunction("TwoKindsE2E", TwoKindsFour, 100, 0xFFFC, 0));
  ASSERT_TRUE(modvane::RegisterKind6ServerFunction("TwoKindsE2E", TwoKindsSix, 100, 0xFFFC));
  ASSERT_TRUE(InitStation({{"CASH", peer.Port}}));
  ASSERT_TRUE(kestrix::RPCPing("CASH"));  // the peer calls back on this connection

  struct TCase {
    std::string command, answer;
  } cases[] = {
      {"call6 ST01 TwoKindsE2E 7 abc", "ANSWER TwoKindsE2E six CASH 7 abc"},
      {"call ST01 twokindse2e 8", "ANSWER twokindse2e four CASH 8"},
      // A name with no kind-6 handler is not registered for that kind.
      {"call6 ST01 RPCGetDateTimeE2E", "FAILED RPCGetDateTimeE2E 222"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.command);
    peer.Command(c.command);
    EXPECT_EQ(peer.WaitLine(c.answer.substr(0, c.answer.find(' ', 7)), 10000), c.answer);
  }

  // The registry answers each handler by name and kind, as its own type.
  EXPECT_EQ(modvane::GetFunctionAddress("twokindsE2E", modvane::fkKind6).VarRec, TwoKindsSix);
  EXPECT_EQ(modvane::GetFunctionAddress("TwoKindsE2E", modvane::fkVarRec).VarRec, TwoKindsFour);
  EXPECT_FALSE(modvane::GetFunctionAddress("TwoKindsE2E", modvane::fkOwnParams));
  EXPECT_FALSE(modvane::GetFunctionAddress("NoSuchFunctionE2E", modvane::fkKind6));
  // Registered with the masks given, no right and no flags; a second,
  // different kind-6 handler for the name is refused.
  const modvane::TServerFunctionRec* rec = modvane::FindServerFunction("TwoKindsE2E", modvane::fkKind6);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Kind, modvane::fkKind6);
  EXPECT_EQ(rec->Options, 0xFFFCu);
  EXPECT_EQ(rec->Version, 100);
  EXPECT_EQ(rec->Right, 0);
  EXPECT_EQ(rec->Flags, 0);
  EXPECT_FALSE(modvane::RegisterKind6ServerFunction("TwoKindsE2E", TwoKindsFour, 100, 0xFFFC));
  EXPECT_EQ(modvane::GetFunctionAddress("TwoKindsE2E", modvane::fkKind6).VarRec, TwoKindsSix);
}

TEST_F(KernelEndToEnd, AKeyFileOthersCanReadKeepsTheKernelFromStarting) {
  std::string key = Dir.Write("open.key", kKey);
  chmod(key.c_str(), 0644);
  std::string ini = Dir.Write("open.ini", "[KESTRIX]\nKeyFile=" + key + "\nST01=127.0.0.1:0\n");
  EXPECT_FALSE(JoinNetwork("ST01", TIniFile(ini)));
  EXPECT_EQ(LastError(), kestrix::kerKeyFile);
  EXPECT_NE(LastErrorMessage().find("open to group or others"), std::string::npos) << LastErrorMessage();
  EXPECT_EQ(kestrix::ThisServer(), "");
}

}  // namespace kernel_e2e
}  // namespace
}  // namespace qv
