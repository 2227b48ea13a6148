// Basic credentials against the users file, without a socket: a name the
// file lacks costs the same key derivation as a wrong password, and an
// address whose attempts keep failing waits before each further one, on its
// own thread, while other addresses go on at once.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/log_capture.h"
#include "platform/clock.h"
#include "remote/http/httpcontent.h"
#include "shell/shell_test_util.h"

namespace qv::httptest {
namespace {

// What the derivations were asked: the iteration counts and key sizes.
std::mutex gDerivedLock;
std::vector<std::string> gDerived;

bool CountingDerive(const std::string& password, const std::string& salt, int iterations, std::string& key) {
  {
    std::lock_guard<std::mutex> g(gDerivedLock);
    gDerived.push_back(std::to_string(iterations) + "/" + std::to_string(key.size()));
  }
  return THTTPBasicAuth::DeriveKey(password, salt, iterations, key);
}

THTTPRequestInfo Credentials(const std::string& user, const std::string& password, const std::string& peer) {
  THTTPRequestInfo r;
  r.Document = "/qv7api/v0/xmlinterface.xml";
  r.AuthExists = true;
  r.AuthUsername = user;
  r.AuthPassword = password;
  r.PeerAddress = peer;
  return r;
}

class HttpAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    gDerived.clear();
    Users = Dir.Write("users", "# operators\n" + THTTPBasicAuth::MakeUserLine("alice", "right", 1200) + "\n" +
                                   THTTPBasicAuth::MakeUserLine("bob", "other", 1200) + "\n");
    Auth = TIntfPtr<THTTPBasicAuth>(new THTTPBasicAuth(Users, &CountingDerive));
  }
  bool Ask(const std::string& user, const std::string& password, const std::string& peer = "192.0.2.1") {
    THTTPResponseInfo response;
    const bool ok = Auth->Authorize(Credentials(user, password, peer), response);
    if (!ok) {
      EXPECT_EQ(response.Status, 401);
    }
    return ok;
  }
  test::TTempDir Dir;
  std::string Users;
  TIntfPtr<THTTPBasicAuth> Auth;
};

// A wrong password and a name the file lacks are refused after the same
// work: one derivation at the file's iteration count, so the time of a
// refusal tells no names.
TEST_F(HttpAuth, AnUnknownNameCostsTheSameDerivationAsAWrongPassword) {
  struct TCase {
    const char* User;
    const char* Password;
    bool Ok;
    size_t Derivations;
  } cases[] = {
      {"alice", "wrong", false, 1},
      {"mallory", "wrong", false, 1},
      {"bob", "right", false, 1},
      {"ALICE", "right", false, 1},  // names are compared as written
      {"alice", "right", true, 1},
      {"alice", "right", true, 0},  // verified before
      {"", "right", false, 0},       // no name: nothing to look up
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.User) + ":" + c.Password);
    gDerived.clear();
    EXPECT_EQ(Ask(c.User, c.Password), c.Ok);
    ASSERT_EQ(gDerived.size(), c.Derivations);
    if (c.Derivations) {
      EXPECT_EQ(gDerived[0], "1200/32");
    }
  }
  // Without any user in the file the stand-in's own count is used.
  Dir.Write("users", "# nobody\n");
  Auth = TIntfPtr<THTTPBasicAuth>(new THTTPBasicAuth(Users, &CountingDerive));
  gDerived.clear();
  EXPECT_FALSE(Ask("alice", "right"));
  EXPECT_EQ(gDerived, std::vector<std::string>{"100000/32"});
}

