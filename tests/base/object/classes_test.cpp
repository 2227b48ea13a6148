/*
 * Exercises the base object classes through their public calls: collections and their items,
 * memory and file streams, variants, the registry of named integer constants, and components with
 * owners. Two small classes support the collection test: an item with one value to copy, and a
 * collection that counts its update notifications. The tests share no objects, and much of what
 * they check is ownership and edge behaviour, such as reading past the end, duplicate names and
 * deleting an owned object.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/object/classes.h"

namespace qv {

class TTestCollItem : public TCollectionItem {
  QV_CLASS_INLINE(TTestCollItem, TCollectionItem)
 public:
  int32_t Value = 0;
  // An item of the same class gives its Value. Anything else, including null, for which
  // dynamic_cast yields null, goes to the base class.
  void Assign(TPersistent* source) override {
    if (auto* s = dynamic_cast<TTestCollItem*>(source)) Value = s->Value;
    else TCollectionItem::Assign(source);
  }
  QV_PROPERTIES { QV_PROP(Value, Value, Value); }
};

class TCountingCollection : public TCollection {
  QV_CLASS_INLINE(TCountingCollection, TCollection)
 public:
  TCountingCollection() : TCollection(TTestCollItem::ClassInfo()) {}
  int Updates = 0;

 protected:
  // Counts notifications so that the test can tell one batched update from several single ones.
  void Update(TCollectionItem*) override { ++Updates; }
};

TEST(Collection, ItemsCreatedFromTheItemClassAndOwned) {
  TCountingCollection c;
  auto* a = static_cast<TTestCollItem*>(c.Add());
  auto* b = static_cast<TTestCollItem*>(c.Add());
  a->Value = 1;
  b->Value = 2;
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(b->Index(), 1);
  EXPECT_EQ(c.FindItemID(b->ID()), b);
  // Moving b to the front shifts a to index 1, so b is what remains at index 0 once a is deleted.
  b->SetIndex(0);
  EXPECT_EQ(c.Items(0), b);
  delete a;  // an item leaves its collection when freed
  EXPECT_EQ(c.Count(), 1);
  // One item is left, so 0 is the last valid index.
  EXPECT_THROW(c.Items(1), EListError);

  TCountingCollection copy;
  copy.Assign(&c);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(static_cast<TTestCollItem*>(copy.Items(0))->Value, 2);

  // Clears what earlier changes have counted, so that the two adds between BeginUpdate and
  // EndUpdate are measured alone.
  c.Updates = 0;
  c.BeginUpdate();
  c.Add();
  c.Add();
  c.EndUpdate();
  EXPECT_EQ(c.Updates, 1);
  c.Clear();
  EXPECT_EQ(c.Count(), 0);

  // The item class must descend from TCollectionItem; TPersistent does not and is refused at
  // construction.
  EXPECT_THROW(TCollection{TPersistent::ClassInfo()}, EListError);
}

TEST(MemoryStream, ReadWriteSeek) {
  TMemoryStream m;
  m.WriteBuffer("abcdef", 6);
  EXPECT_EQ(m.Size(), 6);
  m.SetPosition(10);  // writing past the end fills the gap
  m.WriteBuffer("z", 1);
  EXPECT_EQ(m.Size(), 11);
  EXPECT_EQ(static_cast<const char*>(m.Memory())[7], '\0');
  // Five bytes before the end of 11 is position 6, so a request for 8 bytes gets 5. Read reports
  // the short count, while ReadBuffer treats missing bytes as an error.
  m.Seek(-5, soEnd);
  char buf[8];
  EXPECT_EQ(m.Read(buf, 8), 5);
  EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
  TMemoryStream copy;
  // A count of 0 copies the whole source from its start, although m stands at its end here.
  copy.CopyFrom(m, 0);
  EXPECT_EQ(std::string(static_cast<const char*>(copy.Memory()), copy.Size()),
            std::string(static_cast<const char*>(m.Memory()), m.Size()));
  // Cutting the stream below its position pulls the position back to the new end.
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);
}

TEST(VariantValue, ConversionsAndTypes) {
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_TRUE(Variant::Null().IsNull());
  EXPECT_EQ(Variant(5).VarType(), varInteger);
  EXPECT_EQ(Variant(int64_t(5)).VarType(), varInt64);
  EXPECT_EQ(Variant("12").AsInteger(), 12);
  EXPECT_EQ(Variant(2.5).AsString(), "2.5");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_TRUE(Variant("true").AsBoolean());
  // Currency is held as an integer in ten-thousandths: 12345 / 10000 = 1.2345.
  EXPECT_EQ(Variant::CurrencyScaled(12345).AsDouble(), 1.2345);
  EXPECT_EQ(Variant(u"7").AsInt64(), 7);
  EXPECT_EQ(Variant("x").AsWideString(), u"x");
  EXPECT_THROW(Variant("abc").AsInt64(), EVariantError);
  EXPECT_THROW(Variant::Null().AsString(), EVariantError);
  // NaN has no integer counterpart, so the conversion throws instead of yielding some number.
  EXPECT_THROW(Variant(std::nan("")).AsInt64(), EVariantError);
  EXPECT_EQ(Variant::Date(1.5).VarType(), varDate);
  const Variant one(1), sameOne(1), wideOne(int64_t(1));
  EXPECT_TRUE(one == sameOne);
  EXPECT_FALSE(one == wideOne);  // same number, other type
}

}  // namespace qv

namespace qv {

TEST(FileStream, CreateWriteReopenAndErrors) {
  std::string path = std::string(QV_BINARY_DIR) + "/filestream_test.bin";
  {
    // The inner scope closes the file, so that the next open sees it finished; SetSize(5) has cut
    // "hello world" to "hello".
    TFileStream f(path, fmCreate);
    f.WriteBuffer("hello world", 11);
    f.SetSize(5);
    EXPECT_EQ(f.Size(), 5);
  }
  {
    TFileStream f(path, fmOpenRead | fmShareDenyWrite);
    char buf[5];
    f.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_THROW(f.ReadBuffer(buf, 1), EReadError);
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
  }
  std::remove(path.c_str());
  EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
  // The file has just been removed, so the directories in this path do not exist and creation must
  // fail.
  EXPECT_THROW(TFileStream(path + "/no/such/dir", fmCreate), EFCreateError);
}

struct TTestColorValueTag {
  static constexpr const char* Name = "TTestColorValue";
};

// The conversions are found by type object: a tagged integer can have its own names while plain
// int32_t, checked last, stays without any.
TEST(IntegerConsts, IdentifierMapsByType) {
  const TTypeInfo* t = TypeInfo<TTaggedInt<TTestColorValueTag>>();
  EXPECT_FALSE(FindIdentToInt(t));
  RegisterIntegerConsts(
      t,
      [](const std::string& ident, int32_t& v) {
        // Returning false reports an unknown name and leaves v as it was.
        if (ident != "clRed") return false;
        v = 255;
        return true;
      },
      nullptr);
  int32_t v = 0;
  ASSERT_TRUE(FindIdentToInt(t));
  EXPECT_TRUE(FindIdentToInt(t)("clRed", v));
  EXPECT_EQ(v, 255);
  EXPECT_FALSE(FindIdentToInt(t)("clBlue", v));
  EXPECT_FALSE(FindIntToIdent(t));
  EXPECT_FALSE(FindIdentToInt(TypeInfo<int32_t>()));
}

}  // namespace qv

namespace qv {

TEST(Component, OwnershipNamesAndPublishedName) {
  auto* root = new TComponent;
  auto* a = new TComponent(root);
  auto* b = new TComponent(root);
  a->SetName("Printer1");
  EXPECT_EQ(root->FindComponent("PRINTER1"), a);
  // Names are unique within an owner regardless of case, so this clashes with "Printer1".
  EXPECT_THROW(b->SetName("printer1"), EComponentError);
  EXPECT_THROW(b->SetName("1st"), EComponentError);
  b->SetName("Second");
  EXPECT_EQ(b->ComponentIndex(), 1);
  EXPECT_EQ(root->ComponentCount(), 2);
  delete a;  // leaves its owner
  EXPECT_EQ(root->ComponentCount(), 1);
  // Name and Tag are also reachable as published properties, as streaming needs, and must agree
  // with the direct accessors.
  EXPECT_EQ(GetStrProp(b, b->ClassType()->FindProp("Name")), "Second");
  SetOrdProp(b, b->ClassType()->FindProp("Tag"), 3);
  EXPECT_EQ(b->GetTag(), 3);
  std::unique_ptr<TObject> made(TComponent::ClassInfo()->Create());
  EXPECT_EQ(static_cast<TComponent*>(made.get())->Owner(), nullptr);
  delete root;  // frees b with it
}

}  // namespace qv
