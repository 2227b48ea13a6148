// The calculation loop: every payment of a receipt is bound to exactly the
// dishes it pays. Each currency line owns a run of bindings whose last one,
// the line's edge, may share its dish with the next line; the loop moves
// these edges until every line is bound to its amount and no dish of the
// seat stays unpaid. A seat's step state widens the search when it stalls:
// 1 the first binding pass, 2 edge moving, 3 edge moving with halving and
// forced stops, 4 the payment currency unlimited, 5 the base currency
// unlimited and last. What cannot be reached exactly ends as a disbalance
// that a tax or a discount part absorbs.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "base/object/assertion.h"
#include "base/text/datefmt.h"
#include "base/text/qvutils.h"
#include "calc/adddisc.h"
#include "calc/bindmerge.h"
#include "calc/calclog.h"
#include "calc/calculator.h"
#include "calc/discsums.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "orders/bindings.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr int32_t kParamZeroPayCurrency = 167;
constexpr int32_t kParamBonusAmount = 378;
// The discounts that take a rounding rest: 275 a negative one, 276 a positive one.
constexpr int32_t kParamRoundingDiscount = 275;
constexpr int32_t kParamRoundingMarkup = 276;
// The step state's widening: more unsuccessful steps than this in state 2
// move a seat to state 3; in state 3 they stop the moving.
constexpr int32_t kStallSteps = 50;

tErrorDescriptor erNotConverging{.Code = 3592, .SkipOSError = true,
                                 .Text = "Order %s, seat %d: calculation did not converge after %d passes"};

tPayBinding* LoopEdgeOf(TCheckCurrLine* line) {
  IPayLineBinding* last = line->LastActiveBinding();
  return last ? dynamic_cast<tPayBinding*>(last->GetBindingItem()) : nullptr;
}

bool LoopOverBound(TCheckCurrLine* line) { return !line->Unlimited && line->GetUnbindedSum() < 0; }

std::vector<TCheckCurrLine*> LoopLines(tPrintCheckItem* receipt) {
  std::vector<TCheckCurrLine*> lines;
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i)
    if (TCheckCurrLine* line = receipt->GetCurrLine(i)) lines.push_back(line);
  return lines;
}

void LoopDeleteBinding(tPayBinding* b) {
  tPayBindings* list = b->GetDish() ? b->GetDish()->GetPayBindings() : nullptr;
  if (b->GetCurrLine()) b->SetCurrLine(nullptr);
  if (const int32_t index = list ? list->IndexOf(b) : -1; index >= 0) list->Delete(index);
}

std::string LoopCurrencyText(TCheckCurrLine* line) {
  TCurrency* c = line ? line->GetCurrency() : nullptr;
  return TCalculator::NameCode(c);
}

std::string LoopBindingText(tPayBinding* b) {
  if (!b) return ": nil binding";
  TDish* dish = b->GetDish();
  return Format("%s: %s PriceSum=%d Discounts=%d PaySum=%d",
                {dish ? dish->GetName() : std::string(), LoopCurrencyText(b->GetCurrLine()), b->GetPriceSum().value,
                 b->GetDistrDiscounts().value, b->GetPaySum().value});
}

}  // namespace

// ---- the loop ------------------------------------------------------------------------------

void TCalculator::CalcLoop(TOrderSessions* sessions, TDateTime startTime, const TLongSet256& closedSeats, bool bySeats,
                           TCurrency* currency, tPrintCheckItem* receipt) {
  // Every seat starts at the first binding state with no steps counted.
  StepState.fill(1);
  StepCount.fill(0);
  UnpaidSearchFrom.fill(0);
  Escalated.fill(0);
  std::vector<tPrintCheckItem*> receipts;
  if (bySeats) {
    const int32_t guests = LoopGuests();
    for (int32_t seat = 1; seat <= guests; ++seat)
      if (!closedSeats.Contains(seat) && FReceipts[size_t(seat)]) receipts.push_back(FReceipts[size_t(seat)]);
  } else if (receipt) {
    receipts.push_back(receipt);
  }
  if (receipts.empty()) return;
  // The dishes stay the same through the passes (the loop adds bindings,
  // never dishes); they are taken once per pass instead of at every search.
  struct TPassDishes {
    TCalculator& Calc;
    ~TPassDishes() { Calc.FLoopDishesOf = nullptr; }
  } passDishes{*this};
  // The escalation through the states is what ends the loop; a data
  // combination it cannot settle ends the calculation instead of holding
  // the task thread.
  const int64_t limit = int64_t(kMaxLoopPassesPerSeat) * int64_t(receipts.size());
  for (int64_t pass = 1;; ++pass) {
    if (pass > limit) LoopDidNotConverge(receipts, limit);
    BindingChanged = false;
    FLoopDishesOf = nullptr;
    PreparePass(sessions, bySeats);
    FLoopDishes = VisibleDishes(sessions);
    FLoopDishesOf = sessions;
    bool ok = true;
    for (tPrintCheckItem* r : receipts) {
      ok = FirstBindingPass(FOrder, sessions, r);
      if (!ok) break;
    }
    if (!ok) continue;
    if (receipts.size() == 1 && !bySeats) {
      tPrintCheckItem* r = receipts.front();
      ok = AllPaysBinded(sessions, r, currency);
      if (!ok && StepState[r->Seat] > 3) RestartSeat(r);
    } else {
      uint8_t least = 6;
      for (tPrintCheckItem* r : receipts)
        if (!AllPaysBinded(sessions, r, currency)) {
          ok = false;
          least = std::min(least, StepState[r->Seat]);
        }
      if (!ok && least > 3)
        for (tPrintCheckItem* r : receipts)
          if (StepState[r->Seat] == least) RestartSeat(r);
    }
    if (ok) break;
  }
  // What no pass could bind is paid as zero, and rounding rests are settled.
  for (tPrintCheckItem* r : receipts) {
    ZeroPays(sessions, currency, r);
    ApplyRoundingRemainders(r);
  }
  Log("Calc loop is finished. %d msecs.",
      {int32_t(std::llround((platform::Clock().Now() - double(startTime)) * double(kMsPerDay)))});
}

int32_t TCalculator::LoopGuests() const {
  TVisit* visit = FOrder ? FOrder->GetVisit() : nullptr;
  return visit ? std::clamp(visit->GetStartGuestCnt(), 0, 255) : 0;
}

void TCalculator::RestartSeat(tPrintCheckItem* receipt) {
  TVisit* visit = FOrder ? FOrder->GetVisit() : nullptr;
  for (TCheckCurrLine* line : LoopLines(receipt)) PrepareCurrLine(line, false, visit);
  StepState[receipt->Seat] = 1;
  StepCount[receipt->Seat] = 0;
  UnpaidSearchFrom[receipt->Seat] = 0;
}

void TCalculator::LoopDidNotConverge(const std::vector<tPrintCheckItem*>& receipts, int64_t passes) {
  std::string states;
  for (tPrintCheckItem* r : receipts)
    states += Format(" seat %d: state %d, steps %d;", {int32_t(r->Seat), int32_t(StepState[r->Seat]), StepCount[r->Seat]});
  Log("Calc loop: no convergence after %d passes:%s", {passes, states});
  RaiseCodedError(erNotConverging,
                  {FOrder ? FOrder->GetOrderName() : std::string(), int32_t(receipts.front()->Seat), passes});
  AssertionFailed("LoopDidNotConverge: the coded error did not raise", kCalcAssertModule, __LINE__);
}

