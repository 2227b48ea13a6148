#pragma once
// Who may change this process's reference data from another station. This
// program is a client of the reference server: the server functions through
// which other stations commit, write, delete, zap, write blobs or change
// children are registered only when the configuration turns reference-server
// mode on (RefManager().IsServer), and each call is then accepted only from a
// station the configuration allows. None is allowed by default.
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// The data version answered for a collection this station does not have
// (a version no real load of a collection reaches).
inline constexpr int32_t kMissingCollectionVersion = 70504;

// Upper-case station names allowed to change reference data (configuration).
void SetReferenceServerStations(const std::vector<std::string>& stations);
const std::vector<std::string>& GetReferenceServerStations();

// True when the modifying server functions are to be registered at all.
bool ReferenceServerFunctionsEnabled();

// Checks one call of a modifying server function. callerStation is the
// kernel's identity of the calling station (never a name taken from the
// request's arguments). A refusal is logged (476 "Privileged operation.")
// and raised as EBaseReferentException.
void CheckReferenceServerCaller(const std::string& function, const std::string& callerStation);

}  // namespace qv
