/*
 * Ties the program to one station and then answers the parameter requests of its device drivers.
 * InitStationLowLevel checks the station and installs ParamSource and BlobSource, which libraries
 * call back with a driver name, a number and an id. Requests from other threads are moved to the
 * task thread, where GetStationParam or GetParamBlob looks up the line. Both look in one list of
 * lines, filled once on first use under FLock and not changed afterwards.
 */
#include "devices/cashlow.h"

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <optional>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "devices/devclasses.h"
#include "devices/paramora.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"

namespace qv {

namespace {

constexpr int kSttMorlex = 1;         // the station type of this program

tErrorDescriptor erUnknownStation{.Code = 3001, .SkipOSError = true, .Text = "Unknown station \"%s\""};
tErrorDescriptor erStationNotActive{.Code = 3218, .SkipOSError = true, .Text = "Station \"%s\"(%s) is not active"};
tErrorDescriptor erIllegalStationType{.Code = 3298, .SkipOSError = true,
                                      .Text = "Illegal station type for station '%s'"};
tErrorDescriptor erDifferentCashServers{.Code = 3013, .SkipOSError = true,
                                        .Text = "Different cash server names in cash reference (%s) and in ini file (%s)"};

}  // namespace

// The checks run from lookup to cash server and stop at the first failure, so a refused station
// leaves neither a base path nor a registered source behind. An empty cashServer skips the
// comparison of servers.
bool TCashLowLevelSupport::InitStationLowLevel(const std::string& serverName, const std::string& cashServer) {
  auto st = FData.FindLowLevelStation(serverName);
  if (!st) {
    ReportCodedError(erUnknownStation, {serverName});
    return false;
  }
  if (!st->ActiveInHierarchy) {
    ReportCodedError(erStationNotActive, {st->Name, st->NetName});
    return false;
  }
  if (st->STType != kSttMorlex) {
    ReportCodedError(erIllegalStationType, {st->Name});
    return false;
  }
  if (!cashServer.empty() && !SameText(st->CashGroupServer, cashServer)) {
    ReportCodedError(erDifferentCashServers, {st->CashGroupServer, cashServer});
    return false;
  }
  if (!st->FileManagerPath.empty()) kestrix::SetBasePath(st->FileManagerPath.c_str());
  RegisterCashParamsCallback();
  return true;
}

// One of the three conditions is enough: a line whose class is no device line still counts with
// Flags 34 (32 + 2), but not with Flags 4.
bool IsPrinterConfig(const TCashConfig& line) {
  return DeviceClasses().Get(line.ModClass).Has(dtDeviceLine) || (line.Flags & 2) != 0 || (line.Flags & 32) != 0;
}

// FCached, not the size of FLines, marks the work as done, so a station without lines is not read
// again at each request.
void TCashLowLevelSupport::MakeCache() {
  if (FCached) return;
  std::string folder = modvane::GetDriversFolder();
  for (TCashConfig& c : FData.GetStationConfList()) {
    std::string path = modvane::ResolveLibraryName(folder, c.FileName);
    // Keeps what follows the last slash. Without a slash rfind gives npos, and npos + 1 wraps to
    // 0, so the whole name stays.
    FLines.push_back({std::move(c), path.substr(path.rfind('/') + 1)});
  }
  FCached = true;
}

std::vector<TCashConfig> TCashLowLevelSupport::GetStationConfList() {
  platform::TLockGuard l(FLock);
  MakeCache();
  std::vector<TCashConfig> r;
  for (const TLine& line : FLines) r.push_back(line.Config);
  return r;
}

// The parameter source is withdrawn only if it was registered, since libraries hold this object's
// raw pointer from then on.
TCashLowLevelSupport::~TCashLowLevelSupport() {
  if (FRegistered) UnregisterParamSource(&TCashLowLevelSupport::ParamSource, this);
  DropDriverMenuSupport(this);
}

// The request station and the menu support are set before ParamoraInit, because requests can
// arrive as soon as the source is installed.
void TCashLowLevelSupport::RegisterCashParamsCallback() {
  SetRequestsStation(&FData);
  SetDriverMenuSupport(this);
  ParamoraInit(&TCashLowLevelSupport::ParamSource, this, &TCashLowLevelSupport::BlobSource);
  FRegistered = true;
}

bool TCashLowLevelSupport::GetParamValue(const std::string& driver, int32_t number, int32_t id, int32_t& value,
                                         std::string& text, int32_t capacity) {
  if (IsInTrustedThread()) return GetStationParam(driver, number, capacity, text, value, id);
  // Libraries ask from their own threads; the station's data is read on the
  // task thread only. The task works on copies and hands them back.
  bool answer = false;
  std::string name = driver, t = text;
  int32_t v = value;
  // The lambda writes to locals of this frame, so the call must not return before the task has
  // finished.
  RunInTrustedTask("external tCashLowLevelSupport.GetParamValue", {}, [&](tDynIntegerArray&) {
    answer = GetStationParam(name, number, capacity, t, v, id);
  });
  value = v;
  // A negative capacity counts as 0 and gives an empty text; with capacity 4, "12345" comes back
  // as "1234".
  text = t.substr(0, static_cast<size_t>(std::max(capacity, 0)));
  return answer;
}

// The first matching line wins, so with number -1 the order of the configuration decides. The
// pointer stays good after the call because FLines no longer changes once cached.
const TCashLowLevelSupport::TLine* TCashLowLevelSupport::FindLine(const std::string& driver, int32_t number) {
  MakeCache();
  for (const TLine& line : FLines) {
    const TCashConfig& c = line.Config;
    bool named = SameText(c.FileName, driver) || (!line.LibraryFile.empty() && SameText(line.LibraryFile, driver));
    if (named && (number == -1 || number == c.Number)) return &line;
  }
  return nullptr;
}

std::optional<TCashConfig> TCashLowLevelSupport::FindConfig(const std::string& driver, int32_t number) {
  platform::TLockGuard l(FLock);
  const TLine* line = FindLine(driver, number);
  if (!line) return std::nullopt;
  // Returns a copy, so the caller works on the line without holding FLock.
  return line->Config;
}

bool TCashLowLevelSupport::GetParamBlob(const std::string& driver, int32_t number, int32_t id,
                                        std::string_view& bytes) {
  if (!IsInTrustedThread()) {
    bool answer = false;
    std::string name = driver;
    // Calls itself on the task thread, where the branch below does the lookup. FLock is not held
    // while waiting, so the task can take it.
    RunInTrustedTask("external tCashLowLevelSupport.GetParamBlob", {},
                     [&](tDynIntegerArray&) { answer = GetParamBlob(name, number, id, bytes); });
    return answer;
  }
  if (driver.empty() || driver[0] == '*' || id < 0) return false;
  platform::TLockGuard l(FLock);
  const TLine* line = FindLine(driver, number);
  if (!line) return false;
  auto it = line->Config.Params.find(id);
  if (it == line->Config.Params.end() || !it->second.Blob) return false;
  // Only a view is handed out, no copy; it outlives the lock but not this object.
  bytes = *it->second.Blob;
  return true;
}

bool TCashLowLevelSupport::GetStationParam(const std::string& driver, int32_t number, int32_t capacity,
                                           std::string& text, int32_t& value, int32_t id) {
  (void)capacity;
  if (!driver.empty() && driver[0] == '*') return StationStarRequest(FData, driver.substr(1), number, id, value, text);
  std::optional<TCashConfig> found = FindConfig(driver, number);
  if (!found) return false;
  const TCashConfig& c = *found;
  // Must come before the test for negative ids, which would otherwise send this id to
  // StationLineRequest.
  if (id == QV_PARAM_HOST) {
    text = c.HostName;
    value = c.HostNum;
    return true;
  }
  if (id < 0) return StationLineRequest(FData, c, driver, number, id, value, text);
  // The parameter as the catalogue reads it for a driver: the stored number
  // and text (a blob's bytes come through GetParamBlob).
  auto it = c.Params.find(id);
  // An unknown id leaves text and value as the caller passed them.
  if (it == c.Params.end()) return false;
  text = it->second.Text;
  value = it->second.Value;
  return true;
}

int32_t TCashLowLevelSupport::ParamSource(void* object, const char* driver, int32_t number, int32_t id,
                                          int32_t* value, char* text, int32_t size) noexcept {
  // Called by libraries on their own threads: nothing may escape into them.
  try {
    if (!object || !driver) return 0;
    int32_t v = value ? *value : 0;
    // A menu registration's text is the menu record, zero bytes and all.
    const size_t length = !text || size <= 0 ? 0
                          : id == QV_PARAM_REGISTER_MENU ? static_cast<size_t>(size)
                                                          : strnlen(text, static_cast<size_t>(size));
    std::string t = text ? std::string(text, length) : std::string();
    // On failure the caller's value and text remain untouched.
    if (!static_cast<TCashLowLevelSupport*>(object)->GetParamValue(driver, number, id, v, t, std::max(size, 0)))
      return 0;
    if (value) *value = v;
    if (text && size > 0) {
      size_t n = std::min(t.size(), static_cast<size_t>(size));
      std::memcpy(text, t.data(), n);
      // The zero byte is added only where room is left: with size 4, "ab" is terminated, while
      // "abcd" fills the buffer without one.
      if (n < static_cast<size_t>(size)) text[n] = '\0';
    }
    return 1;
  } catch (...) {  // catch-all: no throw
    // The log counts devices from 1, so number 0 appears as #1 and the "any" number -1 as #0.
    LogFormatted(kLogAreaDevices, "Parameter request of %s#%d (%d) failed: %s",
                 {driver ? driver : "", number + 1, id, GetExceptionMessage()});
    return 0;
  }
}

int32_t TCashLowLevelSupport::BlobSource(void* object, const char* driver, int32_t number, int32_t id,
                                         const uint8_t** data, int32_t* length) noexcept {
  // Called by libraries on their own threads: nothing may escape into them.
  try {
    if (!object || !driver || !data || !length) return 0;
    std::string_view bytes;
    if (!static_cast<TCashLowLevelSupport*>(object)->GetParamBlob(driver, number, id, bytes)) return 0;
    // The length goes out as int32_t, so a larger blob is refused before either output is written.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return 0;
    *data = reinterpret_cast<const uint8_t*>(bytes.data());
    *length = static_cast<int32_t>(bytes.size());
    return 1;
  } catch (...) {  // catch-all: no throw
    LogFormatted(kLogAreaDevices, "Blob parameter request of %s#%d (%d) failed: %s",
                 {driver ? driver : "", number + 1, id, GetExceptionMessage()});
    return 0;
  }
}

}  // namespace qv
