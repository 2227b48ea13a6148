/*
 * Walks the objects of an order and offers each one to the data sets of a print data source.
 * BuildFrom is the entry: it puts the object on the build stack, installs the filter if one is
 * given, and picks a builder by the object's class. The builders call BuildFrom again for the
 * visit and for sessions, so builds nest and share the filter, the stack and the document held by
 * the source. Order matters: system values and the order go first, a receipt's lines next, and the
 * sessions and combo dishes those lines reach after them.
 */
#include "printdoc/orderbuild/orderbuild.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/text/datefmt.h"
#include "catalogue/customprops.h"
#include "catalogue/discounts.h"
#include "catalogue/layouts.h"
#include "orders/bindings.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/orderrecs.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "refs/functions/sysparams.h"

namespace qv::printdoc {

namespace {

// Tested against the source's flags in OfferVoidedDish; when set, the dish itself is offered in
// place of its voids, for those documents that look at the flag.
constexpr uint32_t kVoidedDishAsDish = 1u;

// BeginBuild with the matching EndBuild on every path: a failure ends the
// build (not cancelled) and passes on.
class TBuildScope {
 public:
  explicit TBuildScope(Tqv7PDDataSource& source) : FSource(source) { FSource.BeginBuild(); }
  // Runs on a normal return as well as during unwinding, so both report false for cancelled.
  ~TBuildScope() { FSource.EndBuild(false); }
  TBuildScope(const TBuildScope&) = delete;
  TBuildScope& operator=(const TBuildScope&) = delete;

