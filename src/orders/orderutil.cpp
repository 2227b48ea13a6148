/*
 * Answers questions about orders for the rest of the program: order links, whether a table is
 * free, order numbers on a table, sessions, receipts, accepted currencies and discounts, and calls
 * to the cash server. Most functions keep nothing between calls and read the current cash state,
 * the visits and the reference collections afresh. The link host and the server-name callback are
 * the exception: they live in one settings object that InitOrderUtilModule fills, so it has to run
 * before links are built or the server is called. Table checks and order numbering both rest on
 * IntervalsOverlap, which expects the end of an interval before its start.
 */
#include "orders/orderutil.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "base/text/datefmt.h"
#include "base/text/qvutils.h"
#include "catalogue/classif.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "catalogue/halls.h"
#include "catalogue/menuitems.h"
#include "catalogue/salerefs.h"
#include "catalogue/stations.h"
#include "catalogue/taxes.h"
#include "kernel/kestrix.h"
#include "orders/cashstate.h"
#include "orders/cashstateutil.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/modilimits.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "orders/suithandler.h"
#include "platform/clock.h"
#include "refs/functions/qv7func.h"
#include "refs/items/nameditems.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// Times here are doubles counted in days, so a minute is 1/1440.
constexpr double kOneMinute = 1.0 / 1440.0;

// Parameter numbers are looked up through the cash state. The two reservation leads, 174 and 175,
// are read as times and subtracted directly from day-based start times.
constexpr int32_t kParamTableBusyMode = 8;
constexpr int32_t kParamReservationLead = 174;
constexpr int32_t kParamReservationNear = 175;
constexpr int32_t kParamReservationWithoutState = 191;
constexpr int32_t kParamTaxDishTypeCheck = 392;
// The receipt tax type of a fiscal policy whose dishes need no tax dish type check.
constexpr int32_t kReceiptTaxTypeNoCheck = 3;
constexpr int32_t kParamDishGroupClassification = 245;
constexpr int32_t kParamAnyCurrencyForCards = 198;

// The %d is filled with kMaxNumOnTable when FindFreeNumOnTable finds no number left.
tErrorDescriptor erTableFull{.Code = 2302, .SkipOSError = true,
                             .Text = "Open order count for table exceed maximum (%d)."};

struct TUtilSettings {
  std::string LinkHost;
  std::string (*ServerName)() = nullptr;
};
// The function-local static is built on first use, so the settings can be reached regardless of
// the order in which other static objects are initialised.
TUtilSettings& Settings() {
  static TUtilSettings s;
  return s;
}

// Emits two digits per byte, high half first: byte 0xAF gives "AF". The 16 bytes of an MD5 digest
// therefore become 32 characters.
std::string Hex32Upper(const unsigned char* digest, unsigned size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

// The MD5 digest of text as upper-case hexadecimal digits.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  // The smart pointer frees the context on the throwing path as well as on the normal one.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
    throw Exception("MD5 digest failed");
  return Hex32Upper(digest, size);
}

// Rounds to ten decimals, about nine microseconds when the value is in days. This removes
// floating-point noise, so that two times reached by different arithmetic compare as equal in
// IntervalsOverlap.
double Round10(double v) { return std::round(v * 1e10) / 1e10; }

std::string ServerName() { return Settings().ServerName ? Settings().ServerName() : std::string(); }

// Null when the reference is absent or of another type. CheckTableFree then reports the table as
// free, and FindFreeNumOnTable treats no number as taken.
tVisits* VisitsCollection() { return dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits)); }

// "Reservation %s" with the start, "-" and the end as a time.
std::string ReservationText(TVisit* visit) {
  std::string form = TranslateText("Reservation %s");
  const std::string start = FormatShortDateTime(visit->StartTime);
  size_t at = form.find("%s");
  // A translation may lack the placeholder; the text is then used without the start time instead
  // of failing.
  if (at != std::string::npos) form.replace(at, 2, start);
  return form + "-" + FormatDateTime("hh:nn:ss", visit->ReservationEnd());
}

void AppendEntry(std::string& text, const std::string& entry) {
  if (!text.empty()) text += ", ";
  text += entry;
}

// A rated table whose running tariff belongs to another visit.
bool RatedTableHeldElsewhere(int32_t table, int32_t visit) {
  auto* item = dynamic_cast<Tqv7Table*>(ItemOf(kRefTables, table, false));
  if (!item || !item->IsRatedDevice()) return false;
  TReferentCollection* setters = FindReferenceByNumber(kRefTaskSetters);
  // The task setter is looked up under the table's own identifier. A rated table without one
  // counts as not held.
  TReferentItem* setter = setters ? setters->FindItem(table) : nullptr;
  if (!setter) return false;
  const bool running = (IntPropOf(setter, "Flags") & 1) != 0;
  return running && IntPropOf(setter, "Visit") != visit;
}

}  // namespace

