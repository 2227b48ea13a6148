#include "shell/power.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace qv {

bool TSystemPower::RebootOrPowerOff(bool reboot) {
  std::string prog = "systemctl", verb = reboot ? "reboot" : "poweroff";
  char* argv[] = {prog.data(), verb.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qv
