#pragma once
// The order utilities' module start, in a header of its own for the
// program's start-up (which need not see the order model's classes).
#include <string>

namespace qv {

// The order link's host ("[Orders] OrderLinkHost"; empty: no link) and
// where the cash server's remote operations go; answers the start-up line.
std::string InitOrderUtilModule(const std::string& linkHost, std::string (*serverName)());
// Clears the suit-handler registry and the server.
void DoneOrderUtilModule();

}  // namespace qv
