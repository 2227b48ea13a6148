// The one translation unit that compiles the HTTP and TLS libraries
// (Boost.Beast over Boost.Asio with OpenSSL): they are header-only and heavy,
// so nothing else includes them.
#include "remote/http/httpnet.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>
#include <utility>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/object/textutils.h"
#include "base/text/version.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/taskterminate.h"

namespace qv {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using THttpRequest = http::request<http::string_body>;
using THttpResponse = http::response<http::string_body>;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

class THTTPTLSContext {
 public:
  net::ssl::context Ctx{net::ssl::context::tls_server};
};

namespace {

// The TLS library's queued errors as one text.
std::string TLSErrors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += (text.empty() ? "" : "; ") + std::string(buf);
  }
  return text;
}

// One accepted connection, served by its own thread. Its socket closes
// under Lock, and a stop shuts it down under Lock, so that the stop never
// reaches a descriptor number the system has given to something else.
struct TConnection {
  net::io_context Ioc{1};  // the socket's; never run: its thread reads and writes directly
  tcp::socket Socket{Ioc};
  std::string Peer;  // the client's address ("" when unknown)
  // Its requests' Ending: requested by Interrupt.
  std::stop_source Ending;
  platform::TMutex Lock;
  bool Closed GUARDED_BY(Lock) = false;
  bool Interrupted GUARDED_BY(Lock) = false;

  // Wakes the connection's thread from any wait on the peer (its reads end)
  // and from a handler's wait that watches the request's Ending (the login
  // throttle's), which no socket would wake.
  void Interrupt() {
    {
      platform::TLockGuard g(Lock);
      if (!Closed && Socket.is_open()) platform::ShutdownSocket(static_cast<int>(Socket.native_handle()));
      Interrupted = true;
    }
    // Outside the lock: the handlers' wake-ups take locks of their own.
    Ending.request_stop();
  }
  // An interrupted connection is reset: a client still sending a large body
  // has filled the window its reader no longer empties, and an orderly end
  // would leave it probing that closed window for minutes after the stop.
  void Close() {
    platform::TLockGuard g(Lock);
    if (Interrupted && !Closed && Socket.is_open()) platform::ResetOnClose(static_cast<int>(Socket.native_handle()));
    boost::system::error_code ignored;
    Socket.close(ignored);
    Closed = true;
  }
};

// The connection's socket as its own thread reads and writes it: a read or
// write that cannot go on at once waits for the socket, at most until the
// deadline the exchange has set (so a slow, silent or hostile peer holds
// the thread no longer than that). A thread of its own per connection makes
// the blocking wait free for the others; an I/O context's reactor and
// timers cost several more system calls a request for the same.
class TTimedSocket {
 public:
  using lowest_layer_type = tcp::socket::lowest_layer_type;
  using executor_type = tcp::socket::executor_type;
  using clock = std::chrono::steady_clock;

  explicit TTimedSocket(tcp::socket& socket) : FSocket(&socket) {}
  executor_type get_executor() { return FSocket->get_executor(); }
  lowest_layer_type& lowest_layer() { return FSocket->lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return FSocket->lowest_layer(); }

