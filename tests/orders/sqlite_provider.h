/*
 * Runs the storage's record calls as SQL against tables that the tests can query themselves.
 * TSqliteOrderFile holds the connection, the batch depth and the failure flag, which its providers
 * share. First and Locate copy their whole result into memory, and Next and the field getters walk
 * that copy. Edit or an append opens a set of pending values, the setters fill it, and Post writes
 * it as one statement. Create the table before its provider, which reads the column names once
 * when built, and call SetKeyFields before locating by keys.
 */
#pragma once
// Check-item storage over a real SQLite file: one provider per table, all
// sharing the file, whose outermost batch is one transaction (rolled back
// when the batch's work failed). Values always travel as bound parameters;
// table and column names come from the file's own schema.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/object/textutils.h"
#include "db/sqlite/sqlite3lib.h"
#include "refs/model/provider.h"

namespace qv::ordertest {

// Owns the connection. Providers keep a reference to this object, so it has to outlive them.
class TSqliteOrderFile {
 public:
  explicit TSqliteOrderFile(const std::string& path) : L(PlainSQLite()) {
    // Each file starts empty. The result is ignored because there may be no old file to remove.
    std::remove(path.c_str());
    if (L.sqlite3_open()(path.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  }
  ~TSqliteOrderFile() { L.sqlite3_close()(Db); }
  // Schema and checks of the tests, never values from outside.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (L.sqlite3_exec()(Db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "?";
      throw std::runtime_error(text + " in " + sql);
    }
  }
  // Gives the first column of the first row. -1 stands for no row, while a row holding NULL reads
  // as 0.
  int64_t Scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (L.sqlite3_prepare_v2()(Db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(L.sqlite3_errmsg()(Db));
    int64_t v = L.sqlite3_step()(st) == SQLITE_ROW ? L.sqlite3_column_int64()(st, 0) : -1;
    L.sqlite3_finalize()(st);
    return v;
  }
  // A table with the key columns, the stored properties of cls and DBSTATUS.
  void CreateTable(const std::string& table, TClass cls, const std::vector<std::string>& keys) {
    // The columns get no type, so SQLite stores each value as it was bound: integers as integers
    // and text as text.
    std::string sql = "CREATE TABLE " + table + " (";
    std::vector<std::string> done;
    // A key column may also be a property of the class. It is added once, compared without case,
    // because SQLite refuses a table with the same column name twice.
    auto add = [&](const std::string& name) {
      for (const auto& d : done)
        if (SameText(d, name)) return;
      sql += (done.empty() ? "" : ", ") + name;
      done.push_back(name);
    };
    for (const auto& k : keys) add(k);
    // Computed properties, which have no setter, get no column unless they are named among the
    // keys.
    for (const TPropInfo* p : cls->Props())
      if (p->HasSetter() && p->Kind() != tkClass) add(p->Name);
    add("DBSTATUS");
    Exec(sql + ")");
  }
  TSQLite3Library& L;
  sqlite3* Db = nullptr;
  // Counted for the file and not per provider, so batches of different tables nest into one
  // transaction.
  int32_t BatchDepth = 0;
  bool Failed = false;
  int32_t Transactions = 0;
};

class TSqliteTableProvider : public TDataProvider {
 public:
  // order: how the table returns its records ("rowid", "rowid DESC" ...).
  TSqliteTableProvider(TSqliteOrderFile& file, std::string table, std::string order = "rowid")
      : F(file), FTable(std::move(table)), FOrder(std::move(order)) {
    Query("SELECT name FROM pragma_table_info(?1)", {}, [&](sqlite3_stmt* st) {
      FColumns.push_back(reinterpret_cast<const char*>(F.L.sqlite3_column_text()(st, 0)));
    }, FTable);
  }

  bool GetActive() override { return FActive; }
  void SetActive(bool active) override { FActive = active; }
  void SetKeyFields(const std::vector<std::string>& names) override { FKeyNames = names; }
  bool HasField(const std::string& name) override { return !Column(name).empty(); }

