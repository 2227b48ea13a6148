// The database side of catalogue_bench.cpp: the reference database made from
// the schema script the declarations give with 50,000 menu items and 200,000 prices, and
// the anchor, raw sqlite3 calls reading the same rows. Kept apart from the
// catalogue's classes (the database layer's field types and the reference
// layer's enumerations do not meet in one file).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "benchfile.h"
#include "catalogue/catschema.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/custprops.h"
#include "db/sqlrefs/refsbase.h"

namespace qv::catbench {

namespace {
namespace catalogue_benchdb {
constexpr int kBenchPriceTypes = 4;
}  // namespace catalogue_benchdb
}  // namespace

// The SQL persistence as the program starts it: its handlers load the
// child lists of every item (the menu items' recommended dishes).
void StartSQLRefs() { InitSQLRefs(); }
void StopSQLRefs() { DoneSQLRefs(); }

const std::string& BenchDatabase(int menuItems, int prices) {
  static const std::string file = [&] {
    std::string f =
        (std::filesystem::temp_directory_path() / ("qvcat_bench_" + std::to_string(::getpid()) + ".db")).string();
    std::filesystem::remove(f);
    bench::RemoveAtExit(f);
    const std::string schema = MakeRefsBaseScript();  // the text of the checked-in script
    TSQLite3Library& L = PlainSQLite();
    sqlite3* db = nullptr;
    L.sqlite3_open()(f.c_str(), &db);
    L.sqlite3_exec()(db, schema.c_str(), nullptr, nullptr, nullptr);
    L.sqlite3_exec()(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    L.sqlite3_prepare_v2()(db,
                           "INSERT INTO MENUITEMS (SIFR, GUIDSTRING, CODE, NAME, ALTNAME, STATUS, VISUALTYPE_IMAGE, "
                           "VISUALTYPE_BCOLOR, VISUALTYPE_TEXTCOLOR, VISUALTYPE_FLAGS, SALESTERMS_FLAG, "
                           "SALESTERMS_STARTSALE, SALESTERMS_STOPSALE, RIGHTLVL, YNXPRESET, PARENT, SHORTNAME, "
                           "ALTSHORTNAME, PORTIONWEIGHT, PORTIONNAME, KURS, QNTDECDIGITS, TAXDISHTYPE, COOKMINS, "
                           "COMMENT, INSTRUCT, FLAGS, SALEOBJECTTYPE, GUESTSDISHRATING, ROUNDTIME, ITEMKIND, "
                           "MEASUREUNITID, MINTARIFAMOUNT, MAXTARIFAMOUNT, DBSTATUS) VALUES "
                           "(?, ?, ?, ?, ?, 3, 0, 536870911, 536870911, 0, 0, 45000.5, 46000.5, 0, 0, ?, 'Short', "
                           "'Alt', 250, 'g', 2, 1, 1, 12, 'A dish of the bench', 'Cook it well', 6, 0, 300, 1, 1, "
                           "3, 0, 0, 0)",
                           -1, &s, nullptr);
    for (int i = 1; i <= menuItems; ++i) {
      // Long names, beyond the 40 characters of the base name.
      const std::string name = "Menu item number " + std::to_string(i) + " of the full menu of the bench";
      const std::string guid = "{00000000-0000-0000-0000-" + std::string(12 - std::to_string(i).size(), '0') +
                               std::to_string(i) + "}";
      L.sqlite3_bind_int()(s, 1, i);
      L.sqlite3_bind_text()(s, 2, guid.c_str(), static_cast<int>(guid.size()), SQLITE_TRANSIENT);
      L.sqlite3_bind_int()(s, 3, i);
      L.sqlite3_bind_text()(s, 4, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      L.sqlite3_bind_text()(s, 5, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      L.sqlite3_bind_int()(s, 6, 1 + i % 50);
      L.sqlite3_step()(s);
      L.sqlite3_reset()(s);
    }
    L.sqlite3_finalize()(s);
    // Price lists of a menu: usual types and one of costs, each dish priced
    // in each list (a price names its dish, its type and its species).
    L.sqlite3_exec()(db,
                     "INSERT INTO PRICETYPES (SIFR, GUIDSTRING, NAME, CODE, STATUS, PRICETYPETYPE, DBSTATUS) VALUES "
                     "(1, '{20000000-0000-0000-0000-000000000001}', 'Hall', 1, 3, 0, 0), "
                     "(2, '{20000000-0000-0000-0000-000000000002}', 'Bar', 2, 3, 0, 0), "
                     "(3, '{20000000-0000-0000-0000-000000000003}', 'Delivery', 3, 3, 0, 0), "
                     "(4, '{20000000-0000-0000-0000-000000000004}', 'Costs', 4, 3, 1, 0);",
                     nullptr, nullptr, nullptr);
    L.sqlite3_prepare_v2()(db,
                           "INSERT INTO PRICES (SIFR, GUIDSTRING, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, [VALUE], "
                           "DBSTATUS) VALUES (?, ?, ?, 1, ?, 0, ?, 0)",
                           -1, &s, nullptr);
    for (int i = 1; i <= prices; ++i) {
      const std::string guid = "{10000000-0000-0000-0000-" + std::string(12 - std::to_string(i).size(), '0') +
                               std::to_string(i) + "}";
      L.sqlite3_bind_int()(s, 1, i);
      L.sqlite3_bind_text()(s, 2, guid.c_str(), static_cast<int>(guid.size()), SQLITE_TRANSIENT);
      L.sqlite3_bind_int()(s, 3, 1 + (i - 1) / catalogue_benchdb::kBenchPriceTypes % menuItems);
      L.sqlite3_bind_int()(s, 4, 1 + (i - 1) % catalogue_benchdb::kBenchPriceTypes);
      L.sqlite3_bind_int64()(s, 5, 10000 + 125 * int64_t(i % 997));
      L.sqlite3_step()(s);
      L.sqlite3_reset()(s);
    }
    L.sqlite3_finalize()(s);
    L.sqlite3_exec()(db, "COMMIT;", nullptr, nullptr, nullptr);
    L.sqlite3_close()(db);
    return f;
  }();
  return file;
}

void OpenBenchDatabase(const std::string& file) {
  const TQVDBIntfClass engine = &TqvdbSQLiteCMN::Engine();
  TRefsBaseIntf::setDBIntfClass(engine);
  openNamedDataBase(engine, file, {}, TRefsBaseIntf::getDBName());
  TRefsBaseIntf::createItemSaveLoadIntf(nullptr);
}

void CloseBenchDatabase() {
  DoneRefsBase();
  closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), TRefsBaseIntf::getDBName());
}

namespace {
namespace catalogue_benchdb {

// A row as a program reading it by hand keeps it: numbers and texts.
struct TRawRow {
  std::vector<int64_t> Numbers;
  std::vector<double> Floats;
  std::vector<std::string> Texts;
};

double RawReadTable(sqlite3* db, const char* sql, size_t expected) {
  TSQLite3Library& L = PlainSQLite();
  auto t0 = std::chrono::steady_clock::now();
  sqlite3_stmt* s = nullptr;
  L.sqlite3_prepare_v2()(db, sql, -1, &s, nullptr);
  std::vector<TRawRow> rows;
  rows.reserve(expected);
  const int columns = L.sqlite3_column_count()(s);
  while (L.sqlite3_step()(s) == SQLITE_ROW) {
    TRawRow row;
    for (int c = 0; c < columns; ++c) switch (L.sqlite3_column_type()(s, c)) {
        case SQLITE_INTEGER:
          row.Numbers.push_back(L.sqlite3_column_int64()(s, c));
          break;
        case SQLITE_FLOAT:
          row.Floats.push_back(L.sqlite3_column_double()(s, c));
          break;
        case SQLITE_TEXT:
          row.Texts.emplace_back(reinterpret_cast<const char*>(L.sqlite3_column_text()(s, c)),
                                 static_cast<size_t>(L.sqlite3_column_bytes()(s, c)));
          break;
        default:
          break;
      }
    rows.push_back(std::move(row));
  }
  L.sqlite3_finalize()(s);
  benchmark::DoNotOptimize(rows.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace catalogue_benchdb
}  // namespace

double RawReadMenuItemsAndPrices(const std::string& file, size_t menuItems, size_t prices) {
  TSQLite3Library& L = PlainSQLite();
  sqlite3* db = nullptr;
  L.sqlite3_open()(file.c_str(), &db);
  using catalogue_benchdb::RawReadTable;
  double t = RawReadTable(db, "SELECT * FROM MENUITEMS WHERE IFNULL([DBSTATUS], 0) <> -1", menuItems) +
             RawReadTable(db, "SELECT * FROM PRICES WHERE IFNULL([DBSTATUS], 0) <> -1", prices);
  L.sqlite3_close()(db);
  return t;
}

}  // namespace qv::catbench
