#pragma once
// What the shell hands to the script host: card-reader input for the
// card-reader algorithms.
#include <string>

namespace qv {

class IScriptHost {
 public:
  virtual ~IScriptHost() = default;
  virtual void ProcessMcrInput(int signal, int device, const std::string& text) = 0;
};

}  // namespace qv
