#include <gtest/gtest.h>

#include "printdoc/memo/pdmemo.h"

namespace qv::printdoc {
namespace {

// Orders (Id, Waiter) and their lines (OrderId, Cat, Price, Qty, OrderTotal).
struct AggrFixture : ::testing::Test {
  TPDReport Report;
  TPDDataSource Source;
  TPDDocument* Doc = nullptr;
  TPDDataSet* Orders = nullptr;
  TPDDataSet* Lines = nullptr;

  void SetUp() override {
    auto orders = std::make_unique<TPDDataSet>();
    orders->SetName("Orders");
    orders->FieldDefs()->Add(vtInteger, "Id");
    orders->FieldDefs()->Add(vtString, "Waiter");
    const char* waiters[] = {"Ann", "Bob", "Ann", "Cid", "Bob"};
    orders->SetRawRecCount(5);
    for (int i = 0; i < 5; ++i) {
      orders->SetValue(i, 0, VarType::Integer(i + 1));
      orders->SetValue(i, 1, VarType::Str(waiters[i]));
    }
    orders->Open();
    Orders = Source.AddDataSet(std::move(orders));

    auto lines = std::make_unique<TPDDataSet>();
    lines->SetName("Lines");
    lines->FieldDefs()->Add(vtInteger, "OrderId");
    lines->FieldDefs()->Add(vtString, "Cat");
    lines->FieldDefs()->Add(vtFrac, "Price");
    lines->FieldDefs()->Add(vtInteger, "Qty");
    lines->FieldDefs()->Add(vtFrac, "OrderTotal");
    struct L {
      int Order;
      const char* Cat;
      int64_t Price, Qty, Total;
    } rows[] = {{1, "Tea", 1500000, 2, 4500000},   {1, "Cake", 3000000, 1, 4500000}, {2, "Tea", 1500000, 1, 1500000},
                {3, "Tea", 1500000, 3, 7000000},   {3, "Soup", 5500000, 1, 7000000}};
    lines->SetRawRecCount(5);
    for (int i = 0; i < 5; ++i) {
      lines->SetValue(i, 0, VarType::Integer(rows[i].Order));
      lines->SetValue(i, 1, VarType::Str(rows[i].Cat));
      lines->SetValue(i, 2, VarType::Frac(rows[i].Price));
      lines->SetValue(i, 3, VarType::Integer(rows[i].Qty));
      lines->SetValue(i, 4, VarType::Frac(rows[i].Total));
    }
    lines->Open();
    Lines = Source.AddDataSet(std::move(lines));
    Report.SetDataSource(&Source);
    Doc = new TPDDocument(&Report);
  }

