#pragma once
// The program's layer over the network kernel (kernel/kestrix.h): the
// raising and the trying remote call, run on the task thread; the exception
// that carries a remote error; argument arrays and event parameter blocks;
// the kernel's message numbers; event subscriptions of objects.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/object/classes.h"
#include "base/io/mmstream.h"
#include "base/collections/sortcoll.h"
#include "base/netstream/netpersist.h"
#include "base/text/varrecut.h"
#include "kernel/kestrix.h"
#include "shell/shellintf.h"
#include "platform/eventloop.h"
#include "platform/mutex.h"

namespace qv {

// The tagged arguments of the shell's simple argument list; the texts and
// 64-bit values the records point at live as long as the object.
struct TRPCArgRecs {
  std::vector<std::string> Texts;
  std::vector<int64_t> Ints;
  std::vector<TVarRec> Recs;
  explicit TRPCArgRecs(const TRPCArgs& args);
};

// ---- start and module state ---------------------------------------------------
// The module instance the kernel knows the program by (found from the
// address of the program's own code).
void* KernelModuleInstance();
// The binding's initialisation: hands the kernel the persistence procedures
// (objects as class name plus net stream), marks the kernel's raising codes
// and registers tProtocols, tProtocol and tFileIdentItem. Raises "Can not register type information functions" when the
// program's module is not found.
void InitKernelBinding(kestrix::TReadPersistentProc read, kestrix::TWritePersistentProc write,
                       kestrix::TFreePersistentProc freeProc = nullptr);
// The same with the net stream's procedures (NetReadPersistent and
// NetWritePersistent, base/netstream/netpersist.h).
void InitKernelBinding();

// ---- classes that arrive in remote-call data ------------------------------------
// Registered as persistent classes at the binding's start so that they can
// be created by name; the program does not otherwise use them.
class tProtocol : public TIntegerID {
  QV_CLASS(tProtocol, TIntegerID)
 public:
  tProtocol() = default;
  explicit tProtocol(int32_t ident) : TIntegerID(ident) {}
  uint16_t ProtocolFlags = 0;
  std::string ProtocolDLLName;  // a short string
  uint16_t ProtocolVersion = 0;
  std::string ProtocolParams;

 private:
  QV_PROPERTIES {
    QV_PROP(ProtocolFlags, ProtocolFlags, ProtocolFlags);
    QV_PROP(ProtocolDLLName, ProtocolDLLName, ProtocolDLLName);
    QV_PROP(ProtocolVersion, ProtocolVersion, ProtocolVersion);
    QV_PROP(ProtocolParams, ProtocolParams, ProtocolParams);
  }
};

class tProtocols : public TSortCollection {
  QV_CLASS(tProtocols, TSortCollection)
 public:
  tProtocols();
  ~tProtocols() override;
  bool Loading = false;
  TStringList* GetConnects() const { return FConnects.get(); }
  void SetConnects(TStringList* value);  // copies the lines

 private:
  QV_PROPERTIES {
    QV_PROP(Loading, Loading, Loading);
    QV_PROP(Connects, GetConnects, SetConnects);
  }
  std::unique_ptr<TStringList> FConnects;
};

class tFileIdentItem : public TIntegerID {
  QV_CLASS(tFileIdentItem, TIntegerID)
 public:
  tFileIdentItem() = default;
  explicit tFileIdentItem(int32_t ident) : TIntegerID(ident) {}
  TDateTime CreationTime;
  TDateTime LastAccessTime;
  TDateTime LastWriteTime;
  int64_t Size = 0;
  int32_t Attr = 0;
  std::string Name;
  std::string AlternateFileName;

