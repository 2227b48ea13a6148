#pragma once
// The real program, started for an end-to-end test in a folder of its own
// (which is its drivers folder, holding links to the driver libraries the
// test names), in desktop mode on the test's configuration file; its start
// is seen through the service-manager socket. Killed at the end unless the
// test stopped it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell_test_util.h"

namespace qv::test {

class TProgramProcess {
 public:
  explicit TProgramProcess(const TTempDir& dir) : FDir(dir) {}
  ~TProgramProcess() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  // The program's folder ("prog" in the test's folder).
  std::string Folder() const { return FDir.File("prog"); }
  // Links a library built beside the program into its folder.
  void LinkDriver(const std::string& file) {
    std::filesystem::create_directories(Folder());
    std::filesystem::create_symlink(std::filesystem::path(QV_BINARY_DIR) / "app" / file,
                                    std::filesystem::path(Folder()) / file);
  }
  // Starts it on the configuration file; stdout and stderr go to out.log and err.log.
  void Start(const std::string& ini, const std::string& notifySocket) {
    namespace fs = std::filesystem;
    fs::create_directories(Folder());
    const std::string exe = Folder() + "/QuorvelPrnServer";
    if (link((std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer").c_str(), exe.c_str()) != 0)
      fs::copy_file(std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer", exe);
    std::vector<std::string> args = {exe, "/desktop", "/ininame:" + ini};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"NOTIFY_SOCKET=" + notifySocket, "PATH=/usr/bin:/bin", "TERM=dumb"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, FDir.File("out.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, FDir.File("err.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&Pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  // Its exit code (128 + the signal when a signal ended it); -1 when it is
  // still running after ms.
  int WaitExit(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Whether the file comes to hold the text within ms.
  static bool WaitForText(const std::string& file, const std::string& text, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReadFile(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  pid_t Pid = -1;

 private:
  const TTempDir& FDir;
};

}  // namespace qv::test
