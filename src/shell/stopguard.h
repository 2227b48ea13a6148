#pragma once
// The bound of the program's stop. Once a stop begins (a stop signal, the
// shutdown request, the service stop, the end of the main loop) the process
// ends within kStopBoundMs whatever is still in flight: every wait of the
// stop has a bound of its own, and should their sum still pass this one
// (a step stuck in the system), the process logs the step it was at and
// ends at once, without ending its modules, which a thread still running
// may be using.
#include <string>

namespace qv {

inline constexpr int kStopBoundMs = 8000;

// Arms the bound (the program does, once; the shell's parts in tests run
// without it): before, BeginStop does nothing.
void ArmStopBound(int ms = kStopBoundMs);
// The stop begins: the bound counts from the first call, from any thread.
void BeginStop();
// The step of the stop under way, named in the log of a stop that passes
// its bound.
void SetStopStep(const std::string& step);
// The status a stop that passes its bound ends the process with (0 unless set).
void SetStopExitStatus(int status);
// At the end of the stop: when a bounded wait left threads running
// (platform::LeftRunning), logs them and ends the process with status
// without ending its modules; else returns.
void EndIfThreadsLeftRunning(int status);

}  // namespace qv
