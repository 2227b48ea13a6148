/*
 * Gives menu items and their folders their behaviour: derived names, price modes, folder paths and
 * fiscal groups, code lists as text, and the checks before activation. Many setters work in two
 * ways: an item outside a loaded collection takes stored values as they come, while a live one is
 * checked and has its dependent fields adjusted. Tariffs, combos and usual items share this code
 * and are told apart by the sale object type. A change of status or folder is made first, then
 * passed to the installed code lists if it switched the item on or off, and undone if they throw.
 */
#include "catalogue/menuitems.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/text/format.h"
#include "catalogue/allergens.h"
#include "catalogue/catdecl.h"
#include "catalogue/catlookup.h"
#include "catalogue/classif.h"
#include "catalogue/params.h"
#include "catalogue/pricequery.h"
#include "catalogue/schedules.h"
#include "catalogue/stations.h"
#include "catalogue/taxes.h"
#include "catalogue/tradeobjs.h"
#include "platform/taskterminate.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::NameOf;
using catlookup::ItemIn;
constexpr const char* kMenuItemsModule = "catalogue/menuitems";
constexpr int32_t kPortionNameParam = 97;
constexpr int32_t kTariffRight = 90;

tErrorDescriptor erPrecisionRange{.Code = 538, .SkipOSError = true,
                                  .Text = "Quantity precision must be between 0 and %d."};
// Takes the item's name and then the same digit count twice, as the minimum and as the reason for
// it.
tErrorDescriptor erPrecisionBelowWeight{.Code = 625, .SkipOSError = true,
                                        .Text = "Quantity precision of Menu Item '%s' can not have value less then %d , " "because there are %d meaning digits of portion weight."};
tErrorDescriptor erTariffLimits{.Code = 4134, .SkipOSError = true,
                                .Text = "%s (%d): Maximum value cannot be lower than minimum value"};
tErrorDescriptor erComboSchemeToUsual{.Code = 4110, .SkipOSError = true,
                                      .Text = "Can not assign Combo Scheme '%s' to Menu Item '%s'"};
tErrorDescriptor erSchemeToTariff{.Code = 4105, .SkipOSError = true,
                                  .Text = "Can not assign Modifiers Scheme '%s' to Tarif '%s'"};
tErrorDescriptor erUsualSchemeToCombo{.Code = 4109, .SkipOSError = true,
                                      .Text = "Can not assign Modifiers Scheme '%s' to Combo Menu Item '%s'"};
tErrorDescriptor erNeedsCategory{.Code = 621, .SkipOSError = true,
                                 .Text = "Assign active Category in Classification '%s' to Menu Item '%s'. It is required of all " "active Menu Items in the Classification."};
tErrorDescriptor erNeedsFiscalGroup{.Code = 550, .SkipOSError = true,
                                    .Text = "Assign active Fiscal Group to Menu Item '%s' before its activation."};
tErrorDescriptor erNeedsPortionWeight{.Code = 643, .SkipOSError = true,
                                      .Text = "Portion Weight must be specified for item '%s' with per portion price mode."};
tErrorDescriptor erCourseFlag{.Code = 5068, .SkipOSError = true,
                              .Text = "Can not activate menu item '%s': course '%s' with flag '%s' specified"};
tErrorDescriptor erNoTariffDetail{.Code = 5087, .SkipOSError = true,
                                  .Text = "Can not activate tariff '%s': at least 1 (default) detail must exist"};
tErrorDescriptor erTariffAmounts{.Code = 5088, .SkipOSError = true,
                                 .Text = "Can not activate tariff '%s': Max. Amount must be greater than Min. Amount"};
tErrorDescriptor erTariffTimes{.Code = 5089, .SkipOSError = true,
                               .Text = "Can not activate tariff '%s': Max. Time must be greater than Min. Time"};
tErrorDescriptor erNoChargeAboveMax{.Code = 5090, .SkipOSError = true,
                                    .Text = "Can not activate tariff '%s': Max. Time must be greater than No-Charge Time"};
tErrorDescriptor erNoChargeAboveMin{.Code = 5091, .SkipOSError = true,
                                    .Text = "Can not activate tariff '%s': Min. Time must be greater than No-Charge Time"};
tErrorDescriptor erEmptyComboScheme{.Code = 7011, .SkipOSError = true,
                                    .Text = "Can not activate Combo Menu Item '%s': Combo Scheme is empty"};
tErrorDescriptor erTariffCycle{.Code = 7020, .SkipOSError = true,
                               .Text = "Can not activate tariff '%s': circular references detected (%s)"};
// Shares code and text with the descriptor in menucodes.cpp. This one is raised when no lists are
// installed, the other when the lists are there but cannot store.
tErrorDescriptor erNoCodeLists{.Code = 5094, .SkipOSError = true,
                               .Text = "Menu item codes are not available: %s"};

// A borrowed pointer that is not deleted here. Null means no lists are installed, and each use in
// this file tests for that.
std::atomic<IMenuCodeLists*> gCodeLists{nullptr};


std::string CaptionOf(TReferentItem* item) {
  std::string text;
  if (item) item->GetFullCaption(text);
  return text;
}

// Reads a property by its name, so the classes of schemes and tariff details need not be known
// here. A null item or an absent property gives def, not an error.
int64_t OrdOf(TReferentItem* item, const char* prop, int64_t def = 0) {
  const TPropInfo* p = item ? GetPropInfo(item, prop) : nullptr;
  return p ? GetOrdProp(item, p) : def;
}

// The decimals a weight at scale 3 needs: 1.250 has 2.
int32_t SignificantDecimals(int64_t weight) {
  if (weight < 0) weight = -weight;
  int32_t digits = 3;
  // Each trailing zero saves one decimal: 1500 becomes 150, then 15, and digits falls from 3 to 1.
  // A whole 2000 stops at 2 with no decimals needed.
  while (digits > 0 && weight % 10 == 0) {
    weight /= 10;
    --digits;
  }
  return weight == 0 ? 0 : digits;
}

// Restores the three characters that have a meaning in a code list: %3A is ':', %3B is ';' and %25
// is '%'. Decoded text is not scanned again, so "%253A" gives "%3A". A percent sign before
// anything else stays as it is.
std::string Unescape(std::string code) {
  std::string out;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '%' && i + 2 < code.size()) {
      const char a = code[i + 1], b = char(std::toupper(static_cast<unsigned char>(code[i + 2])));
      if (a == '3' && b == 'A') { out += ':'; i += 2; continue; }
      if (a == '3' && b == 'B') { out += ';'; i += 2; continue; }
      if (a == '2' && b == '5') { out += '%'; i += 2; continue; }
    }
    out += code[i];
  }
  return out;
}

