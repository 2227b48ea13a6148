#include "shell/kernelbind.h"

#include "platform/dynlib.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <memory>
#include <cstring>
#include <mutex>

#include "base/netstream/comprw.h"
#include "base/tasks/tasks.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/sysobj.h"
#include "shell/shelllog.h"

namespace qv {

namespace {

void* gModule = nullptr;

tErrorDescriptor erCallDropped{.Code = kestrix::kerCallFailed, .SkipOSError = true,
                               .Text = "The call of %s on %s was dropped: the program is stopping"};

// A call left unfinished at a stop fails on the caller's side, without a
// remote error object of an earlier call.
void ReportDroppedCall(const std::string& server, const std::string& function) {
  kestrix::SetRemoteErrorObject(std::string());
  EnterProtocolStack();
  ReportCodedError(erCallDropped, {function, server});
  LeaveProtocolStack();
}

using THooks = kestrix::TKernelTaskHooks;
const THooks& Hooks() { return kestrix::KernelTaskHooks(); }

bool OnTaskThread(const THooks& h) { return !h.IsTaskThread || h.IsTaskThread(); }

std::string Cut31(const std::string& s) { return s.size() > 31 ? s.substr(0, 31) : s; }

// The main loop that a wait on the main task pumps (TLoopPumpingCalls), and
// how many dropped calls still run.
std::atomic<platform::TEventLoop*> gPumpedLoop{nullptr};
std::atomic<int> gCallsRunning{0};

bool OnMainTask() { return IsInTrustedThread() && GetTaskHandle() == 0; }

// How long the pump waits at most for input before it lets the tasks run.
constexpr int32_t kPumpSliceMs = 50;

// Runs wait in a thread of its own while the main task pumps loop: the
// signals, the timers, the status view and the tasks go on. True when the
// wait ended; false when the loop was terminated first and wait is left to
// finish in its thread (droppable), or the loop ended with it (not).
bool PumpWhile(platform::TEventLoop& loop, std::function<void()> wait, bool droppable) {
  gCallsRunning.fetch_add(1);
  platform::THandle ended = platform::StartThread([wait = std::move(wait)] {
    struct TCount {
      ~TCount() { gCallsRunning.fetch_sub(1); }
    } count;
    wait();
  });
  if (!ended) {
    gCallsRunning.fetch_sub(1);
    throw std::runtime_error("no thread for a call to the server");
  }
  for (;;) {
    if (platform::WaitForSingleObject(ended, 0) == platform::WAIT_OBJECT_0) return true;
    if (droppable && loop.Terminated()) return false;
    loop.WaitForInput(ended, kPumpSliceMs);
    loop.ProcessMessages();
    // The other tasks (a trusted task a kernel thread waits for) run too.
    if (!GetNoSwitchMode()) SwitchTasks();
  }
}

// Runs a kernel call that may wait for the network. On the task thread it
// runs through RunBlocking, so that the main loop and the other tasks go on;
// a failure's error state and remote error object come back to the caller.
// The call owns what it uses: when the waiting task is terminated (at program
// end), or the call is dropped at a stop, it still finishes in its thread and
// must not reach the caller's stack. A dropped call fails (kerCallFailed,
// "dropped") and nothing it returns is used.
bool KernelWait(std::function<bool()> call, const std::string& server, const std::string& function,
                bool droppable = true) {
  const THooks& h = Hooks();
  platform::TEventLoop* loop = gPumpedLoop.load();
  const bool pump = loop && OnMainTask();
  if (!pump && (!h.RunBlocking || !OnTaskThread(h))) return call();
  struct TState {
    std::function<bool()> Call;
    std::atomic<bool> Done{false};
    bool Ok = false;
    TErrorStateBlock Error;
    std::string Remote;
  };
  auto st = std::make_shared<TState>();
  st->Call = std::move(call);
  auto run = [st] {
    st->Ok = st->Call();
    if (!st->Ok) {
      st->Error = SaveErrorState();
      const void* p = nullptr;
      int32_t size = 0;
      kestrix::ReadParamObjMem(p, size);
      if (p && size > 0) st->Remote.assign(static_cast<const char*>(p), static_cast<size_t>(size));
    }
    st->Done.store(true, std::memory_order_release);
  };
  if (pump)
    PumpWhile(*loop, run, droppable);
  else
    h.RunBlocking(run);
  if (!st->Done.load(std::memory_order_acquire)) {
    ReportDroppedCall(server, function);
    return false;
  }
  if (!st->Ok) {
    RestoreErrorState(st->Error, false);
    kestrix::SetRemoteErrorObject(std::move(st->Remote));
  }
  return st->Ok;
}

}  // namespace

TRPCArgRecs::TRPCArgRecs(const TRPCArgs& args) {
  Texts.reserve(args.size());
  Ints.reserve(args.size());
  for (const TRPCArg& a : args) {
    if (auto* i = std::get_if<int32_t>(&a)) {
      Recs.push_back(VarRecInt(*i));
    } else if (auto* l = std::get_if<int64_t>(&a)) {
      Ints.push_back(*l);
      Recs.push_back(VarRecInt64(&Ints.back()));
    } else {
      Texts.push_back(std::get<std::string>(a));
      Recs.push_back(VarRecAnsiString(&Texts.back()));
    }
  }
}

// ---- start ---------------------------------------------------------------------------
void* KernelModuleInstance() { return gModule; }

void InitKernelBinding(kestrix::TReadPersistentProc read, kestrix::TWritePersistentProc write,
                       kestrix::TFreePersistentProc freeProc) {
  gModule = platform::ModuleBaseOf(reinterpret_cast<const void*>(&KernelModuleInstance));
  if (!gModule) throw std::runtime_error("Can not register type information functions");
  kestrix::SetReadWritePersistentProcs(gModule, read, write, nullptr, nullptr, nullptr);
  kestrix::SetPersistentFreeProc(freeProc);
  ExceptErrors({330, 331, 334, 335, 336, 339});
  RegisterClasses({tProtocols::ClassInfo(), tProtocol::ClassInfo(), tFileIdentItem::ClassInfo()});
}

tProtocols::tProtocols() : FConnects(std::make_unique<TStringList>()) { SetItemClass(tProtocol::ClassInfo()); }
tProtocols::~tProtocols() = default;
void tProtocols::SetConnects(TStringList* value) {
  FConnects->Clear();
  if (value)
    for (int i = 0; i < value->Count(); ++i) FConnects->Add(value->Get(i));
}

void InitKernelBinding() { InitKernelBinding(&NetReadPersistent, &NetWritePersistent); }


// ---- the exception ---------------------------------------------------------------------
ERPCRunCdeclException::ERPCRunCdeclException(const std::string& serverName)
    : LastErrorException(), ServerName(Cut31(serverName)) {
  ErrorNumber = LastRPCErrorCode();
  const void* p = nullptr;
  int32_t size = 0;
  kestrix::ReadParamObjMem(p, size);
  if (p && size > 0) RemoteErrorObject.assign(static_cast<const char*>(p), static_cast<size_t>(size));
  kestrix::TRemoteError remote;
  tVarRecsStoragePtr storage;
  if (!RemoteErrorObject.empty() && kestrix::DecodeRemoteError(RemoteErrorObject, remote) && !remote.Form.empty()) {
    storage = std::make_shared<tVarRecsStorage>();
    storage->Mes = remote.Form;
    storage->SetVarArray(remote.VarArray);
    storage->ExcMessage = remote.ExcMessage;
    TStringList lines;
    for (const std::string& l : remote.XmlErrorStack) lines.Add(l);
    storage->SetXmlErrorStack(&lines);
  }
  if (storage) {
    std::string message = TranslateStoredError(*storage, ErrorNumber);
    if (!ServerName.empty()) message = ServerName + ": " + message;
    if (!storage->ExcMessage.empty()) {
      message += storage->ExcMessage;
      if (message.back() != '.') message += ".";
    }
    SetMessage(message);
    MessageBuilt = true;
  } else {
    storage = std::make_shared<tVarRecsStorage>(qv::LastError(), qv::LastErrorMessage(), TOpenArray(), 0);
  }
  SetStorage(storage);
}

// ---- calls ---------------------------------------------------------------------------------
TRPCVarRecRunner::TRPCVarRecRunner(const std::string& server, const std::string& function, TOpenArray args,
                                   TArrayOfConst* results, int timeoutMs, void* callback)
    : FServer(server),
      FFunction(Cut31(function)),
      FResults(results),
      FArgs(args.begin(), args.end()),
      FTimeout(timeoutMs),
      FCallback(callback) {}

bool TRPCVarRecRunner::Run() {
  const THooks& h = Hooks();
  std::string comment = "RPC call " + FFunction + " in " + FServer + " from independent thread";
  if (h.RunInTrustedTask) h.RunInTrustedTask(comment, [this] { Execute(); });
  else Execute();
  if (!FResult) {
    // The failure was recorded on the task thread: the caller gets it.
    RestoreErrorState(FErrorState, false);
    kestrix::SetRemoteErrorObject(FRemoteError);
  }
  return FResult;
}

void TRPCVarRecRunner::Execute() {
  FResult = kestrix::RPCExecWArgsVarRec(KernelModuleInstance(), FServer, FFunction, FArgs, *FResults, FTimeout,
                                        FCallback);
  if (!FResult) {
    FErrorState = SaveErrorState();
    const void* p = nullptr;
    int32_t size = 0;
    kestrix::ReadParamObjMem(p, size);
    FRemoteError = p ? std::string(static_cast<const char*>(p), static_cast<size_t>(size)) : std::string();
  }
}

bool TryRPCExecVarRec(const std::string& server, const std::string& function, TOpenArray args, void* callback,
                      int timeoutMs, TArrayOfConst& results) {
  const THooks& h = Hooks();
  if (OnTaskThread(h)) {
    if (!h.RunBlocking)
      return kestrix::RPCExecWArgsVarRec(KernelModuleInstance(), server, Cut31(function), args, results, timeoutMs,
                                         callback);
    // The call gets its own copies of the arguments and of the results
    // (values that cannot be copied: the caller's own, as they stand).
    std::shared_ptr<std::pair<TArrayOfConst, TArrayOfConst>> call;
    try {
      call = std::make_shared<std::pair<TArrayOfConst, TArrayOfConst>>(TArrayOfConst(args), TArrayOfConst());
    } catch (const EVarRecException&) {
      // Only the payloads of the arguments stay the caller's (they are read
      // when the call is sent, before its wait); the rest belongs to the call,
      // which may outlive a task ended meanwhile.
      auto views = std::make_shared<std::pair<std::vector<TVarRec>, TArrayOfConst>>(
          std::vector<TVarRec>(args.begin(), args.end()), TArrayOfConst());
      // Not dropped at a stop: the call reads the caller's payloads when it sends.
      bool ok = KernelWait(
          [views, server, fn = Cut31(function), timeoutMs, callback] {
            return kestrix::RPCExecWArgsVarRec(KernelModuleInstance(), server, fn, views->first, views->second,
                                               timeoutMs, callback);
          },
          server, Cut31(function), false);
      if (ok) results = std::move(views->second);
      return ok;
    }
    bool ok = KernelWait(
        [call, server, fn = Cut31(function), timeoutMs, callback] {
          return kestrix::RPCExecWArgsVarRec(KernelModuleInstance(), server, fn, call->first, call->second,
                                             timeoutMs, callback);
        },
        server, Cut31(function));
    if (ok) results = std::move(call->second);
    return ok;
  }
  TRPCVarRecRunner runner(server, function, args, &results, timeoutMs, callback);
  return runner.Run();
}

void RPCExecVarRec(const std::string& server, const std::string& function, TOpenArray args, void* callback,
                   int timeoutMs, TArrayOfConst& results) {
  EnterProtocolStack();
  bool ok = false;
  try {
    ok = TryRPCExecVarRec(server, function, args, callback, timeoutMs, results);
  } catch (...) {
    LeaveProtocolStack();
    throw;
  }
  if (ok) {
    LeaveProtocolStack();
    return;
  }
  // Built while the level is open, so that it sees the call's chain.
  ERPCRunCdeclException e(server);
  LeaveProtocolStack();
  throw e;
}

bool PingServer(const std::string& server) {
  return KernelWait([server] { return kestrix::RPCPing(server); }, server, "ping");
}

bool RPCExecRaw(const std::string& server, const std::string& function, int timeoutMs, const std::string& in,
                std::string& out) {
  auto answer = std::make_shared<std::string>();
  bool ok = KernelWait(
      [server, fn = Cut31(function), timeoutMs, in, answer] {
        return kestrix::RPCExecCDecl(KernelModuleInstance(), server, fn, timeoutMs, in, *answer);
      },
      server, Cut31(function));
  if (ok) out = std::move(*answer);
  return ok;
}

TLoopPumpingCalls::TLoopPumpingCalls(platform::TEventLoop& loop) : FPrevious(gPumpedLoop.exchange(&loop)) {}
TLoopPumpingCalls::~TLoopPumpingCalls() { gPumpedLoop.store(FPrevious); }

void RunPumpingLoop(const std::function<void()>& work) {
  platform::TEventLoop* loop = gPumpedLoop.load();
  if (!loop || !OnMainTask()) {
    work();
    return;
  }
  PumpWhile(*loop, work, false);
}

void SleepPumpingLoopMs(int ms) {
  platform::TEventLoop* loop = gPumpedLoop.load();
  if (!loop || !OnMainTask()) {
    TaskSleep(ms);
    return;
  }
  const int64_t until = platform::RealNowMs() + ms;
  while (!loop->Terminated()) {
    const int64_t left = until - platform::RealNowMs();
    if (left <= 0) break;
    loop->WaitForInput(platform::THandle{}, static_cast<int32_t>(std::min<int64_t>(left, kPumpSliceMs)));
    loop->ProcessMessages();
    if (!GetNoSwitchMode()) SwitchTasks();
  }
}

bool PumpedLoopTerminated() {
  platform::TEventLoop* loop = gPumpedLoop.load();
  return loop && loop->Terminated();
}

void UseMainLoopInKernelWaits() {
  kestrix::TKernelTaskHooks hooks = kestrix::KernelTaskHooks();
  if (!hooks.RunBlocking) return;
  hooks.RunBlocking = [inner = hooks.RunBlocking](const std::function<void()>& wait) {
    platform::TEventLoop* loop = gPumpedLoop.load();
    if (loop && OnMainTask())
      PumpWhile(*loop, wait, true);
    else
      inner(wait);
  };
  kestrix::SetKernelTaskHooks(std::move(hooks));
}

int DroppedCallsRunning() { return gCallsRunning.load(); }

bool WaitForDroppedCalls(int ms) {
  const int64_t until = platform::RealNowMs() + ms;
  while (gCallsRunning.load() > 0) {
    if (platform::RealNowMs() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int32_t LastRPCErrorCode() { return kestrix::LastRemoteErrorCode(); }

// ---- tagged values ---------------------------------------------------------------------------
std::string RPCArgToStr(const TVarRec& v) {
  switch (v.VType) {
    case vtChar:
    case vtString:
    case vtPChar:
    case vtAnsiString:
    case vtVariant:
      return VarRecToStr(v);
    default:
      throw TInterfacedException("illegal type for string");
  }
}

void FreeRPCResults(TArrayOfConst& results) { ClearVarRecArray(results); }

void CopyArgsToArrayOfConst(TOpenArray args, int high, TArrayOfConst& a) {
  ClearVarRecArray(a);
  size_t n = high < 0 ? 0 : std::min(args.size(), static_cast<size_t>(high) + 1);
  a.SetLength(n);
  for (size_t i = 0; i < n; ++i) CopyVarRec(args[i], a.At(i));
}

void AppendArgsToArrayOfConst(TOpenArray args, int high, TArrayOfConst& a, int start) {
  if (high < 0 || start < 0) return;
  size_t n = std::min(args.size(), static_cast<size_t>(high) + 1);
  if (a.size() < static_cast<size_t>(start) + n) a.SetLength(static_cast<size_t>(start) + n);
  for (size_t i = 0; i < n; ++i) CopyVarRec(args[i], a.At(static_cast<size_t>(start) + i));
}

// ---- event parameter blocks -------------------------------------------------------------------
TEventBlock NewParamBlock(int32_t type, size_t payloadSize, const void* payload) {
  TEventBlock b(kEventHeaderSize + payloadSize, 0);
  int32_t total = static_cast<int32_t>(b.size());
  std::memcpy(b.data(), &total, 4);
  std::memcpy(b.data() + kestrix::kEventNumberOffset, &type, 4);
  if (payload && payloadSize) std::memcpy(b.data() + kEventHeaderSize, payload, payloadSize);
  return b;
}

int32_t ParamBlockDataSize(const TEventBlock& block) {
  return EventBlockInt(block, 0) - static_cast<int32_t>(kEventHeaderSize);
}

std::string_view ParamBlockData(const TEventBlock& block) {
  int32_t n = ParamBlockDataSize(block);
  if (n <= 0 || block.size() < kEventHeaderSize + static_cast<size_t>(n)) return {};
  return std::string_view(reinterpret_cast<const char*>(block.data()) + kEventHeaderSize, static_cast<size_t>(n));
}

tFixedMemStream* ParamBlockStream(TEventBlock& block, tFixedMemStream* stream) {
  std::string_view data = ParamBlockData(block);
  void* p = data.empty() ? nullptr : block.data() + kEventHeaderSize;
  if (stream) {
    stream->SetBuffer(p, static_cast<int64_t>(data.size()));
    return stream;
  }
  return new tFixedMemStream(p, static_cast<int64_t>(data.size()));
}

// ---- events and queries --------------------------------------------------------------------------
bool ListenKernelEvent(int32_t event, const std::string& server, uint32_t& handle, kestrix::TEventHandler handler,
                       const void* owner) {
  return kestrix::ListenEvent(event, server, handle, owner, std::move(handler));
}

void StopListenObjectEvents(const void* owner) { kestrix::StopListenEventsByObject(owner); }

void IgnoreKernelTestMessages() {
  IgnoreErrors({208, 210, 219, 228, 235, 236, 237, 245, 247, 253, 263, 266, 269, 277, 282, 284, 306, 309, 312});
}

std::string GetKernelDescription() {
  int32_t number = 0;
  char text[256] = {};
  if (!kestrix::KestrixDescription(number, text, 255)) return {};
  return std::to_string(number);
}

bool IsConnectionFlagged(const std::string& connection) { return kestrix::IsLowSpeedConnection(connection); }

void SetKernelHTTPCallInterface(IInterface* intf) { kestrix::SetHTTPCallInterface(intf); }

// ---- the shell's view --------------------------------------------------------------------------------
// Stands between the kernel and the handlers of one subscription: the kernel
// knows the relay as the owner, and once the relay has ended its handler is
// not called any more.
struct TKernelServices::TRelay {
  platform::TRecursiveMutex M;  // held while the handler runs; a handler may end its own subscription
  bool Ended GUARDED_BY(M) = false;
};

TKernelServices::TKernelServices() = default;
TKernelServices::~TKernelServices() {
  std::multimap<const void*, std::shared_ptr<TRelay>> relays;
  {
    platform::TLockGuard l(FLock);
    relays.swap(FRelays);
  }
  for (auto& [owner, relay] : relays) {
    {
      platform::TLockGuard rl(relay->M);
      relay->Ended = true;
    }
    qv::StopListenObjectEvents(relay.get());
  }
}

std::string TKernelServices::ThisServer() { return kestrix::ThisServer(); }
bool TKernelServices::RPCPing(const std::string& server) { return PingServer(server); }
bool TKernelServices::IsConnected(const std::string& server) { return kestrix::IsConnected(server); }

bool TKernelServices::ListenKernelEvent(int event, const std::string& server, uint32_t& handle, const void* owner,
                                        TEventHandler handler) {
  auto relay = std::make_shared<TRelay>();
  {
    platform::TLockGuard l(FLock);
    FRelays.emplace(owner, relay);
  }
  kestrix::TEventHandler onEvent = [relay, h = std::move(handler)](const uint8_t* b, size_t n) {
    platform::TLockGuard l(relay->M);
    if (!relay->Ended) h(TEventBlock(b, b + n));
  };
  // Keeps the relay alive while the kernel may still call it.
  auto subscribe = [relay, event, server, onEvent](uint32_t& h) {
    bool ok = qv::ListenKernelEvent(event, server, h, onEvent, relay.get());
    bool ended;
    {
      platform::TLockGuard l(relay->M);
      ended = relay->Ended;
    }
    // The owner stopped listening while the subscription was being made.
    if (ended) qv::StopListenObjectEvents(relay.get());
    return ok;
  };
  const THooks& hooks = Hooks();
  if (hooks.RunInTaskNoWait && hooks.IsTaskThread && hooks.IsTaskThread()) {
    handle = 0;
    hooks.RunInTaskNoWait("Listen to event " + std::to_string(event) + " of " + server, [subscribe, server, event] {
      try {
        KernelWait(
            [subscribe] {
              uint32_t h = 0;
              return subscribe(h);
            },
            server, "event " + std::to_string(event));
      } catch (...) {
        RethrowIfTaskTerminate();
        // Logged: the owner would otherwise wait for events that never come.
        ShellLogError(0, "The subscription to event " + std::to_string(event) + " of " + server +
                             " failed: " + GetExceptionMessage());
      }
    });
    return true;
  }
  return subscribe(handle);
}

void TKernelServices::StopListenObjectEvents(const void* owner) {
  std::vector<std::shared_ptr<TRelay>> ended;
  {
    platform::TLockGuard l(FLock);
    auto range = FRelays.equal_range(owner);
    for (auto it = range.first; it != range.second; ++it) ended.push_back(it->second);
    FRelays.erase(range.first, range.second);
  }
  for (auto& relay : ended) {
    {
      platform::TLockGuard l(relay->M);
      relay->Ended = true;
    }
    qv::StopListenObjectEvents(relay.get());
  }
}
void TKernelServices::IgnoreKernelTestMessages() { qv::IgnoreKernelTestMessages(); }

void TKernelServices::RPCExecVarRec(const std::string& server, const std::string& function, const TRPCArgs& args,
                                    int timeoutMs) {
  TRPCArgRecs holder(args);
  TArrayOfConst results;
  qv::RPCExecVarRec(server, function, holder.Recs, nullptr, timeoutMs, results);
}

void TKernelServices::RPCFinalize() {
  kestrix::RPCFinalize();
  // The kernel has ended its connections, so a call dropped at the stop
  // ends too; the program's end waits a moment for it.
  WaitForDroppedCalls(kDroppedCallsWaitMs);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(tProtocol)
QV_CLASS_IMPL(tProtocols)
QV_CLASS_IMPL(tFileIdentItem)
QV_CLASS_IMPL(ERPCRunCdeclException)
}  // namespace qv
