/*
 * Gathers the scripts of a report's layout objects into one program text, compiles it, ties its
 * variables to live objects and runs single procedures from it. A run takes the process-wide lock,
 * makes its report the current one, then compiles and binds if the two "needs" flags ask for it.
 * Record values are copied into script records just before the procedure starts, and RunScript
 * copies changes back afterwards, while RunFilter reads one result variable instead. Data sets and
 * script records are matched by member position, so declaring, pushing and pulling must walk the
 * fields by the same rules.
 */
#include "layoutscript/pdinterp.h"

#include <cmath>
#include <set>

#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "base/tasks/tasks.h"
#include "platform/taskterminate.h"
#include "printdoc/data/pdtext.h"
#include "printdoc/translate/pdtranslate.h"
#include "script/classes/importer.h"
#include "script/commonns.h"
#include "script/httpfuncs.h"
#include "script/httpobj.h"
#include "script/namespaces.h"
#include "script/refclasses.h"
#include "script/sysns.h"
#include "shell/cashfuncs.h"
#include "shell/qv7namespace.h"

namespace qv::printdoc {

using script::TValue;
using script::TVarKind;

namespace {

// Copied into the engine's executor at the start of TIFPSPDInterpretator::Compile, so a change
// reaches an interpreter at its next Compile call.
bool gDebugInfo = true;
std::unique_ptr<Tqv7PrintMaketsScriptExecutor> gExecutor;

// The one lock of every layout's compile, binding and run.
tTaskCriticalSection& LayoutScriptLock() {
  // The initialiser runs once, on the first call. The section is held by a plain pointer and not
  // deleted, so it does not depend on the order in which static objects are destroyed at exit.
  static tTaskCriticalSection* lock = [] {
    auto* s = new tTaskCriticalSection;
    InitTCS(*s);
    return s;
  }();
  return *lock;
}

// Holds the layout script lock for a C++ scope, so an exception from a compile or a run releases
// it too. The scopes nest: RunScript and RunFilter hold one while RunLocked opens another, so the
// section has to admit its holder again.
class TLockScope {
 public:
  TLockScope() { EnterTCS(LayoutScriptLock(), -1, false, true); }
  ~TLockScope() { LeaveTCS(LayoutScriptLock()); }
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;
};

// Task switching stays off while the program compiles.
class TNoSwitchScope {
 public:
  // The earlier mode is remembered rather than assumed off, so a compile started while switching
  // was already off leaves it off.
  TNoSwitchScope() : FWas(GetNoSwitchMode()) { SetNoSwitchMode(true); }
  ~TNoSwitchScope() { SetNoSwitchMode(FWas); }
  TNoSwitchScope(const TNoSwitchScope&) = delete;
  TNoSwitchScope& operator=(const TNoSwitchScope&) = delete;

