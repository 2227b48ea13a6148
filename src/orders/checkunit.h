#pragma once
// The check unit: the session list that works outside a loaded order, the
// rules a session's line list keeps when lines come and go, and the unit's
// start (the line and record classes streamed by name, its coded errors).
#include <cstdint>

#include "orders/sessions.h"

namespace qv {

// A session list that belongs to no loaded order (the calculator works on
// it): it numbers its lines with a generator of its own, made on first use
// and kept whatever order it is pointed at.
class TTempOrderSessions : public TOrderSessions {
  QV_CLASS(TTempOrderSessions, TOrderSessions)
 public:
  TTempOrderSessions() = default;
  explicit TTempOrderSessions(int32_t) {}

 protected:
  bool KeepsUNIGenerator() const override { return true; }
};

// Whether a session holds something to serve or charge: a line that is not
// deleted and is a dish of positive quantity, a dish whose entered quantity
// is 0, or a charge line with an amount or not added automatically.
bool SessionHasDishes(TOrderSession* session);

// Registers the check unit's classes for streaming by name (those of the
// order's lines and records, TCheckItemError last), makes receipts stored
// lines of their session and puts its coded errors on the except and
// ignore lists.
void InitCheckUnit();
// At shutdown: releases the cached translated "Check calc" text.
void DoneCheckUnit();

}  // namespace qv
