/*
 * Gives the process its access tokens for the replication service and holds the one shared
 * authorisation object. At construction the login is split into user and password, and the tokens
 * already kept for that user are read from the XML token file into memory. GetToken answers from
 * memory first; on a miss it asks the service over HTTPS, checks that the answer names the same
 * server and client, and adds the token to memory and to the file. The global functions need one
 * InitDBSyncClientAuth before GetDBSyncClientAuth is used.
 */
#include "sync/uplink/dbsyncauth.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/errors/coded.h"
#include "base/errors/faultis32.h"
#include "base/errors/logareas.h"
#include "platform/taskterminate.h"
#include "base/object/assertion.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "httpclient/httpclient.h"
#include "sync/dbsync/dbsyncwebdav.h"

namespace qv {

namespace {

constexpr const char* kAuthModule = "STANDART/dbsync/DBSyncClientAuth";

// A missing or malformed file gives an empty list and no error; the tokens are then asked of the
// service again. An absent attribute reads as an empty string, so an incomplete element still
// becomes an entry.
std::vector<TDBSyncTokenEntry> ReadTokenFile(const std::string& file) {
  std::vector<TDBSyncTokenEntry> entries;
  pugi::xml_document doc;
  if (!doc.load_file(file.c_str())) return entries;
  for (pugi::xml_node t : doc.child("tokens").children("token"))
    entries.push_back({t.attribute("server").value(), t.attribute("client").value(), t.attribute("token").value()});
  return entries;
}

// The file with the token of (server, client) in place of an older one,
// written beside it and renamed over it, readable by the owner only.
void SaveToken(const std::string& file, const TDBSyncTokenEntry& entry) {
  pugi::xml_document doc;
  if (!doc.load_file(file.c_str()) || !doc.child("tokens")) {
    // A file that cannot be parsed is replaced by a new document, which then holds just the token
    // being saved; reset drops whatever the load left in doc.
    doc.reset();
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    doc.append_child("tokens");
  }
  pugi::xml_node tokens = doc.child("tokens");
  for (pugi::xml_node t = tokens.child("token"); t;) {
    // The next sibling is fetched before the removal, as remove_child destroys t. The loop runs to
    // the end, so duplicates of the pair go as well; the names are compared letter for letter.
    pugi::xml_node next = t.next_sibling("token");
    if (std::string(t.attribute("server").value()) == entry.Server &&
        std::string(t.attribute("client").value()) == entry.Client)
      tokens.remove_child(t);
    t = next;
  }
  pugi::xml_node t = tokens.append_child("token");
  t.append_attribute("server") = entry.Server.c_str();
  t.append_attribute("client") = entry.Client.c_str();
  t.append_attribute("token") = entry.Token.c_str();
  const std::string temp = file + ".tmp";
  if (!doc.save_file(temp.c_str(), "  ", pugi::format_default, pugi::encoding_utf8)) {
    // errno is read before building the message can change it. GetToken sets it to 0 beforehand,
    // so 0 here means no known reason and the message ends after the file name.
    const int error = errno;
    throw Exception("Cannot write " + temp + (error ? std::string(": ") + std::strerror(error) : std::string()));
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
  // When the rename fails, the old file stays as it was and the temporary one is removed; that
  // removal has its own error code, so that ec still holds the reason for the message.
  fs::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw Exception("Cannot replace " + file + ": " + ec.message());
  }
}

// The URL with its path replaced by the token path, without query or part.
std::string TokenUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t pathStart = url.find_first_of("/?#", hostStart);
  return url.substr(0, pathStart) + kDBSyncTokenPath;
}

}  // namespace

std::pair<std::string, platform::TSecret> SplitDBSyncLogin(std::string_view login) {
  // Only the first colon splits, so a password may contain more: "bob:a:b" gives user "bob" and
  // password "a:b". With ":x" there is no user before the colon, so the whole text becomes the
  // user and the password is empty.
  const size_t colon = login.find(':');
  if (colon == std::string_view::npos || colon < 1) return {std::string(login), platform::TSecret()};
  return {std::string(login.substr(0, colon)), platform::TSecret(login.substr(colon + 1))};
}

