/*
 * Serves the requests that device drivers make of the program through two C callbacks.
 * StartSetCallbacks hands both to a driver; the general one names the device, then dispatches on
 * the request kind, mostly into a named task that reads the driver's raw record and writes the
 * answer back into it. Log records are written directly on the calling thread. Device signals go
 * to a replaceable sink guarded by a lock, and the property callback looks up station data and
 * returns it as a short string. Exceptions end in the callbacks, since the callers are C
 * libraries.
 */
#include "devices/drvcallbacks.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/tasks/tasks.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "devices/drvreq.h"
#include "devices/glyphmorph.h"
#include "devices/intfsupp.h"
#include "devices/prtlist.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {


// Field offsets of the packed request records.
namespace dlg {
// Offset 0 of a record holds its size, so the fields start at 4. Buttons is a 16-bit field and
// ends where Answer begins, 518 + 2 = 520.
constexpr size_t Message = 4, Type = 516, Silent = 517, Buttons = 518, Answer = 520, Timeout = 524;
}
namespace prg {
// A short string takes 256 bytes with its length byte, hence Position at 4 + 256 = 260.
constexpr size_t Text = 4, Position = 260, Total = 264;
}
namespace inp {
// Four short strings fill 4 to 1027, and Value takes 1030 to 1285. That puts Timeout at 1286,
// which is not a multiple of 4.
constexpr size_t Text1 = 4, Caption = 260, Text2 = 516, Text3 = 772, Silent = 1028, Confirmed = 1029, Value = 1030,
                 Timeout = 1286;
}
namespace sig {
constexpr size_t Kind = 4, Value = 8, Text = 12;
}

// Copies the bytes instead of dereferencing an int32_t pointer, because packed fields such as the
// input box's Timeout may be misaligned.
int32_t I32(const void* record, size_t offset) {
  int32_t v;
  std::memcpy(&v, static_cast<const char*>(record) + offset, 4);
  return v;
}
void PutI32(void* record, size_t offset, int32_t v) { std::memcpy(static_cast<char*>(record) + offset, &v, 4); }
uint8_t U8(const void* record, size_t offset) { return static_cast<const uint8_t*>(record)[offset]; }
std::string ShortStr(const void* record, size_t offset) {
  const auto* p = static_cast<const unsigned char*>(record) + offset;
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}
// Cuts the text to the 255 bytes that the length byte can count. No terminator is written, and
// bytes after the text keep their old contents.
void PutShortStr(void* record, size_t offset, const std::string& s) {
  auto* p = static_cast<unsigned char*>(record) + offset;
  size_t n = std::min<size_t>(s.size(), 255);
  p[0] = static_cast<unsigned char>(n);
  std::memcpy(p + 1, s.data(), n);
}

const char* const kLogTypeNames[] = {"Error",        "Initializing",        "Initialized", "FiscCommand", "FiscCommandComplete",
                                     "TextCommand", "TextCommandComplete", "BinInput",    "BinOut"};

// The device's name as the printer list knows it: the configured name of
// the listed device whose library holds module; else the library's file name.
std::string DriverNameOf(void* module, int32_t number) {
  // Two libraries may both have a device of the same number, so the number alone does not identify
  // the caller. The load address of the library that contains module settles it.
  void* base = platform::ModuleBaseOf(module);
  if (auto list = ProcessPrinters()) {
    for (int row = 0; row < list->Count(); ++row) {
      iCashPrinterPtr p = list->At(row);
      if (!p || p->GetNumber() != number) continue;
      void* entry = nullptr;
      // Any exported entry will do, as it serves only to find the load address of the device's
      // library. The first name that resolves is kept.
      for (const char* name : {"SetCallbacks", "InitDevice", "InitPrinter"})
        if (!entry) entry = platform::LibrarySymbol(p->GetPrinter()->Library(), name);
      if (base && entry && platform::ModuleBaseOf(entry) == base) return p->GetDriverName();
    }
  }
  std::string file = platform::ModuleFileOf(module);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is returned.
  return file.substr(file.rfind('/') + 1);
}

