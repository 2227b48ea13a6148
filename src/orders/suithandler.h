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
  static constexpr const char* IID = "{D688A461-BC64-430A-BCAC-798F3B46BC45}";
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

// The registry: one factory or none (task thread only); nil unregisters.
void RegisterSuitHandlerFactory(ISuitHandlerFactory* factory);
ISuitHandlerFactory* GetSuitHandlerFactory();

// A handler from the registered factory for (state, order or nil, session
// key, extra); without a factory handler becomes nil.
void CreateSuitHandlerEx(ICashStateIntf* state, ICashStateOrder* order, const TSessionKey& key, intptr_t extra,
                         std::shared_ptr<ISuitHandler>& handler);
// The same with extra 0.
void CreateSuitHandler(ICashStateIntf* state, ICashStateOrder* order, const TSessionKey& key,
                       std::shared_ptr<ISuitHandler>& handler);

}  // namespace qv
