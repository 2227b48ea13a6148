#include "shell/shellsvc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>

#include "base/errors/logareas.h"
#include "base/lang/langconv.h"
#include "base/object/textutils.h"
#include "base/object/timeoutscale.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "base/io/inifile.h"
#include "shell/sdnotify.h"
#include "shell/shelllog.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/process.h"

namespace qv {

namespace {

constexpr int kDefaultShortTimeout = 60000;
constexpr int kDefaultLongTimeout = 200000;
constexpr size_t kMaxServerName = 31;

std::atomic<int> gShortTimeout{kDefaultShortTimeout};
std::atomic<int> gLongTimeout{kDefaultLongTimeout};
platform::TMutex gLock;
std::string gCashServer GUARDED_BY(gLock) = "CARVANE";
std::string gDriverFolder GUARDED_BY(gLock);
// The program starts up until the start-up has completed.
std::atomic<bool> gStopping{true};
std::atomic<bool> gStarted{false};
std::atomic<bool> gStopRequested{false};
constexpr int64_t kStopSignalLookMs = 20;
std::atomic<int64_t> gNextStopSignalLook{0};
// One status line shown at a time, in order.
platform::TMutex gStatusLock;
TStartupStatusSink gStatusSink GUARDED_BY(gStatusLock);
// The last status line as written, and the parts that do not serve (part, text).
std::string gLastStatus GUARDED_BY(gStatusLock);
bool gLastStatusComplete GUARDED_BY(gStatusLock) = true;
std::vector<std::pair<std::string, std::string>> gNotServing GUARDED_BY(gStatusLock);

std::string WithNotServing(const std::string& text, const std::vector<std::pair<std::string, std::string>>& parts) {
  if (parts.empty()) return text;
  // Before the first status line there is nothing to append to.
  std::string s = text.empty() ? "NOT SERVING: " : text + " - NOT SERVING: ";
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? "; " : "") + parts[i].second;
  return s;
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

int Positive(int64_t value, int fallback) { return value > 0 && value <= INT32_MAX ? static_cast<int>(value) : fallback; }

}  // namespace

// A thread inside a scoped factor (a price type being posted) gets the
// setting times its factor; the setting itself never changes for it.
int ShortTimeout() { return ScaledTimeout(gShortTimeout); }
int LongTimeout() { return gLongTimeout; }
void SetShortTimeout(int ms) { gShortTimeout = ms > 0 ? ms : kDefaultShortTimeout; }

std::string CashServerName() {
  platform::TLockGuard l(gLock);
  return gCashServer;
}

void SetCashServerName(const std::string& server) {
  platform::TLockGuard l(gLock);
  gCashServer = server.substr(0, kMaxServerName);
}

std::string DriverFolder() {
  platform::TLockGuard l(gLock);
  return gDriverFolder;
}

void ApplyShellSettings(const TIniFile& ini, const std::string& exeFolder) {
  gShortTimeout = Positive(ini.ReadInteger("Config", "ShortTimeout", kDefaultShortTimeout), kDefaultShortTimeout);
  gLongTimeout = Positive(ini.ReadInteger("Config", "LongTimeout", kDefaultLongTimeout), kDefaultLongTimeout);
  std::string server = ini.ReadString("Config", "Server", "CARVANE").substr(0, kMaxServerName);
  std::string folder = exeFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  {
    platform::TLockGuard l(gLock);
    gCashServer = server;
    gDriverFolder = folder;
  }
  modvane::SetDriversFolder(folder);
}

std::string ApplySystemCodePage(const TIniFile& ini) {
  const std::string text = Trim(ini.ReadString("Config", "SystemCodePage", ""));
  int codePage = 1251;
  if (!text.empty()) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), codePage);
    if (ec != std::errc() || end != text.data() + text.size()) codePage = 0;
  }
  // The Windows 8-bit pages a system runs with: each keeps every byte of a
  // text and has its letter cases. UTF-8 and the DOS pages are none.
  if (codePage != 874 && (codePage < 1250 || codePage > 1258))
    return "[Config] SystemCodePage=" + text + " is no system code page (874 or 1250 to 1258, default 1251)";
  SetSystemCodePage(codePage);
  return {};
}

