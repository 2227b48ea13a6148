// The replication's configuration: defaults, explicit values, logins, the
// folder-owner checks with their codes, the status lines, and updates of the
// source URL.
#include "sync/dbsync/dbsyncconf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/errors/errors.h"
#include "base/io/inifile.h"
#include "base/object/intfobj.h"
#include "dbsync_fixture.h"
#include "sync/dbsync/statuslogs.h"

namespace qv {
namespace {

using dbsynctest::Exists;
using dbsynctest::TPrivateFolder;

// The password a login gets when the configuration gives none. The tests expect it after "ST01:"
// for the source and after a bare ":" for the server.
const std::string kDefaultPassword = "5eecafe9a59c95daec0e85162e95a1aa";

// Codes the error library processed while a test ran.
std::mutex gCodesLock;
// Guarded by gCodesLock. SetUp empties it, so CodeSeen answers for the running test, but for
// everything that test has done so far and not just its last read.
std::vector<int32_t> gCodes;
// Records the code and leaves the flag it gets by reference as it was, so watching does not alter
// how the error is handled.
void ObserveCode(tNewErrorInfo& rec, bool&, void*, TOpenArray) {
  std::lock_guard<std::mutex> g(gCodesLock);
  gCodes.push_back(rec.Code);
}
bool CodeSeen(int32_t code) {
  std::lock_guard<std::mutex> g(gCodesLock);
  return std::find(gCodes.begin(), gCodes.end(), code) != gCodes.end();
}

// Keeps a reference to the caller's vector, not a copy, so the vector must live until the log is
// released. The fixture meets this by releasing the log in TearDown, before its members are
// destroyed.
class TRecordingStatusLog : public IStatusLog {
 public:
  explicit TRecordingStatusLog(std::vector<std::string>& lines) : FLines(lines) {}
  void Add(const std::string& line) override { FLines.push_back(line); }

 private:
  std::vector<std::string>& FLines;
};

class DBSyncConfTest : public ::testing::Test {
 protected:
  // Old error state and codes go before the observer is set, so nothing from an earlier test can
  // be counted for this one. The status log comes last and writes into Status from then on.
  void SetUp() override {
    ResetErrorsForTest();
    {
      std::lock_guard<std::mutex> g(gCodesLock);
      gCodes.clear();
    }
    SetErrorObserver(&ObserveCode);
    TStatusLogs::Install(std::make_unique<TRecordingStatusLog>(Status));
  }
  // Undoes SetUp for the global state: the log refers to Status, and the observer and the error
  // state would otherwise carry over into the next test.
  void TearDown() override {
    TStatusLogs::Release();
    SetErrorObserver(nullptr);
    ResetErrorsForTest();
  }
  // The text is parsed from memory, but the folders are real and lie under Dir. A second Read in
  // the same test therefore meets the owner files and folders that the first one left. With
  // UseDBSync=false the result is null.
  TIntfPtr<IDBSyncConf> Read(const std::string& text, uint32_t sides = dbsInput | dbsOutput,
                             const std::string& station = "ST01") {
    return ReadDBSyncConf(Dir.Path, TIniFile::FromText(text), sides, true, platform::TSecret(), "CASH", station);
  }
  // The code of the coded error that reading text raises; 0 for none.
  int32_t CodeOf(const std::string& text, uint32_t sides = dbsInput | dbsOutput, const std::string& station = "ST01") {
    // Just coded errors are turned into a number. Another kind of exception passes through and
    // fails the test, so it cannot be taken for 0.
    try {
      Read(text, sides, station);
      return 0;
    } catch (const ProcessErrorException& e) {
      return e.ErrorCode;
    }
  }

