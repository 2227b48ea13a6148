#pragma once
// Raising and logging coded errors, without the object model: the narrow
// header for modules that only report (errors.h adds the exception classes,
// the stored parameters, the error state and the log files).
//
//   tErrorDescriptor erNoPrinter{.Code = 2101, .Text = "Printer %s not found", .Area = 1};
//   RaiseCodedError(erNoPrinter, {name});
//   if (NeedProcessForCode(21)) LogFormatted(21, "sent %d bytes", {n});
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/varrec.h"

namespace qv {

// One per message, declared (non-const) in the data of the reporting module.
// Only Occurrences changes at run time (atomically).
struct tErrorDescriptor {
  int32_t Code = 0;
  bool Flag4 = false;        // flag bit 4 of the information record
  bool Flag16 = false;       // flag bit 16 of the information record
  bool SkipOSError = false;  // do not record errno
  std::atomic<uint16_t> Occurrences = 0;  // 0 unlimited; N: N occurrences are logged
  const char* Text = nullptr;  // message form (Format placeholders)
  uint8_t Area = 0;            // error area 0..7
  uint8_t Severity = 0;        // 0 automatic, 1 fatal .. 5 information
};

// Severity the record gets for a descriptor (the automatic rule for 0).
uint8_t DescriptorSeverity(const tErrorDescriptor& d);

// A raise ALWAYS throws (ProcessErrorException, errors.h), whatever the
// descriptor or the ignore lists say: ignoring a code only silences its log line.
[[noreturn]] void RaiseCodedError(tErrorDescriptor& d, TOpenArray args);
[[noreturn]] inline void RaiseCodedError(tErrorDescriptor& d, std::initializer_list<TConstArg> args) {
  std::vector<TVarRec> v = VarRecViews(args);
  RaiseCodedError(d, TOpenArray(v));
}
[[noreturn]] void RaiseCodedErrorNoArgs(tErrorDescriptor& d);
// A report only logs (when the code is to be processed) and never throws,
// for work that goes on after a failure whatever the except lists say.
void ReportCodedError(tErrorDescriptor& d, std::initializer_list<TConstArg> args);

// Log calls never throw into the caller unless the library says to raise
// (a code from 100 on the except list).
void LogMessage(int32_t code, std::string_view text);
void LogFormatted(int32_t code, std::string_view format, TOpenArray args);
inline void LogFormatted(int32_t code, std::string_view format, std::initializer_list<TConstArg> args) {
  std::vector<TVarRec> v = VarRecViews(args);
  LogFormatted(code, format, TOpenArray(v));
}

// A warning of a log area: what the operator is to act on though nothing
// failed. In the log file at warning level ("<area> WARNING: <text>"), and
// shown where the program shows its warnings (the warning sink: stderr, the
// status screen). Never throws.
void LogWarning(int32_t area, const std::string& text);
// Who shows the warnings of LogWarning besides the log file: set once by the
// program (nullptr: nobody); answers the previous one.
using TWarningSink = std::function<void(int32_t area, const std::string& text)>;
TWarningSink SetWarningSink(TWarningSink sink);

bool NeedProcessForCode(int32_t code);

// Protocol levels: bracket a guarded step, leave on every path, report its
// failure after leaving. TProtocolStackGuard does the bracketing.
//
// Most levels see no error at all, so entering one costs a counter: the
// level is opened in the error library only once something there could tell
// it apart, that is when an error is processed or the thread's error state is
// read or written while it is open (the library then opens it exactly as it
// would have on entry, as nothing changed in between). A level is put off
// only where opening and closing it with nothing in between would leave the
// library's state as it was: inside a level the library holds, or while the
// thread's chain of causes is empty.
namespace detail {
struct TProtocolLevels {
  uint32_t Pending = 0;     // innermost levels entered, not yet opened in the library
  uint32_t Opened = 0;      // levels this thread opened in the library
  bool ChainEmpty = false;  // the library's chain is known to be empty
};
extern constinit thread_local TProtocolLevels tProtocolLevels;
void EnterProtocolStackSlow();
void LeaveProtocolStackSlow();
}  // namespace detail

inline void EnterProtocolStack() {
  detail::TProtocolLevels& s = detail::tProtocolLevels;
  if (s.Opened != 0 || s.ChainEmpty) ++s.Pending;
  else detail::EnterProtocolStackSlow();
}
inline void LeaveProtocolStack() {
  detail::TProtocolLevels& s = detail::tProtocolLevels;
  if (s.Pending != 0) --s.Pending;
  else detail::LeaveProtocolStackSlow();
}
class TProtocolStackGuard {
 public:
  TProtocolStackGuard() { EnterProtocolStack(); }
  ~TProtocolStackGuard() { LeaveProtocolStack(); }
  TProtocolStackGuard(const TProtocolStackGuard&) = delete;
  TProtocolStackGuard& operator=(const TProtocolStackGuard&) = delete;
};

void IgnoreError(int32_t code);
void IgnoreErrors(std::span<const int32_t> codes);
inline void IgnoreErrors(std::initializer_list<int32_t> codes) { IgnoreErrors(std::span(codes.begin(), codes.size())); }
void ExceptErrors(std::span<const int32_t> codes);
inline void ExceptErrors(std::initializer_list<int32_t> codes) { ExceptErrors(std::span(codes.begin(), codes.size())); }
void ExceptError(int32_t code);

}  // namespace qv
