/*
 * Supplies the process's own figures and the program's counters and info gauges. The process
 * collector takes a fresh reading on each scrape and writes its rows straight to the writer,
 * keeping only what the page-fault rate and the start time need between scrapes. Errors arrive
 * through the notification list and end in a counter with one child for each code. The two info
 * gauges always stand at 1 and carry their facts in the labels; setting one again registers a new
 * gauge in place of the old.
 */
#include "remote/metrics/procmetrics.h"

#include <cmath>
#include <ctime>

#include "base/errors/errors.h"
#include "base/errors/faultis32.h"
#include "base/tasks/tasks.h"
#include "base/text/version.h"
#include "kernel/kestrix.h"
#include "platform/clock.h"

namespace qv {

namespace {

struct TProcessRow {
  const char* Name;
  const char* Type;
  const char* Help;
};
// In their output order.
constexpr TProcessRow kProcessRows[] = {
    {"process_heap_bytes", "gauge", "Process heap size in bytes."},
    {"process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes."},
    {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes."},
    {"process_total_page_fault_count", "counter", "Page total fault count."},
    {"process_actual_page_fault_count", "gauge", "Page fault count per second."},
    {"process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds."},
    {"process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds."},
    {"process_open_fds", "gauge", "Opened handles count for process."},
};

// Fewer seconds than these between two readings count as none.
constexpr double kNoTimeSeconds = 1e-10 * 86400;

}  // namespace

// The last reading is dated one second back and its fault count starts at 0, so a scrape right
// after construction divides the whole count by about 1 second instead of by almost nothing.
TProcessMetrics::TProcessMetrics(std::function<platform::TProcessFigures()> figures)
    : TPrometheusCollector(kProcessMetricsName),
      FFigures(figures ? std::move(figures) : &platform::ReadProcessFigures),
      FLastMs(platform::Clock().NowMs() - 1000) {}

// The overridden Write asks for no child, so there is none to make.
std::unique_ptr<TPrometheusCollectorChild> TProcessMetrics::NewChild(TLabels) { return nullptr; }

void TProcessMetrics::Write(IPrometheusWriter& writer) {
  const platform::TProcessFigures f = FFigures();
  // The index is the row's place in kProcessRows: a row moved or inserted there needs the numbers
  // in the calls below changed too.
  auto row = [&writer](int i, double value) {
    const TProcessRow& r = kProcessRows[i];
    writer.WriteText(MetricHeader(r.Name, r.Help, r.Type));
    writer.WriteSample(r.Name, value);
  };
  if (f.HasMemory) {
    row(0, double(f.HeapBytes));
    row(1, double(f.VirtualBytes));
    row(2, double(f.ResidentBytes));
    row(3, double(f.PageFaults));
    const int64_t now = platform::Clock().NowMs();
    // exchange stores the new reading and hands back the previous one in a single step. With 500
    // more faults after 2000 ms the row shows 500 / 2.0 = 250. The counts are subtracted as
    // doubles, so a smaller count gives a negative number and not a huge unsigned one.
    const double seconds = double(now - FLastMs.exchange(now)) / 1000.0;
    const double diff = double(f.PageFaults) - double(FLastFaults.exchange(f.PageFaults));
    // Two scrapes in the same millisecond, or a clock that was set back, give the plain difference
    // rather than a division by zero or by a negative time.
    row(4, seconds < kNoTimeSeconds ? diff : diff / seconds);
  }
  if (f.HasTimes) row(5, f.CpuSeconds);
  // 0 means not yet known. The value is kept after the first scrape, because a start time that
  // moved would look like a restart; without process times, the time of that scrape stands in.
  double start = FStartTime.load();
  if (start == 0) {
    start = f.HasTimes ? f.StartTimeSeconds : double(std::time(nullptr));
    FStartTime.store(start);
  }
  row(6, start);
  if (f.HasHandles) row(7, double(f.OpenFiles));
}

std::shared_ptr<TPrometheusCollector> NewProcessMetricsCollector() { return std::make_shared<TProcessMetrics>(); }

// ---- the program's metrics ---------------------------------------------------------------

TCommonQV7Metrics::TCommonQV7Metrics()
    : FErrors(TPrometheusMetrics::CreateCounter("qv7_errors_total", "Errors total",
                                                TMetricConfiguration{{"error_code"}})) {}

void TCommonQV7Metrics::OnNotify(uint8_t kind, const std::string& routingKey, const std::string&,
                                 IInterface* object) {
  if (kind != nkError) return;
  // Errors only: information and warnings share the kind, and a printed
  // job's 3560 is normal work that an alert on errors must not see.
  ICodedMessageNotice* notice = Supports<ICodedMessageNotice>(object);
  // The range test relies on the severities being numbered upwards from sevFatal to sevNormal.
  if (!notice || notice->Severity() < sevFatal || notice->Severity() > sevNormal) return;
  // A code gets its child on its first error, so codes that have not occurred are absent from the
  // text.
  FErrors->Labels({routingKey}).Inc();
}

TCommonQV7Metrics& CommonMetrics() {
  static TCommonQV7Metrics* metrics = [] {
    auto* m = new TCommonQV7Metrics;
    // The notification list holds the one reference: the object lives as
    // long as the process.
    m->_AddRef();
    TSysNotification::AddListener(ISysNotificationListenerPtr(m));
    return m;
  }();
  return *metrics;
}

void SetCommonInfo(int32_t restaurantFullCode, int32_t instanceId) {
  CommonMetrics();
  const std::string rest = std::to_string(restaurantFullCode);
  // The text goes inside the braces of each sample, so it has none of its own. It must arrive
  // escaped; the numbers need no escaping.
  tPrometheusTextSerializer::SetCommonLabels("rest_code=\"" + rest + "\",version=\"" +
                                             EscapeLabelValue(GetProgramVersion()) +
                                             "\",module_name=\"morlex.exe\",instance_id=\"" +
                                             std::to_string(instanceId) + "\"");
  TPrometheusMetrics::CreateGauge("qv7_restaurant_info", "restaurant info", TMetricConfiguration{{"full_code"}})
      ->Labels({rest})
      .Inc();
}

std::vector<std::string> BuildInfoValues(const std::string& serverName, const TReplicationFacts* replication) {
  int32_t kernel = 0;
  char description[256] = {};
  // On failure the version goes back to 0, whatever the call left in it.
  if (!kestrix::KestrixDescription(kernel, description, 255)) kernel = 0;
  std::string socketVersion;
  kestrix::TConnectInfo info;
  if (!serverName.empty() && kestrix::GetConnectInfo(serverName, info))
    socketVersion = std::to_string(info.SockvaneVersion);
  // The order and number must match the label names in SetBuildInfo: a swapped value would appear
  // under the wrong name, and a missing one makes Labels throw. The storage kind is shown without
  // its top bit, so 0x81 gives "1".
  return {std::to_string(ErrorLibraryVersion()),
          std::to_string(kernel),
          socketVersion,
          std::to_string(TasksVersion()),
          replication ? "1" : "0",
          replication ? std::to_string(replication->JournalStorageKind & 0x7F) : "0",
          // "os" and "dbs_type" take values from the lists of editions and
          // database kinds the suite's dashboards know, none of which is
          // this platform's: empty says so rather than a wrong entry.
          "",
          ""};
}

void SetBuildInfo(const std::string& serverName, const TReplicationFacts* replication) {
  CommonMetrics();
  TPrometheusMetrics::CreateGauge("qv7_build_info", "server build info",
                                  TMetricConfiguration{{"faultis32_ver", "kestrix_ver", "sockvane_ver",
                                                        "tasklor32_ver", "syncro_mode", "journal_in_db", "os",
                                                        "dbs_type"}})
      ->Labels(BuildInfoValues(serverName, replication))
      .Inc();
}

}  // namespace qv
