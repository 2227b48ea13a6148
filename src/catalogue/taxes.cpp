/*
 * Keeps taxes, their rates, fiscal policies and exemption rules consistent with one another, and
 * picks the exemption rule that applies to an order. The checking setters compare a change with
 * neighbouring or dependent records, but only for items of a loaded collection; the Validate
 * methods then scan the related collections and report a conflict through RaiseCodedError. Several
 * dependencies are checked from both ends, so it does not matter which of the two records is
 * activated last. Activation runs from the bottom up: a tax needs an active rate first, and a
 * fiscal group needs an active default policy first. Two pieces of state are process-wide: the
 * last rule ident handed out and the procedure that finds a menu item's fiscal group.
 */
#include "catalogue/taxes.h"

#include <algorithm>
#include <atomic>

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "catalogue/catlookup.h"
#include "catalogue/loaderlog.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::NameOf;
using catlookup::ForEachOf;
using catlookup::ItemOf;
// In each of these descriptors the placeholders of Text are filled in order from the list given to
// RaiseCodedError, so a reworded text must keep the order of its arguments or every call has to
// change with it.
tErrorDescriptor erTooManyTaxes{.Code = 527, .SkipOSError = true,
                                .Text = "Can not activate more then %d Taxes simultaneously."};
tErrorDescriptor erActiveRateChange{.Code = 528, .SkipOSError = true,
                                    .Text = "Can not change activated Tax Rate (delete only)."};
tErrorDescriptor erRateInPolicy{.Code = 541, .SkipOSError = true,
                                .Text = "Can not delete Tax Rate '%s' used in active Fiscal Policy '%s %s'."};
tErrorDescriptor erRateOfTaxInactive{.Code = 542, .SkipOSError = true,
                                     .Text = "Tax Rate '%s' of Tax '%s' is not active."};
tErrorDescriptor erPolicyRateInactive{.Code = 543, .SkipOSError = true,
                                      .Text = "Tax Rate '%s' used in Fiscal Policy '%s %s' is not active."};
tErrorDescriptor erNoDefaultPolicy{.Code = 544, .SkipOSError = true,
                                   .Text = "Active Fiscal Group must contain active Fiscal Policy '[ANY TYPE, ANY CATEGORY]'."};
tErrorDescriptor erExemptionInUse{.Code = 563, .SkipOSError = true,
                                  .Text = "Can not deactivate Tax Exemption '%s' while it is assigned to Currency '%s'."};
tErrorDescriptor erGroupInUse{.Code = 569, .SkipOSError = true,
                              .Text = "Change Fiscal Group of Menu Item '%s' before deactivation of '%s'."};
tErrorDescriptor erOrderLowerOff{.Code = 570, .SkipOSError = true,
                                 .Text = "Since operating order of '%s' with '%s' off is lower the flag must be off in '%s' also."};
tErrorDescriptor erOrderHigherOff{.Code = 571, .SkipOSError = true,
                                  .Text = "Since operating order of '%s' with '%s' off is higher the flag must be off in '%s' also."};
tErrorDescriptor erOrderLowerOn{.Code = 572, .SkipOSError = true,
                                .Text = "Since operating order of '%s' with '%s' on is lower the flag must be on in '%s' also."};
tErrorDescriptor erOrderHigherOn{.Code = 573, .SkipOSError = true,
                                 .Text = "Since operating order of '%s' with '%s' on is higher the flag must be on in '%s' also."};
tErrorDescriptor erFlagNeeded{.Code = 579, .SkipOSError = true,
                              .Text = "Flag '%s' should be turned on in '%s' while flag '%s' is on."};
tErrorDescriptor erFlagsIncompatible{.Code = 580, .SkipOSError = true,
                                     .Text = "Flags '%s' and '%s' are incompatible in '%s'."};
tErrorDescriptor erDefaultGroupTaken{.Code = 624, .SkipOSError = true,
                                     .Text = "Fiscal Group '%s' is already set as default. One group can be default at a time."};
tErrorDescriptor erNoActiveRate{.Code = 632, .SkipOSError = true,
                                .Text = "At least one active Rate should be defined in active Tax '%s'."};
tErrorDescriptor erExcludedNeedsZero{.Code = 638, .SkipOSError = true,
                                     .Text = "Excluded for exemption rule '%s' tax '%s' must contain zero taxrate"};
tErrorDescriptor erIgnoreDiscountsDiffer{.Code = 7009, .SkipOSError = true,
                                         .Text = "Taxes '%s' and '%s' without 'AddToPrice' set must have same 'Ignore Discounts' property value"};

