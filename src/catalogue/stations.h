#pragma once
// Stations (CASHES, 71), cash groups (CASHGROUPS, 94), their device
// configuration lists (side tables CASHCONFIG and CASHPARAMS), devices
// (DEVICES, 70), printer purposes (PRINTERPURPOSES, 138) and the printer
// assignments of stations and restaurants (child table PRINTERASSIGNS).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/collections/exttypes.h"
#include "catalogue/cashconffields.h"
#include "catalogue/catitems.h"
#include "refs/model/refprops.h"
#include "db/sqlrefs/cashconfintf.h"

namespace qv {

QV_SET_NAME(TDeviceTypes, TDeviceType)
QV_SET_NAME(TSyncStatesFlags, TSyncStatesFlag)
QV_ENUM(TDeviceFlag, dflDrawerLogAll, dflDrawerConfReg, dflIntfOrderXML, dfFiscalTest)
QV_SET_NAME(TDeviceFlags, TDeviceFlag)
QV_ENUM(TPrinterPurposeFlag, ppfRestOnly, ppfLogger)
// The device of a printer purpose, as a reference property of stations and
// restaurants (one per purpose).
QV_NAMED_INT(TPrinterAssignProp)
// A device's interface library for a restaurant, as a reference property.
QV_NAMED_INT(TInterfaceDLLProp)
QV_SET_NAME(TPrinterPurposeFlags, TPrinterPurposeFlag)

// The device types a printer purpose (and a layout scheme detail) may name:
// dtPrinter, dtCardVal, dtPager, dtCustomer.
constexpr uint32_t kPrintingDeviceTypes = 0x01A1;
// The purpose every station resolves to the same device, and that device.
constexpr int32_t kFixedPurpose = 7;

// The reference property an owner of printer assignments (a station, a
// restaurant) shows per printer purpose: read and written through the
// class's GetPurposePrinter / SetPurposePrinter, offered for the active
// purposes but 6 and 7.
bool OffersPrinterPurpose(TClass, TReferentItem* purpose);
template <class T>
TRefPropType PrinterAssignPropType() {
  TRefPropType k;
  k.LinkedCollection = 138;
  k.PropType = TypeInfo<TPrinterAssignProp>();
  k.Getter = GetterOf<T, &T::GetPurposePrinter>();
  k.Setter = SetterOf<T, &T::SetPurposePrinter>();
  k.ItemFilter = &OffersPrinterPurpose;
  return k;
}
constexpr int32_t kFixedPurposeDevice = 107;
// Module classes a station's configuration needs by its kind.
constexpr int32_t kModClassVideo = 1100;
constexpr int32_t kModClassCapture = 1101;

// ---- the device configuration list ------------------------------------------------

class TCashParamValue : public TIntegerID {
  QV_CLASS(TCashParamValue, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FValInt = 0;
  std::string FValStr;
  std::string FValBlb;

 private:
  QV_PROPERTIES {
    QV_FIELD(ValInt);
    QV_FIELD(ValStr);
    QV_FIELD(ValBlb);
  }
};

class TCashParamList : public TSortCollection {
  QV_CLASS(TCashParamList, TSortCollection)
 public:
  TCashParamList();
  // The value of parameter number; nil when there is none.
  TCashParamValue* FindParamValue(int32_t number);
};

// The text that says a parameter's value is its blob.
extern const char* const kBlobParamMarker;  // "\x01** BLOB **"

// A device configuration line of a station or cash group. The start-up's
// plain device lines (devices/stationdevs.h) are another type of the same
// name, linked into the same program: this one lives in a namespace of its
// own, or the two would share their inline members.
namespace catconf {
class TCashConfig : public TPersistent, public TCashConfigFields {
  QV_CLASS(TCashConfig, TPersistent)
  QV_PROPERTIES { DeclareCashConfigFields(qvDecl); }

 public:
  TCashParamList Params;
  // A parameter for a driver: the integer and the text cut to maxText; a
  // blob value gives the blob's bytes instead (blob set, the text the
  // marker byte 1 followed by the decimal length, the integer 0: the
  // bytes' address travels with the bytes, never through a 32-bit
  // integer). False without the value.
  bool DriverParamValue(int32_t number, size_t maxText, int32_t& value, std::string& text,
                        std::string_view* blob);
};
}  // namespace catconf
using catconf::TCashConfig;

// Sorted by FileName (case ignored), then Number.
class TCashConfList {
 public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TCashConfig* GetConfig(int32_t index) const;
  TCashConfig* Add();
  void Clear() { FItems.clear(); }
  void Sort();
  // The first entry whose FileName is one of the ';'-separated names (case
  // ignored) and whose Number is number (any for -1).
  TCashConfig* FindByFileNames(const std::string& names, int32_t number) const;
  // The entry that hosts entry (its HostName and HostNum); nil without one.
  TCashConfig* FindHost(const TCashConfig& entry) const;
  bool HasModClass(int32_t modClass) const;
  void Assign(const TCashConfList& source);

