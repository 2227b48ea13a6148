// Two instances of the program as app/ starts them. A serves its reference
// data ([Config] ReferenceServer=1) to the stations of its list; B is one of
// them and has A as its cash server. B runs without replication ([DBSync]
// UseDBSync=0), so its collections load from A through the network
// synchroniser. B may itself be a reference server for a station of its own.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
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
namespace refserve_e2e {

constexpr int kWaitMs = 30000;
// B loads every collection from A before it is ready.
constexpr int kStartMs = 90000;
const std::string kKey = "refserve-e2e-installation-key-0123456789";

// The menu as a station's reference database holds it: B's copy is older
// than A's (other names), and A's tables are at data versions B's copy has
// not seen.
std::string MenuRows(const std::string& tomato, const std::string& onion) {
  return "INSERT INTO TAXDISHTYPES (SIFR, NAME, CODE, STATUS, FLAGS, TAXCHAR, PRIORITY, DBSTATUS) VALUES "
         "(1, 'Food', 1, 3, 2, 65, 10, 0);\n"
         "INSERT INTO KURSES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Starter', 1, 3, 0);\n"
         "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, CATEGKIND, DBSTATUS) VALUES (1, 'Soups', 1, 3, 0, 0, "
         "0);\n"
         "INSERT INTO MENUITEMS (SIFR, NAME, CODE, EXTCODE, STATUS, PARENT, KURS, TAXDISHTYPE, SALEOBJECTTYPE, "
         "QNTDECDIGITS, FLAGS, PORTIONWEIGHT, SHORTNAME, GUESTSDISHRATING, ROUNDTIME, ITEMKIND, DBSTATUS) VALUES "
         "(1, '" + tomato + "', 101, 101, 3, 1, 1, 1, 0, 0, 0, 0, 'Tomato', 300, 1, 1, 0), "
         "(2, '" + onion + "', 102, 102, 3, 1, 1, 1, 0, 0, 0, 0, 'Onion', 300, 1, 1, 0);\n"
         // The XML API shows a collection only with its export flag.
         "INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, XMLMASK, XMLEXPORT, DBSTATUS) VALUES "
         "(10, 'Menu items', 'MENUITEMS', 1, '', 1, 0);\n";
}
// B as a station of the cash group A serves, known to A only.
const char* const kServerRows =
    "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES (2, 'Bar', 2, 3, 1, "
    "'ST01', 0);\n"
    "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES (2, 'Bar printers', 2, "
    "3, 2, 'ST02', 1, 0);\n"
    "INSERT INTO UPDATEVERSIONS (TABLENAME, TABLEVERS) VALUES ('RESTAURANTS', 100), ('CASHGROUPS', 100), "
    "('CASHES', 100), ('KURSES', 100), ('CATEGLIST', 100), ('MENUITEMS', 100);\n";

class ReferenceServingEndToEnd : public ::testing::Test {
 protected:
  // The menu as B's XML API over HTTPS shows it ("name=code " per item).
  std::string MenuOfB(int httpPort) {
    const std::string request =
        "<QV7Query><QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" PropMask=\"{Name,Code}\" "
        "OnlyActive=\"1\"/></QV7Query>";
    const std::string document = test::CommandOutput(
        DirB, "curl -sk --user operator:pa55 --data '" + request + "' https://127.0.0.1:" + std::to_string(httpPort) +
                  "/qv7api/v0/xmlinterface.xml");
    pugi::xml_document doc;
    if (!doc.load_string(document.c_str())) return "not XML: " + document;
    std::string found;
    for (pugi::xml_node item : doc.child("QV7QueryResult").child("CommandResult").child("QV7Reference").child("Items").children("Item"))
      found += std::string(item.attribute("Name").value()) + "=" + item.attribute("Code").value() + " ";
    return found.empty() ? "no items: " + document : found;
  }
  std::string Log(test::TTempDir& dir) { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); }
  // A as the reference server of its cash server CASH (a test peer, also a
  // client station of A) and of B (ST02).
  void StartA(const std::string& dbA) {
    const int cashPort = test::FreePort();
    PortA = test::FreePort();
    Cash = std::make_unique<test::TPeerProcess>(DirA, "CASH", kKey,
                                                std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(cashPort)});
    ASSERT_EQ(Cash->Port, cashPort);
    A = std::make_unique<test::TProgramProcess>(DirA);
    std::string ini = test::ReadFile(test::StationIni(DirA, dbA, kKey, cashPort));
    ini.replace(ini.find("[Config]\n"), 9, "[Config]\nReferenceServer=1\nReferenceServerStations=CASH, ST02\n");
    ini.replace(ini.find("ST01=127.0.0.1:0"), 16, "ST01=127.0.0.1:" + std::to_string(PortA));
    A->Start(DirA.Write("morlex.ini", ini), {});
    ASSERT_TRUE(A->Notify.WaitFor("READY=1", kWaitMs)) << Log(DirA);
  }
  // B, station ST02 of A without replication, with these [Config] lines.
  void StartB(const std::string& dbB, const std::string& config) {
    PortB = test::FreePort();
    B = std::make_unique<test::TProgramProcess>(DirB);
    const std::string key = DirB.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    B->Start(DirB.Write("morlex.ini", "[Config]\nStation=ST02\nServer=ST01\n" + config + "BasePath=" + dbB +
                                          "\nERRORLOG=" + DirB.File("e2e.stk") +
                                          "\n[UPDATE]\nNoUpdate=1\n[DBSync]\nUseDBSync=0\n[KESTRIX]\nKeyFile=" + key +
                                          "\nST02=127.0.0.1:" + std::to_string(PortB) +
                                          "\nST01=127.0.0.1:" + std::to_string(PortA) + "\n"),
             {});
    ASSERT_TRUE(B->Notify.WaitFor("READY=1", kStartMs)) << Log(DirB) << Log(DirA);
  }

  test::TTempDir DirA, DirB;
  std::unique_ptr<test::TPeerProcess> Pos, Cash;
  std::unique_ptr<test::TProgramProcess> A, B;
  int PortA = 0, PortB = 0;
};

