// Pay binding operations: which currency line may pay which dish, moving
// price and quantity between two bindings of a dish with their shares of
// taxes, discounts and bonus, binding part of a dish to a line, the
// searches that choose the dish a line binds next, the split of a dish
// without a seat among the seats, and the proportional binding of binding
// mode 1. Every proportional share is handed out from what remains, so the
// parts add up to the whole.
#include <algorithm>
#include <climits>
#include <vector>

#include "base/object/assertion.h"
#include "base/object/cachedcast.h"
#include "base/text/qvutils.h"
#include "calc/bindmerge.h"
#include "calc/calclog.h"
#include "calc/calculator.h"
#include "catalogue/currencies.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/orderutil.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "orders/sessions.h"

namespace qv {

namespace {

// The bound limit of callers that need none.
constexpr int64_t kNoBoundLimit = INT32_MAX;

uint8_t LineSeat(TCheckCurrLine* line) {
  IPayLineReceipt* receipt = line ? line->GetReceipt() : nullptr;
  return receipt ? receipt->GetReceiptSeat() : 0;
}

tPrintCheckItem* LineReceipt(TCheckCurrLine* line) {
  IPayLineReceipt* receipt = line ? line->GetReceipt() : nullptr;
  return receipt ? CachedCast<tPrintCheckItem*>(receipt->GetReceiptItem()) : nullptr;
}

// Unlimited, or not bound beyond its amount.
bool NotOverBound(TCheckCurrLine* line) { return line->Unlimited || line->GetUnbindedSum() >= 0; }

bool IsOneDishCurrency(TCurrency* currency) {
  TCurrencyType* type = currency ? currency->GetCurrencyType() : nullptr;
  return type && type->GetCurrencyFormat() == pltOneDishOnly;
}

void DeleteBinding(tPayBindings* bindings, tPayBinding* b) {
  const int32_t index = bindings->IndexOf(b);
  if (index >= 0) bindings->Delete(index);
}

// Moves part of a value from one holder to another.
template <class T>
void Shift(T& from, T& to, T part) {
  from = T(from.value - part.value);
  to = T(to.value + part.value);
}

// Moves the share amount / whole of the giver's taxes to the receiver's.
void ShareTaxes(tPayBinding* receiver, tPayBinding* giver, int64_t amount, int64_t whole) {
  TTaxes* from = giver->GetTaxes();
  for (int32_t i = 0; i < from->GetCount(); ++i) {
    TTaxItem* tax = from->GetTax(i);
    if (!tax) continue;
    auto part = [&](TMoney v) { return MoneyByMoneyRatio(rrMath, v, TMoney(amount), TMoney(whole)); };
    const TMoney sum = part(tax->Sum), base = part(tax->BaseForTax), national = part(tax->NationalSum);
    TTaxItem* into = TaxPartLike(receiver, tax);
    Shift(tax->Sum, into->Sum, sum);
    Shift(tax->BaseForTax, into->BaseForTax, base);
    Shift(tax->NationalSum, into->NationalSum, national);
  }
}

// The bonus of both bindings split again by their prices.
void ResplitBonus(tPayBinding* a, tPayBinding* b) {
  const int64_t whole = a->GetPriceSum().value + b->GetPriceSum().value;
  if (whole == 0) return;
  for (TMoney tPayBinding::*field : {&tPayBinding::BonusSum, &tPayBinding::BonusBase}) {
    const int64_t total = (a->*field).value + (b->*field).value;
    a->*field = MoneyByMoneyRatio(rrMath, TMoney(total), a->GetPriceSum(), TMoney(whole));
    b->*field = TMoney(total - (a->*field).value);
  }
}

// Binds amount of b's price to the line: on the dish's binding the line
// already holds for the seat, else on b itself when it all goes, else on a
// new binding; then the binding is moved back a cent at a time (at most ten
// times) while it holds more than the bound limit.
tPayBinding* BindAmount(TCalculator& calc, tPayBindings* bindings, tPayBinding* b, int64_t amount, TMoney boundLimit,
                        bool viaSecond, TCheckCurrLine* line) {
  // The open binding of the dish that already sits on the line for the seat
  // receives the amount.
  const uint8_t seat = LineSeat(line);
  const uint8_t bindingSeat = seat != 0 ? seat : b->GetSeat();
  const bool oneDish = IsOneDishCurrency(line->GetCurrency());
  tPayBinding* receiving = nullptr;
  for (int32_t i = 0; i < bindings->GetCount() && !receiving; ++i)
    if (tPayBinding* o = bindings->GetBinding(i); IsOpenBinding(o) && o->GetCurrLine() == line && o->GetSeat() == bindingSeat)
      receiving = o;
  if (receiving == b) {
    if (amount < b->GetPriceSum().value) {
      if (oneDish) amount = b->GetPriceSum().value;
      else receiving = NewBinding(bindings, bindingSeat);
    }
  } else if (!receiving) {
    receiving = amount < b->GetPriceSum().value ? NewBinding(bindings, bindingSeat) : b;
  }
  // A whole binding merges into it; a part of one moves across.
  if (receiving != b) {
    if (amount >= b->GetPriceSum().value) {
      calc.MergeBindings(receiving, b);
      if (!b->GetCurrLine()) DeleteBinding(bindings, b);
    } else {
      calc.MoveBindingAmount(receiving, b, TQuantity(oneDish ? 1000 : 0), TMoney(amount));
      for (int32_t moves = 1;
           moves < 11 && receiving->GetPriceSum().value + receiving->GetDistrDiscounts().value > boundLimit.value;
           ++moves)
        calc.MoveBindingAmount(b, receiving, TQuantity(0), TMoney(1));
    }
  }
  if (calc.LogOn()) {
    TCurrency* currency = line->GetCurrency();
    calc.Log("  SetCheckCurrLine for %s(%d) PriceSum=%d, Quantity=%d, Currency=%s(%d)",
             {bindings->GetDish()->GetName(), bindings->GetDish()->GetCode(), receiving->GetPriceSum().value,
              receiving->Quantity.value, currency ? currency->Name() : std::string(), currency ? currency->GetCode() : 0});
  }
  BindToCurrLine(receiving, line, viaSecond, &calc);
  QV_ASSERT(receiving->GetPriceSum().value + receiving->GetDistrDiscounts().value >= 0, kCalcAssertModule,
            "Negative sum to pay");
  return receiving;
}

}  // namespace

// ---- shared with the binding loop (bindmerge.h) ---------------------------------------------

tPayBinding* BindingOf(TCheckCurrLine* line, int32_t index) {
  IPayLineBinding* link = line->GetBinding(index);
  return link ? CachedCast<tPayBinding*>(link->GetBindingItem()) : nullptr;
}

TMoney BoundPriceSum(TCheckCurrLine* line) {
  int64_t sum = 0;
  for (int32_t i = 0; i < line->GetBindingCount(); ++i)
    if (tPayBinding* b = BindingOf(line, i)) sum += b->GetPriceSum().value;
  return TMoney(sum);
}

std::vector<TDish*> VisibleDishes(TOrderSessions* sessions) {
  std::vector<TDish*> dishes;
  // Session by session: the container's own line index walks the sessions
  // again for every line, which made each pass of the loop quadratic.
  for (int32_t s = 0; sessions && s < sessions->GetCount(); ++s) {
    TOrderSession* session = sessions->GetSession(s);
    tSessionLines* lines = session ? session->GetLines() : nullptr;
    for (int32_t i = 0; lines && i < lines->GetCount(); ++i)
      if (auto* dish = CachedCast<TDish*>(lines->GetItem(i)); dish && dish->IsActive() && dish->GetPayBindings())
        dishes.push_back(dish);
  }
  return dishes;
}

std::vector<TCheckItem*> OrderLines(TOrderSessions* sessions) {
  std::vector<TCheckItem*> out;
  for (int32_t s = 0; sessions && s < sessions->GetCount(); ++s) {
    TOrderSession* session = sessions->GetSession(s);
    tSessionLines* lines = session ? session->GetLines() : nullptr;
    for (int32_t i = 0; lines && i < lines->GetCount(); ++i) out.push_back(lines->GetItem(i));
  }
  return out;
}

const std::vector<TDish*>& TCalculator::LoopDishes(TOrderSessions* sessions) {
  if (FLoopDishesOf != sessions || !sessions) FLoopDishes = VisibleDishes(sessions);
  return FLoopDishes;
}

tPayBinding* FirstUnboundOfSeat(tPayBindings* bindings, uint8_t seat) {
  for (int32_t i = 0; i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!IsOpenBinding(b) || b->GetCurrLine() || b->IsFixedByCurrency()) continue;
    if (seat == 0 || b->GetSeat() == seat) return b;
  }
  return nullptr;
}

