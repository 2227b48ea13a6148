// The component layer: aliases, exceptions and their messages, navigation,
// typed field access and streams.
#include "db/udb/udb.h"

#include <gtest/gtest.h>

#include "udb_fixture.h"

namespace qv {
namespace {

using namespace udbtest;

// A file component on a fresh identity-codec file with the ITEMS table.
struct Fixture {
  std::string path = TempPath("comp.udb");
  std::unique_ptr<TUdbFile> file;
  // The marker password "**PLAINRUN**" becomes an empty one for NewDb, which then creates the file
  // with the identity codec. The component gets the marker itself and picks the same codec from
  // it. Any other password goes to both sides unchanged and gives a keyed file.
  explicit Fixture(const std::string& alias, const std::string& password = "**PLAINRUN**") {
    auto db = NewDb(path, password == "**PLAINRUN**" ? "" : password);
    DefineItems(*db, 512);
    // Create leaves the database closed, and db is gone when the constructor ends, so the
    // component is the one that opens the file later.
    EXPECT_EQ(db->Create(), 0);
    file = std::make_unique<TUdbFile>();
    file->SetName("File_" + alias);
    file->SetAlias(alias);
    file->SetFileName(path);
    file->SetPassword(password);
  }
};

// Runs f and returns the message of the exception it throws, or "" when it throws none. The code
// is written only on a throw, so a caller that expects success must set it beforehand. EUdbError2
// is reported as -2.
std::string ErrorOf(const std::function<void()>& f, int* code = nullptr) {
  try {
    f();
  } catch (const EUdbError& e) {
    if (code) *code = e.ErrorCode();
    return e.Message();
  } catch (const EUdbError2& e) {
    if (code) *code = -2;
    return e.Message();
  }
  return "";
}

// Posts one record at a time, in the order given; on a keyed table each record lands at its sorted
// place, so the ids need not be sorted.
void AddRows(TUdbTable& t, std::initializer_list<int32_t> ids) {
  for (int32_t id : ids) {
    t.Append();
    t.Fields(0)->SetAsInteger(id);
    t.Fields(1)->SetAsString("item " + std::to_string(id));
    t.Post();
  }
}

// The code alone decides which of the three names appear: 22 leaves out the file, 19 leaves out
// all of them, and 77, which has no text of its own, falls back to its bare number.
TEST(UdbComponents, ErrorMessages) {
  struct Case {
    int code;
    const char* want;
  } cases[] = {
      {1, "Can not open file: F"},
      {4, "Wrong password, file: F"},
      {9, "Incorrect field type, file: F, table: T, field: X"},
      {22, "Not in edit mode, table: T"},
      {15, "Record not found, file: F, table: T"},
      {23, "Value is not valid, table: T, field: X"},
      {26, "Can not perform this operation on an open table: T, file: F"},
      {27, "Can not perform this operation on an closed table: T, alias: F"},
      {51, "Error 51: T, alias: F"},
      {19, "Break operation"},
      {77, "Error 77"},
  };
  for (const Case& c : cases) EXPECT_EQ(UdbErrorMessage(c.code, "F", "T", "X"), c.want);
}

TEST(UdbComponents, Aliases) {
  Fixture a("Main");
  EXPECT_EQ(FindUdbFileByAlias("MAIN"), a.file.get());
  EXPECT_EQ(FindUdbFileByAlias("other"), nullptr);
  TComponent owner;
  owner.SetName("Form1");
  auto* b = new TUdbFile(&owner);
  b->SetName("Second");
  int code = 0;
  // Aliases are compared without regard to case, so "mAIN" collides with "Main". The message
  // quotes the alias as typed and names the component holding it, with its owner in front when
  // there is one, as in "Form1.Second" below.
  EXPECT_EQ(ErrorOf([&] { b->SetAlias("mAIN"); }, &code), "Alias <mAIN> already exist: File_Main");
  EXPECT_EQ(code, -2);
  b->SetAlias("Side");
  TUdbFile c;
  EXPECT_EQ(ErrorOf([&] { c.SetAlias("SIDE"); }), "Alias <SIDE> already exist: Form1.Second");
  a.file->SetAlias("Main");  // the same alias again: nothing happens
  delete b;
  EXPECT_EQ(FindUdbFileByAlias("Side"), nullptr);

  TUdbTable t;
  t.SetName("Tbl");
  t.SetAlias("Nowhere");
  t.SetTableName("ITEMS");
  // The alias is looked up by Open, not by SetAlias, so a table may name a file that does not
  // exist yet.
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "Alias <Nowhere> not found. Table: Tbl");
}

TEST(UdbComponents, WrongPasswordAndTheRetryHook) {
  Fixture f("Keyed", "right");
  f.file->Close();
  f.file->SetPassword("wrong");
  int code = 0;
  EXPECT_EQ(ErrorOf([&] { f.file->Open(); }, &code), "Wrong password, file: " + f.path);
  EXPECT_EQ(code, 4);
  int asked = 0;
  // The hook runs when a password fails; returning true makes Open try again with the password it
  // has set. One wrong and one right password therefore ask once.
  SetUdbPasswordRetry([&](TUdbFile& file) {
    ++asked;
    file.SetPassword("right");
    return true;
  });
  f.file->Open();
  // The hook is global and captures asked by reference, so it must be cleared before this test
  // returns.
  SetUdbPasswordRetry(nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(f.file->GetActive());
  EXPECT_EQ(ErrorOf([&] { f.file->SetPassword("x"); }, &code), "Can not perform this operation on an open database: " + f.path);
}

TEST(UdbComponents, PlainRunUsesTheIdentityCodec) {
  Fixture f("Plain");
  f.file->Open();
  EXPECT_EQ(f.file->Database().Codec().Identifier(), 0);
  EXPECT_EQ(f.file->TableCount(), 1);
  EXPECT_EQ(f.file->GetTableName(0), "ITEMS");
  int code = 0;
  // An index out of range has no table name to report, so the message shows "N 3" in its place.
  EXPECT_EQ(ErrorOf([&] { f.file->GetTableName(3); }, &code), "Table not found, file: " + f.path + ", table: N 3");
  EXPECT_EQ(ErrorOf([&] { f.file->FindTableIndex("nope"); }, &code), "Table not found, file: " + f.path + ", table: nope");
  f.file->Close();
  // On a closed file a new password replaces the codec at once, before any Open; the file on disk
  // is still a plain one.
  f.file->SetPassword("again a key");
  EXPECT_EQ(f.file->Database().Codec().Identifier(), 1);
}

TEST(UdbComponents, NavigationPostAndDelete) {
  Fixture f("Nav");
  // Both names differ in case from the stored ones, and the file, not yet opened, is opened along
  // with the table.
  auto t = OpenUdbTable("nav", "items", true);
  EXPECT_TRUE(t->Eof());
  EXPECT_TRUE(t->Bof());
  AddRows(*t, {30, 10, 20});
  EXPECT_EQ(t->RecNo(), 1);  // 20 went between 10 and 30
  EXPECT_EQ(t->RecordCount(), 3);
  t->First();
  std::vector<int32_t> seen;
  while (!t->Eof()) {
    seen.push_back(t->Fields(0)->AsInteger());
    t->Next();
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{10, 20, 30}));
  // An edit posted in place reports the edited record.
  t->GotoRecord(1);
  t->Edit();
  t->FieldByName("name")->SetAsString("renamed");
  t->Post();
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_EQ(t->Fields(1)->AsString(), "renamed");
  // A key change that passes the neighbour moves the position with it.
  t->First();
  t->Edit();
  // The keys are 10, 20, 30; turning 10 into 25 gives 20, 25, 30, so the edited record moves from
  // position 0 to 1.
  t->Fields(0)->SetAsInteger(25);
  t->Post();
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_EQ(t->Fields(0)->AsInteger(), 25);
  // Deleting the last record leaves Eof.
  t->Last();
  t->Delete();
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->RecordCount(), 2);
  t->GotoRecord(100);
  EXPECT_EQ(t->RecNo(), 1);
  t->GotoRecord(2);
  int code = 0;
  ErrorOf([&] { t->Edit(); }, &code);
  EXPECT_EQ(code, 0);  // GotoRecord past the end went to Last
  // The edit begun above has to end before the table is emptied.
  t->Cancel();
  t->EmptyTable();
  EXPECT_TRUE(t->Eof());
  // With no current record, reading a field gives 0 or an empty string, while Edit throws.
  EXPECT_EQ(t->Fields(0)->AsInteger(), 0);
  EXPECT_EQ(t->Fields(1)->AsString(), "");
  ErrorOf([&] { t->Edit(); }, &code);
  EXPECT_EQ(code, udbRecordNotFound);
}

