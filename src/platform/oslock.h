#pragma once
// Operating-system locks that know when they are held. A task must never hold
// one across a task switch point: the thread that holds the baton would block
// every other task behind a lock that perhaps one of them owns. The debug
// build checks it at every switch point. The locks themselves are in
// platform/mutex.h.

namespace qv::platform {

namespace oslock_detail {
// The calling thread's count; inline so that taking and letting go of a lock
// counts with one increment of a thread-local word, not a call.
inline thread_local int t_held = 0;
}  // namespace oslock_detail

// Number of checked OS locks the calling thread holds.
inline int HeldOSLocks() { return oslock_detail::t_held; }
inline void NoteOSLockTaken() { ++oslock_detail::t_held; }
inline void NoteOSLockReleased() {
  if (oslock_detail::t_held > 0) --oslock_detail::t_held;
}
// Throws std::logic_error when the calling thread holds a checked OS lock.
void CheckNoOSLockHeld(const char* where);

// Whether switch points check for held OS locks (on in debug builds).
#ifndef NDEBUG
constexpr bool kCheckOSLocksAtSwitch = true;
#else
constexpr bool kCheckOSLocksAtSwitch = false;
#endif

}  // namespace qv::platform
