/*
 * Puts the shell's task interface on top of the cooperative task library. A text can not travel in
 * a signal record, so SendSignal keeps it in FTexts and sends its address; FromRecord, called when
 * the task takes the signal, exchanges the address for the text and frees the entry. FLock guards
 * that map.
 */
#include "shell/taskhost.h"

#include <cstring>
#include <mutex>

#include "base/tasks/taskdriver.h"
#include "base/errors/errors.h"
#include "base/tasks/tasks.h"
#include "shell/shelllog.h"
#include "platform/mutex.h"

namespace qv {

namespace {

class TLibTaskContext : public ITaskContext {
 public:
  explicit TLibTaskContext(TTaskLibraryHost& host) : FHost(host) {}
  bool GetSignalWithTimeOut(TTaskSignal& signal, int timeoutMs) override {
    TSignalRec rec;
    bool got = qv::GetSignalWithTimeOut(rec, timeoutMs);
    // A record with a status other than 0 is answered like a timeout: no signal.
    if (!got || rec.Status != 0) return false;
    signal = FHost.FromRecord(rec);
    return true;
  }

 private:
  TTaskLibraryHost& FHost;
};

}  // namespace

TTaskLibraryHost::~TTaskLibraryHost() {
  platform::TLockGuard g(FLock);
  FTexts.clear();
}

TTaskSignal TTaskLibraryHost::FromRecord(const TSignalRec& rec) {
  TTaskSignal s;
  s.Code = static_cast<uint32_t>(rec.Code);
  s.Param1 = static_cast<uint32_t>(rec.Param1);
  s.Param2 = static_cast<uint32_t>(rec.Param2);
  {
    platform::TLockGuard g(FLock);
    // Looked up by the record's own parameter, since s.Param1 is cut to 32 bits and may no longer
    // hold the whole address.
    auto it = FTexts.find(rec.Param1);
    if (it != FTexts.end()) {
      s.Text = *it->second;
      s.Param1 = 0;
      FTexts.erase(it);
      return s;
    }
  }
  if (IsCardReaderSignal(s.Code) && rec.Param1 != 0) {
    // The sender's short string lives until the task took the signal.
    const auto* p = reinterpret_cast<const unsigned char*>(rec.Param1);
    // The bytes 3, 'A', 'B', 'C' give "ABC". The address is then cleared so that the body does not
    // see it.
    s.Text.assign(reinterpret_cast<const char*>(p + 1), p[0]);
    s.Param1 = 0;
  }
  return s;
}

TTaskHandle TTaskLibraryHost::NewTask(const std::string& name, int stackSize,
                                      std::function<void(ITaskContext&)> body) {
  // The wrapper captures this, so the host has to outlive its tasks.
  int32_t h = qv::NewTask(
      [this, name, body = std::move(body)](void*) {
        TLibTaskContext ctx(*this);
        try {
          body(ctx);
        } catch (const tTaskTerminate&) {
          // Passed on because the library ends the task by this exception; it is no failure to
          // log.
          throw;
        } catch (const std::exception& e) {
          // The line keeps the error code of a coded failure.
          const auto* coded = dynamic_cast<const ProcessErrorException*>(&e);
          ShellLogError(coded ? coded->ErrorCode : 0,
                        FormatText("Task \"%s\" ended with an error: %s", name.c_str(), PlainErrorText(e.what()).c_str()));
        } catch (...) {
          RethrowIfTaskTerminate();
          ShellLogError(0, FormatText("Task \"%s\" ended with an unknown failure", name.c_str()));
        }
      },
      stackSize, true, name, nullptr);
  return static_cast<TTaskHandle>(h);
}

void TTaskLibraryHost::SendSignal(TTaskHandle task, const TTaskSignal& signal) {
  intptr_t param1 = signal.Param1;
  // Stored before sending, because the task may take the signal at once. The address replaces the
  // caller's Param1.
  if (!signal.Text.empty()) {
    auto text = std::make_unique<std::string>(signal.Text);
    param1 = reinterpret_cast<intptr_t>(text.get());
    platform::TLockGuard g(FLock);
    FTexts[param1] = std::move(text);
  }
  if (!qv::SendSignal(static_cast<int32_t>(task), static_cast<int32_t>(signal.Code), param1, 0, signal.Param2) &&
      !signal.Text.empty()) {
    // Nobody will fetch the text of a signal that was not sent, so its entry is freed here.
    platform::TLockGuard g(FLock);
    FTexts.erase(param1);
  }
}

void TTaskLibraryHost::RunSynchroProc(std::function<void()> proc, const void* owner) {
  qv::RunSynchroProc({}, false, [proc = std::move(proc)](tDynIntegerArray&) { proc(); }, const_cast<void*>(owner));
}

void TTaskLibraryHost::ObjectDestroyed(const void* owner) { ObjectDestroied(const_cast<void*>(owner)); }

void TTaskLibraryHost::SetTaskDriverSuspended(bool suspended) { TaskDriverSuspended = suspended; }

void TTaskLibraryHost::TerminateAll() {
  // The tasks end before the texts are freed, so a signal taken meanwhile still finds its text.
  qv::TerminateAll();
  platform::TLockGuard g(FLock);
  FTexts.clear();
}

}  // namespace qv
