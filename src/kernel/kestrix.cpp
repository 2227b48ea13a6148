#include "kernel/kestrix.h"

#include "platform/clock.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/errors/errors.h"
#include "kernel/dispatcher.h"
#include "platform/privfile.h"
#include "platform/socket.h"
#include "platform/taskterminate.h"
#include "platform/mutex.h"

namespace qv::kestrix {

namespace {

// ---- messages ------------------------------------------------------------------------
tErrorDescriptor erConnected{kerConnected, false, false, false, true, 0, "Kernel connection with %s (%s)", 0, 5};
tErrorDescriptor erClosed{kerClosed, false, false, false, true, 0, "Kernel connection with %s closed", 0, 5};
tErrorDescriptor erCallFailed{kerCallFailed, false, false, false, true, 0, "Remote call %s to server %s failed", 0, 0};
tErrorDescriptor erUnreachable{kerUnreachable, false, false, false, true, 0, "Server %s is not reachable: %s", 0, 0};
tErrorDescriptor erTimeout{kerTimeout, false, false, false, true, 0,
                           "Remote call %s to server %s timed out after %d ms", 0, 0};
tErrorDescriptor erPeerRefused{kerPeerRefused, false, false, false, true, 0, "Peer %s refused: %s", 0, 0};
tErrorDescriptor erMalformed{kerMalformed, false, false, false, true, 0, "Malformed data from peer %s: %s", 0, 0};
tErrorDescriptor erNotInit{kerNotInitialised, false, false, false, true, 0, "The network kernel is not initialised",
                           0, 0};
tErrorDescriptor erLost{kerConnectionLost, false, false, false, true, 0, "Connection to server %s lost during %s", 0,
                        0};
tErrorDescriptor erKeyFile{kerKeyFile, false, false, false, true, 0, "Kernel configuration refused: %s", 0, 0};
tErrorDescriptor erRemoteRaised{kerRemoteRaised, false, false, false, true, 0,
                                "Remote function %s on server %s raised an error", 0, 0};
tErrorDescriptor erHandlerFailed{kerHandlerFailed, false, false, false, true, 0, "Remote function %s failed: %s", 0,
                                 0};
tErrorDescriptor erArguments{kerArguments, false, false, false, true, 0, "Arguments of %s cannot cross the kernel: %s",
                             0, 0};

// Processes one message without raising (its code goes on the thread's chain).
void Report(tErrorDescriptor& d, std::initializer_list<TConstArg> args) {
  std::vector<TVarRec> v = VarRecViews(args);
  RaiseCodedErrorEx(d, false, 0, TOpenArray(v));
}

void ReportRemoteCode(int32_t code, const std::string& text) {
  tErrorDescriptor d{code, false, false, false, true, 0, "%s", 0, 0};
  TConstArg a(text);
  RaiseCodedErrorEx(d, false, 0, TOpenArray(&a.Rec(), 1));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string CutName(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// About the bytes of tagged values on the wire (texts by their length), so
// that a frame body is allocated once rather than grown.
size_t TaggedBytesHint(TOpenArray args) {
  size_t n = 4;
  for (const TVarRec& v : args) {
    n += 11;
    if (v.VType == vtAnsiString && v.VAnsiString) n += v.VAnsiString->size();
  }
  return n;
}

// What an unauthenticated peer claims goes to the log only as printable text.
std::string Printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

// ---- process-wide state -------------------------------------------------------------------
// The task hooks are read on every call and set a few times in a process's
// life: readers take a pointer, setters publish a new set and keep the old
// ones (a wait may still run through them).
platform::TMutex gHooksLock;
std::atomic<const TKernelTaskHooks*> gHooks{nullptr};
const TKernelTaskHooks& Hooks() {
  static const TKernelTaskHooks kNone;
  const TKernelTaskHooks* h = gHooks.load(std::memory_order_acquire);
  return h ? *h : kNone;
}

thread_local std::string tRemoteError;       // ReadParamObjMem
thread_local const void* tReaderOf = nullptr;  // the node whose connection this thread reads

// The loopback transport: nodes of this process by upper-case name.
platform::TMutex gLoopLock;
std::map<std::string, std::weak_ptr<TKestrixNode::Impl>> gLoopNodes GUARDED_BY(gLoopLock);

// Thread starts; tests make the next ones fail.
std::atomic<int> gFailThreadStarts{0};
template <class F>
std::thread StartThread(F&& f) {
  if (gFailThreadStarts.load(std::memory_order_relaxed) > 0 && gFailThreadStarts.fetch_sub(1) > 0)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "cannot start a thread");
  return std::thread(std::forward<F>(f));
}

// The bytes held by served calls across the process: a call frame takes its
// length before its body is read and gives it back once answered.
std::atomic<uint64_t> gCallBudget{kDefaultCallMemoryBudget};
std::atomic<uint64_t> gCallBytes{0};
bool TakeCallBytes(uint64_t n) {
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

// ---- the caller's spin -----------------------------------------------------------------------
// A caller that has sent its call first tries reads that do not wait before
// it sleeps for the answer: an answer that comes meanwhile finds its thread
// awake, which saves the wake-up of a sleeping thread (on an idle CPU the
// larger part of a round trip's cost). Bounded: at most kSpinNs per call,
// yielding the CPU between tries, a few threads of the process at a time and
// none on a single CPU, and none while more callers of the process wait for
// answers than may spin (the CPUs are then busy producing the answers); a
// connection whose answer did not come within the spin leaves it out for a
// number of calls that doubles with every such miss in a row (up to 256).
constexpr int64_t kSpinNs = 75000;
constexpr int kMaxSpinMisses = 8;
std::atomic<int> gSpinners{0};
std::atomic<int> gWaitingCallers{0};
int MaxSpinners() {
  static const int n = [] {
    unsigned cpus = std::thread::hardware_concurrency();
    return cpus < 2 ? 0 : static_cast<int>(std::max(1u, cpus / 4));
  }();
  return n;
}

// ---- HMAC ------------------------------------------------------------------------------------
std::string Hmac(std::string_view key, std::initializer_list<std::string_view> parts) {
  return THmacSha256(key).Mac(parts);
}
bool SameMac(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
std::string Nonce() {
  std::string n(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(n.data()), 32) != 1) throw EKernelWire("no random bytes");
  return n;
}

// ---- socket helpers ----------------------------------------------------------------------------
bool SplitHostPort(const std::string& s, std::string& host, std::string& port) {
  size_t c = s.rfind(':');
  if (c == std::string::npos || c == 0 || c + 1 >= s.size()) return false;
  host = s.substr(0, c);
  port = s.substr(c + 1);
  return port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5;
}

// Sockets wait in real time: a manual clock of a test must not stop a wait
// for a peer that never answers.
int64_t NowMs() { return platform::RealNowMs(); }

// A caller's wait for its answer. The reader fills it while it holds the
// connection's PendLock, so a caller that finds its slot gone from the map
// knows it is filled; it wakes the caller after letting go of every lock.
//
// A caller that waits may also read the connection itself (see TConn): it
// then needs no other thread to hand its answer over.
struct TSlot {
  platform::TMutex M;
  platform::TCondVar CV;
  std::atomic<bool> Done{false};  // set under M; a reader may look without it
  bool Lost = false;
  bool Turn = false;      // under M: the read turn was handed to this caller
  bool Promoted = false;  // under the connection's RdLock: the same, for the hander
  uint8_t Type = 0;
  std::string Body;
};

// A frame waiting to be written.
struct TOutFrame {
  uint8_t Head[kFrameHeaderSize];
  uint8_t Mac[kMacSize];
  bool Signed = false;
  std::string Body;
};

}  // namespace

bool IsRetryableKernelCode(int32_t code) {
  return code == kerUnreachable || code == kerTimeout || code == kerConnectionLost;
}

void SetKernelTaskHooks(TKernelTaskHooks hooks) {
  platform::TLockGuard l(gHooksLock);
  static std::vector<std::unique_ptr<TKernelTaskHooks>> kept;
  kept.push_back(std::make_unique<TKernelTaskHooks>(std::move(hooks)));
  gHooks.store(kept.back().get(), std::memory_order_release);
}

const TKernelTaskHooks& KernelTaskHooks() { return Hooks(); }

void FailThreadStartsForTest(int count) { gFailThreadStarts = count; }
void SetCallMemoryBudget(uint64_t bytes) { gCallBudget = bytes; }
uint64_t CallMemoryInUse() { return gCallBytes.load(); }

void FreeEventSignalBlock(intptr_t param1) { std::free(reinterpret_cast<void*>(param1)); }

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
  std::string PeerName;  // upper case, once authenticated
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
  std::vector<TOutFrame> Out, Batch;
  size_t OutBytes = 0;
  bool Writing = false;
  std::atomic<bool> Deferred{false};  // a frame was queued with `defer`
  uint64_t SendSeq = 0;
  THmacSha256 MacSend;

  // Receiving (the reader alone).
  std::unique_ptr<char[]> In{new char[kInBuffer]};
  size_t InPos = 0, InEnd = 0;
  uint64_t RecvSeq = 0;
  THmacSha256 MacRecv;

  // The read turn. Lock order: RdLock before a slot's lock.
  platform::TMutex RdLock;
  platform::TCondVar RdCV;          // the reader thread waits here
  bool Reading = false;             // someone holds the turn
  bool ReaderTurn = false;          // handed to the reader thread (a large frame)
  int ReadingCallers = 0;           // callers that read when the turn comes to them
  uint64_t CallerTurns = 0;         // callers' waits (the reader waits for a quiet spell)
  std::deque<TSlot*> Followers;     // callers waiting for the turn, first come first
  std::string ReadFailure;          // what a reading caller found wrong; the reader reports it

  platform::TMutex PendLock;
  std::unordered_map<uint32_t, std::shared_ptr<TSlot>> Pending;
  std::atomic<uint32_t> NextId{1};
  platform::TMutex SubLock;
  std::map<int32_t, int> Subscribed;  // events this peer listens to on us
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
  // a run of calls that came together with one write).
  bool Send(uint8_t type, uint32_t id, std::string body, bool defer = false) {
    if (Closed) return false;
    TOutFrame f;
    TFrameHeader h;
    h.Length = static_cast<uint32_t>(body.size());
    h.Type = type;
    h.RequestId = id;
    EncodeFrameHeader(h, f.Head);
    f.Signed = Authed || type == ftAuthOk;
    f.Body = std::move(body);
    size_t n = f.Body.size() + kFrameHeaderSize + kMacSize;
    platform::TUniqueLock l(OutLock);
    OutCV.wait(l, [&] { return OutBytes < kMaxQueuedOut || !Writing || Closed; });
    if (Closed) return false;
    // Nobody writing and nothing queued (a lone caller): the frame goes out
    // at once, without passing through the queue.
    if (!Writing && !defer && Out.empty()) return WriteQueued(l, &f);
    Out.push_back(std::move(f));
    OutBytes += n;
    if (defer) Deferred.store(true, std::memory_order_relaxed);
    if (Writing || defer) return true;  // the writer takes it along
    return WriteQueued(l);
  }

  // Writes what waits in the queue (unless a writer is at it).
  bool Flush() {
    // Only deferred frames wait for a flush (every other sender writes its
    // own frame or leaves it to the writer), and only the reading thread
    // defers: it need not take the lock when it deferred nothing.
    if (!Deferred.load(std::memory_order_relaxed)) return !Closed;
    platform::TUniqueLock l(OutLock);
    Deferred.store(false, std::memory_order_relaxed);
    if (Writing || Out.empty() || Closed) return !Closed;
    return WriteQueued(l);
  }

  // The caller holds OutLock and becomes the writer until the queue is empty;
  // the lock comes back released. (The analysis cannot follow a guard handed
  // in by reference.)
  // `first`: a frame of the caller's own that goes out before the queue.
  bool WriteQueued(platform::TUniqueLock<platform::TMutex>& l, TOutFrame* first = nullptr) NO_THREAD_SAFETY_ANALYSIS {
    Writing = true;
    bool ok = true;
    if (first) {
      l.unlock();
      ok = WriteBatch(first, 1);
      l.lock();
    }
    while (ok && !Out.empty()) {
      Batch.swap(Out);
      OutBytes = 0;
      OutCV.notify_all();
      l.unlock();
      ok = WriteBatch(Batch.data(), Batch.size());
      Batch.clear();
      l.lock();
    }
    Writing = false;
    if (!ok) {
      Out.clear();
      OutBytes = 0;
    }
    OutCV.notify_all();
    l.unlock();
    if (!ok) Shutdown();  // a peer that does not read, or a broken stream
    return ok;
  }

  // Whether a whole frame waits in the read buffer.
  bool FrameBuffered(bool authed) const {
    if (InEnd - InPos < kFrameHeaderSize) return false;
    TFrameHeader h = DecodeFrameHeader(reinterpret_cast<const uint8_t*>(In.get() + InPos));
    return InEnd - InPos >= kFrameHeaderSize + uint64_t{h.Length} + (authed ? kMacSize : 0);
  }

  bool WriteBatch(TOutFrame* batch, size_t count) {
    platform::TIoPiece iov[kMaxIov];
    size_t i = 0;
    while (i < count) {
      int n = 0;
      for (; i < count && n + 3 <= kMaxIov; ++i) {
        TOutFrame& f = batch[i];
        iov[n++] = {f.Head, kFrameHeaderSize};
        if (!f.Body.empty()) iov[n++] = {f.Body.data(), f.Body.size()};
        if (f.Signed) {
          uint8_t seq[8];
          for (int b = 0; b < 8; ++b) seq[b] = static_cast<uint8_t>(SendSeq >> (8 * b));
          ++SendSeq;
          MacSend.Begin();
          MacSend.Update(seq, sizeof seq);
          MacSend.Update(f.Head, kFrameHeaderSize);
          MacSend.Update(f.Body);
          MacSend.Final(f.Mac);
          iov[n++] = {f.Mac, kMacSize};
        }
      }
      if (!platform::SendAll(Fd, iov, n)) return false;
    }
    return true;
  }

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
                bool keep) {
    if (authed) {
      uint8_t seq[8];
      for (int b = 0; b < 8; ++b) seq[b] = static_cast<uint8_t>(RecvSeq >> (8 * b));
      ++RecvSeq;
      MacRecv.Begin();
      MacRecv.Update(seq, sizeof seq);
      MacRecv.Update(hb, kFrameHeaderSize);
    }
    size_t len = h.Length;
    body.clear();
    size_t got = 0;
    // A body the buffer holds whole (the usual case) is copied once, not
    // zero-filled first.
    if (keep && InEnd - InPos >= len) {
      body.assign(In.get() + InPos, len);
      if (authed) MacRecv.Update(In.get() + InPos, len);
      InPos += len;
      got = len;
    } else if (keep) {
      body.resize(len);
    }
    while (got < len) {
      if (InPos == InEnd) {
        if (keep && len - got >= kInBuffer / 2) {  // a large rest goes straight into the body
          WaitReadable();
          ptrdiff_t k = platform::ReceiveSome(Fd, body.data() + got, len - got);
          if (k <= 0) return false;
          if (authed) MacRecv.Update(body.data() + got, static_cast<size_t>(k));
          got += static_cast<size_t>(k);
          continue;
        }
        if (!Fill(std::min(len - got + (authed ? kMacSize : 0), kInBuffer))) return false;
      }
      size_t take = std::min(InEnd - InPos, len - got);
      if (keep) std::memcpy(body.data() + got, In.get() + InPos, take);
      if (authed) MacRecv.Update(In.get() + InPos, take);
      InPos += take;
      got += take;
    }
    if (authed) {
      if (!Fill(kMacSize)) return false;
      uint8_t mac[kMacSize];
      MacRecv.Final(mac);
      bool same = CRYPTO_memcmp(mac, In.get() + InPos, kMacSize) == 0;
      InPos += kMacSize;
      if (!same) throw EKernelWire("frame authentication failed");
    }
    return true;
  }

