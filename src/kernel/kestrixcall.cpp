// Outgoing calls: the connection a call goes on, the request and the
// caller's wait for its answer (reading the connection itself while it
// holds the read turn), and how a failed call is reported.
#include <exception>

#include "kernel/kestrixnode.h"

namespace qv::kestrix {

namespace {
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
}  // namespace

TConnPtr TKestrixNode::Impl::CallConn(const TConnPtr& main, const std::string& server, int timeoutMs) {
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

int TKestrixNode::Impl::Request(const TConnPtr& c, uint8_t type, std::string body, int timeoutMs, uint8_t& rtype,
                                std::string& rbody) {
  // The wait owns what it reads: run through RunBlocking it may outlive this
  // frame, when the waiting task is ended meanwhile; its slot is then its
  // own. Otherwise the thread's slot serves call after call: when this call
  // returns, its slot is out of the pending list and whoever filled it has
  // let go of it (Complete).
  const TKernelTaskHooks& hooks = Hooks();
  const bool blocking = hooks.RunBlocking && hooks.IsTaskThread && hooks.IsTaskThread();
  struct TThreadSlot {
    std::shared_ptr<TSlot> Slot = std::make_shared<TSlot>();
    bool InUse = false;
    bool Clean = true;  // reset by the last call, under the slot's lock it took anyway
  };
  thread_local TThreadSlot mine;
  std::shared_ptr<TSlot> hold;
  // Every return says so (Returned): a cheaper sign of an exception than
  // counting the uncaught ones, a look-up in the thread's storage each way.
  struct TGiveBack {
    TThreadSlot* T = nullptr;
    bool Returned = false;
    int operator()(int r) {
      Returned = true;
      return r;
    }
    ~TGiveBack() {
      if (!T) return;
      T->InUse = false;
      // Left by an exception, the slot may still be in the pending list.
      if (!Returned) T->Slot = std::make_shared<TSlot>();
    }
  } giveBack;
  if (blocking || mine.InUse) {
    hold = std::make_shared<TSlot>();
  } else {
    mine.InUse = true;
    giveBack.T = &mine;
    hold = mine.Slot;
    if (!mine.Clean) hold->Reset();
    mine.Clean = false;
  }
  TSlot& slot = *hold;
  uint32_t id = c->NextId++;
  if (id == 0) id = c->NextId++;
  {
    platform::TLockGuard l(c->PendLock);
    c->Pending.emplace_back(id, hold);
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
    if (c->TakePending(id)) return giveBack(2);
    // else the slot was failed meanwhile: it holds the outcome
  }
  int64_t until = CallDeadline(timeoutMs);
  // A wait under way when the program's stop is asked for ends then; one
  // that begins after it has a short bound of its own.
  const bool endAtStop = !ProgramStopAsked();
  if (!endAtStop) until = std::min(until, NowMs() + kStopCallWaitMs);
  if (blocking)
    hooks.RunBlocking([self = shared_from_this(), c, hold, until, endAtStop] {
      self->AwaitAnswer(c, *hold, until, endAtStop);
    });
  else
    AwaitAnswer(c, slot, until, endAtStop);
  if (!slot.Done.load(std::memory_order_acquire)) {
    platform::TLockGuard pl(c->PendLock);
    if (c->TakePending(id))
      return giveBack(c->Closed ? 2 : endAtStop && NowMs() < until && ProgramStopAsked() ? kDropped : 1);
    // else filled just now, under PendLock
  }
  // The answer, and the thread's slot made ready for its next call: under
  // the slot's lock, unless the caller put the answer there itself.
  auto take = [&](uint8_t& type, std::string& body, bool& lost, bool& turn) {
    if (!lost) {
      rtype = type;
      rbody = std::move(body);
    }
    const bool wasLost = lost;
    if (giveBack.T) {
      slot.Done.store(false, std::memory_order_relaxed);
      lost = turn = slot.Promoted = slot.ByOwner = false;
      type = 0;
      body.clear();
      giveBack.T->Clean = true;
    }
    return wasLost ? 2 : 0;
  };
  if (slot.ByOwner) return giveBack(take(slot.OwnType(), slot.OwnBody(), slot.OwnLost(), slot.OwnTurn()));
  platform::TLockGuard l(slot.M);
  return giveBack(take(slot.Type, slot.Body, slot.Lost, slot.Turn));
}

void TKestrixNode::Impl::AwaitAnswer(const TConnPtr& c, TSlot& slot, int64_t until, bool endAtStop) {
  TConn& k = *c;
  // Without a stop check nothing is looked at in slices.
  endAtStop = endAtStop && gStopCheck.load(std::memory_order_relaxed) != nullptr;
  auto finished = [&] {
    return slot.Done.load(std::memory_order_acquire) || k.Closed || NowMs() >= until ||
           (endAtStop && ProgramStopAsked());
  };
  // The caller counts itself among the reading callers (the reader thread
  // keeps out of the way for a while) and takes the turn when it is free or
  // offered (a reader thread runs a call it read: no need to wake another),
  // in one exchange.
  bool mine = false;
  {
    uint64_t w = k.TurnWord.load(std::memory_order_relaxed);
    uint64_t next;
    do {
      next = w + TConn::kCallerOne + TConn::kCallerTurnOne;
      mine = true;
      if (!(w & TConn::kTurnHeld)) next |= TConn::kTurnHeld;
      else if (w & TConn::kTurnOffered) next &= ~TConn::kTurnOffered;
      else mine = false;
    } while (!k.TurnWord.compare_exchange_weak(w, next, std::memory_order_acquire, std::memory_order_relaxed));
  }
  struct TLeave {  // no longer a reading caller, however the wait ends
    TConn& K;
    bool Left = false;
    ~TLeave() {
      if (!Left) K.TurnWord.fetch_sub(TConn::kCallerOne, std::memory_order_relaxed);
    }
  } leave{k};
  if (mine) {
    // ReadForAnswer looks at the clock before it reads: no need to here.
    const int r =
        slot.Done.load(std::memory_order_acquire) || k.Closed ? 0 : ReadForAnswer(c, slot, until, endAtStop);
    if (r != kLargeFrame) {
      // Nobody to hand the turn to (no follower joined): let it go, and
      // leave the reading callers, in the same exchange that looks.
      uint64_t w = k.TurnWord.load(std::memory_order_relaxed);
      while (!(w & TConn::kFollowerMask))
        if (k.TurnWord.compare_exchange_weak(w, (w & ~TConn::kTurnHeld) - TConn::kCallerOne,
                                             std::memory_order_release, std::memory_order_relaxed)) {
          leave.Left = true;
          return;
        }
      platform::TLockGuard l(k.RdLock);
      k.PassTurn();
      return;
    }
  }
  platform::TUniqueLock l(k.RdLock);
  if (mine) {  // a frame too large for the buffer: the reader thread reads it
    mine = false;
    k.ReaderTurn = true;  // the turn stays taken, by the reader thread now
    k.RdCV.notify_all();
  }
  for (;;) {
    if (slot.Promoted) {
      slot.Promoted = false;
      platform::TLockGuard sl(slot.M);
      slot.Turn = false;
      mine = true;
    } else if (k.TryTakeTurn()) {
      mine = true;
    } else if (k.TakeOffer()) {  // a reader thread runs a call it read: no need to wake another
      mine = true;
    }
    if (mine) {
      mine = false;
      if (finished()) {
        k.PassTurn();
        break;
      }
      l.unlock();
      int r = ReadForAnswer(c, slot, until, endAtStop);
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
    // A follower joins only while the turn is held; when it was let go just
    // now, this caller takes it instead.
    bool joined = false;
    uint64_t w = k.TurnWord.load(std::memory_order_relaxed);
    while ((w & TConn::kTurnHeld) && !joined)
      joined = k.TurnWord.compare_exchange_weak(w, w + TConn::kFollowerOne, std::memory_order_relaxed,
                                                std::memory_order_relaxed);
    if (!joined) continue;
    k.Followers.push_back(&slot);
    l.unlock();
    {
      platform::TUniqueLock sl(slot.M);
      while (!slot.Done && !slot.Turn && !k.Closed) {
        // A wait without a deadline has no time to count down: the clock
        // cannot add what is left of the largest deadline to its now.
        if (until == kNoDeadline && !endAtStop) {
          slot.CV.wait(sl);
          continue;
        }
        const int64_t left = until - NowMs();
        if (left <= 0 || (endAtStop && ProgramStopAsked())) break;
        slot.CV.wait_for(sl, std::chrono::milliseconds(endAtStop ? std::min<int64_t>(left, kStopLookMs) : left));
      }
    }
    l.lock();
    if (!slot.Promoted) {
      k.Followers.erase(std::find(k.Followers.begin(), k.Followers.end(), &slot));
      k.TurnWord.fetch_sub(TConn::kFollowerOne, std::memory_order_relaxed);
    }
  }
}

int TKestrixNode::Impl::ReadForAnswer(const TConnPtr& c, TSlot& slot, int64_t until, bool endAtStop) {
  TConn& k = *c;
  bool spun = false;  // once per call, before its first sleep
  struct TReadingFor {
    TSlot* Outer;
    explicit TReadingFor(TSlot& s) : Outer(tReadingFor) { tReadingFor = &s; }
    ~TReadingFor() { tReadingFor = Outer; }
  } readingFor(slot);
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
      else if (endAtStop && ProgramStopAsked()) return 1;  // a slice without data: the stop is looked at
    }
  } catch (const std::exception& e) {
    // The connection's reader reports it as it would its own.
    platform::TLockGuard l(k.RdLock);
    if (k.ReadFailure.empty()) k.ReadFailure = e.what();
  }
  k.Shutdown();
  return 2;
}

ptrdiff_t TKestrixNode::Impl::SpinRead(TConn& k) {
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
  // An answer found only after the spin's time had passed counts as a miss:
  // giving the CPU up lost it for longer than the whole spin (another
  // program had it), and spinning on would lose it again, where a sleeping
  // caller would be woken at once.
  if (n == platform::kNothingYet || spent > kSpinNs) {
    int misses = std::min(k.SpinMisses.load(std::memory_order_relaxed) + 1, kMaxSpinMisses);
    k.SpinMisses.store(misses, std::memory_order_relaxed);
    k.SpinSkip.store(1 << misses, std::memory_order_relaxed);
  } else if (int misses = k.SpinMisses.load(std::memory_order_relaxed); misses > 0) {
    // One answer in time does not end the leaving out: on a machine whose
    // CPUs are taken, some answers come in time and the others cost a lost
    // CPU each; the leaving out shortens one step per answer in time.
    k.SpinMisses.store(misses - 1, std::memory_order_relaxed);
  }
  return n;
}

TWireWriter TKestrixNode::Impl::CallHead(uint8_t kind, const std::string& fn, int timeoutMs, size_t argBytes) {
  TWireWriter w;
  w.Out.reserve(1 + 1 + fn.size() + 4 + argBytes);
  w.U8(kind);
  w.ShortStr(fn);
  w.U32(static_cast<uint32_t>(timeoutMs));
  return w;
}

bool TKestrixNode::Impl::Call(const std::string& server, const std::string& fn, std::string body, int to,
                              std::string& rbody, std::string_view& answer) {
  tRemoteError.clear();
  EnterProtocolStack();
  // The receiver would refuse a longer frame and drop the connection.
  if (body.size() > kMaxFrameBody) {
    Report(erArguments, {fn, "arguments of " + std::to_string(body.size()) + " bytes exceed the frame size"});
    FinishFailure(fn, server, false);
    return false;
  }
  bool ok = false;
  bool dropped = false;
  try {
    TConnPtr c = CallerConnection(server);
    // Once the program's stop is asked for a connection is waited for
    // briefly, as the answer is (Request).
    const int connectWait = ProgramStopAsked() ? std::min(ConnectWait(to), kStopCallWaitMs) : ConnectWait(to);
    if (!c) c = RememberCallerConnection(server, Connect(server, connectWait));
    if (c) {
      c = CallConn(c, server, connectWait);
      uint8_t rtype = 0;
      int st = Request(c, ftCall, std::move(body), to, rtype, rbody);
      if (st == kDropped) {
        Report(erDropped, {fn, server});
        dropped = true;
      } else if (st == 1) {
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
  if (!ok) FinishFailure(fn, server, !tRemoteError.empty(), dropped);
  else LeaveProtocolStack();
  return ok;
}

void TKestrixNode::Impl::FinishFailure(const std::string& fn, const std::string& server, bool remote, bool dropped) {
  int32_t causeCode = LastError();
  std::string causeText = LastErrorMessage();
  Report(dropped ? erCallDroppedTop : erCallFailed, {fn, server});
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

int32_t TKestrixNode::Impl::LastErrorInChain() {
  for (int32_t i = 0; i < ErrorsInStack(); ++i) {
    int32_t code = ErrorInStackPos(i);
    if (code != kerCallFailed && code != kerRemoteRaised) return code;
  }
  return 0;
}

void TKestrixNode::Impl::ReportRemoteChain(const TRemoteError& e, const std::string& fn, const std::string& server) {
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
                              TArrayOfConst& results, int timeoutMs, const TObjectFactory* factory, uint8_t kind) {
  std::string fn = CutName(function, kMaxNameLength);
  if (kind != ckVarRec && kind != ckKind6) return RefuseArguments(fn, server, "call kind " + std::to_string(kind));
  int to = P->Timeout(timeoutMs);
  const TPersistentProcs& procs = P->GetProcs();
  // Results go along only when there are any (below).
  TWireWriter w =
      Impl::CallHead(kind, fn, to, TaggedBytesHint(args) + (results.empty() ? 0 : TaggedBytesHint(results)));
  try {
    WriteTaggedArray(w, args, procs);
    // Pre-filled results follow the arguments; without them the body ends there.
    if (!results.empty()) WriteTaggedArray(w, results, procs);
  } catch (const EKernelWire& e) {
    return RefuseArguments(fn, server, e.what());
  }
  std::string rbody;
  std::string_view answer;
  if (!P->Call(server, fn, std::move(w.Out), to, rbody, answer)) return false;
  try {
    TWireReader r(answer);
    TArrayOfConst res;
    ReadTaggedArray(r, res, procs, nullptr, factory);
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

[[noreturn]] void RaiseLastCallError() {
  LastErrorException e;
  for (int32_t i = 0; i < ErrorsInStack(); ++i) {
    const int32_t code = ErrorInStackPos(i);
    if (code != kerCallFailed && code != kerRemoteRaised) {
      e.ErrorCode = code;
      break;
    }
  }
  throw e;
}

}  // namespace qv::kestrix
