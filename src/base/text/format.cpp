/*
 * Builds text from a format string and tagged values. The Format overloads flatten their arguments
 * into TFormatArg views and pass them to FormatArgs, which scans the string once, parses each
 * placeholder, checks the argument's tag and hands the value to one of the number writers or takes
 * its text. Width padding is applied last, to the finished field. The number writers share the
 * process-wide FormatSettings, so a change there shows in the next call. The views own nothing, so
 * the values and the variants' text forms must live until FormatArgs returns.
 */
#include "base/text/format.h"

#include "base/object/floattext.h"
#include "base/object/variants.h"
#include "platform/taskterminate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qv {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

namespace {

[[noreturn]] void InvalidFormat(std::string_view placeholder) {
  throw EConvertError("Format '" + std::string(placeholder) + "' invalid or incompatible with argument");
}

[[noreturn]] void MissingArgument(std::string_view placeholder) {
  throw EConvertError("No argument for format '" + std::string(placeholder) + "'");
}

// Inserts thousand separators into the integer part of a plain decimal text.
std::string GroupThousands(const std::string& digits, char sep) {
  // Expects digits alone, without sign or fraction. The odd group comes first: for "1234567" the
  // remainder is 1, giving "1", then ",234" and ",567". A zero separator turns grouping off.
  if (sep == 0 || digits.size() <= 3) return digits;
  std::string out;
  size_t first = digits.size() % 3;
  if (first) out.append(digits, 0, first);
  for (size_t i = first; i < digits.size(); i += 3) {
    if (!out.empty()) out.push_back(sep);
    out.append(digits, i, 3);
  }
  return out;
}

// Returns true once out holds the finished text, so that callers can leave before any digit
// arithmetic, which has no meaning for these values.
bool NonFinite(long double v, std::string& out) {
  if (std::isnan(v)) {
    out = "NAN";
    return true;
  }
  if (std::isinf(v)) {
    out = v < 0 ? "-INF" : "INF";
    return true;
  }
  return false;
}

// Fixed notation with `decimals` digits after the separator; optionally grouped.
std::string FixedText(long double v, int decimals, bool group) {
  std::string out;
  if (NonFinite(v, out)) return out;
  // More than 18 decimals are cut to 18, so "%.30f" shows 18 digits after the separator.
  if (decimals > 18) decimals = 18;
  std::string s;
  long double scaled = std::fabs(v) * std::pow(10.0L, decimals);
  // The bound stays below the largest signed 64-bit integer, about 9.22e18, so llroundl cannot
  // overflow. Larger values take the digits from FloatToCText instead.
  if (scaled < 9e18L) {
    // Halves round away from zero, as the platform's formatting does.
    unsigned long long r = static_cast<unsigned long long>(std::llroundl(scaled));
    std::string digits = std::to_string(r);
    // Pads so that at least one digit is left before the point. With 0.05 and 2 decimals r is 5,
    // which becomes "005" and splits into "0" and "05".
    if (digits.size() <= static_cast<size_t>(decimals)) digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
    s = (v < 0 ? "-" : "") + digits.substr(0, digits.size() - static_cast<size_t>(decimals));
    if (decimals > 0) s += "." + digits.substr(digits.size() - static_cast<size_t>(decimals));
  } else {
    s = FloatToCText(v, 'f', decimals);
    if (s.size() >= 128) return FloatToCText(v, 'E', 14);  // far too large for fixed notation
  }
  // The sign comes off before grouping, since GroupThousands would count it as a digit and turn
  // "-123" into "-,123".
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.erase(0, 1);
  size_t dot = s.find('.');
  std::string ip = dot == std::string::npos ? s : s.substr(0, dot);
  std::string fp = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  if (group) ip = GroupThousands(ip, FormatSettings().ThousandSeparator);
  out = ip;
  if (!fp.empty()) {
    out.push_back(FormatSettings().DecimalSeparator);
    out += fp;
  }
  // A value that rounds to zero shows no sign.
  bool allZero = s.find_first_not_of("0.") == std::string::npos;
  // With 2 decimals -0.004 has become "0.00" by now and stays unsigned, while -0.006 becomes
  // "-0.01".
  if (neg && !allZero) out.insert(out.begin(), '-');
  return out;
}

// Scientific notation: `precision` significant digits, exponent sign always
// and at least three exponent digits ("1.50000000000000E+003").
std::string ExponentText(long double v, int precision) {
  std::string out;
  if (NonFinite(v, out)) return out;
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  // One digit stands before the point, hence precision - 1 after it.
  std::string s = FloatToCText(v, 'E', precision - 1);
  size_t e = s.find('E');
  std::string mant = s.substr(0, e);
  // The character after E is the exponent's sign and the rest its digits, which are filled to
  // three: "E+03" becomes "E+003".
  char sign = s[e + 1];
  std::string exp = s.substr(e + 2);
  while (exp.size() < 3) exp.insert(exp.begin(), '0');
  size_t dot = mant.find('.');
  if (dot != std::string::npos) mant[dot] = FormatSettings().DecimalSeparator;
  return mant + "E" + sign + exp;
}

// General notation: the shortest of fixed and scientific with `precision`
// significant digits, trailing zeros removed.
std::string GeneralText(long double v, int precision) {
  std::string out;
  if (NonFinite(v, out)) return out;
  // A precision out of range falls back to 15 here and is not clamped as in ExponentText: "%.0g"
  // gives up to 15 digits, "%.0e" gives one.
  if (precision < 1 || precision > 18) precision = 15;
  if (v == 0) return "0";
  // Rounding to the wanted digits comes first, so that the exponent already includes any carry:
  // 999.9996 at precision 3 becomes 1.00E+03, and its exponent 3 then selects the scientific form,
  // "1E3".
  std::string s = FloatToCText(v, 'E', precision - 1);
  size_t e = s.find('E');
  int exponent = std::atoi(s.c_str() + e + 1);
  std::string mant = s.substr(0, e);
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const char dec = FormatSettings().DecimalSeparator;
  // With precision 15, 1e14 is still written out in full and 1e15 becomes "1E15"; at the small end
  // 0.00001 stays fixed and 0.000001 becomes "1E-6".
  if (exponent >= precision || exponent < -5) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) {
      out.push_back(dec);
      out += digits.substr(1);
    }
    out += "E" + std::to_string(exponent);
  } else if (exponent < 0) {
    out = "0";
    out.push_back(dec);
    // For 0.00123 the exponent is -3, so two zeros go between the separator and the digits "123".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // The exponent gives the length of the integer part. For 1500 it is 4, and the stripped digits
    // "15" get their two zeros back; for 12.5 it is 2, and "125" splits into "12" and "5".
    size_t intLen = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intLen) {
      out = digits + std::string(intLen - digits.size(), '0');
    } else {
      out = digits.substr(0, intLen);
      out.push_back(dec);
      out += digits.substr(intLen);
    }
  }
  if (neg) out.insert(out.begin(), '-');
  return out;
}

