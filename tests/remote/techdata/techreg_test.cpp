// The technical-data registry in a private folder: registration and the
// station name, the masks it accepts, snapshots by mask and by maker, the
// secrets and databases they leave out, the bounds of what callers
// register, and the chunked fetch of the remote functions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "base/text/varrecut.h"
#include "platform/clock.h"
#include "remote/techdata/techreg.h"

namespace qv {
namespace {
namespace techreg_test {

namespace fs = std::filesystem;

class TechDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv_techdata_XXXXXX";
    Dir = mkdtemp(tmpl);
    fs::create_directories(Dir + "/logs");
    fs::create_directories(Dir + "/outside");
  }
  void TearDown() override { fs::remove_all(Dir); }
  TTechDataEnv Env() const {
    TTechDataEnv env;
    env.LogRoots = {Dir + "/logs"};
    env.SnapshotBase = Dir;
    env.RegisterFunctions = false;
    return env;
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Dir + "/" + name, std::ios::binary) << text;
    return Dir + "/" + name;
  }
  static std::vector<std::pair<std::string, std::string>> Logs(TTechDataRegistry& r) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(r.GetRegisteredData().c_str()));
    std::vector<std::pair<std::string, std::string>> out;
    for (pugi::xml_node log : doc.child("Logs").children("Log"))
      out.emplace_back(log.attribute("Module").value(), log.text().get());
    return out;
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Dir;
};

TEST(TechDataCaption, SnapshotWordStandingAloneKeepsTheCaption) {
  const std::pair<const char*, const char*> cases[] = {
      {"Printer", "Printer Snapshot"},       {"  Printer  ", "Printer Snapshot"}, {"", "Snapshot"},
      {"Snapshot of drivers", "Snapshot of drivers"}, {"Drivers Snapshot", "Drivers Snapshot"},
      {"a Snapshot b", "a Snapshot b"},      {"Snapshots", "Snapshots Snapshot"}, {"MySnapshot", "MySnapshot Snapshot"},
  };
  for (const auto& [caption, want] : cases) EXPECT_EQ(TTechDataRegistry::SnapshotCaption(caption), want) << caption;
}

// The entries one caller registers are bounded, all or none: an entry
// registered already counts once, each caller has its own count, and a
// refused mask registers nothing of its call.
TEST_F(TechDataTest, OneCallersEntriesAreBoundedAllOrNone) {
  TTechDataEnv env = Env();
  env.MaxCallerEntries = 3;
  TTechDataRegistry r(env);
  r.Init("QVStation", "ST01");
  const std::string logs = Dir + "/logs/";
  const auto entries = [&](std::initializer_list<const char*> names) {
    std::vector<TLogProviderEntry> list;
    for (const char* name : names) list.push_back({"pos", logs + name, "cash"});
    return list;
  };
  r.AddCallerLogProviders("POS1", entries({"a.log", "b.log", "a.log"}));
  EXPECT_EQ(r.CallerEntryCount("POS1"), 2);
  try {
    r.AddCallerLogProviders("POS1", entries({"c.log", "d.log"}));
    ADD_FAILURE() << "past the bound";
  } catch (const ETechDataException& e) {
    EXPECT_EQ(e.Message(), "The caller POS1 would have 4 log entries registered, more than the 3 one caller may register");
  }
  EXPECT_EQ(Logs(r).size(), 2u);
  r.AddCallerLogProviders("POS1", entries({"a.log", "c.log"}));
  EXPECT_EQ(r.CallerEntryCount("POS1"), 3);
  EXPECT_THROW(r.AddCallerLogProviders("POS2", entries({"e.log", "kestrix.key"})), ETechDataException);
  EXPECT_THROW(r.AddCallerLogProviders("POS2", {{"pos", Dir + "/outside/x.log", ""}}), ETechDataException);
  EXPECT_EQ(r.CallerEntryCount("POS2"), 0);
  r.AddCallerLogProviders("POS2", entries({"e.log"}));
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Logs(r), (std::vector<P>{{"ST01/pos", logs + "a.log"},
                                     {"ST01/pos", logs + "b.log"},
                                     {"ST01/pos", logs + "c.log"},
                                     {"ST01/pos", logs + "e.log"}}));
}

TEST_F(TechDataTest, InitPrefixesEarlierProvidersAndRefusesAnotherName) {
  TTechDataRegistry r(Env());
  const std::string mask = Dir + "/logs/*.log";
  EXPECT_THROW(r.GetRegisteredData(), ETechDataException);
  EXPECT_TRUE(r.AddLogProvider("errors", mask, "err"));
  EXPECT_TRUE(r.AddLogProvider("errors", mask, "err"));  // the same entry once
  EXPECT_FALSE(r.AddLogProvider("", mask, ""));
  EXPECT_FALSE(r.AddLogProvider("errors", "", ""));
  r.Init("QVStation", "ST01");
  r.RegisterLogs("jobs = " + Dir + "/logs/jobs*.txt\nbroken line\n=nothing\n");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Logs(r), (std::vector<P>{{"ST01/errors", mask}, {"ST01/jobs", Dir + "/logs/jobs*.txt"}}));
  r.Init("QVStation", "ST01");  // the same name again changes nothing
  EXPECT_THROW(r.Init("QVStation", "ST02"), ETechDataException);
  EXPECT_EQ(r.ServerName(), "ST01");
}

TEST_F(TechDataTest, MasksOutsideTheLogRootsAreRefused) {
  TTechDataRegistry r(Env());
  r.Init("QVStation", "ST01");
  fs::create_symlink(Dir + "/outside", Dir + "/logs/link");
  const std::string refused[] = {"/etc/*.conf", Dir + "/outside/*.log", Dir + "/logs/../outside/*.log",
                                 Dir + "/logs/link/*.log", "logs/*.log"};
  for (const std::string& mask : refused) EXPECT_FALSE(r.AddLogProvider("m", mask, "")) << mask;
  EXPECT_TRUE(Logs(r).empty());
  EXPECT_TRUE(r.AddLogProvider("m", Dir + "/logs/sub/*.log", ""));  // a folder still to come
}

TEST_F(TechDataTest, SnapshotByMaskCopiesTheModulesFilesOnly) {
  TTechDataRegistry r(Env());
  r.Init("QVStation", "ST01");
  Write("logs/a.log", "first");
  Write("logs/b.log", "second");
  Write("logs/c.txt", "other");
  Write("outside/secret.log", "secret");
  // A link inside the folder that leads out is not followed into a copy.
  fs::create_symlink(Dir + "/outside/secret.log", Dir + "/logs/z.log");
  ASSERT_TRUE(r.AddLogProvider("errors", Dir + "/logs/*.log", ""));
  EXPECT_THROW(r.MakeSnapshot("errors"), ETechDataException);  // modules are named with their server
  EXPECT_THROW(r.MakeSnapshot("ST02/errors"), ETechDataException);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(r.MakeSnapshot("ST01/errors").c_str()));
  pugi::xml_node root = doc.child("Snapshots");
  EXPECT_STREQ(root.attribute("Module").value(), "ST01/errors");
  std::map<std::string, std::string> copied;
  for (pugi::xml_node s : root.children("Snapshot")) {
    const std::string copy = s.text().get();
    EXPECT_EQ(copy.rfind(Dir + "/log_snapshots/ST01/SNP", 0), 0u) << copy;
    struct stat st {}, source {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    ASSERT_EQ(stat(s.attribute("SourceDataName").value(), &source), 0);
    EXPECT_EQ(st.st_mode & 0777, source.st_mode & 0640);
    copied[fs::path(s.attribute("SourceDataName").value()).filename()] = ReadAll(copy);
  }
  EXPECT_EQ(copied, (std::map<std::string, std::string>{{"a.log", "first"}, {"b.log", "second"}}));
  // A new start under the same name clears the old copies.
  TTechDataRegistry again(Env());
  again.Init("QVStation", "ST01");
  EXPECT_TRUE(fs::is_empty(Dir + "/log_snapshots/ST01"));
}

