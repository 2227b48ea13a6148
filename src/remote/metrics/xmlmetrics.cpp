/*
 * Turns finished XML API requests into metrics and logs operations that ran too long. For a
 * request, StartTimer hands out a timer, and Observe reads it and passes the seconds to
 * ObserveElapsed, which takes the label values from the answer document and updates the histogram
 * and the counters. The metrics live in one process-wide object and are registered with the
 * Prometheus registry when it is made. The profiler is separate: it uses the tick clock and
 * reports through a coded message.
 */
#include "remote/metrics/xmlmetrics.h"

#include "base/errors/coded.h"
#include "base/object/textutils.h"
#include "platform/clock.h"
#include "remote/xmlapi/xmlexec.h"

namespace qv {

namespace {

// Stop passes an empty first text, so 1500 ms of "load" reads "<< load (1500 msecs)".
tErrorDescriptor erSlowOperation{.Code = 6501, .SkipOSError = true, .Text = "%s<< %s (%d msecs)", .Severity = 5};

class TXmlRequestTimer : public IXmlRequestTimer {
 public:
  TSimpleTimer Timer;
};

const char* CallTypeText(uint8_t callType) {
  switch (callType) {
    case kXmlCallDll: return "dll";
    case kXmlCallHttp: return "http";
    case kXmlCallHttps: return "https";
    default: return "";
  }
}

}  // namespace

tProfilerInfo::tProfilerInfo(std::string text) : FText(std::move(text)), FStart(platform::GetTickCount()) {}

void tProfilerInfo::Stop(int32_t thresholdMs, const std::string& text) {
  // The tick count wraps: the difference of two readings still holds.
  FElapsed = platform::GetTickCount() - FStart;
  // The sign is tested before the cast: -1 as uint32_t would be 4294967295 and hold back nearly
  // every report.
  if (thresholdMs >= 0 && FElapsed < uint32_t(thresholdMs)) return;
  ReportCodedError(erSlowOperation, {std::string(), text.empty() ? FText : text, int32_t(FElapsed)});
}

std::unique_ptr<tProfilerInfo> StartProfiling() { return std::make_unique<tProfilerInfo>(); }

void StopProfiling(tProfilerInfo& profiler, int32_t thresholdMs, const std::string& text) {
  profiler.Stop(thresholdMs, text);
}

// ---- request metrics ---------------------------------------------------------------------

std::string XmlMethodLabel(const std::string& command) {
  if (command.empty()) return {};
  // Only names the program knows become label values: a client cannot
  // grow the histogram by sending made-up names.
  return IsKnownXMLCommand(command) ? LowerCase(command) : "unknown";
}

// Labels takes its values by position, so the order of these label names must match the call in
// ObserveElapsed.
TXMLMetrics::TXMLMetrics()
    : FRequests(TPrometheusMetrics::CreateCounter("qv7_api_xml_request_total", "XML API: request total")),
      FErrors(TPrometheusMetrics::CreateCounter("qv7_api_xml_errors_total", "XML: errors total")),
      FTime(TPrometheusMetrics::CreateCounter("qv7_api_xml_time_total", "XML: request time total")),
      FHistogram(TPrometheusMetrics::CreateHistogram(
          "qv7_api_xml_time", "XML: request time",
          THistogramConfiguration{{{"method", "collection", "status", "call_type"}}, {0.01, 0.05, 0.1, 0.2, 0.5, 0.75, 1, 2, 5, 10}})) {}

std::unique_ptr<IXmlRequestTimer> TXMLMetrics::StartTimer() { return std::make_unique<TXmlRequestTimer>(); }

void TXMLMetrics::Observe(const pugi::xml_document& result, uint8_t callType, IXmlRequestTimer* timer) {
  if (callType == kXmlCallNone) return;
  // A null or foreign timer gives a null t: the request is still counted, with 0 seconds.
  auto* t = dynamic_cast<TXmlRequestTimer*>(timer);
  ObserveElapsed(result, callType, t ? t->Timer.ElapsedSeconds() : 0.0);
}

void TXMLMetrics::ObserveElapsed(const pugi::xml_document& result, uint8_t callType, double seconds) {
  if (callType == kXmlCallNone) return;
  pugi::xml_node node = result.document_element();
  // Only the first child is looked at; without a CommandResult there, the attributes are read from
  // the root itself. Missing nodes and attributes read as "".
  if (pugi::xml_node first = node.first_child(); first && std::string_view(first.name()) == "CommandResult")
    node = first;
  const std::string command = node.attribute("CMD").value();
  // Leaves before the first update, so transport envelopes change no metric.
  if (SameText(command, "XmlTransport")) return;
  const std::string status = node.attribute("QV7ErrorN").value();
  const std::string collection = LowerCase(node.child("QV7Reference").attribute("Name").value());
  FHistogram->Labels({XmlMethodLabel(command), collection, status, CallTypeText(callType)}).Observe(seconds);
  FRequests->Inc();
  FTime->Inc(seconds);
  if (!status.empty()) FErrors->Inc();
}

TXMLMetrics& XMLMetricsObject() {
  // Made on the first call, so the metrics are absent from the registry until then.
  static TXMLMetrics metrics;
  return metrics;
}

}  // namespace qv
