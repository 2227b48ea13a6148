// libFuzzer target of the pay extra-information record that payment
// interfaces hand in: any input must end in a refusal that leaves the pay
// line as it was, or in a line whose own record reads back to the same line.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_payextra && build-fuzz/tests/fuzz/fuzz_payextra -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/object/sysutils.h"
#include "orders/paylines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::TPayLine line;
  const qv::TPayExtraInfoRecord before = line.ExportExtraInfo();
  try {
    line.ImportExtraInfo(std::span<const uint8_t>(data, size));
  } catch (const qv::EConvertError&) {
    if (line.ExportExtraInfo() != before) std::abort();
    return 0;
  }
  if (size != qv::kPayExtraInfoSize) std::abort();
  // What was read writes a record that reads back to the same values.
  const qv::TPayExtraInfoRecord first = line.ExportExtraInfo();
  qv::TPayLine again;
  again.ImportExtraInfo(first);
  if (again.ExportExtraInfo() != first) std::abort();
  if (again.CardNum != line.CardNum || again.Owner != line.Owner || again.Track2 != line.Track2) std::abort();
  return 0;
}
