#pragma once
// A small metrics library in the manner of a Prometheus client: counters,
// gauges and histograms, each a collector with labelled children; the
// process-wide registry that the "/metrics" page prints in the Prometheus
// text format; a factory with the default histogram bounds; timers that
// record elapsed seconds.
//
//   auto requests = TPrometheusMetrics::CreateCounter("app_requests_total", "Requests",
//                                                     TMetricConfiguration{{"method"}});
//   requests->Labels({"get"}).Inc();
//
// Children are made on first use and live as long as their collector; the
// references handed out stay valid that long. Every child guards its own
// value, so collectors are shared by all threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/object/sysutils.h"
#include "platform/mutex.h"

namespace qv {

QV_EXCEPTION_CLASS(EPrometheusException, Exception)

// Label names and their values, in pairs.
struct TLabels {
  std::vector<std::string> Names;
  std::vector<std::string> Values;
  // name="value" pairs joined by commas, values escaped; "" without labels.
  std::string Text() const;
};
// A label value as the text format wants it: "\" as "\\", a double quote
// as "\"", a line break (CR LF or LF) as "\n".
std::string EscapeLabelValue(std::string_view value);
// Whether a metric or label name is acceptable: a letter, "_" or ":" first,
// then letters, digits, "_" or ":".
bool IsValidMetricName(std::string_view name);
// A sample's value in the shortest text that reads back to the same number
// ("+Inf", "-Inf", "NaN").
std::string FormatSampleValue(double value);
// A bucket bound for the "le" label: "+Inf", three decimals from 0.001 to
// 100000, else the scientific form.
std::string BucketBoundText(double bound);
// "# HELP name help\n# TYPE name type\n".
std::string MetricHeader(std::string_view name, std::string_view help, std::string_view type);

// Where collectors write: header texts and samples.
class IPrometheusWriter {
 public:
  virtual ~IPrometheusWriter() = default;
  virtual void WriteText(std::string_view text) = 0;
  virtual void WriteSample(std::string_view name, double value) = 0;
};

// ---- children ----------------------------------------------------------------------------

class TPrometheusCollectorChild {
 public:
  TPrometheusCollectorChild(std::string collectorName, TLabels labels);
  virtual ~TPrometheusCollectorChild() = default;
  const TLabels& Labels() const { return FLabels; }
  // The collector's name, with "{labels}" when there are labels.
  const std::string& SampleName() const { return FSampleName; }
  virtual void WriteSamples(IPrometheusWriter& writer) = 0;

 protected:
  TLabels FLabels;
  std::string FName;
  std::string FSampleName;
};

// A value that threads change at once without a lock.
class TAtomicValue {
 public:
  void Add(double v) { FValue.fetch_add(v, std::memory_order_relaxed); }
  void Set(double v) { FValue.store(v, std::memory_order_relaxed); }
  // Sets v when it is larger than the value.
  void Raise(double v);
  double Get() const { return FValue.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> FValue{0};
};

class TPrometheusCounterChild : public TPrometheusCollectorChild {
 public:
  using TPrometheusCollectorChild::TPrometheusCollectorChild;
  void Inc(double by = 1) { FValue.Add(by); }
  // Raises the counter to value when that is larger.
  void RaiseTo(double value) { FValue.Raise(value); }
  double Value() const { return FValue.Get(); }
  void WriteSamples(IPrometheusWriter& writer) override;

 private:
  TAtomicValue FValue;
};

class TPrometheusGaugeChild : public TPrometheusCollectorChild {
 public:
  using TPrometheusCollectorChild::TPrometheusCollectorChild;
  void Inc(double by = 1) { FValue.Add(by); }
  void Dec(double by = 1) { FValue.Add(-by); }
  void Set(double value) { FValue.Set(value); }
  double Value() const { return FValue.Get(); }
  void WriteSamples(IPrometheusWriter& writer) override;

 private:
  TAtomicValue FValue;
};

class TPrometheusHistogramChild : public TPrometheusCollectorChild {
 public:
  TPrometheusHistogramChild(std::string collectorName, TLabels labels, std::vector<double> bounds);
  // Adds value n times to the first bucket whose bound is not below it;
  // +Inf and NaN are left out entirely.
  void Observe(double value, uint64_t n = 1);
  double Sum();
  uint64_t Count();
  void WriteSamples(IPrometheusWriter& writer) override;