  void ExpiresAfter(std::chrono::milliseconds d) { FDeadline = clock::now() + d; }
  void ExpiresNever() { FDeadline = clock::time_point::max(); }
  // The next read of the socket waits for it first: where that read would
  // find nothing (the client's next request, after the answer just written)
  // the wait saves the system call that finds nothing.
  void WaitBeforeNextRead() { FWaitFirst = true; }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    if (FWaitFirst) {
      FWaitFirst = false;
      if (!Await(false, ec)) return 0;
    }
    return Transfer(false, ec, [&] { return FSocket->read_some(buffers, ec); });
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    return Transfer(true, ec, [&] { return FSocket->write_some(buffers, ec); });
  }
  // The throwing forms the stream concepts ask for.
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    return Throwing([&](beast::error_code& ec) { return read_some(buffers, ec); });
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    return Throwing([&](beast::error_code& ec) { return write_some(buffers, ec); });
  }

 private:
  // A read or write of the socket, done again each time the socket was not
  // ready, once it is.
  template <class Op>
  size_t Transfer(bool write, beast::error_code& ec, Op op) {
    for (;;) {
      const size_t n = op();
      if (ec != net::error::would_block && ec != net::error::try_again) return n;
      if (!Await(write, ec)) return 0;
    }
  }
  template <class Op>
  static size_t Throwing(Op op) {
    beast::error_code ec;
    const size_t n = op(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Waits until the socket can be read (written): false with
  // beast::error::timeout once the deadline has passed.
  bool Await(bool write, beast::error_code& ec) {
    const int s = static_cast<int>(FSocket->native_handle());
    for (;;) {
      int ms = -1;
      if (FDeadline != clock::time_point::max()) {
        const auto left = FDeadline - clock::now();
        if (left <= clock::duration::zero()) {
          ec = beast::error::timeout;
          return false;
        }
        // Rounded up: a wait that ends before the deadline only waits again.
        const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        ms = static_cast<int>(std::min<int64_t>(leftMs, std::numeric_limits<int>::max()));
      }
      if ((write ? platform::WaitWritable(s, ms) : platform::WaitReadable(s, ms)) == 1) {
        ec = {};
        return true;
      }
    }
  }

  tcp::socket* FSocket;
  clock::time_point FDeadline = clock::time_point::max();
  bool FWaitFirst = false;
};

using TRequestParser = http::request_parser<http::string_body>;

// The client's address as one text per client: an IPv4 address reached
// over IPv6 counts as the IPv4 one.
std::string PeerText(const tcp::socket& socket) {
  boost::system::error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return {};
  const net::ip::address a = remote.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// The request as the handlers see it, without its body (the header check
// sees it so).
THTTPRequestInfo HeaderInfo(const THttpRequest& req, bool secure, const std::string& peer) {
  THTTPRequestInfo ri;
  ri.Command = std::string(req.method_string());
  const std::string_view target = req.target();
  const size_t q = target.find('?');
  ri.Document = HTTPDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) {
    ri.Query = std::string(target.substr(q + 1));
    ParseHTTPParams(ri.Query, ri.Params);
  }
  for (const auto& f : req) ri.Headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  ParseHTTPCredentials(ri);
  ri.Secure = secure;
  ri.PeerAddress = peer;
  return ri;
}

// The body joins the request the header check let through. A body the
// server holds room for (the XML API's) is its handler's text and no form,
// whatever type the client gave it (curl's default is a form's): decoded
// into fields, a copy of it would stay with the request while it runs.
void AddBody(THTTPRequestInfo& ri, THttpRequest& req) {
  ri.Body = std::move(req.body());
  const std::string_view type = req[http::field::content_type];
  if (!ri.BodyHold && type.size() >= 33 && SameText(type.substr(0, 33), "application/x-www-form-urlencoded"))
    ParseHTTPParams(ri.Body, ri.Params);
}

THttpResponse WireResponse(THTTPResponseInfo& ro, unsigned version, bool head, bool keepAlive) {
  THttpResponse res{static_cast<http::status>(ro.Status), version};
  // Every text of the header goes through HTTPFieldValue, whatever it came
  // from (a handler, the reference data): the library writes what it is
  // given, so a line end in a value would end the field and start another.
  if (!ro.StatusText.empty()) res.reason(HTTPFieldValue(ro.StatusText));
  const std::string type = ro.ContentTypeHeader();
  if (!type.empty()) res.set(http::field::content_type, HTTPFieldValue(type));
  if (!ro.ContentEncoding.empty()) res.set(http::field::content_encoding, HTTPFieldValue(ro.ContentEncoding));
  for (const auto& [name, value] : ro.CustomHeaders)
    if (IsHTTPToken(name)) res.insert(name, HTTPFieldValue(value));
  if (!ro.AuthRealm.empty())
    res.set(http::field::www_authenticate, HTTPFieldValue("Basic realm=\"" + ro.AuthRealm + "\""));
  res.body() = ro.ContentStream ? std::move(*ro.ContentStream) : std::move(ro.ContentText);
  res.keep_alive(keepAlive && !ro.CloseConnection);
  res.prepare_payload();
  if (head) res.body().clear();  // the length stays that of the body not sent
  return res;
}

// The answer to one complete request; ri is what its header made of it.
THttpResponse Respond(THttpRequest&& req, THTTPRequestInfo&& ri, const THTTPHandler& handler) {
  const unsigned version = req.version();
  const bool head = req.method() == http::verb::head;
  const bool keepAlive = req.keep_alive();
  THTTPResponseInfo ro;
  try {
    AddBody(ri, req);
    handler(ri, ro);
  } catch (const std::exception& e) {  // the handler answers its own failures; this is the last guard
    RethrowIfTaskTerminate();
    ro = THTTPResponseInfo();
    ro.Status = 500;
    ro.ContentText = e.what();
  } catch (...) {
    RethrowIfTaskTerminate();
    ro = THTTPResponseInfo();
    ro.Status = 500;
  }
  return WireResponse(ro, version, head, keepAlive);
}

// The transport's own answers (a request it cannot read or refuses on its
// header, plain HTTP on the TLS port) carry the version header like every other.
THttpResponse ErrorResponse(http::status status, const std::string& text) {
  THttpResponse res{status, 11};
  res.set(http::field::content_type, "text/plain");
  res.set("X-Quorvel-Version", HTTPFieldValue(GetProgramVersion()));
  res.body() = text;
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

// The answer to a request that cannot be read to its end.
THttpResponse ReadErrorResponse(const beast::error_code& ec) {
  return ec == http::error::body_limit ? ErrorResponse(http::status::payload_too_large, "Request body too large")
                                       : ErrorResponse(http::status::bad_request, "Bad request: " + ec.message());
}

// A request's Transfer-Encoding, all its fields together: empty when it has
// none or the one coding this server reads, "chunked" alone; else the
// refusal. A body of any other coding has no end the server can find, and
// taking the request as bodiless would serve the body's bytes as the next
// request; a coding under "chunked" is one the server does not implement.
std::optional<THttpResponse> JudgeTransferEncoding(const THttpRequest& req) {
  std::vector<std::string> codings;
  bool present = false;
  for (const auto& field : req) {
    if (field.name() != http::field::transfer_encoding) continue;
    present = true;
    const std::string_view value = field.value();
    for (size_t pos = 0; pos <= value.size();) {
      size_t end = value.find(',', pos);
      if (end == std::string_view::npos) end = value.size();
      std::string_view item = value.substr(pos, end - pos);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) codings.emplace_back(item);
      pos = end + 1;
    }
  }
  if (!present) return std::nullopt;
  if (codings.size() == 1 && beast::iequals(codings[0], "chunked")) return std::nullopt;
  if (codings.size() > 1 && beast::iequals(codings.back(), "chunked")) {
    bool chunkedBefore = false;
    for (size_t i = 0; i + 1 < codings.size(); ++i) chunkedBefore = chunkedBefore || beast::iequals(codings[i], "chunked");
    if (!chunkedBefore)
      return ErrorResponse(http::status::not_implemented, "Transfer-Encoding not supported: only \"chunked\" is read");
  }
  return ErrorResponse(http::status::bad_request, "Bad request: Transfer-Encoding must end in \"chunked\" once");
}

// The decision on a request whose header is read, before its body: empty
// to go on (the parser then takes at most the route's body), else the
// answer that refuses it. ri is the request as its header makes it, with
// the verdict of the check.
std::optional<THttpResponse> JudgeHeader(TRequestParser& parser, const THTTPHeaderCheck& check, THTTPRequestInfo& ri) {
  THttpRequest& req = parser.get();
  // Before anything else: how long the request is decides where the next begins.
  if (std::optional<THttpResponse> refusal = JudgeTransferEncoding(req)) return refusal;
  uint64_t bodyLimit = kHTTPBodyLimit;
  if (check) {
    THTTPResponseInfo ro;
    bool pass = false;
    try {
      pass = check(ri, ro, bodyLimit);
    } catch (...) {
      RethrowIfTaskTerminate();
      ro = THTTPResponseInfo();
      ro.Status = 500;
    }
    // A refused request whose body has not come closes the connection; one
    // without a body leaves it as the client asked.
    if (!pass)
      return WireResponse(ro, req.version(), req.method() == http::verb::head, parser.is_done() && req.keep_alive());
  }
  if (parser.content_length() && *parser.content_length() > bodyLimit)
    return ErrorResponse(http::status::payload_too_large, "Request body too large");
  parser.body_limit(bodyLimit);
  return std::nullopt;
}

// Trailer fields arrive after the body, unchecked: they never become header
// fields of the request.
void DropTrailers(THttpRequest& req, size_t headerFields) {
  auto it = req.begin();
  for (size_t i = 0; i < headerFields && it != req.end(); ++i) ++it;
  while (it != req.end()) it = req.erase(it);
}

bool ConnectionEnded(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
         ec == net::error::operation_aborted || ec == net::error::connection_reset;
}

}  // namespace