constexpr int32_t kTaxPayRules = 38;
// The flags that together encode one rounding rule. SetRoundMethod clears them all through this
// mask, so a new rounding flag has to be added here as well or it would survive a change of
// method.
constexpr uint32_t kRoundingMembers = (1u << tfRandom) | (1u << tfRound) | (1u << tfAllUp) | (1u << tfAllDn) |
                                      (1u << tfBanks);


// An item that is null or of another class counts as not active, because the cast then yields
// nullptr.
bool StatusActive(TReferentItem* item) {
  auto* n = dynamic_cast<TCustomNamedClassifierItem*>(item);
  return n && n->GetStatus() == rsActive;
}


// A published integer property of an item, def without it.
int64_t OrdPropOf(TReferentItem* item, const char* name, int64_t def) {
  // A null item and an item without the property both end in def, so callers need no check of
  // their own.
  const TPropInfo* p = item ? GetPropInfo(item, name) : nullptr;
  return p ? GetOrdProp(item, p) : def;
}

// Reference-property filters: offered for active items only.
bool OffersActiveItem(TClass, TReferentItem* linked) { return linked && linked->IsActive(); }
}  // namespace

// The names are indexed by the numeric value of the flag, so their order must follow TTaxFlag with
// the text for tfBanks last. A value outside that range gives an empty string instead of reading
// past the table.
const char* TaxFlagDisplayName(TTaxFlag flag) {
  static const char* const names[] = {"Add to price",       "Percent from total", "Reserved (Numeric sign)",
                                      "Ignore other taxes", "For each dish",      "Round random",
                                      "Round math",         "Ignore discounts",   "Round all up",
                                      "Round all down",     "Round banks"};
  return flag >= 0 && flag <= tfBanks ? names[flag] : "";
}

// ---- taxes -------------------------------------------------------------------------

TRoundRule TQV7Tax::GetRoundMethod() const {
  // The order of the tests decides when stored flags hold more than one rounding member: with
  // tfAllUp and tfRound both set the result is rrAllUp. No member at all means rrHalfDown.
  if (FFlags.Contains(tfAllUp)) return rrAllUp;
  if (FFlags.Contains(tfAllDn)) return rrAllDown;
  if (FFlags.Contains(tfBanks)) return rrBank;
  if (FFlags.Contains(tfRandom)) return rrHalfRandom;
  if (FFlags.Contains(tfRound)) return rrMath;
  return rrHalfDown;
}

// Clears every rounding member before setting one, so at most one remains and the other flags are
// untouched. rrHalfDown has no member of its own: it takes the default branch, and GetRoundMethod
// reads the empty state back as rrHalfDown.
void TQV7Tax::SetRoundMethod(TRoundRule v) {
  TTaxFlags flags = TTaxFlags::FromBits(FFlags.Bits() & ~kRoundingMembers);
  switch (v) {
    case rrMath: flags.Include(tfRound); break;
    case rrHalfRandom: flags.Include(tfRandom); break;
    case rrAllUp: flags.Include(tfAllUp); break;
    case rrAllDown: flags.Include(tfAllDn); break;
    case rrBank: flags.Include(tfBanks); break;
    default: break;
  }
  FFlags = flags;
}

// Stores the flag without any check; the public setters that have rules to keep test them before
// they call this.
void TQV7Tax::SetFlag(TTaxFlag flag, bool on) {
  if (on)
    FFlags.Include(flag);
  else
    FFlags.Exclude(flag);
}

// Looking at the two direct neighbours is enough to keep AddToPrice taxes in one block at the end:
// with A off, B on and C on, B may be turned off because A is off, while turning C off fails on B.
// The AddToPrice tests take neighbours of any status; the IgnoreOtherTaxes tests skip those that
// are not active.
void TQV7Tax::CheckOperatingOrder(TTaxFlags flags, TReferentItem* previous, TReferentItem* next) {
  auto* prev = dynamic_cast<TQV7Tax*>(previous);
  auto* nxt = dynamic_cast<TQV7Tax*>(next);
  const std::string self = NameOf(this);
  // Taxes added to the price come last.
  if (flags.Contains(tfAddToPrice)) {
    if (nxt && !nxt->GetAddToPrice())
      RaiseCodedError(erOrderHigherOff, {NameOf(nxt), std::string(TaxFlagDisplayName(tfAddToPrice)), self});
  } else if (prev && prev->GetAddToPrice()) {
    RaiseCodedError(erOrderLowerOn, {NameOf(prev), std::string(TaxFlagDisplayName(tfAddToPrice)), self});
  }
  // Taxes that ignore the others come first.
  if (flags.Contains(tfIgnoreOtherTaxes)) {
    if (prev && StatusActive(prev) && !prev->GetIgnoreOtherTaxes())
      RaiseCodedError(erOrderLowerOff, {NameOf(prev), std::string(TaxFlagDisplayName(tfIgnoreOtherTaxes)), self});
  } else if (nxt && StatusActive(nxt) && nxt->GetIgnoreOtherTaxes()) {
    RaiseCodedError(erOrderHigherOn, {NameOf(nxt), std::string(TaxFlagDisplayName(tfIgnoreOtherTaxes)), self});
  }
}

