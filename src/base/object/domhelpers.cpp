/*
 * Stateless checks on session keys and type objects, plus a fixed code lookup.
 */
#include "base/object/domhelpers.h"

namespace qv {

bool SessionKeysEqual(const TSessionKey& a, const TSessionKey& b) {
  return a.Session == b.Session && a.Order == b.Order && a.Visit == b.Visit;
}

// A single non-zero part, as in 0, 0, 5, makes the key non-empty.
bool SessionKeyIsEmpty(const TSessionKey& k) { return k.Session == 0 && k.Order == 0 && k.Visit == 0; }

bool IsMoneyType(const TTypeInfo* type) {
  // Compares type object addresses; null gives false.
  return type && (type == TypeInfo<TMoney>() || type == TypeInfo<TPriceValue>() || type == TypeInfo<TPriceValueMain>());
}

// Not reversible: 403 and 423 both give 64. Gaps such as 404 give 0.
int32_t SelectorTargetCollection(int32_t code) {
  switch (code) {
    case 400: return 13;
    case 401: return 15;
    case 402: return 68;
    case 403: return 64;
    case 405: return 26;
    case 406: return 50;
    case 419: return 90;
    case 423: return 64;
    case 929: return 162;
    case 939: return 16;
    default: return 0;
  }
}

}  // namespace qv
