#include "kernel/kestrix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/object/classes.h"
#include "base/errors/raise_pending.h"
#include "kernel/kernel_fixture.h"
#include "platform/taskterminate.h"

namespace qv::test {
namespace {

using namespace qv::kestrix;
using modvane::fkOwnParams;
using modvane::fkVarRec;

// ---- handlers ------------------------------------------------------------------------
tErrorDescriptor erPrinterBusy{.Code = 5123, .Text = "Printer %s is busy", .Area = 1};
void RaisePrinterBusy(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst&) { RaiseCodedError(erPrinterBusy, {"P1"}); }
void ThrowPlain(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst&) { throw std::runtime_error("plain failure"); }
void WhoCalls(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst& results) {
  results = TArrayOfConst{ctx.Station};
}
void RawUpper(const kestrix::TCallContext& ctx, std::string_view in, std::string& out) {
  out = std::string(in);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::mutex gGateLock;
std::condition_variable gGateCV;
bool gGateOpen = false;
void WaitAtGate(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst&) {
  std::unique_lock l(gGateLock);
  gGateCV.wait(l, [] { return gGateOpen; });
}
void OpenGate(bool open) {
  std::lock_guard l(gGateLock);
  gGateOpen = open;
  gGateCV.notify_all();
}

template <class THandler>
int32_t RegWithRight(modvane::TServerFunctionRegistry& r, const std::string& name, THandler h, int right = 0) {
  int32_t id = 0;
  EXPECT_TRUE(r.RegisterServerFunction(name, h, {right, 0, 0xFFFC, 100}, &id));
  return id;
}

std::string MakeBlock(int32_t event, const std::string& payload) {
  std::string b(kEventHeaderSize, '\0');
  int32_t size = static_cast<int32_t>(kEventHeaderSize + payload.size());
  std::memcpy(b.data(), &size, 4);
  std::memcpy(b.data() + kEventNumberOffset, &event, 4);
  return b + payload;
}

// ---- calls ----------------------------------------------------------------------------
class KernelCalls : public KernelTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KernelCalls, TaggedValuesRoundTripAndCallerIsKnown) {
  TTwoNodes n(GetParam());
  RegWithRight(n.RegB, "Echo", &Echo);
  RegWithRight(n.RegB, "WhoCalls", &WhoCalls);
  int64_t big = 1LL << 40;
  long double ext = 2.5L;
  std::string text(5000, 'x');
  std::u16string wide = u"\u00e9t\u00e9";
  Variant var = Variant(std::string("var"));
  int64_t cur = 123456;
  std::vector<TVarRec> args = {VarRecInt(-7),      VarRecBool(true),        VarRecChar('c'),
                               VarRecExtended(&ext), VarRecAnsiString(&text), VarRecInt64(&big),
                               VarRecWideString(&wide), VarRecVariant(&var),  VarRecCurrency(&cur),
                               VarRecPChar("pc"),   VarRecPointer(nullptr)};
  TArrayOfConst res;
  ASSERT_TRUE(n.A->ExecVarRec("cash", "Echo", args, res, 5000)) << LastErrorMessage();
  ASSERT_EQ(res.size(), args.size());
  EXPECT_EQ(res[0].VInteger, -7);
  EXPECT_TRUE(res[1].VBoolean);
  EXPECT_EQ(res[2].VChar, 'c');
  EXPECT_EQ(VarRecToExtended(res[3]), 2.5L);
  EXPECT_EQ(VarRecToStr(res[4]), text);
  EXPECT_EQ(VarRecToInt64(res[5]), big);
  EXPECT_EQ(res[6].VVariant->AsWideString(), wide);
  EXPECT_EQ(res[7].VVariant->AsString(), "var");
  EXPECT_EQ(*res[8].VCurrency, cur);
  EXPECT_EQ(VarRecToStr(res[9]), "pc");
  EXPECT_EQ(res[10].VType, vtPointer);

  ASSERT_TRUE(n.A->ExecVarRec("CASH", "WhoCalls", {}, res, 5000));
  EXPECT_EQ(VarRecToStr(res[0]), "STATION");
  EXPECT_TRUE(n.A->IsConnected("cash"));
  EXPECT_TRUE(n.A->Ping("CASH"));
}

TEST_P(KernelCalls, RawCallsCarryBytes) {
  TTwoNodes n(GetParam());
  RegWithRight(n.RegB, "RawUpper", &RawUpper);
  std::string out;
  ASSERT_TRUE(n.A->ExecRaw("CASH", "RawUpper", std::string("ab\0c", 4), out, 5000));
  EXPECT_EQ(out, std::string("AB\0C", 4));
}

void SlowEcho(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  results = args;
}

// A waiting caller first spins on its socket: answers that come within the
// spin, answers that come long after it (the spin then leaves out the next
// calls) and answers larger than the read buffer (a spin may have read
// their first part) all reach their own caller whole.
TEST_P(KernelCalls, QuickSlowAndLargeAnswersEachReachTheirCaller) {
  TTwoNodes n(GetParam());
  RegWithRight(n.RegB, "Echo", &Echo);
  RegWithRight(n.RegB, "SlowEcho", &SlowEcho);
  n.RegB.MarkQuick("Echo", fkVarRec);
  const std::string large(100000, 'L');
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 12; ++i) {
      const char* fn = i % 4 == 3 ? "SlowEcho" : "Echo";
      std::string text = i % 6 == 5 ? large + std::to_string(i) : std::to_string(round * 100 + i);
      TArrayOfConst res;
      ASSERT_TRUE(n.A->ExecVarRec("CASH", fn, TArrayOfConst{text}, res, 5000)) << fn << " " << i;
      ASSERT_EQ(res.size(), 1u);
      EXPECT_EQ(VarRecToStr(res[0]), text) << fn << " " << i;
    }
  }
}

