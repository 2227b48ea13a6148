/*
 * Enforces the rules between discounts or markups, their details and their compositions, in
 * setters, in validation and before deletion. Many checks run only for items of a loaded
 * collection; outside one, values are stored largely as given. The objects refer to each other by
 * ident, so a check scans the other reference to find who uses this item, and several rules are
 * kept from both sides. The sign of a detail follows the mode of its discount. Compositions depend
 * on smaller ones: one of three or more discounts needs a composition for each set that leaves one
 * of them out.
 */
#include "catalogue/discounts.h"

#include <algorithm>
#include <cstdlib>

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "catalogue/catlookup.h"
#include "catalogue/currencies.h"
#include "catalogue/taxes.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::NameOf;
using catlookup::ForEachOf;
// The placeholders in these texts are filled in order from the list passed to RaiseCodedError, so
// a changed text has to keep the order and types used where it is raised.
tErrorDescriptor erNoDetails{.Code = 519, .SkipOSError = true,
                             .Text = "Create Details of '%s' before activation, since can not activate Discount or Distributable Markup without Details."};
tErrorDescriptor erMaxAmountZero{.Code = 522, .SkipOSError = true,
                                 .Text = "To use Max Amount of active Discount '%s' correctly its's value should be greater then zero."};
tErrorDescriptor erTipChargeMarkup{.Code = 523, .SkipOSError = true,
                                   .Text = "Markup '%s' is used as a Tip Charge with Currency '%s' and thus should charge " "ammount and utilize some Fiscal Group."};
tErrorDescriptor erUnfiscalMarkup{.Code = 5114, .SkipOSError = true,
                                  .Text = "Fiscal Card Deposit Reason (%d: %s) can not use unfiscal Markup (%d: %s)"};
tErrorDescriptor erLastDetail{.Code = 520, .SkipOSError = true,
                              .Text = "Can not delete Detail '%s' of the Discount/Markup '%s' since active Discounts and " "Markups should have at least one Detail"};
tErrorDescriptor erNeededComposition{.Code = 524, .SkipOSError = true,
                                     .Text = "Can not delete %s '%s' while it is critical for %s '%s' to function properly."};
tErrorDescriptor erMissingCombinations{.Code = 531, .SkipOSError = true,
                                       .Text = "To make Discount Composition '%s' of %d Discounts accessible it is necessary to " "create following Compositions of %d Discounts: %s."};
tErrorDescriptor erRemoveDetailsFirst{.Code = 551, .SkipOSError = true,
                                      .Text = "Remove all Details before changing Discount/Markup mode of '%s'."};
tErrorDescriptor erAssignLowerSlot{.Code = 553, .SkipOSError = true,
                                   .Text = "Assign Discount %d before Discount %d in Composition '%s'."};
tErrorDescriptor erRemoveHigherSlot{.Code = 554, .SkipOSError = true,
                                    .Text = "Remove Discount %d before Discount %d in Composition '%s'."};
tErrorDescriptor erSameSlots{.Code = 555, .SkipOSError = true,
                             .Text = "Discounts %d and %d in Composition '%s' can not be the same."};
tErrorDescriptor erSameSet{.Code = 556, .SkipOSError = true,
                           .Text = "Discount Compositions '%s' and '%s' have the same Discounts set."};
tErrorDescriptor erInComposition{.Code = 566, .SkipOSError = true,
                                 .Text = "Exclude Discount '%s' from Composition '%s' to set '%s'."};
tErrorDescriptor erMarkupInComposition{.Code = 567, .SkipOSError = true,
                                       .Text = "Markups are restricted in Compositions."};
tErrorDescriptor erCombiningInComposition{.Code = 568, .SkipOSError = true,
                                          .Text = "Can not enter Discount '%s' with '%s' on into Composition."};
tErrorDescriptor erPercentAbove100{.Code = 582, .SkipOSError = true,
                                   .Text = "Percent Value can not be larger then 100%."};
tErrorDescriptor erTipChargeInUse{.Code = 585, .SkipOSError = true,
                                  .Text = "Can not deactivate Markup '%s' while active Currency '%s' uses it as a Tip Charge."};
