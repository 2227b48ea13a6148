// Feeds arbitrary bytes to the reader of the replication service's folder
// listings (a WebDAV multistatus answer) and to the reader of its "Digest"
// header.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sync/dbsync/dbsyncwebdav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<qv::TWebDAVEntry> entries;
  std::string error;
  if (qv::ParseWebDAVListing(text, entries, error)) {
    for (const qv::TWebDAVEntry& e : entries)
      if (e.Kind > qv::TWebDAVEntry::wkFolder) __builtin_trap();
  }
  uint32_t crc = 0;
  qv::DigestCRC32C({std::string(text)}, crc);
  return 0;
}
