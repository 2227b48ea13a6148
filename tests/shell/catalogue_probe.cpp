/*
 * Turns lookups in the loaded reference tables into plain integers, strings and pairs, so callers
 * need none of the catalogue's own types. Most functions find a table by its number, then an item
 * by its ident, and cast it where a specific class is needed. A missing table, a missing item or a
 * failed cast all end in the same fallback value, so callers can't tell them apart. The tables
 * have to be loaded before the calls, or the fallbacks come back.
 */
#include "catalogue_probe.h"

#include "base/errors/errors.h"
#include "catalogue/discounts.h"
#include "catalogue/employees.h"
#include "catalogue/legal.h"
#include "catalogue/sysrefs.h"
#include "catalogue/periods.h"
#include "catalogue/tradecache.h"
#include "catalogue/tradegroups.h"
#include "base/tasks/tasks.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"

namespace qv::probe {

std::vector<std::pair<double, double>> PeriodIntervals(int period, double from, double to) {
  std::vector<TPeriodInterval> list;
  GetPeriodActiveIntervals(period, from, to, list);
  std::vector<std::pair<double, double>> result;
  for (const TPeriodInterval& v : list) result.emplace_back(v.From, v.To);
  return result;
}

bool ItemHasProperty(int table, int ident, const std::string& name) {
  TReferentCollection* c = FindReferenceByNumber(table);
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  return item && GetRefPropInfo(item, name) != nullptr;
}

int EmployeeRole(int employee) {
  TEmployee* e = FindEmployee(employee);
  return e ? e->GetRoleIdent() : 0;
}

// A missing discount gives -1, which keeps it apart from 0, a switch that went through. Only
// ProcessErrorException becomes a code; other exceptions reach the caller. The flag is not
// switched back after success.
int ManualEntryError(int discount) {
  TReferentCollection* c = FindReferenceByNumber(65);
  auto* d = c ? dynamic_cast<TDiscount*>(c->FindItem(discount)) : nullptr;
  if (!d) return -1;
  try {
    d->SetFlag(dfManualEnterMode, true);
  } catch (const ProcessErrorException& e) {
    return e.ErrorCode;
  }
  return 0;
}

namespace {
TTradeGroup* TradeGroup(int group) {
  TReferentCollection* groups = FindReferenceByNumber(6);
  return groups ? dynamic_cast<TTradeGroup*>(groups->FindItem(group)) : nullptr;
}
TReferentItem* TableItem(int table, int ident) {
  TReferentCollection* c = FindReferenceByNumber(table);
  return c ? c->FindItem(ident) : nullptr;
}
}  // namespace

int TradeGroupInclusion(int group, int table, int ident) {
  TTradeGroup* g = TradeGroup(group);
  TReferentItem* item = TableItem(table, ident);
  return g && item ? int(g->GetObjectInclusion(item)) : -1;
}

// Also -1 while the cache is disabled, which is tested before the cache is touched.
int KeptTradeGroupInclusion(int group, int table, int ident) {
  TTradeGroup* g = TradeGroup(group);
  TReferentItem* item = TableItem(table, ident);
  return g && item && TradeGroupCacheEnabled() ? int(GetTradeGroupCache()->Get(g, item)) : -1;
}

// The group goes into the property name and is not looked up here: group 5 asks for
// "TRADEGROUPS^5", and -1 means the item or that property was not found.
int TradeGroupMembershipProperty(int group, int table, int ident) {
  TReferentItem* item = TableItem(table, ident);
  const TPropInfo* p = item ? GetRefPropInfo(item, "TRADEGROUPS^" + std::to_string(group)) : nullptr;
  return p ? int(GetOrdProp(item, p)) : -1;
}

std::string ItemName(int table, int ident) {
  std::string name;
  if (TReferentItem* item = TableItem(table, ident)) item->GetName(name);
  return name;
}

bool TradeGroupCacheRunning() {
  return TradeGroupCacheEnabled() && FindTaskByComment("TradeGroup cache task") > 0;
}

// Details of another class are skipped, and the rest keep the order of the details collection.
std::vector<int> IncludedPrivileges(int privilege) {
  TReferentCollection* c = FindReferenceByNumber(93);
  auto* p = c ? dynamic_cast<TPrivilege*>(c->FindItem(privilege)) : nullptr;
  std::vector<int> result;
  if (p)
    for (int32_t i = 0; i < p->GetDetails()->Count(); ++i)
      if (auto* d = dynamic_cast<TPrivilegeDetail*>(p->GetDetails()->GetItem(i))) result.push_back(d->GetIdent());
  return result;
}

std::string FinanceAccountKind(int account) {
  TReferentCollection* c = FindReferenceByNumber(207);
  TReferentItem* a = c ? c->FindItem(account) : nullptr;
  return a ? a->GetInfoClass()->ClassName() : std::string();
}

int LocalDishRest(int restaurant, int menuItem, int restType) {
  auto* c = dynamic_cast<TLocalRestsColl*>(FindReferenceByNumber(60));
  TLocalRestsItem* r = c ? c->FindRest(restaurant, menuItem, TDishRestType(restType)) : nullptr;
  return r ? r->GetIdent() : 0;
}

int NewEventRepeatCount() {
  TReferentCollection* c = FindReferenceByNumber(129);
  if (!c) return -1;
  // As the reference server keeps the table: edited here.
  c->SetRemoteSource(false);
  // This and the remote-source setting stay in force on the table after the return.
  c->SetMaxIdent(100000);
  auto* e = dynamic_cast<TEventListRefItem*>(c->CreateNewItem(0));
  if (!e) return -1;
  const int count = e->GetRepeatCount();
  // The count is read first, since the new item is given up here.
  e->Cancel();
  return count;
}

}  // namespace qv::probe
