#include "platform/filehandle.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/localsocket.h"
#include "platform/process.h"

namespace qv::platform {
namespace {

class FileHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "qvfh-XXXXXX";
    ASSERT_TRUE(MakeUniqueFolder(pattern));
    Dir = pattern + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }

  std::string P(const std::string& name) const { return Dir + name; }
  static std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::string Dir;
};

// Every open flag reaches the system: a wrong mapping shows as a file that is
// written where it should not be, or not refused where it should be.
TEST_F(FileHandle, OpenFlagsReachTheSystem) {
  Put(P("a"), "abcdef");
  ASSERT_EQ(::symlink(P("a").c_str(), P("link").c_str()), 0);

  int h = OpenFile(P("a"), ofRead);
  ASSERT_GE(h, 0);
  errno = 0;
  EXPECT_EQ(WriteFile(h, "x", 1), -1);  // read only
  EXPECT_EQ(errno, EBADF);
  CloseFile(h);

  h = OpenFile(P("a"), ofWrite | ofAppend);
  ASSERT_GE(h, 0);
  EXPECT_EQ(WriteFile(h, "gh", 2), 2);
  CloseFile(h);
  EXPECT_EQ(Slurp(P("a")), "abcdefgh");

  h = OpenFile(P("a"), ofReadWrite | ofTruncate);
  ASSERT_GE(h, 0);
  CloseFile(h);
  EXPECT_EQ(Slurp(P("a")), "");

  errno = 0;
  EXPECT_EQ(OpenFile(P("a"), ofWrite | ofCreate | ofExclusive), kNoFile);
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_EQ(OpenFile(P("link"), ofRead | ofNoFollow), kNoFile);
  EXPECT_EQ(errno, ELOOP);
  errno = 0;
  EXPECT_EQ(OpenFile(P("a"), ofRead | ofFolder), kNoFile);
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ(OpenFile(P("missing"), ofRead), kNoFile);
  EXPECT_EQ(errno, ENOENT);

  h = OpenFile(P("new"), ofWrite | ofCreate | ofExclusive, 0640);
  ASSERT_GE(h, 0);
  TFileInfo info;
  ASSERT_TRUE(FileInfo(h, info));
  EXPECT_TRUE(info.IsRegular);
  EXPECT_EQ(info.Mode & 0700, 0600u);
  EXPECT_EQ(info.Owner, EffectiveUserId());
  CloseFile(h);
}

