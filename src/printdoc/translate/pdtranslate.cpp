/*
 * Converts the terms of layout texts between the names stored internally and the captions shown to
 * a user, and builds filter scripts from the result. A per-report manager hands a text to
 * TranslateLayoutText, which cuts out the bracketed terms and passes them to TermToDisplay or
 * TermToInternal; these return through TranslateTerms for arithmetic and for aggregate arguments
 * that are arithmetic. The managers sit in one registry shared under a lock. A hook that runs when
 * a report is freed takes its manager out and cuts the link to the report, so a manager still held
 * elsewhere no longer reaches it.
 */
#include "printdoc/translate/pdtranslate.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/lang/langconv.h"
#include "base/lang/localize.h"
#include "platform/mutex.h"
#include "printdoc/data/pdtext.h"
#include "printdoc/memo/pdmemo.h"

namespace qv::printdoc {

namespace {

// One manager per live report that asked for one.
struct TRegistry {
  platform::TMutex Lock;
  // Holds at most one entry per report, because GetTranslateManager searches and inserts under the
  // same lock.
  std::vector<TPDTranslateManagerPtr> Items GUARDED_BY(Lock);
};
TRegistry& Registry() {
  // Allocated once and never deleted, so the free hook still finds a valid registry when a report
  // is freed during static destruction.
  static TRegistry* r = new TRegistry();
  return *r;
}

void ReleaseManagerOf(TPDReport* report) {
  // Declared outside the locked block: the reference keeps the manager alive after its entry is
  // erased, and ForgetReport then runs with the lock released.
  TPDTranslateManagerPtr gone;
  {
    TRegistry& r = Registry();
    platform::TUniqueLock lock(r.Lock);
    auto it = std::find_if(r.Items.begin(), r.Items.end(),
                           [&](const TPDTranslateManagerPtr& m) { return m->GetReport() == report; });
    // A report that never asked for a manager has no entry, and freeing it ends here.
    if (it == r.Items.end()) return;
    gone = *it;
    r.Items.erase(it);
  }
  static_cast<TPDMaketTranslateManager*>(gone.Get())->ForgetReport();
}

void InstallFreeHook() {
  static std::atomic<bool> installed{false};
  // The atomic exchange lets just one caller set the hook, even when several threads arrive first
  // at the same time.
  if (!installed.exchange(true)) SetPDReportFreeHook(&ReleaseManagerOf);
}

// Returns the position of the first match at or after from, or npos. Callers cutting off a " DESC"
// suffix pass the result straight to substr as a length, where npos conveniently means the whole
// text.
size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0) {
  if (what.size() > text.size()) return std::string::npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    if (SameText(text.substr(i, what.size()), what)) return i;
  }
  return std::string::npos;
}

bool ContainsNoCase(std::string_view text, std::string_view what) { return FindNoCase(text, what) != std::string::npos; }

// Empty parts are kept: "a;;b" gives three parts and an empty text gives one empty part. Callers
// that don't want them must drop them.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t i = text.find(sep, start);
    parts.emplace_back(text.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) return parts;
    start = i + 1;
  }
}

// Every attribute call "xAttrValue('path')" becomes "[path]".
std::string AttrCallsToBrackets(std::string_view text) {
  std::string s(text);
  for (const char* name : kAttrCallNames) {
    const size_t len = std::char_traits<char>::length(name);
    size_t pos = 0;
    while ((pos = FindNoCase(s, name, pos)) != std::string::npos) {
      size_t close = s.compare(pos + len, 2, "('") == 0 ? s.find("')", pos + len + 2) : std::string::npos;
      if (close == std::string::npos) {
        // Not a call: the name stays as written.
        pos += len;
        continue;
      }
      // The closing end is replaced first, since shortening the text there leaves pos valid for
      // the opening. "sAttrValue('A.B')" becomes "sAttrValue('A.B]" and then "[A.B]".
      s.replace(close, 2, "]");
      s.replace(pos, len + 2, "[");
      ++pos;
    }
  }
  return s;
}