namespace {
// The neighbours of a tax in the operating order.
void NeighboursOf(TQV7Tax* tax, TReferentItem*& previous, TReferentItem*& next) {
  // Both results are set before anything can return, so callers may pass uninitialised pointers.
  // They stay nullptr when the tax is in no priority collection or has no position in its order,
  // and the order checks then have nothing to object to.
  previous = next = nullptr;
  auto* c = dynamic_cast<TCustomPriorityCollection*>(tax->Collection());
  if (!c || c->PositionOf(tax) < 0) return;
  previous = c->PrevItem(tax);
  next = c->NextItem(tax);
}
}  // namespace

void TQV7Tax::SetAddToPrice(bool v) {
  if (v == GetAddToPrice()) return;
  // Outside a loaded collection the neighbours are not consulted, so the value is stored as given.
  if (IsItemOfLoadedCollection(this)) {
    TReferentItem *prev, *next;
    NeighboursOf(this, prev, next);
    auto* nxt = dynamic_cast<TQV7Tax*>(next);
    auto* prv = dynamic_cast<TQV7Tax*>(prev);
    if (v && nxt && !nxt->GetAddToPrice())
      RaiseCodedError(erOrderHigherOff, {NameOf(nxt), std::string(TaxFlagDisplayName(tfAddToPrice)), NameOf(this)});
    if (!v && prv && prv->GetAddToPrice())
      RaiseCodedError(erOrderLowerOn, {NameOf(prv), std::string(TaxFlagDisplayName(tfAddToPrice)), NameOf(this)});
  }
  SetFlag(tfAddToPrice, v);
}

void TQV7Tax::SetIgnoreOtherTaxes(bool v) {
  if (v == GetIgnoreOtherTaxes()) return;
  if (IsItemOfLoadedCollection(this)) {
    TReferentItem *prev, *next;
    NeighboursOf(this, prev, next);
    auto* nxt = dynamic_cast<TQV7Tax*>(next);
    auto* prv = dynamic_cast<TQV7Tax*>(prev);
    const std::string flag = TaxFlagDisplayName(tfIgnoreOtherTaxes);
    // Turning the flag on looks back and turning it off looks forward, since these taxes form a
    // block at the start of the order. An inactive neighbour does not block the change.
    if (v && prv && StatusActive(prv) && !prv->GetIgnoreOtherTaxes())
      RaiseCodedError(erOrderLowerOff, {NameOf(prv), flag, NameOf(this)});
    if (!v && nxt && StatusActive(nxt) && nxt->GetIgnoreOtherTaxes())
      RaiseCodedError(erOrderHigherOn, {NameOf(nxt), flag, NameOf(this)});
  }
  // The coupled flags are changed on a copy and stored together, so FFlags never holds
  // IgnoreOtherTaxes with its partners still unadjusted. Turning the flag off leaves ForEachDish
  // on and does not bring PercentFromTotal back.
  TTaxFlags flags = FFlags;
  if (v) {
    flags.Include(tfIgnoreOtherTaxes).Include(tfForEachDish).Exclude(tfPercentFromTotal);
  } else {
    flags.Exclude(tfIgnoreOtherTaxes);
  }
  FFlags = flags;
}

void TQV7Tax::SetForEachDish(bool v) {
  if (v == GetForEachDish()) return;
  // SetIgnoreOtherTaxes forces ForEachDish on, so it can be turned off only after IgnoreOtherTaxes
  // has been turned off.
  if (!v && GetIgnoreOtherTaxes() && IsItemOfLoadedCollection(this))
    RaiseCodedError(erFlagNeeded, {std::string(TaxFlagDisplayName(tfForEachDish)), NameOf(this),
                                   std::string(TaxFlagDisplayName(tfIgnoreOtherTaxes))});
  SetFlag(tfForEachDish, v);
}

void TQV7Tax::SetPercentFromTotal(bool v) {
  if (v == GetPercentFromTotal()) return;
  // The counterpart of the exclusion in SetIgnoreOtherTaxes: that setter silently drops
  // PercentFromTotal, while this one refuses to bring it back as long as IgnoreOtherTaxes is on.
  if (v && GetIgnoreOtherTaxes() && IsItemOfLoadedCollection(this))
    RaiseCodedError(erFlagsIncompatible, {std::string(TaxFlagDisplayName(tfPercentFromTotal)),
                                          std::string(TaxFlagDisplayName(tfIgnoreOtherTaxes)), NameOf(this)});
  SetFlag(tfPercentFromTotal, v);
}