tPayBinding* NewBinding(tPayBindings* bindings, uint8_t seat) {
  auto* b = new tPayBinding;
  b->Seat = seat;
  bindings->Add(b);
  return b;
}

// ---- which line may pay which dish ---------------------------------------------------------

bool TCalculator::CanLineBindDish(TCheckCurrLine* line, tPayBindings* bindings, bool checkOpen) {
  TDish* dish = bindings ? bindings->GetDish() : nullptr;
  QV_ASSERT(dish, kCalcAssertModule, "Bindings.dish=nil");
  // A charge's own line pays its dish.
  if (tChargeLine* charge = dish->GetChargeLine(); charge && line->DiscLineUNI != 0 && line->DiscLineUNI == charge->GetUNI())
    return true;
  // Otherwise the line needs a currency, and, when asked, room and the right seat.
  TCurrency* currency = line->GetCurrency();
  if (!currency) return false;
  if (checkOpen) {
    if (!NotOverBound(line)) return false;
    const uint8_t receiptSeat = LineSeat(line);
    if (dish->Seat != 0 && receiptSeat != 0 && dish->Seat != receiptSeat) return false;
  }
  // A currency for one dish pays only the dish (or combo) it names.
  if (IsOneDishCurrency(currency)) {
    const std::string owner = line->GetOwnerInfo();
    bool named = owner == std::to_string(dish->GetUNI());
    if (!named && dish->GetIsCombo()) {
      TComboItemList* items = dish->GetComboItems();
      for (int32_t i = 0; i < items->GetCount() && !named; ++i)
        if (TDish* c = items->GetDish(i)) named = owner == std::to_string(c->GetUNI());
    }
    if (!named) return false;
  }
  // The currency must suit the dish; an unlimited one covers the whole receipt.
  if (line->IsChargePayment()) return false;
  if (!DishAcceptsCurrency(dish, currency, currency == FBaseCurrency)) return false;
  if (line->Unlimited) return CurrencyCoversReceipt(LineReceipt(line), currency);
  return true;
}

