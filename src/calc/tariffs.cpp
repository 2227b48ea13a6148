// Splitting and pricing of the running time tariffs of an order.
#include "calc/tariffs.h"
#include "base/object/cachedcast.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "base/object/textutils.h"
#include "base/text/datefmt.h"
#include "base/text/qvutils.h"
#include "calc/bindmerge.h"
#include "calc/calculator.h"
#include "catalogue/halls.h"
#include "catalogue/menuitems.h"
#include "catalogue/periods.h"
#include "catalogue/restaurants.h"
#include "orders/cashstate.h"
#include "orders/order.h"
#include "orders/portions.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// An unset time (zero) becomes 0 ms, which is what lets SplitDish test a missing time limit with
// limit != 0.
int64_t Ms(TDateTime value) { return double(value) == 0 ? 0 : DateTimeToMs(value); }
TDateTime AtMs(int64_t ms) { return MsToDateTime(ms); }

// One time window of a detail: from-to in ms, and its text for the order
// of equal priorities.
struct TTariffWindow {
  // Half-open range: cutting a window ends one piece at a and starts the next at b, so
  // neighbouring pieces touch without overlapping.
  int64_t From = 0, To = 0;
  TTariffDetail* Detail = nullptr;
  std::string Text() const {
    char text[48];
    std::snprintf(text, sizeof text, "%lld;%lld", static_cast<long long>(From), static_cast<long long>(To));
    return text;
  }
};

// Higher priority comes first. Ties compare the "from;to" text, not the numbers, so the order is
// by earlier start and then earlier end only while the values have equally many digits.
bool WindowBefore(const TTariffWindow& x, const TTariffWindow& y) {
  if (x.Detail->FPriority != y.Detail->FPriority) return x.Detail->FPriority > y.Detail->FPriority;
  return CompareText(x.Text(), y.Text()) < 0;
}

// The part's price-list sum from its price and times.
void Reprice(TRatedDish* part) {
  part->NeedsRecalc = true;
  part->CalcPriceListSum(false);
}

// Stretches (or shrinks) the part's charged time so its sum becomes target.
// A line's sum is capped at the tariff's maximum and its time is counted in
// whole minutes, so the first scaling may miss: a few more passes close in.
void ScaleCalcEnd(TRatedDish* part, TMoney target) {
  // Assumes the sum grows in proportion to the time: 60 minutes costing 300 with a target of 200
  // become 40 minutes. A zero sum ends the loop, because it would be the divisor. Three passes may
  // still miss the target, so callers put the remainder into Disballance.
  for (int pass = 0; pass < 3 && part->PRListSum.value != 0 && part->PRListSum != target; ++pass) {
    const int64_t from = Ms(part->StartTime);
    const int64_t span = Ms(part->CalcEndTime) - from;
    part->CalcEndTime = AtMs(from + int64_t(double(span) * double(target.value) / double(part->PRListSum.value)));
    Reprice(part);
  }
}

}  // namespace

// One step back along the SrcParentUNI chain of dishes; null ends the walk. The walks over it keep
// a set of visited dishes, so a circular chain cannot loop forever.
TRatedDish* TTariffSplitter::PreviousDish(TRatedDish* dish) {
  if (!dish || dish->SrcParentUNI == 0) return nullptr;
  return CachedCast<TRatedDish*>(FSessions->FindByUNI(dish->SrcParentUNI));
}

// Adds up the pauses of the dish and its predecessors that start inside from..to, each clipped at
// to. At the root of the chain, a first dish shorter than the tariff's minimum time uses up pause
// time first: with a minimum of 30 minutes, a first dish of 20 and pauses of 15, the result is 15
// - 10 = 5. It never drops below zero there.
int64_t TTariffSplitter::GetPauseTime(TQV7MenuItem* tariff, TRatedDish* dish, int64_t from, int64_t to) {
  int64_t total = 0;
  std::set<TRatedDish*> seen;
  for (TRatedDish* p = dish; p && seen.insert(p).second; p = PreviousDish(p)) {
    const int64_t pStart = Ms(p->StartTime);
    if (p->RateFlags.Contains(rfPauseDetail) && pStart >= from && pStart <= to)
      total += std::min(Ms(p->EndTime), to) - pStart;
    if (p->SrcParentUNI == 0) {
      const int64_t minimum = int64_t(tariff->GetMinimumTarifTime());
      if (minimum > 0) {
        const int64_t owed = minimum - (Ms(p->EndTime) - pStart);
        if (owed > 0) total = std::max<int64_t>(0, total - owed);
      }
      break;
    }
  }
  return total;
}

