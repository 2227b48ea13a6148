/*
 * Tests a group of base helpers: dataset links, field reads with defaults, GUID texts, named
 * interfaces, module resources and the clearing of object lists. The link and field tests run
 * against an in-memory dataset with two fields and a simple record counter, which reports its own
 * destruction through a flag so that ownership can be observed. Named interfaces and registered
 * resources live outside the test objects, so those tests clear them at the end to leave nothing
 * behind for others.
 */
#include "base/collections/dbutils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "base/object/assertion.h"
#include "base/object/intfregistry.h"
#include "base/text/makeguid.h"
#include "base/object/objlist.h"
#include "base/object/oserror.h"
#include "base/io/resaccess.h"

namespace qv {
namespace {

// Null is modelled as empty text. AsInteger parses the text with std::stoi, which throws for a
// value such as "Tea".
class FakeField : public TField {
 public:
  FakeField(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  std::string FieldName() const override { return name; }
  bool IsNull() const override { return value.empty(); }
  int32_t AsInteger() const override { return std::stoi(value); }
  std::string AsString() const override { return value; }
  std::string name, value;
};

class FakeDataSet : public TDataSet {
 public:
  // The flag is borrowed, not owned: it has to outlive the dataset, whose destructor writes to it.
  explicit FakeDataSet(bool* destroyed = nullptr) : destroyed_(destroyed) {
    fields_.emplace("ID", FakeField("ID", "42"));
    fields_.emplace("NAME", FakeField("NAME", "Tea"));
  }
  ~FakeDataSet() override {
    if (destroyed_) *destroyed_ = true;
  }
  std::string Name() const override { return "qryItems"; }
  int RecordCount() override { return 3; }
  int RecNo() override { return rec; }
  // An unknown name throws here but gives nullptr from FindField; callers of the link see the same
  // difference.
  TField* FieldByName(const std::string& n) override {
    if (auto* f = FindField(n)) return f;
    throw std::runtime_error("Field '" + n + "' not found");
  }
  TField* FindField(const std::string& n) override {
    auto it = fields_.find(n);
    // The pointer leads into the map and stays valid because map nodes do not move and fields_ is
    // not changed after construction.
    return it == fields_.end() ? nullptr : &it->second;
  }
  int FieldCount() override { return static_cast<int>(fields_.size()); }
  std::vector<TField*> Fields() override {
    std::vector<TField*> v;
    for (auto& [k, f] : fields_) v.push_back(&f);
    return v;
  }
  // Open puts rec at 1 and Next raises it, so the three records are 1, 2 and 3 and the end is
  // reached at 4.
  bool Eof() override { return rec > 3; }
  void Open() override { rec = 1; }
  void Next() override { ++rec; }
  void First() override { rec = 1; }
  void Last() override { rec = 3; }
  void Edit() override {}
  void Append() override {}
  void Post() override {}
  void Cancel() override { ++cancels; }
  bool Locate(const std::string& k, const std::vector<TLocateValue>& v, TLocateOptions) override {
    // The size is checked before v[0] is read. The value must be held as int64_t, which is why the
    // tests write int64_t{42}.
    return k == "ID" && v.size() == 1 && std::get<int64_t>(v[0]) == 42;
  }
  int rec = 0;
  int cancels = 0;

