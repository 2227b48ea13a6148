#include "shell/handshake.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/errors/logareas.h"
#include "base/object/sysutils.h"
#include "base/text/datefmt.h"
#include "base/text/version.h"
#include "kernel/modvane.h"
#include "platform/mutex.h"
#include "refs/model/refserver.h"
#include "shell/kernelbind.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"

namespace qv {

namespace {

void DefaultSleep(int ms) { platform::Clock().SleepMs(ms); }

void ShowStatus(const THandshake& h, const std::string& text, bool newLine, bool toLog = false) {
  if (h.Status)
    h.Status(text, newLine, toLog);
  else
    WriteStartupStatus(text, newLine, toLog);
}

std::string Display(const THandshake& h, const std::string& version) {
  return h.FormatVersion ? h.FormatVersion(version) : version;
}

// Days from 1970-01-01 of a civil date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  return DayOfCivilDate(y, static_cast<int>(m), static_cast<int>(d)) - kUnixEpochDay;
}

constexpr int64_t kDelphiEpochDays = -25569;  // 1899-12-30 counted from 1970-01-01

}  // namespace

bool IsFatalHandshakeCode(int code) {
  return code == 2152 || code == 2192 || code == 3019 || code == 3020 || code == 4114;
}

// ---- the peer over the kernel -------------------------------------------------------------
bool TKernelHandshakePeer::TryCall(const std::string& server, const std::string& function, const TRPCArgs& args,
                                   int timeoutMs, std::vector<std::string>& results, int& errorCode) {
  TRPCArgRecs holder(args);
  TArrayOfConst res;
  results.clear();
  errorCode = 0;
  FLastFailure.clear();
  if (!TryRPCExecVarRec(server, function, holder.Recs, nullptr, timeoutMs, res)) {
    errorCode = LastRPCErrorCode();
    // The cause the kernel recorded for the call (not its "call failed" wrapper).
    const void* p = nullptr;
    int32_t size = 0;
    kestrix::ReadParamObjMem(p, size);
    kestrix::TRemoteError remote;
    if (p && size > 0 && kestrix::DecodeRemoteError(std::string(static_cast<const char*>(p), static_cast<size_t>(size)), remote))
      FLastFailure = remote.Message;
    if (FLastFailure.empty()) FLastFailure = LastErrorMessage();
    return false;
  }
  for (int i = 0; i < static_cast<int>(res.size()); ++i) results.push_back(VarRecArrayStr(res, i, ""));
  FreeRPCResults(res);
  return true;
}

void TKernelHandshakePeer::RaiseLastCallError(const std::string& server) { throw ERPCRunCdeclException(server); }

