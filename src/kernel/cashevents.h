#pragma once
// The numbers of the cash server's events that a station listens to, one
// name each for every module that listens.
#include <cstdint>

namespace qv {

// A dish's rest changed.
inline constexpr int32_t kDishRestsEvent = 1000103;
// A cash shift closed: the station's day and its uplink's state follow.
inline constexpr int32_t kShiftClosureEvent = 1000104;
// A batch's rest changed.
inline constexpr int32_t kBatchRestEvent = 1000110;
// The modifier stop list changed.
inline constexpr int32_t kModifiersStopListEvent = 1000111;
// New work modules or program files wait on the cash server.
inline constexpr int32_t kSelfUpdateEvent = 1000112;

}  // namespace qv