  TPrivateFolder Dir;
  std::vector<std::string> Status;
};

// An absent [DBSync] section still gives a working configuration with download, input, output,
// backup and server parts. The text names a station, but the one checked here is the station
// passed to Read, which has the same value.
TEST_F(DBSyncConfTest, DefaultsOfAFileWithoutTheSection) {
  TIntfPtr<IDBSyncConf> conf = Read("[Config]\nStation=ST01\n");
  ASSERT_TRUE(conf);
  TIntfPtr<IDBSyncDownloadConf> dl = conf->GetDownloadConf();
  ASSERT_TRUE(dl);
  TIntfPtr<IDBSyncInputConf> in = conf->GetInputConf();
  TIntfPtr<IDBSyncOutputConf> out = conf->GetOutputConf();
  TIntfPtr<IDBSyncBackupConf> backup = conf->GetBackupConf();
  TIntfPtr<IDBSyncServerConf> server = conf->GetServerConf();
  // Values of different types are turned into strings so that one table can hold them. A bool
  // shows as "0" or "1", and the last row joins two of them, so "00" means that both are off.
  const std::pair<std::string, std::string> cases[] = {
      {dl->GetSourceURL(), "<AUTOUPLINK>"},
      {dl->GetConfiguredSourceURL(), "<AUTOUPLINK>"},
      {std::string(dl->GetLoginInfo().Reveal()), "ST01:" + kDefaultPassword},
      {std::to_string(dl->GetReqInterval()), "2"},
      {std::to_string(dl->GetReqStartLoadBackupMultiplier()), "100"},
      {std::to_string(dl->GetReqJournalCountCorrection()), "20480"},
      {std::to_string(dl->GetUseOldSSL23()), "0"},
      {dl->GetStationName() + "/" + dl->GetServerName(), "ST01/CASH"},
      {in->GetInputPath(), Dir.Path + "DBSync/incoming/"},
      {dl->GetInputPath(), Dir.Path + "DBSync/incoming/"},
      {std::to_string(in->GetRemoveProcessed()), "1"},
      {StopSyncActionName(in->GetStopSyncAction()), "ssaReloadReferences"},
      {std::to_string(in->GetNoJournalMinutesStopSync()), "60"},
      {std::to_string(in->GetFastStart()), "0"},
      {std::to_string(in->GetJournalTimeLimit()), "60"},
      {std::to_string(in->GetJournalLengthLimit()), "16"},
      {std::to_string(in->GetJournalHeapLimit()), "256"},
      {std::to_string(dl->GetCustomHeaders() == nullptr), "1"},
      {out->GetOutputPath(), Dir.Path + "DBSync/outgoing/"},
      {std::to_string(out->GetBackupCountLimit()), "2"},
      {std::to_string(out->GetBackupMaxTotalSizeMultiplier()), "300"},
      {std::to_string(out->GetMinSaveJournalHours()), "8"},
      {std::to_string(backup->GetBackupOnVersionsDelta()), "1000"},
      {std::to_string(backup->GetBackupOnJournalSizeMultiplier()), "30"},
      {backup->GetStationName(), "ST01"},
      {std::string(server->GetServerLoginInfo().Reveal()), ":" + kDefaultPassword},
      {server->GetOutputPath(), Dir.Path + "DBSync/outgoing/"},
      {std::to_string(conf->GetJournalInDB()) + std::to_string(conf->GetUseCipher()), "00"},
  };
  int i = 0;
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected) << "row " << i++;
  // Without a configured interval the downloader may change it.
  dl->SetReqInterval(7);
  // The counterpart is in ExplicitValues, where a configured 5 withstands SetReqInterval(9).
  EXPECT_EQ(dl->GetReqInterval(), 7);
  // The station marks the output folder as its own.
  EXPECT_TRUE(Exists(Dir.File("DBSync/outgoing/owner_ST01.id")));
  // Neither login was configured, so the note names both keys.
  EXPECT_NE(DBSyncDefaultLoginNote(conf).find("ReqSourceLoginInfo and ServerLoginInfo"), std::string::npos);
}

TEST_F(DBSyncConfTest, ExplicitValues) {
  // The folders are given without a closing slash, and the getters add it. In CustomHeaders the
  // doubled backslash puts a literal backslash and an "n" into the line, which is how two headers
  // fit in one INI value. Both sections name headers here, to show which one wins.
  const std::string text = "[KestrixHttp]\nCustomHeaders=X-From-Kernel: 1\n[DBSync]\nReqSourceURL=https://src/dbsync\n"
                           "InputPath=" + Dir.File("x") + "\nReqInterval=5\nReqStartLoadBackupMultiplier=7\n"
                           "ReqJournalCountCorrection=9\nTempParam_UseOldSSL23=yes\nNoJournalMinutesStopSync=15\n"
                           "FastStart=on\nCustomHeaders=X-A: 1\\nX-B: two\nOutputPath=" + Dir.File("o") +
                           "\nBackupCountLimit=4\nJournalInDB=true\nUseCipher=1\nReqSourceLoginInfo=me:pw\n";
  TIntfPtr<IDBSyncConf> conf = Read(text);
  TIntfPtr<IDBSyncDownloadConf> dl = conf->GetDownloadConf();
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->GetSourceURL(), "https://src/dbsync");
  EXPECT_EQ(dl->GetInputPath(), Dir.File("x/"));
  EXPECT_FALSE(conf->GetInputConf()->GetRemoveProcessed());  // not the program's own folder
  dl->SetReqInterval(9);
  EXPECT_EQ(dl->GetReqInterval(), 5);  // configured: run time cannot change it
  EXPECT_EQ(dl->GetReqStartLoadBackupMultiplier(), 7);
  EXPECT_EQ(dl->GetReqJournalCountCorrection(), 9);
  EXPECT_TRUE(dl->GetUseOldSSL23());
  EXPECT_EQ(conf->GetInputConf()->GetNoJournalMinutesStopSync(), 15);
  EXPECT_TRUE(conf->GetInputConf()->GetFastStart());
  ASSERT_NE(dl->GetCustomHeaders(), nullptr);
  // The replication's own headers replace the kernel's and are not added to them: X-From-Kernel is
  // absent.
  EXPECT_EQ(*dl->GetCustomHeaders(), (std::vector<std::string>{"X-A: 1", "X-B: two"}));
  EXPECT_EQ(conf->GetOutputConf()->GetOutputPath(), Dir.File("o/"));
  EXPECT_EQ(conf->GetOutputConf()->GetBackupCountLimit(), 4);
  EXPECT_TRUE(conf->GetJournalInDB());
  EXPECT_TRUE(conf->GetUseCipher());
  EXPECT_EQ(DBSyncDefaultLoginNote(conf).find("ReqSourceLoginInfo "), std::string::npos);

