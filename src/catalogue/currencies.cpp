/*
 * Keeps the rules of payment currencies, their types and their rate classes, so that one field
 * cannot contradict another. Setters apply a change together with its side effects, and several of
 * them check or cascade only when the item stands in a loaded collection; before that they mostly
 * just store the value. Activation and validation then test the finished item, against other
 * tables where needed. Which currency is national is not read from the currency but looked up in
 * the restaurant regions, and the rate, group and percent rules depend on that answer. A change to
 * a type or a new currency is pushed on to related items through EditAndPost.
 */
#include "catalogue/currencies.h"

#include <vector>

#include "catalogue/catlookup.h"
#include "base/errors/coded.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::NameOf;
using catlookup::EditAndPost;
using catlookup::ForEachOf;
using catlookup::ItemOf;
// The placeholders are filled from the list given to RaiseCodedError, so a text and its callers
// must agree in number and order: erFiscalReservation takes a name and then a code,
// erTooManyFavorites takes three names.
tErrorDescriptor erAlreadyBasic{.Code = 505, .SkipOSError = true,
                                .Text = "Currency '%s' is already set as basic."};
tErrorDescriptor erNoActiveExemption{.Code = 562, .SkipOSError = true,
                                     .Text = "Choose active Tax Exemption to activate Currency '%s'."};
tErrorDescriptor erLimitedNational{.Code = 565, .SkipOSError = true,
                                   .Text = "Can not use Dish Limited Currency %s as National."};
tErrorDescriptor erNoTipMarkup{.Code = 584, .SkipOSError = true,
                               .Text = "Can not activate Currency '%s' with Tip Charge enabled and no active Markup assigned."};
tErrorDescriptor erNationalRate{.Code = 618, .SkipOSError = true,
                                .Text = "National Currency '%s' should use national Rate Class with rate 1.0."};
tErrorDescriptor erNoRateClass{.Code = 636, .SkipOSError = true,
                               .Text = "No rate class for this currency"};
tErrorDescriptor erNationalMaxPercent{.Code = 4165, .SkipOSError = true,
                                      .Text = "Can not use currency %s with filled maximal percent as national"};
tErrorDescriptor erNoFaceValue{.Code = 5083, .SkipOSError = true,
                               .Text = "Specify value for currency face-value '%s'"};
tErrorDescriptor erPrepayLimited{.Code = 5118, .SkipOSError = true,
                                 .Text = "Prepayment currency must not have restrictions on categories."};
tErrorDescriptor erFiscalReservation{.Code = 5120, .SkipOSError = true,
                                     .Text = "Currency %s(%d) is fiscal, can not set fiscal reservation flag"};
tErrorDescriptor erExtraInfoInType{.Code = 7010, .SkipOSError = true,
                                   .Text = "Can not change pay method of currency type '%s': currency '%s' has 'Extra info' flag"};
tErrorDescriptor erTypeNotFiscal{.Code = 7018, .SkipOSError = true,
                                 .Text = "Can not save fiscal currency '%s': currency type '%s' is not fiscal"};
tErrorDescriptor erDiscountAndCalc{.Code = 7035, .SkipOSError = true,
                                   .Text = "Only one property allowed to be set: 'Discount' or 'Calc As Discount'"};
tErrorDescriptor erTooManyFavorites{.Code = 7084, .SkipOSError = true,
                                    .Text = "You can select up to 3 favorite currencies for Mobile Waiter. Already selected: '%s', '%s', '%s'"};

constexpr int32_t kCurrencyTypes = 50, kRateClasses = 51;
// A tax exemption link with this value makes the currency inactive whatever its own status;
// IsActive tests it before any lookup.
constexpr int32_t kNoExemptionMarker = int32_t(0x80000000u);
// Rates are whole numbers in ten-thousandths: 10000 is the rate 1.0 that the national currency
// must have.
constexpr TRate kRateOne{10000};
// The value that means no cap: SetMaxPercent treats anything below 10000 as a limit and adds the
// restrictions that go with one.
constexpr TPercent kFullPercent{10000};


// Reads an ordinal property by its published name, so regions and discounts can be queried through
// a base class. A null item or a class without that property gives def, so the caller's default
// decides what absence means.
int64_t OrdPropOf(TReferentItem* item, const char* name, int64_t def) {
  const TPropInfo* p = item ? GetPropInfo(item, name) : nullptr;
  return p ? GetOrdProp(item, p) : def;
}

}  // namespace