// Takes one whole decimal integer with optional spaces around it: " 12 " gives 12, while "", "1.5"
// and "2x" throw with the text as it was passed in.
int64_t QuantityOf(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  const std::string t = text.substr(begin, end - begin);
  char* stop = nullptr;
  const long long v = t.empty() ? 0 : std::strtoll(t.c_str(), &stop, 10);
  // The empty test must come first, because stop is still null when strtoll was not called.
  if (t.empty() || *stop != '\0') throw EConvertError("'" + text + "' is not a valid integer value");
  return v;
}
}  // namespace

// ---- the code lists -----------------------------------------------------------------------

void SetMenuCodeLists(IMenuCodeLists* lists) { gCodeLists.store(lists); }
IMenuCodeLists* MenuCodeLists() { return gCodeLists.load(); }

// Reads entries of the form quantity:code, parted by semicolons, with quantity 1 where there is no
// colon. "2:4600;77" gives code 4600 with coefficient 2000 and code 77 with 1000. Repeated codes
// are kept, and a bad quantity throws out of the whole parse.
std::vector<TMenuCodeEntry> ParseMenuCodeList(const std::string& text) {
  std::vector<TMenuCodeEntry> entries;
  size_t from = 0;
  while (from <= text.size()) {
    size_t to = text.find(';', from);
    if (to == std::string::npos) to = text.size();
    const std::string entry = text.substr(from, to - from);
    // After the last entry this lies one past the text's size, which ends the loop. A text ending
    // in ';' therefore gets one more pass with an empty entry, which is skipped.
    from = to + 1;
    const size_t colon = entry.find(':');
    const std::string quantity = colon == std::string::npos ? "1" : entry.substr(0, colon);
    // Decoding comes after the split, so an escaped ':' or ';' inside a code is not taken for a
    // separator.
    const std::string code = Unescape(colon == std::string::npos ? entry : entry.substr(colon + 1));
    // An entry without a code is dropped before its quantity is read, so "x:" is ignored and does
    // not throw.
    if (code.empty()) continue;
    entries.push_back({code, QuantityOf(quantity) * 1000});
  }
  return entries;
}

std::string FormatMenuCodeList(std::vector<TMenuCodeEntry> entries, const char* format, const std::string& separator) {
  // The order makes the text independent of how the rows are stored and puts equal codes side by
  // side, which the duplicate test below relies on.
  std::sort(entries.begin(), entries.end(),
            [](const TMenuCodeEntry& a, const TMenuCodeEntry& b) { return a.Code != b.Code ? a.Code < b.Code : a.Coef < b.Coef; });
  std::string text, previous;
  bool first = true;
  for (const TMenuCodeEntry& e : entries) {
    char number[64];
    std::snprintf(number, sizeof number, "%.3f", double(e.Coef) / 1000.0);
    std::string line;
    // The format is expanded by hand and never handed to printf. Only "%s" and "%1.3f" are
    // replaced, and other characters, lone percent signs included, are copied. With "%1.3f*%s" a
    // code 77 of coefficient 2500 gives "2.500*77".
    for (const char* p = format; *p; ++p) {
      if (p[0] == '%' && p[1] == 's') {
        line += e.Code;
        ++p;
      } else if (std::string_view(p).substr(0, 5) == "%1.3f") {
        line += number;
        p += 4;
      } else {
        line += *p;
      }
    }
    // Compares finished lines, not entries: under the format "%s" a code stored with two
    // coefficients is printed once, while a format that shows the quantity prints both. Only
    // neighbouring lines are compared.
    if (!first && line == previous) continue;
    if (!first) text += separator;
    text += line;
    previous = line;
    first = false;
  }
  return text;
}

// ---- the menu's folders --------------------------------------------------------------------

void TCategListItem::SetComment(std::string v) { FComment = NormCut(std::move(v), 100); }

// Kinds other than 1 and 2, among them 0, count as usual folders.
TClass TCategListItem::GetInfoClass() const {
  switch (FCategKind) {
    case 1: return TCategListItemTarif::ClassInfo();
    case 2: return TCategListItemTare::ClassInfo();
    default: return TCategListItemUsual::ClassInfo();
  }
}

// A renamed folder changes the paths of the items below it.
void TCategListItem::SetItemName(const std::string& v) {
  TSelectorLinkedItem::SetItemName(v);
  // The paths of all menu items are dropped, not only of those below this folder, and GetCategPath
  // builds each again when it is next asked for. A folder that is still being loaded skips this
  // walk.
  if (TReferentCollection* menu = IsItemOfLoadedCollection(this) ? FindReferenceByNumber(kRefMenuItems) : nullptr)
    for (int32_t i = 0; i < menu->Count(); ++i)
      if (auto* item = dynamic_cast<TQV7MenuItem*>(menu->ItemAt(i))) item->ClearCategPath();
}

// A menu item put into the folder loses its cached path even while loading. A folder put into a
// loaded one clears the whole menu, since items may lie at any depth below it.
void TCategListItem::AfterAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf, int32_t origin) {
  TSelectorLinkedItem::AfterAddChild(child, notifyType, isLeaf, origin);
  if (auto* item = dynamic_cast<TQV7MenuItem*>(child)) item->ClearCategPath();
  // A folder moved after loading changes the paths below it.
  if (dynamic_cast<TCategListItem*>(child) && IsItemOfLoadedCollection(this))
    if (TReferentCollection* menu = FindReferenceByNumber(kRefMenuItems))
      for (int32_t i = 0; i < menu->Count(); ++i)
        if (auto* item = dynamic_cast<TQV7MenuItem*>(menu->ItemAt(i))) item->ClearCategPath();
}

// ---- menu items: names and fields ------------------------------------------------------------

const TQV7MenuItem::TRareFields TQV7MenuItem::kDefaultRareFields;
// A field that pushes the class over this limit stops the build here.
static_assert(sizeof(TQV7MenuItemUsual) <= 376, "a menu item outgrows its 384-byte heap block");

// The setters below use this to tell a change to a working item from a value that is being read
// in. The cast is needed because the helper takes a pointer that is not const.
bool TQV7MenuItem::IsLive() const { return IsItemOfLoadedCollection(const_cast<TQV7MenuItem*>(this)); }

namespace {

// The first characters of a long name the base name keeps.
std::string_view BaseCut(std::string_view name) { return name.substr(0, kMaxNameLength); }

}  // namespace

