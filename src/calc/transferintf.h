#pragma once
// What the calculator offers the order model beyond the calculation itself:
// moving what is unpaid of one order into another, and closing the
// payments taken as discounts once the calculation has placed them whole.
// The order model decides when to call them; the calculator only changes
// the lines it is handed.
#include "refs/values/qv7types.h"

namespace qv {

class TOrderSessions;

class IOrderTransfer {
 public:
  virtual ~IOrderTransfer() = default;
  // Moves the unpaid lines of source into target: dishes with nothing left
  // to pay are closed where they are, partly paid ones are cut and their
  // unpaid units move, open payments move as transferred ones. Each moved
  // line lands in the target session made for its source session (type
  // sessionType). wholeLines: a dish with unpaid units moves whole. An
  // open receipt's payment stops the transfer with 2143; what moved so far
  // stays in the target.
  virtual void TransferOrderLines(TOrderSessions* source, TOrderSessions* target, TSessionType sessionType,
                                  bool wholeLines) = 0;
};

class IPayDiscountClose {
 public:
  virtual ~IPayDiscountClose() = default;
  // Every payment taken as a discount whose line the dishes' parts hold in
  // full is closed, with its discount line.
  virtual void CloseCalculatedPayDiscounts(TOrderSessions* sessions) = 0;
};

}  // namespace qv
