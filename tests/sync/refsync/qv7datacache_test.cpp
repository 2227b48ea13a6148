// The collection data cache: what a station is answered from memory and
// when the collection is written again; the keys and collections a client's
// program version gets; the registry of clients' versions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/netstream/comprw.h"
#include "refs/model/colldatacache.h"
#include "refs/reftest_fixture.h"
#include "sync/refsync/qv7datacache.h"
#include "sync/refsync/qv7sync.h"
#include "sync/refsync/refmgrtask.h"

namespace qv::test {
namespace {

// Counts the writes, can fail one, and writes with the mask the test sets.
class TTestCache : public TQV7CollectionDatasCache {
 public:
  int Writes = 0;
  bool Fail = false;
  std::string Mask = "*";
  void WriteCollection(const std::string& station, const std::string& user, std::string& out,
                       const std::string& mask, TPersistent* obj, const std::string& clientVersion) override {
    ++Writes;
    if (Fail) {
      out = "half";
      throw std::runtime_error("disk gone");
    }
    TQV7CollectionDatasCache::WriteCollection(station, user, out, mask, obj, clientVersion);
  }

 protected:
  std::string PropertyMaskFor(TReferentCollection*, const std::string&) override { return Mask; }
};

class CollectionDataCacheTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    C = Make("CODES");  // number 22
    Add(C, 5, 50);
    Add(C, 6, 60);
    C->DataVersion = 3;
  }
  TCollectionData Get(TReferentCollection* c, bool latest, int32_t ident = kWholeCollection) {
    return Cache.getCollectionData(c, ident, latest, "", "ST01", "ST01");
  }
  TTestCache Cache;
  TCodeItems* C = nullptr;
};

// One run through a collection's life: each step says whether the cache
// answered it (no write) and at which data version.
TEST_F(CollectionDataCacheTest, AnswersFromMemoryUntilTheCollectionOrTheMaskChanges) {
  const std::string first = Get(C, true).Data;
  EXPECT_EQ(first, ObjectToNetString(C));
  EXPECT_EQ(Cache.Writes, 1);
  const struct {
    const char* Step;
    std::function<void()> Before;
    bool Latest;
    bool Written;
    int32_t Version;
  } steps[] = {
      {"unchanged", [] {}, true, false, 3},
      {"changed, cached data accepted", [&] { C->DataVersion = 4; }, false, false, 3},
      {"changed, latest asked", [] {}, true, true, 4},
      {"again", [] {}, true, false, 4},
      {"another mask", [&] { Cache.Mask = "Code"; }, false, true, 4},
      {"the first mask overwrote nothing back", [&] { Cache.Mask = "*"; }, false, true, 4},
      {"invalidated, latest asked", [&] { Cache.InvalidateCollection(C); }, true, true, 4},
      {"invalidated, cached data accepted", [&] { Cache.InvalidateCollection(C); }, false, true, 4},
      {"refilled", [] {}, false, false, 4},
  };
  for (const auto& s : steps) {
    s.Before();
    const int writes = Cache.Writes;
    const TCollectionData d = Get(C, s.Latest);
    EXPECT_EQ(Cache.Writes - writes, s.Written ? 1 : 0) << s.Step;
    EXPECT_EQ(d.DataVersion, s.Version) << s.Step;
    EXPECT_FALSE(d.Data.empty()) << s.Step;
  }
  // A mask other than all properties is kept as the whole collection's.
  TCachedCollectionData slot;
  Cache.Mask = "Code";
  Get(C, true);
  ASSERT_TRUE(Cache.GetCachedData(kLatestVersionKey, C, slot));
  EXPECT_EQ(slot.Mask, "*,{Code}");
}

TEST_F(CollectionDataCacheTest, WhatIsNeverKept) {
  // A collection without a number, one item alone, and a disabled cache are
  // written on every request.
  TCodeItems* other = Make("UNNUMBERED");
  ASSERT_EQ(other->Number(), 0);
  Add(other, 1, 1);
  const struct {
    const char* What;
    std::function<TCollectionData()> Read;
    std::string Data;
  } cases[] = {
      {"collection 0", [&] { return Get(other, false); }, ObjectToNetString(other)},
      {"one item", [&] { return Get(C, false, 6); }, ObjectToNetString(C->FindItem(6))},
      {"disabled", [&] { Cache.Enabled = false; return Get(C, false); }, ObjectToNetString(C)},
  };
  for (const auto& c : cases) {
    const int writes = Cache.Writes;
    EXPECT_EQ(c.Read().Data, c.Data) << c.What;
    EXPECT_EQ(c.Read().Data, c.Data) << c.What;
    EXPECT_EQ(Cache.Writes - writes, 2) << c.What;
  }
  TCachedCollectionData slot;
  EXPECT_FALSE(Cache.GetCachedData(kLatestVersionKey, other, slot));
}

TEST_F(CollectionDataCacheTest, AFailedWriteIsReportedAndNothingIsKept) {
  Cache.Fail = true;
  EXPECT_EQ(ErrorOf([&] { Get(C, true); }), 458);
  // The collection is free again and the slot holds nothing to answer.
  Cache.Fail = false;
  EXPECT_EQ(Get(C, false).Data, ObjectToNetString(C));
  EXPECT_EQ(Cache.Writes, 2);
  // A missing item is no write at all.
  EXPECT_EQ(ErrorOf([&] { Get(C, true, 99); }), 406);
  EXPECT_EQ(Cache.Writes, 2);
}

