#pragma once
// Legal entities (ENTITIES, 91) under their groups (210) and the templates
// of cash-flow operations (205): the taxpayer number checks, the group
// rules of own and foreign entities and the template prefixes.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/object/stdtypes.h"
#include "catalogue/catitems.h"
#include "refs/values/linktypes.h"
#include "refs/values/qv7types.h"

namespace qv {

// The check digits of a taxpayer identification number: 10 digits (one
// check digit) or 12 (two). Any other length or a non-digit where a digit
// is weighed or checked is invalid.
bool TinCheckDigitsValid(std::string_view tin);

class TEntityRefItem : public TCatNamedClassifierItem {
  QV_CLASS(TEntityRefItem, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 210; }
  // Group 1 holds the own legal entities, 4 further own ones, 2 and 3
  // counterparties and persons.
  static constexpr int32_t kOwnGroup = 1, kOwnFurtherGroup = 4, kSpecialGroup = 2, kPersonGroup = 3;
  // The finance account of own entities.
  static constexpr int32_t kOwnFinanceAccount = 51;

  TLinkToEntityGroup GetLink_Parent() const { return TLinkToEntityGroup(FLink_Parent); }
  // In a loaded collection a move between the own groups (1, 4) and the
  // others (2, 3) is refused (6520); the group decides OwnEntity and
  // EntityType.
  void SetLink_Parent(TLinkToEntityGroup v);
  std::string GetVatin() const { return FVatin; }
  // Stored when it differs ignoring case, cut to 40 characters.
  void SetVatin(std::string v);
  // 6522/6523 for an entity outside or inside the own groups, the length and
  // check digits in groups 1 and 4 (6524, 6525, 6528), and a taxpayer
  // number another entity of the same type already has (4181).
  void Validate() override;

  bool FOwnEntity = false;
  TQV7EntityType FEntityType = etLegal;
  TLinkToEmployee FEmployee;
  TLinkToFinanceAccount FFinanceAccount;
  TLinkToFinanceCashFlowDetail FFinanceCashFlowDetail;
  TLinkToAccessObjectRight FEditRight;

 private:
  int32_t FLink_Parent = 0;
  std::string FVatin;
  QV_PROPERTIES {
    QV_PROP(Parent, GetLink_Parent, SetLink_Parent);
    QV_FIELD(OwnEntity);
    QV_PROP(Vatin, GetVatin, SetVatin);
    QV_FIELD(EntityType);
    QV_FIELD(Employee);
    QV_FIELD(FinanceAccount);
    QV_FIELD(FinanceCashFlowDetail);
    QV_FIELD(EditRight);
  }
};

class TEntityDetailsRefItem : public TCatNamedClassifierItem {
  QV_CLASS(TEntityDetailsRefItem, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 91; }
  TLinkToEntityRefItem GetLink_Parent() const { return TLinkToEntityRefItem(FLink_Parent); }
  // The owning entity cannot change once set in a loaded collection (6521).
  void SetLink_Parent(TLinkToEntityRefItem v);
  // The owning entity's taxpayer number.
  std::string GetVatin();

 private:
  int32_t FLink_Parent = 0;
  QV_PROPERTIES {
    QV_PROP(Parent, GetLink_Parent, SetLink_Parent);
    QV_PROP_RO(Vatin, GetVatin).Stored(false);
  }
};

class TCashFlowOperationType : public TCatNamedClassifierItem {
  QV_CLASS(TCashFlowOperationType, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 211; }
  TLinkToCashFlowOperationGroup GetLink_Parent() const { return TLinkToCashFlowOperationGroup(FLink_Parent); }
  void SetLink_Parent(TLinkToCashFlowOperationGroup v) { SetChildParentProp(this, "Parent", FLink_Parent, v); }
  std::string GetPrefixName() const { return FPrefixName; }
  // Cut to 10 characters; a blank one is stored empty. In a loaded
  // collection a prefix another template uses (ignoring case) fails (4183).
  void SetPrefixName(std::string v);

 private:
  int32_t FLink_Parent = 0;
  std::string FPrefixName;
  QV_PROPERTIES {
    QV_PROP(Parent, GetLink_Parent, SetLink_Parent);
    QV_PROP(PrefixName, GetPrefixName, SetPrefixName);
  }
};

}  // namespace qv
