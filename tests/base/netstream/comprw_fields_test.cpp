// Plain fields read in place by the net writer: every representation a field
// can have, written by the plain writer (loads at the field's offset, items
// gathered in one buffer) and by a descendant (typed getters, value by value),
// must give the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/collections/sortcoll.h"
#include "base/netstream/comprw.h"

namespace qv {
namespace {

enum class TSmallKind : uint8_t { skNone, skOne, skTwo };
QV_ENUM_INFO(TSmallKind, skNone, skOne, skTwo)
enum class TWideKind : int64_t { wkA, wkB };
QV_ENUM_INFO(TWideKind, wkA, wkB)
QV_NAMED_INT(TFieldCode)
QV_NAMED_FLOAT(TFieldRatio)
QV_NAMED_STRING(TFieldLabel)
// A tagged char converts as the number it holds, signed where char is.
struct TFieldCharTag {
  static constexpr const char* Name = "TFieldChar";
};
using TFieldChar = TTaggedInt<TFieldCharTag, char>;

// A member reached through a virtual base lies at a distance from the object
// that depends on the most derived class: it is read through its getter.
struct TLevelMixin {
  int32_t Level = 0;
};

class TRepItem : public TIntegerID, public virtual TLevelMixin {
  QV_CLASS_INLINE(TRepItem, TIntegerID)
 public:
  TRepItem() = default;
  explicit TRepItem(int32_t ident) : TIntegerID(ident) {}
  int8_t I8 = 0;
  uint8_t U8 = 0;
  int16_t I16 = 0;
  uint16_t U16 = 0;
  int32_t I32 = 0;
  uint32_t U32 = 0;
  int64_t I64 = 0;
  uint64_t U64 = 0;
  char Ch = 0;
  TFieldChar TaggedCh;
  bool Flag = false;
  TSmallKind Small = TSmallKind::skNone;
  TWideKind Wide = TWideKind::wkA;
  float F32 = 0;
  double F64 = 0;
  TDateTime When;
  TMoney Money;
  TPercent Percent;
  TFieldCode Code;
  TFieldRatio Ratio;
  TFieldLabel Label;
  std::string Text;

 private:
  QV_PROPERTIES {
    QV_PROP(I8, I8, I8);
    QV_PROP(U8, U8, U8);
    QV_PROP(I16, I16, I16);
    QV_PROP(U16, U16, U16);
    QV_PROP(I32, I32, I32);
    QV_PROP(U32, U32, U32);
    QV_PROP(I64, I64, I64);
    QV_PROP(U64, U64, U64);
    QV_PROP(Ch, Ch, Ch);
    QV_PROP(TaggedCh, TaggedCh, TaggedCh);
    QV_PROP(Flag, Flag, Flag);
    QV_PROP(Small, Small, Small);
    QV_PROP(Wide, Wide, Wide);
    QV_PROP(F32, F32, F32);
    QV_PROP(F64, F64, F64);
    QV_PROP(When, When, When);
    QV_PROP(Money, Money, Money);
    QV_PROP(Percent, Percent, Percent);
    QV_PROP(Code, Code, Code);
    QV_PROP(Ratio, Ratio, Ratio);
    QV_PROP(Label, Label, Label);
    QV_PROP(Text, Text, Text);
    QV_PROP(Level, Level, Level);
  }
};

// A C++ descendant without a class object of its own: its objects answer
// TRepItem's class, and the inherited fields lie where TRepItem's do.
class TRepItemMore : public TRepItem {
 public:
  using TRepItem::TRepItem;
  int64_t Padding[3] = {1, 2, 3};
};

class TRepItems : public TSortCollection {
  QV_CLASS_INLINE(TRepItems, TSortCollection)
 public:
  TRepItems() { SetItemClass(TRepItem::ClassInfo()); }
};

// An item class with a defined property of its own: its values go out
// between the published ones of one item and the next item's ident.
class TDefiningItem : public TIntegerID {
  QV_CLASS_INLINE(TDefiningItem, TIntegerID)
 public:
  TDefiningItem() = default;
  explicit TDefiningItem(int32_t ident) : TIntegerID(ident) {}
  std::string Name;
  int32_t Extra = 0;

