/*
 * Turns each error the library reports into notifications, and decides where log lines go.
 * HoldLogLines puts an in-memory buffer on log slots 0 and 1; ConfigureErrorLogs takes that buffer
 * once, empties it into a queued file writer and attaches the writer to the same slots.
 * HoldLogLines therefore has to run first. The buffer and a weak reference to the writer are
 * globals under one mutex, while the buffer's own lock keeps lines in order during the switch.
 */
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

// The lines of the main log until its file is named; then the file's writer,
// to which what still comes through this one goes on.
class THeldLogLines : public IErrorLogWriter {
 public:
  void WriteText(std::string_view text) override {
    platform::TLockGuard g(FLock);
    if (FTarget) {
      FTarget->WriteText(text);
    } else if (!FClosed) {
      // A line is kept whole or not at all. With 10 bytes of room left, a 12-byte line only adds
      // to FDropped, yet an 8-byte line after it is still kept.
      if (FText.size() + text.size() <= kHeldLogBytes)
        FText.append(text);
      else
        FDropped += text.size();
    }
  }
  // Writes what is held into target (nullptr: drops it) and forwards to it
  // from then on.
  void HandOver(const IErrorLogWriterPtr& target) {
    // Held across the whole handover, so a concurrent WriteText waits and its line lands behind
    // the held text.
    platform::TLockGuard g(FLock);
    if (target) {
      target->WriteText(FText);
      if (FDropped)
        target->WriteText("(" + std::to_string(FDropped) + " bytes of the start's log lines went beyond " +
                          std::to_string(kHeldLogBytes) + " held before the log file was named: left out)\n");
    }
    FText.clear();
    FText.shrink_to_fit();
    FDropped = 0;
    FTarget = target;
    // Set for a null target too: from then on lines are discarded without being counted.
    FClosed = true;
  }

 private:
  platform::TMutex FLock;
  std::string FText GUARDED_BY(FLock);
  size_t FDropped GUARDED_BY(FLock) = 0;
  IErrorLogWriterPtr FTarget GUARDED_BY(FLock);
  bool FClosed GUARDED_BY(FLock) = false;
};

platform::TMutex gWriterLock;
// Weak, so that this global does not prolong the writer's life; MainLogWriter answers null once
// the owners have let go.
std::weak_ptr<TQueuedWriteFile> gMainWriter GUARDED_BY(gWriterLock);
std::shared_ptr<THeldLogLines> gHeld GUARDED_BY(gWriterLock);

// The held lines, once: the first configuration takes them.
std::shared_ptr<THeldLogLines> TakeHeld() {
  platform::TLockGuard g(gWriterLock);
  // The move leaves gHeld null, so a second configuration gets nothing to hand over.
  return std::move(gHeld);
}

// The executable's file name without folder and extension.
std::string AppName() {
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) return "app";
  return fs::path(exe).stem().string();
}

// A failed registration must not stop the log set-up, so exceptions end here unless
// RethrowIfTaskTerminate passes them on.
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
      // If Format throws, the assignment never happens and text still holds the unformatted
      // message, to which the handler adds the marker at most once.
      text = Format(text, args);
    } catch (...) {
      RethrowIfTaskTerminate();
      if (text.find(kErrManIllegalParameters) == std::string::npos) text += kErrManIllegalParameters;
    }
  }
  std::string key = std::to_string(rec.Code);
  // Code 250 with sevSevere goes out twice: as nkError under key "250" with the notice, then as
  // nkNamed under kRkErrorSevere. Code 42 gives a single nkLogLine.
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
  const std::shared_ptr<THeldLogLines> held = TakeHeld();
  std::string app = AppName();
  if (fileName.empty()) {
    SetLogFileInfo(3, "", maxSize, kLogFileMode);
  } else {
    // "logs/app.stk" becomes "logs/app.fatal.stk".
    std::string fatal = ChangeFileExt(fileName, ".fatal" + ExtractFileExt(fileName));
    SetLogFileInfo(3, fatal, maxSize, kLogFileMode);
    Register(app, ExpandFileName(fatal), "APP FATAL");
  }
  if (ErrorLibraryOptions() & 1) {
    if (fileName.empty()) {
      if (held) held->HandOver(nullptr);
      AttachLogFileInterface(0, nullptr);
      AttachLogFileInterface(1, nullptr);
      SetLogFileInfo(0, "", maxSize, kLogFileMode);
      SetLogFileInfo(1, "", maxSize, kLogFileMode);
      platform::TLockGuard g(gWriterLock);
      gMainWriter.reset();
      return;
    }
    // With a flush failure pending, a full ring loses log bytes instead of raising in the thread
    // that logs.
    uint8_t options = qfIgnoreWriteErrors;
    if (writeSync) options |= qfSynchronous;
    if (archiveByDate) options |= qfDatedNames | qfZipArchives;
    std::string full = ExpandFileName(fileName);
    auto writer = std::make_shared<TQueuedWriteFile>(full, maxSize, archiveCount, kErrorLogBufferSize, options);
    Register(app, full, "APP");
    // For "app.stk" the mask is "app.*.stk.zip" with dated archives and "app.tx?" without.
    Register(app, ChangeFileExt(full, archiveByDate ? ".*" + ExtractFileExt(full) + ".zip" : ".tx?"), "APP");
    {
      platform::TLockGuard g(gWriterLock);
      gMainWriter = writer;
    }
    // The held lines first; a line written meanwhile through the held
    // writer follows them there.
    if (held) held->HandOver(writer);
    // Both slots share one writer, hence one ring and one file.
    AttachLogFileInterface(0, writer);
    AttachLogFileInterface(1, writer);
    return;
  }
  // Without the queued writer the held lines are dropped, not copied to the file.
  if (held) held->HandOver(nullptr);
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

void TqvErrorManager::HoldLogLines() {
  if (!(ErrorLibraryOptions() & 1)) return;
  auto held = std::make_shared<THeldLogLines>();
  {
    // Published before it is attached, so no line can land in a buffer that a configuration could
    // not find.
    platform::TLockGuard g(gWriterLock);
    gHeld = held;
  }
  AttachLogFileInterface(0, held);
  AttachLogFileInterface(1, held);
}

void InitErrorManager() { SetErrorObserver(&TqvErrorManager::ObserveError); }

void DoneErrorManager() {
  // An observer installed by someone else in the meantime stays in place; the listeners are
  // cleared either way.
  if (GetErrorObserver() == &TqvErrorManager::ObserveError) SetErrorObserver(nullptr);
  TSysNotification::ClearListeners();
}

}  // namespace qv
