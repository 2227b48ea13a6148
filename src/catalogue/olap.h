#pragma once
// OLAP cubes (OLAPCUBES, 124) under their schemes (123), the check tables
// that describe the check database (122), the cash report details that hang
// cubes under documents (128), and the build statuses of cubes and scheduled
// reports (OLAPCUBESTATUSES, 153): made on demand, kept in the local
// database, serving the scheduled-report events (refs/items/schedreports.h).
//
//   auto* statuses = OLAPCubeStatuses();       // qv7load.h: made and loaded on first use
//   TReferentItem* s = statuses->FindStatus4ServAndObject(server, 175, report, true);
//
// A cube's SQLQueryFormat is stored text only: nothing here runs it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/object/stdtypes.h"
#include "catalogue/catdecl.h"
#include "catalogue/catitems.h"
#include "refs/items/schedreports.h"
#include "refs/model/provider.h"
#include "refs/values/linktypes.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(TOlapCubeFlag, cfNoAutoMapping, cfSysNameForModifiers, cfAutoFieldsOnCategory)
QV_SET_NAME(TOlapCubeFlags, TOlapCubeFlag)
QV_ENUM(TOlapCubePurpose, caReportData, caCashReportData, caDepotraData, caReferencesData, caDynamic)
QV_ENUM(TOlapCubeImmediateRebuild, irDefault, irChangeNextTime, irLeaveNextTime, irManual)
QV_ENUM(tdDimAxis, daNone, daFact, daVertDim, daHorDim, daOutDim)
QV_ENUM(TFieldFlag, tfChangeable, tfReserved01, tfIgnored, tfCalcBeforeGroup, tfReserved04, tfCubePropFilter,
        tfNoMappings, tfHideField)
QV_SET_NAME(TFieldFlags, TFieldFlag)
QV_ENUM(tdFactAggrID, faNONE, faSUM, faMIN, faMAX, faLAST)
QV_ENUM(tdFactFlag, ffVisible, ffReserved01, ffAsBasicCurr)
QV_SET_NAME(tdFactFlags, tdFactFlag)
QV_ENUM(tdFactAggrModifier, famNONE, famCOUNT, famMIN, famMAX, famAVG, famAVEDEV, famVAR, famSTDDEV, famVARP,
        famSTDDEVP, famRMS, famRANKUP, famRANKDOWN)
QV_ENUM(tdDimModifier, dm_none, dm_y_split, dm_q_split, dm_m_split, dm_t_split, dm_w_split, dm_dw_split, dm_d_split,
        dm_date_split, dm_hour_split, dm_min_split, dm_sec_split, dm_time_split, dm_user)
QV_ENUM(tdDimFlag, dfNone, dfTotal, dfDesc, dfExcludeZeros)
QV_SET_NAME(tdDimFlags, tdDimFlag)
QV_ENUM(TFieldFilterMode, ffmNone, ffmFilter, ffmFilterAndData)
QV_ENUM(TFieldDateFilterMode, dfmMinMaxValue, dfmXDays, dfmXWeeks, dfmXMonths, dfmXQuarters, dfmXYears)
QV_ENUM(TFieldSubType, sftString, sftFloat, sftQuantity, sftMoney, sftWeight, sftDateTime, sftDate, sftTime,
        sftPercent, sftRate, sftEnum, sftBoolean, sftInteger, sftTimeMin100, sftUTF8String, sftUTF8Text)

QV_NAMED_INT(TLinkToOlapCube)

// ---- cube schemes -----------------------------------------------------------------

class Tqv7OlapCubeScheme : public TCatNamedClassifierItem {
  QV_CLASS(Tqv7OlapCubeScheme, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  // Schemes are supplied with the system: always 0x75.
  uint8_t GetPresetRestrictions(TqvPresetMode) override { return 0x75; }
  int32_t FRootTable = 0;  // the check table at the root of the link paths

 private:
  QV_PROPERTIES { QV_FIELD(RootTable); }
};
QV_CAT_COLLECTION(Tqv7OlapCubeSchemes, TClassifier)

// ---- cube fields ---------------------------------------------------------------------

class Tqv7OlapCubeFields;
class Tqv7OlapCube;

class Tqv7OlapCubeField : public TIntegerID {
  QV_CLASS(Tqv7OlapCubeField, TIntegerID)
 public:
  Tqv7OlapCubeField() = default;
  explicit Tqv7OlapCubeField(int32_t ident);
  Tqv7OlapCubeFields* List() const { return FList; }