// A restriction of 0 fits anything, and all restrictions must fit together. The dish's own COT
// takes precedence over the order's.
bool TTariffSplitter::DetailApplies(TTariffDetail* d, TRatedDish* dish) {
  TOrder* order = FSessions->GetOrder();
  TVisit* visit = order ? order->GetVisit() : nullptr;
  const int32_t cot = dish->COT != 0 ? dish->COT : order ? order->GetCOT() : 0;
  auto fits = [](int32_t restriction, int32_t value) { return restriction == 0 || restriction == value; };
  if (!fits(int32_t(d->FTariffDetailCOT), cot)) return false;
  if (!fits(int32_t(d->FTariffDetailUOT), order ? order->UOT : 0)) return false;
  if (!fits(d->FTariffDetailTable, order ? order->TableID : 0)) return false;
  if (!fits(d->FTariffDetailGuestType, visit ? visit->GuestType : 0)) return false;
  if (!fits(d->FTariffDetailPlovisDefaulter, order ? order->Defaulter : 0)) return false;
  if (!fits(d->FTariffDetailTarifficType, dish->TariffTypeID)) return false;
  // The upper bound switches the guest check on, so a lower bound alone has no effect. Both ends
  // are inclusive: 2 to 4 accepts 2, 3 and 4 guests.
  if (d->GetTariffDetailToGuest() != 0) {
    const int32_t guests = visit ? visit->GetStartGuestCnt() : 0;
    if (guests < d->GetTariffDetailFromGuest() || guests > d->GetTariffDetailToGuest()) return false;
  }
  return true;
}

// Reuses a part of the previous calculation when one is left, taking it out of its session's lines
// first, and creates one otherwise. Either way the part is outside the session on return;
// SplitDish attaches it later or DropPart disposes of it.
TRatedDish* TTariffSplitter::MakePart(TRatedDish* dish) {
  int32_t uni = 0, tariffSifr = 0;
  TRatedDish* part = nullptr;
  if (!FOldParts.empty()) {
    part = FOldParts.back();
    FOldParts.pop_back();
    if (TOrderSessionBase* session = part->GetSessionObj())
      if (auto* owner = CachedCast<TOrderSession*>(session)) owner->GetLines()->Extract(part);
    uni = part->GetUNI();
    tariffSifr = part->TariffSifr;
  } else {
    part = new TRatedDish;
    // Each part is stored under its own tariff number within the order.
    tariffSifr = ++FNextTariffSifr;
  }
  // Assign comes first because it copies the dish's data over the part; the part's own identity is
  // put back afterwards. A UNI of 0 marks a new part, which gets its number once it is in the
  // session.
  part->Assign(dish);
  part->SetUNI(uni);
  part->NewGuid();
  part->TariffSifr = tariffSifr;
  part->ParentUNI = dish->GetUNI();
  return part;
}

