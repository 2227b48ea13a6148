/*
 * Gives a card payment record the text it is matched by and tells its list the class of its items.
 */
#include "orders/mcrpays.h"

namespace qv {

std::string TMcrPay::MatchText() const {
  if (PayLineType != pltCrCard) return CardNum;
  size_t eq = Track2.find('=');
  return eq == std::string::npos ? Track2 : Track2.substr(0, eq);
}

TClass TMcrPays::ItemClass() const { return TMcrPay::ClassInfo(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TMcrPay)
QV_CLASS_IMPL(TMcrPays)
QV_CLASS_IMPL(TMcrCoupons)
}  // namespace qv
