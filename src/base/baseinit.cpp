#include "base/baseinit.h"

#include "base/comprw.h"
#include "base/errors.h"
#include "base/langconv.h"
#include "base/localize.h"
#include "base/vietinput.h"

namespace qv {

void InitBase(const std::string& executablePath) {
  InitErrors();
  InitComprw();
  LangConvInit();
  LocalizeInit(executablePath);
  VietInputInit();
}

void DoneBase() {
  VietInputDone();
  LocalizeDone();
  DoneComprw();
  DoneErrors();
}

}  // namespace qv
