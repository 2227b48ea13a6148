#pragma once
// Modifier limits of a dish: one record per modifier group the dish may take
// modifiers from (from the menu item's scheme, the schemes of its
// classificator groups and the common groups), counting the chosen
// modifiers, telling whether modifiers are still needed or change the price,
// and reporting limit violations when the order is validated.
#include <cstdint>
#include <string>

#include "base/collections/sortcoll.h"
#include "catalogue/modifiers.h"

namespace qv {

class TDish;
class TQV7MenuItem;
class TReferentItem;
class ICashStateIntf;

// The root group of the marking categories in the fixed classification,
// and its group of marked goods, whose modifier groups follow the marking
// sale mode by these schemes.
constexpr int32_t kMarkingRootGroup = 4194048;
constexpr int32_t kMarkedGoodsCategory = 4194049;
constexpr int32_t kMarkingSchemeMode0 = 2013, kMarkingSchemeMode12 = 2117;
// The system parameter that lets marking groups of marked menu items be
// left short on validation.
constexpr int32_t kParamMarkingLowerLimitOff = 371;

// The hooks of the marking rules. Until the order rules install them no
// menu item, group or dish is a marking one; the sale mode is 0.
struct TMarkingRules {
  int32_t (*MarkingSaleMode)(int32_t markingGroup, ICashStateIntf* cashState) = nullptr;
  bool (*IsInMarkingGroup)(TQV7MenuItem* menuItem) = nullptr;
  bool (*IsMarkedMenuItem)(TQV7MenuItem* menuItem) = nullptr;
  bool (*IsMarkingModiGroup)(TReferentItem* group) = nullptr;
  bool (*HasRequiredMarkingModifiers)(TDish* dish) = nullptr;
};
void SetMarkingRules(const TMarkingRules& rules);
const TMarkingRules& GetMarkingRules();

class TModiLimitInfo : public TIdentItem {
  QV_CLASS(TModiLimitInfo, TIdentItem)
 public:
  TModiLimitInfo() = default;
  explicit TModiLimitInfo(int32_t) {}
  // A common group's record: no limits, no scheme detail.
  TModiLimitInfo(TDish* dish, TQV7MenuItem* menuItem, TReferentItem* group);
  // A record with the limits and options of a scheme detail.
  TModiLimitInfo(TDish* dish, TQV7MenuItem* menuItem, TModiSchemeDetail* detail);
  int32_t GetIdent() const override { return 0; }
  void Assign(TPersistent* source) override;

  int32_t UpLimit = 0, DownLimit = 0, SortNum = 0, DefaultModifier = 0;
  bool ReplaceDefModifier = false, ChangesPrice = false;
  TModiSchemeOptions Flags;
  bool AddUntilUpperLimit = false;
  int32_t Count = 0, DefCount = 0, FreeCount = 0, Tag = 0;

  TModiSchemeDetail* GetDetail() const { return FDetail; }
  TReferentItem* GetGroup() const { return FGroup; }
  int32_t GetGroupIdent() const;
  std::string GetGroupName() const;
  TQV7MenuItem* GetMenuItem() const { return FMenuItem; }
  TDish* GetDish() const { return FDish; }
  void SetDish(TDish* dish) { FDish = dish; }
  bool IsMarking() const { return FMarking; }

  bool NotOverUpLimit() const { return !(Flags.Contains(msoUpLimited) && UpLimit < Count); }
  bool AtUpLimit() const { return Flags.Contains(msoUpLimited) && Count == UpLimit; }
  // Mode 0 on validation, 1, and 2 when asking whether modifiers are still needed.
  bool DownLimitMet(int32_t mode, ICashStateIntf* cashState) const;

 private:
  QV_PROPERTIES {
    QV_PROP(UpLimit, UpLimit, UpLimit);
    QV_PROP(DownLimit, DownLimit, DownLimit);
    QV_PROP(SortNum, SortNum, SortNum);
    QV_PROP(DefaultModifier, DefaultModifier, DefaultModifier);
    QV_PROP(ReplaceDefModifier, ReplaceDefModifier, ReplaceDefModifier);
    QV_PROP(ChangesPrice, ChangesPrice, ChangesPrice);
    QV_PROP(Flags, Flags, Flags);
    QV_PROP(AddUntilUpperLimit, AddUntilUpperLimit, AddUntilUpperLimit);
    QV_PROP(Count, Count, Count);
    QV_PROP(DefCount, DefCount, DefCount);
    QV_PROP(FreeCount, FreeCount, FreeCount);
    QV_PROP(Tag, Tag, Tag);
  }
  TModiSchemeDetail* FDetail = nullptr;
  TReferentItem* FGroup = nullptr;
  TQV7MenuItem* FMenuItem = nullptr;
  TDish* FDish = nullptr;
  bool FMarking = false;
};

// Natural order of group names: leading digits compare as numbers.
int32_t CompareNaturalNames(const std::string& a, const std::string& b);

}  // namespace qv
