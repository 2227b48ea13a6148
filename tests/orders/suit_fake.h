/*
 * Answers a user of the suitability interfaces with consent: the checks return true, the getters
 * hand out empty or null values and the setters drop what they are given. One object plays both
 * roles, so code that asks the factory for a handler ends up calling the very object the test
 * holds. A test derives from it and overrides the checks it wants to fail.
 */
#pragma once
// A suitability handler for tests of the handler's users: it is its own
// factory (handing out itself), finds everything suitable unless a test
// overrides CanUseItem, and records no failures.
#include <memory>

#include "orders/suithandler.h"

namespace qv::test {

class TSuitHandlerFake : public ISuitHandler, public ISuitHandlerFactory {
 public:
  // Code 0 is what callers read as no failure, even after an overridden check has returned false.
  void GetLastError(tErrorDescriptor& error) override { error.Code = 0; }
  void GetErrorArgs(TArrayOfConst& args) override { args = TArrayOfConst(); }
  TObject* GetErrorItem() override { return nullptr; }
  ICashStateOrder* GetOrder() override { return nullptr; }
  ICashStateIntf* GetCashState() override { return nullptr; }
  void GetErrorText(std::string& text) override { text.clear(); }
  bool GetCheckRights() override { return true; }
  // The value is dropped: after SetCheckRights(false), GetCheckRights still returns true.
  void SetCheckRights(bool) override {}
  bool GetCheckSalePeriod() override { return true; }
  void SetCheckSalePeriod(bool) override {}
  void GetSessionKey(TSessionKey& key) override { key = {}; }
  void SetSessionKey(const TSessionKey&) override {}
  bool CanUseItem(TReferentItem*) override { return true; }
  // Passes the modifier itself to CanUseItem, so an override of that method also decides about
  // modifiers.
  bool CanUseModifier(TReferentItem* modifier, TReferentItem*, TSuitQuantity) override { return CanUseItem(modifier); }
  bool CanAddMenuItem(TReferentItem*, TSuitQuantity) override { return true; }
  bool CanPurchaseMenuItem(TReferentItem*) override { return true; }
  bool CanAddPrepayment(TReferentItem*, TReferentItem*, bool, int32_t, TMoney) override { return true; }
  bool CanPayWithCurrency(TReferentItem*, int32_t, bool, TMoney) override { return true; }
  bool CanVoidDish(TReferentItem*, TDish*, TSuitQuantity) override { return true; }
  bool CanSetOrderType(TReferentItem*) override { return true; }
  bool CanChangeOrderProps(TVisitOrderProps*) override { return true; }
  bool CanPayOrder() override { return true; }
  bool CanAddPrepaymentToOrder() override { return true; }
  bool CanCreateReceipt() override { return true; }
  bool CanCloseReceipt(tPrintCheckItem*) override { return true; }
  bool CanEditOrder() override { return true; }
  bool CheckStartOfWork() override { return true; }
  bool CanDeleteReceipt(tPrintCheckItem*) override { return true; }
  bool CanAddDiscount(TOrderSessions*, TReferentItem*, TDish*, int32_t, TChargeSource, int32_t, TMoney) override {
    return true;
  }
  bool CanUsePrepayReason(TReferentItem*, TReferentItem*) override { return true; }
  bool CheckShiftStartDeposit(bool, TMoney) override { return true; }
  bool CanUseCashInReason(TReferentItem*, TReferentItem*) override { return true; }
  bool CanUseCashOutReason(TReferentItem*, TReferentItem*) override { return true; }
  bool CanUseCardDepositReason(TReferentItem*, TReferentItem*) override { return true; }
  bool CanUseCardWithdrawalReason(TReferentItem*, TReferentItem*) override { return true; }
  bool CheckDishRest(TReferentItem*, TSuitQuantity, TSuitQuantity) override { return true; }
  bool CanUseCheckItem(TCheckItem*) override { return true; }
  bool CanTransferDish(TDish*) override { return true; }
  // Returns normally, so code that calls it after a refused check runs on instead of being left by
  // an exception.
  void RaiseLastError() override {}
  std::shared_ptr<ISuitHandler> CreateSuitHandler(ICashStateIntf*, ICashStateOrder*, const TSessionKey&,
                                                  intptr_t) override {
    // The empty deleter makes the pointer non-owning, so dropping the last copy does not free the
    // fake. The fake must therefore outlive every handler it hands out, and all of them share its
    // state.
    return std::shared_ptr<ISuitHandler>(this, [](ISuitHandler*) {});
  }
};

}  // namespace qv::test
