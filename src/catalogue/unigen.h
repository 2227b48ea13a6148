#pragma once
// Unique numbers for the items of orders (the UNI values): pools of
// negative numbers below the lowest value the order sessions hold, one
// anchor pool per owner and, in per-class mode, one pool per class.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// The order session list, as the order model gives it: every check item
// with its UNI value.
class IOrderSessionList {
 public:
  virtual ~IOrderSessionList() = default;
  virtual void ForEachUNI(const std::function<void(int32_t uni)>& visit) = 0;
  // No item holds a UNI below the answer, which is never above 0. Here a
  // walk of every UNI; a list that follows the numbers its items take may
  // answer what it kept.
  virtual int32_t LowestUNI();
};

class IUNIGenerator {
 public:
  virtual ~IUNIGenerator() = default;
  // The smallest number of the owner's class pool (per-class mode, not
  // empty), else of its anchor pool (refilled when empty, below every number
  // of the sessions and every number handed out or held in a class pool);
  // removed.
  virtual int32_t TakeNumber(const std::string& className, int32_t owner) = 0;
  // In per-class mode a non-zero value goes back into the class pool.
  virtual void ReturnNumber(const std::string& className, int32_t owner, int32_t value) = 0;
  // The owner's anchor pool (refilled when empty), in ascending order.
  virtual std::vector<int32_t> AnchorPool(int32_t owner) = 0;
  virtual bool GetPerClassMode() const = 0;
  // Switching it off drops every class pool; nothing while frozen.
  virtual void SetPerClassMode(bool on) = 0;
};

// The process-wide switch that freezes every generator's per-class mode.
void SetUNIPerClassModeFrozen(bool frozen);

class TUNIGenerator : public IUNIGenerator {
 public:
  // Over sessions, with the anchor owner's saved pool when one is given.
  explicit TUNIGenerator(IOrderSessionList& sessions, std::vector<int32_t> savedAnchor = {}, int32_t anchorOwner = 0);
  int32_t TakeNumber(const std::string& className, int32_t owner) override;
  void ReturnNumber(const std::string& className, int32_t owner, int32_t value) override;
  std::vector<int32_t> AnchorPool(int32_t owner) override;
  bool GetPerClassMode() const override { return FPerClass; }
  void SetPerClassMode(bool on) override;

 private:
  // A class pool is named by its class (an empty name is the anchor's
  // class) and its owner; compared without building a name, since the
  // calculation numbers thousands of lines.
  using TClassPoolKey = std::pair<std::string, int32_t>;
  struct TClassPoolOrder {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const int c = std::string_view(a.first).compare(std::string_view(b.first));
      return c < 0 || (c == 0 && a.second < b.second);
    }
  };
  std::set<int32_t>* FindClassPool(const std::string& className, int32_t owner);
  std::set<int32_t>& ClassPool(const std::string& className, int32_t owner);
  std::set<int32_t>& Anchor(int32_t owner);
  IOrderSessionList& FSessions;
  bool FPerClass = false;
  // The lowest number handed out or taken back into a class pool: a refill
  // starts below it, so the anchor never hands out a number a class pool
  // holds, also when the item that had it is gone from the sessions.
  int32_t FLowestGiven = 0;
  std::map<int32_t, std::set<int32_t>> FAnchors;
  std::map<TClassPoolKey, std::set<int32_t>, TClassPoolOrder> FClassPools;
};

}  // namespace qv
