/*
 * Flattens the sessions of an order container for callers that care about lines only. The discount
 * collection runs on the same visitor, so its result keeps session order, then line order.
 */
#include "calc/discwalk.h"

#include "base/object/cachedcast.h"
#include "orders/dishes.h"
#include "orders/sessions.h"

namespace qv {

void ForEachSessionLine(TOrderSessions* sessions, const std::function<void(TCheckItem* line)>& visit) {
  if (!sessions) return;
  for (int32_t s = 0; s < sessions->GetCount(); ++s) {
    TOrderSession* session = sessions->GetSession(s);
    tSessionLines* lines = session ? session->GetLines() : nullptr;
    for (int32_t i = 0; lines && i < lines->GetCount(); ++i)
      if (TCheckItem* line = lines->GetItem(i)) visit(line);
  }
}

// Deleted lines are collected too, as no state is tested here; callers that want live discounts
// must filter them.
std::vector<TDiscountItem*> DiscountLinesOf(TOrderSessions* sessions) {
  std::vector<TDiscountItem*> result;
  ForEachSessionLine(sessions, [&](TCheckItem* line) {
    if (auto* discount = CachedCast<TDiscountItem*>(line)) {
      result.push_back(discount);
      return;
    }
    auto* dish = CachedCast<TDish*>(line);
    if (!dish) return;
    TDiscounts* own = dish->GetDiscounts();
    for (int32_t k = 0; k < own->GetCount(); ++k)
      if (TDiscountItem* d = own->GetDiscount(k)) result.push_back(d);
  });
  return result;
}

// A null line, or one whose session object is not an order session, gives null.
TOrder* OrderOfLine(TCheckItem* line) {
  auto* session = line ? CachedCast<TOrderSession*>(line->GetSessionObj()) : nullptr;
  return session ? session->GetOrder() : nullptr;
}

}  // namespace qv
