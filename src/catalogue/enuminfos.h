#pragma once
// Measuring units (MEASURINGUNITS, 212) and the enumeration infos: the
// enumeration types (ENUMSTYPESINFOS, 40) and their values
// (ENUMSTYPESDATAS, 41).
#include <cstdint>
#include <string>

#include "catalogue/catitems.h"

namespace qv {

class TMeasuringUnit : public TCatNamedClassifierItem {
  QV_CLASS(TMeasuringUnit, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  std::string GetUnitShortName() const { return FUnitShortName; }
  void SetUnitShortName(std::string v);
  std::string GetUnitAltShortName() const { return FUnitAltShortName; }
  void SetUnitAltShortName(std::string v);
  int32_t FFiscalIndex = 0;

 private:
  std::string FUnitShortName, FUnitAltShortName;
  QV_PROPERTIES {
    QV_PROP(UnitShortName, GetUnitShortName, SetUnitShortName);
    QV_PROP(UnitAltShortName, GetUnitAltShortName, SetUnitAltShortName);
    QV_FIELD(FiscalIndex);
  }
};
QV_CAT_COLLECTION(TMeasuringUnits, TReferentCollection)

class TEnumTypeInfo : public TCatNamedClassifierItem {
  QV_CLASS(TEnumTypeInfo, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 40; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToEnumTypeInfo))

 public:
  bool FUseFRIndex = false, FRefByIdent = false;
  // The ident of the topmost type above (or equal to) this one; -1 when the
  // chain breaks or comes back to a type already passed.
  int32_t TopmostType();

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToEnumTypeInfo));
    QV_FIELD(UseFRIndex);
    QV_FIELD(RefByIdent);
  }
};
QV_CAT_COLLECTION(TEnumTypeInfos, TClassifier)

class TEnumDataInfo : public TCatNamedClassifierItem {
  QV_CLASS(TEnumDataInfo, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 40; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToEnumTypeInfo))

 public:
  std::string GetEnumValue() const { return FEnumValue; }
  void SetEnumValue(std::string v);
  // A value of a type whose values are their idents takes its ident.
  void Validate() override;

 private:
  std::string FEnumValue;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToEnumTypeInfo));
    QV_PROP(enumValue, GetEnumValue, SetEnumValue);
  }
};
QV_CAT_COLLECTION(TEnumDataInfos, TReferentCollection)

// The preset answer of enumeration types (by the topmost type of each).
uint8_t EnumTypePresetRule(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

}  // namespace qv
