/*
 * Turns generated script lines into compiled procedures and runs them by name inside a critical
 * section. BeginExecution enters the section and, where needed, builds the text, compiles it and
 * indexes its procedures. The caller then adds parameters and runs procedures, and EndExecution
 * clears up and leaves the section. FReady spans that bracket and keeps the steps in between from
 * asking again whether to rebuild. The rest translates the engine's messages and errors for the
 * error texts and installs the settings for script runs.
 */
#include "script/executor.h"

#include "base/object/textutils.h"
#include "script/classes/stdclasses.h"
#include "script/namespaces.h"

namespace qv {

namespace {

constexpr std::string_view kMainProc = "!MAIN";

// Serves both the engine's export check and the index of CollectProcs, so the two agree that the
// main block is not exported.
bool IsExported(std::string_view name) { return !SameText(name, kMainProc); }

}  // namespace

// The callbacks keep `this` and a reference to the global registry, so both must outlive the
// engine. The plugin's own callbacks are set before AddPlugin, because the move leaves `classes`
// null.
TCommonScriptExecutor::TCommonScriptExecutor() : FEngine(std::make_unique<script::TCompilerExecutor>()) {
  InitTCS(FSection);
  auto classes = std::make_unique<script::TClassesPlugin>();
  TGlobalScriptNamespaces& registry = GlobalScriptNamespaces();
  classes->OnCompImport = [this, &registry](script::TCompileTimeImporter& importer) {
    registry.CompileTimeImport(this, importer);
  };
  classes->OnExecImport = [this, &registry](script::TRuntimeImporter& importer) {
    registry.RuntimeImport(this, importer);
  };
  FEngine->AddPlugin(std::move(classes));
  FEngine->OnCompile = [this, &registry](script::TCompilerExecutor& ce) { registry.DeclareAtCompile(this, ce); };
  // The engine binds before every run, the runs of single procedures too.
  FEngine->OnExecute = [this, &registry](script::TCompilerExecutor& ce) { registry.BindAtExecute(this, ce); };
  FEngine->Exec().OnExportCheck = [](const script::TProcEntry& e) { return IsExported(e.ExportName); };
  FEngine->RuntimeImporter().OnPropertyHelper = [&registry](script::TPropertyAccess& access) {
    registry.DispatchPropertyCall(access);
  };
  // The engine gets the address of the registry's flag, not a copy of its present value.
  FEngine->RuntimeImporter().PropertyHelperWanted = &registry.PropertyCallsWanted();
}

// The engine goes while the members its callbacks may reach still exist, and the critical section
// is closed last.
TCommonScriptExecutor::~TCommonScriptExecutor() {
  FParamSlots.clear();
  FEngine.reset();
  DoneTCS(FSection, false);
}

// BuildScriptText leaves at least three lines, so with this base version a successful compile is
// not repeated.
bool TCommonScriptExecutor::NeedsRecompile() { return FLines.empty(); }

void TCommonScriptExecutor::BuildScriptText() {
  FLines.clear();
  BuildDeclarations(FLines);
  FLines.emplace_back();
  FLines.emplace_back("begin");
  FLines.emplace_back("end.");
}

// Every line gets a line break, the last one too: without declarations the text is
// "\r\nbegin\r\nend.\r\n".
std::string TCommonScriptExecutor::ScriptText() const {
  std::string text;
  for (const std::string& line : FLines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

bool TCommonScriptExecutor::Compile() {
  // An earlier readiness must not outlive a new compile, least of all a failed one.
  FReady = false;
  FCompiled = FEngine->Compile(ScriptText());
  FCompileErrors.Clear();
  if (!FCompiled) {
    // One entry per message, in the system's wording.
    std::string text;
    // The formatter reads the messages back through this object, so it has to run after the
    // engine's compile.
    FormatScriptCompileErrors(*this, 0, text);
    size_t from = 0;
    while (from < text.size()) {
      size_t end = text.find("\r\n", from);
      if (end == std::string::npos) end = text.size();
      FCompileErrors.Add(text.substr(from, end - from));
      // Skips the two characters of the break. For "a\r\nb" the entries are "a" from 0 and "b"
      // from 3; a break at the very end adds no empty entry.
      from = end + 2;
    }
  }
  return FCompiled;
}

// Folds a..z to capitals so that "DoIt" and "DOIT" hash alike. Names that TNoCaseEqual calls equal
// must have equal hashes, or lookups miss them; change the two together.
size_t TCommonScriptExecutor::TNoCaseHash::operator()(std::string_view s) const {
  size_t h = 14695981039346656037ull;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
    h = (h ^ u) * 1099511628211ull;
  }
  return h;
}

bool TCommonScriptExecutor::TNoCaseEqual::operator()(std::string_view a, std::string_view b) const {
  return SameText(a, b);
}

// The position in FProcs is the engine's own procedure number, so natives and the main block are
// listed there too, though not indexed. Clearing first drops numbers from an earlier compile.
// emplace leaves an existing key alone, which keeps the first of two procedures with one name.
void TCommonScriptExecutor::CollectProcs() {
  FProcs.clear();
  FProcIndex.clear();
  std::string name;
  bool external = false;
  for (int32_t i = 0; FEngine->Exec().ProcInfo(i, name, external); ++i) {
    FProcs.push_back({name, external, IsExported(name)});
    if (!external && FProcs.back().Exported) FProcIndex.emplace(name, i);
  }
}

bool TCommonScriptExecutor::EnsureCompiled() {
  // FReady is tested first, so within a run NeedsRecompile is not asked and the procedure numbers
  // stay put. After a failed compile FCompiled is false, and the next call builds again.
  if (FReady || (FCompiled && !NeedsRecompile())) return true;
  BuildScriptText();
  if (!Compile()) return false;
  CollectProcs();
  return true;
}

// Leaves `index` untouched when the name is not found.
bool TCommonScriptExecutor::FindProc(std::string_view name, int32_t& index) const {
  auto it = FProcIndex.find(name);
  if (it == FProcIndex.end()) return false;
  index = it->second;
  return true;
}

// The number of parameters in the current run is also the next slot to use. After a run with
// three, the next run takes slots 0 to 2 again and only a fourth value allocates. There are never
// fewer slots than run parameters, so adding one is enough.
script::TRunParam* TCommonScriptExecutor::NextParam(script::TParamBase base) {
  const size_t n = FRunParams.size();
  if (n == FParamSlots.size()) FParamSlots.push_back(std::make_unique<script::TRunParam>());
  script::TRunParam* p = FParamSlots[n].get();
  p->Base = base;
  p->I = 0;
  // A text is assigned over the old one (the new text may be a view of it).
  if (base != script::TParamBase::String) p->S.clear();
  p->Obj = nullptr;
  FRunParams.push_back(p);
  return p;
}

script::TRunParam* TCommonScriptExecutor::AddBoolParam(bool value) {
  script::TRunParam* p = NextParam(script::TParamBase::Boolean);
  p->I = value ? 1 : 0;
  return p;
}

script::TRunParam* TCommonScriptExecutor::AddIntParam(int32_t value) {
  script::TRunParam* p = NextParam(script::TParamBase::Integer);
  p->I = value;
  return p;
}

script::TRunParam* TCommonScriptExecutor::AddStringParam(std::string_view value) {
  script::TRunParam* p = NextParam(script::TParamBase::String);
  p->S.assign(value);
  return p;
}

script::TRunParam* TCommonScriptExecutor::AddObjectParam(TObject* value) {
  script::TRunParam* p = NextParam(script::TParamBase::Object);
  p->Obj = value;
  return p;
}

script::TRunParam* TCommonScriptExecutor::AddValueParam(const TVarRec& v) {
  switch (v.VType) {
    case vtInteger: return AddIntParam(v.VInteger);
    case vtBoolean: return AddBoolParam(v.VBoolean);
    case vtString:
      // The first byte holds the length and the text follows: 3, 'a', 'b', 'c' gives "abc". A null
      // pointer counts as an empty text.
      return AddStringParam(v.VString ? std::string_view(reinterpret_cast<const char*>(v.VString) + 1, v.VString[0])
                                      : std::string_view());
    case vtPChar: return AddStringParam(v.VPChar ? std::string_view(v.VPChar) : std::string_view());
    // The temporary string lives until AddStringParam has returned, by which time the text is
    // copied into the slot.
    case vtAnsiString: return AddStringParam(v.VAnsiString ? *v.VAnsiString : std::string());
    case vtObject: return AddObjectParam(v.VObject);
    default: return nullptr;  // 64-bit integers, floats and the rest have no parameter kind
  }
}

// A value without a parameter kind takes no place, so the later ones move up: an integer, a float
// and a text become two parameters. Null can therefore mean an empty list, a failed compile or no
// usable value.
script::TRunParam* TCommonScriptExecutor::AddParams(TOpenArray values) {
  if (values.empty() || !EnsureCompiled()) return nullptr;
  script::TRunParam* last = nullptr;
  for (const TVarRec& v : values)
    if (script::TRunParam* p = AddValueParam(v)) last = p;
  return last;
}

script::TRunParam* TCommonScriptExecutor::AddParams(std::initializer_list<TConstArg> values) {
  if (values.size() == 0 || !EnsureCompiled()) return nullptr;
  script::TRunParam* last = nullptr;
  for (const TConstArg& a : values)
    if (script::TRunParam* p = AddValueParam(a.Rec())) last = p;
  return last;
}

bool TCommonScriptExecutor::RunProc(std::string_view name) {
  int32_t index = -1;
  // Compiling comes before the lookup, since a rebuild renumbers the procedures.
  if (!EnsureCompiled() || !FindProc(name, index)) return false;
  return RunProcIndex(index);
}

// The parameters stay in place after the run, so a second call passes them again unless
// ClearParams comes between.
bool TCommonScriptExecutor::RunProcIndex(int32_t index) {
  // The engine reads the values where the caller holds them, so that var
  // parameters show their results there; nothing is copied.
  return FEngine->Exec().RunProc(index, FRunParams.data(), FRunParams.size());
}

bool TCommonScriptExecutor::BeginExecution() {
  EnterTCS(FSection, -1, false, true);
  bool ok = false;
  try {
    ok = ReadyToRun();
  } catch (...) {
    // The caller gets no result and so will not call EndExecution; the section has to be left
    // here.
    LeaveTCS(FSection);
    throw;
  }
  if (!ok) {
    FReady = false;
    LeaveTCS(FSection);
  }
  return ok;
}

void TCommonScriptExecutor::EndExecution() {
  // The destructor clears up whether AfterExecution returns or raises. Until then the parameters
  // and the section are still held, so an override can read the results of var parameters. The
  // section is left last, after all shared state is reset.
  struct TLeave {
    TCommonScriptExecutor& X;
    ~TLeave() {
      X.ClearParams();
      X.FEngine->Exec().EndExecution();
      X.FReady = false;
      LeaveTCS(X.FSection);
    }
  } leave{*this};
  AfterExecution();
}

void TCommonScriptExecutor::ClearParams() {
  // A long text is not kept for later runs.
  constexpr size_t kKeptText = 1024;
  for (script::TRunParam* p : FRunParams)
    if (p->S.capacity() > kKeptText) std::string().swap(p->S);
  FRunParams.clear();
}

// ---------------------------------------------------------------------------
// The engine as the reference layer sees it

int32_t TCommonScriptExecutor::CompilerMessageCount() {
  return static_cast<int32_t>(FEngine->CompilerMessages().size());
}

TScriptCompilerMessage TCommonScriptExecutor::CompilerMessage(int32_t index) {
  // at() raises for an index out of range; a negative one becomes a huge size_t and raises as
  // well.
  const script::TCompileMessage& m = FEngine->CompilerMessages().at(size_t(index));
  TScriptCompilerMessage out;
  out.IsError = m.Kind == script::TMsgKind::Error;
  // There is no default, so a new engine code needs its own case here, or Kind keeps its initial
  // value.
  switch (m.Code) {
    case script::TCompileErrorKind::UnknownIdentifier: out.Kind = TScriptErrorKind::UnknownIdentifier; break;
    case script::TCompileErrorKind::DuplicateIdentifier: out.Kind = TScriptErrorKind::DuplicateIdentifier; break;
    case script::TCompileErrorKind::UnknownType: out.Kind = TScriptErrorKind::UnknownType; break;
    case script::TCompileErrorKind::InternalError: out.Kind = TScriptErrorKind::InternalError; break;
    case script::TCompileErrorKind::LabelNotSet: out.Kind = TScriptErrorKind::LabelNotSet; break;
    case script::TCompileErrorKind::UnsatisfiedForward: out.Kind = TScriptErrorKind::UnsatisfiedForward; break;
    case script::TCompileErrorKind::Other: out.Kind = TScriptErrorKind::Other; break;
  }
  out.Param = m.Param;
  out.Text = m.Text;
  out.Line = m.At.Row;
  return out;
}

int32_t TCommonScriptExecutor::ErrorPosition() { return FEngine->Exec().Error().Position; }

// With no error recorded the answer is Other, the same as for an error of no special kind.
TScriptRuntimeErrorKind TCommonScriptExecutor::ErrorKind() {
  switch (FEngine->Exec().Error().Kind) {
    case script::TRunErrorKind::CannotImport: return TScriptRuntimeErrorKind::CannotImport;
    case script::TRunErrorKind::Exception: return TScriptRuntimeErrorKind::Exception;
    case script::TRunErrorKind::None: break;
  }
  return TScriptRuntimeErrorKind::Other;
}

std::string TCommonScriptExecutor::ErrorText() { return FEngine->Exec().Error().Text; }

std::string ConfigureScripts(const std::function<std::string(std::string_view key)>& value) {
  script::TScriptSettings s;
  s.Limits = script::ReadScriptLimits(value);
  s.FileFolder = script::ReadScriptFileFolder(value);
  const script::TScriptLimits& l = s.Limits;
  // The note is put together before the settings are moved away below, as `l` and FileFolder are
  // read out of `s`.
  std::string note = "time limit " + std::to_string(l.TimeMs) + " ms, step limit " + std::to_string(l.Steps) +
                     ", memory limit " + script::MemoryLimitText(l.MemoryBytes) + ", call depth limit " +
                     std::to_string(l.CallDepth) +
                     ", file folder " + (s.FileFolder.empty() ? std::string("none") : s.FileFolder);
  script::SetScriptSettings(std::move(s));
  return note;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TCommonScriptExecutor)
}  // namespace qv
