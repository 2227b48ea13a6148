/*
 * Reads one system parameter and the current station's cash-drawer filter as plain values; the
 * station is fetched first, then its cash state, and a null at either step gives 0.
 */
#include "catalogue/usagequery.h"

#include "catalogue/conditions.h"
#include "catalogue/params.h"
#include "catalogue/qv7load.h"
#include "catalogue/stations.h"

namespace qv {

namespace {
constexpr int32_t kDrawersByDeviceParameter = 112;
}  // namespace

bool DrawersChosenByDevice() { return ParameterBoolValue(kDrawersByDeviceParameter, false); }

int CurrentStationDrawerDevice() {
  TCashStation* station = GetCurrentStation();
  TCashStateBase* state = station ? GetCashStateOf(station) : nullptr;
  return state ? state->GetFilterValue(ftCashDrawer, station) : 0;
}

}  // namespace qv
