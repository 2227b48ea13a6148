// Applying replication journals: 1,000 plain journals of 20 statements each
// (19 row writes and the version row) through the journal applier, against
// two anchors in the same run with the same settings (WAL,
// synchronous=NORMAL):
// - raw sqlite3 running the same statements prepared once and bound, one
//   transaction per journal, with no file at all and its values made before
//   its clock starts ("ratio");
// - the same work from the same journal files: each file read, parsed with
//   pugixml where it lies, its statements prepared once per text, bound by
//   their parameter types, row counts checked, one transaction per journal
//   ("ratio_parsed"). This is the fair measure of the applier: it cannot
//   apply a journal it has not read.
// The applier's time includes reading each journal file and its XML and the
// lineage and data-version checks. It runs twice: alone, and with the reload
// object attached as a station runs it (every written row reported to it
// inside the transaction, resolved after the commit; the bench's table
// belongs to no collection, so nothing is read into memory).
// "ratio_reload" and "ratio_reload_parsed": the applier with the reload
// object over each anchor; "raw_ms", "parsed_ms", "applier_ms", "reload_ms":
// the best time of each over five iterations, of which the ratios are taken.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/io/inifile.h"
#include "base/object/streams.h"
#include "db/sqlite/sqliteengine.h"
#include "sync/dbsync/dbsyncapplier.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsyncreload.h"
#include "sync/dbsync/dbsyncstorages.h"
#include "inturn.h"

