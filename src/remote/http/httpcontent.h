#pragma once
// The program's content managers, in the order the module start registers
// them: the XML API, technical data and snapshots, the web resources, the
// metrics. And the one authentication manager: Basic credentials checked
// against the users file.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/object/classes.h"
#include "base/object/intfobj.h"
#include "platform/mutex.h"
#include "remote/http/httppipeline.h"
#include "remote/xmlapi/xmlexec.h"

namespace qv {

// "/qv7api/v0/xmlinterface.xml…": the request body runs through the XML
// executor; the answer carries the request's arrival time.
class TAPIv0xmlinterface : public TInterfacedObject, public IHTTPContentManager {
  QV_CLASS(TAPIv0xmlinterface, TInterfacedObject)
 public:
  TAPIv0xmlinterface() = default;
  bool Process(THTTPRequestInfo& request, THTTPResponseInfo& response) override;

 private:
  TXMLExecutorPtr Executor();
  platform::TMutex FLock;
  TXMLExecutorPtr FExecutor GUARDED_BY(FLock);
};

// "/techData.xml" (the registry's "Logs" document) and "/snapshot?Module=…"
// (a new snapshot of that module, its "Snapshots" document); nothing is
// served until the technical-data registry is in place.
class THTTPTechData : public TInterfacedObject, public IHTTPContentManager {
  QV_CLASS(THTTPTechData, TInterfacedObject)
 public:
  THTTPTechData() = default;
  bool Process(THTTPRequestInfo& request, THTTPResponseInfo& response) override;
};

// The web resources compiled in under "HTTP-ROOT" (the pages, style sheet
// and images), and with the test file list the files it names. The
// compiled-in pages (".htm") are the program's own: the pipeline fills in
// their placeholders (THTTPResponseInfo::OwnPage); everything else goes out
// as it is.
class THTTPHttpRoot : public TInterfacedObject, public IHTTPContentManager {
  QV_CLASS(THTTPHttpRoot, TInterfacedObject)
 public:
  // testFileList: "httpTestFileList.txt" of the working folder is read (tests only).
  explicit THTTPHttpRoot(bool testFileList = false) : FTestFileList(testFileList) {}
  bool Process(THTTPRequestInfo& request, THTTPResponseInfo& response) override;

 private:
  bool FTestFileList;
  platform::TMutex FLock;
  bool FNamesRead GUARDED_BY(FLock) = false;
  // Upper-cased resource name -> its bytes once loaded.
  std::map<std::string, std::string> FCache GUARDED_BY(FLock);
  std::map<std::string, bool> FNames GUARDED_BY(FLock);
};

// "/metrics": the metrics text of the registry (text/plain, UTF-8).
class THTTPPrometheus : public TInterfacedObject, public IHTTPContentManager {
  QV_CLASS(THTTPPrometheus, TInterfacedObject)
 public:
  THTTPPrometheus() = default;
  bool Process(THTTPRequestInfo& request, THTTPResponseInfo& response) override;
};

// Failed credentials per client address, and how long the next attempt of
// an address waits: nothing for the first kFreeFailures failures, then
// kFirstDelayMs, doubling with each further failure up to kMaxDelayMs. An
// address is forgotten at its next success or kForgetMs after its last
// failure; at most kMaxAddresses are kept (the stalest goes first). Times
// are the process clock's (platform::Clock()).
//
// The attempts of one address take turns (TTurn): each waits for the one
// before it to be decided, then for its own delay, so that parallel
// connections guess no faster than one after another. Both waits end when
// the attempt's stop is requested (its connection ends with the server's
// stop): the attempt is then refused undecided, and a queue of guesses
// never holds a stop.
class THTTPAuthThrottle {
 public:
  static constexpr int kFreeFailures = 5;
  static constexpr int64_t kFirstDelayMs = 250;
  static constexpr int64_t kMaxDelayMs = 10000;
  static constexpr int64_t kForgetMs = 15 * 60 * 1000;
  static constexpr size_t kMaxAddresses = 4096;

  // An attempt's turn among those of its address, from its construction
  // (which waits for the attempts before it to end their turns, or for
  // stop) to its destruction. Record the outcome (Failed or Succeeded)
  // before it ends, when it was Held.
  class TTurn {
   public:
    TTurn(THTTPAuthThrottle& throttle, std::string address, std::stop_token stop = {});
    ~TTurn();
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;
    // Whether the turn came: false when stop came first (the attempts
    // after it do not wait for it).
    bool Held() const { return FHeld; }

   private:
    THTTPAuthThrottle& FThrottle;
    std::string FAddress;
    uint64_t FTicket = 0;
    bool FHeld = false;
  };

  // How long an attempt from address waits before its credentials are looked at.
  int64_t DelayMs(const std::string& address);
  // Waits DelayMs(address) of the process clock: false when stop came first.
  bool WaitDelay(const std::string& address, const std::stop_token& stop);
  // Whether address has failed attempts on record (not yet forgotten).
  bool HasFailures(const std::string& address);
  void Failed(const std::string& address);
  void Succeeded(const std::string& address);
  size_t AddressCount();
  // Attempts of address holding or waiting for their turn.
  int32_t TurnsOf(const std::string& address);

