// libFuzzer target of the job data of graphic layouts (resource header,
// component stream, data set records): any input must end in a clean
// exception or a data source, never a crash, a leak, a hang or an allocation
// beyond what the input's size announces. What reads is written again and
// must read back to the same bytes.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_jobdata && build-fuzz/tests/fuzz/fuzz_jobdata -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "printdoc/data/pddb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    qv::printdoc::RegisterPDDataSetClasses();
    return true;
  }();
  (void)registered;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string again;
  try {
    qv::printdoc::TPDDataSource src;
    src.LoadFromString(bytes, 2);
    src.Open();
    for (int i = 0; i < src.DataSetCount(); ++i) {
      qv::printdoc::TPDDataSet* ds = src.DataSet(i);
      ds->Sort("A;B DESC", false);
      ds->Filter({}, "A=>1", nullptr, nullptr);
      ds->ResetView();
      ds->Group("A");
    }
    again = src.SaveToString();
  } catch (const std::exception&) {
    return 0;
  }
  // What was written reads back and writes the same bytes.
  qv::printdoc::TPDDataSource back;
  back.LoadFromString(again, 1);
  if (back.SaveToString() != again) std::abort();
  return 0;
}
