#pragma once
// Item filters of searches (TFindItemFilter, TFindByGUID, driven by
// findItemWithFilter) and the load condition handed to the database layer
// when a collection is loaded with a filter (TLoadIf).
// Contract: docs/reference-data.md "Item filters and load conditions".
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/classes.h"
#include "base/object/intfobj.h"
#include "base/text/varrecut.h"
#include "refs/model/refindex.h"

namespace qv {

// Option bits of TFindItemFilter.
constexpr uint8_t kFilterActiveOnly = 1;  // only items whose active hierarchy holds

// The base of the search filters. Accepts (the filter interface) refuses no
// item and inactive ones under kFilterActiveOnly, and asks Matches for the
// rest. Build one with MakeFindItemFilter, which runs Init.
class TFindItemFilter : public TInterfacedObject, public IItemFilter {
  QV_CLASS(TFindItemFilter, TInterfacedObject)
 public:
  bool Accepts(TReferentItem* item) final;
  uint8_t Options() const { return FOptions; }

  // Stores the options; descendants read their values after calling it.
  virtual void Init(uint8_t options, TOpenArray values);

 protected:
  // True in the base.
  virtual bool Matches(TReferentItem* item);

 private:
  uint8_t FOptions = 0;
};

template <class TFilter = TFindItemFilter>
TIntfPtr<IItemFilter> MakeFindItemFilter(uint8_t options, TOpenArray values) {
  auto* filter = new TFilter();
  TIntfPtr<IItemFilter> result(filter);
  filter->Init(options, values);
  return result;
}

// Matches the item whose GUID string is the first value's text in upper
// case (GUID strings are kept in upper case).
class TFindByGUID : public TFindItemFilter {
  QV_CLASS(TFindByGUID, TFindItemFilter)
 public:
  void Init(uint8_t options, TOpenArray values) override;
  const std::string& GUIDText() const { return FGUIDText; }

 protected:
  bool Matches(TReferentItem* item) override;

 private:
  std::string FGUIDText;
};

// ---- load conditions -----------------------------------------------------------------------

// Translates the text condition of a load into the database's dialect.
class ILoadIfTranslator : public virtual IInterface {
 public:
  virtual std::string TranslateText(const std::string& text) = 0;
};
using ILoadIfTranslatorPtr = TIntfPtr<ILoadIfTranslator>;

// The database layer's side of a conditional load. The name=value
// conditions name published properties of the item class; the database
// binds each value as a statement parameter and never puts it into the SQL
// text. The text condition is the program's own SQL.
class ILoadConditionQuery : public virtual IInterface {
 public:
  virtual void SetConditions(const TStrings& nameValues) = 0;
  virtual void SetTextCondition(const std::string& text) = 0;
  virtual bool Result() = 0;
};

class ILoadIf : public virtual IInterface {
 public:
  virtual void SetTextCondition(const std::string& text, ILoadIfTranslator* translator) = 0;
  // Hands the conditions, then the translated text (when both a text and a
  // translator are set), to the query; answers its result.
  virtual bool ApplyTo(ILoadConditionQuery& query) = 0;
};
using ILoadIfPtr = TIntfPtr<ILoadIf>;

class TLoadIf : public TInterfacedObject, public ILoadIf {
  QV_CLASS(TLoadIf, TInterfacedObject)
 public:
  // One name=value condition per pair, in order. The arrays must have the
  // same length (assertion); a text value is kept as is, an integer as its
  // decimal text, any other kind raises "TLoadIf.Create: unable to read
  // data (data type: %d)".
  TLoadIf(const std::vector<std::string>& names, TOpenArray values);

  void SetTextCondition(const std::string& text, ILoadIfTranslator* translator) override;
  bool ApplyTo(ILoadConditionQuery& query) override;
  const TStrings& Conditions() const { return FConditions; }

 private:
  TStringList FConditions;
  ILoadIfTranslatorPtr FTranslator;
  std::string FTextCondition;
};

}  // namespace qv