TEST_P(KernelCalls, FortyCharacterNameIsServedUnderItsFirst31) {
  TTwoNodes n(GetParam());
  const std::string name40 = "RPCGetSomethingRatherLongFunctionName40c";
  ASSERT_EQ(name40.size(), 40u);
  RegWithRight(n.RegB, name40, &Echo);
  ASSERT_NE(n.RegB.FindServerFunction(name40.substr(0, 31), fkVarRec), nullptr);
  EXPECT_STREQ(n.RegB.FindServerFunction(name40, fkVarRec)->Name, name40.substr(0, 31).c_str());
  TArrayOfConst res;
  EXPECT_TRUE(n.A->ExecVarRec("CASH", name40, TArrayOfConst{1}, res, 5000));
  EXPECT_TRUE(n.A->ExecVarRec("CASH", name40.substr(0, 31) + "-other-tail", TArrayOfConst{1}, res, 5000));
}

TEST_P(KernelCalls, RemoteCodedErrorKeepsItsNumberBehindTheWrappers) {
  TTwoNodes n(GetParam());
  RegWithRight(n.RegB, "Busy", &RaisePrinterBusy);
  TArrayOfConst res;
  ASSERT_FALSE(n.A->ExecVarRec("CASH", "Busy", {}, res, 5000));
  std::vector<int32_t> chain = Chain();
  ASSERT_GE(chain.size(), 3u);
  EXPECT_EQ(chain[0], kerCallFailed);
  EXPECT_EQ(chain[1], kerRemoteRaised);
  EXPECT_EQ(chain[2], 5123);
  const void* p;
  int32_t size;
  ReadParamObjMem(p, size);
  TRemoteError e;
  ASSERT_TRUE(DecodeRemoteError(std::string_view(static_cast<const char*>(p), size), e));
  EXPECT_EQ(e.Code, 5123);
  EXPECT_EQ(e.Form, "Printer %s is busy");
  tErVarRecDinamicArray args = ReadVarArray(e.VarArray);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].S, "P1");
}

TEST_P(KernelCalls, PlainExceptionsAndUnknownFunctionsBecomeCodes) {
  TTwoNodes n(GetParam());
  RegWithRight(n.RegB, "Plain", &ThrowPlain);
  TArrayOfConst res;
  struct {
    const char* Function;
    int32_t Code;
  } cases[] = {{"Plain", kerHandlerFailed}, {"NoSuchFunction", kerNotRegistered}};
  for (auto& c : cases) {
    ASSERT_FALSE(n.A->ExecVarRec("CASH", c.Function, {}, res, 5000));
    std::vector<int32_t> chain = Chain();
    ASSERT_GE(chain.size(), 3u) << c.Function;
    EXPECT_EQ(chain[0], kerCallFailed);
    EXPECT_EQ(chain[1], kerRemoteRaised);
    EXPECT_EQ(chain[2], c.Code) << c.Function;
  }
}

TEST_P(KernelCalls, RightsAreCheckedAgainstTheCallingStation) {
  TTwoNodes n(GetParam());
  RegWithRight(n.RegB, "Guarded", &Echo, 17);
  TArrayOfConst res;
  ASSERT_FALSE(n.A->ExecVarRec("CASH", "Guarded", {}, res, 5000));
  EXPECT_EQ(Chain().at(2), kerRightMissing);
  EXPECT_EQ(n.RegB.FindServerFunction("Guarded", fkVarRec)->CallCount, 0);

  // The same station with the right.
  n.B->Stop();
  auto ob = TTwoNodes::Options("CASH", &n.RegB, GetParam());
  ob.Rights["STATION"] = {"17"};
  n.B = std::make_unique<TKestrixNode>(ob);
  ASSERT_TRUE(n.B->Start());
  if (GetParam()) {
    auto oa = TTwoNodes::Options("STATION", &n.RegA, true);
    oa.Peers["CASH"] = "127.0.0.1:" + std::to_string(n.B->ListenPort());
    n.A = std::make_unique<TKestrixNode>(oa);
    ASSERT_TRUE(n.A->Start());
  }
  n.A->Disconnect("CASH");
  EXPECT_TRUE(n.A->ExecVarRec("CASH", "Guarded", {}, res, 5000)) << LastErrorMessage();
  EXPECT_EQ(n.RegB.FindServerFunction("Guarded", fkVarRec)->CallCount, 1);
}

TEST_P(KernelCalls, UnreachableAndTimeOutAreRetryable) {
  TTwoNodes n(GetParam());
  RegWithRight(n.RegB, "Gate", &WaitAtGate);
  TArrayOfConst res;
  ASSERT_FALSE(n.A->ExecVarRec("NOBODY", "Echo", {}, res, 2000));
  EXPECT_EQ(Chain().at(0), kerCallFailed);
  EXPECT_EQ(Chain().at(1), kerUnreachable);
  EXPECT_TRUE(IsRetryableKernelCode(Chain().at(1)));

  // Connected first, so that the 50 ms below are spent waiting for the
  // answer, not on a slow connect (which would be "unreachable").
  ASSERT_TRUE(n.A->Ping("CASH"));
  OpenGate(false);
  ASSERT_FALSE(n.A->ExecVarRec("CASH", "Gate", {}, res, 50));
  EXPECT_EQ(Chain().at(1), kerTimeout);
  EXPECT_TRUE(IsRetryableKernelCode(Chain().at(1)));
  OpenGate(true);
  // The late answer is dropped; the connection still serves.
  EXPECT_TRUE(n.A->Ping("CASH"));
}

