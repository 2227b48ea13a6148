#include "calc/calclog.h"

#include "base/errors/errors.h"
#include "platform/mutex.h"

namespace qv {

namespace {

// Calculations run on the task thread; the lock keeps the name whole should
// another thread ask for it.
platform::TMutex gCalcLogLock;
std::string gCalcLogFile GUARDED_BY(gCalcLogLock);

}  // namespace

void PointCalcLogAt(const std::string& name) {
  if (name.empty()) return;
  platform::TLockGuard lock(gCalcLogLock);
  if (name == gCalcLogFile) return;
  SetErrorLogFile(kCalcLogArea, name, kCalcLogFileSize, kCalcLogFileSecondLimit);
  gCalcLogFile = name;
}

std::string CalcLogFile() {
  platform::TLockGuard lock(gCalcLogLock);
  return gCalcLogFile;
}

void ForgetCalcLogFile() {
  platform::TLockGuard lock(gCalcLogLock);
  // The file's writer goes before the program ends, flushed.
  if (!gCalcLogFile.empty()) SetErrorLogFile(kCalcLogArea, "", 0, 0);
  gCalcLogFile.clear();
}

}  // namespace qv
