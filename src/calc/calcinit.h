#pragma once
// The calculation module's start and end, as the program's start-up calls
// them; a header of its own, so that the start-up need not see the
// calculator's classes.
#include <string>

namespace qv {

// Log areas 45 (the discount rules' decisions) and 46 (the calculator's
// trace) start switched off; answers the start-up line.
std::string InitCalcModule();
// Forgets the log file the calculator's area was pointed at.
void DoneCalcModule();

}  // namespace qv
