/*
 * Exposes the order model to scripts as the global QVCHECK and runs the scripted usage rules.
 * CompileTimeImport declares classes and members to the script compiler, and RuntimeImport
 * supplies the handlers under upper-case names, so a change to one usually needs a change to the
 * other. The namespace object and the two rule executors live in file-level pointers that
 * InitCheckScriptModule fills and DoneCheckScriptModule clears. The hooks installed in between
 * lead the cash state into ExecuteRule and point the namespace at the state whose rule is running;
 * that state is tried first when the current order or an order's sessions are looked up.
 */
#include "shell/checkns.h"
#include "shell/checknamespace.h"

#include <cstdio>
#include <string>

#include "base/errors/coded.h"
#include "base/object/textutils.h"
#include "catalogue/customprops.h"
#include "catalogue/salerefs.h"
#include "orders/cashstate.h"
#include "orders/check.h"
#include "orders/checkrecs.h"
#include "orders/dishes.h"
#include "orders/paylines.h"
#include "orders/tasksetters.h"
#include "orders/order.h"
#include "orders/orderprops.h"
#include "orders/sessions.h"
#include "orders/usage.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"
#include "script/refclasses.h"
#include "script/scripttypes.h"
#include "shell/qv7namespace.h"

namespace qv {

using script::kAccessRead;
using script::TNativeCall;
using script::TValue;

namespace {


// Sole owner of the namespace, of which the script registry is handed the raw pointer.
// SessionsOfOrder and the PointCheckNamespace hook test it for null before use.
std::unique_ptr<TCheckNameSpace> gCheck;

TQV7IFPSInterface* Bridge() { return QV7IFPSInterface(); }

// Null stands both for no interface and for an interface without an order; the callers treat the
// two alike.
TOrder* InterfaceOrder() {
  TQV7IFPSInterface* b = Bridge();
  return b ? b->GetInterfaceOrder() : nullptr;
}

// The void pointer must have been stored as a TObject*, because static_cast from void* adjusts
// nothing. That is why the handlers below convert objects to TObject* before putting them into a
// result. A null pointer or an object of another class gives null.
template <class T>
T* As(void* p) {
  return dynamic_cast<T*>(static_cast<TObject*>(p));
}

// The declarations of the namespace's methods, in the order scripts know them.
const char* const kCheckMethods[] = {
    "procedure CreateCheckItemByReferenceCode(RefCol: integer; const Code: string);",
    "procedure CreateCheckItem(RefCol: integer; const Code, Param: string);",
    "procedure DeleteCheckItem(CheckItem: TCheckItem);",
    "function CheckItemCount(List: TObject): integer;",
    "function CheckItemByNumber(List: TObject; num:integer): TCheckItem;",
    "function GetDishSoldQuantity(const Sifr: integer): double;",
    "function GetDishQuantityWithPlovis(const DishSifr: integer; IntfID: integer; const CardCode: string): double;",
    "function GetDiscountCount(const Sifr: integer; IntfID: integer; const CardCode: string): integer;",
    "function GetNonZeroDiscountCount(const Sifr: integer; IntfID: integer; const CardCode: string): integer;",
    "function GetOperationCount(const oper: integer): integer;",
    "procedure UpdateVisitComment(const PersistentComment, NonpersistentComment: string);",
    "procedure UpdateOrderProps(Props: TVisitOrderInfo);",
    ("function CreatePayLine(ACurrencyCode: Integer; newOriginalSum: double; APayExtraInfoObj: TPayExtraInfoObj): "
     "TPayLine;"),
    "procedure ChangePaymentIntentCorrection(CheckItem: TPrintCheckItem);",
};

// An order keeps no session list of its own: its sessions are those the
// calculator works on, when they are this order's, of the state running a
// rule, else of the station's state.
TOrderSessions* SessionsOfOrder(TOrder* order) {
  if (!order) return nullptr;
  // Either candidate may be null. A state working on another order is passed over instead of
  // returned, so a caller never gets the sessions of a different order, only null.
  for (TCashState* state : {gCheck ? gCheck->RuleRunState() : nullptr, GetCurrentCashState()}) {
    TOrderSessions* sessions = state ? state->GetTempOrderSessions() : nullptr;
    if (sessions && sessions->GetOrder() == order) return sessions;
  }
  return nullptr;
}

}  // namespace

// ---- parameter objects ------------------------------------------------------------------

TOrderSession* TDiscountUsageParameters::Session() {
  // Asked of the current cash state at the moment of the call, not of the state given to
  // SetRuleRunState; null when there is no current state.
  TCashState* state = GetCurrentCashState();
  return state ? state->GetCurrentOrderSession() : nullptr;
}

// ---- the namespace ----------------------------------------------------------------------

TCheckNameSpace::TCheckNameSpace() = default;
TCheckNameSpace::~TCheckNameSpace() = default;

TClass TCheckNameSpace::GetProxyClass() { return TQuorvelItemsPropertyAccessProxy::ClassInfo(); }

void TCheckNameSpace::GetServedClasses(std::vector<TClass>& list) {
  // The list is replaced, not extended: whatever the caller had in it is dropped.
  list.clear();
  list.push_back(TQV7NameSpace::ClassInfo());
}

// Judged by the interface's order alone; an order reachable only through FRuleState does not count
// here.
bool TCheckNameSpace::GetValid() { return InterfaceOrder() != nullptr; }

TOrder* TCheckNameSpace::GetCurrentOrder() {
  // During a rule run the order being calculated takes precedence over the one on the interface. A
  // key of 0 means the state has no order, and a key that FindOrderByKey cannot resolve also falls
  // through to the interface's order.
  if (FRuleState)
    if (const int64_t key = FRuleState->GetCurrentOrderKey())
      if (TOrder* order = FindOrderByKey(key, 0)) return order;
  return InterfaceOrder();
}

TCheckItem* TCheckNameSpace::GetCurrentCheckItem() {
  TOrderSessions* sessions = SessionsOfOrder(InterfaceOrder());
  return sessions && sessions->GetLineCount() > 0 ? sessions->GetLine(0) : nullptr;
}

// Hands back the state that was set before, so that the caller can restore it after a rule run and
// runs can nest. Nothing is freed here, and null switches the namespace back to the interface's
// order.
TCashState* TCheckNameSpace::SetRuleRunState(TCashState* state) {
  TCashState* previous = FRuleState;
  FRuleState = state;
  return previous;
}

// False means that there was no order or that the visit already carries both texts.
bool TCheckNameSpace::UpdateVisitComment(const std::string& persistent, const std::string& nonPersistent) {
  TOrder* order = GetCurrentOrder();
  if (!order) return false;
  TVisit* visit = order->GetVisit();
  // Both comments have to match for the call to be skipped; if only one differs, both are written
  // again. An order without a visit cannot be compared and goes on to the property object.
  if (visit && visit->GetVisitExtraInfoToSave() == persistent && visit->GetVisitOtherExtraInfo() == nonPersistent)
    return false;
  // The property object of the order carries the comments; it goes when the
  // call ends.
  TIntfPtr<IVisitOrderProps> props(static_cast<IVisitOrderProps*>(new TVisitOrderProps(order)));
  if (TVisitProps* v = props->GetVisitOrderProps()->GetVisit()) {
    v->PersistentComment = persistent;
    v->NonPersistentComment = nonPersistent;
  }
  return true;
}

// One cls variable is shared by all the imports below. Members are therefore registered only
// inside the branch of the import that has just succeeded; outside it they could land on the class
// of an earlier import.
void TCheckNameSpace::CompileTimeImport(script::TCompileTimeImporter& importer) {
  importer.AddType("TimeMacro", "TDATETIME");
  script::THostClass* cls = nullptr;
  for (TClass c : {TUsageParameters::ClassInfo(), TDiscountUsageParameters::ClassInfo(),
                   TAwardPenaltiesParameters::ClassInfo(), TVisitOrderInfo::ClassInfo()})
    ImportClassAtCompile(importer, c, cls, 0);
  // The loop above keeps no class apart, so this one is named again to obtain the cls that its
  // Session method is registered on.
  if (ImportClassAtCompile(importer, TDiscountUsageParameters::ClassInfo(), cls, 0))
    importer.RegisterMethod(cls, "function Session: TOrderSession;");
  ImportClassAtCompile(importer, TTaskSetterItem::ClassInfo(), cls, 0);
  // Known to scripts by name only: no such line exists in this system.
  if (!importer.FindClass("TPRINTCHECKITEM")) importer.AddClass(nullptr, "TPrintCheckItem");
  ImportClassAtCompile(importer, TOrderSession::ClassInfo(), cls, kAccessRead);
  ImportClassAtCompile(importer, TCustomProp::ClassInfo(), cls, 0);
  if (ImportClassAtCompile(importer, TCustomProps::ClassInfo(), cls, kAccessRead)) {
    // The first word of the type text is the property's own type and the second its index type:
    // "TCustomProp integer" stands for Items[integer] giving a TCustomProp, and "string string"
    // for a text looked up by a text.
    importer.RegisterProperty(cls, "Items", "TCustomProp integer", kAccessRead);
    importer.RegisterProperty(cls, "Count", "integer", kAccessRead);
    importer.RegisterProperty(cls, "Values", "string string", script::kAccessReadWrite);
  }
  // The class itself is imported for reading only, while the four user tags are added by hand as
  // writable. RuntimeImport has to give each of them a setter as well as a getter.
  if (ImportClassAtCompile(importer, TCheckItem::ClassInfo(), cls, kAccessRead)) {
    importer.RegisterProperty(cls, "RefItem", "TCustomNamedClassifierItem", kAccessRead);
    importer.RegisterProperty(cls, "Session", "TOrderSession", kAccessRead);
    for (const char* tag : {"UserTag1", "UserTag2", "UserTag3", "UserTag4"})
      importer.RegisterProperty(cls, tag, "integer", script::kAccessReadWrite);
  }
  if (ImportClassAtCompile(importer, tGuests::ClassInfo(), cls, kAccessRead)) {
    importer.RegisterMethod(cls, "function ExistsEntranceCard(): boolean;");
    importer.RegisterProperty(cls, "ITEMS", "TGuest integer", kAccessRead);
    importer.RegisterProperty(cls, "COUNT", "integer", kAccessRead);
  }
  if (ImportClassAtCompile(importer, TVisit::ClassInfo(), cls, kAccessRead)) {
    importer.RegisterProperty(cls, "ITEMS", "TOrder integer", kAccessRead);
    importer.RegisterProperty(cls, "COUNT", "integer", kAccessRead);
  }
  if (ImportClassAtCompile(importer, TOrderSessions::ClassInfo(), cls, kAccessRead)) {
    importer.RegisterProperty(cls, "Items", "TOrderSession integer", kAccessRead);
    importer.RegisterProperty(cls, "Lines", "TCheckItem integer", kAccessRead);
    importer.RegisterProperty(cls, "LinesCount", "integer", kAccessRead);
  }
  if (ImportClassAtCompile(importer, TOrder::ClassInfo(), cls, kAccessRead)) {
    importer.RegisterProperty(cls, "Sessions", "TOrderSessions", kAccessRead);
    importer.RegisterProperty(cls, "CustomProps", "TCustomProps", kAccessRead);
    importer.RegisterProperty(cls, "Visit", "TVisit", kAccessRead);
    importer.RegisterMethod(cls, "procedure Recalc();");
  }
  if (ImportClassAtCompile(importer, TDish::ClassInfo(), cls, 0))
    importer.RegisterMethod(cls, "procedure Recalc(RecalcParent:boolean);");
  ImportClassAtCompile(importer, TPayExtraInfoObj::ClassInfo(), cls, 0);
  if (ImportClassAtCompile(importer, TPayLine::ClassInfo(), cls, 0)) {
    importer.RegisterMethod(cls, "function GetExtraInfoObj(): TPayExtraInfoObj;");
    importer.RegisterMethod(cls, "function PrintCheckItem(): TPrintCheckItem;");
  }
  // Each declaration in kCheckMethods has a handler of the same name, in upper case, at the end of
  // RuntimeImport. A method added to the list needs one there too.
  if (ImportClassAtCompile(importer, TCheckNameSpace::ClassInfo(), cls, 0))
    for (const char* m : kCheckMethods) importer.RegisterMethod(cls, m);
}

void TCheckNameSpace::DeclareAtCompile(script::TCompilerExecutor& ce) {
  // The variable name has to be spelled as in BindAtExecute, which attaches this object to the
  // variable declared here. The type is given as the class name in upper case.
  script::TCompileTimeImporter(ce).AddUsedVariable("QVCHECK", UpperCase(ClassType()->ClassName()));
}

void TCheckNameSpace::BindAtExecute(script::TCompilerExecutor& ce) { BindGlobalVariable(ce, "QVCHECK", this); }

// Method handlers get their object through As and cope with null or a foreign class. Property
// helpers use a plain static_cast instead, so each must stay registered on the very class it casts
// to.
void TCheckNameSpace::RuntimeImport(script::TRuntimeImporter& importer) {
  script::TRuntimeClass* cls = nullptr;
  if (ImportClassAtRuntime(importer, TDiscountUsageParameters::ClassInfo(), cls))
    RegisterClassMethod(cls, "SESSION", [](TNativeCall& c) {
      auto* p = As<TDiscountUsageParameters>(c.Self);
      c.Result.P = p ? static_cast<TObject*>(p->Session()) : nullptr;
    });
  ImportClassAtRuntime(importer, TAwardPenaltiesParameters::ClassInfo(), cls);
  ImportClassAtRuntime(importer, TVisitOrderInfo::ClassInfo(), cls);
  ImportClassAtRuntime(importer, TTaskSetterItem::ClassInfo(), cls);
  ImportClassAtRuntime(importer, TOrderSession::ClassInfo(), cls);
  ImportClassAtRuntime(importer, TCustomProp::ClassInfo(), cls);
  // cls is tested as well as the result because it is dereferenced directly below, whereas
  // RegisterClassMethod takes the pointer as an argument.
  if (ImportClassAtRuntime(importer, TCustomProps::ClassInfo(), cls) && cls) {
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>& idx, TValue& out) {
          auto* props = static_cast<TCustomProps*>(o);
          // A missing index becomes -1 and so fails the range test. The test is done in 64 bits
          // before the index is narrowed: 4294967296 gives nil, where narrowing first would have
          // turned it into 0 and returned the first property. The other indexed properties below
          // follow the same pattern.
          const int64_t i = idx.empty() ? -1 : idx[0].I;
          out.P = i >= 0 && i < props->Count() ? static_cast<TObject*>(props->GetProp(int32_t(i))) : nullptr;
        },
        nullptr, "ITEMS");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) { out.I = static_cast<TCustomProps*>(o)->Count(); },
        nullptr, "COUNT");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>& idx, TValue& out) {
          // Reading without a name gives an empty text, and writing without one is ignored.
          out.SetText(idx.empty() ? std::string() : static_cast<TCustomProps*>(o)->GetValue(idx[0].Text()));
        },
        [](TObject* o, const std::vector<TValue>& idx, const TValue& v) {
          if (!idx.empty()) static_cast<TCustomProps*>(o)->SetValue(idx[0].Text(), v.Text());
        },
        "VALUES");
  }
  if (ImportClassAtRuntime(importer, TCheckItem::ClassInfo(), cls) && cls) {
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) {
          out.P = static_cast<TObject*>(static_cast<TCheckItem*>(o)->GetRefItem());
        },
        nullptr, "REFITEM");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) {
          // The dynamic_cast gives nil when the item has no session or one that is not a
          // TOrderSession, so scripts never see an object of a type other than the declared one.
          out.P = static_cast<TObject*>(dynamic_cast<TOrderSession*>(static_cast<TCheckItem*>(o)->GetSession()));
        },
        nullptr, "SESSION");
    // The array counts from 0 and the script names from 1: i = 0 serves USERTAG1 and i = 3 serves
    // USERTAG4. The lambdas capture i by value because they are called after the loop has ended.
    for (size_t i = 0; i < 4; ++i)
      cls->RegisterPropertyHelper(
          [i](TObject* o, const std::vector<TValue>&, TValue& out) { out.I = static_cast<TCheckItem*>(o)->UserTags[i]; },
          [i](TObject* o, const std::vector<TValue>&, const TValue& v) {
            static_cast<TCheckItem*>(o)->UserTags[i] = static_cast<int32_t>(v.I);
          },
          "USERTAG" + std::to_string(i + 1));
  }
  if (ImportClassAtRuntime(importer, tGuests::ClassInfo(), cls) && cls) {
    RegisterClassMethod(cls, "EXISTSENTRANCECARD", [](TNativeCall& c) {
      auto* guests = As<tGuests>(c.Self);
      // An object that is not a guest list answers 0, just like a list without cards.
      c.Result.I = guests && guests->HasCards() ? 1 : 0;
    });
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>& idx, TValue& out) {
          auto* guests = static_cast<tGuests*>(o);
          const int64_t i = idx.empty() ? -1 : idx[0].I;
          out.P = i >= 0 && i < guests->Count() ? static_cast<TObject*>(guests->GetItem(int32_t(i))) : nullptr;
        },
        nullptr, "ITEMS");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) { out.I = static_cast<tGuests*>(o)->Count(); },
        nullptr, "COUNT");
  }
  if (ImportClassAtRuntime(importer, TVisit::ClassInfo(), cls) && cls) {
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>& idx, TValue& out) {
          auto* visit = static_cast<TVisit*>(o);
          const int64_t i = idx.empty() ? -1 : idx[0].I;
          out.P = i >= 0 && i < visit->GetOrderCount() ? static_cast<TObject*>(visit->GetOrder(int32_t(i))) : nullptr;
        },
        nullptr, "ITEMS");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) { out.I = static_cast<TVisit*>(o)->GetOrderCount(); },
        nullptr, "COUNT");
  }
  if (ImportClassAtRuntime(importer, TOrderSessions::ClassInfo(), cls) && cls) {
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>& idx, TValue& out) {
          auto* sessions = static_cast<TOrderSessions*>(o);
          const int64_t i = idx.empty() ? -1 : idx[0].I;
          out.P = i >= 0 && i < sessions->GetCount() ? static_cast<TObject*>(sessions->GetSession(int32_t(i))) : nullptr;
        },
        nullptr, "ITEMS");
    // LINES has its own bound, GetLineCount, apart from the GetCount that limits ITEMS, so an
    // index valid for one may give nil for the other.
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>& idx, TValue& out) {
          auto* sessions = static_cast<TOrderSessions*>(o);
          const int64_t i = idx.empty() ? -1 : idx[0].I;
          out.P = i >= 0 && i < sessions->GetLineCount() ? static_cast<TObject*>(sessions->GetLine(int32_t(i))) : nullptr;
        },
        nullptr, "LINES");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) {
          out.I = static_cast<TOrderSessions*>(o)->GetLineCount();
        },
        nullptr, "LINESCOUNT");
  }
  if (ImportClassAtRuntime(importer, TOrder::ClassInfo(), cls) && cls) {
    // The call is accepted and changes nothing, so scripts that ask an order to recalculate still
    // run.
    RegisterClassMethod(cls, "RECALC", [](TNativeCall&) {});
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) {
          // Scripts get nil here when neither the rule's state nor the current cash state works on
          // this order, even though the order itself exists.
          out.P = static_cast<TObject*>(SessionsOfOrder(static_cast<TOrder*>(o)));
        },
        nullptr, "SESSIONS");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) {
          out.P = static_cast<TObject*>(static_cast<TOrder*>(o)->GetCustomProps());
        },
        nullptr, "CUSTOMPROPS");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) {
          out.P = static_cast<TObject*>(static_cast<TOrder*>(o)->GetVisit());
        },
        nullptr, "VISIT");
  }
  // A dish prices itself again from its price list.
  if (ImportClassAtRuntime(importer, TDish::ClassInfo(), cls))
    RegisterClassMethod(cls, "RECALC", [](TNativeCall& c) {
      // RecalcParent arrives as an integer, and any non-zero value is passed on as true.
      if (auto* dish = As<TDish>(c.Self)) dish->CalcPriceListSum(c.Int(0) != 0);
    });
  ImportClassAtRuntime(importer, TPayExtraInfoObj::ClassInfo(), cls);
  if (ImportClassAtRuntime(importer, TPayLine::ClassInfo(), cls)) {
    // A payment keeps its extra information as a record, and receipts no
    // print lines of their own: scripts get none of either.
    for (const char* name : {"GETEXTRAINFOOBJ", "PRINTCHECKITEM"})
      RegisterClassMethod(cls, name, [](TNativeCall& c) { c.Result.P = nullptr; });
  }
  if (!ImportClassAtRuntime(importer, TCheckNameSpace::ClassInfo(), cls)) return;
  // What a printer server keeps no counterpart of: declared so that stored
  // scripts compile, without effect.
  for (const char* name : {"CREATECHECKITEMBYREFERENCECODE", "CREATECHECKITEM", "DELETECHECKITEM", "UPDATEORDERPROPS",
                           "CHANGEPAYMENTINTENTCORRECTION"})
    RegisterClassMethod(cls, name, [](TNativeCall&) {});
  for (const char* name : {"GETDISCOUNTCOUNT", "GETNONZERODISCOUNTCOUNT", "GETOPERATIONCOUNT"})
    RegisterClassMethod(cls, name, [](TNativeCall& c) { c.Result.I = 0; });
  for (const char* name : {"GETDISHSOLDQUANTITY", "GETDISHQUANTITYWITHPLOVIS"})
    RegisterClassMethod(cls, name, [](TNativeCall& c) { c.Result.F = 0; });
  RegisterClassMethod(cls, "CREATEPAYLINE", [](TNativeCall& c) { c.Result.P = nullptr; });
  // The list object is passed to the interface as it came, and without an interface the count is
  // 0, so a script's loop over the items simply does not start.
  RegisterClassMethod(cls, "CHECKITEMCOUNT", [](TNativeCall& c) {
    TQV7IFPSInterface* b = Bridge();
    c.Result.I = b ? b->ItemCount(static_cast<TObject*>(c.Obj(0))) : 0;
  });
  RegisterClassMethod(cls, "CHECKITEMBYNUMBER", [](TNativeCall& c) {
    TQV7IFPSInterface* b = Bridge();
    // The number goes on unchanged, with neither a range test nor a shift here; what it may be is
    // decided by ItemByNumber.
    c.Result.P = b ? b->ItemByNumber(static_cast<TObject*>(c.Obj(0)), static_cast<int32_t>(c.Int(1))) : nullptr;
  });
  RegisterClassMethod(cls, "UPDATEVISITCOMMENT", [](TNativeCall& c) {
    // Scripts know this method as a procedure, so the answer whether anything was updated is
    // dropped.
    if (auto* ns = As<TCheckNameSpace>(c.Self)) ns->UpdateVisitComment(c.Str(0), c.Str(1));
  });
}

