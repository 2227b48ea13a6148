#pragma once
// The calculator's working record of one discount part (TDiscPartInfo): the
// share of a discount line on one pay binding, kept in the parts of the
// line's sum info (TDiscountSumInfo) so that the discount steps can change
// the part's sum and know what it was made from. A part item tells its info
// when it is destroyed: the info then leaves its parts and is freed; an
// info that goes first unhooks its part item, which it never frees.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "refs/values/qv7types.h"

namespace qv {

class TDiscountSumInfo;
class TDiscPartInfos;
class TDiscPartItem;
class TObject;

class TDiscPartInfo {
 public:
  TDiscPartInfo(TDiscPartItem* part, TDiscountSumInfo* sumInfo, TObject* detail);
  ~TDiscPartInfo();
  TDiscPartInfo(const TDiscPartInfo&) = delete;
  TDiscPartInfo& operator=(const TDiscPartInfo&) = delete;

  // The part's UNI (0 without a part).
  int32_t GetIdent() const;
  TDiscPartItem* GetPartItem() const { return FPartItem; }
  // Hooks the new part (the old one is unhooked).
  void SetPartItem(TDiscPartItem* part);
  TDiscountSumInfo* GetSumInfo() const { return FSumInfo; }
  void SetSumInfo(TDiscountSumInfo* info) { FSumInfo = info; }
  // The parts that hold the info (set as it joins them).
  TDiscPartInfos* GetOwner() const { return FOwner; }
  void SetOwner(TDiscPartInfos* owner) { FOwner = owner; }
  // The part's Sum (0 without a part); setting writes Sum and CalcSum.
  TMoney GetSum() const;
  void SetSum(TMoney value);
  // A new sum for the part. A line that rounds its parts rounds it to the
  // discount's step; otherwise roundBroken tells whether the change is not a
  // whole number of steps (the shares no longer add up to rounded sums).
  void ChangeSum(bool& roundBroken, TMoney value);
  // The part was made by a percent detail that counts from a quantity on.
  bool IsFromQuantity() const;
  // Neither a charge nor a combo's discount, of a line that hands out no
  // rest to other dishes.
  bool IsPlainDiscount() const;

  // The discount detail that made the part (nil: none).
  TObject* Detail = nullptr;
  TMoney InitialSum{0};
  bool Active = true;
  // Left out of the line's distribution (a composition gave it nothing).
  bool Excluded = false;
  bool IsCharge = false;
  bool IsComboDiscount = false;
  // The binding's quantity and discount base the part was made on.
  TQuantity Quantity{0};
  TMoney BaseSum{0};

 private:
  void Hook();
  void Unhook();
  TDiscPartItem* FPartItem = nullptr;
  TDiscountSumInfo* FSumInfo = nullptr;
  TDiscPartInfos* FOwner = nullptr;
};

// The part infos of one sum info, owned, in the order they were added.
class TDiscPartInfos {
 public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TDiscPartInfo* Item(int32_t index) const { return FItems[size_t(index)].get(); }
  TDiscPartInfo* Add(std::unique_ptr<TDiscPartInfo> info);
  // The info of the part with that UNI; nil when none.
  TDiscPartInfo* Find(int32_t partUNI) const;
  // The info of that part item (the first added); nil when none.
  TDiscPartInfo* FindByPart(const TDiscPartItem* part) const;
  // The info leaves alive; nil when it was not here.
  std::unique_ptr<TDiscPartInfo> Extract(TDiscPartInfo* info);
  void Clear() {
    FItems.clear();
    FByPart.clear();
  }
  // An info of the list now stands for another part item.
  void PartChanged() { FIndexed = false; }

 private:
  // A line's parts are looked up by their item once per dish and step: a
  // long list answers from an index of the first info of each item, made
  // on the first look-up, kept by Add and made again after an Extract.
  static constexpr size_t kIndexFrom = 16;
  std::vector<std::unique_ptr<TDiscPartInfo>> FItems;
  mutable std::unordered_map<const TDiscPartItem*, TDiscPartInfo*> FByPart;
  mutable bool FIndexed = false;
};

}  // namespace qv
