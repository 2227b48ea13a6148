/*
 * Takes connected sockets passed in by HTTPConnectHandler and gives them to an accept loop as if
 * they had arrived on a listening socket. The handler queues a socket and sets an event; Accept,
 * called with a binding's made-up handle, takes one socket from the queue, while for any other
 * handle it does an ordinary TCP accept. Queue, list of listening bindings and event are one
 * shared state under one lock, created by InitHTTPHandOverModule, which must run before a listener
 * starts. THTTPHandOverListener runs the loop on its own thread and passes each socket to its
 * callback.
 */
#include "remote/http/httphandover.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "base/errors/coded.h"
#include "base/object/textutils.h"
#include "platform/mutex.h"
#include "platform/socket.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

constexpr int32_t kLogHandOver = 12;
// How long an accept waits for the event before it looks at its binding again.
constexpr auto kAcceptWait = std::chrono::milliseconds(125);
constexpr char kSocketTransport[] = "Sockvane.DLL";

// The queue, the list of listening bindings and the hand-over event.
struct THandOverState {
  platform::TMutex Lock;
  platform::TCondVar Changed;
  std::vector<int> Listening GUARDED_BY(Lock);
  std::deque<int> Queue GUARDED_BY(Lock);
  bool Signalled GUARDED_BY(Lock) = false;  // the manual-reset event

  THandOverState() {
    platform::TLockGuard g(Lock);
    Listening.reserve(5);
  }
  // The flag stays set after the notify, so a waiter that arrives later still sees the event; it
  // lasts until an accept finds the queue empty or DropHandedOverSockets resets it.
  void Signal() REQUIRES(Lock) {
    Signalled = true;
    Changed.notify_all();
  }
  bool IsListening(int handle) const REQUIRES(Lock) {
    return std::find(Listening.begin(), Listening.end(), handle) != Listening.end();
  }
};

// Waits up to d for the event (the lock held on entry and on return).
void WaitSignalled(THandOverState& st, platform::TUniqueLock<platform::TMutex>& l, std::chrono::milliseconds d)
    REQUIRES(st.Lock) {
  // The deadline is fixed once, so wake-ups without the event don't lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + d;
  while (!st.Signalled && st.Changed.wait_until(l, deadline) != std::cv_status::timeout) {
  }
}

platform::TMutex gStateLock;
std::shared_ptr<THandOverState> gState GUARDED_BY(gStateLock);

// Hands out a shared reference: a caller already waiting on the state keeps it alive when
// DoneHTTPHandOverModule drops the global one. Null before init and after done.
std::shared_ptr<THandOverState> State() {
  platform::TLockGuard g(gStateLock);
  return gState;
}

// Names of hand-over bindings: far above any descriptor number, so that an
// accept never takes one for an ordinary listening socket.
std::atomic<int> gNextBindingHandle{0x40000000};

}  // namespace

void HTTPConnectHandler(const char* library, int socket, intptr_t, intptr_t, bool& taken) {
  LogMessage(kLogHandOver, "HTTPConnectHandler: New connect from Kestrix.dll");
  // Every early return leaves the socket with the caller; only once it is queued does taken become
  // true and ownership pass to the queue.
  taken = false;
  if (!library || !SameText(library, kSocketTransport)) return;
  auto st = State();
  if (!st) return;
  platform::TLockGuard g(st->Lock);
  st->Queue.push_back(socket);
  st->Signal();
  taken = true;
}

void InitHTTPHandOverModule() {
  platform::TLockGuard g(gStateLock);
  if (!gState) gState = std::make_shared<THandOverState>();
}

void DoneHTTPHandOverModule() {
  std::shared_ptr<THandOverState> st;
  {
    platform::TLockGuard g(gStateLock);
    // From here new callers get no state, while those already holding it are woken below and find
    // their binding gone from the list.
    st = std::move(gState);
  }
  if (!st) return;
  platform::TLockGuard g(st->Lock);
  for (int s : st->Queue) platform::CloseSocket(s);
  st->Queue.clear();
  st->Listening.clear();
  st->Signal();
}

int DropHandedOverSockets() {
  auto st = State();
  if (!st) return 0;
  std::deque<int> left;
  {
    platform::TLockGuard g(st->Lock);
    left.swap(st->Queue);
    st->Signalled = false;
  }
  // The sockets are closed outside the lock, so accepts and new hand-overs don't wait for it.
  for (int s : left) platform::CloseSocket(s);
  return static_cast<int>(left.size());
}

bool HTTPHandOverSignalled() {
  auto st = State();
  if (!st) return false;
  platform::TLockGuard g(st->Lock);
  return st->Signalled;
}

// ---- the hand-over binding --------------------------------------------------------------------

TqvListenIdSocketHandle::TqvListenIdSocketHandle() : FHandle(gNextBindingHandle.fetch_add(1)) {}

TqvListenIdSocketHandle::~TqvListenIdSocketHandle() { Close(); }

void TqvListenIdSocketHandle::Listen(int) {
  auto st = State();
  if (!st) return;
  platform::TLockGuard g(st->Lock);
  if (!st->IsListening(FHandle)) st->Listening.push_back(FHandle);
}

void TqvListenIdSocketHandle::Close() {
  auto st = State();
  if (!st) return;
  platform::TLockGuard g(st->Lock);
  st->Listening.erase(std::remove(st->Listening.begin(), st->Listening.end(), FHandle), st->Listening.end());
  // Wakes an accept waiting on this binding so that it sees the removal at once instead of after
  // its timeout.
  st->Signal();
}

