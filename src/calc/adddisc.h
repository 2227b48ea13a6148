#pragma once
// Adding discounts and markups to an order container: whether the reference
// data allows a discount at a level (dish, seat or the order) from a given
// source, the refusal as a code that maps to the suite's coded error and a
// short reason, and the discount line itself, made in a session of the
// order that may use the discount.
//
// The calculator checks and adds the discounts it makes by itself
// (automatic, script, combo and payment discounts) and checks again those
// it made before; it hands itself to AddDiscount as the line factory (its
// discount work list), so that a line it took out comes back rather than a
// new one. The rules decide on the cash state's current order, which must
// be the container's (3021 otherwise), and leave the state's session key
// and sessions as they found them.
#include <cstdint>
#include <string>
#include <vector>

#include "base/errors/coded.h"
#include "base/text/varrecut.h"
#include "refs/values/qv7types.h"

namespace qv {

class IDiscountWorkList;
class TCashState;
class TDiscount;
class TDiscountItem;
class TDish;
class TOrderSession;
class TOrderSessions;
class TReferentItem;

// The names of the charge sources (TChargeSource) as the suite shows them.
inline constexpr const char* kDiscountSourceNames[20] = {
    "byHand",        "reserved",           "pay",          "automatic",     "changeTip",
    "plovisCard",    "discountCard",       "fiscalDeposit", "comboDiscount", "script",
    "orderMinimalAmount", "xmlInterface",  "currencyRound", "coupon",        "latePrepayDeletion",
    "payAsDiscount", "bankCardDiscount",   "forReturnOrders", "guiScript",   "Amicora"};
// The names of the receipt kinds and of the intent-receipt stages.
inline constexpr const char* kReceiptKindNames[3] = {"", "OneCheck", "CreditCheck"};
inline constexpr const char* kIntentStageNames[3] = {"", "First stage", "Completed"};
// What the decision line adds for a source ("" for none).
const char* DiscountSourceLogSuffix(int32_t source);

// The answers of TAddDisc::CheckAdd (0: the discount may be added).
enum TAddDiscRefusal : int32_t {
  adAllowed = 0,
  adNoComposition = 1,
  adExists = 2,
  adTooMany = 3,
  adProhibitiveUsage = 4,
  adInactive = 5,
  adNotInTradeGroup = 6,
  adIllegalRange = 7,
  adIllegalSeat = 8,
  adNotByHand = 9,
  adDistributiveTip = 10,
  adDiscountAsTip = 11,
  adIllegalFiscalGroup = 13,
  adBillExists = 14,
  adNoRights = 15,
  adFiltered = 16,
  adSalePeriod = 17,
  adPaymentExists = 18,
  adProportionalBinding = 19,
  adNoCategoryDishes = 20,
  adCategoryShortage = 21,
  adAmicora = 22,
};

class TAddDisc {
 public:
  TAddDisc() = delete;

  // Whether discount may be added from source at seat (-1: every seat, 0:
  // none, 1..255) or on dish (nil: none): 0, or the refusal. checkFlag
  // lets the usage rules run their scripts. Raises only 3021.
  static int32_t CheckAdd(TOrderSessions* container, TCashState* state, TChargeSource source, TDish* dish,
                          int32_t seat, int32_t checkFlag, TDiscount* discount);
  // The form the suitability rules use: scripts run.
  static int32_t CheckAdd(TOrderSessions* container, TCashState* state, TChargeSource source, TDish* dish,
                          int32_t seat, TDiscount* discount) {
    return CheckAdd(container, state, source, dish, seat, 1, discount);
  }
  // Whether the rules still allow a line the calculation made by itself
  // (automatic, script, combo, payment): the line's own check, the line
  // itself left out of it. scripts: the calculation runs script discounts.
  static bool LineStillAllowed(TDiscountItem* line, TOrderSessions* container, TCashState* state, bool scripts);

  // The sessions of the container in which a line of the discount from
  // source may act on the dishes, each made current in the state while it
  // is judged: its trade group exists and holds the discount, the discount
  // is active and on sale at the session's service time and place, and the
  // usage rules answer 2 (1 will do for a source other than automatic).
  static std::vector<TOrderSession*> SessionsWhereDiscountActs(TDiscount* discount, TChargeSource source,
                                                                TOrderSessions* container, TCashState* state);

  // The coded error, its arguments and the short reason of a refusal; all
  // empty (descriptor nil) for 0 and for codes without an error.
  static void DescribeRefusal(int32_t code, TDiscount* discount, std::string& reason, TArrayOfConst& args,
                              tErrorDescriptor*& descriptor, int32_t seat);

  // Adds the discount line in a session that may use the discount: at seat
  // (0: the order) for item (the payment's currency, or nil); with a line
  // factory the line may come back from its list of lines taken out, and a
  // new line is handed to it. Nil when no session takes the discount.
  static TDiscountItem* AddDiscount(TDiscount* discount, TOrderSessions* container, IDiscountWorkList* lineFactory,
                                    int32_t seat, TReferentItem* item, TChargeSource source, TCashState* state);

  // The composition check of the whole container: 0, 1 (no composition), 2
  // (a discount repeats) or 3 (too many); list gets the discounts concerned.
  static int32_t CheckCompositions(TOrderSessions* container, std::vector<TDiscount*>& list);

  // The session a new line of the discount goes to: of the container's
  // order, not a receipt session, one where the discount may be used (and
  // used automatically, for the automatic and script sources); the opened
  // session of the current employee at this station first. Nil when none.
  static TOrderSession* FindDiscountSession(TDiscount* discount, TOrderSessions* sessions, TCashState* state,
                                            TChargeSource source);

 private:
  static int32_t Decide(TOrderSessions* container, TCashState* state, TChargeSource source, TDish* dish,
                        int32_t seat, int32_t checkFlag, TDiscount* discount, TDiscountItem* ignored);
  static int32_t CheckFor(TOrderSessions* container, TCashState* state, TChargeSource source, TDish* dish,
                          int32_t seat, int32_t checkFlag, TDiscount* discount, TDiscountItem* ignored);
};

}  // namespace qv
