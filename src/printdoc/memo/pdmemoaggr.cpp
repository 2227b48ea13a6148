// Band aggregates: totals, distinct counts and conditional forms of a band's
// data set, accumulated once per definition over a filtered copy and summed
// per stage from the stored keys.
#include <algorithm>

#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "printdoc/data/pdtext.h"
#include "printdoc/memo/pdmemo.h"

namespace qv::printdoc {

namespace {

// Empty items are dropped: "a;;b;" gives "a" and "b".
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t p = text.find(';', start);
    std::string item = Trim(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (!item.empty()) out.push_back(std::move(item));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}


// The text of a field of the current record ("" when the data set lacks it).
std::string CurrentText(const TPDDataSet& ds, const std::string& field) {
  // A missing field gives an empty text, so KeyPrefix still writes its ";" and the later parts
  // keep their place.
  int idx = ds.FieldIndexByName(field);
  return idx >= 0 ? ValueToText(ds.GetCurrentValue(idx)) : std::string();
}

// Plain sums keep one total per link value. The counts and distinct sums need the field's own
// value in the key as well, so that equal values fall together.
bool UsesGroupKey(int kind) { return kind != akSum && kind != akSumIf; }

// Link values (and, for the record stage of the keyed kinds, the group
// values) of the current record, each ";"-terminated.
std::string KeyPrefix(const TPDBand& band, const TPDDataSet& ds, int stage, int kind) {
  // With link values 3 and Mon the key is "3;Mon;". The same function builds the stored keys and
  // the prefix searched for later, so both sides agree only if stage and kind do.
  std::string key;
  for (const std::string& f : SplitList(band.LinkNames)) key += CurrentText(ds, f) + ";";
  if (stage == 1 && UsesGroupKey(kind))
    for (const std::string& f : SplitList(band.FGroupFields)) key += CurrentText(ds, f) + ";";
  return key;
}

// Reduces any run of trailing ";" to exactly one: "3;;" becomes "3;" and an empty key becomes ";".
// Stored keys and search prefixes both pass through here, otherwise empty trailing link values
// would keep them from matching.
std::string Terminated(std::string key) {
  while (!key.empty() && key.back() == ';') key.pop_back();
  key += ';';
  return key;
}

// A definition without a usable condition accepts every record. A comparison that raises counts as
// not met, so that record is left out.
bool ConditionHolds(const TAggrDef& def, const TPDDataSet& ds) {
  if (!def.HasCondition || def.CondField < 0) return true;
  try {
    VarType r;
    ApplyOperator(ds.GetCurrentValue(def.CondField), def.CondValue, def.CondOp, r);
    return ValueToBoolean(r);
  } catch (const Exception&) {
    return false;
  }
}

// Walks the filtered records once and keeps one total per distinct key. Keys and Sums are parallel
// lists and Index maps a key to its position in both. AggregateResult later picks entries by key
// without reading the records again.
void Accumulate(TPDBand& band, TAggrDef& def, TPDDataSet& source, int stage, int fieldIdx, int field2Idx) {
  TPDReport& report = *band.Report();
  // Filtering and stepping happen on a copy, so the source keeps its own cursor and filter. Making
  // the copy the current data set lets names inside arithmetic resolve to the record being added.
  TPDDataSet copy;
  copy.Assign(&source);
  TPDDataSet* savedCurrent = report.CurrentDataSet;
  report.CurrentDataSet = &copy;
  // Puts the old pointer back on every exit, exceptions included. It is declared after the copy
  // and so destroyed before it, which keeps the report from pointing at a dead local.
  struct Restore {
    TPDReport& R;
    TPDDataSet* Saved;
    ~Restore() { R.CurrentDataSet = Saved; }
  } restore{report, savedCurrent};

  // The band's filters without the link condition: the totals of every
  // link value are kept apart by their keys.
  copy.Filter({}, report.RepParams()->Filter(), nullptr, nullptr);
  const TPDProgressHook& progress = PDProgressHook();
  const int32_t count = copy.RecCount();
  copy.First();
  for (int32_t r = 0; r < count; ++r) {
    if (r % 10 == 0 && progress) progress(count / 10, 0);
    std::string key = KeyPrefix(band, copy, stage, def.Kind);
    // LF marks the start of the field value and CR that of the condition value; AggregateResult
    // searches for these marks. For link value 3, field value Cola and condition value 5 a COUNTIF
    // key reads "3;", ";", LF, "Cola;", CR, "5;".
    if (UsesGroupKey(def.Kind)) key += ";\n" + (fieldIdx >= 0 ? ValueToText(copy.GetCurrentValue(fieldIdx)) : std::string());
    // Relies on the order of the kind constants: akSumIf and those above it get the condition
    // part.
    if (def.Kind >= akSumIf) key += ";\r" + (def.CondField >= 0 ? ValueToText(copy.GetCurrentValue(def.CondField)) : std::string());
    key = Terminated(std::move(key));
    if (ConditionHolds(def, copy)) {
      // A new key takes the next free position, which is the current size of Keys, so both lists
      // must be extended together.
      auto [it, added] = def.Index.try_emplace(key, def.Keys.size());
      if (added) {
        def.Keys.push_back(key);
        def.Sums.push_back(0);
      }
      // Taken after the push above, since growing the list could move its elements.
      int64_t& total = def.Sums[it->second];
      int64_t add = 0;
      switch (def.Kind) {
        case akSum:
        case akSumIf:
          if (def.Arithmetic) {
            VarType v;
            EvalArithmetic(report, def.Field, &copy, v);
            // One failed evaluation marks the whole definition, whose result then shows as an
            // error.
            if (v.Kind == vtString) def.Overflow = true;  // "Error!"
            add = ValueToFrac(v);
          } else {
            add = ValueToFrac(copy.GetCurrentValue(fieldIdx));
          }
          if (__builtin_add_overflow(total, add, &total)) def.Overflow = true;
          break;
        case akSumDistinct:
        // Assigned, not added, so each distinct first field counts once with the second field of
        // its last record. SUM(Order,Total) over three records of order 7 with total 50 gives 50,
        // not 150.
        case akSumDistinctIf: total = ValueToFrac(copy.GetCurrentValue(field2Idx)); break;
        // The results of counts come from the number of matching keys, not from these totals.
        case akCountIf: ++total; break;
        default: total += kFracScale; break;
      }
    }
    copy.Next();
  }
}

}  // namespace

// The field follows the last dot while the data set ends at the first: "A.B.F" gives F here and A
// in DataSetPart.
std::string FieldPart(std::string_view path) {
  size_t dot = path.rfind('.');
  return Trim(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

std::string DataSetPart(std::string_view path) {
  size_t dot = path.find('.');
  return dot == std::string_view::npos ? std::string() : Trim(path.substr(0, dot));
}

// A path without a data set, or one naming ds, gives ds itself, which may be null.
TPDDataSet* PathDataSet(TPDReport& report, std::string_view path, TPDDataSet* ds) {
  std::string name = DataSetPart(path);
  if (name.empty() || (ds && ds->MatchesName(name))) return ds;
  TPDDataSource* src = report.DataSource();
  return src ? src->FindDataSet(name, false) : nullptr;
}

// Recognises the call and checks its arguments without changing the band. ExpandLine and
// RegisterBandAggregates both use it, so a text is treated as an aggregate under the same rules
// when defined and when printed.
bool ParseAggregate(TPDReport& report, std::string_view text, TPDDataSet* ds, std::string& condition,
                    std::string& field2, std::string& field, int& kind) {
  std::string t = Trim(text);
  size_t lp = t.find('('), rp = t.find(')');
  // Nothing may follow the first closing parenthesis, so "SUM(a)+1" is no aggregate.
  if (lp == std::string::npos || rp == std::string::npos || rp < lp || !Trim(t.substr(rp + 1)).empty()) return false;
  std::string name = Trim(t.substr(0, lp));
  // A data set written before the function name is dropped; the one used comes from the field's
  // path.
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name = Trim(name.substr(dot + 1));
  int k;
  if (SameText(name, "SUM"))
    k = akSum;
  else if (SameText(name, "COUNT"))
    k = akCount;
  else if (SameText(name, "SUMIF"))
    k = akSumIf;
  else if (SameText(name, "COUNTIF"))
    k = akCountIf;
  else
    return false;
  std::string args = t.substr(lp + 1, rp - lp - 1), cond, f2;
  if (k == akSumIf || k == akCountIf) {
    size_t semi = args.find(';');
    if (semi == std::string::npos) return false;
    cond = Trim(args.substr(semi + 1));
    args = args.substr(0, semi);
    TPDDataSet* cds = PathDataSet(report, args, ds);
    if (!cds || cond.empty()) return false;
    std::string_view rest = cond;
    int op = 0, cf = -1;
    VarType value;
    try {
      // A trial run: only whether a field was found matters here. RegisterBandAggregates parses
      // the condition again and keeps the operator and value.
      cds->ParseCondition(rest, op, value, cf);
    } catch (const Exception&) {
      return false;  // a value the field's kind cannot read
    }
    if (cf < 0) return false;
  }
  // Two fields turn the sum into its distinct form: the first identifies the item, the second
  // supplies the amount. Both must be written with the same data set or both without.
  if ((k == akSum || k == akSumIf) && args.find(',') != std::string::npos) {
    size_t comma = args.find(',');
    std::string a = Trim(args.substr(0, comma)), b = Trim(args.substr(comma + 1));
    if (!SameText(DataSetPart(a), DataSetPart(b))) return false;
    if (!IsFieldRef(report, a, ds) || !IsFieldRef(report, b, ds)) return false;
    args = a;
    f2 = b;
    k = k == akSum ? akSumDistinct : akSumDistinctIf;
  }
  args = Trim(args);
  if (args.empty()) return false;
  // Outputs are set only on success; after false they still hold whatever the caller had in them.
  field = args;
  field2 = f2;
  condition = cond;
  kind = k;
  return true;
}

void RegisterBandAggregates(TPDBand& band) {
  TPDReport* report = band.Report();
  if (!report) return;
  // A field without a data set's name is one of the band's data set: before
  // a run has chosen that, it is the one the band names in the source.
  TPDDataSet* ds = band.DataSet();
  // A name containing "[" is an expression and cannot be looked up in the source yet.
  const std::string& named = band.GetDataSetName();
  if (!ds && !named.empty() && named.find('[') == std::string::npos && report->DataSource())
    ds = report->DataSource()->FindDataSet(named, false);
  TAggrList& list = band.Aggregates();
  std::string inner, cond, f2, f;
  for (TPDObject* child : band.Children()) {
    auto* memo = dynamic_cast<TPDMemo*>(child);
    if (!memo) continue;
    const int section = band.SectionKindOfRow(memo->GetTop());
    for (int i = 0; i < memo->Content()->Count(); ++i) {
      const std::string& line = memo->Content()->Get(i);
      for (size_t pos = line.find('['); pos != std::string::npos; pos = line.find('[', pos)) {
        size_t end;
        FindBracket(line, pos, end, inner);
        // Goes on behind the expression whether or not it is an aggregate, so nested brackets are
        // not examined separately.
        pos = end;
        int kind = 0;
        if (!ParseAggregate(*report, inner, ds, cond, f2, f, kind)) continue;
        bool known = false;
        // The same call in header and footer makes two definitions, because each section is
        // computed at its own stage.
        for (int j = 0; j < list.Count() && !known; ++j)
          known = list.Items(j)->Section == section && SameText(list.Items(j)->Name, inner);
        if (known) continue;
        auto def = std::make_unique<TAggrDef>();
        def->Name = inner;
        def->Kind = kind;
        def->Section = section;
        def->Field = f;
        def->Field2 = f2;
        // Shown as 0 if ComputeAggregates skips the definition, for example when its data set is
        // not found.
        def->Result.SetInteger(0);
        TPDDataSet* fds = PathDataSet(*report, f, ds);
        // "*" alone means all records, but the character is also the multiplication sign, hence
        // the separate test.
        def->Arithmetic = f != "*" && IsArithmetic(*report, f, fds);
        if (!cond.empty() && fds) {
          std::string_view rest = cond;
          try {
            fds->ParseCondition(rest, def->CondOp, def->CondValue, def->CondField);
          } catch (const Exception&) {
            def->CondField = -1;
          }
          def->HasCondition = def->CondField >= 0;
        }
        list.Add(std::move(def));
      }
    }
  }
}

// Selects the entries that belong to the current record of ds and adds or counts them. It changes
// nothing in the stored totals, so it can be repeated for each record or group.
void AggregateResult(TPDBand& band, TAggrDef& def, TPDDataSet* ds, int stage, VarType& value) {
  if (def.Overflow) {
    value.SetText(kErrorText);
    return;
  }
  if (!ds) {
    value.SetInteger(0);
    return;
  }
  const std::string prefix = Terminated(KeyPrefix(band, *ds, stage, def.Kind));
  // A bare ";" means there are no link values, or only empty ones, so no key is ruled out by its
  // prefix.
  const bool all = prefix == ";";
  const bool counts = def.Kind == akCount || def.Kind == akCountIf;
  // A count of one of the band's group fields counts only the current value.
  std::string groupValue;
  bool byGroup = false;
  if (counts) {
    std::string fname = FieldPart(def.Field);
    for (const std::string& g : SplitList(band.FGroupFields))
      if (SameText(g, fname)) byGroup = true;
    if (byGroup) groupValue = ";\n" + CurrentText(*ds, fname);
  }
  int64_t count = 0;
  __int128 sum = 0;
  for (size_t i = 0; i < def.Keys.size(); ++i) {
    const std::string& key = def.Keys[i];
    // The closing ";" in the prefix keeps link value 3 from matching a key that begins with "31;".
    if (!all && key.compare(0, prefix.size(), prefix) != 0) continue;
    if (counts) {
      // The added ";" makes the whole value match, so "Cola" does not also count "Cola Light".
      if (byGroup && key.find(groupValue + ";") == std::string::npos) continue;
      ++count;
    } else if (def.Kind == akSum || def.Kind == akSumIf) {
      // A conditional key carries its condition part after the link values.
      size_t cut = key.find(";\r");
      // Plain sums need the entire link part to match, not just its beginning. For link value 3
      // and condition value 5 the key is "3;;", CR, "5;"; cutting at the mark leaves "3;", which
      // equals the prefix.
      if ((cut == std::string::npos ? key : Terminated(key.substr(0, cut))) == prefix) sum += def.Sums[i];
    } else {
      sum += def.Sums[i];
    }
  }
  if (counts) return value.SetInteger(count);
  // The sum is held in 128 bits, so totals that fit one by one but not together are caught here.
  if (sum < INT64_MIN || sum > INT64_MAX) return value.SetText(kErrorText);
  int fieldIdx = ds->FieldIndexByName(FieldPart(def.Field));
  // The result takes the type of the summed field, the second one in distinct sums. Arithmetic and
  // unknown fields give a fixed-point number.
  TVarType kind = def.Kind == akSumDistinct || def.Kind == akSumDistinctIf
                      ? (ds->FieldIndexByName(FieldPart(def.Field2)) >= 0
                             ? ds->FieldDefs()->Items(ds->FieldIndexByName(FieldPart(def.Field2)))->GetVarType()
                             : vtFrac)
                      : (fieldIdx >= 0 && !def.Arithmetic ? ds->FieldDefs()->Items(fieldIdx)->GetVarType() : vtFrac);
  // Integer fields are scaled back: a stored 12000000 becomes 12.
  if (kind == vtInteger)
    value.SetInteger(int64_t(sum / kFracScale));
  else
    value.SetFrac(int64_t(sum));
}

// Refreshes the results of one stage; GetAggregate only hands out what was stored here, so this
// has to run before the section's memos are expanded.
void ComputeAggregates(TPDBand& band, int stage) {
  TPDReport* report = band.Report();
  TAggrList& list = band.Aggregates();
  if (!report || list.Count() == 0) return;
  for (int i = 0; i < list.Count(); ++i) {
    TAggrDef& def = *list.Items(i);
    if (def.Section != stage && def.Section != asAny) continue;
    if (def.Field == "*") {
      // "*" counts records of the running band's data set: those of the current group when the
      // band has group fields, otherwise all of them.
      TPDDataSet* rds = report->RunningBand ? report->RunningBand->DataSet() : nullptr;
      int64_t n = 0;
      if (rds && !band.FGroupFields.empty() && rds->RecCount() > 0)
        n = rds->GroupCount(rds->OrderAt(rds->Cursor()));
      else if (rds)
        n = rds->RecCount();
      def.Result.SetInteger(n);
      continue;
    }
    std::string dsName = DataSetPart(def.Field);
    if (dsName.empty()) dsName = band.GetDataSetName();
    if (dsName.find('[') != std::string::npos) continue;  // a virtual data set holds no values
    TPDDataSource* src = report->DataSource();
    TPDDataSet* ds = src ? src->FindDataSet(dsName, false) : nullptr;
    if (!ds) continue;
    int fieldIdx = ds->FieldIndexByName(FieldPart(def.Field));
    if (fieldIdx < 0 && !def.Arithmetic) continue;
    int field2Idx = -1;
    if (!def.Field2.empty()) {
      field2Idx = ds->FieldIndexByName(FieldPart(def.Field2));
      if (field2Idx < 0) return;  // stops the stage's remaining aggregates
    }
    // Empty Keys without an error mean nothing has been accumulated yet. Later calls reuse the
    // stored totals, so records changed in between are not picked up until Keys is emptied.
    if (def.Keys.empty() && !def.Overflow) Accumulate(band, def, *ds, stage, fieldIdx, field2Idx);
    TPDDataSet* own = band.DataSet();
    // The band's own data set is preferred when it goes by this name, because its cursor stands on
    // the record whose link and group values select the totals.
    AggregateResult(band, def, own && DataSetMatches(*report, band.GetDataSetName(), dsName) ? own : ds, stage,
                    def.Result);
  }
}

// The name is the text between the brackets exactly as registered, so "SUM( Price )" does not find
// "SUM(Price)".
void GetAggregate(const TAggrList& list, int section, std::string_view name, VarType& value) {
  for (int i = 0; i < list.Count(); ++i) {
    const TAggrDef& def = *list.Items(i);
    if (def.Section == section && SameText(def.Name, name)) {
      value = def.Result;
      return;
    }
  }
  value.SetText(kErrorText);
}

}  // namespace qv::printdoc
