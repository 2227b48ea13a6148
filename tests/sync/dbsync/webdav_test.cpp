// The replication service's client against a real WebDAV server (nginx over
// TLS with a CA of its own): listings, chunked and resumed downloads, the
// checks of request id and CRC, tokens and the fixed files.
#include "platform/loopback_listener.h"
#include "sync/dbsync/dbsyncwebdav.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <string>
#include <thread>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>

#include "base/log/sysnotify.h"
#include "base/io/qvfileut.h"
#include "base/log_capture.h"
#include "base/object/intfobj.h"
#include "base/tasks/tasks.h"
#include "base/text/checksum.h"
#include "base/unpack/unpack.h"
#include "davserver.h"
#include "dbsync_fixture.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsyncfiles.h"

namespace qv {
namespace {

using dbsynctest::Exists;
using dbsynctest::ReadAll;
using dbsynctest::TDavServer;
using dbsynctest::TPrivateFolder;

std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string DavJournalName(int64_t n) { return FormatText("%.19lld.dat", static_cast<long long>(n)); }
std::string JournalPath(const std::string& alias, int64_t n) {
  return alias + "/Journal/" + TJournalDirectoryTools::SubDirName(n) + "/" + DavJournalName(n);
}
std::string Crc(const std::string& bytes) { return "crc32c=" + std::to_string(CRC32C(bytes)); }

class TTokenAuth : public TInterfacedObject, public IDBSyncClientAuth {
 public:
  bool GetToken(const std::string& url, const std::string& serverName, platform::TSecret& password) override {
    Urls.push_back(url);
    Servers.push_back(serverName);
    password = platform::TSecret(Token);
    return true;
  }
  std::string Token;
  std::vector<std::string> Urls, Servers;
};

class WebDavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Server.AddUser("station1", "secret");
    // A server that names a request id of its own.
    Server.AddLocation(std::string("location ") + dbsynctest::kDavPrefix +
                       "foreign/ { add_header X-DBSYNC-REQ-ID \"{00000000-0000-0000-0000-000000000001}\" always; }");
    // A journal too large for one answer: the client asks again in ranges.
    Server.AddLocation(std::string("location = ") + dbsynctest::kDavPrefix + JournalPath("main", 7) +
                       " { if ($http_range = \"bytes=0-\") { return 507; } add_header X-DBSYNC-REQ-ID $http_x_dbsync_req_id always; }");
    Server.AddLocation(std::string("location = ") + dbsynctest::kDavPrefix +
                       "badxml/Backups/ { return 207 \"<D:multistatus><unclosed\"; }");
    getcwd(FOldDir, sizeof FOldDir);
  }
  void TearDown() override {
    if (FOldDir[0]) chdir(FOldDir);
  }

  // Starts the server and makes its CA trusted from the current folder.
  void Start() {
    ASSERT_TRUE(Server.Start()) << Server.Error;
    std::filesystem::copy_file(Server.CABundle(), Work.File("ca-bundle.crt"));
    ASSERT_EQ(chdir(Work.Path.c_str()), 0);
  }

  TIntfPtr<IDBSyncRemoteFilesClient> Client(const std::string& alias, const std::string& login = "station1:secret",
                                            TIntfPtr<IDBSyncClientAuth> auth = nullptr, std::string url = "") {
    TDBSyncExplicitConf values;
    values.InputPath = Work.File("in/");
    values.SourceURL = url.empty() ? Server.Url() : url;
    values.LoginInfo = platform::TSecret(login);
    Conf = CreateDBSyncConf(values);
    return CreateWebDAVClient(*Conf->GetDownloadConf(), alias, auth);
  }
  std::string AliasFolder(const std::string& alias) { return Work.File("in/" + alias + "/"); }
  // The requests of one method nginx saw for a path ending.
  std::vector<std::string> Seen(const std::string& method, const std::string& ending) {
    std::vector<std::string> out;
    for (const std::string& line : Server.Requests())
      if (line.rfind(method + " ", 0) == 0 && line.find(ending + " ") != std::string::npos) out.push_back(line);
    return out;
  }

  TDavServer Server;
  TPrivateFolder Work;
  TIntfPtr<IDBSyncConf> Conf;
  char FOldDir[4096] = {};
};

// ---- listings

TEST_F(WebDavTest, JournalInfoWalksConsecutiveJournalsAcrossFolders) {
  // 1996, then a gap at 1997; 1998..2002 over two folders; 2003 missing
  // while the folder of 4000 exists; a folder that is no number.
  for (int64_t n : {1996, 1998, 1999, 2000, 2001, 2002, 4000}) Server.Put(JournalPath("main", n), std::string(n % 100 + 1, 'j'));
  Server.Put("main/Journal/junk/x.dat", "x");
  Start();
  auto client = Client("main");
  struct {
    int64_t current, target, last;
    int32_t count;
    int64_t size;
    bool broken;
  } cases[] = {
      {1997, -1, 2002, 5, 99 + 100 + 1 + 2 + 3, true},  // the folder of 4000 lies beyond a missing one
      {1997, 2001, 2001, 4, 99 + 100 + 1 + 2, false},
      {1999, 2005, 2002, 3, 1 + 2 + 3, true},  // the target is not reached
      {1995, -1, 1996, 1, 97, true},           // journal 1997 is missing
      {2002, 2002, 2002, 0, 0, false},
  };
  for (const auto& c : cases) {
    TDBSyncJournalInfo info;
    client->GetJournalInfo(info, c.current, c.target);
    SCOPED_TRACE(c.current);
    EXPECT_EQ(info.FirstVersion, c.current + 1);
    EXPECT_EQ(info.LastVersion, c.last);
    EXPECT_EQ(info.Count, c.count);
    EXPECT_EQ(info.TotalSize, c.size);
    EXPECT_EQ(info.Broken, c.broken);
  }
}

