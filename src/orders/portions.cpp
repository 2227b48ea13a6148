/*
 * Computes quantities, sums and stored rows for three special kinds of dish: portions that carry a
 * weight, dishes charged by time, and purchases stored with negative amounts. The fields of a
 * stored record choose the class when an order is read. For a timed dish, CalcTariffSum turns the
 * start and end times into a source quantity and sums, and CalcConsumators then takes its
 * percentages from the resulting PRListSum, so it has to run second. The tariff part of such a
 * dish lives in a second table, read and written after the dish's own data.
 */
#include "orders/portions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/errors/coded.h"
#include "base/log/probex.h"
#include "base/object/scopeexit.h"
#include "base/text/datefmt.h"
#include "base/text/qvutils.h"
#include "catalogue/menuitems.h"
#include "catalogue/restaurants.h"
#include "catalogue/stations.h"
#include "orders/itemowner.h"
#include "orders/modilimits.h"
#include "orders/order.h"
#include "orders/sessions.h"
#include "orders/storage.h"
#include "orders/tasksetters.h"
#include "platform/clock.h"
#include "platform/taskterminate.h"
#include "refs/model/provider.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr int64_t kMsPerMinute = 60000;
constexpr double kOneSecond = 1.0 / 86400;

double Now() { return platform::Clock().Now(); }

}  // namespace

TClass TDish::ClassForRecord(const std::function<int64_t(const std::string&)>& valueOf) {
  // The order of the tests decides when several fields are set: a record with IsPortion 1 and a
  // non-zero TariffSifr becomes a TPortion.
  if (valueOf("IsPortion") == 1) return TPortion::ClassInfo();
  if (valueOf("IsPurchase") == 1) return TPurchaseDish::ClassInfo();
  if (valueOf("TariffSifr") != 0) return TRatedDish::ClassInfo();
  return TDish::ClassInfo();
}

// ---- TPortion

bool TPortion::GetWeightNeeded() {
  TQV7MenuItem* menu = GetMenuItem();
  const TDrawItemState s = GetState();
  return menu && menu->GetOption(miChangeQntOnce) && ChangeCount == -1 &&
         (s == disOpened || s == disFixed || s == disPrinted);
}

TWeight TPortion::GetPortionWeight() {
  TQV7MenuItem* menu = GetMenuItem();
  return menu ? menu->GetPortionWeight() : TWeight(0);
}

std::string TPortion::GetPortionName() {
  TQV7MenuItem* menu = GetMenuItem();
  return menu ? menu->GetPortionName() : std::string();
}

TMoney TPortion::GetWeightPrice() {
  TQV7MenuItem* menu = GetMenuItem();
  // Weight is the divisor below, so a zero weight must leave here; the price is then reported as
  // 0.
  if (Weight.value == 0 || !menu) return TMoney(0);
  if (menu->GetOption(miUsePortionWeight))
    return MoneyByQuantityRatio(rrMath, GetPrice(), GetQuantity(), TQuantity(Weight.value));
  return GetPrice();
}

void TPortion::UpdateWeight() {
  TQV7MenuItem* menu = GetMenuItem();
  const TWeight old = Weight;
  // The weight is quantity times portion weight only for a per-portion price with a portion weight
  // set; otherwise the quantity itself serves as the weight. The old value is compared at the end
  // so that a recalculation without effect does not mark the dish modified.
  if (menu && menu->GetPortionWeight().value != 0 && menu->GetPriceMode() == pmPerPortion)
    Weight = TWeight(MulQuantity(GetQuantity(), TQuantity(menu->GetPortionWeight().value)).value);
  else
    Weight = TWeight(GetQuantity().value);
  if (Weight != old) SetModified(true);
}

// ---- TRatedDish

int64_t RoundTariffTime(TQV7MenuItem* tariff, int64_t ms) {
  // With a 15-minute step, 22 minutes become 15 under trrMath and trrDown but 30 under trrUp,
  // while 23 minutes become 30 under trrMath as well. The divisions truncate toward zero, so the
  // rules hold for non-negative times; CalcTariffSum passes 0 when the end precedes the start.
  // Without a tariff or a positive step the time comes back unrounded.
  if (!tariff || tariff->GetRoundTime() <= 0) return ms;
  const int64_t step = int64_t(tariff->GetRoundTime()) * kMsPerMinute;
  switch (tariff->GetTariffRoundRule()) {
    case trrMath:
      return (ms + step / 2) / step * step;
    case trrUp:
      return (ms + step - 1) / step * step;
    case trrDown:
      return ms / step * step;
    default:
      return ms;
  }
}

