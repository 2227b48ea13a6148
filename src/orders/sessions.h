#pragma once
// The content of an order: a container (TOrderSessions) of service rounds
// (TOrderSession, one per booking step such as a send to the kitchen), each
// holding its lines (tSessionLines: dishes, discounts, payment lines and
// receipt items). The container carries the order key, the results of the
// last calculation, the order flags, closed and fixed seats, card payments
// and coupons, and the number generator that gives every item its UNI.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/collections/exttypes.h"
#include "base/object/domtypes.h"
#include "orders/check.h"
#include "orders/mcrpays.h"
#include "orders/order.h"

namespace qv {

class TOrderSession;
class TOrderSessions;
class TCashStateBase;

// Session flags: bits 0..13 of TSessionFlags; HasFlag/SetFlag reach 0..15.
QV_ENUM(TSessionFlag, sfServLine, sfEmpty, sfVoidSession, sfLockServPrint, sfCheckSession, sfDishExists, sfNoticed,
        sfNoticedRemind, sfKursChanged, sfOpenedExists, sfIsDraft, sfIsNewSession, sfKDSReadyMessage, sfReserved14)
QV_SET_NAME(TSessionFlags, TSessionFlag)

// What a session asks of its lines beyond the check item; the line classes
// (dishes, payments, voids) answer for themselves.
class ISessionLine {
 public:
  virtual ~ISessionLine() = default;
  // A dish: its kitchen state, quantity, kitchen ident and cooking time.
  virtual bool IsDish() const { return false; }
  virtual TKDSDishState GetKDSState() const { return kdsNone; }
  virtual int64_t GetDishQuantity() const { return 0; }
  virtual int32_t GetKDSIdent() const { return 0; }
  virtual int32_t GetMenuCookTime() const { return 0; }
  virtual void SetDishNotPrinted(bool) {}
  // The line is printed for the service (the kitchen) with its session.
  virtual bool NeedsService() const { return false; }
  // The line keeps its state when the session's is restored (a prepayment
  // that is not promised, a void not yet printed).
  virtual bool KeepsOwnState() const { return false; }
};

// The classes of a session's lines in the order they are stored, each with
// the key column that names its session ("SessionUNI", "OwnerUNI"). The
// line classes register themselves at their module's start.
struct TSessionLineClass {
  TClass Class;
  std::string KeyName;
};
void RegisterSessionLineClass(TClass cls, const std::string& keyName);
void UnregisterSessionLineClass(TClass cls);
const std::vector<TSessionLineClass>& SessionLineClasses();

// The lines of one session; their owner is the session's container.
class tSessionLines : public TCheckItemList {
  QV_CLASS(tSessionLines, TCheckItemList)
 public:
  tSessionLines() = default;
  explicit tSessionLines(int32_t) {}
  ~tSessionLines() override { Clear(); }
  // Removing a part-closed or closed discount line fails (2211) and leaves
  // it; for a session of a container the container is marked changed, a
  // removed discount leaves its dishes and sfDishExists follows the lines.
  void Notify(int32_t action, TDrawItem* item) override;
};

class TOrderSession : public TOrderSessionBase {
  QV_CLASS(TOrderSession, TOrderSessionBase)
 public:
  TOrderSession();
  explicit TOrderSession(int32_t ident) : TOrderSession() { FIdent = ident; }
  ~TOrderSession() override;

  class Meta : public TOrderSessionBase::Meta {
   public:
    std::string TableName() const override { return "OrderSessions"; }
  };

