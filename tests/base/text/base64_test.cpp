/*
 * Checks that Base64 encoding and decoding undo each other, and that decoding skips line breaks
 * and blanks but raises EConvertError for malformed text.
 */
#include "base/text/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "base/object/sysutils.h"

namespace qv {
namespace {

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << "length " << i;
    // Since 7 is odd, i * 7 modulo 256 takes each byte value once in 256 steps.
    bytes += static_cast<char>(i * 7);
  }
  EXPECT_EQ(Base64Encode("Ma"), "TWE=");
  EXPECT_EQ(Base64Encode("M"), "TQ==");
}

TEST(Base64, SkipsLineBreaksAndBlanksAsWritersWrapLongTexts) {
  EXPECT_EQ(Base64Decode("SGVs\r\nbG8g\n d29y\tbGQ=\r\n"), "Hello world");
}

TEST(Base64, RefusesWhatIsNotBase64) {
  for (const char* text : {"SGVs!G8=", "TQ==TQ==", "T", "TQ==="}) {
    EXPECT_THROW(Base64Decode(text), EConvertError) << text;
  }
}

}  // namespace
}  // namespace qv
