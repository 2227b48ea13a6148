#pragma once
// The blob part stream that a reference server answers to "RefGetBlobs": a
// sequence of records, little-endian: ident (4), offset (4), flags (1),
// length (4), then length bytes of blob data. Flags: bit 0 the part starts
// the item's blob, bit 1 it ends it, bit 2 always set.
//
// The stream comes from another station: reading refuses negative offsets and
// lengths, lengths beyond the bytes left and a record cut short, so that a
// truncated blob is never taken for a complete one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum : uint8_t { bpStarts = 1, bpEnds = 2, bpAlways = 4 };
constexpr int32_t kBlobPartHeaderSize = 13;

struct TBlobPart {
  int32_t Ident = 0;
  int32_t Offset = 0;
  uint8_t Flags = 0;
  std::string_view Data;
};

void AppendBlobPart(std::string& stream, int32_t ident, int32_t offset, uint8_t flags, std::string_view data);

// Splits the whole stream into its records; false (parts emptied) when any
// record is malformed or cut short. An empty stream holds no parts.
bool ParseBlobParts(std::string_view stream, std::vector<TBlobPart>& parts);

}  // namespace qv
