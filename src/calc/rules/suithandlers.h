#pragma once
// The suitability handlers of the order rules and their factory, which the
// order model reaches through its registry (orders/suithandler.h).
#include <atomic>
#include <memory>
#include <string>

#include "calc/rules/cachedcalc.h"
#include "orders/suithandler.h"

namespace qv {

class TCashState;
class TCurrency;
class TDepositCollectReason;
class TQV7MenuItem;
class TPayLine;
class tPrintCheckItem;

// Trade-group inclusion code -> its text (empty for codes with none and out
// of range).
std::string InclusionText(int32_t code);
// The payment format of the currency's type (cash without one).
TPayLineType CurrencyPayFormat(TCurrency* currency);

class TSuitHandler : public ISuitHandler {
 public:
  TSuitHandler(ICashStateIntf* state, ICashStateOrder* order, const TSessionKey& key,
               IOrderCachedCalculator* calculator = nullptr);
  ~TSuitHandler() override;

  void GetLastError(tErrorDescriptor& error) override;
  void GetErrorArgs(TArrayOfConst& args) override { args = ErrorArgs; }
  TObject* GetErrorItem() override { return ErrorItem.get(); }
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
  // The rules of dishes and modifiers (dishrules.cpp): the menu, the cash
  // server's rests and its stop list.
  bool CanUseModifier(TReferentItem* modifier, TReferentItem* dish, TSuitQuantity quantity) override;
  bool CanAddMenuItem(TReferentItem* menuItem, TSuitQuantity quantity) override;
  // What a regular dish may not be: a container.
  virtual bool CanUseSaleObject(TReferentItem* menuItem);
  // A modifier standing for a dish of a combo: both usable, the dish's rest
  // for a quantity, its marking, and a price the component can be sold at.
  bool CheckComboComponent(TReferentItem* component, TSuitQuantity quantity);
  // The rules of payments (paymentrules.cpp).
  bool CanAddPrepayment(TReferentItem* currency, TReferentItem* reason, bool change, int32_t seat,
                        TMoney amount) override;
  bool CanPayWithCurrency(TReferentItem* currency, int32_t seat, bool change, TMoney amount) override;
  // Refused while an earlier prepayment of a shift is not printed.
  bool CanAddPrepaymentToOrder() override;
  // The rules of voids and transfers of dishes (dishrules.cpp).
  bool CanVoidDish(TReferentItem* orderVoid, TDish* dish, TSuitQuantity quantity) override;
  // Whether the order is ready for a receipt, for payment, and the dishes
  // of a receipt for its closing (receiptrules.cpp): no bill at the visit,
  // no draft or deferred block, prepayments printed and their change
  // payable, weights entered and modifiers chosen.
  bool CanPayOrder() override;
  bool CanCreateReceipt() override;
  bool CanCloseReceipt(tPrintCheckItem* receipt) override;
  // Whether a receipt may be deleted (receiptrules.cpp): a prepayment it
  // took by card with change given, or one printed while the order has more
  // receipts, is undone by a return instead.
  bool CanDeleteReceipt(tPrintCheckItem* receipt) override;
  // The rule of discounts (discountrules.cpp): the level, the seat or dish,
  // the entered amount, the charge item, then the calculation's own check.
  bool CanAddDiscount(TOrderSessions* container, TReferentItem* discount, TDish* dish, int32_t seat,
                      TChargeSource source, int32_t level, TMoney amount) override;
  // The rules of deposit and collection reasons (reasonrules.cpp): the
  // operation's flag of the reason, its markup and its order type.
  bool CanUsePrepayReason(TReferentItem* reason, TReferentItem* currency) override;
  bool CanUseCashInReason(TReferentItem* reason, TReferentItem* currency) override;
  bool CanUseCashOutReason(TReferentItem* reason, TReferentItem* currency) override;
  bool CanUseCardDepositReason(TReferentItem* reason, TReferentItem* currency) override;
  bool CanUseCardWithdrawalReason(TReferentItem* reason, TReferentItem* currency) override;
  bool CanTransferDish(TDish* dish) override;
  bool CanUseCheckItem(TCheckItem* checkItem) override;
  bool CheckDishRest(TReferentItem* menuItem, TSuitQuantity taken, TSuitQuantity toAdd) override;
  bool CanPurchaseMenuItem(TReferentItem* menuItem) override;
  // The rules of orders (orderrules.cpp): the order type against the
  // order's receipts and category, editing, the start of work and the
  // deposit a shift starts with.
  bool CanSetOrderType(TReferentItem* orderType) override;
  // The discount compositions of the order's lines with the order under
  // that type.
  bool CheckCompositionsUnderType(int32_t type);
  // Each session's live pay lines and trade group under that type.
  bool CheckSessionsUnderType(TReferentItem* orderType);
  // A new main waiter, table, category or order type of the order
  // (orderrules.cpp): the rights each change needs, and the order as the
  // change leaves it (its type in the category, its waiter at the table).
  bool CanChangeOrderProps(TVisitOrderProps* props) override;
  // The current employee holds the operation right for the order.
  bool HasOperationRight(int32_t operation);
  // Raises for a finished order; refuses a read-only one.
  bool CanEditOrder() override;
  bool CheckStartOfWork() override;
  bool CheckShiftStartDeposit(bool check, TMoney amount) override;
  void RaiseLastError() override;

