#pragma once
// The run of a text layout: the report walks its documents, the documents
// their bands, and each band its data set record by record, printing its
// memos and nested bands into the printer's output buffers (or writing XML,
// printdoc/layout/pdxml.h), or only computing (a precalculation pass).
//
// The caller sets the report's data source, its stage (stShowing for
// output, stPrecalc for a pass that only computes) and, for XML, the XML
// switches and targets, then calls Print. The buffers of a showing run stay
// with the printer (DeviceText of printdoc/output/devtext.h turns them into
// a device's text). Failures of scripts, filters and data sets propagate;
// every band puts the running band and the current data set back on the way
// out.
#include <string>
#include <string_view>

#include "printdoc/data/pddb.h"
#include "printdoc/layout/pdlayout.h"

namespace qv::printdoc {

// The report: sort, script, then its documents (PrintChildren).
void Print(TPDReport& report);
void PrintChildren(TPDReport& report);
// A document: sort, used rows 0, script, then its bands with fixed-height
// pages (PrintChildren).
void Print(TPDDocument& document);
void PrintChildren(TPDDocument& document);
// A band: the loop over the values of its Category, each a band run.
void Print(TPDBand& band);
// The band run: header, records and footer.
void PrintChildren(TPDBand& band);
// Data set preparation: own copies, filters, calculated fields, group, sort.
void Prepare(TPDBand& band);
// The data set a band runs over (chosen once; nullptr when none).
TPDDataSet* GetBandDataSet(TPDBand& band);
// A child band inside the current record of band: the master-detail links,
// those of the enclosing bands and the group or category values restrict
// the child's data set.
void RunNestedBand(TPDBand& band, TPDBand& child);
bool HasBandFilters(TPDBand& band, TPDDataSet& ds, bool link);
void ApplyBandFilters(TPDBand& band, TPDDataSet& ds, bool link);
void ComputeCalcFields(TPDBand& band, TPDDataSet& ds);
// "a;b" and "1;2" -> "a=1;b=2"; pairs empty on both sides are dropped.
std::string LinkCondition(std::string_view names, std::string_view values);

// A showing run whose output becomes one device text (printdoc/output/devtext.h);
// the buffers are freed afterwards, also when the run fails.
std::string PrintDeviceText(TPDReport& report);

}  // namespace qv::printdoc