TEST(UdbComponents, FindKeyOnTwoFields) {
  const std::string path = TempPath("two.udb");
  auto db = NewDb(path);
  db->AddTable("PAIRS", 2, 0);
  db->AddField(0, "A", FTLONGINT, 0);
  db->AddField(0, "B", FTLONGINT, 0);
  db->AddField(0, "V", FTSTRING, 5);
  ASSERT_EQ(db->Create(), 0);
  TUdbFile file;
  file.SetAlias("Pairs");
  file.SetFileName(path);
  file.SetPassword("**PLAINRUN**");
  auto t = OpenUdbTable("Pairs", "PAIRS", true);
  // Sorted on both fields the records are (1,1), (2,3), (2,3), (2,7), (3,0). A search stops at the
  // first of equal keys, so {2,3} and the partial key {2} both give 1. A miss such as {2,5} stops
  // at the next greater key, (2,7) at 3.
  for (auto [a, b] : std::vector<std::pair<int, int>>{{1, 1}, {2, 7}, {2, 3}, {2, 3}, {3, 0}}) {
    t->Append();
    t->Fields(0)->SetAsInteger(a);
    t->Fields(1)->SetAsInteger(b);
    t->Post();
  }
  EXPECT_TRUE(t->FindKey({2, 3}));
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_TRUE(t->FindKey({2}));
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_FALSE(t->FindKey({2, 5}));
  EXPECT_EQ(t->RecNo(), 3);
  EXPECT_FALSE(t->FindKey({9}));
}

