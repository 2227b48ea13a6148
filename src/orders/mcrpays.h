#pragma once
// Card payment allowances read by card readers (a card's number, track and
// owner with the most that may be paid), kept with an order's content, and
// the order's coupons.
#include <cstdint>
#include <string>

#include "base/object/domtypes.h"
#include "orders/check.h"
#include "orders/paycard.h"

namespace qv {

class TMcrPay : public TCheckItem, public TPayCard {
  QV_CLASS(TMcrPay, TCheckItem)
 public:
  TMcrPay() = default;
  explicit TMcrPay(int32_t ident) : TMcrPay() { FIdent = ident; }
  int32_t GetRefColNum() const override { return 52; }
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "McrPayments"; }
  };

  TInputType InputType = itManual;
  TPayLineType PayLineType = pltCash;
  TMoney GetMaxAmount() const { return FMaxAmount; }
  // A negative allowance is kept as 0.
  void SetMaxAmount(TMoney value) { FMaxAmount = value < 0 ? TMoney(0) : value; }
  bool FullyPaid = false;
  TMoney Amount;
  int32_t AddByInterface = 0;
  int32_t Defaulter = 0;
  std::string ExtTransactionInfo;
  // The text a payment is matched by: for a credit card the part of Track2
  // before the first "=" (all of it without one), else CardNum.
  std::string MatchText() const;

 private:
  void SetExtTransactionInfo(const std::string& v) { ExtTransactionInfo = v.substr(0, 255); }
  QV_PROPERTIES {
    QV_PROP(InputType, InputType, InputType);
    QV_PROP(PayLineType, PayLineType, PayLineType);
    TPayCard::DeclareProps(qvDecl);
    QV_PROP(MaxAmount, GetMaxAmount, SetMaxAmount);
    QV_PROP(FullyPaid, FullyPaid, FullyPaid);
    QV_PROP(Amount, Amount, Amount).Stored(false);
    QV_PROP(AddByInterface, AddByInterface, AddByInterface);
    QV_PROP(Defaulter, Defaulter, Defaulter);
    QV_PROP(ExtTransactionInfo, ExtTransactionInfo, SetExtTransactionInfo);
  }
  TMoney FMaxAmount;
};

class TMcrPays : public TCheckItemList {
  QV_CLASS(TMcrPays, TCheckItemList)
 public:
  TClass ItemClass() const override;
  TMcrPays() = default;
  explicit TMcrPays(int32_t) {}
  ~TMcrPays() override { Clear(); }
  TMcrPay* GetPay(int32_t index) const { return static_cast<TMcrPay*>(GetItem(index)); }
};

class TMcrCoupons : public TCheckItemList {
  QV_CLASS(TMcrCoupons, TCheckItemList)
 public:
  TMcrCoupons() = default;
  explicit TMcrCoupons(int32_t) {}
  ~TMcrCoupons() override { Clear(); }
};

}  // namespace qv
