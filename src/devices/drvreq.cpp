/*
 * Serves what a driver asks of the station that holds its device, and answers its questions about
 * the station and its reference data. StationStarRequest picks the answer by name and
 * StationLineRequest by negative id; the latter unpacks the driver's value and text and passes
 * messages and progress on. The Locker functions first find the holder with FindLocker, then call
 * the cash server with the holder's ident, while progress for this station itself leaves as an
 * event block through SendDriverEvent. The shared state is the station data pointer and the event
 * sender, which can both be replaced at run time.
 */
#include "devices/drvreq.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/lang/localize.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "base/text/varrecut.h"
#include "devices/cashlow.h"
#include "devices/extmenu.h"
#include "devices/intfsupp.h"
#include "devices/prtfuncs.h"
#include "devices/prtlist.h"
#include "kernel/kestrix.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

constexpr int32_t kDriverEventBase = 1001099;
constexpr size_t kEventHeaderSize = 44;
constexpr int kDialogTimeoutParam = 101;  // system parameter: the dialogs' time-out in seconds

// Null until SetRequestsStation is called, so readers test it and fall back, for example to
// station code 0.
std::atomic<IStationDeviceData*> gStation{nullptr};
platform::TMutex gSenderLock;
// Copied out under the lock and called after it is released, so a slow send holds up nobody and a
// sender may itself call SetDriverEventSender.
TDriverEventSender gSender GUARDED_BY(gSenderLock);

// The locale the drivers are told when they name none (the thread locale
// of the station's language).
constexpr int32_t kDefaultLocale = 0x0409;

// The languages the drivers may ask for by locale id, with the three
// letters they expect.
struct TLocaleName {
  int32_t Id;
  const char* Abbreviation;
};
constexpr TLocaleName kLocales[] = {
    {0x0405, "CSY"}, {0x0407, "DEU"}, {0x0409, "ENU"}, {0x040B, "FIN"}, {0x040C, "FRA"}, {0x0410, "ITA"},
    {0x0415, "PLK"}, {0x0419, "RUS"}, {0x041F, "TRK"}, {0x0422, "UKR"}, {0x0423, "BEL"}, {0x0425, "ETI"},
    {0x0426, "LVI"}, {0x0427, "LTH"}, {0x0437, "KAT"}, {0x042B, "HYE"}, {0x042A, "VIT"}, {0x043F, "KKZ"},
    {0x0443, "UZB"}, {0x0809, "ENG"}, {0x0C0A, "ESN"}, {0x0816, "PTG"}, {0x0416, "PTB"}, {0x0804, "CHS"},
};
// Null for an id that is not in the table; the LocaleInfo request then falls back to
// kDefaultLocale, whose entry must therefore stay in the table.
const char* LocaleAbbreviation(int32_t id) {
  for (const TLocaleName& l : kLocales)
    if (l.Id == id) return l.Abbreviation;
  return nullptr;
}

IStationDeviceData* Station() { return gStation.load(); }

struct TLocker {
  std::string NetName;
  int32_t Ident = 0;
  bool Self = false;
};

// Who holds device (driver, number): the station it is locked for.
std::optional<TLocker> FindLocker(const std::string& driver, int32_t number) {
  auto list = ProcessPrinters();
  if (!list) return std::nullopt;
  iCashPrinterPtr p = list->Find(driver, number);
  if (!p) return std::nullopt;
  TLocker l;
  l.NetName = p->GetPrinter()->LockedBy();
  // An empty name means that the device is not locked, so there is nobody to show anything to.
  if (l.NetName.empty()) return std::nullopt;
  // This process's own name is the server's, unless the station data names the station below; the
  // holder is compared with whichever applies.
  std::string own = kestrix::ThisServer();
  if (IStationDeviceData* data = Station()) {
    l.Ident = data->StationIdentByNetName(l.NetName);
    if (auto st = data->LowLevelStation(); st && !st->NetName.empty()) own = st->NetName;
  }
  // An unknown own name never counts as the holder, so the request then goes by way of the cash
  // server.
  l.Self = !own.empty() && SameText(own, l.NetName);
  return l;
}

