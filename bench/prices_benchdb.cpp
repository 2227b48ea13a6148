// The database side of prices_bench.cpp: a reference database made from the
// schema script with one price type, usual menu items and four prices per
// item (dish, consumation, bonus, lower limit). Kept apart from the
// catalogue's classes (the database layer's field types and the reference
// layer's enumerations do not meet in one file).
#include <unistd.h>

#include <filesystem>
#include <string>

#include "benchfile.h"
#include "catalogue/catschema.h"
#include "db/sqlite/sqliteengine.h"

namespace qv::catbench {

const std::string& PriceBenchDatabase(int menuItems) {
  static const std::string file = [&] {
    namespace fs = std::filesystem;
    std::string f = (fs::temp_directory_path() / ("qvprice_bench_" + std::to_string(::getpid()) + ".db")).string();
    fs::remove(f);
    bench::RemoveAtExit(f);
    const std::string schema = MakeRefsBaseScript();
    TSQLite3Library& L = PlainSQLite();
    sqlite3* db = nullptr;
    L.sqlite3_open()(f.c_str(), &db);
    L.sqlite3_exec()(db, schema.c_str(), nullptr, nullptr, nullptr);
    L.sqlite3_exec()(db, "BEGIN;", nullptr, nullptr, nullptr);
    L.sqlite3_exec()(db,
                     "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, FLAGS, PRICETYPETYPE, DBSTATUS) "
                     "VALUES (1, 'Base', 1, 3, 204, 0, 0);",
                     nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    L.sqlite3_prepare_v2()(db,
                           "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, SALEOBJECTTYPE, DBSTATUS) "
                           "VALUES (?, 'Dish', ?, 3, 0, 0)",
                           -1, &s, nullptr);
    for (int i = 1; i <= menuItems; ++i) {
      L.sqlite3_bind_int()(s, 1, i);
      L.sqlite3_bind_int()(s, 2, i);
      L.sqlite3_step()(s);
      L.sqlite3_reset()(s);
    }
    L.sqlite3_finalize()(s);
    L.sqlite3_prepare_v2()(db,
                           "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) "
                           "VALUES (?, ?, ?, 1, 0, ?, 0)",
                           -1, &s, nullptr);
    int ident = 0;
    for (int i = 1; i <= menuItems; ++i)
      for (int species : {1, 2, 3, 6}) {
        L.sqlite3_bind_int()(s, 1, ++ident);
        L.sqlite3_bind_int()(s, 2, i);
        L.sqlite3_bind_int()(s, 3, species);
        L.sqlite3_bind_int64()(s, 4, 100 * i + species);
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

}  // namespace qv::catbench
