#include "base/netstream/comprw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "base/comprw_fixtures.h"
#include "base/errors/errors.h"
#include "base/collections/sortcoll.h"
#include "base/text/varrecut.h"
#include "base/log_capture.h"

namespace qv {
namespace {

using namespace nettest;

class NetStream : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestClasses();
    InitComprw();
  }
};

void FillAll(TAllKinds& a) {
  a.Int = -100000;
  a.Small = -5;
  a.Ch = 'Z';
  a.Color = tcBlue;
  a.Flag = true;
  a.Colors = TTestColors{tcRed, tcBlue};
  a.Real = 3.141592653589793;
  a.Single = 2.5f;
  a.When = 45000.25;
  a.Text = std::string(300, 'q');
  a.Wide = u"Gr\u00fc\u00dfe";  // the plain form carries the 8-bit code page
  a.Big = int64_t(1) << 40;
  a.Var = Variant(std::string("hello"));
  a.Extra = "extra text";
  a.Blob = std::string("\x00\x01\x02\xFF", 4);
  a.GetFont()->Size = 14;
  a.GetFont()->Name = "Arial";
  a.GetFont()->Color = tcGreen;
  a.GetNote()->Text = "note";
  a.GetNote()->Priority = 3;
}

TEST_F(NetStream, PlainObjectIsTheNineteenByteFixture) {
  TFoo foo;
  foo.Width = 5;
  std::string s = OneStream(&foo);
  EXPECT_EQ(Hex(s), "0D 00 00 00 04 54 46 6F 6F 05 57 69 64 74 68 00 01 02 05");
  EXPECT_EQ(ObjectToNetString(&foo), s);

  // Read without an object: a registered tAutoCreatePersistent is created.
  std::unique_ptr<TPersistent> back(NetStringToObject(nullptr, s));
  auto* f = dynamic_cast<TFoo*>(back.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Width, 5);

  // Two-stream form: the same blocks, apart.
  TMemoryStream st, vs;
  WriteObjectToStreams(&foo, &st, vs, "*");
  EXPECT_EQ(Hex(StreamBytes(st)), "04 54 46 6F 6F 05 57 69 64 74 68 00 01");
  EXPECT_EQ(Hex(StreamBytes(vs)), "02 05");
  st.SetPosition(0);
  vs.SetPosition(0);
  TFoo into;
  EXPECT_EQ(ReadObjectFromStreams(&into, &st, vs), &into);
  EXPECT_EQ(into.Width, 5);
}

TEST_F(NetStream, SelfDescribingForm) {
  TFoo foo;
  foo.Width = 5;
  TMemoryStream ms;
  TNetWriter w(ms, TNetWriter::TSelfDescribingForm{false});
  w.WriteObject(&foo);
  EXPECT_EQ(StreamBytes(ms), Bytes({5}) + "Width" + Bytes({2, 5, 0}));
}

