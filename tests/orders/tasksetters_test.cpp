// Task setters without their catalogue: the order key's halves, flags and
// kinds, an item whose table is missing, and the line its post logs.
#include <gtest/gtest.h>

#include "base/log_capture.h"
#include "orders/order_fixture.h"
#include "orders/tasksetters.h"

namespace qv {
namespace {
namespace tasksetters {

class TaskSettersTest : public ordertest::OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitTaskSetters();
  }
};

TEST_F(TaskSettersTest, TheOrderKeyHasTheOrderLowAndTheVisitHigh) {
  TTaskSetterItem item(10);
  item.SetOrderKey(5, 7);
  EXPECT_EQ(item.OrderIdent, 5);
  EXPECT_EQ(item.Visit, 7);
  EXPECT_EQ(int32_t(uint32_t(item.GetOrderKey())), 5);
  EXPECT_EQ(int32_t(item.GetOrderKey() >> 32), 7);
  // The largest order ident does not spill into the visit.
  item.SetOrderKey(-1, 0);
  EXPECT_EQ(item.GetOrderKey(), int64_t(0xFFFFFFFF));
}

TEST_F(TaskSettersTest, FlagsAndKinds) {
  TTaskSetterItem item(10);
  item.Flags = TTariffItemFlags{tifTurnedOn, tifFrozen};
  struct {
    int32_t Bit;
    bool Set;
  } cases[] = {{0, true}, {1, false}, {4, true}, {5, false}, {7, false}, {8, false}, {-1, false}};
  for (auto c : cases) EXPECT_EQ(item.HasFlag(c.Bit), c.Set) << c.Bit;
  EXPECT_TRUE(item.IsOfKind(tsikTariff));
  item.ItemType = tsiReserved2;
  EXPECT_FALSE(item.IsOfKind(tsikTariff));
  EXPECT_TRUE(item.IsOfKind(tsiReserved2));
  // The set travels as the element names.
  EXPECT_EQ(GetPropInfo(&item, "Flags")->PropType->Name, "TTariffItemFlags");
}

TEST_F(TaskSettersTest, AnItemWithoutItsTableHasNoNameAndNoTariff) {
  TTaskSetterItem item(10);
  EXPECT_EQ(item.GetTable(), nullptr);
  EXPECT_EQ(item.GetTariffMenuItem(), 0);
  std::string name = "x";
  item.GetName(name);
  EXPECT_EQ(name, "");
  item.Sum = TMoney(125050);
  EXPECT_EQ(item.PostLogLine(), "TTaskSetterItem.InternalPost( - 1250.50)");
  // The post tells it in the task setters' log area (76).
  auto log = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, log);
  TReferentCollection setters;
  setters.SetItemClass(TTaskSetterItem::ClassInfo());
  auto* posted = static_cast<TTaskSetterItem*>(setters.AddNew(10));
  posted->Edit();
  posted->Sum = TMoney(125050);
  posted->Post();
  AttachLogFileInterface(0, nullptr);
  EXPECT_EQ(log->Count("76 LOG: TTaskSetterItem.InternalPost( - 1250.50)"), 1) << log->Get();
}

}  // namespace tasksetters
}  // namespace
}  // namespace qv