  // ---- the session and its container
  tSessionLines* GetLines() const { return FLines.get(); }
  // The owner of the lines; nil before the session is attached.
  TOrderSessions* GetOrderSessions() const;
  void SetOrderSessions(TOrderSessions* sessions);
  TOrderSessionsBase* GetSessions() const override;
  // The container's order, or with several orders in it the one of OrderIdent.
  TOrder* GetOrder() const;
  // (UNI, OrderIdent, the container's Visit).
  TSessionKey GetSessionKey() const;
  // UNI low, visit high; 2201 without order and container.
  int64_t GetUVOS() const;
  // (ExtraUNI, ExtraVisit) when transferred, else GetUVOS.
  int64_t GetSourceKey() const;
  void SetExtraKey(const TSessionKey& key);
  // The trade group (must exist) and the exchange rate (nil when missing).
  TReferentItem* GetTradeGroup() const;
  TReferentItem* GetKursItem() const;

  // ---- flags; indexes beyond 15 are ignored
  bool HasFlag(int32_t index) const;
  void SetFlag(int32_t index, bool value);

  // ---- facts the check items read
  int32_t GetOrderIdent() const override { return OrderIdent; }
  TPrintFlag GetPrintFlag() const override { return PrintFlag; }
  TPrintFlag GetRemindFlag() const override { return RemindFlag; }
  int32_t GetTradeGroupIdent() const override { return iTradeGroup; }
  double GetRemindAt() const override { return RemindAt; }
  std::string GetItemName(int32_t) override { return {}; }

  // ---- behaviour
  void SetState(TDrawItemState state, bool recursive) override;
  // The check-item copy; the lines copied from another session take this one.
  void Assign(TPersistent* source) override;
  // Stores the session's order into the key's low half; always saved.
  bool BelongsToClass(TClass cls, int64_t& key) const override;
  void AttachToOwner(TObject* owner) override;
  void Validate(ICashStateIntf* cashState, bool recursive) override;
  // Trade group, price and cost scales from the cash state, with its current
  // session switched to this one for the while.
  void InitFromCashState(TCashStateBase* state);
  bool IsSeatFixed(int32_t seat) const;
  void LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) override;
  void SaveChildren(const std::string& prefix, int64_t key, bool flag) override;

  // ---- published values
  int32_t OrderIdent = 0;
  TSessionType iSessionType = stAuto;
  TDateTime StartService;
  TDateTime EndService;
  int32_t iPriceScale = 0;
  int32_t iTradeGroup = 0;
  int32_t iStation = 0;
  TKDSDishState KDSState = kdsNone;
  int32_t UniqueID = 0;
  int32_t ExtraVisit = 0;
  int32_t ExtraOrderIdent = 0;
  int32_t ExtraUNI = 0;
  int32_t GetCommonVisit() const;
  void SetCommonVisit(int32_t v) { FCommonVisit = v; }
  int32_t GetCommonUNI() const { return FCommonUNI ? FCommonUNI : GetUNI(); }
  void SetCommonUNI(int32_t v) { FCommonUNI = v; }
  int32_t iKurs = 0;
  std::string OpenKursName;
  std::string GetKurs() const;
  TPrintFlag PrintFlag = pfNo;
  TPrintFlag RemindFlag = pfNo;
  TPrintFlag ReadyFlag = pfNo;
  TDateTime PrintAt;
  TDateTime RemindAt;
  TDateTime ReadyAt;
  int32_t NormTime = 0;
  TSessionFlags SessionFlags;
  int32_t iPrintServiceScheme = 0;
  int32_t iRemindServiceScheme = 0;
  TDateTime PrintNowDelta;
  TDateTime RemindNowDelta;
  TDateTime ReadyNowDelta;
  int32_t iCostScale = 0;

