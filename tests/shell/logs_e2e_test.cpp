// The logs of the real program: XML requests over HTTPS in numbered files
// with their secret masked; the station's log list over HTTPS with
// credentials, a snapshot of a module, the same snapshot fetched over the
// kernel and deleted, and the log list sent to the cash server; secrets
// never handed out (also as the configuration names them and databases by
// their content), copies no wider than their sources, gone once fetched,
// the snapshot folder bounded, and what callers register bounded; a log
// larger than a kernel frame fetched by offsets, its copy kept through an
// answer that was lost; a stop ending a snapshot under way.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace logs_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "techdata-e2e-installation-key-0123456789abcdef";

using test::HaveTool;

// The text after "0x" in a peer's line, decoded.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The peer's answer (or failure) of LogMakeSnapshot to command: the first
// such line after those it printed before ("" when none came in time).
std::string SnapshotCall(test::TPeerProcess& cash, const std::string& command) {
  auto answers = [&] {
    std::vector<std::string> out;
    for (const std::string& l : cash.Lines(""))
      if (l.starts_with("ANSWER LogMakeSnapshot") || l.starts_with("FAILED LogMakeSnapshot")) out.push_back(l);
    return out;
  };
  const size_t seen = answers().size();
  cash.Command(command);
  for (int i = 0; i < kWaitMs / 20 && answers().size() <= seen; ++i) usleep(20000);
  const std::vector<std::string> now = answers();
  return now.size() > seen ? now[seen] : std::string();
}

// "RegisterLogs" of one entry called by the cash server over the kernel:
// the XML answer, or the peer's line when the call failed.
std::string RegisterOverKernel(test::TPeerProcess& cash, const std::string& module, const std::string& mask) {
  const std::string query = "<QV7Query><QV7Command CMD=\"RegisterLogs\"><Logs><Log Module=\"" + module + "\">" +
                            mask + "</Log></Logs></QV7Command></QV7Query>";
  const std::string line = cash.Call("call ST01 VarRecExecuteXML 1 " + test::Hex(query) + " 0x 0", kWaitMs);
  const std::string answered = "ANSWER VarRecExecuteXML 0 0x";
  return line.starts_with(answered) ? Unhex(line.substr(answered.size())) : line;
}

TEST(LogsEndToEnd, TheStationLogsItsRequestsListsItsLogsAndHandsOutSnapshots) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(
      dir, test::HttpsStationRows(httpPort));
  ASSERT_FALSE(db.empty());
  const std::string users = dir.Write("users", "");
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("[Config]\n"), 9,
              "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\nLogRoots=" + dir.Path +
                  "\nLogSnapshotsMaxMB=1\n");
  ini += "\n[XmlLog]\nLogDir=" + dir.File("xmllog") + "\nLogFilePref=api\nMaskAttributes=QV7Command:pin\n";
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  // The users file as the operator makes it.
  const std::string usersLine = test::UsersFileLine(dir);
  ASSERT_EQ(usersLine.find("(failed)"), std::string::npos) << usersLine;
  dir.Write("users", usersLine);
  program.Start(dir.Write("morlex.ini", ini), {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();

  // Once the printer server is ready, the cash server gets the log list.
  const std::string registered = cash.WaitLine("CALL LogRegister", kWaitMs);
  EXPECT_NE(registered.find(" 0x"), std::string::npos) << registered << log();
  EXPECT_NE(Unhex(registered.substr(registered.find(" 0x") + 3)).find("<Logs>"), std::string::npos) << registered;

  const std::string base = "https://127.0.0.1:" + std::to_string(httpPort);
  const std::string curl = "curl -sk --user operator:pa55 ";

  // Two XML requests: two numbered pairs of files, the secret nowhere.
  for (const char* pin : {"s3cr3t-pin", "0th3r-pin"}) {
    const std::string answer = test::CommandOutput(
        dir, curl + "--data '<QV7Query><QV7Command CMD=\"GetSystemInfo\" pin=\"" + pin + "\"/></QV7Query>' " + base +
                 "/qv7api/v0/xmlinterface.xml");
    ASSERT_NE(answer.find("<SystemInfo "), std::string::npos) << answer << log();
  }
  const std::vector<std::string> logFiles{"api1_in.xml", "api1_out.xml", "api2_in.xml", "api2_out.xml"};
  for (const std::string& name : logFiles) {
    const std::string path = dir.File("xmllog/" + name);
    const char* const expected = name.find("_in") != std::string::npos ? "<QV7Query" : "<QV7QueryResult";
    // Written by the log's thread: the file can be there before its text.
    std::string text;
    for (int i = 0; i < 100 && (text = test::ReadFile(path)).find(expected) == std::string::npos; ++i) usleep(50000);
    EXPECT_NE(text.find(expected), std::string::npos)
        << name << ": " << text << log();
    EXPECT_EQ(text.find("-pin"), std::string::npos) << name << ": " << text;
  }
  EXPECT_NE(test::ReadFile(dir.File("xmllog/api1_in.xml")).find("pin=\"XXXXXXXXXX\""), std::string::npos);
  EXPECT_EQ(test::CommandOutput(dir, "curl -sk -o /dev/null -w '%{http_code}' " + base + "/techData.xml"), "401");
  const std::string list = test::CommandOutput(dir, curl + base + "/techData.xml");
  pugi::xml_document logs;
  ASSERT_TRUE(logs.load_string(list.c_str())) << list << log();
  std::string module;
  for (pugi::xml_node entry : logs.child("Logs").children("Log")) {
    const std::string name = entry.attribute("Module").value();
    EXPECT_EQ(name.rfind("ST01/", 0), 0u) << list;
    if (module.empty() && std::string(entry.text().get()).ends_with("/e2e.stk")) module = name;
  }
  ASSERT_FALSE(module.empty()) << list;

  // A snapshot of that module: copies of its files in the station's folder.
  const std::string shot = test::CommandOutput(dir, curl + "'" + base + "/snapshot?Module=" + module + "'");
  pugi::xml_document snapshots;
  ASSERT_TRUE(snapshots.load_string(shot.c_str())) << shot << log();
  pugi::xml_node first = snapshots.child("Snapshots").child("Snapshot");
  ASSERT_TRUE(first) << shot;
  EXPECT_NE(std::string(first.text().get()).find("/log_snapshots/ST01/SNP"), std::string::npos) << shot;
  EXPECT_TRUE(std::filesystem::exists(first.text().get())) << shot;

  // The same over the kernel: the first file's bytes, then the copies go.
  cash.Command("call ST01 LogMakeSnapshot 0x " + module + " 0 0");
  const std::vector<std::string> made = Words(cash.WaitLine("ANSWER LogMakeSnapshot", kWaitMs));
  ASSERT_EQ(made.size(), 7u) << log();
  const std::string id = made[2];
  const std::string data = made[4].rfind("0x", 0) == 0 ? Unhex(made[4].substr(2)) : made[4];
  EXPECT_EQ(std::to_string(data.size()), made[5]);
  EXPECT_FALSE(data.empty());
  cash.Command("call ST01 LogDeleteSnapshot " + id);
  cash.WaitLine("ANSWER LogDeleteSnapshot", kWaitMs);
  cash.Command("call ST01 LogMakeSnapshot " + id + " 0x 0 0");
  EXPECT_NE(cash.WaitLine("FAILED LogMakeSnapshot", kWaitMs), "") << log();

  // A mask over the whole folder: its key files, users file, database and
  // configuration stay out; the copies are no wider than their sources and
  // each goes once all its bytes have been fetched.
  auto xml = [&](const std::string& command) {
    return test::CommandOutput(dir, curl + "--data '<QV7Query>" + command + "</QV7Query>' " + base +
                                        "/qv7api/v0/xmlinterface.xml");
  };
  auto registerLog = [&](const std::string& module, const std::string& mask) {
    return xml("<QV7Command CMD=\"RegisterLogs\"><Logs><Log Module=\"" + module + "\">" + mask +
               "</Log></Logs></QV7Command>");
  };
  for (const std::string& refused : {dir.File("station.key"), dir.File("db/*.udb"), dir.File("*.key"),
                                     program.Folder() + "/log_snapshots/ST01/*"})
    EXPECT_NE(registerLog("secrets", refused).find("never handed out"), std::string::npos) << refused;
  EXPECT_EQ(test::CommandOutput(dir, curl + base + "/techData.xml").find("ST01/secrets"), std::string::npos);
  const std::string privateLog = dir.Write("private.log", "private lines");
  ASSERT_EQ(chmod(privateLog.c_str(), 0600), 0);
  EXPECT_NE(registerLog("all", dir.Path + "/*").find("Status=\"Ok\""), std::string::npos) << log();
  const std::string folder = program.Folder() + "/log_snapshots/ST01";
  auto copiesNow = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().string());
    return out;
  };
  auto snapshotCall = [&](const std::string& command) { return SnapshotCall(cash, command); };
  const std::set<std::string> before = copiesNow();
  const std::string allLine = snapshotCall("call ST01 LogMakeSnapshot 0x ST01/all -1 0");
  const std::vector<std::string> all = Words(allLine);
  ASSERT_EQ(all.size(), 5u) << allLine << log();
  const std::string allId = all[2];
  const int files = std::stoi(all[4]);
  std::set<std::string> fresh;
  for (const std::string& copy : copiesNow())
    if (!before.contains(copy)) fresh.insert(copy);
  ASSERT_EQ(fresh.size(), static_cast<size_t>(files));
  bool privateSeen = false;
  for (const std::string& copy : fresh) {
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0137, 0u) << copy;
    if (test::ReadFile(copy) == "private lines") {
      privateSeen = true;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << copy;
    }
  }
  EXPECT_TRUE(privateSeen);
  std::set<std::string> names;
  for (int i = 0; i < files; ++i) {
    const std::vector<std::string> got = Words(snapshotCall("call ST01 LogMakeSnapshot " + allId + " 0x " + std::to_string(i) + " 0"));
    ASSERT_GE(got.size(), 6u) << log();
    ASSERT_EQ(got[0], "ANSWER");
    names.insert(got[3]);
  }
  for (const char* secret : {"station.key", "CASH.key", "users", "morlex.ini", "refsdata.udb"})
    EXPECT_FALSE(names.contains(secret)) << secret;
  // The logs of the folder: a text log and the program's own error log.
  EXPECT_TRUE(names.contains("private.log"));
  EXPECT_TRUE(names.contains("e2e.stk"));
  for (const std::string& copy : fresh) EXPECT_FALSE(std::filesystem::exists(copy)) << copy;

  // The snapshot folder is bounded ("LogSnapshotsMaxMB=1"): a bigger one is refused.
  std::filesystem::create_directories(dir.File("big"));
  dir.Write("big/big.log", std::string(2 << 20, 'x'));
  EXPECT_NE(registerLog("big", dir.File("big/*.log")).find("Status=\"Ok\""), std::string::npos);
  EXPECT_EQ(snapshotCall("call ST01 LogMakeSnapshot 0x ST01/big 0 0").rfind("FAILED", 0), 0u) << log();
  EXPECT_EQ(copiesNow().size(), before.size());

  // The XML request logs are the program's logs too.
  EXPECT_NE(registerLog("xml", dir.File("xmllog") + "/*").find("Status=\"Ok\""), std::string::npos) << log();
  const std::string xmlShot = test::CommandOutput(dir, curl + "'" + base + "/snapshot?Module=ST01/xml'");
  ASSERT_TRUE(snapshots.load_string(xmlShot.c_str())) << xmlShot << log();
  std::set<std::string> xmlNames;
  for (pugi::xml_node s : snapshots.child("Snapshots").children("Snapshot"))
    xmlNames.insert(std::filesystem::path(s.attribute("SourceDataName").value()).filename().string());
  for (const char* name : {"api1_in.xml", "api1_out.xml", "api2_in.xml", "api2_out.xml"})
    EXPECT_TRUE(xmlNames.contains(name)) << name << "\n" << xmlShot;

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