void TCalculator::PreparePass(TOrderSessions* sessions, bool bySeats) {
  // The discounts first, payments taken as discounts kept within the
  // dishes' prices; the added taxes follow them, and the bonus shares the
  // prices the bindings have with them.
  DistributeDiscounts();
  RecalcPayAsDiscounts(FOrder, sessions, bySeats);
  ApplyAdditionalTaxes(sessions);
  DistributeBonus(sessions, bySeats);
}

// ---- the first binding pass ------------------------------------------------------------------

bool TCalculator::FirstBindingPass(TOrder* order, TOrderSessions* sessions, tPrintCheckItem* receipt) {
  const uint8_t seat = receipt->Seat;
  // A seat past edge moving has had its first pass.
  if (StepState[seat] > 2) return true;
  bool result = false;
  if (FBindingMode == 1) {
    // Proportional binding spreads each dish over the lines at once.
    result = !ProportionalBindingPass(order, sessions, receipt);
  } else {
    // Otherwise search payments for dishes one link at a time, while the
    // first line is not over-bound or nothing has changed yet.
    TCheckCurrLine* first = receipt->GetCurrLineCount() > 0 ? receipt->GetCurrLine(0) : nullptr;
    auto goOn = [&](tPayBinding* found) {
      return found && ((first && !LoopOverBound(first)) || (!BindingChanged && !TaxCorrection && StepState[seat] <= 1));
    };
    int32_t made = 0;
    tPayBinding* found = nullptr;
    do {
      found = LinkSearch(sessions, receipt);
      result = !found;
      if (found) CalcBindingTaxes(found, !FOption223);
      QV_ASSERT(++made < kMaxLoopPassesPerSeat * 100, kCalcAssertModule, "Assertion failure: the binding pass makes no progress");
    } while (goOn(found));
    if (!found && StepState[seat] <= 1) {
      int32_t& position = UnpaidSearchFrom[seat];
      do {
        found = FirstUnpaidDishBinding(sessions, receipt, position);
        result = !found;
        if (found) CalcBindingTaxes(found, !FOption223);
        QV_ASSERT(++made < kMaxLoopPassesPerSeat * 100, kCalcAssertModule, "Assertion failure: the binding pass makes no progress");
      } while (goOn(found));
    }
  }
  // A pass that bound everything moves the seat on to edge moving.
  if (StepState[seat] == 1 && result) StepState[seat] = 2;
  return result && !BindingChanged;
}

// ---- whether every payment is bound -----------------------------------------------------------

bool TCalculator::AllPaysBinded(TOrderSessions* sessions, tPrintCheckItem* receipt, TCurrency* currency) {
  const uint8_t seat = receipt->Seat;
  const uint8_t entryState = StepState[seat];
  Log("AllPaysBinded:seat %d,StepNum %d", {int32_t(seat), int32_t(StepState[seat])});
  bool r = true;
  std::vector<TCheckCurrLine*> lines = LoopLines(receipt);
  for (TCheckCurrLine* line : lines) line->Disballance = TMoney(0);
  // In the first state, lines bound beyond their payment release the excess first.
  if (StepState[seat] == 1) {
    if (FBindingMode == 0)
      for (TCheckCurrLine* line : lines)
        if (!line->Unlimited && line->GetUnbindedSum() < 0 && line->GetBasicSum() < line->GetBindedSum() &&
            line->GetBindingCount() > 0)
          r = r && !line->ReleaseOverBinding();
    if (!r) return false;
    StepState[seat] = 2;
  }
  // Each line's disbalance: what it is owed less what it pays, carried on to the next.
  bool moved = false;
  int64_t d = 0, total = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    TCheckCurrLine* line = lines[i];
    line->Disballance = TMoney(-d);
    d = 0;
    if (!line->Unlimited) {
      const bool settled = line->GetUnbindedSum() == 0 && line->GetBasicSum() == line->Disballance &&
                           BoundPriceSum(line).value == line->LastPriceBound;
      if (!settled) {
        if (LogOn())
          Log("AllPaysBinded.MoveCurrLineEdge:Currency %s(%d) unlimited=%d:BindedSum %d, BasicSum %d, Disballance %d, "
              "PriceSum %d, LastPriceBinded %d, Overpay %d",
              {line->GetCurrency() ? line->GetCurrency()->Name() : std::string(),
               line->GetCurrency() ? line->GetCurrency()->GetCode() : 0, int32_t(line->Unlimited),
               line->GetBindedSum().value, line->GetBasicSum().value, line->Disballance.value, BoundPriceSum(line).value,
               line->LastPriceBound.value, -line->GetUnbindedSum().value});
        bool exit = true;
        MoveCurrLineEdge(receipt, line, d, exit, int32_t(i));
        if (!exit) {
          r = false;
          moved = true;
          if (BindingChanged) break;
        }
      }
    } else if (i > 0 && FBindingMode != 1) {
      if (const TMoney unpaid = FirstUnpaidSum(sessions, receipt); unpaid > 0) {
        bool exit = true;
        MoveEdge(receipt, line, unpaid.value, exit, int32_t(i));
        if (!exit) {
          r = false;
          moved = true;
        }
      }
    }
    total += line->Disballance.value;
  }
  // Bound so far: the unbound dish prices of the seat must fit what the lines still owe.
  if (r) {
    int64_t unpaid = 0;
    for (TDish* dish : LoopDishes(sessions)) {
      tPayBindings* bindings = dish->GetPayBindings();
      if (!bindings->IsSeatAllowed(seat)) continue;
      unpaid += GetUnboundPriceSum(bindings, seat).value;
      if (unpaid > total) {
        if (LogOn()) Log("AllPaysBinded: dish %s(%d) UnpaidPriceSum=%d", {dish->GetName(), dish->GetCode(), unpaid});
        r = false;
        break;
      }
    }
    if (r) {
      TDiscountItem* remembered = nullptr;
      TMoney rest(unpaid);
      for (size_t i = 0; i < lines.size() && r; ++i) {
        if (lines[i]->Disballance == 0) continue;
        TryCorrectDisballance(sessions, lines[i], this, rest, remembered, int32_t(i));
        r = lines[i]->Disballance == 0;
      }
    }
  }
  // A failed check leaves no disbalance behind for the next pass.
  if (!r)
    for (TCheckCurrLine* line : lines) line->Disballance = TMoney(0);
  // Bound, or given up (past the last state): the pass ends here.
  if (r || StepState[seat] > 4) {
    if (LogOn()) LogBoundDishes(sessions, receipt, r);
    return r;
  }
  // Nothing moved and still not bound: the search widens.
  if (!moved) {
    const int64_t unpaid = UnpaidOfSeat(sessions, seat);
    if (FBindingMode == 1) {
      TCheckCurrLine* widest = nullptr;
      int64_t widestAddition = -1;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i]->Unlimited) continue;
        const int64_t addition = GetRoundAddition(lines[i], i + 1 == lines.size()).value;
        if (addition >= unpaid && addition > widestAddition) {
          widest = lines[i];
          widestAddition = addition;
        }
      }
      if (widest && StepState[seat] <= 3) {
        widest->SetBasicSum(TMoney(widest->GetBasicSum().value + unpaid));
        ReleaseLineBindings(widest);
        StepState[seat] = 1;
        StepCount[seat] = 0;
        return false;
      }
    }
    // A seat that came back from state 4 with fresh lines and stalls again
    // goes on to the base currency.
    if ((StepState[seat] == 2 || StepState[seat] == 3) && Escalated[seat] < 4) {
      StepState[seat] = 4;
      Escalated[seat] = 4;
      StepCount[seat] = 0;
      RemoveLastCurrlineRound(receipt);
      if (currency && !receipt->FindCurrLine(currency, tPrintCheckItem::CheckCalcText()) && !LoopHasLineOf(receipt, currency)) {
        if (FBindingMode == 1 && currency->GetGroup() && CurrencyCoversReceipt(receipt, currency))
          for (TCheckCurrLine* line : lines) ReleaseLineBindings(line);
        AddUnlimitedLine(receipt, currency);
        Log("AllPaysBinded: Currency %s(%d) become unlimited.exit.", {currency->Name(), currency->GetCode()});
      }
      return false;
    }
    if (StepState[seat] == 4 || ((StepState[seat] == 2 || StepState[seat] == 3) && Escalated[seat] == 4)) {
      Escalated[seat] = 5;
      RemoveLastCurrlineRound(receipt);
      TCheckCurrLine* base = AddUnlimitedLine(receipt, FBaseCurrency);
      Log("AllPaysBinded: Base currency %s become unlimited", {NameCode(FBaseCurrency)});
      if (receipt->GetCurrLine(receipt->GetCurrLineCount() - 1) != base) {
        Log("AllPaysBinded: move base currency down");
        for (TCheckCurrLine* line : LoopLines(receipt)) ReleaseLineBindings(line);
        tCheckSubItemList* list = receipt->GetCurrLines();
        list->Extract(base);
        list->Add(base);
      }
      StepState[seat] = 5;
      StepCount[seat] = 0;
      return false;
    }
  }
  // Count the steps in the edge-moving states; a stall moves on to halving.
  if (entryState == 2 || entryState == 3 || StepState[seat] == 2 || StepState[seat] == 3) ++StepCount[seat];
  if (StepState[seat] == 2 && StepCount[seat] > kStallSteps) {
    StepState[seat] = 3;
    StepCount[seat] = 0;
  }
  for (TCheckCurrLine* line : lines) line->Disballance = TMoney(0);
  Log("AllPaysBinded: unsuccessful exit");
  return false;
}

