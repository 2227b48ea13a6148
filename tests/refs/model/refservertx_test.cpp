// Server transactions: a station's actions are checked, applied and committed
// all or nothing; every failure leaves items, stored rows, locks and data
// versions as they were.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "refs/model/classifier.h"
#include "refs/model/refactions.h"
#include "refs/model/refserver.h"
#include "refs/model/refservertx.h"
#include "refs/reftest_fixture.h"
#include "refs/testdb.h"
#include "refs/testsync.h"

namespace qv {

// A collection that records how its actions are undone, and whether a wait
// step of the rolling-back task would raise.
class TTxItems : public TCodeItems {
  QV_CLASS_INLINE(TTxItems, TCodeItems)
 public:
  // Notes each undo before running the inherited one. The flag applied tells the two rollback
  // passes apart: "3 applied" for an action that was being applied, "3 checked" for one whose
  // check had completed.
  void InternalRollbackActionItem(TActionItem& action, const std::string& station, bool applied) override {
    Rollbacks.push_back(std::to_string(action.ItemIdent) + (applied ? " applied" : " checked"));
    WaitStepMayRaise.push_back(MayRaiseInWaitStep());
    TCodeItems::InternalRollbackActionItem(action, station, applied);
  }
  // Each store while a commit runs also writes a line into SideEffect.
  void AfterStoreItem(TReferentItem* item) override {
    // Without a SideEffect collection, or outside a commit, a store does nothing more, so the rows
    // a test prepares create no lines. SideIdent is raised before use: the first line gets ident
    // and code 101.
    if (!SideEffect || !IsServerTransactionActive()) return;
    TCodeItem* line = SideEffect->CreateNewItem(++SideIdent);
    line->SetCode(SideIdent);
    line->Post();
  }
  std::vector<std::string> Rollbacks;
  std::vector<bool> WaitStepMayRaise;
  TCodeItems* SideEffect = nullptr;
  int32_t SideIdent = 100;
};

namespace {

// The default steps, with a pause in each check that lets other tasks run,
// recording the station of the running commit as each action is applied.
class TPausingProcessor : public TCountedIntf<IRefServerActionProcessor> {
 public:
  TPausingProcessor() : Default(new TDefaultRefServerActionProcessor()) {}
  void LoadItemFromAction(TActionItem& a, const std::string& st, TReferentItem* item) override {
    Default->LoadItemFromAction(a, st, item);
  }
  TReferentItem* PrepareItemForWrite(TReferentCollection* c, const std::string& st, TActionItem& a) override {
    return Default->PrepareItemForWrite(c, st, a);
  }
  TReferentItem* FindItemForDelete(TReferentCollection* c, TActionItem& a) override {
    return Default->FindItemForDelete(c, a);
  }
  void CheckAction(TActionItem& a, const std::string& st) override {
    // The pause comes inside a running commit, which gives a second task the chance to call
    // CommitActions meanwhile.
    TaskSleep(30);
    Default->CheckAction(a, st);
  }
  void ApplyAction(TActionItem& a, const std::string& st) override {
    Stations.push_back(ServerTransactions()->Station());
    Entered.push_back(ServerTransactions()->EnteredCollections());
    Default->ApplyAction(a, st);
  }
  void SetTransactions(TRefServerTransactions* tx, IRefServerActionProcessor*) override {
    Default->SetTransactions(tx, nullptr);
  }
  TIntfPtr<TDefaultRefServerActionProcessor> Default;
  std::vector<std::string> Stations;
  std::vector<std::vector<std::string>> Entered;
};

class TTxTree : public TClassifier {
  QV_CLASS_INLINE(TTxTree, TClassifier)
 public:
  TTxTree() { SetItemClass(TClassifierItem::ClassInfo()); }
};

// The error observer is a lambda without captures and reaches its lines through this static. It
// keeps its content between rounds, so each round clears it.
std::vector<std::string>& Logged() {
  static std::vector<std::string> lines;
  return lines;
}

class ServerTxTest : public RefsTest {
 protected:
  ServerTxTest() { server_ = true; }
  void SetUp() override {
    RefsTest::SetUp();
    RefManager().ServerName = "SRV";
    RegisterClass<TCodeItem>();
  }
  void TearDown() override {
    // The transaction object is shared by the whole program; freeing it here makes each test start
    // without one, which WaitingWithoutAnyCommitReturnsAtOnce relies on. The settings below are
    // shared as well and go back to their usual values.
    FreeServerTransactions();
    RefManager().Stopping = false;
    RefManager().CommitLockTimeout = 20000;
    SetReferenceServerStations({});
    RefsTest::TearDown();
  }
  // A loaded server collection stored in db, with the stations' rights.
  TTxItems* MakeTx(const std::string& name) {
    auto* c = new TTxItems();
    c->SetName(name);
    c->SetSecondaryOrderCount(1);
    c->SetItemSaveLoad(&db);
    auto rights = std::make_unique<TTestStationRights>(c);
    // The collection owns the rights object; rights_ only borrows it and, after several calls,
    // points to that of the collection made last.
    rights_ = rights.get();
    c->SetSynchronizer(std::move(rights));
    c->SetLoaded(true);
    return c;
  }
  TCodeItem* Store(TCodeItems* c, int32_t ident, int32_t code) {
    TCodeItem* it = c->CreateNewItem(ident);
    it->SetCode(code);
    it->Post();
    return it;
  }
  // A write action carrying the item as the station sends it.
  static TActionItem* Write(TActionCollection& actions, const std::string& col, int32_t ident, int32_t code) {
    // The item exists only for this call: its stream text goes into the action, as a station would
    // send it, and no collection sees it. The action is returned so a test can spoil the parameter
    // afterwards.
    TCodeItem sent(ident);
    sent.SetCode(code);
    TActionItem* a = actions.AddAction(otRefWriteRecord, col, ident);
    a->Parameter = ObjectToNetString(&sent);
    return a;
  }
  static int32_t CodeIn(TReferentCollection* c, int32_t ident) {
    TReferentItem* it = c->FindItem(ident);
    return it ? it->GetCode() : -1;
  }
  TTestDatabase db;
  TTestDatabase db2{"DB2"};
  TTestStationRights* rights_ = nullptr;
};

TEST_F(ServerTxTest, ApplyFailureAfterTwoAppliedActionsUndoesEverything) {
  TTxItems* c = MakeTx("PRICES");
  Store(c, 1, 10);
  Store(c, 2, 20);
  Store(c, 3, 30);
  // Version and rows are copied after the items are stored, so they describe the state the
  // rollback has to bring back, not an empty collection.
  const TRefDataVersion loaded = c->GetDataVersion();
  const auto rows = db.Rows;

  TActionCollection actions;
  Write(actions, "PRICES", 1, 11);
  actions.AddAction(otRefDeleteRecord, "PRICES", 2);
  // The third item's data is cut short: it fails when it is applied.
  Write(actions, "PRICES", 3, 31)->Parameter = std::string("\x40\0\0\0", 4);
  // The cut data does not stop the check phase, so all three actions pass it and 1 and 2 are
  // applied before 3 fails. The length 4 is given explicitly because the text contains zero bytes
  // and would otherwise end at the first.
  EXPECT_ANY_THROW(CommitActions("KASSA1", actions));

  // Applied actions are undone first (the failing one with them, as it may
  // have changed its item half-way), then every action in check mode, both
  // in reverse order; none of those wait steps may be cut short.
  EXPECT_EQ(c->Rollbacks, (std::vector<std::string>{"3 applied", "2 applied", "1 applied", "3 checked", "2 checked",
                                                    "1 checked"}));
  EXPECT_EQ(c->WaitStepMayRaise, std::vector<bool>(6, false));
  EXPECT_EQ(CodeIn(c, 1), 10);
  EXPECT_EQ(CodeIn(c, 2), 20);
  EXPECT_EQ(CodeIn(c, 3), 30);
  // The rollback must repair the secondary index too: the item under code 20 was deleted and 11
  // had replaced 10.
  for (int32_t code : {10, 20, 30}) EXPECT_NE(c->FindBySecondaryKey(IntKey(code), 0), nullptr) << code;
  EXPECT_EQ(db.Rows, rows);
  EXPECT_EQ(db.Depth, 0);
  EXPECT_EQ(c->GetDataVersion(), loaded);
  EXPECT_EQ(c->DataVersion, loaded);
  EXPECT_TRUE(c->RpcItems().empty());
  for (int32_t id : {1, 2, 3}) EXPECT_EQ(c->FindItem(id)->GetLockOwner(0), "") << id;
  // The new collection version is written into an action only on success, so a refused commit
  // leaves it 0.
  EXPECT_EQ(actions.GetAction(0)->ColVersion, 0u);
  EXPECT_FALSE(IsServerTransactionActive());
  EXPECT_TRUE(MayRaiseInWaitStep());
}

TEST_F(ServerTxTest, ACollectionWrittenOnTheWayGetsItsVersionBack) {
  TTxItems* c = MakeTx("PRICES");
  Store(c, 1, 10);
  Store(c, 3, 30);
  TCodeItems* lines = Make("CODES");  // in memory only
  lines->SetSynchronizer(std::make_unique<TRefSynchronizer>(lines));
  c->SideEffect = lines;
  const TRefDataVersion loaded = lines->GetDataVersion();

  TActionCollection actions;
  Write(actions, "PRICES", 1, 11);
  Write(actions, "PRICES", 3, 31)->Parameter = std::string("\x40\0\0\0", 4);
  EXPECT_ANY_THROW(CommitActions("KASSA1", actions));
  EXPECT_EQ(lines->GetDataVersion(), loaded);
  EXPECT_TRUE(lines->RpcItems().empty());
  EXPECT_EQ(CodeIn(c, 1), 10);
}

TEST_F(ServerTxTest, CheckFailureDeletesTheItemCreatedForANewWrite) {
  TTxItems* c = MakeTx("PRICES");
  Store(c, 1, 10);
  const TRefDataVersion loaded = c->GetDataVersion();
  const auto rows = db.Rows;
  // The denied station still passes the check of the write to item 9, which creates the item, and
  // is refused at the delete. So the failure comes with one completed check to undo.
  rights_->Denied = {"KASSA1"};

  TActionCollection actions;
  Write(actions, "PRICES", 9, 90);
  actions.AddAction(otRefDeleteRecord, "PRICES", 1);
  EXPECT_THROW(CommitActions("KASSA1", actions), EBaseReferentException);

  // Only the action whose check completed is undone.
  EXPECT_EQ(c->Rollbacks, (std::vector<std::string>{"9 checked"}));
  EXPECT_EQ(c->FindItem(9), nullptr);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(90), 0), nullptr);
  EXPECT_EQ(CodeIn(c, 1), 10);
  EXPECT_NE(c->FindBySecondaryKey(IntKey(10), 0), nullptr);
  EXPECT_EQ(db.Rows, rows);
  EXPECT_EQ(c->GetDataVersion(), loaded);
  EXPECT_TRUE(c->RpcItems().empty());
  EXPECT_EQ(ServerTransactions()->State(), tsIdle);
}

