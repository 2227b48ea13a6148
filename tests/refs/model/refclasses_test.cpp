#include "refs/model/refclasses.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv
