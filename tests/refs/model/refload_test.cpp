// Loading collections: data versions and the waits on them, loads from a
// record provider with reconciliation, loads from the server through the
// synchronizer, and the blob part stream.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "base/tasks/tasks.h"
#include "refs/blobs/blobparts.h"
#include "refs/model/provider.h"
#include "refs/reftest_fixture.h"
#include "refs/testsync.h"

namespace qv {
namespace {

// A table in memory read record by record: rows in order (keys may repeat),
// each with a Code field; the version is the table's.
class TRowsProvider : public TDataProvider {
 public:
  struct Row {
    int32_t Key;
    int32_t Code;
  };
  std::vector<Row> Rows;
  int32_t Cur = -1;
  int32_t Version = 5;
  std::map<std::string, std::string> Blobs;  // "<ident>/<name>" -> bytes
  std::vector<int32_t> Deleted;

  bool GetActive() override { return true; }
  void SetActive(bool) override {}
  int32_t GetDataVersion() override { return Version; }
  void SetDataVersion(int32_t v) override { Version = v; }
  bool First() override { return !Rows.empty() && (Cur = 0, true); }
  bool Next() override { return ++Cur < static_cast<int32_t>(Rows.size()); }
  bool DeleteCurrentRecord() override {
    Deleted.push_back(Rows[Cur].Key);
    Rows.erase(Rows.begin() + Cur);
    return Cur >= static_cast<int32_t>(Rows.size());
  }
  void GetCurrentKey(std::vector<int32_t>& keys) override { keys = {Rows[Cur].Key}; }
  void GetFieldAsString(const std::string& field, std::string& text) override {
    text = field == "Code" ? std::to_string(Rows[Cur].Code) : std::string();
  }
  std::unique_ptr<TFieldMapping> CreateFieldMapping(TClass) override;
  void ReadBlobPart(TRecordKeys keys, std::string& data, bool& found, int32_t count, int32_t offset, bool& more,
                    const std::string& field) override {
    auto it = Blobs.find(std::to_string(keys[0]) + "/" + field);
    found = it != Blobs.end();
    data.clear();
    more = false;
    if (!found || offset >= static_cast<int32_t>(it->second.size())) return;
    data = it->second.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
    more = offset + static_cast<int32_t>(data.size()) < static_cast<int32_t>(it->second.size());
  }
  bool WriteBlobPart(TRecordKeys keys, int32_t flags, int32_t offset, const std::string& data,
                     const std::string& field) override {
    std::string& b = Blobs[std::to_string(keys[0]) + "/" + field];
    if (flags & bpStarts) b.clear();
    b.resize(static_cast<size_t>(offset));
    b += data;
    if (flags & bpEnds) b += "|end";
    return true;
  }
};

class TCodeMapping : public TFieldMapping {
 public:
  using TFieldMapping::TFieldMapping;
  void WriteItem(TObject*, TDataProvider*) override {}
  void ReadItem(TObject* item, TDataProvider* p) override {
    std::string text;
    p->GetFieldAsString("Code", text);
    static_cast<TCodeItem*>(item)->SetCode(std::stoi(text));
  }
};

std::unique_ptr<TFieldMapping> TRowsProvider::CreateFieldMapping(TClass) {
  return std::make_unique<TCodeMapping>(this);
}

class RefLoadTest : public RefsTest {
 protected:
  // A remote copy of "CODES" on the test server SRV1.
  TCodeItems* MakeRemote(TTestServerSync*& sync) {
    TCodeItems* c = Make("CODES");
    c->SetLoaded(false);
    sync = new TTestServerSync(c);
    c->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(sync));
    c->SyncMode = 1;
    return c;
  }
};

TEST_F(RefLoadTest, VersionsAlreadyPassedAnswerAtOnceAndFarOnesWait) {
  TCodeItems* c = Make("CODES");
  c->SetDataVersion(12);
  EXPECT_TRUE(c->WaitDataVersion(12, 0, "t"));
  EXPECT_TRUE(c->WaitDataVersion(10, 0, "t"));  // 2 behind the collection: passed
  // 1012 is 1000 ahead; 10 seen from 1012 is 1002 behind: too far to be passed.
  c->SetDataVersion(1012);
  ReportedCodes().clear();
  EXPECT_FALSE(c->WaitDataVersion(10, 20, "far"));
  EXPECT_TRUE(Reported(407));
  EXPECT_EQ(c->VersionWaiterCount(), 0);
  // Replicated from a local database, any later version counts.
  c->SyncMode = 3;
  EXPECT_TRUE(c->WaitDataVersion(10, 0, "t"));
  // The difference wraps: just below the minimum is passed by the maximum.
  c->SyncMode = 0;
  c->DataVersion = INT32_MIN + 1;
  EXPECT_TRUE(c->WaitDataVersion(INT32_MAX, 0, "wrap"));
}

TEST_F(RefLoadTest, AWaiterWakesOnlyForItsExactVersion) {
  TCodeItems* c = Make("CODES");
  c->SetDataVersion(8);
  // Exactly 10 arrives: the waiter wakes before its time-out.
  NewTask([c](void*) { c->SetDataVersion(10); }, 65536, true, "bump to 10", nullptr);
  EXPECT_TRUE(c->WaitDataVersion(10, 5000, "exact"));
  EXPECT_EQ(c->VersionWaiterCount(), 0);

  // A jump from 19 to 21 passes 20 without waking its waiter: the wait times
  // out, the collection reloads and answers true because 21 is past 20.
  c->SetDataVersion(19);
  NewTask([c](void*) { c->SetDataVersion(21); }, 65536, true, "jump", nullptr);
  EXPECT_TRUE(c->WaitDataVersion(20, 100, "jump"));
  EXPECT_GE(c->DataVersion, 21);
  EXPECT_EQ(c->VersionWaiterCount(), 0);
}

TEST_F(RefLoadTest, AFailedWaiterRaisesTheFailure) {
  TCodeItems* c = Make("CODES");
  c->SetDataVersion(1);
  NewTask([c](void*) { c->SignalVersionWaiters(false, true); }, 65536, true, "fail", nullptr);
  EXPECT_EQ(ErrorOf([&] { c->WaitDataVersion(2, 5000, "fails"); }), 376);
}

TEST_F(RefLoadTest, BumpCountsLocallyAndHandsARemoteVersionToTheSynchronizer) {
  TCodeItems* c = Make("CODES");
  c->DataVersion = -1;
  c->BumpDataVersion();
  EXPECT_EQ(c->DataVersion, 1);
  c->BumpDataVersion();
  EXPECT_EQ(c->DataVersion, 2);
  TTestServerSync* sync = nullptr;
  auto* r = new TCodeItems();
  r->SetName("PRICES");
  sync = new TTestServerSync(r);
  r->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(sync));
  r->SyncMode = 1;
  r->DataVersion = 7;
  r->BumpDataVersion();
  EXPECT_EQ(r->DataVersion, 7);
  EXPECT_EQ(sync->CollectionData(), 7);
}

