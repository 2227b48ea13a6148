// A sample interface library for the tests: a client interface with the
// timer option (12), configured through TestIntfConfigure: the code its
// client entry answers (3: once, with a protocol version written back), an
// exception to raise there instead, its version (key -1) and its timer
// interval. It registers one driver menu item ("Intf report") through the
// parameters library when it starts, and keeps a log of its calls.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "devices/drvabi.h"
#include "devices/qv7intf.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

using namespace qv;

namespace {

struct TConfig {
  uint32_t ClientOptions = OptionBit(kTimerOption);
  int32_t Code = 0;
  int32_t RetryVersion = 0;  // written back with code 3
  std::string Exception;
  std::string Version = "20";
  int32_t TimerInterval = 1000;
  int32_t CardCode = 2;  // the card additional information's answer
  std::string CardAnswer;
};

std::mutex gLock;
TConfig gConfig;
std::string gLog;
bool gAnsweredOnce = false;

void Log(const std::string& line) {
  std::lock_guard<std::mutex> l(gLock);
  gLog += line + "\n";
}

// Registers "Intf report" through the parameters library the program loaded.
void RegisterMenu(int32_t instance) {
  void* h = dlopen("libPARAMORA.so", RTLD_NOW | RTLD_NOLOAD);
  auto get = h ? reinterpret_cast<TQvParamoraGetParamValue>(dlsym(h, "GetParamValue")) : nullptr;
  if (h) dlclose(h);
  if (!get) return;
  TQvDrvMenuRecord record{};
  record.Size = sizeof(record);
  const char caption[] = "Intf report";
  record.Caption[0] = sizeof(caption) - 1;
  std::memcpy(record.Caption + 1, caption, sizeof(caption) - 1);
  int32_t value = 0;
  if (get("libTestIntf.so", instance, QV_PARAM_REGISTER_MENU, &value, reinterpret_cast<char*>(&record),
          static_cast<int32_t>(sizeof(record))))
    Log("menu " + std::to_string(record.Handle));
}

// With TESTINTF_CALLBACKS set (a file name), the library calls back into
// the program: once while it loads (the XML query) and once at its first
// timer (the rest), one line per call into that file.
std::string gAtLoad;
bool gExercised = false;

std::string TakeText(iQV7InterfaceCallBack* cb, QvText& text) {
  std::string s(text.Data ? text.Data : "", static_cast<size_t>(cb->GetTextLength(&text)));
  cb->SetTextLength(&text, 0);
  std::free(text.Data);
  text.Data = nullptr;
  return s;
}

std::string XmlQuery(iQV7InterfaceCallBack* cb, const char* request) {
  void* out = nullptr;
  if (cb->QueryInterface(iQV7XMLRPCServer::IID, &out) != kQvOk) return "no interface";
  auto* server = static_cast<iQV7XMLRPCServer*>(out);
  QvText answer;
  server->CallXMLRPCString(nullptr, request, static_cast<int32_t>(std::strlen(request)), &answer);
  server->Release();
  return TakeText(cb, answer);
}

void ExerciseCallbacks(iQV7InterfaceCallBack* cb, IQvUnknown* self) {
  const char* file = std::getenv("TESTINTF_CALLBACKS");
  if (!file) return;
  std::string report = gAtLoad;
  auto line = [&](const std::string& l) { report += l + "\n"; };
  int32_t v = -1;
  int32_t ok = cb->GetSystemValue(self, 0, "#SYS#HolderId", &v);
  line("holder " + std::to_string(ok) + " " + std::to_string(v));
  v = -1;
  ok = cb->GetSystemValue(nullptr, 0, "#SYS#HolderId", &v);
  line("no holder " + std::to_string(ok) + " " + std::to_string(v));
  ok = cb->GetSystemValue(self, 0, "#SYS#ProtocolVersion", &v);
  line("protocol " + std::to_string(ok) + " " + std::to_string(v));
  // The device's name into a buffer of 4: exactly 4 bytes, no zero.
  IQvUnknown* device = cb->FindRefItem(self, 70, 30);
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  int32_t size = 4;
  ok = cb->GetObjectStrProp(self, device, "Name", buffer, &size);
  line("name " + std::to_string(ok) + " " + std::to_string(size) + " " + std::string(buffer, 5));
  size = sizeof buffer;
  ok = cb->GetObjectStrProp(self, device, "NoSuchProperty", buffer, &size);
  line("missing " + std::to_string(ok) + " " + std::to_string(size) + " " + std::to_string(buffer[0]));
  int64_t code = 0;
  ok = cb->GetObjectInt64Prop(self, device, "Code", &code);
  line("code " + std::to_string(ok) + " " + std::to_string(code));
  line("count " + std::to_string(cb->GetRefCount(self, 70) >= 2));
  void* out = nullptr;
  if (cb->QueryInterface(ICallBackPrintText::IID, &out) == kQvOk) {
    auto* print = static_cast<ICallBackPrintText*>(out);
    line("resolve " + std::to_string(print->ResolveDeviceRef("0")) + " " + std::to_string(print->ResolveDeviceRef("")) +
         " " + std::to_string(print->ResolveDeviceRef("40")));
    char error[256] = {};
    const int32_t r = print->PrintText(999, "x", 1, error, sizeof error, 0, 5000);
    line("missing device " + std::to_string(r) + " " + (error[0] ? "error text" : "no error text"));
    print->Release();
  }
  if (cb->QueryInterface(ICallBackPrintTextExt2::IID, &out) == kQvOk) {
    auto* print = static_cast<ICallBackPrintTextExt2*>(out);
    const char text[] = "Printed by the plug-in\r\n";
    char error[256] = {};
    int32_t errorCode = -1;
    const int32_t r = print->PrintTextExt2("40", text, sizeof text - 1, error, sizeof error, 0, 10000, "", &errorCode);
    line("print " + std::to_string(r) + " " + std::to_string(errorCode) + " " + error);
    print->Release();
  }
  // A device of another station prints through its cash server.
  if (cb->QueryInterface(ICallBackPrintTextExt::IID, &out) == kQvOk) {
    auto* print = static_cast<ICallBackPrintTextExt*>(out);
    char error[256] = {};
    const int32_t r = print->PrintTextExt("50", "Remote-text", 11, error, sizeof error, 0, 20000, nullptr);
    line("remote " + std::to_string(r) + " " + error);
    print->Release();
  }
  // The same with a time-out the cash server does not answer within.
  if (cb->QueryInterface(ICallBackPrintTextExt2::IID, &out) == kQvOk) {
    auto* print = static_cast<ICallBackPrintTextExt2*>(out);
    char error[256] = {};
    int32_t errorCode = -1;
    const int32_t r = print->PrintTextExt2("50", "Late-text", 9, error, sizeof error, 0, 300, nullptr, &errorCode);
    line("remote late " + std::to_string(r) + " " + (error[0] ? "error text" : "no error text"));
    print->Release();
  }
  // An HTTP request described in XML, without its "RequestInfo".
  if (cb->QueryInterface(iQv7HttpClientInterface::IID, &out) == kQvOk) {
    auto* http = static_cast<iQv7HttpClientInterface*>(out);
    QvWideText answer;
    http->ExecuteRequest(u"<r/>", &answer);
    std::string narrow;
    for (int32_t i = 0; i < answer.Length; ++i) narrow += static_cast<char>(answer.Data[i]);
    std::free(answer.Data);
    line("http " + narrow);
    http->Release();
  }
  line("xml " + XmlQuery(cb, "<Query/>"));
  const std::string tmp = std::string(file) + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fputs(report.c_str(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), file);
  }
}