std::string VariableSysName(const TPDVariable& v, uint8_t flags) {
  // The alternative name counts only when it is filled in; otherwise the ordinary system name
  // serves both languages.
  return (flags & tfAltLang) && !v.FAltSysName.empty() ? v.FAltSysName : v.FSysName;
}

TPDDataSet* BandDataSet(TPDBand* band) { return band ? band->DataSet() : nullptr; }

// The data set the term's name gives, else the band's.
TPDDataSet* TermDataSet(TPDReport& report, TPDBand* band, const std::string& dataSetName) {
  TPDDataSource* src = report.DataSource();
  TPDDataSet* ds = src && !dataSetName.empty() ? src->FindDataSet(dataSetName, false) : nullptr;
  return ds ? ds : BandDataSet(band);
}

std::string FullTerm(const std::string& dataSetName, const std::string& term) {
  return dataSetName.empty() ? term : dataSetName + "." + term;
}

// A term nothing resolves: unchanged (bracketed in bracket mode). The band's
// own data set name, which the term did not necessarily write, is not added
// to it: "[Now]" in a band stays "[Now]".
std::string Unresolved(TPDBand* band, const std::string& dataSetName, const std::string& term, uint8_t flags) {
  std::string t = band && !dataSetName.empty() && SameText(dataSetName, band->GetDataSetName())
                      ? term
                      : FullTerm(dataSetName, term);
  return flags & tfBracket ? "[" + t + "]" : t;
}

bool HasDesc(std::string_view term) { return ContainsNoCase(term, " DESC"); }

const char* AggregateName(int kind) {
  switch (kind) {
    case akCount: return "COUNT";
    case akSumIf:
    case akSumDistinctIf: return "SUMIF";
    case akCountIf: return "COUNTIF";
    default: return "SUM";
  }
}

// A field path of an aggregate in one form: "MainParent" and "*" stay, a
// field of ds by its name, a field of another data set with that one's name.
std::string AggregateField(TPDReport& report, TPDBand* band, TPDDataSet* ds, const std::string& path, bool display,
                           TPDTermTranslator translator) {
  if (SameText(path, "MainParent")) return display ? TranslateText("MainParent") : path;
  if (path == "*") return path;
  // Arithmetic is tested before the field lookup, so an argument such as Price*Qty has its
  // operands translated one by one instead of being sought as a single field name.
  if (IsArithmetic(report, path, ds)) return TranslateTerms(report, path, band, 0, translator);
  TPDDataSet* fds = PathDataSet(report, path, ds);
  int idx = fds ? fds->FieldIndexByName(FieldPart(path)) : -1;
  // A path that leads to no field stays as written.
  if (idx < 0) return path;
  const TPDFieldDef& def = *fds->FieldDefs()->Items(idx);
  std::string field = display ? FieldDisplayName(def) : def.GetFieldName();
  if (fds == ds) return field;
  return (display ? DataSetDisplayName(*fds) : fds->GetName()) + "." + field;
}

// An aggregate call in one form, or false when the term is none.
bool TranslateAggregate(TPDReport& report, TPDBand* band, TPDDataSet* ds, const std::string& term, bool display,
                        TPDTermTranslator translator, std::string& result) {
  std::string cond, f2, f;
  int kind = 0;
  if (!ParseAggregate(report, term, ds, cond, f2, f, kind)) return false;
  std::string name = AggregateName(kind);
  result = (display ? TranslateText(name) : name) + "(" + AggregateField(report, band, ds, f, display, translator);
  if (!f2.empty()) result += ", " + AggregateField(report, band, ds, f2, display, translator);
  if (!cond.empty()) {
    // The condition is read against the data set of the aggregated field, which need not be ds.
    TPDDataSet* cds = PathDataSet(report, f, ds);
    std::string_view rest = cond;
    int op = 0, cf = -1;
    VarType value;
    try {
      if (cds) cds->ParseCondition(rest, op, value, cf);
    } catch (const Exception&) {
      // A condition that can't be parsed is no failure of the translation: cf stays negative and
      // the text is appended unchanged below.
      cf = -1;
    }
    if (cf >= 0) {
      const TPDFieldDef& def = *cds->FieldDefs()->Items(cf);
      // Only the field name and operator are rewritten; the value is copied from the written text
      // rather than from the parsed one. For "Price >= 10" the operator starts at 6 and ends
      // before 8, leaving "10" after trimming. With nothing after the operator the value is empty.
      size_t opAt = cond.find_first_of("<=>");
      size_t opEnd = cond.find_first_not_of("<=>", opAt);
      result += ";" + (display ? FieldDisplayName(def) : def.GetFieldName()) + OperatorName(op) +
                Trim(opEnd == std::string::npos ? std::string_view() : std::string_view(cond).substr(opEnd));
    } else {
      result += ";" + cond;
    }
  }
  result += ")";
  return true;
}