std::string TimeText(double value) { return FormatDateTime("hh:nn", double(RoundToMinute(TDateTime(value)))); }


// DeviceID is looked up both among the tables here and among the task setters in GetTaskSetter; 0
// means no device.
TReferentItem* TRatedDish::GetTable() { return DeviceID ? FindReferentItem(kRefTables, DeviceID, false) : nullptr; }

TMoney TRatedDish::GetTariffPrice() {
  TTariffDetail* detail = GetTariffDetail();
  return detail ? detail->FPrice : TMoney(0);
}

TTariffDetail* TRatedDish::GetTariffDetail() {
  return TarifDetailID ? dynamic_cast<TTariffDetail*>(FindReferentItem(kRefTariffDetails, TarifDetailID, false))
                       : nullptr;
}

TReferentItem* TRatedDish::GetTaskSetter() {
  return DeviceID ? FindReferentItem(kRefTaskSetters, DeviceID, false) : nullptr;
}

std::string TRatedDish::GetItemName(int32_t language) {
  std::string text;
  if (DeviceID != 0)
    if (TOrder* order = CheckItemOrder(this); order && order->TableID != DeviceID)
      if (TReferentItem* table = GetTable()) {
        std::string name;
        table->GetNameWithFallback(language, name);
        text = name + " ";
      }
  text += TDish::GetItemName(language);
  if (!ExtNumber.empty()) text += "[" + ExtNumber + "]";
  if (TTariffDetail* detail = GetTariffDetail()) {
    std::string name;
    detail->GetNameWithFallback(language, name);
    // A replacing tariff name discards everything built so far, including the table prefix and the
    // bracketed ExtNumber.
    text = detail->GetReplaceTariffName() ? name : text + ": " + name;
  }
  return text;
}

void TRatedDish::LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) {
  TDish::LoadChildren(prefix, key, list);
  TDataProvider* tariffs = GetCheckItemProvider(TRatedDish::ClassInfo(), kTariffTable);
  // The low 32 bits of the key are the order ident, and VisitOfKey extracts the visit. A list
  // brings its own Carvane value; without one the current cash group stands in.
  const std::vector<int32_t> keys = {VisitOfKey(key), list ? list->CarvaneIdent : GetCurrentCashGroupIdent(),
                                     int32_t(key & 0xFFFFFFFF), TariffSifr};
  tariffs->SetKeyFields({"Visit", "Carvane", "OrderIdent", "TariffSifr"});
  // The row is read only if it matches all four keys, so without a match the tariff fields keep
  // their values.
  if (LocateProviderRecord(tariffs, keys) && tariffs->RecordMatches(keys)) ReadItemFromProvider(tariffs, this);
}

