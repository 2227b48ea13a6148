// Feeds arbitrary bytes to the LZW module decoder.
#include <cstdint>
#include <vector>

#include "base/unpack/unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::TMemUnpackSource in(data, size);
  std::vector<uint8_t> out;
  qv::TVectorUnpackSink sink(out, 1 << 22);
  int result = qv::LZWDecodeStream(in, sink);
  if (result < 0 || result > 2) __builtin_trap();
  return 0;
}