  // The kernel's headers serve replication too unless it names its own.
  TIntfPtr<IDBSyncConf> inherited = Read("[KestrixHttp]\nCustomHeaders=X-From-Kernel: 1\n");
  EXPECT_EQ(*inherited->GetDownloadConf()->GetCustomHeaders(), std::vector<std::string>{"X-From-Kernel: 1"});

  // An empty source: nothing is downloaded.
  EXPECT_FALSE(Read("[DBSync]\nReqSourceURL=\n")->GetDownloadConf());

  // Names are matched whatever their case. An unknown name such as "reboot" gives ssaNothing,
  // which differs from leaving the key out: that gives ssaReloadReferences.
  struct {
    const char* text;
    TDBSyncStopSyncAction action;
  } actions[] = {{"restartapp", ssaRestartApp}, {"Nothing", ssaNothing}, {"RELOADREFERENCES", ssaReloadReferences},
                 {"reboot", ssaNothing}};
  for (const auto& a : actions)
    EXPECT_EQ(Read(std::string("[DBSync]\nStopSyncAction=") + a.text)->GetInputConf()->GetStopSyncAction(), a.action)
        << a.text;
}

// The limits of a journal's statements (seconds, MiB): 0 (or less) is none,
// a malformed value the default.
TEST_F(DBSyncConfTest, JournalLimits) {
  // The pointer to a getter lets the same loop run over the three limits, which share their rules
  // and differ in key and default.
  struct Case {
    const char* Key;
    int32_t (IDBSyncInputConf::*Get)();
    int32_t Default;
  };
  for (const Case& c : {Case{"JournalTimeLimit", &IDBSyncInputConf::GetJournalTimeLimit, 60},
                        Case{"JournalLengthLimit", &IDBSyncInputConf::GetJournalLengthLimit, 16},
                        Case{"JournalHeapLimit", &IDBSyncInputConf::GetJournalHeapLimit, 256}}) {
    // For JournalTimeLimit the rows read: 45 is taken as it is, 0 stays 0, -5 is raised to 0, and
    // "soon" gives 60. A typing error thus keeps the limit in force and does not switch it off.
    const std::pair<std::string, int32_t> cases[] = {{"45", 45}, {"0", 0}, {"-5", 0}, {"soon", c.Default}};
    for (const auto& [value, expected] : cases) {
      // The configuration itself is a temporary that ends with this statement. The input part is
      // used after it, so it must stay usable on its own.
      TIntfPtr<IDBSyncInputConf> in = Read(std::string("[DBSync]\n") + c.Key + "=" + value + "\n")->GetInputConf();
      EXPECT_EQ((in.Get()->*c.Get)(), expected) << c.Key << "=" << value;
    }
    // A configuration made for a repair has the default.
    TDBSyncExplicitConf values;
    // The limits are left untouched in values, so what comes back is the default that the
    // structure brings or the creation sets.
    values.InputPath = Dir.File("in");
    TIntfPtr<IDBSyncInputConf> in = CreateDBSyncConf(values)->GetInputConf();
    EXPECT_EQ((in.Get()->*c.Get)(), c.Default) << c.Key;
  }
}

