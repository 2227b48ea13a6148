/*
 * Decides whether a name may be used to load a library, and words the messages for a driver
 * library that is missing or does not load.
 */
#include "devices/libnames.h"

#include <vector>

#include "platform/dynlib.h"

namespace qv {

bool IsPlainLibraryName(const std::string& name) {
  // Two dots are refused anywhere in the name, so "a..b" fails as well as "../a".
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  // The explicit length 5 keeps the zero byte in the set; without it the set would end before that
  // byte, and a name with an embedded zero would pass.
  return name.find_first_of(std::string("/\\;:\0", 5)) == std::string::npos;
}

namespace {
constexpr const char* kChangeConfiguration = "change the station's device configuration in the reference data";
}  // namespace

std::string MissingDriverLibraryText(const std::string& folder, const std::string& name) {
  if (!IsPlainLibraryName(name))
    return "the driver library name \"" + name + "\" is no plain file name, and libraries load only from the " +
           "program's folder " + folder + "; " + kChangeConfiguration;
  const std::vector<std::string> files = platform::LibraryFileNames(name);
  std::string looked;
  for (const std::string& file : files) looked += (looked.empty() ? "" : ", then ") + file;
  // The front element is read without a test, so LibraryFileNames has to give at least one name.
  return "there is no driver library \"" + name + "\" in the program's folder " + folder + " (looked for as " + looked +
         "); put " + files.front() + " there or " + kChangeConfiguration;
}

std::string UnloadableDriverLibraryText(const std::string& path, const std::string& loaderError) {
  // The loader names the file first: said once is enough.
  std::string why = loaderError.rfind(path + ": ", 0) == 0 ? loaderError.substr(path.size() + 2) : loaderError;
  // Also reached when the loader's text was nothing but the path and ": ", since the prefix is cut
  // off first.
  if (why.empty()) why = "the loader gives no reason";
  return "its driver library " + path + " does not load: " + why + "; replace the library or " + kChangeConfiguration;
}

}  // namespace qv
