#pragma once
// Detached snapshots of the editable header of an order and its visit: what
// a station sends when an order is made or its header changes (creator,
// waiters, table, order types, delivery data, guests, comments). They are
// plain published-property objects, so the net and XML writers and scripts
// handle them by property name. Counted through their interfaces; each
// interface answers the object behind it.
#include <cstdint>
#include <memory>
#include <string>

#include "base/collections/exttypes.h"
#include "base/object/classes.h"
#include "base/object/intf.h"
#include "catalogue/customprops.h"
#include "orders/checkrecs.h"
#include "orders/order.h"

namespace qv {

class TOrderProps;
class TVisitProps;
class TVisitOrderProps;

using TqvFriendsLoyaltySource = TAmicoraLoyaltySource;

class IOrderProps : public virtual IInterface {
 public:
  virtual TOrderProps* GetOrderProps() = 0;
};
class IVisitProps : public virtual IInterface {
 public:
  virtual TVisitProps* GetVisitProps() = 0;
};
class IVisitOrderProps : public virtual IInterface {
 public:
  virtual TVisitOrderProps* GetVisitOrderProps() = 0;
};

// The order's header. Without an order: creator and main waiter are the
// system employee, COTID the "no changeable order type" default.
class TOrderProps : public TInterfacedPersistent, public IOrderProps, public TOrderDelivery {
  QV_CLASS(TOrderProps, TInterfacedPersistent)
 public:
  TOrderProps() : TOrderProps(nullptr) {}
  explicit TOrderProps(TOrder* order);
  ~TOrderProps() override;
  TOrderProps* GetOrderProps() override { return this; }
  int32_t _AddRef() override { return TInterfacedPersistent::_AddRef(); }
  int32_t _Release() override { return TInterfacedPersistent::_Release(); }

  // The flags a snapshot carries of the order's.
  static TOrderFlags KeptFlags(TOrderFlags flags);

  int32_t CreatorID = kSystemEmployee;
  int32_t MainWaiterID = kSystemEmployee;
  int32_t TableID = 0;
  int32_t UOTID = 0;
  int32_t COTID = kNoChangeableOrderType;
  int32_t DefaulterID = 0;
  int32_t StationID = 0;
  tWaitersList* GetOtherWaiters() const { return FOtherWaiters.get(); }
  void SetOtherWaiters(tWaitersList* value);
  std::string PromoCode;
  bool CommonForBrigade = false;
  TDateTime DeliveryReadyTime;
  TOrderFlags GetFlags() const { return FFlags; }
  // Keeps only ofCalcBySeats, ofCalcVisit, ofDelivery and ofInvisible.
  void SetFlags(TOrderFlags value) { FFlags = KeptFlags(value); }
  int64_t UVO = 0;
  int32_t RestaurantID = 0;
  TDateTime TravelTime, DeliveryTime;
  std::string GuidString;
  TCustomProps* GetCustomProps() const { return FCustomProps.get(); }
  void SetCustomProps(TCustomProps* value);
  TExtraTablesList* GetExtraTables() const { return FExtraTables.get(); }
  void SetExtraTables(TExtraTablesList* value);
  TReturnOrderData* GetReturnData() const { return FReturnData.get(); }
  void SetReturnData(TReturnOrderData* value);
  std::string qvFriendsAnchor;
  TqvFriendsLoyaltySource qvFriendsSource = flsCash;

