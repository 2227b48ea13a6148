#pragma once
// A line of the catalogue's own checks after loading, written where the
// loader's lines go (the program's log, or log area 33).
#include <initializer_list>

#include "base/object/sysutils.h"

namespace qv {

void LogLoaderLine(const char* text, std::initializer_list<TConstArg> args);

}  // namespace qv
