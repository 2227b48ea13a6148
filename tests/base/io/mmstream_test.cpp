/*
 * Drives the stream classes through their common read, write, seek and size calls, first those
 * that keep their data in memory, then those that keep it in a file behind a cached window. The
 * memory tests pin down exact capacities and the errors raised when a block cannot be had or
 * resized. The cache tests share a fixture that points the global TempFolder at a folder of this
 * process, so they can look at what has reached the disk and when.
 */
#include "base/io/mmstream.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <vector>

#include "base/object/assertion.h"
#include "base/io/qvfileut.h"

namespace qv {
namespace {

TEST(StreamBase, ReadBufferAndWriteBufferFailOnShortTransfers) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char buf[4] = {};
  // From position 1 of 3 just two bytes are left, so a request for three is short and raises
  // instead of returning a count.
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
  char fixed[2];
  tFixedMemStream f(fixed, 2);
  EXPECT_THROW(f.WriteBuffer("abc", 3), Exception);
  s.SetPosition(0);
  TStringStream out;
  // A count of 0 asks for the whole source, here 3 bytes.
  EXPECT_EQ(out.CopyFrom(s, 0), 3);
  EXPECT_EQ(out.DataString(), "abc");
}

TEST(MemStream, GrowsInSixteenKilobyteStepsAndShrinksBelowTwoThirds) {
  TMemStream s;
  s.SetSize(1);
  EXPECT_EQ(s.Capacity(), 16384);
  s.SetSize(20000);
  // 20000 bytes need two steps of 16384.
  EXPECT_EQ(s.Capacity(), 32768);
  s.SetSize(100);
  // 100 is far below two thirds of 32768, so the block goes back to one step.
  EXPECT_EQ(s.Capacity(), 16384);
  s.SetSize(70000);  // above the capacity and below 1.5 x request: the headroom is taken
  // Six steps of 16384; the 70000 bytes alone would fit into five.
  EXPECT_EQ(s.Capacity(), 98304);
  s.SetSize(0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Handle(), nullptr);
}

TEST(MemStream, HandleHandOverKeepsTheData) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 10);
  std::memcpy(GlobalLock(h), "0123456789", 10);
  GlobalUnlock(h);
  // The second argument is the length of the data, not of the block: 4 of the 10 bytes count as
  // content.
  auto s = TMemStream::CreateOnHandle(h, 4);
  EXPECT_EQ(s->AsString(), "0123");
  s->SetPosition(4);
  s->WriteBuffer("XYZ", 3);
  // The stream object is given up here and the memory passes to the caller, who has to free it.
  HGLOBAL back = TMemStream::ReleaseHandle(std::move(s));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(GlobalToStr(back, 7), "0123XYZ");
  GlobalFree(back);
  EXPECT_EQ(TMemStream::ReleaseHandle(nullptr), nullptr);
}

TEST(MemStream, FailedGrowthKeepsMemoryAndRetriesWithoutRealWaiting) {
  // Sleeping moves this clock at once, so the retries take no real time.
  struct TSleepCountingClock : platform::TManualClock {
    // Moving the clock by the length of the wait lets a loop that watches the time still reach its
    // limit.
    void SleepMs(int64_t ms) override { ++Sleeps, Advance(ms); }
    int Sleeps = 0;
  };
  static TSleepCountingClock clock;
  platform::TScopedClock scope(clock);
  TMemStream s;
  s.WriteBuffer("abc", 3);
  try {
    // 2^62 bytes can never be had, so each retry fails as well.
    s.SetSize(int64_t(1) << 62);
    FAIL() << "no exception";
  } catch (const EReallocException& e) {
    // 16384 is the capacity that the three bytes already hold. Just the start of the message is
    // compared, which leaves the requested size open.
    EXPECT_EQ(std::string(e.what()).rfind("Stream Memory realloc (from 16384 to ", 0), 0u) << e.what();
  }
  EXPECT_EQ(clock.Sleeps, 10);  // 500 ms steps up to 5 s
  EXPECT_EQ(s.AsString(), "abc");
}

TEST(HeapMemStream, KeepsBlockPlusHeaderAtSixteenKilobyteMultiples) {
  tHeapMemStream s;
  s.SetSize(1);
  // 16384 less 4 bytes of header. The next capacities follow the same sum: 32768 - 4 and 49152 -
  // 4.
  EXPECT_EQ(s.Capacity(), 16380);
  // One byte more than the first block can hold, which forces the next step.
  s.SetSize(16381);
  EXPECT_EQ(s.Capacity(), 32764);
  s.SetSize(40000);
  EXPECT_EQ(s.Capacity(), 49148);
  s.SetSize(10);
  // Unlike TMemStream, this stream keeps its block when it gets smaller; size 0 releases it.
  EXPECT_EQ(s.Capacity(), 49148);
  s.SetSize(0);
  EXPECT_EQ(s.Capacity(), 0);
  try {
    s.SetSize(int64_t(1) << 62);
    FAIL();
  } catch (const EReallocException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("tHeapMemStream memory alloc (", 0), 0u) << e.what();
  }
}

