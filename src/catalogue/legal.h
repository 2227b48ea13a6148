#pragma once
// The accounting side of the catalogue: finance accounts (207) and their
// kinds, cash-flow groups and details (209, 208), funds accounting places
// (180, 204), cash-flow operation groups, templates and their postings
// (211, 205, 206), and the legal entities (ENTITIES, 91) under their groups
// (210) with their requisites (100): the taxpayer number checks, the group
// rules of own and foreign entities, the employee an entity stands for and
// the template prefixes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/stdtypes.h"
#include "catalogue/catitems.h"
#include "refs/items/nameditems.h"
#include "refs/values/linktypes.h"
#include "refs/values/qv7types.h"

namespace qv {

// The check digits of a taxpayer identification number: 10 digits (one
// check digit) or 12 (two). Any other length or a non-digit where a digit
// is weighed or checked is invalid.
bool TinCheckDigitsValid(std::string_view tin);

// The generated property an employee keeps the taxpayer number in.
constexpr int32_t kEmployeeTinPropType = 50001;

// ---- finance accounts ---------------------------------------------------------------

QV_ENUM(TFinanceAccountType, fatNone, fatBalance, fatBalanceSub, fatExpenseIncome, fatExpenseIncomeSub)
QV_ENUM(TFinanceAccountOption, faoDDS, faoProfitAndLoss)
QV_SET_NAME(TFinanceAccountOptions, TFinanceAccountOption)

// An account of the chart; its kind class follows FinanceAccountType.
class TFinanceAccount : public TCatNamedClassifierItem {
  QV_CLASS(TFinanceAccount, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 207; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToFinanceAccount))
 public:
  TFinanceAccountType FFinanceAccountType = fatNone;
  TFinanceAccountOptions FFlags;
  // Members 0 (ForDDS) and 1 (ForProfitAndLoss); above 7 read false and
  // writes are ignored.
  bool GetFlag(int32_t n) const { return n <= 7 && GetIndexedFlag(FFlags, n); }
  void SetFlag(int32_t n, bool on) { SetIndexedFlag(FFlags, n, on); }
  TLinkToRefColID GetRefNo() const { return FRefNo; }
  // Remembers the value it replaces (PrevRefNo).
  void SetRefNo(TLinkToRefColID v);
  int32_t PrevRefNo() const { return FPrevRefNo; }
  dynstr040 FRefAlias, FRefAltAlias;
  bool FAllowNegative = false;
  bool FInvoiceAccounting = false;
  // fatNone and fatBalance: TFinanceAccountBalance, fatBalanceSub:
  // TFinanceAccountBalanceSub, fatExpenseIncome: TFinanceCashFlow,
  // fatExpenseIncomeSub: TFinanceCashFlowSub.
  TClass GetInfoClass() const override;

 private:
  TLinkToRefColID FRefNo;
  int32_t FPrevRefNo = 0;
  bool GetForDDS() const { return GetFlag(faoDDS); }
  void SetForDDS(bool v) { SetFlag(faoDDS, v); }
  bool GetForProfitAndLoss() const { return GetFlag(faoProfitAndLoss); }
  void SetForProfitAndLoss(bool v) { SetFlag(faoProfitAndLoss, v); }
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToFinanceAccount));
    QV_FIELD(FinanceAccountType);
    QV_FIELD(Flags);
    QV_PROP(ForDDS, GetForDDS, SetForDDS).Stored(false);
    QV_PROP(ForProfitAndLoss, GetForProfitAndLoss, SetForProfitAndLoss).Stored(false);
    QV_PROP(RefNo, GetRefNo, SetRefNo);
    QV_FIELD(RefAlias);
    QV_FIELD(RefAltAlias);
    QV_FIELD(AllowNegative);
    QV_FIELD(InvoiceAccounting);
  }
};

