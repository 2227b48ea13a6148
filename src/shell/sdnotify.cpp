#include "shell/sdnotify.h"

#include <cstdlib>

#include "platform/localsocket.h"

namespace qv {

bool SdNotifyAvailable() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  return path && (path[0] == '/' || path[0] == '@');
}

bool SdNotify(const std::string& state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || (path[0] != '/' && path[0] != '@')) return false;
  // Never blocks: a service manager that does not read must not stall the server.
  return platform::SendLocalDatagram(path, state);
}

}  // namespace qv
