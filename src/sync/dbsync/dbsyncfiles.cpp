/*
 * Stores numbered files in a folder and, when asked, keeps a .crc side file with the CRC-32C of
 * each. The common class writes, copies, moves, compares, checks and deletes, and leaves names and
 * enumeration to two descendants: one builds a name from the number, optionally in sub-folders of
 * a thousand, the other picks it from a fixed list. Streams are stored by PutFile, through a
 * temporary name and a rename if so set up, while CopyFrom and MoveFrom check the source first and
 * work by path where they can. Between calls it remembers which folder exists and one noted
 * checksum, the latter under a lock.
 */
#include "sync/dbsync/dbsyncfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/io/qvfileut.h"
#include "base/object/assertion.h"
#include "base/object/classes.h"
#include "base/object/oserror.h"
#include "base/object/scopeexit.h"
#include "base/object/textutils.h"
#include "base/text/checksum.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/filesys.h"
#include "platform/taskterminate.h"
#include "sync/dbsync/dbsyncretry.h"

namespace qv {

QV_CLASS_IMPL(EDBSyncFilesError)

namespace {

constexpr const char* kFilesModule = "STANDART/dbsync/DBSyncFiles";
// The largest 64-bit number, 9223372036854775807, has exactly 19 digits, so names have one width
// and sort as text in numeric order.
constexpr size_t kNumberDigits = 19;
// The largest folder number, 9223372036854775807 / 1000 = 9223372036854775, has 16 digits.
constexpr size_t kFolderDigits = 16;
// File 12345 belongs to folder 12345 / 1000 = 12, which holds 12000 to 12999. Changing this would
// hide the files already stored in sub-folders.
constexpr int64_t kNumbersPerFolder = 1000;
constexpr size_t kCompareBlock = 4096;
constexpr int64_t kAllFrom = std::numeric_limits<int64_t>::min();
constexpr int64_t kAllTo = std::numeric_limits<int64_t>::max();

// The value of a text of digits only, or -1 (also beyond the 64-bit range).
int64_t DigitsValue(std::string_view text) {
  if (text.empty()) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    const int d = c - '0';
    // Tested before multiplying, so v never overflows. With v = 922337203685477580, a last digit 7
    // gives the limit 922337203685477580 and passes; a last digit 8 gives 922337203685477579 and
    // is refused.
    if (v > (kAllTo - d) / 10) return -1;
    v = v * 10 + d;
  }
  return v;
}

// The number of a stored file's name: 19 digits and ".dat" or ".xml" in any
// letter case; -1 for any other name.
int64_t NumberOfFileName(const std::string& name) {
  // The length test comes first, so the substr below cannot start past the end.
  // "0000000000000012345.dat" has 19 + 4 characters and gives 12345; side files and temporary
  // files fail on the extension.
  if (name.size() != kNumberDigits + 4) return -1;
  const std::string ext = UpperCase(name.substr(kNumberDigits));
  if (ext != ".DAT" && ext != ".XML") return -1;
  return DigitsValue(std::string_view(name).substr(0, kNumberDigits));
}

// The first number of a sub-folder named by 16 digits; -1 for other names.
int64_t FirstNumberOfFolderName(const std::string& name) {
  if (name.size() != kFolderDigits) return -1;
  const int64_t v = DigitsValue(name);
  // Sixteen digits can spell 9999999999999999, which times 1000 would not fit in 64 bits; folder
  // numbers above 9223372036854775 are therefore refused.
  if (v < 0 || v > kAllTo / kNumbersPerFolder) return -1;
  return v * kNumbersPerFolder;
}

// Zero-padded decimal digits, as "%.<digits>lld" prints them: the applier
// names a file or two for every journal, and the general formatter costs
// more than the rest of making the name.
std::string PaddedDigits(long long v, int digits) {
  char buf[32];
  // The precision is a minimum number of digits, so 12 printed with 16 gives "0000000000000012". A
  // negative number gets a minus sign on top, and 20 characters still fit the buffer.
  const int len = std::snprintf(buf, sizeof buf, "%.*lld", digits, v);
  return std::string(buf, static_cast<size_t>(len));
}

std::string FolderName(int64_t n) { return PaddedDigits(static_cast<long long>(n / kNumbersPerFolder), 16); }

double FileDate(const platform::TFileInfo& info) {
  // The nanoseconds become a fraction of a day, which has 86400e9 of them: half a second adds
  // 500000000 / 86400e9, about 0.0000058.
  return platform::LocalDateTimeOf(info.WriteSeconds) + static_cast<double>(info.WriteNanoseconds) / 86400e9;
}

// What the system knows of name without following a link; false for a link.
bool EntryInfo(const std::string& path, platform::TFileInfo& info) {
  return platform::PathInfo(path, info, false) && !info.IsLink;
}

std::string RenameFailure(const char* tag, const std::string& from, const std::string& to, int error) {
  return FormatText("%s: Can not rename file \"%s\" to \"%s\", error %d", tag, from.c_str(), to.c_str(), error);
}

// Flushes a file written by name to the disk (before its rename).
void SyncFileNamed(const std::string& path) {
  const int fd = platform::OpenFile(path, platform::ofRead);
  if (fd < 0) RaiseLastOSError(errno);
  const bool ok = platform::SyncFile(fd);
  // Saved before the close, which may overwrite errno.
  const int e = errno;
  platform::CloseFile(fd);
  if (!ok) RaiseLastOSError(e);
}

// Fills buffer from stream as far as it goes: the bytes read.
size_t ReadBlock(TStream& stream, char* buffer, size_t size) {
  // A stream may return fewer bytes than asked for before its end. SameFileAs compares block
  // lengths, so a short read must not look like a shorter file.
  size_t done = 0;
  while (done < size) {
    const int32_t n = stream.Read(buffer + done, static_cast<int32_t>(size - done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::unique_ptr<TStream> OpenForReading(const std::string& path) {
  return std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyWrite, TFileLinks::PlainFiles);
}

}  // namespace

// ---- tCommonFiles -------------------------------------------------------------------

tCommonFiles::tCommonFiles(const std::string& folder, uint32_t flags)
    : FRoot(IncludeTrailingPathDelimiter(folder)),
      FWriteThroughTemp((flags & dsfWriteThroughTemp) != 0),
      FCrcFiles((flags & dsfCRCFiles) != 0) {
  // A storage written through temporary files is ready to take files at once.
  if (FWriteThroughTemp) ForceDirectories(FRoot);
}

// The number is not needed here, as all files share the root; tFiles overrides this for its
// sub-folders.
void tCommonFiles::EnsureFolders(int64_t) {
  if (FFoldersEnsured) return;
  // Known only once it exists: a folder that could not be made is tried again.
  FFoldersEnsured = ForceDirectories(FRoot);
}

void tCommonFiles::ResetDirectoryCache() { FFoldersEnsured = false; }

bool tCommonFiles::FileExists(int64_t n) { return qv::FileExists(GenerateExternalFileName(n)); }

std::unique_ptr<TStream> tCommonFiles::GetFileStream(int64_t n) { return OpenForReading(GenerateExternalFileName(n)); }

// Returns false only for a missing file. Anything else that prevents the read, including a size
// over limit, throws, so a caller can take false as "not stored".
bool tCommonFiles::ReadFileInto(int64_t n, std::string& content, uint64_t limit) {
  // One open, one fstat and the reads: no look-up of the name before the open.
  const std::string path = GenerateExternalFileName(n);
  switch (platform::ReadRegularFile(path, content, limit)) {
    case platform::TWholeFileRead::Read:
      return true;
    case platform::TWholeFileRead::Missing:
      return false;
    case platform::TWholeFileRead::NotRegular:
      // Worded as the stream that reads files would word it.
      throw EFOpenError(FormatText("Cannot open file \"%s\". %s", path.c_str(), "Not a plain file"));
    case platform::TWholeFileRead::TooLarge:
      throw EDBSyncFilesError(path + " is larger than " + std::to_string(limit) + " bytes");
    case platform::TWholeFileRead::Failed:
      break;
  }
  throw EFOpenError(FormatText("Cannot open file \"%s\". %s", path.c_str(), std::strerror(errno)));
}

// Finds the checksum, then hands over to the three-argument PutFile. A null stream means the
// caller has already written the bytes, under the .tmp name in a write-through storage or else
// under the final name.
void tCommonFiles::PutFile(TStream* stream, int64_t n) {
  if (FCrcFiles && stream) {
    const uint32_t crc = StreamCRC32C(*stream);
    PutFile(stream, crc, n);
    return;
  }
  uint32_t crc = 0;
  if (FCrcFiles) {
    // The caller wrote the file: its checksum is that of the written bytes.
    const std::string target = GenerateExternalFileName(n);
    crc = FileCRC32C(FWriteThroughTemp ? ChangeFileExt(target, ".tmp") : target);
  }
  PutFile(stream, crc, n);
}

void tCommonFiles::WriteCrcFile(const std::string& target, uint32_t crc) {
  // Lowest byte first whatever the machine's byte order, as GetFileCRC reads it back: 0x11223344
  // is stored as 44 33 22 11.
  const char bytes[4] = {static_cast<char>(crc & 0xFF), static_cast<char>((crc >> 8) & 0xFF),
                         static_cast<char>((crc >> 16) & 0xFF), static_cast<char>((crc >> 24) & 0xFF)};
  const std::string name = ChangeFileExt(target, ".crc");
  if (int e = platform::WriteFileSynced(name, std::string(bytes, 4), 0644))
    throw EDBSyncFilesError(FormatText("tCommonFiles.PutFile: Can not write file \"%s\", error %d", name.c_str(), e));
}

// The write-through order is: bytes to the .tmp file, flush, side file, rename, flush of the
// folder. The rename comes late so that a new number appears under its final name only when its
// data and checksum are in place; otherwise a reader could find a good file that CheckIsValid
// rejects for want of a side file.
void tCommonFiles::PutFile(TStream* stream, uint32_t crc, int64_t n) {
  const std::string target = GenerateExternalFileName(n);
  const std::string written = FWriteThroughTemp ? ChangeFileExt(target, ".tmp") : target;
  const std::string crcName = ChangeFileExt(target, ".crc");
  EnsureFolders(n);
  bool madeHere = false;
  try {
    if (stream) {
      TFileStream out(written, fmCreate, TFileLinks::PlainFiles);
      // Set only once the file has been created. If creating it fails, or the caller supplied the
      // file under its final name, the handler below must not delete what this call did not make.
      madeHere = true;
      out.CopyFrom(*stream, 0);
      // The bytes reach the disk before the name does.
      if (FWriteThroughTemp && !platform::SyncFile(out.Handle())) RaiseLastOSError(errno);
    } else {
      // With no stream there is nothing to copy, so the file must already stand under the name
      // this storage writes to.
      QV_ASSERT(qv::FileExists(written), kFilesModule, "tCommonFiles.PutFile: no file " + written);
      if (FWriteThroughTemp) SyncFileNamed(written);
    }
    if (FCrcFiles) WriteCrcFile(target, crc);
    if (FWriteThroughTemp) {
      if (!platform::RenamePath(written, target)) throw EDBSyncFilesError(RenameFailure("tFiles.PutFile", written, target, errno));
      // The new name survives a power loss.
      if (int e = SyncFolderOf(target)) RaiseLastOSError(e);
    }
  } catch (...) {
    // Nothing half-written stays: the temporary file (or a file this call
    // began under its final name) and the side file go.
    if (FWriteThroughTemp || madeHere) platform::RemoveFile(written);
    if (FCrcFiles) platform::RemoveFile(crcName);
    throw;
  }
}

// Takes a path rather than a number because DeleteRange must remove files exactly as they are
// spelled on disk, which GenerateExternalFileName might not reproduce.
void tCommonFiles::DeleteFound(const std::string& path) {
  {
    platform::TLockGuard g(FNotedLock);
    // The noted checksum goes first, so it cannot outlive the file it describes.
    if (FNoted.Path == path) FNoted = TNotedCRC();
  }
  // A file that is already gone counts as deleted. DeleteRange depends on this when a retry walks
  // the same list again.
  if (!platform::RemoveFile(path) && errno != ENOENT)
    throw EDBSyncFilesError(
        FormatText("tCommonFiles.DeleteFile: Can not delete file \"%s\", error %d", path.c_str(), errno));
  if (FCrcFiles) platform::RemoveFile(ChangeFileExt(path, ".crc"));
}

void tCommonFiles::DeleteFile(int64_t n) { DeleteFound(GenerateExternalFileName(n)); }

void tCommonFiles::DeleteRange(int64_t from, int64_t to) {
  // Runs on an exception too: some folders may be gone by then, and a later PutFile must create
  // them again instead of relying on the cache.
  TScopeExit reset([this] { ResetDirectoryCache(); });
  std::vector<TFoundFolder> folders;
  std::vector<TFoundFile> files;
  folders.reserve(100);
  // The list is made once, outside the retries, so files that arrive later are not deleted.
  Enumerate(&folders, false, files, from, to);
  RunWithRetries<EDBSyncFilesError>("tCommonFiles.DeleteRange", [&] {
    // The files as found (whatever their extension's letter case), newest first.
    for (auto it = files.rbegin(); it != files.rend(); ++it) DeleteFound(it->Path);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      // Only a folder whose whole thousand lies in the range is removed. For 1000 to 2998, folder
      // 1000 qualifies since 2998 - 1000 is at least 999, but folder 2000 stays, because 2998 -
      // 2000 = 998 leaves number 2999 outside.
      if (it->First < from || to - it->First < kNumbersPerFolder - 1) continue;
      // A folder that still holds something else stays.
      std::error_code ec;
      std::filesystem::remove(it->Path, ec);
    }
  });
}

TDBSyncFileInfoArray tCommonFiles::GetFileList(int64_t from, int64_t to) {
  std::vector<TFoundFile> files;
  files.reserve(2000);
  Enumerate(nullptr, false, files, from, to);
  TDBSyncFileInfoArray list;
  list.reserve(files.size());
  for (const TFoundFile& f : files) {
    TDBSyncFileInfo info;
    info.Number = f.Number;
    info.Size = f.Size;
    info.Date = f.Date;
    info.Name = GenerateFileName(f.Number);
    list.push_back(std::move(info));
  }
  return list;
}

TDBSyncFileInfoArray tCommonFiles::GetDirList() {
  std::vector<TFoundFolder> folders;
  std::vector<TFoundFile> files;
  // Folders only, so no file is looked at. A storage without sub-folders gives an empty list.
  Enumerate(&folders, true, files, kAllFrom, kAllTo);
  std::sort(folders.begin(), folders.end(), [](const TFoundFolder& a, const TFoundFolder& b) { return a.First < b.First; });
  TDBSyncFileInfoArray list;
  for (const TFoundFolder& f : folders) {
    TDBSyncFileInfo info;
    info.Number = f.First;
    info.IsFolder = true;
    info.Name = FolderName(f.First);
    list.push_back(std::move(info));
  }
  return list;
}

// Unlike ReadFileInto, this raises for a missing file instead of reporting it by its result.
int64_t tCommonFiles::GetFileSize(int64_t n) {
  platform::TFileInfo info;
  if (!platform::PathInfo(GenerateExternalFileName(n), info)) RaiseLastOSError(errno);
  return info.Size;
}

// Copies from path to path without a stream. It writes straight to the final name, which is why
// CopyFrom uses it only when the storage does not write through temporary files.
void tCommonFiles::CopyByName(IDBSyncSimpleStorage& source, const std::string& from, int64_t n) {
  const std::string target = GenerateExternalFileName(n);
  if (!CopyFileSafe(from, target, 0)) throw EDBSyncFilesError(RenameFailure("tCommonFiles.CopyFrom", from, target, errno));
  if (!FCrcFiles) return;
  // The side file always describes the bytes now under the name: the
  // source's checksum, or the copy's own when the source keeps none.
  uint32_t crc = 0;
  if (!source.GetFileCRC(n, crc)) crc = FileCRC32C(target);
  WriteCrcFile(target, crc);
}

void tCommonFiles::CopyFrom(IDBSyncSimpleStorage& source, int64_t n) {
  // Checked before copying, because a damaged source would otherwise get a fresh checksum here
  // that matches its damaged bytes.
  if (FCrcFiles) source.CheckIsValid(n, bfaDeleteAndRaise);
  EnsureFolders(n);
  // The cast finds out whether the source can name its files on disk; other sources are read
  // through a stream.
  auto* named = dynamic_cast<IDBSyncExternalFileStorage*>(&source);
  if (named && !FWriteThroughTemp) {
    CopyByName(source, named->GenerateExternalFileName(n), n);
    return;
  }
  std::unique_ptr<TStream> stream = source.GetFileStream(n);
  uint32_t crc = 0;
  // A checksum the source already holds spares a pass over the data; without one, the other
  // PutFile computes it.
  if (FCrcFiles && source.GetFileCRC(n, crc))
    PutFile(stream.get(), crc, n);
  else
    PutFile(stream.get(), n);
}

void tCommonFiles::MoveFrom(IDBSyncSimpleStorage& source, int64_t n) {
  if (FCrcFiles) source.CheckIsValid(n, bfaDeleteAndRaise);
  if (auto* named = dynamic_cast<IDBSyncExternalFileStorage*>(&source)) {
    EnsureFolders(n);
    const std::string from = named->GenerateExternalFileName(n);
    const std::string target = GenerateExternalFileName(n);
    // Within one file system a rename moves the file without copying its bytes. The side file can
    // follow only after this has succeeded, since on failure the source must stay complete for the
    // copy below.
    if (platform::RenamePath(from, target)) {
      const std::string fromCrc = ChangeFileExt(from, ".crc");
      if (FCrcFiles) {
        // A source that keeps no side file: the moved file gets its own.
        if (!platform::RenamePath(fromCrc, ChangeFileExt(target, ".crc"))) WriteCrcFile(target, FileCRC32C(target));
      } else {
        // This storage keeps no side files, so the source's would be left behind describing a file
        // that is gone.
        platform::RemoveFile(fromCrc);
      }
      return;
    }
    // Between two file systems the file is copied and then deleted.
    if (errno != EXDEV) throw EDBSyncFilesError(RenameFailure("tFiles.MoveFrom", from, target, errno));
  }
  // Reached by sources without file names and by moves between file systems.
  MoveByCopy(source, n);
}

bool tCommonFiles::SameFileAs(IDBSyncSimpleStorage& source, int64_t n) {
  std::unique_ptr<TStream> mine, theirs;
  if (auto* named = dynamic_cast<IDBSyncExternalFileStorage*>(&source)) {
    mine = OpenForReading(GenerateExternalFileName(n));
    theirs = OpenForReading(named->GenerateExternalFileName(n));
  } else {
    mine = GetFileStream(n);
    theirs = source.GetFileStream(n);
  }
  std::vector<char> a(kCompareBlock), b(kCompareBlock);
  for (;;) {
    const size_t na = ReadBlock(*mine, a.data(), a.size());
    const size_t nb = ReadBlock(*theirs, b.data(), b.size());
    // Lengths are compared before contents. A 4096-byte file against a 5000-byte one with the same
    // beginning matches in the first block, then differs as 0 against 904.
    if (na != nb || std::memcmp(a.data(), b.data(), na) != 0) return false;
    // Both streams ended together with no difference found; two empty files are therefore the
    // same.
    if (na == 0) return true;
  }
}

// False means that no checksum is known: the storage keeps none, or the side file cannot be opened
// or has fewer than 4 bytes. In that case crc is left untouched.
bool tCommonFiles::GetFileCRC(int64_t n, uint32_t& crc) {
  if (!FCrcFiles) return false;
  const int fd = platform::OpenFile(ChangeFileExt(GenerateExternalFileName(n), ".crc"), platform::ofRead);
  if (fd < 0) return false;
  unsigned char bytes[4];
  size_t done = 0;
  while (done < 4) {
    const int64_t r = platform::ReadFile(fd, bytes + done, 4 - done);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  platform::CloseFile(fd);
  if (done < 4) return false;
  crc = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return true;
}

// A storage without side files accepts everything. Otherwise a missing or short side file counts
// as bad just like a wrong checksum. The action then decides: delete and throw, delete and log, or
// for other values only log and leave the file.
bool tCommonFiles::CheckIsValid(int64_t n, TDBSyncBadFileAction action) {
  if (!FCrcFiles) return true;
  const std::string path = GenerateExternalFileName(n);
  uint32_t stored = 0;
  // The side file is read first, so the file's contents are not read when there is nothing to
  // compare them with.
  if (GetFileCRC(n, stored) && stored == ContentCRC(path)) return true;
  const std::string text = "Bad CRC for file " + path;
  if (action == bfaDeleteAndLog || action == bfaDeleteAndRaise) {
    platform::RemoveFile(path);
    platform::RemoveFile(ChangeFileExt(path, ".crc"));
  }
  if (action == bfaDeleteAndRaise) throw EDBSyncFilesError(text);
  LogMessage(kLogAreaGeneral, "tCommonFiles.CheckIsValid: " + text);
  return false;
}

// Lets a caller that already knows the checksum of the bytes spare the next CheckIsValid from
// reading the file. One note is held at a time, and a new one replaces it; if the file cannot be
// looked up, the earlier note stays.
void tCommonFiles::NoteContentCRC(int64_t n, uint32_t crc) {
  TNotedCRC noted;
  noted.Path = GenerateExternalFileName(n);
  noted.Crc = crc;
  // The file's state is recorded with the checksum, so that ContentCRC can tell whether the file
  // has changed since.
  if (!platform::PathInfo(noted.Path, noted.Info)) return;
  platform::TLockGuard g(FNotedLock);
  FNoted = std::move(noted);
}

uint32_t tCommonFiles::ContentCRC(const std::string& path) {
  {
    platform::TLockGuard g(FNotedLock);
    if (!FNoted.Path.empty() && FNoted.Path == path) {
      // A note serves once: it is taken out even if it turns out stale, so a second check of the
      // same file reads the disk again.
      TNotedCRC noted = std::move(FNoted);
      FNoted = TNotedCRC();
      platform::TFileInfo now;
      // A file changed since (or replaced under its name) is read again.
      if (platform::PathInfo(path, now) && platform::SameFileState(now, noted.Info)) return noted.Crc;
    }
  }
  // Read after the lock is released, so a long file does not hold up other users of the note.
  return FileCRC32C(path);
}

// ---- tFiles ---------------------------------------------------------------------------

tFiles::tFiles(const std::string& folder, uint32_t flags, std::string extension)
    : tCommonFiles(folder, flags), FSubFolders((flags & dsfSubFolders) != 0), FExtension(std::move(extension)) {}

std::string tFiles::GenerateFileName(int64_t n) {
  return PaddedDigits(static_cast<long long>(n), 19) + FExtension;
}

std::string tFiles::GenerateExternalFileName(int64_t n) {
  // With sub-folders, number 12345 and extension ".dat" give
  // "0000000000000012/0000000000000012345.dat" below the root.
  return FSubFolders ? FRoot + FolderName(n) + "/" + GenerateFileName(n) : FRoot + GenerateFileName(n);
}

void tFiles::EnsureFolders(int64_t n) {
  if (n < 0 || !FSubFolders) {
    tCommonFiles::EnsureFolders(n);
    return;
  }
  const int64_t folder = n / kNumbersPerFolder;
  // Only the last folder is remembered. That suits numbers written in order, where 12000 to 12999
  // need one creation; switching between two thousands calls ForceDirectories each time.
  if (FFoldersEnsured && folder == FCachedSubFolder) return;
  // A failure leaves the cache as it was, so the next call for this folder tries again.
  if (!ForceDirectories(FRoot + FolderName(n))) return;
  FCachedSubFolder = folder;
  FFoldersEnsured = true;
}

void tFiles::ResetDirectoryCache() {
  tCommonFiles::ResetDirectoryCache();
  // No folder has this number, since n / 1000 is at least 0 where the cache is used.
  FCachedSubFolder = -1;
}

namespace {

// The stored files of one folder numbered from..to.
void CollectNumberedFiles(const std::string& folder, int64_t from, int64_t to,
                          const std::function<void(int64_t, const std::string&, const platform::TFileInfo&)>& take) {
  for (const std::string& name : platform::FolderEntries(folder)) {
    const int64_t n = NumberOfFileName(name);
    // Numbers are filtered before the file is looked up, so entries outside the range cost no
    // system call.
    if (n < 0 || n < from || n > to) continue;
    platform::TFileInfo info;
    // Folders and links with a fitting name are passed over, and so is an entry that vanished
    // after the folder was read.
    if (!EntryInfo(folder + name, info) || !info.IsRegular) continue;
    take(n, folder + name, info);
  }
}

// The sub-folders of root named by 16 digits, with their first numbers.
std::vector<std::pair<int64_t, std::string>> NumberedFolders(const std::string& root) {
  std::vector<std::pair<int64_t, std::string>> found;
  for (const std::string& name : platform::FolderEntries(root)) {
    const int64_t first = FirstNumberOfFolderName(name);
    platform::TFileInfo info;
    // Entries that are not numbered folders are ignored, so other things may lie in the root.
    if (first < 0 || !EntryInfo(root + name, info) || !info.IsFolder) continue;
    found.emplace_back(first, name);
  }
  return found;
}

}  // namespace

void tFiles::Enumerate(std::vector<TFoundFolder>* folders, bool foldersOnly, std::vector<TFoundFile>& files,
                       int64_t from, int64_t to) {
  auto take = [&files](int64_t n, const std::string& path, const platform::TFileInfo& info) {
    files.push_back({n, info.Size, FileDate(info), path});
  };
  if (FSubFolders) {
    for (const auto& [first, name] : NumberedFolders(FRoot)) {
      // Overlaps from..to (written so that no sum can overflow).
      if (first > to || (from > first && from - first >= kNumbersPerFolder)) continue;
      const std::string path = FRoot + name + "/";
      if (folders) folders->push_back({path, first});
      if (!foldersOnly) CollectNumberedFiles(path, from, to, take);
    }
  } else if (!foldersOnly) {
    CollectNumberedFiles(FRoot, from, to, take);
  }
  // Folder entries come in no promised order; DeleteRange needs this sorting to go newest first.
  // The folders are not sorted here.
  std::sort(files.begin(), files.end(), [](const TFoundFile& a, const TFoundFile& b) { return a.Number < b.Number; });
}

// The highest stored number, or -1 when there is none. With sub-folders it reads them from the
// highest down and stops at the first that holds a file, instead of listing the whole storage.
int64_t tFiles::LastTransactionVersionInFileNames() {
  auto highest = [](const std::string& folder) {
    int64_t top = -1;
    CollectNumberedFiles(folder, kAllFrom, kAllTo,
                         [&top](int64_t n, const std::string&, const platform::TFileInfo&) { top = std::max(top, n); });
    return top;
  };
  if (!FSubFolders) return highest(FRoot);
  std::vector<std::pair<int64_t, std::string>> found = NumberedFolders(FRoot);
  // Names of equal width with leading zeros sort as text in numeric order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // An empty folder does not end the search: if folder 12 is empty and folder 11 holds 11998, the
  // result is 11998.
  for (auto it = found.rbegin(); it != found.rend(); ++it)
    if (int64_t top = highest(FRoot + it->second + "/"); top >= 0) return top;
  return -1;
}

// ---- tFixedFiles ----------------------------------------------------------------------

tFixedFiles::tFixedFiles(const std::string& folder, uint32_t flags, std::vector<std::string> names)
    : tCommonFiles(folder, flags), FNames(std::move(names)) {}

std::string tFixedFiles::GenerateExternalFileName(int64_t n) {
  // The number is an index into the list of names, so the check must precede the access below.
  QV_ASSERT(n >= 0 && n < static_cast<int64_t>(FNames.size()), kFilesModule,
            "tFixedFiles.GenerateExternalFileName: bad file identifier " + std::to_string(n));
  return FRoot + FNames[static_cast<size_t>(n)];
}

std::string tFixedFiles::GenerateFileName(int64_t n) {
  QV_ASSERT(n >= 0 && n < static_cast<int64_t>(FNames.size()), kFilesModule,
            "tFixedFiles.GenerateFileName: bad file identifier " + std::to_string(n));
  const std::string& name = FNames[static_cast<size_t>(n)];
  // A listed name may include a path: "a/b.dat" is stored under that path but reported as "b.dat".
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

void tFixedFiles::Enumerate(std::vector<TFoundFolder>*, bool foldersOnly, std::vector<TFoundFile>& files, int64_t from,
                            int64_t to) {
  if (foldersOnly) return;
  // The range is cut to the list, so the widest from and to are fine. Listed names with no regular
  // file on disk are left out, and the results come in order of number without sorting.
  for (int64_t i = std::max<int64_t>(from, 0); i < static_cast<int64_t>(FNames.size()) && i <= to; ++i) {
    const std::string path = FRoot + FNames[static_cast<size_t>(i)];
    platform::TFileInfo info;
    if (platform::PathInfo(path, info) && info.IsRegular) files.push_back({i, info.Size, FileDate(info), path});
  }
}

int64_t tFixedFiles::LastTransactionVersionInFileNames() {
  // Numbers here are positions in the list of names, not versions, so there is no meaningful
  // answer to give.
  throw EDBSyncFilesError("tFixedFiles.LastTransactionVersionInFileNames not implemented");
}

// ---- factories ------------------------------------------------------------------------

TIntfPtr<IDBSyncSimpleStorage> CreateFilesStorage(const std::string& folder, uint32_t flags,
                                                  const std::string& extension) {
  // The extension is appended as given, so it must bring its dot. Listings, range deletes and the
  // search for the last number recognize only .dat and .xml, in any letter case.
  return TIntfPtr<IDBSyncSimpleStorage>(new tFiles(folder, flags, extension));
}

TIntfPtr<IDBSyncSimpleStorage> CreateFixedFilesStorage(const std::string& folder, uint32_t flags,
                                                       const std::vector<std::string>& names) {
  // Fixed names live in the folder itself.
  return TIntfPtr<IDBSyncSimpleStorage>(new tFixedFiles(folder, flags & ~uint32_t(dsfSubFolders), names));
}

}  // namespace qv
