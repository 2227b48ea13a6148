// Reference-based executors over the script items of a catalogue loaded from
// a real SQLite reference file: one procedure per item, a rebuild when the
// collection changes, the fallback to the wanted item when the script of all
// items does not compile, and an empty collection.
#include <memory>
#include <string>
#include <vector>

#include "base/log_capture.h"
#include "catalogue/catalogue_fixture.h"
#include "script/namespaces.h"
#include "script/refexecutor.h"

namespace qv {

// Gives scripts "Note(text)", which the test reads back.
class TNoteNamespace : public TCommonScriptsNamespace {
  QV_CLASS_INLINE(TNoteNamespace, TCommonScriptsNamespace)
 public:
  std::string Notes;
  void DeclareAtCompile(script::TCompilerExecutor& ce) override {
    ce.AddFunction("procedure Note(const S: string);", [this](script::TNativeCall& c) { Notes += c.Str(0) + ";"; });
  }
};

namespace {

// The script items' bodies: a note of the item's name; an item named
// "broken..." does not compile.
class TItemsExecutor : public TReferenceBasedScriptExecutor {
 public:
  int Builds = 0;
  uint16_t GetCollectionNumber() override { return 143; }
  void GetItemScript(TReferentItem* item, std::vector<std::string>& lines) override {
    std::string name;
    item->GetName(name);
    lines.push_back(name.starts_with("broken") ? "begin Note(; end;" : "begin Note('" + name + "'); end;");
  }
  void BuildDeclarations(std::vector<std::string>& lines) override {
    ++Builds;
    TReferenceBasedScriptExecutor::BuildDeclarations(lines);
  }
};

class RefExecutorTest : public cattest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    RegisterScriptNamespace(&Notes);
    Log = std::make_shared<logtest::TLogCapture>();
    AttachLogFileInterface(0, Log);
  }
  void TearDown() override {
    AttachLogFileInterface(0, nullptr);
    GlobalScriptNamespaces().UnregisterScriptNamespace(&Notes);
    CatalogueTest::TearDown();
  }
  void Load(const std::string& items) {
    cattest::ExecRefs("INSERT INTO SCRIPTTYPES (SIFR, NAME, CODE, PARENT, DBSTATUS) VALUES (1, 'Rules', 1, 0, 0);\n" +
                      items);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  static TReferentItem* Item(int32_t refNo, int32_t ident) { return FindReferenceByNumber(refNo)->FindItem(ident); }
  // One run of an item's procedure: its notes, or why there are none.
  // By the procedure's name, or (byItem) by the item.
  std::string Run(TItemsExecutor& x, int32_t ident, bool byItem = false) {
    TReferentItem* item = Item(143, ident);
    Notes.Notes.clear();
    if (!x.BeginExecutionFor(item)) return "not begun";
    bool ok = byItem ? x.RunItemProc(item) : x.RunProc(x.ProcNameOf(item));
    x.EndExecution();
    return ok ? Notes.Notes : "failed: " + x.ErrorText();
  }
  TNoteNamespace Notes;
  std::shared_ptr<logtest::TLogCapture> Log;
};

constexpr const char* kItems =
    "INSERT INTO SCRIPTS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES\n"
    "  (7, 'Seven', 7, 3, 1, 0), (8, 'Eight', 8, 3, 1, 0), (9, 'Nine', 9, 2, 1, 0);\n";

TEST_F(RefExecutorTest, OneProcedurePerActiveItemRebuiltWhenTheCollectionChanges) {
  Load(kItems);
  TItemsExecutor x;
  EXPECT_EQ(Run(x, 7), "Seven;");
  EXPECT_EQ(Run(x, 8), "Eight;");
  EXPECT_EQ(x.Builds, 1);
  // The inactive item 9 is left out.
  EXPECT_EQ(x.Lines(), (std::vector<std::string>{"", "procedure Script7;", "begin Note('Seven'); end;", "",
                                                  "procedure Script8;", "begin Note('Eight'); end;", "", "begin",
                                                  "end."}));
  EXPECT_EQ(x.GetProcHeader(Item(143, 9)), "procedure Script9;");
  EXPECT_EQ(Log->Count("4133"), 0) << Log->Get();

  // An item changed and stored: the data version moves, the next run builds
  // the whole script again.
  TReferentCollection* scripts = FindReferenceByNumber(143);
  scripts->SetRemoteSource(false);
  TReferentItem* seven = Item(143, 7);
  seven->Edit();
  seven->SetName("Sieben");
  seven->Post();
  EXPECT_TRUE(x.NeedsRecompile());
  EXPECT_EQ(Run(x, 7), "Sieben;");
  EXPECT_EQ(Run(x, 8), "Eight;");
  EXPECT_EQ(x.Builds, 2);

  // Runs by item find the item's procedure again after every build: with
  // item 7 made inactive, item 8's procedure is the first of the script.
  EXPECT_EQ(Run(x, 8, true), "Eight;");
  EXPECT_EQ(Run(x, 7, true), "Sieben;");
  seven->Edit();
  static_cast<TCustomNamedClassifierItem*>(seven)->SetStatus(static_cast<TRecordStatus>(2));
  seven->Post();
  EXPECT_EQ(Run(x, 8, true), "Eight;");
  EXPECT_EQ(x.Lines()[1], "procedure Script8;");
  EXPECT_EQ(x.Builds, 3);

  // An executor that knows no body of its items.
  class TNoBodies : public TReferenceBasedScriptExecutor {
    uint16_t GetCollectionNumber() override { return 143; }
  } plain;
  EXPECT_NE(RaisedText([&] { plain.EnsureCompiled(); }).find("Can not extract script from unknown item"),
            std::string::npos);
}

// Enough items that the procedure indexes found by item outgrow their first
// table: each item still runs its own procedure, in any order.
TEST_F(RefExecutorTest, EveryItemRunsItsOwnProcedureByItem) {
  std::string rows;
  for (int id = 10; id < 50; ++id)
    rows += std::string(rows.empty() ? "" : ",\n") + "  (" + std::to_string(id) + ", 'Item" + std::to_string(id) +
            "', " + std::to_string(id) + ", 3, 1, 0)";
  Load("INSERT INTO SCRIPTS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES\n" + rows + ";\n");
  TItemsExecutor x;
  for (int pass = 0; pass < 2; ++pass)
    for (int k = 0; k < 40; ++k) {
      int id = pass == 0 ? 10 + k : 49 - k;
      EXPECT_EQ(Run(x, id, true), "Item" + std::to_string(id) + ";") << id;
    }
  EXPECT_EQ(x.Builds, 1);
}

TEST_F(RefExecutorTest, ABrokenItemStopsOnlyItself) {
  Load(std::string(kItems) + "UPDATE SCRIPTS SET NAME = 'broken eight' WHERE SIFR = 8;\n");
  TItemsExecutor x;
  // Every run tries the script of all items first and logs its failure.
  EXPECT_EQ(Run(x, 7), "Seven;");
  EXPECT_EQ(Log->Count("Unable to compile all items script in collection 143: 1 errors ("), 1) << Log->Get();
  EXPECT_EQ(x.Lines()[1], "procedure Script7;");
  EXPECT_EQ(x.Lines().size(), 6u);  // the item alone
  EXPECT_EQ(Run(x, 7), "Seven;");
  EXPECT_EQ(Log->Count("4133"), 2) << Log->Get();
  std::string raised = RaisedText([&] { Run(x, 8); });
  EXPECT_TRUE(raised.starts_with("Can not compile script for item 'broken eight': 1 errors (")) << raised;
  EXPECT_NE(raised.find("at line 3."), std::string::npos) << raised;
  // The failure holds nothing: the next run goes on.
  EXPECT_EQ(Run(x, 7), "Seven;");
  // The inactive item runs when it is the one asked for.
  EXPECT_EQ(Run(x, 9), "Nine;");
  EXPECT_EQ(Run(x, 9, true), "Nine;");
  EXPECT_EQ(Run(x, 7, true), "Seven;");
}

TEST_F(RefExecutorTest, AnEmptyCollectionRunsNothing) {
  Load("");
  TItemsExecutor x;
  TReferentItem* type = Item(148, 1);
  EXPECT_EQ(RaisedText([&] { x.BeginExecutionFor(type); }), "Can not compile script for item 'Rules': 0 errors ()");
  EXPECT_EQ(Log->Count("Unable to compile all items script in collection 143: 0 errors ()"), 1) << Log->Get();
  EXPECT_FALSE(x.CanExecute());
}

}  // namespace
}  // namespace qv
