#pragma once
// The small references the cash stations use around a sale: serving courses
// (KURSES, 9), service checks, the kitchen and bar tickets of a service
// scheme (SERVICECHECKS, 49), order voids (ORDERVOIDS, 90), deposit and
// collection reasons (DEPOSITCOLLECTREASONS, 146), card-reader algorithms
// (MCRALGORITHMS, 98) and input device types (INPDEVTYPES, 99), employee
// groups (EMPLOYEEGROUPS, 131, with their members, 132), colour mappings and
// schemes (134, 133), script types and scripts (148, 143), warehouse
// connections (DEPOTRACONFIGS, 169) and table attributes (TABLEATTRIBUTES,
// 171). Algorithms and scripts are only stored here: the script host
// compiles and runs them.
#include <cstdint>
#include <string>

#include "base/collections/exttypes.h"
#include "base/object/classes.h"
#include "catalogue/catitems.h"
#include "refs/items/nameditems.h"
#include "refs/items/priority.h"
#include "refs/values/qv7types.h"

namespace qv {

// ---- courses -------------------------------------------------------------------------------

QV_ENUM(TKursFlag, kfManually, kfAllowTimes, kfDraft, kfInputName, kfDelayCooking)
QV_SET_NAME(TKursFlags, TKursFlag)

// A serving course; a menu item of a manual or draft course is not activated.
class TKurs : public TCatNamedClassifierItem {
  QV_CLASS(TKurs, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int16_t FRightLvl = 0, FSortNum = 0, FMinutesToNext = 0;
  tIntTime FTimeShift;
  TKursFlags FFlags;
  std::string GetFormat() const { return FFormat; }
  void SetFormat(std::string v);
  bool GetManually() const { return FFlags.Contains(kfManually); }
  // On: refused (5067) while active menu items are served in the course.
  // Off: the course no longer delays cooking and has no time shift.
  void SetManually(bool v);
  bool GetDraft() const { return FFlags.Contains(kfDraft); }
  // On: refused (5067) like Manually.
  void SetDraft(bool v);
  bool GetAllowTimes() const { return FFlags.Contains(kfAllowTimes); }
  void SetAllowTimes(bool v) { SetIndexedFlag(FFlags, kfAllowTimes, v); }
  bool GetInputName() const { return FFlags.Contains(kfInputName); }
  void SetInputName(bool v) { SetIndexedFlag(FFlags, kfInputName, v); }
  bool GetDelayCooking() const { return FFlags.Contains(kfDelayCooking); }
  void SetDelayCooking(bool v) { SetIndexedFlag(FFlags, kfDelayCooking, v); }

 private:
  std::string FFormat;
  void CheckNoActiveMenuItems(const char* flag);
  QV_PROPERTIES {
    QV_FIELD(RightLvl);
    QV_FIELD(SortNum);
    QV_FIELD(MinutesToNext);
    QV_PROP(Format, GetFormat, SetFormat);
    QV_FIELD(TimeShift);
    QV_FIELD(Flags);
    QV_PROP(Manually, GetManually, SetManually).Stored(false);
    QV_PROP(AllowTimes, GetAllowTimes, SetAllowTimes).Stored(false);
    QV_PROP(Draft, GetDraft, SetDraft).Stored(false);
    QV_PROP(InputName, GetInputName, SetInputName).Stored(false);
    QV_PROP(DelayCooking, GetDelayCooking, SetDelayCooking).Stored(false);
  }
};
// Courses in their serving order (SortNum).
class TKurses : public TPriorityCollection {
  QV_CLASS(TKurses, TPriorityCollection)
 public:
  TKurses() = default;
  std::string PriorityProperty() const override { return "SortNum"; }
};

// ---- service checks --------------------------------------------------------------------------

QV_ENUM(TServiceCheckFlag, scPackBeforePrint, scSortByCodes, scSortByGroup, scReserved, scQuantityWarning,
        scCommon4Classif)
QV_SET_NAME(TServiceCheckFlags, TServiceCheckFlag)

// A kitchen or bar ticket of a service scheme: which categories of dishes it
// prints, on which device and with which layouts.
class TServiceCheck : public TCatCustomNamedItem {
  QV_CLASS(TServiceCheck, TCatCustomNamedItem)
 public:
  explicit TServiceCheck(int32_t ident = 0) : TCatCustomNamedItem(ident) {}
  int32_t GetParentRefNo() const override { return 48; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToServiceScheme))

