// The database file's tables as data sets: field mapping, navigation and
// editing through to the table, blob streams, and the database's table list.
#include "db/udbset/udbdataset.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/object/assertion.h"
#include "db/udb/udbblob.h"
#include "../udb/udb_fixture.h"

namespace qv {
namespace {

using namespace udbtest;

// Exercises TUdbDataTable over a database file made anew for each test. DataFixture writes the
// file's structure, opens it through TUdbDatabase and hands out the first table's data set and its
// fields. A test then follows the data set's cycle: Append or Edit opens a record, the field
// setters write into it, and Post stores it, Cancel drops it or a move of the cursor settles it.
// Reads go back through the same field objects, and some checks reach below them to the raw table
// or the blob file.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  // Nothing thrown gives an empty text, so a comparison with an expected message also fails when
  // the call succeeds.
  return "";
}

// One table "ALL" with a field of every type, keyed on ID.
struct DataFixture {
  std::string path = TempPath("set.udb");
  TUdbDatabase db{true};
  explicit DataFixture(int pageSize = 4096) {
    auto file = NewDb(path);
    // The number after the name counts the key fields, taken from the first field on. The checks
    // are EXPECT because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_EQ(file->AddTable("ALL", 1, pageSize), 0);
    // The leading number is the table's place in the order of adding: 0 for ALL, 1 for Other.
    // FieldMapping relies on the order of the fields.
    EXPECT_EQ(file->AddField(0, "ID", FTLONGINT, 0), 0);
    EXPECT_EQ(file->AddField(0, "B", FTBYTE, 0), 0);
    EXPECT_EQ(file->AddField(0, "S", FTSMALLINT, 0), 0);
    EXPECT_EQ(file->AddField(0, "F", FTDOUBLE, 0), 0);
    EXPECT_EQ(file->AddField(0, "D", FTDATE, 0), 0);
    EXPECT_EQ(file->AddField(0, "NAME", FTSTRING, 10), 0);
    EXPECT_EQ(file->AddField(0, "BIN", FTBINARY, 4), 0);
    EXPECT_EQ(file->AddField(0, "DATA", FTBLOB, 0), 0);
    EXPECT_EQ(file->AddField(0, "STAMP", FTCOMP, 0), 0);
    // The data set shows this integer as a blob field named NOTE: the prefix is dropped, and the
    // stored number identifies a blob in the blob file.
    EXPECT_EQ(file->AddField(0, "BLST_NOTE", FTLONGINT, 0), 0);
    EXPECT_EQ(file->AddTable("Other", 0, pageSize), 0);
    EXPECT_EQ(file->AddField(1, "X", FTLONGINT, 0), 0);
    EXPECT_EQ(file->Create(), 0);
    db.SetFileName(path);
    db.SetPassword("**PLAINRUN**");
    db.Open();
  }
  // The body runs before the members are destroyed, so the blob files are closed while db still
  // exists.
  ~DataFixture() { CloseBlobFiles(); }
  TUdbDataTable& All() { return db.Table(0)->DataSet(); }
  // The result is dereferenced and cast unchecked, so the name must be one the data set knows:
  // NOTE, not BLST_NOTE.
  TUdbDataField& F(const char* name) { return *static_cast<TUdbDataField*>(All().FieldByName(name)); }
  void Add(int32_t id) {
    All().Append();
    F("ID").SetAsInteger(id);
    All().Post();
  }
};

TEST(UdbDataSet, FieldMapping) {
  DataFixture fx;
  struct Case {
    const char* name;
    TFieldType type;
    int size;
  } cases[] = {{"ID", ftInteger, 0},  {"B", ftSmallint, 0}, {"S", ftSmallint, 0}, {"F", ftFloat, 0},
               {"D", ftDate, 0},      {"NAME", ftString, 10}, {"BIN", ftBytes, 4}, {"DATA", ftBlob, 0},
               {"STAMP", ftLargeint, 0}, {"NOTE", ftBlob, 0}};
  const TFieldDefs& defs = fx.All().FieldDefs();
  // Fatal, because the loop indexes cases by this count and a longer list would read past the
  // array's end.
  ASSERT_EQ(defs.Count(), 10);
  for (int i = 0; i < defs.Count(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(defs[i].Name, cases[i].name);
    EXPECT_EQ(defs[i].DataType, cases[i].type);
    EXPECT_EQ(defs[i].Size, cases[i].size);
    // Field counts from 0, FieldNo from 1.
    EXPECT_EQ(fx.All().Field(i)->FieldNo(), i + 1);
  }
}

TEST(UdbDataSet, ValuesGoThroughToTheTable) {
  DataFixture fx;
  TUdbDataTable& t = fx.All();
  t.Append();
  fx.F("ID").SetAsInteger(7);
  // 200 needs the whole unsigned byte; read as a signed one it would come back negative.
  fx.F("B").SetAsInteger(200);
  fx.F("S").SetAsInteger(-300);
  fx.F("F").SetAsFloat(2.25);
  fx.F("D").SetAsDateTime(45000.6);
  // Cut to the field's 10 characters on writing, while the two bytes for BIN are filled up with
  // zeros to its 4.
  fx.F("NAME").SetAsString("a longer name than ten");
  fx.F("BIN").SetAsString("ab");
  fx.F("STAMP").SetAsLargeInt(86400000);
  fx.F("NOTE").SetAsString("kept in the blob file");
  fx.F("DATA").SetAsString("in the table");
  t.Post();
  EXPECT_EQ(fx.F("ID").AsInteger(), 7);
  EXPECT_EQ(fx.F("B").AsInteger(), 200);
  EXPECT_EQ(fx.F("S").AsInteger(), -300);
  EXPECT_DOUBLE_EQ(fx.F("F").AsFloat(), 2.25);
  EXPECT_DOUBLE_EQ(fx.F("D").AsDateTime(), 45001.0);  // day numbers round
  EXPECT_EQ(fx.F("NAME").AsString(), "a longer n");
  EXPECT_EQ(fx.F("BIN").AsString(), std::string("ab\0\0", 4));
  EXPECT_EQ(fx.F("BIN").DisplayText(), "<Binary>");
  // Milliseconds read through a date-time: 86 400 000 is one day, 1899-12-31.
  EXPECT_DOUBLE_EQ(fx.F("STAMP").AsDateTime(), 1.0);
  EXPECT_EQ(fx.F("NOTE").AsString(), "kept in the blob file");
  EXPECT_EQ(fx.F("DATA").AsString(), "in the table");
  t.Edit();
  fx.F("STAMP").SetAsDateTime(2.5);
  t.Post();
  // 2.5 days of 86 400 000 ms each.
  EXPECT_EQ(fx.F("STAMP").AsLargeInt(), 216000000);
  // The underlying table sees the same record.
  TUdbTable& raw = *t.Table();
  raw.First();
  EXPECT_EQ(raw.FieldByName("ID")->AsInteger(), 7);
}

TEST(UdbDataSet, NavigationEditingAndRefusals) {
  DataFixture fx;
  TUdbDataTable& t = fx.All();
  // An empty data set is at its end from the start, and Next there is harmless.
  EXPECT_TRUE(t.Eof());
  t.Next();
  EXPECT_TRUE(t.Eof());
  for (int32_t id : {10, 20, 30}) fx.Add(id);
  t.First();
  EXPECT_EQ(t.RecNo(), 1);
  t.Prior();
  EXPECT_TRUE(t.Bof());
  t.Next();
  t.Next();
  EXPECT_EQ(fx.F("ID").AsInteger(), 30);
  // Next on the last record keeps the cursor on record 3 and reports the end.
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecNo(), 3);

  // Changing the key moves the record; the data set follows it.
  t.SetRecNo(1);
  t.Edit();
  // The keys become 20, 25, 30, so the record that was first is now second.
  fx.F("ID").SetAsInteger(25);
  t.Post();
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_EQ(fx.F("ID").AsInteger(), 25);

  const int32_t mark = t.GetBookmark();
  t.First();
  t.GotoBookmark(mark);
  EXPECT_EQ(fx.F("ID").AsInteger(), 25);
  // Bookmarks count from 0, so with three records 2 is the last one and 3 is the first to be
  // refused.
  EXPECT_EQ(ErrorText([&] { t.GotoBookmark(3); }), "Bookmark 3 not found!");
  EXPECT_EQ(ErrorText([&] { t.AppendRecord({int64_t(1)}); }), "Not implemented!");

  t.Edit();
  fx.F("ID").SetAsInteger(99);
  t.Cancel();
  EXPECT_EQ(fx.F("ID").AsInteger(), 25);
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 2);

