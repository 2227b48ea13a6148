#pragma once
// The work-module updater as the start-up reaches it.
#include <string>

namespace qv {

class ISelfUpdate {
 public:
  virtual ~ISelfUpdate() = default;
  // 1: carry on; 0: files were swapped and a restart is due.
  virtual int RunSelfUpdateCheck(const std::string& iniFile, int kind, const std::string& station,
                                 const std::string& server) = 0;
  // True when the restart was launched (the caller then shuts down).
  virtual bool RestartSelf(const std::string& station) = 0;
};

}  // namespace qv