platform::TMutex gSinkLock;
std::function<void(const TTaskSignal&)> gSink GUARDED_BY(gSinkLock);

void LogRecord(const std::string& driver, const TQvDrvLogRecord& r) {
  // The type indexes kLogTypeNames after subtracting 1, so this check also keeps the access within
  // its nine names.
  if (r.Type < 1 || r.Type > 9) return;
  const std::string typeName = kLogTypeNames[r.Type - 1];
  // The system code page is UTF-8 here: the text passes as it is.
  std::string text = r.Type <= 7 && r.Text ? std::string(r.Text) : std::string();
  // A heading with type and time precedes the text line when there is text or data. Types 8 and 9
  // are binary, so their text is ignored.
  if (!text.empty() || r.Data)
    LogMessage(kLogAreaGeneral, Format("%s: %s (%s)", {driver, typeName,
                                                        FormatDateTime("dd-mm-yy hh:nn:ss.zzz", platform::Clock().Now())}));
  LogMessage(kLogAreaGeneral, Format("%s: %s", {driver, text}));
  if (r.Type >= 4 && r.Data) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = "  ";
    // The completions and the binary input (5, 7, 8) are marked '<', the others '>'. A type 8
    // record with the bytes 01 AB is logged as "  <01AB".
    line += r.Type == 5 || r.Type == 7 || r.Type == 8 ? '<' : '>';
    for (int32_t i = 0; i < r.DataLength; ++i) {
      line += kHex[r.Data[i] >> 4];
      line += kHex[r.Data[i] & 15];
    }
    LogMessage(kLogAreaGeneral, line);
  }
}

void MessageDialog(const std::string& driver, int32_t number, void* record) {
  // Type 5 is answered with -1 at once, and no station sees a message.
  if (U8(record, dlg::Type) == 5) {
    PutI32(record, dlg::Answer, -1);
    return;
  }
  TStationMessage m;
  m.Text = ShortStr(record, dlg::Message);
  m.CaptionFormat = "%s#%d:";
  m.Kind = U8(record, dlg::Type);
  int16_t buttons;
  std::memcpy(&buttons, static_cast<char*>(record) + dlg::Buttons, 2);
  // Going through uint16_t keeps the top bit from becoming a sign: 0x8000 is passed on as 32768,
  // not -32768.
  m.Buttons = static_cast<uint16_t>(buttons);
  m.TimeoutMs = static_cast<uint32_t>(I32(record, dlg::Timeout));
  // A silent message is still handed on, only with Show off, and its result still becomes the
  // answer. A silent input box, by contrast, ends early.
  m.Show = U8(record, dlg::Silent) == 0;
  ShowLockerMessage(m, driver, number);
  PutI32(record, dlg::Answer, m.Result);
}

// The caption comes first on the station side, so the record's Text1, Text2 and Text3 move to
// Text2, Text3 and Text4. An empty caption is replaced by driver and number counted from 1: number
// 0 of "abc" shows "abc#1".
void InputBox(const std::string& driver, int32_t number, void* record) {
  TStationInput in;
  std::string caption = ShortStr(record, inp::Caption);
  in.Text1 = caption.empty() ? Format("%s#%d", {driver, number + 1}) : caption;
  in.Text2 = ShortStr(record, inp::Text1);
  in.Text3 = ShortStr(record, inp::Text2);
  in.Text4 = ShortStr(record, inp::Text3);
  in.TimeoutMs = static_cast<uint32_t>(I32(record, inp::Timeout));
  // A silent request shows nothing: it is not handed to any station.
  if (U8(record, inp::Silent) != 0) return;
  std::string value;
  AskLockerInput(driver, number, in, value);
  static_cast<uint8_t*>(record)[inp::Confirmed] = in.Result == 1 ? 1 : 0;
  // Value is written only on confirmation; otherwise the driver finds its own bytes there
  // unchanged.
  if (in.Result == 1) PutShortStr(record, inp::Value, value);
}

