#pragma once
// The dispatcher of incoming remote calls: the kernel hands every call it
// receives to one, and the process's registry of server functions
// (kernel/modvane.h) is the usual one. The kernel reaches that registry only
// through this header, so that the registry, which calls the kernel, and the
// kernel do not include each other.
#include <string>
#include <string_view>

#include "base/text/varrecut.h"

namespace qv::kestrix {

class IServerDispatcher {
 public:
  virtual ~IServerDispatcher() = default;
  virtual void CallVarRec(const std::string& function, const TArrayOfConst& args, TArrayOfConst& results) = 0;
  virtual void CallRaw(const std::string& function, std::string_view in, std::string& out) = 0;
};

}  // namespace qv::kestrix

namespace qv::modvane {

// The process's registry of server functions as a dispatcher (defined in
// kernel/modvane.cpp): the kernel's dispatcher unless its options name another.
kestrix::IServerDispatcher& ProcessDispatcher();

}  // namespace qv::modvane