// A call made while another caller waits on the station's connection goes
// on a further connection of that station; it still serves as that station,
// and Disconnect ends those connections too.
std::atomic<int> gAtGate{0};
void CountAtGate(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  ++gAtGate;
  WaitAtGate(ctx, args, results);
  results = TArrayOfConst{ctx.Station};
}
TEST_F(KernelTest, CallersOfOneStationDoNotQueueAndDisconnectEndsAllTheirConnections) {
  TTwoNodes n(true);
  RegWithRight(n.RegB, "Gate", &CountAtGate);
  OpenGate(false);
  gAtGate = 0;
  auto call = [&] {
    TArrayOfConst res;
    bool ok = n.A->ExecVarRec("CASH", "Gate", {}, res, 20000);
    return std::make_pair(ok, ok ? VarRecToStr(res[0]) : std::to_string(Chain().size() > 1 ? Chain()[1] : 0));
  };
  auto first = std::async(std::launch::async, call);
  while (gAtGate < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto second = std::async(std::launch::async, call);
  while (gAtGate < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  OpenGate(true);
  EXPECT_EQ(first.get(), std::make_pair(true, std::string("STATION")));
  EXPECT_EQ(second.get(), std::make_pair(true, std::string("STATION")));

  // Both wait again, the second on the spare opened above; a disconnect
  // must end both calls at once, not leave one to its time-out.
  OpenGate(false);
  gAtGate = 0;
  first = std::async(std::launch::async, call);
  while (gAtGate < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  second = std::async(std::launch::async, call);
  while (gAtGate < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  n.A->Disconnect("CASH");
  std::string lost = std::to_string(kerConnectionLost);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  OpenGate(true);
  EXPECT_EQ(first.get(), std::make_pair(false, lost));
  EXPECT_EQ(second.get(), std::make_pair(false, lost));
  TArrayOfConst res;
  EXPECT_TRUE(n.A->ExecVarRec("CASH", "Gate", {}, res, 5000)) << LastErrorMessage();
}

// A worker that has just served a call looks for the next one awake for a
// while; calls that come together meanwhile must still run side by side on
// the other workers, not queue behind the one awake.
std::atomic<int> gMet{0};
void MeetAnother(const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst& results) {
  std::unique_lock l(gGateLock);
  ++gMet;
  gGateCV.notify_all();
  const bool met = gGateCV.wait_for(l, std::chrono::seconds(10), [] { return gMet >= 2; });
  results = TArrayOfConst{std::string(met ? "met" : "alone")};
}
TEST_F(KernelTest, CallsThatComeTogetherAfterACallRunSideBySide) {
  TTwoNodes n(true);
  RegWithRight(n.RegB, "Meet", &MeetAnother);
  RegWithRight(n.RegB, "WhoCalls", &WhoCalls);
  auto meet = [&] {
    TArrayOfConst res;
    return n.A->ExecVarRec("CASH", "Meet", {}, res, 20000) ? VarRecToStr(res[0]) : LastErrorMessage();
  };
  for (int round = 0; round < 10; ++round) {
    TArrayOfConst res;
    ASSERT_TRUE(n.A->ExecVarRec("CASH", "WhoCalls", {}, res, 5000)) << LastErrorMessage();
    gMet = 0;
    auto first = std::async(std::launch::async, meet);
    auto second = std::async(std::launch::async, meet);
    EXPECT_EQ(first.get(), "met") << "round " << round;
    EXPECT_EQ(second.get(), "met") << "round " << round;
  }
}

// A call that waits (as one for a device lock another station holds does)
// while further calls come on the same connection: the loopback transport
// keeps every caller of a station on its one connection. Whether the wait
// runs on the reader thread that read it or on a worker, the connection's
// other calls are read and answered meanwhile, the one that ends the wait
// among them, and the wait counts among the node's waiting calls.
std::mutex gHoldLock;
std::condition_variable gHoldCV;
int gHolding = 0;
bool gReleased = false;
void HoldUntilReleased(const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst& results) {
  kestrix::TCallWaitScope scope;
  std::unique_lock l(gHoldLock);
  ++gHolding;
  gHoldCV.notify_all();
  const bool released = scope.Admitted() && gHoldCV.wait_for(l, std::chrono::seconds(10), [] { return gReleased; });
  results = TArrayOfConst{std::string(released ? "released" : "stuck")};
}
void ReleaseHold(const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst&) {
  std::lock_guard l(gHoldLock);
  gReleased = true;
  gHoldCV.notify_all();
}
TEST_F(KernelTest, ACallThatWaitsLeavesItsConnectionServing) {
  TTwoNodes n;
  RegWithRight(n.RegB, "Hold", &HoldUntilReleased);
  RegWithRight(n.RegB, "Release", &ReleaseHold);
  RegWithRight(n.RegB, "WhoCalls", &WhoCalls);
  for (int round = 0; round < 10; ++round) {
    {
      std::lock_guard l(gHoldLock);
      gHolding = 0;
      gReleased = false;
    }
    auto hold = [&] {
      TArrayOfConst res;
      return n.A->ExecVarRec("CASH", "Hold", {}, res, 20000) ? VarRecToStr(res[0]) : LastErrorMessage();
    };
    // Two waits, so that in some rounds one runs on a reader thread and the
    // other on a worker.
    auto first = std::async(std::launch::async, hold);
    auto second = std::async(std::launch::async, hold);
    {
      std::unique_lock l(gHoldLock);
      ASSERT_TRUE(gHoldCV.wait_for(l, std::chrono::seconds(10), [] { return gHolding == 2; })) << "round " << round;
    }
    for (int i = 0; i < 3; ++i) {
      TArrayOfConst res;
      ASSERT_TRUE(n.A->ExecVarRec("CASH", "WhoCalls", {}, res, 5000)) << LastErrorMessage();
      EXPECT_EQ(VarRecToStr(res[0]), "STATION");
    }
    TArrayOfConst none;
    ASSERT_TRUE(n.A->ExecVarRec("CASH", "Release", {}, none, 5000)) << LastErrorMessage();
    EXPECT_EQ(first.get(), "released") << "round " << round;
    EXPECT_EQ(second.get(), "released") << "round " << round;
  }
}

// A server that takes the connection and never says a word holds the
// caller in the kernel's handshake; the node's stop ends that wait at once
// instead of leaving the caller to the handshake's time-out.
TEST_F(KernelTest, StopEndsAConnectionWhoseHandshakeIsUnderWay) {
  int mute = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(mute, 8), 0);
  socklen_t len = sizeof a;
  getsockname(mute, reinterpret_cast<sockaddr*>(&a), &len);
  modvane::TServerFunctionRegistry reg;
  auto o = TTwoNodes::Options("STATION", &reg, true);
  o.Peers["CASH"] = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  o.ConnectTimeoutMs = 10000;
  o.HandshakeTimeoutMs = 10000;
  kestrix::TKestrixNode node(o);
  ASSERT_TRUE(node.Start());
  auto call = std::async(std::launch::async, [&] {
    TArrayOfConst res;
    bool ok = node.ExecVarRec("CASH", "Echo", {}, res, 20000);
    return std::make_pair(ok, Chain().size() > 1 ? Chain()[1] : 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto stop = std::chrono::steady_clock::now();
  node.Stop();
  ASSERT_EQ(call.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(2));
  EXPECT_EQ(call.get(), std::make_pair(false, int32_t(kerUnreachable)));
  close(mute);
}

TEST_P(KernelCalls, ArgumentsThatCannotCrossAreRefusedBeforeSending) {
  TTwoNodes n(GetParam());
  RegWithRight(n.RegB, "Echo", &Echo);
  int x = 0;
  std::vector<TVarRec> args = {VarRecPointer(&x)};
  TArrayOfConst res;
  EXPECT_FALSE(n.A->ExecVarRec("CASH", "Echo", args, res, 5000));
  EXPECT_EQ(Chain().at(1), kerArguments);
  // Longer than a frame: refused here, the connection stays.
  std::string huge(kMaxFrameBody, 'h');
  std::vector<TVarRec> big = {VarRecAnsiString(&huge)};
  EXPECT_FALSE(n.A->ExecVarRec("CASH", "Echo", big, res, 5000));
  EXPECT_EQ(Chain().at(1), kerArguments);
  EXPECT_TRUE(n.A->ExecVarRec("CASH", "Echo", {}, res, 5000));
}

// Objects cross as class name and stream; the served call's objects are freed
// after the handler.
std::atomic<int> gFreed{0};
bool WriteList(TObject* o, std::string& cls, std::string& stream) {
  auto* l = dynamic_cast<TStringList*>(o);
  if (!l) return false;
  cls = "TStringList";
  for (int i = 0; i < l->Count(); ++i) stream += l->Get(i) + "\n";
  return true;
}
TObject* ReadList(const std::string& cls, std::string_view stream) {
  if (cls != "TStringList") return nullptr;
  auto* l = new TStringList;
  size_t start = 0;
  for (size_t nl; (nl = stream.find('\n', start)) != std::string_view::npos; start = nl + 1)
    l->Add(std::string(stream.substr(start, nl - start)));
  return l;
}
void FreeCounted(TObject* o) {
  ++gFreed;
  delete o;
}
void CountLines(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  auto* l = dynamic_cast<TStringList*>(args[0].VObject);
  results = TArrayOfConst{l ? l->Count() : -1};
}

TEST_P(KernelCalls, ObjectsCrossAsClassNameAndStream) {
  TTwoNodes n(GetParam());
  RegWithRight(n.RegB, "CountLines", &CountLines);
  TPersistentProcs procs{&WriteList, &ReadList, &FreeCounted};
  n.A->SetPersistentProcs(procs);
  n.B->SetPersistentProcs(procs);
  TStringList list;
  list.Add("a");
  list.Add("b");
  std::vector<TVarRec> args = {VarRecObject(&list)};
  TArrayOfConst res;
  gFreed = 0;
  ASSERT_TRUE(n.A->ExecVarRec("CASH", "CountLines", args, res, 5000)) << LastErrorMessage();
  EXPECT_EQ(res[0].VInteger, 2);
  EXPECT_EQ(gFreed.load(), 1);
  // A server without the procedures refuses the object as malformed data:
  // the call is answered with 225 and the connection serves on.
  n.B->SetPersistentProcs({});
  EXPECT_FALSE(n.A->ExecVarRec("CASH", "CountLines", args, res, 5000));
  std::vector<int32_t> chain = Chain();
  EXPECT_NE(std::find(chain.begin(), chain.end(), kerMalformed), chain.end());
  EXPECT_TRUE(n.A->IsConnected("CASH"));
  n.B->SetPersistentProcs(procs);
  EXPECT_TRUE(n.A->ExecVarRec("CASH", "CountLines", args, res, 5000));
}

// Results given to a call travel to the server as its pre-filled results
// (an object it is to fill); the caller's factory puts the answer's objects
// where it wants them. The server sees the time-out as the caller sent it.
std::atomic<uint32_t> gSentTimeout{0};
void AddLine(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  gSentTimeout = ctx.TimeoutMs;
  auto* l = results.empty() ? nullptr : dynamic_cast<TStringList*>(results[0].VObject);
  if (!l) throw std::runtime_error("no pre-filled list");
  l->Add(VarRecToStr(args[0]));
}

TEST_P(KernelCalls, PreFilledResultsTravelAndTheFactoryReceivesTheAnswer) {
  TTwoNodes n(GetParam());
  RegWithRight(n.RegB, "AddLine", &AddLine);
  TPersistentProcs procs{&WriteList, &ReadList, &FreeCounted};
  n.A->SetPersistentProcs(procs);
  n.B->SetPersistentProcs(procs);
  TStringList list;
  list.Add("a");
  TObjectFactory intoList = [&list](const std::string& cls, std::string_view stream) -> TObject* {
    std::unique_ptr<TObject> read(ReadList(cls, stream));
    auto* l = dynamic_cast<TStringList*>(read.get());
    if (!l) throw std::runtime_error("not a list");
    list.Clear();
    for (int i = 0; i < l->Count(); ++i) list.Add(l->Get(i));
    return &list;
  };
  TArrayOfConst res{static_cast<TObject*>(&list)};
  gFreed = 0;
  ASSERT_TRUE(n.A->ExecVarRec("CASH", "AddLine", TArrayOfConst{"b"}, res, 4321, &intoList)) << LastErrorMessage();
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0].VObject, &list);
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");
  EXPECT_EQ(gFreed.load(), 1);  // the server's copy
  EXPECT_EQ(gSentTimeout.load(), 4321u);
  // All bits set: no limit; 0: the caller's default.
  res = TArrayOfConst{static_cast<TObject*>(&list)};
  ASSERT_TRUE(n.A->ExecVarRec("CASH", "AddLine", TArrayOfConst{"c"}, res, kNoCallTimeout, &intoList));
  EXPECT_EQ(gSentTimeout.load(), 0xFFFFFFFFu);
  res = TArrayOfConst{static_cast<TObject*>(&list)};
  ASSERT_TRUE(n.A->ExecVarRec("CASH", "AddLine", TArrayOfConst{"d"}, res, 0, &intoList));
  EXPECT_EQ(gSentTimeout.load(), 10000u);
  EXPECT_EQ(list.Count(), 4);
  // Without pre-filled results the server has nothing to fill.
  res = TArrayOfConst();
  EXPECT_FALSE(n.A->ExecVarRec("CASH", "AddLine", TArrayOfConst{"e"}, res, 5000, &intoList));
  // A factory that refuses the answer's object fails the call as malformed.
  TObjectFactory refuse = [](const std::string&, std::string_view) -> TObject* { throw std::runtime_error("no"); };
  res = TArrayOfConst{static_cast<TObject*>(&list)};
  EXPECT_FALSE(n.A->ExecVarRec("CASH", "AddLine", TArrayOfConst{"f"}, res, 5000, &refuse));
  std::vector<int32_t> chain = Chain();
  EXPECT_NE(std::find(chain.begin(), chain.end(), kerMalformed), chain.end());
  EXPECT_TRUE(n.A->IsConnected("CASH"));
}

// What served functions leave for after their answers
// (TCallContext::OnAnswerSent): what ran, and a token each proc holds, so
// that a test sees when every proc left has run or been dropped.
struct TAfterAnswers {
  std::mutex Lock;
  std::condition_variable CV;
  std::vector<std::string> Ran;
  std::shared_ptr<int> Held = std::make_shared<int>(0);
  std::atomic<bool> Entered{false};
  std::atomic<int> Left{0};
  void Reset() {
    std::lock_guard l(Lock);
    Ran.clear();
    Entered = false;
    Left = 0;
  }
  void Leave(const kestrix::TCallContext& ctx, const std::string& what) {
    ctx.OnAnswerSent([this, what, held = Held] {
      std::lock_guard l(Lock);
      Ran.push_back(what);
      CV.notify_all();
    });
    ++Left;
  }
  std::vector<std::string> RanWhen(size_t n) {
    std::unique_lock l(Lock);
    CV.wait_for(l, std::chrono::seconds(10), [&] { return Ran.size() >= n; });
    return Ran;
  }
  // Whether every proc left has run or been dropped.
  bool Settled() {
    for (int i = 0; i < 1000 && Held.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Held.use_count() == 1;
  }
};
TAfterAnswers gAfter;
void LeaveTwo(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  gAfter.Leave(ctx, "first");
  gAfter.Leave(ctx, "second");
  results = args;
}
void LeaveThenRaise(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst&) {
  gAfter.Leave(ctx, "raised");
  throw std::runtime_error("failed after leaving");
}
void LeaveTooLarge(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst& results) {
  gAfter.Leave(ctx, "too large");
  results = TArrayOfConst{std::string(kMaxFrameBody, 'x')};
}
void LeaveWhenGone(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst& results) {
  gAfter.Entered = true;
  for (int i = 0; i < 1000 && !ctx.CallerGone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  gAfter.Leave(ctx, "gone");
  results = TArrayOfConst{"late"};
}

// A function's procs run once its answer has been written, in the order it
// left them; an answer that is a failure (the function raised, its results
// exceed a frame) runs none of them and drops them.
TEST_P(KernelCalls, WhatAFunctionLeavesRunsOnlyOnceItsResultsAreSent) {
  TTwoNodes n(GetParam());
  RegWithRight(n.RegB, "LeaveTwo", &LeaveTwo);
  RegWithRight(n.RegB, "LeaveThenRaise", &LeaveThenRaise);
  RegWithRight(n.RegB, "LeaveTooLarge", &LeaveTooLarge);
  gAfter.Reset();
  TArrayOfConst res;
  ASSERT_TRUE(n.A->ExecVarRec("CASH", "LeaveTwo", TArrayOfConst{"x"}, res, 5000)) << LastErrorMessage();
  EXPECT_EQ(gAfter.RanWhen(2), (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(n.A->ExecVarRec("CASH", "LeaveThenRaise", {}, res, 5000));
  // Making and refusing a frame's worth of results takes seconds in a
  // sanitized build among many tests; the wait must not end it first.
  EXPECT_FALSE(n.A->ExecVarRec("CASH", "LeaveTooLarge", {}, res, 60000));
  const std::vector<int32_t> chain = Chain();
  EXPECT_NE(std::find(chain.begin(), chain.end(), kerArguments), chain.end());
  EXPECT_TRUE(gAfter.Settled());
  EXPECT_EQ(gAfter.RanWhen(2), (std::vector<std::string>{"first", "second"}));
}

// A caller that has gone gets no answer: what its function left is dropped.
TEST_F(KernelTest, WhatAFunctionLeavesIsDroppedWhenItsCallerHasGone) {
  TTwoNodes n(true);
  RegWithRight(n.RegB, "LeaveWhenGone", &LeaveWhenGone);
  gAfter.Reset();
  auto call = std::async(std::launch::async, [&] {
    TArrayOfConst res;
    return n.A->ExecVarRec("CASH", "LeaveWhenGone", {}, res, 20000);
  });
  for (int i = 0; i < 1000 && !gAfter.Entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(gAfter.Entered);
  n.A->Disconnect("CASH");
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(call.get());
  for (int i = 0; i < 1000 && gAfter.Left < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(gAfter.Left, 1);
  EXPECT_TRUE(gAfter.Settled());
  EXPECT_TRUE(gAfter.RanWhen(0).empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, KernelCalls, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "Tcp" : "Loopback"; });

// ---- the wait of a call on the task thread -------------------------------------------------
TEST_F(KernelTest, CallOnTheTaskThreadWaitsThroughTheHook) {
  TTwoNodes n;
  RegWithRight(n.RegB, "Echo", &Echo);
  std::atomic<int> waits{0};
  TKernelTaskHooks h;
  h.IsTaskThread = [] { return true; };
  h.RunBlocking = [&](const std::function<void()>& wait) {
    ++waits;
    wait();
  };
  SetKernelTaskHooks(h);
  TArrayOfConst res;
  EXPECT_TRUE(n.A->ExecVarRec("CASH", "Echo", TArrayOfConst{1}, res, 5000));
  SetKernelTaskHooks({});
  EXPECT_EQ(waits.load(), 1);
}

// Writes over the stack below the caller, where the frames of its finished calls were.
[[gnu::noinline]] void OverwriteFinishedFrames() {
  volatile char junk[128 * 1024];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0;
}

// A task ended during a call's wait (the task library throws into it while the
// wait goes on in an independent thread): the wait must own all it reads, as
// the task's stack is gone. The sanitizer build sees any read of that stack,
// and of the answer slot freed once the answer comes.
TEST_F(KernelTest, WaitOfACallOutlivesItsEndedTask) {
  TTwoNodes n;
  RegWithRight(n.RegB, "Gate", &WaitAtGate);
  OpenGate(false);
  std::thread waiter;
  std::atomic<bool> waited{false};
  TKernelTaskHooks h;
  h.IsTaskThread = [] { return true; };
  h.RunBlocking = [&](const std::function<void()>& wait) {
    waiter = std::thread([wait, &waited] {
      wait();
      waited = true;
    });
    throw tTaskTerminate();
  };
  SetKernelTaskHooks(h);
  TArrayOfConst res;
  EXPECT_THROW(n.A->ExecVarRec("CASH", "Gate", {}, res, 5000), tTaskTerminate);
  SetKernelTaskHooks({});
  OverwriteFinishedFrames();
  OpenGate(true);
  waiter.join();
  EXPECT_TRUE(waited);
}

// ---- authentication ---------------------------------------------------------------------------
TEST_F(KernelTest, PeerWithAnotherKeyIsRefusedOnBothSides) {
  for (bool tcp : {false, true}) {
    TSeenCodes::Clear();
    TTwoNodes n(tcp, "another-installation-key-0000");
    RegWithRight(n.RegB, "Echo", &Echo);
    TArrayOfConst res;
    EXPECT_FALSE(n.A->ExecVarRec("CASH", "Echo", {}, res, 3000));
    EXPECT_EQ(Chain().at(1), kerPeerRefused);
    EXPECT_FALSE(n.A->IsConnected("CASH"));
    EXPECT_EQ(n.RegB.FindServerFunction("Echo", fkVarRec)->CallCount, 0);
  }
}

int DialTimed(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Reads until the peer closes; true when it closed without answering.
bool ClosedWithoutAnswer(int fd) {
  char buf[64];
  ssize_t k = recv(fd, buf, sizeof buf, 0);
  return k == 0;
}

TEST_F(KernelTest, CallsBeforeAuthenticationAndGarbageAreRefusedAndLogged) {
  TTwoNodes n(true);
  RegWithRight(n.RegB, "Echo", &Echo);
  // A call frame as the first frame.
  {
    TWireWriter body;
    body.U8(ckVarRec);
    body.ShortStr("Echo");
    body.U32(1000);
    body.U32(0);
    TFrameHeader h;
    h.Length = static_cast<uint32_t>(body.Out.size());
    h.Type = ftCall;
    h.RequestId = 1;
    uint8_t hb[kFrameHeaderSize];
    EncodeFrameHeader(h, hb);
    int fd = DialTimed(n.B->ListenPort());
    ASSERT_EQ(send(fd, hb, sizeof hb, 0), static_cast<ssize_t>(sizeof hb));
    ASSERT_EQ(send(fd, body.Out.data(), body.Out.size(), 0), static_cast<ssize_t>(body.Out.size()));
    EXPECT_TRUE(ClosedWithoutAnswer(fd));
    close(fd);
  }
  // A header announcing a huge frame, and plain garbage.
  for (std::string bytes : {std::string("\xff\xff\xff\x7f\x01\x00\x00\x00\x00\x00\x00\x00", 12),
                            std::string(64, '\x03')}) {
    int fd = DialTimed(n.B->ListenPort());
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(ClosedWithoutAnswer(fd));
    close(fd);
  }
  EXPECT_EQ(n.RegB.FindServerFunction("Echo", fkVarRec)->CallCount, 0);
  EXPECT_TRUE(TSeenCodes::Seen(kerPeerRefused));
  // The node still serves authenticated peers.
  TArrayOfConst res;
  EXPECT_TRUE(n.A->ExecVarRec("CASH", "Echo", {}, res, 5000));
}

std::atomic<int> gOffered{-1};
void TakeHttp(const char* library, int socket, intptr_t, intptr_t, bool& taken) {
  taken = std::string(library) == "Sockvane.DLL";
  if (taken) gOffered = socket;  // answered later by the test, as an HTTP server would
}

TEST_F(KernelTest, HttpOnTheKernelPortGoesToTheExtConnectCallback) {
  TTwoNodes n(true);
  n.B->SetExtConnectCallback(&TakeHttp);
  // A plain request, and the first record of a TLS handshake (HTTPS).
  for (const std::string& opening : {std::string("GET / HTTP/1.0\r\n\r\n"),
                                     std::string("\x16\x03\x01\x00\x31\x01\x00\x00\x2d\x03\x03", 11)}) {
    gOffered = -1;
    int fd = DialTimed(n.B->ListenPort());
    ASSERT_EQ(send(fd, opening.data(), opening.size(), 0), static_cast<ssize_t>(opening.size()));
    for (int i = 0; i < 5000 && gOffered < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(gOffered.load(), 0) << opening;
    EXPECT_TRUE(n.A->Ping("CASH"));  // the kernel has let go of the socket meanwhile
    // Its reads block as the taker expects: no receive time-out of the kernel's.
    timeval rcv{1, 1};
    socklen_t len = sizeof rcv;
    ASSERT_EQ(getsockopt(gOffered, SOL_SOCKET, SO_RCVTIMEO, &rcv, &len), 0);
    EXPECT_EQ(rcv.tv_sec, 0);
    EXPECT_EQ(rcv.tv_usec, 0);
    send(gOffered, "HTTP/1.0 204 No Content\r\n\r\n", 27, MSG_NOSIGNAL);
    close(gOffered);
    char buf[64] = {};
    ssize_t k = recv(fd, buf, sizeof buf - 1, 0);
    close(fd);
    EXPECT_GT(k, 0);
    EXPECT_EQ(std::string(buf).rfind("HTTP/1.0 204", 0), 0u) << opening;
  }
}

// ---- events ---------------------------------------------------------------------------------------
struct TEventSink {
  std::mutex M;
  std::condition_variable CV;
  std::vector<std::string> Blocks;
  void Add(const uint8_t* b, size_t n) {
    std::lock_guard l(M);
    Blocks.emplace_back(reinterpret_cast<const char*>(b), n);
    CV.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock l(M);
    return CV.wait_for(l, std::chrono::seconds(5), [&] { return Blocks.size() >= count; });
  }
  TEventHandler Handler() {
    return [this](const uint8_t* b, size_t n) { Add(b, n); };
  }
};

std::string Sender(const std::string& block) { return block.substr(kEventSenderOffset + 1, block[kEventSenderOffset]); }

TEST_F(KernelTest, EventsReachSubscribersWithTheSenderFilledIn) {
  for (bool tcp : {false, true}) {
    TTwoNodes n(tcp);
    TEventSink remote, local;
    uint32_t h1 = 0, h2 = 0;
    ASSERT_TRUE(n.A->ListenEvent(1000104, "CASH", h1, &remote, remote.Handler()));
    ASSERT_TRUE(n.B->ListenEvent(1000104, "", h2, &local, local.Handler()));
    EXPECT_NE(h1, 0u);
    EXPECT_EQ(n.B->EventClientNames(1000104), "STATION");

    std::string block = MakeBlock(1000104, "payload");
    n.B->AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), "");
    ASSERT_TRUE(remote.WaitFor(1));
    ASSERT_TRUE(local.WaitFor(1));
    EXPECT_EQ(Sender(remote.Blocks[0]), "CASH");
    EXPECT_EQ(remote.Blocks[0].substr(kEventHeaderSize), "payload");

    // Fired at the server by the station: the server publishes it as its own.
    n.A->FireEvent(reinterpret_cast<const uint8_t*>(block.data()), "CASH");
    ASSERT_TRUE(remote.WaitFor(2));
    ASSERT_TRUE(local.WaitFor(2));

    // Other event numbers and stopped subscriptions get nothing.
    n.A->StopListenEventsByObject(&remote);
    std::string other = MakeBlock(7, "");
    n.B->AsynchSendEvent(reinterpret_cast<const uint8_t*>(other.data()), "");
    n.B->AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), "");
    ASSERT_TRUE(local.WaitFor(3));
    EXPECT_TRUE(n.A->Ping("CASH"));  // the publish frames went out before the ping's answer
    std::lock_guard l(remote.M);
    EXPECT_EQ(remote.Blocks.size(), 2u);
  }
}

// A handler that fails is logged, and the event still reaches the others.
TEST_F(KernelTest, AFailingEventHandlerIsLoggedAndTheOthersStillGetTheEvent) {
  TTwoNodes n(false);
  TEventSink sink;
  const int failing = 0;
  uint32_t h = 0;
  ASSERT_TRUE(n.A->ListenEvent(1000106, "CASH", h, &failing,
                               [](const uint8_t*, size_t) { throw std::runtime_error("the handler broke"); }));
  ASSERT_TRUE(n.A->ListenEvent(1000106, "CASH", h, &sink, sink.Handler()));
  const std::string block = MakeBlock(1000106, "payload");
  n.B->AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), "");
  ASSERT_TRUE(sink.WaitFor(1));
  EXPECT_TRUE(TSeenCodes::Seen(kerHandlerFailed));
}

// A node tells its own listeners when a station's first connection opens
// (events 7, once per station however many calls go over it) and when it
// stops itself (event 2), and still when the station's last one ends (4).
TEST_F(KernelTest, ANodeTellsItsOwnListenersOfStationsComingAndGoingAndOfItsStop) {
  for (bool tcp : {false, true}) {
    TTwoNodes n(tcp);
    TEventSink station, cash;
    uint32_t h = 0;
    for (int32_t event : {kStationConnectedEvent, kNodeStopEvent}) ASSERT_TRUE(n.A->ListenEvent(event, "", h, &station, station.Handler()));
    for (int32_t event : {kStationConnectedEvent, kStationGoneEvent}) ASSERT_TRUE(n.B->ListenEvent(event, "", h, &cash, cash.Handler()));
    const auto name = [](const std::string& block, size_t offset) { return block.substr(offset + 1, uint8_t(block[offset])); };
    const auto number = [](const std::string& block) {
      int32_t e = 0;
      std::memcpy(&e, block.data() + kEventNumberOffset, 4);
      return e;
    };
    // The handlers append on the kernel's threads: read copies.
    const auto blocks = [](TEventSink& sink) {
      std::lock_guard l(sink.M);
      return sink.Blocks;
    };
    ASSERT_TRUE(n.A->Ping("CASH"));
    ASSERT_TRUE(n.A->Ping("CASH"));
    ASSERT_TRUE(station.WaitFor(1));
    ASSERT_TRUE(cash.WaitFor(1));
    std::vector<std::string> seen = blocks(station);
    EXPECT_EQ(number(seen[0]), kStationConnectedEvent);
    EXPECT_EQ(name(seen[0], kStationConnectedNameOffset), "CASH");
    EXPECT_EQ(Sender(seen[0]), "STATION");
    EXPECT_EQ(name(blocks(cash)[0], kStationConnectedNameOffset), "STATION");

    n.A->Stop();
    ASSERT_TRUE(station.WaitFor(2));
    ASSERT_TRUE(cash.WaitFor(2));
    seen = blocks(station);
    EXPECT_EQ(number(seen[1]), kNodeStopEvent);
    EXPECT_EQ(number(blocks(cash)[1]), kStationGoneEvent);
    EXPECT_EQ(seen.size(), 2u) << "the second call opened no new connection";
  }
}

// Far longer than the 30 ms its callers wait: a caller held off the processor
// for a while must still find no answer when it looks after its deadline.
void Slow(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst&) { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); }

// Callers waiting on one connection read it in turn: each must get its own
// answer, events arriving meanwhile must all reach their handler, a caller
// that times out must leave the others reading, and answers too large for
// the read buffer must still arrive. The in-process transport keeps every
// caller on the one connection.
TEST_F(KernelTest, CallersOfOneConnectionReadItInTurn) {
  TTwoNodes n(false);
  RegWithRight(n.RegB, "Echo", &Echo);
  RegWithRight(n.RegB, "Slow", &Slow);
  TEventSink sink;
  uint32_t h = 0;
  ASSERT_TRUE(n.A->ListenEvent(1000105, "CASH", h, &sink, sink.Handler()));

  constexpr int kCallers = 6, kCalls = 150, kEvents = 300;
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kCallers; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Now and then an answer larger than the read buffer.
        std::string arg = std::to_string(t) + ":" + std::to_string(i);
        if (i % 50 == 7) arg += std::string(100000, static_cast<char>('a' + t));
        std::vector<TVarRec> args = {VarRecAnsiString(&arg)};
        TArrayOfConst res;
        if (!n.A->ExecVarRec("CASH", "Echo", args, res, 10000)) ++failed;
        else if (res.size() != 1 || VarRecToStr(res[0]) != arg) ++wrong;
      }
    });
  // One caller times out again and again while the others read.
  std::atomic<int> timeouts{0};
  ts.emplace_back([&] {
    for (int i = 0; i < 5; ++i) {
      TArrayOfConst res;
      if (!n.A->ExecVarRec("CASH", "Slow", {}, res, 30) && Chain().size() > 1 && Chain()[1] == kerTimeout)
        ++timeouts;
    }
  });
  std::string block = MakeBlock(1000105, "e");
  for (int i = 0; i < kEvents; ++i) n.B->AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), "");
  for (auto& t : ts) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(timeouts, 5);
  EXPECT_TRUE(sink.WaitFor(kEvents));
  // Once the callers are gone the connection's own reader serves it again.
  std::string late = MakeBlock(1000105, "late");
  n.B->AsynchSendEvent(reinterpret_cast<const uint8_t*>(late.data()), "");
  EXPECT_TRUE(sink.WaitFor(kEvents + 1));
}