// Scans the whole rates table for links to this tax. The except argument lets a rate that is about
// to be deactivated ask how many would remain without it.
int32_t TQV7Tax::ActiveRateCount(TReferentItem* except) {
  int32_t n = 0;
  ForEachOf<TTaxRateItem>(kRefTaxRates, [&](TTaxRateItem* rate) {
    if (rate != except && rate->GetLink_Tax() == GetIdent() && rate->GetStatus() == rsActive) ++n;
  });
  return n;
}

void TQV7Tax::Validate() {
  TCatNamedClassifierItem::Validate();
  if (!IsItemOfLoadedCollection(this)) return;
  TReferentItem *prev, *next;
  // SetFlags stores a whole set without checks, so the operating order is tested here again with
  // the flags as they now stand.
  NeighboursOf(this, prev, next);
  CheckOperatingOrder(FFlags, prev, next);
}

void TQV7Tax::ValidateActivation() {
  TCatNamedClassifierItem::ValidateActivation();
  // Starts at 1 for this tax, which the loop leaves out whatever its status. With seven other
  // active taxes the count is 8 and passes; with eight others it is 9 and error 527 is raised.
  int32_t active = 1;
  ForEachOf<TQV7Tax>(kRefTaxes, [&](TQV7Tax* t) {
    if (t != this && t->GetStatus() == rsActive) ++active;
  });
  if (active > 8) RaiseCodedError(erTooManyTaxes, {8});
  ForEachOf<TTaxDishRule>(kRefTaxDishRules, [&](TTaxDishRule* policy) {
    // Inside the lambda return only moves on to the next policy. Policies without an entry for
    // this tax have nothing to check.
    if (policy->GetStatus() != rsActive || !policy->GetRates()->FindByIdent(GetIdent())) return;
    // An entry whose rate ident finds no item passes; only a rate that exists and is not active
    // blocks the activation.
    auto* rate = ItemOf<TTaxRateItem>(kRefTaxRates, policy->GetRateOf(GetIdent()));
    if (rate && rate->GetStatus() != rsActive)
      RaiseCodedError(erPolicyRateInactive, {NameOf(rate), policy->OwnerName(), policy->DisplayName()});
  });
  if (ActiveRateCount() == 0) RaiseCodedError(erNoActiveRate, {NameOf(this)});
  // From here on only the agreement on IgnoreDiscounts is left, and it concerns just the active
  // taxes with neither AddToPrice nor IgnoreOtherTaxes. A tax with either flag is finished.
  if (GetAddToPrice() || GetIgnoreOtherTaxes()) return;
  ForEachOf<TQV7Tax>(kRefTaxes, [&](TQV7Tax* t) {
    if (t == this || t->GetStatus() != rsActive || t->GetAddToPrice() || t->GetIgnoreOtherTaxes()) return;
    if (t->GetIgnoreDiscounts() != GetIgnoreDiscounts())
      RaiseCodedError(erIgnoreDiscountsDiffer, {NameOf(this), NameOf(t)});
  });
}

// Works out which neighbours the tax would have after the move and checks its order rules against
// them before the move happens.
void TQV7Taxes::BeforePriorityMove(TReferentItem* item, TReferentItem* predecessor, TReferentItem* successor) {
  auto* tax = dynamic_cast<TQV7Tax*>(item);
  if (!tax || !IsItemOfLoadedCollection(tax)) return;
  // The item goes right before its target (none: to the end); moving up the
  // target comes as the successor, moving down as the predecessor.
  TReferentItem* target = successor && PositionOf(successor) >= 0 && PositionOf(successor) < PositionOf(item)
                              ? successor
                              : predecessor;
  // In the order A, B, C, D, moving C up with successor B gives target B, so the new neighbours
  // are A and B. Moving B down with predecessor D gives target D, so they are C and D.
  TReferentItem *prev = nullptr, *next = target;
  if (target) {
    prev = PrevItem(target);
    // When the item already stands right before its target it would be found as its own neighbour,
    // so the search steps one further back. Moving B before C in A, B, C gives A and C.
    if (prev == item) prev = PrevItem(item);
  } else {
    // Without a target the tax goes last: its predecessor is the last item that takes part in the
    // order, other than the tax itself, and next stays nullptr.
    TPriorityOrder& order = PriorityOrder();
    for (int32_t i = order.Count() - 1; i >= 0 && !prev; --i) {
      TReferentItem* it = order.ItemAt(i);
      if (it != item && IncludeInPriorityOrder(it)) prev = it;
    }
  }
  tax->CheckOperatingOrder(tax->GetFlags(), prev, next);
}

