#pragma once
// Files reached through the system's handles: open, read, write, seek, size,
// truncate, sync, close, and what the system knows of a file (kind, size,
// owner, times). Every call that fails answers -1 or false and leaves the
// system's error number in errno, so that callers word their errors as
// before.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::platform {

// No handle.
constexpr int kNoFile = -1;

// How OpenFile opens: one access (ofRead, ofWrite, ofReadWrite) with any of
// the other flags. Handles are never inherited by programs started later.
enum TOpenFlags : unsigned {
  ofRead = 0,
  ofWrite = 1,
  ofReadWrite = 2,
  ofCreate = 4,      // make the file when it is missing (with mode)
  ofTruncate = 8,    // cut an existing file to nothing
  ofAppend = 16,     // every write goes to the end
  ofExclusive = 32,  // with ofCreate: fail when the file exists
  ofNoFollow = 64,   // fail when the last part of the path is a link
  ofFolder = 128,    // the path must name a folder (opened to be synced or walked)
};

enum class TFileOrigin { Begin, Current, End };

// The handle, or kNoFile.
int OpenFile(const std::string& path, unsigned flags, unsigned mode = 0666);
// Opens name inside the folder of the handle dir (as OpenFile does).
int OpenFileAt(int dir, const std::string& name, unsigned flags, unsigned mode = 0666);
// One transfer of at most count bytes (interrupted calls are repeated): the
// bytes moved, 0 at the end of the file, or -1.
int64_t ReadFile(int handle, void* buffer, size_t count);
int64_t WriteFile(int handle, const void* buffer, size_t count);
// The new position, or -1.
int64_t SeekFile(int handle, int64_t offset, TFileOrigin origin);
bool TruncateFile(int handle, int64_t size);
// Flushes the file's data (or a folder's entries) to the disk.
bool SyncFile(int handle);
bool SetFileMode(int handle, unsigned mode);
// Sets the last access and last write times.
bool SetFileTimes(int handle, int64_t accessSeconds, int64_t accessNanoseconds, int64_t writeSeconds,
                  int64_t writeNanoseconds);
bool CloseFile(int handle);

// What the system knows of a file.
struct TFileInfo {
  bool IsFolder = false;
  bool IsLink = false;  // only when links are not followed
  bool IsRegular = false;
  int64_t Size = 0;
  unsigned Mode = 0;  // permission bits
  uint32_t Owner = 0;
  uint64_t Device = 0, Inode = 0;
  uint64_t Links = 0;  // names the file has (hard links)
  int64_t WriteSeconds = 0, WriteNanoseconds = 0;
  int64_t AccessSeconds = 0, AccessNanoseconds = 0;
  // The space the file takes on disk (whole blocks, holes left out), and
  // the file system's block for it: a small file takes a whole block.
  int64_t DiskBytes = 0, BlockSize = 0;
};
bool FileInfo(int handle, TFileInfo& info);
// Whether two descriptions are of the same file, unchanged between them: the
// same device and inode (a file put in place by a rename has another), size
// and time of the last write.
bool SameFileState(const TFileInfo& a, const TFileInfo& b);
// followLinks false describes a link itself.
bool PathInfo(const std::string& path, TFileInfo& info, bool followLinks = true);
bool PathInfoAt(int dir, const std::string& name, TFileInfo& info, bool followLinks);
// When the file was made, where the file system keeps it.
bool PathBirthTime(const std::string& path, int64_t& seconds, int64_t& nanoseconds);
// The id of the account the process acts for.
uint32_t EffectiveUserId();

bool RemoveFile(const std::string& path);
bool RenamePath(const std::string& from, const std::string& to);
// Fails with EEXIST when to exists.
bool RenamePathNoReplace(const std::string& from, const std::string& to);
// A second name for the file (a hard link).
bool LinkPath(const std::string& existing, const std::string& newName);
bool MakeFolder(const std::string& path, unsigned mode);
bool MakeFolderAt(int dir, const std::string& name, unsigned mode);
bool SetPathMode(const std::string& path, unsigned mode);
// Makes a new folder from a template ending in "XXXXXX" (replaced in place),
// closed to other accounts.
bool MakeUniqueFolder(std::string& pattern);
// Names in the folder of the handle dir, without "." and ".."; takes the
// handle over (it is closed). False when the folder cannot be walked.
bool FolderEntriesOf(int dir, std::vector<std::string>& names);
// Fills buffer with bytes from the system's random source.
bool RandomBytes(void* buffer, size_t count);

}  // namespace qv::platform

namespace qv::platform {

// Transfers at a given offset, leaving the handle's position alone: the bytes
// moved, 0 at the end of the file, or -1.
int64_t ReadFileAt(int handle, int64_t offset, void* buffer, size_t count);
int64_t WriteFileAt(int handle, int64_t offset, const void* buffer, size_t count);
// Flushes the file's data (not every detail of its entry) to the disk.
bool SyncFileData(int handle);
// Takes the file's advisory lock for this handle alone, without waiting:
// false (EWOULDBLOCK) while another handle holds it.
bool LockFileExclusive(int handle);
bool RemoveFileAt(int dir, const std::string& name);

// A handle that turns readable once signalled (to wake a waiter), or kNoFile.
int OpenWakeHandle();
bool SignalWakeHandle(int handle);

// Waits until handle has something to read (or its end): 1 readable, 0 when
// timeoutMs passed first, -1 on failure. timeoutMs < 0 waits without limit.
int WaitReadable(int handle, int64_t timeoutMs);

// What ReadRegularFile found.
enum class TWholeFileRead { Read, Missing, NotRegular, TooLarge, Failed };
// Reads the regular file at path whole into content, replacing what it held
// (its storage is reused, so a caller reading many files allocates once).
// The file is opened once, without waiting (a FIFO does not block), and
// judged on the open handle: a folder, FIFO or device is NotRegular, more
// than limit bytes TooLarge; no more than the size it had then is read. A
// link is NotRegular too, unless followLinks: then the file it leads to is
// judged (a dangling link is Missing). Failed leaves the system's error
// number in errno. info, when given, receives what the system knew of the
// file read when it was opened (filled unless Missing or Failed).
TWholeFileRead ReadRegularFile(const std::string& path, std::string& content, uint64_t limit,
                               TFileInfo* info = nullptr, bool followLinks = false);

// Opens relative (names joined by "/", none of them "." or "..") inside the
// folder at folder for reading, one name at a time from the folder's own
// handle: no link is followed on the way or at the end (nor is folder's own
// last name one: a canonical folder is opened as it is), and nothing waits (a
// FIFO, a device or a socket is refused before it is opened, and opened
// without waiting should it take the name meanwhile: callers judge the handle
// by FileInfo). What is opened lies in folder however its path was changed
// since it was judged. kNoFile with errno set (ELOOP or ENOTDIR: a link on
// the way; EINVAL: no regular file) on failure.
int OpenFileBeneath(const std::string& folder, const std::string& relative);

// The standard handles.
constexpr int kStdIn = 0, kStdOut = 1, kStdErr = 2;

}  // namespace qv::platform