int64_t TCalculator::UnpaidOfSeat(TOrderSessions* sessions, uint8_t seat) {
  int64_t unpaid = 0;
  for (TDish* dish : LoopDishes(sessions))
    if (tPayBindings* bindings = dish->GetPayBindings(); bindings->IsSeatAllowed(seat))
      unpaid += GetUnboundPriceSum(bindings, seat).value;
  return unpaid;
}

bool TCalculator::LoopHasLineOf(tPrintCheckItem* receipt, TCurrency* currency) {
  for (TCheckCurrLine* line : LoopLines(receipt))
    if (line->GetCurrency() == currency) return true;
  return false;
}

void TCalculator::ReleaseLineBindings(TCheckCurrLine* line) {
  for (int32_t i = line->GetBindingCount() - 1; i >= 0; --i) {
    tPayBinding* b = BindingOf(line, i);
    if (b && IsOpenBinding(b) && !b->IsFixedByCurrency()) {
      BindToCurrLine(b, nullptr, false, this);
      CalcBindingTaxes(b, !FOption223);
    }
  }
  line->LastPriceBound = TMoney(0);
  line->BoundAtLastMove = TMoney(0);
  line->StepCount = 0;
}

void TCalculator::LogBoundDishes(TOrderSessions* sessions, tPrintCheckItem* receipt, bool result) {
  Log("AllPaysBinded: Exit: StepNum=%d, Result=%d", {int32_t(StepState[receipt->Seat]), int32_t(result)});
  for (TDish* dish : VisibleDishes(sessions)) {
    tPayBindings* bindings = dish->GetPayBindings();
    std::string parts;
    for (int32_t i = 0; i < bindings->GetCount(); ++i) {
      tPayBinding* b = bindings->GetBinding(i);
      if (!IsOpenBinding(b) || !b->GetCurrLine()) continue;
      TCurrency* c = b->GetCurrLine()->GetCurrency();
      if (!parts.empty()) parts += ", ";
      parts += Format("%d: %d %s(%d)", {int32_t(b->GetSeat()), b->GetPaySum().value, c ? c->Name() : std::string(),
                                        c ? c->GetCode() : 0});
    }
    Log("  dish %s(%d) %s", {dish->GetName(), dish->GetCode(), parts});
  }
}

// ---- moving a line's edge ---------------------------------------------------------------------

void TCalculator::MoveCurrLineEdge(tPrintCheckItem* receipt, TCheckCurrLine* line, int64_t& disbalance, bool& exit,
                                   int32_t index) {
  const uint8_t seat = receipt->Seat;
  const int32_t state = StepState[seat];
  const int64_t unbound = line->GetUnbindedSum().value;
  const int64_t bound = BoundPriceSum(line).value;
  const int64_t last = line->LastPriceBound.value;
  const bool over = LoopOverBound(line);
  tPayBinding* edge = LoopEdgeOf(line);
  int64_t add = 0;
  // An edge that pays nothing goes back whole, unhalved.
  const bool whole = edge && over && edge->GetPaySum() == 0 && line->DiscLineUNI == 0;
  if (whole) {
    add = -edge->GetPriceSum().value;
  } else if (line->GetBindedSum() == line->BoundAtLastMove) {
    // The edge did not move last time: step by the last distance, doubled while
    // the state allows, back when the line already pays too much.
    const int64_t step = std::llabs(last - bound);
    if (line->GetBasicSum().value - line->Disballance.value < line->GetBindedSum().value) add = -step;
    else add = state == 2 ? 2 * step : step;
  } else {
    // The secant through the last two moves
    add = MoneyByMoneyRatio(rrMath, TMoney(unbound), TMoney(last - bound),
                            TMoney(line->BoundAtLastMove.value - line->GetBindedSum().value))
              .value;
  }
  // A move against the unbound sum's sign is turned into one cent the right way.
  if (add >= 0 && unbound < 0 && line->GetBindedSum() > 0) add = -1;
  else if (add <= 0 && unbound > 0) add = 1;
  // Shrink or halve the step as the line's step count and state allow; a
  // stalled line gives up and keeps its disbalance.
  int32_t& steps = line->StepCount;
  const int32_t counter = StepCount[seat];
  auto halve = [&]() {
    if (state == 3 && counter > kStallSteps) {
      disbalance = unbound;
      add = 0;
      return;
    }
    if (std::llabs(add) > 1) add /= 2;
    ++steps;
    if (add > 0) ++steps;
  };
  if (whole) {
  } else if (add * (bound - last) > 0 && steps != 0) {
    if (std::llabs(add) > 1 && steps >= state) add += add > 0 ? -1 : 1;
    --steps;
  } else if (add > 0 && bound != 0 && add > line->GetBindedSum().value / bound + 1 && steps < 4 * state &&
             (state < 2 || state > 3 || counter <= 30)) {
    halve();
  } else if (add <= 0) {
    halve();
  } else if (steps >= 4 * state) {
    if (steps == 4 * state && steps / (2 * state) - 1 < std::llabs(unbound)) {
      steps += state;
    } else {
      disbalance = unbound;
      --steps;
      add = 0;
    }
  } else {
    steps += state;
  }
  if (LogOn())
    Log("AllPaysBinded:MoveCurrLineEdge: currency %s. AddPrice %d, NextDisballance %d, loop1count %d, Exit loop=%d",
      {LoopCurrencyText(line), add, disbalance, steps, int32_t(exit)});
  // Move the edge (proportional binding moves no edges).
  if (add != 0 && FBindingMode != 1) MoveEdge(receipt, line, add, exit, index);
}