 protected:
  void DefineProperties(TFiler& filer) override {
    filer.DefineProperty(
        "Extra", [this](TReader& r) { Extra = r.ReadInteger(); },
        [this](TWriter& w) { w.WriteInteger(Extra); }, Extra != 0);
  }

 private:
  QV_PROPERTIES { QV_PROP(Name, Name, Name); }
};

class TDefiningItems : public TSortCollection {
  QV_CLASS_INLINE(TDefiningItems, TSortCollection)
 public:
  TDefiningItems() { SetItemClass(TDefiningItem::ClassInfo()); }
};

// Names long enough that the structure outgrows the writer's own buffer.
class TLongNames : public TIntegerID {
  QV_CLASS_INLINE(TLongNames, TIntegerID)
 public:
  TLongNames() = default;
  explicit TLongNames(int32_t ident) : TIntegerID(ident) {}
  int32_t AValueWhoseNameIsLongEnoughToFillTheStructure01 = 1;
  int32_t AValueWhoseNameIsLongEnoughToFillTheStructure02 = 2;
  int32_t AValueWhoseNameIsLongEnoughToFillTheStructure03 = 3;
  int32_t AValueWhoseNameIsLongEnoughToFillTheStructure04 = 4;
  int32_t AValueWhoseNameIsLongEnoughToFillTheStructure05 = 5;
  int32_t AValueWhoseNameIsLongEnoughToFillTheStructure06 = 6;
  int32_t AValueWhoseNameIsLongEnoughToFillTheStructure07 = 7;
  int32_t AValueWhoseNameIsLongEnoughToFillTheStructure08 = 8;
  int32_t AValueWhoseNameIsLongEnoughToFillTheStructure09 = 9;
  int32_t AValueWhoseNameIsLongEnoughToFillTheStructure10 = 10;

 private:
#define QV_LONG_NAME(n) QV_PROP(n, n, n)
  QV_PROPERTIES {
    QV_LONG_NAME(AValueWhoseNameIsLongEnoughToFillTheStructure01);
    QV_LONG_NAME(AValueWhoseNameIsLongEnoughToFillTheStructure02);
    QV_LONG_NAME(AValueWhoseNameIsLongEnoughToFillTheStructure03);
    QV_LONG_NAME(AValueWhoseNameIsLongEnoughToFillTheStructure04);
    QV_LONG_NAME(AValueWhoseNameIsLongEnoughToFillTheStructure05);
    QV_LONG_NAME(AValueWhoseNameIsLongEnoughToFillTheStructure06);
    QV_LONG_NAME(AValueWhoseNameIsLongEnoughToFillTheStructure07);
    QV_LONG_NAME(AValueWhoseNameIsLongEnoughToFillTheStructure08);
    QV_LONG_NAME(AValueWhoseNameIsLongEnoughToFillTheStructure09);
    QV_LONG_NAME(AValueWhoseNameIsLongEnoughToFillTheStructure10);
  }
#undef QV_LONG_NAME
};

// Items whose class runs no code of its own and whose values hold no
// enumeration: after the first, the plain writer writes them in a loop of
// their own. C++ subclasses without a class object of their own override
// what that loop leaves out, and must be honoured where they appear.
class TQuietItem : public TIntegerID {
  QV_CLASS_INLINE(TQuietItem, TIntegerID)
 public:
  TQuietItem() = default;
  explicit TQuietItem(int32_t ident) : TIntegerID(ident) {}
  std::string Name;
  TMoney Price;
  double Qty = 0;
  bool Flag = false;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Price, Price, Price);
    QV_PROP(Qty, Qty, Qty);
    QV_PROP(Flag, Flag, Flag);
  }
};

// Transfers only items with an even ident.
class TEvenQuietItem : public TQuietItem {
 public:
  using TQuietItem::TQuietItem;
  bool CanBeTransfered(TObject*, TObject*) override { return FIdent % 2 == 0; }
};