  bool First() override { return Select({}); }
  bool Locate(TObject*, TRecordKeys keys) override { return Select(keys); }
  // Steps first and then compares, so after the last record the position stands past the end,
  // where the getters give 0 or empty text.
  bool Next() override { return ++FPos < FRows.size(); }
  // False past the end or when the number of keys differs from the key fields; otherwise the keys
  // are compared by position.
  bool RecordMatches(TRecordKeys keys) override {
    if (FPos >= FRows.size()) return false;
    if (keys.size() != FKeyNames.size()) return false;
    for (size_t i = 0; i < keys.size(); ++i)
      if (Current(FKeyNames[i]).Int != keys[i]) return false;
    return true;
  }
  int64_t GetFieldAsInt64(const std::string& name) override { return Current(name).Int; }
  long double GetFieldAsFloat(const std::string& name) override { return Current(name).Float; }
  void GetFieldAsString(const std::string& name, std::string& text) override { text = Current(name).Text; }

  // Notes the row's id now, so Post updates this row whatever happens to the position in between.
  // Starting with no pending values means that only the columns set afterwards are written.
  void Edit() override {
    if (FPos >= FRows.size()) throw std::runtime_error("Edit without a record");
    FMode = kEdit;
    FEditRow = FRows[FPos].RowId;
    FPending.clear();
  }
  void internalAppendRecordWithInstance(TObject*, TRecordKeys keys) override {
    FMode = kInsert;
    FPending.clear();
    // The keys become the first pending values, paired with the key fields by position.
    for (size_t i = 0; i < keys.size() && i < FKeyNames.size(); ++i) SetFieldAsInt64(FKeyNames[i], keys[i]);
  }
  void SetFieldAsInt64(const std::string& name, int64_t value) override {
    std::string column = Column(name);
    // A name the table lacks is skipped without an error. The schema's spelling is the map key, so
    // setting a field twice in different case keeps one value, the later one.
    if (!column.empty()) FPending[column] = TValue{value, 0, {}, true};
  }
  void SetFieldAsString(const std::string& name, const std::string& text) override {
    std::string column = Column(name);
    if (!column.empty()) FPending[column] = TValue{0, 0, text, false};
  }
  void Post() override {
    // Runs before any SQL is built. If it throws, nothing is written and the pending values stay
    // until Cancel or the next Edit or append.
    if (BeforePost) BeforePost(FPending);
    std::string sql;
    if (FMode == kEdit) {
      sql = "UPDATE " + FTable + " SET ";
      int n = 0;
      for (const auto& [column, v] : FPending) {
        ++n;
        sql += (n > 1 ? ", " : "") + column + " = ?" + std::to_string(n);
      }
      // The row id takes the number after the last column. Two pending columns A and B give "SET A
      // = ?1, B = ?2 WHERE rowid = ?3".
      sql += " WHERE rowid = ?" + std::to_string(n + 1);
    } else if (FMode == kInsert) {
      std::string cols, params;
      int n = 0;
      for (const auto& [column, v] : FPending) {
        ++n;
        cols += (n > 1 ? ", " : "") + column;
        params += (n > 1 ? ", ?" : "?") + std::to_string(n);
      }
      sql = "INSERT INTO " + FTable + " (" + cols + ") VALUES (" + params + ")";
    } else {
      throw std::runtime_error("Post without Edit or Insert");
    }
    sqlite3_stmt* st = Prepare(sql);
    int i = 1;
    // Walks the same sorted map that built the statement, so values and placeholders line up.
    // After the loop i is already the number of the row id.
    for (const auto& [column, v] : FPending) {
      if (v.IsInt) F.L.sqlite3_bind_int64()(st, i++, v.Int);
      else F.L.sqlite3_bind_text()(st, i++, v.Text.c_str(), int(v.Text.size()), SQLITE_TRANSIENT);
    }
    if (FMode == kEdit) F.L.sqlite3_bind_int64()(st, i, FEditRow);
    Step(st);
    // Reached only when the statement succeeded, so Posts counts written records. The rows in
    // memory are not refreshed: a new First or Locate is needed to read the posted values.
    FMode = kNone;
    ++Posts;
  }
  void Cancel() override {
    FMode = kNone;
    FPending.clear();
  }
  void BeginBatch() override {
    // Only the step from 0 to 1 opens a transaction. It also clears the failure left by an earlier
    // batch.
    if (F.BatchDepth++ == 0) {
      F.Failed = false;
      F.Exec("BEGIN");
      ++F.Transactions;
    }
  }
  // Only notes the failure. The rollback waits for the outermost EndBatch, so a failed inner batch
  // also undoes the work of the batches around it.
  void BatchFailed() override { F.Failed = true; }
  void EndBatch() override {
    if (--F.BatchDepth == 0) F.Exec(F.Failed ? "ROLLBACK" : "COMMIT");
  }
  std::unique_ptr<TFieldMapping> CreateFieldMapping(TClass) override { return std::make_unique<TMapping>(this); }

