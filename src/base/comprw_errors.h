#pragma once
// Failures of the net stream writer, reader and property masks.
#include <stdexcept>
#include <string>

#include "base/raise_pending.h"

namespace qv {

// The platform's stream read error: a malformed, truncated or hostile stream.
class ENetReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The platform's stream write error ("Stream write error", "Sort collection
// writing error. Level changed.").
class ENetWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An internal consistency failure of the stream module (a structure that
// does not match while walking it, a name longer than 255 characters). It is
// an exception, never an abort: the input may come from outside.
class ENetAssertion : public std::logic_error {
 public:
  explicit ENetAssertion(const std::string& what)
      : std::logic_error("Assertion failed: " + what + " (STANDART/comprw)") {}
};

// Coded errors of this module: 322 bad enum value (logged), 323 property
// writing, 324 sorted collection writing, 335 cannot create object, 336
// illegal select string, 337 cannot create item (logged), 339 items of one
// type, 340 property reading.
[[noreturn]] inline void RaiseNetCoded(int code, const std::string& text) {
  RaisePending(code, text);
}

}  // namespace qv
