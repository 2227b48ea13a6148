// The self-update: the check at start against the test peer, the swap of
// staged files with its backup and rollback, the hand-over through the mark
// and the lock file, and the restart.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/io/qvfileut.h"
#include "shell/launcher.h"
#include "shell/svcupdater.h"
#include "shell/workmod_fixture.h"

namespace qv {
namespace {

using test::ReadFile;
using test::TSeenErrorCodes;
using test::TTempDir;
using test::TWorkModServer;
using test::WriteBytes;

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
    Prog = Dir.Path + "/prog/";
    std::filesystem::create_directories(Prog);
  }
  void TearDown() override {
    SetDurableStepHook(nullptr);
    ResetErrorsForTest();
  }
  std::unique_ptr<TSVCUpdater> Updater() {
    auto u = std::make_unique<TSVCUpdater>();
    u->ProgramFolder = Prog;
    u->Arguments = {};
    u->Sleep = [this](int ms) { Slept.push_back(ms); };
    u->RunUpdater = [this](const std::string& ini, const std::string& server, const std::string& station, int kind) {
      ++Runs;
      TModulesUpdater m(ini, server, station, kind);
      m.ProgramFolder = Prog;
      m.Sleep = [](int) {};
      return m.Run();
    };
    return u;
  }
  std::vector<std::string> Backups() {
    std::vector<std::string> r;
    if (std::filesystem::exists(Prog + "BACKUPS"))
      for (auto& e : std::filesystem::directory_iterator(Prog + "BACKUPS")) r.push_back(e.path().string());
    return r;
  }
  TTempDir Dir;
  std::string Prog;
  std::vector<int> Slept;
  int Runs = 0;
};