// The name is stored apart only when it differs from the start of the long name. Otherwise the
// flag is set, the base class holds an empty string and the name is cut from the long name on each
// read.
std::string TQV7MenuItem::GetItemName() const {
  return FNameFromLong ? std::string(BaseCut(FLongName)) : TTaxDishTypedItem::GetItemName();
}
void TQV7MenuItem::SetItemName(const std::string& v) {
  // Both sides are cut to kMaxNameLength before they are compared, so a difference beyond that
  // length still counts as the same name. An empty long name never supplies the base name.
  FNameFromLong = !FLongName.empty() && BaseCut(v) == BaseCut(FLongName);
  TTaxDishTypedItem::SetItemName(FNameFromLong ? std::string() : v);
}
std::string TQV7MenuItem::GetAltName() const {
  return FAltNameFromLong ? std::string(BaseCut(FLongAltName)) : TTaxDishTypedItem::GetAltName();
}
void TQV7MenuItem::SetAltName(const std::string& v) {
  // The same rule as for the base name, with a flag of its own, so one of the two names can be
  // derived while the other is stored.
  FAltNameFromLong = !FLongAltName.empty() && BaseCut(v) == BaseCut(FLongAltName);
  TTaxDishTypedItem::SetAltName(FAltNameFromLong ? std::string() : v);
}

// Without a long name the base name answers, so callers such as the error messages need no
// fallback of their own.
std::string TQV7MenuItem::GetLongName() const { return FLongName.empty() ? GetItemName() : FLongName.str(); }
void TQV7MenuItem::SetLongName(std::string v) {
  // The long name must be stored before SetItemName runs, because that call compares against it.
  // Setting a long name thus replaces the base name as well, and a base name of its own has to be
  // set afterwards.
  FLongName = NormCut(std::move(v), 100);
  SetItemName(FLongName);
}
std::string TQV7MenuItem::GetLongAltName() const { return FLongAltName.empty() ? GetAltName() : FLongAltName.str(); }
void TQV7MenuItem::SetLongAltName(std::string v) {
  FLongAltName = NormCut(std::move(v), 100);
  SetAltName(FLongAltName);
}
void TQV7MenuItem::SetShortName(std::string v) { FShortName = NormCut(std::move(v), 10); }
void TQV7MenuItem::SetAltShortName(std::string v) { FAltShortName = NormCut(std::move(v), 10); }
void TQV7MenuItem::SetPortionName(std::string v) { FPortionName = NormCut(std::move(v), 10); }
void TQV7MenuItem::SetAltPortion(std::string v) { FAltPortion = NormCut(std::move(v), 10); }
void TQV7MenuItem::SetComment(std::string v) { FComment = NormCut(std::move(v), 100); }

// For a live item priced per unit of weight the parameter wins over the field, so the name read
// can differ from the one that was set. The field answers in the other price modes, and where the
// parameter is not found.
std::string TQV7MenuItem::GetPortionName() const {
  if (!IsLive() || GetPriceMode() != pmPerUnitOfWeight) return FPortionName.str();
  TParameterValue p = EffectiveParameterValue(kPortionNameParam, false, nullptr);
  return p.Found ? NormCut(p.StringValue, 10) : FPortionName.str();
}

std::string TQV7MenuItem::GetAltPortion() const {
  if (!IsLive() || GetPriceMode() != pmPerUnitOfWeight) return FAltPortion.str();
  // Differs from GetPortionName in the second argument, which is true here, and in the field used
  // as a fallback.
  TParameterValue p = EffectiveParameterValue(kPortionNameParam, true, nullptr);
  return p.Found ? NormCut(p.StringValue, 10) : FAltPortion.str();
}

// Keeps dependent option bits together. Any of the three weighing options brings miALaCarteDish
// with it, and clearing miALaCarteDish drops all three. It does not clear miDontPack, which may
// stand alone. Numbers outside 0 to 15 are ignored.
void TQV7MenuItem::SetOption(int32_t n, bool on) {
  if (n < 0 || n > 15) return;
  constexpr uint32_t byWeight = (1u << miUseScales) | (1u << miUsePortionWeight) | (1u << miChangeQntOnce);
  uint32_t bits = FFlags.Bits();
  bits = on ? bits | (1u << n) : bits & ~(1u << n);
  if (on) {
    // The order matters: this line may set miALaCarteDish, which the next one tests. Both look at
    // the combined bits, so miDontPack can be cleared on its own but returns when any option is
    // switched on while miALaCarteDish is set.
    if (bits & byWeight) bits |= 1u << miALaCarteDish;
    if (bits & (1u << miALaCarteDish)) bits |= 1u << miDontPack;
  } else if (!(bits & (1u << miALaCarteDish))) {
    bits &= ~byWeight;
  }
  FFlags = TMenuItemOptions::FromBits(bits);
}

// The mode is not stored but read from two flags. Without miALaCarteDish an item is priced per
// piece, whatever miUsePortionWeight says.
TMIPriceMode TQV7MenuItem::GetPriceMode() const {
  if (!FFlags.Contains(miALaCarteDish)) return pmPerPiece;
  return FFlags.Contains(miUsePortionWeight) ? pmPerPortion : pmPerUnitOfWeight;
}

// Rewrites the flags that GetPriceMode reads. When the mode is already right nothing is touched,
// so the flags and the tare link stay as they are.
void TQV7MenuItem::SetPriceMode(TMIPriceMode v) {
  if (v == GetPriceMode()) return;
  TMenuItemOptions f = FFlags;
  switch (v) {
    case pmPerPiece:
      f.Exclude(miALaCarteDish).Exclude(miUsePortionWeight).Exclude(miChangeQntOnce).Exclude(miUseScales);
      // An item being read keeps its stored miDontPack, since that flag is also valid on a
      // per-piece item.
      if (IsLive()) f.Exclude(miDontPack);
      break;
    case pmPerPortion:
      f.Include(miALaCarteDish).Include(miDontPack).Include(miUsePortionWeight);
      break;
    default:
      f.Include(miALaCarteDish).Include(miDontPack).Exclude(miUsePortionWeight);
      break;
  }
  FFlags = f;
  // Only a per-piece item keeps its tare link.
  if (v != pmPerPiece) FTaraId = TLinkToQV7MenuItemTare(0);
}

// On a live item the digits must be at most 3 and, unless it is priced per piece, enough for the
// portion weight. A weight of 1.250 needs 2, so 1 is refused. Setting the same value again is not
// checked.
void TQV7MenuItem::SetQntDecDigits(uint8_t v) {
  if (v != FQntDecDigits && IsLive()) {
    if (v > 3) RaiseCodedError(erPrecisionRange, {3});
    const int32_t needed = SignificantDecimals(FPortionWeight.value);
    if (GetPriceMode() != pmPerPiece && v < needed) RaiseCodedError(erPrecisionBelowWeight, {GetLongName(), needed, needed});
  }
  FQntDecDigits = v;
}