  // The sums of the rules: the calculator given at creation, else one made
  // for the order on first need and kept; nil without an order's sessions.
  IOrderCachedCalculator* GetCalculator();

  // The failure record.
  void ClearFailure();
  // item: what the failure concerns, owned by the handler from now on.
  void SetFailure(const tErrorDescriptor& error, TArrayOfConst args, const std::string& reason,
                  TObject* item = nullptr);
  // From a coded error a called routine raised: its code, and its stored
  // format and arguments when it carries them, else its message.
  void SetFailureFromException(const std::exception& e);

 protected:
  // The item's rights: its categories', its own through the employee's role
  // (not for the system employee) and the station's.
  bool CheckItemRights(TReferentItem* item);
  // The common check up to the rights.
  bool CheckStatus(TReferentItem* item);
  // The order's readiness in a mode: 0 a new receipt, 1 payment, 2 closing.
  bool CheckReceiptReadiness(int32_t mode);
  bool CheckDishReadiness(TDish* dish, int32_t mode);
  // A printed prepayment above what its line binds: the calculation owes
  // the rest back on the seat in its currency or the national one.
  bool CanGiveChangeFor(TPayLine* prepay);
  // The price type of the handler's session; 0 without one.
  int32_t CurrentPriceType();
  // The order is a banquet not started yet.
  bool IsFutureBanquet();
  // Marked goods sold by GTIN or from partial rests: a GTIN, and a batch
  // that holds the quantity.
  bool CheckMarking(TReferentItem* menuItem, TSuitQuantity quantity);
  // A price of the session's price type, not below its minimum.
  bool CheckMenuItemPrice(TReferentItem* menuItem);
  // A combo that may be added alone and whose scheme offers enough components.
  bool CheckComboComponents(TQV7MenuItem* combo);
  // A reason's markup (fiscal when asked) and its order type against the
  // order and the currency.
  bool CheckReasonMarkup(TDepositCollectReason* reason, TCurrency* currency, bool fiscal);
  // Whether the currency (or, with isAdvance, the advance currency of a
  // prepayment) may pay the order on the seat: its minimum, the bans, and
  // what the calculation lets it pay.
  bool CheckOrderCurrency(TCurrency* currency, bool isAdvance, int32_t seat, TMoney amount);
  // Whether a payment in the currency may be made now (advance: nil or the
  // prepayment's advance currency, checked for the order too).
  bool CheckPaymentCurrency(TCurrency* currency, TCurrency* advance, bool change, int32_t seat, TMoney amount);
  // What a payment on the seat's open receipt may give back as change, and
  // in which currency (a card's surplus, tare, what the seat owes back).
  bool CheckChangeInCurrency(TCurrency* currency, tPrintCheckItem* receipt, int32_t seat, TMoney amount);
  // Whether the currency may pay out the seat's change: only in a currency
  // of the same fiscal kind as the receipt's payments, and a fiscal
  // prepayment's surplus only in its own currency.
  bool CanGiveChangeIn(TCurrency* currency, int32_t seat);
  // The four cash and card reason rules: the reason's flag for the operation.
  bool CheckCashReason(TReferentItem* reason, TReferentItem* currency, TNoYesFiscal (TDepositCollectReason::*flag),
                       const tErrorDescriptor& notForIt, bool cardDeposit);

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
  std::unique_ptr<TObject> ErrorItem;
  std::string ReasonText;
  TIntfPtr<IOrderCachedCalculator> Calculator;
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
