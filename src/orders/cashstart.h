#pragma once
// The cash state's module start, in a header of its own for the program's
// start-up (which meets neither the reference layer's enumerations nor the
// order model here).
#include <functional>
#include <string>

namespace qv {

// Where remote calls of the state go: the cash server's name and the short
// time-out in ms (the program sets them at start from its configuration).
struct TCashStateRemote {
  std::function<std::string()> ServerName;
  std::function<int()> ShortTimeout;
};

// The module start: coded error 32 ignored, where remote calls go, the
// current restaurant taken from the program's own station's state (the
// stations get their TCashState through the order model's hooks, visits.h).
// Answers the start-up line.
std::string InitCashStateModule(TCashStateRemote remote);

}  // namespace qv
