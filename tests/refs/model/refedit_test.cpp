// Editing, locking and storing items: in memory, on the reference server with
// station locks, on a remote copy (through a synchronizer that plays the
// server) and through the local database's item save/load interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "base/object/textutils.h"
#include "platform/clock.h"
#include "refs/model/provider.h"
#include "refs/reftest_fixture.h"
#include "refs/testsync.h"

namespace qv {
namespace {

// Records what the collection is told, in order.
class TNotedItems : public TCodeItems {
  QV_CLASS_INLINE(TNotedItems, TCodeItems)
 public:
  // Entries read "before|after <ident> <change>", with the change as its enum number: the tests
  // below see 0 for an insert and 1 for an update. They compare whole vectors of these strings, so
  // any change of wording or order here breaks them.
  std::vector<std::string> Log;
  void NotifyBefore(int32_t ident, TReferentItem*, intptr_t, TReferentItem*, int32_t,
                    TNotifyChangeType change) override {
    Log.push_back("before " + std::to_string(ident) + " " + std::to_string(int(change)));
  }
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t a, TReferentItem* b, int32_t origin,
                   TNotifyChangeType change) override {
    Log.push_back("after " + std::to_string(ident) + " " + std::to_string(int(change)));
    // Logged first, then passed on to the base class, so this entry stands ahead of anything the
    // base call might log in turn.
    TCodeItems::NotifyAfter(ident, item, a, b, origin, change);
  }
  void AfterItemInserted(TReferentItem* item) override { Log.push_back("inserted " + std::to_string(item->GetIdent())); }
};

class RefEditTest : public RefsTest {
 protected:
  // One secondary order gives order number 0, the one the tests search by code. The collection is
  // marked loaded because FindBySecondaryKey asserts on a collection that is not.
  TNotedItems* MakeNoted(const std::string& name) {
    auto* c = new TNotedItems();
    c->SetName(name);
    c->SetSecondaryOrderCount(1);
    c->SetLoaded(true);
    return c;
  }
  static std::string MessageOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  // Decodes a server row into a throwaway item that belongs to no collection, so the check reads
  // what was sent to the server and not the local item.
  static int32_t ServerCode(const std::string& row) {
    TCodeItem probe(0);
    NetStringToObject(&probe, row);
    return probe.GetCode();
  }
};

TEST_F(RefEditTest, PostNotifiesInsertThenUpdateAndCancelRestoresTheIndexes) {
  TNotedItems* c = MakeNoted("CODES");
  TCodeItem* it = c->CreateNewItem(5);
  // Drops whatever creating the item logged, so that the comparison covers just SetCode and Post.
  c->Log.clear();
  it->SetCode(50);
  it->Post();
  // A new item gets AfterItemInserted before the insert notification.
  EXPECT_EQ(c->Log, (std::vector<std::string>{"inserted 5", "after 5 0"}));
  EXPECT_TRUE(it->IsStored());
  EXPECT_FALSE(it->IsEditing());
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(50), 0), it);

  c->Log.clear();
  it->Edit();
  // The second Edit is refused with 427 but leaves the first one open: the Post below still
  // succeeds.
  EXPECT_EQ(ErrorOf([&] { it->Edit(); }), 427);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(50), 0), nullptr);  // out of the indexes while edited
  it->SetCode(60);
  it->Post();
  // An update is told both before and after, with no "inserted" entry; the insert above was told
  // only after.
  EXPECT_EQ(c->Log, (std::vector<std::string>{"before 5 1", "after 5 1"}));
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(60), 0), it);

  it->Cancel();  // not editing: nothing
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(60), 0), it);
  it->Edit();
  it->Cancel();
  EXPECT_FALSE(it->IsEditing());
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(60), 0), it);  // a cancelled edit is findable again

  // Cancelled while the caller handles its own error: that error survives.
  it->Edit();
  // The bare throw below rethrows the exception being handled. If Cancel raised an error of its
  // own inside the handler, that one would leave instead and seen would not hold the caller's
  // text.
  std::string seen;
  try {
    try {
      throw EBaseReferentException("caller's error");
    } catch (...) {
      it->Cancel();
      throw;
    }
  } catch (const EBaseReferentException& e) {
    seen = e.Message();
  }
  EXPECT_EQ(seen, "caller's error");
  EXPECT_FALSE(it->IsEditing());

  TCodeItem* fresh = c->CreateNewItem(6);
  fresh->Cancel();  // a new item is discarded
  EXPECT_EQ(c->FindItem(6), nullptr);
}

