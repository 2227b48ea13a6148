#pragma once
// The suitability handler of the order rules: whether an item may be offered
// in the current order and session, and when not, why. The order rules
// register their factory at start (and nil at their end); without one there
// is no handler and the cash state decides by its own rules alone.
//
// A check never raises for a refusal: it answers false and keeps a failure
// record (coded error, its arguments, a short reason) that the caller reads
// or raises with RaiseLastError. Each check clears the previous failure.
#include <cstdint>
#include <memory>
#include <string>

#include "base/errors/coded.h"
#include "base/object/domtypes.h"
#include "base/text/varrecut.h"
#include "orders/check.h"
#include "refs/values/qv7types.h"

namespace qv {

class ICashStateOrder;
class TDish;
class TVisitOrderProps;
class TOrderSessions;
class tPrintCheckItem;

// Quantities carry three decimals (1000 is one).
using TSuitQuantity = int64_t;

class ISuitHandler {
 public:
  static constexpr const char* IID = "{D688A461-BC64-430A-BCAC-798F3B46BC45}";
  virtual ~ISuitHandler() = default;
  // The failure record of the last check: its coded error (code 0: none)
  // and the error's arguments. The descriptor's text stays the handler's.
  virtual void GetLastError(tErrorDescriptor& error) = 0;
  virtual void GetErrorArgs(TArrayOfConst& args) = 0;
  // What the last failure concerns (the handler's own copy of a check item,
  // or the error's text storage); nil when nothing in particular.
  virtual TObject* GetErrorItem() = 0;
  virtual ICashStateOrder* GetOrder() = 0;
  virtual ICashStateIntf* GetCashState() = 0;
  // The reason when there is one, else the translated, formatted message.
  virtual void GetErrorText(std::string& text) = 0;
  virtual bool GetCheckRights() = 0;
  virtual void SetCheckRights(bool on) = 0;
  virtual bool GetCheckSalePeriod() = 0;
  virtual void SetCheckSalePeriod(bool on) = 0;
  virtual void GetSessionKey(TSessionKey& key) = 0;
  virtual void SetSessionKey(const TSessionKey& key) = 0;
  // The common check of a reference item: status, trade group, sale period
  // and rights.
  virtual bool CanUseItem(TReferentItem* item) = 0;
  // A modifier for a dish (nil: any) in a quantity.
  virtual bool CanUseModifier(TReferentItem* modifier, TReferentItem* dish, TSuitQuantity quantity) = 0;
  virtual bool CanAddMenuItem(TReferentItem* menuItem, TSuitQuantity quantity) = 0;
  virtual bool CanPurchaseMenuItem(TReferentItem* menuItem) = 0;
  // A prepayment in a currency (reason nil allowed) of amount on a seat.
  virtual bool CanAddPrepayment(TReferentItem* currency, TReferentItem* prepayReason, bool change, int32_t seat,
                                TMoney amount) = 0;
  virtual bool CanPayWithCurrency(TReferentItem* currency, int32_t seat, bool change, TMoney amount) = 0;
  // Voiding a quantity of a dish for an order void reason.
  virtual bool CanVoidDish(TReferentItem* voidReason, TDish* dish, TSuitQuantity quantity) = 0;
  // Whether the changeable order type may be set on the order.
  virtual bool CanSetOrderType(TReferentItem* orderType) = 0;
  // The order's new guest type, waiter, table, category, types and the
  // visit's texts: the order's header with its visit's.
  virtual bool CanChangeOrderProps(TVisitOrderProps* props) = 0;
  virtual bool CanPayOrder() = 0;
  virtual bool CanAddPrepaymentToOrder() = 0;
  virtual bool CanCreateReceipt() = 0;
  virtual bool CanCloseReceipt(tPrintCheckItem* receipt) = 0;
  virtual bool CanEditOrder() = 0;
  virtual bool CheckStartOfWork() = 0;
  virtual bool CanDeleteReceipt(tPrintCheckItem* receipt) = 0;
  // A discount (dish nil allowed) added to the order's sessions on a seat,
  // from a source at a level, of amount.
  virtual bool CanAddDiscount(TOrderSessions* sessions, TReferentItem* discount, TDish* dish, int32_t seat,
                              TChargeSource source, int32_t level, TMoney amount) = 0;
  virtual bool CanUsePrepayReason(TReferentItem* reason, TReferentItem* currency) = 0;
  virtual bool CheckShiftStartDeposit(bool check, TMoney amount) = 0;
  virtual bool CanUseCashInReason(TReferentItem* reason, TReferentItem* currency) = 0;
  virtual bool CanUseCashOutReason(TReferentItem* reason, TReferentItem* currency) = 0;
  virtual bool CanUseCardDepositReason(TReferentItem* reason, TReferentItem* currency) = 0;
  virtual bool CanUseCardWithdrawalReason(TReferentItem* reason, TReferentItem* currency) = 0;
  // An order line: its reference item by the common check, then the trade
  // group of the current restaurant. A failure keeps a copy of the line.
  virtual bool CanUseCheckItem(TCheckItem* checkItem) = 0;
  virtual bool CheckDishRest(TReferentItem* menuItem, TSuitQuantity taken, TSuitQuantity toAdd) = 0;
  virtual bool CanTransferDish(TDish* dish) = 0;
  // Raises the last failure as its coded error; nothing without one.
  virtual void RaiseLastError() = 0;
};

class ISuitHandlerFactory {
 public:
  virtual ~ISuitHandlerFactory() = default;
  // (cash state, current order or nil, session key, extra).
  virtual std::shared_ptr<ISuitHandler> CreateSuitHandler(ICashStateIntf* state, ICashStateOrder* order,
                                                          const TSessionKey& key, intptr_t extra) = 0;
};

// The registry: one factory or none (task thread only); nil unregisters.
void RegisterSuitHandlerFactory(ISuitHandlerFactory* factory);
ISuitHandlerFactory* GetSuitHandlerFactory();

// What the order rules forget when the order model resets its handlers
// (nil: nothing); ResetSuitHandlers calls it.
void SetSuitHandlerResetHook(void (*hook)());
void ResetSuitHandlers();

// A handler from the registered factory for (state, order or nil, session
// key, extra); without a factory handler becomes nil.
void CreateSuitHandlerEx(ICashStateIntf* state, ICashStateOrder* order, const TSessionKey& key, intptr_t extra,
                         std::shared_ptr<ISuitHandler>& handler);
// The same with extra 0.
void CreateSuitHandler(ICashStateIntf* state, ICashStateOrder* order, const TSessionKey& key,
                       std::shared_ptr<ISuitHandler>& handler);

}  // namespace qv
