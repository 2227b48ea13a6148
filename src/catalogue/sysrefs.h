#pragma once
// The small system references: privileges and their groups (92, 93) with
// the privileges each one includes (PRIVILEGEDETAILS), the access-object
// rights that every EditRight and Privilege link names (130), the local
// rests of dishes and modifiers per restaurant (60, 217, in the local
// database), the keys of fiscal Z-reports (12), the types and
// configurations of linked systems (196, 197), the event list that
// schedules plug-in events (129) and the change log of reference items
// (LOGBOOK, 200).
#include <cstdint>
#include <string>

#include "base/object/stdtypes.h"
#include "catalogue/catitems.h"
#include "refs/model/provider.h"
#include "refs/values/linktypes.h"
#include "refs/values/qv7types.h"

namespace qv {

// ---- privileges ---------------------------------------------------------------------

class TPrivilegeGroup : public TCatNameOnlyItem {
  QV_CLASS(TPrivilegeGroup, TCatNameOnlyItem)
 public:
  using TCatNameOnlyItem::TCatNameOnlyItem;
};
QV_CAT_COLLECTION(TPrivilegeGroups, TClassifier)

// One privilege a privilege includes (its ident).
class TPrivilegeDetail : public TIntegerID {
  QV_CLASS(TPrivilegeDetail, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
};
QV_CAT_DETAIL_ROWS(TPrivilegeDetails, TPrivilegeDetail, 0, 4, "PRIVILEGE", "CHILDPRIVILEGE")

// A plain named item (names only, no code, status or preset mode) under
// its privilege group.
class TPrivilege : public TNamedItem {
  QV_CLASS(TPrivilege, TNamedItem)
 public:
  using TNamedItem::TNamedItem;
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToPrivilegeGroup))
 public:
  std::string FDescription, FAltDescription;
  TPrivilegeDetails* GetDetails() const { return const_cast<TPrivilegeDetails*>(&FDetails); }
  void SetDetails(TPrivilegeDetails* v);
  // Whether the privilege includes the privilege of that ident.
  bool Includes(int32_t privilege) { return FDetails.IndexOfIdent(privilege) >= 0; }

 private:
  TPrivilegeDetails FDetails;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToPrivilegeGroup));
    QV_FIELD(Description);
    QV_FIELD(AltDescription);
    QV_PROP(Details, GetDetails, SetDetails);
  }
};
class TPrivileges : public TReferentCollection {
  QV_CLASS(TPrivileges, TReferentCollection)
 public:
  TPrivileges() = default;
  // Details are kept in PRIVILEGEDETAILS.
  std::string GetFieldName(const std::string& name) override;
};

// ---- access-object rights -----------------------------------------------------------

class Tqv7AccessObjectRight : public TCatNamedClassifierItem {
  QV_CLASS(Tqv7AccessObjectRight, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  std::string GetComment() const { return FComment; }
  void SetComment(std::string v);  // cut to 100

 private:
  std::string FComment;
  QV_PROPERTIES { QV_PROP(Comment, GetComment, SetComment); }
};
class Tqv7AccessObjectRights : public TReferentCollection {
  QV_CLASS(Tqv7AccessObjectRights, TReferentCollection)
 public:
  Tqv7AccessObjectRights() { SetMaxIdent(15997); }
};

// ---- local rests --------------------------------------------------------------------

QV_ENUM(TDishRestType, drtNone, drtQntRest, drtProhibitedRest, drtSelectedRest)

// Setters of the local rests store only a value that differs; a value of a
// key field re-files the item in the collection's key order.
class TCustomLocalRestsItem : public TCatRecordItem {
  QV_CLASS(TCustomLocalRestsItem, TCatRecordItem)
 public:
  using TCatRecordItem::TCatRecordItem;

