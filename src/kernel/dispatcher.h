#pragma once
// The dispatcher of incoming remote calls: the kernel hands every call it
// receives to one, and the process's registry of server functions
// (kernel/modvane.h) is the usual one.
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
