/*
 * Tests the bit sets: how sizes are rounded, where an element's bit lies, when OnChange fires, how
 * sets of different sizes compare and copy, and how a set is stored as the property "Data". The
 * storage test swaps in small recording writers and a reader that hands back prepared bytes, so no
 * real stream is involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/collections/exttypes.h"
#include "base/filer_stubs.h"

namespace qv {

// ---------------------------------------------------------------------------
// Bit sets

TEST(LongSet, SizedSetByteSizes) {
  struct Case {
    // Sizes round up to whole bytes with at least one, and the highest element is bytes * 8 - 1: 9
    // bits take 2 bytes and reach 15, while 0 and -5 still get 1 byte.
    int32_t bits, bytes, high;
  } cases[] = {{1, 1, 7}, {8, 1, 7}, {9, 2, 15}, {0, 1, 7}, {-5, 1, 7}, {16000, 2000, 15999}};
  for (auto c : cases) {
    TLongSetSized s(c.bits);
    EXPECT_EQ(s.GetByteSize(), c.bytes) << c.bits;
    EXPECT_EQ(s.GetHigh(), c.high) << c.bits;
    EXPECT_TRUE(s.IsEmpty());
  }
  EXPECT_EQ(TLongSet256().GetHigh(), 255);
  EXPECT_EQ(TLongSet16000().GetByteSize(), 2000);
}

TEST(LongSet, MembersBitLayoutAndOutOfRangeElements) {
  TLongSetSized s(9);
  int changes = 0;
  s.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &s);
    ++changes;
  };
  s.Include(0);
  s.Include(9);
  EXPECT_EQ(changes, 2);
  // Element n is bit n % 8 of byte n / 8, so 0 gives 0x01 in the first byte and 9 gives 0x02 in
  // the second.
  EXPECT_EQ(s.AsString(), std::string("\x01\x02", 2));
  s.Include(16);  // beyond 2 bytes: ignored, no event
  s.Include(-1);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(s.Contains(16));
  EXPECT_FALSE(s.Bits(-3));
  EXPECT_TRUE(s.Bits(9));
  EXPECT_EQ(s.GetCount(), 2);
  s.Exclude(0);
  EXPECT_EQ(s.GetCount(), 1);
  s.SetAll();
  EXPECT_EQ(s.GetCount(), 16);
  s.Clear();
  EXPECT_TRUE(s.IsEmpty());
  // Two Includes, Exclude, SetAll and Clear make five events.
  EXPECT_EQ(changes, 5);

  s.SetAsString(std::string("\xFF\xFF\xFF", 3));  // longer than the set: cut
  EXPECT_EQ(s.AsString(), std::string("\xFF\xFF", 2));
  // Text shorter than the set clears the remaining bytes; 0x04 is bit 2.
  s.SetAsString("\x04");
  EXPECT_EQ(s.AsString(), std::string("\x04\x00", 2));
  EXPECT_TRUE(s.Contains(2));
}

TEST(LongSet, EqualsAndIntersects) {
  TLongSet256 a, b;
  a.Include(200);
  a.Include(3);
  b.Include(200);
  b.Include(4);
  EXPECT_TRUE(a.Intersects(b));
  b.Exclude(200);
  EXPECT_FALSE(a.Intersects(b));

  TLongSetSized small(32);
  small.Include(20);
  a.Include(20);
  // Sets of different sizes can intersect, unlike Equals, and the answer is the same from either
  // side.
  EXPECT_TRUE(a.Intersects(small));
  EXPECT_TRUE(small.Intersects(a));

  TLongSet256 x;
  TLongSet16000 y;
  x.Include(5);
  y.Include(5);
  EXPECT_FALSE(x.Equals(y));  // sizes differ
  TLongSet256 z;
  z.Include(5);
  EXPECT_TRUE(x.Equals(z));

  TByteSet bs = small.GetAsByteSet();
  EXPECT_TRUE(bs.test(20));
  EXPECT_EQ(bs.count(), 1u);
}

TEST(LongSet, AssignBetweenSizes) {
  TLongSet256 big;
  big.Include(3);
  big.Include(100);
  TLongSetSized small(16);
  small.Include(15);
  int changes = 0;
  small.OnChange = [&](TObject*) { ++changes; };
  // Element 100 lies beyond the two bytes and is lost, and 15 is overwritten; the whole copy fires
  // one event.
  small.Assign(&big);  // first 2 bytes copied
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(small.Contains(3));
  EXPECT_FALSE(small.Contains(15));

  big.Assign(&small);  // source smaller: target cleared first
  EXPECT_TRUE(big.Contains(3));
  EXPECT_FALSE(big.Contains(100));

  small.Assign(nullptr);
  EXPECT_TRUE(small.IsEmpty());
  EXPECT_EQ(changes, 2);

  TStringList notASet;
  EXPECT_THROW(small.Assign(&notASet), EConvertError);

  // Clone hands over a raw pointer that the caller owns, here through unique_ptr. The copy keeps
  // the class and the byte size.
  std::unique_ptr<TLongSet> clone(small.Clone());
  EXPECT_EQ(clone->ClassType(), TLongSetSized::ClassInfo());
  EXPECT_EQ(clone->GetByteSize(), 2);
  EXPECT_TRUE(clone->IsEmpty());
}

// Also offers INetRawStringWriter; the set then writes its bytes through WriteRawString instead of
// WriteString.
class TRawWriter : public filertest::TRecordingWriter, public INetRawStringWriter {
 public:
  void WriteRawString(const std::string& text) override { Log.push_back("raw " + text); }
};

class TOneStringReader : public filertest::TStubReader {
 public:
  void DefineProperty(const std::string& name, const TReaderProc& r, const TWriterProc&, bool) override {
    if (name == "Data" && r) r(*this);
  }
};

TEST(LongSet, DefinedPropertyData) {
  TLongSetSized s(16);
  s.Include(1);
  filertest::TRecordingWriter plain;
  s.CallDefineProperties(plain);
  // The length 9 counts "string " and two data bytes; without it the zero byte would end the text
  // early.
  EXPECT_EQ(plain.Log, (std::vector<std::string>{"prop Data data", std::string("string \x02\x00", 9)}));
  TRawWriter raw;
  s.Clear();
  s.CallDefineProperties(raw);  // always written, even when empty
  EXPECT_EQ(raw.Log, (std::vector<std::string>{"prop Data data", std::string("raw \x00\x00", 6)}));

  TOneStringReader reader;
  // 0x81 has bits 0 and 7 set, hence the two elements expected below.
  reader.Value = std::string("\x81\x00", 2);
  s.CallDefineProperties(reader);
  EXPECT_TRUE(s.Contains(0));
  EXPECT_TRUE(s.Contains(7));
  EXPECT_EQ(s.GetCount(), 2);
}

}  // namespace qv
