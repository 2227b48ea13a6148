/*
 * Brings the item classes of the reference collections into layout scripts and converts scaled
 * 64-bit properties between their stored integers and the engine's fixed double.
 * DeclareReferenceClasses adds constants, classes and typed properties at compile time;
 * RegisterReferenceClasses adds the classes and their native members for the run. The hook set by
 * InstallReferencePropertyHook then rescales values as scripts read and write them. The type names
 * given at compile time and the conversion at run time use the same table, so they must change
 * together. A proxy class does the same work for namespaces with a table of its own.
 */
#include "script/refclasses.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "base/object/textutils.h"
#include "catalogue/menuitems.h"
#include "catalogue/operations.h"
#include "catalogue/salerefs.h"
#include "orders/drawitem.h"
#include "orders/sessions.h"
#include "refs/items/nameditems.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

constexpr int64_t kFixedScale = 1000000;  // the engine's fixed `double`: millionths

// The bounds are tested while the value is still 128 bits wide; casting first would lose the high
// bits and could turn a huge amount into a small or negative one.
int64_t Clamp64(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// The divisor of a 64-bit property of a scaled type; 0 for any other.
int64_t DivisorOf(const TScaledTypeTable& table, const TPropInfo& prop) {
  // Only 64-bit properties qualify, even if another kind carries a listed type name. Callers take
  // 0 as "leave it alone", so a divisor in the tables must not be 0.
  if (prop.Kind() != tkInt64 || !prop.PropType) return 0;
  int index = table.IndexOf(prop.PropType->Name);
  return index < 0 ? 0 : table.Divisor(index);
}

// One transfer of a scaled property, after the engine's own: a read turns
// the stored integer the engine placed in the value into natural units; a
// write turns the raw fixed value the engine stored into the property into
// the stored integer.
void Rescale(TObject* obj, const TPropInfo& prop, int64_t divisor, int direction, script::TValue& value) {
  if (direction == 1) {
    // With divisor 100, a stored 1250 becomes 12500000, which the engine reads as 12.5.
    value.I = ScaledToFixed(value.I, divisor);
  } else if (direction == 2 && obj) {
    // The property holds the raw 12500000 at this point and is set back to 1250. This must happen
    // once per write: a second pass would turn 1250 into 0.
    SetInt64Prop(obj, &prop, FixedToScaled(GetInt64Prop(obj, &prop), divisor));
  }
}

const char* const kAlwaysWritable[] = {"UserTag1",     "UserTag2",   "UserTag3",        "UserTag4",     "PackTag",
                                       "Tag",          "StrTag",     "AutoOpenGroup",   "RetParam",     "IsUserPrice",
                                       "UserPrice",    "SrcAmount",  "ChargeSource",    "ValueChanged", "BonusType",
                                       "NeedRecalc",   "NoRecalcForPaint", "OpenName"};

// One slot shared by RefCollItemsMarker, which fills it on demand, and DoneReferenceClassesModule,
// which empties it.
std::unique_ptr<TRefCollItemsMarker>& MarkerSlot() {
  static std::unique_ptr<TRefCollItemsMarker> marker;
  return marker;
}

// A property layout scripts never see: the lines of a check-item list, the
// card payments of the order sessions.
bool IsHiddenProperty(TClass cls, const TPropInfo& prop) {
  return (SameText(prop.Name, "Coll") && cls->InheritsFrom(TDrawItemList::ClassInfo())) ||
         (SameText(prop.Name, "McrPays") && cls->InheritsFrom(TOrderSessions::ClassInfo()));
}

// The item class of every existing collection numbered 1 to 217 (the item
// classes of the reference layer).
std::vector<TClass> ReferenceItemClasses() {
  std::vector<TClass> classes;
  for (int32_t number = 1; number <= 217; ++number) {
    TReferentCollection* coll = FindReferenceByNumber(number);
    // Two collections may share an item class, which then appears twice; both importers look a
    // class up before adding it, so the repeat has no effect.
    if (coll && coll->ItemClass()) classes.push_back(coll->ItemClass());
  }
  return classes;
}

TClass MenuItemClass() { return TQV7MenuItem::ClassInfo(); }

}  // namespace

// ---------------------------------------------------------------------------
// Scaled types

TScaledTypeTable::TScaledTypeTable(std::initializer_list<std::pair<const char*, int64_t>> rows) {
  for (const auto& r : rows) FRows.emplace_back(r.first, r.second);
  // IndexOf searches by halves and needs the rows in name order. An index is therefore a position
  // after sorting: TMoney, written second in the proxy's table, is found at 1 only because
  // TDateTime sorts before it.
  std::sort(FRows.begin(), FRows.end());
}

