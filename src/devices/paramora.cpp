/*
 * Connects the program to the parameters library and writes scope markers and dialogs to the log.
 * Binding loads the library under a lock and publishes its entry points in atomics, which the
 * parameter calls read without that lock. The program's parameter source is handed over after
 * binding and can be withdrawn by whoever registered it. The final clean-up empties the entry
 * points and the source under the lock, then releases the library. The dialog functions share one
 * helper that logs the message and returns the fixed answer.
 */
#include "devices/paramora.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "base/errors/coded.h"
#include "base/text/format.h"
#include "kernel/modvane.h"
#include "platform/dynlib.h"
#include "platform/mutex.h"

namespace qv {

namespace {

// FiscalOperationName uses the operation number as the index, so a name inserted in the middle
// would shift the names of the operations after it.
const char* const kOperationNames[kFiscalOperationCount] = {
    "Unfiscal document", "Print Fiscal Receipt", "Delete Fiscal Check", "Close Fiscal Shift", "Cash In/Out",
    "Print X Report", "Print Special Report", "Get Next Doc N", "Program printer", "Print Full Last Shift",
    "Collect all cash", "Unfiscal printing in receipt", "Barcodes in unfiscal document",
    "Z Report clear money counters", "Receipt copy", "Fiscal Return", "Delete Return", "Bill", "Fill Order", "Voids",
    "Close Order", "Undo Bill", "Text open shift", "New order", "Cancel Order", "Check Marking", "Correction Check",
    "Get Fiscal Data"};

constexpr const char* kParamoraName = "PARAMORA.DLL";
constexpr size_t kShortText = 255;

platform::TMutex gParamoraLock;
void* gParamora GUARDED_BY(gParamoraLock) = nullptr;
// Remembers a failed attempt too: BindParamora then answers false without asking the registry
// again, until DoneParamora clears this flag.
bool gParamoraTried GUARDED_BY(gParamoraLock) = false;
// The source handed over last.
TQvParamSource gSource GUARDED_BY(gParamoraLock) = nullptr;
// Kept with gSource so that UnregisterParamSource can compare the whole pair.
void* gSourceObject GUARDED_BY(gParamoraLock) = nullptr;
// Read by any thread without the lock: set once the library is loaded.
std::atomic<TQvParamoraInit> gInit{nullptr};
std::atomic<TQvParamoraGetParamValue> gGetParamValue{nullptr};
std::atomic<TQvParamoraInitBlobs> gInitBlobs{nullptr};
std::atomic<TQvParamoraGetParamBlob> gGetParamBlob{nullptr};

// A text a library wrote into a buffer of size bytes (the terminator is
// missing when the text fills the buffer).
std::string BufferText(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

}  // namespace

bool BindParamora() {
  platform::TLockGuard l(gParamoraLock);
  if (gParamora || gParamoraTried) return gParamora != nullptr;
  gParamoraTried = true;
  int32_t index = -1;
  if (modvane::RegisterDLLs(kParamoraName, 0, 0xFFFE, 0, index, 0, "Driver parameters provider") < 1) return false;
  modvane::TDLLInfo info;
  if (!modvane::CopyDLLInfo(index, info)) return false;
  gParamora = info.Handle;
  // An entry may be null even though the library is loaded, so the callers test each pointer and
  // not the handle.
  gInit = reinterpret_cast<TQvParamoraInit>(platform::LibrarySymbol(gParamora, "Init"));
  gGetParamValue = reinterpret_cast<TQvParamoraGetParamValue>(platform::LibrarySymbol(gParamora, "GetParamValue"));
  gInitBlobs = reinterpret_cast<TQvParamoraInitBlobs>(platform::LibrarySymbol(gParamora, "InitBlobs"));
  gGetParamBlob = reinterpret_cast<TQvParamoraGetParamBlob>(platform::LibrarySymbol(gParamora, "GetParamBlob"));
  return true;
}

void ParamoraInit(TQvParamSource source, void* object, TQvParamBlobSource blobs) {
  // BindParamora takes gParamoraLock itself, so it runs before the guard below. Its answer is not
  // needed: without the library the entry pointers are null.
  BindParamora();
  platform::TLockGuard l(gParamoraLock);
  if (TQvParamoraInit init = gInit.load()) init(source, object);
  // Without a blob source the object is withheld too, so the library gets two nulls and not an
  // object with no function.
  if (TQvParamoraInitBlobs initBlobs = gInitBlobs.load()) initBlobs(blobs, blobs ? object : nullptr);
  gSource = source;
  gSourceObject = object;
}

void UnregisterParamSource(TQvParamSource source, void* object) {
  platform::TLockGuard l(gParamoraLock);
  // Source and object both have to match. If another owner has registered since, its source stays
  // in place.
  if (gSource != source || gSourceObject != object) return;
  if (TQvParamoraInit init = gInit.load()) init(nullptr, nullptr);
  if (TQvParamoraInitBlobs initBlobs = gInitBlobs.load()) initBlobs(nullptr, nullptr);
  gSource = nullptr;
  gSourceObject = nullptr;
}

std::string ParamsTranslate(const std::string& text) {
  TQvParamoraGetParamValue get = gGetParamValue.load();
  if (!get) return text;
  // Zero-filled and one byte longer than the limit, so the library gets a terminated text. Of 300
  // bytes the first 255 go in, and a successful answer replaces the whole text.
  char buffer[kShortText + 1] = {};
  std::memcpy(buffer, text.data(), std::min(text.size(), kShortText));
  int32_t value = 0;
  if (!get("*Translate", 0, 0, &value, buffer, static_cast<int32_t>(kShortText))) return text;
  return BufferText(buffer, kShortText);
}

bool ParamsGetParamValue(const std::string& driver, int32_t number, int32_t id, int32_t& value, std::string& text,
                         int32_t size) {
  TQvParamoraGetParamValue get = gGetParamValue.load();
  if (!get || size < 0) return false;
  // The size is widened before 1 is added, so the sum cannot overflow int32_t. With size 4,
  // "ABCDEF" goes in as "ABCD" in a buffer of 5 bytes.
  std::string buffer(static_cast<size_t>(size) + 1, '\0');
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), static_cast<size_t>(size)));
  // On false, text keeps what the caller put in; value was passed by address and may have been
  // changed.
  if (!get(driver.c_str(), number, id, &value, buffer.data(), size)) return false;
  text = BufferText(buffer.data(), static_cast<size_t>(size));
  return true;
}