TEST_F(WebDavTest, LastBackupIsTheHighestNumberedFile) {
  Server.Put("main/Backups/" + TBackupDirectoryTools::BackupFileName(1500), std::string(10, 'b'));
  Server.Put("main/Backups/" + TBackupDirectoryTools::BackupFileName(2000), std::string(20, 'b'));
  Server.Put("main/Backups/notes.txt", std::string(99, 'n'));
  std::filesystem::create_directories(Server.Root + "empty/Backups");
  Start();
  int64_t n = 0, size = 0;
  Client("main")->GetLastBackupInfo(n, size);
  EXPECT_EQ(n, 2000);
  EXPECT_EQ(size, 20);
  Client("empty")->GetLastBackupInfo(n, size);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(size, 0);
}

TEST_F(WebDavTest, ListingFailuresSayWhatHappened) {
  Start();
  // An answer that is no XML is kept for the operator.
  try {
    int64_t n, size;
    Client("badxml")->GetLastBackupInfo(n, size);
    FAIL() << "no failure";
  } catch (const EWebDAVClientException& e) {
    EXPECT_NE(e.Message().find("TDBSyncWebDAVClient.GetDirectoryXML: "), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("See " + AliasFolder("badxml") + "GetDirectoryXML.txt"), std::string::npos);
  }
  EXPECT_EQ(ReadAll(AliasFolder("badxml") + "GetDirectoryXML.txt"), "<D:multistatus><unclosed");
  // A refused login is the server's protocol error, with its text.
  try {
    int64_t n, size;
    Client("main", "station1:wrong")->GetLastBackupInfo(n, size);
    FAIL() << "no failure";
  } catch (const EWebDAVProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.Message().rfind("TDBSyncWebDAVClient.GetDirectoryXML: EWebDAVProtocolException(", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find("\r\nErrorMessage: "), std::string::npos);
  }
  // Never resolved: nothing is sent.
  int64_t n = 0, size = 0;
  EXPECT_THROW(Client("main", "station1:secret", nullptr, "<AUTOUPLINK>")->GetLastBackupInfo(n, size),
               EWebDAVDefaultURLException);
}

TEST(WebDavListing, EntriesAreMatchedByTheirLiteralNames) {
  const char* xml =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">"
      "<D:response><D:propstat><D:prop><D:displayname>a.dat</D:displayname>"
      "<D:getcontentlength>12</D:getcontentlength><D:resourcetype/></D:prop></D:propstat></D:response>"
      "<D:response><D:propstat><D:prop><D:displayname>0000000000000001</D:displayname>"
      "<D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>"
      "<D:response><D:propstat><D:prop><D:displayname>odd</D:displayname><D:getcontentlength>x</D:getcontentlength>"
      "<D:resourcetype><D:collection/><D:other/></D:resourcetype></D:prop></D:propstat></D:response>"
      "<d:response><d:propstat><d:prop><d:displayname>lower</d:displayname></d:prop></d:propstat></d:response>"
      "</D:multistatus>";
  std::vector<TWebDAVEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseWebDAVListing(xml, entries, error));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Name, "a.dat");
  EXPECT_EQ(entries[0].Size, 12);
  EXPECT_EQ(entries[0].Kind, TWebDAVEntry::wkFile);
  EXPECT_EQ(entries[1].Kind, TWebDAVEntry::wkFolder);
  EXPECT_EQ(entries[2].Size, 0);
  EXPECT_EQ(entries[2].Kind, TWebDAVEntry::wkNeither);
  EXPECT_FALSE(ParseWebDAVListing("<a><b></a>", entries, error));
  EXPECT_FALSE(error.empty());
}