// Seek, size and truncate as the streams use them; transfers at an offset
// leave the position where it was.
TEST_F(FileHandle, PositionSizeAndTransfersAtAnOffset) {
  int h = OpenFile(P("f"), ofReadWrite | ofCreate);
  ASSERT_GE(h, 0);
  EXPECT_EQ(WriteFile(h, "0123456789", 10), 10);
  EXPECT_EQ(SeekFile(h, 0, TFileOrigin::Current), 10);
  EXPECT_EQ(SeekFile(h, -3, TFileOrigin::End), 7);
  EXPECT_EQ(SeekFile(h, 2, TFileOrigin::Begin), 2);
  EXPECT_EQ(WriteFileAt(h, 8, "XY", 2), 2);
  char buf[4] = {};
  EXPECT_EQ(ReadFileAt(h, 7, buf, 4), 3);  // short at the end
  EXPECT_EQ(std::string(buf, 3), "7XY");
  EXPECT_EQ(SeekFile(h, 0, TFileOrigin::Current), 2);
  EXPECT_EQ(ReadFile(h, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "23");

  ASSERT_TRUE(TruncateFile(h, 4));
  TFileInfo info;
  ASSERT_TRUE(FileInfo(h, info));
  EXPECT_EQ(info.Size, 4);
  EXPECT_EQ(ReadFileAt(h, 4, buf, 1), 0);  // the end
  EXPECT_EQ(SeekFile(h, -1, TFileOrigin::Begin), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(SyncFile(h));
  EXPECT_TRUE(SetFileTimes(h, 1000000000, 5, 1500000000, 7));
  ASSERT_TRUE(FileInfo(h, info));
  EXPECT_EQ(info.WriteSeconds, 1500000000);
  EXPECT_EQ(info.WriteNanoseconds, 7);
  EXPECT_EQ(info.AccessSeconds, 1000000000);
  EXPECT_TRUE(CloseFile(h));
  EXPECT_EQ(Slurp(P("f")), "0123");
}

// A link is described itself or followed as asked; a folder's walk leaves
// its handle open for the calls that come after it.
TEST_F(FileHandle, LinksFoldersAndEntries) {
  Put(P("a"), "abc");
  ASSERT_TRUE(MakeFolder(P("sub"), 0700));
  ASSERT_EQ(::symlink("a", P("link").c_str()), 0);
  TFileInfo info;
  ASSERT_TRUE(PathInfo(P("link"), info, false));
  EXPECT_TRUE(info.IsLink);
  ASSERT_TRUE(PathInfo(P("link"), info, true));
  EXPECT_TRUE(info.IsRegular);
  EXPECT_EQ(info.Size, 3);

  int dir = OpenFile(Dir, ofRead | ofFolder);
  ASSERT_GE(dir, 0);
  std::vector<std::string> names;
  ASSERT_TRUE(FolderEntriesOf(dir, names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "link", "sub"}));
  ASSERT_TRUE(PathInfoAt(dir, "sub", info, false));
  EXPECT_TRUE(info.IsFolder);
  EXPECT_TRUE(RemoveFileAt(dir, "link"));
  EXPECT_FALSE(RemoveFileAt(dir, "sub"));  // a folder is not a file
  EXPECT_TRUE(SyncFile(dir));
  CloseFile(dir);

  EXPECT_TRUE(LinkPath(P("a"), P("b")));
  EXPECT_FALSE(RenamePathNoReplace(P("a"), P("b")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(RemoveFile(P("b")));
  EXPECT_TRUE(RenamePath(P("a"), P("c")));
  EXPECT_FALSE(RemoveFile(P("a")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Slurp(P("c")), "abc");
}

// A whole-file read answers what the name stands for without ever waiting on
// it, and replaces what the buffer held whatever its length was.
TEST_F(FileHandle, WholeFileReadsJudgeTheOpenHandle) {
  Put(P("a"), "abcdef");
  Put(P("empty"), "");
  ASSERT_TRUE(MakeFolder(P("sub"), 0700));
  ASSERT_EQ(::symlink("a", P("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);  // an open that waited would hang the test
  struct TCase {
    const char* Name;
    uint64_t Limit;
    TWholeFileRead Expected;
    const char* Content;
  } cases[] = {
      {"a", 6, TWholeFileRead::Read, "abcdef"},
      {"empty", 0, TWholeFileRead::Read, ""},
      {"a", 5, TWholeFileRead::TooLarge, ""},
      {"missing", 100, TWholeFileRead::Missing, ""},
      {"link", 100, TWholeFileRead::NotRegular, ""},
      {"sub", 100, TWholeFileRead::NotRegular, ""},
      {"fifo", 100, TWholeFileRead::NotRegular, ""},
  };
  for (const TCase& c : cases) {
    std::string content = "left over from a longer file";
    EXPECT_EQ(ReadRegularFile(P(c.Name), content, c.Limit), c.Expected) << c.Name;
    EXPECT_EQ(content, c.Content) << c.Name;
  }
  // Following links, the file a link leads to is judged the same way: a
  // link to a FIFO or to an endless device is not read either.
  ASSERT_EQ(::symlink("fifo", P("to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", P("to-zero").c_str()), 0);
  ASSERT_EQ(::symlink("missing", P("dangling").c_str()), 0);
  const TCase followed[] = {
      {"link", 100, TWholeFileRead::Read, "abcdef"},
      {"link", 5, TWholeFileRead::TooLarge, ""},
      {"to-fifo", 100, TWholeFileRead::NotRegular, ""},
      {"to-zero", 100, TWholeFileRead::NotRegular, ""},
      {"dangling", 100, TWholeFileRead::Missing, ""},
  };
  for (const TCase& c : followed) {
    std::string content = "left over from a longer file";
    EXPECT_EQ(ReadRegularFile(P(c.Name), content, c.Limit, nullptr, true), c.Expected) << c.Name;
    EXPECT_EQ(content, c.Content) << c.Name;
  }
  ASSERT_TRUE(SetPathMode(P("sub"), 0));
  std::string content;
  if (::geteuid() != 0) {  // the superuser passes every permission
    EXPECT_EQ(ReadRegularFile(P("sub/x"), content, 100), TWholeFileRead::Failed);
    EXPECT_EQ(errno, EACCES);
  }
  ASSERT_TRUE(SetPathMode(P("sub"), 0700));
}

// A whole-file read says which file it read: a reader that comes back later
// finds it still there, unless another file was put in place under the name
// (as a download renames its file over it), even one of the same bytes, or
// the file was written since.
TEST_F(FileHandle, AWholeFileReadSaysWhichFileItRead) {
  Put(P("a"), "abc");
  std::string content;
  TFileInfo read, now;
  ASSERT_EQ(ReadRegularFile(P("a"), content, 100, &read), TWholeFileRead::Read);
  ASSERT_TRUE(PathInfo(P("a"), now));
  EXPECT_TRUE(SameFileState(read, now));
  EXPECT_EQ(read.Size, 3);

  Put(P("b"), "abc");
  ASSERT_TRUE(RenamePath(P("b"), P("a")));
  ASSERT_TRUE(PathInfo(P("a"), now));
  EXPECT_FALSE(SameFileState(read, now));

  ASSERT_EQ(ReadRegularFile(P("a"), content, 100, &read), TWholeFileRead::Read);
  std::ofstream(P("a"), std::ios::binary | std::ios::app) << "d";
  ASSERT_TRUE(PathInfo(P("a"), now));
  EXPECT_FALSE(SameFileState(read, now));

  // A file refused for its size is described all the same.
  ASSERT_EQ(ReadRegularFile(P("a"), content, 1, &read), TWholeFileRead::TooLarge);
  EXPECT_EQ(read.Size, 4);
}

// A second handle takes the lock only once the first one is closed.
TEST_F(FileHandle, ExclusiveLockIsPerHandle) {
  Put(P("t"), "x");
  int a = OpenFile(P("t"), ofReadWrite), b = OpenFile(P("t"), ofRead);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_TRUE(LockFileExclusive(a));
  EXPECT_FALSE(LockFileExclusive(b));
  EXPECT_EQ(errno, EWOULDBLOCK);
  CloseFile(a);
  EXPECT_TRUE(LockFileExclusive(b));
  CloseFile(b);
}

TEST_F(FileHandle, WakeHandleAndWaitReadable) {
  int h = OpenWakeHandle();
  ASSERT_GE(h, 0);
  EXPECT_EQ(WaitReadable(h, 0), 0);
  EXPECT_TRUE(SignalWakeHandle(h));
  EXPECT_EQ(WaitReadable(h, -1), 1);
  CloseFile(h);
}

// The child starts in the folder asked for, with the arguments as given; its
// end is seen through the end handle and, without one, by polling its state.
TEST_F(FileHandle, SpawnWaitAndReap) {
  int pid = 0;
  ASSERT_EQ(SpawnProcess("sh", true, Dir, {"sh", "-c", "pwd > out; echo \"$1\" >> out", "sh", "a b"}, pid), 0);
  int end = ProcessEndHandle(pid);
  ASSERT_GE(end, 0);
  EXPECT_EQ(WaitProcessEnd(end, pid, 10000), 1);
  CloseFile(end);
  ReapChild(pid);
  std::string dir = Dir.substr(0, Dir.size() - 1);
  char real[4096];
  ASSERT_NE(::realpath(dir.c_str(), real), nullptr);
  EXPECT_EQ(Slurp(P("out")), std::string(real) + "\na b\n");

  ASSERT_EQ(SpawnProcess("/bin/sleep", false, "", {"sleep", "5"}, pid), 0);
  EXPECT_EQ(WaitProcessEnd(-1, pid, 30), 0);  // time-out, polled
  ::kill(pid, SIGKILL);
  EXPECT_EQ(WaitProcessEnd(-1, pid, -1), 1);
  ReapChild(pid);

  EXPECT_EQ(SpawnProcess(P("missing"), false, "", {"missing"}, pid), ENOENT);
  EXPECT_EQ(RunProgramFile("/bin/sh", {"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(RunProgramFile(P("missing"), {"missing"}), -1);
}

// The process id, kept once read, is a forked child's own there.
TEST(ProcessIdentity, AForkedChildHasItsOwnId) {
  ASSERT_EQ(ProcessId(), static_cast<uint32_t>(::getpid()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(ProcessId() == static_cast<uint32_t>(::getpid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ProcessId(), static_cast<uint32_t>(::getpid()));
}

// A stop signal blocked in the thread arrives through the handle, once; a
// SIGTERM is seen waiting until the handle gives it (SIGHUP stops nothing).
TEST(StopSignals, ArriveThroughTheHandle) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);
  int h = OpenStopSignalHandle();
  ASSERT_GE(h, 0);
  EXPECT_EQ(NextStopSignal(h), 0);
  ::raise(SIGHUP);
  EXPECT_FALSE(StopSignalPending());
  EXPECT_EQ(NextStopSignal(h), HangUpSignal());
  EXPECT_EQ(NextStopSignal(h), 0);
  ::raise(SIGTERM);
  EXPECT_TRUE(StopSignalPending());
  EXPECT_TRUE(StopSignalPending());  // looking leaves it there
  EXPECT_EQ(NextStopSignal(h), SIGTERM);
  EXPECT_FALSE(StopSignalPending());
  CloseFile(h);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Path and abstract names both reach the receiving socket whole.
TEST(LocalDatagram, ReachesPathAndAbstractSockets) {
  for (bool abstract : {false, true}) {
    std::string name = abstract ? "@qvtest-" + std::to_string(::getpid())
                                : ::testing::TempDir() + "qvsock-" + std::to_string(::getpid());
    int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (abstract) addr.sun_path[0] = '\0';
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0);
    EXPECT_TRUE(SendLocalDatagram(name, "READY=1"));
    char buf[32];
    ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "READY=1") << name;
    ::close(s);
    if (!abstract) ::unlink(name.c_str());
    EXPECT_FALSE(SendLocalDatagram(name, "READY=1")) << name;  // nobody listens
  }
  EXPECT_FALSE(SendLocalDatagram(std::string(200, 'x'), "x"));  // longer than a socket name
}

// A burst longer than the reader's queue waits for room instead of dropping
// what comes last (the "STOPPING=1" after a run of status lines); a reader
// that never reads fails the send after a short wait.
TEST(LocalDatagram, ABurstWaitsForASlowReaderAndNeverForAnAbsentOne) {
  std::string name = "@qvtest-burst-" + std::to_string(::getpid());
  int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.data(), name.size());
  addr.sun_path[0] = '\0';
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
            0);
  constexpr int kBurst = 100;  // well beyond the default queue of 10
  std::vector<std::string> got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the queue fills meanwhile
    char buf[32];
    while (static_cast<int>(got.size()) < kBurst) {
      ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n > 0) got.emplace_back(buf, static_cast<size_t>(n));
    }
  });
  int sent = 0;
  for (int i = 0; i < kBurst; ++i) sent += SendLocalDatagram(name, "M" + std::to_string(i)) ? 1 : 0;
  reader.join();
  EXPECT_EQ(sent, kBurst);
  ASSERT_EQ(got.size(), static_cast<size_t>(kBurst));
  EXPECT_EQ(got.back(), "M" + std::to_string(kBurst - 1));
  // Nobody reads now: once the queue is full a send gives up.
  bool allSent = true;
  for (int i = 0; i < 20 && allSent; ++i) allSent = SendLocalDatagram(name, "X");
  EXPECT_FALSE(allSent);
  ::close(s);
}

// A buffer far beyond what one request of the old kind handed out is
// filled to its end, and two fills differ.
TEST(RandomSource, FillsLargeBuffersWhole) {
  std::vector<unsigned char> a(100000, 0), b(100000, 0);
  ASSERT_TRUE(RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // The last kilobyte was written: 1,024 zero bytes by chance is impossible.
  EXPECT_TRUE(std::any_of(a.end() - 1024, a.end(), [](unsigned char c) { return c != 0; }));
  EXPECT_TRUE(RandomBytes(a.data(), 0));
}

}  // namespace
}  // namespace qv::platform