 private:
  bool* destroyed_;
  std::map<std::string, FakeField> fields_;
};

// Without a dataset, calls that have a natural empty answer return it and Cancel does nothing,
// while calls that need a current record or a certain field raise EAssertionFailed.
TEST(DataSetLink, WithoutDataSetAnswersEmptyOrFailsConsistently) {
  TIntfPtr<IDataSetLnk> link(new TDataSetLink(nullptr));
  EXPECT_EQ(link->GetDataSet(), nullptr);
  EXPECT_EQ(link->GetRecordCount(), 0);
  EXPECT_EQ(link->GetRecNo(), 0);
  EXPECT_EQ(link->FindField("ID"), nullptr);
  EXPECT_EQ(link->GetFieldCount(), 0);
  EXPECT_TRUE(link->GetFields().empty());
  EXPECT_EQ(link->GetName(), "");
  EXPECT_FALSE(link->Locate("ID", {int64_t{42}}, 0));
  EXPECT_NO_THROW(link->Cancel());
  EXPECT_THROW(link->FieldByName("ID"), EAssertionFailed);
  EXPECT_THROW(link->GetEof(), EAssertionFailed);
  EXPECT_THROW(link->Next(), EAssertionFailed);
  EXPECT_THROW(link->Post(), EAssertionFailed);
  try {
    link->Open();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("common.lib/dbutils"), std::string::npos);
  }
}

TEST(DataSetLink, ForwardsAndOwnsOnlyWhenAskedTo) {
  bool destroyed = false;
  {
    // Lives on the stack, so a plain link must never delete it.
    FakeDataSet ds(&destroyed);
    TIntfPtr<IDataSetLnk> link(new TDataSetLink(&ds));
    link->Open();
    link->Next();
    // Open sets the record to 1 and Next moves it to 2.
    EXPECT_EQ(link->GetRecNo(), 2);
    EXPECT_EQ(link->GetName(), "qryItems");
    EXPECT_EQ(link->FieldByName("NAME")->AsString(), "Tea");
    EXPECT_THROW(link->FieldByName("NOPE"), std::runtime_error);
    EXPECT_TRUE(link->Locate("ID", {int64_t{42}}, loCaseInsensitive));
    link->Cancel();
    EXPECT_EQ(ds.cancels, 1);
    link.Reset();
    EXPECT_FALSE(destroyed);  // a plain link leaves the dataset alone
  }
  // The dataset's own destructor set the flag at the end of the block above, so it has to be reset
  // before ownership is tested.
  destroyed = false;
  TIntfPtr<IDataSetLnk> owner(new TDataSetOwnerLink(std::make_unique<FakeDataSet>(&destroyed)));
  // A second reference to the same link: the dataset must survive the first Reset and go with the
  // last one.
  TIntfPtr<IDataSetLnk> second = owner;
  owner.Reset();
  EXPECT_FALSE(destroyed);
  second.Reset();
  EXPECT_TRUE(destroyed);
}

TEST(DbUT, FieldsWithDefaults) {
  FakeDataSet ds;
  EXPECT_EQ(dbUT.FieldAsInteger(&ds, "ID", -1), 42);
  EXPECT_EQ(dbUT.FieldAsInteger(&ds, "MISSING", -1), -1);
  // A value that is already there shows that a missing field writes the default and does not leave
  // the variable untouched.
  std::string s = "old";
  dbUT.FieldAsString(&ds, "MISSING", s, "dflt");
  EXPECT_EQ(s, "dflt");
  dbUT.FieldAsString(&ds, "NAME", s, "dflt");
  EXPECT_EQ(s, "Tea");
}

TEST(Guid, NewStringsAreDistinctAndWellFormed) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string g = TMakeGUID::NewGUIDString();
    // 32 hex digits, 4 hyphens and 2 braces make 38.
    ASSERT_EQ(g.size(), 38u);
    EXPECT_EQ(g.front(), '{');
    EXPECT_EQ(g.back(), '}');
    EXPECT_EQ(g.find_first_of("abcdef"), std::string::npos);
    // The brace is at 0, the first group at 1 to 8 and the second at 10 to 13, so 15 is the first
    // digit of the third group and 20 that of the fourth.
    EXPECT_EQ(g[15], '4');  // version 4: random
    EXPECT_NE(std::string_view("89AB").find(g[20]), std::string_view::npos);  // variant 1
    EXPECT_EQ(GUIDToString(StringToGUID(g)), g);
    seen.insert(g);
  }
  // The set drops repeats, so 100 entries mean that no two strings were equal.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Guid, TextForm) {
  // The first group has lower-case digits: parsing accepts them, and the text written back below
  // is all upper case.
  TGUID g = StringToGUID("{6e488679-422D-4EF0-87DC-D371863D34DC}");
  EXPECT_EQ(g.D1, 0x6E488679u);
  EXPECT_EQ(g.D2, 0x422D);
  EXPECT_EQ(g.D4[0], 0x87);
  EXPECT_EQ(g.D4[7], 0xDC);
  EXPECT_EQ(GUIDToString(g), "{6E488679-422D-4EF0-87DC-D371863D34DC}");
  // Empty, one digit short, no braces, a digit that is not hex, and a '+' for a hyphen. The one
  // without braces is padded to 38 characters, so a length check alone would let it pass.
  for (const char* bad : {"", "{6E488679-422D-4EF0-87DC-D371863D34D}", "6E488679-422D-4EF0-87DC-D371863D34DC00",
                          "{6E488679-422D-4EF0-87DC-D371863D34DG}", "{6E488679+422D-4EF0-87DC-D371863D34DC}"})
    EXPECT_THROW(StringToGUID(bad), EGUIDError) << bad;
}

