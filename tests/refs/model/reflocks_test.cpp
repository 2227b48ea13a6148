#include <gtest/gtest.h>

#include "base/tasks/tasks.h"
#include "refs/reftest_fixture.h"

namespace qv {
namespace {

class RefLocksTest : public RefsTest {
 protected:
  RefLocksTest() { server_ = true; }
  // Summary entry of an ident: kind and count, or {-1, -1}.
  std::pair<int, int> Summary(TReferentCollection* c, int32_t ident) {
    auto* e = static_cast<TLockItem*>(c->LockSummary().FindByIdent(ident));
    return e ? std::pair<int, int>{e->Kind, e->Count} : std::pair<int, int>{-1, -1};
  }
};

TEST_F(RefLocksTest, TwoStationsWeakAndRecordLocks) {
  TCodeItems* c = Make("CODES");
  TCodeItem* it = Add(c, 5, 5);
  bool newly = false;
  ASSERT_TRUE(it->LockRecordBy("A", 1, newly));
  ASSERT_TRUE(it->LockRecordBy("a", 1, newly));  // owner names ignore case
  ASSERT_TRUE(it->LockRecordBy("B", 1, newly));
  EXPECT_EQ(Summary(c, 5), (std::pair<int, int>{1, 3}));
  EXPECT_FALSE(it->LockRecordBy("B", 0, newly));  // counts differ
  EXPECT_FALSE(it->LockRecordBy("A", 0, newly));
  EXPECT_EQ(it->GetLockOwner(1), "A");
  ASSERT_TRUE(it->UnlockRecordBy("B", 1));
  EXPECT_TRUE(it->LockRecordBy("A", 0, newly));
  EXPECT_TRUE(newly);
  EXPECT_EQ(Summary(c, 5), (std::pair<int, int>{0, 2}));
  EXPECT_EQ(it->GetLockOwner(0), "A");
  EXPECT_EQ(c->LockedItemCount, 1);
  EXPECT_FALSE(it->LockRecordBy("B", 1, newly));  // record-locked by another
  EXPECT_TRUE(it->LockRecordBy("A", 0, newly));   // again: already held
  EXPECT_FALSE(newly);
  // Releasing the record lock while weak locks are counted downgrades.
  EXPECT_TRUE(it->UnlockRecordBy("A", 0));
  EXPECT_EQ(Summary(c, 5), (std::pair<int, int>{1, 2}));
  EXPECT_TRUE(c->FindLockList("A")->IsRecordWeakLock(5));
  EXPECT_EQ(c->LockedItemCount, 0);
  EXPECT_TRUE(it->UnlockRecordBy("A", 1));
  EXPECT_TRUE(it->UnlockRecordBy("A", 1));
  EXPECT_EQ(Summary(c, 5), (std::pair<int, int>{-1, -1}));
  EXPECT_FALSE(it->UnlockRecordBy("A", 1));  // never taken
}

TEST_F(RefLocksTest, RecordLockOnAFreeItemAndTableLockOwner) {
  TCodeItems* c = Make("CODES");
  TCodeItem* it = Add(c, 7, 7);
  bool newly = false;
  ASSERT_TRUE(it->LockRecordBy("S1", 0, newly));
  EXPECT_EQ(Summary(c, 7), (std::pair<int, int>{0, 0}));
  TLockList* l = c->FindLockList("S1");
  EXPECT_FALSE(l->UnlockWeak(7));  // only record-locked
  ASSERT_TRUE(it->LockRecordBy("S1", 1, newly));  // the holder also takes a weak lock
  EXPECT_EQ(Summary(c, 7), (std::pair<int, int>{0, 1}));
  ASSERT_TRUE(l->UnlockWeak(7));
  ASSERT_TRUE(it->UnlockRecordBy("S1", 0));
  EXPECT_EQ(Summary(c, 7), (std::pair<int, int>{-1, -1}));
  EXPECT_EQ(l->Count(), 0);
  EXPECT_FALSE(l->UnlockRecord(7));

  c->TableLockOwner = "S2";
  EXPECT_FALSE(it->LockRecordBy("S1", 0, newly));
  EXPECT_TRUE(it->LockRecordBy("s2", 0, newly));
  EXPECT_EQ(c->LockSummary().Count(), 0);  // no entries for the table owner
  EXPECT_EQ(it->GetLockOwner(0), "S2");
}

TEST_F(RefLocksTest, DeletionIsRefusedWhileAnotherStationHoldsALock) {
  TCodeItems* c = Make("CODES");
  TCodeItem* it = Add(c, 3, 3);
  bool newly;
  ASSERT_TRUE(it->LockRecordBy("OTHER", 1, newly));
  EXPECT_EQ(ErrorOf([&] { c->DeleteItem(it, true, "ME"); }), 409);
  EXPECT_EQ(c->FindItem(3), it);
  ASSERT_TRUE(it->UnlockRecordBy("OTHER", 1));
  c->DeleteItem(it, true, "ME");
  EXPECT_EQ(c->Count(), 0);
  EXPECT_EQ(c->LockSummary().Count(), 0);
}

TEST_F(RefLocksTest, ExclusiveWaitsForEditsButNotForPlainUse) {
  TCodeItems* c = Make("CODES");
  TCodeItem* it = Add(c, 1, 1);
  it->SetEditing(true);
  EXPECT_NO_THROW(c->EnterExclusive(false, "read"));  // edits do not stop plain use
  TWaitTimeouts saved;
  LowerWaitTimeouts(saved, 100);
  EXPECT_EQ(ErrorOf([&] { c->EnterExclusive(true, "write"); }), 445);
  // A task that ends the edit lets the exclusive wait through.
  NewTask([](void* p) { static_cast<TCodeItem*>(p)->SetEditing(false); }, 32764, true, "editor", it);
  RestoreWaitTimeouts(saved);
  c->EnterExclusive(true, "write");
  EXPECT_FALSE(it->IsEditing());
  EXPECT_EQ(c->ExclusiveHolder().rfind("write(at ", 0), 0u) << c->ExclusiveHolder();
  auto busy = DescribeCollectionBusy(c, false);
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(busy[0].rfind("is in exclusive mode (write(at ", 0), 0u);
  EXPECT_TRUE(IsExclusiveFree(c));  // the holder itself may go on
  c->LeaveExclusive();
  EXPECT_EQ(c->ExclusiveSection().LockCount, 0);
}

TEST_F(RefLocksTest, ExclusiveWaitEndsEditsWhenAskedAndAbortsSilentlyWhileStopping) {
  TCodeItems* c = Make("CODES");
  TCodeItem* it = Add(c, 1, 1);
  it->SetEditing(true);
  c->EnterExclusive(true, "Destroying", TReferentCollection::kDefaultTimeout, true);
  EXPECT_FALSE(it->IsEditing());
  EXPECT_TRUE(it->HasFlag(rifStale));
  c->LeaveExclusive();

  it->SetEditing(true);
  RefManager().Stopping = true;
  try {
    c->EnterExclusive(true, "late", 0);
    ADD_FAILURE();
  } catch (const ERefAbortSilently&) {
  }
  RefManager().Stopping = false;
  it->SetEditing(false);
  SetNoSwitchMode(true);
  it->SetEditing(true);
  EXPECT_EQ(ErrorOf([&] { c->EnterExclusive(true, "noswitch"); }), 372);
  SetNoSwitchMode(false);
  it->SetEditing(false);
}

TEST_F(RefLocksTest, RemoteCallModeAndFindItemWait) {
  TCodeItems* c = Make("CODES");
  TCodeItem* it = Add(c, 2, 2);
  ASSERT_TRUE(it->EnterRPCMode(true, "test"));
  EXPECT_FALSE(it->EnterRPCMode(false, "again"));
  EXPECT_EQ(c->RpcItems().size(), 1u);
  TWaitTimeouts saved;
  LowerWaitTimeouts(saved, 60);
  EXPECT_EQ(ErrorOf([&] { c->FindItemWait(2, true); }), 447);
  RestoreWaitTimeouts(saved);
  it->LeaveRPCMode();
  EXPECT_EQ(c->FindItemWait(2, true), it);
  it->LeaveRPCMode();  // extra: logged only
  EXPECT_TRUE(c->RpcItems().empty());
}

TEST_F(RefLocksTest, ACollectionReplacedDuringAWaitStepIsReported) {
  TCodeItems* c = Make("CODES");
  EXPECT_NO_THROW(CollectionWaitStep(c, 0));
  // While the step yields, another task gives the name to a new collection.
  static TCodeItems* s_old;
  s_old = c;
  NewTask(
      [](void*) {
        s_old->SetName("OLD");
        (new TCodeItems())->SetName("CODES");
      },
      32764, true, "renamer", nullptr);
  EXPECT_EQ(ErrorOf([&] { CollectionWaitStep(c, 0); }), 437);
}

// An unnamed collection (a copy being written to a stream, say) is in no
// registry: a wait step lets the other tasks run and reports nothing.
TEST_F(RefLocksTest, AWaitStepOfAnUnnamedCollectionOnlyYields) {
  TCodeItems unnamed;
  EXPECT_EQ(ErrorOf([&] { CollectionWaitStep(&unnamed, 0); }), 0);
  EXPECT_EQ(ErrorOf([&] { CollectionWaitStep(&unnamed, 1); }), 0);
}

}  // namespace
}  // namespace qv
