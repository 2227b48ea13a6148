// The replication road through the program as app/ starts it: a station
// without a reference database finds the replication service through its
// cash server (the test peer answers "VarRecHTTPPort" with the port of a
// real nginx serving WebDAV over TLS), takes a token, downloads the backup
// made from the demo reference database, applies the journals after it one
// by one, loads its references and answers the XML API with the journals'
// changes; a journal put on the service while the program runs reaches the
// answers too, and a stop ends the replication's threads with the program.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/io/qvfileut.h"
#include "base/sevenzip_tool.h"
#include "base/object/textutils.h"
#include "base/text/checksum.h"
#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"
#include "sync/dbsync/davserver.h"
#include "sync/dbsync/dbsynctools.h"
#include "sync/dbsync/journal_maker.h"

namespace qv {
namespace {
namespace replication_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "replication-e2e-installation-key-01234";

std::string Guid(int64_t n) { return "{00000000-0000-0000-0000-" + std::to_string(1000000000000 + n) + "}"; }

class ReplicationRoad : public ::testing::Test {
 protected:
  // The demo reference database at data version 10 (with extraSql run on
  // it) as the service's backup; the demo local database in the station's
  // folder (and, unless told not to, the local database's empty folders on
  // the service).
  void MakeService(const std::string& extraSql = "", bool localDbFolders = true) {
    const std::string src = QV_SOURCE_DIR, db = Dir.File("db");
    std::filesystem::create_directories(db);
    const std::string backup = Dir.File("backup.sqlite");
    // The producer's engine writes its files in WAL mode, and so its backups.
    const std::string version = Dir.Write("version.sql", "PRAGMA journal_mode=WAL;\nUPDATE VERSION SET DATAVERSION = 10, TRANSACTIONGUID = '" +
                                                             Guid(10) + "' WHERE UDBNAME = 'refsdata.udb';\n" + extraSql);
    for (const auto& [file, scripts] :
         {std::pair<std::string, std::string>{backup, "src/db/sqlrefs/sql/refsBase.sql examples/demo-refs.sql " + version},
          {db + "/local_db.abs.SQLite", "src/db/sqlrefs/sql/localDB.sql examples/demo-local.sql"}}) {
      const std::string cmd = "cd " + src + " && cat " + scripts + " | sqlite3 " + file + " >/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const std::string bytes = test::ReadFile(backup);
    const std::string path = "qv7/Backups/" + TBackupDirectoryTools::BackupFileName(10);
    Server.Put(path, bytes);
    Server.SetDigest(path, "crc32c=" + std::to_string(CRC32C(bytes)));
    Server.Put("qv7/guid.txt", Guid(10));
    std::filesystem::create_directories(Server.Root + "qv7/Journal");
    if (localDbFolders) {
      std::filesystem::create_directories(Server.Root + "local_db/Journal");
      std::filesystem::create_directories(Server.Root + "local_db/Backups");
    }
    // The service gives the station a token for its login; the token is the
    // password of the WebDAV requests.
    Server.AddUser("DEMO", "tok-DEMO");
    Server.Put("../getToken.xml", "<answer server=\"CARVANE\" client=\"DEMO\" token=\"tok-DEMO\"/>");
    const std::string users = Server.Dir.Path + "token-users";
    ASSERT_EQ(std::system(("printf 'DEMO:%s\\n' \"$(openssl passwd -apr1 station-secret)\" > " + users).c_str()), 0);
    Server.AddLocation("location = /qv7api/v1/dbsyncSrv/getToken { auth_basic \"dbsync\"; auth_basic_user_file " +
                       users + "; default_type application/xml; alias " + Server.Dir.Path +
                       "www/qv7api/v1/getToken.xml; }");
  }
  // Journal n renames the dish of SIFR dish; bad breaks its row count.
  void PutJournal(int64_t n, int dish, bool bad = false) {
    PutJournalOf(n, {{"UPDATE MENUITEMS SET NAME = ? WHERE SIFR = ?",
                      {{"String", "Dish " + std::to_string(n)}, {"Integer", std::to_string(dish)}},
                      bad ? 2 : 1}});
  }
  // Journal n runs commands, then sets the data version to n.
  void PutJournalOf(int64_t n, std::vector<test::TJournalCommand> commands) {
    commands.push_back({"UPDATE VERSION SET DATAVERSION = ?, TRANSACTIONGUID = ? WHERE UDBNAME = ?",
                        {{"Int64", std::to_string(n)}, {"String", Guid(n)}, {"String", "refsdata.udb"}}});
    std::vector<uint8_t> packed = Packer.Pack({{FormatText("%.20lld", static_cast<long long>(n)),
                                                test::MakeJournalXml(commands, Guid(n - 1))}},
                                              {"-m0=LZMA"});
    const std::string path = "qv7/Journal/" + TJournalDirectoryTools::SubDirName(n) + "/" +
                             FormatText("%.19lld.dat", static_cast<long long>(n));
    // Written beside and renamed: the downloader never sees half a journal.
    Server.Put(path + ".part", std::string(packed.begin(), packed.end()));
    std::filesystem::rename(Server.Root + path + ".part", Server.Root + path);
  }
  // Starts the program and, unless told not to, waits until it is ready.
  void StartProgram(bool waitReady = true) {
    ASSERT_TRUE(Server.Start()) << Server.Error;
    const int port = test::FreePort();
    Own = test::FreePort();
    Cash = std::make_unique<test::TPeerProcess>(
        Dir, "CARVANE", kKey,
        std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port), "--http-port",
                                 std::to_string(Server.Port)});
    ASSERT_EQ(Cash->Port, port);
    std::filesystem::create_directories(Program.Folder());
    std::filesystem::copy_file(Server.CABundle(), Program.Folder() + "/ca-bundle.crt");
    const std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    const std::string login = Dir.Write("login.txt", "DEMO:station-secret\n");
    chmod(login.c_str(), 0600);
    Program.Start(
        Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                    "\nBasePath=" + Dir.File("db") + "\n" + ExtraConfig + "[UPDATE]\nNoUpdate=1\n[KESTRIX]\nKeyFile=" + key +
                                    "\nDEMO=127.0.0.1:" + std::to_string(Own) + "\nCARVANE=127.0.0.1:" +
                                    std::to_string(port) + "\n[DBSync]\nReqSourceURL=<AUTOUPLINK>\nInputPath=" +
                                    Dir.File("sync/in/") + "\nReqSourceLoginInfoFile=" + login +
                                    "\nReqInterval=1\n"),
        {"libPARAMORA.so"});
    if (!waitReady) return;
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", 2 * kWaitMs)) << Log() << testing::PrintToString(Server.Requests());
  }
  // The names of the menu items named "Dish ..." by code, as a station reads them through
  // the XML API (a peer of its own each time).
  std::map<std::string, std::string> Menu() { return Names("MENUITEMS", "DISH"); }
  // The items (active ones, or all loaded) of a reference whose names hold
  // substring, name by code.
  std::map<std::string, std::string> Names(const std::string& refName, const std::string& substring,
                                           bool onlyActive = true) {
    test::TPeerProcess pos(Dir, "POS1", kKey, {"--peer", "DEMO=127.0.0.1:" + std::to_string(Own)});
    pos.Command("call DEMO VarRecExecuteXML 1 " +
                test::Hex("<QV7Query><QV7Command CMD=\"GetRefData\" RefName=\"" + refName +
                          "\" PropMask=\"{Name,Code}\" OnlyActive=\"" + (onlyActive ? "1" : "0") + "\"><PROPFILTERS><PROPFILTER Name=\"Name\" "
                          "Substring=\"" + substring + "\"/></PROPFILTERS></QV7Command></QV7Query>") +
                " 0x 0");
    const std::string line = pos.WaitLine("ANSWER VarRecExecuteXML", kWaitMs);
    const std::string prefix = "ANSWER VarRecExecuteXML 0 0x";
    std::map<std::string, std::string> names;
    if (line.find(prefix) != 0) return names;
    std::string document;
    for (size_t i = prefix.size(); i + 1 < line.size(); i += 2)
      document += char(std::stoi(line.substr(i, 2), nullptr, 16));
    pugi::xml_document doc;
    if (!doc.load_string(document.c_str())) return names;
    for (pugi::xml_node item : doc.child("QV7QueryResult").child("CommandResult").child("QV7Reference").child("Items").children("Item"))
      names[item.attribute("Code").value()] = item.attribute("Name").value();
    return names;
  }
  // The menu once it is want, or as it is at the deadline.
  std::map<std::string, std::string> MenuWhen(const std::map<std::string, std::string>& want) {
    return NamesWhen("MENUITEMS", "DISH", want);
  }
  std::map<std::string, std::string> NamesWhen(const std::string& refName, const std::string& substring,
                                               const std::map<std::string, std::string>& want, bool onlyActive = true) {
    std::map<std::string, std::string> menu = Names(refName, substring, onlyActive);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
         menu != want && std::chrono::steady_clock::now() < deadline; menu = Names(refName, substring, onlyActive))
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return menu;
  }
  // Why the road cannot run here (empty: it can).
  std::string Missing() {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) return "no sqlite3 shell installed";
    if (!std::filesystem::exists("/usr/sbin/nginx")) return "no nginx installed";
    if (!Packer.Available()) return test::k7zzMissing;
    return {};
  }
  // The data version of the station's reference database file, as its
  // engine left it ("" when there is no file).
  std::string RefsDataVersion() {
    for (const auto& e : std::filesystem::directory_iterator(Dir.File("db"))) {
      const std::string name = e.path().filename().string();
      if (name.rfind("refsdata", 0) != 0 || name.find('-') != std::string::npos || name.find(".bad") != std::string::npos)
        continue;
      const std::string out = Dir.File("version.txt");
      const std::string cmd = "sqlite3 " + e.path().string() +
                              " \"SELECT DATAVERSION FROM VERSION WHERE UDBNAME = 'refsdata.udb'\" > " + out;
      if (std::system(cmd.c_str()) != 0) return "unreadable";
      std::string text = test::ReadFile(out);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      return text;
    }
    return {};
  }
  // Whether journal n was set aside in the station's bad-journal archive.
  bool Archived(int64_t n) {
    const std::string archive = Dir.File("sync/in/") + "qv7/BadJournalArchive";
    const std::string number = FormatText("%.19lld", static_cast<long long>(n));
    std::error_code ec;
    if (!std::filesystem::exists(archive, ec)) return false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(archive, ec))
      if (e.path().filename().string().rfind(number, 0) == 0) return true;
    return false;
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }

  test::TTempDir Dir;
  dbsynctest::TDavServer Server;
  test::T7zMaker Packer;
  std::unique_ptr<test::TPeerProcess> Cash;
  test::TProgramProcess Program{Dir};
  int Own = 0;
  std::string ExtraConfig;  // more lines of [Config]
};