 public:
  int32_t FOrderNum = 0;
  int32_t GetGroupSifr() const { return FGroupSifr; }
  // Another classification on a live check empties PrintGroups.
  void SetGroupSifr(int32_t v);
  TLongSet256* GetPrintGroups() const { return const_cast<TLongSet256*>(&FPrintGroups); }
  void SetPrintGroups(TLongSet256* v);
  TLinkToPrinterDevice4ServChck GetPrinter() const { return FPrinter; }
  // A printer excludes the XML output.
  void SetPrinter(TLinkToPrinterDevice4ServChck v);
  TLinkToPrinterDevice4ServChck FReservPrinter;
  TLinkToPrinterDevice4ServChck GetXMLPrinter() const { return FXMLPrinter; }
  // The XML output excludes the printer and the reserve printer.
  void SetXMLPrinter(TLinkToPrinterDevice4ServChck v);
  int32_t FMaket = 0, FRemindMaket = 0, FVoidMaket = 0, FWeightMaket = 0, FTransferMaket = 0;
  tSCBothPrintType FBothPrintType = scRemindMaket;
  TServiceCheckFlags FFlags;
  bool GetFlag(TServiceCheckFlag f) const { return FFlags.Contains(f); }
  void SetFlag(TServiceCheckFlag f, bool v) { SetIndexedFlag(FFlags, f, v); }
  // Active by status and with at least one active output device.
  bool IsActive() override;
  // 518 without an existing ticket layout.
  void ValidateActivation() override;

 private:
  int32_t FGroupSifr = 0;
  TLongSet256 FPrintGroups;
  TLinkToPrinterDevice4ServChck FPrinter, FXMLPrinter;
  bool GetPackBeforePrint() const { return GetFlag(scPackBeforePrint); }
  void SetPackBeforePrint(bool v) { SetFlag(scPackBeforePrint, v); }
  bool GetSortByCodes() const { return GetFlag(scSortByCodes); }
  void SetSortByCodes(bool v) { SetFlag(scSortByCodes, v); }
  bool GetSortByGroup() const { return GetFlag(scSortByGroup); }
  void SetSortByGroup(bool v) { SetFlag(scSortByGroup, v); }
  bool GetCommon4Classif() const { return GetFlag(scCommon4Classif); }
  void SetCommon4Classif(bool v) { SetFlag(scCommon4Classif, v); }
  QV_PROPERTIES {
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_CAT_LINK_PROP((Parent, TLinkToServiceScheme));
    QV_FIELD(OrderNum);
    QV_PROP(GroupSifr, GetGroupSifr, SetGroupSifr);
    QV_PROP(PrintGroups, GetPrintGroups, SetPrintGroups);
    QV_PROP(Printer, GetPrinter, SetPrinter);
    QV_FIELD(ReservPrinter);
    QV_PROP(XMLPrinter, GetXMLPrinter, SetXMLPrinter);
    QV_FIELD(Maket);
    QV_FIELD(RemindMaket);
    QV_FIELD(VoidMaket);
    QV_FIELD(WeightMaket);
    QV_FIELD(TransferMaket);
    QV_FIELD(BothPrintType);
    QV_FIELD(Flags);
    QV_PROP(PackBeforePrint, GetPackBeforePrint, SetPackBeforePrint).Stored(false);
    QV_PROP(SortByCodes, GetSortByCodes, SetSortByCodes).Stored(false);
    QV_PROP(SortByGroup, GetSortByGroup, SetSortByGroup).Stored(false);
    QV_PROP(Common4Classif, GetCommon4Classif, SetCommon4Classif).Stored(false);
  }
};
// Service checks in their order (OrderNum) within their scheme.
class TServiceChecks : public TPriorityCollection {
  QV_CLASS(TServiceChecks, TPriorityCollection)
 public:
  TServiceChecks() = default;
  std::string ItemParentFieldName() const override { return "Parent"; }
  std::string PriorityProperty() const override { return "OrderNum"; }
};
// 5093 when a service check prints the category (a classification group
// with a non-zero number) through its classification; kind is the
// category's class caption.
void CheckNoServiceCheckPrints(TReferentItem* category, const std::string& kind);

// ---- order voids ------------------------------------------------------------------------------

QV_ENUM(TOrderVoidFlag, ovfWriteOffOnStore, ovfImplOnCheckVoid, ovfImplOnCheckUndo, ovfInputName, ovfImplOnDishVoid,
        ovfImplOnComboComp, ovfNeedServPrint)
QV_SET_NAME(TOrderVoidFlags, TOrderVoidFlag)

// A reason for voiding dishes or orders; a new one asks for a service print.
class TOrderVoid : public TCatVisualNamedItem {
  QV_CLASS(TOrderVoid, TCatVisualNamedItem)
 public:
  explicit TOrderVoid(int32_t ident = 0) : TCatVisualNamedItem(ident) {}
  int16_t FRightLvl = 0;
  TLinkToInterfaceDevice FMInterface;
  std::string GetFormat() const { return FFormat; }
  void SetFormat(std::string v);
  TOrderVoidFlags FFlags = TOrderVoidFlags::FromBits(1u << ovfNeedServPrint);
  bool GetFlag(TOrderVoidFlag f) const { return FFlags.Contains(f); }
  void SetFlag(TOrderVoidFlag f, bool v) { SetIndexedFlag(FFlags, f, v); }
  bool FImplOnUnprintedDish = false, FImplOnPrintedDish = false, FImplOnDishReturn = false,
       FImplOnAddDishInStopList = false, FImplOnBillCancel = false;

