// A connection's frames: queued and written in gathered writes, signed in
// the order they go out; read through the connection's buffer and checked;
// the callers still waiting on a connection that ended are failed.
#include <openssl/crypto.h>

#include "kernel/kestrixnode.h"

namespace qv::kestrix {

bool TConn::Send(uint8_t type, uint32_t id, std::string body, bool defer, TAnswerSentProc sent) {
  if (Closed) return false;
  TOutFrame f;
  f.Sent = std::move(sent);
  TFrameHeader h;
  h.Length = static_cast<uint32_t>(body.size());
  h.Type = type;
  h.RequestId = id;
  EncodeFrameHeader(h, f.Head);
  f.Signed = Authed || type == ftAuthOk;
  f.Body = std::move(body);
  // Nobody writing and nothing queued (a lone caller): the frame goes out at
  // once, without the lock or the queue.
  if (!defer) {
    uint32_t idle = 0;
    if (OutState.compare_exchange_strong(idle, kWriting, std::memory_order_acquire, std::memory_order_relaxed)) {
      bool ok = WriteBatch(&f, 1);
      uint32_t alone = kWriting;
      if (ok && OutState.compare_exchange_strong(alone, 0, std::memory_order_release, std::memory_order_relaxed))
        return true;
      // Frames were queued meanwhile (their senders left them to this
      // writer), or the write failed.
      platform::TUniqueLock l(OutLock);
      return WriteQueued(l, nullptr, ok);
    }
  }
  size_t n = f.Body.size() + kFrameHeaderSize + kMacSize;
  platform::TUniqueLock l(OutLock);
  // A loop rather than a predicate: the analysis sees OutLock held here, not in a lambda.
  while (OutBytes >= kMaxQueuedOut && Writing() && !Closed) OutCV.wait(l);
  if (Closed) return false;
  // Nobody writing and nothing queued: this sender writes (by the exchange,
  // as a lone sender may be after the same).
  if (!defer) {
    uint32_t idle = 0;
    if (OutState.compare_exchange_strong(idle, kWriting, std::memory_order_acq_rel, std::memory_order_relaxed))
      return WriteQueued(l, &f);
  }
  Out.push_back(std::move(f));
  OutBytes += n;
  const uint32_t before = OutState.fetch_add(kQueuedOne, std::memory_order_acq_rel);
  if (defer) Deferred.store(true, std::memory_order_relaxed);
  if ((before & kWriting) || defer) return true;  // the writer takes it along
  // Nobody writes, and with a frame queued no lone sender can start to.
  OutState.fetch_or(kWriting, std::memory_order_acq_rel);
  return WriteQueued(l);
}

bool TConn::WriteQueued(platform::TUniqueLock<platform::TMutex>& l, TOutFrame* first, bool ok) {
  if (ok && first) {
    l.unlock();
    ok = WriteBatch(first, 1);
    l.lock();
  }
  while (ok && !Out.empty()) {
    Batch.swap(Out);
    OutState.fetch_sub(static_cast<uint32_t>(Batch.size()) * kQueuedOne, std::memory_order_relaxed);
    OutBytes = 0;
    OutCV.notify_all();
    l.unlock();
    ok = WriteBatch(Batch.data(), Batch.size());
    Batch.clear();
    l.lock();
  }
  if (!ok) {
    OutState.fetch_sub(static_cast<uint32_t>(Out.size()) * kQueuedOne, std::memory_order_relaxed);
    Out.clear();
    OutBytes = 0;
  }
  OutState.fetch_and(~kWriting, std::memory_order_release);
  OutCV.notify_all();
  l.unlock();
  if (!ok) Shutdown();  // a peer that does not read, or a broken stream
  return ok;
}

namespace {
// A frame's proc: nothing it raises may end the writer or leave the
// connection's queue half written.
void RunSent(TAnswerSentProc& proc) {
  TAnswerSentProc run = std::move(proc);
  proc = nullptr;
  try {
    run();
  } catch (...) {  // catch-all: no throw
    // The answer is out; what the function left for after it reports its own failures.
  }
}
}  // namespace

bool TConn::WriteBatch(TOutFrame* batch, size_t count) {
  platform::TIoPiece iov[kMaxIov];
  size_t i = 0;
  while (i < count) {
    const size_t first = i;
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
    // Written whole: what waited for these frames to leave runs now.
    for (size_t k = first; k < i; ++k)
      if (batch[k].Sent) RunSent(batch[k].Sent);
  }
  return true;
}

bool TConn::ReadBody(const TFrameHeader& h, const uint8_t hb[kFrameHeaderSize], std::string& body, bool authed,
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

void TConn::Shutdown() {
  if (Closed.exchange(true)) return;
  platform::ShutdownSocket(Fd);
  {
    platform::TLockGuard l(OutLock);
    OutCV.notify_all();
  }
  platform::TLockGuard l(RdLock);
  RdCV.notify_all();
}

void TConn::FailPending() {
  TPendingList lost;
  {
    platform::TLockGuard l(PendLock);
    for (auto& [id, s] : Pending) {  // woken under the slot's lock, as Complete does
      platform::TLockGuard sl(s->M);
      s->Lost = true;
      s->Done = true;
      s->CV.notify_one();
    }
    lost.swap(Pending);
  }
}

}  // namespace qv::kestrix
