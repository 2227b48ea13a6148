/*
 * Decides which items a search accepts and passes load conditions to a query. A search filter is
 * set up through Init, then Accepts screens out null and, on request, inactive items before
 * Matches decides. TLoadIf collects name=value lines when built, may take a text condition, and
 * gives both to the query in ApplyTo.
 */
#include "refs/items/refilters.h"

#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/text/qvutils.h"
#include "refs/items/nameditems.h"
#include "refs/model/referent.h"

namespace qv {

namespace {
constexpr const char* kRefFiltersModule = "STANDART/referent";
}  // namespace

// ---- search filters ---------------------------------------------------------------------------

void TFindItemFilter::Init(uint8_t options, TOpenArray) { FOptions = options; }

bool TFindItemFilter::Matches(TReferentItem*) { return true; }

bool TFindItemFilter::Accepts(TReferentItem* item) {
  if (!item) return false;
  if ((FOptions & kFilterActiveOnly) && !IsItemActiveInHierarchy(item)) return false;
  return Matches(item);
}

void TFindByGUID::Init(uint8_t options, TOpenArray values) {
  TFindItemFilter::Init(options, values);
  // Only the search text is upper-cased, so Matches relies on GetGUIDString returning upper case.
  FGUIDText = UpperCase(VarRecArrayStr(values, 0, ""));
}

bool TFindByGUID::Matches(TReferentItem* item) { return item->GetGUIDString() == FGUIDText; }

// ---- load conditions ----------------------------------------------------------------------------

TLoadIf::TLoadIf(const std::vector<std::string>& names, TOpenArray values) {
  QV_ASSERT(names.size() == values.size(), kRefFiltersModule, "TLoadIf.Create: names and values differ in number");
  for (size_t i = 0; i < names.size(); ++i) {
    std::string text;
    std::u16string wide;
    long double flt = 0;
    int64_t number = 0;
    int kind = DecodeVarRec(values[i], text, wide, flt, number);
    // Integers become decimal text, so "ID" with 42 gives "ID=42"; kinds other than integer and
    // text raise an exception.
    if (kind == vrkInteger)
      text = std::to_string(number);
    else if (kind != vrkText)
      throw Exception(FormatText("TLoadIf.Create: unable to read data (data type: %d)", kind));
    FConditions.Add(names[i] + "=" + text);
  }
}

void TLoadIf::SetTextCondition(const std::string& text, ILoadIfTranslator* translator) {
  FTextCondition = text;
  FTranslator = translator;
}

bool TLoadIf::ApplyTo(ILoadConditionQuery& query) {
  query.SetConditions(FConditions);
  // The text condition is skipped unless both a translator and some text are present; the
  // name=value conditions apply regardless.
  if (FTranslator && !FTextCondition.empty()) query.SetTextCondition(FTranslator->TranslateText(FTextCondition));
  return query.Result();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TFindItemFilter)
QV_CLASS_IMPL(TFindByGUID)
QV_CLASS_IMPL(TLoadIf)
}  // namespace qv
