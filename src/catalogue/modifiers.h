#pragma once
// Modifiers (MODIFIERS, 14), their groups (MODIGROUPS, 15), modifier
// schemes (MODISCHEMES, 16) and scheme details (MODISCHEMEDETAILS, 17).
// A modifier is an addition or instruction ordered with a dish (usual) or a
// component chosen inside a combo (combo); groups hold modifiers or, as
// containers, other groups; a scheme offers groups through its details,
// each with its limits and default modifier.
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catitems.h"
#include "catalogue/tradeobjs.h"
#include "refs/items/nameditems.h"
#include "refs/values/refnos.h"

namespace qv {

QV_ENUM(TModiOption, moSaveInCheck, moNotUsed01, moAddToName, moReplaceName, moInputName, moFormatInputName,
        moLimitedQnt, moKurs, moAddMenuItemPrice, moPrintInfoName, moOpenPrice)
QV_SET_NAME(TModiOptions, TModiOption)
QV_ENUM(TModiGroupOption, mgCommonModifier)
QV_SET_NAME(TModiGroupOptions, TModiGroupOption)
QV_ENUM(TModiGroupType, mgtUsual, mgtCombo, mgtUsualContainer, mgtComboContainer)
QV_ENUM(TModiSchemeFlag, msfAutoOpen, msfGotDepotraQnt, msfIgnoreDefaultForKitchen)
QV_SET_NAME(TModiSchemeFlags, TModiSchemeFlag)
QV_ENUM(TModiSchemeType, mstUsual, mstCombo, mstUsualContainer, mstComboContainer)
QV_ENUM(TModiSchemeOption, msoUpLimited, msoDownLimited, msoReplaceDefModifier, msoChangesPrice)
QV_SET_NAME(TModiSchemeOptions, TModiSchemeOption)

constexpr int32_t kModiGroupsRefNo = 15, kModiSchemeDetailsRefNo = 17;
// The price species of modifiers.
constexpr int32_t kPsModifier = 4, kPsModifierCombo = 5;

// ---- modifiers --------------------------------------------------------------------

class TModifier : public TCatVisualSalesItem {
  QV_CLASS(TModifier, TCatVisualSalesItem)
 public:
  using TCatVisualSalesItem::TCatVisualSalesItem;
  class Meta : public TCatVisualSalesItem::Meta {
   public:
    // The trade-group membership, then the price per active price type.
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  // The price for a price type as the price property shows it (species 5
  // for a combo modifier, else 4; the no-price value when there is none).
  TPriceValueMain GetPriceOf(int32_t priceType);
  void SetPriceOf(int32_t priceType, TPriceValueMain v);
  int32_t GetParentRefNo() const override { return kModiGroupsRefNo; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToModiGroup))

 public:
  int32_t FSortNum = 0;
  int32_t FExtCode = 0;
  std::string GetShortName() const { return FShortName; }
  void SetShortName(std::string v);
  std::string GetAltShortName() const { return FAltShortName; }
  void SetAltShortName(std::string v);
  uint8_t FMaxOneDish = 1;
  TModiOptions GetModiFlags() const { return FFlags; }
  // On a live modifier each added or removed member goes through
  // SetModiFlag, members 0 to 10 in ascending order; otherwise stored.
  void SetModiFlags(TModiOptions v);
  // Member n of the options with its rules on a live modifier (members
  // 0..15).
  bool GetModiFlag(int32_t member) const;
  void SetModiFlag(int32_t member, bool on);
  std::string GetComment() const { return FComment; }
  void SetComment(std::string v);
  std::string FFormat;
  uint8_t FWeight = 0;
  TLinkToKurs FKurs;
  TLinkToQV7MenuItemUsual FDish;
  TLinkToInterfaceDevice FMInterface;
  std::string FLargeImagePath;

  // A modifier of a combo group (its main parent's kind descends from
  // TModiGroupCombo).
  bool IsCombo() const;
  // The menu item of Dish; nil for 0 or a missing item.
  TReferentItem* GetDishItem() const;
  // psModifierCombo (5) for combo modifiers, psModifier (4) otherwise.
  int32_t GetPriceSpecies() const { return IsCombo() ? kPsModifierCombo : kPsModifier; }
  TClass GetInfoClass() const override;
  // A combo modifier needs its menu item (4108).
  void ValidateActivation() override;

