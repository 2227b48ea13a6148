#pragma once
// Order types (CHANGEABLEORDERTYPES, 32; UNCHANGEABLEORDERTYPES, 44) with
// their currency bans, guest types (GUESTTYPES, 57), service schemes
// (SERVICESCHEMES, 48) and consumators (CONSUMATORS, 69). An order is
// created with an unchangeable order type, which fixes the changeable types
// allowed with it and the default one.
#include <cstdint>
#include <string>

#include "base/object/classes.h"
#include "catalogue/catitems.h"
#include "catalogue/tradeobjs.h"
#include "refs/items/nameditems.h"
#include "refs/values/qv7types.h"

namespace qv {

// The changeable order type the system keeps for itself, never offered for
// use: an order or dish without one has it, every trade group takes it, and
// a reason limited to it suits any order type.
inline constexpr int32_t kNoChangeableOrderType = 10069;

// The ban rows of each kind of owner have their own item class: the rows of
// one class are read and written with one set of queries, which names the
// owners' BANTYPE.
class TChangeableOrderTypeBan : public TCurrencyBan {
  QV_CLASS(TChangeableOrderTypeBan, TCurrencyBan)
 public:
  using TCurrencyBan::TCurrencyBan;
};
class TUnchangeableOrderTypeBan : public TCurrencyBan {
  QV_CLASS(TUnchangeableOrderTypeBan, TCurrencyBan)
 public:
  using TCurrencyBan::TCurrencyBan;
};

// The properties both order types show: the visual named ones, ExtCode,
// RightLvl, DepartCode (0..99) and the bans.
class TCatOrderType : public TCustomCurrenciesBannedItem, public IPresetItem {
  QV_CLASS(TCatOrderType, TCustomCurrenciesBannedItem)
 public:
  using TCustomCurrenciesBannedItem::TCustomCurrenciesBannedItem;
  int32_t _AddRef() override { return TClassifierItem::_AddRef(); }
  int32_t _Release() override { return TClassifierItem::_Release(); }
  int32_t GetParentRefNo() const override { return 0; }
  TqvPresetMode GetYNXPreset() const { return FYNXPreset; }
  void SetYNXPreset(TqvPresetMode v) { SetPresetValue(this, FYNXPreset, v); }
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override;
  // A copy is user data: the preset is not copied.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  void ValidateDeactivation() override;
  int16_t FRightLvl = 0;

 protected:
  TqvPresetMode FYNXPreset = pmNone;

 private:
  int32_t GetExtCodeProp() const { return GetExtCode(); }
  void SetExtCodeProp(int32_t v) { SetExtCode(v); }
  // Rows read from storage or a stream are taken as they are; a change to a
  // live item is checked (5069).
  void SetDepartCodeProp(int32_t v) {
    if (IsItemOfLoadedCollection(this))
      SetDepartCode(v);
    else
      FDepartCode = v;
  }
  int32_t GetImageProp() const { return GetVisualType_Image(); }
  void SetImageProp(int32_t v) { SetVisualType_Image(v); }
  QV_PROPERTIES {
    QV_PROP(Code, GetCodeProp, SetCodeProp);
    QV_PROP(ExtCode, GetExtCodeProp, SetExtCodeProp);
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_PROP_RO(MainParentIdent, GetMainParentIdentProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_PROP(VisualType_Image, GetImageProp, SetImageProp);
    QV_PROP(VisualType_BColor, VisualType_BColor, VisualType_BColor);
    QV_PROP(VisualType_TextColor, VisualType_TextColor, VisualType_TextColor);
    QV_PROP(VisualType_Flags, VisualType_Flags, VisualType_Flags);
    QV_FIELD(RightLvl);
    QV_PROP(DepartCode, GetDepartCode, SetDepartCodeProp);
  }
};

class TChangeableOrderType : public TCatOrderType {
  QV_CLASS(TChangeableOrderType, TCatOrderType)
 public:
  QV_TRADE_GROUP_MEMBER_META(TCatOrderType)
  explicit TChangeableOrderType(int32_t ident = 0) : TCatOrderType(ident) {
    Bans().SetItemClass(TChangeableOrderTypeBan::ClassInfo());
  }
  TCurrencyBanType GetBanType() const override { return cbtCOT; }
  TLinkToInterfaceDevice FMInterface;

 private:
  QV_PROPERTIES {
    QV_FIELD(MInterface);
    QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset);
  }
};
class TChangeableOrderTypes : public TCurrenciesBannedItems {
  QV_CLASS(TChangeableOrderTypes, TCurrenciesBannedItems)
 public:
  TChangeableOrderTypes() = default;
};

// One changeable order type allowed with an unchangeable one: its ident.
class TCOTUsage : public TIntegerID {
  QV_CLASS(TCOTUsage, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t GetCOT() const { return GetIdent(); }

 private:
  QV_PROPERTIES { QV_PROP_RO(COT, GetCOT).Stored(false); }
};
QV_CAT_DETAIL_ROWS(TCOTUsageCollection, TCOTUsage, 4, 4, "UOT", "COT")

class TUnchangeableOrderType : public TCatOrderType {
  QV_CLASS(TUnchangeableOrderType, TCatOrderType)
 public:
  explicit TUnchangeableOrderType(int32_t ident = 0) : TCatOrderType(ident) {
    Bans().SetItemClass(TUnchangeableOrderTypeBan::ClassInfo());
  }
  class Meta : public TCatOrderType::Meta {
   public:
    // After the currencies: one Boolean per active changeable order type
    // (10069 left out), true while COTUsages holds it.
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
    // "DepotraCode=?" after the codes; filled from the warehouse codes.
    void ListAutoValueProps(TStringList* list) const override;
    void FillAutoValueProps(int32_t number, TStringList* list) const override;
  };
  TCurrencyBanType GetBanType() const override { return cbtUOT; }
  int32_t FDefaultCOT = 0;
  std::string FUserAttribute1, FUserAttribute2, FUserAttribute3;
  std::string GetDepotraCode() const { return FDepotraCode; }
  void SetDepotraCode(std::string v);
  TCOTUsageCollection& COTUsages() { return FCOTUsages; }
  bool UsesCOT(int32_t cot) const;
  // Removing the default changeable type also clears DefaultCOT.
  void SetUsesCOT(int32_t cot, bool used);