 private:
  std::vector<std::unique_ptr<TCashConfig>> FItems;
};

// What stations and cash groups share: their configuration list, offered to
// the side-table storage.
class TCashConfOwner : public ICashConfigList {
 public:
  TCashConfList ConfigList;
  TCashConfList* GetConfigList() { return &ConfigList; }
  bool HasConfigList() override { return true; }
  void ClearConfigs() override { ConfigList.Clear(); }
  int32_t ConfigCount() override { return ConfigList.Count(); }
  TObject* ConfigAt(int32_t index) override { return ConfigList.GetConfig(index); }
  TObject* AddConfig() override { return ConfigList.Add(); }
  void SortConfigs() override { ConfigList.Sort(); }
  TObject* FindConfig(const std::string& fileName, int32_t number) override;
  int32_t ParamCount(TObject* config) override;
  TObject* ParamAt(TObject* config, int32_t index) override;
  int32_t ParamIdent(TObject* config, int32_t index) override;
  TObject* AddParam(TObject* config, int32_t ident) override;
  void SortParams(TObject*) override {}
  TClass ConfigClass() override { return TCashConfig::ClassInfo(); }
  TClass ParamClass() override { return TCashParamValue::ClassInfo(); }
};

// ---- printer assignments ----------------------------------------------------------

class TPrinterAssign : public TIntegerID {
  QV_CLASS(TPrinterAssign, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FPrinter = 0;

 private:
  QV_PROPERTIES { QV_FIELD(Printer); }
};
class TPrinterAssignForCash : public TPrinterAssign {
  QV_CLASS(TPrinterAssignForCash, TPrinterAssign)
 public:
  using TPrinterAssign::TPrinterAssign;
};
class TPrinterAssignForRestaurant : public TPrinterAssign {
  QV_CLASS(TPrinterAssignForRestaurant, TPrinterAssign)
 public:
  using TPrinterAssign::TPrinterAssign;
};

// The device per purpose of a restaurant or a station; its rows are keyed by
// (REFNO, OBJID, PURPOSE).
class TPrinterAssigns : public TFieldedSortCollection {
  QV_CLASS(TPrinterAssigns, TFieldedSortCollection)
 public:
  explicit TPrinterAssigns(TClass itemClass = nullptr);
  class Meta : public TFieldedSortCollection::Meta {
   public:
    std::string GetFieldName(const std::string& p) const override;
  };
  // The device of purpose; 0 when none.
  int32_t GetPrinter(int32_t purpose);
  // 0 removes the purpose's row.
  void SetPrinter(int32_t purpose, int32_t device);
  void AssignFrom(TPrinterAssigns& source);
};

// ---- the classes ------------------------------------------------------------------

// The web server's properties, which a cash group and a station both carry,
// in their stored order (in the QV_PROPERTIES of either).
template <class T>
void DeclareHTTPServerProps(TPropDeclarer<T>& decl) {
  decl.template Prop<&T::GetHTTPServPort, &T::SetHTTPServPort>("HTTPServPort");
  decl.template Prop<&T::FHTTPBindAddr, &T::FHTTPBindAddr>("HTTPBindAddr");
  decl.template Prop<&T::FHTTPGetAvail, &T::FHTTPGetAvail>("HTTPGetAvail");
  decl.template Prop<&T::FHTTPLogQuery, &T::FHTTPLogQuery>("HTTPLogQuery");
  decl.template Prop<&T::FHTTPLogPath, &T::FHTTPLogPath>("HTTPLogPath");
  decl.template Prop<&T::FHTTPNoLogginQueries, &T::FHTTPNoLogginQueries>("HTTPNoLogginQueries");
  decl.template Prop<&T::FHTTPLogFiles, &T::FHTTPLogFiles>("HTTPLogFiles");
  decl.template Prop<&T::FHTTPWebPrivilege, &T::FHTTPWebPrivilege>("HTTPWebPrivilege");
  decl.template Prop<&T::FHTTPAPIPrivilege, &T::FHTTPAPIPrivilege>("HTTPAPIPrivilege");
  decl.template Prop<&T::FHTTPXMLPrivilege, &T::FHTTPXMLPrivilege>("HTTPXMLPrivilege");
}

class TCashGroup : public TCatNamedClassifierItem, public TCashConfOwner {
  QV_CLASS(TCashGroup, TCatNamedClassifierItem)
 public:
  TCashGroup();
  explicit TCashGroup(int32_t ident);
  ~TCashGroup() override;
  int32_t _AddRef() override { return TClassifierItem::_AddRef(); }
  int32_t _Release() override { return TClassifierItem::_Release(); }
  int32_t GetParentRefNo() const override { return 137; }
  QV_CAT_LINK_ACCESSORS((Restaurant, TLinkToRestaurant))

