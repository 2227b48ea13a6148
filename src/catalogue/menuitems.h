#pragma once
// The menu: menu items (MENUITEMS, 10) with their four kinds, the menu's
// folder tree (CATEGLIST, 13), and the small bases other sale items share
// (an item with a fiscal group, an item selector buttons point to).
// Classifications and their categories are in classif.h.
#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text/compacttext.h"
#include "catalogue/catitems.h"
#include "catalogue/salerefs.h"
#include "refs/items/nameditems.h"
#include "refs/model/refprops.h"
#include "refs/values/qv7types.h"

namespace qv {

class TClassificatorGroup;

QV_ENUM(TMenuItemOption, miOpenPrice, miUseScales, miUsePortionWeight, miDontPack, miChangeQntOnce, miUseConfirmQnt,
        miALaCarteDish, miUseRestControl, miReserved8, miAllowPurchasing, miLabeledProduct)
QV_SET_NAME(TMenuItemOptions, TMenuItemOption)
QV_ENUM(TSaleObjectType, sotMenuItem, sotTarifItem, sotComboMenuItem, sotTareItem)

// ---- the code lists of menu items ---------------------------------------------------

// Barcodes, global trade item numbers and alcohol codes are device-data
// look-ups bound to the menu item (and, for GTINs, optionally to a
// restaurant). The menu reaches them through this seam, which the
// catalogue's start installs (menucodes.h); without it an item has no codes
// and writing a code list fails.
enum class TMenuCodeKind { BarCode, GTIN, AlcCode };
struct TMenuCodeEntry {
  std::string Code;
  int64_t Coef = 1000;  // quantity coefficient, 3 decimals
};
class IMenuCodeLists {
 public:
  virtual ~IMenuCodeLists() = default;
  // The entries of the kind bound to the item (restaurant 0: the ones
  // without a restaurant), in look-up order.
  virtual std::vector<TMenuCodeEntry> List(TMenuCodeKind kind, int32_t menuItem, int32_t restaurant) = 0;
  // Replaces those entries by entries, all or nothing.
  virtual void Replace(TMenuCodeKind kind, int32_t menuItem, int32_t restaurant,
                       const std::vector<TMenuCodeEntry>& entries) = 0;
  // Deletes every code of the item, of every restaurant too.
  virtual void DeleteAll(int32_t menuItem) = 0;
  // Puts the item's barcodes into the unique barcode index (duplicates
  // fail there, nothing changed) or takes them out.
  virtual void IndexBarCodes(TReferentItem* menuItem, bool active) = 0;
  // Validates the item's codes of the kind without a restaurant again.
  virtual void Revalidate(TMenuCodeKind kind, int32_t menuItem) = 0;
};
void SetMenuCodeLists(IMenuCodeLists* lists);
IMenuCodeLists* MenuCodeLists();

// Parses a code-list text ("qnt:code;code;..."): entries split at ";",
// quantity and code at the first ":" (none: quantity 1), "%3A", "%3B" and
// "%25" in the code unescaped, empty codes skipped. A quantity that is not
// an integer raises a conversion error.
std::vector<TMenuCodeEntry> ParseMenuCodeList(const std::string& text);
// Formats entries one by one with format over (code, coefficient / 1000),
// skipping a text equal to the one before, joined by separator.
std::string FormatMenuCodeList(std::vector<TMenuCodeEntry> entries, const char* format, const std::string& separator);

// ---- the bases -------------------------------------------------------------------------

// A sale item with a fiscal group.
class TTaxDishTypedItem : public TCatVisualSalesItem {
  QV_CLASS(TTaxDishTypedItem, TCatVisualSalesItem)
 public:
  using TCatVisualSalesItem::TCatVisualSalesItem;
  TLinkToTaxDishType GetTaxDishType() const { return TLinkToTaxDishType(FTaxDishType); }
  virtual void SetTaxDishType(TLinkToTaxDishType v) { FTaxDishType = v; }

 protected:
  int32_t FTaxDishType = 0;

