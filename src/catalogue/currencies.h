#pragma once
// Currencies (CURRENCIES, 52) under their currency types (CURRENCYTYPES,
// 50), rate classes (RATECLASSES, 51), face values (CURRENCYFACEVALUES, 97),
// and the regions' national currency (RESTAURANTREGIONS, 135, declared here
// for what currencies read of them). A currency is any means of payment.
#include <cstdint>
#include <string>

#include "base/collections/exttypes.h"
#include "catalogue/catitems.h"
#include "catalogue/tradeobjs.h"
#include "catalogue/salerefs.h"
#include "refs/items/nameditems.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(TCurrencyFlag, cfReserved0, cfNationalCurr, cfRestrictRecept, cfPrintInPrecheck, cfExtraInfoNeeded,
        cfReserved5, cfExtraInfoWithKB, cfReserveFiscal, cfReserved8, cfOpenBox, cfReserved09, cfAuthorizeTerminal,
        cfReserved12, cfDiscountAllDishes, cfReserved14, cfUseCurrencyLimitation, cfRestrictChangeOnThisInPay,
        cfRestrictThisInChange, cfReserved1, cfDeprecatedIgnoreBonuses, cfBasicCurr, cfIgnoreInPlovisSales,
        cfReserved20, cfAutoChange, cfDontRoundChange, cfUseComboCategory, cfRestrictPrepay, cfCommon4Classif)
QV_SET_NAME(TCurrencyFlags, TCurrencyFlag)

class TCurrency;

// Card-reader algorithms (98): salerefs.h (a currency's McrAlgorithm is kept there).

class TCurrencyType : public TCatNamedClassifierItem {
  QV_CLASS(TCurrencyType, TCatNamedClassifierItem)
 public:
  QV_TRADE_GROUP_MEMBER_META(TCatNamedClassifierItem)
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 50; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToCurrencyType))

 public:
  TPayLineType GetCurrencyFormat() const { return FCurrencyFormat; }
  // Cash and one-dish formats refuse a currency asking extra information
  // (7010); afterwards the currencies under the type follow the format.
  void SetCurrencyFormat(TPayLineType v);
  TFiscRegUnfiscType GetFiscRegUnfiscType() const { return FFiscRegUnfiscType; }
  // A change sets the three payment types to the negated value.
  void SetFiscRegUnfiscType(TFiscRegUnfiscType v);
  int32_t FFiscRegPayType1 = 0, FFiscRegPayType2 = 0, FFiscRegPayType3 = 0;
  TLinkToAccessObjectRight FEditRight;
  // A child type takes the format; a currency under it its format's flags.
  void AfterAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf, int32_t origin) override;

 private:
  TPayLineType FCurrencyFormat = pltCash;
  TFiscRegUnfiscType FFiscRegUnfiscType = fruFiscal;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToCurrencyType));
    QV_FIELD(EditRight);
    QV_PROP(CurrencyFormat, GetCurrencyFormat, SetCurrencyFormat);
    QV_PROP(FiscRegUnfiscType, GetFiscRegUnfiscType, SetFiscRegUnfiscType);
    QV_FIELD(FiscRegPayType1);
    QV_FIELD(FiscRegPayType2);
    QV_FIELD(FiscRegPayType3);
  }
};
QV_CAT_COLLECTION(TCurrencyTypes, TClassifier)

class TRateClass : public TCatNamedClassifierItem {
  QV_CLASS(TRateClass, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  TRate GetRate() const { return FRate; }
  // 618 for a rate other than 1.0 while a national currency uses the class.
  void SetRate(TRate v);
  std::string FISOCode;
  uint8_t GetPresetRestrictions(TqvPresetMode) override { return GetIdent() == 1 ? 0x01 : 0; }

 private:
  TRate FRate{0};
  QV_PROPERTIES {
    QV_PROP(Rate, GetRate, SetRate);
    QV_FIELD(ISOCode);
  }
};
QV_CAT_COLLECTION(TRateClasses, TReferentCollection)

class TCurrency : public TCatVisualSalesItem {
  QV_CLASS(TCurrency, TCatVisualSalesItem)
 public:
  QV_TRADE_GROUP_MEMBER_META(TCatVisualSalesItem)
  explicit TCurrency(int32_t ident = 0) : TCatVisualSalesItem(ident) {}
  int32_t GetParentRefNo() const override { return 50; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToCurrencyType))

