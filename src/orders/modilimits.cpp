/*
 * Decides which modifier groups a dish may draw on and checks the chosen modifiers against them.
 * BuildLimits gathers one record per usable group, RebuildCounters refills the counts and the
 * total weight from the list, and CheckLimits reports what breaks a limit; ValidateItems runs the
 * last two in that order, since the checks read the counters and do not recount. Notify moves the
 * numbers as modifiers come and go. A modifier finds its record through its parent group's ident,
 * and the marking rules come in through one shared set of hooks.
 */
#include "orders/modilimits.h"

#include <algorithm>
#include <cctype>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "catalogue/classif.h"
#include "catalogue/menuitems.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/sessions.h"
#include "refs/model/classifier.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr const char* kModule = "ORDERS/ModiLimits";
// The categories of the marking classification whose schemes follow the
// marking sale mode.
constexpr int32_t kMarkingGroups[] = {4194057, 4194056, 4194054, 4194051, 4194052,
                                      4194058, 4194059, 4194060, 4194061, 4194062};

tErrorDescriptor erNotSuitable{.Code = 2304, .SkipOSError = true,
                               .Text = "Modifier \"%s\" is not suitable for dish \"%s\"."};
tErrorDescriptor erTooManyTimes{.Code = 3044, .SkipOSError = true,
                                .Text = "Modifier '%s' can not be selected more than %d times."};
tErrorDescriptor erWeightExceeded{.Code = 2305, .SkipOSError = true,
                                  .Text = "Modifiers total weight exceeded limit (%d) for dish \"%s\"."};
tErrorDescriptor erTooMany{.Code = 2306, .SkipOSError = true,
                           .Text = "Too much modifiers are choosed for dish \"%s\": group \"%s\" %d/%d."};
tErrorDescriptor erTooFew{.Code = 2307, .SkipOSError = true,
                          .Text = "Select at least %d modifiers from group \"%s\" for the dish \"%s\"."};

// Shared by all dishes. A hook may be null, so callers test the pointer before they call through
// it.
TMarkingRules gMarkingRules;

bool IsMarkingGroup(TReferentItem* group) {
  return group && gMarkingRules.IsMarkingModiGroup && gMarkingRules.IsMarkingModiGroup(group);
}

bool IsCommonGroup(TReferentItem* group) {
  auto* g = dynamic_cast<TModiGroup*>(group);
  return g && g->FFlags.Contains(mgCommonModifier);
}

// Gives 0 for null or for an item that is not a modifier. FindLimitByGroup answers null for 0, so
// such an item ends up without a limit record.
int32_t ParentGroupOf(TReferentItem* modifier) {
  auto* m = dynamic_cast<TModifier*>(modifier);
  return m ? int32_t(m->GetLink_Parent()) : 0;
}

// Without a cash state nothing is held back.
bool Allows(ICashStateIntf* state, TReferentItem* item) { return !state || state->CanUseItem(item, true, true); }

// The group is allowed and so is at least one modifier among its items.
bool GroupUsable(ICashStateIntf* state, TReferentItem* group) {
  // A group whose modifiers are all barred is refused as well, since a lower limit on it could not
  // be met with allowed modifiers.
  if (!group || !Allows(state, group)) return false;
  for (int32_t i = 0, n = GetLeafItemCount(group); i < n; ++i)
    if (auto* m = dynamic_cast<TModifier*>(GetLeafItem(group, i)); m && Allows(state, m)) return true;
  return false;
}

bool HasLeafItems(TReferentItem* group) { return GetLeafItemCount(group) > 0; }

}  // namespace

void SetMarkingRules(const TMarkingRules& rules) { gMarkingRules = rules; }
const TMarkingRules& GetMarkingRules() { return gMarkingRules; }

