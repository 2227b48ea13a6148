/*
 * Holds the behaviour of award and penalty groups and types and of check-list ratings. An award
 * type's concrete class follows from two stored values, its kind and its calculation rule:
 * InitNewItem of each class sets them on a new item, and GetInfoClass maps them back to the class,
 * so the two must agree. The setters cascade on items of a loaded collection, where a new rule can
 * clear the counted kind and a new kind clears the counted objects.
 */
#include "catalogue/awards.h"

#include <algorithm>

namespace qv {

// ---- award and penalty groups ---------------------------------------------------------

void TAwardPenaltyGroup::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  // Names TNamedClassifierItem rather than the direct base TCatNamedClassifierItem, so an override
  // in the direct base is bypassed.
  TNamedClassifierItem::AssignProperty(source, prop);
}

uint8_t AwardPenaltyGroupPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset) {
  auto* group = dynamic_cast<TAwardPenaltyGroup*>(item);
  if (!group) return 0;
  // Ident 0 never takes this exit, so the root gets a non-empty set even for a caller at or above
  // the preset level.
  if (callerLevel >= preset && group->GetIdent() != 0) return 0;
  return int32_t(group->FitemsKind) != 0 ? 0x71 : kFullPresetSet;
}

// ---- award and penalty types ----------------------------------------------------------

namespace {
bool CountsReceipts(TAwardPenaltyCalcRule rule) {
  return rule == apcrReceiptSum || rule == apcrReceiptDishesQnt || rule == apcrReceiptCount;
}
}  // namespace

void TAwardsPenaltiesType::SetCalcRule(TAwardPenaltyCalcRule v) {
  // Must run before FCalcRule is overwritten, since it compares old and new. Going through
  // SetobjectKind also clears the objects: from apcrReceiptSum to apcrFixed with objectKind 5, the
  // kind becomes 0 and the three object links are zeroed. From apcrReceiptSum to apcrReceiptCount
  // everything stays.
  if (v != FCalcRule && IsItemOfLoadedCollection(this) && !CountsReceipts(v)) SetobjectKind(TLinkToClassInfo(0));
  FCalcRule = v;
}

void TAwardsPenaltiesType::SetobjectKind(TLinkToClassInfo v) {
  // Setting the same kind again keeps the objects. Outside a loaded collection nothing is cleared,
  // so there the order of assigning kind and objects doesn't matter.
  if (int32_t(v) != int32_t(FobjectKind) && IsItemOfLoadedCollection(this)) {
    FobjectID1 = TLinkToSomeItem(0);
    FobjectID2 = TLinkToSomeItem(0);
    FobjectID3 = TLinkToSomeItem(0);
  }
  FobjectKind = v;
}

TClass TAwardsPenaltiesType::GetInfoClass() const {
  // A pair without a class of its own, such as an award with apcrLateness, falls through to the
  // general class at the end.
  if (FAPKind == apkAward) switch (FCalcRule) {
      case apcrFixed: return TFixedAwardType::ClassInfo();
      case apcrManual: return TManualAwardType::ClassInfo();
      case apcrReceiptSum: return TReceiptSumAwardType::ClassInfo();
      case apcrReceiptDishesQnt: return TReceiptDishesQntAwardType::ClassInfo();
      case apcrWorkTime: return TWorkTimeAwardType::ClassInfo();
      case apcrWorkTimeShift: return TWorkTimeShiftAwardType::ClassInfo();
      case apcrReceiptCount: return TReceiptCountAwardType::ClassInfo();
      default: break;
    }
  if (FAPKind == apkPenalty) switch (FCalcRule) {
      case apcrFixed: return TFixedPenaltyType::ClassInfo();
      case apcrManual: return TManualPenaltyType::ClassInfo();
      case apcrLateness: return TLatenessPenaltyType::ClassInfo();
      case apcrWorkTime: return TWorkTimePenaltyType::ClassInfo();
      default: break;
    }
  return TAwardsPenaltiesType::ClassInfo();
}

void TAwardsPenaltiesType::InitNewItem(TReferentItem* source) {
  TCatNamedClassifierItem::InitNewItem(source);
  FShowProgressBar = true;
}

// The base runs first, so a TFixedPenaltyType gets the progress bar, then apkPenalty, then
// apcrFixed. The rule is written to the field directly, bypassing SetCalcRule and its clearing.
#define QV_AWARD_KIND_INIT(Name, Base, Statement) \
  void Name::InitNewItem(TReferentItem* source) { \
    Base::InitNewItem(source);                    \
    Statement;                                    \
  }
