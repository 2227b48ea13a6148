#pragma once
// The program's layer over the library registry of kernel/modvane.h: driver
// and interface libraries loaded from the drivers folder.
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/modvane.h"

namespace qv {

// The server functions are registered in the kernel's registry by the
// subsystem that serves them (modvane::RegisterVarRecServerFunction).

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
