/*
 * Ties the metrics to the program through two hooks of the XML executor and one remote function.
 * The start-up predicate sits in a function-local static behind its own lock, and the remote
 * function asks it on each call before it builds the text. Closing clears both hooks and the
 * predicate.
 */
#include "remote/metrics/metricsmod.h"

#include "platform/mutex.h"
#include "remote/metrics/procmetrics.h"
#include "remote/metrics/prometheus.h"
#include "remote/metrics/xmlmetrics.h"
#include "remote/xmlapi/xmlhooks.h"

namespace qv {

namespace {

constexpr char kMetricsFunction[] = "VarRecGetPrometheusMetrics";
constexpr uint16_t kMetricsFunctionVersion = 100;
constexpr uint32_t kVarRecMask = 0xFFFC;

struct TModuleState {
  platform::TMutex Lock;
  std::function<bool()> StationStarted GUARDED_BY(Lock);
};
TModuleState& State() {
  static TModuleState s;
  return s;
}

bool StationStarted() {
  std::function<bool()> started;
  {
    // The function is copied under the lock and called after its release, so a slow predicate
    // holds up nobody. An empty one counts as not started.
    platform::TLockGuard g(State().Lock);
    started = State().StationStarted;
  }
  return started && started();
}

}  // namespace

std::string PrometheusMetricsText() { return TPrometheusMetrics::WriteText(); }

void VarRecGetPrometheusMetrics(const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst& results) {
  results = TArrayOfConst{StationStarted() ? PrometheusMetricsText() : std::string()};
}

std::string InitMetricsModule(std::function<bool()> stationStarted) {
  {
    platform::TLockGuard g(State().Lock);
    State().StationStarted = std::move(stationStarted);
  }
  // Made here so that errors raised before the first SetCommonInfo are counted too.
  CommonMetrics();
  SetXmlMetrics(&XMLMetricsObject());
  SetXmlProfiler([]() -> std::unique_ptr<IXmlProfile> { return StartProfiling(); });
  const bool registered = modvane::RegisterVarRecServerFunction(kMetricsFunction, &VarRecGetPrometheusMetrics,
                                                                kMetricsFunctionVersion, kVarRecMask, 0);
  return std::string("XML request metrics and profiler, ") + kMetricsFunction +
         (registered ? " registered" : " not registered");
}

void DoneMetricsModule() {
  SetXmlMetrics(nullptr);
  SetXmlProfiler({});
  platform::TLockGuard g(State().Lock);
  State().StationStarted = {};
}

}  // namespace qv
