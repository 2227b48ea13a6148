// Cost of handing the baton between tasks and of a signal round trip.
#include <benchmark/benchmark.h>

#include "base/tasks/tasks.h"

namespace {
namespace tasks_bench {

// Measures one SwitchTasks call while a partner task does nothing but switch back. The partner
// holds stop by reference, so it is told to end and TerminateAll is called before stop goes out of
// scope.
void BM_SwitchTasksWithOneOtherTask(benchmark::State& state) {
  std::atomic<bool> stop{false};
  qv::NewTask(
      [&](void*) {
        while (!stop) qv::SwitchTasks();
      },
      32764, true, "bench partner", nullptr);
  for (auto _ : state) qv::SwitchTasks();
  stop = true;
  qv::TerminateAll();
}
BENCHMARK(BM_SwitchTasksWithOneOtherTask);

// The echo task answers each signal 100 with a 101, so every iteration covers two sends and two
// waits.
void BM_SignalRoundTrip(benchmark::State& state) {
  int32_t echo = qv::NewTask(
      [](void*) {
        qv::TSignalRec r;
        while (qv::WaitSignal(100, r, -1)) qv::SendSignal(0, 101, 0, 0, 0);
      },
      32764, true, "bench echo", nullptr);
  qv::TSignalRec r;
  for (auto _ : state) {
    qv::SendSignal(echo, 100, 0, 0, 0);
    qv::WaitSignal(101, r, -1);
  }
  qv::TerminateAll();
}
BENCHMARK(BM_SignalRoundTrip);

}  // namespace tasks_bench
}  // namespace
