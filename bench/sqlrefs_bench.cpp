// Saving reference items as rows: TdbObjectSaveLoad::savedbObject (prepared
// query set, parameters filled from published properties, update else
// insert) against raw sqlite3 calls doing the same update-else-insert with
// bound values, in the same run. Reports "ratio": saver time over raw time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/dblink.h"

namespace qv {

// Times 2,000 saves of new rows followed by 2,000 saves of the same rows, once through the object
// saver and once through hand-written SQLite statements. BM_SaveObjectRows runs both sides in each
// iteration. Each side builds its own database file, makes two passes with one transaction per
// pass, and deletes the file. Creating the table and closing the database stay outside both
// clocks.
class TBenchRow : public TPersistent {
  QV_CLASS_INLINE(TBenchRow, TPersistent)
 public:
  int32_t FCode = 0;
  std::string FName;
  int64_t FPrice = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(Code);
    QV_FIELD(Name);
    QV_FIELD(Price);
  }
};

namespace {
namespace sqlrefs_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kItems = 2000;
// SIFR has no key or index, so the raw UPDATE scans the whole table: for item 1500 that is 1,499
// rows in the first pass and 2,000 in the second.
constexpr const char* kTable = "CREATE TABLE ITEMS (SIFR INT32, CODE INT32, NAME CHARACTER(40), PRICE INT64, "
                               "RECSTAMP CHARACTER(38), DBSTATUS INT32)";

// The process id keeps simultaneous runs apart, and the name separates the two sides within one
// run.
std::string BenchFile(const std::string& name) {
  return (fs::temp_directory_path() / ("qvsqlrefs_bench_" + std::to_string(::getpid()) + "_" + name)).string();
}

void Exec(sqlite3* db, const char* sql) { PlainSQLite().sqlite3_exec()(db, sql, nullptr, nullptr, nullptr); }

// kItems inserts then kItems updates, each pass in one transaction.
double RawRun() {
  TSQLite3Library& L = PlainSQLite();
  std::string f = BenchFile("raw.db");
  fs::remove(f);
  sqlite3* db = nullptr;
  L.sqlite3_open()(f.c_str(), &db);
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  Exec(db, kTable);
  sqlite3_stmt *upd = nullptr, *ins = nullptr;
  // SIFR is parameter 5 here but 4 in the INSERT, and RECSTAMP the reverse, so the two sets of
  // bind calls are not interchangeable.
  L.sqlite3_prepare_v2()(db, "UPDATE ITEMS SET CODE = ?, NAME = ?, PRICE = ?, RECSTAMP = ?, DBSTATUS = 0 WHERE SIFR = ?",
                         -1, &upd, nullptr);
  L.sqlite3_prepare_v2()(db, "INSERT INTO ITEMS (CODE, NAME, PRICE, SIFR, RECSTAMP) VALUES (?, ?, ?, ?, ?)", -1, &ins,
                         nullptr);
  const std::string stamp = "{00000000-0000-0000-0000-000000000001}";
  auto t0 = Clock::now();
  for (int pass = 0; pass < 2; ++pass) {
    Exec(db, "BEGIN");
    for (int i = 1; i <= kItems; ++i) {
      std::string name = "Item " + std::to_string(i);
      L.sqlite3_bind_int()(upd, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, because name is destroyed at the end of each
      // turn while the binding survives the reset.
      L.sqlite3_bind_text()(upd, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      L.sqlite3_bind_int64()(upd, 3, i * 100);
      L.sqlite3_bind_text()(upd, 4, stamp.c_str(), int(stamp.size()), SQLITE_TRANSIENT);
      L.sqlite3_bind_int()(upd, 5, i);
      L.sqlite3_step()(upd);
      L.sqlite3_reset()(upd);
      // An UPDATE that matches no row still succeeds and leaves a change count of 0. Item 7 gives
      // 0 in the first pass and is inserted; in the second it gives 1 and the INSERT is skipped.
      if (L.sqlite3_changes()(db) == 0) {
        L.sqlite3_bind_int()(ins, 1, i);
        L.sqlite3_bind_text()(ins, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        L.sqlite3_bind_int64()(ins, 3, i * 100);
        L.sqlite3_bind_int()(ins, 4, i);
        L.sqlite3_bind_text()(ins, 5, stamp.c_str(), int(stamp.size()), SQLITE_TRANSIENT);
        L.sqlite3_step()(ins);
        L.sqlite3_reset()(ins);
      }
    }
    Exec(db, "COMMIT");
  }
  double t = std::chrono::duration<double>(Clock::now() - t0).count();
  // Both statements must be finalized first, since sqlite3_close refuses to close a connection
  // that still has open ones.
  L.sqlite3_finalize()(upd);
  L.sqlite3_finalize()(ins);
  L.sqlite3_close()(db);
  fs::remove(f);
  return t;
}

double SaverRun() {
  const TqvdbSQLiteCMN& engine = TqvdbSQLiteCMN::Engine();
  std::string f = BenchFile("saver.db");
  fs::remove(f);
  openNamedDataBase(&engine, f, "", "bench");
  TStringList sql;
  sql.Add(kTable);
  engine.executeQueries("bench", sql, {});
  // The class is given as text, so renaming TBenchRow means changing this string too.
  dbSetDefaultQueries4Class("TBenchRow", "ITEMS", true);
  TdbLink link(CreateDBIntfHolder(&engine), "bench");
  IDBTransactionManagerPtr tm = link.GetTransactionManager();
  const std::string stamp = "{00000000-0000-0000-0000-000000000001}";
  TBenchRow row;
  auto t0 = Clock::now();
  for (int pass = 0; pass < 2; ++pass) {
    tm->StartTransaction(true, "bench", true);
    for (int i = 1; i <= kItems; ++i) {
      row.FCode = i;
      row.FName = "Item " + std::to_string(i);
      row.FPrice = i * 100;
      TKeyValues keys;
      // SIFR and RECSTAMP are not published properties of TBenchRow, so they travel as keys. The
      // stamp is passed by address and therefore lives outside the loops.
      keys.Add("SIFR", VarRecInt(i)).Add("RECSTAMP", VarRecAnsiString(&stamp));
      TdbObjectSaveLoad::savedbObject(link, &row, keys);
    }
    tm->Commit();
  }
  double t = std::chrono::duration<double>(Clock::now() - t0).count();
  closeNamedDataBase(&engine, "bench");
  DoneSQLRWQueries();
  fs::remove(f);
  return t;
}

void BM_SaveObjectRows(benchmark::State& state) {
  double saver = 0, raw = 0;
  for (auto _ : state) {
    double s = SaverRun();
    saver += s;
    raw += RawRun();
    // Only the saver's seconds become the reported time; the raw run shows up solely in the ratio
    // of the two sums.
    state.SetIterationTime(s);
  }
  state.counters["ratio"] = saver / raw;
  state.SetItemsProcessed(state.iterations() * kItems * 2);
}
BENCHMARK(BM_SaveObjectRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace sqlrefs_bench
}  // namespace
}  // namespace qv