// ---- the order link

void SetOrderLinkHost(const std::string& host) { Settings().LinkHost = host; }
std::string GetOrderLinkHost() { return Settings().LinkHost; }

// Drops braces and hyphens, so "{AB-CD}" becomes "ABCD" and GUIDs written in either style give the
// same link.
std::string CleanGuidText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '-' && c != '{' && c != '}') out += c;
  return out;
}

// Takes every fourth digit of the 32-digit digest, at positions 3, 7 and so on up to 31, which
// gives 8 characters. The restaurant code is part of the hashed text, so the same identifiers
// produce different characters in another restaurant.
std::string LinkCheckChars(const std::string& p) {
  const std::string hex = Md5Hex(p + std::to_string(GetRestaurantFullCode(GetCurrentRestaurant())));
  std::string out;
  for (size_t i = 3; i < hex.size(); i += 4) out += hex[i];
  return out;
}

// The id is the cash group's GUID, the order's GUID and the 8 check characters, joined without
// separators. The check characters are computed over the two cleaned GUIDs in that same order. An
// empty host turns links off and gives an empty string; a missing cash group only leaves its part
// out.
std::string BuildOrderLink(const std::string& orderGuid) {
  const std::string& host = Settings().LinkHost;
  if (host.empty()) return {};
  TCashGroup* group = GetCurrentCashGroup();
  const std::string p = CleanGuidText(group ? group->GetGUIDString() : std::string()) + CleanGuidText(orderGuid);
  return "http://" + host + "/" + "qr" + "?" + "id" + "=" + p + LinkCheckChars(p);
}

// ---- tables and reservations

bool IntervalsOverlap(double a, double b, double c, double d) {
  a = Round10(a);
  b = Round10(b);
  c = Round10(c);
  d = Round10(d);
  return (b >= d && b < c) || (a > d && a <= c) || (d >= b && d < a) || (c > b && c <= a);
}

std::string FormatShortDateTime(double t) {
  // The whole part of a time is its day, so equal floors mean today and the date is left out.
  if (std::floor(t) == std::floor(platform::Clock().Now())) return FormatDateTime("hh:nn", t);
  return FormatDateTime(DateSettings().ShortDateFormat + " hh:nn", t);
}

// Walks the unfinished orders of other visits on this table and collects what occupies it; the
// table is free when busyText stays empty. reservationsText is only a notice of nearby
// reservations and does not affect the result. A start more than a minute ahead is compared with
// the visit's interval, while an earlier start makes any order found count, subject to the busy
// mode. Both texts are cleared first, so earlier contents are lost.
bool CheckTableFree(int32_t employee, int32_t table, int32_t visit, std::string& busyText,
                    std::string& reservationsText, double from, double to) {
  busyText.clear();
  reservationsText.clear();
  TCashState* state = GetCurrentCashState();
  tVisits* visits = VisitsCollection();
  if (!state || !visits) return true;
  int64_t busyMode = 0;
  {
    TCashContextScope scope(state);
    // The table is selected before the parameter is read, so that the mode is looked up for this
    // table and employee.
    state->SetTableID(table);
    busyMode = state->GetParamValueForEmployee(kParamTableBusyMode, employee);
  }
  // Mode 0 drops the exceptions below, so a tariff running for another visit keeps the table busy
  // even for the waiter who owns the order.
  if (RatedTableHeldElsewhere(table, visit)) busyMode = 0;
  const double now = platform::Clock().Now();
  for (int32_t i = 0; i < visits->Count(); ++i) {
    TVisit* v = visits->GetVisit(i);
    if (!v || v->GetIdent() == visit || v->GetFinished() == vfFinished) continue;
    for (int32_t j = 0; j < v->GetOrderCount(); ++j) {
      TOrder* o = v->GetOrder(j);
      if (!o || o->GetFinishedService() || o->TableID != table) continue;
      // Mode 2 lets waiters share a table with their own orders; without an employee it lets every
      // order pass.
      if (busyMode == 2 && (employee == 0 || o->IsOrderWaiter(employee))) continue;
      if (from > now + kOneMinute) {
        bool overlaps = false;
        bool near = false;
        {
          TCurrentOrderScope current(o);
          if (!o->IsUnderReservation() && !state->GetParamBool(kParamReservationWithoutState)) continue;
          const double lead = state->GetParamTime(kParamReservationLead);
          // Both starts are moved back by the lead, so the gap is demanded before and after the
          // reservation. With a lead of one hour, a reservation from 18:00 to 20:00 counts from
          // 17:00; a request from 20:30 to 21:30 counts from 19:30 and overlaps it.
          overlaps = IntervalsOverlap(to, from - lead, v->ReservationEnd(), v->StartTime - lead);
          if (!overlaps) {
            const double nearLead = state->GetParamTime(kParamReservationNear);
            near = IntervalsOverlap(to, from - nearLead, v->ReservationEnd(), v->StartTime - nearLead);
          }
        }
        if (!overlaps) {
          if (near)
            AppendEntry(reservationsText,
                        FormatShortDateTime(v->StartTime) + "-" + FormatDateTime("hh:nn:ss", v->ReservationEnd()));
          // The compared times belong to the visit, not to the order, so the visit is left here
          // and its notice is not repeated for further orders.
          break;
        }
        if (busyMode == 1) AppendEntry(busyText, ReservationText(v));
      }
      // In mode 1 only overlapping reservations make the table busy, and each visit is settled by
      // the first order that gets this far. For a start within a minute nothing has been added, so
      // such orders do not block the table.
      if (busyMode == 1) break;
      const std::string waiter = o->GetMainWaiterName();
      // A waiter with several orders on the table is named once.
      if (!waiter.empty() && busyText.find(waiter) != std::string::npos) continue;
      AppendEntry(busyText, v->GetFinished() == vfReservation ? ReservationText(v) : waiter);
    }
  }
  return busyText.empty();
}

