#pragma once
// The HTTP server as the program runs it, in a test: the module's managers
// (with a users file of one user), the recording XML commands of the
// executor's tests, the real server on 127.0.0.1 on a port the system gave,
// keys in a private folder. The test's thread is the task thread: requests
// that reach the XML executor need it, so a test's client runs on a thread
// of its own while this one lets the tasks run.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/errors/errors.h"
#include "base/log_capture.h"
#include "base/tasks/tasks.h"
#include "base/text/version.h"
#include "platform/tasklor32.h"
#include "remote/http/http_client.h"
#include "remote/http/httpcontent.h"
#include "remote/http/httpserver.h"
#include "remote/xmlapi/xmlapi_fixture.h"
#include "shell/shell_test_util.h"

namespace qv::httptest {

constexpr uint8_t kPlain = kHTTPFlagPlain;

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
    InitTasksModule();
    Log = std::make_shared<logtest::TLogCapture>();
    AttachLogFileInterface(0, Log);
    FTable = std::make_unique<xmltest::TRecordingTable>();
    SetXMLExecutorClass(xmltest::TTestExecutor::ClassInfo());
    UsersFile = Dir.Write("users", THTTPBasicAuth::MakeUserLine("alice", "s3cret:x", 1000) + "\n");
    InitModule();
  }
  void TearDown() override {
    StopServer();
    tasklor32::TerminateAll();
    ClearHTTPRegistries();
    SetXMLExecutorClass(nullptr);
    FTable.reset();
    ResetErrorsForTest();
  }

  void InitModule(bool testFileList = false, const THTTPLimits& limits = {}) {
    THTTPModuleEnv env;
    env.UsersFile = UsersFile;
    env.TestFileList = testFileList;
    env.Limits = limits;
    InitHTTPServerModule(env);
  }

  // StartServer with the test's folder and a free port (unless given), for
  // the station netName.
  bool Start(uint8_t flags = kPlain, int authMode = 0, const std::string& tls = "", int port = 0,
             const std::string& charset = "windows-1251", const std::string& netName = "ST01") {
    if (port == 0) port = Port ? Port : (Port = test::FreePort());
    uint16_t out = 0;
    const bool active =
        tmorlexhttp::StartServer(netName, Dir.Path + "/", "127.0.0.1", static_cast<uint16_t>(port), tls, flags, charset,
                                 authMode, out);
    ActivePort = out;
    return active;
  }
  void StopServer() { tqv7HTTPInitializer::Stop(); }

  // Lets the tasks run until none is ready.
  static void Pump() {
    TSignalRec rec;
    for (int i = 0; i < 1000 && tasklor32::GetSystemSleepTime() == 0; ++i) tasklor32::GetSignalWithTimeOut(rec, 0);
  }
  // Runs f on a thread of its own while this thread runs the tasks.
  template <class F>
  void WhilePumping(F&& f) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      f();
      done = true;
    });
    while (!done) {
      TSignalRec rec;
      tasklor32::GetSignalWithTimeOut(rec, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    t.join();
  }
  // One request on a new connection.
  TReply Ask(const std::string& raw) {
    TReply r;
    WhilePumping([&] {
      TClientConn c(ActivePort);
      r = c.Exchange(raw);
    });
    return r;
  }
  TReply Ask(TClientConn& c, const std::string& raw) {
    TReply r;
    WhilePumping([&] { r = c.Exchange(raw); });
    return r;
  }
  bool RetryTaskWaits() { return FindTaskByComment("Switch on http server task") > 0; }

  test::TTempDir Dir;
  std::string UsersFile;
  std::shared_ptr<logtest::TLogCapture> Log;
  int Port = 0;
  uint16_t ActivePort = 0;

 private:
  std::unique_ptr<xmltest::TRecordingTable> FTable;
};

}  // namespace qv::httptest
