#include "calc/rules/dishrests.h"
#include "calc/rules/dishrestsmod.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "base/tasks/tasks.h"
#include "catalogue/tradegroups.h"
#include "kernel/kernelintf.h"
#include "orders/cashstate.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

// The payload of an event follows the block's 44-byte header; the header's
// first value is the whole block's size.
std::string_view EventPayload(const TEventBlock& block) {
  const int32_t size = EventBlockInt(block, 0);
  if (size <= int32_t(kEventHeaderSize) || block.size() < size_t(size)) return {};
  return std::string_view(reinterpret_cast<const char*>(block.data()) + kEventHeaderSize,
                          size_t(size) - kEventHeaderSize);
}

struct TRestLists {
  platform::TMutex Lock;
  std::unique_ptr<TDishRestsCache> DishRests GUARDED_BY(Lock);
  std::unique_ptr<TBatchAccountingRestList> BatchRests GUARDED_BY(Lock);
  std::unique_ptr<TModifiersStopList> StopList GUARDED_BY(Lock);
  bool StopListLoaded GUARDED_BY(Lock) = false;
  // The owner of the event subscriptions, once they are made.
  bool Listening GUARDED_BY(Lock) = false;
  // The events received and not yet merged, oldest first, and whether a task
  // that merges them is on its way.
  std::vector<std::pair<int32_t, std::string>> Pending GUARDED_BY(Lock);
  bool MergeQueued GUARDED_BY(Lock) = false;
  TDishRestsEnv Env;
};

TRestLists& Lists() {
  static TRestLists lists;
  return lists;
}

// The owner the kernel knows the subscriptions by.
const int gSubscriptionOwner = 0;

void Note(const std::string& text) {
  if (Lists().Env.Log) Lists().Env.Log(text);
}

// Reads a payload into a fresh list; nil (noted) when it cannot be read.
template <class TList>
std::unique_ptr<TList> ReadPayload(std::string_view text, const char* what) {
  auto list = std::make_unique<TList>();
  try {
    list->LoadFromText(std::string(text));
    return list;
  } catch (...) {
    RethrowIfTaskTerminate();
    Note(std::string("The cash server's ") + what + " could not be read: " + GetExceptionMessage());
    return nullptr;
  }
}

// Hands item over to list. Should the list refuse it (an add off the task
// thread, which a Debug build checks), it is freed here: taken from its
// former holder, it belongs to no one else.
template <class TList>
void AddOrFreeRest(TList& list, TDrawItem* item) {
  try {
    list.Add(item);
  } catch (...) {
    if (list.IndexOf(item) < 0) delete item;
    throw;
  }
}

// Walks the received items from the last to the first: a deleted one
// removes the cache's entry, an existing entry takes the received values,
// and a new one moves into the cache.
template <class TList, class TFind>
void MergeInto(TList& cache, TList& received, TFind find) {
  for (int32_t i = received.GetCount() - 1; i >= 0; --i) {
    TCheckItem* item = received.GetItem(i);
    if (!item) continue;
    TCheckItem* own = find(cache, item);
    if (item->GetState() == disDeleted) {
      if (own) cache.Remove(own);
    } else if (own) {
      own->Assign(item);
    } else {
      AddOrFreeRest(cache, received.Extract(item));
    }
  }
}