// A station's dialog waits its own time-out and 4 s more for the answer
// (its time-out itself when that is 0 or leaves no room).
int32_t DialogCallTimeout(uint32_t timeoutMs) {
  constexpr uint32_t kMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  if (timeoutMs == 0) return 0;
  // The sum must fit a signed 32-bit value: 30000 gives 34000, 2147480000 stays as it is, and
  // 3000000000 is cut to 2147483647.
  if (timeoutMs > kMax - 4000) return static_cast<int32_t>(std::min(timeoutMs, kMax));
  return static_cast<int32_t>(timeoutMs + 4000);
}

// False means that the call failed; the callers then take the reason from LastErrorMessage, so
// nothing that could replace it should run in between.
bool CallCashServer(const std::string& function, const TArrayOfConst& args, int32_t timeoutMs,
                    TArrayOfConst& results) {
  return kestrix::RPCExecWArgsVarRec(nullptr, PrinterRemoteConfig().CashServer, function, args, results, timeoutMs,
                                     nullptr);
}

// The answer of an input on another station.
void ReadInputAnswer(bool called, const TArrayOfConst& results, std::string& text, int32_t& result) {
  // The result is left alone on failure, so the 255 the caller has set stands. A good answer is a
  // non-zero first value, then the text, then optionally a result code, taken as 1 when absent.
  if (!called) {
    text = LastErrorMessage();
    return;
  }
  if (results.size() >= 2 && VarRecToInt64(results[0]) != 0) {
    text = VarRecToStr(results[1]);
    result = results.size() >= 3 ? static_cast<int32_t>(VarRecToInt64(results[2])) : 1;
    return;
  }
  text = "Server error";
}

