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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback_listener.h"
#include "base/io/qvfileut.h"
#include "base/sevenzip_tool.h"
#include "base/object/textutils.h"
#include "base/text/base64.h"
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
      const std::string cmd = "cd " + src + " && cat " + scripts + " | " QV_SQLITE_SHELL " " + file + " >/dev/null";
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
    const std::string ini =
        Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                    "\nBasePath=" + Dir.File("db") + "\n" + ExtraConfig + "[UPDATE]\nNoUpdate=1\n[KESTRIX]\nKeyFile=" + key +
                                    "\nDEMO=127.0.0.1:" + std::to_string(Own) + "\nCARVANE=127.0.0.1:" +
                                    std::to_string(port) + "\n[DBSync]\nReqSourceURL=<AUTOUPLINK>\nInputPath=" +
                                    Dir.File("sync/in/") + "\nReqSourceLoginInfoFile=" + login +
                                    "\nReqInterval=1\n" + ExtraDBSync);
    // As the unit /install writes starts it (service mode), or on the desktop.
    if (AsService)
      Program.StartWith({"/ininame:" + ini}, {"libPARAMORA.so"});
    else
      Program.Start(ini, {"libPARAMORA.so"});
    if (!waitReady) return;
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", 2 * kWaitMs)) << Log() << testing::PrintToString(Server.Requests());
  }
  // Starts the program once more as StartProgram did: the same service, cash
  // server and configuration.
  void RestartProgram(bool waitReady = true) {
    for (const char* name : {"/QuorvelPrnServer", "/libPARAMORA.so"}) std::filesystem::remove(Program.Folder() + name);
    Program.Start(Dir.File("morlex.ini"), {"libPARAMORA.so"});
    if (!waitReady) return;
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", 2 * kWaitMs)) << Log();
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
  // engine left it ("" when there is no file). The file is named: the folder
  // also holds the copies set aside beside it ("refsdata.bak", "refsdata.bad"),
  // older versions that a listing may give first.
  std::string RefsDataVersion() {
    const std::string file = Dir.File("db/refsdata.udb");
    if (!std::filesystem::exists(file)) return {};
    const std::string out = Dir.File("version.txt");
    const std::string cmd =
        "sqlite3 " + file + " \"SELECT DATAVERSION FROM VERSION WHERE UDBNAME = 'refsdata.udb'\" > " + out;
    if (std::system(cmd.c_str()) != 0) return "unreadable";
    std::string text = test::ReadFile(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  // The name of the menu item sifr as a database file holds it (by default
  // the station's).
  std::string StoredMenuName(int sifr, std::string file = "") {
    if (file.empty()) file = Dir.File("db/refsdata.udb");
    const std::string out = Dir.File("name.txt");
    const std::string cmd = "sqlite3 " + file + " \"SELECT NAME FROM MENUITEMS WHERE SIFR = " +
                            std::to_string(sifr) + "\" > " + out;
    if (std::system(cmd.c_str()) != 0) return "unreadable";
    std::string text = test::ReadFile(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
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
  // How often text is in the logs.
  size_t LogCount(const std::string& text) {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
  }
  // Whether the logs come to hold text more than `already` times.
  bool LogGrows(const std::string& text, size_t already) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (LogCount(text) <= already && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return LogCount(text) > already;
  }

  test::TTempDir Dir;
  dbsynctest::TDavServer Server;
  test::T7zMaker Packer;
  std::unique_ptr<test::TPeerProcess> Cash;
  test::TProgramProcess Program{Dir};
  int Own = 0;
  std::string ExtraConfig;  // more lines of [Config]
  std::string ExtraDBSync;  // more lines of [DBSync]
  bool AsService = false;   // started as the unit starts it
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

  // The build info tells that replication runs, its journals in folders.
  {
    test::TPeerProcess pos(Dir, "POS1", kKey, {"--peer", "DEMO=127.0.0.1:" + std::to_string(Own)});
    pos.Command("call DEMO VarRecGetPrometheusMetrics");
    const std::string line = pos.WaitLine("ANSWER VarRecGetPrometheusMetrics", kWaitMs);
    const size_t hex = line.find("0x");
    std::string text;
    for (size_t i = hex == std::string::npos ? line.size() : hex + 2; i + 1 < line.size(); i += 2)
      text += char(std::stoi(line.substr(i, 2), nullptr, 16));
    EXPECT_NE(text.find("syncro_mode=\"1\",journal_in_db=\"0\""), std::string::npos) << line;
  }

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

// The token file beside the configuration cannot be written (as in a folder
// a unit leaves read-only; here a folder stands where its new copy goes,
// which fails the write for root too): the station asks for its token once,
// uses it for the run, says on standard error which file it could not
// write, and starts.
TEST_F(ReplicationRoad, ATokenThatCannotBeKeptServesTheRunWithAWarning) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  MakeService();
  std::filesystem::create_directories(Dir.File("dbsyncseq.xml.tmp"));
  AsService = true;
  StartProgram();
  const std::string err = test::ReadFile(Dir.File("err.log"));
  const std::string warning = "The replication token of server CARVANE cannot be kept in " +
                              Dir.File("dbsyncseq.xml") + " (Cannot write " + Dir.File("dbsyncseq.xml.tmp") + ": Is a directory)";
  // Once on standard error, marked as a warning, and once in the log file at that level.
  EXPECT_EQ(LogCount("[warning 43] " + warning), 1u) << err;
  EXPECT_EQ(LogCount(" 43 WARNING: " + warning), 1u) << Log();
  EXPECT_EQ(LogCount(warning), 2u) << Log();
  size_t tokens = 0;
  for (const std::string& r : Server.Requests()) tokens += r.find("getToken") != std::string::npos;
  EXPECT_EQ(tokens, 1u) << testing::PrintToString(Server.Requests());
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
// journal before it and the program goes on answering with its data. Its
// first copy asks for what journals may not do (ATTACH): the log names the
// refused action.
TEST_F(ReplicationRoad, ABadJournalIsArchivedAndChangesNothing) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  MakeService();
  PutJournal(11, 1);
  StartProgram();
  const std::map<std::string, std::string> before = {{"101", "Dish 11"}};
  ASSERT_EQ(MenuWhen(before), before) << Log();

  PutJournalOf(12, {{"ATTACH DATABASE '" + Dir.File("attached.db") + "' AS x", {}, 0}});
  ASSERT_TRUE(LogGrows("not authorized (refused: ATTACH \"" + Dir.File("attached.db") + "\")", 0)) << Log();
  EXPECT_EQ(LogCount("Invalid database password"), 0u) << Log();
  EXPECT_FALSE(std::filesystem::exists(Dir.File("attached.db")));
  // The copies fetched anew after the first tries fail by their row count.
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

// A listing of the service's backups nested 300,000 deep (a PROPFIND
// answer the service never gives) is refused as no listing: the
// replication reports the failure and keeps the answer for a look, and the
// start, which has no database without the backup, fails as it does when
// the service cannot be reached: with its error, not with a crash.
TEST_F(ReplicationRoad, ADeepListingIsRefusedAndReportedAsAFailure) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  MakeService();
  std::string deep = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  for (int i = 0; i < 300000; ++i) deep += "<D:x>";
  for (int i = 0; i < 300000; ++i) deep += "</D:x>";
  deep += "</D:multistatus>";
  Dir.Write("deep-listing.xml", deep);
  // nginx answers the listing's PROPFIND with the file, as a multistatus.
  Server.AddLocation(std::string("location = ") + dbsynctest::kDavPrefix +
                     "qv7/Backups/ { error_page 405 =207 /deep-listing.xml; return 405; }");
  Server.AddLocation("location = /deep-listing.xml { root " + Dir.Path + "; default_type application/xml; }");
  StartProgram(/*waitReady=*/false);
  if (HasFatalFailure()) return;
  bool failed = false;
  int ended = -1;
  for (int i = 0; i < 2 * kWaitMs / 100 && !failed && ended < 0; ++i) {
    failed = Log().find("Start-up failed") != std::string::npos;
    if (!failed) ended = Program.WaitExit(100);
  }
  // The line may reach the log just as the program ends: read it once more.
  const std::string log = Log();
  failed = failed || log.find("Start-up failed") != std::string::npos;
  EXPECT_TRUE(failed) << log;
  // The failure itself, with the service's URL; not the applier's "without
  // connection" that follows from it.
  EXPECT_NE(log.find("replication of qv7 from https://127.0.0.1:" + std::to_string(Server.Port) +
                     "/qv7api/v1/dbsyncSrv failed: TDBSyncWebDAVClient.GetDirectoryXML: EXmlParseError(the listing "
                     "nests its elements deeper than 64 levels)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("without connection with server"), std::string::npos) << log;
  // No signal ended it: the failed start ends the program with status 1.
  if (ended < 0) ended = Program.WaitExit(kWaitMs);
  EXPECT_EQ(ended, 1) << Log();
  // The listing's answer was read and refused: it is kept for a look.
  EXPECT_EQ(test::ReadFile(Dir.File("sync/in/qv7/GetDirectoryXML.txt")).substr(0, 40), deep.substr(0, 40))
      << testing::PrintToString(Server.Requests());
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
                          " && cat src/db/sqlrefs/sql/refsBase.sql examples/demo-refs.sql " + newer + " | " QV_SQLITE_SHELL " " +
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

// ---- starts that cannot reach the service, and stops during them

// A TCP server of the test's own that answers every request with the head
// of a long body and then one byte a second, until the client goes.
class TDripServer {
 public:
  TDripServer() {
    FFd = qv::test::ListenOnLoopback(Port);
    FThread = std::thread([this] {
      for (;;) {
        const int c = ::accept(FFd, nullptr, nullptr);
        if (c < 0) break;
        ++Requests;
        FDrips.emplace_back([this, c] {
          char buf[4096];
          (void)::recv(c, buf, sizeof buf, 0);
          const std::string head = "HTTP/1.1 207 Multi-Status\r\nContent-Length: 100000\r\n\r\n";
          bool open = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
          while (open && !FStop) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            open = ::send(c, "<", 1, MSG_NOSIGNAL) > 0;
          }
          ::close(c);
        });
      }
    });
  }
  ~TDripServer() {
    FStop = true;
    ::shutdown(FFd, SHUT_RDWR);
    FThread.join();
    for (std::thread& t : FDrips) t.join();
    ::close(FFd);
  }
  int Port = 0;
  std::atomic<int> Requests{0};

 private:
  int FFd = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::vector<std::thread> FDrips;
};

enum class TServiceFault { TokenMissing, TokenServerDown, WebDAVServerDown, Drip, Silent };

// A service that takes connections and never answers: a listening socket
// nobody accepts on (the system completes the connections).
class TSilentServer {
 public:
  TSilentServer() {
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(FFd, 16);
    socklen_t len = sizeof addr;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len);
    Port = ntohs(addr.sin_port);
  }
  ~TSilentServer() { ::close(FFd); }
  int Port = 0;

 private:
  int FFd = -1;
};

// One start of the program against a service with a fault: the station's
// folder, the service (nginx), the cash server that names it, the program.
struct TFaultyStart {
  TFaultyStart(TServiceFault fault, bool withDatabase, const std::string& backup) {
    const std::string db = Dir.File("db");
    std::filesystem::create_directories(db);
    // The station's databases as a station that ran before keeps them.
    if (withDatabase) {
      std::filesystem::copy_file(backup, db + "/refsdata.udb");
      std::filesystem::copy_file(ChangeFileExt(backup, ".local"), db + "/local_db.abs.SQLite");
    }
    Server.Put("qv7/guid.txt", Guid(10));
    Server.AddUser("DEMO", "tok-DEMO");
    const std::string users = Server.Dir.Path + "token-users";
    EXPECT_EQ(std::system(("printf 'DEMO:%s\\n' \"$(openssl passwd -apr1 station-secret)\" > " + users).c_str()), 0);
    if (fault != TServiceFault::TokenMissing) {
      Server.Put("../getToken.xml", "<answer server=\"CARVANE\" client=\"DEMO\" token=\"tok-DEMO\"/>");
      Server.AddLocation("location = /qv7api/v1/dbsyncSrv/getToken { auth_basic \"dbsync\"; auth_basic_user_file " +
                         users + "; default_type application/xml; alias " + Server.Dir.Path +
                         "www/qv7api/v1/getToken.xml; }");
    }
    // The service's folders behind nginx: a server that is down, or one that drips.
    const int behind = fault == TServiceFault::Drip ? Drip.Port : test::FreePort();
    if (fault == TServiceFault::WebDAVServerDown || fault == TServiceFault::Drip)
      for (const char* alias : {"qv7", "local_db"})
        Server.AddLocation(std::string("location ^~ /qv7api/v1/dbsyncSrv/") + alias +
                           "/ { proxy_pass http://127.0.0.1:" + std::to_string(behind) +
                           "; proxy_buffering off; proxy_read_timeout 600s; }");
    EXPECT_TRUE(Server.Start()) << Server.Error;
    const int port = test::FreePort();
    const int own = test::FreePort();
    // The cash server names the service's port, or one nobody listens on.
    const int named = fault == TServiceFault::TokenServerDown ? test::FreePort()
                      : fault == TServiceFault::Silent        ? Silent.Port
                                                               : Server.Port;
    Cash = std::make_unique<test::TPeerProcess>(
        Dir, "CARVANE", kKey,
        std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port), "--http-port", std::to_string(named)});
    std::filesystem::create_directories(Program.Folder());
    std::filesystem::copy_file(Server.CABundle(), Program.Folder() + "/ca-bundle.crt");
    const std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    const std::string login = Dir.Write("login.txt", "DEMO:station-secret\n");
    chmod(login.c_str(), 0600);
    // As the unit /install writes starts it: service mode, the notification socket.
    Program.StartWith({"/ininame:" + Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" +
                                                                 Dir.File("e2e.stk") + "\nBasePath=" + db +
                                                                 "\n[UPDATE]\nNoUpdate=1\n[KESTRIX]\nKeyFile=" + key +
                                                                 "\nDEMO=127.0.0.1:" + std::to_string(own) +
                                                                 "\nCARVANE=127.0.0.1:" + std::to_string(port) +
                                                                 "\n[DBSync]\nReqSourceURL=<AUTOUPLINK>\nInputPath=" +
                                                                 Dir.File("sync/in/") + "\nReqSourceLoginInfoFile=" +
                                                                 login + "\nReqInterval=1\n")},
                      {"libPARAMORA.so"});
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }

  test::TTempDir Dir;
  TDripServer Drip;
  TSilentServer Silent;
  dbsynctest::TDavServer Server;
  std::unique_ptr<test::TPeerProcess> Cash;
  test::TProgramProcess Program{Dir};
};

// A start that cannot reach the service ends by itself with status 1 and
// its reason on standard error and in the log when the station has no
// reference database; with one it goes on without the service. A stop
// (SIGTERM) ends the program within 10 s wherever it is: waiting for the
// service, in a transfer from a server that drips, or running. The cases
// run side by side.
TEST(ReplicationFaults, AStartWithoutTheServiceFailsOrGoesOnAndAStopEndsItInTime) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  if (!std::filesystem::exists("/usr/sbin/nginx")) GTEST_SKIP() << "no nginx installed";
  test::TTempDir shared;
  const std::string backup = shared.File("refs.sqlite");
  {
    const std::string version = shared.Write("version.sql", "UPDATE VERSION SET DATAVERSION = 10, TRANSACTIONGUID = '" +
                                                                Guid(10) + "' WHERE UDBNAME = 'refsdata.udb';\n");
    const std::string cmd = std::string("cd ") + QV_SOURCE_DIR + " && cat src/db/sqlrefs/sql/refsBase.sql "
                            "examples/demo-refs.sql " + version + " | " QV_SQLITE_SHELL " " + backup + " >/dev/null && "
                            "cat src/db/sqlrefs/sql/localDB.sql examples/demo-local.sql | " QV_SQLITE_SHELL " " +
                            ChangeFileExt(backup, ".local") + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // How each case ends: by itself, failed (status 1, the reason given); or
  // it is stopped with SIGTERM once it runs (ready) or once the service saw
  // its requests (while the start waits or drips).
  enum class TEnd { Fails, StopWhenReady, StopDuringStart };
  struct TCase {
    const char* Name;
    TServiceFault Fault;
    bool WithDatabase;
    TEnd End;
    const char* Reason = "";  // what standard error says of a start that fails
  };
  const TCase cases[] = {
      {"token location missing, no database", TServiceFault::TokenMissing, false, TEnd::Fails, "/getToken"},
      {"token location missing, a database", TServiceFault::TokenMissing, true, TEnd::StopWhenReady},
      {"token server down, no database", TServiceFault::TokenServerDown, false, TEnd::Fails, "/getToken failed: "},
      {"token server down, a database", TServiceFault::TokenServerDown, true, TEnd::StopWhenReady},
      {"WebDAV server down, no database", TServiceFault::WebDAVServerDown, false, TEnd::Fails, "failed: "},
      {"WebDAV server down, a database", TServiceFault::WebDAVServerDown, true, TEnd::StopWhenReady},
      {"a server that drips, no database", TServiceFault::Drip, false, TEnd::StopDuringStart},
      {"a server that drips, a database", TServiceFault::Drip, true, TEnd::StopDuringStart},
  };
  std::vector<std::string> outcomes(std::size(cases));
  std::vector<std::thread> runs;
  for (size_t i = 0; i < std::size(cases); ++i)
    runs.emplace_back([&, i] {
      const TCase& k = cases[i];
      TFaultyStart start(k.Fault, k.WithDatabase, backup);
      std::string& out = outcomes[i];
      if (k.End == TEnd::Fails) {
        const int status = start.Program.WaitExit(2 * kWaitMs);
        const std::string err = test::ReadFile(start.Dir.File("err.log"));
        if (status != 1)
          out = "ended with " + std::to_string(status) + " (-1: still running)";
        // The failure itself, with the source's URL: not the applier's
        // "without connection with server CARVANE" that follows from it.
        else if (err.find("replication of qv7 from https://127.0.0.1:") == std::string::npos ||
                 err.find(k.Reason) == std::string::npos)
          out = "no reason on standard error";
        else if (err.find("without connection with server") != std::string::npos)
          out = "a neighbouring failure blamed";
        else if (test::ReadFile(start.Dir.File("e2e.stk")).find("replication of qv7 from https://127.0.0.1:") ==
                 std::string::npos)
          out = "no reason in the log";
        if (!out.empty()) out += "\n" + start.Log();
        return;
      }
      if (k.End == TEnd::StopWhenReady) {
        if (!start.Program.Notify.WaitFor("READY=1", 2 * kWaitMs)) {
          out = "never ready\n" + start.Log();
          return;
        }
      } else {
        for (int t = 0; t < 2 * kWaitMs / 50 && start.Drip.Requests.load() == 0; ++t)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (start.Drip.Requests.load() == 0) {
          out = "the service never asked the dripping server\n" + start.Log();
          return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));  // into the drip
      }
      kill(start.Program.Pid, SIGTERM);
      const int status = start.Program.WaitExit(10000);
      if (status < 0 || status >= 128) out = "no end within 10 s of SIGTERM (" + std::to_string(status) + ")\n" + start.Log();
    });
  for (std::thread& t : runs) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(outcomes[i], "") << cases[i].Name;
}

// A service that takes the connections and never answers, a station without
// a database: each of the start's four tries waits 30 s for the token, two
// minutes in all, longer than the unit's TimeoutStartSec. While it waits the
// start tells the service manager every 10 s that it needs 45 s more, and
// its status says what it waits for; a stop ends it within 10 s.
TEST(ReplicationFaults, ASilentServiceGetsTheStartMoreTimeAndAStopEndsIt) {
  if (!std::filesystem::exists("/usr/sbin/nginx")) GTEST_SKIP() << "no nginx installed";
  TFaultyStart start(TServiceFault::Silent, false, "");
  std::vector<std::string> extensions, seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (extensions.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    const std::string m = start.Program.Notify.Receive(1000);
    if (m.empty()) continue;
    seen.push_back(m);
    if (m.rfind("EXTEND_TIMEOUT_USEC=", 0) == 0) extensions.push_back(m);
  }
  ASSERT_EQ(extensions.size(), 3u) << testing::PrintToString(seen) << start.Log();
  for (const std::string& m : extensions) EXPECT_EQ(m, "EXTEND_TIMEOUT_USEC=45000000");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "READY=1"), 0) << testing::PrintToString(seen);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "STATUS=Station start-up"), seen.end()) << testing::PrintToString(seen);
  ASSERT_EQ(kill(start.Program.Pid, SIGTERM), 0);
  const int status = start.Program.WaitExit(10000);
  EXPECT_TRUE(status >= 0 && status < 128) << status << "\n" << start.Log();
}