// Answers another ident than the one it holds.
class TShiftedQuietItem : public TQuietItem {
 public:
  using TQuietItem::TQuietItem;
  int32_t GetIdent() const override { return FIdent + 1000; }
};

// Defines a property of its own.
class TDefiningQuietItem : public TQuietItem {
 public:
  using TQuietItem::TQuietItem;

 protected:
  void DefineProperties(TFiler& filer) override {
    filer.DefineProperty(
        "Extra", [](TReader& r) { r.ReadInteger(); }, [this](TWriter& w) { w.WriteInteger(FIdent * 3); }, true);
  }
};

// A registered item class of its own, not allowed among TQuietItem items.
class TOtherQuietItem : public TQuietItem {
  QV_CLASS_INLINE(TOtherQuietItem, TQuietItem)
 public:
  using TQuietItem::TQuietItem;
};

class TQuietItems : public TSortCollection {
  QV_CLASS_INLINE(TQuietItems, TSortCollection)
 public:
  TQuietItems() { SetItemClass(TQuietItem::ClassInfo()); }
};

// A C++ subclass of a collection class that publishes and defines nothing:
// it answers its parent's class but defines a property of its own.
class TDefiningQuietItems : public TQuietItems {
 protected:
  void DefineProperties(TFiler& filer) override {
    filer.DefineProperty(
        "Tally", [](TReader& r) { r.ReadInteger(); }, [this](TWriter& w) { w.WriteInteger(Count() * 7); }, true);
  }
};

class TQuietRecord : public TIntegerID {
  QV_CLASS_INLINE(TQuietRecord, TIntegerID)
 public:
  TQuietRecord() = default;
  explicit TQuietRecord(int32_t ident) : TIntegerID(ident) {}
  std::string Title;
  TQuietItems* GetLines() const { return FLines.get(); }

 private:
  QV_PROPERTIES {
    QV_PROP(Title, Title, Title);
    QV_PROP_RO(Lines, GetLines);
  }
  std::unique_ptr<TQuietItems> FLines = std::make_unique<TQuietItems>();
};

class TQuietRecords : public TSortCollection {
  QV_CLASS_INLINE(TQuietRecords, TSortCollection)
 public:
  TQuietRecords() { SetItemClass(TQuietRecord::ClassInfo()); }
};

// Fills items into `into` from a layout: one letter per item, q a plain
// item, e one transferred only with an even ident, s one with a shifted
// ident, d one that defines a property, o one of another registered class.
void AddQuietItems(TSortCollection& into, const std::string& layout, int firstIdent) {
  int ident = firstIdent;
  for (char c : layout) {
    TQuietItem* it = c == 'e'   ? new TEvenQuietItem(ident)
                     : c == 's' ? new TShiftedQuietItem(ident)
                     : c == 'd' ? new TDefiningQuietItem(ident)
                     : c == 'o' ? new TOtherQuietItem(ident)
                                : new TQuietItem(ident);
    it->Name = std::string(size_t(ident % 40), char('a' + ident % 26));
    it->Price = TMoney(ident * 1234);
    it->Qty = ident * 0.5;
    it->Flag = ident % 3 == 0;
    into.Add(it);
    ++ident;
  }
}

// A persistent object that is neither a collection nor an identified item.
class TFieldsPlainRoot : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TFieldsPlainRoot, tAutoCreatePersistent)
 public:
  std::string Text;
  int32_t Number = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Text, Text, Text);
    QV_PROP(Number, Number, Number);
  }
};

// A descendant without overrides: every value takes the step by step path.
class TFieldStepWriter : public TNetWriter {
 public:
  using TNetWriter::TNetWriter;
};

void RegisterFieldClasses() {
  static bool done = [] {
    InitComprw();  // as the program starts: the trace area is off
    RegisterClasses({TRepItem::ClassInfo(), TRepItems::ClassInfo(), TDefiningItem::ClassInfo(),
                     TDefiningItems::ClassInfo(), TQuietItem::ClassInfo(), TOtherQuietItem::ClassInfo(),
                     TQuietItems::ClassInfo(), TQuietRecord::ClassInfo(), TQuietRecords::ClassInfo()});
    return true;
  }();
  (void)done;
}