tErrorDescriptor erUsedAutomatically{.Code = 583, .SkipOSError = true,
                                     .Text = "Discount '%s' is utilized with Application Rule '%s' in Usage Conditions."};
tErrorDescriptor erSurplusNeedsCombining{.Code = 4179, .SkipOSError = true,
                                         .Text = "Exclude Discount '%s' from Composition '%s' to set surplus redistribution"};
tErrorDescriptor erNoApplicationArea{.Code = 631, .SkipOSError = true,
                                     .Text = "Choose Discount(Markup) '%s' area of application (dish, order or seat) before its activation."};
tErrorDescriptor erManyAnyDiscounts{.Code = 642, .SkipOSError = true,
                                    .Text = "Can not use more than one 'Any Discount' with this operation"};
tErrorDescriptor erSurplusInComposition{.Code = 4180, .SkipOSError = true,
                                        .Text = "Can not use discount '%s' in composition '%s', it uses surplus redistribution"};
tErrorDescriptor erNoChargeMenuItem{.Code = 5061, .SkipOSError = true,
                                    .Text = "Can not activate '%s': 'Charge menu item' property is empty"};

constexpr int32_t kDetailsRefNo = 66;



// Both 0, an empty link, and -1, the "any" value of a composition slot, give null without a
// search.
TDiscount* DiscountOf(int32_t ident) {
  TReferentCollection* c = ident > 0 ? FindReferenceByNumber(kRefDiscounts) : nullptr;
  return c ? dynamic_cast<TDiscount*>(c->FindItem(ident)) : nullptr;
}

// The filled slot values of a composition.
std::vector<int32_t> FilledSlots(const TDiscountComposition* c) {
  // Only 0 counts as empty; -1 is kept, and the values stay in slot order.
  std::vector<int32_t> v;
  for (int32_t n = 1; n <= 7; ++n)
    if (c->GetSlot(n) != 0) v.push_back(c->GetSlot(n));
  return v;
}

// Two combinations of discounts match when their values pair up in some
// order, -1 on either side matching any value.
bool SameCombination(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  // Sorting both sides would not do, because -1 may have to pair with any position. For {3,8}
  // against {8,-1} the first order fails at 3 and 8, the second, {8,3}, fits. Seven slots mean at
  // most 5040 orders.
  if (a.size() != b.size()) return false;
  // next_permutation runs through all orders only when it starts from the sorted one.
  std::sort(a.begin(), a.end());
  do {
    bool all = true;
    for (size_t i = 0; i < a.size() && all; ++i) all = a[i] == b[i] || a[i] == -1 || b[i] == -1;
    if (all) return true;
  } while (std::next_permutation(a.begin(), a.end()));
  return false;
}

// A value without a discount, -1 included, appears as its number.
std::string CombinationText(const std::vector<int32_t>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ",";
    TDiscount* d = DiscountOf(values[i]);
    text += d ? NameOf(d) : std::to_string(values[i]);
  }
  return text + "]";
}
}  // namespace

namespace {
// One hook for the whole process. While it is null, SetFlag skips the check for automatic use.
TDiscountAutoUseProc gAutoUse = nullptr;
}  // namespace

void SetDiscountAutoUseProc(TDiscountAutoUseProc proc) { gAutoUse = proc; }

const char* DiscountFlagDisplayName(TDiscountFlag flag) {
  // Indexed by the number of the flag, so the texts must stay in the order of TDiscountFlag. The
  // result is not translated, and a flag outside the range gives an empty text.
  static const char* const names[] = {"On dish",
                                      "On seat",
                                      "Count places separately",
                                      "Act charges",
                                      "Manual enter mode",
                                      "Reserved",
                                      "Exclude from earnings",
                                      "Print zero value",
                                      "Combine with any discount",
                                      "Unfiscal operation",
                                      "Reserved",
                                      "On order",
                                      "Prohibit hand",
                                      "Use max amount",
                                      "Use max percent",
                                      "All taxes included",
                                      "Ignore card expire date",
                                      "Need man",
                                      "Allow multiple",
                                      "Zero act",
                                      "Calc from clear price"};
  return flag >= 0 && flag <= dfCalcFromClearPrice ? names[flag] : "";
}

