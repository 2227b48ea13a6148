// libFuzzer target of the blob part stream reader ("RefGetBlobs" answers from
// a reference server): any input must end in its parts or a refusal, never a
// crash, and the parts read must write back to the same bytes.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_blobparts && build-fuzz/tests/fuzz/fuzz_blobparts -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "refs/blobs/blobparts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<qv::TBlobPart> parts;
  if (!qv::ParseBlobParts(bytes, parts)) {
    if (!parts.empty()) std::abort();
    return 0;
  }
  std::string again;
  for (const qv::TBlobPart& p : parts) {
    if (p.Offset < 0) std::abort();
    qv::AppendBlobPart(again, p.Ident, p.Offset, p.Flags, p.Data);
  }
  if (again != bytes) std::abort();
  return 0;
}
