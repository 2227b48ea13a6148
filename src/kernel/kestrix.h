#pragma once
// Kestrix, the network kernel: remote calls with tagged-value arguments,
// plain (raw) calls, events and connection state between the suite's
// stations, over TCP with mutually authenticated peers. The wire is
// described in docs/kernel-protocol.md.
//
// A TKestrixNode is one kernel; the process has one (RPCInitEx ...
// RPCFinalize) and the free functions below speak for it. Tests make several
// nodes in one process and join them by the in-process loopback transport.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/dispatcher.h"
#include "kernel/wire.h"

namespace qv::kestrix {

// ---- messages of the kernel --------------------------------------------------
enum : int32_t {
  kerConnected = 208,        // log: a connection was made
  kerClosed = 210,           // log: a connection ended
  kerCallFailed = 217,       // wrapper on the caller's side
  kerUnreachable = 220,      // retryable
  kerTimeout = 221,          // retryable
  kerNotRegistered = 222,
  kerRightMissing = 223,
  kerPeerRefused = 224,
  kerMalformed = 225,
  kerNotInitialised = 226,
  kerConnectionLost = 227,   // retryable
  kerKeyFile = 229,
  kerRegistration = 230,
  kerLibrary = 231,
  kerRemoteRaised = 232,     // wrapper on the serving side
  kerHandlerFailed = 233,
  kerArguments = 234,
};
// Failures after which the same call may succeed when tried again.
bool IsRetryableKernelCode(int32_t code);
// Raises the failure of the calling thread's last call (LastErrorException)
// with the code the far side raised, not the kernel's wrappers around it,
// when there is one.
[[noreturn]] void RaiseLastCallError();

// ---- event parameter blocks ---------------------------------------------------
// A 44-byte header, then the payload: total size (int32, offset 0), the
// sender's name (short string of up to 31 characters, offset 4, filled in by
// the kernel), the event number (int32, offset 36) and a kernel word (40).
inline constexpr size_t kEventHeaderSize = 44;
inline constexpr size_t kEventSenderOffset = 4;
inline constexpr size_t kEventNumberOffset = 36;
// Our own event when a peer station's last connection ends: the station's
// name as a short string (up to 31 characters) at kStationGoneNameOffset.
inline constexpr int32_t kStationGoneEvent = 4;
inline constexpr size_t kStationGoneNameOffset = 82;
inline constexpr size_t kStationGoneBlockSize = kStationGoneNameOffset + 32;
// Our own event when a peer station's first authenticated connection opens:
// its name as a short string at byte 8 of the event data.
inline constexpr int32_t kStationConnectedEvent = 7;
inline constexpr size_t kStationConnectedNameOffset = kEventHeaderSize + 8;
// Our own event when this node stops (published before its connections end).
inline constexpr int32_t kNodeStopEvent = 2;
// The task signal by which ListenEventSignal delivers an event: Param1 is a
// copy of the block (free it with FreeEventSignalBlock), Param2 the handle.
inline constexpr int32_t kEventSignalCode = 0x4005;
void FreeEventSignalBlock(intptr_t param1);

// A handler method: called on a kernel thread with the event block.
using TEventHandler = std::function<void(const uint8_t* block, size_t size)>;

// ---- what the task library lends the kernel -------------------------------------
// One table for the kernel and its binding in the shell (shell/kernelbind.h).
// UseTaskLibrary fills it from the task library (base/tasks/tasks.h) once the
// task library drives the main loop; before that, and in tests that put a
// table of their own in place, unset entries mean: every thread counts as
// the task thread, waits block the thread, calls go straight to the kernel
// and no event reaches a task.
struct TKernelTaskHooks {
  // Runs a blocking wait (a connection being made, a call's answer) outside the
  // task thread so that the other tasks and the main loop run meanwhile
  // (called on the task thread only). The wait is copied: it must own what it
  // uses, as it may still run after the waiting task was terminated.
  std::function<void(const std::function<void()>& wait)> RunBlocking;
  std::function<bool()> IsTaskThread;
  std::function<int32_t()> CurrentTask;
  std::function<bool(int32_t task, int32_t code, intptr_t param1, intptr_t param2)> SendSignal;
  // Runs proc on the task thread and returns when it has run.
  std::function<void(const std::string& comment, const std::function<void()>& proc)> RunInTrustedTask;
  // Starts proc in a task of its own without waiting for it.
  std::function<void(const std::string& comment, std::function<void()> proc)> RunInTaskNoWait;
};
void SetKernelTaskHooks(TKernelTaskHooks hooks);
// The table over the task library: calls from other threads run in a
// trusted task, a call's wait on the task thread runs in an independent
// thread so that the other tasks go on, event signals go to tasks. Call it
// once the task library drives the main loop (until then calls would wait
// for a trusted task that never runs).
void UseTaskLibrary();
// The table in force (an empty one until set); valid for the process's life.
const TKernelTaskHooks& KernelTaskHooks();

// ---- memory held by served calls ----------------------------------------------------
// One budget for the process: every call being served holds its frame's
// bytes from the moment its header arrives until it is answered. A call that
// does not fit is read past and answered "busy" (233).
inline constexpr uint64_t kDefaultCallMemoryBudget = 256ull << 20;
void SetCallMemoryBudget(uint64_t bytes);
uint64_t CallMemoryInUse();

// For tests: the next `count` threads the kernel starts fail to start, as
// they would without memory or under a thread limit.
void FailThreadStartsForTest(int count);
// How many of the process's node threads are still running (a stop leaves
// those stuck in a handler until it returns).
int NodeThreadsRunning();

// ---- call time-outs ----------------------------------------------------------------
// A call's time-out is an unsigned 32-bit number of milliseconds in an int:
// 0 is the node's default, all bits set (kNoCallTimeout) waits without limit.
inline constexpr int kNoCallTimeout = -1;

// ---- the program's stop ----------------------------------------------------------
// Whether the program was asked to stop, as the program tells it (null: no
// such check). A caller's wait for its answer ends at the stop (the call
// fails: "... was dropped: the program is stopping"), and a call made once
// the stop was asked for waits kStopCallWaitMs at most: the stop ends within
// its bound whatever the other station does.
void SetProgramStopCheck(bool (*stopRequested)());
inline constexpr int kStopCallWaitMs = 2000;

// ---- incoming calls --------------------------------------------------------------
// The server-function registry answers the calls a node serves. Failures
// are raised (coded errors keep their numbers across the wire).

// Connections accepted on the kernel's port that speak another protocol
// (HTTP) are offered here: library name, socket, two unused values, taken.
using TExtConnectCallback = void (*)(const char* library, int socket, intptr_t, intptr_t, bool& taken);

// ---- connection information ---------------------------------------------------------
inline constexpr int32_t kConnectInfoSize = 352;
#pragma pack(push, 1)
struct TConnectInfo {
  int32_t Size = kConnectInfoSize;
  uint8_t ProtocolDLLName[32] = {};  // short string: "SOCKVANE.DLL" (TCP) or "LOOPBACK"
  int32_t Socket = -1;
  int32_t SockvaneVersion = 0;
  uint8_t Flags1 = 0;                // offset 44; kLowSpeedConnection: a slow link (an in-process peer too)
  uint8_t Reserved1[3] = {};
  uint8_t PeerAddress[64] = {};      // offset 48: short string, dotted IPv4 or empty
  uint16_t PeerPort = 0;             // offset 112
  uint8_t Reserved2[202] = {};
  uint8_t Flags2 = 0;                // offset 316
  uint8_t Reserved3[35] = {};
};
#pragma pack(pop)
static_assert(sizeof(TConnectInfo) == kConnectInfoSize);
static_assert(offsetof(TConnectInfo, Flags1) == 44 && offsetof(TConnectInfo, Flags2) == 316);
// The connection flag of a slow link: those who send bulk data over it send
// smaller parts.
inline constexpr uint8_t kLowSpeedConnection = 0x20;

// ---- a kernel ---------------------------------------------------------------------------
struct TKestrixOptions {
  std::string Name;                 // the station name the node runs under
  bool Loopback = false;            // in-process transport only (tests)
  std::string Listen;               // "host:port" (port 0: any); empty: no listening
  // Where Listen comes from ("[KESTRIX] ST01= in /etc/morlex.ini"), named
  // with a listen address the kernel cannot use; empty: not named.
  std::string ListenSetting;
  std::map<std::string, std::string> Peers;  // upper-case name -> "host:port"
  std::string Key;                  // the installation's pre-shared key
  int ConnectTimeoutMs = 5000;
  int HandshakeTimeoutMs = 5000;
  int DefaultCallTimeoutMs = 60000;
  int Workers = 8;
  // Rights of callers by upper-case station name; "*" in a set means all.
  std::map<std::string, std::set<std::string>> Rights;
  std::map<std::string, int32_t> Users;
  // Upper-case names of the stations reached over a slow link: their
  // connections carry kLowSpeedConnection.
  std::set<std::string> LowSpeedPeers;
  IServerDispatcher* Dispatcher = nullptr;  // nullptr: the process's registry
};

// Builds the options of the station from the configuration; false with the
// reason in `error` (a key file readable by others, a bad address). The shell
// reads the configuration (shell/netstartup.h); the kernel reads no file of it.
using TKestrixOptionsReader = std::function<bool(TKestrixOptions& opts, std::string& error)>;
// Reads a key file that only its owner may read; false with the reason.
bool ReadKeyFile(const std::string& path, std::string& key, std::string& error);

class TKestrixNode {
 public:
  explicit TKestrixNode(TKestrixOptions opts);
  ~TKestrixNode();
  TKestrixNode(const TKestrixNode&) = delete;
  TKestrixNode& operator=(const TKestrixNode&) = delete;

