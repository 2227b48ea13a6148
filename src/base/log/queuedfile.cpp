#include "base/log/queuedfile.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <vector>

#include "base/object/assertion.h"
#include "base/text/datefmt.h"
#include "base/errors/errors.h"
#include "base/io/qvfileut.h"
#include "base/object/sysutils.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/sysobj.h"
#include "platform/taskterminate.h"
#include "platform/mutex.h"

namespace qv {

namespace fs = std::filesystem;
namespace pf = qv::platform;

namespace {

constexpr const char* kModule = "common.lib/queuedFile";
// Day number of 11 January 2000: file times before it do not count.
constexpr double kFirstValidDay = 36536.0;
// TDateTime of the Unix epoch.

std::string FileNameOnly(const std::string& name) {
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string FolderOf(const std::string& name) {
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash);
}

// Local TDateTime of a Unix time.
double DateTimeFromUnix(time_t secs, long nsec) {
  tm local{};
  localtime_r(&secs, &local);
  return kUnixEpochDay + (static_cast<double>(secs + local.tm_gmtoff) + nsec / 1e9) / 86400.0;
}

// Unix time of a local TDateTime.
timespec UnixFromDateTime(double dt) {
  double localSecs = (dt - kUnixEpochDay) * 86400.0;
  time_t guess = static_cast<time_t>(std::floor(localSecs));
  tm local{};
  localtime_r(&guess, &local);
  timespec ts{};
  ts.tv_sec = guess - local.tm_gmtoff;
  ts.tv_nsec = static_cast<long>((localSecs - std::floor(localSecs)) * 1e9);
  return ts;
}

// "YYYYMMDD" of a day number.
std::string DayText(double day) {
  const TCivilDate date = CivilDateOfDay(static_cast<int64_t>(std::floor(day)));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", static_cast<int>(date.Year), date.Month, date.Day);
  return buf;
}

[[noreturn]] void RaiseWrite(const std::string& what, const std::string& file, int error) {
  throw EWriteError(what + " " + file + ": " + std::strerror(error));
}

// ---- zip copies (libarchive) ----------------------------------------------------

// EWriteError naming what failed on which file, with the archive library's
// reason (or `fallback` when it gives none).
[[noreturn]] void RaiseArchive(const std::string& what, const std::string& name, archive* a,
                               const char* fallback = "zip") {
  const char* why = archive_error_string(a);
  throw EWriteError(what + " " + name + ": " + (why ? why : fallback));
}

void CopyFileIntoArchive(archive* w, const std::string& file, const std::string& entryName) {
  pf::TFileInfo st;
  if (!pf::PathInfo(file, st)) RaiseWrite("Can not read", file, errno);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, entryName.c_str());
  archive_entry_set_size(e, st.Size);
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_mtime(e, static_cast<time_t>(st.WriteSeconds), 0);
  if (archive_write_header(w, e) != ARCHIVE_OK) {
    archive_entry_free(e);
    RaiseArchive("Can not pack", file, w, "zip header");
  }
  archive_entry_free(e);
  int fd = pf::OpenFile(file, pf::ofRead);
  if (fd < 0) RaiseWrite("Can not read", file, errno);
  std::vector<char> buf(65536);
  for (;;) {
    int64_t n = pf::ReadFile(fd, buf.data(), buf.size());
    if (n < 0) {
      int err = errno;
      pf::CloseFile(fd);
      RaiseWrite("Can not read", file, err);
    }
    if (n == 0) break;
    if (archive_write_data(w, buf.data(), static_cast<size_t>(n)) < 0) {
      pf::CloseFile(fd);
      RaiseArchive("Can not pack", file, w, "zip data");
    }
  }
  pf::CloseFile(fd);
}

struct TArchiveWriter {
  archive* A = archive_write_new();
  ~TArchiveWriter() { archive_write_free(A); }
  void Open(const std::string& name) {
    if (archive_write_set_format_zip(A) != ARCHIVE_OK || archive_write_open_filename(A, name.c_str()) != ARCHIVE_OK)
      RaiseArchive("Can not create", name, A);
  }
  void Close(const std::string& name) {
    if (archive_write_close(A) != ARCHIVE_OK) RaiseArchive("Can not write", name, A);
  }
};

struct TArchiveReader {
  archive* A = archive_read_new();
  ~TArchiveReader() { archive_read_free(A); }
  void Open(const std::string& name) {
    archive_read_support_format_zip(A);
    if (archive_read_open_filename(A, name.c_str(), 65536) != ARCHIVE_OK) RaiseArchive("Can not open", name, A);
  }
};

// A new zip file holding file as its one entry.
void ZipNew(const std::string& zipName, const std::string& file, const std::string& entryName) {
  std::string tmp = zipName + ".tmp";
  try {
    TArchiveWriter w;
    w.Open(tmp);
    CopyFileIntoArchive(w.A, file, entryName);
    w.Close(tmp);
  } catch (...) {
    pf::RemoveFile(tmp);
    throw;
  }
  if (!pf::RenamePath(tmp, zipName)) RaiseWrite("Can not create", zipName, errno);
}

}  // namespace