TEST(ToolMemoryStream, AddsHalfOnceItHoldsData) {
  TToolMemoryStream s;
  s.SetSize(100);
  EXPECT_EQ(s.Capacity(), 8192);
  s.SetSize(10000);  // 15000 rounded up to 8 KB
  EXPECT_EQ(s.Capacity(), 16384);
}

TEST(FixedMemStream, RefusesSizing) {
  char buf[10];
  tFixedMemStream s(buf, 10);
  // Filling the buffer to its last byte is allowed; the single byte after that would need a larger
  // one.
  EXPECT_EQ(s.Write("0123456789", 10), 10);
  try {
    s.Write("x", 1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Fixed stream does not allow sizing");
    // The exact class matters here, since the catch clause would also take a derived one.
    EXPECT_EQ(e.ClassName(), "Exception");
  }
  EXPECT_THROW(s.SetSize(5), Exception);
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_THROW(tFixedMemStream(buf, -1), EAssertionFailed);
}

TEST(StringStream, OverwritesInPlaceOrEndsAtTheWrite) {
  // Two classes whose names differ in the case of one letter: this one overwrites and keeps the
  // tail "ef", while TStringStream below drops everything after the written part.
  tStringStream s("abcdef");
  s.SetPosition(2);
  s.WriteString("XY");
  EXPECT_EQ(s.DataString(), "abXYef");
  s.SetPosition(2);
  s.WriteString("XYZWV");
  EXPECT_EQ(s.DataString(), "abXYZWV");
  TStringStream plain("abcdef");
  plain.SetPosition(2);
  plain.WriteString("XY");
  EXPECT_EQ(plain.DataString(), "abXY");
}

TEST(TransportStreams, InterfacesForwardToTheStreamAndAreNotCounted) {
  TMemStream mem;
  ITransportStream* t = GetTransportStream(&mem);
  ASSERT_NE(t, nullptr);
  // The constant -1 says that references are not counted: the interface lives as long as the
  // stream object, and releasing it frees nothing.
  EXPECT_EQ(t->_AddRef(), -1);
  EXPECT_EQ(t->_Release(), -1);
  EXPECT_EQ(t->Write("hello", 5), 5);
  EXPECT_EQ(t->Seek(1, 0), 1);
  char buf[4] = {};
  EXPECT_EQ(t->Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "ell");
  t->SetSize(2);
  EXPECT_EQ(mem.AsString(), "he");

  TTempOwnFileCacheStream cache("TRS");
  ITransportStream64* t64 = cache.TransportStream64();
  EXPECT_EQ(t64->Write("abcdef", 6), 6);
  // Origin 2 counts from the end: 6 - 2 = 4.
  EXPECT_EQ(t64->Seek(int64_t(-2), 2), 4);
  t64->SetSize(int64_t(5));
  EXPECT_EQ(cache.Size(), 5);
  EXPECT_EQ(GetTransportStream(&cache), cache.TransportStream());
  TStringStream plain;
  // A stream that offers no transport interface yields null, so callers have to check.
  EXPECT_EQ(GetTransportStream(&plain), nullptr);
}

TEST(StreamHelpers, ReadShortString) {
  TMemoryStream s;
  std::string text = "x";
  // On an empty stream the old text "x" must be cleared, and no read error may come out.
  ReadShortString(&s, text);
  EXPECT_EQ(text, "");
  // The first byte is the length, 3, and the characters follow it.
  s.WriteBuffer("\3abc", 4);
  s.SetPosition(0);
  ReadShortString(&s, text);
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(StreamAtEnd(s));
  ReadShortString(nullptr, text);
  EXPECT_EQ(text, "");
}

class CacheStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("qvcache-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    TempFolder = dir.string();
  }
  void TearDown() override {
    // TempFolder is global and would otherwise point later tests at a folder that is gone.
    TempFolder.clear();
    std::filesystem::remove_all(dir);
  }
  static std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // Adding i / 1000 breaks the 256-byte cycle of i * 7, so data from a wrong offset is likely to
    // show. Byte 1000 is 7001 modulo 256 = 89.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 1000);
    return v;
  }
  std::filesystem::path dir;
};