// Keys, users and password files, databases and their copies, TLS keys, the
// files the configuration names (and their "~" copies), the secret folders
// and the snapshot folder: refused as masks, left out of a snapshot of a
// wider mask, as are names of a secret with trailing dots, blanks or "~" and
// files of several names; copies are never wider than their sources.
TEST_F(TechDataTest, SecretsAndCopiesAreNeverHandedOut) {
  TTechDataEnv env = Env();
  env.LogRoots = {Dir};
  env.SecretFiles = {Dir + "/logs/station.conf", "", Dir + "/logs/dbsync-login"};
  env.SecretFolders = {Dir + "/logs/DBSync/"};
  TTechDataRegistry r(env);
  r.Init("QVStation", "ST01");
  const std::pair<const char*, mode_t> files[] = {
      {"a.log", 0644},       {"p.log", 0600},       {"kestrix.key", 0600},    {"KESTRIX.KEY", 0600},
      {"tls.pem", 0600},     {"cert.P12", 0600},    {"users", 0600},          {".htpasswd", 0600},
      {"refs.udb", 0640},    {"local.db", 0640},    {"sync.SQLite", 0640},    {"refs.udb-wal", 0640},
      {"local.db-shm", 0640}, {"local.db-journal", 0640}, {"station.conf", 0640}, {"station.conf~", 0640},
      {"kestrix.key.", 0600}, {"kestrix.key ", 0600}, {"kestrix.key~", 0600},  {"kestrix.key. ~", 0600},
      {"users~", 0600},      {"refsdata.sqlite.bak", 0640}, {"REFS.BAK", 0640}, {"dbsync-login", 0600},
      {"dbsync-login.", 0600},
  };
  for (const auto& [name, mode] : files) {
    const std::string path = Write(std::string("logs/") + name, std::string("secret of ") + name);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // A harmless name that leads to a secret is no way round the rule: not a
  // symbolic link, and not a second name of the same file.
  fs::create_symlink(Dir + "/logs/kestrix.key", Dir + "/logs/key.log");
  fs::create_hard_link(Dir + "/logs/dbsync-login", Dir + "/logs/hard.log");
  // The replication's journals and backups, at any depth of its folder.
  fs::create_directories(Dir + "/logs/DBSync/incoming/qv7/Backups");
  Write("logs/DBSync/incoming/qv7/Backups/00000010.dat", "secret backup");
  Write("logs/DBSync/incoming/00000011.dat", "secret journal");
  for (const auto& [name, mode] : files) {
    if (std::string(name) != "a.log" && std::string(name) != "p.log") {
      EXPECT_FALSE(r.AddLogProvider("m", Dir + "/logs/" + name, "")) << name;
    }
  }
  for (const char* mask : {"logs/*.key", "logs/*.db", "logs/*.UDB", "logs/*-wal", "logs/*.pem", "log_snapshots/ST01/*",
                           "log_snapshots/*", "logs/*.bak", "logs/*.key~", "logs/DBSync/*", "logs/DBSync/incoming/*.dat",
                           "logs/DBSync/incoming/qv7/Backups/*"})
    EXPECT_FALSE(r.AddLogProvider("m", Dir + "/" + mask, "")) << mask;
  EXPECT_TRUE(Logs(r).empty());
  for (const char* path : {"logs/hard.log", "logs/DBSync/incoming/qv7/Backups/00000010.dat", "logs/key.log"})
    EXPECT_FALSE(r.FileAllowed(Dir + "/" + path)) << path;
  EXPECT_TRUE(r.FileAllowed(Dir + "/logs/a.log"));

  ASSERT_TRUE(r.AddLogProvider("all", Dir + "/logs/*", ""));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(r.MakeSnapshot("ST01/all").c_str()));
  std::map<std::string, std::string> copied;
  for (pugi::xml_node s : doc.child("Snapshots").children("Snapshot")) {
    const std::string name = fs::path(s.attribute("SourceDataName").value()).filename();
    struct stat st {};
    ASSERT_EQ(stat(s.text().get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, name == "a.log" ? 0640u : 0600u) << name;
    copied[name] = ReadAll(s.text().get());
  }
  EXPECT_EQ(copied, (std::map<std::string, std::string>{{"a.log", "secret of a.log"}, {"p.log", "secret of p.log"}}));
  // Copies are never copied again, not even through a mask over their folder.
  ASSERT_TRUE(r.AddLogProvider("top", Dir + "/*", ""));
  ASSERT_TRUE(doc.load_string(r.MakeSnapshot("ST01/top").c_str()));
  EXPECT_FALSE(doc.child("Snapshots").child("Snapshot")) << r.MakeSnapshot("ST01/top");
}

// The files the configuration names as secrets are left out however it
// writes their names: with "..", "." and doubled slashes, relative to where
// the program runs, through a linked folder, as a link, and the same file
// moved to another name after the start.
TEST_F(TechDataTest, ConfiguredSecretsAreLeftOutHoweverTheirNamesAreWritten) {
  fs::create_directory_symlink(Dir + "/logs", Dir + "/link");
  fs::create_symlink(Dir + "/logs/s-target", Dir + "/outside/alias");
  // Relative to where the test runs, as the program takes a relative name.
  const std::string relative = fs::path(Dir + "/logs/s-relative").lexically_relative(fs::current_path()).string();
  TTechDataEnv env = Env();
  const std::pair<std::string, std::string> secrets[] = {
      {"s-dotdot", Dir + "/logs/../logs/s-dotdot"},  {"s-relative", relative},
      {"s-dot", Dir + "/outside/../logs/./s-dot"},   {"s-slashes", Dir + "//logs//s-slashes"},
      {"s-linked", Dir + "/link/s-linked"},          {"s-target", Dir + "/outside/alias"},
      {"s-moved", Dir + "/logs/s-moved"},
  };
  for (const auto& [name, configured] : secrets) {
    Write("logs/" + name, "secret of " + name);
    env.SecretFiles.push_back(configured);
  }
  Write("logs/a.log", "log lines");
  TTechDataRegistry r(env);
  r.Init("QVStation", "ST01");
  fs::rename(Dir + "/logs/s-moved", Dir + "/logs/s-moved.log");
  for (const auto& [name, configured] : secrets) {
    const std::string path = Dir + "/logs/" + (name == "s-moved" ? "s-moved.log" : name);
    EXPECT_FALSE(r.FileAllowed(path)) << configured;
    if (name != "s-moved") {
      EXPECT_FALSE(r.AddLogProvider("m", path, "")) << configured;
    }
  }
  ASSERT_TRUE(r.AddLogProvider("all", Dir + "/logs/*", ""));
  std::vector<std::string> sources, copies;
  r.IntMakeSnapshot("ST01/all", sources, copies);
  EXPECT_EQ(sources, std::vector<std::string>{Dir + "/logs/a.log"});
}

TEST(TechDataContent, DatabasesAreKnownByTheirContent) {
  std::mt19937 random(7);
  const auto randomBytes = [&](size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
  };
  std::string text;
  while (text.size() < 4096) text += "2026-12-17 21:50:01.123 [PRN] Kitchen printer: job 17 printed, 3 lines\n";
  std::string base64;
  for (unsigned char c : randomBytes(4096))
    base64 += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[c & 63];
  struct TCase {
    const char* What;
    std::string Head;
    int64_t Size;
    bool Database;
  };
  const auto headOf = [](std::string_view signature) { return std::string(signature) + std::string(100, '\0'); };
  const TCase cases[] = {
      {"SQLite database", headOf({"SQLite format 3\0", 16}), 4096, true},
      {"write-ahead log", headOf("\x37\x7f\x06\x82"), 4152, true},
      {"write-ahead log, other order", headOf("\x37\x7f\x06\x83"), 4152, true},
      {"rollback journal", headOf("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7"), 1536, true},
      {"UDB database", headOf("\x69\xc3\x52\xaf"), 65536, true},
      {"UDB blob file", headOf("\xbd\xb0\xb3\xbd"), 144, true},
      {"embedded engine", headOf("ABS0LUTEDATABASE"), 8192, true},
      {"encrypted kind marked", headOf("7DB3"), 4096, true},
      {"ciphertext, one small page", randomBytes(512), 512, true},
      {"ciphertext, two pages", randomBytes(2048), 2048, true},
      {"ciphertext, larger file", randomBytes(4096), 1 << 20, true},
      {"random, not whole pages", randomBytes(2047), 2047, false},
      {"random, less than a page", randomBytes(256), 256, false},
      {"log text", text.substr(0, 4096), 4096, false},
      {"log text of a page", text.substr(0, 512), 512, false},
      {"base64 text", base64, 8192, false},
      {"zeros", std::string(4096, '\0'), 4096, false},
      {"SQLite's name in a log", "SQLite format 3 is the header" + text.substr(0, 483), 512, false},
      {"empty", "", 0, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsDatabaseContent(c.Head, c.Size), c.Database) << c.What;
}

// Databases and their pieces are never copied, whatever their names: a
// SQLite database named as a log, a backup, an encrypted database (a real
// one where the cipher's shell is installed, else pages of ciphertext).
TEST_F(TechDataTest, DatabaseCopiesAreLeftOutWhateverTheirNames) {
  TTechDataRegistry r(Env());
  r.Init("QVStation", "ST01");
  Write("logs/a.log", "log lines");
  Write("logs/refsdata-2026-12-17.backup", std::string("SQLite format 3\0", 16) + std::string(4080, '\1'));
  Write("logs/refs.orig", std::string("\x37\x7f\x06\x82", 4) + std::string(60, '\2'));
  std::mt19937 random(11);
  std::string pages(3072, '\0');
  for (char& c : pages) c = static_cast<char>(random() & 0xFF);
  Write("logs/cipher.log", pages);
  if (std::system("command -v sqlcipher >/dev/null 2>&1") == 0) {
    const std::string cmd = "sqlcipher " + Dir + "/logs/real-cipher.log \"PRAGMA key='k3y'; CREATE TABLE t(x); "
                            "INSERT INTO t VALUES(hex(randomblob(3000)));\" >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_FALSE(r.FileAllowed(Dir + "/logs/real-cipher.log"));
  }
  for (const char* name : {"refsdata-2026-12-17.backup", "refs.orig", "cipher.log"})
    EXPECT_FALSE(r.FileAllowed(Dir + "/logs/" + name)) << name;
  ASSERT_TRUE(r.AddLogProvider("all", Dir + "/logs/*", ""));
  std::vector<std::string> sources, copies;
  r.IntMakeSnapshot("ST01/all", sources, copies);
  EXPECT_EQ(sources, std::vector<std::string>{Dir + "/logs/a.log"});
}

TEST(TechDataLogs, LogNamesAndTextContent) {
  const std::pair<const char*, bool> names[] = {
      {"a.log", true},         {"A.LOG", true},        {"drv_0.2026-12-17.log", true}, {"morlex.stk", true},
      {"morlex.tx1", true},    {"morlex.TX999", true}, {"morlex.tx1000", false},       {"morlex.tx", false},
      {"notes.txt", false},    {"a.log~", false},      {".a.log.swp", false},          {"kestrix.key.orig", false},
      {"http-users.old", false}, {"refs.dump", false}, {"refsdata.sqlite.gz", false},  {"log", false},
  };
  for (const auto& [name, log] : names) EXPECT_EQ(IsLogFileName(name), log) << name;
  EXPECT_TRUE(IsTextContent("2026-12-17 21:50:01 [PRN] job 17 printed\r\n\t\x1b[1m\xd0\x9a\xff"));
  EXPECT_FALSE(IsTextContent(std::string("b0VIM 9.0\0\0\0", 12)));
  EXPECT_FALSE(IsTextContent(std::string("\x1f\x8b\x08\x00", 4)));
}

// A snapshot copies logs and nothing else, whatever mask names the folder:
// the program's own logs (its error log and numbered and packed copies, the
// XML request logs, a driver's log) whatever their content, and text logs
// by their names. The copies of secrets that editors and operators leave
// beside them stay out: a swap file with the key in it, the key and the
// users file kept as ".orig" and ".old", a packed database, a dump of one
// (one byte, then the database), notes, a link with a log's name to one of
// them, and a log that holds a NUL past its start.
TEST_F(TechDataTest, SnapshotsCopyLogsAndNothingElse) {
  const std::string logs = Dir + "/logs/";
  TTechDataEnv env = Env();
  env.SecretFiles = {logs + "kestrix.key", logs + "http-users"};
  env.ProgramLogs = {logs + "api*_in.xml"};
  TTechDataRegistry r(env);
  r.Init("QVStation", "ST01");
  const std::string key = "kestrix-installation-key-0123456789abcdef", user = "operator:pbkdf2-sha256:1000:00:11\n";
  std::string swap = std::string("b0VIM 9.0", 9) + std::string(4087, '\0') + "U3210" + key;
  swap.resize(12288, '\0');
  const std::string database = std::string("SQLite format 3\0", 16) + std::string(4080, '\1');
  struct TFile {
    const char* Name;
    std::string Text;
    bool Copied;
  };
  const TFile files[] = {
      {"kestrix.key", key, false},
      {".kestrix.key.swp", swap, false},
      {"kestrix.key.orig", key, false},
      {"http-users", user, false},
      {"http-users.old", user, false},
      {"refsdata.sqlite.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + database, false},
      {"refs.dump", "\n" + database, false},
      {"notes.txt", "the operator's notes\n", false},
      {"other.xml", "<Settings/>", false},
      {"late.log", std::string(8192, 'x') + std::string(1, '\0') + key, false},
      {"a.log", "log lines\n", true},
      {"drv_0.log", "driver lines\n", true},
      {"morlex.stk", "error lines\n", true},
      {"morlex.tx1", "older error lines\n", true},
      {"morlex.20261217.stk.zip", std::string("PK\x03\x04\x14\x00\x00\x00", 8), true},
      {"api1_in.xml", "<QV7Query/>", true},
  };
  for (const TFile& f : files) Write("logs/" + std::string(f.Name), f.Text);
  fs::create_symlink(logs + ".kestrix.key.swp", logs + "swap.log");
  // The error manager's own entries; a caller's mask over the whole folder.
  for (const char* mask : {"morlex.stk", "morlex.tx?", "morlex.*.stk.zip"})
    ASSERT_TRUE(r.AddLogProvider("app", logs + mask, "APP")) << mask;
  r.AddCallerLogProviders("POS1", {{"all", logs + "*", ""}});
  std::set<std::string> want;
  for (const TFile& f : files) {
    if (f.Copied) want.insert(f.Name);
    // A NUL past the start is found as the file is copied.
    if (std::string(f.Name) != "late.log") {
      EXPECT_EQ(r.FileAllowed(logs + f.Name), f.Copied) << f.Name;
    }
  }
  EXPECT_FALSE(r.FileAllowed(logs + "swap.log"));
  std::vector<std::string> sources, copies;
  r.IntMakeSnapshot("ST01/all", sources, copies);
  ASSERT_EQ(sources.size(), copies.size());
  std::set<std::string> copied;
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string name = fs::path(sources[i]).filename().string();
    copied.insert(name);
    EXPECT_EQ(ReadAll(copies[i]), ReadAll(sources[i])) << name;
  }
  EXPECT_EQ(copied, want);
  // The snapshot folder holds the copies and nothing of what was left out.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir + "/log_snapshots/ST01"), fs::directory_iterator()),
            static_cast<long>(want.size()));
  r.IntMakeSnapshot("ST01/app", sources, copies);
  copied.clear();
  for (const std::string& source : sources) copied.insert(fs::path(source).filename().string());
  EXPECT_EQ(copied, (std::set<std::string>{"morlex.stk", "morlex.tx1", "morlex.20261217.stk.zip"}));
}

TEST(TechDataMasks, AMaskHasOneNormalForm) {
  const std::pair<const char*, const char*> masks[] = {
      {"/d/x/*.log", "/d/x/*.log"},     {"/d/./x//*.log", "/d/x/*.log"}, {"//d/.//x/./*.log", "/d/x/*.log"},
      {"/d/x/*.log/", "/d/x/*.log"},    {"/d/x/***.lo**g", "/d/x/*.lo*g"}, {"/d/a**b/?.log", "/d/a**b/?.log"},
      {"/d/../x/*.log", "/d/../x/*.log"}, {"x.log", "x.log"},           {"./x/*.log", "x/*.log"},
      {"/", "/"},
  };
  for (const auto& [mask, normal] : masks) EXPECT_EQ(NormalLogMask(mask), normal) << mask;
}

// One mask is one entry however it is spelt (".", doubled slashes, runs of
// "*", the case of its file-name part, which files are matched without),
// and a snapshot copies each file once, whatever masks (or links) name it.
TEST_F(TechDataTest, OneMaskIsOneEntryAndEachFileIsCopiedOnce) {
  TTechDataRegistry r(Env());
  r.Init("QVStation", "ST01");
  const std::string logs = Dir + "/logs";
  Write("logs/a.log", std::string(65, 'a'));
  Write("logs/b.log", std::string(65, 'b'));
  fs::create_symlink(logs + "/a.log", logs + "/alias.log");
  std::vector<TLogProviderEntry> spellings;
  for (int i = 0; i < 1000; ++i) {
    std::string mask = logs + "/";
    for (int j = 0; j < i % 40; ++j) mask += "./";
    mask += std::string(i / 40, '/') + (i % 2 ? "*.LOG" : "**.log");
    spellings.push_back({"made", mask, ""});
  }
  r.AddCallerLogProviders("POS1", spellings);
  EXPECT_EQ(r.CallerEntryCount("POS1"), 1);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Logs(r), (std::vector<P>{{"ST01/made", logs + "/*.log"}}));
  EXPECT_TRUE(r.AddLogProvider("own", logs + "/./a.log", ""));
  EXPECT_TRUE(r.AddLogProvider("own", logs + "//a.log/", ""));
  EXPECT_EQ(Logs(r).size(), 2u);
  // Other masks that name the same files.
  r.AddCallerLogProviders("POS1", {{"made", logs + "/a.log", ""}, {"made", logs + "/a*", ""}, {"made", logs + "/alias.log", ""}});
  EXPECT_EQ(r.CallerEntryCount("POS1"), 4);
  std::vector<std::string> sources, copies;
  r.IntMakeSnapshot("ST01/made", sources, copies);
  std::multiset<std::string> contents;
  for (const std::string& copy : copies) contents.insert(ReadAll(copy));
  EXPECT_EQ(contents, (std::multiset<std::string>{std::string(65, 'a'), std::string(65, 'b')}));
}