// Takes the first active region that names a currency, and gives 0 when there is none. With an
// inactive region naming 5, an active one naming 0 and an active one naming 7, the result is 7.
// The table is walked anew on every call, so the answer follows region edits at once.
int32_t NationalCurrencyIdent() {
  int32_t ident = 0;
  ForEachOf<TCustomNamedClassifierItem>(kRefRestaurantRegions, [&](TCustomNamedClassifierItem* region) {
    if (!ident && region->IsActive()) ident = int32_t(OrdPropOf(region, "NationalCurrency", 0));
  });
  return ident;
}

// The same three conditions that ValidateActivation puts to a national currency, here for a
// currency that a region is about to name. The first one broken raises; currency must not be null.
void CheckRegionNationalCurrency(TCurrency* currency, const std::string& regionName) {
  if (currency->GetCurrencyRate() != kRateOne) RaiseCodedError(erNationalRate, {NameOf(currency)});
  if (currency->GetGroup() != 0) RaiseCodedError(erLimitedNational, {regionName});
  if (currency->GetMaxPercent() != kFullPercent) RaiseCodedError(erNationalMaxPercent, {regionName});
}

// ---- currency types ---------------------------------------------------------------

void TCurrencyType::SetCurrencyFormat(TPayLineType v) {
  if (v == FCurrencyFormat) return;
  const bool loaded = IsItemOfLoadedCollection(this);
  // This check runs over all the currencies before the format is stored, so a refusal leaves the
  // type and its currencies unchanged.
  if (loaded && (v == pltCash || v == pltOneDishOnly))
    ForEachOf<TCurrency>(kRefCurrencies, [&](TCurrency* c) {
      if (c->GetLink_Parent() == GetIdent() && !c->IsDeleted() && c->GetExtraInfoNeeded())
        RaiseCodedError(erExtraInfoInType, {NameOf(this), NameOf(c)});
    });
  FCurrencyFormat = v;
  if (!loaded) return;
  // Only currencies directly under this type are touched. Leaving the one-dish format clears the
  // combo flag just where no group is set, because a currency with a group may hold that flag in
  // its own right.
  ForEachOf<TCurrency>(kRefCurrencies, [&](TCurrency* c) {
    if (c->GetLink_Parent() != GetIdent()) return;
    if (v == pltOneDishOnly)
      EditAndPost(c, [&] { c->SetFlag(cfUseComboCategory, true); });
    else if (c->GetGroup() == 0)
      EditAndPost(c, [&] { c->SetFlag(cfUseComboCategory, false); });
  });
}

// A new kind overwrites all three pay types with its negated ordinal: a kind with ordinal 2 stores
// -2 three times. Setting the same kind again returns early and so keeps pay types entered since.
void TCurrencyType::SetFiscRegUnfiscType(TFiscRegUnfiscType v) {
  if (v == FFiscRegUnfiscType) return;
  FFiscRegUnfiscType = v;
  FFiscRegPayType1 = FFiscRegPayType2 = FFiscRegPayType3 = -int32_t(v);
}

void TCurrencyType::AfterAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf, int32_t origin) {
  TCatNamedClassifierItem::AfterAddChild(child, notifyType, isLeaf, origin);
  if (!IsItemOfLoadedCollection(this)) return;
  if (auto* type = dynamic_cast<TCurrencyType*>(child)) {
    // Written straight to the field: a subtype moved here takes the format without the extra-info
    // check and without the cascade to its own currencies that SetCurrencyFormat would make.
    type->FCurrencyFormat = FCurrencyFormat;
  } else if (auto* currency = dynamic_cast<TCurrency*>(child)) {
    // SetCurrencyFormat refuses to turn a type into cash while a currency in it needs extra info;
    // a currency arriving in a cash type loses the setting instead.
    if (FCurrencyFormat == pltCash) currency->SetExtraInfoNeeded(false);
    if (FCurrencyFormat == pltOneDishOnly) currency->SetFlag(cfUseComboCategory, true);
  }
}

// ---- currencies as a table, defaulter types ---------------------------------------------

