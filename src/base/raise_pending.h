#pragma once
// Interim coded failure, used until the error library is in place; the error
// library makes RaisePending go through its own raising path.
#include <stdexcept>
#include <string>

namespace qv {

class ECodedFailure : public std::runtime_error {
 public:
  ECodedFailure(int code, const std::string& text) : std::runtime_error(text), Code(code) {}
  int Code;
};

[[noreturn]] inline void RaisePending(int code, const std::string& text) {
  throw ECodedFailure(code, text);
}

}  // namespace qv
