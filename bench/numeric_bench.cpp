#include <benchmark/benchmark.h>

#include "base/numeric.h"

namespace {

using qv::TNumber;

// Money times quantity: the everyday product that fits without shrinking.
void BM_MultiplyFits(benchmark::State& state) {
  const TNumber quantity{333, 3, qv::rrMath};
  for (auto _ : state) {
    TNumber money{1005, 2, qv::rrMath};
    benchmark::DoNotOptimize(money);
    money.Multiply(quantity);
    benchmark::DoNotOptimize(money.Value);
  }
}
BENCHMARK(BM_MultiplyFits);

// Factors whose bit lengths add up beyond 63: digits of the second factor
// are dropped until the product fits.
void BM_MultiplyShrinking(benchmark::State& state) {
  const TNumber factor{123456789, 8, qv::rrMath};
  for (auto _ : state) {
    TNumber money{12345678901234, 2, qv::rrMath};
    benchmark::DoNotOptimize(money);
    money.Multiply(factor);
    benchmark::DoNotOptimize(money.Value);
  }
}
BENCHMARK(BM_MultiplyShrinking);

void BM_Divide(benchmark::State& state) {
  const TNumber divisor{3, 0, qv::rrMath};
  for (auto _ : state) {
    TNumber money{100, 2, qv::rrMath};
    benchmark::DoNotOptimize(money);
    money.Divide(divisor);
    benchmark::DoNotOptimize(money.Value);
  }
}
BENCHMARK(BM_Divide);

void BM_DivideNatural(benchmark::State& state) {
  const TNumber divisor{8, 0, qv::rrMath};
  for (auto _ : state) {
    TNumber n{1, 0, qv::rrMath};
    benchmark::DoNotOptimize(n);
    n.DivideNatural(divisor);
    benchmark::DoNotOptimize(n.Value);
  }
}
BENCHMARK(BM_DivideNatural);

}  // namespace