void TKernelHandshakePeer::DoOperation(const std::string& server, const std::array<int32_t, 8>& values) {
  std::string block(32, '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t v = static_cast<uint32_t>(values[i]);
    for (int b = 0; b < 4; ++b) block[i * 4 + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  std::string out;
  if (!RPCExecRaw(server, "DoOperation", ShortTimeout(), block, out)) throw ERPCRunCdeclException(server);
}

// ---- times ------------------------------------------------------------------------------------
std::string EncodeSystemTime(const platform::TLocalTime& t) {
  // wDayOfWeek: 0 is Sunday.
  int64_t days = DaysFromCivil(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day));
  int dow = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  const int fields[8] = {t.Year, t.Month, dow, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond};
  std::string out(16, '\0');
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<char>(fields[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>((fields[i] >> 8) & 0xFF);
  }
  return out;
}

bool DecodeSystemTime(const std::string& bytes, platform::TLocalTime& t) {
  if (bytes.size() < 16) return false;
  auto field = [&](int i) {
    return static_cast<int>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  };
  platform::TLocalTime r;
  r.Year = field(0);
  r.Month = field(1);
  r.Day = field(3);
  r.Hour = field(4);
  r.Minute = field(5);
  r.Second = field(6);
  r.Millisecond = field(7);
  if (r.Year < 1601 || r.Year > 30827 || r.Month < 1 || r.Month > 12 || r.Day < 1 || r.Day > 31 || r.Hour > 23 ||
      r.Minute > 59 || r.Second > 59 || r.Millisecond > 999)
    return false;
  t = r;
  return true;
}

double LocalTimeToDateTime(const platform::TLocalTime& t) {
  int64_t days = DaysFromCivil(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day)) - kDelphiEpochDays;
  double ms = ((t.Hour * 60.0 + t.Minute) * 60.0 + t.Second) * 1000.0 + t.Millisecond;
  return static_cast<double>(days) + ms / 86400000.0;
}

std::string FormatShortDateTime(const platform::TLocalTime& t) {
  return FormatText("%02d.%02d.%04d %02d:%02d", t.Day, t.Month, t.Year, t.Hour, t.Minute);
}

// ---- the handshake ----------------------------------------------------------------------------
bool ServerHandshake(const THandshake& h, const std::string& ownVersion, int value) {
  ShowStatus(h, "Connecting to server " + h.Server + "...", false);
  std::vector<std::string> results;
  auto stopped = [&] {
    if (!h.Cancelled || !h.Cancelled()) return false;
    ShellLog(kLogAreaGeneral, "The start-up was stopped while it waited for the cash server " + h.Server);
    return true;
  };
  for (;;) {
    // A stop is looked at before every attempt, so none starts after it;
    // a call under way when it comes is dropped (it fails at once).
    if (stopped()) return false;
    int code = 0;
    if (h.Peer->TryCall(h.Server, kHandshakeFunction, {TRPCArg(ownVersion), TRPCArg(int32_t(value))},
                        kHandshakeTimeoutMs, results, code))
      break;
    if (stopped()) return false;
    if (IsFatalHandshakeCode(code)) {
      // The server answered: what it answered ends the start, not a wait for it.
      if (h.Unreached) h.Unreached({});
      h.Peer->RaiseLastCallError(h.Server);
    }
    if (h.Unreached) {
      std::string reason = h.Peer->LastCallFailure();
      if (reason.empty()) reason = FormatText("error %d", code);
      h.Unreached(reason);
    }
    ShowStatus(h, ".", false);
    // The service manager must not give up on a start that waits for the server.
    ExtendStartupTimeout(kHandshakeRetryMs * 2);
    // The program's sleep pumps the loop and returns at once on a stop.
    (h.Sleep ? h.Sleep : DefaultSleep)(kHandshakeRetryMs);
  }
  if (h.Unreached) h.Unreached({});
  std::string serverVersion = results.empty() ? std::string() : results[0];
  if (h.SetServerVersion) h.SetServerVersion(serverVersion);
  if (!ownVersion.empty() && CompareVersions(ownVersion, serverVersion) != 0) {
    ShellLogError(kIllegalServerVersionCode,
                  FormatText("Illegal version \"%s\" of server \"%s\".", serverVersion.c_str(), h.Server.c_str()));
    return false;
  }
  ShowStatus(h, "OK. Server version=" + serverVersion, true);
  ShellLog(kLogAreaStationStatus, "*** Server connected. Server version=" + Display(h, serverVersion) + " ***");
  if (results.size() > 3) SyncClockWithServer(h, results[3], true);
  return !stopped();
}

void SyncClockWithServer(const THandshake& h, const std::string& timeText, bool /*flag*/) {
  if (h.NoSetSysTime || timeText.empty()) return;
  platform::TLocalTime server;
  if (!DecodeSystemTime(timeText, server)) {
    ShellLogError(0, "The cash server's time is not a valid date and time: the clock is left alone");
    return;
  }
  const double now = platform::Clock().Now();
  const platform::TLocalTime local = platform::DecodeLocalTime(now);
  // Whole milliseconds, so that exactly 60 seconds is no change whatever the rounding.
  const int64_t diffMs = std::llabs(std::llround((LocalTimeToDateTime(server) - now) * 86400000.0));
  if (diffMs <= int64_t(kClockToleranceSeconds) * 1000) return;
  std::string error;
  platform::TSystemClockSetter& setter = h.ClockSetter ? *h.ClockSetter : platform::SystemClockSetter();
  if (!setter.SetLocalTime(server, error)) {
    // Not done, so not reported: the server must not believe the clocks agree.
    ShellLogError(0, FormatText("Date time not changed from %s to %s: %s", FormatShortDateTime(local).c_str(),
                                FormatShortDateTime(server).c_str(), error.c_str()));
    return;
  }
  ShellLog(kLogAreaStationStatus, FormatText("Date time changed from %s to %s", FormatShortDateTime(local).c_str(),
                                             FormatShortDateTime(server).c_str()));
  // No call to the server once the program stops.
  if (h.Cancelled && h.Cancelled()) return;
  h.Peer->DoOperation(h.Server, {kOperationClockChanged, 0, kClockChangedValue, 0, 0, 0, 0, 0});
}

// ---- answering the stations of a reference server ----------------------------------------

namespace {
platform::TMutex gAnsweredVersionLock;  // set on the task thread, read on kernel threads
std::string gAnsweredVersion GUARDED_BY(gAnsweredVersionLock);

void AnswerHandshake(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst& results) {
  CheckReferenceServerCaller(kHandshakeFunction, ctx.Station);
  std::string version;
  {
    platform::TLockGuard g(gAnsweredVersionLock);
    version = gAnsweredVersion;
  }
  const platform::TLocalTime now = platform::DecodeLocalTime(platform::Clock().Now());
  results = TArrayOfConst{version, std::string(), std::string(), EncodeSystemTime(now)};
}
// A station's announcement that its printers are ready ends its start-up:
// taken note of, nothing more (this server keeps no list of printers).
void AnswerPrinterServerReady(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst&) {
  CheckReferenceServerCaller("VarRecPrinterServerReady", ctx.Station);
  ShellLog(kLogAreaStationStatus, "Station " + ctx.Station + ": printer server ready");
}
}  // namespace

bool AnswerStationHandshakes(const std::string& ownVersion) {
  {
    platform::TLockGuard g(gAnsweredVersionLock);
    gAnsweredVersion = ownVersion;
  }
  return modvane::RegisterVarRecServerFunction(kHandshakeFunction, &AnswerHandshake, 100, 0xFFFC, 0) &&
         modvane::RegisterVarRecServerFunction("VarRecPrinterServerReady", &AnswerPrinterServerReady, 100, 0xFFFC, 0);
}

}  // namespace qv
