#include "sync/dbsync/statuslogs.h"

#include "platform/mutex.h"

namespace qv {

namespace {

struct TStatusLogSlot {
  platform::TMutex Lock;
  std::unique_ptr<IStatusLog> Log GUARDED_BY(Lock);
};

// Lives to the program's end, so that the log is freed at its end too.
TStatusLogSlot& StatusLogSlot() {
  static TStatusLogSlot slot;
  return slot;
}

}  // namespace

void TStatusLogs::Install(std::unique_ptr<IStatusLog> log) {
  std::unique_ptr<IStatusLog> old;
  {
    platform::TLockGuard g(StatusLogSlot().Lock);
    old = std::move(StatusLogSlot().Log);
    StatusLogSlot().Log = std::move(log);
  }
  // The old log goes outside the lock: its end may write somewhere itself.
}

void TStatusLogs::Release() { Install(nullptr); }

bool TStatusLogs::Installed() {
  platform::TLockGuard g(StatusLogSlot().Lock);
  return StatusLogSlot().Log != nullptr;
}

void TStatusLogs::Add(const std::string& text) {
  platform::TLockGuard g(StatusLogSlot().Lock);
  if (StatusLogSlot().Log) StatusLogSlot().Log->Add(text);
}

void TStatusLogs::AddOnOff(const std::string& name, int index) {
  if (!Installed()) return;
  Add(name + ": " + (index != 0 ? "ON" : "OFF"));
}

void TStatusLogs::AddBool(const std::string& name, bool value) {
  if (!Installed()) return;
  Add(name + " = " + (value ? "True" : "False"));
}

void TStatusLogs::AddInt(const std::string& name, int64_t value) {
  if (!Installed()) return;
  Add(name + " = " + std::to_string(value));
}

}  // namespace qv
