// The class name a log line gives for a caught exception: the object's own
// class for the system's exceptions, "Exception" for any other.
#pragma once

#include <exception>
#include <string>

#include "base/object/sysutils.h"

namespace qv {

inline std::string ExceptionClassOf(const std::exception& e) {
  if (auto* o = dynamic_cast<const Exception*>(&e)) return o->ClassName();
  return "Exception";
}

}  // namespace qv
