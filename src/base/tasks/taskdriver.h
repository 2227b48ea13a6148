#pragma once
// The message-loop task driver: runs the cooperative tasks from the main
// thread's event loop. The idle hook lets the ready tasks run and then sleeps
// until a task signal, a message or the next task time-out; the message hook
// lets the tasks run when a busy loop has kept them waiting too long.
#include <atomic>
#include <functional>

#include "base/tasks/tasks.h"
#include "platform/eventloop.h"

namespace qv {

// While set, both hooks return at once and no task runs from the loop. The
// launcher sets it at load; the start message clears it.
extern std::atomic<bool> TaskDriverSuspended;

// The driver: installs its hooks on an event loop and calls the ones that
// were installed before it.
class tMyObject {
 public:
  explicit tMyObject(platform::TEventLoop& app);
  ~tMyObject();  // puts the previous hooks back
  tMyObject(const tMyObject&) = delete;
  tMyObject& operator=(const tMyObject&) = delete;

  void OnIdleProc(bool& done);
  void OnMessageProc(platform::TMessage& msg, bool& handled);

 private:
  platform::TEventLoop& app_;
  platform::TEventLoop::TMessageEvent prevMessage_;
  platform::TEventLoop::TIdleEvent prevIdle_;
};

// The windows whose actions each idle pass updates (the status window
// registers itself): active tells whether it is shown and enabled.
int RegisterFormActions(std::function<bool()> active, std::function<void()> update);
void UnregisterFormActions(int id);
// One idle pass over the forms within budgetMs; answers the budget left (0
// when used up, or when a message or a task signal came meanwhile).
int32_t UpdateFormActions(platform::TEventLoop& app, int32_t budgetMs);

// Module start: the driver on the application's loop, log area 3 off.
void InitTaskDriver();
void DoneTaskDriver();

}  // namespace qv
