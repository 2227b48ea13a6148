#pragma once
// The program's layer over the server-function registry (kernel/modvane.h):
// tagged-value remote functions with their optional user rights, and
// driver and interface libraries loaded through the registry.
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/modvane.h"

namespace qv {

// Registers a kind-4 function (name cut to 31 characters). With both a
// right number and a right name, the right is registered first. The
// registry logs a refused registration; the result is not reported here.
void RegisterVarRecServerFunction(const std::string& name, modvane::TVarRecServerProc handler, uint16_t version,
                                  uint32_t options, int32_t flags, int32_t right = 0,
                                  const std::string& rightName = "");
bool RegisterKind6ServerFunction(const std::string& name, void* handler, uint16_t version, uint32_t options);
// Each right with the name of the same position (none when there are fewer
// names) and its position.
void RegisterRights(const std::vector<int32_t>& rights, const std::vector<std::string>& names);

// Loads a library through the registry from the drivers folder (DriverFolder,
// set at start: the executable's folder); nullptr for an empty name or when it
// cannot be loaded.
void* LoadModuleThroughRegistry(const std::string& fileName, const std::string& description, int32_t mode);
int32_t RegistryRegisterDLLs(const std::string& names, int32_t mode, uint32_t mask, int32_t device, int32_t& index,
                             const std::string& description);
// The library record, copied under the registry's lock (a record held by
// pointer would go with its library when another thread unloads it); false
// when there is none.
bool RegistryGetDLLInfo(int32_t index, modvane::TDLLInfo& info);
bool RegistryGetDLLInfoByHandle(void* handle, modvane::TDLLInfo& info);
bool UnRegisterDLL(void* handle);

}  // namespace qv