// ---- tax rates --------------------------------------------------------------------

TQV7Tax* TTaxRateItem::GetOwnerTax() { return ItemOf<TQV7Tax>(kRefTaxes, GetLink_Tax()); }

void TTaxRateItem::SetTaxRate(TPercent v) {
  if (v == FTaxRate) return;
  // A rate still flagged rifNew may be changed even when active, because it has not been stored
  // yet. Stored rates in other states, such as drafts, stay editable.
  if (IsItemOfLoadedCollection(this) && !HasFlag(rifNew) && (FStatus == rsActive || FStatus == rsDeleted))
    RaiseCodedError(erActiveRateChange, {});
  FTaxRate = v;
}

// Asking for the present status again is never an error. The transition rules need a loaded
// collection, so elsewhere the status goes to the base class as given.
void TTaxRateItem::SetStatus(TRecordStatus value) {
  if (value != FStatus && IsItemOfLoadedCollection(this)) {
    if (FStatus == rsActive && value != rsDeleted) RaiseCodedError(erActiveRateChange, {});
    // A deleted rate has one way back: a request for any other status, rsDraft for example, is
    // turned into rsActive.
    if (FStatus == rsDeleted) value = rsActive;
  }
  TCustomNamedClassifierItem::SetStatus(value);
}

void TTaxRateItem::ValidateDeactivation() {
  TCustomNamedClassifierItem::ValidateDeactivation();
  if (!IsItemOfLoadedCollection(this)) return;
  TQV7Tax* tax = GetOwnerTax();
  // This rate is left out of the count because it may still be active while its deactivation is
  // being validated. If nothing else remains, the active tax would break the rule that its own
  // ValidateActivation enforces.
  if (tax && tax->GetStatus() == rsActive && tax->ActiveRateCount(this) == 0)
    RaiseCodedError(erNoActiveRate, {NameOf(tax)});
  ForEachOf<TTaxDishRule>(kRefTaxDishRules, [&](TTaxDishRule* policy) {
    if (policy->GetStatus() != rsActive) return;
    TTaxRateFields* rates = policy->GetRates();
    // Entries are keyed by tax ident and hold the rate ident as their value, so finding the users
    // of a rate takes a walk over every entry.
    for (int32_t i = 0; i < rates->Count(); ++i)
      if (static_cast<TTaxRateField*>(rates->GetItem(i))->FTaxRate == GetIdent())
        RaiseCodedError(erRateInPolicy, {NameOf(this), policy->OwnerName(), policy->DisplayName()});
  });
  // Only a zero rate can be what an exclusion relies on, so other rates, and rates without a tax,
  // are finished here.
  if (FTaxRate != TPercent(0) || !GetLink_Tax()) return;
  ForEachOf<TTaxPayRule>(kTaxPayRules, [&](TTaxPayRule* rule) {
    // FindByIdent comes first because GetUseOf returns the value for 0 when the rule has no entry,
    // which would be indistinguishable from a stored one.
    if (rule->GetStatus() == rsActive && rule->GetRates()->FindByIdent(GetLink_Tax()) &&
        rule->GetUseOf(GetLink_Tax()) == urExcluded)
      RaiseCodedError(erExcludedNeedsZero, {rule->DisplayName(), NameOf(tax)});
  });
}

void TTaxRateItem::Validate() { TCustomNamedClassifierItem::Validate(); }

void TTaxRateItem::InitNewItem(TReferentItem* source) {
  TCustomNamedClassifierItem::InitNewItem(source);
  // A copy starts as a draft so that its rate can be edited before activation. The field is
  // written directly, since SetStatus can refuse to take an active rate to rsDraft.
  if (source) FStatus = rsDraft;
}

void TTaxRateItem::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  // The property is intercepted by name and not passed to the base class, so the source's value is
  // never copied. All other properties are assigned as usual.
  if (prop && prop->Name == "YNXPreset") {
    FYNXPreset = pmNone;
    return;
  }
  TCustomNamedClassifierItem::AssignProperty(source, prop);
}

int32_t TTaxRateItem::GetFiscalType(int32_t paramsIdent) { return GetFiscalTypeValue(this, paramsIdent); }
void TTaxRateItem::SetFiscalType(int32_t paramsIdent, int32_t value) { SetFiscalTypeValue(this, paramsIdent, value); }