// A start of 0 is never later than the present, so the interval comparison is skipped and the end
// is not used.
bool CheckTableFreeNow(int32_t employee, int32_t table, std::string& busyText, int32_t visit,
                       std::string& reservationsText) {
  return CheckTableFree(employee, table, visit, busyText, reservationsText, 0, 0);
}

// True also for anything that is not a reservation still waiting: no visit, another state, no
// orders, or a first order already opened. Only a waiting reservation is compared with the
// interval, using the same lead on both sides as CheckTableFree. Without a cash state the lead is
// 0.
bool IsReservationDue(TVisit* visit, double from, double to) {
  if (!visit || visit->GetFinished() != vfReservation || visit->GetOrderCount() == 0) return true;
  if (visit->GetOrder(0)->OpenTime != 0) return true;
  TCashState* state = GetCurrentCashState();
  double lead = 0;
  if (state) {
    TCashContextScope scope(state);
    TOrder* last = visit->GetOrder(visit->GetOrderCount() - 1);
    // The lead is read with the visit's last order made current, so the lookup runs in that
    // order's context.
    state->SetCurrentOrder(last->GetIdent(), visit->GetIdent());
    lead = state->GetParamTime(kParamReservationLead);
  }
  return IntervalsOverlap(to, from - lead, visit->ReservationEnd(), visit->StartTime - lead);
}

// Keeps the wanted number if no other open order on the table has it; otherwise takes the highest
// plus one, and looks for gaps only once the highest exceeds 98. With 1 and 3 taken, wanting 2
// gives 2 and wanting 3 gives 4. With 1 and 99 taken, wanting 1 gives 2. A wanted 0 is returned as
// it is only when the table has no numbers taken.
int32_t FindFreeNumOnTable(int32_t table, int32_t wanted, TOrder* order) {
  if (table == 0) return 0;
  std::set<int32_t> taken;
  int32_t highest = 0;
  if (tVisits* visits = VisitsCollection()) {
    const double now = platform::Clock().Now();
    for (int32_t i = 0; i < visits->Count(); ++i) {
      TVisit* v = visits->GetVisit(i);
      if (!v || v->GetFinished() == vfFinished) continue;
      // Reservations that are not yet due do not hold a number; the interval tried is one of the
      // visit's own length starting now.
      if (!IsReservationDue(v, now, now + v->ReservDuration / 1440.0)) continue;
      for (int32_t j = 0; j < v->GetOrderCount(); ++j) {
        TOrder* o = v->GetOrder(j);
        if (!o || o->GetFinishedService() || o->TableID != table) continue;
        // In a visit being edited the order does not compete with itself. When no order is given,
        // all orders of such a visit are ignored.
        if (v->IsEditing() && (!order || o == order)) continue;
        taken.insert(o->NumOnTable);
        highest = std::max(highest, o->NumOnTable);
      }
    }
  }
  if (wanted != 0 ? taken.count(wanted) == 0 : taken.empty()) return wanted;
  if (highest <= 98) return highest + 1;
  for (int32_t n = 1; n <= kMaxNumOnTable; ++n)
    if (taken.count(n) == 0) return n;
  RaiseCodedError(erTableFull, {kMaxNumOnTable});
  return 0;
}

