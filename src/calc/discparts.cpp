/*
 * Ties each working record to its part item through the item's destroy callback, and keeps the
 * records in an owning list with a lazily built index. Sums are read and written straight through
 * to the part item, so a record without one reads as zero and ignores writes.
 */
#include "calc/discparts.h"

#include <algorithm>

#include "catalogue/discounts.h"
#include "orders/bindings.h"
#include "orders/dishes.h"

namespace qv {

TDiscPartInfo::TDiscPartInfo(TDiscPartItem* part, TDiscountSumInfo* sumInfo, TObject* detail)
    : Detail(detail), FSumInfo(sumInfo) {
  SetPartItem(part);
  // The part's line is its sum info's.
  if (TDiscountItem* line = part ? part->GetDiscountLine() : nullptr) {
    IsCharge = line->GetIsCharge();
    IsComboDiscount = line->ChargeSource == chsComboDisc;
  }
}

TDiscPartInfo::~TDiscPartInfo() { Unhook(); }

int32_t TDiscPartInfo::GetIdent() const { return FPartItem ? FPartItem->GetUNI() : 0; }

void TDiscPartInfo::SetPartItem(TDiscPartItem* part) {
  if (part == FPartItem) return;
  Unhook();
  FPartItem = part;
  Hook();
  if (FOwner) FOwner->PartChanged();
}

void TDiscPartInfo::Hook() {
  if (!FPartItem) return;
  // The pointer is cleared before the extract because that frees this info, whose destructor would
  // otherwise reset the callback while it is running. Nothing may touch the info after the
  // extract. Without an owner it lives on with no part.
  FPartItem->OnDestroy = [this](TDiscPartItem*) {
    // The part goes: so does its info, out of the parts that hold it.
    FPartItem = nullptr;
    if (FOwner) FOwner->Extract(this);  // freed here, on return
  };
}

void TDiscPartInfo::Unhook() {
  if (FPartItem) FPartItem->OnDestroy = nullptr;
}

TMoney TDiscPartInfo::GetSum() const { return FPartItem ? FPartItem->Sum : TMoney(0); }

void TDiscPartInfo::SetSum(TMoney value) {
  if (!FPartItem) return;
  FPartItem->Sum = value;
  FPartItem->CalcSum = value;
}

bool TDiscPartInfo::IsFromQuantity() const {
  auto* detail = dynamic_cast<TDiscountDetail*>(Detail);
  TDiscount* discount = detail ? detail->GetOwner() : nullptr;
  if (!discount || discount->GetCountType() != ctPercent || !detail->FFlags.Contains(ddfFromQnt)) return false;
  return detail->FUseQntType == qtEachFromQnt || detail->FUseQntType == qtFromQntExcess;
}

TDiscPartInfo* TDiscPartInfos::Add(std::unique_ptr<TDiscPartInfo> info) {
  info->SetOwner(this);
  FItems.push_back(std::move(info));
  TDiscPartInfo* added = FItems.back().get();
  // An emplace leaves an existing key alone, so the first info added for an item keeps answering,
  // as in the scan.
  if (FIndexed && added->GetPartItem()) FByPart.emplace(added->GetPartItem(), added);
  return added;
}

TDiscPartInfo* TDiscPartInfos::Find(int32_t partUNI) const {
  for (const auto& p : FItems)
    if (p->GetPartItem() && p->GetIdent() == partUNI) return p.get();
  return nullptr;
}

TDiscPartInfo* TDiscPartInfos::FindByPart(const TDiscPartItem* part) const {
  // With 15 infos the list is scanned; with 16 the index is built once and reused. A null part
  // always takes the scan, which finds the first info without a part item.
  if (part && FItems.size() >= kIndexFrom) {
    if (!FIndexed) {
      FByPart.clear();
      for (const auto& p : FItems)
        if (p->GetPartItem()) FByPart.emplace(p->GetPartItem(), p.get());
      FIndexed = true;
    }
    auto found = FByPart.find(part);
    return found == FByPart.end() ? nullptr : found->second;
  }
  for (const auto& p : FItems)
    if (p->GetPartItem() == part) return p.get();
  return nullptr;
}

std::unique_ptr<TDiscPartInfo> TDiscPartInfos::Extract(TDiscPartInfo* info) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [info](const auto& p) { return p.get() == info; });
  if (it == FItems.end()) return nullptr;
  std::unique_ptr<TDiscPartInfo> out = std::move(*it);
  FItems.erase(it);
  // Erasing just one key would not do: a later info of the same item may now be the first, so the
  // whole index is rebuilt on the next long look-up.
  FIndexed = false;
  out->SetOwner(nullptr);
  return out;
}

}  // namespace qv
