// Printer output of text layouts, the receipt printing hot path: turning the
// tags of a receipt into escape codes and writing its lines into an output
// buffer. The anchors do the least the same work could cost: appending the
// same escape bytes to a string (tags), and copying the same lines into a
// plain byte grid with memcpy (buffer). Both sides are timed in turn within
// every iteration; x_append / x_memcpy above 1 means faster than the anchor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "printdoc/output/escape.h"
#include "printdoc/output/outbuf.h"

namespace {
namespace pdoutput_bench {

using Clock = std::chrono::steady_clock;

const char* kTable =
    "W1 = #65 ;\nW2 = #66 ;\nH1 = #67 ;\nH2 = #68 ;\nBoldOn = #78 ;\nBoldOff = #79 ;\nCut = #71 ;\n"
    "DrawerNum = #80 ;\n";

// The tags of a receipt of 40 lines: attribute switches around most lines.
std::vector<std::string> ReceiptTags() {
  std::vector<std::string> tags;
  const char* cycle[] = {"W1", "W2", "BoldOn", "BoldOff", "H1", "H2"};
  for (int i = 0; i < 120; ++i) tags.emplace_back(cycle[i % 6]);
  tags.emplace_back("Cut");
  tags.emplace_back("DrawerNum 1");
  return tags;
}

void BM_TagToEscapeVsAppend(benchmark::State& state) {
  qv::printdoc::LoadEscapeTableFromText(kTable);
  std::vector<std::string> tags = ReceiptTags();
  // The anchor appends the very bytes the conversion gives.
  std::vector<std::string> codes;
  for (const auto& t : tags) codes.push_back(qv::printdoc::TagToEscape(t));
  std::string ours, anchor;
  double oursSec = 0, anchorSec = 0;
  for (auto _ : state) {
    ours.clear();
    anchor.clear();
    auto t0 = Clock::now();
    for (const auto& t : tags) qv::printdoc::AppendTagEscape(t, ours);
    benchmark::DoNotOptimize(ours.data());
    auto t1 = Clock::now();
    for (const auto& c : codes) anchor.append(c);
    benchmark::DoNotOptimize(anchor.data());
    auto t2 = Clock::now();
    oursSec += std::chrono::duration<double>(t1 - t0).count();
    anchorSec += std::chrono::duration<double>(t2 - t1).count();
  }
  if (ours != anchor) state.SkipWithError("the codes differ");
  state.counters["ours_ns_tag"] = oursSec * 1e9 / double(state.iterations() * tags.size());
  state.counters["x_append"] = anchorSec / oursSec;
  qv::printdoc::ClearEscapeTable();
}
BENCHMARK(BM_TagToEscapeVsAppend);

void BM_TextOutVsMemcpy(benchmark::State& state) {
  qv::printdoc::LoadEscapeTableFromText(kTable);
  // 40 receipt lines of 40 columns, every fourth with a bold switch.
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    std::string l = "Dish number " + std::to_string(i) + " .......... 12.50";
    l.resize(40, ' ');
    if (i % 4 == 0) l = "\x1bN" + l + "\x1bO";
    lines.push_back(l);
  }
  std::vector<char> grid(size_t(40) * qv::printdoc::kLineCapacity, ' ');
  double oursSec = 0, anchorSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    qv::printdoc::TOutBuffer buffer(40, 1);
    for (int i = 0; i < 40; ++i) buffer.TextOut(0, i, lines[size_t(i)]);
    benchmark::DoNotOptimize(&buffer);
    auto t1 = Clock::now();
    std::memset(grid.data(), ' ', grid.size());
    for (size_t i = 0; i < 40; ++i) {
      std::memcpy(grid.data() + i * qv::printdoc::kLineCapacity, lines[i].data(), lines[i].size());
    }
    benchmark::DoNotOptimize(grid.data());
    auto t2 = Clock::now();
    oursSec += std::chrono::duration<double>(t1 - t0).count();
    anchorSec += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ours_us_receipt"] = oursSec * 1e6 / double(state.iterations());
  state.counters["x_memcpy"] = anchorSec / oursSec;
  qv::printdoc::ClearEscapeTable();
}
BENCHMARK(BM_TextOutVsMemcpy);

}  // namespace pdoutput_bench
}  // namespace