namespace qv {
namespace {
namespace journal_bench {

namespace fs = std::filesystem;
using ApplyClock = std::chrono::steady_clock;
using bench::InTurn;

constexpr int kApplyJournals = 1000;
constexpr int kApplyRows = 19;  // plus the version row: 20 statements a journal
constexpr const char* kApplyRow = "refsBase";

const char* const kApplySchema[] = {
    ("CREATE TABLE VERSION (UDBNAME VARCHAR(40), NUMBER INT32, MINCOMPATIBLE INT32, CRC INT32, DATAVERSION INT64, "
     "TRANSACTIONGUID VARCHAR(38))"),
    "CREATE TABLE MENUITEMS (SIFR INT64 PRIMARY KEY, NAME VARCHAR(80), PRICE INT64)",
    "INSERT INTO VERSION VALUES ('refsBase', 1, 0, 0, 0, 'G0')"};
constexpr const char* kApplyInsert = "INSERT INTO MENUITEMS (SIFR, NAME, PRICE) VALUES (?, ?, ?)";
constexpr const char* kApplyVersion = "UPDATE VERSION SET DATAVERSION = ?, TRANSACTIONGUID = ? WHERE UDBNAME = ?";

std::string ApplyGuid(int64_t n) { return "G" + std::to_string(n); }
int64_t ApplySifr(int64_t n, int k) { return n * 100 + k; }
std::string ApplyName(int64_t n, int k) { return "Dish " + std::to_string(n) + "/" + std::to_string(k); }

std::string ApplyJournalXml(int64_t n) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DBSyncJournal OldTransactionGUID=\"" +
                    ApplyGuid(n - 1) + "\">\r\n";
  for (int k = 0; k < kApplyRows; ++k)
    xml += std::string("<SQL RowsUpdated=\"1\" Duration=\"0\"><Text>") + kApplyInsert +
           "</Text><Param Type=\"Int64\">" + std::to_string(ApplySifr(n, k)) + "</Param><Param Type=\"String\">" +
           ApplyName(n, k) + "</Param><Param Type=\"Int64\">" + std::to_string(n * 10 + k) + "</Param></SQL>\r\n";
  xml += std::string("<SQL RowsUpdated=\"1\" Duration=\"0\"><Text>") + kApplyVersion + "</Text><Param Type=\"Int64\">" +
         std::to_string(n) + "</Param><Param Type=\"String\">" + ApplyGuid(n) +
         "</Param><Param Type=\"String\">refsBase</Param></SQL>\r\n</DBSyncJournal>\r\n";
  return xml;
}

void ApplyMust(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(PlainSQLite().sqlite3_errmsg()(db));
}

// The anchor: the same statements, prepared once and bound, one transaction
// per journal.
double RawApply(const std::string& file) {
  TSQLite3Library& L = PlainSQLite();
  sqlite3* db = nullptr;
  ApplyMust(L.sqlite3_open()(file.c_str(), &db), db);
  ApplyMust(L.sqlite3_exec()(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;",
                             nullptr, nullptr, nullptr),
            db);
  for (const char* sql : kApplySchema) ApplyMust(L.sqlite3_exec()(db, sql, nullptr, nullptr, nullptr), db);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* ver = nullptr;
  ApplyMust(L.sqlite3_prepare_v2()(db, kApplyInsert, -1, &ins, nullptr), db);
  ApplyMust(L.sqlite3_prepare_v2()(db, kApplyVersion, -1, &ver, nullptr), db);
  // The values are made before the clock starts: the other runs read theirs
  // from the files, the anchor's time is the statements' alone.
  std::vector<std::string> names, guids;
  for (int64_t n = 1; n <= kApplyJournals; ++n) {
    for (int k = 0; k < kApplyRows; ++k) names.push_back(ApplyName(n, k));
    guids.push_back(ApplyGuid(n));
  }
  const auto t0 = ApplyClock::now();
  for (int64_t n = 1; n <= kApplyJournals; ++n) {
    ApplyMust(L.sqlite3_exec()(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (int k = 0; k < kApplyRows; ++k) {
      const std::string& name = names[static_cast<size_t>((n - 1) * kApplyRows + k)];
      L.sqlite3_bind_int64()(ins, 1, ApplySifr(n, k));
      L.sqlite3_bind_text()(ins, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      L.sqlite3_bind_int64()(ins, 3, n * 10 + k);
      ApplyMust(L.sqlite3_step()(ins), db);
      if (L.sqlite3_changes()(db) != 1) throw std::runtime_error("row not written");
      L.sqlite3_reset()(ins);
    }
    const std::string& guid = guids[static_cast<size_t>(n - 1)];
    L.sqlite3_bind_int64()(ver, 1, n);
    L.sqlite3_bind_text()(ver, 2, guid.c_str(), static_cast<int>(guid.size()), SQLITE_TRANSIENT);
    L.sqlite3_bind_text()(ver, 3, kApplyRow, -1, SQLITE_STATIC);
    ApplyMust(L.sqlite3_step()(ver), db);
    L.sqlite3_reset()(ver);
    ApplyMust(L.sqlite3_exec()(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  const double seconds = std::chrono::duration<double>(ApplyClock::now() - t0).count();
  L.sqlite3_finalize()(ins);
  L.sqlite3_finalize()(ver);
  L.sqlite3_close()(db);
  return seconds;
}

// The second anchor: what any applier of these files must do at the least.
// It reads each journal file of the same bytes (one open, one read into a
// buffer kept from file to file), parses it where it lies with pugixml, runs
// its statements prepared once per text and bound by their types, checks
// each row count, one transaction per journal. It does not check the lineage
// GUID or the data version.
int64_t ParsedInt64(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') throw std::runtime_error(std::string("not an integer: ") + text);
  return v;
}

std::string ParsedJournalFile(const std::string& folder, int64_t n) {
  return folder + "/" + std::to_string(n) + ".xml";
}

void WriteParsedJournals(const std::string& folder) {
  fs::create_directories(folder);
  for (int64_t n = 1; n <= kApplyJournals; ++n) {
    const std::string xml = ApplyJournalXml(n);
    std::FILE* f = std::fopen(ParsedJournalFile(folder, n).c_str(), "wb");
    if (!f || std::fwrite(xml.data(), 1, xml.size(), f) != xml.size() || std::fclose(f) != 0)
      throw std::runtime_error("journal not written");
  }
}

double ParsedApply(const std::string& folder) {
  auto journalFile = [&](int64_t n) { return ParsedJournalFile(folder, n); };
  TSQLite3Library& L = PlainSQLite();
  sqlite3* db = nullptr;
  ApplyMust(L.sqlite3_open()((folder + "/parsed.sqlite").c_str(), &db), db);
  ApplyMust(L.sqlite3_exec()(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;",
                             nullptr, nullptr, nullptr),
            db);
  for (const char* sql : kApplySchema) ApplyMust(L.sqlite3_exec()(db, sql, nullptr, nullptr, nullptr), db);
  std::vector<std::pair<std::string, sqlite3_stmt*>> prepared;
  auto statement = [&](const char* sql) {
    for (auto& [text, stmt] : prepared)
      if (text == sql) return stmt;
    sqlite3_stmt* stmt = nullptr;
    ApplyMust(L.sqlite3_prepare_v2()(db, sql, -1, &stmt, nullptr), db);
    prepared.emplace_back(sql, stmt);
    return stmt;
  };
  std::string buffer;
  const auto t0 = ApplyClock::now();
  for (int64_t n = 1; n <= kApplyJournals; ++n) {
    const int fd = ::open(journalFile(n).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) throw std::runtime_error("journal not opened");
    buffer.resize(static_cast<size_t>(st.st_size));
    if (::read(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
      throw std::runtime_error("journal not read");
    ::close(fd);
    pugi::xml_document doc;
    if (!doc.load_buffer_inplace(buffer.data(), buffer.size(), pugi::parse_default | pugi::parse_ws_pcdata_single))
      throw std::runtime_error("journal not parsed");
    ApplyMust(L.sqlite3_exec()(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (pugi::xml_node command = doc.document_element().first_child(); command; command = command.next_sibling()) {
      if (command.type() != pugi::node_element) continue;
      sqlite3_stmt* stmt = statement(command.child("Text").text().get());
      int index = 0;
      for (pugi::xml_node p = command.child("Param"); p; p = p.next_sibling("Param")) {
        const char* type = p.attribute("Type").value();
        const char* value = p.text().get();
        if (std::strcmp(type, "Int64") == 0)
          L.sqlite3_bind_int64()(stmt, ++index, ParsedInt64(value));
        else if (std::strcmp(type, "String") == 0)
          L.sqlite3_bind_text()(stmt, ++index, value, -1, SQLITE_STATIC);
        else
          throw std::runtime_error(std::string("type not in the bench: ") + type);
      }
      ApplyMust(L.sqlite3_step()(stmt), db);
      if (L.sqlite3_changes()(db) != ParsedInt64(command.attribute("RowsUpdated").value()))
        throw std::runtime_error("row count differs");
      L.sqlite3_reset()(stmt);
    }
    ApplyMust(L.sqlite3_exec()(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  const double seconds = std::chrono::duration<double>(ApplyClock::now() - t0).count();
  for (auto& [text, stmt] : prepared) L.sqlite3_finalize()(stmt);
  L.sqlite3_close()(db);
  return seconds;
}

TIntfPtr<IDBSyncConf> ApplierConf(const std::string& sync) {
  return ReadDBSyncConf(sync + "/", TIniFile::FromText("[DBSync]\nReqSourceURL=\nInputPath=" + sync + "/in/\n"),
                        dbsInput, true, platform::TSecret(), "CASH", "BENCH");
}

// The incoming journals of one applier run, put there as the downloader does.
void PutApplierJournals(const std::string& sync) {
  TIntfPtr<IDBSyncConf> conf = ApplierConf(sync);
  TIntfPtr<IDBSyncStorages> storages = CreateDBSyncStorages("benchjournals", *conf);
  for (int64_t n = 1; n <= kApplyJournals; ++n) {
    TStringStream s(ApplyJournalXml(n));
    storages->GetIncomingJournals()->PutFile(&s, n);
  }
}

double ApplierApply(const std::string& folder, bool withReload) {
  TQVDBIntfClass engine = &TqvdbSQLiteCMN::Engine();
  const std::string file = folder + (withReload ? "/reload.sqlite" : "/db.sqlite");
  openNamedDataBase(engine, file, platform::TSecret(), "benchjournals");
  for (const char* sql : kApplySchema) {
    TStringList s;
    s.SetText(sql);
    engine->executeQueries("benchjournals", s, {});
  }
  const std::string sync = folder + (withReload ? "/reload" : "/plain");
  TIntfPtr<IDBSyncConf> conf = ApplierConf(sync);
  TIntfPtr<IDBSyncStorages> storages = CreateDBSyncStorages("benchjournals", *conf);
  IDBSyncApplierPtr applier =
      CreateDBSyncApplier(conf, false, CreateDBIntfHolder(engine), "benchjournals",
                          CreateDatabaseConfig(file, platform::TSecret(), kApplyRow, -1), storages, false);
  TReloadForTransactionPtr reload;
  if (withReload) {
    reload = CreateReloadForTransaction(engine, "benchjournals", true, {"UPDATEVERSIONS", "TABLENAME", "TABLEVERS"});
    applier->Start(IReloadForTransactionPtr(reload.Get()), false);
  }
  const auto t0 = ApplyClock::now();
  applier->ProcessJournal();
  const double seconds = std::chrono::duration<double>(ApplyClock::now() - t0).count();
  if (applier->GetVersion() != kApplyJournals) throw std::runtime_error("journals not applied");
  if (reload && reload->PendingCount() != 0) throw std::runtime_error("reports left after the reload");
  applier = nullptr;
  if (reload) engine->setDBNotify("benchjournals", nullptr);
  reload = nullptr;
  closeNamedDataBase(engine, "benchjournals");
  return seconds;
}

void BM_ApplyJournals(benchmark::State& state) {
  // The best of the iterations of each: on a loaded machine a burst of other
  // work lands on one run of one kind, and a sum would carry it into a ratio.
  double mine = 1e9, withReload = 1e9, raw = 1e9, parsed = 1e9;
  bool rawFirst = true;
  for (auto _ : state) {
    const std::string folder =
        (fs::temp_directory_path() / ("qvjournal_bench_" + std::to_string(::getpid()))).string();
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Every file of every run written and on the disk before any run is
    // timed: write-back of one run's files must not land in another's time.
    WriteParsedJournals(folder + "/parsed");
    PutApplierJournals(folder + "/plain");
    PutApplierJournals(folder + "/reload");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::syncfs(dir) != 0) throw std::runtime_error("files not synced");
    ::close(dir);
    // The sides in turn: one round raw, parsed, applier, applier with the
    // reload object; the next the other way round, so that no side always
    // meets the page cache and the write-back another left.
    double e = 0;
    auto runRaw = [&] {
      raw = std::min(raw, RawApply(folder + "/raw.sqlite"));
      parsed = std::min(parsed, ParsedApply(folder + "/parsed"));
    };
    auto runApplier = [&] {
      e = ApplierApply(folder, false);
      mine = std::min(mine, e);
      withReload = std::min(withReload, ApplierApply(folder, true));
    };
    InTurn(rawFirst, runRaw, runApplier);
    state.SetIterationTime(e);
    fs::remove_all(folder);
  }
  state.counters["ratio"] = mine / raw;
  state.counters["ratio_reload"] = withReload / raw;
  state.counters["ratio_parsed"] = mine / parsed;
  state.counters["ratio_reload_parsed"] = withReload / parsed;
  state.counters["raw_ms"] = raw * 1000;
  state.counters["parsed_ms"] = parsed * 1000;
  state.counters["applier_ms"] = mine * 1000;
  state.counters["reload_ms"] = withReload * 1000;
  state.SetItemsProcessed(state.iterations() * kApplyJournals);
}
BENCHMARK(BM_ApplyJournals)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace journal_bench
}  // namespace
}  // namespace qv
