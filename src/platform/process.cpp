#include "platform/process.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <filesystem>

namespace qv::platform {

std::string ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::vector<std::string> ProcessArguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> params;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    params.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!params.empty()) params.erase(params.begin());
  return params;
}

}  // namespace qv::platform
