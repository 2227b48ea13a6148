#pragma once
// The service manager's notification protocol: datagrams of "KEY=value" lines
// to the socket named by $NOTIFY_SOCKET (a path, or "@name" in the abstract
// namespace).
#include <string>

namespace qv {

// Sends state (for example "READY=1"); false when there is no socket or the
// send failed.
bool SdNotify(const std::string& state);
// Whether a service manager listens for notifications.
bool SdNotifyAvailable();

}  // namespace qv
