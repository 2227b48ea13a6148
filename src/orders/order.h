#pragma once
// Visits, guests and orders. A visit is one occupation of a table (or one
// delivery, reservation or banquet) with its guests and their seats, the
// seats already closed, reservation data and the orders opened during it.
// Visits are the items of VISITS (231), which the cash server keeps
// current; VISITS also owns the index of orders by GUID, and the look-ups
// here find an order from its key (order ident, visit ident) or its GUID.
//
// An order (check) of a visit holds its table, waiters, order types, state
// flags, totals, delivery and invoice data, return data and custom
// properties. Its content (service rounds with dishes and payments) lives in
// an order-session container that points back to the order. The totals and
// flags here are the results of the last calculation: what lists, layouts
// and scripts read without loading the content. Storage table "Orders".
//
// The two need each other, so they share this header: the visit's side is
// built in visits.cpp, the order's in order.cpp.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/collections/exttypes.h"
#include "base/collections/sortcoll.h"
#include "base/object/intf.h"
#include "base/text/qvutils.h"
#include "catalogue/customprops.h"
#include "catalogue/ordertypes.h"
#include "orders/check.h"
#include "orders/checkrecs.h"
#include "orders/modelinit.h"
#include "refs/model/provider.h"
#include "refs/model/referent.h"
#include "refs/values/qv7types.h"

namespace qv {


class TCurrency;
class TEmployee;
class Tqv7Table;


class TOrder;
class TVisit;

QV_ENUM(tFiscOrderState, fosNo, fosCreated, fosBill, fosReceipt)
QV_ENUM(TReservState, rsNone, rsReserv, rsExpired, rsCancelled)
QV_ENUM(TReservFlag, rfChanged, rfReserved1, rfReserved2, rfReserved3)
QV_SET_NAME(TReservFlags, TReservFlag)
QV_ENUM(TVisitFinished, vfNone, vfFinished, vfReservation)

// Order idents are at most this; the order's number in its visit is ident / 256.
constexpr int32_t kMaxOrderIdent = 131071;

// One guest of a visit; its ident is the seat number (1-based).
class TGuest : public TIntegerID {
  QV_CLASS(TGuest, TIntegerID)
 public:
  TGuest() = default;
  explicit TGuest(int32_t ident) : TIntegerID(ident) {}
  std::string GetMnemonic() const { return FMnemonic; }
  // Cut to 10 characters.
  void SetMnemonic(const std::string& value);
  std::string CardCode;
  // The card interface that accepted the card: non-zero means the card's
  // own credit limit applies.
  int32_t IntfID = 0;
  std::string Holder;
  TMoney MaxCreditSum{0};
  int32_t EntranceCardType = 0;
  int64_t ClientID = 0;
  int64_t AddressID = 0;
  tFiscOrderState FiscOrderState = fosNo;

 private:
  QV_PROPERTIES {
    QV_PROP(Mnemonic, GetMnemonic, SetMnemonic);
    QV_PROP(CardCode, CardCode, CardCode);
    QV_PROP(IntfID, IntfID, IntfID);
    QV_PROP(Holder, Holder, Holder);
    QV_PROP(MaxCreditSum, MaxCreditSum, MaxCreditSum);
    QV_PROP(EntranceCardType, EntranceCardType, EntranceCardType);
    QV_PROP(ClientID, ClientID, ClientID);
    QV_PROP(AddressID, AddressID, AddressID);
    QV_PROP(FiscOrderState, FiscOrderState, FiscOrderState);
  }
  std::string FMnemonic;
};

// The guests of a visit in seat order.
class tGuests : public TFieldedSortCollection {
  QV_CLASS(tGuests, TFieldedSortCollection)
 public:
  tGuests() : TFieldedSortCollection(TGuest::ClassInfo(), 10, 10) {}
  // Nil outside 0..Count-1.
  TGuest* GetGuest(int32_t index) const;
  // Some guest has a card code.
  bool HasCards() const;
};

// The orders of a visit, by order ident; each order put in gets the visit.
class TVisitOrders : public TFieldedSortCollection {
  QV_CLASS(TVisitOrders, TFieldedSortCollection)
 public:
  TVisitOrders();
  explicit TVisitOrders(TVisit* visit);
  TVisit* GetVisit() const { return FVisit; }
  TOrder* GetOrder(int32_t index) const;
  TOrder* FindOrder(int32_t orderIdent);

 protected:
  void EntryInserted(void* entry) override;

