#pragma once
// The whole content of a file, for tests that check what was written ("" when
// the file cannot be read).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qv::filetest {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qv::filetest