// ---- rule executors ---------------------------------------------------------------------

namespace {

// Gives -1 for null and for items that are not scripts, which matches neither of the types 9 and
// 10 that the executors accept.
int32_t ScriptTypeOf(TReferentItem* item) {
  auto* script = dynamic_cast<TQV7PasScript*>(item);
  return script ? static_cast<int32_t>(script->GetLink_Parent()) : -1;
}

}  // namespace

void TDiscountApplyRulesScriptExecutor::GetProcName(TReferentItem* item, std::string& text) {
  // The ident keeps the procedure names of different rules apart: item 17 gives "DiscountUsage17",
  // and a null item gives "DiscountUsage0".
  text = "DiscountUsage" + std::to_string(item ? item->GetIdent() : 0);
}

void TDiscountApplyRulesScriptExecutor::GetProcParams(TReferentItem*, std::string& text) {
  // The type named here has to fit the object that NewParameters makes, since ExecuteRule passes
  // that object as the only argument.
  text = "(UsageParameters: TDiscountUsageParameters)";
}

bool TDiscountApplyRulesScriptExecutor::AcceptsItem(TReferentItem* item) {
  // The order of the tests matters: ScriptTypeOf answers -1 for null, so GetIdent is reached only
  // with a real script. A script of type 9 with ident 5 is refused, while one with ident 6 passes
  // if the base class agrees.
  return TReferenceBasedScriptExecutor::AcceptsItem(item) && ScriptTypeOf(item) == 9 && item->GetIdent() > 5;
}

