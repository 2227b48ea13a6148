#pragma once
// The program's checksums: the standard reflected CRC-32 (polynomial
// 0xEDB88320, initial value and final inversion all ones), zlib's, and the
// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, the same
// conventions) of the work modules and the replication's files.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class TStream;

// The CRC-32 of bytes, continued from crc (0 to begin).
uint32_t StringCRC32(std::string_view bytes, uint32_t crc = 0);

// The CRC-32C of bytes, continued from crc (0 to begin).
uint32_t CRC32C(std::string_view bytes, uint32_t crc = 0);
// The CRC-32C of a file's contents, read in blocks; a file that
// cannot be read raises the system error (EOSError).
uint32_t FileCRC32C(const std::string& fileName);
// The CRC-32C of a whole stream, read from position 0 in 16 KiB blocks (the
// stream is left at its end).
uint32_t StreamCRC32C(TStream& stream);

}  // namespace qv
