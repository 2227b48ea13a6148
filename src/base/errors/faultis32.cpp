#include "base/errors/faultis32.h"

#include "platform/clock.h"
#include "platform/process.h"


#include <atomic>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_set>
#include <utility>
#include <vector>
#include "platform/mutex.h"

#include "base/object/textutils.h"
#include "platform/taskterminate.h"
#include "platform/tasklor32.h"

namespace qv {

void SetShortString(uint8_t (&field)[256], std::string_view text) {
  size_t n = text.size() > 255 ? 255 : text.size();
  field[0] = static_cast<uint8_t>(n);
  if (n) std::memcpy(field + 1, text.data(), n);
}

std::string GetShortString(const uint8_t (&field)[256]) {
  return std::string(reinterpret_cast<const char*>(field + 1), field[0]);
}

namespace {

// A log number is a byte: the main log 0, the fatal log 3 and the logs of
// areas that have files of their own (the order calculator's 46).
constexpr int kLogCount = 256;
const char* const kIllegalParameters = "** Illegal parameters **";

// ---- ignore and except lists ------------------------------------------------
// Log areas (0..99) are a bit set read without a lock; codes from 100 (and
// any negative number) live in sets under a readers-writer lock, consulted
// only when at least one code is ignored.
std::atomic<uint64_t> gAreasOff[2];
std::atomic<bool> gAnyIgnored{false};
platform::TSharedMutex gListLock;
std::unordered_set<int32_t> gIgnored GUARDED_BY(gListLock);
std::unordered_set<int32_t> gExcepted GUARDED_BY(gListLock);

bool IsArea(int32_t code) { return code >= 0 && code < 100; }

bool NeedProcessForCode(int32_t code) {
  if (IsArea(code)) return !(gAreasOff[code / 64].load(std::memory_order_relaxed) & (1ull << (code % 64)));
  if (!gAnyIgnored.load(std::memory_order_acquire)) return true;
  platform::TSharedLock lock(gListLock);
  return gIgnored.count(code) == 0;
}

bool IsExcepted(int32_t code) {
  platform::TSharedLock lock(gListLock);
  return gExcepted.count(code) != 0;
}

void IgnoreError(int32_t code) {
  if (IsArea(code)) {
    gAreasOff[code / 64].fetch_or(1ull << (code % 64));
    return;
  }
  platform::TUniqueLock lock(gListLock);
  gIgnored.insert(code);
  gAnyIgnored.store(true, std::memory_order_release);
}

void ExceptError(int32_t code) {
  platform::TUniqueLock lock(gListLock);
  gExcepted.insert(code);
}

// Switches a code or area back on. The except mark stays: a code that a
// module registered as raised keeps raising, so that switching logs on and
// off (the debug list) can never turn a refusal into silent success.
void ClearErrorSpecials(int32_t code) {
  if (IsArea(code)) {
    gAreasOff[code / 64].fetch_and(~(1ull << (code % 64)));
    return;
  }
  platform::TUniqueLock lock(gListLock);
  gIgnored.erase(code);
}

// ---- log files --------------------------------------------------------------
struct TLogFile {
  platform::TMutex Lock;
  std::string Name;  // set before the file is shared
  FILE* F GUARDED_BY(Lock) = nullptr;
  int64_t MaxSize GUARDED_BY(Lock) = 0;
};

struct TLogTarget {
  std::shared_ptr<TLogFile> File;
  IErrorLogWriterPtr Writer;
};

platform::TMutex gLogsLock;  // guards the table below, not the writing
TLogTarget gLogs[kLogCount] GUARDED_BY(gLogsLock);
std::map<std::string, std::weak_ptr<TLogFile>> gFilesByName GUARDED_BY(gLogsLock);
// Whether a log has a file or a writer, kept with the table (under its lock)
// and read without it: a line no log takes is neither stamped nor formatted.
std::atomic<bool> gLogTaken[kLogCount];

void NoteLogTarget(uint8_t log) REQUIRES(gLogsLock) {
  gLogTaken[log].store(gLogs[log].File || gLogs[log].Writer, std::memory_order_release);
}

bool LogTaken(uint8_t log) { return gLogTaken[log].load(std::memory_order_acquire); }

TLogTarget GetLog(uint8_t log) {
  platform::TLockGuard lock(gLogsLock);
  return gLogs[log];
}

// Writes raw bytes to a log; never throws.
void WriteRaw(uint8_t log, std::string_view bytes) noexcept {
  try {
    TLogTarget t = GetLog(log);
    if (t.Writer) {
      t.Writer->WriteText(bytes);
      return;
    }
    if (!t.File) return;
    platform::TLockGuard lock(t.File->Lock);
    if (!t.File->F) t.File->F = std::fopen(t.File->Name.c_str(), "ab");
    if (!t.File->F) return;
    std::fwrite(bytes.data(), 1, bytes.size(), t.File->F);
    std::fflush(t.File->F);
  } catch (...) {  // catch-all: no throw
  }
}

std::string TimeStamp() {
  const platform::TLocalTime tm = platform::DecodeLocalTime(platform::Clock().Now());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%ld] ", tm.Year, tm.Month, tm.Day, tm.Hour,
                tm.Minute, tm.Second, tm.Millisecond,
                static_cast<long>(platform::CurrentThreadId()));
  return buf;
}