// A log entry's texts are bounded (a module and labels short names, a mask
// a path), refused with the reason, and all callers' entries together cost
// at most their bound however many callers there are; what is registered
// already costs nothing again, and a refused caller keeps nothing.
TEST_F(TechDataTest, LogEntryTextsAndAllCallersEntriesAreBounded) {
  const std::string logs = Dir + "/logs/";
  const auto mask = [&](size_t bytes, int i = 0) {
    std::string m = logs + std::to_string(i) + "-";
    return m + std::string(bytes - m.size() - 4, 'm') + ".log";
  };
  struct TCase {
    std::string Module, Mask, Labels, Error;
  };
  const TCase cases[] = {
      {std::string(256, 'M'), mask(100), "", "has a module name of 256 bytes, more than the 255 a log entry may have"},
      {"pos", mask(4096), "", "has a mask of 4096 bytes, more than the 4095 a log entry may have"},
      {"pos", mask(100), std::string(256, 'L'), "has labels of 256 bytes, more than the 255 a log entry may have"},
      {"pos", mask(100), std::string(40 << 20, 'L'), "has labels of 41943040 bytes, more than the 255"},
  };
  TTechDataEnv env = Env();
  const int64_t cost = 3 + 100 + 0 + kLogEntryCostBytes;
  env.MaxCallerBytes = (255 + 4095 + 255 + kLogEntryCostBytes) + 3 * cost;
  TTechDataRegistry r(env);
  r.Init("QVStation", "ST01");
  for (const TCase& c : cases) {
    try {
      r.AddCallerLogProviders("POS1", {{"pos", mask(100, 9), ""}, {c.Module, c.Mask, c.Labels}});
      ADD_FAILURE() << c.Error;
    } catch (const ETechDataException& e) {
      EXPECT_NE(e.Message().find(c.Error), std::string::npos) << e.Message().substr(0, 300);
      EXPECT_LT(e.Message().size(), 300u);
    }
    EXPECT_FALSE(r.AddLogProvider(c.Module, c.Mask, c.Labels)) << c.Error;
  }
  EXPECT_TRUE(Logs(r).empty());
  EXPECT_EQ(r.CallerEntryCount("POS1"), 0);
  r.AddCallerLogProviders("POS1", {{std::string(255, 'M'), mask(4095), std::string(255, 'L')}});
  // Each caller under a name of its own, one entry each: the bound is the
  // registry's, not the caller's.
  for (int i = 0; i < 3; ++i) r.AddCallerLogProviders("POS" + std::to_string(10 + i), {{"pos", mask(100, i), ""}});
  EXPECT_EQ(r.CallerEntryBytes(), env.MaxCallerBytes);
  r.AddCallerLogProviders("POS20", {{"pos", mask(100, 1), ""}, {"pos", mask(100, 2), ""}});
  try {
    r.AddCallerLogProviders("POS21", {{"pos", mask(100, 3), ""}});
    ADD_FAILURE() << "past the registry's bound";
  } catch (const ETechDataException& e) {
    EXPECT_EQ(e.Message(), FormatText("The log entries of all callers would take %lld bytes, more than the %lld the "
                                      "station keeps for them",
                                      static_cast<long long>(env.MaxCallerBytes + cost),
                                      static_cast<long long>(env.MaxCallerBytes)));
  }
  EXPECT_EQ(r.CallerEntryCount("POS20"), 0);
  EXPECT_EQ(r.CallerEntryCount("POS21"), 0);
  EXPECT_EQ(Logs(r).size(), 4u);
}

