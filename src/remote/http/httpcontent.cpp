#include "remote/http/httpcontent.h"

#include "base/errors/logareas.h"
#include "remote/metrics/metricsmod.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <unordered_map>

#include "base/errors/coded.h"
#include "base/errors/faultis32.h"
#include "base/io/mmstream.h"
#include "base/io/qvfileut.h"
#include "base/io/resaccess.h"
#include "base/object/textutils.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/filesys.h"
#include "remote/techdata/techreg.h"

namespace qv {

QV_CLASS_IMPL(TAPIv0xmlinterface)
QV_CLASS_IMPL(THTTPTechData)
QV_CLASS_IMPL(THTTPHttpRoot)
QV_CLASS_IMPL(THTTPPrometheus)
QV_CLASS_IMPL(THTTPBasicAuth)

namespace {

constexpr char kXmlApiPath[] = "/qv7api/v0/xmlinterface.xml";
constexpr char kRootPrefix[] = "HTTP-ROOT";
constexpr char kTestFileList[] = "httpTestFileList.txt";
constexpr char kRealm[] = "Quorvel printer server";
// How long a read of the users file holds before the file is looked at again (ms).
constexpr int64_t kUsersFileRecheckMs = 1000;
// The largest users file read: a user's line is some 130 bytes, so this is
// room for thousands of users; a larger file is no users file.
constexpr uint64_t kUsersFileMaxBytes = 1 << 20;
// The log area of the HTTP server.

bool BeginsText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

std::string ReadWholeFile(const std::string& path, bool& ok) {
  std::string text;
  ok = platform::ReadFileChunks(path, [&text](std::string_view part) { text.append(part); }) == 0;
  return text;
}

std::string HexOf(const unsigned char* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Hexadecimal digits (":" between bytes allowed, as "openssl kdf" prints them); false for anything else.
bool BytesOfHex(std::string_view hex, std::string& out) {
  out.clear();
  int high = -1;
  for (char c : hex) {
    if (c == ':') continue;
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return high < 0 && !out.empty();
}

std::vector<std::string> SplitColon(const std::string& line, size_t parts) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (out.size() + 1 < parts) {
    const size_t colon = line.find(':', pos);
    if (colon == std::string::npos) break;
    out.push_back(line.substr(pos, colon - pos));
    pos = colon + 1;
  }
  out.push_back(line.substr(pos));
  return out;
}

// A keyed digest of a password: what the cache of verified credentials keeps.
// Asked for every request that carries credentials: the MAC is fetched and
// keyed once, and each digest works on a copy of that keyed state.
std::string PasswordDigest(const std::string& password) {
  struct TKeyedMac {
    EVP_MAC* Mac = nullptr;
    EVP_MAC_CTX* Keyed = nullptr;
    TKeyedMac() {
      unsigned char key[32];
      RAND_bytes(key, sizeof key);
      char digest[] = "SHA256";
      const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                   OSSL_PARAM_construct_end()};
      Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      Keyed = Mac ? EVP_MAC_CTX_new(Mac) : nullptr;
      if (Keyed && EVP_MAC_init(Keyed, key, sizeof key, params) != 1) {
        EVP_MAC_CTX_free(Keyed);
        Keyed = nullptr;
      }
      OPENSSL_cleanse(key, sizeof key);
    }
  };
  static const TKeyedMac keyed;
  // Without a keyed state no digest matches a kept one: every request is
  // then checked against the file.
  if (!keyed.Keyed) return {};
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(keyed.Keyed);
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t n = 0;
  const bool ok = ctx &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(password.data()), password.size()) == 1 &&
                  EVP_MAC_final(ctx, mac, &n, sizeof mac) == 1;
  EVP_MAC_CTX_free(ctx);
  return ok ? std::string(reinterpret_cast<char*>(mac), n) : std::string();
}

}  // namespace

// ---- the XML API -----------------------------------------------------------------------------