TEST_F(RefLoadTest, ProviderLoadSkipsDuplicatesOutOfRangeAndZeroAndFreesVanishedItems) {
  TCodeItems* c = Make("CODES");
  c->SetLoaded(false);
  c->SetMaxIdent(100);
  TRowsProvider p;
  p.Rows = {{0, 1}, {7, 70}, {7, 71}, {150, 2}, {9, 90}};
  c->SetProvider(&p);
  std::vector<int32_t> logged;
  ReportedCodes().clear();
  c->LoadFromProvider(true);
  ASSERT_EQ(c->Count(), 2);
  EXPECT_EQ(c->FindItem(7)->GetCode(), 70);  // the first record's data
  EXPECT_EQ(p.Deleted, std::vector<int32_t>{7});  // the second record with 7 is gone from storage
  EXPECT_EQ(c->FindItem(150), nullptr);
  EXPECT_EQ(c->FindItem(0), nullptr);
  EXPECT_TRUE(c->IsLoaded());
  EXPECT_EQ(c->DataVersion, 5);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(90), 0), c->FindItem(9));

  // Record 9 vanished from storage: the next load frees its item and updates 7.
  p.Rows = {{7, 77}};
  TCodeItem* seven = c->FindItem(7);
  c->LoadFromProvider(true);
  EXPECT_EQ(c->Count(), 1);
  EXPECT_EQ(c->FindItem(9), nullptr);
  EXPECT_EQ(c->FindItem(7), seven);
  EXPECT_EQ(seven->GetCode(), 77);
  EXPECT_EQ(c->FindBySecondaryKey(IntKey(90), 0), nullptr);
  c->SetProvider(nullptr);
}

