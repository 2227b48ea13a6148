#pragma once
// The catalogue with the order model's cash states: every station's state is
// a TCashState; CurrentStation makes a loaded station and its cash group the
// current ones.
#include <memory>

#include "catalogue/catalogue_fixture.h"
#include "catalogue/stations.h"
#include "orders/cashstart.h"
#include "orders/cashstate.h"

namespace qv::cattest {

class CashStateCatalogueTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    TOrderModelHooks hooks = OrderModelHooks();
    hooks.CreateCashState = [](TReferentItem* station) { return std::make_unique<TCashState>(station); };
    SetOrderModelHooks(hooks);
    InitCashStateModule({});
  }
  void TearDown() override {
    SetCurrentCashStation(nullptr);
    SetCurrentStation(nullptr);
    SetCurrentCashGroup(nullptr);
    CatalogueTest::TearDown();
  }
  // The station's state, the station and its cash group being current.
  static TCashState* CurrentStation(int32_t station, int32_t cashGroup) {
    auto* item = dynamic_cast<TCashStation*>(FindReferentItem(71, station, true));
    SetCurrentStation(item);
    SetCurrentCashGroup(dynamic_cast<TCashGroup*>(FindReferentItem(94, cashGroup, true)));
    SetCurrentCashStation(item);
    return GetCurrentCashState();
  }
};

}  // namespace qv::cattest