// Lines are appended to what the caller already has. Items that are not TQV7PasScript are left to
// the base class.
void TDiscountApplyRulesScriptExecutor::GetItemScript(TReferentItem* item, std::vector<std::string>& lines) {
  auto* script = dynamic_cast<TQV7PasScript*>(item);
  if (!script) return TReferenceBasedScriptExecutor::GetItemScript(item, lines);
  TStringList* text = script->GetSomeScript();
  for (int32_t i = 0; i < text->Count(); ++i) lines.push_back(text->Get(i));
}

// Answers 0 when the usage is denied, 1 when it is allowed and 2 when it is automatic. Ident 0
// stands for no rule and is denied, 1 to 9 are answered by arithmetic, and the rest are looked up
// as stored scripts.
int32_t TDiscountApplyRulesScriptExecutor::ExecuteRule(int32_t ident, bool runScript) {
  if (ident == 0) return 0;
  // The nine idents form three groups of three with the answers 0, 1 and 2: ident 1 gives 0, ident
  // 5 gives 4 % 3 = 1, and ident 9 gives 8 % 3 = 2.
  if (ident >= 1 && ident <= 9) return (ident - 1) % 3;
  // Nothing is looked up in this case, so the 1 does not tell whether the script is stored,
  // compiles or would deny the usage.
  if (!runScript) return 1;
  TReferentCollection* scripts = GetReferenceByNumber(kRefScripts, true, true);
  TReferentItem* item = scripts->FindItemWait(ident, true);
  // A missing script is an error for the caller, unlike a script that fails to compile, which only
  // makes the rule unusable.
  if (!item) throw Exception("The usage rule script " + std::to_string(ident) + " is not stored");
  // A rule whose own script does not compile is not usable; the compiler's
  // messages go to the log, where whoever wrote the rule finds them.
  try {
    // Returning here without EndExecution is deliberate in the flow: the closing call is owed only
    // once BeginExecutionFor has answered true.
    if (!BeginExecutionFor(item)) return 0;
  } catch (const Exception& e) {
    LogMessage(0, e.what());
    return 0;
  }
  // Owned outside the try block, because the script is given only the raw pointer: the object has
  // to live until EndExecution has been called on either way out.
  std::unique_ptr<TUsageParameters> params(NewParameters());
  int32_t answer = 0;
  try {
    AddParams({static_cast<TObject*>(params.get())});
    // The mode is read as the script left it. If RunItemProc answers false, the initial 0 stays
    // and the usage is denied.
    if (RunItemProc(item)) answer = params->FUsageMode == umDeny ? 0 : params->FUsageMode == umAuto ? 2 : 1;
  } catch (...) {
    // Closes what BeginExecutionFor opened even when the script throws. The exception then travels
    // on to the caller; only errors from preparing the script are logged and turned into 0.
    EndExecution();
    throw;
  }
  EndExecution();
  return answer;
}

