/*
 * Gives scripts their date, time, integer and fixed-point conversion functions and read access to
 * collections. Each Declare function pairs a Pascal header with a lambda that reads its arguments
 * from the call and writes the result back, mostly through the ScriptXxx converters and the
 * checked helpers below. Dates travel as IEEE doubles in a value's F, integers and fixed-point
 * numbers in its I, so a lambda must use the field that its header's type calls for.
 * CompileTimeImport and RuntimeImport describe the same collection properties and have to agree.
 * InitScriptFunctionsModule makes and registers the three namespaces, and
 * DoneScriptFunctionsModule frees them.
 */
#include "script/commonns.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "platform/clock.h"
#include "script/engine/numbers.h"
#include "script/httpfuncs.h"
#include "script/httpobj.h"
#include "script/xmlreceipt.h"

namespace qv {

using script::TNativeCall;

namespace {

// Cuts spaces, tabs, CR and LF only. A text of nothing else comes back empty, which the callers'
// own checks then refuse.
std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Reads an optional sign, then an optional "$" for hexadecimal, then digits that must use up the
// rest of the text: "-$10" gives -16, while "12a" and a lone "-" raise.
int64_t StrToInt64Strict(const std::string& text) {
  std::string t = Trimmed(text);
  std::string_view v = t;
  bool negative = false;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  if (!v.empty() && v[0] == '$') {
    base = 16;
    v.remove_prefix(1);
  }
  uint64_t u = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), u, base);
  // The magnitude is parsed unsigned so that -9223372036854775808, whose magnitude has no positive
  // int64, is accepted. Hexadecimal is not held to the limit and may fill all 64 bits:
  // "$FFFFFFFFFFFFFFFF" gives -1.
  uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || (base == 10 && u > limit))
    throw EConvertError("'" + text + "' is not a valid integer value");
  // Negated while still unsigned, because negating the lowest int64 as a signed number would
  // overflow.
  return negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
}

// Rounds down rather than towards zero: -0.25 belongs to day -1, where a plain cast would give day
// 0.
int64_t DayOf(double d) { return static_cast<int64_t>(std::floor(d)); }

// The order of day, month and year in the short date pattern.
std::string DateOrder() {
  // Keeps the first appearance of each letter, so "yyyy-mm-dd" gives "ymd". The result holds d, m
  // and y exactly once each; ScriptStrToDate relies on finding a 'y' in it.
  std::string order;
  for (char c : DateSettings().ShortDateFormat) {
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos) order += l;
  }
  return order.size() == 3 ? order : "dmy";
}

// Whole numbers separated by `sep`; false on anything else.
bool SplitNumbers(std::string_view s, char sep, std::vector<int>& out) {
  out.clear();
  while (true) {
    size_t p = s.find(sep);
    // Without another separator p is npos and the part is all the rest. A doubled or trailing
    // separator leaves an empty part, which fails the test below.
    std::string_view part = s.substr(0, p);
    int v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || v < 0) return false;
    out.push_back(v);
    if (p == std::string_view::npos) return true;
    s.remove_prefix(p + 1);
  }
}

double EncodeDateChecked(int64_t y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is tested before it indexes kDays, so this order must stay. 29 February passes for
  // 2000 and 2024 but not for 1900.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap ? 1 : 0))
    throw EConvertError("Invalid argument to date encode");
  return static_cast<double>(DayOfCivilDate(y, m, d));
}

double EncodeTimeChecked(int64_t h, int64_t n, int64_t s, int64_t ms) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
    throw EConvertError("Invalid argument to time encode");
  // Counted in whole milliseconds first and divided once, so 12:00 is 43200000 / 86400000 = 0.5.
  return static_cast<double>(((h * 60 + n) * 60 + s) * 1000 + ms) / 86400000.0;
}

// Milliseconds of the day, rounded as the host rounds.
int64_t MsOfDay(double d) {
  // The fraction counts forward from midnight even in negative dates: -1.25 is 06:00 on day -1, so
  // its sign is dropped.
  double frac = std::fabs(d - std::trunc(d));
  int64_t ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
  // A fraction just below 1 can round up to a whole day, which would decode as hour 24; it is held
  // at 23:59:59.999.
  return ms >= 86400000 ? 86400000 - 1 : ms;
}

// Each thread has its own generator, seeded at its first use, so scripts on several threads need
// no lock.
std::mt19937& Generator() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

}  // namespace

std::string ScriptDateToStr(double d) { return FormatDateTime(DateSettings().ShortDateFormat, d); }
std::string ScriptTimeToStr(double d) { return FormatDateTime("hh:nn:ss", d); }
std::string ScriptDateTimeToStr(double d) {
  // A date without a time of day shows as the date alone.
  std::string text = ScriptDateToStr(d);
  // Tested in rounded milliseconds, so a stray fraction under half a millisecond does not add a
  // time.
  if (MsOfDay(d) != 0) text += " " + ScriptTimeToStr(d);
  return text;
}

double ScriptStrToDate(const std::string& s) {
  std::vector<int> parts;
  if (!SplitNumbers(Trimmed(s), DateSettings().DateSeparator, parts) || parts.size() < 2 || parts.size() > 3)
    throw EConvertError("'" + s + "' is not a valid date");
  std::string order = DateOrder();
  int y = 0, m = 0, d = 0;
  if (parts.size() == 2) {
    // Day and month of the current year.
    order.erase(order.find('y'), 1);
    // With two parts DateOrder's 'y' is dropped, so "dmy" becomes "dm". The loop then meets no
    // year, and yearDigits keeps its 4, which stops the century rule from touching this full year.
    y = static_cast<int>(CivilDateOfDay(DayOf(platform::Clock().Now())).Year);
  }
  size_t yearDigits = 4;
  for (size_t i = 0; i < parts.size(); ++i) {
    int& slot = order[i] == 'd' ? d : order[i] == 'm' ? m : y;
    slot = parts[i];
    if (order[i] == 'y') {
      // SplitNumbers returns values without their lengths, so the year's digits are counted in the
      // text again. In "01.02.24" the year is part 2: pos moves past two separators to 6, and 8 -
      // 6 = 2 digits.
      size_t sepCount = 0;
      std::string t = Trimmed(s);
      size_t pos = 0;
      for (; pos < t.size() && sepCount < i; ++pos)
        if (t[pos] == DateSettings().DateSeparator) ++sepCount;
      yearDigits = t.find(DateSettings().DateSeparator, pos) == std::string::npos ? t.size() - pos
                                                                                 : t.find(DateSettings().DateSeparator, pos) - pos;
    }
  }
  // Years of one or two digits get a century: 49 becomes 2049 and 50 becomes 1950. "0049" has four
  // digits and stays year 49.
  if (yearDigits <= 2) y += y < 50 ? 2000 : 1900;
  // Raised again so that the message quotes the script's text instead of the encoder's general
  // wording.
  try {
    return EncodeDateChecked(y, m, d);
  } catch (const EConvertError&) {
    throw EConvertError("'" + s + "' is not a valid date");
  }
}

double ScriptStrToTime(const std::string& s) {
  std::string t = Trimmed(s);
  int64_t ms = 0;
  size_t dot = t.find('.');
  if (dot != std::string::npos) {
    // The digits after the dot are a whole number of milliseconds; EncodeTimeChecked refuses a
    // value outside 0 to 999. z points into t, so it must be read completely before t is cut at
    // the dot.
    std::string_view z = std::string_view(t).substr(dot + 1);
    auto [end, ec] = std::from_chars(z.data(), z.data() + z.size(), ms);
    if (z.empty() || ec != std::errc() || end != z.data() + z.size()) throw EConvertError("'" + s + "' is not a valid time");
    t.resize(dot);
  }
  std::vector<int> parts;
  if (!SplitNumbers(t, DateSettings().TimeSeparator, parts) || parts.size() < 2 || parts.size() > 3)
    throw EConvertError("'" + s + "' is not a valid time");
  try {
    return EncodeTimeChecked(parts[0], parts[1], parts.size() > 2 ? parts[2] : 0, ms);
  } catch (const EConvertError&) {
    throw EConvertError("'" + s + "' is not a valid time");
  }
}

double ScriptStrToDateTime(const std::string& s) {
  std::string t = Trimmed(s);
  size_t space = t.find(' ');
  if (space == std::string::npos) return ScriptStrToDate(t);
  double date = ScriptStrToDate(t.substr(0, space));
  double time = ScriptStrToTime(t.substr(space + 1));
  // The time is added away from zero, the form MsOfDay reads back: day -1 at 06:00 is -1.25, not
  // -0.75.
  return date < 0 ? date - time : date + time;
}

void DeclareFloatFunctions(script::TCompilerExecutor& ce) {
  ce.AddFunction("function StrToFloatDef(str: string; Default: double): double;", [](TNativeCall& call) {
    std::string text = Trimmed(call.Str(0));
    char sep = FormatSettings().DecimalSeparator;
    if (sep != '.') {
      if (text.find('.') != std::string::npos) text.clear();  // not a number in this locale
      for (char& c : text)
        if (c == sep) c = '.';
    }
    int64_t value = 0;
    // A script `double` is fixed point and lies in I, so the default is passed on as its raw
    // integer. With a decimal comma "1,5" is read as 1.5, and "1.5" gives the default.
    call.Result.I = !text.empty() && script::ParseFixed(text, value) ? value : call.Int(1);
  });
}

void DeclareDateTimeFunctions(script::TCompilerExecutor& ce) {
  auto f = [](TNativeCall& c, size_t i) { return c.Args[i]->F; };
  ce.AddFunction("function Date: TDateTime;",
                 [](TNativeCall& c) { c.Result.F = std::floor(platform::Clock().Now()); });
  ce.AddFunction("function Time: TDateTime;", [](TNativeCall& c) {
    double now = platform::Clock().Now();
    c.Result.F = now - std::floor(now);
  });
  ce.AddFunction("function Now(): TDateTime;", [](TNativeCall& c) { c.Result.F = platform::Clock().Now(); });
  ce.AddFunction("function DateToStr(d: TDateTime): string;",
                 [f](TNativeCall& c) { c.Result.SetText(ScriptDateToStr(f(c, 0))); });
  ce.AddFunction("function StrToDate(const s: string): TDateTime;",
                 [](TNativeCall& c) { c.Result.F = ScriptStrToDate(c.Str(0)); });
  ce.AddFunction("function TimeToStr(d: TDateTime): string;",
                 [f](TNativeCall& c) { c.Result.SetText(ScriptTimeToStr(f(c, 0))); });
  ce.AddFunction("function StrToTime(const s: string): TDateTime;",
                 [](TNativeCall& c) { c.Result.F = ScriptStrToTime(c.Str(0)); });
  ce.AddFunction("function DateTimeToStr(d: TDateTime): string;",
                 [f](TNativeCall& c) { c.Result.SetText(ScriptDateTimeToStr(f(c, 0))); });
  ce.AddFunction("function StrToDateTime(const s: string): TDateTime;",
                 [](TNativeCall& c) { c.Result.F = ScriptStrToDateTime(c.Str(0)); });
  ce.AddFunction("procedure DecodeDate(const DateTime: TDateTime; var Year, Month, Day: integer);",
                 [f](TNativeCall& c) {
                   // Truncated, not floored, to match MsOfDay: -1.25 is day -1 (1899-12-29) at
                   // 06:00, while flooring would name the day before.
                   TCivilDate d = CivilDateOfDay(static_cast<int64_t>(std::trunc(f(c, 0))));
                   c.Args[1]->I = d.Year;
                   c.Args[2]->I = d.Month;
                   c.Args[3]->I = d.Day;
                 });
  ce.AddFunction("procedure DecodeTime(const DateTime: TDateTime; var Hour, Min, Sec, MSec: integer);",
                 [f](TNativeCall& c) {
                   // MsOfDay stays below 86400000, so the hour needs no modulus: 0.75 gives
                   // 64800000 and hour 18. The results go straight into the caller's var
                   // arguments.
                   int64_t ms = MsOfDay(f(c, 0));
                   c.Args[1]->I = ms / 3600000;
                   c.Args[2]->I = ms / 60000 % 60;
                   c.Args[3]->I = ms / 1000 % 60;
                   c.Args[4]->I = ms % 1000;
                 });
  ce.AddFunction("function EncodeDate(Year, Month, Day: integer): TDateTime;", [](TNativeCall& c) {
    c.Result.F = EncodeDateChecked(c.Int(0), static_cast<int>(c.Int(1)), static_cast<int>(c.Int(2)));
  });
  ce.AddFunction("function EncodeTime(Hour, Min, Sec, MSec: integer): TDateTime;",
                 [](TNativeCall& c) { c.Result.F = EncodeTimeChecked(c.Int(0), c.Int(1), c.Int(2), c.Int(3)); });
  // The second modulus keeps days before day 0 in range: day -8 gives -2 % 7 = -2, then 5, then 6,
  // a Friday.
  ce.AddFunction("function DayOfWeek(const DateTime: TDateTime): Word;", [f](TNativeCall& c) {
    // Day 0 (1899-12-30) was a Saturday; Sunday is 1.
    c.Result.I = ((DayOf(f(c, 0)) + 6) % 7 + 7) % 7 + 1;
  });
  ce.AddFunction("function FormatDateTime(const Format: string;DateTime: TDateTime): string;",
                 [f](TNativeCall& c) { c.Result.SetText(FormatDateTime(c.Str(0), f(c, 1))); });
  ce.AddFunction("function DayOfTheYear(const DateTime: TDateTime): integer;", [f](TNativeCall& c) {
    int64_t day = DayOf(f(c, 0));
    // 1 January counts as day 1, hence the added 1; 1 February is 32.
    c.Result.I = day - DayOfCivilDate(CivilDateOfDay(day).Year, 1, 1) + 1;
  });
  ce.AddFunction("function ExtractDate(const DateTime: TDateTime): TDateTime;",
                 [f](TNativeCall& c) { c.Result.F = std::trunc(f(c, 0)); });
  ce.AddFunction("function ExtractTime(const DateTime: TDateTime): TDateTime;",
                 [f](TNativeCall& c) { c.Result.F = std::fabs(f(c, 0) - std::trunc(f(c, 0))); });
  ce.AddFunction("function Days(const Count: integer): TDateTime;",
                 [](TNativeCall& c) { c.Result.F = static_cast<double>(c.Int(0)); });
}

void DeclareIntegerFunctions(script::TCompilerExecutor& ce) {
  ce.AddFunction("function Random(Range: Integer): integer;", [](TNativeCall& c) {
    int64_t range = c.Int(0);
    // The distribution includes its upper bound, so Random(6) gives 0 to 5. A range of 1 or less
    // gives 0, since the distribution needs a bound that is not negative.
    c.Result.I = range <= 1 ? 0 : std::uniform_int_distribution<int64_t>(0, range - 1)(Generator());
  });
  ce.AddFunction("function Int64ToStr(Value: int64): string;",
                 [](TNativeCall& c) { c.Result.SetText(std::to_string(c.Int(0))); });
  ce.AddFunction("function StrToInt64(Value: string): int64;",
                 [](TNativeCall& c) { c.Result.I = StrToInt64Strict(c.Str(0)); });
  ce.AddFunction("procedure ProcStrToInt64(Value: string; var res: int64);",
                 [](TNativeCall& c) { c.Args[1]->I = StrToInt64Strict(c.Str(0)); });
  ce.AddFunction("function IntToHex(Value: Int64; Digits: Integer): string;", [](TNativeCall& c) {
    // Sixteen hexadecimal digits and the terminator. Negative values print in two's complement: -1
    // gives sixteen F's.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(c.Int(0)));
    std::string text = buf;
    // Digits is a minimum that never shortens the text: 255 with 4 gives "00FF", 4096 with 2 gives
    // "1000". The cap of 64 stops a script from asking for a huge string.
    int64_t digits = std::min<int64_t>(c.Int(1), 64);
    if (static_cast<int64_t>(text.size()) < digits) text.insert(0, size_t(digits) - text.size(), '0');
    c.Result.SetText(text);
  });
}

void DeclareDateTimeConstants(script::TCompileTimeImporter& importer) {
  // The type comes first because the constants below name it.
  importer.AddType("TDateTime", "_DOUBLE");
  importer.AddConstant("OneSec", "TDateTime", script::TConstValue::FloatValue(1.0 / 86400));
  importer.AddConstant("OneMin", "TDateTime", script::TConstValue::FloatValue(1.0 / 1440));
  importer.AddConstant("OneHour", "TDateTime", script::TConstValue::FloatValue(1.0 / 24));
}

void TCommonNameSpace::DeclareAtCompile(script::TCompilerExecutor& ce) {
  DeclareFloatFunctions(ce);
  DeclareDateTimeFunctions(ce);
  DeclareIntegerFunctions(ce);
  DeclareHttpFunctions(ce);
}

// The engine's standard classes (TObject to the streams and TParser) come
// with the executor's classes plug-in; this namespace adds the date-time
// constants and the collections' access.
void TCommonNameSpace::CompileTimeImport(script::TCompileTimeImporter& importer) {
  DeclareDateTimeConstants(importer);
  script::THostClass* item = nullptr;
  script::THostClass* coll = nullptr;
  ImportClassAtCompile(importer, TCollectionItem::ClassInfo(), item, script::kAccessRead);
  if (ImportClassAtCompile(importer, TCollection::ClassInfo(), coll, script::kAccessRead)) {
    importer.RegisterProperty(coll, "Count", "integer", script::kAccessRead);
    // The type text names the result first and the index after it; the run-time getter for ITEMS
    // takes one integer index and hands out an item accordingly.
    importer.RegisterProperty(coll, "Items", "TCollectionItem integer", script::kAccessRead);
  }
}

void TCommonNameSpace::RuntimeImport(script::TRuntimeImporter& importer) {
  script::TRuntimeClass* item = nullptr;
  script::TRuntimeClass* coll = nullptr;
  ImportClassAtRuntime(importer, TCollectionItem::ClassInfo(), item);
  if (!ImportClassAtRuntime(importer, TCollection::ClassInfo(), coll)) return;
  coll->RegisterPropertyHelper(
      [](TObject* o, const std::vector<script::TValue>& idx, script::TValue& out) {
        auto* c = static_cast<TCollection*>(o);
        // A missing index becomes -1 and fails the range test, so the empty vector is not read.
        int64_t i = idx.empty() ? -1 : idx[0].I;
        if (i < 0 || i >= c->Count()) throw EConvertError("List index out of bounds (" + std::to_string(i) + ")");
        out.P = static_cast<TObject*>(c->Items(static_cast<int>(i)));
      },
      nullptr, "ITEMS");
  coll->RegisterPropertyHelper(
      [](TObject* o, const std::vector<script::TValue>&, script::TValue& out) {
        out.I = static_cast<TCollection*>(o)->Count();
      },
      nullptr, "COUNT");
}

namespace {
// These own the namespaces; the registry is given plain pointers to them.
std::unique_ptr<TCommonNameSpace> gCommon;
std::unique_ptr<THTTPNameSpace> gHttp;
std::unique_ptr<TXMLReceiptNameSpace> gXmlReceipt;
}  // namespace

THTTPNameSpace* HttpNameSpace() { return gHttp.get(); }

std::string InitScriptFunctionsModule() {
  gCommon = std::make_unique<TCommonNameSpace>();
  gHttp = std::make_unique<THTTPNameSpace>();
  gXmlReceipt = std::make_unique<TXMLReceiptNameSpace>();
  RegisterScriptNamespace(gCommon.get());
  RegisterScriptNamespace(gHttp.get());
  RegisterScriptNamespace(gXmlReceipt.get());
  return "common, HTTP and XML receipt namespaces registered";
}

void DoneScriptFunctionsModule() {
  // Freed in the reverse of the order they were made. From here on HttpNameSpace answers nullptr.
  gXmlReceipt.reset();
  gHttp.reset();
  gCommon.reset();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TCommonNameSpace)
}  // namespace qv
