#pragma once
// A file shared by several processes and several handles of one process, with
// the sharing modes and one-byte range locks that the database files rely on.
//
// Sharing modes and byte locks are open-file-description locks
// (F_OFD_SETLK): two handles of one process exclude each other like two
// processes do, and closing one handle never drops the locks of another.
// Reads and writes are positional (pread/pwrite); Flush is fdatasync.
#include <cstdint>
#include <string>

namespace qv::platform {

enum class TFileAccess { Read, ReadWrite };

struct TFileSharing {
  TFileAccess access = TFileAccess::ReadWrite;
  bool denyRead = false;
  bool denyWrite = false;
};

enum class TLockResult { Locked, Busy, Failed };

class TSharedFile {
 public:
  TSharedFile() = default;
  ~TSharedFile() { Close(); }
  TSharedFile(const TSharedFile&) = delete;
  TSharedFile& operator=(const TSharedFile&) = delete;

  // Opens an existing file; false (errno kept) when it cannot be opened or
  // another handle's sharing mode refuses this one.
  bool Open(const std::string& name, TFileSharing sharing);
  // Creates the file, or empties an existing one, for reading and writing.
  bool Create(const std::string& name, TFileSharing sharing);
  void Close();
  bool IsOpen() const { return FFd >= 0; }

  // Reads exactly count bytes at pos; false on a short read or an error.
  bool ReadAt(int64_t pos, void* buffer, size_t count) const;
  // Writes exactly count bytes at pos; false on a short write or an error.
  bool WriteAt(int64_t pos, const void* buffer, size_t count);
  // Size in bytes, -1 on error.
  int64_t Size() const;
  bool Flush();

  // Tries once to lock (or unlock) one byte. A shared lock needs only read
  // access; an exclusive one needs a handle opened for writing.
  TLockResult TryLockByte(int64_t pos, bool exclusive);
  bool UnlockByte(int64_t pos);

 private:
  bool ApplySharing(TFileSharing sharing);
  int FFd = -1;
};

}  // namespace qv::platform
