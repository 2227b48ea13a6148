#pragma once
// The taxes the calculator has worked out for the kinds of bindings it met
// (order type, fiscal group, payment kind), kept for one calculation: the
// tax-list validation empties it before the bindings are taxed anew. The
// tax step fills it; until then it holds nothing.
namespace qv {

class TTaxesCache {
 public:
  void Clear() {}
};

}  // namespace qv
