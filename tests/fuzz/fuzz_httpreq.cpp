// libFuzzer target of the HTTP server's request pipeline without a socket:
// the raw bytes of a request are parsed as a connection parses them, judged
// on their header as the server judges them, and run through the
// authentication step, the program's content managers (the XML
// API with a recording command, the web resources) and the status page, in
// the authentication mode the first byte picks. Whatever the bytes, the
// answer is nothing (no complete request) or one HTTP answer carrying the
// version header, and a protected document is never served without the
// users file's credentials.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_httpreq && build-fuzz/tests/fuzz/fuzz_httpreq -max_total_time=60
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "base/object/textutils.h"
#include "platform/clock.h"
#include "base/tasks/tasks.h"
#include "remote/http/httpcontent.h"
#include "remote/http/httpnet.h"
#include "remote/http/httppipeline.h"
#include "remote/http/httpserver.h"
#include "remote/xmlapi/xmlexec.h"

namespace {

class TFuzzExecutor : public qv::TXMLExecutor {
  QV_CLASS_INLINE(TFuzzExecutor, qv::TXMLExecutor)
 public:
  TFuzzExecutor() = default;
};

void Echo(pugi::xml_node cmd, pugi::xml_node result, std::string& body, std::string& error, int64_t) {
  if (pugi::xml_attribute a = cmd.attribute("set")) qv::SetAttr(result, "set", std::string_view(a.value()));
  error = cmd.attribute("error").value();
}

bool gServedProtected = false;

// The wait the authentication puts on an address after repeated failures
// passes at once: the clock skips ahead instead of the fuzzer sleeping.
// Everything else runs on the real clock, shifted by what was skipped.
class TSkippingClock : public qv::platform::TClock {
 public:
  explicit TSkippingClock(qv::platform::TClock& real) : FReal(real) {}
  int64_t NowMs() override { return FReal.NowMs() + FSkipped.load(); }
  double Now() override { return FReal.Now() + static_cast<double>(FSkipped.load()) / 86400000.0; }
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t deadlineMs) override {
    FReal.WaitUntil(lk, cv, deadlineMs == qv::platform::kNever ? deadlineMs : deadlineMs - FSkipped.load());
  }
  void SleepMs(int64_t ms) override {
    if (ms > 0) FSkipped.fetch_add(ms);
  }

 private:
  qv::platform::TClock& FReal;
  std::atomic<int64_t> FSkipped{0};
};

void Fail(const char* what, const std::string& answer) {
  std::fprintf(stderr, "%s\n%s\n", what, answer.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static TSkippingClock clock(qv::platform::Clock());
  qv::platform::SetClock(&clock);
  qv::InitTasksModule();
  qv::SetXMLExecutorClass(TFuzzExecutor::ClassInfo());
  qv::RegisterXMLCommand("Do", &Echo, qv::kXmlCmdReadOnly);
  static char path[] = "/tmp/qv-fuzz-users.XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  // libFuzzer ends a timed run with exit(), so the file goes with it then.
  std::atexit([] { ::unlink(path); });
  std::ofstream(path) << qv::THTTPBasicAuth::MakeUserLine("fuzz", "pw", 1) << "\n";
  qv::THTTPModuleEnv env;
  env.UsersFile = path;
  qv::InitHTTPServerModule(env);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  qv::THTTPServerView view;
  view.Title = "Fuzz";
  view.Charset = "utf-8";
  view.StartTime = 46000;
  view.AuthMode = static_cast<uint8_t>(data[0] % 3);
  view.Placeholders = {{"$QV7NETNAME", "FUZZ"}};
  const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
  bool credentials = false;
  std::string document;
  const qv::THTTPHandler handler = [&](qv::THTTPRequestInfo& request, qv::THTTPResponseInfo& response) {
    document = request.Document;
    credentials = request.AuthUsername == "fuzz" && request.AuthPassword == "pw";
    qv::IdHTTPServerCommandGet(view, request, response);
  };
  // The server's own check of a header before its body.
  const qv::THTTPHeaderCheck check = [&](qv::THTTPRequestInfo& request, qv::THTTPResponseInfo& response,
                                         uint64_t& bodyLimit) {
    return qv::CheckHTTPRequestHeader(view.AuthMode, request, response, bodyLimit);
  };
  const std::string answer = qv::ProcessRawHTTPRequest(raw, handler, check);
  if (answer.empty()) return 0;
  if (answer.rfind("HTTP/1.", 0) != 0) Fail("no status line", answer);
  if (answer.find("\r\nX-Quorvel-Version: ") == std::string::npos) Fail("no version header", answer);
  const bool isProtected = (document.size() >= 8 && qv::SameText(document.substr(0, 8), "/qv7api/")) ||
                           qv::SameText(document, "/snapshot") || qv::SameText(document, "/techData.xml");
  const bool ok = answer.compare(9, 3, "200") == 0;
  if (isProtected && ok && view.AuthMode != qv::kHTTPAuthNever && !credentials)
    Fail("a protected document served without credentials", answer);
  gServedProtected = gServedProtected || (isProtected && ok);
  return 0;
}
