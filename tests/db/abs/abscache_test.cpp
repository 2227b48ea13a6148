// The in-memory table cache: the due rule, the queue entries it takes and
// keeps, mirroring into the file by the sort-index key with the version
// record, failed writes and the write thread driven by the process clock.
#include "db/abs/abscache.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "db/abs/abs_fixture.h"
#include "platform/clock.h"

namespace qv {
namespace {

TEST(ABSCacheDueRule, ComparesTheFourteenDigitStamps) {
  struct Case {
    int64_t stamp, now;
    bool due;
  } cases[] = {
      {20261212120030, 20261212120040, false}, {20261212120030, 20261212120041, true},
      {20261212120055, 20261212120059, false}, {20261212120055, 20261212120100, true},  // +41 at the minute
  };
  for (auto& c : cases) EXPECT_EQ(TABSMemoryCache::IsDue(c.stamp, c.now), c.due) << c.stamp << " at " << c.now;
}

class ABSCache : public dbtest::ABSFixture {
 protected:
  void SetUp() override {
    ABSFixture::SetUp();
    Open("shop", "shop.abs");
    Exec("shop", "CREATE TABLE ITEMS (ID INTEGER, NAME VARCHAR(20))");
    Exec("shop", "CREATE TABLE UPDATEVERSIONS (TABLENAME VARCHAR(40), TABLEVERS INTEGER)");
    for (int id : {1, 2, 3}) Exec("shop", "INSERT INTO ITEMS VALUES (:ID, 'old')", {VarRecInt(id)});
    TIntfPtr<IDataSetLnk> t = E().openTable("shop", "ITEMS");
    E().setTableIndexFields("shop", t->GetDataSet(), "ID");
  }
  // A stamp that is long due.
  static std::string Due(int version) { return "20000101000000." + std::to_string(version); }
  // Fills the in-memory table with rows (id, name) for every table id.
  void Rows(std::vector<std::pair<int, std::string>> rows) {
    Cache.SetCopyProc([this, rows](const std::string& id, TMemTable& t) {
      Copied.push_back(id);
      t.FieldDefs().Add("ID", ftInteger);
      t.FieldDefs().Add("NAME", ftString, 20);
      t.Open();
      for (auto& [i, n] : rows) {
        t.Append();
        t.FieldByNameDB("ID")->SetAsInteger(i);
        t.FieldByNameDB("NAME")->SetAsString(n);
        t.Post();
      }
    });
  }
  TABSMemoryCache Cache{false};
  std::vector<std::string> Copied;
};

TEST_F(ABSCache, MirrorsTheTableByItsSortIndexAndRecordsTheVersion) {
  EXPECT_FALSE(Cache.WriteDueChange());  // an empty queue writes nothing
  Rows({{2, "changed"}, {3, "old"}, {4, "new"}});
  Cache.PutChange("shop.ITEMS", Due(7));
  EXPECT_TRUE(Cache.WriteDueChange());
  EXPECT_EQ(Column("shop", "SELECT ID || NAME FROM ITEMS ORDER BY ID"), "2changed,3old,4new");
  EXPECT_EQ(Column("shop", "SELECT TABLENAME || '=' || TABLEVERS FROM UPDATEVERSIONS"), "ITEMS=7");
  EXPECT_EQ(Cache.QueueText(), "");
  // The next version updates the row of the table.
  Rows({});
  Cache.PutChange("shop.ITEMS", Due(8));
  EXPECT_TRUE(Cache.WriteDueChange());
  EXPECT_EQ(Column("shop", "SELECT COUNT(*) FROM ITEMS"), "0");
  EXPECT_EQ(Column("shop", "SELECT TABLENAME || '=' || TABLEVERS FROM UPDATEVERSIONS"), "ITEMS=8");
  EXPECT_EQ(Copied, (std::vector<std::string>{"shop.ITEMS", "shop.ITEMS"}));
}

TEST_F(ABSCache, KeepsEntriesThatAreNotDueOrNotOfTheFormat) {
  platform::TScopedManualClock clock;
  Rows({{1, "x"}});
  const std::string now = std::to_string(TABSMemoryCache::NowStamp());
  Cache.PutChange("shop.NOPOINT", "20000101000000");
  Cache.PutChange("shop.TWOPOINTS", "20000101000000.1.2");
  Cache.PutChange("shop.ITEMS", now + ".3");
  EXPECT_FALSE(Cache.WriteDueChange());
  clock.Advance(10 * 1000);
  EXPECT_FALSE(Cache.WriteDueChange());  // ten seconds later: not yet
  clock.Advance(1000);
  EXPECT_TRUE(Cache.WriteDueChange());
  EXPECT_EQ(Cache.QueueText(), "shop.NOPOINT=20000101000000\r\nshop.TWOPOINTS=20000101000000.1.2\r\n");
  EXPECT_FALSE(Cache.WriteDueChange());
  EXPECT_EQ(Copied.size(), 1u);
}

TEST_F(ABSCache, FailedWritesMoveToTheTailAndNewerChangesStay) {
  // Without a copy procedure every due entry fails and cycles through the tail.
  Cache.PutChange("shop.A", Due(1));
  Cache.PutChange("shop.B", Due(2));
  EXPECT_TRUE(Cache.WriteDueChange());
  EXPECT_EQ(Cache.QueueText(), "shop.B=" + Due(2) + "\r\nshop.A=" + Due(1) + "\r\n");
  // A table that is missing fails at the write and goes behind the others.
  Rows({{1, "x"}});
  Cache.PutChange("shop.ITEMS", Due(3));
  EXPECT_TRUE(Cache.WriteDueChange());  // B
  EXPECT_EQ(Copied, std::vector<std::string>{"shop.B"});
  EXPECT_EQ(Cache.QueueText(), "shop.A=" + Due(1) + "\r\nshop.ITEMS=" + Due(3) + "\r\nshop.B=" + Due(2) + "\r\n");

  // A change that arrives while its table is written keeps the entry with the new value.
  TABSMemoryCache cache(false);
  cache.SetCopyProc([&](const std::string& id, TMemTable& t) {
    cache.PutChange(id, Due(5));
    t.FieldDefs().Add("ID", ftInteger);
    t.Open();
  });
  cache.PutChange("shop.ITEMS", Due(4));
  EXPECT_TRUE(cache.WriteDueChange());
  EXPECT_EQ(cache.QueueText(), "shop.ITEMS=" + Due(5) + "\r\n");
  EXPECT_EQ(Column("shop", "SELECT TABLEVERS FROM UPDATEVERSIONS"), "4");
}

TEST_F(ABSCache, AMissingVersionTableStillCountsAsWritten) {
  Exec("shop", "DROP TABLE UPDATEVERSIONS");
  Rows({{9, "nine"}});
  Cache.PutChange("shop.ITEMS", Due(1));
  EXPECT_TRUE(Cache.WriteDueChange());
  EXPECT_EQ(Cache.QueueText(), "");
  EXPECT_EQ(Column("shop", "SELECT ID FROM ITEMS"), "9");
}

TEST_F(ABSCache, TheThreadWritesEveryPeriodOfTheClockAndStopsCleanly) {
  platform::TScopedManualClock clock;
  {
    TABSMemoryCache idle(true);  // an idle thread stops at once
  }
  std::atomic<int> copies{0};
  TABSMemoryCache cache(true);
  cache.SetCopyProc([&](const std::string&, TMemTable& t) {
    t.FieldDefs().Add("ID", ftInteger);
    t.Open();
    ++copies;
  });
  cache.PutChange("shop.ITEMS", Due(1));
  // Each move of the clock by a period lets the thread pass once; bounded.
  for (int i = 0; i < 2000 && copies == 0; ++i) {
    clock.Advance(TCacheWriteThread::kPeriodMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(copies.load(), 1);
  for (int i = 0; i < 2000 && cache.QueueText() != ""; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(cache.QueueText(), "");
  cache.StopThread();
  cache.PutChange("shop.ITEMS", Due(2));
  clock.Advance(10 * TCacheWriteThread::kPeriodMs);
  EXPECT_EQ(copies.load(), 1);  // a stopped thread writes nothing more
}

}  // namespace
}  // namespace qv