 private:
  Tqv7PDDataSource& FSource;
};

// Seat 0 on either side matches every seat: 2 and 0 match, 2 and 3 do not.
bool SeatsMatch(uint8_t a, uint8_t b) { return a == b || a == 0 || b == 0; }

// With no filter installed every object is taken; the test comes first because calling an empty
// std::function would throw.
bool Takes(const Tqv7PDDataSource& source, TObject* object) {
  return !source.Filter() || source.Filter()(object);
}

// Adds object to the sessions and combo dishes a receipt's lines reach, which
// the receipt's data source is offered after its lines: each once, in the
// order first noted.
void Note(std::vector<TObject*>& noted, TObject* object) {
  if (!object) return;
  for (TObject* o : noted)
    if (o == object) return;
  noted.push_back(object);
}

// A discount of the dish that is not fiscal (member 9 of its flags).
bool HasUnfiscalDiscount(TDish* dish) {
  // One such discount is enough. Entries that are not discount items, or that have no discount
  // behind them, are passed over.
  TDiscounts* discounts = dish->GetDiscounts();
  for (int32_t i = 0; i < discounts->GetCount(); ++i) {
    auto* item = dynamic_cast<TDiscountItem*>(discounts->GetItem(i));
    TDiscount* discount = item ? item->GetDiscount() : nullptr;
    if (discount && discount->GetFlag(dfUnfiscalOperation)) return true;
  }
  return false;
}

std::string CorrectionDateText(TDateTime value) {
  // A zero date gives empty text, which SetOrRemove turns into removal of the key.
  if (value.Value == 0) return {};
  // The whole part is the day and the rest is the time. A fraction of .75 gives 64800 seconds,
  // printed as 18:00:00; rounding is needed because most times of day have no exact binary
  // fraction.
  const double day = std::floor(value.Value);
  const TCivilDate date = CivilDateOfDay(int64_t(day));
  const int64_t seconds = int64_t(std::llround((value.Value - day) * 86400.0));
  char text[48];
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", int(date.Year), date.Month, date.Day,
                int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
  return text;
}

// An empty value removes the key, so a value already in the copied properties does not survive
// when the receipt has none.
void SetOrRemove(TCustomProps& props, const char* key, const std::string& value) {
  if (value.empty())
    props.Remove(key);
  else
    props.SetValue(key, value);
}

void OfferVoids(Tqv7PDDataSource& source, TDish* dish) { OfferList(source, dish->GetVoids(), "Voids"); }

// Offers a buy-back dish as a returned one: its quantity negated while it is
// offered, and put back on every path.
void OfferPurchaseDish(Tqv7PDDataSource& source, TDish* dish) {
  // The dish is the order's own object, not a copy, so the negated quantity is visible to everyone
  // until it is put back. TDishesDataSet also negates the sum of a dish whose quantity reads below
  // zero.
  const TPropInfo* quantity = GetPropInfo(dish, "Quantity");
  const int64_t held = GetInt64Prop(dish, quantity);
  SetInt64Prop(dish, quantity, -held);
  try {
    source.Offer(dish, "Dishes");
  } catch (...) {
    // Restored before the rethrow, since the dish outlives the failed build.
    SetInt64Prop(dish, quantity, held);
    throw;
  }
  SetInt64Prop(dish, quantity, held);
}

// Whether the buy-back is paid by a pay line of this receipt.
bool PaidByReceipt(TDish* dish, tPrintCheckItem* item) {
  auto* purchase = dynamic_cast<TPurchaseDish*>(dish);
  TOrderSession* session = dynamic_cast<TOrderSession*>(item->GetSessionObj());
  TOrderSessions* sessions = session ? session->GetOrderSessions() : nullptr;
  if (!purchase || !sessions || purchase->PurchasePrepayUNI == 0) return false;
  auto* pay = dynamic_cast<TPayLine*>(sessions->FindByUNI(purchase->PurchasePrepayUNI));
  return pay && pay->GetReceipt() == item->GetReceiptLink();
}

// The payments of a currency line: the prepayments attached to it and the
// receipt's pay lines made in it, each once.
std::vector<TCheckItem*> PayLinesOf(tPrintCheckItem* item, TCheckCurrLine* line) {
  // A pay line can be reached both ways, attached to the currency line and listed by the receipt;
  // the add step keeps it from being printed twice. Attached ones come first.
  std::vector<TCheckItem*> pays;
  auto add = [&](TCheckItem* pay) {
    for (TCheckItem* p : pays)
      if (p == pay) return;
    pays.push_back(pay);
  };
  TPayLineItems* attached = line->GetPayLines();
  for (int32_t p = 0; p < attached->GetCount(); ++p)
    if (TCheckItem* pay = attached->GetItem(p)) add(pay);
  // The receipt's list covers all its currency lines, so only pay lines made in this one are
  // added.
  if (TPayLineItems* receiptPays = item->GetPayLines())
    for (int32_t p = 0; p < receiptPays->GetCount(); ++p)
      if (auto* pay = dynamic_cast<TPayLine*>(receiptPays->GetItem(p)); pay && pay->GetCurrLine() == line) add(pay);
  return pays;
}

// What the receipt prints of the order's other lines.
void OfferSessionLines(Tqv7PDDataSource& source, tPrintCheckItem* item, TOrderSessions* sessions) {
  // The receipt's bindings have already been offered by now, so this pass picks up only what has
  // no binding to carry it: buy-backs, fully voided dishes and open discounts.
  for (int32_t s = 0; s < sessions->GetCount(); ++s) {
    TOrderSession* session = sessions->GetSession(s);
    if (!session || !session->GetLines()) continue;
    tSessionLines* lines = session->GetLines();
    for (int32_t i = 0; i < lines->GetCount(); ++i) {
      TCheckItem* line = lines->GetItem(i);
      if (auto* dish = dynamic_cast<TDish*>(line)) {
        tPayBindings* bindings = dish->GetPayBindings();
        // Buy-backs are tested first, so one with quantity 0 is never treated as a voided dish.
        if (dish->IsPurchaseDish()) {
          if (SeatsMatch(dish->Seat, item->Seat) && PaidByReceipt(dish, item)) OfferPurchaseDish(source, dish);
        } else if (dish->GetQuantity().value == 0 && (!bindings || bindings->GetCount() == 0)) {
          // Quantity 0 with no payment bindings means nothing of the dish is left to pay. What is
          // printed for it depends on the document.
          OfferVoidedDish(source, dish, item);
        }
      } else if (auto* discount = dynamic_cast<TDiscountItem*>(line)) {
        // Charges and closed discounts are left out, as are discounts of another seat.
        if (!discount->GetIsCharge() && SeatsMatch(discount->Seat, item->Seat) && !discount->IsClosed())
          source.Offer(discount, "Discounts");
      }
    }
  }
}

}  // namespace

// Null lists and null entries are skipped. The filter is asked here, while builders that call
// Offer directly do not ask it themselves.
void OfferList(Tqv7PDDataSource& source, TCheckItemList* list, std::string_view name) {
  if (!list) return;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TCheckItem* item = list->GetItem(i);
    if (item && Takes(source, item)) source.Offer(item, name);
  }
}