 private:
  QV_PROPERTIES { QV_PROP(TaxDishType, GetTaxDishType, SetTaxDishType); }
};

// An item that selector buttons can point to.
class TSelectorLinkedItem : public TCatVisualNamedItem {
  QV_CLASS(TSelectorLinkedItem, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
};

// ---- the menu's folders ------------------------------------------------------------------

class TCategListItem : public TSelectorLinkedItem {
  QV_CLASS(TCategListItem, TSelectorLinkedItem)
 public:
  using TSelectorLinkedItem::TSelectorLinkedItem;
  int32_t GetParentRefNo() const override { return 13; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToCategListItem))

 public:
  std::string GetComment() const { return FComment; }
  void SetComment(std::string v);
  bool FAddToOrder = false;
  TLinkToAccessObjectRight FEditRight;
  int16_t FRightLvl = 0;
  int32_t FCategKind = 0;  // 0 usual, 1 tariff, 2 tare
  TClass GetInfoClass() const override;
  void SetItemName(const std::string& v) override;
  void AfterAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf, int32_t origin) override;

 private:
  std::string FComment;
  int32_t GetExtCodeProp() const { return FExtCode; }
  void SetExtCodeProp(int32_t v) { SetExtCode(v); }
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToCategListItem));
    QV_PROP(Comment, GetComment, SetComment);
    QV_FIELD(AddToOrder);
    QV_PROP(ExtCode, GetExtCodeProp, SetExtCodeProp);
    QV_FIELD(EditRight);
    QV_FIELD(RightLvl);
    QV_FIELD(CategKind);
  }
};
class TCategListItemUsual : public TCategListItem {
  QV_CLASS(TCategListItemUsual, TCategListItem)
 public:
  explicit TCategListItemUsual(int32_t ident = 0) : TCategListItem(ident) { FCategKind = 0; }
};
class TCategListItemTarif : public TCategListItem {
  QV_CLASS(TCategListItemTarif, TCategListItem)
 public:
  explicit TCategListItemTarif(int32_t ident = 0) : TCategListItem(ident) { FCategKind = 1; }
};
class TCategListItemTare : public TCategListItem {
  QV_CLASS(TCategListItemTare, TCategListItem)
 public:
  explicit TCategListItemTare(int32_t ident = 0) : TCategListItem(ident) { FCategKind = 2; }
};
QV_CAT_COLLECTION(TCategListItems, TClassifier)

// ---- menu items ----------------------------------------------------------------------------

// One recommended menu item (its ident) of a menu item.
class TRecommendedMenuItem : public TIntegerID {
  QV_CLASS(TRecommendedMenuItem, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FPropIndex = 0;

 private:
  QV_PROPERTIES { QV_FIELD(PropIndex); }
};
QV_CAT_DETAIL_ROWS(TRecommendedMenuItems, TRecommendedMenuItem, 10, 10, "MENUITEM", "LINKWITH")

class TQV7MenuItem : public TTaxDishTypedItem {
  QV_CLASS(TQV7MenuItem, TTaxDishTypedItem)
 public:
  using TTaxDishTypedItem::TTaxDishTypedItem;
  class Meta : public TTaxDishTypedItem::Meta {
   public:
    // The GTIN list per active restaurant ("(GTIN)"), the category per
    // classification, and the prices per price type: lower limit
    // ("(LoLimit)"), bonus ("(Bonus)") and consumation ("(Consummation)")
    // while their kinds are switched on, then the dish price.
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  // The price of a species for a price type as the price properties show it
  // (the no-price value when there is none); writes store it.
  TPriceValue GetLoLimitPrice(int32_t priceType);
  void SetLoLimitPrice(int32_t priceType, TPriceValue v);
  TPriceValue GetBonusPrice(int32_t priceType);
  void SetBonusPrice(int32_t priceType, TPriceValue v);
  TPriceValue GetConsumPrice(int32_t priceType);
  void SetConsumPrice(int32_t priceType, TPriceValue v);
  TPriceValueMain GetDishPrice(int32_t priceType);
  void SetDishPrice(int32_t priceType, TPriceValueMain v);
  int32_t GetParentRefNo() const override { return 13; }
  TLinkToCategListItem GetLink_Parent() const { return TLinkToCategListItem(FLink_Parent); }
  // Through the folder index; re-indexes the barcodes when the move
  // changes whether a live item is active in its hierarchy.
  void SetLink_Parent(TLinkToCategListItem v);

