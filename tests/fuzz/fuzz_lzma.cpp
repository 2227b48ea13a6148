// Feeds arbitrary bytes to the LZMA module decoder.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/unpack/unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Headers that ask for a dictionary of many megabytes are valid and merely
  // slow under the sanitizers; keep the runs to the decoding itself.
  if (size >= 13) {
    uint64_t dict = 0, length = 0;
    for (int i = 0; i < 4; ++i) dict |= static_cast<uint64_t>(data[1 + i]) << (8 * i);
    for (int i = 0; i < 8; ++i) length |= static_cast<uint64_t>(data[5 + i]) << (8 * i);
    if (length != UINT64_MAX && length < dict) dict = length;
    if (dict > (16u << 20)) return 0;
  }
  qv::TMemUnpackSource in(data, size);
  std::vector<uint8_t> out;
  qv::TVectorUnpackSink sink(out, 1 << 22);
  try {
    qv::LZMADecodeStream(in, sink);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