 private:
  const std::vector<double> FBounds;
  std::string FSumName, FCountName;
  std::vector<std::string> FBucketNames;
  platform::TMutex FLock;
  std::vector<uint64_t> FCounts GUARDED_BY(FLock);
  double FSum GUARDED_BY(FLock) = 0;
};

// ---- collectors --------------------------------------------------------------------------

struct TMetricConfiguration {
  std::vector<std::string> LabelNames;
  size_t Capacity = 64;  // the children map's first size
};
struct THistogramConfiguration : TMetricConfiguration {
  std::vector<double> Buckets;
};

class TPrometheusCollector {
 public:
  virtual ~TPrometheusCollector() = default;
  const std::string& Name() const { return FName; }
  const std::vector<std::string>& LabelNames() const { return FLabelNames; }
  // "counter", "gauge", "histogram".
  virtual std::string TypeName() const = 0;
  // The header, then the unlabelled child, then the labelled ones.
  virtual void Write(IPrometheusWriter& writer);

 protected:
  // Checks the names (EPrometheusException) and builds the header.
  TPrometheusCollector(std::string name, const std::string& help, std::string_view type,
                       const TMetricConfiguration& config);
  // Makes a collector that writes itself (no header of its own).
  explicit TPrometheusCollector(std::string name) : FName(std::move(name)) {}
  virtual std::unique_ptr<TPrometheusCollectorChild> NewChild(TLabels labels) = 0;
  TPrometheusCollectorChild& UnlabelledChild();
  TPrometheusCollectorChild& LabelledChild(const std::vector<std::string>& values);

 private:
  std::string FName;
  std::vector<std::string> FLabelNames;
  std::string FHeader;
  platform::TMutex FLock;
  std::unordered_map<std::string, std::unique_ptr<TPrometheusCollectorChild>> FChildren GUARDED_BY(FLock);
  std::unique_ptr<TPrometheusCollectorChild> FUnlabelled GUARDED_BY(FLock);
};
using TPrometheusCollectorPtr = std::shared_ptr<TPrometheusCollector>;

class TPrometheusCounter : public TPrometheusCollector {
 public:
  TPrometheusCounter(std::string name, const std::string& help, const TMetricConfiguration& config = {});
  std::string TypeName() const override { return "counter"; }
  TPrometheusCounterChild& Labels(const std::vector<std::string>& values);
  TPrometheusCounterChild& Unlabelled();
  void Inc(double by = 1) { Unlabelled().Inc(by); }
  double Value() { return Unlabelled().Value(); }

 protected:
  std::unique_ptr<TPrometheusCollectorChild> NewChild(TLabels labels) override;
};

class TPrometheusGauge : public TPrometheusCollector {
 public:
  TPrometheusGauge(std::string name, const std::string& help, const TMetricConfiguration& config = {});
  std::string TypeName() const override { return "gauge"; }
  TPrometheusGaugeChild& Labels(const std::vector<std::string>& values);
  TPrometheusGaugeChild& Unlabelled();
  void Set(double value) { Unlabelled().Set(value); }
  double Value() { return Unlabelled().Value(); }

 protected:
  std::unique_ptr<TPrometheusCollectorChild> NewChild(TLabels labels) override;
};

class TPrometheusHistogram : public TPrometheusCollector {
 public:
  // No bounds, or bounds not strictly increasing: EPrometheusException.
  // +Inf is appended when the last bound is not +Inf.
  TPrometheusHistogram(std::string name, const std::string& help, const THistogramConfiguration& config);
  std::string TypeName() const override { return "histogram"; }
  const std::vector<double>& Bounds() const { return FBounds; }
  TPrometheusHistogramChild& Labels(const std::vector<std::string>& values);
  TPrometheusHistogramChild& Unlabelled();
  void Observe(double value, uint64_t n = 1) { Unlabelled().Observe(value, n); }

 protected:
  std::unique_ptr<TPrometheusCollectorChild> NewChild(TLabels labels) override;

 private:
  std::vector<double> FBounds;
};

// ---- timers ------------------------------------------------------------------------------

// Elapsed seconds on the high-resolution clock since it was made.
class TSimpleTimer {
 public:
  TSimpleTimer();
  double ElapsedSeconds() const;