// ---- discounts --------------------------------------------------------------------

TDiscountUsual::TDiscountUsual(int32_t ident) : TDiscount(ident) {
  FMode = dmDiscount;
  FDiscountObjectType = dotDiscount;
}

TDiscountMarkup::TDiscountMarkup(int32_t ident) : TDiscount(ident) {
  // SetMode, unlike a direct write to FMode, also turns on dfCombineWithAnyDisc when the mode
  // changes to markup.
  SetMode(dmMarkup);
  FDiscountObjectType = dotMarkup;
}

TDiscountUndistributedMarkup::TDiscountUndistributedMarkup(int32_t ident) : TDiscount(ident) {
  FMode = dmMarkup;
  FDiscountObjectType = dotUndistrMarkup;
}

TDiscountPayment::TDiscountPayment(int32_t ident) : TDiscount(ident) {
  FMode = dmDiscount;
  SetCountType(ctAmount);
  SetFlag(dfOnOrder, true);
  SetFlag(dfOnSeat, true);
  // SetFlag turns on dfCombineWithAnyDisc along with this flag and clears the two maximum flags.
  SetFlag(dfAllowMultiple, true);
  SetFlag(dfActCharges, true);
  SetFlag(dfCombineWithAnyDisc, true);
  FDiscountObjectType = dotPayAsDiscount;
}

// The kind comes from the stored object type, not from the C++ class; a type without a case of its
// own counts as a usual discount.
TClass TDiscount::GetInfoClass() const {
  switch (FDiscountObjectType) {
    case dotMarkup: return TDiscountMarkup::ClassInfo();
    case dotUndistrMarkup: return TDiscountUndistributedMarkup::ClassInfo();
    case dotPayAsDiscount: return TDiscountPayment::ClassInfo();
    default: return TDiscountUsual::ClassInfo();
  }
}

// Walks the whole details reference on each call and leaves out deleted ones, so the result is a
// snapshot and not a list to hold on to.
std::vector<TReferentItem*> TDiscount::Details() {
  std::vector<TReferentItem*> list;
  ForEachOf<TDiscountDetail>(kDetailsRefNo, [&](TDiscountDetail* d) {
    if (d->GetLink_Discount() == GetIdent() && !d->IsDeleted()) list.push_back(d);
  });
  return list;
}

// Called before a change that would make the markup useless as a tip charge: another mode, no
// charge menu item, or deactivation. Only active currencies stand in the way.
void TDiscount::CheckNotTipCharge() {
  ForEachOf<TCurrency>(kRefCurrencies, [&](TCurrency* c) {
    if (c->GetStatus() == rsActive && c->FTipCharge == GetIdent())
      RaiseCodedError(erTipChargeInUse, {NameOf(this), NameOf(c)});
  });
}

// Replaces the whole set without the checks of SetFlag. The one rule kept here is that
// dfExcludeFromEarnings can not stand without dfUnfiscalOperation.
void TDiscount::SetFlags(TDiscountFlags v) {
  if (!v.Contains(dfUnfiscalOperation)) v.Exclude(dfExcludeFromEarnings);
  FFlags = v;
}

