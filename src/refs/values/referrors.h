#pragma once
// Reports of the reference-data framework. Refusals (locks, rights, "not
// found", "was deleted", time-outs) always throw, whatever the error library's
// ignore lists say: ignoring a code only silences its log line. Warnings are
// logged and the work goes on.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/errors/errors.h"
#include "base/object/sysutils.h"

namespace qv {

// Failures of the framework that carry no code of their own (or carry the
// text of the error reported last).
QV_EXCEPTION_CLASS(EBaseReferentException, Exception)

// A wait given up because the reference manager stops. It unwinds the caller
// like any exception, but is never logged or shown: catch it where the stop
// is handled, or let it end the task.
QV_EXCEPTION_CLASS(ERefAbortSilently, Exception)

// Reports code with text and throws ProcessErrorException, always.
[[noreturn]] void RaiseRefError(int32_t code, const char* text, std::initializer_list<TConstArg> args);
// Reports code with text into the error log; never throws.
void LogRefError(int32_t code, const char* text, std::initializer_list<TConstArg> args);
// Class name and message of the exception being handled (call inside a
// catch block; it only looks, the caller decides what to do with it).
void DescribeCurrentException(std::string& cls, std::string& msg);
// A line of a log area (0..99), formatted only when the area is on.
void LogRefArea(int32_t area, const char* text, std::initializer_list<TConstArg> args);

// The 45 codes that the reference manager marks as raising when it starts.
extern const int32_t kRefExceptCodes[45];

// Three-way comparison of two idents (never a subtraction).
inline int CompareIdents(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The "no item" ident; messages show it as "<IllegalID>".
constexpr int32_t IllegalID = INT32_MIN;

// Debug builds check that reference data is touched on the task thread.
void AssertTaskThread(const char* where);

}  // namespace qv
