/*
 * Converts integers byte by byte, so results do not depend on the host's byte order or the
 * pointer's alignment; the caller guarantees two or four accessible bytes.
 */
#pragma once
// Little-endian integers inside UDB pages and headers.
#include <cstdint>

namespace qv::udbbytes {

inline int32_t Get32(const uint8_t* p) {
  // Widened to unsigned first, so shifting by 24 cannot overflow a signed int.
  return static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                              (uint32_t(p[3]) << 24));
}
inline void Put32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = uint8_t(u);
  p[1] = uint8_t(u >> 8);
  p[2] = uint8_t(u >> 16);
  p[3] = uint8_t(u >> 24);
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace qv::udbbytes