// The binding of the edge's dish and seat on a line after index that may
// pay it: for a positive step one on an over-bound line first, for a
// negative one one on a line with room.
tPayBinding* TCalculator::FindNeighbour(tPrintCheckItem* receipt, tPayBinding* edge, int64_t add, int32_t index) {
  tPayBindings* bindings = edge->GetDish()->GetPayBindings();
  tPayBinding* any = nullptr;
  tPayBinding* preferred = nullptr;
  for (int32_t k = index + 1; k < receipt->GetCurrLineCount() && !preferred; ++k) {
    TCheckCurrLine* next = receipt->GetCurrLine(k);
    if (!next || !CanLineBindDish(next, bindings, false)) continue;
    for (int32_t i = 0; i < bindings->GetCount(); ++i) {
      tPayBinding* b = bindings->GetBinding(i);
      if (!IsOpenBinding(b) || b->GetCurrLine() != next || b->GetSeat() != edge->GetSeat()) continue;
      if (!any) any = b;
      if ((add > 0 && LoopOverBound(next)) || (add < 0 && next->GetUnbindedSum() > 0)) preferred = b;
      break;
    }
  }
  return preferred ? preferred : any;
}

void TCalculator::MoveEdge(tPrintCheckItem* receipt, TCheckCurrLine* line, int64_t add, bool& exit, int32_t index) {
  const uint8_t seat = receipt->Seat;
  tPayBinding* edge = LoopEdgeOf(line);
  tPayBinding* neighbour = nullptr;
  if (edge) {
    neighbour = FindNeighbour(receipt, edge, add, index);
    if (!neighbour && add > 0) {
      tPayBindings* bindings = edge->GetDish()->GetPayBindings();
      neighbour = FirstUnboundOfSeat(bindings, edge->GetSeat());
      if (neighbour) add = std::min(add, GetUnboundPriceSum(bindings, edge->GetSeat()).value);
    }
  }
  if (edge && !neighbour && add > 0) {
    // Nothing of the edge's dish is left to take: the line keeps its rest.
    Log("  MoveCurrLineEdge:NilBinding=nil");
    return;
  }
  if (!edge) {
    // A line without an edge takes a dish it may pay from an unpaid
    // binding, a later over-bound line or, past the first pass, an earlier
    // line.
    neighbour = FindSupplier(receipt, line, index, add);
    if (!neighbour) {
      Log("  MoveCurrLineEdge:NilBinding=nil");
      return;
    }
    edge = NewBinding(neighbour->GetDish()->GetPayBindings(), neighbour->GetSeat() ? neighbour->GetSeat() : seat);
    edge->SetDish(neighbour->GetDish());
    BindToCurrLine(edge, line, false, this);
    if (add > 0 && !neighbour->GetCurrLine())
      add = std::min(add, GetUnboundPriceSum(neighbour->GetDish()->GetPayBindings(), edge->GetSeat()).value);
    add = std::min(add, neighbour->GetPriceSum().value);
  }
  if (add == 0) return;
  exit = false;
  line->LastPriceBound = TMoney(BoundPriceSum(line).value);
  line->BoundAtLastMove = line->GetBindedSum();
  if (line->Rebinding) BindingChanged = true;
  if (add < 0 && !neighbour) {
    TCheckCurrLine* next = index + 1 < receipt->GetCurrLineCount() ? receipt->GetCurrLine(index + 1) : nullptr;
    if (edge->GetPriceSum().value + add > 0) {
      neighbour = NewBinding(edge->GetDish()->GetPayBindings(), edge->GetSeat());
      neighbour->SetDish(edge->GetDish());
      MoveBindingAmount(neighbour, edge, TQuantity(0), TMoney(-add));
      if (next && CanLineBindDish(next, edge->GetDish()->GetPayBindings(), false))
        BindToCurrLine(neighbour, next, false, this);
      CalcBindingTaxes(edge, !FOption223);
      CalcBindingTaxes(neighbour, !FOption223);
    } else {
      BindToCurrLine(edge, next && CanLineBindDish(next, edge->GetDish()->GetPayBindings(), false) ? next : nullptr,
                     false, this);
      CalcBindingTaxes(edge, !FOption223);
    }
    return;
  }
  if (LogOn()) {
    Log("  MoveCurrLineEdge: LastBinding");
    Log("%s", {LoopBindingText(edge)});
    Log("  MoveCurrLineEdge: NilBinding");
    Log("%s", {LoopBindingText(neighbour)});
  }
  if (edge->GetPriceSum().value + add <= 0) {
    // The whole edge goes to the neighbour's line.
    BindToCurrLine(edge, neighbour->GetCurrLine(), false, this);
    CalcBindingTaxes(edge, !FOption223);
    return;
  }
  MoveBindingAmount(edge, neighbour, TQuantity(0), TMoney(add));
  if (neighbour->GetPriceSum() == 0 && IsOpenBinding(neighbour)) {
    edge->Quantity = TQuantity(edge->Quantity.value + neighbour->Quantity.value);
    neighbour->Quantity = TQuantity(0);
    LoopDeleteBinding(neighbour);
    neighbour = nullptr;
  }
  CalcBindingTaxes(edge, !FOption223);
  if (neighbour) CalcBindingTaxes(neighbour, !FOption223);
}

tPayBinding* TCalculator::FindSupplier(tPrintCheckItem* receipt, TCheckCurrLine* line, int32_t index, int64_t add) {
  const uint8_t seat = receipt->Seat;
  if (add <= 0) return nullptr;
  // An unpaid part of a dish the line may pay.
  for (TDish* dish : VisibleDishes(FSessions)) {
    tPayBindings* bindings = dish->GetPayBindings();
    if (!bindings->IsSeatAllowed(seat) || !CanLineBindDish(line, bindings, false)) continue;
    if (tPayBinding* b = FirstUnboundOfSeat(bindings, seat); b && b->GetPriceSum() > 0) return b;
  }
  // A later over-bound line, then, past the first pass, an earlier line.
  const int32_t count = receipt->GetCurrLineCount();
  for (int32_t pass = 0; pass < 2; ++pass) {
    // Money beyond the dishes is change, not a reason to take dishes from
    // the lines before.
    if (pass == 1 && (StepState[seat] <= 1 || ReceiptOverPaid(receipt))) break;
    for (int32_t k = pass == 0 ? index + 1 : 0; k < (pass == 0 ? count : index); ++k) {
      TCheckCurrLine* other = receipt->GetCurrLine(k);
      if (!other || (pass == 0 && !LoopOverBound(other))) continue;
      for (int32_t i = other->GetBindingCount() - 1; i >= 0; --i) {
        tPayBinding* b = BindingOf(other, i);
        if (!b || !IsOpenBinding(b) || b->IsFixedByCurrency() || b->GetPriceSum() <= 0) continue;
        if (!CanLineBindDish(line, b->GetDish()->GetPayBindings(), false)) continue;
        if (pass == 1) StepState[seat] = 1;
        return b;
      }
    }
  }
  return nullptr;
}

