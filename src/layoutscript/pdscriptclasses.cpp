/*
 * Publishes the layout's object classes, collections and enumerations to layout scripts and
 * supplies the functions those scripts call. The classes are imported twice, once for the compiler
 * and once for the run, and both passes must describe the same members under the same names. The
 * script functions take no report: they reach it through one shared pointer, which a
 * TPDCurrentScriptReport has to set before the script starts. A typical call reads a report
 * variable or a reference path, converts the value and stores it in the call's result.
 */
#include "layoutscript/pdscriptclasses.h"

#include <cstdlib>

#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "printdoc/layout/pdlayout.h"
#include "printdoc/memo/pdmemo.h"
#include "script/classes/importer.h"
#include "script/namespaces.h"

namespace qv::printdoc {

using script::TNativeCall;
using script::TValue;

namespace {

// Shared by all script functions here and changed just by TPDCurrentScriptReport, which nests:
// each one remembers the pointer it replaced.
TPDReport* gCurrentReport = nullptr;

// The class imports of the namespaces serve the layout classes as well; this
// one is never registered, so no other script sees them.
class TPDLayoutClassesImport : public TCommonScriptsNamespace {
  QV_CLASS_INLINE(TPDLayoutClassesImport, TCommonScriptsNamespace)
};

// Created on first use and kept for the life of the process, so the compile pass and the run pass
// work through the same import object.
TPDLayoutClassesImport& Importer() {
  static TPDLayoutClassesImport* importer = new TPDLayoutClassesImport;
  return *importer;
}

// A null object fails the cast too, so callers get either a usable pointer or an exception and
// need no check of their own.
template <class T>
T* As(TObject* obj) {
  auto* t = dynamic_cast<T*>(obj);
  if (!t) throw Exception("Invalid class typecast");
  return t;
}

// Host objects travel through script values as TObject*, so the pointer is read back as that type
// before the cast down to T. The casts to TObject* where results are stored are the other half of
// this rule.
template <class T>
T* Self(TNativeCall& c) {
  return As<T>(static_cast<TObject*>(c.Self));
}

// Valid indexes run from 0 to Count() - 1. With three items, 2 gives the last one and 3 raises
// "List index out of bounds (3)"; a call without an index is treated as -1 and raises as well.
TObject* ItemAt(TCollection* c, const std::vector<TValue>& idx) {
  int64_t i = idx.empty() ? -1 : idx[0].I;
  if (i < 0 || i >= c->Count()) throw EConvertError("List index out of bounds (" + std::to_string(i) + ")");
  return c->Items(static_cast<int>(i));
}

// Turns a missing report into an exception, so a script function called outside a run stops here
// instead of using a null pointer.
TPDReport& Current() {
  TPDReport* report = CurrentScriptReport();
  if (!report) throw Exception("No layout script runs");
  return *report;
}

// The lookup is tied to the running report, so the same name can give different values in nested
// runs of different reports.
VarType Variable(const std::string& name) {
  VarType v;
  GetVariable(Current(), name, v);
  return v;
}

// A value that can't be converted counts as 0 and the script goes on. Just EConvertError is
// handled; other exceptions pass through.
int64_t AsInteger(const VarType& v) {
  try {
    return ValueToInt64(v);
  } catch (const EConvertError&) {
    return 0;
  }
}

// An empty value is answered with 0 before the conversion is tried; a failed conversion ends in 0
// as well.
double AsDateTime(const VarType& v) {
  if (v.Kind == vtNone) return 0;
  try {
    return ValueToDateTime(v);
  } catch (const EConvertError&) {
    return 0;
  }
}

// The text of a reference-attribute path: "Data set.path", or a path of
// the data set the script works on.
std::string AttrText(const std::string& path) {
  TPDReport& report = Current();
  // Reference paths need a scripter that offers TPDScriptDataAccess. Without it the script gets
  // the text "Error!", not an exception.
  auto* interp = dynamic_cast<TPDScriptDataAccess*>(report.Scripter());
  if (!interp) return "Error!";
  size_t dot = path.find('.');
  // The part before the first dot is tried as a data set name, trimmed for the search, while the
  // path itself is passed on whole. If no data set has that name, the dot belongs to the path and
  // the current data set is used.
  if (dot != std::string::npos) {
    if (TPDDataSet* ds = interp->FindDataSet(Trim(path.substr(0, dot)))) return ds->GetReferencePathText(path);
  }
  TPDDataSet* ds = report.CurrentDataSet;
  if (!ds) return "Error!";
  // The current data set's name is put in front: with a current data set "Orders", the path
  // "Client.Name" is read as "Orders.Client.Name", provided no data set is called "Client".
  return ds->GetReferencePathText(ds->InternalName() + "." + path);
}

// Trimmed first, so blanks around a number do no harm; text that fails to convert gives 0 through
// AsInteger.
int64_t TextAsInteger(const std::string& text) {
  VarType v;
  v.SetText(Trim(text));
  return AsInteger(v);
}

double TextAsDateTime(const std::string& text) {
  VarType v;
  v.SetText(Trim(text));
  return AsDateTime(v);
}

// Has no catch of its own, unlike the integer and date conversions: an EConvertError raised by
// ValueToFrac would reach the caller.
int64_t TextAsFrac(const std::string& text) {
  VarType v;
  v.SetText(Trim(text));
  return ValueToFrac(v);
}

// The data set of the running band, for Append and Post.
TPDDataSet* RunningDataSet(TPDReport& report) { return report.RunningBand ? report.RunningBand->DataSet() : nullptr; }

}  // namespace

TPDReport* CurrentScriptReport() { return gCurrentReport; }
// If report A runs a script that starts report B, the inner object saves A, makes B current and
// puts A back when it is destroyed, also when an exception unwinds the run. Such objects must
// therefore end in the reverse order of their creation.
TPDCurrentScriptReport::TPDCurrentScriptReport(TPDReport* report) : FSaved(gCurrentReport) { gCurrentReport = report; }
TPDCurrentScriptReport::~TPDCurrentScriptReport() { gCurrentReport = FSaved; }

// ---------------------------------------------------------------------------
// Classes

void ImportLayoutClassesAtCompile(script::TCompileTimeImporter& importer) {
  // The position of a name in the list is its ordinal in the script, so the order is part of the
  // contract with the host.
  importer.AddType("TAlignment", "(taLeftJustify, taRightJustify, taCenter)");
  // The memos' own name of the alignment.
  importer.AddType(QvEnumTypeInfo(static_cast<TPDAlignment*>(nullptr))->Name, "TAlignment");
  TCommonScriptsNamespace::DeclareEnumType(importer, *QvEnumTypeInfo(static_cast<TPDBandType*>(nullptr)));
  // VARTYPE passes FKind as a plain ordinal, so these names must stay in the order of the C++
  // TVarType.
  importer.AddType("TVarType", "(vtNone, vtString, vtInteger, vtFloat, vtBoolean, vtFrac, vtDateTime)");
  TCommonScriptsNamespace::DeclareEnumType(importer, *QvEnumTypeInfo(static_cast<TReportStage*>(nullptr)));

  TPDLayoutClassesImport& ns = Importer();
  script::THostClass* cls = nullptr;
  // The run pass goes through the same list of classes; a class added here has to be added there
  // too.
  for (TClass c : {TBandSection::ClassInfo(), TPDObject::ClassInfo(), TPDContainer::ClassInfo(),
                   TPDBand::ClassInfo(), TPDReportParam::ClassInfo(), TPDDocument::ClassInfo(),
                   TPDReport::ClassInfo()})
    ns.ImportClassAtCompile(importer, c, cls, script::kAccessReadWrite);
  // The import hands the class back in cls, and the members that need their own code are declared
  // on it just when the import returns true.
  if (ns.ImportClassAtCompile(importer, TPDMemo::ClassInfo(), cls, script::kAccessReadWrite))
    importer.RegisterProperty(cls, "TEXT", "string", script::kAccessReadWrite);
  if (ns.ImportClassAtCompile(importer, TPDVariable::ClassInfo(), cls, script::kAccessReadWrite))
    importer.RegisterProperty(cls, "VARTYPE", "TVarType", script::kAccessReadWrite);
  if (ns.ImportClassAtCompile(importer, TPDVariables::ClassInfo(), cls, script::kAccessReadWrite)) {
    importer.RegisterMethod(cls, "function IndexOf(const aName: string): integer;");
    importer.RegisterMethod(cls, "function Add(const aName: string): TPDVariable;");
    // The type string names the item type and then the index type. The property is read-only here,
    // which matches the null setter given at run time.
    importer.RegisterProperty(cls, "ITEMS", "TPDVariable integer", script::kAccessRead);
  }
  if (ns.ImportClassAtCompile(importer, TPDReportParams::ClassInfo(), cls, script::kAccessReadWrite)) {
    importer.RegisterMethod(cls, "function IndexOf(const aName: string): integer;");
    importer.RegisterMethod(cls, "function Add(const aName: string): TPDReportParam;");
    importer.RegisterMethod(cls, "function Find(const aName: string): TPDReportParam;");
    importer.RegisterProperty(cls, "ITEMS", "TPDReportParam integer", script::kAccessRead);
    importer.RegisterProperty(cls, "FILTER", "string", script::kAccessReadWrite);
  }
}

// Attaches the code to what the compile pass declared. Members are matched by name, here in
// capitals, so a new one needs an entry in both functions.
void ImportLayoutClassesAtRuntime(script::TRuntimeImporter& importer) {
  TPDLayoutClassesImport& ns = Importer();
  script::TRuntimeClass* cls = nullptr;
  for (TClass c : {TBandSection::ClassInfo(), TPDObject::ClassInfo(), TPDContainer::ClassInfo(),
                   TPDBand::ClassInfo(), TPDReportParam::ClassInfo(), TPDDocument::ClassInfo(),
                   TPDReport::ClassInfo()})
    ns.ImportClassAtRuntime(importer, c, cls);
  if (ns.ImportClassAtRuntime(importer, TPDMemo::ClassInfo(), cls) && cls)
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) { out.SetText(MemoText(*As<TPDMemo>(o))); },
        [](TObject* o, const std::vector<TValue>&, const TValue& v) {
          // The memo prints what the script wrote instead of its content.
          TPDMemo* memo = As<TPDMemo>(o);
          memo->Lines()->SetText(v.Text());
          memo->SetLinesFilled(true);
        },
        "TEXT");
  if (ns.ImportClassAtRuntime(importer, TPDVariable::ClassInfo(), cls) && cls)
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) { out.I = As<TPDVariable>(o)->FKind; },
        [](TObject* o, const std::vector<TValue>&, const TValue& v) {
          // The script value is a bare ordinal, so it is checked against the first and last kind
          // before it becomes a TVarType. Setting the kind changes FKind alone; the variable's
          // value is not converted here.
          if (v.I < vtNone || v.I > vtDateTime) throw EConvertError("Invalid variable kind " + std::to_string(v.I));
          As<TPDVariable>(o)->FKind = static_cast<TVarType>(v.I);
        },
        "VARTYPE");
  if (ns.ImportClassAtRuntime(importer, TPDVariables::ClassInfo(), cls) && cls) {
    cls->RegisterMethod([](TNativeCall& c) { c.Result.I = Self<TPDVariables>(c)->IndexOf(c.Str(0)); }, "INDEXOF");
    // A variable added by a script starts with the kind vtNone; the script sets VarType
    // afterwards.
    cls->RegisterMethod(
        [](TNativeCall& c) { c.Result.P = static_cast<TObject*>(Self<TPDVariables>(c)->Add(c.Str(0), vtNone)); },
        "ADD");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>& idx, TValue& out) { out.P = ItemAt(As<TPDVariables>(o), idx); },
        nullptr, "ITEMS");
  }
  if (ns.ImportClassAtRuntime(importer, TPDReportParams::ClassInfo(), cls) && cls) {
    cls->RegisterMethod([](TNativeCall& c) { c.Result.I = Self<TPDReportParams>(c)->IndexOf(c.Str(0)); },
                        "INDEXOF");
    // The collection's Add takes no name, so the script's argument is stored as the field name
    // once the parameter exists.
    cls->RegisterMethod(
        [](TNativeCall& c) {
          TPDReportParam* p = Self<TPDReportParams>(c)->Add();
          p->FFieldName = c.Str(0);
          c.Result.P = static_cast<TObject*>(p);
        },
        "ADD");
    cls->RegisterMethod(
        [](TNativeCall& c) { c.Result.P = static_cast<TObject*>(Self<TPDReportParams>(c)->Find(c.Str(0))); },
        "FIND");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>& idx, TValue& out) { out.P = ItemAt(As<TPDReportParams>(o), idx); },
        nullptr, "ITEMS");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) { out.SetText(As<TPDReportParams>(o)->Filter()); },
        [](TObject* o, const std::vector<TValue>&, const TValue& v) { As<TPDReportParams>(o)->SetFilter(v.Text()); },
        "FILTER");
  }
}

