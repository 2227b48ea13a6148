/*
 * Copies an order's header and its visit's header into free-standing objects that can be read and
 * changed without touching the order. The constructors pull values from the live objects, and
 * later writes to the owned lists go through setters that copy contents and keep the owned object.
 * TVisitOrderProps builds both snapshots from one order and holds them by interface.
 * InitOrderPropsClasses has to run before these classes can be streamed by name.
 */
#include "orders/orderprops.h"

#include <cmath>

namespace qv {

namespace {

// A snapshot owns its lists: a value of the same class is copied in, nil
// empties the list, the list itself is left as it is.
template <class T>
void CopyOwned(T* own, T* value) {
  if (value == own) return;
  if (!value) {
    // Assigning an empty temporary clears the list in place, so pointers handed out earlier by the
    // getters stay valid.
    T empty;
    own->Assign(&empty);
  } else {
    own->Assign(value);
  }
}

}  // namespace

// ---- TOrderProps

TOrderFlags TOrderProps::KeptFlags(TOrderFlags flags) {
  TOrderFlags kept;
  for (tOrderFlag f : {ofCalcBySeats, ofCalcVisit, ofDelivery, ofInvisible})
    if (flags.Contains(f)) kept.Include(f);
  return kept;
}

TOrderProps::TOrderProps(TOrder* order)
    : FOtherWaiters(std::make_unique<tWaitersList>()),
      FCustomProps(std::make_unique<TCustomProps>()),
      FExtraTables(std::make_unique<TExtraTablesList>()),
      FReturnData(std::make_unique<TReturnOrderData>()) {
  // Without an order the field defaults stand, yet the four owned objects already exist, so the
  // getters return non-null pointers either way. DefaulterID, GuidString and the return data are
  // not taken from the order.
  if (!order) return;
  CreatorID = order->GetCreator();
  MainWaiterID = order->MainWaiter;
  TableID = order->TableID;
  UOTID = order->UOT;
  COTID = order->GetCOT();
  StationID = order->StationID;
  FOtherWaiters->Assign(order->GetOtherWaiters());
  PromoCode = order->PromoCode;
  // Only whether a brigade is set survives, not which one.
  CommonForBrigade = order->Brigade != 0;
  DeliveryReadyTime = order->DeliveryReadyTime;
  SetFlags(order->GetFlags());
  UVO = order->GetOrderKey();
  RestaurantID = order->RestaurantID;
  TravelTime = order->TravelTime;
  DeliveryTime = order->DeliveryTime;
  // Copies just the TOrderDelivery base part, which both classes share.
  static_cast<TOrderDelivery&>(*this) = static_cast<const TOrderDelivery&>(*order);
  FCustomProps->Assign(order->GetCustomProps());
  FExtraTables->Assign(order->GetExtraTables());
  qvFriendsAnchor = order->AmicoraAnchor;
  qvFriendsSource = order->AmicoraSource;
}

TOrderProps::~TOrderProps() = default;

void TOrderProps::SetOtherWaiters(tWaitersList* value) { CopyOwned(FOtherWaiters.get(), value); }
void TOrderProps::SetCustomProps(TCustomProps* value) { CopyOwned(FCustomProps.get(), value); }
void TOrderProps::SetExtraTables(TExtraTablesList* value) { CopyOwned(FExtraTables.get(), value); }
void TOrderProps::SetReturnData(TReturnOrderData* value) { CopyOwned(FReturnData.get(), value); }

// ---- TVisitProps

TVisitProps::TVisitProps(TVisit* visit)
    : FSeatsClosed(std::make_unique<TLongSet256>()), FGuests(std::make_unique<tGuests>()) {
  if (!visit) return;
  CreatorID = visit->Creator;
  GuestTypeID = visit->GuestType;
  StartGuestCnt = visit->GetStartGuestCnt();
  PersistentComment = visit->GetVisitExtraInfoToSave();
  NonPersistentComment = visit->GetVisitOtherExtraInfo();
  FSeatsClosed->Assign(visit->GetSeatsClosed());
  // For other visits both times keep their defaults, and ReservationDuration relies on an unset
  // end to answer 0.
  if (visit->GetFinished() == vfReservation) {
    StartTime = visit->StartTime;
    ReservEndTime = visit->ReservationEnd();
  }
  Holder = visit->GetHolder();
  FGuests->Assign(visit->GetGuests());
}

TVisitProps::~TVisitProps() = default;

void TVisitProps::SetSeatsClosed(TLongSet256* value) {
  if (value == FSeatsClosed.get()) return;
  if (value) FSeatsClosed->Assign(value);
  else FSeatsClosed->Clear();
}

void TVisitProps::SetGuests(tGuests* value) { CopyOwned(FGuests.get(), value); }

int32_t TVisitProps::ReservationDuration() const {
  if (double(ReservEndTime) == 0) return 0;
  // In whole milliseconds first, so that 89 min 31 s + 29 s is 90 minutes
  // exactly rather than a hair below.
  const int64_t ms = std::llround((double(ReservEndTime) - double(StartTime)) * 86400000.0);
  // Adding 29 s before the division rounds up from 31 s: 89 min 30 s gives 5399000 / 60000 = 89.
  return int32_t((ms + 29000) / 60000);
}

// ---- TVisitOrderProps

TVisitOrderProps::TVisitOrderProps(TOrder* order)
    : FVisit(static_cast<IVisitProps*>(new TVisitProps(order ? order->GetVisit() : nullptr))),
      FOrder(static_cast<IOrderProps*>(new TOrderProps(order))) {}

TVisitOrderProps::~TVisitOrderProps() = default;

// ---- module

void InitOrderPropsClasses() {
  RegisterClasses({TOrderProps::ClassInfo(), TVisitProps::ClassInfo(), TVisitOrderProps::ClassInfo()});
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TOrderProps)
QV_CLASS_IMPL(TVisitProps)
QV_CLASS_IMPL(TVisitOrderProps)
}  // namespace qv
