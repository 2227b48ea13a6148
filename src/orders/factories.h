#pragma once
// Check-item factories: new lines of an order are made by a factory bound to
// an employee and an order session, which creates the item, gives it its
// session and UNI, its creator and author, puts it into the session's lines
// and does the class's own set-up (discount lines, charge lines with their
// charge dish, payment lines with their pay-as-discount line). Factories are
// counted through their interfaces and made per request.
#include <cstdint>
#include <string>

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

// The factory for a class of lines: discount and charge lines get the
// discount factory, others the simple one.
TIntfPtr<ICheckItemFactory> GetCheckItemFactory(TClass cls, int32_t employee, TOrderSession* session);

// The coded errors of the factories and of the dish discount list.
void InitCheckItemFactories();

}  // namespace qv