// A listing nested deeper than the XML limit is no listing: refused with
// its reason, however deep, never walked; one at the limit is read.
TEST(WebDavListing, AListingNestedTooDeepIsRefused) {
  auto nested = [](int levels) {
    std::string xml = "<D:multistatus xmlns:D=\"DAV:\">";
    for (int i = 1; i < levels; ++i) xml += "<D:x>";
    xml += "<D:response><D:propstat><D:prop><D:displayname>a.dat</D:displayname></D:prop></D:propstat></D:response>";
    for (int i = 1; i < levels; ++i) xml += "</D:x>";
    return xml + "</D:multistatus>";
  };
  std::vector<TWebDAVEntry> entries;
  std::string error;
  EXPECT_FALSE(ParseWebDAVListing(nested(300000), entries, error));
  EXPECT_EQ(error, "the listing nests its elements deeper than 64 levels");
  EXPECT_TRUE(entries.empty());
  // multistatus, 59 levels, response, propstat, prop, displayname: 64.
  ASSERT_TRUE(ParseWebDAVListing(nested(60), entries, error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "a.dat");
  EXPECT_FALSE(ParseWebDAVListing(nested(61), entries, error));
}

TEST(WebDavDigest, Crc32cValueSignedOrUnsigned) {
  struct {
    std::vector<std::string> values;
    bool found;
    uint32_t crc;
  } cases[] = {
      {{"crc32c=5"}, true, 5},
      {{"crc32c=-1"}, true, 0xFFFFFFFFu},
      {{"crc32c=4294967295"}, true, 0xFFFFFFFFu},
      {{"md5=abc, CRC32C=17"}, true, 17},
      {{"md5=abc", "crc32c=9"}, true, 9},
      {{"crc32c=4294967296"}, false, 0},
      {{"crc32c=-2147483649"}, false, 0},
      {{"crc32c=12x"}, false, 0},
      {{"crc32c="}, false, 0},
      {{}, false, 0},
  };
  for (const auto& c : cases) {
    uint32_t crc = 0;
    EXPECT_EQ(DigestCRC32C(c.values, crc), c.found) << (c.values.empty() ? "" : c.values[0]);
    if (c.found) {
      EXPECT_EQ(crc, c.crc);
    }
  }
}

// ---- backups

TEST_F(WebDavTest, BackupsComeInChunksByteForByte) {
  struct {
    int64_t n;
    size_t size;
    std::vector<std::string> ranges;
  } cases[] = {
      {10, 100, {"[bytes=0-]"}},
      {11, 524288, {"[bytes=0-]"}},
      {12, 524289, {"[bytes=0-524287]", "[bytes=524288-]"}},
      {13, 3 * 524288 + 5, {"[bytes=0-524287]", "[bytes=524288-1048575]", "[bytes=1048576-1572863]", "[bytes=1572864-]"}},
  };
  for (const auto& c : cases) {
    const std::string name = "main/Backups/" + TBackupDirectoryTools::BackupFileName(c.n);
    Server.Put(name, Bytes(c.size, static_cast<unsigned>(c.n)));
    Server.SetDigest(name, Crc(Bytes(c.size, static_cast<unsigned>(c.n))));
  }
  Start();
  auto client = Client("main");
  auto target = CreateFilesStorage(Work.File("backups/"), dsfCRCFiles, ".dat");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    client->GetBackupFile(*target, c.n);
    EXPECT_EQ(ReadAll(target->GenerateExternalFileName(c.n)), Bytes(c.size, static_cast<unsigned>(c.n)));
    EXPECT_TRUE(target->CheckIsValid(c.n, bfaLog));
    const std::string file = TBackupDirectoryTools::BackupFileName(c.n);
    EXPECT_EQ(Seen("HEAD", file).size(), 1u);
    std::vector<std::string> gets = Seen("GET", file), ranges;
    for (const std::string& g : gets) ranges.push_back(g.substr(g.find('['), g.find(']') - g.find('[') + 1));
    EXPECT_EQ(ranges, c.ranges);
    // The HEAD and every range come over one kept TLS connection: a new
    // handshake per range would cost more than the range itself.
    std::vector<std::string> requests = Seen("HEAD", file);
    requests.insert(requests.end(), gets.begin(), gets.end());
    for (const std::string& r : requests) EXPECT_EQ(r.substr(r.rfind(" c")), requests[0].substr(requests[0].rfind(" c")));
  }
  // Asked again: the file is there already.
  EXPECT_THROW(client->GetBackupFile(*target, 10), EWebDAVAlreadyExistsException);
  EXPECT_THROW(client->GetBackupFile(*target, -1), EWebDAVClientException);
}

TEST_F(WebDavTest, BrokenBackupTransferResumesWithOverlap) {
  const std::string bytes = Bytes(700000, 7);
  const std::string name = "main/Backups/" + TBackupDirectoryTools::BackupFileName(20);
  Server.Put(name, bytes);
  Server.SetDigest(name, Crc(bytes));
  Start();
  // 10000 bytes came before the break; the last of them are torn.
  std::string partial = bytes.substr(0, 10000);
  std::fill(partial.end() - 100, partial.end(), '\0');
  const std::string local = AliasFolder("main") + "Temp/" + TBackupDirectoryTools::BackupFileName(20);
  Work.Write("in/main/Temp/" + TBackupDirectoryTools::BackupFileName(20), partial);
  auto target = CreateFilesStorage(Work.File("backups/"), dsfCRCFiles, ".dat");
  Client("main")->GetBackupFile(*target, 20);
  EXPECT_EQ(ReadAll(target->GenerateExternalFileName(20)), bytes);
  const auto gets = Seen("GET", TBackupDirectoryTools::BackupFileName(20));
  ASSERT_FALSE(gets.empty());
  EXPECT_NE(gets[0].find("[bytes=5904-530191]"), std::string::npos) << testing::PrintToString(Server.Requests());
  EXPECT_FALSE(Exists(local));
}