 private:
  bool IsKds(int32_t state) const { return KDSState == TKDSDishState(state); }
  QV_PROPERTIES {
    QV_PROP_REDECLARE(Sifr).Stored(false);
    QV_PROP(OrderIdent, OrderIdent, OrderIdent);
    QV_PROP(iSessionType, iSessionType, iSessionType);
    QV_PROP(StartService, StartService, StartService);
    QV_PROP(EndService, EndService, EndService);
    QV_PROP(iPriceScale, iPriceScale, iPriceScale);
    QV_PROP(iTradeGroup, iTradeGroup, iTradeGroup);
    QV_PROP(iStation, iStation, iStation);
    QV_PROP(KDSState, KDSState, KDSState);
    QV_PROP_RO(KdsSent, IsKds).Index(kdsSent);
    QV_PROP_RO(KdsStarted, IsKds).Index(kdsStarted);
    QV_PROP_RO(KdsReady, IsKds).Index(kdsReady);
    QV_PROP_RO(KdsTakeOff, IsKds).Index(kdsOut);
    QV_PROP(UniqueID, UniqueID, UniqueID);
    QV_PROP_RO(Kurs, GetKurs);
    QV_PROP(ExtraVisit, ExtraVisit, ExtraVisit);
    QV_PROP(ExtraOrderIdent, ExtraOrderIdent, ExtraOrderIdent);
    QV_PROP(ExtraUNI, ExtraUNI, ExtraUNI);
    QV_PROP(CommonVisit, GetCommonVisit, SetCommonVisit);
    QV_PROP(CommonUNI, GetCommonUNI, SetCommonUNI);
    QV_PROP_RO(Lines, GetLines);
    QV_PROP(iKurs, iKurs, iKurs);
    QV_PROP(OpenKursName, OpenKursName, OpenKursName);
    QV_PROP(PrintFlag, PrintFlag, PrintFlag);
    QV_PROP(RemindFlag, RemindFlag, RemindFlag);
    QV_PROP(ReadyFlag, ReadyFlag, ReadyFlag);
    QV_PROP(PrintAt, PrintAt, PrintAt);
    QV_PROP(RemindAt, RemindAt, RemindAt);
    QV_PROP(ReadyAt, ReadyAt, ReadyAt);
    QV_PROP(NormTime, NormTime, NormTime);
    QV_PROP(SessionFlags, SessionFlags, SessionFlags);
    QV_PROP(iPrintServiceScheme, iPrintServiceScheme, iPrintServiceScheme);
    QV_PROP(iRemindServiceScheme, iRemindServiceScheme, iRemindServiceScheme);
    QV_PROP(PrintNowDelta, PrintNowDelta, PrintNowDelta);
    QV_PROP(RemindNowDelta, RemindNowDelta, RemindNowDelta);
    QV_PROP(ReadyNowDelta, ReadyNowDelta, ReadyNowDelta);
    QV_PROP(iCostScale, iCostScale, iCostScale);
  }
  int32_t FCommonVisit = 0;
  int32_t FCommonUNI = 0;
  std::unique_ptr<tSessionLines> FLines;
};

class TOrderSessions : public TOrderSessionsBase {
  QV_CLASS(TOrderSessions, TOrderSessionsBase)
 public:
  TClass ItemClass() const override;
  static constexpr int32_t kMaxSessions = 1000;

  TOrderSessions();
  explicit TOrderSessions(int32_t) : TOrderSessions() {}
  ~TOrderSessions() override;

  // ---- the order
  TOrder* GetOrder() const { return FOrder; }
  // A new order drops the number generator; the key follows the order.
  void SetOrder(TOrder* order);
  int32_t GetOrderIdent() const override { return OrderIdent; }
  int32_t GetVisitIdent() const override { return Visit; }
  TObject* GetOrderObject() const override;
  TObject* GetVisitObject() const override;
  bool IsOrderInverted() const override;

  // ---- the sessions and their lines
  TOrderSession* GetSession(int32_t index) const { return static_cast<TOrderSession*>(GetItem(index)); }
  int32_t GetLineCount() const;
  // Lines counted across the sessions in order; 3018 beyond the last.
  TCheckItem* GetLine(int32_t index) const;
  TOrderSession* FindSessionByUNI(int32_t uni);
  TCheckItem* FindByUNI(int32_t uni) override;
  TCheckItem* FindByUNIAndClass(int32_t uni, TClass cls) override;
  TCheckItem* FindByGuid(const std::string& guid, TClass cls) override;
  // Removes and frees a line from its own session; nil is ignored.
  void DeleteSessionLine(TCheckItem* item);
  // The card payment of that Sifr and card text (and owner, when given).
  TMcrPay* FindMcrPay(int32_t sifr, const std::string& card, const std::string& owner);
  // The calculator's seat rule.
  bool CheckSeatFixed(int32_t seat) const;