 private:
  std::string FShortName, FAltShortName, FComment;
  TModiOptions FFlags = TModiOptions::FromBits(0x41);  // moSaveInCheck, moLimitedQnt
  bool GetSaveInCheck() const { return GetModiFlag(moSaveInCheck); }
  void SetSaveInCheck(bool v) { SetModiFlag(moSaveInCheck, v); }
  bool GetAddToName() const { return GetModiFlag(moAddToName); }
  void SetAddToName(bool v) { SetModiFlag(moAddToName, v); }
  bool GetReplaceName() const { return GetModiFlag(moReplaceName); }
  void SetReplaceName(bool v) { SetModiFlag(moReplaceName, v); }
  bool GetInputName() const { return GetModiFlag(moInputName); }
  void SetInputName(bool v) { SetModiFlag(moInputName, v); }
  bool GetUseFormatInput() const { return GetModiFlag(moFormatInputName); }
  void SetUseFormatInput(bool v) { SetModiFlag(moFormatInputName, v); }
  bool GetUseLimitedQnt() const { return GetModiFlag(moLimitedQnt); }
  void SetUseLimitedQnt(bool v) { SetModiFlag(moLimitedQnt, v); }
  bool GetUseKurs() const { return GetModiFlag(moKurs); }
  void SetUseKurs(bool v) { SetModiFlag(moKurs, v); }
  bool GetAddMenuItemPrice() const { return GetModiFlag(moAddMenuItemPrice); }
  void SetAddMenuItemPrice(bool v) { SetModiFlag(moAddMenuItemPrice, v); }
  bool GetPrintInfoName() const { return GetModiFlag(moPrintInfoName); }
  void SetPrintInfoName(bool v) { SetModiFlag(moPrintInfoName, v); }
  bool GetOpenPrice() const { return GetModiFlag(moOpenPrice); }
  void SetOpenPrice(bool v) { SetModiFlag(moOpenPrice, v); }
  QV_PROPERTIES {
    QV_FIELD(SortNum);
    QV_CAT_LINK_PROP((Parent, TLinkToModiGroup));
    QV_FIELD(ExtCode);
    QV_PROP(ShortName, GetShortName, SetShortName);
    QV_PROP(AltShortName, GetAltShortName, SetAltShortName);
    QV_FIELD(MaxOneDish).Default(1);
    QV_PROP(Flags, GetModiFlags, SetModiFlags);
    QV_PROP(Comment, GetComment, SetComment);
    QV_FIELD(Format);
    QV_FIELD(Weight);
    QV_FIELD(Kurs);
    QV_FIELD(Dish);
    QV_FIELD(MInterface);
    QV_FIELD(LargeImagePath);
    QV_PROP(SaveInCheck, GetSaveInCheck, SetSaveInCheck).Stored(false);
    QV_PROP(AddToName, GetAddToName, SetAddToName).Stored(false);
    QV_PROP(ReplaceName, GetReplaceName, SetReplaceName).Stored(false);
    QV_PROP(InputName, GetInputName, SetInputName).Stored(false);
    QV_PROP(UseFormatInput, GetUseFormatInput, SetUseFormatInput).Stored(false);
    QV_PROP(UseLimitedQnt, GetUseLimitedQnt, SetUseLimitedQnt).Stored(false);
    QV_PROP(UseKurs, GetUseKurs, SetUseKurs).Stored(false);
    QV_PROP(AddMenuItemPrice, GetAddMenuItemPrice, SetAddMenuItemPrice).Stored(false);
    QV_PROP(PrintInfoName, GetPrintInfoName, SetPrintInfoName).Stored(false);
    QV_PROP(OpenPrice, GetOpenPrice, SetOpenPrice).Stored(false);
  }
};
// The kinds of the four families: classes that describe an item (its
// info class) and, for groups and schemes, set its type when created.
#define QV_MODI_CLASS(Name, Base) \
  class Name : public Base {      \
    QV_CLASS(Name, Base)          \
   public:                        \
    using Base::Base;             \
  };
QV_MODI_CLASS(TModifierUsual, TModifier)
QV_MODI_CLASS(TModifierCombo, TModifier)
// Modifiers in priority order (SortNum) within their group.
class tModifiers : public TPriorityCollection {
  QV_CLASS(tModifiers, TPriorityCollection)
 public:
  tModifiers() = default;
  std::string ItemParentFieldName() const override { return "Parent"; }
  std::string PriorityProperty() const override { return "SortNum"; }
  static const std::vector<TClass>& GetItemClasses();
  // The modifier at a position; nil outside the range.
  TModifier* ModifierAt(int32_t position);
};

// ---- modifier groups --------------------------------------------------------------

class TModiGroup : public TCatVisualNamedItem {
  QV_CLASS(TModiGroup, TCatVisualNamedItem)
 public:
  QV_TRADE_GROUP_MEMBER_META(TCatVisualNamedItem)
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t GetParentRefNo() const override { return kModiGroupsRefNo; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToModiGroup))

