#include "orders/paylines.h"

#include "base/object/assertion.h"

namespace qv {

namespace {
constexpr const char* kModule = "ORDERS/Payments";
}  // namespace

// ---- tCommonPayLine

void tCommonPayLine::SetBasicSum(TMoney value) { FBasicSum = value; }
void tCommonPayLine::SetReceipt(IPayLineReceipt* receipt) {
  FReceipt = receipt;
  PrintCheckUNI = receipt ? receipt->GetReceiptItem()->GetUNI() : 0;
}
std::string tCommonPayLine::GetOwnerInfo() { return {}; }
void tCommonPayLine::SetOwnerInfo(const std::string&) {}
std::string tCommonPayLine::GetPrintOwnerInfo() { return GetOwnerInfo(); }
void tCommonPayLine::SetPrintOwnerInfo(const std::string&) {}
int32_t tCommonPayLine::GetTaxPayTypeSifr() { return FTaxPayTypeSifr; }
void tCommonPayLine::Reset() {}
void tCommonPayLine::SetCurrency(TCurrency* currency) { QV_ASSERT(currency, kModule, "Assertion failure"); }
TCurrency* tCommonPayLine::GetCurrency() { return nullptr; }
TCurrency* tCommonPayLine::GetBasicCurrency() { return nullptr; }
TCurrency* tCommonPayLine::GetNationalCurrency() { return nullptr; }
TRate tCommonPayLine::GetBasicRate() { return 10000; }
TReferentItem* tCommonPayLine::GetTaxPayType() { return nullptr; }
std::string tCommonPayLine::GetTaxPayTypeName() { return {}; }
int32_t tCommonPayLine::GetHighLevelType() { return 0; }
bool tCommonPayLine::PaidThroughGroup() { return false; }

TPayLine* TPayLineItems::GetPayLine(int32_t index) const { return static_cast<TPayLine*>(GetItem(index)); }

// ---- TCheckCurrLine

TCheckCurrLine::TCheckCurrLine() = default;
TCheckCurrLine::~TCheckCurrLine() = default;
std::string TCheckCurrLine::GetClassName() const { return ClassName() + "_" + std::to_string(PrintCheckUNI); }
void TCheckCurrLine::Assign(TPersistent* source) { tCommonPayLine::Assign(source); }
void TCheckCurrLine::AttachToOwner(TObject* owner) { tCommonPayLine::AttachToOwner(owner); }
void TCheckCurrLine::Reset() {}
TMoney TCheckCurrLine::GetFiscalSum() { return 0; }
TMoney TCheckCurrLine::GetPayFiscalSum() { return 0; }
TMoney TCheckCurrLine::GetPaidOnlySum() { return 0; }
TMoney TCheckCurrLine::GetMerivoSum() { return 0; }
void TCheckCurrLine::SetDiscLine(TDiscountItem* line) { FDiscLine = line; }
IPayLineBinding* TCheckCurrLine::GetBinding(int32_t index) const { return FBindings.at(size_t(index)); }
int32_t TCheckCurrLine::GetBindingCount() { return int32_t(FBindings.size()); }
void TCheckCurrLine::AddBindingFront(IPayLineBinding*) {}
void TCheckCurrLine::AddBindingEnd(IPayLineBinding*) {}
void TCheckCurrLine::RemoveBinding(IPayLineBinding*) {}
IPayLineBinding* TCheckCurrLine::LastActiveBinding() { return nullptr; }
TMoney TCheckCurrLine::GetUnbindedSum() { return 0; }
TMoney TCheckCurrLine::GetUnbindedSumCorrected(bool) { return 0; }
bool TCheckCurrLine::BoundWithinLimits() { return true; }
bool TCheckCurrLine::ReleaseOverBinding() { return false; }
bool TCheckCurrLine::IsClosed() { return false; }
void TCheckCurrLine::AddPayLine(TPayLine*, bool) {}
void TCheckCurrLine::RemovePayLine(TPayLine*, bool) {}
TCurrency* TCheckCurrLine::GetEffectiveCurrency() { return nullptr; }
bool TCheckCurrLine::IsCompatibleWith(TCurrency*) { return true; }
bool TCheckCurrLine::RestrictChange() { return false; }
bool TCheckCurrLine::HasTipCharge() { return false; }
TPercent TCheckCurrLine::MostPercent() { return 10000; }
TMoney TCheckCurrLine::LimitedPaySum(TMoney sum) { return sum; }
int32_t TCheckCurrLine::IndexInReceipt() { return -1; }
bool TCheckCurrLine::IsChargePayment() { return false; }
bool TCheckCurrLine::IsOneDishPayment() { return false; }
bool TCheckCurrLine::ChangeExists() { return false; }
ICheckItem* TCheckCurrLine::GetBindingIntf(int32_t) { return nullptr; }
ICheckItem* TCheckCurrLine::GetPayLineIntf(int32_t) { return nullptr; }
TPayLine* TCheckCurrLine::FirstPay() { return nullptr; }
void TCheckCurrLine::RecountBindedSum() {}

// ---- TPayLine

TPayLine::TPayLine() = default;
TPayLine::~TPayLine() = default;
TClass TPayLine::Meta::ClassForRecord(TDataProvider*, TCheckItemList*, TClass) const {
  return TPayLine::ClassForRecord();
}
void TPayLine::Assign(TPersistent* source) { tCommonPayLine::Assign(source); }
void TPayLine::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  tCommonPayLine::AssignProperty(source, prop);
}
void TPayLine::LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) {
  tCommonPayLine::LoadChildren(prefix, key, list);
}
void TPayLine::SaveChildren(const std::string& prefix, int64_t key, bool flag) {
  tCommonPayLine::SaveChildren(prefix, key, flag);
}
void TPayLine::AttachToOwner(TObject* owner) { tCommonPayLine::AttachToOwner(owner); }
void TPayLine::Validate(ICashStateIntf* cashState, bool recursive) { tCommonPayLine::Validate(cashState, recursive); }
bool TPayLine::IsEditable() { return tCommonPayLine::IsEditable(); }
void TPayLine::SetBasicSum(TMoney value) { StoreBasicSum(value); }
void TPayLine::SetReceipt(IPayLineReceipt* receipt) { tCommonPayLine::SetReceipt(receipt); }
std::string TPayLine::GetOwnerInfo() { return {}; }
std::string TPayLine::GetPrintOwnerInfo() { return {}; }
int32_t TPayLine::GetTaxPayTypeSifr() { return FTaxPayTypeSifr; }
void TPayLine::SetSource(TPayLine* source) { FSource = source; }
bool TPayLine::MergeIntoSource() { return false; }
void TPayLine::SetCurrLine(TCheckCurrLine* line) { FCurrLine = line; }
TCurrency* TPayLine::GetEffectiveCurrency() { return nullptr; }
bool TPayLine::IsReceiptPrepay() const { return IsPrepay && PrepayCheckUNI != 0 && PayLineType != pltTare; }
bool TPayLine::IsPrepayOrTare() const { return (IsPrepay && PrepayCheckUNI != 0) || PayLineType == pltTare; }
void TPayLine::RecalcWithReceipt(bool) {}
TDiscountItem* TPayLine::FindAsDiscountLine() { return nullptr; }
void TPayLine::DropAsDiscountLine(bool) {}
void TPayLine::UpdateAsDiscountLine() {}
std::string TPayLine::GetPayPrefix() { return {}; }
std::string TPayLine::GetChangeCurrency() { return {}; }
TPayExtraInfoRecord TPayLine::ExportExtraInfo() { return {}; }
void TPayLine::ImportExtraInfo(std::span<const uint8_t>) {}
int32_t TPayLine::GetStation() { return FStation; }
void TPayLine::SetExtTransactionInfo(const std::string& value) { FExtTransactionInfo = value.substr(0, 255); }
bool TPayLine::NeedsExtraRow() { return false; }

void InitPayLineClasses() {}
void InitPayLineStorage() {}
void DonePayLineStorage() {}

}  // namespace qv
