#pragma once
// The card a payment names, as a card reader or an interface gave it: what a
// card reader's allowance (TMcrPay) and the pay line paid with the card
// (TPayLine) both hold and publish, so that one can be matched to the other.
#include <cstdint>
#include <string>

#include "base/object/typinfo.h"

namespace qv {

struct TPayCard {
  std::string CardNum;
  int32_t ExpDate = 0;
  std::string AuthCode;
  std::string Track2;
  int64_t AccountIdent = 0;
  std::string Owner;

  // Publishes the card as properties of T, in this order.
  template <class T>
  static void DeclareProps(TPropDeclarer<T>& decl) {
    decl.template Prop<&T::CardNum, &T::CardNum>("CardNum");
    decl.template Prop<&T::ExpDate, &T::ExpDate>("ExpDate");
    decl.template Prop<&T::AuthCode, &T::AuthCode>("AuthCode");
    decl.template Prop<&T::Track2, &T::Track2>("Track2");
    decl.template Prop<&T::AccountIdent, &T::AccountIdent>("AccountIdent");
    decl.template Prop<&T::Owner, &T::Owner>("Owner");
  }
};

}  // namespace qv