 private:
  TVisit* FVisit = nullptr;
};

// What plug-ins see of a visit beside its reference-item interface.
class IVisit : public virtual IInterface {
 public:
  static constexpr const char* IID = "{EDE82825-6393-443A-B4D6-9A2C7C680544}";
  virtual int32_t GetOrderCount() = 0;
  // Nil outside the range.
  virtual TOrder* GetOrder(int32_t index) = 0;
  virtual int32_t GetGuestCnt() = 0;
  // Nil outside the range or without guests.
  virtual TGuest* GetGuest(int32_t index) = 0;
  virtual TOrder* FindOrder(int32_t orderIdent) = 0;
  // The ident of an identified item; 0 for nil.
  virtual int32_t GetItemIdent(TObject* item) = 0;
};

class TVisit : public TReferentItem, public IVisit {
  QV_CLASS(TVisit, TReferentItem)
 public:
  TVisit();
  explicit TVisit(int32_t ident);
  // A visit handed out as a handle ("Visit" of an order line) drops it.
  ~TVisit() override;

  int32_t Creator = 0;
  int32_t GuestType = 0;
  int32_t ReservSource = 0;
  // Positive for a reservation.
  int32_t ReservID = 0;
  // Minutes.
  int32_t ReservDuration = 0;
  TReservState ReservState = rsNone;
  TReservFlags ReservFlags;
  TEntranceCardMode EntrCardMode = ecmNone;
  // For a reservation, the reserved time.
  TDateTime StartTime;
  TDateTime QuitTime;
  int32_t iStartCommonShift = 0;
  int32_t iQuitCommonShift = 0;
  int32_t UniCount = 0;
  // The guests' card data were given by hand: a calculation does not take
  // the cards of deleted discount lines away from them (not stored).
  bool GuestCardsFixed = false;

  tGuests* GetGuests() const { return const_cast<tGuests*>(&FGuests); }
  // The guests are the visit's own: another object is an assertion failure.
  void SetGuests(tGuests* value);
  int32_t GetStartGuestCnt() const { return FStartGuestCnt; }
  // Brings the guests to min(value, 255): new ones are named by their seat,
  // surplus ones are freed from the last down.
  void SetStartGuestCnt(int32_t value);
  // StartGuestCnt minus the closed seats.
  int32_t GuestCount() const;
  // The low 16 bits of the ident as decimal text.
  std::string GetVisitName() const;
  TVisitFinished GetFinished() const { return FFinished; }
  // Leaving vfFinished clears the quit shift and time.
  void SetFinished(TVisitFinished value);
  // Every order paid, or an empty visit-calculation order; true without orders.
  bool GetPaid();
  // Every order finished and paid, or (with includeCalc) a visit-calculation order.
  bool AllOrdersFinished(bool includeCalc);
  // The visit-calculation order of the current common shift; nil when none.
  TOrder* GetCalcOrder();
  // The credit still available apart from order (a calculation order counts as none).
  TMoney CreditSumExcept(TOrder* order);
  TMoney GetMaxCreditSum() { return CreditSumExcept(nullptr); }
  TDateTime ReservationEnd() const;
  TLongSet256* GetSeatsClosed() const { return const_cast<TLongSet256*>(&FSeatsClosed); }
  void SetSeatsClosed(TLongSet256* value);
  std::string GetVisitExtraInfoToSave() const { return FVisitExtraInfoToSave; }
  void SetVisitExtraInfoToSave(const std::string& value);
  std::string GetVisitOtherExtraInfo() const { return FVisitOtherExtraInfo; }
  void SetVisitOtherExtraInfo(const std::string& value);
  std::string GetHolder() const { return FHolder; }
  void SetHolder(const std::string& value);
  TVisitOrders* GetVisitOrders() const { return const_cast<TVisitOrders*>(&FVisitOrders); }

  // Orders are never copied by assignment.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  // Stored as it comes (upper-cased), also outside a load: a visit's GUID
  // travels with it. No index is kept: only orders are indexed by GUID.
  void SetGUIDString(const std::string& value) override;

  // IVisit.
  int32_t GetOrderCount() override;
  TOrder* GetOrder(int32_t index) override;
  int32_t GetGuestCnt() override { return GuestCount(); }
  TGuest* GetGuest(int32_t index) override;
  TOrder* FindOrder(int32_t orderIdent) override;
  int32_t GetItemIdent(TObject* item) override;
  int32_t _AddRef() override { return TReferentItem::_AddRef(); }
  int32_t _Release() override { return TReferentItem::_Release(); }