 private:
  std::string FFormat;
  int32_t GetExtCodeProp() const { return GetExtCode(); }
  void SetExtCodeProp(int32_t v) { SetExtCode(v); }
#define QV_VOID_FLAG(Name)                                    \
  bool Get##Name() const { return GetFlag(ovf##Name); }       \
  void Set##Name(bool v) { SetFlag(ovf##Name, v); }
  QV_VOID_FLAG(WriteOffOnStore)
  QV_VOID_FLAG(ImplOnCheckVoid)
  QV_VOID_FLAG(ImplOnCheckUndo)
  QV_VOID_FLAG(InputName)
  QV_VOID_FLAG(ImplOnDishVoid)
  QV_VOID_FLAG(ImplOnComboComp)
  QV_VOID_FLAG(NeedServPrint)
#undef QV_VOID_FLAG
  QV_PROPERTIES {
    QV_PROP(ExtCode, GetExtCodeProp, SetExtCodeProp);
    QV_FIELD(RightLvl);
    QV_FIELD(MInterface);
    QV_PROP(Format, GetFormat, SetFormat);
    QV_FIELD(Flags);
    QV_PROP(WriteOffOnStore, GetWriteOffOnStore, SetWriteOffOnStore).Stored(false);
    QV_PROP(ImplOnCheckVoid, GetImplOnCheckVoid, SetImplOnCheckVoid).Stored(false);
    QV_PROP(ImplOnCheckUndo, GetImplOnCheckUndo, SetImplOnCheckUndo).Stored(false);
    QV_PROP(InputName, GetInputName, SetInputName).Stored(false);
    QV_PROP(ImplOnDishVoid, GetImplOnDishVoid, SetImplOnDishVoid).Stored(false);
    QV_PROP(ImplOnComboComp, GetImplOnComboComp, SetImplOnComboComp).Stored(false);
    QV_PROP(NeedServPrint, GetNeedServPrint, SetNeedServPrint).Stored(false);
    QV_FIELD(ImplOnUnprintedDish);
    QV_FIELD(ImplOnPrintedDish);
    QV_FIELD(ImplOnDishReturn);
    QV_FIELD(ImplOnAddDishInStopList);
    QV_FIELD(ImplOnBillCancel);
  }
};
QV_CAT_COLLECTION(TOrderVoids, TReferentCollection)

// ---- deposit and collection reasons -------------------------------------------------------------

QV_ENUM(TDepositCollectReasonFlag, dcrInputName, dcrReserved1, dcrReserved2, dcrReserved3, dcrPrepay,
        dcrTransmitSpent, dcrRequiresEmployee, dcrWhenOpeningDrawer)
QV_SET_NAME(TDepositCollectReasonFlags, TDepositCollectReasonFlag)

// A reason for a cash-in, cash-out, card deposit or withdrawal: the
// operations it is offered for (fiscally or not) and the markups it charges.
class TDepositCollectReason : public TCatVisualNamedItem {
  QV_CLASS(TDepositCollectReason, TCatVisualNamedItem)
 public:
  explicit TDepositCollectReason(int32_t ident = 0) : TCatVisualNamedItem(ident) {}
  int16_t FRightLvl = 0;
  TDepositCollectReasonFlags FFlags = TDepositCollectReasonFlags::FromBits(1u << dcrTransmitSpent);
  bool GetFlag(TDepositCollectReasonFlag f) const { return FFlags.Contains(f); }
  void SetFlag(TDepositCollectReasonFlag f, bool v) { SetIndexedFlag(FFlags, f, v); }
  bool GetPrepay() const { return GetFlag(dcrPrepay); }
  // Off: no currency for the use of the advance.
  void SetPrepay(bool v);
  TNoYesFiscal FCashIn = nyfNo, FCashOut = nyfNo, FCardDeposit = nyfNo, FCardWithdrawal = nyfNo;
  std::string GetFormat() const { return FFormat; }
  void SetFormat(std::string v);
  uint8_t FTransactionCode = 0;
  TLinkToUndistributedMarkup GetUndistrMarkup() const { return FUndistrMarkup; }
  // Another markup on a live reason resets TransactionCode.
  void SetUndistrMarkup(TLinkToUndistributedMarkup v);
  TLinkToUndistributedMarkup FUndistrMarkup, FLateDeleteMarkup;
  TLinkToCOT FCOT;
  TLinkToCurrency FUseOfAdvanceCurrency;
  TLinkToFinanceAccount FFinanceAccount;
  TLinkToFinanceCashFlowDetail FFinanceCashFlowDetail;
  // Some operation is served fiscally.
  bool IsFiscal() const;
  // 5112, 5115.
  void ValidateActivation() override;
  // An active fiscal reason charges no unfiscal markup (5114).
  void Validate() override;
  // Going inactive runs the deactivation checks only: the preset
  // protection refuses deletion, not deactivation.
  void StatusChanging(TRecordStatus& status) override;

