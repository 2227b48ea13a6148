#pragma once
// What the printer server says to its cash server: the configuration its
// functions and notifications use, the two notifications, the client stubs
// of an older printer server, and the status records as they travel.
#include <cstdint>
#include <functional>
#include <string>

#include "base/text/varrecut.h"
#include "devices/drvabi.h"

namespace qv {

// A status record as it travels: the bytes after its Size field,
// min(Size, maxSize) - 4 of them (empty below 5).
std::string SizedRecordToStr(const void* record, int32_t maxSize);
// Size := min(requested, maxSize), the rest of the maxSize bytes zeroed.
void InitSizedRecord(void* record, int32_t requested, int32_t maxSize);
// The record a caller receives back from those bytes: Size 4 + their count
// (at most maxSize), the bytes after it, the rest of the maxSize bytes zeroed.
void StrToSizedRecord(const std::string& bytes, void* record, int32_t maxSize);

// What the printer server's functions and notifications need of the shell.
struct TPrinterRemoteConfig {
  std::string CashServer;
  int32_t ShortTimeout = 60000;
  int32_t LongTimeout = 200000;
  // The longest configured remote-call time-out.
  int32_t LongestTimeout = 200000;
  // Opens a drawer (its device value, the value given to every drawer).
  std::function<void(int32_t drawer, int32_t value)> OpenDrawer;
  // The hardware description ("HARDWAREINFO") and the list of log files.
  std::function<std::string()> HardwareInfoXml;
  std::function<void()> SendLogFileList;
};
void SetPrinterRemoteConfig(TPrinterRemoteConfig config);
TPrinterRemoteConfig PrinterRemoteConfig();

// "RPCConfirmOperation" without a dialog: never confirmed (false, empty text, 255).
bool ConfirmOperationLocal(const std::string& caption, const std::string& text, const std::string& buttons,
                           int32_t kind, const std::string& extra, std::string& answerText, int32_t& answerCode);

// The hardware description's text: root "HARDWAREINFO", XML version "1.0",
// encoding "utf-8" (what the remote interfaces fill in goes under the root).
std::string MakeHardwareInfoXml();

// ---- to the cash server
// "VarRecPrinterServerReady" with the hardware description (the config's, else
// MakeHardwareInfoXml), then the log files.
void FirePrinterServerReadyEvent();
// "VarRecDrawerLog": format 2 and the values in the order of the record.
void FireDrawerLogEvent(int32_t drawer, int32_t second, int32_t third, int64_t value64, bool flag, int32_t fifth,
                        int32_t last);

// A print-logger copy for a logger device of another station: "PrintJobVR"
// to the cash server (device ident, text, 0, the short time-out, the job
// document), waiting the short time-out + 1000 ms.
void SendLoggerCopy(int32_t deviceIdent, const std::string& text, const std::string& xml);
// "PrintJobVR" to the cash server: (device ident, text, mode, time-out, job
// document), waiting rpcTimeoutMs for the answer; raises its failure.
void CallPrintJobVR(int32_t deviceIdent, const std::string& text, int32_t mode, int32_t timeoutMs,
                    const std::string& xml, int32_t rpcTimeoutMs);

// ---- client stubs of an older printer server (plain calls to StubServer)
void SetStubServer(const std::string& server);
void StubLockPrinter(const std::string& station);
void StubPrintJob(const std::string& text, int32_t timeoutMs);
void StubUnlockPrinter();

}  // namespace qv
