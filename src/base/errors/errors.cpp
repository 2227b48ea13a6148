/*
 * Connects the program to the faultis error library: an error or log line becomes a record, the
 * library processes it, and a raise then throws ProcessErrorException with its arguments stored.
 * Descriptors enter through ProcessDescriptor and log lines through ProcessLog; both build a
 * record and end in ProcessErrorInfo. The chain of causes lives in the library's error state, so
 * steps that may log during a raise save that state and restore it. Protocol levels are counted
 * per thread until a call through Lib() opens them. The entry points are loaded on first use.
 */
#include "base/errors/errors.h"

#include "platform/clock.h"

#include "base/object/assertion.h"
#include "platform/taskterminate.h"
#include "platform/tasklor32.h"

#include <cxxabi.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <utility>
#include "platform/mutex.h"

namespace qv {

// Code 2101 with the text "No paper" gives YNXERR(2101):No paper. PlainErrorText parses this same
// shape by hand, so the two have to change together.
const char* const kCodedMessagePrefix = "YNXERR(%d):%s";

namespace {

using detail::TThrower;

// Added to a message whose arguments do not fit its form. Both places that add it search the text
// for it first, so it does not appear twice.
const char* const kIllegalParameters = "** Illegal parameters **";
constexpr int32_t kParamWriteError = 330;
constexpr int32_t kParamReadError = 331;

// ---- hooks --------------------------------------------------------------------
platform::TMutex gHooksLock;
TErrorStreamingHooks gHooks GUARDED_BY(gHooksLock);
std::atomic<TErrorLogWriterFactory> gWriterFactory{nullptr};
std::atomic<TAnsiToUtf8Proc> gAnsiToUtf8{nullptr};
std::atomic<TErrorObserver> gObserver{nullptr};

// Returns a copy, so the lock is released before a hook runs and a hook may itself come back to
// Hooks().
TErrorStreamingHooks Hooks() {
  platform::TLockGuard lock(gHooksLock);
  return gHooks;
}

// ---- the library's entry points ----------------------------------------------------
struct TEntries {
  faultis::TNeedProcessForCode NeedProcessForCode = nullptr;
  faultis::TPrintExecutionStackEx PrintExecutionStackEx = nullptr;
  faultis::TProcessFormatErrorRec ProcessFormatErrorRec = nullptr;
  faultis::TTranslateErrorMessage TranslateErrorMessage = nullptr;
  faultis::TCutErrorFileIfNeed CutErrorFileIfNeed = nullptr;
  faultis::TOutStringToLog OutStringToLog = nullptr;
  faultis::TCodeProc IgnoreError = nullptr;
  faultis::TCodeProc ExceptError = nullptr;
  faultis::TCodeProc ClearErrorSpecials = nullptr;
  faultis::TWriteToLog WriteToLog = nullptr;
  faultis::TLastError LastError = nullptr;
  faultis::TLastErrorMessage LastErrorMessage = nullptr;
  faultis::TVoidProc EnterProtocolStack = nullptr;
  faultis::TVoidProc LeaveProtocolStack = nullptr;
  faultis::TSendSysErrorInfo SendSysErrorInfo = nullptr;
  faultis::TErrorsInStack ErrorsInStack = nullptr;
  faultis::TErrorInStackPos ErrorInStackPos = nullptr;
  faultis::TGetErrorInfoPtr GetErrorInfoPtr = nullptr;
  faultis::TGetErrorInfoSize GetErrorInfoSize = nullptr;
  faultis::TSetLogFileInfo SetLogFileInfo = nullptr;
  faultis::TSetLogFileInterface SetLogFileInterface = nullptr;
  faultis::TAddIgnoreStackClassName AddIgnoreStackClassName = nullptr;
  faultis::TDLLVersion DLLVersion = nullptr;
  faultis::TVoidProc DoneDll = nullptr;
  int32_t Version = 0;
  // Bit values: 1, the library takes log writers; 2, it can hand the finished text back in the
  // record's FullText; 4, it is told of a last occurrence through the record, and
  // ProcessDescriptor then leaves its ignore and except lists alone.
  uint32_t Options = 0;
};

// One load of the library at a time. gLib is written under it, but read
// without it once gLoaded has published it, so it cannot be guarded by it.
platform::TMutex gLoadLock;  // lock-only: serialises the load; LoadLocked requires it
std::atomic<bool> gLoaded{false};
TEntries gLib;
std::atomic<TErrorLibraryLookup> gLookup{nullptr};

// Finds one entry point by name. A missing required one throws and so ends the whole load; a
// missing optional one leaves nil in the slot, which has to be tested before a call.
template <class T>
void Lookup(TErrorLibraryLookup lookup, const char* name, bool required, T& slot) {
  void* p = lookup(name);
  if (!p && required)
    throw std::runtime_error(Format("The procedure entry point %s could not be located in the dynamic library %s.",
                                    {name, kFaultisLibraryName}));
  slot = reinterpret_cast<T>(p);
}

void LoadLocked() REQUIRES(gLoadLock) {
  TErrorLibraryLookup lookup = gLookup.load();
  if (!lookup) lookup = &Faultis32GetProcAddress;
  // The table is filled locally and copied to gLib at the end. A lookup that throws therefore
  // leaves gLib as it was and gLoaded false, and the next call tries the load again.
  TEntries e;
  void* unused = nullptr;
  // Looked up in the library's export order; the unused ones must still exist.
  Lookup(lookup, "NeedProcessForCode", true, e.NeedProcessForCode);
  Lookup(lookup, "SetPlaceInfo", true, unused);
  Lookup(lookup, "PrintExecutionStack", true, unused);
  Lookup(lookup, "PrintExecutionStackEx", true, e.PrintExecutionStackEx);
  Lookup(lookup, "SetTranslateProc", true, unused);
  Lookup(lookup, "SetErrorCallback", true, unused);
  Lookup(lookup, "ProcessErrorRec", true, unused);
  Lookup(lookup, "ProcessFormatErrorRec", true, e.ProcessFormatErrorRec);
  Lookup(lookup, "TranslateErrorMessage", true, e.TranslateErrorMessage);
  Lookup(lookup, "CutErrorFileIfNeed", true, e.CutErrorFileIfNeed);
  Lookup(lookup, "OutStringToLog", true, e.OutStringToLog);
  Lookup(lookup, "IgnoreError", true, e.IgnoreError);
  Lookup(lookup, "WriteToLogError", true, unused);
  Lookup(lookup, "ExceptError", true, e.ExceptError);
  Lookup(lookup, "ClearErrorSpecials", true, e.ClearErrorSpecials);
  Lookup(lookup, "WriteToLog", true, e.WriteToLog);
  Lookup(lookup, "LastError", true, e.LastError);
  Lookup(lookup, "LastErrorMessage", true, e.LastErrorMessage);
  Lookup(lookup, "EnterProtocolStack", true, e.EnterProtocolStack);
  Lookup(lookup, "LeaveProtocolStack", true, e.LeaveProtocolStack);
  Lookup(lookup, "NoOSMode", true, unused);
  Lookup(lookup, "EnterNoOSMode", true, unused);
  Lookup(lookup, "LeaveNoOSMode", true, unused);
  Lookup(lookup, "GetNoOSMode", true, unused);
  Lookup(lookup, "GetNoOSComments", true, unused);
  Lookup(lookup, "SendSysErrorInfo", true, e.SendSysErrorInfo);
  Lookup(lookup, "SetCheckMemoryInfo", true, unused);
  Lookup(lookup, "ErrorsInStack", true, e.ErrorsInStack);
  Lookup(lookup, "ErrorInStackPos", true, e.ErrorInStackPos);
  Lookup(lookup, "GetErrorInfoPtr", true, e.GetErrorInfoPtr);
  Lookup(lookup, "GetErrorInfoSize", true, e.GetErrorInfoSize);
  Lookup(lookup, "InitErrorInfo", true, unused);
  Lookup(lookup, "SetLogFileInfo", true, e.SetLogFileInfo);
  Lookup(lookup, "SetLogFileInterface", false, e.SetLogFileInterface);  // the binding is in an executable
  Lookup(lookup, "AddIgnoreStackDelphiExceptionClassName", false, e.AddIgnoreStackClassName);
  Lookup(lookup, "DLLVersion", false, e.DLLVersion);
  Lookup(lookup, "DONEDLL", false, e.DoneDll);
  Lookup(lookup, "LowGetStack", false, unused);
  Lookup(lookup, "DecodeStackToStreamIntf", false, unused);
  // Without DLLVersion the version is inferred from the log writer entry: 17 with it, 15 without.
  // Both are below 19, so Options is then 1 or 0, while a version 20 library with log writers gets
  // 1 + 2 + 4 = 7.
  e.Version = e.DLLVersion ? e.DLLVersion() : (e.SetLogFileInterface ? 17 : 15);
  e.Options = (e.SetLogFileInterface ? 1u : 0u) | (e.Version >= 19 ? 2u : 0u) | (e.Version >= 20 ? 4u : 0u);
  gLib = e;
}

// The entry points, for calls that neither see nor change the calling
// thread's error state (the log-area check, process-wide lists).
const TEntries& LoadedLib() {
  // The acquire here pairs with the release store below: a thread that sees gLoaded true also sees
  // the filled gLib. The second test, under the lock, keeps two first callers from both loading.
  if (!gLoaded.load(std::memory_order_acquire)) {
    platform::TLockGuard lock(gLoadLock);
    if (!gLoaded.load(std::memory_order_relaxed)) {
      LoadLocked();
      gLoaded.store(true, std::memory_order_release);
    }
  }
  return gLib;
}

// Opens in the library the levels entered but put off (outermost first),
// before a call that could tell them apart.
void OpenPendingLevels(const TEntries& lib) {
  detail::TProtocolLevels& s = detail::tProtocolLevels;
  // Whatever comes next may change the chain.
  s.ChainEmpty = false;
  while (s.Pending != 0) {
    // A level moves from Pending to Opened once the library has it, so that its later leave is
    // passed on to the library. Pending 2 and Opened 0 become Pending 0 and Opened 2.
    lib.EnterProtocolStack();
    --s.Pending;
    ++s.Opened;
  }
}

// The entry points for everything else: the put-off levels are opened first.
const TEntries& Lib() {
  const TEntries& lib = LoadedLib();
  OpenPendingLevels(lib);
  return lib;
}

// ---- process-wide and per-thread state of the binding ---------------------------
platform::TMutex gDebugListLock;
std::vector<std::string> gDebugList GUARDED_BY(gDebugListLock);

std::atomic<uint32_t> gCutCounter{0};
std::atomic<uint32_t> gCutCheckTime{0};
std::atomic<bool> gCutCheckTimeSet{false};
uint32_t TickCount() { return platform::GetTickCount(); }

// The capture SaveExceptionInfo makes for the next coded error of the thread.
struct TSavedCapture {
  std::unique_ptr<tNewErrorInfo> Rec;
  bool Saved = false;  // saved and not yet used
};
thread_local TSavedCapture tCapture;
// A capture is for the next error of the task that saved it, not of the next
// task on a kept task thread.
const bool gCaptureResets = (tasklor32::AddTaskThreadReset(
                                 [] {
                                   tCapture = TSavedCapture{};
                                   detail::tProtocolLevels = detail::TProtocolLevels{};
                                 },
                                 [] {
                                   // Takes the state out of the thread, leaving it empty, and
                                   // returns a function that puts it back. The shared pointer is
                                   // needed because std::function wants a copyable closure and
                                   // TSavedCapture holds a unique_ptr. The capture is moved out
                                   // when the function runs, so it restores once.
                                   auto capture = std::make_shared<TSavedCapture>(std::exchange(tCapture, {}));
                                   const auto levels = std::exchange(detail::tProtocolLevels, {});
                                   return std::function<void()>([capture, levels] {
                                     tCapture = std::move(*capture);
                                     detail::tProtocolLevels = levels;
                                   });
                                 }),
                             true);

// Rec stays where it is; clearing the flag is enough for BuildRecord to pass it over and for
// SaveExceptionInfo to accept a new capture.
void MarkCaptureUsed() { tCapture.Saved = false; }

// The record is zeroed as raw bytes, so fields that are not filled later read as 0.
// ProcessErrorInfo relies on this when it takes a FullTextLength of 0 to mean that no full text is
// present yet.
std::unique_ptr<tNewErrorInfo> FreshRecord() {
  auto r = std::make_unique<tNewErrorInfo>();
  std::memset(r.get(), 0, sizeof(tNewErrorInfo));
  r->Size = kErrorInfoSize;
  return r;
}

std::string ShortClassName(const char* mangled) {
  int status = 0;
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && d) ? d : mangled;
  std::free(d);
  // The search for :: stops at the first <, so scopes inside template arguments are not mistaken
  // for the class's own. qv::ENetReadError becomes ENetReadError, and a name that cannot be
  // demangled is used as it is.
  size_t tmpl = name.find('<');
  size_t colons = name.rfind("::", tmpl);
  if (colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

// With Handling false no exception is active, and the other fields stay empty or 0.
struct TExceptionFacts {
  bool Handling = false;
  std::string ClassName;
  std::string Message;
  uintptr_t Address = 0;
};

// What the exception being handled is, without letting it escape.
TExceptionFacts InspectCurrentException() {
  TExceptionFacts f;
  std::exception_ptr p = std::current_exception();
  if (!p) return f;
  f.Handling = true;
  try {
    // Rethrowing inside the try is how the type of the exception is found. The order of the
    // handlers matters: an exception that offers IExceptionInfo describes itself, and the C++ type
    // name is used just for other std exceptions.
    std::rethrow_exception(p);
  } catch (const IExceptionInfo& e) {
    // Read through what the exception tells of itself.
    f.Address = reinterpret_cast<uintptr_t>(&e);
    // Asking an exception for its text can throw as well. That must not escape, because the
    // callers are already busy reporting an error.
    try {
      f.ClassName = e.GetClassName();
      f.Message = e.GetMessage();
    } catch (...) {  // catch-all: inspects
      f.Message = "Unknown exception";
    }
  } catch (const Exception& e) {
    f.ClassName = e.ClassName();
    f.Address = reinterpret_cast<uintptr_t>(&e);
    try {
      f.Message = e.what();
    } catch (...) {  // catch-all: inspects
      f.Message = "Unknown exception";
    }
  } catch (const std::exception& e) {
    f.ClassName = ShortClassName(typeid(e).name());
    f.Address = reinterpret_cast<uintptr_t>(&e);
    try {
      f.Message = e.what();
    } catch (...) {  // catch-all: inspects
      f.Message = "Unknown exception";
    }
  } catch (...) {  // catch-all: inspects
    f.ClassName = "Exception";
    f.Message = "Unknown exception";
    f.Address = 2;  // a raise address we cannot name; 0 and 1 have meanings
  }
  // Capture gives the address 1 to EAbort, and a record without an exception has 0, so a real
  // exception needs another value.
  if (f.Address <= 1) f.Address = 2;
  return f;
}

// Fills the exception part of a record; never throws.
void Capture(tNewErrorInfo& r, uintptr_t caller, bool recordOSError, int savedErrno) noexcept {
  try {
    // The OS error is recorded even when no exception is being handled; the remaining fields are
    // filled only for an active one.
    if (recordOSError) r.OSError = static_cast<uint32_t>(savedErrno);
    TExceptionFacts f = InspectCurrentException();
    if (f.Handling) {
      r.CallerAddress = static_cast<uint32_t>(caller);
      // An EAbort leaves the mark 1 and empty texts, whatever message it carries.
      if (SameText(f.ClassName, "EAbort")) {
        r.ExceptAddress = 1;
        r.ExceptionText[0] = 0;
        r.ExceptionTextLength = 0;
      } else {
        // The cast keeps the low 32 bits, which could come out as 0 or 1. Setting bit 2 rules that
        // out: an address of 0x100000000 is cut to 0 and stored as 2.
        r.ExceptAddress = static_cast<uint32_t>(f.Address) | 2u;  // never 0 or 1
        SetShortString(r.ExceptionText, f.Message);
        // The full text is limited to 2048 bytes and gets no closing zero; ExceptionTextLength
        // tells where it ends. A message of 3000 bytes is stored as its first 2048.
        size_t n = f.Message.size() > 2048 ? 2048 : f.Message.size();
        std::memcpy(r.ExceptionTextFull, f.Message.data(), n);
        r.ExceptionTextLength = static_cast<int32_t>(n);
      }
      r.FullTextLength = 0;
    }
  } catch (...) {  // catch-all: no throw
  }
}

// The record a raised error starts from: the capture saved before the raise
// (so that its stack and OS error are those of the failing call), else one
// captured now.
std::unique_ptr<tNewErrorInfo> BuildRecord(int32_t code, bool recordOSError, uintptr_t caller, int savedErrno) {
  std::unique_ptr<tNewErrorInfo> r;
  // With a saved capture the OS error and caller come from it, and the values passed here go
  // unused. The record is a copy, so filling in the code and texts does not touch the capture. A
  // code below 100 gets a blank record without exception facts.
  if (code >= 100 && tCapture.Saved && tCapture.Rec) {
    r = std::make_unique<tNewErrorInfo>(*tCapture.Rec);
    r->Code = code;
  } else {
    r = FreshRecord();
    r->Code = code;
    if (code >= 100) Capture(*r, caller, recordOSError, savedErrno);
  }
  return r;
}

// Asks the library to cut its log file on the 101st call since the last cut, or when more than
// 30000 ms have passed since the stored time. The first call just starts the clock. Unsigned
// subtraction survives the wrap of the tick counter: 10 - 4294967290 gives 16.
void CutCheck() {
  uint32_t count = gCutCounter.fetch_add(1) + 1;
  uint32_t now = TickCount();
  bool timeSet = gCutCheckTimeSet.load();
  if (count > 100 || (timeSet && static_cast<uint32_t>(now - gCutCheckTime.load()) > 30000)) {
    Lib().CutErrorFileIfNeed();
    gCutCounter.store(0);
    gCutCheckTime.store(now);
    gCutCheckTimeSet.store(true);
  } else if (!timeSet) {
    gCutCheckTime.store(now);
    gCutCheckTimeSet.store(true);
  }
}

// Never comes back after reporting, Library throws when the raise flag is set after processing,
// and Always throws whatever the flag says.
enum class TRaiseMode { Never, Library, Always };

// The default last step of a raise. RaiseThroughLibrary passes its caller's function in its place,
// so another exception can be thrown after the same processing.
[[noreturn]] void ThrowProcessError(int32_t code, tVarRecsStoragePtr storage, const std::string& message) {
  throw ProcessErrorException(code, std::move(storage), message);
}

// The common last step of every coded error and log line.
// `form` is the whole message form; the record holds it cut at 255.
void ProcessErrorInfo(tNewErrorInfo& r, std::string_view form, TOpenArray args, tVarRecsStoragePtr storage,
                      TRaiseMode mode, uint8_t area = 0, TThrower thrower = &ThrowProcessError) {
  const TEntries& lib = Lib();
  bool need = lib.NeedProcessForCode(r.Code);
  MarkCaptureUsed();
  std::string text;
  // Formatting here is for a library without option 2, which gives no full text back. A form that
  // does not match its arguments leaves text empty, and the error is still processed.
  if (need && !(lib.Options & 2)) {
    try {
      text = Format(form, args);
    } catch (...) {
      RethrowIfTaskTerminate();
      text.clear();
    }
  }
  // A form too long for the record's short text is handed over whole in FullText, cut to leave
  // room for the closing zero. FullTextLength stays 0: further down, a length above 0 is read as a
  // finished text from the library.
  if (form.size() > 255 && r.FullTextLength == 0) {
    size_t n = std::min(form.size(), sizeof r.FullText - 1);
    std::memcpy(r.FullText, form.data(), n);
    r.FullText[n] = 0;
  }
  bool raise = false;
  if (TErrorObserver observer = gObserver.load()) {
    try {
      observer(r, raise, nullptr, args);
    } catch (...) {
      RethrowIfTaskTerminate();  // an observer never breaks the reporting code
    }
  }
  try {
    // The library gets the index of the last argument and not their number: three arguments give
    // 2, none gives -1.
    lib.ProcessFormatErrorRec(&r, &raise, nullptr, args.data(), static_cast<int32_t>(args.size()) - 1);
  } catch (...) {
    RethrowIfTaskTerminate();
  }
  if (need) {
    try {
      // A text over 256 characters gets an extra line in log 0. With option 2 text is empty here,
      // so no such line is written.
      if (text.size() > 256) lib.OutStringToLog(0, ("Full text for " + std::to_string(r.Code) + ": " + text).c_str());
      CutCheck();
    } catch (...) {
      RethrowIfTaskTerminate();
    }
  }
  // Reports end here. A log line goes on to throw only if the flag was set during the processing
  // above.
  if (mode == TRaiseMode::Never) return;
  if (mode == TRaiseMode::Library && !raise) return;

  if (!storage) {
    // Storing may log (an argument type it cannot store): keep this error's state.
    TErrorStateBlock saved = SaveErrorState();
    storage = std::make_shared<tVarRecsStorage>(r.Code, form, args, area);
    RestoreErrorState(saved, false);
  }
  std::string message;
  uint8_t* st = lib.GetErrorInfoPtr();
  // The finished message is read back from the library. FullText is preferred when it was filled,
  // up to 4096 bytes; otherwise the error state holds a short string at kText, its length in the
  // first byte and the characters after it.
  if ((lib.Options & 2) && r.FullTextLength > 0) {
    message.assign(r.FullText, static_cast<size_t>(r.FullTextLength > 4096 ? 4096 : r.FullTextLength));
  } else {
    message.assign(reinterpret_cast<const char*>(st + errstate::kText + 1), st[errstate::kText]);
  }
  // Has to come before the call of thrower, which does not return when it throws.
  st[errstate::kRaisedFlag] = st[errstate::kLastFlag];
  thrower(r.Code, std::move(storage), message);
}

void ProcessDescriptor(tErrorDescriptor& d, bool raise, TOpenArray args, tVarRecsStoragePtr storage,
                       uintptr_t caller, TThrower thrower = &ThrowProcessError) {
  // Read before Lib(), whose first call loads the library and may change errno.
  const int savedErrno = errno;
  const TEntries& lib = Lib();
  std::unique_ptr<tNewErrorInfo> r = BuildRecord(d.Code, !d.SkipOSError, caller, savedErrno);
  r->Severity = DescriptorSeverity(d);
  SetShortString(r->Text, d.Text ? d.Text : "");
  // The capture is spent even when the test below ends the function, so that an error nobody wants
  // processed does not leave its exception facts to a later, unrelated one.
  MarkCaptureUsed();

  const bool need = lib.NeedProcessForCode(d.Code);
  // A report of an unwanted code ends here. A raise goes on, since it has to throw whatever the
  // ignore list says.
  if (!raise && !need) return;
  // Must precede the processing, so that the library already has the code on its except list when
  // it sees the record.
  if (d.Code >= 100 && raise && !(lib.Options & 4)) lib.ExceptError(d.Code);
  // The code whose last counted occurrence this is; switched off only after
  // that occurrence has been processed (and logged).
  struct TIgnoreAfter {
    const TEntries& Lib;
    int32_t Code = 0;
    // A destructor does this because a raise leaves ProcessErrorInfo by throwing, and a statement
    // after that call would not run.
    ~TIgnoreAfter() {
      if (Code) Lib.IgnoreError(Code);
    }
  } ignoreAfter{lib};
  if (d.Code >= 100 && need) {
    // Count the occurrence; the last one switches the code off (or is flagged
    // for a library that does that itself).
    uint16_t v = d.Occurrences.load();
    // Counts down to 1 and stops there, because 0 means unlimited. Starting from 3, the first
    // occurrence leaves 2, the second leaves 1, and the third finds 1 and is the last one logged.
    // A failed exchange reloads v, so a decrement by another thread is not lost.
    while (v > 1 && !d.Occurrences.compare_exchange_weak(v, static_cast<uint16_t>(v - 1))) {
    }
    if (v == 1) {
      if (lib.Options & 4) r->LastOccurrence = 1;
      else ignoreAfter.Code = d.Code;
    }
  }
  // Bit 8 is set for errors that come from a descriptor, while ProcessLog sends 0. A descriptor
  // with both flags gives 8 + 4 + 16 = 28.
  r->Flags = static_cast<uint8_t>(8 | (d.Flag4 ? 4 : 0) | (d.Flag16 ? 16 : 0));
  TRaiseMode mode = TRaiseMode::Never;
  // The storage of a raised descriptor is made once the library has processed
  // the error, so that the chain it copies is this error's own and never the
  // chain of an earlier, unrelated error of the thread.
  if (raise) mode = TRaiseMode::Always;
  ProcessErrorInfo(*r, d.Text ? d.Text : "", args, std::move(storage), mode, d.Area, thrower);
}

void ProcessLog(int32_t code, std::string_view text, TOpenArray args, tVarRecsStoragePtr storage,
                uintptr_t caller) {
  const int savedErrno = errno;
  std::unique_ptr<tNewErrorInfo> r = BuildRecord(code, true, caller, savedErrno);
  SetShortString(r->Text, text);
  r->Severity = code < 100 ? sevLogText : sevNormal;
  r->Flags = 0;
  // The text itself serves as the message form, so args fill its placeholders. In Library mode the
  // call returns unless the raise flag is set.
  ProcessErrorInfo(*r, text, args, std::move(storage), TRaiseMode::Library);
}

uintptr_t CallerOf(void* ret) { return reinterpret_cast<uintptr_t>(ret); }

// ---- "VarArray" bytes --------------------------------------------------------------
void PutI32(std::string& out, int32_t v) {
  // Written in the machine's byte order, the same one TByteReader reads.
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}
void PutI64(std::string& out, int64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}

// A cursor over encoded bytes. I32 and I64 do no checking, so Need has to be asked first. Need
// subtracts Pos from the size instead of adding n to Pos, because the sum could wrap for a huge n;
// this relies on Pos not lying past the end.
struct TByteReader {
  std::string_view Data;
  size_t Pos = 0;
  bool Need(size_t n) const { return Data.size() - Pos >= n; }
  int32_t I32() {
    int32_t v;
    std::memcpy(&v, Data.data() + Pos, 4);
    Pos += 4;
    return v;
  }
  int64_t I64() {
    int64_t v;
    std::memcpy(&v, Data.data() + Pos, 8);
    Pos += 8;
    return v;
  }
};

// Latin-1 values equal the first 256 Unicode code points, so a byte from 0x80 on turns into two:
// 0xE9 gives 0xC3 0xA9.
std::string Latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// For attribute values, where an XML parser would turn a plain tab or line end into a space; as
// character references they survive. The unsigned type matters: bytes from 0x80 on are not below
// 32, so multi-byte UTF-8 passes through whole.
std::string XmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    switch (c) {
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (c < 32) break;  // other control characters are dropped
        out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

// ---- descriptors ------------------------------------------------------------------

uint8_t DescriptorSeverity(const tErrorDescriptor& d) {
  // A severity given in the descriptor wins. The countdown in ProcessDescriptor stops at 1, so a
  // limited error stays a warning through its last occurrence and does not turn into a normal one.
  if (d.Severity) return d.Severity;
  if (d.Code < 100) return sevLogText;
  return d.Occurrences.load() >= 1 ? sevWarning : sevNormal;
}

// ---- owned values and the "VarArray" form -------------------------------------------

TErVarRec::TErVarRec(TErVarRec&& o) noexcept
    : VType(o.VType), I(o.I), F(o.F), S(std::move(o.S)), Obj(o.Obj) {
  // The source becomes a nil pointer entry, so its destructor frees nothing; with both entries
  // holding the object it would be freed twice.
  o.Obj = nullptr;
  o.VType = vtPointer;
}

// Destroys the old value, which frees an object it holds, and builds the new one in the same
// place. This works because the move constructor is noexcept: no failure can leave a destroyed
// entry behind. The self test is needed, as the value would otherwise be destroyed before it is
// moved.
TErVarRec& TErVarRec::operator=(TErVarRec&& o) noexcept {
  if (this != &o) {
    this->~TErVarRec();
    new (this) TErVarRec(std::move(o));
  }
  return *this;
}

TErVarRec::~TErVarRec() {
  // The string member frees itself. Obj is owned by the entry and is released through the hook.
  if (VType == vtObject && Obj) {
    TErrorStreamingHooks h = Hooks();
    if (h.FreeObject) h.FreeObject(Obj);
  }
  Obj = nullptr;
}

// Gives a view and not a copy: strings, floating-point and 64-bit values are passed as pointers
// into this entry. The result is good as long as the entry lives and is neither changed nor moved.
TVarRec TErVarRec::Rec() const {
  auto* self = const_cast<TErVarRec*>(this);
  switch (VType) {
    case vtInteger: return VarRecInt(static_cast<int32_t>(I));
    case vtBoolean: return VarRecBool(I != 0);
    case vtChar: return VarRecChar(static_cast<char>(I));
    case vtExtended: return VarRecExtended(&self->F);
    // S starts with the length byte, as ReadVarArray stores it, so its data already is a short
    // string.
    case vtString: return VarRecShortString(reinterpret_cast<const unsigned char*>(S.data()));
    case vtPChar: return VarRecPChar(S.c_str());
    case vtAnsiString: return VarRecAnsiString(&S);
    case vtCurrency: return VarRecCurrency(&self->I);
    case vtInt64: return VarRecInt64(&self->I);
    case vtObject: return VarRecObject(Obj);
    default: return VarRecPointer(nullptr);
  }
}

// Writes the 10-byte x87 form: 8 bytes of mantissa with its top bit explicit, then 2 bytes with
// the sign and the exponent plus 16383. For 1.0 frexp gives m = 0.5 and e = 1, so the exponent
// field is 16383 and the mantissa 0x8000000000000000.
void EncodeExtended(long double v, uint8_t out[10]) {
  std::memset(out, 0, 10);
  uint16_t signExp = std::signbit(v) ? 0x8000 : 0;
  uint64_t mant = 0;
  if (std::isnan(v)) {
    signExp |= 0x7FFF;
    mant = 0xC000000000000000ull;
  } else if (std::isinf(v)) {
    signExp |= 0x7FFF;
    mant = 0x8000000000000000ull;
  } else if (v != 0) {
    int e = 0;
    long double m = std::frexp(std::fabs(v), &e);  // v = m * 2^e, m in [0.5, 1)
    int biased = e - 1 + 16383;
    // A value beyond the range of the format is written as infinity, with the sign kept.
    if (biased >= 0x7FFF) {
      signExp |= 0x7FFF;
      mant = 0x8000000000000000ull;
    } else if (biased > 0) {
      signExp |= static_cast<uint16_t>(biased);
      mant = static_cast<uint64_t>(std::ldexp(m, 64));
    }  // below the normal range: zero
  }
  std::memcpy(out, &mant, 8);
  std::memcpy(out + 8, &signExp, 2);
}

long double DecodeExtended(const uint8_t in[10]) {
  uint64_t mant;
  uint16_t signExp;
  std::memcpy(&mant, in, 8);
  std::memcpy(&signExp, in + 8, 2);
  bool neg = signExp & 0x8000;
  int exp = signExp & 0x7FFF;
  long double v;
  if (exp == 0x7FFF) {
    // The shift drops the explicit top bit of the mantissa. If something remains the value is not
    // a number, otherwise it is infinity.
    v = (mant << 1) ? NAN : INFINITY;
  } else if (exp == 0 && mant == 0) {
    v = 0;
  } else {
    // The 63 puts the binary point behind the top bit: mantissa 2^63 with exponent 16383 gives
    // 2^63 * 2^-63 = 1. An exponent of 0 with a nonzero mantissa is a denormal number, which
    // counts as exponent 1.
    v = std::ldexp(static_cast<long double>(mant), (exp == 0 ? 1 : exp) - 16383 - 63);
  }
  return neg ? -v : v;
}

// Writes a 4-byte count and then, per argument, a type byte and its value; a single integer takes
// 4 + 1 + 4 = 9 bytes. The count is not corrected afterwards, so a type that cannot be written
// still leaves its type byte, which ReadVarArray passes over in the same way.
std::string WriteVarArray(TOpenArray args) {
  std::string out;
  PutI32(out, static_cast<int32_t>(args.size()));
  for (const TVarRec& rec : args) {
    const TFormatArg a = ToFormatArg(rec);
    out.push_back(static_cast<char>(a.Tag));
    switch (a.Tag) {
      case vtInteger: PutI32(out, static_cast<int32_t>(a.I)); break;
      case vtBoolean: out.push_back(a.I ? 1 : 0); break;
      case vtChar: out.push_back(static_cast<char>(a.I)); break;
      case vtExtended: {
        uint8_t b[10];
        EncodeExtended(a.F, b);
        out.append(reinterpret_cast<const char*>(b), 10);
        break;
      }
      case vtString: {
        // The length is stored in one byte, which limits a short string to 255 characters.
        std::string_view s = a.S.substr(0, 255);
        out.push_back(static_cast<char>(s.size()));
        out.append(s);
        break;
      }
      case vtPChar: case vtAnsiString:
        PutI32(out, static_cast<int32_t>(a.S.size()));
        out.append(a.S);
        break;
      case vtCurrency: case vtInt64: PutI64(out, a.I); break;
      case vtObject: {
        TErrorStreamingHooks h = Hooks();
        // ReadVarArray tests the same pair of hooks. Both sides then agree on whether object bytes
        // follow the type byte; if they did not, the entries after it would be read from the wrong
        // place.
        if (h.WriteObject && h.ReadObject) {
          h.WriteObject(rec.VObject, out);
          break;
        }
        // Without the net stream an object is a type outside the table.
        LogMessage(kParamWriteError, "Can not write such VarRec type " + std::to_string(a.Tag));
        break;
      }
      default:
        LogMessage(kParamWriteError, "Can not write such VarRec type " + std::to_string(a.Tag));
        break;
    }
  }
  return out;
}

tErVarRecDinamicArray ReadVarArray(std::string_view bytes) {
  tErVarRecDinamicArray result;
  TByteReader rd{bytes};
  // A block without room for the count gives an empty array, as does a count of 0 or less.
  if (!rd.Need(4)) return result;
  int32_t count = rd.I32();
  if (count <= 0) return result;
  // Every entry takes at least its type byte: a larger count is a lie.
  size_t n = static_cast<size_t>(count);
  // This also limits the allocation: a count of a million in a block of 20 bytes gives 16 entries.
  if (n > bytes.size() - rd.Pos) n = bytes.size() - rd.Pos;
  result.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (!rd.Need(1)) break;
    uint8_t type = static_cast<uint8_t>(rd.Data[rd.Pos++]);
    TErVarRec& v = result[i];
    bool ok = true;
    switch (type) {
      case vtInteger:
        if ((ok = rd.Need(4))) v.I = rd.I32();
        break;
      case vtBoolean: case vtChar:
        if ((ok = rd.Need(1))) v.I = static_cast<uint8_t>(rd.Data[rd.Pos++]);
        if (type == vtBoolean) v.I = v.I != 0;
        break;
      case vtExtended:
        if ((ok = rd.Need(10))) {
          v.F = DecodeExtended(reinterpret_cast<const uint8_t*>(rd.Data.data() + rd.Pos));
          rd.Pos += 10;
        }
        break;
      case vtString: {
        if (!(ok = rd.Need(1))) break;
        size_t len = static_cast<uint8_t>(rd.Data[rd.Pos++]);
        if ((ok = rd.Need(len))) {
          v.S.assign(1, static_cast<char>(len));  // kept as a short string: length byte first
          v.S.append(rd.Data.substr(rd.Pos, len));
          rd.Pos += len;
        }
        break;
      }
      case vtPChar: case vtAnsiString: {
        if (!(ok = rd.Need(4))) break;
        int32_t len = rd.I32();
        // The sign is tested before the cast, which would turn a negative length into a huge one.
        if ((ok = len >= 0 && rd.Need(static_cast<size_t>(len)))) {
          v.S.assign(rd.Data.substr(rd.Pos, static_cast<size_t>(len)));
          rd.Pos += static_cast<size_t>(len);
        }
        break;
      }
      case vtCurrency: case vtInt64:
        if ((ok = rd.Need(8))) v.I = rd.I64();
        break;
      case vtObject: {
        TErrorStreamingHooks h = Hooks();
        if (!(h.WriteObject && h.ReadObject)) {
          LogMessage(kParamReadError, "Can not read such VarRec type " + std::to_string(type));
          continue;
        }
        TObject* obj = h.ReadObject(rd.Data, rd.Pos);
        ok = obj != nullptr;
        if (ok) v.Obj = obj;
        break;
      }
      default:
        LogMessage(kParamReadError, "Can not read such VarRec type " + std::to_string(type));
        continue;  // the entry stays nil; only the type byte was written
    }
    if (!ok) {
      // Malformed or truncated: what is left cannot be read reliably.
      result.resize(i);
      result.resize(n);
      break;
    }
    // Set last, when the value is complete. Until then the entry counts as nil, so neither Rec nor
    // the destructor looks at a value read halfway.
    v.VType = type;
  }
  return result;
}

// ---- tVarRecsStorage ------------------------------------------------------------------

std::string XmlErrorLine(int32_t code, std::string_view text, uint8_t area) {
  // Without a converter the text is taken as Latin-1. Converting comes before escaping, so that
  // the escapes are added to UTF-8. CodedErrorChain finds the number by the text of the code
  // attribute, so that part has to keep its form.
  TAnsiToUtf8Proc conv = gAnsiToUtf8.load();
  std::string utf8 = conv ? conv(text) : Latin1ToUtf8(text);
  return "<e code=\"" + std::to_string(code) + "\" msg=\"" + XmlEscape(utf8) + "\" area=\"" +
         std::to_string(area) + "\"/>";
}

tVarRecsStorage::tVarRecsStorage() : FXmlErrorStack(std::make_unique<TStringList>()) {}

tVarRecsStorage::~tVarRecsStorage() = default;

void tVarRecsStorage::SetXmlErrorStack(TStringList* value) {
  // Copies the lines and keeps its own list object. Without this test, assigning the list to
  // itself would clear it before the copy; nil empties it.
  if (value != FXmlErrorStack.get()) {
    FXmlErrorStack->Clear();
    if (value) FXmlErrorStack->AddStrings(*value);
  }
}

tVarRecsStorage::tVarRecsStorage(int32_t code, std::string_view message, TOpenArray args, uint8_t area)
    : tVarRecsStorage() {
  {
    // The deep copy may log (an argument it cannot store); that line is no
    // cause of this error, so the caller's error state is kept around it.
    TErrorStateBlock saved = SaveErrorState();
    // Encoding and decoding again makes the copy. The args point into variables of the raising
    // code, which are gone once the exception has unwound, while the entries read back own their
    // strings and objects.
    Args = ReadVarArray(WriteVarArray(args));
    RestoreErrorState(saved, false);
  }
  // The form is kept unfilled, so that TranslateStoredError can translate it first and put the
  // arguments in afterwards.
  Mes.assign(message);
  TExceptionFacts exc = InspectCurrentException();
  if (exc.Handling) ExcMessage = exc.Message;
  std::string text;
  // Without arguments the message is not formatted, and a percent sign in it stays as it is.
  if (!args.empty()) {
    try {
      text = Format(message, args);
    } catch (...) {
      RethrowIfTaskTerminate();
      text.assign(message);
      if (text.find(kIllegalParameters) == std::string::npos) text += kIllegalParameters;
    }
  } else {
    text.assign(message);
  }
  // A leading byte 1 tells FormatCodedMessage to leave out the code prefix. It is no part of the
  // text, so it is dropped here.
  if (!text.empty() && text[0] == '\x01') text.erase(0, 1);

  bool coded = false;
  if (std::exception_ptr p = std::current_exception()) {
    try {
      std::rethrow_exception(p);
    } catch (const ProcessErrorException& e) {
      coded = true;  // continue the chain of the coded error being handled
      // The lines of the handled error are taken over first, and this error's line follows them,
      // which keeps the list in order from the oldest cause on.
      if (tVarRecsStoragePtr s = e.GetStorage()) FXmlErrorStack->AddStrings(*s->GetXmlErrorStack());
    } catch (...) {  // catch-all: inspects
    }
  }
  if (!coded) {
    const TEntries& lib = Lib();
    int32_t n = lib.ErrorsInStack();
    // Entries at the front that carry this code are the error itself, already processed by the
    // library, and are skipped. With a chain of 335, 335, 322 and code 335, first becomes 2: the
    // list gets 322 and then 335.
    int32_t first = 0;
    while (first < n && lib.ErrorInStackPos(first) == code) ++first;
    // When the front is not this code, a 0 there or a repetition of the next entry is no cause of
    // its own: 0, 322 and 322, 322 both start at position 1. The test of n keeps position 1 from
    // being read in a chain of one.
    if (first == 0 && n > 0 && (lib.ErrorInStackPos(0) == 0 || (n >= 2 && lib.ErrorInStackPos(0) == lib.ErrorInStackPos(1))))
      first = 1;
    for (int32_t i = n - 1; i >= first; --i) {
      int32_t c = lib.ErrorInStackPos(i);
      // The chain is read as codes alone, so a cause taken from it gets a text such as "error
      // 322".
      FXmlErrorStack->Add(XmlErrorLine(c, "error " + std::to_string(c), area));
    }
    // Done only outside a coded error, whose own lines already tell the cause. The search keeps a
    // message that was passed in as an argument from appearing twice.
    if (!ExcMessage.empty() && text.find(ExcMessage) == std::string::npos) text += ": " + ExcMessage;
  }
  FXmlErrorStack->Add(XmlErrorLine(code, text, area));
}

// The records point into Args, so they are good until Args is changed.
std::vector<TVarRec> tVarRecsStorage::ArgRecs() const {
  std::vector<TVarRec> v;
  v.reserve(Args.size());
  for (const TErVarRec& a : Args) v.push_back(a.Rec());
  return v;
}

std::string tVarRecsStorage::GetVarArray() const {
  std::vector<TVarRec> v = ArgRecs();
  return WriteVarArray(v);
}

void tVarRecsStorage::SetVarArray(std::string_view bytes) { Args = ReadVarArray(bytes); }

void tVarRecsStorage::Assign(TPersistent* source) {
  auto* src = dynamic_cast<tVarRecsStorage*>(source);
  if (!src) {
    tAutoCreatePersistent::Assign(source);
    return;
  }
  if (src == this) return;
  TErrorStreamingHooks h = Hooks();
  // With both hooks set, the copy is a trip of the whole object through the stream form. If the
  // reader gives nothing back, the parts are copied one by one below.
  if (h.WriteStorage && h.ReadStorage) {
    if (tVarRecsStoragePtr copy = h.ReadStorage(h.WriteStorage(*src))) {
      Args = std::move(copy->Args);
      Mes = copy->Mes;
      ExcMessage = copy->ExcMessage;
      SetXmlErrorStack(copy->GetXmlErrorStack());
      return;
    }
  }
  SetVarArray(src->GetVarArray());
  Mes = src->Mes;
  ExcMessage = src->ExcMessage;
  SetXmlErrorStack(src->GetXmlErrorStack());
}

void tVarRecsStorage::DefineProperties(TFiler& filer) {
  tAutoCreatePersistent::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "VarArray",
      [this](TStream& in) {
        // The block is whatever lies between the current position and the end of the stream. If
        // nothing is left, SetVarArray gets an empty string and the storage ends up without
        // arguments.
        int64_t n = in.Size() - in.Position();
        std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
        if (!bytes.empty()) in.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        SetVarArray(bytes);
      },
      [this](TStream& out) {
        std::string bytes = GetVarArray();
        out.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      },
      true);
}

// ---- exceptions ---------------------------------------------------------------------

ProcessErrorException::ProcessErrorException(FromMessage, int32_t code, std::string_view message)
    : TInterfacedException(std::string(message)), ErrorCode(code) {}

// Runs the text through FormatCodedMessage, so the exception's text carries the code; the
// FromMessage constructor takes the text unchanged.
ProcessErrorException::ProcessErrorException(int32_t code, std::string_view message)
    : ProcessErrorException(FromMessage{}, code, FormatCodedMessage(code, message)) {}

ProcessErrorException::ProcessErrorException(int32_t code, tVarRecsStoragePtr storage, std::string_view message)
    : ProcessErrorException(code, message) {
  SetStorage(std::move(storage));
}

void ProcessErrorException::SetStorage(tVarRecsStoragePtr storage) {
  // A new string and not a change of the old one, because copies of the exception may share it. It
  // also leaves ParamsBlock non-nil, which GetStorage relies on.
  ParamsBlock = std::make_shared<std::string>();
  Storage.reset();
  if (!storage) return;
  TErrorStreamingHooks h = Hooks();
  // With the hooks the parameters are kept as bytes and the object is let go; GetStorage builds it
  // again when asked. The error state is saved around the hook, as writing may log and so disturb
  // the error being raised.
  if (h.WriteStorage && h.ReadStorage) {
    TErrorStateBlock saved = SaveErrorState();
    try {
      ParamsBlock = std::make_shared<std::string>(h.WriteStorage(*storage));
    } catch (...) {
      RethrowIfTaskTerminate();
      Storage = std::move(storage);  // keep the object rather than lose the parameters
    }
    RestoreErrorState(saved, false);
  } else {
    Storage = std::move(storage);
  }
}

void ProcessErrorException::SetParamsBlock(std::string block) {
  ParamsBlock = std::make_shared<std::string>(std::move(block));
  // Without this GetStorage would go on returning the object of the old block.
  Storage.reset();
}

// The object is built from the bytes on the first request and kept for later ones. A failed read
// is not reported: the result is nil, and the next call tries again.
tVarRecsStoragePtr ProcessErrorException::GetStorage() const {
  if (!Storage && !ParamsBlock->empty()) {
    TErrorStreamingHooks h = Hooks();
    if (h.ReadStorage) {
      TErrorStateBlock saved = SaveErrorState();
      try {
        Storage = h.ReadStorage(*ParamsBlock);
      } catch (...) {
        RethrowIfTaskTerminate();
      }
      RestoreErrorState(saved, false);
    }
  }
  return Storage;
}

// The returned list belongs to the storage, which the exception keeps alive after the local
// pointer is gone. It is good until SetStorage or SetParamsBlock replaces that storage.
TStringList* ProcessErrorException::GetXmlErrorStack() const {
  tVarRecsStoragePtr s = GetStorage();
  auto* owner = s ? dynamic_cast<IXmlErrorStackOwner*>(s.get()) : nullptr;
  return owner ? owner->GetXmlErrorStack() : nullptr;
}

// Takes the library's last code and message at the moment of construction, without adding a code
// prefix.
LastErrorException::LastErrorException()
    : ProcessErrorException(FromMessage{}, qv::LastError(), qv::LastErrorMessage()) {}

LastErrorException LastErrorException::CreateWithStorage() {
  LastErrorException e;
  if (!e.GetStorage())
    e.SetStorage(std::make_shared<tVarRecsStorage>(qv::LastError(), qv::LastErrorMessage(), TOpenArray(), 0));
  return e;
}

// ---- raising and logging -----------------------------------------------------------------

// Only reached if a thrower returned: a raise never comes back.
[[noreturn]] void NotRaised(const tErrorDescriptor& d) { ThrowProcessError(d.Code, nullptr, d.Text ? d.Text : ""); }

// This function and the others that use __builtin_return_address(0) must not be inlined: the
// address would then belong to the caller's caller and not to the place that reports the error.
__attribute__((noinline)) void ReportCodedError(tErrorDescriptor& d, std::initializer_list<TConstArg> args) {
  std::vector<TVarRec> v = VarRecViews(args);
  ProcessDescriptor(d, false, TOpenArray(v), nullptr, CallerOf(__builtin_return_address(0)));
}

__attribute__((noinline)) void RaiseCodedError(tErrorDescriptor& d, TOpenArray args) {
  ProcessDescriptor(d, true, args, nullptr, CallerOf(__builtin_return_address(0)));
  NotRaised(d);
}

__attribute__((noinline)) void RaiseCodedErrorNoArgs(tErrorDescriptor& d) {
  ProcessDescriptor(d, true, TOpenArray(), nullptr, CallerOf(__builtin_return_address(0)));
  NotRaised(d);
}

__attribute__((noinline)) void RaiseCodedErrorStorage(tErrorDescriptor& d, TOpenArray args,
                                                      tVarRecsStoragePtr storage) {
  ProcessDescriptor(d, true, args, std::move(storage), CallerOf(__builtin_return_address(0)));
  NotRaised(d);
}

__attribute__((noinline)) void RaiseCodedErrorEx(const tErrorDescriptor& d, bool raise, uint16_t occurrences,
                                                 TOpenArray args, tVarRecsStoragePtr storage) {
  // The countdown runs on this copy, so the caller's descriptor stays unchanged and another call
  // starts again from the number it passes. With raise false the function returns, which is why no
  // NotRaised follows.
  tErrorDescriptor copy{.Code = d.Code, .Flag4 = d.Flag4, .Flag16 = d.Flag16, .SkipOSError = d.SkipOSError,
                        .Occurrences = occurrences, .Text = d.Text, .Area = d.Area, .Severity = d.Severity};
  ProcessDescriptor(copy, raise, args, std::move(storage), CallerOf(__builtin_return_address(0)));
}

__attribute__((noinline)) void LogMessage(int32_t code, std::string_view text) {
  ProcessLog(code, text, TOpenArray(), nullptr, CallerOf(__builtin_return_address(0)));
}

namespace {
platform::TMutex gWarningSinkLock;
TWarningSink gWarningSink GUARDED_BY(gWarningSinkLock);
}  // namespace

TWarningSink SetWarningSink(TWarningSink sink) {
  platform::TLockGuard g(gWarningSinkLock);
  return std::exchange(gWarningSink, std::move(sink));
}

void LogWarning(int32_t area, const std::string& text) {
  // The area number doubles as the code. Occurrences is left at 0, so warnings are not counted
  // down, and passing the text as the argument of %s keeps percent signs in it from being read as
  // placeholders.
  tErrorDescriptor line{.Code = area, .SkipOSError = true, .Text = "%s", .Severity = sevWarning};
  try {
    ReportCodedError(line, {text});
  } catch (...) {
    RethrowIfTaskTerminate();  // a warning never ends the work that found it
  }
  // The sink is copied under the lock and called after it is released, so it may itself call
  // LogWarning or SetWarningSink.
  TWarningSink sink;
  {
    platform::TLockGuard g(gWarningSinkLock);
    sink = gWarningSink;
  }
  if (sink) sink(area, text);
}

__attribute__((noinline)) void LogFormatted(int32_t code, std::string_view format, TOpenArray args) {
  ProcessLog(code, format, args, nullptr, CallerOf(__builtin_return_address(0)));
}

__attribute__((noinline)) void LogFormattedStorage(int32_t code, std::string_view format, TOpenArray args,
                                                   tVarRecsStoragePtr storage) {
  ProcessLog(code, format, args, std::move(storage), CallerOf(__builtin_return_address(0)));
}

namespace detail {
__attribute__((noinline)) void RaiseThroughLibrary(int32_t code, std::string_view text, TThrower thrower) {
  tErrorDescriptor d{.Code = code, .Text = "%s"};
  // The argument record holds a pointer to a std::string, so the copy has to live until
  // ProcessDescriptor is done.
  std::string textCopy(text);
  TVarRec arg = VarRecAnsiString(&textCopy);
  // If the thrower returns, this function returns as well.
  ProcessDescriptor(d, true, TOpenArray(&arg, 1), nullptr, CallerOf(__builtin_return_address(0)), thrower);
}
}  // namespace detail

bool NeedProcessForCode(int32_t code) { return LoadedLib().NeedProcessForCode(code); }

void OutLogString(uint8_t log, std::string_view text) { Lib().OutStringToLog(log, std::string(text).c_str()); }

namespace detail {
constinit thread_local TProtocolLevels tProtocolLevels;

// Neither inside a level the library holds nor known to start on an empty
// chain: the library's chain decides.
void EnterProtocolStackSlow() {
  // Lib() clears ChainEmpty, so the chain is asked afresh. When it is empty, the level is just
  // counted, giving Pending 1 and Opened 0, and later levels take the short way. With causes in
  // the chain the level is opened at once.
  const TEntries& lib = Lib();
  TProtocolLevels& s = tProtocolLevels;
  if (s.Opened == 0 && lib.ErrorsInStack() == 0) {
    s.ChainEmpty = true;
    ++s.Pending;
    return;
  }
  lib.EnterProtocolStack();
  ++s.Opened;
}

// Leaving a level the library holds (or one never entered: the library
// ignores that).
void LeaveProtocolStackSlow() {
  const TEntries& lib = Lib();
  TProtocolLevels& s = tProtocolLevels;
  lib.LeaveProtocolStack();
  // An extra leave stops at 0 and does not wrap the unsigned counter, which would make later
  // entries believe they are inside an open level.
  if (s.Opened != 0) --s.Opened;
}
}  // namespace detail

void IgnoreError(int32_t code) { Lib().IgnoreError(code); }
void IgnoreErrors(std::span<const int32_t> codes) {
  for (int32_t c : codes) IgnoreError(c);
}
void ExceptError(int32_t code) { Lib().ExceptError(code); }
void ExceptErrors(std::span<const int32_t> codes) {
  for (int32_t c : codes) ExceptError(c);
}
void ClearErrorSpecials(int32_t code) { Lib().ClearErrorSpecials(code); }

// Takes a list such as "-335, 322": the first item ignores code 335, the second clears the special
// treatment of 322. An item that is no whole 32-bit number counts as 0 and changes nothing in the
// library, but its text still joins the debug list.
void ApplyErrorCodeList(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = text.substr(start, comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // An empty item between commas is kept, one at the very end is not: "5,,7" gives three items,
    // "5," gives one.
    if (!item.empty() || comma < text.size()) items.emplace_back(item);
    start = comma + 1;
  }
  for (const std::string& item : items) {
    char* end = nullptr;
    // strtoll sets errno when the number is too large but does not clear it on success, so an
    // older value would make a good number look bad.
    errno = 0;
    long long v = std::strtoll(item.c_str(), &end, 10);
    if (item.empty() || *end != 0 || errno != 0 || v < INT32_MIN || v > INT32_MAX) v = 0;
    if (v < 0) IgnoreError(static_cast<int32_t>(-v));
    else if (v > 0) ClearErrorSpecials(static_cast<int32_t>(v));
  }
  platform::TLockGuard lock(gDebugListLock);
  gDebugList.insert(gDebugList.end(), items.begin(), items.end());
}

// Compares texts and not numbers: the item "-335" matches the code -335 but not 335, and "0335"
// matches no code.
bool IsCodeInDebugList(int32_t code) {
  std::string s = std::to_string(code);
  platform::TLockGuard lock(gDebugListLock);
  for (const std::string& item : gDebugList)
    if (item == s) return true;
  return false;
}

int32_t LastError() { return Lib().LastError(); }
std::string LastErrorMessage() { return Lib().LastErrorMessage(); }
int32_t ErrorsInStack() { return Lib().ErrorsInStack(); }
int32_t ErrorInStackPos(int32_t index) { return Lib().ErrorInStackPos(index); }

__attribute__((noinline)) void SaveExceptionInfo(int frames, bool recordOSError) {
  const int savedErrno = errno;
  // The first capture stands until an error uses it, so an outer handler cannot replace the facts
  // of the failure that came first.
  if (tCapture.Saved) return;
  if (!std::current_exception()) return;
  std::unique_ptr<tNewErrorInfo> r = FreshRecord();
  Capture(*r, CallerOf(__builtin_return_address(0)), recordOSError, savedErrno);
  if (!recordOSError) r->OSError = 0;
  tCapture.Rec = std::move(r);
  tCapture.Saved = true;
}

// Lib() opens the put-off levels before the bytes are copied, so the saved state includes them.
TErrorStateBlock SaveErrorState() {
  const TEntries& lib = Lib();
  TErrorStateBlock b;
  const uint8_t* p = lib.GetErrorInfoPtr();
  b.State.assign(p, p + lib.GetErrorInfoSize());
  b.Exception = std::current_exception();
  return b;
}

void RestoreErrorState(TErrorStateBlock& block, bool reraise) {
  const TEntries& lib = Lib();
  // The exception being handled needs no putting back: C++ restores it when
  // a nested handler ends. The state bytes do.
  size_t n = std::min(block.State.size(), static_cast<size_t>(lib.GetErrorInfoSize()));
  if (n) std::memcpy(lib.GetErrorInfoPtr(), block.State.data(), n);
  // The block is emptied before a possible rethrow. Restoring it a second time copies nothing and
  // throws nothing.
  block.State.clear();
  std::exception_ptr e = std::move(block.Exception);
  block.Exception = nullptr;
  if (reraise && e) std::rethrow_exception(e);
}

std::string GetExceptionMessage() { return InspectCurrentException().Message; }

std::string FormatCodedMessage(int32_t code, std::string_view text) {
  // A first byte of 1 asks for the bare text: the byte is dropped and no code is put in front.
  if (!text.empty() && text[0] == '\x01') return std::string(text.substr(1));
  return Format(kCodedMessagePrefix, {code, text});
}

// Undoes FormatCodedMessage: YNXERR(-5):Bad gives Bad. A message without the prefix, without a
// digit or without the closing "):" comes back unchanged.
std::string PlainErrorText(const std::string& message) {
  const std::string prefix = "YNXERR(";
  if (message.compare(0, prefix.size(), prefix) != 0) return message;
  size_t i = prefix.size();
  if (i < message.size() && message[i] == '-') ++i;
  size_t digits = i;
  while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
  if (i == digits || message.compare(i, 2, "):") != 0) return message;
  return message.substr(i + 2);
}

std::string TranslateStoredError(const tVarRecsStorage& storage, int32_t code) {
  std::string mes = storage.Mes;
  if (!mes.empty() && mes[0] == '\x01') mes.erase(0, 1);
  char buffer[2048];
  // Translated before the arguments go in, so the library is given the form with its placeholders
  // and not the text of one case. The limit of 2047 leaves a byte of the buffer for the closing
  // zero.
  Lib().TranslateErrorMessage(code, mes.c_str(), buffer, 2047);
  std::string text = buffer;
  std::vector<TVarRec> args = storage.ArgRecs();
  try {
    return Format(text, args);
  } catch (...) {
    RethrowIfTaskTerminate();
    if (text.find(kIllegalParameters) == std::string::npos) text += kIllegalParameters;
    return text;
  }
}

void SendSysErrorInfo(int32_t code, int32_t value, std::string_view text) {
  Lib().SendSysErrorInfo(code, value, std::string(text.substr(0, 255)).c_str());
}
void WriteToLog(uint8_t log, char c) { Lib().WriteToLog(log, c); }
void CutErrorFileIfNeed() {
  try {
    Lib().CutErrorFileIfNeed();
  } catch (...) {
    RethrowIfTaskTerminate();
  }
}
void PrintExecutionStackEx(int32_t a, int32_t b) { Lib().PrintExecutionStackEx(a, b); }

void AttachLogFileInterface(uint8_t log, IErrorLogWriterPtr writer) {
  const TEntries& lib = Lib();
  // The entry point is optional and may be nil. Option 1 tells beforehand whether writers can be
  // attached, as SetErrorLogFile checks.
  if (!lib.SetLogFileInterface) AssertionFailed("AttachLogFileInterface: the error library takes no log writers", "base/errors", __LINE__);
  lib.SetLogFileInterface(log, std::move(writer));
}

void SetLogFileInfo(uint8_t log, std::string_view fileName, int32_t maxSize, int32_t mode) {
  Lib().SetLogFileInfo(log, std::string(fileName.substr(0, 255)).c_str(), maxSize, mode);
}

void SetErrorLogFile(uint8_t log, std::string_view fileName, int32_t maxSize, int32_t mode) {
  const TEntries& lib = Lib();
  TErrorLogWriterFactory factory = gWriterFactory.load();
  // The writer way needs a library that takes writers, a log other than 3, and either a factory or
  // an empty name. The empty name needs no factory, as it just detaches the writer and clears the
  // library's own file name.
  if ((lib.Options & 1) && log != 3 && (fileName.empty() || factory)) {
    if (fileName.empty()) {
      AttachLogFileInterface(log, nullptr);
      SetLogFileInfo(log, "", maxSize, mode);
    } else {
      AttachLogFileInterface(log, factory(std::string(fileName), maxSize, 2, 1048576));
    }
    return;
  }
  // Without a queued-file writer the library writes the file itself.
  SetLogFileInfo(log, fileName, maxSize, mode);
}

void MarkErrorStateOption() { Lib().GetErrorInfoPtr()[errstate::kOptions] |= 4; }

void AddIgnoreStackDelphiExceptionClassName(std::string_view className) {
  const TEntries& lib = Lib();
  if (lib.AddIgnoreStackClassName) lib.AddIgnoreStackClassName(std::string(className).c_str());
}

void SetErrorObserver(TErrorObserver observer) { gObserver.store(observer); }
TErrorObserver GetErrorObserver() { return gObserver.load(); }

void SetErrorTranslateProc(TErrorTranslateProc proc) {
  // Goes through the lookup and not through Lib(), so setting the translation neither loads the
  // table of entry points nor opens put-off levels. If the entry is missing nothing happens.
  TErrorLibraryLookup lookup = gLookup.load();
  void* p = (lookup ? lookup : &Faultis32GetProcAddress)("SetTranslateProc");
  if (p) reinterpret_cast<faultis::TSetTranslateProc>(p)(proc);
}

void LoadErrorLibrary() { (void)Lib(); }
int32_t ErrorLibraryVersion() { return Lib().Version; }
uint32_t ErrorLibraryOptions() { return Lib().Options; }

void InitErrors() {
  // NetReaderMayCreate refuses classes that are not registered, so a stored error could not be
  // read back through it without this.
  RegisterClass<tVarRecsStorage>();
  gObserver.store(nullptr);
  platform::TLockGuard lock(gDebugListLock);
  gDebugList.clear();
}

void DoneErrors() {
  {
    platform::TLockGuard lock(gDebugListLock);
    gDebugList.clear();
  }
  gObserver.store(nullptr);
  // Without this test the shutdown would load a library that was not in use. The writers of logs 0
  // to 5 are detached before DoneDll ends the library.
  if (gLoaded.load()) {
    const TEntries& lib = Lib();
    if (lib.Options & 1)
      for (uint8_t n = 0; n <= 5; ++n) lib.SetLogFileInterface(n, nullptr);
    if (lib.DoneDll) lib.DoneDll();
  }
  tCapture = TSavedCapture{};
}

void SetErrorStreamingHooks(const TErrorStreamingHooks& hooks) {
  platform::TLockGuard lock(gHooksLock);
  gHooks = hooks;
}
void SetErrorLogWriterFactory(TErrorLogWriterFactory factory) { gWriterFactory.store(factory); }
void SetAnsiToUtf8Proc(TAnsiToUtf8Proc proc) { gAnsiToUtf8.store(proc); }

// The next call loads again through the new lookup. No other thread may be using the library
// meanwhile, because gLib is read without this lock.
void SetErrorLibraryLookupForTest(TErrorLibraryLookup lookup) {
  platform::TLockGuard lock(gLoadLock);
  gLookup.store(lookup);
  gLoaded.store(false);
  gLib = TEntries{};
}


void ResetErrorsForTest() {
  SetErrorLibraryLookupForTest(nullptr);
  Faultis32ResetForTest();
  // The levels counted so far belonged to the library state that was just reset. This counter and
  // the capture are thread-local, so they are cleared for the calling thread alone.
  detail::tProtocolLevels = detail::TProtocolLevels{};
  InitErrors();
  tCapture = TSavedCapture{};
  gCutCounter.store(0);
  gCutCheckTimeSet.store(false);
  gCutCheckTime.store(0);
  SetErrorStreamingHooks(TErrorStreamingHooks{});
  gWriterFactory.store(nullptr);
  gAnsiToUtf8.store(nullptr);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(tVarRecsStorage)
QV_CLASS_IMPL(ProcessErrorException)
QV_CLASS_IMPL(LastErrorException)
}  // namespace qv