TXMLExecutorPtr TAPIv0xmlinterface::Executor() {
  platform::TLockGuard g(FLock);
  if (!FExecutor) FExecutor = CreateXMLExecutor();
  return FExecutor;
}

namespace {

// The caller of an XML API request over HTTP: the user whose credentials
// the server checked, when it checked them, and when the request arrived
// (the answer's "ArrivalDateTime"); it takes the answer's text.
class THTTPXmlCaller : public TCountedIntf<IXmlCaller>, public IXmlArrival, public TXmlTextHandover {
 public:
  THTTPXmlCaller(std::string user, bool authenticated, double arrival, std::string body)
      : TXmlTextHandover(std::move(body)), FUser(std::move(user)), FAuthenticated(authenticated), FArrival(arrival) {}
  std::string CallerName() override { return FUser; }
  bool IsAuthenticated() override { return FAuthenticated; }
  double ArrivalTime() override { return FArrival; }

 private:
  std::string FUser;
  bool FAuthenticated;
  double FArrival;
};

}  // namespace

bool TAPIv0xmlinterface::Process(THTTPRequestInfo& request, THTTPResponseInfo& response) {
  if (request.Document.compare(0, sizeof kXmlApiPath - 1, kXmlApiPath) != 0) return false;
  TXMLExecutorPtr executor = Executor();
  const double arrival = platform::Clock().Now();
  // The body is the request's text alone: the executor takes it over from
  // the caller, no copy (the input stream stays empty).
  TStringStream input, output;
  TStreamTransport in(input), out(output);
  executor->SetCallType(request.AuthExists ? kXmlCallHttps : kXmlCallHttp);
  auto* notes = new THTTPXmlCaller(request.AuthUsername, request.Authenticated, arrival, std::move(request.Body));
  TIntfPtr<IXmlCaller> caller(notes);
  try {
    executor->CallQV7XMLRPCStream(caller.Get(), 0, &in, &out);
  } catch (...) {
    executor->SetCallType(kXmlCallNone);
    throw;
  }
  executor->SetCallType(kXmlCallNone);
  response.ContentType = "text/xml";
  response.Charset = "UTF-8";
  // The executor's text as it is: the arrival time is on its root already.
  response.ContentStream = notes->Answered ? std::move(notes->Answer) : output.DataString();
  return true;
}

// ---- technical data and metrics ----------------------------------------------------------------

bool THTTPTechData::Process(THTTPRequestInfo& request, THTTPResponseInfo& response) {
  const bool list = SameText(request.Document, "/techData.xml");
  const bool snapshot = SameText(request.Document, "/snapshot") && request.HasParam("Module");
  if (!list && !snapshot) return false;
  TTechDataRegistryPtr registry = TechDataRegistryObject();
  if (!registry) return false;
  // Errors (no station name yet, an unknown module) reach the pipeline's error page.
  std::string text = list ? registry->GetRegisteredData() : registry->MakeSnapshot(request.Param("Module"));
  response.ContentType = "text/xml";
  response.Charset = "UTF-8";
  response.ContentStream = std::move(text);
  return true;
}

bool THTTPPrometheus::Process(THTTPRequestInfo& request, THTTPResponseInfo& response) {
  if (!SameText(request.Document, "/metrics")) return false;
  response.ContentType = "text/plain";
  response.Charset = "UTF-8";
  response.ContentStream = PrometheusMetricsText();
  return true;
}

// ---- the web resources -----------------------------------------------------------------------