  // Upper case; "!$DATANAME$!" reads "Name" or "AltName" (the cube's
  // AlterNames) while the cube is not being written or copied.
  std::string GetFieldName() const;
  void SetFieldName(std::string v);
  std::string GetLinkPath() const { return FLinkPath; }
  // Longer than 60 characters: assertion failure; cut before the first
  // element "000".
  void SetLinkPath(std::string v);
  std::string GetSysFieldName() const;
  // Blanks removed, at most 40; a caption that followed the old system name
  // follows the new one.
  void SetSysFieldName(std::string v);
  // Empty: the system name.
  std::string GetUserName() const;
  // Made unique among the other fields' captions by a number.
  void SetUserName(std::string v);
  tdDimAxis GetAxis() const { return FAxis; }
  void SetAxis(tdDimAxis v);
  int32_t GetPosition() const;
  void SetPosition(int32_t v);
  double GetFactScale() const { return FFactScale; }
  void SetFactScale(double v);  // above 1: 1.0; 0 or below: 0.0001
  TFieldCalculationMode GetCalculationType() const { return FCalculationType; }
  void SetCalculationType(TFieldCalculationMode v);
  bool GetCalcBeforeGroup() const { return GetIndexedFlag(FFlags, tfCalcBeforeGroup); }
  void SetCalcBeforeGroup(bool v);
  bool GetCubePropFilter() const { return GetIndexedFlag(FFlags, tfCubePropFilter); }
  void SetCubePropFilter(bool v) { SetIndexedFlag(FFlags, tfCubePropFilter, v); }
  bool GetNoMappings() const { return GetIndexedFlag(FFlags, tfNoMappings); }
  void SetNoMappings(bool v) { SetIndexedFlag(FFlags, tfNoMappings, v); }
  bool GetFactVisible() const { return GetIndexedFlag(FFactFlags, ffVisible); }
  void SetFactVisible(bool v) { SetIndexedFlag(FFactFlags, ffVisible, v); }
  bool GetFactAsBasicCurr() const { return GetIndexedFlag(FFactFlags, ffAsBasicCurr); }
  void SetFactAsBasicCurr(bool v) { SetIndexedFlag(FFactFlags, ffAsBasicCurr, v); }
  bool GetDimTotal() const { return GetIndexedFlag(FDimFlags, dfTotal); }
  void SetDimTotal(bool v) { SetIndexedFlag(FDimFlags, dfTotal, v); }
  bool GetDimDesc() const { return GetIndexedFlag(FDimFlags, dfDesc); }
  void SetDimDesc(bool v) { SetIndexedFlag(FDimFlags, dfDesc, v); }
  bool GetDimExcludeZeros() const { return GetIndexedFlag(FDimFlags, dfExcludeZeros); }
  void SetDimExcludeZeros(bool v) { SetIndexedFlag(FDimFlags, dfExcludeZeros, v); }
  uint16_t GetFltDateValue() const { return FFltDateValue; }
  // Limited to 99 years of the FltDateMode's periods.
  void SetFltDateValue(int32_t v);
  // 73051 (1 January 2100) unless the mode is dfmMinMaxValue.
  int64_t GetFltMaxValue() const;
  void SetFltMaxValue(int64_t v) { FFltMaxValue = v; }
  TStringList* GetFactFormula() const { return const_cast<TStringList*>(&FFactFormula); }
  void SetFactFormula(TStringList* v);

  // No LinkPath, tfCalcBeforeGroup clear and no constant or external value.
  bool HasNoOwnSource() const;
  // The name formulas use (see docs/catalogue.md).
  std::string DataName() const;
  // The name in formulas: the system name of a field without its own data
  // source, else the data name.
  std::string FormulaName() const;
  // The field takes X as a formula operand or source fact.
  bool References(const Tqv7OlapCubeField* x) const;
  // 661, 574, 7019, 7026, 575, 549, 578.
  void Validate();
  // The default system name: "F" and the ident as 8 hex digits.
  std::string DefaultSysName() const;

  std::string FAltUserName, FFieldFormat, FFltValueList, FConditionValue, FOtherSourceType;
  std::string FDimDictionary, FDimDictField, FDimDictFilter;
  TFieldFlags FFlags;
  bool FIsParam = false;
  tdFactAggrID FFactAggrID = faSUM;
  tdFactFlags FFactFlags = tdFactFlags::FromBits(1);
  tdFactAggrModifier FFactModifier = famNONE;
  tdDimModifier FDimModifier = dm_none;
  tdDimFlags FDimFlags;
  TFieldFilterMode FFilterType = ffmNone;
  TFieldDateFilterMode FFltDateMode = dfmMinMaxValue;
  int64_t FFltMinValue = 0;
  int32_t FDefValue = 0, FFactSrcFact = 0, FFactNumerator = 0, FFactDenominator = 0, FConditionField = 0;

