// A scratch file of one fuzz process: the database targets write each input
// as a file, let the engine open it, and read back what the engine left.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace qv::fuzz {

// "/tmp/<stem>_<pid><ext>", fixed for the life of the process.
inline const std::string& ScratchPath(const char* stem, const char* ext) {
  static const std::string path = std::string("/tmp/") + stem + "_" + std::to_string(::getpid()) + ext;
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
