#pragma once
// Report servers (REPORTINGSERVERS, 152), the cash servers they serve
// (REPORTSERVERGROUPS, 159), scheduled reports (SCHEDULEDREPORTS, 175) and
// their recipients (SCHEDULEDREPORTRECIPIENTS, 176).
// The loader makes none of these collections: the classes are here for the
// reader of net streams and for the layers that make them.
#include <cstdint>
#include <string>

#include "catalogue/catitems.h"
#include "catalogue/conditions.h"
#include "refs/items/schedreports.h"

namespace qv {

// Idents of report servers run up to 2147483647.
class TQVReportServers : public TReferentCollection {
  QV_CLASS(TQVReportServers, TReferentCollection)
 public:
  TQVReportServers();
};
QV_CAT_COLLECTION(TQVReportServerCashServs, TReferentCollection)

// A report a server builds on a schedule: only Status of the named
// properties is published.
class TScheduledReport : public TCustomNamedClassifierItem {
  QV_CLASS(TScheduledReport, TCustomNamedClassifierItem)
 public:
  using TCustomNamedClassifierItem::TCustomNamedClassifierItem;
  // A status per report server (collection 152, values in 153): reads 0,
  // a write is ignored.
  class Meta : public TCustomNamedClassifierItem::Meta {
   public:
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  TLinkToOLAPCubeStatus GetServerStatus(int32_t) { return TLinkToOLAPCubeStatus(0); }
  void SetServerStatus(int32_t, TLinkToOLAPCubeStatus) {}
  TLinkToOLAPReport FScheduledReport;
  TLinkToReportsServer FReportingServer;
  std::string FFilterDataValue, FFiltWhereClause, FFilterUserText;
  TOlapCubePeriodicity FScheduledPeriod = cpNever;
  TReportCalculatePeriod FCalculatePeriod = cpPeriodByReport;
  TDateTime FFilterDateFrom = 0, FFilterDateTill = 0;
  tIntTime FFixedDate;
  // The recipients are the rows of table 176: the list reads empty and a
  // write is ignored.
  std::string GetReceipientsList() const { return {}; }
  void SetReceipientsList(std::string) {}
  // Its report's name (table 125); "Report not specified" without one.
  void GetLangName(int32_t language, std::string& name) override;
  void GetName(std::string& name) override { GetLangName(0, name); }

 private:
  QV_PROPERTIES {
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_FIELD(ScheduledReport);
    QV_FIELD(ReportingServer);
    QV_FIELD(FilterDataValue);
    QV_FIELD(FiltWhereClause);
    QV_FIELD(FilterUserText);
    QV_FIELD(ScheduledPeriod);
    QV_FIELD(CalculatePeriod);
    QV_FIELD(FilterDateFrom);
    QV_FIELD(FilterDateTill);
    QV_FIELD(FixedDate);
    QV_PROP(ReceipientsList, GetReceipientsList, SetReceipientsList).Stored(false);
  }
};

// A recipient of a scheduled report: a link to any item (a table number and
// an ident) under its scheduled report, set through the index of the parent
// link.
class TScheduledReportRecipient : public TAnyItemLink {
  QV_CLASS(TScheduledReportRecipient, TAnyItemLink)
 public:
  using TAnyItemLink::TAnyItemLink;
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToScheduledReport))

 private:
  QV_PROPERTIES { QV_CAT_LINK_PROP((Parent, TLinkToScheduledReport)); }
};

// Registers the classes above for the reader of net streams.
void RegisterReportClasses();

}  // namespace qv