void TCurrencies::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                              int32_t origin, TNotifyChangeType change) {
  TClassifier::NotifyAfter(ident, item, argument, other, origin, change);
  auto* currency = dynamic_cast<TCurrency*>(item);
  // Only insertions into a loaded table count; while the table is loading, the defaulter types
  // keep the permissions they have.
  if (change != nInserted || !currency || !IsLoaded()) return;
  ForEachOf<TDefaulterType>(kRefDefaulters, [&](TDefaulterType* type) {
    // Testing the permission first avoids an edit and post of types that already ban the currency.
    if (type->GetBanNewCurrencies() && type->IsCurrencyAllowed(currency->GetIdent()))
      EditAndPost(type, [&] { type->SetCurrencyAllowed(currency->GetIdent(), false); });
  });
}

// True for a currency with an interface device. Null or an item of another class fails the cast
// and gives false.
bool TDefaulterType::IsBanCurrency(TReferentItem* currency) {
  auto* c = dynamic_cast<TCurrency*>(currency);
  return c && int32_t(c->GetMInterface()) != 0;
}

uint8_t TDefaulterType::GetPresetRestrictions(TqvPresetMode mode) {
  return PresetRestrictionsOf(PresetRuleOf(ClassType()), this, mode, FYNXPreset);
}

void TDefaulterType::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  if (prop && SameText(prop->Name, "YNXPreset")) {
    FYNXPreset = pmNone;  // a copy is user data
    return;
  }
  TCustomCurrenciesBannedItem::AssignProperty(source, prop);
}

void TDefaulterType::ValidateDeactivation() {
  TCustomCurrenciesBannedItem::ValidateDeactivation();
  if (DeactivationCheckHook) DeactivationCheckHook(this);
}

// ---- the card-reader algorithm ------------------------------------------------------------

TLinkToMcrAlgorithm TCurrency::GetMcrAlgorithm() const {
  // The link is held by the algorithm, not by the currency, so reading it is a search by object
  // kind and ident; 0 means no algorithm points here.
  TMcrAlgorithm* a = FindMcrAlgorithm(mtCurrency, GetIdent(), false);
  return TLinkToMcrAlgorithm(a ? a->GetIdent() : 0);
}

void TCurrency::SetMcrAlgorithm(TLinkToMcrAlgorithm v) {
  if (!IsItemOfLoadedCollection(this) || v == GetMcrAlgorithm()) return;
  // The old algorithm is released before the new one is claimed, so two never point at this
  // currency at once. If v finds no algorithm, the currency simply ends up without one.
  if (auto* old = ItemOf<TMcrAlgorithm>(kRefMcrAlgorithms, GetMcrAlgorithm()))
    EditAndPost(old, [&] { old->SetObjID(0); });
  if (auto* algorithm = ItemOf<TMcrAlgorithm>(kRefMcrAlgorithms, v))
    EditAndPost(algorithm, [&] { algorithm->SetObjID(GetIdent()); });
}

// ---- rate classes -----------------------------------------------------------------

void TRateClass::SetRate(TRate v) {
  if (v == FRate) return;
  // The rate class used by the national currency may not leave 1.0. This guards the same rule as
  // SetRateClass from the other side: there the currency changes its class, here the class changes
  // its rate.
  if (v != kRateOne && IsItemOfLoadedCollection(this))
    if (auto* national = ItemOf<TCurrency>(kRefCurrencies, NationalCurrencyIdent()))
      if (national->GetRateClass() == GetIdent()) RaiseCodedError(erNationalRate, {NameOf(national)});
  FRate = v;
}

// ---- currencies -------------------------------------------------------------------

TCurrencyType* TCurrency::GetCurrencyType() { return ItemOf<TCurrencyType>(kCurrencyTypes, GetLink_Parent()); }

bool TCurrency::IsCashType() {
  TCurrencyType* type = GetCurrencyType();
  return type && type->GetCurrencyFormat() == pltCash;
}

// Climbs from the currency's type to the topmost one: for type 3 under 2 under 1 it gives 1. A
// broken parent link ends the climb at the last type found, and a currency without a type gives 0.
TLinkToCurrencyType TCurrency::GetHighLevelType() {
  TCurrencyType* type = GetCurrencyType();
  // The step limit ends the loop if parent links form a ring; a type that is its own parent is
  // caught by the test below.
  for (int guard = 0; type && type->GetLink_Parent() != 0 && guard < 256; ++guard) {
    TCurrencyType* up = ItemOf<TCurrencyType>(kCurrencyTypes, type->GetLink_Parent());
    if (!up || up == type) break;
    type = up;
  }
  return TLinkToCurrencyType(type ? type->GetIdent() : 0);
}

