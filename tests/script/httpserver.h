/*
 * Runs the socket work on one background thread that takes connections strictly one after another,
 * so a slow handler or an endless reply holds up the next client. The constructor has the port
 * and, with TLS, the certificate ready before that thread starts, so the address is usable as soon
 * as the object exists. A request whose headers arrived whole is stored under a lock and then
 * passed to the handler, both on the server's thread, while the test reads copies from its own.
 * The second server has no thread at all and leaves its connections to the kernel.
 */
#pragma once
// A small HTTP(S) server on 127.0.0.1 for tests: each connection is read as
// one request and answered by the handler, then closed. With TLS it serves a
// self-signed certificate for 127.0.0.1 made at start, whose PEM file the
// test can hand to the client as its CA.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

struct THttpTestRequest {
  std::string Method, Path;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // Names compare without regard to case and the first match wins. A missing header and one with
  // an empty value both give an empty string.
  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : Headers)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return {};
  }
};

struct THttpTestReply {
  int Status = 200;
  std::string Body{};
  std::string Location{};  // a redirect's target
  std::vector<std::pair<std::string, std::string>> Headers{};  // further header lines
  // The body is sent again and again, without a length, until the client
  // stops reading or goes away.
  bool Endless = false;
};

class THttpTestServer {
 public:
  using THandler = std::function<THttpTestReply(const THttpTestRequest&)>;

  // The handler is called on the server's thread, so state it shares with the test needs its own
  // synchronisation. MakeTls runs before the thread starts because Serve reads ctx_ without a
  // lock.
  explicit THttpTestServer(THandler handler, bool tls = false) : handler_(std::move(handler)) {
    if (tls) MakeTls();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed, so the port asked for is 0 and the system picks a free one;
    // getsockname then tells which.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~THttpTestServer() {
    // Set before the socket is shut, so that the thread also leaves an endless reply. The shutdown
    // makes a waiting accept fail, which ends Serve.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    // Only after the join, since Serve makes its sessions from this context.
    if (ctx_) SSL_CTX_free(ctx_);
    if (!certFile_.empty()) std::filesystem::remove(certFile_);
  }

  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const {
    return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The certificate's PEM file (TLS only).
  const std::string& CertFile() const { return certFile_; }
  // Returns a copy, so the caller can walk it while the server's thread goes on adding.
  std::vector<THttpTestRequest> Requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      SSL* ssl = nullptr;
      if (ctx_) {
        ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        // A failed handshake, such as from a client that rejects the certificate, costs only this
        // connection: nothing is recorded and the handler is not called.
        if (SSL_accept(ssl) <= 0) {
          SSL_free(ssl);
          close(c);
          continue;
        }
      }
      auto recvSome = [&](char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : int(recv(c, buf, n, 0)); };
      auto sendAll = [&](const std::string& s) {
        size_t at = 0;
        while (at < s.size()) {
          // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a plain send
          // to a client that has gone into an error instead of a SIGPIPE that would end the test
          // process.
          int w = ssl ? SSL_write(ssl, s.data() + at, int(s.size() - at)) : int(send(c, s.data() + at, s.size() - at, MSG_NOSIGNAL));
          if (w <= 0) return false;
          at += size_t(w);
        }
        return true;
      };
      std::string data;
      char buf[4096];
      size_t headEnd;
      // The end of the headers may arrive split over several reads, so the whole of data is
      // searched each time. A client that closes before the blank line gets no answer.
      while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        int n = recvSome(buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, size_t(n));
      }
      if (headEnd != std::string::npos) {
        THttpTestRequest r;
        std::string head = data.substr(0, headEnd);
        size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        r.Method = first.substr(0, first.find(' '));
        // The path lies between the first and the last space: in "GET /a?b HTTP/1.1" these are at
        // 3 and 8, so 8 - 3 - 1 = 4 characters are taken from position 4.
        r.Path = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
        size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (at < head.size()) {
          size_t e = head.find("\r\n", at);
          if (e == std::string::npos) e = head.size();
          std::string line = head.substr(at, e - at);
          size_t colon = line.find(':');
          // Without a colon, npos + 1 wraps to 0, which is harmless because the line is then
          // skipped.
          size_t value = line.find_first_not_of(' ', colon + 1);
          if (colon != std::string::npos)
            r.Headers.emplace_back(line.substr(0, colon), value == std::string::npos ? std::string() : line.substr(value));
          at = e + 2;
        }
        size_t length = std::strtoul(r.Header("Content-Length").c_str(), nullptr, 10);
        // The reads above may have gone past the blank line, so the body starts with what is
        // already here. Without a Content-Length, length is 0 and no more is read.
        r.Body = data.substr(headEnd + 4);
        while (r.Body.size() < length) {
          int n = recvSome(buf, sizeof buf);
          if (n <= 0) break;
          r.Body.append(buf, size_t(n));
        }
        {
          // Stored before the handler runs, so a client that has its reply can count on finding
          // its request in Requests(). The lock is released first, which lets the handler call
          // Requests() itself.
          std::lock_guard<std::mutex> g(lock_);
          requests_.push_back(r);
        }
        THttpTestReply reply = handler_(r);
        std::string out = "HTTP/1.1 " + std::to_string(reply.Status) + " X\r\nConnection: close\r\n";
        if (!reply.Location.empty()) out += "Location: " + reply.Location + "\r\n";
        for (const auto& [name, value] : reply.Headers) out += name + ": " + value + "\r\n";
        if (reply.Status != 204 && reply.Status != 304 && !reply.Endless)
          out += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n";
        out += "\r\n";
        // A HEAD reply keeps the Content-Length counted from the body but leaves the body out
        // here.
        if (r.Method != "HEAD" && reply.Status != 204) out += reply.Body;
        bool sent = sendAll(out);
        while (reply.Endless && sent && !reply.Body.empty() && !stop_) sent = sendAll(reply.Body);
      }
      if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      close(c);
    }
  }

  // A self-signed certificate for 127.0.0.1 that is its own CA.
  void MakeTls() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago, which tolerates small clock differences, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600 * 24);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // The certificate is both issuer and subject here, matching the issuer name set above.
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_key_usage, "critical,keyCertSign,digitalSignature"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signed last, because the signature covers the names, dates and extensions.
    X509_sign(cert, key, EVP_sha256());
    // With the process id this keeps the file names of several servers apart, within one process
    // and between processes.
    static std::atomic<int> counter{0};
    certFile_ = (std::filesystem::temp_directory_path() /
                 ("qv_http_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".pem"))
                    .string();
    FILE* f = std::fopen(certFile_.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    // The context holds its own references to both, so these can go.
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  THandler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Also the switch between the two modes: null means plain HTTP.
  SSL_CTX* ctx_ = nullptr;
  std::string certFile_;
  std::mutex lock_;
  std::vector<THttpTestRequest> requests_;
};

// A listening socket on 127.0.0.1 that accepts nothing: a client's
// connection is made, its request goes out and the answer never comes.
class TSilentServer {
 public:
  TSilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0) {
      socklen_t len = sizeof a;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
  }
  ~TSilentServer() { close(fd_); }
  // A copy would close the same descriptor a second time.
  TSilentServer(const TSilentServer&) = delete;
  TSilentServer& operator=(const TSilentServer&) = delete;
  // 0 when the socket could not listen.
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qv::testing