 private:
  struct TRecord {
    int32_t Failures = 0;
    int64_t LastMs = 0;
  };
  // The turns of one address: tickets handed out, the ticket whose turn it
  // is, and the tickets after it whose attempts left before their turn came.
  struct TTurns {
    uint64_t Next = 0, Serving = 0;
    std::set<uint64_t> Left;
  };
  // Wakes the attempts waiting for their turn (one of them was stopped).
  void WakeTurns();
  platform::TMutex FLock;
  std::map<std::string, TRecord> FAddresses GUARDED_BY(FLock);
  std::map<std::string, TTurns> FTurns GUARDED_BY(FLock);
  platform::TCondVar FTurnEnded;
};

// Basic credentials of the users file for the XML API, the technical data
// and the snapshots. The file holds one user a line,
// "name:pbkdf2-sha256:<iterations>:<salt, hex>:<derived key, hex>" ("#"
// begins a comment; the first line of a name counts); it is read again when
// it changed. Without a file (or a user) every such request is refused with
// a challenge. A name the file lacks costs the same derivation as a wrong
// password (against a stand-in line with the file's first iteration count),
// so that the time of a refusal tells no names; an address whose attempts
// keep failing waits before each further one (THTTPAuthThrottle), its
// attempts one after another, on their own connections' threads only.
// Credentials verified before, from an address with no failure on record,
// pass without a turn: nothing is guessed there, and the requests of a
// client's parallel connections do not queue behind each other.
class THTTPBasicAuth : public TInterfacedObject, public IHTTPAuthManager {
  QV_CLASS(THTTPBasicAuth, TInterfacedObject)
 public:
  // The PBKDF2-HMAC-SHA256 of password and salt, iterations rounds, into
  // key (its size given): false when the library fails.
  using TDeriveKey = bool (*)(const std::string& password, const std::string& salt, int iterations, std::string& key);
  static bool DeriveKey(const std::string& password, const std::string& salt, int iterations, std::string& key);

  // derive: the derivation (tests count its calls).
  explicit THTTPBasicAuth(std::string usersFile = {}, TDeriveKey derive = &DeriveKey);
  bool AppliesTo(const THTTPRequestInfo& request, std::string& name) override;
  bool Authorize(const THTTPRequestInfo& request, THTTPResponseInfo& response) override;
  // Whether the password is that of the user's line.
  static bool CheckUserLine(const std::string& line, const std::string& user, const std::string& password);
  // A users-file line for user and password (a new random salt).
  static std::string MakeUserLine(const std::string& user, const std::string& password, int iterations = 100000);
  THTTPAuthThrottle& Throttle() { return FThrottle; }
  // The lines of a users file's text that cannot be used: "line N: why" each
  // (blank lines and "#" comments are none).
  static std::vector<std::string> UnusableLines(const std::string& text);
  // Reads the users file now (the module calls it twice a second): a change
  // is taken, and what of it cannot be used told, without waiting for a
  // request that needs credentials.
  void WatchUsersFile();

 private:
  // What a look at the users file found: its text when it was read; else
  // why not (Error: the system's error number of a failed read; Refusal:
  // what makes it no users file, with RefusedFile naming that file).
  struct TUsersFileLook {
    bool Read = false;
    int Error = 0;
    std::string Text, Refusal, RefusedFile;
  };
  TUsersFileLook LookAtUsersFile() const;
  // Whether the look found no users file: told once for each such file
  // found there, with what holds meanwhile.
  bool TellRefusal(const TUsersFileLook& look, const char* meanwhile) REQUIRES(FLock);
  // Tells the operator once what of the file's text cannot be used (or that
  // the file cannot be read).
  void ReportUsersFile(const std::string& text, bool read) const;
  // Reads the file's text, drops what was verified against another text and
  // tells what of a changed text cannot be used.
  void ReadUsersFile(int64_t now) REQUIRES(FLock);
  // Whether the file's text holds user with password; one derivation, known user or not.
  bool CheckText(const std::string& text, const std::string& user, const std::string& password);
  // Whether user's password (its digest) was verified against the file's
  // text, read again first when it is due; text (when given): that text.
  bool KnownCredentials(const std::string& user, const std::string& digest, std::string* text);

  std::string FUsersFile;
  TDeriveKey FDerive;
  THTTPAuthThrottle FThrottle;
  platform::TMutex FLock;
  std::string FFileText GUARDED_BY(FLock);
  // The text whose unusable lines were told (at the start, then at each change).
  std::string FReportedText GUARDED_BY(FLock);
  int64_t FReadAt GUARDED_BY(FLock) = -1;
  // The file last found in its place that is no users file (empty while it is one).
  std::string FRefusedFile GUARDED_BY(FLock);
  // Credentials already verified against the file's text: user and a keyed
  // digest of the password (never the password itself).
  std::map<std::string, std::string> FVerified GUARDED_BY(FLock);
};

// Lines the operator must see (the failed logins of an address, a users
// file's lines that cannot be used): logged, and handed to the sink (the
// shell shows them on stderr or its status view). nullptr: logged only.
void SetHTTPOperatorNotice(std::function<void(const std::string& text)> sink);
void HTTPOperatorNotice(const std::string& text);

// The MIME type of a file name's extension, from the system's list
// (/etc/mime.types); "application/octet-stream" when it has none.
std::string HTTPMimeType(const std::string& fileName);

}  // namespace qv