// The test for 0 matters: NationalCurrencyIdent gives 0 when no region names a currency, and an
// item without an ident would otherwise pass as national.
bool TCurrency::IsNational() { return GetIdent() != 0 && NationalCurrencyIdent() == GetIdent(); }

// A missing or unknown rate class counts as 1.0, so a rate of 1.0 does not prove that a class is
// set; ValidateActivation checks that separately.
TRate TCurrency::GetCurrencyRate() {
  if (FRateClass == 0) return kRateOne;
  auto* rateClass = ItemOf<TRateClass>(kRateClasses, FRateClass);
  return rateClass ? rateClass->GetRate() : kRateOne;
}

// The range test comes first because shifting a 32-bit value by 32 or more, or by a negative
// count, is undefined. Bits 0x5 with member 2 give true, with member 1 false.
bool TCurrency::GetFlag(int32_t member) const {
  return member >= 0 && member < 32 && (FFlags.Bits() >> member) & 1u;
}

// A type with the one-dish format imposes the restriction even when the flag is off, so this can
// differ from GetFlag for the same member.
bool TCurrency::GetRestrictChangeOnThisInPay() const {
  if (GetFlag(cfRestrictChangeOnThisInPay)) return true;
  TCurrencyType* type = const_cast<TCurrency*>(this)->GetCurrencyType();
  return type && type->GetCurrencyFormat() == pltOneDishOnly;
}

bool TCurrency::GetRestrictThisInChange() const {
  if (GetFlag(cfRestrictThisInChange)) return true;
  TCurrencyType* type = const_cast<TCurrency*>(this)->GetCurrencyType();
  return type && type->GetCurrencyFormat() == pltOneDishOnly;
}

// Changes one flag along with the fields and flags tied to it. The cases edit a local copy of the
// bits that is written back once at the end, so a setter that changes FFlags, if called from a
// case, would have its change overwritten.
void TCurrency::SetFlag(int32_t member, bool on) {
  if (member < 0 || member > 31) return;
  const bool loaded = IsItemOfLoadedCollection(this);
  // Checks first: a refusal leaves every field as it was.
  if (member == cfReserveFiscal && on && loaded && GetFiscRegUnfiscType() == fruFiscal)
    RaiseCodedError(erFiscalReservation, {NameOf(this), GetCode()});
  if (member == cfRestrictPrepay && !on && loaded && FGroup != 0) RaiseCodedError(erPrepayLimited, {});
  // Must come before the flag is set: in a loaded collection SetDiscount ignores the call once the
  // currency is basic, and the old discount would stay.
  if (member == cfBasicCurr && on) SetDiscount(TLinkToDiscount(0));
  uint32_t bits = FFlags.Bits();
  auto include = [&](int32_t m) { bits |= 1u << m; };
  auto exclude = [&](int32_t m) { bits &= ~(1u << m); };
  bool keep = false;  // the member stays on whatever was asked
  switch (member) {
    case cfExtraInfoWithKB:
      if (on) exclude(cfAuthorizeTerminal);
      break;
    case cfReserveFiscal:
      if (on) include(cfRestrictChangeOnThisInPay);
      break;
    case cfAuthorizeTerminal:
      if (on) {
        exclude(cfExtraInfoWithKB);
        // The mode is set directly, since SetExtraInfoMode would write FFlags behind the local
        // copy. Terminal authorization and keyboard entry exclude each other, so the mode drops to
        // card only.
        if (FExtraInfoMode == eimCardOrKeyboard) FExtraInfoMode = eimCardOnly;
      }
      break;
    case cfRestrictChangeOnThisInPay:
      if (on) {
        exclude(cfAutoChange);
      } else {
        // Limited dishes, tip charge, calculation as a discount, fiscal reservation and a percent
        // cap belong with this restriction, so lifting it resets them.
        FLimitDishes.Clear();
        FTipCharge = TLinkToDiscount(0);
        FCalcAsDiscount = 0;
        exclude(cfReserveFiscal);
        FMaxPercent = kFullPercent;
        // A currency outside cash types that has a group must keep the restriction, as SetGroup
        // put it there. Asked to switch it off, such a currency keeps the flag, though the resets
        // above have been made.
        keep = loaded && !IsCashType() && FGroup != 0;
      }
      break;
    case cfRestrictThisInChange:
      if (!on) FCalcAsDiscount = 0;
      break;
    case cfBasicCurr:
      if (on) exclude(cfDontRoundChange);
      break;
    case cfAutoChange:
      if (on) exclude(cfRestrictChangeOnThisInPay);
      break;
    default:
      break;
  }
  if (on || keep)
    include(member);
  else
    exclude(member);
  FFlags = TCurrencyFlags::FromBits(bits);
}

