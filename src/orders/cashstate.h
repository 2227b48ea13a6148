#pragma once
// The cash-server state: the working context of this station's order logic.
// Who acts, which order and session are current, the table, order types,
// guest type and restaurant that apply, what the cash server reports of the
// shift, and every system parameter's value here. Every cash-station item
// owns one (made through the catalogue's hook the order model fills at
// start); GetCurrentCashState is the program's own station's. The decisions
// built on it (usage filters, rights, order access) are in usage.h.
//
// Context rule: one context at a time. The state is touched on the task
// thread only; every temporary change is a scoped guard (TCashContextScope)
// that restores on every path and holds the task library's no-switch mode,
// so no other task sees a borrowed context.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "catalogue/qv7load.h"
#include "orders/cashstart.h"
#include "orders/check.h"

namespace qv {

class TCashState;
class ISuitHandler;
class TOrderSession;
class TOrder;
class TOrderSessions;

// ---- what the state reads of orders and sessions -------------------------------------

// An order session as the state reads and fills it.
class ICashStateSession {
 public:
  virtual ~ICashStateSession() = default;
  virtual int32_t GetUNI() = 0;
  virtual int32_t GetTradeGroup() = 0;
  virtual void SetTradeGroup(int32_t v) = 0;
  virtual int32_t GetPriceScale() = 0;
  virtual void SetPriceScale(int32_t v) = 0;
  virtual int32_t GetCostScale() = 0;
  virtual void SetCostScale(int32_t v) = 0;
  virtual TPrintFlag GetRemindFlag() = 0;
  virtual double GetRemindAt() = 0;
  virtual int32_t GetStation() = 0;
  virtual int32_t GetKurs() = 0;
};

// A list of sessions: an order's, or the calculator's not yet in an order.
class ICashStateSessions {
 public:
  virtual ~ICashStateSessions() = default;
  // Nil when no session has that UNI.
  virtual ICashStateSession* FindSession(int32_t uni) = 0;
  // The order model's own session list behind this one (nil: none).
  virtual TOrderSessions* OrderSessions() { return nullptr; }
};

// An order as the state reads it.
class ICashStateOrder : public ICashStateSessions {
 public:
  virtual int32_t GetMainWaiter() = 0;
  // In the order's list of other waiters.
  virtual bool HasOtherWaiter(int32_t employee) = 0;
  virtual int32_t GetTableID() = 0;
  virtual int32_t GetUOT() = 0;
  virtual int32_t GetCOT() = 0;
  // The guest type of the order's visit.
  virtual int32_t GetGuestType() = 0;
  virtual int32_t GetRestaurantID() = 0;
  virtual int32_t GetDefaulter() = 0;
  virtual int32_t GetBrigade() = 0;
  virtual int32_t GetCommonShift() = 0;
  virtual bool HasUnprintedPrepays() = 0;
  // A purchase order (its dishes come in, not go out).
  virtual bool IsInverted() { return false; }
  // The order returns another one.
  virtual bool IsReturn() { return false; }
  // What the order rules read of the order's state: a flag (a tOrderFlag),
  // whether its service is finished and whether it is read only.
  virtual bool HasOrderFlag(int32_t) { return false; }
  virtual bool IsServiceFinished() { return false; }
  virtual bool IsReadOnly() { return false; }
  // Its visit's calculation order closed a part (the order is paid through
  // its visit), or holds a bill or unclosed receipts.
  virtual bool IsPaidThroughVisit() { return false; }
  virtual bool HasVisitBill() { return false; }
  // Its visit's calculation order holds unclosed prepayments.
  virtual bool HasVisitPrepays() { return false; }
  // Its name and key, for the messages that name the order.
  virtual std::string GetOrderName() { return std::string(); }
  virtual int32_t GetVisitID() { return 0; }
  virtual int32_t GetOrderID() { return 0; }
  // A banquet booked for later: its dishes take no rests yet.
  virtual bool IsFutureBanquet() { return false; }
};

// Finds a loaded order: (order ident, visit) -> a view of it; raises the
// find-order error when an ident is given but no such order is loaded. The
// order model installs it at start.
using TCashStateOrderFinder = std::function<std::unique_ptr<ICashStateOrder>(int32_t orderIdent, int32_t visit)>;
void SetCashStateOrderFinder(TCashStateOrderFinder finder);
// A view of a loaded order, with its sessions when they are at hand (nil: none).
std::unique_ptr<ICashStateOrder> MakeOrderView(TOrder* order, TOrderSessions* sessions);

void SetCashStateRemote(TCashStateRemote remote);

// The person list of the cash server (collection 103): per employee the
// drawer assigned, the serving positions served and eight flags. Set by
// whoever receives it; read on the task thread.
struct TPersonListEntry {
  int32_t Employee = 0;
  int32_t Drawer = 0;
  std::vector<int32_t> ServingPositions;
  uint8_t Flags = 0;  // bit n: flag n
};
void SetPersonList(std::vector<TPersonListEntry> entries);
const TPersonListEntry* FindPersonListEntry(int32_t employee);
bool IsDrawerAssigned(int32_t drawer);

// ---- errors and log state ------------------------------------------------------------

class ECashStatException : public Exception {
  QV_CLASS(ECashStatException, Exception)
 public:
  explicit ECashStatException(std::string message) : Exception(std::move(message)) {}
};

class TLoginState {
 public:
  static bool WasDisconnected();
  // Logs "Set WasDisconnected = %s from %s" (area 33) when the value changes.
  static void SetWasDisconnected(bool value, const std::string& source);
  // Whether the reconnect task watches the uplink cash server now.
  static bool ReconnectTask();
  static void SetReconnectTask(bool active);
};

// ---- the state --------------------------------------------------------------------------

// What the five custom-enumeration positions of a filter test: per position
// an object kind (0 none, 1 restaurant, 2 employee, 3 cash station, 4
// unchangeable order type, 5 changeable order type, 6 trade group) and a
// generated property type.
class TFilterCustomEnumProcessor {
 public:
  TFilterCustomEnumProcessor();
  uint8_t ObjectKind(int position) const { return FKinds[position - 1]; }
  int32_t PropType(int position) const { return FTypes[position - 1]; }