THTTPCaps HTTPConnectionCaps(const THTTPLimits& limits, int64_t descriptorLimit) {
  int64_t total = std::max(1, limits.MaxConnections);
  if (descriptorLimit > 0) {
    const int64_t reserve = std::max<int64_t>(64, descriptorLimit / 4);
    total = std::min(total, (descriptorLimit - reserve) / kHTTPDescriptorsPerConnection);
  }
  THTTPCaps caps;
  caps.Connections = static_cast<int>(std::max<int64_t>(1, total));
  caps.PerAddress = std::max(1, std::min(limits.MaxPerAddress, caps.Connections / 2));
  return caps;
}

int64_t HTTPDescriptorsNeeded(int maxConnections) {
  // The reserve is a quarter of the limit: the connections may take the other three.
  const int64_t connections = int64_t(std::max(1, maxConnections)) * kHTTPDescriptorsPerConnection;
  return std::max<int64_t>(connections + 64, (connections * 4 + 2) / 3);
}

struct THTTPTransport::TState : std::enable_shared_from_this<THTTPTransport::TState> {
  THTTPHandler Handler;
  std::function<void()> Yield;
  THTTPHeaderCheck HeaderCheck;

  mutable platform::TMutex Lock;
  bool Running GUARDED_BY(Lock) = false;
  uint16_t BoundPort GUARDED_BY(Lock) = 0;
  std::shared_ptr<THTTPTLSContext> Tls GUARDED_BY(Lock);
  THTTPLimits Limits GUARDED_BY(Lock);
  THTTPCaps Caps GUARDED_BY(Lock);
  // The connections admitted (counted from admission, before their thread
  // runs) and how many of them each client address holds.
  int Admitted GUARDED_BY(Lock) = 0;
  std::map<std::string, int> PerAddress GUARDED_BY(Lock);
  std::set<std::shared_ptr<TConnection>> Live GUARDED_BY(Lock);

