/*
 * Keeps one factory pointer and one reset hook for the whole process and creates handlers through
 * them. Neither pointer is owned here, so whoever registers an object has to unregister it before
 * it dies.
 */
#include "orders/suithandler.h"

namespace qv {

namespace {
// Filled by the order rules at their start and emptied at their end.
ISuitHandlerFactory* gSuitHandlerFactory = nullptr;
void (*gSuitHandlerResetHook)() = nullptr;
}  // namespace

void RegisterSuitHandlerFactory(ISuitHandlerFactory* factory) { gSuitHandlerFactory = factory; }
ISuitHandlerFactory* GetSuitHandlerFactory() { return gSuitHandlerFactory; }
void SetSuitHandlerResetHook(void (*hook)()) { gSuitHandlerResetHook = hook; }
void ResetSuitHandlers() {
  if (gSuitHandlerResetHook) gSuitHandlerResetHook();
}

void CreateSuitHandlerEx(ICashStateIntf* state, ICashStateOrder* order, const TSessionKey& key, intptr_t extra,
                         std::shared_ptr<ISuitHandler>& handler) {
  // Dropped before the factory is asked: if the factory throws, the caller is left with nil and
  // not with a handler made for an earlier session.
  handler.reset();
  if (gSuitHandlerFactory) handler = gSuitHandlerFactory->CreateSuitHandler(state, order, key, extra);
}

void CreateSuitHandler(ICashStateIntf* state, ICashStateOrder* order, const TSessionKey& key,
                       std::shared_ptr<ISuitHandler>& handler) {
  CreateSuitHandlerEx(state, order, key, 0, handler);
}

}  // namespace qv
