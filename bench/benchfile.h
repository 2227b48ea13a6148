#pragma once
// Files a benchmark process makes for its own runs (named by its process id)
// go when the process ends: some are tens of megabytes, and every run would
// otherwise leave its own behind in the temporary folder.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qv::bench {

inline void RemoveAtExit(const std::string& path) {
  // Never destroyed: the exit handler reads it after the other statics may
  // have gone.
  static std::vector<std::string>* files = [] {
    auto* made = new std::vector<std::string>;
    std::atexit([] {
      for (const std::string& f : *files) {
        std::error_code ec;
        std::filesystem::remove(f, ec);
      }
    });
    return made;
  }();
  files->push_back(path);
}

}  // namespace qv::bench
