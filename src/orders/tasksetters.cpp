/*
 * Finds the table and tariff behind a task setter, packs its order key and logs its posts. The
 * table is looked up by the item's own ident at every call, so name and tariff follow the table's
 * present data and turn empty or 0 when it is missing.
 */
#include "orders/tasksetters.h"

#include "base/errors/errors.h"
#include "base/text/qvutils.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {


// The item's own (not its setter's) ordinal property, 0 when it has none.
int64_t OrdPropOf(TReferentItem* item, const char* name) {
  // The property is found by name in the item's runtime class, so an item of a class without it
  // gives 0 instead of failing.
  const TPropInfo* prop = item ? item->ClassType()->FindProp(name) : nullptr;
  return prop ? GetOrdProp(item, prop) : 0;
}

}  // namespace

TReferentItem* TTaskSetterItem::GetTable() const {
  TReferentCollection* tables = FindReferenceByNumber(kRefTables);
  return tables ? tables->FindItem(GetIdent()) : nullptr;
}

int32_t TTaskSetterItem::GetTariffMenuItem() const {
  if (!IsOfKind(tsikTariff)) return 0;
  return int32_t(OrdPropOf(GetTable(), "Tariff"));
}

void TTaskSetterItem::GetName(std::string& name) {
  name.clear();
  if (!IsOfKind(tsikTariff)) return;
  if (TReferentItem* table = GetTable()) table->GetName(name);
}

int64_t TTaskSetterItem::GetOrderKey() const {
  // The casts through uint32_t keep a negative ident from spreading its sign into the visit half.
  // Ident 5 of visit 2 gives 0x0000000200000005.
  return int64_t(uint64_t(uint32_t(OrderIdent)) | (uint64_t(uint32_t(Visit)) << 32));
}

void TTaskSetterItem::SetOrderKey(int32_t orderIdent, int32_t visit) {
  OrderIdent = orderIdent;
  Visit = visit;
}

std::string TTaskSetterItem::PostLogLine() const {
  std::string tariff;
  GetReferentItemName(kRefMenuItems, GetTariffMenuItem(), tariff);
  return "TTaskSetterItem.InternalPost(" + tariff + " - " + MoneyToStr(rr1Cent, false, Sum) + ")";
}

void TTaskSetterItem::DoPost(int32_t origin) {
  TReferentItem::DoPost(origin);
  if (NeedProcessForCode(kLogAreaTaskSetters)) LogFormatted(kLogAreaTaskSetters, "%s", {PostLogLine()});
}

void InitTaskSetters() { RegisterClasses({TTaskSetterItem::ClassInfo()}); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TTaskSetterItem)
}  // namespace qv
