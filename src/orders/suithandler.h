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
#include "base/text/varrecut.h"
#include "orders/check.h"

namespace qv {

class ICashStateOrder;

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
  // Whether the changeable order type may be set on the order.
  virtual bool CanSetOrderType(TReferentItem* orderType) = 0;
  virtual bool CheckDishRest(TReferentItem* menuItem, TSuitQuantity taken, TSuitQuantity toAdd) = 0;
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
