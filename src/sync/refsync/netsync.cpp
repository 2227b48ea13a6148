/*
 * Turns the operations of a reference collection into remote calls to its server and carries
 * change events both ways. Once InstallNetSynchronizer has put MakeNetSynchronizer in place, a
 * request method packs its arguments by position and sends them through Call or, when an item has
 * to be held meanwhile, through RPCWArgsVarRecOnServ. It then frees the objects nobody asked for
 * and reads the results by position. GetCollection also starts listening to the event number the
 * server answers, after which RefEventTaskProc takes in blocks and DispatchEvent hands them to the
 * collection. Settings, hooks, number counter and task ids are process-wide behind one lock; the
 * hooks and time-out functions are copied under it and called after it is released.
 */
#include "sync/refsync/netsync.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "base/errors/errors.h"
#include "base/netstream/comprw.h"
#include "base/netstream/netpersist.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "kernel/kestrix.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"
#include "refs/model/classifier.h"
#include "refs/model/exceptclass.h"
#include "refs/model/refactions.h"
#include "refs/model/refmanager.h"
#include "sync/refsync/refevents.h"
#include "sync/refsync/refsyncerr.h"

namespace qv {

namespace {

constexpr const char* kNetSyncModule = "STANDART/netrsync";
// Both defaults are milliseconds and apply when the settings supply no function for the time-out.
constexpr uint32_t kDefaultShortTimeout = 60000;
constexpr uint32_t kDefaultLongTimeout = 200000;
// With its length byte, a name of 31 characters fills the first 32 bytes of the record
// SendRefManagerStateEvent builds; a higher limit would run into the state stored at offset 32.
constexpr size_t kMaxNetServerName = 31;
// Function names are cut to this length in the reason text given to EnterRPCMode.
constexpr size_t kMaxOnServReason = 70;

struct TNetSyncState {
  platform::TMutex Lock;  // the settings, the counter and the event task
  TNetSyncSettings Settings GUARDED_BY(Lock);
  // The number handed out last. Starting one below the range makes the first NextRefEventNumber
  // try kFirstRefEventNumber.
  int32_t Counter GUARDED_BY(Lock) = kFirstRefEventNumber - 1;
  int32_t EventTask GUARDED_BY(Lock) = 0;     // the task SetRefEventTask names
  int32_t OwnEventTask GUARDED_BY(Lock) = 0;  // the events task made here
  // While empty, TNETRefEventUserInfo::WriteItem uses the inherited item format.
  TEventItemWriter ItemWriter GUARDED_BY(Lock);
  TCollectionDataDrop DataDrop GUARDED_BY(Lock);
};

// The local static makes the first call create the state exactly once, even when several threads
// arrive together.
TNetSyncState& NetSyncState() {
  static TNetSyncState* s = new TNetSyncState;  // used by kernel threads until the process ends
  return *s;
}

// Set for the length of a TRefClientScope and empty outside one; each thread has its own value.
thread_local std::string tCurrentRefClient;

std::unique_ptr<TRefSynchronizer> MakeNetSynchronizer(TReferentCollection* collection) {
  // A collection made outside the registry (a working copy) keeps no link
  // to a server.
  if (!RefManager().All) return nullptr;
  return MakeCollectionSynchronizer(collection);
}

// Whether a registered collection's network synchroniser owns number.
bool RefEventNumberTaken(int32_t number) {
  // Without a registry no number counts as taken, so NextRefEventNumber accepts its first
  // candidate.
  if (!RefManager().All || !RefManager().Collections) return false;
  // Runs under the state lock NextRefEventNumber holds, so nothing in this walk may call a
  // function of this module that takes the lock again. Null entries and synchronisers of another
  // class are passed over.
  for (TReferentCollection* c : *RefManager().Collections) {
    auto* s = c ? dynamic_cast<TNetSynchronizer*>(c->Synchronizer()) : nullptr;
    if (s && s->OwnEventNumber() == number) return true;
  }
  return false;
}

// A flag of an answer: def when the answer has no such element or it is no
// flag (an object, a text).
bool AnswerFlag(const TArrayOfConst& results, size_t index, bool def) {
  // Servers may answer with fewer elements than asked about; the caller's def decides what silence
  // means. For an answer of the single integer 5, index 0 reads as true and index 1 as def.
  if (index >= results.size()) return def;
  const TVarRec& v = results[index];
  if (v.VType == vtBoolean) return v.VBoolean;
  if (v.VType == vtInteger || v.VType == vtInt64) return VarRecToInt64(v) != 0;
  return def;
}
// Stricter than AnswerFlag: a Boolean is not converted, so it yields def just as a missing element
// does.
int64_t AnswerInt(const TArrayOfConst& results, size_t index, int64_t def) {
  if (index >= results.size()) return def;
  const TVarRec& v = results[index];
  return v.VType == vtInteger || v.VType == vtInt64 ? VarRecToInt64(v) : def;
}
// A missing element, an element without text and an empty text all come back as "", so a caller
// that must tell them apart has to look at the size of results first.
std::string AnswerText(const TArrayOfConst& results, size_t index) {
  if (index >= results.size()) return {};
  try {
    return VarRecToStr(results[index]);
  } catch (const std::exception&) {
    return {};  // no text
  }
}

// Frees the objects of an answer the caller did not ask to receive.
void FreeAnswerObjects(TArrayOfConst& results, const TObject* keep) {
  // Objects in an answer belong to the receiver. They go back through the kernel's Free hook when
  // one is installed, since that hook's owner decides how they are released, and through delete
  // otherwise.
  const kestrix::TPersistentProcs procs = kestrix::GetPersistentProcs();
  for (size_t i = 0; i < results.size(); ++i) {
    TVarRec& v = results.At(i);
    // keep is compared by address: it is the live item or action list that the call wrote from or
    // read into, and freeing it would destroy an object still in use.
    if (v.VType != vtObject || !v.VObject || v.VObject == keep) continue;
    if (procs.Free) procs.Free(v.VObject);
    else delete v.VObject;
    // Cleared so that a later reader of results does not meet a pointer to a freed object.
    v.VObject = nullptr;
  }
}

// The sum of two time-outs; all bits set when it does not fit.
uint32_t AddTimeouts(uint32_t a, uint32_t b) {
  // Added in 64 bits so that the overflow can be seen: 60000 + 5000 gives 65000, while 60000 +
  // 4294967295 gives 4294967295 instead of wrapping to 59999.
  const uint64_t sum = uint64_t{a} + b;
  return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

// The descendants of a classifier item whose children travel with it.
int64_t CountDescendants(TReferentItem* item) {
  // An item that is no classifier node has no children to count, and a null item ends here too.
  auto* node = dynamic_cast<TClassifierItem*>(item);
  if (!node) return 0;
  int64_t count = 0;
  // Every child adds itself and its own descendants: two children, one of them with three leaves,
  // give (1 + 3) + (1 + 0) = 5. The recursion ends only because the children form a tree without
  // cycles.
  node->ForEachChild(
      TOpenArray(),
      [](void* data, TReferentItem*, TReferentItem* child, bool&, TOpenArray) {
        *static_cast<int64_t*>(data) += 1 + CountDescendants(child);
      },
      &count);
  return count;
}

// The weight of a commit: one for each action, plus the descendants of a node whose children are
// assigned on the server. Three actions, one on such a node with five descendants, weigh 8. Commit
// checks this weight against its limit and scales its time-out by it.
int64_t CommitActionCount(TActionCollection& actions) {
  int64_t count = actions.Count();
  for (int32_t i = 0; i < actions.Count(); ++i) {
    auto* action = static_cast<TActionItem*>(actions.GetItem(i));
    TReferentItem* item = nullptr;
    try {
      item = action->GetItem(nullptr);
    } catch (const std::exception&) {
      item = nullptr;  // the server reports what is wrong with the action
    }
    // An action whose item could not be had leaves item null; the cast passes null on and the
    // action still weighs one.
    auto* node = dynamic_cast<TClassifierItem*>(item);
    if (node && node->GetAssignChildsOnServer()) count += CountDescendants(node);
  }
  return count;
}

// The body of the events task. It handles one signal at a time and has no exit of its own, so a
// failing event is logged and the loop goes on to the next; just a task termination leaves it.
void RefEventTaskProc(void*) {
  for (;;) {
    TSignalRec rec;
    // Param1 is a pointer to a block only for the kernel's event code, so any other signal is
    // skipped before that value is touched or freed.
    if (!GetSignal(rec) || rec.Code != kestrix::kEventSignalCode || !rec.Param1) continue;
    // The block is the signal's copy: freed however its dispatch ends.
    struct TBlock {
      intptr_t Param;
      ~TBlock() { kestrix::FreeEventSignalBlock(Param); }
    } owned{rec.Param1};
    // A block starts with its own size in four bytes. memcpy reads them without requiring the
    // block to be aligned, and the size then bounds the parsing.
    const auto* block = reinterpret_cast<const uint8_t*>(rec.Param1);
    uint32_t size = 0;
    std::memcpy(&size, block, 4);
    try {
      DispatchEvent(block, size);
    } catch (const std::exception& e) {
      LogRefArea(33, "Reference event %d from %s dropped: %s(%s)",
                 {EventBlockNumber(block, size), EventBlockSender(block, size), ExceptionClassOf(e),
                  std::string(e.what())});
    } catch (...) {
      // A task's termination can arrive as an exception outside std::exception. It has to pass on
      // before anything is logged, or the loop would swallow it and the task would run on.
      RethrowIfTaskTerminate();
      LogRefArea(33, "Reference event %d from %s dropped: unknown exception",
                 {EventBlockNumber(block, size), EventBlockSender(block, size)});
    }
  }
}

}  // namespace

// ---- the module's state -------------------------------------------------------------

void InstallNetSynchronizer(TNetSyncSettings settings) {
  {
    // The settings are stored before the maker is published, so a collection created right
    // afterwards already works with them.
    TNetSyncState& s = NetSyncState();
    platform::TLockGuard l(s.Lock);
    s.Settings = std::move(settings);
  }
  DefaultSynchronizerClass = &MakeNetSynchronizer;
}

// Takes the default maker out only if it is still this module's, leaving one that was set later in
// place. Synchronisers already made are not touched, nor are the counter, the two hooks and the
// task named by SetRefEventTask.
void UninstallNetSynchronizer() {
  if (DefaultSynchronizerClass == &MakeNetSynchronizer) DefaultSynchronizerClass = nullptr;
  // The events task ends with the program's tasks.
  TNetSyncState& s = NetSyncState();
  platform::TLockGuard l(s.Lock);
  // Forgetting the id lets RefEventTask make a new task after another install.
  s.OwnEventTask = 0;
  s.Settings = TNetSyncSettings{};
}

// The function is copied under the lock and called outside it, so it may itself use this module's
// settings without blocking on the lock.
uint32_t NetSyncShortTimeout() {
  std::function<uint32_t()> f;
  {
    TNetSyncState& s = NetSyncState();
    platform::TLockGuard l(s.Lock);
    f = s.Settings.ShortTimeout;
  }
  return f ? f() : kDefaultShortTimeout;
}

// For calls that move much data or wait on the server's work, such as RefGetCollection,
// RefReadBlob and RefRunReplProc. An installed function may return a new value from one call to
// the next.
uint32_t NetSyncLongTimeout() {
  std::function<uint32_t()> f;
  {
    TNetSyncState& s = NetSyncState();
    platform::TLockGuard l(s.Lock);
    f = s.Settings.LongTimeout;
  }
  return f ? f() : kDefaultLongTimeout;
}

// The name the requests below give the server for this side; locks are taken and released under
// it, so it must not change while any are held.
std::string ReferenceManagerName() {
  return RefManager().ServerName.empty() ? kestrix::ThisServer() : RefManager().ServerName;
}

// A task named here takes precedence over the module's own one; 0 withdraws it. Listening that has
// already started keeps the task it was given.
void SetRefEventTask(int32_t task) {
  TNetSyncState& s = NetSyncState();
  platform::TLockGuard l(s.Lock);
  s.EventTask = task;
}

// Answers the named task first, then the own one, and makes the own one only if the settings ask
// for it. The result is 0 when there is no task and none is to be made.
int32_t RefEventTask() {
  TNetSyncState& s = NetSyncState();
  {
    platform::TLockGuard l(s.Lock);
    if (s.EventTask) return s.EventTask;
    if (s.OwnEventTask || !s.Settings.EventTask) return s.OwnEventTask;
  }
  // Made on the task thread, the first time a collection starts listening.
  int32_t task = NewTask(&RefEventTaskProc, 0, false, "Reference events task", nullptr);
  // The lock was released while the task was being made. A result that is not positive is not
  // stored, so the next call tries again.
  platform::TLockGuard l(s.Lock);
  if (task > 0) s.OwnEventTask = task;
  return s.OwnEventTask;
}

// Hands out numbers in a circle, skipping those in use by registered collections. Were the range
// 100 to 102 and the counter at 101, it would try 102, then 100, then 101.
int32_t NextRefEventNumber() {
  TNetSyncState& s = NetSyncState();
  platform::TLockGuard l(s.Lock);
  // The bound is the size of the range, so one call tries each number once and cannot loop forever
  // when all are taken.
  for (int32_t tries = 0; tries <= kLastRefEventNumber - kFirstRefEventNumber; ++tries) {
    // Starts over past the end and also mends a counter that SetRefEventCounter put outside the
    // range. kFirstRefEventNumber - 1 is let through, as adding one to it gives the first number.
    s.Counter = s.Counter >= kLastRefEventNumber || s.Counter < kFirstRefEventNumber - 1 ? kFirstRefEventNumber
                                                                                         : s.Counter + 1;
    if (!RefEventNumberTaken(s.Counter)) return s.Counter;
  }
  return s.Counter;  // every number is taken: share the last
}

// last counts as already used: the next number tried is last + 1, or the first of the range when
// last is its end or lies outside it.
void SetRefEventCounter(int32_t last) {
  TNetSyncState& s = NetSyncState();
  platform::TLockGuard l(s.Lock);
  s.Counter = last;
}

// Scopes nest: each remembers the name it replaced and puts it back. They therefore have to end in
// reverse order and on the thread that opened them.
TRefClientScope::TRefClientScope(const std::string& client) : FPrevious(tCurrentRefClient) {
  tCurrentRefClient = client;
}
TRefClientScope::~TRefClientScope() { tCurrentRefClient = FPrevious; }
std::string CurrentRefClient() { return tCurrentRefClient; }

// Replaces the writer for later events; an empty one brings back the inherited format. A WriteItem
// already running keeps the copy it took.
void SetEventItemWriter(TEventItemWriter writer) {
  TNetSyncState& s = NetSyncState();
  platform::TLockGuard l(s.Lock);
  s.ItemWriter = std::move(writer);
}

void SetCollectionDataDrop(TCollectionDataDrop drop) {
  TNetSyncState& s = NetSyncState();
  platform::TLockGuard l(s.Lock);
  s.DataDrop = std::move(drop);
}

// Tells listeners whether this manager's references are loaded: AllReferencesLoaded sends 1,
// ReferencesUnloaded 0.
void SendRefManagerStateEvent(int32_t state) {
  const std::string name = ReferenceManagerName().substr(0, kMaxNetServerName);
  // Fixed layout: byte 0 holds the name's length, bytes 1 to 31 the name, bytes 32 to 35 the
  // state. The zero fill pads a shorter name.
  uint8_t record[36] = {};
  record[0] = static_cast<uint8_t>(name.size());
  std::memcpy(record + 1, name.data(), name.size());
  // Written low byte first by shifts, so the layout does not depend on the machine: state 1
  // becomes 1, 0, 0, 0.
  for (int i = 0; i < 4; ++i) record[32 + i] = static_cast<uint8_t>((static_cast<uint32_t>(state) >> (8 * i)) & 0xFF);
  kestrix::SendUserEvent(record, std::string(), sizeof record);
}

// ---- the event record ------------------------------------------------------------------

void TNETRefEventUserInfo::WriteItem(TReferentItem* item, TStream& stream) {
  TEventItemWriter writer;
  {
    TNetSyncState& s = NetSyncState();
    platform::TLockGuard l(s.Lock);
    writer = s.ItemWriter;
  }
  if (!writer) return TRefEventUserInfo::WriteItem(item, stream);
  // Covers the writer's call alone and ends with it, also when the writer throws; the inherited
  // branch has returned before this point.
  TClientWriteScope forClients;
  writer(item, stream);
}

// ---- the synchroniser: life and names -----------------------------------------------

TNetSynchronizer::TNetSynchronizer(TReferentCollection* collection) : TRefSynchronizer(collection) {
  // MakeNetSynchronizer checks the same registry first, so this fails only for a synchroniser
  // constructed directly.
  QV_ASSERT(RefManager().All, kNetSyncModule, "TNetSynchronizer.Create: AllReferences = nil");
  // The number under which SendEvent announces this collection's changes and GetEventRecipients
  // looks up listeners. It is distinct from FListenedEventNumber, which the server assigns for the
  // opposite direction.
  FOwnEventNumber = NextRefEventNumber();
  // Items and action lists cross the kernel as objects.
  if (!kestrix::GetPersistentProcs().Write)
    kestrix::SetReadWritePersistentProcs(nullptr, &NetReadPersistent, &NetWritePersistent, nullptr, nullptr, nullptr);
}

// Ends the kernel's listening directly and not through StopListening, which would also wake
// waiters and switch the synchronisation of the collection.
TNetSynchronizer::~TNetSynchronizer() {
  if (FListenHandle) kestrix::StopListenEvent(FListenedEventNumber, FServerName, FListenHandle);
}

// Names are kept in upper case; methods that take an explicit server raise it the same way, so
// both forms name the same target.
void TNetSynchronizer::SetServerName(const std::string& name) {
  FServerName = UpperCase(name.substr(0, kMaxNetServerName));
}

std::string TNetSynchronizer::CollectionName() const { return Collection() ? Collection()->Name() : std::string(); }

// ---- calls -----------------------------------------------------------------------------

bool TNetSynchronizer::Call(const std::string& function, const TArrayOfConst& args, TArrayOfConst& results,
                            uint32_t timeoutMs, const kestrix::TObjectFactory* factory, const std::string& server) {
  // Does not raise when the remote call reports failure: false comes back and the error state
  // holds the reason, which the callers read through LastRemoteErrorCode or turn into an
  // exception.
  const std::string target = server.empty() ? FServerName : server;
  const int timeout = static_cast<int>(timeoutMs);  // the kernel reads the bits as unsigned
  auto run = [&] {
    return factory ? kestrix::RPCExecWArgsVarRec(nullptr, target, function, args, results, timeout, *factory)
                   : kestrix::RPCExecWArgsVarRec(nullptr, target, function, args, results, timeout, nullptr);
  };
  const kestrix::TKernelTaskHooks& hooks = kestrix::KernelTaskHooks();
  // Runs in place on a task thread, and also when the hooks give no way to tell the threads apart
  // or to move the call.
  if (!hooks.IsTaskThread || hooks.IsTaskThread() || !hooks.RunInTrustedTask) return run();
  // Reference data is the task thread's: a call from elsewhere runs there,
  // and its failure comes back to the caller's thread.
  bool ok = false;
  // The error state and the remote error object are carried over by hand because the call runs on
  // another thread than the one that will ask about its failure.
  TErrorStateBlock state;
  std::string remote;
  // The closure writes to locals of this frame and ok is read right after it, so the hook has to
  // return only when the task has finished.
  hooks.RunInTrustedTask("RPC call " + function + " in " + target + " from independent thread", [&] {
    ok = run();
    if (ok) return;
    // Saved inside the task, straight after the failure, before another call there can replace it.
    state = SaveErrorState();
    const void* p = nullptr;
    int32_t size = 0;
    kestrix::ReadParamObjMem(p, size);
    if (p && size > 0) remote.assign(static_cast<const char*>(p), static_cast<size_t>(size));
  });
  if (!ok) {
    // Restored before returning, since callers choose their path by the code: ReadRecord, for one,
    // tells a missing item by 406.
    RestoreErrorState(state, false);
    kestrix::SetRemoteErrorObject(remote);
  }
  return ok;
}

// A call about one item, which is held in RPC mode while the server works so that reading and
// other changes wait for it. Failure is reported as in Call.
bool TNetSynchronizer::RPCWArgsVarRecOnServ(TReferentItem* item, const std::string& function,
                                            const TArrayOfConst& args, TArrayOfConst& results, uint32_t timeoutMs,
                                            const kestrix::TObjectFactory* factory) {
  QV_ASSERT(!GetNoSwitchMode(), kNetSyncModule, "TNetSynchronizer.RPCWArgsVarRecOnServ in NoSwitch mode");
  TReferentCollection* c = Collection();
  const int32_t ident = item->GetIdent();
  // An item already in a call, or in a loaded collection, must still be the one registered under
  // its ident. A new item of a collection that is still loading may not be registered yet and
  // passes.
  if ((item->HasFlag(rifInRPC) || c->IsLoaded()) && c->FindItem(ident) != item)
    RaiseRefError(432, "Can not run RPC function %s, item was deleted.", {function});
  // Keeps the item alive if an event deletes it from the collection during the call; the clean-up
  // below still compares its address.
  TIntfPtr<IReferentItem> hold(item);
  const bool entered =
      item->EnterRPCMode(false, " TNetSynchronizer.RPCWArgsVarRecOnServ(" + function.substr(0, kMaxOnServReason) + ")");
  // Leaves the mode only if this call entered it, so a nested call does not release the outer
  // one's hold, and only while the collection still has this very item under the ident.
  auto leave = [&] {
    if (entered && c->FindItem(ident) == item) item->LeaveRPCMode();
  };
  bool ok = false;
  try {
    ok = Call(function, args, results, timeoutMs, factory);
  } catch (...) {
    // Any exception, a task's termination included, must release the item first, or it would stay
    // in RPC mode and block its readers.
    leave();
    throw;
  }
  leave();
  return ok;
}

// ---- events ----------------------------------------------------------------------------

std::unique_ptr<TRefEventUserInfo> TNetSynchronizer::CreateEventInfo(TReferentCollection* collection) {
  // This class rather than the base one makes items in events go through the installed item
  // writer.
  return std::make_unique<TNETRefEventUserInfo>(collection);
}

// The inherited part runs first and is not covered by the catch, so its failure reaches the
// caller. kNoEventTargets then stops the sending, while an empty target addresses every listener.
void TNetSynchronizer::SendEvent(TRefEventUserInfo& event, const std::string& target, bool flag) {
  TRefSynchronizer::SendEvent(event, target, flag);
  if (target == kNoEventTargets) return;
  try {
    const std::string block = BuildEventBlock(event, FOwnEventNumber);
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    if (target.empty()) kestrix::AsynchSendEvent(bytes, std::string(), 0);
    else kestrix::AsynchSendEventToClients(bytes, target.c_str(), 0);
  } catch (const std::exception& e) {
    // The change stands; only its announcement is lost.
    LogRefArea(21, "%s.SendEvent for %s failed: %s", {ClassName(), event.CollectionName, std::string(e.what())});
  }
}

// Sends the event to the server under the number listened to there, not under the own one. Without
// a server or a running subscription there is nothing to address and the call does nothing.
void TNetSynchronizer::FireEvent(TRefEventUserInfo& event) {
  if (FListenedEventNumber == 0 || FServerName.empty()) return;
  const std::string block = BuildEventBlock(event, FListenedEventNumber);
  kestrix::FireEvent(reinterpret_cast<const uint8_t*>(block.data()), FServerName);
}

// The result has three meanings: empty for every listener, kNoEventTargets for none, otherwise
// names each ended by CR LF. Away from a server it stays empty.
void TNetSynchronizer::GetEventRecipients(uint8_t, int32_t ident, std::string& recipients, bool) {
  recipients.clear();
  if (!RefManager().IsServer) return;
  // The first call asks for the size, the second fills the buffer. The extra zeroed byte
  // guarantees an end for strlen, which then cuts off what was not filled.
  const int32_t size = kestrix::GetEventClientNames(FOwnEventNumber, nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<size_t>(size) + 1, '\0');
  kestrix::GetEventClientNames(FOwnEventNumber, names.data(), size + 1);
  names.resize(std::strlen(names.c_str()));
  // Without a usable item there is nothing to ask about permission, so all names are returned.
  // This also holds for an ident no longer in the collection.
  TReferentItem* item = ident != 0 && ident != IllegalID && Collection() ? Collection()->FindItem(ident) : nullptr;
  if (!item) {
    recipients = names;
    return;
  }
  // Only the clients the item may go to.
  size_t start = 0;
  // Splits at either character, so CR LF yields an empty piece that is skipped: "A\r\nB\r\n" gives
  // "A", "", "B", "".
  while (start < names.size()) {
    size_t end = names.find_first_of("\r\n", start);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(start, end - start);
    if (!name.empty() && item->CanTransferTo(name)) recipients += name + "\r\n";
    start = end + 1;
  }
  // An empty list would mean every listener.
  if (recipients.empty()) recipients = kNoEventTargets;
}

void TNetSynchronizer::SendItemEvent(TRefEventUserInfo& event) {
  std::string recipients;
  GetEventRecipients(event.EventType, event.Ident, recipients);
  SendEvent(event, recipients, true);
}

// Repeating the current number changes nothing, and a number of 0 or less is ignored, so an answer
// without an event number leaves the subscription as it was. A new number first ends the old
// subscription.
void TNetSynchronizer::StartListening(int32_t eventNumber) {
  if (eventNumber <= 0 || (eventNumber == FListenedEventNumber && FListenHandle)) return;
  if (FListenedEventNumber != 0) StopListening();
  uint32_t handle = 0;
  if (!kestrix::ListenEventSignalNotSend(eventNumber, FServerName, RefEventTask(), handle))
    throw EReferentException(Format("Can not listen to event %d of server %s for collection %s",
                                    {eventNumber, FServerName, CollectionName()}));
  // Stored only after the kernel accepted: when listening fails, both fields stay 0 and the
  // synchroniser counts as not listening.
  FListenedEventNumber = eventNumber;
  FListenHandle = handle;
}

// Does nothing when not listening, so it may be called repeatedly.
void TNetSynchronizer::StopListening() {
  if (FListenedEventNumber == 0) return;
  TReferentCollection* c = Collection();
  // Waiters are woken first, because the events that would bring the version they wait for are
  // about to cease.
  c->SignalVersionWaiters(false, true);
  try {
    kestrix::StopListenEvent(FListenedEventNumber, FServerName, FListenHandle);
  } catch (const std::exception& e) {
    // A failure here is only logged, so that the fields are still cleared and the collection still
    // leaves synchronised mode.
    LogRefArea(21, "StopListening %s: %s", {CollectionName(), std::string(e.what())});
  }
  // With the number at 0, DispatchEvent drops blocks that were already on their way.
  FListenedEventNumber = 0;
  FListenHandle = 0;
  c->switchSync(false);
}

// The announcement follows the inherited work, so listeners hear of the loading after it is done
// here.
void TNetSynchronizer::AllReferencesLoaded() {
  TRefSynchronizer::AllReferencesLoaded();
  SendRefManagerStateEvent(1);
}

void TNetSynchronizer::ReferencesUnloaded() {
  TRefSynchronizer::ReferencesUnloaded();
  SendRefManagerStateEvent(0);
}

// The hook runs after the new data is in place and outside the state lock, so it may work with the
// collection and with this module.
void TNetSynchronizer::SetCollectionData(intptr_t data) {
  TRefSynchronizer::SetCollectionData(data);
  TCollectionDataDrop drop;
  {
    TNetSyncState& s = NetSyncState();
    platform::TLockGuard l(s.Lock);
    drop = s.DataDrop;
  }
  if (drop && Collection()) drop(Collection());
}

// ---- records ---------------------------------------------------------------------------

void TNetSynchronizer::GetCollection(const TGetCollectionArgs& a, TGetCollectionAnswer& answer) {
  // Cleared first, so an early return below leaves a well-defined answer without data.
  answer = TGetCollectionAnswer{};
  TReferentCollection* c = Collection();
  std::string table;
  c->GetTableName(table);
  // The server reads these by position, so neither their order nor their types can change on one
  // side alone.
  TArrayOfConst args{table,
                     static_cast<int32_t>(a.FromVersion),
                     ReferenceManagerName(),
                     a.HoldsTableLock,
                     a.LockedIdents,
                     int32_t{INT32_MIN},  // the whole collection
                     int32_t{0},          // any server version
                     true,                // subscribe to the changes
                     int32_t{0},
                     true};  // cached data will do
  TArrayOfConst results;
  if (!Call("RefGetCollection", args, results, NetSyncLongTimeout())) {
    // Code 405 means that the server has no such collection. A caller that tolerates this gets the
    // cleared answer instead of an exception.
    if (ToleratesMissingCollection && kestrix::LastRemoteErrorCode() == 405) return;
    RaiseRemoteCallFailure(FServerName, "RefGetCollection");
  }
  FreeAnswerObjects(results, nullptr);
  // Positions in the answer: 0 read-only, 1 locks confirmed, 2 data, 3 new version, 5 event
  // number. A missing first flag counts as read-only, the more cautious reading.
  answer.ReadOnly = AnswerFlag(results, 0, true);
  answer.LocksConfirmed = AnswerFlag(results, 1, true);
  // Exactly two elements with unconfirmed locks is a refusal, logged as such; other short answers
  // merely bring no data.
  if (results.size() == 2 && !answer.LocksConfirmed) {
    LogRefError(355, "Synchronization of %s rejected by server %s", {c->Name(), FServerName});
    return;
  }
  if (results.size() < 3) return;  // no data
  answer.Data = AnswerText(results, 2);
  answer.NewVersion = static_cast<TRefDataVersion>(AnswerInt(results, 3, 0));
  // Listening starts before the caller has loaded the data. An event that arrives in between is
  // not dropped: DispatchEvent waits until the collection is loaded.
  if (results.size() > 5) StartListening(static_cast<int32_t>(AnswerInt(results, 5, 0)));
}

// With an item, refreshes it in place; with null, finds or adds the item for ident. The call only
// collects the bytes, and the object reads them afterwards.
bool TNetSynchronizer::ReadRecord(TReferentItem* item, int32_t ident, bool unlock, bool deleteMissing) {
  TReferentCollection* c = Collection();
  TArrayOfConst args{c->Name(), ident, ReferenceManagerName(), unlock, true};
  TArrayOfConst results;
  TReferentItem* received = nullptr;
  // Checked before the call: a new item may be added only to the collection registered under this
  // name, and in OneItem mode only under its one ident.
  if (!item) {
    // The answer becomes an item of the collection.
    if (GetReferenceByName(c->Name(), false, false) != c)
      RaiseRefError(405, "Reference collection %s is not found.", {c->Name()});
    if (c->OneItemMode && ident != c->OneItemIdent)
      RaiseRefError(380, "Can not create new item in collection %s in OneItem mode", {c->Name()});
  }
  // The factory gets a view of the bytes, so they are copied to outlast its call.
  std::string stream;
  // The answer is this very item; it reads its new state once the call has
  // let it go (reading waits for items a call holds).
  kestrix::TObjectFactory factory = [&](const std::string& className, std::string_view bytes) -> TObject* {
    // The collection is searched again inside the factory, because an event may have added the
    // item while the call was waiting; adding it twice would break the one item per ident rule.
    TReferentItem* target = item;
    if (!target) {
      target = c->FindItem(ident);
      if (!target) target = static_cast<TReferentItem*>(c->AddNew(ident));
    }
    // The bytes are read into an existing object, so a stream of another class would be
    // misinterpreted.
    if (!target || !SameText(className, target->ClassName()))
      throw EReferentException(Format("RefReadRecord of %s answered an object of class %s", {c->Name(), className}));
    received = target;
    stream.assign(bytes);
    return target;
  };
  const bool ok = item ? RPCWArgsVarRecOnServ(item, "RefReadRecord", args, results, NetSyncShortTimeout(), &factory)
                       : Call("RefReadRecord", args, results, NetSyncShortTimeout(), &factory);
  if (!ok) {
    // 406 means that the server no longer has the item. If the caller allows it and the collection
    // still holds this item, the local one is deleted and the result is true: both sides agree
    // again.
    if (deleteMissing && item && kestrix::LastRemoteErrorCode() == 406 && c->FindItem(ident) == item) {
      LogRefArea(21, "Item %d of collection %s is not on server %s any more: deleted here", {ident, c->Name(), FServerName});
      c->DeleteItem(item, true, FServerName, true);
      return true;
    }
    RaiseRemoteCallFailure(FServerName, "RefReadRecord");
  }
  FreeAnswerObjects(results, received);
  // Stays null when the call succeeded but brought no object, since the factory then never ran.
  if (!received) return false;
  // Has to follow the call: inside it the item is still in RPC mode, and reading would wait for
  // its own caller.
  NetStringToObject(received, stream);
  if (!item && !c->IsLoaded()) c->ItemLoaded(received, true, true);
  return true;
}

// Does not raise when the server refuses; the caller finds the reason in the error state. unlocked
// becomes true only for error 439 and is false in every other case.
bool TNetSynchronizer::WriteRecord(TReferentItem* item, bool unlockAfter, bool& unlocked, bool ownLock) {
  TReferentCollection* c = Collection();
  TArrayOfConst args{c->Name(), item->GetIdent(), ReferenceManagerName(), unlockAfter, ownLock};
  // The item travels as the pre-filled result the server writes from.
  TArrayOfConst results{static_cast<TObject*>(item)};
  unlocked = false;
  if (!RPCWArgsVarRecOnServ(item, "RefWriteRecord", args, results, NetSyncShortTimeout(), nullptr)) {
    unlocked = kestrix::LastRemoteErrorCode() == 439;
    return false;
  }
  FreeAnswerObjects(results, item);
  // The call itself succeeded, so an answer without a flag counts as written.
  return AnswerFlag(results, 0, true);
}

// False covers both a failed call and a server that answered no; only the first leaves a new error
// to read.
bool TNetSynchronizer::DeleteRecord(TReferentItem* item, bool flag) {
  TArrayOfConst args{CollectionName(), item->GetIdent(), ReferenceManagerName(), flag};
  TArrayOfConst results;
  if (!RPCWArgsVarRecOnServ(item, "RefDeleteRecord", args, results, NetSyncShortTimeout(), nullptr)) return false;
  FreeAnswerObjects(results, nullptr);
  return AnswerFlag(results, 0, true);
}

// itemMissing separates "no such item" (406) from other failures. version is written only when an
// answer came.
bool TNetSynchronizer::LockRecord(TReferentItem* item, int32_t kind, bool& itemMissing, TRefDataVersion& version,
                                  uint32_t timeoutMs) {
  TArrayOfConst args{CollectionName(), item->GetIdent(), ReferenceManagerName(), kind != 0,
                     static_cast<int32_t>(timeoutMs)};
  TArrayOfConst results;
  itemMissing = false;
  // The server may wait timeoutMs for the lock, so the call must last longer than that: with the
  // default short time-out and 5000 it gets 65000 ms, leaving time for the answer to arrive.
  if (!RPCWArgsVarRecOnServ(item, "RefLockRecord", args, results, AddTimeouts(NetSyncShortTimeout(), timeoutMs),
                            nullptr)) {
    itemMissing = kestrix::LastRemoteErrorCode() == 406;
    return false;
  }
  FreeAnswerObjects(results, nullptr);
  version = static_cast<TRefDataVersion>(AnswerInt(results, 1, 0));
  // A lock needs an explicit yes: a missing flag means not locked, whereas unlocking, writing and
  // deleting take it as done.
  return AnswerFlag(results, 0, false);
}

bool TNetSynchronizer::UnlockRecord(TReferentItem* item, int32_t kind) {
  TArrayOfConst args{CollectionName(), item->GetIdent(), ReferenceManagerName(), kind != 0};
  TArrayOfConst results;
  if (!RPCWArgsVarRecOnServ(item, "RefUnLockRecord", args, results, 0, nullptr)) return false;
  FreeAnswerObjects(results, nullptr);
  return AnswerFlag(results, 0, true);
}

// The server is told to wait for the short time-out while the call runs for the long one, 60000
// against 200000 ms by default, so a refusal can arrive before the call expires. A failed call
// raises; false means the lock was refused.
bool TNetSynchronizer::LockTable(TRefDataVersion& version) {
  TArrayOfConst args{CollectionName(), ReferenceManagerName(), static_cast<int32_t>(NetSyncShortTimeout())};
  TArrayOfConst results;
  if (!Call("RefLockTable", args, results, NetSyncLongTimeout())) RaiseRemoteCallFailure(FServerName, "RefLockTable");
  FreeAnswerObjects(results, nullptr);
  version = static_cast<TRefDataVersion>(AnswerInt(results, 1, 0));
  return AnswerFlag(results, 0, false);
}

void TNetSynchronizer::UnlockTable() {
  TArrayOfConst args{CollectionName(), ReferenceManagerName()};
  TArrayOfConst results;
  if (!Call("RefUnlockTable", args, results, 0)) RaiseRemoteCallFailure(FServerName, "RefUnlockTable");
  FreeAnswerObjects(results, nullptr);
}

// As with LockTable, position 0 tells the outcome and position 1 the version; a missing outcome
// counts as not done.
bool TNetSynchronizer::ZapTable(TRefDataVersion& version) {
  TArrayOfConst args{CollectionName(), ReferenceManagerName()};
  TArrayOfConst results;
  if (!Call("RefZapTable", args, results, NetSyncShortTimeout())) RaiseRemoteCallFailure(FServerName, "RefZapTable");
  FreeAnswerObjects(results, nullptr);
  version = static_cast<TRefDataVersion>(AnswerInt(results, 1, 0));
  return AnswerFlag(results, 0, false);
}

void TNetSynchronizer::RunReplProc(int32_t procNumber, int32_t ident, const std::string& params,
                                   TRefDataVersion& version) {
  // The procedure number travels as its low 16 bits: -1 arrives as 65535 and 65537 as 1.
  TArrayOfConst args{CollectionName(), ReferenceManagerName(), static_cast<int32_t>(static_cast<uint16_t>(procNumber)),
                     ident, params};
  TArrayOfConst results;
  if (!Call("RefRunReplProc", args, results, NetSyncLongTimeout()))
    RaiseRemoteCallFailure(FServerName, "RefRunReplProc");
  FreeAnswerObjects(results, nullptr);
  // The version is the first element here, as this answer has no outcome flag; failure shows only
  // as a failed call.
  version = static_cast<TRefDataVersion>(AnswerInt(results, 0, 0));
}

// Returns true or raises; there is no false. An empty list succeeds without asking the server.
bool TNetSynchronizer::Commit(TActionCollection& actions) {
  if (actions.Count() == 0) return true;
  const int64_t count = CommitActionCount(actions);
  if (count > kMaxActionsPerCommit)
    RaiseRefError(5123, "Too many elements in a single transaction (%d > %d)",
                  {static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)), kMaxActionsPerCommit});
  // At least 1, because the next statement divides by it.
  const uint64_t shortTimeout = std::max<uint32_t>(NetSyncShortTimeout(), 1);
  // The time grows with the weight: 3 actions at 60000 ms ask for 180000 ms, unless
  // kMaxCommitTimeout is less. The weight is capped first, at 71582 for 60000, so the product fits
  // 32 bits.
  const uint64_t timeout = std::min<uint64_t>(shortTimeout * std::min<uint64_t>(count, UINT32_MAX / shortTimeout),
                                              kMaxCommitTimeout);
  // The server gets four fifths of the time, 144000 of 180000 ms, so that it gives up before the
  // caller does.
  TArrayOfConst args{ReferenceManagerName(), static_cast<int32_t>(timeout * 4 / 5)};
  // The actions travel as the pre-filled result; the server's answer
  // updates them (the new data versions of their collections).
  TArrayOfConst results{static_cast<TObject*>(&actions)};
  // The answer is read into the caller's own list, so no second one is made; the class is checked
  // before the list is touched.
  kestrix::TObjectFactory factory = [&actions](const std::string& className, std::string_view stream) -> TObject* {
    if (!SameText(className, actions.ClassName()))
      throw EReferentException(Format("RefCommit answered an object of class %s", {className}));
    ReadRefCommitStream(stream, actions);
    return &actions;
  };
  if (!Call("RefCommit", args, results, static_cast<uint32_t>(timeout), &factory)) {
    // A time-out gets its own message, as trying again later may help; other failures are raised
    // with the server's reason.
    if (IsWaitTimeoutError(kestrix::LastRemoteErrorCode()))
      RaiseRefError(483, "Can not complete operation RefCommit. Server %s is probably busy. Try again later.",
                    {FServerName});
    RaiseRemoteCallFailure(FServerName, "RefCommit");
  }
  FreeAnswerObjects(results, &actions);
  return true;
}

