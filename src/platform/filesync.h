#pragma once
// Making a file's content durable before it replaces another.
#include <string>

namespace qv::platform {

// Flushes the file's data to the disk; false when it cannot be opened or synced.
bool SyncFile(const std::string& path);
// Flushes the folder that holds path (so that a rename in it is durable).
bool SyncFolderOf(const std::string& path);

}  // namespace qv::platform
