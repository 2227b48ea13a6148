// The XML API's reference commands in the program as it starts, on the demo
// reference database of scripts/run (a real SQLite file): a station
// (qv_testpeer) sends requests through "VarRecExecuteXML" and reads the list
// of collections, the demo's soups through a property filter, and the
// soup's picture as PNG, which libpng decodes; a client over HTTPS reads
// every collection the docs say the demo exports, whole, against the rows
// of its table (sqlite3), and meets the messages of the station's commands.
#include <png.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/text/base64.h"
#include "devices/prtman.h"
#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace xmlapi_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "xmlapi-e2e-installation-key-0123456789";

class XmlApiEndToEnd : public ::testing::Test {
 protected:
  // The demo station DEMO on the demo databases, its cash server the peer.
  void StartDemo() {
    const std::string src = QV_SOURCE_DIR, db = Dir.File("db");
    std::filesystem::create_directories(db);
    for (const auto& [file, scripts] : {std::pair<std::string, std::string>{"refsdata.udb", "src/db/sqlrefs/sql/refsBase.sql examples/demo-refs.sql"},
                                        {"local_db.abs.SQLite", "src/db/sqlrefs/sql/localDB.sql examples/demo-local.sql"}}) {
      const std::string cmd = "cd " + src + " && cat " + scripts + " | " QV_SQLITE_SHELL " " + db + "/" + file;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const int port = test::FreePort();
    Own = test::FreePort();
    Cash = std::make_unique<test::TPeerProcess>(Dir, "CARVANE", kKey,
                                                std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(Cash->Port, port);
    const std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    Program.Start(Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                              "\nBasePath=" + db + "\n[UPDATE]\nNoUpdate=1\n[KESTRIX]\nKeyFile=" + key +
                                              "\nDEMO=127.0.0.1:" + std::to_string(Own) + "\nCARVANE=127.0.0.1:" + std::to_string(port) + "\n"),
                  {"libPARAMORA.so"});
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << Log();
  }
  // The answer document of a request a station sends through
  // "VarRecExecuteXML" (a peer of its own each time: its answer is the
  // request's).
  std::string Ask(const std::string& request) {
    test::TPeerProcess pos(Dir, "POS1", kKey, {"--peer", "DEMO=127.0.0.1:" + std::to_string(Own)});
    pos.Command("call DEMO VarRecExecuteXML 1 " + test::Hex(request) + " 0x 0");
    const std::string line = pos.WaitLine("ANSWER VarRecExecuteXML", kWaitMs);
    const std::string prefix = "ANSWER VarRecExecuteXML 0 0x";
    EXPECT_EQ(line.find(prefix), 0u) << line << pos.WaitLine("FAILED", 1) << Log();
    std::string document;
    for (size_t i = prefix.size(); i + 1 < line.size(); i += 2)
      document += char(std::stoi(line.substr(i, 2), nullptr, 16));
    return document;
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
  std::unique_ptr<test::TPeerProcess> Cash;
  int Own = 0;  // the program's port
};

TEST_F(XmlApiEndToEnd, AStationReadsTheDemoMenuAndItsPictureAsXml) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  StartDemo();
  pugi::xml_document doc;

  const std::string list = Ask("<QV7Query><QV7Command CMD=\"GetRefList\"/></QV7Query>");
  ASSERT_TRUE(doc.load_string(list.c_str())) << list;
  std::string names;
  for (pugi::xml_node r : doc.child("QV7QueryResult").child("CommandResult").child("QV7RefList").children())
    names += std::string(r.attribute("RefName").value()) + " ";
  EXPECT_EQ(names, "CASHES CATEGLIST IMAGENODES MENUITEMS RESTAURANTS ") << list;

  const std::string soups = Ask(
      "<QV7Query><QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" PropMask=\"{Name,Code}\" OnlyActive=\"1\">"
      "<PROPFILTERS><PROPFILTER Name=\"Name\" Substring=\"SOUP\"/></PROPFILTERS></QV7Command></QV7Query>");
  ASSERT_TRUE(doc.load_string(soups.c_str())) << soups;
  pugi::xml_node reference = doc.child("QV7QueryResult").child("CommandResult").child("QV7Reference");
  std::string found;
  for (pugi::xml_node item : reference.child("Items").children("Item"))
    found += std::string(item.attribute("Name").value()) + "=" + item.attribute("Code").value() + " ";
  EXPECT_EQ(found, "Tomato soup=101 Onion soup=102 ") << soups;
  EXPECT_STREQ(reference.attribute("TotalItemCount").value(), "2") << soups;

  const std::string picture = Ask(
      "<QV7Query><QV7Command CMD=\"GetItemBlob\" RefName=\"IMAGENODES\" RefItemIdent=\"1\" GraphType=\"PNG\"/>"
      "</QV7Query>");
  ASSERT_TRUE(doc.load_string(picture.c_str())) << picture;
  const std::string png = Base64Decode(doc.child("QV7QueryResult").child("CommandResult").text().get());
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message << "\n" << picture;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  EXPECT_EQ(image.width, 8u);
  EXPECT_EQ(image.height, 8u);
  // A red plate on white: the corner is white, the middle red.
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 3), (std::vector<uint8_t>{255, 255, 255}));
  const size_t middle = (4 * 8 + 4) * 3;
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + middle, pixels.begin() + middle + 3),
            (std::vector<uint8_t>{200, 40, 30}));

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

