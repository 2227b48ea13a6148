#pragma once
// The station's greeting of the cash server: the version handshake, retried
// while the server cannot be reached, and the take-over of the server's clock.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/kernelintf.h"
#include "platform/clock.h"
#include "platform/systime.h"

namespace qv {

// The handshake's function on the cash server and its time-out.
constexpr const char* kHandshakeFunction = "RefCanLoadCollections";
constexpr int kHandshakeTimeoutMs = 300000;
// Pause between two attempts while the server cannot be reached.
constexpr int kHandshakeRetryMs = 2000;
// Codes of the cash server that end the start-up at once.
bool IsFatalHandshakeCode(int code);
// A version mismatch between the station and the cash server.
constexpr int kIllegalServerVersionCode = 3074;
// Beyond this difference the local clock is set to the server's.
constexpr int kClockToleranceSeconds = 60;
// The cash server's remote operation told about a changed clock.
constexpr int32_t kOperationClockChanged = 245;
constexpr int32_t kClockChangedValue = 9001;

// The cash server as the handshake reaches it.
class IHandshakePeer {
 public:
  virtual ~IHandshakePeer() = default;
  // The trying call; its results as texts (a number as its decimal text).
  // False with the remote error's code (LastRPCErrorCode) in errorCode.
  virtual bool TryCall(const std::string& server, const std::string& function, const TRPCArgs& args, int timeoutMs,
                       std::vector<std::string>& results, int& errorCode) = 0;
  // Raises the failure of the last TryCall on this thread (ERPCRunCdeclException).
  [[noreturn]] virtual void RaiseLastCallError(const std::string& server) = 0;
  // The cash server's "DoOperation" with its eight 32-bit values; raises on failure.
  virtual void DoOperation(const std::string& server, const std::array<int32_t, 8>& values) = 0;
  // Why the last TryCall failed, as the kernel said it ("" when unknown).
  virtual std::string LastCallFailure() const { return {}; }
};

// The peer over the process's network kernel.
class TKernelHandshakePeer : public IHandshakePeer {
 public:
  bool TryCall(const std::string& server, const std::string& function, const TRPCArgs& args, int timeoutMs,
               std::vector<std::string>& results, int& errorCode) override;
  [[noreturn]] void RaiseLastCallError(const std::string& server) override;
  void DoOperation(const std::string& server, const std::array<int32_t, 8>& values) override;
  std::string LastCallFailure() const override { return FLastFailure; }

 private:
  std::string FLastFailure;
};

// Everything the handshake and the clock take-over use.
struct THandshake {
  IHandshakePeer* Peer = nullptr;
  std::string Server;  // the cash server's network name
  bool NoSetSysTime = false;
  platform::TSystemClockSetter* ClockSetter = nullptr;  // nullptr: the system's
  // Waits between attempts (the task library's TaskSleep in the program).
  std::function<void(int ms)> Sleep;
  // Whether the program is being stopped: the retries end (false answered).
  std::function<bool()> Cancelled;
  // The start-up status (text, new line, to log).
  std::function<void(const std::string&, bool, bool)> Status;
  // Told why an attempt failed (the kernel's reason) after each failed
  // attempt, and "" once the server answered: the operator hears of a wait
  // that would otherwise show only as the status line's dots.
  std::function<void(const std::string& reason)> Unreached;
  // Receives the cash server's version (the order model keeps it).
  std::function<void(const std::string&)> SetServerVersion;
  // The version as shown to people ("7.25.12.2003" → its display form).
  std::function<std::string(const std::string&)> FormatVersion;
};

// Greets the cash server with the own version and value; false on a version
// mismatch (3074 logged) or when the program stops while it waits. Fatal server codes raise the remote error; any
// other failure is retried every 2000 ms without limit.
bool ServerHandshake(const THandshake& h, const std::string& ownVersion, int value);
// Takes over the server's clock (the first 16 bytes of timeText, a Windows
// SYSTEMTIME) when it differs from the local one by more than 60 seconds.
// A clock the system refuses to set is logged as an error and not reported
// to the server.
void SyncClockWithServer(const THandshake& h, const std::string& timeText, bool flag);

// In reference-server mode the stations of this server's list greet it as
// their cash server: the handshake function answers them with ownVersion
// and the local clock (as a cash server answers), and takes their
// announcement that their printers are ready; any other caller is refused.
// False when the kernel did not take the functions.
bool AnswerStationHandshakes(const std::string& ownVersion);

// SYSTEMTIME bytes (eight little-endian 16-bit fields) of a local time and back.
std::string EncodeSystemTime(const platform::TLocalTime& t);
bool DecodeSystemTime(const std::string& bytes, platform::TLocalTime& t);
// TDateTime (days since 1899-12-30) of a local time, and the "dd.mm.yyyy hh:nn" form of one.
double LocalTimeToDateTime(const platform::TLocalTime& t);
std::string FormatShortDateTime(const platform::TLocalTime& t);

}  // namespace qv