void WriteLine(uint8_t log, std::string_view text) noexcept {
  if (!LogTaken(log)) return;
  try {
    std::string line = TimeStamp();
    // One line per entry, whatever the text holds: a text from outside
    // (a remote caller's message, a device name) cannot forge lines.
    if (HasLogControlChars(text)) line += LogLineText(text);
    else line += text;
    line += '\n';
    WriteRaw(log, line);
  } catch (...) {  // catch-all: no throw
  }
}

void OutStringToLog(uint8_t log, const char* text) { WriteLine(log, text ? text : ""); }

void WriteToLog(uint8_t log, char c) { WriteRaw(log, std::string_view(&c, 1)); }

void SetLogFileInfo(uint8_t log, const char* fileName, int32_t maxSize, int32_t /*mode*/) {
  std::string name = fileName ? std::string(fileName).substr(0, 255) : std::string();
  platform::TLockGuard lock(gLogsLock);
  gLogs[log].File.reset();
  NoteLogTarget(log);
  if (name.empty()) return;
  std::shared_ptr<TLogFile> f = gFilesByName[name].lock();
  if (!f) {
    f = std::make_shared<TLogFile>();
    f->Name = name;
    gFilesByName[name] = f;
  }
  {
    platform::TLockGuard fl(f->Lock);
    f->MaxSize = maxSize;
  }
  gLogs[log].File = f;
  NoteLogTarget(log);
}

void SetLogFileInterface(uint8_t log, IErrorLogWriterPtr writer) {
  platform::TLockGuard lock(gLogsLock);
  gLogs[log].Writer = std::move(writer);
  NoteLogTarget(log);
}

// Rotated copies of a log file: name.ext -> name.tx1 -> name.tx2 -> name.tx3.
std::string CopyName(const std::string& name, int n) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  std::string stem = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? name : name.substr(0, dot);
  return stem + ".tx" + std::to_string(n);
}

void CutErrorFileIfNeed() {
  std::vector<std::shared_ptr<TLogFile>> files;
  {
    platform::TLockGuard lock(gLogsLock);
    for (auto& l : gLogs)
      if (l.File) files.push_back(l.File);
  }
  for (auto& f : files) {
    platform::TLockGuard fl(f->Lock);
    if (f->MaxSize <= 0) continue;
    std::error_code ec;
    const auto size = std::filesystem::file_size(f->Name, ec);
    if (ec || static_cast<int64_t>(size) < f->MaxSize) continue;
    if (f->F) {
      std::fclose(f->F);
      f->F = nullptr;
    }
    constexpr int kCopies = 3;
    std::remove(CopyName(f->Name, kCopies).c_str());
    for (int i = kCopies - 1; i >= 1; --i) std::rename(CopyName(f->Name, i).c_str(), CopyName(f->Name, i + 1).c_str());
    std::rename(f->Name.c_str(), CopyName(f->Name, 1).c_str());
  }
}

void CloseAllLogs() {
  platform::TLockGuard lock(gLogsLock);
  for (auto& l : gLogs) {
    if (l.File) {
      platform::TLockGuard fl(l.File->Lock);
      if (l.File->F) {
        std::fclose(l.File->F);
        l.File->F = nullptr;
      }
    }
    l = TLogTarget{};
  }
  for (auto& taken : gLogTaken) taken.store(false, std::memory_order_release);
  gFilesByName.clear();
}

