#include "orders/sessionview.h"

#include "orders/sessions.h"

namespace qv {

class TOrderSessionsView::TSessionView : public ICashStateSession {
 public:
  TOrderSession* S = nullptr;
  int32_t GetUNI() override { return S->GetUNI(); }
  int32_t GetTradeGroup() override { return S->iTradeGroup; }
  void SetTradeGroup(int32_t v) override { S->iTradeGroup = v; }
  int32_t GetPriceScale() override { return S->iPriceScale; }
  void SetPriceScale(int32_t v) override { S->iPriceScale = v; }
  int32_t GetCostScale() override { return S->iCostScale; }
  void SetCostScale(int32_t v) override { S->iCostScale = v; }
  TPrintFlag GetRemindFlag() override { return S->RemindFlag; }
  double GetRemindAt() override { return S->RemindAt; }
  int32_t GetStation() override { return S->iStation; }
  int32_t GetKurs() override { return S->iKurs; }
};

TOrderSessionsView::TOrderSessionsView(TOrderSessions* sessions) : FSessions(sessions) {}
TOrderSessionsView::~TOrderSessionsView() = default;

ICashStateSession* TOrderSessionsView::FindSession(int32_t uni) {
  TOrderSession* session = FSessions ? FSessions->FindSessionByUNI(uni) : nullptr;
  if (!session) return nullptr;
  std::unique_ptr<TSessionView>& view = FViews[uni];
  if (!view) view = std::make_unique<TSessionView>();
  view->S = session;
  return view.get();
}

}  // namespace qv
