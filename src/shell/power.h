#pragma once
// Restart or power-off of the machine through the service manager.

namespace qv {

class ISystemPower {
 public:
  virtual ~ISystemPower() = default;
  // Restarts (reboot) or powers off the machine; false when it was refused.
  virtual bool RebootOrPowerOff(bool reboot) = 0;
};

class TSystemPower : public ISystemPower {
 public:
  // Runs "systemctl reboot" or "systemctl poweroff"; true when it was accepted.
  bool RebootOrPowerOff(bool reboot) override;
};

}  // namespace qv
