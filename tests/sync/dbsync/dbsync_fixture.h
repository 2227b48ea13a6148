/*
 * Gives a test a directory of its own under the system's temporary folder and reads or writes
 * whole files there in binary. The directory lives exactly as long as its TPrivateFolder object,
 * so the paths it hands out are good for that time.
 */
#pragma once
// A private folder per test, and small file helpers.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qv::dbsynctest {

class TPrivateFolder {
 public:
  TPrivateFolder() {
    // mkdtemp writes the chosen name over the X characters in place, hence the mutable copy.
    std::string path = (std::filesystem::temp_directory_path() / "qv_dbsync_XXXXXX").string();
    if (mkdtemp(path.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
    Path = path + "/";
  }
  ~TPrivateFolder() {
    std::error_code ec;
    // A test may have taken rights away from the folder. The error code keeps the destructor from
    // throwing.
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(Path, ec);
  }
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;

  std::string File(const std::string& name) const { return Path + name; }
  // Writes text to name (its folders made), answers the full path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path p = Path + name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  std::string Path;  // with a trailing "/"
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace qv::dbsynctest