TEST_F(KernelTest, SubscriptionsComeBackWithTheConnection) {
  TTwoNodes n;
  TEventSink sink;
  uint32_t h = 0;
  ASSERT_TRUE(n.A->ListenEvent(1000110, "CASH", h, &sink, sink.Handler()));
  // The server restarts: its subscribers are gone with the old connection.
  n.B->Stop();
  n.B = std::make_unique<TKestrixNode>(TTwoNodes::Options("CASH", &n.RegB, false));
  ASSERT_TRUE(n.B->Start());
  for (int i = 0; i < 500 && n.A->IsConnected("CASH"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(n.A->IsConnected("CASH"));
  ASSERT_TRUE(n.A->Ping("CASH"));  // reconnects and subscribes again
  EXPECT_EQ(n.B->EventClientNames(1000110), "STATION");
  std::string block = MakeBlock(1000110, "again");
  n.B->AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), "");
  ASSERT_TRUE(sink.WaitFor(1));
  n.A->StopListenEventsByObject(&sink);
}

// A subscription to a server that is down is kept; it goes out when the
// server comes up, also when the server is the one that connects first.
TEST_F(KernelTest, SubscriptionsToAServerThatIsDownAreKept) {
  TTwoNodes n;
  n.B->Stop();
  TEventSink sink;
  uint32_t h = 0;
  ASSERT_TRUE(n.A->ListenEvent(1000112, "CASH", h, &sink, sink.Handler()));
  EXPECT_NE(h, 0u);
  n.B = std::make_unique<TKestrixNode>(TTwoNodes::Options("CASH", &n.RegB, false));
  ASSERT_TRUE(n.B->Start());
  ASSERT_TRUE(n.B->Ping("STATION"));  // the server dials the station
  for (int i = 0; i < 500 && n.B->EventClientNames(1000112).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(n.B->EventClientNames(1000112), "STATION");
  std::string block = MakeBlock(1000112, "late");
  n.B->AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), "");
  ASSERT_TRUE(sink.WaitFor(1));
  n.A->StopListenEventsByObject(&sink);
}