 private:
  std::string FDepotraCode;
  TCOTUsageCollection FCOTUsages;
  TCOTUsageCollection* GetCOTUsagesProp() const { return const_cast<TCOTUsageCollection*>(&FCOTUsages); }
  void SetCOTUsagesProp(TCOTUsageCollection* v);
  QV_PROPERTIES {
    QV_FIELD(DefaultCOT);
    QV_PROP(COTUsages, GetCOTUsagesProp, SetCOTUsagesProp);
    QV_FIELD(UserAttribute1);
    QV_FIELD(UserAttribute2);
    QV_FIELD(UserAttribute3);
    QV_PROP(DepotraCode, GetDepotraCode, SetDepotraCode);
  }
};
class TUnchangeableOrderTypes : public TCurrenciesBannedItems {
  QV_CLASS(TUnchangeableOrderTypes, TCurrenciesBannedItems)
 public:
  TUnchangeableOrderTypes() = default;
};

// ---- service schemes ---------------------------------------------------------------

// The service checks of a restaurant are grouped by scheme.
class TServiceScheme : public TCatNamedClassifierItem {
  QV_CLASS(TServiceScheme, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 137; }
  QV_CAT_LINK_ACCESSORS((Restaurant, TLinkToRestaurant))

 public:
  // A scheme at the root of the restaurant tree (no restaurant of its own)
  // counts its parent as active.
  bool IsParentActive() override;
  // The access-object right that guards the edits of the scheme (0: none).
  TLinkToAccessObjectRight FEditRight;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Restaurant, TLinkToRestaurant));
    QV_FIELD(EditRight);
  }
};

// ---- guest types ---------------------------------------------------------------

class TGuestsType : public TCatVisualNamedItem {
  QV_CLASS(TGuestsType, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int16_t GetMinGuests() const { return FMinGuests; }
  int16_t GetMaxGuests() const { return FMaxGuests; }
  // 4134 on a live item when the maximum (0: none) would be below the minimum.
  void SetMinGuests(int16_t v);
  void SetMaxGuests(int16_t v);
  int16_t GetConfirmGuest() const { return FConfirmGuest; }
  void SetConfirmGuest(int16_t v) { FConfirmGuest = v < 0 ? 0 : v; }
  TStringList* GetLabels() const { return const_cast<TStringList*>(&FLabels); }
  // Blank lines dropped, each line cut to ten comma-separated values.
  void SetLabels(TStringList* v);
  int16_t FRightLvl = 0;
  std::string FUserAttribute1, FUserAttribute2, FUserAttribute3;

 private:
  int16_t FMinGuests = 0, FMaxGuests = 0, FConfirmGuest = 0;
  TStringList FLabels;
  QV_PROPERTIES {
    QV_PROP(MinGuests, GetMinGuests, SetMinGuests);
    QV_PROP(MaxGuests, GetMaxGuests, SetMaxGuests);
    QV_PROP(ConfirmGuest, GetConfirmGuest, SetConfirmGuest);
    QV_PROP(Labels, GetLabels, SetLabels).Stored(false);
    QV_FIELD(RightLvl);
    QV_FIELD(UserAttribute1);
    QV_FIELD(UserAttribute2);
    QV_FIELD(UserAttribute3);
  }
};
QV_CAT_COLLECTION(TGuestsTypes, TReferentCollection)

// ---- consumption types ---------------------------------------------------------

// EditRight: the access-object right that guards the edits of the item (0: none).
class TConsumType : public TCatNamedClassifierItem {
  QV_CLASS(TConsumType, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 68; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToConsumType))

 public:
  TLinkToAccessObjectRight FEditRight;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToConsumType));
    QV_FIELD(EditRight);
  }
};

// ---- consumators ---------------------------------------------------------------

QV_ENUM(TConsumatorFlag, cfReserved00)
QV_SET_NAME(TConsumatorFlags, TConsumatorFlag)

// A person or account an order can be charged to, under a consumption type;
// one standing for an employee takes the employee's names.
class TConsumator : public TCatVisualNamedItem {
  QV_CLASS(TConsumator, TCatVisualNamedItem)
 public:
  QV_TRADE_GROUP_MEMBER_META(TCatVisualNamedItem)
  explicit TConsumator(int32_t ident = 0) : TCatVisualNamedItem(ident) {}
  int32_t GetParentRefNo() const override { return 68; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToConsumType))

 public:
  TConsumatorFlags FFlags;
  TPercent FCPercent{10000};
  int16_t FRightLvl = 0;
  int32_t GetEmployee() const { return FEmployee; }
  void SetEmployee(int32_t v);
  // Also the employee it stands for must be active.
  bool IsActive() override;

 private:
  int32_t FEmployee = 0;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToConsumType));
    QV_FIELD(Flags);
    QV_PROP(Employee, GetEmployee, SetEmployee);
    QV_FIELD(CPercent);
    QV_FIELD(RightLvl);
  }
};

}  // namespace qv
