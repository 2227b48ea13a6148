// The kernel against peers that do not play fair: handshake floods, slow
// handshakes, connections closed while others send on them, a process out
// of threads, calls that would take more memory than the process allows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel/kernel_fixture.h"

namespace qv::test {
namespace {

using namespace qv::kestrix;
using modvane::fkVarRec;
using TClock = std::chrono::steady_clock;

void Echo(const TArrayOfConst& args, TArrayOfConst& results) { results = args; }

std::mutex gGateLock;
std::condition_variable gGateCV;
bool gGateOpen = true;
std::atomic<int> gAtGate{0};
void HoldAtGate(const TArrayOfConst&, TArrayOfConst&) {
  ++gAtGate;
  std::unique_lock l(gGateLock);
  gGateCV.wait(l, [] { return gGateOpen; });
}
void SetGate(bool open) {
  std::lock_guard l(gGateLock);
  gGateOpen = open;
  gGateCV.notify_all();
}

void Reg(modvane::TServerFunctionRegistry& r, const std::string& name, void* h) {
  int32_t id = 0;
  EXPECT_TRUE(r.RegisterServerFunction(nullptr, name, fkVarRec, 0, 0, 0xFFFC, id, h, 100));
}

int Dial(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// True when the peer has closed the socket (a read returns the end).
bool PeerClosed(int fd) {
  char c;
  ssize_t k = recv(fd, &c, 1, MSG_DONTWAIT);
  return k == 0 || (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Two TCP nodes; the server's options can be changed first.
struct TTcpPair {
  modvane::TServerFunctionRegistry RegA, RegB;
  std::unique_ptr<TKestrixNode> A, B;
  explicit TTcpPair(int handshakeMs = 5000) {
    auto ob = TTwoNodes::Options("CASH", &RegB, true);
    ob.HandshakeTimeoutMs = handshakeMs;
    B = std::make_unique<TKestrixNode>(ob);
    EXPECT_TRUE(B->Start());
    auto oa = TTwoNodes::Options("STATION", &RegA, true);
    oa.Peers["CASH"] = "127.0.0.1:" + std::to_string(B->ListenPort());
    A = std::make_unique<TKestrixNode>(oa);
    EXPECT_TRUE(A->Start());
    Reg(RegB, "Echo", reinterpret_cast<void*>(&Echo));
  }
  ~TTcpPair() {
    A->Stop();
    B->Stop();
  }
};

// ---- slow handshakes ---------------------------------------------------------------------
TEST_F(KernelTest, HandshakeFloodDoesNotLockAStationOut) {
  // Handshakes may take a minute here: what lets the station in is the cap
  // on connections in their handshake, not the deadline.
  TTcpPair n(60000);
  std::vector<int> flood;
  for (int i = 0; i < 300; ++i) {
    int fd = Dial(n.B->ListenPort());
    ASSERT_EQ(send(fd, "\x2a", 1, MSG_NOSIGNAL), 1);  // the first byte of a header, then nothing
    flood.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int round = 0; round < 3; ++round) {
    TArrayOfConst res;
    // A generous limit: under a sanitizer on a loaded machine the 300 sockets
    // make every accept slow, and what counts is that the station gets in.
    ASSERT_TRUE(n.A->ExecVarRec("CASH", "Echo", TArrayOfConst{round}, res, 20000)) << LastErrorMessage();
    EXPECT_EQ(res[0].VInteger, round);
    n.A->Disconnect("CASH");
    // More slow clients after each connection.
    for (int i = 0; i < 20; ++i) {
      int fd = Dial(n.B->ListenPort());
      send(fd, "\x2a", 1, MSG_NOSIGNAL);
      flood.push_back(fd);
    }
  }
  // Most of the flood has been let go already.
  int closed = 0;
  for (int fd : flood) closed += PeerClosed(fd) ? 1 : 0;
  EXPECT_GE(closed, 300);
  for (int fd : flood) close(fd);
}

TEST_F(KernelTest, HandshakeHasOneDeadlineHoweverTheBytesTrickle) {
  TTcpPair n(400);
  int fd = Dial(n.B->ListenPort());
  auto start = TClock::now();
  bool closed = false;
  // One byte every 100 ms: each read is quick, the handshake never ends.
  while (!closed && TClock::now() - start < std::chrono::seconds(5)) {
    if (send(fd, "\x01", 1, MSG_NOSIGNAL) != 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    closed = PeerClosed(fd);
  }
  auto took = TClock::now() - start;
  close(fd);
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_TRUE(TSeenCodes::Seen(kerPeerRefused));
  // The station's own handshake has the same 400 ms deadline: on a loaded
  // machine one attempt may miss it, as a real station would retry.
  TArrayOfConst res;
  bool served = false;
  for (int attempt = 0; attempt < 5 && !served; ++attempt) served = n.A->ExecVarRec("CASH", "Echo", {}, res, 5000);
  EXPECT_TRUE(served) << LastErrorMessage();
}

// ---- thread starts -----------------------------------------------------------------------------
TEST_F(KernelTest, ConnectionWithoutAThreadIsRefusedAndTheNodeServesOn) {
  for (bool tcp : {true, false}) {
    TSeenCodes::Clear();
    TTwoNodes n(tcp);
    Reg(n.RegB, "Echo", reinterpret_cast<void*>(&Echo));
    FailThreadStartsForTest(1);  // the server's reader for the first connection
    TArrayOfConst res;
    EXPECT_FALSE(n.A->ExecVarRec("CASH", "Echo", TArrayOfConst{1}, res, 3000));
    FailThreadStartsForTest(0);
    EXPECT_TRUE(TSeenCodes::Seen(kerPeerRefused));
    EXPECT_TRUE(n.A->ExecVarRec("CASH", "Echo", TArrayOfConst{2}, res, 3000)) << LastErrorMessage();
    EXPECT_EQ(res[0].VInteger, 2);
  }
}

TEST_F(KernelTest, NodeWhoseThreadsCannotStartDoesNotStart) {
  modvane::TServerFunctionRegistry reg;
  TKestrixNode node(TTwoNodes::Options("LONELY", &reg, false));
  FailThreadStartsForTest(1);
  EXPECT_FALSE(node.Start());
  FailThreadStartsForTest(0);
  EXPECT_TRUE(TSeenCodes::Seen(kerKeyFile));
}

// ---- closing while others send ------------------------------------------------------------------
// Callers keep calling while the connection is dropped under them, over and
// over: every call either fails cleanly or gets its own answer (a send that
// reached a reused descriptor would hand one caller's frame to another
// connection). Run under ThreadSanitizer by scripts/sanitize.
TEST_F(KernelTest, ClosingAndSendingDoNotRace) {
  for (bool tcp : {true, false}) {
    TTwoNodes n(tcp);
    Reg(n.RegB, "Echo", reinterpret_cast<void*>(&Echo));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
      callers.emplace_back([&, t] {
        TErrorStateBlock clean = SaveErrorState();
        for (int i = 0; !stop; ++i) {
          int v = t * 1000000 + i;
          TArrayOfConst res;
          if (n.A->ExecVarRec("CASH", "Echo", TArrayOfConst{v}, res, 3000)) {
            ++answered;
            if (res.size() != 1 || res[0].VInteger != v) ++wrong;
          }
          RestoreErrorState(clean, false);
        }
      });
    std::thread closer([&] {
      for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n.A->Disconnect("CASH");
        TConnectInfo info;
        n.B->GetConnectInfo("STATION", info);
        n.B->Disconnect("STATION");
      }
      stop = true;
    });
    closer.join();
    for (auto& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(answered.load(), 0);
    TArrayOfConst res;
    EXPECT_TRUE(n.A->ExecVarRec("CASH", "Echo", TArrayOfConst{7}, res, 3000)) << LastErrorMessage();
  }
}

// ---- memory of calls in flight -----------------------------------------------------------------
TEST_F(KernelTest, CallsPastTheProcessBudgetAreAnsweredBusy) {
  TTwoNodes n;
  Reg(n.RegB, "Hold", reinterpret_cast<void*>(&HoldAtGate));
  SetCallMemoryBudget(100 * 1024);
  SetGate(false);
  gAtGate = 0;
  std::string big(60 * 1024, 'x');
  // A second station holds most of the budget with a call that waits.
  modvane::TServerFunctionRegistry regC;
  TKestrixNode c(TTwoNodes::Options("OTHER", &regC, false));
  ASSERT_TRUE(c.Start());
  std::thread held([&] {
    TArrayOfConst res;
    EXPECT_TRUE(c.ExecVarRec("CASH", "Hold", TArrayOfConst{big}, res, 10000)) << LastErrorMessage();
  });
  while (gAtGate == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(CallMemoryInUse(), big.size());
  TArrayOfConst res;
  EXPECT_FALSE(n.A->ExecVarRec("CASH", "Hold", TArrayOfConst{big}, res, 5000));
  std::vector<int32_t> chain = Chain();
  EXPECT_NE(std::find(chain.begin(), chain.end(), kerHandlerFailed), chain.end());
  EXPECT_TRUE(n.A->IsConnected("CASH"));  // busy, not broken
  SetGate(true);
  held.join();
  EXPECT_EQ(CallMemoryInUse(), 0u);
  EXPECT_TRUE(n.A->ExecVarRec("CASH", "Hold", TArrayOfConst{big}, res, 5000)) << LastErrorMessage();
  SetCallMemoryBudget(kDefaultCallMemoryBudget);
  c.Stop();
}

// ---- the MAC ---------------------------------------------------------------------------------
TEST(KernelMac, IsHmacSha256) {
  // RFC 4231, test case 2, and a key longer than a block (case 6).
  auto hex = [](const std::string& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
      s += d[c >> 4];
      s += d[c & 15];
    }
    return s;
  };
  THmacSha256 m("Jefe");
  EXPECT_EQ(hex(m.Mac({"what do ya want ", "for nothing?"})),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex(m.Mac({"what do ya want for nothing?"})),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");  // the key stays set up
  THmacSha256 longKey(std::string(131, '\xaa'));
  EXPECT_EQ(hex(longKey.Mac({"Test Using Larger Than Block-Size Key - Hash Key First"})),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

}  // namespace
}  // namespace qv::test
