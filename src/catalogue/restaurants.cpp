/*
 * Keeps the rules of restaurants, their regions and the details of tariffs. Setters and validation
 * steps look up related items in other collections by number and raise a coded error before the
 * change is stored. Much of the checking applies only to items of a loaded collection, so loading
 * itself does not trigger it. For tariff details, the first entry of the priority order is the
 * default of its tariff; deactivating, deleting and reordering all pass through checks that keep
 * an active default in place while the tariff is active.
 */
#include "catalogue/restaurants.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/errors/coded.h"
#include "base/object/scopeexit.h"
#include "base/object/textutils.h"
#include "base/text/datefmt.h"
#include "catalogue/catlookup.h"
#include "catalogue/currencies.h"
#include "catalogue/menuitems.h"
#include "catalogue/params.h"
#include "platform/clock.h"
#include "refs/functions/qv7func.h"
#include "refs/items/codeuniv.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::NameOf;
using catlookup::ForEachOf;
// Texts with %s marks are raised through RaiseCodedError with one argument per mark, in the order
// of the marks; the texts without marks go through RaiseCodedErrorNoArgs.
tErrorDescriptor erNoNationalCurrency{.Code = 3020, .SkipOSError = true,
                                      .Text = "National currency not specified"};
tErrorDescriptor erCashSystemInUse{.Code = 3145, .SkipOSError = true,
                                   .Text = "Active stations or devices were found. The CashSystemType changing is not allowed"};
tErrorDescriptor erStartDateInPast{.Code = 3552, .SkipOSError = true,
                                   .Text = "The entered date \"%s\" cannot be less than the current date"};
tErrorDescriptor erPurposeAtStation{.Code = 5084, .SkipOSError = true,
                                    .Text = "Can not activate restaurant '%s', printer purpose '%s' already assigned to cash station"};
tErrorDescriptor erDefaultTariffDetail{.Code = 5086, .SkipOSError = true,
                                       .Text = "Can not replace, remove or deactivate default tariff detail '%s'"};

// The parameter whose ExtCode prefixes restaurant codes.
constexpr int32_t kRestaurantCodeParameter = 108;
// Serves both as the exclusive upper bound of a restaurant's own code and as the multiplier of the
// prefix, so the two parts of a full code cannot overlap. Change both uses together.
constexpr int32_t kFullCodeLimit = 10000;


// Null means either an unregistered collection or an unknown ident. Callers may pass the result
// straight to dynamic_cast, which keeps null as null.
TReferentItem* ItemIn(int32_t refNo, int32_t ident) {
  TReferentCollection* c = FindReferenceByNumber(refNo);
  return c ? c->FindItem(ident) : nullptr;
}


}  // namespace

// ---- the site tree ------------------------------------------------------------------

bool RegionContains(int32_t a, int32_t b) {
  // Climbs from b through the parent links until it meets a. With region 7 under 3 and 3 under 0,
  // a = 3 and b = 7 is true on the second step, and a = 0 is true when the climb reaches the top.
  // A region contains itself. The set of visited idents ends the climb with false if the parent
  // links form a loop.
  TReferentCollection* regions = FindReferenceByNumber(kRefRestaurantRegions);
  std::set<int32_t> seen;
  for (int32_t at = b; seen.insert(at).second;) {
    if (at == a) return true;
    auto* region = dynamic_cast<TQV7RestaurantRegion*>(FindItemInCollection(regions, at, true));
    if (!region) return false;
    const int32_t parent = region->GetLink_Parent();
    if (parent == 0) return a == 0;
    at = parent;
  }
  return false;
}

// A null item is treated like ident 0, and the two mode arguments do not influence the result.
uint8_t RestaurantPresetSet(TReferentItem* item, TqvPresetMode, TqvPresetMode) {
  switch (item ? item->GetIdent() : 0) {
    case 0:
      return 0x09;
    case 2:
      return 0x11;
    default:
      return 0x04;
  }
}

// ---- restaurants --------------------------------------------------------------------

void TQV7Restaurant::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  // The inherited kinds are collected before the printer assignments are appended.
  TCatNamedClassifierItem::Meta::GetRefPropTypes(kinds);
  kinds.push_back(PrinterAssignPropType<TQV7Restaurant>());
}

void TQV7Restaurant::Meta::ListAutoValueProps(TStringList* list) const {
  TCatNamedClassifierItem::Meta::ListAutoValueProps(list);
  ListDepotraCode(list);
}

