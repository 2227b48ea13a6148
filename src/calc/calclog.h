#pragma once
// Where the calculator's log area writes: the file named by system parameter
// 43. One name is remembered for the process, so the area is pointed anew
// only when a calculation names another file.
#include <cstdint>
#include <string>

namespace qv {

// The module every assertion of the calculator names.
inline constexpr const char* kCalcAssertModule = "CalcCh";

// The calculator's log area: the decision lines of every calculation, sent
// to the file named by system parameter 43.
inline constexpr uint8_t kCalcLogArea = 46;
// The size limits of that file.
inline constexpr int32_t kCalcLogFileSize = 1048576;
inline constexpr int32_t kCalcLogFileSecondLimit = 65536;

// Points the area at name unless it already writes there (an empty name
// leaves it where it is).
void PointCalcLogAt(const std::string& name);
// The name the area was pointed at last ("" when none).
std::string CalcLogFile();
// Closes the area's file and forgets its name.
void ForgetCalcLogFile();

}  // namespace qv