// A station whose system code page is 1252 (a Western installation) stores
// accented text exactly as the publisher wrote it, whichever of the three
// text types carries it (Base64String: the Base64 of its UTF-8 form), and
// answers it so through the XML API.
class ReplicationText : public ReplicationRoad, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReplicationText, AccentedTextIsStoredAsThePublisherWroteIt) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  // A Western station's main charset is that of its code page (0: 1252).
  MakeService("UPDATE PARAMETERS SET SHORTVALUE = 0 WHERE SIFR = 82;\n");
  const std::string type = GetParam();
  const std::string text = "Crème brûlée";
  PutJournalOf(11, {{"UPDATE MENUITEMS SET NAME = ? WHERE SIFR = ?",
                     {{type, type == "Base64String" ? Base64Encode(text) : text, "NAME"}, {"Integer", "1", "SIFR"}}}});
  ExtraConfig = "SystemCodePage=1252\n";
  StartProgram();
  const std::map<std::string, std::string> expected = {{"101", text}};
  EXPECT_EQ(NamesWhen("MENUITEMS", "me br", expected), expected) << Log();
  EXPECT_EQ(RefsDataVersion(), "11");
  EXPECT_EQ(StoredMenuName(1), text);
  EXPECT_NE(Log().find("system code page 1252"), std::string::npos) << Log();

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