// A transport stream as another library hands it over.
class TMemTransport : public ITransportStream {
 public:
  int32_t _AddRef() override { return ++Refs; }
  int32_t _Release() override { return --Refs; }
  int32_t Read(void* buffer, int32_t count) override { return Mem.Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override { return Mem.Write(buffer, count); }
  int32_t Seek(int32_t offset, uint16_t origin) override { return int32_t(Mem.Seek(offset, TSeekOrigin(origin))); }
  void SetSize(int32_t newSize) override { Mem.SetSize(newSize); }
  TMemoryStream Mem;
  int32_t Refs = 1;
};

TEST_F(NetStream, PersistenceProceduresOfTheKernel) {
  TFoo foo;
  foo.Width = 5;
  TMemTransport s, v;
  WritePersistentProc(&foo, &s, &v, "*");
  EXPECT_EQ(Hex(StreamBytes(s.Mem)), "04 54 46 6F 6F 05 57 69 64 74 68 00 01");
  EXPECT_EQ(Hex(StreamBytes(v.Mem)), "02 05");
  s.Mem.SetPosition(0);
  v.Mem.SetPosition(0);
  std::unique_ptr<TPersistent> back(ReadPersistentProc(nullptr, &s, &v));
  ASSERT_NE(dynamic_cast<TFoo*>(back.get()), nullptr);
  EXPECT_EQ(static_cast<TFoo*>(back.get())->Width, 5);
  // One stream only.
  TMemTransport one;
  WritePersistentProc(&foo, nullptr, &one, "*");
  one.Mem.SetPosition(0);
  TFoo into;
  EXPECT_EQ(ReadPersistentProc(&into, nullptr, &one), &into);
  EXPECT_EQ(into.Width, 5);
  EXPECT_EQ(s.Refs, 1);  // the wrappers released their references
}

TEST_F(NetStream, EveryPropertyKindRoundTrips) {
  TAllKinds a;
  FillAll(a);
  for (bool twoStreams : {false, true}) {
    TAllKinds b;
    if (twoStreams) {
      TMemoryStream st, vs;
      WriteObjectToStreams(&a, &st, vs, "*");
      st.SetPosition(0);
      vs.SetPosition(0);
      ReadObjectFromStreams(&b, &st, vs);
      EXPECT_EQ(vs.Position(), vs.Size());
    } else {
      NetStringToObject(&b, ObjectToNetString(&a));
    }
    EXPECT_TRUE(a.SameAs(b)) << twoStreams;
    EXPECT_FALSE(PublishedPropsDiffer(&a, &b));
  }
  // Variants of several types and a NaN-free float edge.
  for (const Variant& v : {Variant(), Variant::Null(), Variant(int(-1)), Variant(true), Variant(1.25),
                           Variant::CurrencyScaled(123456), Variant::Date(2.5), Variant(std::u16string(u"\u20ac"))}) {
    TAllKinds x, y;
    x.Var = v;
    NetStringToObject(&y, ObjectToNetString(&x));
    EXPECT_EQ(y.Var.VarType(), v.VarType()) << int(v.VarType());
    EXPECT_EQ(ObjectToNetString(&y), ObjectToNetString(&x)) << int(v.VarType());
  }
}

TEST_F(NetStream, ValueEncodingsOfProperties) {
  TAllKinds a;
  a.When = 1.5;  // 1899-12-31 12:00
  a.Flag = true;
  TMemoryStream st, vs;
  WriteObjectToStreams(&a, &st, vs, "When,Flag");
  EXPECT_EQ(Hex(StreamBytes(vs)), "09 04 00 8A B9 07");  // True, Int32 129600000
  // A 255-character string is ShortStr, 256 characters LongStr.
  for (size_t n : {size_t(255), size_t(256)}) {
    TAllKinds t;
    t.Text = std::string(n, 'x');
    TMemoryStream s2, v2;
    WriteObjectToStreams(&t, &s2, v2, "Text");
    EXPECT_EQ(uint8_t(StreamBytes(v2)[0]), n == 255 ? 6 : 12);
  }
}

TEST_F(NetStream, MasksChooseTheProperties) {
  TAllKinds a;
  FillAll(a);
  TMemoryStream st, vs;
  WriteObjectToStreams(&a, &st, vs, "Int, Font.Size");
  // Structure: class name, Int, Font.Size, level end.
  EXPECT_EQ(StreamBytes(st), Bytes({9}) + "TAllKinds" + Bytes({3}) + "Int" + Bytes({9}) + "Font.Size" + Bytes({0, 1}));

  // "!Text" writes everything else, the nested font complete.
  TMemoryStream s2, v2;
  WriteObjectToStreams(&a, &s2, v2, "!Text");
  EXPECT_EQ(StreamBytes(s2).find("\x04Text"), std::string::npos);
  EXPECT_NE(StreamBytes(s2).find("Font.Name"), std::string::npos);

  // The empty mask writes no property at all.
  TMemoryStream s3, v3;
  WriteObjectToStreams(&a, &s3, v3, "");
  EXPECT_EQ(StreamBytes(s3), Bytes({9}) + "TAllKinds" + Bytes({0, 1}) + std::string());

  // A dangling dot fails with 336, reported by the property as 323.
  std::string sink;
  EXPECT_EQ(ChainOf([&] { WriteObjectToStrings(&a, nullptr, sink, "Font."); }), (std::vector<int>{323, 336}));
}

TEST_F(NetStream, TwoObjectsOfOneClassUnderDifferentMasks) {
  // Font and a second font-typed object would share one property list if
  // lists were cached by class alone; the mask decides per object.
  TAllKinds a;
  FillAll(a);
  std::string structure, values;
  WriteObjectToStrings(&a, &structure, values, "Font.Size, Note");
  EXPECT_NE(structure.find("Font.Size"), std::string::npos);
  EXPECT_EQ(structure.find("Font.Name"), std::string::npos);
}

TEST_F(NetStream, ReadsOfOneThreadTrustNoNamesOfTheStreamBefore) {
  // Each stream names other properties at the same places; a reader that
  // took an earlier stream's resolved names without checking them would put
  // values into the wrong fields. A read on a fresh thread is the reference.
  TAllKinds a;
  FillAll(a);
  a.Int = 7;
  a.Small = 9;
  const char* masks[] = {"*", "Int, Small", "Small, Flag", "Flag", "Font.Size, Small", "Small", "Text, Int", "*"};
  auto readFresh = [](const std::string& s) {
    std::unique_ptr<TPersistent> r;
    std::thread([&] { r.reset(NetStringToObject(nullptr, s)); }).join();
    return r;
  };
  for (bool reverse : {false, true}) {
    for (size_t k = 0; k < std::size(masks); ++k) {
      const char* mask = masks[reverse ? std::size(masks) - 1 - k : k];
      std::string s = OneStream(&a, mask);
      std::unique_ptr<TPersistent> back(NetStringToObject(nullptr, s));
      std::unique_ptr<TPersistent> ref = readFresh(s);
      auto* b = dynamic_cast<TAllKinds*>(back.get());
      auto* r = dynamic_cast<TAllKinds*>(ref.get());
      ASSERT_TRUE(b && r) << mask;
      EXPECT_TRUE(b->SameAs(*r)) << mask;
      if (std::string_view(mask) == "Small, Flag") {
        EXPECT_EQ(b->Int, 0);
        EXPECT_EQ(b->Small, 9);
        EXPECT_TRUE(b->Flag);
      }
    }
  }
}

TEST_F(NetStream, SelfDescribingNestedObject) {
  TAllKinds a;
  a.GetNote()->Text = "hi";
  a.GetNote()->Priority = 2;
  std::string structure, values;
  WriteObjectToStrings(&a, &structure, values, "Note");
  EXPECT_EQ(structure, Bytes({9}) + "TAllKinds" + Bytes({4}) + "Note" + Bytes({0, 1}));
  EXPECT_EQ(values, Bytes({1, 4}) + "Text" + Bytes({6, 2}) + "hi" + Bytes({8}) + "Priority" + Bytes({2, 2, 0}));
  TAllKinds b;
  NetStringToObject(&b, ObjectToNetString(&a));
  EXPECT_EQ(b.GetNote()->Text, "hi");
  EXPECT_EQ(b.GetNote()->Priority, 2);
}

TEST_F(NetStream, ReaderSkipsWhatItDoesNotKnow) {
  // Unknown "Height", a dotted name on a non-object ("Width.X"), a dotted
  // name on an unknown object, then Width.
  std::string structure = Bytes({4}) + "TFoo" + Bytes({6}) + "Height" + Bytes({7}) + "Width.X" + Bytes({5}) +
                          "Obj.Y" + Bytes({5}) + "Width" + Bytes({0, 1});
  std::string values = Bytes({6, 3}) + "abc" + Bytes({2, 9}) + Bytes({1, 2, 1, 0}) + Bytes({2, 5});
  std::string stream;
  TNetEncoder(stream).LE(structure.size(), 4);
  stream += structure + values;
  std::unique_ptr<TPersistent> obj(NetStringToObject(nullptr, stream));
  ASSERT_NE(dynamic_cast<TFoo*>(obj.get()), nullptr);
  EXPECT_EQ(static_cast<TFoo*>(obj.get())->Width, 5);

  // A variant Int8 -1 reads back as the integer -1.
  TAllKinds v;
  std::string s = Bytes({9}) + "TAllKinds" + Bytes({3}) + "Var" + Bytes({0, 1});
  std::string all;
  TNetEncoder(all).LE(s.size(), 4);
  all += s + Bytes({2, 0xFF});
  NetStringToObject(&v, all);
  EXPECT_EQ(v.Var.AsInt64(), -1);

  // An object whose values are all left out still reads back as an object.
  std::unique_ptr<TPersistent> empty(NetStringToObject(nullptr, OneStream(&v, "")));
  EXPECT_NE(dynamic_cast<TAllKinds*>(empty.get()), nullptr);
  // A nil object is a zero length.
  EXPECT_EQ(Hex(OneStream(nullptr)), "00 00 00 00");

  // Length 0 answers nil without reading further.
  EXPECT_EQ(NetStringToObject(nullptr, Bytes({0, 0, 0, 0, 0x55})), nullptr);
}

TEST_F(NetStream, ReaderFindsNamesInAnyOrderAndSpelling) {
  // Names out of declared order, in another case, dotted into a nested
  // object, and one given twice (the later value holds).
  const struct {
    const char* Name;
    uint8_t Value;
  } entries[] = {{"Big", 7}, {"Int", 1}, {"SMALL", 2}, {"Font.Size", 9}, {"Int", 3}, {"Small", 4}, {"color", 2}};
  std::string structure = Bytes({9}) + "TAllKinds", values;
  for (auto e : entries) {
    structure += Bytes({uint8_t(std::strlen(e.Name))}) + e.Name;
    values += Bytes({2, e.Value});
  }
  structure += Bytes({0, 1});
  std::string stream;
  TNetEncoder(stream).LE(structure.size(), 4);
  stream += structure + values;
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<TPersistent> obj(NetStringToObject(nullptr, stream));
    auto* a = dynamic_cast<TAllKinds*>(obj.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Big, 7);
    EXPECT_EQ(a->Int, 3);
    EXPECT_EQ(a->Small, 4);
    EXPECT_EQ(a->GetFont()->Size, 9);
    EXPECT_EQ(a->Color, tcBlue);
  }
}

