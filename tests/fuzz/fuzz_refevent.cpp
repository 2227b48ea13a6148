// libFuzzer target of the reference event record reader: other stations send
// these records, so any input must end in a read or a dropped record, never a
// crash, a leak or an allocation larger than the input allows.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_refevent && build-fuzz/tests/fuzz/fuzz_refevent -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/object/streams.h"
#include "refs/model/refevent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  qv::TStringStream in(bytes);
  qv::TRefEventUserInfo e;
  if (!e.ReadFromStream(in)) return 0;
  // A record that was read holds no more than the input carried.
  if (e.Payload.size() > size) std::abort();
  // Written again, it reads back to the same record. Child events carry no
  // payload, so their optional child ident and a payload never meet in a
  // record this system writes: a zero child ident is left out and a payload
  // after it would read back as that ident.
  bool childEvent = e.EventType == qv::seItemChildAdded || e.EventType == qv::seItemChildDeleted ||
                    e.EventType == qv::sePriorityOrderChanged;
  if (childEvent && !e.Payload.empty()) return 0;
  qv::TStringStream out("");
  e.WriteToStream(out);
  out.SetPosition(0);
  qv::TRefEventUserInfo again;
  if (!again.ReadFromStream(out)) std::abort();
  if (again.Source != e.Source || again.EventType != e.EventType || again.DataVersion != e.DataVersion ||
      again.Ident != e.Ident || again.Payload != e.Payload)
    std::abort();
  return 0;
}
