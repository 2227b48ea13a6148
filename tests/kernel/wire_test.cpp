#include "kernel/wire.h"

#include <gtest/gtest.h>

#include <random>

namespace qv::kestrix {
namespace {

std::string Encode(TOpenArray args) {
  TWireWriter w;
  WriteTaggedArray(w, args, {});
  return w.Out;
}

TEST(KernelWire, TaggedArrayRoundTripsFieldByField) {
  int64_t i64 = -5;
  std::string s = "text";
  unsigned char ss[] = {3, 'a', 'b', 'c'};
  std::vector<TVarRec> args = {VarRecInt(42), VarRecShortString(ss), VarRecAnsiString(&s), VarRecInt64(&i64),
                               VarRecWideChar(u'\u0416')};
  std::string bytes = Encode(args);
  TWireReader r(bytes);
  TArrayOfConst out;
  ReadTaggedArray(r, out, {});
  r.ExpectEnd();
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].VInteger, 42);
  EXPECT_EQ(VarRecToStr(out[1]), "abc");
  EXPECT_NE(out[2].VAnsiString, &s);  // a copy, never the sender's address
  EXPECT_EQ(*out[2].VAnsiString, "text");
  EXPECT_EQ(*out[3].VInt64, -5);
  EXPECT_EQ(out[4].VVariant->AsWideString(), u"\u0416");
}

TEST(KernelWire, ValuesThatCannotCrossAreRefused) {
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
bool WriteFake(TObject* o, std::string& cls, std::string& stream) {
  cls = "TFake";
  stream = reinterpret_cast<TFakeObject*>(o)->Data;
  return true;
}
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
  ASSERT_EQ(objects.size(), 1u);
  auto* got = reinterpret_cast<TFakeObject*>(out[0].VObject);
  EXPECT_EQ(got->Data, "net stream bytes");
  EXPECT_EQ(out[1].VObject, nullptr);
  delete got;

  // An unknown class is malformed input, not a crash.
  std::string bytes = w.Out;
  bytes[5 + 1] = 'X';  // count(4) + tag(1) + length byte: first character of the class name
  TWireReader bad(bytes);
  TArrayOfConst out2;
  EXPECT_THROW(ReadTaggedArray(bad, out2, procs), EKernelWire);
}

TEST(KernelWire, HostileInputIsRefusedBeforeAllocating) {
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
  std::mt19937 rng(12345);
  int64_t i64 = 9;
  std::string s(40, 's');
  std::vector<TVarRec> args = {VarRecInt(1), VarRecAnsiString(&s), VarRecInt64(&i64)};
  std::string good = Encode(args);
  for (int round = 0; round < 20000; ++round) {
    std::string b = good;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) b[rng() % b.size()] = static_cast<char>(rng());
    if (rng() % 3 == 0) b.resize(rng() % b.size());
    TWireReader r(b);
    TArrayOfConst out;
    try {
      ReadTaggedArray(r, out, {});
    } catch (const EKernelWire&) {
    }
    TRemoteError e;
    DecodeRemoteError(b, e);
  }
}

TEST(KernelWire, RemoteErrorRecordRoundTrips) {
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
