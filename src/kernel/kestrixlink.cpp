// Connections: accepting them, dialling them, the handshake of both sides,
// their reader threads and the node's table of them.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "kernel/kestrixnode.h"

namespace qv::kestrix {

namespace {
// ---- HMAC ------------------------------------------------------------------------------------
std::string Hmac(std::string_view key, std::initializer_list<std::string_view> parts) {
  return THmacSha256(key).Mac(parts);
}
bool SameMac(std::string_view a, std::string_view b) {
  // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where they differ. An answer of 31 bytes fails on
  // its length against a proof of 32.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
std::string Nonce() {
  std::string n(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(n.data()), 32) != 1) throw EKernelWire("no random bytes");
  return n;
}
}  // namespace

bool TKestrixNode::Impl::StartReader(const TConnPtr& c, bool incoming, std::string& why) {
  {
    // The reader is counted before its thread exists, so that Stop, which waits for Readers to
    // drop, cannot slip past between the start of the thread and its first step.
    platform::TLockGuard l(ReadersLock);
    ++Readers;
  }
  try {
    // The thread is detached: it lets go of the connection inside RunReader,
    // before Stop can see it gone, so that nothing of it is freed after Stop.
    StartThread([self = shared_from_this(), c, incoming]() mutable { self->RunReader(std::move(c), incoming); })
        .detach();
    return true;
  } catch (const std::exception& e) {
    why = e.what();
  }
  // No thread will give this place back, so it is returned here; otherwise Stop would wait its
  // full time for a reader that does not exist.
  platform::TLockGuard l(ReadersLock);
  --Readers;
  ReadersCV.notify_all();
  return false;
}

// Runs one connection until it ends, then takes it down in a fixed order. Shutdown marks it closed
// and wakes senders, FailPending releases callers still waiting for answers, Forget takes it out
// of the tables, and the reference is dropped before Readers goes down. tReaderOf names the node
// meanwhile, so that a Stop called on this very thread does not wait for itself.
void TKestrixNode::Impl::RunReader(TConnPtr c, bool incoming) {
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
  c.reset();
  tReaderOf = nullptr;
  platform::TLockGuard l(ReadersLock);
  --Readers;
  ReadersCV.notify_all();
}

// Takes a connection out of the node's tables and tells local listeners when the station has no
// other. It serves both a reader that ended and a connection whose reader could not be started.
void TKestrixNode::Impl::Forget(const TConnPtr& c) {
  bool lastOfPeer = false;
  {
    platform::TLockGuard l(ConnLock);
    Conns.erase(std::remove(Conns.begin(), Conns.end(), c), Conns.end());
    auto it = ByName.find(c->PeerName);
    // The name may already belong to a newer connection to the same station, so the entry goes
    // only if it is this one.
    if (it != ByName.end() && it->second == c) ByName.erase(it);
    DropSpare(c);
    // A connection that never finished its handshake announces nothing. Others are counted even
    // when already closed but not yet forgotten: if two connections of a station end together, the
    // first Forget still finds the second, and the event goes out once, with the second.
    lastOfPeer = c->Authed && !c->PeerName.empty() &&
                 std::none_of(Conns.begin(), Conns.end(),
                              [&](const TConnPtr& o) { return o->Authed && o->PeerName == c->PeerName; });
  }
  // The station's last connection is gone: whoever holds something for it
  // (device locks) hears it as our own event.
  if (lastOfPeer) PublishStationEvent(kStationGoneEvent, kStationGoneNameOffset, c->PeerName);
}

// ConnLock must be held. The connection itself is skipped because it is already in Conns when this
// is asked, and closed ones do not count, so a station that reconnects before its old connection
// is forgotten is still first.
bool TKestrixNode::Impl::FirstOfPeer(const TConnPtr& c) {
  return !c->PeerName.empty() && std::none_of(Conns.begin(), Conns.end(), [&](const TConnPtr& o) {
    return o != c && o->Authed && !o->Closed && o->PeerName == c->PeerName;
  });
}

void TKestrixNode::Impl::PublishStationEvent(int32_t event, size_t nameOffset, const std::string& station) {
  // The block is zero-filled and starts with its own size in four bytes. The name is a length byte
  // and up to 31 characters, which is where the 32 comes from: "ALPHA" is stored as 5, the five
  // letters and 26 zero bytes.
  std::string block(nameOffset + 32, '\0');
  const int32_t size = static_cast<int32_t>(block.size());
  std::memcpy(block.data(), &size, 4);
  std::memcpy(block.data() + kEventNumberOffset, &event, 4);
  std::string n = CutName(station, 31);
  block[nameOffset] = static_cast<char>(n.size());
  std::memcpy(block.data() + nameOffset + 1, n.data(), n.size());
  SetSender(block);
  PostEvent([this, block = std::move(block)] { DeliverLocal(UName, block); });
}

// ConnLock must be held. The station's entry in Spares stays even when its list becomes empty.
void TKestrixNode::Impl::DropSpare(const TConnPtr& c) {
  auto sp = Spares.find(c->PeerName);
  if (sp == Spares.end()) return;
  auto& v = sp->second.Conns;
  v.erase(std::remove(v.begin(), v.end(), c), v.end());
}

// The connections of one station share a single counter, made on first use. It lives in Loads
// rather than in a connection, so a reconnected station goes on with the same counter. Both
// callers hold ConnLock.
std::shared_ptr<std::atomic<int>> TKestrixNode::Impl::LoadOf(const std::string& peer) {
  auto& l = Loads[peer];
  if (!l) l = std::make_shared<std::atomic<int>>(0);
  return l;
}

void TKestrixNode::Impl::AcceptLoop() {
  while (!Stopping) {
    std::string peer;
    uint16_t peerPort = 0;
    bool transient = false;
    int fd = platform::TcpAccept(ListenFd, peer, peerPort, transient);
    if (fd < 0) {
      if (Stopping) return;
      // A passing failure is retried at once; the pause below keeps a lasting one from spinning
      // this thread.
      if (transient) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // out of descriptors: let it pass
      continue;
    }
    try {
      auto c = std::make_shared<TConn>();
      c->Fd = fd;
      // From here the connection holds the descriptor, and the handler below must not close it as
      // well.
      fd = -1;
      c->PeerAddress = std::move(peer);
      c->PeerPort = peerPort;
      AdoptIncoming(c);
    } catch (const std::exception&) {
      if (fd >= 0) platform::CloseSocket(fd);  // out of memory: this connection goes
    }
  }
}

// Takes in a fresh socket, accepted or from a loopback pair, and gives it a reader that runs the
// handshake. Unfinished handshakes are limited per address and in total; at a limit the newcomer
// gets in and the oldest unfinished one is ended.
void TKestrixNode::Impl::AdoptIncoming(const TConnPtr& c) {
  c->Accepted = NowMs();
  c->Deadline = c->Accepted + std::max(1, Opts.HandshakeTimeoutMs);
  platform::SetNoDelay(c->Fd);
  platform::SetSendTimeout(c->Fd, kSendTimeoutMs);
  TConnPtr evict;
  {
    platform::TLockGuard l(ConnLock);
    // Checked under ConnLock: Stop sets the flag before it copies Conns under the same lock, so a
    // connection is either refused here or found by that copy.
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
    // The limit per address comes first, so one busy address loses its own oldest handshake rather
    // than another's. The newcomer is not yet in Conns and is not counted. The evicted one is shut
    // down after the lock is released, and once closed it is skipped by later counts.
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

// Looks at the first four bytes without taking them from the socket, so our own handshake can
// still read them after a false. True means the connection is done with here, whether or not the
// callback took it. "POST" passes as four capitals; "GET " and "PUT " end in a space and are
// therefore named.
bool TKestrixNode::Impl::OfferToExtConnect(const TConnPtr& c) {
  TExtConnectCallback cb = ExtConnect.load();
  if (!cb || c->Loopback) return false;
  char head[4];
  c->WaitReadable();
  ptrdiff_t n = platform::PeekNow(c->Fd, head, sizeof head);
  if (n < 4) return false;
  bool text = std::all_of(head, head + 4, [](char ch) { return ch >= 'A' && ch <= 'Z'; }) ||
              std::string_view(head, 4) == "PUT " || std::string_view(head, 4) == "GET ";
  // The HTTP server speaks TLS: a browser's first bytes are then a TLS
  // handshake record (type 22, version 3.x). Our first frame, the short
  // hello, never begins so: its length would be 790 bytes at least.
  bool tls = head[0] == 0x16 && head[1] == 0x03 && static_cast<unsigned char>(head[2]) <= 0x04;
  if (!text && !tls) return false;
  bool taken = false;
  // The callback gets a descriptor of its own, so that closing ours with the connection does not
  // take the socket from whoever accepted it.
  int dupFd = platform::DuplicateSocket(c->Fd);
  if (dupFd < 0) return false;
  cb("Sockvane.DLL", dupFd, 0, 0, taken);
  if (!taken) platform::CloseSocket(dupFd);
  return true;  // either way the connection is not ours
}

// The accepting side of the handshake, then the connection's reading. The caller sends its name
// and a nonce, we answer with ours and a proof of the key, it sends its own proof, and a signed
// ftAuthOk ends the exchange. A failure on the way lands in why and is reported below.
void TKestrixNode::Impl::ServeIncoming(const TConnPtr& c) {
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
    // A new nonce for this handshake makes its proofs and session keys differ from those of an
    // earlier one.
    std::string nonceS = Nonce();
    // Both sides compute the proofs over upper-case names, so a station configured as "alpha" and
    // called "ALPHA" still agrees with itself.
    std::string uc = Upper(claimed);
    {
      TWireWriter w;
      w.U16(kProtocolVersion);
      w.ShortStr(Opts.Name);
      w.Bytes(nonceS);
      // The labels "S" and "C" keep the two proofs apart: the rest of their input is the same, and
      // without a label our own proof could be sent back as the caller's.
      w.Bytes(Hmac(Opts.Key, {"S", nonceC, nonceS, uc, UName}));
      if (!c->Send(ftHelloReply, h.RequestId, std::move(w.Out))) throw EKernelWire("closed during the handshake");
    }
    if (!c->Receive(h, body, false)) throw EKernelWire("closed during the handshake");
    if (h.Type != ftAuth) throw EKernelWire("call before authentication");
    // A peer with another key finds our proof wrong and sends an answer
    // that is no proof either: both ends name the key.
    if (!SameMac(body, Hmac(Opts.Key, {"C", nonceC, nonceS, uc, UName})))
      throw EKernelWire("it does not hold the installation's key");
    {
      platform::TLockGuard l(ConnLock);
      // This connection is not yet Authed and so is not part of the count.
      size_t authed = std::count_if(Conns.begin(), Conns.end(), [](auto& o) { return o->Authed && !o->Closed; });
      if (authed >= kMaxConnections) throw EKernelWire("too many connections");
    }
    // The keys must be set before ftAuthOk goes out: Send signs that frame although Authed is
    // still false, and the dialling side checks its signature.
    SetSessionKeys(*c, nonceC, nonceS, false);
    NamePeer(*c, uc);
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
  // The name is the peer's own claim, so it is cut and made printable before it reaches the log.
  // If the handshake failed before the hello was parsed, it stays "unknown peer".
  std::string who = Printable(CutName(claimed, kMaxServerNameLength)) +
                    (c->PeerAddress.empty() ? "" : " at " + c->PeerAddress);
  if (!why.empty()) {
    if (NewRefusal(who, why)) Report(erPeerRefused, {who, why});
    return;
  }
  {
    // A station that got in starts afresh: a later refusal is reported again even if its reason is
    // the old one.
    platform::TLockGuard l(RefusedLock);
    Refused.erase(who);
  }
  bool named = false, first = false;
  {
    platform::TLockGuard l(ConnLock);
    c->InFlight = LoadOf(c->PeerName);
    // An open connection under this name keeps its place, for instance one we dialled ourselves;
    // the new one is then read and served without being the one looked up by name.
    if (!ByName.count(c->PeerName) || ByName[c->PeerName]->Closed) {
      ByName[c->PeerName] = c;
      named = true;
    }
    first = FirstOfPeer(c);
  }
  if (NeedProcessForCode(kerConnected)) Report(erConnected, {c->PeerName, std::string("accepted")});
  if (first) PublishStationEvent(kStationConnectedEvent, kStationConnectedNameOffset, c->PeerName);
  // The peer dialled first (it came back before we called it): our
  // subscriptions to its events go out on this connection.
  if (named) Resubscribe(c);
  ReadLoop(c);
}

// Tells whether a refusal is worth a message, so that a peer that keeps retrying does not fill the
// log. The last reason alone is kept: refusals for A, A, B, A are reported three times. A full
// table is emptied whole, which bounds its memory at the price of some repeated messages.
bool TKestrixNode::Impl::NewRefusal(const std::string& who, const std::string& why) {
  platform::TLockGuard l(RefusedLock);
  auto it = Refused.find(who);
  if (it != Refused.end() && it->second == why) return false;
  if (it == Refused.end() && Refused.size() >= kMaxRefusedPeers) Refused.clear();
  Refused[who] = why;
  return true;
}

// Each direction signs with its own key, derived from the shared key and both nonces. What the
// client sends with is what the server receives with, hence the swap on the client flag.
void TKestrixNode::Impl::SetSessionKeys(TConn& c, const std::string& nonceC, const std::string& nonceS, bool client) {
  std::string c2s = Hmac(Opts.Key, {"K-C2S", nonceC, nonceS});
  std::string s2c = Hmac(Opts.Key, {"K-S2C", nonceC, nonceS});
  c.MacSend.SetKey(client ? c2s : s2c);
  c.MacRecv.SetKey(client ? s2c : c2s);
}

// Dials a station and returns an authenticated connection with its reader running, or null after a
// report. The name in us is the upper-case key of the tables. A spare connection goes to Spares
// instead of ByName and returns before the message and the subscriptions.
TConnPtr TKestrixNode::Impl::Open(const std::string& server, const std::string& us, int timeoutMs, bool spare) {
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
      // The table holds weak references; the one taken here keeps the target node alive until its
      // end of the pair is handed over.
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
    // The other end is treated like an accepted connection, so loopback goes through the same
    // handshake on the target's reader thread.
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
  {
    platform::TLockGuard l(ConnLock);
    // The connection is listed in Opening so that Stop can shut it during the handshake. Stopping
    // is tested under the same lock: either Stop finds the connection in the list or this test
    // sees the stop.
    if (Stopping) {
      c->Shutdown();
      Report(erUnreachable, {server, std::string("the kernel is stopping")});
      return nullptr;
    }
    Opening.push_back(c);
  }
  struct TOpened {
    Impl& N;
    const TConnPtr& C;
    // Runs on every way out below. On success the connection is for a moment in both Conns and
    // Opening, which does no harm, as a second Shutdown returns at once.
    ~TOpened() {
      platform::TLockGuard l(N.ConnLock);
      N.Opening.erase(std::remove(N.Opening.begin(), N.Opening.end(), C), N.Opening.end());
    }
  } opened{*this, c};
  // Chooses the message for a failure: true while the peer's name, proof or verdict on our key is
  // in question, false for a connection that broke or made no sense.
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
    if (!SameMac(proof, Hmac(Opts.Key, {"S", nonceC, nonceS, UName, us}))) {
      // The server is told that its proof was refused, as closing would tell
      // it, by an answer that is no proof: bytes of no key, so that it logs
      // the key as the reason rather than a connection closed. Nothing of
      // our key goes to a peer that has not proved it holds it.
      c->Send(ftAuth, 0, std::string(32, '\0'));
      throw EKernelWire("it does not hold the installation's key");
    }
    refused = false;
    if (!c->Send(ftAuth, 0, Hmac(Opts.Key, {"C", nonceC, nonceS, UName, us}))) throw EKernelWire("connection closed");
    // ftAuth above went out unsigned; the answer is signed, so the keys must be in place before it
    // is received.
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
  NamePeer(*c, us);
  bool first = false;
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
    // A dialled connection takes the name over from whichever held it, while an accepted one takes
    // it only when it is free or closed.
    if (spare) Spares[us].Conns.push_back(c);
    else ByName[us] = c;
    first = FirstOfPeer(c);
  }
  if (!StartReader(c, false, why)) {
    c->Shutdown();
    Forget(c);
    Report(erUnreachable, {server, "no thread for the connection: " + why});
    return nullptr;
  }
  if (first) PublishStationEvent(kStationConnectedEvent, kStationConnectedNameOffset, us);
  if (spare) return c;
  if (NeedProcessForCode(kerConnected)) {
    // Report leaves its code on the thread's error chain. This message is news, not a failure, so
    // the chain the caller had is put back.
    TErrorStateBlock saved = SaveErrorState();
    Report(erConnected, {us, std::string("connected")});
    RestoreErrorState(saved, false);
  }
  Resubscribe(c);
  return c;
}

int TKestrixNode::Impl::DialTcp(const std::string& address, int timeoutMs, std::string& why, std::string& peer,
                                uint16_t& peerPort) {
  std::string host, port;
  if (!SplitHostPort(address, host, port)) {
    why = "bad address " + address;
    return -1;
  }
  return platform::TcpDial(host, port, timeoutMs, why, peer, peerPort);
}

bool TKestrixNode::IsConnected(const std::string& server) {
  platform::TLockGuard l(P->ConnLock);
  auto it = P->ByName.find(Upper(server));
  return it != P->ByName.end() && !it->second->Closed;
}

// Ends the named connection and the spares of a station. They are taken from the tables under the
// lock, so no new call finds them there, and shut down outside it; their readers then end and
// remove them from Conns.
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

bool TKestrixNode::GetConnectInfo(const std::string& server, TConnectInfo& info) {
  if (info.Size != kConnectInfoSize) return false;
  TConnPtr c;
  {
    platform::TLockGuard l(P->ConnLock);
    auto it = P->ByName.find(Upper(server));
    if (it == P->ByName.end() || it->second->Closed) return false;
    // The copied pointer keeps the connection alive while its fields are read after the lock is
    // released.
    c = it->second;
  }
  info = TConnectInfo();
  std::string dll = c->Loopback ? "LOOPBACK" : "SOCKVANE.DLL";
  // Both texts are stored as a length byte followed by the characters, here 8 or 12. The address
  // is cut to 63 for the same layout.
  info.ProtocolDLLName[0] = static_cast<uint8_t>(dll.size());
  std::memcpy(info.ProtocolDLLName + 1, dll.data(), dll.size());
  info.Socket = c->Fd;
  info.SockvaneVersion = kProtocolVersion;
  if (c->Loopback || P->Opts.LowSpeedPeers.count(c->PeerName)) info.Flags1 |= kLowSpeedConnection;
  std::string a = CutName(c->PeerAddress, 63);
  info.PeerAddress[0] = static_cast<uint8_t>(a.size());
  std::memcpy(info.PeerAddress + 1, a.data(), a.size());
  info.PeerPort = c->PeerPort;
  return true;
}

}  // namespace qv::kestrix
