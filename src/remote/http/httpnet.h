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
// certificate, the versions offered.
struct THTTPTLSParams {
  std::string KeyFile;
  std::string PassPhrase;
  // 0x0301 TLS 1.0 .. 0x0304 TLS 1.3; MaxVersion 0: no upper bound.
  int MinVersion = 0x0303;
  int MaxVersion = 0;
};
// An opaque TLS context (shared by every connection of a server).
class THTTPTLSContext;
// Loads the key file; raises EHTTPTLSSetup.
std::shared_ptr<THTTPTLSContext> MakeHTTPTLSContext(const THTTPTLSParams& params);

// Handles one request; runs on the connection's thread.
using THTTPHandler = std::function<void(THTTPRequestInfo& request, THTTPResponseInfo& response)>;

class THTTPTransport {
 public:
  struct TState;

  // handler is called for every request; yield is called while Stop waits
  // for connections that are still busy with a request (the program lets its
  // other tasks run there, so that a request waiting for the task thread can
  // finish).
  THTTPTransport(THTTPHandler handler, std::function<void()> yield);
  ~THTTPTransport();
  THTTPTransport(const THTTPTransport&) = delete;
  THTTPTransport& operator=(const THTTPTransport&) = delete;

  // Binds address:port and starts accepting; tls nullptr: plain HTTP.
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

 private:
  std::shared_ptr<TState> FState;
};

// Read time-out of an idle keep-alive connection.
constexpr int kHTTPKeepAliveTimeoutMs = 65000;
// The largest request body taken (bigger ones are answered 413).
constexpr uint64_t kHTTPBodyLimit = 64ull << 20;

// One request's bytes through the same parsing, handler and writing as a
// connection's, without a socket: the raw answer ("" when the bytes hold no
// complete request). For the fuzz target and tests of the wire form.
std::string ProcessRawHTTPRequest(std::string_view raw, const THTTPHandler& handler);

}  // namespace qv
