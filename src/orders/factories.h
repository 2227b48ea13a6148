#pragma once
// Check-item factories: new lines of an order are made by a factory bound to
// an employee and an order session, which creates the item, gives it its
// session and UNI, its creator and author, puts it into the session's lines
// and does the class's own set-up (discount lines, charge lines with their
// charge dish, payment lines with their pay-as-discount line). Factories are
// counted through their interfaces and made per request.
#include <cstdint>
#include <string>
#include <vector>

#include "base/collections/exttypes.h"
#include "base/object/intfobj.h"
#include "orders/check.h"
#include "refs/values/qv7types.h"

namespace qv {

class TCurrency;
class TDiscount;
class TDiscountItem;
class TDish;
class TOrderSession;
class TPayLine;

class ICheckItemFactory : public virtual IInterface {
 public:
  static constexpr const char* IID = "{99FF4BFB-894E-4180-AF38-551C9A5DE431}";
  // A new line of cls for the reference item sifr at seat.
  virtual TCheckItem* CreateItem(TClass cls, int32_t sifr, uint8_t seat) = 0;
};

class IDiscountFactory : public virtual ICheckItemFactory {
 public:
  static constexpr const char* IID = "{0D078D67-0A6D-4FFF-9561-063703C32B43}";
  // A discount or charge line of the reference discount; with chlDish it
  // moves under dish.
  virtual TDiscountItem* CreateDiscount(TDiscount* discount, TChargeLocalization localization, TMoney amount,
                                        uint8_t seat, TDish* dish, TChargeSource source) = 0;
};

class tSimpleCheckItemFactory : public TInterfacedObject, public virtual ICheckItemFactory {
  QV_CLASS(tSimpleCheckItemFactory, TInterfacedObject)
 public:
  tSimpleCheckItemFactory(int32_t employee, TOrderSession* session) : FEmployee(employee), FSession(session) {}
  // 3446 for a charge line of a discount without a charge menu item.
  TCheckItem* CreateItem(TClass cls, int32_t sifr, uint8_t seat) override;
  int32_t GetEmployee() const { return FEmployee; }
  TOrderSession* GetSession() const { return FSession; }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

 protected:
  int32_t FEmployee;
  TOrderSession* FSession;
};

class tSimpleDiscountFactory : public tSimpleCheckItemFactory, public virtual IDiscountFactory {
  QV_CLASS(tSimpleDiscountFactory, tSimpleCheckItemFactory)
 public:
  using tSimpleCheckItemFactory::tSimpleCheckItemFactory;
  TCheckItem* CreateItem(TClass cls, int32_t sifr, uint8_t seat) override {
    return tSimpleCheckItemFactory::CreateItem(cls, sifr, seat);
  }
  TDiscountItem* CreateDiscount(TDiscount* discount, TChargeLocalization localization, TMoney amount, uint8_t seat,
                                TDish* dish, TChargeSource source) override;
};

class IPaymentFactory : public virtual ICheckItemFactory {
 public:
  static constexpr const char* IID = "{FA03B0CB-1DD4-453D-8B88-4164249BD4DE}";
  // A payment of amount in the currency at seat 0; extraInfo, when given, is
  // the payment interface's extra-information record.
  virtual TPayLine* CreatePayLine(TCurrency* currency, const std::vector<uint8_t>* extraInfo, TMoney amount) = 0;
  // A prepayment stays, deleted; any other payment leaves its receipt and
  // its session and is freed.
  virtual void DeletePayLine(TPayLine* line) = 0;
};

class tSimplePaymentFactory : public tSimpleCheckItemFactory, public virtual IPaymentFactory {
  QV_CLASS(tSimplePaymentFactory, tSimpleCheckItemFactory)
 public:
  using tSimpleCheckItemFactory::tSimpleCheckItemFactory;
  // A payment line set up from its currency; a currency paid as a discount
  // gets its discount line (a session is required).
  TCheckItem* CreateItem(TClass cls, int32_t sifr, uint8_t seat) override;
  TPayLine* CreatePayLine(TCurrency* currency, const std::vector<uint8_t>* extraInfo, TMoney amount) override;
  void DeletePayLine(TPayLine* line) override;
};

// Whether the currency is paid as a discount: it prints as a discount and
// names the discount it is calculated as.
bool IsPayAsDiscount(TCurrency* currency);

// The factory for a class of lines: payment lines get the payment factory,
// discount and charge lines the discount factory, others the simple one.
TIntfPtr<ICheckItemFactory> GetCheckItemFactory(TClass cls, int32_t employee, TOrderSession* session);

// A check item of cls made by the check-item factory for session.
TCheckItem* CreateSessionItem(TClass cls, int32_t sifr, uint8_t seat, int32_t employee, TOrderSession* session);


}  // namespace qv
