#pragma once
// The cached order calculator: the rules ask many times, for one order, how
// much a currency could pay. The first question for a currency setup
// calculates a working copy of the order with that currency and records the
// pay sums of every receipt (and of every dish a limited currency line
// pays); later questions with an equal setup are answered from the cache.
//
// Two currencies share an entry when they agree in everything that changes
// what a calculation gives them (rate class, fiscal type, the kind of their
// type, rounding, group, the flags that steer binding and change, discount,
// tip charge, tax payment type, percents, limited dishes): their names and
// idents do not count. The cache is the calculator's own and is used on the
// task thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/object/domtypes.h"
#include "base/object/intfobj.h"
#include "calc/calculator.h"

namespace qv {

class TCashState;
class TCurrency;
class TDish;
class TOrder;
class TOrderSessions;
class tPrintCheckItem;

// What one currency could pay on a receipt (or for one dish of it).
struct TPaySumRec {
  bool CanPay = false;
  TMoney CurrencyAmount{0};
  TMoney PaySum{0};
  TMoney BaseAmount{0};
  TMoney FiscalSum{0};
};

class IOrderCachedCalculator;

// Told after each calculation the cached calculator runs for its caller.
class IOrderCachedCalculatorListener : public virtual IInterface {
 public:
  virtual void OrderCalculated(IOrderCachedCalculator* calculator) = 0;
};

class IOrderCachedCalculator : public virtual IInterface {
 public:
  // The listener is told once, after the next calculation, then forgotten.
  virtual void AddListener(const TIntfPtr<IInterface>& listener) = 0;
  // What currency (nil: the order's basic currency) could pay on the seat's
  // receipt (seat 0: the whole order's); 0 when the calculation fails.
  virtual TMoney GetPaySum(TCurrency* currency, int32_t seat, bool& canPay) = 0;
  virtual TMoney GetPaySumEx(TCurrency* currency, int32_t seat, bool& canPay, TMoney& baseAmount,
                             TMoney& currencyAmount) = 0;
  // What currency pays of one dish through its limited lines (0: nothing).
  virtual TMoney GetDishPaySum(TCurrency* currency, int32_t seat, TDish* dish) = 0;
  // The calculator's own calculations on the caller's sessions: the cache
  // starts again from their results for currency.
  virtual tPrintCheckItem* CalcOrder(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency,
                                     uint8_t mode) = 0;
  virtual void CalcOrderBySeats(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency, uint8_t mode,
                                std::vector<tPrintCheckItem*>& receipts) = 0;
  // The receipt of that seat after a calculation by seats; nil when the
  // seat has none.
  virtual tPrintCheckItem* CalcOrderForSeat(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency,
                                            uint8_t mode, int32_t seat) = 0;
  virtual TOrder* GetOrder() = 0;
};

// The cache key of a currency setup on a seat and a dish (nil: the
// receipt): a packed block of the values that matter, compared as bytes.
std::string MakePaySumKey(TCurrency* currency, int32_t seat, TDish* dish);

class TOrderCachedCalculator : public TInterfacedObject, public IOrderCachedCalculator {
  QV_CLASS(TOrderCachedCalculator, TInterfacedObject)
 public:
  // sessions: the order's own (they are copied for each cache miss, never
  // changed); their order is the one calculated.
  TOrderCachedCalculator(TOrderSessions* sessions, TCashState* cashState);
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  void AddListener(const TIntfPtr<IInterface>& listener) override { FListeners.push_back(listener); }
  TMoney GetPaySum(TCurrency* currency, int32_t seat, bool& canPay) override;
  TMoney GetPaySumEx(TCurrency* currency, int32_t seat, bool& canPay, TMoney& baseAmount,
                     TMoney& currencyAmount) override;
  TMoney GetDishPaySum(TCurrency* currency, int32_t seat, TDish* dish) override;
  tPrintCheckItem* CalcOrder(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency,
                             uint8_t mode) override;
  void CalcOrderBySeats(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency, uint8_t mode,
                        std::vector<tPrintCheckItem*>& receipts) override;
  tPrintCheckItem* CalcOrderForSeat(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency,
                                    uint8_t mode, int32_t seat) override;
  TOrder* GetOrder() override { return FOrder; }

  // Entries held (for the tests of sharing and of failures).
  size_t CachedCount() const { return FCache.size(); }
  // The bucket count the cache was made with.
  size_t InitialCapacity() const { return FCapacity; }

 private:
  // Records what currency can pay on the receipt, and per dish of its limited lines.
  void RecordReceipt(tPrintCheckItem* receipt, TCurrency* currency);
  TCurrency* CurrencyOrBasic(TCurrency* currency) const;
  void EnsureCalculator(TCashState* cashState);
  void NotifyListeners();

  TOrderSessions* FSessions;
  TOrder* FOrder;
  TCashState* FCashState;
  std::unordered_map<std::string, std::unique_ptr<TPaySumRec>> FCache;
  std::vector<TIntfPtr<IInterface>> FListeners;
  TIntfPtr<IOrderCalculator> FCalculator;
  // The mode of the cache-miss calculations.
  uint8_t FMode = 0;
  size_t FCapacity = 0;
};

// A cached calculator for the order of sessions and the cash state.
TIntfPtr<IOrderCachedCalculator> CreateOrderCachedCalculator(TOrderSessions* sessions, TCashState* cashState);

}  // namespace qv