  // ---- list behaviour
  // A 1001st session (not of a visit-calculation order) is taken out again
  // and fails with 3031; sessions take their UNI, order and line owner.
  void Notify(int32_t action, TDrawItem* item) override;
  void Clear() override;
  // With the UNI index built for the while.
  void SetOwner(TObject* owner) override;
  void Assign(TPersistent* source) override;
  void LoadFromText(const std::string& text) override;
  // The states of the sessions and lines after a read from text.
  void RestoreStates();
  // The kitchen states of the sessions and of the whole order.
  void UpdateKDSState();
  void UpdateChecksum() { CRC32 = 0; }
  // Set when a payment created its discount line.
  bool PayDiscountAdded = false;
  // Whether the UNI index is in place (while owners are attached).
  bool HasUNIIndex() const { return FUNIIndex != nullptr; }
  // Any item of the order (sub-items too) by its number from the index;
  // nil without the index or when it does not hold the number.
  TCheckItem* FindIndexedItem(int32_t uni) const { return FindIndexed(uni); }
  // While owners are attached: the order's receipt items in walking order,
  // made by isReceipt on the first call and kept until the attach ends (the
  // attach links lines, it adds and removes none). Nil outside the attach.
  const std::vector<TCheckItem*>* AttachReceipts(bool (*isReceipt)(TCheckItem* item));
  // Set when a session's lines changed.
  bool Changed = false;
  // When set, a discount it refuses may not be added to the order.
  std::function<bool(TReferentItem* discount)> DiscountFilter;
  // Closed lines it accepts still count where the rules ask for the order's
  // live lines.
  std::function<bool(const TCheckItem* line)> ClosedLineFilter;
  // A live line: neither deleted nor closed, unless the filter of closed
  // lines takes it.
  bool IsLiveLine(const TCheckItem* line) const;

  // ---- published values
  int32_t Visit = 0;
  int32_t OrderIdent = 0;
  bool NeedRecalc = false;
  TLongSet256* GetSeatsClosed() const { return FSeatsClosed.get(); }
  void SetSeatsClosed(TLongSet256* v) { FSeatsClosed->Assign(v); }
  TLongSet256* GetSeatsFixed() const { return FSeatsFixed.get(); }
  void SetSeatsFixed(TLongSet256* v) { FSeatsFixed->Assign(v); }
  bool OneOrder = true;
  int32_t COT = 0;
  TDateTime StartService;
  int32_t Defaulter = 0;
  TMoney PriceListSum;
  TMoney ToPaySum;
  TMoney PaidSum;
  TMoney UnClosedPriceSum;
  TMoney UnClosedPrepaySum;
  TMoney DiscountSum;
  TMoney PromisedSum;
  TQuantity TotalDishPieces;
  int32_t CRC32 = 0;
  TKDSDishState KDSState = kdsNone;
  bool GetBySeats() const { return FBySeats; }
  // Also sets or clears ofCalcBySeats in OrderFlags.
  void SetBySeats(bool value);
  TOrderFlags OrderFlags;
  int32_t iLastUser = 0;
  int32_t Version = 0;
  TMcrPays* GetMcrPays() const { return FMcrPays.get(); }
  TMcrCoupons* GetMcrCoupons() const { return FMcrCoupons.get(); }
  int32_t LastAddedUNI = 0;
  std::string AmicoraAnchor;
  TAmicoraLoyaltySource AmicoraSource = flsCash;