  // Starts listening; false with the failure as the thread's last error.
  bool Start();
  // Ends every connection and thread; handlers still running are waited for.
  void Stop();

  const std::string& Name() const;
  uint16_t ListenPort() const;

  bool Ping(const std::string& server, int timeoutMs = 0);
  bool IsConnected(const std::string& server);
  void Disconnect(const std::string& server);

  // False on failure, with the codes on the calling thread's error chain
  // (217 first) and the remote error object for ReadParamObjMem. Results
  // given on entry travel to the server as its pre-filled results (an object
  // the server is to fill, say); the answer replaces them. With a factory the
  // objects of the answer go where it says. kind: 4, or 6 for the function's
  // second tagged-value handler.
  bool ExecVarRec(const std::string& server, const std::string& function, TOpenArray args,
                  TArrayOfConst& results, int timeoutMs, const TObjectFactory* factory = nullptr,
                  uint8_t kind = ckVarRec);
  bool ExecRaw(const std::string& server, const std::string& function, std::string_view in, std::string& out,
               int timeoutMs);

  bool ListenEvent(int32_t event, const std::string& server, uint32_t& handle, const void* owner,
                   TEventHandler handler);
  bool ListenEventSignal(int32_t event, const std::string& server, int32_t task, uint32_t& handle, bool notSend);
  void StopListenEvent(int32_t event, const std::string& server, uint32_t handle);
  // Returns when no handler of the owner runs any more (but for one that
  // runs on the calling thread itself).
  void StopListenEventsByObject(const void* owner);
  void StopListenTaskEvents(int32_t task);
  void RegisterServerEvent(int32_t event, const std::string& station);
  void FireEvent(const uint8_t* block, const std::string& server);
  void AsynchSendEvent(const uint8_t* block, const std::string& target);
  void AsynchSendEventToClients(const uint8_t* block, const std::string& names);
  std::string EventClientNames(int32_t event);

