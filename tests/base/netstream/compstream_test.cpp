/*
 * Builds component streams by hand, byte by byte, and compares them with what the stream writer
 * produces or feeds them to the stream reader. Short and B assemble the bytes, Written runs the
 * writer over a root object, and ReadInto runs the reader, with or without an error handler.
 * TCsRoot brings the cases together: plain fields, an enumeration, a collection of TCsItem and a
 * TCsSub with a binary property. Failures are judged by exception type or message, since a handler
 * may swallow errors in single properties. The last test covers the resource header that can
 * precede such a stream.
 */
#include "base/netstream/compstream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/comprw_fixtures.h"
#include "base/object/sysutils.h"

namespace qv {
namespace {

using nettest::Hex;

QV_ENUM(TCsKind, ckNone, ckSome, ckMany)

class TCsItem : public TCollectionItem {
  // QV_FIELD(Code) binds the streamed name "Code" to the member FCode, so the F prefix never
  // reaches the stream.
  QV_CLASS_INLINE(TCsItem, TCollectionItem)
 public:
  TCsItem() = default;
  std::string FCode;
  int32_t FSize = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(Code);
    QV_FIELD(Size).Default(0);
  }
};

// Has no block of its own in the stream: its properties appear in the root's list under dotted
// names such as "Sub.Label".
class TCsSub : public TPersistent {
  QV_CLASS_INLINE(TCsSub, TPersistent)
 public:
  TCsSub() = default;
  std::string FLabel;
  std::string FBlob;  // the defined binary property "Blob"

 protected:
  // The stream given to the read callback ends with the blob, so its size is the length to
  // allocate before reading. The last argument decides whether the property is written, which
  // keeps an empty blob out of the stream.
  void DefineProperties(TFiler& filer) override {
    filer.DefineBinaryProperty(
        "Blob", [this](TStream& s) { FBlob.resize(size_t(s.Size())); s.ReadBuffer(FBlob.data(), int32_t(FBlob.size())); },
        [this](TStream& s) { s.WriteBuffer(FBlob.data(), int32_t(FBlob.size())); }, !FBlob.empty());
  }

 private:
  QV_PROPERTIES { QV_FIELD(Label); }
};

class TCsRoot : public TComponent {
  QV_CLASS_INLINE(TCsRoot, TComponent)
 public:
  // The collection needs its item class up front, because Add and the reader create the items
  // through it.
  TCsRoot() : FItems(TCsItem::ClassInfo()) {}
  int32_t FCount = 0;
  int64_t FBig = 0;
  std::string FText;
  TCsKind FKind = ckNone;
  bool FFlag = false;
  double FRate = 0;
  // Items and Sub hand out members that the root owns. Their properties are read-only, so reading
  // fills the existing objects instead of replacing them.
  TCollection* Items() { return &FItems; }
  TCsSub* Sub() { return &FSub; }

 private:
  QV_PROPERTIES {
    QV_FIELD(Count).Default(0);
    QV_FIELD(Big);
    QV_FIELD(Text);
    QV_FIELD(Kind).Default(0);
    QV_FIELD(Flag).Default(0);
    QV_FIELD(Rate);
    QV_PROP_RO(Items, Items);
    QV_PROP_RO(Sub, Sub);
  }
  TCollection FItems;
  TCsSub FSub;
};

// A length byte, then the text: Short("R") gives 1, 'R'. The length must fit in that one byte.
std::string Short(std::string_view s) { return std::string(1, char(s.size())) + std::string(s); }
// Takes integers so that zero bytes and values above 127 can be listed directly; a zero would end
// a plain string literal early.
std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(char(b));
  return out;
}

std::string Written(TCsRoot& root) {
  TStringStream s;
  TComponentStreamWriter w(s);
  w.WriteRootComponent(&root);
  return s.DataString();
}

// With handle set, the handler returns true and reading goes on after a bad property. Without it,
// the first such error leaves as an exception.
void ReadInto(TCsRoot& root, const std::string& bytes, bool handle = true) {
  TStringStream s(bytes);
  TComponentStreamReader r(s);
  if (handle) r.OnError = [](const Exception&) { return true; };
  r.ReadRootComponent(&root);
}