 private:
  int32_t GetSifr() const { return FIdent; }
  TGUIDString GetGUIDProp() const { return GetGUIDString(); }
  void SetGUIDProp(TGUIDString value) { SetGUIDString(value); }
  QV_PROPERTIES {
    QV_PROP(GUIDString, GetGUIDProp, SetGUIDProp);
    QV_PROP_RO(Sifr, GetSifr);
    QV_PROP(Creator, Creator, Creator);
    QV_PROP(GuestType, GuestType, GuestType);
    QV_PROP(Guests, GetGuests, SetGuests);
    QV_PROP(StartGuestCnt, GetStartGuestCnt, SetStartGuestCnt);
    QV_PROP_RO(GuestCnt, GuestCount);
    QV_PROP(ReservSource, ReservSource, ReservSource);
    QV_PROP(ReservID, ReservID, ReservID);
    QV_PROP(ReservDuration, ReservDuration, ReservDuration);
    QV_PROP(ReservState, ReservState, ReservState);
    QV_PROP_RO(VisitName, GetVisitName);
    QV_PROP(ReservFlags, ReservFlags, ReservFlags);
    QV_PROP_RO(Paid, GetPaid);
    QV_PROP_RO(MaxCreditSum, GetMaxCreditSum);
    QV_PROP(EntrCardMode, EntrCardMode, EntrCardMode);
    QV_PROP(StartTime, StartTime, StartTime);
    QV_PROP(QuitTime, QuitTime, QuitTime);
    QV_PROP(SeatsClosed, GetSeatsClosed, SetSeatsClosed);
    QV_PROP(iStartCommonShift, iStartCommonShift, iStartCommonShift);
    QV_PROP(iQuitCommonShift, iQuitCommonShift, iQuitCommonShift);
    QV_PROP(UniCount, UniCount, UniCount);
    QV_PROP(Finished, GetFinished, SetFinished);
    QV_PROP(VisitExtraInfoToSave, GetVisitExtraInfoToSave, SetVisitExtraInfoToSave);
    QV_PROP(VisitOtherExtraInfo, GetVisitOtherExtraInfo, SetVisitOtherExtraInfo);
    QV_PROP(Holder, GetHolder, SetHolder);
    QV_PROP_RO(VisitOrders, GetVisitOrders);
  }
  tGuests FGuests;
  int32_t FStartGuestCnt = 0;
  TVisitFinished FFinished = vfNone;
  TLongSet256 FSeatsClosed;
  std::string FVisitExtraInfoToSave, FVisitOtherExtraInfo, FHolder;
  TVisitOrders FVisitOrders;
};

// VISITS (231): the visits, and the index of their orders by GUID.
class tVisits : public TReferentCollection {
  QV_CLASS(tVisits, TReferentCollection)
 public:
  tVisits();
  ~tVisits() override;
  TVisit* GetVisit(int32_t index) const { return static_cast<TVisit*>(GetItem(index)); }
  // The GUID index; an empty GUID never enters it.
  void IndexOrder(const std::string& guid, TOrder* order);
  // Drops the entry only while it is this order's.
  void UnindexOrder(const std::string& guid, TOrder* order);
  TOrder* FindIndexedOrder(const std::string& guid) const;