// ---- the order's number and link

void TOrder::SetFinishedService(bool value) {
  // Numbered while still finished, so that the order does not take its own number.
  if (FFinishedService && !value) NumOnTable = FindFreeNumOnTable(TableID, NumOnTable, this);
  // Only reopening a finished order asks for a number. A non-zero old number is kept if it is
  // still free, and replaced if another open order has taken it meanwhile.
  FFinishedService = value;
}

std::string TOrder::GetOrderURL() const { return BuildOrderLink(GetGuidString()); }

// ---- sessions and receipts

TOrderSession* CreateOrderSession(TOrderSessions* sessions, int32_t employee, int32_t station, TSessionType sessionType,
                                  double time, int32_t course) {
  auto session = std::make_unique<TOrderSession>();
  session->SetCreator(employee);
  session->SetAuthor(employee);
  session->iSessionType = sessionType;
  session->StartService = time;
  session->PrintAt = time;
  session->RemindAt = time;
  session->PrintFlag = pfNow;
  session->RemindFlag = pfNow;
  session->iStation = station;
  session->iKurs = course;
  auto* kurs = dynamic_cast<TKurs*>(ItemOf(kRefKurses, course, false));
  if (kurs && kurs->FFlags.Contains(kfDraft)) {
    session->PrintFlag = pfNo;
    session->RemindFlag = pfNo;
    session->SetFlag(sfKursChanged, true);
  } else if (kurs && int32_t(kurs->FTimeShift) != 0) {
    session->PrintFlag = pfLater;
    session->RemindFlag = pfLater;
    session->PrintAt = time + int32_t(kurs->FTimeShift) / double(kMsPerDay);
    session->RemindAt = session->PrintAt;
  }
  // Without a collection the caller owns the returned session; otherwise ownership passes to the
  // collection.
  if (!sessions) return session.release();
  return static_cast<TOrderSession*>(sessions->Add(session.release()));
}

// Ignores its argument and reads the calculator's current session. The lines are searched from the
// end, so the latest intent correction decides: after number 4 the result is 5. With no session or
// no such receipt, numbering starts at 0.
int32_t NextIntentCorrectionNum(TOrderSessionsBase*) {
  TOrderSession* session = GetCalculatorCurrentSession();
  if (!session) return 0;
  tSessionLines* lines = session->GetLines();
  for (int32_t i = lines->GetCount() - 1; i >= 0; --i) {
    auto* receipt = dynamic_cast<tPrintCheckItem*>(lines->GetItem(i));
    if (receipt && receipt->CorrectionReceiptType == crtIntentCorrection) return receipt->CorrectionNum + 1;
  }
  return 0;
}

namespace {
// The first receipt among the lines of the sessions that passes test.
template <class F>
tPrintCheckItem* FirstReceipt(TOrderSessions* sessions, F test) {
  if (!sessions) return nullptr;
  for (int32_t i = 0; i < sessions->GetLineCount(); ++i)
    if (auto* receipt = dynamic_cast<tPrintCheckItem*>(sessions->GetLine(i)); receipt && test(receipt))
      return receipt;
  return nullptr;
}
}  // namespace

// The seat must match exactly, and an empty list of states matches nothing.
tPrintCheckItem* FindReceipt(TOrderSessions* sessions, std::initializer_list<TDrawItemState> states, int32_t seat) {
  return FirstReceipt(sessions, [&](tPrintCheckItem* r) {
    return r->Seat == seat && std::find(states.begin(), states.end(), r->GetState()) != states.end();
  });
}

// Unlike in FindReceipt, seat -1 stands for any seat here.
tPrintCheckItem* FindFirstStageReceipt(TOrderSessions* sessions, int32_t seat) {
  return FirstReceipt(sessions, [&](tPrintCheckItem* r) {
    return r->IntentReceiptStage == irsFirstStage && r->GetState() == disFixed && (seat == -1 || r->Seat == seat);
  });
}