std::vector<std::pair<std::string, std::string>> SelectDBSyncTokens(const std::vector<TDBSyncTokenEntry>& entries,
                                                                    const std::string& server,
                                                                    const std::string& user) {
  std::vector<std::pair<std::string, std::string>> tokens;
  // Looks into tokens by reference and so sees the pairs added below: a server is taken once, with
  // the first element that fits.
  auto known = [&](const std::string& s) {
    for (const auto& [name, token] : tokens)
      if (SameText(name, s)) return true;
    return false;
  };
  for (const TDBSyncTokenEntry& e : entries)
    if (e.Client == user && e.Server == server) {
      tokens.emplace_back(e.Server, e.Token);
      break;
    }
  // The exact match has gone first, so it wins over an earlier element that differs in letter
  // case. For user "bob" and server "S1", the elements (s1, BOB, t1), (S1, bob, t2) and (S2, Bob,
  // t3) give S1=t2 and S2=t3.
  for (const TDBSyncTokenEntry& e : entries)
    if (SameText(e.Client, user) && !known(e.Server)) tokens.emplace_back(e.Server, e.Token);
  return tokens;
}

TDBSyncClientAuth::TDBSyncClientAuth(const std::string& configFile, const std::optional<TDBSyncAuthConf>& conf,
                                     const std::string& login, const platform::TSecret& defaultPassword) {
  std::string server;
  platform::TSecret fullLogin;
  if (conf) {
    server = conf->Server;
    fullLogin = conf->Login;
  } else {
    // Joined into one text so that both cases go through the same split. The server stays empty
    // here, and tokens are found by the user.
    fullLogin = platform::TSecret(login + ":" + std::string(defaultPassword.Reveal()));
  }
  auto [user, password] = SplitDBSyncLogin(fullLogin.Reveal());
  FPassword = std::move(password);
  const std::filesystem::path folder = std::filesystem::path(configFile).parent_path();
  FTokenFile = (folder / kDBSyncTokenFile).string();
  std::vector<std::pair<std::string, std::string>> tokens = SelectDBSyncTokens(ReadTokenFile(FTokenFile), server, user);
  // Upper case comes after the selection, which needs the names as configured for its exact match.
  // GetToken sends FUser and compares it in this form.
  FServer = UpperCase(server);
  FUser = UpperCase(user);
  platform::TLockGuard l(FLock);
  FTokens = std::move(tokens);
}

std::string TDBSyncClientAuth::CachedToken(const std::string& server) {
  platform::TLockGuard l(FLock);
  for (const auto& [name, token] : FTokens)
    if (SameText(name, server)) return token;
  return {};
}