// Collects the time windows of every applicable detail, then repeatedly takes the first by
// priority and cuts its time out of the others. With 10-20 at low priority and 12-14 at high
// priority, 12-14 is taken first and leaves 10-12 and 14-20. Results are appended to Parts in the
// order taken, not in time order. Linked tariffs are handled by recursion into the same Parts.
void TTariffSplitter::SplitTariff(TRatedDish* dish, TQV7MenuItem* tariff, int64_t start, int64_t end) {
  if (!tariff || FStop) return;
  TOrder* order = FSessions->GetOrder();
  auto* details = CachedCast<TTariffDetails*>(FindReferenceByNumber(kRefTariffDetails));
  if (!details) return;
  const int64_t maxTime = int64_t(tariff->GetMaximumTarifTime());
  std::vector<TTariffWindow> windows;
  for (TTariffDetail* d : details->DetailsOf(tariff->GetIdent())) {
    if (!d->IsActive() || (FState && !FState->CanUseItem(d, false, true)) || !DetailApplies(d, dish)) continue;
    const int64_t own = int64_t(d->FTariffDetailMaxDuration);
    // The detail's time allowance is the smaller of its own maximum and the tariff's, where 0
    // means no maximum: own 60 and tariff 45 give 45, own 0 and tariff 45 give 45. If both are 0,
    // the stored 0 is not applied as a limit below.
    FRemaining[d] = own == 0 ? maxTime : maxTime != 0 ? std::min(own, maxTime) : own;
    const int32_t period = int32_t(d->FTariffDetailPeriod);
    // The range is walked in slices of at most a day, so a period is evaluated for each day: 30
    // hours give slices of 24 and 6 hours.
    for (int64_t day = start; day < end; day += kMsPerDay) {
      const int64_t dayEnd = std::min(day + kMsPerDay, end);
      if (period == 0) {
        windows.push_back({day, dayEnd, d});
        continue;
      }
      std::vector<TPeriodInterval> intervals;
      GetPeriodActiveIntervals(period, double(AtMs(day)), double(AtMs(dayEnd)), intervals);
      for (const TPeriodInterval& i : intervals) {
        int64_t from = DateTimeToMs(TDateTime(i.From)), to = DateTimeToMs(TDateTime(i.To));
        // An end before its start means the interval runs past midnight. Windows may therefore
        // reach outside start..end and are clamped when taken.
        if (to < from) to += kMsPerDay;
        windows.push_back({from, to, d});
      }
    }
  }
  // Sorted only once: the cutting below rebuilds the list in the same order, so the front window
  // always has the highest priority left.
  std::stable_sort(windows.begin(), windows.end(), WindowBefore);

  TRatedDish* previous = PreviousDish(dish);
  const int64_t ownStart = Ms(dish->TariffStartTime);
  const int64_t ignored = int64_t(tariff->GetIgnoredTarifTime());
  while (!windows.empty()) {
    TTariffWindow w = windows.front();
    windows.erase(windows.begin());
    TTariffDetail* d = w.Detail;
    int64_t a = w.From, b = w.To;
    const int64_t detailMax = int64_t(d->FTariffDetailMaxDuration);
    if (detailMax > 0 || maxTime != 0) {
      // Pauses inside the window extend the allowance. With 60 minutes remaining, a 10 minute
      // pause and a 120 minute window, the window ends after 70 minutes and nothing remains. Time
      // beyond the shortened end stays available to other windows. With nothing left, b equals a
      // and the window yields no part.
      const int64_t r = FRemaining[d] + GetPauseTime(tariff, dish, a, b);
      if (a + r < b) b = a + r;
      FRemaining[d] = r - (b - a);
    }
    // A dish continuing a chain charges only the time after the previous
    // dish of the chain stopped.
    bool skip = false;
    // Linked details are passed over here because the recursive call makes the same check for the
    // linked tariff's own details.
    if (previous && int32_t(d->GetLinkedTariffId()) == 0) {
      const int64_t t = previous->RateFlags.Contains(rfDeviceChange)
                            ? Ms(previous->TariffEndTime)
                            : std::max(ownStart, Ms(previous->CalcEndTime));
      // Once the chain has lasted the ignored time, the window loses what lies before t: with t at
      // 10:40, a window 10:00-12:00 becomes 10:40-12:00, and one ending by 10:40 is skipped. Below
      // the ignored time, the window keeps its full length.
      if (t - start >= ignored) {
        if (b < t) skip = true;
        else if (a <= t) {
          a = t;
          skip = t == b;
        }
      }
    }
    a = std::max(a, start);
    b = std::min(b, end);
    if (!skip && a < b) {
      if (const int32_t linked = int32_t(d->GetLinkedTariffId()); linked != 0) {
        // The linked tariff prices just this stretch, under its own details and limits.
        SplitTariff(dish, CachedCast<TQV7MenuItem*>(FindReferentItem(kRefMenuItems, linked, false)), a, b);
      } else {
        const bool oneTime = tariff->GetRateType() == rtOneTime;
        TRatedDish* part = nullptr;
        // The dish itself serves as the part for the stretch at its own start, or for a one-time
        // tariff, and at most once. Further stretches get separate parts that point to it through
        // ParentUNI.
        if (dish->ParentUNI == 0 && (a <= ownStart || oneTime) &&
            std::find(Parts.begin(), Parts.end(), dish) == Parts.end())
          part = dish;
        else
          part = MakePart(dish);
        part->Sifr = tariff->GetIdent();
        part->TarifDetailID = d->GetIdent();
        part->Defaulter = order ? order->Defaulter : 0;
        // Corrections from the previous calculation must not carry over, since SplitDish adds to
        // this field.
        part->Disballance = TMoney(0);
        part->SetPrice(d->FPrice);
        part->StartTime = AtMs(a);
        part->CalcEndTime = part->EndTime = AtMs(b);
        Parts.push_back(part);
        // A one-time tariff is charged once: the part covers the time up to the end, while
        // CalcEndTime keeps the charged window. FStop also ends the calling levels of a linked
        // tariff.
        if (oneTime) {
          part->EndTime = AtMs(end);
          FStop = true;
          return;
        }
      }
      if (FStop) return;
    }
    // The window taken is cut out of every other window.
    std::vector<TTariffWindow> rest;
    rest.reserve(windows.size() + 1);
    for (TTariffWindow e : windows) {
      // A skipped window is cut out as well, so a lower priority cannot charge time the chain has
      // already passed. A window reaching over both sides is split in two; otherwise only the
      // overlapping end is trimmed.
      if (a < b && e.From < b && e.To > a) {
        if (e.From < a && e.To > b) {
          rest.push_back({e.From, a, e.Detail});
          e.From = b;
        } else if (e.From < a) {
          e.To = a;
        } else {
          e.From = b;
        }
      }
      if (e.From < e.To) rest.push_back(e);
    }
    windows.swap(rest);
    if (detailMax > 0 && FRemaining[d] <= 0)
      windows.erase(std::remove_if(windows.begin(), windows.end(),
                                   [d](const TTariffWindow& e) { return e.Detail == d; }),
                    windows.end());
  }
}

