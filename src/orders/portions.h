#pragma once
// The three refined dishes: a portion sold by weight or in portions, a
// time-rated tariff line (a billiard table, a room) whose quantity and sum
// grow with the time it runs, and a buy-back line held non-negative in
// memory and stored negative.
#include <cstdint>
#include <string>

#include "orders/dishes.h"

namespace qv {

class TTariffDetail;
class TReferentItem;
class TQV7MenuItem;

// A tariff's duration in ms rounded to its RoundTime step of minutes by
// its TariffRoundRule (mathematically, up or down; any other rule leaves
// it as it is).
int64_t RoundTariffTime(TQV7MenuItem* tariff, int64_t ms);

class TPortion : public TDish {
  QV_CLASS(TPortion, TDish)
 public:
  TPortion() = default;
  explicit TPortion(int32_t ident) : TDish(ident) {}
  bool GetIsPortion() const { return true; }
  TWeight Weight{0};
  int32_t ChangeCount = -1;
  bool WeightPrinted = false;
  bool GetWeightNeeded();
  TWeight GetPortionWeight();
  std::string GetPortionName();
  TMoney GetWeightPrice();
  // Weight := quantity × portion weight for a per-portion menu item with a
  // portion weight, else the quantity; a change marks the dish modified.
  void UpdateWeight();

 private:
  QV_PROPERTIES {
    QV_PROP_RO(IsPortion, GetIsPortion);
    QV_PROP(Weight, Weight, Weight);
    QV_PROP_RO(WeightNeeded, GetWeightNeeded);
    QV_PROP(ChangeCount, ChangeCount, ChangeCount);
    QV_PROP(WeightPrinted, WeightPrinted, WeightPrinted);
    QV_PROP_RO(PortionWeight, GetPortionWeight);
    QV_PROP_RO(PortionName, GetPortionName);
    QV_PROP_RO(WeightPrice, GetWeightPrice);
  }
};

QV_ENUM(TRateFlag, rfExternalSum, rfFrozen, rfWoMinLimits, rfDeviceChange, rfPauseDetail)
QV_SET_NAME(TRateFlags, TRateFlag)

class TRatedDish : public TDish {
  QV_CLASS(TRatedDish, TDish)
 public:
  static constexpr const char* kTariffTable = "TariffData";
  TRatedDish() = default;
  explicit TRatedDish(int32_t ident) : TDish(ident) {}

  std::string GetItemName(int32_t language) override;
  void LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) override;
  void SaveChildren(const std::string& prefix, int64_t key, bool flag) override;
  std::string GetQuantityStr() override;
  void CalcConsumators() override;
  bool GetIsTariff() const override { return true; }

  // The table DeviceID (collection 55) and the tariff detail (collection
  // 140); nil when missing.
  TReferentItem* GetTable();
  TTariffDetail* GetTariffDetail();
  // The task setter (collection 104) of DeviceID; nil when missing.
  TReferentItem* GetTaskSetter();
  // The tariff detail's price (0 without one).
  TMoney GetTariffPrice();

  // The tariff's quantity and sums from the running time (after the price
  // has been taken from the tariff detail).
  void CalcTariffSum();

  int32_t TariffSifr = 0;
  TRateFlags RateFlags;
  int32_t DeviceID = 0, TarifDetailID = 0;
  TDateTime TimeLimit;
  TMoney MoneyLimit{0};
  int32_t Defaulter = 0, TariffTypeID = 0, CloseManagerID = 0;
  TDateTime StartTime, EndTime, CalcEndTime;
  // Tenths of a second, for the dish's share of the quantity.
  int64_t GetDuration();
  TQuantity SplitQnt{0};
  TDateTime TariffStartTime, TariffEndTime;
  int32_t ParentUNI = 0;
  bool Rebooting = false;
  std::string ExtNumber;
  bool GetTurnedOn();
  bool GetIsCurrTariff();
  bool GetPaused();
  int32_t SrcParentUNI = 0, CurrTariffDetailID = 0;
  bool IsCurrTime = false;
  TMoney Disballance{0};

 private:
  QV_PROPERTIES {
    QV_PROP(TariffSifr, TariffSifr, TariffSifr);
    QV_PROP(RateFlags, RateFlags, RateFlags);
    QV_PROP(DeviceID, DeviceID, DeviceID);
    QV_PROP(TarifDetailID, TarifDetailID, TarifDetailID);
    QV_PROP(TimeLimit, TimeLimit, TimeLimit);
    QV_PROP(MoneyLimit, MoneyLimit, MoneyLimit);
    QV_PROP(Defaulter, Defaulter, Defaulter);
    QV_PROP(TariffTypeID, TariffTypeID, TariffTypeID);
    QV_PROP(CloseManagerID, CloseManagerID, CloseManagerID);
    QV_PROP(StartTime, StartTime, StartTime);
    QV_PROP(EndTime, EndTime, EndTime);
    QV_PROP(CalcEndTime, CalcEndTime, CalcEndTime);
    QV_PROP_RO(Duration, GetDuration);
    QV_PROP(SplitQnt, SplitQnt, SplitQnt);
    QV_PROP(TariffStartTime, TariffStartTime, TariffStartTime);
    QV_PROP(TariffEndTime, TariffEndTime, TariffEndTime);
    QV_PROP(ParentUNI, ParentUNI, ParentUNI);
    QV_PROP(Rebooting, Rebooting, Rebooting);
    QV_PROP(ExtNumber, ExtNumber, ExtNumber);
    QV_PROP_RO(TurnedOn, GetTurnedOn);
    QV_PROP_RO(IsCurrTariff, GetIsCurrTariff);
    QV_PROP_RO(Paused, GetPaused);
    QV_PROP(SrcParentUNI, SrcParentUNI, SrcParentUNI);
    QV_PROP(CurrTariffDetailID, CurrTariffDetailID, CurrTariffDetailID);
    QV_PROP(IsCurrTime, IsCurrTime, IsCurrTime);
    QV_PROP(Disballance, Disballance, Disballance);
  }
  bool Running();
};

class TPurchaseDish : public TDish {
  QV_CLASS(TPurchaseDish, TDish)
 public:
  TPurchaseDish() = default;
  explicit TPurchaseDish(int32_t ident) : TDish(ident) {}
  bool GetIsPurchase() const { return true; }
  int32_t PurchasePrepayUNI = 0;
  void LoadFromProvider(TDataProvider* provider, int64_t key, TCheckItemList* list) override;
  void SaveToProvider(TDataProvider* provider, int64_t key, bool flag) override;
  bool IsEditable() override { return false; }
  // Sign +1 (memory) or -1 (storage): quantity, pieces, price-list sum and
  // the modifiers' sums become |value| × sign.
  void SetSign(int32_t sign);

 private:
  QV_PROPERTIES {
    QV_PROP_RO(IsPurchase, GetIsPurchase);
    QV_PROP(PurchasePrepayUNI, PurchasePrepayUNI, PurchasePrepayUNI);
  }
};

// Registers the three classes by name.
void InitPortionClasses();

}  // namespace qv