void TQV7Restaurant::Meta::FillAutoValueProps(int32_t number, TStringList* list) const {
  TCatNamedClassifierItem::Meta::FillAutoValueProps(number, list);
  FillDepotraCode(number, list);
}

// A value beyond the limit on either side is dropped without an error and the field keeps its old
// value; the limit itself is accepted. The comparison is made in scaled 64-bit units, so
// maxDegrees is given in whole degrees.
void TQV7Restaurant::SetCoordinate(TCoordinate& field, TCoordinate v, int64_t maxDegrees) {
  const int64_t raw = int64_t(v);
  const int64_t limit = maxDegrees * kCoordinateScale;
  if (raw > limit || raw < -limit) return;
  field = v;
}

TLinkToCurrency TQV7Restaurant::GetBasicCurrency() {
  int32_t basic = 0;
  // The first active currency with the flag wins, since later ones are passed over once basic is
  // set. Without a match the link stays 0.
  ForEachOf<TCurrency>(kRefCurrencies, [&](TCurrency* c) {
    if (!basic && c->GetStatus() == rsActive && c->GetFlag(cfBasicCurr)) basic = c->GetIdent();
  });
  return TLinkToCurrency(basic);
}

// The currency comes from the restaurant's region, not from the restaurant. Ident 0, a missing
// region link and a region that is not found all give 0, which Validate takes as not specified.
TLinkToCurrency TQV7Restaurant::GetNationalCurrency() {
  if (GetIdent() == 0 || FRegion == 0) return TLinkToCurrency(0);
  auto* region = dynamic_cast<TQV7RestaurantRegion*>(ItemIn(kRefRestaurantRegions, FRegion));
  return TLinkToCurrency(region ? int32_t(region->FNationalCurrency) : 0);
}

// Joins the prefix and the restaurant's own code: prefix 3 and code 25 give 25 + 10000 * 3 =
// 30025. A code of 10000 or more would spill into the prefix, so it gives -1. Without the
// parameter the prefix is 0 and the code is returned alone.
int32_t TQV7Restaurant::GetFullRestaurantCode() {
  const int32_t code = GetItemCode();
  if (code >= kFullCodeLimit) return -1;
  // The system's external code: the parameter's ExtCode where its class
  // publishes one, else its integer value.
  TReferentItem* parameter = FindParameter(kRestaurantCodeParameter);
  const TPropInfo* ext = parameter ? GetPropInfo(parameter->ClassType(), "ExtCode") : nullptr;
  int32_t prefix = ext ? int32_t(GetOrdProp(parameter, ext)) : 0;
  if (auto* p = dynamic_cast<TParameter*>(parameter); p && !ext) prefix = p->GetShortValue();
  return code + kFullCodeLimit * prefix;
}

void TQV7Restaurant::SetItemCode(int32_t v) {
  // The comparison has to come before the inherited setter, while GetItemCode still gives the old
  // code. Setting the same code again leaves the version CRC alone.
  if (v != GetItemCode() && GetStatus() == rsActive && IsItemOfLoadedCollection(this)) FVersionCRC = 0;
  TCatNamedClassifierItem::SetItemCode(v);
}

void TQV7Restaurant::SetFinancialAccStartDate(TDateTime v) {
  TReferentCollection* c = Collection();
  // Zero clears the date and is accepted at any time. The check is also skipped while the
  // collection is in its non-user change state, so changes not made by a user may carry past
  // dates.
  if (v != 0 && IsItemOfLoadedCollection(this) && !c->NonUserChangeState) {
    // Both sides are cut to whole days, so today passes whatever the hour: with now at 45000.75, a
    // value of 45000.25 is accepted and 44999.9 is refused. The field keeps the value uncut.
    const double day = std::floor(double(v));
    if (day < std::floor(platform::Clock().Now()))
      RaiseCodedError(erStartDateInPast, {FormatDateTime(DateSettings().ShortDateFormat, day)});
  }
  FFinancialAccStartDate = v;
}

void TQV7Restaurant::SetCashSystem(TQVCashSystem v) {
  // Writing the current value again must succeed even while stations exist, so this test precedes
  // the search.
  if (v == FCashSystem) return;
  if (IsItemOfLoadedCollection(this))
    ForEachOf<TCashGroup>(kRefCashGroups, [&](TCashGroup* group) {
      if (group->GetLink_Restaurant() != GetIdent() || group->IsDeleted()) return;
      // A cash group blocks the change if its configuration list has entries or if it has a
      // station that is not deleted; an inactive station counts too. The error is raised before
      // the field is written, so the old system stays.
      bool running = group->ConfigList.Count() > 0;
      ForEachOf<TCashStation>(kRefStations, [&](TCashStation* station) {
        if (station->GetLink_CashGroup() == group->GetIdent() && !station->IsDeleted()) running = true;
      });
      if (running) RaiseCodedErrorNoArgs(erCashSystemInUse);
    });
  FCashSystem = v;
}

