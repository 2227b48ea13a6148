#pragma once
// Two kernel nodes in one process over TCP on 127.0.0.1: the process's own
// ("STATION", where the network synchroniser calls from) and "CASH", whose
// dispatcher records every call it serves (arguments, the pre-filled
// results, the time-out the caller sent) and answers from a table of its own.
// Change events the station's kernel delivers as task signals are caught in
// a queue; the tests hand them to DispatchEvent, as the reference manager's
// task does in the program.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/netstream/netpersist.h"
#include "kernel/kestrix.h"
#include "refs/model/refactions.h"
#include "refs/reftest_fixture.h"
#include "sync/refsync/netsync.h"
#include "sync/refsync/refevents.h"
#include "sync/refsync/refsyncerr.h"

namespace qv::test {

inline const std::string kNetSyncKey = "netsync-test-installation-key-0123";

// One call the server served.
struct TServedCall {
  std::string Function;
  std::string Args;       // the arguments' texts joined with "|"
  std::string Prefilled;  // the pre-filled results' texts, the same way
  uint32_t TimeoutMs = 0;
  std::string Station;
};

// A value as text: Booleans True/False, numbers in decimal, objects by their
// class name.
inline std::string ServedValueText(const TVarRec& v) {
  if (v.VType == vtBoolean) return v.VBoolean ? "True" : "False";
  if (v.VType == vtInteger || v.VType == vtInt64) return std::to_string(VarRecToInt64(v));
  if (v.VType == vtObject) return v.VObject ? v.VObject->ClassName() : "nil";
  return VarRecToStr(v);
}
inline std::string ServedJoin(const TArrayOfConst& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "|" : "") + ServedValueText(values[i]);
  return out;
}

class TRecordingRefServer : public kestrix::IServerDispatcher {
 public:
  // Answers a call: the arguments and the results as they came (pre-filled
  // or empty); raising fails the call with its code.
  using TAnswer = std::function<void(const TArrayOfConst& args, TArrayOfConst& results)>;

  void CallVarRec(const kestrix::TCallContext& ctx, const std::string& function, int32_t /*kind*/,
                  const TArrayOfConst& args, TArrayOfConst& results) override {
    TAnswer answer;
    {
      std::lock_guard<std::mutex> l(FLock);
      FCalls.push_back({function, ServedJoin(args), ServedJoin(results), ctx.TimeoutMs, ctx.Station});
      auto it = FAnswers.find(function);
      if (it != FAnswers.end()) answer = it->second;
    }
    if (answer) answer(args, results);
    else results = TArrayOfConst{true};
  }
  void CallRaw(const kestrix::TCallContext&, const std::string& function, std::string_view, std::string&) override {
    throw std::runtime_error("no plain function " + function);
  }
  void Answer(const std::string& function, TAnswer answer) {
    std::lock_guard<std::mutex> l(FLock);
    FAnswers[function] = std::move(answer);
  }
  // The answer raises the coded error code.
  void Fail(const std::string& function, int32_t code) {
    Answer(function, [code](const TArrayOfConst&, TArrayOfConst&) {
      tErrorDescriptor d{.Code = code, .SkipOSError = true, .Text = "%s"};
      RaiseCodedError(d, {std::string("refused by the test server")});
    });
  }
  std::vector<TServedCall> Calls() {
    std::lock_guard<std::mutex> l(FLock);
    return FCalls;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> l(FLock);
    FCalls.clear();
  }
  // Objects answered: alive until the server goes.
  TObject* Keep(std::unique_ptr<TObject> obj) {
    std::lock_guard<std::mutex> l(FLock);
    FKept.push_back(std::move(obj));
    return FKept.back().get();
  }

 private:
  std::mutex FLock;
  std::vector<TServedCall> FCalls;
  std::map<std::string, TAnswer> FAnswers;
  std::vector<std::unique_ptr<TObject>> FKept;
};

// The station's event signals, caught.
class TCaughtEvents {
 public:
  static TCaughtEvents& Instance() {
    static TCaughtEvents e;
    return e;
  }
  void Push(intptr_t block) {
    uint32_t size = 0;
    std::memcpy(&size, reinterpret_cast<const void*>(block), 4);
    std::string copy(reinterpret_cast<const char*>(block), size);
    kestrix::FreeEventSignalBlock(block);
    std::lock_guard<std::mutex> l(FLock);
    FBlocks.push_back(std::move(copy));
    FCv.notify_all();
  }
  // The next block within ms; empty when none came.
  std::string Next(int ms = 5000) {
    std::unique_lock<std::mutex> l(FLock);
    FCv.wait_for(l, std::chrono::milliseconds(ms), [&] { return !FBlocks.empty(); });
    if (FBlocks.empty()) return {};
    std::string b = std::move(FBlocks.front());
    FBlocks.pop_front();
    return b;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(FLock);
    FBlocks.clear();
  }