class TClient final : public iQV7ClientInterface {
 public:
  TClient(iQV7InterfaceCallBack* callback, int32_t instance) : FCallback(callback), FInstance(instance) {}

  int32_t QueryInterface(const QvGuid& iid, void** object) override {
    if (iid == iQV7ClientInterface::IID || iid == iQV7CommonInterface::IID) {
      *object = static_cast<iQV7ClientInterface*>(this);
      AddRef();
      return kQvOk;
    }
    *object = nullptr;
    return kQvNoInterface;
  }
  int32_t AddRef() override { return ++FCount; }
  int32_t Release() override {
    int32_t r = --FCount;
    if (r == 0) {
      Log("release " + std::to_string(FInstance));
      delete this;
    }
    return r;
  }

  void GetErrorText(int32_t code, char* buffer, int32_t size) override {
    const char* text = code == 21 ? "Declined by %s" : code == 30 ? "Card %s refused by %s" : code == 31 ? "Bad %d" : "";
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
  }
  void GetErrorParams(const char* params[5]) override {
    params[0] = "1234";
    params[1] = "bank";
  }
  int32_t GetTimerInterval() override {
    std::lock_guard<std::mutex> l(gLock);
    return gConfig.TimerInterval;
  }
  void OnTimer() override {
    Log("timer " + std::to_string(FInstance));
    // The calls wait until the test says go (a file beside the results).
    const char* file = std::getenv("TESTINTF_CALLBACKS");
    FILE* go = file ? std::fopen((std::string(file) + ".go").c_str(), "r") : nullptr;
    if (!go) return;
    std::fclose(go);
    bool first = false;
    {
      std::lock_guard<std::mutex> l(gLock);
      first = !gExercised;
      gExercised = true;
    }
    if (first) ExerciseCallbacks(FCallback, this);
  }
  int32_t Reserved5() override { return 0; }
  int32_t GetCardAddInfo(IQvUnknown*, int32_t mode, const char* request, QvText* answer) override {
    std::string text;
    int32_t code = 0;
    {
      std::lock_guard<std::mutex> l(gLock);
      text = gConfig.CardAnswer;
      code = gConfig.CardCode;
    }
    Log("card " + std::to_string(mode) + " " + std::to_string(request[0]) + ":" + std::string(request + 1));
    FCallback->SetTextLength(answer, static_cast<int32_t>(text.size()));
    std::memcpy(answer->Data, text.data(), text.size());
    return code;
  }
  int32_t Reserved7() override { return 0; }
  int32_t Reserved8() override { return 0; }
  int32_t Reserved9() override { return 0; }
  void GetValueByKey(int32_t key, QvText* text) override {
    std::string version;
    {
      std::lock_guard<std::mutex> l(gLock);
      version = gConfig.Version;
    }
    if (key != -1) return;
    FCallback->SetTextLength(text, static_cast<int32_t>(version.size()));
    std::memcpy(text->Data, version.data(), version.size());
  }
  int32_t Reserved11() override { return 0; }
  int32_t ClientOperation1() override { return 0; }
  int32_t ClientOperation2() override { return 0; }
  int32_t ClientOperation3() override { return 0; }
  int32_t ClientOperation4() override { return 0; }