bool THTTPHttpRoot::Process(THTTPRequestInfo& request, THTTPResponseInfo& response) {
  std::optional<std::string> body;
  bool ownPage = false;
  {
    platform::TLockGuard g(FLock);
    if (!FNamesRead) {
      FNamesRead = true;
      TStringList names;
      try {
        ResourceNames(0, RT_RCDATA, names);
      } catch (const Exception&) {  // a program without raw data has no web resources
      }
      for (int i = 0; i < names.Count(); ++i)
        if (BeginsText(names.Get(i), kRootPrefix)) FNames[UpperCase(names.Get(i))] = true;
    }
    const std::string name = UpperCase(kRootPrefix + request.Document);
    if (FNames.count(name)) {
      auto cached = FCache.find(name);
      if (cached == FCache.end()) {
        std::string data;
        LoadResourceText(0, RT_RCDATA, name, data, false);
        cached = FCache.emplace(name, std::move(data)).first;
      }
      body = cached->second;
      ownPage = SameText(ExtractFileExt(request.Document), ".htm");
    }
  }
  if (!body && FTestFileList && platform::IsRegularFile(kTestFileList)) {
    bool ok = false;
    const std::string list = ReadWholeFile(kTestFileList, ok);
    size_t pos = 0;
    while (ok && pos < list.size() && !body) {
      size_t end = list.find('\n', pos);
      if (end == std::string::npos) end = list.size();
      std::string line = list.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t eq = line.find('=');
      if (eq != std::string::npos && line.compare(0, eq, request.Document) == 0 && eq == request.Document.size()) {
        bool read = false;
        std::string data = ReadWholeFile(line.substr(eq + 1), read);
        if (read) body = std::move(data);
      }
      pos = end + 1;
    }
  }
  if (!body) return false;
  response.ContentType = HTTPMimeType(request.Document);
  response.ContentStream = std::move(*body);
  response.OwnPage = ownPage;
  return true;
}

// ---- what the operator is told ----------------------------------------------------------------

namespace {
struct TOperatorNotice {
  platform::TMutex Lock;
  std::function<void(const std::string& text)> Sink GUARDED_BY(Lock);
};
TOperatorNotice& OperatorNotice() {
  static TOperatorNotice n;
  return n;
}
}  // namespace

void SetHTTPOperatorNotice(std::function<void(const std::string& text)> sink) {
  platform::TLockGuard g(OperatorNotice().Lock);
  OperatorNotice().Sink = std::move(sink);
}

void HTTPOperatorNotice(const std::string& text) {
  // What the operator must act on is a warning in the log file, where a
  // search for warnings and errors finds it.
  tErrorDescriptor line{.Code = kLogAreaGeneral, .Text = "%s", .Severity = sevWarning};
  ReportCodedError(line, {text});
  std::function<void(const std::string&)> sink;
  {
    platform::TLockGuard g(OperatorNotice().Lock);
    sink = OperatorNotice().Sink;
  }
  if (sink) sink(text);
}

// ---- Basic credentials -------------------------------------------------------------------------

int64_t THTTPAuthThrottle::DelayMs(const std::string& address) {
  platform::TLockGuard g(FLock);
  auto it = FAddresses.find(address);
  if (it == FAddresses.end()) return 0;
  if (platform::Clock().NowMs() - it->second.LastMs >= kForgetMs) {
    FAddresses.erase(it);
    return 0;
  }
  if (it->second.Failures < kFreeFailures) return 0;
  const int shift = std::min(it->second.Failures - kFreeFailures, 16);
  return std::min(kFirstDelayMs << shift, kMaxDelayMs);
}

bool THTTPAuthThrottle::HasFailures(const std::string& address) {
  platform::TLockGuard g(FLock);
  auto it = FAddresses.find(address);
  return it != FAddresses.end() && platform::Clock().NowMs() - it->second.LastMs < kForgetMs;
}

void THTTPAuthThrottle::Failed(const std::string& address) {
  std::string notice;
  {
    platform::TLockGuard g(FLock);
    const int64_t now = platform::Clock().NowMs();
    auto it = FAddresses.find(address);
    if (it == FAddresses.end()) {
      if (FAddresses.size() >= kMaxAddresses) {
        std::erase_if(FAddresses, [now](const auto& entry) { return now - entry.second.LastMs >= kForgetMs; });
        if (FAddresses.size() >= kMaxAddresses)
          FAddresses.erase(std::min_element(FAddresses.begin(), FAddresses.end(), [](const auto& a, const auto& b) {
            return a.second.LastMs < b.second.LastMs;
          }));
      }
      it = FAddresses.emplace(address, TRecord{}).first;
    }
    if (it->second.Failures < 1000000) ++it->second.Failures;
    it->second.LastMs = now;
    if (it->second.Failures == kFreeFailures)
      notice = "HTTP: " + std::to_string(kFreeFailures) + " failed logins from " +
               (address.empty() ? std::string("(no address)") : address) +
               ": its further attempts wait, longer after each failure";
  }
  if (!notice.empty()) HTTPOperatorNotice(notice);
}