 public:
  std::string GetNetName() const { return FNetName; }
  void SetNetName(std::string v);
  bool FOnLine = true, FNeedBackup = true, FFTPGetAvail = true, FHTTPGetAvail = true, FHTTPLogQuery = false;
  std::string FBackupPath, FPrintLogPath = "PRTLOGS", FFTPBindAddr, FHTTPBindAddr, FHTTPLogPath;
  std::string FHTTPNoLogginQueries, FLogFileMasks, FDestURLs, FHttpNotifyLogFile;
  std::string FTimeSyncNetName, FAllowConnectTo;
  int32_t FBackupShiftQnt = 100, FHTTPLogFiles = 0, FOnLineDataExportPeriod = 180000, FOnlineDataSenderPort = 0;
  int32_t FHttpNotifyLogLevel = 0;
  TLinkToAccessObjectRight FHTTPWebPrivilege, FHTTPAPIPrivilege, FHTTPXMLPrivilege;
  int32_t GetBackupCopiesQnt() const { return FBackupCopiesQnt; }
  void SetBackupCopiesQnt(int32_t v) { FBackupCopiesQnt = v < 1 ? 1 : v; }
  int32_t GetBackupTimeOut() const { return FBackupTimeOut; }
  void SetBackupTimeOut(int32_t v) { FBackupTimeOut = v < 1 ? 1 : v; }
  int32_t GetBackupTransactionQnt() const { return FBackupTransactionQnt; }
  void SetBackupTransactionQnt(int32_t v) { FBackupTransactionQnt = v < 0 ? 0 : v; }
  int32_t GetFTPDataPort() const { return FFTPDataPort; }
  void SetFTPDataPort(int32_t v) { FFTPDataPort = int32_t(NormIgnoreOutsideI(v, 0, 65535, FFTPDataPort)); }
  int32_t GetFTPInfoPort() const { return FFTPInfoPort; }
  void SetFTPInfoPort(int32_t v) { FFTPInfoPort = int32_t(NormIgnoreOutsideI(v, -1, 65535, FFTPInfoPort)); }
  int32_t GetHTTPServPort() const { return FHTTPServPort; }
  void SetHTTPServPort(int32_t v) { FHTTPServPort = int32_t(NormIgnoreOutsideI(v, 0, 65535, FHTTPServPort)); }
  TSyncStatesFlags GetSyncStatesFlags() const { return FSyncStatesFlags; }
  void SetSyncStatesFlags(TSyncStatesFlags v) { FSyncStatesFlags = v; }
  TLinkToCarvane GetParentCashGroup() const { return FParentCashGroup; }
  void SetParentCashGroup(TLinkToCarvane v) { FParentCashGroup = v; }
  bool IsReserve() const { return FParentCashGroup != 0; }
  // The group's synchronisation record (collection 172); 0 without one.
  TLinkToServerSyncData GetServerSyncData();
  // The flags of SyncStatesFlags: writing one writes its partner too (0 with
  // 2, 3 with 4); MonitorConnect has none.
  bool GetSyncFlag(int32_t member) const { return GetIndexedFlag(FSyncStatesFlags, member); }
  void SetSyncFlag(int32_t member, bool on);
  bool GetAutoSelfUpdate() const { return GetSyncFlag(0); }
  void SetAutoSelfUpdate(bool v) { SetSyncFlag(0, v); }
  bool GetSyncReferences() const { return GetSyncFlag(1); }
  void SetSyncReferences(bool v) { SetSyncFlag(1, v); }
  bool GetWorkModulesDBs() const { return GetSyncFlag(2); }
  void SetWorkModulesDBs(bool v) { SetSyncFlag(2, v); }
  bool GetSendShiftsData() const { return GetSyncFlag(3); }
  void SetSendShiftsData(bool v) { SetSyncFlag(3, v); }
  bool GetSendOnLineData() const { return GetSyncFlag(4); }
  void SetSendOnLineData(bool v) { SetSyncFlag(4, v); }
  bool GetMonitorConnect() const { return GetSyncFlag(5); }
  void SetMonitorConnect(bool v) { SetSyncFlag(5, v); }
  void Validate() override;
  // A copy within the collection: "_copy" after the network name ("_reserve"
  // for a reserve group); a group that has a main group keeps it.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;