bool TCalculator::CurrencyCoversReceipt(tPrintCheckItem* receipt, TCurrency* currency) {
  if (!receipt) return false;
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i)
    if (TCheckCurrLine* line = receipt->GetCurrLine(i); line && CanPayTogether(line, currency, uint8_t(FBindingMode)))
      return true;
  return false;
}

// ---- moving between two bindings of a dish ------------------------------------------------

void TCalculator::MoveBindingAmount(tPayBinding* target, tPayBinding* source, TQuantity quantity, TMoney price) {
  QV_ASSERT(target && source && target->GetDish() == source->GetDish(), kCalcAssertModule,
            "Assertion failure: a move between bindings of two dishes");
  // A move from or to a line being rebound changes the binding.
  if ((target->GetCurrLine() && target->GetCurrLine()->Rebinding) ||
      (source->GetCurrLine() && source->GetCurrLine()->Rebinding))
    BindingChanged = true;
  // The quantity follows the price where only the price is given.
  int64_t q = quantity.value, p = price.value;
  if (q == 0 && p == 0) return;
  TDish* dish = target->GetDish();
  const bool exact = ExactBindingQuantities();
  if (q == 0 && dish && dish->PRListSum != 0) {
    q = QuantityByMoneyRatio(rrMath, dish->GetQuantity(), TMoney(p), dish->PRListSum).value;
    if (exact) p = MoneyByQuantityRatio(rrMath, dish->PRListSum, TQuantity(q), dish->GetQuantity()).value;
  }
  // A move that would leave either binding below zero merges them instead.
  if (exact ? target->Quantity.value + q < 0 : target->GetPriceSum().value + p < 0) {
    qv::MergeBindings(source, target, this);
    return;
  }
  if (exact ? source->Quantity.value - q < 0 : source->GetPriceSum().value - p < 0) {
    qv::MergeBindings(target, source, this);
    return;
  }
  // The giver parts with amount of its price and the matching share of
  // what it carries.
  tPayBinding* giver = p >= 0 ? source : target;
  tPayBinding* receiver = p >= 0 ? target : source;
  const int64_t amount = p >= 0 ? p : -p, moved = p >= 0 ? q : -q;
  const int64_t whole = giver->GetPriceSum().value;
  if (amount > 1) {
    // Discount parts, the largest sum first.
    tDiscParts* parts = giver->GetDiscParts();
    std::vector<TDiscPartItem*> order;
    for (int32_t i = 0; i < parts->GetCount(); ++i)
      if (TDiscPartItem* part = parts->GetPart(i)) order.push_back(part);
    std::stable_sort(order.begin(), order.end(), [](TDiscPartItem* a, TDiscPartItem* b) { return a->Sum > b->Sum; });
    for (TDiscPartItem* part : order) {
      TDiscPartItem* into = receiver->GetDiscParts()->FindByDiscount(part->GetDiscountLine());
      if (!into) {
        into = AddDiscPart(receiver, part->GetDiscountLine());
        if (TDiscountSumInfo* info = part->GetDiscountLine() ? FindDiscountSum(part->GetDiscountLine()) : nullptr) {
          TDiscPartInfo* old = info->Parts.FindByPart(part);
          info->Parts.Add(std::make_unique<TDiscPartInfo>(into, info, old ? old->Detail : nullptr));
        }
      }
      auto share = [&](TMoney v) { return MoneyByMoneyRatio(rrMath, v, TMoney(amount), TMoney(whole)); };
      const TMoney sum = share(part->Sum), calcSum = share(part->CalcSum), bonus = share(part->BonusSum);
      const TQuantity qnt = QuantityByMoneyRatio(rrMath, part->DiscountQnt, TMoney(amount), TMoney(whole));
      Shift(part->Sum, into->Sum, sum);
      Shift(part->CalcSum, into->CalcSum, calcSum);
      Shift(part->BonusSum, into->BonusSum, bonus);
      Shift(part->DiscountQnt, into->DiscountQnt, qnt);
    }
  }
  ShareTaxes(receiver, giver, amount, whole);
  const TMoney clear = MoneyByMoneyRatio(rrMath, giver->GetClearSum(), TMoney(amount), TMoney(whole));
  giver->SetClearSum(TMoney(giver->GetClearSum().value - clear.value));
  receiver->SetClearSum(TMoney(receiver->GetClearSum().value + clear.value));
  giver->SetPriceSum(TMoney(giver->GetPriceSum().value - amount));
  receiver->SetPriceSum(TMoney(receiver->GetPriceSum().value + amount));
  giver->Quantity = TQuantity(giver->Quantity.value - moved);
  receiver->Quantity = TQuantity(receiver->Quantity.value + moved);
  // A binding that keeps a price keeps a quantity too.
  if (giver->GetPriceSum() > 0 && receiver->GetPriceSum() > 0)
    for (auto [empty, full] : {std::pair{giver, receiver}, std::pair{receiver, giver}})
      if (empty->Quantity.value == 0 && full->Quantity.value >= 2) {
        empty->Quantity = TQuantity(1);
        full->Quantity = TQuantity(full->Quantity.value - 1);
      }
  ResplitBonus(target, source);
  UpdatePaySum(target);
  UpdatePaySum(source);
}