  bool Receive(TFrameHeader& h, std::string& body, bool authed) {
    uint8_t hb[kFrameHeaderSize];
    return ReadHeader(h, hb, authed) && ReadBody(h, hb, body, authed, true);
  }

  void Shutdown() {
    if (Closed.exchange(true)) return;
    platform::ShutdownSocket(Fd);
    {
      platform::TLockGuard l(OutLock);
      OutCV.notify_all();
    }
    platform::TLockGuard l(RdLock);
    RdCV.notify_all();
  }

  // ---- the read turn ----------------------------------------------------------------------
  // Gives the turn to the first waiting caller, or frees it.
  void PassTurn() REQUIRES(RdLock) {
    if (Followers.empty()) {
      Reading = false;
      return;
    }
    TSlot* f = Followers.front();
    Followers.pop_front();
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

  // Puts an answer into a waiting caller's slot.
  void Complete(uint32_t id, uint8_t type, std::string body) {
    std::shared_ptr<TSlot> s;
    {
      platform::TLockGuard l(PendLock);
      auto it = Pending.find(id);
      if (it == Pending.end()) return;  // answered after its time-out
      s = std::move(it->second);
      Pending.erase(it);
      platform::TLockGuard sl(s->M);
      s->Type = type;
      s->Body = std::move(body);
      s->Done = true;
    }
    s->CV.notify_one();
  }

  void FailPending() {
    std::unordered_map<uint32_t, std::shared_ptr<TSlot>> lost;
    {
      platform::TLockGuard l(PendLock);
      for (auto& [id, s] : Pending) {
        platform::TLockGuard sl(s->M);
        s->Lost = true;
        s->Done = true;
      }
      lost.swap(Pending);
    }
    for (auto& [id, s] : lost) s->CV.notify_one();
  }
};
using TConnPtr = std::shared_ptr<TConn>;

// ======================================================================================
struct TKestrixNode::Impl : std::enable_shared_from_this<TKestrixNode::Impl> {
  TKestrixOptions Opts;
  std::string UName;
  TKestrixNode* Owner = nullptr;
  int ListenFd = -1;
  uint16_t Port = 0;
  std::thread Acceptor;
  std::atomic<bool> Stopping{false};
  std::atomic<bool> Started{false};

  // Conns: every connection with a reader (authenticated or in its
  // handshake); a connection leaves it when its reader ends. ByName: the
  // connection used to reach a peer. Callers only look a name up.
  platform::TSharedMutex ConnLock;
  std::vector<TConnPtr> Conns;
  std::map<std::string, TConnPtr> ByName;
  // Spares: further connections to a station, for calls made while another
  // caller waits on its connection, so that the callers of one station do
  // not queue behind one reader on each side. Calls only: events and
  // subscriptions keep to the connection in ByName.
  struct TSpares {
    std::vector<TConnPtr> Conns;
    int Opening = 0;
    int64_t RetryAt = 0;  // after a spare could not be opened
  };
  std::map<std::string, TSpares> Spares;
  static constexpr size_t kMaxSpares = 7;
  static constexpr int64_t kSpareRetryMs = 10000;
  // Served calls per peer station, shared by its connections.
  std::map<std::string, std::shared_ptr<std::atomic<int>>> Loads;

  // Reader threads run detached; Stop waits until none is left.
  platform::TMutex ReadersLock;
  platform::TCondVar ReadersCV;
  int Readers = 0;

  // Served calls run on a pool of workers (or on the reader, for functions
  // the registry marks quick); events on one thread of their own, so that
  // they reach the handlers in the order they came.
  struct TJobQueue {
    platform::TMutex Lock;
    platform::TCondVar CV;
    std::deque<std::function<void()>> Jobs;
  };
  TJobQueue Calls, Events;
  std::vector<std::thread> Workers;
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
  std::map<uint32_t, TSub> Subs;
  uint32_t NextHandle = 1;
  std::multimap<const void*, std::thread::id> Running;  // handlers running now
  std::map<int32_t, std::set<std::string>> EventClients;  // RegisterServerEvent

  // Read on every call, set rarely: published like the task hooks.
  platform::TMutex ProcsLock;
  std::vector<std::unique_ptr<TPersistentProcs>> ProcsKept;
  std::atomic<const TPersistentProcs*> Procs{nullptr};
  std::atomic<TExtConnectCallback> ExtConnect{nullptr};

