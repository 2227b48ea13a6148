#pragma once
// System parameters (PARAMETERS, 78) under their hierarchies
// (PARAMETERHIERARHIES, 80), and the exceptions of a parameter
// (PARAMETEREXCEPTIONS, 89): the suite's numbered settings. Every ordinal
// kind shares ShortValue; which exception applies in a situation the usage
// conditions of type ftParameter under the parameter's ident decide.
#include <cstdint>
#include <string>

#include "catalogue/catdecl.h"
#include "catalogue/catitems.h"
#include "catalogue/conditions.h"

namespace qv {

QV_ENUM(TParameterFlag, pfAltLang, pfHideNoRight, pfPassword, pfServerSideOnly, pfWithTable, pfWithRestaurant,
        pfWithGuestType, pfWithCashGroup)
QV_SET_NAME(TParameterFlags, TParameterFlag)

// What a value shows for a client that may not see it.
extern const char* const kNotAvailableText;  // "[N/A]"

// The views of ShortValue that a parameter and an exception publish (not
// stored): every ordinal kind reads and writes the one integer through the
// class's own GetShortValue and SetShortValue.
template <class Item>
class TShortValueViews {
 public:
  bool GetBoolValue() const { return Short() != 0; }
  void SetBoolValue(bool v) { Self().SetShortValue(v ? 1 : 0); }
  tIntTime GetTimeValue() const { return tIntTime(Short()); }
  void SetTimeValue(tIntTime v) { Self().SetShortValue(v); }
  int32_t GetRefValue() const { return Short(); }
  void SetRefValue(int32_t v) { Self().SetShortValue(v); }
  int32_t GetEnumValue() const { return Short(); }
  void SetEnumValue(int32_t v) { Self().SetShortValue(v); }
  TLinkToEnumPropValues010 GetEnumData() const { return TLinkToEnumPropValues010(Short()); }
  void SetEnumData(TLinkToEnumPropValues010 v) { Self().SetShortValue(v); }

 private:
  int32_t Short() const { return static_cast<const Item&>(*this).GetShortValue(); }
  Item& Self() { return static_cast<Item&>(*this); }
};

class TParameterHierarhy : public TCatNameOnlyItem {
  QV_CLASS(TParameterHierarhy, TCatNameOnlyItem)
 public:
  using TCatNameOnlyItem::TCatNameOnlyItem;
  int32_t GetParentRefNo() const override { return 80; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToParameterHierarhy))

 public:
  TLinkToAccessObjectRight FEditRight;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToParameterHierarhy));
    QV_FIELD(EditRight);
  }
};
QV_CAT_COLLECTION(TParameterHierarhies, TClassifier)

class TParameter : public TCatNameOnlyItem, public TShortValueViews<TParameter> {
  QV_CLASS(TParameter, TCatNameOnlyItem)
 public:
  using TCatNameOnlyItem::TCatNameOnlyItem;
  int32_t GetParentRefNo() const override { return 80; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToParameterHierarhy))

 public:
  std::string GetParameter() const { return FParameter; }
  void SetParameter(std::string v) { FParameter = NormCut(v, 25); }
  TParameterType FParType = ptBoolean;
  bool FExceptionAllowed = false, FWithOrder = false;
  int32_t GetShortValue() const { return FShortValue; }
  // In a loaded collection a value outside non-zero limits fails (640, 641)
  // and leaves the value; parameter 318 registers the code universes again.
  void SetShortValue(int32_t v);
  // The text; "[N/A]" for a pfHideNoRight parameter without its right, and
  // for a pfServerSideOnly one while it is written for another station.
  std::string GetStringValue() const;
  void SetStringValue(std::string v) { FStringValue = NormCut(v, 255); }
  std::string GetAltStringValue() const;
  void SetAltStringValue(std::string v) { FAltStringValue = NormCut(v, 255); }
  // The stored texts whatever the rights.
  const std::string& StoredString(bool alternative) const { return alternative ? FAltStringValue : FStringValue; }
  TDateTime FDateValue = 0;
  int32_t FMinValue = 0, FMaxValue = 0, FAccessLevel = 0;
  std::string FComment, FAltComment;
  int16_t FRefType = 0;
  std::string GetEnumType() const { return FEnumType; }
  void SetEnumType(std::string v) { FEnumType = NormCut(v, 40); }
  TParameterFlags FFlags;
  TLinkToAccessObjectRight FEditRight;

  bool GetHideNoRight() const { return FFlags.Contains(pfHideNoRight); }
  bool GetWithRestaurant() const { return FFlags.Contains(pfWithRestaurant); }
  bool GetWithTable() const { return FFlags.Contains(pfWithTable) || FWithOrder; }

  // The name in the language; the parameter code text when it is empty.
  void GetLangName(int32_t language, std::string& name) override;
  void GetName(std::string& name) override { GetLangName(0, name); }
  // Changing a parameter or its exceptions needs the right AccessLevel.
  void CheckCanEdit(int32_t editKind) override;
  // A password parameter's texts leave the server in no log or listing.
  bool IsHiddenProp(const std::string& name) override;

 private:
  std::string FParameter, FStringValue, FAltStringValue, FEnumType;
  int32_t FShortValue = 0;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToParameterHierarhy));
    QV_PROP(Parameter, GetParameter, SetParameter);
    QV_FIELD(ParType);
    QV_FIELD(ExceptionAllowed);
    QV_FIELD(WithOrder);
    QV_PROP(ShortValue, GetShortValue, SetShortValue);
    QV_PROP(StringValue, GetStringValue, SetStringValue);
    QV_PROP(AltStringValue, GetAltStringValue, SetAltStringValue);
    QV_FIELD(DateValue);
    QV_FIELD(MinValue);
    QV_FIELD(MaxValue);
    QV_FIELD(AccessLevel);
    QV_FIELD(Comment);
    QV_FIELD(AltComment);
    QV_FIELD(RefType);
    QV_PROP(EnumType, GetEnumType, SetEnumType);
    QV_FIELD(Flags);
    QV_FIELD(EditRight);
    QV_PROP(BoolValue, GetBoolValue, SetBoolValue).Stored(false);
    QV_PROP(TimeValue, GetTimeValue, SetTimeValue).Stored(false);
    QV_PROP(RefValue, GetRefValue, SetRefValue).Stored(false);
    QV_PROP(EnumValue, GetEnumValue, SetEnumValue).Stored(false);
    QV_PROP(EnumData, GetEnumData, SetEnumData).Stored(false);
    QV_PROP_RO(HideNoRight, GetHideNoRight).Stored(false);
    QV_PROP_RO(WithRestaurant, GetWithRestaurant).Stored(false);
    QV_PROP_RO(WithTable, GetWithTable).Stored(false);
  }
};
QV_CAT_COLLECTION(TParameters, TClassifier)

