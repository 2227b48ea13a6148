#pragma once
// Payments of an order: pay lines (TPayLine, one payment in one currency)
// and currency lines (TCheckCurrLine, a receipt's payments of one currency,
// to which the order calculator binds dish parts). Both keep their amount in
// three currencies: the line's own (OriginalSum), the order's basic one
// (BasicSum) and the national one (NationalSum).
//
// Receipts and pay bindings are classes of their own module; the lines here
// reach them through the two small interfaces below, which those classes
// implement.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/object/domtypes.h"
#include "orders/check.h"
#include "orders/paycard.h"

namespace qv {

class TCurrency;
class TCheckCurrLine;
class TDiscountItem;
class TDish;
class TPayLine;
class TPayLineItems;
class TReferentItem;

QV_ENUM(TPayLineFlag, plfTransmitSpent, plfDontPrint, plfNewReturnPay, plfDeleteWithoutTA, plfIntentConfirmStarted,
        plfEntityFromReceipt)
QV_SET_NAME(TPayLineFlags, TPayLineFlag)
// TInputType, TPayLineType, TAuType, tBankTransactionType and
// TFiscRegUnfiscType: refs/values/qv7types.h.

// The state of a card transaction (the interface libraries' header has its
// own copy, in its own namespace, for libraries that see only that header).
enum tTransactionStatus : int32_t {
  tsNoTransaction,
  tsCanceled,
  tsCreated,
  tsAuthorizing,
  tsAuthorized,
  tsConfirmed,
  tsVoided,
  tsDayClosed
};
QV_ENUM_INFO(tTransactionStatus, tsNoTransaction, tsCanceled, tsCreated, tsAuthorizing, tsAuthorized, tsConfirmed,
             tsVoided, tsDayClosed)

// What pay and currency lines ask of their receipt.
class IPayLineReceipt {
 public:
  virtual ~IPayLineReceipt() = default;
  // The receipt as an order line (its UNI, state, session).
  virtual TCheckItem* GetReceiptItem() = 0;
  // The basic currency's rate when the receipt was made (scale 4).
  virtual TRate GetReceiptBasicRate() = 0;
  virtual uint8_t GetReceiptSeat() = 0;
  virtual bool HasReceiptPrintError() = 0;
  virtual int32_t GetReceiptDrawer() = 0;
  virtual int32_t GetReceiptCloseStation() = 0;
  virtual int32_t GetReceiptShift() = 0;
  // The payments made on the receipt (every pay line whose receipt it is).
  virtual TPayLineItems* GetReceiptPayLines() = 0;
  virtual int32_t GetReceiptCurrLineCount() = 0;
  virtual TCheckCurrLine* GetReceiptCurrLine(int32_t index) = 0;
  // The sums in the line currency and in the basic currency already counted
  // at that rate.
  virtual void GetSumsAtRate(TRate rate, TMoney& original, TMoney& basic) = 0;
  // The sum the most-percent limit of a currency is taken of.
  virtual TMoney GetSumForMaxPercent(TCurrency* currency) = 0;
  // False when receipts do not correct the bound sum of the line's currency
  // fiscally; else true with the corrected bound sum.
  virtual bool GetFiscallyCorrectedBoundSum(TCheckCurrLine* line, TMoney& sum) = 0;
  // What a dish may still be paid with on this currency line at the receipt's seat.
  virtual TMoney GetDishPayableSum(TDish* dish, TCheckCurrLine* line) = 0;
};

// The receipt interface of an order line: the line itself when it
// implements it, else what the installed look-up answers (the receipt
// module installs one when its receipts hand the interface out by an
// object of their own); nil for any other line.
using TPayLineReceiptOf = IPayLineReceipt* (*)(TCheckItem* item);
void SetPayLineReceiptOf(TPayLineReceiptOf lookup);
IPayLineReceipt* PayLineReceiptOf(TCheckItem* item);

// What a currency line asks of the pay bindings bound to it.
class IPayLineBinding {
 public:
  virtual ~IPayLineBinding() = default;
  virtual TCheckItem* GetBindingItem() = 0;
  virtual TMoney GetBindingPaySum() = 0;
  virtual TDish* GetBindingDish() = 0;
  virtual bool IsBindingClosed() = 0;
  // Detaches the binding from its currency line (it is told, and may act).
  virtual void DetachBindingCurrLine() = 0;
  // Only forgets the currency line (its container is being cleared).
  virtual void ForgetBindingCurrLine() = 0;
};

// The common part of pay and currency lines; Sifr is the currency.
class tCommonPayLine : public TCheckItem {
  QV_CLASS(tCommonPayLine, TCheckItem)
 public:
  tCommonPayLine() = default;
  explicit tCommonPayLine(int32_t ident) : tCommonPayLine() { FIdent = ident; }
  int32_t GetRefColNum() const override { return 52; }

