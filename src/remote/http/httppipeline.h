#pragma once
// The request pipeline of the HTTP server: every request goes through
// IdHTTPServerCommandGet, which stamps the version header, asks the
// authentication managers and then the content managers in their order,
// fills in the placeholders of the program's own pages, compresses for
// clients that take gzip, and answers what no manager took with the status
// page or an error status.
//
// The managers live in two process-wide typed registries, filled by the
// module start and emptied by the server's stop; while the content list is
// empty every request is answered 503.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/object/intf.h"
#include "remote/http/httptypes.h"

namespace qv {

// A handler of some documents: true when it took the request (it then set
// the content type and the content stream itself).
class IHTTPContentManager : public virtual IInterface {
 public:
  virtual bool Process(THTTPRequestInfo& request, THTTPResponseInfo& response) = 0;
};

// A judge of some requests' credentials.
class IHTTPAuthManager : public virtual IInterface {
 public:
  // Whether it has a say on the request; name orders the managers that do.
  virtual bool AppliesTo(const THTTPRequestInfo& request, std::string& name) = 0;
  // True: authorised. False: refused, and the response says how (its
  // status, a challenge for credentials).
  virtual bool Authorize(const THTTPRequestInfo& request, THTTPResponseInfo& response) = 0;
};

// Appended in the order of the calls (the module order).
void RegisterHTTPContentManager(TIntfPtr<IHTTPContentManager> manager);
void RegisterHTTPAuthManager(TIntfPtr<IHTTPAuthManager> manager);
// The manager the strict authentication mode requires.
void SetHTTPStrictModeAuthManager(TIntfPtr<IHTTPAuthManager> manager);
bool HTTPStrictModeAuthManagerRegistered();
// Empties both registries (and drops the strict-mode manager).
void ClearHTTPRegistries();

// The authentication mode as the server holds it.
constexpr uint8_t kHTTPAuthConsulted = 0;  // configured 0
constexpr uint8_t kHTTPAuthNever = 1;      // configured -1
constexpr uint8_t kHTTPAuthStrict = 2;     // configured 1

// What the pipeline takes of the server for one request.
struct THTTPServerView {
  std::string Title;
  std::string Charset;
  double StartTime = 0;  // TDateTime
  uint8_t AuthMode = kHTTPAuthConsulted;
  // The server's placeholders (name, value), in list order.
  std::vector<std::pair<std::string, std::string>> Placeholders;
};

// The version text of the "X-Quorvel-Version" header.
std::string HTTPVersionText();

// The pipeline, run on a connection's thread.
void IdHTTPServerCommandGet(const THTTPServerView& server, THTTPRequestInfo& request, THTTPResponseInfo& response);
// The authentication and content steps; true when the request was handled.
bool LoadHTTPContent4mContentManagers(THTTPRequestInfo& request, THTTPResponseInfo& response, uint8_t authMode);
// The authentication step alone: true when the request may go on (then
// request.AuthChecked is set), false when the managers refused it (the
// response says how).
bool AuthorizeHTTPRequest(THTTPRequestInfo& request, THTTPResponseInfo& response, uint8_t authMode);
// The decision on a request's header before its body is read: the
// authentication step (a refusal carries the version header) and the
// body limit of the document (HTTPBodyLimitOf), then, for the XML API, the
// request's share of the memory the XML requests in flight may take
// (remote/xmlapi/xmlbudget.h), kept in request.BodyHold: it waits for room,
// and is refused 413 when it never fits, 503 when no room came in time or
// the server stops, with a text naming "[Config] XmlMaxRequestsMemoryMB".
// False: refused (the transport then closes the connection when a body was
// announced).
bool CheckHTTPRequestHeader(uint8_t authMode, THTTPRequestInfo& request, THTTPResponseInfo& response,
                            uint64_t& bodyLimit);
// The largest body a request for the document may have: the XML API takes
// kHTTPBodyLimit, every other document a form's worth (kHTTPFormBodyLimit).
uint64_t HTTPBodyLimitOf(std::string_view document);
constexpr uint64_t kHTTPFormBodyLimit = 64 << 10;
// The per-response placeholders: the server's, then "$QV7DATETIME" and "$QV7UPTIME".
std::vector<std::pair<std::string, std::string>> ResponsePlaceholders(const THTTPServerView& server, double now);
// Fills in the placeholders of a content stream that is one of the
// program's own pages (OwnPage); any other answer is left as it is.
void PostProcessHTTPResponse(const std::vector<std::pair<std::string, std::string>>& placeholders,
                             THTTPResponseInfo& response);
// The page with each placeholder (letter case ignored; where several fit,
// the first of the list) replaced by its value as text of the page
// (HTMLText), in one pass: a value is never searched for placeholders.
std::string FillPagePlaceholders(std::string_view page,
                                 const std::vector<std::pair<std::string, std::string>>& placeholders);
// text as text of an HTML or XML page, in an element or a quoted attribute
// value: "&", "<", ">", the quotes escaped, so that no value becomes markup.
std::string HTMLText(std::string_view text);
// Compresses the content stream when the client's Accept-Encoding takes gzip
// (HTTPAcceptsGzip).
void GzipHTTPResponse(const THTTPRequestInfo& request, THTTPResponseInfo& response);
// Whether an Accept-Encoding value takes gzip: its comma-separated items
// (blanks around them ignored, letter case too), each a coding with
// parameters after ";": "gzip" (or "x-gzip") with a quality above 0, or,
// when gzip is not named, "*" with a quality above 0. "q=0" refuses.
bool HTTPAcceptsGzip(std::string_view acceptEncoding);
// The "messagesData" error document of a failed content manager.
void HTTPErrorDocument(const std::exception_ptr& failure, THTTPResponseInfo& response);
// "N days, hh:nn:ss" from start to now (TDateTime values).
std::string HTTPUptimeText(double start, double now);
// The gzip form of data (zlib's default level).
std::string GzipCompress(const std::string& data);

}  // namespace qv
