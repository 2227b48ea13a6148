// Storage providers: the record operations, the registry, field mappings and
// items stored record by record through a provider.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "refs/values/propconv.h"
#include "refs/model/provider.h"
#include "refs/reftest_fixture.h"

namespace qv {
namespace {

// A table in memory: rows in order (keys may repeat), a cursor, and a log of
// the cursor operations.
class TMemProvider : public TDataProvider {
 public:
  // Stands for one record. Several rows may share a Key, which the tests use to choose among equal
  // keys by field value.
  struct Row {
    int32_t Key;
    std::map<std::string, std::string> Fields;
  };
  std::vector<Row> Rows;
  // Index into Rows, -1 until something positions it. RecordMatches checks its range; the field,
  // key and delete methods index Rows with it directly, so a row must be current before they are
  // called.
  int32_t Cur = -1;
  std::string Log;
  bool MapItems = true;
  bool FailWrite = false;

  bool GetActive() override { return true; }
  void SetActive(bool) override {}
  // On an empty table the cursor still goes to 0, but the size check in RecordMatches keeps that
  // from matching.
  bool First() override {
    Cur = 0;
    return !Rows.empty();
  }
  // Steps before testing, so after the last row Cur equals Rows.size() and no record matches.
  bool Next() override { return ++Cur < static_cast<int32_t>(Rows.size()); }
  // Compares only keys[0], so {5, 7} finds the row with key 5. The first of several equal keys
  // wins, and a failed search leaves the cursor where it was.
  bool Locate(TObject*, TRecordKeys keys) override {
    Log += "L";
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Key == keys[0]) return Cur = static_cast<int32_t>(i), true;
    return false;
  }
  bool RecordMatches(TRecordKeys keys) override {
    return Cur >= 0 && Cur < static_cast<int32_t>(Rows.size()) && Rows[Cur].Key == keys[0];
  }
  // The new row becomes current so that the field writes that follow land in it. An empty key list
  // gives key 0.
  void internalAppendRecordWithInstance(TObject*, TRecordKeys keys) override {
    Log += "A";
    Rows.push_back({keys.empty() ? 0 : keys[0], {}});
    Cur = static_cast<int32_t>(Rows.size()) - 1;
  }
  // The cursor index stays, so it now points at the row that followed. True means none did: with
  // three rows, deleting index 2 gives 2 >= 2, while deleting index 0 gives 0 >= 2, false.
  bool DeleteCurrentRecord() override {
    Log += "D";
    Rows.erase(Rows.begin() + Cur);
    return Cur >= static_cast<int32_t>(Rows.size());
  }
  // The letter's case tells an appended record (p) from a changed one (P).
  void PostItemRecord(TObject*, bool append, const std::function<void()>& writer) override {
    Log += append ? "p" : "P";
    writer();
  }
  void GetCurrentKey(std::vector<int32_t>& keys) override { keys = {Rows[Cur].Key}; }
  // A field the row lacks reads as an empty string, which ReadItem takes as no value.
  void GetFieldAsString(const std::string& field, std::string& text) override { text = Rows[Cur].Fields[field]; }
  void SetFieldAsString(const std::string& field, const std::string& text) override {
    // Thrown before the row is touched, so a failed write leaves its fields unchanged.
    if (FailWrite) throw EConvertError("bad value");
    Rows[Cur].Fields[field] = text;
  }
  // Edit, Post and Cancel only log. Field writes go straight into the row, so Cancel here restores
  // nothing.
  void Edit() override { Log += "E"; }
  void Post() override { Log += "W"; }
  void Cancel() override { Log += "C"; }
  std::unique_ptr<TFieldMapping> CreateFieldMapping(TClass) override;
};

// Moves every writable property as text.
class TTextMapping : public TFieldMapping {
 public:
  using TFieldMapping::TFieldMapping;
  void WriteItem(TObject* item, TDataProvider* p) override {
    for (const auto& f : Fields)
      if (f.Prop->SetProc) p->SetFieldAsString(f.FieldName, GetPropConv().ToString(item, f.Prop));
  }
  void ReadItem(TObject* item, TDataProvider* p) override {
    for (const auto& f : Fields) {
      if (!f.Prop->SetProc) continue;
      std::string text;
      p->GetFieldAsString(f.FieldName, text);
      // Empty text leaves the property at its present value instead of converting it.
      if (!text.empty()) GetPropConv().fromString(item, f.Prop, text);
    }
  }
};

// Defined down here because make_unique needs the complete TTextMapping.
std::unique_ptr<TFieldMapping> TMemProvider::CreateFieldMapping(TClass) {
  return MapItems ? std::make_unique<TTextMapping>(this) : nullptr;
}

// Expected logs: mode 0 edits a found record or appends a missing one, 1 appends without locating,
// 2 and 3 edit a found one, and 3 leaves a missing one alone. Mode 9 writes to the current row
// with no L, E or A.
TEST(ProviderTest, WriteProviderRecordModes) {
  const int32_t keys[] = {5, 7};
  struct Case {
    int32_t mode;
    bool exists;
    const char* log;
  } cases[] = {
      {0, true, "LEW"}, {0, false, "LAW"}, {1, true, "AW"}, {3, false, "L"}, {3, true, "LEW"}, {2, true, "LEW"},
      {9, true, "W"},
  };
  for (const Case& c : cases) {
    TMemProvider p;
    // Key 6 makes the search for 5 fail while a current row still exists.
    p.Rows.push_back({c.exists ? 5 : 6, {}});
    p.Cur = 0;
    TCodeItem item(5);
    item.SetCode(42);
    WriteProviderRecord(&p, &item, keys, c.mode);
    EXPECT_EQ(p.Log, c.log) << "mode " << c.mode << (c.exists ? " existing" : " missing");
    if (std::string(c.log).find('W') != std::string::npos) {
      EXPECT_EQ(p.Rows[p.Cur].Fields["Code"], "42");
    }
  }
  // Mode 2 on a missing record names the keys; nothing is written.
  TMemProvider p;
  TCodeItem item(5);
  try {
    WriteProviderRecord(&p, &item, keys, 2);
    ADD_FAILURE() << "no error";
  } catch (const EProviderNotFoundError& e) {
    EXPECT_EQ(e.Message(), "Record not found for 5, 7");
  }
  EXPECT_EQ(p.Log, "L");
  // A failed write cancels the record and passes the error on.
  p.FailWrite = true;
  // The log continues from the "L" above: mode 1 adds A, the field write throws, and C follows in
  // place of W.
  EXPECT_THROW(WriteProviderRecord(&p, &item, keys, 1), EConvertError);
  EXPECT_EQ(p.Log, "LAC");
}

TEST(ProviderTest, LocateByFieldAmongEqualKeys) {
  TMemProvider p;
  p.Rows = {{1, {{"NAME", "x"}}}, {3, {{"NAME", "a"}}}, {3, {{"NAME", "b"}}}, {3, {{"NAME", "c"}}}};
  const int32_t three[] = {3};
  EXPECT_TRUE(LocateProviderRecordByField(&p, three, "NAME", "b"));
  EXPECT_EQ(p.Cur, 2);
  EXPECT_FALSE(LocateProviderRecordByField(&p, three, "NAME", "B"));  // exact match only
  EXPECT_FALSE(LocateProviderRecordByField(&p, three, "NAME", "x"));
  // Starts on the last row so that the move to 0 is visible.
  p.Cur = 3;
  EXPECT_TRUE(LocateProviderRecord(&p, {}));  // no keys: the first record
  EXPECT_EQ(p.Cur, 0);
}

TEST(ProviderTest, RegistryMappingsAndUpdateLevel) {
  struct TFlagged : TMemProvider {
    explicit TFlagged(bool* gone) : Gone(gone) {}
    ~TFlagged() override { *Gone = true; }
    bool* Gone;
  };
  bool gone1 = false, gone2 = false;
  auto* p1 = new TFlagged(&gone1);
  auto* p2 = new TFlagged(&gone2);
  RegisterDataProvider("Main", p1);
  RegisterDataProvider("MAIN", p2);
  EXPECT_EQ(FindDataProvider("main"), p1);
  // Destroying a provider takes it out of the registry, which uncovers the second one under the
  // same case-insensitive name.
  delete p1;
  EXPECT_EQ(FindDataProvider("main"), p2);
  // Deletes the providers still registered, so p2 must come from the heap and is not deleted here.
  FreeDataProviders();
  EXPECT_TRUE(gone2);
  EXPECT_EQ(FindDataProvider("main"), nullptr);

  // Without a mapping class nothing is mapped and the item stays as it is.
  TMemProvider p;
  p.MapItems = false;
  p.Rows.push_back({5, {{"Code", "9"}}});
  p.Cur = 0;
  TCodeItem item(5);
  BuildFieldMapping(&p, TCodeItem::ClassInfo());
  EXPECT_EQ(FindFieldMapping(&p, TCodeItem::ClassInfo()), nullptr);
  ReadItemFromProvider(&p, &item);
  EXPECT_EQ(item.GetCode(), 0);
  // The field-name callback names the fields.
  p.MapItems = true;
  p.FieldNameCallback = [](const std::string& prop) { return prop == "Code" ? std::string("CODE_FLD") : prop; };
  p.Rows[0].Fields = {{"CODE_FLD", "9"}};
  // The earlier null mapping does not stick: this read obtains one and fetches the code from
  // CODE_FLD.
  ReadItemFromProvider(&p, &item);
  EXPECT_EQ(item.GetCode(), 9);

  // An unmatched EndUpdate stays at 0; if it went to -1, the BeginUpdate below would give 0, not
  // 1.
  p.EndUpdate();
  EXPECT_EQ(p.UpdateLevel(), 0);
  p.BeginUpdate();
  EXPECT_EQ(p.UpdateLevel(), 1);
}

TEST(ProviderTest, DuplicatesWhileLoadingAreLoggedAndSkipped) {
  ResetErrorsForTest();
  TFieldedSortCollection c(TIntegerID::ClassInfo(), 16, 16);
  TIdentItem* first = c.AddNew(5);
  c.SetLoading(true);
  EXPECT_THROW(c.AddNew(5), EDuplicateIgnored);
  EXPECT_EQ(LastError(), 381);
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(c.FindByIdent(5), first);  // the first item is kept
  // Outside loading the same duplicate is an EListError, and the count still stays at 1.
  c.SetLoading(false);
  EXPECT_THROW(c.AddNew(5), EListError);
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(MetaOf<TFieldedSortCollection>(c.ClassType()).GetFieldName("Code"), "Code");
}

class ProviderItemTest : public RefsTest {};

TEST_F(ProviderItemTest, ItemsAreStoredRecordByRecord) {
  TCodeItems* c = Make("CODES");
  TMemProvider p;
  c->SetProvider(&p);
  TCodeItem* it = c->CreateNewItem(5);
  it->SetCode(50);
  it->Post();
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_EQ(p.Rows[0].Fields["Code"], "50");
  // Key 5 is not found, so a row is appended and then posted as new.
  EXPECT_EQ(p.Log, "LAp");

  p.Log.clear();
  it->Edit();
  it->SetCode(60);
  it->Post();
  EXPECT_EQ(p.Log, "LP");
  EXPECT_EQ(p.Rows[0].Fields["Code"], "60");

  it->Edit();
  it->SetCode(70);
  // The 70 never reached the row, so rereading gives 60, and the reading state is over afterwards.
  it->Cancel();  // read back from the record
  EXPECT_EQ(it->GetCode(), 60);
  EXPECT_FALSE(p.IsReading());

  TCodeItem* missing = c->CreateNewItem(8);
  EXPECT_FALSE(missing->LocateRecord(false, false));
  // The second argument turns a missing record from a false result into error 412.
  EXPECT_EQ(ErrorOf([&] { missing->LocateRecord(false, true); }), 412);
  missing->Cancel();
  c->SetProvider(nullptr);
  // With no provider the call raises 423 even though the second argument is false.
  EXPECT_EQ(ErrorOf([&] { it->LocateRecord(true, false); }), 423);
  c->SetProvider(&p);

  p.Log.clear();
  // Locates the item's row first, since DeleteCurrentRecord erases whatever row is current.
  it->Delete();
  EXPECT_EQ(p.Log, "LD");
  EXPECT_TRUE(p.Rows.empty());
}

}  // namespace
}  // namespace qv