bool TqvListenIdSocketHandle::Select(int timeoutMs) {
  auto st = State();
  if (!st) return false;
  platform::TUniqueLock l(st->Lock);
  if (!st->Queue.empty()) return true;
  WaitSignalled(*st, l, std::chrono::milliseconds(timeoutMs));
  // True means the event is set, which a Close also does, so it doesn't promise a queued socket.
  return st->Signalled;
}

bool TqvListenIdSocketHandle::Listening() const {
  auto st = State();
  if (!st) return false;
  platform::TLockGuard g(st->Lock);
  return st->IsListening(FHandle);
}

// ---- the accepting handle ---------------------------------------------------------------------

TqvAcceptIdSocketHandle::~TqvAcceptIdSocketHandle() { Reset(); }

void TqvAcceptIdSocketHandle::Reset() {
  if (FHandle >= 0) platform::CloseSocket(FHandle);
  FHandle = -1;
  PeerIP.clear();
  PeerPort = 0;
  LocalIP.clear();
  LocalPort = 0;
}

// Ownership passes to the caller: with FHandle at -1, neither Reset nor the destructor closes the
// socket.
int TqvAcceptIdSocketHandle::Release() {
  const int s = FHandle;
  FHandle = -1;
  return s;
}

bool TqvAcceptIdSocketHandle::Accept(int listeningSocket) {
  auto st = State();
  if (!st) return false;
  bool handOver;
  {
    platform::TLockGuard g(st->Lock);
    handOver = st->IsListening(listeningSocket);
  }
  if (!handOver) {
    std::string peer;
    uint16_t peerPort = 0;
    bool transient = false;
    const int s = platform::TcpAccept(listeningSocket, peer, peerPort, transient);
    LogFormatted(kLogHandOver, "TqvAcceptIdSocketHandle.Accept new connect from listening socket %.8x, Result=%d",
                 {listeningSocket, int32_t(s >= 0)});
    if (s < 0) return false;
    Reset();
    FHandle = s;
    PeerIP = peer;
    PeerPort = peerPort;
    platform::LocalAddressV4(s, LocalIP, LocalPort);
    return true;
  }
  LogFormatted(kLogHandOver, "TqvAcceptIdSocketHandle.Accept for %.8x, socket in listening list", {listeningSocket});
  int taken = -1;
  for (;;) {
    bool got = false;
    {
      // Test, removal and reset under one lock: the event goes off only
      // when the queue is really empty.
      platform::TLockGuard g(st->Lock);
      if (!st->Queue.empty()) {
        taken = st->Queue.front();
        st->Queue.pop_front();
        got = true;
      }
      // With two sockets queued, the first accept leaves one and the event stays set, so the next
      // accept need not wait; the second empties the queue and resets it.
      if (st->Queue.empty()) st->Signalled = false;
    }
    if (got) {
      if (!platform::SetBlocking(taken)) {
        // Not a socket we can serve: it leaves the queue, closed.
        platform::CloseSocket(taken);
        // The -1 makes this call return false although the binding still listens, so callers must
        // check Listening before giving up.
        taken = -1;
      }
      break;
    }
    bool listening;
    {
      platform::TUniqueLock l(st->Lock);
      // Another accept may reset the event set by a Close before this one sees it; the 125 ms
      // limit makes it check the list anyway.
      WaitSignalled(*st, l, kAcceptWait);
      listening = st->IsListening(listeningSocket);
      if (!listening) st->Signal();  // the other waiters look again too
    }
    if (!listening) {
      LogFormatted(kLogHandOver, "TqvAcceptIdSocketHandle.Accept for %.8x, now socket not in listening list, Result=0",
                   {listeningSocket});
      return false;
    }
  }
  LogFormatted(kLogHandOver, "TqvAcceptIdSocketHandle.Accept for %.8x, accepted socket %.8x", {listeningSocket, taken});
  Reset();
  if (taken < 0) return false;
  FHandle = taken;
  platform::LocalAddressV4(taken, LocalIP, LocalPort);
  platform::PeerAddressV4(taken, PeerIP, PeerPort);
  LogFormatted(kLogHandOver, "TqvAcceptIdSocketHandle.Accept for %.8x, OK!", {listeningSocket});
  return true;
}

// ---- a server's hand-over listener ------------------------------------------------------------

THTTPHandOverListener::THTTPHandOverListener(std::function<void(int socket)> adopt) : FAdopt(std::move(adopt)) {}

THTTPHandOverListener::~THTTPHandOverListener() { Stop(); }

void THTTPHandOverListener::Start() {
  if (FThread.joinable()) return;
  FBinding.Bind();
  // Must come before the thread starts: an unlisted handle would be treated as an ordinary socket
  // by Accept, and the loop would end.
  FBinding.Listen();
  FThread = std::thread([this] {
    for (;;) {
      TqvAcceptIdSocketHandle accepted;
      try {
        if (accepted.Accept(FBinding.Handle()))
          FAdopt(accepted.Release());
        else if (!FBinding.Listening())
          return;
      } catch (...) {  // catch-all: no throw
        // A connection that could not be served is closed with its handle;
        // the binding goes on taking the next one.
      }
    }
  });
}

void THTTPHandOverListener::Stop() {
  // Closing comes before the join, because the loop ends only once its binding no longer listens.
  // The callback must not call this, as a thread can't join itself.
  FBinding.Close();
  if (FThread.joinable()) FThread.join();
}

}  // namespace qv