  // Names of up to 100 characters beside the base's 40; reading falls back
  // to the base name when the long one is empty.
  std::string GetLongName() const;
  void SetLongName(std::string v);
  std::string GetLongAltName() const;
  void SetLongAltName(std::string v);
  void GetName(std::string& name) override { name = GetLongName(); }
  // The base names are the long names cut to the base's length; while they
  // are, they are read from the long names instead of being kept twice.
  std::string GetItemName() const override;
  void SetItemName(const std::string& v) override;
  std::string GetAltName() const override;
  void SetAltName(const std::string& v) override;
  void GetLangName(int32_t language, std::string& name) override {
    name = language == 1 ? FLongAltName.str() : FLongName.str();
  }

  TMenuItemOptions GetFlags() const { return FFlags; }
  void SetFlags(TMenuItemOptions v) { FFlags = v; }
  // Member n (0..15) of Flags, with the couplings of the sale-by-weight
  // members.
  bool GetOption(int32_t n) const { return GetIndexedFlag(FFlags, n); }
  void SetOption(int32_t n, bool on);
  TMIPriceMode GetPriceMode() const;
  void SetPriceMode(TMIPriceMode v);

  uint8_t GetQntDecDigits() const { return FQntDecDigits; }
  // 538 above 3; 625 below the portion weight's decimals when not per piece.
  void SetQntDecDigits(uint8_t v);
  TWeight GetPortionWeight() const { return FPortionWeight; }
  // Raises QntDecDigits to the new weight's decimals on a live item.
  void SetPortionWeight(TWeight v);
  // The portion name; per unit of weight, system parameter 97.
  std::string GetPortionName() const;
  void SetPortionName(std::string v);
  std::string GetAltPortion() const;
  void SetAltPortion(std::string v);
  std::string GetShortName() const { return FShortName.str(); }
  void SetShortName(std::string v);
  std::string GetAltShortName() const { return FAltShortName.str(); }
  void SetAltShortName(std::string v);
  std::string GetComment() const { return FComment.str(); }
  void SetComment(std::string v);
  std::string GetInstruct() const { return FInstruct.str(); }
  void SetInstruct(std::string v) { FInstruct = v; }
  std::string GetLargeImagePath() const { return FLargeImagePath.str(); }
  void SetLargeImagePath(std::string v) { FLargeImagePath = v; }

  TSaleObjectType GetSaleObjectType() const { return FSaleObjectType; }
  void SetSaleObjectType(TSaleObjectType v);
  TLinkToModiSchemeUsual GetModiScheme() const { return TLinkToModiSchemeUsual(FModiScheme); }
  // 4110, 4105, 4109 against the scheme's kind on a live item.
  void SetModiScheme(TLinkToModiSchemeUsual v);
  TLinkToModiSchemeCombo GetComboScheme() const { return TLinkToModiSchemeCombo(FModiScheme); }
  void SetComboScheme(TLinkToModiSchemeCombo v) { SetModiScheme(TLinkToModiSchemeUsual(int32_t(v))); }

