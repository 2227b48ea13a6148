/*
 * Holds the upper-cased names of the stations allowed to call reference functions and refuses
 * other callers with a log entry and an EBaseReferentException.
 */
#include "refs/model/refserver.h"

#include "base/object/textutils.h"
#include "base/text/format.h"
#include "refs/values/referrors.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {
std::vector<std::string>& Stations() {
  static std::vector<std::string> s;
  return s;
}
}  // namespace

// Replaces the whole list; empty names are dropped, and an empty list refuses every caller.
void SetReferenceServerStations(const std::vector<std::string>& stations) {
  auto& s = Stations();
  s.clear();
  for (const std::string& n : stations)
    if (!n.empty()) s.push_back(UpperCase(n));
}

const std::vector<std::string>& GetReferenceServerStations() { return Stations(); }

bool ReferenceServerFunctionsEnabled() { return IsReferenceServer; }

void CheckReferenceServerCaller(const std::string& function, const std::string& callerStation) {
  bool allowed = false;
  // Unless this process is a reference server and the caller names its station, the list isn't
  // consulted and the call is refused.
  if (IsReferenceServer && !callerStation.empty()) {
    std::string caller = UpperCase(callerStation);
    for (const std::string& s : Stations())
      if (s == caller) allowed = true;
  }
  if (allowed) return;
  LogRefError(476, "Privileged operation.", {});
  std::string why = Format("Reference function %s refused for station \"%s\"", {function, callerStation});
  LogRefArea(0, "%s", {why});
  throw EBaseReferentException(why);
}

}  // namespace qv