THTTPAuthThrottle::TTurn::TTurn(THTTPAuthThrottle& throttle, std::string address, std::stop_token stop)
    : FThrottle(throttle), FAddress(std::move(address)) {
  // Made before the lock is taken: it runs at once, on this thread, when
  // the stop came already.
  std::stop_callback wake(stop, [this] { FThrottle.WakeTurns(); });
  platform::TUniqueLock<platform::TMutex> lk(FThrottle.FLock);
  TTurns& turns = FThrottle.FTurns[FAddress];
  FTicket = turns.Next++;
  // The map's nodes stay where they are while other addresses come and go.
  while (turns.Serving != FTicket && !stop.stop_requested()) FThrottle.FTurnEnded.wait(lk);
  FHeld = turns.Serving == FTicket;
}

THTTPAuthThrottle::TTurn::~TTurn() {
  {
    platform::TLockGuard g(FThrottle.FLock);
    auto it = FThrottle.FTurns.find(FAddress);
    TTurns& turns = it->second;
    if (FHeld)
      ++turns.Serving;
    else
      turns.Left.insert(FTicket);
    // The turns of attempts that left before theirs came go by.
    while (turns.Left.erase(turns.Serving) != 0) ++turns.Serving;
    if (turns.Serving == turns.Next) FThrottle.FTurns.erase(it);
  }
  FThrottle.FTurnEnded.notify_all();
}

void THTTPAuthThrottle::WakeTurns() {
  // Under the lock: a waiter between its look at its stop and its wait
  // would miss a bare notify.
  platform::TLockGuard g(FLock);
  FTurnEnded.notify_all();
}

