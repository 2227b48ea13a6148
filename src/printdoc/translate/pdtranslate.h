#pragma once
// Layout expressions in their two forms. The internal form names data sets
// and fields by their system names ("Dishes.Price") and writes reference
// paths as typed calls ("sAttrValue('Dishes.Dish.Name')"); scripts and the
// report run understand it. The display form names them by their captions
// and user names in the user's language; it is what a person editing a
// layout sees. A translate manager converts single expressions and whole
// layouts of its report between the two, and builds the filter procedures
// of bands for the layout script interpreter.
//
// Translation never fails on a name it can't resolve: such a term comes
// back unchanged (in bracket mode enclosed in brackets).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/intf.h"
#include "base/object/intfobj.h"
#include "printdoc/layout/pdlayout.h"

namespace qv::printdoc {

// Translation flags (bits).
enum : uint8_t {
  // The brackets are removed and the term becomes its script form.
  tfBracket = 2,
  // Variables use their alternative system name; texts the alternative
  // character set.
  tfAltLang = 4,
  // The texts inside brackets are UTF-8: converted before translation and
  // back afterwards.
  tfUtf8 = 8,
};

// The typed attribute calls of reference paths, by the kind of the value.
inline constexpr const char* kAttrCallNames[] = {"SATTRVALUE", "IATTRVALUE", "FATTRVALUE", "BATTRVALUE",
                                                 "DATTRVALUE"};

class IPDMaketTranslateManager : public virtual IInterface {
 public:
  static constexpr const char* IID = "{8C47A11D-FDBE-476A-ADAB-255814A1F27A}";
  // The whole report: its memos, bands and parameters.
  virtual void TranslateLayoutToDisplay() = 0;
  virtual void TranslateLayoutToInternal() = 0;
  // nullptr once the report is gone.
  virtual TPDReport* GetReport() = 0;
  // One text in the context of a band (nullptr: none), with the manager's
  // flags; the bracketed form adds tfBracket.
  virtual std::string TranslateToDisplay(TPDBand* band, const std::string& text) = 0;
  virtual std::string TranslateToInternal(TPDBand* band, const std::string& text) = 0;
  virtual std::string TranslateToInternalBracketed(TPDBand* band, const std::string& text) = 0;
};
using TPDTranslateManagerPtr = TIntfPtr<IPDMaketTranslateManager>;

// Translates one term (the text between brackets) given the data set name
// split off it ("" when none).
using TPDTermTranslator = std::string (*)(TPDReport& report, TPDBand* band, const std::string& dataSetName,
                                          uint8_t flags, const std::string& term);

class TPDMaketTranslateManager : public TInterfacedObject, public IPDMaketTranslateManager {
  QV_CLASS(TPDMaketTranslateManager, TInterfacedObject)
 public:
  TPDMaketTranslateManager(TPDReport* report, uint8_t flags) : FReport(report), FFlags(flags) {}
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  void TranslateLayoutToDisplay() override;
  void TranslateLayoutToInternal() override;
  TPDReport* GetReport() override { return FReport; }
  std::string TranslateToDisplay(TPDBand* band, const std::string& text) override;
  std::string TranslateToInternal(TPDBand* band, const std::string& text) override;
  std::string TranslateToInternalBracketed(TPDBand* band, const std::string& text) override;

  uint8_t Flags() const { return FFlags; }
  // The report is being destroyed: the manager serves nothing from now on.
  void ForgetReport() { FReport = nullptr; }

 private:
  // Removes the union data sets the last rebuild made and makes those of
  // the report's union items anew. A missing table raises the data
  // source's EPDDataError "Unknown dataset".
  void RebuildUnions();

  TPDReport* FReport;
  uint8_t FFlags;
  std::vector<TPDDataSet*> FUnionSets;  // owned by the data source
};

// The registered manager of the report, else a new one (report, flags) that
// is registered. A manager is released with its report.
TPDTranslateManagerPtr GetTranslateManager(TPDReport& report, uint8_t flags = 0);
// Managers registered now (one per live report that asked for one).
int TranslateManagerCount();

// Module start: the registry releases a report's manager with the report.
// Answers a line for the start-up log. The end releases every manager.
std::string InitTranslateModule();
void DoneTranslateModule();

// The core operation: attribute calls read as bracketed paths, then every
// bracketed term outside or inside quotes translated with the translator.
std::string TranslateLayoutText(TPDReport& report, TPDBand* band, uint8_t flags, TPDTermTranslator translator,
                                std::string_view text);

// Term translators.
std::string TermToInternal(TPDReport& report, TPDBand* band, const std::string& dataSetName, uint8_t flags,
                           const std::string& term);
std::string TermToDisplay(TPDReport& report, TPDBand* band, const std::string& dataSetName, uint8_t flags,
                          const std::string& term);
// Arithmetic: each operand between "*", "+", "-" and "/" translated; a text
// without an operator comes back unchanged.
std::string TranslateTerms(TPDReport& report, std::string_view text, TPDBand* band, uint8_t flags,
                           TPDTermTranslator translator);
// Each item of a ";"-separated list translated (no data set name, no flags).
std::string TranslateList(TPDReport& report, TPDBand* band, std::string_view text, TPDTermTranslator translator);

// Display names: a data set's translated caption ("Virtual" and the part
// from "[" for a virtual one); a field's user name, else its translated
// caption.
std::string DataSetDisplayName(const TPDDataSet& ds);
std::string FieldDisplayName(const TPDFieldDef& def);

// The filter procedure body of a band ("" for an empty filter): the filter's
// ";"-separated conditions joined with " and " and assigned to Filter, or a
// body of its own when the text holds "begin".
std::string BuildFilterScript(TPDObject& object, const std::string& filter);

}  // namespace qv::printdoc
