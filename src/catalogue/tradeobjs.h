#pragma once
// Trade-object kinds: the 28 kinds of objects a trade group may take in, the
// item class of each, the kinds a group decides about and the kinds linked
// to them; and the trade-group membership every trade-object table shows.
#include <cstdint>

#include "base/object/classes.h"
#include "refs/model/referent.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_SET_NAME(TTradeObjs, TTradeObj)

// ---- trade-object kinds --------------------------------------------------------------

// The item class by which an object of the kind is recognised (nil for
// toNone, toBonus and values outside the table).
TClass TradeObjectClass(TTradeObj kind);
// The kinds a trade group decides about.
bool IsEligibleTradeObject(TTradeObj kind);
// Including or excluding a kind as a whole does the same to its linked kind
// (a dish's categories, a modifier's groups...); toNone when it has none.
TTradeObj LinkedTradeObject(TTradeObj kind);
// gatAdded, gatAddedJointly, gatAddedInh, gatParentAdded, gatParentAddedInh.
bool IsBelongingAffiliation(TAffiliationType a);

// The trade-group membership every trade-object table shows: one
// TAffiliationType per active trade group (values in 7). Reading answers
// the item's affiliation; writing sets its detail in that group.
void AddTradeGroupRefPropType(TRefPropTypes& kinds);

}  // namespace qv

// The Meta of a trade-object class: Base's reference properties, then the
// trade-group membership.
#define QV_TRADE_GROUP_MEMBER_META(Base)                               \
  class Meta : public Base::Meta {                                     \
   public:                                                             \
    void GetRefPropTypes(::qv::TRefPropTypes& kinds) const override {  \
      Base::Meta::GetRefPropTypes(kinds);                              \
      ::qv::AddTradeGroupRefPropType(kinds);                           \
    }                                                                  \
  };
