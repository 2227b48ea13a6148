#pragma once
// A real SQLite database "qv7" with the transaction tables, a link to it and
// the SQL persistence started (converters, handlers, an empty query registry).
#include <memory>
#include <string>

#include "../sqlite/sqlite_fixture.h"
#include "db/sqlrefs/custprops.h"
#include "db/sqlrefs/dblink.h"
#include "refs/values/propconv.h"

namespace qv::dbtest {

class SQLRefsFixture : public SQLiteFixture {
 protected:
  void SetUp() override {
    SQLiteFixture::SetUp();
    Open("qv7", "refs.db");
    for (const char* sql :
         {"CREATE TABLE VERSION (UDBNAME CHARACTER(40), NUMBER INT32, MINCOMPATIBLE INT32, CRC INT32, "
          "DATAVERSION INT64, TRANSACTIONGUID CHARACTER(38))",
          "CREATE TABLE TRANSACTIONS (TRANSIFR INT64, TRANGUID CHARACTER(38), TRANTILL CHARACTER(23), "
          "DBTABLES INT32, DBSTATUS INT32)",
          "CREATE TABLE TRANDBTABLES (TRANDBCODE INT64, STRUCTVERS INT32, TABLESCODE INT32)",
          "CREATE TABLE TRANDBSTRUCT (STRUCTVERS INT32, TABLESCODE INT32, TABLESNAME CHARACTER(40))"})
      Exec("qv7", sql);
    FindDataBaseInfo("qv7", true)->LoadTranInfos();
    Link = std::make_unique<TdbLink>(CreateDBIntfHolder(Engine()), "qv7");
    InitSQLRefs();
  }
  void TearDown() override {
    DoneSQLRefs();
    DonePropConv();
    Link.reset();
    SQLiteFixture::TearDown();
  }
  std::unique_ptr<TdbLink> Link;
};

}  // namespace qv::dbtest
