#include "db/udb/udbcodec.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "db/udb/udbconst.h"

namespace qv {
namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

TEST(UdbCodec, KeyedEncodeDecodeRoundTripsEveryLengthShape) {
  std::mt19937 rng(7);
  const std::vector<size_t> lengths = {0, 1, 2, 3, 6, 7, 8, 9, 13, 14, 15, 16, 17, 63, 64, 65, 511, 512, 4096, 0xC000};
  for (const std::string pw : {"", "a", "secret", "a much longer password than thirteen characters"}) {
    TUdbKeyedCodec c;
    c.SetKey(pw);
    for (size_t n : lengths) {
      // Region inside a larger buffer: bytes outside start..end stay put.
      std::vector<uint8_t> buf(n + 10);
      for (auto& b : buf) b = uint8_t(rng());
      const std::vector<uint8_t> orig = buf;
      c.Encode(buf.data(), uint16_t(n + 5), 5);
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 5, orig.begin()));
      EXPECT_TRUE(std::equal(buf.end() - 5, buf.end(), orig.end() - 5));
      if (n > 16) {
        EXPECT_NE(buf, orig) << n;
      }
      c.Decode(buf.data(), uint16_t(n + 5), 5);
      EXPECT_EQ(buf, orig) << "password '" << pw << "' length " << n;
    }
  }
}

TEST(UdbCodec, Checksums) {
  TUdbPlainCodec plain;
  TUdbKeyedCodec keyed;
  keyed.SetKey("whatever");
  uint8_t one[1] = {0x01};
  uint8_t words[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(plain.Checksum(words, 5, 0), 0x5343);
  EXPECT_EQ(plain.Checksum(words, 0, 0), 0x5343);
  EXPECT_EQ(keyed.Checksum(one, 0, 0), 0xABCD);
  EXPECT_EQ(keyed.Checksum(one, 1, 0), 0xABCE);
  EXPECT_EQ(keyed.Checksum(words, 5, 0), uint16_t(0xABCD + 0x0201 + 0x0403 + 0x05));
  std::vector<uint8_t> ff(4, 0xFF);
  EXPECT_EQ(keyed.Checksum(ff.data(), 4, 0), uint16_t(0xABCD + 0xFFFF + 0xFFFF));
  EXPECT_EQ(plain.Identifier(), 0);
  EXPECT_EQ(keyed.Identifier(), 1);
}

TEST(UdbCodec, KeyDerivation) {
  TUdbKeyedCodec a, b, c, d;
  a.SetKey("0123456789abcXYZ");
  b.SetKey("0123456789abcQRS");
  EXPECT_EQ(Hex(a.Key(), 13), Hex(b.Key(), 13));  // only 13 characters count
  // A short password is padded with (length·3 + offset) characters.
  std::string padded = "abc";
  while (padded.size() < 13) padded.push_back(char((padded.size() * 3 + udbconst::kPadOffset) & 0xFF));
  c.SetKey("abc");
  d.SetKey(padded);
  EXPECT_EQ(Hex(c.Key(), 13), Hex(d.Key(), 13));
  // A 129th character is cut before anything else.
  TUdbKeyedCodec e, f;
  e.SetKey(std::string(128, 'x') + "y");
  f.SetKey(std::string(128, 'x'));
  EXPECT_EQ(Hex(e.Key(), 13), Hex(f.Key(), 13));
}

// These vectors freeze the codec's constants: files written by one build must
// open in every later one.
TEST(UdbCodec, GoldenVectors) {
  TUdbKeyedCodec c;
  c.SetKey("secret");
  EXPECT_EQ(Hex(c.Key(), 13), "13abb35b634b032a32b80a0afa");
  uint8_t buf[23];
  for (int i = 0; i < 23; ++i) buf[i] = uint8_t(i * 7 + 1);
  c.Encode(buf, 23, 0);
  EXPECT_EQ(Hex(buf, 23), "502154db08da60cba24fd1261263cc0bd9c6062e829455");
  TUdbKeyedCodec zero;  // the zeroed key of a codec never given a password
  uint8_t z[16] = {};
  zero.Encode(z, 16, 0);
  EXPECT_EQ(Hex(z, 16), "004c0000b4004c00b400004c00b44c5a");
}

TEST(UdbCodec, PasswordScrambling) {
  const std::string plain = "Kitchen#42";
  const std::string stored = UdbScramblePassword(plain);
  EXPECT_NE(stored, plain);
  EXPECT_EQ(UdbDescramblePassword(stored), plain);
  // Byte at position i: (b + i) xor mask.
  const std::string one(1, char(0x10));
  EXPECT_EQ(uint8_t(UdbDescramblePassword(one)[0]), uint8_t((0x10 + 1) ^ udbconst::kDescramblerMask));
  EXPECT_EQ(UdbDescramblePassword(""), "");
}

TEST(UdbCodec, DefaultPasswordComesFromOutsideOrSelectsIdentity) {
  EXPECT_EQ(UdbDefaultPassword(""), "**PLAINRUN**");
  EXPECT_EQ(UdbDefaultPassword(UdbScramblePassword("from-config")), "from-config");

  // From the first line of a secret file, through the one reader of secrets.
  const std::string dir = ::testing::TempDir() + "udbpw." + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/udb.pw";
  std::ofstream(file, std::ios::binary) << UdbScramblePassword("from-file") << "\r\nsecond line\n";
  ::chmod(file.c_str(), 0600);
  platform::TSecret password;
  std::string error;
  ASSERT_TRUE(LoadUdbDefaultPasswordFile(file, password, error)) << error;
  EXPECT_EQ(password, "from-file");
  // Refused when others may read it; the password stays as it was.
  ::chmod(file.c_str(), 0644);
  EXPECT_FALSE(LoadUdbDefaultPasswordFile(file, password, error));
  EXPECT_NE(error.find("group or others"), std::string::npos) << error;
  EXPECT_EQ(password, "from-file");
  // An empty first line holds no password.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "\n";
  ::chmod(file.c_str(), 0600);
  EXPECT_FALSE(LoadUdbDefaultPasswordFile(file, password, error));
  EXPECT_EQ(error, file + " holds no password");
  std::filesystem::remove_all(dir);
}

TEST(UdbCodec, AqtimeSwitchSelectsTheIdentityCodec) {
  UdbReadCommandLine({"-desktop", "/AQTime"});
  EXPECT_TRUE(UdbPlainCodecSwitch());
  EXPECT_EQ(NewUdbCodec()->Identifier(), 0);
  UdbReadCommandLine({"aqtime", "-aqtimes"});
  EXPECT_FALSE(UdbPlainCodecSwitch());
  EXPECT_EQ(NewUdbCodec()->Identifier(), 1);
}

}  // namespace
}  // namespace qv