class TParameterException : public TCatNamedClassifierItem, public TShortValueViews<TParameterException> {
  QV_CLASS(TParameterException, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 78; }
  QV_CAT_LINK_ACCESSORS((Parameter, TLinkToParameter))

 public:
  int32_t GetShortValue() const { return FShortValue; }
  // A changed value is checked against the parameter's limits, also while
  // the collection loads.
  void SetShortValue(int32_t v);
  std::string GetStringValue() const { return FStringValue; }
  void SetStringValue(std::string v) { FStringValue = NormCut(v, 255); }
  std::string GetAltStringValue() const { return FAltStringValue; }
  void SetAltStringValue(std::string v) { FAltStringValue = NormCut(v, 255); }
  TDateTime FDateValue = 0;

  // The owning parameter (nil without one) and its type (0 without).
  TParameter* GetParameterItem() const;
  int32_t GetParType() const;
  // The value as its parameter's type shows it.
  void GetLangName(int32_t language, std::string& name) override;
  void GetName(std::string& name) override { GetLangName(0, name); }
  // 526 when another active exception of the parameter has the same value.
  void Validate() override;
  void CheckCanEdit(int32_t editKind) override;
  bool IsHiddenProp(const std::string& name) override;

 private:
  std::string FStringValue, FAltStringValue;
  int32_t FShortValue = 0;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parameter, TLinkToParameter));
    QV_PROP(ShortValue, GetShortValue, SetShortValue);
    QV_PROP(StringValue, GetStringValue, SetStringValue);
    QV_PROP(AltStringValue, GetAltStringValue, SetAltStringValue);
    QV_FIELD(DateValue);
    QV_PROP(BoolValue, GetBoolValue, SetBoolValue).Stored(false);
    QV_PROP(TimeValue, GetTimeValue, SetTimeValue).Stored(false);
    QV_PROP(RefValue, GetRefValue, SetRefValue).Stored(false);
    QV_PROP(EnumValue, GetEnumValue, SetEnumValue).Stored(false);
    QV_PROP(EnumData, GetEnumData, SetEnumData).Stored(false);
  }
};
QV_CAT_COLLECTION(TParameterExceptions, TReferentCollection)

// The preset answers: a parameter 0x14 with exceptions allowed, else 0x1C;
// a hierarchy the full set; whatever the caller's level.
uint8_t ParameterPresetRule(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t ParameterHierarhyPresetRule(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

// The effective value of parameter ident in a situation: the parameter's own
// value, or, for one with exceptions allowed, the value of the exception the
// usage conditions choose under test (none: no situation, the own value).
// def when the parameter is missing.
struct TParameterValue {
  bool Found = false;
  int32_t ShortValue = 0;
  std::string StringValue;  // the alternative text when asked and not empty
  TDateTime DateValue = 0;
};
TParameterValue EffectiveParameterValue(int32_t ident, bool alternative, const TFilterTest* test);
int32_t ParameterShortValue(int32_t ident, int32_t def, const TFilterTest* test = nullptr);
bool ParameterBoolValue(int32_t ident, bool def, const TFilterTest* test = nullptr);

}  // namespace qv
