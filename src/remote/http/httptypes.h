#pragma once
// One HTTP request as the content handlers see it and the answer they fill
// in: the transport parses the first and writes the second, so nothing above
// it knows of sockets, TLS or the HTTP library.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

using THTTPFields = std::vector<std::pair<std::string, std::string>>;

struct THTTPResponseInfo;

// What the server holds for a request from its header until its answer has
// been written (the memory the XML requests in flight may take): the header
// check takes it, the transport asks it for room as a body of no announced
// length grows, and drops it once the answer is written or the connection
// ends.
class IHTTPBodyHold {
 public:
  virtual ~IHTTPBodyHold() = default;
  // Room for a body of bodyBytes in all, asked each time a piece of it has
  // been read (a piece is at most the reader's buffer); false refuses the
  // request, the response saying how (the connection then ends).
  virtual bool BodyGrows(uint64_t bodyBytes, THTTPResponseInfo& response) = 0;
};

struct THTTPRequestInfo {
  std::string Command;   // the method: "GET", "POST", ...
  std::string Document;  // the path without the query, percent-decoded
  std::string Query;     // the query as it came, without "?"
  // The query's and (for a url-encoded form) the body's name=value pairs,
  // decoded; never a body held for its handler (BodyHold), which is a text.
  THTTPFields Params;
  THTTPFields Headers;
  std::string Body;
  // An "Authorization" header was there; the user and password are those of
  // Basic credentials (empty for any other kind).
  bool AuthExists = false;
  std::string AuthUsername;
  std::string AuthPassword;
  // An authentication manager of the server accepted the credentials.
  bool Authenticated = false;
  // The authentication step let the request through already (on its
  // header, before the body was read): the pipeline does not ask again.
  bool AuthChecked = false;
  bool Secure = false;  // came over TLS
  std::string PeerAddress;
  // Requested when the server stops and ends the request's connection: a
  // handler's own long wait (the login throttle's) ends then rather than
  // holding the stop. A request without a connection is never stopped.
  std::stop_token Ending;
  // Whether the client has closed its end of the request's connection, so
  // that a wait for its body's room ends then rather than holding its place
  // in line; empty for a request without a connection.
  std::function<bool()> ClientLeft;
  // Taken by the header check for a request whose body the server holds
  // for long (the XML API's); the transport keeps it until the answer is
  // written, and gives such a body at most kHTTPKeepAliveTimeoutMs in all
  // to arrive, so that a client that stalls does not hold it for ever.
  std::shared_ptr<IHTTPBodyHold> BodyHold;

  // The first header of that name (case ignored); "" when none.
  std::string Header(std::string_view name) const;
  bool HasParam(std::string_view name) const;
  // The first parameter of that name (case ignored); "" when none.
  std::string Param(std::string_view name) const;
};

struct THTTPResponseInfo {
  int Status = 200;
  std::string StatusText;  // empty: the status's standard text
  std::string ContentType;
  std::string Charset;
  std::string ContentEncoding;
  // The body as a stream (what handlers produce); without one the body is
  // ContentText (the status page, short errors).
  std::optional<std::string> ContentStream;
  std::string ContentText;
  THTTPFields CustomHeaders;
  bool CloseConnection = false;
  // Not empty: the answer challenges the client for Basic credentials of this realm.
  std::string AuthRealm;
  // The content is one of the program's own pages: the pipeline fills in
  // the placeholders it carries. Nothing else is rewritten.
  bool OwnPage = false;

  // The "Content-Type" header's value: the type, with "; charset=" when a charset is set.
  std::string ContentTypeHeader() const;
  const std::string& Body() const { return ContentStream ? *ContentStream : ContentText; }
};

// Whether text is an HTTP token (RFC 9110: one or more of the letters,
// digits and "!#$%&'*+-.^_`|~"), the only form a header's name, or a
// charset the server names, may take.
bool IsHTTPToken(std::string_view text);
// text as a header field's value: every control character but the tab
// (CR, LF and NUL among them) becomes a space, so that no value, whatever
// its source, ends its field or starts another.
std::string HTTPFieldValue(std::string_view text);

// Percent-decoding ("+" stays as it is unless plusIsSpace).
std::string HTTPDecode(std::string_view text, bool plusIsSpace);
// "a=1&b=2" into decoded pairs appended to out.
void ParseHTTPParams(std::string_view text, THTTPFields& out);
// Fills AuthExists, AuthUsername and AuthPassword from the request's
// "Authorization" header: Basic credentials are decoded from Base64, the
// text taken as UTF-8 into the current language's charset, the user before
// the first ":" and the password after it.
void ParseHTTPCredentials(THTTPRequestInfo& request);

}  // namespace qv