TEST_F(ServerTxTest, CommitThroughTheNetStreamStoresAllAndAnswersNewVersions) {
  TTxItems* prices = MakeTx("PRICES");
  TTxItems* codes = MakeTx("CODES");
  Store(prices, 1, 10);
  Store(codes, 5, 50);
  SetReferenceServerStations({"KASSA1"});
  const int started = db.Started;

  TActionCollection actions;
  Write(actions, "PRICES", 1, 12);
  Write(actions, "CODES", 6, 60);
  // A synchronizer without a collection plays the station: Commit sends the actions through the
  // network stream and writes the answer back into them.
  TTestServerSync station(nullptr);
  station.Station = "KASSA1";
  ASSERT_TRUE(station.Commit(actions));

  // Both collections live in one database: its transaction is taken once.
  EXPECT_EQ(db.Started - started, 1);
  EXPECT_EQ(db.Depth, 0);
  EXPECT_EQ(CodeIn(prices, 1), 12);
  EXPECT_EQ(db.Row("PRICES", 1), ObjectToNetString(prices->FindItem(1)));
  TReferentItem* created = codes->FindItem(6);
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->IsStored());
  EXPECT_EQ(codes->FindBySecondaryKey(IntKey(60), 0), created);
  EXPECT_FALSE(db.Row("CODES", 6).empty());
  ASSERT_EQ(actions.Count(), 2);
  EXPECT_EQ(actions.GetAction(0)->ColVersion, prices->GetDataVersion());
  EXPECT_EQ(actions.GetAction(1)->ColVersion, codes->GetDataVersion());
  EXPECT_EQ(prices->FindItem(1)->GetLockOwner(0), "");
  EXPECT_EQ(created->GetLockOwner(0), "");
  EXPECT_TRUE(prices->RpcItems().empty());
  EXPECT_TRUE(codes->RpcItems().empty());

  // A station the server does not accept changes nothing.
  TActionCollection refused;
  Write(refused, "PRICES", 1, 13);
  station.Station = "KASSA9";
  EXPECT_THROW(station.Commit(refused), EBaseReferentException);
  EXPECT_EQ(CodeIn(prices, 1), 12);
}