// The demo databases as scripts/run makes them, the station's HTTPS port
// set; a client reads the reference data over HTTPS with a user's
// credentials (curl).
class XmlApiHttpsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("sqlite3") || !test::HaveTool("curl") || !test::HaveTool("openssl"))
      GTEST_SKIP() << "sqlite3, curl or openssl missing";
    Http = test::FreePort();
    const std::string src = QV_SOURCE_DIR, db = Dir.File("db");
    std::filesystem::create_directories(db);
    // The bar's station is drafted: a request naming it is refused.
    const std::string http = Dir.Write(
        "http.sql", test::HttpsStationRows(Http) +
                        "UPDATE CASHES SET STATUS = 1 WHERE SIFR = 2;\n");
    Refs = db + "/refsdata.sqlite";
    for (const auto& [file, scripts] :
         {std::pair<std::string, std::string>{"refsdata.sqlite", "src/db/sqlrefs/sql/refsBase.sql examples/demo-refs.sql " + http},
          {"local_db.abs.SQLite", "src/db/sqlrefs/sql/localDB.sql examples/demo-local.sql"}}) {
      const std::string cmd = "cd " + src + " && cat " + scripts + " | " QV_SQLITE_SHELL " " + db + "/" + file;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const int port = test::FreePort();
    const int own = test::FreePort();
    Cash = std::make_unique<test::TPeerProcess>(Dir, "CARVANE", kKey,
                                                std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(Cash->Port, port);
    const std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    const std::string usersLine = test::UsersFileLine(Dir);
    ASSERT_EQ(usersLine.find("(failed)"), std::string::npos) << usersLine;
    const std::string users = Dir.Write("users", usersLine);
    // The demo configuration's database settings.
    Program.Start(Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                              "\nBasePath=" + db + "\nUDBFILE=refsdata.sqlite\nDataBaseKind=SQLiteCMN"
                                              "\nHttpUsersFile=" + users + "\nHttpAuthMode=0"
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
  // The command's result of a request over HTTPS (line ends as written).
  pugi::xml_node Curl(const std::string& command) {
    Text = test::CommandOutput(Dir, "curl -sk --user operator:pa55 --data '<QV7Query>" + command +
                                        "</QV7Query>' https://127.0.0.1:" + std::to_string(Http) +
                                        "/qv7api/v0/xmlinterface.xml");
    Answer.reset();
    EXPECT_TRUE(Answer.load_string(Text.c_str(), pugi::parse_default & ~pugi::parse_eol)) << Text << Log();
    return Answer.child("QV7QueryResult").child("CommandResult");
  }
  // The rows of a table of the reference database, by sqlite3.
  std::string Rows(const std::string& table) {
    std::string rows = test::CommandOutput(
        Dir, "sqlite3 " + Refs + " 'SELECT SIFR FROM " + table + " WHERE DBSTATUS = 0 ORDER BY SIFR' | paste -sd,");
    if (!rows.empty() && rows.back() == '\n') rows.pop_back();
    return rows;
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
  std::unique_ptr<test::TPeerProcess> Cash;
  std::string Refs, Text;
  int Http = 0;
  pugi::xml_document Answer;
};

// The collections docs/xmlapi.md says the demo database exports.
std::vector<std::string> DocumentedDemoCollections() {
  const std::string doc = test::ReadFile(std::string(QV_SOURCE_DIR) + "/docs/xmlapi.md");
  const size_t from = doc.find("The demo database exports");
  std::vector<std::string> names;
  if (from == std::string::npos) return names;
  const std::string sentence = doc.substr(from, doc.find('.', from) - from);
  for (size_t at = sentence.find('`'); at != std::string::npos; at = sentence.find('`', at + 1)) {
    const size_t end = sentence.find('`', at + 1);
    names.push_back(sentence.substr(at + 1, end - at - 1));
    at = end;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every collection the docs say the demo exports is read whole, items of
// every kind (the menu's combo "Lunch menu" and tariff "Pool" among the
// dishes), each with the rows its table holds; one item, its blob and the
// messages of the station's own commands as a user meets them.
TEST_F(XmlApiHttpsEndToEnd, AClientReadsEveryExportedDemoCollectionWhole) {
  const std::vector<std::string> documented = DocumentedDemoCollections();
  for (const char* name : {"MENUITEMS", "CATEGLIST", "IMAGENODES", "RESTAURANTS", "CASHES"})
    EXPECT_NE(std::find(documented.begin(), documented.end(), name), documented.end()) << name;
  std::vector<std::string> listed;
  for (pugi::xml_node r : Curl("<QV7Command CMD=\"GetRefList\"/>").child("QV7RefList").children("QV7Reference"))
    listed.push_back(r.attribute("RefName").value());
  EXPECT_EQ(listed, documented) << Text << Log();

  for (const std::string& name : documented) {
    SCOPED_TRACE(name);
    pugi::xml_node result = Curl("<QV7Command CMD=\"GetRefData\" RefName=\"" + name + "\"/>");
    ASSERT_STREQ(result.attribute("Status").value(), "Ok") << Text << Log();
    pugi::xml_node reference = result.child("QV7Reference");
    // The tree's root (ident 0) is no row of the table.
    std::string idents;
    int written = 0;
    for (pugi::xml_node item : reference.child("Items").children("Item")) {
      ++written;
      if (item.attribute("Ident").as_int() == 0) continue;
      idents += (idents.empty() ? "" : ",") + std::string(item.attribute("Ident").value());
    }
    const std::string rows = Rows(name);
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(idents, rows) << Text;
    EXPECT_EQ(reference.attribute("TotalItemCount").as_int(), written) << Text;
  }
  // The menu holds dishes, the combo and the tariff, each written as it is.
  std::string kinds;
  for (pugi::xml_node item : Curl("<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" PropMask=\"{Name,Code,ItemKind}\"/>")
                                 .child("QV7Reference").child("Items").children("Item"))
    if (item.attribute("Code").as_int() == 208 || item.attribute("Code").as_int() == 210 ||
        item.attribute("Code").as_int() == 601)
      kinds += std::string(item.attribute("Name").value()) + "/" + item.attribute("ItemKind").value() + " ";
  EXPECT_EQ(kinds, "Fish and chips/1 Lunch menu/1 Pool/4 ") << Text;

  // One item, in either form of the mask.
  for (const char* mask : {"Name,Code", "{Name,Code}"}) {
    pugi::xml_node item = Curl(std::string("<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" RefItemIdent=\"31\" "
                                           "PropMask=\"") + mask + "\"/>")
                              .child("QV7Reference").child("Items").child("Item");
    EXPECT_STREQ(item.attribute("Name").value(), "Lunch menu") << mask << "\n" << Text;
    EXPECT_STREQ(item.attribute("Code").value(), "210") << mask << "\n" << Text;
    EXPECT_FALSE(item.attribute("Status")) << mask << "\n" << Text;
  }

  // The soup's picture: Base64 lines of 68 characters, CR LF between them.
  const std::string picture = Curl("<QV7Command CMD=\"GetItemBlob\" RefName=\"IMAGENODES\" RefItemIdent=\"1\"/>").text().get();
  ASSERT_GT(picture.size(), 68u) << Text;
  EXPECT_EQ(picture.find("\r\n"), 68u) << Text;
  EXPECT_NE(picture.back(), '\n') << Text;
  EXPECT_NE(picture.back(), '\r') << Text;

  // Messages name collections and kinds of items by their captions: the
  // table's display name, else its name; never a class name.
  const std::pair<const char*, const char*> messages[] = {
      {"StationID=\"999\"", "Item 999 in collection Stations is not found."},
      {"TableID=\"999\"", "Item 999 in collection TABLES is not found."},
      {"StationID=\"2\"", "Stations \"BAR\" is not active"},
  };
  for (const auto& [attrs, message] : messages) {
    pugi::xml_node result = Curl(std::string("<QV7Command CMD=\"GetParamValue\" ParamName=\"PortionName\" ") + attrs + "/>");
    EXPECT_STREQ(result.attribute("ErrorText").value(), message) << Text;
  }

  // The demo's cash server tells no shift: the date is there, empty.
  pugi::xml_node info = Curl("<QV7Command CMD=\"GetSystemInfo\"/>").child("SystemInfo");
  ASSERT_TRUE(info.attribute("ShiftDate")) << Text;
  EXPECT_STREQ(info.attribute("ShiftDate").value(), "") << Text;
}

}  // namespace xmlapi_e2e
}  // namespace
}  // namespace qv
