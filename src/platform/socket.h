#pragma once
// Stream sockets as the network kernel uses them: TCP listeners and
// connections, in-process socket pairs, gathered writes and buffered reads.
// A socket is its descriptor number; -1 is none.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::platform {

// One piece of a gathered write (laid out as the system's own, so a list of
// them goes to the system without a copy).
struct TIoPiece {
  void* Data;
  size_t Size;
};

// Opens a listening TCP socket on host:port (numeric port; an empty host or
// "0.0.0.0" listens everywhere). The socket and the port it got (useful for
// port 0), or -1 with the reason; `unresolved` tells that the address
// itself could not be resolved.
int TcpListen(const std::string& host, const std::string& port, int backlog, uint16_t& boundPort, std::string& why,
              bool& unresolved);
// Waits for the next connection on a listener. The new socket with the
// peer's numeric address and port, or -1: `transient` tells a failure worth
// an immediate retry (an interrupted wait, a connection aborted before it
// was taken) from one that needs a pause (out of descriptors) or means the
// listener was shut down.
int TcpAccept(int listener, std::string& peer, uint16_t& peerPort, bool& transient);
// Connects to host:port within timeoutMs. The (blocking) socket, with the
// peer's numeric IPv4 address and port when it has one, or -1 with the reason.
int TcpDial(const std::string& host, const std::string& port, int timeoutMs, std::string& why, std::string& peer,
            uint16_t& peerPort);
// A connected pair of stream sockets inside the process; false with the reason.
bool StreamPair(int (&sockets)[2], std::string& why);

// Small frames go out at once (no coalescing delay); harmless where it does
// not apply.
void SetNoDelay(int s);
// A peer that stops reading must not hold a sender for ever.
void SetSendTimeout(int s, int ms);

// Writes every piece whole (the list is used up on the way). False when the
// stream failed or the send time-out passed; a closed peer raises no signal.
bool SendAll(int s, TIoPiece* pieces, int count);
// The most pieces one gathered write takes.
constexpr int kMaxSendPieces = 1024;
// A blocking read of the socket waits at most `ms` at a time (see
// ReceiveSlice), so that a reader with a deadline of its own needs no
// separate wait for the socket before each read.
void SetReceiveSlice(int s, int ms);
// One read of at most n bytes: how many came, 0 at the end of the stream,
// -1 on a failure (an interrupted read is retried, and so is a read whose
// receive slice passed: this read waits for data however long it takes).
ptrdiff_t ReceiveSome(int s, void* buffer, size_t n);
// One read of at most n bytes that waits at most the socket's receive
// slice: how many came, 0 at the end of the stream, kNothingYet when the
// slice passed without data, -1 on a failure.
constexpr ptrdiff_t kNothingYet = -2;
ptrdiff_t ReceiveSlice(int s, void* buffer, size_t n);
// Reads that do not wait, tried for at most spinNs nanoseconds of real time
// (the thread yields its CPU between tries), before a caller that expects an
// answer soon goes to sleep for it: an answer that comes meanwhile needs no
// wake-up. As ReceiveSlice; kNothingYet when nothing came in time.
// `spentNs` tells how long it tried (from its first try that found nothing).
ptrdiff_t ReceiveSpin(int s, void* buffer, size_t n, int64_t spinNs, int64_t& spentNs);
// The first bytes waiting, without taking them and without waiting.
ptrdiff_t PeekNow(int s, void* buffer, size_t n);
// Waits until the socket can be read (or has failed): 1, or 0 when
// timeoutMs passed or the wait was interrupted.
int WaitReadable(int s, int timeoutMs);
// The same for a write: 1 once the socket takes bytes (or has failed).
int WaitWritable(int s, int timeoutMs);
// Whether the peer has closed its end (or the connection has failed), seen
// without waiting: nothing more will come from it.
bool PeerHasLeft(int s);

// Ends both directions: a reader blocked on the socket wakes at once.
void ShutdownSocket(int s);
// Makes the socket's close reset the connection rather than end it in
// order: a peer still sending learns at once that nobody reads on, instead
// of probing a closed window until the system drops the half-closed end.
void ResetOnClose(int s);
void CloseSocket(int s);
// A second descriptor of the same socket (for a handler that takes it
// over), or -1.
int DuplicateSocket(int s);
// Switches the socket to blocking reads and writes; false when it cannot be
// (no such descriptor).
bool SetBlocking(int s);
// The IPv4 address (dotted) and port (host order) of the peer, or of this
// end, of a connected socket; false when it cannot be read or is no IPv4
// address.
bool PeerAddressV4(int s, std::string& ip, uint16_t& port);
bool LocalAddressV4(int s, std::string& ip, uint16_t& port);

}  // namespace qv::platform