// Where replication keeps its secrets, and copies of secrets under other
// names: the logins of both sides (the source's in the program's folder, a
// log root, as an operator may keep it), the database's copies, journals
// and backups in the replication's folders, a second name of the key and
// names that differ from the key's only at their end. A snapshot of the
// program's folder and of the data folder, fetched over the kernel as a
// monitoring server does, hands out the harmless logs and none of them.
TEST(LogsEndToEnd, SnapshotsLeaveOutReplicationLoginsBackupsAndSecretLookalikes) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(
      dir, test::HttpsStationRows(httpPort));
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  const std::string prog = program.Folder();
  std::filesystem::create_directories(prog);
  auto plant = [&](const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    dir.Write(std::filesystem::relative(path, dir.Path).string(), text);
    EXPECT_EQ(chmod(path.c_str(), 0600), 0) << path;
    return path;
  };
  const std::string sourceLogin = plant(prog + "/dbsync-login", "ST01:station-secret-source");
  const std::string serverLogin = plant(db + "/dbsync-server-login", "ST01:station-secret-server");
  plant(db + "/refsdata.sqlite.bak", "secret database copy");
  plant(db + "/refsdata.bak", "secret database copy");
  plant(db + "/DBSync/incoming/qv7/Backups/00000010.dat", "secret incoming backup");
  plant(db + "/DBSync/incoming/qv7/00000011.dat", "secret incoming journal");
  plant(db + "/DBSync/outgoing/00000012.dat", "secret outgoing journal");
  for (const char* name : {"kestrix.key.", "kestrix.key ", "kestrix.key~", "dbsync-login~", "dbsync-login."})
    plant(prog + "/" + name, std::string("secret copy ") + name);
  plant(prog + "/harmless.log", "harmless program lines");
  plant(db + "/harmless.log", "harmless data lines");
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  // A second name of the installation's key, made as a log.
  ASSERT_EQ(link(dir.File("station.key").c_str(), (prog + "/station.log").c_str()), 0);
  const std::string usersLine = test::UsersFileLine(dir);
  const std::string users = dir.Write("users", usersLine);
  // The log roots are the default ones: the program's folder and the data folder.
  ini.replace(ini.find("[Config]\n"), 9, "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\n");
  ini += "[DBSync]\nReqSourceLoginInfoFile=" + sourceLogin + "\nServerLoginInfoFile=" + serverLogin + "\n";
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  program.Start(dir.Write("morlex.ini", ini), {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();

  const std::string curl = "curl -sk --user operator:pa55 ";
  auto registerLog = [&](const std::string& module, const std::string& mask) {
    return test::CommandOutput(dir, curl + "--data '<QV7Query><QV7Command CMD=\"RegisterLogs\"><Logs><Log Module=\"" +
                                        module + "\">" + mask + "</Log></Logs></QV7Command></QV7Query>' " +
                                        "https://127.0.0.1:" + std::to_string(httpPort) + "/qv7api/v0/xmlinterface.xml");
  };
  // Masks that name them are refused outright.
  for (const std::string& refused :
       {sourceLogin, serverLogin, db + "/*.bak", db + "/DBSync/incoming/qv7/Backups/*.dat", db + "/DBSync/outgoing/*",
        prog + "/kestrix.key~", prog + "/dbsync-login~"})
    EXPECT_NE(registerLog("secrets", refused).find("never handed out"), std::string::npos) << refused;
  // Wide masks are taken; their secret matches are left out. (The program's
  // folder is named by parts: the program itself is no log to copy.)
  for (const std::string& mask : {prog + "/dbsync*", prog + "/kestrix*", prog + "/*.log"})
    ASSERT_NE(registerLog("prog", mask).find("Status=\"Ok\""), std::string::npos) << mask << log();
  ASSERT_NE(registerLog("data", db + "/*").find("Status=\"Ok\""), std::string::npos) << log();

  auto snapshotCall = [&](const std::string& command) { return SnapshotCall(cash, command); };
  std::map<std::string, std::string> handedOut;
  for (const char* module : {"ST01/prog", "ST01/data"}) {
    const std::vector<std::string> made = Words(snapshotCall(std::string("call ST01 LogMakeSnapshot 0x ") + module + " -1 0"));
    ASSERT_EQ(made.size(), 5u) << module << log();
    for (int i = 0; i < std::stoi(made[4]); ++i) {
      const std::vector<std::string> got =
          Words(snapshotCall("call ST01 LogMakeSnapshot " + made[2] + " 0x " + std::to_string(i) + " 0"));
      ASSERT_GE(got.size(), 6u) << log();
      handedOut[std::string(module) + " " + got[3]] = got[4].rfind("0x", 0) == 0 ? Unhex(got[4].substr(2)) : got[4];
    }
  }
  EXPECT_EQ(handedOut["ST01/prog harmless.log"], "harmless program lines");
  EXPECT_EQ(handedOut["ST01/data harmless.log"], "harmless data lines");
  for (const auto& [name, data] : handedOut) {
    EXPECT_EQ(data.find("secret"), std::string::npos) << name;
    EXPECT_EQ(data.find(kKey), std::string::npos) << name;
    EXPECT_EQ(name.find("login"), std::string::npos) << name;
  }
  EXPECT_FALSE(handedOut.contains("ST01/prog station.log"));

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

// The station's logs with the secret files the configuration names as an
// operator may write them: relative with "..", through a linked folder.
// Beside them in the data folder lie copies of the database made as the
// operating guide makes them (".backup"), kept by hand (".orig") and an
// encrypted database under a log's name. A snapshot over HTTPS of a mask
// over the whole data folder hands out the log alone.
TEST(LogsEndToEnd, SnapshotsLeaveOutConfiguredSecretsHoweverNamedAndDatabasesByTheirContent) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  namespace fs = std::filesystem;
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(
      dir, test::HttpsStationRows(httpPort));
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  test::TProgramProcess program(dir);
  fs::create_directories(program.Folder());
  auto plant = [&](const std::string& name, const std::string& text) {
    const std::string path = dir.Write(name, text);
    EXPECT_EQ(chmod(path.c_str(), 0600), 0) << path;
    return path;
  };
  const std::string usersLine = test::UsersFileLine(dir);
  ASSERT_EQ(usersLine.find("(failed)"), std::string::npos) << usersLine;
  plant("db/http-users", usersLine);
  plant("db/sync-login", "ST01:secret-source-login");
  plant("db/server-login", "ST01:secret-server-login");
  fs::create_directory_symlink(db, dir.File("dblink"));
  plant("db/harmless.log", "harmless data lines");
  // The database's copies: the shell's backup, a copy by hand, and an
  // encrypted database where the cipher's shell is installed.
  const std::string backup = "sqlite3 " + db + "/refsdata.udb \".backup " + db + "/refsdata-2026-12-17.backup\"";
  ASSERT_EQ(std::system(backup.c_str()), 0) << backup;
  fs::copy_file(db + "/refsdata.udb", db + "/refsdata.udb.orig");
  if (HaveTool("sqlcipher")) {
    const std::string cipher = "sqlcipher " + db + "/archive.log \"PRAGMA key='k3y'; CREATE TABLE t(x); "
                               "INSERT INTO t VALUES('secret cipher row');\" >/dev/null";
    ASSERT_EQ(std::system(cipher.c_str()), 0) << cipher;
  }
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  // Relative names are taken in the program's folder ("prog" beside "db").
  ini.replace(ini.find("[Config]\n"), 9, "[Config]\nHttpUsersFile=../db/http-users\nHttpAuthMode=0\n");
  ini += "[DBSync]\nReqSourceLoginInfoFile=../db/sync-login\nServerLoginInfoFile=" + dir.File("dblink") +
         "/./server-login\n";
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  program.Start(dir.Write("morlex.ini", ini), {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();

  const std::string curl = "curl -sk --user operator:pa55 ", base = "https://127.0.0.1:" + std::to_string(httpPort);
  const std::string registered = test::CommandOutput(
      dir, curl + "--data '<QV7Query><QV7Command CMD=\"RegisterLogs\"><Logs><Log Module=\"data\">" + db +
               "/*</Log></Logs></QV7Command></QV7Query>' " + base + "/qv7api/v0/xmlinterface.xml");
  ASSERT_NE(registered.find("Status=\"Ok\""), std::string::npos) << registered << log();
  const std::string shot = test::CommandOutput(dir, curl + "'" + base + "/snapshot?Module=ST01/data'");
  pugi::xml_document snapshots;
  ASSERT_TRUE(snapshots.load_string(shot.c_str())) << shot << log();
  std::set<std::string> names;
  for (pugi::xml_node s : snapshots.child("Snapshots").children("Snapshot")) {
    const std::string name = fs::path(s.attribute("SourceDataName").value()).filename().string();
    names.insert(name);
    if (name == "harmless.log") {
      EXPECT_EQ(test::ReadFile(s.text().get()), "harmless data lines");
    }
  }
  EXPECT_EQ(names, std::set<std::string>{"harmless.log"}) << shot;

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

// "RegisterLogs" keeps what callers register bounded: an entry's module,
// mask and labels each (a request of megabytes of labels is refused with
// the reason and registers nothing), and all callers' entries together
// ("LogEntriesMaxMB"): stations of the kernel calling under names of their
// own fill the registry up to the bound and no further, for anyone.
TEST(LogsEndToEnd, RegisteredLogEntriesAreBoundedPerEntryAndForAllCallersTogether) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(
      dir, test::HttpsStationRows(httpPort));
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort(), own = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  test::TProgramProcess program(dir);
  const std::string usersLine = test::UsersFileLine(dir);
  ASSERT_EQ(usersLine.find("(failed)"), std::string::npos) << usersLine;
  const std::string users = dir.Write("users", usersLine);
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("ST01=127.0.0.1:0"), 16, "ST01=127.0.0.1:" + std::to_string(own));
  ini.replace(ini.find("[Config]\n"), 9,
              "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\nLogRoots=" + dir.Path +
                  "\nLogEntriesMaxMB=1\nCommonAppDataFolder=" + dir.File("common") + "\n");
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  program.Start(dir.Write("morlex.ini", ini), {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
  const std::string base = "https://127.0.0.1:" + std::to_string(httpPort);
  const std::string logs = dir.File("pos");
  // A request of entries from..from+count, with a mask of about maskBytes.
  auto request = [&](const std::string& module, const std::string& labels, size_t maskBytes, int from, int count) {
    std::string entries;
    for (int i = from; i < from + count; ++i) {
      std::string mask = logs + "/pos" + std::to_string(i) + "-";
      mask += std::string(maskBytes > mask.size() + 4 ? maskBytes - mask.size() - 4 : 0, 'm') + ".log";
      entries += "<Log Module=\"" + module + "\" Labels=\"" + labels + "\">" + mask + "</Log>";
    }
    return "<QV7Query><QV7Command CMD=\"RegisterLogs\"><Logs>" + entries + "</Logs></QV7Command></QV7Query>";
  };
  auto overHttps = [&](const std::string& query) {
    const std::string file = dir.Write("query.xml", query);
    pugi::xml_document answer;
    const std::string text = test::CommandOutput(dir, "curl -sk --user operator:pa55 --data-binary @" + file + " " + base +
                                                          "/qv7api/v0/xmlinterface.xml");
    answer.load_string(text.c_str());
    pugi::xml_node result = answer.child("QV7QueryResult").child("CommandResult");
    return std::string(result.attribute("Status").value()) + " " + result.attribute("ErrorText").value();
  };
  auto overKernel = [&](const std::string& station, const std::string& query) {
    test::TPeerProcess pos(dir, station, kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(own)});
    pos.Command("call ST01 VarRecExecuteXML 1 " + test::Hex(query) + " 0x 0");
    const std::string line = pos.WaitLine("ANSWER VarRecExecuteXML", kWaitMs);
    const std::string prefix = "ANSWER VarRecExecuteXML 0 0x";
    EXPECT_EQ(line.find(prefix), 0u) << line << log();
    pugi::xml_document answer;
    answer.load_string(line.size() > prefix.size() ? Unhex(line.substr(prefix.size())).c_str() : "");
    pugi::xml_node result = answer.child("QV7QueryResult").child("CommandResult");
    return std::string(result.attribute("Status").value()) + " " + result.attribute("ErrorText").value();
  };

  // Each text of an entry within its bound; megabytes of labels are refused.
  struct TCase {
    std::string Module, Labels;
    size_t MaskBytes;
    std::string Error;
  };
  const TCase oversize[] = {
      {"pos", std::string(1 << 20, 'L'), 100, "has labels of 1048576 bytes, more than the 255 a log entry may have"},
      {"pos", std::string(256, 'L'), 100, "has labels of 256 bytes, more than the 255 a log entry may have"},
      {std::string(256, 'M'), "", 100, "has a module name of 256 bytes, more than the 255 a log entry may have"},
      {"pos", "", 4096, "has a mask of 4096 bytes, more than the 4095 a log entry may have"},
  };
  for (const TCase& c : oversize) {
    const std::string answer = overHttps(request(c.Module, c.Labels, c.MaskBytes, 0, 1));
    EXPECT_EQ(answer.rfind("Query Executing Error ", 0), 0u) << answer.substr(0, 300) << log();
    EXPECT_NE(answer.find(c.Error), std::string::npos) << answer.substr(0, 300);
  }
  EXPECT_EQ(overHttps(request(std::string(255, 'M'), std::string(255, 'L'), 4095, 0, 1)), "Ok ") << log();
  const std::string list = test::CommandOutput(dir, "curl -sk --user operator:pa55 " + base + "/techData.xml");
  EXPECT_EQ(list.find(std::string(256, 'L')), std::string::npos);

  // Each entry of these costs its texts (3 + 3000 + 255 bytes) and 256
  // besides: 100 of them 351,400 bytes. Two stations fit in the megabyte
  // with the entry above (4,861 bytes), a third does not: the registry
  // keeps what fits, a small entry still does.
  const std::string labels(255, 'c');
  EXPECT_EQ(overKernel("POS1", request("pos", labels, 3000, 0, 100)), "Ok ") << log();
  EXPECT_EQ(overKernel("POS2", request("pos", labels, 3000, 100, 100)), "Ok ");
  const std::string refused = overKernel("POS3", request("pos", labels, 3000, 200, 100));
  EXPECT_EQ(refused, "Query Executing Error The log entries of all callers would take 1059061 bytes, more than the "
                     "1048576 the station keeps for them");
  EXPECT_EQ(overKernel("POS4", request("pos", "", 100, 300, 1)), "Ok ");
  // What is registered already costs nothing again.
  EXPECT_EQ(overKernel("POS5", request("pos", labels, 3000, 150, 50)), "Ok ");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(test::CommandOutput(dir, "curl -sk --user operator:pa55 " + base + "/techData.xml").c_str()));
  size_t entries = 0;
  for (pugi::xml_node entry : doc.child("Logs").children("Log")) entries += std::string(entry.text().get()).starts_with(logs + "/pos");
  EXPECT_EQ(entries, 202u);

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

// A snapshot copies logs and nothing else, also where the data folder (a
// log root by default) holds the installation key and the users file and
// the copies editors and operators leave beside them: a swap file with the
// key in it, the key kept as ".orig", the users file as ".old", a packed
// database and a dump of one (one byte, then the database). A mask over the
// folder hands out its log alone, over HTTPS and to a station of the
// kernel that has no right; a mask over the program's folder hands out the
// logs its driver registered, one of them binary, and not the program.
TEST(LogsEndToEnd, SnapshotsCopyTheLogsOfAFolderAndNoneOfTheCopiesOfItsSecrets) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl") || !HaveTool("gzip"))
    GTEST_SKIP() << "sqlite3, curl, openssl or gzip missing";
  namespace fs = std::filesystem;
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(
      dir, test::HttpsStationRows(httpPort) +
               "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, "
               "DBSTATUS) VALUES (71, 1, 'BankTerm.dll', 0, 0, '', 0, 2130, 0, 0);\n"
               "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, "
               "DBSTATUS) VALUES (5, 'Card terminal', 5, 3, 1, 1, 'BankTerm.dll', 0, 0, 0);\n");
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort(), own = test::FreePort();
  test::TProgramProcess program(dir);
  const std::string prog = program.Folder();
  // The terminal's driver keeps a journal of its own, which it registers.
  const std::string params = dir.Write(
      "params.xml", "<BANKTERM><Logs><Log Module=\"journal\">" + prog + "/libBankTerm_0.log</Log><Log Module=\"journal\">" +
                        prog + "/bankterm.jrn</Log></Logs></BANKTERM>");
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port), "--params-xml", params});
  ASSERT_EQ(cash.Port, port);
  fs::create_directories(prog);
  const std::string journal = std::string("JRN\0\1\2\3", 7) + "card 1234";
  dir.Write("prog/bankterm.jrn", journal);
  auto plant = [&](const std::string& name, const std::string& text) {
    const std::string path = dir.Write("db/" + name, text);
    EXPECT_EQ(chmod(path.c_str(), 0600), 0) << path;
  };
  const std::string usersLine = test::UsersFileLine(dir);
  ASSERT_EQ(usersLine.find("(failed)"), std::string::npos) << usersLine;
  plant("kestrix.key", kKey);
  plant("http-users", usersLine);
  std::string swap = std::string("b0VIM 9.0", 9) + std::string(4087, '\0') + "U3210 " + kKey + "\n";
  swap.resize(12288, '\0');
  plant(".kestrix.key.swp", swap);
  plant("kestrix.key.orig", kKey);
  plant("http-users.old", usersLine);
  plant("refs.dump", "\n" + test::ReadFile(db + "/refsdata.udb"));
  ASSERT_EQ(std::system(("gzip -c " + db + "/refsdata.udb > " + db + "/refsdata.sqlite.gz").c_str()), 0);
  plant("station.log", "station lines\n");
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("KeyFile=" + dir.File("station.key")), 8 + dir.File("station.key").size(),
              "KeyFile=" + db + "/kestrix.key");
  ini.replace(ini.find("ST01=127.0.0.1:0"), 16, "ST01=127.0.0.1:" + std::to_string(own));
  ini.replace(ini.find("[Config]\n"), 9, "[Config]\nHttpUsersFile=" + db + "/http-users\nHttpAuthMode=0\n");
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  program.Start(dir.Write("morlex.ini", ini), {"libBankTerm.so"});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();

  const std::string curl = "curl -sk --user operator:pa55 ", base = "https://127.0.0.1:" + std::to_string(httpPort);
  // The driver's entries are in the list once the terminal has started.
  ASSERT_TRUE(test::TProgramProcess::WaitForText(dir.File("prog/libBankTerm_0.log"), "AUTHINIT done", kWaitMs)) << log();
  std::string list;
  for (int i = 0; i < 100 && (list = test::CommandOutput(dir, curl + base + "/techData.xml")).find("bankterm.jrn") ==
                                 std::string::npos;
       ++i)
    usleep(50000);
  ASSERT_NE(list.find("bankterm.jrn"), std::string::npos) << list << log();
  for (const auto& [module, mask] : {std::pair<std::string, std::string>{"data", db + "/*"}, {"prog", prog + "/*"}}) {
    const std::string registered = test::CommandOutput(
        dir, curl + "--data '<QV7Query><QV7Command CMD=\"RegisterLogs\"><Logs><Log Module=\"" + module + "\">" + mask +
                 "</Log></Logs></QV7Command></QV7Query>' " + base + "/qv7api/v0/xmlinterface.xml");
    ASSERT_NE(registered.find("Status=\"Ok\""), std::string::npos) << registered << log();
  }
  // Over HTTPS: the source's name and the copy's bytes of each file.
  auto snapshot = [&](const std::string& module) {
    const std::string shot = test::CommandOutput(dir, curl + "'" + base + "/snapshot?Module=" + module + "'");
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(shot.c_str())) << shot << log();
    std::map<std::string, std::string> files;
    for (pugi::xml_node s : doc.child("Snapshots").children("Snapshot"))
      files[fs::path(s.attribute("SourceDataName").value()).filename().string()] = test::ReadFile(s.text().get());
    return files;
  };
  EXPECT_EQ(snapshot("ST01/data"), (std::map<std::string, std::string>{{"station.log", "station lines\n"}}));
  const std::map<std::string, std::string> progFiles = snapshot("ST01/prog");
  EXPECT_TRUE(progFiles.contains("libBankTerm_0.log"));
  EXPECT_EQ(progFiles.contains("bankterm.jrn") ? progFiles.at("bankterm.jrn") : "", journal);
  for (const char* program : {"QuorvelPrnServer", "libBankTerm.so"}) EXPECT_FALSE(progFiles.contains(program)) << program;

  // Over the kernel, by a station that has no right: the log alone.
  test::TPeerProcess pos(dir, "POS7", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(own)});
  pos.Command("call ST01 LogMakeSnapshot 0x ST01/data 0 0");
  const std::vector<std::string> made = Words(pos.WaitLine("ANSWER LogMakeSnapshot", kWaitMs));
  ASSERT_EQ(made.size(), 7u) << log();
  EXPECT_EQ(made[3], "station.log");
  EXPECT_EQ(made[4].rfind("0x", 0) == 0 ? Unhex(made[4].substr(2)) : made[4], "station lines\n");
  EXPECT_EQ(made[6], "1");

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

