#pragma once
// Shared libraries loaded at run time. Libraries are loaded privately
// (RTLD_NOW | RTLD_LOCAL): their symbols never join the process's global
// namespace, so two libraries that export the same names (SQLite and
// SQLCipher) live side by side, each reached only through its own handle.
#include <string>
#include <vector>

namespace qv::platform {

// The library's handle, or nullptr with the loader's message in error.
void* LoadLibraryLocal(const std::string& name, std::string& error);
// The address of an exported symbol, or nullptr.
void* LibrarySymbol(void* handle, const char* name);
// Unloads a library loaded above; false when the loader refuses.
bool UnloadLibrary(void* handle);
// The load address of the module (the program or a library) holding address;
// nullptr when the loader does not know it.
void* ModuleBaseOf(const void* address);
// The file of that module; empty when the loader does not know it.
std::string ModuleFileOf(const void* address);

// The file names a library name stands for, in the order to try: "X.dll"
// (any case) is libX.so, then X.so; "X.so" is itself; a bare "X" is libX.so,
// then X.so.
std::vector<std::string> LibraryFileNames(const std::string& name);
// The first of those names that is a regular file in folder, as a full path;
// empty for a name with a path, "..", a NUL byte, or none found. Libraries
// load only from the folder they are meant to come from.
std::string ResolveLibraryInFolder(const std::string& folder, const std::string& name);

}  // namespace qv::platform
