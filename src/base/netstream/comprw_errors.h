#pragma once
// Failures of the net stream writer, reader and property masks.
#include <stdexcept>
#include <exception>
#include <string>
#include <vector>

#include "base/errors/raise_pending.h"
#include "base/object/assertion.h"
#include "base/object/sysutils.h"

namespace qv {

// The platform's stream errors: a malformed, truncated or hostile stream is
// a read error; "Stream write error" and "Sort collection writing error.
// Level changed." are write errors.
using ENetReadError = EReadError;
using ENetWriteError = EWriteError;

// An internal consistency failure of the stream module (a structure that
// does not match while walking it, a name longer than 255 characters): an
// assertion failure, which is an exception, never an abort, as the input
// may come from outside.
using ENetAssertion = EAssertionFailed;
#define QV_NET_ASSERT_FAIL(text) ::qv::AssertionFailed((text), "STANDART/comprw", __LINE__)

// The log area of the writer's and reader's trace lines, switched off when
// the module initialises.
constexpr int32_t kNetTraceArea = 18;

// Coded errors of this module: 322 bad enum value (logged), 323 property
// writing, 324 sorted collection writing, 335 cannot create object, 336
// illegal select string, 337 cannot create item (logged), 339 items of one
// type, 340 property reading.
[[noreturn]] inline void RaiseNetCoded(int code, const std::string& text) {
  RaisePending(code, text);
}

// Raises a coded error that reports the exception being handled as its
// cause (call inside a catch block; the error library keeps the chain): 323 around a failed property, 324
// around a failed collection item.
[[noreturn]] inline void RaiseNetCodedNested(int code, const std::string& text) { RaisePending(code, text); }

// The codes of a coded error and its causes, outermost first.
std::vector<int> CodedErrorChain(const std::exception& e);

}  // namespace qv