// The checksum of a resumed file is taken while the new bytes come in; the
// bytes an earlier attempt left must count as well, so a damaged kept part
// is refused like a damaged transfer.
TEST_F(WebDavTest, AResumedBackupIsCheckedOverTheBytesKeptOnDisk) {
  const std::string bytes = Bytes(700000, 9);
  std::string flipped = bytes.substr(0, 10000);
  flipped[100] = static_cast<char>(flipped[100] ^ 1);
  std::string whole = bytes;
  whole[5] = static_cast<char>(whole[5] ^ 1);
  struct {
    const char* name;
    std::string kept;
    bool taken;
  } cases[] = {
      {"sound part", bytes.substr(0, 10000), true},
      {"part shorter than the overlap", bytes.substr(0, 1000), true},
      {"damaged before the overlap", flipped, false},
      {"whole file already there", bytes, true},
      {"whole file already there, damaged", whole, false},
      {"longer than the server's", bytes + "tail", false},
  };
  const std::string name = "main/Backups/" + TBackupDirectoryTools::BackupFileName(40);
  Server.Put(name, bytes);
  Server.SetDigest(name, Crc(bytes));
  Start();
  auto client = Client("main");
  auto target = CreateFilesStorage(Work.File("backups/"), dsfCRCFiles, ".dat");
  const std::string local = AliasFolder("main") + "Temp/" + TBackupDirectoryTools::BackupFileName(40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    target->DeleteFile(40);
    Work.Write("in/main/Temp/" + TBackupDirectoryTools::BackupFileName(40), c.kept);
    if (c.taken) {
      EXPECT_NO_THROW(client->GetBackupFile(*target, 40));
      EXPECT_EQ(ReadAll(target->GenerateExternalFileName(40)), bytes);
    } else {
      EXPECT_THROW(client->GetBackupFile(*target, 40), EDBSyncFilesError);
      EXPECT_FALSE(target->FileExists(40));
    }
    EXPECT_FALSE(Exists(local));
  }
}

TEST_F(WebDavTest, BackupWithoutMatchingDigestIsRefused) {
  const std::string bytes = Bytes(5000, 3);
  for (int64_t n : {30, 31}) Server.Put("main/Backups/" + TBackupDirectoryTools::BackupFileName(n), bytes);
  Server.SetDigest("main/Backups/" + TBackupDirectoryTools::BackupFileName(31), "crc32c=" + std::to_string(CRC32C(bytes) ^ 1));
  // A side file an earlier attempt left in the temporary folder, matching
  // the bytes: without a digest of this answer it must vouch for nothing.
  const uint32_t crc = CRC32C(bytes);
  const std::string stale(reinterpret_cast<const char*>(&crc), sizeof crc);
  const std::string staleName = ChangeFileExt(TBackupDirectoryTools::BackupFileName(30), ".crc");
  Work.Write("in/main/Temp/" + staleName, stale);
  Start();
  auto target = CreateFilesStorage(Work.File("backups/"), dsfCRCFiles, ".dat");
  auto client = Client("main");
  auto log = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, log);
  for (int64_t n : {30, 31}) {
    SCOPED_TRACE(n);
    EXPECT_THROW(client->GetBackupFile(*target, n), EDBSyncFilesError);
    EXPECT_FALSE(target->FileExists(n));
    // The check removed what came, so the next attempt starts afresh.
    EXPECT_FALSE(Exists(AliasFolder("main") + "Temp/" + TBackupDirectoryTools::BackupFileName(n)));
  }
  AttachLogFileInterface(0, nullptr);
  EXPECT_FALSE(Exists(AliasFolder("main") + "Temp/" + staleName));
  // Only the answer without a digest is logged as such (a wrong digest is a damaged transfer).
  EXPECT_EQ(log->Count("no CRC (\"Digest\" header) in the answer"), 1) << log->Get();
  EXPECT_EQ(log->Count(TBackupDirectoryTools::BackupFileName(30) + "): no CRC"), 1) << log->Get();
}

TEST_F(WebDavTest, ForeignRequestIdFailsTheTransfer) {
  Server.Put("foreign/Backups/" + TBackupDirectoryTools::BackupFileName(1), "abc");
  Start();
  auto target = CreateFilesStorage(Work.File("backups/"), dsfCRCFiles, ".dat");
  try {
    Client("foreign")->GetBackupFile(*target, 1);
    FAIL() << "no failure";
  } catch (const EWebDAVClientException& e) {
    EXPECT_EQ(e.Message().rfind("Different request id values - on URL ", 0), 0u) << e.Message();
  }
  EXPECT_FALSE(target->FileExists(1));
}

// ---- journals and fixed files