// Where SetQntDecDigits refuses too few digits, this raises them to fit: with 1 digit set, a
// weight of 0.125 makes it 3. They are never lowered, and the price mode plays no part.
void TQV7MenuItem::SetPortionWeight(TWeight v) {
  FPortionWeight = v;
  if (!IsLive()) return;
  const int32_t needed = SignificantDecimals(v.value);
  if (FQntDecDigits < needed) FQntDecDigits = uint8_t(needed);
}

void TQV7MenuItem::SetSaleObjectType(TSaleObjectType v) {
  if (v == FSaleObjectType) return;
  // Items being read keep their stored digits.
  if (IsLive()) InitKind(v);
  FSaleObjectType = v;
}

// Writes the digits directly, past the checks of SetQntDecDigits. Types other than tariff and
// combo keep the digits they have.
void TQV7MenuItem::InitKind(TSaleObjectType v) {
  FSaleObjectType = v;
  if (v == sotTarifItem) FQntDecDigits = 3;
  if (v == sotComboMenuItem) FQntDecDigits = 0;
}

// Goes by the sale object type and not by the object's own C++ class. Types without a case count
// as usual items.
TClass TQV7MenuItem::GetInfoClass() const {
  switch (FSaleObjectType) {
    case sotTarifItem: return TQV7MenuItemTarif::ClassInfo();
    case sotComboMenuItem: return TQV7MenuItemCombo::ClassInfo();
    case sotTareItem: return TQV7MenuItemTare::ClassInfo();
    default: return TQV7MenuItemUsual::ClassInfo();
  }
}

// On a live item -15 is stored as 15, while an item being read keeps its sign.
void TQV7MenuItem::SetCookMins(int16_t v) { FCookMins = IsLive() && v < 0 ? int16_t(-v) : v; }

// A one-time rate has no time limits, so a live tariff loses all three. They are written past
// their setters, whose comparisons would otherwise depend on the order of clearing.
void TQV7MenuItem::SetRateType(TRateType v) {
  SetRare(&TRareFields::RateType, v);
  if (v == rtOneTime && IsLive()) {
    SetRare(&TRareFields::MinimumTarifTime, tIntTime(0));
    SetRare(&TRareFields::MaximumTarifTime, tIntTime(0));
    SetRare(&TRareFields::IgnoredTarifTime, tIntTime(0));
  }
}

namespace {
// Limits are checked unless the item is being read (from storage or a
// stream, outside any collection).
bool BeingRead(TReferentItem* item) {
  // A loaded collection also counts as being read while LoadingFromProvider is set. Its limits
  // arrive one at a time, and a new minimum would otherwise be compared with an old maximum.
  TReferentCollection* c = item->Collection();
  return !c || !c->IsLoaded() || c->LoadingFromProvider;
}
}  // namespace

// A maximum of 0 means that none is set and is not compared. To move the limits from 10..20 to
// 30..40 the maximum must be set first, since 30 against the old 20 is refused. Equal limits pass
// here, but CheckTariff refuses them unless the rate is one-time.
void TQV7MenuItem::SetMinimumTarifTime(tIntTime v) {
  const tIntTime maxT = Rare().MaximumTarifTime;
  if (!BeingRead(this) && maxT != 0 && int32_t(v) > int32_t(maxT))
    RaiseCodedError(erTariffLimits, {GetLongName(), GetIdent()});
  SetRare(&TRareFields::MinimumTarifTime, v);
}

// Setting 0 removes the maximum and is not compared. To lower both limits, set the minimum first.
void TQV7MenuItem::SetMaximumTarifTime(tIntTime v) {
  if (!BeingRead(this) && int32_t(v) != 0 && int32_t(v) < int32_t(Rare().MinimumTarifTime))
    RaiseCodedError(erTariffLimits, {GetLongName(), GetIdent()});
  SetRare(&TRareFields::MaximumTarifTime, v);
}

// Amounts follow the rule of the times, with 0 as no maximum, but here equal limits also pass
// CheckTariff.
void TQV7MenuItem::SetMinTarifAmount(TMoney v) {
  const TMoney maxAmount = Rare().MaxTarifAmount;
  if (!BeingRead(this) && maxAmount.value != 0 && v.value > maxAmount.value)
    RaiseCodedError(erTariffLimits, {GetLongName(), GetIdent()});
  SetRare(&TRareFields::MinTarifAmount, v);
}

void TQV7MenuItem::SetMaxTarifAmount(TMoney v) {
  if (!BeingRead(this) && v.value != 0 && v.value < Rare().MinTarifAmount.value)
    RaiseCodedError(erTariffLimits, {GetLongName(), GetIdent()});
  SetRare(&TRareFields::MaxTarifAmount, v);
}

// A usual item takes schemes that are not for combos, a combo takes only combo schemes and a
// tariff takes none. Nothing is checked for an unchanged link, for 0, for an item being read or
// for a scheme that is not found. A scheme without the type property reads as 0 and so is no combo
// scheme.
void TQV7MenuItem::SetModiScheme(TLinkToModiSchemeUsual v) {
  if (int32_t(v) != FModiScheme && int32_t(v) != 0 && IsLive()) {
    if (TReferentItem* scheme = ItemIn(kRefModiSchemes, v)) {
      // mstCombo 1 and mstComboContainer 3 are combo schemes.
      const int64_t type = OrdOf(scheme, "ModiSchemeType");
      const bool combo = type == 1 || type == 3;
      if (FSaleObjectType == sotMenuItem && combo)
        RaiseCodedError(erComboSchemeToUsual, {NameOf(scheme), GetLongName()});
      if (FSaleObjectType == sotTarifItem) RaiseCodedError(erSchemeToTariff, {NameOf(scheme), GetLongName()});
      if (FSaleObjectType == sotComboMenuItem && !combo)
        RaiseCodedError(erUsualSchemeToCombo, {NameOf(scheme), GetLongName()});
    }
  }
  FModiScheme = v;
}

// The item owns the list. The pointer is null if nobody asked for the list, and deleting null does
// nothing.
TQV7MenuItem::~TQV7MenuItem() { delete FRecommended.load(); }

