#pragma once
// The machine's wall clock and memory as the station start-up sees them:
// setting the local time (the cash server's clock is taken over) and the
// physical memory check. Both sit behind small seams so that tests put a
// recording clock setter and fixed memory figures in place.
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace qv::platform {

class TSystemClockSetter {
 public:
  virtual ~TSystemClockSetter() = default;
  // Sets the system's wall clock to a local time; false with the reason
  // (without the right to set the clock, CAP_SYS_TIME, the system refuses).
  virtual bool SetLocalTime(const TLocalTime& time, std::string& error) = 0;
};

// The real setter: the local time is converted with the time zone in force
// and set with clock_settime(CLOCK_REALTIME).
TSystemClockSetter& SystemClockSetter();

struct TMemoryStatus {
  uint64_t TotalPhys = 0;    // bytes of physical memory
  uint64_t AvailPhys = 0;    // bytes available
  int LoadPercent = 0;       // percentage of physical memory in use
  uint64_t ProcessUsed = 0;  // bytes the process holds (its resident size)
};
// The figures of this machine and process now.
TMemoryStatus GetMemoryStatus();

}  // namespace qv::platform
