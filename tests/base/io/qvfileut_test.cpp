/*
 * Checks the file helpers against real files: deleting, replacing, copying, temporary names and
 * folders, walking folders, starting processes and expanding names. Most tests share a fixture
 * that gives each its own folder and undoes the global hooks and the temporary folder setting
 * afterwards. Failures are provoked with folder permissions, planted links and foreign owners, or
 * with a hook that makes a chosen step fail. After a failure the tests look at the files left on
 * disk as well as at the error, since keeping the old content is part of what callers rely on.
 */
#include "base/io/qvfileut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "base/object/assertion.h"
#include "base/file_text.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class FileUtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qvfileut-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so leftovers of an earlier run under the same name are
    // cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The hooks hold lambdas that refer to locals of the finished test, so they have to go before
    // anything else can call them.
    SetIdleWaitHook(nullptr);
    SetDurableStepHook(nullptr);
    TempFolder.clear();
    // A folder without write permission cannot be emptied, so the right is given back before the
    // removal. Tests without a "locked" folder just leave an error in ec.
    fs::permissions(dir / "locked", fs::perms::all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  std::string P(const std::string& name) const { return (dir / name).string(); }
  static void Put(const std::string& name, const std::string& text) { std::ofstream(name) << text; }
  static std::string Get(const std::string& name) { return filetest::ReadAll(name); }
  // A file that this process cannot delete: in a folder it may not write to
  // (for root the check runs in a child process that gave up its rights).
  std::string LockedFile() {
    fs::create_directories(dir / "locked");
    std::string f = P("locked/file.txt");
    Put(f, "keep");
    // Deleting a file needs write permission on its folder, not on the file. Reading and entering
    // stay allowed for all, and the parent folder is opened likewise, so that the child process
    // can reach the file.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    ::chmod(dir.c_str(), 0755);
    return f;
  }
  // Runs fn without root's rights; answers its exit code.
  template <class F>
  static int Unprivileged(F fn) {
    // Checks made inside fn would be lost with the child process when root runs this, so fn
    // reports its outcome through its exit code alone.
    if (::geteuid() != 0) return fn();
    pid_t pid = ::fork();
    if (pid == 0) {
      // The group goes first: after setuid the process would no longer have the right to change
      // it. _exit ends the child without running the test program's own cleanup a second time.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 98 means that the child did not end normally and 99 that it could not give up its rights;
    // neither matches a result the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
  }
  fs::path dir;
  std::error_code ec;
};

TEST(FileMasks, WindowsStyleWildcards) {
  // "*.*" also takes a name without a dot, "?" stands for exactly one character, and letter case
  // is ignored.
  struct {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"a.log", "*.log", true},   {"A.LOG", "*.log", true},  {"a.log.1", "*.log", false},
      {"noext", "*.*", true},     {"abc", "a?c", true},      {"ac", "a?c", false},
      {"x.tmp", "SNP*.tmp", false}, {"snp1.tmp", "SNP*.tmp", true}, {"abc", "*", true},
  };
  for (auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST(FileNames, ExtensionIsThatOfTheNamePart) {
  // Just the last dot of the name part counts: the dot in "log.d" is part of a folder, and a
  // leading dot already starts an extension, so ".hidden" is replaced as a whole.
  struct {
    const char* name;
    const char* ext;
    const char* changed;  // extension replaced by ".tx1"
  } cases[] = {
      {"/var/log/prn.log", ".log", "/var/log/prn.tx1"},
      {"archive.log.zip", ".zip", "archive.log.tx1"},
      {"/var/log.d/prn", "", "/var/log.d/prn.tx1"},
      {"noext", "", "noext.tx1"},
      {"dir/.hidden", ".hidden", "dir/.tx1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
    EXPECT_EQ(ChangeFileExt(c.name, ".tx1"), c.changed) << c.name;
  }
}

TEST_F(FileUtTest, DeleteFileIfExists) {
  // A file that is not there counts as deleted.
  EXPECT_TRUE(DeleteFileIfExists(P("missing"), false));
  Put(P("a"), "x");
  EXPECT_TRUE(DeleteFileIfExists(P("a"), false));
  EXPECT_FALSE(fs::exists(P("a")));

  std::string locked = LockedFile();
  // With true as second argument a failure comes back as false; with false, as below, it is
  // raised.
  EXPECT_EQ(Unprivileged([&] { return DeleteFileIfExists(locked, true) ? 1 : 0; }), 0);
  EXPECT_EQ(Unprivileged([&] {
              try {
                DeleteFileIfExists(locked, false);
              } catch (const EqvFileUtError& e) {
                std::string expected =
                    "Can not delete file " + locked + " due to error " + SysErrorMessage(EACCES);
                return e.what() == expected ? 0 : 2;
              }
              return 1;
            }),
            0);
  EXPECT_EQ(Unprivileged([&] {
              std::vector<std::string> list{P("gone"), locked};
              Put(P("gone"), "x");
              // The list is worked from its end: the locked file fails and stays in it, then the
              // other one is deleted and taken out. The result is that of the last try, so it is
              // true although a file remains; the list tells what is left.
              bool r = DeleteFiles(list);
              // The last entry tried is the first one, which was deleted.
              return r && list == std::vector<std::string>{locked} ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(fs::exists(locked));
  std::vector<std::string> empty;
  EXPECT_TRUE(DeleteFiles(empty));
}

TEST_F(FileUtTest, DeleteFileCheckedRaisesUnlessFlagBitZero) {
  std::string locked = LockedFile();
  // Bit zero of the flags asks for a false result in place of the exception.
  EXPECT_EQ(Unprivileged([&] { return DeleteFileChecked(locked, 1) ? 1 : 0; }), 0);
  EXPECT_EQ(Unprivileged([&] {
              try {
                DeleteFileChecked(locked, 0);
              } catch (const EqvFileUtError&) {
                return 0;
              }
              return 1;
            }),
            0);
}

TEST_F(FileUtTest, ReplaceFileKeepsABackup) {
  Put(P("target"), "old");
  Put(P("backup"), "older");
  Put(P("source"), "new");
  // The old target becomes the backup and takes the place of the older backup.
  EXPECT_TRUE(ReplaceFile(P("target"), P("source"), P("backup"), false));
  EXPECT_EQ(Get(P("target")), "new");
  EXPECT_EQ(Get(P("backup")), "old");
  EXPECT_FALSE(fs::exists(P("source")));

  Put(P("source2"), "newer");
  // The last argument selects copying, so the source survives; the empty backup name means that
  // none is made.
  EXPECT_TRUE(ReplaceFile(P("target"), P("source2"), "", true));
  EXPECT_EQ(Get(P("target")), "newer");
  EXPECT_TRUE(fs::exists(P("source2")));  // copied, not moved

  try {
    ReplaceFile(P("target"), P("nosource"), "", false);
    FAIL();
  } catch (const EqvFileUtError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Can not rename file " + P("nosource") + " due to error with code " + std::to_string(ENOENT));
  }
  EXPECT_EQ(Get(P("target")), "newer");  // a failed move keeps the old file
}

TEST_F(FileUtTest, ReplaceFileNeverLosesTheTarget) {
  // With a backup name the old file stays in place until the new one is in:
  // a missing source leaves the target as it was.
  for (bool useCopy : {false, true}) {
    Put(P("target"), "precious");
    Put(P("backup"), "stale");
    EXPECT_THROW(ReplaceFile(P("target"), P("nosource"), P("backup"), useCopy), EqvFileUtError)
        << useCopy;
    // Had the target been renamed to the backup name first, a failure to bring in the source would
    // leave no file under its own name.
    EXPECT_EQ(Get(P("target")), "precious") << useCopy;
    EXPECT_FALSE(fs::exists(P("backup"))) << useCopy;  // the old backup was deleted first
  }
  // The backup keeps the old content also when the new file is copied in.
  Put(P("source"), "fresh");
  EXPECT_TRUE(ReplaceFile(P("target"), P("source"), P("backup"), true));
  EXPECT_EQ(Get(P("target")), "fresh");
  EXPECT_EQ(Get(P("backup")), "precious");
  EXPECT_EQ(Get(P("source")), "fresh");
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  // Copying in goes through a temporary file in the same folder, and none may remain after
  // success.
  EXPECT_EQ(names, (std::set<std::string>{"backup", "source", "target"}));  // no temporary file left
  // Without an old file there is nothing to back up.
  fs::remove(P("target"));
  fs::remove(P("backup"));
  EXPECT_TRUE(ReplaceFile(P("target"), P("source"), P("backup"), false));
  EXPECT_EQ(Get(P("target")), "fresh");
  EXPECT_FALSE(fs::exists(P("backup")));
}

TEST_F(FileUtTest, CopyViaTemporaryFile) {
  Put(P("src"), "source data");
  Put(P("dst"), "existing");
  // Cleared first so that the value checked below must come from this call.
  errno = 0;
  EXPECT_FALSE(CopyFileSafe(P("src"), P("dst"), cfViaTemp | cfFailIfExists));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Get(P("dst")), "existing");
  EXPECT_EQ(Get(P("src")), "source data");

  EXPECT_TRUE(CopyFileSafe(P("src"), P("new"), cfViaTemp | cfFailIfExists));
  EXPECT_EQ(Get(P("new")), "source data");

  // The missing source is noticed before the existing target is touched.
  EXPECT_FALSE(CopyFileSafe(P("nosuch"), P("dst"), cfViaTemp));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Get(P("dst")), "existing");
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"dst", "new", "src"}));  // no temporary file left

  EXPECT_TRUE(CopyFileSafe(P("src"), P("dst"), cfViaTemp));
  EXPECT_EQ(Get(P("dst")), "source data");
  EXPECT_FALSE(CopyFileSafe(P("src"), P("dst"), cfFailIfExists));
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(FileUtTest, CopyInAThreadWhileTheTaskWaits) {
  Put(P("src"), std::string(200000, 'q'));
  std::atomic<int> calls{0};
  SetIdleWaitHook([&](std::span<const int> fds, int64_t timeout) {
    ++calls;
    // The hook gets one descriptor to watch and no time limit.
    EXPECT_EQ(fds.size(), 1u);
    EXPECT_EQ(timeout, INFINITE_WAIT);
    return WAIT_TIMEOUT;  // makes the copy fall back to a plain wait
  });
  EXPECT_TRUE(CopyFileSafe(P("src"), P("dst"), cfCallIdle));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fs::file_size(P("dst")), 200000u);
  EXPECT_FALSE(CopyFileSafe(P("nosuch"), P("dst2"), cfCallIdle));
  // errno belongs to a thread, so the error of the copying thread has to be carried over to the
  // caller.
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileUtTest, TemporaryFiles) {
  TempFolder = dir.string();
  std::string name = MakeTempFileName("", "x", "SNPQ");
  EXPECT_TRUE(fs::is_directory(dir / "x"));
  EXPECT_EQ(fs::path(name).parent_path(), dir / "x");
  std::string base = fs::path(name).filename().string();
  // Of the prefix "SNPQ" just the first three characters are used.
  EXPECT_EQ(base.substr(0, 3), "SNP");
  EXPECT_EQ(base.substr(base.size() - 4), ".tmp");
  // The file is created together with its name, which keeps the name taken; the next call
  // therefore gets a different one.
  EXPECT_TRUE(fs::exists(name));
  EXPECT_NE(MakeTempFileName("", "x", "SNP"), name);

  Put(P("x/SNPother.txt"), "not ours");
  Put(P("x/ABC1.tmp"), "other prefix");
  // Both the prefix and the ending .tmp must match before a file is deleted, so each of the two
  // files above survives for one of these reasons.
  DeleteTempFiles("", "x", "SNP");
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir / "x")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"ABC1.tmp", "SNPother.txt"}));
  EXPECT_EQ(GetTempDir().back(), '/');

  // An empty prefix would match every temporary file of the folder.
  try {
    DeleteTempFiles("", "x", "");
    FAIL();
  } catch (const EqvFileUtError& e) {
    EXPECT_EQ(std::string(e.what()), "DeleteTempFiles: an empty prefix is refused");
  }
  EXPECT_TRUE(fs::exists(P("x/ABC1.tmp")));
}

