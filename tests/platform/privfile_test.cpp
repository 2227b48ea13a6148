// The one reader of secret files: every refusal names its reason, and a
// refused file is never read. The secret type never shows its bytes.
#include "platform/privfile.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets an empty folder of its own. The process id in the name keeps test processes
// running side by side apart, and tests within one process use the same path in turn, so it is
// cleared both before and after each.
class SecretFile : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("qv_secret_" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const std::string p = (Dir / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its mode changes. The mode is set by chmod because the umask would alter one given at
    // creation: 0602 could lose its write bit.
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }
  fs::path Dir;
};

TEST_F(SecretFile, AFileOfItsOwnerAloneIsReadWhole) {
  const std::string p = Write("key", "s3cret\r\n");
  TSecret s;
  TSecretFileResult r = ReadSecretFile(p, s);
  ASSERT_TRUE(r) << r.Error;
  EXPECT_EQ(s.Reveal(), "s3cret\r\n");
  s.TrimLineEnd();
  EXPECT_EQ(s.Reveal(), "s3cret");
  // A file of exactly the limit is read; one byte more is not.
  const std::string full = Write("full", std::string(64, 'k'));
  // The limit is inclusive: 64 bytes pass at 64 and fail at 63. The secret still holds the 64
  // bytes of this read when the refused one starts, so finding it empty afterwards shows that a
  // refusal clears it.
  EXPECT_TRUE(ReadSecretFile(full, s, 64));
  EXPECT_EQ(s.Size(), 64u);
  EXPECT_EQ(ReadSecretFile(full, s, 63).Fault, TSecretFileFault::TooLarge);
  EXPECT_TRUE(s.Empty());  // nothing of a refused file is kept
}

TEST_F(SecretFile, EveryRefusalNamesItsReason) {
  struct TCase {
    const char* Name;
    // Runs inside the loop, so each file is made just before its own read. The cases share one
    // folder and therefore need distinct file names.
    std::function<std::string()> Make;  // the path to read
    TSecretFileFault Fault;
    std::string Error;  // what the reason says after the path
  } cases[] = {
      {"missing", [&] { return (Dir / "none").string(); }, TSecretFileFault::Unreadable, ""},
      {"fifo",
       [&] {
         const std::string p = (Dir / "fifo").string();
         ::mkfifo(p.c_str(), 0600);  // no writer: an open that blocked would hang here
         return p;
       },
       TSecretFileFault::NotRegular, " is not a regular file"},
      {"folder", [&] { return Dir.string(); }, TSecretFileFault::NotRegular, " is not a regular file"},
      {"link",
       [&] {
         // The target would pass by itself, with mode 0600 and the same owner, so only the link
         // can cause the refusal.
         const std::string target = Write("target", "key");
         const std::string p = (Dir / "link").string();
         fs::create_symlink(target, p);
         return p;
       },
       TSecretFileFault::Link, " is a symbolic link, not the file itself"},
      {"huge",
       [&] {
         const std::string p = Write("huge", "");
         fs::resize_file(p, 1u << 30);  // sparse: a gigabyte that takes no room
         return p;
       },
       TSecretFileFault::TooLarge, " is larger than 65536 bytes"},
      {"group-readable", [&] { return Write("g", "key", 0640); }, TSecretFileFault::OpenToOthers,
       " may be read or written by group or others"},
      {"world-writable", [&] { return Write("o", "key", 0602); }, TSecretFileFault::OpenToOthers,
       " may be read or written by group or others"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string p = c.Make();
    // Starts non-empty so that the check for an empty secret below can fail.
    TSecret s("left over");
    TSecretFileResult r = ReadSecretFile(p, s);
    EXPECT_EQ(r.Fault, c.Fault);
    EXPECT_FALSE(r);
    EXPECT_TRUE(s.Empty());
    // An empty Error marks the case where the system gives the reason: only the start of the
    // message is compared, as the rest is the system's wording, and an errno must come with it.
    if (c.Error.empty()) {
      EXPECT_EQ(r.Error.rfind("cannot read " + p + ": ", 0), 0u) << r.Error;
      EXPECT_NE(r.Errno, 0);
    } else {
      EXPECT_EQ(r.Error, p + c.Error);
    }
  }
}

TEST_F(SecretFile, AFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string p = Write("theirs", "key");
  // The mode stays 0600, so the owner is the only thing wrong with this file. Root could open it
  // anyway, which means the refusal comes from the ownership check and not from the system.
  ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  TSecret s;
  TSecretFileResult r = ReadSecretFile(p, s);
  EXPECT_EQ(r.Fault, TSecretFileFault::OtherOwner);
  EXPECT_EQ(r.Error, p + " belongs to another user");
}

TEST(Secret, ComparesCopiesMovesAndWipes) {
  TSecret a("abc");
  TSecret b = a;
  EXPECT_EQ(a, b);
  // One secret of equal length that differs in the last byte, then a longer one that begins with
  // the same bytes.
  EXPECT_FALSE(a == TSecret("abd"));
  EXPECT_FALSE(a == TSecret("abcd"));
  TSecret c = std::move(b);
  EXPECT_TRUE(b.Empty());  // NOLINT(bugprone-use-after-move): a moved secret is left empty
  EXPECT_EQ(c.Reveal(), "abc");
  c = TSecret("other");
  EXPECT_EQ(c.Reveal(), "other");
  c.Clear();
  EXPECT_TRUE(c.Empty());
  // Two line ends of different kinds: trimming goes on until neither \r nor \n is left at the end.
  TSecret lines("k\n\r\n");
  lines.TrimLineEnd();
  EXPECT_EQ(lines.Reveal(), "k");
}

TEST(Secret, WipeMemoryOverwritesTheBytes) {
  char buffer[8] = {'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
  WipeMemory(buffer, sizeof buffer);
  for (char ch : buffer) EXPECT_EQ(ch, '\0');
}

// The flag belongs to the whole process and is not restored here, so tests that run later in the
// same process are not dumpable either.
TEST(Secret, AProcessHoldingAKeyIsNotDumpable) {
  ASSERT_TRUE(KeepSecretsFromDumps());
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace qv::platform
