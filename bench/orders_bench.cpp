// Attaching the owner of an order's content (TOrderSessions::SetOwner) whose
// lines look each other up by UNI while attached, as a modifier finds its
// dish: 1,000 lines (the anchor) and 10,000 lines in the same run. Reports
// the cost per line of each and "ratio" (per line at 10,000 over per line at
// 1,000; about 1 when the look-ups do not scan the lines).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "base/netstream/comprw.h"
#include "orders/sessions.h"

namespace qv::ordersbench {
namespace {

// A line that finds another line of its order by number when attached.
class TLinkedLine : public TCheckItem {
  QV_CLASS(TLinkedLine, TCheckItem)
 public:
  void AttachToOwner(TObject* owner) override {
    TCheckItem::AttachToOwner(owner);
    Link = static_cast<TOrderSessions*>(owner)->FindByUNI(LinkUNI);
  }
  int32_t LinkUNI = 0;
  TCheckItem* Link = nullptr;
};

constexpr int kLinesPerSession = 10;

std::unique_ptr<TOrderSessions> MakeOrder(int lines) {
  auto sessions = std::make_unique<TOrderSessions>();
  TOrderSession* session = nullptr;
  for (int i = 0; i < lines; ++i) {
    if (i % kLinesPerSession == 0) session = static_cast<TOrderSession*>(sessions->Add(new TOrderSession));
    auto* line = new TLinkedLine;
    session->GetLines()->AddWithoutNotify(line);
    line->SetSessionField(session);
    line->SetUNI(-(10000 + i));
    line->LinkUNI = -(10000 + int32_t((int64_t(i) * 7919) % lines));
  }
  return sessions;
}

// Seconds per line of one attachment of an order of that many lines.
double AttachPerLine(int lines, int64_t& found) {
  auto sessions = MakeOrder(lines);
  auto t0 = std::chrono::steady_clock::now();
  sessions->SetOwner(sessions.get());
  auto t1 = std::chrono::steady_clock::now();
  for (int i = 0; i < sessions->GetLineCount(); ++i)
    found += static_cast<TLinkedLine*>(sessions->GetLine(i))->Link != nullptr;
  return std::chrono::duration<double>(t1 - t0).count() / lines;
}

void BM_AttachOwnersOfLines(benchmark::State& state) {
  InitComprw();
  InitOrderSessions();
  double small = 0, large = 0;
  int64_t found = 0, runs = 0;
  for (auto _ : state) {
    const double s = AttachPerLine(1000, found);
    const double l = AttachPerLine(10000, found);
    small += s;
    large += l;
    ++runs;
    state.SetIterationTime(s * 1000 + l * 10000);
  }
  if (found != runs * 11000) state.SkipWithError("a line did not find its link");
  state.counters["ns_per_line_1000"] = small / double(runs) * 1e9;
  state.counters["ns_per_line_10000"] = large / double(runs) * 1e9;
  state.counters["ratio"] = large / small;
}
BENCHMARK(BM_AttachOwnersOfLines)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::ordersbench