// A value without a colon is a password alone, and an empty user before the colon means the same.
// In both cases the station name becomes the user, so "secret" and ":secret" both give
// "ST01:secret".
TEST_F(DBSyncConfTest, LoginForms) {
  struct {
    const char* value;
    const char* login;
  } cases[] = {{"secret", "ST01:secret"}, {":secret", "ST01:secret"}, {"user:pw", "user:pw"}};
  for (const auto& c : cases) {
    TIntfPtr<IDBSyncConf> conf = Read(std::string("[DBSync]\nReqSourceLoginInfo=") + c.value);
    EXPECT_EQ(conf->GetDownloadConf()->GetLoginInfo().Reveal(), c.login) << c.value;
  }
  // A private file wins over the key; one others may read is refused.
  const std::string file = Dir.Write("login.secret", "fromfile:pw\n");
  // Write leaves the rights to the process's umask, so they are narrowed here. Without this the
  // file could be readable by others and be refused.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  const std::string server = Dir.Write("server.secret", "srv:pw2");
  ASSERT_EQ(chmod(server.c_str(), 0600), 0);
  TIntfPtr<IDBSyncConf> conf = Read("[DBSync]\nReqSourceLoginInfo=key:pw\nReqSourceLoginInfoFile=" + file +
                                    "\nServerLoginInfoFile=" + server + "\n");
  // The file ends in a line break that is not part of the login: "fromfile:pw\n" is read as
  // "fromfile:pw".
  EXPECT_EQ(conf->GetDownloadConf()->GetLoginInfo().Reveal(), "fromfile:pw");
  EXPECT_EQ(conf->GetServerConf()->GetServerLoginInfo().Reveal(), "srv:pw2");
  // Both logins now come from files, so no default is in use and there is nothing to note.
  EXPECT_EQ(DBSyncDefaultLoginNote(conf), "");
  // The same file and content as before, with just the rights widened, so the refusal can come
  // from nothing else.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_THROW(Read("[DBSync]\nReqSourceLoginInfoFile=" + file + "\n"), Exception);
}

