#pragma once
// A log writer that keeps what the error library writes, for tests to read.
#include <mutex>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace qv::logtest {

class TLogCapture : public IErrorLogWriter {
 public:
  void WriteText(std::string_view t) override {
    std::lock_guard lock(M);
    Text += t;
  }
  std::string Get() {
    std::lock_guard lock(M);
    return Text;
  }
  // How often `what` stands in the text so far.
  int Count(std::string_view what) {
    std::string t = Get();
    int n = 0;
    for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
    return n;
  }

 private:
  std::mutex M;
  std::string Text;
};

}  // namespace qv::logtest