TEST_F(SelfUpdate, SwapsTheStagedProgramWithABackupAndTheNextStartSkipsTheCheck) {
  TWorkModServer server(Dir, {{"plain.dat", 1, "data"}, {"qvprn.bin", 2, "new program", kModClassSelfUpdate}});
  WriteBytes(Prog + "qvprn.bin", "old program");
  chmod((Prog + "qvprn.bin").c_str(), 0755);
  TSeenErrorCodes codes;
  EXPECT_EQ(Updater()->RunSelfUpdateCheck(server.Ini, 1, "ST01", "CASH"), 0);
  EXPECT_TRUE(codes.Has(4023));
  EXPECT_TRUE(codes.Has(4014));
  EXPECT_EQ(ReadFile(Prog + "qvprn.bin"), "new program");
  EXPECT_EQ(std::filesystem::status(Prog + "qvprn.bin").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  EXPECT_EQ(ReadFile(Prog + "plain.dat"), "data");
  std::vector<std::string> backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  // "YYYY.MM.DD-HH.NN.SS"
  EXPECT_EQ(std::filesystem::path(backups[0]).filename().string().size(), 19u);
  EXPECT_EQ(ReadFile(backups[0] + "/qvprn.bin"), "old program");
  EXPECT_TRUE(std::filesystem::exists(Prog + "PRELOAD/updating"));
  EXPECT_FALSE(std::filesystem::exists(Prog + "PRELOAD/qvprn.bin"));

  // The next instance: the mark is taken away and no check runs.
  TSeenErrorCodes next;
  Runs = 0;
  EXPECT_EQ(Updater()->RunSelfUpdateCheck(server.Ini, 1, "ST01", "CASH"), 1);
  EXPECT_TRUE(next.Has(4012));
  EXPECT_EQ(Runs, 0);
  EXPECT_FALSE(std::filesystem::exists(Prog + "PRELOAD/updating"));

  // The one after that checks again and finds everything current.
  EXPECT_EQ(Updater()->RunSelfUpdateCheck(server.Ini, 1, "ST01", "CASH"), 1);
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(server.Calls("AGetWorkModFilePart", 2), 2);
}

TEST_F(SelfUpdate, NoUpdateOnTheCommandLineOrInTheConfiguration) {
  std::string plain = Dir.Write("plain.ini", "[Config]\n");
  std::string off = Dir.Write("off.ini", "[UPDATE]\nNoUpdate=1\n");
  struct TCase {
    std::vector<std::string> Args;
    std::string Ini;
  } cases[] = {{{"/noupdate"}, plain}, {{"-NoUpdate"}, plain}, {{"--noupdate"}, plain}, {{}, off}};
  for (const TCase& c : cases) {
    auto u = Updater();
    u->Arguments = c.Args;
    TSeenErrorCodes codes;
    EXPECT_EQ(u->RunSelfUpdateCheck(c.Ini, 1, "ST01", "CASH"), 1);
    EXPECT_TRUE(codes.Has(4011));
  }
  EXPECT_EQ(Runs, 0);
}

TEST_F(SelfUpdate, SyncSwitchedOffAnswersOneWithoutDownload) {
  TWorkModServer server(Dir, {{"qvprn.bin", 2, "new program", kModClassSelfUpdate}}, {},
                        {"--fail", "GetWorkModDescListVarRec=7222"});
  EXPECT_EQ(Updater()->RunSelfUpdateCheck(server.Ini, 1, "ST01", "CASH"), 1);
  EXPECT_EQ(server.Calls("GetWorkModDescListVarRec", 1), 1);  // everything before it has arrived
  EXPECT_EQ(server.Calls("AGetWorkModFilePart", 0), 0);
  EXPECT_TRUE(Slept.empty());
}

TEST_F(SelfUpdate, FailuresRetryOnlyForTheStartCheck) {
  auto u = Updater();
  int failures = 2;
  u->RunUpdater = [&](const std::string&, const std::string&, const std::string&, int) {
    ++Runs;
    if (failures-- > 0) throw Exception("server gone");
    return true;
  };
  std::string ini = Dir.Write("plain.ini", "[Config]\n");
  EXPECT_EQ(u->RunSelfUpdateCheck(ini, 1, "ST01", "CASH"), 1);  // nothing staged after the third run
  EXPECT_EQ(Runs, 3);
  EXPECT_EQ(Slept, (std::vector<int>{5000, 5000}));
  failures = 1;
  Runs = 0;
  EXPECT_EQ(u->RunSelfUpdateCheck(ini, 2, "ST01", "CASH"), 1);
  EXPECT_EQ(Runs, 1);
}

// A stop ends the retries of the start check, the updater's own retries and
// the waits for the lock. The program's sleep returns at once once the
// program is stopping (here: a sleep that only counts), so a loop that went
// on would call the server without pause.
TEST_F(SelfUpdate, AStopEndsEveryRetryAndWaitWithoutAFurtherServerCall) {
  bool stopping = false;
  auto stopAfter = [&](size_t sleeps) {
    return [&, sleeps](int ms) {
      Slept.push_back(ms);
      if (Slept.size() >= sleeps) stopping = true;
    };
  };
  {
    // The start check's retries: a module that fails its checksum every time.
    TWorkModServer server(Dir, {{"bad.dll", 1, "library", 0, "", 1, true}}, {}, {"--crc-mode", "1"});
    auto u = Updater();
    u->Sleep = stopAfter(2);
    u->Cancelled = [&] { return stopping; };
    u->RunUpdater = [&](const std::string& ini, const std::string& srv, const std::string& station, int kind) {
      ++Runs;
      TModulesUpdater m(ini, srv, station, kind);
      m.ProgramFolder = Prog;
      m.Sleep = u->Sleep;
      m.Cancelled = u->Cancelled;
      return m.Run();
    };
    TSeenErrorCodes codes;
    EXPECT_EQ(u->RunSelfUpdateCheck(server.Ini, 1, "ST01", "CASH"), 1);
    EXPECT_TRUE(codes.Has(4024));
    EXPECT_EQ(Slept, (std::vector<int>{5000, 5000}));
    // Two runs, each fetching the module once; none after the stop.
    EXPECT_EQ(Runs, 2);
    EXPECT_EQ(server.Calls("AGetWorkModFilePart", 2), 2);
    EXPECT_EQ(server.Calls("GetWorkModDescListVarRec", 2), 2);
  }
  struct TCase {
    const char* Name;
    std::vector<std::string> Fail;
    std::string Function;
    int Calls;
  } cases[] = {
      {"station info retried", {"--fail", "AGetStationConfig=216"}, "AGetStationConfig", 2},
      {"descriptions retried", {"--fail", "GetWorkModDescListVarRec=2086"}, "GetWorkModDescListVarRec", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorkModServer server(Dir, {{"a.dll", 1, "a"}}, {}, c.Fail);
    Slept.clear();
    stopping = false;
    TModulesUpdater m(server.Ini, "CASH", "ST01", 1);
    m.ProgramFolder = Prog;
    m.Sleep = stopAfter(2);
    m.Cancelled = [&] { return stopping; };
    EXPECT_FALSE(m.Run());
    EXPECT_EQ(Slept, (std::vector<int>{5000, 5000}));
    EXPECT_EQ(server.Calls(c.Function, c.Calls), c.Calls);
    EXPECT_EQ(server.Calls("AGetWorkModFilePart", 0), 0);
  }
  {
    // The wait for the lock the previous instance holds.
    auto old = Updater();
    ASSERT_TRUE(old->AcquireUpdateMutex("ST03"));
    Slept.clear();
    stopping = false;
    auto next = Updater();
    next->PreloadTimeoutMs = 600000;
    next->Sleep = stopAfter(3);
    next->Cancelled = [&] { return stopping; };
    TSeenErrorCodes codes;
    next->WaitForPreviousInstance("ST03");
    EXPECT_EQ(Slept.size(), 3u);
    EXPECT_FALSE(codes.Has(4026));
    EXPECT_FALSE(codes.Has(4027));
    Slept.clear();
    stopping = false;
    EXPECT_FALSE(next->RestartSelf("ST03"));  // nothing arranged
    EXPECT_EQ(Slept.size(), 3u);
    EXPECT_FALSE(RestartExecPending());
  }
}

TEST_F(SelfUpdate, AFailureInTheMiddleOfTheSwapLeavesTheOldFilesInPlace) {
  WriteBytes(Prog + "a.bin", "old a");
  WriteBytes(Prog + "lib/b.bin", "old b");
  WriteBytes(Prog + "PRELOAD/a.bin", "new a");
  WriteBytes(Prog + "PRELOAD/c.bin", "new c");  // no old one
  WriteBytes(Prog + "PRELOAD/lib/b.bin", "new b");
  SetDurableStepHook([&](TDurableStep step, const std::string& path) {
    return step == TDurableStep::Rename && path == Prog + "lib/b.bin" ? EIO : 0;
  });
  auto u = Updater();
  TSeenErrorCodes codes;
  EXPECT_FALSE(u->BackupAndReplaceFiles());
  EXPECT_TRUE(codes.Has(4016));
  EXPECT_EQ(ReadFile(Prog + "a.bin"), "old a");
  EXPECT_EQ(ReadFile(Prog + "lib/b.bin"), "old b");
  EXPECT_FALSE(std::filesystem::exists(Prog + "c.bin"));
  // The new files are still staged for the next attempt.
  EXPECT_EQ(ReadFile(Prog + "PRELOAD/a.bin"), "new a");
  EXPECT_EQ(ReadFile(Prog + "PRELOAD/c.bin"), "new c");
  EXPECT_EQ(ReadFile(Prog + "PRELOAD/lib/b.bin"), "new b");

  SetDurableStepHook(nullptr);
  EXPECT_EQ(u->HasStagedFiles(), 3);
  EXPECT_TRUE(u->BackupAndReplaceFiles());
  EXPECT_EQ(ReadFile(Prog + "lib/b.bin"), "new b");
  EXPECT_EQ(ReadFile(Prog + "c.bin"), "new c");
  EXPECT_EQ(u->HasStagedFiles(), 0);
}

TEST_F(SelfUpdate, StagedLinksAreNeitherCountedNorFollowed) {
  TTempDir outside;
  WriteBytes(outside.File("secret"), "secret");
  std::filesystem::create_directories(Prog + "PRELOAD");
  ASSERT_EQ(symlink(outside.File("secret").c_str(), (Prog + "PRELOAD/secret").c_str()), 0);
  ASSERT_EQ(symlink(outside.Path.c_str(), (Prog + "PRELOAD/dir").c_str()), 0);
  auto u = Updater();
  EXPECT_EQ(u->HasStagedFiles(), 0);
  EXPECT_TRUE(u->BackupAndReplaceFiles());
  EXPECT_FALSE(std::filesystem::exists(Prog + "secret"));
}

TEST_F(SelfUpdate, TheLockHandsTheRestartOverToTheNextInstance) {
  auto old = Updater();
  old->ServiceMode = [] { return true; };
  old->PreloadTimeoutMs = 300;
  EXPECT_TRUE(old->RestartSelf("ST01"));
  EXPECT_TRUE(RestartExitRequested());  // the service manager starts the program again (75)
  EXPECT_FALSE(RestartExecPending());

  // While the old instance holds the lock, the new one waits for it (here: in vain).
  auto next = Updater();
  next->PreloadTimeoutMs = 300;
  next->Sleep = nullptr;
  TSeenErrorCodes codes;
  next->WaitForPreviousInstance("ST01");
  EXPECT_TRUE(codes.Has(4028));
  EXPECT_TRUE(codes.Has(4027));

  // A desktop instance runs the program anew once it has shut down.
  auto desk = Updater();
  desk->ServiceMode = [] { return false; };
  desk->Arguments = {"/desktop"};
  EXPECT_TRUE(desk->RestartSelf("ST02"));
  EXPECT_TRUE(RestartExecPending());
}

TEST_F(SelfUpdate, ExecuteModuleRunsTheProgramInPlaceOfTheProcess) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TSVCUpdater u;
    u.ExecuteModule("/bin/sh", {"-c", "exit 7"});
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  TSeenErrorCodes codes;
  EXPECT_FALSE(TSVCUpdater().ExecuteModule(Dir.File("missing"), {}));
  EXPECT_TRUE(codes.Has(4013));
}

}  // namespace
}  // namespace qv