  bool CheckSecurity(int32_t right, const std::string& station);
  int32_t StationUserId(const std::string& station);
  bool GetConnectInfo(const std::string& server, TConnectInfo& info);

  void SetExtConnectCallback(TExtConnectCallback cb);
  void SetPersistentProcs(const TPersistentProcs& procs);

  struct Impl;

 private:
  std::shared_ptr<Impl> P;
};

// A served call that waits for what other calls bring about (a device lock
// another station holds) marks the wait with this scope. While it lives the
// kernel does not count the call's worker among its workers and starts
// another in its place, so that the calls that end the wait (the holder's
// jobs and its unlock) and every other call are still served (a call that
// runs on its connection's reader thread leaves the reading to the
// connection's other reader thread and needs no stand-in). At most
// 256 calls of a kernel wait at a time: for one more Admitted() is false and
// the call must not wait. Outside a kernel's worker (a call made by the
// program itself) it changes nothing.
class TCallWaitScope {
 public:
  TCallWaitScope();
  ~TCallWaitScope();
  TCallWaitScope(const TCallWaitScope&) = delete;
  TCallWaitScope& operator=(const TCallWaitScope&) = delete;
  bool Admitted() const { return FAdmitted; }

 private:
  TKestrixNode::Impl* FNode;
  bool FPool = false;  // the wait took a worker out of the pool
  bool FAdmitted = true;
};

// ---- the process's kernel (the entry points) --------------------------------------------
// Starts the kernel under the station name with the options `read` builds
// (asked only when no kernel runs yet; a failure is reported as kerKeyFile).
// True when it runs (already running under that name included).
bool RPCInitEx(const std::string& station, const TKestrixOptionsReader& read);
// Starts it with ready options (the test peer, tests).
bool RPCInitWithOptions(TKestrixOptions opts);
void RPCFinalize();
std::string ThisServer();  // empty before RPCInitEx
TKestrixNode* ProcessNode();

bool RPCPing(const std::string& server);
bool IsConnected(const std::string& server);
void Disconnect(const std::string& station);
bool RPCExecWArgsVarRec(void* module, const std::string& server, const std::string& function, TOpenArray args,
                        TArrayOfConst& results, int timeoutMs, void* callback);
// A call of the function's kind-6 handler, otherwise as RPCExecWArgsVarRec.
bool RPCExecKind6(const std::string& server, const std::string& function, TOpenArray args, TArrayOfConst& results,
                  int timeoutMs);
// The same with the factory of the answer's objects.
bool RPCExecWArgsVarRec(void* module, const std::string& server, const std::string& function, TOpenArray args,
                        TArrayOfConst& results, int timeoutMs, const TObjectFactory& factory);
// The first code of the calling thread's error chain that is not the
// kernel's wrapper of a failed call (217) or of a raising handler (232): the
// failure itself after a failed call; 0 when there is none.
int32_t LastRemoteErrorCode();
// The plain call: the parameter list is one block of bytes each way.
bool RPCExecCDecl(void* module, const std::string& server, const std::string& function, int timeoutMs,
                  std::string_view in, std::string& out);
bool CheckSecurity(int32_t right, const std::string& station);
int32_t StationUserId(const std::string& station);
bool ListenEvent(int32_t event, const std::string& server, uint32_t& handle, const void* owner,
                 TEventHandler handler);
bool ListenEventSignal(int32_t event, const std::string& server, int32_t task, uint32_t& handle);
bool ListenEventSignalNotSend(int32_t event, const std::string& server, int32_t task, uint32_t& handle);
void StopListenEvent(int32_t event, const std::string& server, uint32_t handle);
void StopListenEventsByObject(const void* owner);
void StopListenTaskEvents();
void RegisterServerEvent(int32_t event, const std::string& station);
void FireEvent(const uint8_t* block, const std::string& server);
void AsynchSendEvent(const uint8_t* block, const std::string& target, int32_t flags);
// A user event: event 199 whose payload is the record's size bytes, sent to
// the target station (empty: to every subscriber).
inline constexpr int32_t kUserEvent = 199;
void SendUserEvent(const void* record, const std::string& target, int32_t size);
// Names separated by CR LF (or ";").
void AsynchSendEventToClients(const uint8_t* block, const char* names, int32_t flags);
// The length of the CR LF-separated list; with a buffer, copies up to
// size - 1 characters and a terminating zero.
int32_t GetEventClientNames(int32_t event, char* buffer, int32_t size);
void SetBasePath(const char* folder);
std::string GetBasePath();
void SetExtConnectCallback(TExtConnectCallback cb);
void SetReadWritePersistentProcs(void* module, TReadPersistentProc read, TWritePersistentProc write,
                                 void* setStringLength, void* setArrayLength, void* reallocMemory);
void SetPersistentFreeProc(TFreePersistentProc freeProc);
TPersistentProcs GetPersistentProcs();
// The remote error object of the calling thread's last failed call.
void ReadParamObjMem(const void*& data, int32_t& size);
bool KestrixDescription(int32_t& number, char* text, int32_t maxLength);
bool GetConnectInfo(const std::string& name, TConnectInfo& info);
// Whether the connection to the station is a slow link (kLowSpeedConnection
// in either flag byte); false without a connection.
bool IsLowSpeedConnection(const std::string& name);
// Stored only: the kernel itself serves no HTTP.
void SetHTTPCallInterface(IInterface* intf);

// Drops / replaces the calling thread's remote error object (a call run on
// another thread hands its object back to the caller).
void ClearRemoteErrorObject();
void SetRemoteErrorObject(std::string bytes);

}  // namespace qv::kestrix