int ZipFilesInto(const std::string& zipName, const std::vector<std::string>& files,
                 const std::function<void(const std::string&)>& packed) {
  TArchiveWriter w;
  archive_write_set_options(w.A, "zip:compression=deflate,zip:compression-level=6");
  w.Open(zipName);
  int n = 0;
  for (const std::string& file : files) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;  // gone meanwhile: the rest still goes in
    CopyFileIntoArchive(w.A, file, fs::path(file).filename().string());
    ++n;
    if (packed) packed(file);
  }
  w.Close(zipName);
  return n;
}

namespace {

int ZipEntryCount(const std::string& zipName) {
  TArchiveReader r;
  r.Open(zipName);
  int n = 0;
  archive_entry* e = nullptr;
  while (archive_read_next_header(r.A, &e) == ARCHIVE_OK) {
    ++n;
    archive_read_data_skip(r.A);
  }
  return n;
}

// Adds file as a further entry: the zip is written anew beside the old one
// (entries copied over) and then put in its place, so that a failure leaves
// the old zip whole.
void ZipAdd(const std::string& zipName, const std::string& file, const std::string& entryName) {
  std::string tmp = zipName + ".tmp";
  try {
    TArchiveReader r;
    r.Open(zipName);
    TArchiveWriter w;
    w.Open(tmp);
    archive_entry* e = nullptr;
    std::vector<char> buf(65536);
    int rc;
    while ((rc = archive_read_next_header(r.A, &e)) == ARCHIVE_OK) {
      if (archive_write_header(w.A, e) != ARCHIVE_OK) RaiseArchive("Can not write", tmp, w.A);
      for (;;) {
        la_ssize_t n = archive_read_data(r.A, buf.data(), buf.size());
        if (n < 0) RaiseArchive("Can not read", zipName, r.A);
        if (n == 0) break;
        if (archive_write_data(w.A, buf.data(), static_cast<size_t>(n)) < 0) RaiseArchive("Can not write", tmp, w.A);
      }
    }
    if (rc != ARCHIVE_EOF) RaiseArchive("Can not read", zipName, r.A);
    CopyFileIntoArchive(w.A, file, entryName);
    w.Close(tmp);
  } catch (...) {
    pf::RemoveFile(tmp);
    throw;
  }
  if (!pf::RenamePath(tmp, zipName)) RaiseWrite("Can not write", zipName, errno);
}

// prefix + YYYYMMDD + optional "_N" + suffix.
bool IsDatedCopyName(const std::string& name, const std::string& prefix, const std::string& suffix) {
  if (name.size() < prefix.size() + 8 + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  std::string mid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  auto digits = [](const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(mid.substr(0, 8))) return false;
  if (mid.size() == 8) return true;
  return mid[8] == '_' && digits(mid.substr(9));
}

void MoveFile(const std::string& from, const std::string& to) {
  if (!pf::RenamePath(from, to)) RaiseWrite("Can not rename " + from + " to", to, errno);
}

void DeleteIfExists(const std::string& name) {
  if (!pf::RemoveFile(name) && errno != ENOENT) RaiseWrite("Can not delete", name, errno);
}

bool Exists(const std::string& name) {
  pf::TFileInfo st;
  return pf::PathInfo(name, st, false);
}

}  // namespace

// ---- the shared state of the object and its thread -----------------------------------

struct TQueuedWriteFile::TCore {
  platform::TMutex BufferLock;
  // One writer at a time: the ring has a single producer (see below), whose
  // position is an atomic of its own.
  platform::TMutex WriterLock;  // lock-only: keeps the ring's producer single
  pf::THandle DataEvent, SpaceEvent, StartedEvent, ThreadEnd;