 public:
  int32_t FExtCode = 0;
  std::string GetPrompt() const { return FPrompt; }
  void SetPrompt(std::string v);
  std::string GetAltPrompt() const { return FAltPrompt; }
  void SetAltPrompt(std::string v);
  TModiGroupOptions FFlags;
  TModiGroupType FModiGroupType = mgtUsual;
  TLinkToAccessObjectRight FEditRight;
  // Containers hold groups; the other kinds hold modifiers.
  bool IsContainer() const { return FModiGroupType == mgtUsualContainer || FModiGroupType == mgtComboContainer; }
  TClass GetInfoClass() const override;
  // Its own children, or a scheme detail that offers it (collection 17).
  bool HasChildren(std::string& collectionName) override;

 private:
  std::string FPrompt, FAltPrompt;
  bool GetCommonModifier() const { return FFlags.Contains(mgCommonModifier); }
  void SetCommonModifier(bool v) { SetIndexedFlag(FFlags, mgCommonModifier, v); }
  QV_PROPERTIES {
    QV_FIELD(ExtCode);
    QV_PROP(Prompt, GetPrompt, SetPrompt);
    QV_PROP(AltPrompt, GetAltPrompt, SetAltPrompt);
    QV_FIELD(Flags);
    QV_PROP(CommonModifier, GetCommonModifier, SetCommonModifier).Stored(false);
    QV_FIELD(ModiGroupType);
    QV_FIELD(EditRight);
    QV_CAT_LINK_PROP((Parent, TLinkToModiGroup));
  }
};
#define QV_MODI_KIND(Name, Base, Field, Value)          \
  class Name : public Base {                            \
    QV_CLASS(Name, Base)                                \
   public:                                              \
    using Base::Base;                                   \
    void InitNewItem(TReferentItem* source) override {  \
      Base::InitNewItem(source);                        \
      Field = Value;                                    \
    }                                                   \
  };
QV_MODI_KIND(TModiGroupUsual, TModiGroup, FModiGroupType, mgtUsual)
QV_MODI_KIND(TModiGroupCombo, TModiGroup, FModiGroupType, mgtCombo)
QV_MODI_KIND(TModiGroupUsualContainer, TModiGroup, FModiGroupType, mgtUsualContainer)
QV_MODI_KIND(TModiGroupComboContainer, TModiGroup, FModiGroupType, mgtComboContainer)
class TModiGroups : public TClassifier {
  QV_CLASS(TModiGroups, TClassifier)
 public:
  TModiGroups() = default;
  static const std::vector<TClass>& GetItemClasses();
};

// ---- modifier schemes -------------------------------------------------------------

class TModiScheme : public TCatVisualNamedItem {
  QV_CLASS(TModiScheme, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t GetParentRefNo() const override { return kRefModiSchemes; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToModiSchemeUsual))

 public:
  TLinkToAccessObjectRight FEditRight;
  TModiSchemeFlags FFlags;
  TModiSchemeType FModiSchemeType = mstUsual;
  bool IsContainer() const { return FModiSchemeType == mstUsualContainer || FModiSchemeType == mstComboContainer; }
  TClass GetInfoClass() const override;

 private:
  bool GetAutoOpen() const { return FFlags.Contains(msfAutoOpen); }
  void SetAutoOpen(bool v) { SetIndexedFlag(FFlags, msfAutoOpen, v); }
  bool GetIgnoreDefaultForKitchen() const { return FFlags.Contains(msfIgnoreDefaultForKitchen); }
  void SetIgnoreDefaultForKitchen(bool v) { SetIndexedFlag(FFlags, msfIgnoreDefaultForKitchen, v); }
  QV_PROPERTIES {
    QV_FIELD(EditRight);
    QV_FIELD(Flags);
    QV_PROP(AutoOpen, GetAutoOpen, SetAutoOpen).Stored(false);
    QV_PROP(IgnoreDefaultForKitchen, GetIgnoreDefaultForKitchen, SetIgnoreDefaultForKitchen).Stored(false);
    QV_FIELD(ModiSchemeType);
    QV_CAT_LINK_PROP((Parent, TLinkToModiSchemeUsual));
  }
};
QV_MODI_KIND(TModiSchemeUsual, TModiScheme, FModiSchemeType, mstUsual)
QV_MODI_KIND(TModiSchemeCombo, TModiScheme, FModiSchemeType, mstCombo)
QV_MODI_KIND(TModiSchemeUsualContainer, TModiScheme, FModiSchemeType, mstUsualContainer)
QV_MODI_KIND(TModiSchemeComboContainer, TModiScheme, FModiSchemeType, mstComboContainer)
class TModiSchemes : public TClassifier {
  QV_CLASS(TModiSchemes, TClassifier)
 public:
  TModiSchemes() = default;
  static const std::vector<TClass>& GetItemClasses();
};

// ---- scheme details ---------------------------------------------------------------

