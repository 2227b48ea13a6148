/*
 * Wraps the system's stream sockets behind plain descriptor numbers, turning errno into reason
 * strings, flags or small return codes. Listening and dialling both resolve a name first, use the
 * first address found and close the descriptor themselves when a later step fails; on success the
 * caller owns it. The receive calls differ in how long they wait: without limit, for the socket's
 * receive time-out, or by repeated tries that do not block. No state is kept here between calls,
 * so time-outs and blocking mode live in the socket itself.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "platform/clock.h"

namespace qv::platform {

// SendAll hands a TIoPiece list to sendmsg by a cast, so size and both offsets must match iovec.
static_assert(sizeof(TIoPiece) == sizeof(iovec) && offsetof(TIoPiece, Data) == offsetof(iovec, iov_base) &&
              offsetof(TIoPiece, Size) == offsetof(iovec, iov_len));
// sendmsg refuses a list longer than IOV_MAX, and SendAll passes its whole count in one call.
static_assert(kMaxSendPieces <= IOV_MAX);

namespace {

// Frees the lookup result on every return path; P stays null when the lookup failed.
struct TAddrInfo {
  addrinfo* P = nullptr;
  ~TAddrInfo() {
    if (P) ::freeaddrinfo(P);
  }
};

// An empty host becomes a null node: the wildcard address when passive, the loopback address
// otherwise.
bool Resolve(const std::string& host, const std::string& port, bool passive, TAddrInfo& res) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  return ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res.P) == 0 && res.P;
}

// For a family other than IPv4 and IPv6 both outputs keep their values, so callers set defaults
// first.
void NumericAddress(const sockaddr* sa, std::string& peer, uint16_t& port) {
  if (sa->sa_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(sa);
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    peer = buf;
    port = ntohs(a->sin_port);
  } else if (sa->sa_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    peer = buf;
    port = ntohs(a->sin6_port);
  }
}

}  // namespace

int TcpListen(const std::string& host, const std::string& port, int backlog, uint16_t& boundPort, std::string& why,
              bool& unresolved) {
  TAddrInfo res;
  unresolved = !Resolve(host, port, true, res);
  if (unresolved) {
    why = "cannot resolve the address";
    return -1;
  }
  int fd = ::socket(res.P->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  // Must be set before bind: it lets a restarted listener take a port whose old connections are
  // still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, res.P->ai_addr, res.P->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
    // The reason is taken before close, which may change errno.
    why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  // With port 0 the system picks the port at bind, so it has to be asked for afterwards.
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl);
  std::string ignored;
  boundPort = 0;
  NumericAddress(reinterpret_cast<sockaddr*>(&ss), ignored, boundPort);
  return fd;
}

int TcpAccept(int listener, std::string& peer, uint16_t& peerPort, bool& transient) {
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&ss), &sl, SOCK_CLOEXEC);
  if (fd < 0) {
    transient = errno == EINTR || errno == ECONNABORTED;
    return -1;
  }
  transient = false;
  peer.clear();
  peerPort = 0;
  NumericAddress(reinterpret_cast<sockaddr*>(&ss), peer, peerPort);
  return fd;
}

int TcpDial(const std::string& host, const std::string& port, int timeoutMs, std::string& why, std::string& peer,
            uint16_t& peerPort) {
  TAddrInfo res;
  if (!Resolve(host, port, false, res)) {
    why = "cannot resolve " + host;
    return -1;
  }
  // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below can bound
  // the wait.
  int fd = ::socket(res.P->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (res.P->ai_family == AF_INET) NumericAddress(res.P->ai_addr, peer, peerPort);
  int rc = ::connect(fd, res.P->ai_addr, res.P->ai_addrlen);
  if (rc != 0 && errno != EINPROGRESS) {
    why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (rc != 0) {
    // The socket turns writable when the attempt ends either way; SO_ERROR then tells success (0)
    // from failure.
    pollfd p{fd, POLLOUT, 0};
    int pr = ::poll(&p, 1, timeoutMs);
    int err = 0;
    socklen_t el = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
    if (pr <= 0 || err != 0) {
      why = pr == 0 ? "connect timed out" : std::strerror(err ? err : errno);
      ::close(fd);
      return -1;
    }
  }
  SetBlocking(fd);
  return fd;
}

bool StreamPair(int (&sockets)[2], std::string& why) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0) return true;
  why = std::strerror(errno);
  return false;
}

void SetNoDelay(int s) {
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SetSendTimeout(int s, int ms) {
  timeval tv{};
  // 2500 ms becomes 2 s and 500000 us. Zero for both means no time-out.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Loops because sendmsg may take only part of the bytes. The pieces are altered in place, and
// after a failure some bytes may already have been sent.
bool SendAll(int s, TIoPiece* pieces, int count) {
  auto* iov = reinterpret_cast<iovec*>(pieces);
  while (count > 0) {
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<size_t>(count);
    ssize_t k = ::sendmsg(s, &m, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    // A passed send time-out arrives here as EAGAIN and ends the call.
    if (k <= 0) return false;
    auto left = static_cast<size_t>(k);
    // Skips the pieces sent whole, then trims the one cut in the middle. With pieces of 10, 20 and
    // 30 bytes and 15 sent, the first is passed, left is 5, and the second goes on from its byte 5
    // with 15 to go. The >= also passes empty pieces.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

void SetReceiveSlice(int s, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

ptrdiff_t ReceiveSome(int s, void* buffer, size_t n) {
  for (;;) {
    ptrdiff_t k = ReceiveSlice(s, buffer, n);
    if (k != kNothingYet) return k;
  }
}

ptrdiff_t ReceiveSlice(int s, void* buffer, size_t n) {
  for (;;) {
    ssize_t k = ::recv(s, buffer, n, 0);
    if (k >= 0) return k;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingYet : -1;
  }
}

ptrdiff_t ReceiveSpin(int s, void* buffer, size_t n, int64_t spinNs, int64_t& spentNs) {
  // The clock is read from the first try that finds nothing on: most calls
  // find their bytes at the first try and need no reading of it.
  int64_t from = -1;
  for (;;) {
    ssize_t k = ::recv(s, buffer, n, MSG_DONTWAIT);
    if (k >= 0) {
      spentNs = from < 0 ? 0 : RealNowNs() - from;
      return k;
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const int64_t now = RealNowNs();
    // The first empty try starts the clock, so spentNs is 0 there and a spinNs of 0 means a single
    // try.
    if (from < 0) from = now;
    spentNs = now - from;
    if (spentNs >= spinNs) return kNothingYet;
    // Another thread of this CPU (the peer that is to answer, on a loaded
    // machine) runs first.
    ::sched_yield();
  }
}

// Gives -1 also when nothing is waiting yet, with errno EAGAIN, not kNothingYet.
ptrdiff_t PeekNow(int s, void* buffer, size_t n) { return ::recv(s, buffer, n, MSG_PEEK | MSG_DONTWAIT); }

int WaitReadable(int s, int timeoutMs) {
  pollfd p{s, POLLIN, 0};
  int r = ::poll(&p, 1, timeoutMs);
  if (r > 0) return 1;
  if (r < 0 && errno != EINTR) return 1;  // the read that follows reports it
  return 0;
}

// Bytes the peer sent before closing may still be waiting to be read.
bool PeerHasLeft(int s) {
  pollfd p{s, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int WaitWritable(int s, int timeoutMs) {
  pollfd p{s, POLLOUT, 0};
  int r = ::poll(&p, 1, timeoutMs);
  if (r > 0) return 1;
  if (r < 0 && errno != EINTR) return 1;  // the write that follows reports it
  return 0;
}

// Acts on the connection, so duplicates of the descriptor are affected too, while CloseSocket
// gives up just one descriptor.
void ShutdownSocket(int s) { ::shutdown(s, SHUT_RDWR); }
void ResetOnClose(int s) {
  // Linger on with zero seconds: close drops unsent data and sends a reset.
  const linger abort{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}
void CloseSocket(int s) { ::close(s); }
int DuplicateSocket(int s) { return ::dup(s); }

bool SetBlocking(int s) {
  // The current flags are read first so that only O_NONBLOCK changes.
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

namespace {
// One end's IPv4 address of a socket (getpeername or getsockname).
bool EndAddressV4(int s, bool peerEnd, std::string& ip, uint16_t& port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  auto* sa = reinterpret_cast<sockaddr*>(&a);
  if ((peerEnd ? ::getpeername(s, sa, &len) : ::getsockname(s, sa, &len)) != 0) return false;
  // An IPv6 address is cut to fit, but len reports its full size, so the comparison fails and the
  // outputs stay untouched.
  if (len != sizeof a || a.sin_family != AF_INET) return false;
  NumericAddress(sa, ip, port);
  return true;
}
}  // namespace

bool PeerAddressV4(int s, std::string& ip, uint16_t& port) { return EndAddressV4(s, true, ip, port); }
bool LocalAddressV4(int s, std::string& ip, uint16_t& port) { return EndAddressV4(s, false, ip, port); }

}  // namespace qv::platform
