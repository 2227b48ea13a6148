/*
 * Asks systemctl to restart or power off the machine; exit status zero means success.
 */
#include "shell/power.h"

#include "platform/process.h"

#include <cerrno>
#include <string>

namespace qv {

bool TSystemPower::RebootOrPowerOff(bool reboot) {
  return platform::RunProgram({"systemctl", reboot ? "reboot" : "poweroff"}) == 0;
}

}  // namespace qv
