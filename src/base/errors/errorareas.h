#pragma once
// Names of the error areas of coded-error descriptors; the XML interface
// writes them into its error lists.
#include <cstdint>
#include <string>

namespace qv {

constexpr int ErrorAreaCount = 8;
extern const char* const ErrorAreaNames[ErrorAreaCount];

// The name of an area; "" for area 0 and for areas outside the table.
std::string GetErrorAreaName(uint8_t area);

}  // namespace qv