  // ---- the virtual operations of the pay lines
  TMoney GetBasicSum() const { return FBasicSum; }
  virtual void SetBasicSum(TMoney value);
  // Stores it and its UNI as PrintCheckUNI (0 for none).
  virtual void SetReceipt(IPayLineReceipt* receipt);
  virtual std::string GetOwnerInfo();
  virtual void SetOwnerInfo(const std::string& value);
  virtual std::string GetPrintOwnerInfo();
  virtual void SetPrintOwnerInfo(const std::string& value);
  virtual int32_t GetTaxPayTypeSifr();
  virtual void Reset();

  // ---- currencies
  // Assertion failure for nil.
  void SetCurrency(TCurrency* currency);
  // The currency of Sifr; nil when none is loaded.
  TCurrency* GetCurrency();
  // The order's basic currency, else the cash state's; none is an assertion failure.
  TCurrency* GetBasicCurrency();
  // The order's national currency, else the cash state's; nil when none.
  TCurrency* GetNationalCurrency();
  // The receipt's basic rate, else the basic currency's rate.
  TRate GetBasicRate();
  IPayLineReceipt* GetReceipt() const { return FReceipt; }
  // The tax payment type item (collection 34); nil for 0.
  TReferentItem* GetTaxPayType();
  std::string GetTaxPayTypeName();
  int32_t GetHighLevelType();
  // The currency has a group, or the line's first pay is a charge payment.
  bool PaidThroughGroup();
  // A currency line's charge payment; false for a pay line.
  virtual bool IsChargePayment() { return false; }

  TMoney OriginalSum{0};
  TMoney NationalSum{0};
  TRate DBKurs{10000};
  int32_t PrintCheckUNI = 0;

 protected:
  void StoreBasicSum(TMoney value) { FBasicSum = value; }
  int32_t FTaxPayTypeSifr = 0;
  IPayLineReceipt* FReceipt = nullptr;

 private:
  void SetBasicSumProp(TMoney v) { SetBasicSum(v); }
  int32_t GetTaxPayTypeSifrProp() { return GetTaxPayTypeSifr(); }
  void SetTaxPayTypeSifrProp(int32_t v) { FTaxPayTypeSifr = v; }
  std::string GetOwnerInfoProp() { return GetOwnerInfo(); }
  void SetOwnerInfoProp(const std::string& v) { SetOwnerInfo(v); }
  std::string GetPrintOwnerInfoProp() { return GetPrintOwnerInfo(); }
  void SetPrintOwnerInfoProp(const std::string& v) { SetPrintOwnerInfo(v); }
  QV_PROPERTIES {
    QV_PROP(OriginalSum, OriginalSum, OriginalSum);
    QV_PROP(BasicSum, GetBasicSum, SetBasicSumProp);
    QV_PROP(NationalSum, NationalSum, NationalSum);
    QV_PROP(DBKurs, DBKurs, DBKurs);
    QV_PROP(PrintCheckUNI, PrintCheckUNI, PrintCheckUNI);
    QV_PROP(TaxPayTypeSifr, GetTaxPayTypeSifrProp, SetTaxPayTypeSifrProp);
    QV_PROP_RO(TaxPayTypeName, GetTaxPayTypeName);
    QV_PROP(OwnerInfo, GetOwnerInfoProp, SetOwnerInfoProp);
    QV_PROP(PrintOwnerInfo, GetPrintOwnerInfoProp, SetPrintOwnerInfoProp);
    QV_PROP_RO(iHighLevelType, GetHighLevelType);
  }
  TMoney FBasicSum{0};
};

// Pay lines held without being owned (they belong to their sessions).
class TPayLineItems : public TCheckItemList {
  QV_CLASS(TPayLineItems, TCheckItemList)
 public:
  TClass ItemClass() const override;
  TPayLineItems() = default;
  explicit TPayLineItems(int32_t) {}
  ~TPayLineItems() override { ExtractAll(); }
  TPayLine* GetPayLine(int32_t index) const;
};

// How scripts and plug-ins see a currency line.
class ICheckCurrLine : public virtual ICheckItem {
 public:
  static constexpr const char* IID = "{6B0E9A43-2C7D-4E15-8F61-3A9C0D5B7E28}";
  virtual ICheckItem* GetBindingIntf(int32_t index) = 0;
  virtual int32_t GetBindingCount() = 0;
  virtual ICheckItem* GetPayLineIntf(int32_t index) = 0;
  virtual int32_t GetPayLineCount() = 0;
  virtual int32_t GetPayUNIForOwnerInfo() = 0;
};

class TCheckCurrLine : public tCommonPayLine, public ICheckCurrLine {
  QV_CLASS(TCheckCurrLine, tCommonPayLine)
 public:
  TCheckCurrLine();
  explicit TCheckCurrLine(int32_t ident) : TCheckCurrLine() { FIdent = ident; }
  ~TCheckCurrLine() override;
  class Meta : public tCommonPayLine::Meta {
   public:
    std::string TableName() const override { return "CurrLines"; }
  };
  std::string GetTableName() const override { return "CurrLines"; }
  // The class name, "_" and PrintCheckUNI.
  std::string GetClassName() const;
  void Assign(TPersistent* source) override;
  void AttachToOwner(TObject* owner) override;
  std::string GetOwnerInfo() override { return FOwnerInfo; }
  void SetOwnerInfo(const std::string& value) override { FOwnerInfo = value; }
  void Reset() override;

