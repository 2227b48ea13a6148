/*
 * Switches calculation logging off at start and closes its file at the end.
 */
#include "calc/calcinit.h"

#include "base/errors/coded.h"
#include "calc/calclog.h"

namespace qv {

std::string InitCalcModule() {
  IgnoreErrors({45, kCalcLogArea});
  // The literal 46 must match kCalcLogArea.
  return "log areas 45 and 46 off, the calculator's trace in area 46";
}

void DoneCalcModule() { ForgetCalcLogFile(); }

}  // namespace qv
