#pragma once
// Task setters: the running time tariff of a rated table (a billiard table,
// a console, a room). An item of TASKSETTERS (104) bears the ident of its
// table (collection 55) and ties it to the order that pays for it, with the
// tariff, the limits and the timing. The cash server keeps them; stations
// load them and read whether a rated table is busy.
#include <cstdint>
#include <string>

#include "base/object/domtypes.h"
#include "base/object/typinfo.h"
#include "refs/model/referent.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(TTariffItemFlag, tifTurnedOn, tifReserved, tifExternalSum, tifNoticed, tifFrozen, tifPaused)
QV_SET_NAME(TTariffItemFlags, TTariffItemFlag)
QV_ENUM(TTaskSetterItemKind, tsikTariff, tsiReserved2)

// Where the posts of task setters are logged.
constexpr uint8_t kLogAreaTaskSetters = 76;

class TTaskSetterItem : public TReferentItem {
  QV_CLASS(TTaskSetterItem, TReferentItem)
 public:
  TTaskSetterItem() = default;
  explicit TTaskSetterItem(int32_t ident) : TReferentItem(ident) {}

  int32_t Visit = 0;
  int32_t OrderIdent = 0;
  int32_t DishUNI = 0;
  TTariffItemFlags Flags;
  int32_t TarifDetailID = 0;
  int32_t TariffTypeID = 0;
  TDateTime Duration;
  TDateTime TimeLimit;
  TMoney Sum{0};
  TMoney OrderSum{0};
  std::string ExtNumber;
  TMoney MoneyLimit{0};
  TDateTime StartTime;
  TDateTime EndTime;
  TDateTime AutoResumeAt;
  int32_t MessageID = 0;
  TTaskSetterItemKind ItemType = tsikTariff;
  int32_t PrevTariffTypeID = 0;
  TDateTime PrevTimeLimit;
  TDateTime EndingDetailTime;

  bool IsOfKind(TTaskSetterItemKind kind) const { return ItemType == kind; }
  // The table (collection 55) of the item's ident; nil when missing.
  TReferentItem* GetTable() const;
  // The table's tariff (a menu item) for a tariff item; 0 otherwise or
  // without the table.
  int32_t GetTariffMenuItem() const;
  // A tariff item shows its table's name; others (and one without table) none.
  void GetName(std::string& name) override;
  // Flag n (0..7) of Flags; tifTurnedOn marks a running tariff.
  bool HasFlag(int32_t n) const { return n >= 0 && n < 8 && ((Flags.Bits() >> n) & 1u) != 0; }
  using TReferentItem::HasFlag;
  // OrderIdent in the low, Visit in the high half.
  int64_t GetOrderKey() const;
  void SetOrderKey(int32_t orderIdent, int32_t visit);
  // After the post, the tariff's name and Sum go to the task setters' log.
  void DoPost(int32_t origin) override;
  // The line that DoPost logs.
  std::string PostLogLine() const;

 private:
  TTariffItemFlags GetFlagsProp() const { return Flags; }
  void SetFlagsProp(TTariffItemFlags v) { Flags = v; }
  QV_PROPERTIES {
    QV_PROP(Visit, Visit, Visit);
    QV_PROP(OrderIdent, OrderIdent, OrderIdent);
    QV_PROP(DishUNI, DishUNI, DishUNI);
    QV_PROP(Flags, GetFlagsProp, SetFlagsProp);
    QV_PROP(TarifDetailID, TarifDetailID, TarifDetailID);
    QV_PROP(TariffTypeID, TariffTypeID, TariffTypeID);
    QV_PROP(Duration, Duration, Duration);
    QV_PROP(TimeLimit, TimeLimit, TimeLimit);
    QV_PROP(Sum, Sum, Sum);
    QV_PROP(OrderSum, OrderSum, OrderSum);
    QV_PROP(ExtNumber, ExtNumber, ExtNumber);
    QV_PROP(MoneyLimit, MoneyLimit, MoneyLimit);
    QV_PROP(StartTime, StartTime, StartTime);
    QV_PROP(EndTime, EndTime, EndTime);
    QV_PROP(AutoResumeAt, AutoResumeAt, AutoResumeAt);
    QV_PROP(MessageID, MessageID, MessageID);
    QV_PROP(ItemType, ItemType, ItemType);
    QV_PROP(PrevTariffTypeID, PrevTariffTypeID, PrevTariffTypeID);
    QV_PROP(PrevTimeLimit, PrevTimeLimit, PrevTimeLimit);
    QV_PROP(EndingDetailTime, EndingDetailTime, EndingDetailTime);
  }
};

// The module's start: the class registered by name and given to the
// catalogue, whose loader makes TASKSETTERS with it.
void InitTaskSetters();

}  // namespace qv