// One event's merge; a failure is noted, and the events after it merge all
// the same.
void MergeEvent(int32_t event, std::string_view payload) {
  try {
    switch (event) {
      case kDishRestsEvent: MergeDishRests(payload); break;
      case kBatchRestEvent: MergeBatchRest(payload); break;
      case kModifiersStopListEvent: MergeStopList(payload); break;
      default: break;
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    Note("The cash server's event " + std::to_string(event) + " could not be merged: " + GetExceptionMessage());
  }
}

// Merges the events received, oldest first, until none is left.
void MergePendingEvents() {
  TRestLists& lists = Lists();
  for (;;) {
    std::vector<std::pair<int32_t, std::string>> events;
    {
      platform::TLockGuard g(lists.Lock);
      events.swap(lists.Pending);
      if (events.empty()) {
        lists.MergeQueued = false;
        return;
      }
    }
    for (const auto& [event, payload] : events) MergeEvent(event, payload);
  }
}

// The kernel calls this on a thread of its own, but the lists and what they
// read are the order model's, which belongs to the task thread: its lists
// may be changed there only. So the event waits in line for a task that
// merges it, and events merge in the order they came.
void OnEvent(int32_t event, const TEventBlock& block) {
  TRestLists& lists = Lists();
  bool start = false;
  {
    platform::TLockGuard g(lists.Lock);
    lists.Pending.emplace_back(event, std::string(EventPayload(block)));
    start = !lists.MergeQueued;
    lists.MergeQueued = true;
  }
  if (IsInTrustedThread()) {
    MergePendingEvents();
    return;
  }
  if (!start) return;
  try {
    RunInTrustedTaskNoWait("Cash server's rests", {}, [](tDynIntegerArray&) { MergePendingEvents(); });
  } catch (...) {
    RethrowIfTaskTerminate();
    {
      platform::TLockGuard g(lists.Lock);
      lists.Pending.clear();
      lists.MergeQueued = false;
    }
    Note("The cash server's events could not be handed to the task thread: " + GetExceptionMessage());
  }
}

// The subscriptions are made once, the first time a list is asked (the
// network is up by then); the kernel renews them on every connection.
void Listen() {
  TRestLists& lists = Lists();
  {
    platform::TLockGuard g(lists.Lock);
    if (lists.Listening || !lists.Env.Kernel) return;
    lists.Listening = true;
  }
  const std::string server = lists.Env.CashServer ? lists.Env.CashServer() : std::string();
  for (int32_t event : {kDishRestsEvent, kBatchRestEvent, kModifiersStopListEvent}) {
    uint32_t handle = 0;
    try {
      if (!lists.Env.Kernel->ListenKernelEvent(event, server, handle, &gSubscriptionOwner,
                                              [event](const TEventBlock& block) { OnEvent(event, block); }))
        Note("The cash server's event " + std::to_string(event) + " could not be subscribed to");
    } catch (...) {
      RethrowIfTaskTerminate();
      Note("The cash server's event " + std::to_string(event) + " could not be subscribed to: " +
           GetExceptionMessage());
    }
  }
}

}  // namespace

QV_CLASS_IMPL(TDishRestsCache)

std::string InitDishRestsModule(TDishRestsEnv env) {
  TRestLists& lists = Lists();
  platform::TLockGuard g(lists.Lock);
  lists.Env = std::move(env);
  lists.DishRests = std::make_unique<TDishRestsCache>();
  lists.BatchRests = std::make_unique<TBatchAccountingRestList>();
  lists.StopList = std::make_unique<TModifiersStopList>();
  lists.StopListLoaded = false;
  lists.Listening = false;
  lists.Pending.clear();
  lists.MergeQueued = false;
  return lists.Env.Kernel ? "rests of the cash server from its events 1000103, 1000110, 1000111"
                          : "rests kept locally (no network)";
}

void DoneDishRestsModule() {
  TRestLists& lists = Lists();
  bool listening = false;
  {
    platform::TLockGuard g(lists.Lock);
    listening = lists.Listening;
  }
  // No handler runs once this returns, so the lists may go.
  if (listening && lists.Env.Kernel) lists.Env.Kernel->StopListenObjectEvents(&gSubscriptionOwner);
  platform::TLockGuard g(lists.Lock);
  lists.Listening = false;
  lists.StopListLoaded = false;
  // A merge task still on its way finds nothing to merge.
  lists.Pending.clear();
  lists.MergeQueued = false;
  lists.DishRests.reset();
  lists.BatchRests.reset();
  lists.StopList.reset();
  lists.Env = TDishRestsEnv();
}

std::optional<TDishRestValue> FindDishRest(TCashState* state, TReferentItem* menuItem, TDishRestType restType) {
  if (!menuItem) return std::nullopt;
  Listen();
  if (state) {
    auto* group = dynamic_cast<TTradeGroup*>(state->GetTradeGroup());
    if (group && !group->ContainsObject(menuItem)) return std::nullopt;
  }
  TRestLists& lists = Lists();
  platform::TLockGuard g(lists.Lock);
  if (!lists.DishRests) return std::nullopt;
  const TDishRest* rest = lists.DishRests->FindRest(menuItem->GetIdent(), restType);
  if (!rest) return std::nullopt;
  return TDishRestValue{rest->Quantity, rest->RestType, rest->GetQntFormat()};
}

