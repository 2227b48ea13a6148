#pragma once
// Receipts: one bill, fiscal receipt, prepayment, deposit, withdrawal, tare
// or correction of an order session. A receipt owns the currency lines that
// pay for it and the award and penalty records it produced, and lists the
// payments made on it. While it is open its sums come from its currency
// lines and their pay bindings; once its total is fixed (chfTotalFixed)
// the stored values stand. The amount still to pay in a currency
// (GetAmountInCurrency) is what the cash desk offers the guest.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/object/domtypes.h"
#include "orders/check.h"
#include "orders/bindings.h"
#include "orders/paylines.h"

namespace qv {

class TCheckCurrLine;
class TCurrency;
class TDish;
class tPayBinding;
class tPrintCheckItem;

QV_ENUM(TPrintCheckItemFlag, chfTotalFixed, chfCancelledTransactionsExists, chfDeletedReceipt)
QV_SET_NAME(TPrintCheckItemFlags, TPrintCheckItemFlag)
// TIntentReceiptType, TIntentReceiptStage, TCorrectionReceiptType and
// TReceiptFiscalizationType: refs/values/qv7types.h.

// The currency lines of a receipt.
class tCheckSubItemList : public TCheckItemList {
  QV_CLASS(tCheckSubItemList, TCheckItemList)
 public:
  TClass ItemClass() const override;
  tCheckSubItemList() = default;
  explicit tCheckSubItemList(tPrintCheckItem* receipt) : FReceipt(receipt) {}
  tPrintCheckItem* GetReceipt() const { return FReceipt; }
  // Added items must be pay lines; they get the receipt and its session
  // (a pay line also its seat and state); every change marks the receipt changed.
  void Notify(int32_t action, TDrawItem* item) override;
  void SetOwner(TObject* owner) override;

