#pragma once
// The main task's idle sleep of the cooperative task library.
#include <cstdint>
#include <functional>

#include "platform/clock.h"

#include "platform/sysobj.h"

namespace qv::tasklor32 {

// The main task's idle sleep: wait(wake) is called without the baton, so
// that a task made ready meanwhile runs without waking the main task first;
// wake is set while the main task has business of its own (synchronised
// procedures, its signals), and the main task has the baton back, in its
// turn, before this returns wait's result. Outside the main task, or in
// no-switch mode, wait gets the signal-exists handle and the baton stays.
// wakeByMs: the process clock's time (NowMs) by which wait returns at the
// latest, kNever when it may sleep on; a task that ends meanwhile leaves the
// time-outs due no sooner to the main task instead of keeping them itself.
int MainTaskIdleWait(const std::function<int(const platform::THandle& wake)>& wait,
                     int64_t wakeByMs = platform::kNever);

}  // namespace qv::tasklor32