TEST_F(RefEditTest, CheckCanEditRefusesWithoutCollectionAndOnReadOnlyCollections) {
  TCodeItem loose(3);
  EXPECT_EQ(ErrorOf([&] { loose.Edit(); }), 424);
  TCodeItems* c = Make("CODES");
  TCodeItem* it = Add(c, 1, 1);
  // Marked after the item is added, since a read-only collection refuses new items with 430 too.
  c->MarkReadOnly();
  EXPECT_EQ(ErrorOf([&] { it->Edit(); }), 430);
  EXPECT_FALSE(it->IsEditing());
}

class RefServerEditTest : public RefEditTest {
 protected:
  // Set in the constructor because GoogleTest constructs the fixture before it calls SetUp, so the
  // flag already holds during set-up.
  RefServerEditTest() { server_ = true; }
};

TEST_F(RefServerEditTest, SecondStationIsRefusedNamingTheHolder) {
  RefManager().ServerName = "SRV";
  TCodeItems* c = Make("CODES");
  c->RecordLocking = true;
  TCodeItem* it = Add(c, 5, 5);
  bool newly = false;
  // Another station takes the lock directly, with no edit, so the Edit below meets a foreign
  // owner.
  ASSERT_TRUE(it->LockRecordBy("KASSA2", 0, newly));
  int32_t code = 0;
  std::string msg;
  try {
    it->Edit();
  } catch (const std::exception& e) {
    code = CodeOf(e);
    msg = e.what();
  }
  EXPECT_EQ(code, 428);
  // Both sides are compared in upper case, so the letter case in which the holder is named does
  // not matter.
  EXPECT_NE(UpperCase(msg).find("KASSA2"), std::string::npos) << msg;
  EXPECT_FALSE(it->IsEditing());

  ASSERT_TRUE(it->UnlockRecordBy("KASSA2", 0));
  it->Edit();
  // Edit takes the lock under the manager's own ServerName, and Post gives it back, leaving an
  // empty owner.
  EXPECT_TRUE(SameText(it->GetLockOwner(0), "SRV"));
  it->Post();
  EXPECT_EQ(it->GetLockOwner(0), "");
  // Cancel releases the lock the edit took.
  it->Edit();
  it->Cancel();
  EXPECT_EQ(it->GetLockOwner(0), "");
}