// The list is made on first use and without a lock. Two threads may each build one, but the
// exchange publishes only the first, and the loser deletes its own and returns the published one.
// Every caller thus gets the same object for the life of the item.
TRecommendedMenuItems* TQV7MenuItem::GetRecommendedMenuItems() {
  if (TRecommendedMenuItems* list = FRecommended.load(std::memory_order_acquire)) return list;
  auto* made = new TRecommendedMenuItems();
  TRecommendedMenuItems* expected = nullptr;
  if (FRecommended.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  delete made;  // another thread made it first
  return expected;
}

// The contents are taken over by Assign and the pointer is not kept. Null changes nothing, and the
// item's own list is left out so that it is not assigned to itself.
void TQV7MenuItem::SetRecommendedMenuItems(TRecommendedMenuItems* v) {
  if (v && v != FRecommended.load()) GetRecommendedMenuItems()->Assign(v);
}

// Returns the list only if it exists already. Going through GetRecommendedMenuItems would make an
// empty one for each item that is looked at.
TObject* TQV7MenuItem::MadeObjectProp(const TPropInfo* prop) {
  if (prop && SameText(prop->Name, "RecommendedMenuItems")) return FRecommended.load(std::memory_order_acquire);
  return TTaxDishTypedItem::MadeObjectProp(prop);
}

void TQV7MenuItem::InitNewItem(TReferentItem* source) {
  TTaxDishTypedItem::InitNewItem(source);
  FGuestsDishRating = TMoney(300);
  SetRare(&TRareFields::RoundTime, 1);
  // The sale object type must be set before this runs, or a tariff gets an item kind like the
  // others.
  if (FSaleObjectType != sotTarifItem) FItemKind = TLinkToEnumPropValues005(1);
}

// ---- menu items: the code lists ------------------------------------------------------------

std::string TQV7MenuItem::CodeList(TMenuCodeKind kind, const char* format, const std::string& separator,
                                   int32_t restaurant) {
  IMenuCodeLists* lists = MenuCodeLists();
  // Reading without lists, or for an item without a positive ident, gives an empty text.
  // SetCodeList raises without lists instead, because there the codes would be lost.
  if (!lists || GetIdent() <= 0) return {};
  return FormatMenuCodeList(lists->List(kind, GetIdent(), restaurant), format, separator);
}

void TQV7MenuItem::SetCodeList(TMenuCodeKind kind, const std::string& text, int32_t restaurant) {
  // Checked whole before anything changes: a bad quantity keeps the old codes.
  const std::vector<TMenuCodeEntry> entries = ParseMenuCodeList(text);
  IMenuCodeLists* lists = MenuCodeLists();
  if (!lists) RaiseCodedError(erNoCodeLists, {GetLongName()});
  // The complete list is handed over, not the difference from the old one, so an empty text passes
  // no entries at all.
  lists->Replace(kind, GetIdent(), restaurant, entries);
}

// ---- menu items: folders, categories and fiscal group ---------------------------------------

std::string TQV7MenuItem::GetCategPath() {
  if (FCategPathValid) return FCategPath.str();
  std::string path;
  TReferentCollection* folders = FindReferenceByNumber(kRefCategories);
  // An ident seen before ends the walk, so folders that name each other as parent cannot keep it
  // running.
  std::set<int32_t> seen;
  for (int32_t ident = FLink_Parent; folders && ident != 0 && seen.insert(ident).second;) {
    auto* folder = dynamic_cast<TCategListItem*>(folders->FindItem(ident));
    if (!folder) break;
    // The walk goes upwards, so each parent is put in front: from "Soups" below "Kitchen" comes
    // "Kitchen\Soups". A folder that is not found ends the path at that point.
    path = path.empty() ? NameOf(folder) : NameOf(folder) + "\\" + path;
    ident = folder->GetLink_Parent();
  }
  FCategPath = path;
  // Only a live item keeps the path, because a renamed folder clears the paths of the items in the
  // menu collection and would not reach one outside it.
  FCategPathValid = IsLive();
  return path;
}

int32_t TQV7MenuItem::HighLevelGroup(int32_t n) {
  std::vector<int32_t> chain;  // from the item's folder up
  TReferentCollection* folders = FindReferenceByNumber(kRefCategories);
  std::set<int32_t> seen;
  for (int32_t ident = FLink_Parent; folders && ident != 0 && seen.insert(ident).second;) {
    auto* folder = dynamic_cast<TCategListItem*>(folders->FindItem(ident));
    if (!folder) break;
    chain.push_back(ident);
    ident = folder->GetLink_Parent();
  }
  // Levels count from the top, while the chain starts at the item's own folder. For a folder C in
  // B in A the chain is C, B, A, so level 1 is chain[2], which is A, and level 3 is chain[0],
  // which is C. A level outside the chain gives 0.
  return n >= 1 && n <= int32_t(chain.size()) ? chain[chain.size() - n] : 0;
}

void TQV7MenuItem::SetLink_Parent(TLinkToCategListItem v) {
  if (int32_t(v) == FLink_Parent) return;
  const bool live = IsLive();
  // Moving the item can change whether it is active, so the state is taken before the move and
  // compared with the state after it.
  const bool wasActive = live && IsActive();
  const int32_t old = FLink_Parent;
  SetChildParentProp(this, "Parent", FLink_Parent, v);
  FCategPathValid = false;
  if (!live || wasActive == IsActive()) return;
  if (IMenuCodeLists* lists = MenuCodeLists()) try {
      // The item has already moved, as IndexBarCodes expects. Since the state differs here, the
      // new state is simply the opposite of the old one.
      lists->IndexBarCodes(this, !wasActive);
    } catch (...) {
      RethrowIfTaskTerminate();
      // The old folder is put back, so the item does not stay in a folder whose state its barcodes
      // do not follow. A task termination has already left through the line above, without this
      // undo.
      SetChildParentProp(this, "Parent", FLink_Parent, old);
      throw;
    }
}

int32_t TQV7MenuItem::GetCategory(int32_t index) { return MenuItemCategory(GetIdent(), index); }

// Puts the item into a category of the given classification, and with category 0 takes it out of
// all of them.
void TQV7MenuItem::SetCategory(int32_t classification, int32_t category) {
  auto* groups = FindReferenceByNumber(kRefClassificatorGroups);
  const int32_t target = category != 0 ? category : classification;
  auto* group = groups ? dynamic_cast<TClassifierItem*>(groups->FindItem(target)) : nullptr;
  // A target that is not found or belongs to another classification is ignored without an error.
  if (!group || ClassificationOf(target) != classification) return;
  if (category == 0) {
    // Into the classification itself: out of all its categories.
    if (TDishGroupParentIndex* dish = DishGroupIndex())
      for (TCatLinkRowItem* row : dish->RowsOfMember(GetIdent()))
        if (ClassificationOf(row->GetParent()) == classification) dish->DeleteRow(row);
    return;
  }
  // An item already in the category stops here, so the defaults below are applied only on entering
  // it and do not override later changes.
  if (GetCategory(classification) == category) return;
  group->AddChild(this, true);
  // Labelled and weighed goods of the system categories.
  if (category == 4194049 || category == 4194052) {
    // Only an empty unit is filled in, so one chosen earlier stays.
    if (FMeasureUnitID == 0) FMeasureUnitID = TLinkToMeasuringUnit(12);
    if (category == 4194049) SetOption(miLabeledProduct, true);
  }
}

// The group scheduled for the current station's restaurant comes first, then the item's own group,
// then the restaurant's default. Without a station or restaurant the item's own field is returned,
// even if it is 0. The result hangs on the current station, and so do IsActive and the activation
// checks.
int32_t TQV7MenuItem::GetEffectiveTaxDishType() {
  TCashStation* station = GetCurrentStation();
  TReferentItem* restaurant = station ? station->GetRestaurant() : nullptr;
  if (restaurant)
    if (int32_t own = ScheduledTaxGroup(restaurant->GetIdent(), kRefMenuItems, GetIdent())) return own;
  // Without a group of its own the item takes its restaurant's default.
  if (FTaxDishType == 0 && restaurant) return RestaurantDefaultTaxDishType(restaurant);
  return FTaxDishType;
}

void TQV7MenuItem::SetTaxDishType(TLinkToTaxDishType v) { FTaxDishType = v; }

bool TQV7MenuItem::IsActive() {
  if (!TTaxDishTypedItem::IsActive()) return false;
  if (!IsLive()) return true;
  TReferentItem* group = ItemIn(kRefTaxDishTypes, GetEffectiveTaxDishType());
  // A group that cannot be found leaves the item active, and only an inactive one switches it off.
  // A missing group is refused at activation, by CheckFiscalGroup.
  return !group || IsItemActiveInHierarchy(group);
}

void TQV7MenuItem::SetStatus(TRecordStatus value) {
  const TRecordStatus old = GetStatus();
  if (value == old) return;
  TTaxDishTypedItem::SetStatus(value);
  // Barcodes matter only when the item enters or leaves rsActive. A change between two other
  // statuses is not passed on, nor is any change of a new item.
  if (!IsLive() || HasFlag(rifNew) || (old == rsActive) == (value == rsActive)) return;
  if (IMenuCodeLists* lists = MenuCodeLists()) try {
      lists->IndexBarCodes(this, value == rsActive);
    } catch (...) {
      RethrowIfTaskTerminate();
      // Written straight to the field, because going through SetStatus would index the barcodes
      // again and could throw a second time.
      FStatus = old;
      throw;
    }
}

// ---- menu items: activation -----------------------------------------------------------------

void TQV7MenuItem::CheckCategories() {
  TReferentCollection* groups = FindReferenceByNumber(kRefClassificatorGroups);
  if (!groups) return;
  for (int32_t i = 0; i < groups->Count(); ++i) {
    auto* c = dynamic_cast<TClassificatorGroup*>(groups->ItemAt(i));
    // Only classifications that require grouping are looked at. Categories share the same
    // collection and are skipped, as is the entry with ident 0.
    if (!c || c->IsCategory() || c->GetIdent() == 0 || !c->GetGroupingRequired()) continue;
    auto* category = dynamic_cast<TClassificatorGroup*>(groups->FindItem(GetCategory(c->GetIdent())));
    // The first classification without an active category raises, so an item lacking several
    // reports one at a time.
    if (!category || category->GetStatus() != rsActive) RaiseCodedError(erNeedsCategory, {NameOf(c), GetLongName()});
  }
}

void TQV7MenuItem::CheckFiscalGroup() {
  TReferentItem* group = ItemIn(kRefTaxDishTypes, GetEffectiveTaxDishType());
  // Stricter than IsActive, which lets a missing group pass.
  if (!group || !IsItemActiveInHierarchy(group)) RaiseCodedError(erNeedsFiscalGroup, {GetLongName()});
}

namespace {
// The active tariff details (163) of a tariff.
std::vector<TReferentItem*> TariffDetailsOf(int32_t tariff) {
  std::vector<TReferentItem*> list;
  if (TReferentCollection* details = FindReferenceByNumber(kRefTariffDetails))
    for (int32_t i = 0; i < details->Count(); ++i) {
      TReferentItem* d = details->ItemAt(i);
      // Inactive details count as absent, both for the cycle search and for the rule that a tariff
      // needs at least one. Each call walks the whole collection.
      if (OrdOf(d, "TarifMenuItem") == tariff && IsItemStatusActive(d)) list.push_back(d);
    }
  return list;
}
}  // namespace

// Follows the active details of a tariff through their linked tariffs, depth first, and raises if
// a link leads back to avoidLinks2Me. The path holds the links of the current branch for the
// message. If detail d1 of A links to B and detail d2 of B links to A, the text reads "A -> d1 ->
// B -> d2 -> A".
void TQV7MenuItem::CheckTariffCycle(TQV7MenuItem* thisStepTarif, TQV7MenuItem* avoidLinks2Me) {
  QV_ASSERT(thisStepTarif, kMenuItemsModule, "TQV7MenuItem.CheckTariffCycle: illegal ThisStepTarif parameter");
  QV_ASSERT(avoidLinks2Me, kMenuItemsModule, "TQV7MenuItem.CheckTariffCycle: illegal AvoidLinks2Me parameter");
  // The walk keeps the tariffs it visited, so a cycle elsewhere ends it.
  std::vector<std::pair<TReferentItem*, TQV7MenuItem*>> path;
  std::set<int32_t> visited;
  std::function<void(TQV7MenuItem*)> walk = [&](TQV7MenuItem* tariff) {
    // A tariff reached by two branches is walked once. A longer cycle that does not touch
    // avoidLinks2Me just ends here and is not reported.
    if (!visited.insert(tariff->GetIdent()).second) return;
    for (TReferentItem* detail : TariffDetailsOf(tariff->GetIdent())) {
      const int32_t linked = int32_t(OrdOf(detail, "LinkedTariffId"));
      if (linked == 0) continue;
      // A detail that links to its own tariff is reported wherever the walk meets it, even on a
      // tariff other than avoidLinks2Me.
      if (linked == tariff->GetIdent())
        RaiseCodedError(erTariffCycle, {GetLongName(), Format("%0:s -> %1:s -> %0:s", {CaptionOf(tariff), CaptionOf(detail)})});
      path.emplace_back(detail, tariff);
      if (linked == avoidLinks2Me->GetIdent()) {
        std::string text;
        for (auto& [d, t] : path) text += (text.empty() ? "" : " -> ") + CaptionOf(t) + " -> " + CaptionOf(d);
        text += " -> " + CaptionOf(avoidLinks2Me);
        RaiseCodedError(erTariffCycle, {GetLongName(), text});
      }
      // A link to an item that is not found ends the branch without an error.
      if (auto* next = dynamic_cast<TQV7MenuItem*>(ItemIn(kRefMenuItems, linked))) walk(next);
      // Taken off once its branch is done, so the message names only the links that lead to the
      // cycle and not the branches tried before.
      path.pop_back();
    }
  };
  walk(thisStepTarif);
}

void TQV7MenuItem::CheckTariff() {
  CheckTariffCycle(this, this);
  if (TariffDetailsOf(GetIdent()).empty()) RaiseCodedError(erNoTariffDetail, {GetLongName()});
  const TRareFields& tariff = Rare();
  if (tariff.MaxTarifAmount.value != 0 && tariff.MaxTarifAmount.value < tariff.MinTarifAmount.value)
    RaiseCodedError(erTariffAmounts, {GetLongName()});
  // A one-time rate does not use the times, so they are not compared. The amounts above are
  // checked for every rate type.
  if (tariff.RateType == rtOneTime) return;
  const int32_t minT = tariff.MinimumTarifTime, maxT = tariff.MaximumTarifTime, ignored = tariff.IgnoredTarifTime;
  // A 0 means that the time is not set, so a pair is compared only when both are given. With a
  // minimum of 30 and a maximum of 30 the tariff is refused, with a maximum of 0 it passes.
  if (minT != 0 && maxT != 0 && minT >= maxT) RaiseCodedError(erTariffTimes, {GetLongName()});
  if (ignored != 0 && maxT != 0 && ignored >= maxT) RaiseCodedError(erNoChargeAboveMax, {GetLongName()});
  if (ignored != 0 && minT != 0 && ignored >= minT) RaiseCodedError(erNoChargeAboveMin, {GetLongName()});
}

// Runs the base class's checks first and then, for a live item, those of its sale object type. The
// first failed check raises and ends the validation. Types without a case get the base checks
// only.
void TQV7MenuItem::ValidateActivation() {
  TTaxDishTypedItem::ValidateActivation();
  if (!IsLive()) return;
  switch (FSaleObjectType) {
    case sotMenuItem: {
      CheckCategories();
      CheckFiscalGroup();
      // Every mode except per piece needs a weight.
      if (GetPriceMode() != pmPerPiece && FPortionWeight.value == 0)
        RaiseCodedError(erNeedsPortionWeight, {GetLongName()});
      // A course that is not set or not found passes, since only its two flags can block the
      // activation.
      if (auto* course = dynamic_cast<TKurs*>(ItemIn(kRefKurses, FKurs))) {
        if (course->GetDraft()) RaiseCodedError(erCourseFlag, {GetLongName(), NameOf(course), std::string("Draft")});
        if (course->GetManually()) RaiseCodedError(erCourseFlag, {GetLongName(), NameOf(course), std::string("Manually")});
      }
      break;
    }
    case sotTarifItem:
      CheckCategories();
      CheckFiscalGroup();
      CheckTariff();
      break;
    case sotComboMenuItem:
      // No fiscal group is asked of a combo here, unlike the two cases above. It needs a scheme
      // instead, and SetModiScheme checks that this is of the combo kind.
      CheckCategories();
      if (FModiScheme == 0) RaiseCodedError(erEmptyComboScheme, {GetLongName()});
      break;
    default:
      break;
  }
}

void TQV7MenuItem::Validate() {
  TTaxDishTypedItem::Validate();
  if (!IsLive()) return;
  // A labelled product's GTINs without a restaurant are checked with it.
  if (GetCategory(ClassificationOf(4194057)) == 4194057)
    if (IMenuCodeLists* lists = MenuCodeLists()) lists->Revalidate(TMenuCodeKind::GTIN, GetIdent());
}

// ---- reference properties ----------------------------------------------------------------

namespace {
bool OffersActiveItem(TClass, TReferentItem* linked) { return linked && IsItemActiveInHierarchy(linked); }
// The low byte of the ident tells the two apart: 4194048 (hex 3FFF00) is offered, while 4194049
// (hex 3FFF01), which SetCategory treats as a category, is not.
bool OffersClassification(TClass, TReferentItem* linked) {
  return linked && linked->GetIdent() != 0 && (linked->GetIdent() & 0xFF) == 0;
}
// Species of the price kinds (psDish 1, psConsumation 2, psBonus 3, psLoLimit 6).
constexpr int32_t kDishSpecies = 1, kConsumSpecies = 2, kBonusSpecies = 3, kLoLimitSpecies = 6;
// A filter receives only the class and the linked item, so each species needs a function of its
// own.
bool OffersLoLimitType(TClass, TReferentItem* linked) { return OffersPriceType(linked, kLoLimitSpecies); }
bool OffersBonusType(TClass, TReferentItem* linked) { return OffersPriceType(linked, kBonusSpecies); }
bool OffersConsumType(TClass, TReferentItem* linked) { return OffersPriceType(linked, kConsumSpecies); }
bool OffersDishType(TClass, TReferentItem* linked) { return OffersPriceType(linked, kDishSpecies); }
}  // namespace

// The four price pairs differ only in the species they pass and in the value type of the dish
// price. They keep nothing in the item itself, as reading and writing both go through the price
// property functions.
TPriceValue TQV7MenuItem::GetLoLimitPrice(int32_t type) {
  return TPriceValue(ItemPriceProperty(this, type, kLoLimitSpecies));
}
void TQV7MenuItem::SetLoLimitPrice(int32_t type, TPriceValue v) {
  SetItemPriceProperty(this, type, kLoLimitSpecies, v.value);
}
TPriceValue TQV7MenuItem::GetBonusPrice(int32_t type) { return TPriceValue(ItemPriceProperty(this, type, kBonusSpecies)); }
void TQV7MenuItem::SetBonusPrice(int32_t type, TPriceValue v) { SetItemPriceProperty(this, type, kBonusSpecies, v.value); }
TPriceValue TQV7MenuItem::GetConsumPrice(int32_t type) {
  return TPriceValue(ItemPriceProperty(this, type, kConsumSpecies));
}
void TQV7MenuItem::SetConsumPrice(int32_t type, TPriceValue v) {
  SetItemPriceProperty(this, type, kConsumSpecies, v.value);
}
TPriceValueMain TQV7MenuItem::GetDishPrice(int32_t type) {
  return TPriceValueMain(ItemPriceProperty(this, type, kDishSpecies));
}
void TQV7MenuItem::SetDishPrice(int32_t type, TPriceValueMain v) {
  SetItemPriceProperty(this, type, kDishSpecies, v.value);
}

// Adds to the base class's list the properties that an item has once for each linked entry, such
// as a GTIN, a category or a price. Each entry names the linked collection, the accessors that
// take the linked ident, and a filter that decides which linked items are offered.
void TQV7MenuItem::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TTaxDishTypedItem::Meta::GetRefPropTypes(kinds);
  TRefPropType gtin;
  gtin.LinkedCollection = 137;
  gtin.PropType = TypeInfo<std::string>();
  gtin.Getter = GetterOf<TQV7MenuItem, &TQV7MenuItem::GetGTINOf>();
  gtin.Setter = SetterOf<TQV7MenuItem, &TQV7MenuItem::SetGTINOf>();
  gtin.ItemFilter = &OffersActiveItem;
  gtin.NameSuffix = "(GTIN)";
  gtin.Flags = 4;  // left out of the reference XML unless asked for
  kinds.push_back(gtin);
  AddAllergenRefPropType(kinds);
  TRefPropType category;
  category.LinkedCollection = kRefClassificatorGroups;
  category.PropType = TypeInfo<int32_t>();
  category.Getter = GetterOf<TQV7MenuItem, &TQV7MenuItem::GetCategory>();
  category.Setter = SetterOf<TQV7MenuItem, &TQV7MenuItem::SetCategory>();
  category.ItemFilter = &OffersClassification;
  kinds.push_back(category);
  AddTradeGroupRefPropType(kinds);
  constexpr int16_t kPriceTypes = 19;
  // The price kinds link to the same two collections, so the suffix and the filter are what keep
  // their properties apart.
  auto price = [&](const TTypeInfo* type, TPropGetProc getter, TPropSetProc setter, TRefPropItemFilter filter,
                   const char* suffix) {
    TRefPropType kind;
    kind.LinkedCollection = kPriceTypes;
    kind.SecondCollection = 21;
    kind.PropType = type;
    kind.Getter = getter;
    kind.Setter = setter;
    kind.ItemFilter = filter;
    kind.NameSuffix = suffix;
    kinds.push_back(kind);
  };
  // These three kinds appear only when PriceKindShown allows it, so the list can differ between
  // setups.
  if (PriceKindShown(kLoLimitSpecies))
    price(TypeInfo<TPriceValue>(), GetterOf<TQV7MenuItem, &TQV7MenuItem::GetLoLimitPrice>(),
          SetterOf<TQV7MenuItem, &TQV7MenuItem::SetLoLimitPrice>(), &OffersLoLimitType, "(LoLimit)");
  if (PriceKindShown(kBonusSpecies))
    price(TypeInfo<TPriceValue>(), GetterOf<TQV7MenuItem, &TQV7MenuItem::GetBonusPrice>(),
          SetterOf<TQV7MenuItem, &TQV7MenuItem::SetBonusPrice>(), &OffersBonusType, "(Bonus)");
  if (PriceKindShown(kConsumSpecies))
    price(TypeInfo<TPriceValue>(), GetterOf<TQV7MenuItem, &TQV7MenuItem::GetConsumPrice>(),
          SetterOf<TQV7MenuItem, &TQV7MenuItem::SetConsumPrice>(), &OffersConsumType, "(Consummation)");
  // The dish price is always added and has no suffix.
  price(TypeInfo<TPriceValueMain>(), GetterOf<TQV7MenuItem, &TQV7MenuItem::GetDishPrice>(),
        SetterOf<TQV7MenuItem, &TQV7MenuItem::SetDishPrice>(), &OffersDishType, "");
}