// "RegisterLogs" keeps a mask in one normal form: a thousand spellings of
// one mask are one entry, and a snapshot copies each file once whatever
// masks name it. The snapshot folder counts the space its copies take on
// disk, whole blocks, and their number ("LogSnapshotsMaxMB",
// "LogSnapshotsMaxFiles"): small logs whose bytes come to a few kilobytes
// are refused when their copies would take more than the megabyte, or be
// more copies than the bound, and nothing of them is copied (refused at the
// first file that passes a bound: judging ends there).
TEST(LogsEndToEnd, OneMaskIsOneEntryAndTheSnapshotFolderIsBoundedByDiskSpaceAndCopies) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  namespace fs = std::filesystem;
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(dir, test::HttpsStationRows(httpPort));
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  test::TProgramProcess program(dir);
  struct stat folder {};
  ASSERT_EQ(stat(dir.Path.c_str(), &folder), 0);
  const long long block = folder.st_blksize, maxBytes = 1 << 20;
  // More small files than the megabyte has blocks; a bound of copies a little above.
  const long long diskFiles = maxBytes / block + 1, maxFiles = diskFiles + 3;
  const std::string users = dir.Write("users", test::UsersFileLine(dir));
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("[Config]\n"), 9,
              "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\nLogRoots=" + dir.Path +
                  "\nLogSnapshotsMaxMB=1\nLogSnapshotsMaxFiles=" + std::to_string(maxFiles) + "\n");
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  auto plantLogs = [&](const std::string& folder, long long count, size_t bytes) {
    fs::create_directories(dir.File(folder));
    for (long long i = 0; i < count; ++i) dir.Write(folder + "/" + std::to_string(i) + ".log", std::string(bytes, 'x'));
  };
  plantLogs("made", 2, 65);
  // Empty logs take no block: their copies pass the bound of copies alone.
  plantLogs("many", maxFiles - 1, 0);
  plantLogs("disk", diskFiles, 65);
  program.Start(dir.Write("morlex.ini", ini), {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
  const std::string curl = "curl -sk --user operator:pa55 ", base = "https://127.0.0.1:" + std::to_string(httpPort);
  auto registerLogs = [&](const std::string& entries) {
    const std::string file =
        dir.Write("query.xml", "<QV7Query><QV7Command CMD=\"RegisterLogs\"><Logs>" + entries + "</Logs></QV7Command></QV7Query>");
    return test::CommandOutput(dir, curl + "--data-binary @" + file + " " + base + "/qv7api/v0/xmlinterface.xml");
  };
  // A thousand spellings of one mask, and two other masks of the same files.
  std::string entries;
  for (int i = 0; i < 1000; ++i) {
    std::string mask = dir.File("made") + "/";
    for (int j = 0; j < i % 40; ++j) mask += "./";
    mask += std::string(i / 40, '/') + (i % 2 ? "*.LOG" : "**.log");
    entries += "<Log Module=\"made\">" + mask + "</Log>";
  }
  entries += "<Log Module=\"made\">" + dir.File("made/0.log") + "</Log><Log Module=\"made\">" + dir.File("made/*") + "</Log>";
  ASSERT_NE(registerLogs(entries).find("Status=\"Ok\""), std::string::npos) << log();
  for (const char* folder : {"many", "disk"})
    ASSERT_NE(registerLogs("<Log Module=\"" + std::string(folder) + "\">" + dir.File(folder) + "/*.log</Log>")
                  .find("Status=\"Ok\""),
              std::string::npos)
        << log();
  pugi::xml_document logs;
  ASSERT_TRUE(logs.load_string(test::CommandOutput(dir, curl + base + "/techData.xml").c_str()));
  std::vector<std::string> made;
  for (pugi::xml_node entry : logs.child("Logs").children("Log"))
    if (std::string(entry.attribute("Module").value()) == "ST01/made") made.push_back(entry.text().get());
  EXPECT_EQ(made, (std::vector<std::string>{dir.File("made") + "/*.log", dir.File("made/0.log"), dir.File("made/*")}));

  const std::string copies = program.Folder() + "/log_snapshots/ST01";
  auto held = [&] {
    long long bytes = 0, files = 0;
    for (const auto& e : fs::directory_iterator(copies)) {
      struct stat st {};
      EXPECT_EQ(stat(e.path().c_str(), &st), 0);
      bytes += static_cast<long long>(st.st_blocks) * 512;
      ++files;
    }
    return std::pair(bytes, files);
  };
  const std::string shot = test::CommandOutput(dir, curl + "'" + base + "/snapshot?Module=ST01/made'");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(shot.c_str())) << shot << log();
  std::set<std::string> sources;
  for (pugi::xml_node s : doc.child("Snapshots").children("Snapshot")) sources.insert(s.attribute("SourceDataName").value());
  EXPECT_EQ(sources, (std::set<std::string>{dir.File("made/0.log"), dir.File("made/1.log")})) << shot;
  const auto [heldBytes, heldFiles] = held();
  EXPECT_EQ(heldFiles, 2);

  // Beyond the copies' bound, and beyond the space, though their bytes are few.
  const std::string many = test::CommandOutput(dir, curl + "'" + base + "/snapshot?Module=ST01/many'");
  EXPECT_NE(many.find("The snapshot of module \"ST01/many\" would make the snapshot folder hold " +
                      std::to_string(maxFiles + 1) + " copies, more than the " + std::to_string(maxFiles) +
                      " it may hold"),
            std::string::npos)
      << many << log();
  // (Refused at the first file that passes the bound: the need reckoned up to it.)
  const long long passing = ((maxBytes - heldBytes) / block + 1) * block;
  const std::string disk = test::CommandOutput(dir, curl + "'" + base + "/snapshot?Module=ST01/disk'");
  EXPECT_NE(disk.find("The snapshot of module \"ST01/disk\" needs " + std::to_string(passing) +
                      " bytes on disk; the snapshot folder holds " + std::to_string(heldBytes) + " of at most " +
                      std::to_string(maxBytes)),
            std::string::npos)
      << disk << log();
  EXPECT_EQ(held(), std::pair(heldBytes, heldFiles));

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

// A file's bytes, read in one piece (a log of megabytes).
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}


