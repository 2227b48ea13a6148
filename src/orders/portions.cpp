#include "orders/portions.h"

#include "catalogue/restaurants.h"
#include "orders/dishprice.h"
#include "orders/modilimits.h"

namespace qv {

TMoney TariffDetailPrice(TTariffDetail* detail) { return detail ? detail->FPrice : TMoney(0); }

bool TPortion::GetWeightNeeded() { return false; }
TWeight TPortion::GetPortionWeight() { return TWeight(0); }
std::string TPortion::GetPortionName() { return {}; }
TMoney TPortion::GetWeightPrice() { return TMoney(0); }
void TPortion::UpdateWeight() {}

std::string TRatedDish::GetItemName(int32_t language) { return TDish::GetItemName(language); }
void TRatedDish::LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) {
  TDish::LoadChildren(prefix, key, list);
}
void TRatedDish::SaveChildren(const std::string& prefix, int64_t key, bool flag) {
  TDish::SaveChildren(prefix, key, flag);
}
std::string TRatedDish::GetQuantityStr() { return TDish::GetQuantityStr(); }
void TRatedDish::CalcConsumators() {}
TReferentItem* TRatedDish::GetTable() { return nullptr; }
TTariffDetail* TRatedDish::GetTariffDetail() { return nullptr; }
TReferentItem* TRatedDish::GetTaskSetter() { return nullptr; }
void TRatedDish::CalcTariffSum() {}
int64_t TRatedDish::GetDuration() { return 0; }
bool TRatedDish::GetTurnedOn() { return false; }
bool TRatedDish::GetIsCurrTariff() { return false; }
bool TRatedDish::GetPaused() { return false; }
bool TRatedDish::Running() { return false; }

void TPurchaseDish::LoadFromProvider(TDataProvider* provider, int64_t key, TCheckItemList* list) {
  TDish::LoadFromProvider(provider, key, list);
}
void TPurchaseDish::SaveToProvider(TDataProvider* provider, int64_t key, bool flag) {
  TDish::SaveToProvider(provider, key, flag);
}
void TPurchaseDish::SetSign(int32_t) {}

void InitPortionClasses() {
  RegisterClasses({TPortion::ClassInfo(), TRatedDish::ClassInfo(), TPurchaseDish::ClassInfo(),
                   TModiLimitInfo::ClassInfo()});
}

}  // namespace qv