TEST_F(RefServerEditTest, LockRecordByWaitRetriesUntilReleasedTimesOutOrSeesTheDeletion) {
  RefManager().ServerName = "SRV";
  TCodeItems* c = Make("CODES");
  // The task bodies are lambdas without captures, so they reach the item and the collection
  // through these statics instead of through locals.
  static TCodeItem* s_item;
  static TCodeItems* s_coll;
  s_coll = c;
  TCodeItem* a = Add(c, 1, 1);
  TCodeItem* b = Add(c, 2, 2);
  bool newly = false;
  // Station A holds both items, so each wait by SRV below starts against a taken lock.
  ASSERT_TRUE(a->LockRecordBy("A", 0, newly));
  ASSERT_TRUE(b->LockRecordBy("A", 0, newly));

  EXPECT_FALSE(a->LockRecordByWait("SRV", newly, 0, 0));  // time-out 0: one try

  s_item = a;
  NewTask(
      [](void*) {
        TaskSleep(120);
        s_item->UnlockRecordBy("A", 0);
      },
      32764, true, "releaser", nullptr);
  // The release comes after about 120 ms, well inside the 1000 ms allowed, so a retry succeeds and
  // newly reports that this call took the lock.
  EXPECT_TRUE(a->LockRecordByWait("SRV", newly, 1000, 0));
  EXPECT_TRUE(newly);

  // Nobody releases b, so the wait must run its full 150 ms. The unsigned difference stays right
  // if the tick counter wraps: from 0xFFFFFFF0 to 0x90 gives 0xA0, which is 160.
  uint32_t start = platform::GetTickCount();
  EXPECT_FALSE(b->LockRecordByWait("SRV", newly, 150, 0));
  EXPECT_GE(platform::GetTickCount() - start, 150u);

  // Reusing s_item is fine here: the wait on a succeeded only after the releaser had read the
  // pointer and unlocked.
  s_item = b;
  NewTask(
      [](void*) {
        TaskSleep(80);
        s_coll->DeleteItem(s_item, true, "A");
      },
      32764, true, "deleter", nullptr);
  // A deletion during the wait raises 433 instead of answering false, so the caller can tell a
  // vanished item from a time-out.
  EXPECT_EQ(ErrorOf([&] { b->LockRecordByWait("SRV", newly, 1000, 0); }), 433);
  EXPECT_EQ(c->FindItem(2), nullptr);
}

// A station's remote copy, ST1, with one item, 5, and a synchronizer standing in for the server.
// The tests steer the server through sync_ (its rows, lock owners, versions and failure switches)
// and then check both sides.
class RefRemoteEditTest : public RefEditTest {
 protected:
  void SetUp() override {
    RefEditTest::SetUp();
    // The old value is kept so that TearDown can put it back before the base class tears down.
    savedVersionWait_ = RefManager().VersionWaitTimeout;
    RefManager().VersionWaitTimeout = 200;
    RefManager().ServerName = "ST1";
    c_ = Make("CODES");
    c_->SyncMode = 1;
    c_->RecordLocking = true;
    sync_ = new TTestServerSync(c_);
    // The collection takes ownership of the synchronizer; sync_ is a plain pointer for the tests
    // to reach it and must not be deleted.
    c_->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(sync_));
    it_ = Add(c_, 5, 5);
    // The server's row starts equal to the local item, code 5, which is the value a later Cancel
    // reads back if no write got through.
    sync_->Rows[5] = ObjectToNetString(it_);
  }
  void TearDown() override {
    RefManager().VersionWaitTimeout = savedVersionWait_;
    RefEditTest::TearDown();
  }
  uint32_t savedVersionWait_ = 0;
  TCodeItems* c_ = nullptr;
  TTestServerSync* sync_ = nullptr;
  TCodeItem* it_ = nullptr;
};

TEST_F(RefRemoteEditTest, EditLocksOnTheServerAndPostWritesThroughIt) {
  it_->Edit();
  EXPECT_TRUE(it_->HasFlag(rifRecordLocked));
  EXPECT_EQ(sync_->LockOwner[5], "ST1");
  EXPECT_EQ(c_->LockedItemCount, 1);
  it_->SetCode(77);
  it_->Post();
  EXPECT_TRUE(sync_->LastOwnLock);
  EXPECT_EQ(ServerCode(sync_->Rows[5]), 77);
  EXPECT_TRUE(it_->HasFlag(rifWrittenThroughServer));
  EXPECT_FALSE(it_->HasFlag(rifRecordLocked));
  EXPECT_EQ(c_->LockedItemCount, 0);
  // Absence is checked with count, because operator[] would insert an empty owner for item 5.
  EXPECT_EQ(sync_->LockOwner.count(5), 0u);
  EXPECT_EQ(c_->FindBySecondaryKey(IntKey(77), 0), it_);

  // Cancel re-reads the server's copy and releases the lock.
  it_->Edit();
  it_->SetCode(99);
  it_->Cancel();
  // The local 99 is dropped; 77 is what the Post above left in the server's row.
  EXPECT_EQ(it_->GetCode(), 77);
  EXPECT_FALSE(it_->IsEditing());
  EXPECT_EQ(sync_->LockOwner.count(5), 0u);
  EXPECT_EQ(c_->FindBySecondaryKey(IntKey(77), 0), it_);

  // A stale item is re-read before it is edited.
  sync_->Rows[5] = [&] {
    // Plays a change made elsewhere: a separate item with the same ident is encoded into the row,
    // so the server has 88 while the local item still has 77.
    TCodeItem other(5);
    other.SetCode(88);
    return ObjectToNetString(&other);
  }();
  it_->SetFlag(rifStale, true);
  it_->Edit();
  EXPECT_EQ(it_->GetCode(), 88);
  it_->Cancel();
}

