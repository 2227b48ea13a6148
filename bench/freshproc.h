// Parts of a benchmark run in a new process of this same program: a first
// load is measured as the program's start-up meets it (a heap that has
// never grown, caches that hold nothing of the process yet), and so is its
// anchor, each in a process of its own, in alternating order.
//
// A job registers under a name; RunFresh starts this program again with
// "--qv-fresh=<name>" and its arguments, and the child prints each figure of
// the job as a line "qv-figure <name> <value>", which RunFresh collects.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qv::bench {

using TFigures = std::map<std::string, double>;
using TFreshJob = std::function<void(const std::vector<std::string>& args, TFigures& figures)>;

// Registers a job; answers true so that a file can register from a
// namespace-scope constant.
bool RegisterFreshJob(const std::string& name, TFreshJob job);

// Runs the job in a new process; false (with the reason) when the process
// could not run it.
bool RunFresh(const std::string& name, const std::vector<std::string>& args, TFigures& figures, std::string& why);

// One round of a side-by-side benchmark: the subject's job and the anchor's,
// each in a process of its own, the subject first in even rounds; false
// (with the reason) when either could not run.
bool RunFreshPair(const std::string& subject, const std::string& anchor, const std::vector<std::string>& args,
                  int round, TFigures& subjectFigures, TFigures& anchorFigures, std::string& why);

// A first load against its anchor over a benchmark's rounds: each job
// reports its time ("s"), and the load its heap ("heap_mb") and both their
// resident memory ("rss_mb"). Add sets the iteration's time to the load's;
// Report gives each side's time, "ratio" (load over anchor), "heap_mb",
// "rss_mb" and "raw_rss_mb" of the last round.
struct TFreshLoadTally {
  double LoadSeconds = 0, RawSeconds = 0;
  TFigures LastLoad, LastRaw;
  void Add(benchmark::State& state, const TFigures& load, const TFigures& raw);
  void Report(benchmark::State& state);
};

// main's first step: runs the job argv names and answers its exit code, or
// -1 when argv names none (the benchmarks run).
int RunFreshJobOf(int argc, char** argv);

}  // namespace qv::bench
