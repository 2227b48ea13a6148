// Subscriptions and events: this node's listeners, the peers that
// subscribed to our events, and event blocks sent, fired and delivered.
#include "kernel/kestrixnode.h"
#include "platform/taskterminate.h"

namespace qv::kestrix {

// An empty name stands for this node itself. Other names are upper-cased because subscriptions are
// later matched by plain string comparison with UName and PeerName: "abc" gives "ABC".
std::string TKestrixNode::Impl::OwnOrUpper(const std::string& server) const {
  std::string u = Upper(server);
  return u.empty() ? UName : u;
}

// Local handlers run first, on this thread, so the peers get the event only after the last of them
// has returned.
void TKestrixNode::Impl::PublishOwn(std::string block) {
  SetSender(block);
  DeliverLocal(UName, block);
  int32_t ev = EventNumber(block);
  std::vector<TConnPtr> targets;
  {
    // One copy per station: a station that dialled while we dialled it
    // holds two connections, and may have subscribed on both.
    std::set<std::string> served;
    // Connections are only collected under ConnLock and sent to after it is released, so a slow
    // send does not hold up whoever needs the lock.
    platform::TLockGuard l(ConnLock);
    for (auto& c : Conns) {
      if (c->Closed || !c->Authed) continue;
      platform::TLockGuard sl(c->SubLock);
      // The subscription is tested before the name goes into served: the other way round, a
      // station's unsubscribed connection would use up its turn and its subscribed one would be
      // skipped.
      if (c->Subscribed.count(ev) && served.insert(c->PeerName).second) targets.push_back(c);
    }
  }
  // Id 0 belongs to no waiting call: Request skips it when numbering its own.
  for (auto& c : targets) c->Send(ftPublish, 0, block);
}

// The sender is a fixed field of 32 bytes, a length byte and up to 31 characters. A name of 5
// characters gives the byte 5, the name and 26 zeros, so nothing of an earlier sender remains.
void TKestrixNode::Impl::SetSender(std::string& block) const {
  std::string n = CutName(Opts.Name, 31);
  std::memset(block.data() + kEventSenderOffset, 0, 32);
  block[kEventSenderOffset] = static_cast<char>(n.size());
  std::memcpy(block.data() + kEventSenderOffset + 1, n.data(), n.size());
}

int32_t TKestrixNode::Impl::EventNumber(const std::string& block) {
  int32_t v;
  std::memcpy(&v, block.data() + kEventNumberOffset, 4);
  return v;
}

// Matching subscriptions are copied under SubLock and served without it, so a handler may itself
// start or stop listening.
void TKestrixNode::Impl::DeliverLocal(const std::string& origin, const std::string& block) {
  int32_t ev = EventNumber(block);
  std::vector<TSub> hits;
  {
    platform::TLockGuard l(SubLock);
    for (auto& [h, s] : Subs)
      if (s.Event == ev && s.Server == origin) {
        hits.push_back(s);
        // Entered under the same lock that found the subscription: whoever removes it afterwards
        // already sees the delivery as running. An owner with two matching handlers gets two
        // entries, one taken out after each handler.
        if (!s.Signal) Running.emplace(s.Owner, std::this_thread::get_id());
      }
  }
  const TKernelTaskHooks& hooks = Hooks();
  for (TSub& s : hits) {
    if (s.Signal) {
      // Each signal carries its own heap copy, since the block may be gone when the task gets to
      // it. It is freed here only if the signal was not accepted.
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
        // A stop that comes between this look and the handler's call does not prevent the call.
        // StopListenEventsByObject waits for it through Running; StopListenEvent does not.
        live = Subs.count(s.Handle) != 0;
      }
      if (live) s.Handler(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    } catch (...) {
      RethrowIfTaskTerminate();
      // A failing handler does not keep the event from the others, and the
      // thread that delivers it keeps no error of the handler's.
      TErrorStateBlock saved = SaveErrorState();
      Report(erEventHandlerFailed, {ev, origin, GetExceptionMessage()});
      RestoreErrorState(saved, false);
    }
    platform::TLockGuard l(SubLock);
    // Only one entry of this thread goes: the owner's others stand for handlers still to come or
    // for deliveries on other threads.
    auto range = Running.equal_range(s.Owner);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == std::this_thread::get_id()) {
        Running.erase(it);
        break;
      }
    SubCV.notify_all();
  }
}

// Connecting and waiting for the answer each get the full ConnectTimeoutMs. A wait ended by the
// program's stop (kDropped) returns false without a report.
bool TKestrixNode::Impl::SubscribeRemote(const std::string& server, int32_t ev) {
  TConnPtr c = Connect(server, Opts.ConnectTimeoutMs);
  if (!c) return false;
  TWireWriter w;
  w.I32(ev);
  uint8_t rt;
  std::string rb;
  int st = Request(c, ftSubscribe, w.Out, Opts.ConnectTimeoutMs, rt, rb);
  if (st == 1) Report(erTimeout, {std::string("ListenEvent"), server, Opts.ConnectTimeoutMs});
  // A connection this node's own stop cut is no loss worth an error line:
  // a station stopped while it subscribes would otherwise log one.
  if (st == 2 && !Stopping.load()) Report(erLost, {server, std::string("ListenEvent")});
  return st == 0;
}

