#pragma once
// The dispatcher of incoming remote calls: the kernel hands every call it
// receives to one, and the process's registry of server functions
// (kernel/modvane.h) is the usual one. The kernel reaches that registry only
// through this header, so that the registry, which calls the kernel, and the
// kernel do not include each other.
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/text/varrecut.h"

namespace qv::kestrix {

// What a served function leaves to be done once its answer has reached the
// caller's connection (TCallContext::OnAnswerSent).
using TAnswerSentProc = std::function<void()>;

// Who made the call being served, as the kernel knows it: handlers and the
// registry's right check take it from here, never from the call's arguments
// and never from the thread that serves it.
struct TCallContext {
  // The calling station's name as it authenticated (upper case); empty for a
  // call made inside this program, which holds every right.
  std::string Station;
  // The station's user number in the kernel's configuration (0: none).
  int32_t UserId = 0;
  // The rights the kernel's configuration grants the station (nullptr: none),
  // right numbers as text, "*" for all. Valid while the call is served.
  const std::set<std::string>* Rights = nullptr;
  // The call comes from this program itself (no station, or our own name).
  bool Own = true;
  // When the caller stops waiting, on the real clock (platform::RealNowMs);
  // platform::kNever when it waits without limit.
  int64_t Deadline = INT64_MAX;
  // The time-out the caller gave its call, as it sent it (0: the default;
  // all bits set: without limit).
  uint32_t TimeoutMs = 0;
  // The connection the call came on has ended while the call is served
  // (nullptr: a call made inside this program). Valid while it is served.
  const std::atomic<bool>* Closed = nullptr;
  // Where the kernel keeps what runs once the call's answer has been sent
  // (OnAnswerSent); nullptr when nothing sends it (a handler called
  // directly). Valid while the call is served.
  TAnswerSentProc* AnswerSent = nullptr;
  // The call's arguments as the kernel read them, its own: a handler may
  // take a large text out of them (TArrayOfConst::TakeText) instead of
  // copying it, when this is the array it was given. nullptr for a call
  // made directly. Valid while the call is served.
  TArrayOfConst* Args = nullptr;

  // Whether the caller has gone: nobody waits for the answer any more.
  bool CallerGone() const { return Closed && Closed->load(std::memory_order_relaxed); }

  // Has proc run once the call's answer, its results, has been written
  // whole to the caller's connection: for what must not happen before the
  // caller can have the answer, such as dropping what the answer hands
  // over. Never when the call fails (the handler raises, its results cannot
  // be encoded or exceed a frame), when the answer cannot be written or the
  // caller is gone: then proc is dropped unrun. It runs on the thread that
  // writes the connection, which may be another call's, so it is short and
  // takes no lock that is held around a kernel call. Several run in the
  // order given. Without AnswerSent nothing runs it.
  void OnAnswerSent(TAnswerSentProc proc) const;

  // Whether the caller holds the right (0: no right needed).
  bool HasRight(int32_t right) const;
};

// Whether a set of configured rights grants a right: "*" or its number.
bool RightGranted(const std::set<std::string>* rights, int32_t right);

class IServerDispatcher {
 public:
  virtual ~IServerDispatcher() = default;
  // A tagged-value call of kind 4, or of kind 6 (a function's second handler).
  virtual void CallVarRec(const TCallContext& ctx, const std::string& function, int32_t kind,
                          const TArrayOfConst& args, TArrayOfConst& results) = 0;
  virtual void CallRaw(const TCallContext& ctx, const std::string& function, std::string_view in,
                       std::string& out) = 0;
  // True for a function that returns at once and calls no other station:
  // the kernel runs it on the connection's reader instead of a worker.
  // The name is viewed in the call's body as it came.
  virtual bool IsQuick(std::string_view function, int32_t kind) { return false; }
  // Whether a handler of the kind is registered under the name. The kernel
  // asks it for kind 6 before it reads the objects a kind-4 caller sent as
  // its pre-filled results: a function with a kind-6 handler gives the
  // objects they are read into.
  virtual bool HasFunction(const std::string& function, int32_t kind) { return false; }
};

}  // namespace qv::kestrix

namespace qv::modvane {

// The process's registry of server functions as a dispatcher (defined in
// kernel/modvane.cpp): the kernel's dispatcher unless its options name another.
kestrix::IServerDispatcher& ProcessDispatcher();

}  // namespace qv::modvane