  static int64_t NormIgnoreOutsideI(int64_t v, int64_t lo, int64_t hi, int64_t old) {
    return v < lo || v > hi ? old : v;
  }

 private:
  std::string FNetName;
  int32_t FBackupCopiesQnt = 100, FBackupTimeOut = 1560, FBackupTransactionQnt = 100;
  int32_t FFTPDataPort = 20, FFTPInfoPort = 21, FHTTPServPort = 80;
  TSyncStatesFlags FSyncStatesFlags = TSyncStatesFlags::FromBits(31);
  TLinkToCarvane FParentCashGroup;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Restaurant, TLinkToRestaurant));
    QV_PROP(NetName, GetNetName, SetNetName);
    QV_FIELD(OnLine);
    QV_FIELD(NeedBackup);
    QV_FIELD(BackupPath);
    QV_PROP(BackupCopiesQnt, GetBackupCopiesQnt, SetBackupCopiesQnt);
    QV_FIELD(BackupShiftQnt);
    QV_PROP(BackupTimeOut, GetBackupTimeOut, SetBackupTimeOut);
    QV_PROP(BackupTransactionQnt, GetBackupTransactionQnt, SetBackupTransactionQnt);
    QV_FIELD(PrintLogPath);
    QV_FIELD(TimeSyncNetName);
    QV_FIELD(FTPGetAvail);
    QV_FIELD(FTPBindAddr);
    QV_PROP(FTPDataPort, GetFTPDataPort, SetFTPDataPort);
    QV_PROP(FTPInfoPort, GetFTPInfoPort, SetFTPInfoPort);
    DeclareHTTPServerProps(qvDecl);
    QV_FIELD(LogFileMasks);
    QV_FIELD(OnLineDataExportPeriod);
    QV_FIELD(OnlineDataSenderPort);
    QV_PROP(SyncStatesFlags, GetSyncStatesFlags, SetSyncStatesFlags);
    QV_PROP_RO(ServerSyncData, GetServerSyncData).Stored(false);
    QV_PROP(ParentCashGroup, GetParentCashGroup, SetParentCashGroup);
    QV_FIELD(AllowConnectTo);
    QV_FIELD(DestURLs);
    QV_FIELD(HttpNotifyLogFile);
    QV_FIELD(HttpNotifyLogLevel);
    QV_PROP(AutoSelfUpdate, GetAutoSelfUpdate, SetAutoSelfUpdate).Stored(false);
    QV_PROP(SyncReferences, GetSyncReferences, SetSyncReferences).Stored(false);
    QV_PROP(WorkModulesDBs, GetWorkModulesDBs, SetWorkModulesDBs).Stored(false);
    QV_PROP(SendShiftsData, GetSendShiftsData, SetSendShiftsData).Stored(false);
    QV_PROP(SendOnLineData, GetSendOnLineData, SetSendOnLineData).Stored(false);
    QV_PROP(MonitorConnect, GetMonitorConnect, SetMonitorConnect).Stored(false);
  }
};
QV_CAT_COLLECTION(TCashGroups, TClassifier)

// A screen size (DISPLAYRESOLUTIONS, 160), named "%d x %d".
// No name columns; its preset mode is copied like any other property.
class TDisplayResolution : public TCatCustomNamedItem {
  QV_CLASS(TDisplayResolution, TCatCustomNamedItem)
 public:
  using TCatCustomNamedItem::TCatCustomNamedItem;
  int32_t FWidth = 0, FHeight = 0;
  void GetLangName(int32_t, std::string& name) override;
  void GetName(std::string& name) override { GetLangName(0, name); }
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;

 private:
  QV_PROPERTIES {
    QV_FIELD(Width);
    QV_FIELD(Height);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset);
  }
};

class TCashStation : public TCatNamedClassifierItem, public TCashConfOwner {
  QV_CLASS(TCashStation, TCatNamedClassifierItem)
 public:
  TCashStation();
  explicit TCashStation(int32_t ident);
  ~TCashStation() override;
  int32_t _AddRef() override { return TClassifierItem::_AddRef(); }
  int32_t _Release() override { return TClassifierItem::_Release(); }
  int32_t GetParentRefNo() const override { return 94; }
  QV_CAT_LINK_ACCESSORS((CashGroup, TLinkToCashGroup))