 private:
  QV_PROPERTIES {
    QV_PROP(CreatorID, CreatorID, CreatorID);
    QV_PROP(MainWaiterID, MainWaiterID, MainWaiterID);
    QV_PROP(TableID, TableID, TableID);
    QV_PROP(UOTID, UOTID, UOTID);
    QV_PROP(COTID, COTID, COTID);
    QV_PROP(DefaulterID, DefaulterID, DefaulterID);
    QV_PROP(StationID, StationID, StationID);
    QV_PROP(OtherWaiters, GetOtherWaiters, SetOtherWaiters);
    QV_PROP(PromoCode, PromoCode, PromoCode);
    QV_PROP(CommonForBrigade, CommonForBrigade, CommonForBrigade);
    QV_PROP(DeliveryReadyTime, DeliveryReadyTime, DeliveryReadyTime);
    QV_PROP(Flags, GetFlags, SetFlags);
    QV_PROP(UVO, UVO, UVO);
    QV_PROP(RestaurantID, RestaurantID, RestaurantID);
    QV_PROP(TravelTime, TravelTime, TravelTime);
    QV_PROP(DeliveryTime, DeliveryTime, DeliveryTime);
    TOrderDelivery::DeclareProps(qvDecl);
    QV_PROP(GuidString, GuidString, GuidString);
    QV_PROP(CustomProps, GetCustomProps, SetCustomProps);
    QV_PROP(ExtraTables, GetExtraTables, SetExtraTables);
    QV_PROP(ReturnData, GetReturnData, SetReturnData);
    QV_PROP(qvFriendsAnchor, qvFriendsAnchor, qvFriendsAnchor);
    QV_PROP(qvFriendsSource, qvFriendsSource, qvFriendsSource);
  }
  std::unique_ptr<tWaitersList> FOtherWaiters;
  TOrderFlags FFlags;
  std::unique_ptr<TCustomProps> FCustomProps;
  std::unique_ptr<TExtraTablesList> FExtraTables;
  std::unique_ptr<TReturnOrderData> FReturnData;
};

// The visit's header. Without a visit the creator is the system employee.
class TVisitProps : public TInterfacedPersistent, public IVisitProps {
  QV_CLASS(TVisitProps, TInterfacedPersistent)
 public:
  TVisitProps() : TVisitProps(nullptr) {}
  explicit TVisitProps(TVisit* visit);
  ~TVisitProps() override;
  TVisitProps* GetVisitProps() override { return this; }
  int32_t _AddRef() override { return TInterfacedPersistent::_AddRef(); }
  int32_t _Release() override { return TInterfacedPersistent::_Release(); }

  // Minutes reserved: 0 without a reservation end; else end - start + 29 s
  // in whole minutes.
  int32_t ReservationDuration() const;

  int32_t CreatorID = kSystemEmployee;
  int32_t GuestTypeID = 0;
  int32_t StartGuestCnt = 0;
  std::string PersistentComment, NonPersistentComment;
  TLongSet256* GetSeatsClosed() const { return FSeatsClosed.get(); }
  void SetSeatsClosed(TLongSet256* value);
  TDateTime StartTime, ReservEndTime;
  std::string Holder;
  tGuests* GetGuests() const { return FGuests.get(); }
  void SetGuests(tGuests* value);
  std::string GuidString;

 private:
  QV_PROPERTIES {
    QV_PROP(CreatorID, CreatorID, CreatorID);
    QV_PROP(GuestTypeID, GuestTypeID, GuestTypeID);
    QV_PROP(StartGuestCnt, StartGuestCnt, StartGuestCnt);
    QV_PROP(PersistentComment, PersistentComment, PersistentComment);
    QV_PROP(NonPersistentComment, NonPersistentComment, NonPersistentComment);
    QV_PROP(SeatsClosed, GetSeatsClosed, SetSeatsClosed);
    QV_PROP(StartTime, StartTime, StartTime);
    QV_PROP(ReservEndTime, ReservEndTime, ReservEndTime);
    QV_PROP(Holder, Holder, Holder);
    QV_PROP(Guests, GetGuests, SetGuests);
    QV_PROP(GuidString, GuidString, GuidString);
  }
  std::unique_ptr<TLongSet256> FSeatsClosed;
  std::unique_ptr<tGuests> FGuests;
};

// One visit snapshot and one order snapshot, held through their interfaces.
class TVisitOrderProps : public TInterfacedPersistent, public IVisitOrderProps {
  QV_CLASS(TVisitOrderProps, TInterfacedPersistent)
 public:
  TVisitOrderProps() : TVisitOrderProps(nullptr) {}
  // The visit snapshot from the order's visit (none without an order).
  explicit TVisitOrderProps(TOrder* order);
  ~TVisitOrderProps() override;
  TVisitOrderProps* GetVisitOrderProps() override { return this; }
  int32_t _AddRef() override { return TInterfacedPersistent::_AddRef(); }
  int32_t _Release() override { return TInterfacedPersistent::_Release(); }

  TVisitProps* GetVisit() const { return FVisit ? FVisit->GetVisitProps() : nullptr; }
  TOrderProps* GetOrder() const { return FOrder ? FOrder->GetOrderProps() : nullptr; }
  IVisitProps* GetVisitIntf() const { return FVisit.Get(); }
  IOrderProps* GetOrderIntf() const { return FOrder.Get(); }

 private:
  QV_PROPERTIES {
    QV_PROP_RO(Visit, GetVisit);
    QV_PROP_RO(Order, GetOrder);
  }
  TIntfPtr<IVisitProps> FVisit;
  TIntfPtr<IOrderProps> FOrder;
};

// The classes of the property objects, registered for streaming by name.
void InitOrderPropsClasses();

}  // namespace qv
