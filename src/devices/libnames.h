#pragma once
// Library names that come from reference data or configuration load only as
// plain file names from the drivers folder.
#include <string>

namespace qv {

// A plain file name: not empty, no path separators, no "..", and no ';' or
// ':' that would make it a list of candidates for the registry.
bool IsPlainLibraryName(const std::string& name);

// Why a device does not start when its driver library is not in folder (the
// program's): the files the name is looked for as there, and what to do.
std::string MissingDriverLibraryText(const std::string& folder, const std::string& name);
// Why a device does not start when its driver library, the file path, does
// not load: the loader's reason, and what to do.
std::string UnloadableDriverLibraryText(const std::string& path, const std::string& loaderError);

}  // namespace qv
