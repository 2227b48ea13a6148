#pragma once
// The memory the XML requests in flight may take together, over every
// entry point at once ("[Config] XmlMaxRequestsMemoryMB"): one request
// costs at most five times its body whatever its encoding, the request log
// on, so several large ones at once would add up to what the station has
// not got. Each request takes its share of the budget as soon as its size
// is known (the HTTP header's Content-Length, a chunked body as it grows, a
// station's call as it arrives) and gives it back once its answer is
// written; a request that finds no room waits for it, in the order the
// requests came, for a bounded time.
//
// A small request (a body of at most kXmlSmallRequestBody: what a station
// sends day to day) never waits behind large ones, and the large ones
// never take the last sixteenth of the budget, which is kept for the small
// ones: large requests whose clients hold their room and stall their
// bodies delay the other large ones, never the small ones.
#include <cstdint>
#include <functional>
#include <string>

namespace qv {

// What one request counts against the budget: this many times its body.
constexpr int64_t kXmlRequestCostFactor = 5;
// The default budget: two requests of 60 MiB over HTTPS at once, a third
// waits (of the largest body, 64 MiB, one at a time).
constexpr int64_t kDefaultXmlMaxRequestsMemory = 640LL << 20;
// A body of at most this many bytes is a small request's.
constexpr int64_t kXmlSmallRequestBody = 64LL << 10;
// The part of the budget kept for small requests: limit / this.
constexpr int64_t kXmlSmallRequestsShare = 16;
// How long a request waits for room before it is refused: longer than a
// body the server holds room for may take to come (kHTTPKeepAliveTimeoutMs),
// so that a client that stalls its body delays the others, never refuses them.
constexpr int kXmlBudgetWaitMs = 90000;

// The budget of every request from now on (the module start; tests); at
// least 1. What requests hold stays theirs.
void SetXmlMaxRequestsMemory(int64_t bytes);
int64_t XmlMaxRequestsMemory();
// What the requests in flight hold now.
int64_t XmlRequestsMemoryInUse();
// What the large requests in flight may take together: the budget less the
// part kept for the small ones.
int64_t XmlLargeRequestsMemory();

enum class TXmlBudgetResult {
  Taken,     // the room is the share's
  TooLarge,  // more than the budget's part it may take: it never fits
  Busy,      // no room came within the wait
  Stopped,   // the program is stopping, or the caller's own end came
};

// One request's share of the budget, given back when it goes.
class TXmlBudgetShare {
 public:
  TXmlBudgetShare() = default;
  ~TXmlBudgetShare();
  TXmlBudgetShare(TXmlBudgetShare&& other) noexcept;
  TXmlBudgetShare& operator=(TXmlBudgetShare&& other) noexcept;
  TXmlBudgetShare(const TXmlBudgetShare&) = delete;
  TXmlBudgetShare& operator=(const TXmlBudgetShare&) = delete;

  // Takes bytes more. A share that holds nothing yet waits behind the
  // large requests that came before it; one that holds some (a body that
  // grows) goes first, as what it holds comes back only once it ends; a
  // small one (at most kXmlRequestCostFactor * kXmlSmallRequestBody in all)
  // waits behind nobody, for room alone. A share past that size counts as
  // large, what it held before too, and may take only XmlLargeRequestsMemory
  // with the other large ones. The wait lasts at most waitMs and ends at a
  // stop of the program (as the XML API's stop checks see it) or when
  // ending answers true; on any refusal the share keeps what it held.
  TXmlBudgetResult Grow(int64_t bytes, int waitMs, const std::function<bool()>& ending = {});
  int64_t Bytes() const { return FBytes; }
  // Gives everything back now.
  void Release();

 private:
  int64_t FBytes = 0;
  // What it holds counts as a small request's.
  bool FSmall = false;
};

// The refusal's text for a request of bytes, naming the setting.
std::string XmlBudgetRefusalText(TXmlBudgetResult result, int64_t bytes);

}  // namespace qv