 public:
  // One property per printer purpose: read as GetPrinterDeviceIdent,
  // written into PrinterAssigns; offered for active purposes but 6 and 7.
  class Meta : public TCatNamedClassifierItem::Meta {
   public:
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  TPrinterAssignProp GetPurposePrinter(int32_t purpose) { return TPrinterAssignProp(GetPrinterDeviceIdent(purpose)); }
  void SetPurposePrinter(int32_t purpose, TPrinterAssignProp device) { FPrinterAssigns.SetPrinter(purpose, device); }

 public:
  std::string GetNetName() const { return FNetName; }
  void SetNetName(std::string v);
  void SetItemCode(int32_t v) override;
  TLinkToCarvane FReserveCashGroupID;
  // On a loaded station resolutions 5 and 6 need 256 colours at least:
  // each setter moves the other value.
  TLinkToDisplayResolution GetResolution() const { return FResolution; }
  void SetResolution(TLinkToDisplayResolution v);
  TVarnelColorDepth GetColors() const { return FColors; }
  void SetColors(TVarnelColorDepth v);
  int16_t FRightLvl = 0;
  TOSType FOSType = ostWindows;
  TSTType FSTType = sttCash;
  int32_t FDefHallPlanID = 0, FDataSendTimeout = 0, FHTTPLogFiles = 0;
  std::string FFileManagerPath, FLogFileMasks, FHTTPBindAddr, FHTTPLogPath, FHTTPNoLogginQueries;
  bool FWaitDataSended = false, FHTTPGetAvail = false, FHTTPLogQuery = false;
  tAfterShiftClosure FAfterShiftClosure = ascContinue;
  TSyncStatesFlags FSyncStatesFlags = TSyncStatesFlags::FromBits(31);
  TGraphicParameters FGraphicParameters = TGraphicParameters::FromBits(1);
  TLinkToAccessObjectRight FHTTPWebPrivilege, FHTTPAPIPrivilege, FHTTPXMLPrivilege;
  int32_t GetHTTPServPort() const { return FHTTPServPort; }
  void SetHTTPServPort(int32_t v) { FHTTPServPort = int32_t(TCashGroup::NormIgnoreOutsideI(v, 0, 65535, FHTTPServPort)); }
  bool GetAutoSelfUpdate() const { return FSyncStatesFlags.Contains(ssfAutoSelfUpdate) && FSyncStatesFlags.Contains(ssfWorkModulesDBs); }
  void SetAutoSelfUpdate(bool v) { FSyncStatesFlags = v ? TSyncStatesFlags{ssfAutoSelfUpdate, ssfWorkModulesDBs} : TSyncStatesFlags(); }
  TPrinterAssigns* GetPrinterAssigns() { return &FPrinterAssigns; }
  // The rights of the station: every one of the 16000 at creation.
  TLongSet16000* GetRights() { return &FRights; }
  // The main parent as a cash group; nil without one.
  TCashGroup* GetCashGroup();
  // The current cash group when it is this station's own or reserve group
  // (always for ident -1), else the station's own group.
  TCashGroup* GetActiveCashGroup();
  std::string GetCashGroupNetName();
  // The restaurant of the active cash group; nil without one.
  TReferentItem* GetRestaurant();
  // The device of printer purpose: 107 for purpose 7, the station's own
  // assignment, else the restaurant's, else 0.
  int32_t GetPrinterDeviceIdent(int32_t purpose);
  void Validate() override;
  void ValidateActivation() override;
  // A copy within the collection: "_copy" after the network name.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  // Order 0 ("TCashStation.NetName"): the network name.
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override {
    return orderType == 0 ? FNetName : TCatNamedClassifierItem::GetSecondaryOrderKeyOf(orderType);
  }

