#include "shell/stopguard.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/object/textutils.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "shell/shelllog.h"

namespace qv {

namespace {

// Never freed: the watch may still read it while the process ends.
struct TStopGuard {
  std::atomic<int> BoundMs{0};
  std::atomic<bool> Begun{false};
  std::atomic<int> Status{0};
  platform::TMutex Lock;
  std::string Step GUARDED_BY(Lock) = "the main loop's end";
};
TStopGuard& Guard() {
  static TStopGuard* g = new TStopGuard;
  return *g;
}

// How long the last words may take before the process ends all the same
// (the log's writer or the standard error may be stuck too).
constexpr int kLastWordsMs = 500;

// Logs text (the standard error at once, the log file through its writer)
// and ends the process with status, within kLastWordsMs.
[[noreturn]] void LogAndEnd(const std::string& text, int status) {
  platform::WriteStandardError(text + "\n");
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread([text, done] {
      ShellLogError(0, text);
      done->store(true);
    }).detach();
  } catch (const std::exception&) {
    // No thread: the standard error has it.
  }
  // The log file's writer writes its queue on its own thread: a moment for it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLastWordsMs);
  while (!done->load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  platform::EndProcessNow(status);
}

}  // namespace

// How often the watch of the stop signals looks, and how long a signal may
// wait for the main loop before the watch names that wait as the stop's step.
constexpr int kSignalLookMs = 50;
constexpr int kSignalTakenMs = 500;

void ArmStopBound(int ms) {
  Guard().BoundMs.store(ms);
  // The main loop takes the stop signals, and begins the stop: while it is
  // held (the start-up in a driver's call that does not return, a step of
  // its own stuck in the system) a stop signal would wait for it forever.
  // The watch begins the bound as soon as one waits, whoever takes it.
  try {
    std::thread([] {
      int waitedMs = 0;
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSignalLookMs));
        if (!platform::StopSignalPending()) {
          if (Guard().Begun.load()) return;
          waitedMs = 0;
          continue;
        }
        // A stop under way names its own steps (a signal past its first waits, untaken).
        if (waitedMs == 0 && Guard().Begun.load()) return;
        BeginStop();
        if ((waitedMs += kSignalLookMs) >= kSignalTakenMs) {
          SetStopStep("a stop signal that the main loop, busy, did not take");
          return;
        }
      }
    }).detach();
  } catch (const std::exception& e) {
    ShellLogError(0, std::string("The stop signals cannot be watched: ") + e.what());
  }
}

void BeginStop() {
  TStopGuard& g = Guard();
  const int ms = g.BoundMs.load();
  if (ms <= 0 || g.Begun.exchange(true)) return;
  try {
    std::thread([ms, &g] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::string step;
      {
        platform::TLockGuard l(g.Lock);
        step = g.Step;
      }
      std::string text = FormatText("The stop did not end within %d ms (still at: %s)", ms, step.c_str());
      for (const std::string& left : platform::LeftRunning()) text += "; left running: " + left;
      LogAndEnd(text + "; the process ends now", g.Status.load());
    }).detach();
  } catch (const std::exception& e) {
    ShellLogError(0, std::string("The stop's bound cannot be watched: ") + e.what());
  }
}

void SetStopStep(const std::string& step) {
  platform::TLockGuard l(Guard().Lock);
  Guard().Step = step;
}

void SetStopExitStatus(int status) { Guard().Status.store(status); }

void EndIfThreadsLeftRunning(int status) {
  const std::vector<std::string> left = platform::LeftRunning();
  if (left.empty()) return;
  std::string text = "The stop left threads running";
  for (const std::string& l : left) text += "; " + l;
  LogAndEnd(text + ": the process ends without ending its modules", status);
}

}  // namespace qv