  EXPECT_TRUE(t.FindKey({30}));
  // With 25 deleted only 20 and 30 are left, which makes 30 the second record.
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_FALSE(t.FindKey({31}));

  EXPECT_EQ(ErrorText([&] { t.Locate("ID", {int64_t(30)}, 0); }), "Not implemented!");

  t.OnFilterRecord = [](TUdbDataTable&) { return true; };
  // Assigning a filter is accepted; it is the next move that refuses it, so the filter is not
  // silently ignored.
  EXPECT_THROW(t.Next(), EAssertionFailed);
}

// Every move of the cursor is announced before and after; a find that
// misses announces only the attempt.
TEST(UdbDataSet, ScrollEvents) {
  DataFixture fx;
  TUdbDataTable& t = fx.All();
  for (int32_t id : {10, 20, 30}) fx.Add(id);
  t.First();
  std::string log;
  // Each handler logs the record number at the moment it is called: "b1a2" means the cursor stood
  // on 1 before the move and on 2 after it.
  t.BeforeScroll = [&](TUdbDataTable& d) { log += "b" + std::to_string(d.RecNo()); };
  t.AfterScroll = [&](TUdbDataTable& d) { log += "a" + std::to_string(d.RecNo()); };
  // The cases are one continuous walk, each starting where the one before ended, so their order
  // matters. A record number outside the range is ignored without an event, but Next at the end is
  // still announced.
  struct Case {
    const char* what;
    std::function<void()> op;
    const char* events;
  } cases[] = {
      {"next", [&] { t.Next(); }, "b1a2"},
      {"last", [&] { t.Last(); }, "b2a3"},
      {"next at the end", [&] { t.Next(); }, "b3a3"},
      {"prior", [&] { t.Prior(); }, "b3a2"},
      {"first", [&] { t.First(); }, "b2a1"},
      {"record number", [&] { t.SetRecNo(3); }, "b1a3"},
      {"record number outside", [&] { t.SetRecNo(9); }, ""},
      {"bookmark", [&] { t.GotoBookmark(1); }, "b3a2"},
      {"find", [&] { EXPECT_TRUE(t.FindKey({30})); }, "b2a3"},
      {"find missing", [&] { EXPECT_FALSE(t.FindKey({31})); }, "b3"},
      {"append", [&] { t.Append(); }, "b3a4"},
      {"cancel insert", [&] { t.Cancel(); }, "b4a3"},
      {"edit and cancel", [&] { t.Edit(); t.Cancel(); }, ""},
      {"delete", [&] { t.Delete(); }, "b3a2"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    c.op();
    EXPECT_EQ(log, c.events);
  }
  EXPECT_EQ(t.RecordCount(), 2);
}

// Moving away from an open edit or insert posts it when a field was
// written and drops it otherwise.
TEST(UdbDataSet, MovingEndsAnOpenEdit) {
  DataFixture fx;
  TUdbDataTable& t = fx.All();
  for (int32_t id : {10, 20}) fx.Add(id);
  struct Case {
    const char* what;
    std::function<void()> move;
  } moves[] = {{"next", [&] { t.Next(); }},
               {"first", [&] { t.First(); }},
               {"record number", [&] { t.SetRecNo(1); }},
               {"find", [&] { t.FindKey({10}); }},
               {"append", [&] { t.Append(); }}};
  // Grows with every case, so a value left by an earlier move cannot pass for the one just
  // written.
  int32_t name = 0;
  for (auto& m : moves) {
    SCOPED_TRACE(m.what);
    t.FindKey({10});
    t.Edit();
    fx.F("S").SetAsInteger(++name);
    m.move();
    // Append ends the old edit but opens an insert of its own, which has to be dropped before the
    // state can be browse.
    if (t.State() == dsInsert) t.Cancel();
    EXPECT_EQ(t.State(), dsBrowse);
    t.FindKey({10});
    EXPECT_EQ(fx.F("S").AsInteger(), name);
    // Nothing written: the edit is dropped, the record stays as it was.
    t.Edit();
    m.move();
    if (t.State() == dsInsert) t.Cancel();
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_EQ(t.RecordCount(), 2);
  }
  // A new record written and then left is stored.
  t.Append();
  fx.F("ID").SetAsInteger(5);
  t.First();
  EXPECT_EQ(t.RecordCount(), 3);
  // Key 5 sorts before 10, so First lands on the record it has just posted.
  EXPECT_EQ(fx.F("ID").AsInteger(), 5);

  // Deleting drops an insert not yet posted, and deletes the record of an
  // open edit.
  t.Append();
  fx.F("ID").SetAsInteger(40);
  // Only the pending insert goes: the count stays at 3.
  t.Delete();
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.RecordCount(), 3);
  t.FindKey({20});
  t.Edit();
  fx.F("S").SetAsInteger(77);
  // The stored record 20 is removed together with its unposted change, leaving 5 and 10.
  t.Delete();
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_FALSE(t.FindKey({20}));
}

