/*
 * Keeps counters, gauges and histograms and writes them as Prometheus text. A collector stands for
 * one metric name and makes a child for each set of label values when it is first asked for; the
 * children hold the numbers. A scrape goes from the registry through its collectors to their
 * children, which pass ready-made sample names and values to the serializer, and that adds the
 * common labels. Locks are taken in the same order, registry, collector, then histogram child. The
 * process-wide registry and factory are made on first use, with the process figures registered
 * first.
 */
#include "remote/metrics/prometheus.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>


namespace qv {

QV_CLASS_IMPL(EPrometheusException)

// ---- names and texts ---------------------------------------------------------------------

std::string EscapeLabelValue(std::string_view value) {
  std::string r;
  r.reserve(value.size());
  // One pass over the input, so the backslashes added here are not escaped again: a"b becomes
  // a\"b. A CR LF pair turns into a single \n, and the extra step of i skips its second character.
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      r += "\\\\";
    } else if (c == '"') {
      r += "\\\"";
    } else if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
      r += "\\n";
      ++i;
    } else if (c == '\n') {
      r += "\\n";
    } else {
      r += c;
    }
  }
  return r;
}

// LabelledChild also uses this text as its key, so values that escape alike, such as a CR LF and a
// bare line feed, share one child. No labels give an empty text, which callers take as a sign to
// leave out the braces.
std::string TLabels::Text() const {
  if (Names.size() != Values.size()) throw EPrometheusException("Label names and values differ in number");
  std::string r;
  for (size_t i = 0; i < Names.size(); ++i) {
    if (i) r += ',';
    r += Names[i];
    r += "=\"";
    r += EscapeLabelValue(Values[i]);
    r += '"';
  }
  return r;
}

bool IsValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; };
  // The first character is tested alone because a digit may follow but not lead: a1 passes, 1a
  // does not.
  if (!letter(name[0])) return false;
  for (char c : name.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string FormatSampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Whole numbers (byte counts, seconds since 1970) read best in full.
  const bool whole = std::fabs(value) < 1e15 && value == std::trunc(value);
  // Without the fixed format, to_chars picks the shorter form and 1700000000 would come out as
  // 1.7e+09. Other values get the shortest text that reads back as the same double. to_chars
  // ignores the locale, so the decimal sign is always a point.
  auto [end, ec] = whole ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ec == std::errc() ? end : buf);
}

std::string BucketBoundText(double bound) {
  if (std::isinf(bound) && bound > 0) return "+Inf";
  char buf[64];
  // The bound's text is part of the series' identity, so another format would start new series for
  // the same buckets. 2.5 gives 2.500 and 250000 gives 2.500000e+05.
  if (bound >= 0.001 && bound <= 100000)
    std::snprintf(buf, sizeof buf, "%.3f", bound);
  else
    std::snprintf(buf, sizeof buf, "%.6e", bound);
  return buf;
}

std::string MetricHeader(std::string_view name, std::string_view help, std::string_view type) {
  std::string n(name);
  // The "#" in this text is what makes WithCommonLabels leave it unchanged.
  return "# HELP " + n + " " + std::string(help) + "\n# TYPE " + n + " " + std::string(type) + "\n";
}