 private:
  std::unordered_map<std::string, TOrder*> FOrderGuids;
};

// ---- order look-ups

// The order key: order ident in the low, visit ident in the high half.
inline int64_t MakeOrderKey(int32_t orderIdent, int32_t visitIdent) {
  return int64_t(uint64_t(uint32_t(visitIdent)) << 32 | uint32_t(orderIdent));
}
// Mode 0 answers nil quietly; 1 fails (2006) for a key that is not empty;
// 2 always fails when nothing is found.
TOrder* FindOrderByKey(int64_t key, int32_t mode);
TOrder* FindOrder(int32_t mode, int32_t orderIdent, int32_t visitIdent);
// The GUID index of VISITS (nothing without VISITS). While the reference
// manager stops, removing leaves the index alone.
void AddOrderGuid(TOrder* order);
void RemoveOrderGuid(TOrder* order);
TOrder* FindOrderByGuid(const std::string& guid);
// The first order, over the visits and their orders in order, whose
// DeliveryState differs from deliveryState and whose custom properties
// hold all of props.
TOrder* FindOrderByProps(TCustomProps* props, int32_t deliveryState);
// The low 16 bits of number as decimal text.
std::string VisitNumberText(int32_t number);
// The seat name of a line of an order of visit: empty for seat 0, the
// guest's Mnemonic when the visit has that many guests, else the number.
std::string SeatName(TVisit* visit, int32_t seat);


QV_ENUM(tOrderFlag, ofLock, ofEmpty, ofTariff, ofPaid, ofUnprintedExists, ofUnsavedExists, ofPartClosed,
        ofCalcBySeats, ofUnclosedPrepays, ofCalcVisit, ofBillExists, ofUnclosedReceipts, ofDontCheckRests,
        ofKDSReadyExists, ofWaitingReady, ofWeightNeeded, ofQuickCheck, ofExistsClosedSeats, ofUnprintedPrepays,
        ofDessert, ofIntentReceipts, ofTerminalAuth, ofDelivery, ofPurchaseExists, ofDraftExists, ofInverted,
        ofInvisible, ofAddMcrPays, ofDeletedReceipts, ofDummy, ofCorrCheck)
QV_SET_NAME(TOrderFlags, tOrderFlag)
QV_ENUM(TAmicoraLoyaltySource, flsCash, flsXmlApi)

// Special idents of the order model.
constexpr int32_t kSystemEmployee = 9001;

// A one-column list of idents whose string form is the raw little-endian
// 32-bit values; the string of exactly four zero bytes clears the list.
class TOrdIntValuesList : public TIntValuesList {
  QV_CLASS(TOrdIntValuesList, TIntValuesList)
 public:
  TOrdIntValuesList() : TIntValuesList(1) {}
  void LoadFromString(const std::string& text) override;
  bool Contains(int32_t value);
};
class tWaitersList : public TOrdIntValuesList {
  QV_CLASS(tWaitersList, TOrdIntValuesList)
};
class TExtraTablesList : public TOrdIntValuesList {
  QV_CLASS(TExtraTablesList, TOrdIntValuesList)
};

// An order's delivery from its zone on: what the order holds and the
// snapshot of its header (TOrderProps) carries and copies, published by both
// as these properties in this order.
struct TOrderDelivery {
  int32_t ZoneID = 0;
  std::string ZoneName;
  int32_t DeliveryState = 0;
  bool DeliveryTakeOut = false, DeliveryAutoChangeState = false;
  std::string OrderPrefix;
  TDateTime ForwarderSendTime, ForwarderReturnTime, RealDeliveryTime, DeliveryStartTime, DeliveryLastProcessTime,
      DeliveryMinCookTime;

  template <class T>
  static void DeclareProps(TPropDeclarer<T>& decl) {
    decl.template Prop<&T::ZoneID, &T::ZoneID>("ZoneID");
    decl.template Prop<&T::ZoneName, &T::ZoneName>("ZoneName");
    decl.template Prop<&T::DeliveryState, &T::DeliveryState>("DeliveryState");
    decl.template Prop<&T::DeliveryTakeOut, &T::DeliveryTakeOut>("DeliveryTakeOut");
    decl.template Prop<&T::DeliveryAutoChangeState, &T::DeliveryAutoChangeState>("DeliveryAutoChangeState");
    decl.template Prop<&T::OrderPrefix, &T::OrderPrefix>("OrderPrefix");
    decl.template Prop<&T::ForwarderSendTime, &T::ForwarderSendTime>("ForwarderSendTime");
    decl.template Prop<&T::ForwarderReturnTime, &T::ForwarderReturnTime>("ForwarderReturnTime");
    decl.template Prop<&T::RealDeliveryTime, &T::RealDeliveryTime>("RealDeliveryTime");
    decl.template Prop<&T::DeliveryStartTime, &T::DeliveryStartTime>("DeliveryStartTime");
    decl.template Prop<&T::DeliveryLastProcessTime, &T::DeliveryLastProcessTime>("DeliveryLastProcessTime");
    decl.template Prop<&T::DeliveryMinCookTime, &T::DeliveryMinCookTime>("DeliveryMinCookTime");
  }
};

class TOrder : public TCheckItem, public TOrderDelivery {
  QV_CLASS(TOrder, TCheckItem)
 public:
  TOrder();
  // 2204 for an ident above 131071: such an order is never made.
  explicit TOrder(int32_t ident);
  // Leaves the GUID index (unless the reference manager stops) and its visit.
  ~TOrder() override;

