// Serving: the connection's reader thread, what a frame read from the
// connection sets off, the calls of peers (on the workers or, for quick
// functions, on the reader) and who a call is from.
#include <exception>

#include "kernel/kestrixnode.h"
#include "platform/taskterminate.h"

namespace qv::kestrix {

// ---- the worker's spin ------------------------------------------------------------------------
// A call handed to a sleeping worker waits for the scheduler to wake that
// thread, which on a busy machine costs more than the call itself. So a
// worker that has just served a call looks for the next one awake for a
// while before it sleeps: a caller that calls again (the usual pattern, a
// lock then a job then an unlock) finds it awake. Bounded like the caller's
// spin: one worker at a time per queue, only right after a call, at most
// kWorkerSpinNs, yielding the CPU between looks, none on a single CPU. The
// poster wakes a sleeper only for the jobs the spinners cannot take, and
// for the job a spinner cannot take soon: one whose yield has kept it off
// its CPU for longer than kSpinnerAwayNs (another program has the CPU, for
// as long as the scheduler gives it, milliseconds on a busy machine).
namespace {
constexpr int64_t kWorkerSpinNs = 100000;
constexpr int64_t kSpinnerAwayNs = 30000;
constexpr int kMaxSpinningWorkers = 1;
bool WorkersMaySpin() {
  static const bool may = std::thread::hardware_concurrency() >= 2;
  return may;
}
}  // namespace

bool TKestrixNode::Impl::Post(std::function<void()> job, TJobQueue& q) {
  platform::TLockGuard l(q.Lock);
  if (Stopping || q.Jobs.size() >= kMaxQueue) return false;
  q.Jobs.push_back(std::move(job));
  q.Queued.store(q.Jobs.size(), std::memory_order_release);
  if (q.Jobs.size() > static_cast<size_t>(q.Spinners)) {
    q.CV.notify_one();
  } else if (const int64_t away = q.SpinnerAwayNs.load(std::memory_order_relaxed);
             away != 0 && platform::RealNowNs() - away > kSpinnerAwayNs) {
    q.CV.notify_one();
  }
  return true;
}

bool TKestrixNode::Impl::WorkerSpin(TJobQueue& q, std::function<void()>& job) {
  if (!WorkersMaySpin()) return false;
  {
    platform::TLockGuard l(q.Lock);
    if (q.Spinners >= kMaxSpinningWorkers || Stopping) return false;
    ++q.Spinners;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kWorkerSpinNs);
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (late || Stopping.load(std::memory_order_relaxed) || q.Queued.load(std::memory_order_acquire) > 0) {
      platform::TLockGuard l(q.Lock);
      if (!q.Jobs.empty() && !Stopping) {
        job = std::move(q.Jobs.front());
        q.Jobs.pop_front();
        q.Queued.store(q.Jobs.size(), std::memory_order_release);
        --q.Spinners;
        return true;
      }
      if (late || Stopping) {
        --q.Spinners;
        return false;
      }
    }
    q.SpinnerAwayNs.store(platform::RealNowNs(), std::memory_order_relaxed);
    std::this_thread::yield();
    q.SpinnerAwayNs.store(0, std::memory_order_relaxed);
  }
}

void TKestrixNode::Impl::WorkerLoop(TJobQueue& q) {
  std::function<void()> job;
  for (;;) {
    if (!job) {
      platform::TUniqueLock l(q.Lock);
      while (!Stopping && q.Jobs.empty()) q.CV.wait(l);
      if (Stopping || q.Jobs.empty()) return;
      job = std::move(q.Jobs.front());
      q.Jobs.pop_front();
      q.Queued.store(q.Jobs.size(), std::memory_order_release);
    }
    try {
      job();
    } catch (...) {  // catch-all: no throw
      // A job reports its own failures; nothing may end the worker.
    }
    job = nullptr;
  }
}