bool TCalculator::ReceiptOverPaid(tPrintCheckItem* receipt) {
  int64_t unbound = 0;
  for (TCheckCurrLine* line : LoopLines(receipt))
    if (!line->Unlimited) unbound += line->GetUnbindedSum().value;
  return unbound > 0;
}

// ---- a rest that cannot be bound ----------------------------------------------------------------

void TCalculator::TryCorrectDisballance(TOrderSessions* sessions, TCheckCurrLine* line, TCalculator* calc,
                                        TMoney& unpaid, TDiscountItem*& remembered, int32_t index) {
  if (LogOn())
    Log("TryCorrectDisballance: currency %s index %d disballance %d, bindedsum=%d",
      {LoopCurrencyText(line), index, line->Disballance.value, line->GetBindedSum().value});
  IPayLineReceipt* link = line->GetReceipt();
  auto* receipt = link ? dynamic_cast<tPrintCheckItem*>(link->GetReceiptItem()) : nullptr;
  const uint8_t seat = receipt ? receipt->Seat : 0;
  // A line still owed money takes unbound dish parts of its seat.
  if (line->Disballance > 0 && unpaid > 0) {
    for (TDish* dish : VisibleDishes(sessions)) {
      if (line->Disballance == 0) break;
      tPayBindings* bindings = dish->GetPayBindings();
      if (!bindings->IsSeatAllowed(seat)) continue;
      for (int32_t i = 0; i < bindings->GetCount() && line->Disballance != 0; ++i) {
        tPayBinding* b = bindings->GetBinding(i);
        if (!IsOpenBinding(b) || b->GetCurrLine() || b->GetPriceSum() <= 0 || (seat != 0 && b->GetSeat() != seat))
          continue;
        unpaid = TMoney(unpaid.value - b->GetPriceSum().value);
        BindToCurrLine(b, line, false, this);
        CalcBindingTaxes(b, !FOption223);
        line->Disballance = TMoney(line->Disballance.value + line->GetUnbindedSum().value);
      }
    }
  }
  int64_t delta = line->Disballance.value;
  if (delta == 0) return;
  // A cent moves between the added taxes of two parts of one dish.
  const bool last = receipt && index + 1 >= receipt->GetCurrLineCount();
  if (calc && calc->TaxCorrection && !last && receipt) {
    for (int32_t i = 0; i < line->GetBindingCount() && delta != 0; ++i) {
      tPayBinding* b = BindingOf(line, i);
      if (!b || !IsOpenBinding(b)) continue;
      tPayBinding* other = nullptr;
      tPayBindings* bindings = b->GetDish()->GetPayBindings();
      for (int32_t k = 0; k < bindings->GetCount(); ++k) {
        tPayBinding* o = bindings->GetBinding(k);
        if (o == b || !IsOpenBinding(o) || !o->GetCurrLine() || o->GetCurrLine()->IndexInReceipt() <= index) continue;
        if (!other || o->GetCurrLine()->Disballance == -delta) other = o;
      }
      if (!other) continue;
      TTaxes* taxes = b->GetTaxes();
      for (int32_t t = 0; t < taxes->GetCount() && delta != 0; ++t) {
        TTaxItem* tax = taxes->GetTax(t);
        if (!tax || !tax->TaxFlags.Contains(tfAddToPrice)) continue;
        TTaxItem* theirs = TaxPartLike(other, tax);
        if (delta > 0 ? theirs->Sum < delta : tax->Sum + delta <= 0) continue;
        tax->Sum = TMoney(tax->Sum.value + delta);
        theirs->Sum = TMoney(theirs->Sum.value - delta);
        UpdatePaySum(b);
        UpdatePaySum(other);
        TCheckCurrLine* otherLine = other->GetCurrLine();
        otherLine->Disballance = TMoney(otherLine->Disballance.value + delta);
        if (LogOn())
          Log("TryCorrectDisballance: corrected by tax %s new amount %d, new bindedsum %d, NextBinding currency %s new "
            "bindedsum=%d",
            {NameCode(dynamic_cast<TReferentItem*>(tax->GetRefItem())), tax->Sum.value, line->GetBindedSum().value,
             LoopCurrencyText(otherLine), otherLine->GetBindedSum().value});
        delta = 0;
      }
    }
    line->Disballance = TMoney(delta);
    if (delta == 0) return;
  }
  // A discount part on the line's bindings absorbs the rest.
  TDiscPartItem* best = nullptr;
  tPayBinding* holder = nullptr;
  for (int32_t i = 0; i < line->GetBindingCount(); ++i) {
    tPayBinding* b = BindingOf(line, i);
    if (!b || !IsOpenBinding(b)) continue;
    tDiscParts* parts = b->GetDiscParts();
    for (int32_t k = 0; k < parts->GetCount(); ++k) {
      TDiscPartItem* part = parts->GetPart(k);
      TDiscountItem* discount = part ? part->GetDiscountLine() : nullptr;
      if (!discount) continue;
      if (remembered) {
        if (discount != remembered) continue;
      } else if (!PartMayAbsorb(discount, delta)) {
        continue;
      }
      if (!best || std::llabs(part->Sum.value) > std::llabs(best->Sum.value)) {
        best = part;
        holder = b;
      }
    }
  }
  if (!best || std::llabs(delta) >= std::llabs(best->Sum.value)) return;
  TDiscountItem* discount = best->GetDiscountLine();
  best->Sum = TMoney(best->Sum.value + delta);
  discount->CalcAmount = TMoney(discount->CalcAmount.value + delta);
  UpdatePaySum(holder);
  line->Disballance = TMoney(0);
  remembered = discount;
  if (LogOn())
    Log("TryCorrectDisballance: corrected by discount %s new amount %d, new bindedsum %d",
      {NameCode(discount->GetRefItem()), discount->CalcAmount.value, line->GetBindedSum().value});
}

bool TCalculator::PartMayAbsorb(TDiscountItem* discount, int64_t delta) {
  if (discount->GetIsCharge()) return false;
  if (TDish* dish = discount->GetDish(); dish && dish->GetIsCombo()) return false;
  if (TDiscountSumInfo* info = FindDiscountSum(discount); info && info->Fixed && !discount->ValueChanged) return false;
  const int64_t most = discount->MaxAmount.value;
  return most <= 0 || std::llabs(discount->CalcAmount.value + delta) <= most;
}

// ---- after the loop: dishes nobody pays and rounding rests ----------------------------------------