// Replaces the whole set without the refusals of SetFlag. The limited dishes are cleared first for
// a national or basic currency, so the next test sees the emptied list and does not add the
// restriction on their account.
void TCurrency::SetFlags(TCurrencyFlags v) {
  if (!IsItemOfLoadedCollection(this)) {
    FFlags = v;
    return;
  }
  if (v.Contains(cfNationalCurr) || v.Contains(cfBasicCurr)) FLimitDishes.Clear();
  if ((!FLimitDishes.IsEmpty() && !IsCashType()) || v.Contains(cfReserveFiscal)) v.Include(cfRestrictChangeOnThisInPay);
  FFlags = v;
}

// Keeps two flags in step with the mode in a loaded collection: none clears both, card or keyboard
// sets both, any other mode sets only cfExtraInfoNeeded.
void TCurrency::SetExtraInfoMode(TExtraInfoMode v) {
  if (v == FExtraInfoMode) return;
  if (IsItemOfLoadedCollection(this)) {
    if (v == eimNone) {
      FFlags.Exclude(cfExtraInfoNeeded).Exclude(cfExtraInfoWithKB);
    } else if (v == eimCardOrKeyboard) {
      FFlags.Include(cfExtraInfoNeeded).Include(cfExtraInfoWithKB);
    } else {
      FFlags.Include(cfExtraInfoNeeded).Exclude(cfExtraInfoWithKB);
    }
  }
  FExtraInfoMode = v;
}

// Switching on picks card only when there was no mode, and leaves an existing mode alone.
void TCurrency::SetExtraInfoNeeded(bool v) {
  if (!v)
    SetExtraInfoMode(eimNone);
  else if (FExtraInfoMode == eimNone)
    SetExtraInfoMode(eimCardOnly);
}

// Switching off steps back to card only, not to none, so extra info is still asked for.
void TCurrency::SetExtraInfoWithKB(bool v) {
  if (v)
    SetExtraInfoMode(eimCardOrKeyboard);
  else if (FExtraInfoMode == eimCardOrKeyboard)
    SetExtraInfoMode(eimCardOnly);
}

void TCurrency::SetMInterface(TLinkToInterfaceDevice v) {
  if (v == FMInterface) return;
  FMInterface = v;
  // Replacing one device by another keeps the current mode, while removing the device drops extra
  // info altogether.
  SetExtraInfoNeeded(v != 0);
}

void TCurrency::SetFiscRegUnfiscType(TFiscRegUnfiscType v) {
  // The kind lives in the low byte of element 0 and the higher bytes are preserved: 0x1203 with a
  // kind of ordinal 2 becomes 0x1202.
  FFiscPay[0] = (FFiscPay[0] & ~0xFF) | (int32_t(v) & 0xFF);
  if (v == fruFiscal) FFlags.Exclude(cfReserveFiscal);
}

// For a kind other than fiscal the three stored values are bypassed and the negated kind is
// returned, so a low byte of 2 reads as -2 for each n from 1 to 3. Any other n gives 0.
int32_t TCurrency::GetFiscRegPayType(int32_t n) const {
  if (n < 1 || n > 3) return 0;
  const int32_t unfiscal = FFiscPay[0] & 0xFF;
  return unfiscal != fruFiscal ? -(unfiscal & 0x7F) : FFiscPay[n];
}

void TCurrency::SetFiscRegPayType(int32_t n, int32_t v) {
  // Ignored without an error unless the kind is fiscal and v is not negative; negative results are
  // how the getter reports the other kinds.
  if (n < 1 || n > 3 || (FFiscPay[0] & 0xFF) != fruFiscal || v < 0) return;
  FFiscPay[n] = v;
}

