#include "catalogue/legal.h"

#include "base/errors/coded.h"
#include "base/object/textutils.h"
#include "catalogue/catlookup.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {
using catlookup::NameOf;
tErrorDescriptor erEntityTinTaken{4181, true, false, false, true, 0,
                                  "Legal entity with the registration number '%s' already exists", 0, 0};
tErrorDescriptor erPrefixTaken{4183, true, false, false, true, 0,
                               "This prefix '%s' is already in use in the template \"%s\"", 0, 0};
// The first letter is the Cyrillic capital Es, as the system has always
// written it.
tErrorDescriptor erEntityGroupChange{6520, true, false, false, true, 0, "\xD0\xA1" "annot change group of legal entity.",
                                     0, 0};
tErrorDescriptor erDetailsOwnerChange{6521, true, false, false, true, 0, "\xD0\xA1" "annot change entity details owner.",
                                      0, 0};
tErrorDescriptor erMustBeOwn{6522, true, false, false, true, 0,
                             "The legal entity must belong to the 'Own legal entities' group.", 0, 0};
tErrorDescriptor erMustNotBeOwn{6523, true, false, false, true, 0,
                                "The legal entity must not belong to the 'Own legal entities' group.", 0, 0};
tErrorDescriptor erTinLength{6524, true, false, false, true, 0, "TIN must be 10 or 12 characters long", 0, 0};
tErrorDescriptor erTinLengthOf{6525, true, false, false, true, 0, "TIN must be %d characters long", 0, 0};
tErrorDescriptor erTinValue{6528, true, false, false, true, 0, "Incorrect TIN value", 0, 0};

constexpr int32_t kEntities = 91, kCashFlowOperationTypes = 205, kEntityGroups = 210;
constexpr size_t kVatinLength = 40, kPrefixLength = 10;

// (sum of digit i times weight i) mod 11, 0 for a remainder of 10; -1 when
// a weighed character is not a digit.
int CheckValue(std::string_view tin, std::initializer_list<int> weights) {
  int sum = 0;
  size_t i = 0;
  for (int w : weights) {
    const char c = tin[i++];
    if (c < '0' || c > '9') return -1;
    sum += (c - '0') * w;
  }
  const int r = sum % 11;
  return r == 10 ? 0 : r;
}

bool DigitIs(char c, int value) { return c >= '0' && c <= '9' && c - '0' == value; }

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
    const int c12 = CheckValue(tin, {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
    return c11 >= 0 && c12 >= 0 && DigitIs(tin[10], c11) && DigitIs(tin[11], c12);
  }
  return false;
}

// ---- legal entities -----------------------------------------------------------------

void TEntityRefItem::SetLink_Parent(TLinkToEntityGroup v) {
  const int32_t group = v;
  if (!IsItemOfLoadedCollection(this)) {
    SetChildParentProp(this, "Parent", FLink_Parent, v);
    return;
  }
  const int32_t old = FLink_Parent;
  if (old != 0 && group != 0 && old != group &&
      !((IsOwnGroup(old) && IsOwnGroup(group)) || (IsOtherGroup(old) && IsOtherGroup(group))))
    RaiseCodedError(erEntityGroupChange, {});
  SetChildParentProp(this, "Parent", FLink_Parent, v);
  TReferentCollection* groups = FindReferenceByNumber(kEntityGroups);
  const bool groupOneExists = groups && groups->FindItem(kOwnGroup);
  FOwnEntity = groupOneExists && IsOwnGroup(group);
  if (FOwnEntity) FFinanceAccount = TLinkToFinanceAccount(kOwnFinanceAccount);
  if (IsOwnGroup(group))
    FEntityType = etLegal;
  else if (group == kSpecialGroup)
    FEntityType = etSpecialCorr;
  else if (group == kPersonGroup)
    FEntityType = etIndividual;
}

void TEntityRefItem::SetVatin(std::string v) {
  if (v.size() > kVatinLength) v.resize(kVatinLength);
  if (SameText(v, FVatin)) return;
  FVatin = std::move(v);
}

void TEntityRefItem::Validate() {
  TCatNamedClassifierItem::Validate();
  TReferentCollection* c = Collection();
  if (!IsItemOfLoadedCollection(this)) return;
  const int32_t group = FLink_Parent;
  if (group != 0) {
    if (FOwnEntity && !IsOwnGroup(group)) RaiseCodedError(erMustBeOwn, {});
    if (!FOwnEntity && IsOwnGroup(group)) RaiseCodedError(erMustNotBeOwn, {});
  }
  if (IsDeleted()) return;
  if (!FVatin.empty()) {
    if (group == kOwnGroup && FVatin.size() != 10 && FVatin.size() != 12) RaiseCodedError(erTinLength, {});
    if (group == kOwnFurtherGroup && FVatin.size() != 12) RaiseCodedError(erTinLengthOf, {12});
    // Other groups take any number: it is kept as the counterparty gave it.
    if (IsOwnGroup(group) && !TinCheckDigitsValid(FVatin)) RaiseCodedError(erTinValue, {});
  }
  if (FVatin.empty() || c->NonUserChangeState) return;
  for (int32_t i = 0; i < c->Count(); ++i) {
    auto* other = dynamic_cast<TEntityRefItem*>(c->ItemAt(i));
    if (!other || other == this || other->IsDeleted()) continue;
    if (other->FEntityType == FEntityType && other->FVatin == FVatin) RaiseCodedError(erEntityTinTaken, {FVatin});
  }
}

// ---- entity details -----------------------------------------------------------------

void TEntityDetailsRefItem::SetLink_Parent(TLinkToEntityRefItem v) {
  if (FLink_Parent != 0 && int32_t(v) != FLink_Parent && IsItemOfLoadedCollection(this))
    RaiseCodedError(erDetailsOwnerChange, {});
  SetChildParentProp(this, "Parent", FLink_Parent, v);
}

std::string TEntityDetailsRefItem::GetVatin() {
  TReferentCollection* c = FindReferenceByNumber(kEntities);
  auto* entity = c ? dynamic_cast<TEntityRefItem*>(c->FindItem(FLink_Parent)) : nullptr;
  return entity ? entity->GetVatin() : std::string();
}

// ---- cash-flow operation templates --------------------------------------------------

void TCashFlowOperationType::SetPrefixName(std::string v) {
  if (v.size() > kPrefixLength) v.resize(kPrefixLength);
  if (Trim(v).empty()) v.clear();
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