  std::vector<uint8_t> Buffer;
  uint8_t Options = 0;
  std::atomic<bool> ErrorFlag{false};
  platform::TMutex ErrorLock;
  std::string ErrorTextValue GUARDED_BY(ErrorLock);
  // The ring has one producer (the writer holding WriterLock) and one consumer
  // (the flush holding FlushLock): each moves only its own position and
  // publishes it with release, so a line costs the writer no lock that the
  // flushing thread takes.
  std::atomic<size_t> ReadPos{0}, WritePos{0};
  std::atomic<uint64_t> Taken{0};  // bytes ever put into the ring (by the writer)
  uint64_t Consumed GUARDED_BY(FlushLock) = 0;  // bytes ever taken out of it by a flush
  uint64_t Done GUARDED_BY(BufferLock) = 0;               // Consumed as of the end of the last finished flush
  platform::TCondVar DoneChanged;

  std::string FileName;
  int64_t MaxSize = 0;
  int ArchiveCount = 0;
  std::atomic<bool> Stopping{false};
  platform::TMutex FlushLock;  // one flush at a time (the thread, or synchronous writers)
  int Fd GUARDED_BY(FlushLock) = -1;
  double FStreamOpenDate GUARDED_BY(FlushLock) = 0;
  // The day the file of this identity was opened or created by us: kept
  // because Linux lets no one set a file's creation time.
  uint64_t KnownDev GUARDED_BY(FlushLock) = 0;
  uint64_t KnownIno GUARDED_BY(FlushLock) = 0;
  double KnownDate GUARDED_BY(FlushLock) = 0;

  size_t Waiting() const {
    return (WritePos.load(std::memory_order_acquire) + Buffer.size() - ReadPos.load(std::memory_order_acquire)) %
           Buffer.size();
  }
  size_t Free() const { return Buffer.size() - 1 - Waiting(); }

  void SetError(const std::string& text) {
    {
      platform::TLockGuard g(ErrorLock);
      ErrorTextValue = text;
    }
    ErrorFlag.store(true);
  }
  std::string ErrorText() {
    platform::TLockGuard g(ErrorLock);
    return ErrorTextValue;
  }

  std::string ArchiveMask() const {
    if (ArchiveCount == 0) return FileName + ".bak";
    std::string mask;
    if (Options & qfDatedNames) {
      mask = ChangeFileExt(FileName, ".*" + ExtractFileExt(FileName));
    } else {
      const char* ext = ArchiveCount < 10 ? ".tx?" : ArchiveCount < 100 ? ".tx??" : ".tx???";
      mask = ChangeFileExt(FileName, ext);
    }
    if (Options & qfZipArchives) mask += ".zip";
    return mask;
  }

  std::string NumberedCopy(int n) const {
    std::string name = ChangeFileExt(FileName, ".tx" + std::to_string(n));
    if (Options & qfZipArchives) name += ".zip";
    return name;
  }

  bool NeedRotate() REQUIRES(FlushLock) {
    if (MaxSize > 0 && Fd >= 0) {
      pf::TFileInfo st;
      if (pf::FileInfo(Fd, st) && st.Size > MaxSize) return true;
    }
    if ((Options & qfDailyRotation) && pf::Clock().Now() >= FStreamOpenDate + 1.0) return true;
    return false;
  }

  void CloseFile() REQUIRES(FlushLock) {
    if (Fd >= 0) pf::CloseFile(Fd);
    Fd = -1;
  }