  // ---- life ----------------------------------------------------------------------
  bool Start() {
    UName = Upper(Opts.Name);
    if (Opts.Key.size() < 16) {
      Report(erKeyFile, {std::string("no pre-shared key of at least 16 bytes")});
      return false;
    }
    if (Opts.Loopback) {
      platform::TLockGuard l(gLoopLock);
      auto it = gLoopNodes.find(UName);
      if (it != gLoopNodes.end() && !it->second.expired()) {
        Report(erKeyFile, {"the name " + UName + " is taken"});
        return false;
      }
      gLoopNodes[UName] = weak_from_this();
    } else if (!Opts.Listen.empty()) {
      if (!OpenListener()) return false;
    }
    try {
      int n = std::clamp(Opts.Workers, 1, 64);
      for (int i = 0; i < n; ++i) Workers.push_back(StartThread([this] { WorkerLoop(Calls); }));
      Workers.push_back(StartThread([this] { WorkerLoop(Events); }));
      if (ListenFd >= 0) Acceptor = StartThread([this] { AcceptLoop(); });
    } catch (const std::exception& e) {
      Report(erKeyFile, {std::string("the kernel cannot start its threads: ") + e.what()});
      Stop();
      return false;
    }
    Started = true;
    return true;
  }

  bool OpenListener() {
    std::string host, port;
    if (!SplitHostPort(Opts.Listen, host, port)) {
      Report(erKeyFile, {"bad listen address " + Opts.Listen});
      return false;
    }
    std::string why;
    bool unresolved = false;
    int fd = platform::TcpListen(host, port, 128, Port, why, unresolved);
    if (fd < 0) {
      if (unresolved) Report(erKeyFile, {"cannot resolve listen address " + Opts.Listen});
      else Report(erKeyFile, {"cannot listen on " + Opts.Listen + ": " + why});
      return false;
    }
    ListenFd = fd;
    return true;
  }

  void Stop() {
    if (Stopping.exchange(true)) return;
    if (Opts.Loopback) {
      platform::TLockGuard l(gLoopLock);
      auto it = gLoopNodes.find(UName);
      if (it != gLoopNodes.end() && it->second.lock().get() == this) gLoopNodes.erase(it);
    }
    if (ListenFd >= 0) platform::ShutdownSocket(ListenFd);
    if (Acceptor.joinable()) Acceptor.join();
    if (ListenFd >= 0) platform::CloseSocket(ListenFd);
    ListenFd = -1;
    std::vector<TConnPtr> conns;
    {
      platform::TLockGuard l(ConnLock);
      conns = Conns;
      ByName.clear();
      Spares.clear();
    }
    for (auto& c : conns) c->Shutdown();
    conns.clear();
    {
      // A reader that stops its own node waits for the others only.
      platform::TUniqueLock l(ReadersLock);
      int own = tReaderOf == this ? 1 : 0;
      ReadersCV.wait(l, [&] { return Readers <= own; });
    }
    for (TJobQueue* q : {&Calls, &Events}) {
      platform::TLockGuard l(q->Lock);
      q->CV.notify_all();
    }
    for (auto& w : Workers) {
      if (w.get_id() == std::this_thread::get_id()) w.detach();
      else if (w.joinable()) w.join();
    }
    Workers.clear();
    for (TJobQueue* q : {&Calls, &Events}) {
      platform::TLockGuard l(q->Lock);
      q->Jobs.clear();  // jobs left hold the node
    }
  }

  // ---- workers ---------------------------------------------------------------------
  bool Post(std::function<void()> job, TJobQueue& q) {
    platform::TLockGuard l(q.Lock);
    if (Stopping || q.Jobs.size() >= kMaxQueue) return false;
    q.Jobs.push_back(std::move(job));
    q.CV.notify_one();
    return true;
  }
  bool Post(std::function<void()> job) { return Post(std::move(job), Calls); }
  bool PostEvent(std::function<void()> job) { return Post(std::move(job), Events); }
  void WorkerLoop(TJobQueue& q) {
    for (;;) {
      std::function<void()> job;
      {
        platform::TUniqueLock l(q.Lock);
        q.CV.wait(l, [&] { return Stopping || !q.Jobs.empty(); });
        if (Stopping || q.Jobs.empty()) return;
        job = std::move(q.Jobs.front());
        q.Jobs.pop_front();
      }
      try {
        job();
      } catch (...) {  // catch-all: no throw
        // A job reports its own failures; nothing may end the worker.
      }
    }
  }

  // ---- connections -------------------------------------------------------------------
  // Starts the connection's reader; false (with the reason) when no thread
  // can be had: the caller refuses the connection and the node goes on.
  bool StartReader(const TConnPtr& c, bool incoming, std::string& why) {
    {
      platform::TLockGuard l(ReadersLock);
      ++Readers;
    }
    try {
      StartThread([self = shared_from_this(), c, incoming] { self->RunReader(c, incoming); }).detach();
      return true;
    } catch (const std::exception& e) {
      why = e.what();
    }
    platform::TLockGuard l(ReadersLock);
    --Readers;
    ReadersCV.notify_all();
    return false;
  }

  void RunReader(const TConnPtr& c, bool incoming) {
    tReaderOf = this;
    try {
      if (incoming) ServeIncoming(c);
      else ReadLoop(c);
    } catch (...) {  // catch-all: no throw
      // Failures are logged where they are understood.
    }
    c->Shutdown();
    c->FailPending();
    Forget(c);
    tReaderOf = nullptr;
    platform::TLockGuard l(ReadersLock);
    --Readers;
    ReadersCV.notify_all();
  }

  void Forget(const TConnPtr& c) {
    platform::TLockGuard l(ConnLock);
    Conns.erase(std::remove(Conns.begin(), Conns.end(), c), Conns.end());
    auto it = ByName.find(c->PeerName);
    if (it != ByName.end() && it->second == c) ByName.erase(it);
    DropSpare(c);
  }

  // Called under ConnLock.
  void DropSpare(const TConnPtr& c) {
    auto sp = Spares.find(c->PeerName);
    if (sp == Spares.end()) return;
    auto& v = sp->second.Conns;
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
  }

  // Called under ConnLock.
  std::shared_ptr<std::atomic<int>> LoadOf(const std::string& peer) {
    auto& l = Loads[peer];
    if (!l) l = std::make_shared<std::atomic<int>>(0);
    return l;
  }

  void AcceptLoop() {
    while (!Stopping) {
      std::string peer;
      uint16_t peerPort = 0;
      bool transient = false;
      int fd = platform::TcpAccept(ListenFd, peer, peerPort, transient);
      if (fd < 0) {
        if (Stopping) return;
        if (transient) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // out of descriptors: let it pass
        continue;
      }
      try {
        auto c = std::make_shared<TConn>();
        c->Fd = fd;
        fd = -1;
        c->PeerAddress = std::move(peer);
        c->PeerPort = peerPort;
        AdoptIncoming(c);
      } catch (const std::exception&) {
        if (fd >= 0) platform::CloseSocket(fd);  // out of memory: this connection goes
      }
    }
  }

  // Takes a new connection into its handshake. Connections still in their
  // handshake have a small cap of their own, in all and per address; when it
  // is reached the oldest of them goes, so that slow peers can never keep a
  // station that authenticates at once from connecting.
  void AdoptIncoming(const TConnPtr& c) {
    c->Accepted = NowMs();
    c->Deadline = c->Accepted + std::max(1, Opts.HandshakeTimeoutMs);
    platform::SetNoDelay(c->Fd);
    platform::SetSendTimeout(c->Fd, kSendTimeoutMs);
    TConnPtr evict;
    {
      platform::TLockGuard l(ConnLock);
      if (Stopping) return;
      size_t all = 0, same = 0;
      TConnPtr oldest, oldestSame;
      for (auto& o : Conns) {
        if (o->Outgoing || o->Authed || o->Closed) continue;
        ++all;
        if (!oldest || o->Accepted < oldest->Accepted) oldest = o;
        if (o->PeerAddress == c->PeerAddress) {
          ++same;
          if (!oldestSame || o->Accepted < oldestSame->Accepted) oldestSame = o;
        }
      }
      if (same >= kMaxHandshakesPerAddress) evict = oldestSame;
      else if (all >= kMaxHandshakes) evict = oldest;
      Conns.push_back(c);
    }
    if (evict) evict->Shutdown();  // its reader ends and gives its place back
    std::string why;
    if (!StartReader(c, true, why)) {
      Forget(c);
      Report(erPeerRefused, {c->PeerAddress.empty() ? std::string("in-process peer") : c->PeerAddress,
                             "no thread for the connection: " + why});
    }
  }

  // Another protocol on our port (an HTTP request) goes to the callback.
  bool OfferToExtConnect(const TConnPtr& c) {
    TExtConnectCallback cb = ExtConnect.load();
    if (!cb || c->Loopback) return false;
    char head[4];
    c->WaitReadable();
    ptrdiff_t n = platform::PeekNow(c->Fd, head, sizeof head);
    if (n < 4) return false;
    bool text = std::all_of(head, head + 4, [](char ch) { return ch >= 'A' && ch <= 'Z'; }) ||
                std::string_view(head, 4) == "PUT " || std::string_view(head, 4) == "GET ";
    if (!text) return false;
    bool taken = false;
    int dupFd = platform::DuplicateSocket(c->Fd);
    if (dupFd < 0) return false;
    cb("Sockvane.DLL", dupFd, 0, 0, taken);
    if (!taken) platform::CloseSocket(dupFd);
    return true;  // either way the connection is not ours
  }

