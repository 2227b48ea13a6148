// Reading a large job data (the data of a graphic layout: 50,000 order lines
// of five fields) into a data source, against raw sqlite3 reading the same
// rows from an in-memory table into the same values in the same run: both
// sides are timed in turn within every iteration and the ratio printed
// (x_sqlite above 1 means faster than SQLite). And the memory a 16 MiB job
// holds once read, per byte of the job.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "printdoc/data/pddb.h"

namespace qv::printdoc {
namespace {
namespace pddb_bench {

constexpr int kRows = 50000;

std::string Name(int r) { return "Dish " + std::to_string(r % 997) + (r % 3 ? " with sauce" : ""); }

// A job data of order lines (five fields; about 37 bytes a line in the
// stream), or with smallest set of values that take one byte each, eight a
// record: the most values a job of its size can announce.
std::string JobData(int rows, bool smallest = false) {
  TPDDataSource src;
  src.SetName("Job");
  auto ds = std::make_unique<TPDDataSet>();
  ds->SetName("Lines");
  if (smallest) {
    for (int f = 0; f < 8; ++f) ds->FieldDefs()->Add(vtInteger, "F" + std::to_string(f));
  } else {
    ds->FieldDefs()->Add(vtInteger, "Ident");
    ds->FieldDefs()->Add(vtString, "Name");
    ds->FieldDefs()->Add(vtFrac, "Price");
    ds->FieldDefs()->Add(vtInteger, "Qty");
    ds->FieldDefs()->Add(vtBoolean, "Void");
  }
  ds->SetRawRecCount(rows);
  ds->SetStreamVersion(1);
  for (int r = 0; r < rows; ++r) {
    if (smallest) {
      const VarType none;  // the kind byte alone
      for (int f = 0; f < 8; ++f) ds->SetValue(r, f, none);
      continue;
    }
    ds->SetValue(r, 0, VarType::Integer(100000 + r));
    ds->SetValue(r, 1, VarType::Str(Name(r)));
    ds->SetValue(r, 2, VarType::Frac(int64_t(r % 5000) * 10000));
    ds->SetValue(r, 3, VarType::Integer(r % 7 + 1));
    ds->SetValue(r, 4, VarType::Boolean(r % 11 == 0));
  }
  src.AddDataSet(std::move(ds));
  return src.SaveToString();
}

class TSqliteRows {
 public:
  TSqliteRows() {
    sqlite3_open(":memory:", &db_);
    sqlite3_exec(db_, "CREATE TABLE lines(ident INTEGER, name TEXT, price INTEGER, qty INTEGER, void INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO lines VALUES(?,?,?,?,?)", -1, &ins, nullptr);
    for (int r = 0; r < kRows; ++r) {
      std::string name = Name(r);
      sqlite3_bind_int64(ins, 1, 100000 + r);
      sqlite3_bind_text(ins, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(ins, 3, int64_t(r % 5000) * 10000);
      sqlite3_bind_int64(ins, 4, r % 7 + 1);
      sqlite3_bind_int64(ins, 5, r % 11 == 0);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "SELECT ident, name, price, qty, void FROM lines", -1, &sel_, nullptr);
  }
  ~TSqliteRows() {
    sqlite3_finalize(sel_);
    sqlite3_close(db_);
  }
  // Every row into typed values, as the data set holds them.
  size_t Read(std::vector<VarType>& out) {
    out.clear();
    out.reserve(size_t(kRows) * 5);
    sqlite3_reset(sel_);
    while (sqlite3_step(sel_) == SQLITE_ROW) {
      out.push_back(VarType::Integer(sqlite3_column_int64(sel_, 0)));
      out.push_back(VarType::Str(std::string(reinterpret_cast<const char*>(sqlite3_column_text(sel_, 1)),
                                             size_t(sqlite3_column_bytes(sel_, 1)))));
      out.push_back(VarType::Frac(sqlite3_column_int64(sel_, 2)));
      out.push_back(VarType::Integer(sqlite3_column_int64(sel_, 3)));
      out.push_back(VarType::Boolean(sqlite3_column_int64(sel_, 4) != 0));
    }
    return out.size() / 5;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* sel_ = nullptr;
};

void BM_ReadJobDataVsSqlite(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string bytes = JobData(kRows);
  TSqliteRows anchor;
  std::vector<VarType> rows;
  {
    TPDDataSource check;
    check.LoadFromString(bytes);
    if (check.DataSet(0)->RawRecCount() != kRows || anchor.Read(rows) != size_t(kRows) ||
        check.DataSet(0)->GetValue(kRows - 1, 1).Text != rows[rows.size() - 4].Text ||
        rows[rows.size() - 4].Text != Name(kRows - 1)) {
      state.SkipWithError("the two sides read different rows");
      return;
    }
  }
  double oursSec = 0, anchorSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    TPDDataSource src;
    src.LoadFromString(bytes);
    benchmark::DoNotOptimize(src.DataSet(0));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(anchor.Read(rows));
    auto t2 = Clock::now();
    oursSec += std::chrono::duration<double>(t1 - t0).count();
    anchorSec += std::chrono::duration<double>(t2 - t1).count();
  }
  double n = double(state.iterations()) * kRows;
  state.counters["ours_rows_s"] = n / oursSec;
  state.counters["sqlite_rows_s"] = n / anchorSec;
  state.counters["x_sqlite"] = anchorSec / oursSec;
  state.counters["job_bytes"] = double(bytes.size());
}
BENCHMARK(BM_ReadJobDataVsSqlite)->Unit(benchmark::kMillisecond);

// ---- the memory a job costs

constexpr size_t kJobBytes = 16u << 20;

// A job data of about 16 MiB.
std::string SixteenMiBJob(bool smallest) { return JobData(int(kJobBytes / (smallest ? 8 : 37)), smallest); }

// A figure of the process in bytes from /proc/self/status ("VmRSS:", "VmHWM:").
int64_t StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key))) * 1024;
  return 0;
}

