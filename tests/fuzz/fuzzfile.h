// A scratch file of one fuzz process: the database targets write each input
// as a file, let the engine open it, and read back what the engine left.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace qv::fuzz {

// A private folder of the process under /tmp, removed with whatever the
// engines left in it when the process ends (libFuzzer ends its runs with exit).
class TScratchFolder {
 public:
  TScratchFolder() {
    char pattern[] = "/tmp/qv_fuzz_XXXXXX";
    if (::mkdtemp(pattern)) Path = pattern;
    else Path = "/tmp";  // no folder of its own: the files still go somewhere
  }
  ~TScratchFolder() {
    if (Path == "/tmp") return;
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  std::string Path;
};

// "<private folder>/<stem><ext>", fixed for the life of the process.
inline const std::string& ScratchPath(const char* stem, const char* ext) {
  static TScratchFolder folder;
  static const std::string path = folder.Path + "/" + stem + ext;
  return path;
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline std::string ReadWholeFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace qv::fuzz