  int16_t GetCookMins() const { return FCookMins; }
  void SetCookMins(int16_t v);
  int32_t GetRoundTime() const { return Rare().RoundTime; }
  void SetRoundTime(int32_t v) { SetRare(&TRareFields::RoundTime, v < 1 ? 1 : v); }
  int32_t GetPartsPerPackage() const { return FPartsPerPackage; }
  void SetPartsPerPackage(int32_t v) { FPartsPerPackage = v < 0 ? 0 : v; }
  TRateType GetRateType() const { return Rare().RateType; }
  void SetRateType(TRateType v);
  // The tariff limits: 4134 when a maximum would fall below its minimum.
  tIntTime GetMinimumTarifTime() const { return Rare().MinimumTarifTime; }
  void SetMinimumTarifTime(tIntTime v);
  tIntTime GetMaximumTarifTime() const { return Rare().MaximumTarifTime; }
  void SetMaximumTarifTime(tIntTime v);
  TMoney GetMinTarifAmount() const { return Rare().MinTarifAmount; }
  void SetMinTarifAmount(TMoney v);
  TMoney GetMaxTarifAmount() const { return Rare().MaxTarifAmount; }
  void SetMaxTarifAmount(TMoney v);
  // The tariff's other settings and the combo's, without rules of their own.
  tIntTime GetIgnoredTarifTime() const { return Rare().IgnoredTarifTime; }
  void SetIgnoredTarifTime(tIntTime v) { SetRare(&TRareFields::IgnoredTarifTime, v); }
  tIntTime GetDefTarifTimeLimit() const { return Rare().DefTarifTimeLimit; }
  void SetDefTarifTimeLimit(tIntTime v) { SetRare(&TRareFields::DefTarifTimeLimit, v); }
  TTariffRoundRule GetTariffRoundRule() const { return Rare().TariffRoundRule; }
  void SetTariffRoundRule(TTariffRoundRule v) { SetRare(&TRareFields::TariffRoundRule, v); }
  TMoneyRoundRule GetMoneyRoundRule() const { return Rare().MoneyRoundRule; }
  void SetMoneyRoundRule(TMoneyRoundRule v) { SetRare(&TRareFields::MoneyRoundRule, v); }
  TComboJoinMode GetComboJoinMode() const { return Rare().ComboJoinMode; }
  void SetComboJoinMode(TComboJoinMode v) { SetRare(&TRareFields::ComboJoinMode, v); }
  TComboSplitMode GetComboSplitMode() const { return Rare().ComboSplitMode; }
  void SetComboSplitMode(TComboSplitMode v) { SetRare(&TRareFields::ComboSplitMode, v); }
  TLinkToQV7MenuItemCombo GetChangeToCombo() const { return Rare().ChangeToCombo; }
  void SetChangeToCombo(TLinkToQV7MenuItemCombo v) { SetRare(&TRareFields::ChangeToCombo, v); }
  TLinkToDiscount GetComboDiscount() const { return Rare().ComboDiscount; }
  void SetComboDiscount(TLinkToDiscount v) { SetRare(&TRareFields::ComboDiscount, v); }
  TWeight GetTaraWeight() const { return Rare().TaraWeight; }
  void SetTaraWeight(TWeight v) { SetRare(&TRareFields::TaraWeight, v); }
  TQuantity GetConfirmQnt() const { return Rare().ConfirmQnt; }
  void SetConfirmQnt(TQuantity v) { SetRare(&TRareFields::ConfirmQnt, v); }
  TQuantity GetMinRestQnt() const { return Rare().MinRestQnt; }
  void SetMinRestQnt(TQuantity v) { SetRare(&TRareFields::MinRestQnt, v); }

  // The code lists: texts ("%s" by ";"), lists ("[%s]" by ", ") and full
  // information ("%s\t%1.3f" by CR LF).
  std::string CodeList(TMenuCodeKind kind, const char* format, const std::string& separator, int32_t restaurant = 0);
  // Replaces the codes of the kind (and restaurant) by those of text; the
  // text is checked whole first, so a bad one changes nothing.
  void SetCodeList(TMenuCodeKind kind, const std::string& text, int32_t restaurant = 0);
  std::string GetGTINOf(int32_t restaurant) { return CodeList(TMenuCodeKind::GTIN, "%s", ";", restaurant); }
  void SetGTINOf(int32_t restaurant, std::string v) { SetCodeList(TMenuCodeKind::GTIN, v, restaurant); }
  std::string GetBarCodesText() { return CodeList(TMenuCodeKind::BarCode, "%s", ";"); }
  void SetBarCodesText(std::string v) { SetCodeList(TMenuCodeKind::BarCode, v); }
  std::string GetBarCodes() { return CodeList(TMenuCodeKind::BarCode, "[%s]", ", "); }
  std::string GetBarcodesFullInfo() { return CodeList(TMenuCodeKind::BarCode, "%s\t%1.3f", "\r\n"); }
  std::string GetGlobalTradeItemNumbersText() { return CodeList(TMenuCodeKind::GTIN, "%s", ";"); }
  void SetGlobalTradeItemNumbersText(std::string v) { SetCodeList(TMenuCodeKind::GTIN, v); }
  std::string GetGlobalTradeItemNumbers() { return CodeList(TMenuCodeKind::GTIN, "[%s]", ", "); }
  std::string GetGlobalTradeItemNumbersFullInfo() { return CodeList(TMenuCodeKind::GTIN, "%s\t%1.3f", "\r\n"); }
  std::string GetAlcoholCodesText() { return CodeList(TMenuCodeKind::AlcCode, "%s", ";"); }
  void SetAlcoholCodesText(std::string v) { SetCodeList(TMenuCodeKind::AlcCode, v); }
  std::string GetAlcoholCodes() { return CodeList(TMenuCodeKind::AlcCode, "[%s]", ", "); }
  std::string GetAlcoholCodesFullInfo() { return CodeList(TMenuCodeKind::AlcCode, "%s\t%1.3f", "\r\n"); }