  // A band over the data set with memos in its header (row 1), body (row 2)
  // and footer (row 3).
  TPDBand* Band(const std::string& dsName, const std::string& header, const std::string& body = "",
                const std::string& footer = "") {
    auto* band = new TPDBand(Doc);
    band->ResizeSection(band->Header(), 2);
    band->ResizeSection(band->Footer(), 2);
    band->SetDataSetName(dsName);
    const std::string texts[] = {header, body, footer};
    for (int i = 0; i < 3; ++i) {
      if (texts[i].empty()) continue;
      auto* m = new TPDMemo(band);
      m->SetTop(i == 0 ? 1 : i == 1 ? band->Header()->GetSize() : band->GetHeight() - 1);
      m->Content()->SetText(texts[i]);
    }
    RegisterBandAggregates(*band);
    Report.RunningBand = band;
    return band;
  }
  // The memo of a section: 1 header, 2 body, 3 footer.
  TPDMemo* MemoAt(TPDBand* band, int section) {
    for (TPDObject* c : band->Children())
      if (band->SectionKindOfRow(c->GetTop()) == section - 1) return static_cast<TPDMemo*>(c);
    return nullptr;
  }
  std::string Text(TPDBand* band, int section) {
    TPDMemo* m = MemoAt(band, section);
    return ExpandLine(*m, m->Content()->Get(0));
  }
};

TEST_F(AggrFixture, CallsParseIntoKindsAndFields) {
  struct Case {
    const char* Text;
    bool Ok;
    int Kind;
    const char* Field;
    const char* Field2;
    const char* Cond;
  } cases[] = {
      {"SUM(Price)", true, akSum, "Price", "", ""},
      {"lines.count(*)", true, akCount, "*", "", ""},
      {"SUM(OrderId,OrderTotal)", true, akSumDistinct, "OrderId", "OrderTotal", ""},
      {"SUMIF(Price;Qty>1)", true, akSumIf, "Price", "", "Qty>1"},
      {"SUMIF(OrderId,OrderTotal;Qty>1)", true, akSumDistinctIf, "OrderId", "OrderTotal", "Qty>1"},
      {"COUNTIF(Cat;Cat=Tea)", true, akCountIf, "Cat", "", "Cat=Tea"},
      {"SUMIF(Price)", false, 0, "", "", ""},          // no condition
      {"SUMIF(Price;Nope>1)", false, 0, "", "", ""},   // a condition the data set cannot parse
      {"COUNTIF(Qty;Qty<>-)", false, 0, "", "", ""},   // a value the field cannot read
      {"SUM(Price,Nope)", false, 0, "", "", ""},       // the second field is no field
      {"AVG(Price)", false, 0, "", "", ""},
      {"SUM(Price)+1", false, 0, "", "", ""},
      {"SUM()", false, 0, "", "", ""},
      {"Price", false, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string cond, f2, f;
    int kind = 0;
    ASSERT_EQ(ParseAggregate(Report, c.Text, Lines, cond, f2, f, kind), c.Ok) << c.Text;
    if (!c.Ok) continue;
    EXPECT_EQ(kind, c.Kind) << c.Text;
    EXPECT_EQ(f, c.Field) << c.Text;
    EXPECT_EQ(f2, c.Field2) << c.Text;
    EXPECT_EQ(cond, c.Cond) << c.Text;
  }
}

TEST_F(AggrFixture, OneDefinitionPerCallAndSection) {
  TPDBand* band = Band("Lines", "[SUM(Price)] [sum(price)]", "[SUM(Price)] [Qty]", "[COUNT(Cat)]");
  ASSERT_EQ(band->Aggregates().Count(), 3);
  EXPECT_EQ(band->Aggregates().Items(0)->Section, asHeader);
  EXPECT_EQ(band->Aggregates().Items(1)->Section, asBody);
  EXPECT_EQ(band->Aggregates().Items(2)->Section, asFooter);
  // A call the band holds for another section only is an error there.
  VarType v;
  GetAggregate(band->Aggregates(), asFooter, "SUM(Price)", v);
  EXPECT_EQ(ValueToText(v), "Error!");
}

TEST_F(AggrFixture, CountStarInAGroupedHeaderIsTheGroupSize) {
  Lines->Group("Cat");
  TPDBand* band = Band("Lines", "[COUNT(*)]");
  band->FGroupFields = "Cat";
  ComputeAggregates(*band, 0);
  EXPECT_EQ(Text(band, 1), "3");  // Tea
  Lines->Next();
  ComputeAggregates(*band, 0);
  EXPECT_EQ(Text(band, 1), "1");  // Cake
}

TEST_F(AggrFixture, CountOfAMasterFieldCountsDistinctValues) {
  TPDBand* band = Band("Orders", "", "", "[COUNT(Waiter)] of [COUNT(*)]");
  ComputeAggregates(*band, 2);
  EXPECT_EQ(Text(band, 3), "3 of 5");
}

TEST_F(AggrFixture, DetailSumPerMasterRecord) {
  TPDBand* band = Band("Lines", "", "", "[SUM(Price)]|[SUM(Qty)]|[SUMIF(Price;Qty>1)]|[COUNTIF(Cat;Cat=Tea)]");
  band->LinkNames = "OrderId";
  int calls = 0;
  SetPDProgressHook([&](int32_t, int32_t) { ++calls; });
  const char* expected[] = {"4.50|3|1.50|1", "1.50|1|0.00|1", "7.00|4|1.50|1"};
  for (int order = 1; order <= 3; ++order) {
    // The run restricts the detail data set to the lines of the master record.
    band->LinkValues = std::to_string(order);
    Lines->Filter({}, "OrderId=" + std::to_string(order), nullptr, nullptr);
    ComputeAggregates(*band, 2);
    EXPECT_EQ(Text(band, 3), expected[order - 1]) << order;
  }
  // Accumulated once per definition (four of them, five lines each: one
  // progress call apiece), summed from the keys afterwards.
  EXPECT_EQ(calls, 4);
  SetPDProgressHook(nullptr);
}

TEST_F(AggrFixture, TwoFieldSumCountsARepeatedFirstValueOnce) {
  TPDBand* band = Band("Lines", "", "", "[SUM(OrderId,OrderTotal)]");
  ComputeAggregates(*band, 2);
  EXPECT_EQ(Text(band, 3), "13.00");
}

TEST_F(AggrFixture, MissingAggregateAndMissingSecondField) {
  TPDBand* band = Band("Lines", "", "[Qty]", "[SUM(Price)]");
  // The body memo asks for a call the band does not hold.
  TPDMemo* m = MemoAt(band, 2);
  EXPECT_EQ(ExpandLine(*m, "[SUM(Qty)]"), "Error!");
  // A second field the data set lost stops the stage's remaining aggregates:
  // put a broken definition before the footer's sum.
  auto broken = std::make_unique<TAggrDef>();
  broken->Name = "SUM(OrderId,Gone)";
  broken->Kind = akSumDistinct;
  broken->Section = asFooter;
  broken->Field = "OrderId";
  broken->Field2 = "Gone";
  TAggrList& list = band->Aggregates();
  auto sum = std::make_unique<TAggrDef>(*list.Items(0));
  list.Clear();
  list.Add(std::move(broken));
  list.Add(std::move(sum));
  ComputeAggregates(*band, 2);
  EXPECT_EQ(Text(band, 3), "0");
}

}  // namespace
}  // namespace qv::printdoc
