// A sample interface library for the tests: a client interface with the
// timer option (12), configured through TestIntfConfigure: the code its
// client entry answers (3: once, with a protocol version written back), an
// exception to raise there instead, its version (key -1) and its timer
// interval. It registers one driver menu item ("Intf report") through the
// parameters library when it starts, and keeps a log of its calls.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "devices/drvabi.h"
#include "devices/qv7intf.h"

// C linkage keeps the names unmangled, so they can be looked up by plain name, and default
// visibility keeps them exported even when the rest of the library is built hidden.
#define EXPORT extern "C" __attribute__((visibility("default")))

using namespace qv;

namespace {

// The defaults hold until a test changes them. TestIntfConfigure sets all but the two card fields,
// which only TestIntfCardAnswer changes, so either call leaves the other's values alone.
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

// Guards gConfig, gLog, gAnsweredOnce and gExercised. It is not recursive, so code that holds it
// must not call Log, which locks it too.
std::mutex gLock;
TConfig gConfig;
std::string gLog;
// Set by the first GetQV7ClientInterface call whatever that call answers, and cleared by
// TestIntfConfigure, so the version refusal can happen once per configuration.
bool gAnsweredOnce = false;

void Log(const std::string& line) {
  std::lock_guard<std::mutex> l(gLock);
  gLog += line + "\n";
}

// Registers "Intf report" through the parameters library the program loaded.
void RegisterMenu(int32_t instance) {
  // RTLD_NOLOAD yields a handle only if the library is already loaded. Otherwise the result is
  // null and no menu item is registered.
  void* h = dlopen("libPARAMORA.so", RTLD_NOW | RTLD_NOLOAD);
  auto get = h ? reinterpret_cast<TQvParamoraGetParamValue>(dlsym(h, "GetParamValue")) : nullptr;
  // This gives back only the reference taken by the dlopen above. The function pointer stays
  // usable because the program still holds its own reference to the library.
  if (h) dlclose(h);
  if (!get) return;
  TQvDrvMenuRecord record{};
  record.Size = sizeof(record);
  const char caption[] = "Intf report";
  // The caption is stored with its length in the first byte and no closing zero: "Intf report" has
  // 11 characters, so byte 0 is 11 and the text fills bytes 1 to 11.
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
// Turned on by the first timer that finds the go file, so the callbacks are exercised once per
// load, however many clients or timers there are.
bool gExercised = false;

// Takes over a text filled by the program. The bytes are copied out first, because afterwards the
// length is set to 0 and the buffer is freed. Building the string from the reported length keeps
// any zero bytes inside the text.
std::string TakeText(iQV7InterfaceCallBack* cb, QvText& text) {
  std::string s(text.Data ? text.Data : "", static_cast<size_t>(cb->GetTextLength(&text)));
  cb->SetTextLength(&text, 0);
  std::free(text.Data);
  text.Data = nullptr;
  return s;
}

// Runs one XML request with no caller named, which lets it work while the library loads, before a
// client exists. The server reference can be released before the answer is read, since the answer
// sits in the local text.
std::string XmlQuery(iQV7InterfaceCallBack* cb, const char* request) {
  void* out = nullptr;
  if (cb->QueryInterface(iQV7XMLRPCServer::IID, &out) != kQvOk) return "no interface";
  auto* server = static_cast<iQV7XMLRPCServer*>(out);
  QvText answer;
  server->CallXMLRPCString(nullptr, request, static_cast<int32_t>(std::strlen(request)), &answer);
  server->Release();
  return TakeText(cb, answer);
}

// A memory stream handed to the program as a transport stream.
class TMemoryStream final : public iQvTransportStream {
 public:
  explicit TMemoryStream(std::string data = {}) : Data(std::move(data)) {}
  int32_t QueryInterface(const QvGuid& iid, void** object) override {
    if (iid == iQvTransportStream::IID) {
      *object = static_cast<iQvTransportStream*>(this);
      AddRef();
      return kQvOk;
    }
    *object = nullptr;
    return kQvNoInterface;
  }
  // The count is only recorded and never deletes the object, because the streams live on the stack
  // of ExerciseLookups. A caller that returns every reference it took leaves it at 1, and the
  // report prints it.
  int32_t AddRef() override { return ++Count; }
  int32_t Release() override { return --Count; }
  int32_t Read(void* buffer, int32_t count) override {
    // Position never exceeds the data size (Seek clamps it, SetSize lowers it, Write grows the
    // data), so the subtraction cannot wrap. With 10 bytes, Position 8 and a count of 5, 2 bytes
    // are read; a negative count reads none.
    const size_t n = std::min(Data.size() - Position, static_cast<size_t>(count > 0 ? count : 0));
    std::memcpy(buffer, Data.data() + Position, n);
    Position += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    // Grows the data only when the write runs past its end: 5 bytes at Position 8 of 10 make it 13
    // long. A write inside the data overwrites and keeps the tail.
    if (Data.size() < Position + static_cast<size_t>(count)) Data.resize(Position + static_cast<size_t>(count));
    std::memcpy(Data.data() + Position, buffer, static_cast<size_t>(count));
    Position += static_cast<size_t>(count);
    return count;
  }
  int32_t Seek(int32_t offset, uint16_t origin) override {
    // Origin 0 counts from the start, 1 from the current position, anything else from the end. The
    // sum is made in 64 bits so that a large offset cannot overflow.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(Position) : static_cast<int64_t>(Data.size());
    // With 10 bytes, offset -3 from the end gives 7, while +5 from the end is held at 10.
    Position = static_cast<size_t>(std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(Data.size())));
    return static_cast<int32_t>(Position);
  }
  void SetSize(int32_t size) override {
    Data.resize(static_cast<size_t>(size > 0 ? size : 0));
    Position = std::min(Position, Data.size());
  }
  std::string Data;
  size_t Position = 0;
  int32_t Count = 1;  // the library's own
};

// The Code of a reference item the program handed over ("none" for none).
std::string CodeOf(iQV7InterfaceCallBack* cb, IQvUnknown* self, IQvUnknown* item) {
  // "none" means no item came back, "no code" that an item came back but its "Code" could not be
  // read, so the report tells the two apart.
  if (!item) return "none";
  int64_t code = 0;
  return cb->GetObjectInt64Prop(self, item, "Code", &code) ? std::to_string(code) : "no code";
}

// The calls of the reference, order and device-parameter lookups, the device
// event and the XML query through streams, one line each.
void ExerciseLookups(iQV7InterfaceCallBack* cb, IQvUnknown* self, const std::function<void(const std::string&)>& line) {
  // Devices by index, out of range, and by GUID (known and unknown).
  const int32_t count = cb->GetRefCount(self, 70);
  std::string codes;
  for (int32_t i = 0; i < count; ++i) codes += " " + CodeOf(cb, self, cb->GetRefItem(self, 70, i));
  line("items" + codes + " past " + CodeOf(cb, self, cb->GetRefItem(self, 70, count)) + " before " +
       CodeOf(cb, self, cb->GetRefItem(self, 70, -1)));
  line("guid " + CodeOf(cb, self, cb->FindRefItemByGUID(self, 70, "{7D0C1A52-3B44-4E1B-9C55-0A1B2C3D4E5F}")) +
       " unknown " + CodeOf(cb, self, cb->FindRefItemByGUID(self, 70, "{00000000-0000-0000-0000-000000000001}")) +
       " empty " + CodeOf(cb, self, cb->FindRefItemByGUID(self, 70, "")));
  // The library's own device parameter 2 into 4 bytes and into 32, and
  // asked without a caller the program knows.
  char small[8];
  // The '#' filling makes untouched bytes visible. Five characters are printed after a call that
  // was allowed four, so the last one shows whether the call wrote past its limit.
  std::memset(small, '#', sizeof small);
  int32_t size = 4;
  int32_t ok = cb->GetDeviceParamText(self, 2, small, &size);
  line("param text " + std::to_string(ok) + " " + std::to_string(size) + " " + std::string(small, 5));
  char big[32];
  std::memset(big, '#', sizeof big);
  size = sizeof big;
  ok = cb->GetDeviceParamText(self, 2, big, &size);
  line("param whole " + std::to_string(ok) + " " + std::to_string(size) + " " + big);
  // The size goes in as the buffer's capacity and may come back changed, so it is set again before
  // each call.
  size = sizeof big;
  ok = cb->GetDeviceParamText(nullptr, 2, big, &size);
  line("param no holder " + std::to_string(ok));
  // Filter values where no filter matches: discounts (11) 2, parameters (12) 0.
  IQvUnknown* device = cb->FindRefItem(self, 70, 30);
  line("filter " + std::to_string(cb->GetFilterValue(11, nullptr)) + " " + std::to_string(cb->GetFilterValue(12, device)));
  // A printer server has no current order; a device is no check item list.
  line("order " + std::string(cb->GetCurrentOrder(0) ? "some" : "none") + " visit " +
       (cb->GetCurrentVisit(0) ? "some" : "none") + " station " + (cb->GetCurrentOrder(1) ? "some" : "none") +
       " check item " + (cb->FindCheckItemByUNI(self, device, 1) ? "some" : "none") + " " +
       (cb->FindCheckItemByUNI(self, nullptr, 1) ? "some" : "none"));
  void* out = nullptr;
  if (cb->QueryInterface(ICallBackDeviceEvent::IID, &out) == kQvOk) {
    auto* events = static_cast<ICallBackDeviceEvent*>(out);
    // A zeroed record of the full event size. The nine letters replace nine bytes at offset 4, so
    // they fill bytes 4 to 12 and the record keeps its length.
    std::string record(kDeviceEventSize, '\0');
    record.replace(4, 9, "Card-read");
    events->DeviceEvent(self, record.data());
    events->DeviceEvent(self, nullptr);
    events->Release();
    line("device event sent");
  }
  // An XML query through the library's streams; without an answer stream
  // nothing is read.
  if (cb->QueryInterface(iQV7XMLRPCServer::IID, &out) == kQvOk) {
    auto* server = static_cast<iQV7XMLRPCServer*>(out);
    TMemoryStream request("<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>"), answer;
    server->CallXMLRPCStream(self, &request, &answer);
    // Both counts are printed after the call: "1 1" means that no reference to either stream is
    // still held.
    line("stream " + answer.Data + " refs " + std::to_string(request.Count) + " " + std::to_string(answer.Count));
    TMemoryStream unread("<QV7Query/>");
    server->CallXMLRPCStream(self, &unread, nullptr);
    line("stream without answer " + std::to_string(unread.Position));
    server->Release();
  }
}

// Gathers one line per call in memory, starting with the line kept from loading, and writes the
// file only at the end. Most lines hold the call's result and then what it wrote back, so their
// order and wording are what a reader of the file depends on.
void ExerciseCallbacks(iQV7InterfaceCallBack* cb, IQvUnknown* self) {
  const char* file = std::getenv("TESTINTF_CALLBACKS");
  if (!file) return;
  std::string report = gAtLoad;
  auto line = [&](const std::string& l) { report += l + "\n"; };
  // Starting from -1 lets the report show when the call left the value unwritten.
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
  // The first byte is printed as a number, so 0 shows that the buffer now holds an empty string.
  line("missing " + std::to_string(ok) + " " + std::to_string(size) + " " + std::to_string(buffer[0]));
  int64_t code = 0;
  ok = cb->GetObjectInt64Prop(self, device, "Code", &code);
  line("code " + std::to_string(ok) + " " + std::to_string(code));
  // Prints 1 or 0 rather than the count itself, so the line stays the same when more devices are
  // added.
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
    // The length passed leaves out the closing zero of the literal, so only the visible text and
    // its line end are printed.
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
    // Keeps the low byte of each 16-bit unit, which is exact for ASCII text only.
    for (int32_t i = 0; i < answer.Length; ++i) narrow += static_cast<char>(answer.Data[i]);
    std::free(answer.Data);
    line("http " + narrow);
    http->Release();
  }
  ExerciseLookups(cb, self, line);
  line("xml " + XmlQuery(cb, "<Query/>"));
  // The report is written under another name and then renamed in the same directory, so whoever
  // waits for the file finds it complete or not at all.
  const std::string tmp = std::string(file) + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fputs(report.c_str(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), file);
  }
}

