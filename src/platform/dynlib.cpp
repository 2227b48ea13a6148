/*
 * Wraps the system's dynamic loader: libraries are opened, searched for symbols and closed by
 * handle, and an address is traced back to the module that holds it. A caller first turns a
 * library name into a full path with ResolveLibraryInFolder, which tries the candidates of
 * LibraryFileNames in order, and can then load that path. Nothing is kept here between calls.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>

namespace qv::platform {

void* LoadLibraryLocal(const std::string& name, std::string& error) {
  void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror may answer null, and a std::string must not be built from that. On success error is
    // left as it was.
    const char* e = ::dlerror();
    error = e ? e : "unknown error";
  }
  return h;
}

void* ModuleBaseOf(const void* address) {
  Dl_info info{};
  // dladdr answers 0 for failure, unlike most system calls.
  if (::dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

std::string ModuleFileOf(const void* address) {
  Dl_info info{};
  if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

// A null handle is stopped here because dlsym would take it as RTLD_DEFAULT and search the global
// scope.
void* LibrarySymbol(void* handle, const char* name) { return handle ? ::dlsym(handle, name) : nullptr; }

bool UnloadLibrary(void* handle) { return handle && ::dlclose(handle) == 0; }

std::vector<std::string> LibraryFileNames(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0) {
    // The stem keeps the caller's case: "Foo.DLL" gives libFoo.so, then Foo.so.
    std::string stem = name.substr(0, name.size() - 4);
    return {"lib" + stem + ".so", stem + ".so"};
  }
  if (lower.size() > 3 && lower.compare(lower.size() - 3, 3, ".so") == 0) return {name};
  return {"lib" + name + ".so", name + ".so"};
}

std::string ResolveLibraryInFolder(const std::string& folder, const std::string& name) {
  // A NUL byte would cut the path short in stat, so the file checked would not be the one named in
  // the result.
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find("..") != std::string::npos ||
      name.find('\0') != std::string::npos)
    return {};
  std::string dir = folder.back() == '/' ? folder : folder + "/";
  for (const std::string& c : LibraryFileNames(name)) {
    struct stat st {};
    if (::stat((dir + c).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return dir + c;
  }
  return {};
}

}  // namespace qv::platform