std::string CurrencyText(long double v, int decimals) {
  const TFormatSettings& fs = FormatSettings();
  std::string out;
  if (NonFinite(v, out)) return out;
  bool neg = v < 0;
  // Only the magnitude is formatted, so that the sign can go in front of the currency string as
  // well: -5 gives "-$5.00" with the default settings.
  std::string num = FixedText(neg ? -v : v, decimals, true);
  switch (fs.CurrencyFormat) {
    case 1: out = num + fs.CurrencyString; break;
    case 2: out = fs.CurrencyString + " " + num; break;
    case 3: out = num + " " + fs.CurrencyString; break;
    default: out = fs.CurrencyString + num; break;
  }
  // An amount that rounded to zero shows no sign: the test looks for a character other than zeros,
  // points and commas.
  if (neg && num.find_first_not_of("0.,") != std::string::npos) out.insert(out.begin(), '-');
  return out;
}

// Zeros are added before the sign and the sign is not counted, so -5 with minDigits 3 gives
// "-005".
std::string IntegerText(uint64_t magnitude, bool neg, int minDigits) {
  std::string d = std::to_string(magnitude);
  if (minDigits > 0 && static_cast<int>(d.size()) < minDigits)
    d.insert(d.begin(), static_cast<size_t>(minDigits) - d.size(), '0');
  if (neg) d.insert(d.begin(), '-');
  return d;
}

