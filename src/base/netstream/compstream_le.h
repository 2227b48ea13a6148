#pragma once
// Little-endian integers written straight to a stream, as the binary
// component stream stores its resource header and values in both of its
// writers (binary and converted from text).
#include <cstdint>

#include "base/object/streams.h"

namespace qv {

inline void WriteStreamLE(TStream& s, uint64_t v, int bytes) {
  uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = uint8_t(v >> (8 * i));
  s.WriteBuffer(b, bytes);
}

}  // namespace qv