INSTANTIATE_TEST_SUITE_P(EachTextType, ReplicationText, ::testing::Values("String", "AnsiString", "Base64String"));

// Characters the system code page lacks are stored as "?", and the log names
// the parameter that lost them once for the journal, however many of its
// commands lost some.
TEST_F(ReplicationRoad, CharactersTheCodePageLacksAreLoggedOncePerJournal) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  MakeService("UPDATE PARAMETERS SET SHORTVALUE = 0 WHERE SIFR = 82;\n");
  PutJournalOf(11, {{"UPDATE MENUITEMS SET NAME = ? WHERE SIFR = ?", {{"String", "Борщ dish", "NAME"}, {"Integer", "1", "SIFR"}}},
                    {"UPDATE MENUITEMS SET NAME = ? WHERE SIFR = ?", {{"String", "Щи dish", "NAME"}, {"Integer", "2", "SIFR"}}}});
  ExtraConfig = "SystemCodePage=1252\n";
  StartProgram();
  const std::map<std::string, std::string> expected = {{"101", "???? dish"}, {"102", "?? dish"}};
  EXPECT_EQ(MenuWhen(expected), expected) << Log();
  EXPECT_EQ(StoredMenuName(1), "???? dish");
  const std::string log = Log();
  const std::string line = "0000000000000000011.dat: characters the code page lacks are stored as \"?\" in parameter NAME";
  const size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

