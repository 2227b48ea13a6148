// The network kernel's node: its start and stop, the process-wide settings,
// and the process's kernel behind the entry points of kernel/kestrix.h. The
// kernel's other roles have the files that kernel/kestrixnode.h lists.
#include <algorithm>
#include <cstring>

#include "kernel/kestrixnode.h"
#include "platform/process.h"

namespace qv::kestrix {

// ---- messages ------------------------------------------------------------------------
tErrorDescriptor erConnected{.Code = kerConnected, .SkipOSError = true, .Text = "Kernel connection with %s (%s)",
                             .Severity = 5};
// The placeholders of these texts are filled in order from the list given to Report, so a text and
// its callers must change together. erUnreachable, for example, takes the server and then the
// reason.
tErrorDescriptor erClosed{.Code = kerClosed, .SkipOSError = true, .Text = "Kernel connection with %s closed",
                          .Severity = 5};
tErrorDescriptor erCallFailed{.Code = kerCallFailed, .SkipOSError = true, .Text = "Remote call %s to server %s failed"};
tErrorDescriptor erUnreachable{.Code = kerUnreachable, .SkipOSError = true, .Text = "Server %s is not reachable: %s"};
tErrorDescriptor erTimeout{.Code = kerTimeout, .SkipOSError = true,
                           .Text = "Remote call %s to server %s timed out after %d ms"};
tErrorDescriptor erPeerRefused{.Code = kerPeerRefused, .SkipOSError = true, .Text = "Peer %s refused: %s"};
tErrorDescriptor erMalformed{.Code = kerMalformed, .SkipOSError = true, .Text = "Malformed data from peer %s: %s"};
tErrorDescriptor erNotInit{.Code = kerNotInitialised, .SkipOSError = true,
                           .Text = "The network kernel is not initialised"};
tErrorDescriptor erLost{.Code = kerConnectionLost, .SkipOSError = true,
                        .Text = "Connection to server %s lost during %s"};
tErrorDescriptor erKeyFile{.Code = kerKeyFile, .SkipOSError = true, .Text = "Kernel configuration refused: %s"};
tErrorDescriptor erRemoteRaised{.Code = kerRemoteRaised, .SkipOSError = true,
                                .Text = "Remote function %s on server %s raised an error"};
// The same on the serving side, where the other end is the station that called.
tErrorDescriptor erRemoteRaisedServing{.Code = kerRemoteRaised, .SkipOSError = true,
                                       .Text = "Remote function %s called by %s raised an error"};
tErrorDescriptor erHandlerFailed{.Code = kerHandlerFailed, .SkipOSError = true,
                                 .Text = "Remote function %s failed: %s"};
tErrorDescriptor erEventHandlerFailed{.Code = kerHandlerFailed, .SkipOSError = true,
                                      .Text = "The handler of event %d from %s failed: %s"};
tErrorDescriptor erArguments{.Code = kerArguments, .SkipOSError = true,
                             .Text = "Arguments of %s cannot cross the kernel: %s"};
tErrorDescriptor erDropped{.Code = kerCallFailed, .SkipOSError = true,
                           .Text = "The call of %s on %s was dropped: the program is stopping"};
tErrorDescriptor erCallDroppedTop{.Code = kerCallFailed, .SkipOSError = true,
                                  .Text = "Remote call %s to server %s was dropped: the program is stopping"};
// Filled by Stop with the node's name, the list of what is left and the elapsed milliseconds, in
// that order.
tErrorDescriptor erStopLeft{.Code = kerClosed, .SkipOSError = true,
                            .Text = "Kernel %s: its stop left %s running after %d ms (the process ends without them)",
                            .Severity = 5};

// Processes one message without raising (its code goes on the thread's chain).
void Report(tErrorDescriptor& d, std::initializer_list<TConstArg> args) {
  // The records are views of args, which lives until the end of the call, so nothing here may
  // outlast it.
  std::vector<TVarRec> v = VarRecViews(args);
  RaiseCodedErrorEx(d, false, 0, TOpenArray(v));
}

void ReportRemoteCode(int32_t code, const std::string& text) {
  // The text from the other side is passed as an argument and not as the format itself; a message
  // such as "50% done" would otherwise be read as a placeholder.
  tErrorDescriptor d{.Code = code, .SkipOSError = true, .Text = "%s"};
  TConstArg a(text);
  RaiseCodedErrorEx(d, false, 0, TOpenArray(&a.Rec(), 1));
}

namespace {
// Every set of task hooks ever published: a wait may still run through an
// older one.
platform::TMutex gHooksLock;
// Grows with each call of SetKernelTaskHooks and is not trimmed. The hooks are held by pointer, so
// growth of the vector does not move a set that another thread is using.
std::vector<std::unique_ptr<TKernelTaskHooks>> gHooksKept GUARDED_BY(gHooksLock);
}  // namespace

bool IsRetryableKernelCode(int32_t code) {
  // These are failures of the way to the server. A refused peer, bad arguments or an error raised
  // by the remote function are not among them, as the same call would meet them again.
  return code == kerUnreachable || code == kerTimeout || code == kerConnectionLost;
}
void SetKernelTaskHooks(TKernelTaskHooks hooks) {
  platform::TLockGuard l(gHooksLock);
  gHooksKept.push_back(std::make_unique<TKernelTaskHooks>(std::move(hooks)));
  // Published after the set is stored and complete; the release order lets a thread that loads the
  // pointer with acquire see its contents.
  gHooks.store(gHooksKept.back().get(), std::memory_order_release);
}

const TKernelTaskHooks& KernelTaskHooks() { return Hooks(); }

void FailThreadStartsForTest(int count) { gFailThreadStarts = count; }
int NodeThreadsRunning() { return gThreadsRunning.load(std::memory_order_acquire); }
void SetProgramStopCheck(bool (*stopRequested)()) { gStopCheck.store(stopRequested, std::memory_order_release); }
void SetCallMemoryBudget(uint64_t bytes) { gCallBudget = bytes; }
uint64_t CallMemoryInUse() { return gCallBytes.load(); }

// The block must come from malloc or its relatives. A zero parameter is a null pointer, for which
// free does nothing.
void FreeEventSignalBlock(intptr_t param1) { std::free(reinterpret_cast<void*>(param1)); }
// ---- the node's life ------------------------------------------------------------------
bool TKestrixNode::Impl::Start() {
  // Set before anything else, since the loopback table and the handshakes work with the upper-case
  // name.
  UName = Upper(Opts.Name);
  // Checked before a name is entered or a port opened, so this refusal leaves nothing to undo. A
  // key of 15 bytes fails, one of 16 passes.
  if (Opts.Key.size() < 16) {
    Report(erKeyFile, {std::string("no pre-shared key of at least 16 bytes")});
    return false;
  }
  if (Opts.Loopback) {
    platform::TLockGuard l(gLoopLock);
    auto it = gLoopNodes.find(UName);
    // The test and the entry happen under one lock, so two nodes cannot both take a name. An entry
    // whose node is gone counts as free and is overwritten.
    if (it != gLoopNodes.end() && !it->second.expired()) {
      Report(erKeyFile, {"the name " + UName + " is taken"});
      return false;
    }
    // A weak reference: the table does not keep a node alive.
    gLoopNodes[UName] = weak_from_this();
  } else if (!Opts.Listen.empty()) {
    if (!OpenListener()) return false;
  }
  try {
    // A setting of 0 becomes one worker and 200 becomes 64. The pool's counters are set before the
    // first worker starts.
    int n = std::clamp(Opts.Workers, 1, 64);
    {
      platform::TLockGuard l(Calls.Lock);
      PoolSize = n;
      PoolServing = n;
    }
    for (int i = 0; i < n; ++i) Workers.push_back(StartCounted(false, [this] { CallWorkerLoop(false); }));
    // The events queue has a worker of its own, so with four call workers Workers holds five
    // threads. Calls that occupy the whole pool therefore do not hold back the events.
    Workers.push_back(StartCounted(false, [this] { WorkerLoop(Events); }));
    // The acceptor comes last: when the first connection arrives, the workers are already there.
    if (ListenFd >= 0) Acceptor = StartCounted(true, [this] { AcceptLoop(); });
  } catch (const std::exception& e) {
    Report(erKeyFile, {std::string("the kernel cannot start its threads: ") + e.what()});
    // Ends the threads that did start and gives back the listener or the loopback name. Stopping
    // stays set afterwards, so another attempt needs a new node.
    Stop();
    return false;
  }
  Started = true;
  return true;
}

bool TKestrixNode::Impl::OpenListener() {
  // The operator changes the setting, not the kernel: the message names it.
  const std::string from = Opts.ListenSetting.empty() ? std::string() : " (" + Opts.ListenSetting + ")";
  const std::string fix = Opts.ListenSetting.empty() ? std::string() : "; change " + Opts.ListenSetting;
  std::string host, port;
  if (!SplitHostPort(Opts.Listen, host, port)) {
    Report(erKeyFile, {"bad listen address " + Opts.Listen + from + fix});
    return false;
  }
  std::string why;
  bool unresolved = false;
  int fd = platform::TcpListen(host, port, 128, Port, why, unresolved);
  if (fd < 0) {
    if (unresolved) Report(erKeyFile, {"cannot resolve listen address " + Opts.Listen + from + fix});
    else
      Report(erKeyFile, {"cannot listen on " + Opts.Listen + from + ": " + why +
                             (Opts.ListenSetting.empty() ? std::string()
                                                         : "; free the port or change " + Opts.ListenSetting)});
    return false;
  }
  // Set on success alone: Start launches the acceptor by testing this descriptor.
  ListenFd = fd;
  return true;
}

void TKestrixNode::Impl::Stop() {
  // The first call does the work; a later or simultaneous one returns at once, without waiting for
  // the first to finish. The order below matters: no new connections, then the served calls
  // finish, then connections and their readers end, and the workers last, since readers and calls
  // may still need them.
  if (Stopping.exchange(true)) return;
  {
    // Whoever listens to this node's own stop hears it while the node still
    // stands: delivered here, not through the events queue that ends below.
    std::string block(kEventHeaderSize, '\0');
    const int32_t size = static_cast<int32_t>(block.size());
    std::memcpy(block.data(), &size, 4);
    std::memcpy(block.data() + kEventNumberOffset, &kNodeStopEvent, 4);
    SetSender(block);
    DeliverLocal(UName, block);
  }
  if (Opts.Loopback) {
    platform::TLockGuard l(gLoopLock);
    auto it = gLoopNodes.find(UName);
    // The name may by now belong to another node, so the entry is removed only if it leads to this
    // one.
    if (it != gLoopNodes.end() && it->second.lock().get() == this) gLoopNodes.erase(it);
  }
  // Every wait below has its bound: a thread stuck in a call that never
  // returns (a handler blocked in the system) cannot hold the program's
  // stop. What is left running holds the node (each thread owns a share of
  // it) and is named in the log.
  std::vector<std::string> left;
  const int64_t started = NowMs();
  // Waits until count drops to own, for at most ms; false when it did not.
  auto waitCount = [this](int& count, int own, int ms) NO_THREAD_SAFETY_ANALYSIS {
    // Used for the acceptor, the readers and the workers, whose counts share this lock. With own
    // set to 1 and three readers running, it returns true once two have ended.
    platform::TUniqueLock l(ReadersLock);
    const int64_t until = NowMs() + ms;
    while (count > own) {
      const int64_t rest = until - NowMs();
      if (rest <= 0) return false;
      // Waits in slices of at most 50 ms, so the count and the time limit are looked at again even
      // without a notification.
      ReadersCV.wait_for(l, std::chrono::milliseconds(std::min<int64_t>(rest, 50)));
    }
    return true;
  };
  // The acceptor and the workers: joined once they have ended, else left
  // (detached; the process ends without them).
  auto joinOrLeave = [&](std::thread& t) {
    // A thread cannot join itself, so a worker that called Stop lets go of its own handle.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else if (t.joinable()) t.join();
  };
  // Shut down before the wait, to get the acceptor out of its blocking accept; the descriptor is
  // closed further down, after the thread has ended.
  if (ListenFd >= 0) platform::ShutdownSocket(ListenFd);
  bool acceptorEnded = true;
  if (Acceptor.joinable()) {
    acceptorEnded = waitCount(Accepting, 0, kStopThreadsMs);
    if (acceptorEnded) Acceptor.join();
    else {
      Acceptor.detach();
      left.push_back("the acceptor");
    }
  }
  // A descriptor a thread still waits on is not closed: its number could be
  // another's by then.
  if (ListenFd >= 0 && acceptorEnded) platform::CloseSocket(ListenFd);
  ListenFd = -1;
  {
    // No call starts any more (a call that comes is answered busy); those
    // being served finish and answer while the connections still stand.
    platform::TUniqueLock l(ServingLock);
    // A handler that calls Stop is itself one of the served calls and would otherwise wait for its
    // own end until the time ran out.
    const int own = tServingOf == this ? 1 : 0;
    const int64_t until = NowMs() + kStopGraceMs;
    while (Serving.load() > own && NowMs() < until) ServingCV.wait_for(l, std::chrono::milliseconds(20));
    if (Serving.load() > own) left.push_back(std::to_string(Serving.load() - own) + " served call(s)");
  }
  std::vector<TConnPtr> conns;
  {
    platform::TLockGuard l(ConnLock);
    // Connections still in their handshake are included, so a thread inside Open is released too.
    // Conns itself is left alone: the readers take their connections out through Forget.
    conns = Conns;
    conns.insert(conns.end(), Opening.begin(), Opening.end());
    ByName.clear();
    Spares.clear();
  }
  for (auto& c : conns) c->Shutdown();
  // Gives up this function's shares, so that a connection can go as soon as its own reader lets go
  // of it.
  conns.clear();
  {
    // A reader that stops its own node waits for the others only.
    const int own = tReaderOf == this ? 1 : 0;
    if (!waitCount(Readers, own, kStopThreadsMs)) {
      platform::TLockGuard l(ReadersLock);
      left.push_back(std::to_string(Readers - own) + " connection reader(s)");
    }
  }
  for (TJobQueue* q : {&Calls, &Events}) {
    // The lock is taken so that a worker between its test of Stopping and its wait does not miss
    // the wake-up.
    platform::TLockGuard l(q->Lock);
    q->CV.notify_all();
  }
  {
    // A worker that stops its own node is one of them.
    int own = 0;
    for (auto& w : Workers) own += w.get_id() == std::this_thread::get_id() ? 1 : 0;
    const bool ended = waitCount(Joinables, own, kStopThreadsMs);
    for (auto& w : Workers) {
      // If the time ran out, the whole set is detached, including threads that did end, because a
      // join on the stuck one would not return.
      if (ended) joinOrLeave(w);
      else w.detach();
    }
    if (!ended) {
      platform::TLockGuard l(ReadersLock);
      left.push_back(std::to_string(Joinables - own) + " worker(s)");
    }
  }
  // By now each handle is joined or detached; destroying a joinable std::thread would end the
  // program.
  Workers.clear();
  {
    // Workers started in the place of waiting calls end like the others
    // (a call still waiting keeps its own: its wait ends with the stop).
    platform::TUniqueLock l(Calls.Lock);
    int own = tWorkerOf == this && tStandIn ? 1 : 0;
    const int64_t until = NowMs() + kStopThreadsMs;
    while (PoolStandIns > own && NowMs() < until) PoolStandInsCV.wait_for(l, std::chrono::milliseconds(50));
    if (PoolStandIns > own) left.push_back(std::to_string(PoolStandIns - own) + " stand-in worker(s)");
  }
  for (TJobQueue* q : {&Calls, &Events}) {
    platform::TLockGuard l(q->Lock);
    // Work still queued is dropped without being run, and the counter is brought into line with
    // the empty queue.
    q->Jobs.clear();  // jobs left hold the node
    q->Queued.store(0, std::memory_order_release);
  }
  if (!left.empty()) {
    std::string what;
    // Joins the parts into one text, such as "the acceptor, 2 connection reader(s)".
    for (const std::string& w : left) what += (what.empty() ? "" : ", ") + w;
    Report(erStopLeft, {UName, what, static_cast<int32_t>(NowMs() - started)});
    platform::NoteLeftRunning("kernel " + UName + ": " + what);
  }
}

// ======================================================================================
TKestrixNode::TKestrixNode(TKestrixOptions opts) : P(std::make_shared<Impl>()) {
  P->Opts = std::move(opts);
}
// After an explicit Stop this does nothing more. Threads that were left running hold their own
// share of the implementation, so it may outlive this object.
TKestrixNode::~TKestrixNode() { P->Stop(); }
bool TKestrixNode::Start() { return P->Start(); }
void TKestrixNode::Stop() { P->Stop(); }
const std::string& TKestrixNode::Name() const { return P->Opts.Name; }
uint16_t TKestrixNode::ListenPort() const { return P->Port; }

void TKestrixNode::SetExtConnectCallback(TExtConnectCallback cb) { P->ExtConnect = cb; }

void TKestrixNode::SetPersistentProcs(const TPersistentProcs& procs) {
  P->SetProcs(procs);
}
// ======================================================================================
// The process's kernel
// ======================================================================================
namespace {
// Guards the process's node and the settings made before there is one. Such settings are kept here
// and handed to a node when it is created.
platform::TMutex gNodeLock;
std::shared_ptr<TKestrixNode> gNode GUARDED_BY(gNodeLock);
std::string gBasePath GUARDED_BY(gNodeLock);
TIntfPtr<IInterface> gHttpIntf GUARDED_BY(gNodeLock);
TPersistentProcs gProcs GUARDED_BY(gNodeLock);
TExtConnectCallback gExtConnect GUARDED_BY(gNodeLock) = nullptr;

std::shared_ptr<TKestrixNode> Node() {
  // The caller gets its own share, so the node outlives the call even if RPCFinalize runs
  // meanwhile, and the lock is not held during a long remote call.
  platform::TLockGuard l(gNodeLock);
  return gNode;
}
// Lets a call without a node fail the way a remote call does: the error object of an earlier call
// is cleared, the message is reported and FinishFailure completes it. The result is false so that
// callers can return it directly.
bool NotInitialised(const std::string& fn, const std::string& server) {
  tRemoteError.clear();
  EnterProtocolStack();
  Report(erNotInit, {});
  TKestrixNode::Impl::FinishFailure(CutName(fn, kMaxNameLength), server, false);
  return false;
}
}  // namespace

TKestrixNode* ProcessNode() { return Node().get(); }

bool RPCInitWithOptions(TKestrixOptions opts) {
  // Held through the whole start, so two threads cannot each start a node; other entry points wait
  // until it is decided.
  platform::TLockGuard l(gNodeLock);
  // A second start under the same name, in whatever case, succeeds and ignores its options.
  // Another name is refused, as the process has one node.
  if (gNode) return Upper(gNode->Name()) == Upper(opts.Name);
  auto n = std::make_shared<TKestrixNode>(std::move(opts));
  // Handed over before Start, because a connection or call may come in as soon as the threads run.
  n->SetPersistentProcs(gProcs);
  n->SetExtConnectCallback(gExtConnect);
  if (!n->Start()) return false;
  // A node that failed to start is not kept, so the process may try again.
  gNode = n;
  return true;
}

bool RPCInitEx(const std::string& station, const TKestrixOptionsReader& read) {
  {
    platform::TLockGuard l(gNodeLock);
    // Saves reading the configuration when a node exists. The lock is released while read runs, as
    // that is the caller's code, and RPCInitWithOptions makes the same test again for a node
    // started in between.
    if (gNode) return Upper(gNode->Name()) == Upper(station);
  }
  TKestrixOptions opts;
  opts.Name = station;
  std::string error;
  bool ok = !station.empty() && station.size() <= kMaxServerNameLength;
  if (!ok) error = "bad station name";
  else if (!read) error = "no configuration of the kernel", ok = false;
  else ok = read(opts, error);
  if (!ok) {
    Report(erKeyFile, {error});
    return false;
  }
  return RPCInitWithOptions(std::move(opts));
}

void RPCFinalize() {
  std::shared_ptr<TKestrixNode> n;
  {
    platform::TLockGuard l(gNodeLock);
    // The node is taken out first and stopped without the lock. A handler that runs during the
    // stop can therefore use the entry points here without blocking; they find no node.
    n = std::move(gNode);
  }
  if (n) n->Stop();
}

std::string ThisServer() {
  auto n = Node();
  return n ? n->Name() : std::string();
}

bool RPCPing(const std::string& server) {
  auto n = Node();
  // Without a node the answer is false and no message is reported, unlike the remote calls below.
  return n && n->Ping(server);
}
bool IsConnected(const std::string& server) {
  auto n = Node();
  return n && n->IsConnected(server);
}
void Disconnect(const std::string& station) {
  if (auto n = Node()) n->Disconnect(station);
}

bool RPCExecWArgsVarRec(void* /*module*/, const std::string& server, const std::string& function, TOpenArray args,
                        TArrayOfConst& results, int timeoutMs, void* /*callback*/) {
  auto n = Node();
  // The other forms of remote call below share this pattern: a missing node is a reported failure,
  // and results stays as it was.
  if (!n) return NotInitialised(function, server);
  return n->ExecVarRec(server, function, args, results, timeoutMs);
}

bool RPCExecKind6(const std::string& server, const std::string& function, TOpenArray args, TArrayOfConst& results,
                  int timeoutMs) {
  auto n = Node();
  if (!n) return NotInitialised(function, server);
  // Differs from the call above in its kind alone; the null stands for the absent object factory.
  return n->ExecVarRec(server, function, args, results, timeoutMs, nullptr, ckKind6);
}

bool RPCExecWArgsVarRec(void* /*module*/, const std::string& server, const std::string& function, TOpenArray args,
                        TArrayOfConst& results, int timeoutMs, const TObjectFactory& factory) {
  auto n = Node();
  if (!n) return NotInitialised(function, server);
  return n->ExecVarRec(server, function, args, results, timeoutMs, &factory);
}

int32_t LastRemoteErrorCode() { return TKestrixNode::Impl::LastErrorInChain(); }

bool RPCExecCDecl(void* /*module*/, const std::string& server, const std::string& function, int timeoutMs,
                  std::string_view in, std::string& out) {
  auto n = Node();
  if (!n) return NotInitialised(function, server);
  return n->ExecRaw(server, function, in, out, timeoutMs);
}

bool CheckSecurity(int32_t right, const std::string& station) {
  auto n = Node();
  // Without a node there are no rights to look up, so only right 0 is granted.
  return n ? n->CheckSecurity(right, station) : right == 0;
}
int32_t StationUserId(const std::string& station) {
  auto n = Node();
  return n ? n->StationUserId(station) : 0;
}

bool ListenEvent(int32_t event, const std::string& server, uint32_t& handle, const void* owner,
                 TEventHandler handler) {
  auto n = Node();
  // Without a node this returns false and leaves handle untouched, so it must not be used then.
  // The two signal forms below do the same, and differ from each other in the last flag.
  return n && n->ListenEvent(event, server, handle, owner, std::move(handler));
}
bool ListenEventSignal(int32_t event, const std::string& server, int32_t task, uint32_t& handle) {
  auto n = Node();
  return n && n->ListenEventSignal(event, server, task, handle, false);
}
bool ListenEventSignalNotSend(int32_t event, const std::string& server, int32_t task, uint32_t& handle) {
  auto n = Node();
  return n && n->ListenEventSignal(event, server, task, handle, true);
}
void StopListenEvent(int32_t event, const std::string& server, uint32_t handle) {
  if (auto n = Node()) n->StopListenEvent(event, server, handle);
}
void StopListenEventsByObject(const void* owner) {
  if (auto n = Node()) n->StopListenEventsByObject(owner);
}
void StopListenTaskEvents() {
  const TKernelTaskHooks& h = Hooks();
  // Without a hook that names the current task there is no task whose events could be dropped.
  if (!h.CurrentTask) return;
  if (auto n = Node()) n->StopListenTaskEvents(h.CurrentTask());
}
void RegisterServerEvent(int32_t event, const std::string& station) {
  if (auto n = Node()) n->RegisterServerEvent(event, station);
}
void FireEvent(const uint8_t* block, const std::string& server) {
  if (auto n = Node()) n->FireEvent(block, server);
}
void AsynchSendEvent(const uint8_t* block, const std::string& target, int32_t) {
  if (auto n = Node()) n->AsynchSendEvent(block, target);
}
void SendUserEvent(const void* record, const std::string& target, int32_t size) {
  // The negative case is tested before the cast, which would turn -1 into 4294967295. Header and
  // record together must fit in one frame body. A null record is accepted with size 0, which sends
  // the header alone.
  if (size < 0 || static_cast<uint32_t>(size) > kMaxFrameBody - kEventHeaderSize || (size > 0 && !record)) return;
  std::string block(kEventHeaderSize, '\0');
  // The size field counts the header too: a record of 10 bytes gives kEventHeaderSize + 10.
  int32_t total = static_cast<int32_t>(kEventHeaderSize) + size;
  std::memcpy(block.data(), &total, 4);
  std::memcpy(block.data() + kEventNumberOffset, &kUserEvent, 4);
  block.append(static_cast<const char*>(record), static_cast<size_t>(size));
  AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), target, 0);
}

