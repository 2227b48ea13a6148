// Names the cash server chooses for work modules (file name, sub-folder):
// whatever the bytes, an accepted name stays below its folder, and a
// description list built from the bytes never breaks the reader.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "shell/modfiles.h"
#include "shell/wmodules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::string error;
  if (qv::SplitRelativePath(bytes, parts, error)) {
    for (const std::string& p : parts)
      if (p.empty() || p == "." || p == ".." || p.find('/') != std::string::npos ||
          p.find('\\') != std::string::npos)
        std::abort();
    const std::string base = "/nonexistent-qv-fuzz-base";
    std::string path;
    if (qv::ConfinedPath(base, bytes, false, path, error)) {
      if (path.compare(0, base.size() + 1, base + "/") != 0) std::abort();
      if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos) std::abort();
    }
  }
  qv::RegisterWorkModuleClasses();
  qv::TWModDescList list;
  try {
    qv::NetStringToObject(&list, bytes);
    list.Sort();
    for (int32_t i = 0; i < list.Count(); ++i) (void)list.FindModule(list.Items(i)->FFileName, list.Items(i)->FModIdent);
  } catch (...) {  // catch-all: inspects
  }
  return 0;
}
