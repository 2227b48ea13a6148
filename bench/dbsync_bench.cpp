// Journals kept as rows of the replication's storage file: writing and
// reading 1,000 journals of 64 KiB through the storage against the same
// blobs written and read with raw sqlite3 calls, one transaction each, with
// the same journal settings (WAL, synchronous=NORMAL). "ratio": storage time
// over raw time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/object/streams.h"
#include "sync/dbsync/dbsyncsqlite.h"
#include "inturn.h"

namespace qv {
namespace {
namespace dbsync_bench {

namespace fs = std::filesystem;
using BenchClock = std::chrono::steady_clock;
using bench::InTurn;

// Measures how much the storage layer adds to plain SQLite when whole journals are stored and
// fetched by number. Each side starts on a new database file, writes journals 1 to kJournals, then
// reads them back in the same order, and answers a pair of write and read seconds. Both sides
// share one constant payload and copy each journal read into a buffer of the same size. The
// benchmark runs both phases whatever its argument is; the argument only picks which half of the
// pairs is reported.
constexpr int kJournals = 1000;
constexpr int kJournalBytes = 64 * 1024;

std::string JournalBenchFile(const std::string& name) {
  // The counter gives each call a new name, even for the same suffix, so an iteration never opens
  // a database left by the one before.
  static int serial = 0;
  return (fs::temp_directory_path() /
          ("qvdbsync_bench_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + "_" + name))
      .string();
}

const std::string& JournalBytes() {
  static const std::string bytes = [] {
    std::string b(kJournalBytes, '\0');
    // The product alone would repeat every 256 bytes; the shifted term changes the pattern every
    // 128. Byte 1 is 131, and byte 128 is 129: the low byte of 128 * 131 is 128, and 128 >> 7
    // flips its last bit.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 131) ^ (i >> 7));
    return b;
  }();
  return bytes;
}

void MustRaw(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(PlainSQLite().sqlite3_errmsg()(db));
}

double Seconds(BenchClock::time_point t0) { return std::chrono::duration<double>(BenchClock::now() - t0).count(); }

// The anchor: writes (then reads) the journals with raw calls; answers the
// write and the read time.
std::pair<double, double> RawJournals(const std::string& file) {
  TSQLite3Library& L = PlainSQLite();
  sqlite3* db = nullptr;
  MustRaw(L.sqlite3_open()(file.c_str(), &db), db);
  MustRaw(L.sqlite3_exec()(db,
                           "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE J (ID INTEGER PRIMARY "
                           "KEY, FILEDATA BLOB, FILLING INTEGER, ACCESSDT REAL, incoming INTEGER NOT NULL DEFAULT 0)",
                           nullptr, nullptr, nullptr),
          db);
  sqlite3_stmt* ins = nullptr;
  MustRaw(L.sqlite3_prepare_v2()(db, "INSERT OR REPLACE INTO J (ID, FILEDATA, FILLING, ACCESSDT, incoming) "
                                     "VALUES (?, ?, 0, 46000, 1)",
                                 -1, &ins, nullptr),
          db);
  const std::string& bytes = JournalBytes();
  auto t0 = BenchClock::now();
  for (int n = 1; n <= kJournals; ++n) {
    // One explicit transaction per journal, so that the write time holds kJournals commits and not
    // a single large one.
    MustRaw(L.sqlite3_exec()(db, "BEGIN", nullptr, nullptr, nullptr), db);
    L.sqlite3_bind_int64()(ins, 1, n);
    // SQLITE_STATIC spares a copy of 64 KiB per row; it is allowed because the payload is a
    // function static that outlives the statement.
    L.sqlite3_bind_blob()(ins, 2, bytes.data(), kJournalBytes, SQLITE_STATIC);
    MustRaw(L.sqlite3_step()(ins), db);
    L.sqlite3_reset()(ins);
    MustRaw(L.sqlite3_exec()(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  const double write = Seconds(t0);
  L.sqlite3_finalize()(ins);
  sqlite3_stmt* sel = nullptr;
  MustRaw(L.sqlite3_prepare_v2()(db, "SELECT FILEDATA FROM J WHERE ID=? AND incoming=1", -1, &sel, nullptr), db);
  std::vector<char> buffer(kJournalBytes);
  t0 = BenchClock::now();
  for (int n = 1; n <= kJournals; ++n) {
    L.sqlite3_bind_int64()(sel, 1, n);
    MustRaw(L.sqlite3_step()(sel), db);
    // The blob pointer dies with the reset below, so the bytes are copied out first. They fit the
    // buffer because each row was written with exactly kJournalBytes.
    std::memcpy(buffer.data(), L.sqlite3_column_blob()(sel, 0), static_cast<size_t>(L.sqlite3_column_bytes()(sel, 0)));
    L.sqlite3_reset()(sel);
  }
  const double read = Seconds(t0);
  benchmark::DoNotOptimize(buffer.data());
  L.sqlite3_finalize()(sel);
  L.sqlite3_close()(db);
  return {write, read};
}

std::pair<double, double> StorageJournals(const std::string& file) {
  TIntfPtr<IDBSyncStorageDB> db = GetStorageDB(file, file, "incoming");
  // Declared after db, so the storage is released before this function's own reference to the
  // database.
  TIntfPtr<IDBSyncSimpleStorage> owned(new tDBSyncSQLiteStorage(db, "incoming", true));
  IDBSyncSimpleStorage& storage = *owned;
  const std::string& bytes = JournalBytes();
  auto t0 = BenchClock::now();
  for (int n = 1; n <= kJournals; ++n) {
    // A new stream for each journal starts at the first byte again; making it is part of the
    // measured write time.
    TStringStream in(bytes);
    storage.PutFile(&in, n);
  }
  const double write = Seconds(t0);
  std::vector<char> buffer(kJournalBytes);
  t0 = BenchClock::now();
  for (int n = 1; n <= kJournals; ++n) {
    std::unique_ptr<TStream> in = storage.GetFileStream(n);
    // The length comes from the stream, so the buffer is large enough only while no stored journal
    // exceeds kJournalBytes.
    in->ReadBuffer(buffer.data(), static_cast<int32_t>(in->Size()));
  }
  const double read = Seconds(t0);
  benchmark::DoNotOptimize(buffer.data());
  return {write, read};
}

void BM_DBSyncStorageJournals(benchmark::State& state) {
  const bool reading = state.range(0) == 1;
  double mine = 0, raw = 0;
  bool rawFirst = true;
  for (auto _ : state) {
    const std::string rawFile = JournalBenchFile("raw.SQLite");
    const std::string ownFile = JournalBenchFile("own.SQLite");
    // The sides in turn (raw then storage, then storage then raw): neither
    // always meets the write-back the other left.
    std::pair<double, double> r, o;
    InTurn(rawFirst, [&] { r = RawJournals(rawFile); }, [&] { o = StorageJournals(ownFile); });
    // The raw side below must pick the same half of its pair, or the ratio would compare writes
    // with reads.
    const double e = reading ? o.second : o.first;
    mine += e;
    raw += reading ? r.second : r.first;
    state.SetIterationTime(e);
    for (const std::string& f : {rawFile, ownFile})
      for (const char* tail : {"", "-wal", "-shm"}) fs::remove(f + tail);
  }
  state.counters["ratio"] = mine / raw;
  // Mean time of one iteration, that is of 1000 journals: 2 s summed over 4 iterations gives 500
  // ms, or 0.5 ms per journal.
  state.counters["storage_ms"] = mine * 1000 / double(state.iterations());
  state.counters["raw_ms"] = raw * 1000 / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * kJournals);
}
// 0: PutFile, 1: GetFileStream.
BENCHMARK(BM_DBSyncStorageJournals)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace dbsync_bench
}  // namespace
}  // namespace qv