// Some refusals raise an error while others just return with the flag unchanged, so a caller that
// must know the outcome has to read the flag afterwards.
void TDiscount::SetFlag(int32_t member, bool on) {
  // A shift of a 32-bit value by a negative count or by more than 31 is undefined.
  if (member < 0 || member > 31) return;
  const bool loaded = IsItemOfLoadedCollection(this);
  uint32_t bits = FFlags.Bits();
  switch (member) {
    case dfCombineWithAnyDisc:
      // In a loaded collection this flag is fixed for markups and can be neither set nor cleared.
      if (loaded && FMode == dmMarkup) return;
      // The other side of the rule in TDiscountComposition::SetSlot, which refuses a discount that
      // has this flag. A flag that is already on needs no scan.
      if (on && loaded && !GetFlag(dfCombineWithAnyDisc))
        ForEachOf<TDiscountComposition>(kRefDiscountCompositions, [&](TDiscountComposition* c) {
          for (int32_t n = 1; n <= 7; ++n)
            if (c->GetSlot(n) == GetIdent())
              RaiseCodedError(erInComposition,
                              {NameOf(this), NameOf(c), std::string(DiscountFlagDisplayName(dfCombineWithAnyDisc))});
        });
      break;
    case dfAllowMultiple:
      if (on) {
        SetFlag(dfCombineWithAnyDisc, true);
        // The bits are read again because the call above changed FFlags; the copy taken at the
        // start would drop the flag just set. Both maximum flags go off, as they do not combine
        // with multiple use.
        bits = FFlags.Bits() & ~((1u << dfUseMaxAmount) | (1u << dfUseMaxPercent));
      }
      break;
    case dfManualEnterMode:
      if (on && loaded && gAutoUse && gAutoUse(this))
        RaiseCodedError(erUsedAutomatically, {NameOf(this), TranslateText("Use automatically")});
      break;
    case dfOnDish:
    case dfActCharges:
      // While a charge menu item is set these two flags can not be turned on; SetChargeMenuItem
      // clears the same pair.
      if (on && FChargeMenuItem != 0) return;
      break;
    default:
      break;
  }
  bits = on ? bits | (1u << member) : bits & ~(1u << member);
  FFlags = TDiscountFlags::FromBits(bits);
}

void TDiscount::SetMode(TDiscountMode v) {
  if (v == FMode) return;
  if (IsItemOfLoadedCollection(this)) {
    if (FMode == dmMarkup) CheckNotTipCharge();
    // Details carry the sign of the mode, so a discount's negative values would be wrong for a
    // markup.
    if (!Details().empty()) RaiseCodedError(erRemoveDetailsFirst, {NameOf(this)});
  }
  // Must come before FMode changes: on a markup of a loaded collection SetFlag ignores this flag.
  if (v == dmMarkup) SetFlag(dfCombineWithAnyDisc, true);
  FChargeMenuItem = 0;
  FMode = v;
}

// Surplus redistribution and membership in a composition exclude each other unless the composition
// sums its discounts. CheckSurplus holds the same rule from the composition's side. A discount
// with dfCombineWithAnyDisc needs no scan, since SetSlot keeps it out of compositions.
void TDiscount::SetSurplusDistrMode(TMoneyDistributionMode v) {
  if (v != mdmNone && !GetFlag(dfCombineWithAnyDisc) && IsItemOfLoadedCollection(this))
    ForEachOf<TDiscountComposition>(kRefDiscountCompositions, [&](TDiscountComposition* c) {
      if (c->GetDiscOp() == ooSumDiscounts) return;
      for (int32_t n = 1; n <= 7; ++n)
        if (c->GetSlot(n) == GetIdent()) RaiseCodedError(erSurplusNeedsCombining, {NameOf(this), NameOf(c)});
    });
  FSurplusDistrMode = v;
}

std::string TDiscount::GetTypePath() {
  if (!IsStored()) return {};
  std::string path;
  TReferentCollection* types = FindReferenceByNumber(64);
  int32_t ident = GetLink_Parent();
  // Climbs from the direct parent and puts each name in front, so type B under type A gives "A\B".
  // The limit of 256 steps ends the walk if the parents form a ring.
  for (int guard = 0; types && ident != 0 && guard < 256; ++guard) {
    TReferentItem* type = types->FindItem(ident);
    if (!type) break;
    path = path.empty() ? NameOf(type) : NameOf(type) + "\\" + path;
    // The parent is read by property name, so this code does not depend on the class of the type
    // items.
    const TPropInfo* parent = GetPropInfo(type, "Parent");
    const int32_t up = parent ? int32_t(GetOrdProp(type, parent)) : 0;
    if (up == ident) break;
    ident = up;
  }
  return path;
}

// Gives 0 both without a charge menu item and when the item is not found.
int32_t TDiscount::GetTaxDishType() {
  if (FChargeMenuItem == 0) return 0;
  TReferentCollection* menu = FindReferenceByNumber(10);
  TReferentItem* item = menu ? menu->FindItem(FChargeMenuItem) : nullptr;
  return item ? MenuItemFiscalGroup(item) : 0;
}

