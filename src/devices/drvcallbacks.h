#pragma once
// The two callbacks drivers receive through "SetCallbacks": the general one
// (dialogs, progress, input, log records, device signals, window messages)
// and the property one (values of reference items). A driver may call them
// from any thread; each request runs as a named task on the task thread and
// the driver's call returns when it has run. Nothing raised reaches a
// driver: a failed request is logged and answers as not done.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "base/tasks/taskintf.h"
#include "devices/drvabi.h"
#include "platform/mutex.h"

namespace qv {

// Sizes below which a request record is ignored (its Size field).
constexpr int32_t kCbProgressMinSize = 268;
constexpr int32_t kCbLogRecordMinSize = 20;
constexpr int32_t kCbSignalMinSize = 268;
constexpr int32_t kCbWindowMessageMinSize = 20;
// Kind 7 needs more than this (its Size field).
constexpr int32_t kCbPrintOtherMinSize = 525;
// Device signals to the device-message task: 33026 for kind 1, 33027 for 2,
// 33034 for 3, 33035 for 4, 33025 for any other.
int32_t DeviceSignalCode(int32_t kind);

// The object under which the device-signal requests run: it keeps the
// texts of the last 10 signals, whose slots it hands out in turn, so that
// the device-message task still reads a text after the driver's call.
class TYNX_TrustedTask {
 public:
  static TYNX_TrustedTask& Instance();
  // Copies text (at most 255 characters) into the next slot; the slot's text.
  const char* Keep(const std::string& text);

 private:
  platform::TMutex FLock;
  std::array<std::array<char, 256>, 10> FRing GUARDED_BY(FLock){};
  uint8_t FNext GUARDED_BY(FLock) = 0;
};

// The callbacks as drivers receive them (module: any address inside the
// calling library; the device is named by its library and number).
void DriverGeneralCallback(void* module, int32_t number, int32_t kind, int64_t reserved, void* record);
void DriverPropertyCallback(const char* kind, const char* ident, const char* path, char* result, int32_t size);

// Where device signals go (the device-message task); each carries its text.
void SetDeviceSignalSink(std::function<void(const TTaskSignal&)> sink);

// Hands the callbacks to a driver on a thread of its own
// (tSetCallbacksThread), so the driver's "SetCallbacks" never holds up the
// device's start.
void StartSetCallbacks(int32_t number, TQvDrvSetCallbacks setCallbacks);

}  // namespace qv
