#include "devices/libnames.h"

namespace qv {

bool IsPlainLibraryName(const std::string& name) {
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  return name.find_first_of(std::string("/\\;:\0", 5)) == std::string::npos;
}

}  // namespace qv
