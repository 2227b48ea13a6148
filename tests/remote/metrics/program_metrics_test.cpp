// The program's metrics: the process's figures in their order, the errors
// by code from the notifications, the common labels and the build facts,
// the XML API's request metrics and the operation profiler.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/errors/faultis32.h"
#include "base/errors/coded.h"
#include "base/log/qverrman.h"
#include "base/log/sysnotify.h"
#include "base/text/format.h"
#include "base/text/varrecut.h"
#include "base/text/version.h"
#include "platform/clock.h"
#include "remote/metrics/metricsmod.h"
#include "remote/metrics/procmetrics.h"
#include "remote/metrics/xmlmetrics.h"
#include "remote/xmlapi/xmlexec.h"

namespace qv {
namespace {
namespace program_metrics {

// Splits on newlines and drops them. A final newline adds no empty element, and an empty text
// gives an empty vector, so the size can be compared with the number of printed lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> r;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// Each call takes a new reading through the collector. For the process metrics that matters: a
// reading becomes the base of the next fault rate, so two calls in a row need not give the same
// text.
std::string TextOf(TPrometheusCollector& c) {
  std::string out;
  tPrometheusTextSerializer w(out);
  c.Write(w);
  return out;
}

// A manual clock in place while it lives.
struct TClockInPlace {
  // The platform gets this member's address, so the object has to outlive the use of its clock.
  // The destructor passes null instead of the clock found at construction, so two of these do not
  // nest.
  platform::TManualClock Clock;
  TClockInPlace() { platform::SetClock(&Clock); }
  ~TClockInPlace() { platform::SetClock(nullptr); }
};

// ---- the process's figures

TEST(ProcessMetrics, FiguresPrintInTheirOrderEachWithItsHeaderWhenKnown) {
  // Comes before the collector is built, because the first rate counts its seconds from the
  // collector's creation and both ends must be read from the same clock.
  TClockInPlace clock;
  platform::TProcessFigures f;
  f.HasMemory = true;
  f.HeapBytes = 100;
  f.VirtualBytes = 2000;
  f.ResidentBytes = 300;
  f.PageFaults = 50;
  f.HasTimes = true;
  f.CpuSeconds = 1.5;
  f.StartTimeSeconds = 1700000000;
  f.HasHandles = true;
  f.OpenFiles = 9;
  // Captured by reference: changing f further down changes what the next reading sees, without a
  // new collector whose rate would start afresh.
  TProcessMetrics all([&f] { return f; });
  // Four seconds after creation, 50 faults give 50 / (4 + 1) = 10.
  clock.Clock.Advance(4000);
  std::vector<std::string> samples;
  for (const std::string& l : Lines(TextOf(all)))
    if (l[0] != '#') samples.push_back(l);
  // The first rate divides the whole count by the seconds since creation plus one.
  EXPECT_EQ(samples, (std::vector<std::string>{"process_heap_bytes 100", "process_virtual_memory_bytes 2000",
                                                "process_resident_memory_bytes 300",
                                                "process_total_page_fault_count 50",
                                                "process_actual_page_fault_count 10", "process_cpu_seconds_total 1.5",
                                                "process_start_time_seconds 1700000000", "process_open_fds 9"}));
  // Then the difference over the seconds between the readings; the start stays.
  f.PageFaults = 80;
  // A different start time from the source must not show: the collector keeps the 1700000000 of
  // its first reading.
  f.StartTimeSeconds = 5;
  // Two seconds later the count has gone from 50 to 80, so the rate is (80 - 50) / 2 = 15, now
  // without the extra second.
  clock.Clock.Advance(2000);
  // Kept in a string so that all the checks below look at one reading.
  const std::string second = TextOf(all);
  // The newlines on both sides pin the whole sample line, so 15 cannot match the beginning of a
  // longer number.
  EXPECT_NE(second.find("\nprocess_actual_page_fault_count 15\n"), std::string::npos) << second;
  EXPECT_NE(second.find("\nprocess_start_time_seconds 1700000000\n"), std::string::npos) << second;
  EXPECT_NE(second.find("# HELP process_total_page_fault_count Page total fault count.\n"
                        "# TYPE process_total_page_fault_count counter\n"),
            std::string::npos);

  // Without memory, times or handles: only the start time (now).
  TProcessMetrics none([] { return platform::TProcessFigures{}; });
  // Three lines make one metric: its help, its type and its sample. Only the first digit of the
  // value is compared, as it depends on the current time.
  const std::vector<std::string> lines = Lines(TextOf(none));
  ASSERT_EQ(lines.size(), 3u) << TextOf(none);
  EXPECT_EQ(lines[0], "# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.");
  EXPECT_EQ(lines[2].rfind("process_start_time_seconds 1", 0), 0u) << lines[2];
}

TEST(ProcessMetrics, TheSystemTellsThisProcessItsFigures) {
  const platform::TProcessFigures f = platform::ReadProcessFigures();
  // The figures below mean something only when their flag is set, so the test stops here if one is
  // missing.
  ASSERT_TRUE(f.HasMemory && f.HasTimes && f.HasHandles);
  EXPECT_GT(f.ResidentBytes, 0);
  EXPECT_GE(f.VirtualBytes, f.ResidentBytes);
  EXPECT_GT(f.PageFaults, 0u);
  // The lower bound rules out a time counted from the machine's boot, the upper one a value in
  // milliseconds. The extra second allows for time() cutting off the fraction.
  EXPECT_GT(f.StartTimeSeconds, 1.5e9);
  EXPECT_LE(f.StartTimeSeconds, double(std::time(nullptr)) + 1);
  EXPECT_GE(f.OpenFiles, 3);  // standard input, output and error
  // The process-wide registry has this process's collector first.
  EXPECT_EQ(TPrometheusMetrics::Registry().Names().front(), kProcessMetricsName);
}

// ---- the program's metrics

TEST(ProgramMetrics, CodedErrorsCountByTheirCodeAndOtherMessagesDoNot) {
  // These counters are shared by the whole process, so the checks compare with a value taken
  // beforehand and never expect an absolute count.
  TCommonQV7Metrics& m = CommonMetrics();
  InitErrorManager();
  struct Case {
    uint8_t Severity;
    bool Counted;
  };
  const Case cases[] = {{sevFatal, true},       {sevSevere, true},      {sevNormal, true},
                        {sevWarning, false},    {sevInformation, false}};
  for (const Case& c : cases) {
    // A code of its own per case: the counts do not mix.
    const int32_t code = 7230 + c.Severity;
    tErrorDescriptor d{.Code = code, .Text = "message %d", .Severity = c.Severity};
    const double before = m.Errors().Labels({std::to_string(code)}).Value();
    // Two reports with different arguments give different texts but one code, and both must land
    // on the same counter.
    ReportCodedError(d, {1});
    ReportCodedError(d, {2});
    EXPECT_EQ(m.Errors().Labels({std::to_string(code)}).Value(), before + (c.Counted ? 2 : 0)) << int(c.Severity);
  }
  // Other kinds, and a kind-2 notification that does not say its severity, count nothing.
  const double before = m.Errors().Labels({"7239"}).Value();
  TSysNotification::Notify(nkError, "7239", "no severity told");
  TSysNotification::Notify(nkNamed, "7239", "a named one");
  TSysNotification::Notify(nkLogLine, "7239", "a log line");
  EXPECT_EQ(m.Errors().Labels({"7239"}).Value(), before);
  DoneErrorManager();
}

TEST(ProgramMetrics, CommonLabelsComeWithTheStationsFactsAndBuildInfoWithTheVersions) {
  // The common labels are static state of the serializer. They are cleared here to see samples
  // without braces, and again after the text checks so that later tests do not inherit them.
  tPrometheusTextSerializer::SetCommonLabels("");
  std::string before = TPrometheusMetrics::WriteText();
  EXPECT_NE(before.find("\nprocess_open_fds "), std::string::npos) << before;
  SetCommonInfo(10042, 3);
  const std::string labels = "rest_code=\"10042\",version=\"" + GetProgramVersion() +
                             "\",module_name=\"morlex.exe\",instance_id=\"3\"";
  EXPECT_EQ(tPrometheusTextSerializer::CommonLabels(), labels);
  SetBuildInfo("", nullptr);
  const std::string text = TPrometheusMetrics::WriteText();
  EXPECT_NE(text.find("\nprocess_open_fds{" + labels + "} "), std::string::npos) << text;
  // A metric's own labels follow the common ones inside the same braces.
  EXPECT_NE(text.find("\nqv7_restaurant_info{" + labels + ",full_code=\"10042\"} 1\n"), std::string::npos) << text;
  for (const std::string& l : Lines(text))
    if (!l.empty() && l[0] != '#') {
      // In a sample with labels, the first brace must open the common ones, whichever collector
      // wrote it.
      EXPECT_EQ(l.find("{" + labels), l.find('{')) << l;
    }
  tPrometheusTextSerializer::SetCommonLabels("");

  const std::vector<std::string> values = BuildInfoValues("", nullptr);
  ASSERT_EQ(values.size(), 8u);
  EXPECT_EQ(values[0], std::to_string(ErrorLibraryVersion()));
  EXPECT_EQ(values[2], "");  // no connection to a server of that name
  EXPECT_EQ(values[4], "0");
  EXPECT_EQ(values[5], "0");
  EXPECT_EQ(values[6], "");
  EXPECT_EQ(values[7], "");
  TReplicationFacts replication;
  // 0x83 is 131, yet the value expected below is 3: the top bit is not part of the printed kind.
  // Without these facts both fields were "0".
  replication.JournalStorageKind = 0x83;
  const std::vector<std::string> with = BuildInfoValues("", &replication);
  EXPECT_EQ(with[4], "1");
  EXPECT_EQ(with[5], "3");
}

TEST(ProgramMetrics, TheRemoteFunctionAnswersOnlyOnceTheStationStarted) {
  bool started = false;
  // The module asks this callable at the time of a call, so setting the local flag later is enough
  // to change the answer.
  InitMetricsModule([&started] { return started; });
  TArrayOfConst results;
  // Before the start the answer is one empty string, not an empty result list.
  VarRecGetPrometheusMetrics({}, {}, results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(VarRecToStr(results[0]), "");
  started = true;
  // The same array is passed again and its first element must hold the new text, so the earlier
  // answer is replaced, not appended to.
  VarRecGetPrometheusMetrics({}, {}, results);
  EXPECT_NE(VarRecToStr(results[0]).find("# TYPE qv7_api_xml_request_total counter"), std::string::npos);
  DoneMetricsModule();
}

// ---- the XML API's requests

class XmlRequestMetrics : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous table is kept in FOld and goes back in TearDown, which also runs after a failed
    // assertion.
    FOld = ReplaceXMLCommandTable({{"GetOrder", 0, {}}, {"SaveOrder", 0, {}}});
  }
  void TearDown() override { ReplaceXMLCommandTable(std::move(FOld)); }
  static pugi::xml_document Doc(const std::string& text) {
    pugi::xml_document d;
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(d.load_string(text.c_str())) << text;
    return d;
  }
  std::vector<TXMLCommandEntry> FOld;
};

TEST_F(XmlRequestMetrics, RequestsAreObservedWithTheLabelsOfTheirResult) {
  TXMLMetrics& m = XMLMetricsObject();
  // Label values stand in the order command, reference, error code, call type, with names in lower
  // case. The first case gives getorder, menuitems, an empty code and http; its second command,
  // SaveOrder, leaves no trace.
  const struct {
    const char* Result;
    uint8_t CallType;
    std::vector<std::string> Labels;  // empty: nothing is recorded
    bool Error;
  } cases[] = {
      // A list: labelled by its first command.
      {"<QV7QueryResult Status=\"Ok\"><CommandResult CMD=\"GetOrder\"><QV7Reference Name=\"MENUITEMS\"/>"
       "</CommandResult><CommandResult CMD=\"SaveOrder\"/></QV7QueryResult>",
       kXmlCallHttp, {"getorder", "menuitems", "", "http"}, false},
      // A single command answers on the root.
      {"<QV7QueryResult CMD=\"GetSystemInfo\"><SystemInfo/></QV7QueryResult>", kXmlCallDll,
       {"getsysteminfo", "", "", "dll"}, false},
      // Failed before any command ran.
      {"<QV7QueryResult Status=\"Parse error\" QV7ErrorN=\"7200\"/>", kXmlCallHttps, {"", "", "7200", "https"}, true},
      // A name the program does not have is not a label value of its own.
      {"<QV7QueryResult CMD=\"Made-Up-1234\" QV7ErrorN=\"7201\"/>", kXmlCallHttps,
       {"unknown", "", "7201", "https"}, true},
      // Not counted at all.
      {"<QV7QueryResult CMD=\"GetOrder\"/>", kXmlCallNone, {}, false},
      {"<QV7QueryResult CMD=\"xmltransport\"/>", kXmlCallHttp, {}, false},
  };
  for (const auto& c : cases) {
    const double requests = m.Requests().Value(), errors = m.Errors().Value(), time = m.Time().Value();
    // A case without labels has no histogram series to look up, so its count is not read.
    const uint64_t observed = c.Labels.empty() ? 0 : m.Histogram().Labels(c.Labels).Count();
    // The duration is passed in directly, so the time total can be checked without a clock.
    m.ObserveElapsed(Doc(c.Result), c.CallType, 0.25);
    const bool counted = !c.Labels.empty();
    EXPECT_EQ(m.Requests().Value(), requests + (counted ? 1 : 0)) << c.Result;
    EXPECT_EQ(m.Errors().Value(), errors + (c.Error ? 1 : 0)) << c.Result;
    EXPECT_DOUBLE_EQ(m.Time().Value(), time + (counted ? 0.25 : 0)) << c.Result;
    if (counted) {
      EXPECT_EQ(m.Histogram().Labels(c.Labels).Count(), observed + 1) << c.Result;
    }
  }
  // The histogram's bounds: ten and +Inf.
  EXPECT_EQ(m.Histogram().Bounds().size(), 11u);
  EXPECT_EQ(m.Histogram().Bounds()[5], 0.75);
  // Through the timer of the hook.
  const double before = m.Requests().Value();
  // The timer stays owned here and is only lent to Observe, so it must live through that call. Its
  // duration is real time, hence only the request count is checked.
  auto timer = m.StartTimer();
  m.Observe(Doc("<QV7QueryResult CMD=\"GetOrder\"/>"), kXmlCallHttp, timer.get());
  EXPECT_EQ(m.Requests().Value(), before + 1);
}

// ---- the operation profiler

std::vector<std::string> gProfiled;
// The observer is a plain function and cannot capture, so it collects into a global. The record's
// text still has its placeholders; the arguments are put in here to get the line as logged.
void NoteProfiled(tNewErrorInfo& rec, bool&, void*, TOpenArray args) {
  if (rec.Code == 6501) gProfiled.push_back(Format(GetShortString(rec.Text), args));
}

TEST(OperationProfiler, SlowOperationsAreLoggedFromTheirThreshold) {
  TClockInPlace clock;
  SetErrorObserver(&NoteProfiled);
  // The threshold is inclusive: 999 of 1000 logs nothing, 1000 does. A threshold of -1 logs even 0
  // msecs, and an empty text falls back to the name given to the profiler.
  const struct {
    int32_t Threshold;
    int64_t TookMs;
    std::string Text;
    const char* Logged;  // nullptr: nothing
  } cases[] = {
      {-1, 0, "always", "<< always (0 msecs)"},
      {1000, 999, "quick", nullptr},
      {1000, 1000, "", "<< own (1000 msecs)"},
      {1000, 4500, "slow", "<< slow (4500 msecs)"},
  };
  for (const auto& c : cases) {
    gProfiled.clear();
    // Timing starts at construction, so the clock is advanced only afterwards.
    tProfilerInfo p("own");
    clock.Clock.Advance(c.TookMs);
    StopProfiling(p, c.Threshold, c.Text);
    // The elapsed time is set even when the operation was too quick to be logged.
    EXPECT_EQ(p.GetElapsed(), uint32_t(c.TookMs));
    EXPECT_EQ(gProfiled, c.Logged ? std::vector<std::string>{c.Logged} : std::vector<std::string>{}) << c.TookMs;
  }
  // The tick count wraps around 32 bits.
  platform::TManualClock nearWrap(int64_t(0xFFFFFF00));
  // From 0xFFFFFF00, advancing by 0x200 passes 32 bits and leaves 0x100 in the low part. Unsigned
  // subtraction still gives 0x200, which is 512 msecs and below the threshold of 100000.
  platform::SetClock(&nearWrap);
  tProfilerInfo p;
  nearWrap.Advance(0x200);
  p.Stop(100000, "wrapped");
  EXPECT_EQ(p.GetElapsed(), 0x200u);
  // nearWrap is destroyed before the outer clock object, so the platform must stop pointing at it
  // first.
  platform::SetClock(&clock.Clock);
  SetErrorObserver(nullptr);
}

}  // namespace program_metrics
}  // namespace
}  // namespace qv
