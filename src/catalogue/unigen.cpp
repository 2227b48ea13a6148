/*
 * Hands out numbers from ordered sets. A take looks in the owner's class pool first when per-class
 * mode is on, then in the owner's anchor pool, which is refilled when empty; a returned number
 * goes to a class pool. FLowestGiven ties these together: takes and returns can lower it, and a
 * refill starts beneath it.
 */
#include "catalogue/unigen.h"

#include <algorithm>
#include <atomic>

namespace qv {

namespace {
// The pool name of the anchor's class (owners' anchors are named by ident).
constexpr const char* kAnchorClass = "EmptyClassAnchor";
constexpr int32_t kRefillCount = 100;
std::atomic<bool> gModeFrozen{false};
}  // namespace

void SetUNIPerClassModeFrozen(bool frozen) { gModeFrozen = frozen; }

int32_t IOrderSessionList::LowestUNI() {
  int32_t lowest = 0;
  ForEachUNI([&](int32_t uni) { lowest = std::min(lowest, uni); });
  return lowest;
}

TUNIGenerator::TUNIGenerator(IOrderSessionList& sessions, std::vector<int32_t> savedAnchor, int32_t anchorOwner)
    : FSessions(sessions) {
  if (!savedAnchor.empty()) FAnchors[anchorOwner].insert(savedAnchor.begin(), savedAnchor.end());
}

std::set<int32_t>* TUNIGenerator::FindClassPool(const std::string& className, int32_t owner) {
  // The key views className without copying it, which the pool map's transparent comparison
  // allows.
  const std::pair<std::string_view, int32_t> key{className.empty() ? std::string_view(kAnchorClass) : className, owner};
  auto it = FClassPools.find(key);
  return it == FClassPools.end() ? nullptr : &it->second;
}

std::set<int32_t>& TUNIGenerator::ClassPool(const std::string& className, int32_t owner) {
  if (std::set<int32_t>* pool = FindClassPool(className, owner)) return *pool;
  return FClassPools[TClassPoolKey(className.empty() ? std::string(kAnchorClass) : className, owner)];
}

std::set<int32_t>& TUNIGenerator::Anchor(int32_t owner) {
  std::set<int32_t>& pool = FAnchors[owner];
  if (pool.empty()) {
    // Below every value the sessions hold (and never above 0).
    const int32_t lowest = std::min(FSessions.LowestUNI(), FLowestGiven);
    // With a lowest value of -5 the pool becomes -105 to -6. TakeNumber then starts at -105, so
    // after one take FLowestGiven lies at the bottom of the block and a refill for another owner
    // starts at -106 or lower.
    for (int32_t i = 1; i <= kRefillCount; ++i) pool.insert(lowest - i);
  }
  return pool;
}

int32_t TUNIGenerator::TakeNumber(const std::string& className, int32_t owner) {
  std::set<int32_t>* pool = nullptr;
  if (FPerClass) {
    std::set<int32_t>* own = FindClassPool(className, owner);
    if (own && !own->empty()) pool = own;
  }
  if (!pool) pool = &Anchor(owner);
  const int32_t v = *pool->begin();
  pool->erase(pool->begin());
  FLowestGiven = std::min(FLowestGiven, v);
  return v;
}

void TUNIGenerator::ReturnNumber(const std::string& className, int32_t owner, int32_t value) {
  if (!FPerClass || value == 0) return;
  ClassPool(className, owner).insert(value);
  FLowestGiven = std::min(FLowestGiven, value);
}

std::vector<int32_t> TUNIGenerator::AnchorPool(int32_t owner) {
  const std::set<int32_t>& pool = Anchor(owner);
  return {pool.begin(), pool.end()};
}

void TUNIGenerator::SetPerClassMode(bool on) {
  if (gModeFrozen || on == FPerClass) return;
  FPerClass = on;
  if (on) return;
  // FLowestGiven is kept, so later refills stay below the numbers dropped here.
  FClassPools.clear();
}

}  // namespace qv
