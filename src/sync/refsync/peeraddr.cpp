/*
 * Finds the kernel's connection to a server and reads the peer's address from its socket, provided
 * that the connection runs over the TCP module. Both public functions make the same three checks
 * in the same order: one answers false at the first that fails, the other returns the reason as
 * text.
 */
#include "sync/refsync/peeraddr.h"

#include <algorithm>

#include "base/object/textutils.h"
#include "base/text/format.h"
#include "kernel/kestrix.h"
#include "platform/socket.h"

namespace qv {

namespace {

constexpr char kTcpTransport[] = "SOCKVANE.DLL";

// The protocol module's name of the connection information (a short string).
std::string ProtocolModule(const kestrix::TConnectInfo& info) {
  // The first byte holds the length. It is capped at the bytes that follow it in the field, so a
  // larger value cannot read past the array.
  const size_t n = std::min<size_t>(info.ProtocolDLLName[0], sizeof info.ProtocolDLLName - 1);
  return std::string(reinterpret_cast<const char*>(info.ProtocolDLLName + 1), n);
}

}  // namespace

bool KestrixToIP(const std::string& server, std::string& ip, uint16_t& port) {
  kestrix::TConnectInfo info;
  if (!kestrix::GetConnectInfo(server, info)) return false;
  if (!SameText(ProtocolModule(info), kTcpTransport)) return false;
  return platform::PeerAddressV4(info.Socket, ip, port);
}

std::string GetConnectionPeerText(const std::string& server) {
  kestrix::TConnectInfo info;
  if (!kestrix::GetConnectInfo(server, info)) return "Unable to load connection info";
  const std::string module = ProtocolModule(info);
  if (!SameText(module, kTcpTransport)) return Format("Connection exists: %s protocol", {module});
  std::string ip;
  uint16_t port = 0;
  if (!platform::PeerAddressV4(info.Socket, ip, port)) return "Unable to get peername";
  return ip;
}

}  // namespace qv