void OfferProperties(Tqv7PDDataSource& source, TCustomProps* props, std::string_view name) {
  if (!props) return;
  for (int32_t i = 0; i < props->Count(); ++i) {
    TObject* prop = props->GetItem(i);
    if (prop && Takes(source, prop)) source.Offer(prop, name);
  }
}

void OfferOrderProperties(Tqv7PDDataSource& source, tPrintCheckItem* item) {
  TOrderSession* session = dynamic_cast<TOrderSession*>(item->GetSessionObj());
  TOrder* order = session ? session->GetOrder() : nullptr;
  if (!order) return;
  // A deleted receipt takes this path even when it is a correction, and so shows the order's
  // properties unchanged.
  if (item->CorrectionReceiptType == crtNone || item->GetDeleted()) {
    OfferProperties(source, order->GetCustomProps());
    return;
  }
  // Working on a copy made from the text leaves the order's own properties untouched. The copy
  // ends with this function, so whatever a data set needs from it must be taken during the offer.
  TCustomProps copy(order->GetCustomProps()->GetText());
  // A flag is written as "1" when set and its key removed when not; it is never written as "0".
  SetOrRemove(copy, kCorrReturnKey, item->CorrCheckReturn ? "1" : "");
  SetOrRemove(copy, kCorrInjunctionKey, item->CorrCheckInjunction ? "1" : "");
  SetOrRemove(copy, kCorrInjunctionNumberKey, item->CorrCheckInjunctionNumber);
  SetOrRemove(copy, kCorrDateKey, CorrectionDateText(item->CorrCheckCorrectionDate));
  SetOrRemove(copy, kCorrReceiptFDnoKey, item->CorrCheckReceiptToCorrectFDno);
  SetOrRemove(copy, kCorrGuidKey, item->CorrCheckGuid);
  SetOrRemove(copy, kCorrShowInReportsKey, item->CorrCheckShowInReports ? "1" : "");
  OfferProperties(source, &copy);
}

void OfferVoidedDish(Tqv7PDDataSource& source, TDish* dish, tPrintCheckItem* item) {
  // A source without a document counts as 0 and falls to the default case below.
  const int32_t document = source.Document() ? source.Document()->GetIdent() : 0;
  const bool asDish = (source.Flags() & kVoidedDishAsDish) != 0;
  switch (document) {
    case 1:
    case 27:
    case 61: {
      // These documents print only the voids made on this very receipt, matched by PrintCheckUNI;
      // seats play no part.
      TVoids* voids = dish->GetVoids();
      for (int32_t i = 0; i < voids->GetCount(); ++i) {
        auto* v = dynamic_cast<TVoidItem*>(voids->GetItem(i));
        if (!v || v->PrintCheckUNI != item->GetUNI()) continue;
        // Returns at the first match, so a dish with three voids on this receipt is still offered
        // once.
        if (asDish) {
          source.Offer(dish, "Dishes");
          return;
        }
        source.Offer(v, "Voids");
      }
      return;
    }
    // Here voids are chosen by seat, whichever receipt they name.
    case 2:
    case 105:
      if (!SeatsMatch(dish->Seat, item->Seat)) return;
      if (asDish)
        source.Offer(dish, "Dishes");
      else
        OfferVoids(source, dish);
      return;
    // Fully voided dishes are left out of these documents altogether.
    case 9:
    case 20:
      return;
    // Every void of the dish is offered, whatever the seat, the receipt or the flag.
    default:
      OfferVoids(source, dish);
  }
}

bool IsFiscalDocument(const Tqv7PDDataSource& source) {
  auto* document = dynamic_cast<TQV7Document*>(source.Document());
  if (!source.Document()) return false;
  const int32_t ident = source.Document()->GetIdent();
  // For these two documents the answer comes from a station parameter and not from the document's
  // own flag; without a cash state it is false.
  if (ident == 2 || ident == 105) {
    TCashState* state = GetCurrentCashState();
    return state && state->GetParamBool(kParamShiftOnStation);
  }
  return document && document->FIsFiscal;
}