bool TQV7Restaurant::IsHiddenProp(const std::string& name) {
  return SameText(name, "VersionCRC") || TCatNamedClassifierItem::IsHiddenProp(name);
}

void TQV7Restaurant::Validate() {
  TCatNamedClassifierItem::Validate();
  // Ident 0 is exempt because GetNationalCurrency gives 0 for it in every case, and inactive
  // restaurants may stay incomplete until they are activated.
  if (GetIdent() != 0 && GetStatus() == rsActive && IsItemOfLoadedCollection(this) && GetNationalCurrency() == 0)
    RaiseCodedErrorNoArgs(erNoNationalCurrency);
}

void TQV7Restaurant::ValidateActivation() {
  TCatNamedClassifierItem::ValidateActivation();
  // A printer purpose may be served by the restaurant or by one of its active stations, not by
  // both. Purposes without a printer here are skipped. A station is tied to the restaurant through
  // its cash group, so one without a group cannot conflict.
  for (int32_t i = 0; i < FPrinterAssigns.Count(); ++i) {
    const int32_t purpose = FPrinterAssigns.GetItem(i)->GetIdent();
    if (FPrinterAssigns.GetPrinter(purpose) == 0) continue;
    ForEachOf<TCashStation>(kRefStations, [&](TCashStation* station) {
      if (station->GetStatus() != rsActive || station->GetPrinterAssigns()->GetPrinter(purpose) == 0) return;
      auto* group = dynamic_cast<TCashGroup*>(ItemIn(kRefCashGroups, station->GetLink_CashGroup()));
      if (!group || group->GetLink_Restaurant() != GetIdent()) return;
      TReferentItem* p = ItemIn(kRefPrinterPurposes, purpose);
      // The purpose's number stands in for its name when the purpose itself is not found.
      RaiseCodedError(erPurposeAtStation, {NameOf(this), p ? NameOf(p) : std::to_string(purpose)});
    });
  }
}

std::string TQV7Restaurants::GetFieldName(const std::string& name) {
  // The match is exact in case; other names get the inherited field name.
  return name == "PrinterAssigns" ? "PRINTERASSIGNS" : TClassifier::GetFieldName(name);
}

// ---- regions ------------------------------------------------------------------------

void TQV7RestaurantRegion::ValidateActivation() {
  TCatNamedClassifierItem::ValidateActivation();
  // A link that leads to no currency skips the check, so activation does not itself demand a
  // national currency.
  TReferentItem* found = FindItemInCollection(FindReferenceByNumber(kRefCurrencies), FNationalCurrency, true);
  if (auto* currency = dynamic_cast<TCurrency*>(found)) CheckRegionNationalCurrency(currency, NameOf(this));
}

// ---- tariff details ---------------------------------------------------------------------

namespace {
// The owner of a tariff detail when it is an active tariff.
TQV7MenuItem* ActiveTariff(int32_t ident) {
  // Null covers a missing owner, an inactive one and a menu item of another sale type; for all of
  // these the rules about the default detail do not apply.
  auto* tariff = dynamic_cast<TQV7MenuItem*>(ItemIn(kRefMenuItems, ident));
  return tariff && tariff->GetStatus() == rsActive && tariff->GetSaleObjectType() == sotTarifItem ? tariff : nullptr;
}
}  // namespace

void TTariffDetail::SetLinkedTariffId(TLinkToQV7MenuItemTarif v) {
  FLinkedTariffId = v;
  // Linking a tariff turns the switch-off flag off, while clearing the link leaves the flag as it
  // was.
  if (v != 0) SetTariffSwitchOff(false);
}

void TTariffDetail::ValidateActivation() {
  TCatNamedClassifierItem::ValidateActivation();
  if (FLinkedTariffId == 0 || !IsItemOfLoadedCollection(this)) return;
  auto* owner = dynamic_cast<TQV7MenuItem*>(ItemIn(kRefMenuItems, GetLink_TarifMenuItem()));
  if (!owner) return;
  // The walk reads the active details: this one counts among them.
  const TRecordStatus saved = FStatus;
  FStatus = rsActive;
  // The guard restores the status on every way out, including when the cycle check raises, so a
  // refused activation does not leave the detail marked active.
  TScopeExit restore([&] { FStatus = saved; });
  owner->CheckTariffCycle(owner, owner);
}