  // ---- values
  int32_t GetCheckUNI() const { return PrintCheckUNI; }
  void SetCheckUNI(int32_t v) { PrintCheckUNI = v; }
  TMoney GetFiscalSum();
  TMoney GetPayFiscalSum();
  TMoney GetPaidOnlySum();
  TMoney GetMerivoSum();
  TMoney GetBindedSum() const { return FBindedSum; }
  int32_t SourceOrderIdent = 0;
  int32_t DiscLineUNI = 0;
  TMoney Disballance{0};
  int32_t PayUNIForOwnerInfo = 0;
  TFiscRegUnfiscType FiscRegUnfiscType = fruFiscal;
  // Set by the order calculator: the unbound sum may be negative.
  bool AllowNegativeUnbound = false;

  // ---- the calculator's working values (neither stored nor copied)
  // A line opened for the calculation currency under the receipt's default
  // name: it takes whatever is left to pay.
  bool Unlimited = false;
  // Passes of the binding loop over the line since its payments were added.
  int32_t StepCount = 0;
  // The price sum bound at the last move of the line's edge and the line's
  // bound sum then: the next move steers by the difference.
  TMoney LastPriceBound{0};
  TMoney BoundAtLastMove{0};
  // A binding moved on this line must be bound again.
  bool Rebinding = false;

  // ---- the discount line tied to the currency line
  TDiscountItem* GetDiscLine() const { return FDiscLine; }
  void SetDiscLine(TDiscountItem* line);

  // ---- bindings (held, not owned); each change keeps BindedSum
  IPayLineBinding* GetBinding(int32_t index) const;
  int32_t GetBindingCount() override;
  void AddBindingFront(IPayLineBinding* binding);
  void AddBindingEnd(IPayLineBinding* binding);
  void RemoveBinding(IPayLineBinding* binding);
  // From the end, the first binding neither closed nor deleted.
  IPayLineBinding* LastActiveBinding();
  TMoney GetUnbindedSum();
  // With Flag, and fiscal correction for the currency: against the corrected bound sum.
  TMoney GetUnbindedSumCorrected(bool flag);
  bool BoundWithinLimits();
  // Detaches last active bindings while they fit in the over-binding; an
  // assertion failure without bindings.
  bool ReleaseOverBinding();
  bool IsClosed();

  // ---- pay lines
  // The prepay lines attached to the line.
  TPayLineItems* GetPayLines() { return &FPayLines; }
  void AddPayLine(TPayLine* line, bool sameCurrency);
  void RemovePayLine(TPayLine* line, bool check);
  TCurrency* GetEffectiveCurrency();
  bool IsCompatibleWith(TCurrency* currency);
  bool RestrictChange();
  bool HasTipCharge();
  TPercent MostPercent();
  TMoney LimitedPaySum(TMoney sum);
  // Among the receipt's currency lines; -1 without receipt.
  int32_t IndexInReceipt();
  bool IsChargePayment() override;
  bool IsOneDishPayment();
  bool ChangeExists();

