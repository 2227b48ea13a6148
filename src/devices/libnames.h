#pragma once
// Library names that come from reference data or configuration load only as
// plain file names from the drivers folder.
#include <string>

namespace qv {

// A plain file name: not empty, no path separators, no "..", and no ';' or
// ':' that would make it a list of candidates for the registry.
bool IsPlainLibraryName(const std::string& name);

}  // namespace qv