 private:
  std::string FNetName;
  int32_t FHTTPServPort = 0;
  TLinkToDisplayResolution FResolution = 5;
  TVarnelColorDepth FColors = cdTrueColor;
  TPrinterAssigns FPrinterAssigns{TPrinterAssignForCash::ClassInfo()};
  TLongSet16000 FRights;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((CashGroup, TLinkToCashGroup));
    QV_PROP(NetName, GetNetName, SetNetName);
    QV_FIELD(RightLvl);
    QV_FIELD(ReserveCashGroupID);
    QV_PROP(Resolution, GetResolution, SetResolution);
    QV_PROP(Colors, GetColors, SetColors);
    QV_FIELD(OSType);
    QV_FIELD(STType);
    QV_FIELD(DefHallPlanID);
    QV_FIELD(FileManagerPath);
    QV_FIELD(WaitDataSended);
    QV_FIELD(AfterShiftClosure);
    QV_FIELD(SyncStatesFlags);
    QV_PROP(AutoSelfUpdate, GetAutoSelfUpdate, SetAutoSelfUpdate).Stored(false);
    QV_FIELD(DataSendTimeout);
    QV_FIELD(LogFileMasks);
    QV_FIELD(GraphicParameters);
    QV_PROP_RO(PrinterAssigns, GetPrinterAssigns);
    QV_PROP_RO(Rights, GetRights);
    DeclareHTTPServerProps(qvDecl);
  }
};
// The collection names the child table of PrinterAssigns.
class TCashesList : public TClassifier {
  QV_CLASS(TCashesList, TClassifier)
 public:
  TCashesList() = default;
  std::string GetFieldName(const std::string& name) override;
};

// A device's category detail (table DeviceDetails): ident the category.
class TQV7DeviceDetail : public TIntegerID {
  QV_CLASS(TQV7DeviceDetail, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FDeviceID = 0;

 private:
  QV_PROPERTIES { QV_FIELD(DeviceID); }
};
QV_CAT_DETAIL_ROWS(TQV7DeviceDetails, TQV7DeviceDetail, 0, 4, "DEVICE", "CATEGORY")

// The interface library of a device for a cash server (table InterfaceDLL):
// ident the cash group.
class TQV7IntfDLL : public TIntegerID {
  QV_CLASS(TQV7IntfDLL, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  TLinkToCarvane FLinkServ;
  std::string FIntfFile;  // stored as received; the layers loading it confine it
  int32_t FFileNum = 0, FModIdent = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(LinkServ);
    QV_FIELD(IntfFile);
    QV_FIELD(FileNum);
    QV_FIELD(ModIdent);
  }
};
QV_CAT_DETAIL_ROWS(TQV7IntfDLLs, TQV7IntfDLL, 0, 4, "INTFINST", "CASHSERV")

class TQV7Device : public TCatNamedClassifierItem {
  QV_CLASS(TQV7Device, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 71; }
  QV_CAT_LINK_ACCESSORS((Station, TLinkToStation))

 public:
  // A value per cash group (none offered) and per active restaurant; this
  // program neither reads nor writes them: both read 0 and ignore writes.
  class Meta : public TCatNamedClassifierItem::Meta {
   public:
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  int32_t GetCashGroupValue(int32_t) { return 0; }
  void SetCashGroupValue(int32_t, int32_t) {}
  TInterfaceDLLProp GetRestaurantIntfDLL(int32_t) { return TInterfaceDLLProp(0); }
  void SetRestaurantIntfDLL(int32_t, TInterfaceDLLProp) {}

 public:
  TDeviceTypes FDeviceType;
  TDeviceFlags FFlags;
  std::string FModule;
  int32_t FModuleIdent = 0, FModuleNum = 0, FNumber = 0, FMinVersion = 0;
  std::string FDefIntfDLL, FTerminalNumber, FMaxPayTextFormat = "%0:s: %1:s\r\n%2:s: %3:s";
  TLinkToClassification FLPClassification;
  TLinkToServingPosition FAutoServPosition;
  TUnfiscalPayXmlMode FUnfiscalPayXmlMode = upxAsDiscount;
  TLinkToFundsAccountingPlace FFundsAccountingPlace;
  TCurrenciesXMLMode FCurrenciesXmlMode = cxmTotalOnly;
  bool FNeedShowCancelButton = false, FNonFiscalOnly = false, FAlwaysCloseShift = false;
  std::string FCscLinkIniName, FCscLinkLogin;
  // Kept for the peers that log in with it; never listed, exported or logged.
  std::string FCscLinkPassword;
  std::string FCurrenciesOrder, FCurrenciesXmlCodes, FDishXMLAttrs, FCheckXMLAttrs;
  TLinkToScriptOfKind FReceiptXMLScript;
  TLinkToDevice FBalanceGroup;
  TLinkToOwnEntityDetailsRefItem GetEntityDetails() const { return FEntityDetails; }
  // A printer of a balance group shares that device's legal entity (5122);
  // the old value stays.
  void SetEntityDetails(TLinkToOwnEntityDetailsRefItem v);
  bool IsHiddenProp(const std::string& name) override;
  bool HasDeviceType(TDeviceType t) const { return FDeviceType.Contains(t); }
  bool GetIsPrinter() const { return HasDeviceType(dtPrinter); }
  bool GetIsDrawer() const { return HasDeviceType(dtDrawer); }
  bool GetIsInterface() const { return HasDeviceType(dtInterface); }
  bool GetIsCardVal() const { return HasDeviceType(dtCardVal); }
  // A driver for its station: an interface device, a drawer without a
  // station, or a configuration line of its station with its module,
  // module ident and number.
  bool HasDriverForStation();
  bool IsActive() override;
  void Validate() override;
  void ValidateActivation() override;
  TQV7DeviceDetails* GetDetails() { return &FDetails; }
  TQV7IntfDLLs* GetQV7IntfDLLs() { return &FIntfDLLs; }
  // The interface entry for a cash group; nil without one.
  TQV7IntfDLL* InterfaceEntry(int32_t cashGroup) { return static_cast<TQV7IntfDLL*>(FIntfDLLs.FindByIdent(cashGroup)); }
  // Device 107, or an interface entry for the cash group naming a stub library.
  bool IsStubInterface(int32_t cashGroup);

