/*
 * Enforces the rules of the accounting tables as their properties are written and as their items
 * are validated. Setters first ask whether the item belongs to a loaded collection: if not, they
 * mostly just store the value, so side effects and cross-item checks run only on loaded data. An
 * entity and its employee point at each other and share a taxpayer number, so SetEmployee and
 * SetVatin write to both sides. The parent group of an entity decides its ownership flag and type,
 * and Validate later checks that they still agree. Broken rules leave through RaiseCodedError with
 * one of the descriptors below.
 */
#include "catalogue/legal.h"

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "base/tasks/tasks.h"
#include "base/object/textutils.h"
#include "catalogue/catlookup.h"
#include "catalogue/employees.h"
#include "refs/items/classinfo.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::NameOf;
// The placeholders are filled in the order of the list passed to RaiseCodedError, so a changed
// text must keep their number, order and type.
tErrorDescriptor erEntityTinTaken{.Code = 4181, .SkipOSError = true,
                                  .Text = "Legal entity with the registration number '%s' already exists"};
tErrorDescriptor erPrefixTaken{.Code = 4183, .SkipOSError = true,
                               .Text = "This prefix '%s' is already in use in the template \"%s\""};
// The first letter is the Cyrillic capital Es, as the system has always
// written it.
tErrorDescriptor erEntityGroupChange{.Code = 6520, .SkipOSError = true,
                                     .Text = "\xD0\xA1" "annot change group of legal entity."};
tErrorDescriptor erDetailsOwnerChange{.Code = 6521, .SkipOSError = true,
                                      .Text = "\xD0\xA1" "annot change entity details owner."};
tErrorDescriptor erMustBeOwn{.Code = 6522, .SkipOSError = true,
                             .Text = "The legal entity must belong to the 'Own legal entities' group."};
tErrorDescriptor erMustNotBeOwn{.Code = 6523, .SkipOSError = true,
                                .Text = "The legal entity must not belong to the 'Own legal entities' group."};
tErrorDescriptor erTinLength{.Code = 6524, .SkipOSError = true,
                             .Text = "TIN must be 10 or 12 characters long"};
tErrorDescriptor erTinLengthOf{.Code = 6525, .SkipOSError = true,
                               .Text = "TIN must be %d characters long"};
tErrorDescriptor erTinValue{.Code = 6528, .SkipOSError = true, .Text = "Incorrect TIN value"};
// Takes the field name, the repeated value, then the name and the class name of the item that
// holds it.
tErrorDescriptor erDetailAssigned{.Code = 4193, .SkipOSError = true,
                                  .Text = "%s %s is already assigned to item '%s' (%s)."};

constexpr int32_t kEntities = 91, kEntityDetails = 100, kCashFlowOperationTypes = 205, kFinanceAccounts = 207,
                  kEntityGroups = 210;
// The finance account an entity standing for an employee takes.
constexpr int32_t kEmployeeFinanceAccount = 6;
// Lengths are in bytes, as std::string counts them: a Cyrillic letter takes two in UTF-8, so a
// prefix of such letters holds five.
constexpr size_t kVatinLength = 40, kPrefixLength = 10;

// (sum of digit i times weight i) mod 11, 0 for a remainder of 10; -1 when
// a weighed character is not a digit.
int CheckValue(std::string_view tin, std::initializer_list<int> weights) {
  int sum = 0;
  size_t i = 0;
  for (int w : weights) {
    // There is no bounds check: tin must have at least as many characters as there are weights,
    // which TinCheckDigitsValid ensures by testing the size first.
    const char c = tin[i++];
    if (c < '0' || c > '9') return -1;
    sum += (c - '0') * w;
  }
  // For 123456789 with the weights 2, 4, 10, 3, 5, 9, 4, 6, 8 the sum is 279, and 279 mod 11 gives
  // 4, so 1234567894 passes.
  const int r = sum % 11;
  return r == 10 ? 0 : r;
}

// Without the range test the character '/' would match -1, the result CheckValue gives for a
// non-digit.
bool DigitIs(char c, int value) { return c >= '0' && c <= '9' && c - '0' == value; }

// Group 0 and idents other than 1 to 4 belong to neither pair.
bool IsOwnGroup(int32_t g) { return g == TEntityRefItem::kOwnGroup || g == TEntityRefItem::kOwnFurtherGroup; }
bool IsOtherGroup(int32_t g) { return g == TEntityRefItem::kSpecialGroup || g == TEntityRefItem::kPersonGroup; }

}  // namespace