void TAwardsPenaltiesRulesExecutor::GetProcName(TReferentItem* item, std::string& text) {
  text = "AwardPenalties" + std::to_string(item ? item->GetIdent() : 0);
}

void TAwardsPenaltiesRulesExecutor::GetProcParams(TReferentItem*, std::string& text) {
  text = "(UsageParameters: TAwardPenaltiesParameters)";
}

bool TAwardsPenaltiesRulesExecutor::AcceptsItem(TReferentItem* item) {
  // Unlike the discount rules, no lower limit is set on the ident, but a script without lines is
  // refused.
  auto* script = dynamic_cast<TQV7PasScript*>(item);
  return TReferenceBasedScriptExecutor::AcceptsItem(item) && ScriptTypeOf(item) == 10 && script &&
         script->GetSomeScript()->Count() > 0;
}

int32_t TAwardsPenaltiesRulesExecutor::ExecuteRule(int32_t ident, bool runScript) {
  // Idents 1 to 9 and the answers 0, 1 and 2 thus mean the same for award rules as for discount
  // rules; a change in the shared routine affects both.
  return TDiscountApplyRulesScriptExecutor::ExecuteRule(ident, runScript);
}

namespace {

// Made by the module start and freed at its end: an executor holds the
// collection it was built over, which does not outlive the catalogue.
std::unique_ptr<TDiscountApplyRulesScriptExecutor> gDiscountRules;
std::unique_ptr<TAwardsPenaltiesRulesExecutor> gAwardRules;

}  // namespace