TEST_F(ReferenceServingEndToEnd, AStationWithoutReplicationLoadsItsCollectionsFromItsReferenceServer) {
  if (!test::HaveTool("sqlite3") || !test::HaveTool("curl") || !test::HaveTool("openssl"))
    GTEST_SKIP() << "sqlite3, curl or openssl missing";
  // B's XML API over HTTPS: its station row (which B loads from A) names the
  // port, and its users file holds a PBKDF2 line made by openssl.
  const int httpPort = test::FreePort();
  const std::string dbA = test::MakeStationDatabase(
      DirA, kServerRows + MenuRows("Tomato soup", "Onion soup") + "UPDATE CASHES SET HTTPSERVPORT = " +
                std::to_string(httpPort) + ", HTTPBINDADDR = '127.0.0.1', HTTPGETAVAIL = 1 WHERE SIFR = 2;\n");
  const std::string usersLine = test::UsersFileLine(DirB);
  ASSERT_EQ(usersLine.find("(failed)"), std::string::npos) << usersLine;
  const std::string users = DirB.Write("users", usersLine);
  const std::string dbB = test::MakeStationDatabase(DirB, MenuRows("Soup of the day", "Onion broth"));
  ASSERT_FALSE(dbA.empty());
  ASSERT_FALSE(dbB.empty());
  ASSERT_NO_FATAL_FAILURE(StartA(dbA));
  ASSERT_NO_FATAL_FAILURE(StartB(dbB, "HttpUsersFile=" + users + "\nHttpAuthMode=0\nDebugMessages=21,24\n"));

  // B's menu came from A over the network, in place of its older copy.
  const std::string log = test::ReadFile(DirB.File("e2e.stk"));
  EXPECT_NE(log.find("Replication is off ([DBSync] UseDBSync): collections load from the cash server"),
            std::string::npos);
  const std::string received = "InternalLoadFromServer MENUITEMS(#10) received ";
  const size_t at = log.find(received);
  ASSERT_NE(at, std::string::npos) << Log(DirB);
  EXPECT_NE(log.compare(at + received.size(), 8, "0 bytes "), 0) << log.substr(at, 120);
  EXPECT_NE(log.find("for v100, processing", at), std::string::npos) << log.substr(at, 120);
  EXPECT_TRUE(test::TProgramProcess::WaitForText(DirA.File("e2e.stk"), "Station ST02: printer server ready", kWaitMs));

  Pos = std::make_unique<test::TPeerProcess>(DirB, "POS1", kKey,
                                             std::vector<std::string>{"--peer", "ST02=127.0.0.1:" + std::to_string(PortB)});
  ASSERT_GT(Pos->Port, 0);
  // B's clock (milliseconds since 1899-12-30 and the zone's bias) and the
  // address of its uplink, A.
  Pos->Command("call ST02 RPCGetDateTime");
  const std::string clock = Pos->WaitLine("ANSWER RPCGetDateTime", kWaitMs);
  long long ms = 0, bias = 0;
  ASSERT_EQ(std::sscanf(clock.c_str(), "ANSWER RPCGetDateTime %lld %lld", &ms, &bias), 2) << clock;
  EXPECT_GT(ms / 86400000, 40000) << clock;  // a day after 2009
  EXPECT_LE(std::llabs(bias), 14 * 60) << clock;
  Pos->Command("call ST02 RPCUpLinkIPAddr 1");
  EXPECT_EQ(Pos->WaitLine("ANSWER RPCUpLinkIPAddr", kWaitMs), "ANSWER RPCUpLinkIPAddr 127.0.0.1");

  Pos->Stop();

  // B's XML API over HTTPS answers A's menu, not B's older copy.
  EXPECT_EQ(MenuOfB(httpPort), "Tomato soup=101 Onion soup=102 ") << Log(DirB);
  // A station of A's writes an item there; A's change event brings the new
  // name to B.
  Cash->Command("refwrite ST01 MENUITEMS 1 Name=Gazpacho");
  EXPECT_EQ(Cash->WaitLine("REFWRITE", kWaitMs), "REFWRITE MENUITEMS 1 Name=Gazpacho")
      << Cash->WaitLine("FAILED", 10) << Log(DirA);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  std::string menu;
  while ((menu = MenuOfB(httpPort)) != "Gazpacho=101 Onion soup=102 " && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(menu, "Gazpacho=101 Onion soup=102 ") << Log(DirB);

  ASSERT_EQ(kill(B->Pid, SIGTERM), 0);
  EXPECT_EQ(B->WaitExit(kWaitMs), 0) << Log(DirB);
  ASSERT_EQ(kill(A->Pid, SIGTERM), 0);
  EXPECT_EQ(A->WaitExit(kWaitMs), 0) << Log(DirA);
}

// B is itself a reference server (for the station POS1) and loads from A
// without replication: it keeps copies of A's collections, and after each
// load takes A's blobs into its own database. A's table of layouts carries a
// blob column B's older table lacks.
TEST_F(ReferenceServingEndToEnd, AReferenceServerThatLoadsFromItsServerKeepsTheServersBlobs) {
  if (!test::HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 missing";
  const std::string dbA = test::MakeStationDatabase(
      DirA, std::string(kServerRows) +
                "ALTER TABLE MAKETS ADD COLUMN PICTURE BLOB;\n"
                "INSERT INTO MAKETS (SIFR, NAME, CODE, STATUS, MAKET, PICTURE, DBSTATUS) VALUES (7, 'Receipt', 7, 3, "
                "CAST('Body-of-the-receipt' AS BLOB), CAST('Logo-bytes' AS BLOB), 0);\n"
                "INSERT INTO UPDATEVERSIONS (TABLENAME, TABLEVERS) VALUES ('MAKETS', 100);\n");
  const std::string dbB = test::MakeStationDatabase(
      DirB, "INSERT INTO MAKETS (SIFR, NAME, CODE, STATUS, MAKET, DBSTATUS) VALUES (7, 'Receipt', 7, 3, "
            "CAST('Old-body' AS BLOB), 0);\n");
  ASSERT_FALSE(dbA.empty());
  ASSERT_FALSE(dbB.empty());
  ASSERT_NO_FATAL_FAILURE(StartA(dbA));
  ASSERT_NO_FATAL_FAILURE(StartB(dbB, "ReferenceServer=1\nReferenceServerStations=POS1\nDebugMessages=21\n"));

  // The layouts' blob came in one answer: a part of 13 bytes of heading and
  // the 19 bytes of the body.
  const std::string log = test::ReadFile(DirB.File("e2e.stk"));
  EXPECT_NE(log.find("Receiving blobs for collection MAKETS from server ST01"), std::string::npos) << Log(DirB);
  EXPECT_NE(log.find("Blobs for collection MAKETS loaded from ST01 (data size: 32) and writed to local database"),
            std::string::npos)
      << Log(DirB);
  // B's own database holds A's body in place of its older one.
  const std::string bodyInB = "sqlite3 -cmd '.timeout 5000' " + dbB +
                              "/refsdata.udb \"SELECT CAST(MAKET AS TEXT) FROM MAKETS WHERE SIFR = 7\"";
  EXPECT_EQ(test::CommandOutput(DirB, bodyInB), "Body-of-the-receipt\n");

  // The body changes in A's database behind A's back: only a read that goes
  // to A sees it.
  EXPECT_EQ(test::CommandOutput(DirA, "sqlite3 -cmd '.timeout 5000' " + dbA +
                                          "/refsdata.udb \"UPDATE MAKETS SET MAKET = CAST('Changed-on-A' AS BLOB) "
                                          "WHERE SIFR = 7\""),
            "");
  EXPECT_EQ(Cash->Call("call ST01 RefReadBlob MAKETS 7 CASH MAKET", kWaitMs), "ANSWER RefReadBlob Changed-on-A False -1");
  Pos = std::make_unique<test::TPeerProcess>(DirB, "POS1", kKey,
                                             std::vector<std::string>{"--peer", "ST02=127.0.0.1:" + std::to_string(PortB)});
  ASSERT_GT(Pos->Port, 0);
  // B holds the layout's body: it answers its own copy. It asks A for the
  // picture, which its own table has no column for.
  EXPECT_EQ(Pos->Call("call ST02 RefReadBlob MAKETS 7 POS1 MAKET", kWaitMs), "ANSWER RefReadBlob Body-of-the-receipt False -1")
      << Log(DirB);
  EXPECT_EQ(Pos->Call("call ST02 RefReadBlob MAKETS 7 POS1 PICTURE", kWaitMs), "ANSWER RefReadBlob Logo-bytes False -1")
      << Log(DirB);
  // A body a station of A's writes there: A's change event brings it into
  // B's database.
  EXPECT_EQ(Cash->Call("call ST01 RefWriteBlob MAKETS 7 CASH MAKET New-body 0", kWaitMs), "ANSWER RefWriteBlob False")
      << Log(DirA);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  std::string read;
  while ((read = Pos->Call("call ST02 RefReadBlob MAKETS 7 POS1 MAKET", kWaitMs)) != "ANSWER RefReadBlob New-body False -1" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read, "ANSWER RefReadBlob New-body False -1") << Log(DirB);
  Pos->Stop();

  ASSERT_EQ(kill(B->Pid, SIGTERM), 0);
  EXPECT_EQ(B->WaitExit(kWaitMs), 0) << Log(DirB);
  ASSERT_EQ(kill(A->Pid, SIGTERM), 0);
  EXPECT_EQ(A->WaitExit(kWaitMs), 0) << Log(DirA);
  EXPECT_EQ(test::CommandOutput(DirB, bodyInB), "New-body\n");
}

}  // namespace refserve_e2e
}  // namespace
}  // namespace qv
