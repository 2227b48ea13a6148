/*
 * Declares the global functions, constants and one record type that scripts use without naming a
 * namespace object, together with the native helpers behind them. Most helpers start from the
 * current cash state or the current restaurant and answer 0 or empty text when there is none.
 * DeclareCashScriptFunctions adds the whole set to a compiler once, using a marker type to
 * recognise a repeated call. The handle table for script variables is process-wide and has its own
 * lock.
 */
#include "shell/cashfuncs.h"

#include <bit>
#include <unordered_map>

#include "base/lang/langconv.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "base/text/qvutils.h"
#include "base/text/varrecut.h"
#include "catalogue/devicedataquery.h"
#include "catalogue/employees.h"
#include "orders/cashstate.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refindex.h"
#include "refs/model/referent.h"
#include "refs/values/refnos.h"
#include "script/classes/importer.h"
#include "script/refclasses.h"
#include "script/sysns.h"
#include "shell/kernelbind.h"
#include "shell/shellsvc.h"

namespace qv {

using script::TNativeCall;

namespace {

// The prefix of restaurant codes and the time a waiter's notice stays valid.
constexpr int32_t kParamRestaurantCodePrefix = 108;
constexpr int32_t kParamWaiterMessageTime = 128;
// What the cash server's notice call takes as its last argument.
constexpr int32_t kWaiterMessageKind = 7;
constexpr char kWaiterNotifyCall[] = "RPCWaiterNotifyMessage";

TObject* ObjectArg(TNativeCall& c, size_t i) { return static_cast<TObject*>(c.Obj(i)); }

TEmployee* EmployeeOfCard(const std::string& code) {
  // A script waits no longer for the reference server than any long call.
  return FindEmployeeByCardCode(code, LongTimeout());
}

// Gives empty text when there is no current restaurant; alt chooses the alternative name.
std::string RestaurantName(bool alt) {
  TReferentItem* r = GetCurrentRestaurant();
  if (!r) return std::string();
  std::string name;
  if (alt)
    r->GetAltName(name);
  else
    r->GetName(name);
  return name;
}

// The local time formats of the host with its time separator.
std::string TimeForm(bool seconds) {
  // With ":" as separator the forms are "hh:nn" and "hh:nn:ss". Minutes are "nn" because "mm"
  // means the month in these formats.
  const std::string sep(1, DateSettings().TimeSeparator);
  return seconds ? "hh" + sep + "nn" + sep + "ss" : "hh" + sep + "nn";
}

// The host's settings are copied in as constants, so a script keeps the values that held when it
// was declared. The long date form is fixed and does not follow the host.
void DeclareLocaleConstants(script::TCompiler& compiler) {
  using script::TConstValue;
  compiler.AddConstant("DecimalSeparator", "Char", TConstValue::Text(std::string(1, FormatSettings().DecimalSeparator)));
  compiler.AddConstant("ThousandSeparator", "Char",
                       TConstValue::Text(std::string(1, FormatSettings().ThousandSeparator)));
  compiler.AddConstant("DateSeparator", "Char", TConstValue::Text(std::string(1, DateSettings().DateSeparator)));
  compiler.AddConstant("TimeSeparator", "Char", TConstValue::Text(std::string(1, DateSettings().TimeSeparator)));
  compiler.AddConstant("ShortDateFormat", "string", TConstValue::Text(DateSettings().ShortDateFormat));
  compiler.AddConstant("LongDateFormat", "string", TConstValue::Text("d mmmm yyyy"));
  compiler.AddConstant("ShortTimeFormat", "string", TConstValue::Text(TimeForm(false)));
  compiler.AddConstant("LongTimeFormat", "string", TConstValue::Text(TimeForm(true)));
}

int32_t EmployeeHasSomeThing(int32_t employeeIdent, int32_t typeId, int32_t typeNo) {
  TEmployee* employee = FindEmployee(employeeIdent);
  TRole* role = employee ? employee->GetRole() : nullptr;
  // An unknown employee and one without a role both answer 0.
  if (!role) return 0;
  if (typeId != 0) return 1;
  // Only the low byte counts, in line with the BYTE parameter of the script function: 261 would be
  // tested as 5.
  return role->GetOpRights()->Contains(typeNo & 0xFF) ? 1 : 0;
}

}  // namespace

// ---- the shift and the restaurant ------------------------------------------------------

int32_t GetCurShiftNum() {
  TCashState* state = GetCurrentCashState();
  return state ? state->GetCurrentCommonShift() : 0;
}

double GetCurShiftDateDays() {
  TCashState* state = GetCurrentCashState();
  return state ? static_cast<double>(state->GetCurrentShiftDate()) : 0;
}

// The same date as GetCurShiftDateDays, turned from days into milliseconds.
int64_t GetCurShiftDate() { return DateTimeToMs(GetCurShiftDateDays()); }

int32_t GetCurCashShiftNum() {
  TCashState* state = GetCurrentCashState();
  return state ? state->GetCashShiftNum() : 0;
}

int32_t CashRestaurantCode() {
  TReferentItem* r = GetCurrentRestaurant();
  if (!r) return 0;
  TCashState* state = GetCurrentCashState();
  // The prefix sits above the last four digits: prefix 3 and restaurant code 25 give 30025.
  // Without a cash state the plain code is returned.
  const int64_t prefix = state ? state->GetParamValue(kParamRestaurantCodePrefix) : 0;
  return static_cast<int32_t>(r->GetCode() + 10000 * prefix);
}

// ---- the waiter's notice ---------------------------------------------------------------

void SendWaiterMessage(int32_t waiterCode, const std::string& text, double validUntil) {
  // The script names the waiter by code, while the message needs the ident. An unknown code ends
  // the call quietly, with nothing sent.
  TReferentItem* waiter = FindItemByCodeInRef(kRefEmployees, waiterCode, false);
  if (!waiter) return;
  TCashState* state = GetCurrentCashState();
  int64_t validity = 0;
  // A value with all bits set stands for "no time given". As a double it is a NaN, which equals
  // nothing, not even itself, so the bits are compared instead. The notice is then valid from now
  // for the span set for this waiter; without a cash state the span is 0.
  if (std::bit_cast<uint64_t>(validUntil) == ~uint64_t(0)) {
    const double span = state ? state->GetParamTimeForEmployee(kParamWaiterMessageTime, waiter->GetIdent()) : 0;
    validity = DateTimeToMs(platform::Clock().Now() + span);
  } else {
    validity = DateTimeToMs(validUntil);
  }
  // Without a cash state the notice goes out with sender 0.
  int32_t sender = state ? state->GetEmployeeID() : 0;
  int32_t waiterIdent = waiter->GetIdent();
  // The text and the validity are passed by address, so these locals must outlive the remote call
  // below.
  std::string message = text;
  int32_t kind = kWaiterMessageKind;
  TArrayOfConst args;
  // The remote call takes its arguments by position: sender, waiter, text, validity, kind.
  args.Append(VarRecInt(sender));
  args.Append(VarRecInt(waiterIdent));
  args.Append(VarRecAnsiString(&message));
  args.Append(VarRecInt64(&validity));
  args.Append(VarRecInt(kind));
  TArrayOfConst results;
  RPCExecVarRec(CashServerName(), kWaiterNotifyCall, args, nullptr, 0, results);
}

// ---- handles of script variables -------------------------------------------------------

namespace {
platform::TMutex gVariableLock;
// Keyed by the variable's address alone, so the type of the variable plays no part.
std::unordered_map<const void*, int32_t> gVariableHandles GUARDED_BY(gVariableLock);
int32_t gLastVariableHandle GUARDED_BY(gVariableLock) = 0;
}  // namespace

// Gives each address a number of its own, counted from 1. The first variable gets 1, a second gets
// 2, and asking for the first again gives 1. The lock covers both the look-up and the count, so
// two threads cannot hand out the same new number.
int32_t ScriptVariableHandle(const void* variable) {
  platform::TLockGuard guard(gVariableLock);
  auto [it, added] = gVariableHandles.try_emplace(variable, 0);
  // A fresh entry holds 0 only until this line, still under the lock.
  if (added) it->second = ++gLastVariableHandle;
  return it->second;
}

// ---- the declarations ------------------------------------------------------------------

void DeclareCashScriptFunctions(script::TCompilerExecutor& ce) {
  script::TCompiler& compiler = ce.Compiler();
  // The reference-class marker's type name says the set is declared.
  const std::string marker = UpperCase(TRefCollItemsMarker::ClassInfo()->ClassName());
  // A second call for the same compiler adds nothing, so no name is declared twice.
  if (compiler.FindType(marker)) return;
  DeclareLocaleConstants(compiler);
  // Has to come before the functions, because the heading of doPlovisTransaction names this type.
  compiler.AddType("TSimpleTransactionInfo",
                   "record InterfaceCode: integer; AccountIdent: int64; CardCode: string; Kind: byte; Sum: int64; "
                   "QVDate: integer; QVUnit: integer; QVCheck: integer; OpResult: integer; end;");

  ce.AddFunction("function StrParam(ParamName: string): string;", [](TNativeCall& c) {
    const std::string name = c.Str(0);
    // The restaurant's names are not cash parameters. They are answered before the state is asked
    // for, so they work without one; the comparison ignores case.
    if (SameText(name, "RestaurantName") || SameText(name, "AltRestaurantName")) {
      c.Result.SetText(RestaurantName(SameText(name, "AltRestaurantName")));
      return;
    }
    TCashState* state = GetCurrentCashState();
    // Other names are looked up in the state, in the alternative language when the station uses
    // it.
    c.Result.SetText(state ? state->GetParamTextByName(name, state->IsAltLanguage()) : std::string());
  });
  ce.AddFunction("function IntParam(ParamName: string): integer;", [](TNativeCall& c) {
    const std::string name = c.Str(0);
    // Computed, not looked up, so the script gets the code with its prefix, as from
    // RestaurantCode().
    if (SameText(name, "RestaurantCode")) {
      c.Result.I = CashRestaurantCode();
      return;
    }
    TCashState* state = GetCurrentCashState();
    c.Result.I = state ? static_cast<int32_t>(state->GetParamByName(name)) : 0;
  });
  ce.AddFunction("function BoolParam(ParamName: string): boolean;", [](TNativeCall& c) {
    TCashState* state = GetCurrentCashState();
    c.Result.I = state && state->HasParamByName(c.Str(0)) ? 1 : 0;
  });
  ce.AddFunction("function MenuItemBarcode(BarCode: string): boolean;", [](TNativeCall& c) {
    // The look-up fills both locals, but the script learns only whether the barcode was found.
    std::string output;
    int32_t ident = 0;
    c.Result.I = DeviceDataLookUpAfter(c.Str(0), output, ident) ? 1 : 0;
  });
  ce.AddFunction("function EmployeeCardCode(CardCode: string): boolean;",
                 [](TNativeCall& c) { c.Result.I = EmployeeOfCard(c.Str(0)) ? 1 : 0; });
  ce.AddFunction("function FindEmployee(CardCode: string): integer;", [](TNativeCall& c) {
    // The same card search as EmployeeCardCode, but it answers the employee's ident, or 0 when no
    // one has the card.
    TEmployee* e = EmployeeOfCard(c.Str(0));
    c.Result.I = e ? e->GetIdent() : 0;
  });
  ce.AddFunction("procedure WaiterMessage(MsgWaiter: integer; MsgText: string; ValidUntil: TDateTime);",
                 [](TNativeCall& c) {
                   // The time is taken directly as a double, so the all-bits-set value reaches
                   // SendWaiterMessage unchanged.
                   SendWaiterMessage(static_cast<int32_t>(c.Int(0)), c.Str(1), c.Args[2]->F);
                 });
  ce.AddFunction("function Utf8ToAnsi(str: string): string);",
                 [](TNativeCall& c) { c.Result.SetText(Utf8ToCharset(c.Str(0), false)); });
  ce.AddFunction("function AnsiToUtf8(str: string): string);",
                 [](TNativeCall& c) { c.Result.SetText(CharsetToUtf8(c.Str(0), false)); });
  ce.AddFunction("function RestaurantCode(): integer;", [](TNativeCall& c) { c.Result.I = CashRestaurantCode(); });
  ce.AddFunction("function CurShiftNum(): integer;", [](TNativeCall& c) { c.Result.I = GetCurShiftNum(); });
  // A script's TDateTime is a floating-point count of days, hence the form in days and not the one
  // in milliseconds.
  ce.AddFunction("function CurShiftDate(): TDateTime;", [](TNativeCall& c) { c.Result.F = GetCurShiftDateDays(); });
  ce.AddFunction("function CurCashShiftNum(): integer;", [](TNativeCall& c) { c.Result.I = GetCurCashShiftNum(); });
  ce.AddFunction("function ThisStation(): string;", [](TNativeCall& c) {
    TCashState* state = GetCurrentCashState();
    // The text stays empty when either the state or its station is missing.
    TReferentItem* station = state ? state->GetStation() : nullptr;
    std::string name;
    if (station) station->GetName(name);
    c.Result.SetText(name);
  });
  ce.AddFunction("function getItemBySIFRNum(ColName: string; ASIFR: Integer): TReferentItem;", [](TNativeCall& c) {
    // A failed search becomes nil for the script instead of an error, except that a request to end
    // the task is passed on.
    try {
      c.Result.P = FindReferentItemByCollName(c.Str(0), static_cast<int32_t>(c.Int(1)), false);
    } catch (const std::exception&) {
      RethrowIfTaskTerminate();
      c.Result.P = nullptr;
    }
  });
  ce.AddFunction("function getItemByCodeNum(ColName: string; ACode: Integer): TCustomNamedClassifierItem;",
                 [](TNativeCall& c) {
                   // Exceptions are not caught here, unlike in getItemBySIFRNum, so they leave
                   // this function.
                   c.Result.P = FindItemByCodeInRefNamed(c.Str(0), static_cast<int32_t>(c.Int(1)), false);
                 });
  ce.AddFunction("function ObjectInheritsFrom(PersistentObject: TObject; PersistentClassName: string): boolean;",
                 [](TNativeCall& c) {
                   c.Result.I = ObjectInheritsFrom(ObjectArg(c, 0), c.Str(1)) ? 1 : 0;
                 });
  // A var parameter arrives as the variable itself, so its address is the key. The three SaveVar
  // functions differ only in the type they accept; each returns the same handle whenever it is
  // given the same variable again.
  ce.AddFunction("function SaveVarInt(var Value: integer): integer;",
                 [](TNativeCall& c) { c.Result.I = ScriptVariableHandle(c.Args[0]); });
  ce.AddFunction("function SaveVarObj(var Value: TObject): integer;",
                 [](TNativeCall& c) { c.Result.I = ScriptVariableHandle(c.Args[0]); });
  ce.AddFunction("function SaveVarStr(var Value: string): integer;",
                 [](TNativeCall& c) { c.Result.I = ScriptVariableHandle(c.Args[0]); });
  ce.AddFunction("function getClassName(Obj: TObject): string;", [](TNativeCall& c) {
    TObject* obj = ObjectArg(c, 0);
    // Nil gives empty text instead of an error.
    c.Result.SetText(obj ? obj->ClassName() : std::string());
  });
  // What this system has no counterpart of: declared so that stored scripts
  // compile, without effect.
  ce.AddFunction("function PerformOperation(Operation, Parameter: integer): integer;",
                 [](TNativeCall& c) { c.Result.I = 0; });
  ce.AddFunction("function  getCurrentCheckObject: TObject;", [](TNativeCall& c) { c.Result.P = nullptr; });
  ce.AddFunction("procedure doPlovisTransaction(var TransactionInfo: TSimpleTransactionInfo);",
                 [](TNativeCall&) {});
  ce.AddFunction("function  getCheckObjectsCount: integer;", [](TNativeCall& c) { c.Result.I = -1; });
  ce.AddFunction("function  getCurrentCardCode: string;", [](TNativeCall& c) { c.Result.SetText(""); });
  ce.AddFunction("function  EmployeeHasSomeThing(const RoleID, TypeID: integer; const TypeNo: BYTE): integer;",
                 [](TNativeCall& c) {
                   c.Result.I = EmployeeHasSomeThing(static_cast<int32_t>(c.Int(0)), static_cast<int32_t>(c.Int(1)),
                                                     static_cast<int32_t>(c.Int(2)));
                 });

  // Added after the functions, so if one of the declarations raises, the set is not marked as
  // complete.
  compiler.AddType(marker, "integer");
  InstallReferencePropertyHook(ce);
}

}  // namespace qv
