/*
 * Turns integers, fixed-point numbers, doubles and day values into text and back, following the
 * locale record that PDLocale gives at the moment of the call. Number formatting is one pipeline:
 * the value becomes a string of decimal digits, the digits are rounded to the places of a format
 * section, and the section is walked character by character to write them out. Parsers answer
 * false, fall back to 0 or raise EConvertError, depending on the function. A TPDLocaleScope swaps
 * the record for one thread by pointer, so that record must outlive the scope.
 */
#include "printdoc/data/pdtext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "base/object/floattext.h"
#include "base/object/sysutils.h"
#include "base/text/datefmt.h"

namespace qv::printdoc {

namespace {
// A function-local static is built on the first call, so static initialisers elsewhere can already
// ask for the locale.
TPDLocale& ProcessLocale() {
  static TPDLocale locale;
  return locale;
}
// Null while no scope is active on the thread; the pointer borrows the scope's record and does not
// own it.
thread_local TPDLocale* tThreadLocale = nullptr;
}  // namespace

TPDLocale& PDLocale() { return tThreadLocale ? *tThreadLocale : ProcessLocale(); }

// Inside a scope this copies the thread's snapshot, while the setter below writes the process-wide
// record even if the caller has a scope open.
void GetCurrentFormatSettings(TFormatSettings& settings) { settings = PDLocale(); }
void SetCurrentFormatSettings(const TFormatSettings& settings) { ProcessLocale() = settings; }

// The saved pointer brings back the outer snapshot, or null for none, so scopes must end in
// reverse order on the thread that opened them.
TPDLocaleScope::TPDLocaleScope(TFormatSettings& settings) : FSaved(tThreadLocale) { tThreadLocale = &settings; }
TPDLocaleScope::~TPDLocaleScope() { tThreadLocale = FSaved; }

// ---------------------------------------------------------------------------
// Integers

bool TryStrToInt64(std::string_view text, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  // Either sign is stepped over, and it may stand before a hexadecimal prefix: "-$10" gives -16.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or a prefix with no digit after it, such as "-" or "$", ends here.
  if (i >= text.size()) return false;
  // Magnitude up to 2^63 (the most negative value) for decimals; hexadecimal
  // texts may fill all 64 bits, as the platform reads them.
  unsigned __int128 acc = 0;
  // The limit is tested after each digit, so acc stays far below 128 bits however long the text
  // is.
  const unsigned __int128 limit = base == 16 ? std::numeric_limits<uint64_t>::max() : (uint64_t(1) << 63);
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = unsigned((c | 0x20) - 'a' + 10);
    else return false;
    acc = acc * base + d;
    if (acc > limit) return false;
  }
  // A decimal magnitude of exactly 2^63 passes the limit but fits only with a minus sign.
  if (base == 10 && !neg && acc > uint64_t(std::numeric_limits<int64_t>::max())) return false;
  uint64_t u = uint64_t(acc);
  // Negating as unsigned avoids signed overflow for 2^63. A full hexadecimal text wraps to a
  // negative value: "$FFFFFFFFFFFFFFFF" gives -1.
  value = neg ? int64_t(0 - u) : int64_t(u);
  return true;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

// ---------------------------------------------------------------------------
// Fixed point from text

int64_t StrToFrac(std::string_view text) {
  const TPDLocale& loc = PDLocale();
  size_t point = text.find(loc.DecimalSeparator);
  // A dot is accepted as decimal point when the locale's own separator is absent, unless the dot
  // groups thousands there.
  if (point == std::string_view::npos && loc.ThousandSeparator != '.') point = text.find('.');
  std::string_view intPart = point == std::string_view::npos ? text : text.substr(0, point);
  int64_t whole = 0;
  if (!TryStrToInt64(intPart, whole)) whole = 0;
  int64_t result;
  // The whole part may reach 9223372036854 before the scaled value leaves 64 bits.
  if (__builtin_mul_overflow(whole, kFracScale, &result)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid number");
  }
  if (point == std::string_view::npos) return result;
  // Padding on the right turns the decimals into millionths: "1.5" gives "500000", and "1.2345678"
  // is cut to "234567".
  std::string frac = Trim(text.substr(point + 1, 6));
  frac.resize(6, '0');
  int64_t f;
  if (!TryStrToInt64(frac, f)) return result;
  // The text is looked at as well because the integer part of "-0.5" is 0 and has lost its sign;
  // the result is -500000.
  bool negative = result < 0 || TrimView(text).starts_with('-');
  if (__builtin_add_overflow(result, negative ? -f : f, &result)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid number");
  }
  return result;
}

bool IsNumberText(std::string_view text) {
  // Zero needs its own test, since StrToFrac also gives 0 for unreadable text. Other spellings of
  // zero, such as "0.00", therefore answer false.
  if (text == "0") return true;
  const char zero[] = {'0', PDLocale().DecimalSeparator, '0'};
  if (text == std::string_view(zero, 3)) return true;
  try {
    return StrToFrac(text) != 0;
  } catch (const EConvertError&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Float-style formats over exact decimal digits

namespace {

// A decimal number as its digits: Int without leading zeros ("" for 0) and
// Frac, the decimals (any length).
struct TDecimal {
  bool Negative = false;
  std::string Int;
  std::string Frac;
};

// Rounds to `decimals` places, half away from zero.
TDecimal RoundDecimal(const TDecimal& d, int decimals) {
  TDecimal r = d;
  if (int(r.Frac.size()) <= decimals) {
    r.Frac.resize(size_t(decimals), '0');
    return r;
  }
  // The first dropped digit alone decides, which is exact because these are decimal digits and not
  // a binary fraction.
  bool up = r.Frac[size_t(decimals)] >= '5';
  r.Frac.resize(size_t(decimals));
  if (up) {
    // Both parts are joined so that a carry can run across the point: 9.995 at two places goes
    // from "999" to "000", then "1000", and is split again into "10" and "00".
    std::string all = r.Int + r.Frac;
    int i = int(all.size()) - 1;
    for (; i >= 0; --i) {
      if (all[size_t(i)] == '9') {
        all[size_t(i)] = '0';
      } else {
        ++all[size_t(i)];
        break;
      }
    }
    // The carry ran off the left end. This also covers an empty string: 0.6 at no places becomes
    // "1".
    if (i < 0) all.insert(all.begin(), '1');
    r.Int = all.substr(0, all.size() - size_t(decimals));
    r.Frac = all.substr(all.size() - size_t(decimals));
  }
  // Keeps a zero integer part empty, as IsZero expects.
  size_t nz = r.Int.find_first_not_of('0');
  r.Int = nz == std::string::npos ? std::string() : r.Int.substr(nz);
  return r;
}

bool IsZero(const TDecimal& d) { return d.Int.empty() && d.Frac.find_first_not_of('0') == std::string::npos; }

// Cuts the format at semicolons outside quotes into views of the caller's text. There is at least
// one section, possibly empty, and the third takes all that follows the second semicolon.
std::vector<std::string_view> SplitSections(std::string_view format) {
  std::vector<std::string_view> out;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      out.push_back(format.substr(start, i - start));
      start = i + 1;
      if (out.size() == 2) break;
    }
  }
  if (out.size() < 3) out.push_back(format.substr(start));
  return out;
}

// The digit places of one section. For "#,##0.00##" it holds IntPlaces 4, MinInt 1, DecPlaces 4,
// MinDec 2 and Thousands true.
struct TSectionInfo {
  int IntPlaces = 0;
  int MinInt = 0;
  int DecPlaces = 0;
  int MinDec = 0;
  bool Thousands = false;
};

TSectionInfo Analyze(std::string_view section) {
  TSectionInfo s;
  bool afterPoint = false;
  int firstZero = -1;
  char quote = 0;
  for (char c : section) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '.') {
      afterPoint = true;
    } else if (c == ',') {
      if (!afterPoint) s.Thousands = true;
    } else if (c == '0' || c == '#') {
      if (afterPoint) {
        ++s.DecPlaces;
        // The last "0" after the point sets the minimum, so a "#" before it counts as required
        // too: "0.#0" keeps two decimals.
        if (c == '0') s.MinDec = s.DecPlaces;
      } else {
        if (c == '0' && firstZero < 0) firstZero = s.IntPlaces;
        ++s.IntPlaces;
      }
    }
  }
  // Integer places are required from the first "0" up to the point, so "0##" pads to three digits.
  if (firstZero >= 0) s.MinInt = s.IntPlaces - firstZero;
  return s;
}

