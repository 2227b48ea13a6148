#pragma once
// Where the calculator's log area writes: the file named by system parameter
// 43. One name is remembered for the process, so the area is pointed anew
// only when a calculation names another file.
#include <string>

namespace qv {

// Points the area at name unless it already writes there (an empty name
// leaves it where it is).
void PointCalcLogAt(const std::string& name);
// The name the area was pointed at last ("" when none).
std::string CalcLogFile();
// Closes the area's file and forgets its name.
void ForgetCalcLogFile();

}  // namespace qv