void TDiscount::SetCountType(TCountType v) {
  FCountType = v;
  // Multiple use goes with amounts, so switching to percent drops the flag; switching back does
  // not restore it.
  if (v == ctPercent) FFlags.Exclude(dfAllowMultiple);
}

void TDiscount::SetChargeMenuItem(TLinkToQV7MenuItemUsual v) {
  // Checked while the old item is still in place, so an error leaves the discount unchanged.
  if (v == 0 && FChargeMenuItem != 0 && IsItemOfLoadedCollection(this)) CheckNotTipCharge();
  FChargeMenuItem = v;
  TDiscountFlags flags = FFlags;
  // Without an item the unfiscal flags lose their ground; with one, the flags for dishes and for
  // acting on charges do. SetFlag refuses the latter two for as long as the item is set.
  if (v == 0)
    flags.Exclude(dfExcludeFromEarnings).Exclude(dfUnfiscalOperation);
  else
    flags.Exclude(dfOnDish).Exclude(dfActCharges);
  SetFlags(flags);
}

// An undistributed markup without a charge menu item counts as inactive whatever its status says,
// in line with the check in ValidateActivation.
bool TDiscount::IsActive() {
  if (!TCatVisualSalesItem::IsActive()) return false;
  return FDiscountObjectType != dotUndistrMarkup || FChargeMenuItem != 0;
}

void TDiscount::ValidateActivation() {
  TCatVisualSalesItem::ValidateActivation();
  if (!IsItemOfLoadedCollection(this)) return;
  // A charge menu item can stand in for details, and a payment used as a discount needs neither.
  if (Details().empty() && FChargeMenuItem == 0 && FDiscountObjectType != dotPayAsDiscount)
    RaiseCodedError(erNoDetails, {NameOf(this)});
  if (!GetFlag(dfOnDish) && !GetFlag(dfOnSeat) && !GetFlag(dfOnOrder))
    RaiseCodedError(erNoApplicationArea, {NameOf(this)});
  // An undistributed markup that has details passes the first check without a charge menu item, so
  // it needs this one as well.
  if (FDiscountObjectType == dotUndistrMarkup && FChargeMenuItem == 0) RaiseCodedError(erNoChargeMenuItem, {NameOf(this)});
}

void TDiscount::ValidateDeactivation() {
  TCatVisualSalesItem::ValidateDeactivation();
  if (IsItemOfLoadedCollection(this) && FMode == dmMarkup) CheckNotTipCharge();
}

void TDiscount::Validate() {
  TCatVisualSalesItem::Validate();
  if (!IsItemOfLoadedCollection(this)) return;
  if (GetStatus() == rsActive && GetFlag(dfUseMaxAmount) && FMaxAmount == TMoney(0))
    RaiseCodedError(erMaxAmountZero, {NameOf(this)});
  // A tip charge has to be a markup with a charge menu item and a fixed amount. For anything else,
  // such as a percent markup, no currency may refer to it, whether that currency is active or not.
  if (!(FMode == dmMarkup && FChargeMenuItem != 0 && FCountType == ctAmount))
    ForEachOf<TCurrency>(kRefCurrencies, [&](TCurrency* c) {
      if (c->FTipCharge == GetIdent()) RaiseCodedError(erTipChargeMarkup, {NameOf(this), NameOf(c)});
    });
  // Only active fiscal deposit reasons object, and either of their two markup links is enough.
  if (GetFlag(dfUnfiscalOperation))
    ForEachOf<TDepositCollectReason>(kRefDepositReasons, [&](TDepositCollectReason* r) {
      if (r->GetStatus() == rsActive && r->IsFiscal() &&
          (r->FUndistrMarkup == GetIdent() || r->FLateDeleteMarkup == GetIdent()))
        RaiseCodedError(erUnfiscalMarkup, {r->GetCode(), NameOf(r), GetCode(), NameOf(this)});
    });
}

// Copying from another item skips this property, so the target keeps its own value.
void TDiscount::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  if (prop && prop->Name == "MagnCardType") return;
  TCatVisualSalesItem::AssignProperty(source, prop);
}