int TScaledTypeTable::IndexOf(std::string_view typeName) const {
  auto it = std::lower_bound(FRows.begin(), FRows.end(), typeName,
                             [](const auto& row, std::string_view name) { return row.first < name; });
  // The search gives the first row not below the name, which need not be a match: "TFoo" would
  // land on TMoney. The comparison is exact, including case.
  return it != FRows.end() && it->first == typeName ? static_cast<int>(it - FRows.begin()) : -1;
}

int64_t ScaledToFixed(int64_t stored, int64_t divisor) {
  // A divisor of zero or less means an unscaled value, which passes unchanged and keeps the
  // division below from dividing by zero.
  if (divisor <= 0) return stored;
  // The divisors divide a million, so the fraction is exact; a value beyond
  // the fixed range (a "no limit" amount) gives the largest fixed value.
  return Clamp64(static_cast<__int128>(stored) * kFixedScale / divisor);
}

int64_t FixedToScaled(int64_t raw, int64_t divisor) {
  if (divisor <= 0) return raw;
  // The division cuts toward zero and does not round: with divisor 100, a raw 1999999 is stored as
  // 199 and -1999999 as -199.
  return Clamp64(static_cast<__int128>(raw) * divisor / kFixedScale);
}

// ---------------------------------------------------------------------------
// The proxy of the "QV7" and check namespaces

const TScaledTypeTable& TQuorvelItemsPropertyAccessProxy::ScaledTypes() {
  // A divisor is the number of stored units in one natural unit. TDateTime has 1 but still counts
  // as scaled: a stored 5 goes to the script as 5000000, the fixed form of 5.
  static const TScaledTypeTable table{{"TQuantity", 1000}, {"TMoney", 100},   {"TWeight", 1000},
                                      {"TPercent", 100},   {"TRate", 10000}, {"TDateTime", 1}};
  return table;
}

bool TQuorvelItemsPropertyAccessProxy::IsAlwaysWritable(std::string_view name) {
  return std::any_of(std::begin(kAlwaysWritable), std::end(kAlwaysWritable),
                     [name](const char* n) { return SameText(name, n); });
}

void TQuorvelItemsPropertyAccessProxy::CheckAccess(TObject* instance, const TPropInfo& prop, bool& useDefault,
                                                   int direction, script::TValue& value) {
  // For other kinds useDefault keeps the value the caller set, which is true in
  // DispatchPropertyCall.
  if (prop.Kind() != tkInt64) return;
  int64_t divisor = DivisorOf(ScaledTypes(), prop);
  // Taking the transfer also ends the walk in DispatchPropertyCall; otherwise a second namespace
  // with this proxy class would rescale the value again.
  useDefault = divisor == 0;
  if (!useDefault) Rescale(instance, prop, divisor, direction, value);
}

bool TQuorvelItemsPropertyAccessProxy::GetPropertyDecl(const TPropInfo& prop, std::string& name, uint8_t& access,
                                                       std::string& typeName) {
  // Raises only the request, even from read to read-write. The base still checks the accessors, so
  // a listed property without a setter stays read-only.
  if (IsAlwaysWritable(prop.Name)) access = script::kAccessReadWrite;
  if (!TClassPropertyAccessProxy::GetPropertyDecl(prop, name, access, typeName)) return false;
  // Replaces the base's type name under the same test that CheckAccess uses, so the properties
  // declared as "double" are the ones it converts.
  if (DivisorOf(ScaledTypes(), prop) != 0) typeName = "double";
  return true;
}

// ---------------------------------------------------------------------------
// Markers

bool TScriptImportMarker::GetScriptTypeName(const TTypeInfo& type, std::string& name) {
  name = ScriptTypeNameOf(type);
  return true;
}

const TScaledTypeTable& TRefCollItemsMarker::ScaledTypes() {
  // Has no TDateTime row, unlike the proxy's table: in layout scripts a 64-bit property of that
  // type keeps its ordinary script type and is not rescaled.
  static const TScaledTypeTable table{
      {"TQuantity", 1000}, {"TMoney", 100}, {"TWeight", 1000}, {"TPercent", 100}, {"TRate", 10000}};
  return table;
}