// Lives by its reference count, which starts at 0: GetQV7ClientInterface takes the first reference
// and the last Release deletes the object. The callback pointer is kept without a reference of its
// own, so it must stay valid as long as the client does.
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
    // The new count is kept in a local because the member is gone after the delete. The log line
    // comes before the delete for the same reason.
    int32_t r = --FCount;
    if (r == 0) {
      Log("release " + std::to_string(FInstance));
      delete this;
    }
    return r;
  }

  // The text is copied through "%s", so its own placeholders reach the caller unfilled. Codes 21,
  // 30 and 31 differ in the number and kind of placeholders; any other code gives an empty text.
  void GetErrorText(int32_t code, char* buffer, int32_t size) override {
    const char* text = code == 21 ? "Declined by %s" : code == 30 ? "Card %s refused by %s" : code == 31 ? "Bad %d" : "";
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
  }
  // Fills the first two of the five entries and leaves the others as the caller set them. The
  // strings are literals, so the pointers stay valid after the return.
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
    // The file is opened only to see whether it exists. Until it does, each timer is logged and
    // nothing else happens.
    FILE* go = file ? std::fopen((std::string(file) + ".go").c_str(), "r") : nullptr;
    if (!go) return;
    std::fclose(go);
    bool first = false;
    {
      // The flag is tested and set in one locked step, so two timers cannot both be first. The
      // lock is dropped before the exercise, because a callback that led back into this library
      // would otherwise block on it.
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
    // The first byte of the request is logged as a number and the rest as text: a byte of 1
    // followed by "ABC" gives "1:ABC". The request must therefore be non-null and end with a zero
    // after that byte.
    Log("card " + std::to_string(mode) + " " + std::to_string(request[0]) + ":" + std::string(request + 1));
    // The length has to be set before the copy, which relies on Data then having room for that
    // many bytes.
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
    // Only key -1, the version, is answered. For any other key the caller's text is left
    // untouched.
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
  // Null strings become empty ones, and an empty exception text means that nothing is thrown.
  // Clearing the flag at the end lets code 3 be answered once more.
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
  // The full length is returned even if the buffer is too small, and the log is emptied either
  // way. With 120 bytes logged and a size of 100, the caller gets 99 characters and a zero, the
  // result is 120 and the rest is dropped.
  int32_t n = static_cast<int32_t>(gLog.size());
  std::snprintf(buffer, static_cast<size_t>(size), "%s", gLog.c_str());
  gLog.clear();
  return n;
}