bool THTTPAuthThrottle::WaitDelay(const std::string& address, const std::stop_token& stop) {
  const int64_t ms = DelayMs(address);
  if (ms <= 0) return !stop.stop_requested();
  platform::TMutex m;  // lock-only: the wait's own, over no data
  std::condition_variable cv;
  // Made before the lock is taken, as in TTurn; notified under it, so that
  // the wake-up cannot fall between the look at the stop and the wait.
  std::stop_callback wake(stop, [&] {
    std::unique_lock<std::mutex> g(m.native());
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(m.native());
  const int64_t deadline = platform::Clock().NowMs() + ms;
  while (!stop.stop_requested() && platform::Clock().NowMs() < deadline) platform::Clock().WaitUntil(lk, cv, deadline);
  return !stop.stop_requested();
}

int32_t THTTPAuthThrottle::TurnsOf(const std::string& address) {
  platform::TLockGuard g(FLock);
  auto it = FTurns.find(address);
  return it == FTurns.end() ? 0
                            : static_cast<int32_t>(it->second.Next - it->second.Serving - it->second.Left.size());
}

void THTTPAuthThrottle::Succeeded(const std::string& address) {
  platform::TLockGuard g(FLock);
  FAddresses.erase(address);
}

size_t THTTPAuthThrottle::AddressCount() {
  platform::TLockGuard g(FLock);
  return FAddresses.size();
}

namespace {

// One line of the users file, read.
struct TUsersFileLine {
  std::string Name;
  int Iterations = 0;
  std::string Salt, Key;
};

// Reads one line of the users file; answers why it cannot be used ("" when it can).
std::string ReadUsersFileLine(const std::string& line, TUsersFileLine& out) {
  const std::vector<std::string> f = SplitColon(line, 5);
  if (f.size() != 5)
    return "not a user line (name:pbkdf2-sha256:iterations:salt:key, as the HTTP documentation makes it); a plain "
           "password is no such line";
  if (f[0].empty()) return "the name is empty";
  if (f[1] != "pbkdf2-sha256") return "the scheme is \"" + f[1] + "\", not pbkdf2-sha256";
  try {
    size_t used = 0;
    out.Iterations = std::stoi(f[2], &used);
    if (used != f[2].size()) out.Iterations = 0;
  } catch (const std::exception&) {
    out.Iterations = 0;
  }
  if (out.Iterations < 1) return "the iteration count \"" + f[2] + "\" is no positive number";
  out.Name = f[0];
  if (!BytesOfHex(f[3], out.Salt)) return "the salt is not hexadecimal";
  if (!BytesOfHex(Trim(f[4]), out.Key)) return "the key is not hexadecimal";
  if (out.Key.empty()) return "the key is empty";
  return {};
}

// The stand-in line a name the file lacks is checked against: a salt and a
// key nobody knows, made once.
const TUsersFileLine& StandInUser() {
  static const TUsersFileLine line = [] {
    unsigned char bytes[48];
    RAND_bytes(bytes, sizeof bytes);
    TUsersFileLine l;
    l.Iterations = 100000;
    l.Salt.assign(reinterpret_cast<char*>(bytes), 16);
    l.Key.assign(reinterpret_cast<char*>(bytes) + 16, 32);
    return l;
  }();
  return line;
}

}  // namespace

// The file is opened without waiting and judged on what was opened (a link
// followed): a FIFO, a device or a file of any size put under the name can
// neither hold the caller nor make it read without end.
THTTPBasicAuth::TUsersFileLook THTTPBasicAuth::LookAtUsersFile() const {
  TUsersFileLook look;
  platform::TFileInfo info;
  const platform::TWholeFileRead outcome =
      platform::ReadRegularFile(FUsersFile, look.Text, kUsersFileMaxBytes, &info, /*followLinks=*/true);
  look.Error = outcome == platform::TWholeFileRead::Failed ? errno : 0;
  look.Read = outcome == platform::TWholeFileRead::Read;
  if (outcome == platform::TWholeFileRead::NotRegular)
    look.Refusal = "is not a regular file";
  else if (outcome == platform::TWholeFileRead::TooLarge)
    look.Refusal = "is larger than " + std::to_string(kUsersFileMaxBytes) + " bytes";
  // Each file found there is told of once, however often it is looked at.
  if (!look.Refusal.empty())
    look.RefusedFile = look.Refusal + " " + std::to_string(info.Device) + ":" + std::to_string(info.Inode);
  if (!look.Read) look.Text.clear();
  return look;
}

bool THTTPBasicAuth::TellRefusal(const TUsersFileLook& look, const char* meanwhile) {
  if (look.Refusal.empty()) {
    FRefusedFile.clear();
    return false;
  }
  if (look.RefusedFile != FRefusedFile)
    HTTPOperatorNotice("HTTP users file \"" + FUsersFile + "\" ([Config] HttpUsersFile) " + look.Refusal +
                       ": it is not read; " + meanwhile);
  FRefusedFile = look.RefusedFile;
  return true;
}

THTTPBasicAuth::THTTPBasicAuth(std::string usersFile, TDeriveKey derive)
    : FUsersFile(std::move(usersFile)), FDerive(derive ? derive : &DeriveKey) {
  if (FUsersFile.empty()) return;
  // Read at once, so that what cannot be used is said at the start, not at
  // the first refused request.
  TUsersFileLook look = LookAtUsersFile();
  platform::TLockGuard g(FLock);
  if (TellRefusal(look, "every request that needs credentials is refused until it is a users file")) return;
  ReportUsersFile(look.Text, look.Read);
  FReportedText = std::move(look.Text);
}

std::vector<std::string> THTTPBasicAuth::UnusableLines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (int number = 1; pos < text.size(); ++number) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (Trim(line).empty() || line[0] == '#') continue;
    TUsersFileLine l;
    if (const std::string why = ReadUsersFileLine(line, l); !why.empty())
      out.push_back("line " + std::to_string(number) + ": " + why);
  }
  return out;
}