  // The category-list folders from below the root to the item's parent,
  // by "\" (cached until the item or a folder above it changes).
  std::string GetCategPath();
  void ClearCategPath() { FCategPathValid = false; }
  // The ident of the n-th folder (1..4) from the top of the path, 0 when the
  // path is shorter.
  int32_t HighLevelGroup(int32_t n);
  int32_t GetHighLevelGroup1() { return HighLevelGroup(1); }
  int32_t GetHighLevelGroup2() { return HighLevelGroup(2); }
  int32_t GetHighLevelGroup3() { return HighLevelGroup(3); }
  int32_t GetHighLevelGroup4() { return HighLevelGroup(4); }
  // The category of classification index (its ident) that holds the item;
  // 0 when it sits in the classification itself or in none of it.
  int32_t GetCategory(int32_t index);
  // Puts the item into category (of classification), 0: into the
  // classification itself.
  void SetCategory(int32_t classification, int32_t category);
  // The fiscal group for the current restaurant: a restaurant-specific one
  // of the availability schedules, else the stored one.
  int32_t GetEffectiveTaxDishType();
  void SetTaxDishType(TLinkToTaxDishType v) override;
  // Tariff details (collection 140) linking back to the tariff being
  // activated: 7020 with the path.
  void CheckTariffCycle(TQV7MenuItem* thisStepTarif, TQV7MenuItem* avoidLinks2Me);

  // Made on first use: most dishes recommend nothing.
  TRecommendedMenuItems* GetRecommendedMenuItems();
  void SetRecommendedMenuItems(TRecommendedMenuItems* v);
  TObject* MadeObjectProp(const TPropInfo* prop) override;
  ~TQV7MenuItem() override;

  // Re-indexes the barcodes when a live item becomes active or stops
  // being so; a failure restores the old status.
  void SetStatus(TRecordStatus value) override;
  bool IsActive() override;
  void ValidateActivation() override;
  void Validate() override;
  void InitNewItem(TReferentItem* source) override;
  TClass GetInfoClass() const override;

  // The fields without rules of their own (eight-byte ones first: no gaps).
  TVolume FVolume{0};
  TMoney FGuestsDishRating{300};
  TLinkToKurs FKurs;
  TLinkToQV7MenuItemTare FTaraId;
  TLinkToInterfaceDevice FMInterface;
  TMIAddLineMode FAddLineMode = almJoinLines;
  TLinkToEnumPropValues005 FItemKind{1};
  TLinkToMeasuringUnit FMeasureUnitID;
  int16_t FModiWeight = 0;

 protected:
  // A new item's kind and the quantity digits of its kind.
  void InitKind(TSaleObjectType v);
  bool IsLive() const;
  void CheckCategories();
  void CheckFiscalGroup();
  void CheckTariff();