void TDiscount::AfterAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf, int32_t origin) {
  TCatVisualSalesItem::AfterAddChild(child, notifyType, isLeaf, origin);
  // The detail may come with a sign from elsewhere, so it is fitted to the mode of the discount it
  // now links to.
  if (auto* detail = dynamic_cast<TDiscountDetail*>(child)) detail->Resign();
}

// ---- details ----------------------------------------------------------------------

TDiscount* TDiscountDetail::GetOwner() { return DiscountOf(GetLink_Discount()); }

// For a discount 500 and -500 both become -500, for a markup both become 500. Applying it twice
// changes nothing, and a detail without an owner gets the positive value.
int64_t TDiscountDetail::Signed(int64_t value) {
  TDiscount* owner = GetOwner();
  const int64_t magnitude = value < 0 ? -value : value;
  return owner && owner->GetMode() == dmDiscount ? -magnitude : magnitude;
}

void TDiscountDetail::SetAmount(TMoney v) {
  // Outside a loaded collection the sign stays as given, since the owner that decides it is not
  // consulted.
  FAmount = IsItemOfLoadedCollection(this) ? TMoney(Signed(v.value)) : v;
}

void TDiscountDetail::SetDPercent(TPercent v) {
  if (!IsItemOfLoadedCollection(this)) {
    FDPercent = v;
    return;
  }
  TDiscount* owner = GetOwner();
  // Values are in hundredths of a percent: 10000 is 100.00 % and passes, 10001 fails. Markups may
  // go above 100 %.
  if (owner && owner->GetMode() == dmDiscount && std::abs(int64_t(v.value)) > 10000)
    RaiseCodedError(erPercentAbove100, {});
  FDPercent = TPercent(int32_t(Signed(v.value)));
}

void TDiscountDetail::SetCategory(TLinkToCategory v) {
  if (v != 0 && IsItemOfLoadedCollection(this)) {
    TDiscount* owner = GetOwner();
    const int32_t classification = owner ? int32_t(owner->FClassification) : 0;
    // The low byte must not be 0, and the next 16 bits must equal those of the discount's
    // classification. With classification 0x0500 the category 0x0503 is taken, while 0x0603 and
    // 0x0500 are ignored without an error.
    if ((v & 0xFF) == 0 || ((v >> 8) & 0xFFFF) != ((classification >> 8) & 0xFFFF)) return;
  }
  FCategory = v;
}

// Writes the fields directly, so the sign is corrected even where the setters would store the
// value as it is.
void TDiscountDetail::Resign() {
  FAmount = TMoney(Signed(FAmount.value));
  FDPercent = TPercent(int32_t(Signed(FDPercent.value)));
}

// The sign is shown as a word: -1500 percent units give "15.00 % (Discount)" before translation.
// Zero gets no word, and a detail without an owner gives an empty text.
std::string TDiscountDetail::DisplayName() {
  TDiscount* owner = GetOwner();
  if (!owner) return {};
  int64_t value;
  std::string text;
  if (owner->GetCountType() == ctAmount) {
    value = FAmount.value;
    text = FormatText("%.2f", double(std::llabs(value)) / 100.0);
  } else {
    value = FDPercent.value;
    text = FormatText("%.2f %%", double(std::llabs(value)) / 100.0);
  }
  if (value < 0) text += " (" + TranslateText("Discount") + ")";
  if (value > 0) text += " (" + TranslateText("Markup") + ")";
  return text;
}

void TDiscountDetails::CheckCanDelete(TReferentItem* item) {
  TPriorityCollection::CheckCanDelete(item);
  auto* detail = dynamic_cast<TDiscountDetail*>(item);
  if (!detail || !IsItemOfLoadedCollection(detail) || !detail->IsStored()) return;
  TDiscount* owner = detail->GetOwner();
  // The detail is not deleted yet and still counts, so a size of 1 means it is the last. An
  // inactive discount may lose all its details.
  if (owner && owner->GetStatus() == rsActive && owner->Details().size() == 1)
    RaiseCodedError(erLastDetail, {detail->DisplayName(), NameOf(owner)});
}

// ---- compositions -----------------------------------------------------------------

int32_t TDiscountComposition::Size() const { return int32_t(FilledSlots(this).size()); }