void TKestrixNode::Impl::CallWorkerLoop(bool standIn) {
  tWorkerOf = this;
  tStandIn = standIn;
  struct TLeave {  // a stand-in's end is counted, whichever way it ends
    Impl& N;
    bool StandIn;
    ~TLeave() {
      if (!StandIn) return;
      platform::TLockGuard l(N.Calls.Lock);
      --N.PoolStandIns;
      N.PoolStandInsCV.notify_all();
    }
  } leave{*this, standIn};
  std::function<void()> job;
  for (;;) {
    if (!job) {
      platform::TUniqueLock l(Calls.Lock);
      // A worker over the configured number (the call it stood in for has
      // stopped waiting) ends once it has nothing to do.
      while (!Stopping && Calls.Jobs.empty() && PoolServing <= PoolSize) Calls.CV.wait(l);
      if (Stopping || Calls.Jobs.empty()) {
        if (!Stopping) --PoolServing;
        return;
      }
      job = std::move(Calls.Jobs.front());
      Calls.Jobs.pop_front();
      Calls.Queued.store(Calls.Jobs.size(), std::memory_order_release);
    }
    try {
      job();
    } catch (...) {  // catch-all: no throw
      // A job reports its own failures; nothing may end the worker.
    }
    job = nullptr;
    // Calls come in runs: the next one is often on its way already.
    WorkerSpin(Calls, job);
  }
}

bool TKestrixNode::Impl::BeginCallWait(bool pool) {
  platform::TLockGuard l(Calls.Lock);
  if (PoolWaiting >= kMaxWaitingCalls) return false;
  ++PoolWaiting;
  if (!pool) return true;  // the connection's other reader thread reads on
  --PoolServing;
  if (Stopping || PoolServing >= PoolSize) return true;
  try {
    // It holds the node: a stop may leave it running (Stop).
    std::thread t = StartThread([self = shared_from_this()] { self->CallWorkerLoop(true); });
    t.detach();
    ++PoolServing;
    ++PoolStandIns;
  } catch (const std::exception&) {
    // No thread to be had: the wait keeps its worker, the others go on.
  }
  return true;
}

void TKestrixNode::Impl::EndCallWait(bool pool) {
  platform::TLockGuard l(Calls.Lock);
  --PoolWaiting;
  if (!pool) return;
  ++PoolServing;
  // An idle worker over the number may end now.
  if (PoolServing > PoolSize) Calls.CV.notify_all();
}

TCallWaitScope::TCallWaitScope() : FNode(tWorkerOf ? tWorkerOf : tInlineOf), FPool(tWorkerOf != nullptr) {
  if (FNode && !FNode->BeginCallWait(FPool)) {
    FNode = nullptr;
    FAdmitted = false;
  }
  // A wait on a reader thread: the connection's other reader thread reads on.
  if (FNode && !FPool && tInlineConn) tInlineConn->WakeForOffer();
}

TCallWaitScope::~TCallWaitScope() {
  if (FNode) FNode->EndCallWait(FPool);
}

