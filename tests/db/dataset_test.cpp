// The in-memory table: typed fields, navigation, editing states, bookmarks,
// blob streams, and the foundation's links and readers over it.
#include "db/dataset.h"

#include <gtest/gtest.h>

#include "base/collections/dbutils.h"

namespace qv {
namespace {

class MemTable : public ::testing::Test {
 protected:
  // The order of these definitions fixes the indexes used below: Field(0) is ID, Field(1) NAME,
  // Field(2) PRICE and Field(3) DATA.
  void SetUp() override {
    T.FieldDefs().Add("ID", ftInteger);
    T.FieldDefs().Add("NAME", ftString, 20);
    T.FieldDefs().Add("PRICE", ftFloat);
    T.FieldDefs().Add("DATA", ftBlob);
    T.Open();
  }
  // PRICE and DATA stay null, and the new row is the current one on return.
  void AddRow(int id, const std::string& name) {
    T.Append();
    T.Field(0)->SetAsInteger(id);
    T.Field(1)->SetAsString(name);
    T.Post();
  }
  // Walks the table itself, so the cursor ends at Eof. A caller that needs a position must move
  // again afterwards.
  std::vector<int> Ids() {
    std::vector<int> r;
    for (T.First(); !T.Eof(); T.Next()) r.push_back(T.Field(0)->AsInteger());
    return r;
  }
  TMemTable T{"items"};
};

TEST_F(MemTable, AppendInsertDeleteAndNavigate) {
  EXPECT_TRUE(T.IsEmpty());
  EXPECT_TRUE(T.Eof());
  AddRow(1, "one");
  AddRow(3, "three");
  // First and Next lead to row 3, so the insert puts 2 between 1 and 3. The lower-case "id" finds
  // the field too.
  T.First();
  T.Next();
  T.Insert();  // before the current record
  T.FieldByNameDB("id")->SetAsInteger(2);
  T.Post();
  EXPECT_EQ(T.RecNo(), 2);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3}));

  T.Last();
  EXPECT_EQ(T.FieldByName("NAME")->AsString(), "three");
  T.Prior();
  EXPECT_EQ(T.Field(0)->AsInteger(), 2);
  T.Delete();
  EXPECT_EQ(T.Field(0)->AsInteger(), 3);  // the next record becomes current
  EXPECT_EQ(Ids(), (std::vector<int>{1, 3}));
  // The result is the distance really moved. Ids() left the cursor at the end of two rows, so only
  // one step back is possible out of five.
  EXPECT_EQ(T.MoveBy(-5), -1);
  EXPECT_TRUE(T.Bof());
}

TEST_F(MemTable, EditPostAndCancel) {
  AddRow(1, "one");
  T.Edit();
  T.Field(1)->SetAsString("uno");
  EXPECT_EQ(T.Field(1)->AsString(), "uno");  // the edit buffer is visible while editing
  T.Cancel();
  EXPECT_EQ(T.Field(1)->AsString(), "one");
  T.Edit();
  T.Field(1)->SetAsString("uno");
  T.Field(2)->SetAsFloat(2.5);
  T.Next();  // leaving the record posts it
  EXPECT_EQ(T.State(), dsBrowse);
  T.First();
  EXPECT_EQ(T.Field(1)->AsString(), "uno");
  EXPECT_EQ(T.Field(2)->AsFloat(), 2.5);
  EXPECT_THROW(T.Field(1)->SetAsString("x"), EDatabaseError);  // not editing
  T.Append();
  T.Cancel();
  EXPECT_EQ(T.RecordCount(), 1);
}

