// The queue between the kernel's callback and the hand-over binding: which
// sockets the callback takes, the order and the event of the queue, how a
// waiting accept ends, the socket that cannot be served, the module's end.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/log_capture.h"
#include "platform/socket.h"
#include "remote/http/http_client.h"
#include "remote/http/httphandover.h"

namespace qv::httptest {
namespace {

// A connected pair: Given goes into the queue, Kept stays with the test to
// see what became of the other end.
struct TSocketPair {
  int Given = -1;
  int Kept = -1;
  TSocketPair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Given = sv[0];
    Kept = sv[1];
    // The kernel's sockets come non-blocking.
    fcntl(Given, F_SETFL, fcntl(Given, F_GETFL) | O_NONBLOCK);
  }
  ~TSocketPair() { close(Kept); }
  // Whether the given end was closed (the kept end reads the end of the stream).
  bool GivenClosed() const {
    char c;
    return recv(Kept, &c, 1, MSG_DONTWAIT) == 0;
  }
};

bool HandOver(int socket, const char* library = "Sockvane.DLL") {
  bool taken = true;
  HTTPConnectHandler(library, socket, 0, 0, taken);
  return taken;
}

// Bounds a wait that must end, so that a fault fails the test instead of hanging it.
template <class T>
bool EndsInTime(std::future<T>& f) {
  return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
    Log = std::make_shared<logtest::TLogCapture>();
    AttachLogFileInterface(0, Log);
    InitHTTPHandOverModule();
    Binding.Bind();
    Binding.Listen(5);
  }
  void TearDown() override {
    Binding.Close();
    DoneHTTPHandOverModule();
    ResetErrorsForTest();
  }
  std::future<bool> AcceptLater(TqvListenIdSocketHandle& binding) {
    return std::async(std::launch::async, [&binding] {
      TqvAcceptIdSocketHandle h;
      return h.Accept(binding.Handle());
    });
  }

  std::shared_ptr<logtest::TLogCapture> Log;
  TqvListenIdSocketHandle Binding;
};

TEST_F(HandOverTest, TheCallbackTakesOnlySocketsOfTheKernelsSocketTransport) {
  const struct {
    const char* Library;
    bool Taken;
  } cases[] = {{"Sockvane.DLL", true}, {"SOCKVANE.DLL", true},    {"sockvane.dll", true},
               {"Sockvane.DLL.old", false}, {"Tcpvane.DLL", false}, {"", false}};
  for (const auto& c : cases) {
    TSocketPair pair;
    EXPECT_EQ(HandOver(pair.Given, c.Library), c.Taken) << c.Library;
    if (c.Taken) {
      TqvAcceptIdSocketHandle h;
      EXPECT_TRUE(h.Accept(Binding.Handle())) << c.Library;
      EXPECT_EQ(h.Handle(), pair.Given) << c.Library;
    } else {
      EXPECT_FALSE(Binding.Select(0)) << c.Library;  // nothing was queued: the socket is still the kernel's
      EXPECT_FALSE(pair.GivenClosed()) << c.Library;
      close(pair.Given);
    }
  }
  EXPECT_EQ(Log->Count("HTTPConnectHandler: New connect from Kestrix.dll"), 6);
}

TEST_F(HandOverTest, QueuedSocketsAreAcceptedInArrivalOrderAndTheEventStaysSetUntilTheQueueIsEmpty) {
  EXPECT_FALSE(HTTPHandOverSignalled());
  TSocketPair pairs[3];
  for (auto& p : pairs) ASSERT_TRUE(HandOver(p.Given));
  EXPECT_TRUE(HTTPHandOverSignalled());
  EXPECT_TRUE(Binding.Select(0));
  for (size_t i = 0; i < 3; ++i) {
    TqvAcceptIdSocketHandle h;
    ASSERT_TRUE(h.Accept(Binding.Handle())) << i;
    EXPECT_EQ(h.Handle(), pairs[i].Given) << i;
    EXPECT_EQ(fcntl(h.Handle(), F_GETFL) & O_NONBLOCK, 0) << "served with blocking reads: " << i;
    EXPECT_EQ(HTTPHandOverSignalled(), i < 2) << i;
  }
  EXPECT_FALSE(Binding.Select(0));
  EXPECT_EQ(Log->Count("socket in listening list"), 3);
  EXPECT_EQ(Log->Count(", OK!"), 3);
  // Each handle closed its socket when it went.
  for (auto& p : pairs) EXPECT_TRUE(p.GivenClosed());
}