  // The listener: made and ended by Start and Stop, which one thread calls.
  std::unique_ptr<net::io_context> AcceptIoc;
  std::unique_ptr<tcp::acceptor> Acceptor;
  std::thread AcceptThread;

  // Reads what the client still sends after a refusal, a bounded amount for
  // a short while, so that the close does not reset the connection before
  // the client has read the answer.
  template <class Stream>
  static void Linger(Stream& stream) {
    beast::get_lowest_layer(stream).ExpiresAfter(std::chrono::seconds(2));
    char sink[4096];
    for (size_t taken = 0; taken < (1u << 20);) {
      beast::error_code ec;
      const size_t n = stream.read_some(net::buffer(sink), ec);
      if (ec) return;
      taken += n;
    }
  }

  // A request that cannot be read gets a clear answer, then the connection
  // ends (once what the client still sends is read, with linger).
  template <class Stream>
  static void RefuseUnreadable(Stream& stream, beast::error_code ec, bool linger) {
    THttpResponse res = ReadErrorResponse(ec);
    beast::get_lowest_layer(stream).ExpiresAfter(std::chrono::seconds(10));
    http::write(stream, res, ec);
    if (!ec && linger) Linger(stream);
  }

  template <class Stream>
  void Exchange(Stream& stream, beast::flat_buffer& buffer, bool secure, const std::string& peer,
                const THTTPLimits& limits, const std::stop_token& ending) {
    TTimedSocket& lowest = beast::get_lowest_layer(stream);
    for (bool first = true;; first = false) {
      TRequestParser parser;
      parser.header_limit(kHTTPHeaderLimit);
      parser.body_limit(boost::none);  // the header check sets it
      beast::error_code ec;
      if (!first) {
        // Between requests the connection may idle for the keep-alive time;
        // the next header then has its own time from its first byte. The
        // first request's time runs from the connection's start.
        if (buffer.size() == 0) {
          lowest.ExpiresAfter(std::chrono::milliseconds(kHTTPKeepAliveTimeoutMs));
          lowest.WaitBeforeNextRead();
          const size_t n = stream.read_some(buffer.prepare(kHTTPReadBufferLimit), ec);
          if (ec) return;
          buffer.commit(n);
        }
        lowest.ExpiresAfter(std::chrono::milliseconds(limits.HeaderTimeoutMs));
      }
      http::read_header(stream, buffer, parser, ec);
      if (ConnectionEnded(ec)) return;
      if (ec) {
        RefuseUnreadable(stream, ec, false);
        return;
      }
      THTTPRequestInfo ri = HeaderInfo(parser.get(), secure, peer);
      ri.Ending = ending;
      ri.ClientLeft = [fd = static_cast<int>(lowest.lowest_layer().native_handle())] {
        return platform::PeerHasLeft(fd);
      };
      if (std::optional<THttpResponse> refusal = JudgeHeader(parser, HeaderCheck, ri)) {
        const bool keep = refusal->keep_alive();
        lowest.ExpiresAfter(std::chrono::seconds(10));
        http::write(stream, *refusal, ec);
        if (ec) return;
        if (keep) continue;
        Linger(stream);
        return;
      }
      const size_t headerFields = static_cast<size_t>(std::distance(parser.get().begin(), parser.get().end()));
      parser.eager(true);
      if (!parser.is_done() && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        // The client waits for a word before it sends the body.
        http::response<http::empty_body> go{http::status::continue_, parser.get().version()};
        lowest.ExpiresAfter(std::chrono::seconds(10));
        http::write(stream, go, ec);
        if (ec) return;
      }
      // The body: the keep-alive time for each piece, so that a long upload
      // goes on while it moves. A body the server holds room for has that
      // time in all: a client that stalls gives the room back then.
      const auto bodyEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHTTPKeepAliveTimeoutMs);
      const bool growing = ri.BodyHold && !parser.content_length();
      while (!parser.is_done()) {
        auto piece = std::chrono::milliseconds(kHTTPKeepAliveTimeoutMs);
        if (ri.BodyHold)
          piece = std::min(piece, std::chrono::ceil<std::chrono::milliseconds>(bodyEnd - std::chrono::steady_clock::now()));
        if (piece.count() <= 0) return;
        lowest.ExpiresAfter(piece);
        http::read_some(stream, buffer, parser, ec);
        if (ConnectionEnded(ec)) return;
        if (ec) {
          RefuseUnreadable(stream, ec, true);
          return;
        }
        // A body of no announced length takes its room as it comes.
        THTTPResponseInfo ro;
        if (growing && !ri.BodyHold->BodyGrows(parser.get().body().size(), ro)) {
          THttpResponse res = WireResponse(ro, parser.get().version(), false, false);
          lowest.ExpiresAfter(std::chrono::seconds(10));
          http::write(stream, res, ec);
          if (!ec) Linger(stream);
          return;
        }
      }
      DropTrailers(parser.get(), headerFields);
      // The handler may wait long (the task thread, the cash server): no deadline while it runs.
      lowest.ExpiresNever();
      THttpResponse res = Respond(parser.release(), std::move(ri), Handler);
      const bool keep = res.keep_alive();
      lowest.ExpiresAfter(std::chrono::milliseconds(kHTTPKeepAliveTimeoutMs));
      http::write(stream, res, ec);
      if (ec || !keep) return;
    }
  }

  // A client that speaks plain HTTP on the TLS port: its header is read (so
  // that the answer is not lost to a reset) and answered 400.
  static void RefusePlain(TTimedSocket& stream, tcp::socket& socket, beast::flat_buffer& buffer) {
    TRequestParser parser;
    parser.header_limit(kHTTPHeaderLimit);
    beast::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    THttpResponse res = ErrorResponse(http::status::bad_request, kHTTPSRequiredText);
    stream.ExpiresAfter(std::chrono::seconds(10));
    http::write(stream, res, ec);
    if (ec) return;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    Linger(stream);
  }

  // Serves the connection on the calling thread (its own) until it ends.
  void Serve(tcp::socket& socket, const std::shared_ptr<THTTPTLSContext>& tls, const std::string& peer,
             const THTTPLimits& limits, const std::stop_token& ending) {
    boost::system::error_code ec;
    socket.non_blocking(true, ec);  // the waits are TTimedSocket's, bounded
    if (ec) return;
    TTimedSocket plain(socket);
    beast::flat_buffer buffer(kHTTPReadBufferLimit);
    // A new connection has the header time for its handshake and first header together.
    plain.ExpiresAfter(std::chrono::milliseconds(limits.HeaderTimeoutMs));
    if (!tls) {
      Exchange(plain, buffer, false, peer, limits, ending);
      socket.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    const bool isTLS = beast::detect_ssl(plain, buffer, ec);
    if (ec) return;
    if (!isTLS) {
      RefusePlain(plain, socket, buffer);
      return;
    }
    beast::ssl_stream<TTimedSocket> secure(plain, tls->Ctx);
    // The bytes read so far are the client's hello, all it sends before the
    // server's answer.
    secure.handshake(net::ssl::stream_base::server, buffer.data(), ec);
    if (ec) return;
    buffer.consume(buffer.size());
    Exchange(secure, buffer, true, peer, limits, ending);
    beast::get_lowest_layer(secure).ExpiresAfter(std::chrono::seconds(5));
    secure.shutdown(ec);
  }

  // Counts a connection of peer in; false (nothing counted) when the
  // transport no longer runs or a cap is reached.
  bool Admit(const std::string& peer, std::shared_ptr<THTTPTLSContext>& tls, THTTPLimits& limits) {
    platform::TLockGuard g(Lock);
    if (!Running || Admitted >= Caps.Connections) return false;
    int& mine = PerAddress[peer];
    if (mine >= Caps.PerAddress) return false;
    ++mine;
    ++Admitted;
    tls = Tls;
    limits = Limits;
    return true;
  }

  void Leave(const std::string& peer, const std::shared_ptr<TConnection>& c) {
    platform::TLockGuard g(Lock);
    if (c) Live.erase(c);
    --Admitted;
    auto it = PerAddress.find(peer);
    if (it != PerAddress.end() && --it->second <= 0) PerAddress.erase(it);
  }

  // Gives an admitted connection its thread; false (the connection closed,
  // its count given back) when the transport stopped meanwhile or no thread
  // is to be had.
  bool Launch(const std::shared_ptr<TConnection>& c, std::shared_ptr<THTTPTLSContext> tls, THTTPLimits limits) {
    // An answer leaves in several TLS records; with Nagle's rule its last
    // short segment would wait for the ACK of the one before, which the
    // client may hold back for its delayed-ACK time (40 ms on Linux).
    boost::system::error_code nec;
    c->Socket.set_option(tcp::no_delay(true), nec);
    bool running;
    {
      platform::TLockGuard g(Lock);
      running = Running;
      if (running) Live.insert(c);
    }
    if (!running) {
      Leave(c->Peer, nullptr);
      return false;
    }
    auto self = shared_from_this();
    try {
      std::thread([self, c, tls, limits] {
        try {
          self->Serve(c->Socket, tls, c->Peer, limits, c->Ending.get_token());
        } catch (...) {  // catch-all: no throw
        }
        c->Close();
        self->Leave(c->Peer, c);
      }).detach();
    } catch (const std::system_error&) {  // no thread for it: the connection ends at once
      Leave(c->Peer, c);
      return false;
    }
    return true;
  }

  // A connection the listener accepted: admitted or closed at once. Its I/O
  // context (three more descriptors) is made only for an admitted one.
  void Take(tcp::socket socket) {
    boost::system::error_code lec;
    const tcp::endpoint local = socket.local_endpoint(lec);
    if (lec) return;  // gone already; the socket closes here
    const std::string peer = PeerText(socket);
    std::shared_ptr<THTTPTLSContext> tls;
    THTTPLimits limits;
    if (!Admit(peer, tls, limits)) return;  // beyond a cap: the socket closes here
    const auto protocol = local.protocol();
    std::shared_ptr<TConnection> c;
    try {
      c = std::make_shared<TConnection>();
      boost::system::error_code ec;
      const int fd = socket.release(ec);
      if (ec) throw boost::system::system_error(ec);
      c->Socket.assign(protocol, fd, ec);
      if (ec) {
        platform::CloseSocket(fd);
        throw boost::system::system_error(ec);
      }
    } catch (const std::exception&) {  // out of descriptors or memory: this one goes unserved
      Leave(peer, nullptr);
      return;
    }
    c->Peer = peer;
    Launch(c, std::move(tls), limits);
  }

  // Accepts until the listener closes. No failure ends it: when the process
  // is out of descriptors the connection waits in the queue a moment.
  net::awaitable<void> AcceptLoop() {
    for (;;) {
      bool pause = false;
      try {
        tcp::socket socket(*AcceptIoc);
        auto [ec] = co_await Acceptor->async_accept(socket, kTuple);
        if (!Acceptor->is_open()) co_return;
        if (ec)
          pause = ec != net::error::connection_aborted;
        else
          Take(std::move(socket));
      } catch (const std::exception&) {
        pause = true;
      }
      if (!pause) continue;
      if (!Acceptor->is_open()) co_return;
      net::steady_timer wait(*AcceptIoc, std::chrono::milliseconds(100));
      co_await wait.async_wait(kTuple);
    }
  }
};

