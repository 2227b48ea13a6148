/*
 * Writes blob parts as a fixed header followed by the data and splits such a stream back, building
 * integers byte by byte so that the host's byte order does not matter.
 */
#include "refs/blobs/blobparts.h"

namespace qv {

namespace {

void PutInt(std::string& s, int32_t v) {
  // Unsigned, so negative values shift as plain bits; 258 is written as the bytes 2, 1, 0, 0.
  auto u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
}

int32_t GetInt(std::string_view s, size_t pos) {
  uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(static_cast<uint8_t>(s[pos + k])) << (8 * k);
  return static_cast<int32_t>(u);
}

}  // namespace

void AppendBlobPart(std::string& stream, int32_t ident, int32_t offset, uint8_t flags, std::string_view data) {
  PutInt(stream, ident);
  PutInt(stream, offset);
  stream.push_back(static_cast<char>(flags));
  PutInt(stream, static_cast<int32_t>(data.size()));
  stream.append(data);
}

bool ParseBlobParts(std::string_view stream, std::vector<TBlobPart>& parts) {
  parts.clear();
  size_t pos = 0;
  while (pos < stream.size()) {
    if (stream.size() - pos < static_cast<size_t>(kBlobPartHeaderSize)) {
      parts.clear();
      return false;
    }
    TBlobPart p;
    p.Ident = GetInt(stream, pos);
    p.Offset = GetInt(stream, pos + 4);
    p.Flags = static_cast<uint8_t>(stream[pos + 8]);
    int32_t length = GetInt(stream, pos + 9);
    pos += kBlobPartHeaderSize;
    // The sign is tested before the cast, and the length is compared with the bytes left, so no
    // sum can overflow.
    if (p.Offset < 0 || length < 0 || static_cast<size_t>(length) > stream.size() - pos) {
      parts.clear();
      return false;
    }
    // Data is a view into stream, so the caller must keep that buffer alive while the parts are
    // used.
    p.Data = stream.substr(pos, static_cast<size_t>(length));
    pos += static_cast<size_t>(length);
    parts.push_back(p);
  }
  return true;
}

}  // namespace qv
