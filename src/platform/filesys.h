#pragma once
// The file system as the layers above ask it: folder listings, file kinds and
// the working folder.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// The names in folder ("" is the working folder) in the system's order,
// without "." and ".."; empty when the folder cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);
// The names in folder as FolderEntries has them, handed to take one at a time
// as the system reads them, without a list of the whole folder: take answers
// whether to go on. False when the folder cannot be read. (take may raise:
// the folder is closed all the same.)
bool ForEachFolderEntry(const std::string& folder, const std::function<bool(const std::string& name)>& take);
// Whether path names a regular file (links followed).
bool IsRegularFile(const std::string& path);
// The working folder; empty when the system cannot tell.
std::string CurrentFolder();
// Reads the file at path piece by piece into take: 0, or the error number of
// the call that failed.
int ReadFileChunks(const std::string& path, const std::function<void(std::string_view)>& take);
// Whether anything exists at path (a dangling link does not).
bool PathExists(const std::string& path);
// Writes text to a new file at path with the given permission bits and
// flushes it to the disk: 0, or the error number of the call that failed
// (the file is then removed).
int WriteFileSynced(const std::string& path, const std::string& text, unsigned mode);

}  // namespace qv::platform
