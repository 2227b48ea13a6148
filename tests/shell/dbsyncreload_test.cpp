// What a replication journal writes into the reference database reaches the
// program's collections at once: the demo reference database (made by the
// catalogue's scripts and loaded by the catalogue's loader) takes journals
// through the real applier with the reload object attached.
#include "sync/dbsync/dbsyncreload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/io/inifile.h"
#include "base/object/streams.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/itemsaveload.h"
#include "db/sqlrefs/refsbase.h"
#include "demo_databases.h"
#include "refs/model/referent.h"
#include "refs/model/refmanager.h"
#include "sync/dbsync/dbsyncapplier.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsynclogchanges.h"
#include "sync/dbsync/dbsyncrowfilter.h"
#include "sync/dbsync/dbsyncstorages.h"
#include "sync/dbsync/journal_maker.h"

namespace qv {
namespace {

using test::MakeJournalXml;
using test::TJournalCommand;

constexpr int32_t kMenuItems = 10;
constexpr const char* kRefsVersionRow = "refsdata.udb";

std::string JournalGuid(int64_t n) { return "{00000000-0000-0000-0000-" + std::to_string(1000000000000 + n) + "}"; }

std::vector<int32_t>& LoggedCodes() {
  static std::vector<int32_t> codes;
  return codes;
}

// Reports one more written row while the reload object loads, as a write to
// the database during the reload would.
class TReportWhileLoading : public TInterfacedObject, public IRefsChangeLogger {
 public:
  TReloadForTransaction* Reload = nullptr;
  void ItemDeleted(TObject*) override {}
  void ItemBegins(TObject*, const std::string&) override {
    if (!Reload) return;
    int64_t rowId = 1;
    static const std::string kRowId = "rowid";
    TVarRec values[] = {VarRecInt64(&rowId)};
    TVarRec fields[] = {VarRecAnsiString(&kRowId)};
    Reload->RowChanged("MENUITEMS", 2, values, fields);
  }
  void TextLine(TObject*, const std::string&) override {}
  void PropertyAssigned(TObject*, const TPropInfo*, TField*) override {}
  void ItemEnds(TObject*) override {}
};

class ReloadForTransaction : public test::DemoDatabases {
 protected:
  void SetUp() override {
    DemoDatabases::SetUp();
    LoggedCodes().clear();
    SetErrorObserver([](tNewErrorInfo& rec, bool&, void*, TOpenArray) { LoggedCodes().push_back(rec.Code); });
  }
  void TearDown() override {
    SetErrorObserver(nullptr);
    if (Applier) Applier->Stop();
    Applier = nullptr;
    Reload = nullptr;
    ResetItemLoadInfos();
    DemoDatabases::TearDown();
  }
  // The demo station at data version 10, replicated: its collections are
  // kept by the database.
  void StartStation() {
    const std::string src = QV_SOURCE_DIR;
    MakeDemoDatabases("UPDATE VERSION SET DATAVERSION = 10, TRANSACTIONGUID = '" + JournalGuid(10) +
                      "' WHERE UDBNAME = '" + kRefsVersionRow + "';\n");
    ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
    Menu = FindReferenceByNumber(kMenuItems);
    ASSERT_NE(Menu, nullptr);
    Menu->SetSyncMode(3);
    const std::string file = (Dir / "demo/refsdata.sqlite").string();
    Conf = ReadDBSyncConf((Dir / "sync").string() + "/",
                          TIniFile::FromText("[DBSync]\nReqSourceURL=\nInputPath=" + (Dir / "sync/in").string() +
                                             "/\nRemoveProcessed=1\n"),
                          dbsInput, true, platform::TSecret(), "CASH", "ST01");
    Storages = CreateDBSyncStorages("qv7", *Conf);
    Applier = CreateDBSyncApplier(Conf, false, CreateDBIntfHolder(Engine()), "qv7",
                                  CreateDatabaseConfig(file, platform::TSecret(), kRefsVersionRow, -1), Storages,
                                  false, QuickTimes());
    Reload = CreateReloadForTransaction(Engine(), "qv7", true,
                                        {"UPDATEVERSIONS", "TABLENAME", "TABLEVERS"});
  }
  static TDBSyncApplierTimes QuickTimes() {
    TDBSyncApplierTimes times;
    times.FirstRetryMs = times.SecondRetryMs = times.FreshCopyWaitMs = 30;
    times.FreshCopyPollMs = 5;
    times.FailurePauseMs = times.IdleMs = 20;
    times.CommitRetryMs = 10;
    return times;
  }
  static TQVDBIntfClass Engine() { return &TqvdbSQLiteCMN::Engine(); }
  void Apply(int64_t n, std::vector<TJournalCommand> commands) {
    commands.push_back(TJournalCommand(
        "UPDATE VERSION SET DATAVERSION = ?, TRANSACTIONGUID = ? WHERE UDBNAME = ?",
        {{"Int64", std::to_string(n)}, {"String", JournalGuid(n)}, {"String", kRefsVersionRow}}, 1));
    TStringStream s(MakeJournalXml(commands, JournalGuid(n - 1)));
    Storages->GetIncomingJournals()->PutFile(&s, n);
    Applier->Start(IReloadForTransactionPtr(Reload.Get()), false);
    Applier->ProcessJournal();
    ASSERT_EQ(Applier->GetVersion(), n);
  }
  std::string NameOf(int32_t ident) {
    TReferentItem* item = Menu->FindItem(ident);
    if (!item) return "<none>";
    std::string name;
    item->GetName(name);
    return name;
  }
  bool Logged(int32_t code) { return std::count(LoggedCodes().begin(), LoggedCodes().end(), code) > 0; }

