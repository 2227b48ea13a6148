// A receipt rendered from a text layout to device text, the whole run: the
// report walks its band over 40 order lines, expands and places each line's
// memos in the output buffer, and the buffer becomes the device's text. The
// anchor writes the same 40 lines with snprintf, the least such text could
// cost; x_snprintf (ours / anchor) is held to at most 20. Both sides are
// timed in turn within every iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "printdoc/data/pddb.h"
#include "printdoc/layout/pdlayout.h"
#include "printdoc/report/pdreport.h"
#include "receiptlines.h"

namespace qv::printdoc {
namespace {
namespace printdoc_bench {

using Clock = std::chrono::steady_clock;

const char kLayout[] = R"(object Report: TPDReport
  Width = 40
  object Sheet1: TPDDocument
    object Lines: TPDBand
      Top = 1
      Header.Size = 1
      Body.Size = 1
      Footer.Size = 0
      BandType = btMasterData
      DataSetName = 'Lines'
      object memName: TPDMemo
        Left = 0
        Top = 1
        Width = 24
        Height = 1
        Content.Strings = (
          '[Name]')
      end
      object memQty: TPDMemo
        Left = 24
        Top = 1
        Width = 4
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          '[Qty]')
      end
      object memSum: TPDMemo
        Left = 28
        Top = 1
        Width = 12
        Height = 1
        Alignment = taRightJustify
        Content.Strings = (
          '[Sum]')
        Format = '0.00'
      end
    end
  end
end
)";

void BM_ReceiptToDeviceTextVsSnprintf(benchmark::State& state) {
  const int n = 40;
  TPDDataSource source;
  bench::AddReceiptLines(source, n, "Sum");
  TPDReport report;
  LoadLayout(report, kLayout);
  report.SetDataSource(&source);

  std::string ours, anchor;
  double oursSec = 0, anchorSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    ours = PrintDeviceText(report);
    benchmark::DoNotOptimize(ours.data());
    auto t1 = Clock::now();
    anchor.clear();
    char line[64];
    for (int i = 0; i < n; ++i) {
      const int64_t sum = 1250000 + int64_t(i) * 10000;
      int len = std::snprintf(line, sizeof line, "%-24s%4d%9lld.%02lld\r\n", ("Dish " + std::to_string(i)).c_str(),
                              1 + i % 3, static_cast<long long>(sum / 1000000),
                              static_cast<long long>(sum % 1000000 / 10000));
      anchor.append(line, size_t(len));
    }
    benchmark::DoNotOptimize(anchor.data());
    auto t2 = Clock::now();
    oursSec += std::chrono::duration<double>(t1 - t0).count();
    anchorSec += std::chrono::duration<double>(t2 - t1).count();
  }
  if (ours != anchor) state.SkipWithError("the receipts differ");
  state.counters["ours_us_receipt"] = oursSec * 1e6 / double(state.iterations());
  state.counters["receipts_per_s"] = double(state.iterations()) / oursSec;
  state.counters["x_snprintf"] = oursSec / anchorSec;
}
BENCHMARK(BM_ReceiptToDeviceTextVsSnprintf);

}  // namespace printdoc_bench
}  // namespace
}  // namespace qv::printdoc