// Another account's hands in the temporary folder: a planted symbolic link to
// a folder outside and a planted folder of another account.
TEST_F(FileUtTest, TemporaryFilesTrustNoFolderOfAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another account's folder needs root";
  TempFolder = dir.string();
  fs::create_directories(dir / "outside");
  Put(P("outside/SNP1.tmp"), "not a temporary file of ours");
  fs::create_directory_symlink(dir / "outside", dir / "linked");
  fs::create_directories(dir / "foreign");
  ASSERT_EQ(::chown(P("foreign").c_str(), 65534, 65534), 0);
  // Everybody may write here, so it is the folder's owner and not a lack of rights that makes the
  // calls below refuse it.
  ASSERT_EQ(::chmod(P("foreign").c_str(), 0777), 0);
  Put(P("foreign/SNP2.tmp"), "the other account's");
  // A link as a deeper level, too.
  fs::create_directories(dir / "own");
  fs::create_directory_symlink(dir / "outside", dir / "own" / "deep");

  // A link, a foreign folder, a link one level down, a path that runs through a link, and one that
  // climbs out with "..": each is refused.
  for (const char* sub : {"linked", "foreign", "own/deep", "linked/x", "../outside"}) {
    SCOPED_TRACE(sub);
    try {
      MakeTempFileName("", sub, "SNP");
      ADD_FAILURE() << "a temporary file was made in " << sub;
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode, EACCES);
      EXPECT_EQ(std::string(e.what()), "Folder " + P(sub) + " is not a private folder of this user");
    }
    // Clearing such a folder raises nothing; it simply deletes nothing, as the checks after the
    // loop show.
    DeleteTempFiles("", sub, "SNP");
  }
  EXPECT_TRUE(fs::exists(P("outside/SNP1.tmp")));
  EXPECT_TRUE(fs::exists(P("foreign/SNP2.tmp")));
  // "linked/x" must not be created through the link.
  EXPECT_FALSE(fs::exists(P("outside/x")));
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir / "outside")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"SNP1.tmp"});

  // A link named like a temporary file goes itself; what it points to stays.
  fs::create_directories(dir / "mine");
  fs::create_symlink(dir / "outside" / "SNP1.tmp", dir / "mine" / "SNP3.tmp");
  DeleteTempFiles("", "mine", "SNP");
  // symlink_status looks at the link itself, whereas a plain existence test would follow it to its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "mine" / "SNP3.tmp")));
  EXPECT_TRUE(fs::exists(P("outside/SNP1.tmp")));

  // An own subfolder that others could write to is closed to them first.
  fs::create_directories(dir / "open");
  ::chmod(P("open").c_str(), 0777);
  std::string name = MakeTempFileName("", "open", "SNP");
  struct stat st {};
  ASSERT_EQ(::stat(P("open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  // The file is closed to others as well, not just the folder around it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileUtTest, PrivateTemporaryFolder) {
  // Puts an environment variable back when the test ends, also after a failed assertion. Had keeps
  // a variable that was unset apart from one that was empty; the text is copied because getenv's
  // pointer may not outlive a later setenv.
  struct TEnv {
    TEnv(const char* n) : Name(n), Old(std::getenv(n) ? std::getenv(n) : "") , Had(std::getenv(n)) {}
    ~TEnv() {
      if (Had) ::setenv(Name, Old.c_str(), 1);
      else ::unsetenv(Name);
    }
    const char* Name;
    std::string Old;
    bool Had;
  } runtime("RUNTIME_DIRECTORY"), xdg("XDG_RUNTIME_DIR"), tmp("TMPDIR");
  fs::create_directories(dir / "run");
  ::chmod(P("run").c_str(), 0700);
  ::setenv("RUNTIME_DIRECTORY", (P("run") + ":/elsewhere").c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  // The variable may hold several folders separated by colons, and the first one is taken.
  EXPECT_EQ(PrivateTempDir(), P("run") + "/");
  std::string name = MakeTempFileName("", "", "SNP");
  EXPECT_EQ(fs::path(name).parent_path(), dir / "run");

  // A runtime folder others may write to is passed over; so is the shared
  // temporary folder itself: a folder of this account's own is made there.
  ::chmod(P("run").c_str(), 0777);
  ::setenv("TMPDIR", dir.c_str(), 1);
  // The user id in the name keeps the folders of different accounts apart inside a shared
  // temporary folder.
  std::string own = P("qv7-" + std::to_string(::geteuid()));
  EXPECT_EQ(PrivateTempDir(), own + "/");
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Another account that takes the name first gets nothing from it: a
  // folder of a unique name is made instead, and kept.
  fs::remove_all(own);
  // The link leads to a real folder, so a check that followed links would accept it.
  fs::create_directory_symlink(dir / "run", own);
  std::string unique = PrivateTempDir();
  EXPECT_NE(unique, own + "/");
  EXPECT_EQ(unique.rfind(own + "-", 0), 0u) << unique;
  ASSERT_EQ(::lstat(unique.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The unique folder is remembered: a second call does not make another one.
  EXPECT_EQ(PrivateTempDir(), unique);
  fs::remove(own);
  fs::create_directories(own);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    // Now a real folder of another owner holds the name, and the choice made earlier still stands.
    EXPECT_EQ(PrivateTempDir(), unique);
  }
  // The temporary streams never meet another account's folder.
  EXPECT_EQ(fs::path(MakeTempFileName("", "qv7streams", "SNP")).parent_path(), fs::path(unique) / "qv7streams");
  fs::remove_all(unique);
}

// The order of the steps that make a replacement durable, and a failing
// sync that must keep the old file.
TEST_F(FileUtTest, ReplacingSyncsDataBeforeTheRenameAndTheFolderAfter) {
  std::vector<std::string> steps;
  std::mutex lock;
  // -1 equals no step, so nothing fails until a test sets it.
  int failStep = -1;
  SetDurableStepHook([&](TDurableStep step, const std::string& path) {
    std::lock_guard<std::mutex> g(lock);
    // Indexed by the value of TDurableStep, so the order must follow that of its enumerators.
    const char* names[] = {"sync ", "rename to ", "sync folder "};
    steps.push_back(names[int(step)] + fs::relative(path, dir).string());
    // An error number returned from here makes the step fail with that error; 0 lets it go ahead.
    return int(step) == failStep ? EIO : 0;
  });
  Put(P("target"), "old");
  Put(P("source"), "new");
  EXPECT_TRUE(ReplaceFile(P("target"), P("source"), "", false));
  // The content must be on disk before the name points to it, or a crash could leave the target
  // without its data. Syncing the folder afterwards makes the rename itself last.
  EXPECT_EQ(steps, (std::vector<std::string>{"sync source", "rename to target", "sync folder ."}));

  steps.clear();
  Put(P("source"), "newer");
  EXPECT_TRUE(ReplaceFile(P("target"), P("source"), "", true));
  ASSERT_EQ(steps.size(), 3u);
  // The name of the temporary copy varies, so it is enough that something other than the source
  // was synced.
  EXPECT_EQ(steps[0].substr(0, 5), "sync ");  // the temporary copy
  EXPECT_NE(steps[0], "sync source");
  EXPECT_EQ(steps[1], "rename to target");
  EXPECT_EQ(steps[2], "sync folder .");
  EXPECT_EQ(Get(P("target")), "newer");

  for (bool useCopy : {false, true}) {
    SCOPED_TRACE(useCopy);
    steps.clear();
    failStep = int(TDurableStep::SyncFile);
    Put(P("source"), "lost?");
    EXPECT_THROW(ReplaceFile(P("target"), P("source"), P("backup"), useCopy), EqvFileUtError);
    // One step means that the sync was tried and nothing came after it, so target and source both
    // keep their content.
    EXPECT_EQ(steps.size(), 1u);  // nothing renamed after the failed sync
    EXPECT_EQ(Get(P("target")), "newer");
    EXPECT_EQ(Get(P("source")), "lost?");
    EXPECT_FALSE(fs::exists(P("backup")));
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"source", "target"}));
  }
  // A folder that cannot be synced is an error, not a success; the backup
  // keeps the old content.
  failStep = int(TDurableStep::SyncFolder);
  // The folder is synced after the rename, so this error does not mean that the target is
  // unchanged; the old content is in the backup.
  EXPECT_THROW(ReplaceFile(P("target"), P("source"), P("backup"), true), EqvFileUtError);
  EXPECT_EQ(Get(P("backup")), "newer");
  errno = 0;
  EXPECT_FALSE(CopyFileSafe(P("source"), P("copy"), cfViaTemp));
  EXPECT_EQ(errno, EIO);
  SetDurableStepHook(nullptr);
}

TEST_F(FileUtTest, WalkingFolders) {
  fs::create_directories(dir / "sub" / "deeper");
  Put(P("a.log"), "");
  Put(P("b.txt"), "");
  Put(P("sub/c.txt"), "");
  Put(P("sub/deeper/d.dat"), "");
  std::vector<std::string> seen;
  // The mask applies to the starting folder alone: b.txt is left out there, but below it c.txt and
  // d.dat are reported although they do not end in .log.
  ForEachFile(P("*.log"), fefRecursive,
              [&](const std::string& folder, const TSearchRec& rec, void* data) {
                EXPECT_EQ(data, this);
                EXPECT_EQ(rec.Reserved0, fefRecursive);
                seen.push_back(fs::relative(folder + rec.Name, dir).string());
              },
              this);
  EXPECT_EQ(seen, (std::vector<std::string>{"a.log", "sub/c.txt", "sub/deeper/d.dat"}));

  seen.clear();
  // A path that ends in a slash stands for everything in the folder. Without fefRecursive the
  // subfolder is reported but not entered.
  ForEachFile(dir.string() + "/", fefFolders, [&](const std::string& f, const TSearchRec& rec, void*) {
    seen.push_back(rec.Name + ((rec.Attr & faDirectory) ? "/" : ""));
  }, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"a.log", "b.txt", "sub/"}));

  std::vector<std::string> list{"stale"};
  // The list is replaced, not added to, and sub/c.txt is missing from it because subfolders are
  // not searched.
  EXPECT_EQ(FindFilesToList(P("*.txt"), list), 1);
  EXPECT_EQ(list, std::vector<std::string>{P("b.txt")});
  std::string first;
  EXPECT_TRUE(FindFirstName(P("s*"), first));
  // Folders count as matches here, not just files.
  EXPECT_EQ(first, "sub");
  EXPECT_FALSE(FindFirstName(P("*.zip"), first));
  // A search without a result clears the name of the previous one.
  EXPECT_EQ(first, "");
  EXPECT_TRUE(FileExistsByMask(P("*.LOG")));
  EXPECT_FALSE(FileExistsByMask(P("*.zip")));
}