TEST_F(NetStream, ReaderCreatesOnlyRegisteredDataClasses) {
  auto withClass = [](const std::string& name) {
    std::string s = Bytes({uint8_t(name.size())}) + name + Bytes({0, 1});
    std::string all;
    TNetEncoder(all).LE(s.size(), 4);
    return all + s;
  };
  EXPECT_EQ(ChainOf([&] { delete NetStringToObject(nullptr, withClass("TNoSuchClass")); }),
            std::vector<int>{335});
  // A class that exists but is no data class (a stream class) is refused.
  EXPECT_EQ(ChainOf([&] { delete NetStringToObject(nullptr, withClass("TMemoryStream")); }),
            std::vector<int>{335});
}

TEST_F(NetStream, PropertyFailureIsReportedAs323) {
  TAllKinds a;
  a.When = std::nan("");
  EXPECT_EQ(ChainOf([&] { ObjectToNetString(&a); }), std::vector<int>{323});
}

TEST_F(NetStream, PendingMaskIsScopedToTheThreadAndTheCall) {
  TFoo foo;
  foo.Width = 5;
  TAllKinds a;
  {
    TPendingMaskScope scope("Int");
    // Another thread's answer is not restricted.
    std::string other;
    std::thread t([&] { other = OneStream(&a); });
    t.join();
    EXPECT_NE(other.find("Text"), std::string::npos);
    std::string mine = OneStream(&a);
    EXPECT_EQ(mine.find("Text"), std::string::npos);
    EXPECT_NE(mine.find("Int"), std::string::npos);
    EXPECT_FALSE(HasPendingMask());  // consumed by the write
  }
  {
    TPendingMaskScope scope("Int");
  }
  EXPECT_FALSE(HasPendingMask());  // the guard clears it when the call ends
  // A non-"*" mask ignores the pending one.
  TPendingMaskScope scope("Int");
  std::string s = OneStream(&foo, "Width");
  EXPECT_NE(s.find("Width"), std::string::npos);
}