TEST(ComponentStream, WritesOnlyWhatDiffersFromDefaults) {
  TCsRoot root;
  root.SetName("R");
  // Big, Text and Rate declare no default, yet zero and empty values are left out too. The two
  // closing zeros end the property list and the list of children.
  EXPECT_EQ(Hex(Written(root)), Hex("TPF0" + Short("TCsRoot") + Short("R") + B({0, 0})));

  root.FCount = 300;
  root.FBig = int64_t(1) << 40;
  root.FText = std::string(256, 't');
  root.FKind = ckMany;
  root.FFlag = true;
  auto* item = static_cast<TCsItem*>(root.Items()->Add());
  item->FCode = "X";
  root.Sub()->FLabel = "L";
  root.Sub()->FBlob = "ab";
  std::string expected = "TPF0" + Short("TCsRoot") + Short("R");
  // 300 does not fit in one byte, so it takes two, low byte first: 0x2C + 1 * 256 = 300.
  expected += Short("Count") + B({3, 0x2C, 1});
  // Bit 40 is the lowest bit of the sixth byte, hence five zeros before the 1.
  expected += Short("Big") + B({19, 0, 0, 0, 0, 0, 1, 0, 0});
  // 256 characters are one too many for a length byte, so the length takes four bytes: 0, 1, 0, 0.
  expected += Short("Text") + B({12, 0, 1, 0, 0}) + std::string(256, 't');
  expected += Short("Kind") + B({7}) + Short("ckMany");
  expected += Short("Flag") + B({9});
  // 14 opens the collection and 1 opens the item; the two zeros close them in reverse order. The
  // item's Size is 0, its default, and is left out.
  expected += Short("Items") + B({14, 1}) + Short("Code") + B({6}) + Short("X") + B({0, 0});
  expected += Short("Sub.Label") + B({6}) + Short("L");
  expected += Short("Sub.Blob") + B({10, 2, 0, 0, 0}) + "ab";
  expected += B({0, 0});
  const std::string bytes = Written(root);
  EXPECT_EQ(Hex(bytes), Hex(expected));

  TCsRoot back;
  ReadInto(back, bytes, false);
  EXPECT_EQ(back.GetName(), "R");
  EXPECT_EQ(back.FCount, 300);
  EXPECT_EQ(back.FBig, int64_t(1) << 40);
  EXPECT_EQ(back.FText, root.FText);
  EXPECT_EQ(back.FKind, ckMany);
  EXPECT_TRUE(back.FFlag);
  ASSERT_EQ(back.Items()->Count(), 1);
  EXPECT_EQ(static_cast<TCsItem*>(back.Items()->Items(0))->FCode, "X");
  EXPECT_EQ(back.Sub()->FLabel, "L");
  EXPECT_EQ(back.Sub()->FBlob, "ab");
}

TEST(ComponentStream, ReadsEveryTextFormAndTheOptionalParts) {
  // The bytes between the signature and the class name are an optional prefix: a marker, then the
  // integer 5 under tag 2.
  std::string s = "TPF0" + B({0xF2, 2, 5}) + Short("TCsRoot") + Short("R");
  // The length counts two-byte characters, not bytes: 2 is followed by four bytes.
  s += Short("Text") + B({18, 2, 0, 0, 0, 'h', 0, 'i', 0});       // wide
  s += Short("Sub.Label") + B({20, 2, 0, 0, 0, 'o', 'k'});          // UTF-8
  // Ten bytes, low byte first: the mantissa has just its top bit set and the exponent 0x3FFF
  // equals the bias, which makes 1.0.
  s += Short("Rate") + B({5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F});  // extended 1.0
  s += Short("Items") + B({14, 2, 4, 1}) + Short("Size") + B({2, 9}) + B({0, 0});  // an item with its order
  s += B({0});
  // A child component is read past.
  s += Short("TChild") + Short("C") + Short("Count") + B({2, 1}) + B({0, 0});
  s += B({0});
  TCsRoot root;
  ReadInto(root, s, false);
  EXPECT_EQ(root.FText, "hi");
  EXPECT_EQ(root.Sub()->FLabel, "ok");
  EXPECT_DOUBLE_EQ(root.FRate, 1.0);
  ASSERT_EQ(root.Items()->Count(), 1);
  EXPECT_EQ(static_cast<TCsItem*>(root.Items()->Items(0))->FSize, 9);
  // The child's Count of 1 must not land in the root.
  EXPECT_EQ(root.FCount, 0);
}