// One group offered by a scheme, with its limits; named after its group.
class TModiSchemeDetail : public TCatNamedClassifierItem {
  QV_CLASS(TModiSchemeDetail, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return kRefModiSchemes; }
  QV_CAT_LINK_ACCESSORS((ModiScheme, TLinkToModiScheme))

 public:
  TLinkToModiGroup FModiGroup;
  TModiSchemeOptions GetDetailFlags() const { return FFlags; }
  void SetDetailFlags(TModiSchemeOptions v) { FFlags = v; }
  uint8_t FUpLimit = 0, FDownLimit = 0;
  int32_t FSortNum = 0;
  TLinkToModifier GetDefaultModifier() const { return TLinkToModifier(FDefaultModifier); }
  // On a live detail also sets ReplaceDefModifier to whether a modifier is
  // given; an item being read takes both as stored.
  void SetDefaultModifier(TLinkToModifier v);
  TQuantity FDepotraQuantity{0};
  uint8_t FFreeCount = 0;
  bool FAddUntilUpperLimit = false;

  // The group offered (collection 15); nil for 0 or a missing group.
  TReferentItem* GetModiGroupItem() const;
  TReferentItem* GetModiSchemeItem() const;
  // A detail of a combo scheme (its scheme's kind descends from
  // TModiSchemeCombo).
  bool IsOfComboScheme() const;
  bool GetChangesPrice() const { return FFlags.Contains(msoChangesPrice) || IsOfComboScheme(); }
  // The group's name in the language; "Undefined" without a group; the
  // detail's own name when the group cannot be read.
  void GetName(std::string& name) override { GetLangName(0, name); }
  void GetLangName(int32_t language, std::string& name) override;
  std::string GetReadOnlyName() { return GroupName(0); }
  TClass GetInfoClass() const override;
  bool IsActive() override { return true; }
  // Both limits in use: the upper one not below the lower one (548).
  void Validate() override;

 private:
  TModiSchemeOptions FFlags;
  int32_t FDefaultModifier = 0;
  std::string GroupName(int32_t language);
  bool GetUseUpLimit() const { return FFlags.Contains(msoUpLimited); }
  void SetUseUpLimit(bool v) { SetIndexedFlag(FFlags, msoUpLimited, v); }
  bool GetUseDownLimit() const { return FFlags.Contains(msoDownLimited); }
  void SetUseDownLimit(bool v) { SetIndexedFlag(FFlags, msoDownLimited, v); }
  bool GetReplaceDefModifier() const { return FFlags.Contains(msoReplaceDefModifier); }
  void SetReplaceDefModifier(bool v) { SetIndexedFlag(FFlags, msoReplaceDefModifier, v); }
  void SetChangesPrice(bool v) { SetIndexedFlag(FFlags, msoChangesPrice, v); }
  QV_PROPERTIES {
    QV_PROP_RO(ReadOnlyName, GetReadOnlyName).Stored(false);
    QV_CAT_LINK_PROP((ModiScheme, TLinkToModiScheme));
    QV_FIELD(ModiGroup);
    QV_PROP(Flags, GetDetailFlags, SetDetailFlags);
    QV_PROP(UseUpLimit, GetUseUpLimit, SetUseUpLimit).Stored(false);
    QV_PROP(UseDownLimit, GetUseDownLimit, SetUseDownLimit).Stored(false);
    QV_PROP(ReplaceDefModifier, GetReplaceDefModifier, SetReplaceDefModifier).Stored(false);
    QV_PROP(ChangesPrice, GetChangesPrice, SetChangesPrice).Stored(false);
    QV_FIELD(UpLimit);
    QV_FIELD(DownLimit);
    QV_FIELD(SortNum);
    QV_PROP(DefaultModifier, GetDefaultModifier, SetDefaultModifier);
    QV_FIELD(DepotraQuantity);
    QV_FIELD(FreeCount);
    QV_FIELD(AddUntilUpperLimit);
  }
};
QV_MODI_CLASS(TModiSchemeDetailUsual, TModiSchemeDetail)
QV_MODI_CLASS(TModiSchemeDetailCombo, TModiSchemeDetail)
#undef QV_MODI_CLASS
#undef QV_MODI_KIND
// Details in priority order (SortNum) within their scheme.
class TModiSchemeDetails : public TPriorityCollection {
  QV_CLASS(TModiSchemeDetails, TPriorityCollection)
 public:
  TModiSchemeDetails() = default;
  std::string ItemParentFieldName() const override { return "ModiScheme"; }
  std::string PriorityProperty() const override { return "SortNum"; }
  static const std::vector<TClass>& GetItemClasses();
};

// The preset protection of the four families (the tables' rule D).
uint8_t ModifierPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t ModiGroupPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t ModiSchemePresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

}  // namespace qv