bool TRefCollItemsMarker::GetScriptTypeName(const TTypeInfo& type, std::string& name) {
  if (type.Kind == tkInt64 && ScaledTypes().IndexOf(type.Name) >= 0) {
    name = "double";
  } else if (type.Kind == tkFloat) {
    // Layout scripts see floating-point properties as IEEE numbers.
    name = "float";
  } else {
    name = ScriptTypeNameOf(type);
  }
  return true;
}

void TRefCollItemsMarker::RescaleScaledProperty(script::TPropertyAccess& access) {
  // Acts only on helpers named in the "class:" form and on a live object; otherwise UseDefault
  // stays as it came. The property arrives in access.Prop, so the name needs no parsing.
  if (access.Proc.Name.find("class:") == std::string::npos || !access.Object) return;
  int64_t divisor = DivisorOf(ScaledTypes(), access.Prop);
  if (divisor == 0) return;
  Rescale(access.Object, access.Prop, divisor, access.Direction, access.Value);
  access.UseDefault = false;
}

TRefCollItemsMarker& RefCollItemsMarker() {
  auto& slot = MarkerSlot();
  if (!slot) slot = std::make_unique<TRefCollItemsMarker>();
  return *slot;
}

void InstallReferencePropertyHook(script::TCompilerExecutor& ce) {
  script::TRuntimeImporter& importer = ce.RuntimeImporter();
  // The hook keeps this bare pointer, so DoneReferenceClassesModule may run only after the last
  // script that uses the hook.
  TRefCollItemsMarker* marker = &RefCollItemsMarker();
  importer.PropertyHelperWanted = nullptr;
  importer.OnPropertyHelper = [marker](script::TPropertyAccess& access) { marker->RescaleScaledProperty(access); };
}

// ---------------------------------------------------------------------------
// The reference-class import of layout scripts

void ImportReferenceClass(script::TCompileTimeImporter& importer, TClass cls, uint8_t access) {
  if (!cls) return;
  TClass parent = cls->ClassParent();
  // Imports missing ancestors first, up to but not including TObject, so that the parent look-up
  // below finds them. Unlike ImportClassAtCompile, this adds a class directly below TObject under
  // its own name.
  if (parent && parent != TObject::ClassInfo() && parent->InheritsFrom(TPersistent::ClassInfo()) &&
      !importer.FindClass(UpperCase(parent->ClassName())))
    ImportReferenceClass(importer, parent, access);
  // A known class returns before its properties are reached, so they are registered once, with the
  // access of the first import.
  if (importer.FindClass(UpperCase(cls->ClassName()))) return;
  script::THostClass* parentClass = parent ? importer.FindClass(UpperCase(parent->ClassName())) : nullptr;
  script::THostClass* engineClass = importer.AddClass(parentClass, cls);
  if (!engineClass) return;
  RegisterClass(cls);
  TRefCollItemsMarker& marker = RefCollItemsMarker();
  const TPropList& props = GetPropList(cls);
  // Walked backwards as in ImportPublishedProperties, but without sorting by name, and the names
  // keep their own case when registered.
  for (auto it = props.rbegin(); it != props.rend(); ++it) {
    const TPropInfo& prop = **it;
    // The test for a missing type comes first because the type is dereferenced further down.
    if (!prop.PropType || !IsScriptablePropertyKind(prop.Kind()) || IsHiddenProperty(cls, prop)) continue;
    if (prop.Name.find('^') != std::string::npos) continue;
    bool readable = prop.HasGetter() && (access == script::kAccessReadWrite || access == script::kAccessRead);
    bool writable = prop.HasSetter() && (access == script::kAccessReadWrite || access == script::kAccessWrite);
    // DeclareReferenceClasses asks for read access only, so there a property with both accessors
    // is granted as read and one with only a setter is left out.
    if (!readable && !writable) continue;
    uint8_t granted = readable && writable ? script::kAccessReadWrite : readable ? script::kAccessRead : script::kAccessWrite;
    std::string typeName;
    if (!marker.GetScriptTypeName(*prop.PropType, typeName)) continue;
    if (prop.Kind() == tkEnumeration && !importer.FindType(typeName))
      TCommonScriptsNamespace::DeclareEnumType(importer, *prop.PropType);
    importer.RegisterProperty(engineClass, prop.Name, typeName, granted);
  }
}