// A system code page the program has no 8-bit table for stops the start
// before anything is converted: exit status 78, the key named.
TEST_F(ReplicationRoad, AnUnusableSystemCodePageStopsTheStart) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  MakeService();
  ExtraConfig = "SystemCodePage=65001\n";
  StartProgram(/*waitReady=*/false);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 78) << Log();
  EXPECT_NE(Log().find("[Config] SystemCodePage=65001 is no system code page"), std::string::npos) << Log();
}

// A station whose reference database was damaged while it ran in WAL mode: its write-ahead log and shared index go aside with the
// damaged file (the log beside "refsdata.bad", the index removed), so the
// backup restored under the old name never replays the old log, while
// nothing of the old bad file stays to be taken for the new one's.
TEST_F(ReplicationRoad, ARepairedDatabaseTakesItsLogAsideAndTheRestoredFileNone) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  MakeService();
  PutJournal(11, 1);
  // The station's local backup at version 10.
  const std::string bytes = test::ReadFile(Dir.File("backup.sqlite"));
  const std::string backups = Dir.File("sync/in/qv7/Backups/");
  std::filesystem::create_directories(backups);
  const std::string backup = backups + TBackupDirectoryTools::BackupFileName(10);
  std::ofstream(backup, std::ios::binary) << bytes;
  const uint32_t crc = CRC32C(bytes);
  std::ofstream(ChangeFileExt(backup, ".crc"), std::ios::binary)
      << std::string{char(crc & 0xFF), char((crc >> 8) & 0xFF), char((crc >> 16) & 0xFF), char(crc >> 24)};
  // The log of a later change, taken while its database was still open.
  const std::string stale = Dir.File("stale.sqlite");
  std::filesystem::copy_file(Dir.File("backup.sqlite"), stale);
  const std::string session = Dir.Write("stale.cmd", "PRAGMA journal_mode=WAL;\n"
                                                     "UPDATE MENUITEMS SET NAME = 'Dish stale' WHERE SIFR = 2;\n"
                                                     ".shell cp " + stale + "-wal " + Dir.File("stale-wal") + " && cp " +
                                                     stale + "-shm " + Dir.File("stale-shm") + "\n");
  ASSERT_EQ(std::system(("sqlite3 " + stale + " < " + session + " >/dev/null").c_str()), 0);
  const std::string wal = test::ReadFile(Dir.File("stale-wal"));
  ASSERT_GT(wal.size(), 32u);
  const std::string original = StoredMenuName(2, Dir.File("backup.sqlite"));
  ASSERT_NE(original, "Dish stale");
  // The station's database: garbage over a few pages, its log and index
  // beside it; an older bad file with an index of its own.
  std::string damaged = bytes;
  ASSERT_GT(damaged.size(), 6u * 4096);
  std::fill(damaged.begin() + 2 * 4096, damaged.begin() + 6 * 4096, '\xA5');
  const std::string db = Dir.File("db/");
  std::ofstream(db + "refsdata.udb", std::ios::binary) << damaged;
  std::filesystem::copy_file(Dir.File("stale-wal"), db + "refsdata.udb-wal");
  std::filesystem::copy_file(Dir.File("stale-shm"), db + "refsdata.udb-shm");
  std::ofstream(db + "refsdata.bad", std::ios::binary) << "older";
  std::ofstream(db + "refsdata.bad-shm", std::ios::binary) << "older index";
  StartProgram();

  const std::map<std::string, std::string> expected = {{"101", "Dish 11"}};
  EXPECT_EQ(MenuWhen(expected), expected) << Log();
  EXPECT_NE(Log().find("IntCheckRepairDatabase: Database seems repaired."), std::string::npos) << Log();
  EXPECT_EQ(StoredMenuName(2), original);
  EXPECT_TRUE(test::ReadFile(db + "refsdata.bad") == damaged);
  EXPECT_TRUE(test::ReadFile(db + "refsdata.bad-wal") == wal);
  EXPECT_FALSE(std::filesystem::exists(db + "refsdata.bad-shm"));

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