// ---------------------------------------------------------------------------
// Functions

void DeclareLayoutScriptFunctions(script::TCompilerExecutor& ce) {
  // The result field follows the declared type: text goes through SetText, integers, booleans and
  // enumerations into I, dates into F. The named functions are shortcuts: CatName() reads what
  // sVariable('CatName') reads.
  ce.AddFunction("function CatName(): string;",
                 [](TNativeCall& c) { c.Result.SetText(ValueToText(Variable("CatName"))); });
  ce.AddFunction("function CatValue(): string;",
                 [](TNativeCall& c) { c.Result.SetText(ValueToText(Variable("CatValue"))); });
  // The 64-bit value is cut to 32 bits, the size of the script's integer.
  ce.AddFunction("function RecNo(): integer;",
                 [](TNativeCall& c) { c.Result.I = int32_t(AsInteger(Variable("RecNo"))); });
  ce.AddFunction("function RecCount(): integer;",
                 [](TNativeCall& c) { c.Result.I = int32_t(AsInteger(Variable("RecCount"))); });
  ce.AddFunction("function RET(): string;", [](TNativeCall& c) { c.Result.SetText("\r\n"); });
  // Pages are counted from 0 in the report and from 1 for the script, so the first page gives 1.
  ce.AddFunction("function PageNo(): integer;", [](TNativeCall& c) { c.Result.I = Current().PageNo() + 1; });
  // Works on the data set of the running band and does nothing without one. The row is appended
  // first and the data set pushed to the interpreter after that, so the interpreter meets the new
  // row; Post pulls the same data set back.
  ce.AddFunction("procedure Append();", [](TNativeCall&) {
    TPDReport& report = Current();
    TPDDataSet* ds = RunningDataSet(report);
    if (!ds) return;
    ds->Append();
    if (auto* interp = dynamic_cast<TPDScriptDataAccess*>(report.Scripter())) interp->PushDataSet(ds);
  });
  ce.AddFunction("procedure Post();", [](TNativeCall&) {
    TPDReport& report = Current();
    TPDDataSet* ds = RunningDataSet(report);
    if (!ds) return;
    if (auto* interp = dynamic_cast<TPDScriptDataAccess*>(report.Scripter())) interp->PullDataSet(ds);
  });
  ce.AddFunction("function sAttrValue(const AttrName: string): string;",
                 [](TNativeCall& c) { c.Result.SetText(AttrText(c.Str(0))); });
  ce.AddFunction("function iAttrValue(const AttrName: string): integer;",
                 [](TNativeCall& c) { c.Result.I = int32_t(TextAsInteger(AttrText(c.Str(0)))); });
  ce.AddFunction("function dAttrValue(const AttrName: string): TDateTime;",
                 [](TNativeCall& c) { c.Result.F = TextAsDateTime(AttrText(c.Str(0))); });
  ce.AddFunction("function fAttrValue(const AttrName: string): double;",
                 [](TNativeCall& c) { c.Result.I = TextAsFrac(AttrText(c.Str(0))); });
  // Just the low byte decides: 1 gives true, while 256 has an empty low byte and gives false.
  // bVariable follows the same rule.
  ce.AddFunction("function bAttrValue(const AttrName: string): boolean;",
                 [](TNativeCall& c) { c.Result.I = (int32_t(TextAsInteger(AttrText(c.Str(0)))) & 0xFF) != 0; });
  ce.AddFunction("function Stage(): TReportStage;", [](TNativeCall& c) { c.Result.I = Current().GetStage(); });
  ce.AddFunction("function CurShiftNum(): integer;",
                 [](TNativeCall& c) { c.Result.I = int32_t(AsInteger(Variable("CurShiftNum"))); });
  ce.AddFunction("function CurShiftDate(): TDateTime;",
                 [](TNativeCall& c) { c.Result.F = AsDateTime(Variable("CurShiftDate")); });
  ce.AddFunction("function CurCashShiftNum(): integer;",
                 [](TNativeCall& c) { c.Result.I = int32_t(AsInteger(Variable("CurCashShiftNum"))); });
  ce.AddFunction("function MaketName(): string;",
                 [](TNativeCall& c) { c.Result.SetText(ValueToText(Variable("MaketName"))); });
  ce.AddFunction("function MaketComment(): string;",
                 [](TNativeCall& c) { c.Result.SetText(ValueToText(Variable("MaketComment"))); });
  ce.AddFunction("function sVariable(const VariableName: string): string;",
                 [](TNativeCall& c) { c.Result.SetText(ValueToText(Variable(c.Str(0)))); });
  ce.AddFunction("function iVariable(const VariableName: string): integer;",
                 [](TNativeCall& c) { c.Result.I = int32_t(AsInteger(Variable(c.Str(0)))); });
  ce.AddFunction("function dVariable(const VariableName: string): TDateTime;",
                 [](TNativeCall& c) { c.Result.F = AsDateTime(Variable(c.Str(0))); });
  ce.AddFunction("function fVariable(const VariableName: string): double;",
                 [](TNativeCall& c) { c.Result.I = ValueToFrac(Variable(c.Str(0))); });
  ce.AddFunction("function bVariable(const VariableName: string): boolean;",
                 [](TNativeCall& c) { c.Result.I = (int32_t(AsInteger(Variable(c.Str(0)))) & 0xFF) != 0; });
}

}  // namespace qv::printdoc
