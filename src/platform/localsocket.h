#pragma once
// Local (Unix domain) sockets.
#include <string>

namespace qv::platform {

// Sends one datagram to the socket at path ("@name" is the abstract name
// "name"): whether all of data went out. While the reader's queue is full
// it waits for room, 200 ms at most, so a slow reader loses nothing and a
// reader that never reads holds the sender up only that long.
bool SendLocalDatagram(const std::string& path, const std::string& data);

}  // namespace qv::platform