TEST_F(RefLoadTest, OutOfRangeIdentReports454) {
  TCodeItems* c = Make("CODES");
  c->SetMaxIdent(100);
  TRowsProvider p;
  p.Rows = {{150, 2}};
  c->SetProvider(&p);
  ReportedCodes().clear();
  c->LoadFromProvider(true);
  EXPECT_TRUE(Reported(454));
  EXPECT_EQ(c->Count(), 0);
  c->SetProvider(nullptr);
}

// A provider whose read fails; the collection subscribes to its own loads.
class TFailingProvider : public TRowsProvider {
 public:
  bool First() override { throw EBaseReferentException("disk gone"); }
};

class TLoadWatcher : public TObject {
  QV_CLASS_INLINE(TLoadWatcher, TObject)
 public:
  std::vector<std::pair<int, int>> Seen;  // (change, origin)
  void Changed(TReferentCollection*, int32_t, intptr_t, TReferentItem*, uint8_t origin, TNotifyChangeType change,
               TReferentItem*) {
    Seen.emplace_back(change, origin);
  }
};

TEST_F(RefLoadTest, AFailedLocalLoadWithoutRaisingEndsAsKindThreeAtVersionZero) {
  TCodeItems* c = Make("CODES");
  c->SetLoaded(false);
  TFailingProvider p;
  c->SetProvider(&p);
  TLoadWatcher w;
  c->AddNotifyProc(1, NotifyMethod<&TLoadWatcher::Changed>(&w));
  c->DataVersion = 0;
  ReportedCodes().clear();
  c->LoadFromProvider(false);
  EXPECT_TRUE(Reported(354));
  EXPECT_EQ(c->DataVersion, 0);
  ASSERT_EQ(w.Seen.size(), 1u);
  EXPECT_EQ(w.Seen[0], std::make_pair(int(nCollectionLoaded), 3));
  EXPECT_TRUE(c->IsLoaded());
  EXPECT_EQ(ErrorOf([&] { c->LoadFromProvider(true); }), -1);  // re-raised as it came
  c->RemoveNotifyProcsOf(&w);
  c->SetProvider(nullptr);
}

TEST_F(RefLoadTest, ServerLoadReadsTheSnapshotAndDropsItemsNotDelivered) {
  TTestServerSync* sync = nullptr;
  TCodeItems* c = MakeRemote(sync);
  // The server's copy: items 3 and 4 (the stream names the collection).
  auto snapshot = [&](std::initializer_list<std::pair<int32_t, int32_t>> rows) {
    TCodeItems* server = c;
    server->FreeAll();
    for (auto [id, code] : rows) static_cast<TCodeItem*>(server->AddNew(id))->SetCode(code);
    std::string s = ObjectToNetString(server);
    server->FreeAll();
    return s;
  };
  sync->Snapshot = snapshot({{3, 30}, {4, 40}});
  sync->Version = 40;
  c->LoadFromServer(false, "test");
  EXPECT_TRUE(c->IsLoaded());
  EXPECT_TRUE(c->Synchronised);
  EXPECT_EQ(c->DataVersion, 40);
  ASSERT_EQ(c->Count(), 2);
  EXPECT_EQ(c->FindItem(4)->GetCode(), 40);
  EXPECT_TRUE(sync->LastLoad.FullLoad);
  EXPECT_EQ(sync->LastLoad.FromVersion, 0);

  // A reload asks from the local version.
  sync->Snapshot = [&] {
    TCodeItem* three = c->FindItem(3);
    int32_t old = three->GetCode();
    three->SetCode(33);
    c->RemoveFromIndices(c->FindItem(4), true);
    TCodeItem* four = c->FindItem(4);
    c->Remove(four);
    std::string s = ObjectToNetString(c);
    c->InsertSorted(four);
    three->SetCode(old);
    return s;
  }();
  sync->Version = 41;
  c->LoadFromServer(true, "again");
  EXPECT_EQ(sync->LastLoad.FromVersion, 40);
  EXPECT_EQ(c->DataVersion, 41);
  EXPECT_EQ(c->FindItem(3)->GetCode(), 33);
  EXPECT_EQ(c->FindItem(4), nullptr);  // not delivered: deleted
}

