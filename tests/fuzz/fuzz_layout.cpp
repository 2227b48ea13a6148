// libFuzzer target of stored text layouts, in the binary component stream
// and in its text form: any input must end in a clean exception or a report,
// never a crash, a leak or a hang. What reads is written again and must read
// back to the same bytes.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_layout && build-fuzz/tests/fuzz/fuzz_layout -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "printdoc/layout/pdlayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string again;
  try {
    qv::printdoc::TPDReport report;
    qv::printdoc::LoadLayout(report, bytes);
    again = qv::printdoc::SaveLayout(report);
    // The text form of what was read reads too.
    qv::printdoc::TPDReport fromText;
    qv::printdoc::LoadLayout(fromText, qv::printdoc::SaveLayoutText(report));
    if (qv::printdoc::SaveLayout(fromText) != again) std::abort();
  } catch (const std::exception&) {
    return 0;
  }
  qv::printdoc::TPDReport back;
  qv::printdoc::LoadLayout(back, again);
  if (qv::printdoc::SaveLayout(back) != again) std::abort();
  return 0;
}