// Follows the receipt's currency lines to their bindings and on to the dishes they pay for, and
// stops at the first dish whose category under kMarkingRootGroup is kMarkedGoodsCategory. Missing
// links on the way are skipped, so a receipt without bindings gives false.
bool ReceiptHasGroupDish(tPrintCheckItem* receipt) {
  IPayLineReceipt* link = receipt ? receipt->GetReceiptLink() : nullptr;
  if (!link) return false;
  for (int32_t i = 0; i < link->GetReceiptCurrLineCount(); ++i) {
    TCheckCurrLine* line = link->GetReceiptCurrLine(i);
    for (int32_t k = 0; line && k < line->GetBindingCount(); ++k) {
      IPayLineBinding* binding = line->GetBinding(k);
      TDish* dish = binding ? binding->GetBindingDish() : nullptr;
      TQV7MenuItem* menuItem = dish ? dish->GetMenuItem() : nullptr;
      if (menuItem && menuItem->GetCategory(kMarkingRootGroup) == kMarkedGoodsCategory) return true;
    }
  }
  return false;
}

// Zero and negative quantities do not count, so a session holding only returns gives false.
bool SessionHasPositiveDish(TOrderSession* session) {
  if (!session) return false;
  for (int32_t i = 0; i < session->GetLines()->GetCount(); ++i)
    if (auto* dish = dynamic_cast<TDish*>(session->GetLines()->GetItem(i)); dish && dish->GetQuantity().value > 0)
      return true;
  return false;
}

// Looks only at the components and at voids still open. Voids on the combo dish itself are not
// examined.
bool ComboHasVoids(TDish* dish) {
  if (!dish) return false;
  TComboItemList* components = dish->GetComboItems();
  for (int32_t i = 0; i < components->GetCount(); ++i) {
    TDish* component = components->GetDish(i);
    if (!component) continue;
    TVoids* voids = component->GetVoids();
    for (int32_t k = 0; k < voids->GetCount(); ++k)
      if (voids->GetItem(k)->GetState() == disOpened) return true;
  }
  return false;
}

// ---- currencies, discounts and dishes

bool CurrencyAcceptsGroup(TCurrency* currency, TReferentItem* group) {
  if (!currency) return false;
  // A dish outside the classification has no group to test, so the currency's general flag
  // decides.
  if (!group) return currency->GetFlag(cfCommon4Classif);
  // The limit set is indexed by the identifier's remainder by 256: group 515 is tested as 3.
  return currency->GetLimitDishes()->Contains(group->GetIdent() % 256);
}

// ignoreGroup skips the charge-line test as well as the group test, leaving only the null checks.
// A currency whose classification is 0 has no group limit.
bool DishAcceptsCurrency(TDish* dish, TCurrency* currency, bool ignoreGroup) {
  if (!dish || !currency) return false;
  const int32_t classification = int32_t(currency->GetGroup());
  if (!ignoreGroup && classification != 0) {
    // With this flag a combo component is judged by the group of its combo instead of its own.
    TDish* owner = currency->GetFlag(cfUseComboCategory) && dish->GetComboDish() ? dish->GetComboDish() : dish;
    TQV7MenuItem* menuItem = owner->GetMenuItem();
    const int32_t groupIdent = menuItem ? menuItem->GetCategory(classification) : 0;
    if (!CurrencyAcceptsGroup(currency, ItemOf(kRefClassificatorGroups, groupIdent, false))) return false;
  }
  if (ignoreGroup) return true;
  tChargeLine* charge = dish->GetChargeLine();
  // All three conditions are needed to refuse: an unfiscal charge, a currency that restricts it,
  // and a fiscal currency type.
  if (charge && charge->GetUnfiscalOperation() && currency->GetFlag(cfRestrictChangeOnThisInPay) &&
      currency->GetFiscRegUnfiscType() == fruFiscal)
    return false;
  return true;
}

// Tries dish, seat and order in that order, and the first that applies wins. The numbers matter,
// because GetDiscountLevel casts them straight to TChargeLocalization. A seat discount on a seat
// gives 2 or 4 and an order discount 1 or 5, the first of each pair when hasOrderFlags is set.
int32_t DiscountApplyKind(bool hasOrderFlags, TDiscount* discount, TDish* ratedDish, bool onSeat) {
  if (!discount) return 0;
  if (ratedDish && discount->GetFlag(dfOnDish) && ratedDish->GetIsTariff()) return 3;
  if (discount->GetFlag(dfOnSeat) && onSeat) return hasOrderFlags ? 2 : 4;
  if (discount->GetFlag(dfOnOrder)) return hasOrderFlags ? 1 : 5;
  return 0;
}