// Adds to the base class's list a property kind that exists once per linked item; the getter and
// setter receive the ident of that item to tell the values apart.
void TTaxRateItem::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCustomNamedClassifierItem::Meta::GetRefPropTypes(kinds);
  TRefPropType k;
  k.LinkedCollection = 142;  // FISCDEVPARAMS
  k.PropType = TypeInfo<int32_t>();
  k.Getter = GetterOf<TTaxRateItem, &TTaxRateItem::GetFiscalType>();
  k.Setter = SetterOf<TTaxRateItem, &TTaxRateItem::SetFiscalType>();
  k.ItemFilter = &OffersActiveItem;
  kinds.push_back(k);
}

// ---- the rules' entries ---------------------------------------------------------------

int32_t TTaxRateFields::ValueOf(int32_t tax) {
  auto* f = static_cast<TTaxRateField*>(FindByIdent(tax));
  // A missing entry and a stored 0 read the same. For a policy that means no rate; callers that
  // must tell the two apart use FindByIdent.
  return f ? f->FTaxRate : 0;
}

void TTaxRateFields::SetValue(int32_t tax, int32_t value) {
  auto* f = static_cast<TTaxRateField*>(FindByIdent(tax));
  if (!f) f = static_cast<TTaxRateField*>(AddNew(tax));
  f->FTaxRate = value;
}

// ---- rules ----------------------------------------------------------------------------

std::string TTaxAnyRule::DisplayName() const {
  // Category comes first, then type. With FUOT and FCOT both 0 the untranslated result is "[ANY
  // CATEGORY, ANY TYPE]".
  std::string category, type;
  if (FUOT)
    GetReferentItemName(44, FUOT, category);
  else
    category = TranslateText("ANY CATEGORY");
  if (FCOT)
    GetReferentItemName(32, FCOT, type);
  else
    type = TranslateText("ANY TYPE");
  return "[" + category + ", " + type + "]";
}

std::string TTaxDishRule::OwnerName() {
  auto* group = ItemOf<TReferentItem>(kRefTaxDishTypes, GetLink_TaxDishType());
  return group ? NameOf(group) : "<Unknown>";
}

std::string TTaxPayRule::OwnerName() {
  auto* exemption = ItemOf<TReferentItem>(kRefTaxPayTypes, GetLink_TaxPayType());
  return exemption ? NameOf(exemption) : "<Unknown>";
}

// The mirror of the policy check in TQV7Tax::ValidateActivation. Entries of a tax that is not
// active are ignored here, because activating that tax later tests them.
void TTaxDishRule::ValidateActivation() {
  TTaxAnyRule::ValidateActivation();
  for (int32_t i = 0; i < FRates.Count(); ++i) {
    auto* entry = static_cast<TTaxRateField*>(FRates.GetItem(i));
    auto* tax = ItemOf<TQV7Tax>(kRefTaxes, entry->GetIdent());
    auto* rate = ItemOf<TTaxRateItem>(kRefTaxRates, entry->FTaxRate);
    if (tax && tax->GetStatus() == rsActive && rate && rate->GetStatus() != rsActive)
      RaiseCodedError(erRateOfTaxInactive, {NameOf(rate), NameOf(tax)});
  }
}

void TTaxDishRule::Validate() {
  TTaxAnyRule::Validate();
  if (!IsItemOfLoadedCollection(this)) return;
  // The group, when active, keeps its default policy.
  auto* group = ItemOf<TTaxDishType>(kRefTaxDishTypes, GetLink_TaxDishType());
  // DefaultPolicy reads the policies as they stand, so giving the only default policy a non-zero
  // FCOT or FUOT shows up here. A group that is not active may lack a default while it is being
  // set up.
  if (group && group->GetStatus() == rsActive && !group->DefaultPolicy()) RaiseCodedError(erNoDefaultPolicy, {});
}

void TTaxPayRule::ValidateActivation() {
  TTaxAnyRule::ValidateActivation();
  for (int32_t i = 0; i < FRates.Count(); ++i) {
    auto* entry = static_cast<TTaxRateField*>(FRates.GetItem(i));
    // In an exemption rule this field holds a TTaxUseRule, not a rate ident.
    if (entry->FTaxRate != urExcluded) continue;
    const int32_t taxIdent = entry->GetIdent();
    bool zeroRate = false;
    // One active zero rate is enough: a tax with active rates 0 and 20 may be excluded, one with
    // only 20 raises error 638.
    ForEachOf<TTaxRateItem>(kRefTaxRates, [&](TTaxRateItem* rate) {
      if (rate->GetLink_Tax() == taxIdent && rate->GetStatus() == rsActive && rate->GetTaxRate() == TPercent(0))
        zeroRate = true;
    });
    if (!zeroRate) {
      std::string taxName;
      GetReferentItemName(kRefTaxes, taxIdent, taxName);
      RaiseCodedError(erExcludedNeedsZero, {DisplayName(), taxName});
    }
  }
}

