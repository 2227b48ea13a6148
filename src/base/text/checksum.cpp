/*
 * Computes two 32-bit checksums, one through zlib's crc32 and the other by table lookup in CRC32C,
 * to which the file and stream versions feed block after block, handing each result in as the next
 * starting value.
 */
#include "base/text/checksum.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/object/oserror.h"
#include "base/object/streams.h"
#include "platform/filesys.h"

namespace qv {

uint32_t StringCRC32(std::string_view bytes, uint32_t crc) {
  uLong c = crc;
  // zlib takes at most an unsigned int of bytes a call.
  while (!bytes.empty()) {
    const uInt n = static_cast<uInt>(std::min<size_t>(bytes.size(), 1u << 30));
    c = crc32(c, reinterpret_cast<const Bytef*>(bytes.data()), n);
    bytes.remove_prefix(n);
  }
  return static_cast<uint32_t>(c);
}

namespace {

constexpr size_t kCrcBlock = 16384;

// Entry i is what remains of byte i after its eight bits are shifted out. For i = 128 seven shifts
// leave 1 and the eighth gives 0 ^ 0x82F63B78, so t[128] is 0x82F63B78.
const std::array<uint32_t, 256>& Crc32cTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

uint32_t CRC32C(std::string_view bytes, uint32_t crc) {
  const std::array<uint32_t, 256>& table = Crc32cTable();
  // Undoing the previous call's final inversion here is what lets a checksum continue over split
  // input; empty input returns crc unchanged.
  uint32_t c = ~crc;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t FileCRC32C(const std::string& fileName) {
  uint32_t crc = 0;
  if (int e = platform::ReadFileChunks(fileName, [&](std::string_view piece) { crc = CRC32C(piece, crc); }))
    RaiseLastOSError(e);
  return crc;
}

uint32_t StreamCRC32C(TStream& stream) {
  stream.SetPosition(0);
  std::vector<char> buf(kCrcBlock);
  uint32_t crc = 0;
  for (int32_t n; (n = stream.Read(buf.data(), static_cast<int32_t>(buf.size()))) > 0;)
    crc = CRC32C(std::string_view(buf.data(), static_cast<size_t>(n)), crc);
  return crc;
}

}  // namespace qv