// A folder belongs to the station named in its owner file. The output folder is checked against
// the reading station, and the input folder matters when there is a source to download from. A
// code of 0 in the table means that the configuration was read without a coded error.
TEST_F(DBSyncConfTest, OwnerChecksAndTheirCodes) {
  const std::string blocker = Dir.Write("blocker", "a file where a folder should be");
  // A station's own marker settles the matter even beside a foreign one, as the third row shows.
  // The 734 row puts the output folder below a plain file, where no folder can be made.
  struct {
    const char* name;
    std::string text;
    std::vector<std::string> files;  // made first
    std::string station;
    int32_t code;
  } cases[] = {
      {"forbidden character", "", {}, "ST 01", 735},
      {"another station's output folder", "", {"DBSync/outgoing/owner_ST02.id"}, "ST01", 727},
      {"own output folder", "", {"DBSync/outgoing/owner_ST02.id", "DBSync/outgoing/owner_ST01.id"}, "ST01", 0},
      {"owner file cannot be made", "[DBSync]\nOutputPath=" + blocker + "/out\n", {}, "ST01", 734},
      {"input filled by another station", "[DBSync]\nReqSourceURL=http://source/\n",
       {"DBSync/incoming/owner_ST02.id"}, "ST01", 728},
      {"no source, no input check", "[DBSync]\nReqSourceURL=\n", {"DBSync/incoming/owner_ST02.id"}, "ST01", 0},
  };
  for (const auto& c : cases) {
    TPrivateFolder own;
    // Gives the row an empty folder, since markers from earlier rows would change its result. Read
    // and Write both go through Dir.Path, so the swap redirects them together. The blocker stays
    // valid because its full path was taken before. The swap back lets own delete the row's folder
    // and returns the first one to Dir.
    std::swap(Dir.Path, own.Path);
    // The markers are empty: the station stands in the file's name.
    for (const std::string& f : c.files) Dir.Write(f, "");
    EXPECT_EQ(CodeOf(c.text, dbsInput | dbsOutput, c.station), c.code) << c.name;
    std::swap(Dir.Path, own.Path);
  }
  // Has to come before the next read, because the codes add up over the test. It shows that the
  // 729 found at the end comes from that read.
  EXPECT_FALSE(CodeSeen(729));

  // The uplink's source gives way to the local producer that owns the input
  // folder, whose journals stay for it to clean.
  Dir.Write("DBSync/incoming/owner_ST02.id", "");
  // The same foreign marker raised 728 above, where the source was explicit. Here the source is
  // the default, so the read succeeds with an emptied URL, and 729 reaches the observer without
  // being thrown.
  TIntfPtr<IDBSyncConf> conf = Read("", dbsInput);
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->GetDownloadConf()->GetSourceURL(), "");
  EXPECT_EQ(conf->GetDownloadConf()->GetConfiguredSourceURL(), "<AUTOUPLINK>");
  EXPECT_FALSE(conf->GetInputConf()->GetRemoveProcessed());
  EXPECT_TRUE(CodeSeen(729));
}

// The result of the first read is dropped, since its trace in the log is what counts. The whole
// list is compared, so a new line or a changed order in the log breaks this test. The last three
// lines show defaults, as the text does not set those values.
TEST_F(DBSyncConfTest, StatusLines) {
  Read("[DBSync]\nStopSyncAction=RestartApp\nNoJournalMinutesStopSync=5\n");
  EXPECT_EQ(Status, (std::vector<std::string>{"[USEDBSYNC] PARAMETER = True", "[USEDBSYNC] INTERFACE: ON",
                                               "[USEDBSYNC] STOPSYNCACTION=ssaRestartApp",
                                               "[USEDBSYNC] NOJOURNALMINUTESSTOPSYNC = 5",
                                               "[USEDBSYNC] BACKUP_ONJOURNALSIZEMULTIPLIER = 30",
                                               "[USEDBSYNC] BACKUP_MAXTOTALSIZEMULTIPLIER = 300",
                                               "[USEDBSYNC] BACKUP_COUNTLIMIT = 2"}));
  // Status collects over several reads, and the indexes below count from the start of the second
  // one.
  Status.clear();
  EXPECT_FALSE(Read("[DBSync]\nUseDBSync=false\n"));
  // Stops the test before the indexing if the log is too short.
  ASSERT_GE(Status.size(), 2u);
  EXPECT_EQ(Status[0], "[USEDBSYNC] PARAMETER = False");
  EXPECT_EQ(Status[1], "[USEDBSYNC] INTERFACE: OFF");

  // Without an installed status log the entries go nowhere.
  TStatusLogs::Release();
  // TearDown will release the log again, so a second release has to be harmless.
  Status.clear();
  TStatusLogs::AddOnOff("x", 1);
  Read("");
  EXPECT_TRUE(Status.empty());
}