namespace {
// Both rule tables publish their entries in the same way, one property per active tax; they differ
// only in the type of the value and in the accessors.
void RuleRefPropType(TRefPropTypes& kinds, const TTypeInfo* type, TPropGetProc getter, TPropSetProc setter) {
  TRefPropType k;
  k.LinkedCollection = kRefTaxes;
  k.SecondCollection = kRefTaxRates;
  k.PropType = type;
  k.Getter = getter;
  k.Setter = setter;
  k.ItemFilter = &OffersActiveItem;
  kinds.push_back(k);
}
}  // namespace

void TTaxDishRule::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TTaxAnyRule::Meta::GetRefPropTypes(kinds);
  RuleRefPropType(kinds, TypeInfo<int32_t>(), GetterOf<TTaxDishRule, &TTaxDishRule::GetRateOf>(),
                  SetterOf<TTaxDishRule, &TTaxDishRule::SetRateOf>());
}

void TTaxPayRule::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TTaxAnyRule::Meta::GetRefPropTypes(kinds);
  RuleRefPropType(kinds, TypeInfo<TTaxUseRule>(), GetterOf<TTaxPayRule, &TTaxPayRule::GetUseOf>(),
                  SetterOf<TTaxPayRule, &TTaxPayRule::SetUseOf>());
}

// Sends the Rates property of both rule tables to their common child table; other names are
// resolved by the base class.
std::string TTaxRatedItems::GetFieldName(const std::string& name) {
  return SameText(name, "Rates") ? "TaxRateFields" : TPriorityCollection::GetFieldName(name);
}

namespace {
// The last ident handed to a new rule of either table in this process.
std::atomic<int32_t> gLastRuleIdent{0};

// Gives 0 for an empty collection and for one that is not found, so it can go straight into a
// maximum.
int32_t MaxIdentOf(int32_t refNo) {
  int32_t m = 0;
  if (TReferentCollection* c = FindReferenceByNumber(refNo))
    for (int32_t i = 0; i < c->Count(); ++i) m = std::max(m, c->ItemAt(i)->GetIdent());
  return m;
}
}  // namespace

bool TTaxRatedItems::GenerateStorageIdent(int32_t& ident) {
  // The remembered ident covers rules that have received an ident but are not in their collection
  // yet. With highest idents 120 and 135 and nothing handed out, the first call gives 136 and the
  // next 137, even if 136 has not been added.
  int32_t next = std::max({MaxIdentOf(kRefTaxDishRules), MaxIdentOf(kTaxPayRules), gLastRuleIdent.load()});
  // No ident is left above the largest value; ident stays unchanged, and adding 1 would overflow.
  if (next == INT32_MAX) return false;
  ident = next + 1;
  gLastRuleIdent = ident;
  return true;
}

void TTaxPayRules::CheckIntegrity() {
  TTaxRatedItems::CheckIntegrity();
  TReferentCollection* policies = FindReferenceByNumber(kRefTaxDishRules);
  if (!policies) return;
  for (int32_t i = 0; i < Count(); ++i) {
    auto* rule = dynamic_cast<TTaxPayRule*>(ItemAt(i));
    // Looks each exemption rule's ident up among the policies. A match is only logged: both rules
    // keep their idents and entries.
    auto* policy = rule ? dynamic_cast<TTaxDishRule*>(policies->FindItem(rule->GetIdent())) : nullptr;
    if (!policy) continue;
    LogLoaderLine("Tax rules share ident %d: fiscal policy %s %s and exemption rule %s %s; their entries of "
                   "TAXRATEFIELDS cannot be told apart",
               {rule->GetIdent(), policy->OwnerName(), policy->DisplayName(), rule->OwnerName(), rule->DisplayName()});
  }
}

// ---- fiscal groups and exemptions -------------------------------------------------

TTaxDishRule* TTaxDishType::DefaultPolicy() {
  // A policy with both fields 0 fits every order, so an active group that has one always has a
  // policy to fall back on. The result is nullptr when the rules table is not found or no active
  // policy qualifies.
  auto* rules = dynamic_cast<TCustomPriorityCollection*>(FindReferenceByNumber(kRefTaxDishRules));
  if (!rules) return nullptr;
  std::vector<TReferentItem*> list;
  rules->GetGroupItems(GetIdent(), list);
  for (TReferentItem* item : list)
    if (auto* policy = dynamic_cast<TTaxDishRule*>(item))
      if (policy->GetStatus() == rsActive && policy->FCOT == 0 && policy->FUOT == 0) return policy;
  return nullptr;
}

void TTaxDishType::ValidateActivation() {
  TCatNamedClassifierItem::ValidateActivation();
  // The default policy must already be active, so policies are activated before their group.
  if (!DefaultPolicy()) RaiseCodedError(erNoDefaultPolicy, {});
}

