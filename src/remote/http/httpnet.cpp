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
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "base/object/textutils.h"
#include "platform/clock.h"
#include "platform/mutex.h"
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

// One accepted connection: its own I/O context, run by its own thread.
struct TConnection {
  net::io_context Ioc{1};
  tcp::socket Socket{Ioc};
};

// The request as the handlers see it.
THTTPRequestInfo RequestInfo(THttpRequest& req, bool secure, const std::string& peer) {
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
  ri.Body = std::move(req.body());
  const std::string_view type = req[http::field::content_type];
  if (type.size() >= 33 && SameText(type.substr(0, 33), "application/x-www-form-urlencoded"))
    ParseHTTPParams(ri.Body, ri.Params);
  ParseHTTPCredentials(ri);
  ri.Secure = secure;
  ri.PeerAddress = peer;
  return ri;
}

THttpResponse WireResponse(THTTPResponseInfo& ro, unsigned version, bool head, bool keepAlive) {
  THttpResponse res{static_cast<http::status>(ro.Status), version};
  if (!ro.StatusText.empty()) res.reason(ro.StatusText);
  const std::string type = ro.ContentTypeHeader();
  if (!type.empty()) res.set(http::field::content_type, type);
  if (!ro.ContentEncoding.empty()) res.set(http::field::content_encoding, ro.ContentEncoding);
  for (const auto& [name, value] : ro.CustomHeaders) res.insert(name, value);
  if (!ro.AuthRealm.empty()) res.set(http::field::www_authenticate, "Basic realm=\"" + ro.AuthRealm + "\"");
  res.body() = ro.ContentStream ? std::move(*ro.ContentStream) : std::move(ro.ContentText);
  res.keep_alive(keepAlive && !ro.CloseConnection);
  res.prepare_payload();
  if (head) res.body().clear();  // the length stays that of the body not sent
  return res;
}

