/*
 * Checks a reference-counted stream holder and the helpers that save a stream to disk and list
 * files by wildcard. The holder takes over a raw stream pointer, hands out raw memory for a memory
 * stream and throws for a string stream. The file test works in a directory named after the
 * process id and removes it before and after.
 */
#include "base/io/tempstream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/object/assertion.h"
#include "base/file_text.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(TempStream, OwnsItsStreamAndHandsOutTheMemory) {
  auto* m = new TMemoryStream;
  m->Write("hello", 5);
  {
    TIntfPtr<ITempStream> t(new TTempStream(m));
    EXPECT_EQ(t->GetSize(), 5);
    // The five bytes written left the position at 5. GetStream keeps it, while GetStreamFromStart
    // rewinds.
    EXPECT_EQ(t->GetStream()->Position(), 5);
    EXPECT_EQ(t->GetStreamFromStart()->Position(), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(t->RAWPTR()), 5), "hello");
    EXPECT_EQ(StreamToString(*m), "hello");
  }  // the stream goes with the last reference
  TIntfPtr<ITempStream> sized(new TTempStream(new TMemoryStream, 64));
  EXPECT_EQ(sized->GetSize(), 64);
  TIntfPtr<ITempStream> text(new TTempStream(new TStringStream("abc")));
  try {
    text->RAWPTR();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TTempStream.RAWPTR: unable to load RAWPTR");
  }
}

TEST(TempStream, SaveToFileAndFindFiles) {
  fs::path dir = fs::temp_directory_path() / ("qv_tempstream_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  TMemoryStream m;
  m.Write("content", 7);
  // The save must write all 7 bytes although the position is 3, and put the position back.
  m.SetPosition(3);
  std::string out = (dir / "a.tx1").string();
  SaveStreamToFile(m, out);
  EXPECT_EQ(m.Position(), 3);
  EXPECT_EQ(filetest::ReadAll(out), "content");
  SaveStreamToFile(m, (dir / "a.tx2").string());
  SaveStreamToFile(m, (dir / "b.log").string());
  // FindFiles replaces what the list held, also when nothing matches.
  std::vector<std::string> list{"stale"};
  EXPECT_EQ(FindFiles(dir.string() + "/a.tx?", &list), 2);
  EXPECT_EQ(list, (std::vector<std::string>{(dir / "a.tx1").string(), (dir / "a.tx2").string()}));
  EXPECT_EQ(FindFiles(dir.string() + "/none.*", &list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_THROW(FindFiles("*", nullptr), EAssertionFailed);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