bool ProgramStopping() { return gStopping; }
void SetProgramStopping(bool stopping) { gStopping = stopping; }
bool ProgramStopRequested() {
  if (gStopRequested) return true;
  // A stop signal waits for the main loop, which takes it in its turn; a
  // request's task can hold that turn for seconds (reading or logging a large
  // request), so long work looks for the waiting signal itself. The look is
  // a system call: at most once in kStopSignalLookMs, and a clock set back
  // looks again at once.
  const int64_t now = platform::Clock().NowMs();
  int64_t next = gNextStopSignalLook.load(std::memory_order_relaxed);
  if (now < next && now >= next - kStopSignalLookMs) return false;
  if (!gNextStopSignalLook.compare_exchange_strong(next, now + kStopSignalLookMs, std::memory_order_relaxed))
    return false;
  if (!platform::StopSignalPending()) return false;
  gStopRequested = true;
  return true;
}
void SetProgramStopRequested(bool requested) { gStopRequested = requested; }
bool IsStationStarted() { return gStarted; }
void SetStationStartedFlag(bool started) { gStarted = started; }

void WriteStartupStatus(const std::string& text, bool newLine, bool toLog, const std::optional<std::string>& echo) {
  const std::string status = OneLine(text);
  {
    platform::TLockGuard g(gStatusLock);
    gLastStatus = status;
    gLastStatusComplete = newLine;
    const std::string shown = WithNotServing(status, gNotServing);
    SdNotify("STATUS=" + shown);
    if (gStatusSink) gStatusSink({status, shown, newLine, echo ? OneLine(*echo) : status});
  }
  if (toLog) ShellLog(kLogAreaStationStatus, text);
}

void SetNotServing(const std::string& part, const std::string& text) { SetNotServingWithEnd(part, text, {}); }

void SetNotServingWithEnd(const std::string& part, const std::string& text, const std::string& servesAgain) {
  // A reason of several lines (a driver's, an exception's) reads as on stderr.
  const std::string line = OneLine(FoldLineEnds(text));
  {
    platform::TLockGuard g(gStatusLock);
    auto it = std::find_if(gNotServing.begin(), gNotServing.end(), [&](const auto& p) { return p.first == part; });
    if (it != gNotServing.end() && it->second == line) return;
    if (line.empty() && it == gNotServing.end()) return;
    if (line.empty())
      gNotServing.erase(it);
    else if (it != gNotServing.end())
      it->second = line;
    else
      gNotServing.emplace_back(part, line);
    const std::string shown = WithNotServing(gLastStatus, gNotServing);
    SdNotify("STATUS=" + shown);
    // The status itself did not change: a plain log has the error line below.
    if (gStatusSink) gStatusSink({gLastStatus, shown, gLastStatusComplete, std::string()});
  }
  if (line.empty())
    ShellLog(kLogAreaGeneral, servesAgain.empty() ? part + " serves again" : servesAgain);
  else
    ShellLogError(0, "NOT SERVING: " + line);
}

std::vector<std::string> NotServingTexts() {
  platform::TLockGuard g(gStatusLock);
  std::vector<std::string> texts;
  for (const auto& p : gNotServing) texts.push_back(p.second);
  return texts;
}

std::string StatusWithNotServing(const std::string& text) {
  platform::TLockGuard g(gStatusLock);
  return WithNotServing(OneLine(text), gNotServing);
}

void StartupWarning(const std::string& text) { ShellLogWarning(kLogAreaGeneral, text); }

TStartupStatusSink SetStartupStatusSink(TStartupStatusSink sink) {
  platform::TLockGuard g(gStatusLock);
  TStartupStatusSink old = std::move(gStatusSink);
  gStatusSink = std::move(sink);
  return old;
}

bool TStatusLineEcho::Take(const std::string& line, bool complete) {
  const bool grows = !FShownComplete && line.size() > FShown.size() && line.compare(0, FShown.size(), FShown) == 0;
  const bool show = !grows || complete || line.size() - FShown.size() >= kStatusEchoGrowth;
  if (show) {
    FShown = line;
    FShownComplete = complete;
  }
  return show;
}

void ExtendStartupTimeout(int ms) {
  if (ms <= 0) return;
  SdNotify("EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(ms) * 1000));
}

int32_t GetKernelVersion() {
  int32_t number = 0;
  char text[256] = {};
  if (!kestrix::KestrixDescription(number, text, 255)) return 0;
  return number;
}

}  // namespace qv
