// The server synchronisation records (collection 172) and the lookup of an
// item's record.
#include "refs/items/syncdatas.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "refs/reftest_fixture.h"

namespace qv {
namespace {

// The catalogue's record class, declared as the catalogue declares it.
class TServerSyncRecord : public TReferentItem, public IServerSyncRecord {
  QV_CLASS_INLINE(TServerSyncRecord, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int16_t GetLinkedRefNo() const override { return RefNo; }
  int32_t GetLinkedIdent() const override { return ObjIdent; }
  // Both fields are needed to name the linked item, because idents repeat from one collection to
  // another.
  int16_t RefNo = 0;
  int32_t ObjIdent = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(RefNo, RefNo, RefNo);
    QV_PROP(ObjIdent, ObjIdent, ObjIdent);
  }
};

class SyncDatasTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    RefManager().Classes().Register({kServerSyncDatasRefNo, "SERVERSYNCDATA"});
  }
  // Kept out of SetUp so that a test can first look up an item while no record collection exists.
  // The item class is set before records are added, since Link casts what AddNew returns to
  // TServerSyncRecord.
  TServerSyncDatas* MakeRecords() {
    auto* c = new TServerSyncDatas();
    c->SetItemClass(TServerSyncRecord::ClassInfo());
    c->SetName("SERVERSYNCDATA");
    c->SetLoaded(true);
    return c;
  }
  static void Link(TServerSyncDatas* c, int32_t ident, int16_t refNo, int32_t obj) {
    auto* r = static_cast<TServerSyncRecord*>(c->AddNew(ident));
    r->RefNo = refNo;
    r->ObjIdent = obj;
  }
};

TEST_F(SyncDatasTest, FindsTheFirstRecordThatLinksToTheItem) {
  TCodeItems* prices = Make("PRICES");  // collection 21
  TCodeItem* price = Add(prices, 5, 50);
  TCodeItem* other = Add(prices, 6, 60);
  TCodeItem free(5);  // outside any collection: collection number 0
  // Nothing registered for 172 yet.
  EXPECT_EQ(TServerSyncDatas::FindForItem(price), nullptr);
  EXPECT_EQ(GetServerSyncDataIdent(price), 0);

  TServerSyncDatas* records = MakeRecords();
  EXPECT_EQ(records->MaxIdent(), std::numeric_limits<int32_t>::max());
  // Records 30 and 20 both link to price, item 5 of collection 21. They are added out of order on
  // purpose: the lookup goes by ident, so 20 wins although 30 came first.
  Link(records, 30, 21, 5);
  Link(records, 10, 22, 5);  // same ident, other collection
  Link(records, 20, 21, 5);  // first in index order
  // Links to ident 5 in collection number 0, which is exactly what the free item reports, so the
  // free item finds record 40.
  Link(records, 40, 0, 5);
  struct {
    TReferentItem* item;
    int32_t expected;
  } cases[] = {{price, 20}, {other, 0}, {&free, 40}, {nullptr, 0}};
  for (auto& c : cases) EXPECT_EQ(GetServerSyncDataIdent(c.item), c.expected) << c.expected;
  EXPECT_EQ(TServerSyncDatas::FindForItem(price), records->FindItem(20));
}

TEST_F(SyncDatasTest, KeepsItsNameWhileLoadingAndStoresUnderTheStandardName) {
  TServerSyncDatas* records = MakeRecords();
  std::string table;
  records->GetTableName(table);
  EXPECT_EQ(table, "SERVERSYNCDATA");
  records->SetLoading(true);
  records->SetName("RENAMED");  // a name read from a stream
  // A name set while loading is ignored, so the collection stays under its registered name.
  EXPECT_EQ(records->Name(), "SERVERSYNCDATA");
  records->SetLoading(false);
  // The number now belongs to another name; once loading is over the collection takes that name
  // and is found by the number.
  RefManager().Classes().Register({kServerSyncDatasRefNo, "SYNCDATA"});
  records->SetName("SYNCDATA");
  EXPECT_EQ(records->Name(), "SYNCDATA");
  EXPECT_EQ(FindReferenceByNumber(kServerSyncDatasRefNo), records);
}

}  // namespace
}  // namespace qv