  void ServeIncoming(const TConnPtr& c) {
    std::string why;
    std::string claimed = "unknown peer";
    try {
      if (OfferToExtConnect(c)) {
        // Only our descriptor goes (with the connection): a shutdown would
        // end the socket for whoever took it too.
        c->Closed = true;
        return;
      }
      TFrameHeader h;
      std::string body;
      if (!c->Receive(h, body, false)) throw EKernelWire("closed during the handshake");
      if (h.Type != ftHello) throw EKernelWire("call before authentication");
      TWireReader r(body);
      uint16_t ver = r.U16();
      claimed = r.ShortStr();
      std::string nonceC(r.Bytes(32));
      r.ExpectEnd();
      if (ver != kProtocolVersion) throw EKernelWire("protocol version " + std::to_string(ver));
      if (claimed.empty() || claimed.size() > kMaxServerNameLength) throw EKernelWire("bad station name");
      std::string nonceS = Nonce();
      std::string uc = Upper(claimed);
      {
        TWireWriter w;
        w.U16(kProtocolVersion);
        w.ShortStr(Opts.Name);
        w.Bytes(nonceS);
        w.Bytes(Hmac(Opts.Key, {"S", nonceC, nonceS, uc, UName}));
        if (!c->Send(ftHelloReply, h.RequestId, std::move(w.Out))) throw EKernelWire("closed during the handshake");
      }
      if (!c->Receive(h, body, false)) throw EKernelWire("closed during the handshake");
      if (h.Type != ftAuth) throw EKernelWire("call before authentication");
      if (!SameMac(body, Hmac(Opts.Key, {"C", nonceC, nonceS, uc, UName}))) throw EKernelWire("wrong key");
      {
        platform::TLockGuard l(ConnLock);
        size_t authed = std::count_if(Conns.begin(), Conns.end(), [](auto& o) { return o->Authed && !o->Closed; });
        if (authed >= kMaxConnections) throw EKernelWire("too many connections");
      }
      SetSessionKeys(*c, nonceC, nonceS, false);
      c->PeerName = uc;
      if (!c->Send(ftAuthOk, h.RequestId, "")) throw EKernelWire("closed during the handshake");
      c->Authed = true;
      c->Deadline = platform::kNever;
      // Only now: a connection handed to the callback of another protocol
      // keeps its socket's plain blocking reads.
      platform::SetReceiveSlice(c->Fd, kReceiveSliceMs);
    } catch (const EKernelWire& e) {
      why = e.what();
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (!why.empty()) {
      std::string who = Printable(CutName(claimed, kMaxServerNameLength)) +
                        (c->PeerAddress.empty() ? "" : " at " + c->PeerAddress);
      Report(erPeerRefused, {who, why});
      return;
    }
    bool named = false;
    {
      platform::TLockGuard l(ConnLock);
      c->InFlight = LoadOf(c->PeerName);
      if (!ByName.count(c->PeerName) || ByName[c->PeerName]->Closed) {
        ByName[c->PeerName] = c;
        named = true;
      }
    }
    if (NeedProcessForCode(kerConnected)) Report(erConnected, {c->PeerName, std::string("accepted")});
    // The peer dialled first (it came back before we called it): our
    // subscriptions to its events go out on this connection.
    if (named) Resubscribe(c);
    ReadLoop(c);
  }

  void SetSessionKeys(TConn& c, const std::string& nonceC, const std::string& nonceS, bool client) {
    std::string c2s = Hmac(Opts.Key, {"K-C2S", nonceC, nonceS});
    std::string s2c = Hmac(Opts.Key, {"K-S2C", nonceC, nonceS});
    c.MacSend.SetKey(client ? c2s : s2c);
    c.MacRecv.SetKey(client ? s2c : c2s);
  }

  TConnPtr Find(const std::string& upperName) {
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
  TConnPtr CallConn(const TConnPtr& main, const std::string& server, int timeoutMs) {
    if (Opts.Loopback || main->Callers.load(std::memory_order_relaxed) == 0) return main;
    const std::string& us = main->PeerName;
    // A thread that keeps calling a busy station finds its spare again
    // without the node's lock, which every caller would otherwise take.
    struct TLastSpare {
      const Impl* Node = nullptr;
      std::weak_ptr<TConn> Conn;
    };
    thread_local TLastSpare last;
    if (last.Node == this) {
      TConnPtr s = last.Conn.lock();
      if (s && !s->Closed && s->PeerName == us && s->Callers.load(std::memory_order_relaxed) == 0) return s;
    }
    auto remember = [&](const TConnPtr& s) {
      last.Node = this;
      last.Conn = s;
      return s;
    };
    {
      platform::TLockGuard l(ConnLock);
      TSpares& sp = Spares[us];
      for (auto& s : sp.Conns)
        if (!s->Closed && s->Callers.load(std::memory_order_relaxed) == 0) return remember(s);
      if (Stopping || sp.Conns.size() + static_cast<size_t>(sp.Opening) >= kMaxSpares || NowMs() < sp.RetryAt)
        return main;
      ++sp.Opening;
    }
    TErrorStateBlock saved = SaveErrorState();
    TConnPtr s = Open(server, us, timeoutMs, true);
    RestoreErrorState(saved, false);
    platform::TLockGuard l(ConnLock);
    TSpares& sp = Spares[us];
    if (sp.Opening > 0) --sp.Opening;  // else Disconnect or Stop dropped the count
    if (!s) {
      sp.RetryAt = NowMs() + kSpareRetryMs;
      return main;
    }
    return remember(s);
  }

  // Dials a server and authenticates: the station's connection, or a spare.
  TConnPtr Open(const std::string& server, const std::string& us, int timeoutMs, bool spare) {
    if (Stopping) {
      Report(erUnreachable, {server, std::string("the kernel is stopping")});
      return nullptr;
    }
    auto c = std::make_shared<TConn>();
    c->Outgoing = true;
    std::string why;
    if (Opts.Loopback) {
      std::shared_ptr<Impl> target;
      {
        platform::TLockGuard l(gLoopLock);
        auto it = gLoopNodes.find(us);
        if (it != gLoopNodes.end()) target = it->second.lock();
      }
      if (!target || target->Stopping) {
        Report(erUnreachable, {server, std::string("unknown server name")});
        return nullptr;
      }
      int sv[2];
      if (!platform::StreamPair(sv, why)) {
        Report(erUnreachable, {server, why});
        return nullptr;
      }
      c->Fd = sv[0];
      c->Loopback = true;
      auto other = std::make_shared<TConn>();
      other->Fd = sv[1];
      other->Loopback = true;
      target->AdoptIncoming(other);
    } else {
      auto it = Opts.Peers.find(us);
      if (it == Opts.Peers.end()) {
        Report(erUnreachable, {server, std::string("unknown server name")});
        return nullptr;
      }
      c->Fd = DialTcp(it->second, timeoutMs, why, c->PeerAddress, c->PeerPort);
      if (c->Fd < 0) {
        Report(erUnreachable, {server, why});
        return nullptr;
      }
    }
    bool refused = false;
    try {
      // The handshake gets at least a second even under a shorter call
      // time-out: a call's own wait starts once the connection is there.
      int handshakeMs = std::max(1, std::min(Opts.HandshakeTimeoutMs, std::max(timeoutMs, 1000)));
      c->Deadline = NowMs() + handshakeMs;
      std::string nonceC = Nonce();
      TWireWriter w;
      w.U16(kProtocolVersion);
      w.ShortStr(Opts.Name);
      w.Bytes(nonceC);
      if (!c->Send(ftHello, 0, std::move(w.Out))) throw EKernelWire("connection closed");
      TFrameHeader h;
      std::string body;
      if (!c->Receive(h, body, false)) throw EKernelWire("connection closed by the server");
      if (h.Type != ftHelloReply) throw EKernelWire("unexpected answer");
      TWireReader r(body);
      uint16_t ver = r.U16();
      std::string name = r.ShortStr();
      std::string nonceS(r.Bytes(32));
      std::string proof(r.Bytes(32));
      r.ExpectEnd();
      if (ver != kProtocolVersion) throw EKernelWire("protocol version " + std::to_string(ver));
      refused = true;
      if (Upper(name) != us) throw EKernelWire("it answers as " + CutName(name, kMaxNameLength));
      if (!SameMac(proof, Hmac(Opts.Key, {"S", nonceC, nonceS, UName, us})))
        throw EKernelWire("it does not hold the installation's key");
      refused = false;
      if (!c->Send(ftAuth, 0, Hmac(Opts.Key, {"C", nonceC, nonceS, UName, us}))) throw EKernelWire("connection closed");
      SetSessionKeys(*c, nonceC, nonceS, true);
      if (!c->Receive(h, body, true) || h.Type != ftAuthOk) {
        refused = true;
        throw EKernelWire("the server refused our key");
      }
      c->Authed = true;
      c->Deadline = platform::kNever;
    } catch (const EKernelWire& e) {
      why = e.what();
    }
    if (!why.empty()) {
      c->Shutdown();
      if (refused) Report(erPeerRefused, {server, why});
      else Report(erUnreachable, {server, why});
      return nullptr;
    }
    c->PeerName = us;
    platform::SetNoDelay(c->Fd);
    platform::SetSendTimeout(c->Fd, kSendTimeoutMs);
    platform::SetReceiveSlice(c->Fd, kReceiveSliceMs);
    {
      platform::TLockGuard l(ConnLock);
      if (Stopping) {
        Report(erUnreachable, {server, std::string("the kernel is stopping")});
        return nullptr;
      }
      Conns.push_back(c);
      c->InFlight = LoadOf(us);
      if (spare) Spares[us].Conns.push_back(c);
      else ByName[us] = c;
    }
    if (!StartReader(c, false, why)) {
      c->Shutdown();
      Forget(c);
      Report(erUnreachable, {server, "no thread for the connection: " + why});
      return nullptr;
    }
    if (spare) return c;
    if (NeedProcessForCode(kerConnected)) {
      TErrorStateBlock saved = SaveErrorState();
      Report(erConnected, {us, std::string("connected")});
      RestoreErrorState(saved, false);
    }
    Resubscribe(c);
    return c;
  }

  static int DialTcp(const std::string& address, int timeoutMs, std::string& why, std::string& peer,
                     uint16_t& peerPort) {
    std::string host, port;
    if (!SplitHostPort(address, host, port)) {
      why = "bad address " + address;
      return -1;
    }
    return platform::TcpDial(host, port, timeoutMs, why, peer, peerPort);
  }

  // Reads one authenticated frame and acts on it; false at the end of the
  // stream. Raises EKernelWire for a frame that ends the connection.
  // `byCaller`: a waiting caller reads (the peer's calls go to the workers).
  bool ReadFrame(const TConnPtr& c, bool byCaller) {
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
    else Handle(c, h, std::move(body), held, byCaller);
    if (!c->FrameBuffered(true)) c->Flush();
    return true;
  }

  // The reader thread's turn: at once when it is handed over or when no
  // caller has read for a quiet spell (callers read while they wait). False
  // once the connection is closed.
  static bool TakeReaderTurn(TConn& c) {
    // The spell grows while callers keep reading, so that a busy
    // connection's reader thread wakes seldom.
    static constexpr int kQuietMs = 2, kLongestQuietMs = 16;
    int quietMs = kQuietMs;
    platform::TUniqueLock l(c.RdLock);
    uint64_t seen = c.CallerTurns;
    for (;;) {
      if (c.Closed) return false;
      if (c.ReaderTurn) {
        c.ReaderTurn = false;  // Reading stays set: the caller handed it over
        return true;
      }
      if (!c.Reading && c.ReadingCallers == 0 && c.CallerTurns == seen) {
        c.Reading = true;
        return true;
      }
      if (c.CallerTurns != seen) quietMs = std::min(quietMs * 2, kLongestQuietMs);
      seen = c.CallerTurns;
      c.RdCV.wait_for(l, std::chrono::milliseconds(quietMs));
    }
  }

  void ReadLoop(const TConnPtr& c) {
    std::string why;
    try {
      while (TakeReaderTurn(*c)) {
        struct TGiveBack {  // also when the frame ends the connection
          TConn& C;
          ~TGiveBack() {
            platform::TLockGuard l(C.RdLock);
            C.PassTurn();
          }
        } giveBack{*c};
        if (!ReadFrame(c, false)) break;
      }
    } catch (const EKernelWire& e) {
      why = e.what();
    } catch (const std::exception& e) {
      why = e.what();
    }
    std::string callerWhy;
    {
      platform::TLockGuard l(c->RdLock);
      callerWhy = c->ReadFailure;
    }
    if (!callerWhy.empty()) Report(erMalformed, {c->PeerName, callerWhy});
    else if (!why.empty() && !c->Closed) Report(erMalformed, {c->PeerName, why});
    c->Shutdown();
    c->FailPending();
    bool main = false;
    {
      platform::TLockGuard l(ConnLock);
      auto it = ByName.find(c->PeerName);
      main = it != ByName.end() && it->second == c;
      if (main) ByName.erase(it);
      DropSpare(c);
    }
    if ((main || !c->Outgoing) && !Stopping && NeedProcessForCode(kerClosed)) Report(erClosed, {c->PeerName});
  }

  void AnswerBusy(const TConnPtr& c, uint32_t id) {
    if (!id) return;
    TRemoteError e;
    e.Code = kerHandlerFailed;
    e.Message = "the server is busy";
    e.Form = e.Message;
    e.Chain = {kerRemoteRaised, kerHandlerFailed};
    TWireWriter w;
    w.U8(rsError);
    w.LongStr(EncodeRemoteError(e));
    c->Send(ftResult, id, std::move(w.Out));
  }

  // Whether the call's function may run on the reader: the registry marks
  // such functions (they return at once and call no other station).
  bool IsQuickCall(const std::string& body) {
    if (body.size() < 2) return false;
    uint8_t kind = static_cast<uint8_t>(body[0]);
    size_t n = static_cast<uint8_t>(body[1]);
    if (body.size() < 2 + n || (kind != ckVarRec && kind != ckRaw)) return false;
    return Dispatcher().IsQuick(body.substr(2, n), kind == ckVarRec ? 4 : 2);
  }

  // A call posted to the workers takes `held` along.
  void Handle(const TConnPtr& c, const TFrameHeader& h, std::string body, TCallBytes& held,
              bool byCaller = false) {
    switch (h.Type) {
      case ftResult:
      case ftPong:
        c->Complete(h.RequestId, h.Type, std::move(body));
        return;
      case ftPing:
        c->Send(ftPong, h.RequestId, "", true);
        return;
      case ftCall: {
        uint32_t id = h.RequestId;
        // A peer gets a bounded share of the workers.
        std::atomic<int>& load = *c->InFlight;
        if (++load > kMaxCallsPerPeer) {
          --load;
          AnswerBusy(c, id);
          return;
        }
        if (!byCaller && IsQuickCall(body)) {
          ServeCall(c, id, std::move(body), true);
          --load;
          return;
        }
        auto posting = std::make_shared<TCallBytes>(std::exchange(held.N, 0));
        bool posted = Post([this, c, id, held = std::move(posting), b = std::move(body)]() mutable {
          ServeCall(c, id, std::move(b), false, std::move(held));
          --*c->InFlight;
        });
        if (!posted) {
          --load;
          AnswerBusy(c, id);
        }
        return;
      }
      case ftSubscribe:
      case ftUnsubscribe: {
        TWireReader r(body);
        int32_t ev = r.I32();
        r.ExpectEnd();
        {
          platform::TLockGuard l(c->SubLock);
          if (h.Type == ftSubscribe) ++c->Subscribed[ev];
          else if (--c->Subscribed[ev] <= 0) c->Subscribed.erase(ev);
        }
        if (h.RequestId) {
          TWireWriter w;
          w.U8(rsOk);
          c->Send(ftResult, h.RequestId, std::move(w.Out));
        }
        return;
      }
      case ftPublish:
      case ftFire: {
        CheckBlock(body);
        std::string origin = c->PeerName;
        bool fire = h.Type == ftFire;
        PostEvent([this, origin, fire, b = std::move(body)]() mutable {
          if (fire) PublishOwn(std::move(b));
          else DeliverLocal(origin, b);
        });
        return;
      }
      default:
        throw EKernelWire("frame type " + std::to_string(h.Type));
    }
  }

  static void CheckBlock(const std::string& b) {
    if (b.size() < kEventHeaderSize) throw EKernelWire("event block shorter than its header");
    TWireReader r(b);
    if (r.U32() != b.size()) throw EKernelWire("event block size does not match");
  }

  // ---- requests ---------------------------------------------------------------------
  // Sends a request and waits on its own slot for the answer, which the
  // connection's reader puts there. Status: 0 answered, 1 timed out, 2
  // connection lost.
  int Request(const TConnPtr& c, uint8_t type, std::string body, int timeoutMs, uint8_t& rtype,
              std::string& rbody) {
    auto hold = std::make_shared<TSlot>();
    TSlot& slot = *hold;
    uint32_t id = c->NextId++;
    if (id == 0) id = c->NextId++;
    {
      platform::TLockGuard l(c->PendLock);
      c->Pending[id] = hold;
    }
    c->Callers.fetch_add(1, std::memory_order_relaxed);
    gWaitingCallers.fetch_add(1, std::memory_order_relaxed);
    struct TLeave {
      TConn& C;
      ~TLeave() {
        C.Callers.fetch_sub(1, std::memory_order_relaxed);
        gWaitingCallers.fetch_sub(1, std::memory_order_relaxed);
      }
    } leave{*c};
    if (!c->Send(type, id, std::move(body))) {
      platform::TLockGuard l(c->PendLock);
      if (c->Pending.erase(id)) return 2;
      // else the slot was failed meanwhile: it holds the outcome
    }
    // The wait owns what it reads: run through RunBlocking it may outlive this
    // frame, when the waiting task is ended meanwhile.
    const int64_t until = NowMs() + timeoutMs;
    const TKernelTaskHooks& hooks = Hooks();
    if (hooks.RunBlocking && hooks.IsTaskThread && hooks.IsTaskThread())
      hooks.RunBlocking([self = shared_from_this(), c, hold, until] { self->AwaitAnswer(c, *hold, until); });
    else
      AwaitAnswer(c, slot, until);
    if (!slot.Done.load(std::memory_order_acquire)) {
      platform::TLockGuard pl(c->PendLock);
      if (c->Pending.erase(id)) return c->Closed ? 2 : 1;
      // else filled just now, under PendLock
    }
    platform::TLockGuard l(slot.M);
    if (slot.Lost) return 2;
    rtype = slot.Type;
    rbody = std::move(slot.Body);
    return 0;
  }

  // Waits until the slot is answered, `until` passes or the connection
  // ends, reading the connection whenever the read turn comes to this caller.
  void AwaitAnswer(const TConnPtr& c, TSlot& slot, int64_t until) {
    TConn& k = *c;
    auto finished = [&] { return slot.Done.load(std::memory_order_acquire) || k.Closed || NowMs() >= until; };
    platform::TUniqueLock l(k.RdLock);
    ++k.ReadingCallers;
    ++k.CallerTurns;  // the reader thread keeps out of the way for a while
    for (;;) {
      bool mine = false;
      if (slot.Promoted) {
        slot.Promoted = false;
        platform::TLockGuard sl(slot.M);
        slot.Turn = false;
        mine = true;
      } else if (!k.Reading) {
        k.Reading = true;
        mine = true;
      }
      if (mine) {
        if (finished()) {
          k.PassTurn();
          break;
        }
        l.unlock();
        int r = ReadForAnswer(c, slot, until);
        l.lock();
        if (r != kLargeFrame) {
          k.PassTurn();
          break;
        }
        k.ReaderTurn = true;  // the turn stays taken, by the reader thread now
        k.RdCV.notify_all();
        continue;
      }
      if (finished()) break;
      k.Followers.push_back(&slot);
      l.unlock();
      {
        platform::TUniqueLock sl(slot.M);
        while (!slot.Done && !slot.Turn && !k.Closed) {
          const int64_t left = until - NowMs();
          if (left <= 0) break;
          slot.CV.wait_for(sl, std::chrono::milliseconds(left));
        }
      }
      l.lock();
      if (!slot.Promoted) k.Followers.erase(std::find(k.Followers.begin(), k.Followers.end(), &slot));
    }
    --k.ReadingCallers;
  }

  // Reads frames while holding the read turn, until the slot is answered.
  // 0: answered; 1: timed out; 2: the connection ended; kLargeFrame: the
  // next frame does not fit the buffer (the reader thread reads it).
  static constexpr int kLargeFrame = 3;
  int ReadForAnswer(const TConnPtr& c, TSlot& slot, int64_t until) {
    TConn& k = *c;
    bool spun = false;  // once per call, before its first sleep
    try {
      for (;;) {
        if (slot.Done.load(std::memory_order_acquire)) return 0;
        if (k.FrameBuffered(true)) {
          if (!ReadFrame(c, true)) break;
          continue;
        }
        if (!k.RoomForNextFrame()) return kLargeFrame;
        if (until - NowMs() <= 0) return 1;
        ptrdiff_t n = platform::kNothingYet;
        if (!spun) {
          spun = true;
          n = SpinRead(k);
        }
        // One read that waits at most the socket's receive slice.
        if (n == platform::kNothingYet)
          n = platform::ReceiveSlice(k.Fd, k.In.get() + k.InEnd, TConn::kInBuffer - k.InEnd);
        if (n > 0) k.InEnd += static_cast<size_t>(n);
        else if (n != platform::kNothingYet) break;  // the end of the stream, or a failure
      }
    } catch (const std::exception& e) {
      // The connection's reader reports it as it would its own.
      platform::TLockGuard l(k.RdLock);
      if (k.ReadFailure.empty()) k.ReadFailure = e.what();
    }
    k.Shutdown();
    return 2;
  }

  // The first read of a caller that waits for its answer: reads that do not
  // wait, for at most kSpinNs (see there). kNothingYet when nothing came.
  static ptrdiff_t SpinRead(TConn& k) {
    int skip = k.SpinSkip.load(std::memory_order_relaxed);
    if (skip > 0) {
      k.SpinSkip.store(skip - 1, std::memory_order_relaxed);
      return platform::kNothingYet;
    }
    if (gWaitingCallers.load(std::memory_order_relaxed) > MaxSpinners()) return platform::kNothingYet;
    if (gSpinners.fetch_add(1, std::memory_order_relaxed) >= MaxSpinners()) {
      gSpinners.fetch_sub(1, std::memory_order_relaxed);
      return platform::kNothingYet;
    }
    int64_t spent = 0;
    ptrdiff_t n = platform::ReceiveSpin(k.Fd, k.In.get() + k.InEnd, TConn::kInBuffer - k.InEnd, kSpinNs, spent);
    gSpinners.fetch_sub(1, std::memory_order_relaxed);
    if (n == platform::kNothingYet) {
      int misses = std::min(k.SpinMisses.load(std::memory_order_relaxed) + 1, kMaxSpinMisses);
      k.SpinMisses.store(misses, std::memory_order_relaxed);
      k.SpinSkip.store(1 << misses, std::memory_order_relaxed);
    } else {
      k.SpinMisses.store(0, std::memory_order_relaxed);
    }
    return n;
  }

  int Timeout(int ms) const { return ms > 0 ? ms : Opts.DefaultCallTimeoutMs; }

  // The call frame's body up to the arguments: kind, name, time-out.
  static TWireWriter CallHead(uint8_t kind, const std::string& fn, int timeoutMs, size_t argBytes) {
    TWireWriter w;
    w.Out.reserve(1 + 1 + fn.size() + 4 + argBytes);
    w.U8(kind);
    w.ShortStr(fn);
    w.U32(static_cast<uint32_t>(timeoutMs));
    return w;
  }

  // The common path of both call kinds: `body` is the whole call frame's
  // body (CallHead and the arguments). On success `answer` views the
  // results inside `rbody`. On failure reports the causes and 217 on the
  // calling thread (as one protocol level) and returns false.
  bool Call(const std::string& server, const std::string& fn, std::string body, int to, std::string& rbody,
            std::string_view& answer) {
    tRemoteError.clear();
    EnterProtocolStack();
    // The receiver would refuse a longer frame and drop the connection.
    if (body.size() > kMaxFrameBody) {
      Report(erArguments, {fn, "arguments of " + std::to_string(body.size()) + " bytes exceed the frame size"});
      FinishFailure(fn, server, false);
      return false;
    }
    bool ok = false;
    try {
      TConnPtr c = CallerConnection(server);
      if (!c) c = RememberCallerConnection(server, Connect(server, std::min(to, Opts.ConnectTimeoutMs)));
      if (c) {
        c = CallConn(c, server, std::min(to, Opts.ConnectTimeoutMs));
        uint8_t rtype = 0;
        int st = Request(c, ftCall, std::move(body), to, rtype, rbody);
        if (st == 1) {
          Report(erTimeout, {fn, server, to});
        } else if (st == 2) {
          Report(erLost, {server, fn});
        } else {
          TWireReader r(rbody);
          uint8_t status = r.U8();
          if (status == rsOk) {
            answer = std::string_view(rbody).substr(1);
            ok = true;
          } else {
            std::string obj = r.LongStr();
            TRemoteError e;
            if (!DecodeRemoteError(obj, e)) throw EKernelWire("bad remote error record");
            tRemoteError = obj;
            ReportRemoteChain(e, fn, server);
          }
        }
      }
    } catch (const EKernelWire& e) {
      Report(erMalformed, {server, std::string(e.what())});
    }
    if (!ok) FinishFailure(fn, server, !tRemoteError.empty());
    else LeaveProtocolStack();
    return ok;
  }

  // Ends a failed call inside the protocol level the caller opened: 217 on
  // top, the level closed, and (for a failure here, not remote) an error
  // object that names the cause.
  static void FinishFailure(const std::string& fn, const std::string& server, bool remote) {
    int32_t causeCode = LastError();
    std::string causeText = LastErrorMessage();
    Report(erCallFailed, {fn, server});
    LeaveProtocolStack();
    if (remote) return;
    TRemoteError e;
    e.Code = causeCode;
    e.Message = causeText;
    for (char ch : causeText) {  // the text is a message form: its % signs stand for themselves
      if (ch == '%') e.Form += '%';
      e.Form += ch;
    }
    e.Chain = {causeCode};
    tRemoteError = EncodeRemoteError(e);
  }

  static int32_t LastErrorInChain() {
    for (int32_t i = 0; i < ErrorsInStack(); ++i) {
      int32_t code = ErrorInStackPos(i);
      if (code != kerCallFailed && code != kerRemoteRaised) return code;
    }
    return 0;
  }

  // Puts the remote chain on the calling thread, oldest first, so that the
  // newest (the server's 232) ends up behind our 217.
  static void ReportRemoteChain(const TRemoteError& e, const std::string& fn, const std::string& server) {
    std::vector<int32_t> chain = e.Chain;
    if (chain.empty()) chain = {kerRemoteRaised, e.Code};
    for (size_t i = chain.size(); i-- > 0;) {
      int32_t code = chain[i];
      if (code < 100) continue;
      if (code == kerRemoteRaised) Report(erRemoteRaised, {fn, server});
      else if (code == e.Code) ReportRemoteCode(code, server + ": " + e.Message);
      else ReportRemoteCode(code, server + ": cause " + std::to_string(code));
    }
  }

  // ---- serving -------------------------------------------------------------------------
  IServerDispatcher& Dispatcher() { return Opts.Dispatcher ? *Opts.Dispatcher : modvane::ProcessDispatcher(); }

  // `onReader`: the answer may wait for the reader's next flush.
  // `held`: the call's share of the memory budget, given back with the answer.
  void ServeCall(const TConnPtr& c, uint32_t id, std::string body, bool onReader = false,
                 std::shared_ptr<TCallBytes> held = {}) {
    std::string fn = "?";
    TWireWriter out;
    std::vector<TObject*> objects;
    const TPersistentProcs& procs = GetProcs();
    TCallContext ctx = CallContext(*c);
    EnterProtocolStack();
    TRemoteError err;
    bool failed = false;
    bool read = false;  // the call's body was read: later failures are the handler's
    try {
      TWireReader r(body);
      uint8_t kind = r.U8();
      fn = r.ShortStr();
      if (fn.size() > kMaxNameLength) throw EKernelWire("function name longer than 31 characters");
      uint32_t wait = r.U32();  // the caller's time-out
      if (wait > 0) ctx.Deadline = NowMs() + wait;
      if (kind == ckVarRec) {
        TArrayOfConst args, results;
        ReadTaggedArray(r, args, procs, &objects);
        r.ExpectEnd();
        read = true;
        Dispatcher().CallVarRec(ctx, fn, args, results);
        out.Out.reserve(1 + TaggedBytesHint(results));
        out.U8(rsOk);
        WriteTaggedArray(out, results, procs);
      } else if (kind == ckRaw) {
        std::string in = r.LongStr();
        r.ExpectEnd();
        read = true;
        std::string res;
        Dispatcher().CallRaw(ctx, fn, in, res);
        out.U8(rsOk);
        out.LongStr(res);
      } else {
        throw EKernelWire("call kind " + std::to_string(kind));
      }
    } catch (const ProcessErrorException& e) {
      failed = true;
      err.Code = e.ErrorCode;
      err.Message = e.what();
      if (tVarRecsStoragePtr s = e.GetStorage()) {
        err.Message = TranslateStoredError(*s, e.ErrorCode);
        err.Form = s->Mes;
        err.VarArray = s->GetVarArray();
        err.ExcMessage = s->ExcMessage;
        if (TStringList* lines = s->GetXmlErrorStack())
          for (int i = 0; i < lines->Count(); ++i) err.XmlErrorStack.push_back(lines->Get(i));
      } else {
        err.Form = err.Message;
      }
    } catch (const EKernelWire& e) {
      failed = true;
      // A call body that cannot be read is answered, not fatal: the frame
      // itself was sound and the peer's other calls go on.
      if (read) Report(erHandlerFailed, {fn, std::string(e.what())});
      else Report(erMalformed, {c->PeerName, std::string(e.what())});
      err.Code = read ? kerHandlerFailed : kerMalformed;
      err.Message = LastErrorMessage();
      err.Form = err.Message;
    } catch (const std::exception& e) {
      failed = true;
      Report(erHandlerFailed, {fn, std::string(e.what())});
      err.Code = kerHandlerFailed;
      err.Message = LastErrorMessage();
      err.Form = err.Message;
    } catch (...) {
      RethrowIfTaskTerminate();
      failed = true;
      Report(erHandlerFailed, {fn, std::string("unknown exception")});
      err.Code = kerHandlerFailed;
      err.Message = LastErrorMessage();
      err.Form = err.Message;
    }
    if (failed) {
      err.Chain.push_back(kerRemoteRaised);
      int32_t n = ErrorsInStack();
      if (n == 0 || ErrorInStackPos(0) != err.Code) err.Chain.push_back(err.Code);
      for (int32_t i = 0; i < n && err.Chain.size() < kMaxChain; ++i) err.Chain.push_back(ErrorInStackPos(i));
    }
    LeaveProtocolStack();
    for (TObject* o : objects) {
      if (procs.Free) procs.Free(o);
      else delete o;
    }
    if (failed) {
      if (NeedProcessForCode(kerRemoteRaised)) Report(erRemoteRaised, {fn, c->PeerName});
      out.Out.clear();
      out.U8(rsError);
      out.LongStr(EncodeRemoteError(err));
    }
    if (out.Out.size() > kMaxFrameBody) {
      out.Out.clear();
      TRemoteError big;
      big.Code = kerArguments;
      big.Message = "results of " + fn + " exceed the frame size";
      big.Form = big.Message;
      big.Chain = {kerRemoteRaised, kerArguments};
      out.U8(rsError);
      out.LongStr(EncodeRemoteError(big));
    }
    body = std::string();
    held.reset();
    c->Send(ftResult, id, std::move(out.Out), onReader);
  }

  // Who a call that came on c is from: the station as it authenticated, with
  // what the configuration grants it.
  TCallContext CallContext(const TConn& c) const {
    TCallContext ctx;
    ctx.Station = c.PeerName;
    ctx.Own = c.PeerName.empty() || c.PeerName == UName;
    auto rights = Opts.Rights.find(c.PeerName);
    if (rights != Opts.Rights.end()) ctx.Rights = &rights->second;
    auto user = Opts.Users.find(c.PeerName);
    if (user != Opts.Users.end()) ctx.UserId = user->second;
    ctx.Deadline = platform::kNever;
    return ctx;
  }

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
  std::string OwnOrUpper(const std::string& server) const {
    std::string u = Upper(server);
    return u.empty() ? UName : u;
  }

  // Our own event: to our listeners of our own events and to every peer
  // that subscribed to it.
  void PublishOwn(std::string block) {
    SetSender(block);
    DeliverLocal(UName, block);
    int32_t ev = EventNumber(block);
    std::vector<TConnPtr> targets;
    {
      // One copy per station: a station that dialled while we dialled it
      // holds two connections, and may have subscribed on both.
      std::set<std::string> served;
      platform::TLockGuard l(ConnLock);
      for (auto& c : Conns) {
        if (c->Closed || !c->Authed) continue;
        platform::TLockGuard sl(c->SubLock);
        if (c->Subscribed.count(ev) && served.insert(c->PeerName).second) targets.push_back(c);
      }
    }
    for (auto& c : targets) c->Send(ftPublish, 0, block);
  }

  void SetSender(std::string& block) const {
    std::string n = CutName(Opts.Name, 31);
    std::memset(block.data() + kEventSenderOffset, 0, 32);
    block[kEventSenderOffset] = static_cast<char>(n.size());
    std::memcpy(block.data() + kEventSenderOffset + 1, n.data(), n.size());
  }
  static int32_t EventNumber(const std::string& block) {
    int32_t v;
    std::memcpy(&v, block.data() + kEventNumberOffset, 4);
    return v;
  }

  void DeliverLocal(const std::string& origin, const std::string& block) {
    int32_t ev = EventNumber(block);
    std::vector<TSub> hits;
    {
      platform::TLockGuard l(SubLock);
      for (auto& [h, s] : Subs)
        if (s.Event == ev && s.Server == origin) {
          hits.push_back(s);
          if (!s.Signal) Running.emplace(s.Owner, std::this_thread::get_id());
        }
    }
    const TKernelTaskHooks& hooks = Hooks();
    for (TSub& s : hits) {
      if (s.Signal) {
        void* copy = std::malloc(block.size());
        if (!copy) continue;
        std::memcpy(copy, block.data(), block.size());
        if (!hooks.SendSignal ||
            !hooks.SendSignal(s.Task, kEventSignalCode, reinterpret_cast<intptr_t>(copy), s.Handle))
          std::free(copy);
        continue;
      }
      try {
        // The handler may have been stopped meanwhile: only live ones run.
        bool live;
        {
          platform::TLockGuard l(SubLock);
          live = Subs.count(s.Handle) != 0;
        }
        if (live) s.Handler(reinterpret_cast<const uint8_t*>(block.data()), block.size());
      } catch (...) {
        RethrowIfTaskTerminate();
        // A failing handler does not keep the event from the others.
      }
      platform::TLockGuard l(SubLock);
      auto range = Running.equal_range(s.Owner);
      for (auto it = range.first; it != range.second; ++it)
        if (it->second == std::this_thread::get_id()) {
          Running.erase(it);
          break;
        }
      SubCV.notify_all();
    }
  }

  bool SubscribeRemote(const std::string& server, int32_t ev) {
    TConnPtr c = Connect(server, Opts.ConnectTimeoutMs);
    if (!c) return false;
    TWireWriter w;
    w.I32(ev);
    uint8_t rt;
    std::string rb;
    int st = Request(c, ftSubscribe, w.Out, Opts.ConnectTimeoutMs, rt, rb);
    if (st == 1) Report(erTimeout, {std::string("ListenEvent"), server, Opts.ConnectTimeoutMs});
    if (st == 2) Report(erLost, {server, std::string("ListenEvent")});
    return st == 0;
  }

  void Resubscribe(const TConnPtr& c) {
    std::set<int32_t> events;
    {
      platform::TLockGuard l(SubLock);
      for (auto& [h, s] : Subs)
        if (s.Server == c->PeerName) events.insert(s.Event);
    }
    for (int32_t ev : events) {
      TWireWriter w;
      w.I32(ev);
      c->Send(ftSubscribe, 0, w.Out);
    }
  }

  bool AddSub(TSub s, uint32_t& handle) {
    bool remote = s.Server != UName;
    bool first;
    {
      platform::TLockGuard l(SubLock);
      first = std::none_of(Subs.begin(), Subs.end(),
                           [&](auto& kv) { return kv.second.Event == s.Event && kv.second.Server == s.Server; });
    }
    if (remote && first) {
      // A server that cannot be reached now gets the subscription when a
      // connection to it comes up (Resubscribe): it is kept either way.
      TErrorStateBlock saved = SaveErrorState();
      if (!SubscribeRemote(s.Server, s.Event)) RestoreErrorState(saved, false);
    }
    platform::TLockGuard l(SubLock);
    s.Handle = NextHandle++;
    handle = s.Handle;
    Subs[s.Handle] = std::move(s);
    return true;
  }

  void RemoveSubs(const std::function<bool(const TSub&)>& pred) {
    std::vector<std::pair<int32_t, std::string>> ended;
    {
      platform::TLockGuard l(SubLock);
      for (auto it = Subs.begin(); it != Subs.end();) {
        if (pred(it->second)) {
          ended.emplace_back(it->second.Event, it->second.Server);
          it = Subs.erase(it);
        } else {
          ++it;
        }
      }
      for (auto it = ended.begin(); it != ended.end();) {
        bool still = std::any_of(Subs.begin(), Subs.end(), [&](auto& kv) {
          return kv.second.Event == it->first && kv.second.Server == it->second;
        });
        it = still || it->second == UName ? ended.erase(it) : it + 1;
      }
    }
    for (auto& [ev, server] : ended) {
      TConnPtr c;
      {
        platform::TLockGuard l(ConnLock);
        auto it = ByName.find(server);
        if (it != ByName.end()) c = it->second;
      }
      if (c) {
        TWireWriter w;
        w.I32(ev);
        c->Send(ftUnsubscribe, 0, w.Out);
      }
    }
  }

  void SendBlockTo(const std::string& target, std::string block, uint8_t type) {
    TErrorStateBlock saved = SaveErrorState();
    if (TConnPtr c = Connect(target, Opts.ConnectTimeoutMs)) c->Send(type, 0, block);
    RestoreErrorState(saved, false);
  }

  static std::string BlockCopy(const uint8_t* block) {
    if (!block) throw EKernelWire("no event block");
    int32_t size;
    std::memcpy(&size, block, 4);
    if (size < static_cast<int32_t>(kEventHeaderSize) || static_cast<uint32_t>(size) > kMaxFrameBody)
      throw EKernelWire("event block of " + std::to_string(size) + " bytes");
    return std::string(reinterpret_cast<const char*>(block), static_cast<size_t>(size));
  }
};

// ======================================================================================
TKestrixNode::TKestrixNode(TKestrixOptions opts) : P(std::make_shared<Impl>()) {
  P->Opts = std::move(opts);
  P->Owner = this;
}
TKestrixNode::~TKestrixNode() { P->Stop(); }
bool TKestrixNode::Start() { return P->Start(); }
void TKestrixNode::Stop() { P->Stop(); }
const std::string& TKestrixNode::Name() const { return P->Opts.Name; }
uint16_t TKestrixNode::ListenPort() const { return P->Port; }

bool TKestrixNode::Ping(const std::string& server, int timeoutMs) {
  int to = P->Timeout(timeoutMs > 0 ? timeoutMs : P->Opts.ConnectTimeoutMs);
  TErrorStateBlock saved = SaveErrorState();
  bool ok = false;
  if (Upper(server) == P->UName) ok = true;
  else if (TConnPtr c = P->Connect(server, to)) {
    uint8_t rt;
    std::string rb;
    ok = P->Request(c, ftPing, "", to, rt, rb) == 0;
  }
  RestoreErrorState(saved, false);
  return ok;
}

bool TKestrixNode::IsConnected(const std::string& server) {
  platform::TLockGuard l(P->ConnLock);
  auto it = P->ByName.find(Upper(server));
  return it != P->ByName.end() && !it->second->Closed;
}

void TKestrixNode::Disconnect(const std::string& server) {
  std::string us = Upper(server);
  std::vector<TConnPtr> ending;
  {
    platform::TLockGuard l(P->ConnLock);
    auto sp = P->Spares.find(us);
    if (sp != P->Spares.end()) {
      ending = std::move(sp->second.Conns);
      P->Spares.erase(sp);
    }
    auto it = P->ByName.find(us);
    if (it != P->ByName.end()) {
      ending.push_back(it->second);
      P->ByName.erase(it);
    }
  }
  for (auto& c : ending) c->Shutdown();
}

namespace {
// A call that failed before anything was sent.
bool RefuseArguments(const std::string& fn, const std::string& server, const std::string& why) {
  tRemoteError.clear();
  EnterProtocolStack();
  Report(erArguments, {fn, why});
  TKestrixNode::Impl::FinishFailure(fn, server, false);
  return false;
}
}  // namespace

bool TKestrixNode::ExecVarRec(const std::string& server, const std::string& function, TOpenArray args,
                              TArrayOfConst& results, int timeoutMs) {
  std::string fn = CutName(function, kMaxNameLength);
  int to = P->Timeout(timeoutMs);
  const TPersistentProcs& procs = P->GetProcs();
  TWireWriter w = Impl::CallHead(ckVarRec, fn, to, TaggedBytesHint(args));
  try {
    WriteTaggedArray(w, args, procs);
  } catch (const EKernelWire& e) {
    return RefuseArguments(fn, server, e.what());
  }
  std::string rbody;
  std::string_view answer;
  if (!P->Call(server, fn, std::move(w.Out), to, rbody, answer)) return false;
  try {
    TWireReader r(answer);
    TArrayOfConst res;
    ReadTaggedArray(r, res, procs);
    r.ExpectEnd();
    results = std::move(res);
    return true;
  } catch (const EKernelWire& e) {
    EnterProtocolStack();
    Report(erMalformed, {server, std::string(e.what())});
    Impl::FinishFailure(fn, server, false);
    return false;
  }
}

bool TKestrixNode::ExecRaw(const std::string& server, const std::string& function, std::string_view in,
                           std::string& out, int timeoutMs) {
  std::string fn = CutName(function, kMaxNameLength);
  int to = P->Timeout(timeoutMs);
  TWireWriter w = Impl::CallHead(ckRaw, fn, to, 4 + in.size());
  try {
    w.LongStr(in);
  } catch (const EKernelWire& e) {
    return RefuseArguments(fn, server, e.what());
  }
  std::string rbody;
  std::string_view answer;
  if (!P->Call(server, fn, std::move(w.Out), to, rbody, answer)) return false;
  try {
    TWireReader r(answer);
    out = r.LongStr();
    r.ExpectEnd();
    return true;
  } catch (const EKernelWire& e) {
    EnterProtocolStack();
    Report(erMalformed, {server, std::string(e.what())});
    Impl::FinishFailure(fn, server, false);
    return false;
  }
}

bool TKestrixNode::ListenEvent(int32_t event, const std::string& server, uint32_t& handle, const void* owner,
                               TEventHandler handler) {
  Impl::TSub s{0, event, P->OwnOrUpper(server), owner, std::move(handler)};
  return P->AddSub(std::move(s), handle);
}

bool TKestrixNode::ListenEventSignal(int32_t event, const std::string& server, int32_t task, uint32_t& handle,
                                     bool /*notSend*/) {
  if (!Hooks().SendSignal) return false;
  Impl::TSub s{0, event, P->OwnOrUpper(server), nullptr, nullptr, task, true};
  return P->AddSub(std::move(s), handle);
}

void TKestrixNode::StopListenEvent(int32_t event, const std::string& server, uint32_t handle) {
  std::string srv = P->OwnOrUpper(server);
  P->RemoveSubs([&](const Impl::TSub& s) { return s.Handle == handle && s.Event == event && s.Server == srv; });
}

void TKestrixNode::StopListenEventsByObject(const void* owner) {
  if (!owner) return;
  P->RemoveSubs([&](const Impl::TSub& s) { return !s.Signal && s.Owner == owner; });
  platform::TUniqueLock l(P->SubLock);
  auto self = std::this_thread::get_id();
  P->SubCV.wait(l, [&] {
    auto range = P->Running.equal_range(owner);
    return std::all_of(range.first, range.second, [&](auto& kv) { return kv.second == self; });
  });
}

void TKestrixNode::StopListenTaskEvents(int32_t task) {
  P->RemoveSubs([&](const Impl::TSub& s) { return s.Signal && s.Task == task; });
}

void TKestrixNode::RegisterServerEvent(int32_t event, const std::string& station) {
  platform::TLockGuard l(P->SubLock);
  P->EventClients[event].insert(Upper(CutName(station, kMaxServerNameLength)));
}

void TKestrixNode::FireEvent(const uint8_t* block, const std::string& server) {
  std::string b = Impl::BlockCopy(block);
  std::string target = P->OwnOrUpper(server);
  if (target == P->UName) {
    P->PostEvent([p = P, b = std::move(b)]() mutable { p->PublishOwn(std::move(b)); });
  } else {
    P->SetSender(b);
    P->SendBlockTo(target, std::move(b), ftFire);
  }
}

void TKestrixNode::AsynchSendEvent(const uint8_t* block, const std::string& target) {
  std::string b = Impl::BlockCopy(block);
  if (target.empty()) {
    P->PostEvent([p = P, b = std::move(b)]() mutable { p->PublishOwn(std::move(b)); });
    return;
  }
  P->SetSender(b);
  if (Upper(target) == P->UName) {
    P->PostEvent([p = P, b = std::move(b)] { p->DeliverLocal(p->UName, b); });
    return;
  }
  P->SendBlockTo(target, std::move(b), ftPublish);
}

void TKestrixNode::AsynchSendEventToClients(const uint8_t* block, const std::string& names) {
  std::string cur;
  auto flush = [&] {
    std::string n = Trim(cur);
    cur.clear();
    if (!n.empty()) AsynchSendEvent(block, n);
  };
  for (char ch : names) {
    if (ch == '\r' || ch == '\n' || ch == ';') flush();
    else cur.push_back(ch);
  }
  flush();
}

std::string TKestrixNode::EventClientNames(int32_t event) {
  std::set<std::string> names;
  {
    platform::TLockGuard l(P->SubLock);
    auto it = P->EventClients.find(event);
    if (it != P->EventClients.end()) names = it->second;
  }
  {
    platform::TLockGuard l(P->ConnLock);
    for (auto& c : P->Conns) {
      if (c->Closed || !c->Authed) continue;
      platform::TLockGuard sl(c->SubLock);
      if (c->Subscribed.count(event)) names.insert(c->PeerName);
    }
  }
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += "\r\n";
    out += n;
  }
  return out;
}

bool TKestrixNode::CheckSecurity(int32_t right, const std::string& station) {
  if (right == 0) return true;
  std::string u = Upper(station);
  if (u.empty() || u == P->UName) return true;  // our own calls
  auto it = P->Opts.Rights.find(u);
  return RightGranted(it == P->Opts.Rights.end() ? nullptr : &it->second, right);
}

int32_t TKestrixNode::StationUserId(const std::string& station) {
  auto it = P->Opts.Users.find(Upper(station));
  return it == P->Opts.Users.end() ? 0 : it->second;
}

bool TKestrixNode::GetConnectInfo(const std::string& server, TConnectInfo& info) {
  if (info.Size != kConnectInfoSize) return false;
  TConnPtr c;
  {
    platform::TLockGuard l(P->ConnLock);
    auto it = P->ByName.find(Upper(server));
    if (it == P->ByName.end() || it->second->Closed) return false;
    c = it->second;
  }
  info = TConnectInfo();
  std::string dll = c->Loopback ? "LOOPBACK" : "SOCKVANE.DLL";
  info.ProtocolDLLName[0] = static_cast<uint8_t>(dll.size());
  std::memcpy(info.ProtocolDLLName + 1, dll.data(), dll.size());
  info.Socket = c->Fd;
  info.SockvaneVersion = kProtocolVersion;
  if (c->Loopback) info.Flags1 |= 0x20;
  std::string a = CutName(c->PeerAddress, 63);
  info.PeerAddress[0] = static_cast<uint8_t>(a.size());
  std::memcpy(info.PeerAddress + 1, a.data(), a.size());
  info.PeerPort = c->PeerPort;
  return true;
}

void TKestrixNode::SetExtConnectCallback(TExtConnectCallback cb) { P->ExtConnect = cb; }

void TKestrixNode::SetPersistentProcs(const TPersistentProcs& procs) {
  P->SetProcs(procs);
}

// ======================================================================================
// Configuration
// ======================================================================================

// ======================================================================================
// The process's kernel
// ======================================================================================
namespace {
platform::TMutex gNodeLock;
std::shared_ptr<TKestrixNode> gNode GUARDED_BY(gNodeLock);
std::string gBasePath GUARDED_BY(gNodeLock);
TIntfPtr<IInterface> gHttpIntf GUARDED_BY(gNodeLock);
TPersistentProcs gProcs GUARDED_BY(gNodeLock);
TExtConnectCallback gExtConnect GUARDED_BY(gNodeLock) = nullptr;

std::shared_ptr<TKestrixNode> Node() {
  platform::TLockGuard l(gNodeLock);
  return gNode;
}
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
  platform::TLockGuard l(gNodeLock);
  if (gNode) return Upper(gNode->Name()) == Upper(opts.Name);
  auto n = std::make_shared<TKestrixNode>(std::move(opts));
  n->SetPersistentProcs(gProcs);
  n->SetExtConnectCallback(gExtConnect);
  if (!n->Start()) return false;
  gNode = n;
  return true;
}

bool RPCInitEx(const std::string& station, const TKestrixOptionsReader& read) {
  {
    platform::TLockGuard l(gNodeLock);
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
  if (!n) return NotInitialised(function, server);
  return n->ExecVarRec(server, function, args, results, timeoutMs);
}

bool RPCExecCDecl(void* /*module*/, const std::string& server, const std::string& function, int timeoutMs,
                  std::string_view in, std::string& out) {
  auto n = Node();
  if (!n) return NotInitialised(function, server);
  return n->ExecRaw(server, function, in, out, timeoutMs);
}

bool CheckSecurity(int32_t right, const std::string& station) {
  auto n = Node();
  return n ? n->CheckSecurity(right, station) : right == 0;
}
int32_t StationUserId(const std::string& station) {
  auto n = Node();
  return n ? n->StationUserId(station) : 0;
}

bool ListenEvent(int32_t event, const std::string& server, uint32_t& handle, const void* owner,
                 TEventHandler handler) {
  auto n = Node();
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
  if (size < 0 || static_cast<uint32_t>(size) > kMaxFrameBody - kEventHeaderSize || (size > 0 && !record)) return;
  std::string block(kEventHeaderSize, '\0');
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
  data = tRemoteError.empty() ? nullptr : tRemoteError.data();
  size = static_cast<int32_t>(tRemoteError.size());
}
void ClearRemoteErrorObject() { tRemoteError.clear(); }
void SetRemoteErrorObject(std::string bytes) { tRemoteError = std::move(bytes); }

bool KestrixDescription(int32_t& number, char* text, int32_t maxLength) {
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

void SetHTTPCallInterface(IInterface* intf) {
  platform::TLockGuard l(gNodeLock);
  gHttpIntf = TIntfPtr<IInterface>(intf);
}

}  // namespace qv::kestrix