TEST_F(RefRemoteEditTest, LockRefusalsStopTheEdit) {
  // A lock held by another station refuses the edit with 428, the same code as on the reference
  // server itself.
  sync_->LockOwner[5] = "ST2";
  EXPECT_EQ(ErrorOf([&] { it_->Edit(); }), 428);
  EXPECT_FALSE(it_->IsEditing());
  sync_->LockOwner.erase(5);

  // The local copy never catches up with the server's version: the lock is
  // given back and the edit refused.
  sync_->Version = 1000;
  sync_->AnswerVersion = c_->DataVersion;
  EXPECT_EQ(ErrorOf([&] { it_->Edit(); }), 428);
  // A lock left behind by the refused edit would keep other stations from the item, so both the
  // server's entry and the local mark must be gone.
  EXPECT_EQ(sync_->LockOwner.count(5), 0u);
  EXPECT_FALSE(it_->HasFlag(rifRecordLocked));
  sync_->Version = c_->DataVersion;
  sync_->AnswerVersion = -1;

  // A new remote item cannot be locked.
  TCodeItem* fresh = c_->CreateNewItem(9);
  // The refusal comes back as false here, not as an exception.
  EXPECT_FALSE(fresh->LockForEdit(0, 0));
  fresh->Cancel();
}

TEST_F(RefRemoteEditTest, FailedWritesKeepTheEditAndMarkTheItemStale) {
  it_->Edit();
  it_->SetCode(12);
  sync_->FailWrite = true;
  EXPECT_THROW(it_->Post(), EBaseReferentException);
  // The edit stays open after the failed write, so the caller can post again or cancel.
  EXPECT_TRUE(it_->IsEditing());
  EXPECT_TRUE(it_->HasFlag(rifStale));
  sync_->FailWrite = false;

  // A disconnect cleared the lock mark: the write is refused before it is sent.
  it_->ClearRecordLockMark();
  // The write count is taken beforehand to show that the refusal with 439 happens locally and
  // nothing reaches the server.
  int writes = sync_->Writes;
  EXPECT_EQ(ErrorOf([&] { it_->Post(); }), 439);
  EXPECT_EQ(sync_->Writes, writes);
  it_->Cancel();
  // The failed write never changed the server's row, so the re-read brings back 5 in place of 12
  // and clears the stale mark.
  EXPECT_EQ(it_->GetCode(), 5);
  EXPECT_FALSE(it_->IsEditing());
  EXPECT_FALSE(it_->HasFlag(rifStale));

  // A failed re-read raises through Cancel and keeps the edit.
  it_->Edit();
  sync_->FailRead = true;
  EXPECT_THROW(it_->Cancel(), EBaseReferentException);
  EXPECT_TRUE(it_->IsEditing());
  EXPECT_TRUE(c_->RereadFailed);
  sync_->FailRead = false;
  // With reads working again, the same edit can be cancelled after all.
  it_->Cancel();
}