 private:
  friend class Tqv7OlapCubeFields;
  // The system name follows FieldName and LinkPath while it is the default.
  void RegenerateSysName();
  // While the list loads: the field's stored place on its axis.
  void PlaceLoaded(int32_t n);
  int32_t FLoadedPosition = -1;
  Tqv7OlapCubeFields* FList = nullptr;
  std::string FFieldName, FLinkPath, FSysFieldName, FUserName;
  tdDimAxis FAxis = daNone;
  double FFactScale = 1.0;
  TFieldCalculationMode FCalculationType = fcmNone;
  uint16_t FFltDateValue = 0;
  int64_t FFltMaxValue = 0;
  TStringList FFactFormula;
  int32_t GetPositionProp() { return GetPosition(); }
  QV_PROPERTIES {
    QV_PROP(LinkPath, GetLinkPath, SetLinkPath);
    QV_PROP(FieldName, GetFieldName, SetFieldName);
    QV_PROP(SysFieldName, GetSysFieldName, SetSysFieldName);
    QV_PROP(UserName, GetUserName, SetUserName);
    QV_FIELD(AltUserName);
    QV_PROP(Axis, GetAxis, SetAxis);
    QV_PROP(Position, GetPosition, SetPosition);
    QV_FIELD(Flags);
    QV_PROP(CalcBeforeGroup, GetCalcBeforeGroup, SetCalcBeforeGroup).Stored(false);
    QV_PROP(CubePropFilter, GetCubePropFilter, SetCubePropFilter).Stored(false);
    QV_PROP(NoMappings, GetNoMappings, SetNoMappings).Stored(false);
    QV_FIELD(FieldFormat);
    QV_FIELD(IsParam);
    QV_PROP(FactScale, GetFactScale, SetFactScale);
    QV_FIELD(FactAggrID);
    QV_FIELD(FactFlags);
    QV_PROP(FactVisible, GetFactVisible, SetFactVisible).Stored(false);
    QV_PROP(FactAsBasicCurr, GetFactAsBasicCurr, SetFactAsBasicCurr).Stored(false);
    QV_FIELD(FactModifier);
    QV_FIELD(DimModifier);
    QV_FIELD(DimFlags);
    QV_PROP(DimTotal, GetDimTotal, SetDimTotal).Stored(false);
    QV_PROP(DimDesc, GetDimDesc, SetDimDesc).Stored(false);
    QV_PROP(DimExcludeZeros, GetDimExcludeZeros, SetDimExcludeZeros).Stored(false);
    QV_FIELD(FilterType);
    QV_FIELD(FltDateMode);
    QV_PROP(FltDateValue, GetFltDateValue, SetFltDateValue);
    QV_FIELD(FltMinValue);
    QV_PROP(FltMaxValue, GetFltMaxValue, SetFltMaxValue);
    QV_FIELD(FltValueList);
    QV_PROP(CalculationType, GetCalculationType, SetCalculationType);
    QV_FIELD(DefValue);
    QV_PROP(FactFormula, GetFactFormula, SetFactFormula);
    QV_FIELD(FactSrcFact);
    QV_FIELD(FactNumerator);
    QV_FIELD(FactDenominator);
    QV_FIELD(ConditionField);
    QV_FIELD(ConditionValue);
    QV_FIELD(OtherSourceType);
    QV_FIELD(DimDictionary);
    QV_FIELD(DimDictField);
    QV_FIELD(DimDictFilter);
  }
};

// The fields of a cube (child table OLAPCUBEFIELDS, keyed (REPORT, SIFR))
// with the three axis lists: facts, vertical and horizontal dimensions.
class Tqv7OlapCubeFields : public TFieldedSortCollection {
  QV_CLASS(Tqv7OlapCubeFields, TFieldedSortCollection)
 public:
  Tqv7OlapCubeFields();
  class Meta : public TFieldedSortCollection::Meta {
   public:
    std::string GetFieldName(const std::string& p) const override {
      return p == "$PRNTFIELD$" ? "REPORT" : p == "$Imposible$" ? "SIFR" : p;
    }
  };
  Tqv7OlapCube* Cube() const { return FCube; }
  void SetCube(Tqv7OlapCube* cube) { FCube = cube; }
  Tqv7OlapCubeField* Field(int32_t index) const { return static_cast<Tqv7OlapCubeField*>(GetItem(index)); }
  Tqv7OlapCubeField* FieldById(int32_t ident) { return static_cast<Tqv7OlapCubeField*>(FindByIdent(ident)); }
  // The highest field ident seen, at least 1.
  int32_t GetCountID() const { return FCountID; }
  void SetCountID(int32_t v) { FCountID = v < 1 ? 1 : v; }
  // The idents on an axis, in order (none for daNone and daOutDim).
  const std::vector<int32_t>* AxisList(tdDimAxis axis) const;
  // Outside loading mode a field that another field references stays and
  // 576 is raised; otherwise the field goes, with its axis places.
  void DeleteField(int32_t ident);
  // While set, names read unexpanded (the cube is copied or written).
  bool Raw() const { return FRaw > 0 || IsWriting(); }
  void BeginRaw() { ++FRaw; }
  void EndRaw() { --FRaw; }