TEST_F(NetStream, ErrorParametersCarryObjects) {
  TFoo foo;
  foo.Width = 7;
  std::vector<TVarRec> args{VarRecInt(3), VarRecObject(&foo), VarRecInt(4)};
  // The argument block: the object in the net format between the others.
  tErVarRecDinamicArray back = ReadVarArray(WriteVarArray(TOpenArray(args)));
  ASSERT_EQ(back.size(), 3u);
  auto* f = dynamic_cast<TFoo*>(back[1].Obj);
  ASSERT_NE(f, nullptr);
  EXPECT_NE(f, &foo);
  EXPECT_EQ(f->Width, 7);
  EXPECT_EQ(back[2].I, 4);

  // The whole storage travels as a net block and reads back equal.
  tVarRecsStorage s(500, "Printer %d", TOpenArray(args), 1);
  std::unique_ptr<TPersistent> copy(NetStringToObject(nullptr, ObjectToNetString(&s)));
  auto* c = dynamic_cast<tVarRecsStorage*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Mes, "Printer %d");
  ASSERT_EQ(c->GetXmlErrorStack()->Count(), s.GetXmlErrorStack()->Count());
  EXPECT_EQ(c->GetXmlErrorStack()->Get(0), s.GetXmlErrorStack()->Get(0));
  ASSERT_EQ(c->Args.size(), 3u);
  ASSERT_NE(dynamic_cast<TFoo*>(c->Args[1].Obj), nullptr);
  EXPECT_EQ(static_cast<TFoo*>(c->Args[1].Obj)->Width, 7);
  EXPECT_EQ(c->GetVarArray(), s.GetVarArray());
}

