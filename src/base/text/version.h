#pragma once
#include <string>
#include <vector>

namespace qv {

// The program's version, "7.25.12.2003", set by the build.
const std::string& ProgramVersion();
// The same text; the start-up handshake and the printer functions send it.
std::string GetProgramVersion();

// Compares dotted version texts component by component: -1 when a is the
// lower version, 0 when equal, 1 when higher. A component is its leading
// digits as a number (0 without any), then the text after them by character
// code; a text that runs out first is the lower ("7.4" below "7.4.0").
int CompareVersions(const std::string& a, const std::string& b);
// The lowest version of the list (the first of equal ones); an empty list is
// an assertion failure.
std::string minimalVersion(const std::vector<std::string>& versions);
// The readable form of a four-part version in logs and the status: the first
// three parts, a blank and a tail made from the number N the fourth part
// begins with: "dev 042" below 500, "regress 005" for 1001..1999, "0 release"
// for 2000, "003 release" for 2001..2999; the text after N's digits follows
// after a blank. Any other input (fewer parts, no digits, N 0 or in 500..1000
// or from 3000 on) stays as it is.
std::string FormatVersion(const std::string& version);
// The first component of v (trimmed when a "." follows it) and the rest after the ".".
void SplitVersionPart(const std::string& v, std::string& part, std::string& rest);
// Compares two components: the numbers of their leading digits, then the rest of each.
int CompareVersionParts(const std::string& x, const std::string& y);

}  // namespace qv