void TTaxDishType::ValidateDeactivation() {
  TCatNamedClassifierItem::ValidateDeactivation();
  if (!IsItemOfLoadedCollection(this)) return;
  ForEachOf<TCustomNamedClassifierItem>(10, [&](TCustomNamedClassifierItem* menuItem) {
    // The group is asked through MenuItemFiscalGroup, so an installed procedure decides which menu
    // items hold this group. Menu items that are not active do not block it.
    if (menuItem->GetStatus() == rsActive && MenuItemFiscalGroup(menuItem) == GetIdent())
      RaiseCodedError(erGroupInUse, {NameOf(menuItem), NameOf(this)});
  });
}

void TTaxDishType::Validate() {
  TCatNamedClassifierItem::Validate();
  // Only a group marked as default is compared with the others. Another default group is tolerated
  // as long as it is not active.
  if (!IsItemOfLoadedCollection(this) || !GetIsDefaultTaxDishType()) return;
  ForEachOf<TTaxDishType>(kRefTaxDishTypes, [&](TTaxDishType* other) {
    if (other != this && other->GetStatus() == rsActive && other->GetIsDefaultTaxDishType())
      RaiseCodedError(erDefaultGroupTaken, {NameOf(other)});
  });
}

void TTaxPayType::ValidateDeactivation() {
  TCatNamedClassifierItem::ValidateDeactivation();
  if (!IsItemOfLoadedCollection(this)) return;
  ForEachOf<TCustomNamedClassifierItem>(52, [&](TCustomNamedClassifierItem* currency) {
    // The exemption is read by property name; a currency without the property yields 0.
    if (currency->GetStatus() == rsActive && OrdPropOf(currency, "TaxPayType", 0) == GetIdent())
      RaiseCodedError(erExemptionInUse, {NameOf(this), NameOf(currency)});
  });
}

namespace {
int32_t PublishedFiscalGroup(TReferentItem* menuItem) {
  return int32_t(OrdPropOf(menuItem, "TaxDishType", 0));
}
// The pointer lives inside the function so that it is set up on first use, with the published
// property as its start value, whatever order modules are initialised in.
TMenuItemFiscalGroupProc& FiscalGroupProc() {
  static TMenuItemFiscalGroupProc proc = &PublishedFiscalGroup;
  return proc;
}
}  // namespace

void SetMenuItemFiscalGroupProc(TMenuItemFiscalGroupProc proc) {
  FiscalGroupProc() = proc ? proc : &PublishedFiscalGroup;
}
int32_t MenuItemFiscalGroup(TReferentItem* menuItem) { return FiscalGroupProc()(menuItem); }

// ---- the choice of rules ----------------------------------------------------------

TTaxPayRule* FindExemptionRule(int32_t uot, int32_t cot, int32_t taxPayTypeIdent) {
  auto* rules = dynamic_cast<TCustomPriorityCollection*>(FindReferenceByNumber(kTaxPayRules));
  if (!rules) return nullptr;
  std::vector<TReferentItem*> list;
  rules->GetGroupItems(taxPayTypeIdent, list);
  // Walks the list from its end, where the highest Priority is. The test lowers i after comparing
  // it, so the unsigned index stops at 0 without wrapping and an empty list is skipped. If a
  // general rule has Priority 1 and a rule for category 5 has Priority 2, an order of category 5
  // gets the second and one of category 7 falls through to the first.
  for (size_t i = list.size(); i-- > 0;) {
    auto* rule = dynamic_cast<TTaxPayRule*>(list[i]);
    if (rule && rule->GetStatus() == rsActive && rule->AppliesTo(uot, cot)) return rule;
  }
  return nullptr;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TQV7Tax)
QV_CLASS_IMPL(TQV7Taxes)
QV_CLASS_IMPL(TTaxRateItem)
QV_CLASS_IMPL(TTaxRateField)
QV_CLASS_IMPL(TTaxRateFields)
QV_CLASS_IMPL(TTaxAnyRule)
QV_CLASS_IMPL(TTaxDishRule)
QV_CLASS_IMPL(TTaxPayRule)
QV_CLASS_IMPL(TTaxRatedItems)
QV_CLASS_IMPL(TTaxDishRules)
QV_CLASS_IMPL(TTaxPayRules)
QV_CLASS_IMPL(TTaxDishType)
QV_CLASS_IMPL(TTaxPayType)
QV_CLASS_IMPL(TTaxRateItems)
QV_CLASS_IMPL(TTaxDishTypes)
QV_CLASS_IMPL(TTaxPayTypes)
}  // namespace qv