 private:
  std::string FFormat;
#define QV_DCR_FLAG(Name)                                  \
  bool Get##Name() const { return GetFlag(dcr##Name); }    \
  void Set##Name(bool v) { SetFlag(dcr##Name, v); }
  QV_DCR_FLAG(InputName)
  QV_DCR_FLAG(TransmitSpent)
  QV_DCR_FLAG(RequiresEmployee)
  QV_DCR_FLAG(WhenOpeningDrawer)
#undef QV_DCR_FLAG
  QV_PROPERTIES {
    QV_FIELD(RightLvl);
    QV_FIELD(Flags);
    QV_PROP(InputName, GetInputName, SetInputName).Stored(false);
    QV_PROP(Prepay, GetPrepay, SetPrepay).Stored(false);
    QV_PROP(TransmitSpent, GetTransmitSpent, SetTransmitSpent).Stored(false);
    QV_PROP(RequiresEmployee, GetRequiresEmployee, SetRequiresEmployee).Stored(false);
    QV_PROP(WhenOpeningDrawer, GetWhenOpeningDrawer, SetWhenOpeningDrawer).Stored(false);
    QV_FIELD(CashIn);
    QV_FIELD(CashOut);
    QV_FIELD(CardDeposit);
    QV_FIELD(CardWithdrawal);
    QV_PROP(Format, GetFormat, SetFormat);
    QV_FIELD(TransactionCode);
    QV_PROP(UndistrMarkup, GetUndistrMarkup, SetUndistrMarkup);
    QV_FIELD(LateDeleteMarkup);
    QV_FIELD(COT);
    QV_FIELD(UseOfAdvanceCurrency);
    QV_FIELD(FinanceAccount);
    QV_FIELD(FinanceCashFlowDetail);
  }
};

// ---- card-reader algorithms and input device types ------------------------------------------------

QV_ENUM(TMcrAlgorithmFlag, mfFillEditByPArameter)
QV_SET_NAME(TMcrAlgorithmFlags, TMcrAlgorithmFlag)

// How the input of a card reader or scanner is recognised and to which
// object it leads.
class TMcrAlgorithm : public TCatCustomNamedItem {
  QV_CLASS(TMcrAlgorithm, TCatCustomNamedItem)
 public:
  explicit TMcrAlgorithm(int32_t ident = 0) : TCatCustomNamedItem(ident) {}
  TMcrObjectType GetObjType() const { return FObjType; }
  // On a live algorithm: refused (593) while ObjID names an existing object
  // of the old kind; otherwise the object is dropped, and a script header
  // starts with an empty script.
  void SetObjType(TMcrObjectType v);
  int32_t GetObjID() const { return FObjID; }
  void SetObjID(int32_t v);
  TMcrType GetAlgType() const { return FAlgType; }
  // A recognition other than a script leads a script header to a currency.
  void SetAlgType(TMcrType v);
  int32_t FParseInterface = 0;
  TStringList* GetMcrScrpt() const { return const_cast<TStringList*>(&FMcrScrpt); }
  void SetMcrScrpt(TStringList* v);
  TLongSet256* GetMcrDevTypes() const { return const_cast<TLongSet256*>(&FMcrDevTypes); }
  void SetMcrDevTypes(TLongSet256* v);
  std::string GetPrefix() const { return FPrefix; }
  void SetPrefix(std::string v);
  std::string GetDLLName() const { return FDLLName; }
  void SetDLLName(std::string v);
  std::string GetMCRMask() const { return FMCRMask; }
  void SetMCRMask(std::string v);
  TMcrAlgorithmFlags FFlags;
  bool GetFillEdit() const { return FFlags.Contains(mfFillEditByPArameter); }
  void SetFillEdit(bool v) { SetIndexedFlag(FFlags, mfFillEditByPArameter, v); }
  int32_t FLinkedScript = 0;
  TLookUpTableMode FLookUpTableMode = ltmNone;
  int32_t FMCRDeviceIdent = 0;
  bool FonlyLonely = false;
  // The table in which ObjID of a kind is looked up (0: none).
  static int32_t ObjectTableOf(TMcrObjectType kind);
  // Order 0: (ObjType, ObjID, ident).
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;
  // A copy starts as a draft.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;