std::string StepwiseBytes(TPersistent* obj) {
  std::string out;
  TFieldStepWriter w(out, "*");
  w.WriteObject(obj);
  return out;
}

template <class T>
T Lo() {
  return std::numeric_limits<T>::min();
}
template <class T>
T Hi() {
  return std::numeric_limits<T>::max();
}

void Fill(TRepItem& it, int k) {
  // k = 0: the lowest values, 1: the highest, 2 and up: small ones.
  const bool lo = k == 0, hi = k == 1;
  it.I8 = lo ? Lo<int8_t>() : hi ? Hi<int8_t>() : int8_t(-k);
  it.U8 = lo ? 0 : hi ? Hi<uint8_t>() : uint8_t(200 + k);
  it.I16 = lo ? Lo<int16_t>() : hi ? Hi<int16_t>() : int16_t(-300 * k);
  it.U16 = hi ? Hi<uint16_t>() : uint16_t(40000 + k);
  it.I32 = lo ? Lo<int32_t>() : hi ? Hi<int32_t>() : -70000 * k;
  it.U32 = hi ? Hi<uint32_t>() : uint32_t(3000000000u + unsigned(k));
  it.I64 = lo ? Lo<int64_t>() : hi ? Hi<int64_t>() : -(int64_t(1) << (30 + k));
  it.U64 = hi ? Hi<uint64_t>() : uint64_t(k) << 40;
  it.Ch = hi ? char(0xE9) : char('a' + k);
  it.TaggedCh = TFieldChar(hi ? char(0xE9) : char('a' + k));
  it.Flag = k % 2 == 1;
  it.Small = TSmallKind(k % 3);
  it.Wide = TWideKind(k % 2);
  it.F32 = lo ? -std::numeric_limits<float>::infinity() : hi ? std::numeric_limits<float>::denorm_min() : 0.5f * float(k);
  it.F64 = lo ? std::numeric_limits<double>::quiet_NaN() : hi ? std::numeric_limits<double>::denorm_min() : -1.25 * k;
  it.When.Value = 46000.25 + k;
  it.Money = TMoney(lo ? Lo<int64_t>() : 12345 * k);
  it.Percent = TPercent(hi ? Hi<int32_t>() : -5 * k);
  it.Code = TFieldCode(lo ? Lo<int32_t>() : 77 * k);
  it.Ratio = TFieldRatio(lo ? -0.0 : 0.125 * k);
  it.Label = TFieldLabel(std::string(size_t(k * 7), char('A' + k)));
  it.Text = std::string(size_t(k * 13), char('a' + k));
  it.Level = 1000 + k;
}

TEST(NetFields, EveryFieldRepresentationWritesTheGetterBytes) {
  RegisterFieldClasses();
  TRepItems items;
  for (int k = 0; k < 6; ++k) {
    // Every other item of the class without a class object of its own.
    TRepItem* it = k % 2 == 0 ? new TRepItem(k + 1) : new TRepItemMore(k + 1);
    Fill(*it, k);
    items.Add(it);
  }
  const std::string direct = ObjectToNetString(&items);
  EXPECT_EQ(direct, StepwiseBytes(&items));

  // One item as the root: its own item collection.
  TRepItem one(9);
  Fill(one, 4);
  EXPECT_EQ(ObjectToNetString(&one), StepwiseBytes(&one));

  TRepItems back;
  NetStringToObject(&back, direct);
  ASSERT_EQ(back.Count(), 6);
  auto* lo = static_cast<TRepItem*>(back.GetItem(0));
  auto* hi = static_cast<TRepItem*>(back.GetItem(1));
  EXPECT_EQ(lo->I8, Lo<int8_t>());
  EXPECT_EQ(lo->I64, Lo<int64_t>());
  EXPECT_EQ(hi->U16, Hi<uint16_t>());
  EXPECT_EQ(hi->U32, Hi<uint32_t>());
  EXPECT_EQ(hi->U64, Hi<uint64_t>());
  EXPECT_EQ(hi->Ch, char(0xE9));
  EXPECT_EQ(hi->Small, TSmallKind::skOne);
  EXPECT_EQ(hi->Percent, TPercent(Hi<int32_t>()));
  EXPECT_EQ(hi->Level, 1001);
  EXPECT_EQ(hi->F64, std::numeric_limits<double>::denorm_min());
  EXPECT_TRUE(std::isnan(lo->F64));
  EXPECT_EQ(static_cast<TRepItem*>(back.GetItem(5))->Text, std::string(65, 'f'));
  EXPECT_EQ(static_cast<std::string>(static_cast<TRepItem*>(back.GetItem(3))->Label), std::string(21, 'D'));
}