// The snapshot folder holds at most its bounds: the space its copies take
// on disk (a small file takes a whole block, so sixty bytes counted as
// sixty would let thousands of copies fill a disk) and their number. A
// snapshot beyond either is refused whole; copies nobody fetched go when
// their time is up, and make room for new ones.
TEST_F(TechDataTest, SnapshotFolderIsBoundedByDiskSpaceAndCopiesAndOldCopiesGo) {
  platform::TScopedManualClock clock;
  struct stat folder {};
  ASSERT_EQ(stat(Dir.c_str(), &folder), 0);
  const int64_t block = folder.st_blksize;
  Write("logs/a.log", std::string(60, 'a'));
  Write("logs/b.log", std::string(60, 'b'));
  const std::string copies = Dir + "/log_snapshots/ST01";
  const auto held = [&] {
    int64_t bytes = 0;
    for (const auto& e : fs::directory_iterator(copies)) {
      struct stat st {};
      EXPECT_EQ(stat(e.path().c_str(), &st), 0);
      bytes += static_cast<int64_t>(st.st_blocks) * 512;
    }
    return bytes;
  };
  const auto count = [&] { return std::distance(fs::directory_iterator(copies), fs::directory_iterator()); };
  struct TCase {
    const char* What;
    int64_t MaxBytes, MaxFiles;
    std::function<std::string()> Refusal;
  };
  const TCase cases[] = {
      {"space", 2 * block, 10,
       [&] {
         return FormatText("The snapshot of module \"ST01/one\" needs %lld bytes on disk; the snapshot folder holds "
                           "%lld of at most %lld",
                           static_cast<long long>(block), static_cast<long long>(held()),
                           static_cast<long long>(2 * block));
       }},
      {"copies", 1 << 20, 2,
       [] {
         return std::string("The snapshot of module \"ST01/one\" would make the snapshot folder hold 3 copies, more "
                            "than the 2 it may hold");
       }},
  };
  for (const TCase& c : cases) {
    TTechDataEnv env = Env();
    env.SnapshotMaxBytes = c.MaxBytes;
    env.SnapshotMaxFiles = c.MaxFiles;
    env.SnapshotKeepMs = 60000;
    TTechDataRegistry r(env);
    r.Init("QVStation", "ST01");
    ASSERT_TRUE(r.AddLogProvider("two", Dir + "/logs/*.log", ""));
    ASSERT_TRUE(r.AddLogProvider("one", Dir + "/logs/a.log", ""));
    std::vector<std::string> sources, made;
    r.IntMakeSnapshot("ST01/two", sources, made);
    ASSERT_EQ(made.size(), 2u) << c.What;
    try {
      r.IntMakeSnapshot("ST01/one", sources, made);
      ADD_FAILURE() << c.What << ": a copy beyond the bound";
    } catch (const ETechDataException& e) {
      EXPECT_EQ(e.Message(), c.Refusal()) << c.What;
    }
    EXPECT_EQ(count(), 2) << c.What;
    clock.Advance(59999);
    SweepSnapshots();
    EXPECT_EQ(count(), 2) << c.What;
    clock.Advance(1);
    SweepSnapshots();
    EXPECT_EQ(count(), 0) << c.What;
    r.IntMakeSnapshot("ST01/one", sources, made);
    EXPECT_EQ(ReadAll(made.at(0)), std::string(60, 'a')) << c.What;
    clock.Advance(60000);
    SweepSnapshots();
  }
}

