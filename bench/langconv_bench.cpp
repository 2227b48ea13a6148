// Code page 1251 <-> UTF-8 over 1 MiB of Russian text, against glibc's iconv
// in the same run: both sides are timed in turn within every iteration and
// the ratio printed (x_iconv above 1 means faster than iconv).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "base/lang/langconv.h"

namespace {
namespace langconv_bench {

// 1 MiB of code page 1251 text shaped like menu and receipt texts: mostly
// Cyrillic words, some numbers and Latin names, spaces and punctuation.
std::string RussianText() {
  std::string s;
  s.reserve(1 << 20);
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  while (s.size() < (1u << 20)) {
    uint32_t kind = next(10);
    int len = 2 + static_cast<int>(next(9));
    if (kind < 8) {
      bool capital = next(5) == 0;
      for (int i = 0; i < len; ++i) {
        uint32_t letter = next(32);
        s.push_back(static_cast<char>((capital && i == 0 ? 0xC0 : 0xE0) + letter));
      }
    } else if (kind == 8) {
      for (int i = 0; i < len % 5 + 1; ++i) s.push_back(static_cast<char>('0' + next(10)));
    } else {
      for (int i = 0; i < len; ++i) s.push_back(static_cast<char>('a' + next(26)));
    }
    s.push_back(next(8) == 0 ? ',' : ' ');
    if (next(20) == 0) s += "\r\n";
  }
  s.resize(1u << 20);
  return s;
}

// glibc iconv into a buffer kept between calls (the anchor at its best: no
// allocation per call).
class TIconv {
 public:
  TIconv(const char* to, const char* from) : cd_(iconv_open(to, from)), out_(3u << 20, '\0') {}
  ~TIconv() { iconv_close(cd_); }
  size_t Convert(const std::string& in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out_.data();
    size_t dstLeft = out_.size();
    if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return 0;
    return out_.size() - dstLeft;
  }
  std::string_view Result(size_t n) const { return std::string_view(out_.data(), n); }

 private:
  iconv_t cd_;
  std::string out_;
};

template <class Ours>
void Compare(benchmark::State& state, const std::string& input, TIconv& anchor, Ours ours) {
  using Clock = std::chrono::steady_clock;
  // Both must give the same bytes, or the comparison means nothing.
  size_t n = anchor.Convert(input);
  if (n == 0 || ours(input) != anchor.Result(n)) {
    state.SkipWithError("the conversion differs from iconv's");
    return;
  }
  double oursSec = 0, anchorSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string r = ours(input);
    benchmark::DoNotOptimize(r.data());
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(anchor.Convert(input));
    auto t2 = Clock::now();
    oursSec += std::chrono::duration<double>(t1 - t0).count();
    anchorSec += std::chrono::duration<double>(t2 - t1).count();
  }
  double bytes = static_cast<double>(state.iterations()) * static_cast<double>(input.size());
  state.counters["ours_MB_s"] = bytes / oursSec / 1e6;
  state.counters["iconv_MB_s"] = bytes / anchorSec / 1e6;
  state.counters["x_iconv"] = anchorSec / oursSec;
}

void BM_Cp1251ToUtf8VsIconv(benchmark::State& state) {
  qv::SetSystemCodePage(1251);
  std::string text = RussianText();
  TIconv anchor("UTF-8", "CP1251");
  Compare(state, text, anchor, [](const std::string& s) { return qv::AnsiToUtf8(s); });
}
BENCHMARK(BM_Cp1251ToUtf8VsIconv)->Unit(benchmark::kMicrosecond);

void BM_Utf8ToCp1251VsIconv(benchmark::State& state) {
  qv::SetSystemCodePage(1251);
  std::string text = qv::AnsiToUtf8(RussianText());
  TIconv anchor("CP1251", "UTF-8");
  Compare(state, text, anchor, [](const std::string& s) { return qv::Utf8ToAnsi(s); });
}
BENCHMARK(BM_Utf8ToCp1251VsIconv)->Unit(benchmark::kMicrosecond);

}  // namespace langconv_bench
}  // namespace
