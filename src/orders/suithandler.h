#pragma once
// The suitability handler of the order rules: whether an item may be offered
// in the current order and session. The order rules register their factory
// at start (and nil at their end); without one there is no handler and the
// cash state decides by its own rules alone.
#include <cstdint>
#include <memory>

#include "orders/check.h"

namespace qv {

class ICashStateOrder;

class ISuitHandler {
 public:
  virtual ~ISuitHandler() = default;
  virtual void SetSessionKey(const TSessionKey& key) = 0;
  virtual void SetCheckRights(bool on) = 0;
  virtual void SetCheckSalePeriod(bool on) = 0;
  virtual bool IsSuitable(TReferentItem* item) = 0;
  // Whether the changeable order type may be used.
  virtual bool CanUseCOT(TReferentItem* cot) = 0;
};

class ISuitHandlerFactory {
 public:
  virtual ~ISuitHandlerFactory() = default;
  // (cash state, current order or nil, session key, extra).
  virtual std::shared_ptr<ISuitHandler> CreateSuitHandler(ICashStateIntf* state, ICashStateOrder* order,
                                                          const TSessionKey& key, intptr_t extra) = 0;
};

// The registry: one factory or none (task thread only).
void RegisterSuitHandlerFactory(ISuitHandlerFactory* factory);
ISuitHandlerFactory* GetSuitHandlerFactory();

}  // namespace qv