 private:
  bool FWas;
};

// Decides whether a script record starts with an added RecCount member. DeclareDataSets,
// PushDataSet and PullDataSet all ask here; if they disagreed, each field would be read from its
// neighbour's member.
bool HasRecCountField(const TPDDataSet& ds) { return ds.FieldDefs()->IndexOfName("RecCount") >= 0; }

// The member type of a field; empty: the field gets no member.
std::string FieldTypeName(const TPDFieldDef& def) {
  // A reference field is a string in the script whatever its own type, which is why PullDataSet
  // reads it back as vtString.
  if (def.IsReference()) return "STRING";
  return VarTypeDeclName(def.GetVarType());
}

int64_t FracOfText(const std::string& text) {
  VarType v;
  v.SetText(text);
  return ValueToFrac(v);
}

// Blanks around the number are dropped, and text that raises EConvertError counts as 0, so " 12 "
// gives 12 and "abc" gives 0.
int64_t IntegerOfText(const std::string& text) {
  VarType v;
  v.SetText(Trim(text));
  try {
    return ValueToInt64(v);
  } catch (const EConvertError&) {
    return 0;
  }
}

// A record value into a script member of the given kind.
void StoreMember(TValue& m, TVarKind kind, const VarType& v) {
  switch (v.Kind) {
    case vtNone:
      // All three slots are reset, so an empty value clears the member whichever kind it has.
      m.I = 0;
      m.F = 0;
      m.S.clear();
      return;
    case vtString:
    case vtLongString:
      switch (kind) {
        case TVarKind::Text: m.SetText(v.Text); return;
        case TVarKind::Fixed: m.I = FracOfText(v.Text); return;
        case TVarKind::Float: m.F = double(FracOfText(v.Text)) / double(kFracScale); return;
        default: m.I = IntegerOfText(v.Text); return;
      }
    case vtInteger:
    case vtBoolean: {
      // A Boolean is brought to 0 or 1 first, so a stored Number of -1 reaches the script as 1.
      const int64_t n = v.Kind == vtBoolean ? (v.Number != 0) : v.Number;
      switch (kind) {
        case TVarKind::Text: m.SetText(std::to_string(n)); return;
        case TVarKind::Fixed: m.I = ValueToFrac(VarType::Integer(n)); return;
        case TVarKind::Float: m.F = double(n); return;
        case TVarKind::Ordinal: m.I = int32_t(n) == n ? int32_t(n) : n; return;
        default: m.I = n; return;
      }
    }
    default: {
      // Floats, fixed point and date-times by their fixed-point reading.
      const int64_t frac = ValueToFrac(v);
      switch (kind) {
        case TVarKind::Text: m.SetText(ValueToText(v)); return;
        case TVarKind::Fixed: m.I = frac; return;
        case TVarKind::Float: m.F = double(frac) / double(kFracScale); return;
        // The fraction is cut off toward zero, not rounded: 2.9 becomes 2 and -2.9 becomes -2.
        default: m.I = frac / kFracScale; return;
      }
    }
  }
}

// A script value as a typed value of kind k (vtNone: by its own type).
VarType ReadMember(const TValue& m, TVarKind kind, TVarType k) {
  // Stays as constructed for a pairing of kinds that no case below handles, so such a read gives a
  // value that was not set.
  VarType r;
  switch (k) {
    case vtNone:
      switch (kind) {
        case TVarKind::Ordinal:
        case TVarKind::Int64: r.SetInteger(m.I); break;
        case TVarKind::Text: r.SetText(m.Text()); break;
        case TVarKind::Fixed: r.SetFrac(m.I); break;
        default: break;
      }
      return r;
    case vtString:
      switch (kind) {
        case TVarKind::Text: r.SetText(m.Text()); break;
        case TVarKind::Ordinal:
        case TVarKind::Int64: r.SetText(std::to_string(m.I)); break;
        case TVarKind::Fixed: r.SetText(ValueToText(VarType::Frac(m.I))); break;
        // The float is first rounded to the nearest fixed-point unit, so its text is formed by the
        // same ValueToText path as that of a Fixed member.
        case TVarKind::Float: r.SetText(ValueToText(VarType::Frac(std::llround(m.F * double(kFracScale))))); break;
        default: break;
      }
      return r;
    case vtInteger:
    case vtBoolean: {
      int64_t n = 0;
      switch (kind) {
        case TVarKind::Fixed: n = m.I / kFracScale; break;
        // A float loses its fraction here (2.9 gives 2), whereas the fixed-point reading below
        // rounds to the nearest unit.
        case TVarKind::Float: n = int64_t(m.F); break;
        // Text goes through IntegerOfText for Booleans too, so "1" reads as true and text that is
        // no number reads as false.
        case TVarKind::Text: n = IntegerOfText(m.Text()); break;
        default: n = m.I; break;
      }
      if (k == vtBoolean)
        r.SetBoolean(n != 0);
      else
        r.SetInteger(n);
      return r;
    }
    case vtDateTime:
      switch (kind) {
        case TVarKind::Float: r.SetDateTime(m.F); break;
        case TVarKind::Fixed: r.SetDateTime(double(m.I) / double(kFracScale)); break;
        case TVarKind::Ordinal:
        case TVarKind::Int64: r.SetDateTime(double(m.I)); break;
        default: break;
      }
      return r;
    // Float fields are returned as fixed-point values as well, so digits finer than one part in
    // kFracScale do not survive the way back from the script.
    case vtFloat:
    case vtFrac:
      switch (kind) {
        case TVarKind::Fixed: r.SetFrac(m.I); break;
        case TVarKind::Float: r.SetFrac(std::llround(m.F * double(kFracScale))); break;
        case TVarKind::Ordinal:
        case TVarKind::Int64: r.SetFrac(ValueToFrac(VarType::Integer(m.I))); break;
        case TVarKind::Text: r.SetFrac(FracOfText(m.Text())); break;
        default: break;
      }
      return r;
    default:
      return r;
  }
}

// The layout objects of the report tree, depth first, the report first.
void CollectObjects(TPDObject* object, std::vector<TPDObject*>& out) {
  out.push_back(object);
  if (auto* c = dynamic_cast<TPDContainer*>(object))
    for (TPDObject* child : c->Children()) CollectObjects(child, out);
}

std::string ScriptTextOf(const TStrings& lines) { return lines.Text(); }

// An object's script as the program holds it: its bracketed terms in their
// script form, in the context of the object's band.
std::string TranslateLayoutScript(TPDObject* object, const std::string& text) {
  TPDReport* report = object ? object->Report() : nullptr;
  // Without a report there is no translate manager to ask, so the text is used as it stands.
  if (!report) return text;
  return GetTranslateManager(*report)->TranslateToInternalBracketed(TPDObject::OwningBand(object), text);
}

// The body of a band's filter procedure.
std::string LayoutFilterScript(TPDBand& band) { return BuildFilterScript(band, band.FFilter); }

}  // namespace

void SetLayoutScriptDebugInfo(bool on) { gDebugInfo = on; }

// ---------------------------------------------------------------------------
// The protocol

TPDInterpretator::TPDInterpretator(TPDReport* report) : FReport(report) {
  // With these settings a data set name that differs only in letter case adds no second entry, so
  // one run does not push or pull the same name twice.
  FUsedNames.SetCaseSensitive(false);
  FUsedNames.SetDuplicates(dupIgnore);
  FUsedNames.SetSorted(true);
}

TPDInterpretator::~TPDInterpretator() = default;

void TPDInterpretator::Compile() {
  if (!FNeedsCompile) return;
  // Cleared before the work starts, so that a nested Compile call returns at once. Binding becomes
  // due with every new program, because its variables do not yet point at the layout objects.
  FNeedsCompile = false;
  FNeedsBinding = true;
  BuildScript(nullptr, std::string());
  bool ok;
  {
    TNoSwitchScope noSwitch;
    ok = CompileScript();
  }
  if (!ok) {
    // The whole program's message, before the objects are compiled one by
    // one; the next run builds the program again.
    std::string text;
    CompilerMessage(text);
    // Set before AddScripts because that call leaves by an exception at the first object whose
    // script fails alone.
    FNeedsCompile = true;
    if (FReport) AddScripts(FReport, 2);
    FNeedsCompile = true;
    // Reached when there is no report, or when each script compiles by itself and only the
    // combined program fails. The message saved above is then the only description left, since the
    // test compiles have replaced the engine's own messages.
    throw EPDLayoutError(text);
  }
  AfterCompile();
}

bool TPDInterpretator::TestCompile(TPDObject*, const std::string&, std::string& errorText, int32_t& errorPosition) {
  errorText = "no scripter";
  errorPosition = 0;
  FNeedsCompile = true;
  return false;
}

void TPDInterpretator::RunLocked(const std::string& name) {
  TLockScope lock;
  // Declared after the lock and so destroyed before it: the previous current report is back in
  // place before another task can enter.
  TPDCurrentScriptReport current(FReport);
  // The order matters: Compile marks binding as due, Bind fills the variables of that new program,
  // and only then can a procedure use them.
  Compile();
  Bind();
  RunObjectScript(name);
}

void TPDInterpretator::RunScript(const std::string& name) {
  // Held beyond RunLocked so that no other run comes between the procedure and the copying back of
  // its records.
  TLockScope lock;
  TPDCurrentScriptReport current(FReport);
  RunLocked(name);
  // Skipped when the script raises, so a failed procedure leaves the data sets without its record
  // changes.
  for (int i = 0; i < FUsedNames.Count(); ++i) PullDataSet(FindDataSet(FUsedNames.Get(i)));
}

void TPDInterpretator::RunFilter(const std::string& name, VarType& value) {
  TLockScope lock;
  TPDCurrentScriptReport current(FReport);
  RunLocked(name);
  // Read under the same lock hold as the run, because all filter procedures of the program share
  // this one variable. Record changes made by a filter are not copied back.
  GetVariableValue("Filter", value);
}

TPDDataSet* TPDInterpretator::FindDataSet(const std::string& name) {
  if (!FReport) return nullptr;
  TPDDataSet* current = CurrentDataSet();
  // The nearest meaning of a name wins: the current data set, then those of the running band and
  // its parents, and last the data source. Names are compared with letter case here.
  if (current && current->InternalName() == name) return current;
  // The climb ends at the first parent that is not a band.
  for (TPDBand* b = FReport->RunningBand; b; b = dynamic_cast<TPDBand*>(b->Parent()))
    if (b->DataSet() && b->GetDataSetName() == name) return b->DataSet();
  TPDDataSource* src = FReport->DataSource();
  return src ? src->FindDataSet(name, false) : nullptr;
}

// Walks an object before its children, adding its own script first and then, for a band, the
// start, finish and filter scripts. Empty ones are left out and so get no procedure. The prefix
// keeps a band's procedures apart: "BeforeStart" on Band1 becomes BeforeStartBand1Proc.
void TPDInterpretator::AddScripts(TPDObject* object, int mode) {
  if (!object) return;
  if (object->Script()->Count() > 0) AddObjectScript(object, mode, ScriptTextOf(*object->Script()), std::string());
  if (auto* band = dynamic_cast<TPDBand*>(object)) {
    if (band->BeforeStart()->Count() > 0)
      AddObjectScript(band, mode, ScriptTextOf(*band->BeforeStart()), "BeforeStart");
    if (band->AfterFinish()->Count() > 0)
      AddObjectScript(band, mode, ScriptTextOf(*band->AfterFinish()), "AfterFinish");
    if (!band->FFilter.empty()) AddObjectScript(band, mode, LayoutFilterScript(*band), "Filter");
  }
  if (auto* container = dynamic_cast<TPDContainer*>(object))
    for (TPDObject* child : container->Children()) AddScripts(child, mode);
}

// The lines are not needed, since the compiled program already holds the script under its
// procedure name.
void TPDInterpretator::RunProc(const std::string& name, const TStrings&) { RunScript(name); }

bool TPDInterpretator::GetVar(const std::string& name, VarType& value) {
  // The answer is true even for a name the program does not have; the engine's version then leaves
  // the value cleared.
  GetVariableValue(name, value);
  return true;
}

void TPDInterpretator::EvalFilter(const std::string& procName, VarType& result) { RunFilter(procName, result); }

void TPDInterpretator::LayoutChanged() {
  FNeedsCompile = true;
  FNeedsBinding = true;
}

// ---------------------------------------------------------------------------
// On the script engine

TIFPSPDInterpretator::TIFPSPDInterpretator(TPDReport* report)
    : TPDInterpretator(report), FEngine(std::make_unique<script::TCompilerExecutor>()) {
  auto classes = std::make_unique<script::TClassesPlugin>();
  // The compiler learns the classes and namespaces here, and the hook below registers their
  // run-time side. Whatever is added to one normally needs its partner in the other.
  classes->OnCompImport = [](script::TCompileTimeImporter& importer) {
    DeclareDateTimeConstants(importer);
    ImportLayoutClassesAtCompile(importer);
    DeclareReferenceClasses(importer);
    if (THTTPNameSpace* http = HttpNameSpace()) http->CompileTimeImport(importer);
    GlobalScriptNamespaces().CompileTimeImport(&PrintMaketsScriptExecutor(), importer);
  };
  classes->OnExecImport = [](script::TRuntimeImporter& importer) {
    ImportLayoutClassesAtRuntime(importer);
    RegisterReferenceClasses(importer);
    if (THTTPNameSpace* http = HttpNameSpace()) http->RuntimeImport(importer);
    GlobalScriptNamespaces().RuntimeImport(&PrintMaketsScriptExecutor(), importer);
  };
  // Ownership passes to the engine, so both hooks are set before this line, and Bind later looks
  // the plugin up again through the engine.
  FEngine->AddPlugin(std::move(classes));
  FEngine->OnCompile = [this](script::TCompilerExecutor& ce) { DeclareAtCompile(ce); };
}

TIFPSPDInterpretator::~TIFPSPDInterpretator() = default;

void TIFPSPDInterpretator::Compile() {
  FEngine->Exec().DebugInfo = gDebugInfo;
  TPDInterpretator::Compile();
}

// An empty text selects the whole layout even when an object is given. The main block is left
// empty, so the program consists of procedures that run only when called by name.
void TIFPSPDInterpretator::BuildScript(TPDObject* object, const std::string& text) {
  FScript = GetSharedScriptCode();
  if (!text.empty()) {
    FScript += "procedure Test();\r\n" + TranslateLayoutScript(object, text) + ";\r\n";
  } else if (FReport) {
    // Comes back through AddObjectScript in mode 1, which appends to FScript, so the shared code
    // has to be in place already.
    AddScripts(FReport, 1);
  }
  FScript += "begin end.";
}

void TIFPSPDInterpretator::AddObjectScript(TPDObject* object, int mode, const std::string& text,
                                           const std::string& prefix) {
  const std::string name = prefix + object->GetName();
  if (mode == 1) {
    FScript += Format("procedure %sProc();\r\n%s;\r\n", {name, TranslateLayoutScript(object, text)});
  } else if (mode == 2) {
    std::string error;
    int32_t position = 0;
    // The test compile overwrites FScript and the engine's program, so after mode 2 the whole
    // program has to be built again.
    if (!TestCompile(object, text, error, position))
      throw EPDLayoutError(Format("Could not compile script for object \"%s\": %s", {name, error}));
  }
}

bool TIFPSPDInterpretator::CompileScript() { return FEngine->Compile(FScript); }

void TIFPSPDInterpretator::CompilerMessage(std::string& text) {
  const auto& messages = FEngine->CompilerMessages();
  text = messages.empty() ? std::string() : script::MessageToString(messages.front());
}

void TIFPSPDInterpretator::FirstErrorText(std::string& text) {
  text.clear();
  for (const script::TCompileMessage& m : FEngine->CompilerMessages()) {
    // Messages of other kinds, which may come before the first error, are passed over;
    // CompilerMessage takes the first message whatever its kind.
    if (m.Kind != script::TMsgKind::Error) continue;
    text = m.Text;
    return;
  }
}

bool TIFPSPDInterpretator::TestCompile(TPDObject* object, const std::string& text, std::string& errorText,
                                       int32_t& errorPosition) {
  BuildScript(object, text);
  bool ok = CompileScript();
  errorText.clear();
  errorPosition = 0;
  if (ok) {
    AfterCompile();
  } else {
    FirstErrorText(errorText);
    const auto& messages = FEngine->CompilerMessages();
    const size_t test = FScript.find("procedure Test()");
    // Turns a place in the program into one in the script, counted from 1. The heading "procedure
    // Test();" with its line break is 19 characters, so with the heading at 100 a message at 119
    // gives 119 - 100 - 18 = 1. The count refers to the translated script, not to the text as
    // passed in.
    if (!messages.empty() && test != std::string::npos)
      errorPosition = messages.front().At.Pos - int32_t(test) - 18;
  }
  // Set after success as well, because the engine now holds the test program and the list of used
  // data sets was cut down to fit it.
  FNeedsCompile = true;
  return ok;
}

// Called by the engine from within its Compile. It declares the names a layout script can use; the
// layout objects get only typed variables here, and Bind later points them at the objects under
// the same upper-case names.
void TIFPSPDInterpretator::DeclareAtCompile(script::TCompilerExecutor& ce) {
  script::TCompiler& compiler = ce.Compiler();
  TPDDataSource* src = FReport ? FReport->DataSource() : nullptr;
  // The layout objects. A data set of the same name keeps the name: the
  // filters and scripts the layout generates reach data sets by it.
  if (FReport) {
    std::set<std::string> dataSetNames;
    for (int i = 0; src && i < src->DataSetCount(); ++i)
      if (TPDDataSet* ds = src->DataSet(i)) dataSetNames.insert(UpperCase(ds->InternalName()));
    std::vector<TPDObject*> objects;
    CollectObjects(FReport, objects);
    for (TPDObject* o : objects) {
      const std::string name = UpperCase(o->GetName());
      if (name.empty() || dataSetNames.count(name)) continue;
      compiler.AddVariable(name, UpperCase(o->ClassName()));
    }
  }
  // The common functions, HTTP and the cash functions.
  DeclareFloatFunctions(ce);
  DeclareDateTimeFunctions(ce);
  DeclareIntegerFunctions(ce);
  DeclareHttpFunctions(ce);
  if (THTTPNameSpace* http = HttpNameSpace()) http->DeclareAtCompile(ce);
  DeclareCashScriptFunctions(ce);
  // The report's variables.
  if (FReport) {
    TPDVariables& vars = *FReport->IVars();
    for (int i = 0; i < vars.Count(); ++i) {
      const TPDVariable& v = *vars.Items(i);
      const std::string type = VarTypeDeclName(v.FKind);
      // A variable without a system name, or of a kind that has no script type, stays unknown to
      // the scripts.
      if (!v.FSysName.empty() && !type.empty()) compiler.AddVariable(v.FSysName, type);
    }
  }
  // The filter result and the layout functions.
  compiler.AddVariable("FILTER", "boolean");
  DeclareLayoutScriptFunctions(ce);
  // A record of every data set.
  DeclareDataSets(compiler);
  // The namespaces.
  GlobalScriptNamespaces().DeclareAtCompile(&PrintMaketsScriptExecutor(), ce);
  // Scaled reference properties first, then the namespaces' proxies.
  script::TRuntimeImporter& runtime = ce.RuntimeImporter();
  runtime.PropertyHelperWanted = nullptr;
  runtime.OnPropertyHelper = [](script::TPropertyAccess& access) {
    RefCollItemsMarker().RescaleScaledProperty(access);
    if (access.UseDefault) GlobalScriptNamespaces().DispatchPropertyCall(access);
  };
}

// Gives each named data set a record type and a variable. Orders with one text field Name yields
// type TORDERS, "record RecCount: integer; Name: STRING; end;", and variable ORDERS. Member order
// follows field order, and PushDataSet and PullDataSet rely on it.
void TIFPSPDInterpretator::DeclareDataSets(script::TCompiler& compiler) {
  // Refilled with every declared data set on each compile; AfterCompile then removes those the
  // program does not use.
  FUsedNames.Clear();
  TPDDataSource* src = FReport ? FReport->DataSource() : nullptr;
  if (!src) return;
  src->Open();
  std::vector<TPDBand*> bands;
  TPDObject::ForEachChild(
      FReport,
      [&bands](TPDObject* o) {
        if (auto* b = dynamic_cast<TPDBand*>(o)) bands.push_back(b);
      },
      true);
  for (int i = 0; i < src->DataSetCount(); ++i) {
    TPDDataSet* source = src->DataSet(i);
    if (!source || source->InternalName().empty()) continue;
    const std::string internal = source->InternalName();
    // The name is resolved again as a script would resolve it, so the record takes its fields from
    // the data set that will later be pushed.
    TPDDataSet* ds = FindDataSet(internal);
    if (!ds) continue;
    std::string text = "record ";
    if (!HasRecCountField(*ds)) text += "RecCount: integer; ";
    auto declare = [&text](const TPDFieldDef& def) {
      const std::string type = FieldTypeName(def);
      if (!type.empty()) text += def.GetFieldName() + ": " + type + "; ";
    };
    for (int f = 0; f < ds->FieldCount(); ++f) declare(*ds->FieldDefs()->Items(f));
    // Calculated fields join the data set's fields; those it has already
    // (a second compile) are declared once.
    for (TPDBand* band : bands) {
      if (!ds->MatchesName(band->GetDataSetName())) continue;
      // Merge appends to the data set itself, so only the new tail is declared: with 5 fields
      // before and 7 after, these are indexes 5 and 6.
      const int before = ds->FieldCount();
      ds->FieldDefs()->Merge(*band->CalcFields());
      for (int f = before; f < ds->FieldCount(); ++f) declare(*ds->FieldDefs()->Items(f));
    }
    text += " end;";
    const std::string upper = UpperCase(internal);
    // A refused type leaves the data set without a variable and off the used list, so runs do not
    // copy it.
    if (!compiler.AddType("T" + upper, text)) continue;
    compiler.AddVariable(upper, "T" + upper);
    FUsedNames.Add(internal);
  }
}

void TIFPSPDInterpretator::AfterCompile() {
  // Keeps a data set only if its name followed by a dot occurs in the translated program. This is
  // a plain text match, so "MYORDERS." keeps Orders too, which costs only extra copying.
  const std::string text = UpperCase(FScript);
  // Runs backwards because Delete moves the later entries down.
  for (int i = FUsedNames.Count() - 1; i >= 0; --i)
    if (text.find(UpperCase(FUsedNames.Get(i)) + ".") == std::string::npos) FUsedNames.Delete(i);
}

void TIFPSPDInterpretator::Bind() {
  if (!FNeedsBinding) return;
  FNeedsBinding = false;
  if (script::TClassesPlugin* classes = script::FindClassesPlugin(*FEngine)) {
    if (FReport) {
      std::vector<TPDObject*> objects;
      CollectObjects(FReport, objects);
      // The variables receive plain pointers to the objects, so they hold only while the layout
      // stays the same; LayoutChanged makes binding due again.
      for (TPDObject* o : objects)
        if (!o->GetName().empty()) classes->SetVariantToClass(UpperCase(o->GetName()), o);
    }
  }
  GlobalScriptNamespaces().BindAtExecute(&PrintMaketsScriptExecutor(), *FEngine);
  if (THTTPNameSpace* http = HttpNameSpace()) http->BindAtExecute(*FEngine);
}

void TIFPSPDInterpretator::RunObjectScript(const std::string& name) {
  script::TExecutor& x = FEngine->Exec();
  const int32_t proc = x.FindProc(name + "Proc");
  // Not an error: an object with no script has no procedure in the program.
  if (proc < 0) return;
  for (int i = 0; i < FUsedNames.Count(); ++i) PushDataSet(FindDataSet(FUsedNames.Get(i)));
  std::vector<script::TRunParam> none;
  if (!x.RunProc(proc, none)) {
    const script::TRunError& e = x.Error();
    // The text names the procedure first, then the engine's message and its procedure and position
    // numbers, as in "Band1Proc: ... at 3.120".
    throw EPDLayoutError(Format("%s: %s at %d.%d", {name + "Proc", e.Text, e.Proc, e.Position}));
  }
}

void TIFPSPDInterpretator::PushDataSet(TPDDataSet* ds) {
  if (!ds || ds->InternalName().empty() || !FReport || FReport->GetStage() == stDesign) return;
  // Returns at once when the program is up to date; a push made outside a run gets a compiled
  // program to look the record up in.
  Compile();
  script::TExecutor& x = FEngine->Exec();
  const int32_t g = x.GlobalIndex(UpperCase(ds->InternalName()));
  if (g < 0 || x.GlobalKind(g) != TVarKind::Record) return;
  try {
    int32_t m = 0;
    if (!HasRecCountField(*ds)) {
      if (TValue* count = x.Member(g, 0)) StoreMember(*count, x.MemberKind(g, 0), VarType::Integer(ds->RecCount()));
      // Fields start behind the added RecCount: for fields A and B the members are 0 RecCount, 1
      // A, 2 B.
      m = 1;
    }
    const int32_t members = x.MemberCount(g);
    const int32_t cursor = ds->Cursor();
    // Member by member, field by field; a field of no kind has no member,
    // and members beyond the fields are emptied.
    for (int f = 0; f < ds->FieldCount() && m < members; ++f) {
      const TPDFieldDef& def = *ds->FieldDefs()->Items(f);
      // Skips the field without advancing m, as DeclareDataSets gave it no member. Advancing would
      // shift every later value by one member.
      if (FieldTypeName(def).empty()) continue;
      if (TValue* member = x.Member(g, m))
        StoreMember(*member, x.MemberKind(g, m), def.IsReference() ? ds->GetValue(cursor, f) : ds->GetCurrentValue(f));
      ++m;
    }
    for (; m < members; ++m)
      if (TValue* member = x.Member(g, m)) StoreMember(*member, x.MemberKind(g, m), EmptyValue());
  } catch (...) {
    // A task termination goes on from here and leaves the program as it is. After another
    // exception the executor is cleared, so the program is marked for a rebuild before the
    // original exception continues.
    RethrowIfTaskTerminate();
    FEngine->Exec().Clear();
    FNeedsCompile = true;
    throw;
  }
}

void TIFPSPDInterpretator::PullDataSet(TPDDataSet* ds) {
  // With no records there is no current row to write to.
  if (!ds || ds->RecCount() <= 0 || ds->InternalName().empty()) return;
  script::TExecutor& x = FEngine->Exec();
  const int32_t g = x.GlobalIndex(UpperCase(ds->InternalName()));
  if (g < 0 || x.GlobalKind(g) != TVarKind::Record) return;
  const int32_t members = x.MemberCount(g);
  // The added RecCount member is stepped over, so a script's assignment to it does not reach the
  // data set.
  int32_t m = HasRecCountField(*ds) ? 0 : 1;
  const int32_t cursor = ds->Cursor();
  for (int f = 0; f < ds->FieldCount() && m < members; ++f) {
    const TPDFieldDef& def = *ds->FieldDefs()->Items(f);
    if (FieldTypeName(def).empty()) continue;
    const TValue* member = x.Member(g, m);
    const TVarKind kind = x.MemberKind(g, m);
    // Advanced before the null test, so a missing member does not put the following fields out of
    // step.
    ++m;
    if (!member) continue;
    VarType v = ReadMember(*member, kind, def.IsReference() ? vtString : def.GetVarType());
    // Only values the script really changed are written, so untouched fields cause no
    // SetCurrentValue call.
    if (!ValuesEqual(v, ds->GetValue(cursor, f))) ds->SetCurrentValue(f, v);
  }
}

// Clears the result first, so a name the program lacks gives an empty value rather than the
// caller's old one.
void TIFPSPDInterpretator::GetVariableValue(const std::string& name, VarType& value) {
  value.Clear();
  script::TExecutor& x = FEngine->Exec();
  const int32_t g = x.GlobalIndex(UpperCase(name));
  if (g < 0) return;
  if (const TValue* v = x.Global(g)) value = ReadMember(*v, x.GlobalKind(g), vtNone);
}

// ---------------------------------------------------------------------------
// The executor and the module

bool Tqv7PrintMaketsScriptExecutor::AcceptsNamespace(TCommonScriptsNamespace* ns) {
  // Compares the exact class, so a namespace class derived from one of these two is not accepted,
  // nor is a null pointer.
  return ns && (ns->ClassType() == TSYSNameSpace::ClassInfo() || ns->ClassType() == TQV7NameSpace::ClassInfo());
}

Tqv7PrintMaketsScriptExecutor& PrintMaketsScriptExecutor() {
  if (!gExecutor) gExecutor = std::make_unique<Tqv7PrintMaketsScriptExecutor>();
  return *gExecutor;
}

std::string InitPDInterpModule() {
  // Called for its side effect: the lock is created and initialised at module start, before the
  // factory can hand out an interpreter.
  LayoutScriptLock();
  SetPDScripterFactory([](TPDReport* report) { return std::make_unique<TIFPSPDInterpretator>(report); });
  return "reports get the interpreter TIFPSPDInterpretator";
}

void DonePDInterpModule() {
  // The factory goes first, so no further interpreter is made through it once the executor is
  // freed.
  SetPDScripterFactory(nullptr);
  gExecutor.reset();
}

}  // namespace qv::printdoc

namespace qv {
QV_CLASS_IMPL(printdoc::TPDInterpretator)
QV_CLASS_IMPL(printdoc::TIFPSPDInterpretator)
QV_CLASS_IMPL(printdoc::Tqv7PrintMaketsScriptExecutor)
}  // namespace qv
