// Deferred collections rebuilt from the "Data" blob of their store entry, and
// the server's refusal to create a second item in single-item mode.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "base/netstream/comprw.h"
#include "refs/blobtest.h"
#include "refs/model/refblobs.h"
#include "refs/model/refdeferred.h"
#include "refs/model/refevent.h"
#include "refs/reftest_fixture.h"
#include "refs/testsync.h"

namespace qv {
namespace {

QV_REFERENT_COLLECTION(TStoreEntries, TDeferredStoreItem)
QV_CLASS_IMPL(TStoreEntries)

class RefDeferredTest : public RefsTest {
 protected:
  void TearDown() override {
    RefsTest::TearDown();
    provider_.reset();
  }
  // The store: entries keep their collection in the blob "Data".
  TStoreEntries* MakeStore() {
    auto* s = new TStoreEntries();
    s->SetName("PRICES");
    s->SetLoaded(true);
    provider_ = std::make_unique<TMemBlobProvider>();
    s->SetProvider(provider_.get());
    s->GetBlobFieldNames().push_back(kDeferredDataBlob);
    return s;
  }
  TCodeItems* MakeRemote(TTestServerSync*& sync) {
    TCodeItems* c = Make("CODES");
    sync = new TTestServerSync(c);
    c->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(sync));
    c->SyncMode = 1;
    return c;
  }
  // The server's copy of c with the given idents and codes (c is emptied:
  // the stream names the collection).
  static std::string Snapshot(TCodeItems* c, std::initializer_list<std::pair<int32_t, int32_t>> rows) {
    c->FreeAll();
    for (auto [id, code] : rows) static_cast<TCodeItem*>(c->AddNew(id))->SetCode(code);
    std::string s = ObjectToNetString(c);
    c->FreeAll();
    return s;
  }
  std::unique_ptr<TMemBlobProvider> provider_;
};

TEST_F(RefDeferredTest, CollectionIsRebuiltFromItsStoreBlob) {
  TStoreEntries* store = MakeStore();
  TTestServerSync* sync = nullptr;
  TCodeItems* c = MakeRemote(sync);
  c->SetDeferredStore(store);
  EXPECT_TRUE(c->IsDeferred());
  EXPECT_TRUE(c->IsReadOnly());
  EXPECT_FALSE(c->Synchronised);
  auto* entry = dynamic_cast<TDeferredStoreItem*>(c->GetDeferredEntry());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetIdent(), c->Number());
  EXPECT_EQ(entry->Name(), "CODES");
  EXPECT_EQ(store->Count(), 1);

  // A full load fetches the collection into the entry's blob, then rebuilds
  // the collection from that blob.
  sync->Snapshot = Snapshot(c, {{3, 30}, {4, 40}});
  sync->Version = 9;
  c->LoadFromServer(true, "test");
  EXPECT_TRUE(sync->LastLoad.FullLoad);
  EXPECT_EQ(sync->LastLoad.FromVersion, 0);
  EXPECT_EQ(provider_->Blob(c->Number(), "Data"), sync->Snapshot);
  EXPECT_EQ(entry->StoredVersion(), 9);
  EXPECT_FALSE(entry->IsStale());
  EXPECT_TRUE(c->IsLoaded());
  EXPECT_EQ(c->DataVersion, 9);
  ASSERT_EQ(c->Count(), 2);
  EXPECT_EQ(c->FindItem(4)->GetCode(), 40);

  // A change event asks from the entry's version; the collection follows the blob.
  sync->Snapshot = Snapshot(c, {{3, 31}});
  sync->Version = 10;
  TRefEventUserInfo event(c, 0, 3, "ST2", seItemModified);
  event.DataVersion = 10;
  c->ProcessEvent(sync->ServerName, event);
  EXPECT_EQ(sync->LastLoad.FromVersion, 9);
  EXPECT_EQ(entry->StoredVersion(), 10);
  EXPECT_EQ(c->DataVersion, 10);
  EXPECT_EQ(c->FindItem(3)->GetCode(), 31);

  // Nothing new: the collection stays as it is.
  sync->Snapshot.clear();
  c->LoadFromServer(false, "test");
  EXPECT_EQ(c->DataVersion, 10);
  EXPECT_EQ(c->FindItem(3)->GetCode(), 31);

  // Releasing with reset clears the entry.
  c->ReleaseLocks(true);
  EXPECT_EQ(entry->StoredVersion(), 0);
  EXPECT_EQ(provider_->Blob(c->Number(), "Data"), "");
}

TEST_F(RefDeferredTest, DeferredCollectionsHaveNoBlobsOfTheirOwn) {
  TStoreEntries* store = MakeStore();
  TTestServerSync* sync = nullptr;
  TCodeItems* c = MakeRemote(sync);
  c->GetBlobFieldNames().push_back("PIC");
  EXPECT_EQ(ErrorOf([&] { c->SetDeferredStore(store); }), 373);
}

TEST_F(RefDeferredTest, SingleItemModeCreatesOnlyTheAllowedItem) {
  TCodeItems* c = Make("CODES");
  c->OneItemMode = true;
  c->OneItemIdent = 1;
  TTestServerSync* sync = new TTestServerSync(c);
  c->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(sync));
  bool unlocked = false, taken = false;
  EXPECT_EQ(ErrorOf([&] { sync->GetItemForServerWrite(5, "ST1", unlocked, false, false, taken); }), 380);
  EXPECT_EQ(c->FindItem(5), nullptr);
  TReferentItem* item = sync->GetItemForServerWrite(1, "ST1", unlocked, false, false, taken);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetIdent(), 1);
}

}  // namespace
}  // namespace qv