// Plain string fields take the read bytes in place: whatever they held
// before (longer, shorter, empty) is replaced whole, short and long payloads
// alike, embedded zero bytes included.
TEST(NetFields, StringFieldsReadInPlaceReplaceWhatTheyHeld) {
  RegisterFieldClasses();
  const std::string withZero("a\0b\0c", 5);
  for (const std::string& text : {std::string(), std::string("x"), std::string(40, 'q'), std::string(300, 'L'),
                                  withZero}) {
    TRepItem source(7);
    Fill(source, 3);
    source.Text = text;
    source.Label = TFieldLabel(text + "!");
    const std::string bytes = ObjectToNetString(&source);
    for (int before : {0, 5}) {
      TRepItem target(7);
      Fill(target, before);  // 0: empty strings, 5: longer than most payloads
      NetStringToObject(&target, bytes);
      EXPECT_EQ(target.Text, text) << text.size() << " over " << before;
      EXPECT_EQ(static_cast<std::string>(target.Label), text + "!") << text.size() << " over " << before;
    }
  }
}

// Item idents of every integer width read back as written.
TEST(NetFields, ItemIdentsOfEveryWidthReadBack) {
  RegisterFieldClasses();
  const int32_t idents[] = {Lo<int32_t>(), -70000, -300, -5, 0, 7, 200, 40000, 70000, Hi<int32_t>()};
  TRepItems items;
  for (int32_t id : idents) items.Add(new TRepItem(id));
  TRepItems back;
  NetStringToObject(&back, ObjectToNetString(&items));
  ASSERT_EQ(back.Count(), int32_t(std::size(idents)));
  for (int32_t i = 0; i < back.Count(); ++i) EXPECT_EQ(back.GetItem(i)->GetIdent(), idents[i]) << i;
}

// A double comes back with the very bits it had: normal values at both ends
// of the range (converted by moving bits), and subnormals, zeros,
// infinities and NaN (the general conversion).
TEST(NetFields, DoublesReadBackBitForBit) {
  RegisterFieldClasses();
  using L = std::numeric_limits<double>;
  for (double d : {1.0, -1.0, 1.0 / 3, -2.5e-300, L::min(), -L::min(), L::max(), -L::max(), std::ldexp(1.0, 1023),
                   std::nextafter(L::min(), 1.0), L::denorm_min(), -L::denorm_min(), std::nextafter(L::min(), 0.0),
                   0.0, -0.0, L::infinity(), -L::infinity(), L::quiet_NaN()}) {
    TRepItem source(7), target(7);
    source.F64 = d;
    target.F64 = 12.5;
    NetStringToObject(&target, ObjectToNetString(&source));
    uint64_t want, got;
    std::memcpy(&want, &d, 8);
    std::memcpy(&got, &target.F64, 8);
    if (std::isnan(d)) EXPECT_TRUE(std::isnan(target.F64));
    else EXPECT_EQ(got, want) << d;
  }
}