 protected:
  // Stores v in field when it differs; with key set, out of and back into
  // secondary order 0.
  template <class T>
  void Store(T& field, const T& v, bool key = false) {
    if (field == v) return;
    TSecondaryOrder* order = key && Collection() ? Collection()->FindSecondaryOrder(0) : nullptr;
    const bool filed = order && order->Holds(this);
    if (filed) order->RemoveItem(this);
    field = v;
    if (filed) order->AddItem(this);
  }
};

// The rest of a dish in a restaurant as known locally; found by
// (RestaurantID, MenuItemID, RestType).
class TLocalRestsItem : public TCustomLocalRestsItem {
  QV_CLASS(TLocalRestsItem, TCustomLocalRestsItem)
 public:
  using TCustomLocalRestsItem::TCustomLocalRestsItem;
#define QV_LOCAL_REST_FIELD(Type, Name, Key)                \
  Type Get##Name() const { return F##Name; }                \
  void Set##Name(Type v) { Store(F##Name, v, Key); }
  QV_LOCAL_REST_FIELD(TLinkToRestaurant, RestaurantID, true)
  QV_LOCAL_REST_FIELD(TLinkToQV7MenuItem, MenuItemID, true)
  QV_LOCAL_REST_FIELD(TQuantity, Quantity, false)
  QV_LOCAL_REST_FIELD(TWeight, Weight, false)
  QV_LOCAL_REST_FIELD(TDateTime, DateTime, false)
  QV_LOCAL_REST_FIELD(TLinkToEmployee, AuthorID, false)
  QV_LOCAL_REST_FIELD(bool, IsQntRest, false)
  QV_LOCAL_REST_FIELD(bool, MinRestWarningPrinted, false)
  QV_LOCAL_REST_FIELD(TLinkToOrderVoidsItem, ReasonID, false)
  QV_LOCAL_REST_FIELD(int32_t, iCommonShift, false)
  QV_LOCAL_REST_FIELD(std::string, OpenName, false)
  TDishRestType GetRestType() const { return FRestType; }
  // drtNone stores drtQntRest for a counted rest, else drtProhibitedRest.
  void SetRestType(TDishRestType v);
  // The key of a dish rest: restaurant, menu item, rest type.
  static std::string RestKey(int32_t restaurant, int32_t menuItem, TDishRestType restType);
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;

 private:
  TLinkToRestaurant FRestaurantID;
  TLinkToQV7MenuItem FMenuItemID;
  TQuantity FQuantity{0};
  TWeight FWeight{0};
  TDateTime FDateTime = 0;
  TLinkToEmployee FAuthorID;
  bool FIsQntRest = false;
  bool FMinRestWarningPrinted = false;
  TLinkToOrderVoidsItem FReasonID;
  int32_t FiCommonShift = 0;
  std::string FOpenName;
  TDishRestType FRestType = drtNone;
  QV_PROPERTIES {
    QV_PROP(RestaurantID, GetRestaurantID, SetRestaurantID);
    QV_PROP(MenuItemID, GetMenuItemID, SetMenuItemID);
    QV_PROP(Quantity, GetQuantity, SetQuantity);
    QV_PROP(Weight, GetWeight, SetWeight);
    QV_PROP(DateTime, GetDateTime, SetDateTime);
    QV_PROP(AuthorID, GetAuthorID, SetAuthorID);
    QV_PROP(IsQntRest, GetIsQntRest, SetIsQntRest);
    QV_PROP(MinRestWarningPrinted, GetMinRestWarningPrinted, SetMinRestWarningPrinted);
    QV_PROP(ReasonID, GetReasonID, SetReasonID);
    QV_PROP(iCommonShift, GetiCommonShift, SetiCommonShift);
    QV_PROP(RestType, GetRestType, SetRestType);
    QV_PROP(OpenName, GetOpenName, SetOpenName);
  }
};
class TLocalRestsColl : public TReferentCollection {
  QV_CLASS(TLocalRestsColl, TReferentCollection)
 public:
  TLocalRestsColl() { SetMaxIdent(INT32_MAX); }
  // The rest of (restaurant, menu item, rest type); nullptr for none.
  TLocalRestsItem* FindRest(int32_t restaurant, int32_t menuItem, TDishRestType restType);
};

// The local state of a modifier in a restaurant; found by (RestaurantID,
// ModifierID).
class TLocalModiRestsItem : public TCustomLocalRestsItem {
  QV_CLASS(TLocalModiRestsItem, TCustomLocalRestsItem)
 public:
  using TCustomLocalRestsItem::TCustomLocalRestsItem;
  QV_LOCAL_REST_FIELD(TLinkToRestaurant, RestaurantID, true)
  QV_LOCAL_REST_FIELD(TLinkToModifier, ModifierID, true)
  QV_LOCAL_REST_FIELD(TDateTime, ChangedDateTime, false)
  QV_LOCAL_REST_FIELD(TLinkToEmployee, AuthorID, false)
  QV_LOCAL_REST_FIELD(TLinkToOrderVoidsItem, ReasonID, false)
  QV_LOCAL_REST_FIELD(int32_t, iCommonShift, false)
  QV_LOCAL_REST_FIELD(std::string, OpenName, false)
#undef QV_LOCAL_REST_FIELD
  static std::string RestKey(int32_t restaurant, int32_t modifier);
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;