  // ---- identity and keys
  TVisit* GetVisit() const { return FVisit; }
  void SetVisit(TVisit* visit) { FVisit = visit; }
  // Order ident in the low, visit ident (0 without visit) in the high half.
  int64_t GetOrderKey() const;
  // 2204 above 131071 (not stored); else re-sorted in its collection.
  void SetIdent(int32_t value) override;
  // Moves the order's entry in the GUID index.
  void SetGuidString(const std::string& value) override;
  TSortCollection* GetCollection() const override;
  ICheckItemList* GetSessionsIntf() override { return nullptr; }
  // The table's code.
  int32_t GetCode() override;
  std::string GetTableName() const override { return "Orders"; }
  // The order's number in its visit.
  int32_t OrderNumber() const { return FIdent / 256; }

  // ---- flags
  TOrderFlags GetFlags() const { return FFlags; }
  // Replaced only for an order without visit, of a visit being edited or
  // getting its GUID, or of a visit outside a loaded collection.
  void SetFlags(TOrderFlags value);
  // False above 31.
  bool HasFlag(int32_t index) const;
  bool HasFlag(tOrderFlag flag) const { return FFlags.Contains(flag); }
  bool GetCalcBySeats() const { return HasFlag(ofCalcBySeats); }
  void SetCalcBySeats(bool value);
  bool GetPaid() const { return HasFlag(ofEmpty) || HasFlag(ofPaid); }
  // DessertDateTime set and not later than now.
  bool GetDessert() const;

  // ---- the published values
  TDateTime LastService;
  int32_t NumOnTable = 0;
  TDateTime OpenTime;
  int32_t TableID = 0;
  // 10069 for 0.
  int32_t GetCOT() const { return FCOT == 0 ? kNoChangeableOrderType : FCOT; }
  void SetCOT(int32_t value) { FCOT = value; }
  int32_t UOT = 0;
  int32_t MainWaiter = 0;
  int32_t Brigade = 0;
  int32_t iBasicCurrency = 0;
  int32_t iNationalCurrency = 0;
  int32_t Defaulter = 0;
  TDateTime StartService;
  TDateTime EndService;
  bool GetFinishedService() const { return FFinishedService; }
  // Clearing it gives the order a free NumOnTable on its table again.
  void SetFinishedService(bool value);
  // Whole seconds from StartService to EndService when finished and both set.
  int64_t GetDuration() const;
  TDateTime GetOpenTimeDuration() const;
  TMoney PriceListSum{0}, ToPaySum{0}, PaidSum{0};
  TMoney GetUnpaidSum() const { return ToPaySum - PaidSum; }
  TMoney UnClosedPriceSum{0}, UnClosedPrepaySum{0}, DiscountSum{0};
  TQuantity TotalDishPieces{0};
  TMoney PromisedSum{0};
  int32_t LockedByStation = 0;
  int32_t LockedByWaiter = 0;
  int32_t iLastUser = 0;
  int32_t InvoiceUNI = 0;
  int32_t OriginalOrderID = 0;
  int32_t LastCheckUNI = 0;
  int32_t StationID = 0;
  std::string PromoCode;
  int32_t CRC32 = 0;
  TKDSDishState KDSState = kdsNone;
  std::string InvoiceNum, InvoiceRegNo, InvoiceName, InvoiceAddr, InvoiceComment, InvoiceInfo;
  int32_t SeqNumber = 0;
  std::string DishLine1, DishLine2, DishLine3, DishLine4, DishLine5;
  TQuantity DishQnt1{0}, DishQnt2{0}, DishQnt3{0}, DishQnt4{0}, DishQnt5{0};
  TDateTime BillDateTime;
  TDateTime DessertDateTime;
  int32_t RestaurantID = 0;
  TDateTime TravelTime, DeliveryTime, DeliveryReadyTime;
  tFiscOrderState FiscOrderState = fosNo;
  int32_t ParentOrderIdent = 0;
  std::string AmicoraAnchor;
  TAmicoraLoyaltySource AmicoraSource = flsCash;
  // The calculation works on a copy of the order's content: the order's
  // flags are then those of the copy's sessions (not stored).
  bool WorkingCopy = false;

  // ---- owned parts
  tWaitersList* GetOtherWaiters() const { return const_cast<tWaitersList*>(&FOtherWaiters); }
  TExtraTablesList* GetExtraTables() const { return const_cast<TExtraTablesList*>(&FExtraTables); }
  TCustomProps* GetCustomProps() const { return const_cast<TCustomProps*>(&FCustomProps); }
  TReturnOrderData* GetReturnData() const { return const_cast<TReturnOrderData*>(&FReturnData); }
  std::string GetOtherWaitersString() const { return FOtherWaiters.SaveToString(); }
  void SetOtherWaitersString(const std::string& value) { FOtherWaiters.LoadFromString(value); }
  std::string GetExtraTablesString() const { return FExtraTables.SaveToString(); }
  void SetExtraTablesString(const std::string& value) { FExtraTables.LoadFromString(value); }
  std::string GetCustomPropsString() const { return const_cast<TCustomProps&>(FCustomProps).GetText(); }
  void SetCustomPropsString(const std::string& value) { FCustomProps.SetText(value); }