  // ---- ICheckCurrLine
  ICheckItem* GetBindingIntf(int32_t index) override;
  ICheckItem* GetPayLineIntf(int32_t index) override;
  int32_t GetPayLineCount() override { return FPayLines.GetCount(); }
  int32_t GetPayUNIForOwnerInfo() override { return PayUNIForOwnerInfo; }

  // The receipt is going: the line no longer reaches it.
  void ForgetReceipt();

 private:
  // The pay line whose owner text the line shows: the first attached one,
  // else the receipt's named by PayUNIForOwnerInfo.
  TPayLine* FirstPay();
  void RecountBindedSum();
  QV_PROPERTIES {
    QV_PROP(CheckUNI, GetCheckUNI, SetCheckUNI);
    QV_PROP_RO(FiscalSum, GetFiscalSum);
    QV_PROP_RO(PayFiscalSum, GetPayFiscalSum);
    QV_PROP_RO(PaidOnlySum, GetPaidOnlySum);
    QV_PROP_RO(MerivoSum, GetMerivoSum);
    QV_PROP_RO(BindedSum, GetBindedSum);
    QV_PROP(SourceOrderIdent, SourceOrderIdent, SourceOrderIdent);
    QV_PROP(DiscLineUNI, DiscLineUNI, DiscLineUNI);
    QV_PROP(Disballance, Disballance, Disballance);
    QV_PROP(PayUNIForOwnerInfo, PayUNIForOwnerInfo, PayUNIForOwnerInfo);
    QV_PROP(FiscRegUnfiscType, FiscRegUnfiscType, FiscRegUnfiscType);
  }
  std::vector<IPayLineBinding*> FBindings;
  TMoney FBindedSum{0};
  std::string FOwnerInfo;
  TDiscountItem* FDiscLine = nullptr;
  TPayLineItems FPayLines;
};

// Whether a payment in currency may join the currency line on its receipt
// under the payment binding mode (system parameter 354). Proportional
// binding (mode 1) spreads every payment over all dishes of the receipt, so a
// fiscal and an unfiscal payment would share dishes: the line's own test
// decides. Sequential binding gives each payment its own dishes, so any
// currencies mix.
inline constexpr int32_t kProportionalBinding = 1;
bool AreCurrenciesCompatible(TCheckCurrLine* line, TCurrency* currency, int32_t bindingMode);

// The pay extra-information record that payment interfaces exchange.
inline constexpr size_t kPayExtraInfoSize = 1144;
using TPayExtraInfoRecord = std::array<uint8_t, kPayExtraInfoSize>;

class TPayLine : public tCommonPayLine, public TPayCard {
  QV_CLASS(TPayLine, tCommonPayLine)
 public:
  TPayLine();
  explicit TPayLine(int32_t ident) : TPayLine() { FIdent = ident; }
  ~TPayLine() override;
  class Meta : public tCommonPayLine::Meta {
   public:
    std::string TableName() const override { return "Payments"; }
    TClass ClassForRecord(TDataProvider* provider, TCheckItemList* list, TClass defaultClass) const override;
  };
  std::string GetTableName() const override { return "Payments"; }
  static TClass ClassForRecord() { return TPayLine::ClassInfo(); }

  void Assign(TPersistent* source) override;
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  void LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) override;
  void SaveChildren(const std::string& prefix, int64_t key, bool flag) override;
  void AttachToOwner(TObject* owner) override;
  void Validate(ICashStateIntf* cashState, bool recursive) override;
  bool IsEditable() override;
  void SetBasicSum(TMoney value) override;
  void SetReceipt(IPayLineReceipt* receipt) override;
  std::string GetOwnerInfo() override;
  std::string GetPrintOwnerInfo() override;
  int32_t GetTaxPayTypeSifr() override;
  bool IsChargePayment() override;
  // Before a calculation adds the line to a currency line anew: it leaves the
  // currency line it still counts in.
  void Reset() override;
  // The receipt is going: the line leaves its pay-line list, the receipt
  // and PrintCheckUNI are cleared and the line leaves its currency line.
  void ForgetReceipt();

