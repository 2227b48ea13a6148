/*
 * Gives the display name of an error area from a fixed table, with the index checked against its
 * size.
 */
#include "base/errors/errorareas.h"

namespace qv {

const char* const ErrorAreaNames[ErrorAreaCount] = {
    "",
    "Printer",
    "Authorization terminal",
    "Plovis",
    "Rights",
    "Order calculation error",
    "Staff registration",
    "Common shift",
};

std::string GetErrorAreaName(uint8_t area) { return area < ErrorAreaCount ? ErrorAreaNames[area] : ""; }

}  // namespace qv