std::shared_ptr<THTTPTLSContext> MakeHTTPTLSContext(const THTTPTLSParams& params) {
  ERR_clear_error();
  auto tls = std::make_shared<THTTPTLSContext>();
  SSL_CTX* ctx = tls->Ctx.native_handle();
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (params.MinVersion < TLS1_2_VERSION) {
    // The library offers TLS 1.0 and 1.1 only at the lowest security level.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  } else {
    // A recorded session stays secret once the key leaks (no RSA key
    // exchange), and no CBC padding oracle (no CBC suites).
    if (SSL_CTX_set_cipher_list(ctx, kHTTPTLS12Ciphers) != 1)
      throw EHTTPTLSSetup("TLS 1.2 cipher suites refused: " + TLSErrors());
    SSL_CTX_set_dh_auto(ctx, 1);
  }
  if (SSL_CTX_set_min_proto_version(ctx, params.MinVersion) != 1 ||
      (params.MaxVersion != 0 && SSL_CTX_set_max_proto_version(ctx, params.MaxVersion) != 1))
    throw EHTTPTLSSetup("TLS versions refused: " + TLSErrors());
  const std::string phrase = params.PassPhrase;
  tls->Ctx.set_password_callback([phrase](std::size_t, net::ssl::context::password_purpose) { return phrase; });
  boost::system::error_code ec;
  tls->Ctx.use_certificate_chain_file(params.KeyFile, ec);
  if (ec) throw EHTTPTLSSetup("No certificate in \"" + params.KeyFile + "\": " + ec.message());
  tls->Ctx.use_private_key_file(params.KeyFile, net::ssl::context::pem, ec);
  if (ec) throw EHTTPTLSSetup("No private key in \"" + params.KeyFile + "\": " + ec.message());
  if (SSL_CTX_check_private_key(ctx) != 1)
    throw EHTTPTLSSetup("The key and the certificate of \"" + params.KeyFile + "\" do not belong together");
  return tls;
}