void TCalculator::ZeroPays(TOrderSessions* sessions, TCurrency* currency, tPrintCheckItem* receipt) {
  const uint8_t seat = receipt->Seat;
  // Dishes of the seat with a zero price and no open binding go to the lines as they are.
  for (TDish* dish : VisibleDishes(sessions)) {
    tPayBindings* bindings = dish->GetPayBindings();
    if (!bindings->IsSeatAllowed(seat) || bindings->GetPriceSum() != 0) continue;
    bool live = false;
    for (int32_t i = 0; i < bindings->GetCount() && !live; ++i) live = IsOpenBinding(bindings->GetBinding(i));
    bool unbound = !live;
    for (int32_t i = 0; i < bindings->GetCount(); ++i)
      if (tPayBinding* b = bindings->GetBinding(i); IsOpenBinding(b) && !b->GetCurrLine()) unbound = true;
    if (unbound) AttachDishToLines(bindings, seat, receipt);
  }
  // With nothing left to pay, a priced binding the base line holds unpaid moves to
  // another line that may take its dish, or to a zero payment line; lines left
  // empty go.
  if (currency || !FBaseCurrency) return;
  TCheckCurrLine* base = receipt->FindCurrLine(FBaseCurrency, tPrintCheckItem::CheckCalcText());
  if (!base || receipt->GetToPaySum() != 0) return;
  TCheckCurrLine* zero = nullptr;
  for (int32_t i = base->GetBindingCount() - 1; i >= 0; --i) {
    tPayBinding* b = BindingOf(base, i);
    if (!b || !IsOpenBinding(b) || b->GetPriceSum() == 0 || b->GetPaySum() != 0) continue;
    TCheckCurrLine* target = nullptr;
    for (TCheckCurrLine* line : LoopLines(receipt))
      if (line != base && line != zero && CanLineBindDish(line, b->GetDish()->GetPayBindings(), false)) {
        target = line;
        break;
      }
    if (!target) {
      if (!zero) zero = ZeroPayLine(receipt);
      target = zero;
    }
    BindToCurrLine(b, target, false, this);
    CalcBindingTaxes(b, !FOption223);
  }
  for (TCheckCurrLine* line : {zero, base})
    if (line && line->GetBindingCount() == 0 && line->GetPayLines()->GetCount() == 0 && line->GetBasicSum() == 0)
      receipt->GetCurrLines()->Remove(line);
}

TCheckCurrLine* TCalculator::ZeroPayLine(tPrintCheckItem* receipt) {
  TCurrency* currency = nullptr;
  if (const int64_t ident = FCashState ? FCashState->GetParamValue(kParamZeroPayCurrency) : 0; ident != 0)
    // A parameter naming a currency the catalogue no longer holds falls back
    // to the national currency rather than failing the calculation.
    currency = dynamic_cast<TCurrency*>(FindReferentItem(52, int32_t(ident), false));
  if (!currency && FOrder) currency = FOrder->GetNationalCurrency();
  if (!currency) currency = FBaseCurrency;
  return receipt->GetOrAddCurrLine(currency, TranslateText("Zero pays"), true);
}

void TCalculator::AttachDishToLines(tPayBindings* bindings, uint8_t seat, tPrintCheckItem* receipt) {
  std::vector<TCheckCurrLine*> lines = LoopLines(receipt);
  // Proportional binding spreads the dish over every line.
  if (FBindingMode == 1 && lines.size() > 1) {
    SpreadDishOverLines(bindings, seat, receipt);
    return;
  }
  // Otherwise the base currency's line takes it, or the first line that may.
  TCheckCurrLine* target = nullptr;
  for (TCheckCurrLine* line : lines)
    if (line->GetCurrency() == FBaseCurrency) {
      target = line;
      break;
    }
  for (int32_t pass = 0; pass < 2 && !target; ++pass)
    for (TCheckCurrLine* line : lines) {
      TCurrency* c = line->GetCurrency();
      if (!CanLineBindDish(line, bindings, false) || (pass == 0 && c && c->GetFlag(cfReserveFiscal))) continue;
      target = line;
      break;
    }
  if (!target) target = receipt->GetOrAddCurrLine(FBaseCurrency, tPrintCheckItem::CheckCalcText(), true);
  // The dish has a binding for the seat.
  EnsureSeatBinding(bindings, seat);
  // Each open binding of the seat that has no line yet goes to the target line.
  for (int32_t i = 0; i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!IsOpenBinding(b) || b->GetCurrLine() || (seat != 0 && b->GetSeat() != seat)) continue;
    BindToCurrLine(b, target, false, this);
    CalcBindingTaxes(b, !FOption223);
    i = -1;  // a merge may have taken a binding out of the list
  }
}

void TCalculator::EnsureSeatBinding(tPayBindings* bindings, uint8_t seat) {
  TDish* dish = bindings->GetDish();
  int32_t live = 0;
  tPayBinding* single = nullptr;
  for (int32_t i = 0; i < bindings->GetCount(); ++i)
    if (tPayBinding* b = bindings->GetBinding(i); IsOpenBinding(b) || (b && b->IsClosedBinding())) {
      if (seat == 0 || b->GetSeat() == seat || b->GetSeat() == 0) {
        ++live;
        single = b;
      }
    }
  if (live == 1 && single->GetSeat() == 0 && seat != 0 && !single->GetCurrLine()) single->SetSeat(seat);
  if (live > 0) return;
  tPayBinding* made = NewBinding(bindings, seat);
  made->SetDish(dish);
  made->Quantity = dish->GetQuantity();
}

void TCalculator::SpreadDishOverLines(tPayBindings* bindings, uint8_t seat, tPrintCheckItem* receipt) {
  std::vector<TCheckCurrLine*> lines;
  for (TCheckCurrLine* line : LoopLines(receipt))
    if (CanLineBindDish(line, bindings, false)) lines.push_back(line);
  if (lines.empty()) lines.push_back(receipt->GetOrAddCurrLine(FBaseCurrency, tPrintCheckItem::CheckCalcText(), true));
  EnsureSeatBinding(bindings, seat);
  std::vector<tPayBinding*> unbound;
  for (int32_t i = 0; i < bindings->GetCount(); ++i)
    if (tPayBinding* b = bindings->GetBinding(i); IsOpenBinding(b) && !b->GetCurrLine() && (seat == 0 || b->GetSeat() == seat))
      unbound.push_back(b);
  for (tPayBinding* b : unbound) {
    for (size_t k = lines.size() - 1; k >= 1; --k) {
      tPayBinding* share = NewBinding(bindings, b->GetSeat());
      share->SetDish(b->GetDish());
      const int64_t quantity = b->Quantity.value / int64_t(k + 1);
      share->Quantity = TQuantity(quantity);
      b->Quantity = TQuantity(b->Quantity.value - quantity);
      BindToCurrLine(share, lines[k], false, this);
      CalcBindingTaxes(share, !FOption223);
    }
    BindToCurrLine(b, lines.front(), false, this);
    CalcBindingTaxes(b, !FOption223);
  }
}

