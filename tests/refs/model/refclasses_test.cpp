#include "refs/model/refclasses.h"

#include <gtest/gtest.h>

#include "refs/model/refmanager.h"
#include "refs/reftest_fixture.h"

namespace qv {
namespace {

class RefClassesTest : public RefsTest {};

TEST_F(RefClassesTest, RowsAnswerNumberAndTableBothWays) {
  TRefClassRegistry r;
  r.Register({21, "PRICES"});
  r.Register({22, "CODES"});
  r.Register({0, "PRINTERS"});
  EXPECT_EQ(r.TableOf(21), "PRICES");
  EXPECT_EQ(r.TableOf(23), "");
  EXPECT_EQ(r.NumberOf("prices"), 21);      // names compare case-insensitively
  EXPECT_EQ(r.NumberOf("PRINTERS"), 0);     // declared without a number
  ASSERT_TRUE(r.ByTable("printers"));
  EXPECT_EQ(r.ByTable("printers")->Table, "PRINTERS");
  EXPECT_FALSE(r.ByTable("NOTHING"));
  std::vector<std::string> tables;
  for (const TRefClassRow& row : r.Rows()) tables.push_back(row.Table);
  EXPECT_EQ(tables, (std::vector<std::string>{"PRICES", "CODES", "PRINTERS"}));
}

TEST_F(RefClassesTest, ALaterRowReplacesAndTheLowestNumberWins) {
  TRefClassRegistry r;
  r.Register({40, "SYNCDATA"});
  r.Register({30, "SYNCDATA"});
  EXPECT_EQ(r.NumberOf("SYNCDATA"), 30);
  r.Register({30, "OTHER"});  // same number: replaced
  EXPECT_EQ(r.TableOf(30), "OTHER");
  EXPECT_EQ(r.NumberOf("SYNCDATA"), 40);
  r.Register({0, "PRINTERS", TReferentItem::ClassInfo()});
  r.Register({0, "printers"});  // same table without a number: replaced
  EXPECT_EQ(r.Rows().size(), 3u);
  EXPECT_EQ(r.ByTable("PRINTERS")->ItemClass, nullptr);
  r.Clear();
  EXPECT_TRUE(r.Rows().empty());
}

TEST_F(RefClassesTest, NumbersOutsideTheFixedRangeAreRefused) {
  TRefClassRegistry r;
  for (int n : {256, -1}) EXPECT_EQ(ErrorOf([&] { r.Register({n, "X"}); }), 383) << n;
  EXPECT_TRUE(r.Rows().empty());
}

TEST_F(RefClassesTest, TheManagersRowsNumberCollectionsAndTheCacheForgetsOnlyItsOwn) {
  RefManager().Classes().Register(QV_REF_CLASS(30, "ITEMS", TCodeItem, TCodeItems));
  TCodeItems* items = Make("items");
  TCodeItems* prices = Make("PRICES");  // the fixture's row 21
  EXPECT_EQ(items->Number(), 30);
  EXPECT_EQ(GetReferenceByNumber(30, false, true), items);
  TRefNumberCache& cache = RefManager().ByNumber();
  EXPECT_EQ(cache.Get(30), items);
  cache.Put(31, items);
  cache.Put(21, prices);
  cache.Drop(21, items);  // 21 holds another collection
  EXPECT_EQ(cache.Get(21), prices);
  items->Empty();  // forgets every number that holds it
  EXPECT_EQ(cache.Get(30), nullptr);
  EXPECT_EQ(cache.Get(31), nullptr);
  EXPECT_EQ(cache.Get(21), prices);
  cache.Put(21, nullptr);
  EXPECT_EQ(cache.Get(21), nullptr);
}

// The fixed numbers are read without the lock, the others under it: each
// edge of the two keeps what it was given, forgets what it is told to, and
// Clear forgets both kinds.
TEST_F(RefClassesTest, TheNumberCacheAtTheEdgesOfTheFixedNumbers) {
  TCodeItems* items = Make("items");
  TCodeItems* other = Make("other");
  TRefNumberCache& cache = RefManager().ByNumber();
  for (int32_t number : {-1, 0, 255, 256, 100000}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(cache.Get(number), nullptr);
    cache.Put(number, items);
    EXPECT_EQ(cache.Get(number), items);
    cache.Drop(number, other);  // holds another collection: kept
    EXPECT_EQ(cache.Get(number), items);
    cache.Drop(number, items);
    EXPECT_EQ(cache.Get(number), nullptr);
    cache.Put(number, other);
    cache.DropAll(items);
    EXPECT_EQ(cache.Get(number), other);
    cache.Clear();
    EXPECT_EQ(cache.Get(number), nullptr);
  }
}

}  // namespace
}  // namespace qv
