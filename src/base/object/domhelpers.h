#pragma once
// Helpers of the shared domain types: session keys of the order model, the
// money type check and the collections that selector targets refer to.
#include <cstdint>

#include "base/object/typinfo.h"

namespace qv {

// The 12-byte key of an order session.
struct TSessionKey {
  int32_t Session = 0;
  int32_t Order = 0;
  int32_t Visit = 0;
};
static_assert(sizeof(TSessionKey) == 12);

bool SessionKeysEqual(const TSessionKey& a, const TSessionKey& b);
bool SessionKeyIsEmpty(const TSessionKey& k);

// True for the type objects of TMoney, TPriceValue and TPriceValueMain.
bool IsMoneyType(const TTypeInfo* type);

// The reference collection number of a selector target code (0 when none).
int32_t SelectorTargetCollection(int32_t code);

}  // namespace qv
