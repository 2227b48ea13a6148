/*
 * Copies detail lists row by row, builds the keys by which local rests are sorted and found, and
 * applies defaults and limits to stored values. A rest item gives its key through
 * GetSecondaryOrderKeyOf and FindRest searches with the same RestKey, so both sides agree. Setters
 * of key fields re-file the item, which keeps that search valid.
 */
#include "catalogue/sysrefs.h"

#include "base/object/textutils.h"
#include "refs/model/refindex.h"

namespace qv {

// ---- privileges ---------------------------------------------------------------------

void TPrivilege::SetDetails(TPrivilegeDetails* v) {
  // The object's own list must be turned away here: FreeAll would empty it before the loop reads
  // it. Null leaves the details as they are.
  if (!v || v == &FDetails) return;
  FDetails.FreeAll();
  for (int32_t i = 0; i < v->Count(); ++i)
    if (auto* source = dynamic_cast<TPrivilegeDetail*>(v->GetItem(i))) FDetails.AddNew(source->GetIdent());
}

std::string TPrivileges::GetFieldName(const std::string& name) {
  return SameText(name, "Details") ? "PrivilegeDetails" : TReferentCollection::GetFieldName(name);
}

void Tqv7AccessObjectRight::SetComment(std::string v) {
  // The limit counts bytes of the string: of 130, the first 100 stay.
  if (v.size() > 100) v.resize(100);
  FComment = std::move(v);
}

// ---- local rests --------------------------------------------------------------------

void TLocalRestsItem::SetRestType(TDishRestType v) {
  // The choice uses FIsQntRest as it is now, so IsQntRest has to be set before RestType; a later
  // change of it does not alter the stored type.
  if (v == drtNone) v = FIsQntRest ? drtQntRest : drtProhibitedRest;
  Store(FRestType, v, true);
}

std::string TLocalRestsItem::RestKey(int32_t restaurant, int32_t menuItem, TDishRestType restType) {
  return IntKey(restaurant) + IntKey(menuItem) + IntKey(int32_t(restType));
}

std::string TLocalRestsItem::GetSecondaryOrderKeyOf(int32_t orderType) {
  if (orderType == 0) return RestKey(FRestaurantID, FMenuItemID, FRestType);
  return TCustomLocalRestsItem::GetSecondaryOrderKeyOf(orderType);
}

namespace {
// The first item of secondary order 0 whose key is key.
TReferentItem* FindByKey(TReferentCollection* c, const std::string& key) {
  TSecondaryOrder* order = c->FindSecondaryOrder(0);
  if (!order) return nullptr;
  int32_t at = 0;
  order->SearchKey(key, at);
  // The search may end past the last item or on an item with a different key; the comparison below
  // turns the latter into nullptr.
  if (at >= order->Count()) return nullptr;
  TReferentItem* item = order->ItemAt(at);
  return order->GetKey(item) == key ? item : nullptr;
}
}  // namespace

// An item whose rest type was never set still has drtNone and is found only under drtNone.
TLocalRestsItem* TLocalRestsColl::FindRest(int32_t restaurant, int32_t menuItem, TDishRestType restType) {
  return dynamic_cast<TLocalRestsItem*>(FindByKey(this, TLocalRestsItem::RestKey(restaurant, menuItem, restType)));
}

// The key has no rest type, so a restaurant and a modifier alone decide it.
std::string TLocalModiRestsItem::RestKey(int32_t restaurant, int32_t modifier) {
  return IntKey(restaurant) + IntKey(modifier);
}

std::string TLocalModiRestsItem::GetSecondaryOrderKeyOf(int32_t orderType) {
  if (orderType == 0) return RestKey(FRestaurantID, FModifierID);
  return TCustomLocalRestsItem::GetSecondaryOrderKeyOf(orderType);
}

TLocalModiRestsItem* TLocalModiRestsColl::FindRest(int32_t restaurant, int32_t modifier) {
  return dynamic_cast<TLocalModiRestsItem*>(FindByKey(this, TLocalModiRestsItem::RestKey(restaurant, modifier)));
}

// ---- linked systems and events ------------------------------------------------------

uint8_t LinkedSystemsTypePresetSet(TReferentItem*, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // Equal levels give 0x60; the item plays no part.
  return callerLevel < preset ? 0x71 : 0x60;
}

void TCustomEventListRefItem::InitNewItem(TReferentItem* source) {
  TCatNamedClassifierItem::InitNewItem(source);
  // Set after the base call, so a new event starts with 5 whatever the base did with source.
  FRepeatCount = kDefaultRepeatCount;
}

// ---- the change log -----------------------------------------------------------------

namespace {
// One overload for each part class lets CopyParts choose by type. The ident is not copied here: it
// was passed to AddNew when the part was made.
void CopyPart(TLogsI64Part& to, const TLogsI64Part& from) {
  to.FpropName = from.FpropName;
  to.FoldValue = from.FoldValue;
  to.FnewValue = from.FnewValue;
}
void CopyPart(TLogsSTRPart& to, const TLogsSTRPart& from) {
  to.FpropName = from.FpropName;
  to.FoldValue = from.FoldValue;
  to.FnewValue = from.FnewValue;
}
void CopyPart(TLogsBLBPart& to, const TLogsBLBPart& from) {
  to.FpropName = from.FpropName;
  to.FoldValue = from.FoldValue;
  to.FnewValue = from.FnewValue;
}
void CopyPart(TLogsPrtPart& to, const TLogsPrtPart& from) {
  to.FRefNo = from.FRefNo;
  to.FParent = from.FParent;
}
}  // namespace

// Replaces the rows of to with copies and leaves from as it is. Null or the same list changes
// nothing; rows that are not of class P are skipped, so to can end up shorter than from.
template <class L, class P>
void TRefsLogsItem::CopyParts(L& to, L* from) {
  if (!from || from == &to) return;
  to.FreeAll();
  for (int32_t i = 0; i < from->Count(); ++i)
    if (auto* source = dynamic_cast<P*>(from->GetItem(i)))
      if (auto* part = dynamic_cast<P*>(to.AddNew(source->GetIdent()))) CopyPart(*part, *source);
}

// TPrivilegeDetail is registered here along with the change log's classes.
void RegisterSysRefClasses() {
  for (TClass cls : {TRefsLogsItem::ClassInfo(), TLogsI64Part::ClassInfo(), TLogsSTRPart::ClassInfo(),
                     TLogsPrtPart::ClassInfo(), TLogsBLBPart::ClassInfo(), TPrivilegeDetail::ClassInfo()})
    RegisterClass(cls);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TPrivilegeGroup)
QV_CLASS_IMPL(TPrivilegeDetail)
QV_CLASS_IMPL(TPrivilegeDetails)
QV_CLASS_IMPL(TPrivilege)
QV_CLASS_IMPL(TPrivileges)
QV_CLASS_IMPL(Tqv7AccessObjectRight)
QV_CLASS_IMPL(Tqv7AccessObjectRights)
QV_CLASS_IMPL(TCustomLocalRestsItem)
QV_CLASS_IMPL(TLocalRestsItem)
QV_CLASS_IMPL(TLocalRestsColl)
QV_CLASS_IMPL(TLocalModiRestsItem)
QV_CLASS_IMPL(TLocalModiRestsColl)
QV_CLASS_IMPL(TLinkedSystemsType)
QV_CLASS_IMPL(TLinkedSystemsConf)
QV_CLASS_IMPL(TCustomEventListRefItem)
QV_CLASS_IMPL(TEventListRefItem)
QV_CLASS_IMPL(TLogsI64Part)
QV_CLASS_IMPL(TLogsSTRPart)
QV_CLASS_IMPL(TLogsPrtPart)
QV_CLASS_IMPL(TLogsBLBPart)
QV_CLASS_IMPL(TLogsI64Parts)
QV_CLASS_IMPL(TLogsSTRParts)
QV_CLASS_IMPL(TLogsPrtParts)
QV_CLASS_IMPL(TLogsBLBParts)
QV_CLASS_IMPL(TRefsLogsItem)
QV_CLASS_IMPL(TPrivilegeGroups)
QV_CLASS_IMPL(TLinkedSystemsTypes)
QV_CLASS_IMPL(TLinkedSystemsConfs)
QV_CLASS_IMPL(TEventListRefItems)
}  // namespace qv