bool ParamsGetParamBlob(const std::string& driver, int32_t number, int32_t id, std::string& bytes) {
  TQvParamoraGetParamBlob get = gGetParamBlob.load();
  const uint8_t* data = nullptr;
  int32_t length = 0;
  // An empty blob may come with a null pointer; a null pointer with a positive length, or a
  // negative length, counts as failure.
  if (!get || !get(driver.c_str(), number, id, &data, &length) || length < 0 || (!data && length > 0)) return false;
  // Copies the bytes, so the caller does not depend on how long the library keeps its own.
  bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  return true;
}

void DoneParamora() {
  void* h = nullptr;
  {
    platform::TLockGuard l(gParamoraLock);
    gInit = nullptr;
    gGetParamValue = nullptr;
    gInitBlobs = nullptr;
    gGetParamBlob = nullptr;
    // The handle is taken out under the lock but unregistered after the block, so the registry
    // call runs without gParamoraLock held.
    h = std::exchange(gParamora, nullptr);
    // Allows a later BindParamora to try the load again.
    gParamoraTried = false;
    gSource = nullptr;
    gSourceObject = nullptr;
  }
  if (h) modvane::UnRegisterDLL(h);
}

const char* FiscalOperationName(int op) {
  return op >= 0 && op < kFiscalOperationCount ? kOperationNames[op] : "";
}

TDebugMessageWriter::TDebugMessageWriter(int32_t area, std::string text) : FArea(area), FText(std::move(text)) {
  // The destructor asks the same question again, so an area switched on or off in between leaves
  // one marker without the other.
  if (NeedProcessForCode(FArea)) LogFormatted(FArea, "start %s", {FText});
}

TDebugMessageWriter::~TDebugMessageWriter() {
  if (NeedProcessForCode(FArea)) LogFormatted(FArea, "end %s", {FText});
}

namespace {
int32_t LogDialog(const std::string& marker, const std::string& message) {
  // The marker lives until the return, so the message text lies between its "start" and "end"
  // lines when both areas are logged.
  TDebugMessageWriter scope(kLogAreaDialogs, marker);
  LogFormatted(kShowMessageDialogCode, "Show message dialog: %s", {message});
  return kDialogNoAnswer;
}
}  // namespace

int32_t MessageDlg(const std::string& message, int32_t dialogType, uint32_t, int32_t) {
  return LogDialog(Format("MessageDlg(%s, %d)", {message, dialogType}), message);
}

int32_t MessageDlgEx(const std::string& message, int32_t dialogType, uint32_t, const std::string&) {
  return LogDialog(Format("MessageDlgEx(%s, %d)", {message, dialogType}), message);
}

int32_t MessageDlgPos(const std::string& message, int32_t, uint32_t, int32_t, int32_t x, int32_t y) {
  return LogDialog(Format("MessageDlgPos(%s, %d, %d)", {message, x, y}), message);
}

void InitParamora() { IgnoreError(kLogAreaDialogs); }

}  // namespace qv
