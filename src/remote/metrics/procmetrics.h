#pragma once
// The program's metrics: the process's figures (memory, page faults, CPU
// time, start time, open files), written first on every scrape, and the
// program's own ("qv7_restaurant_info", "qv7_build_info", "qv7_errors_total")
// with the common labels that every sample line carries once the station
// has said who it is.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/log/sysnotify.h"
#include "base/object/intf.h"
#include "platform/machine.h"
#include "remote/metrics/prometheus.h"

namespace qv {

// The collector of the process's figures, registered first.
inline constexpr const char* kProcessMetricsName = "{036E13A3-C717-4FDF-BF91-FF65F6CFDC3E}";
class TProcessMetrics : public TPrometheusCollector {
 public:
  // figures: where the readings come from (the system's by default).
  explicit TProcessMetrics(std::function<platform::TProcessFigures()> figures = {});
  std::string TypeName() const override { return "untyped"; }
  // Each figure the system tells, with its header, in a fixed order.
  void Write(IPrometheusWriter& writer) override;

 protected:
  std::unique_ptr<TPrometheusCollectorChild> NewChild(TLabels labels) override;

 private:
  std::function<platform::TProcessFigures()> FFigures;
  // The page-fault rate's last reading; concurrent scrapes may compute the
  // rate from each other's readings, which costs nothing but precision.
  std::atomic<uint64_t> FLastFaults{0};
  std::atomic<int64_t> FLastMs;
  std::atomic<double> FStartTime{0};
};

// The program's own metrics; it counts the coded errors it hears of (fatal,
// severe and normal errors; not warnings or information).
class TCommonQV7Metrics : public TCountedIntf<ISysNotificationListener> {
 public:
  TCommonQV7Metrics();
  // A coded message of an error severity counts under its code (the routing key).
  void OnNotify(uint8_t kind, const std::string& routingKey, const std::string& text, IInterface* object) override;
  std::string GetName() override { return "TCommonQV7Metrics"; }
  TPrometheusCounter& Errors() { return *FErrors; }

 private:
  std::shared_ptr<TPrometheusCounter> FErrors;
};
// The program's metrics object, made (and listening) on first use.
TCommonQV7Metrics& CommonMetrics();

// The common labels (restaurant, version, module, instance) and
// "qv7_restaurant_info".
void SetCommonInfo(int32_t restaurantFullCode, int32_t instanceId);
// What the journal replication tells of itself for "qv7_build_info".
struct TReplicationFacts {
  uint8_t JournalStorageKind = 0;
};
// "qv7_build_info": the libraries' versions, the socket transport's for the
// cash server, the replication facts (nullptr: no replication).
void SetBuildInfo(const std::string& serverName, const TReplicationFacts* replication);
// The label values of "qv7_build_info", in their order.
std::vector<std::string> BuildInfoValues(const std::string& serverName, const TReplicationFacts* replication);

}  // namespace qv
