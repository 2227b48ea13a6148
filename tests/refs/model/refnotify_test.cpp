// Change notification and synchronisation events: the subscriber lists, the
// events a remote copy receives from its server, table locks and the base
// synchronizer's server side of a station's write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "base/tasks/tasks.h"
#include "refs/model/provider.h"
#include "refs/model/refevent.h"
#include "refs/model/refmanager.h"
#include "refs/model/refsync.h"
#include "refs/reftest_fixture.h"
#include "refs/testsync.h"

namespace qv {
namespace {

// Writes down each notification as "ident:change/origin", so a test compares a whole call sequence
// as plain strings. For example "5:1/0" is item 5, change kind 1 (nUpdated), origin 0. The lists
// of the collection hold calls bound to a watcher on the test's stack, which is why the tests take
// them out with RemoveNotifyProcsOf before they return.
class TWatcher : public TObject {
  QV_CLASS_INLINE(TWatcher, TObject)
 public:
  std::vector<std::string> Seen;
  bool Raise = false;
  void Changed(TReferentCollection*, int32_t ident, intptr_t, TReferentItem*, uint8_t origin,
               TNotifyChangeType change, TReferentItem*) {
    Seen.push_back(std::to_string(ident) + ":" + std::to_string(int(change)) + "/" + std::to_string(origin));
    if (Raise) throw EBaseReferentException("subscriber failed");
  }
  void Other(TReferentCollection*, int32_t, intptr_t, TReferentItem*, uint8_t, TNotifyChangeType, TReferentItem*) {}
};

class RefNotifyTest : public RefsTest {
 protected:
  // The collection owns the synchronizer through the unique_ptr; sync is only a borrowed pointer
  // for setting its switches and reading its counters, valid while c keeps it. With SyncMode 1 and
  // this synchronizer c acts as a copy that takes events from the server SRV1.
  TCodeItems* MakeRemote(TTestServerSync*& sync, const std::string& name = "CODES") {
    TCodeItems* c = Make(name);
    sync = new TTestServerSync(c);
    c->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(sync));
    c->SyncMode = 1;
    return c;
  }
  // Runs the procedures queued for the synchronised context. The fixed five passes give work
  // queued by one pass a later one to run in.
  static void RunSynchronised() {
    for (int i = 0; i < 5; ++i) ExecuteSynchroProcs();
  }
};

TEST_F(RefNotifyTest, ListsHoldAHundredAndADuplicateIsCalledTwice) {
  TCodeItems* c = Make("CODES");
  TWatcher w;
  for (int i = 0; i < 100; ++i) c->AddNotifyProc(1, NotifyMethod<&TWatcher::Other>(&w));
  // Drops codes reported during the hundred equal registrations, which could otherwise satisfy the
  // check for 356 further down.
  ReportedCodes().clear();
  std::string message;
  try {
    c->AddNotifyProc(1, NotifyMethod<&TWatcher::Other>(&w));
  } catch (const EBaseReferentException& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Too many Notify procs on collection CODES(#22)");
  EXPECT_EQ(c->NotifyProcCount(1), 100);
  c->RemoveNotifyProcsOf(&w);
  EXPECT_EQ(c->NotifyProcCount(1), 0);

  c->AddNotifyProc(0, NotifyMethod<&TWatcher::Changed>(&w));
  c->AddNotifyProc(0, NotifyMethod<&TWatcher::Changed>(&w));
  EXPECT_TRUE(Reported(356));
  c->NotifyBefore(5, nullptr, 0, nullptr, 0, nUpdated);
  EXPECT_EQ(w.Seen, (std::vector<std::string>{"5:1/0", "5:1/0"}));
  // Kinds 19 and 20 never reach subscribers.
  c->NotifyBefore(5, nullptr, 0, nullptr, 0, nLeafRemoved);
  EXPECT_EQ(w.Seen.size(), 2u);
  c->RemoveNotifyProcsOf(&w);
}

TEST_F(RefNotifyTest, ARaisingSubscriberIsLoggedAndTheNextStillRuns) {
  TCodeItems* c = Make("CODES");
  TWatcher bad, good;
  bad.Raise = true;
  c->AddNotifyProc(1, NotifyMethod<&TWatcher::Changed>(&bad));
  c->AddNotifyProc(1, NotifyMethod<&TWatcher::Changed>(&good));
  ReportedCodes().clear();
  // bad was added first, so good is reached only if the exception is caught for each subscriber
  // and the loop goes on. The origin 1 passed here is the last part of "3:1/1".
  c->NotifyAfter(3, nullptr, 0, nullptr, 1, nUpdated);
  EXPECT_TRUE(Reported(452));
  EXPECT_NE(LastErrorMessage().find("TWatcher"), std::string::npos);
  EXPECT_EQ(good.Seen, std::vector<std::string>{"3:1/1"});
  // Subscribers may not yield, except around loads.
  EXPECT_FALSE(GetNoSwitchMode());
  c->RemoveNotifyProcsOf(&bad);
  c->RemoveNotifyProcsOf(&good);
}

TEST_F(RefNotifyTest, ListTwoRunsLaterKeepsTheItemAliveAndSkipsRemovedSubscribers) {
  TCodeItems* c = Make("CODES");
  TCodeItem* item = Add(c, 4, 40);
  TWatcher kept, removed;
  int32_t refs = item->RefCount();  // the secondary order holds one
  c->AddNotifyProc(2, NotifyMethod<&TWatcher::Changed>(&kept));
  c->AddNotifyProc(2, NotifyMethod<&TWatcher::Changed>(&removed));
  c->NotifyAfter(4, item, 0, nullptr, 0, nUpdated);
  EXPECT_TRUE(kept.Seen.empty());  // not yet: it runs in the synchronised context
  EXPECT_GT(item->RefCount(), refs);  // held until then
  // Taken out after the notification was queued but before it runs: the queued work must look at
  // the subscribers again, or it would call an object that may be gone by then.
  c->RemoveNotifyProcsOf(&removed);
  RunSynchronised();
  EXPECT_EQ(kept.Seen, std::vector<std::string>{"4:1/0"});
  EXPECT_TRUE(removed.Seen.empty());
  EXPECT_EQ(item->RefCount(), refs);
  c->RemoveNotifyProcsOf(&kept);
}

TEST_F(RefNotifyTest, EventsFromAnotherServerAreIgnored) {
  TTestServerSync* sync = nullptr;
  TCodeItems* c = MakeRemote(sync);
  c->SetDataVersion(3);
  // The station named inside the event stays SRV2 through both calls. What decides is the sender
  // given to ProcessEvent: SRV2 leaves the version at 3, srv1 moves it to 4. With seNOP there is
  // nothing to apply but the version, so item 9 need not exist.
  TRefEventUserInfo e(c, 0, 9, "SRV2", seNOP);
  e.DataVersion = 4;
  c->ProcessEvent("SRV2", e);
  EXPECT_EQ(c->DataVersion, 3);
  c->ProcessEvent("srv1", e);  // the server's name ignores case
  EXPECT_EQ(c->DataVersion, 4);
  // A local collection applies no event.
  TCodeItems* local = Make("PRICES");
  local->ProcessEvent("", e);
  EXPECT_EQ(local->DataVersion, 0);
}

TEST_F(RefNotifyTest, ItemEventsReadNewItemsUpdateAndRefuseEditedOnes) {
  TTestServerSync* sync = nullptr;
  TCodeItems* c = MakeRemote(sync);
  c->SetDataVersion(10);
  // A new item that travels with its properties.
  TCodeItem remote(6);
  remote.SetCode(60);
  TRefEventUserInfo e(c, 0, 6, "SRV1", seItemModifiedWithProps);
  e.SetPayloadFromItem(&remote);
  e.DataVersion = 11;
  c->ProcessEvent("SRV1", e);
  ASSERT_NE(c->FindItem(6), nullptr);
  EXPECT_EQ(c->FindItem(6)->GetCode(), 60);
  EXPECT_EQ(c->DataVersion, 11);
  EXPECT_TRUE(c->FindItem(6)->IsStored());

  // The same version again: 347, and the version is set all the same.
  remote.SetCode(61);
  e.SetPayloadFromItem(&remote);
  ReportedCodes().clear();
  // Version 11 meets a collection already at 11. The repeat is reported but still applied: the
  // code goes from 60 to 61.
  c->ProcessEvent("SRV1", e);
  EXPECT_TRUE(Reported(347));
  EXPECT_EQ(c->FindItem(6)->GetCode(), 61);

  // An item being edited here keeps its data: 417, marked stale.
  TCodeItem* six = c->FindItem(6);
  six->SetFlag(rifEditing, true);
  remote.SetCode(62);
  e.SetPayloadFromItem(&remote);
  e.DataVersion = 12;
  ReportedCodes().clear();
  c->ProcessEvent("SRV1", e);
  EXPECT_TRUE(Reported(417));
  EXPECT_EQ(six->GetCode(), 61);
  EXPECT_TRUE(six->HasFlag(rifStale));

  // A deletion of it: 416, the version stays.
  TRefEventUserInfo del(c, 0, 6, "SRV1", seItemDeleted);
  del.DataVersion = 13;
  TRefDataVersion before = c->DataVersion;
  ReportedCodes().clear();
  c->ProcessEvent("SRV1", del);
  EXPECT_TRUE(Reported(416));
  EXPECT_EQ(c->DataVersion, before);
  ASSERT_NE(c->FindItem(6), nullptr);
  six->SetFlag(rifEditing, false);
  c->ProcessEvent("SRV1", del);
  EXPECT_EQ(c->FindItem(6), nullptr);
}

TEST_F(RefNotifyTest, AnItemWrittenThroughTheServerIsNotReadAgain) {
  TTestServerSync* sync = nullptr;
  TCodeItems* c = MakeRemote(sync);
  TCodeItem* item = Add(c, 2, 20);
  item->SetFlag(rifWrittenThroughServer, true);
  RefManager().ServerName = "ST1";
  // The event says the change came from ST1, which is this program's own server name, and the item
  // carries rifWrittenThroughServer. Its data is therefore already here and no read is made. The
  // flag is used up by this one event, so it cannot hide a later change.
  TRefEventUserInfo e(c, 0, 2, "ST1", seItemModified);
  e.DataVersion = 1;
  c->ProcessEvent("SRV1", e);
  EXPECT_EQ(sync->Reads, 0);
  EXPECT_FALSE(item->HasFlag(rifWrittenThroughServer));
  RefManager().ServerName.clear();
}

TEST_F(RefNotifyTest, AFailedReReadHandsTheEventBackOnce) {
  TTestServerSync* sync = nullptr;
  TCodeItems* c = MakeRemote(sync);
  TCodeItem* item = Add(c, 2, 20);
  // seItemModified brings no properties, so the item has to be read from the server, and that read
  // is made to fail. The event then goes back to the synchronizer and the item is marked stale.
  sync->FailRead = true;
  TRefEventUserInfo e(c, 0, 2, "SRV1", seItemModified);
  e.DataVersion = 1;
  c->ProcessEvent("SRV1", e);
  EXPECT_EQ(sync->Fired, std::vector<uint8_t>{seItemModified});
  EXPECT_TRUE(item->HasFlag(rifStale));
  // Already stale: not handed back again.
  c->ProcessEvent("SRV1", e);
  // The stale flag is what stops the repeat: without it a server that keeps failing would get the
  // same event back on each delivery.
  EXPECT_EQ(sync->Fired.size(), 1u);
}

// Storage that is always open and holds nothing.
class TOpenProvider : public TDataProvider {
 public:
  bool GetActive() override { return true; }
  void SetActive(bool) override {}
};

// A reference server that is itself a client of SRV1 and keeps blobs locally.
class TBlobCopy : public TCodeItems {
  QV_CLASS_INLINE(TBlobCopy, TCodeItems)
 public:
  std::vector<std::string> Fetched;
  void FetchItemBlob(TReferentItem* item, const std::string& name) override {
    Fetched.push_back(std::to_string(item->GetIdent()) + "/" + name);
  }
};

TEST_F(RefNotifyTest, ABlobEventWaitsForTheSendersLockOnlySoLong) {
  RefManager().IsServer = true;
  auto* c = new TBlobCopy();
  c->SetName("CODES");
  c->SetLoaded(true);
  TCodeItem* item = static_cast<TCodeItem*>(c->AddNew(3));
  auto* sync = new TTestServerSync(c);
  c->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(sync));
  c->SyncMode = 1;
  TOpenProvider storage;
  // c borrows the provider, which lives on the test's stack; it is detached at the end of the test
  // so that c, freed later, does not keep a dangling pointer.
  c->SetProvider(&storage);
  c->GetBlobFieldNames().push_back("PIC");
  TRefEventUserInfo e(c, "pic", 3, "ST9");
  e.DataVersion = 2;
  c->ProcessEvent("SRV1", e);
  // The field was registered as PIC and the event says pic: the names match without regard to
  // case, and the event's spelling is passed on.
  EXPECT_EQ(c->Fetched, std::vector<std::string>{"3/pic"});
  EXPECT_EQ(c->DataVersion, 2u);
  TLockList* locks = c->FindLockList("SRV1");
  EXPECT_TRUE(!locks || locks->Count() == 0);

  // Another station holds the item: after the exclusive wait the event goes
  // back to the synchronizer to come again later.
  bool newly = false;
  ASSERT_TRUE(c->GetLockList("ST2")->AddRecordLock(item->GetIdent(), newly));
  uint32_t saved = RefManager().ExclusiveWaitTimeout;
  RefManager().ExclusiveWaitTimeout = 60;
  ReportedCodes().clear();
  e.DataVersion = 3;
  c->ProcessEvent("SRV1", e);
  RefManager().ExclusiveWaitTimeout = saved;
  EXPECT_TRUE(Reported(360));
  EXPECT_EQ(sync->Fired, std::vector<uint8_t>{seItemBlobModified});
  EXPECT_EQ(c->Fetched.size(), 1u);
  // Version 3 is not taken over: if it were, the event would count as applied while the blob is
  // still the old one.
  EXPECT_EQ(c->DataVersion, 2u);
  c->GetLockList("ST2")->UnlockRecord(item->GetIdent());
  c->SetProvider(nullptr);
}

TEST_F(RefNotifyTest, TableLockRefusedWhileStationsHoldLocks) {
  server_ = true;
  // The fixture was already set up with the default server_ when the test body starts, so it is
  // taken down and built again for the new value to count.
  TearDown();
  SetUp();
  RefManager().IsServer = true;
  TCodeItems* c = Make("CODES");
  TCodeItem* item = Add(c, 1, 1);
  bool newly = false;
  ASSERT_TRUE(item->LockRecordBy("ST2", 0, newly));
  EXPECT_FALSE(c->LockTableFor("st3"));
  item->UnlockRecordBy("ST2", 0);
  EXPECT_TRUE(c->LockTableFor("st3"));
  // Asking again as the owner succeeds and owner names ignore case, so ST3 gets what st3 holds
  // while ST4 is refused.
  EXPECT_TRUE(c->LockTableFor("ST3"));
  EXPECT_FALSE(c->LockTableFor("ST4"));
  c->ReleaseStationLocks("st3");
  EXPECT_TRUE(c->TableLockOwner.empty());
}

TEST_F(RefNotifyTest, TheBaseSynchronizerAnswersLocally) {
  TCodeItems* c = Make("CODES");
  TRefSynchronizer s(c);
  EXPECT_TRUE(s.IsConnected());
  EXPECT_TRUE(s.UnlockRecord(nullptr, 0));
  EXPECT_TRUE(s.LockTable(c->DataVersion));
  EXPECT_FALSE(s.ZapTable(c->DataVersion));
  EXPECT_EQ(s.SynchronizationStarted(), &s);
  EXPECT_TRUE(s.GetRemoteServerName().empty());
  EXPECT_EQ(s.GetServerNameOf("X"), "X");
  TCodeItem probe(1);
  EXPECT_EQ(ErrorOf([&] { s.ReadRecord(&probe, 1, false); }), 370);
  EXPECT_EQ(ErrorOf([&] { s.SetServerName("SRV"); }), 370);
  s.SetServerName("");  // nothing to refuse
  TRefSynchronizer other(c);
  // Sameness is not object identity: two synchronizers without a remote server count as one, and
  // one with a server differs from them.
  EXPECT_TRUE(SameSynchronizer(&s, &other));
  TTestServerSync remote(c);
  EXPECT_FALSE(SameSynchronizer(&s, &remote));
}

TEST_F(RefNotifyTest, ServerWriteChecksTheStationsLocks) {
  RefManager().IsServer = true;
  TCodeItems* c = Make("CODES");
  TCodeItem* item = Add(c, 1, 10);
  TRefSynchronizer s(c);
  bool unlocked = false, taken = false;
  // Must be locked, but the station's lock was lost.
  EXPECT_EQ(ErrorOf([&] { s.GetItemForServerWrite(1, "ST1", unlocked, true, false, taken); }), 439);
  // The flag is set before the exception leaves the call, so the caller can tell a lost lock from
  // other failures.
  EXPECT_TRUE(unlocked);
  // Another station holds the record lock.
  bool newly = false;
  ASSERT_TRUE(item->LockRecordBy("ST2", 0, newly));
  std::string message;
  try {
    s.GetItemForServerWrite(1, "ST1", unlocked, false, false, taken);
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("locked by station ST2 (unknown)"), std::string::npos) << message;
  item->UnlockRecordBy("ST2", 0);

  // A new item for the station: created, written, announced after.
  TWatcher w;
  c->AddNotifyProc(1, NotifyMethod<&TWatcher::Changed>(&w));
  // Item 5 does not exist, so it is created with rifNew set and handed back for the caller to
  // fill. It is stored and found by its secondary key 50 after InternalRefWriteRecord.
  TReferentItem* fresh = s.GetItemForServerWrite(5, "ST1", unlocked, false, false, taken);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->HasFlag(rifNew));
  static_cast<TCodeItem*>(fresh)->SetCode(50);
  s.InternalRefWriteRecord(fresh, 5, true, false, true, "ST1");
  EXPECT_TRUE(fresh->IsStored());
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(50), 0), fresh);
  EXPECT_EQ(w.Seen, std::vector<std::string>{"5:0/0"});
  c->RemoveNotifyProcsOf(&w);

  // Deleting an item being edited here is refused.
  item->SetFlag(rifEditing, true);
  EXPECT_EQ(ErrorOf([&] { s.ServerDeleteRecord(1, "ST1", false); }), 420);
  item->SetFlag(rifEditing, false);
  s.ServerDeleteRecord(1, "ST1", false);
  EXPECT_EQ(c->FindItem(1), nullptr);
}

TEST_F(RefNotifyTest, SynchronizeWithStopsAtADisconnectedServer) {
  TTestServerSync* sync = nullptr;
  TCodeItems* c = MakeRemote(sync);
  // The snapshot is c's own empty content, so a reload changes no items and the counters tell that
  // it took place.
  sync->Snapshot = ObjectToNetString(c);
  sync->Version = 5;
  EXPECT_TRUE(SynchronizeWith("srv1", false, false));
  EXPECT_EQ(sync->Loads, 1);  // loaded, not yet synchronised: reloaded
  EXPECT_EQ(sync->Started, 1);
  EXPECT_EQ(sync->AllLoaded, 1);
  EXPECT_TRUE(SynchronizeWith("SRV1", false, false));
  EXPECT_EQ(sync->Loads, 1);  // synchronised since
  EXPECT_TRUE(SynchronizeWith("SRV1", false, true));
  EXPECT_EQ(sync->Loads, 2);  // every remote one
  sync->Connected = false;
  EXPECT_FALSE(SynchronizeWith("SRV1", false, false));
  EXPECT_EQ(sync->Loads, 2);
}

}  // namespace
}  // namespace qv
