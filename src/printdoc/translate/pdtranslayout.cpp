// Whole layouts between their two forms: memo contents, the names, keys and
// calculated fields of bands, report parameters; and the union data sets
// that a layout's union items ask for, rebuilt before every display.
#include <algorithm>

#include "base/lang/localize.h"
#include "printdoc/translate/pdtranslate.h"

namespace qv::printdoc {

namespace {

// The system name of the data set a band names by name or caption, in
// either form; the name unchanged when no data set has it.
std::string InternalDataSetName(TPDDataSource* src, const std::string& name) {
  // Only the part from "[" on is kept for a virtual data set, so whatever word stands before it is
  // replaced: a translated caption ending in "[Dishes]" becomes "Virtual[Dishes]". This works
  // without a data source too.
  size_t bracket = name.find('[');
  if (bracket != std::string::npos) return "Virtual" + name.substr(bracket);
  if (!src) return name;
  for (int i = 0; i < src->DataSetCount(); ++i) {
    TPDDataSet* ds = src->DataSet(i);
    // Case is ignored and the first match in the source's order wins, so of two data sets sharing
    // a caption the earlier one is taken.
    if (ds && (AnsiSameText(ds->GetName(), name) || AnsiSameText(ds->GetCaption(), name) ||
               AnsiSameText(DataSetDisplayName(*ds), name)))
      return ds->GetName();
  }
  return name;
}

// The first data set's field of that name, or nullptr.
TPDFieldDef* SourceField(TPDDataSource* src, const std::string& name) {
  if (!src || name.empty()) return nullptr;
  for (int i = 0; i < src->DataSetCount(); ++i) {
    TPDDataSet* ds = src->DataSet(i);
    int idx = ds ? ds->FieldIndexByName(name) : -1;
    if (idx >= 0) return ds->FieldDefs()->Items(idx);
  }
  return nullptr;
}

// Serves both directions; the translator passed in decides which. The category and each calculated
// expression go in whole as one term, while the group fields and sort keys are lists split at ";".
void TranslateBandTerms(TPDReport& report, TPDBand& band, TPDTermTranslator translator) {
  if (!band.GetCategory().empty()) band.SetCategory(translator(report, &band, std::string(), 0, band.GetCategory()));
  band.FGroupFields = TranslateList(report, &band, band.FGroupFields, translator);
  band.FSortKeys = TranslateList(report, &band, band.FSortKeys, translator);
  TPDFieldDefs* calc = band.CalcFields();
  for (int i = 0; i < calc->Count(); ++i) {
    TPDFieldDef* def = calc->Items(i);
    if (!def->FExpression.empty()) def->FExpression = translator(report, &band, std::string(), 0, def->FExpression);
    // An empty user name stays empty, so FieldDisplayName still falls back to the field's caption.
    if (!def->RawUserName().empty()) def->SetUserName(translator(report, &band, std::string(), 0, def->RawUserName()));
  }
}

void TranslateMemo(TPDReport& report, TPDMemo& memo, uint8_t flags, TPDTermTranslator translator) {
  // flags is a copy, so the bit set for this memo does not reach the next one.
  if (memo.FAltLang) flags |= tfAltLang;
  TStringList* content = memo.Content();
  if (content->Count() == 0) return;
  content->SetText(TranslateLayoutText(report, memo.Band(), flags, translator, content->Text()));
}

}  // namespace

void TPDMaketTranslateManager::RebuildUnions() {
  TPDDataSource* src = FReport->DataSource();
  if (!src) return;
  // What the last rebuild made goes first; bands over it forget it.
  for (TPDDataSet* ds : FUnionSets) {
    // A set that has already left the source is skipped, as the pointer kept here may be stale.
    int idx = src->IndexOfDataSet(ds);
    if (idx < 0) continue;
    // Must run before the Delete below, or bands would keep pointing at a data set that is gone.
    TPDObject::ForEachChild(
        FReport,
        [ds](TPDObject* obj) {
          auto* band = dynamic_cast<TPDBand*>(obj);
          if (band && band->DataSet() == ds) band->SetRunDataSet(nullptr);
        },
        true);
    src->DataSets()->Delete(idx);
  }
  // Emptied before the loop below, which can raise on a missing table: the list then holds just
  // the unions added so far, and the next rebuild removes those.
  FUnionSets.clear();
  TPDUnionItems* items = FReport->UnionTables();
  for (int i = 0; i < items->Count(); ++i) {
    TPDUnionItem* item = items->Items(i);
    TPDDataSet* first = src->FindDataSet(item->FTable1, true);
    TPDDataSet* second = src->FindDataSet(item->FTable2, true);
    auto ds = std::make_unique<TPDDataSet>();
    // The union starts as a copy of the first table and takes in the second one's field
    // definitions before that table is appended.
    ds->Assign(first);
    ds->FieldDefs()->Merge(*second->FieldDefs());
    ds->AppendDataSet(second);
    ds->SetName(item->FName);
    ds->SetCaption(item->FName);
    ds->SetInternalName(item->FName);
    ds->Open();
    // The source takes ownership; the raw pointer is kept so that the next rebuild can find and
    // remove the set.
    FUnionSets.push_back(src->AddDataSet(std::move(ds)));
  }
}

void TPDMaketTranslateManager::TranslateLayoutToDisplay() {
  if (!FReport) return;
  TPDReport& report = *FReport;
  // The unions come first because bands may name them as their data set.
  RebuildUnions();
  TPDDataSource* src = report.DataSource();
  TPDObject::ForEachChild(
      &report,
      [&](TPDObject* obj) {
        if (auto* memo = dynamic_cast<TPDMemo*>(obj)) return TranslateMemo(report, *memo, FFlags, &TermToDisplay);
        auto* band = dynamic_cast<TPDBand*>(obj);
        if (!band) return;
        TPDDataSet* ds = band->DataSet();
        // An unknown name raises nothing here: the band keeps the name it has and its terms are
        // still translated.
        if (!ds && src && !band->GetDataSetName().empty()) ds = src->FindDataSet(band->GetDataSetName(), false);
        if (ds) {
          band->SetDataSetName(DataSetDisplayName(*ds));
          // A translated caption no longer finds its data set by name.
          if (!band->DataSet()) band->SetRunDataSet(ds);
        }
        // Comes after the data set is settled, since the translator gets the band as its context.
        TranslateBandTerms(report, *band, &TermToDisplay);
      },
      true);
  TPDReportParams* params = report.RepParams();
  for (int i = 0; i < params->Count(); ++i) {
    // A parameter names a field without a data set, so the first data set holding that field
    // supplies the display name; a name found nowhere stays as it is.
    if (TPDFieldDef* def = SourceField(src, params->Items(i)->FFieldName))
      params->Items(i)->FFieldName = FieldDisplayName(*def);
  }
}

// Rewrites names and terms only: the unions are not rebuilt and the bands keep the data sets
// attached to them.
void TPDMaketTranslateManager::TranslateLayoutToInternal() {
  if (!FReport) return;
  TPDReport& report = *FReport;
  TPDDataSource* src = report.DataSource();
  TPDObject::ForEachChild(
      &report,
      [&](TPDObject* obj) {
        // The manager's own flags are not passed in this direction; TranslateMemo still adds
        // tfAltLang for a memo that asks for it.
        if (auto* memo = dynamic_cast<TPDMemo*>(obj)) return TranslateMemo(report, *memo, 0, &TermToInternal);
        auto* band = dynamic_cast<TPDBand*>(obj);
        if (!band) return;
        if (!band->GetDataSetName().empty()) band->SetDataSetName(InternalDataSetName(src, band->GetDataSetName()));
        TranslateBandTerms(report, *band, &TermToInternal);
      },
      true);
  TPDReportParams* params = report.RepParams();
  for (int i = 0; i < params->Count(); ++i) {
    if (TPDFieldDef* def = SourceField(src, params->Items(i)->FFieldName))
      params->Items(i)->FFieldName = def->GetFieldName();
  }
}

}  // namespace qv::printdoc
