// The 7z reader against archives that 7-Zip itself makes: every method and
// header form a packed journal may come in, and what a damaged or hostile
// archive must get instead of a crash or a huge allocation.
#include "base/unpack/sevenzip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sevenzip_tool.h"

namespace qv {
namespace {

std::string Extract(const std::vector<uint8_t>& archive, const std::u16string& password = u"", uint64_t limit = 0) {
  TMemSevenZipSource source(archive);
  std::vector<uint8_t> out;
  TVectorUnpackSink sink(out);
  SevenZipExtractFirst(source, password, sink, limit);
  return std::string(out.begin(), out.end());
}

std::string ErrorOf(const std::vector<uint8_t>& archive, const std::u16string& password = u"", uint64_t limit = 0) {
  try {
    Extract(archive, password, limit);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// Text that packs well but not to nothing, with every byte value in it.
std::string SampleText(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "<Cmd Id=\"" + std::to_string(i) + "\">" + char(i % 256) + "</Cmd>";
  text.resize(size);
  return text;
}

class SevenZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Maker.Available()) GTEST_SKIP() << test::k7zzMissing;
  }
  test::T7zMaker Maker;
};

TEST_F(SevenZipTest, ReadsTheFirstItemOfEveryFormJournalsComeIn) {
  const std::string text = SampleText(200000);
  struct Case {
    const char* Name;
    std::vector<std::string> Switches;
    std::u16string Password;
  };
  const std::vector<Case> cases = {
      {"LZMA, packed header", {"-m0=LZMA"}, u""},
      {"LZMA2, packed header", {"-m0=LZMA2"}, u""},
      {"LZMA, plain header", {"-m0=LZMA", "-mhc=off"}, u""},
      {"stored", {"-m0=Copy"}, u""},
      {"encrypted data", {"-m0=LZMA2", "-pSecret"}, u"Secret"},
      {"encrypted data and header", {"-m0=LZMA", "-pSecret", "-mhe=on"}, u"Secret"},
      {"encrypted, stored", {"-m0=Copy", "-pSecret"}, u"Secret"},
      {"non-ASCII password", {"-m0=LZMA2", "-pПароль", "-mhe=on"}, u"Пароль"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> switches = c.Switches;
    std::vector<uint8_t> archive = Maker.Pack({{"journal.xml", text}}, switches);
    EXPECT_EQ(Extract(archive, c.Password), text);
  }
}

TEST_F(SevenZipTest, TakesTheFirstOfSeveralItemsAndNothingOfAnEmptyOne) {
  // 7zz orders items by name; in a solid folder the first item is a part of
  // the folder's stream, with its own checksum.
  EXPECT_EQ(Extract(Maker.Pack({{"a.xml", "first"}, {"b.xml", "second"}}, {"-m0=LZMA"})), "first");
  EXPECT_EQ(Extract(Maker.Pack({{"a.xml", "first"}, {"b.xml", "second"}}, {"-m0=LZMA2", "-pP", "-mhe=on"}), u"P"),
            "first");
  EXPECT_EQ(Extract(Maker.Pack({{"a.xml", ""}}, {})), "");
}

TEST_F(SevenZipTest, RefusesAWrongOrMissingPassword) {
  std::vector<uint8_t> data = Maker.Pack({{"j.xml", SampleText(5000)}}, {"-m0=LZMA2", "-pRight"});
  std::vector<uint8_t> header = Maker.Pack({{"j.xml", SampleText(5000)}}, {"-m0=LZMA2", "-pRight", "-mhe=on"});
  for (const auto* archive : {&data, &header}) {
    EXPECT_EQ(ErrorOf(*archive, u"Wrong"), "Wrong password or damaged 7z archive");
    EXPECT_EQ(ErrorOf(*archive, u""), "Wrong password or damaged 7z archive");
  }
}

TEST_F(SevenZipTest, RefusesDataBeyondTheLimitBeforeUnpackingThem) {
  std::vector<uint8_t> archive = Maker.Pack({{"j.xml", std::string(1 << 20, 'x')}}, {"-m0=LZMA2", "-mhc=off"});
  EXPECT_LT(archive.size(), 4096u);
  EXPECT_EQ(ErrorOf(archive, u"", 1000), "Unpacked data exceed the limit of 1000 bytes");
  EXPECT_EQ(Extract(archive, u"", 1 << 20).size(), size_t(1) << 20);
}

TEST_F(SevenZipTest, ReportsDamageInsteadOfReadingIt) {
  const std::vector<uint8_t> good = Maker.Pack({{"j.xml", SampleText(3000)}}, {"-m0=LZMA"});
  ASSERT_GT(good.size(), 64u);
  // Every single flipped byte, every cut: an error or the right text, never a
  // crash; the checksums leave no damaged text through.
  const std::string text = SampleText(3000);
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0x5A;
    std::string error = ErrorOf(bad);
    if (error == "(no error)") {
      EXPECT_EQ(Extract(bad), text) << "byte " << i;
    }
  }
  for (size_t cut : {size_t(0), size_t(6), size_t(31), size_t(32), good.size() / 2, good.size() - 1}) {
    std::vector<uint8_t> shorter(good.begin(), good.begin() + long(cut));
    EXPECT_NE(ErrorOf(shorter), "(no error)") << "cut at " << cut;
  }
  EXPECT_EQ(ErrorOf({'P', 'K', 3, 4}), "Not a 7z archive");
  std::vector<uint8_t> xml(40, ' ');
  std::memcpy(xml.data(), "<?xml version=\"1.0\"?>", 21);
  EXPECT_EQ(ErrorOf(xml), "Not a 7z archive");
}

}  // namespace
}  // namespace qv
