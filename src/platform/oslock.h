#pragma once
// Operating-system locks that know when they are held. A task must never hold
// one across a task switch point: the thread that holds the baton would block
// every other task behind a lock that perhaps one of them owns. The debug
// build checks it at every switch point. The locks themselves are in
// platform/mutex.h.

namespace qv::platform {

// Number of checked OS locks the calling thread holds.
int HeldOSLocks();
void NoteOSLockTaken();
void NoteOSLockReleased();
// Throws std::logic_error when the calling thread holds a checked OS lock.
void CheckNoOSLockHeld(const char* where);

// Whether switch points check for held OS locks (on in debug builds).
#ifndef NDEBUG
constexpr bool kCheckOSLocksAtSwitch = true;
#else
constexpr bool kCheckOSLocksAtSwitch = false;
#endif

}  // namespace qv::platform