std::string HexText(uint64_t v, int minDigits) {
  char buf[32];
  // A 64-bit value needs at most 16 hex digits, which fit the buffer. The letters are capitals for
  // "%x" and "%X" alike.
  int n = std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  std::string d(buf, n);
  if (minDigits > 0 && static_cast<int>(d.size()) < minDigits)
    d.insert(d.begin(), static_cast<size_t>(minDigits) - d.size(), '0');
  return d;
}

bool IsVariantAs(const TFormatArg& a, uint8_t form) { return a.Tag == vtVariant && (a.VariantForms & form); }

// Integers are not widened: an integer argument, or a variant with only the integer form, returns
// false and the caller reports a mismatch. Currency is held in ten-thousandths, so 12345 reads as
// 1.2345.
bool AsFloat(const TFormatArg& a, long double& v) {
  if (a.Tag == vtExtended || IsVariantAs(a, TFormatArg::vfFloat)) {
    v = a.F;
    return true;
  }
  if (a.Tag == vtCurrency) {
    v = static_cast<long double>(a.I) / 10000.0L;
    return true;
  }
  return false;
}

}  // namespace

std::string FloatToStr(long double v) { return GeneralText(v, 15); }

namespace {
// A variant fits the placeholders its value converts to.
void FillVariantArg(TFormatArg& a, const Variant* var, std::string* variantText) {
  // With no form set the variant fits no placeholder, so a missing one is reported when a
  // placeholder asks for it.
  if (!var) return;
  try {
    if (var->VarType() == varCurrency) {
      a.F = static_cast<long double>(var->CurrencyScaledValue()) / 10000.0L;
      a.VariantForms |= TFormatArg::vfFloat;
    } else if (var->IsOrdinal()) {
      a.I = var->AsInt64();
      a.VariantForms |= TFormatArg::vfInteger;
    } else if (var->IsFloat()) {
      a.F = var->AsDouble();
      a.VariantForms |= TFormatArg::vfFloat;
    }
    // The number forms and the text form are independent, so one variant can serve both "%d" and
    // "%s". A null variant gets no text form and "%s" refuses it.
    if (variantText && !var->IsNull()) {
      *variantText = var->AsString();
      a.S = *variantText;
      a.VariantForms |= TFormatArg::vfText;
    }
  } catch (...) {
    // An exception that is not passed on here ends the filling and leaves the forms set so far.
    // The failure then shows as a format mismatch, and only if a placeholder needs the form that
    // is absent.
    RethrowIfTaskTerminate();
  }
}
}  // namespace

TFormatArg ToFormatArg(const TVarRec& v, std::string* variantText) {
  // Strings are viewed and not copied, so the result is valid only as long as the text behind v.
  // The tag is kept as it came, because FormatArgs checks it before it reads a field.
  TFormatArg a;
  a.Tag = v.VType;
  VisitVarRec(v, overloaded{
                     [&](vr::VariantRef x) { FillVariantArg(a, x.Value, variantText); },
                     [&](vr::Integer x) { a.I = x.Value; },
                     [&](vr::Boolean x) { a.I = x.Value; },
                     [&](vr::Char x) { a.I = static_cast<unsigned char>(x.Value); },
                     [&](vr::WideChar x) { a.I = x.Value; },
                     [&](vr::Currency x) { a.I = x.Scaled; },
                     [&](vr::Int64 x) { a.I = x.Value; },
                     [&](vr::Extended x) { a.F = x.Value; },
                     [&](vr::ShortString x) { a.S = x.Value; },
                     [&](vr::PChar x) { a.S = x.Value; },
                     [&](vr::AnsiString x) { a.S = x.Value; },
                     [&](vr::PWideChar x) { a.W = x.Value; },
                     [&](vr::WideString x) { a.W = x.Value; },
                     // Pointers, objects, classes, interfaces and unknown tags: the payload word.
                     [&](auto) { a.P = reinterpret_cast<const void*>(v.VWord); },
                 });
  return a;
}