// The one-stream form built in a byte string (the result assembled in the
// value block's buffer where it has room) holds what the string held before
// it, then the same bytes as the form written to a stream: small and large
// value blocks, structures within the writer's own buffer and past it.
TEST(NetFields, ByteStringResultsMatchTheStreamForm) {
  RegisterFieldClasses();
  TRepItem one(9);
  Fill(one, 4);
  TRepItems many;
  for (int k = 0; k < 60; ++k) {
    auto* it = new TRepItem(k + 1);
    Fill(*it, k % 6);
    many.Add(it);
  }
  TLongNames longNames(3);
  TRepItems empty;
  for (TPersistent* obj : std::initializer_list<TPersistent*>{&one, &many, &longNames, &empty}) {
    TMemoryStream ms;
    WriteObjectToStreams(obj, nullptr, ms, "*");
    const std::string expected = StreamBytes(ms);
    for (const std::string& before : {std::string(), std::string("abc"), std::string(700, 'p')}) {
      std::string out = before;
      TNetWriter w(out, "*");
      w.WriteObject(obj);
      EXPECT_EQ(out, before + expected) << obj->ClassName() << " after " << before.size() << " bytes";
    }
    EXPECT_EQ(ObjectToNetString(obj), expected) << obj->ClassName();
  }
  EXPECT_GT(ObjectToNetString(&many).size(), 4096u);
  EXPECT_GT(ObjectToNetString(&longNames).size(), 500u);
}

// The writer remembers what the root's class is (a collection, an
// identified item, a plain object) for the class last written on the
// thread: roots of every kind in turn, each kind again after the others,
// give the bytes a thread that has written nothing before gives.
TEST(NetFields, RootsOfEveryKindInTurnWriteAsOnAFreshThread) {
  RegisterFieldClasses();
  TRepItem one(9);
  Fill(one, 4);
  TRepItems many;
  for (int k = 0; k < 3; ++k) {
    auto* it = new TRepItem(k + 1);
    Fill(*it, k + 2);
    many.Add(it);
  }
  TQuietRecord record(5);
  record.Title = "record";
  AddQuietItems(*record.GetLines(), "qeq", 10);
  TFieldsPlainRoot plain;
  plain.Text = "plain";
  plain.Number = 42;
  for (TPersistent* root : std::initializer_list<TPersistent*>{&one, &many, &plain, &one, &record, &many, &plain,
                                                               &record, &plain, &one}) {
    const std::string here = ObjectToNetString(root);
    std::string fresh;
    std::thread([&] { fresh = ObjectToNetString(root); }).join();
    EXPECT_EQ(here, fresh) << root->ClassName();
  }
}

// Items whose class defines a property of its own: the defined values of
// some items sit between their published values and the next item.
TEST(NetFields, DefinedPropertiesKeepTheirPlaceAmongGatheredItems) {
  RegisterFieldClasses();
  TDefiningItems items;
  for (int k = 1; k <= 5; ++k) {
    auto* it = static_cast<TDefiningItem*>(items.AddNew(k));
    it->Name = "item " + std::to_string(k);
    it->Extra = k % 2 == 0 ? 100 * k : 0;
  }
  const std::string direct = ObjectToNetString(&items);
  EXPECT_EQ(direct, StepwiseBytes(&items));
  TDefiningItems back;
  NetStringToObject(&back, direct);
  ASSERT_EQ(back.Count(), 5);
  EXPECT_EQ(static_cast<TDefiningItem*>(back.GetItem(3))->Extra, 400);
  EXPECT_EQ(static_cast<TDefiningItem*>(back.GetItem(4))->Name, "item 5");
}

