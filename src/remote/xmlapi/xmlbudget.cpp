#include "remote/xmlapi/xmlbudget.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

#include "platform/mutex.h"
#include "remote/xmlapi/xmlexec.h"

namespace qv {

namespace {

// A waiter looks at the program's stop and at its caller's end this often:
// neither wakes the wait itself.
constexpr auto kLookMs = std::chrono::milliseconds(50);

platform::TMutex gLock;
platform::TCondVar gRoom;
int64_t gLimit GUARDED_BY(gLock) = kDefaultXmlMaxRequestsMemory;
int64_t gUsed GUARDED_BY(gLock) = 0;
// Of gUsed, what the small requests hold.
int64_t gSmallUsed GUARDED_BY(gLock) = 0;
// The new requests waiting, in the order they came (their tickets), and
// the growing ones waiting, which go before them.
std::deque<uint64_t> gQueue GUARDED_BY(gLock);
uint64_t gNextTicket GUARDED_BY(gLock) = 0;
int gGrowing GUARDED_BY(gLock) = 0;

// What one small request counts at most.
constexpr int64_t kSmallCost = kXmlRequestCostFactor * kXmlSmallRequestBody;

// What the large requests may take together of a budget of limit.
int64_t LargeLimit(int64_t limit) { return limit - limit / kXmlSmallRequestsShare; }

// Whether a share of bytes fits at all: a small one in the whole budget, a
// large one in the large requests' part.
bool Fits(int64_t bytes, bool small) REQUIRES(gLock) { return bytes <= (small ? gLimit : LargeLimit(gLimit)); }

std::string MiBText(int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

}  // namespace

void SetXmlMaxRequestsMemory(int64_t bytes) {
  {
    platform::TLockGuard l(gLock);
    gLimit = std::max<int64_t>(bytes, 1);
  }
  gRoom.notify_all();
}

int64_t XmlMaxRequestsMemory() {
  platform::TLockGuard l(gLock);
  return gLimit;
}

int64_t XmlRequestsMemoryInUse() {
  platform::TLockGuard l(gLock);
  return gUsed;
}

int64_t XmlLargeRequestsMemory() {
  platform::TLockGuard l(gLock);
  return LargeLimit(gLimit);
}

TXmlBudgetShare::~TXmlBudgetShare() { Release(); }

TXmlBudgetShare::TXmlBudgetShare(TXmlBudgetShare&& other) noexcept
    : FBytes(std::exchange(other.FBytes, 0)), FSmall(std::exchange(other.FSmall, false)) {}

TXmlBudgetShare& TXmlBudgetShare::operator=(TXmlBudgetShare&& other) noexcept {
  if (this != &other) {
    Release();
    FBytes = std::exchange(other.FBytes, 0);
    FSmall = std::exchange(other.FSmall, false);
  }
  return *this;
}

void TXmlBudgetShare::Release() {
  if (FBytes == 0) return;
  {
    platform::TLockGuard l(gLock);
    gUsed -= FBytes;
    if (FSmall) gSmallUsed -= FBytes;
  }
  FBytes = 0;
  FSmall = false;
  gRoom.notify_all();
}

TXmlBudgetResult TXmlBudgetShare::Grow(int64_t bytes, int waitMs, const std::function<bool()>& ending) {
  if (bytes <= 0) return TXmlBudgetResult::Taken;
  const bool growing = FBytes > 0;
  const bool small = FBytes + bytes <= kSmallCost;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  platform::TUniqueLock l(gLock);
  if (!Fits(FBytes + bytes, small)) return TXmlBudgetResult::TooLarge;
  // A small share waits for room only: it is in no line.
  uint64_t ticket = 0;
  if (!small && growing) {
    ++gGrowing;
  } else if (!small) {
    ticket = gNextTicket++;
    gQueue.push_back(ticket);
  }
  TXmlBudgetResult result = TXmlBudgetResult::Busy;
  for (;;) {
    if (!Fits(FBytes + bytes, small)) {
      result = TXmlBudgetResult::TooLarge;
      break;
    }
    // Its turn: a small or growing share's at once, a new large one's once
    // those before it and every growing one have gone on.
    const bool turn = small || growing || (gGrowing == 0 && !gQueue.empty() && gQueue.front() == ticket);
    // Room: within the budget, and for a large share within the large part
    // (what it held as a small one moving there with it).
    const bool room = gUsed + bytes <= gLimit &&
                      (small || gUsed - gSmallUsed + (FSmall ? FBytes : 0) + bytes <= LargeLimit(gLimit));
    if (turn && room) {
      gUsed += bytes;
      if (small) {
        gSmallUsed += bytes;
        FSmall = true;
      } else if (FSmall) {
        gSmallUsed -= FBytes;
        FSmall = false;
      }
      FBytes += bytes;
      result = TXmlBudgetResult::Taken;
      break;
    }
    // The stop and the caller's end are looked at without the lock: the
    // caller's test may take locks of its own.
    l.unlock();
    const bool stopped = XmlProgramStopping() || (ending && ending());
    l.lock();
    if (stopped) {
      result = TXmlBudgetResult::Stopped;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    gRoom.wait_until(l, std::min(until, now + kLookMs));
  }
  if (!small && growing) {
    --gGrowing;
  } else if (!small) {
    gQueue.erase(std::find(gQueue.begin(), gQueue.end(), ticket));
  }
  l.unlock();
  // The next in line may go on now (or look again at the room left).
  gRoom.notify_all();
  return result;
}

std::string XmlBudgetRefusalText(TXmlBudgetResult result, int64_t bytes) {
  const std::string budget = MiBText(XmlMaxRequestsMemory());
  const std::string cost = "The request counts " + MiBText(bytes) + " (" + std::to_string(kXmlRequestCostFactor) +
                           " times its body) of the " + budget + " the XML requests in flight may take together";
  switch (result) {
    case TXmlBudgetResult::TooLarge:
      return cost + ": it never fits (large requests may take " + MiBText(XmlLargeRequestsMemory()) +
             " of it, the rest is kept for small ones) ([Config] XmlMaxRequestsMemoryMB)";
    case TXmlBudgetResult::Stopped:
      return "The program is stopping: the request waited for memory and was not read ([Config] "
             "XmlMaxRequestsMemoryMB)";
    default:
      return cost + ": no room came within " + std::to_string(kXmlBudgetWaitMs / 1000) +
             " s, send it again later ([Config] XmlMaxRequestsMemoryMB)";
  }
}

}  // namespace qv