int32_t DialogTimeout(IStationDeviceData& data) {
  int64_t seconds = data.SystemParamInt(kDialogTimeoutParam, 0);
  // Multiplied in 64 bits before the clamp: 60 s gives 60000, a negative setting gives 0, and
  // 3000000 s is cut to 2147483647 instead of wrapping.
  return static_cast<int32_t>(std::clamp<int64_t>(seconds * 1000, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

void SetRequestsStation(IStationDeviceData* data) { gStation = data; }
IStationDeviceData* RequestsStation() { return gStation.load(); }

void SetDriverEventSender(TDriverEventSender sender) {
  platform::TLockGuard l(gSenderLock);
  gSender = std::move(sender);
}

std::string FormatDriverText(const std::string& format, const std::string& driver, int32_t number) {
  try {
    // Device numbers count from 0 inside and from 1 for people: "%s#%d" with driver "abc" and
    // number 0 gives "abc#1".
    return Format(format, {driver, number + 1});
  } catch (...) {  // catch-all: inspects
    // A task being ended must not be taken for a format that does not fit, so its exception passes
    // on first.
    RethrowIfTaskTerminate();
    return format;
  }
}

bool SplitCodeText(const std::string& source, int32_t& code, std::string& text) {
  size_t colon = source.find(':');
  std::string number = colon == std::string::npos ? source : source.substr(0, colon);
  // The text is replaced even when the code then proves wrong, while the code is written only on
  // success: "-12:Wait" gives -12 and "Wait", "5" gives 5 and an empty text, ":Wait" and "+" are
  // refused.
  text = colon == std::string::npos ? std::string() : source.substr(colon + 1);
  if (number.empty()) return false;
  size_t i = number[0] == '-' || number[0] == '+' ? 1 : 0;
  if (i == number.size()) return false;
  int64_t v = 0;
  for (; i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') return false;
    v = v * 10 + (number[i] - '0');
    // Checked after each digit, so a long row of digits cannot overflow the 64-bit sum. The bound
    // applies before the sign, so -2147483648 is refused too.
    if (v > std::numeric_limits<int32_t>::max()) return false;
  }
  code = static_cast<int32_t>(number[0] == '-' ? -v : v);
  return true;
}

std::string MakeDriverEvent(int32_t stationCode, int32_t code, int32_t value, const std::string& text) {
  // The length is stored in one byte, which is why the text is cut at 255.
  const size_t n = std::min<size_t>(text.size(), 255);
  // The 9 bytes are the value, the code and the length byte; the text "OK" makes a block of 44 + 9
  // + 2 = 55 bytes. Header bytes not written below stay zero.
  std::string block(kEventHeaderSize + 9 + n, '\0');
  const int32_t size = static_cast<int32_t>(block.size());
  const int32_t event = kDriverEventBase + stationCode;
  std::memcpy(block.data(), &size, 4);
  std::memcpy(block.data() + 36, &event, 4);
  std::memcpy(block.data() + 44, &value, 4);
  std::memcpy(block.data() + 48, &code, 4);
  block[52] = static_cast<char>(n);
  std::memcpy(block.data() + 53, text.data(), n);
  return block;
}

void SendDriverEvent(int32_t code, int32_t value, const std::string& text, bool nonNegative) {
  int32_t stationCode = 0;
  if (IStationDeviceData* data = Station())
    if (auto st = data->LowLevelStation()) stationCode = st->Code;
  // The lowest 32-bit value has no positive counterpart, so std::abs must not see it; it becomes
  // the highest value, which can also be negated.
  int32_t c = code == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : std::abs(code);
  if (!nonNegative) c = -c;
  std::string block = MakeDriverEvent(stationCode, c, value, text);
  std::string server = PrinterRemoteConfig().CashServer;
  TDriverEventSender sender;
  {
    platform::TLockGuard l(gSenderLock);
    sender = gSender;
  }
  if (sender) sender(block, server);
  else kestrix::FireEvent(reinterpret_cast<const uint8_t*>(block.data()), server);
}

void ShowLockerMessage(TStationMessage& message, const std::string& driver, int32_t number) {
  // Set first, so that the early returns below and a failed call all report the message as not
  // shown.
  message.Result = 255;
  if (!PrintersReady() || !message.Show) return;
  auto locker = FindLocker(driver, number);
  if (!locker) return;
  // The caption comes from the caller's own format, the title from a fixed one that is translated
  // before the driver and number are filled in.
  const std::string caption = FormatDriverText(message.CaptionFormat, driver, number);
  const std::string title = FormatDriverText(TranslateText("Message from driver: %s#%d"), driver, number);
  TArrayOfConst results;
  if (!CallCashServer("VarRecShowMessageDialog",
                      TArrayOfConst{3, locker->Ident, message.Text, static_cast<int>(message.Kind),
                                    static_cast<int>(message.Buttons), message.Text2, caption,
                                    static_cast<long long>(message.TimeoutMs), title},
                      DialogCallTimeout(message.TimeoutMs), results)) {
    LogFormatted(kLogAreaDevices, "%s#%d: the message could not be shown: %s",
                 {driver, number + 1, LastErrorMessage()});
    return;
  }
  // An answer without values counts as 254 only when the message had no time-out; with one, the
  // result stays 255.
  if (!results.empty()) message.Result = static_cast<int32_t>(VarRecToInt64(results[0]));
  else if (message.TimeoutMs == 0) message.Result = 254;
}

void ShowLockerProgress(const std::string& driver, int32_t number, int32_t code, const std::string& text,
                        int32_t value) {
  if (!PrintersReady()) return;
  auto locker = FindLocker(driver, number);
  if (!locker) return;
  static const std::string kBom = "\xEF\xBB\xBF";
  // A UTF-8 mark must stay at the very start, so it is taken off before the driver's name is put
  // in front and added again after: mark + "Wait" becomes mark + "abc#1: Wait".
  const bool bom = text.compare(0, kBom.size(), kBom) == 0;
  std::string built = Format("%s#%d: %s", {driver, number + 1, bom ? text.substr(kBom.size()) : text});
  if (bom) built = kBom + built;
  try {
    if (locker->Self) {
      // SendDriverEvent drops the sign and sets it anew from the last argument, so passing code >=
      // 0 keeps it: -5 becomes 5 and then -5 again.
      SendDriverEvent(code, value, built, code >= 0);
      return;
    }
    TArrayOfConst results;
    // The outcome is not looked at: a progress bar that fails to show must not stop the driver's
    // work.
    CallCashServer("ShowProgressBar", TArrayOfConst{locker->Ident, code, value, built},
                   PrinterRemoteConfig().ShortTimeout, results);
  } catch (...) {  // catch-all: inspects
    RethrowIfTaskTerminate();
  }
}

void AskLockerInput(const std::string& driver, int32_t number, TStationInput& input, std::string& text) {
  input.Result = 255;
  // Without printers, or when the holder is not to be asked, the input counts as a local one and
  // ends with an empty text and the result 255.
  if (PrintersReady() && input.AskLocker) {
    auto locker = FindLocker(driver, number);
    if (!locker) {
      text = "no locker";
      return;
    }
    TArrayOfConst results;
    bool called = CallCashServer("InputDialogLocker",
                                 TArrayOfConst{input.Text1, input.Text2, input.Text3, locker->Ident, input.Text4},
                                 DialogCallTimeout(input.TimeoutMs), results);
    ReadInputAnswer(called, results, text, input.Result);
    return;
  }
  // The local input dialog: a server has no screen, nobody answers.
  LogFormatted(kLogAreaDevices, "%s#%d: input \"%s\" not asked (no screen)", {driver, number + 1, input.Text1});
  text.clear();
}

// Value and text carry the question in and the answer out. False means not answered, though value
// or text may have been changed by then.
bool StationStarRequest(IStationDeviceData& data, const std::string& name, int32_t number, int32_t id,
                        int32_t& value, std::string& text) {
  // The interface callback names.
  if (name == "Translate") {
    text = TranslateText(text);
    return true;
  }
  if (name == "_RefName#") {
    // Number 1 is answered at once, with the text left as the driver sent it.
    if (number == 1) return true;
    std::string found;
    if (!data.RefItemName(id, value, number, found)) {
      text.clear();
      return false;
    }
    text = found;
    return true;
  }
  if (name == "_RefProp#") {
    // With both value and number 0 there is no item to read, so the request only checks whether
    // the path in the text is valid for the collection; the text comes back empty either way.
    if (value != 0 || number != 0) {
      std::string found;
      bool ok = data.RefPropValue(id, value, text, found);
      text = ok ? found : std::string();
      return ok;
    }
    bool valid = data.IsRefPropPathValid(id, text);
    text.clear();
    return valid;
  }
  // The screen names.
  auto st = data.LowLevelStation();
  // The shared callback object: an address does not fit the 4-byte value,
  // so the text carries it whole (decimal) and the value its low half.
  if (name == "IntCallback") {
    const auto address = reinterpret_cast<uintptr_t>(GetCallBackSupportIntf());
    // The address 0x100000010 gives the value 16 and the text "4294967312"; a 64-bit caller has to
    // read the text.
    value = static_cast<int32_t>(static_cast<uint32_t>(address));
    text = std::to_string(address);
    return st.has_value();
  }
  if (name == "GraphIntWinThreadID") return false;
  if (name == "Resolution") value = 0;
  else if (name == "screenW") value = st ? st->ScreenWidth : 0;
  else if (name == "screenH") value = st ? st->ScreenHeight : 0;
  else if (name == "noMouse") value = st && st->HideMouse ? 1 : 0;
  else if (name == "Colors") value = st ? st->Colors : 0;
  else if (name == "LocaleInfo") {
    const char* abbreviation = value != 0 ? LocaleAbbreviation(value) : nullptr;
    // A locale of 0 or one not in the table is answered as the default, with the value changed to
    // match: 0x0407 gives "lang_DEU", 0 gives "lang_ENU" and the value 0x0409.
    if (!abbreviation) {
      value = kDefaultLocale;
      abbreviation = LocaleAbbreviation(value);
    }
    text = abbreviation ? std::string("lang_") + abbreviation : std::string();
  } else {
    // Also the code-page conversions and the base-language translation,
    // which a library here cannot call by address.
    return false;
  }
  // Without a station the values above are still filled in, mostly with 0, but the request counts
  // as not answered.
  return st.has_value();
}

bool StationLineRequest(IStationDeviceData& data, const TCashConfig& line, const std::string& driver,
                        int32_t number, int32_t id, int32_t& value, std::string& text) {
  switch (id) {
    case -2:
      value = 2;
      return false;
    case -3: {
      if (!PrintersReady()) {
        value = 0;
        return false;
      }
      TStationMessage m;
      m.Text = text;
      // The value packs both fields: the low 11 bits are the buttons and the 8 bits above them the
      // kind. 4100 = 2 * 2048 + 4 gives kind 2 and buttons 4. The unsigned cast keeps a negative
      // value from shifting in sign bits.
      m.Kind = static_cast<uint8_t>(static_cast<uint32_t>(value) >> 11);
      m.Buttons = static_cast<uint16_t>(value & 0x7FF);
      m.TimeoutMs = static_cast<uint32_t>(DialogTimeout(data));
      ShowLockerMessage(m, driver, number);
      value = m.Result;
      // 254 counts as shown; only 255 is a failure.
      return m.Result != 255;
    }
    case -4:
    case -9: {
      int32_t code = 0;
      std::string rest;
      if (!SplitCodeText(text, code, rest)) return false;
      // Request -4 goes to whichever station holds the device and answers true even if nobody
      // does; -9 sends the event without looking for a holder.
      if (id == -4) ShowLockerProgress(driver, number, code, rest, value);
      else SendDriverEvent(code, value, Format("%s#%d: %s", {driver, number + 1, rest}), code >= 0);
      return true;
    }
    case -5:
    case -6: {
      auto v = data.FiscalTypeValue(id == -5 ? 36 : 52, value, line.FileName);
      if (!v) return false;
      value = *v;
      return true;
    }
    // The reverse lookup: from the line's library and number to the ident of the first active
    // device that uses them. The value is untouched when there is none.
    case -7:
      for (const TStationDevice& d : data.ActiveStationDevices())
        if (d.Active && SameText(d.Module, line.FileName) && d.ModuleNum == line.Number) {
          value = d.Ident;
          return true;
        }
      return false;
    case QV_PARAM_REGISTER_MENU: {
      // The record by value in the text (a 64-bit address fits no value):
      // registered under the line's own name, its handle written back.
      TQvDrvMenuRecord record{};
      // The text must reach at least to DialogType; fields past its end stay zero in the local
      // record.
      if (text.size() < offsetof(TQvDrvMenuRecord, DialogType)) return false;
      std::memcpy(&record, text.data(), std::min(text.size(), sizeof(record)));
      // Registration copies as many bytes as Size says, so Size must not claim more than the
      // driver sent: 5000 in a text of 300 bytes becomes 300, a negative one 0.
      record.Size = static_cast<int32_t>(std::min<size_t>(std::max(record.Size, 0), text.size()));
      RegisterDriverMenu(line.FileName, line.Number, record);
      // Written over the same bytes, so the text keeps its length, and the driver finds the new
      // handle and the parent actually used.
      std::memcpy(text.data(), &record, std::min(text.size(), sizeof(record)));
      return true;
    }
    case -14: {
      auto st = data.LowLevelStation();
      value = st && st->Started ? 1 : 0;
      return true;
    }
    default:
      // -10 to -13, whose records are given by address: an address does
      // not fit the 32-bit value here. Other ids are unknown.
      return false;
  }
}

}  // namespace qv