std::string Format(std::string_view fmt, TOpenArray args) {
  std::vector<TFormatArg> views;
  views.reserve(args.size());
  // Sized once and never grown: the views point into these strings, and moving them would leave
  // the views dangling.
  std::vector<std::string> texts(args.size());  // variants' text forms
  for (size_t i = 0; i < args.size(); ++i) views.push_back(ToFormatArg(args[i], &texts[i]));
  return FormatArgs(fmt, views);
}

std::string Format(std::string_view fmt, std::initializer_list<TConstArg> args) {
  // The records need a named home here, since TOpenArray only refers to them during the call.
  std::vector<TVarRec> v = VarRecViews(args);
  return Format(fmt, TOpenArray(v));
}

// With an empty list "%%" still works, but any placeholder that takes an argument throws.
std::string Format(std::string_view fmt) { return FormatArgs(fmt, TFormatArgs()); }

std::string FormatArgs(std::string_view fmt, TFormatArgs args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  size_t argIndex = 0;
  size_t i = 0;
  const size_t n = fmt.size();

  while (i < n) {
    char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    // Kept so that error messages can quote the placeholder from its percent sign up to where
    // parsing stopped.
    const size_t start = i;
    ++i;
    if (i < n && fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    auto placeholder = [&]() { return fmt.substr(start, (i < n ? i + 1 : n) - start); };
    auto nextArg = [&]() -> const TFormatArg& {
      if (argIndex >= args.size()) MissingArgument(placeholder());
      // Arguments asked for by "*" advance the same index, so "%*.*f" takes width, precision and
      // value in that order.
      return args[argIndex++];
    };
    // A number or "*" (taken from the argument list); -1 when absent.
    auto readNumber = [&]() -> long long {
      if (i < n && fmt[i] == '*') {
        ++i;
        const TFormatArg& a = nextArg();
        // Only the plain integer tag will do; a 64-bit integer or a variant is refused as a width,
        // precision or index.
        if (a.Tag != vtInteger) InvalidFormat(placeholder());
        return a.I;
      }
      if (i >= n || fmt[i] < '0' || fmt[i] > '9') return -1;
      long long v = 0;
      while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
        v = v * 10 + (fmt[i] - '0');
        // Checked after each digit, so v cannot overflow however long the number is.
        if (v > 1000000) InvalidFormat(placeholder());
        ++i;
      }
      return v;
    };

    bool left = false;
    long long width = -1;
    long long precision = -1;
    if (i < n && fmt[i] == '-') {
      left = true;
      ++i;
    }
    width = readNumber();
    if (i < n && fmt[i] == ':') {
      // What was read as the width turns out to be an index. A minus sign before it, or no number
      // at all, makes the placeholder invalid.
      if (left || width < 0) InvalidFormat(placeholder());
      // The index counts from 0 and moves the running position for good: "%1:s %s" takes the
      // second argument and then the third.
      argIndex = static_cast<size_t>(width);
      ++i;
      width = -1;
      if (i < n && fmt[i] == '-') {
        left = true;
        ++i;
      }
      width = readNumber();
    }
    if (i < n && fmt[i] == '.') {
      ++i;
      precision = readNumber();
      // A point with no number after it means precision 0, which differs from no point at all:
      // "%.f" of 2.7 gives "3", "%f" gives "2.70".
      if (precision < 0) precision = 0;
    }
    if (i >= n) InvalidFormat(fmt.substr(start));
    const char type = static_cast<char>(fmt[i] | 0x20);  // case-insensitive
    // From here on -1 means that no precision was given, and each type puts in its own default.
    const int prec = precision < 0 ? -1 : static_cast<int>(precision > 1000 ? 1000 : precision);
    std::string field;

    switch (type) {
      case 'd': {
        const TFormatArg& a = nextArg();
        if (a.Tag != vtInteger && a.Tag != vtInt64 && !IsVariantAs(a, TFormatArg::vfInteger))
          InvalidFormat(placeholder());
        bool neg = a.I < 0;
        // Negating in unsigned arithmetic also covers the smallest 64-bit value, whose magnitude
        // 9223372036854775808 has no signed form.
        uint64_t mag = neg ? 0 - static_cast<uint64_t>(a.I) : static_cast<uint64_t>(a.I);
        field = IntegerText(mag, neg, prec);
        break;
      }
      case 'u':
      case 'x': {
        // Unsigned forms: a 32-bit integer is taken as its unsigned value.
        const TFormatArg& a = nextArg();
        uint64_t v;
        // An Integer of -1 prints as FFFFFFFF under "%x", while an Int64 of -1 keeps all 64 bits
        // and prints sixteen F's.
        if (a.Tag == vtInteger) v = static_cast<uint32_t>(a.I);
        else if (a.Tag == vtInt64 || IsVariantAs(a, TFormatArg::vfInteger)) v = static_cast<uint64_t>(a.I);
        else InvalidFormat(placeholder());
        field = type == 'u' ? IntegerText(v, false, prec) : HexText(v, prec);
        break;
      }
      case 'e': case 'f': case 'g': case 'n': case 'm': {
        const TFormatArg& a = nextArg();
        long double v;
        if (!AsFloat(a, v)) InvalidFormat(placeholder());
        // For "%e" and "%g" the precision counts significant digits, for the other three the
        // digits after the separator.
        if (type == 'e') field = ExponentText(v, prec < 0 ? 15 : prec);
        else if (type == 'f') field = FixedText(v, prec < 0 ? 2 : prec, false);
        else if (type == 'g') field = GeneralText(v, prec < 0 ? 15 : prec);
        else if (type == 'n') field = FixedText(v, prec < 0 ? 2 : prec, true);
        else field = CurrencyText(v, prec < 0 ? FormatSettings().CurrencyDecimals : prec);
        break;
      }
      case 'p': {
        const TFormatArg& a = nextArg();
        if (a.Tag != vtPointer) InvalidFormat(placeholder());
        field = HexText(reinterpret_cast<uintptr_t>(a.P), 8);
        break;
      }
      case 's': {
        const TFormatArg& a = nextArg();
        switch (a.Tag) {
          case vtChar: field.assign(1, static_cast<char>(a.I)); break;
          case vtString: case vtPChar: case vtAnsiString: field.assign(a.S); break;
          case vtWideChar: field = WideToAnsi(std::u16string(1, static_cast<char16_t>(a.I))); break;
          case vtPWideChar: case vtWideString: field = WideToAnsi(std::u16string(a.W)); break;
          case vtVariant:
            if (!IsVariantAs(a, TFormatArg::vfText)) InvalidFormat(placeholder());
            field.assign(a.S);
            break;
          default: InvalidFormat(placeholder());
        }
        // For text the precision is a maximum length, counted in bytes after any conversion from
        // wide text: "%.3s" of "abcdef" gives "abc".
        if (prec >= 0 && field.size() > static_cast<size_t>(prec)) field.resize(static_cast<size_t>(prec));
        break;
      }
      default:
        InvalidFormat(placeholder());
    }
    ++i;
    // Width is a minimum and never cuts a field: 42 under "%5d" gets three spaces in front, under
    // "%-5d" three behind. An absent width (-1), zero or a negative one from "*" adds nothing.
    if (width > 0 && field.size() < static_cast<size_t>(width)) {
      size_t pad = static_cast<size_t>(width) - field.size();
      if (left) field.append(pad, ' ');
      else field.insert(0, pad, ' ');
    }
    out += field;
  }
  return out;
}

}  // namespace qv
