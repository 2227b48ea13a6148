// Opening the reference database at start-up: the structure version and CRC
// rules over real files made by the reference schema script, and the
// compatibility queries.
#include "sync/dbsync/dbsyncinitbase.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors/errors.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/refsbase.h"
#include "demo_databases.h"

namespace qv {
namespace {

class InitBaseTest : public test::DemoDatabases {
 protected:
  void SetUp() override {
    DemoDatabases::SetUp();
    TRefsBaseIntf::setDBIntfClass(&TqvdbSQLiteCMN::Engine());
  }
  void TearDown() override {
    closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), TRefsBaseIntf::getDBName());
    DemoDatabases::TearDown();
  }
  std::string Make(int64_t version, int64_t crc, const std::string& extra = "") {
    const std::string file = (Dir / ("refs" + std::to_string(++FMade) + ".sqlite")).string();
    test::MakeDatabase(file, loadSQLResource("refsBase") +
                                 "INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC) VALUES ('refsdata.udb', " +
                                 std::to_string(version) + ", " + std::to_string(version) + ", " +
                                 std::to_string(crc) + ");\n"
                                 "CREATE TABLE DBCOMPATIBILITY (SIFR INT32, RECGUID CHARACTER(38));\n" +
                                 extra);
    return file;
  }
  // The message InitBase raises, empty when it opens the file.
  std::string Open(const std::string& file) {
    try {
      InitBase(file, true, platform::TSecret(), "CASHSERVER");
    } catch (const std::exception& e) {
      closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), TRefsBaseIntf::getDBName());
      return e.what();
    }
    return "";
  }
  int FMade = 0;
};

TEST_F(InitBaseTest, TheStructureVersionAndCRCDecide) {
  const int32_t own = TRefsBaseIntf::getStructureCRC();
  struct TCase {
    int64_t Version, CRC;
    bool Opens;
    std::string Ending;
  } cases[] = {
      {770200000, 0, true, ""},
      {770200001, own, true, ""},
      {770199999, 0, false, "have structure version 770199999, but server needs 770200000"},
      {770200000, own == 12345 ? 54321 : 12345, false, "have structure of another CRC"},
  };
  for (const TCase& c : cases) {
    const std::string file = Make(c.Version, c.CRC);
    const std::string error = Open(file);
    if (c.Opens) {
      EXPECT_EQ(error, "") << c.Version;
      closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), TRefsBaseIntf::getDBName());
    } else {
      EXPECT_NE(error.find("Can not continue (InitBase) without connection with server CASHSERVER. Database \"" +
                           file + "\" " + c.Ending),
                std::string::npos)
          << error;
    }
  }
}

TEST_F(InitBaseTest, TheCompatibilityQueries) {
  const std::string file = Make(770200000, 0,
                                "INSERT INTO DBCOMPATIBILITY VALUES (1, '{AAAA}');\n"
                                "INSERT INTO DBCOMPATIBILITY VALUES (2, '{BBBB}');\n");
  ASSERT_EQ(Open(file), "");
  TQVDBIntfClass engine = &TqvdbSQLiteCMN::Engine();
  const std::string db = TRefsBaseIntf::getDBName();
  EXPECT_TRUE(TdbChecker::HasCompatibilityGUID(engine, db, "{AAAA}"));
  EXPECT_TRUE(TdbChecker::HasCompatibilityGUID(engine, db, "{aaaa}"));
  EXPECT_FALSE(TdbChecker::HasCompatibilityGUID(engine, db, "{CCCC}"));
  // A quote in the GUID is a value, not SQL.
  EXPECT_FALSE(TdbChecker::HasCompatibilityGUID(engine, db, "x' or '1'='1"));
  EXPECT_TRUE(TdbChecker::HasCompatibilityGUID(engine, db, ""));
  std::string guid;
  TdbChecker::GetLastCompatibilityGUID(engine, db, guid);
  EXPECT_EQ(guid, "{BBBB}");
  closeNamedDataBase(engine, db);
  ASSERT_EQ(Open(Make(770200000, 0)), "");
  TdbChecker::GetLastCompatibilityGUID(engine, db, guid);
  EXPECT_EQ(guid, "");
  EXPECT_TRUE(TdbChecker::HasCompatibilityGUID(engine, db, ""));
}

}  // namespace
}  // namespace qv