// The typed attribute call letter of a reference path's value; 0 when the
// path has no known kind and is no identifier.
char AttrLetter(const TPDDataSet& ds, const std::string& path) {
  // A path containing '^' is read as a string without asking for its type.
  if (path.find('^') != std::string::npos) return 's';
  const TTypeInfo* info = ds.GetReferencePathKind(path);
  if (!info) return ContainsNoCase(path, ".IDENT") ? 'i' : 0;
  switch (info->Kind) {
    case tkEnumeration: return SameText(info->Name, "Boolean") ? 'b' : 'i';
    case tkInteger:
    case tkSet: return 'i';
    case tkFloat: return SameText(info->Name, "TDateTime") ? 'd' : 'f';
    // 64-bit integers share the letter of floats, unlike the other integer kinds, which use 'i'.
    case tkInt64: return 'f';
    default: return 's';
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The manager and its registry

std::string TPDMaketTranslateManager::TranslateToDisplay(TPDBand* band, const std::string& text) {
  // Once ForgetReport has cut the link, the text comes back unchanged; the two methods below
  // follow the same rule.
  return FReport ? TranslateLayoutText(*FReport, band, FFlags, &TermToDisplay, text) : text;
}

std::string TPDMaketTranslateManager::TranslateToInternal(TPDBand* band, const std::string& text) {
  return FReport ? TranslateLayoutText(*FReport, band, FFlags, &TermToInternal, text) : text;
}

std::string TPDMaketTranslateManager::TranslateToInternalBracketed(TPDBand* band, const std::string& text) {
  return FReport ? TranslateLayoutText(*FReport, band, uint8_t(FFlags | tfBracket), &TermToInternal, text) : text;
}

TPDTranslateManagerPtr GetTranslateManager(TPDReport& report, uint8_t flags) {
  // Setting the hook here as well makes the release work without a prior InitTranslateModule.
  InstallFreeHook();
  TRegistry& r = Registry();
  platform::TUniqueLock lock(r.Lock);
  for (const TPDTranslateManagerPtr& m : r.Items) {
    // An existing manager is returned with the flags it was created with; the flags passed now are
    // ignored. The first caller for a report therefore decides them.
    if (m->GetReport() == &report) return m;
  }
  r.Items.emplace_back(new TPDMaketTranslateManager(&report, flags));
  return r.Items.back();
}

int TranslateManagerCount() {
  TRegistry& r = Registry();
  platform::TUniqueLock lock(r.Lock);
  return int(r.Items.size());
}

std::string InitTranslateModule() {
  InstallFreeHook();
  return "translate managers released with their reports";
}

void DoneTranslateModule() {
  std::vector<TPDTranslateManagerPtr> gone;
  {
    TRegistry& r = Registry();
    platform::TUniqueLock lock(r.Lock);
    // Swapping empties the registry in one step, so ForgetReport can run on the managers after the
    // lock is released.
    gone.swap(r.Items);
  }
  for (TPDTranslateManagerPtr& m : gone) static_cast<TPDMaketTranslateManager*>(m.Get())->ForgetReport();
}

// ---------------------------------------------------------------------------
// Texts

std::string DataSetDisplayName(const TPDDataSet& ds) {
  const std::string& name = ds.GetName();
  size_t bracket = name.find('[');
  // A virtual data set keeps the bracketed part of its name and only the word before it is
  // translated, so "Virtual[x]" keeps "[x]" in any language.
  if (ds.IsVirtual() && bracket != std::string::npos) return TranslateText("Virtual") + name.substr(bracket);
  return TranslateText(ds.GetCaption());
}

std::string FieldDisplayName(const TPDFieldDef& def) {
  // A name given by the user is shown as it is; only the caption goes through translation.
  return def.RawUserName().empty() ? TranslateText(def.GetCaption()) : def.RawUserName();
}

std::string TranslateLayoutText(TPDReport& report, TPDBand* band, uint8_t flags, TPDTermTranslator translator,
                                std::string_view text) {
  // Attribute calls are turned back into bracketed paths first, so a text that is already internal
  // passes through the same term handling as one typed by hand.
  std::string s = AttrCallsToBrackets(text);
  const bool alt = flags & tfAltLang;
  bool quoted = false;
  size_t open = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'' || c == '"') {
      quoted = !quoted;
    } else if (c == '[') {
      // A later '[' replaces an earlier one, so the innermost pair is the term: in "[a[b]" only b
      // is translated.
      open = i;
    } else if (c == ']' && open != std::string::npos) {
      const bool bracketMode = (flags & tfBracket) && !quoted;
      std::string term = s.substr(open + 1, i - open - 1);
      if (flags & tfUtf8) term = Utf8ToCharset(term, alt);
      // Inside quotes the brackets are literal text. They stay, and the translator is told not to
      // produce the bracketed form.
      const uint8_t termFlags = quoted ? uint8_t(flags & ~tfBracket) : flags;
      std::string result;
      if (band && IsArithmetic(report, term, band->DataSet())) {
        result = TranslateTerms(report, term, band, termFlags, translator);
      } else {
        std::string name = band ? band->GetDataSetName() : std::string();
        std::string rest = term;
        size_t dot = term.find('.');
        TPDDataSource* src = report.DataSource();
        // The part before the dot counts as a data set only if the source knows one by that name.
        // Otherwise the whole term is kept and the band's data set name goes with it.
        if (dot != std::string::npos && src && src->FindDataSet(term.substr(0, dot), false)) {
          name = term.substr(0, dot);
          rest = term.substr(dot + 1);
        }
        result = translator(report, band, name, termFlags, rest);
      }
      if (flags & tfUtf8) result = CharsetToUtf8(result, alt);
      // Outside bracket mode the brackets stay around the result.
      const size_t from = bracketMode ? open : open + 1, to = bracketMode ? i + 1 : i;
      s.replace(from, to - from, result);
      // Leaves i on the last character of the replacement, or on the kept ']', so the loop resumes
      // behind it and never translates a result again. An empty result at position 0 wraps i
      // around, and the loop's increment brings it back to 0.
      i = from + result.size() - (bracketMode ? 1 : 0);
      open = std::string::npos;
    }
  }
  return s;
}