 private:
  QV_PROPERTIES {
    QV_PROP(CreationTime, CreationTime, CreationTime);
    QV_PROP(LastAccessTime, LastAccessTime, LastAccessTime);
    QV_PROP(LastWriteTime, LastWriteTime, LastWriteTime);
    QV_PROP(Size, Size, Size);
    QV_PROP(Attr, Attr, Attr);
    QV_PROP(Name, Name, Name);
    QV_PROP(AlternateFileName, AlternateFileName, AlternateFileName);
  }
};

// The kernel and this binding reach the task library through the kernel's
// task table (kestrix::UseTaskLibrary, kernel/kestrix.h).

// ---- the exception of a failed remote call --------------------------------------
class ERPCRunCdeclException : public LastErrorException {
  QV_CLASS(ERPCRunCdeclException, LastErrorException)
 public:
  // Built from the calling thread's error state and the kernel's remote
  // error object; the server name is kept to 31 characters.
  explicit ERPCRunCdeclException(const std::string& serverName);

  std::string RemoteErrorObject;  // as the kernel delivered it
  int32_t ErrorNumber = 0;        // LastRPCErrorCode at construction
  bool MessageBuilt = false;
  std::string ServerName;
};

// ---- calls --------------------------------------------------------------------------
// The raising call: inside an error-protocol level; on the task thread
// straight to the kernel, from other threads through a TRPCVarRecRunner.
void RPCExecVarRec(const std::string& server, const std::string& function, TOpenArray args, void* callback,
                   int timeoutMs, TArrayOfConst& results);
// The same without the protocol level; false on failure (read LastRPCErrorCode).
bool TryRPCExecVarRec(const std::string& server, const std::string& function, TOpenArray args, void* callback,
                      int timeoutMs, TArrayOfConst& results);

// One call executed on the task thread for a caller on another thread. The
// caller's error state and remote error object come back with the result.
class TRPCVarRecRunner {
 public:
  TRPCVarRecRunner(const std::string& server, const std::string& function, TOpenArray args, TArrayOfConst* results,
                   int timeoutMs, void* callback);
  // Hands Execute to the task thread and waits; the call's result.
  bool Run();
  void Execute();
  bool Result() const { return FResult; }

 private:
  std::string FServer;
  std::string FFunction;
  TArrayOfConst* FResults;
  std::vector<TVarRec> FArgs;  // views of the caller's values
  int FTimeout;
  void* FCallback;
  bool FResult = false;
  TErrorStateBlock FErrorState;
  std::string FRemoteError;
};

// The first code of the calling thread's error chain that is neither 217
// nor 232; 0 when the chain is empty.
int32_t LastRPCErrorCode();

// The kernel's ping and a raw call (bytes in, bytes out) over the same road
// as the calls above: on the task thread the wait leaves the loop and the
// other tasks running. False on failure (read LastRPCErrorCode).
bool PingServer(const std::string& server);
bool RPCExecRaw(const std::string& server, const std::string& function, int timeoutMs, const std::string& in,
                std::string& out);

// ---- calls while the main loop must go on -------------------------------------------
// The start-up runs inside one of the main loop's messages, on the main task.
// While a TLoopPumpingCalls lives, a call of this binding that waits for the
// network on the main task (and, once UseMainLoopInKernelWaits has run, any
// wait of the kernel there) runs in a thread of its own while the main task
// keeps pumping the loop: the stop signals, SIGHUP, the timers, the status
// view and the tasks go on. Once the loop is terminated (a stop) the wait
// ends at once: the call is dropped and fails on the caller's side (217,
// "... was dropped: the program is stopping"); its thread finishes on its
// own, owning what it uses, and nothing it returns is used.
class TLoopPumpingCalls {
 public:
  explicit TLoopPumpingCalls(platform::TEventLoop& loop);
  ~TLoopPumpingCalls();
  TLoopPumpingCalls(const TLoopPumpingCalls&) = delete;
  TLoopPumpingCalls& operator=(const TLoopPumpingCalls&) = delete;

