#include "base/baseinit.h"

#include "base/errors.h"
#include "base/langconv.h"
#include "base/localize.h"
#include "base/probex.h"
#include "base/taskdriver.h"
#include "base/tasks.h"
#include "base/vietinput.h"

namespace qv {

void InitBase(const std::string& executablePath) {
  InitErrors();
  InitTasksModule();
  InitTaskDriver();
  InitProbex();
  LangConvInit();
  LocalizeInit(executablePath);
  VietInputInit();
}

void DoneBase() {
  VietInputDone();
  LocalizeDone();
  DoneProbex();
  DoneTaskDriver();
  DoneTasksModule();
  DoneErrors();
}

}  // namespace qv