 public:
  // ---- the flags ----
  TCurrencyFlags GetFlags() const { return FFlags; }
  // The whole set: national and basic clear LimitDishes; member 16 follows
  // LimitDishes outside cash types and the fiscal reservation (member 7).
  void SetFlags(TCurrencyFlags v);
  bool GetFlag(int32_t member) const;
  // Side effects first, then the member; members above 31 are ignored.
  void SetFlag(int32_t member, bool on);
  bool GetAllowPrepays() const { return !FFlags.Contains(cfRestrictPrepay); }
  void SetAllowPrepays(bool v) { SetFlag(cfRestrictPrepay, !v); }
  bool GetExtraInfoNeeded() const { return FFlags.Contains(cfExtraInfoNeeded); }
  void SetExtraInfoNeeded(bool v);
  bool GetExtraInfoWithKB() const { return FFlags.Contains(cfExtraInfoWithKB); }
  void SetExtraInfoWithKB(bool v);

  // ---- fiscal payment types: one array, element 0 the unfiscal type ----
  TFiscRegUnfiscType GetFiscRegUnfiscType() const { return TFiscRegUnfiscType(FFiscPay[0] & 0xFF); }
  void SetFiscRegUnfiscType(TFiscRegUnfiscType v);
  // N = 1..3: the negated unfiscal type when that is not fiscal.
  int32_t GetFiscRegPayType(int32_t n) const;
  void SetFiscRegPayType(int32_t n, int32_t v);
  int32_t GetFiscRegPayType1() const { return GetFiscRegPayType(1); }
  void SetFiscRegPayType1(int32_t v) { SetFiscRegPayType(1, v); }
  int32_t GetFiscRegPayType2() const { return GetFiscRegPayType(2); }
  void SetFiscRegPayType2(int32_t v) { SetFiscRegPayType(2, v); }
  int32_t GetFiscRegPayType3() const { return GetFiscRegPayType(3); }
  void SetFiscRegPayType3(int32_t v) { SetFiscRegPayType(3, v); }

  // ---- setters with rules ----
  TLinkToClassification GetGroup() const { return TLinkToClassification(FGroup); }
  void SetGroup(TLinkToClassification v);
  TLinkToRateClass GetRateClass() const { return TLinkToRateClass(FRateClass); }
  void SetRateClass(TLinkToRateClass v);
  TLinkToDiscount GetDiscount() const { return TLinkToDiscount(FDiscount); }
  void SetDiscount(TLinkToDiscount v);
  TPercent GetMaxPercent() const { return FMaxPercent; }
  void SetMaxPercent(TPercent v);
  TLinkToDiscountPayment GetCalcAsDiscount() const { return TLinkToDiscountPayment(FCalcAsDiscount); }
  void SetCalcAsDiscount(TLinkToDiscountPayment v);
  TExtraInfoMode GetExtraInfoMode() const { return FExtraInfoMode; }
  void SetExtraInfoMode(TExtraInfoMode v);
  // The algorithm attached to the currency (the first of kind mtCurrency
  // naming it), 0 without one. Writing, on a loaded currency, detaches that
  // one and attaches the given one, each edited and posted.
  TLinkToMcrAlgorithm GetMcrAlgorithm() const;
  void SetMcrAlgorithm(TLinkToMcrAlgorithm v);
  TLinkToInterfaceDevice GetMInterface() const { return TLinkToInterfaceDevice(FMInterface); }
  void SetMInterface(TLinkToInterfaceDevice v);
  // The allowed categories of Group (0..255), stored as the set's 32 bytes.
  TLongSet256* GetLimitDishes() const { return const_cast<TLongSet256*>(&FLimitDishes); }
  void SetLimitDishes(TLongSet256* v) {
    if (!v) FLimitDishes.Clear();
    else if (v != &FLimitDishes) FLimitDishes.Assign(v);
  }

  // ---- plain fields ----
  TMoneyRoundRule FRoundRule = rr1Cent;
  TMoneyRoundRule FLastPayRoundRule = rr1Cent;
  TRoundRule FRoundMethod = rrMath;
  std::string FFormat;
  TLinkToTaxPayType FTaxPayType;
  TLinkToDiscount FTipCharge;
  TPercent FUseBonusPercent{10000};
  TAutoFillMode FAutoFillMode = afmNone;
  TLinkToPrinterPurpose FAuthPurpose, FSlipPrintPurpose;
  TMoney FMinimalAmount{0};
  dynstr040 FExtraInfoCaption;
  int32_t FMagnCardType = 0;
  uint8_t FVexoPayTransaction = 0;
  int32_t FVexoSubAccount = 0;
  TLinkToCurrency FForEncashment;
  bool FUseForReturn = false;
  TLinkToEnumPropValues007 FShowInReports;
  TLinkToDepositCollectReason FPrepayReason;
  TCalcPercentType FCalcPercentFrom = cpFullOrder;
  TLinkToFinanceAccount FFinanceAccount;
  TLinkToFinanceCashFlowDetail FFinanceCashFlowDetail;
  bool FAlcoholViaWriteOffActs = false;
  bool FAvailableOnMobileWaiter = true;
  bool FFavoriteForMobileWaiter = false;
  bool NoRecalcForPaint = false;

