// A sample interface library for the tests: a client interface with the
// timer option (12), configured through TestIntfConfigure: the code its
// client entry answers (3: once, with a protocol version written back), an
// exception to raise there instead, its version (key -1) and its timer
// interval. It registers one driver menu item ("Intf report") through the
// parameters library when it starts, and keeps a log of its calls.
#include <dlfcn.h>

#include <cstdio>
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
  void OnTimer() override { Log("timer " + std::to_string(FInstance)); }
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
  auto* client = new TClient(callback, instance);
  client->AddRef();
  *out = client;
  RegisterMenu(instance);
  return 0;
}
