#pragma once
// Local (Unix domain) sockets.
#include <string>

namespace qv::platform {

// Sends one datagram to the socket at path ("@name" is the abstract name
// "name") without ever blocking: whether all of data went out.
bool SendLocalDatagram(const std::string& path, const std::string& data);

}  // namespace qv::platform