  // The currency type directly under the tree's root above this currency.
  TLinkToCurrencyType GetHighLevelType();
  TCurrencyType* GetCurrencyType();
  // An active region names it as its national currency.
  bool IsNational();
  // The rate of its rate class; 1.0 without a class.
  TRate GetCurrencyRate();
  // A payment in it stands as a discount: it prints as a discount and is
  // counted through its CalcAsDiscount discount.
  bool IsPayAsDiscount() const {
    return GetFiscRegUnfiscType() == fruPrintDiscount && int32_t(GetCalcAsDiscount()) != 0;
  }
  // A payment in it carries extended payment information.
  bool NeedsExtraPayInfo() const { return GetExtraInfoNeeded(); }

  // Not active with the marker 0x80000000 as exemption, nor while its
  // exemption is missing or inactive.
  bool IsActive() override;
  void ValidateActivation() override;
  void Validate() override;
  // Preset rule of currencies: no subgroups; under a cash type without
  // terminal authorisation leaf items may be added, else not either.
  uint8_t GetPresetRestrictions(TqvPresetMode) override;
  // The card type is never copied; national and basic do not travel with
  // the flags.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;

 private:
  TCurrencyFlags FFlags;
  int32_t FFiscPay[4] = {0, 0, 0, 0};
  int32_t FGroup = 0;
  int32_t FRateClass = 1;
  int32_t FDiscount = 0;
  TPercent FMaxPercent{10000};
  int32_t FCalcAsDiscount = 0;
  TExtraInfoMode FExtraInfoMode = eimNone;
  int32_t FMInterface = 0;
  TLongSet256 FLimitDishes;
  bool IsCashType();
  bool GetRestrictRecept() const { return GetFlag(cfRestrictRecept); }
  void SetRestrictRecept(bool v) { SetFlag(cfRestrictRecept, v); }
  bool GetPrintInPrecheck() const { return GetFlag(cfPrintInPrecheck); }
  void SetPrintInPrecheck(bool v) { SetFlag(cfPrintInPrecheck, v); }
  bool GetReserveFiscal() const { return GetFlag(cfReserveFiscal); }
  void SetReserveFiscal(bool v) { SetFlag(cfReserveFiscal, v); }
  bool GetOpenBox() const { return GetFlag(cfOpenBox); }
  void SetOpenBox(bool v) { SetFlag(cfOpenBox, v); }
  bool GetAuthorizeTerminal() const { return GetFlag(cfAuthorizeTerminal); }
  void SetAuthorizeTerminal(bool v) { SetFlag(cfAuthorizeTerminal, v); }
  bool GetDiscountAllDishes() const { return GetFlag(cfDiscountAllDishes); }
  void SetDiscountAllDishes(bool v) { SetFlag(cfDiscountAllDishes, v); }
  bool GetRestrictChangeOnThisInPay() const;
  void SetRestrictChangeOnThisInPay(bool v) { SetFlag(cfRestrictChangeOnThisInPay, v); }
  bool GetRestrictThisInChange() const;
  void SetRestrictThisInChange(bool v) { SetFlag(cfRestrictThisInChange, v); }
  bool GetBasicCurrency() const { return GetFlag(cfBasicCurr); }
  void SetBasicCurrency(bool v) { SetFlag(cfBasicCurr, v); }
  bool GetIgnoreInPlovisSales() const { return GetFlag(cfIgnoreInPlovisSales); }
  void SetIgnoreInPlovisSales(bool v) { SetFlag(cfIgnoreInPlovisSales, v); }
  bool GetAutoChange() const { return GetFlag(cfAutoChange); }
  void SetAutoChange(bool v) { SetFlag(cfAutoChange, v); }
  bool GetDontRoundChange() const { return GetFlag(cfDontRoundChange); }
  void SetDontRoundChange(bool v) { SetFlag(cfDontRoundChange, v); }
  bool GetUseComboCategory() const { return GetFlag(cfUseComboCategory); }
  void SetUseComboCategory(bool v) { SetFlag(cfUseComboCategory, v); }
  bool GetCommon4Classif() const { return GetFlag(cfCommon4Classif); }
  void SetCommon4Classif(bool v) { SetFlag(cfCommon4Classif, v); }
  TLinkToCurrencyType GetHighLevelTypeProp() { return GetHighLevelType(); }
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToCurrencyType));
    QV_PROP(RateClass, GetRateClass, SetRateClass);
    QV_FIELD(RoundRule);
    QV_FIELD(LastPayRoundRule);
    QV_FIELD(RoundMethod);
    QV_PROP(Flags, GetFlags, SetFlags);
    QV_PROP(Group, GetGroup, SetGroup);
    QV_PROP(LimitDishes, GetLimitDishes, SetLimitDishes);
    QV_FIELD(Format);
    QV_PROP(MInterface, GetMInterface, SetMInterface);
    QV_PROP(McrAlgorithm, GetMcrAlgorithm, SetMcrAlgorithm).Stored(false);
    QV_PROP(Discount, GetDiscount, SetDiscount);
    QV_FIELD(TaxPayType);
    QV_FIELD(TipCharge);
    QV_FIELD(UseBonusPercent);
    QV_FIELD(AutoFillMode);
    QV_FIELD(AuthPurpose);
    QV_FIELD(SlipPrintPurpose);
    QV_FIELD(MinimalAmount);
    QV_FIELD(ExtraInfoCaption);
    QV_PROP(ExtraInfoMode, GetExtraInfoMode, SetExtraInfoMode);
    QV_FIELD(MagnCardType);
    QV_FIELD(VexoPayTransaction);
    QV_FIELD(VexoSubAccount);
    QV_PROP(MaxPercent, GetMaxPercent, SetMaxPercent);
    QV_FIELD(ForEncashment);
    QV_PROP(CalcAsDiscount, GetCalcAsDiscount, SetCalcAsDiscount);
    QV_FIELD(UseForReturn);
    QV_FIELD(ShowInReports);
    QV_FIELD(PrepayReason);
    QV_FIELD(CalcPercentFrom);
    QV_FIELD(FinanceAccount);
    QV_FIELD(FinanceCashFlowDetail);
    QV_FIELD(AlcoholViaWriteOffActs);
    QV_FIELD(AvailableOnMobileWaiter);
    QV_FIELD(FavoriteForMobileWaiter);
    QV_PROP(FiscRegUnfiscType, GetFiscRegUnfiscType, SetFiscRegUnfiscType);
    QV_PROP(FiscRegPayType1, GetFiscRegPayType1, SetFiscRegPayType1);
    QV_PROP(FiscRegPayType2, GetFiscRegPayType2, SetFiscRegPayType2);
    QV_PROP(FiscRegPayType3, GetFiscRegPayType3, SetFiscRegPayType3);
    QV_PROP_RO(HighLevelType, GetHighLevelTypeProp).Stored(false);
    QV_PROP(ExtraInfoNeeded, GetExtraInfoNeeded, SetExtraInfoNeeded).Stored(false);
    QV_PROP(ExtraInfoWithKB, GetExtraInfoWithKB, SetExtraInfoWithKB).Stored(false);
    QV_PROP(AllowPrepays, GetAllowPrepays, SetAllowPrepays).Stored(false);
    QV_PROP(RestrictRecept, GetRestrictRecept, SetRestrictRecept).Stored(false);
    QV_PROP(PrintInPrecheck, GetPrintInPrecheck, SetPrintInPrecheck).Stored(false);
    QV_PROP(ReserveFiscal, GetReserveFiscal, SetReserveFiscal).Stored(false);
    QV_PROP(OpenBox, GetOpenBox, SetOpenBox).Stored(false);
    QV_PROP(AuthorizeTerminal, GetAuthorizeTerminal, SetAuthorizeTerminal).Stored(false);
    QV_PROP(DiscountAllDishes, GetDiscountAllDishes, SetDiscountAllDishes).Stored(false);
    QV_PROP(RestrictChangeOnThisInPay, GetRestrictChangeOnThisInPay, SetRestrictChangeOnThisInPay).Stored(false);
    QV_PROP(RestrictThisInChange, GetRestrictThisInChange, SetRestrictThisInChange).Stored(false);
    QV_PROP(BasicCurrency, GetBasicCurrency, SetBasicCurrency).Stored(false);
    QV_PROP(IgnoreInPlovisSales, GetIgnoreInPlovisSales, SetIgnoreInPlovisSales).Stored(false);
    QV_PROP(AutoChange, GetAutoChange, SetAutoChange).Stored(false);
    QV_PROP(DontRoundChange, GetDontRoundChange, SetDontRoundChange).Stored(false);
    QV_PROP(UseComboCategory, GetUseComboCategory, SetUseComboCategory).Stored(false);
    QV_PROP(Common4Classif, GetCommon4Classif, SetCommon4Classif).Stored(false);
  }
};
// A currency added to the loaded table is banned at once for every
// defaulter type with BanNewCurrencies.
class TCurrencies : public TClassifier {
  QV_CLASS(TCurrencies, TClassifier)
 public:
  TCurrencies() = default;
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                   TNotifyChangeType change) override;
};