  // ---- split groups
  TPayLine* GetSource() const { return FSource; }
  void SetSource(TPayLine* source);
  // The lines split from this one (itself included for a source line).
  TPayLineItems* GetSplitLines() { return &FSplitLines; }
  bool MergeIntoSource();

  // ---- currency line and receipt
  TCheckCurrLine* GetCurrLine() const { return FCurrLine; }
  void SetCurrLine(TCheckCurrLine* line);
  TCurrency* GetEffectiveCurrency();
  bool IsReceiptPrepay() const;
  bool IsPrepayOrTare() const;
  // Recomputes BasicSum and NationalSum with the receipt's rates.
  void RecalcWithReceipt(bool allowRounding);

  // ---- the discount line that stands for the payment
  TDiscountItem* FindAsDiscountLine();
  void DropAsDiscountLine(bool soft);
  void UpdateAsDiscountLine();

  // ---- texts
  std::string GetPayPrefix();
  std::string GetChangeCurrency();

  // ---- the extra-information record
  TPayExtraInfoRecord ExportExtraInfo();
  // A record of other than kPayExtraInfoSize bytes is refused (EConvertError).
  void ImportExtraInfo(std::span<const uint8_t> record);

  // ---- published values
  int32_t ChangeForCurr = 0;
  std::string ChangeForOwnerInfo;
  TMoney CurrLineSum{0};
  TInputType InputType = itManual;
  TPayLineType PayLineType = pltCash;
  bool IsPrepay = true;
  bool GetIsChange() const { return GetBasicSum() < 0 && ChangeForCurr != 0; }
  bool PrintedPrepay = false;
  bool GetUnprintedPrepay() const { return IsPrepay && !PrintedPrepay; }
  bool PromisedPayment = false;
  TMoney PromisedSum{0};
  bool IgnoreInRep = false;
  int32_t ShowInRep = 0;
  int32_t iShift = 0;
  int32_t PrepayCheckUNI = 0;
  int32_t PrepayOrderIdent = 0;
  int32_t ReasonID = 0;
  TPayLineFlags Flags;
  int32_t SourcePayUNI = 0;
  // Kept for a line without session; the session's UNI otherwise.
  int32_t SessionUNI = 0;
  int32_t CurrLineUNI = 0;
  int32_t Defaulter = 0;
  int32_t TransactionID = 0;
  TAuType AuthType = atError;
  tTransactionStatus TransactionStatus = tsNoTransaction;
  int32_t MInterface = 0;
  int32_t AddByInterface = 0;
  TMoney CardLimit{0};
  TMoney MaxPaySum{0};
  std::string AuthErrorText;
  // Its own value, or the session's station when 0.
  int32_t GetStation();
  void SetStation(int32_t v) { FStation = v; }
  int32_t iDrawer = 0;
  int32_t iTerminal = 0;
  std::string GetExtTransactionInfo() const { return FExtTransactionInfo; }
  // Kept to 255 characters.
  void SetExtTransactionInfo(const std::string& value);
  int32_t TerminalPrintDetailIdent = 0;
  int32_t CouponDishUNI = 0;
  int32_t ChargeUNI = 0;
  bool NeedConfirmAfterPrint = false;
  bool NeedAskBeforePrint = false;
  int32_t iDrawerShift = 0;
  bool WasTransferred = false;
  tBankTransactionType BankTransactionType = bttPay;
  int32_t AsDiscountUNI = 0;
  int32_t iEntityDetails = 0;
  int32_t PrintedDocUNI = 0;
  int32_t PrepayChargeId = 0;
  int32_t CorrectionNumAdded = 0;
  int32_t CorrectionNumRemoved = 0;