 private:
  tPrintCheckItem* FReceipt = nullptr;
};

// What scripts and plug-ins reach of a receipt.
class IPrintCheckItem : public virtual ICheckItem {
 public:
  static constexpr const char* IID = "{4E8D2A71-9C35-4F06-B1E7-3A5C90D8F214}";
  virtual TMoney GetAmountInCurrencyIntf(TReferentItem* currency) = 0;
  virtual int32_t GetCurrLineCount() = 0;
  virtual ICheckItem* FindCurrLineIntf(TReferentItem* currency, const std::string& ownerText) = 0;
  virtual ICheckItem* GetCurrLineIntf(int32_t index) = 0;
  virtual ICheckItemList* GetPayLinesIntf() = 0;
};

class tPrintCheckItem : public TCheckItem, public IPrintCheckItem, public IPayLineReceipt, public IBindingReceipt {
  QV_CLASS(tPrintCheckItem, TCheckItem)
 public:
  tPrintCheckItem();
  explicit tPrintCheckItem(int32_t ident) : tPrintCheckItem() { FIdent = ident; }
  ~tPrintCheckItem() override;
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "PrintChecks"; }
  };
  std::string GetTableName() const override { return "PrintChecks"; }

  // ---- stored values
  TPrintCheckItemFlags Flags;
  bool GetTotalFixed() const { return Flags.Contains(chfTotalFixed); }
  bool GetDeleted() const { return FDeleted; }
  // True also fixes the total.
  void SetDeleted(bool value);
  TDateTime CloseDateTime, BillDateTime, StartDateTime, DrawerDateTime;
  bool BillPrinted = false;
  int32_t iPrintStation = 0, iPrinter = 0;
  std::string GetExtFiscID() const { return FExtFiscID; }
  // Kept to 35 characters.
  void SetExtFiscID(const std::string& value) { FExtFiscID = value.substr(0, 35); }
  int32_t iCloseStation = 0, iShift = 0, iFiscShift = 0, iDrawer = 0, FiscDev = 0;
  int32_t PrintNumber = 0, DeletePrintNumber = 0, FiscDocNumber = 0, DeleteFiscDocNumber = 0;
  int32_t CheckNum = 0, ParentCheckNum = 0;
  std::string GlobalFiscalID, SplitCheckNums;
  int32_t GuestCnt = 0;
  bool BillError = false, DeleteError = false;
  TDateTime DeleteDateTime;
  int32_t iDeleteManager = 0, PrintTry = 0;
  bool IsBill = false;
  int32_t iVoid = 0;
  std::string OpenVoidName;
  TRate BasicRate{10000};
  bool WasAllChangeToTip = false;
  int32_t InvoiceUNI = 0;
  bool InvoicePrinted = false;
  uint8_t UndoTransactions = 0;
  int32_t CopiesPrinted = 0, iDrawerShift = 0, iBusinessPeriod = 0;
  bool IgnoreInRep = false;
  bool IsPrepayReceipt = false, IsDepositReceipt = false, IsWithdrawalReceipt = false, IsTareReceipt = false;
  TIntentReceiptType IntentReceiptType = irtNone;
  TIntentReceiptStage IntentReceiptStage = irsNone, DocIntentReceiptStage = irsNone;
  TCorrectionReceiptType CorrectionReceiptType = crtNone;
  bool PrintWasStarted = false;
  int32_t SQI = 0;
  bool IsLastBill = false;
  int32_t ReceiptTaxType = 0, iEntityDetails = 0;
  TReceiptFiscalizationType FiscalizationType = rftUnknown;
  bool CorrCheckReturn = false;
  TDateTime CorrCheckCorrectionDate;
  bool CorrCheckInjunction = false;
  std::string CorrCheckInjunctionNumber, CorrCheckReceiptToCorrectFDno, CorrCheckGuid;
  bool CorrCheckShowInReports = false;
  std::string PlovisCorrectionXML, SplitInfoXML;
  int32_t CorrectionNum = 0;
  // Set by the order calculator once every step ran on the receipt; cleared
  // when a calculation takes it up again (not stored).
  bool Calculated = false;

  // ---- sums: computed while the total is open, stored once it is fixed
  // (setters write only then)
  TMoney GetBasicSum();
  TMoney GetNationalSum();
  TMoney GetFiscalSum();
  TMoney GetPayFiscalSum();
  TMoney GetToPaySum();
  TMoney GetBindedSum();
  TMoney GetPRListSum();
  TMoney GetDishPriceListSum();
  TMoney GetChargePriceListSum();
  TMoney GetPrepaySum();
  TQuantity GetTotalDishQuantity();
  TMoney GetDiscountSum();
  TMoney GetDistrMarkupSum();
  TMoney GetTaxSum();
  TMoney GetTaxSumAdded();
  TMoney GetBonusSum();
  void SetBasicSum(TMoney v) { SetStored(FBasicSum, v); }
  void SetNationalSum(TMoney v) { SetStored(FNationalSum, v); }
  void SetFiscalSum(TMoney v) { SetStored(FFiscalSum, v); }
  void SetPayFiscalSum(TMoney v) { SetStored(FPayFiscalSum, v); }
  void SetToPaySum(TMoney v) { SetStored(FToPaySum, v); }
  void SetBindedSum(TMoney v) { SetStored(FBindedSum, v); }
  void SetPRListSum(TMoney v) { SetStored(FPRListSum, v); }
  void SetDishPriceListSum(TMoney v) { SetStored(FDishPriceListSum, v); }
  void SetChargePriceListSum(TMoney v) { SetStored(FChargePriceListSum, v); }
  void SetPrepaySum(TMoney v) { SetStored(FPrepaySum, v); }
  void SetTotalDishQuantity(TQuantity v) {
    if (GetTotalFixed()) FTotalDishQuantity = v;
  }
  void SetDiscountSum(TMoney v) { SetStored(FDiscountSum, v); }
  void SetDistrMarkupSum(TMoney v) { SetStored(FDistrMarkupSum, v); }
  void SetTaxSum(TMoney v) { SetStored(FTaxSum, v); }
  void SetTaxSumAdded(TMoney v) { SetStored(FTaxSumAdded, v); }
  void SetBonusSum(TMoney v) { SetStored(FBonusSum, v); }

  // ---- computed views
  std::string GetSeatName();
  std::string GetVoid();
  bool GetPrintError() const;
  bool GetPrintOrDeleteError() const { return GetPrintError() || DeleteError; }
  bool GetIsIntentReceipt() const { return IntentReceiptStage == irsFirstStage && !FDeleted; }

  // ---- currency lines
  tCheckSubItemList* GetCurrLines() { return &FCurrLines; }
  TCheckItemList* GetAwardsPenalties() { return &FAwardsPenalties; }
  // The payments made on the receipt (held, not owned: they are lines of their sessions).
  TPayLineItems* GetPayLines();
  TCheckCurrLine* GetCurrLine(int32_t index) const;
  TCheckCurrLine* FindCurrLine(TReferentItem* currency, const std::string& ownerText) const;
  // With an empty owner text also the calculation line ("Check calc");
  // adds a new line for a given currency when none is found.
  TCheckCurrLine* GetOrAddCurrLine(TReferentItem* currency, const std::string& ownerText, bool activate);
  // The line GetOrAddCurrLine found by the calculation text.
  TCheckCurrLine* GetCalcLine() const { return FCalcLine; }
  TMoney GetOriginalSum(TReferentItem* currency) const;

  // ---- tests and sums for the calculator
  bool IsPayless();
  bool IsEditable() override;
  bool UsesLastPayRounding() const;
  TMoney GetRoundAdditionSum() const;
  TMoney GetPayAsDiscountSum(TCurrency* currency) const;
  TMoney GetSumForMaxPercent(TCurrency* currency) override;
  TMoney GetAmountInCurrency(TCurrency* currency);
  TMoney GetAmountInCurrency(TCurrency* currency, bool& complete);
  TMoney GetAmountInCurrency(TCurrency* currency, bool& complete, TMoney& currencyAmount, TMoney& basicAmount);
  // Every binding of every currency line, in order.
  void ForEachBinding(const std::function<void(tPayBinding*)>& visit) const;

  // ---- scripts and plug-ins
  TMoney GetAmountInCurrencyIntf(TReferentItem* currency) override;
  int32_t GetCurrLineCount() override { return FCurrLines.GetCount(); }
  ICheckItem* FindCurrLineIntf(TReferentItem* currency, const std::string& ownerText) override;
  ICheckItem* GetCurrLineIntf(int32_t index) override;
  ICheckItemList* GetPayLinesIntf() override;

  // ---- storage and attachment
  void AttachToOwner(TObject* owner) override;
  void LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) override;
  void SaveChildren(const std::string& prefix, int64_t key, bool flag) override;

  // The translated calculation-line text (made once).
  static const std::string& CheckCalcText();
  // Forgets the translated text (the program's end).
  static void ReleaseCheckCalcText();

  // How pay and currency lines hold the receipt.
  IPayLineReceipt* GetReceiptLink() { return this; }
  TCheckItem* GetReceiptItem() override { return this; }
  TRate GetReceiptBasicRate() override { return BasicRate; }
  uint8_t GetReceiptSeat() override { return Seat; }
  bool HasReceiptPrintError() override { return GetPrintError(); }
  int32_t GetReceiptDrawer() override { return iDrawer; }
  int32_t GetReceiptCloseStation() override { return iCloseStation; }
  int32_t GetReceiptShift() override { return iShift; }
  TPayLineItems* GetReceiptPayLines() override { return GetPayLines(); }
  int32_t GetReceiptCurrLineCount() override { return FCurrLines.GetCount(); }
  TCheckCurrLine* GetReceiptCurrLine(int32_t index) override { return GetCurrLine(index); }
  void GetSumsAtRate(TRate rate, TMoney& original, TMoney& basic) override { SumsAtRate(rate, original, basic); }
  // Receipts here correct no currency's bound sum fiscally.
  bool GetFiscallyCorrectedBoundSum(TCheckCurrLine*, TMoney&) override { return false; }
  TMoney GetDishPayableSum(TDish* dish, TCheckCurrLine* line) override;
  bool IsReceiptDeleted() override { return FDeleted; }
  bool IsPrepayOrTareReceipt() override { return IsPrepayReceipt || IsTareReceipt; }
  // What the currency lines at that rate hold in their own and the basic
  // currency, less the change given for other rates.
  void SumsAtRate(TRate rate, TMoney& original, TMoney& basic);

 private:
  void SetStored(TMoney& field, TMoney value) {
    if (GetTotalFixed()) field = value;
  }
  TMoney SumLines(TMoney (*pick)(TCheckCurrLine*)) const;
  TMoney SumBindingsOf(int64_t (*pick)(tPayBinding*)) const;
  bool ExcludedFromEarnings(tPayBinding* b) const;
  // The basic currency of the receipt's order (nil outside one: no rounding).
  TCurrency* SessionBasicCurrency() const;
  std::string GetExtFiscIDProp() const { return GetExtFiscID(); }
  TMoney GetBasicSumProp() { return GetBasicSum(); }
  TMoney GetNationalSumProp() { return GetNationalSum(); }
  TMoney GetFiscalSumProp() { return GetFiscalSum(); }
  TMoney GetPayFiscalSumProp() { return GetPayFiscalSum(); }
  TMoney GetToPaySumProp() { return GetToPaySum(); }
  TMoney GetBindedSumProp() { return GetBindedSum(); }
  TMoney GetPRListSumProp() { return GetPRListSum(); }
  TMoney GetDishPriceListSumProp() { return GetDishPriceListSum(); }
  TMoney GetChargePriceListSumProp() { return GetChargePriceListSum(); }
  TMoney GetPrepaySumProp() { return GetPrepaySum(); }
  TQuantity GetTotalDishQuantityProp() { return GetTotalDishQuantity(); }
  TMoney GetDiscountSumProp() { return GetDiscountSum(); }
  TMoney GetDistrMarkupSumProp() { return GetDistrMarkupSum(); }
  TMoney GetTaxSumProp() { return GetTaxSum(); }
  TMoney GetTaxSumAddedProp() { return GetTaxSumAdded(); }
  TMoney GetBonusSumProp() { return GetBonusSum(); }
  bool GetDeletedProp() const { return FDeleted; }
  bool GetPrintErrorProp() const { return GetPrintError(); }
  bool GetPrintOrDeleteErrorProp() const { return GetPrintOrDeleteError(); }
  bool GetIsIntentReceiptProp() const { return GetIsIntentReceipt(); }
  tCheckSubItemList* GetCurrLinesProp() { return &FCurrLines; }
  TCheckItemList* GetAwardsPenaltiesProp() { return &FAwardsPenalties; }
  QV_PROPERTIES {
    QV_PROP(Flags, Flags, Flags);
    QV_PROP(Deleted, GetDeletedProp, SetDeleted);
    QV_PROP(CloseDateTime, CloseDateTime, CloseDateTime);
    QV_PROP(BillDateTime, BillDateTime, BillDateTime);
    QV_PROP(StartDateTime, StartDateTime, StartDateTime);
    QV_PROP(DrawerDateTime, DrawerDateTime, DrawerDateTime);
    QV_PROP(BillPrinted, BillPrinted, BillPrinted);
    QV_PROP(iPrintStation, iPrintStation, iPrintStation);
    QV_PROP(iPrinter, iPrinter, iPrinter);
    QV_PROP(ExtFiscID, GetExtFiscIDProp, SetExtFiscID);
    QV_PROP(iCloseStation, iCloseStation, iCloseStation);
    QV_PROP(iShift, iShift, iShift);
    QV_PROP(iFiscShift, iFiscShift, iFiscShift);
    QV_PROP(iDrawer, iDrawer, iDrawer);
    QV_PROP(FiscDev, FiscDev, FiscDev);
    QV_PROP(PrintNumber, PrintNumber, PrintNumber);
    QV_PROP(DeletePrintNumber, DeletePrintNumber, DeletePrintNumber);
    QV_PROP(FiscDocNumber, FiscDocNumber, FiscDocNumber);
    QV_PROP(DeleteFiscDocNumber, DeleteFiscDocNumber, DeleteFiscDocNumber);
    QV_PROP(CheckNum, CheckNum, CheckNum);
    QV_PROP(ParentCheckNum, ParentCheckNum, ParentCheckNum);
    QV_PROP(GlobalFiscalID, GlobalFiscalID, GlobalFiscalID);
    QV_PROP(SplitCheckNums, SplitCheckNums, SplitCheckNums);
    QV_PROP(GuestCnt, GuestCnt, GuestCnt);
    QV_PROP(Seat, Seat, Seat);
    QV_PROP(BasicSum, GetBasicSumProp, SetBasicSum);
    QV_PROP(NationalSum, GetNationalSumProp, SetNationalSum);
    QV_PROP(FiscalSum, GetFiscalSumProp, SetFiscalSum);
    QV_PROP(PayFiscalSum, GetPayFiscalSumProp, SetPayFiscalSum);
    QV_PROP(ToPaySum, GetToPaySumProp, SetToPaySum);
    QV_PROP(BindedSum, GetBindedSumProp, SetBindedSum);
    QV_PROP(PRListSum, GetPRListSumProp, SetPRListSum);
    QV_PROP(DishPriceListSum, GetDishPriceListSumProp, SetDishPriceListSum);
    QV_PROP(ChargePriceListSum, GetChargePriceListSumProp, SetChargePriceListSum);
    QV_PROP(PrepaySum, GetPrepaySumProp, SetPrepaySum);
    QV_PROP(TotalDishQuantity, GetTotalDishQuantityProp, SetTotalDishQuantity);
    QV_PROP(DiscountSum, GetDiscountSumProp, SetDiscountSum);
    QV_PROP(DistrMarkupSum, GetDistrMarkupSumProp, SetDistrMarkupSum);
    QV_PROP(TaxSum, GetTaxSumProp, SetTaxSum);
    QV_PROP(TaxSumAdded, GetTaxSumAddedProp, SetTaxSumAdded);
    QV_PROP(BonusSum, GetBonusSumProp, SetBonusSum);
    QV_PROP_RO(SeatName, GetSeatName);
    QV_PROP_RO(Void, GetVoid);
    QV_PROP_RO(PrintError, GetPrintErrorProp);
    QV_PROP(BillError, BillError, BillError);
    QV_PROP(DeleteError, DeleteError, DeleteError);
    QV_PROP_RO(PrintOrDeleteError, GetPrintOrDeleteErrorProp);
    QV_PROP_RO(CurrLines, GetCurrLinesProp);
    QV_PROP_RO(AwardsPenalties, GetAwardsPenaltiesProp);
    QV_PROP(DeleteDateTime, DeleteDateTime, DeleteDateTime);
    QV_PROP(iDeleteManager, iDeleteManager, iDeleteManager);
    QV_PROP(PrintTry, PrintTry, PrintTry);
    QV_PROP(IsBill, IsBill, IsBill);
    QV_PROP(iVoid, iVoid, iVoid);
    QV_PROP(OpenVoidName, OpenVoidName, OpenVoidName);
    QV_PROP(BasicRate, BasicRate, BasicRate);
    QV_PROP(WasAllChangeToTip, WasAllChangeToTip, WasAllChangeToTip);
    QV_PROP(InvoiceUNI, InvoiceUNI, InvoiceUNI);
    QV_PROP(InvoicePrinted, InvoicePrinted, InvoicePrinted);
    QV_PROP(UndoTransactions, UndoTransactions, UndoTransactions);
    QV_PROP(CopiesPrinted, CopiesPrinted, CopiesPrinted);
    QV_PROP(iDrawerShift, iDrawerShift, iDrawerShift);
    QV_PROP(iBusinessPeriod, iBusinessPeriod, iBusinessPeriod);
    QV_PROP(IgnoreInRep, IgnoreInRep, IgnoreInRep);
    QV_PROP(IsPrepayReceipt, IsPrepayReceipt, IsPrepayReceipt);
    QV_PROP(IsDepositReceipt, IsDepositReceipt, IsDepositReceipt);
    QV_PROP(IsWithdrawalReceipt, IsWithdrawalReceipt, IsWithdrawalReceipt);
    QV_PROP(IsTareReceipt, IsTareReceipt, IsTareReceipt);
    QV_PROP(IntentReceiptType, IntentReceiptType, IntentReceiptType);
    QV_PROP(IntentReceiptStage, IntentReceiptStage, IntentReceiptStage);
    QV_PROP(DocIntentReceiptStage, DocIntentReceiptStage, DocIntentReceiptStage);
    QV_PROP(CorrectionReceiptType, CorrectionReceiptType, CorrectionReceiptType);
    QV_PROP_RO(IsIntentReceipt, GetIsIntentReceiptProp);
    QV_PROP(PrintWasStarted, PrintWasStarted, PrintWasStarted);
    QV_PROP(SQI, SQI, SQI);
    QV_PROP(IsLastBill, IsLastBill, IsLastBill);
    QV_PROP(ReceiptTaxType, ReceiptTaxType, ReceiptTaxType);
    QV_PROP(iEntityDetails, iEntityDetails, iEntityDetails);
    QV_PROP(FiscalizationType, FiscalizationType, FiscalizationType);
    QV_PROP(CorrCheckReturn, CorrCheckReturn, CorrCheckReturn);
    QV_PROP(CorrCheckCorrectionDate, CorrCheckCorrectionDate, CorrCheckCorrectionDate);
    QV_PROP(CorrCheckInjunction, CorrCheckInjunction, CorrCheckInjunction);
    QV_PROP(CorrCheckInjunctionNumber, CorrCheckInjunctionNumber, CorrCheckInjunctionNumber);
    QV_PROP(CorrCheckReceiptToCorrectFDno, CorrCheckReceiptToCorrectFDno, CorrCheckReceiptToCorrectFDno);
    QV_PROP(CorrCheckGuid, CorrCheckGuid, CorrCheckGuid);
    QV_PROP(CorrCheckShowInReports, CorrCheckShowInReports, CorrCheckShowInReports);
    QV_PROP(PlovisCorrectionXML, PlovisCorrectionXML, PlovisCorrectionXML);
    QV_PROP(SplitInfoXML, SplitInfoXML, SplitInfoXML);
    QV_PROP(CorrectionNum, CorrectionNum, CorrectionNum);
  }
  bool FDeleted = false;
  std::string FExtFiscID;
  TMoney FBasicSum{0}, FNationalSum{0}, FFiscalSum{0}, FPayFiscalSum{0}, FToPaySum{0}, FBindedSum{0}, FPRListSum{0},
      FDishPriceListSum{0}, FChargePriceListSum{0}, FPrepaySum{0}, FDiscountSum{0}, FDistrMarkupSum{0}, FTaxSum{0},
      FTaxSumAdded{0}, FBonusSum{0};
  TQuantity FTotalDishQuantity{0};
  tCheckSubItemList FCurrLines{this};
  TCheckItemList FAwardsPenalties;
  std::unique_ptr<TPayLineItems> FPayLines;
  TCheckCurrLine* FCalcLine = nullptr;
};

// Registers the classes by name (stored orders name them).
void InitReceiptClasses();

}  // namespace qv
