#pragma once
// Order utilities: the order's web link with its check characters, the
// table-busy and reservation-conflict tests, the free order number on a
// table, session creation, currency, discount and dish tests, small session
// and receipt tests, time rounding, the cash server's "DoOperation" and
// "RPCGenNextValueCycle", and the person list's tests.
//
// Every test that makes an order current for a moment puts the cash state's
// previous order back on every path.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/collections/exttypes.h"
#include "orders/check.h"
#include "orders/utilstart.h"
#include "refs/values/qv7types.h"

namespace qv {

class TCheckItem;
class TCurrency;
class TDiscount;
class TDish;
class TOrder;
class TOrderSession;
class tPrintCheckItem;
class TPayLine;
class IPayLineReceipt;
class TOrderSessions;
class TVisit;
struct TPersonListEntry;

// ---- the order link

// The host of the order-link service ("[Orders] OrderLinkHost"); empty: no
// link is built. The path "qr", the key "id" and the check characters are fixed.
void SetOrderLinkHost(const std::string& host);
std::string GetOrderLinkHost();
// text without "-", "{" and "}".
std::string CleanGuidText(const std::string& text);
// The eight check characters of p: of the MD5 digest of p followed by the
// current restaurant's full code in decimal, as 32 upper-case hexadecimal
// digits, the 4th, 8th ... 32nd.
std::string LinkCheckChars(const std::string& p);
// "http://<host>/qr?id=" + p + LinkCheckChars(p), p being the current cash
// group's GUID and the order's, both cleaned; empty without a host.
std::string BuildOrderLink(const std::string& orderGuid);

// ---- tables and reservations

// [b, a] against [d, c] (start, end), all four rounded to 10 decimals:
// intervals that only touch do not overlap, equal ones do.
bool IntervalsOverlap(double a, double b, double c, double d);
// Only the time ("hh:nn") for a moment of today, else the short date and the time.
std::string FormatShortDateTime(double t);
// Whether table is free for employee from `from` to `to` (both 0: now), all
// visits but `visit` considered: busyText names who holds it (waiters,
// reservations), reservationsText the reservations near the wanted time.
// Both are filled anew.
bool CheckTableFree(int32_t employee, int32_t table, int32_t visit, std::string& busyText,
                    std::string& reservationsText, double from, double to);
bool CheckTableFreeNow(int32_t employee, int32_t table, std::string& busyText, int32_t visit,
                       std::string& reservationsText);
// Whether a reservation visit's window (less parameter 174 before its
// start) meets [from - parameter 174, to]; true for any other visit.
bool IsReservationDue(TVisit* visit, double from, double to);
// The order number for a new order on table (0 without a table); order is
// the order being numbered (nil: none). 2302 when none from 1 to 1000000 is free.
int32_t FindFreeNumOnTable(int32_t table, int32_t wanted, TOrder* order);
inline constexpr int32_t kMaxNumOnTable = 1000000;

// ---- sessions and receipts

// A new session of the order of sessions, added to it.
TOrderSession* CreateOrderSession(TOrderSessions* sessions, int32_t employee, int32_t station, TSessionType sessionType,
                                  double time, int32_t course);
// The intent-correction number after that of the last intent-correction
// receipt among the lines of the calculator's current session; 0 without one.
int32_t NextIntentCorrectionNum(TOrderSessionsBase* sessions);
bool SessionHasPositiveDish(TOrderSession* session);
// SessionHasDishes: orders/checkunit.h.
// The first receipt among the lines whose state is one of states and whose
// seat is seat.
tPrintCheckItem* FindReceipt(TOrderSessions* sessions, std::initializer_list<TDrawItemState> states, int32_t seat);
// The first fixed receipt of the first intent stage at seat (-1: any seat).
tPrintCheckItem* FindFirstStageReceipt(TOrderSessions* sessions, int32_t seat);
// Some dish bound to the receipt lies in classification group 4194049.
bool ReceiptHasGroupDish(tPrintCheckItem* receipt);
// A void of a component of the combo is still opened.
bool ComboHasVoids(TDish* dish);
// CreateSessionItem: orders/factories.h.

// ---- currencies, discounts and dishes

// Without a group: the currency is common to all classifications; with one:
// the group's number is among the currency's allowed dishes.
bool CurrencyAcceptsGroup(TCurrency* currency, TReferentItem* group);
// Whether the currency may pay for the dish (its classification group unless
// ignoreGroup; a charge dish of an unfiscal charge line is refused by a
// currency that restricts change).
bool DishAcceptsCurrency(TDish* dish, TCurrency* currency, bool ignoreGroup);
// 3 on a rated dish for a discount on dishes, 2 (4 without order flags) on a
// seat, 1 (5 without order flags) on the order, else 0.
int32_t DiscountApplyKind(bool hasOrderFlags, TDiscount* discount, TDish* ratedDish, bool onSeat);
// The level a discount applies at in the container: 3 (chlDish) on a dish
// for a discount on dishes, else as DiscountApplyKind for a seat above 0 (2
// or 4) or the order (1 or 5), the lower values in a one-order container;
// 0 when the discount takes none of them.
TChargeLocalization GetDiscountLevel(TOrderSessions* sessions, TDiscount* discount, TDish* dish, int32_t seat);
// The dish a coupon currency (one with a dish group) pays for at seat (0:
// any): of the unclosed dishes with a remaining quantity in an allowed
// group, less one unit per open coupon payment already naming them, the
// dearest by unit price; nil when none.
TDish* CouponDish(TOrderSessions* sessions, TCurrency* currency, int32_t seat);
// The line's OriginalSum in the order's basic currency at its DBKurs,
// rounded by its currency's rule.
TMoney PayLineBasicAmount(TPayLine* line);
// Gives the card allowances of the line's card (same card number and
// interface, a compatible currency) the line's amount back.
void RecalcMcrMaxAmount(TOrderSessions* sessions, TPayLine* line);
// Some prepayment of a currency line of the receipt is printed / is a tare
// repurchase.
bool HasPrintedPrepay(IPayLineReceipt* receipt);
bool HasTarePrepay(IPayLineReceipt* receipt);
// Whether the dish's menu item lies under the classification of parameter 245.
bool IsDishInParamGroup(TDish* dish);
// Whether an order's content needs its dishes' tax dish types checked:
// parameter 392 on, a plain order (not inverted, dummy or a correction), and
// no live dish (neither deleted nor closed, not a combo) of a tax dish type
// whose fiscal policy for the order's category and type has receipt tax
// type 3. The order is the content's (its category, type and flags); without
// one the content's own type and flags count.
bool NeedsTaxDishTypeCheck(TOrderSessions* sessions, ICashStateIntf* cashState);
// The tax dish type (35) exists and a rule of it (37), active in its
// hierarchy, applies to order category uot and order type cot.
bool IsTaxDishTypeUsable(int32_t taxDishType, int32_t uot, int32_t cot);
// t rounded to the rule's step of minutes: mode 0 to the nearest (half up),
// 1 up, 2 down; other modes leave t.
double RoundTimeToStep(int32_t mode, int32_t minutes, double t);
// text through the language dictionaries.
std::string TranslatedText(const std::string& text);

// ---- the cash server

// "DoOperation" with eight integers through the kernel's plain call; a
// failed call raises the kernel's error.
void CallDoOperation(const std::array<int32_t, 8>& values);
// "RPCGenNextValueCycle" (counter) with a time-out of 300000 ms: the first result.
int64_t GenNextValueCycle(int32_t counter);
inline constexpr int kGenNextValueTimeoutMs = 300000;
// Where the cash server's calls go (the program sets it at start).
void SetOrderUtilServer(std::string (*serverName)());

// ---- the person list

bool PersonServesPosition(int32_t employee, int32_t position);
// Flag n (0..7) of an entry; false for nil or another n.
bool PersonHasFlag(const TPersonListEntry* entry, int32_t n);

}  // namespace qv
