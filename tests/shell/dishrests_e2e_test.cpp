// The cash server's modifier stop list in the program as it starts, on the
// demo reference database (a real SQLite file), with qv_testpeer as its
// cash server: the menu of modifiers an order may use, read over HTTPS,
// leaves out what the cash server's list stops, asks that list once, and
// follows the cash server's stop-list event.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/netstream/comprw.h"
#include "orders/orderrecs.h"
#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace dishrests_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "dishrests-e2e-installation-key-0123456789";
constexpr int kStopListEvent = 1000111;

// The demo's modifiers 1 "Rare" and 4 "Fries".
std::string StopListText(std::initializer_list<std::pair<int32_t, bool>> modifiers) {
  TModifiersStopList list;
  for (const auto& [modifier, deleted] : modifiers) {
    auto* item = static_cast<TCheckItem*>(list.Add(new TModifierStopListItem(modifier)));
    if (deleted) item->ForceState(disDeleted, false);
  }
  return ObjectToNetString(&list);
}

class DishRestsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("sqlite3") || !test::HaveTool("curl") || !test::HaveTool("openssl"))
      GTEST_SKIP() << "sqlite3, curl or openssl missing";
    Http = test::FreePort();
    const std::string src = QV_SOURCE_DIR, db = Dir.File("db");
    std::filesystem::create_directories(db);
    const std::string http = Dir.Write(
        "http.sql", "UPDATE CASHES SET HTTPSERVPORT = " + std::to_string(Http) +
                        ", HTTPBINDADDR = '127.0.0.1', HTTPGETAVAIL = 1 WHERE SIFR = 1;\n"
                        // The day's trade group takes in every modifier.
                        "UPDATE TRADEGROUPS SET TRADEOBJECTS = 30 WHERE SIFR = 1;\n"
                        // The XML API shows the modifiers too.
                        "INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, XMLMASK, XMLEXPORT, DBSTATUS) "
                        "VALUES (14, 'Modifiers', 'MODIFIERS', 1, '', 1, 0);\n");
    for (const auto& [file, scripts] :
         {std::pair<std::string, std::string>{"refsdata.udb", "src/db/sqlrefs/sql/refsBase.sql examples/demo-refs.sql " + http},
          {"local_db.abs.SQLite", "src/db/sqlrefs/sql/localDB.sql examples/demo-local.sql"}}) {
      const std::string cmd = "cd " + src + " && cat " + scripts + " | sqlite3 " + db + "/" + file;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // The cash server stops "Rare".
    const std::string stops = Dir.Write("stops.net", StopListText({{1, false}}));
    const int port = test::FreePort();
    const int own = test::FreePort();
    Cash = std::make_unique<test::TPeerProcess>(
        Dir, "CARVANE", kKey,
        std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port), "--modi-rests", stops,
                                 "--shift-info", "7,46000,0,0,0,40,3"});
    ASSERT_EQ(Cash->Port, port);
    const std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    const std::string pass = test::CommandOutput(
        Dir, "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:pa55 -kdfopt "
             "hexsalt:00112233445566778899aabbccddeeff -kdfopt iter:1000 PBKDF2");
    ASSERT_EQ(pass.find("(failed)"), std::string::npos) << pass;
    const std::string users = Dir.Write(
        "users", "operator:pbkdf2-sha256:1000:00112233445566778899aabbccddeeff:" + pass.substr(0, pass.find('\n')) + "\n");
    Program.Start(Dir.Write("rests.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                             "\nBasePath=" + db + "\nHttpUsersFile=" + users + "\nLogRoots=" +
                                             Dir.Path + "\nCommonAppDataFolder=" + Dir.File("common") +
                                             "\n[UPDATE]\nNoUpdate=1\n[KESTRIX]\nKeyFile=" + key +
                                             "\nDEMO=127.0.0.1:" + std::to_string(own) +
                                             "\nCARVANE=127.0.0.1:" + std::to_string(port) + "\n"),
                  {"libPARAMORA.so"});
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << Log();
  }
  void TearDown() override {
    if (Program.Pid > 0) {
      kill(Program.Pid, SIGTERM);
      EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
    }
  }
  // The names of the modifiers "Rare" and "Fries" an order may use, as
  // "|name|name|".
  std::string Modifiers() {
    Text = test::CommandOutput(
        Dir, "curl -sk --user operator:pa55 --data '<QV7Query><QV7Command CMD=\"GetRefDataFiltered\" "
             "RefName=\"MODIFIERS\" PropMask=\"{Name}\"><PROPFILTERS><PROPFILTER Kind=\"OR\"><PROPFILTER "
             "Name=\"Name\" Substring=\"Rare\"/><PROPFILTER Name=\"Name\" Substring=\"Fries\"/></PROPFILTER>"
             "</PROPFILTERS></QV7Command></QV7Query>' https://127.0.0.1:" +
                 std::to_string(Http) + "/qv7api/v0/xmlinterface.xml");
    pugi::xml_document answer;
    EXPECT_TRUE(answer.load_string(Text.c_str())) << Text << Log();
    std::string names = "|";
    for (pugi::xml_node item :
         answer.child("QV7QueryResult").child("CommandResult").child("QV7Reference").child("Items").children("Item"))
      names += std::string(item.attribute("Name").value()) + "|";
    return names;
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
  std::unique_ptr<test::TPeerProcess> Cash;
  int Http = 0;
  std::string Text;
};

TEST_F(DishRestsEndToEnd, TheMenuOfModifiersFollowsTheCashServersStopList) {
  // The list the cash server answers stops "Rare"; it is asked once.
  EXPECT_EQ(Modifiers(), "|Fries|") << Text << Log();
  EXPECT_EQ(Cash->WaitLine("CALL VarRecGetAllModiRests", kWaitMs), "CALL VarRecGetAllModiRests 1");
  EXPECT_EQ(Modifiers(), "|Fries|") << Text;
  EXPECT_EQ(Cash->Lines("CALL VarRecGetAllModiRests").size(), 1u);

  // The event stops "Fries" and takes "Rare" off the list. The program
  // subscribes on its own task: the event is fired until it has a subscriber.
  const std::string fire =
      "fire " + std::to_string(kStopListEvent) + " " + test::Hex(StopListText({{4, false}, {1, true}}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  bool delivered = false;
  while (!delivered && std::chrono::steady_clock::now() < until) {
    const size_t before = Cash->Lines("FIRED ").size();
    Cash->Command(fire);
    while (Cash->Lines("FIRED ").size() == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    delivered = Cash->Lines("FIRED ").back() != "FIRED " + std::to_string(kStopListEvent) + " 0";
    if (!delivered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(delivered) << Log();
  // The event reaches the program's kernel thread after the peer sent it.
  std::string names;
  while ((names = Modifiers()) != "|Rare|" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(names, "|Rare|") << Text << Log();
  EXPECT_EQ(Cash->Lines("CALL VarRecGetAllModiRests").size(), 1u);
}

}  // namespace dishrests_e2e
}  // namespace
}  // namespace qv