// After five failures an address waits before its next attempt is looked
// at: 250 ms, then twice as long after each further failure. The wait holds
// only the asking thread; another address is answered meanwhile. A success
// forgets the address; so does a quarter of an hour without failures.
TEST_F(HttpAuth, RepeatedFailuresOfAnAddressSlowItDownAlone) {
  platform::TScopedManualClock clock;
  THTTPAuthThrottle& throttle = Auth->Throttle();
  for (int i = 0; i < THTTPAuthThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(throttle.DelayMs("192.0.2.1"), 0) << i;
    EXPECT_FALSE(Ask("alice", "wrong"));
  }
  EXPECT_EQ(throttle.DelayMs("192.0.2.1"), 250);
  EXPECT_EQ(throttle.DelayMs("192.0.2.2"), 0);

  std::atomic<bool> slowDone{false};
  std::atomic<bool> slowOk{true};
  std::thread slow([&] {
    slowOk = Ask("alice", "wrong", "192.0.2.1");
    slowDone = true;
  });
  // Another address is answered while the first one waits for the clock.
  EXPECT_TRUE(Ask("alice", "right", "192.0.2.2"));
  EXPECT_FALSE(slowDone.load());
  // It goes on only once the clock has gone its 250 ms.
  int64_t advanced = 0;
  while (!slowDone.load()) {
    clock.Advance(10);
    advanced += 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  slow.join();
  EXPECT_GE(advanced, 250);
  EXPECT_FALSE(slowOk.load());
  EXPECT_EQ(throttle.DelayMs("192.0.2.1"), 500);

  // The delay doubles up to its bound.
  for (int i = 0; i < 10; ++i) throttle.Failed("192.0.2.1");
  EXPECT_EQ(throttle.DelayMs("192.0.2.1"), THTTPAuthThrottle::kMaxDelayMs);
  // A quarter of an hour after the last failure the address is forgotten.
  clock.Advance(THTTPAuthThrottle::kForgetMs);
  EXPECT_EQ(throttle.DelayMs("192.0.2.1"), 0);
  // A success forgets it at once.
  for (int i = 0; i < 7; ++i) throttle.Failed("192.0.2.3");
  EXPECT_GT(throttle.DelayMs("192.0.2.3"), 0);
  throttle.Succeeded("192.0.2.3");
  EXPECT_EQ(throttle.DelayMs("192.0.2.3"), 0);
}

// Parallel attempts of a throttled address are decided one after another,
// each waiting its own delay after the one before has failed: three guesses
// take 250 + 500 + 1000 ms of the clock, not one shared 250 ms wait.
TEST_F(HttpAuth, ParallelAttemptsOfAnAddressWaitOneAfterAnother) {
  platform::TScopedManualClock clock;
  THTTPAuthThrottle& throttle = Auth->Throttle();
  for (int i = 0; i < THTTPAuthThrottle::kFreeFailures; ++i) EXPECT_FALSE(Ask("alice", "wrong"));
  constexpr int kGuesses = 3;
  std::atomic<int64_t> advanced{0};
  std::mutex doneLock;
  std::vector<int64_t> doneAt;
  std::vector<std::thread> guesses;
  for (int i = 0; i < kGuesses; ++i)
    guesses.emplace_back([&, i] {
      EXPECT_FALSE(Ask("alice", "guess" + std::to_string(i)));
      std::lock_guard<std::mutex> g(doneLock);
      doneAt.push_back(advanced.load());
    });
  // All queued before the clock moves.
  for (int i = 0; i < 5000 && throttle.TurnsOf("192.0.2.1") < kGuesses; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(throttle.TurnsOf("192.0.2.1"), kGuesses);
  // Another address is not held up by the queue.
  EXPECT_TRUE(Ask("alice", "right", "192.0.2.2"));
  for (;;) {
    {
      std::lock_guard<std::mutex> g(doneLock);
      if (doneAt.size() == kGuesses) break;
    }
    clock.Advance(10);
    advanced += 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& t : guesses) t.join();
  std::sort(doneAt.begin(), doneAt.end());
  // The n-th answer comes no sooner than the waits of all before it and its own.
  EXPECT_GE(doneAt[0], 250);
  EXPECT_GE(doneAt[1], 250 + 500);
  EXPECT_GE(doneAt[2], 250 + 500 + 1000);
  EXPECT_EQ(throttle.TurnsOf("192.0.2.1"), 0);
  EXPECT_EQ(throttle.DelayMs("192.0.2.1"), 2000);
}

// Credentials verified before pass without waiting for their address's
// turn while that address has no failure on record (a client's parallel
// connections do not queue behind each other); credentials not yet
// verified, and every attempt of an address once it has failed, wait for it.
TEST_F(HttpAuth, VerifiedCredentialsOfAnAddressThatHasNotFailedTakeNoTurn) {
  const std::string peer = "192.0.2.7";
  THTTPAuthThrottle& throttle = Auth->Throttle();
  EXPECT_TRUE(Ask("alice", "right", peer));
  struct TCase {
    const char* User;
    const char* Password;
    bool FailFirst;  // a failed attempt of the address before
    bool Waits;
  } cases[] = {
      {"alice", "right", false, false},
      {"bob", "other", false, true},   // not verified yet
      {"alice", "right", true, true},  // the address has failed
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.User) + (c.FailFirst ? " after a failure" : ""));
    if (c.FailFirst) {
      EXPECT_FALSE(Ask("alice", "wrong", peer));
    }
    std::optional<THTTPAuthThrottle::TTurn> held;
    held.emplace(throttle, peer);  // another attempt of the address holds the turn
    std::atomic<bool> done{false};
    std::thread attempt([&] {
      EXPECT_TRUE(Ask(c.User, c.Password, peer));
      done = true;
    });
    for (int i = 0; i < 2000 && !done && throttle.TurnsOf(peer) < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (c.Waits) {
      EXPECT_EQ(throttle.TurnsOf(peer), 2);
      EXPECT_FALSE(done.load());
    } else {
      for (int i = 0; i < 5000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(done.load());
      EXPECT_EQ(throttle.TurnsOf(peer), 1);
    }
    held.reset();
    attempt.join();
    EXPECT_TRUE(done.load());
  }
}

// Waits until cond holds, 10 s of real time at most; whether it held.
template <class Cond>
bool Eventually(Cond cond) {
  for (int i = 0; i < 10000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return cond();
}

// The server's stop ends the waits of the throttle: the attempt waiting its
// delay and those waiting for their turn are refused at once, while the
// clock stands still, and undecided: right credentials are refused too and
// nothing is recorded of them. The attempts that come after them take their
// turns as before.
TEST_F(HttpAuth, AStopEndsTheAttemptsWaitingInTheThrottleUndecided) {
  platform::TScopedManualClock clock;  // the delays never pass on their own
  THTTPAuthThrottle& throttle = Auth->Throttle();
  const std::string peer = "192.0.2.1";
  for (int i = 0; i < THTTPAuthThrottle::kFreeFailures; ++i) EXPECT_FALSE(Ask("alice", "wrong", peer));
  std::stop_source stop;
  constexpr int kAttempts = 4;
  std::atomic<int> ended{0}, refused{0};
  std::vector<std::thread> attempts;
  for (int i = 0; i < kAttempts; ++i)
    attempts.emplace_back([&] {
      THTTPRequestInfo request = Credentials("alice", "right", peer);
      request.Ending = stop.get_token();
      THTTPResponseInfo response;
      if (!Auth->Authorize(request, response) && response.Status == 401) ++refused;
      ++ended;
    });
  ASSERT_TRUE(Eventually([&] { return throttle.TurnsOf(peer) == kAttempts; }));
  EXPECT_EQ(ended.load(), 0);
  stop.request_stop();
  const bool woken = Eventually([&] { return ended.load() == kAttempts; });
  EXPECT_TRUE(woken) << "the stop left " << kAttempts - ended.load() << " attempts waiting";
  // Let attempts the stop did not wake go on, so that the threads end.
  while (ended.load() < kAttempts) {
    clock.Advance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& t : attempts) t.join();
  if (woken) {
    EXPECT_EQ(refused.load(), kAttempts);
    EXPECT_EQ(throttle.DelayMs(peer), 250);  // neither a failure nor a success recorded
  }
  EXPECT_EQ(throttle.TurnsOf(peer), 0);
  // An attempt that leaves before its turn came is passed over: the one
  // after it gets its turn when the one before it ends.
  std::optional<THTTPAuthThrottle::TTurn> first;
  first.emplace(throttle, peer);
  std::stop_source leaving;
  std::atomic<int> heldLeaving{-1};
  std::thread left([&] {
    THTTPAuthThrottle::TTurn turn(throttle, peer, leaving.get_token());
    heldLeaving = turn.Held() ? 1 : 0;
  });
  ASSERT_TRUE(Eventually([&] { return throttle.TurnsOf(peer) == 2; }));
  std::atomic<bool> lastHeld{false};
  std::thread last([&] {
    THTTPAuthThrottle::TTurn turn(throttle, peer);
    lastHeld = turn.Held();
  });
  ASSERT_TRUE(Eventually([&] { return throttle.TurnsOf(peer) == 3; }));
  leaving.request_stop();
  left.join();
  EXPECT_EQ(heldLeaving.load(), 0);
  EXPECT_EQ(throttle.TurnsOf(peer), 2);
  EXPECT_FALSE(lastHeld.load());
  first.reset();
  EXPECT_TRUE(Eventually([&] { return lastHeld.load(); }));
  last.join();
  EXPECT_EQ(throttle.TurnsOf(peer), 0);
  // A further attempt is decided once the clock has gone its delay.
  std::atomic<bool> decided{false};
  std::thread after([&] {
    EXPECT_TRUE(Ask("alice", "right", peer));
    decided = true;
  });
  while (!decided.load()) {
    clock.Advance(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  after.join();
  EXPECT_EQ(throttle.DelayMs(peer), 0);  // the success forgot the address
}

// However many addresses fail, the throttle keeps a bounded number of them.
TEST_F(HttpAuth, TheThrottleKeepsABoundedNumberOfAddresses) {
  platform::TScopedManualClock clock;
  THTTPAuthThrottle throttle;
  for (size_t i = 0; i < THTTPAuthThrottle::kMaxAddresses + 500; ++i) {
    throttle.Failed("10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255));
    clock.Advance(1);
  }
  EXPECT_EQ(throttle.AddressCount(), THTTPAuthThrottle::kMaxAddresses);
  // The newest stay.
  for (int i = 0; i < 6; ++i) throttle.Failed("203.0.113.9");
  EXPECT_GT(throttle.DelayMs("203.0.113.9"), 0);
}

// Each line of the users file that cannot be used is named once, with its
// number and why: at the start, and again when the file changes; the
// lines that can be used still serve.
TEST_F(HttpAuth, UnusableUsersFileLinesAreNamedOnceAtLoadAndAtEachChange) {
  EXPECT_EQ(THTTPBasicAuth::UnusableLines("# c\n\n" + THTTPBasicAuth::MakeUserLine("a", "p", 1000) +
                                          "\ncashier:secret\n:pbkdf2-sha256:1:00:00\nx:md5:1:00:00\n"
                                          "x:pbkdf2-sha256:lots:00:00\nx:pbkdf2-sha256:0:00:00\nx:pbkdf2-sha256:1:0g:00\n"
                                          "x:pbkdf2-sha256:1:00:zz\n  \r\n"),
            (std::vector<std::string>{
                "line 4: not a user line (name:pbkdf2-sha256:iterations:salt:key, as the HTTP documentation makes it); "
                "a plain password is no such line",
                "line 5: the name is empty", "line 6: the scheme is \"md5\", not pbkdf2-sha256",
                "line 7: the iteration count \"lots\" is no positive number",
                "line 8: the iteration count \"0\" is no positive number", "line 9: the salt is not hexadecimal",
                "line 10: the key is not hexadecimal"}));
  std::vector<std::string> told;
  SetHTTPOperatorNotice([&told](const std::string& text) { told.push_back(text); });
  const std::string file = Dir.Write("mixed", THTTPBasicAuth::MakeUserLine("alice", "right", 1000) + "\nbob:other\n");
  TIntfPtr<THTTPBasicAuth> auth(new THTTPBasicAuth(file));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "HTTP users file \"" + file + "\" line 2: not a user line (name:pbkdf2-sha256:iterations:salt:key, "
                     "as the HTTP documentation makes it); a plain password is no such line; that line is not used");
  THTTPResponseInfo response;
  EXPECT_TRUE(auth->Authorize(Credentials("alice", "right", "192.0.2.9"), response));
  EXPECT_FALSE(auth->Authorize(Credentials("bob", "other", "192.0.2.9"), response));
  EXPECT_EQ(told.size(), 1u);  // read again, unchanged: nothing more
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Dir.Write("mixed", "carol:pbkdf2-sha256:1000:00:0g\n");
  EXPECT_FALSE(auth->Authorize(Credentials("alice", "right", "192.0.2.9"), response));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[1].find("line 1: the key is not hexadecimal"), std::string::npos) << told[1];
  SetHTTPOperatorNotice(nullptr);
}

// The watch the module runs twice a second names what of a changed file
// cannot be used without any request, once per change; the notice is a
// warning in the log file.
TEST_F(HttpAuth, AWatchedUsersFileIsNamedWhenItChangesWithoutARequest) {
  auto log = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, log);
  std::vector<std::string> told;
  SetHTTPOperatorNotice([&told](const std::string& text) { told.push_back(text); });
  const std::string file = Dir.Write("watched", THTTPBasicAuth::MakeUserLine("alice", "right", 1000) + "\n");
  TIntfPtr<THTTPBasicAuth> auth(new THTTPBasicAuth(file));
  auth->WatchUsersFile();
  EXPECT_TRUE(told.empty());
  Dir.Write("watched", "bob:other\n");
  auth->WatchUsersFile();
  auth->WatchUsersFile();  // unchanged since: nothing more
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("line 1: not a user line"), std::string::npos) << told[0];
  EXPECT_EQ(log->Count(" 33 WARNING: HTTP users file \"" + file + "\" line 1: not a user line"), 1) << log->Get();
  // The change took: the user the file no longer has is refused.
  THTTPResponseInfo response;
  EXPECT_FALSE(auth->Authorize(Credentials("alice", "right", "192.0.2.9"), response));
  SetHTTPOperatorNotice(nullptr);
  AttachLogFileInterface(0, nullptr);
}

// Out of descriptors, the watch cannot open the file: the users read
// before stand and nothing is told; the file is read again once it can be.
TEST_F(HttpAuth, AWatchOutOfDescriptorsKeepsTheUsersAndTellsNothing) {
  std::vector<std::string> told;
  SetHTTPOperatorNotice([&told](const std::string& text) { told.push_back(text); });
  const std::string file = Dir.Write("watched", THTTPBasicAuth::MakeUserLine("alice", "right", 1000) + "\n");
  TIntfPtr<THTTPBasicAuth> auth(new THTTPBasicAuth(file));
  THTTPResponseInfo response;
  ASSERT_TRUE(auth->Authorize(Credentials("alice", "right", "192.0.2.9"), response));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  auth->WatchUsersFile();
  const bool keptWhileOut = auth->Authorize(Credentials("alice", "right", "192.0.2.9"), response);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(keptWhileOut);
  EXPECT_TRUE(told.empty()) << told[0];
  // Back to normal, a change is read at the next look.
  Dir.Write("watched", "bob:other\n");
  auth->WatchUsersFile();
  EXPECT_EQ(told.size(), 1u);
  EXPECT_FALSE(auth->Authorize(Credentials("alice", "right", "192.0.2.9"), response));
  SetHTTPOperatorNotice(nullptr);
}

// What is put in the users file's place that is no users file (a FIFO, a
// link to an endless device, a folder, a file beyond the size bound) is not
// read, without waiting on it: it is named once for as long as it stays
// there, and the users read before stay. A users file put back is read again.
TEST_F(HttpAuth, SomethingThatIsNoUsersFileIsNamedOnceAndTheUsersReadBeforeStay) {
  std::vector<std::string> told;
  SetHTTPOperatorNotice([&told](const std::string& text) { told.push_back(text); });
  const std::string file = Dir.File("watched");
  // Made beside it and put in its place.
  auto replace = [&](const std::function<void(const std::string&)>& make) {
    const std::string made = Dir.File("made");
    std::filesystem::remove_all(made);
    make(made);
    std::filesystem::remove_all(file);  // a folder is not renamed over a file, nor the other way round
    std::filesystem::rename(made, file);
  };
  auto write = [](const std::string& text) {
    return [text](const std::string& path) { std::ofstream(path, std::ios::binary) << text; };
  };
  replace(write(THTTPBasicAuth::MakeUserLine("alice", "right", 1000) + "\n"));
  TIntfPtr<THTTPBasicAuth> auth(new THTTPBasicAuth(file));
  THTTPResponseInfo response;
  ASSERT_TRUE(auth->Authorize(Credentials("alice", "right", "192.0.2.9"), response));
  const std::string named = "HTTP users file \"" + file + "\" ([Config] HttpUsersFile) ";
  const std::string kept = ": it is not read; the users read from it before stay until it is a users file again";
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string refusal;
  } cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "is not a regular file"},
      {"a link to /dev/zero",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }, "is not a regular file"},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }, "is not a regular file"},
      {"a file beyond the bound", write(std::string((1 << 20) + 1, '#')), "is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    told.clear();
    replace(c.make);
    auth->WatchUsersFile();
    auth->WatchUsersFile();  // the same file still: nothing more
    EXPECT_EQ(told, std::vector<std::string>{named + c.refusal + kept});
    EXPECT_TRUE(auth->Authorize(Credentials("alice", "right", "192.0.2.9"), response));
  }
  // A users file again: read as such, its change taken.
  told.clear();
  replace(write(THTTPBasicAuth::MakeUserLine("bob", "other", 1000) + "\n"));
  auth->WatchUsersFile();
  EXPECT_TRUE(told.empty()) << told[0];
  EXPECT_FALSE(auth->Authorize(Credentials("alice", "right", "192.0.2.9"), response));
  EXPECT_TRUE(auth->Authorize(Credentials("bob", "other", "192.0.2.9"), response));

  // No users file at the start: named once, nothing it holds is asked for.
  told.clear();
  replace([](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); });
  TIntfPtr<THTTPBasicAuth> fresh(new THTTPBasicAuth(file));
  fresh->WatchUsersFile();
  EXPECT_EQ(told, std::vector<std::string>{named + "is not a regular file: it is not read; every request that needs "
                                                   "credentials is refused until it is a users file"});
  EXPECT_FALSE(fresh->Authorize(Credentials("bob", "other", "192.0.2.9"), response));
  SetHTTPOperatorNotice(nullptr);
}

}  // namespace
}  // namespace qv::httptest
