/*
 * Turns the calling thread's count of held locks into an exception naming the place.
 */
#include "platform/oslock.h"

#include <stdexcept>
#include <string>

namespace qv::platform {

void CheckNoOSLockHeld(const char* where) {
  if (HeldOSLocks() > 0)
    throw std::logic_error(std::string("OS lock held across the task switch point ") + where);
}

}  // namespace qv::platform