TEST_F(ServerTxTest, ALockHeldByAnotherStationRefusesTheWholeCommit) {
  TTxItems* c = MakeTx("PRICES");
  Store(c, 1, 10);
  TReferentItem* held = Store(c, 2, 20);
  bool newly = false;
  // The first action is allowed by itself. The lock of KASSA2 on item 2 refuses both with 401, the
  // lock taken on item 1 is given back, and KASSA2 keeps its own.
  ASSERT_TRUE(held->LockRecordBy("KASSA2", 0, newly));

  TActionCollection actions;
  Write(actions, "PRICES", 1, 11);
  Write(actions, "PRICES", 2, 21);
  EXPECT_EQ(ErrorOf([&] { CommitActions("KASSA1", actions); }), 401);
  EXPECT_EQ(CodeIn(c, 1), 10);
  EXPECT_EQ(CodeIn(c, 2), 20);
  EXPECT_EQ(c->FindItem(1)->GetLockOwner(0), "");
  EXPECT_TRUE(SameText(held->GetLockOwner(0), "KASSA2"));
}

TEST_F(ServerTxTest, DatabaseTransactionsAreTakenAllOrNoneWithinTheBudget) {
  TTxItems* c = MakeTx("PRICES");
  Store(c, 1, 10);
  TActionCollection actions;
  Write(actions, "PRICES", 1, 11);

  // A database busy for a moment: the commit retries and goes through.
  db.BusyTries = 3;
  // Three busy answers and one success make at least four tries; the count is taken as a
  // difference because storing may have counted too.
  const int tries = db.StartTries;
  ASSERT_TRUE(CommitActions("KASSA1", actions));
  EXPECT_GE(db.StartTries - tries, 4);
  EXPECT_EQ(CodeIn(c, 1), 11);

  // A second database busy beyond the budget: its time-out error, nothing
  // applied, and the first database's transaction given back.
  TTxItems* other = MakeTx("CODES");
  // MakeTx gives each collection the database db; this one is moved to db2, so the commit needs
  // two transactions and the second cannot be had.
  other->SetItemSaveLoad(&db2);
  db2.Busy = true;
  RefManager().CommitLockTimeout = 60;
  // The list still holds the write of code 11 from the first commit, so three actions go out now.
  // None is applied: the code stays 11, not 12.
  Write(actions, "PRICES", 1, 12);
  Write(actions, "CODES", 7, 70);
  try {
    CommitActions("KASSA1", actions);
    ADD_FAILURE() << "commit went through a busy database";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Time out waiting for SQL transaction"), std::string::npos) << e.what();
  }
  EXPECT_EQ(CodeIn(c, 1), 11);
  EXPECT_EQ(other->FindItem(7), nullptr);
  EXPECT_EQ(db.Depth, 0);
  EXPECT_EQ(db2.Depth, 0);
  EXPECT_TRUE(c->RpcItems().empty());
  EXPECT_FALSE(IsServerTransactionActive());
}