// ---- translation ------------------------------------------------------------
std::atomic<TErrorTranslateProc> gTranslate{nullptr};

void SetTranslateProc(TErrorTranslateProc proc) { gTranslate.store(proc); }

std::string Translate(int32_t code, std::string_view text) {
  TErrorTranslateProc p = gTranslate.load();
  std::string out;
  if (p) {
    try {
      if (p(code, text, out)) return out;
    } catch (...) {
      RethrowIfTaskTerminate();
    }
  }
  return std::string(text);
}

void TranslateErrorMessage(int32_t code, const char* text, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  std::string t = Translate(code, text ? text : "");
  size_t n = t.size() > static_cast<size_t>(size) ? static_cast<size_t>(size) : t.size();
  std::memcpy(buffer, t.data(), n);
  buffer[n] = 0;  // the buffer holds size + 1 characters
}

// ---- per-thread error state ------------------------------------------------
struct TThreadState {
  uint8_t Block[errstate::kSize] = {};
  std::vector<std::vector<int32_t>> OuterChains;  // chains of the enclosing protocol levels
  bool HandedOver = false;  // the chain holds the causes left by a closed level
};
thread_local TThreadState tState;
// The error state is the running task's: a task on a kept task thread starts
// with none of the task before it.
const bool gThreadStateResets = (tasklor32::AddTaskThreadReset([] { tState = TThreadState{}; },
                                                               [] {
                                                                 return std::function<void()>(
                                                                     [saved = std::exchange(tState, {})] { tState = saved; });
                                                               }),
                                 true);

int32_t ReadI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void WriteI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

std::vector<int32_t> CurrentChain() {
  int32_t n = ReadI32(tState.Block + errstate::kChainCount);
  if (n < 0) n = 0;
  if (n > errstate::kMaxChain) n = errstate::kMaxChain;
  std::vector<int32_t> c(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) c[static_cast<size_t>(i)] = ReadI32(tState.Block + errstate::kChainCodes + 4 * i);
  return c;
}

void StoreChain(const std::vector<int32_t>& c) {
  int32_t n = static_cast<int32_t>(c.size() > errstate::kMaxChain ? errstate::kMaxChain : c.size());
  WriteI32(tState.Block + errstate::kChainCount, n);
  for (int32_t i = 0; i < n; ++i) WriteI32(tState.Block + errstate::kChainCodes + 4 * i, c[static_cast<size_t>(i)]);
}

// The chain of the current level, newest first. Outside any protocol level
// it holds only the last error, after the causes a closed level handed over.
void PushToChain(int32_t code) {
  std::vector<int32_t> c;
  if (!tState.OuterChains.empty() || tState.HandedOver) c = CurrentChain();
  tState.HandedOver = false;
  c.insert(c.begin(), code);
  if (c.size() > errstate::kMaxChain) c.resize(errstate::kMaxChain);
  StoreChain(c);
}

void EnterProtocolStack() {
  // Most levels open on an empty chain and see no error: they cost a slot.
  if (ReadI32(tState.Block + errstate::kChainCount) == 0) {
    tState.OuterChains.emplace_back();
  } else {
    tState.OuterChains.push_back(CurrentChain());
    StoreChain({});
  }
  tState.HandedOver = false;
}

// Closing a level hands its errors to the enclosing level as the causes of
// whatever that level reports next.
void LeaveProtocolStack() {
  if (tState.OuterChains.empty()) return;
  int32_t n = ReadI32(tState.Block + errstate::kChainCount);
  if (tState.OuterChains.back().empty() && n >= 0 && n <= errstate::kMaxChain) {
    // Nothing to put behind the level's own errors: the chain stays.
    tState.OuterChains.pop_back();
    tState.HandedOver = true;
    return;
  }
  std::vector<int32_t> chain = CurrentChain();
  std::vector<int32_t> outer = std::move(tState.OuterChains.back());
  tState.OuterChains.pop_back();
  // Back in an enclosing level, its own earlier errors stay behind the new
  // ones; at the outermost level only the causes count.
  if (!tState.OuterChains.empty()) chain.insert(chain.end(), outer.begin(), outer.end());
  if (chain.size() > errstate::kMaxChain) chain.resize(errstate::kMaxChain);
  StoreChain(chain);
  tState.HandedOver = true;
}

int32_t ErrorsInStack() { return ReadI32(tState.Block + errstate::kChainCount); }