  // ---- names
  // The table's name ("RSRV " before it for a reservation, "*ERR*" when it
  // cannot be read, ".NumOnTable" after it); without a table the stored
  // quick-check text or "Visit" for a visit-calculation order.
  std::string GetTableNameText() const;
  void SetTableNameText(const std::string& value) { FTableName = value; }
  std::string GetOrderName() const;
  void SetOrderName(const std::string& value) { FOrderName = value; }
  // "%s/%d": VisitName and the order's number.
  std::string DefaultName() const;
  std::string GetTableNum() const;
  std::string GetMainWaiterName() const;
  std::string GetGuestCardCode() const;
  int32_t GetGuestIntfId() const;
  std::string GetGuestHolder() const;
  int32_t GetGuestsCount() const;
  int32_t GetUVN() const;
  std::string GetOrderImageName() const;
  // The order's web link (empty without a configured link host).
  std::string GetOrderURL() const;

  // ---- reference items
  // CURRENCIES items (must exist); 0 takes the restaurant's currency from the
  // cash state and keeps its ident.
  TCurrency* GetBasicCurrency();
  TCurrency* GetNationalCurrency();
  // The TABLES item, waiting for it as the collection does; nil when absent.
  Tqv7Table* GetTable() const;
  // Quiet: nil when absent.
  TEmployee* GetMainWaiter() const;
  TReferentItem* GetCOTItem() const;
  TReferentItem* GetUOTItem() const;
  // DEFAULTERTYPES item (must exist).
  TReferentItem* GetDefaulterItem() const;

  // ---- questions
  bool IsOrderTable(int32_t tableIdent);
  bool IsSeatClosed(int32_t seat) const;
  int32_t OpenSeatCount() const;
  // The main waiter, anyone under the system employee, a brigade member when
  // parameter 113 allows it, or one of OtherWaiters.
  bool IsOrderWaiter(int32_t employee);
  // The custom property "ReadOnly" is neither empty nor "0".
  bool IsReadOnly() const;
  // The correction date custom property as a date-time; 0 when absent.
  TDateTime CorrectionDate() const;
  bool IsUnderReservation() const;
  TDateTime GetServiceTime() const;
  // 2 for a reservation still ahead (not a dummy) or a dated correction, else 1.
  int32_t GetServiceTimeKind() const;
  TOrder* GetCalcOrder() const;
  bool IsCalcOrderPartClosed() const;
  TOrderFlags GetCalcOrderFlags() const;
  bool CalcOrderHasBillOrReceipts() const;
  // An order keeps no sessions of its own: nil.
  TObject* FindOrderSession(const TSessionKey& key);
  bool GetCanClose() { return CanCloseEx(false, false, false); }
  bool CanCloseEx(bool allowUnpaid, bool ignoreLock, bool skipWeightCheck);
  TBanquetState GetBanquetState() const;

