// The network synchroniser against a server over TCP: what each operation
// sends (arguments, pre-filled results, time-out) and how it reads the
// answers and the failures; event numbers, commits, blobs over a slow link,
// the reference manager's state event.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/object/assertion.h"
#include "base/tasks/tasks.h"
#include "refs/model/childcoll.h"
#include "refs/model/classifier.h"
#include "refs/model/refactions.h"
#include "sync/refsync/netsync_fixture.h"
#include "sync/refsync/refevents.h"

namespace qv {
namespace {
namespace netsync {

using test::NetSyncTest;
using test::TServedCall;

// Every operation as a row: what the test runs, the function the server
// sees, its arguments, the pre-filled results and the time-out.
TEST_F(NetSyncTest, EveryOperationSendsItsArgumentsAndTimeOut) {
  // Here the results are, by position: read-only, locks confirmed, data, new version, then further
  // on the event number to listen to. The checks below rely on the 9 as version, and the last row
  // has to undo the listening to 300.
  Server.Answer("RefGetCollection",
                [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{false, true, "", 9, "", 300}; });
  // Same ident as Item but code 55, so the later check on GetCode shows that the answer was copied
  // into the existing item.
  TObject* answered = ServerItem(5, 55);
  Server.Answer("RefReadRecord", [answered](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{answered}; });
  Server.Answer("RefLockRecord", [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{true, 3}; });
  // Data, the more flag and the blob handle, in that order. They come back as "abc", true and 17.
  Server.Answer("RefReadBlob", [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{"abc", true, 17}; });
  Server.Answer("RefGetBlobSize", [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{42}; });
  // Parts, a flag, then the ident and offset to go on from. The flag is false here and the
  // caller's done comes out true.
  Server.Answer("RefGetBlobs", [](const TArrayOfConst&, TArrayOfConst& r) {
    r = TArrayOfConst{"parts", false, 9, 12};
  });
  Server.Answer("RefLockTable", [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{true, 4}; });
  Server.Answer("RefZapTable", [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{true, 6}; });
  Server.Answer("RefRunReplProc", [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{11}; });
  // The second result is the parameter list as text. It replaces the caller's list, so A=1 is gone
  // afterwards and B=2 stands alone.
  Server.Answer("RefGenerator", [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{77, "B=2"}; });
  // The action list is sent as a pre-filled result, so the handler finds it in r[0] and changes it
  // in place instead of building an answer.
  Server.Answer("RefCommit", [](const TArrayOfConst&, TArrayOfConst& r) {
    // The server's answer: the same list with the new versions.
    auto* actions = dynamic_cast<TActionCollection*>(VarRecInstanceValue(r[0]));
    for (int32_t i = 0; i < actions->Count(); ++i) static_cast<TActionItem*>(actions->GetItem(i))->ColVersion = 42;
  });

  // These variables are shared by all rows through reference captures and are checked after the
  // loop, so a later row can overwrite what an earlier one stored.
  TRefSynchronizer::TGetCollectionAnswer loaded;
  TRefDataVersion version = 0;
  bool unlocked = false, missing = false, more = false, newlyLocked = false, failed = false, done = false;
  // IllegalID goes over the wire as -2147483648, which is what the GetBlobs row expects as its
  // starting ident.
  int32_t handle = -1, offset = 0, ident = IllegalID, blobSize = 0, generated = 0;
  std::string data, parts;
  TStringList params;
  params.Add("A=1");
  // Taken before any row runs, because Generate replaces the content of params with the server's
  // answer.
  const std::string paramsText = params.Text();
  TActionCollection actions;
  // Two actions make the Commit row's numbers: 2 * 1500 ms gives the time-out of 3000, and four
  // fifths of that, 2400, is the budget sent as the argument.
  for (int i = 0; i < 2; ++i) {
    auto* a = static_cast<TActionItem*>(actions.AddNew(actions.NextIdent()));
    a->ColName = "CODES";
    a->Operation = otRefWriteRecord;
    a->ItemIdent = 5;
  }
  const auto def = static_cast<uint32_t>(kStationDefaultTimeout);

  // Args holds the arguments joined by "|". Some differ from what the caller passes: a ReadBlob
  // size of -1 becomes the block size 524288, RunReplProc's 0x10003 arrives as 3, its low 16 bits,
  // and LockRecord's wait of 100 is sent and also added to the time-out. The rows run in order and
  // share one synchroniser, so the release must stay last: it ends the listening that the first
  // row began.
  struct TRow {
    const char* Name;
    std::function<void()> Run;
    std::string Function, Args, Prefilled;
    uint32_t Timeout;
  } const rows[] = {
      {"ReceiveCollection",
       [&] {
         TRefSynchronizer::TGetCollectionArgs a;
         a.FromVersion = 7;
         Sync->GetCollection(a, loaded);
       },
       "RefGetCollection", "CODES|7|STATION|False||-2147483648|0|True|0|True", "", LongMs},
      {"ReadRecord", [&] { Sync->ReadRecord(Item, 5, false); }, "RefReadRecord", "CODES|5|STATION|False|True", "",
       ShortMs},
      {"WriteRecord", [&] { Sync->WriteRecord(Item, true, unlocked, false); }, "RefWriteRecord",
       "CODES|5|STATION|True|False", "TCodeItem", ShortMs},
      {"DeleteRecord", [&] { Sync->DeleteRecord(Item, true); }, "RefDeleteRecord", "CODES|5|STATION|True", "",
       ShortMs},
      {"LockRecord", [&] { Sync->LockRecord(Item, 0, missing, version, 100); }, "RefLockRecord",
       "CODES|5|STATION|False|100", "", ShortMs + 100},
      {"UnlockRecord", [&] { Sync->UnlockRecord(Item, 1); }, "RefUnLockRecord", "CODES|5|STATION|True", "", def},
      {"ReadBlob", [&] { Sync->ReadBlob("", Item, handle, more, data, -1, 0, "Photo"); }, "RefReadBlob",
       "CODES|5|STATION|Photo|0|524288|2000|-1", "", LongMs},
      {"WriteBlob", [&] { Sync->WriteBlob(Item, "Photo", "ST9", newlyLocked, 7, 3, "xyz"); }, "RefWriteBlob",
       "CODES|5|ST9|Photo|xyz|3|True|False|True", "", LongMs},
      {"AssignBlobs", [&] { Sync->AssignBlobs(Item, 8); }, "RefAssignBlobs", "CODES|5|STATION|8", "", LongMs},
      {"GetBlobSize", [&] { blobSize = Sync->GetBlobSize(Item, "Photo"); }, "RefGetBlobSize",
       "CODES|5|STATION|Photo", "", ShortMs},
      {"GetBlobs", [&] { Sync->GetBlobs("Photo", parts, failed, done, offset, ident); }, "RefGetBlobs",
       "CODES|Photo|STATION|-2147483648|524288|0", "", LongMs},
      {"LockTable", [&] { Sync->LockTable(version); }, "RefLockTable", "CODES|STATION|1500", "", LongMs},
      {"UnlockTable", [&] { Sync->UnlockTable(); }, "RefUnlockTable", "CODES|STATION", "", def},
      {"ZapTable", [&] { Sync->ZapTable(version); }, "RefZapTable", "CODES|STATION", "", ShortMs},
      {"RunReplProc", [&] { Sync->RunReplProc(0x10003, 5, "p", version); }, "RefRunReplProc",
       "CODES|STATION|3|5|p", "", LongMs},
      {"Generate", [&] { generated = Sync->Generate(&params); }, "RefGenerator", "CODES|" + paramsText, "", ShortMs},
      {"AddChild", [&] { Sync->AddChild(Item, 9); }, "RefAddChild", "CODES|5|STATION|9", "", ShortMs},
      {"DeleteChild", [&] { Sync->DeleteChild(Item, 9); }, "RefDeleteChild", "CODES|5|STATION|9", "", ShortMs},
      {"Commit", [&] { Sync->Commit(actions); }, "RefCommit", "STATION|2400", "TActionCollection", 3000},
      {"SetCustomProperty", [&] { Sync->SetCustomProperty("", 7, 8, "t", TArrayOfConst{"x"}, 2500); },
       "RPCRefSetCustProp", "7|8|t|x", "", 2500},
      {"ReleaseCollection",
       [&] {
         // The item carries a lock mark just for the length of UnlockAll, so the release runs on a
         // collection with a locked item and the mark doesn't outlive the row.
         Item->SetRecordLockMark();
         Sync->UnlockAll();
         Item->ClearRecordLockMark();
       },
       "RefUnLockAll", "CODES|STATION", "", def},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Without this the count below would include the calls of earlier rows.
    Server.ClearCalls();
    ASSERT_NO_THROW(row.Run());
    // Exactly one call: an operation that asked the server something extra on the way would fail
    // here, even if its last call were right.
    ASSERT_EQ(Server.Calls().size(), 1u);
    const TServedCall call = Last();
    EXPECT_EQ(call.Function, row.Function);
    EXPECT_EQ(call.Args, row.Args);
    EXPECT_EQ(call.Prefilled, row.Prefilled);
    EXPECT_EQ(call.TimeoutMs, row.Timeout);
    EXPECT_EQ(call.Station, "STATION");
  }
  // What the answers gave.
  EXPECT_EQ(loaded.NewVersion, 9u);
  EXPECT_EQ(Sync->ListenedEventNumber(), 0);  // the release left synchronisation
  EXPECT_EQ(Item->GetCode(), 55);             // read into the item itself
  EXPECT_FALSE(unlocked);
  // Four rows write this variable: LockRecord 3, LockTable 4, ZapTable 6 and RunReplProc 11. The
  // last one stands, so a new row that takes version changes this value.
  EXPECT_EQ(version, 11u);
  EXPECT_TRUE(more);
  EXPECT_EQ(handle, 17);
  EXPECT_EQ(data, "abc");
  EXPECT_TRUE(newlyLocked);
  EXPECT_EQ(blobSize, 42);
  EXPECT_EQ(parts, "parts");
  EXPECT_TRUE(done);
  EXPECT_EQ(ident, 9);
  EXPECT_EQ(offset, 12);
  EXPECT_EQ(generated, 77);
  // The text form ends every line with a line break, which the server's "B=2" did not have.
  EXPECT_EQ(params.Text(), "B=2\r\n");
  // The versions the server set must reach the caller's own list, not just a copy decoded from the
  // answer.
  for (int32_t i = 0; i < actions.Count(); ++i)
    EXPECT_EQ(static_cast<TActionItem*>(actions.GetItem(i))->ColVersion, 42u);
}

// 60000 + 4294967295 would wrap round to 59999 in 32 bits, a wait far shorter than the one asked
// for. The largest value is sent as the time-out instead. The wait itself travels as a signed
// number, hence -1 in the arguments.
TEST_F(NetSyncTest, LockRecordWaitsWithoutLimitWhenTheSumWouldOverflow) {
  ShortMs = 60000;
  bool missing = false;
  TRefDataVersion version = 0;
  Server.Answer("RefLockRecord", [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{true, 0}; });
  Sync->LockRecord(Item, 0, missing, version, 4294967295u);
  EXPECT_EQ(Last().TimeoutMs, 4294967295u);
  EXPECT_EQ(Last().Args, "CODES|5|STATION|False|-1");
}

TEST_F(NetSyncTest, ItemCallsRefuseAStaleItemAndHoldTheItemWhileTheyRun) {
  // An item this collection no longer holds under its ident: refused before
  // anything is sent.
  TCodeItem stray(5);
  // The stray points to C and has ident 5, but C holds Item under that ident. The refusal
  // therefore rests on comparing the held object, not on the ident or the collection pointer.
  stray.SetCollection(C);
  EXPECT_EQ(FailureOf([&] { Sync->GetBlobSize(&stray, "Photo"); }), 432);
  // The stray is a local object, so its link to C is taken back before the rest of the test uses
  // the collection.
  stray.SetCollection(nullptr);
  EXPECT_TRUE(Server.Calls().empty());

  // The item is in remote-call mode for the call's length, with its reason.
  std::string reason;
  // A lambda can't capture a fixture member by name, so the handler gets a copy of the pointer.
  TCodeItems* c = C;
  // The handler runs while the client is still waiting for the answer, which makes it the place to
  // see the item's state in mid-call.
  Server.Answer("RefGetBlobSize", [&reason, c](const TArrayOfConst&, TArrayOfConst& r) {
    // The empty check keeps front() off an empty list; a missing entry then shows up as an empty
    // reason in the check below.
    reason = c->RpcItems().empty() ? "" : c->RpcItems().front().first;
    r = TArrayOfConst{1};
  });
  Sync->GetBlobSize(Item, "Photo");
  EXPECT_NE(reason.find(" TNetSynchronizer.RPCWArgsVarRecOnServ(RefGetBlobSize)"), std::string::npos) << reason;
  EXPECT_TRUE(C->RpcItems().empty());
  EXPECT_FALSE(Item->IsInRPC());

  // Not in no-switch mode.
  SetNoSwitchMode(true);
  // The mode is read back since setting it need not take effect; the assertion is expected just
  // where it did.
  const bool noSwitch = GetNoSwitchMode();
  if (noSwitch) {
    EXPECT_THROW(Sync->GetBlobSize(Item, "Photo"), EAssertionFailed);
  }
  // The mode is not part of the fixture's objects, so it is switched off again here.
  SetNoSwitchMode(false);
}

// With the counter at 999998 the next synchroniser gets 999999, the one after that starts again at
// 200, and 201 is passed over because Sync still holds it. The first check makes sure of that
// premise.
TEST_F(NetSyncTest, EventNumbersWrapAfter999999AndSkipTakenOnes) {
  ASSERT_EQ(Sync->OwnEventNumber(), 201);
  SetRefEventCounter(999998);
  TNetSynchronizer last(C);
  EXPECT_EQ(last.OwnEventNumber(), 999999);
  EXPECT_EQ(NextRefEventNumber(), 200);
  // 201 belongs to the collection's synchroniser.
  EXPECT_EQ(NextRefEventNumber(), 202);
}

TEST_F(NetSyncTest, TheServerNameIsUpperCaseAndCutTo31Characters) {
  // The 31 characters end inside "with", after "WI": the name is cut by length, not at a word.
  Sync->SetServerName("cash server of the long name with more than 31 chars");
  EXPECT_EQ(Sync->ServerName(), "CASH SERVER OF THE LONG NAME WI");
  // Without a server nothing is asked of the kernel.
  Sync->SetServerName("");
  EXPECT_TRUE(Sync->IsConnected());
  // A name that no reachable server has counts as not connected, unlike the empty name above.
  Sync->SetServerName("NOWHERE");
  EXPECT_FALSE(Sync->IsConnected());
  Sync->SetServerName("CASH");
  EXPECT_TRUE(Sync->IsConnected());
}

// The same answer object goes through all calls, so the checks also show that values of an earlier
// answer don't survive into the next.
TEST_F(NetSyncTest, ReceiveCollectionReadsTheAnswersFormsAndListensToTheServersNumber) {
  TRefSynchronizer::TGetCollectionArgs args;
  TRefSynchronizer::TGetCollectionAnswer answer;

  // Two results with the lock refused: the server rejects this client.
  Server.Answer("RefGetCollection", [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{true, false}; });
  // The rejection is reported, not raised: GetCollection returns normally and 355 is found among
  // the reported errors, so earlier reports must be cleared first.
  ClearReported();
  Sync->GetCollection(args, answer);
  EXPECT_TRUE(Reported(355));
  EXPECT_TRUE(answer.Data.empty());
  EXPECT_EQ(answer.NewVersion, 0u);
  EXPECT_EQ(Sync->ListenedEventNumber(), 0);

  // No results: no data, read-only and locks confirmed.
  Server.Answer("RefGetCollection", [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst(); });
  Sync->GetCollection(args, answer);
  EXPECT_TRUE(answer.ReadOnly);
  EXPECT_TRUE(answer.LocksConfirmed);
  EXPECT_EQ(answer.NewVersion, 0u);

  // The event number: listened to, then moved when the server names another.
  int32_t number = 300;
  Server.Answer("RefGetCollection", [&number](const TArrayOfConst&, TArrayOfConst& r) {
    r = TArrayOfConst{false, true, "", 3, "", number};
  });
  // Set by hand so that the later check can see it being cleared when the number moves from 300 to
  // 301.
  C->Synchronised = true;
  Sync->GetCollection(args, answer);
  EXPECT_EQ(Sync->ListenedEventNumber(), 300);
  EXPECT_FALSE(answer.ReadOnly);
  number = 301;
  Sync->GetCollection(args, answer);
  EXPECT_EQ(Sync->ListenedEventNumber(), 301);
  EXPECT_FALSE(C->Synchronised);  // moving the number left synchronisation first

  // A collection the server does not have: raised, or empty when tolerated.
  Server.Fail("RefGetCollection", 405);
  EXPECT_EQ(FailureOf([&] { Sync->GetCollection(args, answer); }), 405);
  Sync->ToleratesMissingCollection = true;
  // FailureOf gives 0 when nothing was raised.
  EXPECT_EQ(FailureOf([&] { Sync->GetCollection(args, answer); }), 0);
  EXPECT_TRUE(answer.Data.empty());
  // The tolerance covers the missing collection, 405, and no other failure: 440 is still raised
  // with the flag on.
  Server.Fail("RefGetCollection", 440);
  EXPECT_EQ(FailureOf([&] { Sync->GetCollection(args, answer); }), 440);
}

// Some failures come back as false with a flag that tells the caller why, others are raised. The
// flags are written on every call here, so a true left by one failure must not leak into the next.
TEST_F(NetSyncTest, RecordFailuresAreReportedByTheirCodes) {
  bool unlocked = false, missing = false;
  TRefDataVersion version = 0;
  // 439 means the record was no longer locked for the write; unlocked tells the caller. With 401
  // below the write fails too, but the flag goes back to false.
  Server.Fail("RefWriteRecord", 439);
  EXPECT_FALSE(Sync->WriteRecord(Item, false, unlocked, true));
  EXPECT_TRUE(unlocked);
  Server.Fail("RefWriteRecord", 401);
  EXPECT_FALSE(Sync->WriteRecord(Item, false, unlocked, true));
  EXPECT_FALSE(unlocked);
  // 406 sets missing, while 409 is a refusal for another reason and clears it.
  Server.Fail("RefLockRecord", 406);
  EXPECT_FALSE(Sync->LockRecord(Item, 0, missing, version, 0));
  EXPECT_TRUE(missing);
  Server.Fail("RefLockRecord", 409);
  EXPECT_FALSE(Sync->LockRecord(Item, 0, missing, version, 0));
  EXPECT_FALSE(missing);
  // Nothing to transfer is no failure.
  Server.Fail("RefGetBlobs", 394);
  // Everything starts with the opposite of the expected value, so the checks prove that GetBlobs
  // sets failed and done and empties the old parts.
  std::string parts = "old";
  bool failed = true, done = false;
  int32_t offset = 0, ident = IllegalID;
  Sync->GetBlobs("Photo", parts, failed, done, offset, ident);
  EXPECT_TRUE(done);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(parts.empty());
  Server.Fail("RefGetBlobs", 395);
  EXPECT_EQ(FailureOf([&] { Sync->GetBlobs("Photo", parts, failed, done, offset, ident); }), 395);
  // Only AddChild raises.
  Server.Fail("RefAddChild", 414);
  Server.Fail("RefDeleteChild", 414);
  EXPECT_EQ(FailureOf([&] { Sync->AddChild(Item, 9); }), 414);
  EXPECT_FALSE(Sync->DeleteChild(Item, 9));
}

// A change event says the item changed; the server no longer has it: the
// copy here goes, and the read counts as done.
TEST_F(NetSyncTest, AnItemTheServerNoLongerHasIsDeletedHere) {
  Server.Fail("RefReadRecord", 406);
  // A direct read raises 406 and leaves the item in place. Removing it is the work of
  // RereadInternal, which turns the same failure into a success.
  EXPECT_EQ(FailureOf([&] { Sync->ReadRecord(Item, 5, false); }), 406);
  ASSERT_EQ(C->FindItem(5), Item);
  EXPECT_TRUE(Item->RereadInternal(false, true));
  EXPECT_EQ(C->FindItem(5), nullptr);
  // Another failure leaves the item.
  TCodeItem* other = Add(C, 6, 6);
  Server.Fail("RefReadRecord", 233);
  EXPECT_FALSE(other->RereadInternal(false, true));
  EXPECT_EQ(C->FindItem(6), other);
}

TEST_F(NetSyncTest, ReadingWithoutATargetMakesTheItemInTheCollection) {
  // Ident 8 is not in the collection yet; the read has to create the item and fill it with code
  // 80.
  TObject* answered = ServerItem(8, 80);
  Server.Answer("RefReadRecord", [answered](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{answered}; });
  EXPECT_TRUE(Sync->ReadRecord(nullptr, 8, false));
  ASSERT_NE(C->FindItem(8), nullptr);
  EXPECT_EQ(C->FindItem(8)->GetCode(), 80);
  // Single-item mode takes no other ident: refused before the call.
  C->OneItemMode = true;
  C->OneItemIdent = 8;
  Server.ClearCalls();
  EXPECT_EQ(FailureOf([&] { Sync->ReadRecord(nullptr, 9, false); }), 380);
  EXPECT_TRUE(Server.Calls().empty());
}

// A classifier item whose children are assigned on the server. That makes an action on it stand
// for its whole subtree, which Commit must count when it sets the time-out.
class TTreeGroup : public TClassifierItem {
  QV_CLASS_INLINE(TTreeGroup, TClassifierItem)
 public:
  using TClassifierItem::TClassifierItem;
  bool GetAssignChildsOnServer() const override { return true; }
  int32_t GetParent() const { return FParent; }
  // The setter goes through SetChildParentProp with the name the property is declared under below,
  // instead of writing the field itself.
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }

