/*
 * Prints graphic layouts through a report library loaded at run time. InitGraphicPrintModule
 * registers PrintGraphicMaket as the print hook; each print takes the print section, publishes its
 * layout number and copies in globals, loads the library if needed, installs the callbacks, checks
 * the job data and calls PrintMaket. The library asks back through the callbacks, which answer
 * from those globals and the reference data. Failures in preparing a print are raised to the
 * caller, while failures inside a callback are logged and turned into an empty answer. The print
 * section exists only between InitGraphicPrintModule and DoneGraphicPrintModule, so prints must
 * fall between the two.
 */
#include "printdoc/graphic/graphprint.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/object/classes.h"
#include "base/tasks/tasks.h"
#include "base/text/version.h"
#include "catalogue/layouts.h"
#include "devices/prtserve.h"
#include "kernel/modvane.h"
#include "platform/dynlib.h"
#include "platform/mutex.h"
#include "printdoc/data/pdtext.h"
#include "printdoc/orderds/qv7ds.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refblobs.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"

namespace qv::printdoc {

namespace {

// Room for 50 characters of version text and the closing 0 byte.
constexpr int32_t kVersionBufferSize = 51;

// The arguments at each raise fill the placeholders in order; erVersion takes the library name,
// the version found and the version required.
tErrorDescriptor erLoadLibrary{.Code = 657, .Text = "Unable to load DLL: '%s'."};
tErrorDescriptor erEntryPoint{.Code = 658, .Text = "Function '%s' not found in DLL '%s'."};
tErrorDescriptor erVersion{.Code = 2063, .Text = "Illegal \"%s\" DLL version \"%s\". Must be \"%s\" or higher."};
tErrorDescriptor erWrongDataSource{.Code = 489, .Text = "The Document of the model '%s' has wrong datasource (%s): \"%s\"."};

// A null Handle means not loaded. Once the checks have passed, PrintMaket and GetVersion are set
// and at least one of the three setters is. Copies share the handle without owning it, so a copy
// is usable only until UnloadReportLibrary runs; the print section keeps that from happening
// during a print.
struct TReportLibrary {
  void* Handle = nullptr;
  TRepPrintMaket PrintMaket = nullptr;
  TRepGetVersion GetVersion = nullptr;
  TRepSetCallBacksEx2 SetCallBacksEx2 = nullptr;
  TRepSetCallBacksEx SetCallBacksEx = nullptr;
  TRepSetCallBacks SetCallBacks = nullptr;
};

// The graphic-print lock: a task critical section, since a print waits on
// the reference data (a task switch) with it held. It serialises whole
// prints, so the print's state below belongs to the one running print.
tTaskCriticalSection gPrintSection;

// Leaves the section on exceptions too, so a print that raises does not block the next one.
class TPrintSection {
 public:
  TPrintSection() { EnterTCS(gPrintSection); }
  ~TPrintSection() { LeaveTCS(gPrintSection); }
  TPrintSection(const TPrintSection&) = delete;
  TPrintSection& operator=(const TPrintSection&) = delete;
};

// The library and its entry points; held only while they are read or
// changed, never across a call that may switch tasks.
platform::TMutex gLibraryLock;
TReportLibrary gLibrary GUARDED_BY(gLibraryLock);

// What the callbacks read, set inside the print section. The library calls
// back on the printing thread; atomics keep a stray call from another
// thread well-defined.
std::atomic<int32_t> gCurrentMaket{0};
// PrintMaket has no parameter for the copies; the library learns them by asking for "PrintCopies".
std::atomic<int32_t> gCurrentCopies{0};
std::atomic<Tqv7PDDataSource*> gCurrentDataSource{nullptr};

// Call it with the print section held, since a running print uses its own copy of the entry
// points. The record is reset so that the next LoadReportLibrary loads again instead of returning
// stale pointers.
void UnloadReportLibrary() {
  platform::TLockGuard lock(gLibraryLock);
  if (gLibrary.Handle) platform::UnloadLibrary(gLibrary.Handle);
  gLibrary = TReportLibrary{};
}

// Loads and checks the library once; a library that fails a check is
// unloaded and checked again at the next print. Answers its entry points.
TReportLibrary LoadReportLibrary() {
  // Held through the whole load, so two callers cannot both find the handle empty and load twice.
  platform::TLockGuard lock(gLibraryLock);
  if (gLibrary.Handle) return gLibrary;
  const std::string path = platform::ResolveLibraryInFolder(modvane::GetDriversFolder(), kReportLibraryName);
  std::string error;
  void* handle = path.empty() ? nullptr : platform::LoadLibraryLocal(path, error);
  if (!handle) RaiseCodedError(erLoadLibrary, {kReportLibraryName});
  TReportLibrary lib;
  lib.Handle = handle;
  // Unloads before raising and leaves gLibrary untouched, which is why the next print tries again.
  // The checks below rely on it not returning.
  auto fail = [&](tErrorDescriptor& d, std::initializer_list<TConstArg> args) {
    platform::UnloadLibrary(handle);
    RaiseCodedError(d, args);
  };
  void* printMaket = platform::LibrarySymbol(handle, "PrintMaket");
  if (!printMaket) fail(erEntryPoint, {"PrintMaket", kReportLibraryName});
  // Only its presence is required; the address is not kept.
  if (!platform::LibrarySymbol(handle, "ExportGraphMaket")) fail(erEntryPoint, {"ExportGraphMaket", kReportLibraryName});
  void* getVersion = platform::LibrarySymbol(handle, "GetVersion");
  if (!getVersion) fail(erEntryPoint, {"GetVersion", kReportLibraryName});
  lib.PrintMaket = reinterpret_cast<TRepPrintMaket>(printMaket);
  lib.GetVersion = reinterpret_cast<TRepGetVersion>(getVersion);
  lib.SetCallBacksEx2 = reinterpret_cast<TRepSetCallBacksEx2>(platform::LibrarySymbol(handle, "SetCallBacksEx2"));
  lib.SetCallBacksEx = reinterpret_cast<TRepSetCallBacksEx>(platform::LibrarySymbol(handle, "SetCallBacksEx"));
  lib.SetCallBacks = reinterpret_cast<TRepSetCallBacks>(platform::LibrarySymbol(handle, "SetCallBacks"));
  // Nothing is called through a setter that is not there.
  if (!lib.SetCallBacksEx2 && !lib.SetCallBacksEx && !lib.SetCallBacks) {
    fail(erEntryPoint, {"SetCallBacksEx2", kReportLibraryName});
  }
  // The text up to its 0 byte, and never past the buffer.
  char buffer[kVersionBufferSize] = {};
  lib.GetVersion(buffer, kVersionBufferSize);
  buffer[kVersionBufferSize - 1] = '\0';
  const std::string version(buffer);
  if (CompareVersions(version, kReportLibraryMinVersion) < 0) {
    fail(erVersion, {kReportLibraryName, version, kReportLibraryMinVersion});
  }
  // Stored only after every check, so a filled gLibrary is always a checked one.
  gLibrary = lib;
  return lib;
}

// Picks the richest setter present: Ex2 passes a context and a handled flag, Ex only the flag, the
// plain one neither.
void InstallCallbacks(const TReportLibrary& lib) {
  if (lib.SetCallBacksEx2) lib.SetCallBacksEx2(&RepClassesCallback, &RepClassifierCallback, &RepValueCallbackEx2);
  else if (lib.SetCallBacksEx) lib.SetCallBacksEx(&RepClassesCallback, &RepClassifierCallback, &RepValueCallbackEx);
  else lib.SetCallBacks(&RepClassesCallback, &RepClassifierCallback, &RepValueCallback);
}

// The print's state, cleared on every way out.
class TCurrentPrint {
 public:
  // Construct it only with the print section held; these globals belong to one print at a time.
  TCurrentPrint(int32_t maket, int32_t copies) {
    gCurrentMaket = maket;
    gCurrentCopies = copies;
  }
  ~TCurrentPrint() {
    gCurrentDataSource = nullptr;
    gCurrentMaket = 0;
    gCurrentCopies = 0;
  }
  TCurrentPrint(const TCurrentPrint&) = delete;
  TCurrentPrint& operator=(const TCurrentPrint&) = delete;
};

// Despite the name, the whole text must be a number: "-45" gives -45, but "12a", "-" and an empty
// text give 0. The range check after each digit also keeps the 64-bit sum from overflowing;
// 2147483648 gives 0.
int32_t LeadingNumber(std::string_view text) {
  int64_t v = 0;
  size_t i = 0;
  bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  if (i >= text.size()) return 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
    if (v > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

// The text after the first "." (empty without one).
std::string_view AfterFirstDot(std::string_view text) {
  size_t dot = text.find('.');
  return dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
}

// Cuts the answer to fit and always closes it: "Address" with size 5 becomes "Addr" and a 0 byte.
void PutAnswer(const std::string& answer, char* dest, int32_t size) {
  if (!dest || size <= 0) return;
  size_t n = std::min(answer.size(), static_cast<size_t>(size) - 1);
  std::memcpy(dest, answer.data(), n);
  dest[n] = '\0';
}

void AnswerValue(const char* name, const char* context, char* dest, int32_t size, int32_t* handled) {
  const std::string n = name ? name : "";
  int32_t isHandled = 1;
  // An unknown name is echoed back as its own answer with handled 0.
  std::string answer = n;
  try {
    TReferentItem* restaurant = nullptr;
    // Looked up at the first need and kept for this one question.
    auto currentRestaurant = [&] { return restaurant ? restaurant : (restaurant = GetCurrentRestaurant()); };
    if (SameText(n, "RestaurantAddr")) {
      answer = currentRestaurant() ? GetPropValueTextByName(restaurant, "Address") : std::string();
    } else if (SameText(n, "RestaurantName")) {
      answer.clear();
      if (currentRestaurant()) restaurant->GetName(answer);
    } else if (SameText(n, "RestaurantCode")) {
      answer = std::to_string(currentRestaurant() ? restaurant->GetCode() : 0);
    } else if (SameText(n, "MaketName")) {
      GetReferentItemName(45, gCurrentMaket, answer);
    } else if (SameText(n, "PrintCopies")) {
      answer = std::to_string(gCurrentCopies.load());
    } else if (n.size() > 5 && n[5] == '.' && SameText(std::string_view(n).substr(0, 5), "Class")) {
      // The class by name, as its name only: the library gets no pointer.
      const std::string className = n.substr(6);
      TClass cls = GetClass(className);
      if (!cls) cls = FindRegisteredItemClass(className);
      answer = cls ? cls->ClassName() : std::string();
    } else {
      isHandled = 0;
      const TPDReferenceHooks& hooks = PDReferenceHooks();
      const std::string_view ctx = context ? context : "";
      // A context "45=12" gives collection 45 and ident 12. Without "=", or with a collection that
      // reads as 0, the hook is not asked.
      const size_t eq = ctx.find('=');
      const int32_t collection = eq == std::string_view::npos ? LeadingNumber(ctx) : LeadingNumber(ctx.substr(0, eq));
      const int32_t ident = eq == std::string_view::npos ? 0 : LeadingNumber(ctx.substr(eq + 1));
      if (hooks.PathText && eq != std::string_view::npos && collection != 0) {
        // Drops the first two parts of the name: "A.B.C.D" leaves "C.D", and fewer than two dots
        // leave an empty path.
        const std::string path(AfterFirstDot(AfterFirstDot(n)));
        answer = hooks.PathText(collection, ident, path);
        isHandled = 1;
      }
    }
  } catch (...) {  // catch-all: no throw
    // Nothing crosses into the library: the question goes unanswered.
    LogFormatted(kLogAreaDevices, "The report library's question \"%s\" failed", {n});
    // The failed branch may have left the name or a partial text here.
    answer.clear();
    isHandled = 0;
  }
  PutAnswer(answer, dest, size);
  if (handled) *handled = isHandled;
}

}  // namespace

// "RefItemClasses" treats index as a position among the collections and answers that collection's
// item class, or null when out of range. Any other name is taken as a collection name, with index
// passed on to the item search.
extern "C" void RepClassesCallback(const char* name, int32_t index, void** result) {
  if (!result) return;
  *result = nullptr;
  try {
    const std::string n = name ? name : "";
    if (SameText(n, "RefItemClasses")) {
      TAllReferences* all = RefManager().All;
      if (all && index >= 0 && index < all->Count()) {
        TReferentCollection* c = all->GetCollection(index);
        *result = c ? const_cast<void*>(static_cast<const void*>(c->ItemClass())) : nullptr;
      }
    } else {
      *result = FindReferentItemByCollName(n, index, false);
    }
  } catch (...) {  // catch-all: no throw
    LogMessage(kLogAreaDevices, "The report library's class question failed");
    *result = nullptr;
  }
}

extern "C" void RepClassifierCallback(const char* collectionName, int32_t code, void** result) {
  if (!result) return;
  *result = nullptr;
  try {
    *result = FindItemByCodeInRefNamed(collectionName ? collectionName : "", code, false);
  } catch (...) {  // catch-all: no throw
    LogMessage(kLogAreaDevices, "The report library's classifier question failed");
    *result = nullptr;
  }
}

extern "C" void RepValueCallbackEx2(const char* name, const char* context, char* dest, int32_t size,
                                    int32_t* handled) {
  AnswerValue(name, context, dest, size, handled);
}

// With no context to pass on, reference path questions stay unanswered here.
extern "C" void RepValueCallbackEx(int32_t, const char* name, char* dest, int32_t size, int32_t* handled) {
  AnswerValue(name, "", dest, size, handled);
}

// The caller gets no handled flag, so an unknown name simply comes back as its own text.
extern "C" void RepValueCallback(const char* name, char* dest, int32_t size) {
  AnswerValue(name, "", dest, size, nullptr);
}

// Returns without printing or raising when the item is not a graphic layout.
void PrintGraphicMaket(int32_t maketIdent, const std::string& jobData, const std::string& printer,
                       const std::string& reservePrinter, int32_t copies, bool flag) {
  auto* maket = dynamic_cast<TMaket*>(FindReferentItem(45, maketIdent, true));
  if (!maket || !maket->GetIsGraphMaket()) return;

  // Declared before the print's state, so the state is cleared while the section is still held.
  TPrintSection section;
  TCurrentPrint current(maketIdent, copies);
  const TReportLibrary lib = LoadReportLibrary();
  InstallCallbacks(lib);

  std::string layout = GetBlobAsString(maket, "Maket");

  // The job data must read as a data source; the library gets its bytes.
  auto source = std::make_unique<Tqv7PDDataSource>(nullptr);
  // The document stays null when the layout links to none.
  TReferentItem* document = maket->GetLink_Document() ? FindReferentItem(72, maket->GetLink_Document(), false) : nullptr;
  source->SetDocument(document);
  try {
    source->LoadFromString(jobData);
  } catch (const std::exception& e) {
    std::string name, dataSourceName;
    maket->GetName(name);
    if (auto* doc = dynamic_cast<TQV7Document*>(document)) dataSourceName = doc->FDataSourceName;
    RaiseCodedError(erWrongDataSource, {name, dataSourceName, std::string(e.what())});
  }
  gCurrentDataSource = source.get();

  // The library takes 32-bit lengths; without this check a size of 3,000,000,000 would arrive as a
  // negative number.
  if (layout.size() > INT32_MAX || jobData.size() > INT32_MAX) throw EPDDataError("The graphic job is too large");
  // The flag travels as -1 or 0. The library's answer is only logged, so no value of it raises an
  // error.
  const int32_t answer = lib.PrintMaket(layout.data(), static_cast<int32_t>(layout.size()), jobData.data(),
                                        static_cast<int32_t>(jobData.size()), flag ? -1 : 0, printer.c_str(),
                                        reservePrinter.c_str());
  LogFormatted(kLogAreaDevices, "PrintMaket of layout %d answered %d", {maketIdent, answer});
}

std::string InitGraphicPrintModule() {
  // The section must be ready before the hook can start a print.
  InitTCS(gPrintSection);
  SetGraphicMaketPrint(&PrintGraphicMaket);
  return std::string("graphic layouts through ") + kReportLibraryName + " (" + kReportLibraryMinVersion +
         " or higher), loaded at the first print";
}

void DoneGraphicPrintModule() {
  // The hook goes first, so no new print starts through it while the library is being unloaded.
  SetGraphicMaketPrint(nullptr);
  {
    // After a running print.
    TPrintSection section;
    UnloadReportLibrary();
  }
  // The inner block has already left the section, which must not be held when it is destroyed.
  DoneTCS(gPrintSection, false);
}

}  // namespace qv::printdoc