// A mask over a folder of thousands of small logs: the snapshot is refused
// with the folder bound's own message as soon as the files it has judged
// pass a bound, after judging about as many files as the bound allows, not
// the whole folder (each name walked is one look for a stop).
TEST_F(TechDataTest, JudgingEndsAsSoonAsTheFilesPassAFolderBound) {
  constexpr int kLogs = 2000;
  struct stat folder {};
  ASSERT_EQ(stat(Dir.c_str(), &folder), 0);
  const int64_t block = folder.st_blksize;
  fs::create_directories(Dir + "/logs/many");
  for (int i = 0; i < kLogs; ++i) Write("logs/many/l" + std::to_string(i) + ".log", "small lines\n");
  struct TCase {
    const char* What;
    int64_t MaxBytes, MaxFiles;
    std::string Refusal;
  };
  const TCase cases[] = {
      {"copies", 1LL << 30, 10,
       "The snapshot of module \"ST01/many\" would make the snapshot folder hold 11 copies, more than the 10 it may "
       "hold"},
      {"space", 3 * block, 1000,
       FormatText("The snapshot of module \"ST01/many\" needs %lld bytes on disk; the snapshot folder holds 0 of at "
                  "most %lld",
                  static_cast<long long>(4 * block), static_cast<long long>(3 * block))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    int looks = 0;
    TTechDataEnv env = Env();
    env.SnapshotMaxBytes = c.MaxBytes;
    env.SnapshotMaxFiles = c.MaxFiles;
    env.Stopping = [&] { return ++looks, false; };
    TTechDataRegistry r(env);
    r.Init("QVStation", "ST01");
    r.AddCallerLogProviders("POS1", {{"many", Dir + "/logs/many/*.log", ""}});
    std::vector<std::string> sources, copies;
    try {
      r.IntMakeSnapshot("ST01/many", sources, copies);
      ADD_FAILURE() << "the snapshot was made";
    } catch (const ETechDataException& e) {
      EXPECT_EQ(e.Message(), c.Refusal);
    }
    EXPECT_LT(looks, 20);
    EXPECT_TRUE(fs::is_empty(Dir + "/log_snapshots/ST01"));
  }
}

TEST_F(TechDataTest, LogListJsonIsMergedIntoAnExistingFile) {
  using TJson = nlohmann::ordered_json;
  TTechDataEnv env = Env();
  env.CommonAppDataFolder = Dir + "/common";
  TTechDataRegistry r(env);
  r.Init("QVStation", "ST01");
  ASSERT_TRUE(r.AddLogProvider("errors", Dir + "/logs/err*.log", "errors"));
  ASSERT_TRUE(r.AddLogProvider("jobs", Dir + "/logs/jobs/*.txt", ""));
  const TJson wantMasks = TJson::array(
      {{{"Mask", "err*.log"}, {"Directory", Dir + "/logs"}, {"Module", "ST01/errors"}, {"Labels", "errors"}},
       {{"Mask", "*.txt"}, {"Directory", Dir + "/logs/jobs"}, {"Module", "ST01/jobs"}, {"Labels", ""}}});

  // No file yet: the folders are made and the station is the one provider.
  const std::string file = Dir + "/common/YNX/Korvexagent/Config/LogList.json";
  EXPECT_EQ(r.DefaultJSONFile(), file);
  r.SaveRegisteredDataToJSON("");
  EXPECT_EQ(TJson::parse(ReadAll(file)),
            TJson({{"Providers", TJson::array({{{"Type", "QVStation"}, {"Name", "ST01"}, {"Masks", wantMasks}}})}}));

  // The agent's file: other providers, other members and the station's own
  // extra members stay; only the station's masks are rebuilt.
  const TJson other = {{"Type", "QVStation"}, {"Name", "ST02"}, {"Masks", TJson::array({{{"Mask", "x"}}})}};
  const TJson cash = {{"Type", "QVCash"}, {"Name", "ST01"}, {"Masks", TJson::array()}};
  TJson existing = {{"Version", 3},
                    {"Providers", TJson::array({other, cash,
                                                {{"Type", "QVStation"}, {"Name", "ST01"}, {"Port", 7},
                                                 {"Masks", TJson::array({{{"Mask", "old.log"}}})}}})},
                    {"Agent", {{"Interval", 60}}}};
  const std::string own = Write("common/own.json", existing.dump());
  r.SaveRegisteredDataToJSON(own);
  existing["Providers"][2]["Masks"] = wantMasks;
  EXPECT_EQ(TJson::parse(ReadAll(own)), existing);
  EXPECT_EQ(TJson::parse(ReadAll(own)).dump(), existing.dump());  // the members keep their order

  // A file that is not the agent's JSON is left as it was.
  for (const std::string bad : {"{ broken", "[1, 2]", "{\"Providers\": 5}"}) {
    const std::string path = Write("common/bad.json", bad);
    r.SaveRegisteredDataToJSON(path);
    EXPECT_EQ(ReadAll(path), bad);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
}

// The agent's list lies where others may write (the data folder, a log
// root by default): what stands at its name or at the name it is written
// under first is neither read through (a link to a secret, a FIFO, a list
// of gigabytes), written through (a link to the configuration) nor waited
// for (a FIFO). The list is written where its own name was free to be made
// anew, and the secret stays as it was.
TEST_F(TechDataTest, TheAgentsListIsNeitherReadNorWrittenThroughWhatStandsInItsPlace) {
  using TJson = nlohmann::ordered_json;
  const std::string file = Dir + "/common/YNX/Korvexagent/Config/LogList.json", temp = file + ".tmp";
  const std::string secretText = "[Config]\nDBPassword=secret-db-password\n";
  struct TCase {
    const char* What;
    std::function<void(const std::string& secret)> Plant;
    bool Written;  // whether the list holds the station's masks after
  };
  const TCase cases[] = {
      {"a link to a secret as the list", [&](const std::string& secret) { fs::create_symlink(secret, file); }, false},
      {"a FIFO as the list", [&](const std::string&) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, false},
      {"a list larger than a list may be", [&](const std::string&) { fs::resize_file(Write("common/YNX/Korvexagent/Config/LogList.json", "{"), 1LL << 32); }, false},
      {"a link to a secret where the list is written first",
       [&](const std::string& secret) { fs::create_symlink(secret, temp); }, true},
      {"a FIFO where the list is written first", [&](const std::string&) { ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0); },
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Dir + "/common");
    fs::create_directories(fs::path(file).parent_path());
    const std::string secret = Write("outside/morlex.ini", secretText);
    c.Plant(secret);
    TTechDataEnv env = Env();
    env.CommonAppDataFolder = Dir + "/common";
    TTechDataRegistry r(env);
    r.Init("QVStation", "ST01");
    ASSERT_TRUE(r.AddLogProvider("errors", Dir + "/logs/err*.log", ""));
    auto saved = std::async(std::launch::async, [&] { r.SaveRegisteredDataToJSON(""); });
    if (saved.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the list's write waits";
      // Let it go: the other side of the FIFO opened and closed again.
      for (const std::string& fifo : {file, temp})
        for (const int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK})
          if (const int fd = open(fifo.c_str(), flags); fd >= 0) close(fd);
    }
    saved.get();
    EXPECT_EQ(ReadAll(secret), secretText);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    if (c.Written) {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_EQ(TJson::parse(ReadAll(file))["Providers"][0]["Masks"][0]["Mask"], "err*.log");
    } else {
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file)) && fs::file_size(file) < 4096);
    }
  }
}