// Slots are filled from 1 upwards and cleared from the top down, which leaves no gaps. A slot
// number outside 1 to 7 is ignored.
void TDiscountComposition::SetSlot(int32_t n, int32_t value) {
  if (n < 1 || n > 7) return;
  if (IsItemOfLoadedCollection(this)) {
    if (value != 0) {
      // With slot 1 filled and slot 2 empty, setting slot 3 stops at m = 2 and asks for discount 2
      // before discount 3.
      for (int32_t m = 1; m < n; ++m)
        if (FSlots[m - 1] == 0) RaiseCodedError(erAssignLowerSlot, {m, n, NameOf(this)});
    } else {
      // With slots 1 to 4 filled, clearing slot 2 stops at m = 4, so the highest filled slot is
      // named first.
      for (int32_t m = 7; m > n; --m)
        if (FSlots[m - 1] != 0) RaiseCodedError(erRemoveHigherSlot, {m, n, NameOf(this)});
    }
    // The "any" value -1 finds no discount and passes without these checks.
    if (TDiscount* d = DiscountOf(value)) {
      if (d->GetMode() == dmMarkup) RaiseCodedError(erMarkupInComposition, {});
      if (d->GetFlag(dfCombineWithAnyDisc))
        RaiseCodedError(erCombiningInComposition, {NameOf(d), std::string(DiscountFlagDisplayName(dfCombineWithAnyDisc))});
    }
  }
  FSlots[n - 1] = value;
}

// Takes the operation as an argument because SetDiscOp has to test the new one before storing it.
// SetSlot does not call this, so a discount put in later is checked in Validate.
void TDiscountComposition::CheckSurplus(TOperationOption op) {
  if (op == ooSumDiscounts) return;
  for (int32_t value : FilledSlots(this))
    if (TDiscount* d = DiscountOf(value))
      if (d->FSurplusDistrMode != mdmNone) RaiseCodedError(erSurplusInComposition, {NameOf(d), NameOf(this)});
}

void TDiscountComposition::SetDiscOp(TOperationOption v) {
  if (IsItemOfLoadedCollection(this)) CheckSurplus(v);
  FDiscOp = v;
}

std::string TDiscountComposition::DisplayName() {
  static const char* const ops[] = {"Script", "Sum of discounts", "Sequential discount", "Following discount",
                                    "Maximal discount"};
  std::string text = TranslateText(FDiscOp >= ooScript && FDiscOp <= ooMaxDiscount ? ops[FDiscOp] : "");
  if (FDiscOp == ooScript) return text;
  text += " [";
  for (int32_t n = 1; n <= 7; ++n) {
    const int32_t value = FSlots[n - 1];
    TDiscount* d = DiscountOf(value);
    // The list ends at the first empty slot, and also at an ident whose discount is not found.
    if (value == 0 || (value != -1 && !d)) break;
    if (n > 1) text += ", ";
    text += value == -1 ? TranslateText("Any") : std::to_string(d->GetCode());
  }
  return text + "]";
}