  // Opens (or creates) the file; answers whether it is already due for rotation.
  bool OpenFile() REQUIRES(FlushLock) {
    pf::TFileInfo st;
    if (!pf::PathInfo(FileName, st)) {
      ForceDirectories(FolderOf(FileName));
      Fd = pf::OpenFile(FileName, pf::ofWrite | pf::ofCreate | pf::ofAppend, 0644);
      if (Fd < 0) RaiseWrite("Can not create", FileName, errno);
      double now = pf::Clock().Now();
      timespec ts = UnixFromDateTime(now);
      pf::SetFileTimes(Fd, ts.tv_sec, ts.tv_nsec, ts.tv_sec, ts.tv_nsec);
      FStreamOpenDate = std::floor(now);
      if (pf::FileInfo(Fd, st)) {
        KnownDev = st.Device;
        KnownIno = st.Inode;
        KnownDate = FStreamOpenDate;
      }
      return false;
    }
    Fd = pf::OpenFile(FileName, pf::ofWrite | pf::ofAppend);
    if (Fd < 0) RaiseWrite("Can not open", FileName, errno);
    if (KnownIno != 0 && st.Device == KnownDev && st.Inode == KnownIno) {
      FStreamOpenDate = KnownDate;
    } else {
      // A file we did not make: the earlier of its creation and last-write
      // days, where times before 11 January 2000 do not count.
      double written = DateTimeFromUnix(static_cast<time_t>(st.WriteSeconds), static_cast<long>(st.WriteNanoseconds));
      double created = written;
      int64_t bornSec = 0, bornNsec = 0;
      if (pf::PathBirthTime(FileName, bornSec, bornNsec))
        created = DateTimeFromUnix(static_cast<time_t>(bornSec), static_cast<long>(bornNsec));
      double t;
      bool cOk = created >= kFirstValidDay, wOk = written >= kFirstValidDay;
      if (cOk && wOk) t = std::min(created, written);
      else if (wOk) t = written;
      else t = created;
      FStreamOpenDate = std::floor(t);
      KnownDev = st.Device;
      KnownIno = st.Inode;
      KnownDate = FStreamOpenDate;
    }
    return NeedRotate();
  }

  void Rotate() REQUIRES(FlushLock) {
    ForceDirectories(FolderOf(FileName));
    KnownIno = 0;  // the next file is a new one
    if (ArchiveCount == 0) {
      std::string bak = FileName + ".bak";
      DeleteIfExists(bak);
      MoveFile(FileName, bak);
      return;
    }
    if (!(Options & qfDatedNames)) {
      DeleteIfExists(NumberedCopy(ArchiveCount));
      for (int n = ArchiveCount - 1; n >= 1; --n)
        if (Exists(NumberedCopy(n))) MoveFile(NumberedCopy(n), NumberedCopy(n + 1));
      if (Options & qfZipArchives) {
        ZipNew(NumberedCopy(1), FileName, FileNameOnly(FileName));
        DeleteIfExists(FileName);
      } else {
        MoveFile(FileName, NumberedCopy(1));
      }
      return;
    }
    std::string base = ChangeFileExt(FileName, ""), ext = ExtractFileExt(FileName);
    std::string date = DayText(FStreamOpenDate);
    std::string dayZip = base + "." + date + ext + ".zip";
    bool zip = Options & qfZipArchives;
    int keep = ArchiveCount - 1;
    if (zip && Exists(dayZip)) keep = ArchiveCount;
    std::vector<std::string> copies;
    FindFilesToList(ArchiveMask(), copies);
    // The mask also matches other files beside the log (errors.fatal.stk for
    // errors.stk): only names made by this rotation count as copies.
    std::string prefix = FileNameOnly(base) + ".";
    std::string suffix = ext + (zip ? ".zip" : "");
    std::erase_if(copies, [&](const std::string& full) { return !IsDatedCopyName(FileNameOnly(full), prefix, suffix); });
    std::sort(copies.begin(), copies.end());
    while (static_cast<int>(copies.size()) > std::max(keep, 0)) {
      DeleteIfExists(copies.front());
      copies.erase(copies.begin());
    }
    std::string baseName = FileNameOnly(base);
    if (zip) {
      if (Exists(dayZip)) {
        int count = ZipEntryCount(dayZip);
        ZipAdd(dayZip, FileName, baseName + "." + date + "_" + std::to_string(count) + ext);
      } else {
        ZipNew(dayZip, FileName, baseName + "." + date + ext);
      }
      DeleteIfExists(FileName);
      return;
    }
    std::string target = base + "." + date + ext;
    for (int n = 1; Exists(target); ++n) target = base + "." + date + "_" + std::to_string(n) + ext;
    MoveFile(FileName, target);
  }