void TCalculator::ApplyRoundingRemainders(tPrintCheckItem* receipt) {
  std::vector<TCheckCurrLine*> lines = LoopLines(receipt);
  TCurrency* national = FOrder ? FOrder->GetNationalCurrency() : nullptr;
  // The rests the lines did not bind, markups and discounts apart.
  std::vector<std::pair<TCheckCurrLine*, int64_t>> remainders;
  int64_t plus = 0, minus = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    TCheckCurrLine* line = lines[i];
    if (line->GetPayLines()->GetCount() > 0 || !line->Unlimited) RecalcCurrLineBasicSum(line);
    const int64_t unbound = line->GetUnbindedSum().value;
    if (unbound == 0 || line->Unlimited) continue;
    if (!IsRoundingRemainder(receipt, line->GetCurrency(), i + 1 == lines.size(), national, receipt->BasicRate,
                             line->DBKurs, TMoney(unbound)))
      continue;
    remainders.push_back({line, unbound});
    (unbound > 0 ? plus : minus) += unbound;
  }
  // A rounding line of the order absorbs its kind of rest where it can.
  if (plus != 0 || minus != 0) Log("ApplyRoundingRemainders: plus %d, minus %d", {plus, minus});
  std::vector<TCheckCurrLine*> absorbed;
  for (const bool markup : {true, false}) {
    if ((markup ? plus : minus) == 0) continue;
    std::vector<std::pair<TCheckCurrLine*, int64_t>> listed;
    for (auto [line, unbound] : remainders)
      if ((unbound > 0) == markup) listed.push_back({line, unbound});
    if (TDiscountItem* charge = RoundingChargeLine(receipt, markup))
      for (TCheckCurrLine* line : SpreadRoundingCharge(charge, listed)) absorbed.push_back(line);
  }
  // A rest the rounding line did not take comes off the line's payment
  // or stays as its disbalance; one it took is not taken a second time.
  for (auto [line, unbound] : remainders) {
    if (std::find(absorbed.begin(), absorbed.end(), line) != absorbed.end()) continue;
    TPayLine* pay = nullptr;
    for (TPayLineItems* pays : {line->GetPayLines(), receipt->GetPayLines()})
      for (int32_t i = 0; i < pays->GetCount() && !pay; ++i)
        if (TPayLine* p = pays->GetPayLine(i); p && (pays == line->GetPayLines() || p->GetCurrLine() == line) &&
                                                !p->GetIsChange())
          pay = p;
    if (pay) {
      pay->SetBasicSum(TMoney(pay->GetBasicSum().value - unbound));
      if (national == FBaseCurrency && receipt->BasicRate == 10000)
        pay->NationalSum = TMoney(pay->NationalSum.value - unbound);
      line->SetBasicSum(TMoney(line->GetBasicSum().value - unbound));
      continue;
    }
    TCurrency* c = line->GetCurrency();
    if (c && c->GetFlag(cfRestrictChangeOnThisInPay) && line->HasTipCharge()) continue;
    line->Disballance = TMoney(unbound);
    TMoney nothing(0);
    TDiscountItem* remembered = nullptr;
    TryCorrectDisballance(FSessions, line, this, nothing, remembered, line->IndexInReceipt());
  }
}

TDiscountItem* TCalculator::RoundingChargeLine(tPrintCheckItem* receipt, bool markup) {
  const int64_t ident =
      FCashState ? FCashState->GetParamValue(markup ? kParamRoundingMarkup : kParamRoundingDiscount) : 0;
  auto* discount = ident > 0 ? dynamic_cast<TDiscount*>(FindReferentItem(kRefDiscounts, int32_t(ident), false)) : nullptr;
  if (!discount) return nullptr;
  // A charge through a menu item would need its dish bound on the receipt:
  // the rounding rest goes onto the dishes' own bindings only.
  if (int32_t(discount->GetChargeMenuItem()) != 0) {
    Log("ApplyRoundingRemainders: discount %s has a charge menu item, the rest stays with its line", {NameCode(discount)});
    return nullptr;
  }
  // The line an earlier calculation made is taken again.
  for (int32_t i = 0; i < FWorkList.Count(); ++i) {
    TDiscountItem* line = FWorkList.Item(i)->GetLine();
    if (line && line->GetDiscount() == discount && line->ChargeSource == chsRoundCurr && line->Seat == receipt->Seat &&
        line->IsActive())
      return line;
  }
  if (const int32_t refusal = TAddDisc::CheckAdd(FSessions, FCashState, chsRoundCurr, nullptr, receipt->Seat, 0, discount);
      refusal != adAllowed) {
    Log("ApplyRoundingRemainders: discount %s may not be added (%d)", {NameCode(discount), refusal});
    return nullptr;
  }
  return TAddDisc::AddDiscount(discount, FSessions, this, receipt->Seat, nullptr, chsRoundCurr, FCashState);
}

std::vector<TCheckCurrLine*> TCalculator::SpreadRoundingCharge(
    TDiscountItem* charge, const std::vector<std::pair<TCheckCurrLine*, int64_t>>& lines) {
  std::vector<TCheckCurrLine*> taken;
  int64_t total = 0;
  for (auto [line, amount] : lines) {
    // The bindings whose dish stays within its fiscal prices with the whole
    // rest on it; each line's rest goes onto its own bindings, so that every
    // line ends bound to exactly its amount.
    std::vector<tPayBinding*> collected;
    int64_t base = 0;
    for (int32_t i = 0; i < line->GetBindingCount(); ++i) {
      tPayBinding* b = BindingOf(line, i);
      TDish* dish = b ? b->GetDish() : nullptr;
      if (!dish || !IsOpenBinding(b) || b->GetPaySum() <= 0) continue;
      const int64_t pay = b->GetPaySum().value;
      int64_t room = 0;
      if (amount > 0)
        room = dish->FiscalMaxPrice > 0 ? MulMoneyByQuantity(rrMath, dish->FiscalMaxPrice, b->Quantity).value - pay
                                        : amount;
      else
        room = pay - MulMoneyByQuantity(rrMath, dish->FiscalMinPrice, b->Quantity).value;
      if (room < std::llabs(amount)) continue;
      collected.push_back(b);
      base += pay;
    }
    if (collected.empty() || base <= 0) {
      Log("SpreadRoundingCharge: no binding of %s can take %d", {LoopCurrencyText(line), amount});
      continue;
    }
    int64_t rest = amount;
    for (tPayBinding* b : collected) {
      const int64_t pay = b->GetPaySum().value;
      const int64_t share =
          std::max(MoneyByMoneyRatio(rrMath, TMoney(rest), TMoney(pay), TMoney(base)).value, -pay);
      rest -= share;
      base -= pay;
      if (share == 0) continue;
      TDiscPartItem* part = b->GetDiscParts()->FindByDiscount(charge);
      if (!part) {
        part = AddDiscPart(b, charge);
        part->DiscountQnt = b->Quantity;
      }
      part->Sum = TMoney(part->Sum.value + share);
      part->CalcSum = part->Sum;
      UpdatePaySum(b);
    }
    total += amount - rest;
    if (rest == 0) taken.push_back(line);
  }
  charge->SrcAmount = TMoney(total);
  charge->CalcAmount = TMoney(total);
  charge->ValueChanged = true;
  charge->SetModified(true);
  if (LogOn()) Log("SpreadRoundingCharge: %s takes %d", {charge->GetName(), total});
  return taken;
}

// ---- per pass ---------------------------------------------------------------------------------------