TEST(ComponentStream, PropertyErrorsGoToTheHandler) {
  std::string s = "TPF0" + Short("TCsRoot") + Short("R");
  // The list holds the integer 5 and the text "x". Unless the skip runs to its closing 0, the next
  // property name would be read from the wrong place.
  s += Short("Unknown") + B({1, 2, 5, 6, 1, 'x', 0});  // a list value, skipped whole
  s += Short("Count") + B({6, 1, 'x'});               // a text for an integer
  s += Short("Kind") + B({7}) + Short("ckWhat");      // a name the enumeration lacks
  s += Short("Missing.Path") + B({2, 1});
  s += Short("Flag") + B({9});
  s += B({0, 0});
  TCsRoot root;
  int errors = 0;
  TStringStream st(s);
  TComponentStreamReader r(st);
  r.OnError = [&](const Exception&) {
    ++errors;
    return true;
  };
  r.ReadRootComponent(&root);
  // Unknown, Count, Kind and Missing.Path fail once each; Flag comes after them and still arrives.
  EXPECT_EQ(errors, 4);
  EXPECT_TRUE(root.FFlag);
  EXPECT_EQ(root.FKind, ckNone);

  TCsRoot strict;
  EXPECT_THROW(ReadInto(strict, s, false), EReadError);
}

TEST(ComponentStream, HostileStreamsFailWithTheReadingError) {
  // Reads with the tolerant handler, so a message coming back proves that structural errors are
  // not swallowed with the property errors.
  auto fails = [](const std::string& s) {
    TCsRoot root;
    try {
      ReadInto(root, s);
    } catch (const EReadError& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  const std::string head = "TPF0" + Short("TCsRoot") + Short("R");
  EXPECT_EQ(fails("TPF1" + Short("TCsRoot") + Short("R") + B({0, 0})), "Invalid stream format");
  EXPECT_EQ(fails("TP"), "Invalid stream format");
  EXPECT_EQ(fails(head + Short("Text") + B({12, 0xFF, 0xFF, 0xFF, 0x7F})), "Stream read error");
  EXPECT_EQ(fails(head + Short("Unknown") + B({10, 0xFF, 0xFF, 0xFF, 0xFF})), "Stream read error");
  // The length counts two-byte characters, so the size in bytes, 0xFFFFFFFE, no longer fits a
  // signed 32-bit integer.
  EXPECT_EQ(fails(head + Short("Text") + B({18, 0xFF, 0xFF, 0xFF, 0x7F})), "Stream read error");
  // A hundred nested lists, properly closed: nothing but the depth can make this fail.
  std::string deep = head + Short("Unknown") + std::string(100, char(1)) + std::string(100, char(0)) + B({0, 0});
  EXPECT_EQ(fails(deep), "Stream read error");
  EXPECT_EQ(fails(head + Short("Items") + B({14, 2, 1, 0, 0, 0, 0})), "Stream read error");  // no list after the order
}

TEST(ComponentStream, ResourceHeader) {
  TMemoryStream out;
  WriteResourceHeader(out, "TPDDataSource", 7);
  std::string bytes(static_cast<const char*>(out.Memory()), size_t(out.Size()));
  EXPECT_EQ(Hex(bytes), Hex(B({0xFF, 10, 0}) + "TPDDATASOURCE" + B({0, 0x30, 0x10, 7, 0, 0, 0})));

  // The trailing "rest" shows that reading stops right behind the header.
  TStringStream in(bytes + "rest");
  ReadResHeader(in);
  EXPECT_EQ(in.Position(), int64_t(bytes.size()));
  // In turn: nothing at all, a cut after two bytes, a wrong second byte, a name without its 0
  // within the first 79 bytes (3 + 76), and an end two bytes after the name's 0.
  for (const std::string& bad : {std::string(), B({0xFF, 10}), B({0xFF, 11, 0, 'A', 0, 0, 0, 0, 0, 0, 0}),
                                 B({0xFF, 10, 0}) + std::string(76, 'A') + B({0, 0, 0, 0, 0, 0, 0}),
                                 B({0xFF, 10, 0, 'A', 0, 0, 0})}) {
    TStringStream s(bad);
    EXPECT_THROW(ReadResHeader(s), EReadError) << Hex(bad);
  }
  // The name's 0 at the last of the 79 bytes is still accepted.
  TStringStream edge(B({0xFF, 10, 0}) + std::string(75, 'A') + B({0, 0, 0, 0, 0, 0, 0}));
  EXPECT_NO_THROW(ReadResHeader(edge));
}

}  // namespace
}  // namespace qv
