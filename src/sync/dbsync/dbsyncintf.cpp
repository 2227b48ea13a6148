/*
 * Supplies the storage interface's default whole-file read and its move by copy and delete, both
 * built on the virtual methods each storage implements.
 */
#include "sync/dbsync/dbsyncintf.h"

#include <algorithm>
#include <limits>

#include "base/object/streams.h"

namespace qv {
QV_CLASS_IMPL(EDBSyncStorageError)
QV_CLASS_IMPL(EDBSyncApplierError)
QV_CLASS_IMPL(EDBSyncDowloaderError)
QV_CLASS_IMPL(ENoConnection)

bool IDBSyncSimpleStorage::ReadFileInto(int64_t n, std::string& content, uint64_t limit) {
  content.clear();
  if (!FileExists(n)) return false;
  std::unique_ptr<TStream> stream = GetFileStream(n);
  const int64_t size = stream->Size() - stream->Position();
  // An empty file counts as read: true with empty content, whereas a missing one gives false.
  if (size <= 0) return true;
  // A stream reads at most 2 GiB at once: more is beyond any limit a reader sets.
  const uint64_t most = std::min<uint64_t>(limit, std::numeric_limits<int32_t>::max());
  if (static_cast<uint64_t>(size) > most)
    throw EDBSyncStorageError(GenerateExternalFileName(n) + " is larger than " + std::to_string(most) + " bytes");
  content.resize(static_cast<size_t>(size));
  // The cast cannot overflow, since the check above keeps size within the int32_t maximum.
  stream->ReadBuffer(content.data(), static_cast<int32_t>(size));
  return true;
}

void IDBSyncSimpleStorage::MoveByCopy(IDBSyncSimpleStorage& source, int64_t n) {
  CopyFrom(source, n);
  try {
    source.DeleteFile(n);
  } catch (...) {
    // A failed clean-up is swallowed here, so the rethrow below still carries the source's delete
    // failure.
    try {
      DeleteFile(n);
    } catch (const std::exception&) {
    }
    throw;
  }
}
}  // namespace qv
