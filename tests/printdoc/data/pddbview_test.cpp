#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/object/sysutils.h"
#include "printdoc/data/pddb.h"

namespace qv::printdoc {
namespace {

// Lines: Name (text), Price (fixed point), Qty (integer), in stored order.
struct Line {
  const char* name;
  int64_t price;
  int64_t qty;
};

void Fill(TPDDataSet& ds, std::initializer_list<Line> lines) {
  ds.SetName("Lines");
  ds.FieldDefs()->Add(vtString, "Name");
  ds.FieldDefs()->Add(vtFrac, "Price");
  ds.FieldDefs()->Add(vtInteger, "Qty");
  ds.SetRawRecCount(int32_t(lines.size()));
  int r = 0;
  for (const Line& l : lines) {
    ds.SetValue(r, 0, VarType::Str(l.name));
    ds.SetValue(r, 1, VarType::Frac(l.price));
    ds.SetValue(r, 2, VarType::Integer(l.qty));
    ++r;
  }
}

// The stored record numbers of the view, in view order.
std::vector<int> View(const TPDDataSet& ds) {
  std::vector<int> out;
  for (int p = 0; p < ds.RecCount(); ++p) out.push_back(int(ds.GetValue(p, -2).Number));
  return out;
}

using V = std::vector<int>;

TEST(PDDataSetView, ParseCondition) {
  TPDDataSet ds;
  Fill(ds, {});
  struct Case {
    const char* item;
    int op;
    int field;
    const char* value;
  } cases[] = {
      {"Price=>100", opGreaterEq, 1, "100.00"}, {"Price=<1", opLessEq, 1, "1.00"}, {"Price<=1", opLessEq, 1, "1.00"},
      {"Price<>1", opNotEqual, 1, "1.00"},      {"Price<1", opLess, 1, "1.00"},    {"Price>1", opGreater, 1, "1.00"},
      {" Qty = 7 ", opEqual, 2, "7"},            {"Price=", opEqual, 1, ""},         {"Nope=1", 0, -1, ""},
      {"Name", 0, -1, ""},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.item) + ";Qty=1";
    std::string_view rest = text;
    int op, field;
    VarType value;
    ds.ParseCondition(rest, op, value, field);
    EXPECT_EQ(field, c.field) << c.item;
    if (field >= 0) {
      EXPECT_EQ(op, c.op) << c.item;
      EXPECT_EQ(ValueToText(value), c.value) << c.item;
    }
    EXPECT_EQ(rest, "Qty=1");
  }
}

TEST(PDDataSetView, FilterByConditions) {
  TPDDataSet ds;
  Fill(ds, {{"a", 50000000, 1}, {"b", 100000000, 2}, {"c", 150000000, 3}, {"d", 99999999, 4}});
  ds.Filter({}, "Price=>100", nullptr, nullptr);
  EXPECT_EQ(View(ds), (V{1, 2}));
  ds.Filter({}, "Price=>100;Qty<3;Nope=1", nullptr, nullptr);
  EXPECT_EQ(View(ds), (V{1}));
  ds.Filter({}, "Name=B", nullptr, nullptr);  // texts ignore case
  EXPECT_EQ(View(ds), (V{1}));
  ds.Filter({}, "", nullptr, nullptr);
  EXPECT_EQ(View(ds), (V{0, 1, 2, 3}));

  // "Price=" keeps the records whose value is the empty value.
  ds.SetValue(3, 1, VarType());
  ds.Filter({}, "Price=", nullptr, nullptr);
  EXPECT_EQ(View(ds), (V{3}));
}

// The conditions come from a layout: a list of two million items (most of
// them naming no field) is read in one pass, each item taken off a view of
// the rest; copying the rest for each item would take terabytes.
TEST(PDDataSetView, ALongConditionFiltersInOnePass) {
  TPDDataSet ds;
  Fill(ds, {{"a", 50000000, 1}, {"b", 100000000, 2}, {"c", 150000000, 3}, {"d", 99999999, 4}});
  std::string condition = "Price=>100;";
  for (int i = 0; i < 2000000; ++i) condition += i % 1000 ? "x;" : "Qty<4;";
  condition += "Qty<3";
  ds.Filter({}, condition, nullptr, nullptr);
  EXPECT_EQ(View(ds), (V{1}));
}

TEST(PDDataSetView, FilterProceduresThenConditions) {
  TPDDataSet ds;
  Fill(ds, {{"a", 1000000, 1}, {"b", 2000000, 2}, {"c", 3000000, 3}, {"d", 4000000, 4}});
  std::vector<std::string> calls;
  auto evaluator = [&](void* data, const std::string& proc, VarType& result) {
    auto* set = static_cast<TPDDataSet*>(data);
    calls.push_back(proc);
    int64_t qty = set->GetCurrentValue(2).Number;
    if (proc == "Even") result = VarType::Str(qty % 2 == 0 ? "1" : "0");  // a text "0" reads false
    else result = VarType::Boolean(qty > 1);
  };
  ds.Filter({"Even", "", "Big"}, "Qty<4", evaluator, &ds);
  EXPECT_EQ(View(ds), (V{1}));
  // The first false ends a record's test.
  EXPECT_EQ(calls, (std::vector<std::string>{"Even", "Even", "Big", "Even", "Even", "Big"}));
  ds.Filter({"Even"}, "", nullptr, nullptr);  // no evaluator: no procedure test
  EXPECT_EQ(ds.RecCount(), 4);
}

TEST(PDDataSetView, SortKeepsStoredOrderAmongEquals) {
  TPDDataSet ds;
  Fill(ds, {{"a", 5000000, 1}, {"b", 7000000, 2}, {"c", 5000000, 3}, {"d", 7000000, 4}, {"e", 1000000, 5}});
  ds.Sort("Nope;Price DESC", false);
  EXPECT_EQ(View(ds), (V{1, 3, 0, 2, 4}));
  ds.Sort("Price", false);
  EXPECT_EQ(View(ds), (V{4, 0, 2, 1, 3}));
  ds.Sort("Price desc;Name DESC", false);
  EXPECT_EQ(View(ds), (V{3, 1, 2, 0, 4}));
  ds.Sort("", false);
  ds.Sort(";", false);
  EXPECT_EQ(View(ds), (V{3, 1, 2, 0, 4}));
}

TEST(PDDataSetView, SortTextsIgnoringCaseAndMovingRecords) {
  TPDDataSet ds;
  Fill(ds, {{"b", 0, 1}, {"A", 0, 2}, {"c", 0, 3}, {"a", 0, 4}});
  ds.Sort("Name", false);
  EXPECT_EQ(View(ds), (V{1, 3, 0, 2}));
  ds.ResetView();
  ds.Sort("Qty DESC", true);
  // The records themselves moved; the order stays the identity.
  EXPECT_EQ(View(ds), (V{0, 1, 2, 3}));
  EXPECT_EQ(ds.RawValue(0, 2).Number, 4);
  EXPECT_EQ(ds.RawValue(0, 0).Text, "a");
  EXPECT_EQ(ds.RawValue(3, 0).Text, "b");
}

TEST(PDDataSetView, SortsLargeViewsWithoutDeepRecursion) {
  TPDDataSet ds;
  ds.FieldDefs()->Add(vtInteger, "K");
  const int n = 20000;
  ds.SetRawRecCount(n);
  for (int r = 0; r < n; ++r) ds.SetValue(r, 0, VarType::Integer(r % 7));
  ds.Sort("K DESC", false);
  for (int p = 1; p < n; ++p) {
    int64_t a = ds.GetValue(p - 1, 0).Number, b = ds.GetValue(p, 0).Number;
    ASSERT_GE(a, b);
    if (a == b) {
      ASSERT_LT(ds.GetValue(p - 1, -2).Number, ds.GetValue(p, -2).Number);
    }
  }
}

// The keys come from a layout: a list of 50,000 of them sorts as the first
// few decide, its runs of equals in a list of their own, not in the stack.
TEST(PDDataSetView, ALongListOfSortKeysSortsWithoutDeepRecursion) {
  TPDDataSet ds;
  Fill(ds, {{"b", 0, 1}, {"a", 0, 2}, {"b", 0, 0}, {"a", 0, 2}});
  std::string keys = "Name;Qty DESC;";
  for (int i = 0; i < 50000; ++i) keys += i % 2 ? "Price;" : "Name;";
  ds.Sort(keys, false);
  EXPECT_EQ(View(ds), (V{1, 3, 0, 2}));
}

TEST(PDDataSetView, GroupMergesEqualKeys) {
  TPDDataSet ds;
  Fill(ds, {{"a", 1500000, 1}, {"b", 2500000, 2}, {"a", 1000000, 3}, {"x", 0, 9}});
  ds.SetValue(3, 0, VarType::Str("a"));
  ds.SetValue(3, 1, VarType::Frac(1500000));
  ds.SetValue(3, 2, VarType::Integer(1));
  // Key Price: records 0 and 3 share 1.5.
  TPDDataSet copy;
  copy.Assign(&ds);
  copy.Group("Price");
  EXPECT_TRUE(copy.IsGrouped());
  ASSERT_EQ(copy.RecCount(), 3);
  EXPECT_EQ(copy.GetValue(0, 0).Text, "a");  // equal texts stay one
  EXPECT_EQ(copy.GetValue(0, 2).Number, 2);
  EXPECT_EQ(copy.GroupCount(0), 2);
  EXPECT_EQ(copy.GetValue(2, 1).Number, 1000000);

  // Three records with one key whose texts are a, b and a.
  TPDDataSet three;
  Fill(three, {{"a", 1000000, 1}, {"b", 2000000, 1}, {"a", 3000000, 1}});
  three.Group(" Qty ");
  ASSERT_EQ(three.RecCount(), 1);
  EXPECT_EQ(three.GetValue(0, 0).Text, "a,b,a");
  EXPECT_EQ(three.GetValue(0, 1).Number, 6000000);
  EXPECT_EQ(three.GroupCount(0), 3);
}

TEST(PDDataSetView, GroupNeedsTheViewInStoredOrder) {
  TPDDataSet ds;
  Fill(ds, {{"a", 1000000, 1}, {"b", 2000000, 2}, {"c", 3000000, 3}});
  ds.Sort("Qty DESC", false);
  try {
    ds.Group("Name");
    ADD_FAILURE();
  } catch (const EPDDataError& e) {
    EXPECT_EQ(e.Message(), "Dataset \"Lines\"");
  }
}

TEST(PDDataSetView, ReferencePaths) {
  TPDDataSet ds;
  ds.SetName("Lines");
  ds.SetInternalName("Lines");
  ds.FieldDefs()->Add(vtInteger, "Dish", "", 5);
  ds.FieldDefs()->Add(vtInteger, "Qty");
  ds.SetRawRecCount(1);
  ds.SetValue(0, 0, VarType::Integer(101));
  ds.Open();

  // No hooks: nothing follows a path.
  EXPECT_FALSE(ds.IsReferencePath("Dish.Name"));
  EXPECT_EQ(ds.GetReferencePathText("Dish.Name"), "Error!");
  EXPECT_EQ(ds.GetReferencePathKind("Dish.Name"), nullptr);

  TPDReferenceHooks saved = PDReferenceHooks();
  TPDReferenceHooks hooks;
  hooks.PathTest = [](int32_t col, const std::string& path) { return col == 5 && path == "Category.Name"; };
  hooks.PathText = [](int32_t col, int32_t ident, const std::string& path) {
    return std::to_string(col) + "/" + std::to_string(ident) + "/" + path;
  };
  hooks.PathKind = [](int32_t, const std::string&) { return TypeInfo<std::string>(); };
  SetPDReferenceHooks(hooks);
  EXPECT_TRUE(ds.IsReferencePath("Dish.Category.Name"));
  EXPECT_TRUE(ds.IsReferencePath("lines.Dish.Category.Name"));
  EXPECT_FALSE(ds.IsReferencePath("Qty.Category.Name"));  // not a reference field
  EXPECT_FALSE(ds.IsReferencePath("Dish"));
  EXPECT_EQ(ds.GetReferencePathText("Lines.Dish.Category.Name"), "5/101/Category.Name");
  EXPECT_EQ(ds.GetReferencePathText("Nope.Name"), "Error!");
  EXPECT_EQ(ds.GetReferencePathKind("Dish.Name"), TypeInfo<std::string>());
  SetPDReferenceHooks(saved);
}

}  // namespace
}  // namespace qv::printdoc