struct TJobMemory {
  double Held = 0;  // resident memory the loaded job holds, per job byte
  double Peak = 0;  // the most resident memory while it loads, per job byte
};

// Loads the job in a child process of its own, so that neither the memory
// earlier runs freed nor their peak counts: the resident memory before the
// load is the anchor (the job's own bytes are in it already).
TJobMemory MeasureLoad(const std::string& bytes) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const int64_t before = StatusBytes("VmRSS:");
    TJobMemory m;
    {
      TPDDataSource src;
      src.LoadFromString(bytes);
      m.Held = double(StatusBytes("VmRSS:") - before) / double(bytes.size());
      m.Peak = double(StatusBytes("VmHWM:") - before) / double(bytes.size());
    }
    ssize_t n = write(fds[1], &m, sizeof m);
    _exit(n == ssize_t(sizeof m) ? 0 : 1);
  }
  close(fds[1]);
  TJobMemory m;
  if (read(fds[0], &m, sizeof m) != ssize_t(sizeof m)) m = {};
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return m;
}

// Resident memory per byte of a 16 MiB job read into a data source: the
// job's own size is the anchor (1.0 would hold nothing but the job).
void BM_JobDataMemoryPerJobByte(benchmark::State& state) {
  const bool smallest = state.range(0) != 0;
  const std::string bytes = SixteenMiBJob(smallest);
  TJobMemory m;
  for (auto _ : state) {
    m = MeasureLoad(bytes);
    if (m.Peak == 0) state.SkipWithError("the measuring process failed");
  }
  state.SetLabel(smallest ? "one-byte values" : "order lines");
  state.counters["job_mb"] = double(bytes.size()) / (1 << 20);
  state.counters["held_per_job_byte"] = m.Held;
  state.counters["peak_per_job_byte"] = m.Peak;
}
BENCHMARK(BM_JobDataMemoryPerJobByte)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace pddb_bench
}  // namespace
}  // namespace qv::printdoc
