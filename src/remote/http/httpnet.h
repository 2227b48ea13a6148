#pragma once
// The HTTP(S) transport: a listening socket, one thread per connection
// (keep-alive, optional TLS), each request parsed into a THTTPRequestInfo,
// handed to the handler and its THTTPResponseInfo written back. The only
// part of the program that sees the HTTP and TLS libraries: everything else
// speaks the two records of httptypes.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "remote/http/httptypes.h"

namespace qv {

// The listening socket cannot be bound (address in use, no such address).
class EHTTPCouldNotBind : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The TLS set-up failed (key file unreadable, wrong pass phrase, the library refused).
class EHTTPTLSSetup : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The TLS of a server: one key file holding the private key and its
// certificate, the versions offered. Under TLS 1.2 only suites with forward
// secrecy and authenticated encryption are offered (ECDHE or DHE with
// AES-GCM or ChaCha20-Poly1305, kHTTPTLS12Ciphers); a minimum below TLS 1.2
// offers every suite the library has, as the old versions have no other.
// TLS 1.3 keeps the library's suites, all of that kind.
struct THTTPTLSParams {
  std::string KeyFile;
  std::string PassPhrase;
  // 0x0301 TLS 1.0 .. 0x0304 TLS 1.3; MaxVersion 0: no upper bound.
  int MinVersion = 0x0303;
  int MaxVersion = 0;
};
inline constexpr char kHTTPTLS12Ciphers[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305:DHE-RSA-AES128-GCM-SHA256";
// An opaque TLS context (shared by every connection of a server).
class THTTPTLSContext;
// Loads the key file; raises EHTTPTLSSetup.
std::shared_ptr<THTTPTLSContext> MakeHTTPTLSContext(const THTTPTLSParams& params);

// Handles one request; runs on the connection's thread.
using THTTPHandler = std::function<void(THTTPRequestInfo& request, THTTPResponseInfo& response)>;
// Judges a request on its header alone, before a byte of its body is read
// (request.Body is empty): false refuses it, the response saying how, and
// the body is never read. bodyLimit comes in as kHTTPBodyLimit and may be
// lowered: a longer body is answered 413, again before it is read.
using THTTPHeaderCheck =
    std::function<bool(THTTPRequestInfo& request, THTTPResponseInfo& response, uint64_t& bodyLimit)>;

// Read time-out of an idle keep-alive connection.
constexpr int kHTTPKeepAliveTimeoutMs = 65000;
// How long a stop of the transport waits for connections inside their
// handlers (a part of the program's stop, which has its bound).
constexpr int kStopConnectionsWaitMs = 2000;
// The largest request body taken (bigger ones are answered 413).
constexpr uint64_t kHTTPBodyLimit = 64ull << 20;
// The largest request header (the request line and every field).
constexpr uint32_t kHTTPHeaderLimit = 8 << 10;
// What the reader holds at once besides a body: a request's header, a
// chunk's size line with its extensions, the trailers. A longer one ends the
// connection with 400 before it can grow.
constexpr size_t kHTTPReadBufferLimit = 32 << 10;
// Descriptors one connection holds: its socket and the three of its own I/O
// context (the poller, its wake-up event and its timer).
constexpr int kHTTPDescriptorsPerConnection = 4;

// The limits of a server's connections (settings of [Config]).
struct THTTPLimits {
  // HttpMaxConnections: connections served at once.
  int MaxConnections = 256;
  // HttpMaxConnectionsPerAddress: connections of one client address at once.
  int MaxPerAddress = 32;
  // HttpHeaderTimeout (seconds there): from a new connection (its TLS
  // handshake included), or from the first byte of a later request, to the
  // end of the request's header.
  int HeaderTimeoutMs = 20000;
};
// The caps in force: the configured ones, the total lowered so that the
// connections leave a quarter of the descriptor limit (at least 64) to the
// rest of the program, the per-address one never above half the total.
struct THTTPCaps {
  int Connections = 0;
  int PerAddress = 0;
};
// descriptorLimit 0: no limit.
THTTPCaps HTTPConnectionCaps(const THTTPLimits& limits, int64_t descriptorLimit);
// The descriptor limit under which maxConnections are not lowered.
int64_t HTTPDescriptorsNeeded(int maxConnections);

class THTTPTransport {
 public:
  struct TState;

  // handler is called for every request; yield is called while Stop waits
  // for connections that are still busy with a request (the program lets its
  // other tasks run there, so that a request waiting for the task thread can
  // finish); headerCheck (may be empty) judges each request on its header.
  THTTPTransport(THTTPHandler handler, std::function<void()> yield, THTTPHeaderCheck headerCheck = {});
  ~THTTPTransport();
  THTTPTransport(const THTTPTransport&) = delete;
  THTTPTransport& operator=(const THTTPTransport&) = delete;

  // The limits the next Start puts in force.
  void SetLimits(const THTTPLimits& limits);
  // Binds address:port and starts accepting; tls nullptr: plain HTTP. A
  // connection beyond the caps (HTTPConnectionCaps of the limits and the
  // process's descriptor limit) is closed as soon as it is accepted. On the
  // TLS port a client that speaks plain HTTP is answered 400.
  // Raises EHTTPCouldNotBind.
  void Start(const std::string& address, uint16_t port, std::shared_ptr<THTTPTLSContext> tls);
  // Stops accepting, ends every connection and waits (bounded) for their
  // threads; a connection still inside its handler then finishes on its own.
  void Stop();
  bool Active() const;
  // The port bound (0 while inactive).
  uint16_t Port() const;
  // Serves a connection that was accepted elsewhere (the descriptor becomes
  // the transport's); false when the transport is inactive.
  bool AdoptConnection(int fd);
  // Connections open now.
  int ConnectionCount() const;
  // The caps in force since the last Start.
  THTTPCaps Caps() const;

 private:
  std::shared_ptr<TState> FState;
};

// The answer on the TLS port to a client that speaks plain HTTP (status 400).
constexpr char kHTTPSRequiredText[] = "HTTPS is required: this port speaks TLS only, use an https:// address";

// One request's bytes through the same parsing, header check, handler and
// writing as a connection's, without a socket: the raw answer ("" when the
// bytes hold no complete request and the header check refused nothing).
// For the fuzz target and tests of the wire form.
std::string ProcessRawHTTPRequest(std::string_view raw, const THTTPHandler& handler,
                                  const THTTPHeaderCheck& headerCheck = {});

}  // namespace qv