 private:
  platform::TEventLoop* FPrevious;
};
// The waits of the start outside the kernel, as its kernel calls wait: on the
// main task while a loop is pumped (TLoopPumpingCalls), work runs in a thread
// of its own while the loop and the tasks go on, and this returns once it
// ended (a stop does not drop it: it must end by itself, as its transfers do
// at PumpedLoopTerminated); elsewhere it runs here.
void RunPumpingLoop(const std::function<void()>& work);
// Sleeps ms, pumping that loop on the main task (TaskSleep elsewhere).
void SleepPumpingLoopMs(int ms);
// Whether that loop was asked to end (a stop during the start).
bool PumpedLoopTerminated();
// Puts the loop's wait in front of the kernel's task table (call once, after
// kestrix::UseTaskLibrary and before any call).
void UseMainLoopInKernelWaits();
// Calls that run in a thread of their own for a pumping caller and have not
// ended yet (those dropped at a stop, once the caller has gone on).
int DroppedCallsRunning();
// Waits up to ms (real time) until none runs; false when some still do.
bool WaitForDroppedCalls(int ms);
// How long the end of the program (TKernelServices::RPCFinalize) waits for them.
constexpr int kDroppedCallsWaitMs = 1000;

// ---- tagged values of calls -----------------------------------------------------------
// Text of a character, short string, zero-terminated text, string or variant;
// any other type raises TInterfacedException "illegal type for string".
std::string RPCArgToStr(const TVarRec& v);
void FreeRPCResults(TArrayOfConst& results);
void CopyArgsToArrayOfConst(TOpenArray args, int high, TArrayOfConst& a);
void AppendArgsToArrayOfConst(TOpenArray args, int high, TArrayOfConst& a, int start);

// ---- event parameter blocks -------------------------------------------------------------
TEventBlock NewParamBlock(int32_t type, size_t payloadSize, const void* payload);
int32_t ParamBlockDataSize(const TEventBlock& block);
std::string_view ParamBlockData(const TEventBlock& block);
// A read stream over the payload: the given stream re-pointed, or a new one
// (the caller frees it). The block must outlive the stream.
tFixedMemStream* ParamBlockStream(TEventBlock& block, tFixedMemStream* stream = nullptr);

// ---- events and kernel queries ------------------------------------------------------------
bool ListenKernelEvent(int32_t event, const std::string& server, uint32_t& handle, kestrix::TEventHandler handler,
                       const void* owner);
// Every object that subscribes calls this in its destructor.
void StopListenObjectEvents(const void* owner);
void IgnoreKernelTestMessages();
std::string GetKernelDescription();
bool IsConnectionFlagged(const std::string& connection);
void SetKernelHTTPCallInterface(IInterface* intf);

// ---- the shell's view of the kernel -------------------------------------------------------
// Calls that wait for the network leave the main loop and the other tasks
// running (see kestrix::TKernelTaskHooks::RunBlocking). A subscription made on
// the task thread is made by a task of its own, so that a cash server that
// is down or does not answer cannot stall the caller: it answers true at once
// (handle 0), and the kernel keeps the subscription and sends it on every
// connection to the server. The handlers of an owner are not called any more
// once StopListenObjectEvents has returned, even for a subscription that was
// still being made.
class TKernelServices : public IKernel {
 public:
  TKernelServices();
  ~TKernelServices() override;
  std::string ThisServer() override;
  bool RPCPing(const std::string& server) override;
  bool IsConnected(const std::string& server) override;
  bool ListenKernelEvent(int event, const std::string& server, uint32_t& handle, const void* owner,
                         TEventHandler handler) override;
  void StopListenObjectEvents(const void* owner) override;
  void IgnoreKernelTestMessages() override;
  void RPCExecVarRec(const std::string& server, const std::string& function, const TRPCArgs& args,
                     int timeoutMs) override;
  void RPCFinalize() override;

 private:
  struct TRelay;
  platform::TMutex FLock;
  std::multimap<const void*, std::shared_ptr<TRelay>> FRelays GUARDED_BY(FLock);
};

}  // namespace qv
