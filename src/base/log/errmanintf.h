#pragma once
// What the start-up reaches of the coded-error library: the list of error
// numbers to report and the calling thread's last coded error.
#include <string>

namespace qv {

class IErrorManager {
 public:
  virtual ~IErrorManager() = default;
  // Applies a list of error numbers (the DebugMessages setting).
  virtual void ApplyErrorCodeList(const std::string& list) = 0;
  // The calling thread's last coded error; number 0 when there is none.
  virtual void GetLastError(int& number, std::string& text) = 0;
};

}  // namespace qv