// Used when a collection is let go, so ordinary exceptions are logged and not passed on.
void TNetSynchronizer::UnlockAll() {
  TReferentCollection* c = Collection();
  if (!c) return;
  try {
    if (c->IsRemote()) c->switchSync(false);
    StopListening();  // also when the collection was no longer synchronised
    // The server is asked only if an item or the table is locked and the connection still exists;
    // none is opened just to release locks.
    if (!FServerName.empty() && (c->LockedItemCount > 0 || !c->TableLockOwner.empty()) && IsConnected()) {
      TArrayOfConst args{c->Name(), ReferenceManagerName()};
      TArrayOfConst results;
      if (Call("RefUnLockAll", args, results, 0)) FreeAnswerObjects(results, nullptr);
      else LogRefArea(21, "RefUnLockAll for %s on %s failed: %s", {c->Name(), FServerName, LastErrorMessage()});
    }
  } catch (const std::exception& e) {
    LogRefArea(33, "TNetSynchronizer.ReleaseCollection %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
  }
}

// ---- blobs -----------------------------------------------------------------------------

int32_t TNetSynchronizer::BlobBlockSize() {
  // A slow connection gets blocks of an eighth of the size, so that one block still fits within a
  // call's time-out.
  return kestrix::IsLowSpeedConnection(FServerName) ? kBlobBlockSize / 8 : kBlobBlockSize;
}

// Reads one part. more tells whether to go on, and the caller passes handle back with the next
// offset.
void TNetSynchronizer::ReadBlob(const std::string& server, TReferentItem* item, int32_t& handle, bool& more,
                                std::string& data, int32_t count, int32_t offset, const std::string& name) {
  const std::string target = server.empty() ? FServerName : UpperCase(server);
  // -1 asks for the default block. It is chosen by the connection to target, which need not be
  // FServerName, so BlobBlockSize would ask about the wrong one.
  if (count == -1) count = kestrix::IsLowSpeedConnection(target) ? kBlobBlockSize / 8 : kBlobBlockSize;
  TArrayOfConst args{CollectionName(), item->GetIdent(), ReferenceManagerName(), name, offset, count,
                     static_cast<int32_t>(NetSyncLongTimeout() / 2), handle};
  TArrayOfConst results;
  if (!Call("RefReadBlob", args, results, NetSyncLongTimeout(), nullptr, target))
    RaiseRemoteCallFailure(target, "RefReadBlob");
  FreeAnswerObjects(results, nullptr);
  data = AnswerText(results, 0);
  more = AnswerFlag(results, 1, false);
  // Keeps the caller's handle when the answer names none.
  handle = static_cast<int32_t>(AnswerInt(results, 2, handle));
}

int32_t TNetSynchronizer::GetBlobSize(TReferentItem* item, const std::string& name) {
  TArrayOfConst args{CollectionName(), item->GetIdent(), ReferenceManagerName(), name};
  TArrayOfConst results;
  if (!RPCWArgsVarRecOnServ(item, "RefGetBlobSize", args, results, NetSyncShortTimeout(), nullptr))
    RaiseRemoteCallFailure(FServerName, "RefGetBlobSize");
  FreeAnswerObjects(results, nullptr);
  // -1 when the server answered no size, which sets it apart from an empty blob's 0.
  return static_cast<int32_t>(AnswerInt(results, 0, -1));
}

void TNetSynchronizer::WriteBlob(TReferentItem* item, const std::string& name, const std::string& station,
                                 bool& newlyLocked, uint8_t partFlags, int32_t offset, const std::string& data) {
  // Bits 2 and 4 of partFlags go out as separate flags: 6 sends both as true, 1 neither.
  TArrayOfConst args{CollectionName(),         item->GetIdent(), station,     name, data, offset,
                     (partFlags & 2) != 0, newlyLocked, (partFlags & 4) != 0};
  TArrayOfConst results;
  if (!RPCWArgsVarRecOnServ(item, "RefWriteBlob", args, results, NetSyncLongTimeout(), nullptr))
    RaiseRemoteCallFailure(FServerName, "RefWriteBlob");
  FreeAnswerObjects(results, nullptr);
  // newlyLocked takes the server's answer only for parts with bit 1 or 2; for a part with just bit
  // 4 it keeps the value sent.
  if (partFlags & 3) newlyLocked = AnswerFlag(results, 0, newlyLocked);
}

bool TNetSynchronizer::AssignBlobs(TReferentItem* item, int32_t sourceIdent) {
  TArrayOfConst args{CollectionName(), item->GetIdent(), ReferenceManagerName(), sourceIdent};
  TArrayOfConst results;
  if (!RPCWArgsVarRecOnServ(item, "RefAssignBlobs", args, results, NetSyncLongTimeout(), nullptr)) return false;
  FreeAnswerObjects(results, nullptr);
  return AnswerFlag(results, 0, true);
}

// Walks the blobs of the whole collection in steps: ident and offset are the position, sent with
// the request and moved by the answer. The caller repeats the call with them until done.
void TNetSynchronizer::GetBlobs(const std::string& blobName, std::string& data, bool& failed, bool& done,
                                int32_t& offset, int32_t& ident) {
  data.clear();
  failed = false;
  done = false;
  TArrayOfConst args{CollectionName(), blobName, ReferenceManagerName(), ident, BlobBlockSize(), offset};
  TArrayOfConst results;
  if (!Call("RefGetBlobs", args, results, NetSyncLongTimeout())) {
    if (kestrix::LastRemoteErrorCode() == 394) {  // nothing to transfer
      done = true;
      return;
    }
    RaiseRemoteCallFailure(FServerName, "RefGetBlobs");
  }
  FreeAnswerObjects(results, nullptr);
  data = AnswerText(results, 0);
  // The server says whether more follows. A missing flag reads as no more, so the caller's loop
  // ends instead of asking forever.
  done = !AnswerFlag(results, 1, false);
  ident = static_cast<int32_t>(AnswerInt(results, 2, ident));
  offset = static_cast<int32_t>(AnswerInt(results, 3, offset));
}

// ---- children, generated values, custom properties --------------------------------------

bool TNetSynchronizer::AddChild(TReferentItem* item, int32_t childIdent) {
  // A failed call raises here, while DeleteChild reports it as false.
  TArrayOfConst args{CollectionName(), item->GetIdent(), ReferenceManagerName(), childIdent};
  TArrayOfConst results;
  if (!RPCWArgsVarRecOnServ(item, "RefAddChild", args, results, NetSyncShortTimeout(), nullptr))
    RaiseRemoteCallFailure(FServerName, "RefAddChild");
  FreeAnswerObjects(results, nullptr);
  return AnswerFlag(results, 0, true);
}

bool TNetSynchronizer::DeleteChild(TReferentItem* item, int32_t childIdent) {
  TArrayOfConst args{CollectionName(), item->GetIdent(), ReferenceManagerName(), childIdent};
  TArrayOfConst results;
  if (!RPCWArgsVarRecOnServ(item, "RefDeleteChild", args, results, NetSyncShortTimeout(), nullptr)) return false;
  FreeAnswerObjects(results, nullptr);
  return AnswerFlag(results, 0, true);
}

int32_t TNetSynchronizer::Generate(TStringList* params) {
  TArrayOfConst args{CollectionName(), params ? params->Text() : std::string()};
  TArrayOfConst results;
  if (!Call("RefGenerator", args, results, NetSyncShortTimeout())) RaiseRemoteCallFailure(FServerName, "RefGenerator");
  FreeAnswerObjects(results, nullptr);
  // The list is replaced only if the server sent one back; otherwise the caller's parameters stay
  // as they were.
  if (params && results.size() > 1) params->SetText(AnswerText(results, 1));
  return static_cast<int32_t>(AnswerInt(results, 0, 0));
}

bool TNetSynchronizer::SetCustomProperty(const std::string& server, int16_t property, int32_t value,
                                         const std::string& text, const TArrayOfConst& extra, uint32_t timeoutMs) {
  TArrayOfConst args{int32_t{property}, value, text};
  // Extra arguments follow the three fixed ones, so the server finds the first of them at position
  // 3.
  for (const TVarRec& v : extra) args.Append(v);
  TArrayOfConst results;
  const std::string target = server.empty() ? FServerName : UpperCase(server);
  if (!Call("RPCRefSetCustProp", args, results, timeoutMs, nullptr, target))
    RaiseRemoteCallFailure(target, "RPCRefSetCustProp");
  FreeAnswerObjects(results, nullptr);
  return AnswerFlag(results, 0, false);
}

// Reports failure through the fields of call and not by an exception. Objects in call.Results are
// not freed here and pass to the caller.
bool TNetSynchronizer::CallCustom(TCustomCall& call) {
  // Cleared first, so a reused call shows no error from an earlier run.
  call.ErrorCode = 0;
  call.LastKernelCode = 0;
  call.ErrorText.clear();
  const bool ok = call.Item ? RPCWArgsVarRecOnServ(call.Item, call.Function, call.Args, call.Results, call.TimeoutMs,
                                                   nullptr)
                            : Call(call.Function, call.Args, call.Results, call.TimeoutMs);
  if (ok) return true;
  call.ErrorCode = kestrix::LastRemoteErrorCode();
  // The error stack may be empty even after a failure, so its size is checked before position 0 is
  // read.
  call.LastKernelCode = ErrorsInStack() > 0 ? ErrorInStackPos(0) : 0;
  call.ErrorText = LastErrorMessage();
  return false;
}

// ---- rights and connection -------------------------------------------------------------

bool TNetSynchronizer::CheckRight(int32_t right, const std::string& station) {
  return kestrix::CheckSecurity(right, station);
}

void TNetSynchronizer::CheckRightRaising(int32_t right, const std::string& station) {
  if (!CheckRight(right, station))
    RaiseRefError(610, "You should have the right '%s' to perform this operation.", {std::to_string(right)});
}

// Without a server name there is nothing to be cut off from, so this counts as connected.
bool TNetSynchronizer::IsConnected() { return FServerName.empty() || kestrix::IsConnected(FServerName); }

void TNetSynchronizer::Disconnect() {
  // Asks the kernel and not the method above, which also says true when there is no server to
  // disconnect from.
  if (!FServerName.empty() && kestrix::IsConnected(FServerName)) kestrix::Disconnect(FServerName);
}

void TNetSynchronizer::InternalRefWriteRecord(TReferentItem* item, int32_t ident, bool notify, bool needBeLocked,
                                              bool autoUnlock, const std::string& station) {
  // The right is checked for station before the inherited write, so a refusal raises while the
  // record is still unchanged.
  CheckRightRaising(Collection()->UpdateRight, station);
  TRefSynchronizer::InternalRefWriteRecord(item, ident, notify, needBeLocked, autoUnlock, station);
}

// ---- received events -------------------------------------------------------------------

void DispatchEvent(const uint8_t* block, size_t size) {
  std::unique_ptr<TRefEventUserInfo> event = ReadEvent(block, size);
  TReferentCollection* c = GetReferenceByName(event->CollectionName, false, false);
  // An event may come before its collection has finished loading. Later events wait behind it on
  // the events task, which keeps their order.
  while (c && !c->IsLoaded()) {
    if (RefManager().Stopping) return;
    TaskSleep(50);
    // Looked up again after every sleep, since the collection may have been removed or replaced
    // meanwhile and the old pointer may be dead.
    c = GetReferenceByName(event->CollectionName, false, false);
  }
  // No collection of that name is registered here, so the event has no receiver.
  if (!c) return;
  auto* sync = dynamic_cast<TNetSynchronizer*>(c->Synchronizer());
  // Only the number the collection listens to counts (a server's earlier
  // number, another server's): the rest is dropped.
  if (!sync || sync->ListenedEventNumber() == 0 || EventBlockNumber(block, size) != sync->ListenedEventNumber()) return;
  c->ProcessEvent(EventBlockSender(block, size), *event);
}

}  // namespace qv