 private:
  TLinkToRestaurant FRestaurantID;
  TLinkToModifier FModifierID;
  TDateTime FChangedDateTime = 0;
  TLinkToEmployee FAuthorID;
  TLinkToOrderVoidsItem FReasonID;
  int32_t FiCommonShift = 0;
  std::string FOpenName;
  QV_PROPERTIES {
    QV_PROP(RestaurantID, GetRestaurantID, SetRestaurantID);
    QV_PROP(ModifierID, GetModifierID, SetModifierID);
    QV_PROP(ChangedDateTime, GetChangedDateTime, SetChangedDateTime);
    QV_PROP(AuthorID, GetAuthorID, SetAuthorID);
    QV_PROP(ReasonID, GetReasonID, SetReasonID);
    QV_PROP(iCommonShift, GetiCommonShift, SetiCommonShift);
    QV_PROP(OpenName, GetOpenName, SetOpenName);
  }
};
class TLocalModiRestsColl : public TReferentCollection {
  QV_CLASS(TLocalModiRestsColl, TReferentCollection)
 public:
  TLocalModiRestsColl() { SetMaxIdent(INT32_MAX); }
  TLocalModiRestsItem* FindRest(int32_t restaurant, int32_t modifier);
};

// ---- linked systems -----------------------------------------------------------------

// A kind of plug-in. FilePath is stored only: nothing here loads by it.
class TLinkedSystemsType : public TCatNamedClassifierItem {
  QV_CLASS(TLinkedSystemsType, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 196; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToLinkedSystemsType))
 public:
  int16_t FisTemplate = 0;
  std::string FFilePath;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToLinkedSystemsType));
    QV_FIELD(isTemplate);
    QV_FIELD(FilePath);
  }
};
QV_CAT_COLLECTION(TLinkedSystemsTypes, TClassifier)

class TLinkedSystemsConf : public TCatNamedClassifierItem {
  QV_CLASS(TLinkedSystemsConf, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 196; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToLinkedSystemsType))
 public:
  int32_t FCopiedFrom = 0;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToLinkedSystemsType));
    QV_FIELD(CopiedFrom);
  }
};
QV_CAT_COLLECTION(TLinkedSystemsConfs, TReferentCollection)

// 0x71 for a caller below the type's preset, else 0x60.
uint8_t LinkedSystemsTypePresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

// ---- the event list -----------------------------------------------------------------

