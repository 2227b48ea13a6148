// A test double of the test-support library: remembers what it is sent.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex g_mx;
std::vector<std::string> g_lines;
uint16_t g_port = 0;
int g_stops = 0;
}  // namespace

extern "C" {

#ifndef PROBEX_WITHOUT_SEND
__attribute__((visibility("default"))) void SendToSocket(const char* line, uint16_t port) {
  std::lock_guard<std::mutex> g(g_mx);
  g_lines.emplace_back(line);
  g_port = port;
}
#endif

__attribute__((visibility("default"))) void StopListening() {
  std::lock_guard<std::mutex> g(g_mx);
  ++g_stops;
}

// For the tests: how many lines came, the last one and its port, and the stops.
__attribute__((visibility("default"))) int ProbexDoubleCount() {
  std::lock_guard<std::mutex> g(g_mx);
  return static_cast<int>(g_lines.size());
}
__attribute__((visibility("default"))) const char* ProbexDoubleLast() {
  std::lock_guard<std::mutex> g(g_mx);
  static std::string last;
  last = g_lines.empty() ? "" : g_lines.back();
  return last.c_str();
}
__attribute__((visibility("default"))) int ProbexDoublePort() { return g_port; }
__attribute__((visibility("default"))) int ProbexDoubleStops() { return g_stops; }
}