// The lock is held over the request and the file write, so a second thread asking for the same
// server waits and then finds the token in FTokens. A caller whose token is cached waits for a
// running request too.
bool TDBSyncClientAuth::GetToken(const std::string& url, const std::string& serverName, platform::TSecret& token) {
  const std::string server = UpperCase(serverName);
  platform::TLockGuard l(FLock);
  for (const auto& [name, t] : FTokens)
    if (SameText(name, server)) {
      token = t;
      return true;
    }
  // The login goes to a verified service only.
  if (!SameText(url.substr(0, 8), "https://"))
    throw Exception("Token request to " + TokenUrl(url) + " refused: tokens are asked over HTTPS only");
  THttpRequest request;
  request.Method = "GET";
  request.Url = TokenUrl(url);
  request.ConnectTimeoutMs = FTimeoutMs;
  request.ReadTimeoutMs = FTimeoutMs;
  request.Headers.emplace_back("From", FUser);
  request.UserName = FUser;
  request.Password = std::string(FPassword.Reveal());
  // The credentials go to the service only: a redirect is not followed and
  // a refusal is not answered again.
  request.HandleRedirects = 0;
  request.MaxAuthRetries = 1;
  // The service's certificate may come from the suite's own CA.
  request.CAFile = SuiteCABundle();
  // 1048576 bytes; the answer expected is one element with three attributes.
  request.MaxAnswerBytes = 1 << 20;
  // A stop of the asking thread ends the request, and so does a server that
  // drips its answer (as the replication's own downloads).
  request.Cancelled = [] { return ThisThreadStopRequested(); };
  request.MinBytesPerSecond = kWebDAVMinBytesPerSecond;
  THttpResponse response = PerformHttpRequest(request);
  // What passes here is judged by its content: it must be XML that names this server and this
  // client. Each check raises before FTokens is touched, so the next call asks anew.
  if (response.Outcome != 0) throw Exception("Token request to " + request.Url + " failed: " + response.Error);
  pugi::xml_document doc;
  if (!doc.load_buffer(response.Body.data(), response.Body.size()) || !doc.document_element())
    throw Exception("Token request to " + request.Url + ": the answer is no XML document");
  pugi::xml_node root = doc.document_element();
  const std::string answeredServer = UpperCase(root.attribute("server").value());
  if (answeredServer != server)
    throw Exception(FormatText("mismatched authorization token server: %s", answeredServer.c_str()));
  const std::string answeredClient = UpperCase(root.attribute("client").value());
  if (answeredClient != FUser)
    throw Exception(FormatText("mismatched authorization token client: %s", answeredClient.c_str()));
  const std::string answered = root.attribute("token").value();
  token = answered;
  // The token serves this run whether or not it can be kept for the next.
  FTokens.emplace_back(server, answered);
  try {
    // Cleared so that SaveToken does not report an errno left by an earlier call, such as the
    // request above.
    errno = 0;
    SaveToken(FTokenFile, {server, FUser, answered});
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    DBSyncAuthWarning("The replication token of server " + server + " cannot be kept in " + FTokenFile + " (" +
                      e.what() + "): it is used for this run and asked for again at the next start; make the "
                      "configuration file's folder writable to the program");
  }
  return true;
}

namespace {
// Guards the two globals while they are read or set; the object's own state is under its FLock.
platform::TMutex gAuthLock;
IDBSyncClientAuthPtr gDBSyncClientAuth GUARDED_BY(gAuthLock);
std::function<void(const std::string&)> gWarningSink GUARDED_BY(gAuthLock);
}  // namespace

void SetDBSyncAuthWarningSink(std::function<void(const std::string& text)> sink) {
  platform::TLockGuard l(gAuthLock);
  gWarningSink = std::move(sink);
}

void DBSyncAuthWarning(const std::string& text) {
  // A warning in the log file too, where a search for warnings finds it.
  tErrorDescriptor line{.Code = kLogAreaStationStatus, .Text = "%s", .Severity = sevWarning};
  // The text is passed as the argument of "%s", so a percent sign in a path stays plain text.
  ReportCodedError(line, {text});
  std::function<void(const std::string&)> sink;
  {
    // The sink is copied under the lock and called after its release, so it may itself set another
    // sink. GetToken calls this function with its FLock held: a sink must not wait for a thread
    // that is asking for a token.
    platform::TLockGuard l(gAuthLock);
    sink = gWarningSink;
  }
  if (sink) sink(text);
}

void InitDBSyncClientAuth(const std::string& configFile, const std::optional<TDBSyncAuthConf>& conf,
                          const std::string& login, const platform::TSecret& defaultPassword) {
  // Built before the lock is taken, as the constructor reads the token file.
  IDBSyncClientAuthPtr auth(new TDBSyncClientAuth(configFile, conf, login, defaultPassword));
  platform::TLockGuard l(gAuthLock);
  QV_ASSERT(!gDBSyncClientAuth, kAuthModule, "Reinitialization of the gDBSyncClientAuth is prohibited ");
  gDBSyncClientAuth = auth;
}

IDBSyncClientAuthPtr GetDBSyncClientAuth() {
  platform::TLockGuard l(gAuthLock);
  QV_ASSERT(gDBSyncClientAuth, kAuthModule, "Using an uninitialized gDBSyncClientAuth");
  return gDBSyncClientAuth;
}

// Lets a caller ask first, since GetDBSyncClientAuth asserts when nothing has been set.
bool HasDBSyncClientAuth() {
  platform::TLockGuard l(gAuthLock);
  return static_cast<bool>(gDBSyncClientAuth);
}

void ResetDBSyncClientAuthForTest() {
  platform::TLockGuard l(gAuthLock);
  gDBSyncClientAuth = nullptr;
}

}  // namespace qv
