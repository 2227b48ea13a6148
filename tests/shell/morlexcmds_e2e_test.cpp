// The printer server's own XML commands in the program as it starts, on the
// demo reference database (a real SQLite file), with qv_testpeer as its
// cash server: over HTTPS with a user's credentials the station names
// itself, its cash group, restaurant and shift, lists a device's menu and
// runs its items (another station's menu the cash server answers), reads its menu in an
// order's context, and refuses to change itself for a request nobody
// vouched for; over the kernel a station registers log files, which reach
// the technical-data list and the monitoring agent's LogList.json. The menu
// of modifiers follows the cash server's stop list and its event, and a combo
// component of keg beer waits for the keg the cash server announces.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/lang/langconv.h"
#include "base/object/textutils.h"
#include "base/netstream/comprw.h"
#include "orders/batchrests.h"
#include "orders/orderrecs.h"
#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace morlexcmds_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "morlexcmds-e2e-installation-key-0123456789";
// What the order rules judge: the trade group of the order category's
// sessions ("All day") takes in the soups, the Greek salad, the bruschetta
// and the garlic bread one by one, not the Caesar salad; the Greek salad is
// drafted, the bruschetta needs right 7, which the station lacks, and the
// system employee 9001 exists.
const std::string kMenuRules =
    "INSERT INTO TRADEGROUPDETAILS (SIFR, PARENT, FLAG, TRADEOBJECT, OBJECTSIFR, DBSTATUS) VALUES\n"
    "  (1, 1, 0, 4, 1, 0), (2, 1, 0, 4, 2, 0), (3, 1, 0, 4, 4, 0), (4, 1, 0, 4, 5, 0), (5, 1, 0, 4, 6, 0);\n"
    "UPDATE MENUITEMS SET STATUS = 1 WHERE SIFR = 4;\n"
    "UPDATE MENUITEMS SET RIGHTLVL = 7 WHERE SIFR = 5;\n"
    "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, DEFAULTRESTAURANT, DBSTATUS) VALUES (9001, 'System', 9001, 3, 1, 0);\n"
    // The trade group takes in the modifiers "Rare" and "Fries", which the
    // XML API shows.
    "INSERT INTO TRADEGROUPDETAILS (SIFR, PARENT, FLAG, TRADEOBJECT, OBJECTSIFR, DBSTATUS) VALUES\n"
    "  (6, 1, 0, 3, 1, 0), (7, 1, 0, 3, 4, 0);\n"
    "INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, XMLMASK, XMLEXPORT, DBSTATUS) VALUES\n"
    "  (14, 'Modifiers', 'MODIFIERS', 1, '', 1, 0), (32, 'Order types', 'CHANGEABLEORDERTYPES', 1, '', 1, 0);\n"
    // Delivery is an order type the demo's category "Dine in" does not take;
    // the trade group takes in all three.
    "INSERT INTO CHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DEPARTCODE, DBSTATUS) VALUES\n"
    "  (3, 'Delivery', 3, 3, 3, 0);\n"
    "INSERT INTO TRADEGROUPDETAILS (SIFR, PARENT, FLAG, TRADEOBJECT, OBJECTSIFR, DBSTATUS) VALUES\n"
    "  (8, 1, 0, 12, 1, 0), (9, 1, 0, 12, 2, 0), (10, 1, 0, 12, 3, 0);\n"
    // The draught beer is keg beer with a GTIN, poured from an opened keg;
    // the combo component "Beer part" stands for it.
    "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS) VALUES\n"
    "  (4194048, 16383, 0, 'Marking', 16383, 3, 0, 1, 0), (4194052, 16383, 4, 'Keg beer', 4, 3, 4194048, 0, 0);\n"
    "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (900, 4194052, 30, 0);\n"
    "INSERT INTO DEVICEDATALOOKUPITEMS (SIFR, RAWINPUTDATA, SUBSTITUDEMODE, DECODEDDATA, OBJREFNO, OBJIDENT, FLAGS,\n"
    "  PARENTREFNO, PARENTIDENT, DBSTATUS) VALUES (900, '04600000000001', 2, '', 10, 30, 2, 0, 0, 0);\n"
    "INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, PROMPT, FLAGS, DBSTATUS) VALUES\n"
    "  (10, 'Beer on tap', 10, 3, 0, 1, '', 0, 0);\n"
    "INSERT INTO MODIFIERS (SIFR, NAME, CODE, STATUS, PARENT, SORTNUM, MAXONEDISH, FLAGS, DISH, DBSTATUS) VALUES\n"
    "  (10, 'Beer part', 10, 3, 10, 10, 1, 1, 30, 0);\n"
    "INSERT INTO TRADEGROUPDETAILS (SIFR, PARENT, FLAG, TRADEOBJECT, OBJECTSIFR, DBSTATUS) VALUES\n"
    "  (11, 1, 0, 26, 10, 0), (12, 1, 0, 4, 30, 0);\n";
constexpr int kStopListEvent = 1000111;
constexpr int kBatchRestEvent = 1000110;

// The cash server's stop list in the order model's text form: the modifiers
// with whether the entry is deleted.
std::string StopListText(std::initializer_list<std::pair<int32_t, bool>> modifiers) {
  TModifiersStopList list;
  for (const auto& [modifier, deleted] : modifiers) {
    auto* item = static_cast<TCheckItem*>(list.Add(new TModifierStopListItem(modifier)));
    if (deleted) item->ForceState(disDeleted, false);
  }
  return ObjectToNetString(&list);
}

class MorlexCommandsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("sqlite3") || !test::HaveTool("curl") || !test::HaveTool("openssl"))
      GTEST_SKIP() << "sqlite3, curl or openssl missing";
    Http = test::FreePort();
    const std::string src = QV_SOURCE_DIR, db = Dir.File("db");
    std::filesystem::create_directories(db);
    // The kitchen printer runs on the test driver that offers a service menu.
    const std::string http = Dir.Write(
        "http.sql", test::HttpsStationRows(Http) +
                        "UPDATE DEVICES SET MODULE = 'TestPrnMenu.dll' WHERE SIFR = 1;\n"
                        "UPDATE CASHCONFIG SET FILENAME = 'TestPrnMenu.dll' WHERE CASH = 1 AND FILENAME = 'FilePrn.dll';\n" +
                         kMenuRules);
    for (const auto& [file, scripts] :
         {std::pair<std::string, std::string>{"refsdata.udb", "src/db/sqlrefs/sql/refsBase.sql examples/demo-refs.sql " + http},
          {"local_db.abs.SQLite", "src/db/sqlrefs/sql/localDB.sql examples/demo-local.sql"}}) {
      const std::string cmd = "cd " + src + " && cat " + scripts + " | " QV_SQLITE_SHELL " " + db + "/" + file;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // The cash server stops "Rare".
    const std::string stops = Dir.Write("stops.net", StopListText({{1, false}}));
    // The cash server's answer to what it is asked to run.
    const std::string answer = Dir.Write(
        "answer.xml", "<QV7QueryResult><CommandResult CMD=\"ListDeviceMenu\" Status=\"Ok\" From=\"CARVANE\">"
                      "<DeviceMenu caption=\"Bar menu\"/></CommandResult></QV7QueryResult>");
    const int port = test::FreePort();
    Own = test::FreePort();
    // Shift 7, opened on 2025-12-09 (46000), common shift 40, cash shift 3.
    Cash = std::make_unique<test::TPeerProcess>(
        Dir, "CARVANE", kKey,
        std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port), "--xml-answer", answer,
                                 "--shift-info", "7,46000,0,0,0,40,3", "--modi-rests", stops});
    ASSERT_EQ(Cash->Port, port);
    BeforeProgramStarts();
    const std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    const std::string usersLine = test::UsersFileLine(Dir);
    ASSERT_EQ(usersLine.find("(failed)"), std::string::npos) << usersLine;
    const std::string users = Dir.Write("users", usersLine);
    Program.Start(Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                              "\nBasePath=" + db + "\nHttpUsersFile=" + users + "\nLogRoots=" +
                                              Dir.Path + "\nCommonAppDataFolder=" + Dir.File("common") + "\n" +
                                              ExtraConfig() + "[UPDATE]\nNoUpdate=1\n[KESTRIX]\nKeyFile=" + key +
                                              "\nDEMO=127.0.0.1:" + std::to_string(Own) +
                                              "\nCARVANE=127.0.0.1:" + std::to_string(port) + "\n"),
                  {"libPARAMORA.so", Driver.c_str()}, {"QV_TEST_DRIVER_LOG=" + Dir.File("driver.log")});
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << Log();
  }
  void TearDown() override {
    if (Program.Pid > 0) {
      kill(Program.Pid, SIGTERM);
      EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
    }
    // Commands that set an order context nest no-switch guards: leaving
    // them must let the tasks switch again.
    EXPECT_EQ(Log().find("Try to switch tasks in \"NoSwitch\" mode"), std::string::npos) << Log();
  }
  // The command's result of a request over HTTPS, with the user's
  // credentials or without any.
  pugi::xml_node Curl(const std::string& command, bool credentials = true) {
    Text = test::CommandOutput(Dir, std::string("curl -sk ") + (credentials ? "--user operator:pa55 " : "") +
                                        "--data '<QV7Query>" + command + "</QV7Query>' https://127.0.0.1:" +
                                        std::to_string(Http) + "/qv7api/v0/xmlinterface.xml");
    Answer.reset();
    EXPECT_TRUE(Answer.load_string(Text.c_str())) << Text << Log();
    return Answer.child("QV7QueryResult").child("CommandResult");
  }
  // The same through "VarRecExecuteXML" from a station of the kernel.
  pugi::xml_node Kernel(const std::string& command) {
    test::TPeerProcess pos(Dir, "POS1", kKey, {"--peer", "DEMO=127.0.0.1:" + std::to_string(Own)});
    pos.Command("call DEMO VarRecExecuteXML 1 " + test::Hex("<QV7Query>" + command + "</QV7Query>") + " 0x 0");
    const std::string line = pos.WaitLine("ANSWER VarRecExecuteXML", kWaitMs);
    const std::string prefix = "ANSWER VarRecExecuteXML 0 0x";
    EXPECT_EQ(line.find(prefix), 0u) << line << Log();
    Text.clear();
    for (size_t i = prefix.size(); i + 1 < line.size(); i += 2) Text += char(std::stoi(line.substr(i, 2), nullptr, 16));
    Answer.reset();
    EXPECT_TRUE(Answer.load_string(Text.c_str())) << Text;
    return Answer.child("QV7QueryResult").child("CommandResult");
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }
  // What the cash server holds before the station starts.
  virtual void BeforeProgramStarts() {}
  // More lines of [Config] and sections after it.
  virtual std::string ExtraConfig() { return {}; }
  // The names of the modifiers an order may use among those named.
  std::string UsableModifiers(std::initializer_list<const char*> names) {
    std::string filters;
    for (const char* name : names) filters += std::string("<PROPFILTER Name=\"Name\" Substring=\"") + name + "\"/>";
    pugi::xml_node result = Curl(
        "<QV7Command CMD=\"GetRefDataFiltered\" RefName=\"MODIFIERS\" PropMask=\"{Name}\"><PROPFILTERS>"
        "<PROPFILTER Kind=\"OR\">" + filters + "</PROPFILTER></PROPFILTERS><OrderCategory id=\"1\"/></QV7Command>");
    EXPECT_STREQ(result.attribute("Status").value(), "Ok") << Text;
    std::string found = "|";
    for (pugi::xml_node item : result.child("QV7Reference").child("Items").children("Item"))
      found += std::string(item.attribute("Name").value()) + "|";
    return found;
  }
  // Fires the cash server's event until the program has subscribed to it.
  bool FireUntilDelivered(int event, const std::string& payload) {
    const std::string fire = "fire " + std::to_string(event) + " " + test::Hex(payload);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < until) {
      const size_t before = Cash->Lines("FIRED ").size();
      Cash->Command(fire);
      while (Cash->Lines("FIRED ").size() == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (Cash->Lines("FIRED ").back() != "FIRED " + std::to_string(event) + " 0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Asks until the answer is the one expected, or the wait is over: an
  // event reaches the program's kernel thread after the peer sent it.
  std::string WaitModifiers(std::initializer_list<const char*> names, const std::string& expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::string found;
    while ((found = UsableModifiers(names)) != expected && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return found;
  }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
  std::unique_ptr<test::TPeerProcess> Cash;
  const std::string Driver = std::string(QV_TEST_DRIVERS_DIR) + "libTestPrnMenu.so";
  int Own = 0, Http = 0;
  std::string Text;
  pugi::xml_document Answer;
};

TEST_F(MorlexCommandsEndToEnd, TheStationAnswersItsOwnCommandsOverHttpsAndTheKernel) {
  // Who and where: the demo station DEMO of cash group CARVANE in the demo restaurant.
  pugi::xml_node info = Curl("<QV7Command CMD=\"GetSystemInfo\"/>").child("SystemInfo");
  ASSERT_TRUE(info) << Text << Log();
  EXPECT_STREQ(info.attribute("NetName").value(), "DEMO") << Text;
  EXPECT_STREQ(info.attribute("CashServerVersion").value(), "7.25.12.2003") << Text;
  EXPECT_STREQ(info.attribute("ShiftDate").value(), "20251209") << Text;
  EXPECT_STREQ(info.attribute("RestCode").value(), "1") << Text;
  const std::pair<const char*, const char*> named[] = {
      {"Cash", "DEMO"}, {"CashGroup", "CARVANE"}, {"Restaurant", "Demo restaurant"}};
  for (const auto& [child, name] : named) EXPECT_STREQ(info.child(child).attribute("name").value(), name) << child << Text;
  info = Curl("<QV7Command CMD=\"GetSystemInfo2\"/>").child("SystemInfo");
  ASSERT_TRUE(info) << Text << Log();
  for (const auto& [child, name] : named) EXPECT_STREQ(info.child(child).attribute("name").value(), name) << child << Text;
  EXPECT_STREQ(info.child("CommonShift").attribute("ShiftDate").value(), "2025-12-09T00:00:00") << Text;
  EXPECT_STREQ(info.child("CommonShift").attribute("ShiftNum").value(), "3") << Text;
  EXPECT_TRUE(info.attribute("uptime")) << Text;

  // A device of this station: its driver's menu under the device's root
  // item; the bar's printer belongs to BAR, whose menu the cash server gives.
  ASSERT_TRUE(test::TProgramProcess::WaitForText(Dir.File("driver.log"), "menu registered Test text", kWaitMs))
      << test::ReadFile(Dir.File("driver.log")) << Log();
  pugi::xml_node menu = Curl("<QV7Command CMD=\"ListDeviceMenu\"><Device code=\"1\"/></QV7Command>");
  EXPECT_STREQ(menu.attribute("Status").value(), "Ok") << Text << Log();
  std::vector<std::string> items, operations;
  for (pugi::xml_node item : menu.child("DeviceMenu").children("DeviceMenu")) {
    items.push_back(std::string(item.attribute("caption").value()) + "/" +
                    item.child("DIALOGINFO").attribute("dialogType").value());
    operations.push_back(item.attribute("operationId").value());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Test report/", "Test text/OneString"})) << Text;
  ASSERT_EQ(operations.size(), 2u) << Text;
  for (const std::string& id : operations) EXPECT_EQ(id.rfind("MenuHandle=", 0), 0u) << Text;
  menu = Curl("<QV7Command CMD=\"ListDeviceMenu\"><Station code=\"2\"/><Device id=\"2\"/></QV7Command>");
  EXPECT_STREQ(menu.attribute("From").value(), "CARVANE") << Text << Log();
  EXPECT_STREQ(menu.child("DeviceMenu").attribute("caption").value(), "Bar menu") << Text;
  EXPECT_NE(Cash->WaitLine("CALL VarRecExecuteXML", kWaitMs), "");

  // The menu an order may use, in the context of the demo's order category.
  pugi::xml_node menuItems = Curl(
      "<QV7Command CMD=\"GetRefDataFiltered\" RefName=\"MENUITEMS\" PropMask=\"{Name}\">"
      "<PROPFILTERS><PROPFILTER Name=\"Name\" Substring=\"SOUP\"/></PROPFILTERS><OrderCategory id=\"1\"/></QV7Command>");
  std::string names;
  for (pugi::xml_node item : menuItems.child("QV7Reference").child("Items").children("Item"))
    names += std::string(item.attribute("Name").value()) + " ";
  EXPECT_EQ(names, "Tomato soup Onion soup ") << Text << Log();

  // Changing the station needs a caller the entry point vouches for: with
  // the checked credentials the driver runs the item, with the dialog's
  // answer; an item the device lacks runs nothing.
  const auto call = [&](const std::string& operation, const std::string& dialog) {
    return Curl("<QV7Command CMD=\"CallDeviceMenu\"><Device code=\"1\"/><MENUOPERATION operationId=\"" + operation +
                "\">" + dialog + "</MENUOPERATION></QV7Command>");
  };
  pugi::xml_node called = call(operations[1], "<DIALOGINFO from=\"hello\"/>");
  EXPECT_STREQ(called.attribute("Status").value(), "Ok") << Text << Log();
  EXPECT_TRUE(test::TProgramProcess::WaitForText(Dir.File("driver.log"), "TestPrnMenu menu Test text [hello]", kWaitMs))
      << test::ReadFile(Dir.File("driver.log"));
  called = call("MenuHandle=0", "");
  EXPECT_STRNE(called.attribute("Status").value(), "Ok") << Text;
  EXPECT_NE(std::string(called.attribute("ErrorText").value()).find("not found"), std::string::npos) << Text;
  called = call(operations[0], "");
  EXPECT_STREQ(called.attribute("Status").value(), "Ok") << Text << Log();
  EXPECT_TRUE(test::TProgramProcess::WaitForText(Dir.File("driver.log"), "TestPrnMenu menu Test report []", kWaitMs));
  // The report ran exactly once: the failed call ran nothing.
  const std::string driverLog = test::ReadFile(Dir.File("driver.log"));
  EXPECT_EQ(driverLog.find("menu Test report []"), driverLog.rfind("menu Test report []")) << driverLog;

  // A station of the kernel registers its log files: the list shows them and
  // the monitoring agent's file has them.
  const std::string logs = Dir.File("pos");
  std::filesystem::create_directories(logs);
  pugi::xml_node registered = Kernel("<QV7Command CMD=\"RegisterLogs\"><Logs><Log Module=\"pos\" Labels=\"cash\">" +
                                     logs + "/pos*.log</Log></Logs></QV7Command>");
  EXPECT_STREQ(registered.attribute("Status").value(), "Ok") << Text << Log();
  const std::string list = test::CommandOutput(Dir, "curl -sk --user operator:pa55 https://127.0.0.1:" +
                                                        std::to_string(Http) + "/techData.xml");
  EXPECT_NE(list.find("Module=\"DEMO/pos\" Labels=\"cash\""), std::string::npos) << list;
  // The registry's thread writes the file right after the answer.
  EXPECT_TRUE(test::TProgramProcess::WaitForText(Dir.File("common/YNX/Korvexagent/Config/LogList.json"),
                                                 "\"Mask\": \"pos*.log\"", kWaitMs));
  const std::string json = test::ReadFile(Dir.File("common/YNX/Korvexagent/Config/LogList.json"));
  EXPECT_NE(json.find("\"Name\": \"DEMO\""), std::string::npos) << json << Log();
  EXPECT_NE(json.find("\"Mask\": \"pos*.log\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"Module\": \"DEMO/pos\""), std::string::npos) << json;
}

// The menu an order may use leaves out what the order rules refuse: an
// item its session's trade group excludes, a drafted item, and an item
// whose right the station lacks, also for the system employee.
TEST_F(MorlexCommandsEndToEnd, TheOrderRulesLeaveOutWhatTheOrderMayNotUse) {
  for (const char* waiter : {"", "<Waiter id=\"9001\"/>"}) {
    pugi::xml_node menuItems =
        Curl(std::string("<QV7Command CMD=\"GetRefDataFiltered\" RefName=\"MENUITEMS\" PropMask=\"{Name}\">"
                         "<PROPFILTERS><PROPFILTER Kind=\"OR\"><PROPFILTER Name=\"Name\" Substring=\"soup\"/>"
                         "<PROPFILTER Name=\"Name\" Substring=\"salad\"/><PROPFILTER Name=\"Name\" "
                         "Substring=\"Bruschetta\"/><PROPFILTER Name=\"Name\" Substring=\"bread\"/>"
                         "</PROPFILTER></PROPFILTERS><OrderCategory id=\"1\"/>") +
             waiter + "</QV7Command>");
    std::string names = "|";
    for (pugi::xml_node item : menuItems.child("QV7Reference").child("Items").children("Item"))
      names += std::string(item.attribute("Name").value()) + "|";
    SCOPED_TRACE(waiter);
    for (const char* kept : {"|Tomato soup|", "|Onion soup|", "|Garlic bread|"})
      EXPECT_NE(names.find(kept), std::string::npos) << kept << " " << Text << Log();
    for (const char* left : {"|Caesar salad|", "|Greek salad|", "|Bruschetta|"})
      EXPECT_EQ(names.find(left), std::string::npos) << left << " " << Text;
  }
}

// The modifiers an order may use leave out what the cash server's stop list
// holds: the list is asked once, and its event changes it.
TEST_F(MorlexCommandsEndToEnd, TheMenuOfModifiersFollowsTheCashServersStopList) {
  EXPECT_EQ(UsableModifiers({"Rare", "Fries"}), "|Fries|") << Text << Log();
  EXPECT_EQ(Cash->WaitLine("CALL VarRecGetAllModiRests", kWaitMs), "CALL VarRecGetAllModiRests 1");
  EXPECT_EQ(UsableModifiers({"Rare", "Fries"}), "|Fries|") << Text;
  EXPECT_EQ(Cash->Lines("CALL VarRecGetAllModiRests").size(), 1u);

  // The event stops "Fries" and takes "Rare" off the list. The program
  // subscribes on a task of its own: the event is fired until it has a
  // subscriber.
  ASSERT_TRUE(FireUntilDelivered(kStopListEvent, StopListText({{4, false}, {1, true}}))) << Log();
  EXPECT_EQ(WaitModifiers({"Rare", "Fries"}, "|Rare|"), "|Rare|") << Text << Log();
  EXPECT_EQ(Cash->Lines("CALL VarRecGetAllModiRests").size(), 1u);
}

// A combo component that stands for keg beer is offered only while the cash
// server announces an opened keg of the beer's GTIN that holds a portion.
TEST_F(MorlexCommandsEndToEnd, AComponentOfKegBeerWaitsForAnOpenedKeg) {
  EXPECT_EQ(UsableModifiers({"Beer part"}), "|") << Text << Log();
  TBatchAccountingRest keg;
  keg.SetUNI(501);
  keg.RestType = brtKeg;
  keg.SetGTIN("04600000000001");
  keg.ProductName = "Draught beer";
  keg.RestVolume = TQuantity{30000};
  keg.SendStatus = hssAccepted;
  ASSERT_TRUE(FireUntilDelivered(kBatchRestEvent, ObjectToNetString(&keg))) << Log();
  EXPECT_EQ(WaitModifiers({"Beer part"}, "|Beer part|"), "|Beer part|") << Text << Log();
  // A combo component and a usual modifier in one answer, in the order of
  // their groups' priorities.
  EXPECT_EQ(UsableModifiers({"Fries", "Beer part"}), "|Fries|Beer part|") << Text << Log();
  // The keg runs dry: the component goes again.
  keg.SetFinished(true);
  ASSERT_TRUE(FireUntilDelivered(kBatchRestEvent, ObjectToNetString(&keg))) << Log();
  EXPECT_EQ(WaitModifiers({"Beer part"}, "|"), "|") << Text << Log();
}

// The cash server holds the demo order (visit 101, order 256, category
// "Dine in", dining in).
class MorlexOrderRulesEndToEnd : public MorlexCommandsEndToEnd {
 protected:
  void BeforeProgramStarts() override {
    Cash->Command("refvisit " + Dir.File("db") + "/refsdata.udb " + std::string(QV_SOURCE_DIR) + "/examples/demo-order");
    ASSERT_EQ(Cash->WaitLine("REFVISIT", kWaitMs), "REFVISIT 101 256");
  }
  std::string OrderTypes(const std::string& context) {
    pugi::xml_node result = Curl("<QV7Command CMD=\"GetRefDataFiltered\" RefName=\"CHANGEABLEORDERTYPES\" "
                                 "PropMask=\"{Name}\">" + context + "</QV7Command>");
    std::string names = "|";
    for (pugi::xml_node item : result.child("QV7Reference").child("Items").children("Item"))
      names += std::string(item.attribute("Name").value()) + "|";
    return names;
  }
};

// The order types an order may take are those of its category: outside an
// order every usable type is listed, in the demo order only the two its
// category "Dine in" takes.
TEST_F(MorlexOrderRulesEndToEnd, AnOrderListsOnlyTheOrderTypesOfItsCategory) {
  EXPECT_EQ(OrderTypes("<OrderCategory id=\"1\"/>"), "|Dine in|Take away|Delivery|") << Text << Log();
  EXPECT_NE(Cash->WaitLine("CALL RefGetCollection VISITS", kWaitMs), "");
  EXPECT_EQ(OrderTypes("<Order visit=\"101\" orderIdent=\"256\"/>"), "|Dine in|Take away|") << Text << Log();
}

// A station whose HTTP server asks nobody for credentials (HttpAuthMode -1)
// and whose request log masks the "pin" of every command.
class MorlexAnonymousEndToEnd : public MorlexCommandsEndToEnd {
 protected:
  std::string ExtraConfig() override {
    return "HttpAuthMode=-1\n[XmlLog]\nLogDir=" + Dir.File("xmllog") + "\nMaskAttributes=QV7Command:pin\n";
  }
  // The answer of a request file over HTTPS, without credentials.
  std::string CurlFile(const std::string& file) {
    return test::CommandOutput(Dir, "curl -sk --data-binary @" + file + " https://127.0.0.1:" + std::to_string(Http) +
                                        "/qv7api/v0/xmlinterface.xml");
  }
};

// Without credentials nothing runs on the cash server under the station's
// name; the kernel's stations still forward. A request nested 100,000 deep
// with the log's masking on is refused and the station answers on; bytes
// that are no UTF-8 come back as U+FFFD.
TEST_F(MorlexAnonymousEndToEnd, AnonymousClientsForwardNothingDeepRequestsAreRefusedAnswersAreUtf8) {
  for (const char* command : {"<QV7Command CMD=\"WaiterMessage\" text=\"hi\"/>", "<QV7Command CMD=\"DelWaiterMessages\"/>",
                              "<QV7Command CMD=\"GetOrder\" visit=\"1\" orderIdent=\"1\"/>",
                              "<QV7Command CMD=\"GetWaiterMessages\"/>",
                              "<QV7Command CMD=\"ListDeviceMenu\"><Station code=\"2\"/><Device id=\"2\"/></QV7Command>"}) {
    pugi::xml_node result = Curl(command, false);
    EXPECT_STREQ(result.attribute("Status").value(), "Query Executing Error") << command << Text << Log();
    EXPECT_NE(std::string(result.attribute("ErrorText").value()).find("runs on the cash server: it needs an "
                                                                     "authenticated caller"),
              std::string::npos)
        << Text;
  }
  EXPECT_TRUE(Cash->Lines("CALL VarRecExecuteXML").empty());
  // A station of the kernel was authenticated by the kernel: its message goes on.
  Kernel("<QV7Command CMD=\"WaiterMessage\" text=\"hi\"/>");
  EXPECT_NE(Cash->WaitLine("CALL VarRecExecuteXML", kWaitMs), "") << Log();

  // 100,000 levels with the masking on: refused, and the station lives on.
  std::string deep = "<QV7Query><QV7Command CMD=\"GetSystemInfo\" pin=\"4711\">";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  deep += "</QV7Command></QV7Query>";
  Text = CurlFile(Dir.Write("deep.xml", deep));
  pugi::xml_document answer;
  ASSERT_TRUE(answer.load_string(Text.c_str())) << Text.substr(0, 500) << Log();
  EXPECT_STREQ(answer.child("QV7QueryResult").attribute("Status").value(), "Query Parse Error");
  EXPECT_STREQ(answer.child("QV7QueryResult").attribute("ErrorText").value(),
               "The request nests its elements deeper than 64 levels");
  EXPECT_STREQ(Curl("<QV7Command CMD=\"GetSystemInfo\"/>", false).attribute("Status").value(), "Ok") << Text << Log();

  // Bytes that begin no character, in the command copied into the answer.
  Text = CurlFile(Dir.Write("bad.xml", "<QV7Query><QV7Command2 CMD=\"GetSystemInfo\" note=\"\xC3\x28-\xFF\"/></QV7Query>"));
  EXPECT_NE(Text.find("note=\"\xEF\xBF\xBD(-\xEF\xBF\xBD\""), std::string::npos) << Text;
  EXPECT_TRUE(IsValidUtf8(Text)) << Text;
}

// A station with the bounds set low: one request's answer at most 1 MiB,
// 20,000 log entries a caller, and a request log that masks the
// "Password" of every command and login.
class MorlexBoundsEndToEnd : public MorlexCommandsEndToEnd {
 protected:
  std::string ExtraConfig() override {
    return "XmlMaxAnswerMB=1\nLogEntriesPerCaller=20000\n[XmlLog]\nLogDir=" + Dir.File("xmllog") +
           "\nMaskAttributes=QV7Command:Password;Login:Password\n";
  }
  // The answer's root of a request over HTTPS with the user's credentials,
  // sent from a file as it stands (no command line holds a large one).
  pugi::xml_node CurlRequest(const std::string& request) {
    const std::string file = Dir.Write("request.xml", request);
    Text = test::CommandOutput(Dir, "curl -sk --user operator:pa55 --data-binary @" + file + " https://127.0.0.1:" +
                                        std::to_string(Http) + "/qv7api/v0/xmlinterface.xml");
    Answer.reset();
    EXPECT_TRUE(Answer.load_string(Text.c_str())) << Text.substr(0, 500) << Log();
    return Answer.child("QV7QueryResult");
  }
};

// A request of 3,000 "GetRefData" commands would be answered with several
// MiB: over HTTPS and over the kernel it fails with the bound's text, its
// answer a small one, and the station answers the next request; a request
// within the bound is answered whole.
TEST_F(MorlexBoundsEndToEnd, ARequestWhoseAnswerGoesPastTheBoundFailsAndTheStationAnswersOn) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\"/>";
  const char kBound[] = "would take more than 1048576 bytes, the most one request is answered with";
  pugi::xml_node root = CurlRequest("<QV7Query>" + many + "</QV7Query>");
  EXPECT_STREQ(root.attribute("Status").value(), "Query Executing Error") << Text.substr(0, 500) << Log();
  EXPECT_NE(std::string(root.attribute("ErrorText").value()).find(kBound), std::string::npos) << Text.substr(0, 500);
  EXPECT_STREQ(root.attribute("Processed").value(), "0");
  EXPECT_LT(Text.size(), 64u << 10);
  Kernel(many);
  root = Answer.child("QV7QueryResult");
  EXPECT_STREQ(root.attribute("Status").value(), "Query Executing Error") << Text.substr(0, 500) << Log();
  EXPECT_NE(std::string(root.attribute("ErrorText").value()).find(kBound), std::string::npos) << Text.substr(0, 500);
  EXPECT_LT(Text.size(), 64u << 10);

  EXPECT_STREQ(Curl("<QV7Command CMD=\"GetSystemInfo\"/>").attribute("Status").value(), "Ok") << Text << Log();
  root = CurlRequest("<QV7Query>" + many.substr(0, many.size() / 1000) + "</QV7Query>");
  EXPECT_STREQ(root.attribute("Status").value(), "Ok") << Text.substr(0, 500);
  EXPECT_STREQ(root.attribute("Processed").value(), "3");
  for (pugi::xml_node result : root.children("CommandResult"))
    EXPECT_TRUE(result.child("QV7Reference").child("Items").child("Item")) << Text.substr(0, 500);
}

// A station of the kernel registers as many log entries as one caller may,
// 20,000 in one request, which the monitoring agent's list then holds; one
// more is refused with the bound's text and registers nothing. Another
// caller (the HTTPS user) has a count of its own.
TEST_F(MorlexBoundsEndToEnd, OneCallerRegistersAsManyLogEntriesAsTheBoundAllowsAndNoMore) {
  const std::string logs = Dir.File("pos");
  std::filesystem::create_directories(logs);
  const auto request = [&](int from, int count) {
    std::string entries;
    for (int i = from; i < from + count; ++i)
      entries += "<Log Module=\"pos\" Labels=\"cash\">" + logs + "/pos" + std::to_string(i) + ".log</Log>";
    return "<QV7Command CMD=\"RegisterLogs\"><Logs>" + entries + "</Logs></QV7Command>";
  };
  EXPECT_STREQ(Kernel(request(0, 20000)).attribute("Status").value(), "Ok") << Text.substr(0, 500) << Log();
  // The caller's entries among the station's own, once the registry's
  // thread has written as many as expected (or the wait is over).
  // The list is written anew on every change: a sanitized build writes and
  // reads its 20,000 entries several times slower among a whole suite.
  const auto masks = [&](size_t expected) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs * (test::kSanitizedBuild ? 3 : 1));
    for (;;) {
      std::ifstream in(Dir.File("common/YNX/Korvexagent/Config/LogList.json"));
      const nlohmann::json list = nlohmann::json::parse(in, nullptr, false);
      size_t n = 0;
      if (!list.is_discarded() && list.contains("Providers"))
        for (const nlohmann::json& mask : list["Providers"][0]["Masks"]) n += mask["Module"] == "DEMO/pos";
      if (n == expected || std::chrono::steady_clock::now() > until) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  EXPECT_EQ(masks(20000), 20000u);
  // The same entries again are no new ones; one new entry is past the bound.
  EXPECT_STREQ(Kernel(request(19990, 10)).attribute("Status").value(), "Ok") << Text.substr(0, 500);
  pugi::xml_node refused = Kernel(request(19995, 6));
  EXPECT_STREQ(refused.attribute("Status").value(), "Query Executing Error") << Text.substr(0, 500);
  EXPECT_STREQ(refused.attribute("ErrorText").value(),
               "The caller POS1 would have 20001 log entries registered, more than the 20000 one caller may register");
  EXPECT_EQ(masks(20000), 20000u);
  EXPECT_STREQ(Curl(request(20000, 1)).attribute("Status").value(), "Ok") << Text << Log();
  EXPECT_EQ(masks(20001), 20001u);
}

// The request log masks a secret however a client spells it: character
// references, a literal tab, either quote, and in requests that do not read
// as XML (a broken attribute, a request cut short). No file of the log
// holds any of them.
TEST_F(MorlexBoundsEndToEnd, TheRequestLogMasksSecretsHoweverTheyAreSpelled) {
  const std::string requests[] = {
      "<QV7Query><QV7Command CMD=\"GetSystemInfo\" Password=\"Ref&#83;ecret2\"/></QV7Query>",
      "<QV7Query><QV7Command CMD=\"GetSystemInfo\" Password=\"Hex&#x53;ecret3\"/></QV7Query>",
      "<QV7Query><QV7Command CMD=\"GetSystemInfo\" Password='Tab\tSecret4'/></QV7Query>",
      "<QV7Query><Login Password=\"Broken5\" x=1/></QV7Query>",
      "<QV7Query><QV7Command CMD=\"GetSystemInfo\" Password=\"Cut6\"",
  };
  for (const std::string& request : requests) {
    pugi::xml_node root = CurlRequest(request);
    EXPECT_TRUE(root.attribute("Status")) << request << Text << Log();
  }
  // The log's writer thread writes a request and its answer after the answer went out.
  const std::vector<std::string> texts = test::RequestLogTexts(Dir.File("xmllog"), 2 * std::size(requests), kWaitMs);
  EXPECT_EQ(texts.size(), 2 * std::size(requests)) << Log();
  bool maskedInPlace = false;
  for (const std::string& text : texts) {
    const std::string upper = UpperCase(text);
    for (const char* secret : {"ECRET2", "ECRET3", "ECRET4", "BROKEN5", "CUT6"})
      EXPECT_EQ(upper.find(secret), std::string::npos) << secret << "\n" << text;
    maskedInPlace = maskedInPlace || text.find("Password=\"XXXXXXXXXXXXXX\"") != std::string::npos;
  }
  EXPECT_TRUE(maskedInPlace);
}

// A station whose parameters and devices are exported, with the password
// parameter "LinkPass" (flag 4) and the kitchen printer's link password,
// and whose HTTP server asks nobody for credentials (HttpAuthMode -1).
class MorlexSecretsEndToEnd : public MorlexCommandsEndToEnd {
 protected:
  void BeforeProgramStarts() override {
    const std::string sql = Dir.Write(
        "secrets.sql",
        "UPDATE REFTABLES SET XMLMASK = '', XMLEXPORT = 1 WHERE SIFR IN (70, 78);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, STRINGVALUE,\n"
        "  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
        "  (900, 'Link password', 1, 'LinkPass', 2, 0, 0, 'Tomcat42', 'Tomcat43', 0, 0, 0, 0, 4, 0);\n"
        "UPDATE DEVICES SET CSCLINKLOGIN = 'tom', CSCLINKPASSWORD = 'Tomcat44' WHERE SIFR = 1;\n");
    const std::string cmd = QV_SQLITE_SHELL " " + Dir.File("db") + "/refsdata.udb < " + sql;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string ExtraConfig() override { return "HttpAuthMode=-1\n"; }
};

// No XML command tells a secret, to a client without credentials over
// HTTPS or to a station of the kernel: "GetParamValue" refuses the password
// parameter (and still answers the others), "GetRefData" and
// "GetRefDataFiltered" write neither the parameter's texts nor the link
// password, and a filter on either passes no item however it asks, while
// the same filters still choose by what is shown.
TEST_F(MorlexSecretsEndToEnd, NoCommandTellsAPasswordParameterOrALinkPassword) {
  const std::string reads =
      "<QV7Command CMD=\"GetRefData\" RefName=\"PARAMETERS\" WithMacroProp=\"1\"/>"
      "<QV7Command CMD=\"GetRefData\" RefName=\"DEVICES\" WithMacroProp=\"1\" MacroPropTags=\"1\"/>"
      "<QV7Command CMD=\"GetRefData\" RefName=\"PARAMETERS\" RefItemIdent=\"900\" "
      "PropMask=\"StringValue,AltStringValue,Parameter\"/>"
      "<QV7Command CMD=\"GetRefDataFiltered\" RefName=\"PARAMETERS\" PropMask=\"{Parameter,StringValue}\"/>"
      "<QV7Command CMD=\"GetRefData\" RefName=\"PARAMETERS\"><PROPFILTERS><PROPFILTER Name=\"StringValue\" "
      "Value=\"^To\" Masked=\"1\"/></PROPFILTERS></QV7Command>"
      "<QV7Command CMD=\"GetRefData\" RefName=\"PARAMETERS\"><PROPFILTERS><PROPFILTER Name=\"AltStringValue\" "
      "Value=\"Tomcat43\"/></PROPFILTERS></QV7Command>"
      "<QV7Command CMD=\"GetRefData\" RefName=\"DEVICES\"><PROPFILTERS><PROPFILTER Name=\"CscLinkPassword\" "
      "Substring=\"tom\"/></PROPFILTERS></QV7Command>"
      "<QV7Command CMD=\"GetRefData\" RefName=\"PARAMETERS\" PropMask=\"{Parameter}\"><PROPFILTERS>"
      "<PROPFILTER Name=\"StringValue\" Value=\"^po\" Masked=\"1\"/></PROPFILTERS></QV7Command>"
      "<QV7Command CMD=\"GetRefData\" RefName=\"DEVICES\"><PROPFILTERS><PROPFILTER Name=\"CscLinkLogin\" "
      "Value=\"tom\"/></PROPFILTERS></QV7Command>";
  // Per command of reads: how many items pass (-1: not asked).
  const int totals[] = {-1, -1, -1, -1, 0, 0, 0, 1, 1};
  const auto expectNoSecret = [&](const char* how) {
    for (const char* secret : {"Tomcat42", "Tomcat43", "Tomcat44"})
      EXPECT_EQ(Text.find(secret), std::string::npos) << how << ": " << secret << "\n" << Text;
  };
  for (const bool kernel : {false, true}) {
    const char* how = kernel ? "kernel" : "https";
    pugi::xml_node result = kernel ? Kernel("<QV7Command CMD=\"GetParamValue\" ParamName=\"LinkPass\"/>")
                                   : Curl("<QV7Command CMD=\"GetParamValue\" ParamName=\"LinkPass\"/>", false);
    EXPECT_STREQ(result.attribute("Status").value(), "Query Executing Error") << how << Text << Log();
    EXPECT_STREQ(result.attribute("ErrorText").value(),
                 "The parameter LinkPass holds a password: no XML command answers its value")
        << how << Text;
    EXPECT_FALSE(result.attribute("Value")) << how << Text;
    expectNoSecret(how);
    result = kernel ? Kernel("<QV7Command CMD=\"GetParamValue\" ParamName=\"PortionName\"/>")
                    : Curl("<QV7Command CMD=\"GetParamValue\" ParamName=\"PortionName\"/>", false);
    EXPECT_STREQ(result.attribute("Value").value(), "portion") << how << Text << Log();

    result = kernel ? Kernel(reads) : Curl(reads, false);
    expectNoSecret(how);
    EXPECT_STREQ(Answer.child("QV7QueryResult").attribute("Status").value(), "Ok") << how << Text << Log();
    EXPECT_NE(Text.find("LinkPass"), std::string::npos) << how << Text;
    for (const int total : totals) {
      ASSERT_TRUE(result) << how << Text;
      if (total >= 0) {
        EXPECT_EQ(result.child("QV7Reference").attribute("TotalItemCount").as_int(-1), total)
            << how << " " << result.child("QV7Reference").first_child().name() << "\n" << Text;
      }
      result = result.next_sibling("CommandResult");
    }
  }
}

}  // namespace morlexcmds_e2e
}  // namespace
}  // namespace qv
