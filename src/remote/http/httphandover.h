#pragma once
// Connections the network kernel accepted on its own port and hands over to
// the HTTP server (a browser that reached the station on the kernel's port):
// the kernel's callback puts them into a first-in first-out queue, and a
// listening binding without a socket of its own takes them from there, so
// that they are served like the connections of the server's own port.
//
// One lock guards the queue, the list of listening bindings and the
// hand-over event (a manual-reset flag with a condition variable): the event
// is set while the queue holds sockets and set again by whoever gives other
// waiters a reason to look (a new socket, a closed binding, an accept that
// gives up).
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace qv {

// The kernel's callback (installed while the server is active): takes the
// socket when the library that accepted it is the kernel's socket transport
// ("Sockvane.DLL", any letter case); otherwise taken stays clear and the
// socket stays the kernel's.
void HTTPConnectHandler(const char* library, int socket, intptr_t, intptr_t, bool& taken);

// Makes the queue, the list and the event; without them no socket is taken
// and every accept fails.
void InitHTTPHandOverModule();
// Releases them: sockets still queued are closed, waiting accepts end.
void DoneHTTPHandOverModule();
// Closes the sockets queued now (nobody is going to take them: the server
// went off); how many there were.
int DropHandedOverSockets();
// Whether the hand-over event is set now.
bool HTTPHandOverSignalled();

// The hand-over binding: it binds nothing and owns no listening socket; its
// handle only names it in the list of listening bindings.
class TqvListenIdSocketHandle {
 public:
  TqvListenIdSocketHandle();
  ~TqvListenIdSocketHandle();
  TqvListenIdSocketHandle(const TqvListenIdSocketHandle&) = delete;
  TqvListenIdSocketHandle& operator=(const TqvListenIdSocketHandle&) = delete;

  void Bind() {}
  // Enters the list (the queue length means nothing here).
  void Listen(int queueLength = 0);
  // Leaves the list and wakes the waiting accepts.
  void Close();
  // True at once when sockets are queued, else when the event comes within timeoutMs.
  bool Select(int timeoutMs);
  int Handle() const { return FHandle; }
  bool Listening() const;

 private:
  int FHandle;
};

// The socket handle of an accepted connection, from either binding.
class TqvAcceptIdSocketHandle {
 public:
  TqvAcceptIdSocketHandle() = default;
  ~TqvAcceptIdSocketHandle();
  TqvAcceptIdSocketHandle(const TqvAcceptIdSocketHandle&) = delete;
  TqvAcceptIdSocketHandle& operator=(const TqvAcceptIdSocketHandle&) = delete;

  // From a hand-over binding: waits (125 ms at a time) for a queued socket
  // while the binding listens; false when the binding closed, the module
  // ended or the socket taken could not be made blocking (it is dropped).
  // From any other listening socket: the system's accept.
  bool Accept(int listeningSocket);
  int Handle() const { return FHandle; }
  // Hands the socket over to the caller.
  int Release();

  std::string PeerIP;
  uint16_t PeerPort = 0;
  std::string LocalIP;
  uint16_t LocalPort = 0;

 private:
  void Reset();
  int FHandle = -1;
};

// The hand-over binding of a server with the thread that accepts on it;
// every accepted socket goes to adopt, which owns it from then on.
class THTTPHandOverListener {
 public:
  explicit THTTPHandOverListener(std::function<void(int socket)> adopt);
  ~THTTPHandOverListener();
  THTTPHandOverListener(const THTTPHandOverListener&) = delete;
  THTTPHandOverListener& operator=(const THTTPHandOverListener&) = delete;

  void Start();
  // Closes the binding and waits for the accepting thread.
  void Stop();
  bool Running() const { return FThread.joinable(); }

 private:
  std::function<void(int)> FAdopt;
  TqvListenIdSocketHandle FBinding;
  std::thread FThread;
};

}  // namespace qv
