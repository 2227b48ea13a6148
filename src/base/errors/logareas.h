#pragma once
// The log areas more than one module writes to: numbers below 100 (docs/errors.md),
// each switched on and off as one. A module's own area, used by it alone,
// stays in that module.
#include <cstdint>

namespace qv {

// The program's general log: the start and its steps, connections, updates,
// the HTTP server, the databases, the schedulers.
inline constexpr int32_t kLogAreaGeneral = 33;
// The station's status: which cash server it works with, the start's status
// lines, the switch to the reserve server, the replication's authorisation.
inline constexpr int32_t kLogAreaStationStatus = 43;
// The devices: printers, their jobs and locks, drivers and graphic layouts.
inline constexpr int32_t kLogAreaDevices = 49;

}  // namespace qv
