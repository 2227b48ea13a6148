#pragma once
// Task termination as every catch-all sees it. The task library ends a task by
// throwing tTaskTerminate; it deliberately derives from no standard exception,
// so only catch (...) sees it, and such a handler lets it through:
//
//   try { ... } catch (...) {
//     RethrowIfTaskTerminate();   // first thing in every catch (...)
//     ...
//   }
//
// scripts/check-catch holds every catch (...) of the program to this rule.
// This header is all a module needs for it, whatever its layer.
#include <exception>

namespace qv::tasklor32 {

// The exception with which the library ends a task. When a handler swallows it
// anyway, the next switch point of the task raises it again.
class tTaskTerminate {
 public:
  const char* what() const noexcept { return "tTaskTerminate"; }
};

// The one catch-all helper. Rethrows the exception being handled when it is a
// task termination; otherwise returns with nothing changed: the exception stays
// the one being handled (its error code with it) and errno keeps the value the
// failure left, so the handler can still report either. Outside a handler it
// does nothing.
void RethrowIfTaskTerminate();
bool IsTaskTerminate(const std::exception_ptr& e);

}  // namespace qv::tasklor32

namespace qv {
using tasklor32::RethrowIfTaskTerminate;
using tasklor32::tTaskTerminate;
}  // namespace qv