TEST_F(CollectionDataCacheTest, KeysAndCollectionsByClientVersion) {
  RefManager().Classes().Register({177, "STATIONS177"});
  TCodeItems* late = Make("STATIONS177");
  ASSERT_EQ(late->Number(), 177);
  Cache.SecondCollections = {"PRICES"};
  TCodeItems* prices = Make("PRICES");
  const struct {
    std::string Version;
    TReferentCollection* Collection;
    std::vector<std::string> First;
    std::string Key;
  } keys[] = {
      {"", C, {}, "LatestVersion"},
      {"7.06.02.999", C, {}, "WithChildCollection"},
      {"7.06.03.000", C, {}, "LatestVersion"},
      {"7.06.02.999", C, {"22"}, "LatestVersion"},     // listed by number
      {"7.06.02.999", C, {"codes"}, "LatestVersion"},  // listed by name
      {"", prices, {}, ""},                            // the second list: never kept
  };
  for (const auto& k : keys) {
    Cache.FirstCollections = k.First;
    EXPECT_EQ(Cache.GetVersionKey(k.Version, k.Collection), k.Key) << k.Version << " " << k.Collection->Name();
  }
  const struct {
    std::string Version;
    TReferentCollection* Found;
  } numbers[] = {{"", late}, {"7.6.4.0", late}, {"7.6.3.999", nullptr}, {"7.5", nullptr}};
  for (const auto& n : numbers) EXPECT_EQ(Cache.GetCollectionByNumber(177, n.Version), n.Found) << n.Version;

  // The version list of a station answers for the caller's version.
  InitQV7CollectionDatasCache();
  late->DataVersion = 8;
  EXPECT_EQ(CollectionsVersionList("177,CODES", ""), "177=8,CODES=3");
  EXPECT_EQ(CollectionsVersionList("177,CODES", "7.6.3.0"), "177=70504,CODES=3");
  DoneQV7CollectionDatasCache();
}

TEST(RegisteredConnectsTest, AStationsVersionIsItsFirstEntrysAndEmptyWithout) {
  TRegisteredConnects& r = RegisteredConnects();
  r.Clear();
  int changes = 0;
  r.OnChange = [&] { ++changes; };
  EXPECT_EQ(ClientProgramVersion("ST01"), "");
  r.Add({"ST01", "7.4.21.100", 1});
  r.Add({"st01", "7.9", 2});
  r.Add({"ST02", "7.6", 3});
  EXPECT_EQ(ClientProgramVersion("st01"), "7.4.21.100");
  r.Remove(0);
  EXPECT_EQ(ClientProgramVersion("ST01"), "7.9");
  r.Remove(9);  // nothing there: no change
  EXPECT_EQ(r.Count(), 2u);
  r.Clear();
  EXPECT_EQ(changes, 5);
  r.OnChange = nullptr;
}

// Events of items above 254 in collections 5, 130 and 152 are sent to
// nobody while a registered client of a kind that takes events is older
// than the first version that reads them.
TEST_F(CollectionDataCacheTest, EventsOlderClientsWouldMisreadAreVoid) {
  TRegisteredConnects& r = RegisteredConnects();
  r.Clear();
  const struct {
    std::vector<TRegisteredConnect> Clients;
    uint8_t Kind;
    int32_t Collection, Ident;
    bool Void;
  } cases[] = {
      {{}, seItemModified, 130, 255, false},  // nobody registered: all current
      {{{"ST01", "7.4.21.100", 1}}, seItemModified, 130, 255, true},
      {{{"ST01", "7.4.21.100", 1}}, seItemModified, 130, 254, false},
      {{{"ST01", "7.4.21.100", 1}}, seItemDeleted, 7, 300, false},
      {{{"ST01", "7.4.21.100", 1}}, seItemChildAdded, 152, 300, false},
      {{{"ST01", "7.4.21.100", 5}}, seItemOtherModified, 5, 300, true},
      {{{"ST01", "7.4.21.100", 3}}, seItemModified, 130, 255, false},  // a kind without events
      {{{"ST01", "7.4.21.145", 2}, {"ST02", "7.9", 1}}, seItemBlobModified, 152, 999, false},
  };
  for (const auto& c : cases) {
    r.Clear();
    for (const TRegisteredConnect& e : c.Clients) r.Add(e);
    EXPECT_EQ(IsVoidEvent(c.Kind, c.Collection, c.Ident), c.Void)
        << int(c.Kind) << " " << c.Collection << " " << c.Ident;
  }
  // The synchroniser installed for collections sends a void event to nobody.
  RefManager().Classes().Register({130, "VOIDABLE"});
  TCodeItems* coll = Make("VOIDABLE");
  InstallNetSynchronizer({});
  std::unique_ptr<TRefSynchronizer> sync = DefaultSynchronizerClass(coll);
  UninstallNetSynchronizer();
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->ClassName(), "TQV7Synchronizer");
  r.Clear();
  r.Add({"ST01", "7.4.21.100", 1});
  std::string recipients;
  sync->GetEventRecipients(seItemModified, 255, recipients);
  EXPECT_EQ(recipients, kNoEventTargets);
  r.Clear();
  sync->GetEventRecipients(seItemModified, 255, recipients);
  EXPECT_NE(recipients, kNoEventTargets);
}

}  // namespace
}  // namespace qv::test