 protected:
  // A list that keeps its number generator when its order changes.
  virtual bool KeepsUNIGenerator() const { return false; }

 private:
  TCheckItem* FindIndexed(int32_t uni) const;
  void Index(TCheckItem* item);
  QV_PROPERTIES {
    QV_PROP(Visit, Visit, Visit);
    QV_PROP(OrderIdent, OrderIdent, OrderIdent);
    QV_PROP(NeedRecalc, NeedRecalc, NeedRecalc).Stored(false);
    QV_PROP(SeatsClosed, GetSeatsClosed, SetSeatsClosed);
    QV_PROP(SeatsFixed, GetSeatsFixed, SetSeatsFixed);
    QV_PROP(OneOrder, OneOrder, OneOrder);
    QV_PROP(COT, COT, COT);
    QV_PROP(StartService, StartService, StartService);
    QV_PROP(Defaulter, Defaulter, Defaulter);
    QV_PROP(PriceListSum, PriceListSum, PriceListSum);
    QV_PROP(ToPaySum, ToPaySum, ToPaySum);
    QV_PROP(PaidSum, PaidSum, PaidSum);
    QV_PROP(UnClosedPriceSum, UnClosedPriceSum, UnClosedPriceSum);
    QV_PROP(UnClosedPrepaySum, UnClosedPrepaySum, UnClosedPrepaySum);
    QV_PROP(DiscountSum, DiscountSum, DiscountSum);
    QV_PROP(PromisedSum, PromisedSum, PromisedSum);
    QV_PROP(TotalDishPieces, TotalDishPieces, TotalDishPieces);
    QV_PROP(CRC32, CRC32, CRC32);
    QV_PROP(KDSState, KDSState, KDSState);
    QV_PROP(BySeats, GetBySeats, SetBySeats);
    QV_PROP(OrderFlags, OrderFlags, OrderFlags);
    QV_PROP(iLastUser, iLastUser, iLastUser);
    QV_PROP(Version, Version, Version);
    QV_PROP_RO(McrPays, GetMcrPays);
    QV_PROP_RO(McrCoupons, GetMcrCoupons);
    QV_PROP(LastAddedUNI, LastAddedUNI, LastAddedUNI);
    QV_PROP(AmicoraAnchor, AmicoraAnchor, AmicoraAnchor);
    QV_PROP(AmicoraSource, AmicoraSource, AmicoraSource);
  }
  TOrder* FOrder = nullptr;
  bool FBySeats = false;
  std::unique_ptr<TLongSet256> FSeatsClosed;
  std::unique_ptr<TLongSet256> FSeatsFixed;
  std::unique_ptr<TMcrPays> FMcrPays;
  std::unique_ptr<TMcrCoupons> FMcrCoupons;
  // UNI -> item, only while owners are attached.
  std::unique_ptr<std::unordered_map<int32_t, TCheckItem*>> FUNIIndex;
  // The items of the order that are receipts, in walking order, taken once
  // while owners are attached (nil until asked for and outside the attach).
  std::unique_ptr<std::vector<TCheckItem*>> FAttachReceipts;
};

// The order model's option that hides closed dish lines from the rules
// that walk an order's dishes (off: closed dishes count with the others).
void SetClosedLinesHidden(bool hidden);
bool ClosedLinesHidden();

// The session the order calculator works on (nil when none).
TOrderSession* GetCalculatorCurrentSession();
// Makes session the calculator's for the guard's life.
class TCalculatorSessionScope {
 public:
  explicit TCalculatorSessionScope(TOrderSession* session);
  ~TCalculatorSessionScope();
  TCalculatorSessionScope(const TCalculatorSessionScope&) = delete;
  TCalculatorSessionScope& operator=(const TCalculatorSessionScope&) = delete;

 private:
  TOrderSession* FSaved;
};

// The module's start: the session classes found by name, their coded errors.
void InitOrderSessions();

}  // namespace qv