TEST(UdbDataSet, FixedBytesValues) {
  DataFixture fx;
  TUdbDataTable& t = fx.All();
  auto& bin = static_cast<TFixedBytes&>(fx.F("BIN"));
  // No record: no bytes.
  EXPECT_EQ(bin.AsVariant(), std::nullopt);
  EXPECT_EQ(bin.AsString(), "");
  t.Append();
  fx.F("ID").SetAsInteger(1);
  // The length is given because the text holds a zero byte; the fourth byte is filled with zero.
  bin.SetAsString(std::string("\x01\0\xff", 3));
  EXPECT_EQ(bin.AsVariant(), (std::vector<uint8_t>{1, 0, 0xFF, 0}));
  t.Post();
  EXPECT_THROW(bin.SetAsString("abcd"), EDatabaseError);  // outside an edit
  t.Edit();
  bin.SetAsString("too long");
  t.Post();
  EXPECT_EQ(bin.AsVariant(), (std::vector<uint8_t>{'t', 'o', 'o', ' '}));
}

TEST(UdbDataSet, BlobStreams) {
  DataFixture fx;
  TUdbDataTable& t = fx.All();
  fx.Add(1);
  const std::string a(500, 'a'), b(500, 'b');
  // Plain blob: the value is whole once the writes reach the allocated size.
  t.Edit();
  {
    auto s = t.CreateBlobStream(&fx.F("DATA"), bmWrite);
    // Announces the full size, which the two writes of 500 bytes then reach exactly.
    t.Allocate(*s, 1000);
    s->Write(a.data(), 500);
    s->Write(b.data(), 500);
  }
  t.Post();
  {
    auto s = t.CreateBlobStream(&fx.F("DATA"), bmRead);
    EXPECT_EQ(s->Size(), 1000);
    std::string back(1000, '\0');
    // Asks for more than the stream holds: Read stops at the blob's end and returns the count
    // actually read.
    EXPECT_EQ(s->Read(back.data(), 2000), 1000);
    EXPECT_EQ(back, a + b);
  }

  // A ".bls" blob replaced through a stream: the old blob goes once the
  // stream is done.
  t.Edit();
  fx.F("NOTE").SetAsString("first");
  t.Post();
  // The raw field holds the blob's number, kept here to prove later that the replaced blob is
  // gone.
  const int32_t old = fx.F("NOTE").UdbField().AsInteger();
  t.Edit();
  {
    auto s = t.CreateBlobStream(&fx.F("NOTE"), bmWrite);
    s->Write("second", 6);
    EXPECT_EQ(s->TransferKey().rfind("UDBI", 0), 0u);
  }
  t.Post();
  EXPECT_EQ(fx.F("NOTE").AsString(), "second");
  TBlobFile& bls = BlobFileOf(fx.F("NOTE").UdbField());
  EXPECT_THROW(bls.OpenBlob(old), EBlobException);

  // A blob that cannot be read is an error, never an empty value.
  const int32_t current = fx.F("NOTE").UdbField().AsInteger();
  // While the blob is held open here, reading it through the field or a stream fails; after
  // CloseBlob the same value reads again.
  bls.OpenBlob(current);
  EXPECT_THROW(fx.F("NOTE").AsString(), EBlobException);
  {
    auto s = t.CreateBlobStream(&fx.F("NOTE"), bmRead);
    char buf[8];
    EXPECT_THROW(s->Read(buf, 8), EBlobException);
  }
  bls.CloseBlob(current);
  EXPECT_EQ(fx.F("NOTE").AsString(), "second");

  // Inserting: a large ".bls" value needs its size first.
  t.Append();
  fx.F("ID").SetAsInteger(2);
  {
    auto s = t.CreateBlobStream(&fx.F("NOTE"), bmWrite);
    // The first write passes without a size; it is the second one that needs Allocate.
    s->Write("part one", 8);
    EXPECT_EQ(ErrorText([&] { s->Write("part two", 8); }), "No call Allocate before large blob writing on insert");
  }
  t.Cancel();
}

TEST(UdbDataSet, DatabaseTableList) {
  DataFixture fx;
  EXPECT_TRUE(fx.db.IsActive());
  EXPECT_EQ(fx.db.TableCount(), 2);
  EXPECT_EQ(fx.db.Table(2), nullptr);
  EXPECT_EQ(fx.db.Table(-1), nullptr);
  // Names are matched without regard to case.
  EXPECT_EQ(fx.db.FindTable("other"), fx.db.Table(1));
  EXPECT_EQ(fx.db.FindTable("none"), nullptr);
  IqvTable* all = fx.db.Table(0);
  EXPECT_EQ(all->KeyFieldCount(), 1);
  EXPECT_EQ(all->KeyField(0)->FieldName(), "ID");
  EXPECT_EQ(all->KeyField(1), nullptr);
  const int32_t counter = all->GetChangeCounter();
  all->SetChangeCounter(counter + 5);
  EXPECT_EQ(all->GetChangeCounter(), counter + 5);
  // Closing the database empties its table list, so tables are looked up anew after opening.
  fx.db.SetActive(false);
  EXPECT_EQ(fx.db.TableCount(), 0);
  EXPECT_EQ(fx.db.Table(0), nullptr);
}

}  // namespace
}  // namespace qv
