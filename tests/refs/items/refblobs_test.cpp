// Item blobs: part flags of whole blobs, the reference server's blob cache
// (write entries, take-over, eviction), the blob data buffers, the blob
// stream and the fetch of a blob changed on the server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/io/qvfileut.h"
#include "platform/clock.h"
#include "refs/blobs/blobcache.h"
#include "refs/items/blobstream.h"
#include "refs/blobtest.h"
#include "refs/model/provider.h"
#include "refs/model/refblobs.h"
#include "refs/model/refevent.h"
#include "refs/reftest_fixture.h"
#include "refs/testsync.h"

namespace qv {
namespace {

using TParts = std::vector<std::tuple<int32_t, int32_t, size_t>>;  // flags, offset, size

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// An item whose long-string property Text is a blob for reading.
class TTextItem : public TReferentItem {
  QV_CLASS_INLINE(TTextItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;

 private:
  QV_PROPERTIES { QV_FIELD(Text); }
  std::string FText = "abcdef";
};

class RefBlobsTest : public RefsTest {
 protected:
  RefBlobsTest() { server_ = true; }
  void SetUp() override {
    RefsTest::SetUp();
    RefManager().ServerName = "SRV";
    ClearBlobCache();
    ClearBlobDataBuffers();
  }
  void TearDown() override {
    ClearBlobCache();
    RefsTest::TearDown();
    RefManager().ServerName.clear();
    providers_.clear();
  }
  std::deque<TMemBlobProvider> providers_;  // outlive the collections
  // A collection of this server storing blob "PIC" through the provider.
  TCodeItems* MakeLocal(TMemBlobProvider& p, const std::string& name = "CODES") {
    TCodeItems* c = Make(name);
    c->SetProvider(&p);
    c->GetBlobFieldNames().push_back("PIC");
    return c;
  }
  // A remote copy whose blobs live on the test server.
  TCodeItems* MakeRemote(TTestServerSync*& sync, const std::string& name = "CODES") {
    TCodeItems* c = Make(name);
    sync = new TTestServerSync(c);
    c->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(sync));
    c->SyncMode = 1;
    c->GetBlobFieldNames().push_back("PIC");
    return c;
  }
  static TParts PartsOf(const std::vector<TTestServerSync::TBlobWrite>& w) {
    TParts out;
    for (auto& p : w) out.emplace_back(p.Flags, p.Offset, p.Size);
    return out;
  }
  static TParts PartsOf(const std::vector<TMemBlobProvider::TPart>& w) {
    TParts out;
    for (auto& p : w) out.emplace_back(p.Flags, p.Offset, p.Size);
    return out;
  }
};

TEST_F(RefBlobsTest, WholeBlobsTravelInStandardPartsWithTheirFlags) {
  const std::vector<std::pair<size_t, TParts>> cases = {
      {0, {{7, 0, 0}}},
      {10, {{7, 0, 10}}},
      {524288, {{7, 0, 524288}}},
      {524289, {{5, 0, 524288}, {6, 524288, 1}}},
  };
  for (const auto& [size, parts] : cases) {
    SCOPED_TRACE(size);
    // A remote copy sends the parts to the server as they are.
    TTestServerSync* sync = nullptr;
    TCodeItems* remote = MakeRemote(sync, "R" + std::to_string(size));
    TCodeItem* it = Add(remote, 5, 5);
    std::string data = Bytes(size);
    SetBlobFromString(it, "PIC", data);
    EXPECT_EQ(PartsOf(sync->BlobWrites), parts);
    EXPECT_EQ(sync->ServerBlobs[TTestServerSync::BlobKey(5, "PIC")], data);
    EXPECT_EQ(GetBlobAsString(it, "PIC"), data);

    // The server's own collection collects a multi-part blob in the cache and
    // stores it once, complete, in the same standard parts.
    TMemBlobProvider& p = providers_.emplace_back();
    TCodeItems* local = MakeLocal(p, "L" + std::to_string(size));
    TCodeItem* li = Add(local, 5, 5);
    p.Blob(5, "PIC") = "old contents";
    p.Parts.clear();
    SetBlobFromString(li, "PIC", data);
    EXPECT_EQ(PartsOf(p.Parts), parts);
    EXPECT_EQ(p.Blob(5, "PIC"), data);
    EXPECT_EQ(GetBlobAsString(li, "PIC"), data);
    EXPECT_EQ(li->GetLockOwner(0), "");
  }
}

// Opening the provider hands its table's blob fields to the collection; a
// name that is a stored property of the item class is a field, not a blob.
TEST_F(RefBlobsTest, TheProviderNamesTheBlobFieldsWhenItOpens) {
  TMemBlobProvider& p = providers_.emplace_back();
  p.BlobFields = {"PIC", "Code", "pic", "ANOTHER"};
  TCodeItems* c = Make("LISTED");
  c->SetProvider(&p);
  TCodeItem* it = Add(c, 5, 5);
  SetBlobFromString(it, "PIC", "picture");
  EXPECT_EQ(p.Blob(5, "PIC"), "picture");
  EXPECT_EQ(GetBlobAsString(it, "PIC"), "picture");
  EXPECT_EQ(c->GetBlobFieldNames(), (std::vector<std::string>{"ANOTHER", "PIC"}));
  EXPECT_EQ(ErrorOf([&] { SetBlobFromString(it, "Code", "x"); }), 394);
}

TEST_F(RefBlobsTest, NewItemsAndUnknownNamesAreRefused) {
  TMemBlobProvider& p = providers_.emplace_back();
  TCodeItems* c = MakeLocal(p);
  TCodeItem* fresh = c->CreateNewItem(9);
  EXPECT_EQ(ErrorOf([&] { SetBlobFromString(fresh, "PIC", "x"); }), 418);
  std::string data = "untouched";
  bool more = true;
  int32_t handle = -1;
  GetBLOBPart(fresh, "", "PIC", more, 0, -1, handle, data);
  EXPECT_EQ(data, "");
  EXPECT_FALSE(more);
  fresh->Cancel();
  TCodeItem* it = Add(c, 5, 5);
  EXPECT_EQ(ErrorOf([&] { SetBlobFromString(it, "NOPE", "x"); }), 394);
  EXPECT_TRUE(p.Parts.empty());
}

TEST_F(RefBlobsTest, SecondStationTakesTheTransferOver) {
  TMemBlobProvider& p = providers_.emplace_back();
  TCodeItems* c = MakeLocal(p);
  TCodeItem* it = Add(c, 5, 5);
  bool newly = false;
  PutBlobPart(it, "PIC", "aaaa", "ST1", newly, pfFirst, 0);
  EXPECT_FALSE(newly);
  EXPECT_EQ(it->GetLockOwner(0), "");  // released after each part
  PutBlobPart(it, "PIC", "bbbb", "ST2", newly, pfFirst, 0);
  EXPECT_EQ(ErrorOf([&] { PutBlobPart(it, "PIC", "cc", "ST1", newly, pfLast | pfCut, 4); }), 361);
  EXPECT_EQ(it->GetLockOwner(0), "");
  EXPECT_TRUE(p.Parts.empty());  // nothing reached storage yet

  PutBlobPart(it, "PIC", "dd", "ST2", newly, pfLast | pfCut, 4);
  EXPECT_EQ(p.Blob(5, "PIC"), "bbbbdd");

  // A part that would leave a hole in the blob is refused; the entry stays.
  PutBlobPart(it, "PIC", "xy", "ST1", newly, pfFirst | pfCut, 0);
  EXPECT_ANY_THROW(PutBlobPart(it, "PIC", "zz", "ST1", newly, 0, 10));
  PutBlobPart(it, "PIC", "z", "ST1", newly, pfLast | pfCut, 2);
  EXPECT_EQ(p.Blob(5, "PIC"), "xyz");

  // Another station's record lock refuses the part.
  ASSERT_TRUE(it->LockRecordBy("ST3", 0, newly));
  EXPECT_EQ(ErrorOf([&] { PutBlobPart(it, "PIC", "q", "ST1", newly, 7, 0); }), 390);
}

TEST_F(RefBlobsTest, CacheGrowsOnlyWhileEveryEntryIsYoung) {
  platform::TScopedManualClock clock;
  TBlobCacheFillProc saved = BlobCacheFill;
  BlobCacheFill = nullptr;
  for (int32_t i = 1; i <= 50; ++i) tBlobCacheStream::CreateForRead("CODES", "PIC", i);
  EXPECT_EQ(BlobCacheLength(), 50);
  EXPECT_EQ(BlobCacheEntryCount(), 50);
  // Reopening finds the entry again.
  int handle = tBlobCacheStream::CreateForRead("CODES", "pic", 1)->Handle();
  EXPECT_EQ(tBlobCacheStream::CreateByHandle(handle, "PIC", 1, "codes")->Handle(), handle);
  // ... but a handle only names the blob it was given for.
  EXPECT_EQ(ErrorOf([&] { tBlobCacheStream::CreateByHandle(handle, "PIC", 2, "CODES"); }), 361);

  tBlobCacheStream::CreateForRead("CODES", "PIC", 51);
  EXPECT_EQ(BlobCacheLength(), 51);
  EXPECT_EQ(BlobCacheEntryCount(), 51);

  // Once the least recently used entry is older than ten minutes it goes.
  clock.Advance(BlobCacheExpiry + 1);
  tBlobCacheStream::CreateForRead("CODES", "PIC", 52);
  EXPECT_EQ(BlobCacheLength(), 51);
  EXPECT_EQ(BlobCacheEntryCount(), 51);
  BlobCacheFill = saved;
}

TEST_F(RefBlobsTest, CacheFilesArePrivateAndNamelessWhileOpen) {
  TBlobCacheFillProc saved = BlobCacheFill;
  BlobCacheFill = nullptr;
  auto s = tBlobCacheStream::CreateForRead("CODES", "PIC", 1);
  struct stat st {};
  ASSERT_EQ(::fstat(s->Handle(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);  // unlinked: it goes with its entry
  std::string folder = (TempFolder.empty() ? PrivateTempDir() : TempFolder) + "qv7blobs";
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  BlobCacheFill = saved;
}

TEST_F(RefBlobsTest, ServerReadsALongBlobThroughOneCacheEntry) {
  TMemBlobProvider& p = providers_.emplace_back();
  TCodeItems* c = MakeLocal(p);
  Add(c, 5, 5);
  std::string data = Bytes(2 * 524288 + 7);
  p.Blob(5, "PIC") = data;
  std::string got;
  int32_t handle = -1;
  bool more = true;
  while (more) {
    std::string part;
    ServerReadBlob("CODES", 5, "PIC", static_cast<int32_t>(got.size()), 524288, handle, more, part);
    got += part;
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(BlobCacheEntryCount(), 1);
  // A read that covers the blob is answered at once.
  handle = -1;
  ServerReadBlob("CODES", 5, "PIC", 0, -1, handle, more, got);
  EXPECT_EQ(got, data);
  EXPECT_EQ(handle, -1);
}

TEST_F(RefBlobsTest, BlobDataBuffersCollectPartsAndRefuseWhatDoesNotContinue) {
  TCodeItems* c = Make("CODES");
  TCodeItem* it = Add(c, 5, 5);
  try {
    findBlobCachedStream(it, "PIC", false);
    FAIL() << "a buffer never started";
  } catch (const EReferentError& e) {
    EXPECT_NE(std::string(e.what()).find("unable to find cached blob data (PIC)"), std::string::npos);
  }
  std::string whole;
  EXPECT_TRUE(isBlobDataBufferFull(it, "PIC", "one", whole, 7, 0));
  EXPECT_EQ(whole, "one");
  EXPECT_THROW(isBlobDataBufferFull(it, "PIC", "de", whole, pfLast, 3), EReferentError);
  EXPECT_FALSE(isBlobDataBufferFull(it, "PIC", "abc", whole, pfFirst | pfCut, 0));
  EXPECT_THROW(isBlobDataBufferFull(it, "PIC", "zz", whole, 0, 9), EReferentError);
  EXPECT_TRUE(isBlobDataBufferFull(it, "PIC", "de", whole, pfLast | pfCut, 3));
  EXPECT_EQ(whole, "abcde");
  EXPECT_EQ(findBlobCachedStream(it, "pic", false)->Size(), 0);
}

TEST_F(RefBlobsTest, BufferedStreamSendsOneLargeWriteAtOnceAndEndsTheBlobWhenFreed) {
  TTestServerSync* sync = nullptr;
  TCodeItems* c = MakeRemote(sync);
  TCodeItem* it = Add(c, 5, 5);
  std::string data = Bytes(524288 + 100);
  {
    TRefBlobStream s(it, true, "PIC");
    EXPECT_EQ(s.Write(data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
    EXPECT_EQ(PartsOf(sync->BlobWrites), (TParts{{1, 0, 524288}, {0, 524288, 100}}));
  }
  EXPECT_EQ(PartsOf(sync->BlobWrites), (TParts{{1, 0, 524288}, {0, 524288, 100}, {6, 524388, 0}}));
  EXPECT_EQ(sync->ServerBlobs[TTestServerSync::BlobKey(5, "PIC")], data);

  // Small writes at the end collect in the buffer and go as one whole part.
  sync->BlobWrites.clear();
  sync->ServerBlobs[TTestServerSync::BlobKey(5, "PIC")].clear();
  {
    TRefBlobStream s(it, true, "PIC");
    s.Write("abc", 3);
    s.Write("def", 3);
    s.Seek(1, soBeginning);
    s.Write("X", 1);
    EXPECT_TRUE(sync->BlobWrites.empty());
    EXPECT_EQ(s.Seek(-5, soBeginning), 0);
    EXPECT_EQ(s.Seek(100, soBeginning), 6);
    s.SetSize(50);
    EXPECT_EQ(s.Size(), 6);
    char buf[8] = {};
    s.Seek(0, soBeginning);
    EXPECT_EQ(s.Read(buf, 8), 6);
    EXPECT_EQ(std::string(buf, 6), "aXcdef");
  }
  EXPECT_EQ(PartsOf(sync->BlobWrites), (TParts{{7, 0, 6}}));
  EXPECT_EQ(sync->ServerBlobs[TTestServerSync::BlobKey(5, "PIC")], "aXcdef");

  // Reads go through the item in parts.
  TRefBlobStream r(it, false, "PIC");
  char buf[4] = {};
  r.Seek(2, soBeginning);
  EXPECT_EQ(r.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
}

TEST_F(RefBlobsTest, ChangedBlobIsFetchedWholeOrNotAtAll) {
  TTestServerSync* sync = nullptr;
  TCodeItems* c = MakeRemote(sync);
  TMemBlobProvider& p = providers_.emplace_back();
  c->SetProvider(&p);
  TCodeItem* it = Add(c, 5, 5);
  std::string data = Bytes(524288 + 3);
  sync->ServerBlobs[TTestServerSync::BlobKey(5, "PIC")] = data;
  p.Blob(5, "PIC") = "old";

  // The server answers "more" with nothing: the receive fails, nothing is stored.
  sync->BreakBlobReads = true;
  EXPECT_ANY_THROW(ReceiveBlobFromServer(it, "PIC", 12));
  EXPECT_EQ(p.Blob(5, "PIC"), "old");
  EXPECT_TRUE(p.Parts.empty());

  // The blob-modified event of another station fetches it into storage.
  sync->BreakBlobReads = false;
  TRefEventUserInfo event(c, "PIC", 5, "ST2");
  event.EventType = seItemBlobModified;
  event.DataVersion = 12;
  c->ProcessEvent(sync->ServerName, event);
  EXPECT_EQ(p.Blob(5, "PIC"), data);
  EXPECT_EQ(PartsOf(p.Parts), (TParts{{5, 0, 524288}, {6, 524288, 3}}));
  EXPECT_EQ(c->DataVersion, 12);
  EXPECT_EQ(it->GetLockOwner(0), "");
}

TEST_F(RefBlobsTest, DatabaseTakingWholeBlobsGetsEachBlobOnce) {
  TBlobDb db;
  TCodeItems* c = Make("CODES");
  c->SetItemSaveLoad(&db);
  c->GetBlobFieldNames().push_back("PIC");
  TCodeItem* it = Add(c, 5, 5);
  TCodeItem* other = Add(c, 6, 6);
  std::string data = Bytes(524289);
  SetBlobFromString(it, "PIC", data);
  EXPECT_EQ(db.Saves, 1);
  EXPECT_EQ(db.Blobs[TBlobDb::Key(it, "PIC")], data);
  EXPECT_EQ(GetBLOBLength(it, "PIC"), 524289);
  EXPECT_EQ(GetBlobAsString(it, "PIC"), data);

  // Copying the blobs of an item; a refused save is 403 (logged per name).
  AssignBlobs(other, it, "");
  EXPECT_EQ(db.Blobs[TBlobDb::Key(other, "PIC")], data);
  db.RefuseSave = true;
  EXPECT_EQ(ErrorOf([&] { SetBlobFromString(it, "PIC", "x"); }), 403);
  EXPECT_EQ(db.Blobs[TBlobDb::Key(it, "PIC")], data);
}

TEST_F(RefBlobsTest, BlobChangedByATransactionIsAnnounced) {
  TMemBlobProvider& p = providers_.emplace_back();
  TCodeItems* c = MakeLocal(p);
  auto* sync = new TTestServerSync(c);
  c->SetSynchronizer(std::unique_ptr<TRefSynchronizer>(sync));
  TCodeItem* it = Add(c, 5, 5);
  sync->Sent.clear();
  BlobChangedByTransaction(it, "PIC", "ST2", 77);
  EXPECT_EQ(c->DataVersion, 77u);
  EXPECT_EQ(sync->Sent, (std::vector<uint8_t>{seItemBlobModified}));
}

TEST_F(RefBlobsTest, BlobPropertiesAreReadAsWholeTexts) {
  TCodeItems* c = Make("CODES");
  TTextItem item(3);
  item.SetCollection(c);
  bool more = true;
  std::string data;
  GetLocalBLOBPart(&item, "Text", more, 0, -1, data);
  EXPECT_EQ(data, "abcdef");
  EXPECT_FALSE(more);
  GetLocalBLOBPart(&item, "Text", more, 3, 2, data);
  EXPECT_EQ(data, "de");
  EXPECT_TRUE(more);
  EXPECT_EQ(ErrorOf([&] { GetLocalBLOBPart(&item, "Missing", more, 0, -1, data); }), 394);
  item.SetCollection(nullptr);
}

}  // namespace
}  // namespace qv