// ---- binding part of a dish to a line ------------------------------------------------------

tPayBinding* TCalculator::SetCheckCurrLine(tPayBindings* bindings, tPayBinding* b, TMoney boundLimit,
                                           TMoney amountCap, bool viaSecond, TCheckCurrLine* line) {
  QV_ASSERT(bindings && bindings->GetDish(), kCalcAssertModule, "Bindings.dish=nil");
  // How much moves: the whole binding before edge moving; then twice the
  // last move when the line did not change, else the secant's estimate.
  const uint8_t seat = LineSeat(line);
  const int64_t bound = BoundPriceSum(line).value;
  const int64_t lastBound = line->LastPriceBound.value;
  int64_t amount = 0;
  if (line->Unlimited || StepState[seat] < 2) amount = b->GetPriceSum().value;
  else if (line->GetBindedSum() == line->BoundAtLastMove) amount = 2 * std::llabs(lastBound - bound);
  else
    amount = MoneyByMoneyRatio(rrMath, TMoney(line->GetBasicSum().value - line->GetBindedSum().value),
                               TMoney(lastBound - bound),
                               TMoney(line->BoundAtLastMove.value - line->GetBindedSum().value))
                 .value;
  if (amount <= 0) return nullptr;
  amount = std::min(amount, amountCap.value);
  if (amount <= 0) return nullptr;
  line->LastPriceBound = TMoney(bound);
  line->BoundAtLastMove = line->GetBindedSum();
  return BindAmount(*this, bindings, b, amount, boundLimit, viaSecond, line);
}

