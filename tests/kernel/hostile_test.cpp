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
namespace hostile {

using namespace qv::kestrix;
using modvane::fkVarRec;
using TClock = std::chrono::steady_clock;

std::mutex gGateLock;
std::condition_variable gGateCV;
bool gGateOpen = true;
std::atomic<int> gAtGate{0};
void HoldAtGate(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst&) {
  ++gAtGate;
  std::unique_lock l(gGateLock);
  gGateCV.wait(l, [] { return gGateOpen; });
}
void SetGate(bool open) {
  std::lock_guard l(gGateLock);
  gGateOpen = open;
  gGateCV.notify_all();
}

void Reg(modvane::TServerFunctionRegistry& r, const std::string& name, modvane::TVarRecServerProc h) {
  EXPECT_TRUE(r.RegisterServerFunction(name, h, {0, 0, 0xFFFC, 100}));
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
    Reg(RegB, "Echo", &Echo);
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
    Reg(n.RegB, "Echo", &Echo);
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
    Reg(n.RegB, "Echo", &Echo);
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
        // On a loaded machine a reconnect can take longer than the pause:
        // let a call through (for a while at most) before each close, so
        // that calls and closes do meet.
        const int before = answered;
        for (int w = 0; w < 200 && answered == before; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  Reg(n.RegB, "Hold", &HoldAtGate);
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

// ---- frames that arrive in pieces ------------------------------------------------------------
// A station written by hand: it authenticates as the protocol says and then
// writes each frame in the pieces it is given, with pauses between them, so
// that the server's reader finds a frame begun and must wait for its rest.
class TRawStation {
 public:
  explicit TRawStation(uint16_t port) : FFd(Dial(port)) {
    timeval tv{5, 0};
    setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string nonceC(32, 'c');
    TWireWriter hello;
    hello.U16(kProtocolVersion);
    hello.ShortStr("RAW");
    hello.Bytes(nonceC);
    Write(Frame(ftHello, 0, hello.Out, false));
    uint8_t type = 0;
    std::string reply = ReadFrame(type, false);
    EXPECT_EQ(type, ftHelloReply);
    TWireReader r(reply);
    r.U16();
    EXPECT_EQ(r.ShortStr(), "CASH");
    std::string nonceS(r.Bytes(32));
    THmacSha256 key(kTestKey);
    Write(Frame(ftAuth, 0, key.Mac({"C", nonceC, nonceS, "RAW", "CASH"}), false));
    FSend.SetKey(key.Mac({"K-C2S", nonceC, nonceS}));
    FRecv.SetKey(key.Mac({"K-S2C", nonceC, nonceS}));
    ReadFrame(type, true);
    EXPECT_EQ(type, ftAuthOk);
  }
  ~TRawStation() { close(FFd); }
  int Fd() const { return FFd; }

  // A signed frame as it goes on the wire (the next of this direction).
  std::string Frame(uint8_t type, uint32_t id, const std::string& body, bool signed_) {
    TFrameHeader h;
    h.Length = static_cast<uint32_t>(body.size());
    h.Type = type;
    h.RequestId = id;
    uint8_t head[kFrameHeaderSize];
    EncodeFrameHeader(h, head);
    std::string f(reinterpret_cast<char*>(head), kFrameHeaderSize);
    f += body;
    if (signed_) f += Mac(FSend, FSendSeq++, f);
    return f;
  }
  static std::string CallBody(const std::string& text) {
    TWireWriter w;
    w.U8(ckVarRec);
    w.ShortStr("Echo");
    w.U32(5000);
    WriteTaggedArray(w, TArrayOfConst{text}, TPersistentProcs{});
    return w.Out;
  }
  // Writes `bytes` in pieces of the given sizes (the last takes the rest).
  void Write(const std::string& bytes, std::vector<size_t> pieces = {}) {
    size_t at = 0;
    for (size_t n : pieces) {
      SendAll(bytes.substr(at, n));
      at += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    SendAll(bytes.substr(at));
  }
  // The next frame's body; its MAC (when signed) must check out.
  std::string ReadFrame(uint8_t& type, bool signed_) {
    std::string head = ReadExactly(kFrameHeaderSize);
    TFrameHeader h = DecodeFrameHeader(reinterpret_cast<const uint8_t*>(head.data()));
    type = h.Type;
    std::string body = ReadExactly(h.Length);
    if (signed_) {
      EXPECT_EQ(ReadExactly(kMacSize), Mac(FRecv, FRecvSeq++, head + body));
    }
    return body;
  }
  // The text a RESULT of Echo carries back.
  std::string EchoedText() {
    uint8_t type = 0;
    std::string body = ReadFrame(type, true);
    EXPECT_EQ(type, ftResult);
    TWireReader r(body);
    EXPECT_EQ(r.U8(), rsOk);
    TArrayOfConst res;
    ReadTaggedArray(r, res, TPersistentProcs{});
    return res.size() == 1 ? VarRecToStr(res[0]) : std::string();
  }

 private:
  static std::string Mac(THmacSha256& m, uint64_t seq, const std::string& frame) {
    uint8_t s[8];
    for (int b = 0; b < 8; ++b) s[b] = static_cast<uint8_t>(seq >> (8 * b));
    m.Begin();
    m.Update(s, sizeof s);
    m.Update(frame);
    uint8_t out[kMacSize];
    m.Final(out);
    return std::string(reinterpret_cast<char*>(out), kMacSize);
  }
  void SendAll(const std::string& b) {
    if (!b.empty()) {
      EXPECT_EQ(send(FFd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    }
  }
  std::string ReadExactly(size_t n) {
    std::string b(n, '\0');
    for (size_t got = 0; got < n;) {
      ssize_t k = recv(FFd, b.data() + got, n - got, 0);
      if (k <= 0) {
        ADD_FAILURE() << "connection ended";
        return {};
      }
      got += static_cast<size_t>(k);
    }
    return b;
  }
  int FFd;
  THmacSha256 FSend, FRecv;
  uint64_t FSendSeq = 0, FRecvSeq = 0;
};

TEST_F(KernelTest, FramesThatArriveInPiecesAreReadAndCheckedWhole) {
  TTcpPair n;
  TRawStation raw(n.B->ListenPort());
  struct TCase {
    size_t text;                 // bytes of the echoed text
    std::vector<size_t> pieces;  // how the frame is spread
  };
  const size_t head = kFrameHeaderSize;
  const std::vector<TCase> cases = {
      {4096, {head, 2000, 2000 + 19}},  // header alone, the body in two, the MAC last
      {4096, {head + 4096 + 19}},       // everything but the MAC
      {40, std::vector<size_t>(head + 40 + 19 + kMacSize - 1, 1)},  // byte by byte
      {200 * 1024, {head + 10, 70 * 1024, 70 * 1024}},               // larger than a read buffer
  };
  uint32_t id = 1;
  for (const TCase& c : cases) {
    std::string text(c.text, 'a' + static_cast<char>(id));
    raw.Write(raw.Frame(ftCall, id++, TRawStation::CallBody(text), true), c.pieces);
    EXPECT_EQ(raw.EchoedText(), text) << c.text << " bytes in " << c.pieces.size() + 1 << " pieces";
  }
  // A frame whose MAC does not check out ends the connection, spread or not.
  std::string bad = raw.Frame(ftCall, id, TRawStation::CallBody(std::string(4096, 'z')), true);
  bad.back() ^= 1;
  raw.Write(bad, {head, 4096});
  pollfd p{raw.Fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_TRUE(PeerClosed(raw.Fd()));
  EXPECT_TRUE(TSeenCodes::Seen(kerMalformed));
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

}  // namespace hostile
}  // namespace
}  // namespace qv::test
