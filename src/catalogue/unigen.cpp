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
  if (!savedAnchor.empty()) Pool(std::to_string(anchorOwner)).insert(savedAnchor.begin(), savedAnchor.end());
}

std::string TUNIGenerator::ClassPoolName(const std::string& className, int32_t owner) {
  return "class" + (className.empty() ? std::string(kAnchorClass) : className) + std::to_string(owner);
}

std::set<int32_t>& TUNIGenerator::Anchor(int32_t owner) {
  std::set<int32_t>& pool = Pool(std::to_string(owner));
  if (pool.empty()) {
    // Below every value the sessions hold (and never above 0).
    const int32_t lowest = std::min(FSessions.LowestUNI(), FLowestGiven);
    for (int32_t i = 1; i <= kRefillCount; ++i) pool.insert(lowest - i);
  }
  return pool;
}

int32_t TUNIGenerator::TakeNumber(const std::string& className, int32_t owner) {
  std::set<int32_t>* pool = nullptr;
  if (FPerClass) {
    auto it = FPools.find(ClassPoolName(className, owner));
    if (it != FPools.end() && !it->second.empty()) pool = &it->second;
  }
  if (!pool) pool = &Anchor(owner);
  const int32_t v = *pool->begin();
  pool->erase(pool->begin());
  FLowestGiven = std::min(FLowestGiven, v);
  return v;
}

void TUNIGenerator::ReturnNumber(const std::string& className, int32_t owner, int32_t value) {
  if (!FPerClass || value == 0) return;
  Pool(ClassPoolName(className, owner)).insert(value);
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
  for (auto it = FPools.begin(); it != FPools.end();)
    it = it->first.rfind("class", 0) == 0 ? FPools.erase(it) : std::next(it);
}

}  // namespace qv
