// The real program as a reference server ([Config] ReferenceServer=1):
// stations of its list read, write and copy the blobs of its collections
// (the layouts' bodies), run a replicated procedure (a move in the
// modifiers' order) and commit a transaction with the reference server's
// remote functions; a station that is not on the list is refused. The stations are qv_testpeer
// processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace refblobs_e2e {

using test::Hex;
using test::TPeerProcess;

constexpr int kWaitMs = 30000;
const std::string kKey = "refblobs-e2e-installation-key-0123456789";

class ReferenceBlobsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
    const std::string db = test::MakeStationDatabase(
        Dir,
        // Two layouts, the first with a body, and two modifiers in order.
        "INSERT INTO MAKETS (SIFR, NAME, CODE, STATUS, MAKET, DBSTATUS) VALUES (7, 'Receipt', 7, 3, "
        "CAST('Body-of-the-receipt' AS BLOB), 0), (8, 'Copy', 8, 3, NULL, 0);\n"
        "INSERT INTO MODIFIERS (SIFR, NAME, CODE, EXTCODE, STATUS, SORTNUM, PARENT, DBSTATUS) VALUES "
        "(1, 'Salt', 1, 101, 3, 10, 0, 0), (2, 'Pepper', 2, 102, 3, 20, 0, 0);\n"
        // A dish, for a transaction.
        "INSERT INTO TAXDISHTYPES (SIFR, NAME, CODE, STATUS, FLAGS, TAXCHAR, PRIORITY, DBSTATUS) VALUES "
        "(1, 'Food', 1, 3, 2, 65, 10, 0);\n"
        "INSERT INTO KURSES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Starter', 1, 3, 0);\n"
        "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, CATEGKIND, DBSTATUS) VALUES (1, 'Soups', 1, 3, 0, "
        "0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, EXTCODE, STATUS, PARENT, KURS, TAXDISHTYPE, SALEOBJECTTYPE, "
        "QNTDECDIGITS, FLAGS, PORTIONWEIGHT, SHORTNAME, GUESTSDISHRATING, ROUNDTIME, ITEMKIND, DBSTATUS) VALUES "
        "(1, 'Tomato soup', 101, 101, 3, 1, 1, 1, 0, 0, 0, 0, 'Tomato', 300, 1, 1, 0);\n");
    ASSERT_FALSE(db.empty());
    const int cashPort = test::FreePort();
    Own = test::FreePort();
    Cash = std::make_unique<TPeerProcess>(Dir, "CASH", kKey,
                                          std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(cashPort)});
    ASSERT_EQ(Cash->Port, cashPort);
    std::string ini = test::ReadFile(test::StationIni(Dir, db, kKey, cashPort));
    ini.replace(ini.find("[Config]\n"), 9, "[Config]\nReferenceServer=1\nReferenceServerStations=CASH\n");
    ini.replace(ini.find("ST01=127.0.0.1:0"), 16, "ST01=127.0.0.1:" + std::to_string(Own));
    Program.Start(Dir.Write("morlex.ini", ini), {});
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << test::ProgramLogs(Dir);
  }
  std::string Ask(const std::string& command) { return Cash->Call("call ST01 " + command, kWaitMs); }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
  std::unique_ptr<TPeerProcess> Cash;
  int Own = 0;
};

TEST_F(ReferenceBlobsEndToEnd, AStationReadsWritesAndCopiesTheBlobsOfAnItem) {
  EXPECT_EQ(Ask("RefGetBlobSize MAKETS 7 CASH MAKET"), "ANSWER RefGetBlobSize 19") << test::ProgramLogs(Dir);
  EXPECT_EQ(Ask("RefGetBlobSize MAKETS 8 CASH MAKET"), "ANSWER RefGetBlobSize 0");
  // Whole, and in parts through the stream the first part opens.
  EXPECT_EQ(Ask("RefReadBlob MAKETS 7 CASH MAKET"), "ANSWER RefReadBlob Body-of-the-receipt False -1");
  // A short first part comes straight from the storage (no stream: handle
  // -1); a later part opens a stream, which the next part reads on.
  EXPECT_EQ(Ask("RefReadBlob MAKETS 7 CASH MAKET 0 8"), "ANSWER RefReadBlob Body-of- True -1");
  const std::string second = Ask("RefReadBlob MAKETS 7 CASH MAKET 8 4 0 -1");
  EXPECT_EQ(second.rfind("ANSWER RefReadBlob the- True ", 0), 0u) << second;
  const std::string handle = second.substr(second.rfind(' ') + 1);
  EXPECT_NE(handle, "-1");
  EXPECT_EQ(Ask("RefReadBlob MAKETS 7 CASH MAKET 12 100 0 " + handle), "ANSWER RefReadBlob receipt False " + handle);
  // Every item's blob of the collection in one answer, from ident 0.
  const std::string all = Ask("RefGetBlobs MAKETS MAKET CASH 0 65536 0");
  EXPECT_EQ(all.rfind("ANSWER RefGetBlobs 0x", 0), 0u) << all;
  EXPECT_NE(all.find(Hex("Body-of-the-receipt").substr(2)), std::string::npos) << all;
  EXPECT_NE(all.find(" False "), std::string::npos) << all;

  // A new body for the copy in one part, then the receipt's copied over it.
  EXPECT_EQ(Ask("RefWriteBlob MAKETS 8 CASH MAKET New-body 0"), "ANSWER RefWriteBlob False") << test::ProgramLogs(Dir);
  EXPECT_EQ(Ask("RefGetBlobSize MAKETS 8 CASH MAKET"), "ANSWER RefGetBlobSize 8");
  EXPECT_EQ(Ask("RefReadBlob MAKETS 8 CASH MAKET"), "ANSWER RefReadBlob New-body False -1");
  EXPECT_EQ(Ask("RefAssignBlobs MAKETS 8 CASH 7"), "ANSWER RefAssignBlobs") << test::ProgramLogs(Dir);
  EXPECT_EQ(Ask("RefReadBlob MAKETS 8 CASH MAKET"), "ANSWER RefReadBlob Body-of-the-receipt False -1");
  // The reference database holds what was written.
  EXPECT_EQ(test::CommandOutput(Dir, "sqlite3 " + Dir.File("db") + "/refsdata.udb \"SELECT CAST(MAKET AS TEXT) FROM "
                                                                    "MAKETS WHERE SIFR = 8\""),
            "Body-of-the-receipt\n");
}