// The answer to one parsed request.
THttpResponse Respond(THttpRequest&& req, const THTTPHandler& handler, bool secure, const std::string& peer) {
  const unsigned version = req.version();
  const bool head = req.method() == http::verb::head;
  const bool keepAlive = req.keep_alive();
  THTTPResponseInfo ro;
  try {
    THTTPRequestInfo ri = RequestInfo(req, secure, peer);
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

THttpResponse ErrorResponse(http::status status, const std::string& text) {
  THttpResponse res{status, 11};
  res.set(http::field::content_type, "text/plain");
  res.body() = text;
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

}  // namespace

struct THTTPTransport::TState : std::enable_shared_from_this<THTTPTransport::TState> {
  THTTPHandler Handler;
  std::function<void()> Yield;

  mutable platform::TMutex Lock;
  bool Running GUARDED_BY(Lock) = false;
  uint16_t BoundPort GUARDED_BY(Lock) = 0;
  std::shared_ptr<THTTPTLSContext> Tls GUARDED_BY(Lock);
  std::set<std::shared_ptr<TConnection>> Live GUARDED_BY(Lock);

  // The listener: made and ended by Start and Stop, which one thread calls.
  std::unique_ptr<net::io_context> AcceptIoc;
  std::unique_ptr<tcp::acceptor> Acceptor;
  std::thread AcceptThread;

  template <class Stream>
  net::awaitable<void> Exchange(Stream& stream, bool secure, std::string peer) {
    auto& lowest = beast::get_lowest_layer(stream);
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kHTTPBodyLimit);
      lowest.expires_after(std::chrono::milliseconds(kHTTPKeepAliveTimeoutMs));
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
      if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
          ec == net::error::operation_aborted || ec == net::error::connection_reset)
        co_return;
      if (ec) {
        // A request that cannot be read gets a clear answer, then the connection ends.
        THttpResponse res = ec == http::error::body_limit
                                ? ErrorResponse(http::status::payload_too_large, "Request body too large")
                                : ErrorResponse(http::status::bad_request, "Bad request: " + ec.message());
        lowest.expires_after(std::chrono::seconds(10));
        co_await http::async_write(stream, res, kTuple);
        co_return;
      }
      // The handler may wait long (the task thread, the cash server): no deadline while it runs.
      lowest.expires_never();
      THttpResponse res = Respond(parser.release(), Handler, secure, peer);
      const bool keep = res.keep_alive();
      lowest.expires_after(std::chrono::milliseconds(kHTTPKeepAliveTimeoutMs));
      auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
      if (wec || !keep) co_return;
    }
  }

  // Takes the socket itself, not its connection: the coroutine lives in the
  // connection's I/O context and must not keep that alive.
  net::awaitable<void> Serve(tcp::socket socket, std::shared_ptr<THTTPTLSContext> tls) {
    std::string peer;
    boost::system::error_code pec;
    const tcp::endpoint remote = socket.remote_endpoint(pec);
    if (!pec) peer = remote.address().to_string();
    beast::tcp_stream stream(std::move(socket));
    if (!tls) {
      co_await Exchange(stream, false, peer);
      boost::system::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), tls->Ctx);
    beast::get_lowest_layer(secure).expires_after(std::chrono::milliseconds(kHTTPKeepAliveTimeoutMs));
    auto [hec] = co_await secure.async_handshake(net::ssl::stream_base::server, kTuple);
    if (hec) co_return;
    co_await Exchange(secure, true, peer);
    beast::get_lowest_layer(secure).expires_after(std::chrono::seconds(5));
    co_await secure.async_shutdown(kTuple);
  }

  // Gives the connection its thread; false when the transport no longer runs.
  bool Launch(const std::shared_ptr<TConnection>& c) {
    std::shared_ptr<THTTPTLSContext> tls;
    {
      platform::TLockGuard g(Lock);
      if (!Running) return false;
      Live.insert(c);
      tls = Tls;
    }
    auto self = shared_from_this();
    try {
      std::thread([self, c, tls] {
        try {
          net::co_spawn(c->Ioc, self->Serve(std::move(c->Socket), tls), net::detached);
          c->Ioc.run();
        } catch (...) {  // catch-all: no throw
        }
        platform::TLockGuard g(self->Lock);
        self->Live.erase(c);
      }).detach();
    } catch (const std::system_error&) {  // no thread for it: the connection ends at once
      platform::TLockGuard g(Lock);
      Live.erase(c);
      return false;
    }
    return true;
  }

  net::awaitable<void> AcceptLoop() {
    for (;;) {
      auto c = std::make_shared<TConnection>();
      auto [ec] = co_await Acceptor->async_accept(c->Socket, kTuple);
      if (ec == net::error::operation_aborted || !Acceptor->is_open()) co_return;
      if (ec) {
        // Out of descriptors or a connection gone before it was taken: breathe, then go on.
        net::steady_timer pause(*AcceptIoc, std::chrono::milliseconds(50));
        co_await pause.async_wait(kTuple);
        continue;
      }
      Launch(c);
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

THTTPTransport::THTTPTransport(THTTPHandler handler, std::function<void()> yield)
    : FState(std::make_shared<TState>()) {
  FState->Handler = std::move(handler);
  FState->Yield = std::move(yield);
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
  }
  FState->AcceptIoc = std::move(ioc);
  FState->Acceptor = std::move(acceptor);
  net::co_spawn(*FState->AcceptIoc, FState->AcceptLoop(), net::detached);
  net::io_context* run = FState->AcceptIoc.get();
  FState->AcceptThread = std::thread([run] {
    try {
      run->run();
    } catch (...) {  // catch-all: no throw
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
  for (const auto& c : live) c->Ioc.stop();
  live.clear();
  // A connection inside its handler may wait for the task thread, which may
  // be this one: let it run while waiting.
  const int64_t deadline = platform::RealNowMs() + 10000;
  while (ConnectionCount() > 0 && platform::RealNowMs() < deadline) {
    if (FState->Yield) FState->Yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  return static_cast<int>(FState->Live.size());
}

bool THTTPTransport::AdoptConnection(int fd) {
  auto c = std::make_shared<TConnection>();
  boost::system::error_code ec;
  c->Socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    platform::CloseSocket(fd);  // the descriptor is ours from the call on
    return false;
  }
  return FState->Launch(c);
}

std::string ProcessRawHTTPRequest(std::string_view raw, const THTTPHandler& handler) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(kHTTPBodyLimit);
  parser.eager(true);
  beast::error_code ec;
  while (!raw.empty() && !parser.is_done()) {
    const size_t used = parser.put(net::buffer(raw.data(), raw.size()), ec);
    if (ec == http::error::need_more) ec = {};
    if (ec || used == 0) break;
    raw.remove_prefix(used);
  }
  if (ec || !parser.is_done()) return {};
  THttpResponse res = Respond(parser.release(), handler, false, "");
  std::ostringstream out;
  out << res;
  return out.str();
}

}  // namespace qv
