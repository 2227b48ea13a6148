#include <benchmark/benchmark.h>

#include "base/text/numeric.h"

namespace {
namespace numeric_bench {

using qv::TNumber;

// One operation per iteration on a fresh copy of `start`.
void RunOperation(benchmark::State& state, void (TNumber::*operation)(const TNumber&), const TNumber start,
                  const TNumber operand) {
  for (auto _ : state) {
    TNumber n = start;
    benchmark::DoNotOptimize(n);
    (n.*operation)(operand);
    benchmark::DoNotOptimize(n.Value);
  }
}

// Money times quantity: the everyday product that fits without shrinking.
void BM_MultiplyFits(benchmark::State& state) {
  RunOperation(state, &TNumber::Multiply, {1005, 2, qv::rrMath}, {333, 3, qv::rrMath});
}
BENCHMARK(BM_MultiplyFits);

// Factors whose bit lengths add up beyond 63: digits of the second factor
// are dropped until the product fits.
void BM_MultiplyShrinking(benchmark::State& state) {
  RunOperation(state, &TNumber::Multiply, {12345678901234, 2, qv::rrMath}, {123456789, 8, qv::rrMath});
}
BENCHMARK(BM_MultiplyShrinking);

void BM_Divide(benchmark::State& state) {
  RunOperation(state, &TNumber::Divide, {100, 2, qv::rrMath}, {3, 0, qv::rrMath});
}
BENCHMARK(BM_Divide);

void BM_DivideNatural(benchmark::State& state) {
  RunOperation(state, &TNumber::DivideNatural, {1, 0, qv::rrMath}, {8, 0, qv::rrMath});
}
BENCHMARK(BM_DivideNatural);

}  // namespace numeric_bench
}  // namespace