 private:
  std::mutex FLock;
  std::condition_variable FCv;
  std::deque<std::string> FBlocks;
};

class NetSyncTest : public RefsTest {
 protected:
  // The time-outs the synchroniser is given.
  static inline uint32_t ShortMs = 1500;
  static inline uint32_t LongMs = 4000;
  // The station's default call time-out: what a time-out of 0 sends.
  static constexpr int kStationDefaultTimeout = 10000;

  void SetUp() override {
    RefsTest::SetUp();
    ShortMs = 1500;
    LongMs = 4000;
    RegisterActionClasses();
    RegisterClasses({TCodeItem::ClassInfo()});
    TCaughtEvents::Instance().Clear();
    kestrix::TKernelTaskHooks hooks;
    hooks.SendSignal = [](int32_t, int32_t code, intptr_t param1, intptr_t) {
      if (code != kestrix::kEventSignalCode) return false;
      TCaughtEvents::Instance().Push(param1);
      return true;
    };
    kestrix::SetKernelTaskHooks(std::move(hooks));
    kestrix::SetReadWritePersistentProcs(nullptr, &NetReadPersistent, &NetWritePersistent, nullptr, nullptr, nullptr);
    StartNodes(false);
    // Event numbers from the first: the default synchroniser of the
    // collection takes 200, the one it is given 201.
    SetRefEventCounter(kFirstRefEventNumber - 1);
    InstallNetSynchronizer({[] { return ShortMs; }, [] { return LongMs; }, false});
    // The collection, its item 5 made locally before it becomes a remote copy.
    C = Make("CODES");
    Item = Add(C, 5, 5);
    C->SyncMode = 1;
    Sync = new TNetSynchronizer(C);
    C->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(Sync));
    Sync->SetServerName("cash");
  }
  void TearDown() override {
    RefsTest::TearDown();
    UninstallNetSynchronizer();
    StopNodes();
    kestrix::SetKernelTaskHooks({});
  }
  // The nodes; lowSpeed: the station's link to CASH is a slow one.
  void StartNodes(bool lowSpeed) {
    kestrix::TKestrixOptions cash;
    cash.Name = "CASH";
    cash.Listen = "127.0.0.1:0";
    cash.Key = kNetSyncKey;
    cash.Dispatcher = &Server;
    cash.ConnectTimeoutMs = 3000;
    Cash = std::make_unique<kestrix::TKestrixNode>(cash);
    Cash->SetPersistentProcs({&NetWritePersistent, &NetReadPersistent, nullptr});
    ASSERT_TRUE(Cash->Start());
    kestrix::TKestrixOptions own;
    own.Name = "STATION";
    own.Listen = "127.0.0.1:0";
    own.Key = kNetSyncKey;
    own.Peers["CASH"] = "127.0.0.1:" + std::to_string(Cash->ListenPort());
    own.ConnectTimeoutMs = 3000;
    own.DefaultCallTimeoutMs = kStationDefaultTimeout;
    if (lowSpeed) own.LowSpeedPeers.insert("CASH");
    ASSERT_TRUE(kestrix::RPCInitWithOptions(own));
    ASSERT_TRUE(kestrix::RPCPing("CASH"));
  }
  void StopNodes() {
    kestrix::RPCFinalize();
    if (Cash) Cash->Stop();
    Cash.reset();
  }
  // The last call the server served.
  TServedCall Last() {
    std::vector<TServedCall> calls = Server.Calls();
    return calls.empty() ? TServedCall{} : calls.back();
  }
  // An item the server answers with.
  TObject* ServerItem(int32_t ident, int32_t code) {
    auto item = std::make_unique<TCodeItem>(ident);
    item->SetCode(code);
    return Server.Keep(std::move(item));
  }
  // The code of the failure f raises: the coded number, the code an
  // EReferentException carries, else -1; 0 when it does not raise.
  template <class F>
  static int32_t FailureOf(F&& f) {
    try {
      f();
    } catch (const EReferentException& e) {
      return e.ErrorCode;
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
    return 0;
  }

  TRecordingRefServer Server;
  std::unique_ptr<kestrix::TKestrixNode> Cash;
  TCodeItems* C = nullptr;
  TCodeItem* Item = nullptr;
  TNetSynchronizer* Sync = nullptr;
};

}  // namespace qv::test
