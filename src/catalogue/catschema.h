#pragma once
// The texts made from the table declarations: the schema script of the
// reference database ("SQL_REFSBASE"), the schema script of the local
// database and the table of docs/catalogue-tables.md. The generator program
// (app/catgen.cpp) writes them into the source tree; a test fails when they
// differ from what is checked in.
#include <string>
#include <vector>

#include "base/object/typinfo.h"

namespace qv {

struct TCatColumn {
  std::string Name;     // upper case, as the table has it
  std::string Type;     // SMALLINT, INTEGER, LARGEINT, FLOAT, VARCHAR(n), BLOB
  std::string Property; // the property it stores; empty for key and bookkeeping columns
};

// The column type of a published property by the column rules (integers
// and links INTEGER, Booleans and enumerations SMALLINT, sets by width,
// 64-bit integers and date-times LARGEINT, bounded texts VARCHAR(n)).
std::string ColumnTypeOf(const TPropInfo* prop);
// The columns of a declared table, keys first, RECSTAMP and DBSTATUS last.
std::vector<TCatColumn> CatalogueColumns(int32_t number);

// One table of the schema scripts.
struct TCatSchemaTable {
  std::string Name;
  std::string Of;     // empty for the declared table itself; "side table"; "child list `Keys`"
  std::string Holds;  // what a side table holds
  std::vector<TCatColumn> Columns;
  std::string PrimaryKey;  // as the script writes it; empty: none
};
// Every table the scripts make for a declared table: its own, then its side
// tables, then the tables of its items' child lists (none for a table the
// loader does not make).
std::vector<TCatSchemaTable> CatalogueSchemaTables(int32_t number);
// The SQLite form of a column type (the engines read INT16, INT32, INT64,
// CHARACTER(n), FLOAT and BLOB; a text of fixed bytes, BYTES(n), is
// CHARACTER(n)).
std::string SQLiteColumnType(const std::string& type);

std::string MakeRefsBaseScript();
std::string MakeLocalDBScript();
std::string MakeCatalogueTablesDoc();

}  // namespace qv