void BuildFromPrintItem(Tqv7PDDataSource& source, tPrintCheckItem* item) {
  TBuildScope build(source);
  source.FillSystem(item->GetAuthor(), item->iCloseStation, "", item->iPrinter);
  TOrderSession* session = dynamic_cast<TOrderSession*>(item->GetSessionObj());
  TOrder* order = session ? session->GetOrder() : nullptr;
  // Offered even when null, which the record methods refuse through their failed cast.
  source.Offer(order);
  OfferOrderProperties(source, item);
  // Nested build: the visit goes through BuildFromOther, which adds its guests under the same
  // filter.
  if (order) BuildFrom(source, order->GetVisit());
  source.Offer(item);

  std::vector<TObject*> noted;
  const bool fiscal = IsFiscalDocument(source);
  tCheckSubItemList* lines = item->GetCurrLines();
  for (int32_t i = 0; i < lines->GetCount(); ++i) {
    auto* line = dynamic_cast<TCheckCurrLine*>(lines->GetItem(i));
    if (!line) continue;
    Note(noted, line->GetSessionObj());
    for (int32_t b = 0; b < line->GetBindingCount(); ++b) {
      IPayLineBinding* link = line->GetBinding(b);
      auto* binding = link ? dynamic_cast<tPayBinding*>(link->GetBindingItem()) : nullptr;
      if (!binding) continue;
      TDish* dish = binding->GetDish();
      // On a fiscal document a dish with an unfiscal discount loses its "Dishes" record, but its
      // discount parts and taxes are still offered below.
      if (!(fiscal && dish && HasUnfiscalDiscount(dish))) source.Offer(binding, "Dishes");
      if (dish) Note(noted, dish->GetSessionObj());
      // The same parts go out under three names, once for each data set that may want them.
      for (const char* name : {"Discounts", "DiscTaxes", "DishDiscountParts"})
        OfferList(source, binding->GetDiscParts(), name);
      // A combo component brings in its combo dish; Note keeps a combo with several components
      // from being offered more than once.
      if (dish && dish->GetIsComboComp()) Note(noted, dish->GetComboDish());
      OfferList(source, binding->GetTaxes(), "Taxes");
    }
    for (TCheckItem* pay : PayLinesOf(item, line)) source.Offer(pay, "Payments");
    // Such a currency line is printed as a discount too, and what it paid for goes to "DiscTaxes".
    if (line->FiscRegUnfiscType == fruPrintDiscount) {
      source.Offer(line, "Discounts");
      for (int32_t b = 0; b < line->GetBindingCount(); ++b)
        if (IPayLineBinding* link = line->GetBinding(b)) source.Offer(link->GetBindingItem(), "DiscTaxes");
    }
  }
  // Held back until now so that all the lines are offered before the sessions and combo dishes
  // they share.
  for (TObject* object : noted) source.Offer(object);
  if (TOrderSessions* sessions = session ? session->GetOrderSessions() : nullptr)
    OfferSessionLines(source, item, sessions);
}

// The order must not be null. Null sessions are allowed: BuildFrom passes them for a bare order,
// and the build then stops after the visit.
void BuildFromOrder(Tqv7PDDataSource& source, TOrder* order, TOrderSessions* sessions) {
  TBuildScope build(source);
  source.FillSystem(order->MainWaiter, order->StationID, "", 0);
  source.Offer(order);
  OfferProperties(source, order->GetCustomProps());
  BuildFrom(source, order->GetVisit());
  if (!sessions) return;
  for (int32_t s = 0; s < sessions->GetCount(); ++s) {
    TOrderSession* session = sessions->GetSession(s);
    if (!session) continue;
    // Each session is offered ahead of its own lines.
    source.Offer(session);
    OfferList(source, session->GetLines());
  }
}

