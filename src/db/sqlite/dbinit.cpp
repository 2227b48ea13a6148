/*
 * Runs the start calls in a fixed order; shutdown calls only the interface's end.
 */
#include "db/sqlite/dbinit.h"

#include "db/dbintf.h"
#include "db/sqlite/sqlitecipher.h"
#include "db/sqlite/sqliteengine.h"

namespace qv {

void InitDatabases() {
  InitQVDataBaseIntf();
  InitSQLiteCMN();
  InitSQLiteYNX();
}

void DoneDatabases() { DoneQVDataBaseIntf(); }

}  // namespace qv
