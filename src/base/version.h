#pragma once
#include <string>

namespace qv {

// The program's version as "major.minor.release", set by the build.
const std::string& ProgramVersion();

}  // namespace qv