QV_AWARD_KIND_INIT(TEmployeeAwardType, TAwardsPenaltiesType, FAPKind = apkAward)
QV_AWARD_KIND_INIT(TEmployeePenaltyType, TAwardsPenaltiesType, FAPKind = apkPenalty)
QV_AWARD_KIND_INIT(TFixedAwardType, TEmployeeAwardType, FCalcRule = apcrFixed)
QV_AWARD_KIND_INIT(TManualAwardType, TEmployeeAwardType, FCalcRule = apcrManual)
QV_AWARD_KIND_INIT(TReceiptDishesQntAwardType, TEmployeeAwardType, FCalcRule = apcrReceiptDishesQnt)
QV_AWARD_KIND_INIT(TWorkTimeAwardType, TEmployeeAwardType, FCalcRule = apcrWorkTime)
QV_AWARD_KIND_INIT(TWorkTimeShiftAwardType, TEmployeeAwardType, FCalcRule = apcrWorkTimeShift)
QV_AWARD_KIND_INIT(TFixedPenaltyType, TEmployeePenaltyType, FCalcRule = apcrFixed)
QV_AWARD_KIND_INIT(TManualPenaltyType, TEmployeePenaltyType, FCalcRule = apcrManual)
QV_AWARD_KIND_INIT(TLatenessPenaltyType, TEmployeePenaltyType, FCalcRule = apcrLateness)
QV_AWARD_KIND_INIT(TWorkTimePenaltyType, TEmployeePenaltyType, FCalcRule = apcrWorkTime)
QV_AWARD_KIND_INIT(TReceiptSumAwardType, TAwardsPenaltiesType, FCalcRule = apcrReceiptSum)
QV_AWARD_KIND_INIT(TReceiptCountAwardType, TAwardsPenaltiesType, FCalcRule = apcrReceiptCount)
#undef QV_AWARD_KIND_INIT

const std::vector<TClass>& TAwardsPenaltiesTypes::GetItemClasses() {
  // A kind added here is also registered by RegisterAwardClasses, but still needs its own case in
  // GetInfoClass.
  static const std::vector<TClass> classes = {
      TFixedAwardType::ClassInfo(),         TManualAwardType::ClassInfo(),       TReceiptSumAwardType::ClassInfo(),
      TReceiptDishesQntAwardType::ClassInfo(), TWorkTimeAwardType::ClassInfo(),  TWorkTimeShiftAwardType::ClassInfo(),
      TFixedPenaltyType::ClassInfo(),       TManualPenaltyType::ClassInfo(),     TLatenessPenaltyType::ClassInfo(),
      TWorkTimePenaltyType::ClassInfo(),    TReceiptCountAwardType::ClassInfo()};
  return classes;
}

// ---- check lists ------------------------------------------------------------------------

void TCheckListItemRefItem::SetRating(int16_t v) { FRating = int16_t(std::clamp<int16_t>(v, 0, 5)); }

void RegisterAwardClasses() {
  // The two intermediate classes are absent from the list of creatable kinds, so the loop would
  // miss them.
  RegisterClass(TEmployeeAwardType::ClassInfo());
  RegisterClass(TEmployeePenaltyType::ClassInfo());
  for (TClass cls : TAwardsPenaltiesTypes::GetItemClasses()) RegisterClass(cls);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TAwardPenaltyGroup)
QV_CLASS_IMPL(TAwardsPenaltiesType)
QV_CLASS_IMPL(TAwardsPenaltiesTypes)
QV_CLASS_IMPL(TCheckListType)
QV_CLASS_IMPL(TCheckListRefItem)
QV_CLASS_IMPL(TCheckListItemRefItem)
QV_CLASS_IMPL(TAwardPenaltyGroups)
QV_CLASS_IMPL(TEmployeeAwardType)
QV_CLASS_IMPL(TEmployeePenaltyType)
QV_CLASS_IMPL(TFixedAwardType)
QV_CLASS_IMPL(TManualAwardType)
QV_CLASS_IMPL(TReceiptDishesQntAwardType)
QV_CLASS_IMPL(TWorkTimeAwardType)
QV_CLASS_IMPL(TWorkTimeShiftAwardType)
QV_CLASS_IMPL(TFixedPenaltyType)
QV_CLASS_IMPL(TManualPenaltyType)
QV_CLASS_IMPL(TLatenessPenaltyType)
QV_CLASS_IMPL(TWorkTimePenaltyType)
QV_CLASS_IMPL(TReceiptSumAwardType)
QV_CLASS_IMPL(TReceiptCountAwardType)
QV_CLASS_IMPL(TCheckListRefItems)
QV_CLASS_IMPL(TCheckListItemRefItems)
}  // namespace qv