// Removes the part from FOldParts first, so no dangling pointer stays there; a loop over that list
// must therefore walk a copy. A part held by the session is deleted through it, a detached one
// directly.
void TTariffSplitter::DropPart(TRatedDish* part) {
  FOldParts.erase(std::remove(FOldParts.begin(), FOldParts.end(), part), FOldParts.end());
  if (part->GetSessionObj() && FSessions->FindByUNI(part->GetUNI()) == part) FSessions->DeleteSessionLine(part);
  else delete part;
}

// Works in stages that depend on their order: fix the charged range, split it into parts, price
// them in time order under the maximum amount, then apply the money limit, the minimum amount and
// the rounding to the last part. A dish whose table has no tariff is left unchanged.
void TTariffSplitter::SplitDish(TRatedDish* dish, int64_t now) {
  auto* table = CachedCast<Tqv7Table*>(FindReferentItem(kRefTables, dish->DeviceID, false));
  auto* tariff = table ? CachedCast<TQV7MenuItem*>(FindReferentItem(kRefMenuItems, int32_t(table->FTariff), false))
                       : nullptr;
  if (!tariff) return;
  // The start of the chain and the time limit counted from it
  int64_t start = Ms(RoundToMinute(dish->TariffStartTime));
  int64_t limit = Ms(dish->TimeLimit);
  if (dish->SrcParentUNI != 0) {
    TRatedDish* first = dish;
    std::set<TRatedDish*> seen{dish};
    for (TRatedDish* p = PreviousDish(dish); p && seen.insert(p).second; p = PreviousDish(p)) first = p;
    if (first != dish) {
      start = Ms(first->TariffStartTime);
      // The limit counts from this dish's start, but the range begins at the chain's: a limit of
      // 60 minutes on a dish started 30 minutes into the chain becomes 90.
      if (limit != 0) limit += Ms(dish->TariffStartTime) - start;
    }
  }
  // The end: stopped, now, or the limit where it shuts the device down
  int64_t end = double(dish->TariffEndTime) != 0 ? Ms(dish->TariffEndTime) : now;
  // Otherwise the limit does not stop the charging, and time beyond it still counts.
  if (limit != 0 && start + limit < end &&
      (table->GetShutDownOnLimitExceeded() || dish->RateFlags.Contains(rfFrozen)))
    end = start + limit;
  // Ignored, maximum, minimum and rounded durations
  const int64_t d = end - start;
  int64_t calcEnd = end;
  const int64_t ignored = int64_t(tariff->GetIgnoredTarifTime());
  // Too short to charge: the empty range gives no windows, so the dish ends up in the branch
  // without parts, where EndTime keeps the real end and CalcEndTime equals the start.
  if (d < ignored) {
    end = start;
  } else {
    const int64_t most = int64_t(tariff->GetMaximumTarifTime()), least = int64_t(tariff->GetMinimumTarifTime());
    if (most > 0 && d > most) end = start + most;
    // From here end is the charged end and calcEnd the end without the minimum: 20 minutes run
    // under a minimum of 30 give start + 30 and start + 20. The maximum shortens both.
    calcEnd = end;
    if (d < least && !dish->RateFlags.Contains(rfWoMinLimits)) end = start + least;
    if (tariff->GetRoundTime() != 0) {
      end = start + RoundTariffTime(tariff, end - start);
      calcEnd = start + RoundTariffTime(tariff, calcEnd - start);
    }
  }
  // The parts
  Parts.clear();
  FRemaining.clear();
  FStop = false;
  SplitTariff(dish, tariff, start, end);
  // SplitTariff returns the parts by priority; the maximum amount and the corrections of the last
  // part need them by time.
  std::stable_sort(Parts.begin(), Parts.end(),
                   [](TRatedDish* x, TRatedDish* y) { return double(x->StartTime) < double(y->StartTime); });
  const bool turnedOn = dish->GetTurnedOn();
  if (Parts.empty()) {
    dish->StartTime = dish->TariffStartTime;
    dish->EndTime = AtMs(calcEnd);
    dish->CalcEndTime = AtMs(end);
    Reprice(dish);
    dish->IsCurrTime = turnedOn;
    dish->SetModified(true);
    return;
  }
  // Each part priced; the maximum amount cuts the part that reaches it
  auto* session = CachedCast<TOrderSession*>(dish->GetSessionObj());
  const TMoney most = tariff->GetMaxTarifAmount();
  int64_t sum = 0;
  std::vector<TRatedDish*> kept;
  for (size_t i = 0; i < Parts.size(); ++i) {
    TRatedDish* part = Parts[i];
    // Later parts go once the maximum is reached: with a maximum of 1000 and parts of 600, 500 and
    // 300, the second is scaled down to 400 and the third dropped.
    if (most.value != 0 && sum >= most.value) {
      DropPart(part);
      continue;
    }
    const bool attach = part != dish && FSessions->FindByUNI(part->GetUNI()) != part;
    if (attach && session) {
      part->SetSession(session);
      session->GetLines()->Add(part);
      if (part->GetUNI() == 0) part->AssignNewUNI();
    }
    Reprice(part);
    part->IsCurrTime = turnedOn && i + 1 == Parts.size();
    part->SetModified(true);
    if (part->IsCurrTime) dish->CurrTariffDetailID = part->TarifDetailID;
    if (most.value != 0 && sum + part->PRListSum.value > most.value && part->PRListSum.value != 0) {
      const TMoney rest(most.value - sum);
      ScaleCalcEnd(part, rest);
      part->EndTime = part->CalcEndTime;
      // What whole minutes cannot reach stays off the sum.
      if (part->PRListSum.value > rest.value) {
        // Disballance is positive for an amount taken off the sum and negative for one added.
        part->Disballance = TMoney(part->Disballance.value + part->PRListSum.value - rest.value);
        Reprice(part);
      }
    }
    sum += part->PRListSum.value;
    kept.push_back(part);
  }
  Parts.swap(kept);
  if (Parts.empty()) return;
  TRatedDish* last = Parts.back();
  // A sum within two hundredths of the money limit is the limit; the
  // minimum amount raises the last part
  if (calcEnd >= Ms(last->CalcEndTime) && last->MoneyLimit.value != 0 &&
      std::abs(last->PRListSum.value - last->MoneyLimit.value) < 2) {
    // For a limit of 500 and a last sum of 499, the total grows by 1 and Disballance becomes -1.
    // The sum is set directly, without repricing.
    sum += last->MoneyLimit.value - last->PRListSum.value;
    last->Disballance = TMoney(last->PRListSum.value - last->MoneyLimit.value);
    last->PRListSum = last->MoneyLimit;
  }
  int64_t least = tariff->GetMinTarifAmount().value;
  // The minimum never asks for more than the money limit: a minimum of 500 with a limit of 300
  // counts as 300.
  if (last->MoneyLimit.value != 0 && last->MoneyLimit.value < least) least = last->MoneyLimit.value;
  if (sum < least && sum != 0 && calcEnd - start >= ignored && !last->RateFlags.Contains(rfWoMinLimits) &&
      last->PRListSum.value != 0) {
    // The whole shortfall falls on the last part: with a minimum of 500, a total of 420 and a last
    // part of 120, that part must reach 200.
    const TMoney wanted(least + last->PRListSum.value - sum);
    ScaleCalcEnd(last, wanted);
    last->Disballance = TMoney(last->Disballance.value + last->PRListSum.value - wanted.value);
    Reprice(last);
    // The tariff's total is now the minimum, whatever the parts before.
    sum = least;
  }
  // The total rounded up to the tariff's money step on the last part
  if (turnedOn) last->EndTime = AtMs(calcEnd);
  if (last->PRListSum.value > 0) {
    // The total is rounded, not each part: 1030 with a step of 50 gives 1050, so a last part of
    // 230 should become 250.
    const int64_t delta = RoundMoney(tariff->GetMoneyRoundRule(), rrAllUp, TMoney(sum)).value - sum;
    if (delta != 0) {
      const TMoney expected(last->PRListSum.value + delta);
      ScaleCalcEnd(last, expected);
      if (last->PRListSum != expected) {
        last->Disballance = TMoney(last->Disballance.value + last->PRListSum.value - expected.value);
        Reprice(last);
      }
    }
  }
}

