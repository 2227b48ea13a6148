#pragma once
// Where work-module files may go and how they get there. The cash server
// chooses file names and sub-folders and archives choose their entry names:
// every such path is taken relative to a base folder and must stay inside it
// (no absolute path, no drive, no "..", no link followed out of it). Files
// are written under a temporary name in their target folder and renamed over
// the old one, never rewritten in place: a running library must not change
// under its process.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The parts of a relative path ("\" and "/" both separate; empty parts are
// skipped). False, with the reason in error, for an absolute path, a drive
// ("C:"), a part "." or "..", or a control character.
bool SplitRelativePath(std::string_view path, std::vector<std::string>& parts, std::string& error);

// base (with a trailing '/') joined with the relative path rel. Every part
// that exists below base must be a real folder (the last one, when it
// exists, anything but a link); with makeFolders the missing folders on the
// way to the last part are made. False with the reason in error.
bool ConfinedPath(const std::string& base, std::string_view rel, bool makeFolders, std::string& path,
                  std::string& error);

// Joins a sub-folder and a file name the server gave into one relative path.
std::string ModuleRelPath(const std::string& subDir, const std::string& fileName);

// Writes bytes to a new file beside path and renames it over path. The new
// file takes the permission bits of the file it replaces (0644 without one).
// False with the reason in error; nothing of it is left behind then.
bool WriteFileReplacing(const std::string& path, std::string_view bytes, std::string& error);
// The same with a copy of the file source.
bool CopyFileReplacing(const std::string& source, const std::string& path, std::string& error);

// Whether a regular file (not a link) is at path; its size and DOS date-time.
bool LocalFileInfo(const std::string& path, int64_t& size, int32_t& dosTime);
// The DOS date-time (local time) of a moment given in seconds since 1970.
int32_t DosDateTimeOf(int64_t unixSeconds);
// The DOS date-time of a TDateTime.
int32_t DateTimeToDosDateTime(double dateTime);

// Extracts the 7-Zip archive into folder: every entry name must pass
// ConfinedPath (checked for all entries before anything is written), links
// and special entries are refused, and every file is written as by
// WriteFileReplacing. False with the reason in error.
bool Extract7z(const std::string& archive, const std::string& folder, std::string& error);
// Every file item of the archive must exist in the archive's folder with the
// item's size and then with the CRC-32 of the item's data. Throws when the
// archive cannot be read.
bool Validate7z(const std::string& archive, std::string& error);

}  // namespace qv
