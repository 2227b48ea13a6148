/*
 * Carries out an HTTP request described in an XML text and returns the outcome as another XML
 * text. Execute parses the request, ReadParams checks it and fills a TRequestState, Send performs
 * the exchange and stores the reply in that same state, and ResponseAnswer writes the state out.
 * Exceptions on the way end in ErrorAnswer instead, so a caller has two answer shapes to tell
 * apart. ExecuteRequest wraps this for interface libraries, converting between UTF-16 and UTF-8
 * and filling the caller's text. The client object is reference counted and deletes itself at the
 * last Release.
 */
#include "devices/xmlhttp.h"

#include <pugixml.hpp>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "base/errors/coded.h"
#include "base/lang/langconv.h"
#include "base/object/textutils.h"
#include "base/text/base64.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "base/text/makeguid.h"
#include "devices/prtman.h"
#include "httpclient/httpclient.h"
#include "platform/clock.h"

namespace qv::xmlhttp {

namespace {

constexpr int32_t kDefaultReadTimeoutMs = 20000;
// Applies only to a request without a readTimeout attribute: readTimeout="3000" makes both
// time-outs 3000, while a request without it gets 20000 for reading and 5000 for connecting.
constexpr int32_t kDefaultConnectTimeoutMs = 5000;
constexpr const char* kMask = "*****";

// What the log shows of a header's value.
bool IsSecretHeader(std::string_view name) {
  for (const char* secret : {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"})
    if (SameText(Trim(name), secret)) return true;
  return false;
}

// Joins the headers with CRLF between them and none at the end. The mask belongs to the log text
// only: ResponseAnswer gives the caller the real values.
std::string HeaderLines(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty()) out += "\r\n";
    out += name + ": " + (IsSecretHeader(name) ? std::string(kMask) : value);
  }
  return out;
}

// A URL as the log shows it: the password of its user part masked.
std::string UrlForLog(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  size_t at = url.rfind('@', end);
  if (at == std::string::npos || at < start) return url;
  size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + kMask + url.substr(at);
}

// Text fit for an XML document: UTF-8 with bad sequences replaced, control
// characters other than tab and line ends shown as "?".
std::string XmlSafeText(std::string_view text) {
  std::string out = WideToUtf8(AnsiToWideCP(CodePageUtf8, text));
  // Working byte by byte is correct here because in UTF-8 a byte below 0x20 is always a control
  // character of its own, never part of a longer sequence.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') c = '?';
  return out;
}

// A missing attribute and an unrecognised word both give the fallback; a bad boolean never fails
// the request.
bool BoolAttr(const pugi::xml_attribute& a, bool fallback) {
  if (!a) return fallback;
  std::string t = UpperCase(Trim(a.value()));
  if (t == "TRUE" || t == "1" || t == "YES") return true;
  if (t == "FALSE" || t == "0" || t == "NO") return false;
  return fallback;
}

// An integer attribute; `ok` false when it is there but no integer.
int32_t IntAttr(const pugi::xml_attribute& a, int32_t fallback, bool* ok = nullptr) {
  if (ok) *ok = true;
  if (!a) return fallback;
  std::string t = Trim(a.value());
  int32_t v = 0;
  // The number must fill the whole trimmed text: "80x" stops before the x and is refused, as are
  // an empty text and a value beyond 32 bits. With ok the caller gets the fallback and words the
  // error itself; without it the function throws.
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) return v;
  if (ok) {
    *ok = false;
    return fallback;
  }
  throw EConvertError("'" + t + "' is not a valid integer value");
}

// One request's state: nothing of it outlives the call.
struct TRequestState {
  // The step under way, set by Execute before each one; it becomes the start of the error text
  // when something unexpected is thrown.
  std::string Stage;
  std::string Id;
  std::string Method;
  std::string Url;
  bool LogWanted = false;
  std::vector<std::string> LogLines;
  THttpRequest Request;
  // The HTTP status, or -1 when the exchange brought no answer.
  int32_t ResponseCode = 0;
  std::string ResponseText;
  std::string ErrorMessage;
  std::vector<std::pair<std::string, std::string>> ResponseHeaders;