void TCurrency::SetGroup(TLinkToClassification v) {
  if (v == FGroup) return;
  if (!IsItemOfLoadedCollection(this)) {
    FGroup = v;
    return;
  }
  // Both refusals come before the first change, so a rejected group leaves the dish limits and
  // flags intact.
  if (v != 0 && GetAllowPrepays()) RaiseCodedError(erPrepayLimited, {});
  if (v != 0 && IsNational()) RaiseCodedError(erLimitedNational, {NameOf(this)});
  FLimitDishes.Clear();
  TCurrencyType* type = GetCurrencyType();
  // Without a group the combo flag is kept only for the one-dish format, the same rule that
  // SetCurrencyFormat applies.
  if (v == 0 && !(type && type->GetCurrencyFormat() == pltOneDishOnly)) FFlags.Exclude(cfUseComboCategory);
  if (v != 0 && !IsCashType()) FFlags.Include(cfRestrictChangeOnThisInPay);
  FGroup = v;
}

void TCurrency::SetRateClass(TLinkToRateClass v) {
  if (v == FRateClass) return;
  if (IsItemOfLoadedCollection(this)) {
    // Only an active currency is refused here; one without a class that is still inactive is
    // stopped by ValidateActivation.
    if (v == 0 && GetStatus() == rsActive) RaiseCodedError(erNoRateClass, {});
    if (IsNational()) {
      auto* rateClass = ItemOf<TRateClass>(kRateClasses, v);
      // A national currency needs a class that exists. GetCurrencyRate would read a missing one as
      // 1.0, so its result cannot be used for this test.
      if (!rateClass || rateClass->GetRate() != kRateOne) RaiseCodedError(erNationalRate, {NameOf(this)});
    }
  }
  FRateClass = v;
}

// A discount and a percent cap exclude each other: setting one here lifts the cap, and
// SetMaxPercent drops the discount when a cap is set. A basic currency in a loaded collection
// ignores the call.
void TCurrency::SetDiscount(TLinkToDiscount v) {
  if (IsItemOfLoadedCollection(this) && GetFlag(cfBasicCurr)) return;
  FDiscount = v;
  if (v != 0) FMaxPercent = kFullPercent;
}

// For a national currency any value becomes 10000. Otherwise 2500, say, is stored, the discount is
// cleared and change on this currency is restricted.
void TCurrency::SetMaxPercent(TPercent v) {
  if (IsItemOfLoadedCollection(this) && IsNational()) v = kFullPercent;
  FMaxPercent = v;
  if (v < kFullPercent) {
    FDiscount = 0;
    FFlags.Include(cfRestrictChangeOnThisInPay);
  }
}

void TCurrency::SetCalcAsDiscount(TLinkToDiscountPayment v) {
  const int32_t previous = FCalcAsDiscount;
  FCalcAsDiscount = v;
  if (v == 0) return;
  // The kind has to leave fiscal before the last line, since SetFlag refuses the fiscal
  // reservation for a fiscal currency. Clearing the link returns earlier and leaves the kind and
  // flags as they are.
  SetFiscRegUnfiscType(fruPrintDiscount);
  FFlags.Include(cfRestrictThisInChange).Include(cfRestrictChangeOnThisInPay);
  if (previous == 0 && IsItemOfLoadedCollection(this)) SetFlag(cfReserveFiscal, true);
}

// The answer also depends on the linked exemption, so a currency turns inactive when its exemption
// does, without being edited itself.
bool TCurrency::IsActive() {
  if (FTaxPayType == kNoExemptionMarker) return false;
  if (!TCatVisualSalesItem::IsActive()) return false;
  if (FTaxPayType == 0) return true;
  auto* exemption = ItemOf<TCustomNamedClassifierItem>(kRefTaxPayTypes, FTaxPayType);
  return exemption && exemption->IsActive();
}