tPayBinding* TCalculator::BindFirstUnboundBinding(tPayBindings* bindings, const std::vector<TCheckCurrLine*>& lines,
                                                  uint8_t seat, TMoney boundLimit, TMoney amountCap) {
  tPayBinding* unbound = FirstUnboundOfSeat(bindings, seat);
  QV_ASSERT(unbound, kCalcAssertModule, "Assertion failure: no unbound binding of the seat");
  // The lines that already pay part of the dish first.
  for (int32_t i = 0; i < bindings->GetCount(); ++i) {
    tPayBinding* o = bindings->GetBinding(i);
    TCheckCurrLine* line = IsOpenBinding(o) ? o->GetCurrLine() : nullptr;
    if (!line || std::find(lines.begin(), lines.end(), line) == lines.end()) continue;
    if (!CanLineBindDish(line, bindings, true)) continue;
    if (tPayBinding* made = SetCheckCurrLine(bindings, unbound, boundLimit, amountCap, false, line)) return made;
  }
  for (TCheckCurrLine* line : lines)
    if (CanLineBindDish(line, bindings, true))
      if (tPayBinding* made = SetCheckCurrLine(bindings, unbound, boundLimit, amountCap, false, line)) return made;
  return nullptr;
}

tPayBinding* TCalculator::FindEdgeBinding(TCheckCurrLine* line, TCheckCurrLine* target) {
  IPayLineBinding* last = line ? line->LastActiveBinding() : nullptr;
  auto* edge = last ? CachedCast<tPayBinding*>(last->GetBindingItem()) : nullptr;
  TDish* dish = edge ? edge->GetDish() : nullptr;
  tPayBindings* bindings = dish ? dish->GetPayBindings() : nullptr;
  for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i)
    if (tPayBinding* b = bindings->GetBinding(i); IsOpenBinding(b) && b->GetCurrLine() == target && b->GetSeat() == edge->GetSeat())
      return b;
  return nullptr;
}

// ---- the searches ---------------------------------------------------------------------------

tPayBinding* TCalculator::LinkSearch(TOrderSessions* sessions, tPrintCheckItem* receipt) {
  struct TCandidate {
    TCheckCurrLine* Line;
    bool Preferred;
  };
  std::vector<TCandidate> candidates;
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) {
    TCheckCurrLine* line = receipt->GetCurrLine(i);
    if (!line) continue;
    const int64_t unbound = line->GetUnbindedSum().value;
    // A line at zero still takes dishes when it pays through a discount line.
    if (line->Unlimited || unbound > 0 || (unbound == 0 && line->DiscLineUNI != 0))
      candidates.push_back({line, line->IsOneDishPayment()});
  }
  const uint8_t seat = receipt->Seat;
  const std::vector<TDish*>& dishes = LoopDishes(sessions);
  while (candidates.size() >= 2) {
    for (TDish* dish : dishes) {
      tPayBindings* bindings = dish->GetPayBindings();
      if (!bindings->IsSeatAllowed(seat)) continue;
      const TMoney unpaid = GetUnboundPriceSum(bindings, seat);
      if (unpaid <= 0 || !FirstUnboundOfSeat(bindings, seat)) continue;
      TCheckCurrLine* preferred = nullptr;
      TCheckCurrLine* other = nullptr;
      int32_t others = 0;
      for (const TCandidate& c : candidates) {
        if (!CanLineBindDish(c.Line, bindings, true)) continue;
        if (c.Preferred) {
          preferred = c.Line;
          break;
        }
        ++others;
        other = c.Line;
      }
      TCheckCurrLine* chosen = preferred ? preferred : (others == 1 ? other : nullptr);
      if (!chosen) continue;
      TCurrency* currency = chosen->GetCurrency();
      Log("Link neccessary: dish %s(%d) to currency %s(%d)",
          {dish->GetName(), dish->GetCode(), currency ? currency->Name() : std::string(), currency ? currency->GetCode() : 0});
      if (tPayBinding* made = SetCheckCurrLine(bindings, FirstUnboundOfSeat(bindings, seat), TMoney(kNoBoundLimit),
                                               unpaid, false, chosen))
        return made;
    }
    if (candidates.size() <= 2) break;
    // Nothing links: one candidate less, and the search again.
    auto unlimited = std::find_if(candidates.begin(), candidates.end(), [](const TCandidate& c) { return c.Line->Unlimited; });
    if (unlimited != candidates.end() && unlimited->Line->GetBasicSum() <= 0) {
      candidates.erase(unlimited);
      continue;
    }
    TCheckCurrLine* latest = nullptr;
    TPayLineItems* pays = receipt->GetPayLines();
    for (int32_t i = pays->GetCount() - 1; i >= 0 && !latest; --i)
      if (TPayLine* pay = pays->GetPayLine(i); pay && pay->GetCurrLine() && pay->GetCurrLine()->GetBasicSum() > 0)
        latest = pay->GetCurrLine();
    auto named = std::find_if(candidates.begin(), candidates.end(), [&](const TCandidate& c) { return c.Line == latest; });
    if (named == candidates.end()) break;
    candidates.erase(named);
  }
  return nullptr;
}