void DeviceSignal(void* record) {
  TTaskSignal s;
  s.Code = static_cast<uint32_t>(DeviceSignalCode(I32(record, sig::Kind)));
  s.Param2 = static_cast<uint32_t>(I32(record, sig::Value));
  // The slot keeps the text for readers of the slot; the signal carries its
  // own copy, so an eleventh signal cannot change what an unread one says.
  const char* kept = TYNX_TrustedTask::Instance().Keep(ShortStr(record, sig::Text));
  // The length byte has to be read as unsigned, since a text of 200 bytes would give a negative
  // count where char is signed.
  s.Text.assign(kept + 1, static_cast<unsigned char>(kept[0]));
  std::function<void(const TTaskSignal&)> sink;
  {
    // The sink is copied under the lock and called after its release, so it may take its time or
    // even call SetDeviceSignalSink without blocking on this lock.
    platform::TLockGuard l(gSinkLock);
    sink = gSink;
  }
  if (sink) sink(s);
}

// An interface of the callback object, counted once, released on leaving.
template <class I>
class TCallBackIntf {
 public:
  // FIntf stays null when there is no callback object or it lacks the interface, so test the
  // object before using the arrow.
  TCallBackIntf() {
    void* out = nullptr;
    if (iQV7InterfaceCallBack* cb = GetCallBackSupportIntf())
      if (cb->QueryInterface(I::IID, &out) == kQvOk) FIntf = static_cast<I*>(out);
  }
  ~TCallBackIntf() {
    if (FIntf) FIntf->Release();
  }
  // A copy would release the same reference a second time.
  TCallBackIntf(const TCallBackIntf&) = delete;
  TCallBackIntf& operator=(const TCallBackIntf&) = delete;
  I* operator->() const { return FIntf; }
  explicit operator bool() const { return FIntf != nullptr; }

 private:
  I* FIntf = nullptr;
};

// Kind 7: the driver's XML document printed on another device.
void PrintOther(TQvDrvPrintOtherRecord& r) {
  TCallBackIntf<ICallBackPrintText> print;
  if (!print) return;
  const std::string printer(reinterpret_cast<const char*>(r.Printer + 1), r.Printer[0]);
  const int32_t device = print->ResolveDeviceRef(printer.c_str());
  std::string text, error;
  bool success = false;
  try {
    text = ConvertXMLToPRNText(r.Xml ? std::string(r.Xml) : std::string(), true);
    success = true;
  } catch (...) {  // the conversion's failure is the driver's answer
    // A task being terminated must go on unwinding; without this the termination would be reported
    // to the driver as a conversion error.
    RethrowIfTaskTerminate();
    error = GetExceptionMessage();
  }
  // A document that converts to nothing counts as printed, and PrintText is not called.
  if (success && !text.empty()) {
    char buffer[256] = {};
    success = print->PrintText(device, text.data(), static_cast<int32_t>(text.size()), buffer, sizeof buffer, r.Flag,
                               r.TimeoutMs) == 0;
    // strnlen stops at the buffer's end, so an error text that fills all 256 bytes without a zero
    // is still read correctly.
    error = success ? std::string() : std::string(buffer, strnlen(buffer, sizeof buffer));
  }
  r.Success = success ? 1 : 0;
  PutShortStr(r.ErrorText, 0, error);
}

// Kind 10: an XML query through the callback object; the answer into the
// driver's buffer (at most size - 1 characters and a zero).
void ExecXml(TQvDrvXmlQueryRecord& r) {
  TCallBackIntf<iQV7XMLRPCServer> server;
  if (!server || !r.Answer || r.AnswerSize <= 0) return;
  iQV7InterfaceCallBack* cb = GetCallBackSupportIntf();
  QvText answer;
  const std::string request = r.Request ? std::string(r.Request) : std::string();
  server->CallXMLRPCString(nullptr, request.c_str(), static_cast<int32_t>(request.size()), &answer);
  // One byte is kept for the zero: with an AnswerSize of 100, an answer of 250 bytes is cut to 99
  // and the zero goes to index 99.
  const int32_t n = std::min(cb->GetTextLength(&answer), r.AnswerSize - 1);
  if (n > 0 && answer.Data) std::memcpy(r.Answer, answer.Data, static_cast<size_t>(n));
  r.Answer[std::max(n, 0)] = '\0';
  cb->SetTextLength(&answer, 0);
  std::free(answer.Data);
}

