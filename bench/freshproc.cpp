/*
 * Lets one executable act as both the parent that measures and the child that is measured. The
 * parent starts its own image again with a pipe as the child's standard output; in the child, main
 * finds the switch before Google Benchmark starts, runs the registered job and prints its figures.
 * The parent parses those lines back into a map, which the tally sums over the rounds. Jobs must
 * be registered before main runs, since the child looks them up at once.
 */
#include "freshproc.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

extern char** environ;

namespace qv::bench {

namespace {
namespace freshproc {

constexpr const char* kSwitch = "--qv-fresh=";
constexpr const char* kFigure = "qv-figure ";

// The function-local static is built on first use, so namespace-scope constants in other source
// files can register whatever their initialization order.
std::map<std::string, TFreshJob>& Jobs() {
  static std::map<std::string, TFreshJob> jobs;
  return jobs;
}

}  // namespace freshproc
}  // namespace

bool RegisterFreshJob(const std::string& name, TFreshJob job) {
  freshproc::Jobs()[name] = std::move(job);
  return true;
}

bool RunFresh(const std::string& name, const std::vector<std::string>& args, TFigures& figures, std::string& why) {
  figures.clear();
  int out[2];
  if (::pipe(out) != 0) {
    why = "no pipe";
    return false;
  }
  std::vector<std::string> words{"/proc/self/exe", freshproc::kSwitch + name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must not change until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = 0;
  // The child gets this process's CPUs (taskset) by inheritance.
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    why = std::string("cannot start: ") + std::strerror(rc);
    return false;
  }
  std::string text;
  char buf[4096];
  // Reading ends only when no write end is open, hence the parent's close above. Draining before
  // waitpid lets a child that prints more than the pipe holds finish.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Other output of the job is skipped; "qv-figure s 0.25" stores 0.25 under "s".
    if (line.rfind(freshproc::kFigure, 0) != 0) continue;
    std::istringstream f(line.substr(std::strlen(freshproc::kFigure)));
    std::string key;
    double value = 0;
    if (f >> key >> value) figures[key] = value;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "the job " + name + " failed: " + text.substr(0, 200);
    return false;
  }
  return true;
}

bool RunFreshPair(const std::string& subject, const std::string& anchor, const std::vector<std::string>& args,
                  int round, TFigures& subjectFigures, TFigures& anchorFigures, std::string& why) {
  for (int side = 0; side < 2; ++side) {
    // Round 0 runs subject then anchor, round 1 anchor then subject.
    const bool isSubject = (side + round) % 2 == 0;
    if (!RunFresh(isSubject ? subject : anchor, args, isSubject ? subjectFigures : anchorFigures, why)) return false;
  }
  return true;
}

void TFreshLoadTally::Add(benchmark::State& state, const TFigures& load, const TFigures& raw) {
  LastLoad = load;
  LastRaw = raw;
  // operator[] makes a figure the job did not report count as 0.
  LoadSeconds += LastLoad["s"];
  RawSeconds += LastRaw["s"];
  state.SetIterationTime(LastLoad["s"]);
}

void TFreshLoadTally::Report(benchmark::State& state) {
  const double n = double(state.iterations());
  state.counters["load_ms"] = LoadSeconds / n * 1e3;
  state.counters["raw_ms"] = RawSeconds / n * 1e3;
  state.counters["ratio"] = RawSeconds > 0 ? LoadSeconds / RawSeconds : 0;
  state.counters["heap_mb"] = LastLoad["heap_mb"];
  state.counters["rss_mb"] = LastLoad["rss_mb"];
  state.counters["raw_rss_mb"] = LastRaw["rss_mb"];
}

int RunFreshJobOf(int argc, char** argv) {
  // -1 stays apart from the exit codes 0, 1 and 2, so main can test for rc >= 0.
  if (argc < 2 || std::strncmp(argv[1], freshproc::kSwitch, std::strlen(freshproc::kSwitch)) != 0) return -1;
  const std::string name = argv[1] + std::strlen(freshproc::kSwitch);
  auto it = freshproc::Jobs().find(name);
  if (it == freshproc::Jobs().end()) {
    std::printf("no job %s\n", name.c_str());
    return 2;
  }
  TFigures figures;
  try {
    it->second(std::vector<std::string>(argv + 2, argv + argc), figures);
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  // 17 significant digits bring a double back unchanged from text.
  for (const auto& [key, value] : figures) std::printf("%s%s %.17g\n", freshproc::kFigure, key.c_str(), value);
  std::fflush(stdout);
  return 0;
}

}  // namespace qv::bench

// The benchmarks' main: a fresh job when the arguments name one, else the
// usual Google Benchmark run.
int main(int argc, char** argv) {
  if (int rc = qv::bench::RunFreshJobOf(argc, argv); rc >= 0) return rc;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