bool TKestrixNode::Impl::TakeReaderTurn(TConn& c) {
  // The spell grows while callers keep reading, so that a busy
  // connection's reader thread wakes seldom.
  static constexpr int kQuietMs = 2, kLongestQuietMs = 16;
  int quietMs = kQuietMs;
  platform::TUniqueLock l(c.RdLock);
  uint64_t seen = TConn::CallerTurns(c.TurnWord.load(std::memory_order_relaxed));
  ++c.IdleReaders;
  for (;;) {
    if (c.Closed) {
      --c.IdleReaders;
      return false;
    }
    if (c.ReaderTurn || c.TakeOffer()) {
      c.ReaderTurn = false;  // the turn stays held: the holder handed it over
      --c.IdleReaders;
      return true;
    }
    // Quiet: nobody holds the turn, no caller reads or has begun to wait
    // since the last look. Taken by an exchange that checks all of it, as a
    // caller may take the turn without RdLock.
    uint64_t w = c.TurnWord.load(std::memory_order_relaxed);
    while (!(w & TConn::kTurnHeld) && TConn::ReadingCallers(w) == 0 && TConn::CallerTurns(w) == seen)
      if (c.TurnWord.compare_exchange_weak(w, w | TConn::kTurnHeld, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        --c.IdleReaders;
        return true;
      }
    const uint64_t turns = TConn::CallerTurns(w);
    if (turns != seen) quietMs = std::min(quietMs * 2, kLongestQuietMs);
    seen = turns;
    c.RdCV.wait_for(l, std::chrono::milliseconds(quietMs));
  }
}

void TKestrixNode::Impl::ReadTurns(const TConnPtr& c) {
  bool mine = false;  // the turn is this thread's
  for (;;) {
    if (!mine && !TakeReaderTurn(*c)) return;
    mine = true;
    TTurnAfter after = TTurnAfter::Held;
    struct TGiveBack {  // when the frame ends the connection
      TConn& C;
      const TTurnAfter& After;
      bool Armed = true;
      ~TGiveBack() {
        if (!Armed || After == TTurnAfter::Gone) return;
        platform::TLockGuard l(C.RdLock);
        C.PassTurn();
      }
    } giveBack{*c, after};
    if (!ReadFrame(c, false, &after)) return;
    giveBack.Armed = false;
    if (after == TTurnAfter::Gone) {
      mine = false;
      continue;
    }
    // Nobody took the turn while this thread ran a call: nobody wants it.
    if (after == TTurnAfter::Kept) continue;
    // The turn stays with this thread unless a caller of ours wants to read
    // (callers read their own answers); then it goes to them as before.
    platform::TLockGuard l(c->RdLock);
    if (c->Followers.empty() && TConn::ReadingCallers(c->TurnWord.load(std::memory_order_relaxed)) == 0 &&
        !c->Closed)
      continue;
    c->PassTurn();
    mine = false;
  }
}

bool TKestrixNode::Impl::StartPartner(const TConnPtr& c) {
  {
    platform::TLockGuard l(ReadersLock);
    ++Readers;
  }
  try {
    // Detached like the first reader, and counted with the readers.
    StartThread([self = shared_from_this(), c]() mutable { self->RunPartner(std::move(c)); }).detach();
    return true;
  } catch (const std::exception&) {
    // No thread to be had: the calls go to the workers as they would.
  }
  platform::TLockGuard l(ReadersLock);
  --Readers;
  ReadersCV.notify_all();
  return false;
}

void TKestrixNode::Impl::RunPartner(TConnPtr c) {
  tReaderOf = this;
  try {
    ReadTurns(c);
  } catch (const std::exception& e) {
    // Reported before the connection ends, as the first reader thread does.
    if (!c->Closed) Report(erMalformed, {c->PeerName, std::string(e.what())});
  } catch (...) {  // catch-all: no throw
    // A task's end cannot reach a reader thread outside a call.
  }
  c->Shutdown();  // the first reader thread ends the connection
  c.reset();
  tReaderOf = nullptr;
  platform::TLockGuard l(ReadersLock);
  --Readers;
  ReadersCV.notify_all();
}

bool TKestrixNode::Impl::HandOverTurn(const TConnPtr& c) {
  TConn& k = *c;
  if (k.Closed) return false;
  // The usual case: no follower, the other reader thread idle. The turn is
  // offered, not handed (the idle thread is not woken), by an exchange that
  // checks that no follower has joined meanwhile. An idle reader thread
  // leaves its wait only with the turn (which this thread holds) or when the
  // connection closes, so the count cannot drop to nothing under us but for
  // an end that the reading on finds anyway.
  if (k.IdleReaders.load(std::memory_order_relaxed) > 0) {
    uint64_t w = k.TurnWord.load(std::memory_order_relaxed);
    while (!(w & TConn::kFollowerMask))
      if (k.TurnWord.compare_exchange_weak(w, w | TConn::kTurnOffered, std::memory_order_release,
                                           std::memory_order_relaxed))
        return true;
  }
  {
    platform::TLockGuard l(k.RdLock);
    if (k.Closed) return false;
    if (!k.Followers.empty()) {  // a caller of ours waits to read its answer
      k.PassTurn();
      return true;
    }
    if (k.IdleReaders.load(std::memory_order_relaxed) > 0) {  // the other reader thread: offered, not woken
      k.TurnWord.fetch_or(TConn::kTurnOffered, std::memory_order_release);
      return true;
    }
    if (k.PartnerStarted) return false;  // it runs a call of its own
    k.PartnerStarted = true;
    k.TurnWord.fetch_or(TConn::kTurnOffered, std::memory_order_release);  // the partner takes it when it starts
  }
  if (StartPartner(c)) return true;
  // No partner: the call goes to the workers, unless a caller took the
  // offer meanwhile (then the turn is another's and the call runs here).
  return !c->TakeBackOffer();
}

void TKestrixNode::Impl::ServeOnReader(const TConnPtr& c, uint32_t id, std::string body, TCallBytes& held) {
  tInlineOf = this;
  tInlineConn = c.get();
  try {
    ServeCall(c, id, std::move(body), false, &held);
  } catch (...) {  // catch-all: no throw
    // A call reports its own failures; nothing may end the reader.
  }
  tInlineConn = nullptr;
  tInlineOf = nullptr;
}

void TKestrixNode::Impl::ReadLoop(const TConnPtr& c) {
  std::string why;
  try {
    ReadTurns(c);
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

void TKestrixNode::Impl::AnswerBusy(const TConnPtr& c, uint32_t id) {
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

bool TKestrixNode::Impl::IsQuickCall(std::string_view body) {
  if (body.size() < 2) return false;
  uint8_t kind = static_cast<uint8_t>(body[0]);
  size_t n = static_cast<uint8_t>(body[1]);
  if (body.size() < 2 + n || (kind != ckVarRec && kind != ckRaw && kind != ckKind6)) return false;
  return Dispatcher().IsQuick(body.substr(2, n), kind);
}

bool TKestrixNode::Impl::Handle(const TConnPtr& c, const TFrameHeader& h, std::string body, TCallBytes& held,
                                bool byCaller, TTurnAfter* after) {
  switch (h.Type) {
    case ftResult:
    case ftPong:
      c->Complete(h.RequestId, h.Type, std::move(body));
      return false;
    case ftPing:
      c->Send(ftPong, h.RequestId, "", true);
      return false;
    case ftCall: {
      uint32_t id = h.RequestId;
      // A peer gets a bounded share of the workers.
      std::atomic<int>& load = *c->InFlight;
      if (++load > kMaxCallsPerPeer) {
        --load;
        AnswerBusy(c, id);
        return false;
      }
      if (!byCaller && IsQuickCall(body)) {
        ServeCall(c, id, std::move(body), true);
        --load;
        return false;
      }
      // The reader thread runs the call itself, without handing it to a
      // worker that may have to be woken, once another thread takes the
      // read turn. Not while a call of this connection waits in the queue
      // (it started first), nor once the node stops (no call starts then).
      if (after && !byCaller && c->Posted.load(std::memory_order_acquire) == 0 && !Stopping &&
          HandOverTurn(c)) {
        c->Flush();  // answers the reader deferred leave now, not after this call
        ServeOnReader(c, id, std::move(body), held);
        --load;
        // Nobody needed the turn meanwhile: this thread reads on.
        *after = c->TakeBackOffer() ? TTurnAfter::Kept : TTurnAfter::Gone;
        return true;
      }
      auto posting = std::make_shared<TCallBytes>(std::exchange(held.N, 0));
      c->Posted.fetch_add(1, std::memory_order_relaxed);
      bool posted = Post([this, c, id, held = std::move(posting), b = std::move(body)]() mutable {
        c->Posted.fetch_sub(1, std::memory_order_release);
        ServeCall(c, id, std::move(b), false, held.get());
        --*c->InFlight;
      });
      if (!posted) {
        c->Posted.fetch_sub(1, std::memory_order_relaxed);
        --load;
        AnswerBusy(c, id);
      }
      return false;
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
      return false;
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
      return false;
    }
    default:
      throw EKernelWire("frame type " + std::to_string(h.Type));
  }
}

void TKestrixNode::Impl::CheckBlock(const std::string& b) {
  if (b.size() < kEventHeaderSize) throw EKernelWire("event block shorter than its header");
  TWireReader r(b);
  if (r.U32() != b.size()) throw EKernelWire("event block size does not match");
}

void TKestrixNode::Impl::ServeCall(const TConnPtr& c, uint32_t id, std::string body, bool onReader,
                                   TCallBytes* held) {
  struct TServing {  // counted until its answer has left
    Impl& N;
    const void* Outer;
    explicit TServing(Impl& n) : N(n), Outer(tServingOf) {
      N.Serving.fetch_add(1);
      tServingOf = &N;
    }
    ~TServing() {
      tServingOf = Outer;
      if (N.Serving.fetch_sub(1) == 1 && N.Stopping) {
        platform::TLockGuard l(N.ServingLock);
        N.ServingCV.notify_all();
      }
    }
  } serving(*this);
  std::string fn = "?";
  TWireWriter out;
  std::vector<TObject*> objects;
  const TPersistentProcs& procs = GetProcs();
  TCallContext ctx = CallContext(*c);
  // What the function leaves for after its answer: it goes with the answer's
  // frame, and only with its results.
  TAnswerSentProc sent;
  ctx.AnswerSent = &sent;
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
    ctx.TimeoutMs = wait;
    if (wait > 0 && wait != static_cast<uint32_t>(kNoCallTimeout)) ctx.Deadline = NowMs() + wait;
    if (kind == ckVarRec || kind == ckKind6) {
      TArrayOfConst args, results;
      ReadTaggedArray(r, args, procs, &objects);
      // The caller's pre-filled results, when it sent any. A function with
      // an object factory (its kind-6 handler) gives the objects they are
      // read into: called with the call's arguments and, as its results, the
      // object's class name and stream; it answers the object it read them
      // into and whether the call owns it (freed with the arguments).
      if (!r.AtEnd()) {
        if (kind == ckVarRec && Dispatcher().HasFunction(fn, ckKind6)) {
          // The factory's own refusal (a lock lost, no right) is the call's
          // answer, not a malformed call.
          std::exception_ptr refused;
          TObjectFactory factory = [&](const std::string& className, std::string_view stream) -> TObject* {
            TArrayOfConst made{className, std::string(stream)};
            try {
              Dispatcher().CallVarRec(ctx, fn, ckKind6, args, made);
            } catch (...) {
              RethrowIfTaskTerminate();
              refused = std::current_exception();
              throw EKernelWire("the object factory of " + fn + " refused the object");
            }
            TObject* obj = made.empty() ? nullptr : VarRecInstanceValue(made[0]);
            if (!obj) throw EKernelWire("the object factory of " + fn + " gave no object");
            if (made.size() > 1 && VarRecToBool(made[1])) objects.push_back(obj);
            return obj;
          };
          try {
            ReadTaggedArray(r, results, procs, &objects, &factory);
          } catch (const EKernelWire&) {
            if (refused) std::rethrow_exception(refused);
            throw;
          }
        } else {
          ReadTaggedArray(r, results, procs, &objects);
        }
      }
      r.ExpectEnd();
      read = true;
      // The body is read whole: its bytes are in the arguments now, and a
      // call of megabytes need not hold them twice while it runs.
      std::string().swap(body);
      ctx.Args = &args;
      Dispatcher().CallVarRec(ctx, fn, kind, args, results);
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
    sent = nullptr;
    if (NeedProcessForCode(kerRemoteRaised)) Report(erRemoteRaisedServing, {fn, c->PeerName});
    out.Out.clear();
    out.U8(rsError);
    out.LongStr(EncodeRemoteError(err));
  }
  if (out.Out.size() > kMaxFrameBody) {
    sent = nullptr;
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
  if (held) {  // the budget back before the answer leaves
    TCallBytes given(std::exchange(held->N, 0));
  }
  c->Send(ftResult, id, std::move(out.Out), onReader, std::move(sent));
}

TCallContext TKestrixNode::Impl::CallContext(const TConn& c) const {
  TCallContext ctx;
  ctx.Station = c.PeerName;
  ctx.Own = c.PeerOwn;
  ctx.Rights = c.PeerRights;
  ctx.UserId = c.PeerUserId;
  ctx.Deadline = platform::kNever;
  ctx.Closed = &c.Closed;
  return ctx;
}

void TKestrixNode::Impl::NamePeer(TConn& c, const std::string& upperName) const {
  c.PeerName = upperName;
  c.PeerOwn = upperName.empty() || upperName == UName;
  // The options do not change while the node runs.
  auto rights = Opts.Rights.find(upperName);
  c.PeerRights = rights != Opts.Rights.end() ? &rights->second : nullptr;
  auto user = Opts.Users.find(upperName);
  c.PeerUserId = user != Opts.Users.end() ? user->second : 0;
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

}  // namespace qv::kestrix
