#pragma once
// The cash state's decisions: which usage filter applies in the current
// context and what it yields, whether a reference item may be used now,
// whether an employee holds a right, may perform an operation, serve a
// table, work with an order or lock it, and the rule scripts the filters
// choose. The methods are TCashState's (cashstate.h); this header holds
// what they share with their callers.
#include <cstdint>
#include <functional>
#include <string>

#include "orders/cashstate.h"

namespace qv {

// The display name of a filter kind in the error for a missing filter
// (empty for the kinds without one).
std::string UsageKindDisplayName(int32_t kind);
// The collection of a kind's parent objects, 0 for none.
int32_t FilterTypeParentCollection(int32_t kind);

// The rule executors the order rules register, and the hook that points the
// script host's check namespace at a state (answering the one it pointed at).
struct TUsageRuleHooks {
  // (script number, context) -> the executor's answer.
  std::function<bool(int32_t script, void* context)> DiscountRules;
  std::function<bool(int32_t script, void* context)> AwardPenaltyRules;
  // (rule ident, whether a script rule may run) -> the discount rule's
  // answer: 0 not allowed, 1 allowed but not automatically, 2 allowed.
  std::function<int32_t(int32_t rule, bool runScript)> DiscountUsage;
  // The same answers of an award or penalty rule.
  std::function<int32_t(int32_t rule, bool runScript)> AwardPenaltyUsage;
  std::function<TCashState*(TCashState* state)> PointCheckNamespace;
};
void SetUsageRuleHooks(TUsageRuleHooks hooks);

}  // namespace qv