TEST(UdbComponents, PacketModes) {
  Fixture f("Pack");
  auto t = OpenUdbTable("Pack", "ITEMS", true);
  // Two full pages and five records more, so the packet spans pages.
  const int n = t->RecordsPerPage() * 2 + 5;
  t->PacketAppend();
  EXPECT_TRUE(t->InPacket());
  // Within a packet, Post makes way for the next record without another Append. The keys arrive in
  // descending order and are sorted by the time PacketPost is done.
  for (int i = n; i > 0; --i) {
    t->Fields(0)->SetAsInteger(i);
    t->Post();
  }
  t->PacketPost();
  EXPECT_FALSE(t->InPacket());
  EXPECT_EQ(t->RecordCount(), n);
  t->First();
  // A packet edit starts at the current record and each Post steps to the next, hence First before
  // it. Key fields can't be changed here, as that would move records during the walk.
  t->PacketEdit();
  int code = 0;
  ErrorOf([&] { t->Fields(0)->SetAsInteger(5); }, &code);
  EXPECT_EQ(code, udbKeyInPacket);
  for (int i = 0; i < n; ++i) {
    t->Fields(1)->SetAsString("p" + std::to_string(i));
    t->Post();
  }
  t->PacketPost();
  t->GotoRecord(n - 1);
  EXPECT_EQ(t->Fields(1)->AsString(), "p" + std::to_string(n - 1));
  EXPECT_EQ(t->Fields(0)->AsInteger(), n);
}

