// The database interface over a small fake engine: registry and format
// detection, named open and close, the "GO" script runner, parameter
// conversion, row storage, blob values and the initial information of a file.
#include "db/dbintf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/object/assertion.h"
#include "base/errors/errors.h"
#include "base/io/resaccess.h"
#include "db/fake_engine.h"
#include "platform/process.h"

namespace qv {
// Declared outside the unnamed namespace; inside it, this would declare a different function with
// internal linkage and the generated one would not be found.
void RegisterTestSQL();  // generated from tests/db/testbase.sql
namespace {

using dbtest::TFakeEngine;
using dbtest::TOtherEngine;
namespace fs = std::filesystem;

class DBIntf : public ::testing::Test {
 protected:
  // The engine is a singleton shared by the tests, so its recorded state is reset before each one.
  // The process id and the test name keep the directories of parallel runs apart.
  void SetUp() override {
    Engine().Reset();
    Dir = fs::temp_directory_path() / ("qvdbintf_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (Dir / name).string();
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static TFakeEngine& Engine() { return TFakeEngine::Instance(); }
  fs::path Dir;
};

TStringList Lines(std::initializer_list<const char*> lines) {
  TStringList l;
  for (auto* s : lines) l.Add(s);
  return l;
}

TEST_F(DBIntf, RegistryKeepsOneEntryPerEngineAndDetectsFormats) {
  RegisterQVDBEngine("fake", &TFakeEngine::Instance());
  RegisterQVDBEngine("again", &TFakeEngine::Instance());  // same engine, another kind: ignored
  RegisterQVDBEngine("other", &TOtherEngine::Instance());
  int fakes = 0;
  // Counts entries by engine and not the size of the registry, which is shared by the whole
  // process and may hold others.
  for (auto& e : RegisteredQVDBEngines()) fakes += e.second == &TFakeEngine::Instance();
  EXPECT_EQ(fakes, 1);

  EXPECT_EQ(findQVDBFormat(Write("a.db", "FAKE and more")), &TFakeEngine::Instance());
  EXPECT_EQ(findQVDBFormat(Write("b.db", "OTHER...")), &TOtherEngine::Instance());
  // Shorter than every signature, or matching none.
  for (const char* bytes : {"FA", "", "SOMETHING ELSE"}) {
    // The same file is overwritten on each pass. Its path is part of the expected message.
    std::string file = Write("c.db", bytes);
    try {
      findQVDBFormat(file);
      FAIL() << bytes;
    } catch (const EQVDBIntfUnsupportedDbFormat& e) {
      EXPECT_EQ(e.Message(), "(TQVDBIntf.findQVDBFormat) File is not QVDB: " + file);
    }
  }
  // An engine's own failure (a missing file) passes through unchanged.
  EXPECT_THROW(findQVDBFormat((Dir / "missing.db").string()), EFOpenError);
}

TEST_F(DBIntf, CopierRegistryByEnginePair) {
  struct TCopier : TQVDBCopier {
    bool copyDataBase(const std::string&, const std::string&, TStrings&, const std::string&,
                      const std::string&) const override {
      return true;
    }
  };
  // Static because the registry is handed the address and outlives this test.
  static TCopier copier;
  RegisterQVDBCopier(&TFakeEngine::Instance(), &TOtherEngine::Instance(), &copier);
  EXPECT_EQ(FindQVDBCopier(&TFakeEngine::Instance(), &TOtherEngine::Instance()), &copier);
  // The pair is ordered: a copier from one engine to the other does not serve the opposite
  // direction.
  EXPECT_EQ(FindQVDBCopier(&TOtherEngine::Instance(), &TFakeEngine::Instance()), nullptr);
}

TEST_F(DBIntf, NamedOpenAndClose) {
  openNamedDataBase(&Engine(), "file.fake", "pw", "refs");
  EXPECT_EQ(Engine().State("refs").OpenedFile, "file.fake");
  // Names are compared without regard to ASCII case.
  IDBTransactionManagerPtr m = getTransactionManager(&Engine(), "REFS");
  ASSERT_TRUE(m);

  // Opening again replaces the manager; the old one keeps its own state.
  m->StartTransaction(true, "test", false);
  // Reopens while the first manager still counts one transaction. The pointer m keeps that manager
  // alive, so its count stays 1 while the new one starts at 0.
  openNamedDataBase(&Engine(), "file.fake", "pw", "refs");
  IDBTransactionManagerPtr m2 = getTransactionManager(&Engine(), "refs");
  EXPECT_NE(m.Get(), m2.Get());
  EXPECT_EQ(m->TransactionCount(), 1);
  EXPECT_EQ(m2->TransactionCount(), 0);
  m->Rollback();

  // A manager asked for by another engine is refused.
  EXPECT_THROW(getTransactionManager(&TOtherEngine::Instance(), "refs"), ETransactionException);

  closeNamedDataBase(&Engine(), "refs");
  EXPECT_EQ(Engine().State("refs").Closes, 1);
  try {
    getTransactionManager(&Engine(), "refs");
    FAIL();
  } catch (const EQVDBIntfError& e) {
    // The message names both the requested database and the class of the engine that asked.
    EXPECT_EQ(e.Message(), "No requested transaction manager for refs by TFakeEngine");
  }
}

TEST_F(DBIntf, FailedOpenBecomesCannotOpenAndKeepsTheManager) {
  try {
    openNamedDataBase(&Engine(), "bad.fake", "", "broken");
    FAIL();
  } catch (const EQVDBIntfCannotOpenDbFile& e) {
    EXPECT_EQ(e.Message(), "cannot open bad.fake");
  }
  // The manager is there although the open failed, so the name still has to be closed at the end
  // of the test.
  EXPECT_TRUE(getTransactionManager(&Engine(), "broken"));
  // Failures outside the platform's exception family pass unchanged.
  EXPECT_THROW(openNamedDataBase(&Engine(), "crash.fake", "", "broken"), std::runtime_error);
  closeNamedDataBase(&Engine(), "broken");
}

TEST_F(DBIntf, ScriptRunnerCutsAtGoLines) {
  openNamedDataBase(&Engine(), "f", "", "s");
  struct {
    std::vector<const char*> script;
    // The lines of one batch, joined with a bar, as the fake engine records them.
    std::vector<std::string> batches;
    // In these cases the result equals the number of batches run, and -1 stands for none. Empty
    // batches between repeated GO lines are not counted: a, GO, GO, Go, b gives 2.
    int result;
  } cases[] = {
      {{"a", "b"}, {"a|b"}, 1},
      {{"a", "GO"}, {"a"}, 1},
      {{"a", "go", "b"}, {"a", "b"}, 2},
      {{"a", " GO", "b"}, {"a| GO|b"}, 1},  // not the whole line: passed on as SQL
      {{"a", "GO", "GO", "Go", "b"}, {"a", "b"}, 2},
      {{"GO", "GO"}, {}, -1},
      {{}, {}, -1},
  };
  for (auto& c : cases) {
    // The engine adds to this list with each batch, so it is emptied before the next case.
    Engine().State("s").Batches.clear();
    TStringList script;
    for (auto* l : c.script) script.Add(l);
    EXPECT_EQ(executeScript(&Engine(), "s", script, {}), c.result);
    EXPECT_EQ(Engine().State("s").Batches, c.batches);
  }
  closeNamedDataBase(&Engine(), "s");
}

TEST_F(DBIntf, ScriptRunnerRefusesWhileAnotherThreadHoldsATransaction) {
  openNamedDataBase(&Engine(), "f", "", "busy");
  // The transaction belongs to another thread, so the script started from this one has to be
  // refused.
  dbtest::THolderThread holder(getTransactionManager(&Engine(), "busy"));
  TStringList script = Lines({"select 1", "GO", "select 2"});
  EXPECT_THROW(executeScript(&Engine(), "busy", script, {}), EOtherTransactionExists);
  // The refusal comes before the first batch, so no part of the script has run. After the holder
  // finishes, the same script runs both batches.
  EXPECT_TRUE(Engine().State("busy").Batches.empty());
  holder.Finish(true);
  EXPECT_EQ(executeScript(&Engine(), "busy", script, {}), 2);
  closeNamedDataBase(&Engine(), "busy");
}

TEST_F(DBIntf, BaseOperationsOfAnEngine) {
  TStringList list;
  EXPECT_THROW(Engine().getQueryParams("x", list, list), EAbstractError);
  try {
    Engine().getTableList("x", "", list);
  } catch (const EAbstractError& e) {
    EXPECT_EQ(e.Message(), "Abstract error: TFakeEngine.getTableList is not provided by this engine");
  }
  try {
    Engine().backupDataBase("x", "t.bak");
    FAIL();
  } catch (const EQVDBIntfError& e) {
    EXPECT_EQ(e.Message(), "TFakeEngine.backupDataBase('x', 't.bak'): unable to backup database");
  }
  EXPECT_THROW(Engine().qvDataBaseInfo("x", list), EQVDBIntfError);
  EXPECT_THROW(Engine().findKey("x", nullptr, {}), EAssertionFailed);
  EXPECT_THROW(Engine().ClearTable("x", "t"), EAssertionFailed);
  // Only switching read-only on is refused by the base class; switching it off is accepted, as the
  // next line shows.
  EXPECT_THROW(Engine().setReadOnly("x", true), EAssertionFailed);
  Engine().setReadOnly("x", false);
  EXPECT_FALSE(Engine().getDatabaseConfig("x"));
  EXPECT_FALSE(Engine().prepareQuery("x", list, {}));
  EXPECT_TRUE(Engine().inheritsFromClass(TQVDBIntf::ClassInfo()));
  // The second fake engine derives from the first, so the relation holds in this direction and not
  // in the other.
  EXPECT_TRUE(TOtherEngine::Instance().inheritsFromClass(TFakeEngine::ClassInfo()));
  EXPECT_FALSE(Engine().inheritsFromClass(TOtherEngine::ClassInfo()));
}

TEST_F(DBIntf, ParameterConversion) {
  // The records below hold addresses of these values, not copies, so each value needs a variable
  // that lives until the conversion is done. The same goes for blob, whose bare interface pointer
  // is passed.
  std::string text = "abc";
  std::u16string wide = u"wíde";
  int64_t big = 1LL << 40;
  long double real = 2.5L;
  IDBBlobValuePtr blob = CreateBlobValue(std::string("\0\1\2", 3));
  TVarRec params[] = {VarRecAnsiString(&text), VarRecWideString(&wide), VarRecInt64(&big),
                      VarRecExtended(&real),   VarRecInterface(blob.Get()), VarRecPointer(nullptr),
                      VarRecChar('z')};
  TParams coll(std::size(params));
  // Filled beforehand, so that the null checked below can only come from the conversion of the
  // null pointer.
  coll[5].SetAsString("overwritten by NULL");
  queryParamToParamsCollection(params, coll);
  EXPECT_EQ(coll[0].Value, Variant(std::string("abc")));
  EXPECT_EQ(coll[1].Value, Variant(wide));
  EXPECT_EQ(coll[2].Value, Variant(big));
  EXPECT_EQ(coll[3].Value, Variant(2.5));
  EXPECT_EQ(coll[4].Value, Variant(std::string("\0\1\2", 3)));
  EXPECT_TRUE(coll[5].Value.IsNull());
  EXPECT_EQ(coll[6].Value, Variant(std::string("z")));

  // Seven values against one parameter: the counts must be equal.
  TParams one(1);
  EXPECT_THROW(queryParamToParamsCollection(params, one), EAssertionFailed);  // count mismatch
  // A pointer parameter can only stand for NULL; one that points to something is refused.
  int notNull = 1;
  TVarRec pointer[] = {VarRecPointer(&notNull)};
  EXPECT_THROW(queryParamToParamsCollection(pointer, one), EAssertionFailed);
  TVarRec boolean[] = {VarRecBool(true)};
  try {
    queryParamToParamsCollection(boolean, one);
    FAIL();
  } catch (const EQVDBIntfError& e) {
    EXPECT_EQ(e.Message(), "(TQVDBIntf.queryParamToParamsCollection) Param type unsupported: 0");
  }
  // A row storage is an interface object as well but no blob value, so it reaches the branch for
  // unknown interfaces.
  IDBRowStoragePtr notABlob = CreateRowStorage({"A"});
  TVarRec intf[] = {VarRecInterface(notABlob.Get())};
  try {
    queryParamToParamsCollection(intf, one);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TqvdbSQLite.saveStatementParam: unknown interface kind at param 0");
  }
  // A null interface leaves the parameter as it was, unlike the null pointer above, which sets it
  // to NULL.
  TVarRec empty[] = {VarRecInterface(nullptr)};
  one[0].SetAsString("kept");
  queryParamToParamsCollection(empty, one);
  EXPECT_EQ(one[0].Value, Variant(std::string("kept")));
}

TEST_F(DBIntf, RowStorageAndBlobValues) {
  // Names are stored in upper case and looked up without regard to case. An index outside 0 to 2,
  // on either side, gives an empty name.
  IDBRowStoragePtr s = CreateRowStorage({"Id", "name", "VALUE"});
  EXPECT_EQ(s->GetColumnName(0), "ID");
  EXPECT_EQ(s->GetColumnName(1), "NAME");
  EXPECT_EQ(s->IndexOfColumn("value"), 2);
  EXPECT_EQ(s->IndexOfColumn("missing"), -1);
  EXPECT_EQ(s->GetColumnName(3), "");
  EXPECT_EQ(s->GetColumnName(-1), "");

  // Rows own deep copies of the values they are given.
  for (int i = 0; i < 100; ++i) {
    int r = s->AddRow();
    // This string dies at the end of each pass, so reading "row42" later works only if the storage
    // copied the text.
    std::string name = "row" + std::to_string(i);
    TVarRec v[] = {VarRecAnsiString(&name), VarRecInt(i)};
    // Starts at column 1, so the two values fill columns 1 and 2 and column 0 stays unset.
    s->SetValues(r, 1, v);
  }
  EXPECT_EQ(s->RowCount(), 100);
  EXPECT_EQ(VarRecToStr(s->GetRow(42)[1]), "row42");
  EXPECT_EQ(VarRecToInt64(s->GetRow(42)[2]), 42);
  EXPECT_EQ(VarRecToInt64(s->GetRow(42)[0]), 0);  // never set: an empty value
  EXPECT_THROW(s->Reserved(0, 0), EAssertionFailed);
  // Three values from column 1 would reach column 3, past the last column, 2.
  TVarRec three[] = {VarRecInt(1), VarRecInt(2), VarRecInt(3)};
  EXPECT_THROW(s->SetValues(0, 1, three), EAssertionFailed);

  IDBBlobValuePtr b = CreateBlobValue(std::string("a\0b", 3));
  EXPECT_EQ(b->Length(), 3);
  EXPECT_EQ(std::string(static_cast<const char*>(b->Data()), 3), std::string("a\0b", 3));
}

// A reader that frees the rows behind it as it goes: the rows still to read
// keep their values while the heap hands out and writes over what went
// (texts larger than a block of texts included), and the heap in use falls
// by the freed blocks.
TEST_F(DBIntf, RowBlockFreesTheRowsBehindAReader) {
  constexpr int kRows = 20000;
  // The text is computed from the row number, so the reader can rebuild what it expects. Row 7
  // gives 70007 times the letter h, row 95 gives "row 95" and five dots. One row in a thousand is
  // long, 20 in all.
  auto textOf = [](int r) {
    return r % 1000 == 7 ? std::string(size_t(70000 + r), char('a' + r % 26))
                         : "row " + std::to_string(r) + std::string(size_t(r % 90), '.');
  };
  auto block = std::make_unique<TDBRowBlock>(std::vector<std::string>{"N", "T"});
  for (int r = 0; r < kRows; ++r) {
    TDBCell* cells = block->AddRow();
    cells[0] = TDBCell();
    cells[0].Kind = TDBCell::kInteger;
    cells[0].Int = r;
    const std::string t = textOf(r);
    cells[1] = TDBCell();
    cells[1].Kind = TDBCell::kText;
    // The block keeps its own copy of the text; t is gone at the end of the pass, and the cell
    // goes on pointing into the block.
    cells[1].Text = block->KeepText(t);
    cells[1].Len = uint32_t(t.size());
  }
  // Measured with all rows in place, as the figure to compare with after the release.
  const int64_t full = platform::MemoryFigures().HeapAllocated;
  std::vector<std::string> taken;
  for (int r = 0; r < kRows; ++r) {
    // At row 333 the rows 0 to 332 are given up, and row 333 itself must stay readable. The 40
    // strings then claim heap memory and fill it with '#', so a row released too early would
    // probably read wrong.
    if (r % 333 == 0) {
      block->ReleaseRowsBefore(r);
      for (int i = 0; i < 40; ++i) taken.emplace_back(1000, '#');
    }
    // ASSERT stops at the first wrong row instead of reporting thousands.
    ASSERT_EQ(block->Row(r)[0].Int, r);
    ASSERT_EQ(block->Row(r)[1].TextView(), textOf(r)) << r;
  }
  // The strings have to go before the heap is measured again, or their roughly 2.4 MB would hide
  // the drop. clear() destroys them, shrink_to_fit() asks the vector to give up its array as well.
  taken.clear();
  taken.shrink_to_fit();
  block->ReleaseRowsBefore(kRows);
  // Some 3 MB of cells and texts; what stays is the last block of each.
  // (An allocator other than the C library's, as a sanitizer's, gives no
  // heap figure to compare.)
  if (full > 0) {
    EXPECT_LT(platform::MemoryFigures().HeapAllocated, full - 2 * 1024 * 1024);
  }
  // Destroying the block must also work after all its rows were released.
  block.reset();
}

TEST_F(DBIntf, ConfigurationAndHolder) {
  IQVDatabaseConfigPtr c = CreateDatabaseConfig("f.db", "secret", "REFSBASE", 7);
  EXPECT_EQ(c->GetFileName(), "f.db");
  EXPECT_EQ(c->GetPassword(), "secret");
  EXPECT_EQ(c->GetVersionName(), "REFSBASE");
  EXPECT_EQ(c->GetOptions(), 7);
  IQVDBIntfHolderPtr h = CreateDBIntfHolder(&Engine());
  EXPECT_EQ(h->GetEngineClass(), &Engine());
  // The holder can be pointed at another engine later; it is not bound to the one it was created
  // with.
  h->SetEngineClass(&TOtherEngine::Instance());
  EXPECT_EQ(h->GetEngineClass(), &TOtherEngine::Instance());
}

TEST_F(DBIntf, SQLTextsAreCompiledInByteForByte) {
  RegisterTestSQL();
  // Binary mode leaves the CRLF line ends in place for the comparison.
  std::ifstream f(std::string(QV_SOURCE_DIR) + "/tests/db/testbase.sql", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Makes sure the file has CRLF line ends at all; without them the comparison could not show that
  // they are preserved.
  ASSERT_NE(bytes.find("\r\n"), std::string::npos);
  EXPECT_EQ(loadSQLResource("testBase"), bytes);
  EXPECT_THROW(loadSQLResource("absent"), EResNotFound);
}

// The version manager of the fake engine: values per name, no GUID.
class TFakeVersions : public TInterfacedObject, public IDBVersionManager {
 public:
  void ReadStructureVersion(const std::string& name, int32_t& v, int32_t& m, int32_t& c) override {
    // Names are compared exactly, and any other name throws. ReadDataVersion answers 0 for it
    // instead, which lets the last part of the test see a result that is only partly read.
    if (name != "REFS") throw EQVDBIntfError("no row " + name);
    v = 770200000;
    m = 760000000;
    c = 1234;
  }
  void setRefsDataBaseFileVersion(const std::string&, int32_t, int32_t, int32_t) override {}
  int64_t ReadDataVersion(const std::string& name) override { return name == "REFS" ? 99 : 0; }
  std::string ReadTransactionGUID(const std::string&) override { throw EAbstractError("no GUID here"); }
  void WriteDataVersion(const std::string&, int64_t) override {}
  void SetBaseOwner(TQVDBIntfClass, const std::string&) override {}
  TQVDBIntfClass GetBaseOwner() const override { return nullptr; }
};

// Differs from its base only in supplying a version manager; opening, closing and the recorded
// state are inherited.
class TVersionedEngine : public TFakeEngine {
  QV_CLASS_INLINE(TVersionedEngine, TFakeEngine)
 public:
  IDBVersionManagerPtr getVersionManager(const std::string&) const override {
    return IDBVersionManagerPtr(new TFakeVersions);
  }
};

// Global because the observer is a plain function that cannot capture a local. The test clears it
// before use.
std::vector<std::string> gLogged;
void Observe(tNewErrorInfo& r, bool&, void*, TOpenArray) { gLogged.push_back(GetShortString(r.Text) + r.FullText); }

TEST_F(DBIntf, InitialInformationOfAFile) {
  static TVersionedEngine engine;
  gLogged.clear();
  SetErrorObserver(&Observe);

  // A missing file keeps the defaults.
  TInitDBInfo missing = GetDatabaseInitDBInfoByFile(&engine, CreateDatabaseConfig((Dir / "none").string(), "", "REFS", 0));
  EXPECT_EQ(missing.DataVersion, -1);
  EXPECT_EQ(missing.CurrrentGUID, "");
  EXPECT_EQ(missing.structureVersion.Version, -1);
  EXPECT_EQ(missing.structureVersion.MinCompatible, 0);

  // An engine without GUIDs still reports the versions.
  std::string file = Write("refs.fake", "FAKE");
  TInitDBInfo info = GetDatabaseInitDBInfoByFile(&engine, CreateDatabaseConfig(file, "", "REFS", 0));
  EXPECT_EQ(info.DataVersion, 99);
  EXPECT_EQ(info.CurrrentGUID, "");
  EXPECT_EQ(info.structureVersion.Version, 770200000);
  EXPECT_EQ(info.structureVersion.MinCompatible, 760000000);
  EXPECT_EQ(info.structureVersion.CRC, 1234);
  // The first close recorded: the missing file above was not opened, so there was nothing to
  // close. The database is opened under this fixed name.
  EXPECT_EQ(engine.State("GetDatabaseInitDBInfoByFile").Closes, 1);

  // A failure is logged and swallowed; what was read before it stays.
  TInitDBInfo partial = GetDatabaseInitDBInfoByFile(&engine, CreateDatabaseConfig(file, "", "OTHER", 0));
  // The data version changed from the default -1 to 0, so it was read before the structure version
  // threw and left its own default in place.
  EXPECT_EQ(partial.DataVersion, 0);
  EXPECT_EQ(partial.structureVersion.Version, -1);
  // The observer is global, so it is removed before it could collect the errors of other tests.
  SetErrorObserver(nullptr);
  bool wrong = false;
  for (auto& l : gLogged) wrong |= l.find("Wrong referent database") != std::string::npos;
  EXPECT_TRUE(wrong);
  // The database is closed on the failing path as well, which brings the count from 1 to 2.
  EXPECT_EQ(engine.State("GetDatabaseInitDBInfoByFile").Closes, 2);
}

}  // namespace
}  // namespace qv