void BuildFromSession(Tqv7PDDataSource& source, TOrderSession* session) {
  TBuildScope build(source);
  source.FillSystem(session->GetAuthor(), session->iStation, "", 0);
  TOrder* order = session->GetOrder();
  // The session goes before its order here, unlike in the order and receipt builds. A session
  // without an order still gets its lines.
  source.Offer(session);
  source.Offer(order);
  if (order) {
    OfferProperties(source, order->GetCustomProps());
    BuildFrom(source, order->GetVisit());
  }
  OfferList(source, session->GetLines());
}

void BuildFromOther(Tqv7PDDataSource& source, TObject* object) {
  // Reached for sessions that have no order; each one runs as a build of its own, and null entries
  // end at once in BuildFrom.
  if (auto* sessions = dynamic_cast<TOrderSessions*>(object)) {
    for (int32_t s = 0; s < sessions->GetCount(); ++s) BuildFrom(source, sessions->GetSession(s));
    return;
  }
  // Only the entries are offered, not the list itself.
  if (auto* list = dynamic_cast<TCheckItemList*>(object)) {
    OfferList(source, list);
    return;
  }
  source.Offer(object);
  if (auto* visit = dynamic_cast<TVisit*>(object)) {
    tGuests* guests = visit->GetGuests();
    for (int32_t g = 0; g < guests->Count(); ++g) source.Offer(guests->GetGuest(g));
    return;
  }
  // A single line brings its surroundings along, after itself: order, visit, then session. Without
  // a session it stands alone.
  if (auto* line = dynamic_cast<TCheckItem*>(object)) {
    auto* session = dynamic_cast<TOrderSession*>(line->GetSessionObj());
    if (!session) return;
    TOrder* order = session->GetOrder();
    source.Offer(order);
    if (order) BuildFrom(source, order->GetVisit());
    source.Offer(session);
  }
}

TOrderSessions* OrderSessionsOfCard(TCardInfoObj* card) {
  TCashState* state = card ? GetCurrentCashState() : nullptr;
  if (!state) return nullptr;
  // The card was read for the order the station works on: the sessions a
  // calculation or a discount step has in hand, else the current order's.
  TOrderSessions* sessions = state->GetTempOrderSessions();
  if (!sessions && state->GetOrder()) sessions = state->GetOrder()->OrderSessions();
  // The order is required because BuildFrom hands it straight to BuildFromOrder, which uses it
  // unchecked.
  if (!sessions || !sessions->GetOrder()) return nullptr;
  // A card that names a discount line belongs to the order holding it.
  if (card->DiscountUNI != 0 && !FindOrderLine(sessions, card->DiscountUNI, TDiscountItem::ClassInfo())) return nullptr;
  return sessions;
}

void BuildFrom(Tqv7PDDataSource& source, TObject* object, Tqv7PDDataSource::TObjectFilter filter) {
  if (!object) return;
  // The running build's object and filter; the caller's come back on every path.
  struct TRestore {
    Tqv7PDDataSource& Source;
    Tqv7PDDataSource::TObjectFilter Previous;
    ~TRestore() {
      Source.SetFilter(std::move(Previous));
      Source.PopBuildObject();
    }
  } restore{source, source.Filter()};
  source.PushBuildObject(object);
  // An empty filter leaves the caller's in force, which is how nested builds inherit it.
  if (filter) source.SetFilter(std::move(filter));

  if (auto* item = dynamic_cast<tPrintCheckItem*>(object)) return BuildFromPrintItem(source, item);
  if (auto* order = dynamic_cast<TOrder*>(object)) return BuildFromOrder(source, order, nullptr);
  if (auto* sessions = dynamic_cast<TOrderSessions*>(object)) {
    if (TOrder* order = sessions->GetOrder()) return BuildFromOrder(source, order, sessions);
    return BuildFromOther(source, sessions);
  }
  if (auto* session = dynamic_cast<TOrderSession*>(object)) return BuildFromSession(source, session);
  // Only objects that none of the branches above took get this far, such as the visit of an order
  // or a card.
  if (source.BuildNesting() > 0) source.Offer(nullptr, "System");
  if (auto* card = dynamic_cast<TCardInfoObj*>(object))
    if (TOrderSessions* sessions = OrderSessionsOfCard(card)) BuildFromOrder(source, sessions->GetOrder(), sessions);
  // Also runs after a card's order has been built, so that the card itself is offered last.
  BuildFromOther(source, object);
}

}  // namespace qv::printdoc