TEST_F(ServerTxTest, MoreThan1000ActionsAreSummedUpPerCollection) {
  SetErrorObserver([](tNewErrorInfo& r, bool&, void*, TOpenArray args) {
    if (r.Code == 33) Logged().push_back(Format(GetShortString(r.Text) + r.FullText, args));
  });
  // A stopping manager refuses the commit after the summary: an error, never
  // a success.
  RefManager().Stopping = true;
  for (int total : {1000, 1001}) {
    Logged().clear();
    TActionCollection actions;
    // Collections A and B are never created; the summary only counts names. Of 1001 actions the
    // indexes 0 to 599 go to A and 600 to 1000 to B, which gives 600 and 401.
    for (int i = 0; i < total; ++i) actions.AddAction(otRefDeleteRecord, i < 600 ? "A" : "B", i + 1);
    EXPECT_THROW(CommitActions("KASSA1", actions), EBaseReferentException);
    std::string all;
    for (const std::string& l : Logged()) all += l + "\n";
    bool summary = all.find("TRefSynchronizer.CommitActions for 1001 actions!") != std::string::npos;
    EXPECT_EQ(summary, total == 1001) << all;
    if (total == 1001) {
      EXPECT_NE(all.find("600 actions for A"), std::string::npos) << all;
      EXPECT_NE(all.find("401 actions for B"), std::string::npos) << all;
    }
  }
}

