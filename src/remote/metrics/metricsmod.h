#pragma once
// The metrics module: the XML executor's profiler and request metrics, the
// program's metrics listening for errors, and the remote function
// "VarRecGetPrometheusMetrics".
#include <functional>
#include <string>

#include "base/object/stdtypes.h"
#include "kernel/modvane.h"

namespace qv {

// stationStarted: whether the station's start-up has finished; before it
// the remote function answers an empty text.
std::string InitMetricsModule(std::function<bool()> stationStarted);
void DoneMetricsModule();

// The metrics text for "/metrics" and the remote function.
std::string PrometheusMetricsText();

// "VarRecGetPrometheusMetrics": no arguments; the metrics text, "" while the
// station is starting.
void VarRecGetPrometheusMetrics(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results);

}  // namespace qv
