#pragma once
// The operation profiler (slow operations in the log) and the XML API's
// request metrics: counts, errors, time in total and a histogram by
// command, collection, status and call type.
#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "remote/metrics/prometheus.h"
#include "remote/xmlapi/xmlhooks.h"

namespace qv {

// One timed operation in milliseconds of the program's tick clock.
class tProfilerInfo : public IXmlProfile {
 public:
  explicit tProfilerInfo(std::string text = {});
  const std::string& GetName() const { return FText; }
  // Milliseconds between the start and Stop (0 before it).
  uint32_t GetElapsed() const { return FElapsed; }
  // Logs the operation (coded message 6501) when the threshold is negative
  // or the operation took at least thresholdMs; text "" names it by its own.
  void Stop(int32_t thresholdMs, const std::string& text) override;

 private:
  std::string FText;
  uint32_t FStart;
  uint32_t FElapsed = 0;
};
std::unique_ptr<tProfilerInfo> StartProfiling();
void StopProfiling(tProfilerInfo& profiler, int32_t thresholdMs, const std::string& text);

// The XML API's request metrics, one per process.
class TXMLMetrics : public IXmlMetrics {
 public:
  TXMLMetrics();
  std::unique_ptr<IXmlRequestTimer> StartTimer() override;
  void Observe(const pugi::xml_document& result, uint8_t callType, IXmlRequestTimer* timer) override;
  // The same with the elapsed seconds given.
  void ObserveElapsed(const pugi::xml_document& result, uint8_t callType, double seconds);

  TPrometheusCounter& Requests() { return *FRequests; }
  TPrometheusCounter& Errors() { return *FErrors; }
  TPrometheusCounter& Time() { return *FTime; }
  TPrometheusHistogram& Histogram() { return *FHistogram; }

 private:
  std::shared_ptr<TPrometheusCounter> FRequests, FErrors, FTime;
  std::shared_ptr<TPrometheusHistogram> FHistogram;
};
TXMLMetrics& XMLMetricsObject();

// The "method" label of a command name: the name in lower case for a
// command the program has, "unknown" for any other, "" for none.
std::string XmlMethodLabel(const std::string& command);

}  // namespace qv