tPayBinding* TCalculator::FirstUnpaidDishBinding(TOrderSessions* sessions, tPrintCheckItem* receipt,
                                                 int32_t& position) {
  const uint8_t seat = receipt->Seat;
  if (receipt->GetCurrLineCount() == 0 || StepState[seat] >= 2) return nullptr;
  std::vector<TCheckCurrLine*> lines;
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i)
    if (TCheckCurrLine* line = receipt->GetCurrLine(i); line && NotOverBound(line)) lines.push_back(line);
  const std::vector<TDish*>& dishes = LoopDishes(sessions);
  for (int32_t i = std::max(position, 0); i < int32_t(dishes.size()); ++i) {
    tPayBindings* bindings = dishes[size_t(i)]->GetPayBindings();
    if (!bindings->IsSeatAllowed(seat)) continue;
    const TMoney unpaid = GetUnboundPriceSum(bindings, seat);
    if (unpaid <= 0 || !FirstUnboundOfSeat(bindings, seat)) continue;
    if (tPayBinding* made = BindFirstUnboundBinding(bindings, lines, seat, TMoney(kNoBoundLimit), unpaid)) {
      position = i;
      return made;
    }
  }
  position = 0;
  return nullptr;
}

TMoney TCalculator::FirstUnpaidSum(TOrderSessions* sessions, tPrintCheckItem* receipt) {
  for (TDish* dish : LoopDishes(sessions)) {
    tPayBindings* bindings = dish->GetPayBindings();
    if (!bindings->IsSeatAllowed(receipt->Seat)) continue;
    if (const TMoney unpaid = GetUnboundPriceSum(bindings, receipt->Seat); unpaid > 0) return unpaid;
  }
  return TMoney(0);
}

// ---- the receipt's lines --------------------------------------------------------------------

bool TCalculator::HasUnlimitedLine(tPrintCheckItem* receipt) {
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i)
    if (TCheckCurrLine* line = receipt->GetCurrLine(i); line && line->Unlimited) return true;
  return false;
}

TCheckCurrLine* TCalculator::CurrencyLineFor(tPrintCheckItem* receipt, TCurrency* currency) {
  if (!currency) return nullptr;
  if (TCheckCurrLine* line = receipt->FindCurrLine(currency, tPrintCheckItem::CheckCalcText())) return line;
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i)
    if (TCheckCurrLine* line = receipt->GetCurrLine(i); line && line->Sifr == currency->GetIdent()) return line;
  return receipt->GetOrAddCurrLine(currency, tPrintCheckItem::CheckCalcText(), true);
}

uint8_t TCalculator::BindingSeat(tPayBinding* binding) {
  // A calculation by seats has no receipt of the whole order.
  return FReceipts[0] ? 0 : binding->GetSeat();
}

// ---- seats ------------------------------------------------------------------------------------

void TCalculator::SplitSharedDishes(TOrderSessions* sessions, int32_t guests, bool byPrice) {
  std::array<int64_t, 256> held{}, results{};
  for (TDish* dish : VisibleDishes(sessions))
    if (dish->Seat == 0) SplitBindingsBySeats(sessions, dish->GetPayBindings(), nullptr, byPrice, held, results, guests);
}

