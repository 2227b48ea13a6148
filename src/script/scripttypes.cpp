#include "script/scripttypes.h"

namespace qv {

int32_t TCashUser::GetIdent() { return 0; }
std::string TCashUser::GetName() { return {}; }
bool TCashUser::CanDoOperation(int32_t) { return false; }
bool TCashUser::CanUseObject(TReferentItem*) { return false; }
TCashState* TCashUser::State() { return FState; }
TReferentItem* TCashUser::Employee() { return nullptr; }
std::string TQV7Parameters::StringValue(int32_t) { return {}; }
bool TQV7Parameters::BooleanValue(int32_t) { return false; }
int32_t TQV7Parameters::IntegerValue(int32_t) { return 0; }
std::string TQV7HallInfo::GetName() const { return {}; }
int32_t TQV7HallInfo::GetLoadPercent() const { return 0; }
void TQV7HallInfos::Recalc() {}
TQV7HallInfo* TQV7HallInfos::GetHallInfoByID(int32_t) const { return nullptr; }
TVisitOrderInfo::TVisitOrderInfo(TOrder*) {}
TVisitOrderInfo::~TVisitOrderInfo() = default;
int32_t TVisitOrderInfo::GetGuestTypeID() const { return 0; }
void TVisitOrderInfo::SetGuestTypeID(int32_t) {}
int32_t TVisitOrderInfo::GetGuestCnt() const { return 0; }
void TVisitOrderInfo::SetGuestCnt(int32_t) {}
std::string TVisitOrderInfo::GetPersistentComment() const { return {}; }
void TVisitOrderInfo::SetPersistentComment(const std::string&) {}
std::string TVisitOrderInfo::GetNonPersistentComment() const { return {}; }
void TVisitOrderInfo::SetNonPersistentComment(const std::string&) {}
TDateTime TVisitOrderInfo::GetStartTime() const { return TDateTime(); }
void TVisitOrderInfo::SetStartTime(TDateTime) {}
int32_t TVisitOrderInfo::GetReservDuration() const { return 0; }
void TVisitOrderInfo::SetReservDuration(int32_t) {}
std::string TVisitOrderInfo::GetHolder() const { return {}; }
void TVisitOrderInfo::SetHolder(const std::string&) {}
int32_t TVisitOrderInfo::GetMainWaiterID() const { return 0; }
void TVisitOrderInfo::SetMainWaiterID(int32_t) {}
int32_t TVisitOrderInfo::GetTableID() const { return 0; }
void TVisitOrderInfo::SetTableID(int32_t) {}
int32_t TVisitOrderInfo::GetOrderCategoryID() const { return 0; }
void TVisitOrderInfo::SetOrderCategoryID(int32_t) {}
int32_t TVisitOrderInfo::GetOrderTypeID() const { return 0; }
void TVisitOrderInfo::SetOrderTypeID(int32_t) {}
std::string TVisitOrderInfo::GetPromoCode() const { return {}; }
void TVisitOrderInfo::SetPromoCode(const std::string&) {}
TCustomProps* TVisitOrderInfo::GetCustomProps() const { return nullptr; }
TQV7IFPSInterface::TQV7IFPSInterface() : FCashUser(std::make_unique<TCashUser>()) {}
TQV7IFPSInterface::~TQV7IFPSInterface() = default;
TOrder* TQV7IFPSInterface::GetInterfaceOrder() { return nullptr; }
int32_t TQV7IFPSInterface::ItemCount(TObject*) { return 0; }
TObject* TQV7IFPSInterface::ItemByNumber(TObject*, int32_t) { return nullptr; }
bool TQV7IFPSInterface::GetOrdProperty(TObject*, std::string_view, int64_t&) { return false; }
bool TQV7IFPSInterface::GetInt64Property(TObject*, std::string_view, int64_t&) { return false; }
bool TQV7IFPSInterface::GetStrProperty(TObject*, std::string_view, std::string&) { return false; }
bool TQV7IFPSInterface::GetObjProperty(TObject*, std::string_view, TObject*&) { return false; }
TQV7IFPSInterface* QV7IFPSInterface() { return nullptr; }
void ImportScriptTypesAtCompile(TCommonScriptsNamespace&, script::TCompileTimeImporter&) {}
void ImportScriptTypesAtRuntime(TCommonScriptsNamespace&, script::TRuntimeImporter&) {}
std::string InitScriptTypesModule() { return {}; }
void DoneScriptTypesModule() {}

}  // namespace qv