// ---- the collection -----------------------------------------------------------------------

std::string TQV7MenuItems::GetFieldName(const std::string& name) {
  // Returns one fixed spelling, however the caller wrote the name in upper or lower case.
  if (SameText(name, "RecommendedMenuItems")) return "RecommendedMenuItems";
  return TClassifier::GetFieldName(name);
}

// A tariff needs a right of its own for each kind of access except 8. That kind, and all other
// items, follow the base class.
int32_t TQV7MenuItems::GetRightFor(uint8_t kind, TReferentItem* item) {
  auto* m = dynamic_cast<TQV7MenuItem*>(item);
  if (m && m->GetSaleObjectType() == sotTarifItem && kind != 8) return kTariffRight;
  return TClassifier::GetRightFor(kind, item);
}

void TQV7MenuItems::DeleteItem(TReferentItem* item, bool notify, const std::string& station, bool fromEvent,
                               TRefDataVersion newVersion, bool noWait) {
  // Taken before the base call, since the item may no longer exist after it. A null item gives 0
  // and skips the cleanup below.
  const int32_t ident = item ? item->GetIdent() : 0;
  TClassifier::DeleteItem(item, notify, station, fromEvent, newVersion, noWait);
  if (ident <= 0) return;
  // Codes and category rows are bound to the ident, not to the object, so they would stay behind.
  // They are removed last: if the deletion above throws, the item keeps them.
  if (IMenuCodeLists* lists = MenuCodeLists()) lists->DeleteAll(ident);
  if (TDishGroupParentIndex* dish = DishGroupIndex())
    for (TCatLinkRowItem* row : dish->RowsOfMember(ident)) dish->DeleteRow(row);
}

