#include "peerrefs.h"

#include <map>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "base/netstream/comprw.h"
#include "base/object/typinfo.h"
#include "catalogue/catclasses.h"
#include "catalogue/menuitems.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "orders/tasksetters.h"
#include "platform/mutex.h"
#include "refs/model/refactions.h"
#include "refs/model/refevent.h"
#include "refs/model/referent.h"
#include "refs/model/refmanager.h"
#include "refs/values/propconv.h"
#include "sync/refsync/netsync.h"
#include "sync/refsync/refevents.h"

namespace qv::peer {

namespace {

struct TPeerItem {
  std::string ClassName;
  std::vector<std::pair<std::string, std::string>> Props;
};

struct TPeerCollection {
  int32_t Version = 1;
  int32_t EventNumber = 0;
  std::map<int32_t, TPeerItem> Items;
  // A collection served as a stream made elsewhere (its items then unused).
  std::string Data;
};

struct TPeerRefs {
  platform::TMutex Lock;  // the collections: the kernel's workers and the input
  std::map<std::string, TPeerCollection> Collections GUARDED_BY(Lock);
  int32_t NextEvent GUARDED_BY(Lock) = kFirstRefEventNumber;
  // The objects answered: the kernel writes them after the handler returns.
  std::vector<std::unique_ptr<TObject>> Answered GUARDED_BY(Lock);
  std::function<void(const std::string&)> Print;
};

TPeerRefs& Refs() {
  static TPeerRefs* r = new TPeerRefs;  // the kernel's workers use it until the peer ends
  return *r;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TPeerCollection& CollectionOf(TPeerRefs& r, const std::string& name) REQUIRES(r.Lock) {
  TPeerCollection& c = r.Collections[Upper(name)];
  if (c.EventNumber == 0) c.EventNumber = r.NextEvent++;
  return c;
}

TClass ItemClassOf(const TPeerItem& item) {
  TClass cls = GetClass(item.ClassName);
  if (!cls || !cls->InheritsFrom(TReferentItem::ClassInfo()))
    throw std::runtime_error("no reference item class " + item.ClassName);
  return cls;
}

void SetItemProps(TReferentItem* obj, const TPeerItem& item) {
  for (const auto& [name, value] : item.Props) {
    const TPropInfo* prop = GetPropInfo(obj->ClassType(), name);
    if (!prop) throw std::runtime_error("no property " + name + " in " + item.ClassName);
    GetPropConv().fromString(obj, prop, value);
  }
}

// A new object of the item, with its properties set.
std::unique_ptr<TReferentItem> MakeItem(int32_t ident, const TPeerItem& item) {
  std::unique_ptr<TReferentItem> obj(static_cast<TReferentItem*>(ItemClassOf(item)->Create()));
  obj->SetIdent(ident);
  SetItemProps(obj.get(), item);
  return obj;
}

// The collection as a "net" stream of its items (nothing when it has none).
// The stream carries the collection's name, so the collection is one of a
// registry here, as on a real server.
std::string CollectionData(const std::string& name, const TPeerCollection& c) {
  if (!c.Data.empty()) return c.Data;
  if (c.Items.empty()) return {};
  if (!RefManager().All) StartBaseReferenceManager(false, "");
  TReferentCollection* all = GetReferenceByName(name, false, false);
  if (!all) {
    all = new TReferentCollection();  // the registry's
    all->SetName(name);
  }
  all->FreeAll();
  all->SetItemClass(ItemClassOf(c.Items.begin()->second));
  for (const auto& [ident, item] : c.Items) SetItemProps(static_cast<TReferentItem*>(all->AddNew(ident)), item);
  return ObjectToNetString(all);
}

void RaiseNotFound(int32_t code, const std::string& text) {
  tErrorDescriptor d{.Code = code, .SkipOSError = true, .Text = "%s"};
  RaiseCodedError(d, {text});
}

// (table, client version, caller, table lock, lock parameter, single ident,
// expected version, subscribe, 0, cached) -> (read-only, lock granted, data,
// version, information, event number)
void RefGetCollection(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  TPeerRefs& r = Refs();
  const std::string name = VarRecArrayStr(args, 0, "");
  std::string data;
  int32_t version = 0, event = 0;
  {
    platform::TLockGuard l(r.Lock);
    TPeerCollection& c = CollectionOf(r, name);
    data = CollectionData(Upper(name), c);
    version = c.Version;
    event = c.EventNumber;
  }
  r.Print("CALL RefGetCollection " + Upper(name) + " " + std::to_string(VarRecArrayInt64(args, 1, 0)) + " " +
          VarRecArrayStr(args, 2, "") + " " + (VarRecArrayBool(args, 7, false) ? "subscribe" : "once"));
  results = TArrayOfConst{false, true, data, version, std::string(), event};
}

// (collection, ident, caller, unlock, wait) -> (the item as an object); 406
// when the collection has no such item.
void RefReadRecord(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  TPeerRefs& r = Refs();
  const std::string name = Upper(VarRecArrayStr(args, 0, ""));
  const auto ident = static_cast<int32_t>(VarRecArrayInt64(args, 1, 0));
  r.Print("CALL RefReadRecord " + name + " " + std::to_string(ident));
  platform::TLockGuard l(r.Lock);
  TPeerCollection& c = CollectionOf(r, name);
  auto it = c.Items.find(ident);
  if (it == c.Items.end())
    RaiseNotFound(406, "Item " + std::to_string(ident) + " in collection " + name + " is not found.");
  r.Answered.push_back(MakeItem(ident, it->second));
  results = TArrayOfConst{r.Answered.back().get()};
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string SubscriberList(int32_t event) {
  const int32_t n = kestrix::GetEventClientNames(event, nullptr, 0);
  std::string names(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
  kestrix::GetEventClientNames(event, names.data(), n + 1);
  std::string list;
  for (char ch : std::string(names.c_str())) {
    if (ch == '\r') continue;
    list += ch == '\n' ? ',' : ch;
  }
  return list;
}

// "refwrite STATION COLLECTION IDENT PROP=VALUE": this peer as a client
// station of STATION's reference server. It reads the collection
// ("RefGetCollection"), changes the item's property and writes it back
// through a network synchroniser ("RefWriteRecord"), then reads the item
// again ("RefReadRecord"). Prints "REFREAD COLLECTION <items> <version>", then
// "REFWRITE COLLECTION IDENT PROP=<the value read back>". "refcommit" sends
// the write as the one action of a transaction ("RefCommit") instead, and
// prints "REFCOMMIT COLLECTION <actions> actions, version <the action's
// version as the server answered>" before the line of the value read back.
void RefWrite(const std::vector<std::string>& w, bool commit) {
  TPeerRefs& r = Refs();
  const std::string station = Upper(w[1]), name = Upper(w[2]);
  const int32_t ident = std::stoi(w[3]);
  const size_t eq = w[4].find('=');
  if (eq == std::string::npos) throw std::runtime_error("PROP=VALUE expected: " + w[4]);
  const std::string prop = w[4].substr(0, eq), value = w[4].substr(eq + 1);
  RegisterCatalogueClasses();
  // Menu items come as the class of their kind (usual, tariff, combo, tare).
  RegisterMenuClasses();
  if (!RefManager().All) StartBaseReferenceManager(false, "");
  // The item tells its class: the kernel makes it from the answer.
  auto readItem = [&]() -> std::unique_ptr<TObject> {
    TArrayOfConst args{name, ident, kestrix::ThisServer(), false, true}, results;
    if (!kestrix::RPCExecWArgsVarRec(nullptr, station, "RefReadRecord", args, results, 30000, nullptr))
      throw std::runtime_error("RefReadRecord " + std::to_string(kestrix::LastRemoteErrorCode()));
    TObject* obj = results.empty() ? nullptr : VarRecInstanceValue(results[0]);
    if (!obj) throw std::runtime_error("RefReadRecord answered no item");
    return std::unique_ptr<TObject>(obj);
  };
  const std::unique_ptr<TObject> first = readItem();
  TReferentCollection* c = GetReferenceByName(name, false, false);
  if (!c) {
    c = new TReferentCollection();  // the registry's
    c->SetName(name);
    c->SetItemClass(first->ClassType());
    auto sync = std::make_unique<TNetSynchronizer>(c);
    sync->SetServerName(station);
    c->SetSynchronizer(std::move(sync));
  }
  // The whole collection, as the synchroniser asks for it but without
  // subscribing: the peer has no task to take the change events.
  TArrayOfConst args{name, 0, kestrix::ThisServer(), false, std::string(), int32_t{INT32_MIN}, 0, false, 0, true};
  TArrayOfConst answer;
  if (!kestrix::RPCExecWArgsVarRec(nullptr, station, "RefGetCollection", args, answer, 30000, nullptr))
    throw std::runtime_error("RefGetCollection " + std::to_string(kestrix::LastRemoteErrorCode()));
  c->LoadFromStream(VarRecArrayStr(answer, 2, ""), false);
  c->SetLoaded(true);
  r.Print("REFREAD " + name + " " + std::to_string(c->Count()) + " " + std::to_string(VarRecArrayInt64(answer, 3, 0)));
  TReferentItem* item = c->FindItem(ident);
  if (!item) throw std::runtime_error("no item " + w[3] + " in " + name);
  const TPropInfo* info = GetPropInfo(item->ClassType(), prop);
  if (!info) throw std::runtime_error("no property " + prop);
  GetPropConv().fromString(item, info, value);
  if (commit) {
    // One write action in a transaction of its own ("RefCommit"), unlocked.
    TActionCollection actions;
    TActionItem* action = actions.AddAction(otRefWriteRecord, name, ident);
    action->Parameter = ObjectToNetString(item);
    action->DomainDataClass = item->ClassName();
    c->Synchronizer()->Commit(actions);
    r.Print("REFCOMMIT " + name + " " + std::to_string(actions.Count()) + " actions, version " +
            std::to_string(actions.GetAction(0) ? actions.GetAction(0)->ColVersion : 0));
  } else {
    bool unlocked = false;
    if (!c->Synchronizer()->WriteRecord(item, true, unlocked, false))
      throw std::runtime_error("RefWriteRecord " + std::to_string(kestrix::LastRemoteErrorCode()));
  }
  const std::unique_ptr<TObject> back = readItem();
  r.Print("REFWRITE " + name + " " + w[3] + " " + prop + "=" +
          GetPropConv().ToString(back.get(), info));
}

}  // namespace

void RegisterReferenceFunctions(std::function<void(const std::string& line)> print) {
  // The item classes the peer's collections are made of.
  RegisterClasses({TTaskSetterItem::ClassInfo()});
  Refs().Print = std::move(print);
  modvane::ProcessRegistry().RegisterServerFunction("RefGetCollection", &RefGetCollection, {0, 0, 0xFFFC, 100});
  modvane::ProcessRegistry().RegisterServerFunction("RefReadRecord", &RefReadRecord, {0, 0, 0xFFFC, 100});
}

void SetCollectionData(const std::string& name, std::string data) {
  TPeerRefs& r = Refs();
  platform::TLockGuard l(r.Lock);
  TPeerCollection& c = CollectionOf(r, name);
  c.Data = std::move(data);
  ++c.Version;
}

bool ReferenceCommand(const std::string& line) {
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return false;
  TPeerRefs& r = Refs();
  try {
    if (w[0] == "refitem" && w.size() >= 4) {
      TPeerItem item{w[3], {}};
      for (size_t i = 4; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        if (eq == std::string::npos) throw std::runtime_error("PROP=VALUE expected: " + w[i]);
        item.Props.emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
      }
      const int32_t ident = std::stoi(w[2]);
      MakeItem(ident, item);  // a class or a property that does not exist is refused now
      platform::TLockGuard l(r.Lock);
      TPeerCollection& c = CollectionOf(r, w[1]);
      c.Items[ident] = item;
      r.Print("REFITEM " + Upper(w[1]) + " " + w[2] + " " + std::to_string(++c.Version));
      return true;
    }
    if ((w[0] == "refwrite" || w[0] == "refcommit") && w.size() == 5) {
      RefWrite(w, w[0] == "refcommit");
      return true;
    }
    if (w[0] == "refdelete" && w.size() == 3) {
      platform::TLockGuard l(r.Lock);
      TPeerCollection& c = CollectionOf(r, w[1]);
      c.Items.erase(std::stoi(w[2]));
      r.Print("REFDELETE " + Upper(w[1]) + " " + w[2] + " " + std::to_string(++c.Version));
      return true;
    }
    if (w[0] == "refevent" && w.size() == 4) {
      TRefEventUserInfo event;
      int32_t number = 0;
      {
        platform::TLockGuard l(r.Lock);
        TPeerCollection& c = CollectionOf(r, w[1]);
        event.CollectionName = Upper(w[1]);
        event.Source = kestrix::ThisServer();
        event.EventType = static_cast<TSynchroEventType>(std::stoi(w[2]));
        event.Ident = std::stoi(w[3]);
        event.DataVersion = static_cast<TRefDataVersion>(c.Version);
        auto it = c.Items.find(event.Ident);
        if (event.EventType == seItemModifiedWithProps && it != c.Items.end())
          event.SetPayloadFromItem(MakeItem(event.Ident, it->second).get());
        number = c.EventNumber;
      }
      const std::string block = BuildEventBlock(event, number);
      kestrix::AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), std::string(), 0);
      r.Print("REFEVENT " + Upper(w[1]) + " " + w[2] + " " + w[3] + " " + SubscriberList(number));
      return true;
    }
  } catch (const std::exception& e) {
    r.Print(std::string("FAILED ") + w[0] + " " + e.what());
    return true;
  }
  return false;
}

}  // namespace qv::peer
