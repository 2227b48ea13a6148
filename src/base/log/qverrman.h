#pragma once
// The error manager: publishes every processed error and log line as a
// system notification (base/log/sysnotify.h) and sets up the error library's log
// files (the main error log with its archives, and the fatal-error log),
// registering them for technical-data snapshots (base/log/techdata.h).
//
//   InitErrorManager();                                    // module start
//   TqvErrorManager::LoadErrorLogSettings(ini, errorLog);  // during start-up
//   TqvErrorManager::CloseFatalLog();                      // on the way out
#include <cstdint>
#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "base/log/queuedfile.h"

namespace qv {

// Defaults of the error-log keys of section Config.
constexpr int32_t kDefaultErrorLogSize = 10485760;
constexpr int kDefaultMaxArchiveLogs = 14;
// Ring of the main error log's queued file.
constexpr int kErrorLogBufferSize = 1048576;

class TqvErrorManager {
 public:
  // Reads MaxArchiveLogs, ErrorLogSize, WriteLogsSync and ArchiveByDate of
  // section Config (any reader with ReadInteger and ReadBool) and configures
  // the logs for fileName (the value of the ERRORLOG key).
  template <class TIni>
  static void LoadErrorLogSettings(const TIni& ini, const std::string& fileName) {
    ConfigureErrorLogs(fileName, static_cast<int32_t>(ini.ReadInteger("Config", "ErrorLogSize", kDefaultErrorLogSize)),
                       static_cast<int>(ini.ReadInteger("Config", "MaxArchiveLogs", kDefaultMaxArchiveLogs)),
                       ini.ReadBool("Config", "WriteLogsSync", false), ini.ReadBool("Config", "ArchiveByDate", false));
  }
  // Empty fileName stops the main and fatal logs.
  static void ConfigureErrorLogs(const std::string& fileName, int32_t maxSize, int archiveCount, bool writeSync,
                                 bool archiveByDate);
  static void CloseFatalLog();
  // The error observer: publishes the error or log line; leaves raise alone.
  static void ObserveError(tNewErrorInfo& rec, bool& raise, void* state, TOpenArray args);
  // The queued file of the main log in use (nullptr when none).
  static std::shared_ptr<TQueuedWriteFile> MainLogWriter();
  // Keeps the main log's lines in memory (at most kHeldLogBytes) until
  // ConfigureErrorLogs names the file, which then gets them first, in order
  // and as the library wrote them (time, thread, level): what a start says
  // before its configuration names the log file reaches that file too. An
  // empty name drops them. Needs a library that takes log writers; the
  // lines beyond the bound are counted and the count is written instead.
  static void HoldLogLines();
};

// What HoldLogLines keeps at most.
constexpr size_t kHeldLogBytes = 1 << 20;

// Installs the observer into the error binding / removes it.
void InitErrorManager();
void DoneErrorManager();

}  // namespace qv
