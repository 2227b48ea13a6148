#pragma once
// The suitability handlers of the order rules and their factory, which the
// order model reaches through its registry (orders/suithandler.h).
#include <atomic>
#include <memory>
#include <string>

#include "orders/suithandler.h"

namespace qv {

class TCashState;

// Trade-group inclusion code -> its text (empty for codes with none and out
// of range).
std::string InclusionText(int32_t code);

class TSuitHandler : public ISuitHandler {
 public:
  TSuitHandler(ICashStateIntf* state, ICashStateOrder* order, const TSessionKey& key);

  void GetLastError(tErrorDescriptor& error) override;
  void GetErrorArgs(TArrayOfConst& args) override { args = ErrorArgs; }
  ICashStateOrder* GetOrder() override { return Order; }
  ICashStateIntf* GetCashState() override { return CashState; }
  void GetErrorText(std::string& text) override;
  bool GetCheckRights() override { return CheckRights; }
  void SetCheckRights(bool on) override { CheckRights = on; }
  bool GetCheckSalePeriod() override { return CheckSalePeriod; }
  void SetCheckSalePeriod(bool on) override { CheckSalePeriod = on; }
  void GetSessionKey(TSessionKey& key) override { key = SessionKey; }
  void SetSessionKey(const TSessionKey& key) override { SessionKey = key; }
  bool CanUseItem(TReferentItem* item) override;
  // The rule sets of dishes, modifiers, order types and rests come later:
  // until then they allow (after clearing the failure).
  bool CanUseModifier(TReferentItem* modifier, TReferentItem* dish, TSuitQuantity quantity) override;
  bool CanAddMenuItem(TReferentItem* menuItem, TSuitQuantity quantity) override;
  bool CanPurchaseMenuItem(TReferentItem* menuItem) override;
  bool CanSetOrderType(TReferentItem* orderType) override;
  bool CheckDishRest(TReferentItem* menuItem, TSuitQuantity taken, TSuitQuantity toAdd) override;
  void RaiseLastError() override;

  // The failure record.
  void ClearFailure();
  void SetFailure(const tErrorDescriptor& error, TArrayOfConst args, const std::string& reason);
  // From a coded error a called routine raised: its message and code.
  void SetFailureFromException(const std::exception& e);

 protected:
  // The item's rights: its categories', its own through the employee's role
  // (not for the system employee) and the station's.
  bool CheckItemRights(TReferentItem* item);
  // The common check up to the rights.
  bool CheckStatus(TReferentItem* item);

  ICashStateIntf* CashState;
  TCashState* State;  // the same, when it is the station's cash state
  TSessionKey SessionKey;
  ICashStateOrder* Order;
  // LastError's fields; its text is FormatText.
  int32_t ErrorCode = 0;
  uint8_t ErrorArea = 0;
  uint8_t ErrorSeverity = 0;
  std::string FormatText;
  TArrayOfConst ErrorArgs;
  std::string ReasonText;
  bool CheckRights = true;
  bool CheckSalePeriod = true;
};

// Purchase (inverted) orders: goods come in, so only deletion keeps an item
// out, and a return order takes no dishes.
class TPurchaseSuitHandler : public TSuitHandler {
 public:
  using TSuitHandler::TSuitHandler;
  bool CanUseItem(TReferentItem* item) override;
  bool CanAddMenuItem(TReferentItem* menuItem, TSuitQuantity quantity) override;
  bool CheckDishRest(TReferentItem* menuItem, TSuitQuantity taken, TSuitQuantity toAdd) override;
};

class TSuitHandlerFactory : public ISuitHandlerFactory {
 public:
  static constexpr const char* IID = "{79FCB5CD-2C80-43F1-A669-922B55839AC3}";
  std::shared_ptr<ISuitHandler> CreateSuitHandler(ICashStateIntf* state, ICashStateOrder* order,
                                                  const TSessionKey& key, intptr_t extra) override;
};

// Whether a start-of-work check passed since start or the last reset.
bool StartOfWorkChecked();
void SetStartOfWorkChecked(bool on);

// Registers the factory and the reset procedure with the order model.
std::string InitSuitHandlerModule();
void DoneSuitHandlerModule();

}  // namespace qv
