#include "platform/dynlib.h"

#include <dlfcn.h>

namespace qv::platform {

void* LoadLibraryLocal(const std::string& name, std::string& error) {
  void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    error = e ? e : "unknown error";
  }
  return h;
}

void* LibrarySymbol(void* handle, const char* name) { return handle ? ::dlsym(handle, name) : nullptr; }

}  // namespace qv::platform
