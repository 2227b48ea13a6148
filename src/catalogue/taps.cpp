/*
 * Refuses to deactivate a tap, or a group, while other taps list the tap or one of the group's
 * taps as a reserve. Both ValidateDeactivation methods run the base check first, then
 * CheckTapNotReserved, which scans the taps and raises one error naming those it found.
 */
#include "catalogue/taps.h"

#include "base/errors/coded.h"
#include "base/object/textutils.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {
tErrorDescriptor erStillReferenced{.Code = 525, .SkipOSError = true,
                                   .Text = "Can not deactivate %s '%s' while following item(s) reference it: %s."};
}  // namespace

void CheckTapNotReserved(TTap* tap, int32_t exceptGroup) {
  TReferentCollection* taps = FindReferenceByNumber(215);
  if (!taps) return;
  std::string list;
  for (int32_t i = 0; i < taps->Count(); ++i) {
    auto* other = dynamic_cast<TTap*>(taps->ItemAt(i));
    // With exceptGroup 0 no group is left out.
    if (!other || other == tap || (exceptGroup && other->GetLink_Parent() == exceptGroup)) continue;
    if (!other->GetReserveTaps()->FindByIdent(tap->GetIdent())) continue;
    std::string caption;
    other->GetName(caption);
    // Gathers the blocking taps before raising: taps 4 and 9 give two lines, "- A (ID: 4)" and "-
    // B (ID: 9)".
    list = FormatText("%s\r\n- %s (ID: %d)", list.c_str(), caption.c_str(), other->GetIdent());
  }
  if (list.empty()) return;
  std::string name;
  tap->GetName(name);
  RaiseCodedError(erStillReferenced, {std::string("Tap"), name, list});
}

void TTap::ValidateDeactivation() {
  TCatNamedClassifierItem::ValidateDeactivation();
  CheckTapNotReserved(this, 0);
}

void TTapGroup::ValidateDeactivation() {
  TCatNamedClassifierItem::ValidateDeactivation();
  TReferentCollection* taps = FindReferenceByNumber(215);
  if (!taps) return;
  // Links within the group do not count: for group 5, tap 1 may reserve tap 2, but a reserve link
  // from tap 8 of group 6 refuses it. The first reserved tap raises, so later ones are not
  // checked.
  for (int32_t i = 0; i < taps->Count(); ++i)
    if (auto* tap = dynamic_cast<TTap*>(taps->ItemAt(i)))
      if (tap->GetLink_Parent() == GetIdent()) CheckTapNotReserved(tap, GetIdent());
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TReserveTap)
QV_CLASS_IMPL(TReserveTaps)
QV_CLASS_IMPL(TTap)
QV_CLASS_IMPL(TTaps)
QV_CLASS_IMPL(TTapGroup)
QV_CLASS_IMPL(TDosingDevice)
}  // namespace qv