TEST_F(HandOverTest, ASocketThatArrivesLaterWakesAWaitingSelectAndAWaitingAccept) {
  std::future<bool> selected = std::async(std::launch::async, [this] { return Binding.Select(10000); });
  TSocketPair first;
  ASSERT_TRUE(HandOver(first.Given));
  ASSERT_TRUE(EndsInTime(selected));
  EXPECT_TRUE(selected.get());
  TqvAcceptIdSocketHandle taken;
  ASSERT_TRUE(taken.Accept(Binding.Handle()));

  std::future<bool> waiting = AcceptLater(Binding);
  TSocketPair second;
  ASSERT_TRUE(HandOver(second.Given));
  ASSERT_TRUE(EndsInTime(waiting));
  EXPECT_TRUE(waiting.get());
}

TEST_F(HandOverTest, ClosingTheBindingEndsEveryAcceptWaitingOnIt) {
  TqvListenIdSocketHandle other;
  other.Listen();
  std::future<bool> first = AcceptLater(Binding);
  std::future<bool> second = AcceptLater(Binding);
  std::future<bool> onOther = AcceptLater(other);
  // Let them reach their wait (an accept that starts after the close fails as well).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Binding.Close();
  EXPECT_FALSE(Binding.Listening());
  for (auto* f : {&first, &second}) {
    ASSERT_TRUE(EndsInTime(*f));
    EXPECT_FALSE(f->get());
  }
  EXPECT_GE(Log->Count("now socket not in listening list, Result=0"), 1);
  // The other binding still waits and takes the next socket.
  TSocketPair pair;
  ASSERT_TRUE(HandOver(pair.Given));
  ASSERT_TRUE(EndsInTime(onOther));
  EXPECT_TRUE(onOther.get());
}

TEST_F(HandOverTest, ASocketThatCannotBeMadeBlockingIsDroppedAndTheNextIsServed) {
  constexpr int kNoSuchDescriptor = 999999;
  ASSERT_TRUE(HandOver(kNoSuchDescriptor));
  TSocketPair pair;
  ASSERT_TRUE(HandOver(pair.Given));
  TqvAcceptIdSocketHandle h;
  EXPECT_FALSE(h.Accept(Binding.Handle()));
  EXPECT_EQ(h.Handle(), -1);
  EXPECT_EQ(Log->Count("accepted socket FFFFFFFF"), 1);
  EXPECT_TRUE(h.Accept(Binding.Handle()));
  EXPECT_EQ(h.Handle(), pair.Given);
}

TEST_F(HandOverTest, TheModuleEndClosesQueuedSocketsAndEndsWaitingAccepts) {
  std::future<bool> waiting = AcceptLater(Binding);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  DoneHTTPHandOverModule();
  ASSERT_TRUE(EndsInTime(waiting));
  EXPECT_FALSE(waiting.get());

  InitHTTPHandOverModule();
  Binding.Listen();
  TSocketPair pair;
  ASSERT_TRUE(HandOver(pair.Given));
  DoneHTTPHandOverModule();
  EXPECT_TRUE(pair.GivenClosed());
  // Without the module nothing is taken and nothing accepted.
  TSocketPair late;
  EXPECT_FALSE(HandOver(late.Given));
  close(late.Given);
  TqvAcceptIdSocketHandle h;
  EXPECT_FALSE(h.Accept(Binding.Handle()));
  EXPECT_FALSE(Binding.Select(0));
}

// When the server goes off nobody will take what is queued: it is closed at
// once, so that its clients do not wait for a server that may not come back.
TEST_F(HandOverTest, SocketsLeftQueuedWhenTheServerGoesOffAreClosed) {
  TSocketPair pairs[2];
  for (auto& p : pairs) ASSERT_TRUE(HandOver(p.Given));
  EXPECT_EQ(DropHandedOverSockets(), 2);
  for (auto& p : pairs) EXPECT_TRUE(p.GivenClosed());
  EXPECT_FALSE(HTTPHandOverSignalled());
  EXPECT_FALSE(Binding.Select(0));
  EXPECT_EQ(DropHandedOverSockets(), 0);
}

TEST_F(HandOverTest, AnOrdinaryListeningSocketIsAcceptedAsTheSystemAcceptsIt) {
  uint16_t port = 0;
  std::string why;
  bool unresolved = false;
  const int listener = platform::TcpListen("127.0.0.1", "0", 4, port, why, unresolved);
  ASSERT_GE(listener, 0) << why;
  TClientConn client(port);
  ASSERT_TRUE(client.Connected());
  TqvAcceptIdSocketHandle h;
  ASSERT_TRUE(h.Accept(listener));
  EXPECT_EQ(h.PeerIP, "127.0.0.1");
  EXPECT_NE(h.PeerPort, 0);
  EXPECT_EQ(h.LocalIP, "127.0.0.1");
  EXPECT_EQ(h.LocalPort, port);
  EXPECT_EQ(Log->Count("new connect from listening socket"), 1);
  EXPECT_EQ(Log->Count("Result=1"), 1);
  close(listener);
}

}  // namespace
}  // namespace qv::httptest
