#include "platform/oslock.h"

#include <stdexcept>
#include <string>

namespace qv::platform {

namespace {
thread_local int t_held = 0;
}

int HeldOSLocks() { return t_held; }
void NoteOSLockTaken() { ++t_held; }
void NoteOSLockReleased() {
  if (t_held > 0) --t_held;
}

void CheckNoOSLockHeld(const char* where) {
  if (t_held > 0)
    throw std::logic_error(std::string("OS lock held across the task switch point ") + where);
}

}  // namespace qv::platform