// Several listeners to one event need one frame, hence the set. The frames go out with id 0 and no
// answer is awaited, unlike in SubscribeRemote.
void TKestrixNode::Impl::Resubscribe(const TConnPtr& c) {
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

bool TKestrixNode::Impl::AddSub(TSub s, uint32_t& handle) {
  bool remote = s.Server != UName;
  bool first;
  {
    platform::TLockGuard l(SubLock);
    // Only the first listener to an event of a server has to subscribe there; later ones share
    // that subscription.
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

// The predicate runs under SubLock and must not take it.
void TKestrixNode::Impl::RemoveSubs(const std::function<bool(const TSub&)>& pred) {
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
    // Checked once all removals are done, as a subscription about to go would still count as a
    // listener. If handles 4 and 7 both listen to event 5 of one server, removing 4 sends nothing
    // and removing 7 unsubscribes.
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
      // Only an existing connection is used: without one there is nothing to end, and Resubscribe
      // sends a new one just the subscriptions that are left.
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

// The caller's thread may wait here for the connection. If none comes up the event is dropped, and
// the caller's error state stays as it was.
void TKestrixNode::Impl::SendBlockTo(const std::string& target, std::string block, uint8_t type) {
  TErrorStateBlock saved = SaveErrorState();
  if (TConnPtr c = Connect(target, Opts.ConnectTimeoutMs)) c->Send(type, 0, block);
  RestoreErrorState(saved, false);
}

// The block states its own length in its first 4 bytes, and that many must be readable. The signed
// comparison comes first, so a negative length is refused before the cast could make it large.
std::string TKestrixNode::Impl::BlockCopy(const uint8_t* block) {
  if (!block) throw EKernelWire("no event block");
  int32_t size;
  std::memcpy(&size, block, 4);
  if (size < static_cast<int32_t>(kEventHeaderSize) || static_cast<uint32_t>(size) > kMaxFrameBody)
    throw EKernelWire("event block of " + std::to_string(size) + " bytes");
  return std::string(reinterpret_cast<const char*>(block), static_cast<size_t>(size));
}

bool TKestrixNode::ListenEvent(int32_t event, const std::string& server, uint32_t& handle, const void* owner,
                               TEventHandler handler) {
  Impl::TSub s{0, event, P->OwnOrUpper(server), owner, std::move(handler)};
  return P->AddSub(std::move(s), handle);
}

bool TKestrixNode::ListenEventSignal(int32_t event, const std::string& server, int32_t task, uint32_t& handle,
                                     bool /*notSend*/) {
  // Without this hook DeliverLocal could not hand over a signal, so the subscription is refused at
  // once.
  if (!Hooks().SendSignal) return false;
  Impl::TSub s{0, event, P->OwnOrUpper(server), nullptr, nullptr, task, true};
  return P->AddSub(std::move(s), handle);
}

// Handle, event and server must all match; otherwise nothing is removed.
void TKestrixNode::StopListenEvent(int32_t event, const std::string& server, uint32_t handle) {
  std::string srv = P->OwnOrUpper(server);
  P->RemoveSubs([&](const Impl::TSub& s) { return s.Handle == handle && s.Event == event && s.Server == srv; });
}

// Removing comes before waiting, so no new delivery can pick up the removed subscriptions. On
// return none of their handlers runs on another thread.
void TKestrixNode::StopListenEventsByObject(const void* owner) {
  if (!owner) return;
  P->RemoveSubs([&](const Impl::TSub& s) { return !s.Signal && s.Owner == owner; });
  platform::TUniqueLock l(P->SubLock);
  auto self = std::this_thread::get_id();
  for (;;) {
    auto range = P->Running.equal_range(owner);
    // This thread's own entries do not count: a handler that stops its own owner would otherwise
    // wait for itself. No entries at all also ends the wait.
    if (std::all_of(range.first, range.second, [&](auto& kv) { return kv.second == self; })) break;
    P->SubCV.wait(l);
  }
}

void TKestrixNode::StopListenTaskEvents(int32_t task) {
  P->RemoveSubs([&](const Impl::TSub& s) { return s.Signal && s.Task == task; });
}

void TKestrixNode::RegisterServerEvent(int32_t event, const std::string& station) {
  platform::TLockGuard l(P->SubLock);
  // These names serve EventClientNames; PublishOwn chooses its targets by what each connection
  // subscribed to.
  P->EventClients[event].insert(Upper(CutName(station, kMaxServerNameLength)));
}

void TKestrixNode::FireEvent(const uint8_t* block, const std::string& server) {
  // Copied before anything is queued, so the caller may reuse its block on return.
  std::string b = Impl::BlockCopy(block);
  std::string target = P->OwnOrUpper(server);
  if (target == P->UName) {
    P->PostEvent([p = P, b = std::move(b)]() mutable { p->PublishOwn(std::move(b)); });
  } else {
    P->SetSender(b);
    P->SendBlockTo(target, std::move(b), ftFire);
  }
}

// An empty target publishes to local listeners and all subscribed peers, this node's own name
// reaches local listeners only, and another name gets the event whether it subscribed or not.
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
    // Empty names must be skipped, since AsynchSendEvent takes one as everybody. "A; B\r\n" sends
    // to A and B, and the empty pieces after them send nothing.
    if (!n.empty()) AsynchSendEvent(block, n);
  };
  for (char ch : names) {
    if (ch == '\r' || ch == '\n' || ch == ';') flush();
    else cur.push_back(ch);
  }
  flush();
}

// Registered and subscribed stations are merged in a set, so one that is both appears once, and
// the names come out sorted.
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

}  // namespace qv::kestrix