TChargeLocalization GetDiscountLevel(TOrderSessions* sessions, TDiscount* discount, TDish* dish, int32_t seat) {
  if (!discount) return chlNone;
  if (dish) return discount->GetFlag(dfOnDish) ? chlDish : chlNone;
  // The dish case is answered above, so no dish is passed on and kind 3 cannot come out. Missing
  // sessions are treated as a single order, and seat 0 as no seat.
  return TChargeLocalization(DiscountApplyKind(!sessions || sessions->OneOrder, discount, nullptr, seat > 0));
}

// Picks the dish a coupon of this currency should cover: the one with the highest price per
// remaining unit among dishes that are not fully paid and whose group the currency accepts. Open
// coupons already tied to a dish reduce its rest first, so one dish is not offered for more
// coupons than it can take. Null means nothing qualifies.
TDish* CouponDish(TOrderSessions* sessions, TCurrency* currency, int32_t seat) {
  const int32_t classification = currency ? int32_t(currency->GetGroup()) : 0;
  if (!sessions || classification == 0) return nullptr;
  struct TCandidate {
    TDish* Dish;
    int64_t Rest;  // quantity units
  };
  std::vector<TCandidate> candidates;
  std::vector<TPayLine*> coupons;
  for (int32_t i = 0; i < sessions->GetLineCount(); ++i) {
    TCheckItem* line = sessions->GetLine(i);
    if (auto* pay = dynamic_cast<TPayLine*>(line)) {
      if (pay->GetState() == disOpened && pay->CouponDishUNI != 0) coupons.push_back(pay);
      continue;
    }
    auto* dish = dynamic_cast<TDish*>(line);
    if (!dish || dish->GetState() == disClosed || dish->GetIsComboComp()) continue;
    // A given seat also sees shared dishes, which have seat 0; seat 0 as the argument sees them
    // all.
    if (seat != 0 && dish->Seat != seat && dish->Seat != 0) continue;
    const int64_t rest = dish->GetQuantity().value - dish->GetPayBindings()->GetClosedQuantity().value;
    if (rest == 0) continue;
    TQV7MenuItem* menuItem = dish->GetMenuItem();
    const int32_t group = menuItem ? menuItem->GetCategory(classification) : 0;
    if (!CurrencyAcceptsGroup(currency, ItemOf(kRefClassificatorGroups, group, false))) continue;
    candidates.push_back({dish, rest});
  }
  for (TPayLine* pay : coupons)
    for (TCandidate& c : candidates)
      if (c.Dish->GetUNI() == pay->CouponDishUNI) c.Rest -= 1000;
  std::erase_if(candidates, [](const TCandidate& c) { return c.Rest <= 0; });
  if (candidates.empty()) return nullptr;
  int32_t openSeats = 1;
  if (seat != 0) {
    TOrder* order = sessions->GetOrder();
    openSeats = order && order->GetVisit() ? order->GetVisit()->GuestCount() : 0;
    // Stops before the guest count is used as a divisor.
    if (openSeats <= 0) return nullptr;
  }
  auto unitPrice = [&](const TCandidate& c) {
    double price = double(c.Dish->GetUnclosedSum().value) / double(c.Rest);
    // A shared dish counts for one seat only by its share: a unit price of 0.6 with three guests
    // competes as 0.2.
    if (seat != 0 && c.Dish->Seat == 0) price /= openSeats;
    return price;
  };
  // The stable sort keeps line order among equal prices, so the earlier dish wins a tie.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const TCandidate& a, const TCandidate& b) { return unitPrice(a) > unitPrice(b); });
  return candidates.front().Dish;
}

// DBKurs is a rate scaled by 10000, so 25000 multiplies the sum by 2.5. The result is rounded by
// the currency's own rule, or to one cent if the currency is unknown.
TMoney PayLineBasicAmount(TPayLine* line) {
  if (!line) return TMoney(0);
  TCurrency* currency = line->GetCurrency();
  const TMoneyRoundRule rule = currency ? currency->FRoundRule : rr1Cent;
  return MulMoneyRatioRounded(rrMath, rule, line->OriginalSum, int64_t(line->DBKurs), 10000);
}

