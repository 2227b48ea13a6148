#pragma once
// A bare HTTP/1.1 client for the server's tests: it sends the bytes it is
// given and reads one answer as it comes (status line, headers, a body of
// Content-Length bytes, or up to the end), so that a test sees exactly what
// the server wrote, keep-alive and closing included.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "base/object/textutils.h"

namespace qv::httptest {

struct TReply {
  int Status = 0;  // 0: no answer
  std::string Reason;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : Headers)
      if (SameText(n, name)) return v;
    return {};
  }
};

inline sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A listening socket that holds a port.
class TPortHolder {
 public:
  explicit TPortHolder(int port) {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port);
    Bound = bind(Fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && listen(Fd, 1) == 0;
  }
  ~TPortHolder() { Release(); }
  void Release() {
    if (Fd >= 0) close(Fd);
    Fd = -1;
  }
  int Fd = -1;
  bool Bound = false;
};

class TClientConn {
 public:
  // from: the client's own address (another of 127.0.0.0/8 is another client).
  explicit TClientConn(int port, const char* from = nullptr) {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
      sockaddr_in own{};
      own.sin_family = AF_INET;
      inet_pton(AF_INET, from, &own.sin_addr);
      bind(Fd, reinterpret_cast<const sockaddr*>(&own), sizeof own);
    }
    const sockaddr_in a = Loopback(port);
    if (connect(Fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      close(Fd);
      Fd = -1;
    }
  }
  ~TClientConn() {
    if (Fd >= 0) close(Fd);
  }
  TClientConn(const TClientConn&) = delete;
  TClientConn& operator=(const TClientConn&) = delete;
  bool Connected() const { return Fd >= 0; }

  // Sends raw and reads one answer (waiting up to ms for each piece).
  TReply Exchange(const std::string& raw, int ms = 10000) {
    if (Fd < 0) return {};
    size_t sent = 0;
    while (sent < raw.size()) {
      ssize_t n = send(Fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return {};
      sent += static_cast<size_t>(n);
    }
    return Read(ms, raw.rfind("HEAD ", 0) == 0);
  }

  // Sends raw without waiting for an answer; false when it cannot.
  bool Send(const std::string& raw) {
    for (size_t sent = 0; sent < raw.size();) {
      const ssize_t n = Fd < 0 ? -1 : send(Fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads one answer to what was sent.
  TReply Receive(int ms = 10000) { return Read(ms, false); }

  // Whether the server closed the connection within ms.
  bool ClosedByPeer(int ms = 5000) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    return recv(Fd, &c, 1, MSG_PEEK) <= 0;
  }

 private:
  bool Fill(int ms) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[16384];
    ssize_t n = recv(Fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    FIn.append(buf, static_cast<size_t>(n));
    return true;
  }

  TReply Read(int ms, bool head) {
    TReply r;
    size_t end;
    while ((end = FIn.find("\r\n\r\n")) == std::string::npos)
      if (!Fill(ms)) return r;
    const std::string head_ = FIn.substr(0, end);
    FIn.erase(0, end + 4);
    size_t lineEnd = head_.find("\r\n");
    const std::string status = head_.substr(0, lineEnd);
    const size_t sp = status.find(' ');
    r.Status = std::stoi(status.substr(sp + 1, 3));
    r.Reason = status.size() > sp + 5 ? status.substr(sp + 5) : "";
    while (lineEnd != std::string::npos) {
      const size_t next = head_.find("\r\n", lineEnd + 2);
      const std::string line = head_.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos)
        r.Headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
      lineEnd = next;
    }
    const std::string length = r.Header("Content-Length");
    if (head) return r;
    if (!length.empty()) {
      const size_t n = std::stoul(length);
      while (FIn.size() < n)
        if (!Fill(ms)) break;
      r.Body = FIn.substr(0, n);
      FIn.erase(0, std::min(n, FIn.size()));
    } else {
      while (Fill(ms)) {
      }
      r.Body = std::move(FIn);
      FIn.clear();
    }
    return r;
  }

  int Fd = -1;
  std::string FIn;
};

// A request's bytes: method, path, extra header lines (each ending CR LF) and a body.
inline std::string Request(const std::string& method, const std::string& path, const std::string& headers = "",
                           const std::string& body = "") {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

inline std::string Gunzip(const std::string& data) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out;
  char buf[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// "user:password" as Basic credentials.
inline std::string BasicAuth(const std::string& userPassword) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < userPassword.size(); i += 3) {
    const uint32_t v = (uint8_t(userPassword[i]) << 16) | (uint8_t(userPassword[i + 1]) << 8) | uint8_t(userPassword[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kChars[(v >> s) & 63];
  }
  if (i < userPassword.size()) {
    const uint32_t v = (uint8_t(userPassword[i]) << 16) | (i + 1 < userPassword.size() ? uint8_t(userPassword[i + 1]) << 8 : 0);
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += i + 1 < userPassword.size() ? kChars[(v >> 6) & 63] : '=';
    out += '=';
  }
  return "Authorization: Basic " + out + "\r\n";
}

}  // namespace qv::httptest
