/*
 * Starts the foundation modules one by one, the error layer first, and takes them down in reverse,
 * the error layer last.
 */
#include "base/init/baseinit.h"

#include "base/netstream/comprw.h"
#include "base/errors/errors.h"
#include "base/tasks/eventssheduler.h"
#include "base/log/queuedfile.h"
#include "base/log/qverrman.h"
#include "base/lang/langconv.h"
#include "base/lang/localize.h"
#include "base/log/probex.h"
#include "base/tasks/taskdriver.h"
#include "base/tasks/tasks.h"
#include "base/lang/vietinput.h"

namespace qv {

void InitBase(const std::string& executablePath) {
  InitErrors();
  InitComprw();
  InitQueuedFiles();
  InitErrorManager();
  InitTasksModule();
  InitTaskDriver();
  InitProbex();
  LangConvInit();
  LocalizeInit(executablePath);
  VietInputInit();
}

// The schedulers go first, while the task, log and error modules are still up. InitQueuedFiles and
// LangConvInit have no counterpart here.
void DoneBase() {
  TEventsSheduler::FreeShedulers();
  VietInputDone();
  LocalizeDone();
  DoneProbex();
  DoneTaskDriver();
  DoneTasksModule();
  DoneErrorManager();
  DoneComprw();
  DoneErrors();
}

}  // namespace qv