TEST_F(CacheStreamTest, WritesWholeWindowsAndReadsThemBack) {
  std::string name = (dir / "data.bin").string();
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const int64_t mb = TCacheStream::kWindow;
  auto data = Pattern(3 * mb);
  {
    // The inner block ends the stream's life before the last size check, because what is still
    // cached reaches the file when the stream is destroyed.
    TOwnFileCacheStream s(fd, 0);
    s.WriteBuffer(data.data(), 3 * mb);
    // The third window is full too but still in memory, so the file lags behind the stream's size.
    EXPECT_EQ(std::filesystem::file_size(name), uint64_t(2 * mb));  // two windows written back
    s.SetPosition(0);
    std::vector<uint8_t> back(3 * mb);
    s.ReadBuffer(back.data(), 3 * mb);
    EXPECT_EQ(back, data);
    // A seek past the end stops at the end instead of leaving a gap.
    EXPECT_EQ(s.Seek(5 * mb, soBeginning), 3 * mb);
    s.SetSize(mb + 10);  // cut inside the second window
    // The position was at 3 * mb and is pulled back to the new end.
    EXPECT_EQ(s.Position(), mb + 10);
    s.SetSize(mb + 20);  // grown again: the new bytes read as zeros
    s.SetPosition(mb + 5);
    uint8_t tail[15];
    // Reading starts at mb + 5, so tail[4] is the last byte kept by the cut and tail[5] the first
    // one added by the growth. Old data behind the cut must not come back.
    s.ReadBuffer(tail, 15);
    EXPECT_EQ(tail[4], data[mb + 9]);
    EXPECT_EQ(tail[5], 0);
    EXPECT_EQ(tail[14], 0);
  }
  EXPECT_EQ(std::filesystem::file_size(name), uint64_t(mb + 20));
}

TEST_F(CacheStreamTest, TemporaryStreamTouchesTheDiskOnlyBeyondOneWindow) {
  auto data = Pattern(2 * TCacheStream::kWindow + 5);
  {
    TTempOwnFileCacheStream small("SNP");
    small.WriteBuffer(data.data(), 100);
    small.SetPosition(0);
    uint8_t back[100];
    small.ReadBuffer(back, 100);
    EXPECT_EQ(0, std::memcmp(back, data.data(), 100));
    small.SetSize(300);  // sized without a file
    EXPECT_EQ(small.Size(), 300);
    EXPECT_FALSE(small.HasFile());
  }
  // While the data fits into one window not even the folder is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "qv7streams"));

  TTempOwnFileCacheStream big("SNP");
  big.WriteBuffer(data.data(), int64_t(data.size()));
  EXPECT_TRUE(big.HasFile());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "qv7streams").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The file lost its name right after it was opened; the open descriptor keeps it usable, and
  // nothing is left behind if the process dies.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "qv7streams"));  // unlinked at once
  big.SetPosition(0);
  std::vector<uint8_t> back(data.size());
  big.ReadBuffer(back.data(), int64_t(back.size()));
  EXPECT_EQ(back, data);
}

// Another account holds the shared stream folder's name (a link it planted,
// or its own folder): nothing goes there, and the streams use a private
// folder of a unique name beside it, the same one each time.
TEST_F(CacheStreamTest, AForeignStreamFolderIsLeftAloneForAPrivateOne) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  struct TCase {
    const char* Name;
    std::function<bool()> Plant;
  } cases[] = {
      {"a link", [&] { return fs::create_directory_symlink(elsewhere, dir / "qv7streams"), true; }},
      {"another account's folder",
       [&] {
         if (::geteuid() != 0) return false;  // only root can give a folder away
         fs::create_directory(dir / "qv7streams");
         return ::chown((dir / "qv7streams").c_str(), 65534, 65534) == 0;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir / "qv7streams");
    // A case that cannot be set up without root is passed over, not failed.
    if (!c.Plant()) continue;
    auto data = Pattern(TCacheStream::kWindow + 5);
    // The second round must find the private folder of the first one again instead of making
    // another.
    for (int round = 0; round < 2; ++round) {
      TTempOwnFileCacheStream s("SNP");
      s.WriteBuffer(data.data(), int64_t(data.size()));
      ASSERT_TRUE(s.HasFile());
      std::vector<uint8_t> back(data.size());
      s.SetPosition(0);
      s.ReadBuffer(back.data(), int64_t(back.size()));
      EXPECT_EQ(back, data);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (!fs::is_symlink(dir / "qv7streams")) {
      EXPECT_TRUE(fs::is_empty(dir / "qv7streams"));
    }
    std::vector<fs::path> own;
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("qv7streams-", 0) == 0) own.push_back(e.path());
    // The folder made for the first case is still there in the second, so a count of one holds
    // across rounds and cases.
    ASSERT_EQ(own.size(), 1u);
    struct stat st {};
    // lstat does not follow links, so a link to a folder would fail the next check.
    ASSERT_EQ(::lstat(own[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST_F(CacheStreamTest, FileErrorsRaiseCsError) {
  std::string name = (dir / "ro.bin").string();
  int fd = ::open(name.c_str(), O_RDONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  TOwnFileCacheStream s(fd, 0);
  // The descriptor is read-only, yet this passes: three bytes stay in the window, and the error
  // comes up when Flush writes them.
  s.WriteBuffer("abc", 3);
  try {
    s.Flush();
    FAIL();
  } catch (const csError& e) {
    EXPECT_EQ(std::string(e.what()), "Can not write cached file. Win err=" + std::to_string(EBADF));
  }
  // The data still counts as unwritten after the failure, so it is not silently taken for saved.
  EXPECT_TRUE(s.Dirty());
}

}  // namespace
}  // namespace qv
