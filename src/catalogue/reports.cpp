#include "catalogue/reports.h"

#include <limits>

#include "refs/model/refmanager.h"

namespace qv {

TQVReportServers::TQVReportServers() { SetMaxIdent(std::numeric_limits<int32_t>::max()); }

void TScheduledReport::GetLangName(int32_t language, std::string& name) {
  TReferentCollection* reports = FindReferenceByNumber(125);
  TReferentItem* report = reports && FScheduledReport ? reports->FindItem(FScheduledReport) : nullptr;
  if (report) report->GetLangName(language, name);
  else name = "Report not specified";
}

void RegisterReportClasses() {
  RegisterClasses({TQVReportServers::ClassInfo(), TQVReportServerCashServs::ClassInfo(), TScheduledReport::ClassInfo()});
}

}  // namespace qv
