#include "base/text/checksum.h"

#include <zlib.h>

#include <algorithm>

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

}  // namespace qv
