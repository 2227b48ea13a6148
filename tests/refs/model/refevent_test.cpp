/*
 * Checks the binary form of a TRefEventUserInfo. Records are built through its constructors,
 * written to a string stream and compared with hand-made bytes, then read back into a fresh
 * object. The layout is a length-prefixed source, a type byte, a little-endian data version and
 * ident, then fields that depend on the event type. Malformed input must fail and leave the target
 * unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/errors/errors.h"
#include "base/object/streams.h"
#include "refs/model/refevent.h"

namespace qv {
namespace {

std::string Bytes(const TRefEventUserInfo& e) {
  TStringStream s("");
  e.WriteToStream(s);
  return s.DataString();
}

bool ReadBytes(TRefEventUserInfo& e, const std::string& bytes) {
  TStringStream s(bytes);
  return e.ReadFromStream(s);
}

TEST(RefEventTest, RunProcRecordIsWrittenByteForByteAndReadBack) {
  const char payload[] = {'\x01', '\x02', '\x03'};
  TRefEventUserInfo e(nullptr, 3, payload, 0x01020304, "ST1", 7);
  // Four different bytes, so a wrong byte order in the written version would show.
  e.DataVersion = 0x0A0B0C0D;
  // Lengths are passed explicitly where a literal holds zero bytes, since construction from a
  // plain literal would stop at the first one.
  const std::string want = std::string("\x03ST1\x02", 5) + "\x0D\x0C\x0B\x0A" + "\x04\x03\x02\x01" +
                           std::string("\x07\x00", 2) + std::string("\x03\x00\x00\x00", 4) + "\x01\x02\x03";
  EXPECT_EQ(Bytes(e), want);

  TRefEventUserInfo r;
  ASSERT_TRUE(ReadBytes(r, want));
  EXPECT_EQ(r.Source, "ST1");
  EXPECT_EQ(r.EventType, seCollectionRunProc);
  EXPECT_EQ(r.DataVersion, 0x0A0B0C0Du);
  EXPECT_EQ(r.Ident, 0x01020304);
  EXPECT_EQ(r.ProcNumber, 7);
  EXPECT_EQ(r.Payload, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(RefEventTest, ChildIdentTravelsOnlyForChildEventsAndWhenSet) {
  // A child ident of 0 is left out even for a child event, so the record is 1 + 1 + 4 + 4 = 10
  // bytes.
  TRefEventUserInfo zero(nullptr, 0, 5, "", seItemChildAdded);
  EXPECT_EQ(Bytes(zero).size(), 1u + 1 + 4 + 4);
  TRefEventUserInfo child(nullptr, 9, 5, "", sePriorityOrderChanged);
  std::string b = Bytes(child);
  ASSERT_EQ(b.size(), 1u + 1 + 4 + 4 + 4);
  // The child ident follows directly after those 10 bytes, low byte first.
  EXPECT_EQ(b.substr(10), std::string("\x09\x00\x00\x00", 4));
  TRefEventUserInfo other(nullptr, 9, 5, "", seItemModified);  // not a child event: no child ident
  EXPECT_EQ(Bytes(other).size(), 10u);
  TRefEventUserInfo r;
  ASSERT_TRUE(ReadBytes(r, b));
  EXPECT_EQ(r.ChildIdent, 9);
  EXPECT_EQ(r.PayloadLength(), 0);
}

TEST(RefEventTest, ShortRecordsKeepTheOptionalFieldsAndMalformedOnesAreDropped) {
  // Ends after the data version: ident, child ident, procedure and payload stay 0.
  TRefEventUserInfo r;
  ASSERT_TRUE(ReadBytes(r, std::string("\x01X\x0D\x05\x00\x00\x00", 7)));
  EXPECT_EQ(r.Source, "X");
  EXPECT_EQ(r.EventType, seItemBlobModified);
  EXPECT_EQ(r.DataVersion, 5u);
  EXPECT_EQ(r.Ident, 0);
  EXPECT_EQ(r.ChildIdent, 0);
  EXPECT_EQ(r.ProcNumber, 0);
  EXPECT_TRUE(r.Payload.empty());

  TRefEventUserInfo blob(nullptr, std::string("Picture"), 4, "ST2");
  const std::string good = Bytes(blob);
  std::string text;
  blob.GetPayloadText(text);
  EXPECT_EQ(text, "Picture");

  // An 11-byte valid start: source X, type 8, version 1, ident 2. The cases built on it break only
  // the payload length or the payload.
  const std::string head = std::string("\x01X\x08", 3) + std::string("\x01\x00\x00\x00", 4) +
                           std::string("\x02\x00\x00\x00", 4);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"source longer than the record", std::string("\x09X", 2)},
      {"ends inside the data version", std::string("\x00\x08\x01\x00", 4)},
      {"ends inside the ident", std::string("\x00\x08\x01\x00\x00\x00\x07", 7)},
      {"payload runs past the end", head + std::string("\x10\x00\x00\x00", 4) + "abc"},
      {"payload above the limit", head + std::string("\xFF\xFF\xFF\x7F", 4)},
      {"ends inside the payload length", head + std::string("\x10\x00", 2)},
  };
  for (const Case& c : cases) {
    TRefEventUserInfo e;
    // Filling the target first makes any field overwritten by the failed read visible.
    ASSERT_TRUE(ReadBytes(e, good));
    ResetErrorsForTest();
    EXPECT_FALSE(ReadBytes(e, c.bytes)) << c.what;
    EXPECT_EQ(LastError(), kerMalformedRefEvent) << c.what;
    // Nothing of the bad record was taken over.
    EXPECT_EQ(Bytes(e), good) << c.what;
  }
}

}  // namespace
}  // namespace qv
