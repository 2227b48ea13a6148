#pragma once
// Tax amounts and the tax frame of one binding: which taxes act on it (its
// fiscal group's policy, less what its currency's exemption removes), at
// which rates, and how much each takes of the binding's sum.
//
// Taxes without "add to price" at the head of the frame lie inside the
// price; the rest are added on top of it. Amounts are money in hundredths,
// rates percents in hundredths (1000 = 10.00 %).
#include <array>
#include <cstdint>

#include "calc/taxescache.h"
#include "refs/values/qv7types.h"

namespace qv {

class TQV7Tax;

// The tax added to a sum: a percent of the sum, or with "percent from
// total" the percent of the sum and the tax together; rounded by the tax.
TMoney TaxFromSum(TQV7Tax* tax, TPercent rate, TMoney sum);
// The tax inside a sum: the sum less its net part, the net part rounded by
// the inverse of the tax's rule (up becomes down and down up), so that an
// amount rounded up added to its net gives the sum back; with "percent from
// total" the percent of the sum.
TMoney TaxInsideSum(TQV7Tax* tax, TPercent rate, TMoney sum);
// The rule the net part of an included amount is rounded with.
TRoundRule InverseTaxRounding(TRoundRule rule);

// One position of a binding's frame: the tax and rate, and what was computed.
struct TTaxFramePos {
  TTaxRateChoice Choice;
  TMoney Sum{0};
  TMoney Base{0};
  TMoney NationalSum{0};
};

struct TTaxFrame {
  int32_t Count = 0;
  std::array<TTaxFramePos, kMaxFrameTaxes> Pos{};
  // The tax payment kind the binding is written with.
  int32_t PayKind = 0;
  void Clear() { *this = TTaxFrame(); }
  // The frame of a cache entry: its leading taxes, at most eight.
  void Assign(const TTaxInfoRecord& entry);
};

// The amounts of the frame's taxes on a binding whose price with its
// distributed discounts is sum (discounts: those discounts alone, so that
// sum - discounts is the price without them). Included taxes come out of
// the sum from the last towards the first; the first tax and those that
// ignore other taxes share one net base; added taxes are computed on the
// running sum (the net base for those that ignore other taxes), without
// discounts for those that ignore them. includedOnly stops before the first
// added tax; allIncluded treats every tax as included. Answers the number
// of positions computed. A negative base is an assertion ("Sum for tax<0").
int32_t CalcFrameSums(TTaxFrame& frame, TMoney sum, TMoney discounts, bool includedOnly, bool allIncluded);

}  // namespace qv