 private:
  int64_t FStart;
};

// Records the elapsed seconds once: on Done or at its end.
template <class Child, void (*Record)(Child&, double)>
class TRecordingTimer {
 public:
  explicit TRecordingTimer(Child& child) : FChild(child) {}
  ~TRecordingTimer() { Done(); }
  TRecordingTimer(const TRecordingTimer&) = delete;
  TRecordingTimer& operator=(const TRecordingTimer&) = delete;
  void Done() {
    if (FDone) return;
    FDone = true;
    Record(FChild, FTimer.ElapsedSeconds());
  }

 private:
  Child& FChild;
  TSimpleTimer FTimer;
  bool FDone = false;
};
inline void AddElapsed(TPrometheusCounterChild& c, double s) { c.Inc(s); }
inline void SetElapsed(TPrometheusGaugeChild& g, double s) { g.Set(s); }
inline void ObserveElapsed(TPrometheusHistogramChild& h, double s) { h.Observe(s); }
using TCounterTimer = TRecordingTimer<TPrometheusCounterChild, &AddElapsed>;
using TGaugeTimer = TRecordingTimer<TPrometheusGaugeChild, &SetElapsed>;
using THistogramTimer = TRecordingTimer<TPrometheusHistogramChild, &ObserveElapsed>;

// ---- registry, factory, text -------------------------------------------------------------

class TPrometheusRegistry {
 public:
  // A collector of a registered name takes that one's place; else it is appended.
  void Register(TPrometheusCollectorPtr collector);
  void Unregister(const TPrometheusCollectorPtr& collector);
  // Every collector in registration order.
  void Write(IPrometheusWriter& writer);
  std::vector<std::string> Names();

 private:
  platform::TMutex FLock;
  std::vector<TPrometheusCollectorPtr> FCollectors GUARDED_BY(FLock);
};

class TPrometheusFactory {
 public:
  explicit TPrometheusFactory(TPrometheusRegistry& registry) : FRegistry(registry) {}
  virtual ~TPrometheusFactory() = default;
  // 0.005 … 100 and +Inf: fifteen bounds.
  static const std::vector<double>& DefaultBuckets();
  virtual std::shared_ptr<TPrometheusCounter> CreateCounter(const std::string& name, const std::string& help,
                                                            const TMetricConfiguration& config = {});
  virtual std::shared_ptr<TPrometheusGauge> CreateGauge(const std::string& name, const std::string& help,
                                                        const TMetricConfiguration& config = {});
  // Without bounds in config the default ones.
  virtual std::shared_ptr<TPrometheusHistogram> CreateHistogram(const std::string& name, const std::string& help,
                                                                THistogramConfiguration config = {});

 private:
  TPrometheusRegistry& FRegistry;
};

// The text format into a string: "name value" lines (LF ends them), the
// process-wide common labels put first into every sample's braces.
class tPrometheusTextSerializer : public IPrometheusWriter {
 public:
  explicit tPrometheusTextSerializer(std::string& out, bool timestamps = false)
      : FOut(out), FTimestamps(timestamps) {}
  void WriteText(std::string_view text) override;
  void WriteSample(std::string_view name, double value) override;
  // The common labels ("name=\"value\",…"); "" for none.
  static void SetCommonLabels(std::string labels);
  static std::string CommonLabels();
  // text with the common labels put in (header texts, those with "#", stay).
  static std::string WithCommonLabels(std::string text, const std::string& labels);

 private:
  void ReadCommon();
  std::string& FOut;
  bool FTimestamps;
  std::string FCommon;
  bool FCommonRead = false;
};

// The collector of the process's own figures, registered first in the
// process-wide registry (the program's metrics make it).
std::shared_ptr<TPrometheusCollector> NewProcessMetricsCollector();

// The process-wide metrics: a registry, made on first use with the
// process's own collector first, and the factory that registers into it.
class TPrometheusMetrics {
 public:
  static std::shared_ptr<TPrometheusCounter> CreateCounter(const std::string& name, const std::string& help,
                                                           const TMetricConfiguration& config = {});
  static std::shared_ptr<TPrometheusGauge> CreateGauge(const std::string& name, const std::string& help,
                                                       const TMetricConfiguration& config = {});
  static std::shared_ptr<TPrometheusHistogram> CreateHistogram(const std::string& name, const std::string& help,
                                                               THistogramConfiguration config = {});
  // The whole registry in the text format, without timestamps.
  static std::string WriteText();
  static void WriteText(std::string& out);
  static TPrometheusRegistry& Registry();
  static TPrometheusFactory& Factory();
};

}  // namespace qv
