/*
 * Answers parsed HTTP requests through registered managers: auth managers decide who gets in,
 * content managers produce the answer, and a status page covers what none of them took.
 * CheckHTTPRequestHeader does its part on the header alone: it lowers the body limit, authorizes,
 * and takes memory for an XML API body, leaving AuthChecked and BodyHold in the request.
 * IdHTTPServerCommandGet then runs the content managers, fills placeholders in the program's own
 * pages and compresses, in that order. The manager lists are the shared state: they sit behind one
 * lock, and requests work on snapshots, so no manager is called with the lock held.
 */
#include "remote/http/httppipeline.h"
#include "remote/http/httpnet.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include <pugixml.hpp>

#include "base/errors/errors.h"
#include "base/lang/localize.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "base/text/version.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/taskterminate.h"
#include "remote/xmlapi/xmlbudget.h"

namespace qv {

namespace {

// The three places are filled in the order command, document, user name by
// LoadHTTPContent4mContentManagers.
tErrorDescriptor erContentFailed{.Code = 6511, .SkipOSError = true,
                                 .Text = "loadHTTPContent4mContentManagers: HTTP result 500. Exception processing command \"%s\" for document \"%s\" " "for user \"%s\""};
tErrorDescriptor erPipelineFailed{.Code = 6514, .SkipOSError = true, .Occurrences = 10,
                                  .Text = "IdHTTPServerCommandGet(no manager): HTTP result 500. Exception processing document \"%s\""};

// A published list is const and gets replaced, not changed, so a thread that copied the pointer
// under the lock can walk the list after releasing it.
template <class I>
using TRegistryList = std::shared_ptr<const std::vector<TIntfPtr<I>>>;

// Lock guards the pointers, not the managers' own work: readers copy a pointer, unlock, and only
// then call a manager. A null list means that nothing was registered since the start or the last
// clear.
struct TRegistries {
  platform::TMutex Lock;
  TRegistryList<IHTTPContentManager> Content GUARDED_BY(Lock);
  TRegistryList<IHTTPAuthManager> Auth GUARDED_BY(Lock);
  TIntfPtr<IHTTPAuthManager> Strict GUARDED_BY(Lock);
};

TRegistries& Registries() {
  static TRegistries* r = new TRegistries;  // lives until the program ends: connection threads may still read it
  return *r;
}

// Copies the list, adds to the copy and swaps the pointer, so a request walking the old list is
// not disturbed and sees the new manager only from its next snapshot. The caller must hold the
// lock.
template <class I>
void Append(TRegistryList<I>& list, TIntfPtr<I> item) {
  auto next = std::make_shared<std::vector<TIntfPtr<I>>>(list ? *list : std::vector<TIntfPtr<I>>());
  next->push_back(std::move(item));
  list = std::move(next);
}

// The XML API's documents, in this letter case (as its content manager takes them).
constexpr std::string_view kXmlApiPrefix = "/qv7api/v0/xmlinterface.xml";

// An XML API request's share of the memory the XML requests in flight may
// take together: its body's length times the cost factor, taken on its
// header (Content-Length) or, for a chunked body, in doubling steps as it
// comes. Kept by the transport until the answer is written.
class TXmlBodyHold : public IHTTPBodyHold {
 public:
  TXmlBodyHold(std::stop_token ending, std::function<bool()> clientLeft)
      : FEnding(std::move(ending)), FClientLeft(std::move(clientLeft)) {}
  // Room for a body of bodyBytes; false: refused, the response says how.
  bool Cover(uint64_t bodyBytes, THTTPResponseInfo& response) {
    // Nothing is asked for a size already paid for. A chunked body starts here with 0 bytes, which
    // 0 covered bytes satisfy, so it takes no share before data comes.
    if (bodyBytes <= FCovered) return true;
    const int64_t cost = kXmlRequestCostFactor * static_cast<int64_t>(bodyBytes);
    // cost is the price of the whole body, so only the difference to what the share already holds
    // is requested. The callback lets a wait end early when the connection is ending or the client
    // has gone.
    const TXmlBudgetResult taken = FShare.Grow(cost - FShare.Bytes(), kXmlBudgetWaitMs,
                                               [this] { return FEnding.stop_requested() || ClientLeft(); });
    if (taken == TXmlBudgetResult::Taken) {
      // Recorded only after the share has grown; a refusal leaves the covered size as it was.
      FCovered = bodyBytes;
      return true;
    }
    // As the server's other refusals of a request: a text, the connection closed.
    response.Status = taken == TXmlBudgetResult::TooLarge ? 413 : 503;
    response.ContentType = "text/plain";
    response.ContentText = XmlBudgetRefusalText(taken, cost);
    response.CloseConnection = true;
    response.CustomHeaders.emplace_back("X-Quorvel-Version", HTTPVersionText());
    return false;
  }
  bool BodyGrows(uint64_t bodyBytes, THTTPResponseInfo& response) override {
    if (bodyBytes <= FCovered) return true;
    // Doubling steps from a small request's body (which so stays one): a
    // large body asks a few times only; never past the body limit, where
    // the transport refuses it anyway.
    const uint64_t step =
        std::max<uint64_t>({bodyBytes, FCovered * 2, static_cast<uint64_t>(kXmlSmallRequestBody)});
    // With 1 MiB covered, one byte more asks for 2 MiB. With 40 MiB covered the doubled 80 MiB is
    // cut to the 64 MiB of kHTTPBodyLimit. The outer max keeps the request at no less than
    // bodyBytes, even when that lies past the limit.
    return Cover(std::max(bodyBytes, std::min(step, kHTTPBodyLimit)), response);
  }

