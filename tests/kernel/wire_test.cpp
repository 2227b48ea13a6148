/*
 * Checks the encoding that carries tagged values and remote errors as bytes, and the keyed hash
 * over frames. Most tests follow one path: a writer collects the encoding in its Out string, a
 * reader is built on those bytes, and the result is compared with what went in. The rest give the
 * readers damaged or made-up bytes, or the writer values it must refuse. Arrays report a refusal
 * by throwing EKernelWire, while the error record's decoder returns false.
 */
#include "kernel/wire.h"

#include <gtest/gtest.h>

#include <random>

namespace qv::kestrix {
namespace {

// No persistence procedures are passed, so this suits only arrays without objects.
std::string Encode(TOpenArray args) {
  TWireWriter w;
  WriteTaggedArray(w, args, {});
  return w.Out;
}

// Two lower-case digits for each byte, high half first, as the expected texts are written: the
// byte 0xb0 gives "b0".
std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// The frame MAC against the published HMAC-SHA256 values: short keys, an
// empty one, one of exactly a block and keys longer than a block (hashed
// first); each message given in pieces and twice on the same keyed object,
// as a connection signs frame after frame.
TEST(KernelWire, HmacMatchesTheStandardValues) {
  struct TCase {
    std::string Key, Message, Mac;
  };
  const std::vector<TCase> cases = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {std::string(64, 'k'), std::string(200, 'x'), "3c469482eb841790ea999241b8c6238f7a2df12b5bf79eb6d7ab592729ed9954"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
       "be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const TCase& c : cases) {
    THmacSha256 mac(c.Key);
    // The second round shows that Begin drops what the last Final left behind but keeps the key.
    for (int round = 0; round < 2; ++round) {
      uint8_t out[THmacSha256::kSize];
      mac.Begin();
      // "Hi There" goes in as 4 and 4 bytes; the empty message makes both updates empty, which
      // must not change the result.
      const size_t half = c.Message.size() / 2;
      mac.Update(std::string_view(c.Message).substr(0, half));
      mac.Update(std::string_view(c.Message).substr(half));
      mac.Final(out);
      EXPECT_EQ(Hex(out, sizeof out), c.Mac) << "key of " << c.Key.size() << " bytes, round " << round;
    }
    // The one-call form returns raw bytes, not hex, and runs on the object the rounds have already
    // used.
    const std::string once = mac.Mac({c.Message});
    EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(once.data()), once.size()), c.Mac);
  }
  // A key set again replaces the first.
  THmacSha256 rekeyed("first key");
  rekeyed.SetKey("Jefe");
  // The two pieces join to the message of the "Jefe" row, so that row must stay at index 1 of the
  // table.
  const std::string m = rekeyed.Mac({"what do ya want ", "for nothing?"});
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(m.data()), m.size()), cases[1].Mac);
}

TEST(KernelWire, TaggedArrayRoundTripsFieldByField) {
  // The records built below point at these variables, which must therefore live until the array is
  // encoded. The short string starts with its length, 3.
  int64_t i64 = -5;
  std::string s = "text";
  unsigned char ss[] = {3, 'a', 'b', 'c'};
  std::vector<TVarRec> args = {VarRecInt(42), VarRecShortString(ss), VarRecAnsiString(&s), VarRecInt64(&i64),
                               VarRecWideChar(u'\u0416')};
  std::string bytes = Encode(args);
  TWireReader r(bytes);
  TArrayOfConst out;
  ReadTaggedArray(r, out, {});
  // Bytes left over here would mean the writer put out more than the reader took.
  r.ExpectEnd();
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].VInteger, 42);
  EXPECT_EQ(VarRecToStr(out[1]), "abc");
  EXPECT_NE(out[2].VAnsiString, &s);  // a copy, never the sender's address
  EXPECT_EQ(*out[2].VAnsiString, "text");
  EXPECT_EQ(*out[3].VInt64, -5);
  // A wide character does not keep its type: it arrives as a variant holding a one-character wide
  // string.
  EXPECT_EQ(out[4].VVariant->AsWideString(), u"\u0416");
}

TEST(KernelWire, ValuesThatCannotCrossAreRefused) {
  // Only the address of x is used. It has no value, so the refusals must come without reading
  // through the pointer.
  int x;
  TVarRec intf;
  intf.VType = vtInterface;
  TVarRec obj = VarRecObject(reinterpret_cast<TObject*>(&x));  // no write procedure
  for (const TVarRec& v : {VarRecPointer(&x), intf, obj}) {
    TWireWriter w;
    EXPECT_THROW(WriteTaggedValue(w, v, {}), EKernelWire) << int(v.VType);
  }
}

// Objects travel as class name and stream through the persistence procedures.
struct TFakeObject {
  std::string Data;
};
// TFakeObject is no real TObject; the pointer is only cast there and back, so nothing between may
// use it as one.
bool WriteFake(TObject* o, std::string& cls, std::string& stream) {
  cls = "TFake";
  stream = reinterpret_cast<TFakeObject*>(o)->Data;
  return true;
}
// The caller owns the new object. The null for a foreign class name is what the reader turns into
// EKernelWire.
TObject* ReadFake(const std::string& cls, std::string_view stream) {
  if (cls != "TFake") return nullptr;
  return reinterpret_cast<TObject*>(new TFakeObject{std::string(stream)});
}