std::string WithStructure(const std::string& structure, const std::string& values) {
  std::string all;
  TNetEncoder(all).LE(structure.size(), 4);
  return all + structure + values;
}

TEST_F(NetStream, HostileStreamsAreReadErrors) {
  const std::string head = Bytes({9}) + "TAllKinds";
  // An unknown property whose value nests lists far deeper than any real
  // stream: skipping it stops at the nesting cap.
  std::string deep(100000, char(1));
  EXPECT_THROW(NetStringToObject(nullptr, WithStructure(head + Bytes({3}) + "Zzz" + Bytes({0, 1}), deep)),
               ENetReadError);
  // A list value for a variant: skipped by nobody, refused.
  TAllKinds a;
  EXPECT_THROW(NetStringToObject(&a, WithStructure(head + Bytes({3}) + "Var" + Bytes({0, 1}), Bytes({1, 0}))),
               std::exception);
  // A length field beyond the stream.
  EXPECT_THROW(NetStringToObject(nullptr, Bytes({0x40, 0, 0, 0, 1, 2})), ENetReadError);
  // A method is never bound from a stream: the name is passed over.
  a.OnChange = TMethod{};
  std::unique_ptr<TPersistent> obj(
      NetStringToObject(nullptr, WithStructure(head + Bytes({8}) + "OnChange" + Bytes({3}) + "Int" + Bytes({0, 1}),
                                               Bytes({7, 4}) + "Exit" + Bytes({2, 9}))));
  auto* b = dynamic_cast<TAllKinds*>(obj.get());
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->OnChange.Assigned());
  EXPECT_EQ(b->Int, 9);
}

// Mutations of valid streams must end in a clean error or a read, never a
// crash, a hang or an unbounded allocation.
TEST_F(NetStream, FuzzedStreamsFailCleanly) {
  TAllKinds a;
  FillAll(a);
  const std::string base = ObjectToNetString(&a);
  auto next = XorShift(0x9E3779B97F4A7C15ULL);
  int failures = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string s = base;
    int edits = 1 + int(next() % 4);
    for (int k = 0; k < edits; ++k) {
      size_t pos = size_t(next() % s.size());
      switch (next() % 4) {
        case 0: s[pos] = char(next()); break;
        case 1: s.erase(pos, 1 + next() % 8); break;
        case 2: s.insert(pos, 1, char(next() % 22)); break;
        case 3: s.resize(pos); break;
      }
      if (s.empty()) s = base.substr(0, 4);
    }
    try {
      std::unique_ptr<TPersistent> created(NetStringToObject(nullptr, s));
      TAllKinds into;
      NetStringToObject(&into, s);
    } catch (const std::exception&) {
      ++failures;
    }
  }
  EXPECT_GT(failures, 0);
}


// Out-of-range enumeration values: the structure form keeps the ordinal and
// only logs (once); the name-carrying form cannot, so it fails.
std::vector<std::pair<int, std::string>> gNetLogLines;
void CollectNetLog(int code, const std::string& text) { gNetLogLines.emplace_back(code, text); }