TEST_F(ReplicationRoad, AStationTakesTheBackupThenFollowsTheJournalsOneByOne) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  if (!std::filesystem::exists("/usr/sbin/nginx")) GTEST_SKIP() << "no nginx installed";
  if (!Packer.Available()) GTEST_SKIP() << test::k7zzMissing;
  MakeService();
  // Journals 11..15 rename the dishes 1..5, one each.
  for (int64_t n = 11; n <= 15; ++n) PutJournal(n, static_cast<int>(n - 10));
  StartProgram();

  // The backup was taken before the references loaded; the journals after
  // it follow one by one, each into the loaded collection.
  const std::map<std::string, std::string> expected = {
      {"101", "Dish 11"}, {"102", "Dish 12"}, {"103", "Dish 13"}, {"104", "Dish 14"}, {"105", "Dish 15"}};
  EXPECT_EQ(MenuWhen(expected), expected) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("Replication of qv7: database /"), std::string::npos) << log;
  EXPECT_NE(log.find("CheckAndReplaceBackup qv7: Get new database"), std::string::npos) << log;
  // The source came from the cash server, the WebDAV requests with the token.
  EXPECT_NE(Cash->WaitLine("CALL VarRecHTTPPort", kWaitMs), "");
  const std::vector<std::string> requests = Server.Requests();
  auto served = [&](const std::string& text) {
    for (const std::string& r : requests)
      if (r.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(served("GET /qv7api/v1/dbsyncSrv/getToken [-] 200")) << testing::PrintToString(requests);
  EXPECT_TRUE(served("GET /qv7api/v1/dbsyncSrv/qv7/Backups/" + TBackupDirectoryTools::BackupFileName(10)))
      << testing::PrintToString(requests);

  // A sixth journal put on the service while the program runs reaches its answers.
  PutJournal(16, 6);
  std::map<std::string, std::string> more = expected;
  more["106"] = "Dish 16";
  EXPECT_EQ(MenuWhen(more), more) << Log();

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

// A service that offers no folder for the local database (the station keeps
// its own) costs one warning for the run: the local database opens as it is,
// the reference database's journals come as they would, no error is logged,
// and the source found through the cash server stays the service's (the
// station never turns to the port of its connection to the cash server).
TEST_F(ReplicationRoad, AServiceWithoutTheLocalDatabaseCostsOneWarning) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  MakeService("", /*localDbFolders=*/false);
  PutJournal(11, 1);
  StartProgram();
  const std::map<std::string, std::string> first = {{"101", "Dish 11"}};
  EXPECT_EQ(MenuWhen(first), first) << Log();
  PutJournal(12, 2);
  const std::map<std::string, std::string> second = {{"101", "Dish 11"}, {"102", "Dish 12"}};
  EXPECT_EQ(MenuWhen(second), second) << Log();

  const std::string log = test::ReadFile(Dir.File("e2e.stk"));
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("4167 WARNING: DBSync local_db: the replication service does not offer this database (" +
                  Server.Url("local_db/")),
            1)
      << log;
  // Neither the start's nor the threads' failure lines.
  for (const char* line : {" 4166 ERROR: ", " 4163 ERROR: "}) EXPECT_EQ(count(line), 0) << line << log;
  EXPECT_EQ(count("127.0.0.1:" + std::to_string(Cash->Port) + "/"), 0) << log;

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

// A station whose reference database was damaged while it was down repairs
// it at the start from its own newest backup (kept with a rollback journal,
// as an older producer wrote it) instead of downloading one, then follows
// the service's journals from there; the backup stays as it came.
TEST_F(ReplicationRoad, ADamagedDatabaseIsRepairedFromTheLocalBackupAtTheStart) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  if (!std::filesystem::exists("/usr/sbin/nginx")) GTEST_SKIP() << "no nginx installed";
  if (!Packer.Available()) GTEST_SKIP() << test::k7zzMissing;
  MakeService();
  PutJournal(11, 1);
  const std::string rollback = Dir.File("local-backup.sqlite");
  std::filesystem::copy_file(Dir.File("backup.sqlite"), rollback);
  ASSERT_EQ(std::system(("sqlite3 " + rollback + " 'PRAGMA journal_mode=DELETE;' >/dev/null").c_str()), 0);
  const std::string bytes = test::ReadFile(rollback);
  ASSERT_EQ(bytes[18], 1);  // a rollback journal
  const std::string backups = Dir.File("sync/in/qv7/Backups/");
  std::filesystem::create_directories(backups);
  const std::string backup = backups + TBackupDirectoryTools::BackupFileName(10);
  std::ofstream(backup, std::ios::binary) << bytes;
  const uint32_t crc = CRC32C(bytes);
  std::ofstream(ChangeFileExt(backup, ".crc"), std::ios::binary)
      << std::string{char(crc & 0xFF), char((crc >> 8) & 0xFF), char((crc >> 16) & 0xFF), char(crc >> 24)};
  // The station's database: the same data, with garbage over a few pages.
  std::string damaged = test::ReadFile(Dir.File("backup.sqlite"));
  ASSERT_GT(damaged.size(), 6u * 4096);
  std::fill(damaged.begin() + 2 * 4096, damaged.begin() + 6 * 4096, '\xA5');
  std::ofstream(Dir.File("db/refsdata.udb"), std::ios::binary) << damaged;
  StartProgram();

  const std::map<std::string, std::string> expected = {{"101", "Dish 11"}};
  EXPECT_EQ(MenuWhen(expected), expected) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("IntCheckRepairDatabase: Good backup exists. Restoring..."), std::string::npos) << log;
  EXPECT_NE(log.find("IntCheckRepairDatabase: Database seems repaired."), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(Dir.File("db/refsdata.bad")));
  for (const std::string& r : Server.Requests())
    EXPECT_EQ(r.find("/Backups/" + TBackupDirectoryTools::BackupFileName(10)), std::string::npos) << r;
  // Read, never written: still the bytes its checksum vouches for.
  if (std::filesystem::exists(backup)) {
    EXPECT_TRUE(test::ReadFile(backup) == bytes);
  }

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