// Throws instead of returning null, so the hooks can use the reference without a test. A call
// before the module start or after its end finishes in this exception.
TDiscountApplyRulesScriptExecutor& GetDiscountRulesExecutor() {
  if (!gDiscountRules) throw ECashStatException("no discount usage rules executor is registered");
  return *gDiscountRules;
}

TAwardsPenaltiesRulesExecutor& GetAwardRulesExecutor() {
  if (!gAwardRules) throw ECashStatException("no award and penalty rules executor is registered");
  return *gAwardRules;
}

// ---- the module -------------------------------------------------------------------------

TCheckNameSpace* CheckNameSpace() { return gCheck.get(); }

// The hooks are installed last, because they reach the executors through getters that throw while
// the executors do not exist yet.
std::string InitCheckScriptModule() {
  RegisterClasses({TUsageParameters::ClassInfo(), TDiscountUsageParameters::ClassInfo(),
                   TAwardPenaltiesParameters::ClassInfo(), TCheckNameSpace::ClassInfo()});
  gCheck = std::make_unique<TCheckNameSpace>();
  RegisterScriptNamespace(gCheck.get());
  gDiscountRules = std::make_unique<TDiscountApplyRulesScriptExecutor>();
  gAwardRules = std::make_unique<TAwardsPenaltiesRulesExecutor>();
  TUsageRuleHooks hooks;
  // Reduces the answer to yes or no: 1 and 2 both count as usable. The script is always allowed to
  // run, and the second argument is not used.
  hooks.DiscountRules = [](int32_t script, void*) {
    return GetDiscountRulesExecutor().ExecuteRule(script, true) != 0;
  };
  // Keeps the full answer of 0, 1 or 2 and lets the caller decide whether a script may run.
  hooks.DiscountUsage = [](int32_t rule, bool runScript) {
    return GetDiscountRulesExecutor().ExecuteRule(rule, runScript);
  };
  hooks.AwardPenaltyRules = [](int32_t script, void*) {
    return GetAwardRulesExecutor().ExecuteRule(script, true) != 0;
  };
  hooks.AwardPenaltyUsage = [](int32_t rule, bool runScript) {
    return GetAwardRulesExecutor().ExecuteRule(rule, runScript);
  };
  // The state returned is the one that was set before, which the caller needs in order to put it
  // back after the run.
  hooks.PointCheckNamespace = [](TCashState* state) {
    return gCheck ? gCheck->SetRuleRunState(state) : nullptr;
  };
  SetUsageRuleHooks(std::move(hooks));
  return "QVCHECK namespace registered";
}

void DoneCheckScriptModule() {
  // An empty set of hooks goes in first, so that rule calls through them no longer lead to
  // executors that are about to be freed.
  SetUsageRuleHooks({});
  gAwardRules.reset();
  gDiscountRules.reset();
  gCheck.reset();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TUsageParameters)
QV_CLASS_IMPL(TDiscountUsageParameters)
QV_CLASS_IMPL(TAwardPenaltiesParameters)
QV_CLASS_IMPL(TCheckNameSpace)
QV_CLASS_IMPL(TDiscountApplyRulesScriptExecutor)
QV_CLASS_IMPL(TAwardsPenaltiesRulesExecutor)
}  // namespace qv