void TAtomicValue::Raise(double v) {
  double cur = FValue.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so the loop ends when v is stored or when another thread has
  // stored something at least as large. Raising 5 to 7 while another thread sets 9 leaves 9. NaN
  // compares false and changes nothing.
  while (v > cur && !FValue.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

// ---- children ----------------------------------------------------------------------------

TPrometheusCollectorChild::TPrometheusCollectorChild(std::string collectorName, TLabels labels)
    : FLabels(std::move(labels)), FName(std::move(collectorName)) {
  // The full sample name is built once here, so a scrape does not have to escape the labels again.
  const std::string text = FLabels.Text();
  FSampleName = text.empty() ? FName : FName + "{" + text + "}";
}

void TPrometheusCounterChild::WriteSamples(IPrometheusWriter& writer) { writer.WriteSample(FSampleName, Value()); }

void TPrometheusGaugeChild::WriteSamples(IPrometheusWriter& writer) { writer.WriteSample(FSampleName, Value()); }

// Expects bounds that have passed CheckedBounds: at least one, increasing, the last one plus
// infinity. The counts are sized from the member FBounds, as the parameter has been moved from by
// then.
TPrometheusHistogramChild::TPrometheusHistogramChild(std::string collectorName, TLabels labels,
                                                     std::vector<double> bounds)
    : TPrometheusCollectorChild(std::move(collectorName), std::move(labels)),
      FBounds(std::move(bounds)),
      FCounts(FBounds.size(), 0) {
  const std::string text = FLabels.Text();
  const std::string braces = text.empty() ? std::string() : "{" + text + "}";
  FSumName = FName + "_sum" + braces;
  FCountName = FName + "_count" + braces;
  for (double b : FBounds) {
    // Each bucket is a series of its own, named by the child's labels with "le" added last, for
    // example name_bucket{a="x",le="0.100"}.
    TLabels withLe = FLabels;
    withLe.Names.push_back("le");
    withLe.Values.push_back(BucketBoundText(b));
    FBucketNames.push_back(FName + "_bucket{" + withLe.Text() + "}");
  }
}

void TPrometheusHistogramChild::Observe(double value, uint64_t n) {
  // Either value would stay in the sum for good, as nothing added later could bring it back to a
  // finite number.
  if (std::isnan(value) || (std::isinf(value) && value > 0)) return;
  // The search stops at the first bound that is not below the value, so bounds are inclusive: with
  // 0.1, 0.25 and +Inf, 0.1 goes to index 0 and 0.3 to index 2. The test on i + 1 keeps the index
  // within the last bucket.
  size_t i = 0;
  while (i + 1 < FBounds.size() && FBounds[i] < value) ++i;
  platform::TLockGuard g(FLock);
  // Only the one matching bucket is raised; WriteSamples does the adding up. Observe(0.5, 3) adds
  // 3 to the count and 1.5 to the sum.
  FCounts[i] += n;
  FSum += value * double(n);
}

double TPrometheusHistogramChild::Sum() {
  platform::TLockGuard g(FLock);
  return FSum;
}

uint64_t TPrometheusHistogramChild::Count() {
  platform::TLockGuard g(FLock);
  uint64_t total = 0;
  for (uint64_t c : FCounts) total += c;
  return total;
}

void TPrometheusHistogramChild::WriteSamples(IPrometheusWriter& writer) {
  // One lock covers all the lines, so the sum, the count and the buckets belong to the same
  // moment.
  platform::TLockGuard g(FLock);
  uint64_t total = 0;
  for (uint64_t c : FCounts) total += c;
  writer.WriteSample(FSumName, FSum);
  writer.WriteSample(FCountName, double(total));
  uint64_t running = 0;
  for (size_t i = 0; i < FCounts.size(); ++i) {
    // The format wants each bucket to include the smaller ones: stored counts of 2, 3, 1 are
    // written as 2, 5, 6. The last equals the total written above.
    running += FCounts[i];
    writer.WriteSample(FBucketNames[i], double(running));
  }
}

// ---- collectors --------------------------------------------------------------------------

TPrometheusCollector::TPrometheusCollector(std::string name, const std::string& help, std::string_view type,
                                           const TMetricConfiguration& config)
    : FName(std::move(name)), FLabelNames(config.LabelNames) {
  // Bad names throw here, before the factory registers the collector, so a failed creation leaves
  // the registry as it was.
  if (!IsValidMetricName(FName)) throw EPrometheusException("Bad metric name \"" + FName + "\"");
  for (const std::string& l : FLabelNames)
    if (!IsValidMetricName(l)) throw EPrometheusException("Bad label name \"" + l + "\"");
  if (!FLabelNames.empty()) FChildren.reserve(config.Capacity);
  FHeader = MetricHeader(FName, help, type);
}

TPrometheusCollectorChild& TPrometheusCollector::UnlabelledChild() {
  platform::TLockGuard g(FLock);
  // Made on first use and not in the constructor, where the virtual NewChild would not yet reach
  // the derived class.
  if (!FUnlabelled) FUnlabelled = NewChild({});
  return *FUnlabelled;
}

TPrometheusCollectorChild& TPrometheusCollector::LabelledChild(const std::vector<std::string>& values) {
  // Checked first so that the message can name the metric; TLabels::Text would throw without
  // saying which one.
  if (values.size() != FLabelNames.size())
    throw EPrometheusException("Metric \"" + FName + "\" takes " + std::to_string(FLabelNames.size()) +
                               " label values, not " + std::to_string(values.size()));
  TLabels labels{FLabelNames, values};
  std::string key = labels.Text();
  platform::TLockGuard g(FLock);
  auto it = FChildren.find(key);
  // The lookup and the insertion share one lock, so two threads asking for the same new labels get
  // the same child. The map holds children through pointers, so the returned reference stays good
  // when the map grows.
  if (it == FChildren.end()) it = FChildren.emplace(std::move(key), NewChild(std::move(labels))).first;
  return *it->second;
}

void TPrometheusCollector::Write(IPrometheusWriter& writer) {
  // A collector without labels always prints its sample.
  if (FLabelNames.empty()) UnlabelledChild();
  // The child above is made before the lock below is taken, because UnlabelledChild takes FLock
  // itself.
  writer.WriteText(FHeader);
  platform::TLockGuard g(FLock);
  if (FUnlabelled) FUnlabelled->WriteSamples(writer);
  for (auto& [key, child] : FChildren) child->WriteSamples(writer);
}

TPrometheusCounter::TPrometheusCounter(std::string name, const std::string& help, const TMetricConfiguration& config)
    : TPrometheusCollector(std::move(name), help, "counter", config) {}

// The cast relies on NewChild making counter children and nothing else; the gauge and the
// histogram depend on theirs in the same way.
TPrometheusCounterChild& TPrometheusCounter::Labels(const std::vector<std::string>& values) {
  return static_cast<TPrometheusCounterChild&>(LabelledChild(values));
}

TPrometheusCounterChild& TPrometheusCounter::Unlabelled() {
  return static_cast<TPrometheusCounterChild&>(UnlabelledChild());
}

std::unique_ptr<TPrometheusCollectorChild> TPrometheusCounter::NewChild(TLabels labels) {
  return std::make_unique<TPrometheusCounterChild>(Name(), std::move(labels));
}

TPrometheusGauge::TPrometheusGauge(std::string name, const std::string& help, const TMetricConfiguration& config)
    : TPrometheusCollector(std::move(name), help, "gauge", config) {}

TPrometheusGaugeChild& TPrometheusGauge::Labels(const std::vector<std::string>& values) {
  return static_cast<TPrometheusGaugeChild&>(LabelledChild(values));
}

TPrometheusGaugeChild& TPrometheusGauge::Unlabelled() {
  return static_cast<TPrometheusGaugeChild&>(UnlabelledChild());
}

std::unique_ptr<TPrometheusCollectorChild> TPrometheusGauge::NewChild(TLabels labels) {
  return std::make_unique<TPrometheusGaugeChild>(Name(), std::move(labels));
}

namespace {
// Returns bounds that give every finite value a bucket. The negated comparison refuses equal
// neighbours and also a NaN beside another bound. Infinity is added only when it is not there
// already: {0.1, 1} becomes {0.1, 1, +Inf}.
std::vector<double> CheckedBounds(std::vector<double> bounds) {
  if (bounds.empty()) throw EPrometheusException("Histogram must have at least one bucket");
  for (size_t i = 1; i < bounds.size(); ++i)
    if (!(bounds[i - 1] < bounds[i])) throw EPrometheusException("Bucket values must be increasing");
  if (!(std::isinf(bounds.back()) && bounds.back() > 0)) bounds.push_back(std::numeric_limits<double>::infinity());
  return bounds;
}
}  // namespace

TPrometheusHistogram::TPrometheusHistogram(std::string name, const std::string& help,
                                           const THistogramConfiguration& config)
    : TPrometheusCollector(std::move(name), help, "histogram", config), FBounds(CheckedBounds(config.Buckets)) {}

TPrometheusHistogramChild& TPrometheusHistogram::Labels(const std::vector<std::string>& values) {
  return static_cast<TPrometheusHistogramChild&>(LabelledChild(values));
}

TPrometheusHistogramChild& TPrometheusHistogram::Unlabelled() {
  return static_cast<TPrometheusHistogramChild&>(UnlabelledChild());
}

// Each child gets its own copy of the checked bounds, so the collector's list stays whole for the
// next child.
std::unique_ptr<TPrometheusCollectorChild> TPrometheusHistogram::NewChild(TLabels labels) {
  return std::make_unique<TPrometheusHistogramChild>(Name(), std::move(labels), FBounds);
}

// ---- timers ------------------------------------------------------------------------------

namespace {
int64_t HighResolutionNow() {
  // The steady clock does not follow changes of the system time, so a measured span cannot come
  // out negative.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

TSimpleTimer::TSimpleTimer() : FStart(HighResolutionNow()) {}

double TSimpleTimer::ElapsedSeconds() const { return double(HighResolutionNow() - FStart) / 1e9; }

// ---- registry and factory ----------------------------------------------------------------

void TPrometheusRegistry::Register(TPrometheusCollectorPtr collector) {
  platform::TLockGuard g(FLock);
  // A collector of the same name takes the old one's place, which keeps the output order and
  // avoids printing a metric twice. Whoever still holds the old one can go on counting in it, but
  // those numbers no longer reach the text.
  for (TPrometheusCollectorPtr& c : FCollectors)
    if (c->Name() == collector->Name()) {
      c = std::move(collector);
      return;
    }
  FCollectors.push_back(std::move(collector));
}

void TPrometheusRegistry::Unregister(const TPrometheusCollectorPtr& collector) {
  platform::TLockGuard g(FLock);
  // Compares pointers, not names: a collector that has been replaced does not take its successor
  // out with it.
  std::erase(FCollectors, collector);
}

void TPrometheusRegistry::Write(IPrometheusWriter& writer) {
  // The lock is held for the whole page, so a collector's Write must not register or unregister
  // anything, and a registration waits until the scrape is over.
  platform::TLockGuard g(FLock);
  for (const TPrometheusCollectorPtr& c : FCollectors) c->Write(writer);
}

std::vector<std::string> TPrometheusRegistry::Names() {
  platform::TLockGuard g(FLock);
  std::vector<std::string> r;
  for (const TPrometheusCollectorPtr& c : FCollectors) r.push_back(c->Name());
  return r;
}

const std::vector<double>& TPrometheusFactory::DefaultBuckets() {
  static const std::vector<double> kBounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 25, 50, 100,
                                           std::numeric_limits<double>::infinity()};
  return kBounds;
}

std::shared_ptr<TPrometheusCounter> TPrometheusFactory::CreateCounter(const std::string& name,
                                                                      const std::string& help,
                                                                      const TMetricConfiguration& config) {
  auto c = std::make_shared<TPrometheusCounter>(name, help, config);
  FRegistry.Register(c);
  return c;
}

std::shared_ptr<TPrometheusGauge> TPrometheusFactory::CreateGauge(const std::string& name, const std::string& help,
                                                                  const TMetricConfiguration& config) {
  auto g = std::make_shared<TPrometheusGauge>(name, help, config);
  FRegistry.Register(g);
  return g;
}

std::shared_ptr<TPrometheusHistogram> TPrometheusFactory::CreateHistogram(const std::string& name,
                                                                          const std::string& help,
                                                                          THistogramConfiguration config) {
  // Filled in before construction, as CheckedBounds throws on an empty list. A histogram made
  // without the factory gets no default.
  if (config.Buckets.empty()) config.Buckets = DefaultBuckets();
  auto h = std::make_shared<TPrometheusHistogram>(name, help, config);
  FRegistry.Register(h);
  return h;
}

// ---- the text ----------------------------------------------------------------------------

namespace {
struct TCommonLabels {
  platform::TMutex Lock;
  std::string Text GUARDED_BY(Lock);
};
// A function-local static is ready whenever it is first asked for, even while other statics are
// still being set up.
TCommonLabels& Common() {
  static TCommonLabels c;
  return c;
}
}  // namespace

// Takes the inner text without braces, already escaped. A serializer that has begun its page keeps
// the labels it started with.
void tPrometheusTextSerializer::SetCommonLabels(std::string labels) {
  platform::TLockGuard g(Common().Lock);
  Common().Text = std::move(labels);
}

std::string tPrometheusTextSerializer::CommonLabels() {
  platform::TLockGuard g(Common().Lock);
  return Common().Text;
}

std::string tPrometheusTextSerializer::WithCommonLabels(std::string text, const std::string& labels) {
  // Meant for a single sample, as only the first brace or blank is looked at. With the label
  // a="1", "up 5" becomes up{a="1"} 5, and up{x="2"} 5 becomes up{a="1",x="2"} 5.
  if (labels.empty() || text.find('#') != std::string::npos) return text;
  const size_t brace = text.find('{');
  if (brace == std::string::npos) {
    const size_t blank = text.find(' ');
    text.insert(blank == std::string::npos ? text.size() : blank, "{" + labels + "}");
  } else {
    text.insert(brace + 1, labels + ",");
  }
  return text;
}

void tPrometheusTextSerializer::ReadCommon() {
  // Read once for each serializer, so all lines of a page carry the same labels even if they are
  // changed during the scrape.
  if (FCommonRead) return;
  FCommon = CommonLabels();
  FCommonRead = true;
}

void tPrometheusTextSerializer::WriteText(std::string_view text) {
  ReadCommon();
  std::string t = WithCommonLabels(std::string(text), FCommon);
  if (!t.empty()) FOut += t;
}

void tPrometheusTextSerializer::WriteSample(std::string_view name, double value) {
  ReadCommon();
  // Every sample gets the common labels, also one whose label values hold
  // a "#": only header texts are left as they are. Metric names hold no
  // "{", so the first one opens the labels.
  if (FCommon.empty()) {
    FOut += name;
  } else if (const size_t brace = name.find('{'); brace == std::string_view::npos) {
    FOut += name;
    FOut += '{';
    FOut += FCommon;
    FOut += '}';
  } else {
    FOut += name.substr(0, brace + 1);
    FOut += FCommon;
    FOut += ',';
    FOut += name.substr(brace + 1);
  }
  FOut += ' ';
  FOut += FormatSampleValue(value);
  if (FTimestamps) {
    FOut += ' ';
    FOut += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
  }
  FOut += '\n';
}

// ---- the process-wide metrics ------------------------------------------------------------

namespace {
// The registry is declared before the factory, which keeps a reference to it. The constructor must
// not go through TPrometheusMetrics: that would enter this static again while it is still being
// made.
struct TProcessWide {
  TPrometheusRegistry Registry;
  TPrometheusFactory Factory{Registry};
  TProcessWide() { Registry.Register(NewProcessMetricsCollector()); }
};
TProcessWide& ProcessWide() {
  static TProcessWide w;
  return w;
}
}  // namespace

TPrometheusRegistry& TPrometheusMetrics::Registry() { return ProcessWide().Registry; }

TPrometheusFactory& TPrometheusMetrics::Factory() { return ProcessWide().Factory; }

std::shared_ptr<TPrometheusCounter> TPrometheusMetrics::CreateCounter(const std::string& name,
                                                                      const std::string& help,
                                                                      const TMetricConfiguration& config) {
  return Factory().CreateCounter(name, help, config);
}

std::shared_ptr<TPrometheusGauge> TPrometheusMetrics::CreateGauge(const std::string& name, const std::string& help,
                                                                  const TMetricConfiguration& config) {
  return Factory().CreateGauge(name, help, config);
}

std::shared_ptr<TPrometheusHistogram> TPrometheusMetrics::CreateHistogram(const std::string& name,
                                                                          const std::string& help,
                                                                          THistogramConfiguration config) {
  return Factory().CreateHistogram(name, help, std::move(config));
}

void TPrometheusMetrics::WriteText(std::string& out) {
  // The page grows little from one scrape to the next: room for the last
  // one's size spares the copies of a growing string.
  static std::atomic<size_t> lastSize{0};
  // The remembered size is only a hint, so relaxed access is enough; a stale value costs at most
  // another allocation or some spare room.
  out.reserve(out.size() + lastSize.load(std::memory_order_relaxed) + 4096);
  // The caller's string may already hold text, and only what this page adds should count for the
  // next reservation.
  const size_t start = out.size();
  tPrometheusTextSerializer writer(out, false);
  Registry().Write(writer);
  lastSize.store(out.size() - start, std::memory_order_relaxed);
}

std::string TPrometheusMetrics::WriteText() {
  std::string out;
  WriteText(out);
  return out;
}

}  // namespace qv