 private:
  TMcrObjectType FObjType = mtCurrency;
  int32_t FObjID = 0;
  TMcrType FAlgType = mcrScript70;
  // Changes the kind and object, re-filed in the order of objects.
  void SetObject(TMcrObjectType kind, int32_t objId);
  TStringList FMcrScrpt;
  TLongSet256 FMcrDevTypes;
  std::string FPrefix, FDLLName, FMCRMask;
  QV_PROPERTIES {
    QV_PROP(Code, GetCodeProp, SetCodeProp);
    QV_PROP_RO(MainParentIdent, GetMainParentIdentProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset);
    QV_PROP(DefName, GetNameProp, SetNameProp);
    QV_PROP(AltDefName, GetAltNameProp, SetAltNameProp);
    QV_PROP(ObjType, GetObjType, SetObjType);
    QV_PROP(ObjID, GetObjID, SetObjID);
    QV_PROP(AlgType, GetAlgType, SetAlgType);
    QV_FIELD(ParseInterface);
    QV_PROP(McrScrpt, GetMcrScrpt, SetMcrScrpt);
    QV_PROP(McrDevTypes, GetMcrDevTypes, SetMcrDevTypes);
    QV_PROP(Prefix, GetPrefix, SetPrefix);
    QV_PROP(DLLName, GetDLLName, SetDLLName);
    QV_PROP(MCRMask, GetMCRMask, SetMCRMask);
    QV_FIELD(Flags);
    QV_PROP(FillEdit, GetFillEdit, SetFillEdit).Stored(false);
    QV_FIELD(LinkedScript);
    QV_FIELD(LookUpTableMode);
    QV_FIELD(MCRDeviceIdent);
    QV_FIELD(onlyLonely);
  }
};
QV_CAT_COLLECTION(TMcrAlgorithms, TReferentCollection)
// The algorithm of an object: the first in the order (ObjType, ObjID, ident)
// of the kind and object, with activeOnly the first active one from there;
// nil when none is of that kind and object.
TMcrAlgorithm* FindMcrAlgorithm(TMcrObjectType kind, int32_t objId, bool activeOnly);

class TInpDevType : public TCatNameOnlyItem {
  QV_CLASS(TInpDevType, TCatNameOnlyItem)
 public:
  using TCatNameOnlyItem::TCatNameOnlyItem;
  int32_t FDeviceSignal = 0, FModuleClass = 0;
  std::string GetDeviceSignalConst() const { return FDeviceSignalConst; }
  void SetDeviceSignalConst(std::string v);