TEST_F(RefLoadTest, AFailedServerLoadKeepsTheLoadedStateAndRaises) {
  TTestServerSync* sync = nullptr;
  TCodeItems* c = MakeRemote(sync);
  c->SetLoaded(true);
  sync->FailLoad = true;
  ReportedCodes().clear();
  EXPECT_THROW(c->LoadFromServer(true, "t"), EBaseReferentException);
  EXPECT_TRUE(Reported(398));
  EXPECT_TRUE(c->IsLoaded());
}

TEST_F(RefLoadTest, BlobPartStreamBytes) {
  std::string s;
  AppendBlobPart(s, 7, 0, bpAlways | bpStarts | bpEnds, "ab");
  AppendBlobPart(s, -2, 258, bpAlways, "");
  const std::string expected(
      "\x07\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x07"
      "\x02\x00\x00\x00"
      "ab"
      "\xfe\xff\xff\xff"
      "\x02\x01\x00\x00"
      "\x04"
      "\x00\x00\x00\x00",
      28);
  EXPECT_EQ(s, expected);
  std::vector<TBlobPart> parts;
  ASSERT_TRUE(ParseBlobParts(s, parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].Ident, -2);
  EXPECT_EQ(parts[1].Offset, 258);

  // Refused whole: a cut record, a length beyond the bytes left, negative
  // offset or length.
  std::string neg = s;
  neg[4 + 3] = '\x80';  // offset of the first record negative
  std::string negLen = s;
  negLen[9 + 3] = '\x80';
  for (const std::string& bad : {s.substr(0, s.size() - 1), s.substr(0, 3), s.substr(0, 14), neg, negLen}) {
    EXPECT_FALSE(ParseBlobParts(bad, parts));
    EXPECT_TRUE(parts.empty());
  }
}

TEST_F(RefLoadTest, GetBlobPartsSplitsByBudgetAndLoadBlobsStoresOnlyWholeAnswers) {
  TCodeItems* c = Make("CODES");
  TRowsProvider p;
  c->SetProvider(&p);
  for (int id : {1, 2, 3}) Add(c, id, id);
  p.Blobs["1/PIC"] = "aaaa";
  p.Blobs["2/PIC"] = "bbbbbbbb";
  p.Blobs["3/PIC"] = "cc";

  std::string s;
  int32_t offset = 0, ident = 0;
  bool more = false;
  c->GetBlobParts(s, "PIC", offset, ident, more, 6, 0, IllegalID);
  std::vector<TBlobPart> parts;
  ASSERT_TRUE(ParseBlobParts(s, parts));
  // Item 1 whole, then 2 of item 2's 8 bytes: resume in item 2 at offset 2.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].Flags, bpAlways | bpStarts | bpEnds);
  EXPECT_EQ(parts[1].Data, "bb");
  EXPECT_EQ(parts[1].Flags, bpAlways | bpStarts);
  EXPECT_TRUE(more);
  EXPECT_EQ(ident, 2);
  EXPECT_EQ(offset, 2);
  std::string rest;
  c->GetBlobParts(rest, "PIC", offset, ident, more, 100, offset, ident);
  ASSERT_TRUE(ParseBlobParts(rest, parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].Offset, 2);
  EXPECT_EQ(parts[0].Flags, bpAlways | bpEnds);
  EXPECT_FALSE(more);
  EXPECT_EQ(ident, IllegalID);

  // Received on a client: stored part by part; a truncated answer stores
  // nothing and fails, so no blob is marked complete.
  p.Blobs.clear();
  EXPECT_TRUE(c->LoadBlobs("PIC", s, false));
  EXPECT_EQ(p.Blobs["1/PIC"], "aaaa|end");
  EXPECT_EQ(p.Blobs["2/PIC"], "bb");
  p.Blobs.clear();
  EXPECT_FALSE(c->LoadBlobs("PIC", rest.substr(0, rest.size() - 1), false));
  EXPECT_TRUE(p.Blobs.empty());
  c->SetProvider(nullptr);
}

}  // namespace
}  // namespace qv
