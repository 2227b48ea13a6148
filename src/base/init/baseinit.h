#pragma once
// Start-up and shut-down of the foundation's modules, in their order. Called
// once by the main routine before anything else runs, and undone last.
#include <string>

namespace qv {

void InitBase(const std::string& executablePath);
void DoneBase();

}  // namespace qv