void THTTPBasicAuth::ReportUsersFile(const std::string& text, bool read) const {
  if (!read) {
    HTTPOperatorNotice("HTTP users file \"" + FUsersFile + "\" ([Config] HttpUsersFile) cannot be read: every "
                       "request that needs credentials is refused");
    return;
  }
  for (const std::string& problem : UnusableLines(text))
    HTTPOperatorNotice("HTTP users file \"" + FUsersFile + "\" " + problem + "; that line is not used");
}

bool THTTPBasicAuth::AppliesTo(const THTTPRequestInfo& request, std::string& name) {
  name = "Basic";
  return BeginsText(request.Document, "/qv7api/") || SameText(request.Document, "/snapshot") ||
         SameText(request.Document, "/techData.xml");
}

bool THTTPBasicAuth::DeriveKey(const std::string& password, const std::string& salt, int iterations, std::string& key) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                           EVP_sha256(), static_cast<int>(key.size()), reinterpret_cast<unsigned char*>(key.data())) == 1;
}

bool THTTPBasicAuth::CheckUserLine(const std::string& line, const std::string& user, const std::string& password) {
  TUsersFileLine l;
  if (!ReadUsersFileLine(line, l).empty() || l.Name != user) return false;
  std::string derived(l.Key.size(), '\0');
  return DeriveKey(password, l.Salt, l.Iterations, derived) &&
         CRYPTO_memcmp(derived.data(), l.Key.data(), derived.size()) == 0;
}

std::string THTTPBasicAuth::MakeUserLine(const std::string& user, const std::string& password, int iterations) {
  unsigned char salt[16], key[32];
  RAND_bytes(salt, sizeof salt);
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, iterations, EVP_sha256(),
                    sizeof key, key);
  return user + ":pbkdf2-sha256:" + std::to_string(iterations) + ":" + HexOf(salt, sizeof salt) + ":" +
         HexOf(key, sizeof key);
}

bool THTTPBasicAuth::CheckText(const std::string& text, const std::string& user, const std::string& password) {
  // Every line is read whether the name comes early, late or not at all.
  TUsersFileLine found, first;
  bool known = false, any = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    TUsersFileLine l;
    if (line.empty() || line[0] == '#' || !ReadUsersFileLine(line, l).empty()) continue;
    if (!any) first = l;
    any = true;
    if (!known && l.Name == user) {
      found = std::move(l);
      known = true;
    }
  }
  // A name the file lacks takes the same work as a wrong password: the
  // stand-in line, at the file's own cost.
  const TUsersFileLine& check = known ? found : StandInUser();
  const int iterations = known ? found.Iterations : any ? first.Iterations : check.Iterations;
  const size_t keySize = known ? found.Key.size() : any ? first.Key.size() : check.Key.size();
  std::string derived(keySize, '\0');
  const bool derivedOk = FDerive(password, check.Salt, iterations, derived);
  const std::string& expected = known ? found.Key : check.Key;
  const bool same = derivedOk && expected.size() == derived.size() &&
                    CRYPTO_memcmp(derived.data(), expected.data(), derived.size()) == 0;
  return known && same;
}

void THTTPBasicAuth::ReadUsersFile(int64_t now) {
  TUsersFileLook look = LookAtUsersFile();
  // A process out of descriptors or memory for a moment has not lost its
  // users: what was read before stands, nothing is told, and the next look
  // tries again.
  if ((look.Error == EMFILE || look.Error == ENFILE || look.Error == ENOMEM) && FReadAt >= 0) return;
  // Something that is no users file put in its place takes no users away
  // either: the users read before stay, and what was verified against them.
  if (TellRefusal(look, "the users read from it before stay until it is a users file again")) {
    FReadAt = now;
    return;
  }
  const bool read = look.Read;
  std::string fresh = std::move(look.Text);
  if (fresh != FFileText) FVerified.clear();
  // A file changed since it was told of: what of it cannot be used, once.
  if (fresh != FReportedText) {
    ReportUsersFile(fresh, read);
    FReportedText = fresh;
  }
  FFileText = std::move(fresh);
  FReadAt = now;
}