 private:
  bool CanCloseInContext(bool allowUnpaid, bool ignoreLock, bool skipWeightCheck);
  TReferentItem* CurrencyItem(int32_t& ident, bool basic);
  bool FlagProp(int32_t index) const { return HasFlag(index); }
  bool GetPaidProp() const { return GetPaid(); }
  bool GetDessertProp() const { return GetDessert(); }
  bool GetCanCloseProp() { return GetCanClose(); }
  QV_PROPERTIES {
    QV_PROP_RO(IsEmpty, FlagProp).Index(ofEmpty);
    QV_PROP_RO(Locked, FlagProp).Index(ofLock);
    QV_PROP_RO(Unprinted, FlagProp).Index(ofUnprintedExists);
    QV_PROP_RO(Tariff, FlagProp).Index(ofTariff);
    QV_PROP_RO(Paid, GetPaidProp);
    QV_PROP_RO(PaidNoEmpty, FlagProp).Index(ofPaid);
    QV_PROP_RO(UnclosedPrepays, FlagProp).Index(ofUnclosedPrepays);
    QV_PROP_RO(PartClosed, FlagProp).Index(ofPartClosed);
    QV_PROP_RO(IsCalcVisit, FlagProp).Index(ofCalcVisit);
    QV_PROP_RO(IsQuickCheck, FlagProp).Index(ofQuickCheck);
    QV_PROP_RO(BillExists, FlagProp).Index(ofBillExists);
    QV_PROP_RO(UnsavedExists, FlagProp).Index(ofUnsavedExists);
    QV_PROP_RO(WeightNeeded, FlagProp).Index(ofWeightNeeded);
    QV_PROP_RO(KDSReadyExists, FlagProp).Index(ofKDSReadyExists);
    QV_PROP_RO(UnclosedReceipts, FlagProp).Index(ofUnclosedReceipts);
    QV_PROP_RO(ExistsClosedSeats, FlagProp).Index(ofExistsClosedSeats);
    QV_PROP_RO(UnprintedPrepays, FlagProp).Index(ofUnprintedPrepays);
    QV_PROP_RO(Dessert, GetDessertProp);
    QV_PROP_RO(TerminalAuth, FlagProp).Index(ofTerminalAuth);
    QV_PROP_RO(ReturnExists, FlagProp).Index(ofPurchaseExists);
    QV_PROP_RO(IsDelivery, FlagProp).Index(ofDelivery);
    QV_PROP_RO(DraftExists, FlagProp).Index(ofDraftExists);
    QV_PROP_RO(Inverted, FlagProp).Index(ofInverted);
    QV_PROP_RO(Dummy, FlagProp).Index(ofDummy);
    QV_PROP_RO(CanClose, GetCanCloseProp);
    QV_PROP(CalcBySeats, GetCalcBySeats, SetCalcBySeats).Stored(false);
    QV_PROP_RO(IsCorrCheck, FlagProp).Index(ofCorrCheck);
    QV_PROP_RO(IntentReceipts, FlagProp).Index(ofIntentReceipts);
    QV_PROP_RO(TableNum, GetTableNum);
    QV_PROP(TableName, GetTableNameText, SetTableNameText);
    QV_PROP(OrderName, GetOrderName, SetOrderName);
    QV_PROP_RO(MainWaiterName, GetMainWaiterName);
    QV_PROP_RO(GuestCardCode, GetGuestCardCode);
    QV_PROP_RO(GuestIntfId, GetGuestIntfId);
    QV_PROP_RO(GuestHolder, GetGuestHolder);
    QV_PROP_RO(GuestsCount, GetGuestsCount);
    QV_PROP(Flags, GetFlags, SetFlags);
    QV_PROP(LastService, LastService, LastService);
    QV_PROP_RO(UVN, GetUVN);
    QV_PROP(NumOnTable, NumOnTable, NumOnTable);
    QV_PROP(OpenTime, OpenTime, OpenTime);
    QV_PROP(TableID, TableID, TableID);
    QV_PROP(COT, GetCOT, SetCOT);
    QV_PROP(UOT, UOT, UOT);
    QV_PROP(MainWaiter, MainWaiter, MainWaiter);
    QV_PROP(Brigade, Brigade, Brigade);
    QV_PROP(iBasicCurrency, iBasicCurrency, iBasicCurrency);
    QV_PROP(iNationalCurrency, iNationalCurrency, iNationalCurrency);
    QV_PROP(Defaulter, Defaulter, Defaulter);
    QV_PROP(StartService, StartService, StartService);
    QV_PROP(EndService, EndService, EndService);
    QV_PROP(FinishedService, GetFinishedService, SetFinishedService);
    QV_PROP(Duration, GetDuration, SetDurationIgnored);
    QV_PROP_RO(OpenTimeDuration, GetOpenTimeDuration);
    QV_PROP(PriceListSum, PriceListSum, PriceListSum);
    QV_PROP(ToPaySum, ToPaySum, ToPaySum);
    QV_PROP(PaidSum, PaidSum, PaidSum);
    QV_PROP_RO(UnpaidSum, GetUnpaidSum);
    QV_PROP(UnClosedPriceSum, UnClosedPriceSum, UnClosedPriceSum);
    QV_PROP(UnClosedPrepaySum, UnClosedPrepaySum, UnClosedPrepaySum);
    QV_PROP(DiscountSum, DiscountSum, DiscountSum);
    QV_PROP(TotalDishPieces, TotalDishPieces, TotalDishPieces);
    QV_PROP(PromisedSum, PromisedSum, PromisedSum);
    QV_PROP(OtherWaitersString, GetOtherWaitersString, SetOtherWaitersString);
    QV_PROP(ExtraTablesString, GetExtraTablesString, SetExtraTablesString);
    QV_PROP(CustomPropsString, GetCustomPropsString, SetCustomPropsString);
    QV_PROP(LockedByStation, LockedByStation, LockedByStation);
    QV_PROP(LockedByWaiter, LockedByWaiter, LockedByWaiter);
    QV_PROP(iLastUser, iLastUser, iLastUser);
    QV_PROP(InvoiceUNI, InvoiceUNI, InvoiceUNI);
    QV_PROP(OriginalOrderID, OriginalOrderID, OriginalOrderID);
    QV_PROP(LastCheckUNI, LastCheckUNI, LastCheckUNI);
    QV_PROP(StationID, StationID, StationID);
    QV_PROP(PromoCode, PromoCode, PromoCode);
    QV_PROP(CRC32, CRC32, CRC32);
    QV_PROP(KDSState, KDSState, KDSState);
    QV_PROP(InvoiceNum, InvoiceNum, InvoiceNum);
    QV_PROP(InvoiceRegNo, InvoiceRegNo, InvoiceRegNo);
    QV_PROP(InvoiceName, InvoiceName, InvoiceName);
    QV_PROP(InvoiceAddr, InvoiceAddr, InvoiceAddr);
    QV_PROP(InvoiceComment, InvoiceComment, InvoiceComment);
    QV_PROP(InvoiceInfo, InvoiceInfo, InvoiceInfo);
    QV_PROP(SeqNumber, SeqNumber, SeqNumber);
    QV_PROP(DishLine1, DishLine1, DishLine1);
    QV_PROP(DishLine2, DishLine2, DishLine2);
    QV_PROP(DishLine3, DishLine3, DishLine3);
    QV_PROP(DishLine4, DishLine4, DishLine4);
    QV_PROP(DishLine5, DishLine5, DishLine5);
    QV_PROP(DishQnt1, DishQnt1, DishQnt1);
    QV_PROP(DishQnt2, DishQnt2, DishQnt2);
    QV_PROP(DishQnt3, DishQnt3, DishQnt3);
    QV_PROP(DishQnt4, DishQnt4, DishQnt4);
    QV_PROP(DishQnt5, DishQnt5, DishQnt5);
    QV_PROP(BillDateTime, BillDateTime, BillDateTime);
    QV_PROP(DessertDateTime, DessertDateTime, DessertDateTime);
    QV_PROP(RestaurantID, RestaurantID, RestaurantID);
    QV_PROP(TravelTime, TravelTime, TravelTime);
    QV_PROP(DeliveryTime, DeliveryTime, DeliveryTime);
    QV_PROP(DeliveryReadyTime, DeliveryReadyTime, DeliveryReadyTime);
    TOrderDelivery::DeclareProps(qvDecl);
    QV_PROP_RO(ReturnData, GetReturnData);
    QV_PROP_RO(BanquetState, GetBanquetState);
    QV_PROP_RO(OrderImageName, GetOrderImageName);
    QV_PROP_RO(OrderURL, GetOrderURL);
    QV_PROP(FiscOrderState, FiscOrderState, FiscOrderState);
    QV_PROP(ParentOrderIdent, ParentOrderIdent, ParentOrderIdent);
    QV_PROP(AmicoraAnchor, AmicoraAnchor, AmicoraAnchor);
    QV_PROP(AmicoraSource, AmicoraSource, AmicoraSource);
  }
  void SetDurationIgnored(int64_t) {}
  TVisit* FVisit = nullptr;
  TOrderFlags FFlags;
  int32_t FCOT = 0;
  bool FFinishedService = false;
  std::string FTableName, FOrderName;
  tWaitersList FOtherWaiters;
  TExtraTablesList FExtraTables;
  TCustomProps FCustomProps;
  TReturnOrderData FReturnData;
};

// Makes an order the cash state's current order for the scope and restores
// the previous one on every path (nothing without a cash state).
class TCurrentOrderScope {
 public:
  explicit TCurrentOrderScope(TOrder* order);
  ~TCurrentOrderScope();
  TCurrentOrderScope(const TCurrentOrderScope&) = delete;
  TCurrentOrderScope& operator=(const TCurrentOrderScope&) = delete;
  ICashStateIntf* State() const { return FState; }

 private:
  ICashStateIntf* FState = nullptr;
  int64_t FSavedKey = 0;
};

// The current station's cash state as the order model consults it; nil when
// the state does not offer the interface.
ICashStateIntf* CurrentCashStateIntf();

// The order model's classes, found by name.
void InitOrders();

}  // namespace qv