// A journal of a few hundred bytes that asks for gigabytes fails like any
// failing journal, with its reason in the log: values past [DBSync]
// JournalLengthLimit (the attack's eight times 200 MB), and in the copy the
// station fetches anew many values within it that together pass
// JournalHeapLimit (a row of 1,000 values of 1 MB). The program's memory
// stays far below what the journals asked for, and it goes on answering
// with the data of the journal before them.
TEST_F(ReplicationRoad, AJournalPastItsMemoryLimitsFailsAndTheProgramStaysWithinBounds) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  MakeService();
  PutJournal(11, 1);
  ExtraDBSync = "JournalLengthLimit=4\nJournalHeapLimit=64\n";
  StartProgram();
  const std::map<std::string, std::string> before = {{"101", "Dish 11"}};
  ASSERT_EQ(MenuWhen(before), before) << Log();
  const int64_t rssKiB = test::ProcessStatusKiB(Program.Pid, "VmRSS");
  ASSERT_GT(rssKiB, 0);

  std::string blobs = "randomblob(200000000)";
  for (int i = 0; i < 7; ++i) blobs += ", randomblob(200000000)";
  PutJournalOf(12, {{"UPDATE MENUITEMS SET NAME = max(" + blobs + ") WHERE SIFR = ?", {{"Integer", "2"}}}});
  ASSERT_TRUE(LogGrows("string or blob too big", 0)) << Log();
  std::string row = "randomblob(1000000)";
  for (int i = 0; i < 999; ++i) row += ", randomblob(1000000)";
  PutJournalOf(12, {{"SELECT " + row, {}, 0}});
  ASSERT_TRUE(LogGrows("out of memory", 0)) << Log();

  // 64 MiB of SQLite's heap at most, and room for the allocator's own (a
  // sanitizer's shadow and quarantine take more): far below the 1.6 GB and
  // 1 GB asked for. What the journal held goes back to the system as it
  // fails (a sanitizer keeps freed memory for a while).
  constexpr int64_t kPeakKiB = test::kSanitizedBuild ? 1024 * 1024 : 512 * 1024;
  constexpr int64_t kKeptKiB = test::kSanitizedBuild ? 1024 * 1024 : 24 * 1024;
  EXPECT_LT(test::ProcessStatusKiB(Program.Pid, "VmHWM") - rssKiB, kPeakKiB) << "from " << rssKiB << " KiB";
  // (Given back just after the failure is logged.)
  int64_t keptKiB = test::ProcessStatusKiB(Program.Pid, "VmRSS") - rssKiB;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       keptKiB >= kKeptKiB && std::chrono::steady_clock::now() < until;
       keptKiB = test::ProcessStatusKiB(Program.Pid, "VmRSS") - rssKiB)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(keptKiB, kKeptKiB) << "from " << rssKiB << " KiB";
  EXPECT_EQ(Menu(), before) << Log();
  EXPECT_EQ(RefsDataVersion(), "11");
  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

