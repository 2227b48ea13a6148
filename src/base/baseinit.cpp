/*
 * Brings the base modules up one by one and takes them down in reverse, so a module started later
 * stops before those started ahead of it.
 */
#include "base/baseinit.h"

#include "base/comprw.h"
#include "base/errors.h"
#include "base/eventssheduler.h"
#include "base/queuedfile.h"
#include "base/qverrman.h"
#include "base/langconv.h"
#include "base/localize.h"
#include "base/probex.h"
#include "base/taskdriver.h"
#include "base/tasks.h"
#include "base/vietinput.h"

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

void DoneBase() {
  // Schedulers go first, while the task and error modules are still up.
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
