#pragma once
// The shell's view of the coded-error library.
#include "base/log/errmanintf.h"

namespace qv {

class TCodedErrorManager : public IErrorManager {
 public:
  void ApplyErrorCodeList(const std::string& list) override;
  void GetLastError(int& number, std::string& text) override;
};

}  // namespace qv
