// Dishes on the demo catalogue as the program loaded it: names, quantities,
// volume and cooking time come from the menu item, print names from the
// modifiers' flags, discount limits from the reference discount.
#include "dishes_probe.h"

#include <gtest/gtest.h>

#include "base/object/classes.h"
#include "catalogue/discounts.h"
#include "catalogue/stations.h"
#include "orders/dishes.h"
#include "orders/order_fixture.h"
#include "refs/model/refindex.h"

namespace qv::probe {

void CheckDishesOnTheDemoCatalogue() {
  // The program's start registered the classes stored orders name.
  ASSERT_EQ(FindClass("TDish"), TDish::ClassInfo());
  ASSERT_EQ(FindClass("tChargeLine"), tChargeLine::ClassInfo());

  ordertest::TTestSessions order;
  ordertest::TTestSession* session = order.AddSession();
  auto* dish = static_cast<TDish*>(session->Dishes()->Add(TCheckItem::CreateWithSifr(TDish::ClassInfo(), 8)));
  dish->SetSession(session);
  dish->AssignNewUNI();
  dish->SetSrcQuantity(TQuantity(2000));
  dish->RecalcQuantity();
  ASSERT_NE(dish->GetMenuItem(), nullptr);
  EXPECT_EQ(dish->GetVolume(), 1000);
  EXPECT_EQ(dish->GetCookMins(), 12);
  EXPECT_EQ(dish->GetQntFormat(), 1);
  // The quantity formatter keeps the column of three decimals.
  EXPECT_EQ(dish->GetQuantityStr(), "2.0  ");
  EXPECT_EQ(dish->GetShortName(), "Ribeye");
  EXPECT_EQ(dish->GetPrintName(0), "Ribeye steak");
  EXPECT_NO_THROW(dish->Validate(nullptr, true));
  // The order type by its name, with its image.
  dish->COT = 2;
  EXPECT_EQ(dish->GetOrderType(), "Take away");
  EXPECT_EQ(dish->GetOrderTypeImageIndex(), 7);
  dish->COT = 1;
  EXPECT_EQ(dish->GetOrderTypeImageIndex(), 0);
  // The station's device configuration (the demo station's two printers);
  // a station without one is named in the error.
  TCashStation* station = GetCurrentStation();
  ASSERT_NE(station, nullptr);
  EXPECT_EQ(dish->GetDeviceConfig(), station->GetConfigList());
  EXPECT_EQ(dish->GetDeviceConfig()->Count(), 2);
  TCashStation bare;
  bare.SetName("Bar");
  try {
    FindStationDeviceConfig(&bare, 1, 0);
    ADD_FAILURE() << "a station without a configuration gave one";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("\"Bar\""), std::string::npos) << e.what();
  }

  auto addModi = [&](int32_t sifr) {
    auto* modi = static_cast<TModiItem*>(dish->GetModifiers()->Add(TCheckItem::CreateWithSifr(TModiItem::ClassInfo(), sifr)));
    modi->SetSession(session);
    modi->AssignNewUNI();
    return modi;
  };
  addModi(4);
  EXPECT_EQ(dish->GetPrintName(0), "Ribeye steak:Fries");
  TModiItem* salad = addModi(5);
  salad->SetOpenName("Side salad");
  EXPECT_EQ(dish->GetPrintName(0), "Ribeye steak:Fries, Side salad");
  addModi(2);  // saved in the check but neither adds nor replaces
  addModi(1);
  EXPECT_EQ(dish->GetPrintName(0), "Rare, Fries, Side salad");
  EXPECT_EQ(dish->GetModifiers()->GetModi(3)->GetItemName(0), "Rare");
  EXPECT_EQ(salad->GetItemName(0), "Salad");
  // Volume stays once fixed, whatever the quantity.
  dish->SetFlag(dfVolumeFixed, true);
  dish->SetSrcQuantity(TQuantity(4000));
  dish->RecalcQuantity();
  EXPECT_EQ(dish->GetVolume(), 1000);
  EXPECT_EQ(dish->GetModifiers()->GetModi(0)->GetQuantity().value, 4000);

  auto addDiscount = [&](int32_t ident) {
    auto* item = static_cast<TDiscountItem*>(dish->GetDiscounts()->Add(new TDiscountItem));
    item->SetSession(session);
    item->SetDiscount(dynamic_cast<TDiscount*>(FindReferentItem(65, ident, true)));
    return item;
  };
  TDiscountItem* open = addDiscount(1);
  EXPECT_EQ(open->MaxAmount.value, TDiscountItem::kNoMaxAmount);
  EXPECT_EQ(open->CountType, ctPercent);
  EXPECT_TRUE(open->GetIsDiscount());
  EXPECT_FALSE(open->GetIsMarkup());
  EXPECT_EQ(open->GetName(), "Ten percent");
  TDiscountItem* limited = addDiscount(2);
  EXPECT_EQ(limited->MaxAmount.value, 5000);
  EXPECT_EQ(limited->CountType, ctAmount);
}

}  // namespace qv::probe