 protected:
  void EntryInserted(void* entry) override;
  void FreeItem(void* entry) override;

 private:
  friend class Tqv7OlapCubeField;
  std::vector<int32_t>* AxisListOf(tdDimAxis axis);
  void DropFromAxes(int32_t ident);
  Tqv7OlapCube* FCube = nullptr;
  int32_t FCountID = 1;
  int FRaw = 0;
  std::vector<int32_t> FFacts, FVertDims, FHorDims;
  QV_PROPERTIES { QV_PROP(CountID, GetCountID, SetCountID); }
};

// ---- cubes ---------------------------------------------------------------------------

class Tqv7OlapCube : public TCatNamedClassifierItem {
  QV_CLASS(Tqv7OlapCube, TCatNamedClassifierItem)
 public:
  explicit Tqv7OlapCube(int32_t ident = 0);
  int32_t GetParentRefNo() const override { return 123; }
  QV_CAT_LINK_ACCESSORS((Scheme, TLinkToOlapCubeScheme))

 public:
  // A status per report server (collection 152, values in 153): reads 0, a
  // write is ignored.
  class Meta : public TCatNamedClassifierItem::Meta {
   public:
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  TLinkToOLAPCubeStatus GetServerStatus(int32_t) { return TLinkToOLAPCubeStatus(0); }
  void SetServerStatus(int32_t, TLinkToOLAPCubeStatus) {}

  Tqv7OlapCubeFields* GetFields() { return &FFields; }
  // A copy of another cube's fields: the source's names unexpanded, this
  // list in loading mode.
  void SetFields(Tqv7OlapCubeFields* v);
  TOlapCubePurpose GetCubePurpose() const { return FCubePurpose; }
  // caReferencesData: cpNever; caDynamic: cpOnDemand.
  void SetCubePurpose(TOlapCubePurpose v);
  // cstSQL whenever the scheme is 16.
  TCubeSourceType GetSourceType() const;
  void SetSourceType(TCubeSourceType v) { FSourceType = v; }
  bool GetAutoFieldsOnCategory() const { return GetIndexedFlag(FFlags, cfAutoFieldsOnCategory); }
  void SetAutoFieldsOnCategory(bool v) { SetIndexedFlag(FFlags, cfAutoFieldsOnCategory, v); }
  std::string GetSQLQueryFormat() const { return FSQLQueryFormat; }
  void SetSQLQueryFormat(std::string v) { FSQLQueryFormat = std::move(v); }
  // The base checks, then every field's, in list order.
  void Validate() override;
  // 7005, 7006 (cash report cubes), 5095 (references cubes).
  void ValidateActivation() override;
  // A cash report detail as link target stands for its document.
  TReferentItem* GetLinkTarget(TReferentItem* item) override;
  // A detached cube takes over the source ident of an item without ident.
  void Assign(TPersistent* source) override;
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;

  TOlapCubeFlags FFlags;
  TOlapCubePeriodicity FPeriodicity = cpDay;
  uint8_t FFixedHour = 255;
  std::string FSysName;
  int32_t FReferenceN = 0;
  bool FAlterNames = false;
  uint8_t FShowChecksForm = 0;
  TLinkToPluginConfigType FPluginConfigType;
  TLinkToAccessObjectRight FEditRight;
  TDateTime FLastChanged = 0;