// The station's row filter (here the file named by [Config] SyncSchdFile,
// in the station's own section) keeps deleted dishes out of the loaded
// references, even where the caller asks for inactive items too: the one the
// backup brings, one a journal renames and one a journal deletes, while the
// journals' other changes show.
TEST_F(ReplicationRoad, TheRowFilterKeepsDeletedRowsOutOfTheBackupAndTheJournals) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  MakeService("UPDATE MENUITEMS SET STATUS = 0 WHERE SIFR = 5;\n");
  PutJournalOf(11, {{"UPDATE MENUITEMS SET NAME = ? WHERE SIFR = ?", {{"String", "Dish 11"}, {"Integer", "1"}}},
                    {"UPDATE MENUITEMS SET NAME = ? WHERE SIFR = ?", {{"String", "Dish 11 gone"}, {"Integer", "5"}}}});
  ExtraConfig = "SyncSchdFile=" +
                Dir.Write("filter.dat", "[*]\r\nskipDeleteIn=CASHES\r\n[DEMO]\r\nskipDeleteIn=MENUITEMS\r\n") + "\n";
  StartProgram();
  const std::map<std::string, std::string> first = {{"101", "Dish 11"}};
  EXPECT_EQ(NamesWhen("MENUITEMS", "DISH", first, false), first) << Log();

  PutJournalOf(12, {{"UPDATE MENUITEMS SET STATUS = 0 WHERE SIFR = ?", {{"Integer", "1"}}},
                    {"UPDATE MENUITEMS SET NAME = ? WHERE SIFR = ?", {{"String", "Dish 12"}, {"Integer", "3"}}}});
  // A later journal: once its change shows, journal 12 is wholly reloaded.
  PutJournal(13, 4);
  const std::map<std::string, std::string> last = {{"103", "Dish 12"}, {"104", "Dish 13"}};
  EXPECT_EQ(NamesWhen("MENUITEMS", "DISH", last, false), last) << Log();
  EXPECT_EQ(RefsDataVersion(), "13");

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

