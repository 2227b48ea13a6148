#pragma once
// Restart or power-off of the machine through the service manager.
#include "shell/shellintf.h"

namespace qv {

class TSystemPower : public ISystemPower {
 public:
  // Runs "systemctl reboot" or "systemctl poweroff"; true when it was accepted.
  bool RebootOrPowerOff(bool reboot) override;
};

}  // namespace qv