// The kinds: a new item created as one of them takes its type.
#define QV_FINANCE_ACCOUNT_KIND(Name, Type)                  \
  class Name : public TFinanceAccount {                      \
    QV_CLASS(Name, TFinanceAccount)                          \
   public:                                                   \
    using TFinanceAccount::TFinanceAccount;                  \
    void InitNewItem(TReferentItem* source) override {       \
      TFinanceAccount::InitNewItem(source);                  \
      FFinanceAccountType = Type;                            \
    }                                                        \
  };
QV_FINANCE_ACCOUNT_KIND(TFinanceAccountBalance, fatBalance)
QV_FINANCE_ACCOUNT_KIND(TFinanceAccountBalanceSub, fatBalanceSub)
QV_FINANCE_ACCOUNT_KIND(TFinanceCashFlow, fatExpenseIncome)
QV_FINANCE_ACCOUNT_KIND(TFinanceCashFlowSub, fatExpenseIncomeSub)
#undef QV_FINANCE_ACCOUNT_KIND

class TFinanceAccounts : public TClassifier {
  QV_CLASS(TFinanceAccounts, TClassifier)
 public:
  TFinanceAccounts() = default;
  // The creatable kinds, in this order: balance, balance sub-account, cash
  // flow, cash-flow sub-account.
  static const std::vector<TClass>& GetItemClasses();
};

// Finance cash-flow groups (209) and details (208): for a group its parent
// group, for a detail its group.
QV_CAT_ITEM_LINKS(TFinanceCashFlowDetail, TCatNamedClassifierItem, 209, (Parent, TLinkToFinanceCashFlowGroup))
QV_CAT_COLLECTION(TFinanceCashFlowDetails, TClassifier)
QV_CAT_ITEM_LINKS(TFinanceCashFlowGroup, TCatNamedClassifierItem, 209, (Parent, TLinkToFinanceCashFlowGroup))
QV_CAT_COLLECTION(TFinanceCashFlowGroups, TClassifier)

// ---- funds accounting places --------------------------------------------------------

class TFundsAccountingPlace : public TCatNamedClassifierItem {
  QV_CLASS(TFundsAccountingPlace, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  bool FCashByBanknotes = false;
  TLinkToRestaurant FLink2Restaurant;

 private:
  QV_PROPERTIES {
    QV_FIELD(CashByBanknotes);
    QV_FIELD(Link2Restaurant);
  }
};
QV_CAT_COLLECTION(TFundsAccountingPlaces, TClassifier)

class TFundsAccountingPlaceDetail : public TCatNamedClassifierItem {
  QV_CLASS(TFundsAccountingPlaceDetail, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 180; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToFundsAccountingPlace))
 public:
  TLinkToRefColID FRefNo;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToFundsAccountingPlace));
    QV_FIELD(RefNo);
  }
};
QV_CAT_COLLECTION(TFundsAccountingPlaceDetails, TClassifier)

// ---- cash-flow operation groups and template postings -------------------------------

class TCashFlowOperationGroup : public TCatNamedClassifierItem {
  QV_CLASS(TCashFlowOperationGroup, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 211; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToCashFlowOperationGroup))
 public:
  // The right needed to use the group's operations.
  TLinkToAccessObjectRight FPrivilege;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToCashFlowOperationGroup));
    QV_FIELD(Privilege);
  }
};
QV_CAT_COLLECTION(TCashFlowOperationGroups, TClassifier)

// One posting of a template, in Priority order within its template.
class TCashFlowOperationTypeDetail : public TCatNamedClassifierItem {
  QV_CLASS(TCashFlowOperationTypeDetail, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 205; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToCashFlowOperationType))
 public:
  TLinkToFinanceAccount FDebitAccount, FCreditAccount;
  TLinkToFinanceCashFlowDetail FFinanceCashFlowDetail;
  int32_t FPriority = 0;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToCashFlowOperationType));
    QV_FIELD(DebitAccount);
    QV_FIELD(CreditAccount);
    QV_FIELD(FinanceCashFlowDetail);
    QV_FIELD(Priority);
  }
};
class TCashFlowOperationTypeDetails : public TPriorityCollection {
  QV_CLASS(TCashFlowOperationTypeDetails, TPriorityCollection)
 public:
  TCashFlowOperationTypeDetails() = default;
  std::string ItemParentFieldName() const override { return "Parent"; }
};