TEST_F(ReferenceBlobsEndToEnd, BlobCallsForWhatIsNotThereOrFromStationsOffTheListFail) {
  struct TCase {
    std::string Call;
    std::string Failed;  // the FAILED line's code
  };
  const TCase cases[] = {
      {"RefGetBlobSize MAKETS 99 CASH MAKET", "406"},
      {"RefGetBlobSize NOSUCH 7 CASH MAKET", "405"},
      // Too few arguments: the handler's failure without a code of its own.
      {"RefReadBlob MAKETS 7 CASH", "233"},
      {"RefGetBlobs MAKETS MAKET CASH 0 65536", "233"},
      {"RefWriteBlob MAKETS 99 CASH MAKET Lost 0", "406"},
      {"RefAssignBlobs MAKETS 8 CASH 99", "406"},
  };
  for (const TCase& c : cases) {
    const std::string function = c.Call.substr(0, c.Call.find(' '));
    EXPECT_EQ(Ask(c.Call), "FAILED " + function + " " + c.Failed) << c.Call << test::ProgramLogs(Dir);
  }
  // A station that is not on the server's list.
  TPeerProcess pos(Dir, "POS1", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(Own)});
  ASSERT_GT(pos.Port, 0);
  const std::string refused = pos.Call("call ST01 RefGetBlobSize MAKETS 7 POS1 MAKET", kWaitMs);
  EXPECT_EQ(refused.rfind("FAILED RefGetBlobSize ", 0), 0u) << refused;
  EXPECT_EQ(Ask("RefGetBlobSize MAKETS 7 CASH MAKET"), "ANSWER RefGetBlobSize 19");
}

// A replicated procedure: the first modifier moves to the end of the order
// (target 0), each run a new data version.
TEST_F(ReferenceBlobsEndToEnd, AReplicatedProcedureRunsOnTheCollectionAndGivesItsNewVersion) {
  const std::string first = Ask("RefRunReplProc MODIFIERS CASH 1 1 0x00000000");
  ASSERT_EQ(first.rfind("ANSWER RefRunReplProc ", 0), 0u) << first << test::ProgramLogs(Dir);
  const long long v1 = std::atoll(first.substr(first.rfind(' ') + 1).c_str());
  const std::string second = Ask("RefRunReplProc MODIFIERS CASH 1 2 0x00000000");
  ASSERT_EQ(second.rfind("ANSWER RefRunReplProc ", 0), 0u) << second;
  EXPECT_GT(std::atoll(second.substr(second.rfind(' ') + 1).c_str()), v1);
  // Each moved behind the last (its order number the largest plus 10), and
  // stored so.
  EXPECT_EQ(test::CommandOutput(Dir, "sqlite3 " + Dir.File("db") +
                                         "/refsdata.udb \"SELECT SIFR, SORTNUM FROM MODIFIERS ORDER BY SIFR\""),
            "1|30\n2|40\n");
  EXPECT_EQ(Ask("RefRunReplProc NOSUCH CASH 1 1 0x00000000"), "FAILED RefRunReplProc 405");
  EXPECT_EQ(Ask("RefRunReplProc MODIFIERS CASH 1"), "FAILED RefRunReplProc 233");
}

// A station's transaction of one write ("RefCommit" with the action list as
// its object): the server writes the item, answers the list with the
// collection's new version, and its database holds the change.
TEST_F(ReferenceBlobsEndToEnd, AStationsTransactionWritesTheItemAndAnswersItsNewVersion) {
  Cash->Command("refcommit ST01 MENUITEMS 1 Name=Gazpacho");
  const std::string committed = Cash->WaitLine("REFCOMMIT", kWaitMs);
  EXPECT_EQ(committed.rfind("REFCOMMIT MENUITEMS 1 actions, version ", 0), 0u)
      << committed << Cash->WaitLine("FAILED", 10) << test::ProgramLogs(Dir);
  EXPECT_GT(std::atoll(committed.substr(committed.rfind(' ') + 1).c_str()), 0) << committed;
  EXPECT_EQ(Cash->WaitLine("REFWRITE", kWaitMs), "REFWRITE MENUITEMS 1 Name=Gazpacho") << Cash->WaitLine("FAILED", 10);
  EXPECT_EQ(test::CommandOutput(Dir, "sqlite3 " + Dir.File("db") + "/refsdata.udb \"SELECT NAME FROM MENUITEMS WHERE "
                                                                    "SIFR = 1\""),
            "Gazpacho\n");
}

}  // namespace refblobs_e2e
}  // namespace
}  // namespace qv