class TCurrencyFaceValue : public TCatVisualNamedItem {
  QV_CLASS(TCurrencyFaceValue, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t GetParentRefNo() const override { return 52; }
  QV_CAT_LINK_ACCESSORS((Currency, TLinkToCurrency))

 public:
  TMoney FFaceValue{0};
  // 5083 without a value.
  void ValidateActivation() override;

 private:
  QV_PROPERTIES {
    QV_FIELD(FaceValue);
    QV_CAT_LINK_PROP((Currency, TLinkToCurrency));
  }
};
QV_CAT_COLLECTION(TCurrencyFaceValues, TReferentCollection)

QV_ENUM(TDefaulterTypeFlag, dftRestrictDeposit, dftRestrictCreateOrder, dftBanNewCurrencies)
QV_SET_NAME(TDefaulterTypeFlags, TDefaulterTypeFlag)

// Defaulter types (DEFAULTERTYPES, 53): groups of defaulting guests and the
// currencies they may not pay with (Bans: the rows of CURRENCIESBANS with
// ban type 3).
class TDefaulterType : public TCustomCurrenciesBannedItem, public IPresetItem {
  QV_CLASS(TDefaulterType, TCustomCurrenciesBannedItem)
 public:
  using TCustomCurrenciesBannedItem::TCustomCurrenciesBannedItem;
  int32_t _AddRef() override { return TClassifierItem::_AddRef(); }
  int32_t _Release() override { return TClassifierItem::_Release(); }
  TCurrencyBanType GetBanType() const override { return cbtDefaulterType; }
  // Only currencies with a card interface (MInterface) can be banned.
  bool IsBanCurrency(TReferentItem* currency) override;
  TqvPresetMode GetYNXPreset() const { return FYNXPreset; }
  void SetYNXPreset(TqvPresetMode v) { SetPresetValue(this, FYNXPreset, v); }
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override;
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  void ValidateDeactivation() override;