void AsynchSendEventToClients(const uint8_t* block, const char* names, int32_t) {
  if (auto n = Node()) n->AsynchSendEventToClients(block, names ? names : "");
}
int32_t GetEventClientNames(int32_t event, char* buffer, int32_t size) {
  auto n = Node();
  std::string names = n ? n->EventClientNames(event) : std::string();
  if (buffer && size > 0) {
    // The copy is cut to leave room for the closing zero, but the result is the full length. With
    // 12 characters of names and a buffer of 8, seven are copied and 12 is returned, so a caller
    // can see the cut and come back with 13. A null buffer just asks for the length.
    size_t k = std::min(names.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, names.data(), k);
    buffer[k] = 0;
  }
  return static_cast<int32_t>(names.size());
}

void SetBasePath(const char* folder) {
  platform::TLockGuard l(gNodeLock);
  gBasePath = folder ? folder : "";
}
std::string GetBasePath() {
  platform::TLockGuard l(gNodeLock);
  return gBasePath;
}

void SetExtConnectCallback(TExtConnectCallback cb) {
  platform::TLockGuard l(gNodeLock);
  // Remembered for a node started later and passed on at once to one that is running.
  gExtConnect = cb;
  if (gNode) gNode->SetExtConnectCallback(cb);
}

void SetReadWritePersistentProcs(void* /*module*/, TReadPersistentProc read, TWritePersistentProc write,
                                 void* /*setStringLength*/, void* /*setArrayLength*/, void* /*reallocMemory*/) {
  // The three allocation procedures serve a kernel that builds results in
  // another module's heap; ours builds them in the caller's own containers.
  platform::TLockGuard l(gNodeLock);
  gProcs.Write = write;
  gProcs.Read = read;
  // The whole set is passed on, so a free procedure given earlier through SetPersistentFreeProc is
  // kept.
  if (gNode) gNode->SetPersistentProcs(gProcs);
}
void SetPersistentFreeProc(TFreePersistentProc freeProc) {
  platform::TLockGuard l(gNodeLock);
  gProcs.Free = freeProc;
  if (gNode) gNode->SetPersistentProcs(gProcs);
}
TPersistentProcs GetPersistentProcs() {
  platform::TLockGuard l(gNodeLock);
  return gProcs;
}

