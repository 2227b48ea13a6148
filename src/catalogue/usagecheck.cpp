/*
 * Refuses an object's deactivation while a default usage condition still names it. The object's
 * class gives a filter type, the type's table information tells where its objects and their parent
 * groups are kept, and the default condition found for that parent and type is compared with the
 * object's ident. A match raises a coded error; the other outcomes return quietly.
 */
#include "catalogue/usagecheck.h"

#include "base/errors/coded.h"
#include "catalogue/catclasses.h"
#include "catalogue/conditions.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

tErrorDescriptor erActivateDefaultObject{.Code = 552, .SkipOSError = true,
                                         .Text = "Activate '%s' before assigning as The %s Default Usage Condition object."};

}  // namespace

int32_t FilterTypeOfClass(TClass cls) {
  struct TMap {
    TClass Class;
    int32_t Type;
  };
  const TMap map[] = {{TUnchangeableOrderType::ClassInfo(), ftUOT},
                      {TTradeGroup::ClassInfo(), ftTradeGroup},
                      {TServiceScheme::ClassInfo(), ftServiceScheme},
                      {TKbdLayout::ClassInfo(), ftKbdLayouts},
                      {TKBDType::ClassInfo(), ftKbdLayouts},
                      {TSelectorGroup::ClassInfo(), ftSelectorGroup},
                      {TQV7SelectorType::ClassInfo(), ftSelectorGroup},
                      {TMaketScheme::ClassInfo(), ftMaketScheme},
                      {TDiscountType::ClassInfo(), ftDiscount},
                      {TDiscount::ClassInfo(), ftDiscount},
                      {TParameter::ClassInfo(), ftParameter},
                      {TFormScheme::ClassInfo(), ftFormScheme},
                      {TQV7ColorScheme::ClassInfo(), ftColorScheme},
                      {TPriceType::ClassInfo(), ftPriceType}};
  // The first entry that the class equals or descends from wins, so an entry for a derived class
  // would have to stand before that of its base. A null class falls through to ftNone.
  for (const TMap& m : map)
    if (cls && cls->InheritsFrom(m.Class)) return m.Type;
  return ftNone;
}

void CheckDefaultUsageObject(TReferentItem* object) {
  if (!object) return;
  const int32_t type = FilterTypeOfClass(object->ClassType());
  // The kinds whose objects check it when they are deactivated.
  if (type != ftUOT && type != ftTradeGroup && type != ftServiceScheme && type != ftKbdLayouts &&
      type != ftMaketScheme && type != ftPriceType)
    return;
  const TFilterTypeInfo& info = FilterTypeInfoOf(type);
  // A class of the kind kept in another table (keyboard types) names no object.
  if (!object->Collection() || object->Collection()->Number() != info.ObjectTable) return;
  int32_t parent = 0;
  if (info.ParentTable) {
    // The group that holds the object in the parent table: its link into
    // that table (a keyboard layout's keyboard type).
    if (auto* named = dynamic_cast<TCustomNamedClassifierItem*>(object))
      if (named->GetParentRefNo() == info.ParentTable) parent = named->GetMainParentIdent();
    // The first of these properties that the class has decides, even when its value is 0: Parent
    // is not tried once KBDType has been found.
    if (parent == 0)
      for (const char* link : {"KBDType", "Parent"})
        if (const TPropInfo* p = object->ClassType()->FindProp(link)) {
          parent = int32_t(GetOrdProp(object, p));
          break;
        }
  }
  TFilter* def = FindUsageCondition(parent, type, nullptr);
  // A default condition that names another object does not hold this one back.
  if (!def || def->FMObject != object->GetIdent()) return;
  RaiseCodedError(erActivateDefaultObject, {NameOfItem(object, 0), FilterTypeDisplayName(type)});
}

}  // namespace qv
