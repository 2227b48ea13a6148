/*
 * Forwards to the modvane registry; only LoadModuleThroughRegistry adds steps, registering a
 * library and then trading its index for the handle.
 */
#include "shell/registrybind.h"


namespace qv {

void* LoadModuleThroughRegistry(const std::string& fileName, const std::string& description, int32_t mode) {
  if (fileName.empty()) return nullptr;
  int32_t index = -1;
  // A result below 1 counts as failure, so index is looked up only after a successful
  // registration.
  if (modvane::RegisterDLLs(fileName.c_str(), mode, 0xFFFE, 0, index, 0, description) < 1) return nullptr;
  modvane::TDLLInfo info;
  return modvane::CopyDLLInfo(index, info) ? info.Handle : nullptr;
}

int32_t RegistryRegisterDLLs(const std::string& names, int32_t mode, uint32_t mask, int32_t device, int32_t& index,
                             const std::string& description) {
  // The count comes back unjudged: callers compare it with 1 themselves before using index.
  return modvane::RegisterDLLs(names.c_str(), mode, mask, device, index, 0, description);
}
bool RegistryGetDLLInfo(int32_t index, modvane::TDLLInfo& info) { return modvane::CopyDLLInfo(index, info); }
bool RegistryGetDLLInfoByHandle(void* handle, modvane::TDLLInfo& info) {
  return modvane::CopyDLLInfoByHandle(handle, info);
}
bool UnRegisterDLL(void* handle) { return modvane::UnRegisterDLL(handle); }

}  // namespace qv