 private:
  uint8_t FKinds[5] = {};
  int32_t FTypes[5] = {};
};
using tFilterCustomEnumProcessor = TFilterCustomEnumProcessor;


// The session key of a state (TSessionKey of check.h).
class TCashContext;

class TCashState : public TCashStateBase, public virtual ICashStateIntf {
 public:
  explicit TCashState(TReferentItem* station = nullptr);
  ~TCashState() override;

  // IInterface: counting does nothing; the state lives as long as its station.
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }

  // ---- context
  int32_t GetEmployeeID() override;
  void SetEmployeeID(int32_t id) override;
  TReferentItem* GetEmployee();
  TReferentItem* GetRole();
  void SetCurrentOrder(int32_t orderIdent, int32_t visit) override;
  int64_t GetCurrentOrderKey() override;
  ICashStateOrder* GetOrder() { return FOrder.get(); }
  int32_t GetTableID();
  int32_t GetUOT();
  int32_t GetCOT();
  int32_t GetGuestTypeID();
  void SetTableID(int32_t id);
  void SetUOT(int32_t id);
  void SetCOT(int32_t id);
  void SetGuestTypeID(int32_t id);
  TReferentItem* GetUOTItem();
  TReferentItem* GetCOTItem();
  void SetRestaurantIdent(int32_t id) override;
  TReferentItem* GetRestaurant();
  int32_t GetRestaurantIdent() override;
  int32_t GetStationIdent();
  TReferentItem* GetStation() const { return Station(); }
  bool IsAltLanguage();
  TSessionKey GetCurrentSessionKey() override;
  void SetCurrentSession(const TSessionKey& key) override;
  ICashStateSession* GetCurrentSession();
  // The calculator's sessions not yet in an order (nil: none).
  void SetTempSessions(ICashStateSessions* sessions) { TempSessions = sessions; }
  ICashStateSessions* GetTempSessions() const { return TempSessions; }
  // The order model's list of those sessions, and the current session in it
  // (nil: none, also for an order's own sessions, which an order keeps none of).
  TOrderSessions* GetTempOrderSessions() { return TempSessions ? TempSessions->OrderSessions() : nullptr; }
  TOrderSession* GetCurrentOrderSession();
  int32_t GetTradeGroupIdent() override;
  int32_t GetPriceScale();
  TReferentItem* GetTradeGroup();
  double GetServiceTime();
  bool IsBoundToOrder() const { return BoundToOrder; }

  // ---- shift
  // Fetches "VarRecGetShiftInfo" from the cash server unless both the shift
  // number and the common shift are known; a failed call raises and changes
  // nothing.
  int32_t RefreshShiftInfo();
  // Takes the cash server's answer (r[0..4] with five values or more, r[5]
  // the common shift, r[6] the cash shift, r[8] the creation time).
  void ApplyShiftInfo(const TArrayOfConst& r);
  int32_t GetCurrentCommonShift() override;
  int32_t GetCurrentShiftDate();
  int32_t GetBasicCurrencyIdent() override;
  int32_t GetNationalCurrencyIdent() override;
  int64_t GetShiftStartTime();
  int64_t GetShiftCreateTime();
  int32_t GetCashShiftNum();
  void ResetShiftNumber(int32_t value);
  // The reserve-server switch: the next query fetches again.
  void ClearCommonShift() { CommonShift = 0; }
  double GetBusinessDate();

  // ---- system parameters
  int64_t GetParamValue(int32_t id) override;
  bool GetParamBool(int32_t id) override;
  double GetParamTime(int32_t id);
  int64_t GetParamValueForEmployee(int32_t id, int32_t employee);
  double GetParamTimeForEmployee(int32_t id, int32_t employee);
  std::string GetParamText(int32_t id);
  std::string GetParamTextEx(int32_t id, bool alt);
  bool KeepUnpaidFinishedService();
  int64_t GetParamByName(const std::string& name);
  int64_t GetParamByNameStrict(const std::string& name);
  bool HasParamByName(const std::string& name);
  std::string GetParamTextByName(const std::string& name, bool alt);
  int64_t GetSysParamValue(const std::string& name);
  std::string GetSysParamText(const std::string& name);

