#pragma once
// The taxes the calculator has worked out for the kinds of bindings it met,
// kept for one calculation: the tax-list validation empties the cache and
// makes the tax list anew before the bindings are taxed.
//
// A binding's taxes depend on its dish's fiscal group, the tax payment type
// of its currency, the order's category and the binding's order type; for
// each such key the cache keeps the taxes (at most eight, in the tax list's
// order) with the rate each is charged at, and the tax payment kind.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "refs/values/qv7types.h"

namespace qv {

class TQV7Tax;

// At most this many taxes act on one binding.
inline constexpr int32_t kMaxFrameTaxes = 8;

// One tax of a binding: the tax, the rate charged and the rate item's ident.
struct TTaxRateChoice {
  TQV7Tax* Tax = nullptr;
  TPercent Rate{0};
  int32_t RateIdent = 0;
};

// The four keys of a cache entry.
struct TTaxKeys {
  int32_t TaxDishType = 0;
  int32_t TaxPayType = 0;
  int32_t OrderCategory = 0;
  int32_t OrderType = 0;
  friend bool operator==(const TTaxKeys&, const TTaxKeys&) = default;
};

class TTaxInfoRecord {
 public:
  TTaxKeys Keys;
  std::array<TTaxRateChoice, kMaxFrameTaxes> Taxes{};
  int32_t PayKind = 0;
};

class TTaxesCache {
 public:
  // The entries go; the tax list stays until the validation makes it anew.
  void Clear() { FEntries.clear(); }
  // The entry of the keys; nil when none.
  const TTaxInfoRecord* Find(const TTaxKeys& keys) const;
  void Add(const TTaxKeys& keys, const std::array<TTaxRateChoice, kMaxFrameTaxes>& taxes, int32_t payKind);
  int32_t Count() const { return int32_t(FEntries.size()); }

  // The active taxes in the tax collection's order, as the validation met them.
  std::vector<TQV7Tax*> TaxList;

 private:
  std::vector<std::unique_ptr<TTaxInfoRecord>> FEntries;
};

}  // namespace qv