// ---- legal entities -----------------------------------------------------------------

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
  // Also written to the linked employee's taxpayer number (generated
  // property 50001) in a loaded collection that takes local edits.
  void SetVatin(std::string v);
  TLinkToEmployee GetEmployee() const { return FEmployee; }
  // In a loaded collection that takes local edits: the previous employee
  // loses its entity link, the new one links to this entity and exchanges
  // the taxpayer number with it, and the entity takes finance account 6.
  void SetEmployee(TLinkToEmployee v);
  // 6522/6523 for an entity outside or inside the own groups, the length and
  // check digits in groups 1 and 4 (6524, 6525, 6528), and a taxpayer
  // number another entity of the same type already has (4181).
  void Validate() override;

  bool FOwnEntity = false;
  TQV7EntityType FEntityType = etLegal;
  TLinkToFinanceAccount FFinanceAccount;
  TLinkToFinanceCashFlowDetail FFinanceCashFlowDetail;
  TLinkToAccessObjectRight FEditRight;

 private:
  int32_t FLink_Parent = 0;
  std::string FVatin;
  TLinkToEmployee FEmployee;
  // Sets the employee's entity link (0: none) and posts it.
  static void LinkEmployee(TReferentItem* employee, int32_t entity);
  QV_PROPERTIES {
    QV_PROP(Parent, GetLink_Parent, SetLink_Parent);
    QV_FIELD(OwnEntity);
    QV_PROP(Vatin, GetVatin, SetVatin);
    QV_FIELD(EntityType);
    QV_PROP(Employee, GetEmployee, SetEmployee);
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
  // An active detail's IEC or FIAS ident that another active detail of the
  // same entity has (case ignored) fails (4193).
  void Validate() override;

  // The texts are stored when they differ and cut to their columns.
#define QV_ENTITY_DETAIL_TEXT(Name, Len)                          \
  std::string Get##Name() const { return F##Name; }               \
  void Set##Name(std::string v) { StoreText(F##Name, v, Len); }
  QV_ENTITY_DETAIL_TEXT(Phone, 14)
  QV_ENTITY_DETAIL_TEXT(IEC, 100)
  QV_ENTITY_DETAIL_TEXT(PSRN, 15)
  QV_ENTITY_DETAIL_TEXT(CheckingAccount, 40)
  QV_ENTITY_DETAIL_TEXT(BIC, 12)
  QV_ENTITY_DETAIL_TEXT(FiasId, 38)
  QV_ENTITY_DETAIL_TEXT(FSRARId, 15)
  QV_ENTITY_DETAIL_TEXT(Address, 255)
#undef QV_ENTITY_DETAIL_TEXT
  TLinkToEnumPropValues008 FAgentKind;

 private:
  static void StoreText(std::string& field, std::string v, size_t length);
  int32_t FLink_Parent = 0;
  std::string FPhone, FIEC, FPSRN, FCheckingAccount, FBIC, FFiasId, FFSRARId, FAddress;
  QV_PROPERTIES {
    QV_PROP(Parent, GetLink_Parent, SetLink_Parent);
    QV_PROP_RO(Vatin, GetVatin).Stored(false);
    QV_PROP(Phone, GetPhone, SetPhone);
    QV_FIELD(AgentKind);
    QV_PROP(IEC, GetIEC, SetIEC);
    QV_PROP(PSRN, GetPSRN, SetPSRN);
    QV_PROP(CheckingAccount, GetCheckingAccount, SetCheckingAccount);
    QV_PROP(BIC, GetBIC, SetBIC);
    QV_PROP(FiasId, GetFiasId, SetFiasId);
    QV_PROP(FSRARId, GetFSRARId, SetFSRARId);
    QV_PROP(Address, GetAddress, SetAddress);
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

// The preset sets of the accounting tables (rule D).
uint8_t FinanceCashFlowGroupPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t CashFlowOperationGroupPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t EntityPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

}  // namespace qv
