#pragma once
// Numbered files in a folder: journals and backups kept as files named by
// their number (19 digits and the extension), optionally in one sub-folder
// per thousand numbers (16 digits, the number div 1000), optionally written
// through a ".tmp" file that is synced and renamed into place, so that a file
// appears whole or not at all, and optionally with a CRC-32C side file
// (".crc", 4 bytes little-endian) written before the rename. A few files with
// fixed names live in a storage of the same kind, numbered by their place in
// the list of names.
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/intfobj.h"
#include "platform/filehandle.h"
#include "platform/mutex.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

// The folder storages' failures.
QV_EXCEPTION_CLASS(EDBSyncFilesError, EDBSyncStorageError)

// Flags of the folder storages.
enum : uint32_t {
  dsfSubFolders = 1u << 0,        // a sub-folder per thousand numbers (numbered files only)
  dsfWriteThroughTemp = 1u << 1,  // write ".tmp", sync, rename; the root folder is made at once
  dsfCRCFiles = 1u << 2,          // keep a ".crc" side file beside every file
};

// Numbered files in folder (a trailing "/" is added), with extension (with
// its dot, as ".dat").
TIntfPtr<IDBSyncSimpleStorage> CreateFilesStorage(const std::string& folder, uint32_t flags,
                                                  const std::string& extension);
// Files with the given names (relative to folder), file n being names[n].
TIntfPtr<IDBSyncSimpleStorage> CreateFixedFilesStorage(const std::string& folder, uint32_t flags,
                                                       const std::vector<std::string>& names);

// What both folder storages share; the naming and the walk of the folder are
// their own.
class tCommonFiles : public TInterfacedObject, public IDBSyncSimpleStorage, public IDBSyncExternalFileStorage {
 public:
  tCommonFiles(const std::string& folder, uint32_t flags);

  bool FileExists(int64_t n) override;
  std::unique_ptr<TStream> GetFileStream(int64_t n) override;
  bool ReadFileInto(int64_t n, std::string& content, uint64_t limit) override;
  void PutFile(TStream* stream, int64_t n) override;
  // Without a stream the caller has written the file to write (the ".tmp"
  // file, or the file itself) already.
  void PutFile(TStream* stream, uint32_t crc, int64_t n) override;
  void DeleteFile(int64_t n) override;
  // Tries again after a failure (bounded: RunWithRetries); a sub-folder
  // wholly inside the range goes with its files.
  void DeleteRange(int64_t from, int64_t to) override;
  TDBSyncFileInfoArray GetFileList(int64_t from, int64_t to) override;
  TDBSyncFileInfoArray GetDirList() override;
  int64_t GetFileSize(int64_t n) override;
  void MoveFrom(IDBSyncSimpleStorage& source, int64_t n) override;
  void CopyFrom(IDBSyncSimpleStorage& source, int64_t n) override;
  bool SameFileAs(IDBSyncSimpleStorage& source, int64_t n) override;
  void ResetDirectoryCache() override;
  bool GetFileCRC(int64_t n, uint32_t& crc) override;
  bool CheckIsValid(int64_t n, TDBSyncBadFileAction action) override;
  // The CRC-32C of file n's bytes as their writer computed them on the way
  // to the disk: the next check of the file takes it instead of reading the
  // file back, as long as the file is still the one it was taken of (same
  // inode, size and time of the last write).
  void NoteContentCRC(int64_t n, uint32_t crc);
  // The full path of file n: one naming for both interfaces.
  std::string GenerateExternalFileName(int64_t n) override = 0;

  const std::string& Root() const { return FRoot; }

 protected:
  // A file or sub-folder found by the walk of the folder.
  struct TFoundFile {
    int64_t Number = 0;
    int64_t Size = 0;
    double Date = 0;
    std::string Path;
  };
  struct TFoundFolder {
    std::string Path;  // with a trailing "/"
    int64_t First = 0;
  };
  // The files numbered from..to (ascending) and, when folders is given, the
  // sub-folders that overlap the range (only those with foldersOnly).
  virtual void Enumerate(std::vector<TFoundFolder>* folders, bool foldersOnly, std::vector<TFoundFile>& files,
                         int64_t from, int64_t to) = 0;
  // The name of file n without its folder.
  virtual std::string GenerateFileName(int64_t n) = 0;
  // Makes the folders file n is written to, once.
  virtual void EnsureFolders(int64_t n);

  std::string FRoot;  // with a trailing "/"
  bool FWriteThroughTemp;
  bool FFoldersEnsured = false;
  bool FCrcFiles;

 private:
  void DeleteFound(const std::string& path);
  void WriteCrcFile(const std::string& target, uint32_t crc);
  void CopyByName(IDBSyncSimpleStorage& source, const std::string& from, int64_t n);
  // The CRC-32C of the file at path: the noted one once, else read.
  uint32_t ContentCRC(const std::string& path);

  struct TNotedCRC {
    std::string Path;
    platform::TFileInfo Info;
    uint32_t Crc = 0;
  };
  platform::TMutex FNotedLock;
  TNotedCRC FNoted GUARDED_BY(FNotedLock);
};

class tFiles : public tCommonFiles {
 public:
  tFiles(const std::string& folder, uint32_t flags, std::string extension);

  // root + sub-folder + "/" + 19 digits + extension (no sub-folder without them).
  std::string GenerateExternalFileName(int64_t n) override;
  int64_t LastTransactionVersionInFileNames() override;
  void ResetDirectoryCache() override;

 protected:
  void Enumerate(std::vector<TFoundFolder>* folders, bool foldersOnly, std::vector<TFoundFile>& files, int64_t from,
                 int64_t to) override;
  std::string GenerateFileName(int64_t n) override;
  void EnsureFolders(int64_t n) override;

 private:
  bool FSubFolders;
  std::string FExtension;
  int64_t FCachedSubFolder = -1;
};

class tFixedFiles : public tCommonFiles {
 public:
  tFixedFiles(const std::string& folder, uint32_t flags, std::vector<std::string> names);

  // root + names[n]; n outside the list is a programming error (assertion).
  std::string GenerateExternalFileName(int64_t n) override;
  // Refused: fixed names carry no version.
  int64_t LastTransactionVersionInFileNames() override;

 protected:
  void Enumerate(std::vector<TFoundFolder>* folders, bool foldersOnly, std::vector<TFoundFile>& files, int64_t from,
                 int64_t to) override;
  std::string GenerateFileName(int64_t n) override;

 private:
  std::vector<std::string> FNames;
};

}  // namespace qv