TEST_F(WebDavTest, JournalsAreFetchedWholeOrReportedMissing) {
  const std::string j5 = Bytes(3000, 5), j7 = Bytes(600000, 77);
  Server.Put(JournalPath("main", 5), j5);
  Server.SetDigest(JournalPath("main", 5), Crc(j5));
  Server.Put(JournalPath("main", 6), "");
  Server.Put(JournalPath("main", 7), j7);
  Server.Put(JournalPath("main", 8), "xyz");
  Server.SetDigest(JournalPath("main", 8), "crc32c=1");
  Start();
  auto client = Client("main");
  auto target = CreateFilesStorage(Work.File("journals/"), dsfSubFolders | dsfCRCFiles, ".dat");
  EXPECT_TRUE(client->GetJournalFile(*target, 5));
  EXPECT_EQ(ReadAll(target->GenerateExternalFileName(5)), j5);
  EXPECT_NE(Seen("GET", DavJournalName(5)).at(0).find("[bytes=0-]"), std::string::npos);
  EXPECT_FALSE(client->GetJournalFile(*target, 9));  // 404
  try {
    client->GetJournalFile(*target, 6);
    ADD_FAILURE() << "an empty journal was taken";
  } catch (const EWebDAVClientException& e) {
    EXPECT_NE(e.Message().find("Empty journal file"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(target->FileExists(6));
  EXPECT_TRUE(client->GetJournalFile(*target, 7));  // 507, then in ranges
  EXPECT_EQ(ReadAll(target->GenerateExternalFileName(7)), j7);
  EXPECT_FALSE(Exists(Work.File("in/main/Temp.tmp")));
  // The server's CRC is the one the storage keeps: a file that does not
  // match it is found out.
  EXPECT_TRUE(client->GetJournalFile(*target, 8));
  EXPECT_FALSE(target->CheckIsValid(8, bfaLog));
}

TEST_F(WebDavTest, FixedFilesReplaceTheLocalOnesAndFailQuietly) {
  Server.Put("main/guid.txt", "{guid-2}");
  Start();
  Work.Write("in/main/guid.txt", "{guid-1}");
  Work.Write("in/main/filter.dat", "old filter");
  auto client = Client("main");
  client->GetGuidFile();
  client->GetFilterFile();  // none on the server: the old one stays
  EXPECT_EQ(ReadAll(AliasFolder("main") + "guid.txt"), "{guid-2}");
  EXPECT_EQ(ReadAll(AliasFolder("main") + "filter.dat"), "old filter");
  EXPECT_FALSE(Exists(AliasFolder("main") + "filter.tmp"));
}

// ---- service requests, tokens, description

TEST_F(WebDavTest, TokensReplaceThePasswordAndFollowTheReserveServer) {
  Server.AddUser("station2", "tok-1");
  Server.Put("main/guid.txt", "{g}");
  Server.Put("main/Backups/" + TBackupDirectoryTools::BackupFileName(3), "b");
  Start();
  TIntfPtr<TTokenAuth> auth(new TTokenAuth);
  auth->Token = "tok-1";
  auto client = Client("main", "station2:configured", TIntfPtr<IDBSyncClientAuth>(auth.Get()));
  int64_t n, size;
  client->GetLastBackupInfo(n, size);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(auth->Urls.at(0), Server.Url("main/"));
  TSysNotification::Notify(nkReplication, "qv7.app.switch.to.reserver", "reserve-7");
  client->GetGuidFile();
  EXPECT_EQ(auth->Servers.back(), "reserve-7");
  EXPECT_EQ(ReadAll(AliasFolder("main") + "guid.txt"), "{g}");
}

TEST_F(WebDavTest, BackupRequestGoesToTheServiceApi) {
  Start();
  auto client = Client("main");
  client->RequestNewBackup(77);
  EXPECT_EQ(Seen("GET", "/qv7api/v1/dbsapi/main/makebackup.xml?tranid=77").size(), 1u)
      << testing::PrintToString(Server.Requests());
  EXPECT_EQ(client->GetDescription(), "WebDAVClient " + Server.Url("main/"));
  client->SetURL("https://example.invalid/x");
  auto clone = client->Clone();
  EXPECT_EQ(clone->GetDescription(), "WebDAVClient https://example.invalid/x/");
}

// ---- failures of the connection

TEST_F(WebDavTest, MoreThanTwoFailuresInARowGiveANewConnection) {
  // The backups' folder of this alias refuses every listing; its journals
  // answer. A refusal keeps the connection open, so only the client's own
  // count can make it connect again.
  Server.AddLocation(std::string("location = ") + dbsynctest::kDavPrefix + "flaky/Backups/ { return 403; }");
  Server.Put(JournalPath("flaky", 1), "j");
  Start();
  auto client = Client("flaky");
  for (int i = 0; i < 3; ++i) {
    int64_t n = 0, size = 0;
    EXPECT_THROW(client->GetLastBackupInfo(n, size), EWebDAVProtocolException);
  }
  TDBSyncJournalInfo info;
  client->GetJournalInfo(info, 0, -1);
  client->GetJournalInfo(info, 0, -1);
  // The connection each request came on, in order.
  std::vector<std::string> connections;
  for (const std::string& line : Server.Requests())
    if (line.rfind("PROPFIND ", 0) == 0) connections.push_back(line.substr(line.rfind(" c") + 2));
  // Three refusals, then the journals' listings (two requests each time).
  ASSERT_EQ(connections.size(), 7u) << testing::PrintToString(Server.Requests());
  // Two failures keep the connection; after the third the next request comes
  // on a new one, which then stays.
  EXPECT_EQ(connections[1], connections[0]);
  EXPECT_EQ(connections[2], connections[0]);
  EXPECT_NE(connections[3], connections[0]);
  for (size_t i = 4; i < connections.size(); ++i) EXPECT_EQ(connections[i], connections[3]) << i;
}

// A plain HTTP server that answers a journal's HEAD, then sends the head
// and part of the body of its GET and goes silent until it ends.
class TStallingServer {
 public:
  static constexpr int kSize = 3000;
  TStallingServer() {
    FFd = qv::test::ListenOnLoopback(Port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TStallingServer() {
    FStop = true;
    ::shutdown(FFd, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    ::close(FFd);
  }
  int Port = 0;
  std::atomic<int> Gets{0};

 private:
  void Serve() {
    std::vector<int> open;
    while (!FStop) {
      const int c = ::accept(FFd, nullptr, nullptr);
      if (c < 0) break;
      open.push_back(c);
      for (;;) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t got = ::recv(c, buf, sizeof buf, 0);
          if (got <= 0) break;
          request.append(buf, static_cast<size_t>(got));
        }
        if (request.find("\r\n\r\n") == std::string::npos) break;
        const std::string length = "Content-Length: " + std::to_string(kSize) + "\r\n";
        if (request.rfind("HEAD ", 0) == 0) {
          const std::string answer = "HTTP/1.1 200 OK\r\n" + length + "\r\n";
          (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
          continue;
        }
        ++Gets;
        const std::string answer = "HTTP/1.1 200 OK\r\n" + length + "\r\n" + std::string(kSize / 3, 'j');
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        break;  // and nothing more on this connection
      }
    }
    for (int c : open) ::close(c);
  }
  int FFd = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A plain HTTP server of one file that answers ranges, and breaks off the
// answer to the GET numbered BreakAt halfway through its body (the
// connection closed). Counts the connections it took.
class TBreakingServer {
 public:
  explicit TBreakingServer(std::string bytes) : FBytes(std::move(bytes)) {
    FFd = qv::test::ListenOnLoopback(Port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TBreakingServer() {
    Stop();
    ::close(FFd);
  }
  // Ends the server once its client has closed the connection.
  void Stop() {
    ::shutdown(FFd, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
  }
  int Port = 0;
  std::atomic<int> BreakAt{0};  // 0: never
  std::atomic<int> Connections{0};
  std::vector<std::string> Ranges;  // asked for, in order; read after Stop

 private:
  void Serve() {
    for (;;) {
      const int c = ::accept(FFd, nullptr, nullptr);
      if (c < 0) break;
      ++Connections;
      ServeConnection(c);
      ::close(c);
    }
  }
  void ServeConnection(int c) {
    const std::string digest = "Digest: crc32c=" + std::to_string(CRC32C(FBytes)) + "\r\n";
    for (;;) {
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(c, buf, sizeof buf, 0);
        if (got <= 0) return;
        request.append(buf, static_cast<size_t>(got));
      }
      if (request.rfind("HEAD ", 0) == 0) {
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(FBytes.size()) + "\r\n\r\n";
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        continue;
      }
      size_t from = 0, to = FBytes.size() - 1;
      const size_t at = request.find("Range: bytes=");
      if (at != std::string::npos) {
        const std::string range = request.substr(at + 13, request.find("\r\n", at) - at - 13);
        Ranges.push_back(range);
        from = std::stoul(range);
        if (range.back() != '-') to = std::stoul(range.substr(range.find('-') + 1));
      }
      const std::string body = FBytes.substr(from, to - from + 1);
      const std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                               std::to_string(FBytes.size()) + "\r\n" + digest + "\r\n";
      const bool breakOff = ++FGets == BreakAt.load();
      const std::string answer = head + (breakOff ? body.substr(0, body.size() / 2) : body);
      for (size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
      if (breakOff) return;
    }
  }
  std::string FBytes;
  int FGets = 0;
  int FFd = -1;
  std::thread FThread;
};

TEST_F(WebDavTest, ABackupBrokenOffKeepsEveryByteThatCameAndResumesAfterThem) {
  // Three and a half ranges: the break comes in the third, after the first
  // two have filled a whole write block and while the third's bytes are
  // still gathered for the next one.
  const std::string bytes = Bytes(7 * 262144 + 100, 11);
  TBreakingServer server(bytes);
  server.BreakAt = 3;
  TDBSyncExplicitConf values;
  values.InputPath = Work.File("in/");
  values.SourceURL = "http://127.0.0.1:" + std::to_string(server.Port) + "/qv7api/v1/dbsyncSrv/";
  values.LoginInfo = platform::TSecret("station1:secret");
  Conf = CreateDBSyncConf(values);
  auto client = CreateWebDAVClient(*Conf->GetDownloadConf(), "main", nullptr);
  auto target = CreateFilesStorage(Work.File("backups/"), dsfCRCFiles, ".dat");
  const std::string local = AliasFolder("main") + "Temp/" + TBackupDirectoryTools::BackupFileName(50);

  EXPECT_THROW(client->GetBackupFile(*target, 50), EWebDAVSocketError);
  const size_t came = 2 * 524288 + 262144;
  const std::string kept = ReadAll(local);
  EXPECT_EQ(kept.size(), came);
  EXPECT_TRUE(kept == bytes.substr(0, came));
  EXPECT_FALSE(target->FileExists(50));

  server.BreakAt = 0;
  client->GetBackupFile(*target, 50);
  EXPECT_TRUE(ReadAll(target->GenerateExternalFileName(50)) == bytes);
  EXPECT_FALSE(Exists(local));
  client = nullptr;
  server.Stop();
  const std::vector<std::string> expected = {"0-524287",        "524288-1048575",  "1048576-1572863",
                                             "1306624-1830911", "1830912-"};
  EXPECT_EQ(server.Ranges, expected);
  // The broken connection is replaced once; the second attempt's HEAD and
  // ranges share one.
  EXPECT_EQ(server.Connections.load(), 2);
}

TEST_F(WebDavTest, ATransferStalledMidBodyFailsAndStoresNothing) {
  // The read time-out ends a body that stops coming (the request time-out,
  // so this test waits that long); the journal is not stored, partly or
  // whole, and the next attempt may fetch it again.
  TStallingServer stalling;
  TDBSyncExplicitConf values;
  values.InputPath = Work.File("in/");
  values.SourceURL = "http://127.0.0.1:" + std::to_string(stalling.Port) + "/qv7api/v1/dbsyncSrv/";
  values.LoginInfo = platform::TSecret("station1:secret");
  Conf = CreateDBSyncConf(values);
  auto client = CreateWebDAVClient(*Conf->GetDownloadConf(), "main", nullptr);
  auto target = CreateFilesStorage(Work.File("journals/"), dsfWriteThroughTemp, ".dat");
  EXPECT_THROW(client->GetJournalFile(*target, 9), EWebDAVClientException);
  EXPECT_GE(stalling.Gets.load(), 1);
  EXPECT_FALSE(target->FileExists(9));
}

// A plain HTTP server whose answers the test writes: Answer gets each
// request's text and the connection, sends what it likes and says whether
// the connection takes another request. Every connection has a thread.
class TScriptedServer {
 public:
  using TAnswer = std::function<bool(const std::string& request, int connection)>;
  explicit TScriptedServer(TAnswer answer) : FAnswer(std::move(answer)) {
    FFd = qv::test::ListenOnLoopback(Port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TScriptedServer() {
    Stopping = true;
    ::shutdown(FFd, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    for (std::thread& t : FConnections) t.join();
    ::close(FFd);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/qv7api/v1/dbsyncSrv/"; }
  // Sends bytes whole; false once the client has gone.
  static bool Send(int c, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(c, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  int Port = 0;
  std::atomic<int> Requests{0};
  std::atomic<bool> Stopping{false};
  // The first lines of the requests, in order (read once the client is done).
  std::vector<std::string> Lines;
  std::mutex LinesLock;

 private:
  void Serve() {
    for (;;) {
      const int c = ::accept(FFd, nullptr, nullptr);
      if (c < 0) break;
      FConnections.emplace_back([this, c] {
        for (;;) {
          std::string request;
          char buf[4096];
          while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(c, buf, sizeof buf, 0);
            if (got <= 0) break;
            request.append(buf, static_cast<size_t>(got));
          }
          if (request.find("\r\n\r\n") == std::string::npos) break;
          {
            std::lock_guard<std::mutex> g(LinesLock);
            Lines.push_back(request.substr(0, request.find("\r\n")));
          }
          ++Requests;
          if (!FAnswer(request, c)) break;
        }
        ::close(c);
      });
    }
  }
  TAnswer FAnswer;
  int FFd = -1;
  std::thread FThread;
  std::vector<std::thread> FConnections;
};

// Sends filler bytes until the client goes or the server stops.
void SendEndlessly(TScriptedServer& server, int c) {
  const std::string block(65536, 'x');
  while (!server.Stopping && TScriptedServer::Send(c, block)) {
  }
}

// What a download may bring holds in memory and on disk: an answer whose
// length says more, or whose body goes on past the bound, fails the
// download naming its URL, and nothing of it is stored.
TEST_F(WebDavTest, EveryDownloadIsHeldToItsBoundAndAnOverlongOneNamesItsUrl) {
  SetUnpackLimit(1 << 20);  // journals: the applier's bound, made small here
  struct TCase {
    const char* Name;
    TScriptedServer::TAnswer Answer;
    std::function<void(IDBSyncRemoteFilesClient&, IDBSyncSimpleStorage&)> Call;
    const char* Url;  // the path the failure names
  };
  auto journal = [](IDBSyncRemoteFilesClient& c, IDBSyncSimpleStorage& t) { c.GetJournalFile(t, 9); };
  TScriptedServer* current = nullptr;
  const TCase cases[] = {
      {"a journal whose body never ends",
       [&](const std::string&, int c) {
         TScriptedServer::Send(c, "HTTP/1.1 206 Partial Content\r\nConnection: close\r\n\r\n");
         SendEndlessly(*current, c);
         return false;
       },
       journal, "main/Journal/0000000000000000/0000000000000000009.dat"},
      {"a journal announced longer than the bound",
       [&](const std::string&, int c) {
         TScriptedServer::Send(c, "HTTP/1.1 206 Partial Content\r\nContent-Length: 2097152\r\n\r\n");
         SendEndlessly(*current, c);
         return false;
       },
       journal, "main/Journal/0000000000000000/0000000000000000009.dat"},
      {"a journal too large for one answer whose file is longer than the bound",
       [&](const std::string& request, int c) {
         if (request.find("Range: bytes=0-\r\n") != std::string::npos)
           return TScriptedServer::Send(c, "HTTP/1.1 507 Insufficient Storage\r\nContent-Length: 0\r\n\r\n");
         if (request.rfind("HEAD ", 0) == 0)
           return TScriptedServer::Send(c, "HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\n");
         TScriptedServer::Send(c, "HTTP/1.1 206 Partial Content\r\nConnection: close\r\n\r\n");
         SendEndlessly(*current, c);
         return false;
       },
       journal, "main/Journal/0000000000000000/0000000000000000009.dat"},
      {"a backup longer than the bound",
       [&](const std::string&, int c) {
         return TScriptedServer::Send(c, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                             std::to_string(kWebDAVBackupLimit + 1) + "\r\n\r\n");
       },
       [](IDBSyncRemoteFilesClient& c, IDBSyncSimpleStorage& t) { c.GetBackupFile(t, 50); },
       "main/Backups/0000000000000000050.dat"},
      {"a listing that never ends",
       [&](const std::string&, int c) {
         TScriptedServer::Send(c, "HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n<D:multistatus>");
         SendEndlessly(*current, c);
         return false;
       },
       [](IDBSyncRemoteFilesClient& c, IDBSyncSimpleStorage&) {
         int64_t n = 0, size = 0;
         c.GetLastBackupInfo(n, size);
       },
       "main/Backups/"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TScriptedServer server(k.Answer);
    current = &server;
    auto client = Client("main", "station1:secret", nullptr, server.Url());
    auto target = CreateFilesStorage(Work.File("got/"), dsfCRCFiles, ".dat");
    std::string failure;
    try {
      k.Call(*client, *target);
    } catch (const EWebDAVClientException& e) {
      failure = e.Message();
    }
    EXPECT_NE(failure.find("larger than the limit"), std::string::npos) << failure;
    EXPECT_NE(failure.find(server.Url() + k.Url), std::string::npos) << failure;
    EXPECT_FALSE(target->FileExists(9));
    EXPECT_FALSE(target->FileExists(50));
    // Nothing beyond the bound was kept on the way.
    std::error_code ec;
    if (std::filesystem::exists(AliasFolder("main"), ec)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(AliasFolder("main"))) {
        if (e.is_regular_file()) {
          EXPECT_LE(e.file_size(), uint64_t(1) << 20) << e.path();
        }
      }
    }
    server.Stopping = true;
    client = nullptr;
  }
  SetUnpackLimit(0);
}

// The text of an error answer goes into the failure's message only up to a
// small bound, however long the server makes it.
TEST_F(WebDavTest, AnErrorAnswerKeepsOnlyTheStartOfItsText) {
  TScriptedServer server([&](const std::string&, int c) {
    const std::string body(8 << 20, 'e');
    return TScriptedServer::Send(c, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  auto client = Client("main", "station1:secret", nullptr, server.Url());
  std::string failure;
  try {
    int64_t n = 0, size = 0;
    client->GetLastBackupInfo(n, size);
  } catch (const EWebDAVProtocolException& e) {
    failure = e.Message();
    EXPECT_EQ(e.ErrorCode(), 500);
    EXPECT_LE(e.ErrorMessage().size(), static_cast<size_t>(kWebDAVErrorBodyKeep));
  }
  EXPECT_NE(failure.find("500"), std::string::npos) << failure.substr(0, 300);
  EXPECT_LT(failure.size(), size_t(2) * kWebDAVErrorBodyKeep);
}

// A server that drips its answer (two bytes a second) keeps no download
// from ending at a stop: each kind of request ends with EWebDAVStopped once
// its thread is asked to stop.
TEST_F(WebDavTest, AStopEndsADownloadFromADrippingServer) {
  struct TCase {
    const char* Name;
    std::function<void(IDBSyncRemoteFilesClient&, IDBSyncSimpleStorage&)> Call;
  };
  const TCase cases[] = {
      {"journal", [](IDBSyncRemoteFilesClient& c, IDBSyncSimpleStorage& t) { c.GetJournalFile(t, 9); }},
      {"backup", [](IDBSyncRemoteFilesClient& c, IDBSyncSimpleStorage& t) { c.GetBackupFile(t, 50); }},
      {"listing",
       [](IDBSyncRemoteFilesClient& c, IDBSyncSimpleStorage&) {
         TDBSyncJournalInfo info;
         c.GetJournalInfo(info, 0, -1);
       }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TScriptedServer* current = nullptr;
    TScriptedServer server([&](const std::string& request, int c) {
      if (request.rfind("HEAD ", 0) == 0)
        return TScriptedServer::Send(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
      TScriptedServer::Send(c, "HTTP/1.1 206 Partial Content\r\nContent-Length: 100000\r\n\r\n");
      while (!current->Stopping && TScriptedServer::Send(c, "d"))
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return false;
    });
    current = &server;
    auto client = Client("main", "station1:secret", nullptr, server.Url());
    auto target = CreateFilesStorage(Work.File("got/"), dsfCRCFiles, ".dat");
    std::atomic<bool> stop{false};
    auto done = std::async(std::launch::async, [&]() -> std::string {
      TThreadStopCheck check([&] { return stop.load(); });
      try {
        k.Call(*client, *target);
      } catch (const EWebDAVStopped& e) {
        return "stopped: " + e.Message();
      } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
      }
      return "done";
    });
    for (int i = 0; i < 2000 && server.Requests.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // well into the drip
    stop = true;
    // A guard only: before the stop was heard this waited for ever.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::string outcome = done.get();
    EXPECT_EQ(outcome.rfind("stopped: ", 0), 0u) << outcome;
    EXPECT_NE(outcome.find(server.Url()), std::string::npos) << outcome;
    server.Stopping = true;
    client = nullptr;
  }
}

}  // namespace
}  // namespace qv
