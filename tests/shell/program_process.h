#pragma once
// The program itself (build/app/QuorvelPrnServer) as a child process in a
// folder of its own, which is its drivers folder: desktop mode, the given
// configuration file, systemd's notification socket, its output in files.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell_test_util.h"

namespace qv::test {

// Bytes in the test peer's PAYLOAD form: 0x and hexadecimal digits.
inline std::string Hex(const std::string& bytes) {
  std::string out = "0x";
  for (unsigned char c : bytes) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

// The station ST01 ("Printers") of the cash group of the cash server CASH
// (restaurant 1): its reference database, made with the sqlite3 shell from
// the schema and rows, in dir/db (the folder; empty when the shell fails),
// and its configuration file: the cash server at port, the installation's
// key, the devices' log area (49) on, errors to dir/e2e.stk. Another
// station's or cash server's name, or another folder, where given.
inline std::string MakeStationDatabase(TTempDir& dir, const std::string& rows, const std::string& station = "ST01",
                                       const std::string& server = "CASH", const std::string& folder = "db") {
  const std::string db = dir.File(folder);
  std::filesystem::create_directories(db);
  const std::string file = dir.Write(
      "rows.sql",
      std::string(kStationDatabaseVersionRow) +
      "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Harbour', 1, 3, 0);\n"
      "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES (1, 'Main', 1, 3, 1, '" +
      server +
      "', 0);\n"
      "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES (1, 'Printers', 1, "
      "3, 1, '" +
      station + "', 1, 0);\n" + rows);
  const std::string cmd = std::string("cat ") + QV_SOURCE_DIR + "/src/db/sqlrefs/sql/refsBase.sql " + file +
                          " | " QV_SQLITE_SHELL " " + db + "/refsdata.udb";
  return std::system(cmd.c_str()) == 0 ? db : std::string();
}

// The rows that open the HTTPS server of station 1 of MakeStationDatabase on
// 127.0.0.1:port, its pages served to anyone (HTTPGETAVAIL).
inline std::string HttpsStationRows(int port) {
  return "UPDATE CASHES SET HTTPSERVPORT = " + std::to_string(port) +
         ", HTTPBINDADDR = '127.0.0.1', HTTPGETAVAIL = 1 WHERE SIFR = 1;\n";
}

// A users file's line for user with password, as an operator makes it with
// openssl (PBKDF2, SHA-256, 1,000 rounds, the salt of these tests), with its
// line end; "(failed) " and what openssl said when it fails.
inline std::string UsersFileLine(TTempDir& dir, const std::string& user = "operator",
                                 const std::string& password = "pa55") {
  const std::string salt = "00112233445566778899aabbccddeeff";
  const std::string key = CommandOutput(dir, "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:" + password +
                                                 " -kdfopt hexsalt:" + salt + " -kdfopt iter:1000 PBKDF2");
  if (key.rfind("(failed)", 0) == 0) return key;
  return user + ":pbkdf2-sha256:1000:" + salt + ":" + key.substr(0, key.find('\n')) + "\n";
}

inline std::string StationIni(TTempDir& dir, const std::string& db, const std::string& keyText, int port) {
  const std::string key = dir.Write("station.key", keyText);
  chmod(key.c_str(), 0600);
  return dir.Write("morlex.ini", "[Config]\nStation=ST01\nServer=CASH\nDebugMessages=49\nBasePath=" + db +
                                     "\nERRORLOG=" + dir.File("e2e.stk") + "\n[UPDATE]\nNoUpdate=1\n[KESTRIX]\nKeyFile=" +
                                     key + "\nST01=127.0.0.1:0\nCASH=127.0.0.1:" + std::to_string(port) + "\n");
}

class TProgramProcess {
  TTempDir& FDir;  // first: Notify is made in it

 public:
  explicit TProgramProcess(TTempDir& dir) : FDir(dir) {}
  ~TProgramProcess() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  TProgramProcess(const TProgramProcess&) = delete;
  TProgramProcess& operator=(const TProgramProcess&) = delete;

  // The program's folder ("prog" in the test's folder).
  std::string Folder() const { return FDir.File("prog"); }
  // Starts it with the configuration file ini; libraries (file names of
  // build/app, or full paths) are linked into its folder; env adds to its
  // environment.
  void Start(const std::string& ini, std::initializer_list<const char*> libraries,
             const std::vector<std::string>& extraEnv = {}) {
    StartWith({"/desktop", "/ininame:" + ini}, libraries, extraEnv);
  }
  // The same with the command line's arguments as given.
  void StartWith(const std::vector<std::string>& arguments, std::initializer_list<const char*> libraries,
                 const std::vector<std::string>& extraEnv = {}) {
    namespace fs = std::filesystem;
    const std::string prog = Folder();
    fs::create_directories(prog);
    const std::string exe = prog + "/QuorvelPrnServer";
    if (link((std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer").c_str(), exe.c_str()) != 0)
      fs::copy_file(std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer", exe);
    for (const char* lib : libraries)
      fs::create_symlink(fs::path(QV_BINARY_DIR) / "app" / lib, fs::path(prog) / fs::path(lib).filename());
    std::vector<std::string> args = {exe};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"NOTIFY_SOCKET=" + Notify.Path, "PATH=/usr/bin:/bin", "TERM=dumb"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, FDir.File("out.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, FDir.File("err.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child inherits the descriptor limit: lowered for it alone, when asked.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (DescriptorLimit > 0) {
      rlimit low = saved;
      low.rlim_cur = static_cast<rlim_t>(DescriptorLimit);
      setrlimit(RLIMIT_NOFILE, &low);
    }
    const int spawned = posix_spawn(&Pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    if (DescriptorLimit > 0) setrlimit(RLIMIT_NOFILE, &saved);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(spawned, 0);
  }
  // Its exit code (128 + the signal when a signal ended it), -1 when it
  // still runs after ms.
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
  // Not 0: the soft descriptor limit (RLIMIT_NOFILE) the program starts with.
  long DescriptorLimit = 0;
  TNotifySocket Notify{FDir.File("notify")};
};

// The program's error log (StationIni's ERRORLOG) and standard error together.
inline std::string ProgramLogs(TTempDir& dir) { return ReadFile(dir.File("e2e.stk")) + ReadFile(dir.File("err.log")); }

// Whether the program's logs come to hold the text within ms.
inline bool ProgramLogged(TTempDir& dir, const std::string& text, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ProgramLogs(dir).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The texts of the request log's files in folder once it holds count of
// them, each written (the log's thread makes a file, then writes it whole,
// and writes them in order); what it holds after ms if it never does.
inline std::vector<std::string> RequestLogTexts(const std::string& folder, size_t count, int ms) {
  const auto read = [&] {
    std::vector<std::string> texts;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) texts.push_back(ReadFile(e.path()));
    return texts;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::vector<std::string> texts = read();
  while ((texts.size() < count || std::any_of(texts.begin(), texts.end(), [](const auto& t) { return t.empty(); })) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    texts = read();
  }
  return texts;
}

// A figure of a process's /proc status ("VmRSS", "VmHWM"), in KiB; -1 when
// it cannot be read.
inline int64_t ProcessStatusKiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  return -1;
}

// Whether the tests (and so the program they start) are built with a
// sanitizer (gcc tells it by a macro, clang by a feature test): its
// allocator keeps freed memory for a while and shadows what it hands out,
// so memory bounds of the program need more room there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace qv::test