TEST_F(NetStream, OutOfRangeEnumIsLoggedOnceInTheStructureForm) {
  gNetLogLines.clear();
  SetNetLogProc(CollectNetLog);
  TTestFont f;
  f.Color = TTestColor(7);
  std::string bytes;
  EXPECT_NO_THROW(bytes = ObjectToNetString(&f));
  SetNetLogProc(nullptr);
  ASSERT_EQ(gNetLogLines.size(), 1u);
  EXPECT_EQ(gNetLogLines[0].first, 322);
  EXPECT_EQ(gNetLogLines[0].second, "Bad enum TTestColor value 7, property TTestFont.Color writing");
  // The ordinal itself is still in the value block, as the last value.
  EXPECT_NE(bytes.find(Bytes({2, 7})), std::string::npos) << Hex(bytes);

  // In range: nothing logged.
  gNetLogLines.clear();
  SetNetLogProc(CollectNetLog);
  f.Color = tcBlue;
  ObjectToNetString(&f);
  SetNetLogProc(nullptr);
  EXPECT_TRUE(gNetLogLines.empty());
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

using namespace nettest;

// An object whose values are all left out (here: an empty mask) still gets
// its length field and structure, so it reads back as an object, not as nil.
TEST_F(NetStream, ObjectWithoutValuesReadsBackAsAnObject) {
  TFoo foo;
  foo.Width = 5;
  std::string s = OneStream(&foo, "");
  EXPECT_EQ(Hex(s), "07 00 00 00 04 54 46 6F 6F 00 01");
  std::unique_ptr<TPersistent> back(NetStringToObject(nullptr, s));
  ASSERT_NE(dynamic_cast<TFoo*>(back.get()), nullptr);
  EXPECT_EQ(static_cast<TFoo*>(back.get())->Width, 0);
  // A nil object writes nothing: the length stays 0 and reads back as nil.
  EXPECT_EQ(Hex(OneStream(nullptr)), "00 00 00 00");
  EXPECT_EQ(NetStringToObject(nullptr, OneStream(nullptr)), nullptr);
}

// The writer's and reader's trace lines go to area 18, which InitComprw
// switches off; switched on, they name the object, each property and the end.
TEST_F(NetStream, TraceLinesInArea18) {
  auto log = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, log);
  TFoo foo;
  foo.Width = 5;
  ObjectToNetString(&foo);
  EXPECT_EQ(log->Get(), "");
  ClearErrorSpecials(kNetTraceArea);
  ObjectToNetString(&foo);
  IgnoreError(kNetTraceArea);
  AttachLogFileInterface(0, nullptr);
  std::string text = log->Get();
  size_t at = 0;
  for (const char* line : {"Write object of class TFoo position=0", "Writed property Width position=2",
                           "Writing finished, StrucSize=13, Data position=2", "Writing finished"}) {
    size_t p = text.find(line, at);
    ASSERT_NE(p, std::string::npos) << line << " in\n" << text;
    at = p + 1;
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {
namespace comprw_switch {

using namespace nettest;

// An object property whose object changes class with another property, as a
// list item's "Obj" does with its class name.
class TSwitchHolder : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TSwitchHolder, tAutoCreatePersistent)
 public:
  TSwitchHolder() = default;
  int32_t Kind = 0;
  TPersistent* GetObj() const {
    if (Kind == 0) return Font.get();
    return All.get();
  }
  std::unique_ptr<TTestFont> Font = std::make_unique<TTestFont>();
  std::unique_ptr<TAllKinds> All = std::make_unique<TAllKinds>();

 private:
  QV_PROPERTIES {
    QV_PROP(Kind, Kind, Kind);
    QV_PROP_RO(Obj, GetObj);
  }
};

// A self-describing stream repeats each name for every item: the same
// spelling read again reaches the property of the class the path leads to
// this time, and a name one class lacks stays unknown for it.
TEST_F(NetStream, RepeatedDottedNamesFollowTheClassTheirPathLeadsTo) {
  const struct {
    int Kind;
    const char* Name;
    uint8_t Value;
  } entries[] = {{0, "Obj.Color", 2}, {0, "Obj.Size", 12}, {1, "Obj.Color", 1}, {1, "Obj.Size", 13},
                 {1, "Obj.Int", 7},   {0, "Obj.Color", 1}, {1, "Obj.Color", 2}, {1, "Obj.Font.Size", 30},
                 {0, "Obj.Size", 14}, {1, "Obj.Font.Size", 31}};
  std::string values;
  for (auto e : entries) {
    values += Bytes({4}) + "Kind" + Bytes({2, e.Kind});
    values += Bytes({uint8_t(std::strlen(e.Name))}) + e.Name + Bytes({2, e.Value});
  }
  values += Bytes({0});
  TSwitchHolder h;
  TNetReader r(values, {}, true);
  EXPECT_EQ(r.ReadRoot(&h), &h);
  EXPECT_EQ(r.ValuePosition(), values.size());
  EXPECT_EQ(h.Font->Color, tcGreen);
  EXPECT_EQ(h.Font->Size, 14);
  EXPECT_EQ(h.All->Color, tcBlue);
  EXPECT_EQ(h.All->Int, 7);
  EXPECT_EQ(h.All->GetFont()->Size, 31);
}

}  // namespace comprw_switch
}  // namespace
}  // namespace qv