// Adds the line's sum to the limit of each payment entry of the same card and interface. It
// accumulates, so a second call for the same line raises the limits again. Entries in other
// currencies take part only when the parameter allows it.
void RecalcMcrMaxAmount(TOrderSessions* sessions, TPayLine* line) {
  if (!sessions || !line) return;
  TMcrPay* own = sessions->FindMcrPay(line->Sifr, line->CardNum, "");
  if (!own) return;
  TCashState* state = GetCurrentCashState();
  const bool anyCurrency = state && state->GetParamBool(kParamAnyCurrencyForCards);
  auto rateOf = [](int32_t currency) {
    auto* c = dynamic_cast<TCurrency*>(ItemOf(52, currency, false));
    return c ? int64_t(c->GetCurrencyRate()) : int64_t(10000);
  };
  TMcrPays* pays = sessions->GetMcrPays();
  for (int32_t i = 0; i < pays->GetCount(); ++i) {
    TMcrPay* pay = pays->GetPay(i);
    if (!pay || pay->CardNum != own->CardNum || pay->AddByInterface != own->AddByInterface) continue;
    if (pay->Sifr != line->Sifr && !anyCurrency) continue;
    TMoney amount = line->OriginalSum;
    const int64_t from = rateOf(line->Sifr), to = rateOf(pay->Sifr);
    // Converts by the ratio of the two rates: from 20000 to 10000 doubles the amount. A zero
    // target rate would divide by zero, so the sum then stays unconverted.
    if (from != to && to != 0) amount = MulMoneyRatioRounded(rrMath, rr1Cent, amount, from, to);
    pay->SetMaxAmount(pay->GetMaxAmount() + amount);
  }
}

namespace {
// Whether some prepayment attached to a currency line of the receipt passes test.
bool AnyPrepay(IPayLineReceipt* receipt, bool (*test)(TPayLine*)) {
  if (!receipt) return false;
  for (int32_t i = 0; i < receipt->GetReceiptCurrLineCount(); ++i) {
    TCheckCurrLine* currLine = receipt->GetReceiptCurrLine(i);
    if (!currLine) continue;
    TPayLineItems* lines = currLine->GetPayLines();
    for (int32_t k = 0; k < lines->GetCount(); ++k)
      if (TPayLine* line = lines->GetPayLine(k); line && line->IsPrepay && test(line)) return true;
  }
  return false;
}
}  // namespace

bool HasPrintedPrepay(IPayLineReceipt* receipt) {
  // The test captures nothing because AnyPrepay takes a plain function pointer.
  return AnyPrepay(receipt, [](TPayLine* line) { return line->PrintedPrepay; });
}

bool HasTarePrepay(IPayLineReceipt* receipt) {
  return AnyPrepay(receipt, [](TPayLine* line) { return line->PayLineType == pltTare; });
}

// The classification comes from a parameter, where 0 means none is set and no dish belongs. Any
// non-zero category within it is enough; a dish of zero quantity does not count.
bool IsDishInParamGroup(TDish* dish) {
  if (!dish || dish->GetQuantity().value == 0) return false;
  TCashState* state = GetCurrentCashState();
  TQV7MenuItem* menuItem = dish->GetMenuItem();
  if (!state || !menuItem) return false;
  const int32_t classification = int32_t(state->GetParamValue(kParamDishGroupClassification));
  return classification != 0 && menuItem->GetCategory(classification) != 0;
}

// Once the parameter is on, the answer is yes unless something speaks against it: an inverted,
// dummy or correction-check order, or one live dish whose policy needs no check. Dishes without a
// tax type have no say, so an order made up only of them still needs the check.
bool NeedsTaxDishTypeCheck(TOrderSessions* sessions, ICashStateIntf* cashState) {
  if (!sessions || !cashState || !cashState->GetParamBool(kParamTaxDishTypeCheck)) return false;
  auto* order = dynamic_cast<TOrder*>(sessions->GetOrderObject());
  // The order's own data take precedence; the copies in the sessions serve when there is no order
  // object.
  const TOrderFlags flags = order ? order->GetFlags() : sessions->OrderFlags;
  if (flags.Contains(ofInverted) || flags.Contains(ofDummy) || flags.Contains(ofCorrCheck)) return false;
  const int32_t uot = order ? order->UOT : 0;
  const int32_t cot = order ? order->GetCOT() : sessions->COT;
  for (int32_t i = 0; i < sessions->GetCount(); ++i) {
    TOrderSession* session = sessions->GetSession(i);
    for (int32_t j = 0; session && j < session->GetLines()->GetCount(); ++j) {
      auto* dish = dynamic_cast<TDish*>(session->GetLines()->GetItem(j));
      if (!dish || dish->IsInState(disDeleted) || dish->IsInState(disClosed) || dish->GetIsCombo()) continue;
      const int32_t type = dish->iTaxDishType;
      if (type == 0) continue;
      TTaxDishRule* policy = nullptr;
      try {
        policy = dynamic_cast<TTaxDishRule*>(FindFiscalPolicy(uot, cot, type));
      } catch (const ProcessErrorException&) {
        // A fiscal group without a policy is reported where the dish is
        // priced; here it only cannot ask for the check.
      }
      if (policy && policy->FReceiptTaxType == kReceiptTaxTypeNoCheck) return false;
    }
  }
  return true;
}

