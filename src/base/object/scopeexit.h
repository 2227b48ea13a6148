#pragma once
// A guard that runs a function when it goes out of scope, also when the
// scope is left by an exception: for putting writer and reader state back.
#include <utility>

namespace qv {

template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : FFn(std::move(f)) {}
  ~TScopeExit() { FFn(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F FFn;
};

}  // namespace qv