void LoadModifierStopList() {
  Listen();
  TRestLists& lists = Lists();
  bool loaded = false;
  {
    platform::TLockGuard g(lists.Lock);
    loaded = lists.StopListLoaded || !lists.StopList;
  }
  // The call waits for the network: not under the lock.
  if (!loaded && lists.Env.LoadStopListText) {
    std::unique_ptr<TModifiersStopList> received;
    try {
      // A server without stops may answer nothing at all.
      const std::string text = lists.Env.LoadStopListText();
      received = text.empty() ? std::make_unique<TModifiersStopList>()
                              : ReadPayload<TModifiersStopList>(text, "modifier stop list");
    } catch (...) {
      RethrowIfTaskTerminate();
      Note("The cash server's modifier stop list could not be asked: " + GetExceptionMessage());
    }
    if (received) {
      platform::TLockGuard g(lists.Lock);
      // An event may have come first: it is newer than the whole list.
      if (lists.StopList && !lists.StopListLoaded) {
        MergeInto(*received, *lists.StopList,
                  [](TModifiersStopList& l, TCheckItem* item) { return l.FindStopItem(item->GetIdent()); });
        lists.StopList = std::move(received);
        lists.StopListLoaded = true;
      }
    }
  }
}

bool IsInStopList(int32_t modifier) {
  LoadModifierStopList();
  TRestLists& lists = Lists();
  platform::TLockGuard g(lists.Lock);
  return lists.StopList && lists.StopList->FindStopItem(modifier) != nullptr;
}

void CopyBatchRests(TBatchAccountingRestList& target) {
  TRestLists& lists = Lists();
  platform::TLockGuard g(lists.Lock);
  target.Clear();
  if (!lists.BatchRests) return;
  for (int32_t i = 0; i < lists.BatchRests->GetCount(); ++i) {
    auto copy = std::make_unique<TBatchAccountingRest>();
    copy->Assign(lists.BatchRests->GetRest(i));
    AddOrFreeRest(target, copy.release());
  }
}

bool MergeDishRests(std::string_view text) {
  auto received = ReadPayload<TDishRests>(text, "dish rests");
  if (!received) return false;
  TRestLists& lists = Lists();
  platform::TLockGuard g(lists.Lock);
  if (!lists.DishRests) return false;
  MergeInto<TDishRests>(*lists.DishRests, *received, [](TDishRests& l, TCheckItem* item) {
    return l.FindRest(item->Sifr, static_cast<TDishRest*>(item)->RestType);
  });
  return true;
}

bool MergeStopList(std::string_view text) {
  auto received = ReadPayload<TModifiersStopList>(text, "modifier stop list");
  if (!received) return false;
  TRestLists& lists = Lists();
  platform::TLockGuard g(lists.Lock);
  if (!lists.StopList) return false;
  MergeInto(*lists.StopList, *received,
            [](TModifiersStopList& l, TCheckItem* item) { return l.FindStopItem(item->GetIdent()); });
  return true;
}

bool MergeBatchRest(std::string_view text) {
  // One rest, read as the list's only item would be.
  auto rest = std::make_unique<TBatchAccountingRest>();
  try {
    rest->LoadFromText(std::string(text));
  } catch (...) {
    RethrowIfTaskTerminate();
    Note("The cash server's batch rest could not be read: " + GetExceptionMessage());
    return false;
  }
  TBatchAccountingRestList received;
  AddOrFreeRest(received, rest.release());
  TRestLists& lists = Lists();
  platform::TLockGuard g(lists.Lock);
  if (!lists.BatchRests) return false;
  MergeInto<TBatchAccountingRestList>(*lists.BatchRests, received, [](TBatchAccountingRestList& l, TCheckItem* item) {
    return l.FindRestByUNI(item->GetUNI());
  });
  return true;
}

int32_t DishRestCount() {
  platform::TLockGuard g(Lists().Lock);
  return Lists().DishRests ? Lists().DishRests->GetCount() : 0;
}

int32_t StopListCount() {
  platform::TLockGuard g(Lists().Lock);
  return Lists().StopList ? Lists().StopList->GetCount() : 0;
}

int32_t BatchRestCount() {
  platform::TLockGuard g(Lists().Lock);
  return Lists().BatchRests ? Lists().BatchRests->GetCount() : 0;
}

}  // namespace qv
