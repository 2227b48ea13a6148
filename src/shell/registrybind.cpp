#include "shell/registrybind.h"

#include "shell/kernelbind.h"

namespace qv {

void RegisterVarRecServerFunction(const std::string& name, modvane::TVarRecServerProc handler, uint16_t version,
                                  uint32_t options, int32_t flags, int32_t right, const std::string& rightName) {
  if (right != 0 && !rightName.empty()) RegisterRights({right}, {rightName});
  int32_t id = 0;
  modvane::RegisterServerFunction(KernelModuleInstance(), name.substr(0, modvane::kMaxFunctionName),
                                  modvane::fkVarRec, right, flags, options, id, reinterpret_cast<void*>(handler),
                                  version);
}

bool RegisterKind6ServerFunction(const std::string& name, void* handler, uint16_t version, uint32_t options) {
  int32_t id = 0;
  return modvane::RegisterServerFunction(KernelModuleInstance(), name.substr(0, modvane::kMaxFunctionName),
                                         modvane::fkKind6, 0, 0, options, id, handler, version);
}

void RegisterRights(const std::vector<int32_t>& rights, const std::vector<std::string>& names) {
  for (size_t i = 0; i < rights.size(); ++i)
    modvane::RegisterRight(rights[i], i < names.size() ? names[i].c_str() : nullptr, static_cast<int32_t>(i));
}

void* LoadModuleThroughRegistry(const std::string& fileName, const std::string& description, int32_t mode) {
  if (fileName.empty()) return nullptr;
  int32_t index = -1;
  if (modvane::RegisterDLLs(fileName.c_str(), mode, 0xFFFE, 0, index, 0, description) < 1) return nullptr;
  modvane::TDLLInfo info;
  return modvane::CopyDLLInfo(index, info) ? info.Handle : nullptr;
}

int32_t RegistryRegisterDLLs(const std::string& names, int32_t mode, uint32_t mask, int32_t device, int32_t& index,
                             const std::string& description) {
  return modvane::RegisterDLLs(names.c_str(), mode, mask, device, index, 0, description);
}
bool RegistryGetDLLInfo(int32_t index, modvane::TDLLInfo& info) { return modvane::CopyDLLInfo(index, info); }
bool RegistryGetDLLInfoByHandle(void* handle, modvane::TDLLInfo& info) {
  return modvane::CopyDLLInfoByHandle(handle, info);
}
bool UnRegisterDLL(void* handle) { return modvane::UnRegisterDLL(handle); }

}  // namespace qv