void TDiscountComposition::Validate() {
  TCatNamedClassifierItem::Validate();
  if (!IsItemOfLoadedCollection(this)) return;
  CheckSurplus(FDiscOp);
  // Only real idents are compared, so several slots may hold -1 or be empty.
  for (int32_t i = 1; i <= 7; ++i)
    for (int32_t j = i + 1; j <= 7; ++j)
      if (FSlots[i - 1] > 0 && FSlots[i - 1] == FSlots[j - 1]) RaiseCodedError(erSameSlots, {i, j, NameOf(this)});
  // Sorted copies make the order of slots irrelevant: {2,9} equals {9,2}. Here -1 equals only
  // itself, unlike in SameCombination, and the operation plays no part in the comparison.
  std::vector<int32_t> own(FSlots, FSlots + 7);
  std::sort(own.begin(), own.end());
  ForEachOf<TDiscountComposition>(kRefDiscountCompositions, [&](TDiscountComposition* other) {
    if (other == this) return;
    std::vector<int32_t> theirs(other->FSlots, other->FSlots + 7);
    std::sort(theirs.begin(), theirs.end());
    if (theirs == own) RaiseCodedError(erSameSet, {NameOf(this), NameOf(other)});
  });
  const std::vector<int32_t> filled = FilledSlots(this);
  // The sequential and following operations accept a single "any" slot at most; the other
  // operations have no such limit.
  if ((FDiscOp == ooSeqDiscount || FDiscOp == ooFollowingDisc) && std::count(filled.begin(), filled.end(), -1) > 1)
    RaiseCodedError(erManyAnyDiscounts, {});
  const int32_t n = int32_t(filled.size());
  // Leaving one out of a pair gives a single discount, which needs no composition.
  if (n < 3) return;
  std::string missing;
  // For {A,B,C} the parts are {B,C}, {A,C} and {A,B}, and each must match another composition,
  // with -1 matching any value. All missing parts are gathered first, so one error names them
  // together.
  for (int32_t skip = 0; skip < n; ++skip) {
    std::vector<int32_t> part;
    for (int32_t i = 0; i < n; ++i)
      if (i != skip) part.push_back(filled[i]);
    bool found = false;
    ForEachOf<TDiscountComposition>(kRefDiscountCompositions, [&](TDiscountComposition* other) {
      if (!found && other != this && !other->IsDeleted() && SameCombination(FilledSlots(other), part)) found = true;
    });
    if (!found) missing += (missing.empty() ? "" : ", ") + CombinationText(part);
  }
  if (!missing.empty()) RaiseCodedError(erMissingCombinations, {NameOf(this), n, n - 1, missing});
}

void TDiscountCompositions::CheckCanDelete(TReferentItem* item) {
  TPriorityCollection::CheckCanDelete(item);
  auto* doomed = dynamic_cast<TDiscountComposition*>(item);
  if (!doomed || !IsItemOfLoadedCollection(doomed) || !doomed->IsStored()) return;
  const std::vector<int32_t> set = FilledSlots(doomed);
  const int32_t n = int32_t(set.size());
  // A single discount is not required by any larger composition, and with seven slots there is
  // nothing larger than seven.
  if (n < 2 || n > 6) return;
  // Another composition of the same set keeps the larger ones working.
  bool twin = false;
  // Validate refuses equal sets, but -1 matches here too: {4,9} counts as a twin of {4,-1}.
  ForEachOf<TDiscountComposition>(kRefDiscountCompositions, [&](TDiscountComposition* c) {
    if (!twin && c != doomed && !c->IsDeleted() && SameCombination(FilledSlots(c), set)) twin = true;
  });
  if (twin) return;
  // The reverse of the check in Validate: each composition with exactly one discount more is taken
  // apart by leaving out one position at a time. If one of the parts matches the doomed set, the
  // deletion is refused.
  ForEachOf<TDiscountComposition>(kRefDiscountCompositions, [&](TDiscountComposition* larger) {
    if (larger->IsDeleted()) return;
    const std::vector<int32_t> big = FilledSlots(larger);
    if (int32_t(big.size()) != n + 1) return;
    for (int32_t skip = 0; skip <= n; ++skip) {
      std::vector<int32_t> part;
      for (int32_t i = 0; i <= n; ++i)
        if (i != skip) part.push_back(big[i]);
      if (!SameCombination(part, set)) continue;
      std::string kind;
      doomed->GetClassUserName(kind);
      // One class name serves for both sides, as the doomed item and the larger one are both
      // compositions.
      RaiseCodedError(erNeededComposition, {kind, NameOf(doomed), kind, NameOf(larger)});
    }
  });
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TDiscount)
QV_CLASS_IMPL(TDiscountUsual)
QV_CLASS_IMPL(TDiscountMarkup)
QV_CLASS_IMPL(TDiscountUndistributedMarkup)
QV_CLASS_IMPL(TDiscountPayment)
QV_CLASS_IMPL(TDiscountsClassifier)
QV_CLASS_IMPL(TDiscountDetail)
QV_CLASS_IMPL(TDiscountDetails)
QV_CLASS_IMPL(TDiscountComposition)
QV_CLASS_IMPL(TDiscountCompositions)
QV_CLASS_IMPL(TBonusType)
QV_CLASS_IMPL(TBonusTypes)
}  // namespace qv