// An event raised towards a plug-in; a new one repeats 5 times.
class TCustomEventListRefItem : public TCatNamedClassifierItem {
  QV_CLASS(TCustomEventListRefItem, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  static constexpr int32_t kDefaultRepeatCount = 5;
  void InitNewItem(TReferentItem* source) override;
#define QV_EVENT_FIELD(Type, Name)                 \
  Type Get##Name() const { return F##Name; }       \
  void Set##Name(Type v) {                         \
    if (!(F##Name == v)) F##Name = v;              \
  }
  QV_EVENT_FIELD(TLinkToEnumPropValues009, EventType)
  QV_EVENT_FIELD(int32_t, ParamValue)
  QV_EVENT_FIELD(TLinkToLinkedSystemsType, Plugin)
  QV_EVENT_FIELD(TLinkToLinkedSystemsConf, PluginConfig)
  QV_EVENT_FIELD(TLinkToPeriod, Period)
  QV_EVENT_FIELD(int32_t, RepeatCount)
#undef QV_EVENT_FIELD

 private:
  TLinkToEnumPropValues009 FEventType;
  int32_t FParamValue = 0;
  TLinkToLinkedSystemsType FPlugin;
  TLinkToLinkedSystemsConf FPluginConfig;
  TLinkToPeriod FPeriod;
  int32_t FRepeatCount = 0;
  QV_PROPERTIES {
    QV_PROP(EventType, GetEventType, SetEventType);
    QV_PROP(ParamValue, GetParamValue, SetParamValue);
    QV_PROP(Plugin, GetPlugin, SetPlugin);
    QV_PROP(PluginConfig, GetPluginConfig, SetPluginConfig);
    QV_PROP(Period, GetPeriod, SetPeriod);
    QV_PROP(RepeatCount, GetRepeatCount, SetRepeatCount);
  }
};
class TEventListRefItem : public TCustomEventListRefItem {
  QV_CLASS(TEventListRefItem, TCustomEventListRefItem)
 public:
  using TCustomEventListRefItem::TCustomEventListRefItem;
};
QV_CAT_COLLECTION(TEventListRefItems, TClassifier)

// ---- the change log -----------------------------------------------------------------

// The parts of one change, each keyed by its property index (PRPINDEX) under
// the log entry (LOGENTRY). A value part holds a property's old and new
// value of one type.
#define QV_LOG_VALUE_PART(Name, Value) \
  class Name : public TIntegerID {     \
    QV_CLASS(Name, TIntegerID)         \
    QV_PROPERTIES {                    \
      QV_FIELD(propName);              \
      QV_FIELD(oldValue);              \
      QV_FIELD(newValue);              \
    }                                  \
                                       \
   public:                             \
    using TIntegerID::TIntegerID;      \
    std::string FpropName;             \
    Value FoldValue{}, FnewValue{};    \
  };
QV_LOG_VALUE_PART(TLogsI64Part, int64_t)
QV_LOG_VALUE_PART(TLogsSTRPart, std::string)
QV_LOG_VALUE_PART(TLogsBLBPart, std::string)
#undef QV_LOG_VALUE_PART
class TLogsPrtPart : public TIntegerID {
  QV_CLASS(TLogsPrtPart, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FRefNo = 0, FParent = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(RefNo);
    QV_FIELD(Parent);
  }
};
// The parts' lists: capacity 10, growth 10.
QV_CAT_DETAIL_ROWS(TLogsI64Parts, TLogsI64Part, 10, 10, "LOGENTRY", "PRPINDEX")
QV_CAT_DETAIL_ROWS(TLogsSTRParts, TLogsSTRPart, 10, 10, "LOGENTRY", "PRPINDEX")
QV_CAT_DETAIL_ROWS(TLogsPrtParts, TLogsPrtPart, 10, 10, "LOGENTRY", "PRPINDEX")
QV_CAT_DETAIL_ROWS(TLogsBLBParts, TLogsBLBPart, 10, 10, "LOGENTRY", "PRPINDEX")

// One change of a reference item: when, which item (table and ident), the
// kind of change, who, and the parts that changed.
class TRefsLogsItem : public TReferentItem {
  QV_CLASS(TRefsLogsItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  TDateTime FDateTime = 0;
  int16_t FObjRef = 0;
  int32_t FObj = 0;
  // A TNotifyChangeType, kept as its byte.
  uint8_t FChangeType = 0;
  TNotifyChangeType GetChangeType() const { return TNotifyChangeType(FChangeType); }
  int32_t FUser = 0;
  TLogsI64Parts& I64Parts() { return FI64Parts; }
  TLogsSTRParts& STRParts() { return FSTRParts; }
  TLogsPrtParts& PRTParts() { return FPRTParts; }
  TLogsBLBParts& BLBParts() { return FBLBParts; }

 private:
  TLogsI64Parts FI64Parts;
  TLogsSTRParts FSTRParts;
  TLogsPrtParts FPRTParts;
  TLogsBLBParts FBLBParts;
  template <class L, class P>
  static void CopyParts(L& to, L* from);
  TLogsI64Parts* GetI64() const { return const_cast<TLogsI64Parts*>(&FI64Parts); }
  void SetI64(TLogsI64Parts* v) { CopyParts<TLogsI64Parts, TLogsI64Part>(FI64Parts, v); }
  TLogsSTRParts* GetSTR() const { return const_cast<TLogsSTRParts*>(&FSTRParts); }
  void SetSTR(TLogsSTRParts* v) { CopyParts<TLogsSTRParts, TLogsSTRPart>(FSTRParts, v); }
  TLogsPrtParts* GetPRT() const { return const_cast<TLogsPrtParts*>(&FPRTParts); }
  void SetPRT(TLogsPrtParts* v) { CopyParts<TLogsPrtParts, TLogsPrtPart>(FPRTParts, v); }
  TLogsBLBParts* GetBLB() const { return const_cast<TLogsBLBParts*>(&FBLBParts); }
  void SetBLB(TLogsBLBParts* v) { CopyParts<TLogsBLBParts, TLogsBLBPart>(FBLBParts, v); }
  QV_PROPERTIES {
    QV_FIELD(DateTime);
    QV_FIELD(ObjRef);
    QV_FIELD(Obj);
    QV_FIELD(ChangeType);
    QV_FIELD(User);
    QV_PROP(logsI64Parts, GetI64, SetI64);
    QV_PROP(logsSTRParts, GetSTR, SetSTR);
    QV_PROP(logsPRTParts, GetPRT, SetPRT);
    QV_PROP(logsBLBParts, GetBLB, SetBLB);
  }
};

// The classes of this family that no table declares (the change log's), for
// the readers of net streams.
void RegisterSysRefClasses();

}  // namespace qv