void TCalculator::DistributeBonus(TOrderSessions* sessions, bool bySeats) {
  BonusTotal = TMoney(FCashState ? FCashState->GetParamValue(kParamBonusAmount) : 0);
  if (BonusTotal <= 0) return;
  if (FBaseCurrency) BonusTotal = RoundMoneySigned(FBaseCurrency->FRoundRule, rrAllUp, BonusTotal);
  const std::vector<TDish*> dishes = VisibleDishes(sessions);
  auto baseOf = [](tPayBinding* b) { return b->GetPriceSum().value + b->GetDistrDiscounts().value; };
  for (int32_t seat = bySeats ? 1 : 0; seat <= (bySeats ? 255 : 0); ++seat) {
    int64_t seatBase = 0;
    std::vector<tPayBinding*> parts;
    for (TDish* dish : dishes) {
      tPayBindings* bindings = dish->GetPayBindings();
      for (int32_t i = 0; i < bindings->GetCount(); ++i) {
        tPayBinding* b = bindings->GetBinding(i);
        if (!IsOpenBinding(b) || (bySeats && b->GetSeat() != seat)) continue;
        parts.push_back(b);
        seatBase += baseOf(b);
      }
    }
    if (parts.empty()) continue;
    int64_t bonus = BonusTotal.value;
    for (tPayBinding* b : parts) {
      const int64_t base = baseOf(b);
      const int64_t share = MoneyByMoneyRatio(rrMath, TMoney(bonus), TMoney(base), TMoney(seatBase)).value;
      b->BonusBase = TMoney(base);
      b->BonusSum = TMoney(share);
      bonus -= share;
      seatBase -= base;
    }
  }
}

void TCalculator::RecalcPayAsDiscounts(TOrder* order, TOrderSessions* sessions, bool bySeats) {
  if (!sessions) return;
  std::vector<TDiscountSumInfo*> paysAsDiscount;
  for (const bool fixed : {true, false})
    for (int32_t i = 0; i < FWorkList.Count(); ++i) {
      TDiscountSumInfo* info = FWorkList.Item(i);
      TDiscountItem* line = info->GetLine();
      if (line && line->ChargeSource == chsPayAsDiscount && info->Fixed == fixed) paysAsDiscount.push_back(info);
    }
  if (paysAsDiscount.empty()) return;
  // A line added since the sums were computed gets its sums; every line's
  // total follows its parts as the passes have moved them.
  for (TDiscountSumInfo* info : paysAsDiscount) {
    CalcDiscountSum(info);
    WriteBack(info);
  }
  std::vector<uint8_t> seats;
  if (bySeats) {
    TVisit* visit = order ? order->GetVisit() : nullptr;
    const int32_t guests = visit ? std::clamp(visit->GetStartGuestCnt(), 0, 255) : 0;
    for (int32_t seat = 1; seat <= guests; ++seat)
      if (!sessions->GetSeatsClosed()->Contains(seat)) seats.push_back(uint8_t(seat));
  } else {
    seats.push_back(0);
  }
  bool reduced = false;
  for (TDish* dish : VisibleDishes(sessions))
    for (uint8_t seat : seats) reduced = ReduceDishDiscounts(dish, seat) || reduced;
  // What the dishes gave back leaves the lines' totals too.
  if (reduced)
    for (TDiscountSumInfo* info : paysAsDiscount) WriteBack(info);
}

void TCalculator::ReducePartAmounts(tDiscParts* parts, int64_t& excess) {
  for (int32_t i = parts ? parts->GetCount() - 1 : -1; i >= 0 && excess > 0; --i) {
    TDiscPartItem* part = parts->GetPart(i);
    if (!part || part->Sum >= 0) continue;
    // Only what a payment kept off the fiscal receipt holds as a discount
    // is given back; the discounts proper keep their shares.
    const TDiscountSumInfo* info = FWorkList.FindByIdent(part->DiscLineUNI);
    if (!info || info->GetKind() != 2) continue;
    const int64_t room = -part->Sum.value;
    if (room >= excess) {
      part->Sum = TMoney(part->Sum.value + excess);
      excess = 0;
    } else {
      part->Sum = TMoney(0);
      excess -= room;
    }
    part->CalcSum = part->Sum;
  }
  excess = 0;
}

bool TCalculator::ReduceDishDiscounts(TDish* dish, uint8_t seat) {
  tPayBindings* bindings = dish ? dish->GetPayBindings() : nullptr;
  if (!bindings) return false;
  // What the binding's parts give back of excess.
  auto giveBack = [this](tPayBinding* b, int64_t excess) {
    const int64_t before = b->GetDistrDiscounts().value;
    ReducePartAmounts(b->GetDiscParts(), excess);
    UpdatePaySum(b);
    return b->GetDistrDiscounts().value - before;
  };
  int64_t given = 0;
  std::vector<tPayBinding*> live;
  for (int32_t i = 0; i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!IsOpenBinding(b) || (seat != 0 && b->GetSeat() != seat)) continue;
    live.push_back(b);
    if (const int64_t excess = -(b->GetPriceSum().value + b->GetDistrDiscounts().value); excess > 0)
      given += giveBack(b, excess);
  }
  // The dish's discounts on the seat together take no more than its
  // discount limit there: a binding whose own discounts outweigh it, with
  // nothing of its own to give back, leaves its excess to the dish, shared
  // by price.
  TBindingDiscountLimits limits;
  DishDiscountLimits(dish, limits);
  int64_t prices = 0, excess = 0;
  for (tPayBinding* b : live) {
    prices += b->GetPriceSum().value;
    excess -= limits[b] + b->GetDistrDiscounts().value;
  }
  if (excess <= 0 || prices <= 0) return given != 0;
  int64_t left = excess;
  for (size_t i = 0; i < live.size(); ++i) {
    const int64_t price = live[i]->GetPriceSum().value;
    const int64_t share =
        i + 1 == live.size() ? excess : MoneyByMoneyRatio(rrMath, TMoney(excess), TMoney(price), TMoney(prices)).value;
    excess -= share;
    prices -= price;
    if (share > 0) {
      const int64_t back = giveBack(live[i], share);
      given += back;
      left -= back;
    }
  }
  // A share a binding had nothing to give back for is not lost: the
  // bindings that still hold such parts take it, the last first.
  for (size_t i = live.size(); i-- > 0 && left > 0;) {
    const int64_t back = giveBack(live[i], left);
    given += back;
    left -= back;
  }
  return given != 0;
}

void TCalculator::LimitDishDiscounts(TOrderSessions* sessions, TBindingDiscountLimits& limits) {
  if (!sessions) return;
  for (TDish* dish : VisibleDishes(sessions)) DishDiscountLimits(dish, limits);
}

void TCalculator::DishDiscountLimits(TDish* dish, TBindingDiscountLimits& limits) {
  tPayBindings* bindings = dish ? dish->GetPayBindings() : nullptr;
  if (!bindings) return;
  // The dish may be discounted down to its lowest allowed sum (a lower
  // price limit of its menu item, or its fiscal minimum), and never below
  // nothing.
  const int64_t listSum = dish->PRListSum.value;
  int64_t limit = std::min(listSum - dish->MinSum(TMoney(0)).value, listSum);
  std::vector<tPayBinding*> live;
  int64_t prices = 0;
  for (int32_t i = 0; i < bindings->GetCount(); ++i)
    if (tPayBinding* b = bindings->GetBinding(i); b && !b->IsInState(disDeleted)) {
      live.push_back(b);
      prices += b->GetPriceSum().value;
    }
  for (tPayBinding* b : live) {
    const int64_t price = b->GetPriceSum().value;
    const int64_t share = prices == 0 ? 0 : MoneyByMoneyRatio(rrMath, TMoney(limit), TMoney(price), TMoney(prices)).value;
    limits[b] = std::max<int64_t>(share, 0);
    limit -= share;
    prices -= price;
  }
}

}  // namespace qv