class TListMaker : public TCountedIntf<ISnapshotMaker> {
 public:
  std::string Name() override { return "TListMaker"; }
  void MakeSnapshot(const std::string& folder, const std::string& module, std::vector<std::string>& copies,
                    std::vector<std::string>& sources) override {
    copies = {folder + "/made.txt"};
    std::ofstream(copies[0]) << module;
    sources = {"list"};
  }
};

TEST_F(TechDataTest, SnapshotByMakerLetsTheMakerFillTheLists) {
  TTechDataRegistry r(Env());
  r.Init("QVStation", "ST01");
  r.RegisterSnapshot(ISnapshotMakerPtr(new TListMaker), "drivers", "Drivers", Dir + "/logs/drv*.log");
  pugi::xml_document logs;
  ASSERT_TRUE(logs.load_string(r.GetRegisteredData().c_str()));
  EXPECT_STREQ(logs.child("Logs").child("Log").attribute("Labels").value(), "Drivers Snapshot");
  std::vector<std::string> sources, copies;
  r.IntMakeSnapshot("ST01/drivers", sources, copies);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(sources, std::vector<std::string>{"list"});
  EXPECT_EQ(ReadAll(copies[0]), "ST01/drivers");
}

// A call of the remote functions as the kernel serves it: what the function
// leaves for after its answer runs when the answer is sent, not when it is
// lost on its way.
struct TServedCall {
  kestrix::TAnswerSentProc Sent;
  kestrix::TCallContext Ctx;
  TServedCall() { Ctx.AnswerSent = &Sent; }
  TServedCall(const TServedCall&) = delete;
  TArrayOfConst Fetch(const TArrayOfConst& args, bool answerSent = true) {
    TArrayOfConst results;
    Sent = nullptr;
    VarRecLogMakeSnapshot(Ctx, args, results);
    if (answerSent && Sent) Sent();
    Sent = nullptr;
    return results;
  }
};

// The module started in the test's folder, and ended with the test.
struct TTechModule {
  explicit TTechModule(const TTechDataEnv& env) {
    InitTechDataModule(env);
    Registry = TechDataRegistryObject();
    Registry->Init("QVStation", "ST01");
  }
  ~TTechModule() { DoneTechDataModule(); }
  TTechDataRegistryPtr Registry;
};

TEST_F(TechDataTest, RemoteFetchGivesChunksAndDeleteRemovesTheCopies) {
  TTechModule module(Env());
  Write("logs/a.log", "0123456789");
  ASSERT_TRUE(module.Registry->AddLogProvider("errors", Dir + "/logs/a.log", ""));
  TServedCall call;
  TArrayOfConst results = call.Fetch(TArrayOfConst{std::string(), std::string("ST01/errors"), 0, 4});
  ASSERT_EQ(results.size(), 5u);
  const std::string id = VarRecToStr(results[0]);
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(VarRecToStr(results[1]), "a.log");
  EXPECT_EQ(VarRecToStr(results[2]), "456789");
  EXPECT_EQ(VarRecArrayInt64(results, 3, -1), 10);
  EXPECT_EQ(VarRecArrayInt64(results, 4, -1), 1);
  struct TCase {
    int32_t Index;
    int32_t Offset;
    std::string Name, Data;
    int64_t Size;
  };
  const TCase cases[] = {{0, 0, "a.log", "0123456789", 10}, {0, 10, "a.log", "", 10}, {0, 99, "a.log", "", 10},
                         {1, 0, "", "", 0}};
  for (const TCase& c : cases) {
    results = call.Fetch(TArrayOfConst{id, std::string(), c.Index, c.Offset});
    EXPECT_EQ(VarRecToStr(results[1]), c.Name) << c.Index << "/" << c.Offset;
    EXPECT_EQ(VarRecToStr(results[2]), c.Data) << c.Index << "/" << c.Offset;
    EXPECT_EQ(VarRecArrayInt64(results, 3, -1), c.Size) << c.Index << "/" << c.Offset;
  }
  // Every byte of the copy has been handed out: it is gone, its bytes are
  // not handed out again.
  EXPECT_TRUE(fs::is_empty(Dir + "/log_snapshots/ST01"));
  EXPECT_THROW(call.Fetch(TArrayOfConst{id, std::string(), 0, 0}), ETechDataException);
  // Only registered modules, only listed snapshots.
  EXPECT_THROW(call.Fetch(TArrayOfConst{std::string(), std::string("ST01/other"), 0, 0}), ETechDataException);
  EXPECT_THROW(call.Fetch(TArrayOfConst{std::string("0123"), std::string(), 0, 0}), ETechDataException);
  VarRecLogDeleteSnapshot(call.Ctx, TArrayOfConst{id}, results);
  EXPECT_THROW(call.Fetch(TArrayOfConst{id, std::string(), 0, 0}), ETechDataException);
  VarRecLogDeleteSnapshot(call.Ctx, TArrayOfConst{id}, results);  // an unknown id is ignored
}

// Bytes count as handed out only in answers that were sent: a copy whose
// answer was lost stays and is handed out again, until the answer with its
// last byte is sent; an empty copy goes with its first sent answer.
TEST_F(TechDataTest, ACopyGoesOnlyOnceTheAnswerWithItsLastByteWasSent) {
  TTechModule module(Env());
  ASSERT_TRUE(module.Registry->AddLogProvider("full", Write("logs/a.log", "0123456789"), ""));
  ASSERT_TRUE(module.Registry->AddLogProvider("empty", Write("logs/b.log", ""), ""));
  auto copies = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(Dir + "/log_snapshots/ST01")) n += e.is_regular_file();
    return n;
  };
  TServedCall call;
  for (const auto& [name, data] : {std::pair<std::string, std::string>{"ST01/full", "0123456789"}, {"ST01/empty", ""}}) {
    const std::string id = VarRecToStr(call.Fetch(TArrayOfConst{std::string(), name, -1, 0})[0]);
    for (int lost = 0; lost < 2; ++lost) {
      EXPECT_EQ(VarRecToStr(call.Fetch(TArrayOfConst{id, std::string(), 0, 0}, false)[2]), data) << name;
      EXPECT_EQ(copies(), 1u) << name;
    }
    EXPECT_EQ(VarRecToStr(call.Fetch(TArrayOfConst{id, std::string(), 0, 0})[2]), data) << name;
    EXPECT_EQ(copies(), 0u) << name;
  }
}

// A maker of one copy of the given bytes, named as the given source.
class TBytesMaker : public TCountedIntf<ISnapshotMaker> {
 public:
  TBytesMaker(const std::string& bytes, std::string source) : FBytes(bytes), FSource(std::move(source)) {}
  std::string Name() override { return "TBytesMaker"; }
  void MakeSnapshot(const std::string& folder, const std::string&, std::vector<std::string>& copies,
                    std::vector<std::string>& sources) override {
    copies = {folder + "/bytes" + std::to_string(++FMade) + ".txt"};
    std::ofstream(copies[0], std::ios::binary) << FBytes;
    sources = {FSource};
  }

