// The view operations of data sets: conditions, filter, sort and group, and
// the reference-attribute paths.
#include <algorithm>
#include <unordered_map>

#include "base/text/format.h"
#include "printdoc/data/pddb.h"

namespace qv::printdoc {

namespace {

// Takes the text before the first ";" off rest (all of it when none). A
// view: a long key list or condition is cut in one pass, not copied again
// for each of its items.
std::string_view CutItem(std::string_view& rest) {
  const size_t semi = rest.find(';');
  const std::string_view item = rest.substr(0, semi);
  rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  return item;
}

bool Holds(const VarType& a, const VarType& b, int op) {
  VarType r;
  ApplyOperator(a, b, op, r);
  return ValueToBoolean(r);
}

}  // namespace

void TPDDataSet::ParseCondition(std::string_view& rest, int& op, VarType& value, int& field) const {
  const std::string_view item = CutItem(rest);
  field = -1;
  op = 0;
  value.Clear();
  size_t i = item.find_first_of("<=>");
  if (i == std::string::npos) return;
  field = FieldIndexByName(Trim(item.substr(0, i)));
  if (field < 0) return;
  if (i == item.size() - 1) {
    op = opEqual;
    return;
  }
  char c = item[i], n = item[i + 1];
  switch (c) {
    case '<': op = n == '=' ? opLessEq : n == '>' ? opNotEqual : opLess; break;
    case '=': op = n == '<' ? opLessEq : n == '>' ? opGreaterEq : opEqual; break;
    default: op = n == '=' ? opGreaterEq : opGreater; break;
  }
  size_t skip = (op == opNotEqual || op == opGreaterEq || op == opLessEq) ? 2 : 1;
  value.SetFromTextAs(Trim(item.substr(i + skip)), FFieldDefs->Items(field)->GetVarType());
}

void TPDDataSet::Filter(const std::vector<std::string>& procNames, std::string_view condition,
                        const TFilterEvaluator& evaluator, void* evaluatorData) {
  ResetView();
  MaterializeOrder();
  if (!procNames.empty() && evaluator) {
    int32_t k = 0;
    for (int32_t pos = 0; pos < FRecCount; ++pos) {
      FCursor = pos;
      bool pass = true;
      for (const std::string& name : procNames) {
        if (name.empty()) continue;
        VarType v;
        evaluator(evaluatorData, name, v);
        if (!ValueToBoolean(v)) {
          pass = false;
          break;
        }
      }
      if (pass) FOrder[size_t(k++)] = FOrder[size_t(pos)];
    }
    FRecCount = k;
  }
  std::string_view rest = condition;
  while (!rest.empty()) {
    int op, field;
    VarType value;
    ParseCondition(rest, op, value, field);
    if (field < 0) continue;
    int32_t k = 0;
    for (int32_t pos = 0; pos < FRecCount; ++pos) {
      int32_t rec = FOrder[size_t(pos)];
      if (Holds(GetValue(pos, field), value, op) || Holds(RawValue(rec, field), value, op)) {
        FOrder[size_t(k++)] = rec;
      }
    }
    FRecCount = k;
  }
  FCursor = 0;
}

void TPDDataSet::Sort(std::string_view keyText, bool moveRecords) {
  if (keyText.empty() || keyText == ";" || FRecCount <= 0 || FieldCount() == 0) return;
  std::vector<TSortKey> keys;
  const std::string upper = AnsiUpperCase(keyText);
  std::string_view rest = upper;
  while (!rest.empty()) {
    std::string_view item = CutItem(rest);
    bool desc = item.find(" DESC") != std::string_view::npos;
    item = item.substr(0, item.find(' '));
    int f = FieldIndexByName(item);
    if (f >= 0) keys.push_back({f, desc});
  }
  keys.push_back({-2, false});  // the stored order decides among equals
  SortLevel(keys, 0, 0, FRecCount - 1, moveRecords);
}

void TPDDataSet::SortLevel(const std::vector<TSortKey>& keys, size_t key, int32_t low, int32_t high, bool move) {
  // Each run of equal values under one key is sorted by the next. The key
  // list comes from a layout and may be long: the runs wait in a list of
  // their own, never in the stack (their ranges do not overlap, so the
  // order they are sorted in does not matter).
  struct TRun {
    size_t Key;
    int32_t Low, High;
  };
  std::vector<TRun> runs{{key, low, high}};
  while (!runs.empty()) {
    const TRun r = runs.back();
    runs.pop_back();
    QuickSortRange(keys[r.Key], r.Low, r.High, move);
    if (r.Key + 1 >= keys.size()) continue;
    const int field = keys[r.Key].Field;
    int32_t i = r.Low;
    while (i <= r.High) {
      VarType first = GetValue(i, field);
      int32_t j = i;
      while (j + 1 <= r.High && ValuesEqual(GetValue(j + 1, field), first)) ++j;
      if (j > i) runs.push_back({r.Key + 1, i, j});
      i = j + 1;
    }
  }
}

void TPDDataSet::QuickSortRange(const TSortKey& key, int32_t low, int32_t high, bool move) {
  // "Below" and "above" are the value operators, so texts compare ignoring
  // case and mixed kinds follow the working-kind rules. The smaller part is
  // sorted by recursion and the larger one in the loop, so the depth stays
  // logarithmic.
  const int below = key.Desc ? opGreater : opLess;
  const int above = key.Desc ? opLess : opGreater;
  while (low < high) {
    const VarType pivot = GetValue(low + (high - low) / 2, key.Field);
    int32_t i = low, j = high;
    do {
      while (i < high && Holds(GetValue(i, key.Field), pivot, below)) ++i;
      while (j > low && Holds(GetValue(j, key.Field), pivot, above)) --j;
      if (i <= j) {
        Exchange(i, j, move);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - low < high - i) {
      if (low < j) QuickSortRange(key, low, j, move);
      low = i;
    } else {
      if (i < high) QuickSortRange(key, i, high, move);
      high = j;
    }
  }
}

void TPDDataSet::Exchange(int32_t i, int32_t j, bool move) {
  if (i == j) return;
  if (!move) {
    MaterializeOrder();
    std::swap(FOrder[size_t(i)], FOrder[size_t(j)]);
    return;
  }
  size_t a = size_t(RecAt(i)), b = size_t(RecAt(j));
  for (size_t f = 0; f < FWidth; ++f) FValues.Swap(a * FWidth + f, b * FWidth + f);
  if (FRefTexts.Size() != 0)
    for (size_t s = 0; s < FRefWidth; ++s) FRefTexts.Swap(a * FRefWidth + s, b * FRefWidth + s);
}

void TPDDataSet::CopyRecord(int32_t from, int32_t to) {
  if (from == to) return;
  for (size_t f = 0; f < FWidth; ++f) FValues.Copy(size_t(to) * FWidth + f, size_t(from) * FWidth + f);
  if (FRefTexts.Size() != 0)
    for (size_t s = 0; s < FRefWidth; ++s) FRefTexts.Copy(size_t(to) * FRefWidth + s, size_t(from) * FRefWidth + s);
}

void TPDDataSet::Group(std::string_view fieldText) {
  FGrouped = true;
  const std::string text = ";" + Trim(fieldText) + ";";
  const std::string upperText = AnsiUpperCase(text);
  std::vector<int> keyFields;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string name = Trim(CutItem(rest));
    if (name.empty()) continue;
    int f = FieldIndexByName(name);
    if (f >= 0) keyFields.push_back(f);
  }
  std::vector<int> merged;  // visible plain fields outside the key
  for (int f = 0; f < FieldCount() && size_t(f) < FWidth; ++f) {
    const TPDFieldDef* d = FFieldDefs->Items(f);
    if (upperText.find(AnsiUpperCase(";" + d->GetFieldName() + ";")) != std::string::npos) continue;
    if (d->FVisible && !d->IsReference()) merged.push_back(f);
  }
  std::unordered_map<std::string, int32_t> keys;  // key text (upper case) -> group record
  MaterializeOrder();
  MaterializeGroupCounts();
  // The merged values of each group, written back at the end (a text that
  // grows value by value is built once, not stored again each time).
  std::vector<VarType> sums;
  int32_t k = 0;
  std::string key;
  for (int32_t pos = 0; pos < FRecCount; ++pos) {
    const int32_t s = FOrder[size_t(pos)];
    // Merging compacts the records forwards: the view must be in stored order.
    if (s < k) throw EPDDataError(Format("Dataset \"%s\"", {FName}));
    key.clear();
    for (int f : keyFields) {
      key += ValueToText(RawValue(s, f));
      key += ';';
    }
    auto [it, added] = keys.try_emplace(AnsiUpperCase(key), k);
    if (added) {
      CopyRecord(s, k);
      FOrder[size_t(k)] = k;
      FGroupCounts[size_t(k)] = 1;
      for (int f : merged) sums.push_back(RawValue(k, f));
      ++k;
      continue;
    }
    const int32_t g = it->second;
    ++FGroupCounts[size_t(g)];
    for (size_t m = 0; m < merged.size(); ++m) {
      VarType& into = sums[size_t(g) * merged.size() + m];
      const VarType from = RawValue(s, merged[m]);
      switch (into.Kind) {
        case vtString: {
          std::string t = ValueToText(from);
          if (into.Text != t) into.Text += "," + t;
          break;
        }
        case vtInteger: {
          VarType sum;
          ApplyOperator(into, VarType::Integer(ValueToInt64(from)), opAdd, sum);
          into = std::move(sum);
          break;
        }
        case vtFloat: into.SetFloat(ValueToFloat(into) + ValueToFloat(from)); break;
        case vtFrac: {
          VarType sum;
          ApplyOperator(into, VarType::Frac(ValueToFrac(from)), opAdd, sum);
          into = std::move(sum);
          break;
        }
        default: break;
      }
    }
  }
  for (int32_t g = 0; g < k; ++g)
    for (size_t m = 0; m < merged.size(); ++m)
      FValues.Set(size_t(g) * FWidth + size_t(merged[m]), sums[size_t(g) * merged.size() + m]);
  FRecCount = k;
  FCursor = 0;
}

// ---------------------------------------------------------------------------
// Reference-attribute paths: "[data set.]field.property.property..."

bool TPDDataSet::SplitReferencePath(std::string_view path, int& field, std::string& rest) const {
  std::string_view part = path.substr(0, path.find('.'));
  std::string_view after = part.size() < path.size() ? path.substr(part.size() + 1) : std::string_view();
  if (MatchesName(part)) {
    part = after.substr(0, after.find('.'));
    after = part.size() < after.size() ? after.substr(part.size() + 1) : std::string_view();
  }
  rest = std::string(after);
  if (rest.empty()) return false;
  field = FieldIndexByName(part);
  return field >= 0 && FFieldDefs->Items(field)->IsReference();
}

bool TPDDataSet::IsReferencePath(std::string_view path) const {
  const TPDReferenceHooks& hooks = PDReferenceHooks();
  int field;
  std::string rest;
  if (!hooks.PathTest || !SplitReferencePath(path, field, rest)) return false;
  return hooks.PathTest(FFieldDefs->Items(field)->GetRefColNum(), rest);
}

std::string TPDDataSet::GetReferencePathText(std::string_view path) const {
  const TPDReferenceHooks& hooks = PDReferenceHooks();
  int field;
  std::string rest;
  if (!hooks.PathText || !SplitReferencePath(path, field, rest)) return kErrorText;
  try {
    int32_t ident = int32_t(uint32_t(uint64_t(ValueToInt64(GetCurrentValue(field)))));
    return hooks.PathText(FFieldDefs->Items(field)->GetRefColNum(), ident, rest);
  } catch (const EConvertError&) {
    return kErrorText;
  }
}

const TTypeInfo* TPDDataSet::GetReferencePathKind(std::string_view path) const {
  const TPDReferenceHooks& hooks = PDReferenceHooks();
  int field;
  std::string rest;
  if (!hooks.PathKind || !SplitReferencePath(path, field, rest)) return nullptr;
  return hooks.PathKind(FFieldDefs->Items(field)->GetRefColNum(), rest);
}

}  // namespace qv::printdoc