  // ---- context saving: twelve integers only RestoreContext reads
  using TSavedContext = std::vector<intptr_t>;
  std::unique_ptr<TSavedContext> SaveContext();
  // Makes the saved order current, puts the rest back and frees saved.
  void RestoreContext(std::unique_ptr<TSavedContext>& saved);

  // ---- usage filters, rights and order access (usage.cpp)
  int32_t GetFilterValue(int32_t kind, int32_t parent, bool report);
  int32_t GetFilterValue(int32_t filterType, TReferentItem* object) override;
  bool AcceptsCondition(TFilter* condition) override { return FilterMatchesState(condition); }
  bool FilterMatchesState(TFilter* filter);
  int32_t GetStationForFilter(TFilter* filter);
  TFilterCustomEnumProcessor* GetCustomEnumProcessor();
  bool CanUseItem(TReferentItem* item, bool checkRights, bool checkPeriod) override;
  bool HasRight(int32_t right, TReferentItem* employee) override;
  bool CanDoOperation(int32_t operation, int32_t employeeIdent);
  bool CanServeTable(int32_t employeeIdent, TReferentItem* table, bool checkUsage);
  bool CanServeTableByIdent(int32_t employeeIdent, int32_t tableIdent, bool checkUsage);
  bool CanWorkWithOrder(TReferentItem* employee, int32_t orderIdent, int32_t visit);
  bool CanLockOrder(int32_t employeeIdent, int32_t orderIdent, int32_t visit);
  bool RunUsageRules(int32_t kind, TReferentItem* object, void* context);
  bool CheckDiscountUsage(TReferentItem* object, void* context);
  // The answer of the usage rule the filters choose for a discount here: 0
  // not allowed, 1 allowed but not by the automatic and script sources, 2
  // allowed. A script rule runs only with runScript (else it answers 1).
  int32_t GetDiscountUsage(TReferentItem* discount, bool runScript);
  // The same for an award or penalty type (its rule filter): 2 when no
  // filter names a rule for it here, else the answer of the filter's rule.
  int32_t GetAwardPenaltyUsage(TReferentItem* type);
  TReferentItem* GetDefaultUOT();

 private:
  friend class TCashContextScope;
  friend class TBoundToOrderScope;
  void ReleaseCaches();
  // The filter of the kind and parent that wins in the current context; nil
  // when none does.
  TFilter* FindStateFilter(int32_t kind, int32_t parent);
  // The state's handler, made for its order and session when none is cached.
  // A caller keeps the reference it gets for as long as it calls the handler:
  // a check may change the state's context, which drops the cached one.
  std::shared_ptr<ISuitHandler> GetSuitHandler();
  // The current order when the key is its, else the finder's (kept in holder).
  ICashStateOrder* FindCashStateOrder(int32_t orderIdent, int32_t visit, std::unique_ptr<ICashStateOrder>& holder);
  bool EmployeeMayServe(TReferentItem* employee, int32_t employeeIdent, TReferentItem* table);

  // Members in their declaration order; EmployeeID is the catalogue base's
  // Employee (the keyboard layouts' question borrows it).
  int32_t TableOverride = 0;
  int32_t UOTOverride = 0;
  int32_t COTOverride = 0;
  int32_t GuestTypeOverride = 0;
  std::unique_ptr<ICashStateOrder> FOrder;
  int32_t OrderIdent = 0, Visit = 0;
  int32_t RestaurantOverride = 0;
  TReferentItem* Restaurant = nullptr;
  TSessionKey SessionKey;
  int32_t ShiftNumber = 0;
  int32_t CommonShift = 0;
  int32_t ShiftDate = 0;
  int64_t ShiftStart = 0;
  int64_t ShiftCreate = 0;
  int32_t BasicCurrency = 0, NationalCurrency = 0;
  int32_t CashShiftNum = 0;
  std::unique_ptr<TFilterCustomEnumProcessor> CustomEnumProcessor;
  bool BoundToOrder = false;
  ICashStateSessions* TempSessions = nullptr;
  std::shared_ptr<ISuitHandler> SuitHandler;
};

// The program's own station's state; nil while no station is known.
TCashState* GetCurrentCashState();

// A temporary context: saves the state's context, holds the task library's
// no-switch mode, and puts both back when it ends, on every path.
class TCashContextScope {
 public:
  explicit TCashContextScope(TCashState* state);
  ~TCashContextScope();
  TCashContextScope(const TCashContextScope&) = delete;
  TCashContextScope& operator=(const TCashContextScope&) = delete;

 private:
  TCashState* FState;
  std::unique_ptr<TCashState::TSavedContext> FSaved;
  bool FNoSwitch;
};

// The periods (collection 2) active in their hierarchy and at the moment, in
// collection order, as their idents (4 bytes each, low byte first).
std::string GetActivePeriodsText(double at);


// The default restaurant (the system employee and the changeable order type
// that means none are order.h's).
inline constexpr int32_t kDefaultRestaurant = 2;

}  // namespace qv