 private:
  const std::string& FBytes;
  std::string FSource;
  int FMade = 0;
};

// A copy larger than a chunk: every answer fits one kernel frame with its
// other values, the data a whole chunk beside a name of the usual length
// and less beside a name longer than the room kept for it; fetched by
// offsets the copy comes whole, and goes only once its last chunk was sent.
TEST_F(TechDataTest, AnswersFitAKernelFrameAndACopyComesWholeByOffsets) {
  TTechModule module(Env());
  std::string bytes(static_cast<size_t>(kSnapshotChunkBytes) + 1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  const std::string longName(2 * kSnapshotAnswerRoom, 'n');
  module.Registry->RegisterSnapshot(ISnapshotMakerPtr(new TBytesMaker(bytes, Dir + "/logs/big.log")), "big", "Big",
                                    Dir + "/logs/big*.log");
  module.Registry->RegisterSnapshot(ISnapshotMakerPtr(new TBytesMaker(bytes, longName)), "long", "Long",
                                    Dir + "/logs/long*.log");
  TServedCall call;
  for (const std::string name : {"ST01/big", "ST01/long"}) {
    const bool usual = name == "ST01/big";
    const std::string id = VarRecToStr(call.Fetch(TArrayOfConst{std::string(), name, -1, 0})[0]);
    std::string fetched;
    for (int calls = 0; calls < 4 && fetched.size() < bytes.size(); ++calls) {
      const TArrayOfConst got =
          call.Fetch(TArrayOfConst{id, std::string(), 0, static_cast<long long>(fetched.size())});
      const std::string data = VarRecToStr(got[2]);
      ASSERT_FALSE(data.empty()) << name;
      EXPECT_LE(1 + kestrix::TaggedArrayBytes(got), kestrix::kMaxFrameBody) << name;
      if (fetched.empty()) {
        if (usual) EXPECT_EQ(data.size(), static_cast<size_t>(kSnapshotChunkBytes));
        else EXPECT_EQ(1 + kestrix::TaggedArrayBytes(got), kestrix::kMaxFrameBody);
        // The rest of the copy in an answer that is lost: it stays.
        EXPECT_EQ(VarRecToStr(call.Fetch(TArrayOfConst{id, std::string(), 0, static_cast<long long>(data.size())},
                                         false)[2]),
                  bytes.substr(data.size()))
            << name;
        EXPECT_FALSE(fs::is_empty(Dir + "/log_snapshots/ST01")) << name;
      }
      fetched += data;
    }
    EXPECT_TRUE(fetched == bytes) << name << ": " << fetched.size() << " of " << bytes.size() << " bytes";
    EXPECT_TRUE(fs::is_empty(Dir + "/log_snapshots/ST01")) << name;
  }
}

// What an outsider who may write in a log folder changes between the
// judging of a snapshot's files and their copying: each small log swapped
// for a link to a file outside every log root, for a FIFO (opening it
// would wait for a writer without end), for another file put in its place
// by a rename, or its folder swapped for a link to a folder outside. The
// snapshot copies the files it judged or leaves them out, and never waits;
// a file nobody touched is copied as ever.
TEST_F(TechDataTest, ASnapshotCopiesOnlyTheFilesItJudged) {
  const std::string secret = Write("outside/passwd.log", "root:secret-password-hash\n");
  fs::create_directories(Dir + "/outside/sub");
  Write("outside/sub/v1.log", "secret outside lines\n");
  struct TCase {
    const char* What;
    std::function<void(const std::string& path)> Swap;
  };
  const TCase cases[] = {
      {"a link to a file outside",
       [&](const std::string& path) {
         fs::remove(path);
         fs::create_symlink(secret, path);
       }},
      {"a FIFO",
       [&](const std::string& path) {
         fs::remove(path);
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       }},
      {"another file renamed over it",
       [&](const std::string& path) {
         std::ofstream(path + ".new", std::ios::binary) << "secret replacement\n";
         fs::rename(path + ".new", path);
       }},
      {"its folder a link to a folder outside",
       [&](const std::string& path) {
         const fs::path folder = fs::path(path).parent_path();
         if (fs::is_symlink(folder)) return;
         fs::rename(folder, folder.string() + ".old");
         fs::create_symlink(Dir + "/outside/sub", folder);
       }},
  };
  for (const TCase& c : cases) {
    fs::remove_all(Dir + "/logs");
    fs::remove_all(Dir + "/log_snapshots");
    fs::create_directories(Dir + "/logs/sub");
    Write("logs/kept.log", "kept lines\n");
    std::vector<std::string> small;
    for (int i = 1; i <= 3; ++i) small.push_back(Write("logs/sub/v" + std::to_string(i) + ".log", "small lines\n"));
    TTechDataEnv env = Env();
    env.SnapshotJudged = [&] {
      for (const std::string& path : small)
        if (fs::exists(fs::symlink_status(path))) c.Swap(path);
    };
    TTechDataRegistry r(env);
    r.Init("QVStation", "ST01");
    r.AddCallerLogProviders("POS1", {{"all", Dir + "/logs/kept.log", ""}, {"all", Dir + "/logs/sub/v*.log", ""}});
    std::vector<std::string> sources, copies;
    r.IntMakeSnapshot("ST01/all", sources, copies);
    EXPECT_EQ(sources, std::vector<std::string>{Dir + "/logs/kept.log"}) << c.What;
    ASSERT_EQ(copies.size(), 1u) << c.What;
    EXPECT_EQ(ReadAll(copies[0]), "kept lines\n") << c.What;
    // Nothing else lies in the snapshot folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir + "/log_snapshots/ST01"), fs::directory_iterator()), 1)
        << c.What;
  }
}

// A FIFO or a link where a log was when the snapshot looked is judged
// without being opened for reading or followed.
TEST_F(TechDataTest, NoLogIsJudgedByOpeningAFifoOrFollowingALink) {
  ASSERT_EQ(mkfifo((Dir + "/logs/pipe.log").c_str(), 0600), 0);
  Write("outside/passwd.log", "secret\n");
  fs::create_symlink(Dir + "/outside/passwd.log", Dir + "/logs/link.log");
  TTechDataRegistry r(Env());
  r.Init("QVStation", "ST01");
  for (const char* name : {"pipe.log", "link.log"}) EXPECT_FALSE(r.FileAllowed(Dir + "/logs/" + name)) << name;
  r.AddCallerLogProviders("POS1", {{"all", Dir + "/logs/*.log", ""}});
  std::vector<std::string> sources, copies;
  r.IntMakeSnapshot("ST01/all", sources, copies);
  EXPECT_TRUE(copies.empty());
}

// A module name, mask or labels that is no UTF-8 text (or holds a control
// character) would leave neither the "Logs" document nor the monitoring
// agent's JSON readable: the entry is refused with a message that names
// the byte and is itself readable, and what is registered later is listed.
TEST_F(TechDataTest, TextsThatAreNoUtf8AreRefusedAndTheListsStayReadable) {
  using TJson = nlohmann::ordered_json;
  TTechDataEnv env = Env();
  env.CommonAppDataFolder = Dir + "/common";
  TTechModule module(env);
  TTechDataRegistry& r = *module.Registry;
  const std::string mask = Dir + "/logs/bad";
  struct TCase {
    TLogProviderEntry Entry;
    const char* Why;
  };
  const TCase cases[] = {
      {{"m", mask + "\xff.log", ""}, "a mask that is not UTF-8 text: byte 0xFF"},
      {{"m", mask + "\xc0\xaf.log", ""}, "a mask that is not UTF-8 text: byte 0xC0"},          // overlong "/"
      {{"m", mask + "\xed\xa0\x80.log", ""}, "a mask that is not UTF-8 text: byte 0xED"},      // a surrogate
      {{"m", mask + "\xef\xbf\xbf.log", ""}, "a mask that is not UTF-8 text: byte 0xEF"},      // U+FFFF
      {{"m", mask + "\x01.log", ""}, "a mask that is not UTF-8 text: byte 0x01"},
      {{"m\xfe", mask + ".log", ""}, "\"m\\xFE\" has a module name that is not UTF-8 text"},
      {{"m", mask + ".log", "caption\x80"}, "labels that is not UTF-8 text: byte 0x80"},
  };
  for (const TCase& c : cases) {
    try {
      r.AddCallerLogProviders("POS1", {{"good", Dir + "/logs/good.log", ""}, c.Entry});
      ADD_FAILURE() << c.Why;
    } catch (const ETechDataException& e) {
      EXPECT_NE(e.Message().find(c.Why), std::string::npos) << e.Message();
      pugi::xml_document doc;  // the message is readable text
      EXPECT_TRUE(doc.load_string(("<m>" + e.Message() + "</m>").c_str())) << e.Message();
    }
    EXPECT_FALSE(r.AddLogProvider(c.Entry.Module, c.Entry.Mask, c.Entry.Labels)) << c.Why;
  }
  EXPECT_EQ(r.CallerEntryCount("POS1"), 0);
  // A name in UTF-8 beyond ASCII is a name like any other.
  const std::string accented = Dir + "/logs/caf\xc3\xa9*.log";
  r.AddCallerLogProviders("POS1", {{"good", Dir + "/logs/good.log", "Caf\xc3\xa9"}, {"good", accented, ""}});
  EXPECT_EQ(Logs(r), (std::vector<std::pair<std::string, std::string>>{{"ST01/good", Dir + "/logs/good.log"},
                                                                       {"ST01/good", accented}}));
  // Every change writes the agent's list again, without being asked.
  const std::string file = Dir + "/common/YNX/Korvexagent/Config/LogList.json";
  auto masks = [&] {
    WaitTechDataSaved();
    std::vector<std::string> out;
    const TJson doc = TJson::parse(ReadAll(file));
    for (const TJson& m : doc["Providers"][0]["Masks"]) out.push_back(m["Mask"]);
    return out;
  };
  EXPECT_EQ(masks(), (std::vector<std::string>{"good.log", "caf\xc3\xa9*.log"}));
  ASSERT_TRUE(r.AddLogProvider("later", Dir + "/logs/later.log", ""));
  EXPECT_EQ(masks(), (std::vector<std::string>{"good.log", "caf\xc3\xa9*.log", "later.log"}));
}

// A stop asked for while a snapshot judges or copies its files ends it
// wherever it is: before it judges, among the files it judges, between two
// copies, or within a megabyte of a large file (three of 24 MiB, program
// logs whose content is not judged, and many small logs). The caller is told
// the program is stopping, and no copy of the snapshot stays: neither the
// half-written one nor those already whole. With the stop withdrawn the
// next snapshot copies everything (nothing left behind counts against the
// folder's bounds).
TEST_F(TechDataTest, AStopEndsASnapshotWhereverItIsAndLeavesNoCopy) {
  constexpr int64_t kBig = 24 << 20;
  constexpr int kBigFiles = 3, kSmallFiles = 40;
  for (int i = 1; i <= kBigFiles; ++i) fs::resize_file(Write("logs/big" + std::to_string(i) + ".big", ""), kBig);
  for (int i = 1; i <= kSmallFiles; ++i) Write("logs/s" + std::to_string(i) + ".log", "small lines\n");
  const std::string folder = Dir + "/log_snapshots/ST01";
  // The sizes of the copies in the snapshot folder.
  auto copySizes = [&] {
    std::vector<int64_t> sizes;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
      sizes.push_back(static_cast<int64_t>(e.file_size(ec)));
    return sizes;
  };
  // What the snapshot was at each look for a stop.
  struct TLook {
    int Count = 0;
    std::vector<int64_t> Copies;
  };
  struct TCase {
    const char* What;
    std::function<bool(const TLook&)> Stop;
    // Checks what the looks saw up to the stop.
    std::function<void(const std::vector<TLook>&)> Saw;
  };
  auto largest = [](const TLook& look) {
    return look.Copies.empty() ? int64_t{0} : *std::max_element(look.Copies.begin(), look.Copies.end());
  };
  const TCase cases[] = {
      {"asked before it begins", [](const TLook&) { return true; },
       [](const std::vector<TLook>& looks) { EXPECT_EQ(looks.size(), 1u); }},
      {"asked while it judges its files", [](const TLook& look) { return look.Count == 10; },
       [](const std::vector<TLook>& looks) {
         for (const TLook& look : looks) EXPECT_TRUE(look.Copies.empty());
       }},
      {"asked midway through a large file", [&](const TLook& look) { return largest(look) >= 8 << 20; },
       [&](const std::vector<TLook>& looks) {
         // It looked again before another megabyte was copied.
         EXPECT_LT(largest(looks.back()), (8 << 20) + kSnapshotStopLookBytes);
       }},
      {"asked between two files", [&](const TLook& look) { return largest(look) == kBig; },
       [&](const std::vector<TLook>& looks) {
         // The whole copy made before the stop goes too.
         EXPECT_EQ(largest(looks.back()), kBig);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Dir + "/log_snapshots");
    std::vector<TLook> looks;
    bool stopAsked = false, judged = false, withdrawn = false;
    TTechDataEnv env = Env();
    env.ProgramLogs = {Dir + "/logs/*.big"};
    env.SnapshotJudged = [&] { judged = true; };
    env.Stopping = [&] {
      if (withdrawn) return false;
      if (stopAsked) return true;
      looks.push_back({static_cast<int>(looks.size()) + 1, copySizes()});
      return stopAsked = c.Stop(looks.back());
    };
    TTechDataRegistry r(env);
    r.Init("QVStation", "ST01");
    r.AddCallerLogProviders("POS1", {{"all", Dir + "/logs/*.big", ""}, {"all", Dir + "/logs/*.log", ""}});
    std::vector<std::string> sources, copies;
    try {
      r.IntMakeSnapshot("ST01/all", sources, copies);
      ADD_FAILURE() << "the snapshot was made";
    } catch (const ETechDataException& e) {
      EXPECT_STREQ(e.what(), "The program is stopping: the snapshot of module \"ST01/all\" was not made");
    }
    ASSERT_TRUE(stopAsked);
    c.Saw(looks);
    EXPECT_EQ(judged, largest(looks.back()) > 0);
    EXPECT_TRUE(copySizes().empty());

    withdrawn = true;
    r.IntMakeSnapshot("ST01/all", sources, copies);
    EXPECT_EQ(copies.size(), static_cast<size_t>(kBigFiles + kSmallFiles));
  }
}

// A stop asked for by another thread (as the program's stop signal comes)
// while a 200 MiB log is copied: the copy ends long before the log's end,
// and its half-written copy is gone.
TEST_F(TechDataTest, AStopFromAnotherThreadEndsTheCopyOfALargeLog) {
  constexpr int64_t kBig = 200 << 20;
  fs::resize_file(Write("logs/huge.big", ""), kBig);
  const std::string folder = Dir + "/log_snapshots/ST01";
  std::atomic<bool> stop{false}, ended{false};
  TTechDataEnv env = Env();
  env.ProgramLogs = {Dir + "/logs/*.big"};
  env.Stopping = [&] { return stop.load(); };
  TTechDataRegistry r(env);
  r.Init("QVStation", "ST01");
  r.AddCallerLogProviders("POS1", {{"huge", Dir + "/logs/*.big", ""}});
  // The stop comes as soon as the copy is in the snapshot folder.
  std::thread stopper([&] {
    std::error_code ec;
    while (!ended.load() && (fs::is_empty(folder, ec) || ec)) std::this_thread::yield();
    stop.store(true);
  });
  std::vector<std::string> sources, copies;
  std::string error;
  try {
    r.IntMakeSnapshot("ST01/huge", sources, copies);
  } catch (const ETechDataException& e) {
    error = e.what();
  }
  ended.store(true);
  stopper.join();
  EXPECT_EQ(error, "The program is stopping: the snapshot of module \"ST01/huge\" was not made");
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace techreg_test
}  // namespace
}  // namespace qv
