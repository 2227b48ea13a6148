// Real 7z archives for the tests of their readers: made at run time by 7-Zip
// itself (`7zz` of Debian's package 7zip, as the replication server packs its
// journals) in a private folder, so that the reader meets what the tool
// writes rather than what its own tests believe it writes.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

// The path of 7zz, "" when it is not installed.
inline std::string Find7zz() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/7zz";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

inline const char* k7zzMissing = "7zz is not installed (Debian package 7zip, listed in scripts/packages.txt)";

// A private folder in which 7zz packs the items it is given.
class T7zMaker {
 public:
  T7zMaker() : Tool(Find7zz()) {
    char pattern[] = "/tmp/qv_7z_XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no private folder for the 7z tests");
    Folder = pattern;
  }
  ~T7zMaker() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
  T7zMaker(const T7zMaker&) = delete;
  T7zMaker& operator=(const T7zMaker&) = delete;

  bool Available() const { return !Tool.empty(); }

  // The archive of the items (name, content) packed with the given switches
  // ("-m0=LZMA", "-pSecret", "-mhe=on" ...). 7zz orders the items by name,
  // empty ones first.
  std::vector<uint8_t> Pack(const std::vector<std::pair<std::string, std::string>>& items,
                            const std::vector<std::string>& switches) {
    std::string work = Folder + "/" + std::to_string(++Count);
    std::filesystem::create_directories(work);
    std::vector<std::string> args = {Tool, "a", "-bd", "-y", work + "/out.7z"};
    args.insert(args.end(), switches.begin(), switches.end());
    for (const auto& [name, content] : items) {
      std::ofstream(work + "/" + name, std::ios::binary) << content;
      args.push_back(work + "/" + name);
    }
    Run(args);
    std::ifstream in(work + "/out.7z", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(work);
    return bytes;
  }

  std::string Folder;

 private:
  // Runs the tool with its output discarded and a UTF-8 locale, so that a
  // password reaches it as the characters it spells.
  static void Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("7zz could not be started");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("7zz failed");
  }

  std::string Tool;
  int Count = 0;
};

}  // namespace qv::test
