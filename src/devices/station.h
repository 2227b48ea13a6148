#pragma once
// The station start-up and the station's devices: joining the network,
// loading the reference data, the device-signal task and the cook's calls.
#include <string>

#include "base/io/inifile.h"
#include "base/tasks/taskintf.h"

namespace qv {

class IStationStartup {
 public:
  virtual ~IStationStartup() = default;
  // Joins the network under the station name, greets the cash server, loads
  // the reference data; false with the reason as the last coded error.
  virtual bool StationStartup(const TIniFile& ini, const std::string& versionText, const std::string& tlsMinimum,
                              int handshakeValue) = 0;
  // deviceSignalsTask: the task that receives device signals.
  virtual bool InitDevices(TTaskHandle deviceSignalsTask) = 0;
  virtual void DoneDevices() = 0;
  // The cook's-call configuration of a key: message kind, recipient ident, text.
  virtual bool FindCookCallConfig(int key, int& kind, int& ident, std::string& text) = 0;
};

}  // namespace qv