void TCalculator::SplitBindingsBySeats(TOrderSessions* sessions, tPayBindings* bindings,
                                       const std::array<int64_t, 256>* seatShares, bool byPrice,
                                       std::array<int64_t, 256>& held, std::array<int64_t, 256>& results,
                                       int32_t seats) {
  held.fill(0);
  results.fill(0);
  TDish* dish = bindings ? bindings->GetDish() : nullptr;
  if (!dish) return;
  seats = std::clamp(seats, 0, 255);
  // The source: the first live binding, not bound, without a seat.
  tPayBinding* source = nullptr;
  for (int32_t i = 0; i < bindings->GetCount() && !source; ++i)
    if (tPayBinding* b = bindings->GetBinding(i); b && !b->IsInState(disDeleted) && !b->GetCurrLine() && b->Seat == 0)
      source = b;
  if (!source || seats == 0) return;
  const bool price = byPrice && (source->GetPriceSum() != 0 || dish->GetChargeLine());
  auto valueOf = [&](tPayBinding* b) { return price ? b->GetPriceSum().value : b->Quantity.value; };
  // Seats that take no share: closed, fixed, or holding a fixed binding.
  std::array<bool, 256> shut{};
  TLongSet256* closed = sessions ? sessions->GetSeatsClosed() : nullptr;
  TLongSet256* fixed = sessions ? sessions->GetSeatsFixed() : nullptr;
  for (int32_t s = 1; s <= seats; ++s)
    shut[size_t(s)] = (closed && closed->Contains(s)) || (fixed && fixed->Contains(s));
  std::vector<tPayBinding*> fixedBindings;
  int64_t all = valueOf(source);
  for (int32_t i = 0; i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!b || b == source || b->IsInState(disDeleted)) continue;
    const uint8_t s = b->GetSeat();
    held[s] += valueOf(b);
    all += valueOf(b);
    if (b->IsFixedByCurrency()) {
      shut[s] = true;
      fixedBindings.push_back(b);
    }
  }
  const int64_t whole = price ? dish->PRListSum.value : dish->GetQuantity().value;
  if (price) QV_ASSERT(all == whole, kCalcAssertModule, "Assertion failure: the dish's bindings do not make its price-list sum");
  auto round = [&](int64_t v) {
    return price && FBaseCurrency ? RoundMoneySigned(FBaseCurrency->FRoundRule, FBaseCurrency->FRoundMethod, TMoney(v)).value
                                  : v;
  };
  // Each open seat's target; a seat that already holds it is shut.
  int64_t remaining = whole;
  int32_t open = 0;
  for (int32_t s = 1; s <= seats; ++s) {
    if (shut[size_t(s)]) remaining -= held[size_t(s)];
    else ++open;
  }
  if (open == 0) return;
  const int64_t target = remaining / open;
  for (int32_t s = 1; s <= seats; ++s)
    if (!shut[size_t(s)] && round(target - held[size_t(s)]) <= 0) {
      shut[size_t(s)] = true;
      remaining -= held[size_t(s)];
      --open;
    }
  int32_t last = 0;
  for (int32_t s = 1; s <= seats; ++s)
    if (!shut[size_t(s)]) last = s;
  if (last == 0) return;
  // Seats in ascending order; the last open one takes the source itself.
  int32_t left = open;
  for (int32_t s = 1; s <= seats; ++s) {
    if (shut[size_t(s)] || s == last) continue;
    const int64_t share = seatShares ? (*seatShares)[size_t(s)] : round(remaining / left);
    const int64_t move = share - held[size_t(s)];
    if (move <= 0) {
      shut[size_t(s)] = true;
      remaining -= held[size_t(s)];
      --left;
      continue;
    }
    tPayBinding* made = NewBinding(bindings, uint8_t(s));
    if (price) {
      MoveBindingAmount(made, source, TQuantity(0), TMoney(move));
    } else {
      // Priced at the source's price of 1.000.
      const TMoney unit = source->Quantity != 0
                              ? MoneyByQuantityRatio(rrMath, source->GetPriceSum(), TQuantity(1000), source->Quantity)
                              : TMoney(0);
      const int64_t cost = std::min(MulMoneyByQuantity(rrMath, unit, TQuantity(move)).value, source->GetPriceSum().value);
      MoveBindingAmount(made, source, TQuantity(move), TMoney(cost));
    }
    held[size_t(s)] += valueOf(made);
    remaining -= held[size_t(s)];
    --left;
  }
  source->SetSeat(uint8_t(last));
  held[size_t(last)] += valueOf(source);
  int64_t largest = 0;
  for (int32_t s = 1; s <= seats; ++s)
    if (!shut[size_t(s)]) largest = std::max(largest, held[size_t(s)]);
  for (int32_t s = 1; s <= seats; ++s)
    if (!shut[size_t(s)]) results[size_t(s)] = held[size_t(s)] - largest;
  for (tPayBinding* b : fixedBindings) b->ForceState(disOpened, false);
}