void TTariffDetail::ValidateDeactivation() {
  // Only an active detail can take the default away by being deactivated. The check runs before
  // the inherited step, while the detail still has its status and place.
  if (FStatus == rsActive)
    if (auto* details = dynamic_cast<TTariffDetails*>(Collection())) details->CheckDefaultRemoval(this);
  TCatNamedClassifierItem::ValidateDeactivation();
}

// Callers rely on the order delivered by GetGroupItems: the front entry is treated as the default.
std::vector<TTariffDetail*> TTariffDetails::DetailsOf(int32_t tariff) {
  std::vector<TReferentItem*> items;
  GetGroupItems(tariff, items);
  std::vector<TTariffDetail*> list;
  for (TReferentItem* item : items)
    if (auto* d = dynamic_cast<TTariffDetail*>(item); d && IncludeInPriorityOrder(d)) list.push_back(d);
  return list;
}

// Removing the front detail is allowed only if the next one is active and can take over. With A
// before B, A may go while B is active; if A stands alone or B is inactive, the error names A.
// Details further down pass freely.
void TTariffDetails::CheckDefaultRemoval(TTariffDetail* detail) {
  if (!detail || !IsLoaded() || !ActiveTariff(detail->GetLink_TarifMenuItem())) return;
  std::vector<TTariffDetail*> list = DetailsOf(detail->GetLink_TarifMenuItem());
  if (list.empty() || list.front() != detail) return;
  if (list.size() < 2 || list[1]->GetStatus() != rsActive) RaiseCodedError(erDefaultTariffDetail, {NameOf(detail)});
}

// Tries the move on a copy of the order first and lets the inherited method do the real one only
// if the resulting default is acceptable. With A, B, C, moving C before A makes C the default, so
// C must be active; otherwise the error names A.
void TTariffDetails::UpdateItemPriority(TReferentItem* item, TReferentItem* target) {
  auto* detail = dynamic_cast<TTariffDetail*>(item);
  if (detail && IsLoaded() && ActiveTariff(detail->GetLink_TarifMenuItem())) {
    std::vector<TTariffDetail*> list = DetailsOf(detail->GetLink_TarifMenuItem());
    if (!list.empty()) {
      TTariffDetail* oldDefault = list.front();
      list.erase(std::remove(list.begin(), list.end(), detail), list.end());
      // A target that is null or not in the list makes find return the end, so the detail goes
      // last. Moving A there from A, B makes B the new default.
      list.insert(std::find(list.begin(), list.end(), dynamic_cast<TTariffDetail*>(target)), detail);
      TTariffDetail* newDefault = list.front();
      if (newDefault != oldDefault && newDefault->GetStatus() != rsActive)
        RaiseCodedError(erDefaultTariffDetail, {NameOf(oldDefault)});
    }
  }
  TPriorityCollection::UpdateItemPriority(item, target);
}

void TTariffDetails::CheckCanDelete(TReferentItem* item) {
  TPriorityCollection::CheckCanDelete(item);
  CheckDefaultRemoval(dynamic_cast<TTariffDetail*>(item));
}

void TTariffDetails::DeleteItem(TReferentItem* item, bool notify, const std::string& station, bool fromEvent,
                                TRefDataVersion newVersion, bool noWait) {
  // A deletion that comes from the server is taken as it is.
  if (!fromEvent) CheckDefaultRemoval(dynamic_cast<TTariffDetail*>(item));
  TPriorityCollection::DeleteItem(item, notify, station, fromEvent, newVersion, noWait);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TQV7Restaurant)
QV_CLASS_IMPL(TQV7Restaurants)
QV_CLASS_IMPL(TQV7RestaurantRegion)
QV_CLASS_IMPL(TQV7RestaurantConcept)
QV_CLASS_IMPL(TRestaurantFranchise)
QV_CLASS_IMPL(TTariffDetail)
QV_CLASS_IMPL(TTariffDetails)
QV_CLASS_IMPL(TTarifficationType)
QV_CLASS_IMPL(TEntranceCardType)
QV_CLASS_IMPL(TQV7RestaurantRegions)
QV_CLASS_IMPL(TRestaurantFranchises)
QV_CLASS_IMPL(TBusinessPeriod)
QV_CLASS_IMPL(TBusinessPeriods)
}  // namespace qv
