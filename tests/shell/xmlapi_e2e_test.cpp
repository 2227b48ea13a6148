// The XML API's reference commands in the program as it starts, on the demo
// reference database of scripts/run (a real SQLite file): a station
// (qv_testpeer) sends requests through "VarRecExecuteXML" and reads the list
// of collections, the demo's soups through a property filter, and the
// soup's picture as PNG, which libpng decodes.
#include <png.h>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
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
      const std::string cmd = "cd " + src + " && cat " + scripts + " | sqlite3 " + db + "/" + file;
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
  EXPECT_EQ(names, "CATEGLIST IMAGENODES MENUITEMS ") << list;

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

}  // namespace xmlapi_e2e
}  // namespace
}  // namespace qv