TEST_F(ServerTxTest, ACommitQueuesBehindTheRunningOneAndLeavesItsStationAlone) {
  TTxItems* c = MakeTx("PRICES");
  Store(c, 1, 10);
  Store(c, 2, 20);
  TActionCollection none;
  ASSERT_TRUE(CommitActions("KASSA1", none));  // creates the transaction object
  auto* pausing = new TPausingProcessor();
  // pausing is a plain pointer for reading the records; hold is the counted reference that keeps
  // the object alive until the test has read them.
  TIntfPtr<IRefServerActionProcessor> hold(pausing);
  pausing->SetTransactions(ServerTransactions(), nullptr);
  ServerTransactions()->SetProcessor(hold);

  static bool secondDone;
  // A static is initialised only once, so it is cleared by hand for repeated runs. It is static
  // because the task's lambda captures nothing.
  secondDone = false;
  NewTask(
      [](void*) {
        TActionCollection second;
        Write(second, "PRICES", 2, 21);
        CommitActions("KASSA2", second);
        secondDone = true;
      },
      65536, true, "second commit", nullptr);
  TActionCollection first;
  Write(first, "PRICES", 1, 11);
  // The first commit sleeps in its check, the second task starts meanwhile and has to queue. Had
  // it cut in, its station would be recorded for the first commit's action.
  ASSERT_TRUE(CommitActions("KASSA1", first));
  // Waits for the second task in short sleeps that let it run, at most 200 of them, so a stuck
  // commit fails the test instead of hanging it.
  for (int i = 0; i < 200 && !secondDone; ++i) TaskSleep(10);
  ASSERT_TRUE(secondDone);

  EXPECT_EQ(pausing->Stations, (std::vector<std::string>{"KASSA1", "KASSA2"}));
  EXPECT_EQ(CodeIn(c, 1), 11);
  EXPECT_EQ(CodeIn(c, 2), 21);
  EXPECT_FALSE(IsServerTransactionActive());
}

TEST_F(ServerTxTest, DeletingFromATreeTakesItsLeafCollectionsIntoTheCommit) {
  auto* tree = new TTxTree();
  tree->SetName("GROUPS");
  tree->SetSynchronizer(std::make_unique<TTestStationRights>(tree));
  tree->LeafLinkMode = 0;
  TTxItems* leaves = MakeTx("CODES");
  tree->LeafCollections().AddLeafCollection(leaves);
  tree->SetLoaded(true);
  tree->AddNew(4);
  TActionCollection none;
  ASSERT_TRUE(CommitActions("KASSA1", none));
  auto* pausing = new TPausingProcessor();
  TIntfPtr<IRefServerActionProcessor> hold(pausing);
  pausing->SetTransactions(ServerTransactions(), nullptr);
  ServerTransactions()->SetProcessor(hold);

  TActionCollection actions;
  actions.AddAction(otRefDeleteRecord, "GROUPS", 4);
  ASSERT_TRUE(CommitActions("KASSA1", actions));
  ASSERT_EQ(pausing->Entered.size(), 1u);
  // The action names only GROUPS. A deletion in the tree can touch the items of its leaf
  // collections, so CODES is entered too, after the tree and before the action is applied.
  EXPECT_EQ(pausing->Entered[0], (std::vector<std::string>{"GROUPS", "CODES"}));
  EXPECT_EQ(tree->FindItem(4), nullptr);
  EXPECT_TRUE(leaves->RpcItems().empty());
  EXPECT_TRUE(tree->RpcItems().empty());
}

TEST_F(ServerTxTest, WaitingWithoutAnyCommitReturnsAtOnce) {
  // The object is created by the first commit, so here the free functions have to cope with a null
  // pointer.
  EXPECT_EQ(ServerTransactions(), nullptr);
  WaitServerTransactions();
  EXPECT_FALSE(IsServerTransactionActive());
  EXPECT_TRUE(MayRaiseInWaitStep());
}

TEST_F(ServerTxTest, UnsupportedOperationsFailTheirCheck) {
  TTxItems* c = MakeTx("PRICES");
  Store(c, 1, 10);
  for (TOperationType op : {otAny, otNone, otMoveBeforePriorityItem, otXMLImportItem}) {
    TActionCollection actions;
    actions.AddAction(op, "PRICES", 1);
    EXPECT_THROW(CommitActions("KASSA1", actions), EBaseReferentException) << OperationTypeName(op);
  }
  EXPECT_EQ(CodeIn(c, 1), 10);
  EXPECT_TRUE(c->RpcItems().empty());
}

