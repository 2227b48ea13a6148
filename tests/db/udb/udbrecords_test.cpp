// The record engine: key order, sorted insert, edit, delete, search, blobs,
// and the completion or undoing of cut-off inserts and deletes at open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "udb_fixture.h"

namespace qv {
namespace {

using namespace udbtest;

// These tests build small tables in temporary files, change them through the table interface, and
// compare the resulting key order, field values and result codes with a model kept in a plain
// vector. An insert or edit is opened, filled field by field and then posted, while a packet posts
// many records and needs EndPacket to store its last ones. Several tests use 512-byte pages so
// that a few dozen records already span pages and move between them. The last group makes file
// writes fail after a chosen count, reopens the file and checks what the repair at open leaves
// behind.
struct Db {
  std::string path;
  std::unique_ptr<TODatabase> db;
  TOTable& T(int i = 0) { return *db->Table(i); }
};

// Failures here are reported with EXPECT, because a gtest ASSERT returns without a value and
// cannot be used in a function that returns one. A caller therefore gets a Db even when Create or
// Open failed. With 512-byte pages a page of this table holds 15 records.
Db OpenItems(int pageSize = 4096, const std::string& password = "", int mode = udbModeShare) {
  Db d{TempPath("rec.udb"), nullptr};
  d.db = NewDb(d.path, password, mode);
  DefineItems(*d.db, pageSize);
  EXPECT_EQ(d.db->Create(), 0);
  EXPECT_EQ(d.db->Open(), 0);
  return d;
}

// StartKey has to come before SetField, which is refused outside an edit, insert or key mode.
// FindKey ends key mode, so each search starts it afresh. On a match pos is the first record with
// that key; otherwise it is the index where the key would be inserted.
TUdbResult FindId(TOTable& t, int32_t id, int32_t* pos, bool* found) {
  t.StartKey();
  t.SetField(0, &id);
  return t.FindKey(pos, found);
}

TEST(UdbRecords, SortedInsertAndSearch) {
  Db d = OpenItems();
  for (int id : {5, 3, 5}) ASSERT_EQ(InsertId(d.T(), id), 0);
  EXPECT_EQ(Ids(d.T()), (std::vector<int32_t>{3, 5, 5}));
  int32_t pos;
  bool found;
  ASSERT_EQ(FindId(d.T(), 5, &pos, &found), 0);
  EXPECT_EQ(pos, 1);
  EXPECT_TRUE(found);
  // FindKey and FindInsertPos differ on duplicates. With 3, 5, 5 stored, the search for 5 answers
  // index 1, the first equal record, while the insert position is 3, behind the last one, so that
  // a new equal record follows the older ones.
  int32_t five = 5;
  d.T().StartKey();
  d.T().SetField(0, &five);
  ASSERT_EQ(d.T().FindInsertPos(&pos), 0);
  EXPECT_EQ(pos, 3);
  // Key 4 is absent and would go between 3 and the first 5, hence index 1. Key 9 is above all the
  // stored keys, so its position equals the record count, 3, which is not a readable record.
  ASSERT_EQ(FindId(d.T(), 4, &pos, &found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(pos, 1);
  ASSERT_EQ(FindId(d.T(), 9, &pos, &found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(pos, 3);
  // Find key outside key mode, or on a table without keys: 15.
  EXPECT_EQ(d.T().FindKey(&pos, &found), udbRecordNotFound);
}

// The multiplier 7919 shares no factor with 1000, so the 400 keys are distinct and arrive
// scattered: -500, 419, 338 and so on. With 15 records to a page this forces inserts into the
// middle of full pages.
TEST(UdbRecords, ManyPagesStaySortedAndSearchable) {
  Db d = OpenItems(512);
  std::vector<int32_t> want;
  for (int i = 0; i < 400; ++i) {
    int32_t id = int32_t((i * 7919) % 1000) - 500;  // negative keys too
    want.push_back(id);
    ASSERT_EQ(InsertId(d.T(), id), 0);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Ids(d.T()), want);
  for (int k : {0, 57, 399}) {
    int32_t pos;
    bool found;
    ASSERT_EQ(FindId(d.T(), want[k], &pos, &found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(want[pos], want[k]);
    // The record before the hit must have a smaller key, which proves that the search stops at the
    // first match and not just at some match.
    EXPECT_TRUE(pos == 0 || want[pos - 1] < want[k]);
  }
  // Reopened: the same order, found through the chain and the snapshot.
  d.db->Close();
  ASSERT_EQ(d.db->Open(), 0);
  EXPECT_EQ(Ids(d.T()), want);
}

// The order shows how text becomes a key: as text "12" would sort before "9", but as numbers 9
// comes first. Text that is no number, here "abc", counts as 0 and so lands between -3 and 9.
TEST(UdbRecords, StringKeysCompareAsNumbers) {
  Db d{TempPath("str.udb"), nullptr};
  d.db = NewDb(d.path);
  d.db->AddTable("S", 1, 0);
  d.db->AddField(0, "CODE", FTSTRING, 10);
  ASSERT_EQ(d.db->Create(), 0);
  ASSERT_EQ(d.db->Open(), 0);
  for (std::string s : {"12", "9", "abc", "-3"}) {
    ASSERT_EQ(d.T().Insert(), 0);
    // A string field is passed as a length byte followed by the characters. The field needs 11
    // bytes for its 10 characters, and the zeroed buffer covers that.
    uint8_t buf[12] = {uint8_t(s.size())};
    std::memcpy(buf + 1, s.data(), s.size());
    d.T().SetField(0, buf);
    int32_t pos;
    ASSERT_EQ(d.T().Post(&pos), 0);
  }
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) {
    std::string t;
    d.T().FieldAsText(i, 0, 255, &t);
    order.push_back(t);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"-3", "abc", "9", "12"}));
}

// Records are ordered by A and then by B: (1,5), (2,1), (2,4), (2,9), (3,0). A search that sets
// only A matches on that field alone and answers the first record of the group, index 1; setting B
// to 4 as well narrows it to index 2.
TEST(UdbRecords, TwoKeyFieldsAndPartialKeys) {
  Db d{TempPath("two.udb"), nullptr};
  d.db = NewDb(d.path);
  d.db->AddTable("P", 2, 0);
  d.db->AddField(0, "A", FTLONGINT, 0);
  d.db->AddField(0, "B", FTSMALLINT, 0);
  ASSERT_EQ(d.db->Create(), 0);
  ASSERT_EQ(d.db->Open(), 0);
  for (auto [a, b] : std::vector<std::pair<int32_t, int16_t>>{{2, 9}, {1, 5}, {2, 1}, {2, 4}, {3, 0}}) {
    d.T().Insert();
    d.T().SetField(0, &a);
    d.T().SetField(1, &b);
    int32_t pos;
    ASSERT_EQ(d.T().Post(&pos), 0);
  }
  int32_t pos, a = 2;
  bool found;
  d.T().StartKey();
  d.T().SetField(0, &a);
  ASSERT_EQ(d.T().FindKey(&pos, &found), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(pos, 1);  // the first (2, x)
  int16_t b = 4;
  d.T().StartKey();
  d.T().SetField(0, &a);
  d.T().SetField(1, &b);
  ASSERT_EQ(d.T().FindKey(&pos, &found), 0);
  EXPECT_EQ(pos, 2);
}

// Posted packet records are held back until the page they fill is complete, so the record count
// lags behind the posts until EndPacket stores the rest.
TEST(UdbRecords, PacketAppendFlushesAtPageBoundaries) {
  Db d = OpenItems(512);
  const int rpp = d.T().RecordsPerPage();
  ASSERT_EQ(InsertId(d.T(), 1000), 0);
  ASSERT_EQ(d.T().Append(), 0);
  const int n = rpp * 2 + 3;
  int32_t count = 0;
  for (int i = 0; i < n; ++i) {
    int32_t id = n - i;  // descending: every flush sorts
    d.T().SetField(0, &id);
    int32_t pos;
    ASSERT_EQ(d.T().Post(&pos), 0);
    // With 15 records to a page and one stored already, the 14th post (i = 13) completes the page,
    // and the count jumps to 15.
    if (i == rpp - 2) {  // the first page (after the one record) is full
      d.T().RecordCount(&count);
      EXPECT_EQ(count, rpp);
    }
  }
  d.T().RecordCount(&count);
  // There are 34 records in all, the 33 of the packet and key 1000. Two full pages take 30 of
  // them, so the last 4 are still pending here and only EndPacket brings them into the count.
  EXPECT_LT(count, n + 1);
  int32_t pos;
  ASSERT_EQ(d.T().EndPacket(&pos), 0);
  std::vector<int32_t> want;
  for (int i = 1; i <= n; ++i) want.push_back(i);
  want.push_back(1000);
  EXPECT_EQ(Ids(d.T()), want);
}

// A packet of scattered keys merged into stored records: every record lands
// in key order, and records of equal keys stay in the order they came (the
// stored one first), within a page's flush and across flushes.
TEST(UdbRecords, PacketOfScatteredKeysMergesInKeyOrder) {
  Db d = OpenItems(512);
  const int rpp = d.T().RecordsPerPage();
  std::vector<std::pair<int32_t, std::string>> want;
  for (int i = 0; i < rpp * 2; ++i) {
    ASSERT_EQ(InsertId(d.T(), i * 10, "old"), 0);
    want.push_back({i * 10, "old"});
  }
  ASSERT_EQ(d.T().Append(), 0);
  const int n = rpp * 3 + 5;
  // Key i / 2 gives neighbouring posts the same id. For i = 20 and 21 it is 79190 % 375 - 15 = 50,
  // which is also a stored key, so the expected order there is "old", "new20", "new21".
  for (int i = 0; i < n; ++i) {
    // Below, between, on and above the stored keys, each key twice.
    int32_t id = int32_t((i / 2 * 7919) % (rpp * 25)) - 15;
    std::string name = "new" + std::to_string(i);
    d.T().SetField(0, &id);
    uint8_t s[21] = {uint8_t(name.size())};
    std::memcpy(s + 1, name.data(), name.size());
    d.T().SetField(1, s);
    int32_t pos;
    ASSERT_EQ(d.T().Post(&pos), 0);
    want.push_back({id, name});
  }
  int32_t pos;
  ASSERT_EQ(d.T().EndPacket(&pos), 0);
  // The model lists the stored records first and then the packet in posting order. A stable sort
  // keeps that order among equal keys, which is just the tie rule being tested; std::sort could
  // shuffle them and make the comparison fail at random.
  std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto stored = [&] {
    std::vector<std::pair<int32_t, std::string>> got;
    for (int32_t id : Ids(d.T())) got.push_back({id, ""});
    for (size_t i = 0; i < got.size(); ++i) d.T().FieldAsText(int32_t(i), 1, 255, &got[i].second);
    return got;
  };
  EXPECT_EQ(stored(), want);
  // The comparison is repeated after a reopen so that it covers what reached the file and not just
  // the state held by this handle.
  d.db->Close();
  ASSERT_EQ(d.db->Open(), 0);
  EXPECT_EQ(stored(), want);
}

TEST(UdbRecords, EditInPlaceAndMove) {
  Db d = OpenItems(512);
  for (int id : {10, 20, 30, 40}) ASSERT_EQ(InsertId(d.T(), id, "n" + std::to_string(id)), 0);
  // A change that keeps the order is written in place and reports its index.
  ASSERT_EQ(d.T().Edit(2), 0);
  int32_t id = 35, pos = -1;
  d.T().SetField(0, &id);
  ASSERT_EQ(d.T().Post(&pos), 0);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(Ids(d.T()), (std::vector<int32_t>{10, 20, 35, 40}));
  // A key passing its neighbour moves the record; the result is its new index.
  ASSERT_EQ(d.T().Edit(0), 0);
  id = 37;
  d.T().SetField(0, &id);
  ASSERT_EQ(d.T().Post(&pos), 0);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(Ids(d.T()), (std::vector<int32_t>{20, 35, 37, 40}));
  std::string name;
  d.T().FieldAsText(2, 1, 255, &name);
  EXPECT_EQ(name, "n10");
  // The same move in the other direction: the last record, 40, becomes 1 and goes to the front, so
  // the records before it shift up by one.
  ASSERT_EQ(d.T().Edit(3), 0);
  id = 1;
  d.T().SetField(0, &id);
  ASSERT_EQ(d.T().Post(&pos), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(Ids(d.T()), (std::vector<int32_t>{1, 20, 35, 37}));
  // Cancel drops the change; an edit past the end is 15.
  ASSERT_EQ(d.T().Edit(1), 0);
  id = 99;
  d.T().SetField(0, &id);
  ASSERT_EQ(d.T().Cancel(), 0);
  EXPECT_EQ(Ids(d.T()), (std::vector<int32_t>{1, 20, 35, 37}));
  EXPECT_EQ(d.T().Edit(4), udbRecordNotFound);
  EXPECT_EQ(d.T().EditState(), udbBrowse);
}

// An edit or delete is checked against the copy of the record this handle last read. If another
// handle has changed it since, the call is refused with udbRecordNotFound, so that nobody
// overwrites or removes a record they have not seen in its present form.
TEST(UdbRecords, EditAndDeleteRefuseARecordChangedByAnotherHandle) {
  Db d = OpenItems();
  ASSERT_EQ(InsertId(d.T(), 1, "a"), 0);
  ASSERT_EQ(InsertId(d.T(), 2, "b"), 0);
  std::string seen;
  auto other = NewDb(d.path);
  ASSERT_EQ(other->Open(), 0);
  int32_t pos;
  // Only the name changes and the key stays, so the record keeps index 0 and the refusals below
  // come from its content, not from a moved record.
  auto changeBehindTheBack = [&](char c) {
    ASSERT_EQ(other->Table(0)->Edit(0), 0);
    uint8_t s[] = {1, uint8_t(c)};
    other->Table(0)->SetField(1, s);
    ASSERT_EQ(other->Table(0)->Post(&pos), 0);
  };
  d.T().FieldAsText(0, 1, 255, &seen);  // page cached by this handle
  changeBehindTheBack('y');
  EXPECT_EQ(d.T().Delete(0, 1), udbRecordNotFound);
  // A second change makes the first handle's copy stale again, whatever the refused delete did to
  // it, so the edit is tested independently.
  changeBehindTheBack('z');
  EXPECT_EQ(d.T().Edit(0), udbRecordNotFound);
  EXPECT_EQ(d.T().EditState(), udbBrowse);
  // Read again, the record can be edited.
  d.T().FieldAsText(0, 1, 255, &seen);
  EXPECT_EQ(seen, "z");
  ASSERT_EQ(d.T().Edit(0), 0);
  ASSERT_EQ(d.T().Post(&pos), 0);
}

TEST(UdbRecords, DeleteRanges) {
  Db d = OpenItems(512);
  const int rpp = d.T().RecordsPerPage();
  const int n = rpp * 3;
  for (int i = 0; i < n; ++i) ASSERT_EQ(InsertId(d.T(), i), 0);
  // With 15 records to a page this removes 19 records from index 13 to 31: the last two of page
  // one, the whole of page two and the first two of page three. Keys below 13 and from 32 on
  // remain, 26 records.
  ASSERT_EQ(d.T().Delete(rpp - 2, rpp + 4), 0);  // across three pages
  std::vector<int32_t> want;
  for (int i = 0; i < n; ++i)
    if (i < rpp - 2 || i >= 2 * rpp + 2) want.push_back(i);
  EXPECT_EQ(Ids(d.T()), want);
  // A start at the record count is past the end and refused, while a count of zero succeeds and
  // changes nothing. A start inside the table with too large a count is shortened to the records
  // there are.
  EXPECT_EQ(d.T().Delete(int32_t(want.size()), 1), udbRecordNotFound);
  EXPECT_EQ(d.T().Delete(0, 0), 0);
  ASSERT_EQ(d.T().Delete(3, 100000), 0);  // cut to the end
  EXPECT_EQ(Ids(d.T()), (std::vector<int32_t>{0, 1, 2}));
  // A delete is refused while an insert is open, and the test cancels the insert to leave the edit
  // state.
  ASSERT_EQ(d.T().Insert(), 0);
  EXPECT_EQ(d.T().Delete(0, 1), udbNotPosted);
  d.T().Cancel();
}

TEST(UdbRecords, FieldRulesAndValues) {
  Db d{TempPath("types.udb"), nullptr};
  d.db = NewDb(d.path);
  d.db->AddTable("T", 1, 0);
  EXPECT_EQ(d.db->AddField(0, "K", FTLONGINT, 0), 0);
  EXPECT_EQ(d.db->AddField(0, "B", FTBYTE, 0), 0);
  EXPECT_EQ(d.db->AddField(0, "D", FTDOUBLE, 0), 0);
  EXPECT_EQ(d.db->AddField(0, "DT", FTDATE, 0), 0);
  EXPECT_EQ(d.db->AddField(0, "C", FTCOMP, 0), 0);
  EXPECT_EQ(d.db->AddField(0, "BIN", FTBINARY, 3), 0);
  EXPECT_EQ(d.db->AddField(0, "BL", FTBLOB, 0), 0);
  EXPECT_EQ(d.db->AddField(0, "S", FTSTRING, 300), 0);  // stored as 256
  // A string field takes one length byte and at most 255 characters, so the requested 300 is cut
  // to 256 bytes in all instead of being refused.
  EXPECT_EQ(d.db->Table(0)->Field(7).size, 256);
  // The refused fields must leave the table definition usable: Create succeeds afterwards and the
  // field indexes 0 to 7 used below still match the accepted fields.
  EXPECT_EQ(d.db->AddField(0, "X", 9, 0), udbBadFieldType);
  EXPECT_EQ(d.db->AddField(5, "X", FTBYTE, 0), udbTableNotFound);
  EXPECT_EQ(d.db->AddField(0, "HUGE", FTBINARY, 70000), udbRecordTooLarge);
  ASSERT_EQ(d.db->Create(), 0);
  ASSERT_EQ(d.db->Open(), 0);
  EXPECT_EQ(d.db->AddField(0, "LATE", FTBYTE, 0), udbDbOpen);
  TOTable& t = d.T();
  int32_t k = 1;
  EXPECT_EQ(t.SetField(0, &k), udbNotInEdit);
  ASSERT_EQ(t.Insert(), 0);
  // Repeating Insert during an insert is accepted, but switching to a packet with Append is not,
  // since the open record has not been posted.
  EXPECT_EQ(t.Insert(), 0);  // already inserting
  EXPECT_EQ(t.Append(), udbNotPosted);
  // Values without a place in the key order or outside the date range are refused when they are
  // set, before they can reach a page.
  double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL, half = 2.5;
  EXPECT_EQ(t.SetField(2, &nan), udbInvalidValue);
  EXPECT_EQ(t.SetField(2, &inf), udbInvalidValue);
  EXPECT_EQ(t.SetField(2, &half), 0);
  int32_t badDate = kUdbMaxDate + 1, date = 45000;
  EXPECT_EQ(t.SetField(3, &badDate), udbInvalidValue);
  EXPECT_EQ(t.SetField(3, &date), 0);
  int64_t comp = -12345678901LL;
  EXPECT_EQ(t.SetField(4, &comp), 0);
  uint8_t blob[8] = {};
  EXPECT_EQ(t.SetField(6, blob), udbBadFieldType);
  uint8_t b = 200;
  t.SetField(1, &b);
  std::string longText(300, 'x');
  std::vector<uint8_t> s(257);
  s[0] = 255;
  std::memcpy(s.data() + 1, longText.data(), 255);
  t.SetField(7, s.data());
  int32_t pos;
  ASSERT_EQ(t.Post(&pos), 0);
  auto text = [&](int f) {
    std::string out;
    t.FieldAsText(0, f, 255, &out);
    return out;
  };
  auto key = [&](int f) {
    int32_t v = 0;
    t.FieldAsInteger(0, f, &v);
    return v;
  };
  EXPECT_EQ(text(1), "200");
  EXPECT_EQ(text(2), "2.5");
  EXPECT_EQ(key(2), 2);  // halves to even
  EXPECT_EQ(text(3), "15.03.2023");
  EXPECT_EQ(key(3), 45000);
  EXPECT_EQ(text(4), "-12345678901");
  // The integer value of a 64-bit field is its low 32 bits, not a clamped value: -12345678901
  // gives 539222987. Doubles behave differently and are clamped, as the table of edge values below
  // shows.
  EXPECT_EQ(key(4), int32_t(uint32_t(uint64_t(comp))));
  EXPECT_EQ(text(5), "<Binary data>");
  EXPECT_EQ(text(6), "0:0");
  EXPECT_EQ(text(7).size(), 255u);
  EXPECT_EQ(key(1), 200);

  // Key values of doubles at the edges.
  TUdbFieldInfo fd{"D", FTDOUBLE, 8, 0};
  // Rounding goes to the nearest integer with halves to the even one, so 3.5 gives 4 and -2.5
  // gives -2. Values beyond the 32-bit range stop at its ends, which keeps huge doubles on the
  // correct side of the order instead of wrapping.
  for (auto [v, want] : std::vector<std::pair<double, int32_t>>{
           {3.5, 4}, {-2.5, -2}, {1e12, 0x7FFFFFFF}, {-1e12, int32_t(0x80000000u)}, {-0.4, 0}}) {
    uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    EXPECT_EQ(UdbKeyValue(fd, raw), want) << v;
  }
}

TEST(UdbRecords, ChangeCounterEmptyAndReserve) {
  Db d = OpenItems(512);
  EXPECT_EQ(d.T().SetChangeCounter(-1), udbNegativeCounter);
  ASSERT_EQ(d.T().SetChangeCounter(77), 0);
  int32_t c;
  d.T().GetChangeCounter(&c);
  EXPECT_EQ(c, 77);
  ASSERT_EQ(d.T().Reserve(100), 0);
  const uint8_t* st = d.T().StateBlock();
  // The page count is the 32-bit value at offset 2 of the state block. Reserving 100 records at 15
  // to a page rounds up to 7 pages; the 20 inserts that follow need just 2, so the count must not
  // move.
  const int32_t pages = I32(std::vector<uint8_t>(st, st + 512), 2);
  EXPECT_EQ(pages, (100 + d.T().RecordsPerPage() - 1) / d.T().RecordsPerPage());
  for (int i = 0; i < 20; ++i) ASSERT_EQ(InsertId(d.T(), i), 0);
  EXPECT_EQ(I32(std::vector<uint8_t>(st, st + 512), 2), pages);  // no growth needed
  ASSERT_EQ(d.T().EmptyTable(), 0);
  int32_t n = -1;
  d.T().RecordCount(&n);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(InsertId(d.T(), 5), 0);
  EXPECT_EQ(Ids(d.T()), std::vector<int32_t>{5});
}

// Posting in a packet edit steps on to the next record by itself, so four posts from index 13
// change records 13 to 16 and cross the page boundary after 14. Key fields are refused because a
// new key could move a record out of this running sequence.
TEST(UdbRecords, PacketEditAcrossPages) {
  Db d = OpenItems(512);
  const int rpp = d.T().RecordsPerPage();
  for (int i = 0; i < rpp * 2; ++i) ASSERT_EQ(InsertId(d.T(), i, "old"), 0);
  ASSERT_EQ(d.T().PacketEdit(rpp - 2), 0);
  uint8_t s[] = {3, 'n', 'e', 'w'};
  int32_t key = 5, pos;
  EXPECT_EQ(d.T().SetField(0, &key), udbKeyInPacket);
  for (int i = 0; i < 4; ++i) {  // two on the first page, two on the second
    ASSERT_EQ(d.T().SetField(1, s), 0);
    ASSERT_EQ(d.T().Post(&pos), 0);
  }
  ASSERT_EQ(d.T().EndPacket(&pos), 0);
  for (int i = 0; i < rpp * 2; ++i) {
    std::string t;
    d.T().FieldAsText(i, 1, 255, &t);
    EXPECT_EQ(t, (i >= rpp - 2 && i < rpp + 2) ? "new" : "old") << i;
  }
}

TEST(UdbRecords, BlobSpace) {
  Db d = OpenItems(4096);
  TOTable& t = d.T();
  ASSERT_EQ(t.Insert(), 0);
  int32_t id = 1, done, pos;
  t.SetField(0, &id);
  ASSERT_EQ(t.SetBlobSize(2, 10), 0);
  ASSERT_EQ(t.WritePart(2, 0, "0123456789", 10, &done), 0);
  EXPECT_EQ(done, 10);
  ASSERT_EQ(t.Post(&pos), 0);
  int32_t len, start;
  ASSERT_EQ(t.BlobInfo(0, 2, &len, &start), 0);
  EXPECT_EQ(len, 10);
  // Blob positions count the 6-byte page headers, so the first blob starts at 6 and not at 0.
  EXPECT_EQ(start, 6);
  char back[16] = {};
  // The read asks for 100 bytes from offset 2 of a 10-byte blob. It is cut to the 8 that exist,
  // which is why the 16-byte buffer is large enough.
  ASSERT_EQ(t.ReadPart(0, 2, 2, back, 100, &done), 0);
  EXPECT_EQ(done, 8);
  EXPECT_EQ(std::string(back, 8), "23456789");

  // Grown to 5000: new space over two pages, old bytes not carried over.
  ASSERT_EQ(t.Edit(0), 0);
  ASSERT_EQ(t.SetBlobSize(2, 5000), 0);
  std::vector<char> big(5000);
  for (int i = 0; i < 5000; ++i) big[i] = char('a' + i % 26);
  ASSERT_EQ(t.WritePart(2, 10, big.data() + 10, 4990, &done), 0);
  EXPECT_EQ(done, 4990);
  ASSERT_EQ(t.Post(&pos), 0);
  ASSERT_EQ(t.BlobInfo(0, 2, &len, &start), 0);
  EXPECT_EQ(len, 5000);
  // The new space begins right after the old 10 bytes, at 6 + 10 = 16. The first page has 4080
  // bytes left from there, and the other 920 go behind the header of the second page.
  EXPECT_EQ(start, 16);
  const uint8_t* st = t.StateBlock();
  EXPECT_EQ(I32(std::vector<uint8_t>(st, st + 512), 6), 2);  // two blob pages
  std::vector<char> out(5000);
  ASSERT_EQ(t.ReadPart(0, 2, 0, out.data(), 5000, &done), 0);
  EXPECT_EQ(done, 5000);
  // The edit wrote from offset 10 on, so the first ten bytes of the new space were never filled. A
  // caller that enlarges a blob has to write its whole content again.
  EXPECT_NE(std::string(out.data(), 10), "0123456789");
  EXPECT_EQ(std::string(out.data() + 10, 4990), std::string(big.data() + 10, 4990));
  // A blob that fits one page but would cross into the next starts there.
  ASSERT_EQ(t.Insert(), 0);
  id = 2;
  t.SetField(0, &id);
  ASSERT_EQ(t.SetBlobSize(2, 4000), 0);
  ASSERT_EQ(t.Post(&pos), 0);
  ASSERT_EQ(t.BlobInfo(1, 2, &len, &start), 0);
  // The second page is used up to 6 + 920 = 926, which leaves 3170 bytes, too few for 4000. The
  // blob fits within the 4090 bytes of one page, so it is placed at the start of the third page
  // rather than split.
  EXPECT_EQ(start, 2 * 4096 + 6);
  // Empty table: the next blob starts at the first blob page again.
  ASSERT_EQ(t.Delete(0, 2), 0);
  ASSERT_EQ(t.Insert(), 0);
  t.SetField(0, &id);
  ASSERT_EQ(t.SetBlobSize(2, 100), 0);
  ASSERT_EQ(t.Post(&pos), 0);
  ASSERT_EQ(t.BlobInfo(0, 2, &len, &start), 0);
  EXPECT_EQ(start, 6);
  // Parts of other field types: 9; outside an edit: 22.
  EXPECT_EQ(t.ReadPart(0, 0, 0, back, 4, &done), udbBadFieldType);
  EXPECT_EQ(t.WritePart(2, 0, "x", 1, &done), udbNotInEdit);
  EXPECT_EQ(t.SetBlobSize(2, 1), udbNotInEdit);
}

TEST(UdbRecords, BlobDescriptorOutsideTheBlobSpaceIsRefused) {
  Db d = OpenItems(512, "key");
  ASSERT_EQ(d.T().Insert(), 0);
  int32_t id = 1, pos, done;
  d.T().SetField(0, &id);
  ASSERT_EQ(d.T().SetBlobSize(2, 100), 0);
  ASSERT_EQ(d.T().Post(&pos), 0);
  // A record naming a blob far beyond the file: written through binary
  // access to the raw bytes of the field is impossible, so patch the page.
  ASSERT_EQ(d.T().Edit(0), 0);
  ASSERT_EQ(d.T().Post(&pos), 0);
  int32_t page;
  ASSERT_EQ(d.T().PagePosition(0, 0, &page), 0);
  d.db->Close();
  auto raw = ReadAll(d.path);
  TUdbKeyedCodec codec;
  codec.SetKey("key");
  // The page is patched in its decoded form. The checksum, kept low byte first in the first two
  // bytes, has to be renewed after the patch and before encoding, so that the altered descriptor
  // sits in an otherwise well-formed page.
  codec.Decode(raw.data() + page, 512, 0);
  // The offset walks over the 6-byte page header, the 4-byte ID, the 21-byte NAME, the 4-byte blob
  // length and three bytes of the start. Setting that top byte to 0x40 moves the start to at least
  // 0x40000000, over a billion, far beyond this small file.
  raw[page + 6 + 4 + 21 + 4 + 3] = 0x40;  // blob start's high byte
  raw[page] = uint8_t(codec.Checksum(raw.data() + page, 512, 2));
  raw[page + 1] = uint8_t(codec.Checksum(raw.data() + page, 512, 2) >> 8);
  codec.Encode(raw.data() + page, 512, 0);
  WriteAll(d.path, raw);
  ASSERT_EQ(d.db->Open(), 0);
  char buf[16];
  EXPECT_EQ(d.T().ReadPart(0, 2, 0, buf, 16, &done), udbPageCorrupted);
}

// ---- cut-off inserts and deletes -------------------------------------------------

struct WriteCut {
  int after;
  int writes = 0;
};

// Runs op on a fresh three-page table with every write from the cut-th on
// failing, reopens, and answers the ids and the last journal event.
template <class Op>
std::pair<std::vector<int32_t>, int> CutOff(int cut, Op op, bool* completed) {
  Db d = OpenItems(512, "key");
  const int rpp = d.T().RecordsPerPage();
  for (int i = 0; i < rpp * 3; ++i) EXPECT_EQ(InsertId(d.T(), i * 10), 0);
  auto crash = std::make_shared<WriteCut>(WriteCut{cut});
  // The first "after" writes succeed and all later ones fail, so a cut of 0 stops the very first
  // write. The counter is held by a shared pointer, so copies of the hook would still count
  // together.
  d.db->SetWriteHook([crash](int64_t, size_t) { return ++crash->writes <= crash->after; });
  *completed = op(d.T()) == 0;
  // The hook is removed before Close and the reopen, because the repair at open needs to write.
  d.db->SetWriteHook(nullptr);
  d.db->Close();
  EXPECT_EQ(d.db->Open(), 0);
  const uint8_t* st = d.T().StateBlock();
  // Byte 46 must be zero again once the open has finished its repair. The event is read from
  // 20-byte journal entries that start at offset 82, with byte 81 as the index of the latest; its
  // code is two bytes, low byte first.
  EXPECT_EQ(st[46], 0);
  return {Ids(d.T()), int(st[82 + 20 * st[81]] | (st[83 + 20 * st[81]] << 8))};
}

// Key -1 goes to the front, so the records of all three full pages have to shift and there are
// many places to cut. At each cut the table must hold either the old or the new contents, never a
// half-shifted mix.
TEST(UdbRecords, InterruptedInsertIsUndoneAtOpen) {
  // The same 15 records per page, worked out by hand from the 6-byte header and the 33-byte
  // record, because no table is open yet.
  const int rpp = (512 - 6) / 33;
  std::vector<int32_t> before;
  for (int i = 0; i < rpp * 3; ++i) before.push_back(i * 10);
  std::vector<int32_t> after = before;
  after.insert(after.begin(), -1);
  bool sawUndo = false;
  for (int cut = 0; cut < 40; ++cut) {
    bool completed;
    auto [ids, event] = CutOff(cut, [](TOTable& t) { return InsertId(t, -1); }, &completed);
    if (completed) {
      EXPECT_EQ(ids, after);
      break;
    }
    EXPECT_TRUE(ids == before || ids == after) << "cut " << cut;
    if (ids == before && event == udbEvResumed) sawUndo = true;
  }
  // At least one cut must really have led to an undo; otherwise the loop could pass with cuts that
  // left nothing to repair.
  EXPECT_TRUE(sawUndo);
}

// A packet cut short in its merge: whatever the cut, the reopened table
// holds every stored record and a part of the packet, in key order, and a
// write never cut gives the whole packet.
TEST(UdbRecords, InterruptedPacketMergeKeepsTheTableWhole) {
  const int rpp = (512 - 6) / 33;
  std::vector<int32_t> before, packet;
  for (int i = 0; i < rpp * 3; ++i) before.push_back(i * 10);
  // One record less than a page, so the packet does not fill the fresh page behind the three full
  // ones and its merge runs within EndPacket. The keys run from -5 to 479 and none equals a stored
  // multiple of ten, so they fall before, between and after the stored keys.
  for (int i = 0; i < rpp - 1; ++i) packet.push_back(int32_t((i * 7919) % (rpp * 35)) - 5);
  std::vector<int32_t> after = before;
  after.insert(after.end(), packet.begin(), packet.end());
  std::sort(after.begin(), after.end());
  bool sawPart = false;
  for (int cut = 0; cut < 80; ++cut) {
    bool completed;
    auto [ids, event] = CutOff(
        cut,
        [&](TOTable& t) {
          if (TUdbResult rc = t.Append()) return rc;
          for (int32_t id : packet) {
            t.SetField(0, &id);
            int32_t pos;
            if (TUdbResult rc = t.Post(&pos)) return rc;
          }
          int32_t pos;
          return t.EndPacket(&pos);
        },
        &completed);
    if (completed) {
      EXPECT_EQ(ids, after);
      break;
    }
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "cut " << cut;
    // std::includes counts repeats and needs sorted ranges, hence the order check before it. The
    // first call catches a lost stored record, the second one a record that was duplicated or made
    // up.
    EXPECT_TRUE(std::includes(ids.begin(), ids.end(), before.begin(), before.end())) << "cut " << cut;
    EXPECT_TRUE(std::includes(after.begin(), after.end(), ids.begin(), ids.end())) << "cut " << cut;
    if (ids != before && ids != after) sawPart = true;
  }
  EXPECT_TRUE(sawPart);
}

// Unlike a cut insert, which is undone, a cut delete is carried through. Delete(2, 5) removes
// indexes 2 to 6, the keys 20 to 60, and the records behind them close the gap.
TEST(UdbRecords, InterruptedDeleteIsCompletedAtOpen) {
  const int rpp = (512 - 6) / 33;
  std::vector<int32_t> before, after;
  for (int i = 0; i < rpp * 3; ++i) {
    before.push_back(i * 10);
    if (i < 2 || i >= 7) after.push_back(i * 10);
  }
  bool sawResume = false;
  for (int cut = 0; cut < 40; ++cut) {
    bool completed;
    auto [ids, event] = CutOff(cut, [](TOTable& t) { return t.Delete(2, 5); }, &completed);
    if (completed) {
      EXPECT_EQ(ids, after);
      break;
    }
    // Once the delete is recorded in the state block, the open completes it.
    EXPECT_TRUE(ids == before || ids == after) << "cut " << cut;
    // From two successful writes on, the delete counts as recorded, and the old contents are no
    // longer an accepted result. With fewer, either state is allowed.
    if (cut >= 2) {
      EXPECT_EQ(ids, after) << "cut " << cut;
    }
    if (cut >= 2 && event == udbEvResumed) sawResume = true;
  }
  EXPECT_TRUE(sawResume);
}

}  // namespace
}  // namespace qv