  // Writes the waiting bytes to the file, rotating when due. Raises on failure.
  void Flush() {
    platform::TLockGuard flushing(FlushLock);
    size_t waiting = Waiting();
    if (waiting == 0) {
      if (SpaceEvent) pf::SetEvent(SpaceEvent);
      platform::TLockGuard g(BufferLock);
      Done = Consumed;
      DoneChanged.notify_all();
      return;
    }
    if (Fd < 0 && OpenFile()) {
      CloseFile();
      Rotate();
      OpenFile();
    }
    bool rotate = false;
    for (;;) {
      const size_t read = ReadPos.load(std::memory_order_relaxed);
      const size_t write = WritePos.load(std::memory_order_acquire);
      size_t piece = write >= read ? write - read : Buffer.size() - read;
      int64_t n = pf::WriteFile(Fd, Buffer.data() + read, piece);
      if (n < 0) RaiseWrite("Can not write", FileName, errno);
      // The bytes are out: their room goes back to the writer.
      ReadPos.store((read + static_cast<size_t>(n)) % Buffer.size(), std::memory_order_release);
      Consumed += static_cast<uint64_t>(n);
      if (n > 0 && SpaceEvent) pf::SetEvent(SpaceEvent);
      waiting = Waiting();
      if (static_cast<size_t>(n) < piece) break;
      rotate = NeedRotate();
      if (waiting > 0 && n > 0 && !rotate) continue;
      break;
    }
    if (rotate || !(Options & qfKeepOpen)) CloseFile();
    if (rotate) Rotate();
    ErrorFlag.store(false);
    platform::TLockGuard g(BufferLock);
    Done = Consumed;
    DoneChanged.notify_all();
  }

  // A failing flush never reaches the writers: it is kept as the pending
  // failure, and writers waiting for room are woken so that they see it.
  void SafeFlush(bool pause) {
    try {
      Flush();
    } catch (const std::exception& e) {
      Failed(e.what());
    } catch (...) {
      RethrowIfTaskTerminate();
      Failed("unknown failure");
    }
    if (pause && !Stopping.load() && pf::WaitForSingleObject(DataEvent, 2000) == pf::WAIT_OBJECT_0)
      pf::SetEvent(DataEvent);
  }

  void Failed(const std::string& text) {
    {
      platform::TLockGuard flushing(FlushLock);
      CloseFile();
    }
    SetError(text);
    platform::TLockGuard g(BufferLock);
    if (SpaceEvent) pf::SetEvent(SpaceEvent);
    DoneChanged.notify_all();
  }