// ---- the "RefCommit" stream -------------------------------------------------------------

// A list whose items are not actions, as a hostile peer could send it.
class TNotActions : public TSortCollection {
  QV_CLASS_INLINE(TNotActions, TSortCollection)
 public:
  TNotActions() { SetItemClass(TCodeItem::ClassInfo()); }
  ~TNotActions() override { FreeAll(); }

 private:
  // Publishing the class name makes the stream announce TCodeItem as the item class, so the reader
  // meets a list that is well formed but of the wrong kind.
  QV_PROPERTIES { QV_PROP(ItemClassName, GetItemClassName, SetItemClassName); }
};

TEST_F(ServerTxTest, RefCommitStreamCarriesThePublishedFieldsOnly) {
  TActionCollection sent;
  TActionItem* a = Write(sent, "PRICES", 7, 70);
  // Above 2147483647, the largest signed 32-bit value, so a signed 32-bit field anywhere on the
  // way would change it.
  a->ColVersion = 4000000000u;
  a->DomainDataClass = "TCodeItem";
  a->AutoUnlock = true;
  a->NeedBeLocked = true;
  a->RollbackInfo = "server only";
  TActionItem* d = sent.AddAction(otRefDeleteRecord, "CODES", -5);
  d->NeedUnlock = true;
  const std::string stream = WriteRefCommitStream(sent);

  TActionCollection got;
  ReadRefCommitStream(stream, got);
  ASSERT_EQ(got.Count(), 2);
  TActionItem* g = got.GetAction(0);
  EXPECT_EQ(g->GetIdent(), 1);
  EXPECT_EQ(g->ColName, "PRICES");
  EXPECT_EQ(g->ColVersion, 4000000000u);
  EXPECT_EQ(g->DomainDataClass, "TCodeItem");
  EXPECT_EQ(g->Parameter, a->Parameter);
  EXPECT_EQ(g->Operation, otRefWriteRecord);
  EXPECT_EQ(g->ItemIdent, 7);
  EXPECT_TRUE(g->AutoUnlock);
  EXPECT_FALSE(g->NeedUnlock);
  EXPECT_TRUE(g->NeedBeLocked);
  EXPECT_EQ(g->RollbackInfo, "");
  TActionItem* h = got.GetAction(1);
  EXPECT_EQ(h->GetIdent(), 2);
  EXPECT_EQ(h->Operation, otRefDeleteRecord);
  EXPECT_EQ(h->ItemIdent, -5);
  EXPECT_TRUE(h->NeedUnlock);
  // Writing the list just read gives the same stream, so nothing published is lost or reordered on
  // the way.
  EXPECT_EQ(WriteRefCommitStream(got), stream);

  // A list of other items is refused whole; so is every cut-short stream.
  TNotActions other;
  other.AddNew(3);
  EXPECT_ANY_THROW(ReadRefCommitStream(ObjectToNetString(&other), got));
  // The list held two actions before the refused read; they are gone as well, and its item class
  // is still TActionItem although the stream named another.
  EXPECT_EQ(got.Count(), 0);
  EXPECT_EQ(got.ItemClass(), TActionItem::ClassInfo());
  for (size_t n = 0; n < stream.size(); ++n) {
    TActionCollection cut;
    try {
      // The loop tries each cut from the empty stream to one byte short of the whole. When a cut
      // raises, no half-read action may stay in the list.
      ReadRefCommitStream(std::string_view(stream).substr(0, n), cut);
    } catch (const std::exception&) {
      EXPECT_EQ(cut.Count(), 0) << n;
    }
  }
}

TEST_F(ServerTxTest, ActionListNumbersAndFinds) {
  TActionCollection actions;
  EXPECT_EQ(actions.NextIdent(), 1);
  EXPECT_EQ(actions.NextIdent(), 1);  // empty: starts again
  actions.AddAction(otRefWriteRecord, "PRICES", 4);
  actions.AddAction(otRefWriteRecord, "CODES", 4);
  EXPECT_EQ(actions.GetAction(1)->GetIdent(), 2);
  EXPECT_EQ(actions.GetAction(2), nullptr);
  TCodeItem free(4);
  EXPECT_EQ(actions.FindAction(&free, "CODES"), actions.GetAction(1));
  EXPECT_EQ(actions.FindAction(&free, "OTHER"), nullptr);
  actions.FreeAll();
  EXPECT_EQ(actions.NextIdent(), 1);
}

}  // namespace
}  // namespace qv
