#pragma once
// The address of the peer of this station's network-kernel connection to a
// server: the replication source and the uplink address answered to other
// stations are built from it.
#include <cstdint>
#include <string>

namespace qv {

// The peer's IPv4 address (dotted) and port (host order) of the connection
// to the server; false when there is no connection, it runs over another
// transport than the kernel's TCP one ("SOCKVANE.DLL"), or its peer address
// cannot be read.
bool KestrixToIP(const std::string& server, std::string& ip, uint16_t& port);

// What the connection to the server tells of its peer, as one line: the
// peer's IPv4 address, or why there is none ("Unable to load connection
// info", "Connection exists: <module> protocol", "Unable to get peername").
std::string GetConnectionPeerText(const std::string& server);

}  // namespace qv
