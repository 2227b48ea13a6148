// The metrics library: label and name texts, bucket bounds, the output of
// each metric kind, the registry, the common labels and the timers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "remote/metrics/prometheus.h"

namespace qv {
namespace {
namespace prometheus_lib {

// Checks the exact texts and values the metrics library produces, mostly by comparing whole
// strings. Label values, metric names and numbers are tried first through their formatting
// functions; then collectors are built, changed through their children and written by a serializer
// into a string. The registry test follows the same path for several collectors at once. The
// common labels are static state of the serializer that every collector's output passes through,
// so the test that sets them must put the earlier text back, or the expectations of the other
// tests would no longer match.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The text of one collector as the page writes it (no common labels).
std::string TextOf(TPrometheusCollector& c) {
  std::string out;
  // The serializer writes into out itself, so out is declared first and outlives it.
  tPrometheusTextSerializer w(out);
  c.Write(w);
  return out;
}

// Backslash, quote and line feed each become a two-character escape. A carriage return is dropped
// only in front of a line feed: "\r\n" gives one escaped line feed, while the lone "\r" at the end
// of a value stays.
TEST(PrometheusTexts, LabelValuesAreEscapedInTheTextFormat) {
  const struct {
    std::string Value, Escaped;
  } cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\temp", "C:\\\\temp"},
      {"one\r\ntwo", "one\\ntwo"},
      {"one\ntwo\r", "one\\ntwo\r"},
      {"\\\"\n", "\\\\\\\"\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLabelValue(c.Value), c.Escaped) << c.Value;
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((TLabels{{"a", "b"}, {"x\"", "y"}}.Text()), "a=\"x\\\"\",b=\"y\"");
  EXPECT_EQ(TLabels{}.Text(), "");
  // Two names with one value: the mismatch is reported when the text is made.
  EXPECT_THROW((TLabels{{"a", "b"}, {"x"}}.Text()), EPrometheusException);
}

TEST(PrometheusTexts, NamesAreCheckedWithTheirMessages) {
  const struct {
    const char* Name;
    bool Valid;
  } cases[] = {{"a", true},         {"_x", true},   {":y", true}, {"abc_9:z", true}, {"", false},
               {"9lives", false},  {"a-b", false}, {"a b", false}, {"é", false}};
  // A colon is accepted even as the first character, a digit only after it, and letters beyond
  // ASCII not at all.
  for (const auto& c : cases) EXPECT_EQ(IsValidMetricName(c.Name), c.Valid) << c.Name;
  try {
    TPrometheusCounter("9lives", "h");
    // Reached only if the constructor accepted the name; without it a missing exception would pass
    // unnoticed.
    FAIL();
  } catch (const EPrometheusException& e) {
    EXPECT_STREQ(e.what(), "Bad metric name \"9lives\"");
  }
  try {
    // The bad label stands second, so a check of the first label alone would not be enough.
    TPrometheusCounter("ok", "h", TMetricConfiguration{{"good", "bad-label"}});
    FAIL();
  } catch (const EPrometheusException& e) {
    EXPECT_STREQ(e.what(), "Bad label name \"bad-label\"");
  }
}

TEST(PrometheusTexts, ValuesAndBoundsHaveTheirTexts) {
  const struct {
    double Value;
    const char* Sample;
    const char* Bound;
  } cases[] = {
      {0.005, "0.005", "0.005"},      {0.01, "0.01", "0.010"},    {100, "100", "100.000"},
      {100000, "100000", "100000.000"}, {0.1 + 0.2, "0.30000000000000004", "0.300"},
      {0.0005, "5e-04", "5.000000e-04"}, {1e20, "1e+20", "1.000000e+20"}, {1e6, "1000000", "1.000000e+06"}, {kInf, "+Inf", "+Inf"},
      {-kInf, "-Inf", "-inf"}, {-0.0, "-0", "-0.000000e+00"},        {-2.5, "-2.5", "-2.500000e+00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSampleValue(c.Value), c.Sample) << c.Sample;
    EXPECT_EQ(BucketBoundText(c.Value), c.Bound) << c.Sample;
  }
  EXPECT_EQ(FormatSampleValue(std::nan("")), "NaN");
  EXPECT_EQ(MetricHeader("m", "help me", "gauge"), "# HELP m help me\n# TYPE m gauge\n");
}

TEST(PrometheusCollectors, CountersAndGaugesPrintTheirChildren) {
  TPrometheusCounter plain("jobs_total", "Jobs");
  // Without label names the single child exists from the start, so a 0 is printed before any
  // change.
  EXPECT_EQ(TextOf(plain), "# HELP jobs_total Jobs\n# TYPE jobs_total counter\njobs_total 0\n");
  plain.Inc();
  plain.Inc(2.5);
  plain.Unlabelled().RaiseTo(1);  // lower: stays
  EXPECT_EQ(plain.Value(), 3.5);
  // RaiseTo sets a floor and does not add: 3.5 becomes 10, not 13.5.
  plain.Unlabelled().RaiseTo(10);
  EXPECT_EQ(plain.Value(), 10);

  TPrometheusGauge labelled("queue", "Queue", TMetricConfiguration{{"printer"}});
  // Labelled and without a child yet: the header only.
  EXPECT_EQ(TextOf(labelled), "# HELP queue Queue\n# TYPE queue gauge\n");
  labelled.Labels({"a\"b"}).Set(4);
  labelled.Labels({"a\"b"}).Dec();
  EXPECT_EQ(TextOf(labelled), "# HELP queue Queue\n# TYPE queue gauge\nqueue{printer=\"a\\\"b\"} 3\n");
  // Equal label values lead to the same child object, which is why Set(4) and then Dec() printed
  // 3.
  EXPECT_EQ(&labelled.Labels({"a\"b"}), &labelled.Labels({"a\"b"}));
  EXPECT_THROW(labelled.Labels({"x", "y"}), EPrometheusException);
}

// Bounds must rise strictly, so {1, 1} is refused like {2, 1}. Infinity is appended only where it
// is absent: {0.5, 1} ends with three bounds, {0.5, +Inf} keeps its two.
TEST(PrometheusCollectors, HistogramBoundsAreCheckedAndInfinityAppended) {
  const struct {
    std::vector<double> Bounds;
    const char* Error;
    size_t Count;
  } cases[] = {
      {{}, "Histogram must have at least one bucket", 0},
      {{1, 1}, "Bucket values must be increasing", 0},
      {{2, 1}, "Bucket values must be increasing", 0},
      {{0.5, 1}, nullptr, 3},
      {{0.5, kInf}, nullptr, 2},
  };
  for (const auto& c : cases) {
    THistogramConfiguration config;
    config.Buckets = c.Bounds;
    if (c.Error) {
      try {
        TPrometheusHistogram("h", "H", config);
        // Unlike FAIL, this does not leave the test, so the remaining rows are still tried.
        ADD_FAILURE() << c.Error;
      } catch (const EPrometheusException& e) {
        EXPECT_STREQ(e.what(), c.Error);
      }
      continue;
    }
    TPrometheusHistogram h("h", "H", config);
    EXPECT_EQ(h.Bounds().size(), c.Count);
    EXPECT_TRUE(std::isinf(h.Bounds().back()));
  }
}

TEST(PrometheusCollectors, HistogramsPrintCumulativeBuckets) {
  THistogramConfiguration config;
  config.LabelNames = {"m"};
  config.Buckets = {0.5, 1};
  TPrometheusHistogram h("t", "Time", config);
  TPrometheusHistogramChild& c = h.Labels({"x"});
  c.Observe(1);        // second bucket: the bound is not below it
  c.Observe(0.2, 3);   // first bucket, three times
  c.Observe(7);        // +Inf bucket
  c.Observe(kInf);     // ignored
  c.Observe(std::nan(""));
  // One, three and one observations make 5; the infinite and NaN ones change neither count nor
  // sum. The sum is 1 + 3 * 0.2 + 7 = 8.6.
  EXPECT_EQ(c.Count(), 5u);
  EXPECT_DOUBLE_EQ(c.Sum(), 8.6);
  // Each bucket line includes the buckets below it: 3, then 3 + 1 = 4, then 4 + 1 = 5, so the +Inf
  // line equals the count.
  EXPECT_EQ(TextOf(h),
            "# HELP t Time\n# TYPE t histogram\n"
            "t_sum{m=\"x\"} 8.6\nt_count{m=\"x\"} 5\n"
            "t_bucket{m=\"x\",le=\"0.500\"} 3\nt_bucket{m=\"x\",le=\"1.000\"} 4\nt_bucket{m=\"x\",le=\"+Inf\"} 5\n");
}

TEST(PrometheusRegistry, ASecondCollectorOfANameTakesThePlaceOfTheFirst) {
  TPrometheusRegistry registry;
  TPrometheusFactory factory(registry);
  factory.CreateCounter("a", "A");
  auto firstB = factory.CreateGauge("b", "B");
  factory.CreateCounter("c", "C");
  auto secondB = factory.CreateCounter("b", "B again");
  EXPECT_EQ(registry.Names(), (std::vector<std::string>{"a", "b", "c"}));
  std::string out;
  tPrometheusTextSerializer w(out);
  registry.Write(w);
  // The new counter's block must run straight into the header of "c", which shows that it was
  // written in the old position of "b".
  EXPECT_NE(out.find("# HELP b B again\n# TYPE b counter\nb 0\n# HELP c"), std::string::npos) << out;
  // Removing the replacement does not bring the first "b" back.
  registry.Unregister(secondB);
  EXPECT_EQ(registry.Names(), (std::vector<std::string>{"a", "c"}));
  // Without bounds the factory's fifteen.
  auto h = factory.CreateHistogram("h", "H");
  EXPECT_EQ(h->Bounds(), TPrometheusFactory::DefaultBuckets());
  // Stops the test here on a wrong size, since index 13 is read below. That is the last finite
  // bound; index 14 is infinity.
  ASSERT_EQ(h->Bounds().size(), 15u);
  EXPECT_EQ(h->Bounds().front(), 0.005);
  EXPECT_EQ(h->Bounds()[13], 100);
}

TEST(PrometheusText, CommonLabelsGoFirstIntoEverySampleLine) {
  const struct {
    const char* Text;
    const char* Labels;
    const char* Result;
  } cases[] = {
      {"m 1\n", "a=\"1\"", "m{a=\"1\"} 1\n"},
      {"m{b=\"2\"} 1\n", "a=\"1\"", "m{a=\"1\",b=\"2\"} 1\n"},
      {"# HELP m {x} y\n", "a=\"1\"", "# HELP m {x} y\n"},
      {"m 1\n", "", "m 1\n"},
  };
  // Braces are added where a sample has none, existing labels follow after a comma, header lines
  // stay untouched even with braces in them, and empty common labels add no "{}".
  for (const auto& c : cases) EXPECT_EQ(tPrometheusTextSerializer::WithCommonLabels(c.Text, c.Labels), c.Result);

  TPrometheusCounter counter("n_total", "N");
  // Kept for the last line of the test. The checks in between are EXPECTs, which carry on after a
  // failure; an ASSERT would return and leave the changed labels in place.
  const std::string before = tPrometheusTextSerializer::CommonLabels();
  tPrometheusTextSerializer::SetCommonLabels("");
  EXPECT_EQ(TextOf(counter), "# HELP n_total N\n# TYPE n_total counter\nn_total 0\n");
  tPrometheusTextSerializer::SetCommonLabels("rest_code=\"7\"");
  EXPECT_EQ(TextOf(counter), "# HELP n_total N\n# TYPE n_total counter\nn_total{rest_code=\"7\"} 0\n");
  // A label value with a "#" is still a sample: it keeps the common labels.
  TPrometheusGauge printers("p", "P", TMetricConfiguration{{"name"}});
  printers.Labels({"Printer #2"}).Set(1);
  EXPECT_EQ(TextOf(printers), "# HELP p P\n# TYPE p gauge\np{rest_code=\"7\",name=\"Printer #2\"} 1\n");
  tPrometheusTextSerializer::SetCommonLabels(before);
}

// The inner block makes both timers' destructors run before the checks. The histogram timer has
// then had two Done calls and its destructor, yet counts one observation; the counter timer adds
// its time by its destructor alone.
TEST(PrometheusTimers, ATimerRecordsItsSecondsOnce) {
  THistogramConfiguration config;
  config.Buckets = {1};
  TPrometheusHistogram h("d", "D", config);
  TPrometheusCounter c("c_total", "C");
  {
    THistogramTimer t(h.Unlabelled());
    TCounterTimer ct(c.Unlabelled());
    t.Done();
    t.Done();
  }
  EXPECT_EQ(h.Unlabelled().Count(), 1u);
  // The time measured differs from run to run, so only its sign can be checked.
  EXPECT_GE(c.Value(), 0.0);
  TSimpleTimer simple;
  EXPECT_GE(simple.ElapsedSeconds(), 0.0);
}

}  // namespace prometheus_lib
}  // namespace
}  // namespace qv