 private:
  QV_PROPERTIES { QV_PROP(PARENT, GetParent, SetParent); }
  int32_t FParent = 0;
};

class TTreeGroups : public TClassifier {
  QV_CLASS_INLINE(TTreeGroups, TClassifier)
 public:
  // Without the item class AddNew would not make TTreeGroup objects, and the casts to that type
  // below would be wrong.
  TTreeGroups() { SetItemClass(TTreeGroup::ClassInfo()); }
};

// Adds a write action for the item with this ident in the named collection. The action takes its
// own ident from the list, so several actions on the same item can stand side by side.
TActionItem* AddAction(TActionCollection& actions, const std::string& collection, int32_t ident) {
  auto* a = static_cast<TActionItem*>(actions.AddNew(actions.NextIdent()));
  a->ColName = collection;
  a->Operation = otRefWriteRecord;
  a->ItemIdent = ident;
  return a;
}

TEST_F(NetSyncTest, CommitCountsTheActionsAndTheDescendantsTheyCarry) {
  // Nothing to commit: no call.
  TActionCollection none;
  EXPECT_TRUE(Sync->Commit(none));
  EXPECT_TRUE(Server.Calls().empty());

  // Too many: refused before the call.
  TActionCollection many;
  // One more than the limit, the smallest list that must be refused.
  for (int32_t i = 0; i < kMaxActionsPerCommit + 1; ++i) AddAction(many, "CODES", 5);
  EXPECT_EQ(FailureOf([&] { Sync->Commit(many); }), 5123);
  EXPECT_TRUE(Server.Calls().empty());

  // The time-out grows with the actions up to the cap; the server's budget
  // is four fifths of it.
  struct {
    uint32_t Short;
    int32_t Actions;
    uint32_t Timeout;
  } const cases[] = {{1500, 1, 1500}, {1500, 7, 10500}, {60000, 300, kMaxCommitTimeout}};
  for (const auto& c : cases) {
    ShortMs = c.Short;
    TActionCollection actions;
    for (int32_t i = 0; i < c.Actions; ++i) AddAction(actions, "CODES", 5);
    ASSERT_TRUE(Sync->Commit(actions));
    EXPECT_EQ(Last().TimeoutMs, c.Timeout);
    EXPECT_EQ(Last().Args, "STATION|" + std::to_string(c.Timeout / 5 * 4));
  }

  // An action on a group whose children travel with it counts them too.
  ShortMs = 1000;
  auto* groups = new TTreeGroups();
  // The action names its collection by this name, which is how Commit gets from the action to the
  // group and its children.
  groups->SetName("TREE");
  groups->SingleParentFlags = 3;
  groups->SetTreeLinkMode(2);
  // Pairs of ident and parent: 1 is the root, 2 and 3 lie under it and 4 under 3. Parents come
  // before their children, and the fourth item shows that the count goes deeper than one level.
  for (auto [ident, parent] : {std::pair{1, 0}, {2, 1}, {3, 1}, {4, 3}})
    static_cast<TTreeGroup*>(groups->AddNew(ident))->SetParent(parent);
  groups->SetWasLoaded(true);
  TActionCollection tree;
  AddAction(tree, "TREE", 1);
  ASSERT_TRUE(Sync->Commit(tree));
  // One action, but 4 items at 1000 ms.
  EXPECT_EQ(Last().TimeoutMs, 4000u);  // the group and its three descendants
}

// Four different server codes are folded into the one code 483 for the caller. Any code outside
// that group, such as 401, must come through unchanged.
TEST_F(NetSyncTest, BusyServersMakeTheCommitReport483) {
  TActionCollection actions;
  AddAction(actions, "CODES", 5);
  for (int32_t code : {407, 440, 445, 447}) {
    SCOPED_TRACE(code);
    Server.Fail("RefCommit", code);
    EXPECT_EQ(FailureOf([&] { Sync->Commit(actions); }), 483);
  }
  Server.Fail("RefCommit", 401);
  EXPECT_EQ(FailureOf([&] { Sync->Commit(actions); }), 401);
}

TEST_F(NetSyncTest, TheReferenceManagersStateGoesToEveryStationAsUserEvent199) {
  // The callback may run on another thread than the test, so records is touched under this lock.
  std::mutex lock;
  std::vector<std::string> records;
  uint32_t handle = 0;
  ASSERT_TRUE(Cash->ListenEvent(kRefManagerStateEvent, "STATION", handle, this, [&](const uint8_t* b, size_t n) {
    std::lock_guard<std::mutex> l(lock);
    // The event's header is cut off, leaving the bare record for the checks.
    records.emplace_back(reinterpret_cast<const char*>(b) + kestrix::kEventHeaderSize, n - kestrix::kEventHeaderSize);
  }));
  Sync->AllReferencesLoaded();
  EXPECT_TRUE(RefManager().AllLoaded);
  Sync->ReferencesUnloaded();
  EXPECT_FALSE(RefManager().AllLoaded);
  // Waits at most 500 * 10 ms, about five seconds, and stops as soon as both events are there. The
  // inner block frees the lock before the sleep, or the callback could not add its record.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> l(lock);
      if (records.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The callback refers to local variables, so the listening ends before any check can leave the
  // function.
  Cash->StopListenEventsByObject(this);
  std::lock_guard<std::mutex> l(lock);
  ASSERT_EQ(records.size(), 2u);
  for (int state : {1, 0}) {
    // Loaded was sent first, so state 1 is in records[0] and state 0 in records[1].
    const std::string& r = records[1 - state];
    // 32 bytes for the station name, led by its length byte 7, and 4 bytes for the state with the
    // lowest byte first.
    ASSERT_EQ(r.size(), 36u);
    EXPECT_EQ(r.substr(0, 8), std::string("\x07STATION"));
    // Built from a list of characters, since a plain literal would end at the first zero byte.
    EXPECT_EQ(r.substr(32), std::string({static_cast<char>(state), 0, 0, 0}));
  }
}

TEST_F(NetSyncTest, RightsAreTheKernelsForTheStationThatWrites) {
  // The station's kernel grants CASH nothing: a right it needs is refused.
  EXPECT_TRUE(Sync->CheckRight(0, "CASH"));
  EXPECT_FALSE(Sync->CheckRight(5, "CASH"));
  EXPECT_TRUE(Sync->CheckRight(5, "STATION"));  // its own calls
  C->UpdateRight = 5;
  // The collection now needs right 5 for updates. CASH lacks it, so a write on its behalf fails
  // with 610, although the station itself holds the right.
  EXPECT_EQ(FailureOf([&] { Sync->InternalRefWriteRecord(Item, 5, false, false, false, "CASH"); }), 610);
  // The client a task serves is the synchroniser's current client.
  EXPECT_EQ(Sync->GetServerTaskName(), "");
  {
    // The client name lasts as long as this object; leaving the block brings back the empty name.
    TRefClientScope serving("POS7");
    EXPECT_EQ(Sync->GetServerTaskName(), "POS7");
  }
  EXPECT_EQ(Sync->GetServerTaskName(), "");
}

// CallCustom doesn't raise: it returns false and fills the record. ErrorCode is the function's own
// error, 4321, while LastKernelCode just says that the call failed.
TEST_F(NetSyncTest, ACustomCallKeepsItsFailureInItsRecord) {
  TNetSynchronizer::TCustomCall call;
  call.Function = "RefSomething";
  call.TimeoutMs = 700;
  call.Item = Item;
  call.Args = TArrayOfConst{"CODES", 5};
  EXPECT_TRUE(Sync->CallCustom(call));
  EXPECT_EQ(Last().Function, "RefSomething");
  EXPECT_EQ(Last().TimeoutMs, 700u);
  Server.Fail("RefSomething", 4321);
  EXPECT_FALSE(Sync->CallCustom(call));
  EXPECT_EQ(call.ErrorCode, 4321);
  EXPECT_EQ(call.LastKernelCode, kestrix::kerCallFailed);
  EXPECT_FALSE(call.ErrorText.empty());
}

TEST_F(NetSyncTest, ItemsInEventsAndCachedDataGoThroughTheirHooks) {
  // The event item writer writes the item for the clients.
  SetEventItemWriter([](TReferentItem* item, TStream& stream) {
    const std::string text = "item " + std::to_string(item->GetIdent());
    stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  });
  std::unique_ptr<TRefEventUserInfo> event = Sync->CreateEventInfo(C);
  event->SetPayloadFromItem(Item);
  SetEventItemWriter(nullptr);
  EXPECT_EQ(std::string(event->Payload.begin(), event->Payload.end()), "item 5");
  // A new marked version drops the collection's cached data.
  TReferentCollection* dropped = nullptr;
  // The hook holds a reference to a local variable and must be taken off before the test ends.
  SetCollectionDataDrop([&dropped](TReferentCollection* c) { dropped = c; });
  Sync->SetCollectionData(12);
  SetCollectionDataDrop(nullptr);
  EXPECT_EQ(dropped, C);
  EXPECT_EQ(Sync->CollectionData(), 12);
}

// The same fixture over a slow link. The base set-up has already started the nodes, so they are
// stopped and started again with the slow setting.
class NetSyncSlowLinkTest : public NetSyncTest {
 protected:
  void SetUp() override {
    NetSyncTest::SetUp();
    StopNodes();
    StartNodes(true);
  }
};

// 524288 / 8 = 65536 is asked for when the caller leaves the size at -1. An explicit 1000 is sent
// as it is, neither divided nor raised.
TEST_F(NetSyncSlowLinkTest, BlobsTravelInAnEighthOverASlowLink) {
  EXPECT_EQ(Sync->BlobBlockSize(), kBlobBlockSize / 8);
  int32_t handle = -1;
  bool more = false;
  std::string data;
  Sync->ReadBlob("", Item, handle, more, data, -1, 0, "Photo");
  EXPECT_EQ(Last().Args, "CODES|5|STATION|Photo|0|65536|2000|-1");
  // A part size the caller gives stays.
  Sync->ReadBlob("", Item, handle, more, data, 1000, 0, "Photo");
  EXPECT_EQ(Last().Args, "CODES|5|STATION|Photo|0|1000|2000|-1");
}

}  // namespace netsync
}  // namespace
}  // namespace qv
