#include "orders/modilimits.h"

#include <algorithm>
#include <cctype>

#include "orders/dishes.h"

namespace qv {

namespace {
TMarkingRules gMarkingRules;
}  // namespace

void SetMarkingRules(const TMarkingRules& rules) { gMarkingRules = rules; }
const TMarkingRules& GetMarkingRules() { return gMarkingRules; }

TModiLimitInfo::TModiLimitInfo(TDish* dish, TQV7MenuItem* menuItem, TReferentItem* group)
    : FGroup(group), FMenuItem(menuItem), FDish(dish) {}

TModiLimitInfo::TModiLimitInfo(TDish* dish, TQV7MenuItem* menuItem, TModiSchemeDetail* detail)
    : FDetail(detail), FMenuItem(menuItem), FDish(dish) {}

void TModiLimitInfo::Assign(TPersistent* source) { TIdentItem::Assign(source); }

int32_t TModiLimitInfo::GetGroupIdent() const { return 0; }
std::string TModiLimitInfo::GetGroupName() const { return {}; }
bool TModiLimitInfo::DownLimitMet(int32_t, ICashStateIntf*) const { return true; }

int32_t CompareNaturalNames(const std::string& a, const std::string& b) { return a.compare(b); }

TModiItems::~TModiItems() { ClearLimits(); }
void TModiItems::ClearLimits() {
  for (TModiLimitInfo* l : FLimits) delete l;
  FLimits.clear();
}
void TModiItems::Assign(TPersistent* source) { TDishSubItemList::Assign(source); }
void TModiItems::Notify(int32_t action, TDrawItem* item) { TDishSubItemList::Notify(action, item); }
void TModiItems::ValidateItems(ICashStateIntf* cashState, bool recursive) {
  TDishSubItemList::ValidateItems(cashState, recursive);
}
bool TModiItems::AllDownLimitsMet(int32_t, ICashStateIntf*) { return true; }
TModiLimitInfo* TModiItems::FindLimit(TModiItem*) const { return nullptr; }
TModiLimitInfo* TModiItems::FindLimitByGroup(int32_t) const { return nullptr; }
TModiLimitInfo* TModiItems::FindLimitByModifier(TReferentItem*) const { return nullptr; }
bool TModiItems::ModiChangesPrice(TModiItem*) { return false; }
bool TModiItems::LimitControlNeeded() { return false; }
void TModiItems::BuildLimits(ICashStateIntf*) {}
void TModiItems::RebuildCounters(ICashStateIntf*) {}
void TModiItems::CheckLimits(int32_t, ICashStateIntf*) {}

bool TDish::GetModiNeeded() { return false; }

}  // namespace qv