 private:
  Tqv7OlapCubeFields FFields;
  TOlapCubePurpose FCubePurpose = caReportData;
  TCubeSourceType FSourceType = cstPRM;
  std::string FSQLQueryFormat;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Scheme, TLinkToOlapCubeScheme));
    QV_FIELD(Flags);
    QV_PROP(AutoFieldsOnCategory, GetAutoFieldsOnCategory, SetAutoFieldsOnCategory).Stored(false);
    QV_FIELD(Periodicity);
    QV_FIELD(FixedHour);
    QV_PROP(Fields, GetFields, SetFields);
    QV_FIELD(SysName);
    QV_PROP(CubePurpose, GetCubePurpose, SetCubePurpose);
    QV_PROP(SourceType, GetSourceType, SetSourceType);
    QV_FIELD(ReferenceN);
    QV_FIELD(AlterNames);
    QV_PROP(SQLQueryFormat, GetSQLQueryFormat, SetSQLQueryFormat);
    QV_FIELD(ShowChecksForm);
    QV_FIELD(PluginConfigType);
    QV_FIELD(EditRight);
    QV_FIELD(LastChanged);
  }
};

// A special tree: the classifier query answers true.
class Tqv7OlapCubes : public TClassifier {
  QV_CLASS(Tqv7OlapCubes, TClassifier)
 public:
  Tqv7OlapCubes() = default;
  bool IsSpecialTree() override { return true; }
  std::string GetFieldName(const std::string& name) override {
    return name == "Fields" ? "OlapCubeFields" : TClassifier::GetFieldName(name);
  }
};

// ---- check tables ----------------------------------------------------------------------

class TCheckTableField : public TIntegerID {
  QV_CLASS(TCheckTableField, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FTable = 0;
  std::string FFieldName, FTypeName, FGroup, FDesc;
  TFieldSubType FSubType = sftString;
  tdDimAxis FAxis = daNone;
  TFieldFlags FFlags;
  // Empty: the field name.
  std::string GetName() const { return FName.empty() ? FFieldName : FName; }
  void SetName(std::string v) { FName = NormCut(std::move(v), 40); }

 private:
  std::string FName;
  QV_PROPERTIES {
    QV_FIELD(Table);
    QV_FIELD(FieldName);
    QV_FIELD(SubType);
    QV_FIELD(TypeName);
    QV_FIELD(Axis);
    QV_FIELD(Flags);
    QV_FIELD(Group);
    QV_PROP(Name, GetName, SetName);
    QV_FIELD(Desc);
  }
};
QV_CAT_DETAIL_ROWS(TCheckTableFields, TCheckTableField, 10, 10, "TABLE", "NUMINTABLE")

class TCheckTable : public TCatNamedClassifierItem {
  QV_CLASS(TCheckTable, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  // The key field names joined by ",".
  std::string GetPrimaryKey() const;
  // Split at commas, each part trimmed, the empty ones dropped.
  void SetPrimaryKey(std::string v);
  const std::vector<std::string>& KeyFields() const { return FKeyFields; }
  TCheckTableFields* GetFields() { return &FFields; }
  void SetFields(TCheckTableFields* v);
  // Name when not empty, else TableName.
  void GetLangName(int32_t language, std::string& name) override;
  void GetName(std::string& name) override;
  std::string FBaseAlias, FTableName;
  bool FDataBaseKeys = false;

 private:
  std::vector<std::string> FKeyFields;
  TCheckTableFields FFields;
  QV_PROPERTIES {
    QV_FIELD(BaseAlias);
    QV_FIELD(TableName);
    QV_PROP(Fields, GetFields, SetFields);
    QV_PROP(PrimaryKey, GetPrimaryKey, SetPrimaryKey);
    QV_FIELD(DataBaseKeys);
  }
};
class TCheckTables : public TReferentCollection {
  QV_CLASS(TCheckTables, TReferentCollection)
 public:
  TCheckTables() = default;
  std::string GetFieldName(const std::string& name) override {
    return name == "Fields" ? "CheckTableFields" : TReferentCollection::GetFieldName(name);
  }
};

// ---- cash report details -----------------------------------------------------------------

class Tqv7CashReportDetail : public TCatNamedClassifierItem {
  QV_CLASS(Tqv7CashReportDetail, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 72; }
  QV_CAT_LINK_ACCESSORS((Document, TLinkToDocument))