bool TinCheckDigitsValid(std::string_view tin) {
  if (tin.size() == 10) {
    const int c = CheckValue(tin, {2, 4, 10, 3, 5, 9, 4, 6, 8});
    return c >= 0 && DigitIs(tin[9], c);
  }
  if (tin.size() == 12) {
    const int c11 = CheckValue(tin, {7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
    // The second check digit also weighs the first, so its list is one longer. For 1234567890 the
    // first is 257 mod 11 = 4; with that 4 included the second is 282 mod 11 = 7, which makes
    // 123456789047 valid.
    const int c12 = CheckValue(tin, {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
    return c11 >= 0 && c12 >= 0 && DigitIs(tin[10], c11) && DigitIs(tin[11], c12);
  }
  return false;
}

// ---- finance accounts ---------------------------------------------------------------

void TFinanceAccount::SetRefNo(TLinkToRefColID v) {
  // Must run before the overwrite. Writing the same value again counts too: PrevRefNo then equals
  // RefNo.
  FPrevRefNo = FRefNo;
  FRefNo = v;
}

TClass TFinanceAccount::GetInfoClass() const {
  switch (int32_t(FFinanceAccountType)) {
    case fatBalanceSub: return TFinanceAccountBalanceSub::ClassInfo();
    case fatExpenseIncome: return TFinanceCashFlow::ClassInfo();
    case fatExpenseIncomeSub: return TFinanceCashFlowSub::ClassInfo();
    default: return TFinanceAccountBalance::ClassInfo();
  }
}

const std::vector<TClass>& TFinanceAccounts::GetItemClasses() {
  static const std::vector<TClass> classes = {TFinanceAccountBalance::ClassInfo(), TFinanceAccountBalanceSub::ClassInfo(),
                                              TFinanceCashFlow::ClassInfo(), TFinanceCashFlowSub::ClassInfo()};
  return classes;
}

// ---- preset sets --------------------------------------------------------------------

uint8_t FinanceCashFlowGroupPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // A caller at or above the preset level gets 0. Below it, a nested group gives 0x75, while a top
  // group or an item of another class gives 0x79.
  if (callerLevel >= preset) return 0;
  auto* group = dynamic_cast<TFinanceCashFlowGroup*>(item);
  return group && group->GetLink_Parent() != 0 ? 0x75 : 0x79;
}

uint8_t CashFlowOperationGroupPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset) {
  if (callerLevel >= preset) return 0;
  auto* group = dynamic_cast<TCashFlowOperationGroup*>(item);
  return group && group->GetLink_Parent() != 0 ? kFullPresetSet : 0x75;
}

uint8_t EntityPresetSet(TReferentItem*, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // Unlike the two sets above, a caller at or above the preset level still gets 0x04 here, not 0.
  return callerLevel < preset ? kFullPresetSet : 0x04;
}

// ---- legal entities -----------------------------------------------------------------

namespace {
// A loaded collection whose items may be changed here (not a read-only copy
// of the server's).
bool TakesLocalEdits(TReferentItem* item) {
  // The loaded test stands first because the collection is dereferenced right after it.
  return IsItemOfLoadedCollection(item) && !item->Collection()->IsReadOnly();
}

TEmployee* EmployeeOf(int32_t ident) {
  // Ident 0, a missing collection, an unknown ident and an item of another class all end as
  // nullptr, so callers test only the pointer.
  TReferentCollection* c = ident != 0 ? FindReferenceByNumber(kRefEmployees) : nullptr;
  return c ? dynamic_cast<TEmployee*>(c->FindItem(ident)) : nullptr;
}
}  // namespace

void TEntityRefItem::LinkEmployee(TReferentItem* employee, int32_t entity) {
  auto* e = dynamic_cast<TEmployee*>(employee);
  // An employee that already has this link is neither edited nor posted again.
  if (!e || int32_t(e->FEntityLink) == entity) return;
  e->Edit();
  try {
    e->FEntityLink = TLinkToEntityRefItem(entity);
    e->Post();
  } catch (...) {
    RethrowIfTaskTerminate();
    // Ends the edit opened above before the failure goes on to the caller; SetEmployee passes it
    // on for the new employee and swallows it for the previous one.
    e->CancelAfterException(true);
    throw;
  }
}

void TEntityRefItem::SetEmployee(TLinkToEmployee v) {
  if (!TakesLocalEdits(this)) {
    FEmployee = v;
    return;
  }
  if (v == FEmployee) return;
  // The new employee links back first: when that fails (an employee this
  // station may not edit) the entity keeps its employee and the failure is
  // the caller's.
  TEmployee* employee = EmployeeOf(v);
  if (employee) LinkEmployee(employee, GetIdent());
  if (TEmployee* previous = EmployeeOf(FEmployee)) {
    // The previous employee only loses its link: a failure there must not
    // keep the entity from its new employee.
    try {
      // The previous employee may meanwhile be linked to another entity; that link must survive,
      // so only one pointing here is cleared.
      if (int32_t(previous->FEntityLink) == GetIdent()) LinkEmployee(previous, 0);
    } catch (...) {
      RethrowIfTaskTerminate();
    }
  }
  // Reached only once the new employee is linked. Clearing the employee stops after this line and
  // leaves the taxpayer number and finance account as they are.
  FEmployee = v;
  if (!employee) return;
  std::string tin;
  GetGeneratedPropValue(employee, kEmployeeTinPropType, tin);
  // The entity's number wins: with A here and B at the employee, the employee gets A. Only a blank
  // entity number is replaced by B, and directly in the field, since SetVatin would write it back
  // to the employee.
  if (tin != FVatin) {
    if (!Trim(FVatin).empty())
      SetGeneratedPropValue(employee, kEmployeeTinPropType, FVatin);
    else
      FVatin = tin.size() > kVatinLength ? tin.substr(0, kVatinLength) : tin;
  }
  TReferentCollection* accounts = FindReferenceByNumber(kFinanceAccounts);
  // When account 6 does not exist, the entity keeps the account it had.
  if (accounts && dynamic_cast<TFinanceAccount*>(accounts->FindItem(kEmployeeFinanceAccount)))
    FFinanceAccount = TLinkToFinanceAccount(kEmployeeFinanceAccount);
}

void TEntityRefItem::SetLink_Parent(TLinkToEntityGroup v) {
  const int32_t group = v;
  // Outside a loaded collection only the link is set; ownership, type and account keep their own
  // values.
  if (!IsItemOfLoadedCollection(this)) {
    SetChildParentProp(this, "Parent", FLink_Parent, v);
    return;
  }
  const int32_t old = FLink_Parent;
  // Checked before anything changes. Moves 1 to 4 and 2 to 3 pass, 1 to 2 fails, and setting or
  // clearing the group (0 on either side) is free.
  if (old != 0 && group != 0 && old != group &&
      !((IsOwnGroup(old) && IsOwnGroup(group)) || (IsOtherGroup(old) && IsOtherGroup(group))))
    RaiseCodedError(erEntityGroupChange, {});
  SetChildParentProp(this, "Parent", FLink_Parent, v);
  TReferentCollection* groups = FindReferenceByNumber(kEntityGroups);
  // Group 4 also makes an entity an own one only while group 1 exists.
  const bool groupOneExists = groups && groups->FindItem(kOwnGroup);
  FOwnEntity = groupOneExists && IsOwnGroup(group);
  if (FOwnEntity) FFinanceAccount = TLinkToFinanceAccount(kOwnFinanceAccount);
  // The type follows the group even if the ownership flag stayed false; with no group it keeps its
  // value.
  if (IsOwnGroup(group))
    FEntityType = etLegal;
  else if (group == kSpecialGroup)
    FEntityType = etSpecialCorr;
  else if (group == kPersonGroup)
    FEntityType = etIndividual;
}

void TEntityRefItem::SetVatin(std::string v) {
  // Cutting comes before comparing, so a text that differs only past the 40th byte counts as
  // unchanged.
  if (v.size() > kVatinLength) v.resize(kVatinLength);
  if (SameText(v, FVatin)) return;
  FVatin = std::move(v);
  if (TakesLocalEdits(this))
    if (TEmployee* employee = EmployeeOf(FEmployee)) SetGeneratedPropValue(employee, kEmployeeTinPropType, FVatin);
}

void TEntityRefItem::Validate() {
  TCatNamedClassifierItem::Validate();
  TReferentCollection* c = Collection();
  if (!IsItemOfLoadedCollection(this)) return;
  const int32_t group = FLink_Parent;
  if (group != 0) {
    // OwnEntity is also a property of its own and can be written apart from the group, hence the
    // check in both directions.
    if (FOwnEntity && !IsOwnGroup(group)) RaiseCodedError(erMustBeOwn, {});
    if (!FOwnEntity && IsOwnGroup(group)) RaiseCodedError(erMustNotBeOwn, {});
  }
  // Deleted entities still had to pass the group checks above, but their number is free for reuse.
  if (IsDeleted()) return;
  if (!FVatin.empty()) {
    // Length is tested before the check digits so that the message names the length;
    // TinCheckDigitsValid would only answer false.
    if (group == kOwnGroup && FVatin.size() != 10 && FVatin.size() != 12) RaiseCodedError(erTinLength, {});
    if (group == kOwnFurtherGroup && FVatin.size() != 12) RaiseCodedError(erTinLengthOf, {12});
    // Other groups take any number: it is kept as the counterparty gave it.
    if (IsOwnGroup(group) && !TinCheckDigitsValid(FVatin)) RaiseCodedError(erTinValue, {});
  }
  if (FVatin.empty() || c->NonUserChangeState) return;
  for (int32_t i = 0; i < c->Count(); ++i) {
    auto* other = dynamic_cast<TEntityRefItem*>(c->ItemAt(i));
    if (!other || other == this || other->IsDeleted()) continue;
    // The comparison is exact, case included, and entities of different types may share a number.
    if (other->FEntityType == FEntityType && other->FVatin == FVatin) RaiseCodedError(erEntityTinTaken, {FVatin});
  }
}

// ---- entity details -----------------------------------------------------------------

void TEntityDetailsRefItem::SetLink_Parent(TLinkToEntityRefItem v) {
  // The first owner can be set at any time, and writing the same owner again passes.
  if (FLink_Parent != 0 && int32_t(v) != FLink_Parent && IsItemOfLoadedCollection(this))
    RaiseCodedError(erDetailsOwnerChange, {});
  SetChildParentProp(this, "Parent", FLink_Parent, v);
}

void TEntityDetailsRefItem::StoreText(std::string& field, std::string v, size_t length) {
  if (v.size() > length) v.resize(length);
  // Case matters here, unlike in SetVatin: abc over ABC is stored.
  if (v != field) field = std::move(v);
}

void TEntityDetailsRefItem::Validate() {
  TCatNamedClassifierItem::Validate();
  if (!IsItemOfLoadedCollection(this) || !IsActive() || (FIEC.empty() && FFiasId.empty())) return;
  catlookup::ForEachOf<TEntityDetailsRefItem>(kEntityDetails, [&](TEntityDetailsRefItem* other) {
    if (other == this || other->FLink_Parent != FLink_Parent || !other->IsActive()) return;
    const char* field = nullptr;
    std::string value;
    // An empty value never counts as a repeat. When both fields match, the error names IEC, since
    // it is tested first.
    if (!FIEC.empty() && SameText(other->FIEC, FIEC)) {
      field = "IEC";
      value = FIEC;
    } else if (!FFiasId.empty() && SameText(other->FFiasId, FFiasId)) {
      field = "FiasId";
      value = FFiasId;
    }
    if (!field) return;
    std::string className;
    other->GetClassUserName(className);
    RaiseCodedError(erDetailAssigned, {TranslateText(field), value, NameOf(other), className});
  });
}

std::string TEntityDetailsRefItem::GetVatin() {
  // Looked up at each call, so a changed number shows at once; a missing owner gives an empty
  // string.
  TReferentCollection* c = FindReferenceByNumber(kEntities);
  auto* entity = c ? dynamic_cast<TEntityRefItem*>(c->FindItem(FLink_Parent)) : nullptr;
  return entity ? entity->GetVatin() : std::string();
}

// ---- cash-flow operation templates --------------------------------------------------

void TCashFlowOperationType::SetPrefixName(std::string v) {
  if (v.size() > kPrefixLength) v.resize(kPrefixLength);
  // Runs after the cut: ten spaces followed by a letter become ten spaces and are stored empty.
  if (Trim(v).empty()) v.clear();
  // An empty prefix may repeat freely. Changing only the case of the current prefix skips the
  // search but is still stored.
  if (!v.empty() && !SameText(v, FPrefixName) && IsItemOfLoadedCollection(this))
    if (TReferentCollection* c = FindReferenceByNumber(kCashFlowOperationTypes))
      for (int32_t i = 0; i < c->Count(); ++i) {
        auto* other = dynamic_cast<TCashFlowOperationType*>(c->ItemAt(i));
        if (other && other != this && SameText(other->FPrefixName, v))
          RaiseCodedError(erPrefixTaken, {v, NameOf(other)});
      }
  FPrefixName = std::move(v);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TFinanceAccount)
QV_CLASS_IMPL(TFinanceAccountBalance)
QV_CLASS_IMPL(TFinanceAccountBalanceSub)
QV_CLASS_IMPL(TFinanceCashFlow)
QV_CLASS_IMPL(TFinanceCashFlowSub)
QV_CLASS_IMPL(TFinanceAccounts)
QV_CLASS_IMPL(TFundsAccountingPlace)
QV_CLASS_IMPL(TFundsAccountingPlaceDetail)
QV_CLASS_IMPL(TCashFlowOperationGroup)
QV_CLASS_IMPL(TCashFlowOperationTypeDetail)
QV_CLASS_IMPL(TCashFlowOperationTypeDetails)
QV_CLASS_IMPL(TEntityRefItem)
QV_CLASS_IMPL(TEntityDetailsRefItem)
QV_CLASS_IMPL(TCashFlowOperationType)
QV_CLASS_IMPL(TFinanceCashFlowDetail)
QV_CLASS_IMPL(TFinanceCashFlowDetails)
QV_CLASS_IMPL(TFinanceCashFlowGroup)
QV_CLASS_IMPL(TFinanceCashFlowGroups)
QV_CLASS_IMPL(TFundsAccountingPlaces)
QV_CLASS_IMPL(TFundsAccountingPlaceDetails)
QV_CLASS_IMPL(TCashFlowOperationGroups)
}  // namespace qv