  TReferentCollection* Menu = nullptr;
  TIntfPtr<IDBSyncConf> Conf;
  TIntfPtr<IDBSyncStorages> Storages;
  IDBSyncApplierPtr Applier;
  TReloadForTransactionPtr Reload;
};

// A journal that renames one dish, deletes another and writes a blob of a
// third: after it the collection holds the new name, the deleted dish is gone
// and the blob's version is the collection's; nothing stays pending.
TEST_F(ReloadForTransaction, AJournalsChangesShowInTheCollectionAtOnce) {
  StartStation();
  ASSERT_EQ(NameOf(2), "Onion soup");
  ASSERT_NE(Menu->FindItem(3), nullptr);
  Apply(11, {TJournalCommand("UPDATE MENUITEMS SET NAME = ? WHERE SIFR = 2", {{"String", "French onion soup"}}),
             TJournalCommand("UPDATE MENUITEMS SET DBSTATUS = -1 WHERE SIFR = 3", {}),
             TJournalCommand("UPDATE MENUITEMS SET INSTRUCT = ? WHERE SIFR = 1", {{"String", "Serve hot"}}),
             TJournalCommand("INSERT INTO DBSYNCINTBLOBS (REFNO, IDENT, BLOBNAME, DATAVERSION) VALUES (10, 1, "
                             "'INSTRUCT', 4077)",
                             {})});
  EXPECT_EQ(NameOf(2), "French onion soup");
  EXPECT_EQ(Menu->FindItem(3), nullptr);
  EXPECT_EQ(NameOf(1), "Tomato soup");
  EXPECT_GE(Menu->DataVersion, 4077);
  EXPECT_EQ(Reload->PendingCount(), 0u);
  EXPECT_FALSE(Logged(4159));
}

// With the change log attached, the same journal leaves lines for people:
// the renamed dish with its old and new name, the deleted one.
TEST_F(ReloadForTransaction, ReplicatedChangesAreWrittenToTheChangeLog) {
  StartStation();
  const std::string folder = (Dir / "changes").string();
  std::string file;
  {
    TIntfPtr<IRefsChangeLogger> logger =
        tDBSyncLogChanges::CreateLogger(ChangeLogFileNameFormat(folder), kChangeLogDateTimeFormat);
    file = dynamic_cast<TChangeLogger*>(logger.Get())->FileName();
    TRefsBaseIntf::getItemSaveLoadIntf()->SetChangeLogger(logger);
    Apply(11, {TJournalCommand("UPDATE MENUITEMS SET NAME = ? WHERE SIFR = 2", {{"String", "French onion soup"}}),
               TJournalCommand("UPDATE MENUITEMS SET DBSTATUS = -1 WHERE SIFR = 3", {})});
    TRefsBaseIntf::getItemSaveLoadIntf()->SetChangeLogger(nullptr);
  }  // the last reference closes the file
  EXPECT_EQ(file.rfind(folder + "/", 0), 0u) << file;
  const std::string log = test::ReadFile(file);
  for (const std::string& line :
       {std::string("[2] code="), std::string("name=\"Onion soup\"\r\n"),
        std::string("  Name: \"Onion soup\" -> \"French onion soup\"\r\n"), std::string("Delete "),
        std::string("[3] code=")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("Tomato soup"), std::string::npos) << log;
}

// The row filter as the reference database's load filter: a table the
// station skips deleted rows of ("10" is the menu's collection) loses a row
// a journal makes inactive at once, as a whole load would leave it out,
// while journals still reach the others.
TEST_F(ReloadForTransaction, TheRowFilterLeavesInactiveDishesOutOfTheLoad) {
  StartStation();
  const std::filesystem::path file = Dir / "sync/in/qv7/filter.dat";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "[*]\nskipDeleteIn=10\n";
  IDBSyncRowFilterPtr filter = CreateItemFilter(CreateDBIntfHolder(Engine()), "qv7", "ST01", file.string(), "CASHES",
                                                CreateReferenceRowFilterCatalogue());
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->GetSkipDeleteIn(), "MENUITEMS");
  // Dishes carry a status: the collections answer for the table.
  EXPECT_EQ(filter->GetFilter("MENUITEMS"), "[STATUS] <> 0");
  TItemSaveLoadIntfPtr loader = TRefsBaseIntf::getItemSaveLoadIntf();
  ASSERT_TRUE(loader);
  loader->SetLoadFilterProvider(CreateRowFilterLoadProvider(filter));
  Apply(11, {TJournalCommand("UPDATE MENUITEMS SET STATUS = 0 WHERE SIFR = 2", {}),
             TJournalCommand("UPDATE MENUITEMS SET NAME = ? WHERE SIFR = 1", {{"String", "Cream of tomato"}})});
  EXPECT_EQ(NameOf(1), "Cream of tomato");
  EXPECT_EQ(Menu->FindItem(2), nullptr);
  ASSERT_TRUE(loader->LoadCollectionWith(Menu, nullptr));
  EXPECT_EQ(Menu->FindItem(2), nullptr);
  EXPECT_EQ(NameOf(1), "Cream of tomato");
  // Without the filter the inactive dish loads again.
  loader->SetLoadFilterProvider(nullptr);
  ASSERT_TRUE(loader->LoadCollectionWith(Menu, nullptr));
  EXPECT_NE(Menu->FindItem(2), nullptr);
}

// A row removed outright names no item after the commit: the collection is
// read again whole and the dish without a row is gone.
TEST_F(ReloadForTransaction, ARowRemovedOutrightDropsItsItem) {
  StartStation();
  ASSERT_NE(Menu->FindItem(4), nullptr);
  Apply(11, {TJournalCommand("DELETE FROM MENUITEMS WHERE SIFR = 4", {})});
  EXPECT_EQ(Menu->FindItem(4), nullptr);
  EXPECT_EQ(NameOf(5), "Bruschetta");
}

// A journal that fails is rolled back: what it reported is dropped and no
// item changes.
TEST_F(ReloadForTransaction, ARolledBackJournalLeavesNothingPending) {
  StartStation();
  TStringStream s(MakeJournalXml({TJournalCommand("UPDATE MENUITEMS SET NAME = 'Lost' WHERE SIFR = 2", {}),
                                  TJournalCommand("UPDATE MENUITEMS SET NAME = 'x' WHERE SIFR = 999", {}, 1)},
                                 JournalGuid(10)));
  Storages->GetIncomingJournals()->PutFile(&s, 11);
  Applier->Start(IReloadForTransactionPtr(Reload.Get()), false);
  Applier->ProcessJournal();
  EXPECT_EQ(Applier->GetVersion(), 10);
  EXPECT_EQ(Reload->PendingCount(), 0u);
  Reload->LoadItems(11);
  EXPECT_EQ(NameOf(2), "Onion soup");
}

// A report that arrives while the reload runs is logged and dropped.
TEST_F(ReloadForTransaction, AReportDuringLoadingIsLoggedAndDropped) {
  StartStation();
  TIntfPtr<TReportWhileLoading> logger(new TReportWhileLoading);
  logger->Reload = Reload.Get();
  TRefsBaseIntf::getItemSaveLoadIntf()->SetChangeLogger(TIntfPtr<IRefsChangeLogger>(logger.Get()));
  Apply(11, {TJournalCommand("UPDATE MENUITEMS SET NAME = ? WHERE SIFR = 2", {{"String", "Soup of the day"}})});
  TRefsBaseIntf::getItemSaveLoadIntf()->SetChangeLogger(nullptr);
  EXPECT_EQ(NameOf(2), "Soup of the day");
  EXPECT_TRUE(Logged(4159));
  EXPECT_EQ(Reload->PendingCount(), 0u);
}

// Rows reported by row id count under their table's name whatever its
// letter case, each row once; rows of tables no collection keeps are not
// recorded.
TEST_F(ReloadForTransaction, RowsAreRecordedPerTableWhateverTheNamesCase) {
  StartStation();
  static const std::string kRowId = "rowid";
  TVarRec fields[] = {VarRecAnsiString(&kRowId)};
  auto report = [&](const std::string& table, int kind, int64_t rowId) {
    TVarRec values[] = {VarRecInt64(&rowId)};
    Reload->RowChanged(table, kind, values, fields);
  };
  for (const char* table : {"MENUITEMS", "menuitems", "MenuItems"}) {
    report(table, 2, 1);
    report("NOTKEPT", 1, 7);
  }
  EXPECT_EQ(Reload->PendingCount(), 1u);
  report("menuitems", 3, 2);
  EXPECT_EQ(Reload->PendingCount(), 2u);
  Reload->ClearPending();
  EXPECT_EQ(Reload->PendingCount(), 0u);
}

// After a backup replaced the file, the listed collections are read again
// whole from it.
TEST_F(ReloadForTransaction, AfterABackupTheListedCollectionsAreReadAgain) {
  StartStation();
  TStringList sql;
  sql.SetText("UPDATE MENUITEMS SET NAME = 'From the backup' WHERE SIFR = 5");
  Engine()->executeQueries("qv7", sql, {});
  Reload->AfterBackupReload({kMenuItems}, 20);
  EXPECT_EQ(NameOf(5), "From the backup");
}

// Tables are found whatever their letter case; the menu's own table has its
// rows as items, and a collection not kept by the database is refused (4154).
TEST_F(ReloadForTransaction, TheTableIndexOfTheAlias) {
  StartStation();
  ResetItemLoadInfos();
  TItemLoadOnDBChangePtr info = GetItemLoadInfo("qv7");
  bool byRowId = false;
  TReferentCollection* c = nullptr;
  ASSERT_TRUE(info->FindTable("menuitems", byRowId, c));
  EXPECT_TRUE(byRowId);
  EXPECT_EQ(c, Menu);
  EXPECT_EQ(info->CountTableEntries("MenuItems"), 1);
  EXPECT_FALSE(info->FindTable("NOSUCHTABLE", byRowId, c));
  EXPECT_EQ(info->CountTableEntries("NOSUCHTABLE"), 0);
  // A backup of the alias reloads the collections it keeps, the menu among them.
  const std::vector<int32_t> reload = FillReloadList("qv7");
  EXPECT_TRUE(std::is_sorted(reload.begin(), reload.end()));
  EXPECT_NE(std::find(reload.begin(), reload.end(), kMenuItems), reload.end());
  int32_t ident = 0;
  EXPECT_TRUE(info->GetItemIdent("MENUITEMS", {"NAME", "SIFR"}, ident, {Variant("x"), Variant(7)}));
  EXPECT_EQ(ident, 7);
  EXPECT_FALSE(info->GetItemIdent("MENUITEMS", {"NAME"}, ident, {Variant("x")}));
  EXPECT_EQ(ident, std::numeric_limits<int32_t>::min());
  // The same collection not kept by the database stays out of the index.
  ResetItemLoadInfos();
  Menu->SyncMode = 1;
  EXPECT_FALSE(GetItemLoadInfo("qv7")->FindTable("MENUITEMS", byRowId, c));
  const std::vector<int32_t> without = FillReloadList("qv7");
  EXPECT_EQ(std::find(without.begin(), without.end(), kMenuItems), without.end());
  Menu->SyncMode = 3;
  EXPECT_TRUE(Logged(4154));
}

}  // namespace
}  // namespace qv