TEST_F(MemTable, TypedAccessAndNulls) {
  T.Append();
  EXPECT_TRUE(T.Field(0)->IsNull());
  EXPECT_EQ(T.Field(0)->AsInteger(), 0);
  EXPECT_EQ(T.Field(1)->AsString(), "");
  T.Field(1)->SetAsString("42");
  // 2 to the power 40 is exact in a floating-point field, and its text has neither exponent nor
  // decimals.
  T.Field(2)->SetAsLargeInt(1LL << 40);
  T.Post();
  EXPECT_EQ(T.Field(1)->AsInteger(), 42);
  EXPECT_EQ(T.Field(2)->AsString(), "1099511627776");
  T.Edit();
  // A string field takes any text; the conversion fails only when the value is read as a number.
  T.Field(1)->SetAsString("4x");
  T.Post();
  EXPECT_THROW(T.Field(1)->AsInteger(), EConvertError);
  EXPECT_THROW(T.FieldByNameDB("missing"), EDatabaseError);
  EXPECT_EQ(T.FindField("missing"), nullptr);
}

TEST_F(MemTable, BookmarksSurviveInsertsAndDeletes) {
  AddRow(1, "a");
  AddRow(2, "b");
  // Marks the row with ID 2. The insert at the front moves it from position 2 to 3, so the
  // bookmark has to follow the record and not its number.
  TBookmark b = T.GetBookmark();
  T.First();
  T.Insert();
  T.Field(0)->SetAsInteger(0);
  T.Post();
  T.GotoBookmark(b);
  EXPECT_EQ(T.Field(0)->AsInteger(), 2);
  T.Delete();
  EXPECT_FALSE(T.BookmarkValid(b));
  EXPECT_THROW(T.GotoBookmark(b), EDatabaseError);
}

TEST_F(MemTable, LocateByKeys) {
  AddRow(1, "Apple");
  AddRow(2, "banana");
  AddRow(3, "Cherry");
  // Both options are needed: BAN differs from banana in case and covers only its start. Without
  // them the same search fails below.
  EXPECT_TRUE(T.Locate("NAME", {std::string("BAN")}, loCaseInsensitive | loPartialKey));
  EXPECT_EQ(T.Field(0)->AsInteger(), 2);
  EXPECT_FALSE(T.Locate("NAME", {std::string("BAN")}, 0));
  EXPECT_EQ(T.Field(0)->AsInteger(), 2);  // a failed Locate stays put
  // Field names are separated by semicolons, and the values follow in the same order.
  EXPECT_TRUE(T.Locate("ID;NAME", {int64_t(3), std::string("Cherry")}, 0));
  EXPECT_EQ(T.RecNo(), 3);
  EXPECT_TRUE(T.Locate("PRICE", {std::monostate{}}, 0));  // null matches null
}

TEST_F(MemTable, BlobStreamsReadAndWriteRawBytes) {
  T.Append();
  {
    auto w = T.CreateBlobStream(T.Field(3), bmWrite);
    // The length is given because the first byte is zero and would end a C string. Reading asks
    // for 8 bytes and gets these 3.
    w->WriteBuffer("\0\xFF\x01", 3);
  }
  T.Post();
  auto r = T.CreateBlobStream(T.Field(3), bmRead);
  char buf[8] = {};
  EXPECT_EQ(r->Read(buf, 8), 3);
  EXPECT_EQ(std::string(buf, 3), std::string("\0\xFF\x01", 3));
  EXPECT_THROW(T.CreateBlobStream(T.Field(3), bmWrite), EDatabaseError);  // browsing
}

TEST_F(MemTable, FoundationLinksAndReadersWork) {
  AddRow(7, "seven");
  // Ownership passes to the link through the unique_ptr below, so the table must not be deleted
  // here.
  auto* table = new TMemTable("owned");
  table->FieldDefs().Add("N", ftInteger);
  table->Open();
  TIntfPtr<IDataSetLnk> link(new TDataSetOwnerLink(std::unique_ptr<TDataSet>(table)));
  EXPECT_EQ(link->GetName(), "owned");
  EXPECT_EQ(link->GetRecordCount(), 0);
  EXPECT_EQ(dbUT.FieldAsInteger(&T, "ID", -1), 7);
  // A field that does not exist gives the default instead of an exception.
  EXPECT_EQ(dbUT.FieldAsInteger(&T, "NOPE", -1), -1);
  std::string s;
  dbUT.FieldAsString(&T, "NAME", s, "");
  EXPECT_EQ(s, "seven");
}

}  // namespace
}  // namespace qv