 private:
  // The settings of tariffs and combos, and the tare weight and the
  // quantity limits of dishes sold from stock: the dishes, most of a menu,
  // leave them at their defaults, so they live apart, made on the first
  // write of another value.
  struct TRareFields {
    TMoney MinTarifAmount{0}, MaxTarifAmount{0};
    TWeight TaraWeight{0};
    TQuantity ConfirmQnt{0}, MinRestQnt{0};
    TRateType RateType = rtOneTime;
    tIntTime MinimumTarifTime, MaximumTarifTime, IgnoredTarifTime, DefTarifTimeLimit;
    int32_t RoundTime = 1;
    TTariffRoundRule TariffRoundRule = trrMath;
    TMoneyRoundRule MoneyRoundRule = rr1Cent;
    TComboJoinMode ComboJoinMode = cjmNone;
    TComboSplitMode ComboSplitMode = csmNone;
    TLinkToQV7MenuItemCombo ChangeToCombo;
    TLinkToDiscount ComboDiscount;
  };
  static const TRareFields kDefaultRareFields;
  const TRareFields& Rare() const { return FRare ? *FRare : kDefaultRareFields; }
  template <class T>
  void SetRare(T TRareFields::*field, T v) {
    if (!FRare) {
      if (v == kDefaultRareFields.*field) return;
      FRare = std::make_unique<TRareFields>();
    }
    FRare.get()->*field = v;
  }

  // The small fields first: they fill the gap the public ones leave.
  int16_t FCookMins = 0;
  uint8_t FQntDecDigits = 0;
  // Whether the base name (alternative name) is the long one's cut.
  bool FNameFromLong = false;
  bool FAltNameFromLong = false;
  bool FCategPathValid = false;
  // Most of a menu's texts are empty or a few letters long, and a large
  // menu holds tens of thousands of items: each text takes one word.
  TCompactText FLongName, FLongAltName, FShortName, FAltShortName, FPortionName, FAltPortion, FComment;
  TCompactText FInstruct, FLargeImagePath;
  TCompactText FCategPath;
  std::unique_ptr<TRareFields> FRare;
  // Owned; nil until first asked for. Readers on other threads may ask at
  // the same time as the task thread: the first list made is kept.
  std::atomic<TRecommendedMenuItems*> FRecommended{nullptr};
  TWeight FPortionWeight{0};
  int32_t FLink_Parent = 0;
  TMenuItemOptions FFlags;
  TSaleObjectType FSaleObjectType = sotMenuItem;
  int32_t FModiScheme = 0;
  int32_t FPartsPerPackage = 0;