int32_t ErrorInStackPos(int32_t index) {
  if (index < 0 || index >= ErrorsInStack() || index >= errstate::kMaxChain) return 0;
  return ReadI32(tState.Block + errstate::kChainCodes + 4 * index);
}

uint8_t* GetErrorInfoPtr() { return tState.Block; }
int32_t GetErrorInfoSize() { return errstate::kSize; }

int32_t LastError() { return ReadI32(tState.Block + errstate::kLastCode); }

std::string LastErrorMessage() {
  const uint8_t* p = tState.Block + errstate::kText;
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

// ---- processing -------------------------------------------------------------
std::string FormatOrMark(std::string_view form, const TVarRec* args, int32_t high) {
  if (high < 0 || !args) {
    // No arguments: the form stands as it is, unless it has placeholders.
    try {
      return Format(form);
    } catch (...) {
      RethrowIfTaskTerminate();
      return std::string(form);
    }
  }
  try {
    return Format(form, TOpenArray(args, static_cast<size_t>(high) + 1));
  } catch (...) {
    RethrowIfTaskTerminate();
    std::string t(form);
    if (t.find(kIllegalParameters) == std::string::npos) t += kIllegalParameters;
    return t;
  }
}

std::string StripCode1(std::string s) {
  if (!s.empty() && s[0] == '\x01') s.erase(0, 1);
  return s;
}

const char* SeverityName(uint8_t s) {
  switch (s) {
    case sevFatal: return "FATAL";
    case sevSevere: return "SEVERE";
    case sevNormal: return "ERROR";
    case sevWarning: return "WARNING";
    case sevInformation: return "INFO";
    default: return "LOG";
  }
}

void ProcessFormatErrorRec(tNewErrorInfo* rec, bool* raise, void* /*state*/, const TVarRec* args, int32_t high) {
  if (!rec) return;
  const int32_t code = rec->Code;
  const bool need = NeedProcessForCode(code);
  // A form longer than the record's text field is handed over whole in
  // FullText (zero-terminated, FullTextLength 0), so that long lines are
  // logged and raised in full.
  std::string form = GetShortString(rec->Text);
  if (form.size() == 255 && rec->FullTextLength == 0) {
    size_t n = strnlen(rec->FullText, sizeof rec->FullText);
    if (n > 255 && std::memcmp(rec->FullText, form.data(), 255) == 0) form.assign(rec->FullText, n);
  }
  form = Translate(code, form);
  std::string text = FormatOrMark(form, args, high);

  size_t full = text.size() > sizeof rec->FullText ? sizeof rec->FullText : text.size();
  std::memcpy(rec->FullText, text.data(), full);
  rec->FullTextLength = static_cast<int32_t>(full);

  // The calling thread's state: last error, its text, the chain.
  uint8_t(&st)[errstate::kSize] = tState.Block;
  st[errstate::kText] = static_cast<uint8_t>(text.size() > 255 ? 255 : text.size());
  std::memcpy(st + errstate::kText + 1, text.data(), st[errstate::kText]);
  WriteI32(st + errstate::kLastCode, code);
  st[errstate::kLastFlag] = rec->Severity;
  if (code >= 100) PushToChain(code);

  if (need && (LogTaken(0) || (rec->Severity == sevFatal && LogTaken(3)))) {
    std::string line = std::to_string(code) + " " + SeverityName(rec->Severity) + ": " + StripCode1(text);
    if (rec->ExceptionTextLength > 0) {
      int32_t n = rec->ExceptionTextLength > 2048 ? 2048 : rec->ExceptionTextLength;
      line += " [" + std::string(rec->ExceptionTextFull, static_cast<size_t>(n)) + "]";
    }
    WriteLine(0, line);
    if (rec->Severity == sevFatal) WriteLine(3, line);
  }
  if (need && rec->LastOccurrence == 1 && code >= 100) IgnoreError(code);
  if (raise) *raise = code >= 100 ? IsExcepted(code) : false;
}

void PrintExecutionStackEx(int32_t, int32_t) {
  // A line per frame: a line's text never holds a line break.
  WriteLine(0, "Execution stack:");
  for (const std::string& frame : platform::CurrentStack(63)) WriteLine(0, "  " + frame);
}

void SendSysErrorInfo(int32_t code, int32_t value, const char* text) {
  if (code == 0 && value == 0 && (!text || !*text)) return;
  WriteLine(0, "System error " + std::to_string(code) + " (" + std::to_string(value) + "): " +
                   std::string(text ? text : "").substr(0, 255));
}

platform::TMutex gStackIgnoreLock;
std::set<std::string> gStackIgnoreClasses GUARDED_BY(gStackIgnoreLock);
void AddIgnoreStackDelphiExceptionClassName(const char* name) {
  platform::TLockGuard lock(gStackIgnoreLock);
  gStackIgnoreClasses.insert(name ? name : "");
}

int32_t DLLVersion() { return kFaultisVersion; }

void DoneDll() { CloseAllLogs(); }

void Nop() {}

struct TExport {
  const char* Name;
  void* Proc;
};

#define QV_EXPORT(name, fn) {name, reinterpret_cast<void*>(&fn)}
const TExport kExports[] = {
    QV_EXPORT("NeedProcessForCode", NeedProcessForCode),
    QV_EXPORT("SetPlaceInfo", Nop),
    QV_EXPORT("PrintExecutionStack", Nop),
    QV_EXPORT("PrintExecutionStackEx", PrintExecutionStackEx),
    QV_EXPORT("SetTranslateProc", SetTranslateProc),
    QV_EXPORT("SetErrorCallback", Nop),
    QV_EXPORT("ProcessErrorRec", Nop),
    QV_EXPORT("ProcessFormatErrorRec", ProcessFormatErrorRec),
    QV_EXPORT("TranslateErrorMessage", TranslateErrorMessage),
    QV_EXPORT("CutErrorFileIfNeed", CutErrorFileIfNeed),
    QV_EXPORT("OutStringToLog", OutStringToLog),
    QV_EXPORT("IgnoreError", IgnoreError),
    QV_EXPORT("WriteToLogError", Nop),
    QV_EXPORT("ExceptError", ExceptError),
    QV_EXPORT("ClearErrorSpecials", ClearErrorSpecials),
    QV_EXPORT("WriteToLog", WriteToLog),
    QV_EXPORT("LastError", LastError),
    QV_EXPORT("LastErrorMessage", LastErrorMessage),
    QV_EXPORT("EnterProtocolStack", EnterProtocolStack),
    QV_EXPORT("LeaveProtocolStack", LeaveProtocolStack),
    QV_EXPORT("NoOSMode", Nop),
    QV_EXPORT("EnterNoOSMode", Nop),
    QV_EXPORT("LeaveNoOSMode", Nop),
    QV_EXPORT("GetNoOSMode", Nop),
    QV_EXPORT("GetNoOSComments", Nop),
    QV_EXPORT("SendSysErrorInfo", SendSysErrorInfo),
    QV_EXPORT("SetCheckMemoryInfo", Nop),
    QV_EXPORT("ErrorsInStack", ErrorsInStack),
    QV_EXPORT("ErrorInStackPos", ErrorInStackPos),
    QV_EXPORT("GetErrorInfoPtr", GetErrorInfoPtr),
    QV_EXPORT("GetErrorInfoSize", GetErrorInfoSize),
    QV_EXPORT("InitErrorInfo", Nop),
    QV_EXPORT("SetLogFileInfo", SetLogFileInfo),
    QV_EXPORT("SetLogFileInterface", SetLogFileInterface),
    QV_EXPORT("AddIgnoreStackDelphiExceptionClassName", AddIgnoreStackDelphiExceptionClassName),
    QV_EXPORT("DLLVersion", DLLVersion),
    QV_EXPORT("DONEDLL", DoneDll),
    QV_EXPORT("LowGetStack", Nop),
    QV_EXPORT("DecodeStackToStreamIntf", Nop),
};
#undef QV_EXPORT

}  // namespace

void* Faultis32GetProcAddress(const char* name) {
  if (!name) return nullptr;
  for (const TExport& e : kExports)
    if (std::strcmp(e.Name, name) == 0) return e.Proc;
  return nullptr;
}

void Faultis32ResetForTest() {
  {
    platform::TUniqueLock lock(gListLock);
    gIgnored.clear();
    gExcepted.clear();
    gAnyIgnored.store(false);
  }
  gAreasOff[0].store(0);
  gAreasOff[1].store(0);
  CloseAllLogs();
  gTranslate.store(nullptr);
  tState = TThreadState{};
}

}  // namespace qv