  // For writing, IsInt chooses between Int and Text. For reading, Int, Float and Text are all
  // filled from the same column and IsInt stays false.
  struct TValue {
    int64_t Int = 0;
    long double Float = 0;
    std::string Text;
    bool IsInt = false;
  };
  // Called with the record's values before each post (a test may fail it).
  std::function<void(const std::map<std::string, TValue>& values)> BeforePost;
  int32_t Posts = 0;

 private:
  // Published, stored values (computed ones where the table has their
  // column): integers, enumerations and sets as integers, floats and
  // strings as text.
  class TMapping : public TFieldMapping {
   public:
    using TFieldMapping::TFieldMapping;
    void WriteItem(TObject* item, TDataProvider* p) override {
      for (const auto& f : Fields) {
        const TPropInfo* prop = f.Prop;
        if (!prop->HasGetter() || !IsStoredProp(item, prop)) continue;
        // A computed value is kept where the table has its column (a
        // reader chooses the class of the record by it).
        if (!prop->HasSetter() && !p->HasField(f.FieldName)) continue;
        switch (prop->Kind()) {
          case tkInteger: case tkInt64: case tkEnumeration: case tkSet: case tkChar:
            p->SetFieldAsInt64(f.FieldName, GetOrdProp(item, prop));
            break;
          case tkFloat: {
            char buf[40];
            // Seventeen significant digits are enough to get the same double back from the text;
            // anything a long double holds beyond that is lost.
            std::snprintf(buf, sizeof buf, "%.17g", double(GetFloatProp(item, prop)));
            p->SetFieldAsString(f.FieldName, buf);
            break;
          }
          case tkLString:
            p->SetFieldAsString(f.FieldName, GetStrProp(item, prop));
            break;
          default:
            break;
        }
      }
    }
    void ReadItem(TObject* item, TDataProvider* p) override {
      for (const auto& f : Fields) {
        const TPropInfo* prop = f.Prop;
        // A property without a column keeps the value the item already has instead of being set to
        // 0.
        if (!prop->HasSetter() || !p->HasField(f.FieldName)) continue;
        switch (prop->Kind()) {
          case tkInteger: case tkInt64: case tkEnumeration: case tkSet: case tkChar:
            SetOrdProp(item, prop, p->GetFieldAsInt64(f.FieldName));
            break;
          case tkFloat:
            SetFloatProp(item, prop, p->GetFieldAsFloat(f.FieldName));
            break;
          case tkLString: {
            std::string text;
            p->GetFieldAsString(f.FieldName, text);
            SetStrProp(item, prop, text);
            break;
          }
          default:
            break;
        }
      }
    }
  };

  struct TRow {
    int64_t RowId = 0;
    std::map<std::string, TValue> Values;  // by upper-case column
  };
  // Post accepts only the edit and insert modes, so each write has to be opened by Edit or by an
  // append.
  enum { kNone, kEdit, kInsert } FMode = kNone;

