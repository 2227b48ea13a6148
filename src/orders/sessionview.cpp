#include "orders/sessionview.h"

#include "orders/sessions.h"

namespace qv {

class TOrderSessionsView::TSessionView : public ICashStateSession {
 public:
  TOrderSession* S = nullptr;
  int32_t At = -1;  // where S stood when it was found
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
  if (!FSessions) return nullptr;
  // The rules read the current session anew for every question, and a
  // calculation asks about each session of a long order many times: a
  // session found before is taken again while it still stands where it was
  // found under its number (the pointer is compared before it is followed,
  // so a session taken out meanwhile is never read). Anything else walks the
  // sessions as before.
  auto found = FViews.find(uni);
  if (found != FViews.end()) {
    TSessionView* view = found->second.get();
    if (view->At >= 0 && view->At < FSessions->GetCount() && FSessions->GetSession(view->At) == view->S &&
        view->S->GetUNI() == uni)
      return view;
  }
  int32_t at = -1;
  for (int32_t i = 0; i < FSessions->GetCount(); ++i)
    if (TOrderSession* s = FSessions->GetSession(i); s && s->GetUNI() == uni) {
      at = i;
      break;
    }
  if (at < 0) return nullptr;
  std::unique_ptr<TSessionView>& view = found != FViews.end() ? found->second : FViews[uni];
  if (!view) view = std::make_unique<TSessionView>();
  view->S = FSessions->GetSession(at);
  view->At = at;
  return view.get();
}

}  // namespace qv
