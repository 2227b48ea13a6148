#include "platform/socket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace qv::platform {
namespace {

struct TPair {
  int S[2] = {-1, -1};
  TPair() {
    std::string why;
    EXPECT_TRUE(StreamPair(S, why)) << why;
  }
  ~TPair() {
    CloseSocket(S[0]);
    CloseSocket(S[1]);
  }
};

// The spin before a sleep: bytes already there or arriving during the spin
// come back at once; a quiet peer gives "nothing yet" after the spin and
// not before; an ended stream reads as its end, not as "nothing yet".
TEST(Socket, ReceiveSpinTakesWhatComesWithinItsSpinAndNoMore) {
  char buf[16];
  int64_t spent = -1;
  {
    TPair p;
    TIoPiece piece{const_cast<char*>("abc"), 3};
    ASSERT_TRUE(SendAll(p.S[1], &piece, 1));
    EXPECT_EQ(ReceiveSpin(p.S[0], buf, sizeof buf, 50'000'000, spent), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
  }
  {
    TPair p;
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      TIoPiece piece{const_cast<char*>("late"), 4};
      SendAll(p.S[1], &piece, 1);
    });
    EXPECT_EQ(ReceiveSpin(p.S[0], buf, sizeof buf, 5'000'000'000, spent), 4);
    // The time spun: 0 only when the bytes were there at the first try (a
    // loaded machine may run the sender's whole wait before this thread).
    EXPECT_GE(spent, 0);
    EXPECT_LT(spent, 5'000'000'000);
    late.join();
  }
  {
    TPair p;
    EXPECT_EQ(ReceiveSpin(p.S[0], buf, sizeof buf, 3'000'000, spent), kNothingYet);
    EXPECT_GE(spent, 3'000'000);
    ShutdownSocket(p.S[1]);
    EXPECT_EQ(ReceiveSpin(p.S[0], buf, sizeof buf, 3'000'000, spent), 0);
  }
}

}  // namespace
}  // namespace qv::platform