// Reads the URL at the moment it is told of the change. The recorded line therefore shows that the
// new value was already in place when the listeners were called, and the tag shows which of them
// was called first. It holds plain references, so the configuration and the vector must outlive
// its calls.
class TUrlListener : public TInterfacedObject, public IDBSyncConfigUpdateProcessor {
 public:
  TUrlListener(IDBSyncDownloadConf& conf, std::vector<std::string>& seen, std::string tag)
      : FConf(conf), FSeen(seen), FTag(std::move(tag)) {}
  void ConfigUpdated() override { FSeen.push_back(FTag + " " + FConf.GetSourceURL()); }

 private:
  IDBSyncDownloadConf& FConf;
  std::vector<std::string>& FSeen;
  std::string FTag;
};

// The smallest source of an update: a URL and nothing else.
class TNewUrl : public TInterfacedObject, public IDBSyncExtConf {
 public:
  explicit TNewUrl(std::string url) : FUrl(std::move(url)) {}
  std::string GetSourceURL() override { return FUrl; }

 private:
  std::string FUrl;
};

// Listeners are called in the order they were added. The update changes the URL in use and not the
// configured one, so it stays possible to see what the configuration asked for.
TEST_F(DBSyncConfTest, UpdatesTellTheListenersInOrder) {
  TIntfPtr<IDBSyncConf> conf = Read("");
  TIntfPtr<IDBSyncDownloadConf> dl = conf->GetDownloadConf();
  std::vector<std::string> seen;
  dl->AddUpdateProcessor(TIntfPtr<IDBSyncConfigUpdateProcessor>(new TUrlListener(*dl, seen, "first")));
  dl->AddUpdateProcessor(TIntfPtr<IDBSyncConfigUpdateProcessor>(new TUrlListener(*dl, seen, "second")));
  dl->UpdateConfig(TIntfPtr<IDBSyncExtConf>(new TNewUrl("http://10.0.0.5:8080/")));
  EXPECT_EQ(seen, (std::vector<std::string>{"first http://10.0.0.5:8080/", "second http://10.0.0.5:8080/"}));
  EXPECT_EQ(dl->GetConfiguredSourceURL(), "<AUTOUPLINK>");
  dl->ClearUpdateProcessors();
  // With the listeners cleared the update still takes effect: the list stays at its two entries
  // while the URL changes.
  dl->UpdateConfig(TIntfPtr<IDBSyncExtConf>(new TNewUrl("http://other/")));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(dl->GetSourceURL(), "http://other/");
}

// Builds a configuration from values in the program, without an INI text. An empty source again
// means no download part, so the first call yields just the input side.
TEST_F(DBSyncConfTest, ExplicitConfigurationForARepair) {
  TDBSyncExplicitConf values;
  values.InputPath = Dir.File("journals");
  // A value set here counts as configured: the later SetReqInterval(10) leaves it at 3.
  values.ReqInterval = 3;
  TIntfPtr<IDBSyncConf> conf = CreateDBSyncConf(values);
  EXPECT_EQ(conf->GetInputConf()->GetInputPath(), Dir.File("journals/"));
  EXPECT_FALSE(conf->GetDownloadConf());  // no source: nothing is downloaded
  // The configuration made above is a separate object. The changed values are seen by the calls to
  // CreateDBSyncConf that follow.
  values.SourceURL = "http://source/";
  values.LoginInfo = "u:p";
  TIntfPtr<IDBSyncDownloadConf> dl = CreateDBSyncConf(values)->GetDownloadConf();
  dl->SetReqInterval(10);
  EXPECT_EQ(dl->GetReqInterval(), 3);
  EXPECT_EQ(dl->GetLoginInfo().Reveal(), "u:p");
  // The folder checks run here too.
  Dir.Write("journals/owner_ST09.id", "");
  try {
    // The values name a source by now, so a foreign marker in the input folder is an error, with
    // the same code as for a configuration read from text.
    CreateDBSyncConf(values);
    FAIL() << "no exception";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 728);
  }
}

}  // namespace
}  // namespace qv