// Gathers the replaceable parts of earlier runs and the dishes to price before changing anything,
// because splitting adds and removes session lines. Parts that no split picked up again are
// deleted at the end.
void TTariffSplitter::CalcTariffs() {
  const int64_t now = Ms(RoundToMinute(TDateTime(platform::Clock().Now())));
  FOldParts.clear();
  std::vector<TRatedDish*> dishes;
  const std::vector<TCheckItem*> lines = OrderLines(FSessions);
  for (TCheckItem* line : lines) {
    auto* rated = CachedCast<TRatedDish*>(line);
    if (!rated) continue;
    // Counted before any line is filtered out, so a new part's number is above that of every rated
    // line in the order.
    FNextTariffSifr = std::max(FNextTariffSifr, rated->TariffSifr);
    if (rated->ParentUNI == 0) continue;
    const TDrawItemState state = rated->GetState();
    if (state == disOpened || (state != disClosed && rated->GetTurnedOn())) {
      auto* owner = CachedCast<TRatedDish*>(FSessions->FindByUNI(rated->ParentUNI));
      // A frozen dish is not split again, so its parts must stay.
      if (!owner || !owner->RateFlags.Contains(rfFrozen)) FOldParts.push_back(rated);
    }
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto* rated = CachedCast<TRatedDish*>(*it);
    if (!rated || !rated->IsActive() || double(rated->TariffStartTime) == 0 ||
        rated->RateFlags.Contains(rfExternalSum))
      continue;
    if (rated->GetState() != disOpened && !rated->GetTurnedOn()) continue;
    dishes.push_back(rated);
  }
  for (TRatedDish* rated : dishes) {
    if (rated->RateFlags.Contains(rfFrozen) || rated->ParentUNI != 0) {
      // An old part about to be replaced is not looked at.
      if (std::find(FOldParts.begin(), FOldParts.end(), rated) != FOldParts.end()) continue;
      // Frozen dishes and kept parts are not repriced; only the mark of the current part is
      // refreshed, and its detail is passed on to the owning dish.
      rated->IsCurrTime = now >= Ms(rated->StartTime) && now <= Ms(rated->EndTime);
      if (rated->IsCurrTime) {
        rated->CurrTariffDetailID = rated->TarifDetailID;
        if (rated->ParentUNI != 0)
          if (auto* owner = CachedCast<TRatedDish*>(FSessions->FindByUNI(rated->ParentUNI)))
            owner->CurrTariffDetailID = rated->TarifDetailID;
      }
      continue;
    }
    SplitDish(rated, now);
  }
  // Old parts no split reused
  for (TRatedDish* part : std::vector<TRatedDish*>(FOldParts)) DropPart(part);
  FOldParts.clear();
}

// The splitter lives for one call, so its part list and numbering are rebuilt from the order's
// lines each time.
void TCalculator::SplitTariffLines(TOrderSessions* sessions, bool) {
  TTariffSplitter splitter(sessions, GetCashState());
  splitter.CalcTariffs();
}

}  // namespace qv
