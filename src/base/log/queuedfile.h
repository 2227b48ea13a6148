#pragma once
// Queued log files: a writer copies its bytes into a ring and returns at
// once; a thread of the file's own writes them out, opens and closes the file
// and rotates it by size or by day into numbered or dated copies, optionally
// packed into zip files. The error library writes its main log through one.
//
//   auto log = std::make_shared<TQueuedWriteFile>("logs/morlex.stk", 10485760, 14, 1048576,
//                                                 qfIgnoreWriteErrors);
//   log->Write(text.data(), text.size());   // never touches the disk itself
//
// Times (the day of the file, the day change) come from the process clock
// (platform/clock.h), so a test moves through midnight without waiting.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/faultis32.h"
#include "base/object/stdtypes.h"

namespace qv {

// Options (a set in one byte).
enum : uint8_t {
  qfSynchronous = 1,        // no thread: every write flushes in the caller's thread
  qfKeepOpen = 2,           // the file stays open between flushes
  qfIgnoreWriteErrors = 4,  // while a flush failure is pending, a full ring drops bytes
  qfDailyRotation = 8,      // rotate when the day changes
  qfDatedNames = 16,        // archive copies named by date (implies qfDailyRotation)
  qfZipArchives = 32,       // archive copies packed into zip files
};

// The most archive copies kept.
constexpr int kMaxQueuedArchives = 999;

class IQueuedWriteFile {
 public:
  static constexpr const char* IID = "{867EF80D-15C1-49F8-8F6B-6CA55D6AFC78}";
  virtual ~IQueuedWriteFile() = default;
  virtual std::string GetFileName() const = 0;
  // The file mask that matches the archive copies.
  virtual std::string GetArchiveMask() const = 0;
};

// Also an ITransportStream (only Write works). Like every transport stream it
// is not counted through that interface: its owners hold it (shared_ptr).
class TQueuedWriteFile : public IQueuedWriteFile, public IErrorLogWriter, public ITransportStream {
 public:
  // fileName is expanded to a full path and its folder created. maxSize:
  // below -1 a size limit of its absolute value plus daily rotation, -1 no
  // size limit plus daily rotation, 0 or more the size limit (0 none).
  // archiveCount: copies kept (0 one ".bak" copy, 1000 and more are 999).
  // bufferSize: the ring's length (it holds at most one byte less).
  TQueuedWriteFile(const std::string& fileName, int64_t maxSize, int archiveCount, int bufferSize,
                   uint8_t options);
  // Lets the thread write what is left and close the file (waiting at most
  // 200 s); a thread that takes longer keeps what it uses alive itself.
  ~TQueuedWriteFile() override;
  TQueuedWriteFile(const TQueuedWriteFile&) = delete;
  TQueuedWriteFile& operator=(const TQueuedWriteFile&) = delete;

  // Takes count bytes; answers count. Waits only while the ring is full.
  // A full ring with a flush failure pending drops the bytes under
  // qfIgnoreWriteErrors and raises EWriteError (the failure's text) otherwise.
  int32_t Write(const void* buffer, int32_t count) override;
  // Refused (assertion failures): a queued file only takes bytes.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  void SetSize(int32_t newSize) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  std::string GetFileName() const override;
  std::string GetArchiveMask() const override;
  // IErrorLogWriter: never throws.
  void WriteText(std::string_view text) override;

  int64_t MaxSize() const;
  int ArchiveCount() const;
  uint8_t Options() const;
  // Whether the last flush failed, and its message.
  bool ErrorFlag() const;
  std::string ErrorText() const;

  // Waits (without a time-out) until the thread has written everything taken
  // so far, or a flush failed. For tests and orderly shutdown.
  void WaitWritten();

  struct TCore;

 private:
  std::shared_ptr<TCore> FCore;
};

// Writes a new zip archive of files (each without its folder, deflated at
// level 6), skipping those that no longer exist; packed(file) follows each
// file written. Answers the number packed; raises EWriteError when the
// archive cannot be written.
int ZipFilesInto(const std::string& zipName, const std::vector<std::string>& files,
                 const std::function<void(const std::string&)>& packed);

// Registers the queued file as the error library's writer of log files.
void InitQueuedFiles();

}  // namespace qv