 private:
  std::stop_token FEnding;
  // A client that left frees its place in line at once: nobody reads its answer.
  std::function<bool()> FClientLeft;
  bool ClientLeft() const { return FClientLeft && FClientLeft(); }
  TXmlBudgetShare FShare;
  // The largest body size paid for so far, in body bytes and not in cost; it only grows.
  uint64_t FCovered = 0;
};

// An XML API request takes its share before its body is read: from its
// Content-Length, or as a chunked body grows (none for a request without a
// body, or one past bodyLimit, which the transport answers 413). False:
// refused, the response says how.
bool HoldXmlBody(THTTPRequestInfo& request, THTTPResponseInfo& response, uint64_t bodyLimit) {
  const std::string length = request.Header("Content-Length");
  // The presence of the field is enough, whatever coding it names; Content-Length is then ignored
  // and the size counts as unknown.
  const bool chunked = !request.Header("Transfer-Encoding").empty();
  uint64_t bytes = 0;
  if (!chunked) {
    // The transport read the field as a number already (it refuses any other).
    for (char c : length) {
      // Stopping once the value has passed kHTTPBodyLimit prevents an overflow on long numbers: a
      // value of at most 67108864 grows to at most 671088649 in one more step, which is still
      // above any bodyLimit.
      if (c < '0' || c > '9' || bytes > kHTTPBodyLimit) break;
      bytes = bytes * 10 + static_cast<uint64_t>(c - '0');
    }
    if (bytes == 0 || bytes > bodyLimit) return true;
  }
  auto hold = std::make_shared<TXmlBodyHold>(request.Ending, request.ClientLeft);
  if (!hold->Cover(bytes, response)) return false;
  // Set for a chunked body too, although nothing is covered yet: the transport needs the hold to
  // call BodyGrows as the chunks come.
  request.BodyHold = std::move(hold);
  return true;
}

bool StartsText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// The status page of a request no manager took. The title names the
// station as the configuration and the reference data do: text, never markup.
std::string StatusPage(const THTTPServerView& server, double now) {
  // StartTime and now are in days, as FormatDateTime takes them.
  const std::string uptime = HTTPUptimeText(server.StartTime, now);
  const std::string from = FormatDateTime(DateSettings().ShortDateFormat + " hh:nn:ss", server.StartTime);
  static const char* const kEnd[] = {"<br>", "<center><table width=\"100%\"><tr><td>", "</td></tr></table></center>",
                                     "<br>", "</BODY>", "</HTML>"};
  std::string page = "<HTML>\r\n<BODY>\r\n<center><font size=6>" + HTMLText(server.Title) +
                     "</font></center><br>\r\n" + "<center><font size=4>" +
                     HTMLText(Format("Uptime: %s (from %s)", {uptime, from})) + "</font></center><br>";
  for (const char* line : kEnd) page += std::string("\r\n") + line;
  return page;
}

}  // namespace

// The order of registration matters: content managers are asked in this order, and the first that
// takes a request ends the search.
void RegisterHTTPContentManager(TIntfPtr<IHTTPContentManager> manager) {
  platform::TLockGuard g(Registries().Lock);
  Append(Registries().Content, std::move(manager));
}

void RegisterHTTPAuthManager(TIntfPtr<IHTTPAuthManager> manager) {
  platform::TLockGuard g(Registries().Lock);
  Append(Registries().Auth, std::move(manager));
}

// A single place, not a list: a later call replaces the manager set before.
void SetHTTPStrictModeAuthManager(TIntfPtr<IHTTPAuthManager> manager) {
  platform::TLockGuard g(Registries().Lock);
  Registries().Strict = std::move(manager);
}

bool HTTPStrictModeAuthManagerRegistered() {
  platform::TLockGuard g(Registries().Lock);
  return static_cast<bool>(Registries().Strict);
}

// Requests that already copied a list keep its managers alive until they finish. Requests that
// look for content afterwards find a null list and are answered 503.
void ClearHTTPRegistries() {
  TRegistryList<IHTTPContentManager> content;
  TRegistryList<IHTTPAuthManager> auth;
  TIntfPtr<IHTTPAuthManager> strict;
  {
    platform::TLockGuard g(Registries().Lock);
    content = std::exchange(Registries().Content, nullptr);
    auth = std::exchange(Registries().Auth, nullptr);
    strict = std::exchange(Registries().Strict, nullptr);
  }
  // The managers go outside the lock: their ends may take their own locks.
}

std::string HTTPVersionText() { return GetProgramVersion(); }

// Whole days and the fraction as a time of day: start 45000.25 and now 45002.75 give 2.5, hence "2
// days, 12:00:00". A clock set back behind start counts as 0.
std::string HTTPUptimeText(double start, double now) {
  const double elapsed = std::max(0.0, now - start);
  const double days = std::floor(elapsed);
  return std::to_string(static_cast<int64_t>(days)) + " days, " + FormatDateTime("hh:nn:ss", elapsed - days);
}

// The two computed entries go last, so a configured placeholder of the same name wins, as
// FillPagePlaceholders takes the first match in list order.
std::vector<std::pair<std::string, std::string>> ResponsePlaceholders(const THTTPServerView& server, double now) {
  auto list = server.Placeholders;
  list.emplace_back("$QV7DATETIME", FormatDateTime("YYYY.MM.DD HH:NN:SS", now));
  list.emplace_back("$QV7UPTIME", HTTPUptimeText(server.StartTime, now));
  return list;
}

// One pass over the input, so the ampersands it writes are not escaped again: a<b becomes a&lt;b.
// Both kinds of quote are replaced, which lets the result stand inside an attribute value as well.
std::string HTMLText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Values are inserted as text and not searched again, so a '$' inside a value stays as it is. The
// first matching entry wins: a name that begins another name must come after the longer one in the
// list.
std::string FillPagePlaceholders(std::string_view page,
                                 const std::vector<std::pair<std::string, std::string>>& placeholders) {
  std::string out;
  out.reserve(page.size());
  size_t from = 0;
  for (size_t at = page.find('$'); at != std::string_view::npos; at = page.find('$', at)) {
    const std::pair<std::string, std::string>* hit = nullptr;
    for (const auto& entry : placeholders)
      if (!entry.first.empty() && SameText(page.substr(at, entry.first.size()), entry.first)) {
        hit = &entry;
        break;
      }
    if (!hit) {
      // Only the search moves on; from stays, so the unmatched '$' is copied with the next stretch
      // of plain text.
      ++at;
      continue;
    }
    // In "Up $QV7UPTIME!" the match is at 3: "Up " is copied, the value follows, and at and from
    // become 13, leaving "!" for the final append.
    out.append(page, from, at - from);
    out += HTMLText(hit->second);
    at += hit->first.size();
    from = at;
  }
  out.append(page, from);
  return out;
}

namespace {

// Whether the response is one of the program's own pages that names a
// placeholder at all: other answers need no list of them made.
bool MayHavePlaceholders(const THTTPResponseInfo& response) {
  return response.OwnPage && response.ContentStream && response.ContentStream->find('$') != std::string::npos;
}

}  // namespace

void PostProcessHTTPResponse(const std::vector<std::pair<std::string, std::string>>& placeholders,
                             THTTPResponseInfo& response) {
  if (!MayHavePlaceholders(response)) return;
  *response.ContentStream = FillPagePlaceholders(*response.ContentStream, placeholders);
}

std::string GzipCompress(const std::string& data) {
  z_stream z{};
  // 15 is zlib's largest window; adding 16 makes it write a gzip header and trailer instead of its
  // own zlib wrapper.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Exception("gzip: the compressor cannot start");
  // deflateBound needs the initialised stream. Its bound is large enough for the whole output,
  // which is why a single deflate call with Z_FINISH can complete.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked after deflateEnd, so the compressor's memory is released on a failure too.
  if (rc != Z_STREAM_END) throw Exception("gzip: the compression failed");
  return out;
}

// Reads an Accept-Encoding value item by item. A coding named outright beats the wildcard:
// "gzip;q=0, *" gives gzip 0 and any 1, so the answer is no. An empty value names nothing and also
// means no.
bool HTTPAcceptsGzip(std::string_view accept) {
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  // -1: not named; else whether its quality is above 0.
  int gzip = -1, any = -1;
  while (!accept.empty()) {
    const size_t comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept.remove_prefix(comma == std::string_view::npos ? accept.size() : comma + 1);
    size_t semi = item.find(';');
    const std::string_view coding = trim(item.substr(0, semi));
    bool accepted = true;
    // semi is moved on before anything can skip the rest, so the loop ends on parameters without
    // '=' or with another name, which leave accepted unchanged.
    while (semi != std::string_view::npos) {
      item.remove_prefix(semi + 1);
      semi = item.find(';');
      const std::string_view param = trim(item.substr(0, semi));
      const size_t eq = param.find('=');
      if (eq == std::string_view::npos || !SameText(trim(param.substr(0, eq)), "q")) continue;
      // A quality is "0" to "1" with at most three decimals; one that is no number refuses.
      const std::string_view value = trim(param.substr(eq + 1));
      bool number = !value.empty() && value.size() <= 5 && (value[0] == '0' || value[0] == '1') &&
                    (value.size() == 1 || value[1] == '.');
      bool positive = value.size() > 0 && value[0] == '1';
      // Starts behind the point: "0.05" turns positive at the 5, while "0.000" stays a valid
      // number that is not positive and so refuses.
      for (size_t i = 2; number && i < value.size(); ++i) {
        number = value[i] >= '0' && value[i] <= '9';
        positive = positive || value[i] != '0';
      }
      accepted = number && positive;
    }
    // The maximum makes the most favourable of repeated entries count.
    if (SameText(coding, "gzip") || SameText(coding, "x-gzip"))
      gzip = std::max(gzip, int(accepted));
    else if (coding == "*")
      any = std::max(any, int(accepted));
  }
  return gzip >= 0 ? gzip == 1 : any == 1;
}

// Compresses ContentStream only; an answer in ContentText goes out as it is. Has to run after the
// placeholders are filled, since they could not be found in compressed bytes.
void GzipHTTPResponse(const THTTPRequestInfo& request, THTTPResponseInfo& response) {
  if (!response.ContentStream) return;
  if (!HTTPAcceptsGzip(request.Header("Accept-Encoding"))) return;
  response.ContentEncoding = "gzip";
  *response.ContentStream = GzipCompress(*response.ContentStream);
}

// Rethrows the failure to learn its type, trying the handler with the most detail first, as only
// ProcessErrorException supplies a code. Other failures are reported with code -1, and those
// outside Exception with the type "Exception".
void HTTPErrorDocument(const std::exception_ptr& failure, THTTPResponseInfo& response) {
  std::string type = "Exception", message;
  int32_t code = -1;
  try {
    std::rethrow_exception(failure);
  } catch (const ProcessErrorException& e) {
    type = e.ClassName();
    message = e.Message();
    code = e.ErrorCode;
  } catch (const Exception& e) {
    type = e.ClassName();
    message = e.Message();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    RethrowIfTaskTerminate();
  }
  response.Status = 500;
  response.StatusText = "Unable to do action";
  response.ContentType = "text/xml; charset=utf-8";
  response.Charset.clear();
  // The answer is the XML in ContentStream, so text that a manager left before it failed must go.
  response.ContentText.clear();
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  pugi::xml_node root = doc.append_child("messagesData");
  root.append_child("type").text().set(type.c_str());
  // pugixml takes and writes UTF-8 here, as the declared content type says, so the message is
  // converted first.
  root.append_child("mesg").text().set(CurrentCharsetToUtf8(message).c_str());
  root.append_child("code").text().set(code);
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  response.ContentStream = out.str();
}

// Returns true when the request may go on. With no applicable manager, or in mode kHTTPAuthNever,
// it passes without Authenticated being set. On false the response is as the refusing managers
// left it.
bool AuthorizeHTTPRequest(THTTPRequestInfo& request, THTTPResponseInfo& response, uint8_t authMode) {
  TRegistryList<IHTTPAuthManager> auth;
  {
    platform::TLockGuard g(Registries().Lock);
    auth = Registries().Auth;
  }
  if (authMode != kHTTPAuthNever && auth) {
    // The plain pointers stay valid because the snapshot in auth holds the managers until the
    // function returns.
    std::vector<std::pair<std::string, IHTTPAuthManager*>> applicable;
    for (const auto& m : *auth) {
      std::string name;
      if (m->AppliesTo(request, name)) applicable.emplace_back(name, m.Get());
    }
    std::stable_sort(applicable.begin(), applicable.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    bool authorised = applicable.empty();
    // Walks the sorted names backwards, so the greatest name is asked first and, among equal
    // names, the one registered last. With "10", "20", "20" the order is third, second, first. A
    // refusal passes the request to the next manager, except that status 403 ends the search.
    for (auto it = applicable.rbegin(); it != applicable.rend() && !authorised; ++it) {
      if (it->second->Authorize(request, response)) {
        authorised = true;
        request.Authenticated = true;
        // A manager asked earlier may have left a realm while refusing.
        response.AuthRealm.clear();
      } else if (response.Status == 403) {
        return false;
      }
    }
    if (!authorised) return false;
  }
  // Tells LoadHTTPContent4mContentManagers not to authorize the request a second time.
  request.AuthChecked = true;
  return true;
}

// Runs before the body is read. The limit is lowered first, because HoldXmlBody compares the
// announced length with it, and is only ever reduced from what came in.
bool CheckHTTPRequestHeader(uint8_t authMode, THTTPRequestInfo& request, THTTPResponseInfo& response,
                            uint64_t& bodyLimit) {
  bodyLimit = std::min(bodyLimit, HTTPBodyLimitOf(request.Document));
  if (!AuthorizeHTTPRequest(request, response, authMode)) {
    // A request refused here does not reach IdHTTPServerCommandGet, which adds this header to the
    // others.
    response.CustomHeaders.emplace_back("X-Quorvel-Version", HTTPVersionText());
    return false;
  }
  // Only a client let in waits for room.
  if (request.Document.substr(0, kXmlApiPrefix.size()) == kXmlApiPrefix) return HoldXmlBody(request, response, bodyLimit);
  return true;
}

uint64_t HTTPBodyLimitOf(std::string_view document) {
  // The one document that takes a body of its own; the others read at most a form's parameters.
  return document.substr(0, kXmlApiPrefix.size()) == kXmlApiPrefix ? kHTTPBodyLimit : kHTTPFormBodyLimit;
}

// True means that the response is complete, which includes a refused authorization and a manager's
// failure turned into an error document. False means that no manager took the request; status 503
// or 501 then tells the caller to leave the response alone.
bool LoadHTTPContent4mContentManagers(THTTPRequestInfo& request, THTTPResponseInfo& response, uint8_t authMode) {
  TRegistryList<IHTTPContentManager> content;
  {
    platform::TLockGuard g(Registries().Lock);
    content = Registries().Content;
  }
  if (!request.AuthChecked && !AuthorizeHTTPRequest(request, response, authMode)) return true;
  if (!content) {
    response.Status = 503;
    response.StatusText = "Web Server Is Down";
    response.CloseConnection = true;
    return false;
  }
  for (const auto& m : *content) {
    try {
      if (m->Process(request, response)) return true;
    } catch (...) {
      // Lets a task's termination pass through instead of becoming an error answer.
      RethrowIfTaskTerminate();
      const std::exception_ptr failure = std::current_exception();
      ReportCodedError(erContentFailed, {request.Command, request.Document, request.AuthUsername});
      HTTPErrorDocument(failure, response);
      return true;
    }
  }
  // An API path that nobody took gets 501, which keeps the caller from answering a program with
  // the HTML status page.
  if (StartsText(request.Document, "/qv7api/")) response.Status = 501;
  return false;
}

// The last stage for a request: content or status page, then placeholders, then compression. A
// failure in any of these steps becomes a plain text 500.
void IdHTTPServerCommandGet(const THTTPServerView& server, THTTPRequestInfo& request, THTTPResponseInfo& response) {
  response.CustomHeaders.emplace_back("X-Quorvel-Version", HTTPVersionText());
  try {
    if (platform::DebuggerAttached()) SetDebuggerThreadName(0xFFFFFFFF, "HTTP " + request.Document);
    if (LoadHTTPContent4mContentManagers(request, response, server.AuthMode)) {
      // Tested before the call as well, since the argument list would otherwise be built for
      // answers that have no use for it.
      if (MayHavePlaceholders(response))
        PostProcessHTTPResponse(ResponsePlaceholders(server, platform::Clock().Now()), response);
      GzipHTTPResponse(request, response);
    } else if (response.Status != 501 && response.Status != 503) {
      response.ContentText = StatusPage(server, platform::Clock().Now());
      response.ContentType = "text/html";
      response.Charset = server.Charset;
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    std::string message;
    try {
      // Rethrows the exception being handled, to reach its message by type; one that is not a
      // std::exception leaves the message empty.
      throw;
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      RethrowIfTaskTerminate();
    }
    ReportCodedError(erPipelineFailed, {request.Document});
    response.Status = 500;
    response.StatusText.clear();
    response.ContentStream.reset();
    // GzipHTTPResponse sets the encoding before it compresses, so a failure there would leave the
    // plain message labelled as gzip.
    response.ContentEncoding.clear();
    response.ContentType = "text/plain";
    response.ContentText = message;
  }
}

}  // namespace qv
