// Memo expansion, the receipt hot path: every line of a receipt is a memo
// whose bracketed expressions are looked up and formatted per record. The
// anchor builds the very same line from the same values with the fields
// taken by index and formatted directly, the least the work could cost, so
// x_direct (anchor time / ours) shows what resolving the expressions by name
// adds. Both sides are timed in turn within every iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "printdoc/memo/pdmemo.h"
#include "receiptlines.h"

namespace qv::printdoc {
namespace {
namespace pdmemo_bench {

using Clock = std::chrono::steady_clock;

void BM_ExpandReceiptVsDirect(benchmark::State& state) {
  const int n = 40;
  TPDReport report;
  TPDDataSource source;
  TPDDataSet* ds = bench::AddReceiptLines(source, n, "Price");
  report.SetDataSource(&source);
  auto* band = new TPDBand(new TPDDocument(&report));
  band->SetDataSetName("Lines");
  auto* memo = new TPDMemo(band);
  memo->SetTop(1);
  report.RunningBand = band;
  report.CurrentDataSet = ds;
  const std::string line = "[RecNo]. [Name]  [Qty] x [Price] = [Qty*Price]";

  std::string ours, anchor;
  double oursSec = 0, anchorSec = 0;
  for (auto _ : state) {
    ours.clear();
    anchor.clear();
    auto t0 = Clock::now();
    ds->First();
    for (int i = 0; i < n; ++i, ds->Next()) {
      band->RecNo = i;
      ours += ExpandLine(*memo, line);
    }
    benchmark::DoNotOptimize(ours.data());
    auto t1 = Clock::now();
    ds->First();
    for (int i = 0; i < n; ++i, ds->Next()) {
      VarType qty = ds->GetCurrentValue(1), price = ds->GetCurrentValue(2), total;
      total.SetFrac(qty.Number * price.Number);
      anchor += FormatValue(VarType::Integer(i + 1), "") + ". " + FormatValue(ds->GetCurrentValue(0), "") + "  " +
                FormatValue(qty, "") + " x " + FormatValue(price, "") + " = " + FormatValue(total, "");
    }
    benchmark::DoNotOptimize(anchor.data());
    auto t2 = Clock::now();
    oursSec += std::chrono::duration<double>(t1 - t0).count();
    anchorSec += std::chrono::duration<double>(t2 - t1).count();
  }
  if (ours != anchor) state.SkipWithError("the lines differ");
  state.counters["ours_us_receipt"] = oursSec * 1e6 / double(state.iterations());
  state.counters["x_direct"] = anchorSec / oursSec;
}
BENCHMARK(BM_ExpandReceiptVsDirect);

}  // namespace pdmemo_bench
}  // namespace
}  // namespace qv::printdoc