 private:
  std::string FDeviceSignalConst;
  QV_PROPERTIES {
    QV_FIELD(DeviceSignal);
    QV_FIELD(ModuleClass);
    QV_PROP(DeviceSignalConst, GetDeviceSignalConst, SetDeviceSignalConst);
  }
};
QV_CAT_COLLECTION(TInpDevTypes, TReferentCollection)

// ---- employee groups ------------------------------------------------------------------------------

class TEmployeeGroup : public TCatNamedClassifierItem {
  QV_CLASS(TEmployeeGroup, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  // One of the group's member rows names the employee.
  bool HasEmployee(int32_t employee);

 private:
  QV_PROPERTIES { QV_PROP(EditRight, EditRight, EditRight); }
};

class TEmployeeGroupDetail : public TCatCustomNamedItem {
  QV_CLASS(TEmployeeGroupDetail, TCatCustomNamedItem)
 public:
  using TCatCustomNamedItem::TCatCustomNamedItem;
  int32_t GetParentRefNo() const override { return 131; }
  QV_CAT_LINK_ACCESSORS((EmployeeGroup, TLinkToEmployeeGroup))

 public:
  TLinkToEmployee FEmployee;
  // Editing a member row asks for the rights of its group too.
  void CheckCanEdit(int32_t editKind) override;

 private:
  QV_PROPERTIES {
    QV_FIELD(Employee);
    QV_CAT_LINK_PROP((EmployeeGroup, TLinkToEmployeeGroup));
  }
};

// ---- colour mappings and schemes ------------------------------------------------------------------

QV_NAMED_INT(TColorMapping)

class TQV7ColorMapping : public TCatCustomNamedItem {
  QV_CLASS(TQV7ColorMapping, TCatCustomNamedItem)
 public:
  using TCatCustomNamedItem::TCatCustomNamedItem;
  int32_t GetParentRefNo() const override { return 134; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToColorMapping))

 private:
  QV_PROPERTIES {
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_CAT_LINK_PROP((Parent, TLinkToColorMapping));
  }
};

// The colour a scheme gives one colour mapping (the entry's ident).
class TQV7ColorSchemeDetail : public TIntegerID {
  QV_CLASS(TQV7ColorSchemeDetail, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FMappedValue = 0;

 private:
  QV_PROPERTIES { QV_FIELD(MappedValue); }
};
QV_CAT_DETAIL_ROWS(TQV7ColorSchemeDetails, TQV7ColorSchemeDetail, 0, 4, "COLORSCHEME", "COLORMAPPING")

class TQV7ColorScheme : public TCatNamedClassifierItem {
  QV_CLASS(TQV7ColorScheme, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  class Meta : public TCatNamedClassifierItem::Meta {
   public:
    // One colour per colour mapping that has leaf items; it reads 0 and
    // takes no value: the colours are kept in Details.
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  TGraphicStyleType FGraphStyle = st3d;
  TQV7ColorSchemeDetails* GetDetails() const { return const_cast<TQV7ColorSchemeDetails*>(&FDetails); }
  void SetDetails(TQV7ColorSchemeDetails* v);
  TColorMapping GetMappedColor(int32_t) const { return TColorMapping(0); }
  void SetMappedColor(int32_t, TColorMapping) {}

 private:
  TQV7ColorSchemeDetails FDetails;
  QV_PROPERTIES {
    QV_FIELD(GraphStyle);
    QV_PROP(Details, GetDetails, SetDetails);
  }
};
class TQV7ColorSchemes : public TReferentCollection {
  QV_CLASS(TQV7ColorSchemes, TReferentCollection)
 public:
  TQV7ColorSchemes() = default;
  std::string GetFieldName(const std::string& name) override;
};

// ---- script types and scripts ---------------------------------------------------------------------

class TQV7PasScriptType : public TCatCustomNamedItem {
  QV_CLASS(TQV7PasScriptType, TCatCustomNamedItem)
 public:
  using TCatCustomNamedItem::TCatCustomNamedItem;
  int32_t GetParentRefNo() const override { return 148; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToPasScriptType))

 private:
  QV_PROPERTIES {
    QV_PROP(Code, GetCodeProp, SetCodeProp);
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_CAT_LINK_PROP((Parent, TLinkToPasScriptType));
    QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset);
  }
};

// A script of a script type; stored here, compiled and run by the script host.
class TQV7PasScript : public TCatNamedClassifierItem {
  QV_CLASS(TQV7PasScript, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 148; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToPasScriptType))

