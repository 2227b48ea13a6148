/*
 * Gives scripts the reference data, the current shift and card look-ups through the variable QV7
 * and a set of constants and classes. The work has two halves that must agree: CompileTimeImport
 * declares names and signatures, and RuntimeImport attaches native code to the same names in upper
 * case. DeclareAtCompile and BindAtExecute do the same for the variable itself.
 * InitQV7ScriptModule creates the namespace object, registers it and sets the shift hooks of the
 * print documents; DoneQV7ScriptModule clears the hooks and frees the object. Item tags and
 * RetParam live outside the object and are shared by the whole process.
 */
#include "shell/qv7ns.h"

#include <unordered_map>

#include "base/errors/coded.h"
#include "base/object/objhandles.h"
#include "base/object/textutils.h"
#include "base/text/qvutils.h"
#include "catalogue/devicedataquery.h"
#include "catalogue/menuitems.h"
#include "catalogue/operations.h"
#include "catalogue/params.h"
#include "catalogue/periods.h"
#include "catalogue/restaurants.h"
#include "catalogue/stations.h"
#include "orders/cashstate.h"
#include "platform/mutex.h"
#include "printdoc/memo/pdmemo.h"
#include "refs/functions/qv7func.h"
#include "refs/items/nameditems.h"
#include "refs/model/classifier.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"
#include "script/commonns.h"
#include "script/refclasses.h"
#include "script/scripttypes.h"
#include "shell/cardinfo.h"
#include "shell/cashfuncs.h"
#include "shell/qv7namespace.h"

