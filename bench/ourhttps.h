// Our HTTPS server as the program starts it, for the server benchmarks: TLS
// with its own default key, no credentials asked, the program's XML
// executor and commands; and the task thread's idle loop, which the
// benchmark's own thread runs while clients talk to the server.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "base/netstream/comprw.h"
#include "base/tasks/tasks.h"
#include "platform/sysobj.h"
#include "platform/tasklor32.h"
#include "platform/tasklor32idle.h"
#include "remote/http/httpserver.h"
#include "remote/xmlapi/morlexexec.h"
#include "remote/xmlapi/refcmds.h"
#include "remote/xmlapi/xmlexec.h"
#include "httpanchor.h"

namespace qv::bench {

class TOurServer {
 public:
  TOurServer() {
    char dir[] = "/tmp/qv-bench-http.XXXXXX";
    FDir = ::mkdtemp(dir) ? dir : "/tmp";
    // As the program's base starts (InitBase): the net stream's trace lines are off.
    InitComprw();
    InitTasksModule();
    // The XML modules as the program's start-up calls them.
    InitXMLApiModule({});
    static const bool registered = [] {  // the command table once per process, as at the program's start
      InitMorlexXMLCommands();
      InitXMLCommonCommands();
      return true;
    }();
    (void)registered;
    InitHTTPServerModule(THTTPModuleEnv{});
    Port = FreePort();
    uint16_t out = 0;
    Ok = tmorlexhttp::StartServer("BENCH", FDir + "/", "127.0.0.1", static_cast<uint16_t>(Port), "", 0, "", -1, out);
  }
  ~TOurServer() {
    tqv7HTTPInitializer::Stop();
    DoneXMLApiModule();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  TOurServer(const TOurServer&) = delete;
  TOurServer& operator=(const TOurServer&) = delete;
  bool Ok = false;
  int Port = 0;
  // The key file the server made at its start.
  std::string KeyFile() const { return FDir + "/httpKeys/default.pem"; }

 private:
  std::string FDir;
};

// The task thread's idle loop as the program runs it: synchronised
// procedures, the ready tasks, then the main task's idle sleep until it has
// business of its own (or done is set); tasks made ready meanwhile run
// without it.
inline void RunTasksUntil(const platform::THandle& done) {
  for (;;) {
    ExecuteSynchroProcs();
    TSignalRec rec;
    tasklor32::GetSignalWithTimeOut(rec, 0);
    const int r = tasklor32::MainTaskIdleWait([&](const platform::THandle& wake) {
      const platform::THandle events[2] = {done, wake};
      return platform::WaitForMultipleObjects(2, events, 1000);
    });
    if (r == platform::WAIT_OBJECT_0) return;
  }
}

// Runs clients on a thread of its own while this thread runs the tasks.
inline void WhileRunningTasks(const std::function<void()>& clients) {
  const platform::THandle done = platform::CreateEvent(true, false);
  std::thread t([&] {
    clients();
    platform::SetEvent(done);
  });
  RunTasksUntil(done);
  t.join();
}

// An XML API request as a client posts it.
inline std::string XmlApiPost(const std::string& query) {
  return "POST /qv7api/v0/xmlinterface.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
         "Content-Length: " +
         std::to_string(query.size()) + "\r\n\r\n" + query;
}

}  // namespace qv::bench