// A log larger than a kernel frame (40 MiB) fetched over the kernel as
// monitoring stations fetch it, by offsets: each answer carries a chunk
// that fits one frame and the station gets the log byte for byte; four
// stations fetching it at once cost the program memory of the order of
// their chunks, not of the log. A station that fails in the middle of the
// fetch of the answer with the log's last byte loses nothing: the copy
// stays until an answer with its last byte has been sent, and the fetch
// goes on from where it was.
TEST(LogsEndToEnd, ALogLargerThanAFrameIsFetchedWholeByOffsetsAndALostAnswerKeepsItsCopy) {
  if (!HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 missing";
  test::TTempDir dir;
  const std::string db = test::MakeStationDatabase(dir, "");
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort(), own = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("ST01=127.0.0.1:0"), 16, "ST01=127.0.0.1:" + std::to_string(own));
  ini.replace(ini.find("[Config]\n"), 9, "[Config]\nLogRoots=" + dir.Path + "\nLogSnapshotsMaxMB=200\n");
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  std::filesystem::create_directories(dir.File("big"));
  std::string big;
  big.reserve(40 << 20);
  for (int i = 0; big.size() < (40u << 20); ++i) big += "2026-12-17 10:00:00 line " + std::to_string(i) + " of the big log\n";
  big.resize(40 << 20);
  dir.Write("big/big.log", big);
  program.Start(dir.Write("morlex.ini", ini), {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();

  const std::string registered = RegisterOverKernel(cash, "big", dir.File("big/*.log"));
  ASSERT_NE(registered.find("Status=\"Ok\""), std::string::npos) << registered << log();
  const std::string folder = program.Folder() + "/log_snapshots/ST01";
  auto copies = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file();
    return n;
  };
  auto newSnapshot = [&] {
    const std::vector<std::string> made = Words(cash.Call("call ST01 LogMakeSnapshot 0x ST01/big -1 0", kWaitMs));
    EXPECT_EQ(made.size(), 5u) << log();
    return made.size() == 5 ? made[2] : std::string();
  };
  // "SNAPSHOT <name> <size> <bytes> <calls> <largest answer>" of a fetch.
  auto fetch = [&](test::TPeerProcess& peer, const std::string& id, int64_t offset, const std::string& file,
                   int64_t bytes = -1) {
    const size_t before = peer.Lines("SNAPSHOT ").size() + peer.Lines("FAILED ").size();
    peer.Command("snapshot ST01 " + id + " 0 " + std::to_string(offset) + " " + file +
                 (bytes >= 0 ? " " + std::to_string(bytes) : std::string()));
    for (int i = 0; i < kWaitMs / 10 && peer.Lines("SNAPSHOT ").size() + peer.Lines("FAILED ").size() == before; ++i)
      usleep(10000);
    std::vector<std::string> lines = peer.Lines("SNAPSHOT ");
    for (const std::string& l : peer.Lines("FAILED ")) lines.push_back(l);
    return lines.size() > before ? Words(lines.back()) : std::vector<std::string>{};
  };
  const std::string size = std::to_string(big.size());

  // Four stations fetch the copy at once from its second byte: each gets
  // the rest of it, in chunks; the program's memory grows by a few chunks
  // each (what one call reads and encodes), not by the log.
  const std::string id = newSnapshot();
  ASSERT_FALSE(id.empty());
  const int64_t rssKiB = test::ProcessStatusKiB(program.Pid, "VmRSS");
  ASSERT_GT(rssKiB, 0);
  std::vector<std::unique_ptr<test::TPeerProcess>> stations;
  for (int i = 1; i <= 4; ++i)
    stations.push_back(std::make_unique<test::TPeerProcess>(
        dir, "POS" + std::to_string(i), kKey, std::vector<std::string>{"--peer", "ST01=127.0.0.1:" + std::to_string(own)}));
  for (auto& station : stations) station->Command("snapshot ST01 " + id + " 0 1 /dev/null");
  for (auto& station : stations) {
    const std::vector<std::string> got = Words(station->WaitLine("SNAPSHOT ", kWaitMs));
    ASSERT_EQ(got.size(), 6u) << station->Lines("FAILED ").size() << log();
    EXPECT_EQ(got[1], "big.log");
    EXPECT_EQ(got[2], size);
    EXPECT_EQ(got[3], std::to_string(big.size() - 1));
    EXPECT_EQ(got[4], "3");
    EXPECT_LE(std::stoll(got[5]), 16 << 20);
  }
  // Four calls of 16 MiB read and 16 MiB encoded, with room; a sanitizer
  // keeps freed memory for a while.
  constexpr int64_t kPeakKiB = test::kSanitizedBuild ? 1024 * 1024 : 256 * 1024;
  EXPECT_LT(test::ProcessStatusKiB(program.Pid, "VmHWM") - rssKiB, kPeakKiB) << "from " << rssKiB << " KiB";
  EXPECT_EQ(copies(), 1u);

  // A station fetches it from its start: byte for byte, then the copy goes.
  std::vector<std::string> got = fetch(cash, id, 0, dir.File("whole.log"));
  ASSERT_EQ(got.size(), 6u) << log();
  EXPECT_EQ(got[0], "SNAPSHOT");
  EXPECT_EQ(got[3], size);
  EXPECT_EQ(got[4], "3");
  const int64_t chunk = std::stoll(got[5]);
  EXPECT_LE(chunk, 16 << 20);
  EXPECT_TRUE(FileBytes(dir.File("whole.log")) == big);
  std::filesystem::remove(dir.File("whole.log"));
  EXPECT_EQ(copies(), 0u);

  // Another snapshot: two chunks fetched, then a station asks for the last
  // chunk's worth (the copy's last byte with it) and fails before it reads
  // the answer. The copy stays; the fetch goes on from where it was.
  const std::string again = newSnapshot();
  ASSERT_FALSE(again.empty());
  got = fetch(cash, again, 0, dir.File("first.log"), 2 * chunk);
  ASSERT_EQ(got.size(), 6u) << log();
  EXPECT_EQ(got[3], std::to_string(2 * chunk));
  {
    test::TPeerProcess lost(dir, "LOST", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(own)});
    lost.Command("abandon ST01 LogMakeSnapshot " + again + " 0x 0 " + std::to_string(big.size() - chunk));
    EXPECT_NE(lost.WaitLine("ABANDONED LogMakeSnapshot", kWaitMs), "") << lost.Lines("FAILED").size();
  }
  // (Were the lost answer's bytes counted, the copy would go as soon as
  // its call was served: give it the time.)
  for (int i = 0; i < 200 && copies() == 1; ++i) usleep(10000);
  EXPECT_EQ(copies(), 1u) << log();
  got = fetch(cash, again, 2 * chunk, dir.File("rest.log"));
  ASSERT_EQ(got.size(), 6u) << log();
  EXPECT_EQ(got[0], "SNAPSHOT") << log();
  EXPECT_TRUE(FileBytes(dir.File("first.log")) + FileBytes(dir.File("rest.log")) == big);
  EXPECT_EQ(copies(), 0u);

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

// An outsider who may write in a log folder swaps each small log, once the
// snapshot has judged them and is copying a large log first, for a link to
// a password file outside the log roots or for a FIFO. The snapshot answers
// at once and hands out the large log and none of the swapped names' files;
// the next snapshot answers too, and a stop ends the program. A mask with a
// byte that is no UTF-8 is refused with the reason, "/techData.xml" stays
// well-formed, and the agent's list is written again with what is
// registered after.
TEST(LogsEndToEnd, SwappedLogsAreLeftOutAndMasksThatAreNoUtf8AreRefused) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  namespace fs = std::filesystem;
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(dir, test::HttpsStationRows(httpPort));
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  fs::create_directories(program.Folder());
  const std::string logs = dir.File("logs"), password = dir.Write("outside/pass.log", "root:secret-password\n");
  fs::create_directories(logs);
  // The large log first: its copy takes a while, the small ones are swapped meanwhile.
  std::string line(1023, 'x');
  line += '\n';
  {
    std::ofstream big(logs + "/a_big.log", std::ios::binary);
    for (int i = 0; i < 64 * 1024; ++i) big << line;
  }
  constexpr int kSmall = 8;
  for (int i = 0; i < kSmall; ++i) dir.Write("logs/v" + std::to_string(i) + ".log", "small lines\n");
  const std::string users = dir.Write("users", test::UsersFileLine(dir));
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("[Config]\n"), 9,
              "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\nLogRoots=" + logs +
                  "\nCommonAppDataFolder=" + dir.File("common") + "\n");
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  program.Start(dir.Write("morlex.ini", ini), {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
  const std::string base = "https://127.0.0.1:" + std::to_string(httpPort);
  auto registerLogs = [&](const std::string& module, const std::vector<std::string>& masks) {
    std::string query = "<QV7Query><QV7Command CMD=\"RegisterLogs\"><Logs>";
    for (const std::string& mask : masks) query += "<Log Module=\"" + module + "\">" + mask + "</Log>";
    const std::string file = dir.Write("query.xml", query + "</Logs></QV7Command></QV7Query>");
    pugi::xml_document answer;
    answer.load_string(test::CommandOutput(dir, "curl -sk --user operator:pa55 --data-binary @" + file + " " + base +
                                                    "/qv7api/v0/xmlinterface.xml")
                           .c_str());
    pugi::xml_node result = answer.child("QV7QueryResult").child("CommandResult");
    return std::string(result.attribute("Status").value()) + " " + result.attribute("ErrorText").value();
  };

  // A mask with a byte that is no UTF-8: refused with the reason.
  const std::string refused = registerLogs("bad", {logs + "/bad\xff.log"});
  EXPECT_EQ(refused.rfind("Ok", 0), std::string::npos) << refused;
  EXPECT_NE(refused.find("not UTF-8 text: byte 0xFF"), std::string::npos) << refused;
  ASSERT_EQ(registerLogs("swap", {logs + "/a_big.log", logs + "/v*.log"}).rfind("Ok", 0), 0u) << log();
  pugi::xml_document list;
  ASSERT_TRUE(list.load_string(test::CommandOutput(dir, "curl -sk --user operator:pa55 " + base + "/techData.xml").c_str()))
      << log();
  for (pugi::xml_node entry : list.child("Logs").children("Log"))
    EXPECT_STRNE(entry.attribute("Module").value(), "ST01/bad");
  const std::string agentList = dir.File("common") + "/YNX/Korvexagent/Config/LogList.json";
  auto listed = [&](const std::string& what) {
    for (int i = 0; i < kWaitMs / 20; ++i) {
      if (test::ReadFile(agentList).find(what) != std::string::npos) return true;
      usleep(20000);
    }
    return false;
  };
  EXPECT_TRUE(listed("v*.log")) << log();

  // The swapper: once the first copy is in the snapshot folder, every small
  // log is a link to the password file or a FIFO.
  const std::string snapshots = program.Folder() + "/log_snapshots/ST01";
  std::thread swapper([&] {
    for (int i = 0; i < kWaitMs; ++i) {
      std::error_code ec;
      if (!fs::is_empty(snapshots, ec) && !ec) {
        for (int k = 0; k < kSmall; ++k) {
          const std::string path = logs + "/v" + std::to_string(k) + ".log";
          fs::remove(path, ec);
          if (k % 2 == 0) fs::create_symlink(password, path, ec);
          else mkfifo(path.c_str(), 0600);
        }
        return;
      }
      usleep(200);
    }
  });
  auto snapshotCall = [&](const std::string& command) { return SnapshotCall(cash, command); };
  // The name and size of each copy (asked past its end), and the bytes of the small ones.
  auto fetchAll = [&](const std::vector<std::string>& made) {
    std::map<std::string, std::string> handedOut;
    for (int i = 0; made.size() == 5u && i < std::stoi(made[4]); ++i) {
      const std::string index = " 0x " + std::to_string(i) + " ";
      const std::string answer = snapshotCall("call ST01 LogMakeSnapshot " + made[2] + index + "2000000000");
      const std::vector<std::string> probe = Words(answer);
      if (probe.size() != 6u) {
        ADD_FAILURE() << "file " << i << ": " << answer;
        continue;
      }
      if (probe[3] == "a_big.log") {
        handedOut[probe[3]] = probe[4];
        continue;
      }
      const std::vector<std::string> got = Words(snapshotCall("call ST01 LogMakeSnapshot " + made[2] + index + "0"));
      if (got.size() == 7u) {
        handedOut[got[3]] = got[4].rfind("0x", 0) == 0 ? Unhex(got[4].substr(2)) : got[4];
      } else {
        ADD_FAILURE() << "file " << i << ": " << got.size() << " words";
      }
    }
    return handedOut;
  };
  const std::vector<std::string> made = Words(snapshotCall("call ST01 LogMakeSnapshot 0x ST01/swap -1 0"));
  swapper.join();
  ASSERT_EQ(made.size(), 5u) << log();
  const std::map<std::string, std::string> handedOut = fetchAll(made);
  EXPECT_EQ(handedOut.count("a_big.log") ? handedOut.at("a_big.log") : "", std::to_string(64 * 1024 * line.size()));
  for (const auto& [name, data] : handedOut) {
    EXPECT_EQ(data.find("secret"), std::string::npos) << name;
    if (name != "a_big.log") {
      EXPECT_EQ(data, "small lines\n") << name;  // copied before it was swapped
    }
  }
  // The swapped names are no logs now: the next snapshot has the large log alone, and answers.
  const std::vector<std::string> again = Words(snapshotCall("call ST01 LogMakeSnapshot 0x ST01/swap -1 0"));
  ASSERT_EQ(again.size(), 5u) << log();
  EXPECT_EQ(again[4], "1");

  // What is registered after is in the agent's list.
  ASSERT_EQ(registerLogs("later", {logs + "/later.log"}).rfind("Ok", 0), 0u) << log();
  EXPECT_TRUE(listed("later.log")) << log();

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

// A stop while a snapshot copies eight large logs (XML request logs of
// 1 GiB each, sparse, whose content is not judged: copied whole they would
// take longer than the stop may), asked for by the cash server over the
// kernel or by an operator at "/snapshot": SIGTERM once the first copy is
// in the snapshot folder ends the program within ten seconds (a sanitized
// build's within thirty) without its stop running past its bound, no copy
// is left in the snapshot folder, not even the half-written one, and no
// snapshot was handed out.
TEST(LogsEndToEnd, AStopEndsASnapshotUnderWayAndLeavesNoCopy) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  namespace fs = std::filesystem;
  constexpr int64_t kSanitizedFactor = test::kSanitizedBuild ? 3 : 1;
  constexpr int kLogs = 8;
  constexpr int64_t kLogBytes = 1LL << 30;
  for (const bool overHttps : {false, true}) {
    SCOPED_TRACE(overHttps ? "/snapshot" : "LogMakeSnapshot");
    test::TTempDir dir;
    const int httpPort = test::FreePort(), port = test::FreePort();
    const std::string db = test::MakeStationDatabase(dir, test::HttpsStationRows(httpPort));
    ASSERT_FALSE(db.empty());
    test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(cash.Port, port);
    test::TProgramProcess program(dir);
    const std::string users = dir.Write("users", test::UsersFileLine(dir));
    std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
    ini.replace(ini.find("[Config]\n"), 9,
                "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\nLogRoots=" + dir.Path +
                    "\nLogSnapshotsMaxMB=16384\n");
    ini += "\n[XmlLog]\nLogDir=" + dir.File("xmllog") + "\nLogFilePref=api\n";
    fs::create_directories(dir.File("xmllog"));
    for (int i = 1; i <= kLogs; ++i)
      fs::resize_file(dir.Write("xmllog/api_big" + std::to_string(i) + "_in.xml", ""), kLogBytes);
    auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
    program.Start(dir.Write("morlex.ini", ini), {});
    ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
    const std::string registered = RegisterOverKernel(cash, "big", dir.File("xmllog/api_big*_in.xml"));
    ASSERT_NE(registered.find("Status=\"Ok\""), std::string::npos) << registered << log();

    const std::string snapshots = program.Folder() + "/log_snapshots/ST01";
    auto copies = [&] {
      size_t n = 0;
      std::error_code ec;
      for (const fs::directory_entry& e : fs::directory_iterator(snapshots, ec))
        n += e.path().filename().string().starts_with("SNP");
      return n;
    };
    std::string answer;
    std::thread operatorCall;
    if (overHttps) {
      operatorCall = std::thread([&] {
        answer = test::CommandOutput(dir, "curl -sk --user operator:pa55 'https://127.0.0.1:" +
                                              std::to_string(httpPort) + "/snapshot?Module=ST01/big'");
      });
    } else {
      cash.Command("call ST01 LogMakeSnapshot 0x ST01/big -1 0");
    }
    bool copying = false;
    for (int i = 0; i < kWaitMs * 5 && !(copying = copies() > 0); ++i) usleep(200);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
    const int status = program.WaitExit(kWaitMs * kSanitizedFactor);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    if (operatorCall.joinable()) operatorCall.join();
    EXPECT_TRUE(copying) << log();
    EXPECT_EQ(status, 0) << log();
    EXPECT_LT(took.count(), 10000 * kSanitizedFactor) << log();
    EXPECT_EQ(log().find("The stop did not end within"), std::string::npos) << log();
    EXPECT_EQ(copies(), 0u);
    EXPECT_EQ(answer.find("<Snapshots"), std::string::npos) << answer;
    EXPECT_TRUE(cash.Lines("ANSWER LogMakeSnapshot").empty());
  }
}

// The data folder is a log root: an outsider who may write there puts a link
// to the installation key where the monitoring agent's list is, then a link
// to the configuration where the list is written first, then a FIFO as the
// list, and registers a mask over a folder of 20,000 logs that sixteen
// stations snapshot at once. The key is in no log line (the list is left
// with an error line), the configuration stays as it was, the snapshots are
// refused with the folder bound's message, and a stop ends the program
// within ten seconds (a sanitized build's within thirty) with no copy left.
TEST(LogsEndToEnd, TheAgentsListAndManyLogsGiveAnOutsiderNeitherSecretsNorAWait) {
  if (!HaveTool("sqlite3") || !HaveTool("curl") || !HaveTool("openssl")) GTEST_SKIP() << "sqlite3, curl or openssl missing";
  namespace fs = std::filesystem;
  constexpr int64_t kSanitizedFactor = test::kSanitizedBuild ? 3 : 1;
  constexpr int kLogs = 20000, kStations = 16;
  test::TTempDir dir;
  const int httpPort = test::FreePort();
  const std::string db = test::MakeStationDatabase(dir, test::HttpsStationRows(httpPort));
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  fs::create_directories(program.Folder());
  const std::string config = dir.File("common/YNX/Korvexagent/Config");
  const std::string agentList = config + "/LogList.json";
  fs::create_directories(config);
  fs::create_symlink(dir.File("station.key"), agentList);
  fs::create_directories(dir.File("many"));
  for (int i = 0; i < kLogs; ++i) std::ofstream(dir.File("many/l" + std::to_string(i) + ".log")) << "small lines\n";
  const std::string users = dir.Write("users", test::UsersFileLine(dir));
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("[Config]\n"), 9,
              "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\nLogRoots=" + dir.Path +
                  "\nLogSnapshotsMaxFiles=100\nCommonAppDataFolder=" + dir.File("common") + "\n");
  const std::string iniFile = dir.Write("morlex.ini", ini);
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  auto notWritten = [&] {
    size_t n = 0;
    const std::string text = log();
    for (size_t at = text.find("was not written"); at != std::string::npos; at = text.find("was not written", at + 1)) ++n;
    return n;
  };
  auto waitFor = [&](const std::function<bool()>& done) {
    for (int i = 0; i < kWaitMs / 20 && !done(); ++i) usleep(20000);
    return done();
  };
  program.Start(iniFile, {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
  const std::string base = "https://127.0.0.1:" + std::to_string(httpPort);
  const std::string curl = "curl -sk --user operator:pa55 ";
  auto registerLog = [&](const std::string& module, const std::string& mask) {
    return test::CommandOutput(dir, curl + "--data '<QV7Query><QV7Command CMD=\"RegisterLogs\"><Logs><Log Module=\"" +
                                        module + "\">" + mask + "</Log></Logs></QV7Command></QV7Query>' " + base +
                                        "/qv7api/v0/xmlinterface.xml");
  };

  // The list is a link to the key: left as it is, with an error line that does not quote the key.
  ASSERT_NE(registerLog("first", dir.File("first.log")).find("Status=\"Ok\""), std::string::npos) << log();
  EXPECT_TRUE(waitFor([&] { return notWritten() >= 1; })) << log();
  EXPECT_NE(log().find("6540 ERROR: The log list " + agentList + " for the monitoring agent was not written"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find(kKey), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(agentList));

  // Where the list is written first, a link to the configuration: the list is written, the configuration stays.
  fs::remove(agentList);
  fs::create_symlink(iniFile, agentList + ".tmp");
  ASSERT_NE(registerLog("many", dir.File("many") + "/*.log").find("Status=\"Ok\""), std::string::npos) << log();
  EXPECT_TRUE(waitFor([&] { return test::ReadFile(agentList).find("many") != std::string::npos; })) << log();
  EXPECT_EQ(test::ReadFile(iniFile), ini);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(agentList)));

  // Sixteen stations snapshot 20,000 logs at once: each is refused by the folder's bound.
  std::vector<std::string> answers(kStations);
  {
    std::vector<std::thread> stations;
    for (int i = 0; i < kStations; ++i)
      stations.emplace_back([&, i] { answers[i] = test::CommandOutput(dir, curl + "'" + base + "/snapshot?Module=ST01/many'"); });
    for (std::thread& t : stations) t.join();
  }
  for (const std::string& answer : answers) {
    EXPECT_NE(answer.find("would make the snapshot folder hold 101 copies, more than the 100 it may hold"),
              std::string::npos)
        << answer;
    EXPECT_EQ(answer.find("<Snapshots"), std::string::npos);
  }

  // A FIFO as the list: the next write of the list does not wait for a writer.
  fs::remove(agentList);
  ASSERT_EQ(mkfifo(agentList.c_str(), 0600), 0);
  const size_t before = notWritten();
  ASSERT_NE(registerLog("later", dir.File("later.log")).find("Status=\"Ok\""), std::string::npos) << log();
  EXPECT_TRUE(waitFor([&] { return notWritten() > before; })) << log();

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs * kSanitizedFactor), 0) << log();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  EXPECT_LT(took.count(), 10000 * kSanitizedFactor) << log();
  EXPECT_EQ(log().find("The stop did not end within"), std::string::npos) << log();
  EXPECT_EQ(log().find(kKey), std::string::npos);
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(program.Folder() + "/log_snapshots/ST01", ec) || ec);
}

}  // namespace logs_e2e
}  // namespace
}  // namespace qv
