/*
 * Turns what a library passes (raw text, interface pointers, device references) into the system's
 * own strings, objects and idents, runs the query and writes the result back through the library's
 * out parameters. Property and list queries run on the calling thread, while XML calls and print
 * jobs are handed to a task and waited for. The print methods all run through PrintInTask into
 * PrintJobVR, which prints locally under a device lock or sends the job to the cash server.
 * Objects cross the border only through ObjectToLibrary and ObjectFromLibrary. The module's start
 * must give the callback object to the devices before a library can reach any of this.
 */
#include "callback/cbsupport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "base/errors/errors.h"
#include "base/object/typinfo.h"
#include "base/tasks/tasks.h"
#include "callback/cbobjects.h"
#include "catalogue/qv7load.h"
#include "devices/drvabi.h"
#include "devices/intfsupp.h"
#include "devices/prtfuncs.h"
#include "devices/prtlist.h"
#include "devices/prtman.h"
#include "devices/xmlhttp.h"
#include "orders/cashstate.h"
#include "orders/check.h"
#include "orders/order.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"
#include "remote/xmlapi/xmlexec.h"
#include "shell/shellsvc.h"

namespace qv {

// Only the string form of the XML call sends this answer. The stream form returns early without
// writing to its answer.
const char kXmlQueryNotNowAnswer[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<QV7QueryResult Status=\"Query Executing Error\" ErrorText=\"Initialization/finalization in progress\" "
    "Processed=\"0\"/>";

namespace {

// The cash parameter of the lock's wait (seconds).
constexpr int32_t kLockWaitParam = 9;
// The object value that stands for the caller's XML executor.
constexpr intptr_t kXmlExecutorObject = 1;

// A null pointer counts as empty text, so the callers below need no null checks of their own.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }
// Reads exactly length characters: the text needs no closing zero, and zeros inside it are kept. A
// null pointer or a length of zero or less gives an empty string.
std::string Text(const char* text, int32_t length) {
  if (!text || length <= 0) return {};
  return std::string(text, static_cast<size_t>(length));
}

// The message into an error buffer: at most size - 1 characters and a zero.
void CopyErrorText(const std::string& message, char* buffer, int32_t size) {
  // Must come before the subtraction below: with size 0, size - 1 would turn into a huge unsigned
  // count and the copy would not be limited.
  if (!buffer || size <= 0) return;
  // For example, "No paper" into a buffer of size 5 leaves "No p" and the zero; with size 1 only
  // the zero is written.
  const size_t n = std::min(message.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, message.data(), n);
  buffer[n] = '\0';
}

// True only when the whole text is one decimal number that fits 64 bits: "12" and "-3" pass, "12a"
// and the empty text do not. strtoll reports overflow only through errno and never clears it,
// hence the reset before the call. On false, value keeps what it held.
bool IsNumber(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

// Station 0 means the current cash state. Any other number is looked up among the stations, and
// the result is nil when the station is unknown or its state is not a TCashState.
TCashState* StateOfStation(int32_t station) {
  if (station == 0) return GetCurrentCashState();
  TReferentItem* item = FindReferentItem(kRefStations, station, false);
  return item ? dynamic_cast<TCashState*>(GetCashStateOf(item)) : nullptr;
}

// Goes from the station to its state and from there by key to the order. Key 0 means that the
// station has no current order, so it is not looked up.
TOrder* CurrentOrderOf(int32_t station) {
  TCashState* state = StateOfStation(station);
  if (!state) return nullptr;
  const int64_t key = state->GetCurrentOrderKey();
  return key == 0 ? nullptr : FindOrderByKey(key, 0);
}

bool IsStringKind(TTypeKind kind) { return kind == tkString || kind == tkLString || kind == tkWString; }

// Empty both when there is no station data at all and when the data knows no low-level station;
// callers handle the two alike.
std::optional<TLowLevelStation> ThisStation() {
  IStationDeviceData* data = InterfaceStation();
  return data ? data->LowLevelStation() : std::nullopt;
}

// Runs a print operation's job on the task thread and waits for it.
int32_t PrintInTask(const char* task, int32_t device, const std::string& text, int32_t timeoutMs,
                    const std::string& jobXml, char* errorText, int32_t errorSize, int32_t& errorCode) {
  // Starts as failed, so a job that never gets to set it cannot pass for a printed one.
  int32_t result = kPrintTextFailed;
  try {
    // The job writes to this function's locals and to the library's error buffer by reference.
    // That works only because this call waits; with the no-wait form the references would outlive
    // the frame.
    RunInTrustedTask(task, {}, [&](tDynIntegerArray&) {
      result = PrintJobVR(device, text, timeoutMs, jobXml, errorText, errorSize, errorCode);
    });
  } catch (...) {  // catch-all: no throw
    // The task could not run: the failure goes to the library as its result.
    errorCode = 0;
    // PrintJobVR turns its own failures into a result, so what lands here is a task that could not
    // run or a task termination that PrintJobVR let through.
    CopyErrorText(GetExceptionMessage(), errorText, errorSize);
    result = kPrintTextFailed;
  }
  return result;
}

// ---- the object
class tCallBackSupport final : public iQV7XMLRPCServer,
                               public iQv7HttpClientInterface,
                               public ICallBackPrintTextExt2,
                               public ICallBackPrintTextExt,
                               public ICallBackPrintText,
                               public ICallBackDeviceEvent,
                               public iQV7InterfaceCallBack {
 public:
  // Every interface is a separate base with its own address inside the object, so each branch must
  // cast to exactly the interface asked for. Returning this directly would hand the library the
  // wrong method table.
  int32_t QueryInterface(const QvGuid& iid, void** object) override {
    if (!object) return kQvNoInterface;
    *object = nullptr;
    if (iid == iQV7XMLRPCServer::IID) *object = static_cast<iQV7XMLRPCServer*>(this);
    else if (iid == iQv7HttpClientInterface::IID) *object = static_cast<iQv7HttpClientInterface*>(this);
    else if (iid == ICallBackPrintTextExt2::IID) *object = static_cast<ICallBackPrintTextExt2*>(this);
    else if (iid == ICallBackPrintTextExt::IID) *object = static_cast<ICallBackPrintTextExt*>(this);
    else if (iid == ICallBackPrintText::IID) *object = static_cast<ICallBackPrintText*>(this);
    else if (iid == ICallBackDeviceEvent::IID) *object = static_cast<ICallBackDeviceEvent*>(this);
    else if (iid == iQV7InterfaceCallBack::IID) *object = static_cast<iQV7InterfaceCallBack*>(this);
    // An unknown interface leaves the out pointer nil and the count as it was.
    if (!*object) return kQvNoInterface;
    // The count belongs to the library that asked, which gives it back with Release.
    AddRef();
    return kQvOk;
  }
  // One object for the process's life: the counts are kept but end nothing.
  int32_t AddRef() override { return ++FCount; }
  int32_t Release() override { return --FCount; }

  // ---- iQV7XMLRPCServer
  void CallXMLRPCString(IQvUnknown* caller, const char* request, int32_t length, QvText* answer) override {
    try {
      // Checked before the executor is looked up, so a library that calls during the stop still
      // gets a readable error document instead of an untouched answer.
      if (ProgramStopping()) {
        SetAnswer(answer, kXmlQueryNotNowAnswer);
        return;
      }
      iQV7XMLRPCServer* executor = GetXMLExecutor(caller);
      if (!executor) return;
      // The copy gives the executor a zero-terminated text, which the library's own buffer need
      // not be. It stays alive through the call because the task is waited for.
      const std::string text = Text(request, length);
      RunInTrustedTask("tCallBackSupport.CallQV7XMLRPCString", {}, [&](tDynIntegerArray&) {
        executor->CallXMLRPCString(caller, text.c_str(), static_cast<int32_t>(text.size()), answer);
      });
    } catch (...) {  // catch-all: no throw
    }
  }
  // Does nothing until the station has started, and nothing when there is no executor. In both
  // cases, as after a failure, the library gets no error value and has to judge by the answer
  // stream.
  void CallXMLRPCStream(IQvUnknown* caller, IQvUnknown* request, IQvUnknown* answer) override {
    try {
      if (!IsStationStarted()) return;
      iQV7XMLRPCServer* executor = GetXMLExecutor(caller);
      if (!executor) return;
      RunInTrustedTask("tCallBackSupport.CallQV7XMLRPCStream", {},
                       [&](tDynIntegerArray&) { executor->CallXMLRPCStream(caller, request, answer); });
    } catch (...) {  // catch-all: no throw
    }
  }

  // ---- HTTP requests described in XML: the client made with the object
  void ExecuteRequest(const char16_t* request, QvWideText* answer) override {
    // Goes straight to the client on the library's own thread, with no task in between.
    FHttp->ExecuteRequest(request, answer);
  }

  // ---- printing
  int32_t PrintTextExt2(const char* reference, const char* text, int32_t length, char* errorText, int32_t errorSize,
                        uint8_t, int32_t timeoutMs, const char* jobXml, int32_t* errorCode) override {
    // The job needs somewhere to put its code even when the library passes no pointer for it, so
    // it writes to a local that is copied out afterwards.
    int32_t code = 0;
    if (errorCode) *errorCode = 0;
    const int32_t result = PrintInTask("PrintTextExt2", qv::ResolveDeviceRef(Text(reference)), Text(text, length),
                                       timeoutMs, Text(jobXml), errorText, errorSize, code);
    if (errorCode) *errorCode = code;
    return result;
  }
  // Works as PrintTextExt2 does, but has no place for the error code. The code is dropped, and the
  // library learns the reason from the error text alone.
  int32_t PrintTextExt(const char* reference, const char* text, int32_t length, char* errorText, int32_t errorSize,
                       uint8_t, int32_t timeoutMs, const char* jobXml) override {
    int32_t code = 0;
    return PrintInTask("PrintTextExt", qv::ResolveDeviceRef(Text(reference)), Text(text, length), timeoutMs,
                       Text(jobXml), errorText, errorSize, code);
  }
  // Takes the device's ident as it is, without resolving a reference. The empty job XML makes
  // PrintJobVR build the default document.
  int32_t PrintText(int32_t device, const char* text, int32_t length, char* errorText, int32_t errorSize, uint8_t,
                    int32_t timeoutMs) override {
    int32_t code = 0;
    return PrintInTask("PrintText", device, Text(text, length), timeoutMs, {}, errorText, errorSize, code);
  }
  // The qualifier is needed because inside the class this method hides the free function of the
  // same name.
  int32_t ResolveDeviceRef(const char* reference) override { return qv::ResolveDeviceRef(Text(reference)); }

  // ---- device events: handed over, no further effect
  void DeviceEvent(IQvUnknown*, const void* record) override {
    if (!record) return;
    try {
      // The record is the library's and may be gone once this call returns, while the task runs
      // later, so the bytes are copied first. The library must pass at least kDeviceEventSize
      // bytes, since exactly that many are read.
      auto copy = std::make_shared<std::string>(static_cast<const char*>(record), kDeviceEventSize);
      RunInTrustedTaskNoWait("tCallBackSupport.DeviceEvent", {}, [copy](tDynIntegerArray&) {});
    } catch (...) {  // catch-all: no throw
    }
  }

  // ---- iQV7InterfaceCallBack
  int32_t GetSystemValue(IQvUnknown* caller, int32_t, const char* name, int32_t* value) override {
    // "#SYS#HolderId" asks for the ident of the caller's own holder; any other name is read as a
    // parameter of the current cash state. When no holder is found the name is not tried as a
    // parameter, and the answer is 0 with false.
    int32_t v = 0;
    bool ok = false;
    try {
      if (name && std::strcmp(name, "#SYS#HolderId") == 0) {
        if (tInterfaceHolder* h = FindInterfaceHolder(caller)) {
          v = h->Ident;
          ok = true;
        }
      } else if (TCashState* state = name ? GetCurrentCashState() : nullptr) {
        v = static_cast<int32_t>(state->GetParamByName(name));
        ok = true;
      }
    } catch (...) {  // catch-all: no throw
      v = 0;
      ok = false;
    }
    // Written on failure too, so the library reads 0 rather than its old value.
    if (value) *value = v;
    return ok;
  }
  // The text comes in the alternative language when the current state is set to it. Without a name
  // or a cash state the answer is false.
  int32_t GetParamText(IQvUnknown*, int32_t, const char* name, char* buffer, int32_t* size) override {
    std::string text;
    bool ok = false;
    try {
      if (TCashState* state = name ? GetCurrentCashState() : nullptr) {
        text = state->GetParamTextByName(name, state->IsAltLanguage());
        ok = true;
      }
    } catch (...) {  // catch-all: no throw
      text.clear();
      ok = false;
    }
    // Stands outside the try so that a failed query still reaches the buffer, as empty text.
    CopyToTextBuffer(text, buffer, size);
    return ok;
  }
  int32_t GetDeviceParamInt(IQvUnknown* caller, int32_t id, int32_t* value) override {
    return CallerDeviceParamInt(caller, id, value);
  }
  int32_t GetDeviceParamText(IQvUnknown* caller, int32_t id, char* buffer, int32_t* size) override {
    return CallerDeviceParamText(caller, id, buffer, size);
  }
  // Names with a leading star ask about the object's class and are tested before the published
  // properties. An object freed since, or an unknown property name, gives 0 and false.
  int32_t GetObjectOrdProp(IQvUnknown*, IQvUnknown* object, const char* name, intptr_t* value) override {
    intptr_t v = 0;
    bool ok = false;
    try {
      TObject* obj = ObjectFromLibrary(object);
      const std::string prop = Text(name);
      if (obj && prop == "*ClassType") {
        v = reinterpret_cast<intptr_t>(obj->ClassType());
        ok = true;
      } else if (obj && prop == "*ClassParent") {
        v = reinterpret_cast<intptr_t>(obj->ClassType()->ClassParent());
        ok = true;
      } else if (const TPropInfo* p = obj ? GetPropInfo(obj, prop) : nullptr) {
        const TTypeKind kind = p->PropType->Kind;
        // Only the low 32 bits go out, sign-extended: 4294967301 (2^32 + 5) arrives as 5.
        // GetObjectInt64Prop gives the full value.
        if (kind == tkInt64) v = static_cast<intptr_t>(static_cast<int32_t>(GetInt64Prop(obj, p)));
        // An object goes out as the library holds objects.
        else if (kind == tkClass) v = reinterpret_cast<intptr_t>(ObjectToLibrary(GetObjectProp(obj, p)));
        else v = static_cast<intptr_t>(GetOrdProp(obj, p));
        ok = true;
      }
    } catch (...) {  // catch-all: no throw
      v = 0;
      ok = false;
    }
    if (value) *value = v;
    return ok;
  }
  // Accepts 64-bit, plain integer and date-time properties. Every other kind, other floating-point
  // types included, answers 0 and false instead of a converted value.
  int32_t GetObjectInt64Prop(IQvUnknown*, IQvUnknown* object, const char* name, int64_t* value) override {
    int64_t v = 0;
    bool ok = false;
    try {
      TObject* obj = ObjectFromLibrary(object);
      if (const TPropInfo* p = obj ? GetPropInfo(obj, Text(name)) : nullptr) {
        const TTypeKind kind = p->PropType->Kind;
        if (kind == tkInt64) {
          v = GetInt64Prop(obj, p);
          ok = true;
        } else if (kind == tkInteger) {
          v = GetOrdProp(obj, p);
          ok = true;
        } else if (kind == tkFloat && p->PropType->Name == "TDateTime") {
          // A date-time counts days, and a day has 86400000 milliseconds, so 1.5 becomes
          // 129600000. It is rounded, not cut, because most times of day have no exact binary
          // fraction and could otherwise lose a millisecond.
          v = static_cast<int64_t>(std::llround(GetFloatProp(obj, p) * 86400000.0));
          ok = true;
        }
      }
    } catch (...) {  // catch-all: no throw
      v = 0;
      ok = false;
    }
    if (value) *value = v;
    return ok;
  }
  // Tries the class name first, then a string property of the object, then a dotted path. A
  // property that exists but is not a string is refused and is not tried as a path.
  int32_t GetObjectStrProp(IQvUnknown*, IQvUnknown* object, const char* name, char* buffer, int32_t* size) override {
    std::string text;
    bool ok = false;
    try {
      TObject* obj = ObjectFromLibrary(object);
      const std::string prop = Text(name);
      const TPropInfo* p = obj ? GetPropInfo(obj, prop) : nullptr;
      if (obj && prop == "*ClassName") {
        text = obj->ClassName();
        ok = true;
      } else if (p && IsStringKind(p->PropType->Kind)) {
        text = GetStrProp(obj, p);
        ok = true;
      } else if (!p && prop.find('.') != std::string::npos) {
        // Only reference items can be read by path, since the lookup starts from the collection
        // number and ident. For any other object ok stays false.
        if (auto* item = dynamic_cast<TReferentItem*>(obj))
          ok = GetRefPropValueByPath(item->GetCollectionNumber(), item->GetIdent(), prop, text);
      }
    } catch (...) {  // catch-all: no throw
      ok = false;
    }
    // A path lookup may have written to text before it answered false; the library must not see
    // that part.
    if (!ok) text.clear();
    CopyToTextBuffer(text, buffer, size);
    return ok;
  }
  // Here out comes before iid, the reverse of QueryInterface. The stands-for objects from
  // ObjectToLibrary refuse every interface, so for them the answer is always false.
  int32_t QueryObjectInterface(IQvUnknown* caller, IQvUnknown* object, void** out, const QvGuid& iid) override {
    try {
      if (!out) return 0;
      *out = nullptr;
      // The value 1 is a marker and no address, so it has to be recognised before anything is
      // called through object.
      IQvUnknown* target =
          reinterpret_cast<intptr_t>(object) == kXmlExecutorObject ? GetXMLExecutor(caller) : object;
      return target && target->QueryInterface(iid, out) == kQvOk;
    } catch (...) {  // catch-all: no throw
      if (out) *out = nullptr;
      return 0;
    }
  }
  IQvUnknown* FindRefItem(IQvUnknown*, int32_t collection, int32_t ident) override {
    return Guarded([&] { return ObjectToLibrary(FindReferentItem(collection, ident, false)); });
  }
  // A collection that is not found counts as empty.
  int32_t GetRefCount(IQvUnknown*, int32_t collection) override {
    return Guarded([&] {
      TReferentCollection* c = GetReferenceByNumber(collection, true, false);
      return c ? c->Count() : 0;
    });
  }
  IQvUnknown* GetRefItem(IQvUnknown*, int32_t collection, int32_t index) override {
    // The return type is spelled out because the body returns both nullptr and a pointer, from
    // which the compiler cannot deduce one type.
    return Guarded([&]() -> IQvUnknown* {
      TReferentCollection* c = GetReferenceByNumber(collection, true, false);
      // Valid indexes run from 0 to Count - 1. The library fetched the count in an earlier call
      // and the collection may have shrunk since, so the index is checked again.
      if (!c || index < 0 || index >= c->Count()) return nullptr;
      return ObjectToLibrary(c->ItemAt(index));
    });
  }
  int32_t GetFilterValue(uint8_t kind, IQvUnknown* object) override {
    return Guarded([&] {
      TCashState* state = GetCurrentCashState();
      // An object that is nil, freed or no reference item reaches the state as nil; without a
      // state the value is 0.
      return state ? state->GetFilterValue(kind, dynamic_cast<TReferentItem*>(ObjectFromLibrary(object))) : 0;
    });
  }
  IQvUnknown* FindCheckItemByUNI(IQvUnknown*, IQvUnknown* list, int32_t uni) override {
    return Guarded([&]() -> IQvUnknown* {
      // The cast answers nil for an interface that stands for some other kind of object, so a
      // wrong list gives no item rather than a wrong call.
      auto* l = dynamic_cast<TCheckItemList*>(ObjectFromLibrary(list));
      return l ? ObjectToLibrary(l->FindByUNI(uni)) : nullptr;
    });
  }
  int32_t GetDrawItemCount(IQvUnknown*, IQvUnknown* list) override {
    return Guarded([&] {
      auto* l = dynamic_cast<TDrawItemList*>(ObjectFromLibrary(list));
      return l ? l->GetCount() : 0;
    });
  }
  IQvUnknown* GetCheckItem(IQvUnknown*, IQvUnknown* list, int32_t index) override {
    return Guarded([&]() -> IQvUnknown* {
      auto* l = dynamic_cast<TCheckItemList*>(ObjectFromLibrary(list));
      if (!l || index < 0 || index >= l->GetCount()) return nullptr;
      return ObjectToLibrary(l->GetItem(index));
    });
  }
  // Reached through the station's current order, so a station without one has no current visit
  // here. Station 0 means the current one.
  IQvUnknown* GetCurrentVisit(int32_t station) override {
    return Guarded([&]() -> IQvUnknown* {
      TOrder* order = CurrentOrderOf(station);
      return order ? ObjectToLibrary(order->GetVisit()) : nullptr;
    });
  }
  IQvUnknown* GetCurrentOrder(int32_t station) override {
    return Guarded([&] { return ObjectToLibrary(CurrentOrderOf(station)); });
  }
  // Window messages of drivers: never handled here.
  int32_t Reserved18(IQvUnknown*, int32_t, int32_t, int32_t) override { return 0; }
  void SetTextLength(QvText* text, int32_t length) override { SetHostTextLength(text, length); }
  int32_t GetTextLength(const QvText* text) override { return text ? text->Length : 0; }
  IQvUnknown* FindRefItemByGUID(IQvUnknown*, int32_t collection, const char* guid) override {
    return Guarded([&] { return ObjectToLibrary(FindItemByGUID(collection, Text(guid))); });
  }

 private:
  // A query's answer; its empty answer when it raises.
  template <class F>
  static auto Guarded(F&& query) -> decltype(query()) {
    // The empty answer is the value-initialised return type: nil for the interface queries and 0
    // for the counts and values.
    try {
      return query();
    } catch (...) {  // catch-all: no throw
      return decltype(query()){};
    }
  }
  void SetAnswer(QvText* answer, const std::string& text) {
    if (!answer) return;
    SetHostTextLength(answer, static_cast<int32_t>(text.size()));
    // Copies only when the text really got the length asked for; otherwise the copy would run past
    // its data.
    if (answer->Length == static_cast<int32_t>(text.size())) std::memcpy(answer->Data, text.data(), text.size());
  }

  std::atomic<int32_t> FCount{1};
  // Counted once for this object, which lives as long as the process.
  iQv7HttpClientInterface* const FHttp = xmlhttp::CreateHttpClientIntf();
};

}  // namespace

// Texts of 32 characters or more that are not numbers are looked up as GUIDs, first among the
// devices, then among the printer purposes; everything else must be a device code. The result is a
// device ident, and 0 stands for not found, for missing station data and for any failure.
int32_t ResolveDeviceRef(const std::string& reference) {
  try {
    IStationDeviceData* data = InterfaceStation();
    int64_t number = 0;
    const bool isNumber = IsNumber(reference, number);
    if (!data) return 0;
    // The number test does not shut out long GUIDs made of digits: 32 digits with no leading zeros
    // overflow 64 bits, so IsNumber answers false and they still count as a GUID.
    if (reference.size() >= 32 && !isNumber) {
      auto device = data->FindItemByGUID(kRefDevices, reference);
      // The lookup returns a collection with an ident, and the ident means a device only if the
      // collection is the devices'.
      if (device && device->first == kRefDevices) return device->second;
      auto purpose = data->FindItemByGUID(kRefPrinterPurposes, reference);
      return purpose && purpose->first == kRefPrinterPurposes ? data->PurposeDevice(purpose->second) : 0;
    }
    if (!isNumber || number == 0) return 0;
    int32_t found = 0;
    for (const TStationDevice& d : data->AllDevices()) {
      if (d.Code != number) continue;
      if (d.Active) return d.Ident;
      // Remembers the first inactive match while the search goes on for an active one. With code 7
      // on ident 12 (inactive) and ident 15 (active) the result is 15; if both are inactive it is
      // 12.
      if (found == 0) found = d.Ident;
    }
    return found;
  } catch (...) {  // catch-all: no throw
    return 0;
  }
}

// Finds the device, then takes the local or the remote path by the station that owns it. Failures
// from either path end in the catches below, which fill errorCode and errorText; only a task
// termination leaves as an exception.
int32_t PrintJobVR(int32_t device, const std::string& text, int32_t timeoutMs, const std::string& jobXml,
                   char* errorText, int32_t errorSize, int32_t& errorCode) {
  errorCode = 0;
  try {
    const std::string params = jobXml.empty() ? MakeJobInfoXml() : jobXml;
    IStationDeviceData* data = InterfaceStation();
    std::optional<TStationDevice> item = data ? data->FindDevice(device) : std::nullopt;
    if (!item) {
      // The reference layer says why, when it knows the collection.
      FindReferentItem(kRefDevices, device, true);
      // Reached only when the lookup above returned without raising, so that an unknown device
      // always ends in an error.
      throw Exception("Device " + std::to_string(device) + " not found");
    }
    const std::optional<TLowLevelStation> station = ThisStation();
    // The cash group's server name identifies the holder of the lock: the lock, the job and the
    // unlock must all be given the same one. It is empty when the station is unknown.
    const std::string lockedFrom = station ? station->CashGroupServer : std::string();
    const std::string netName = station ? station->NetName : std::string();
    if (item->ThisStation) {
      TQvDrvStatus status{};
      std::string name = item->Module;
      int32_t number = item->ModuleNum;
      // An inactive device is not locked: its job fails as a job of a device
      // nobody locked.
      const bool locked = item->Active;
      // The lock is taken outside the try below, so a lock that failed is not released as if it
      // were held.
      if (locked)
        LockDeviceForStation(device, data->SystemParamInt(kLockWaitParam, 0), lockedFrom, netName, status, name,
                             number);
      try {
        SendJobLocal(name, number, text, timeoutMs, &params, 2, lockedFrom);
      } catch (...) {  // the lock goes, the failure passes on
        if (locked) UnlockPrinterLocal(name, number, lockedFrom);
        throw;
      }
      if (locked) UnlockPrinterLocal(name, number, lockedFrom);
      return kPrintTextDone;
    }
    // The server has to be set before the first stub call, which goes to it.
    SetStubServer(lockedFrom);
    StubLockPrinter(netName);
    try {
      // The call must outlast the job it waits for: a time-out of 5000 ms gives the call 6000.
      // Near the top of the range the addition would overflow, so there the time-out is used
      // unchanged.
      const int32_t rpcTimeout =
          timeoutMs > INT32_MAX - kRemotePrintExtraMs ? timeoutMs : timeoutMs + kRemotePrintExtraMs;
      CallPrintJobVR(device, text, 3, timeoutMs, params, rpcTimeout);
    } catch (...) {  // the remote lock goes, the failure passes on
      RethrowIfTaskTerminate();
      try {
        StubUnlockPrinter();
      } catch (...) {  // the print's failure is the one that counts
        RethrowIfTaskTerminate();
      }
      throw;
    }
    return kPrintTextDone;
  } catch (const ProcessErrorException& e) {
    // This catch has to stand before the general one, which would report code 0 and lose the
    // error's own number.
    errorCode = e.ErrorCode;
    CopyErrorText(GetExceptionMessage(), errorText, errorSize);
  } catch (...) {  // any other failure: code 0 and its message
    // A task termination is not a print failure and must not be swallowed here; PrintInTask turns
    // it into a result for the library.
    RethrowIfTaskTerminate();
    errorCode = 0;
    CopyErrorText(GetExceptionMessage(), errorText, errorSize);
  }
  return kPrintTextFailed;
}

// The caller makes no difference: every library gets the same executor.
iQV7XMLRPCServer* GetXMLExecutor(IQvUnknown*) {
  // The program's executor for libraries; none before its class is registered.
  return LibraryXMLExecutor();
}

// The object is made once and never deleted, so no destructor at program exit can end it while a
// library still holds the pointer.
iQV7InterfaceCallBack* CallBackSupportIntf() {
  // Lives as long as libraries may call it: the process.
  static tCallBackSupport* object = new tCallBackSupport;
  return object;
}

std::string InitCallBackModule() {
  SetCallBackSupport(CallBackSupportIntf());
  return "started";
}

// The devices lose the callback object first, so that they hand it to no one while the stands-for
// objects go. Those are freed whatever their counts, so interfaces handed out earlier must not be
// used afterwards. The callback object itself stays.
void DoneCallBackModule() {
  SetCallBackSupport(nullptr);
  ReleaseLibraryObjects();
}

}  // namespace qv