// Items that run no code of their own go out in a loop of their own after
// the first; an item of a C++ subclass overriding CanBeTransfered, GetIdent
// or DefineProperties, wherever it stands, gives the bytes the step by step
// writer gives, in a collection of its own and nested in records (records
// without items and with one item among them).
TEST(NetFields, UniformItemsMatchTheStepwiseWriter) {
  RegisterFieldClasses();
  auto outcome = [](auto write) {
    try {
      return write();
    } catch (const std::exception& e) {
      return "failed: " + std::string(e.what());
    }
  };
  // A defining item among plain ones gives a structure of another shape:
  // both writers refuse it alike.
  const std::vector<std::string> layouts = {"qqqqq", "eqqqq", "qqeqq", "qqqqe", "qqqeeqq", "sqqq", "qqsq",
                                            "qqqs",  "qsesq", "ddd",   "qqdq",  "dqqq",    "q",    "qq"};
  for (const std::string& layout : layouts) {
    TQuietItems items;
    AddQuietItems(items, layout, 1);
    EXPECT_EQ(outcome([&] { return ObjectToNetString(&items); }), outcome([&] { return StepwiseBytes(&items); }))
        << layout;
  }
  TQuietRecords records;
  int ident = 1;
  for (const std::string& layout : {std::string(), std::string("qqqq"), std::string("q"), std::string(),
                                    std::string("qqeq"), std::string("qqqqqqq"), std::string("qsq")}) {
    auto* r = new TQuietRecord(ident);
    r->Title = "record " + std::to_string(ident);
    AddQuietItems(*r->GetLines(), layout, ident * 100);
    records.Add(r);
    ++ident;
  }
  const std::string direct = ObjectToNetString(&records);
  EXPECT_EQ(direct, StepwiseBytes(&records));
  TQuietRecords back;
  NetStringToObject(&back, direct);
  ASSERT_EQ(back.Count(), 7);
  EXPECT_FALSE(records.DiffersFrom(&back));
  EXPECT_EQ(static_cast<TQuietRecord*>(back.GetItem(5))->GetLines()->Count(), 7);

  // An item of another class after uniform ones fails as it does step by step.
  TQuietItems mixed;
  AddQuietItems(mixed, "qqqo", 1);
  auto failure = [](auto write) {
    try {
      write();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  const std::string plain = failure([&] { ObjectToNetString(&mixed); });
  EXPECT_NE(plain.find("tSortCollection items must be of the same type."), std::string::npos) << plain;
  EXPECT_EQ(plain, failure([&] { StepwiseBytes(&mixed); }));
}

// A collection class found to write an empty level does not make a C++
// subclass of it that defines a property of its own write one too, whichever
// of the two is written first.
TEST(NetFields, CollectionSubclassDefiningAPropertyIsNotTakenForItsQuietClass) {
  RegisterFieldClasses();
  for (bool subclassFirst : {false, true}) {
    TQuietItems plain;
    AddQuietItems(plain, "qq", 1);
    TDefiningQuietItems defining;
    AddQuietItems(defining, "qqq", 1);
    for (int k = 0; k < 2; ++k) {
      TQuietItems* c = (k == 0) != subclassFirst ? &plain : static_cast<TQuietItems*>(&defining);
      EXPECT_EQ(ObjectToNetString(c), StepwiseBytes(c)) << "subclass first: " << subclassFirst << ", write " << k;
    }
  }
}

// The writer's inline date conversion rounds as the called one does: halves
// to even, both signs, at the edge of its range and past it.
TEST(NetFields, InlineDateConversionMatchesTheCalledOne) {
  const double halfMs = 0.5 / 86400000.0;
  for (double days : {0.0, -0.0, halfMs, 3 * halfMs, -halfMs, -3 * halfMs, 46000.5, -46000.25, 1e-12, -1e-12,
                      4503599627370495.0 / 86400000.0, -4503599627370495.0 / 86400000.0, 1e8, -1e8, 1e10})
    EXPECT_EQ(NetDateTimeToMsInline(days), NetDateTimeToMs(days)) << days;
  for (int i = -2000; i <= 2000; ++i) {
    const double days = 45000.0 + i * 0.000123456789;
    EXPECT_EQ(NetDateTimeToMsInline(days), NetDateTimeToMs(days)) << days;
  }
  EXPECT_THROW(NetDateTimeToMsInline(std::numeric_limits<double>::quiet_NaN()), ENetWriteError);
  EXPECT_THROW(NetDateTimeToMsInline(1e12), ENetWriteError);  // past 64 bits of milliseconds
}

}  // namespace
}  // namespace qv