 private:
  iQV7InterfaceCallBack* FCallback;
  int32_t FInstance;
  int32_t FCount = 0;
};

}  // namespace

// For the tests: the configuration, and the log of calls (read and emptied).
EXPORT void TestIntfConfigure(uint32_t clientOptions, int32_t code, int32_t retryVersion, const char* exception,
                              const char* version, int32_t timerInterval) {
  std::lock_guard<std::mutex> l(gLock);
  gConfig.ClientOptions = clientOptions;
  gConfig.Code = code;
  gConfig.RetryVersion = retryVersion;
  gConfig.Exception = exception ? exception : "";
  gConfig.Version = version ? version : "";
  gConfig.TimerInterval = timerInterval;
  gAnsweredOnce = false;
}

EXPORT void TestIntfCardAnswer(int32_t code, const char* answer) {
  std::lock_guard<std::mutex> l(gLock);
  gConfig.CardCode = code;
  gConfig.CardAnswer = answer ? answer : "";
}

EXPORT int32_t TestIntfTakeLog(char* buffer, int32_t size) {
  std::lock_guard<std::mutex> l(gLock);
  int32_t n = static_cast<int32_t>(gLog.size());
  std::snprintf(buffer, static_cast<size_t>(size), "%s", gLog.c_str());
  gLog.clear();
  return n;
}

EXPORT void QV7InterfaceClientEvents(int32_t instance, tInterfaceEventOptions* options) {
  Log("client events " + std::to_string(instance));
  std::lock_guard<std::mutex> l(gLock);
  *options = gConfig.ClientOptions;
}

EXPORT void QV7InterfaceServerEvents(int32_t instance, tInterfaceEventOptions* options) {
  Log("server events " + std::to_string(instance));
  *options = 0;
}

EXPORT int32_t GetQV7ClientInterface(int32_t* protocolVersion, iQV7InterfaceCallBack* callback, int32_t instance,
                                     iQV7ClientInterface** out) {
  Log("client " + std::to_string(*protocolVersion) + " " + std::to_string(instance));
  TConfig config;
  bool first = false;
  {
    std::lock_guard<std::mutex> l(gLock);
    config = gConfig;
    first = !gAnsweredOnce;
    gAnsweredOnce = true;
  }
  if (!config.Exception.empty()) throw std::runtime_error(config.Exception);
  if (config.Code == kIntfVersionNotSupported && first) {
    *protocolVersion = config.RetryVersion;
    return kIntfVersionNotSupported;
  }
  if (config.Code != 0 && config.Code != kIntfVersionNotSupported) return config.Code;
  if (std::getenv("TESTINTF_CALLBACKS")) gAtLoad = "xml at load " + XmlQuery(callback, "<Query/>") + "\n";
  auto* client = new TClient(callback, instance);
  client->AddRef();
  *out = client;
  RegisterMenu(instance);
  return 0;
}