TEST_F(KernelTest, StopListenEventsByObjectWaitsForARunningHandler) {
  TTwoNodes n;
  std::promise<void> entered;
  std::atomic<bool> release{false}, finished{false};
  int owner = 0;
  uint32_t h = 0;
  ASSERT_TRUE(n.A->ListenEvent(5, "CASH", h, &owner, [&](const uint8_t*, size_t) {
    entered.set_value();
    while (!release) std::this_thread::yield();
    finished = true;
  }));
  std::string block = MakeBlock(5, "");
  n.B->AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), "");
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto stopper = std::async(std::launch::async, [&] { n.A->StopListenEventsByObject(&owner); });
  EXPECT_EQ(stopper.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  release = true;
  stopper.get();
  EXPECT_TRUE(finished);
}

TEST_F(KernelTest, EventSignalsGoToTheTaskThroughTheHook) {
  TTwoNodes n;
  std::promise<std::pair<int32_t, std::string>> got;
  TKernelTaskHooks hooks;
  hooks.CurrentTask = [] { return 3; };
  hooks.SendSignal = [&](int32_t task, int32_t code, intptr_t p1, intptr_t) {
    int32_t size;
    std::memcpy(&size, reinterpret_cast<void*>(p1), 4);
    got.set_value({task * 1000000 + code, std::string(reinterpret_cast<char*>(p1), size)});
    FreeEventSignalBlock(p1);
    return true;
  };
  SetKernelTaskHooks(hooks);
  uint32_t h = 0;
  ASSERT_TRUE(n.A->ListenEventSignal(4, "CASH", 3, h, false));
  std::string block = MakeBlock(4, "sig");
  n.B->AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), "STATION");
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [code, b] = f.get();
  EXPECT_EQ(code, 3 * 1000000 + kEventSignalCode);
  EXPECT_EQ(b.substr(kEventHeaderSize), "sig");
  n.A->StopListenTaskEvents(3);
  SetKernelTaskHooks({});
}

// ---- configuration -----------------------------------------------------------------------------------
TEST_F(KernelTest, NodeWithoutKeyDoesNotStart) {
  TKestrixOptions o;
  o.Name = "X";
  o.Loopback = true;
  TKestrixNode node(o);
  EXPECT_FALSE(node.Start());
  EXPECT_EQ(LastError(), kerKeyFile);
}

}  // namespace
}  // namespace qv::test
