#pragma once
// The test peer (app/qv_testpeer) as a child process: a station that plays
// the cash server. Its standard input takes commands ("fire EVENT PAYLOAD");
// its standard output ("READY <port>", "FIRED <event> <subscribers>") is
// collected; closing its input ends it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell_test_util.h"

extern char** environ;

namespace qv::test {

class TPeerProcess {
 public:
  // Waits for "READY <port>" until the peer ends (Port stays 0 without it):
  // a sanitized build on a loaded machine may take many seconds to start.
  TPeerProcess(const TTempDir& dir, const std::string& name, const std::string& key,
               std::vector<std::string> extra = {}) {
    KeyFile = dir.Write(name + ".key", key);
    chmod(KeyFile.c_str(), 0600);
    ErrFile = dir.File(name + ".err");
    std::string exe = std::string(QV_BINARY_DIR) + "/app/qv_testpeer";
    // The lifetime only ends a peer its test left behind (Stop ends it at
    // once): long enough for a slow test on a loaded machine.
    std::vector<std::string> args = {exe, "--name", name, "--keyfile", KeyFile, "--lifetime", "600"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);  // no other child may hold our ends
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&Pid, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    Input = in[1];
    FOut = out[0];
    FReader = std::thread([this] {
      char buf[256];
      ssize_t n;
      while ((n = read(FOut, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> l(FLock);
        FText.append(buf, static_cast<size_t>(n));
        FCv.notify_all();
      }
      std::lock_guard<std::mutex> l(FLock);
      FEnded = true;
      FCv.notify_all();
    });
    std::string ready = WaitLine("READY ", 120000);
    if (!ready.empty()) Port = std::stoi(ready.substr(6));
  }
  ~TPeerProcess() { Stop(); }
  // The first output line that begins with prefix, waiting up to ms or until
  // the peer's output ends; empty when none came.
  std::string WaitLine(const std::string& prefix, int ms) {
    std::unique_lock<std::mutex> l(FLock);
    std::string found;
    FCv.wait_for(l, std::chrono::milliseconds(ms), [&] {
      size_t pos = 0;
      for (size_t nl; (nl = FText.find('\n', pos)) != std::string::npos; pos = nl + 1)
        if (FText.compare(pos, prefix.size(), prefix) == 0) {
          found = FText.substr(pos, nl - pos);
          return true;
        }
      return FEnded;
    });
    return found;
  }
  // The output lines so far that begin with prefix, in order.
  std::vector<std::string> Lines(const std::string& prefix) {
    std::lock_guard<std::mutex> l(FLock);
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t nl; (nl = FText.find('\n', pos)) != std::string::npos; pos = nl + 1)
      if (FText.compare(pos, prefix.size(), prefix) == 0) out.push_back(FText.substr(pos, nl - pos));
    return out;
  }
  // How many output lines so far are exactly line.
  int CountLines(const std::string& line) {
    std::lock_guard<std::mutex> l(FLock);
    int n = 0;
    size_t pos = 0;
    for (size_t nl; (nl = FText.find('\n', pos)) != std::string::npos; pos = nl + 1)
      if (FText.compare(pos, nl - pos, line) == 0) ++n;
    return n;
  }
  // The call command ("call STATION FUNCTION ...") and the answer or failure
  // line it brings, waiting up to ms (empty when none came).
  std::string Call(const std::string& command, int ms) {
    std::stringstream words(command);
    std::string verb, station, function;
    words >> verb >> station >> function;
    auto replies = [&] {
      std::vector<std::string> out;
      for (const std::string& l : Lines(""))
        if (l == "ANSWER " + function || l.rfind("ANSWER " + function + " ", 0) == 0 ||
            l.rfind("FAILED " + function + " ", 0) == 0)
          out.push_back(l);
      return out;
    };
    const size_t before = replies().size();
    Command(command);
    for (int i = 0; i < ms / 10 && replies().size() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> now = replies();
    return now.size() > before ? now[before] : std::string();
  }
  // A command line on its input.
  void Command(const std::string& line) {
    // A peer that has ended fails the write (EPIPE), not the whole test program.
    signal(SIGPIPE, SIG_IGN);
    std::string l = line + "\n";
    EXPECT_EQ(write(Input, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // Ends the peer (bounded: killed after 10 s) and returns its stderr.
  std::string Stop() {
    if (Pid > 0) {
      close(Input);
      int status = 0;
      for (int i = 0; i < 1000 && waitpid(Pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (waitpid(Pid, &status, WNOHANG) == 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, &status, 0);
      }
      Pid = -1;
      FReader.join();
      close(FOut);
    }
    return ReadFile(ErrFile);
  }
  pid_t Pid = -1;
  int Input = -1;
  int Port = 0;
  std::string KeyFile, ErrFile;

 private:
  int FOut = -1;
  std::thread FReader;
  std::mutex FLock;
  std::condition_variable FCv;
  std::string FText;
  // The peer's output has ended: no line comes any more.
  bool FEnded = false;
};

}  // namespace qv::test