 private:
  TQV7DeviceDetails FDetails;
  TQV7IntfDLLs FIntfDLLs;
  TLinkToOwnEntityDetailsRefItem FEntityDetails;
  void CheckTerminalNumber();
  void CheckInterfaceInstances();
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Station, TLinkToStation));
    QV_PROP_RO(Details, GetDetails);
    QV_PROP_RO(QV7IntfDLLs, GetQV7IntfDLLs);
    QV_FIELD(DeviceType);
    QV_FIELD(Flags);
    QV_FIELD(Module);
    QV_FIELD(ModuleIdent);
    QV_FIELD(ModuleNum);
    QV_FIELD(Number);
    QV_FIELD(MinVersion);
    QV_FIELD(DefIntfDLL);
    QV_FIELD(TerminalNumber);
    QV_FIELD(MaxPayTextFormat);
    QV_FIELD(LPClassification);
    QV_FIELD(AutoServPosition);
    QV_FIELD(UnfiscalPayXmlMode);
    QV_FIELD(FundsAccountingPlace);
    QV_FIELD(CurrenciesXmlMode);
    QV_FIELD(NeedShowCancelButton);
    QV_FIELD(CscLinkIniName);
    QV_FIELD(CscLinkLogin);
    QV_FIELD(CscLinkPassword);
    QV_FIELD(CurrenciesOrder);
    QV_FIELD(CurrenciesXmlCodes);
    QV_FIELD(DishXMLAttrs);
    QV_FIELD(CheckXMLAttrs);
    QV_FIELD(ReceiptXMLScript);
    QV_FIELD(NonFiscalOnly);
    QV_FIELD(AlwaysCloseShift);
    QV_PROP(EntityDetails, GetEntityDetails, SetEntityDetails);
    QV_FIELD(BalanceGroup);
    QV_PROP_RO(isPrinter, GetIsPrinter);
    QV_PROP_RO(isDrawer, GetIsDrawer);
    QV_PROP_RO(isInterface, GetIsInterface);
    QV_PROP_RO(isCardVal, GetIsCardVal);
  }
};
class TQV7Devices : public TClassifier {
  QV_CLASS(TQV7Devices, TClassifier)
 public:
  TQV7Devices() = default;
  std::string GetFieldName(const std::string& name) override {
    return name == "QV7IntfDLLs" ? "InterfaceDLL" : name == "Details" ? "DeviceDetails" : TClassifier::GetFieldName(name);
  }
};

