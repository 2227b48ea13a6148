// The container and the order a check item (a dish, a portion, a pay line,
// a binding) belongs to: none while the item is outside a session.
#pragma once

#include "orders/check.h"
#include "orders/order.h"

namespace qv {

inline TOrderSessionsBase* CheckItemContainer(const TCheckItem* item) {
  TOrderSessionBase* session = item ? item->GetSessionObj() : nullptr;
  return session ? session->GetSessions() : nullptr;
}

inline TOrder* CheckItemOrder(const TCheckItem* item) {
  TOrderSessionsBase* container = CheckItemContainer(item);
  return container ? dynamic_cast<TOrder*>(container->GetOrderObject()) : nullptr;
}

}  // namespace qv
