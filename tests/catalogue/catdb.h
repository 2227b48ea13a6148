#pragma once
// Real SQLite databases made from the catalogue's generated schema scripts,
// opened as the start-up opens them: the reference database "qv7" and the
// local database "local_db", each with its item save/load interface. Kept
// in a file of its own: the database layer's field types and the reference
// layer's enumerations do not meet in one file.
#include <string>

namespace qv::cattest {

// Makes both databases in folder from the checked-in scripts and opens them.
void OpenCatalogueDatabases(const std::string& folder);
void CloseCatalogueDatabases();
// Runs statements (each ending a line with ";") on the reference database.
void ExecRefs(const std::string& script);
// The same on the local database.
void ExecLocal(const std::string& script);
// The first value of a query on the reference database as text ("<none>" without a row).
std::string QueryRefsText(const std::string& sql);
// The same on the local database.
std::string QueryLocalText(const std::string& sql);
// The SQL persistence's start and end.
void StartSQLRefs();
void StopSQLRefs();

}  // namespace qv::cattest