void TRatedDish::SaveChildren(const std::string& prefix, int64_t key, bool flag) {
  TDish::SaveChildren(prefix, key, flag);
  TDataProvider* tariffs = GetCheckItemProvider(TRatedDish::ClassInfo(), prefix + kTariffTable);
  const std::vector<int32_t> keys = {VisitOfKey(key), GetCurrentCashGroupIdent(), int32_t(key & 0xFFFFFFFF),
                                     TariffSifr};
  tariffs->SetKeyFields({"Visit", "Carvane", "OrderIdent", "TariffSifr"});
  tariffs->BeginBatch();
  try {
    // A matching row is edited in place, so saving the same dish again does not add a second row.
    if (LocateProviderRecord(tariffs, keys) && tariffs->RecordMatches(keys)) tariffs->Edit();
    else AppendProviderRecord(tariffs, keys);
    try {
      WriteItemToProvider(tariffs, this);
      tariffs->Post();
    } catch (...) {
      // Task termination is passed on ahead of the clean-up. Any other exception cancels the row
      // here, then the outer handler marks the batch failed and ends it before rethrowing.
      RethrowIfTaskTerminate();
      tariffs->Cancel();
      throw;
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    tariffs->BatchFailed();
    tariffs->EndBatch();
    throw;
  }
  tariffs->EndBatch();
}

std::string TRatedDish::GetQuantityStr() {
  TQV7MenuItem* menu = GetMenuItem();
  if (!menu || menu->GetRateType() == rtOneTime || TProbex::IsTestMode()) return TDish::GetQuantityStr();
  std::string text = TimeText(StartTime) + "-";
  // A dish still running from 18:00 shows "18:00-20:00" with a two-hour limit and "18:00-..."
  // without one.
  if (IsCurrTime) text += double(TimeLimit) != 0 ? TimeText(double(StartTime) + double(TimeLimit)) : "...";
  else text += TimeText(EndTime);
  return text;
}

int64_t TRatedDish::GetDuration() {
  if (double(StartTime) == 0) return 0;
  double end = double(EndTime) != 0 ? double(EndTime) : Now();
  // The limit caps a finished dish as well as a running one.
  if (double(TimeLimit) != 0) end = std::min(end, double(StartTime) + double(TimeLimit));
  const int64_t ms = DateTimeToMs(RoundToMinute(TDateTime(end - double(StartTime) + kOneSecond)));
  // The result is in tenths of a second: 90 minutes are 5400000 ms, hence 54000.
  const int64_t tenths = ms / 100;
  if (GetSrcQuantity().value == 0) return tenths;
  // A part of a split dish gets its share of the time: 54000 with quantity 500 of 1500 gives
  // 18000. The product is formed in 128 bits so that it cannot overflow before the division.
  return int64_t(__int128(tenths) * GetQuantity().value / GetSrcQuantity().value);
}

bool TRatedDish::GetTurnedOn() {
  auto* setter = dynamic_cast<TTaskSetterItem*>(GetTaskSetter());
  if (!setter || !setter->HasFlag(tifTurnedOn)) return false;
  // A modifier or other child line counts as on when the setter runs for its parent.
  if (setter->DishUNI != GetUNI() && setter->DishUNI != ParentUNI) return false;
  TOrderSessionsBase* sessions = CheckItemContainer(this);
  // Without an order to compare with, the match by UNI is enough; otherwise order and visit must
  // both agree, so a setter busy with another order does not count.
  if (!sessions || !sessions->GetOrderObject()) return true;
  return sessions->GetOrderIdent() == setter->OrderIdent && sessions->GetVisitIdent() == setter->Visit;
}

bool TRatedDish::GetPaused() {
  auto* setter = dynamic_cast<TTaskSetterItem*>(GetTaskSetter());
  return setter && setter->HasFlag(tifPaused) && GetTurnedOn();
}

bool TRatedDish::Running() { return GetTurnedOn() && !GetPaused(); }

bool TRatedDish::GetIsCurrTariff() {
  if (!Running()) return false;
  if (IsCurrTime) return true;
  const double now = Now();
  // With a fixed end the tariff is current only between its start and end, both included, and only
  // until the dish is printed.
  return GetState() != disPrinted && double(StartTime) <= now && now <= double(EndTime);
}

void TRatedDish::CalcTariffSum() {
  const TDrawItemState state = GetState();
  // In any other state the sums stay as they are. A partly closed dish also keeps its source
  // quantity and SrcPRListSum, and only PRListSum is worked out again.
  if (state != disOpened && state != disPrinted && state != disPartClosed) return;
  const TRoundRule method = DishRounding(this).Method;
  const bool partClosed = state == disPartClosed;
  const bool external = RateFlags.Contains(rfExternalSum);
  TQV7MenuItem* menu = GetMenuItem();
  const TRateType rate = menu ? menu->GetRateType() : rtOneTime;
  if (!partClosed) {
    // A split quantity takes precedence over the clock.
    if (SplitQnt.value != 0) {
      SetSrcQuantity(SplitQnt);
      SrcPRListSum = MulMoneyByQuantity(method, GetPrice(), SplitQnt);
    } else if (!external && menu && rate != rtOneTime && double(StartTime) != 0) {
      // The end set for the calculation wins over the dish's own end, and the current time is used
      // only when both are 0.
      double end = double(CalcEndTime) != 0 ? double(CalcEndTime)
                   : double(EndTime) != 0   ? double(EndTime)
                                            : double(RoundToMinute(TDateTime(Now())));
      int64_t ms = 0;
      if (end >= double(StartTime)) {
        ms = DateTimeToMs(RoundToMinute(TDateTime(end - double(StartTime))));
        ms = RoundTariffTime(menu, ms);
      }
      // Quantities are in thousandths, and a minute has 60000 ms, so dividing by 60 gives
      // thousandths of a minute: 90 minutes become 90000. Adding 30 rounds to the nearest.
      const TQuantity minutes((ms + 30) / 60);
      if (rate == rtPerMinute) {
        SetSrcQuantity(minutes);
        SrcPRListSum = MulMoneyByQuantity(method, GetPrice(), minutes);
      } else {
        // Thousandths of an hour: 90000 becomes 1500. The sum below is taken from the minutes
        // instead, because 20 minutes round to 333 here and would lose part of the price.
        SetSrcQuantity(TQuantity((minutes.value + 30) / 60));
        TMoney sum = MoneyByQuantityRatio(rrAllUp, GetPrice(), minutes, TQuantity(60000));
        sum = RoundMoney(menu->GetMoneyRoundRule(), rrAllUp, sum);
        const TMoney most = menu->GetMaxTarifAmount();
        // The maximum applies after rounding, so rounding cannot lift the sum above it; 0 or less
        // means no maximum.
        if (most.value > 0 && most.value < sum.value) sum = most;
        SrcPRListSum = sum;
      }
    } else {
      SetSrcQuantity(TQuantity(1000));
    }
  }
  // An hourly dish takes its share of SrcPRListSum, so the rounding and maximum applied there
  // carry over: 30000 for 1500 gives 10000 for quantity 500. External sums and the other rates
  // multiply price by quantity directly.
  if (external) PRListSum = MulMoneyByQuantity(method, GetPrice(), GetQuantity());
  else if (GetQuantity().value == 0) PRListSum = TMoney(0);
  else if (rate == rtPerHour && GetSrcQuantity().value != 0)
    PRListSum = MoneyByQuantityRatio(rrMath, SrcPRListSum, GetQuantity(), GetSrcQuantity());
  else PRListSum = MulMoneyByQuantity(method, GetPrice(), GetQuantity());
  // Only the dish's own sum stops at zero: with a Disballance of 150, a sum of 100 becomes 0 here,
  // while a source sum of 100 becomes -50 below.
  PRListSum = TMoney(std::max<int64_t>(0, PRListSum.value - Disballance.value));
  if (!partClosed) SrcPRListSum = TMoney(SrcPRListSum.value - Disballance.value);
}

void TRatedDish::CalcConsumators() {
  TTariffDetail* detail = GetTariffDetail();
  // A dish with an ExtNumber but no detail of its own borrows the first detail listed for its
  // Sifr. If none is found, both percentages yield 0.
  if (!detail && !ExtNumber.empty() && GetMenuItem())
    if (auto* details = dynamic_cast<TTariffDetails*>(FindReferenceByNumber(kRefTariffDetails))) {
      std::vector<TTariffDetail*> list = details->DetailsOf(Sifr);
      if (!list.empty()) detail = list.front();
    }
  const TMoney oldBonus = BonusBaseSum, oldConsum = ConsumSum;
  BonusBaseSum = detail ? MoneyPercent(detail->FTariffDetailBonusPercent.value, rrMath, PRListSum) : TMoney(0);
  CalcConsumSum = detail ? MoneyPercent(detail->FTariffDetailConsumPercent.value, rrMath, PRListSum) : TMoney(0);
  ShareConsumators(CalcConsumSum, GetPaySum());
  if (BonusBaseSum != oldBonus || ConsumSum != oldConsum) SetModified(true);
}

// ---- TPurchaseDish

void TPurchaseDish::SetSign(int32_t sign) {
  // Taking absolute values first makes repeated calls harmless: a quantity of -2000 stays -2000
  // under a second SetSign(-1). A sign of 0 counts as positive.
  const int64_t s = sign < 0 ? -1 : 1;
  SetQuantitySign(sign);
  SetQuantityValue(TQuantity(std::abs(GetQuantity().value) * s));
  Pieces = TQuantity(std::abs(Pieces.value) * s);
  PRListSum = TMoney(std::abs(PRListSum.value) * s);
  TModiItems* modifiers = GetModifiers();
  for (int32_t i = 0; i < modifiers->GetCount(); ++i)
    if (TModiItem* m = modifiers->GetModi(i)) m->PRListSum = TMoney(std::abs(m->PRListSum.value) * s);
}

void TPurchaseDish::LoadFromProvider(TDataProvider* provider, int64_t key, TCheckItemList* list) {
  TDish::LoadFromProvider(provider, key, list);
  // In memory a purchase is held with positive amounts, whatever sign the record had.
  SetSign(1);
}

void TPurchaseDish::SaveToProvider(TDataProvider* provider, int64_t key, bool flag) {
  SetSign(-1);
  // The guard turns the amounts positive again even when saving throws, so the negative form does
  // not outlast this call.
  TScopeExit restore([this] { SetSign(1); });
  TDish::SaveToProvider(provider, key, flag);
}

void InitPortionClasses() {
  RegisterClasses({TPortion::ClassInfo(), TRatedDish::ClassInfo(), TPurchaseDish::ClassInfo(),
                   TModiLimitInfo::ClassInfo()});
  // Price and limit findings end the calculation or validation they belong to.
  ExceptErrors({2213, 2214, 2231, 2304, 2305, 2306, 2307, 3044});
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TPortion)
QV_CLASS_IMPL(TRatedDish)
QV_CLASS_IMPL(TPurchaseDish)
}  // namespace qv