  void ThreadProc() {
    try {
      pf::SetEvent(StartedEvent);
      while (!Stopping.load()) {
        pf::WaitForSingleObject(DataEvent, pf::INFINITE);
        if (Stopping.load()) break;
        SafeFlush(true);
      }
      SafeFlush(false);
      platform::TLockGuard flushing(FlushLock);
      CloseFile();
    } catch (const std::exception& e) {
      // Nothing may leave the thread; the log cannot take its own failure.
      SetError(e.what());
      std::cerr << "queued file " << FileName << ": writer thread failed: " << e.what() << '\n';
    } catch (...) {  // catch-all: no throw
      SetError("unknown failure");
      std::cerr << "queued file " << FileName << ": writer thread failed\n";
    }
  }
};

TQueuedWriteFile::TQueuedWriteFile(const std::string& fileName, int64_t maxSize, int archiveCount, int bufferSize,
                                   uint8_t options)
    : FCore(std::make_shared<TCore>()) {
  TCore& c = *FCore;
  std::error_code ec;
  fs::path full = fs::absolute(fs::path(fileName), ec);
  c.FileName = (ec ? fs::path(fileName) : full).lexically_normal().string();
  if (options & qfDatedNames) options |= qfDailyRotation;
  if (maxSize < -1) {
    c.MaxSize = -maxSize;
    options |= qfDailyRotation;
  } else if (maxSize == -1) {
    c.MaxSize = 0;
    options |= qfDailyRotation;
  } else {
    c.MaxSize = maxSize;
  }
  c.Options = options;
  c.ArchiveCount = std::clamp(archiveCount, 0, kMaxQueuedArchives);
  c.Buffer.resize(static_cast<size_t>(std::max(bufferSize, 2)));
  ForceDirectories(FolderOf(c.FileName));
  if (!(options & qfSynchronous)) {
    c.DataEvent = pf::CreateEvent(false, false);
    c.SpaceEvent = pf::CreateEvent(true, true);
    c.StartedEvent = pf::CreateEvent(true, false);
    std::shared_ptr<TCore> core = FCore;  // the thread keeps the state alive as long as it runs
    c.ThreadEnd = pf::StartThread([core] { core->ThreadProc(); });
  }
}

TQueuedWriteFile::~TQueuedWriteFile() {
  TCore& c = *FCore;
  if (c.Options & qfSynchronous) {
    platform::TLockGuard flushing(c.FlushLock);
    c.CloseFile();
    return;
  }
  pf::WaitForSingleObject(c.StartedEvent, 200000);
  c.Stopping.store(true);
  pf::SetEvent(c.DataEvent);
  pf::WaitForSingleObject(c.ThreadEnd, 200000);
}

int32_t TQueuedWriteFile::Write(const void* buffer, int32_t count) {
  TCore& c = *FCore;
  if (count <= 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  size_t left = static_cast<size_t>(count);
  bool sync = c.Options & qfSynchronous;
  bool copiedAny = false;
  platform::TLockGuard writer(c.WriterLock);
  while (left > 0) {
    size_t copied = 0;
    size_t free = c.Free();
    if (free > 0) {
      const size_t at = c.WritePos.load(std::memory_order_relaxed);
      const size_t n = std::min(free, left);
      const size_t first = std::min(n, c.Buffer.size() - at);
      std::memcpy(c.Buffer.data() + at, p, first);
      if (n > first) std::memcpy(c.Buffer.data(), p + first, n - first);
      c.Taken.store(c.Taken.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
      c.WritePos.store((at + n) % c.Buffer.size(), std::memory_order_release);
      copied = n;
    } else if (!sync) {
      // Reset before the second look: room made after it sets the event again.
      pf::ResetEvent(c.SpaceEvent);
      if (c.Free() > 0) continue;
    }
    p += copied;
    left -= copied;
    if (sync) c.SafeFlush(false);
    if (copied > 0) {
      copiedAny = true;
      continue;
    }
    // The ring is full.
    if (!c.ErrorFlag.load()) {
      if (sync) {
        // No thread will make room: the file took less than it was given.
        if (c.Options & qfIgnoreWriteErrors) break;
        throw EWriteError("Can not write " + c.FileName + ": the file takes no more bytes");
      }
      if (copiedAny) pf::SetEvent(c.DataEvent);
      pf::WaitForSingleObject(c.SpaceEvent, pf::INFINITE);
    } else if (c.Options & qfIgnoreWriteErrors) {
      break;  // the rest is dropped
    } else {
      throw EWriteError(c.ErrorText());
    }
  }
  if (!sync) pf::SetEvent(c.DataEvent);
  return count;
}

int32_t TQueuedWriteFile::Read(void*, int32_t) { AssertionFailed("Can not read from TQueuedWriteFile stream", kModule, __LINE__); }
int32_t TQueuedWriteFile::Seek(int32_t, uint16_t) { AssertionFailed("Can not seek in TQueuedWriteFile stream", kModule, __LINE__); }
void TQueuedWriteFile::SetSize(int32_t) { AssertionFailed("Can not set size for TQueuedWriteFile stream", kModule, __LINE__); }

std::string TQueuedWriteFile::GetFileName() const { return FCore->FileName; }
std::string TQueuedWriteFile::GetArchiveMask() const { return FCore->ArchiveMask(); }

void TQueuedWriteFile::WriteText(std::string_view text) {
  try {
    Write(text.data(), static_cast<int32_t>(text.size()));
  } catch (...) {
    RethrowIfTaskTerminate();
  }
}

int64_t TQueuedWriteFile::MaxSize() const { return FCore->MaxSize; }
int TQueuedWriteFile::ArchiveCount() const { return FCore->ArchiveCount; }
uint8_t TQueuedWriteFile::Options() const { return FCore->Options; }
bool TQueuedWriteFile::ErrorFlag() const { return FCore->ErrorFlag.load(); }
std::string TQueuedWriteFile::ErrorText() const { return FCore->ErrorText(); }

void TQueuedWriteFile::WaitWritten() {
  TCore& c = *FCore;
  if (c.Options & qfSynchronous) return;
  platform::TUniqueLock g(c.BufferLock);
  uint64_t target = c.Taken.load();
  while (c.Done < target && !c.ErrorFlag.load()) c.DoneChanged.wait(g);
}

namespace {
IErrorLogWriterPtr MakeErrorLogWriter(const std::string& fileName, int64_t maxSize, int archives, int bufferSize) {
  return std::make_shared<TQueuedWriteFile>(fileName, maxSize, archives, bufferSize, qfIgnoreWriteErrors);
}
}  // namespace

void InitQueuedFiles() { SetErrorLogWriterFactory(&MakeErrorLogWriter); }

}  // namespace qv