void DeclareReferenceClasses(script::TCompileTimeImporter& importer) {
  // If the collection is missing, only the constants are left out; the type and the classes are
  // still declared.
  if (TReferentCollection* operations = FindReferenceByNumber(74)) {
    for (int32_t i = 0; i < operations->Count(); ++i) {
      auto* op = dynamic_cast<TQV7Operation*>(operations->GetItem(i));
      // Each remaining operation becomes an integer constant with its own name and its ident as
      // the value; items of another class, unnamed ones and inactive ones give none.
      if (!op || op->GetOperation().empty() || !IsItemActiveInHierarchy(op)) continue;
      TCommonScriptsNamespace::AddIntegerConstant(importer, op->GetOperation(), op->GetIdent());
    }
  }
  importer.AddType("dynstr040", "string");
  for (TClass cls : ReferenceItemClasses()) ImportReferenceClass(importer, cls, script::kAccessRead);
  // Has to follow the imports, since the class is known only once it or a descendant has been
  // imported. The reader for this property is the "IDENT" helper in RegisterReferenceClasses, so
  // the two belong together.
  if (script::THostClass* identItem = importer.FindClass("TIDENTITEM"))
    importer.RegisterProperty(identItem, "Ident", "integer", script::kAccessRead);
  // Declares only the signature; the code behind it is registered as "GETCATEGORY" in
  // RegisterReferenceClasses and must match it in name, argument and result.
  if (script::THostClass* menuItem = importer.FindClass(UpperCase(MenuItemClass()->ClassName())))
    importer.RegisterMethod(menuItem, "function GetCategory(const Index: Integer): integer;");
}

void RegisterReferenceClasses(script::TRuntimeImporter& importer) {
  for (TClass cls : ReferenceItemClasses()) {
    // The persistent parents first, so that each class finds its parent.
    std::vector<TClass> chain;
    // Collects the class and its ancestors from the bottom up, and the loop below adds them in
    // reverse. For C derived from B derived from A the chain is C, B, A and the classes are added
    // as A, B, C.
    for (TClass c = cls; c && c != TObject::ClassInfo() && c->InheritsFrom(TPersistent::ClassInfo());
         c = c->ClassParent())
      chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      if (!importer.FindClass(UpperCase((*it)->ClassName()))) importer.AddClass(*it);
  }
  if (script::TRuntimeClass* identItem = importer.FindClass("TIDENTITEM"))
    identItem->RegisterPropertyHelper(
        [](TObject* obj, const std::vector<script::TValue>&, script::TValue& out) {
          // The cast gives null for a null object as well as for one of another class, so both end
          // in the exception. No writer is passed to the registration, in line with the read
          // access declared at compile time.
          auto* item = dynamic_cast<TIdentItem*>(obj);
          if (!item) throw Exception("Invalid class typecast");
          out.I = item->GetIdent();
        },
        nullptr, "IDENT");
  if (script::TRuntimeClass* menuItem = importer.FindClass(UpperCase(MenuItemClass()->ClassName())))
    menuItem->RegisterMethod(
        [](script::TNativeCall& c) {
          // Self is first taken back to TObject, because a dynamic cast cannot start from an
          // untyped pointer.
          auto* item = dynamic_cast<TQV7MenuItem*>(static_cast<TObject*>(c.Self));
          if (!item) throw Exception("Invalid class typecast");
          c.Result.I = item->GetCategory(static_cast<int32_t>(c.Int(0)));
        },
        "GETCATEGORY");
}

// Joins the active script headers in collection order into one text; without the collection the
// result is empty.
std::string GetSharedScriptCode() {
  std::string code;
  TReferentCollection* algorithms = FindReferenceByNumber(98);
  if (!algorithms) return code;
  for (int32_t i = 0; i < algorithms->Count(); ++i) {
    auto* alg = dynamic_cast<TMcrAlgorithm*>(algorithms->GetItem(i));
    if (!alg || alg->GetObjType() != mtScriptHeader || !IsItemActiveInHierarchy(alg)) continue;
    // The block as text (each line ended by the line break), then CR LF.
    TStringList* lines = alg->GetMcrScrpt();
    // A block with the lines "a" and "b" adds "a\r\nb\r\n" and then one more "\r\n", so a blank
    // line separates it from the next block.
    for (int l = 0; l < lines->Count(); ++l) code += lines->Get(l) + "\r\n";
    code += "\r\n";
  }
  return code;
}

// Frees the marker, which leaves earlier references to it and installed hooks dangling. A later
// call to RefCollItemsMarker makes a new object and does not revive them.
void DoneReferenceClassesModule() { MarkerSlot().reset(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TQuorvelItemsPropertyAccessProxy)
QV_CLASS_IMPL(TScriptImportMarker)
QV_CLASS_IMPL(TRefCollItemsMarker)
}  // namespace qv
