#pragma once
// What the operating system knows of this process: its executable and the
// arguments it was started with. The one place that reads /proc for them.
#include <string>
#include <vector>

namespace qv::platform {

// The executable's full path; empty when the system cannot tell.
std::string ExecutablePath();
// The arguments the process was started with, without the program itself.
std::vector<std::string> ProcessArguments();

}  // namespace qv::platform