void THTTPBasicAuth::WatchUsersFile() {
  if (FUsersFile.empty()) return;
  platform::TLockGuard g(FLock);
  ReadUsersFile(platform::RealNowMs());
}

bool THTTPBasicAuth::KnownCredentials(const std::string& user, const std::string& digest, std::string* text) {
  platform::TLockGuard g(FLock);
  const int64_t now = platform::RealNowMs();
  if (FReadAt < 0 || now - FReadAt >= kUsersFileRecheckMs) ReadUsersFile(now);
  auto hit = FVerified.find(user);
  if (text) *text = FFileText;
  // An empty digest (the library failed) matches nothing kept.
  return !digest.empty() && hit != FVerified.end() && hit->second == digest;
}

bool THTTPBasicAuth::Authorize(const THTTPRequestInfo& request, THTTPResponseInfo& response) {
  bool ok = false;
  if (request.AuthExists && !request.AuthUsername.empty() && !FUsersFile.empty()) {
    const std::string digest = PasswordDigest(request.AuthPassword);
    // Credentials verified before, from an address that has not failed:
    // no turn to wait for, nothing to record.
    if (!FThrottle.HasFailures(request.PeerAddress) && KnownCredentials(request.AuthUsername, digest, nullptr))
      return true;
    // The attempts of one address are decided one after another, each
    // after the outcome of the one before: a guesser's parallel connections
    // queue up here rather than sharing one wait. An address whose attempts
    // keep failing then waits, before anything is looked at: its answer
    // tells nothing sooner. The waits hold the waiting connections' threads
    // only, and end with the server's stop: the attempt is then refused
    // undecided, nothing recorded.
    THTTPAuthThrottle::TTurn turn(FThrottle, request.PeerAddress, request.Ending);
    if (turn.Held() && FThrottle.WaitDelay(request.PeerAddress, request.Ending)) {
      std::string text;
      ok = KnownCredentials(request.AuthUsername, digest, &text);
      if (!ok) {
        // The slow derivation runs outside the lock.
        ok = CheckText(text, request.AuthUsername, request.AuthPassword);
        if (ok) {
          platform::TLockGuard g(FLock);
          if (FFileText == text && !digest.empty()) FVerified[request.AuthUsername] = digest;
        }
      }
      if (ok)
        FThrottle.Succeeded(request.PeerAddress);
      else
        FThrottle.Failed(request.PeerAddress);
    }
  }
  if (ok) return true;
  response.Status = 401;
  response.StatusText = "Unauthorized";
  response.AuthRealm = kRealm;
  response.ContentType = "text/plain";
  response.ContentText = "Authorization required";
  return false;
}

// ---- MIME types --------------------------------------------------------------------------------

std::string HTTPMimeType(const std::string& fileName) {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> t;
    bool ok = false;
    const std::string text = ReadWholeFile("/etc/mime.types", ok);
    size_t pos = 0;
    while (ok && pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> words;
      size_t w = 0;
      while (w < line.size()) {
        while (w < line.size() && (line[w] == ' ' || line[w] == '\t')) ++w;
        size_t e = w;
        while (e < line.size() && line[e] != ' ' && line[e] != '\t' && line[e] != '\r') ++e;
        if (e > w) words.push_back(line.substr(w, e - w));
        w = e + 1;
      }
      for (size_t i = 1; i < words.size(); ++i) t.emplace(LowerCase(words[i]), words[0]);
    }
    return t;
  }();
  std::string ext = ExtractFileExt(fileName);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  auto it = table.find(LowerCase(ext));
  return it != table.end() ? it->second : "application/octet-stream";
}

}  // namespace qv