class TPrinterPurpose : public TCatNamedClassifierItem {
  QV_CLASS(TPrinterPurpose, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  TPrinterPurposeFlags FFlags;
  TDeviceTypes GetDeviceTypes() const { return FDeviceTypes; }
  // Printing types only (4135); the old value stays.
  void SetDeviceTypes(TDeviceTypes v);
  bool GetRestOnly() const { return FFlags.Contains(ppfRestOnly); }
  void SetRestOnly(bool v) { SetIndexedFlag(FFlags, 0, v); }
  bool GetLogger() const { return FFlags.Contains(ppfLogger); }
  void SetLogger(bool v) { SetIndexedFlag(FFlags, 1, v); }

 private:
  TDeviceTypes FDeviceTypes = TDeviceTypes{dtPrinter};
  QV_PROPERTIES {
    QV_FIELD(Flags);
    QV_PROP(DeviceTypes, GetDeviceTypes, SetDeviceTypes);
    QV_PROP(RestOnly, GetRestOnly, SetRestOnly).Stored(false);
    QV_PROP(Logger, GetLogger, SetLogger).Stored(false);
  }
};

// Restaurants (137): restaurants.h.

// The fiscal type value of a reference item for a fiscal driver (table
// FiscTypeProps): ident the item.
class TFiscTypeProp : public TIntegerID {
  QV_CLASS(TFiscTypeProp, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FRefNo = 0;
  int32_t GetValue() const { return FValue; }
  // A negative value is refused silently for currencies (52).
  void SetValue(int32_t v) {
    if (v < 0 && FRefNo == 52) return;
    FValue = v;
  }

 private:
  int32_t FValue = 0;
  QV_PROPERTIES {
    QV_FIELD(RefNo);
    QV_PROP(Value, GetValue, SetValue);
  }
};
QV_CAT_DETAIL_ROWS(TFiscTypeProps, TFiscTypeProp, 0, 4, "FISCDEV", "OBJID")

// The ranges and fiscal type values of a fiscal driver (FISCDEVPARAMS, 142).
class TFiscDevParams : public TCatNamedClassifierItem {
  QV_CLASS(TFiscDevParams, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  std::string FDLLName, FPrpName, FUniLibrary, FParentDLLNamePrefix;
  int32_t FPayMinType = 0, FPayMaxType = 0, FTaxMinType = 0, FTaxMaxType = 0, FPayDefault = 0;
  // Its display name is its PrpName.
  void GetLangName(int32_t, std::string& name) override { name = FPrpName; }
  void GetName(std::string& name) override { name = FPrpName; }
  TFiscTypeProps* GetValues() { return &FValues; }
  // Its code is its ident: not stored, and a write does nothing.
  int32_t GetCode() override { return GetIdent(); }
  int32_t GetItemCode() const override { return FIdent; }
  void SetItemCode(int32_t) override {}

 private:
  TFiscTypeProps FValues;
  int32_t GetIdentCode() { return GetIdent(); }
  void SetIdentCode(int32_t) {}
  QV_PROPERTIES {
    QV_PROP(Code, GetIdentCode, SetIdentCode).Stored(false);
    QV_FIELD(DLLName);
    QV_FIELD(PrpName);
    QV_FIELD(UniLibrary);
    QV_FIELD(ParentDLLNamePrefix);
    QV_FIELD(PayMinType);
    QV_FIELD(PayMaxType);
    QV_FIELD(TaxMinType);
    QV_FIELD(TaxMaxType);
    QV_FIELD(PayDefault);
    QV_PROP_RO(Values, GetValues);
  }
};
class TFiscDevParamsCol : public TReferentCollection {
  QV_CLASS(TFiscDevParamsCol, TReferentCollection)
 public:
  TFiscDevParamsCol() = default;
  std::string GetFieldName(const std::string& name) override {
    return name == "Values" ? "FiscTypeProps" : TReferentCollection::GetFieldName(name);
  }
};

// Raises 4135 for device types outside the printing ones.
void CheckPrintingDeviceTypes(TReferentItem* item, TDeviceTypes types);

// ---- the process's own station ---------------------------------------------------

// The current station and cash group: published atomically (kernel threads
// read them, the reserve switch replaces the cash group). A reference is
// held while published.
TCashStation* GetCurrentStation();
// The station's active device configuration for an order type and a tax
// dish type. The reference data keeps one configuration list per station, so
// the two select nothing yet; a station without one raises an error naming it.
TCashConfList* FindStationDeviceConfig(TCashStation* station, int32_t orderType, int32_t taxDishType);
void SetCurrentStation(TCashStation* station);
TCashGroup* GetCurrentCashGroup();
void SetCurrentCashGroup(TCashGroup* group);
int32_t GetCurrentCashGroupIdent();
bool IsCatalogueStationStarted();
// A change logs "Started ON" or "Started OFF".
void SetStationStarted(bool started);

// The active station of that network name other than exceptIdent; nil for
// an empty name or none.
TCashStation* FindStationByNetName(const std::string& name, int32_t exceptIdent);
// The first cash group of that network name (case ignored), active ones
// only unless includeInactive.
TCashGroup* FindCashGroupByNetName(const std::string& name, bool includeInactive);
// The device item of purpose for station (nil when none).
TQV7Device* GetPurposeDevice(TCashStation* station, int32_t purpose);
// The ident of the first active device of the station whose Module is the
// entry's FileName (case ignored) and whose ModuleNum its Number; 0 none.
int32_t FindConfigDevice(TCashStation* station, const TCashConfig& entry);

// Drops the configuration lists of every station but the current one.
void FreeForeignConfigLists();

// The family's module start: the side-table classes, the coded errors.
void InitStationFamily();

}  // namespace qv
