/*
 * Checks the string lists, enumeration names, counted interface objects, a stream laid over an
 * interface, property type identity and some small helpers. Tests share no objects, but within a
 * test the order of steps matters: later checks read the list, log or stream contents that earlier
 * lines left. Small local classes act as partners or subclasses for the tested code, and two of
 * them expose a counter or a flag so that lifetime can be read from outside.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <thread>

#include "base/object/domhelpers.h"
#include "base/object/stdtypes.h"
#include "base/filer_stubs.h"

namespace qv {

// An empty list still names the property but marks no data; with items, the strings follow in list
// order between two brackets.
TEST(StringList, LinesAreWrittenAsAListOfStrings) {
  TStringList l;
  filertest::TRecordingWriter w;
  l.CallDefineProperties(w);
  EXPECT_EQ(w.Log, (std::vector<std::string>{"prop Strings"}));
  l.Add("a");
  l.Add("b");
  w.Log.clear();
  l.CallDefineProperties(w);
  EXPECT_EQ(w.Log, (std::vector<std::string>{"prop Strings data", "[", "string a", "string b", "]"}));
}

// ---------------------------------------------------------------------------
// Compare lists and string lists

TEST(CompareList, IndexOfNameOnSortedLists) {
  tSortedCompareList l;
  l.Add("Port=8080");
  l.Add("Host=a");
  EXPECT_EQ(l.IndexOfName("Port"), 1);
  EXPECT_EQ(l.IndexOfName("Host"), 0);
  EXPECT_EQ(l.GetValue("Port"), "8080");
  EXPECT_EQ(l.IndexOfName("port"), -1);  // case-sensitive
  EXPECT_EQ(l.IndexOfName("Po"), -1);

  // "Port" sorts behind the only entry, so its place is one past the last index; the lookup has to
  // give -1 there rather than read an entry.
  tSortedCompareList onlyHost;
  onlyHost.Add("Host=a");
  EXPECT_EQ(onlyHost.IndexOfName("Port"), -1);

  // A longer name that merely starts with the one asked for is another name.
  tSortedCompareList prefix;
  prefix.Add("Host=a");
  prefix.Add("PortX=1");
  EXPECT_EQ(prefix.IndexOfName("Port"), -1);
  EXPECT_EQ(prefix.GetValue("Port"), "");
  EXPECT_EQ(prefix.IndexOfName("PortX"), 1);
  prefix.Add("Port=2");
  EXPECT_EQ(prefix.GetValue("Port"), "2");

  tSortedCompareListInsensitive ci;
  ci.Add("PORTX=1");
  ci.Add("port=7");
  EXPECT_EQ(ci.GetValue("Port"), "7");
  EXPECT_EQ(ci.GetValue("portx"), "1");
  EXPECT_EQ(ci.IndexOf("PORT=7"), ci.IndexOfName("PORT"));
}

TEST(CompareList, UnsortedListsAndComparison) {
  TCompareList l;
  l.Add("b=2");
  l.Add("a=1");
  EXPECT_EQ(l.IndexOfName("a"), 1);
  EXPECT_EQ(l.IndexOfName("A"), -1);
  // By code, 'B' is 66 and 'a' is 97, so the result is negative; the insensitive list below
  // compares b with a and gives a positive one.
  EXPECT_LT(l.CompareStrings("B", "a"), 0);  // ordinal
  tCompareListInsensitive ci;
  ci.Add("b=2");
  EXPECT_EQ(ci.IndexOfName("B"), 0);
  EXPECT_GT(ci.CompareStrings("B", "a"), 0);
  tSortedStringList sl;
  EXPECT_TRUE(sl.Sorted());
}

TEST(StringList, SortedAddFindAndDuplicates) {
  TStringList l;
  l.SetSorted(true);
  EXPECT_EQ(l.Add("m"), 0);
  EXPECT_EQ(l.Add("c"), 0);
  EXPECT_EQ(l.Add("x"), 2);
  EXPECT_EQ(l.Add("M"), 1);  // dupIgnore, case-insensitive: the existing index
  EXPECT_EQ(l.Count(), 3);
  int i;
  // A failed Find still sets i to the place where the line would go: in c, m, x that is 1 for "d".
  EXPECT_FALSE(l.Find("d", i));
  EXPECT_EQ(i, 1);
  EXPECT_THROW(l.Insert(0, "a"), EStringListError);
  l.SetDuplicates(dupError);
  EXPECT_THROW(l.Add("x"), EStringListError);
  l.SetDuplicates(dupAccept);
  l.Add("x");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_THROW(l.Get(4), EStringListError);
  l.SetCaseSensitive(true);
  l.Add("C");
  EXPECT_EQ(l.Get(0), "C");  // ordinal order puts upper case first
}

TEST(StringList, TextForms) {
  TStringList l;
  // Six items come out, the last two empty, because the trailing comma opens one more. Quotes
  // protect the blank, a doubled quote stands for one, and blanks around the unquoted f are
  // dropped. Written back, quotes appear only where a blank or a quote needs them.
  l.SetCommaText(R"(a,"b c","d""e", f ,,)");
  ASSERT_EQ(l.Count(), 6);
  EXPECT_EQ(l.Get(1), "b c");
  EXPECT_EQ(l.Get(2), "d\"e");
  EXPECT_EQ(l.Get(3), "f");
  EXPECT_EQ(l.Get(4), "");
  EXPECT_EQ(l.CommaText(), R"(a,"b c","d""e",f,,)");
  l.SetText("one\r\ntwo\nthree");
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Text(), "one\r\ntwo\r\nthree\r\n");
  l.SetValue("k", "v");
  EXPECT_EQ(l.Values("K"), "v");
  l.SetValue("k", "");
  EXPECT_EQ(l.IndexOfName("k"), -1);

  int changes = 0;
  l.OnChange = [&](TObject*) { ++changes; };
  // Changes made between BeginUpdate and EndUpdate are held back, and the two Adds reach OnChange
  // as a single call.
  l.BeginUpdate();
  l.Add("1");
  l.Add("2");
  EXPECT_EQ(changes, 0);
  l.EndUpdate();
  EXPECT_EQ(changes, 1);

  TStringList copy;
  copy.Assign(&l);
  EXPECT_TRUE(copy.Equals(l));
}

// ---------------------------------------------------------------------------
// Enumeration names and exceptions

QV_ENUM(TThreeValues, tvOne, tvTwo, tvThree)

TEST(EnumNames, GetEnumValueName) {
  // The last argument chooses what a value outside the enumeration does: true raises
  // eEnumException, false returns a marker text. An integer type has no names, so 7 comes back as
  // its digits even with true.
  const TTypeInfo* t = TypeInfo<TThreeValues>();
  EXPECT_EQ(GetEnumValueName(t, 1, true), "tvTwo");
  EXPECT_EQ(GetEnumValueName(t, 7, false), "* Bad value 7 *");
  EXPECT_EQ(GetEnumValueName(t, -1, false), "* Bad value -1 *");
  EXPECT_EQ(GetEnumValueName(TypeInfo<int32_t>(), 7, true), "7");
  EXPECT_EQ(GetEnumValueName(TypeInfo<bool>(), 1, true), "True");
  try {
    GetEnumValueName(t, 7, true);
    FAIL();
  } catch (const eEnumException& e) {
    EXPECT_EQ(e.Message(), "Bad value 7 for enumeration type TThreeValues");
    const IExceptionInfo* info = &e;
    EXPECT_EQ(info->GetErrorCode(), -1);
    EXPECT_STREQ(info->GetMessage(), "Bad value 7 for enumeration type TThreeValues");
    EXPECT_EQ(info->GetClassName(), "eEnumException");
  }
}

// The language's exception machinery owns a thrown object, so counting must not destroy it: both
// calls answer 1. The const_cast is needed because the handler catches by const reference while
// the counting methods are not const.
TEST(InterfacedException, CountingDoesNothingAndCatchAsBase) {
  try {
    throw eEnumException("x");
  } catch (const Exception& e) {
    auto* info = dynamic_cast<const IExceptionInfo*>(&e);
    ASSERT_NE(info, nullptr);
    auto* counted = const_cast<IExceptionInfo*>(info);
    EXPECT_EQ(counted->_AddRef(), 1);
    EXPECT_EQ(counted->_Release(), 1);
    EXPECT_TRUE(e.InheritsFrom(TInterfacedException::ClassInfo()));
  }
}

// ---------------------------------------------------------------------------
// Reference-counted persistent objects and transport streams

class TCountedThing : public TInterfacedPersistent {
  QV_CLASS_INLINE(TCountedThing, TInterfacedPersistent)
 public:
  // The flag is borrowed and has to outlive the object. The null default lets
  // ClassInfo()->Create() build one without arguments.
  explicit TCountedThing(bool* destroyed = nullptr) : FDestroyed(destroyed) {}
  ~TCountedThing() override {
    if (FDestroyed) *FDestroyed = true;
  }

 private:
  bool* FDestroyed;
};

TEST(InterfacedPersistent, ReleaseToZeroDestroys) {
  bool destroyed = false;
  auto* t = new TCountedThing(&destroyed);
  EXPECT_EQ(t->RefCount(), 0);
  {
    // The count starts at 0, so the first pointer raises it to 1 and the copy to 2. Leaving the
    // block takes it back to 0, which deletes the object; t dangles from then on, and only the
    // flag may be read.
    TIntfPtr<IInterface> a(t);
    TIntfPtr<IInterface> b = a;
    EXPECT_EQ(t->RefCount(), 2);
  }
  EXPECT_TRUE(destroyed);
  // No interface pointer holds this one, so counting will not delete it and the unique_ptr has to.
  std::unique_ptr<TObject> made(TCountedThing::ClassInfo()->Create());
  EXPECT_TRUE(made->InheritsFrom(tAutoCreatePersistent::ClassInfo()));
}

// Counts references without ever deleting itself, as it lives on the test's stack; Refs can
// therefore be read after the stream is gone.
class TFakeTransport : public ITransportStream {
 public:
  int Refs = 0;
  TMemoryStream Data;
  int32_t _AddRef() override { return ++Refs; }
  int32_t _Release() override { return --Refs; }
  int32_t Read(void* b, int32_t n) override { return Data.Read(b, n); }
  int32_t Write(const void* b, int32_t n) override { return Data.Write(b, n); }
  int32_t Seek(int32_t off, uint16_t origin) override {
    if (origin > 2) throw EStreamError("bad origin");
    return int32_t(Data.Seek(off, TSeekOrigin(origin)));
  }
  void SetSize(int32_t n) override { Data.SetSize(n); }
};

TEST(TransportStream, ForwardsToTheInterfaceAndHoldsAReference) {
  TFakeTransport fake;
  {
    TTransportStream s(&fake);
    EXPECT_EQ(fake.Refs, 1);
    s.WriteBuffer("hello", 5);
    EXPECT_EQ(s.Size(), 5);
    s.SetPosition(1);
    char buf[4];
    s.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "ello");
    s.SetSize(2);
    EXPECT_EQ(std::string(static_cast<const char*>(fake.Data.Memory()), fake.Data.Size()), "he");
    EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
    // 2^40 does not fit the interface's 32-bit offset. Cut to its low 32 bits it would be 0 and
    // move quietly to the start, so the stream has to refuse it.
    EXPECT_THROW(s.Seek(int64_t(1) << 40, soBeginning), EStreamError);
    EXPECT_THROW(s.Seek(0, TSeekOrigin(7)), EStreamError);  // the interface's failure passes unchanged
  }
  EXPECT_EQ(fake.Refs, 0);
}

// ---------------------------------------------------------------------------
// Named types, domain helpers, error areas, thread names

class TTypedThing : public TPersistent {
  QV_CLASS_INLINE(TTypedThing, TPersistent)
 public:
  TMoney Price;
  TQuantity Amount;
  int64_t Plain = 0;
  TDTInterval Interval;
  TGUIDString Guid;
  THTTPPort Port = 80;
  TPercent Discount;
  QV_PROPERTIES {
    QV_PROP(Price, Price, Price);
    QV_PROP(Amount, Amount, Amount);
    QV_PROP(Plain, Plain, Plain);
    QV_PROP(Interval, Interval, Interval);
    QV_PROP(Guid, Guid, Guid);
    QV_PROP(Port, Port, Port).Default(80);
    QV_PROP(Discount, Discount, Discount);
  }
};

TEST(NamedTypes, TypeIdentityOfPropertiesAndMoneyCheck) {
  TClass c = TTypedThing::ClassInfo();
  // The type info belongs to the named type, not to the integer beneath it: Price has kind tkInt64
  // yet is told apart from the plain int64_t, which does not count as money.
  const TTypeInfo* price = c->FindProp("Price")->PropType;
  EXPECT_EQ(price->Kind, tkInt64);
  EXPECT_EQ(price->Name, "TMoney");
  EXPECT_TRUE(IsMoneyType(price));
  EXPECT_TRUE(IsMoneyType(TypeInfo<TPriceValue>()));
  EXPECT_TRUE(IsMoneyType(TypeInfo<TPriceValueMain>()));
  EXPECT_FALSE(IsMoneyType(c->FindProp("Amount")->PropType));
  EXPECT_FALSE(IsMoneyType(c->FindProp("Plain")->PropType));
  EXPECT_FALSE(IsMoneyType(nullptr));
  EXPECT_EQ(c->FindProp("Interval")->PropType, TypeInfo<TDTInterval>());
  EXPECT_NE(TypeInfo<TDTInterval>(), TypeInfo<TDateTime>());
  EXPECT_EQ(c->FindProp("Guid")->PropType->Name, "TGUIDString");
  EXPECT_EQ(c->FindProp("Port")->PropType->Kind, tkInteger);
  EXPECT_EQ(c->FindProp("Discount")->PropType->Name, "TPercent");
  EXPECT_EQ(c->FindProp("Discount")->PropType->Kind, tkInteger);
  EXPECT_EQ(GetPropTypeKind(c->FindProp("Interval")), tkFloat);
  EXPECT_EQ(GetSetCompType(TypeInfo<TSet<TThreeValues>>()), TypeInfo<TThreeValues>());
  EXPECT_EQ(GetOrdBaseTypeData(TypeInfo<TThreeValues>()), TypeInfo<TThreeValues>());

  TTypedThing t;
  SetInt64Prop(&t, c->FindProp("Price"), 12345);
  SetStrProp(&t, c->FindProp("Guid"), "{X}");
  SetFloatProp(&t, c->FindProp("Interval"), 0.25);
  EXPECT_EQ(int64_t(t.Price), 12345);
  EXPECT_EQ(t.Guid, "{X}");
  EXPECT_DOUBLE_EQ(t.Interval, 0.25);
  EXPECT_THROW(RaiseReadError("bad"), EReadError);
}

TEST(DomainHelpers, SessionKeysAndSelectorTargets) {
  EXPECT_TRUE(SessionKeysEqual({1, 2, 3}, {1, 2, 3}));
  EXPECT_FALSE(SessionKeysEqual({1, 2, 3}, {1, 2, 4}));
  EXPECT_TRUE(SessionKeyIsEmpty({}));
  EXPECT_FALSE(SessionKeyIsEmpty({0, 0, 1}));
  const std::pair<int, int> table[] = {{400, 13}, {401, 15}, {402, 68}, {403, 64}, {405, 26}, {406, 50},
                                       {419, 90}, {423, 64}, {929, 162}, {939, 16}, {404, 0}, {0, 0}};
  for (auto [code, coll] : table) EXPECT_EQ(SelectorTargetCollection(code), coll) << code;
}

TEST(ThreadNames, NamesTheCallingAndAnotherThread) {
  std::thread th([] {
    // 0xFFFFFFFF selects the calling thread. Linux keeps 15 characters and a terminator, so the
    // 26-character name is cut after "qv-worker-with-". A separate thread takes the name, and the
    // test runner's own stays as it was.
    SetDebuggerThreadName(0xFFFFFFFFu, "qv-worker-with-a-long-name");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "qv-worker-with-");
  });
  th.join();
  SetDebuggerThreadName(0x7FFFFFF0u, "nobody");  // no such thread: nothing happens
}

}  // namespace qv