 public:
  TLinkToOlapCube FOlapCube;
  // The cube's name, else the detail's own.
  void GetLangName(int32_t language, std::string& name) override;
  void GetName(std::string& name) override;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Document, TLinkToDocument));
    QV_FIELD(OlapCube);
  }
};
QV_CAT_COLLECTION(Tqv7CashReportDetails, TReferentCollection)

// ---- build statuses ------------------------------------------------------------------------

// Replaceable sources of the statuses (tests): the random numbers of a new
// data version. The clock and tick count are the platform clock's.
using TOlapRandomSource = std::function<uint32_t()>;
void SetOlapRandomSource(TOlapRandomSource source);

// The next data version: all bits set becomes 1, another non-zero value
// grows by one, 0 becomes a random non-zero number.
uint32_t NextDataVersion(uint32_t version);
// The next build time of an object of periodicity period and fixed hour
// (255: none), last tried at lastTry.
TDateTime NextBuildTime(int32_t period, int32_t fixedHour, TDateTime lastTry);

class Tqv7OLAPCubeStatus : public TCatRecordItem {
  QV_CLASS(Tqv7OLAPCubeStatus, TCatRecordItem)
 public:
  using TCatRecordItem::TCatRecordItem;
  TLinkToReportsServer GetRepsServerID() const { return TLinkToReportsServer(FRepsServerID); }
  void SetRepsServerID(TLinkToReportsServer v) { SetKey(v, FRefNo, FObjID); }
  int32_t GetrefNo() const { return FRefNo; }
  void SetrefNo(int32_t v) { SetKey(FRepsServerID, v, FObjID); }
  TLinkToSomeItem GetobjID() const { return TLinkToSomeItem(FObjID); }
  void SetobjID(TLinkToSomeItem v) { SetKey(FRepsServerID, FRefNo, v); }
  // The next build from the object's periodicity and fixed hour.
  TDateTime GetNextTime();
  void SetNextTime(TDateTime) {}
  uint32_t GetDataVer() const { return FDataVer; }
  void SetDataVer(uint32_t v) { FDataVer = v == 0 ? 1 : v; }
  // Order 0: RepsServerID, refNo, objID, 4 bytes each.
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;
  static std::string KeyOf(int32_t server, int32_t refNo, int32_t objID);

  TDateTime FLastTime = 0, FLastTryTime = 0, FLastStopTime = 0, FLastChanged = 0;
  bool FWasError = false;
  dynstr255 FLastError;
  std::string FRecalcTime;
  TOlapCubeImmediateRebuild FImmediatly = irDefault;

 private:
  friend class Tqv7OLAPCubeStatuses;
  void SetKey(int32_t server, int32_t refNo, int32_t objID);
  // The object built (a cube or a scheduled report), looked up once.
  TReferentItem* Object();
  int32_t FRepsServerID = 0, FRefNo = 0, FObjID = 0;
  uint32_t FDataVer = 1;
  bool FObjectLooked = false;
  TIntfPtr<TReferentItem> FObject;
  QV_PROPERTIES {
    QV_PROP(RepsServerID, GetRepsServerID, SetRepsServerID);
    QV_PROP(refNo, GetrefNo, SetrefNo);
    QV_PROP(objID, GetobjID, SetobjID);
    QV_FIELD(LastTime);
    QV_FIELD(LastTryTime);
    QV_FIELD(LastStopTime);
    QV_FIELD(WasError);
    QV_FIELD(LastError);
    QV_PROP(DataVer, GetDataVer, SetDataVer);
    QV_FIELD(RecalcTime);
    QV_FIELD(Immediatly);
    QV_PROP(NextTime, GetNextTime, SetNextTime);
    QV_FIELD(LastChanged);
  }
};

class Tqv7OLAPCubeStatuses : public TReferentCollection, public IReportStatuses {
  QV_CLASS(Tqv7OLAPCubeStatuses, TReferentCollection)
 public:
  Tqv7OLAPCubeStatuses() = default;
  TReferentItem* FindStatus4ServAndObject(int32_t server, int32_t refNo, int32_t objID, bool create) override;
  // Build start: LastTryTime now, "Processing...".
  void MarkProcessing(TReferentItem* status) override;
  // Build end without data.
  void StoreResult(TReferentItem* status) override { StoreResultData(status, nullptr); }
  // Build end; data, when given, replaces the blob "Data" first.
  void StoreResultData(TReferentItem* status, const std::string* data);
};

// Registers the classes above for the reader of net streams.
void RegisterOlapClasses();

}  // namespace qv
