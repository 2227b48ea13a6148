#pragma once
// RaisePending: raise a coded failure from a text that is already formatted.
// It goes through the error library like every coded error (observed, logged
// unless the code is ignored, chain of causes kept) and throws ECodedFailure,
// which is a ProcessErrorException: catch either.
#include <string>

#include "base/errors/errors.h"

namespace qv {

class ECodedFailure : public ProcessErrorException {
  QV_CLASS(ECodedFailure, ProcessErrorException)
 public:
  ECodedFailure(int code, const std::string& text) : ProcessErrorException(code, text), Code(code) {}
  ECodedFailure(int code, tVarRecsStoragePtr storage, const std::string& message)
      : ProcessErrorException(code, std::move(storage), message), Code(code) {}
  int Code;
};

namespace detail {
[[noreturn]] inline void ThrowCodedFailure(int32_t code, tVarRecsStoragePtr storage, const std::string& message) {
  throw ECodedFailure(code, std::move(storage), message);
}
}  // namespace detail

[[noreturn]] inline void RaisePending(int code, const std::string& text) {
  detail::RaiseThroughLibrary(code, text, &detail::ThrowCodedFailure);
  throw ECodedFailure(code, text);  // not reached: the thrower throws
}

}  // namespace qv