EXPORT void QV7InterfaceClientEvents(int32_t instance, tInterfaceEventOptions* options) {
  // Log must come before the lock below, since it takes the same lock itself.
  Log("client events " + std::to_string(instance));
  std::lock_guard<std::mutex> l(gLock);
  *options = gConfig.ClientOptions;
}

EXPORT void QV7InterfaceServerEvents(int32_t instance, tInterfaceEventOptions* options) {
  Log("server events " + std::to_string(instance));
  *options = 0;
}

// With code 3 and retry version 20, the first call writes 20 back and returns 3; the second passes
// both code checks and creates the client. A call that throws also counts as the first one.
EXPORT int32_t GetQV7ClientInterface(int32_t* protocolVersion, iQV7InterfaceCallBack* callback, int32_t instance,
                                     iQV7ClientInterface** out) {
  Log("client " + std::to_string(*protocolVersion) + " " + std::to_string(instance));
  TConfig config;
  bool first = false;
  {
    std::lock_guard<std::mutex> l(gLock);
    // Works on a copy so that the exception, the XML query and the menu registration all happen
    // without the lock.
    config = gConfig;
    first = !gAnsweredOnce;
    gAnsweredOnce = true;
  }
  if (!config.Exception.empty()) throw std::runtime_error(config.Exception);
  if (config.Code == kIntfVersionNotSupported && first) {
    *protocolVersion = config.RetryVersion;
    return kIntfVersionNotSupported;
  }
  // Any other code but 0 is returned on every call, with no client made and no menu item
  // registered.
  if (config.Code != 0 && config.Code != kIntfVersionNotSupported) return config.Code;
  // The answer is only kept here; the first exercised timer puts it at the top of the report.
  if (std::getenv("TESTINTF_CALLBACKS")) gAtLoad = "xml at load " + XmlQuery(callback, "<Query/>") + "\n";
  auto* client = new TClient(callback, instance);
  // This reference belongs to the caller, who ends the client's life by releasing it.
  client->AddRef();
  *out = client;
  RegisterMenu(instance);
  return 0;
}
