// How the discounts acting together on one binding combine: the
// composition that allows them says whether they add up, follow one
// another, give only the largest or only the first, and what they may take
// of the binding at most.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/object/assertion.h"
#include "base/text/qvutils.h"
#include "calc/bindmerge.h"
#include "calc/calculator.h"
#include "calc/disccomp.h"
#include "calc/discparts.h"
#include "calc/discsum.h"
#include "calc/discsums.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "orders/bindings.h"
#include "orders/dishes.h"

namespace qv {

namespace {

constexpr const char* kCombineModule = "DiscComb";

// The part of the line with that UNI on the binding; nil when none.
TDiscPartItem* SlotPart(tDiscParts* parts, int32_t lineUNI) {
  for (int32_t i = 0; lineUNI != 0 && i < parts->GetCount(); ++i)
    if (TDiscPartItem* part = parts->GetPart(i); part && part->DiscLineUNI == lineUNI) return part;
  return nullptr;
}

void ClearFiling(tDiscParts* parts) {
  parts->Composition = nullptr;
  parts->SlotLines.fill(0);
}

}  // namespace

TDiscPartInfo* TCalculator::FindPartInfo(TDiscPartItem* part) {
  TDiscountItem* line = part ? part->GetDiscountLine() : nullptr;
  TDiscountSumInfo* info = line ? FWorkList.FindByLine(line) : nullptr;
  return info ? info->Parts.FindByPart(part) : nullptr;
}

void TCalculator::PrepareDiscPartCombinations() {
  int32_t combinable = 0;
  for (int32_t i = 0; i < FWorkList.Count() && combinable < 2; ++i)
    if (IsCombinableLine(FWorkList.Item(i)->GetLine())) ++combinable;
  // An order with fewer than two combinable lines has nothing to combine;
  // only a filing left from before needs clearing.
  if (combinable < 2 && !FCompositionsFiled) return;
  FCompositionsFiled = false;
  if (!FSessions) return;
  // Most bindings of an order carry the same lines: the composition found
  // for one set serves the next binding with the same set.
  TDiscItemList lastSet, lastSorted;
  TDiscountComposition* lastComposition = nullptr;
  for (TDish* dish : VisibleDishes(FSessions)) {
    tPayBindings* bindings = dish->GetPayBindings();
    for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i) {
      tPayBinding* binding = bindings->GetBinding(i);
      if (!binding) continue;
      tDiscParts* parts = binding->GetDiscParts();
      ClearFiling(parts);
      for (int32_t j = 0; j < parts->GetCount(); ++j)
        if (TDiscPartInfo* info = FindPartInfo(parts->GetPart(j))) info->Excluded = false;
      if (combinable < 2 || !IsOpenBinding(binding)) continue;
      TDiscItemList set;
      for (int32_t j = 0; j < parts->GetCount(); ++j)
        if (TDiscountItem* line = parts->GetPart(j)->GetDiscountLine(); line && IsCombinableLine(line))
          AddUniqueDiscount(set, line);
      if (set.size() < 2) continue;
      if (set != lastSet) {
        lastSet = set;
        lastComposition = FindComposition(set);
        lastSorted = set;
      }
      TDiscountComposition* composition = lastComposition;
      if (!composition) continue;
      set = lastSorted;
      parts->Composition = composition;
      for (size_t k = 0; k < set.size() && k < parts->SlotLines.size(); ++k) parts->SlotLines[k] = set[k]->GetUNI();
      FCompositionsFiled = true;
      // Discounts that count some units from a quantity on would each take
      // the same units of a binding they cover only in part: the first that
      // gives something keeps them, the later ones are left out.
      bool unitsTaken = false;
      for (int32_t lineUNI : parts->SlotLines) {
        TDiscPartInfo* info = FindPartInfo(SlotPart(parts, lineUNI));
        if (!info || !info->IsFromQuantity() || info->Quantity.value <= 0 ||
            info->Quantity.value >= binding->Quantity.value || !PartIsEffective(info->GetSumInfo(), info))
          continue;
        if (unitsTaken) info->Excluded = true;
        unitsTaken = true;
      }
      // A composition that takes the first discount only: the slots after
      // the first one that gives something stay out.
      if (composition->GetDiscOp() == ooFollowingDisc) {
        bool given = false;
        for (int32_t lineUNI : parts->SlotLines) {
          TDiscPartInfo* info = FindPartInfo(SlotPart(parts, lineUNI));
          if (!info) continue;
          if (given)
            info->Active = false;
          else
            given = PartIsEffective(info->GetSumInfo(), info);
        }
      }
    }
  }
}

bool TCalculator::ApplyComposition(tPayBinding* binding, std::vector<TDiscountSumInfo*>& changedInfos) {
  tDiscParts* parts = binding ? binding->GetDiscParts() : nullptr;
  TDiscountComposition* composition = parts ? parts->Composition : nullptr;
  if (!composition) return false;
  const TOperationOption mode = composition->GetDiscOp();
  const bool capped = composition->FFlags.Contains(dcfMaxPercent);
  if (!capped && mode != ooSeqDiscount && mode != ooMaxDiscount) return false;
  struct TSlot {
    TDiscPartInfo* Info;
    int64_t Value;
  };
  std::vector<TSlot> slots;
  int64_t base = -1, taken = 0, total = 0;
  for (int32_t lineUNI : parts->SlotLines) {
    TDiscPartItem* part = SlotPart(parts, lineUNI);
    TDiscPartInfo* info = FindPartInfo(part);
    if (!info || !PartIsEffective(info->GetSumInfo(), info)) continue;
    if (base < 0) base = binding->GetDiscountBase(part->GetDiscountLine()).value;
    const int64_t given = info->GetSum().value;
    QV_ASSERT(given <= 0, kCombineModule, "Assertion failure: a composition holds a markup");
    // In a sequence each discount takes its share of what the ones before
    // it left of the base.
    const int64_t value = mode == ooSeqDiscount && base > 0
                              ? MoneyByMoneyRatio(rrMath, TMoney(given), TMoney(base + taken), TMoney(base)).value
                              : given;
    taken += value;
    if (mode == ooMaxDiscount)
      total = std::llabs(value) > std::llabs(total) ? value : total;
    else
      total += value;
    slots.push_back({info, value});
  }
  if (slots.empty()) return false;
  if (capped) {
    const TRoundRule method = FBaseCurrency ? FBaseCurrency->FRoundMethod : rrMath;
    const int64_t most =
        std::llabs(MoneyPercent(composition->FMaxPercent.value, method, TMoney(std::max<int64_t>(base, 0))).value);
    total = std::clamp<int64_t>(total, -most, most);
  }
  if (total > 0) total = -total;
  // The total over the parts by their values, each share from what remains.
  int64_t weights = 0;
  for (const TSlot& slot : slots) weights += slot.Value;
  bool changed = false;
  int64_t rest = total;
  for (const TSlot& slot : slots) {
    const int64_t share =
        weights == 0 ? 0 : MoneyByMoneyRatio(rrMath, TMoney(rest), TMoney(slot.Value), TMoney(weights)).value;
    weights -= slot.Value;
    rest -= share;
    if (slot.Info->GetSum().value == share) continue;
    slot.Info->SetSum(TMoney(share));
    changed = true;
    if (std::find(changedInfos.begin(), changedInfos.end(), slot.Info->GetSumInfo()) == changedInfos.end())
      changedInfos.push_back(slot.Info->GetSumInfo());
  }
  if (changed) UpdatePaySum(binding);
  return changed;
}

}  // namespace qv
