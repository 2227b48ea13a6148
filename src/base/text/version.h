#pragma once
#include <string>

namespace qv {

// The program's version, "7.25.12.2003", set by the build.
const std::string& ProgramVersion();
// The same text; the start-up handshake and the printer functions send it.
std::string GetProgramVersion();

// Compares dotted version texts component by component, numerically:
// negative when a is the lower version, 0 when equal, positive when higher.
int CompareVersions(const std::string& a, const std::string& b);
// The first component of v (trimmed when a "." follows it) and the rest after the ".".
void SplitVersionPart(const std::string& v, std::string& part, std::string& rest);
// Compares two components: the numbers of their leading digits, then the rest of each.
int CompareVersionParts(const std::string& x, const std::string& y);

}  // namespace qv