 private:
  friend class TCheckCurrLine;
  bool NeedsExtraRow();
  int32_t GetSessionUNIProp() const { return GetSessionObj() ? GetSessionUNI() : SessionUNI; }
  void SetSessionUNIProp(int32_t v) { SessionUNI = v; }
  QV_PROPERTIES {
    QV_PROP(ChangeForCurr, ChangeForCurr, ChangeForCurr);
    QV_PROP_RO(ChangeCurrency, GetChangeCurrency);
    QV_PROP(ChangeForOwnerInfo, ChangeForOwnerInfo, ChangeForOwnerInfo);
    QV_PROP(CurrLineSum, CurrLineSum, CurrLineSum);
    QV_PROP(InputType, InputType, InputType);
    QV_PROP(PayLineType, PayLineType, PayLineType);
    QV_PROP(IsPrepay, IsPrepay, IsPrepay);
    QV_PROP_RO(IsChange, GetIsChange);
    QV_PROP(PrintedPrepay, PrintedPrepay, PrintedPrepay);
    QV_PROP_RO(UnprintedPrepay, GetUnprintedPrepay);
    QV_PROP(PromisedPayment, PromisedPayment, PromisedPayment);
    QV_PROP(PromisedSum, PromisedSum, PromisedSum);
    QV_PROP(IgnoreInRep, IgnoreInRep, IgnoreInRep);
    QV_PROP(ShowInRep, ShowInRep, ShowInRep);
    QV_PROP(iShift, iShift, iShift);
    QV_PROP(PrepayCheckUNI, PrepayCheckUNI, PrepayCheckUNI);
    QV_PROP(PrepayOrderIdent, PrepayOrderIdent, PrepayOrderIdent);
    QV_PROP(ReasonID, ReasonID, ReasonID);
    QV_PROP(Flags, Flags, Flags);
    QV_PROP(SourcePayUNI, SourcePayUNI, SourcePayUNI);
    QV_PROP(Seat, Seat, Seat);
    QV_PROP(SessionUNI, GetSessionUNIProp, SetSessionUNIProp);
    QV_PROP_RO(PayPrefix, GetPayPrefix).Stored(false);
    QV_PROP(CurrLineUNI, CurrLineUNI, CurrLineUNI);
    TPayCard::DeclareProps(qvDecl);
    QV_PROP(Defaulter, Defaulter, Defaulter);
    QV_PROP(TransactionID, TransactionID, TransactionID);
    QV_PROP(AuthType, AuthType, AuthType);
    QV_PROP(TransactionStatus, TransactionStatus, TransactionStatus);
    QV_PROP(MInterface, MInterface, MInterface);
    QV_PROP(AddByInterface, AddByInterface, AddByInterface);
    QV_PROP(CardLimit, CardLimit, CardLimit);
    QV_PROP(MaxPaySum, MaxPaySum, MaxPaySum);
    QV_PROP(AuthErrorText, AuthErrorText, AuthErrorText);
    QV_PROP(iStation, GetStation, SetStation);
    QV_PROP(iDrawer, iDrawer, iDrawer);
    QV_PROP(iTerminal, iTerminal, iTerminal);
    QV_PROP(ExtTransactionInfo, GetExtTransactionInfo, SetExtTransactionInfo);
    QV_PROP(TerminalPrintDetailIdent, TerminalPrintDetailIdent, TerminalPrintDetailIdent);
    QV_PROP(CouponDishUNI, CouponDishUNI, CouponDishUNI);
    QV_PROP(ChargeUNI, ChargeUNI, ChargeUNI);
    QV_PROP(NeedConfirmAfterPrint, NeedConfirmAfterPrint, NeedConfirmAfterPrint);
    QV_PROP(NeedAskBeforePrint, NeedAskBeforePrint, NeedAskBeforePrint);
    QV_PROP(iDrawerShift, iDrawerShift, iDrawerShift);
    QV_PROP(WasTransferred, WasTransferred, WasTransferred);
    QV_PROP(BankTransactionType, BankTransactionType, BankTransactionType);
    QV_PROP(AsDiscountUNI, AsDiscountUNI, AsDiscountUNI);
    QV_PROP(iEntityDetails, iEntityDetails, iEntityDetails);
    QV_PROP(PrintedDocUNI, PrintedDocUNI, PrintedDocUNI);
    QV_PROP(PrepayChargeId, PrepayChargeId, PrepayChargeId);
    QV_PROP(CorrectionNumAdded, CorrectionNumAdded, CorrectionNumAdded);
    QV_PROP(CorrectionNumRemoved, CorrectionNumRemoved, CorrectionNumRemoved);
  }
  int32_t FStation = 0;
  std::string FExtTransactionInfo;
  TPayLine* FSource = nullptr;
  TPayLineItems FSplitLines;
  TCheckCurrLine* FCurrLine = nullptr;
};

// Registers the classes by name (stored orders name them) and their coded errors.
void InitPayLineClasses();
// Pay lines become stored lines of the order sessions (by "SessionUNI").
void InitPayLineStorage();
void DonePayLineStorage();

}  // namespace qv