  // Whether a line would go anywhere: formatting one costs.
  bool Logging() const { return LogWanted || NeedProcessForCode(kHttpLogArea); }
  // Writes to the log area and, when the request asked for its log, also keeps a time-stamped copy
  // for the answer. The copy is made fit for XML here, so ResponseAnswer can write the lines as
  // they are.
  void Log(const std::string& message) {
    LogMessage(kHttpLogArea, message);
    if (LogWanted)
      LogLines.push_back(FormatDateTime("dd.mm hh:nn:ss", platform::Clock().Now()) + " " + XmlSafeText(message));
  }
};

// Elements are found by name, so their order in the request does not matter, and the root's own
// name is not checked. Everything is read before Send starts, so a request refused here has sent
// nothing.
void ReadParams(const pugi::xml_node& root, TRequestState& s) {
  if (pugi::xml_node log = root.child("Log")) s.LogWanted = BoolAttr(log.attribute("needLog"), false);

  if (pugi::xml_node proxy = root.child("ProxyParams")) {
    std::string address = Trim(proxy.attribute("address").value());
    if (address.empty()) throw TCustomException("Proxy address is empty", "");
    bool ok = true;
    // A missing port reads as 0 and a malformed one clears ok, so both end in the same message as
    // a port outside 1 to 65535.
    int32_t port = IntAttr(proxy.attribute("port"), 0, &ok);
    if (!ok || port <= 0 || port > 65535) throw TCustomException("Proxy port has wrong value", "");
    s.Request.ProxyHost = address;
    s.Request.ProxyPort = port;
    s.Request.ProxyUserName = proxy.attribute("login").value();
    s.Request.ProxyPassword = proxy.attribute("password").value();
    s.Request.ProxyBasicAuth = BoolAttr(proxy.attribute("basicAuthentication"), false);
  }

  if (pugi::xml_node headers = root.child("CustomHeaders")) {
    for (pugi::xml_node h : headers.children("Header")) {
      pugi::xml_attribute key = h.attribute("key"), value = h.attribute("value");
      // An empty value is accepted but a missing one is not, and a single incomplete header
      // refuses the whole request. The key is trimmed; the value goes on unchanged.
      if (!key || Trim(key.value()).empty() || !value)
        throw EConvertError("A header needs a key and a value");
      s.Request.Headers.emplace_back(Trim(key.value()), value.value());
    }
  }

  pugi::xml_node info = root.child("RequestInfo");
  if (!info) throw TCustomException("Tag 'RequestInfo' not found", "");
  s.Method = UpperCase(Trim(info.attribute("method").value()));
  // The comparison uses the upper-cased name, so "post" is accepted, while the error message
  // quotes the method as the request spelled it.
  if (s.Method != "HEAD" && s.Method != "GET" && s.Method != "POST" && s.Method != "PUT" && s.Method != "DELETE" &&
      s.Method != "PATCH")
    throw TCustomException(std::string("Method '") + info.attribute("method").value() + "' not supported", "");
  s.Url = Trim(info.attribute("url").value());
  if (s.Url.empty()) throw TCustomException("Empty target url", "");
  pugi::xml_attribute readTimeout = info.attribute("readTimeout");
  s.Request.ReadTimeoutMs = IntAttr(readTimeout, kDefaultReadTimeoutMs);
  // A request's read time-out is its connection time-out too.
  s.Request.ConnectTimeoutMs = readTimeout ? s.Request.ReadTimeoutMs : kDefaultConnectTimeoutMs;
  s.Request.ContentType = info.attribute("contentType").value();
  // The request's text goes out as UTF-8, unless its content type names a
  // character set of its own.
  if (!s.Request.ContentType.empty() && UpperCase(s.Request.ContentType).find("CHARSET=") == std::string::npos)
    s.Request.Charset = "utf-8";

  if (pugi::xml_node body = root.child("RequestBody")) s.Request.Body = Base64Decode(body.text().get());
}

void Send(TRequestState& s) {
  s.Request.Method = s.Method;
  s.Request.Url = s.Url;
  s.Request.AllowCookies = 0;
  s.Request.HandleRedirects = 0;
  // This list is built for the log alone. The content type travels in its own request field, so it
  // is put in front here to show it along with the custom headers.
  std::vector<std::pair<std::string, std::string>> sent;
  if (!s.Request.ContentType.empty())
    sent.emplace_back("Content-Type", s.Request.ContentType +
                                          (s.Request.Charset.empty() ? std::string() : "; charset=" + s.Request.Charset));
  sent.insert(sent.end(), s.Request.Headers.begin(), s.Request.Headers.end());
  if (s.Logging())
    s.Log(Format("Qv http request id=%s method=%s \r\nURL: %s \r\nheaders:\r\n%s",
               {s.Id, s.Method, UrlForLog(s.Url), HeaderLines(sent)}));

  THttpResponse r = PerformHttpRequest(s.Request);
  // Headers and body are taken before the outcome is looked at, so whatever came with a failed
  // exchange also reaches the answer and the log.
  s.ResponseHeaders = std::move(r.Headers);
  s.ResponseText = std::move(r.Body);
  if (r.Outcome == 0) {
    s.ResponseCode = r.Status;
    if (s.Logging())
      s.Log(Format("Qv http response id=%s \r\nresponseCode=%d \r\nheaders:\r\n%s \r\nbody:\r\n%s",
                 {s.Id, s.ResponseCode, HeaderLines(s.ResponseHeaders), s.ResponseText}));
    return;
  }
  // No answer at all has no code.
  s.ResponseCode = r.Outcome == 1 ? r.Status : -1;
  s.ErrorMessage = r.Error;
  if (s.Logging())
    s.Log(Format("Qv http response with error: id=%s responseCode=%d \r\nheaders:%s \r\nbody: %s \r\nerror message: %s",
               {s.Id, s.ResponseCode, HeaderLines(s.ResponseHeaders), s.ResponseText, s.ErrorMessage}));
}

std::string Save(const pugi::xml_document& doc) {
  std::ostringstream out;
  // The declaration written is the node NewAnswer added; the flag keeps pugixml from supplying its
  // own. Raw format adds no indentation or line breaks.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// The returned node is only a handle into doc, so doc must outlive its use.
pugi::xml_node NewAnswer(pugi::xml_document& doc) {
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  return doc.append_child("HttpResponse");
}

std::string ResponseAnswer(const TRequestState& s) {
  pugi::xml_document doc;
  pugi::xml_node root = NewAnswer(doc);
  root.append_attribute("id") = s.Id.c_str();
  root.append_attribute("responseCode") = s.ResponseCode;
  if (!s.ErrorMessage.empty()) root.append_attribute("errroMessage") = XmlSafeText(s.ErrorMessage).c_str();
  pugi::xml_node headers = root.append_child("Headers");
  for (const auto& [name, value] : s.ResponseHeaders) {
    pugi::xml_node h = headers.append_child("Header");
    h.append_attribute("key") = XmlSafeText(name).c_str();
    h.append_attribute("value") = XmlSafeText(value).c_str();
  }
  pugi::xml_node body = root.append_child("Body");
  // Base64 lets a body of arbitrary bytes pass through XML unchanged: "ok" is written as "b2s=".
  // For an empty body the Body element is still there, without text.
  if (!s.ResponseText.empty()) body.text().set(Base64Encode(s.ResponseText).c_str());
  if (s.LogWanted) {
    pugi::xml_node logs = root.append_child("Logs");
    for (const std::string& line : s.LogLines) logs.append_child("Log").text().set(line.c_str());
  }
  return Save(doc);
}

// The answer has the usual root but no id or responseCode; its Error child is what marks a request
// that could not be carried through.
std::string ErrorAnswer(const std::string& info, const std::string& details) {
  pugi::xml_document doc;
  pugi::xml_node error = NewAnswer(doc).append_child("Error");
  error.append_attribute("errorInfo") = XmlSafeText(info).c_str();
  if (!details.empty()) error.append_attribute("errorDetails") = XmlSafeText(details).c_str();
  return Save(doc);
}

}  // namespace

std::string Tqv7HTTPClient::Execute(std::string_view request) {
  // Declared outside the try block so that the handlers can still read Stage. If
  // PerformHttpRequest throws a standard exception, the answer reads "Execute request: unhandled
  // error" with the exception's text as details.
  TRequestState s;
  try {
    s.Stage = "Parse xml";
    pugi::xml_document doc;
    pugi::xml_parse_result parsed =
        doc.load_buffer(request.data(), request.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) throw EConvertError(std::string("XML parse error: ") + parsed.description());
    s.Id = TMakeGUID::NewGUIDString();
    s.Stage = "Read params";
    ReadParams(doc.document_element(), s);
    s.Stage = "Execute request";
    Send(s);
    s.Stage = "Create response";
    return ResponseAnswer(s);
  } catch (const TCustomException& e) {
    // These exceptions carry a message meant for the caller, so it is passed on without the stage
    // in front.
    return ErrorAnswer(e.Message(), e.Details());
  } catch (const std::exception& e) {
    return ErrorAnswer(s.Stage + ": unhandled error", e.what());
  }
}

void Tqv7HTTPClient::ExecuteRequest(const char16_t* request, QvWideText* answer) {
  // Without a place for the answer the request is not carried out at all.
  if (answer == nullptr) return;
  std::u16string text;
  try {
    // A null request is treated as an empty text, which fails to parse and so yields an Error
    // answer.
    text = Utf8ToWide(Execute(request ? WideToUtf8(request) : std::string()));
  } catch (...) {  // catch-all: no throw
    // Nothing crosses into the calling library.
    text = Utf8ToWide(ErrorAnswer("Execute request: unhandled error", ""));
  }
  // The result goes into a variable of its own because a failed realloc leaves the old block
  // valid, and answer->Data must keep pointing to it. The extra unit holds the closing zero, which
  // Length does not count: a text of 10 units takes 22 bytes.
  auto* data = static_cast<char16_t*>(std::realloc(answer->Data, (text.size() + 1) * sizeof(char16_t)));
  if (data == nullptr) return;  // the answer stays as it was
  std::memcpy(data, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  answer->Data = data;
  answer->Length = static_cast<int32_t>(text.size());
}

int32_t Tqv7HTTPClient::QueryInterface(const QvGuid& iid, void** object) {
  if (object == nullptr) return kQvNoInterface;
  // The reference added here belongs to the caller, who must Release it. The cast matters because
  // the pointer leaves as void*: it has to be the address of the interface itself.
  if (iid == iQv7HttpClientInterface::IID) {
    AddRef();
    *object = static_cast<iQv7HttpClientInterface*>(this);
    return kQvOk;
  }
  *object = nullptr;
  return kQvNoInterface;
}

int32_t Tqv7HTTPClient::AddRef() { return ++FRefCount; }

int32_t Tqv7HTTPClient::Release() {
  // The count is kept in a local because the object, and FRefCount with it, is gone after the
  // delete.
  int32_t n = --FRefCount;
  if (n == 0) delete this;
  return n;
}

iQv7HttpClientInterface* CreateHttpClientIntf() {
  auto* client = new Tqv7HTTPClient();
  // This reference is the caller's, to be given back with Release.
  client->AddRef();
  return client;
}

std::string InitHttpClientModule() {
  // This concerns the log area only: a request with needLog set still collects its lines, since
  // LogWanted alone is enough for Logging.
  IgnoreError(kHttpLogArea);
  return "log area 85 off unless switched on";
}

}  // namespace qv::xmlhttp

namespace qv {
QV_CLASS_IMPL(xmlhttp::TCustomException)
}  // namespace qv