TEST(KernelWire, ObjectsGoThroughThePersistenceProcedures) {
  TPersistentProcs procs{&WriteFake, &ReadFake, nullptr};
  TFakeObject f{"net stream bytes"};
  std::vector<TVarRec> args = {VarRecObject(reinterpret_cast<TObject*>(&f)), VarRecObject(nullptr)};
  TWireWriter w;
  WriteTaggedArray(w, args, procs);
  TWireReader r(w.Out);
  TArrayOfConst out;
  std::vector<TObject*> objects;
  ReadTaggedArray(r, out, procs, &objects);
  // Two objects were sent but one is listed: the null one creates nothing.
  ASSERT_EQ(objects.size(), 1u);
  auto* got = reinterpret_cast<TFakeObject*>(out[0].VObject);
  EXPECT_EQ(got->Data, "net stream bytes");
  EXPECT_EQ(out[1].VObject, nullptr);
  // The array does not free the objects it refers to, so the test does, through the type they were
  // created with.
  delete got;

  // An unknown class is malformed input, not a crash.
  std::string bytes = w.Out;
  // The name becomes "XFake" with its length still right, so the bytes stay well formed and only
  // ReadFake's answer makes the read fail.
  bytes[5 + 1] = 'X';  // count(4) + tag(1) + length byte: first character of the class name
  TWireReader bad(bytes);
  TArrayOfConst out2;
  EXPECT_THROW(ReadTaggedArray(bad, out2, procs), EKernelWire);
}

TEST(KernelWire, HostileInputIsRefusedBeforeAllocating) {
  // The lengths are given because a plain literal would end at its first zero byte. Numbers are
  // low byte first, so ff ff ff 7f claims 2147483647 bytes. The last literal is split because
  // "\x00a" would be read as a single hex escape.
  const std::string cases[] = {
      std::string("\xff\xff\xff\xff", 4),                                  // a huge count
      std::string("\x02\x00\x00\x00\x00", 5),                              // fewer values than counted
      std::string("\x01\x00\x00\x00\x0b\xff\xff\xff\x7f", 9),              // a text longer than the data
      std::string("\x01\x00\x00\x00\x0f\xff\xff\xff\x7f", 9),              // a wide text longer than the data
      std::string("\x01\x00\x00\x00\x63", 5),                              // an unknown type
      std::string("\x01\x00\x00\x00\x0d\x99\x00", 7),                      // an unknown variant type
      std::string("\x01\x00\x00\x00\x06\x03\x00\x00\x00" "a\0b", 12),      // a zero inside a zero-terminated text
  };
  for (const std::string& c : cases) {
    TWireReader r(c);
    TArrayOfConst out;
    EXPECT_THROW(ReadTaggedArray(r, out, {}), EKernelWire);
  }
  TRemoteError e;
  EXPECT_FALSE(DecodeRemoteError(std::string("\x01\x00\x00\x00\xff\xff\xff\xff", 8), e));
}

TEST(KernelWire, RandomBytesNeverCrashTheReaders) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  int64_t i64 = 9;
  std::string s(40, 's');
  std::vector<TVarRec> args = {VarRecInt(1), VarRecAnsiString(&s), VarRecInt64(&i64)};
  std::string good = Encode(args);
  for (int round = 0; round < 20000; ++round) {
    std::string b = good;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) b[rng() % b.size()] = static_cast<char>(rng());
    // About one round in three is also cut, to between zero bytes and one less than the full
    // length.
    if (rng() % 3 == 0) b.resize(rng() % b.size());
    TWireReader r(b);
    TArrayOfConst out;
    // Both outcomes are fine, since an edit inside a number still leaves a readable array. An
    // exception of another type fails the test.
    try {
      ReadTaggedArray(r, out, {});
    } catch (const EKernelWire&) {
    }
    TRemoteError e;
    // The answer does not matter here, but nothing may be thrown.
    DecodeRemoteError(b, e);
  }
}

TEST(KernelWire, RemoteErrorRecordRoundTrips) {
  // The texts all differ, so one decoded into another's field is noticed; the two chain codes also
  // check that their order is kept.
  TRemoteError e;
  e.Code = 5123;
  e.Message = "YNXERR(5123):Printer P1 is busy";
  e.Form = "Printer %s is busy";
  e.ExcMessage = "detail";
  e.XmlErrorStack = {"<e code=\"5123\"/>"};
  e.Chain = {232, 5123};
  TRemoteError back;
  ASSERT_TRUE(DecodeRemoteError(EncodeRemoteError(e), back));
  EXPECT_EQ(back.Code, 5123);
  EXPECT_EQ(back.Form, e.Form);
  EXPECT_EQ(back.ExcMessage, "detail");
  EXPECT_EQ(back.XmlErrorStack, e.XmlErrorStack);
  EXPECT_EQ(back.Chain, e.Chain);
}

}  // namespace
}  // namespace qv::kestrix