// The type must exist and also be named by at least one rule that is active in its hierarchy and
// applies to this uot and cot.
bool IsTaxDishTypeUsable(int32_t taxDishType, int32_t uot, int32_t cot) {
  if (!ItemOf(kRefTaxDishTypes, taxDishType, false)) return false;
  TReferentCollection* rules = FindReferenceByNumber(kRefTaxDishRules);
  for (int32_t i = 0; rules && i < rules->Count(); ++i) {
    auto* rule = dynamic_cast<TTaxDishRule*>(rules->GetItem(i));
    if (rule && int32_t(rule->GetLink_TaxDishType()) == taxDishType && IsItemActiveInHierarchy(rule) &&
        rule->AppliesTo(uot, cot))
      return true;
  }
  return false;
}

// Mode 0 rounds to the nearest step with halves going up, 1 rounds up and 2 down; other modes or a
// step of 0 return t unchanged. With 15 minutes, 10:08 lies 480000 ms past 10:00, above the half
// of 450000, so mode 0 gives 10:15, while 10:07 gives 10:00. Steps are counted from time zero, not
// from midnight, so a step that does not divide a day drifts between days.
double RoundTimeToStep(int32_t mode, int32_t minutes, double t) {
  if (minutes <= 0 || mode < 0 || mode > 2) return t;
  const int64_t step = int64_t(minutes) * 60000;
  const int64_t ms = int64_t(std::llround(t * kMsPerDay));
  // The double remainder keeps the offset non-negative, so times before zero are also rounded
  // downwards.
  const int64_t down = ms - ((ms % step) + step) % step;
  int64_t result = down;
  if (mode == 0 && ms - down >= step / 2 + step % 2) result = down + step;
  if (mode == 1 && ms != down) result = down + step;
  return double(result) / double(kMsPerDay);
}

std::string TranslatedText(const std::string& text) { return TranslateText(text); }

// ---- the cash server

void SetOrderUtilServer(std::string (*serverName)()) { Settings().ServerName = serverName; }

// Sends the eight values as one 32-byte block. Here a non-zero result of the call means failure,
// whereas the call in GenNextValueCycle signals failure with false. The returned data is ignored.
void CallDoOperation(const std::array<int32_t, 8>& values) {
  std::string block(32, '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    const uint32_t v = static_cast<uint32_t>(values[i]);
    // The lowest byte goes first whatever the host's byte order: 258 is sent as 2, 1, 0, 0.
    for (int b = 0; b < 4; ++b) block[i * 4 + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  std::string out;
  if (!kestrix::RPCExecCDecl(nullptr, ServerName(), "DoOperation", kGenNextValueTimeoutMs, block, out))
    kestrix::RaiseLastCallError();
}

int64_t GenNextValueCycle(int32_t counter) {
  TArrayOfConst args{counter};
  TArrayOfConst results;
  if (!kestrix::RPCExecWArgsVarRec(nullptr, ServerName(), "RPCGenNextValueCycle", args, results,
                                   kGenNextValueTimeoutMs, nullptr))
    kestrix::RaiseLastCallError();
  // A reply without results gives 0, which the caller cannot tell from a counter value of 0.
  return results.size() > 0 ? VarRecToInt64(results[0]) : 0;
}

// ---- the person list

bool PersonServesPosition(int32_t employee, int32_t position) {
  const TPersonListEntry* entry = FindPersonListEntry(employee);
  return entry && std::find(entry->ServingPositions.begin(), entry->ServingPositions.end(), position) !=
                      entry->ServingPositions.end();
}

bool PersonHasFlag(const TPersonListEntry* entry, int32_t n) {
  // The range is checked before the shift, so a bit number outside 0 to 7 is simply unset. With
  // Flags equal to 5, bits 0 and 2 are set.
  return entry && n >= 0 && n <= 7 && ((entry->Flags >> n) & 1) != 0;
}

// ---- the module

std::string InitOrderUtilModule(const std::string& linkHost, std::string (*serverName)()) {
  SetOrderLinkHost(linkHost);
  SetOrderUtilServer(serverName);
  return linkHost.empty() ? "order links off (no [Orders] OrderLinkHost)" : "order links to " + linkHost;
}

// Clears the suit handler factory and the server callback, after which the server name is empty.
// The link host is left as it was.
void DoneOrderUtilModule() {
  RegisterSuitHandlerFactory(nullptr);
  SetOrderUtilServer(nullptr);
}

}  // namespace qv