  TDefaulterTypeFlags FFlags;
  bool GetFlag(int32_t n) const { return GetIndexedFlag(FFlags, n); }
  void SetFlag(int32_t n, bool v) { SetIndexedFlag(FFlags, n, v); }
  bool GetRestrictDeposit() const { return GetFlag(dftRestrictDeposit); }
  void SetRestrictDeposit(bool v) { SetFlag(dftRestrictDeposit, v); }
  bool GetRestrictCreateOrder() const { return GetFlag(dftRestrictCreateOrder); }
  void SetRestrictCreateOrder(bool v) { SetFlag(dftRestrictCreateOrder, v); }
  bool GetBanNewCurrencies() const { return GetFlag(dftBanNewCurrencies); }
  void SetBanNewCurrencies(bool v) { SetFlag(dftBanNewCurrencies, v); }

 private:
  TqvPresetMode FYNXPreset = pmNone;
  QV_PROPERTIES {
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_PROP(Code, GetCodeProp, SetCodeProp);
    QV_PROP_RO(MainParentIdent, GetMainParentIdentProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset);
    QV_FIELD(Flags);
    QV_PROP(RestrictDeposit, GetRestrictDeposit, SetRestrictDeposit).Stored(false);
    QV_PROP(RestrictCreateOrder, GetRestrictCreateOrder, SetRestrictCreateOrder).Stored(false);
    QV_PROP(BanNewCurrencies, GetBanNewCurrencies, SetBanNewCurrencies).Stored(false);
  }
};
class TDefaulterTypes : public TCurrenciesBannedItems {
  QV_CLASS(TDefaulterTypes, TCurrenciesBannedItems)
 public:
  TDefaulterTypes() = default;
};

// The rules a region's national currency keeps when the region is
// activated: rate 1.0 (618, naming the currency), no category limit (565)
// and a full maximal percent (4165), both naming the region.
void CheckRegionNationalCurrency(TCurrency* currency, const std::string& regionName);

// The national currency: the one an active region names (0: none).
int32_t NationalCurrencyIdent();

}  // namespace qv