void ReadParamObjMem(const void*& data, int32_t& size) {
  // The pointer leads into tRemoteError itself. It holds until that string is set or cleared
  // again, which a later call may do, so the caller copies what it wants to keep. With no error
  // object it is null and the size 0.
  data = tRemoteError.empty() ? nullptr : tRemoteError.data();
  size = static_cast<int32_t>(tRemoteError.size());
}
void ClearRemoteErrorObject() { tRemoteError.clear(); }
void SetRemoteErrorObject(std::string bytes) { tRemoteError = std::move(bytes); }

bool KestrixDescription(int32_t& number, char* text, int32_t maxLength) {
  // A protocol version of 3 would give 300.
  number = 100 * kProtocolVersion;
  if (text && maxLength > 0) {
    std::string t = "Quorvel network kernel, protocol " + std::to_string(kProtocolVersion);
    size_t k = std::min(t.size(), static_cast<size_t>(maxLength));
    std::memcpy(text, t.data(), k);
    text[k] = 0;
  }
  return true;
}

bool GetConnectInfo(const std::string& name, TConnectInfo& info) {
  auto n = Node();
  return n && n->GetConnectInfo(name, info);
}

bool IsLowSpeedConnection(const std::string& name) {
  TConnectInfo info;
  // A station that is not connected also gives false, so false does not mean that a fast
  // connection exists.
  if (!GetConnectInfo(name, info)) return false;
  return ((info.Flags1 | info.Flags2) & kLowSpeedConnection) != 0;
}

void SetHTTPCallInterface(IInterface* intf) {
  platform::TLockGuard l(gNodeLock);
  gHttpIntf = TIntfPtr<IInterface>(intf);
}

}  // namespace qv::kestrix