  // Finds a column without regard to case and gives the schema's spelling; an empty result means
  // that the table has none.
  std::string Column(const std::string& name) const {
    for (const auto& c : FColumns)
      if (SameText(c, name)) return c;
    return {};
  }
  // Past the end, or for a column that is not there, the getters receive the empty value rather
  // than an exception.
  const TValue& Current(const std::string& name) const {
    static const TValue none;
    if (FPos >= FRows.size()) return none;
    auto it = FRows[FPos].Values.find(UpperAscii(name));
    return it == FRows[FPos].Values.end() ? none : it->second;
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (F.L.sqlite3_prepare_v2()(F.Db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(F.L.sqlite3_errmsg()(F.Db)) + " in " + sql);
    return st;
  }
  void Step(sqlite3_stmt* st) {
    int rc = F.L.sqlite3_step()(st);
    // Finalized before the result is checked, so the statement is freed on failure too.
    F.L.sqlite3_finalize()(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(F.L.sqlite3_errmsg()(F.Db));
  }
  // Text and keys are both bound from ?1 on, so a call passes one or the other. The text SQLite
  // returns is valid only until the next step, so row has to copy what it keeps.
  void Query(const std::string& sql, TRecordKeys keys, const std::function<void(sqlite3_stmt*)>& row,
             const std::string& text = {}) {
    sqlite3_stmt* st = Prepare(sql);
    if (!text.empty()) F.L.sqlite3_bind_text()(st, 1, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
    for (size_t i = 0; i < keys.size(); ++i) F.L.sqlite3_bind_int64()(st, int(i + 1), keys[i]);
    int rc;
    while ((rc = F.L.sqlite3_step()(st)) == SQLITE_ROW) row(st);
    F.L.sqlite3_finalize()(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(F.L.sqlite3_errmsg()(F.Db));
  }
  bool Select(TRecordKeys keys) {
    // No keys at all means the whole table; otherwise each key field needs a value. Two keys on A
    // and B give "WHERE A = ?1 AND B = ?2".
    if (keys.size() != FKeyNames.size() && !keys.empty()) throw std::runtime_error("key values without their columns");
    std::string sql = "SELECT rowid, * FROM " + FTable;
    for (size_t i = 0; i < keys.size(); ++i) {
      std::string column = Column(FKeyNames[i]);
      if (column.empty()) throw std::runtime_error("no key column " + FKeyNames[i]);
      sql += (i ? " AND " : " WHERE ") + column + " = ?" + std::to_string(i + 1);
    }
    sql += " ORDER BY " + FOrder;
    FRows.clear();
    FPos = 0;
    Query(sql, keys, [&](sqlite3_stmt* st) {
      TRow r;
      r.RowId = F.L.sqlite3_column_int64()(st, 0);
      // Column 0 is the row id put in front of the star, so the table's own columns start at 1.
      for (int c = 1; c < F.L.sqlite3_column_count()(st); ++c) {
        TValue v;
        // SQLite converts to the type asked for: a stored text 2.5 gives 2 here, 2.5 as float and
        // "2.5" as text. NULL gives 0, 0 and an empty text.
        v.Int = F.L.sqlite3_column_int64()(st, c);
        v.Float = F.L.sqlite3_column_double()(st, c);
        const unsigned char* t = F.L.sqlite3_column_text()(st, c);
        v.Text = t ? reinterpret_cast<const char*>(t) : "";
        r.Values[UpperAscii(F.L.sqlite3_column_name()(st, c))] = v;
      }
      FRows.push_back(std::move(r));
    });
    return !FRows.empty();
  }

  TSqliteOrderFile& F;
  std::string FTable;
  std::string FOrder;
  std::vector<std::string> FColumns;
  std::vector<std::string> FKeyNames;
  std::vector<TRow> FRows;
  size_t FPos = 0;
  bool FActive = false;
  int64_t FEditRow = 0;
  std::map<std::string, TValue> FPending;
};

}  // namespace qv::ordertest
