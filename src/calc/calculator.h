#pragma once
// The order calculator: it computes one order of the order model as the
// suite's cash stations do. CalcOrder builds the receipt of the whole order
// (CalcOrderBySeats one receipt per seat), fills its currency lines from the
// order's payments, computes discounts, binds the payments to the dishes
// they pay, computes taxes and writes the order's totals and flags back.
//
// It runs on the caller's thread (the task thread), on the sessions the
// caller hands it (a working copy where the caller must not see half-made
// results), holds no lock, and changes the cash state's current session key,
// sessions object and the sessions' number generator only for the duration
// of a call, putting them back on every exit, failures included.
//
// The calculation's steps are the calculator's methods, in the order
// CalcOrder runs them; a step with nothing to do leaves the order as it is
// (an order without discounts, taxes or tariffs passes those untouched).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/collections/exttypes.h"
#include "base/object/domtypes.h"
#include "base/object/intfobj.h"
#include "base/object/sysutils.h"
#include "base/text/varrec.h"
#include "calc/calclog.h"
#include "calc/discsum.h"
#include "calc/transferintf.h"
#include "calc/taxescache.h"
#include "refs/values/qv7types.h"

namespace qv {

class TCashState;
class TCheckCurrLine;
class TCurrency;
class TDiscount;
class TDiscountDetail;
class TDiscountItem;
class TDish;
class TOrder;
class TOrderSession;
class TOrderSessions;
class TPayLine;
class TQV7Tax;
class TTaxRateItem;
class TReferentItem;
class tPayBinding;
class tPayBindings;
class tChargeLine;
class tDiscParts;
class TDiscPartInfo;
class TDiscPartItem;
class tPrintCheckItem;
class TVisit;

// Raised by the per-dish discount step after it split a dish line: the
// calculation starts again on the split order. Silent: it never reaches the
// caller of CalcOrder.
class TNeedRecalcDiscounts : public Exception {
  QV_CLASS(TNeedRecalcDiscounts, Exception)
 public:
  TNeedRecalcDiscounts() : Exception("Recalc all discounts and discParts in bindings") {}
};

// The restarts after a dish split that one calculation allows: each follows
// the split of one line, after which its cause is gone, so a calculation
// that keeps asking has met data it cannot settle.
inline constexpr int32_t kMaxCalcRestarts = 1000;

class IOrderCalculator : public virtual IInterface {
 public:
  // The receipt of the whole order. currency: the currency the caller wants
  // to pay with (nil: the base currency only); mode: kept for the steps,
  // answered by GetCalcMode. The cash state's current order must be the
  // sessions' order (3021 otherwise, nothing changed).
  virtual tPrintCheckItem* CalcOrder(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency,
                                     uint8_t mode) = 0;
  // One receipt per seat that holds lines, seats ascending.
  virtual void CalcOrderBySeats(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency, uint8_t mode,
                                std::vector<tPrintCheckItem*>& receipts) = 0;
  virtual void SetLogFileName(const std::string& name) = 0;
  // The order and the mode byte of the last calculation.
  virtual TOrder* GetOrder() = 0;
  virtual uint8_t GetCalcMode() = 0;
};

// What the discount-adding step and the discount steps reach of the
// calculator's lists of discount sums.
class IDiscountWorkList {
 public:
  virtual ~IDiscountWorkList() = default;
  // The sum info of a line in the work list; nil when none.
  virtual TDiscountSumInfo* FindDiscountSum(TDiscountItem* line) = 0;
  // A line taken out of the work list that matches (the same discount and
  // charge source, the line's level and seat agreeing with seat and
  // localization) goes back into it with its state; nil when none matches.
  virtual TDiscountItem* TakeBackDeletedDiscount(TReferentItem* discount, TChargeSource source, uint8_t seat,
                                                 TChargeLocalization localization, TCurrency* currency) = 0;
  // A new sum info for the line joins the work list.
  virtual void AddDiscountSum(TDiscountItem* line, TCurrency* currency) = 0;
};

class TCalculator : public TInterfacedObject,
                    public IOrderCalculator,
                    public IDiscountWorkList,
                    public IOrderTransfer,
                    public IPayDiscountClose {
  QV_CLASS(TCalculator, TInterfacedObject)
 public:
  TCalculator(TOrder* order, TCashState* cashState, bool option223);
  ~TCalculator() override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  // ---- IOrderCalculator
  tPrintCheckItem* CalcOrder(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency,
                             uint8_t mode) override;
  void CalcOrderBySeats(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency, uint8_t mode,
                        std::vector<tPrintCheckItem*>& receipts) override;
  void SetLogFileName(const std::string& name) override { FLogFileName = name; }
  TOrder* GetOrder() override { return FOrder; }
  uint8_t GetCalcMode() override { return FMode; }

  // ---- IDiscountWorkList
  TDiscountSumInfo* FindDiscountSum(TDiscountItem* line) override { return FWorkList.FindByLine(line); }
  TDiscountItem* TakeBackDeletedDiscount(TReferentItem* discount, TChargeSource source, uint8_t seat,
                                         TChargeLocalization localization, TCurrency* currency) override;
  void AddDiscountSum(TDiscountItem* line, TCurrency* currency) override;

  // ---- the order transfer and the closing of payments taken as discounts
  // (ordertransfer.cpp)
  void TransferOrderLines(TOrderSessions* source, TOrderSessions* target, TSessionType sessionType,
                          bool wholeLines) override;
  void CloseCalculatedPayDiscounts(TOrderSessions* sessions) override;
  // The work list anew: one sum per shown discount line, each holding the
  // parts the bindings keep of its line.
  void RebuildDiscountSums(TOrderSessions* sessions);
  // Every line of the work list back to what the bindings fixed with their
  // currency lines hold of it: its own sums zeroed, its parts on open
  // bindings emptied, and each part on a fixed binding counted through its
  // line's sum (a line taken out comes back for it). A sum is its parts
  // plus what lies beyond them, so a fixed part is counted once.
  void ResetDiscountSums(TOrderSessions* sessions);

  // ---- preparation of receipts and bindings (calcprep.cpp)
  // Rebuilds the receipt of the whole order (bySeats off, answered) or one
  // receipt per open seat (bySeats on; the seat-0 receipt or nil answered).
  tPrintCheckItem* PrepareReceipts(TOrderSessions* sessions, bool bySeats, TCurrency* currency);
  // Rebuilds the open bindings of one dish into one remainder binding
  // (answered; nil when none was needed); merge folds fixed bindings per seat.
  tPayBinding* PrepareToCalc(tPayBindings* bindings, uint8_t seat, bool merge, bool onlyUnpriced);
  // PriceSum of the live bindings without a currency line (of seat when not 0).
  static TMoney GetUnboundPriceSum(tPayBindings* bindings, uint8_t seat);
  // The session that holds the order's receipts; nil when none.
  static TOrderSession* FindCheckSession(TOrderSessions* sessions);
  TOrderSession* GetCheckSession(TOrderSessions* sessions, TCashState* state);
  // The session that takes lines the calculation makes (tare payments, tariff parts).
  TOrderSession* GetOpenSession(TOrderSessions* sessions, TCashState* state, TDateTime printAt);
  static bool HasActiveComponent(TDish* dish);
  void CalcTarePrepays(TOrderSessions* sessions, bool bySeats);
  void ValidateTaxes();

  // ---- payments of a receipt (payinfo.cpp)
  void InitPayInfo(tPrintCheckItem* receipt, TCurrency* currency, const std::vector<TPayLine*>& payLines);
  void ProcessPay(tPrintCheckItem* receipt, TPayLine* pay, TCurrency* currency);
  // The amount the line may hold beyond its payments as a rounding rest, in
  // the base currency.
  TMoney GetRoundAddition(TCheckCurrLine* line, bool flag);
  void RemoveLastCurrlineRound(tPrintCheckItem* receipt);
  static void RecalcCurrLineBasicSum(TCheckCurrLine* line);
  // May a payment in currency join a receipt that holds this line (mode 1:
  // proportional binding).
  static bool CanPayTogether(TCheckCurrLine* line, TCurrency* currency, uint8_t mode);
  // 3025 when the order type of a dish bound on the receipt bans the currency.
  static void CheckCurrencyBans(tPrintCheckItem* receipt, TCurrency* currency);
  // The receipt's line of the currency under its default name, marked unlimited.
  static TCheckCurrLine* AddUnlimitedLine(tPrintCheckItem* receipt, TCurrency* currency);
  // Whether amount (base currency, at the given rates) is a rest the
  // currency's coins cannot pay.
  bool IsRoundingRemainder(tPrintCheckItem* receipt, TCurrency* currency, bool firstPayment,
                           TCurrency* baseCurrency, TRate lineRate, TRate currencyRate, TMoney amount);

  // ---- taxes (taxes.cpp)
  // The taxes of one binding from its frame; includedOnly keeps the added
  // ones it has and leaves a binding without a currency line alone. Its pay
  // sum follows.
  void CalcBindingTaxes(tPayBinding* binding, bool includedOnly);

  // ---- pay bindings (bindops.cpp)
  // Whether the line may pay the dish of the bindings; checkOpen: only a
  // line that is unlimited or not over-bound, on a seat that agrees.
  bool CanLineBindDish(TCheckCurrLine* line, tPayBindings* bindings, bool checkOpen);
  // Moves quantity and price of one dish from source to target (negative:
  // back), with their share of taxes, discount parts and bonus; a move that
  // would leave either negative merges the two instead.
  void MoveBindingAmount(tPayBinding* target, tPayBinding* source, TQuantity quantity, TMoney price);
  // Everything of source goes to target (bindmerge.h).
  void MergeBindings(tPayBinding* target, tPayBinding* source);
  // Binds part of b (its amount by the line's state, at most amountCap) to
  // the line; the binding that holds it on the line, or nil.
  tPayBinding* SetCheckCurrLine(tPayBindings* bindings, tPayBinding* b, TMoney boundLimit, TMoney amountCap,
                                bool viaSecond, TCheckCurrLine* line);
  tPayBinding* BindFirstUnboundBinding(tPayBindings* bindings, const std::vector<TCheckCurrLine*>& lines, uint8_t seat,
                                       TMoney boundLimit, TMoney amountCap);
  // The binding of line's edge dish (its last active binding's dish) that
  // target holds; nil when none.
  tPayBinding* FindEdgeBinding(TCheckCurrLine* line, TCheckCurrLine* target);
  // A dish that only one of the receipt's open lines may pay is bound to it.
  tPayBinding* LinkSearch(TOrderSessions* sessions, tPrintCheckItem* receipt);
  // From position on, the first dish with an unpaid sum bound to a line
  // that is not over-bound; position follows.
  tPayBinding* FirstUnpaidDishBinding(TOrderSessions* sessions, tPrintCheckItem* receipt, int32_t& position);
  // Shares the bindings of every dish without a seat among seats 1..guests.
  void SplitSharedDishes(TOrderSessions* sessions, int32_t guests, bool byPrice);
  // seatShares (optional): each seat's part of a discount sum; held: what
  // each seat holds of the dish afterwards; results: each seat's total less
  // the largest.
  void SplitBindingsBySeats(TOrderSessions* sessions, tPayBindings* bindings,
                            const std::array<int64_t, 256>* seatShares, bool byPrice, std::array<int64_t, 256>& held,
                            std::array<int64_t, 256>& results, int32_t seats);
  // Binding mode 1: each line binds its amount over the dishes it may pay,
  // in proportion to what they still owe; true when it bound anything.
  bool ProportionalBindingPass(TOrder* order, TOrderSessions* sessions, tPrintCheckItem* receipt);
  TMoney FirstUnpaidSum(TOrderSessions* sessions, tPrintCheckItem* receipt);
  static bool HasUnlimitedLine(tPrintCheckItem* receipt);
  // The currency's line under the default name, else any of it; made when missing.
  static TCheckCurrLine* CurrencyLineFor(tPrintCheckItem* receipt, TCurrency* currency);
  bool CurrencyCoversReceipt(tPrintCheckItem* receipt, TCurrency* currency);
  // Its seat when calculating by seats, else 0.
  uint8_t BindingSeat(tPayBinding* binding);

  // ---- the discounts the calculation adds by itself (autodisc.cpp)
  // Whether the discount-adding rules drop a line of an automatic source.
  bool DiscountLineDropped(TDiscountItem* line);
  void WithdrawForeignCardDiscounts(TOrderSessions* sessions);
  void AddAutoDiscounts(TOrderSessions* sessions);
  void AddComboDiscounts(TOrderSessions* sessions);
  // True when the currency line pays through a discount line (found or
  // added; firstPass off: its sums computed, checked and distributed).
  bool PrepareCurrLine(TCheckCurrLine* line, bool firstPass, TVisit* visit);
  // The order of the automatic candidates: a discount taken out of the work
  // list first, then by code.
  int32_t CompareAutoDiscounts(TDiscount* a, TDiscount* b);

  // ---- the steps of a calculation (tariffs.cpp, discsums.cpp, discdistr.cpp,
  // disccombine.cpp, reserve.cpp, taxes.cpp, awards.cpp, calcsteps.cpp)
  void SplitTariffLines(TOrderSessions* sessions, bool bySeats);
  // A charge line's amount into its charge dish, on the line's own seat.
  void SpreadCharge(TDiscountSumInfo* info);
  // On seat (nothing when the line is on another); 3026 for a line that is
  // no charge. forced: the charge dish is priced anew even when its
  // bindings already hold the amount. The line's CalcAmount is 0 after:
  // the dish carries the charge.
  void SpreadCharge(TDiscountSumInfo* info, uint8_t seat, bool bySeats, bool forced);
  // A minimum-amount charge: what the dishes it covers fall short of it.
  void CalcMinAmountCharge(TDiscountSumInfo* info, uint8_t seat, bool bySeats);
  // The dishes without a seat are shared among the guests' seats, once per
  // discount calculation (parameter 45 = 1: by price, else by quantity).
  void DivideOrderBySeats();
  // The sums of one discount line: its detail, parts and amounts. Virtual
  // like CalcDiscounts.
  virtual void CalcDiscountSum(TDiscountSumInfo* info);
  // Every open binding acted on by two or more combinable lines gets the
  // composition that allows them and its slots; a composition that takes
  // only the first discount leaves the later ones inactive.
  void PrepareDiscPartCombinations();
  // The working info of a part; nil when its line is not being worked on.
  TDiscPartInfo* FindPartInfo(TDiscPartItem* part);
  // The binding's slot parts after distribution, held to what its
  // composition allows (a sequence, the largest, a cap); true when a part
  // changed. changedInfos gets the infos whose parts changed.
  bool ApplyComposition(tPayBinding* binding, std::vector<TDiscountSumInfo*>& changedInfos);
  // The line's sum spread over its parts.
  void DistributeDiscountSum(TDiscountSumInfo* info);
  // A dish a line covers, with the category its detail is chosen by.
  struct TCoveredDish {
    TDish* Dish;
    int32_t Category;
  };
  // The line's parts on the bindings of the dishes it covers, each with the
  // value the dish gets (a quantity detail counts the units in line order).
  void MakeDishParts(TDiscountSumInfo* info, const std::vector<TCoveredDish>& covered);
  // Cuts the dish into lines of units the detail treats alike (true when
  // it cut); the calculation then starts again.
  bool SplitForDiscount(TDish* dish, TDiscountDetail* detail, TQuantity before, TQuantity quantity);
  // Every line's sum over its parts, at the first pass of the loop after
  // the sums were computed (DiscountsPending).
  void DistributeDiscounts();
  // Parameter 223: the rests the lines kept go on to the other dishes they
  // act on, dishes of the higher menu category first, never below a dish's
  // lowest allowed sum nor a binding below nothing.
  void Redistribute();
  // Parameter 223: the rests of the lines placed anew on a combo's
  // components go first to the components the combo gives at no price of
  // their own (a zero clear sum), higher menu category first, each group by
  // the room its members have left above their lowest allowed sums.
  void RedistributeComboRests(const std::vector<TDiscountSumInfo*>& infos);
  // The effective discounts on an open binding that together exceed its
  // discount base are cut to it: with parameter 223 the lines that place
  // their surplus on other dishes give way first; then all of them in
  // proportion to what they hold. What a line gives up stays its rest.
  // No binding's discounts take more than its share of its dish's discount
  // limit (LimitDishDiscounts) either.
  using TBindingDiscountLimits = std::unordered_map<const tPayBinding*, int64_t>;
  void FitPartsToBinding(tPayBinding* binding, std::vector<TDiscountSumInfo*>& changed,
                         const TBindingDiscountLimits& limits);
  bool DiscountsPending = false;
  // Virtual: a step that splits a dish line raises TNeedRecalcDiscounts
  // from here and the calculation starts again.
  virtual void CalcDiscounts(bool bySeats, TVisit* visit);
  // A currency kept off the fiscal receipt (ReserveFiscal): its line's
  // disbalance leaves out what the currency already holds reserved on the
  // dishes it may pay, and never goes below minus what the line binds.
  void ApplyCurrencyReserve(tPrintCheckItem* receipt, TCurrency* currency);
  // The binding's share of what a line gives its dish: for a payment taken
  // as a discount what the payment pays of the dish (nothing unless its
  // currency is kept off the fiscal receipt), for other lines the dish's
  // sum with its discounts; shared over the dish's active bindings (of the
  // binding's seat when bySeat) by price.
  TMoney PayAsDiscountShare(TDiscountSumInfo* info, tPayBinding* binding, bool bySeat);
  // A binding whose currency line pays through a discount line: its part
  // of that line, when effective and still empty, takes the binding's share
  // of the payment (by seat with the binding-mode parameter) and the
  // binding's composition holds it. True when it did.
  bool PayAsDiscountOnBinding(tPayBinding* binding);
  // What a payment kept off the fiscal receipt holds of the dish on the seat
  // (every seat for 0): the shares such payments take as discounts, and in
  // bonus mode the bonus shares too. Never negative.
  TMoney DishReservedAmount(TDish* dish, uint8_t seat, bool bonusMode);
  void ChangeToTip(tPrintCheckItem* receipt);
  void CalcReceiptTaxes(tPrintCheckItem* receipt);
  // After the taxes (calcsteps.cpp): lines the calculation took out go, the
  // lines' totals are written back, the dishes' bonus base and consumation
  // sums are shared over their open bindings and the bonus lines summed up.
  void FinishDiscounts();
  // The bonus each effective part of the binding earns by its detail's bonus
  // percent of the binding's bonus base, at the currency's share of it.
  void CalcBonusSums(tPayBinding* binding);
  void CalcAwardsPenalties(const std::vector<tPrintCheckItem*>& receipts);

  // ---- the binding loop and its closing steps (calcloop.cpp)
  // Binds every payment of the receipt (by seats: of every open seat's
  // receipt) to the dishes it pays; then zero pays and rounding rests.
  void CalcLoop(TOrderSessions* sessions, TDateTime startTime, const TLongSet256& closedSeats, bool bySeats,
                TCurrency* currency, tPrintCheckItem* receipt);
  bool FirstBindingPass(TOrder* order, TOrderSessions* sessions, tPrintCheckItem* receipt);
  bool AllPaysBinded(TOrderSessions* sessions, tPrintCheckItem* receipt, TCurrency* currency);
  // The step of the line's edge; disbalance takes a rest the line cannot
  // reach, exit is cleared when the edge moved.
  void MoveCurrLineEdge(tPrintCheckItem* receipt, TCheckCurrLine* line, int64_t& disbalance, bool& exit,
                        int32_t index);
  // Moves add of price onto (positive) or off (negative) the line's edge.
  void MoveEdge(tPrintCheckItem* receipt, TCheckCurrLine* line, int64_t add, bool& exit, int32_t index);
  // The line's Disballance goes into unbound dishes, an added tax or a
  // discount part; what stays is left on the line.
  void TryCorrectDisballance(TOrderSessions* sessions, TCheckCurrLine* line, TCalculator* calc, TMoney& unpaid,
                             TDiscountItem*& remembered, int32_t index);
  void ZeroPays(TOrderSessions* sessions, TCurrency* currency, tPrintCheckItem* receipt);
  void AttachDishToLines(tPayBindings* bindings, uint8_t seat, tPrintCheckItem* receipt);
  void SpreadDishOverLines(tPayBindings* bindings, uint8_t seat, tPrintCheckItem* receipt);
  void ApplyRoundingRemainders(tPrintCheckItem* receipt);
  // The rounding charge line (a markup for a positive rest, a discount for
  // a negative one) takes each listed line's rest onto that line's own
  // bindings, in proportion to their pay sums, leaving out bindings whose
  // dish would cross its fiscal minimum or maximum price. Answers the lines
  // whose whole rest it took.
  std::vector<TCheckCurrLine*> SpreadRoundingCharge(TDiscountItem* charge,
                                                    const std::vector<std::pair<TCheckCurrLine*, int64_t>>& lines);
  // Parameter 378's bonus shared over the bindings by their sums.
  void DistributeBonus(TOrderSessions* sessions, bool bySeats);
  // The lines of payments taken as discounts settle their totals from
  // their parts (fixed lines first), and no dish keeps more of them than
  // its discount limit: each visible dish gives the rest back on every open seat
  // (by seats) or on seat 0.
  void RecalcPayAsDiscounts(TOrder* order, TOrderSessions* sessions, bool bySeats);
  // Gives back what the discount parts of the seat's bindings of the dish
  // take beyond their price: each binding its own excess first, then the
  // dish's excess over its discount limit on the seat, shared by price.
  // Whether a part gave anything back.
  bool ReduceDishDiscounts(TDish* dish, uint8_t seat);
  // What the discounts of each visible dish may take together: the room
  // its price-list sum leaves above its lowest allowed sum, never more than
  // that price-list sum, shared over the dish's live bindings by price (a
  // share below nothing is nothing). The bindings' shares go into limits.
  void LimitDishDiscounts(TOrderSessions* sessions, TBindingDiscountLimits& limits);
  void DishDiscountLimits(TDish* dish, TBindingDiscountLimits& limits);
  // Only the shares of payments kept off the fiscal receipt (kind 2) give
  // back, the last part first; excess is 0 afterwards.
  void ReducePartAmounts(tDiscParts* parts, int64_t& excess);
  // Binding mode other than 0: the taxes added on top of the price (those
  // after the last one in the price) are computed over the parts of the
  // dishes as the receipt will compute them, per dish or all at once, so
  // that the loop binds what the receipt will ask.
  void ApplyAdditionalTaxes(TOrderSessions* sessions);
  // The loop's passes per seat before it gives up with 3592.
  static constexpr int32_t kMaxLoopPassesPerSeat = 20000;

  // ---- state the steps read and write
  TCashState* GetCashState() const { return FCashState; }
  TOrderSessions* GetSessions() const { return FSessions; }
  TCurrency* GetBaseCurrency() const { return FBaseCurrency; }
  bool GetOption223() const { return FOption223; }
  int32_t GetBindingMode() const { return FBindingMode; }
  const std::string& GetLogFileName() const { return FLogFileName; }
  tPrintCheckItem* ReceiptOfSeat(uint8_t seat) const { return FReceipts[seat]; }
  TDiscountsCollection& WorkList() { return FWorkList; }
  TDiscountsCollection& DeletedList() { return FDeletedList; }
  TTaxesCache& TaxesCache() { return FTaxesCache; }
  const std::vector<TPayLine*>& PayLines() const { return FPayLines; }
  bool HasDishDiscounts() const { return FDishDiscounts; }
  // Written by the tax-list validation: the position of the last tax in the
  // price (-1: none), the first active tax, whether taxes add to the price.
  int32_t GetLastTaxInPrice() const { return FLastTaxInPrice; }
  TReferentItem* GetFirstTax() const { return FFirstTax; }
  bool GetTaxesAddToPrice() const { return FTaxesAddToPrice; }
  // The seed rrHalfRandom draws from during a calculation.
  uint32_t GetRandomSeed() const { return FRandomSeed; }
  bool BindingChanged = false;
  int32_t TaxLineIndex = -1;
  int32_t TaxCounter = 0;
  bool TaxCorrection = false;
  std::array<uint8_t, 256> StepState{};
  std::array<int32_t, 256> StepCount{};
  // Where each seat's search for the next unpaid dish goes on.
  std::array<int32_t, 256> UnpaidSearchFrom{};
  // The furthest state each seat's escalation reached (4 or 5), kept when
  // the seat starts again from state 1 with fresh lines.
  std::array<uint8_t, 256> Escalated{};
  // Written by the bonus distribution: positive, dishes' discounts count in bonus mode.
  TMoney BonusTotal{0};

  // ---- the trace (area kCalcLogArea; formatted only while the area is on)
  static bool LogOn();
  void Log(std::string_view line);
  void Log(std::string_view format, std::initializer_list<TConstArg> args);
  // "name(code)" of a reference item; "nil(0)" for none.
  static std::string NameCode(TReferentItem* item);

 private:
  // The calculation of the whole order once; false when a dish split asks
  // for it to start again.
  bool CalcOrderOnce(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency, uint8_t mode,
                     tPrintCheckItem*& result);
  bool CalcOrderBySeatsOnce(TOrderSessions* sessions, TCashState* cashState, TCurrency* currency, uint8_t mode,
                            std::vector<tPrintCheckItem*>& receipts);
  void LogCalcHeader(bool bySeats, TCurrency* currency);
  // The step counters and states of every seat back to their start.
  void ResetSteps();
  void PrepareDiscountLine(TDiscountItem* line);
  tPrintCheckItem* NewReceipt(uint8_t seat);
  [[noreturn]] void TooManyRestarts();
  bool SeatHoldsLines(uint8_t seat) const;
  int32_t GuestSeats() const;
  // ---- the loop's own helpers (calcloop.cpp)
  int32_t LoopGuests() const;
  void RestartSeat(tPrintCheckItem* receipt);
  [[noreturn]] void LoopDidNotConverge(const std::vector<tPrintCheckItem*>& receipts, int64_t passes);
  void PreparePass(TOrderSessions* sessions, bool bySeats);
  int64_t UnpaidOfSeat(TOrderSessions* sessions, uint8_t seat);
  static bool LoopHasLineOf(tPrintCheckItem* receipt, TCurrency* currency);
  void ReleaseLineBindings(TCheckCurrLine* line);
  void LogBoundDishes(TOrderSessions* sessions, tPrintCheckItem* receipt, bool result);
  tPayBinding* FindNeighbour(tPrintCheckItem* receipt, tPayBinding* edge, int64_t add, int32_t index);
  tPayBinding* FindSupplier(tPrintCheckItem* receipt, TCheckCurrLine* line, int32_t index, int64_t add);
  static bool ReceiptOverPaid(tPrintCheckItem* receipt);
  bool PartMayAbsorb(TDiscountItem* discount, int64_t delta);
  TCheckCurrLine* ZeroPayLine(tPrintCheckItem* receipt);
  // The receipt's rounding line of the discount named by parameter 276
  // (positive) or 275 (negative): the one the order holds, else a new one;
  // nil when the parameter names none or the discount may not be added.
  TDiscountItem* RoundingChargeLine(tPrintCheckItem* receipt, bool markup);
  void EnsureSeatBinding(tPayBindings* bindings, uint8_t seat);
  // The visible dishes of the sessions: taken once per pass of the loop,
  // which adds bindings but never dishes, and afresh outside it.
  const std::vector<TDish*>& LoopDishes(TOrderSessions* sessions);
  // ---- the discount sums' own helpers (discsums.cpp)
  void UpdateChargeDish(tChargeLine* charge, uint8_t seat, bool bySeats, bool forced);

  std::array<tPrintCheckItem*, 256> FReceipts{};
  TDiscountsCollection FWorkList;
  TDiscountsCollection FDeletedList;
  TTaxesCache FTaxesCache;
  TCurrency* FBaseCurrency = nullptr;
  bool FOption223 = false;
  // Some binding has a composition that changes what its parts hold.
  bool FCompositionsFiled = false;
  TOrder* FOrder = nullptr;
  TCashState* FCashState = nullptr;
  TOrderSessions* FSessions = nullptr;
  uint8_t FMode = 0;
  std::string FLogFileName;
  int32_t FBindingMode = 0;
  uint32_t FRandomSeed = 0;
  TOrderSession* FCheckSession = nullptr;
  bool FDishDiscounts = false;
  bool FSeatsDivided = false;
  std::vector<TPayLine*> FPayLines;
  int32_t FLastTaxInPrice = -1;
  TReferentItem* FFirstTax = nullptr;
  bool FTaxesAddToPrice = false;
  // The pass's dishes (LoopDishes) and the sessions they were taken from;
  // nil outside a pass.
  std::vector<TDish*> FLoopDishes;
  TOrderSessions* FLoopDishesOf = nullptr;
  // The active rates of the added tax the loop's tax step met last.
  TQV7Tax* FAddedTaxRatesOf = nullptr;
  std::vector<TTaxRateItem*> FAddedTaxRates;
};

// The cash state's current order is the sessions' order; 3021 otherwise.
void CheckStateOrder(TCashState* state, TOrderSessions* sessions);

// A calculator for the order, its cash state and the state's parameter 223.
TIntfPtr<IOrderCalculator> CreateOrderCalculator(TOrder* order, TCashState* cashState);

}  // namespace qv