// Runs a request as a task of that name on the task thread.
void RunRequest(const char* name, int32_t number, const std::function<void()>& work) {
  // The work and the locals it uses are captured by reference, and the record belongs to the
  // driver. The task must therefore be finished when this returns.
  RunInTrustedTask(name, {number}, [&work](tDynIntegerArray&) { work(); });
}

}  // namespace

// Kinds other than 1 to 4, zero and negative ones included, share the code 33025.
int32_t DeviceSignalCode(int32_t kind) {
  switch (kind) {
    case 1: return 33026;
    case 2: return 33027;
    case 3: return 33034;
    case 4: return 33035;
    default: return 33025;
  }
}

TYNX_TrustedTask& TYNX_TrustedTask::Instance() {
  static TYNX_TrustedTask instance;
  return instance;
}

// The returned pointer leads into the ring, so its text lasts only until FRing.size() further
// calls have come round to the slot. Byte 0 is the length, and no terminator follows the text.
const char* TYNX_TrustedTask::Keep(const std::string& text) {
  platform::TLockGuard l(FLock);
  std::array<char, 256>& slot = FRing[FNext];
  FNext = static_cast<uint8_t>((FNext + 1) % FRing.size());
  size_t n = std::min<size_t>(text.size(), 255);
  slot[0] = static_cast<char>(n);
  std::memcpy(slot.data() + 1, text.data(), n);
  return slot.data();
}

// An empty function turns delivery off. A signal that copied the old sink before the swap may
// still call it afterwards, so whatever that sink refers to has to live on.
void SetDeviceSignalSink(std::function<void(const TTaskSignal&)> sink) {
  platform::TLockGuard l(gSinkLock);
  gSink = std::move(sink);
}

void DriverGeneralCallback(void* module, int32_t number, int32_t kind, int64_t, void* record) {
  if (!record) return;
  std::string driver;
  try {
    driver = DriverNameOf(module, number);
    const int32_t size = I32(record, 0);
    switch (kind) {
      case QV_CB_MESSAGE_DIALOG:
        RunRequest("Callback ShowMessageDlg", number, [&] { MessageDialog(driver, number, record); });
        break;
      case QV_CB_PROGRESS:
        RunRequest("Callback ShowProgress", number, [&] {
          // The size is checked before the fields are read, so a shorter record from an older
          // driver still runs the task but shows nothing.
          if (size >= kCbProgressMinSize)
            ShowLockerProgress(driver, number, I32(record, prg::Total), ShortStr(record, prg::Text),
                               I32(record, prg::Position));
        });
        break;
      case QV_CB_INPUT_BOX:
        RunRequest("Callback InputBox", number, [&] { InputBox(driver, number, record); });
        break;
      case QV_CB_REGISTER_MENU:
        // Menus come with the initialisation answer.
        RunRequest("Callback RegisterMenu", number, [] {});
        break;
      case QV_CB_LOG_RECORD:
        // Accepts a record that ends right after DataLength: 24 + 4 = 28 bytes, although sizeof is
        // 32 with the padding at the end.
        if (size >= static_cast<int32_t>(offsetof(TQvDrvLogRecord, DataLength) + 4))
          LogRecord(driver, *static_cast<const TQvDrvLogRecord*>(record));
        break;
      case QV_CB_PRINT_OTHER:
        RunRequest("Callback PrintTextOther", number, [&] {
          if (size > kCbPrintOtherMinSize) PrintOther(*static_cast<TQvDrvPrintOtherRecord*>(record));
        });
        break;
      case QV_CB_XML_QUERY:
        RunRequest("Callback ExecXML", number, [&] { ExecXml(*static_cast<TQvDrvXmlQueryRecord*>(record)); });
        break;
      case QV_CB_DEVICE_SIGNAL:
        RunRequest("Callback DeviceSignal", number, [&] {
          if (size >= kCbSignalMinSize) DeviceSignal(record);
        });
        break;
      case QV_CB_WINDOW_MESSAGE:
        // Window messages go to the callback object, whose operation for
        // them answers false: the record's result stays as the driver set it.
        RunRequest("Callback PerformMessage", number, [] {});
        break;
      default:
        break;
    }
  } catch (...) {  // catch-all: no throw
    // The driver gets the answer of a request not done.
    if (kind == QV_CB_MESSAGE_DIALOG) PutI32(record, dlg::Answer, 255);
    LogFormatted(kLogAreaDevices, "%s#%d: callback %d failed: %s", {driver, number + 1, kind, GetExceptionMessage()});
  }
}