// Gives -1, 0 or 1. "9 Sauces" comes before "10 Sauces", which plain text order would turn round;
// if only one name starts with a digit, both are compared as plain text.
int32_t CompareNaturalNames(const std::string& a, const std::string& b) {
  auto digits = [](const std::string& s, size_t& len) {
    len = 0;
    while (len < s.size() && std::isdigit(static_cast<unsigned char>(s[len]))) ++len;
  };
  size_t la = 0, lb = 0;
  digits(a, la);
  digits(b, lb);
  if (la > 0 && lb > 0) {
    // Leading digits as numbers: drop leading zeros, then the longer is larger.
    size_t za = 0, zb = 0;
    while (za + 1 < la && a[za] == '0') ++za;
    while (zb + 1 < lb && b[zb] == '0') ++zb;
    // The last digit is kept, so "000" becomes "0". Without leading zeros the longer text is the
    // larger number and equal lengths compare digit by digit, so a long run of digits cannot
    // overflow an integer.
    const std::string na = a.substr(za, la - za), nb = b.substr(zb, lb - zb);
    if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
    if (int c = na.compare(nb); c != 0) return c < 0 ? -1 : 1;
    // Equal numbers leave the decision to the rest of the text, so "02 Tea" and "2 Tea" compare as
    // 0.
    const int c = a.substr(la).compare(b.substr(lb));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- TModiLimitInfo

TModiLimitInfo::TModiLimitInfo(TDish* dish, TQV7MenuItem* menuItem, TReferentItem* group)
    : FGroup(group), FMenuItem(menuItem), FDish(dish), FMarking(IsMarkingGroup(group)) {}

TModiLimitInfo::TModiLimitInfo(TDish* dish, TQV7MenuItem* menuItem, TModiSchemeDetail* detail)
    : FDetail(detail), FMenuItem(menuItem), FDish(dish) {
  // Without a detail the record has no group; its group ident is then 0, which no lookup finds.
  if (!detail) return;
  FGroup = detail->GetModiGroupItem();
  FMarking = IsMarkingGroup(FGroup);
  const TModiSchemeOptions options = detail->GetDetailFlags();
  // A limit that is not switched on stays 0, but the checks go by Flags and not by the number: an
  // upper limit of 0 with its flag set is exceeded by the first modifier.
  if (options.Contains(msoUpLimited)) UpLimit = detail->FUpLimit;
  if (options.Contains(msoDownLimited)) DownLimit = detail->FDownLimit;
  FreeCount = detail->FFreeCount;
  SortNum = detail->FSortNum;
  DefaultModifier = int32_t(detail->GetDefaultModifier());
  ReplaceDefModifier = options.Contains(msoReplaceDefModifier);
  ChangesPrice = detail->GetChangesPrice();
  Flags = options;
  AddUntilUpperLimit = detail->FAddUntilUpperLimit;
}

// The pointers and FMarking are not among the declared properties, so they are copied by hand. The
// copy still points at the source's dish; TModiItems::Assign corrects that afterwards.
void TModiLimitInfo::Assign(TPersistent* source) {
  TIdentItem::Assign(source);
  if (auto* other = dynamic_cast<TModiLimitInfo*>(source)) {
    FDetail = other->FDetail;
    FGroup = other->FGroup;
    FMenuItem = other->FMenuItem;
    FDish = other->FDish;
    FMarking = other->FMarking;
  }
}

int32_t TModiLimitInfo::GetGroupIdent() const { return FGroup ? FGroup->GetIdent() : 0; }

std::string TModiLimitInfo::GetGroupName() const {
  std::string name;
  if (FGroup) FGroup->GetNameWithFallback(0, name);
  return name;
}

// True means there is nothing to complain of, not that enough was chosen. With DownLimit 2 and
// Count 1 an ordinary group fails at once, while a marking group may still pass by one of the
// exemptions below.
bool TModiLimitInfo::DownLimitMet(int32_t mode, ICashStateIntf* cashState) const {
  if (!(Flags.Contains(msoDownLimited) && Count < DownLimit)) return true;
  if (!FMarking) return false;
  // A marking group may stay short where the marking rules take over.
  const bool inMarkingClass = FMenuItem && gMarkingRules.IsInMarkingGroup && gMarkingRules.IsInMarkingGroup(FMenuItem);
  // Mode 2 skips this exemption and the banquet one, so a dish can be shown as needing modifiers
  // although validation would let it through.
  if (mode != 2 && inMarkingClass && cashState && cashState->GetParamValue(kParamMarkingLowerLimitOff) == 1)
    return true;
  if (FDish && FDish->Flags.Contains(dfCocktail)) return true;
  // The order is reached through the session and its container; a dish outside them gets no
  // exemption here. Any banquet state other than bsNoBanquet lifts the limit.
  if (mode != 2 && FDish) {
    TOrderSessionBase* session = FDish->GetSessionObj();
    TOrderSessionsBase* sessions = session ? session->GetSessions() : nullptr;
    auto* order = sessions ? dynamic_cast<TOrder*>(sessions->GetOrderObject()) : nullptr;
    if (order && order->GetBanquetState() != bsNoBanquet) return true;
  }
  // Only mode 0 lets a labeled product pass on this ground; in modes 1 and 2 the group still
  // counts as short.
  if (mode == 0 && FMenuItem && FMenuItem->GetOption(miLabeledProduct)) return true;
  return false;
}

// ---- TModiItems

TModiItems::~TModiItems() { ClearLimits(); }

// The list owns its records. BuildLimits and Assign call this before they fill FLimits again, so a
// pointer got from FindLimit must not be kept across either.
void TModiItems::ClearLimits() {
  for (TModiLimitInfo* l : FLimits) delete l;
  FLimits.clear();
}

void TModiItems::Assign(TPersistent* source) {
  TDishSubItemList::Assign(source);
  TDish* dish = GetDish();
  if (TOrderSessionBase* session = dish ? dish->GetSessionObj() : nullptr)
    if (TOrderSessionsBase* sessions = session->GetSessions()) SetOwner(sessions);
  if (auto* other = dynamic_cast<TModiItems*>(source)) {
    ClearLimits();
    // Each list deletes its own records, so sharing them would free them twice.
    for (TModiLimitInfo* l : other->FLimits) {
      auto* copy = new TModiLimitInfo;
      copy->Assign(l);
      copy->SetDish(dish);
      FLimits.push_back(copy);
    }
    FWeightTotal = other->FWeightTotal;
    // Taking over the trade group and the built flag lets BuildLimits keep these copies instead of
    // gathering the groups again.
    FLimitsTradeGroup = other->FLimitsTradeGroup;
    FLimitsBuilt = other->FLimitsBuilt;
  }
}

void TModiItems::Notify(int32_t action, TDrawItem* item) {
  TDishSubItemList::Notify(action, item);
  auto* modi = dynamic_cast<TModiItem*>(item);
  if (!modi || (action != naAdded && action != naRemoving) || !LimitControlNeeded()) return;
  // The sign lets one path serve both events, so a removal takes back what the adding put in. The
  // group's default modifier is counted in Count and in DefCount.
  const int32_t sign = action == naAdded ? 1 : -1;
  FWeightTotal += sign * modi->GetWeight();
  if (TModiLimitInfo* limit = FindLimit(modi)) {
    limit->Count += sign;
    if (modi->Sifr != 0 && modi->Sifr == limit->DefaultModifier) limit->DefCount += sign;
  }
}

void TModiItems::ValidateItems(ICashStateIntf* cashState, bool recursive) {
  TDishSubItemList::ValidateItems(cashState, recursive);
  RebuildCounters(cashState);
  // Mode 0 leaves all the exemptions of DownLimitMet open.
  CheckLimits(0, cashState);
}

// A missing dish or one of zero quantity needs nothing. An empty FLimits also gives true, so the
// answer only says something once the limits are built.
bool TModiItems::AllDownLimitsMet(int32_t mode, ICashStateIntf* cashState) {
  TDish* dish = GetDish();
  if (!dish || dish->GetQuantity().value == 0) return true;
  return std::all_of(FLimits.begin(), FLimits.end(),
                     [&](TModiLimitInfo* l) { return l->DownLimitMet(mode, cashState); });
}

// BuildLimits adds no second record for a group, so the first match is the only one.
TModiLimitInfo* TModiItems::FindLimitByGroup(int32_t group) const {
  if (group == 0) return nullptr;
  for (TModiLimitInfo* l : FLimits)
    if (l->GetGroupIdent() == group) return l;
  return nullptr;
}

TModiLimitInfo* TModiItems::FindLimitByModifier(TReferentItem* modifier) const {
  return FindLimitByGroup(ParentGroupOf(modifier));
}

TModiLimitInfo* TModiItems::FindLimit(TModiItem* modi) const {
  return modi ? FindLimitByModifier(modi->GetRefItem()) : nullptr;
}

// A dish past disOpened may hold no limit records; the modifier's own nonzero price then answers.
// Otherwise the group's record decides, and a modifier without a record changes no price.
bool TModiItems::ModiChangesPrice(TModiItem* modi) {
  TDish* dish = GetDish();
  if (dish && dish->GetState() != disOpened && FLimits.empty()) return modi->Price.value != 0;
  TModiLimitInfo* limit = FindLimit(modi);
  return limit && limit->ChangesPrice;
}

// An open dish is always controlled, a closed or part closed one never. In between it takes
// modifiers still needed, a printed combo with an open void on a component, or a marked product
// that lacks its required marking modifiers. When this gives false, counters and checks are left
// alone.
bool TModiItems::LimitControlNeeded() {
  TDish* dish = GetDish();
  if (!dish) return false;
  const TDrawItemState state = dish->GetState();
  if (state == disOpened) return true;
  const bool closed = state == disPartClosed || state == disClosed;
  if (!closed && dish->GetModiNeeded()) return true;
  if (state == disPrinted && dish->GetIsCombo()) {
    TComboItemList* comps = dish->GetComboItems();
    for (int32_t i = 0; i < comps->GetCount(); ++i) {
      TVoids* voids = comps->GetDish(i)->GetVoids();
      for (int32_t j = 0; j < voids->GetCount(); ++j)
        if (voids->GetSubItem(j)->GetState() == disOpened) return true;
    }
  }
  if (closed) return false;
  TQV7MenuItem* menu = dish->GetMenuItem();
  if (!menu) return false;
  const bool marked = menu->GetOption(miLabeledProduct) || (gMarkingRules.IsMarkedMenuItem && gMarkingRules.IsMarkedMenuItem(menu));
  return marked && gMarkingRules.HasRequiredMarkingModifiers && !gMarkingRules.HasRequiredMarkingModifiers(dish);
}

void TModiItems::BuildLimits(ICashStateIntf* cashState) {
  TDish* dish = GetDish();
  if (!dish || !cashState) return;
  // A dish brought down to zero from a nonzero source quantity keeps the limits it has.
  if (dish->GetQuantity().value == 0 && dish->GetSrcQuantity().value != 0) return;
  const int32_t tradeGroup = cashState->GetTradeGroupIdent();
  // The records are kept for one trade group; another ident forces them to be gathered anew.
  if (FLimitsBuilt && FLimitsTradeGroup == tradeGroup) return;
  // Set before the menu item is looked up, so a dish without one counts as built with no limits
  // and is not tried again for this trade group.
  FLimitsBuilt = true;
  FLimitsTradeGroup = tradeGroup;
  ClearLimits();
  FWeightTotal = 0;
  TQV7MenuItem* menu = dish->GetMenuItem();
  if (!menu) return;

  auto useScheme = [&](int32_t schemeIdent) {
    auto* scheme = schemeIdent ? dynamic_cast<TModiScheme*>(FindReferentItem(kRefModiSchemes, schemeIdent, false))
                               : nullptr;
    if (!scheme || scheme->GetStatus() != rsActive) return;
    TReferentCollection* details = FindReferenceByNumber(kModiSchemeDetailsRefNo);
    if (!details) return;
    for (int32_t i = 0; i < details->Count(); ++i) {
      auto* detail = dynamic_cast<TModiSchemeDetail*>(details->ItemAt(i));
      if (!detail || int32_t(detail->GetLink_ModiScheme()) != schemeIdent || detail->IsDeleted()) continue;
      TReferentItem* group = detail->GetModiGroupItem();
      // The first source to name a group keeps it: if the menu item's own scheme allows 2 from a
      // group and a category's scheme allows 5, the limit stays 2. The order of the sources below
      // therefore matters.
      if (!group || FindLimitByGroup(group->GetIdent()) || !GroupUsable(cashState, group)) continue;
      FLimits.push_back(new TModiLimitInfo(dish, menu, detail));
    }
  };
  // The menu item's own scheme
  const int32_t ownScheme = int32_t(menu->GetModiScheme());
  useScheme(ownScheme);
  // The schemes of the classificator groups holding the menu item
  if (TReferentCollection* groups = FindReferenceByNumber(kRefClassificatorGroups))
    for (int32_t i = 0; i < groups->Count(); ++i) {
      auto* group = dynamic_cast<TClassificatorGroup*>(groups->ItemAt(i));
      if (!group || group->IsDeleted() || !Allows(cashState, group) || !CategoryHoldsMenuItem(group, menu)) continue;
      const int32_t ident = group->GetIdent();
      int32_t scheme = int32_t(group->FModiScheme);
      if (std::find(std::begin(kMarkingGroups), std::end(kMarkingGroups), ident) != std::end(kMarkingGroups)) {
        const int32_t mode =
            gMarkingRules.MarkingSaleMode ? gMarkingRules.MarkingSaleMode(ident, cashState) : 0;
        QV_ASSERT(mode >= 0 && mode <= 2, kModule, "Unsupported MarkingSaleMode value");
        // The category's own FModiScheme is replaced in either case: mode 0 leads to scheme 2013,
        // modes 1 and 2 to 2117.
        scheme = mode == 0 ? kMarkingSchemeMode0 : kMarkingSchemeMode12;
      } else if (ident == kMarkedGoodsCategory && dish->Flags.Contains(dfCocktail)) {
        // Scheme 0 makes useScheme do nothing, so a cocktail takes no groups from this category.
        scheme = 0;
      }
      useScheme(scheme);
    }
  // The common groups, beside a usual scheme or none
  auto* own = ownScheme ? dynamic_cast<TModiScheme*>(FindReferentItem(kRefModiSchemes, ownScheme, false)) : nullptr;
  // Only the own scheme is asked, and by its type alone: a type other than mstUsual keeps the
  // common groups out, while the category schemes have no say.
  if (!own || own->FModiSchemeType == mstUsual)
    if (TReferentCollection* groups = FindReferenceByNumber(kModiGroupsRefNo))
      for (int32_t i = 0; i < groups->Count(); ++i) {
        TReferentItem* group = groups->ItemAt(i);
        if (!group || group->IsDeleted() || !group->GetInfoClass() || !group->GetInfoClass()->InheritsFrom(TModiGroupUsual::ClassInfo()) ||
            !IsCommonGroup(group) || !HasLeafItems(group))
          continue;
        if (FindLimitByGroup(group->GetIdent()) || !GroupUsable(cashState, group)) continue;
        // This record sets no limit but is still needed: without it CheckLimits would report the
        // group's modifiers as not suitable.
        FLimits.push_back(new TModiLimitInfo(dish, menu, group));
      }
  // The order the limits are offered in
  const bool labeled = menu->GetOption(miLabeledProduct);
  // For a labeled product the marking groups go to the end. Then a common group with SortNum 0
  // goes behind the rest, while another group with 0 leads: the order is 0, 1, 5, then the common
  // group's 0. Full ties keep the order of gathering.
  std::stable_sort(FLimits.begin(), FLimits.end(), [labeled](TModiLimitInfo* a, TModiLimitInfo* b) {
    if (labeled && a->IsMarking() != b->IsMarking()) return !a->IsMarking();
    const bool lastA = a->SortNum == 0 && IsCommonGroup(a->GetGroup());
    const bool lastB = b->SortNum == 0 && IsCommonGroup(b->GetGroup());
    if (lastA != lastB) return lastB;
    if (a->SortNum != b->SortNum) return a->SortNum < b->SortNum;
    return CompareNaturalNames(a->GetGroupName(), b->GetGroupName()) < 0;
  });
}

void TModiItems::RebuildCounters(ICashStateIntf* cashState) {
  if (!LimitControlNeeded()) return;
  FWeightTotal = 0;
  if (cashState && FLimitsBuilt && FLimitsTradeGroup == cashState->GetTradeGroupIdent()) {
    // Records that fit the current trade group are reused and only zeroed; fresh ones start at 0
    // by themselves.
    for (TModiLimitInfo* l : FLimits) l->Count = l->DefCount = 0;
  } else {
    BuildLimits(cashState);
  }
  for (int32_t i = 0; i < GetCount(); ++i) {
    TModiItem* modi = GetModi(i);
    // Modifiers of zero quantity, and below those without a record, add nothing.
    if (!modi || modi->GetQuantity().value == 0) continue;
    TModiLimitInfo* limit = FindLimit(modi);
    if (!limit) continue;
    limit->Count += modi->GetModiCnt();
    if (modi->Sifr != 0 && modi->Sifr == limit->DefaultModifier) limit->DefCount += modi->GetModiCnt();
    // A modifier with a count of 3 and a weight of 20 adds 3 to its group and 60 here.
    FWeightTotal += modi->GetWeight() * modi->GetModiCnt();
  }
}

void TModiItems::CheckLimits(int32_t mode, ICashStateIntf* cashState) {
  TDish* dish = GetDish();
  if (!dish || !LimitControlNeeded()) return;
  const std::string dishName = dish->GetName();
  const int32_t uni = dish->GetUNI();
  for (int32_t i = 0; i < GetCount(); ++i) {
    TModiItem* modi = GetModi(i);
    if (!modi || modi->GetQuantity().value == 0) continue;
    TReferentItem* ref = modi->GetRefItem();
    if (!FindLimit(modi)) ReportCheckItemError(erNotSuitable, uni, ref, {modi->GetName(), dishName});
    auto* m = dynamic_cast<TModifier*>(ref);
    // This limit belongs to the single modifier and not to its group: with FMaxOneDish 2 a count
    // of 3 is reported and a count of 2 is not.
    if (m && m->GetModiFlag(moLimitedQnt) && int32_t(m->FMaxOneDish) < modi->GetModiCnt())
      ReportCheckItemError(erTooManyTimes, uni, ref, {modi->GetName(), int32_t(m->FMaxOneDish)});
  }
  // With nothing left of the dish, its weight and its groups are not checked; the modifiers above
  // were.
  if (dish->GetQuantity().value == 0) return;
  TQV7MenuItem* menu = dish->GetMenuItem();
  // A menu item weight of 0 means no limit, and a total equal to the limit passes.
  if (menu && menu->FModiWeight > 0 && menu->FModiWeight < FWeightTotal)
    ReportCheckItemError(erWeightExceeded, uni, menu, {int32_t(menu->FModiWeight), dishName});
  for (TModiLimitInfo* l : FLimits) {
    // The message ends with count and limit, such as 4/3 for four modifiers where three are
    // allowed.
    if (!l->NotOverUpLimit())
      ReportCheckItemError(erTooMany, uni, l->GetGroup(), {dishName, l->GetGroupName(), l->Count, l->UpLimit});
    if (!l->DownLimitMet(mode, cashState))
      ReportCheckItemError(erTooFew, uni, l->GetGroup(), {l->DownLimit, l->GetGroupName(), dishName});
  }
}

bool TDish::GetModiNeeded() {
  if (FSrcQuantity.value == 0) return false;
  // Reads the limit records as they stand and does not build them. Mode 2 shuts off the exemptions
  // that only suit validation.
  if (!FModifiers.AllDownLimitsMet(2, CurrentCashStateIntf())) return true;
  for (int32_t i = 0; i < FModifiers.GetLimitCount(); ++i) {
    TModiLimitInfo* l = FModifiers.GetLimit(i);
    // A marking group keeps asking until its count equals the upper limit, even when the lower one
    // is met: with limits 1 and 3 and a count of 2, modifiers are still needed.
    if (l->IsMarking() && !l->AtUpLimit()) return true;
  }
  return false;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TModiLimitInfo)
}  // namespace qv