TEST(UdbComponents, TypedFieldAccessAndStreams) {
  const std::string path = TempPath("typed.udb");
  auto db = NewDb(path);
  db->AddTable("T", 0, 0);
  db->AddField(0, "S", FTSTRING, 5);
  db->AddField(0, "C", FTCOMP, 0);
  db->AddField(0, "SM", FTSMALLINT, 0);
  db->AddField(0, "D", FTDOUBLE, 0);
  db->AddField(0, "BL", FTBLOB, 0);
  ASSERT_EQ(db->Create(), 0);
  TUdbFile file;
  file.SetAlias("Typed");
  file.SetFileName(path);
  file.SetPassword("**PLAINRUN**");
  auto t = OpenUdbTable("Typed", "T", true);
  t->Append();
  t->Fields(0)->SetData("longer than five");
  // The FTCOMP field takes 0 through SetAsInteger but refuses 7; other values go in through
  // SetAsInt64, as further down.
  t->Fields(1)->SetAsInteger(0);
  int code = 0;
  ErrorOf([&] { t->Fields(1)->SetAsInteger(7); }, &code);
  EXPECT_EQ(code, udbBadFieldType);
  ErrorOf([&] { t->Fields(3)->SetAsInteger(7); }, &code);
  EXPECT_EQ(code, udbBadFieldType);
  ErrorOf([&] { t->Fields(2)->SetAsString("x"); }, &code);
  EXPECT_EQ(code, udbBadFieldType);
  ErrorOf([&] { t->Fields(2)->SetAsInt64(1); }, &code);
  EXPECT_EQ(code, udbBadFieldType);
  t->Fields(2)->SetAsInteger(-2);
  t->Fields(2)->SetBlobSize(99);  // not a blob: ignored
  // 70000 bytes are more than a 16-bit size can hold. As 13 is odd, the pattern runs through all
  // 256 byte values, zeros included, before it repeats.
  std::string payload(70000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 13);
  TMemoryStream in;
  in.WriteBuffer(payload.data(), int32_t(payload.size()));
  t->Fields(4)->LoadFromStream(in);
  EXPECT_EQ(t->Fields(4)->DataSize(), 70000);
  t->Post();
  // The five characters kept and the closing zero take six of the eight bytes.
  char buf[8];
  t->Fields(0)->GetData(buf);
  EXPECT_STREQ(buf, "longe");
  EXPECT_EQ(t->Fields(0)->AsString(), "longe");
  EXPECT_EQ(t->Fields(1)->AsString(), "0");
  EXPECT_EQ(t->Fields(2)->AsInteger(), -2);
  EXPECT_EQ(t->Fields(4)->DataSize(), 70000);
  TMemoryStream out;
  t->Fields(4)->SaveToStream(out);
  ASSERT_EQ(out.Size(), 70000);
  std::string back(70000, '\0');
  // Saving leaves the stream positioned at its end, so it is rewound before reading.
  out.SetPosition(0);
  out.ReadBuffer(back.data(), 70000);
  EXPECT_EQ(back, payload);
  t->Edit();
  // The value lies outside the 32-bit range, so it shows that all 64 bits are stored.
  t->Fields(1)->SetAsInt64(-9000000000LL);
  t->Post();
  EXPECT_EQ(t->Fields(1)->AsString(), "-9000000000");
  // FindField answers an unknown name with null, FieldByName with an exception.
  EXPECT_EQ(t->FindField("nope"), nullptr);
  EXPECT_EQ(ErrorOf([&] { t->FieldByName("nope"); }),
            "Field not found, file: " + path + ", table: T, field: nope");
}

TEST(UdbComponents, ActiveRulesAndTheChangeCounter) {
  Fixture f("Rules");
  TUdbTable t;
  t.SetAlias("Rules");
  t.SetTableName("ITEMS");
  int code = 0;
  EXPECT_EQ(ErrorOf([&] { t.First(); }, &code),
            "Can not perform this operation on an closed table: ITEMS, alias: Rules");
  t.Open();
  EXPECT_TRUE(f.file->GetActive());  // opened on demand
  EXPECT_EQ(ErrorOf([&] { t.SetTableName("X"); }, &code),
            "Can not perform this operation on an open table: ITEMS, file: " + f.path);
  EXPECT_EQ(ErrorOf([&] { t.SetChangeCounter(-1); }, &code), "Error 51: ITEMS, alias: Rules");
  t.SetChangeCounter(40);
  EXPECT_EQ(t.GetChangeCounter(), 40);
  t.Reserve(50);
  // Closing the file deactivates its tables.
  bool beforeClose = false;
  f.file->BeforeClose = [&](TObject*) { beforeClose = true; };
  f.file->Close();
  EXPECT_TRUE(beforeClose);
  EXPECT_FALSE(t.GetActive());
  // Streaming: Active is applied once loading ends.
  TUdbFile late;
  // While loading, SetActive(true) is only remembered, so properties may arrive in any order;
  // Loaded then opens the file.
  late.BeginLoading();
  late.SetFileName(f.path);
  late.SetPassword("**PLAINRUN**");
  late.SetActive(true);
  EXPECT_FALSE(late.GetActive());
  late.Loaded();
  EXPECT_TRUE(late.GetActive());
}

}  // namespace
}  // namespace qv