// A journal whose row count does not hold is tried again, fetched anew and
// finally set aside in "BadJournalArchive"; the database stays at the
// journal before it and the program goes on answering with its data.
TEST_F(ReplicationRoad, ABadJournalIsArchivedAndChangesNothing) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  MakeService();
  PutJournal(11, 1);
  StartProgram();
  const std::map<std::string, std::string> before = {{"101", "Dish 11"}};
  ASSERT_EQ(MenuWhen(before), before) << Log();

  PutJournal(12, 2, /*bad=*/true);
  // The applier's retries and fresh copies take a while; bounded generously.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!Archived(12) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Archived(12)) << Log();
  EXPECT_EQ(Menu(), before) << Log();
  EXPECT_EQ(RefsDataVersion(), "11");

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

// A station whose own reference database needs a newer program (its
// minimal compatible structure version is above this program's) does not
// start: 732 names the file, and the file is left at its version.
TEST_F(ReplicationRoad, ADatabaseTooNewForTheProgramStopsTheStart) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  MakeService();
  const std::string file = Dir.File("db") + "/refsdata.udb";
  const std::string newer = Dir.Write("newer.sql", "UPDATE VERSION SET MINCOMPATIBLE = 780000000, DATAVERSION = 10, "
                                                   "TRANSACTIONGUID = '" + Guid(10) + "' WHERE UDBNAME = 'refsdata.udb';\n");
  const std::string cmd = std::string("cd ") + QV_SOURCE_DIR +
                          " && cat src/db/sqlrefs/sql/refsBase.sql examples/demo-refs.sql " + newer + " | sqlite3 " +
                          file + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  StartProgram(/*waitReady=*/false);
  EXPECT_NE(Program.WaitExit(2 * kWaitMs), 0) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("DBSync: Database \"" + file +
                     "\" too new for this application (minimal structure version 780000000, application structure "
                     "version 770200000)\""),
            std::string::npos)
      << log;
  EXPECT_EQ(RefsDataVersion(), "10");
}

}  // namespace replication_e2e
}  // namespace
}  // namespace qv