TEST_F(FileUtTest, StartingProcesses) {
  TArrayOfConst timeout{5000};
  // With an empty program name the first argument names the program, and it is looked up without a
  // path.
  qvExecuteProcess("", dir.string(), {"touch", "made-here"}, timeout, epfWait);
  EXPECT_TRUE(fs::exists(P("made-here")));  // ran in the given folder and was waited for

  TArrayOfConst shortWait{20};
  try {
    // The wait gives up after 20 ms while the program runs for 2 seconds, so the timeout is what
    // ends the call.
    qvExecuteProcess("/bin/sleep", "", {"sleep", "2"}, shortWait, epfWait);
    FAIL();
  } catch (const EqvFileUtError& e) {
    EXPECT_EQ(e.Code, WAIT_TIMEOUT);
    EXPECT_STREQ(e.what(), "qvExecuteProcess: waiting for process failed with code 258");
  }

  SetIdleWaitHook([](std::span<const int>, int64_t timeoutMs) {
    EXPECT_EQ(timeoutMs, 1000);
    // The hook's answer decides the outcome: it is reported as a timeout even if the process has
    // long ended.
    return WAIT_TIMEOUT;
  });
  TArrayOfConst oneSecond{1000};
  try {
    qvExecuteProcess("", "", {"true"}, oneSecond, epfWait | epfCallIdle);
    FAIL();
  } catch (const EqvFileUtError& e) {
    EXPECT_EQ(e.Code, 258);
  }

  // Waiting needs a time limit among the arguments, so an empty list fails the assertion.
  EXPECT_THROW(qvExecuteProcess("", "", {"true"}, TOpenArray(), epfWait), EAssertionFailed);
  SetIdleWaitHook(nullptr);
  // Idle calls need a hook, and it was removed on the line before.
  EXPECT_THROW(qvExecuteProcess("", "", {"true"}, oneSecond, epfWait | epfCallIdle), EAssertionFailed);
  // A program that cannot be started is reported to the caller as a system error, not as an exit
  // code of the child.
  EXPECT_THROW(qvExecuteProcess("/no/such/program", "", {"x"}, oneSecond, epfWait), EOSError);
  // Arguments reach the program as they are, never through a shell.
  qvExecuteProcess("", dir.string(), {"touch", "a b;rm -rf x"}, timeout, epfWait);
  EXPECT_TRUE(fs::exists(P("a b;rm -rf x")));
}

TEST(ExpandFileName, RemovesDotsAndMakesAbsolute) {
  EXPECT_EQ(ExpandFileName("/a/./b/../c.ini"), "/a/c.ini");
  // ".." at the root has nowhere to go and is dropped.
  EXPECT_EQ(ExpandFileName("/../x"), "/x");
  // The slash at the end is kept, so a folder path still reads as one.
  EXPECT_EQ(ExpandFileName("/a/b/"), "/a/b/");
  // A relative name gets a folder put in front; the test looks just at the leading slash, because
  // the current folder varies.
  EXPECT_EQ(ExpandFileName("x.ini").front(), '/');
}

}  // namespace
}  // namespace qv
