#pragma once
// The order model's own sessions as the cash state reads them: a content of
// sessions the calculator works on before it belongs to an order is handed
// to the state (TCashState::SetTempSessions) through this view.
#include <cstdint>
#include <map>
#include <memory>

#include "orders/cashstate.h"

namespace qv {

class TOrderSession;
class TOrderSessions;

class TOrderSessionsView : public ICashStateSessions {
 public:
  explicit TOrderSessionsView(TOrderSessions* sessions);
  ~TOrderSessionsView() override;
  // The session of that UNI: a view handed out earlier stays valid (it
  // follows the session found last for its UNI); a session found before is
  // answered again at once while it stands where it was found.
  ICashStateSession* FindSession(int32_t uni) override;
  TOrderSessions* OrderSessions() override { return FSessions; }

 private:
  class TSessionView;
  TOrderSessions* FSessions;
  std::map<int32_t, std::unique_ptr<TSessionView>> FViews;
};

}  // namespace qv
