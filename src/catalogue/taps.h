#pragma once
// Taps (TAPS, 215) with their reserve taps, tap groups (TAPGROUPS, 216) and
// dosing devices (DOSINGDEVICES, 145).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalogue/catitems.h"

namespace qv {

class TReserveTap : public TIntegerID {
  QV_CLASS(TReserveTap, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FPropIndex = 0;

 private:
  QV_PROPERTIES { QV_FIELD(PropIndex); }
};
QV_CAT_DETAIL_ROWS(TReserveTaps, TReserveTap, 0, 4, "PARENT", "CHILD")

class TTap : public TCatNamedClassifierItem {
  QV_CLASS(TTap, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 216; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToTapGroup))

 public:
  TLinkToAccessObjectRight FEditRight;
  TReserveTaps* GetReserveTaps() { return &FReserveTaps; }
  // Refused (525) while another tap names this one as its reserve.
  void ValidateDeactivation() override;

 private:
  TReserveTaps FReserveTaps;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToTapGroup));
    QV_PROP_RO(ReserveTaps, GetReserveTaps);
    QV_FIELD(EditRight);
  }
};
class TTaps : public TReferentCollection {
  QV_CLASS(TTaps, TReferentCollection)
 public:
  TTaps() = default;
  std::string GetFieldName(const std::string& name) override {
    return name == "ReserveTaps" ? "RESERVETAPS" : TReferentCollection::GetFieldName(name);
  }
};

class TTapGroup : public TCatNamedClassifierItem {
  QV_CLASS(TTapGroup, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  TLinkToAccessObjectRight FEditRight;
  // Refused (525) while a tap outside the group names one of its taps.
  void ValidateDeactivation() override;

 private:
  QV_PROPERTIES { QV_FIELD(EditRight); }
};

// Raises 525 when a tap other than those of exceptGroup names tap as reserve.
void CheckTapNotReserved(TTap* tap, int32_t exceptGroup);

class TDosingDevice : public TCatNamedClassifierItem {
  QV_CLASS(TDosingDevice, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 70; }
  // Read as its absolute value.
  int32_t GetCode() override { return std::abs(FCode); }
  QV_CAT_LINK_ACCESSORS((IntfItem, TLinkToDevice))

 private:
  QV_PROPERTIES { QV_CAT_LINK_PROP((IntfItem, TLinkToDevice)); }
};

}  // namespace qv
