#include "base/tasks/taskdriver.h"

#include <map>
#include <memory>
#include <mutex>

#include "base/errors/errors.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/tasklor32.h"
#include "platform/tasklor32idle.h"

namespace qv {

std::atomic<bool> TaskDriverSuspended{false};

namespace {

struct TForm {
  std::function<bool()> active;
  std::function<void()> update;
};
platform::TMutex g_formsMx;
std::map<int, TForm> g_forms GUARDED_BY(g_formsMx);
int g_nextForm GUARDED_BY(g_formsMx) = 1;

std::unique_ptr<tMyObject> g_driver;

}  // namespace

int RegisterFormActions(std::function<bool()> active, std::function<void()> update) {
  platform::TLockGuard g(g_formsMx);
  g_forms[g_nextForm] = TForm{std::move(active), std::move(update)};
  return g_nextForm++;
}

void UnregisterFormActions(int id) {
  platform::TLockGuard g(g_formsMx);
  g_forms.erase(id);
}

int32_t UpdateFormActions(platform::TEventLoop& app, int32_t budgetMs) {
  const uint32_t start = platform::GetTickCount();
  int32_t budget = budgetMs;
  THandle signalExists = GetSignalExistsHandle();
  // Whether the pass must end: the budget is spent, or input or a task signal waits.
  auto idleTimeIsUp = [&]() {
    budget = budgetMs - TickDiff(platform::GetTickCount(), start);
    if (budget <= 0) {
      budget = 0;
      return true;
    }
    if (app.HasInput()) {
      budget = 0;
      StopSleeping();
      return true;
    }
    if (platform::WaitForSingleObject(signalExists, 0) == platform::WAIT_OBJECT_0) {
      budget = 0;
      return true;
    }
    return false;
  };
  CutErrorFileIfNeed();
  if (idleTimeIsUp()) return budget;
  std::vector<TForm> forms;
  {
    platform::TLockGuard g(g_formsMx);
    for (auto& [id, f] : g_forms) forms.push_back(f);
  }
  for (auto& f : forms) {
    if (f.active && !f.active()) continue;
    if (f.update) f.update();
    if (idleTimeIsUp()) break;
  }
  return budget;
}

tMyObject::tMyObject(platform::TEventLoop& app)
    : app_(app), prevMessage_(app.OnMessage), prevIdle_(app.OnIdle) {
  app.OnMessage = [this](platform::TMessage& msg, bool& handled) { OnMessageProc(msg, handled); };
  app.OnIdle = [this](bool& done) { OnIdleProc(done); };
}

tMyObject::~tMyObject() {
  app_.OnMessage = prevMessage_;
  app_.OnIdle = prevIdle_;
}

void tMyObject::OnIdleProc(bool& done) {
  if (TaskDriverSuspended) return;
  LogMessage(3, "OnIdleProc start");
  ExecuteSynchroProcs();
  TSignalRec rec;
  // Lets the ready tasks run; a signal of the main task is dropped. Until it
  // is back, the main task has no business of its own the ready tasks
  // should step aside for (its signals and synchronised procedures do).
  {
    tasklor32::SetSteppingAside(true);
    struct TBack {
      ~TBack() { tasklor32::SetSteppingAside(false); }
    } back;
    GetSignalWithTimeOut(rec, 0);
  }
  if (prevIdle_) prevIdle_(done);
  if (done) {
    int32_t s = GetSystemSleepTime();
    done = false;  // come back instead of blocking in the loop's own wait
    if (s > 0) {
      int32_t left = UpdateFormActions(app_, s);
      // The tasks made ready while the main task sleeps here run without it;
      // the sleep ends by the first time-out, so that an ended task need not
      // stay awake for it.
      if (left > 0 && tasklor32::MainTaskIdleWait([&](const THandle& wake) { return app_.WaitForInput(wake, left); },
                                                  platform::Clock().NowMs() + left) == 1)
        StopSleeping();
    }
    ExecuteSynchroProcs();
  }
  LogMessage(3, "OnIdleProc end");
}

void tMyObject::OnMessageProc(platform::TMessage& msg, bool& handled) {
  if (TaskDriverSuspended) return;
  LogMessage(3, "OnMessageProc start");
  ExecuteSynchroProcs();
  StopSleeping();
  // A busy loop still lets the tasks run.
  if (GetTimeFromSwitch() >= SwitchThreshold.load() && !GetNoSwitchMode()) {
    SwitchTasks();
    SwitchTasks();
  }
  if (prevMessage_) prevMessage_(msg, handled);
  if (NeedProcessForCode(3)) LogFormatted(3, "OnMessageProc end. Msg=%d", {static_cast<int>(msg.Msg)});
}

void InitTaskDriver() {
  if (!g_driver) g_driver = std::make_unique<tMyObject>(platform::Application());
  IgnoreError(3);
}

void DoneTaskDriver() { g_driver.reset(); }

}  // namespace qv