// ---- binding mode 1 -------------------------------------------------------------------------

bool TCalculator::ProportionalBindingPass(TOrder* order, TOrderSessions* sessions, tPrintCheckItem* receipt) {
  const uint8_t seat = receipt->Seat;
  const int32_t count = receipt->GetCurrLineCount();
  // Rests too small for a line's coins stay unbound.
  int64_t remainders = 0;
  std::vector<bool> remainder(size_t(count), false);
  for (int32_t i = 0; i < count; ++i) {
    TCheckCurrLine* line = receipt->GetCurrLine(i);
    const TMoney unbound = line ? line->GetUnbindedSum() : TMoney(0);
    if (unbound <= 0 || line->Unlimited) continue;
    TCurrency* currency = line->GetCurrency();
    TCurrency* national = FOrder ? FOrder->GetNationalCurrency() : nullptr;
    if (IsRoundingRemainder(receipt, currency, i == count - 1, national, receipt->BasicRate, line->DBKurs, unbound)) {
      remainder[size_t(i)] = true;
      remainders += unbound.value;
    }
  }
  if (remainders != 0) Log("ProportionalBindingPass: rounding remainders %d", {remainders});
  // Limited lines first, then unlimited ones; within each, the lines that
  // pay through a discount line first.
  std::vector<TCheckCurrLine*> lines;
  for (bool unlimited : {false, true})
    for (bool throughDiscount : {true, false})
      for (int32_t i = 0; i < count; ++i)
        if (TCheckCurrLine* line = receipt->GetCurrLine(i);
            line && line->Unlimited == unlimited && (line->DiscLineUNI != 0) == throughDiscount && !remainder[size_t(i)])
          lines.push_back(line);
  const bool dummy = order && order->HasFlag(ofDummy);
  bool any = false;
  const std::vector<TDish*> dishes = VisibleDishes(sessions);
  for (TCheckCurrLine* line : lines) {
    TCurrency* currency = line->GetCurrency();
    if (!currency) continue;
    const TPercent most = dummy ? TPercent(10000) : currency->GetMaxPercent();
    // What each dish may still take of this line.
    std::vector<std::pair<TDish*, int64_t>> room;
    int64_t total = 0;
    for (TDish* dish : dishes) {
      tPayBindings* bindings = dish->GetPayBindings();
      if (!bindings->IsSeatAllowed(seat) || !FirstUnboundOfSeat(bindings, seat)) continue;
      if (!CanLineBindDish(line, bindings, false)) continue;
      int64_t unpaid = GetUnboundPriceSum(bindings, seat).value;
      const int64_t limit = MoneyPercent(int32_t(most), rrMath, dish->PRListSum).value -
                            bindings->PriceSumOfCurrency(currency).value;
      unpaid = std::min(unpaid, limit);
      if (unpaid <= 0) continue;
      room.push_back({dish, unpaid});
      total += unpaid;
    }
    if (total == 0) continue;
    int64_t amount = line->Unlimited ? total : std::min(line->GetUnbindedSum().value, total);
    int64_t restTotal = total;
    for (auto [dish, unpaid] : room) {
      if (amount <= 0) break;
      const int64_t share = MoneyByMoneyRatio(rrMath, TMoney(amount), TMoney(unpaid), TMoney(restTotal)).value;
      restTotal -= unpaid;
      amount -= share;
      if (share <= 0) continue;
      tPayBindings* bindings = dish->GetPayBindings();
      line->LastPriceBound = BoundPriceSum(line);
      line->BoundAtLastMove = line->GetBindedSum();
      // The dish's share, whatever step the seat is in.
      tPayBinding* made =
          BindAmount(*this, bindings, FirstUnboundOfSeat(bindings, seat), share, TMoney(kNoBoundLimit), false, line);
      if (!made) continue;
      CalcBindingTaxes(made, !FOption223);
      any = true;
    }
  }
  return any;
}

}  // namespace qv
