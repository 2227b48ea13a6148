/*
 * Sends notifications and print jobs from the printer server to the cash server, and plain calls
 * to an older printer server. Calls to the cash server pass tagged values and the stubs pass
 * hand-packed bytes, but both raise the last error when the remote call fails. The configuration
 * and the stub server's name share one lock and are copied out under it, so no remote call or
 * callback runs while it is held. Both have to be set before the calls that use them.
 */
#include "devices/prtfuncs.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/errors/raise_pending.h"
#include "base/text/format.h"
#include "devices/prtman.h"
#include "kernel/kestrix.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

constexpr int32_t kReadyTimeout = 300000;
constexpr int32_t kDrawerLogVersion = 2;

platform::TMutex gConfigLock;
TPrinterRemoteConfig gConfig GUARDED_BY(gConfigLock);
std::string gStubServer GUARDED_BY(gConfigLock);

TPrinterRemoteConfig Config() { return PrinterRemoteConfig(); }

void PutI32(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
// One length byte, then the characters. Longer text is cut to fit that byte: 300 characters go out
// as the byte 255 and the first 255 of them.
void PutShortStr(std::string& out, const std::string& s) {
  size_t n = std::min<size_t>(s.size(), 255);
  out += static_cast<char>(n);
  out.append(s, 0, n);
}

// A tagged-value call to the cash server; raises its failure.
void CallCashServer(const std::string& function, const TArrayOfConst& args, int32_t timeoutMs) {
  std::string server = Config().CashServer;
  TArrayOfConst results;
  if (!kestrix::RPCExecWArgsVarRec(nullptr, server, function, args, results, timeoutMs, nullptr))
    throw LastErrorException();
}

// The answer bytes are dropped; only success or failure reaches the caller.
void StubCall(const std::string& function, int32_t timeoutMs, const std::string& in) {
  std::string server;
  {
    platform::TLockGuard l(gConfigLock);
    server = gStubServer;
  }
  std::string out;
  if (!kestrix::RPCExecCDecl(nullptr, server, function, timeoutMs, in, out)) throw LastErrorException();
}

}  // namespace

std::string SizedRecordToStr(const void* record, int32_t maxSize) {
  int32_t size;
  std::memcpy(&size, record, 4);
  // Size counts its own four bytes. With Size 12 and maxSize 10 it becomes 10, and 6 bytes are
  // returned; a negative Size ends up in the empty case below.
  size = std::min(size, maxSize);
  if (size < 5) return {};
  return std::string(static_cast<const char*>(record) + 4, static_cast<size_t>(size - 4));
}

void StrToSizedRecord(const std::string& bytes, void* record, int32_t maxSize) {
  // The minimum is taken before narrowing, so a very long string cannot overflow the int32_t. 10
  // bytes with maxSize 12 give Size 12, and the last 2 bytes are dropped. maxSize must be at least
  // 4, or the copy length below goes negative.
  const int32_t size = static_cast<int32_t>(std::min<size_t>(bytes.size() + 4, static_cast<size_t>(maxSize)));
  InitSizedRecord(record, size, maxSize);
  std::memcpy(static_cast<char*>(record) + 4, bytes.data(), static_cast<size_t>(size - 4));
}

void InitSizedRecord(void* record, int32_t requested, int32_t maxSize) {
  std::memset(record, 0, static_cast<size_t>(maxSize));
  int32_t size = std::min(requested, maxSize);
  std::memcpy(record, &size, 4);
}

TPrinterRemoteConfig PrinterRemoteConfig() {
  platform::TLockGuard l(gConfigLock);
  return gConfig;
}

void SetPrinterRemoteConfig(TPrinterRemoteConfig config) {
  platform::TLockGuard l(gConfigLock);
  gConfig = std::move(config);
}

bool ConfirmOperationLocal(const std::string&, const std::string&, const std::string&, int32_t, const std::string&,
                           std::string& answerText, int32_t& answerCode) {
  // Nothing is shown on a server without a screen: never confirmed.
  answerText.clear();
  answerCode = 255;
  return false;
}

std::string MakeHardwareInfoXml() { return "<?xml version=\"1.0\" encoding=\"utf-8\"?><HARDWAREINFO/>"; }

void FirePrinterServerReadyEvent() {
  // One copy serves the whole notification, so a configuration set meanwhile cannot mix its
  // callbacks with these.
  TPrinterRemoteConfig config = Config();
  std::string xml = config.HardwareInfoXml ? config.HardwareInfoXml() : MakeHardwareInfoXml();
  CallCashServer("VarRecPrinterServerReady", TArrayOfConst{xml}, kReadyTimeout);
  if (config.SendLogFileList) {
    try {
      // The server already has its notification here, so a failure is only logged, except a task's
      // termination, which must go on up.
      config.SendLogFileList();
    } catch (...) {
      RethrowIfTaskTerminate();
      LogFormatted(kLogAreaDevices, "The log files could not be sent: %s", {GetExceptionMessage()});
    }
  }
}

void FireDrawerLogEvent(int32_t drawer, int32_t second, int32_t third, int64_t value64, bool flag, int32_t fifth,
                        int32_t last) {
  // The wire order differs from the parameters: flag and fifth go before value64.
  CallCashServer("VarRecDrawerLog",
                 TArrayOfConst{kDrawerLogVersion, drawer, second, third, flag, fifth,
                               static_cast<long long>(value64), last},
                 Config().ShortTimeout);
}

void SendLoggerCopy(int32_t deviceIdent, const std::string& text, const std::string& xml) {
  const int32_t timeout = Config().ShortTimeout;
  CallPrintJobVR(deviceIdent, text, 0, timeout, xml, timeout + 1000);
}

void CallPrintJobVR(int32_t deviceIdent, const std::string& text, int32_t mode, int32_t timeoutMs,
                    const std::string& xml, int32_t rpcTimeoutMs) {
  CallCashServer("PrintJobVR", TArrayOfConst{deviceIdent, text, mode, timeoutMs, xml}, rpcTimeoutMs);
}

void SetStubServer(const std::string& server) {
  platform::TLockGuard l(gConfigLock);
  gStubServer = server;
}

void StubLockPrinter(const std::string& station) {
  std::string in;
  PutShortStr(in, station);
  in.append(QV_DRV_STATUS_SIZE, '\0');
  int32_t size = QV_DRV_STATUS_SIZE;
  // The record starts after a string of varying length, so its place is counted from the end:
  // station "AB" takes 3 bytes and Size lands at offset 3.
  std::memcpy(in.data() + in.size() - QV_DRV_STATUS_SIZE, &size, 4);
  // Not forever: a printer server that never answers costs the long time-out.
  StubCall("LockPrinter", Config().LongTimeout, in);
}

void StubPrintJob(const std::string& text, int32_t timeoutMs) {
  std::string in;
  // A four-byte length here, not the station's single byte, so the text is not cut at 255.
  PutI32(in, static_cast<int32_t>(text.size()));
  in += text;
  StubCall("PrintJob", timeoutMs + 1000, in);
}

void StubUnlockPrinter() { StubCall("UnlockPrinter", Config().LongestTimeout, {}); }

}  // namespace qv
