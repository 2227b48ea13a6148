#pragma once
// The inside of the network kernel, shared by its files: the connection
// (TConn), the node (TKestrixNode::Impl), the kernel's messages and the
// process-wide state they use. Only the kernel's own files include it.
//
//   kestrixnode.cpp    the node's life (start, stop), the process's kernel
//   kestrixframes.cpp  a connection's frames: writing, signing, reading
//   kestrixlink.cpp    connections: accepting, dialling, the handshake
//   kestrixserve.cpp   the reader's loop and the calls it serves
//   kestrixcall.cpp    outgoing calls and the caller's wait
//   kestrixevents.cpp  subscriptions and events
//   keyfile.cpp        the installation's key file
//
// What every call or frame passes through stays here, inline.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "kernel/dispatcher.h"
#include "kernel/kestrix.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/socket.h"

namespace qv::kestrix {

// ---- messages (kestrix.cpp) -----------------------------------------------------------
extern tErrorDescriptor erConnected, erClosed, erCallFailed, erUnreachable, erTimeout, erPeerRefused, erMalformed,
    erNotInit, erLost, erKeyFile, erRemoteRaised, erRemoteRaisedServing, erHandlerFailed, erEventHandlerFailed, erArguments,
    erDropped, erCallDroppedTop, erStopLeft;

// Processes one message without raising (its code goes on the thread's chain).
void Report(tErrorDescriptor& d, std::initializer_list<TConstArg> args);
void ReportRemoteCode(int32_t code, const std::string& text);

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

inline std::string CutName(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// About the bytes of tagged values on the wire (texts by their length), so
// that a frame body is allocated once rather than grown.
inline size_t TaggedBytesHint(TOpenArray args) {
  size_t n = 4;
  for (const TVarRec& v : args) {
    n += 11;
    if (v.VType == vtAnsiString && v.VAnsiString) n += v.VAnsiString->size();
  }
  return n;
}

// What an unauthenticated peer claims goes to the log only as printable text.
inline std::string Printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

// ---- process-wide state -------------------------------------------------------------------
// The task hooks are read on every call and set a few times in a process's
// life: readers take a pointer, setters publish a new set and keep the old
// ones (a wait may still run through them; SetKernelTaskHooks).
inline std::atomic<const TKernelTaskHooks*> gHooks{nullptr};
inline const TKernelTaskHooks& Hooks() {
  static const TKernelTaskHooks kNone;
  const TKernelTaskHooks* h = gHooks.load(std::memory_order_acquire);
  return h ? *h : kNone;
}

inline thread_local std::string tRemoteError;         // ReadParamObjMem
inline thread_local const void* tReaderOf = nullptr;  // the node whose connection this thread reads
inline thread_local TKestrixNode::Impl* tWorkerOf = nullptr;  // the node whose calls this thread serves
inline thread_local bool tStandIn = false;  // ... as a worker started in a waiting call's place
inline thread_local const void* tServingOf = nullptr;  // the node whose call this thread serves now
// The node whose call this reader thread runs itself (Impl::ServeOnReader).
inline thread_local TKestrixNode::Impl* tInlineOf = nullptr;
struct TConn;
inline thread_local TConn* tInlineConn = nullptr;  // ... and the connection it came on

// The loopback transport: nodes of this process by upper-case name.
inline platform::TMutex gLoopLock;
inline std::map<std::string, std::weak_ptr<TKestrixNode::Impl>> gLoopNodes GUARDED_BY(gLoopLock);

// The program's stop check (SetProgramStopCheck); looked at by waiting
// callers between their slices of waiting, not on every frame.
inline std::atomic<bool (*)()> gStopCheck{nullptr};
inline bool ProgramStopAsked() {
  bool (*f)() = gStopCheck.load(std::memory_order_acquire);
  return f && f();
}

// Thread starts; tests make the next ones fail.
inline std::atomic<int> gFailThreadStarts{0};
// The node threads of the process still running: a stop may leave one stuck
// in a handler, holding its node, and it goes only when that handler returns.
inline std::atomic<int> gThreadsRunning{0};
template <class F>
std::thread StartThread(F&& f) {
  if (gFailThreadStarts.load(std::memory_order_relaxed) > 0 && gFailThreadStarts.fetch_sub(1) > 0)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "cannot start a thread");
  struct TCounted {
    TCounted() { gThreadsRunning.fetch_add(1, std::memory_order_relaxed); }
    ~TCounted() { gThreadsRunning.fetch_sub(1, std::memory_order_release); }
  };
  auto counted = std::make_shared<TCounted>();
  return std::thread([counted = std::move(counted), f = std::forward<F>(f)]() mutable {
    {
      // What the thread holds (its node among it) goes before it counts as ended.
      auto run = std::move(f);
      run();
    }
    counted.reset();
  });
}

// The bytes held by served calls across the process: a call frame takes its
// length before its body is read and gives it back once answered.
inline std::atomic<uint64_t> gCallBudget{kDefaultCallMemoryBudget};
inline std::atomic<uint64_t> gCallBytes{0};
inline bool TakeCallBytes(uint64_t n) {
  uint64_t cur = gCallBytes.load(std::memory_order_relaxed);
  do {
    if (cur + n > gCallBudget.load(std::memory_order_relaxed)) return false;
  } while (!gCallBytes.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
  return true;
}
// Owns a share of the budget; gives it back when destroyed.
struct TCallBytes {
  uint64_t N = 0;
  TCallBytes() = default;
  explicit TCallBytes(uint64_t n) : N(n) {}
  TCallBytes(const TCallBytes&) = delete;
  TCallBytes& operator=(const TCallBytes&) = delete;
  ~TCallBytes() {
    if (N) gCallBytes.fetch_sub(N, std::memory_order_relaxed);
  }
};

// ---- socket helpers ----------------------------------------------------------------------------
inline bool SplitHostPort(const std::string& s, std::string& host, std::string& port) {
  size_t c = s.rfind(':');
  if (c == std::string::npos || c == 0 || c + 1 >= s.size()) return false;
  host = s.substr(0, c);
  port = s.substr(c + 1);
  return port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5;
}

// Sockets wait in real time: a manual clock of a test must not stop a wait
// for a peer that never answers.
inline int64_t NowMs() { return platform::RealNowMs(); }

// A caller's wait for its answer. The reader fills it while it holds the
// connection's PendLock, so a caller that finds its slot gone from the map
// knows it is filled; it wakes the caller after letting go of every lock.
//
// A caller that waits may also read the connection itself (see TConn): it
// then needs no other thread to hand its answer over.
struct TSlot {
  // For the next call of the same caller (Impl::Request).
  void Reset() EXCLUDES(M) {
    platform::TLockGuard l(M);
    Done.store(false, std::memory_order_relaxed);
    Lost = Turn = Promoted = ByOwner = false;
    Type = 0;
    Body.clear();
  }
  platform::TMutex M;
  platform::TCondVar CV;
  std::atomic<bool> Done{false};  // set under M; a reader may look without it
  bool Lost GUARDED_BY(M) = false;
  bool Turn GUARDED_BY(M) = false;  // the read turn was handed to this caller
  // The same, for the hander: under the connection's RdLock (TConn::PassTurn,
  // AwaitAnswer), which the analysis cannot name from here.
  bool Promoted = false;
  uint8_t Type GUARDED_BY(M) = 0;
  std::string Body GUARDED_BY(M);
  // The answer was put here by the waiting caller itself, which read it
  // (TConn::Complete): no other thread has touched the slot, and its owner
  // takes the answer without the lock. The owner's alone.
  bool ByOwner = false;
  // The owner's access once the slot is its own again (after ByOwner).
  uint8_t& OwnType() NO_THREAD_SAFETY_ANALYSIS { return Type; }
  std::string& OwnBody() NO_THREAD_SAFETY_ANALYSIS { return Body; }
  bool& OwnLost() NO_THREAD_SAFETY_ANALYSIS { return Lost; }
  bool& OwnTurn() NO_THREAD_SAFETY_ANALYSIS { return Turn; }
};
// The slot whose caller reads the connection on this thread (Impl::ReadForAnswer).
inline thread_local TSlot* tReadingFor = nullptr;

// A frame waiting to be written.
struct TOutFrame {
  uint8_t Head[kFrameHeaderSize];
  uint8_t Mac[kMacSize];
  bool Signed = false;
  std::string Body;
  // Run by the writer once the frame has been written whole (an answer's
  // TCallContext::OnAnswerSent); dropped unrun with a frame that is not.
  TAnswerSentProc Sent;
};

// ======================================================================================
// A connection: one socket, both directions, frames with request numbers.
//
// The descriptor belongs to the connection object and is closed only when
// the last holder lets go: whoever sends holds the object, so a send never
// reaches a descriptor number that was reused meanwhile. Ending a
// connection early is a shutdown, which wakes its reader and its senders.
//
// Sending: a sender queues its frame; the first one finds nobody writing,
// becomes the writer and writes everything queued meanwhile in one gathered
// write, signing each frame in the order it goes out. Receiving: one thread
// at a time holds the read turn and reads through a buffer, so that a small
// frame (header, body and MAC) usually takes one read. A caller waiting for
// its answer takes the turn when it is free and reads until its answer is
// there (its answer then needs no hand-off from another thread), acting on
// every other frame as the reader would; when it is done it hands the turn
// to another waiting caller. The connection's reader thread takes the turn
// only after a quiet spell without reading callers, and reads frames too
// large for the buffer, which a caller leaves to it.
// ======================================================================================
struct TConn {
  static constexpr size_t kInBuffer = 64 * 1024;
  static constexpr size_t kMaxQueuedOut = 32u << 20;  // senders wait while more is queued
  static constexpr int kMaxIov = platform::kMaxSendPieces;

  int Fd = -1;
  bool Outgoing = false;
  bool Loopback = false;
  std::string PeerName;  // upper case, once authenticated (Impl::NamePeer)
  // What the configuration grants the peer, looked up once with its name:
  // every call that comes on the connection carries it (Impl::CallContext).
  bool PeerOwn = true;
  const std::set<std::string>* PeerRights = nullptr;
  int32_t PeerUserId = 0;
  std::string PeerAddress;
  uint16_t PeerPort = 0;
  int64_t Accepted = 0;
  // Until authenticated, every read ends at this moment (the reader's own).
  int64_t Deadline = platform::kNever;
  std::atomic<bool> Authed{false};
  std::atomic<bool> Closed{false};

  // Sending (the writer alone signs and writes).
  platform::TMutex OutLock;
  platform::TCondVar OutCV;
  std::vector<TOutFrame> Out GUARDED_BY(OutLock);
  std::vector<TOutFrame> Batch;  // the writer's alone (kWriting)
  size_t OutBytes GUARDED_BY(OutLock) = 0;
  // Who writes and what waits: kWriting while a sender is the writer, plus
  // kQueuedOne for every frame in Out. The count changes under OutLock
  // only; a lone sender (nothing queued, nobody writing) becomes the writer
  // and lets go again without the lock, by exchanging 0 and kWriting.
  static constexpr uint32_t kWriting = 1, kQueuedOne = 2;
  std::atomic<uint32_t> OutState{0};
  bool Writing() const { return (OutState.load(std::memory_order_acquire) & kWriting) != 0; }
  std::atomic<bool> Deferred{false};  // a frame was queued with `defer`
  uint64_t SendSeq = 0;
  THmacSha256 MacSend;

  // Receiving (the reader alone).
  std::unique_ptr<char[]> In{new char[kInBuffer]};
  size_t InPos = 0, InEnd = 0;
  uint64_t RecvSeq = 0;
  THmacSha256 MacRecv;

  // The read turn. Lock order: RdLock before a slot's lock.
  //
  // In one word: who holds the turn, whether its holder offers it (see the
  // offer below), how many callers wait in Followers, how many callers read
  // when the turn comes to them, and how many callers' waits began (the
  // reader thread waits for a quiet spell without any). A caller that finds
  // the turn free (or offered) takes it, reads its answer and lets the turn
  // go with one exchange each, and a reader thread offers the turn and takes
  // the offer back the same way, all without RdLock. Handing the turn to a
  // follower or to a reader thread goes under RdLock. The follower count
  // changes under RdLock only, and a follower joins only while the turn is
  // held (by an exchange that checks it): so a holder that lets the turn go
  // by an exchange that expects no followers never leaves one waiting.
  static constexpr uint64_t kTurnHeld = 1;
  static constexpr uint64_t kTurnOffered = 2;  // with kTurnHeld only
  static constexpr uint64_t kFollowerOne = uint64_t{1} << 8;    // bits 8..23
  static constexpr uint64_t kFollowerMask = uint64_t{0xffff} << 8;
  static constexpr uint64_t kCallerOne = uint64_t{1} << 24;     // bits 24..39
  static constexpr uint64_t kCallerMask = uint64_t{0xffff} << 24;
  static constexpr uint64_t kCallerTurnOne = uint64_t{1} << 40;  // bits 40..63, wrapping
  std::atomic<uint64_t> TurnWord{0};
  static uint64_t ReadingCallers(uint64_t w) { return (w & kCallerMask) / kCallerOne; }
  static uint64_t CallerTurns(uint64_t w) { return w / kCallerTurnOne; }
  // Takes the turn when it is offered (it stays held, by the taker now).
  bool TakeOffer() {
    uint64_t w = TurnWord.load(std::memory_order_relaxed);
    while (w & kTurnOffered)
      if (TurnWord.compare_exchange_weak(w, w & ~kTurnOffered, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    return false;
  }
  // Takes the turn when nobody holds it.
  bool TryTakeTurn() {
    uint64_t w = TurnWord.load(std::memory_order_relaxed);
    while (!(w & kTurnHeld))
      if (TurnWord.compare_exchange_weak(w, w | kTurnHeld, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    return false;
  }
  platform::TMutex RdLock;
  platform::TCondVar RdCV;          // the reader thread waits here
  bool ReaderTurn GUARDED_BY(RdLock) = false;   // handed to the reader thread (a large frame)
  std::deque<TSlot*> Followers GUARDED_BY(RdLock);  // callers waiting for the turn, first come first
  // A reader thread that has read a call runs it itself and hands the turn
  // on (to a waiting caller or to the connection's other reader thread, the
  // partner, started at the first such call); the reader threads waiting
  // for the turn, and whether the partner was started (or failed to start).
  // Changed under RdLock; read without it by the holder that offers the turn.
  std::atomic<int> IdleReaders{0};
  bool PartnerStarted GUARDED_BY(RdLock) = false;
  // The turn handed on without a wake-up: a reader thread running a call it
  // read offers the turn (the turn stays held) instead of waking the idle
  // reader thread, since most calls are over before that thread would be
  // running. A caller of ours that wants to read takes the offer at once;
  // the idle reader thread takes it on its next look (it looks at least
  // every quiet spell, and is woken at once when the call starts to wait,
  // TCallWaitScope); when nobody has taken it by the call's end, the thread
  // that offered it reads on. The offer is kTurnOffered in TurnWord.
  // Calls of this connection posted to the workers and not yet started: a
  // call runs on the reader only when none is, so that calls start in the
  // order they came. Raised by the turn's holder alone.
  std::atomic<int> Posted{0};
  std::string ReadFailure GUARDED_BY(RdLock);   // what a reading caller found wrong; the reader reports it

  // The calls waiting for their answers: few at a time (callers beyond the
  // first go to spare connections), so a list searched in turn, which keeps
  // its room from call to call.
  platform::TMutex PendLock;
  using TPendingList = std::vector<std::pair<uint32_t, std::shared_ptr<TSlot>>>;
  TPendingList Pending GUARDED_BY(PendLock);
  std::shared_ptr<TSlot> TakePending(uint32_t id) REQUIRES(PendLock) {
    for (auto& e : Pending)
      if (e.first == id) {
        std::shared_ptr<TSlot> s = std::move(e.second);
        e = std::move(Pending.back());
        Pending.pop_back();
        return s;
      }
    return nullptr;
  }
  std::atomic<uint32_t> NextId{1};
  platform::TMutex SubLock;
  std::map<int32_t, int> Subscribed GUARDED_BY(SubLock);  // events this peer listens to on us
  // Calls of this peer being served: one count for every connection of the
  // same station, set once it has authenticated.
  std::shared_ptr<std::atomic<int>> InFlight = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> Callers{0};  // our callers waiting for an answer on it
  // The reading caller's spin (see kSpinNs): calls left that do not spin,
  // and the spins in a row that ended without data.
  std::atomic<int> SpinSkip{0};
  std::atomic<int> SpinMisses{0};

  ~TConn() {
    if (Fd >= 0) platform::CloseSocket(Fd);
  }

  // Queues a frame and writes the queue unless another sender is writing
  // it. False when the connection is closed or the write failed. With
  // `defer` the frame waits for the next send or Flush (the reader answers
  // a run of calls that came together with one write). `sent` runs once the
  // frame has been written whole, on the thread that writes it.
  bool Send(uint8_t type, uint32_t id, std::string body, bool defer = false, TAnswerSentProc sent = {})
      EXCLUDES(OutLock);

  // Writes what waits in the queue (unless a writer is at it).
  bool Flush() EXCLUDES(OutLock) {
    // Only deferred frames wait for a flush (every other sender writes its
    // own frame or leaves it to the writer), and only the reading thread
    // defers: it need not take the lock when it deferred nothing.
    if (!Deferred.load(std::memory_order_relaxed)) return !Closed;
    platform::TUniqueLock l(OutLock);
    Deferred.store(false, std::memory_order_relaxed);
    if (Writing() || Out.empty() || Closed) return !Closed;
    OutState.fetch_or(kWriting, std::memory_order_acq_rel);
    return WriteQueued(l);
  }

  // The caller holds OutLock and is the writer (kWriting set) until the
  // queue is empty; the lock comes back released. (The analysis cannot
  // follow a guard handed in by reference.)
  // `first`: a frame of the caller's own that goes out before the queue.
  // `ok`: false when the caller's own write already failed.
  bool WriteQueued(platform::TUniqueLock<platform::TMutex>& l, TOutFrame* first = nullptr,
                   bool ok = true) NO_THREAD_SAFETY_ANALYSIS;

  // Whether a whole frame waits in the read buffer.
  bool FrameBuffered(bool authed) const {
    if (InEnd - InPos < kFrameHeaderSize) return false;
    TFrameHeader h = DecodeFrameHeader(reinterpret_cast<const uint8_t*>(In.get() + InPos));
    return InEnd - InPos >= kFrameHeaderSize + uint64_t{h.Length} + (authed ? kMacSize : 0);
  }

  bool WriteBatch(TOutFrame* batch, size_t count);

  // ---- reading -------------------------------------------------------------------------
  // Waits until the socket has data, but not past the handshake's deadline.
  void WaitReadable() {
    if (Deadline == platform::kNever) return;
    for (;;) {
      int64_t left = Deadline - NowMs();
      if (left <= 0) throw EKernelWire("handshake not finished in time");
      if (platform::WaitReadable(Fd, static_cast<int>(std::min<int64_t>(left, 60000)))) return;
    }
  }

  // Reads until `need` bytes (at most the buffer) are buffered; false at the
  // end of the stream.
  bool Fill(size_t need) {
    if (InEnd - InPos >= need) return true;
    if (InPos == InEnd) InPos = InEnd = 0;
    if (InPos + need > kInBuffer) {
      std::memmove(In.get(), In.get() + InPos, InEnd - InPos);
      InEnd -= InPos;
      InPos = 0;
    }
    while (InEnd - InPos < need) {
      WaitReadable();
      ptrdiff_t k = platform::ReceiveSome(Fd, In.get() + InEnd, kInBuffer - InEnd);
      if (k <= 0) return false;
      InEnd += static_cast<size_t>(k);
    }
    return true;
  }

  // The header of the next frame; false at the end of the stream. Raises
  // EKernelWire for a frame longer than allowed.
  bool ReadHeader(TFrameHeader& h, uint8_t hb[kFrameHeaderSize], bool authed) {
    if (!Fill(kFrameHeaderSize)) return false;
    std::memcpy(hb, In.get() + InPos, kFrameHeaderSize);
    InPos += kFrameHeaderSize;
    h = DecodeFrameHeader(hb);
    uint32_t limit = authed ? kMaxFrameBody : kMaxHandshakeBody;
    if (h.Length > limit) throw EKernelWire("frame of " + std::to_string(h.Length) + " bytes");
    return true;
  }

  // The body (kept unless `keep` is false) and, once authenticated, the MAC,
  // checked over every byte. False at the end of the stream.
  bool ReadBody(const TFrameHeader& h, const uint8_t hb[kFrameHeaderSize], std::string& body, bool authed,
                bool keep);

  bool Receive(TFrameHeader& h, std::string& body, bool authed) {
    uint8_t hb[kFrameHeaderSize];
    return ReadHeader(h, hb, authed) && ReadBody(h, hb, body, authed, true);
  }

  void Shutdown() EXCLUDES(OutLock, RdLock);

  // ---- the read turn ----------------------------------------------------------------------
  // The thread that offered the turn takes it back, unless another took it.
  bool TakeBackOffer() { return TakeOffer(); }

  // A call run on the reader thread that offered the turn starts to wait:
  // the idle reader thread takes the turn now rather than on its next look.
  void WakeForOffer() EXCLUDES(RdLock) {
    platform::TLockGuard l(RdLock);
    if (TurnWord.load(std::memory_order_relaxed) & kTurnOffered) RdCV.notify_all();
  }

  // Gives the turn to the first waiting caller, or frees it.
  void PassTurn() REQUIRES(RdLock) {
    if (Followers.empty()) {
      TurnWord.fetch_and(~kTurnHeld, std::memory_order_release);
      return;
    }
    TSlot* f = Followers.front();
    Followers.pop_front();
    TurnWord.fetch_sub(kFollowerOne, std::memory_order_relaxed);
    f->Promoted = true;
    {
      platform::TLockGuard sl(f->M);
      f->Turn = true;
    }
    f->CV.notify_one();
  }

  // Makes room in the buffer for the next frame. False when that frame is
  // larger than the buffer: the reader thread reads it into its body.
  bool RoomForNextFrame() {
    if (InPos == InEnd) InPos = InEnd = 0;
    size_t need = kFrameHeaderSize;
    if (InEnd - InPos >= kFrameHeaderSize) {
      TFrameHeader h = DecodeFrameHeader(reinterpret_cast<const uint8_t*>(In.get() + InPos));
      need = kFrameHeaderSize + uint64_t{h.Length} + kMacSize;
      if (need > kInBuffer) return false;
    }
    if (InPos + need > kInBuffer) {
      std::memmove(In.get(), In.get() + InPos, InEnd - InPos);
      InEnd -= InPos;
      InPos = 0;
    }
    return true;
  }

  // Puts an answer into a waiting caller's slot. The caller is woken under
  // the slot's lock: once the caller has held that lock after its answer,
  // nothing here touches the slot again, and the caller may reuse it.
  // An answer read by its own caller needs neither the slot's lock nor a
  // wake-up: nobody else reaches the slot once it is out of the list.
  void Complete(uint32_t id, uint8_t type, std::string body) EXCLUDES(PendLock) {
    std::shared_ptr<TSlot> s;
    platform::TLockGuard l(PendLock);
    s = TakePending(id);
    if (!s) return;  // answered after its time-out
    if (s.get() == tReadingFor) {
      s->OwnType() = type;
      s->OwnBody() = std::move(body);
      s->ByOwner = true;
      s->Done.store(true, std::memory_order_release);
      return;
    }
    platform::TLockGuard sl(s->M);
    s->Type = type;
    s->Body = std::move(body);
    s->Done = true;
    s->CV.notify_one();
  }

  void FailPending() EXCLUDES(PendLock);
};
using TConnPtr = std::shared_ptr<TConn>;

// ======================================================================================
struct TKestrixNode::Impl : std::enable_shared_from_this<TKestrixNode::Impl> {
  TKestrixOptions Opts;
  std::string UName;
  int ListenFd = -1;
  uint16_t Port = 0;
  std::thread Acceptor;
  std::atomic<bool> Stopping{false};
  std::atomic<bool> Started{false};

  // Conns: every connection with a reader (authenticated or in its
  // handshake); a connection leaves it when its reader ends. ByName: the
  // connection used to reach a peer. Callers only look a name up.
  platform::TSharedMutex ConnLock;
  std::vector<TConnPtr> Conns GUARDED_BY(ConnLock);
  // Connections being opened (dialled, their handshake under way): a stop
  // shuts them down too, so that no opener waits out its handshake time.
  std::vector<TConnPtr> Opening GUARDED_BY(ConnLock);
  std::map<std::string, TConnPtr> ByName GUARDED_BY(ConnLock);
  // Spares: further connections to a station, for calls made while another
  // caller waits on its connection, so that the callers of one station do
  // not queue behind one reader on each side. Calls only: events and
  // subscriptions keep to the connection in ByName.
  struct TSpares {
    std::vector<TConnPtr> Conns;
    int Opening = 0;
    int64_t RetryAt = 0;  // after a spare could not be opened
  };
  std::map<std::string, TSpares> Spares GUARDED_BY(ConnLock);
  static constexpr size_t kMaxSpares = 7;
  static constexpr int64_t kSpareRetryMs = 10000;
  // Served calls per peer station, shared by its connections.
  std::map<std::string, std::shared_ptr<std::atomic<int>>> Loads GUARDED_BY(ConnLock);
  // The last refusal logged of each peer (its claimed name and address): a
  // peer that keeps trying is logged once per reason, again after it got
  // in. Bounded: a flood of made-up names starts the list anew.
  platform::TMutex RefusedLock;
  std::map<std::string, std::string> Refused GUARDED_BY(RefusedLock);
  static constexpr size_t kMaxRefusedPeers = 256;
  // Whether the refusal of who for why is to be logged (not logged before).
  bool NewRefusal(const std::string& who, const std::string& why);

  // Reader threads run detached; Stop waits until none is left, for at most
  // kStopThreadsMs: a reader stuck in a call that never returns is left
  // running (it holds the node) and named in the log.
  platform::TMutex ReadersLock;
  platform::TCondVar ReadersCV;
  int Readers GUARDED_BY(ReadersLock) = 0;
  // The acceptor and the workers, counted until their last statement (under
  // ReadersLock, woken through ReadersCV): Stop joins them when they have
  // ended within its bound and leaves them running otherwise.
  int Joinables GUARDED_BY(ReadersLock) = 0;  // the workers
  int Accepting GUARDED_BY(ReadersLock) = 0;  // the acceptor
  // Starts one of them, holding the node.
  template <class F>
  std::thread StartCounted(bool acceptor, F&& f) {
    auto count = [this, acceptor](int by) {
      platform::TLockGuard l(ReadersLock);
      (acceptor ? Accepting : Joinables) += by;
      ReadersCV.notify_all();
    };
    count(1);
    try {
      return StartThread([self = shared_from_this(), count, f = std::forward<F>(f)]() mutable {
        f();
        count(-1);
      });
    } catch (...) {
      count(-1);
      throw;
    }
  }

  // Served calls run on the reader thread that read them (which first hands
  // the read turn on; see HandOverTurn), else on a pool of workers; functions
  // the registry marks quick on the reader without handing the turn on.
  // Events run on one thread of their own, so that they reach the handlers
  // in the order they came.
  struct TJobQueue {
    platform::TMutex Lock;
    platform::TCondVar CV;
    std::deque<std::function<void()>> Jobs GUARDED_BY(Lock);
    // Jobs.size(), for a spinning worker to watch without the lock.
    std::atomic<size_t> Queued{0};
    // Workers looking for the next job awake (WorkerSpin).
    int Spinners GUARDED_BY(Lock) = 0;
    // When the spinning worker gave its CPU up, while it has not got it back
    // (0: it looks): a poster wakes a sleeper when that was long ago.
    std::atomic<int64_t> SpinnerAwayNs{0};
  };
  TJobQueue Calls, Events;
  std::vector<std::thread> Workers;
  // Calls whose handler waits for what other calls bring about (a device
  // lock held by another station) leave the pool while they wait
  // (TCallWaitScope): a worker is started in each one's place, so that the
  // configured number keeps serving calls, and the pool shrinks back as the
  // waits end (a worker over the number ends when it has nothing to do).
  int PoolSize = 0;                                    // the configured workers
  int PoolServing GUARDED_BY(Calls.Lock) = 0;          // workers not waiting
  int PoolWaiting GUARDED_BY(Calls.Lock) = 0;          // calls in a wait scope
  int PoolStandIns GUARDED_BY(Calls.Lock) = 0;         // detached workers still running
  platform::TCondVar PoolStandInsCV;
  static constexpr int kMaxWaitingCalls = 256;
  // Calls being served (on workers and readers): a stop lets them finish and
  // answer before it ends the connections, for at most kStopGraceMs, so
  // that a caller learns what became of its call.
  // Counted without a lock (every call passes here); Stop looks at the count
  // every few milliseconds and is woken once it drops while stopping.
  platform::TMutex ServingLock;  // lock-only: the stop's wait for the count to drop
  platform::TCondVar ServingCV;
  std::atomic<int> Serving{0};
  static constexpr int kStopGraceMs = 2000;
  // How long a stop waits for the node's threads (readers, the acceptor,
  // the workers, each kind in turn) once it has ended the connections.
  static constexpr int kStopThreadsMs = 1000;
  static constexpr size_t kMaxQueue = 4096;
  static constexpr int kMaxCallsPerPeer = 64;
  static constexpr size_t kMaxConnections = 256;      // authenticated ones
  static constexpr size_t kMaxHandshakes = 32;        // connections not yet authenticated
  static constexpr size_t kMaxHandshakesPerAddress = 8;
  static constexpr int kSendTimeoutMs = 30000;
  // A caller reading the connection looks at its deadline this often.
  static constexpr int kReceiveSliceMs = 10;

  // Subscriptions.
  struct TSub {
    uint32_t Handle;
    int32_t Event;
    std::string Server;  // upper case; our own name for our own events
    const void* Owner;
    TEventHandler Handler;
    int32_t Task = -1;
    bool Signal = false;
  };
  platform::TMutex SubLock;
  platform::TCondVar SubCV;
  std::map<uint32_t, TSub> Subs GUARDED_BY(SubLock);
  uint32_t NextHandle GUARDED_BY(SubLock) = 1;
  std::multimap<const void*, std::thread::id> Running GUARDED_BY(SubLock);  // handlers running now
  std::map<int32_t, std::set<std::string>> EventClients GUARDED_BY(SubLock);  // RegisterServerEvent

  // Read on every call, set rarely: published like the task hooks.
  platform::TMutex ProcsLock;
  std::vector<std::unique_ptr<TPersistentProcs>> ProcsKept GUARDED_BY(ProcsLock);
  std::atomic<const TPersistentProcs*> Procs{nullptr};
  std::atomic<TExtConnectCallback> ExtConnect{nullptr};

  // ---- life ----------------------------------------------------------------------
  bool Start();

  bool OpenListener();

  void Stop();

  // ---- workers ---------------------------------------------------------------------
  bool Post(std::function<void()> job, TJobQueue& q);
  bool Post(std::function<void()> job) { return Post(std::move(job), Calls); }
  bool PostEvent(std::function<void()> job) { return Post(std::move(job), Events); }
  void WorkerLoop(TJobQueue& q);
  // A worker of the calls; a stand-in was started in a waiting call's place.
  void CallWorkerLoop(bool standIn);
  // A call's wait scope on one of this node's workers: false when no more
  // calls may wait.
  // `pool`: the call runs on a worker of the pool (else on a reader thread,
  // which the pool does not miss).
  bool BeginCallWait(bool pool);
  void EndCallWait(bool pool);
  // After a job: looks for the next one awake for a while; true with it.
  bool WorkerSpin(TJobQueue& q, std::function<void()>& job);

  // ---- connections -------------------------------------------------------------------
  // Starts the connection's reader; false (with the reason) when no thread
  // can be had: the caller refuses the connection and the node goes on.
  bool StartReader(const TConnPtr& c, bool incoming, std::string& why);

  void RunReader(TConnPtr c, bool incoming);

  void Forget(const TConnPtr& c) EXCLUDES(ConnLock);

  void DropSpare(const TConnPtr& c) REQUIRES(ConnLock);

  std::shared_ptr<std::atomic<int>> LoadOf(const std::string& peer) REQUIRES(ConnLock);

  void AcceptLoop();

  // Takes a new connection into its handshake. Connections still in their
  // handshake have a small cap of their own, in all and per address; when it
  // is reached the oldest of them goes, so that slow peers can never keep a
  // station that authenticates at once from connecting.
  void AdoptIncoming(const TConnPtr& c);

  // Another protocol on our port (an HTTP request) goes to the callback.
  bool OfferToExtConnect(const TConnPtr& c);

  void ServeIncoming(const TConnPtr& c);

  void SetSessionKeys(TConn& c, const std::string& nonceC, const std::string& nonceS, bool client);

  TConnPtr Find(const std::string& upperName) EXCLUDES(ConnLock) {
    platform::TSharedLock l(ConnLock);
    auto it = ByName.find(upperName);
    return it != ByName.end() && !it->second->Closed ? it->second : nullptr;
  }

  // The connection the calling thread last called `server` on (spelt as
  // then), while it is open: a thread that keeps calling one station finds
  // it without the name's upper-casing and the node's lock. Calls only:
  // events and subscriptions keep to the station's connection of the moment.
  struct TLastCall {
    const Impl* Node = nullptr;
    std::string Server;
    std::weak_ptr<TConn> Conn;
  };
  static TLastCall& LastCall() {
    thread_local TLastCall last;
    return last;
  }
  TConnPtr CallerConnection(const std::string& server) {
    TLastCall& last = LastCall();
    if (last.Node != this || last.Server != server) return nullptr;
    TConnPtr c = last.Conn.lock();
    return c && !c->Closed ? c : nullptr;
  }
  TConnPtr RememberCallerConnection(const std::string& server, TConnPtr c) {
    if (c) {
      TLastCall& last = LastCall();
      last.Node = this;
      last.Server = server;
      last.Conn = c;
    }
    return c;
  }

  // Opens (or finds) the authenticated connection to a server. On failure
  // returns nullptr with the cause reported on the calling thread.
  TConnPtr Connect(const std::string& server, int timeoutMs) {
    std::string us = Upper(server);
    if (TConnPtr c = Find(us)) return c;
    return Open(server, us, timeoutMs, false);
  }

  // The connection a call goes on: the station's own unless another caller
  // waits on it; then an idle spare, or a new one while there are fewer
  // than kMaxSpares. A spare that cannot be opened leaves the call on the
  // station's connection and no error on the calling thread.
  TConnPtr CallConn(const TConnPtr& main, const std::string& server, int timeoutMs);

  // Dials a server and authenticates: the station's connection, or a spare.
  TConnPtr Open(const std::string& server, const std::string& us, int timeoutMs, bool spare);

  static int DialTcp(const std::string& address, int timeoutMs, std::string& why, std::string& peer,
                     uint16_t& peerPort);

  // Reads one authenticated frame and acts on it; false at the end of the
  // stream. Raises EKernelWire for a frame that ends the connection.
  // `byCaller`: a waiting caller reads (the peer's calls go to the workers).
  // `after` (reader threads only): what became of the read turn (see TTurnAfter).
  enum class TTurnAfter {
    Held,  // still this thread's
    Gone,  // the frame was a call this thread ran after another took the turn
    Kept,  // ... a call nobody took the turn during: still this thread's, and wanted by nobody
  };
  bool ReadFrame(const TConnPtr& c, bool byCaller, TTurnAfter* after = nullptr) {
    TFrameHeader h;
    uint8_t hb[kFrameHeaderSize];
    if (!c->ReadHeader(h, hb, true)) return false;
    // A call takes its bytes from the process's budget before its body
    // is read; past the budget the body is read past and "busy" answered.
    TCallBytes held;  // a call served here gives its share back on the way out
    bool keep = true;
    if (h.Type == ftCall) {
      uint64_t n = uint64_t{h.Length} + kFrameHeaderSize;
      if (TakeCallBytes(n)) held.N = n;
      else keep = false;
    }
    std::string body;
    if (!c->ReadBody(h, hb, body, true, keep)) return false;
    if (!keep) AnswerBusy(c, h.RequestId);
    else if (Handle(c, h, std::move(body), held, byCaller, after)) return true;  // the buffer may be another's now
    if (!c->FrameBuffered(true)) c->Flush();
    return true;
  }

  // The reader thread's turn: at once when it is handed over or when no
  // caller has read for a quiet spell (callers read while they wait). False
  // once the connection is closed.
  static bool TakeReaderTurn(TConn& c);

  void ReadLoop(const TConnPtr& c);

  // The turns of one reader thread until the connection closes; raises for
  // a frame that ends the connection.
  void ReadTurns(const TConnPtr& c);

  // The connection's second reader thread (see TConn::IdleReaders): reads
  // in turn with the first, and leaves the end of the connection to it.
  bool StartPartner(const TConnPtr& c);
  void RunPartner(TConnPtr c);

  // Called by the turn's holder with a call read: hands the turn to a
  // waiting caller or an idle reader thread (starting the partner when there
  // is none yet). False when nobody can take it: the call goes to the workers.
  bool HandOverTurn(const TConnPtr& c);

  // Runs a call on the reader thread that read it, once the turn is handed on.
  void ServeOnReader(const TConnPtr& c, uint32_t id, std::string body, TCallBytes& held);

  void AnswerBusy(const TConnPtr& c, uint32_t id);

  // Whether the call's function may run on the reader: the registry marks
  // such functions (they return at once and call no other station).
  bool IsQuickCall(std::string_view body);

  // A call posted to the workers takes `held` along. True when the frame was
  // a call run here after the read turn was handed on (`after` given).
  bool Handle(const TConnPtr& c, const TFrameHeader& h, std::string body, TCallBytes& held, bool byCaller = false,
              TTurnAfter* after = nullptr);

  static void CheckBlock(const std::string& b);

  // ---- requests ---------------------------------------------------------------------
  // Sends a request and waits on its own slot for the answer, which the
  // connection's reader puts there. Status: 0 answered, 1 timed out, 2
  // connection lost, kDropped the program's stop was asked for meanwhile (a
  // request made once it was waits kStopCallWaitMs at most).
  static constexpr int kDropped = 4;
  int Request(const TConnPtr& c, uint8_t type, std::string body, int timeoutMs, uint8_t& rtype,
              std::string& rbody);

  // Waits until the slot is answered, `until` passes or the connection
  // ends, reading the connection whenever the read turn comes to this caller.
  // `endAtStop`: the wait also ends when the program's stop is asked for
  // (Request: a wait that began before it).
  void AwaitAnswer(const TConnPtr& c, TSlot& slot, int64_t until, bool endAtStop);

  // Reads frames while holding the read turn, until the slot is answered.
  // 0: answered; 1: timed out; 2: the connection ended; kLargeFrame: the
  // next frame does not fit the buffer (the reader thread reads it).
  static constexpr int kLargeFrame = 3;
  int ReadForAnswer(const TConnPtr& c, TSlot& slot, int64_t until, bool endAtStop);
  // How often a waiting caller looks whether the program's stop was asked for.
  static constexpr int kStopLookMs = 50;

  // The first read of a caller that waits for its answer: reads that do not
  // wait, for at most kSpinNs (see there). kNothingYet when nothing came.
  static ptrdiff_t SpinRead(TConn& k);

  // A call's time-out is the bit pattern of an unsigned 32-bit value: 0 is
  // the default, all bits set (kNoCallTimeout) no limit.
  int Timeout(int ms) const { return ms != 0 ? ms : Opts.DefaultCallTimeoutMs; }
  // How long a call with time-out `to` may wait for its connection.
  int ConnectWait(int to) const { return to < 0 ? Opts.ConnectTimeoutMs : std::min(to, Opts.ConnectTimeoutMs); }
  // When a call with time-out `to` stops waiting for its answer; kNoDeadline
  // when it waits for as long as the answer takes.
  static constexpr int64_t kNoDeadline = INT64_MAX;
  static int64_t CallDeadline(int to) {
    return to == kNoCallTimeout ? kNoDeadline : NowMs() + static_cast<int64_t>(static_cast<uint32_t>(to));
  }

  // The call frame's body up to the arguments: kind, name, time-out.
  static TWireWriter CallHead(uint8_t kind, const std::string& fn, int timeoutMs, size_t argBytes);

  // The common path of both call kinds: `body` is the whole call frame's
  // body (CallHead and the arguments). On success `answer` views the
  // results inside `rbody`. On failure reports the causes and 217 on the
  // calling thread (as one protocol level) and returns false.
  bool Call(const std::string& server, const std::string& fn, std::string body, int to, std::string& rbody,
            std::string_view& answer);

  // Ends a failed call inside the protocol level the caller opened: 217 on
  // top, the level closed, and (for a failure here, not remote) an error
  // object that names the cause.
  // `dropped`: the call was dropped at the program's stop, which the message
  // on top says (a client sees that one).
  static void FinishFailure(const std::string& fn, const std::string& server, bool remote, bool dropped = false);

  static int32_t LastErrorInChain();

  // Puts the remote chain on the calling thread, oldest first, so that the
  // newest (the server's 232) ends up behind our 217.
  static void ReportRemoteChain(const TRemoteError& e, const std::string& fn, const std::string& server);

  // ---- serving -------------------------------------------------------------------------
  IServerDispatcher& Dispatcher() { return Opts.Dispatcher ? *Opts.Dispatcher : modvane::ProcessDispatcher(); }

  // `onReader`: the answer may wait for the reader's next flush.
  // `held`: the call's share of the memory budget, given back with the answer.
  void ServeCall(const TConnPtr& c, uint32_t id, std::string body, bool onReader = false,
                 TCallBytes* held = nullptr);

  // Who a call that came on c is from: the station as it authenticated, with
  // what the configuration grants it.
  TCallContext CallContext(const TConn& c) const;

  // Names an authenticated connection's peer (upper case), before its reader
  // serves a call on it.
  void NamePeer(TConn& c, const std::string& upperName) const;

  const TPersistentProcs& GetProcs() {
    static const TPersistentProcs kNone;
    const TPersistentProcs* p = Procs.load(std::memory_order_acquire);
    return p ? *p : kNone;
  }
  void SetProcs(const TPersistentProcs& procs) {
    platform::TLockGuard l(ProcsLock);
    ProcsKept.push_back(std::make_unique<TPersistentProcs>(procs));
    Procs.store(ProcsKept.back().get(), std::memory_order_release);
  }

  // ---- events ----------------------------------------------------------------------------
  std::string OwnOrUpper(const std::string& server) const;

  // Our own event: to our listeners of our own events and to every peer
  // that subscribed to it.
  void PublishOwn(std::string block);

  void SetSender(std::string& block) const;
  static int32_t EventNumber(const std::string& block);

  void DeliverLocal(const std::string& origin, const std::string& block) EXCLUDES(SubLock);
  // Our own events about a station (kStationGoneEvent for one whose last
  // connection ended, kStationConnectedEvent for one whose first opened):
  // its name at nameOffset. Posted to the events queue.
  void PublishStationEvent(int32_t event, size_t nameOffset, const std::string& station) EXCLUDES(SubLock);
  // Whether c is the only open authenticated connection of its peer.
  bool FirstOfPeer(const TConnPtr& c) REQUIRES(ConnLock);

  bool SubscribeRemote(const std::string& server, int32_t ev);

  void Resubscribe(const TConnPtr& c);

  bool AddSub(TSub s, uint32_t& handle) EXCLUDES(SubLock);

  void RemoveSubs(const std::function<bool(const TSub&)>& pred) EXCLUDES(SubLock);

  void SendBlockTo(const std::string& target, std::string block, uint8_t type);

  static std::string BlockCopy(const uint8_t* block);
};

}  // namespace qv::kestrix
