// Dish prices on the demo catalogue as the program loaded it: the price
// list's prices for the session's price scale, the scheme's limits built for
// the station's cash state, the free side and the upper limit of the sides.
#include "dishprice_probe.h"

#include <gtest/gtest.h>

#include "orders/dishes.h"
#include "orders/modilimits.h"
#include "orders/order.h"
#include "orders/sessions.h"

namespace qv::probe {

void CheckDishPricesOnTheDemoCatalogue() {
  ICashStateIntf* state = CurrentCashStateIntf();
  ASSERT_NE(state, nullptr);
  TOrderSessions sessions;
  sessions.OrderIdent = 1;
  sessions.Visit = 1;
  auto* session = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  session->OrderIdent = 1;
  session->iPriceScale = 1;
  auto* steak = static_cast<TDish*>(session->GetLines()->Add(TCheckItem::CreateWithSifr(TDish::ClassInfo(), 8)));
  steak->SetSession(session);
  steak->SetSrcQuantity(TQuantity(2000));
  auto addModi = [&](int32_t sifr) {
    auto* modi =
        static_cast<TModiItem*>(steak->GetModifiers()->Add(TCheckItem::CreateWithSifr(TModiItem::ClassInfo(), sifr)));
    modi->SetSession(session);
    modi->SrcModiCnt = 1;
    return modi;
  };
  // The order attaches its lines: the counters are built for the station.
  sessions.SetOwner(&sessions);
  TModiItems* modis = steak->GetModifiers();
  EXPECT_TRUE(steak->GetModiNeeded());  // a doneness is still to be chosen
  addModi(2);                            // Medium
  TModiItem* fries = addModi(4);
  TModiItem* salad = addModi(5);
  modis->RebuildCounters(state);
  ASSERT_EQ(modis->GetLimitCount(), 2);
  EXPECT_EQ(modis->GetLimit(0)->GetGroupName(), "Doneness");
  EXPECT_EQ(modis->GetLimit(1)->Count, 2);
  EXPECT_FALSE(steak->GetModiNeeded());

  steak->CalcPriceListSum(true);
  EXPECT_EQ(steak->MenuItemPrice.value, 800);
  EXPECT_EQ(fries->FreeModiCnt, 1);
  EXPECT_EQ(fries->PRListSum.value, 0);
  EXPECT_EQ(salad->PRListSum.value, 300);  // 1.50 for each of the two steaks
  EXPECT_EQ(steak->PRListSum.value, 1900);
  EXPECT_NO_THROW(modis->ValidateItems(state, false));

  addModi(6);  // a third side
  try {
    modis->ValidateItems(state, false);
    ADD_FAILURE() << "three sides of two passed";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "YNXERR(2306):Too much modifiers are choosed for dish \"Ribeye steak\": group \"Sides\" 3/2.");
  }
}

}  // namespace qv::probe