void TCurrency::ValidateActivation() {
  TCatVisualSalesItem::ValidateActivation();
  if (FGroup != 0 && GetAllowPrepays()) RaiseCodedError(erPrepayLimited, {});
  TCurrencyType* type = GetCurrencyType();
  if (GetFiscRegUnfiscType() == fruFiscal && type && type->GetFiscRegUnfiscType() != fruFiscal)
    RaiseCodedError(erTypeNotFiscal, {NameOf(this), NameOf(type)});
  if (FTaxPayType != 0) {
    auto* exemption = ItemOf<TCustomNamedClassifierItem>(kRefTaxPayTypes, FTaxPayType);
    if (!exemption || !exemption->IsActive()) RaiseCodedError(erNoActiveExemption, {NameOf(this)});
  }
  if (FTipCharge != 0) {
    auto* markup = ItemOf<TCustomNamedClassifierItem>(kRefDiscounts, FTipCharge);
    // A discount whose kind is not published yet counts as a markup.
    if (!markup || !markup->IsActive() || OrdPropOf(markup, "Mode", 1) != 1)
      RaiseCodedError(erNoTipMarkup, {NameOf(this)});
  }
  if (FRateClass == 0) RaiseCodedError(erNoRateClass, {});
  if (FDiscount != 0 && FCalcAsDiscount != 0) RaiseCodedError(erDiscountAndCalc, {});
  if (!IsNational()) return;
  if (GetCurrencyRate() != kRateOne) RaiseCodedError(erNationalRate, {NameOf(this)});
  if (FGroup != 0) RaiseCodedError(erLimitedNational, {NameOf(this)});
  // A currency not yet stored is corrected to the full percent; a stored one is refused, so saved
  // data is not changed unnoticed.
  if (FMaxPercent != kFullPercent) {
    if (!IsStored())
      FMaxPercent = kFullPercent;
    else
      RaiseCodedError(erNationalMaxPercent, {NameOf(this)});
  }
}

void TCurrency::Validate() {
  TCatVisualSalesItem::Validate();
  // Uniqueness is checked among active currencies only, so an inactive one may be basic or a
  // favourite until it is activated.
  if (!IsItemOfLoadedCollection(this) || GetStatus() != rsActive) return;
  std::vector<std::string> favourites;
  ForEachOf<TCurrency>(kRefCurrencies, [&](TCurrency* other) {
    if (other == this || other->GetStatus() != rsActive) return;
    if (GetFlag(cfBasicCurr) && other->GetFlag(cfBasicCurr)) RaiseCodedError(erAlreadyBasic, {NameOf(other)});
    if (other->FFavoriteForMobileWaiter) favourites.push_back(NameOf(other));
  });
  // The list leaves out this currency: with two other favourites it becomes the third and passes,
  // with three it would be the fourth and is refused.
  if (FFavoriteForMobileWaiter && favourites.size() >= 3)
    RaiseCodedError(erTooManyFavorites, {favourites[0], favourites[1], favourites[2]});
}

uint8_t TCurrency::GetPresetRestrictions(TqvPresetMode) {
  return IsCashType() && !GetFlag(cfAuthorizeTerminal) ? 0x04 : 0x0C;
}

void TCurrency::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  // The card type is never copied, nor the algorithm: a copy would take it
  // from the currency copied.
  if (prop && (prop->Name == "MagnCardType" || prop->Name == "McrAlgorithm")) return;
  TCatVisualSalesItem::AssignProperty(source, prop);
  // The base has already copied the flags. National and basic are taken out, because a second
  // active basic currency would fail Validate, and SetFlags then applies the linked rules to the
  // rest.
  if (prop && prop->Name == "Flags")
    SetFlags(TCurrencyFlags::FromBits(FFlags.Bits() & ~((1u << cfNationalCurr) | (1u << cfBasicCurr))));
}

// ---- face values ------------------------------------------------------------------

void TCurrencyFaceValue::ValidateActivation() {
  // Zero is refused only on activation, so a face value can be created first and given its amount
  // later.
  TCatVisualNamedItem::ValidateActivation();
  if (FFaceValue == TMoney(0)) RaiseCodedError(erNoFaceValue, {NameOf(this)});
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TCurrencyType)
QV_CLASS_IMPL(TRateClass)
QV_CLASS_IMPL(TCurrency)
QV_CLASS_IMPL(TCurrencies)
QV_CLASS_IMPL(TCurrencyFaceValue)
QV_CLASS_IMPL(TDefaulterType)
QV_CLASS_IMPL(TDefaulterTypes)
QV_CLASS_IMPL(TCurrencyTypes)
QV_CLASS_IMPL(TRateClasses)
QV_CLASS_IMPL(TCurrencyFaceValues)
}  // namespace qv