// A journal whose statement never ends (a recursion without a bound) fails
// when [DBSync] JournalTimeLimit is spent and goes the way of any failing
// journal while the program keeps answering; a stop ends the program at once,
// whether the journal runs on the applier's thread or in the start's update
// ("Updating database from folder"), and the database stays at the journal
// before it. A start with the journal pending is not held by it: it tries
// the journal once, goes on at the journal before it and says so, and the
// running program takes the journal up by the usual rules.
TEST_F(ReplicationRoad, AJournalThatNeverEndsFailsInItsTimeAndHoldsNoStop) {
  if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kStopMs = 10000;
  MakeService();
  PutJournal(11, 1);
  ExtraDBSync = "JournalTimeLimit=1\n";
  StartProgram();
  const std::map<std::string, std::string> before = {{"101", "Dish 11"}};
  ASSERT_EQ(MenuWhen(before), before) << Log();

  PutJournalOf(12, {{"UPDATE MENUITEMS SET CODE = (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                     "SELECT COUNT(*) FROM c) WHERE SIFR = ?",
                     {{"Integer", "2"}}}});
  std::string failed = "The journal ran out of its time limit (1000 ms, [DBSync] JournalTimeLimit)";
  ASSERT_TRUE(LogGrows(failed, 0)) << Log();
  EXPECT_EQ(Menu(), before) << Log();
  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kStopMs), 0) << Log();
  EXPECT_EQ(RefsDataVersion(), "11");

  // The next start tries the journal again before the references load, and
  // is stopped there (its status lines are this run's standard error): with
  // a longer time limit, so that the stop comes while the journal runs.
  const std::string ini = test::ReadFile(Dir.File("morlex.ini"));
  auto withTimeLimit = [&](const std::string& seconds) {
    std::string text = ini;
    text.replace(text.find("JournalTimeLimit=1\n"), 19, "JournalTimeLimit=" + seconds + "\n");
    Dir.Write("morlex.ini", text);
  };
  withTimeLimit("60");
  const std::string applying = "Apply journal file ";
  const size_t applied = LogCount(applying);
  RestartProgram(/*waitReady=*/false);
  ASSERT_TRUE(LogGrows(applying, applied)) << Log();
  const std::string status = test::ReadFile(Dir.File("err.log"));
  EXPECT_NE(status.find("[status] Updating database from folder"), std::string::npos) << status;
  EXPECT_EQ(status.find("[status] Updating local database from folder"), std::string::npos) << status;
  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kStopMs), 0) << Log();
  EXPECT_EQ(RefsDataVersion(), "11") << Log();

  // Left alone, the start tries the journal once, goes on without it and
  // says so; the program serves the data before it, and its applier gives
  // the journal up after the usual retries.
  withTimeLimit("2");
  failed = "The journal ran out of its time limit (2000 ms, [DBSync] JournalTimeLimit)";
  RestartProgram();
  EXPECT_EQ(LogCount("TDBSyncApplier.UpdateBeforeLoading qv7: journal 12 ran out of time at the start; the start goes "
                     "on at version 11"),
            1)
      << Log();
  EXPECT_GE(LogCount(failed), 1u) << Log();
  EXPECT_EQ(Menu(), before) << Log();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!Archived(12) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Archived(12)) << Log();
  EXPECT_EQ(Menu(), before) << Log();
  EXPECT_EQ(RefsDataVersion(), "11");
  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kStopMs), 0) << Log();
}

}  // namespace replication_e2e
}  // namespace
}  // namespace qv
