#include "base/log/qverrman.h"
#include "platform/process.h"


#include <filesystem>
#include <mutex>

#include "base/log/probex.h"
#include "base/io/qvfileut.h"
#include "base/log/sysnotify.h"
#include "base/log/techdata.h"
#include "platform/taskterminate.h"
#include "platform/mutex.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

class TCodedMessageNotice : public TCountedIntf<ICodedMessageNotice> {
 public:
  TCodedMessageNotice(int32_t code, uint8_t severity) : FCode(code), FSeverity(severity) {}
  int32_t Code() override { return FCode; }
  uint8_t Severity() override { return FSeverity; }

 private:
  const int32_t FCode;
  const uint8_t FSeverity;
};

constexpr const char* kErrManIllegalParameters = "** Illegal parameters **";
constexpr int32_t kLogFileMode = 65536;

platform::TMutex gWriterLock;
std::weak_ptr<TQueuedWriteFile> gMainWriter GUARDED_BY(gWriterLock);

// The executable's file name without folder and extension.
std::string AppName() {
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) return "app";
  return fs::path(exe).stem().string();
}

void Register(const std::string& module, const std::string& file, const std::string& labels) {
  try {
    TechDataRegistry()->RegisterLogFile(module, file, labels);
  } catch (...) {
    RethrowIfTaskTerminate();
  }
}

}  // namespace

void TqvErrorManager::ObserveError(tNewErrorInfo& rec, bool& /*raise*/, void* /*state*/, TOpenArray args) {
  std::string text = GetShortString(rec.Text);
  if (!args.empty()) {
    try {
      text = Format(text, args);
    } catch (...) {
      RethrowIfTaskTerminate();
      if (text.find(kErrManIllegalParameters) == std::string::npos) text += kErrManIllegalParameters;
    }
  }
  std::string key = std::to_string(rec.Code);
  if (rec.Code >= 100) {
    TIntfPtr<ICodedMessageNotice> notice(new TCodedMessageNotice(rec.Code, rec.Severity));
    TSysNotification::Notify(nkError, key, text, notice.Get());
    const char* named = nullptr;
    switch (rec.Severity) {
      case sevFatal: named = kRkErrorFatal; break;
      case sevSevere: named = kRkErrorSevere; break;
      case sevNormal: named = kRkErrorNormal; break;
      default: break;
    }
    if (named) TSysNotification::Notify(nkNamed, named, FormatCodedMessage(rec.Code, text));
  } else {
    TSysNotification::Notify(nkLogLine, key, text);
  }
  TProbex::SendTestLog(rec, args);
}

void TqvErrorManager::ConfigureErrorLogs(const std::string& fileName, int32_t maxSize, int archiveCount,
                                         bool writeSync, bool archiveByDate) {
  MarkErrorStateOption();
  std::string app = AppName();
  if (fileName.empty()) {
    SetLogFileInfo(3, "", maxSize, kLogFileMode);
  } else {
    std::string fatal = ChangeFileExt(fileName, ".fatal" + ExtractFileExt(fileName));
    SetLogFileInfo(3, fatal, maxSize, kLogFileMode);
    Register(app, ExpandFileName(fatal), "APP FATAL");
  }
  if (ErrorLibraryOptions() & 1) {
    if (fileName.empty()) {
      AttachLogFileInterface(0, nullptr);
      AttachLogFileInterface(1, nullptr);
      SetLogFileInfo(0, "", maxSize, kLogFileMode);
      SetLogFileInfo(1, "", maxSize, kLogFileMode);
      platform::TLockGuard g(gWriterLock);
      gMainWriter.reset();
      return;
    }
    uint8_t options = qfIgnoreWriteErrors;
    if (writeSync) options |= qfSynchronous;
    if (archiveByDate) options |= qfDatedNames | qfZipArchives;
    std::string full = ExpandFileName(fileName);
    auto writer = std::make_shared<TQueuedWriteFile>(full, maxSize, archiveCount, kErrorLogBufferSize, options);
    Register(app, full, "APP");
    Register(app, ChangeFileExt(full, archiveByDate ? ".*" + ExtractFileExt(full) + ".zip" : ".tx?"), "APP");
    {
      platform::TLockGuard g(gWriterLock);
      gMainWriter = writer;
    }
    AttachLogFileInterface(0, writer);
    AttachLogFileInterface(1, writer);
    return;
  }
  SetLogFileInfo(0, fileName, maxSize, kLogFileMode);
  SetLogFileInfo(1, fileName, maxSize, kLogFileMode);
  std::string full = ExpandFileName(fileName);
  Register(app, full, "APP");
  Register(app, ChangeFileExt(full, ".tx?"), "APP");
}

void TqvErrorManager::CloseFatalLog() { SetLogFileInfo(3, "", 0, 0); }

std::shared_ptr<TQueuedWriteFile> TqvErrorManager::MainLogWriter() {
  platform::TLockGuard g(gWriterLock);
  return gMainWriter.lock();
}

void InitErrorManager() { SetErrorObserver(&TqvErrorManager::ObserveError); }

void DoneErrorManager() {
  if (GetErrorObserver() == &TqvErrorManager::ObserveError) SetErrorObserver(nullptr);
  TSysNotification::ClearListeners();
}

}  // namespace qv
