#include "devices/cashlow.h"

#include <cstdlib>
#include <cstring>

#include "base/object/textutils.h"
#include "devices/devclasses.h"
#include "devices/paramora.h"
#include "kernel/modvane.h"

namespace qv {

bool IsPrinterConfig(const TCashConfig& line) {
  return DeviceClasses().Get(line.ModClass).Has(dtDeviceLine) || (line.Flags & 2) != 0 || (line.Flags & 32) != 0;
}

void TCashLowLevelSupport::MakeCache() {
  if (FCached) return;
  std::string folder = modvane::GetDriversFolder();
  for (TCashConfig& c : FData.GetStationConfList()) {
    std::string path = modvane::ResolveLibraryName(folder, c.FileName);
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

TCashLowLevelSupport::~TCashLowLevelSupport() {
  if (FRegistered) UnregisterParamSource(&TCashLowLevelSupport::ParamSource, this);
}

void TCashLowLevelSupport::RegisterCashParamsCallback() {
  ParamoraInit(&TCashLowLevelSupport::ParamSource, this);
  FRegistered = true;
}

bool TCashLowLevelSupport::GetParamValue(const std::string& driver, int32_t number, int32_t id, int32_t& value,
                                         std::string& text) {
  platform::TLockGuard l(FLock);
  MakeCache();
  for (const TLine& line : FLines) {
    const TCashConfig& c = line.Config;
    bool named = SameText(c.FileName, driver) || (!line.LibraryFile.empty() && SameText(line.LibraryFile, driver));
    if (!named || (number != -1 && number != c.Number)) continue;
    if (id == QV_PARAM_HOST) {
      text = c.HostName;
      value = c.HostNum;
      return true;
    }
    if (id < 0) return false;
    auto it = c.Params.find(id);
    if (it == c.Params.end()) return false;
    text = it->second;
    value = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return true;
  }
  return false;
}

int32_t TCashLowLevelSupport::ParamSource(void* object, const char* driver, int32_t number, int32_t id,
                                          int32_t* value, char* text, int32_t size) noexcept {
  // Called by libraries on their own threads: nothing may escape into them.
  try {
    if (!object || !driver) return 0;
    int32_t v = value ? *value : 0;
    std::string t = text && size > 0 ? std::string(text, strnlen(text, static_cast<size_t>(size))) : std::string();
    if (!static_cast<TCashLowLevelSupport*>(object)->GetParamValue(driver, number, id, v, t)) return 0;
    if (value) *value = v;
    if (text && size > 0) {
      size_t n = std::min(t.size(), static_cast<size_t>(size));
      std::memcpy(text, t.data(), n);
      if (n < static_cast<size_t>(size)) text[n] = '\0';
    }
    return 1;
  } catch (...) {  // catch-all: no throw
    return 0;
  }
}

}  // namespace qv
