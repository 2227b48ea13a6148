/*
 * Turns the raw text of a card reader or similar input device into a list of parse results, each
 * naming an algorithm, a parameter and, where there is one, a reference item. The host picks the
 * device type by its signal and keeps one executor per type. The executor lets library, prefix and
 * mask algorithms answer at once, but gathers script algorithms into one program that is compiled
 * when marked dirty and then run. The results then pass the block list, the look-up and the
 * only-lonely filter, in that order, before Completed is called on the list.
 */
#include "shell/mcrhost.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/tasks/tasks.h"
#include "base/text/qvutils.h"
#include "catalogue/devicedataquery.h"
#include "catalogue/salerefs.h"
#include "kernel/modvane.h"
#include "orders/cashstate.h"
#include "platform/dynlib.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refmanager.h"
#include "refs/model/referent.h"
#include "refs/values/refnos.h"
#include "script/classes/importer.h"
#include "script/commonns.h"
#include "script/mcrmask.h"
#include "shell/cashfuncs.h"

namespace qv {

namespace {

constexpr int32_t kInpDevTypesRef = 99;
// Read in seconds: CheckTimeLimit multiplies the value by 1000.
constexpr int32_t kMcrTimeLimitParam = 287;
constexpr int32_t kMcrLogArea = 40;
// CompileMcrScript splits the script text at exactly this pair, so text joined with a bare line
// feed would stay one line and shift the line numbers in messages.
constexpr const char* kCrLf = "\r\n";

tErrorDescriptor erMcrCompile{.Code = 3104, .Text = "Compile error \"%s\" in mcr algorithms"};
tErrorDescriptor erMcrExecute{.Code = 3105, .Text = "Execution error \"%s\" in mcr algorithms"};
tErrorDescriptor erMcrTimeout{.Code = 3505, .SkipOSError = true,
                              .Text = "MCR Script execution timeout elapsed."};
tErrorDescriptor erMcrBlocked{.Code = 3525, .SkipOSError = true,
                              .Text = "Card data '%s' is locked by MCR Algorithm '%s' with reason: '%s'"};

std::atomic<bool> gLogCardData{false};
// The time limit in ms, refreshed at every script line (process-wide).
std::atomic<int64_t> gMcrTimeLimitMs{0};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Asked for anew at each use instead of being kept; the result can be null, so callers test it
// before they touch the collection.
TReferentCollection* Algorithms() { return FindReferenceByNumber(kRefMcrAlgorithms); }
TReferentCollection* DeviceTypes() { return FindReferenceByNumber(kInpDevTypesRef); }

// The item class each object type of an algorithm leads to (none: null).
const char* ObjectClassName(TMcrObjectType kind) {
  // The position is the numeric value of the object type: value 1 gives TEmployee, value 7 gives
  // none. A change to the order of TMcrObjectType must be made here too.
  static const char* const kNames[] = {"TCurrency",       "TEmployee",    "TDiscount",     "TEntranceCardType",
                                       "TQV7FunctionKey", "TQV7Interface", "TQV7MenuItem",  nullptr,
                                       "TQV7MenuItem",    "TQV7MenuItem", "TQV7OperationDishControl",
                                       "TChangeableOrderType", nullptr, "TModifier"};
  size_t i = static_cast<size_t>(kind);
  return i < std::size(kNames) ? kNames[i] : nullptr;
}

// True when cls is the collection's item class or a descendant of it, so a collection declared for
// a base class also matches.
bool HoldsItemsOf(int32_t number, TClass cls) {
  TReferentCollection* c = FindReferenceByNumber(number);
  return c && c->ItemClass() && cls->InheritsFrom(c->ItemClass());
}

// Searches the reference numbers 0 to 255 upwards and takes the first collection that can hold the
// class. 0 means no reference: AddParseResult then leaves Ident at 0, and ApplyLookUp passes over
// the line.
uint16_t RefNoOfObjectType(TMcrObjectType kind) {
  // Every result asks this: the class and the collection found last are
  // kept per thread and only checked again.
  struct TFound {
    TClass Class = nullptr;
    uint16_t RefNo = 0;
  };
  thread_local std::array<TFound, 16> found{};
  const size_t i = static_cast<size_t>(kind);
  // The remembered number is tested again because the collection behind it may have changed since;
  // when the test fails, the full search runs and overwrites the entry.
  if (i < found.size() && found[i].Class && found[i].RefNo != 0 && HoldsItemsOf(found[i].RefNo, found[i].Class))
    return found[i].RefNo;
  const char* name = ObjectClassName(kind);
  TClass cls = name ? FindRegisteredItemClass(name) : nullptr;
  if (!cls) return 0;
  for (int32_t n = 0; n <= 255; ++n) {
    if (!HoldsItemsOf(n, cls)) continue;
    if (i < found.size()) found[i] = {cls, static_cast<uint16_t>(n)};
    return static_cast<uint16_t>(n);
  }
  return 0;
}

// Builds a log line of the card readers' area only when the area is on.
template <class F>
void LogMcr(F&& text) {
  if (NeedProcessForCode(kMcrLogArea)) LogMessage(kMcrLogArea, text());
}

TMcrAlgorithm* AlgorithmOfLine(const TMCRParseResult& result, int index) {
  TAlgorithmParseInfo* info = result.Info(index);
  return info ? info->Algorithm : nullptr;
}

std::string CodeSuffix(TMcrAlgorithm* algorithm) { return " Algorithm.Code=" + std::to_string(algorithm->GetCode()); }

// The name comes from the algorithm's record and may only mean a file directly in the drivers
// folder. Separators and ".." could lead out of that folder, and an embedded zero would cut the
// name short once it is passed on as a C string. Names over 35 characters are refused as well.
bool PlainLibraryName(const std::string& name) {
  return !name.empty() && name.size() <= 35 && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// AddScriptAlgorithm compares this text with the first script line character by character, and the
// generated calls pass their arguments in this order. For ident 12 the function is called MCR12.
std::string ScriptAlgorithmHeader(int32_t ident) {
  return "function MCR" + std::to_string(ident) +
         "(DeviceSignal: Integer; DeviceIdent: Integer; var Parameter: String): Boolean;";
}

}  // namespace

void SetLogCardData(bool whole) { gLogCardData = whole; }

// Unless whole card data is switched on, the log gets the length and the last four characters:
// "12345678" becomes "[8 chars, ...5678]". Log lines that carry input or parameters should go
// through here.
std::string CardDataForLog(const std::string& text) {
  if (gLogCardData) return text;
  std::string last = text.size() > 4 ? text.substr(text.size() - 4) : text;
  return "[" + std::to_string(text.size()) + " chars, ..." + last + "]";
}

// ---------------------------------------------------------------------------
// The result list

TMCRParseResult::~TMCRParseResult() { TMCRParseResult::Clear(); }

// The lines go first, so the list never points at a freed object. The set is moved out and emptied
// before the deletes, so Info finds nothing to hand out while they run.
void TMCRParseResult::Clear() {
  TStringList::Clear();
  auto owned = std::move(FOwned);
  FOwned.clear();
  for (const TObject* info : owned) delete info;
}

// The set takes the pointer before the unique_ptr lets go: if the insert throws, the unique_ptr
// still frees the object, and if AddObject throws, the set already owns it.
void TMCRParseResult::AddInfo(const std::string& line, std::unique_ptr<TAlgorithmParseInfo> info) {
  TAlgorithmParseInfo* p = info.get();
  FOwned.insert(p);
  info.release();
  AddObject(line, p);
}

// Null for a line without an object and for an object that did not come in through AddInfo, so
// callers must test the result.
TAlgorithmParseInfo* TMCRParseResult::Info(int index) const {
  TObject* obj = GetObject(index);
  // Known by address alone: an object of another class is never looked into.
  return obj && FOwned.count(obj) ? static_cast<TAlgorithmParseInfo*>(obj) : nullptr;
}

void AddParseResult(TMCRParseResult& result, int32_t algorithm, const std::string& parameter) {
  TReferentCollection* algorithms = Algorithms();
  auto* item = algorithms ? dynamic_cast<TMcrAlgorithm*>(algorithms->FindItem(algorithm)) : nullptr;
  if (!item) throw Exception("Card-reader algorithm " + std::to_string(algorithm) + " not found");
  AddParseResult(result, item, parameter);
}

// Writes the line as "ident/parameter", for example "12/4711", a form ApplyBlockList takes apart
// again. RefNo is worked out first because the object ident means something only together with a
// reference.
void AddParseResult(TMCRParseResult& result, TMcrAlgorithm* item, const std::string& parameter) {
  const int32_t algorithm = item->GetIdent();
  auto info = std::make_unique<TAlgorithmParseInfo>();
  info->RefNo = RefNoOfObjectType(item->GetObjType());
  info->Parameter = parameter;
  info->Ident = info->RefNo != 0 ? item->GetObjID() : 0;
  info->Algorithm = item;
  result.AddInfo(std::to_string(algorithm) + "/" + parameter, std::move(info));
}

// ---------------------------------------------------------------------------
// Parser libraries

tDLLParser::tDLLParser(const std::string& name) {
  std::string path = PlainLibraryName(name) ? modvane::ResolveLibraryName(modvane::GetDriversFolder(), name) : "";
  if (path.empty()) {
    LogMcr([&] { return "DLL:" + name + " refused: not a plain name of a library in the drivers folder"; });
    return;
  }
  std::string error;
  FHandle = platform::LoadLibraryLocal(path, error);
  if (!FHandle) {
    LogMcr([&] { return "DLL:" + name + " not loaded: " + error; });
    return;
  }
  FEntry = reinterpret_cast<TParseInputFunc>(platform::LibrarySymbol(FHandle, "ParseInputFunc"));
  if (!FEntry) LogMcr([&] { return "DLL:" + name + " has no ParseInputFunc"; });
}

tDLLParser::~tDLLParser() {
  if (FHandle) platform::UnloadLibrary(FHandle);
}

// The library writes its text into the buffer and returns the length; a negative number means the
// input is not accepted. With a return of 4 and "AB12" in the buffer the parameter is "AB12". The
// parameter is left as it was when the answer is false.
bool tDLLParser::Parse(int32_t deviceType, uint16_t device, const std::string& input, std::string& parameter) const {
  if (!FEntry) return false;
  char buffer[256] = {};
  int32_t n = -1;
  try {
    n = FEntry(deviceType, static_cast<int32_t>(device), input.c_str(), buffer);
  } catch (...) {
    // Must stay first in this handler: a request to end the task also arrives as an exception and
    // would otherwise be swallowed as a parser failure.
    RethrowIfTaskTerminate();
    // A parser library that throws accepts nothing.
    return false;
  }
  // A result beyond the buffer or a text without its end is not trusted.
  if (n < 0 || n > 255 || !std::memchr(buffer, 0, sizeof(buffer))) return false;
  parameter.assign(buffer, static_cast<size_t>(n));
  return true;
}

// ---------------------------------------------------------------------------
// The executor of one input device type

TMcrExecutor::TMcrExecutor() {
  // The handlers already set on the engine are kept and called first, so the names added here come
  // on top of theirs. The lambdas hold this, so an executor must stay at its address while its
  // engine lives; the host keeps it behind a unique_ptr for that.
  script::TCompilerExecutor& ce = Engine();
  auto compile = ce.OnCompile;
  ce.OnCompile = [this, compile](script::TCompilerExecutor& e) {
    if (compile) compile(e);
    DeclareMcrNames(e);
  };
  auto execute = ce.OnExecute;
  ce.OnExecute = [this, execute](script::TCompilerExecutor& e) {
    if (execute) execute(e);
    BindMcrNames(e);
  };
  // Runs at each script line, which is how a script in an endless loop still meets the time limit:
  // CheckTimeLimit raises out of the running script.
  ce.Exec().OnLine = [this](script::TExecutor&, int32_t) {
    CheckTimeLimit();
    SwitchTasksIfDue();
  };
}

// The host registered AlgorithmsChanged with the collection for this object; without the removal a
// later change would call into freed memory.
TMcrExecutor::~TMcrExecutor() {
  if (TReferentCollection* algorithms = Algorithms()) algorithms->RemoveNotifyProcsOf(this);
}

void TMcrExecutor::DeclareMcrNames(script::TCompilerExecutor& ce) {
  DeclareFloatFunctions(ce);
  DeclareDateTimeFunctions(ce);
  DeclareIntegerFunctions(ce);
  DeclareCashScriptFunctions(ce);
  script::TCompileTimeImporter importer(ce);
  // These four names must match those in BindMcrNames and in the text built by AddScriptAlgorithm.
  // Here they only get a type; their values are set before each run.
  importer.AddUsedVariable("_EXEC_RESULT_STRINGS", "TSTRINGS");
  importer.AddUsedVariable("_EXEC_DEVICE_INPUT", "STRING");
  importer.AddUsedVariable("_EXEC_DEVICE_SIGNAL", "INTEGER");
  importer.AddUsedVariable("_EXEC_DEVICE_IDENT", "INTEGER");
  ce.AddFunction(
      "procedure MCRAlgorithmProcessed(Output: TStrings; const Algorithm: integer; const Parameter: string);",
      [](script::TNativeCall& c) {
        auto* output = static_cast<TObject*>(c.Obj(0));
        int32_t ident = static_cast<int32_t>(c.Int(1));
        std::string parameter = c.Str(2);
        TReferentCollection* algorithms = Algorithms();
        TReferentItem* algorithm = algorithms ? algorithms->FindItem(ident) : nullptr;
        LogMcr([&] {
          return "Script: Parameter=" + CardDataForLog(parameter) +
                 " Algorighm.Code=" + std::to_string(algorithm ? algorithm->GetCode() : 0);
        });
        auto* item = dynamic_cast<TMcrAlgorithm*>(algorithm);
        // A known algorithm is added directly. With an unknown ident the second branch searches
        // again and ends in the "not found" exception, while a plain string list just gets the
        // "ident/parameter" line.
        if (auto* result = dynamic_cast<TMCRParseResult*>(output); result && item)
          AddParseResult(*result, item, parameter);
        else if (result)
          AddParseResult(*result, ident, parameter);
        else if (auto* strings = dynamic_cast<TStrings*>(output))
          strings->Add(std::to_string(ident) + "/" + parameter);
      });
}

// Takes the values from the fields at each run, so a compiled script can serve the next card
// without being compiled again. ProcessInternal must therefore fill the fields before it calls
// Execute.
void TMcrExecutor::BindMcrNames(script::TCompilerExecutor& ce) {
  if (script::TClassesPlugin* classes = script::FindClassesPlugin(ce))
    classes->SetVariantToClass("_EXEC_RESULT_STRINGS", FResult);
  script::TExecutor& x = ce.Exec();
  x.SetText(x.GlobalIndex("_EXEC_DEVICE_INPUT"), FDeviceInput);
  x.SetInt(x.GlobalIndex("_EXEC_DEVICE_SIGNAL"), FDeviceSignal);
  x.SetInt(x.GlobalIndex("_EXEC_DEVICE_IDENT"), FDeviceIdent);
}

// The parameter is read again at each call, so a changed limit reaches a script that is already
// running. A value of 5 gives 5000 ms, counted from FStartTick; 0 or no cash state means no limit
// from here.
void TMcrExecutor::CheckTimeLimit() {
  TCashState* state = GetCurrentCashState();
  gMcrTimeLimitMs = state ? state->GetParamValue(kMcrTimeLimitParam) * 1000 : 0;
  // No limit of our own: the engine's limits hold.
  int64_t limit = gMcrTimeLimitMs;
  if (limit > 0 && NowMs() - FStartTick > limit) RaiseCodedErrorNoArgs(erMcrTimeout);
}

// Only marks the script as out of date. The compile waits for the next input, so a series of
// changes costs one compile.
void TMcrExecutor::AlgorithmsChanged(TReferentCollection*, int32_t, intptr_t, TReferentItem*, uint8_t,
                                     TNotifyChangeType, TReferentItem*) {
  FDirty = true;
}

void TMcrExecutor::SetMcrScriptText(std::string text) {
  FScriptText = std::move(text);
  FDirty = true;
}

// The algorithms' functions come first, then the shared variable str, then the main block that
// calls them.
std::string TMcrExecutor::WholeScript() const {
  return FDeclarations + kCrLf + "var str:string;" + kCrLf + "begin" + kCrLf + FMain + "end." + kCrLf;
}

// Puts a const section with one line per device type that has a constant name in front of the
// script text, then compiles it. FDirty is cleared only on success, so a failed script is compiled
// again next time.
bool TMcrExecutor::CompileMcrScript() {
  std::string constants;
  int32_t count = 0;
  if (TReferentCollection* types = DeviceTypes()) {
    for (int i = 0; i < types->Count(); ++i) {
      auto* type = dynamic_cast<TInpDevType*>(types->ItemAt(i));
      if (!type || type->GetDeviceSignalConst().empty()) continue;
      constants += type->GetDeviceSignalConst() + " = " + std::to_string(type->GetIdent()) + ";" + kCrLf;
      ++count;
    }
  }
  // The "const" line itself counts too: three constants make 4 lines, none make 0. ProcessInternal
  // hands the number to the error formatter, as these lines are not part of the algorithms' own
  // text.
  FConstLines = count > 0 ? count + 1 : 0;
  std::string text = (count > 0 ? std::string("const") + kCrLf : std::string()) + constants + FScriptText;
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find(kCrLf, from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    // Steps over the line end. A text that ends with one gives no empty last line: "a", line end,
    // "b", line end makes two lines.
    from = end + 2;
  }
  SetScriptLines(std::move(lines));
  ++FCompiles;
  bool ok = Compile();
  FDirty = !ok;
  return ok;
}

// Adds the algorithm's function to FDeclarations and its call to FMain; nothing runs yet. With
// FCheckEach set, the function is first compiled alone and left out if that fails.
void TMcrExecutor::AddScriptAlgorithm(TMcrAlgorithm* algorithm) {
  TStringList* script = algorithm->GetMcrScrpt();
  if (algorithm->GetObjType() == mtScriptHeader || script->Count() == 0) return;
  const int32_t ident = algorithm->GetIdent();
  const std::string header = ScriptAlgorithmHeader(ident);
  std::string body;
  for (int i = 0; i < script->Count(); ++i) body += script->Get(i) + kCrLf;
  // The header is added only when the first script line is not already that header, otherwise the
  // function would be declared twice.
  const std::string head = script->Get(0) != header ? header + kCrLf : std::string();
  if (FCheckEach) {
    std::string saved = FScriptText;
    // The trial program calls the function once so that its signature is checked as well; it is
    // compiled but not run. The text held before is put back afterwards.
    SetMcrScriptText(head + body + "var s: string; begin s := 'test'; MCR" + std::to_string(ident) + "(0,0,s); end.");
    bool ok = CompileMcrScript();
    SetMcrScriptText(std::move(saved));
    if (!ok) return;
  }
  FDeclarations += head + body;
  const std::string id = std::to_string(ident);
  // Each algorithm takes str as a var parameter and may change it, so it is set back to the device
  // input before each call.
  FMain += std::string("str := _EXEC_DEVICE_INPUT;") + kCrLf;
  if (algorithm->FMCRDeviceIdent != 0)
    FMain += "if MCR" + id + "(_EXEC_DEVICE_SIGNAL, _EXEC_DEVICE_IDENT, str) and (_EXEC_DEVICE_IDENT=" +
             std::to_string(algorithm->FMCRDeviceIdent) + ") then";
  else
    FMain += "if MCR" + id + "(_EXEC_DEVICE_SIGNAL, _EXEC_DEVICE_IDENT, str) then";
  FMain += "  MCRAlgorithmProcessed(_EXEC_RESULT_STRINGS, " + id + ", str);" + kCrLf;
}

void TMcrExecutor::RunLibrary(TMcrAlgorithm* algorithm, TInpDevType* type, TMCRParseResult& result,
                              const std::string& input, uint16_t device) {
  const std::string name = algorithm->GetDLLName();
  auto it = FParsers.find(name);
  // Made once, also when the library does not load: it is not tried again.
  if (it == FParsers.end()) it = FParsers.emplace(name, std::make_unique<tDLLParser>(name)).first;
  std::string parameter;
  if (!it->second->Parse(type->GetIdent(), device, input, parameter)) return;
  LogMcr([&] { return "DLL:" + name + " Parameter=" + CardDataForLog(parameter) + CodeSuffix(algorithm); });
  AddParseResult(result, algorithm, parameter);
}

// Script algorithms are only gathered here, while libraries, prefixes and masks add their results
// at once. Script results therefore follow the others in the list, whatever the order of the
// algorithms. A device ident of 0 in the algorithm means any device.
void TMcrExecutor::RunAlgorithm(TMcrAlgorithm* algorithm, TInpDevType* type, TMCRParseResult& result,
                                const std::string& input, uint16_t device) {
  if (!algorithm->GetActiveHierarchy() || !algorithm->GetMcrDevTypes()->Contains(type->GetIdent())) return;
  if (algorithm->FMCRDeviceIdent != 0 && algorithm->FMCRDeviceIdent != device) return;
  std::string parameter;
  switch (algorithm->GetAlgType()) {
    case mcrScript70: AddScriptAlgorithm(algorithm); break;
    case mcrDLL70: RunLibrary(algorithm, type, result, input, device); break;
    case mcrCheckPrefix:
      if (!MatchMcrPrefix(algorithm->GetPrefix(), input, parameter)) break;
      LogMcr([&] {
        return "Prefix:" + algorithm->GetPrefix() + " Parameter=" + CardDataForLog(parameter) + CodeSuffix(algorithm);
      });
      AddParseResult(result, algorithm, parameter);
      break;
    case mcrCheckMask:
      if (!MatchMcrMask(algorithm->GetMCRMask(), input, parameter)) break;
      LogMcr([&] {
        return "Mask:" + algorithm->GetMCRMask() + " Parameter=" + CardDataForLog(parameter) + CodeSuffix(algorithm);
      });
      AddParseResult(result, algorithm, parameter);
      break;
    default: break;  // interface algorithms are the interface libraries' own
  }
}

void TMcrExecutor::RunAllAlgorithms(TInpDevType* type, uint16_t device, TMCRParseResult& result,
                                    const std::string& input) {
  // Worked out once per input and handed only to algorithms in ltmBefProcess mode; the others get
  // the text as it came from the device.
  std::string before;
  DeviceDataSubstituteBefore(input, before);
  TReferentCollection* algorithms = Algorithms();
  if (!algorithms) return;
  for (int i = 0; i < algorithms->Count(); ++i) {
    auto* algorithm = dynamic_cast<TMcrAlgorithm*>(algorithms->ItemAt(i));
    if (!algorithm) continue;
    RunAlgorithm(algorithm, type, result, algorithm->FLookUpTableMode == ltmBefProcess ? before : input, device);
  }
}

// Answers false when the type's ident does not fit, the script does not compile or its run fails;
// Process then skips the filters and Completed. Without script algorithms it answers true and
// leaves the engine alone.
bool TMcrExecutor::ProcessInternal(TInpDevType* type, uint16_t device, TMCRParseResult& result,
                                   const std::string& input) {
  FResult = &result;
  // Resets both members on each way out, exceptions included: FResult points at the caller's list,
  // and a FCheckEach left set would make the next input compile each script singly.
  struct TForget {
    TMcrExecutor& X;
    ~TForget() {
      X.FResult = nullptr;
      X.FCheckEach = false;
    }
  } forget{*this};
  if (type->GetIdent() >= 256) return false;
  // The scripts get the ident of the device type as their signal, not the signal number that came
  // with the input.
  FDeviceSignal = static_cast<uint16_t>(type->GetIdent());
  FDeviceIdent = device;
  FDeclarations.clear();
  FMain.clear();
  RunAllAlgorithms(type, device, result, input);
  if (FDeclarations.empty()) return true;
  if (FDirty) {
    SetMcrScriptText(WholeScript());
    if (!CompileMcrScript()) {
      // Each script algorithm on its own: only those that compile stay.
      FCheckEach = true;
      FDeclarations.clear();
      FMain.clear();
      // The first pass has already added the library, prefix and mask results; without this the
      // second pass would add them twice.
      result.Clear();
      RunAllAlgorithms(type, device, result, input);
      SetMcrScriptText(WholeScript());
      // Can still fail although each function compiled alone, for example when two algorithms
      // declare a helper of the same name.
      if (!CompileMcrScript()) {
        std::string errors;
        FormatScriptCompileErrors(*this, FConstLines, errors);
        ReportCodedError(erMcrCompile, {errors});
        OutLogString(0, ScriptText());
        // Setting the text marks the script dirty, so the next input builds and compiles it
        // afresh.
        SetMcrScriptText("");
        return false;
      }
    }
  }
  // Taken after the compile, so the time limit covers the run alone.
  FStartTick = NowMs();
  FDeviceInput = input;
  bool ok = Engine().Execute();
  Engine().Exec().EndExecution();
  if (!ok) {
    std::string error;
    FormatScriptRuntimeError(*this, 0, error);
    ReportCodedError(erMcrExecute, {error});
    SetMcrScriptText("");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Filters of the results

void ApplyBlockList(TMCRParseResult& result) {
  TReferentCollection* algorithms = Algorithms();
  if (!algorithms) return;
  for (int i = 0; i < result.Count(); ++i) {
    const std::string& line = result.Get(i);
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    int32_t ident = std::atoi(line.substr(0, slash).c_str());
    std::string parameter = line.substr(slash + 1);
    auto* algorithm = dynamic_cast<TMcrAlgorithm*>(algorithms->FindItem(ident));
    std::string reason;
    if (algorithm && algorithm->FLookUpTableMode == ltmBlockList && DeviceDataBlockedReason(parameter, reason))
      RaiseCodedError(erMcrBlocked, {CardDataForLog(parameter), algorithm->Name(), reason});
  }
}

void ApplyLookUp(TMCRParseResult& result) {
  // Runs backwards because lines may be deleted on the way and the indexes below must stay valid.
  for (int i = result.Count() - 1; i >= 0; --i) {
    TAlgorithmParseInfo* info = result.Info(i);
    if (!info || !info->Algorithm || info->Algorithm->FLookUpTableMode != ltmAftProcess || info->RefNo == 0)
      continue;
    std::string found;
    int32_t ident = 0;
    if (DeviceDataLookUpAfter(info->Parameter, found, ident)) {
      info->LookUpKey = info->Parameter;
      info->Parameter = found;
    } else {
      // When the whole parameter is not found, the part before the first semicolon is tried as the
      // key: "4711;25" is looked up as "4711" and leaves "25" as the parameter. A line whose key
      // is not found either is removed. Only the info object changes; the line's text keeps the
      // algorithm's own parameter.
      size_t semi = info->Parameter.find(';');
      std::string key = info->Parameter.substr(0, semi);
      if (!DeviceDataLookUpAfter(key, found, ident)) {
        result.Delete(i);
        continue;
      }
      info->LookUpKey = key;
      info->Parameter = semi == std::string::npos ? std::string() : info->Parameter.substr(semi + 1);
    }
    info->Ident = ident;
    LogMcr([&] {
      return "LookUpItem: RefNo=" + std::to_string(info->RefNo) + " Ident=" + std::to_string(info->Ident) +
             " Parameter=" + CardDataForLog(info->Parameter);
    });
  }
}

// A lonely algorithm's result counts only when no other kind is there: of one lonely and two
// ordinary lines the two stay, and of three lonely lines the first stays. It follows the look-up
// so that lines removed there no longer push a lonely one out.
void ApplyOnlyLonely(TMCRParseResult& result) {
  int lonely = 0;
  for (int i = 0; i < result.Count(); ++i) {
    TMcrAlgorithm* algorithm = AlgorithmOfLine(result, i);
    if (algorithm && algorithm->FonlyLonely) ++lonely;
  }
  if (lonely == 0) return;
  if (lonely == result.Count()) {
    while (result.Count() > 1) result.Delete(result.Count() - 1);
    return;
  }
  for (int i = result.Count() - 1; i >= 0; --i) {
    TMcrAlgorithm* algorithm = AlgorithmOfLine(result, i);
    if (algorithm && algorithm->FonlyLonely) result.Delete(i);
  }
}

// ---------------------------------------------------------------------------
// The host

TMcrScriptHost::TMcrScriptHost() = default;
TMcrScriptHost::~TMcrScriptHost() = default;

// For callers that do not need the list: it lives only for this call, so whatever Completed hands
// on must not keep a pointer to it. Standard exceptions end here and do not reach the caller.
void TMcrScriptHost::ProcessMcrInput(int signal, int device, const std::string& text) {
  TMCRParseResult result(text, static_cast<uint16_t>(device), static_cast<uint16_t>(signal));
  try {
    ProcessMcrInput(signal, device, text, result);
  } catch (const ProcessErrorException&) {
    // Logged where it was raised (a blocked card).
  } catch (const std::exception& e) {
    LogMessage(0, std::string("Card-reader input not processed: ") + e.what());
  }
}

void TMcrScriptHost::ProcessMcrInput(int signal, int device, const std::string& text, TMCRParseResult& result) {
  result.Clear();
  TReferentCollection* types = DeviceTypes();
  if (!types) return;
  TInpDevType* type = nullptr;
  for (int i = 0; i < types->Count() && !type; ++i) {
    auto* t = dynamic_cast<TInpDevType*>(types->ItemAt(i));
    // Both signals are compared by their low 16 bits, so -1 and 65535 are the same. The first
    // matching type wins, and without a match the list stays empty.
    if (t && static_cast<uint16_t>(t->FDeviceSignal) == static_cast<uint16_t>(signal)) type = t;
  }
  if (!type) return;
  std::unique_ptr<TMcrExecutor>& executor = FExecutors[type->GetIdent()];
  // Made at the first input of a type and then kept, with its compiled script and loaded
  // libraries. The change notification is registered here only, so each executor gets it once.
  if (!executor) {
    executor = std::make_unique<TMcrExecutor>();
    if (TReferentCollection* algorithms = Algorithms())
      algorithms->AddNotifyProc(1, NotifyMethod<&TMcrExecutor::AlgorithmsChanged>(executor.get()));
  }
  Process(*executor, type, static_cast<uint16_t>(device), result, text);
}

// The order matters: the block list must see the parameters as the algorithms gave them, and the
// only-lonely rule must count what the look-up left. Completed comes last, on the final list, and
// is not reached when a blocked card raises.
bool TMcrScriptHost::Process(TMcrExecutor& executor, TInpDevType* type, uint16_t device, TMCRParseResult& result,
                             const std::string& input) {
  if (!executor.ProcessInternal(type, device, result, input)) return false;
  ApplyBlockList(result);
  ApplyLookUp(result);
  ApplyOnlyLonely(result);
  result.Completed();
  return true;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TAlgorithmParseInfo)
QV_CLASS_IMPL(TMCRParseResult)
}  // namespace qv
