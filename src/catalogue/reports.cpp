/*
 * Gives a scheduled report its display name and its per-server status property, and registers the
 * report classes for net streams. The name is looked up in collection 125 on each call, so it
 * follows the linked report.
 */
#include "catalogue/reports.h"

#include <limits>

#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"

namespace qv {

TQVReportServers::TQVReportServers() { SetMaxIdent(std::numeric_limits<int32_t>::max()); }

void TScheduledReport::GetLangName(int32_t language, std::string& name) {
  TReferentCollection* reports = FindReferenceByNumber(125);
  // An unregistered collection, a zero link and an ident that is not found all leave the pointer
  // null, so all three end in the fixed text.
  TReferentItem* report = reports && FScheduledReport ? reports->FindItem(FScheduledReport) : nullptr;
  if (report) report->GetLangName(language, name);
  else name = "Report not specified";
}

void TScheduledReport::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  // The inherited kinds go in first, and this class only appends to them.
  TCustomNamedClassifierItem::Meta::GetRefPropTypes(kinds);
  TRefPropType k;
  k.LinkedCollection = 152;
  k.PropType = TypeInfo<TLinkToOLAPCubeStatus>();
  k.Getter = GetterOf<TScheduledReport, &TScheduledReport::GetServerStatus>();
  k.Setter = SetterOf<TScheduledReport, &TScheduledReport::SetServerStatus>();
  kinds.push_back(k);
}

void RegisterReportClasses() {
  RegisterClasses({TQVReportServers::ClassInfo(), TQVReportServerCashServs::ClassInfo(), TScheduledReport::ClassInfo(),
                   TScheduledReportRecipient::ClassInfo()});
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TQVReportServers)
QV_CLASS_IMPL(TScheduledReport)
QV_CLASS_IMPL(TScheduledReportRecipient)
QV_CLASS_IMPL(TQVReportServerCashServs)
}  // namespace qv
