#pragma once
// Trade groups (TRADEGROUPS, 6) and their details (TRADEGROUPDETAILS, 7): a
// trade group is a named set of trade objects (dishes, modifiers,
// categories, currencies, discounts, order types, consumators...) that
// applies to a sale. A group takes in objects kind by kind (TradeObjects),
// object by object (details that add or remove one object), through an
// object's parents (a category, a parent group) and through its ancestor
// group. The answers are kept by the trade-group cache (tradecache.h).
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catitems.h"
#include "catalogue/tradeobjs.h"
#include "refs/functions/qv7func.h"
#include "refs/items/nameditems.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(TTradeGroupDetailFlag, gdfAdd, gdfRemove, gdfUndefined)

// Where the groups keep their answers (the trade-group cache installs itself
// while its switch is on; without it every question is computed).
class ITradeGroupAnswers {
 public:
  virtual ~ITradeGroupAnswers() = default;
  // 0 when none is kept.
  virtual uint8_t Get(TReferentItem* group, TReferentItem* item) = 0;
  virtual void Store(TReferentItem* group, TReferentItem* item, uint8_t code) = 0;
};
void SetTradeGroupAnswers(ITradeGroupAnswers* answers);

// ---- trade groups ---------------------------------------------------------------------

class TTradeGroup : public TCatNamedClassifierItem, public ITradeGroupAffiliation {
  QV_CLASS(TTradeGroup, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  class Meta : public TCatNamedClassifierItem::Meta {
   public:
    // The groups form their tree through Ancestor.
    std::string GetParentFieldName() const override { return "Ancestor"; }
  };
  int32_t GetParentRefNo() const override { return 6; }
  QV_CAT_LINK_ACCESSORS((Ancestor, TLinkToTradeGroup))

 public:
  TLinkToAccessObjectRight FEditRight;
  TTradeObjs GetTradeObjects() const { return FTradeObjects; }
  void SetTradeObjects(TTradeObjs v) { FTradeObjects = v; }
  // Member n (0..31) of TradeObjects; writing it writes its linked kinds
  // along with the same value.
  bool GetTradeObjectFlag(int32_t n) const { return GetIndexedFlag(FTradeObjects, n); }
  void SetTradeObjectFlag(int32_t n, bool on);

  // The affiliation of an item (any catalogue item, possibly nil) in the
  // group; answers and fills the trade-group cache while it is on.
  TAffiliationType GetObjectInclusion(TReferentItem* item);
  // True for the five belonging affiliations.
  bool ContainsObject(TReferentItem* item) { return IsBelongingAffiliation(GetObjectInclusion(item)); }
  TAffiliationType GetAffiliation(TReferentItem* item) override { return GetObjectInclusion(item); }
  // The ancestor group (nil without one, or when it is missing).
  TTradeGroup* AncestorGroup();

 private:
  TTradeObjs FTradeObjects;
  // The computation without the cache, at top level (ancestors asked) or
  // nested (an object's parent). visited holds the groups whose ancestors
  // were followed already: loaded data may link them in a cycle.
  TAffiliationType Compute(TReferentItem* item, bool top, std::vector<int32_t>& visited);
  TAffiliationType ComputeParentOf(TReferentItem* item, TAffiliationType result, bool& decided);

#define QV_TG_FLAG(Name, n)                                      \
  bool Get##Name() const { return GetTradeObjectFlag(n); }      \
  void Set##Name(bool v) { SetTradeObjectFlag(n, v); }
 public:
  QV_TG_FLAG(AllModifiers, 3)
  QV_TG_FLAG(AllDishes, 4)
  QV_TG_FLAG(AllConsumators, 5)
  QV_TG_FLAG(AllCOT, 12)
  QV_TG_FLAG(AllCurrencies, 14)
  QV_TG_FLAG(AllDiscounts, 18)
  QV_TG_FLAG(AllComboGroups, 23)
  QV_TG_FLAG(AllComboDishes, 24)
  QV_TG_FLAG(AllComboItems, 26)
#undef QV_TG_FLAG

 private:
  QV_PROPERTIES {
    QV_FIELD(EditRight);
    QV_PROP(TradeObjects, GetTradeObjects, SetTradeObjects);
    QV_CAT_LINK_PROP((Ancestor, TLinkToTradeGroup));
    QV_PROP(AllModifiers, GetAllModifiers, SetAllModifiers).Stored(false);
    QV_PROP(AllDishes, GetAllDishes, SetAllDishes).Stored(false);
    QV_PROP(AllConsumators, GetAllConsumators, SetAllConsumators).Stored(false);
    QV_PROP(AllCOT, GetAllCOT, SetAllCOT).Stored(false);
    QV_PROP(AllCurrencies, GetAllCurrencies, SetAllCurrencies).Stored(false);
    QV_PROP(AllDiscounts, GetAllDiscounts, SetAllDiscounts).Stored(false);
    QV_PROP(AllComboGroups, GetAllComboGroups, SetAllComboGroups).Stored(false);
    QV_PROP(AllComboDishes, GetAllComboDishes, SetAllComboDishes).Stored(false);
    QV_PROP(AllComboItems, GetAllComboItems, SetAllComboItems).Stored(false);
  }
};
QV_CAT_COLLECTION(TTradeGroups, TClassifier)

// ---- details ------------------------------------------------------------------------

// One object added to or removed from a group. Its display name is its
// object's, without the kind ("Odd Detail" when empty, "Undefined Detail"
// when the object is missing).
class TTradeGroupDetail : public TTradeObjReferentItem {
  QV_CLASS(TTradeGroupDetail, TTradeObjReferentItem)
 public:
  using TTradeObjReferentItem::TTradeObjReferentItem;
  int32_t GetParentRefNo() const { return 6; }
  bool ShowsTradeObjectKind() override { return false; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToTradeGroup))

 public:
  TTradeGroupDetailFlag FFlag = gdfAdd;
  // Order 0: object ident, group ident (4 bytes each), kind (1 byte).
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToTradeGroup));
    QV_FIELD(Flag);
  }
};

class TTradeGroupDetails : public TReferentCollection {
  QV_CLASS(TTradeGroupDetails, TReferentCollection)
 public:
  TTradeGroupDetails() = default;
  // The detail of (kind, object, group) through order 0; nil when none.
  TTradeGroupDetail* GetTradeGroupDetail(TTradeObj kind, int32_t objectIdent, int32_t groupIdent);
  // Its Flag, gdfUndefined without a detail.
  TTradeGroupDetailFlag GetDetailFlag(TTradeObj kind, int32_t objectIdent, int32_t groupIdent);
  // The item at index, nil outside 0..Count()-1.
  TTradeGroupDetail* DetailAt(int32_t index);
};
std::string TradeGroupDetailKey(TTradeObj kind, int32_t objectIdent, int32_t groupIdent);

}  // namespace qv