// Lets callers ask with any reference item. One that is not a menu item gives 0, which is also the
// answer for an item without a group.
int32_t MenuItemEffectiveFiscalGroup(TReferentItem* item) {
  auto* m = dynamic_cast<TQV7MenuItem*>(item);
  return m ? m->GetEffectiveTaxDishType() : 0;
}

// These seven are the classes that the two GetInfoClass methods can return.
void RegisterMenuClasses() {
  for (TClass cls : {TQV7MenuItemUsual::ClassInfo(), TQV7MenuItemTarif::ClassInfo(), TQV7MenuItemCombo::ClassInfo(),
                     TQV7MenuItemTare::ClassInfo(), TCategListItemUsual::ClassInfo(), TCategListItemTarif::ClassInfo(),
                     TCategListItemTare::ClassInfo()})
    RegisterClass(cls);
  RegisterClassifClasses();
}

// The item's category in the same classification is compared directly first, and then through the
// category tree, so an item can be held without being filed in this very category. A
// classification itself holds nothing here, and neither does a null argument.
bool CategoryHoldsMenuItem(TClassificatorGroup* category, TQV7MenuItem* menu) {
  if (!category || !menu || !category->IsCategory()) return false;
  const int32_t held = menu->GetCategory(category->ClassificationIdent());
  if (held == 0) return false;
  if (held == category->GetIdent()) return true;
  return IsClassifierDescendant(category, FindReferentItem(8, held, false));
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TTaxDishTypedItem)
QV_CLASS_IMPL(TSelectorLinkedItem)
QV_CLASS_IMPL(TCategListItem)
QV_CLASS_IMPL(TCategListItemUsual)
QV_CLASS_IMPL(TCategListItemTarif)
QV_CLASS_IMPL(TCategListItemTare)
QV_CLASS_IMPL(TRecommendedMenuItem)
QV_CLASS_IMPL(TRecommendedMenuItems)
QV_CLASS_IMPL(TQV7MenuItem)
QV_CLASS_IMPL(TQV7MenuItemUsual)
QV_CLASS_IMPL(TQV7MenuItemTarif)
QV_CLASS_IMPL(TQV7MenuItemCombo)
QV_CLASS_IMPL(TQV7MenuItemTare)
QV_CLASS_IMPL(TQV7MenuItems)
QV_CLASS_IMPL(TCategListItems)
}  // namespace qv
