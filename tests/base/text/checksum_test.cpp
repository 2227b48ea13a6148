#include "base/text/checksum.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/object/oserror.h"
#include "base/object/streams.h"

namespace qv {
namespace {

// The check values of both CRCs, and a value continued across pieces.
TEST(Checksum, CheckValuesInPieces) {
  EXPECT_EQ(CRC32C("123456789"), 0xE3069283u);
  EXPECT_EQ(CRC32C(""), 0u);
  EXPECT_EQ(CRC32C("56789", CRC32C("1234")), 0xE3069283u);
}

// A file and a stream read in blocks give the value of all their bytes,
// whatever the stream's position; a missing file raises the system error.
TEST(Checksum, FilesAndStreamsAcrossBlocks) {
  std::string dir = (std::filesystem::temp_directory_path() / "qv_checksum_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  for (const std::string& bytes : {big, std::string()}) {
    const std::string file = dir + "/f.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(FileCRC32C(file), CRC32C(bytes));
    TStringStream stream;
    stream.WriteString(bytes);
    EXPECT_EQ(StreamCRC32C(stream), CRC32C(bytes));
  }
  try {
    FileCRC32C(dir + "/missing");
    ADD_FAILURE() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, ENOENT);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv
