/*
 * Turns a memo's stored content into printed rows or XML cells. PrintMemo runs the memo's script,
 * expands the content lines into working lines under the language's locale and, while the report
 * is showing, hands them to OutputLines, which translates tags, converts the character set, wraps,
 * aligns and writes. ExpandLine tries each bracketed expression as an aggregate, then as a global
 * variable, and otherwise passes its text to GetVariable, which ends in a field lookup. Names are
 * resolved against the report's RunningBand and CurrentDataSet, so both must point at the record
 * being printed before a memo is expanded.
 */
#include "printdoc/memo/pdmemo.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "base/lang/langconv.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "printdoc/data/pdtext.h"
#include "printdoc/layout/pdxml.h"
#include "printdoc/output/charset.h"
#include "printdoc/output/escape.h"
#include "printdoc/output/outbuf.h"

namespace qv::printdoc {

namespace {

TPDShiftHooks gShiftHooks;
// Upper limit for a memo's stored height, which decides how many blank rows are padded below its
// text.
constexpr int kMaxMemoRows = 4096;

// One shared text value, copied into results. It is a string while good arithmetic gives a number
// or date, and that is how Accumulate in the aggregate code tells a failed evaluation.
const VarType& ErrorValue() {
  static const VarType v = VarType::Str(kErrorText);
  return v;
}

// Tells whether FHideZeros applies. Only the numeric kinds qualify, so a text "0" or an empty
// value is still printed.
bool IsZeroNumber(const VarType& v) {
  switch (v.Kind) {
    case vtInteger:
    case vtFrac: return v.Number == 0;
    case vtFloat: return v.Double() == 0;
    default: return false;
  }
}

// Splits a text into lines at CR LF, CR or LF; a break at the end adds no
// line, so "Ret" alone is one empty line.
void AddTextLines(TStrings& lines, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n') continue;
    lines.Add(std::string(text.substr(start, i - start)));
    // CR LF counts as one break; without the extra step "a", CR LF, "b" would gain an empty line
    // in the middle.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // An empty text adds no line at all, which is why ExpandContent and OutputLines each handle that
  // case themselves.
  if (start < text.size()) lines.Add(std::string(text.substr(start)));
}

// Returns at least one part and keeps empty ones: "a..b" gives "a", "" and "b". Parts are not
// trimmed.
std::vector<std::string> SplitText(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(sep, start);
    out.emplace_back(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// Local date and time in days. The milliseconds come from the epoch count because std::tm stops at
// seconds. At 06:00 the time part is 21600000 ms, which adds 0.25 to the day.
double NowDays() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  double day = EncodePDDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return day + (local.tm_hour * 3600000.0 + local.tm_min * 60000.0 + local.tm_sec * 1000.0 + double(ms)) / kMsPerDay;
}

TPDDataSet* BandDataSet(TPDReport& report) { return report.RunningBand ? report.RunningBand->DataSet() : nullptr; }

// Kinds other than 0 and 2 mean the body.
TBandSection* SectionOfKind(TPDBand& band, int kind) {
  return kind == 0 ? band.Header() : kind == 2 ? band.Footer() : band.Body();
}

// Operands and the operators before them ("a+b*c": a, +b, *c).
struct TArithItem {
  char Op;  // 0 for the first operand
  std::string Operand;
};
// Cuts at every operator character without knowing field names, so callers check the operands
// afterwards. The loop runs one step past the end to push the last operand; a text without
// operators gives a single item.
std::vector<TArithItem> SplitArithmetic(std::string_view text) {
  std::vector<TArithItem> items;
  char op = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '*' && text[i] != '+' && text[i] != '-' && text[i] != '/') continue;
    items.push_back({op, Trim(text.substr(start, i - start))});
    if (i < text.size()) op = text[i];
    start = i + 1;
  }
  return items;
}

bool FitsInt64(__int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

}  // namespace

void SetPDShiftHooks(TPDShiftHooks hooks) { gShiftHooks = std::move(hooks); }

// ---------------------------------------------------------------------------
// Expressions

void FindBracket(std::string_view text, size_t start, size_t& end, std::string& inner) {
  // Scans from the bracket at start, counting nesting, so "[a[1]]" yields "a[1]". Because end lies
  // beyond start whenever a bracket stands there, callers that continue from end are sure to
  // advance.
  inner.clear();
  end = start;
  if (start >= text.size() || text[start] != '[') return;
  int depth = 0;
  bool dq = false, sq = false;
  size_t i = start;
  for (; i < text.size(); ++i) {
    char c = text[i];
    // A quote of one kind inside the other is plain text, so the apostrophe in "it's" within
    // double quotes does not open a quoted run.
    if (c == '"' && !sq) {
      dq = !dq;
    } else if (c == '\'' && !dq) {
      sq = !sq;
    } else if (!dq && !sq) {
      if (c == '[') {
        ++depth;
      } else if (c == ']' && --depth == 0) {
        break;
      }
    }
  }
  // Stopping before the end of the text means the matching bracket was found. An unclosed quote
  // hides later brackets and so also ends in the unmatched branch.
  if (i < text.size()) {
    end = i + 1;
    inner.assign(text.substr(start + 1, i - start - 1));
  } else {
    // Unmatched: the rest of the text is the expression.
    end = text.size();
    inner.assign(text.substr(start + 1));
  }
}

std::string TranslateTags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    // A ">" ahead of the next "<" ends translation: in "a>b<W1>" the whole text is copied as it
    // stands, tag included.
    size_t lt = text.find('<', pos), gt = text.find('>', pos);
    if (lt == std::string_view::npos || gt == std::string_view::npos || gt < lt) break;
    out.append(text.substr(pos, lt - pos));
    AppendTagEscape(Trim(text.substr(lt + 1, gt - lt - 1)), out);
    pos = gt + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// Compares the names directly first, then looks the first one up in the data source and asks that
// data set whether it also goes by the other name.
bool DataSetMatches(TPDReport& report, std::string_view name, std::string_view other) {
  if (SameText(name, other)) return true;
  TPDDataSource* src = report.DataSource();
  TPDDataSet* ds = src ? src->FindDataSet(name, false) : nullptr;
  return ds && ds->MatchesName(other);
}

// Searches from the nearest context outwards: the report's current data set, the band and its
// parents, then the data source. During accumulation CurrentDataSet is the filtered copy, so it
// must come first for fields to be read from the copy's record. An empty name takes the nearest
// enclosing band that has a data set.
TPDDataSet* ResolveDataSet(TPDReport& report, TPDBand* band, std::string_view name) {
  if (report.CurrentDataSet && report.CurrentDataSet->MatchesName(name)) return report.CurrentDataSet;
  for (TPDContainer* c = band; c; c = c->Parent()) {
    auto* b = dynamic_cast<TPDBand*>(c);
    if (!b || !b->DataSet()) continue;
    if (name.empty() || b->DataSet()->MatchesName(name)) return b->DataSet();
  }
  TPDDataSource* src = report.DataSource();
  return src ? src->FindDataSet(name, false) : nullptr;
}

// With dots, each part but the last must name a data set and the last must be a field of the one
// just before it: "A.B.F" needs both A and B to exist and F to be in B. Without a dot only ds is
// searched, so a null ds gives false.
bool IsFieldRef(TPDReport& report, std::string_view text, TPDDataSet* ds) {
  if (text.find('.') == std::string_view::npos) return ds && ds->FieldIndexByName(Trim(text)) >= 0;
  std::vector<std::string> parts = SplitText(text, '.');
  TPDDataSource* src = report.DataSource();
  TPDDataSet* last = nullptr;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name = Trim(parts[i]);
    TPDDataSet* d = ds && ds->MatchesName(name) ? ds : src ? src->FindDataSet(name, false) : nullptr;
    if (!d) return false;
    last = d;
  }
  return last && last->FieldIndexByName(Trim(parts.back())) >= 0;
}

// Needs at least one operator, and each operand must be a number or a field. Built-in names such
// as PageNo are not operands unless a field has that name.
bool IsArithmetic(TPDReport& report, std::string_view text, TPDDataSet* ds) {
  std::vector<TArithItem> items = SplitArithmetic(text);
  if (items.size() < 2) return false;
  for (const TArithItem& it : items)
    if (!IsNumberText(it.Operand) && !IsFieldRef(report, it.Operand, ds)) return false;
  return true;
}

void EvalArithmetic(TPDReport& report, std::string_view text, TPDDataSet* ds, VarType& value) {
  // The error is set in advance, so the early returns for a zero divisor or an oversized result
  // leave it in place.
  value = ErrorValue();
  try {
    // The running result is scaled by kFracScale. "2+3*4" goes from 2000000 to 5000000 and then to
    // 5000000 * 4000000 / 1000000 = 20000000, which is 20, since operators apply strictly from
    // left to right.
    int64_t acc = 0;
    bool lastDate = false;
    for (const TArithItem& it : SplitArithmetic(text)) {
      int64_t operand;
      if (IsNumberText(it.Operand)) {
        operand = StrToFrac(it.Operand);
      } else {
        VarType v;
        size_t dot = it.Operand.find('.');
        // Fields of ds are read directly from its current record; operands naming another data set
        // go through the general lookup.
        if (dot == std::string::npos || (ds && ds->MatchesName(Trim(it.Operand.substr(0, dot))))) {
          std::string field = dot == std::string::npos ? it.Operand : Trim(it.Operand.substr(dot + 1));
          int idx = ds ? ds->FieldIndexByName(field) : -1;
          if (idx >= 0) v = ds->GetCurrentValue(idx);
        } else {
          GetFieldValue(report, it.Operand, v);
        }
        // Only field operands change this flag. A date field plus 1 therefore stays a date, while
        // a date followed by a numeric field ends as a number.
        lastDate = v.Kind == vtDateTime;
        operand = ValueToFrac(v);
      }
      // Two scaled operands can exceed 64 bits before scaling back: 10000 * 10000 is 10^10 * 10^10
      // = 10^20 here, though its result fits. The range is checked only after the division.
      __int128 r;
      switch (it.Op) {
        case 0: r = operand; break;
        case '+': r = __int128(acc) + operand; break;
        case '-': r = __int128(acc) - operand; break;
        case '*': r = __int128(acc) * operand / kFracScale; break;
        default:
          if (operand == 0) return;
          // Scaling before dividing keeps six decimals; the rest is cut off, not rounded: 2/3
          // gives 666666, or 0.666666.
          r = __int128(acc) * kFracScale / operand;
          break;
      }
      if (!FitsInt64(r)) return;
      acc = int64_t(r);
    }
    if (lastDate)
      value.SetDateTime(double(acc) / double(kFracScale));
    else
      value.SetFrac(acc);
  } catch (const Exception&) {
    value = ErrorValue();
  }
}

void GetFieldValue(TPDReport& report, const std::string& name, VarType& value) {
  // The three layout texts are tested before any data set, so they hide fields of the same names.
  if (SameText(name, "RestaurantCode")) return value.SetText(report.RestaurantCode);
  if (SameText(name, "MaketName")) return value.SetText(report.MaketName);
  if (SameText(name, "MaketComment")) return value.SetText(report.MaketComment);
  std::string dsName, field;
  size_t dot = name.find('.');
  if (dot == std::string::npos) {
    dsName = report.RunningBand ? report.RunningBand->GetDataSetName() : std::string();
    field = name;
  } else {
    dsName = name.substr(0, dot);
    // Only the first dot separates the data set; later dots stay in the field name.
    field = name.substr(dot + 1);
  }
  field = Trim(field);
  TPDDataSet* ds = ResolveDataSet(report, report.RunningBand, Trim(dsName));
  if (!ds) return value.Clear();
  // RecCount and RecNo are answered before the field lookup and so hide real fields with those
  // names.
  if (SameText(field, "RecCount")) return value.SetInteger(ds->RecCount());
  if (SameText(field, "RecNo")) return value.SetInteger(ds->Cursor());
  int idx = ds->FieldIndexByName(field);
  if (idx < 0) {
    value = ErrorValue();
    return;
  }
  value = ds->GetCurrentValue(idx);
}

void GetVariable(TPDReport& report, const std::string& name, VarType& value) {
  TPDBand* band = report.RunningBand;
  TPDDataSet* ds = band ? band->DataSet() : nullptr;
  // A field of the band's data set wins over the built-in names below. It also keeps a field whose
  // name contains an operator character from being read as arithmetic.
  if (ds && IsFieldRef(report, name, ds)) return GetFieldValue(report, name, value);
  if (SameText(name, "CatValue")) return value.SetText(band ? band->LinkValues : std::string());
  if (SameText(name, "CatName")) return value.SetText(band ? band->LinkNames : std::string());
  // Page and record numbers are held from zero and shown from one.
  if (SameText(name, "PageNo")) return value.SetInteger(int64_t(report.PageNo()) + 1);
  if (SameText(name, "RecNo")) return value.SetInteger(band ? int64_t(band->RecNo) + 1 : 1);
  if (SameText(name, "Now")) return value.SetDateTime(NowDays());
  if (SameText(name, "RecCount")) return value.SetInteger(ds ? ds->RecCount() : 0);
  // The break becomes real lines when ExpandContent splits the expanded text, so "a[Ret]b" fills
  // two rows.
  if (SameText(name, "Ret")) return value.SetText("\r\n");
  if (SameText(name, "ShiftNum") || SameText(name, "CurShiftNum"))
    return value.SetInteger(gShiftHooks.CurShiftNum ? gShiftHooks.CurShiftNum() : 0);
  if (SameText(name, "ShiftDate") || SameText(name, "CurShiftDate")) {
    if (!gShiftHooks.CurShiftDate) return value.Clear();
    return value.SetDateTime(gShiftHooks.CurShiftDate());
  }
  if (SameText(name, "CashShiftNum") || SameText(name, "CurCashShiftNum"))
    return value.SetInteger(gShiftHooks.CurCashShiftNum ? gShiftHooks.CurCashShiftNum() : 0);
  if (IsArithmetic(report, name, ds)) return EvalArithmetic(report, name, ds, value);
  if (report.IVars()->IndexOf(name) >= 0 && report.Scripter()) {
    // A script variable that GetVar cannot deliver does not end the search; the lookups below
    // still run.
    value.Clear();
    if (report.Scripter()->GetVar(name, value)) return;
  }
  // Reference-attribute paths exist only once the order data sources have
  // installed their hooks.
  if (PDReferenceHooks().PathTest) {
    if (ds) {
      // The name is first tried relative to the band's data set and then, below, as a path that
      // starts with a data set itself. A non-null ds implies a non-null band, so band can be used
      // here.
      std::string path = band->GetDataSetName() + "." + name;
      if (ds->IsReferencePath(path)) return value.SetText(ds->GetReferencePathText(path));
    }
    size_t dot = name.find('.');
    if (dot != std::string::npos) {
      TPDDataSet* pathDs = ResolveDataSet(report, band, Trim(name.substr(0, dot)));
      if (pathDs && pathDs->IsReferencePath(name)) return value.SetText(pathDs->GetReferencePathText(name));
    }
  }
  GetFieldValue(report, name, value);
}

// ---------------------------------------------------------------------------
// Expansion

std::string ExpandLine(TPDMemo& memo, std::string_view line) {
  TPDReport* report = memo.Report();
  TPDBand* band = memo.Band();
  if (!report) return std::string(line);
  // Each expression is replaced by its text and expansion goes on after
  // it, so a value's own brackets are never expanded again.
  std::string out;
  out.reserve(line.size() + 16);
  size_t pos = 0;
  std::string inner, cond, field2, field;
  while (pos < line.size()) {
    size_t start = line.find('[', pos);
    if (start == std::string_view::npos) break;
    out.append(line.substr(pos, start - pos));
    size_t end;
    FindBracket(line, start, end, inner);
    VarType v;
    int kind = 0;
    TPDDataSet* ds = BandDataSet(*report);
    // Aggregates are only looked up here, by call text and section, in the results that
    // ComputeAggregates stored on the memo's band. They have to be registered and computed before
    // the memo is expanded.
    if (ParseAggregate(*report, inner, ds, cond, field2, field, kind)) {
      if (band)
        GetAggregate(band->Aggregates(), band->SectionKindOfRow(memo.GetTop()), inner, v);
      else
        v = ErrorValue();
    } else {
      TPDVariables& vars = PDGlobalVariables();
      int vi = vars.IndexOf(inner);
      if (vi >= 0) {
        TPDVariable* var = vars.Items(vi);
        // A global variable is an alias for a system name; alternative-language memos use the
        // alternative name when there is one.
        GetVariable(*report, memo.FAltLang && !var->FAltSysName.empty() ? var->FAltSysName : var->FSysName, v);
      } else {
        GetVariable(*report, inner, v);
      }
    }
    // A hidden zero removes only the expression's text; the characters around it stay.
    if (!(memo.FHideZeros && IsZeroNumber(v))) out += FormatValue(v, memo.FFormat);
    pos = end;
  }
  if (pos < line.size()) out.append(line.substr(pos));
  return out;
}

// Appends to the working lines without clearing them, which the caller does beforehand. One
// content line can become several.
void ExpandContent(TPDMemo& memo) {
  TStrings& lines = *memo.Lines();
  const TStrings& content = *memo.Content();
  for (int i = 0; i < content.Count(); ++i) {
    std::string r = ExpandLine(memo, content.Get(i));
    // Keeps the row of a blank content line, for which AddTextLines would add nothing.
    if (r.empty())
      lines.Add(std::string());
    else
      AddTextLines(lines, r);
  }
}

// While the memo's band is running over a named data set the working lines are returned even when
// empty. At other times the raw content stands in for missing lines.
std::string MemoText(TPDMemo& memo) {
  TPDReport* report = memo.Report();
  TPDBand* band = memo.Band();
  bool running = report && band && report->RunningBand == band && !band->GetDataSetName().empty();
  if (running || memo.Lines()->Count() > 0) return memo.Lines()->Text();
  return memo.Content()->Text();
}

// ---------------------------------------------------------------------------
// Output

namespace {

// Needs a memo with a report, which PrintMemo checks first. Rows are counted in the output buffer,
// starting from the band's used rows.
void OutputLines(TPDMemo& memo, TOutBuffer& buf) {
  TPDReport& report = *memo.Report();
  TPDBand* band = memo.Band();
  // Stored layouts are outside input: a memo larger than any buffer row or
  // page is treated as that large, so that padding and blank rows stay
  // bounded.
  const int width = std::clamp(memo.GetWidth(), 0, kLineCapacity);
  const int height = std::clamp(memo.GetHeight(), 0, kMaxMemoRows);
  const int left = memo.GetLeft();

  // Placement: the first memo of a record lands right below the rows the
  // band used so far, the others keep their distance from it.
  if (band && band->FirstMemo) {
    // With 6 rows used and the first memo at top 2, the offset is -4: that memo starts at row 2 +
    // 4 = 6, and a neighbour at top 3 lands on row 7.
    band->MemoOffset = memo.GetTop() - band->UsedRows();
    band->FirstMemo = false;
  }
  int firstRow = memo.GetTop() - (band ? band->MemoOffset : 0);
  buf.FillRect(left, firstRow, width, height, ' ');

  // XML takes the lines as they are: no character set of a device, no
  // wrap, no language codes.
  const bool xml = report.Xml.On;
  std::string text = TranslateTags(memo.Lines()->Text());
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Expanded values may each bring their own mark, so all are dropped, not just a leading one,
  // before the joined text is converted. For XML the marks stay, because XmlUtf8 recognises UTF-8
  // by them.
  if (!xml && text.find(kBom) != std::string::npos) {
    std::string plain;
    plain.reserve(text.size());
    for (size_t p = 0;;) {
      size_t q = text.find(kBom, p);
      plain.append(text, p, q == std::string::npos ? std::string::npos : q - p);
      if (q == std::string::npos) break;
      p = q + kBom.size();
    }
    text = Utf8ToCharset(plain, memo.FAltLang);
  }
  if (const TCharsetConvert conv = xml ? nullptr : MemoCharsetHooks().ToCharset) {
    const TPDPrinter* prn = report.Printer();
    int charset = memo.FAltLang ? prn->FAltCharset : prn->FMainCharset;
    // Character set 0 for the chosen language falls back to the alternative one.
    if (charset == 0) charset = prn->FAltCharset;
    text = conv(charset, text);
  }
  TStringList split;
  AddTextLines(split, text);
  std::vector<std::string> lines;
  for (int i = 0; i < split.Count(); ++i) {
    const std::string& line = split.Get(i);
    if (!memo.FWordWrap || width <= 0 || xml) {
      lines.push_back(line);
      continue;
    }
    // Every piece carries the escape codes in force around it.
    std::string rest = line;
    // Bytes of the line already cut off; together with the size of rest it equals the line's size.
    // The escape codes before that point are put in front of each later piece.
    size_t consumed = 0;
    do {
      size_t before = rest.size();
      std::string piece = CutLine(rest, width, true);
      size_t used = before - rest.size();
      lines.push_back(ExtractEscapes(line, consumed) + piece + ExtractEscapes(rest, rest.size()));
      consumed += used;
      // Guards against an endless loop when nothing can be cut from the rest.
      if (used == 0) break;
    } while (!rest.empty());
  }
  // An empty text still yields one line, so even a memo of height 0 goes through the row loop
  // once.
  if (lines.empty()) lines.emplace_back();

  // Text longer than the memo's height extends it downwards; shorter text is filled up with blank
  // rows.
  const int rows = std::max<int>(height, int(lines.size()));
  const int sectionKind = band ? band->SectionKindOfRow(memo.GetTop()) : 1;
  const TBandSection* section = band ? SectionOfKind(*band, sectionKind) : nullptr;
  const bool hideEmpty = section && section->FHideEmptyLines;
  uint16_t attr = 0;
  // Every attribute is given as explicitly on or off. Without a section none is stated.
  if (section) {
    attr |= section->FColored ? raColor : raColorOff;
    attr |= section->FDoubleHeight ? raDoubleHeight : raDoubleHeightOff;
    attr |= section->GetDoubleWidth() ? raDoubleWidth : raDoubleWidthOff;
  }
  const TEscapeScheme& esc = EscapeScheme();
  bool printed = false;
  for (int i = 0; i < rows; ++i) {
    bool blankRow = size_t(i) >= lines.size();
    std::string line = blankRow ? std::string(" ") : lines[size_t(i)];
    // Free columns are based on PrintableLength, not on the byte count. With width 10 and a text
    // of 4, right alignment inserts 6 spaces and centring 3.
    int free = (blankRow ? width - 1 : width) - PrintableLength(line);
    if (free > 0 && memo.FAlignment == taRightJustify)
      line.insert(0, size_t(free), ' ');
    else if (free > 0 && memo.FAlignment == taCenter)
      line.insert(0, size_t(free / 2), ' ');
    // A hidden line writes nothing and sets no row attributes, but i still advances, so the lines
    // after it keep their rows.
    if (hideEmpty && Trim(line).empty()) continue;
    // The language switch codes are added after alignment, so they do not count towards the free
    // space.
    if (memo.FAltLang && esc.EscChar && !xml) {
      const TNamedEscapes& named = NamedEscapes();
      line = std::string{char(esc.EscChar), char(named.AltLang)} + line +
             std::string{char(esc.EscChar), char(named.MainLang)};
    }
    buf.SetRowAttr(firstRow + i, attr);
    if (xml)
      WriteXmlCell(memo, line, firstRow + i);
    else
      buf.TextOut(left, firstRow + i, FitLine(line, width, false));
    printed = true;
  }
  firstRow += rows;
  // Used rows only grow, which lets memos side by side share them, and a memo whose lines were all
  // hidden claims none.
  if (band && printed && band->UsedRows() < firstRow) band->SetUsedRows(firstRow);
}

}  // namespace

void PrintMemo(TPDMemo& memo) {
  // The script runs first because it may change the visibility or fill the lines itself; lines
  // already filled are not expanded again below.
  memo.RunObjectScript(memo.GetName(), *memo.Script());
  if (!memo.GetVisible() || !memo.Report()) return;
  TPDReport& report = *memo.Report();
  // The memo formats under its language's snapshot on this thread only; the
  // scope puts the previous settings back on every path.
  TPDLocaleScope locale(memo.FAltLang ? report.AltFormat : report.MainFormat);
  if (!memo.LinesFilled()) {
    memo.Lines()->Clear();
    ExpandContent(memo);
  }
  if (report.GetStage() != stShowing) return;
  if (TOutBuffer* buf = memo.OutBuffer()) OutputLines(memo, *buf);
}

}  // namespace qv::printdoc