  int32_t GetExtCodeProp() const { return FExtCode; }
  void SetExtCodeProp(int32_t v) { SetExtCode(v); }
  bool GetOpenPrice() const { return GetOption(miOpenPrice); }
  void SetOpenPrice(bool v) { SetOption(miOpenPrice, v); }
  bool GetDontPack() const { return GetOption(miDontPack); }
  void SetDontPack(bool v) { SetOption(miDontPack, v); }
  bool GetChangeQntOnce() const { return GetOption(miChangeQntOnce); }
  void SetChangeQntOnce(bool v) { SetOption(miChangeQntOnce, v); }
  bool GetUseConfirmQnt() const { return GetOption(miUseConfirmQnt); }
  void SetUseConfirmQnt(bool v) { SetOption(miUseConfirmQnt, v); }
  bool GetUseRestControl() const { return GetOption(miUseRestControl); }
  void SetUseRestControl(bool v) { SetOption(miUseRestControl, v); }
  bool GetAllowPurchasing() const { return GetOption(miAllowPurchasing); }
  void SetAllowPurchasing(bool v) { SetOption(miAllowPurchasing, v); }
  bool GetLabeledProduct() const { return GetOption(miLabeledProduct); }
  void SetLabeledProduct(bool v) { SetOption(miLabeledProduct, v); }
  std::string GetBarCodesProp() { return GetBarCodes(); }
  QV_PROPERTIES {
    QV_PROP(Name, GetLongName, SetLongName);
    QV_PROP(AltName, GetLongAltName, SetLongAltName);
    QV_CAT_LINK_PROP((Parent, TLinkToCategListItem));
    QV_PROP(ExtCode, GetExtCodeProp, SetExtCodeProp);
    QV_PROP(ShortName, GetShortName, SetShortName);
    QV_PROP(AltShortName, GetAltShortName, SetAltShortName);
    QV_PROP(PortionWeight, GetPortionWeight, SetPortionWeight);
    QV_PROP(PortionName, GetPortionName, SetPortionName);
    QV_PROP(AltPortion, GetAltPortion, SetAltPortion);
    QV_FIELD(Volume);
    QV_FIELD(Kurs);
    QV_PROP(QntDecDigits, GetQntDecDigits, SetQntDecDigits);
    QV_PROP(ModiScheme, GetModiScheme, SetModiScheme);
    QV_PROP(ComboScheme, GetComboScheme, SetComboScheme).Stored(false);
    QV_FIELD(ModiWeight);
    QV_PROP(CookMins, GetCookMins, SetCookMins);
    QV_PROP(Comment, GetComment, SetComment);
    QV_PROP(Instruct, GetInstruct, SetInstruct);
    QV_PROP(Flags, GetFlags, SetFlags);
    QV_PROP(TaraWeight, GetTaraWeight, SetTaraWeight);
    QV_FIELD(TaraId);
    QV_PROP(ConfirmQnt, GetConfirmQnt, SetConfirmQnt);
    QV_PROP(MinRestQnt, GetMinRestQnt, SetMinRestQnt);
    QV_FIELD(MInterface);
    QV_PROP(PartsPerPackage, GetPartsPerPackage, SetPartsPerPackage);
    QV_PROP(SaleObjectType, GetSaleObjectType, SetSaleObjectType);
    QV_PROP(ComboJoinMode, GetComboJoinMode, SetComboJoinMode);
    QV_PROP(ComboSplitMode, GetComboSplitMode, SetComboSplitMode);
    QV_FIELD(AddLineMode);
    QV_PROP(ChangeToCombo, GetChangeToCombo, SetChangeToCombo);
    QV_PROP(ComboDiscount, GetComboDiscount, SetComboDiscount);
    QV_FIELD(GuestsDishRating);
    QV_PROP(RateType, GetRateType, SetRateType);
    QV_PROP(MinimumTarifTime, GetMinimumTarifTime, SetMinimumTarifTime);
    QV_PROP(MaximumTarifTime, GetMaximumTarifTime, SetMaximumTarifTime);
    QV_PROP(IgnoredTarifTime, GetIgnoredTarifTime, SetIgnoredTarifTime);
    QV_PROP(DefTarifTimeLimit, GetDefTarifTimeLimit, SetDefTarifTimeLimit);
    QV_PROP(MinTarifAmount, GetMinTarifAmount, SetMinTarifAmount);
    QV_PROP(MaxTarifAmount, GetMaxTarifAmount, SetMaxTarifAmount);
    QV_PROP(RoundTime, GetRoundTime, SetRoundTime);
    QV_PROP(TariffRoundRule, GetTariffRoundRule, SetTariffRoundRule);
    QV_PROP(MoneyRoundRule, GetMoneyRoundRule, SetMoneyRoundRule);
    QV_FIELD(ItemKind);
    QV_FIELD(MeasureUnitID);
    QV_PROP(LargeImagePath, GetLargeImagePath, SetLargeImagePath);
    QV_PROP_RO(RecommendedMenuItems, GetRecommendedMenuItems);
    QV_PROP(OpenPrice, GetOpenPrice, SetOpenPrice).Stored(false);
    QV_PROP(DontPack, GetDontPack, SetDontPack).Stored(false);
    QV_PROP(ChangeQntOnce, GetChangeQntOnce, SetChangeQntOnce).Stored(false);
    QV_PROP(UseConfirmQnt, GetUseConfirmQnt, SetUseConfirmQnt).Stored(false);
    QV_PROP(UseRestControl, GetUseRestControl, SetUseRestControl).Stored(false);
    QV_PROP(AllowPurchasing, GetAllowPurchasing, SetAllowPurchasing).Stored(false);
    QV_PROP(LabeledProduct, GetLabeledProduct, SetLabeledProduct).Stored(false);
    QV_PROP(PriceMode, GetPriceMode, SetPriceMode).Stored(false);
    QV_PROP_RO(CategPath, GetCategPath).Stored(false);
    QV_PROP_RO(HighLevelGroup1, GetHighLevelGroup1).Stored(false);
    QV_PROP_RO(HighLevelGroup2, GetHighLevelGroup2).Stored(false);
    QV_PROP_RO(HighLevelGroup3, GetHighLevelGroup3).Stored(false);
    QV_PROP_RO(HighLevelGroup4, GetHighLevelGroup4).Stored(false);
    QV_PROP_RO(BarCodes, GetBarCodesProp).Stored(false);
    QV_PROP(BarCodesText, GetBarCodesText, SetBarCodesText).Stored(false);
    QV_PROP_RO(BarcodesFullInfo, GetBarcodesFullInfo).Stored(false);
    QV_PROP_RO(GlobalTradeItemNumbers, GetGlobalTradeItemNumbers).Stored(false);
    QV_PROP(GlobalTradeItemNumbersText, GetGlobalTradeItemNumbersText, SetGlobalTradeItemNumbersText).Stored(false);
    QV_PROP_RO(GlobalTradeItemNumbersFullInfo, GetGlobalTradeItemNumbersFullInfo).Stored(false);
    QV_PROP_RO(AlcoholCodes, GetAlcoholCodes).Stored(false);
    QV_PROP(AlcoholCodesText, GetAlcoholCodesText, SetAlcoholCodesText).Stored(false);
    QV_PROP_RO(AlcoholCodesFullInfo, GetAlcoholCodesFullInfo).Stored(false);
  }
};

// The four kinds: a new item of a kind starts with its SaleObjectType (a
// tariff with ItemKind 4 and 3 quantity digits, a combo with none).
class TQV7MenuItemUsual : public TQV7MenuItem {
  QV_CLASS(TQV7MenuItemUsual, TQV7MenuItem)
 public:
  explicit TQV7MenuItemUsual(int32_t ident = 0) : TQV7MenuItem(ident) { InitKind(sotMenuItem); }
};
class TQV7MenuItemTarif : public TQV7MenuItem {
  QV_CLASS(TQV7MenuItemTarif, TQV7MenuItem)
 public:
  explicit TQV7MenuItemTarif(int32_t ident = 0) : TQV7MenuItem(ident) {
    InitKind(sotTarifItem);
    FItemKind = TLinkToEnumPropValues005(4);
  }
};
class TQV7MenuItemCombo : public TQV7MenuItem {
  QV_CLASS(TQV7MenuItemCombo, TQV7MenuItem)
 public:
  explicit TQV7MenuItemCombo(int32_t ident = 0) : TQV7MenuItem(ident) { InitKind(sotComboMenuItem); }
};
class TQV7MenuItemTare : public TQV7MenuItem {
  QV_CLASS(TQV7MenuItemTare, TQV7MenuItem)
 public:
  explicit TQV7MenuItemTare(int32_t ident = 0) : TQV7MenuItem(ident) { InitKind(sotTareItem); }
};

class TQV7MenuItems : public TClassifier {
  QV_CLASS(TQV7MenuItems, TClassifier)
 public:
  TQV7MenuItems() = default;
  std::string GetFieldName(const std::string& name) override;
  // A tariff item is edited under right 90.
  int32_t GetRightFor(uint8_t kind, TReferentItem* item) override;
  // Takes the item's codes and category memberships with it.
  void DeleteItem(TReferentItem* item, bool notify, const std::string& station, bool fromEvent = false,
                  TRefDataVersion newVersion = 0, bool noWait = false) override;
};

// The menu's classes beyond the table lines, for the class registry.
void RegisterMenuClasses();
// The effective fiscal group of a menu item (0 for another item).
int32_t MenuItemEffectiveFiscalGroup(TReferentItem* item);

// Whether the menu item sits in the category or in one of its descendants
// (by the item's category in the category's classification); false for a
// whole classification.
bool CategoryHoldsMenuItem(TClassificatorGroup* category, TQV7MenuItem* menu);

}  // namespace qv
