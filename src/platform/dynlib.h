#pragma once
// Shared libraries loaded at run time. Libraries are loaded privately
// (RTLD_NOW | RTLD_LOCAL): their symbols never join the process's global
// namespace, so two libraries that export the same names (SQLite and
// SQLCipher) live side by side, each reached only through its own handle.
#include <string>

namespace qv::platform {

// The library's handle, or nullptr with the loader's message in error.
void* LoadLibraryLocal(const std::string& name, std::string& error);
// The address of an exported symbol, or nullptr.
void* LibrarySymbol(void* handle, const char* name);

}  // namespace qv::platform