// The local database's item interface: each store is one transaction.
class TFakeDb : public TCountedIntf<IItemSaveLoadIntf> {
 public:
  std::vector<std::string> Log;
  bool FailWrite = false;
  TObject* GetSaveLoadObject() override { return nullptr; }
  bool LoadBlob(TReferentItem*, const std::string&, std::string&) override { return false; }
  bool SaveBlob(TReferentItem*, const std::string&, const std::string&) override { return false; }
  int32_t GetBlobSize(TReferentItem*, const std::string&) override { return -1; }
  void GenerateIdent(TReferentCollection*, int32_t&) override {}
  void generateID(const std::string&, int64_t&) override {}
  void RollbackGeneratorValue(const std::string&, int64_t) override {}
  void SetGeneratorValue(const std::string&, int64_t) override {}
  void GetVersion(TReferentCollection*, TRefDataVersion&) override {}
  void SetVersion(TReferentCollection*, TRefDataVersion) override {}
  void BegLoading(TReferentCollection*) override {}
  void EndLoading(TReferentCollection*, bool) override {}
  void ReadItemRecord(TReferentItem* item) override {
    Log.push_back("read " + std::to_string(item->GetIdent()));
    item->SetCode(Stored);
  }
  void WriteItemRecord(TReferentItem* item) override {
    Log.push_back("write " + std::to_string(item->GetIdent()));
    // Thrown after logging but before Stored changes, so a failed write shows in the log while a
    // later read still gives the last value written.
    if (FailWrite) throw EBaseReferentException("disk full");
    Stored = item->GetCode();
  }
  void DeleteItemRecord(TReferentItem* item) override { Log.push_back("delete " + std::to_string(item->GetIdent())); }
  bool LoadCollection(TReferentCollection*, IInterface*) override { return false; }
  bool IsDatabase(const std::string&) override { return false; }
  bool TryStartTransaction(int32_t timeout, bool raise, int32_t kind) override {
    // Logs timeout, raise and kind in that order; the bool prints as 0 or 1, hence "start 20000 1
    // 1".
    Log.push_back("start " + std::to_string(timeout) + " " + std::to_string(raise) + " " + std::to_string(kind));
    return true;
  }
  void CommitTransaction() override { Log.push_back("commit"); }
  void RollbackTransaction() override { Log.push_back("rollback"); }
  // One code for whatever item is written or read, with no regard to the ident, which suits a test
  // with a single item.
  int32_t Stored = 0;
};

TEST_F(RefEditTest, ItemInterfaceStoresInATransactionAndRereadsOnCancel) {
  TCodeItems* c = Make("CODES");
  TFakeDb db;
  c->SetItemSaveLoad(&db);
  TCodeItem* it = c->CreateNewItem(5);
  it->SetCode(50);
  it->Post();
  EXPECT_EQ(db.Log, (std::vector<std::string>{"start 20000 1 1", "write 5", "commit"}));
  // Taken after the successful store, to show below that neither the failed store nor the cancel
  // moves the version.
  TRefDataVersion v = c->DataVersion;

  db.Log.clear();
  it->Edit();
  it->SetCode(51);
  db.FailWrite = true;
  EXPECT_THROW(it->Post(), EBaseReferentException);
  EXPECT_EQ(db.Log, (std::vector<std::string>{"start 20000 1 1", "write 5", "rollback"}));
  EXPECT_TRUE(it->IsEditing());
  db.FailWrite = false;

  db.Log.clear();
  it->Cancel();
  // Cancel re-reads the record without starting a transaction, and Stored still holds 50 from the
  // first Post.
  EXPECT_EQ(db.Log, (std::vector<std::string>{"read 5"}));
  EXPECT_EQ(it->GetCode(), 50);
  EXPECT_EQ(c->DataVersion, v + 0);

  db.Log.clear();
  it->Delete();
  // The exact match shows that a delete, unlike a store, reaches the interface with no start or
  // commit around it.
  EXPECT_EQ(db.Log, (std::vector<std::string>{"delete 5"}));
  EXPECT_EQ(c->FindItem(5), nullptr);
}

}  // namespace
}  // namespace qv