void DriverPropertyCallback(const char* kind, const char* ident, const char* path, char* result, int32_t size) {
  if (!kind || !ident || !path || !result || size <= 0) return;
  try {
    static const std::pair<const char*, int> kKinds[] = {{"Item", 10},    {"Discount", 65}, {"Payment", 52},
                                                        {"Operator", 63}, {"Station", 71}, {"Restaurant", 137}};
    int collection = -1;
    for (const auto& [name, number] : kKinds)
      if (std::strcmp(kind, name) == 0) collection = number;
    const std::string id = ident;
    int64_t number = 0;
    // Ten digits at most keep std::stoll from overflowing; anything longer or with another
    // character leaves number at 0.
    bool digits = !id.empty() && id.size() <= 10;
    for (char c : id) digits = digits && c >= '0' && c <= '9';
    if (digits) number = std::stoll(id);
    // An identifier such as "4000000000" does not fit an int, so it becomes 0 and is looked up as
    // a GUID below.
    if (number > 0x7FFFFFFF) number = 0;
    std::string value;
    bool known = true;
    const std::string propertyPath = path;
    RunInTrustedTask("Fiscora PropCallback", {}, [&](tDynIntegerArray&) {
      IStationDeviceData* data = RequestsStation();
      int coll = collection;
      int item = static_cast<int>(number);
      // Zero here means the identifier was no usable number. A single character such as "0" skips
      // the GUID search and stays item 0.
      if (item == 0 && id.size() > 1) {
        auto found = data ? data->FindItemByGUID(collection, id) : std::nullopt;
        if (!found) {
          known = false;
          return;
        }
        // The GUID search may find the item in another collection than the one asked for, so both
        // values are taken from its result.
        coll = found->first;
        item = found->second;
      }
      if (!data || !data->RefPropValue(coll, item, propertyPath, value)) value.clear();
    });
    if (!known) return;  // no item of that GUID: the buffer stays
    // A length byte and at most size - 1 characters.
    size_t n = std::min<size_t>({value.size(), static_cast<size_t>(size - 1), 255});
    result[0] = static_cast<char>(n);
    std::memcpy(result + 1, value.data(), n);
  } catch (...) {  // catch-all: no throw
    LogFormatted(kLogAreaDevices, "Property %s of %s %s: %s", {path, kind, ident, GetExceptionMessage()});
  }
}

// The arguments are captured by value because this function returns while the thread may still be
// starting. Nothing waits for the detached thread, so the driver's library must stay loaded until
// its SetCallbacks has returned.
void StartSetCallbacks(int32_t number, TQvDrvSetCallbacks setCallbacks) {
  if (!setCallbacks) return;
  // tSetCallbacksThread: its only work is the driver's call; it ends and
  // frees itself then.
  std::thread([number, setCallbacks] {
    setCallbacks(number, &DriverGeneralCallback, &DriverPropertyCallback);
  }).detach();
}

}  // namespace qv