// Writes a number already rounded to info.DecPlaces. With "#,##0.00##" the value 1234.5 arrives
// with decimals "5000", which are trimmed to "50", and the text is "1,234.50".
std::string ApplySection(std::string_view section, const TSectionInfo& info, const TDecimal& d, bool minus) {
  const TPDLocale& loc = PDLocale();
  std::string digits = d.Int;
  if (int(digits.size()) < info.MinInt) digits.insert(0, size_t(info.MinInt) - digits.size(), '0');
  std::string frac = d.Frac;
  while (int(frac.size()) > info.MinDec && frac.back() == '0') frac.pop_back();
  const int total = int(digits.size());
  std::string out;
  // The minus goes before the whole section, literal text included.
  if (minus) out += '-';
  auto emitDigit = [&](int posFromRight) {
    out += digits[size_t(total - 1 - posFromRight)];
    // A separator follows a digit that has a multiple of three digits to its right, so the lowest
    // digit never gets one.
    if (info.Thousands && posFromRight > 0 && posFromRight % 3 == 0) out += loc.ThousandSeparator;
  };
  bool afterPoint = false;
  int intIdx = 0, decIdx = 0;
  char quote = 0;
  for (char c : section) {
    if (quote) {
      if (c == quote) quote = 0;
      else out += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (!afterPoint && (c == '0' || c == '#')) {
      int k = intIdx++;
      int pos = info.IntPlaces - 1 - k;
      if (k == 0) {
        // A number longer than its places is not cut: with format "0" the first place writes the
        // leading digits of 1234, then its own.
        for (int p = total - 1; p > pos; --p) emitDigit(p);  // digits beyond the places
      }
      // A place with no digit writes nothing, so "###" turns 5 into "5".
      if (pos < total) emitDigit(pos);
    } else if (c == ',') {
      // thousands flag only
    } else if (c == '.') {
      if (afterPoint) continue;
      afterPoint = true;
      // A format such as ".00" has no integer place to write the whole part, so it is written at
      // the point; for 0 nothing appears.
      if (info.IntPlaces == 0) {
        for (int p = total - 1; p >= 0; --p) emitDigit(p);
      }
      // No separator is left dangling once the optional decimals are trimmed: "0.##" gives "5" for
      // 5.
      if (!frac.empty()) out += loc.DecimalSeparator;
    } else if (afterPoint && (c == '0' || c == '#')) {
      int j = decIdx++;
      if (j < int(frac.size())) out += frac[size_t(j)];
    } else {
      out += c;
    }
  }
  return out;
}

// The platform's float formatting of a decimal number; empty sections fall
// back to the first; an empty first section gives the general form.
std::string FormatDecimal(std::string_view format, const TDecimal& value, const std::string& general) {
  std::vector<std::string_view> sections = SplitSections(format);
  size_t chosen = 0;
  TSectionInfo info = Analyze(sections[0]);
  // Rounding comes before the choice of section, so -0.001 under "0.00" counts as zero and shows
  // no minus.
  TDecimal rounded = RoundDecimal(value, info.DecPlaces);
  if (IsZero(rounded)) {
    if (sections.size() >= 3 && !sections[2].empty()) chosen = 2;
  } else if (value.Negative && sections.size() >= 2 && !sections[1].empty()) {
    chosen = 1;
  }
  if (chosen != 0) {
    info = Analyze(sections[chosen]);
    rounded = RoundDecimal(value, info.DecPlaces);
  }
  if (sections[chosen].empty()) return general;
  // The second section must bring its own sign; the minus is added only when a negative number
  // uses the first.
  bool minus = chosen == 0 && value.Negative && !IsZero(rounded);
  return ApplySection(sections[chosen], info, rounded, minus);
}

TDecimal DecimalOfFrac(int64_t frac) {
  TDecimal d;
  d.Negative = frac < 0;
  // Negated as unsigned so that the most negative value keeps its magnitude.
  uint64_t a = d.Negative ? 0 - uint64_t(frac) : uint64_t(frac);
  uint64_t whole = a / uint64_t(kFracScale);
  if (whole) d.Int = std::to_string(whole);
  std::string f = std::to_string(a % uint64_t(kFracScale));
  // The remainder is padded on the left: 1050000 gives "1" and "050000", not "50000".
  d.Frac = std::string(6 - f.size(), '0') + f;
  return d;
}

// Fifteen significant digits of a finite double as a decimal number.
TDecimal DecimalOfDouble(double v, int& exponent) {
  TDecimal d;
  d.Negative = std::signbit(v) && v != 0;
  std::string e = FloatToCText(std::fabs(v), 'e', 14);  // d.dddddddddddddde+XX
  size_t ep = e.find('e');
  // Skips the point at index 1, leaving the fifteen digits in a row.
  std::string mant = e.substr(0, 1) + e.substr(2, ep - 2);
  exponent = std::atoi(e.c_str() + ep + 1);
  if (v == 0) {
    exponent = 0;
    return d;
  }
  // Value = 0.mant x 10^(exponent + 1).
  int intDigits = exponent + 1;
  // Below 1 the missing places become zeros: 0.00123 has exponent -3, so two zeros go before
  // "123".
  if (intDigits <= 0) {
    d.Frac = std::string(size_t(-intDigits), '0') + mant;
  } else if (intDigits >= int(mant.size())) {
    d.Int = mant + std::string(size_t(intDigits) - mant.size(), '0');
  } else {
    d.Int = mant.substr(0, size_t(intDigits));
    d.Frac = mant.substr(size_t(intDigits));
  }
  size_t nz = d.Int.find_first_not_of('0');
  d.Int = nz == std::string::npos ? std::string() : d.Int.substr(nz);
  return d;
}

std::string NonFiniteText(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

}  // namespace

std::string FloatToStrG15(double value) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  if (value == 0) return "0";
  std::string e = FloatToCText(std::fabs(value), 'e', 14);
  size_t ep = e.find('e');
  std::string mant = e.substr(0, 1) + e.substr(2, ep - 2);
  int exponent = std::atoi(e.c_str() + ep + 1);
  while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
  const char sep = PDLocale().DecimalSeparator;
  std::string out = value < 0 ? "-" : "";
  // Exponents from -4 to 14 are written plainly; 1E15 and 1.5E-5 fall outside.
  if (exponent >= 15 || exponent < -4) {
    out += mant[0];
    if (mant.size() > 1) {
      out += sep;
      out += mant.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
    return out;
  }
  if (exponent < 0) {
    out += '0';
    out += sep;
    // For 0.05 the exponent is -2, so one zero stands between the separator and the "5".
    out += std::string(size_t(-exponent - 1), '0');
    out += mant;
    return out;
  }
  size_t intDigits = size_t(exponent) + 1;
  if (mant.size() <= intDigits) {
    out += mant + std::string(intDigits - mant.size(), '0');
  } else {
    out += mant.substr(0, intDigits);
    out += sep;
    out += mant.substr(intDigits);
  }
  return out;
}

std::string FormatFrac(std::string_view format, int64_t frac) {
  std::string general;
  // The general form is needed only when the first section is empty, so it is not computed for
  // other formats.
  if (format.empty() || format[0] == ';') general = FloatToStrG15(double(frac) / double(kFracScale));
  if (format.empty()) return general;
  return FormatDecimal(format, DecimalOfFrac(frac), general);
}

std::string FormatFracDecimals(int n, int64_t frac) {
  std::string format = "0.";
  // For n = 3 the format is "0.00#": two decimals at least, three at most. A count outside 0 to 6
  // is clamped, and 0 leaves "0.", which prints no separator.
  format += std::string_view("00####").substr(0, size_t(std::clamp(n, 0, 6)));
  return FormatFrac(format, frac);
}

std::string FormatFloatChecked(std::string_view format, double value) {
  if (format.size() >= 225) return kErrorText;
  if (!std::isfinite(value)) return NonFiniteText(value);
  std::string general = FloatToStrG15(value);
  if (format.empty()) return general;
  int exponent;
  return FormatDecimal(format, DecimalOfDouble(value, exponent), general);
}

bool TryStrToFloat(std::string_view text, double& value) {
  std::string_view t = TrimView(text);
  if (t.empty()) return false;
  const char sep = PDLocale().DecimalSeparator;
  std::string s;
  s.reserve(t.size());
  for (char c : t) {
    // ParseCFloat gets a dot whatever the locale uses. The accepted characters also keep out words
    // such as "inf" and "nan".
    if (c == sep) s += '.';
    else if (c == '.' && sep != '.') return false;
    else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E') s += c;
    else return false;
  }
  double v;
  size_t n = ParseCFloat(s, v);
  // The whole text must have been consumed, so "1.5-2" fails, and the caller's value stays
  // untouched.
  if (n != s.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

double StrToFloatOrZero(std::string_view text) {
  double v = 0;
  return TryStrToFloat(text, v) ? v : 0.0;
}

// ---------------------------------------------------------------------------
// Dates

namespace {

// The month indexes the table, so callers must check it is 1 to 12 first. 1900 is no leap year,
// 2000 is one.
int DaysInMonth(int64_t y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

[[noreturn]] void BadDate(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
}

// Numbers separated by sep; false when a part is not a number.
bool SplitNumbers(std::string_view s, char sep, std::vector<int64_t>& out) {
  out.clear();
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    std::string_view part = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Nine digits at most keep the sum well inside 64 bits; an empty part, as in "1..2", fails.
    if (part.empty() || part.size() > 9) return false;
    int64_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out.push_back(v);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

double EncodePDDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return double(DayOfCivilDate(year, month, day));
}

std::string FormatPDDateTime(std::string_view pattern, double dateTime) {
  // The locale's separators in place of "/" and ":", quoted so that the
  // formatter takes them as they are.
  const TPDLocale& loc = PDLocale();
  std::string p;
  char quote = 0;
  for (char c : pattern) {
    if (quote) {
      if (c == quote) quote = 0;
      p += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      p += c;
    } else if (c == '/' || c == ':') {
      char sep = c == '/' ? loc.DateSeparator : loc.TimeSeparator;
      // A separator that is itself a double quote is wrapped in single quotes. With "." the
      // pattern "dd/mm/yyyy" becomes dd"."mm"."yyyy.
      p += sep == '"' ? '\'' : '"';
      p += sep;
      p += sep == '"' ? '\'' : '"';
    } else {
      p += c;
    }
  }
  return FormatDateTime(p, dateTime);
}

std::string PDDateToStr(double dateTime) { return FormatPDDateTime(PDLocale().ShortDateFormat, dateTime); }

std::string PDDateTimeToStr(double dateTime) {
  std::string s = PDDateToStr(dateTime);
  if (dateTime != std::trunc(dateTime)) s += " " + FormatPDDateTime(PDLocale().LongTimeFormat, dateTime);
  return s;
}

double StrToPDDateTime(std::string_view text) {
  const TPDLocale& loc = PDLocale();
  std::string_view t = TrimView(text);
  if (t.empty()) BadDate(text);
  std::string_view datePart, timePart;
  size_t blank = t.find(' ');
  std::string_view first = t.substr(0, blank);
  // The first word is a date if it holds the date separator. When both separators are the same
  // character they cannot be told apart, and a single word is then read as a time.
  if (first.find(loc.DateSeparator) != std::string_view::npos && loc.DateSeparator != loc.TimeSeparator) {
    datePart = first;
    if (blank != std::string_view::npos) timePart = TrimView(t.substr(blank + 1));
  } else if (blank == std::string_view::npos && t.find(loc.TimeSeparator) != std::string_view::npos) {
    timePart = t;
  } else {
    BadDate(text);
  }
  double date = 0;
  std::vector<int64_t> n;
  if (!datePart.empty()) {
    if (!SplitNumbers(datePart, loc.DateSeparator, n) || n.size() != 3) BadDate(text);
    // The order of day, month and year as the short date format has it.
    std::string fmt = LowerCase(loc.ShortDateFormat);
    size_t pd = fmt.find('d'), pm = fmt.find('m'), py = fmt.find('y');
    if (pd == std::string::npos || pm == std::string::npos || py == std::string::npos) BadDate(text);
    // The rank of a letter is how many of the three stand before it. In "yyyy-mm-dd" the year has
    // rank 0, so it is taken from n[0].
    auto rank = [&](size_t p) { return int(p > pd) + int(p > pm) + int(p > py); };
    int64_t d = n[size_t(rank(pd))], m = n[size_t(rank(pm))], y = n[size_t(rank(py))];
    // The length test counts the separator too, so in day-month-year order "1.2.49" gives 2049 and
    // "1.2.50" gives 1950, while "1.2.0049" stays year 49.
    if (y < 100 && datePart.size() - datePart.rfind(loc.DateSeparator) <= 3) y += y < 50 ? 2000 : 1900;
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, int(m))) BadDate(text);
    date = double(DayOfCivilDate(y, int(m), int(d)));
  }
  double time = 0;
  if (!timePart.empty()) {
    int64_t ms = 0;
    size_t dot = timePart.find('.');
    std::string_view hms = timePart.substr(0, dot);
    if (dot != std::string_view::npos) {
      std::vector<int64_t> z;
      // With a NUL separator SplitNumbers serves as a check for one plain number, taken as a count
      // of milliseconds.
      if (!SplitNumbers(timePart.substr(dot + 1), '\0', z) || z[0] > 999) BadDate(text);
      ms = z[0];
    }
    if (!SplitNumbers(hms, loc.TimeSeparator, n) || n.size() < 2 || n.size() > 3) BadDate(text);
    int64_t h = n[0], mi = n[1], s = n.size() > 2 ? n[2] : 0;
    if (h > 23 || mi > 59 || s > 59) BadDate(text);
    time = double(((h * 60 + mi) * 60 + s) * 1000 + ms) / double(kMsPerDay);
  }
  // Before day 0 the time is subtracted, so that the fraction's size is still the time of day:
  // noon on day -1 is -1.5.
  return date < 0 ? date - time : date + time;
}

}  // namespace qv::printdoc