class ISaveLoadProbe : public virtual IInterface {
 public:
  virtual int Answer() = 0;
};
class Probe : public TInterfacedObject, public ISaveLoadProbe {
 public:
  int Answer() override { return 7; }
};
class Other : public TInterfacedObject {};

TEST(NamedInterfaces, LookupAndQuery) {
  ClearNamedInterfaces();
  // Starts out filled, so the failed look-up below is seen to empty it.
  TIntfPtr<ISaveLoadProbe> intf(new Probe);
  EXPECT_FALSE(FindSaveLoadIntf("sql", intf));
  EXPECT_FALSE(intf);

  RegisterNamedInterface("SqlStore", TIntfPtr<IInterface>(new Probe));
  RegisterNamedInterface("plain", TIntfPtr<IInterface>(new Other));
  // Registered as "SqlStore": names match whatever their case, for removal as well.
  ASSERT_TRUE(FindSaveLoadIntf("SQLSTORE", intf));
  EXPECT_EQ(intf->Answer(), 7);
  EXPECT_FALSE(FindSaveLoadIntf("plain", intf));  // lacks the interface
  UnregisterNamedInterface("sqlstore");
  EXPECT_FALSE(FindSaveLoadIntf("SqlStore", intf));
  ClearNamedInterfaces();
}

TEST(Resources, FilesAndCompiledInByName) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time apart, and the folder is emptied first in case
  // an earlier run left one with that id.
  fs::path dir = fs::temp_directory_path() / ("qv_res_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "RCDATA");
  std::ofstream(dir / "RCDATA" / "qv7RefChangeLogPath", std::ios::binary) << "journal\\path";
  // The temporary stream creates the file and closes it at once: a resource that exists but has no
  // content.
  std::ofstream(dir / "RCDATA" / "Empty", std::ios::binary);
  const TModuleHandle module = 77;
  SetResourceFolder(module, dir.string());
  // The module now has two sources, the folder and this registered text; the names below come from
  // both, in upper case and sorted.
  RegisterResource(module, RT_RCDATA, "index.html", "<html/>");

  TStringList names;
  ResourceNames(module, RT_RCDATA, names);
  EXPECT_EQ(names.Text(), "EMPTY\r\nINDEX.HTML\r\nQV7REFCHANGELOGPATH\r\n");
  EXPECT_THROW(ResourceNames(module, 23, names), EOSError);

  std::string text = "stale";
  LoadResourceText(module, RT_RCDATA, "QV7REFCHANGELOGPATH", text, false);
  EXPECT_EQ(text, "journal\\path");
  LoadResourceText(module, RT_RCDATA, "Index.Html", text, true);
  EXPECT_EQ(text, "<html/>");
  LoadResourceText(module, RT_RCDATA, "EMPTY", text, true);
  EXPECT_EQ(text, "");
  text = "stale";
  // The last argument decides what a missing name does: false blanks the text, true raises
  // EResNotFound.
  LoadResourceText(module, RT_RCDATA, "QV7FIXEDCHECKDATABASEDLL", text, false);
  EXPECT_EQ(text, "");
  EXPECT_THROW(LoadResourceText(module, RT_RCDATA, "QV7FIXEDCHECKDATABASEDLL", text, true), EResNotFound);
  ClearRegisteredResources();
  fs::remove_all(dir);
}

TEST(ObjectList, ClearsLastFirstAndKeepsTheList) {
  struct Noted {
    explicit Noted(int i, std::vector<int>& log) : i(i), log(log) {}
    ~Noted() { log.push_back(i); }
    int i;
    std::vector<int>& log;
  };
  // Declared before the list because each Noted writes into it when destroyed, so it has to go
  // last.
  std::vector<int> order;
  std::vector<std::unique_ptr<Noted>> list;
  for (int i = 1; i <= 3; ++i) list.push_back(std::make_unique<Noted>(i, order));
  ClearObjectList(&list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  // A null list is accepted. The type is spelled out because it cannot be deduced from nullptr.
  ClearObjectList<Noted>(nullptr);
}

}  // namespace
}  // namespace qv
