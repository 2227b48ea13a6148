#pragma once
// The program's one CRC-32: the standard reflected CRC (polynomial
// 0xEDB88320, initial value and final inversion all ones), zlib's.
#include <cstdint>
#include <string_view>

namespace qv {

// The CRC-32 of bytes, continued from crc (0 to begin).
uint32_t StringCRC32(std::string_view bytes, uint32_t crc = 0);

}  // namespace qv