std::string TranslateTerms(TPDReport& report, std::string_view text, TPDBand* band, uint8_t flags,
                           TPDTermTranslator translator) {
  // Without an operator the text is returned untranslated; a single term has to go to the
  // translator directly.
  if (text.find_first_of("*+-/") == std::string_view::npos) return std::string(text);
  std::string out;
  size_t start = 0;
  // Runs one step past the end so that the last operand is handled like those followed by an
  // operator. "Price * 2" gives the operands "Price" and "2" and comes out without the spaces.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '*' && text[i] != '+' && text[i] != '-' && text[i] != '/') continue;
    std::string operand = Trim(text.substr(start, i - start));
    // A leading sign leaves an empty operand before it: "-Price" yields "", then the '-', then the
    // translated Price.
    if (IsNumberText(operand) || operand.empty()) {
      // Numbers are no names.
      out += operand;
    } else {
      size_t dot = operand.find('.');
      std::string name = dot == std::string::npos ? std::string() : Trim(operand.substr(0, dot));
      std::string term = dot == std::string::npos ? operand : Trim(operand.substr(dot + 1));
      out += translator(report, band, name, flags, term);
    }
    if (i < text.size()) out += text[i];
    start = i + 1;
  }
  return out;
}

std::string TranslateList(TPDReport& report, TPDBand* band, std::string_view text, TPDTermTranslator translator) {
  if (text.empty()) return std::string();
  std::string out;
  bool first = true;
  for (const std::string& item : Split(text, ';')) {
    if (!first) out += ';';
    first = false;
    // Items go out without a data set name and with flags 0, so the band's data set is the default
    // and no bracketed form arises. Empty items are kept, which preserves the positions in the
    // list.
    out += translator(report, band, std::string(), 0, item);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Terms

std::string TermToInternal(TPDReport& report, TPDBand* band, const std::string& dataSetName, uint8_t flags,
                           const std::string& term) {
  // The order of the attempts decides what a name means: global variable, reference path,
  // aggregate, arithmetic, field of the data set, field of another data set, then a variable
  // without the band's prefix. The first match wins, so a variable hides a field of the same full
  // name.
  const bool bracket = flags & tfBracket;
  TPDDataSet* ds = TermDataSet(report, band, dataSetName);
  std::string name = dataSetName, rest = term, full = FullTerm(dataSetName, term);
  if (full.empty()) return std::string();

  TPDVariables& vars = PDGlobalVariables();
  int var = vars.IndexOf(full);
  if (var >= 0) {
    // The system name replaces the written term and is split again. "Orders.Total" goes on as
    // field Total of Orders, while a name without a known data set leaves ds null and is returned
    // just below, without brackets.
    full = VariableSysName(*vars.Items(var), flags);
    size_t dot = full.find('.');
    name = dot == std::string::npos ? std::string() : full.substr(0, dot);
    rest = dot == std::string::npos ? full : full.substr(dot + 1);
    TPDDataSource* src = report.DataSource();
    ds = src && !name.empty() ? src->FindDataSet(name, false) : nullptr;
  }
  if (!ds) return full;

  TPDDataSet* bandDs = BandDataSet(band);
  if (full.find('.') != std::string::npos && ds->IsReferencePath(full)) {
    std::string path = full;
    // The data set's name is put in front only when the band runs over another data set and the
    // path doesn't already start with it.
    if (bandDs != ds && !ds->MatchesName(DataSetPart(path))) path = ds->GetName() + "." + path;
    if (!bracket) return path;
    char letter = AttrLetter(*ds, path);
    if (!letter) return std::string();
    // Bracket mode writes a path as a typed call, for example sAttrValue('A.B') for a string;
    // AttrCallsToBrackets undoes this form.
    return std::string(1, letter) + "AttrValue('" + path + "')";
  }

  std::string aggr;
  if (TranslateAggregate(report, band, ds, full, false, &TermToInternal, aggr)) return aggr;
  if (IsArithmetic(report, full, ds)) return TranslateTerms(report, full, band, flags, &TermToInternal);

  const std::string desc = HasDesc(rest) ? " desc" : "";
  int idx = ds->FieldIndexByName(rest);
  // The sort suffix is cut off to recognise RecCount and put back as " desc" in lower case,
  // however it was written.
  std::string bare = Trim(std::string_view(rest).substr(0, FindNoCase(rest, " DESC")));
  if (idx >= 0 || SameText(bare, "RecCount")) {
    std::string field = idx >= 0 ? ds->FieldDefs()->Items(idx)->GetFieldName() : "RecCount";
    // Outside bracket mode a field stays short if the term named no data set or the band runs over
    // that one. In bracket mode it is always qualified: Price in a band over Orders becomes
    // Orders.Price.
    if (!bracket && (name.empty() || (bandDs && bandDs == ds))) return field + desc;
    return ds->GetName() + "." + field + desc;
  }
  // A field of another data set, named in the term.
  size_t dot = rest.find('.');
  TPDDataSource* src = report.DataSource();
  if (dot != std::string::npos && src) {
    // Reached, for instance, by items of TranslateList, which arrive with their data set still
    // inside the term.
    if (TPDDataSet* other = src->FindDataSet(Trim(rest.substr(0, dot)), false)) {
      int oidx = other->FieldIndexByName(Trim(rest.substr(dot + 1)));
      if (oidx >= 0) {
        std::string field = other->FieldDefs()->Items(oidx)->GetFieldName();
        if (!bracket && bandDs == other) return field + desc;
        return other->GetName() + "." + field + desc;
      }
    }
  }
  // A variable written in a band: the band's name was added to it.
  if (band && SameText(name, band->GetDataSetName()) && (var = vars.IndexOf(rest)) >= 0)
    return VariableSysName(*vars.Items(var), flags);
  return Unresolved(band, name, rest, flags);
}

std::string TermToDisplay(TPDReport& report, TPDBand* band, const std::string& dataSetName, uint8_t flags,
                          const std::string& term) {
  // Variables and reference paths are not looked up in this direction; a term that is no
  // aggregate, arithmetic, field or RecCount goes out through Unresolved.
  TPDDataSet* ds = TermDataSet(report, band, dataSetName);
  std::string full = FullTerm(dataSetName, term);
  if (full.empty()) return std::string();
  if (!ds) return Unresolved(band, dataSetName, term, flags);

  std::string aggr;
  if (TranslateAggregate(report, band, ds, full, true, &TermToDisplay, aggr)) return aggr;
  if (IsArithmetic(report, full, ds)) return TranslateTerms(report, full, band, flags, &TermToDisplay);

  const std::string desc = HasDesc(term) ? " desc" : "";
  std::string bare = Trim(std::string_view(term).substr(0, FindNoCase(term, " DESC")));
  int idx = ds->FieldIndexByName(term);
  if (idx < 0 && !SameText(bare, "RecCount")) return Unresolved(band, dataSetName, term, flags);
  // The data set's caption is shown only for a field from outside the band's own data set.
  std::string prefix = BandDataSet(band) == ds ? std::string() : DataSetDisplayName(*ds) + ".";
  std::string field = idx >= 0 ? FieldDisplayName(*ds->FieldDefs()->Items(idx)) : TranslateText("RecCount");
  return prefix + field + desc;
}

// ---------------------------------------------------------------------------
// Band filters

std::string BuildFilterScript(TPDObject& object, const std::string& filter) {
  // An empty filter gives an empty script, whereas one made only of separators gives a script that
  // sets Filter to True.
  if (filter.empty()) return std::string();
  TPDReport* report = object.Report();
  std::string text = report ? GetTranslateManager(*report)->TranslateToInternalBracketed(TPDObject::OwningBand(&object), filter)
                            : filter;
  std::vector<std::string> parts;
  for (const std::string& p : Split(text, ';')) {
    std::string t = Trim(p);
    if (!t.empty()) parts.push_back(t);
  }
  std::string script;
  // Tested on the translated text; any occurrence of "begin", in either case, makes the filter
  // count as a finished body that isn't wrapped again.
  if (ContainsNoCase(text, "begin")) {
    // A procedure body of its own: one statement a line, each but the last
    // with the separator it was written with.
    for (size_t i = 0; i < parts.size(); ++i) script += parts[i] + (i + 1 < parts.size() ? ";\r\n" : "\r\n");
    return script;
  }
  std::string conditions;
  // The parentheses keep an "or" inside one part from spreading over the others: "A=1 or B=2;C=3"
  // becomes "(A=1 or B=2) and (C=3)".
  for (const std::string& p : parts) conditions += (conditions.empty() ? "(" : " and (") + p + ")";
  return "begin\r\n  Filter := " + (conditions.empty() ? std::string("True") : conditions) + ";\r\nend";
}

}  // namespace qv::printdoc

namespace qv {
QV_CLASS_IMPL(printdoc::TPDMaketTranslateManager)
}  // namespace qv
