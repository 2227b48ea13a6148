#pragma once
// A file shared by several processes and several handles of one process, with
// the sharing modes and one-byte range locks that the database files rely on.
//
// Sharing modes and byte locks are open-file-description locks
// (F_OFD_SETLK): two handles of one process exclude each other like two
// processes do, and closing one handle never drops the locks of another.
// Reads and writes are positional. On a local file system (ext4, XFS, Btrfs,
// tmpfs, overlayfs) the part of the file that already exists is also mapped
// shared: a read or write inside it is a copy to or from the page cache, the
// same memory pread and pwrite reach, so other handles and processes see it
// at once and a process cut off keeps every byte copied before, in order, as
// with a sequence of writes. Writes past it go through pwrite and extend the
// mapping. A copy that faults (the file cut shorter by another program, a
// copy-on-write file system out of space) is caught: the handle drops its
// mapping and does the read or write again with pread or pwrite, as if it
// had never mapped. A file cut to a length inside a mapped page faults
// nowhere: that page takes writes past the new end, which never reach the
// file, and reads zeros there; Flush, which looks at the size, reports such a
// cut (false, errno EIO) and drops the mapping. Flush is fdatasync, which also
// writes the pages changed through the mapping.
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
  // fdatasync; false also when the file was cut shorter than the mapped pages.
  bool Flush();

  // Tries once to lock (or unlock) one byte. A shared lock needs only read
  // access; an exclusive one needs a handle opened for writing.
  TLockResult TryLockByte(int64_t pos, bool exclusive);
  bool UnlockByte(int64_t pos);

 private:
  bool ApplySharing(TFileSharing sharing);
  // Maps the file's whole 4 KiB pages when the file system allows it.
  void MapExisting(bool writable);
  // Takes in the whole pages the file has grown by.
  void GrowMap();
  // Stops using the mapping (the handle goes on with pread and pwrite).
  void DropMap() const;
  int FFd = -1;
  bool FMapWritable = false;
  // A read that finds the mapped file cut shorter by someone else drops the
  // mapping, so these change under const.
  mutable bool FMapAllowed = false;
  mutable uint8_t* FMap = nullptr;
  mutable size_t FMapLen = 0;
};

}  // namespace qv::platform