THTTPTransport::THTTPTransport(THTTPHandler handler, std::function<void()> yield, THTTPHeaderCheck headerCheck)
    : FState(std::make_shared<TState>()) {
  FState->Handler = std::move(handler);
  FState->Yield = std::move(yield);
  FState->HeaderCheck = std::move(headerCheck);
}

void THTTPTransport::SetLimits(const THTTPLimits& limits) {
  platform::TLockGuard g(FState->Lock);
  FState->Limits = limits;
}

THTTPCaps THTTPTransport::Caps() const {
  platform::TLockGuard g(FState->Lock);
  return FState->Caps;
}

THTTPTransport::~THTTPTransport() { Stop(); }

void THTTPTransport::Start(const std::string& address, uint16_t port, std::shared_ptr<THTTPTLSContext> tls) {
  Stop();
  auto ioc = std::make_unique<net::io_context>(1);
  auto acceptor = std::make_unique<tcp::acceptor>(*ioc);
  boost::system::error_code ec;
  const net::ip::address ip = net::ip::make_address(address.empty() ? "0.0.0.0" : address, ec);
  if (ec) throw EHTTPCouldNotBind("Could not bind socket: bad address \"" + address + "\"");
  const tcp::endpoint endpoint(ip, port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw EHTTPCouldNotBind("Could not bind socket: " + ec.message());
  const uint16_t bound = acceptor->local_endpoint(ec).port();
  {
    platform::TLockGuard g(FState->Lock);
    FState->Running = true;
    FState->BoundPort = bound;
    FState->Tls = std::move(tls);
    FState->Caps = HTTPConnectionCaps(FState->Limits, platform::OpenFileLimit());
  }
  FState->AcceptIoc = std::move(ioc);
  FState->Acceptor = std::move(acceptor);
  net::co_spawn(*FState->AcceptIoc, FState->AcceptLoop(), net::detached);
  net::io_context* run = FState->AcceptIoc.get();
  TState* state = FState.get();
  FState->AcceptThread = std::thread([run, state] {
    // The loop lets no failure out; should one escape all the same, the
    // listener goes on accepting as long as it is open.
    for (;;) {
      try {
        run->run();
        return;
      } catch (...) {  // catch-all: no throw
      }
      if (!state->Acceptor->is_open()) return;
      run->restart();
      net::co_spawn(*run, state->AcceptLoop(), net::detached);
    }
  });
}

void THTTPTransport::Stop() {
  std::set<std::shared_ptr<TConnection>> live;
  {
    platform::TLockGuard g(FState->Lock);
    FState->Running = false;
    FState->BoundPort = 0;
    live = FState->Live;
  }
  if (FState->AcceptIoc) {
    tcp::acceptor* acceptor = FState->Acceptor.get();
    net::post(*FState->AcceptIoc, [acceptor] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
    if (FState->AcceptThread.joinable()) FState->AcceptThread.join();
    FState->Acceptor.reset();
    FState->AcceptIoc.reset();
  }
  for (const auto& c : live) c->Interrupt();
  live.clear();
  // A connection inside its handler may wait for the task thread, which may
  // be this one: let it run while waiting. The wait is a part of the
  // program's stop, which has its bound: a connection still in its handler
  // after it runs on (its thread holds the transport's state) and is logged.
  const int64_t deadline = platform::RealNowMs() + kStopConnectionsWaitMs;
  while (ConnectionCount() > 0 && platform::RealNowMs() < deadline) {
    if (FState->Yield) FState->Yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (const int left = ConnectionCount(); left > 0) {
    const std::string what = std::to_string(left) + " HTTP connection(s) still in their handlers";
    LogMessage(kLogAreaGeneral, "The HTTP server stopped after " + std::to_string(kStopConnectionsWaitMs) +
                                    " ms with " + what);
    platform::NoteLeftRunning(what);
  }
}

bool THTTPTransport::Active() const {
  platform::TLockGuard g(FState->Lock);
  return FState->Running;
}

uint16_t THTTPTransport::Port() const {
  platform::TLockGuard g(FState->Lock);
  return FState->BoundPort;
}

int THTTPTransport::ConnectionCount() const {
  platform::TLockGuard g(FState->Lock);
  return FState->Admitted;
}

bool THTTPTransport::AdoptConnection(int fd) {
  std::shared_ptr<TConnection> c;
  try {
    c = std::make_shared<TConnection>();
  } catch (const std::exception&) {
    platform::CloseSocket(fd);  // the descriptor is ours from the call on
    return false;
  }
  boost::system::error_code ec;
  c->Socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    platform::CloseSocket(fd);
    return false;
  }
  c->Peer = PeerText(c->Socket);
  std::shared_ptr<THTTPTLSContext> tls;
  THTTPLimits limits;
  if (!FState->Admit(c->Peer, tls, limits)) return false;  // the socket closes with c
  return FState->Launch(c, std::move(tls), limits);
}

std::string ProcessRawHTTPRequest(std::string_view raw, const THTTPHandler& handler,
                                  const THTTPHeaderCheck& headerCheck) {
  TRequestParser parser;
  parser.header_limit(kHTTPHeaderLimit);
  parser.body_limit(boost::none);  // the header check sets it
  beast::error_code ec;
  std::optional<THTTPRequestInfo> ri;
  size_t headerFields = 0;
  auto wire = [](const THttpResponse& res) {
    std::ostringstream out;
    out << res;
    return out.str();
  };
  while (!raw.empty() && !parser.is_done()) {
    const size_t used = parser.put(net::buffer(raw.data(), raw.size()), ec);
    if (ec == http::error::need_more) ec = {};
    if (ec) break;
    raw.remove_prefix(used);
    if (parser.is_header_done() && !ri) {
      ri = HeaderInfo(parser.get(), false, "");
      if (std::optional<THttpResponse> refusal = JudgeHeader(parser, headerCheck, *ri)) return wire(*refusal);
      headerFields = static_cast<size_t>(std::distance(parser.get().begin(), parser.get().end()));
    } else if (used == 0) {
      break;
    }
  }
  if (ec || !parser.is_done() || !ri) return {};
  DropTrailers(parser.get(), headerFields);
  return wire(Respond(parser.release(), std::move(*ri), handler));
}

}  // namespace qv