 public:
  TStringList* GetSomeScript() const { return const_cast<TStringList*>(&FSomeScript); }
  void SetSomeScript(TStringList* v);
  // Under the type of the card processing of other systems only one script
  // is active (4107).
  void ValidateActivation() override;

 private:
  TStringList FSomeScript;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToPasScriptType));
    QV_PROP(SomeScript, GetSomeScript, SetSomeScript);
  }
};

// ---- warehouse connections and table attributes -----------------------------------------------------

// The connection to the warehouse product. The password is stored, since
// the link logs in with it, but no listing, export or log shows it.
class TDepotraConfig : public TCatNamedClassifierItem {
  QV_CLASS(TDepotraConfig, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  std::string GetDepotraServ() const { return FDepotraServ; }
  void SetDepotraServ(std::string v);
  std::string GetDepotraUser() const { return FDepotraUser; }
  void SetDepotraUser(std::string v);
  std::string GetDepotraPass() const { return FDepotraPass; }
  void SetDepotraPass(std::string v);
  TDepotraVersion FDepotraVersion = dtrv4;
  std::string GetDepotraHost() const { return FDepotraHost; }
  // Host and port of a live configuration rewrite DepotraServ as host:port.
  void SetDepotraHost(std::string v);
  uint16_t GetDepotraTcpPort() const { return FDepotraTcpPort; }
  void SetDepotraTcpPort(uint16_t v);
  THTTPPort FDepotraHttpPort;
  bool IsHiddenProp(const std::string& name) override;

 private:
  std::string FDepotraServ, FDepotraUser, FDepotraPass, FDepotraHost;
  uint16_t FDepotraTcpPort = 0;
  void ComposeServ();
  QV_PROPERTIES {
    QV_PROP(DepotraServ, GetDepotraServ, SetDepotraServ);
    QV_PROP(DepotraUser, GetDepotraUser, SetDepotraUser);
    QV_PROP(DepotraPass, GetDepotraPass, SetDepotraPass);
    QV_FIELD(DepotraVersion);
    QV_PROP(DepotraHost, GetDepotraHost, SetDepotraHost);
    QV_PROP(DepotraTcpPort, GetDepotraTcpPort, SetDepotraTcpPort);
    QV_FIELD(DepotraHttpPort);
  }
};
QV_CAT_COLLECTION(TDepotraConfigs, TReferentCollection)

class TTableAttribute : public TCatNamedClassifierItem {
  QV_CLASS(TTableAttribute, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  TLinkToImageNode FAttribImageOff, FAttribImageOn;

 private:
  QV_PROPERTIES {
    QV_FIELD(AttribImageOff);
    QV_FIELD(AttribImageOn);
  }
};
QV_CAT_COLLECTION(TTableAttributes, TReferentCollection)

// The secret properties of the family; called by the catalogue's start.
void InitSaleRefs();

}  // namespace qv