namespace qv {

using script::kAccessRead;
using script::kAccessReadWrite;
using script::TNativeCall;
using script::TValue;

namespace {


// Raised by GetCash when the stations collection is missing or holds no TCashStation at all.
tErrorDescriptor erNoStations{.Code = 3521, .SkipOSError = true,
                              .Text = "The script cannot be compiled: there are no stations in the database"};

// Kept outside the namespace object, so the value outlives a Done and a new Init of the module;
// atomic because access to it takes no lock.
std::atomic<int32_t> gRetParam{0};

// The scripts' tags of reference items, by the items' handles: a freed item
// drops its handle, so a tag never passes to another item.
platform::TMutex gTagLock;  // lock-only: the table
std::unordered_map<int64_t, int64_t> gItemTags GUARDED_BY(gTagLock);

int64_t ItemTag(TObject* item) {
  // The handle is taken before the lock, so that only the table access runs while gTagLock is
  // held.
  const int64_t handle = ObjectHandle(item);
  platform::TLockGuard guard(gTagLock);
  // find instead of operator[], so that reading the tag of an untagged item gives 0 without adding
  // an entry to the table.
  auto it = gItemTags.find(handle);
  return it == gItemTags.end() ? 0 : it->second;
}

void SetItemTag(TObject* item, int64_t tag) {
  const int64_t handle = ObjectHandle(item);
  platform::TLockGuard guard(gTagLock);
  gItemTags[handle] = tag;
}

template <class T>
T* As(void* p) {
  // The void pointer must have been stored as a TObject*, because it is cast back to exactly that
  // before the type check. A null pointer or an object of another class gives nullptr, which
  // callers can test.
  return dynamic_cast<T*>(static_cast<TObject*>(p));
}

// Converts to TObject* before the pointer goes into a script value, since As reads it back as a
// TObject*.
TObject* AsObject(TReferentItem* item) { return item; }

// Declarations for the compiler. Each name needs a RegisterClassMethod call with the same name in
// upper case in RuntimeImport, and the order of the parameters here fixes the argument indexes
// used there.
const char* const kClassifierMethods[] = {
    "function ChildCount: integer;",
    "function ChildItem(n: integer): TReferentItem;",
    "function IsChild(item: TReferentItem): boolean;",
};

// The methods of the variable QV7, paired by name with the registrations at the end of
// RuntimeImport. A var parameter is written back through c.Args, so moving a parameter means
// changing the indexes there too.
const char* const kNamespaceMethods[] = {
    "function RefCollectionByName(const RefCol: integer): TReferentCollection;",
    "function FindItemByCode(const RefCol, Code: integer): TReferentItem;",
    "function FindItemBySifr(const RefCol, Sifr: integer): TReferentItem;",
    "function PerformOperation(Operation, Parameter: integer): integer;",
    "procedure PostOperation(Operation, Parameter: integer);",
    "function PerformRefObject(Obj: TReferentItem): integer;",
    "function PerformMcrAlgorith(const Data: string; DeviceID: integer): integer;",
    "function PerformMcrAlgorithSilent(const Data: string; DeviceID: integer): integer;",
    ("procedure InterfaceGetAccountSum(IntfID: integer; AccountIdent: int64; Period: integer; var Sum1, Sum2, Sum3, "
     "Sum4: double);"),
    "function GetCardInfo(IntfID: integer; CardCode: string): TQVCardInfo;",
    "function lookUpCardData(const AInputData: string; var AFoundData: string): boolean;",
};

// The existing collections scripts see as numbered ones.
template <class F>
void ForEachScriptCollection(F&& f) {
  // Numbers without a collection are skipped, so f gets a non-null collection. The upper limit is
  // included.
  for (int32_t n = 0; n <= kScriptRefCollectionsLast; ++n)
    if (TReferentCollection* c = FindReferenceByNumber(n)) f(n, c);
}

template <class F>
void ForEachItem(int32_t number, F&& f) {
  // A collection that does not exist counts as empty, and entries that are not a TReferentItem are
  // passed over, so callers need no checks of their own.
  TReferentCollection* c = FindReferenceByNumber(number);
  if (!c) return;
  for (int32_t i = 0; i < c->Count(); ++i)
    if (auto* item = dynamic_cast<TReferentItem*>(c->GetItem(i))) f(item);
}

std::unique_ptr<TQV7NameSpace> gQV7;

}  // namespace

TQV7NameSpace::TQV7NameSpace() = default;
TQV7NameSpace::~TQV7NameSpace() = default;

TClass TQV7NameSpace::GetProxyClass() { return TQuorvelItemsPropertyAccessProxy::ClassInfo(); }

const TPropInfo* TQV7NameSpace::FindPropInfo(TClass cls, std::string_view name) {
  // Without a class there is nothing to search, so null is answered here and not passed on.
  return cls ? GetClassRefPropInfo(cls, name) : nullptr;
}

void TQV7NameSpace::GetServedClasses(std::vector<TClass>& list) {
  // The caller's list is replaced, not added to: what it held before is lost.
  list.clear();
  list.push_back(TCommonNameSpace::ClassInfo());
}

// ---- published properties --------------------------------------------------------------

TCashUser* TQV7NameSpace::GetCashUser() {
  if (!FCashUser) FCashUser = std::make_unique<TCashUser>();
  return FCashUser.get();
}

TQV7Parameters* TQV7NameSpace::GetParameters() {
  if (!FParameters) FParameters = std::make_unique<TQV7Parameters>();
  return FParameters.get();
}

TQV7HallInfos* TQV7NameSpace::GetHallInfos() {
  if (!FHallInfos) FHallInfos = std::make_unique<TQV7HallInfos>();
  return FHallInfos.get();
}

TQVCardInfo* TQV7NameSpace::GetCardInfo() {
  if (!FCardInfo) FCardInfo = std::make_unique<TQVCardInfo>();
  return FCardInfo.get();
}

int32_t TQV7NameSpace::GetRestaurantCode() const { return GetRestaurantFullCode(GetCurrentRestaurant()); }

// Null when the current restaurant is absent or is not a TQV7Restaurant.
TQV7Restaurant* TQV7NameSpace::GetRestaurant() const { return dynamic_cast<TQV7Restaurant*>(GetCurrentRestaurant()); }

TCashGroup* TQV7NameSpace::GetCashGroup() const { return GetCurrentCashGroup(); }

TCashStation* TQV7NameSpace::GetCash() const {
  TReferentCollection* stations = FindReferenceByNumber(kRefStations);
  TCashStation* active = nullptr;
  TCashStation* identified = nullptr;
  TCashStation* first = nullptr;
  // One pass finds all three candidates, and an active station ends it. With idents -5, 7 and 3
  // and none active, the station with ident 7 is returned; if the one with ident 3 is active, it
  // wins although it comes last. A missing collection skips the loop and ends in the error below.
  for (int32_t i = 0; stations && i < stations->Count(); ++i) {
    auto* s = dynamic_cast<TCashStation*>(stations->GetItem(i));
    if (!s) continue;
    if (!first) first = s;
    if (!identified && s->GetIdent() >= 0) identified = s;
    if (s->GetStatus() == rsActive) {
      active = s;
      break;
    }
  }
  if (active) return active;
  if (identified) return identified;
  if (!first) RaiseCodedError(erNoStations, {});
  return first;
}

int32_t TQV7NameSpace::GetShiftNum() const { return GetCurShiftNum(); }

TDateTime TQV7NameSpace::GetShiftDate() const { return TDateTime(GetCurShiftDateDays()); }

TDateTime TQV7NameSpace::GetShiftStartTime() const {
  TCashState* state = GetCurrentCashState();
  // Without a cash state the script reads the zero date, not an error.
  if (!state) return TDateTime(0);
  const int64_t start = state->GetShiftStartTime();
  // A start of 0 means that the shift has not started: start 0 with creation at 5000 ms gives the
  // date of 5000 ms. GetShiftIsOpened tests the same zero.
  return MsToDateTime(start != 0 ? start : state->GetShiftCreateTime());
}

TDateTime TQV7NameSpace::GetShiftCreateTime() const {
  TCashState* state = GetCurrentCashState();
  return state ? MsToDateTime(state->GetShiftCreateTime()) : TDateTime(0);
}

bool TQV7NameSpace::GetShiftIsOpened() const {
  TCashState* state = GetCurrentCashState();
  return state && state->GetShiftStartTime() != 0;
}

int32_t TQV7NameSpace::GetRetParam() const { return gRetParam.load(); }
void TQV7NameSpace::SetRetParam(int32_t value) { gRetParam.store(value); }

// ---- compile time ----------------------------------------------------------------------

void TQV7NameSpace::ImportConstants(script::TCompileTimeImporter& importer) {
  // A name declared already keeps its first value.
  ForEachItem(kRefParameters, [&](TReferentItem* item) {
    // The constant is the parameter's name behind "prm", with the item's ident as its value: a
    // parameter named Abc with ident 12 becomes prmAbc = 12.
    if (auto* p = dynamic_cast<TParameter*>(item)) AddIntegerConstant(importer, "prm" + p->GetParameter(), p->GetIdent());
  });
  // These fixed values come after the loop on purpose of the first-value rule: a parameter of the
  // same name in the reference data has already been declared and keeps its own ident.
  AddIntegerConstant(importer, "prmUseVisitComment1", 68);
  AddIntegerConstant(importer, "prmUseVisitComment2", 213);
  ForEachItem(kRefOperations, [&](TReferentItem* item) {
    auto* op = dynamic_cast<TQV7Operation*>(item);
    // An operation that is not active in its hierarchy, or has no name, gets no constant in this
    // loop. The fixed ones below fill in only names the loop has not declared.
    if (op && IsItemActiveInHierarchy(op) && !op->GetOperation().empty())
      AddIntegerConstant(importer, op->GetOperation(), op->GetIdent());
  });
  AddIntegerConstant(importer, "qvoReAuhorizePay", 10006);
  AddIntegerConstant(importer, "qvoChangeTableForLog", 249);
  AddIntegerConstant(importer, "qvoDishesSearch", 488);
  AddIntegerConstant(importer, "qvoEditTariffOrder", 350);
  ForEachScriptCollection(
      [&](int32_t n, TReferentCollection* c) { AddIntegerConstant(importer, "qvRef" + c->Name(), n); });
  // Declared on its own because the number lies beyond the range that ForEachScriptCollection
  // walks.
  AddIntegerConstant(importer, "qvRefVisits", kRefVisits);
}

void TQV7NameSpace::ImportReferenceTypes(script::TCompileTimeImporter& importer) {
  importer.AddType("dynstr040", "string");
  importer.AddType("TGeneratedPropValue", "string");
  ForEachScriptCollection([&](int32_t, TReferentCollection* c) {
    script::THostClass* cls = nullptr;
    ImportClassAtCompile(importer, c->ItemClass(), cls, kAccessRead);
  });
  script::THostClass* cls = nullptr;
  // Members are added only when the import returns true, so cls is not used after one that returns
  // false. The same pattern holds for the classes below.
  if (ImportClassAtCompile(importer, TIdentItem::ClassInfo(), cls, kAccessRead))
    importer.RegisterProperty(cls, "Ident", "integer", kAccessRead);
  if (ImportClassAtCompile(importer, TReferentItem::ClassInfo(), cls, kAccessRead)) {
    importer.RegisterProperty(cls, "RightLangName", "string", kAccessRead);
    importer.RegisterProperty(cls, "Code", "integer", kAccessRead);
  }
  if (ImportClassAtCompile(importer, TReferentCollection::ClassInfo(), cls, kAccessRead)) {
    importer.RegisterProperty(cls, "Count", "integer", kAccessRead);
    // The type text names the value first and the index second: an integer index gives a
    // TReferentItem, which is how the run-time getter reads it.
    importer.RegisterProperty(cls, "ITEMS", "TReferentItem integer", kAccessRead);
  }
  if (ImportClassAtCompile(importer, TClassifierItem::ClassInfo(), cls, kAccessRead)) {
    for (const char* m : kClassifierMethods) importer.RegisterMethod(cls, m);
    importer.RegisterProperty(cls, "MainParent", "TReferentItem", kAccessRead);
  }
  if (ImportClassAtCompile(importer, TQV7MenuItem::ClassInfo(), cls, kAccessRead))
    importer.RegisterMethod(cls, "function GetCategory(const Index: Integer): integer;");
  if (ImportClassAtCompile(importer, TPeriod::ClassInfo(), cls, kAccessRead))
    importer.RegisterMethod(cls, "function IsInPeriod(d: TDateTime):boolean;");
  // Tag is the one property registered by hand here that scripts may also write, hence the
  // read-write access; its run-time half is the only one below with a setter.
  if (ImportClassAtCompile(importer, TCustomNamedClassifierItem::ClassInfo(), cls, kAccessReadWrite))
    importer.RegisterProperty(cls, "Tag", "integer", kAccessReadWrite);
}

void TQV7NameSpace::CompileTimeImport(script::TCompileTimeImporter& importer) {
  // The namespace class comes last because its method signatures name types such as TReferentItem
  // and TReferentCollection, which the steps before it import.
  ImportConstants(importer);
  ImportReferenceTypes(importer);
  ImportScriptTypesAtCompile(*this, importer);
  script::THostClass* cls = nullptr;
  if (ImportClassAtCompile(importer, TQV7NameSpace::ClassInfo(), cls, kAccessRead))
    for (const char* m : kNamespaceMethods) importer.RegisterMethod(cls, m);
}

void TQV7NameSpace::DeclareAtCompile(script::TCompilerExecutor& ce) {
  // The variable's type is the class name in upper case. Only the name and type are known at this
  // point; BindAtExecute supplies the object under the same name.
  script::TCompileTimeImporter(ce).AddUsedVariable("QV7", UpperCase(ClassType()->ClassName()));
  DeclareCashScriptFunctions(ce);
}

// Scripts get a plain pointer to this object, so the namespace must outlive their execution.
void TQV7NameSpace::BindAtExecute(script::TCompilerExecutor& ce) { BindGlobalVariable(ce, "QV7", this); }

// ---- run time --------------------------------------------------------------------------

void TQV7NameSpace::RuntimeImport(script::TRuntimeImporter& importer) {
  // Repeats the walk of ImportReferenceTypes, so that the item classes declared to the compiler
  // also exist when the script runs.
  ForEachScriptCollection([&](int32_t, TReferentCollection* c) {
    script::TRuntimeClass* rc = nullptr;
    ImportClassAtRuntime(importer, c->ItemClass(), rc);
  });
  script::TRuntimeClass* cls = nullptr;
  // The first function reads the property and the second writes it; nullptr in second place leaves
  // the property read-only.
  if (ImportClassAtRuntime(importer, TIdentItem::ClassInfo(), cls) && cls)
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) { out.I = static_cast<TIdentItem*>(o)->GetIdent(); },
        nullptr, "IDENT");
  if (ImportClassAtRuntime(importer, TReferentCollection::ClassInfo(), cls) && cls) {
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) {
          out.I = static_cast<TReferentCollection*>(o)->Count();
        },
        nullptr, "COUNT");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>& idx, TValue& out) {
          auto* c = static_cast<TReferentCollection*>(o);
          // A missing index becomes -1 and so fails the range check. With three items, 0 to 2 give
          // an item, while -1 and 3 give nil. The check is made on the 64-bit value, before the
          // cast, so 4294967296 is refused and does not turn into 0.
          const int64_t i = idx.empty() ? -1 : idx[0].I;
          out.P = i >= 0 && i < c->Count() ? static_cast<TObject*>(c->GetItem(static_cast<int32_t>(i))) : nullptr;
        },
        nullptr, "ITEMS");
  }
  if (ImportClassAtRuntime(importer, TReferentItem::ClassInfo(), cls) && cls) {
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) {
          std::string name;
          static_cast<TReferentItem*>(o)->GetName(name);
          out.SetText(name);
        },
        nullptr, "RIGHTLANGNAME");
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) { out.I = static_cast<TReferentItem*>(o)->GetCode(); },
        nullptr, "CODE");
  }
  if (ImportClassAtRuntime(importer, TClassifierItem::ClassInfo(), cls) && cls) {
    RegisterClassMethod(cls, "CHILDCOUNT", [](TNativeCall& c) {
      c.Result.I = GetLeafItemCount(As<TReferentItem>(c.Self));
    });
    RegisterClassMethod(cls, "CHILDITEM", [](TNativeCall& c) {
      c.Result.P = AsObject(GetLeafItem(As<TReferentItem>(c.Self), static_cast<int32_t>(c.Int(0))));
    });
    RegisterClassMethod(cls, "ISCHILD", [](TNativeCall& c) {
      // A nil argument, or an object that is not a TReferentItem, answers false without asking the
      // classifier.
      TReferentItem* item = As<TReferentItem>(c.Obj(0));
      c.Result.I = item && IsClassifierChild(As<TReferentItem>(c.Self), item) ? 1 : 0;
    });
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) {
          // The property is declared on TClassifierItem, but only TCustomNamedClassifierItem is
          // asked for a main parent; other classifier items read nil.
          auto* named = dynamic_cast<TCustomNamedClassifierItem*>(o);
          out.P = named ? AsObject(named->GetMainParent()) : nullptr;
        },
        nullptr, "MAINPARENT");
  }
  if (ImportClassAtRuntime(importer, TQV7MenuItem::ClassInfo(), cls))
    RegisterClassMethod(cls, "GETCATEGORY", [](TNativeCall& c) {
      TQV7MenuItem* item = As<TQV7MenuItem>(c.Self);
      c.Result.I = item ? item->GetCategory(static_cast<int32_t>(c.Int(0))) : 0;
    });
  if (ImportClassAtRuntime(importer, TPeriod::ClassInfo(), cls))
    RegisterClassMethod(cls, "ISINPERIOD", [](TNativeCall& c) {
      TPeriod* period = As<TPeriod>(c.Self);
      // The script's date arrives as a floating-point number, so it is read from F and not from I.
      c.Result.I = period && period->IsActiveAt(c.Args[0]->F) ? 1 : 0;
    });
  if (ImportClassAtRuntime(importer, TCustomNamedClassifierItem::ClassInfo(), cls) && cls)
    cls->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) {
          // The low 32 bits are read as a signed number: a stored -1 is masked to 4294967295 and
          // comes out as -1 again.
          out.I = static_cast<int32_t>(static_cast<uint64_t>(ItemTag(o)) & 0xFFFFFFFFu);
        },
        [](TObject* o, const std::vector<TValue>&, const TValue& v) {
          // Cut to 32 bits before storing, to match the script's integer type: 4294967301 is kept
          // as 5, and negative values keep their sign.
          SetItemTag(o, static_cast<int64_t>(static_cast<int32_t>(v.I)));
        },
        "TAG");

  ImportScriptTypesAtRuntime(*this, importer);
  // The methods below all need cls, so nothing more is registered when this import fails.
  if (!ImportClassAtRuntime(importer, TQV7NameSpace::ClassInfo(), cls)) return;
  RegisterClassMethod(cls, "REFCOLLECTIONBYNAME", [](TNativeCall& c) {
    // Despite the method's name the argument is a collection number, such as the qvRef constants
    // give.
    c.Result.P = static_cast<TObject*>(GetReferenceByNumber(static_cast<int32_t>(c.Int(0)), true, true));
  });
  RegisterClassMethod(cls, "FINDITEMBYCODE", [](TNativeCall& c) {
    c.Result.P = AsObject(FindItemByCodeInRef(static_cast<int32_t>(c.Int(0)), static_cast<int32_t>(c.Int(1)), false));
  });
  RegisterClassMethod(cls, "FINDITEMBYSIFR", [](TNativeCall& c) {
    c.Result.P = AsObject(FindReferentItem(static_cast<int32_t>(c.Int(0)), static_cast<int32_t>(c.Int(1)), false));
  });
  // What this system has no counterpart of: declared so that stored scripts
  // compile, without effect.
  for (const char* name : {"PERFORMOPERATION", "PERFORMREFOBJECT", "PERFORMMCRALGORITH", "PERFORMMCRALGORITHSILENT"})
    RegisterClassMethod(cls, name, [](TNativeCall& c) { c.Result.I = 0; });
  // A procedure in its declaration, so unlike the functions above it sets no result.
  RegisterClassMethod(cls, "POSTOPERATION", [](TNativeCall&) {});
  RegisterClassMethod(cls, "INTERFACEGETACCOUNTSUM", [](TNativeCall& c) {
    // The argument order differs from the script's: the script passes interface, account, period,
    // while the query takes interface, period, account. The four sums are var parameters at
    // indexes 3 to 6; a value of 1234 reaches the script as 12.34.
    const TCardAccountValues v =
        GetCardAdditionalValues(static_cast<int32_t>(c.Int(0)), static_cast<int32_t>(c.Int(2)), c.Int(1));
    // Hundredths as the script's fixed-point numbers.
    for (int i = 0; i < 4; ++i) c.Args[size_t(3 + i)]->I = ScaledToFixed(v.Value[i], 100);
  });
  RegisterClassMethod(cls, "GETCARDINFO", [](TNativeCall& c) {
    // Repeated calls give the same object, which the namespace owns.
    c.Result.P = static_cast<TObject*>(As<TQV7NameSpace>(c.Self)->GetCardInfo());
  });
  RegisterClassMethod(cls, "LOOKUPCARDDATA", [](TNativeCall& c) {
    std::string found;
    c.Result.I = DeviceDataSubstituteBefore(c.Str(0), found) ? 1 : 0;
    // The second argument is overwritten whatever the result, so a script must not expect its old
    // text back after false.
    c.Args[1]->SetText(found);
  });
}

// ---- the module ------------------------------------------------------------------------

TQV7NameSpace* QV7NameSpace() { return gQV7.get(); }

std::string InitQV7ScriptModule() {
  gQV7 = std::make_unique<TQV7NameSpace>();
  // The registration gets a plain pointer; gQV7 remains the owner.
  RegisterScriptNamespace(gQV7.get());
  printdoc::TPDShiftHooks hooks;
  // The hooks capture nothing and ask for the shift at each call, so a change of shift needs no
  // new registration.
  hooks.CurShiftNum = [] { return int64_t(GetCurShiftNum()); };
  hooks.CurShiftDate = [] { return GetCurShiftDateDays(); };
  hooks.CurCashShiftNum = [] { return int64_t(GetCurCashShiftNum()); };
  printdoc::SetPDShiftHooks(std::move(hooks));
  return "QV7 namespace registered";
}

void DoneQV7ScriptModule() {
  // An empty set replaces the three functions, so print documents no longer reach the shift
  // through this module. After the reset QV7NameSpace returns null.
  printdoc::SetPDShiftHooks({});
  gQV7.reset();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TQV7NameSpace)
}  // namespace qv
