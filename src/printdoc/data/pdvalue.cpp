/*
 * Works on values tagged with a kind: Kind tells whether Text holds the content or how Number is
 * to be read, as an integer, a flag, millionths, milliseconds or the bits of a double. Setters
 * fill a value, the ValueTo readers convert it from its kind to the wanted one, and ApplyOperator
 * picks a common working kind for two operands, reads both in it and computes. Arithmetic overflow
 * raises EConvertError, whereas FormatValue turns failures into the error text. The stream
 * functions write a kind byte followed by a little-endian payload that depends on it.
 */
#include "printdoc/data/pdvalue.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/object/streams.h"
#include "base/object/sysutils.h"
#include "base/text/format.h"
#include "base/text/numeric.h"

namespace qv::printdoc {

namespace {

[[noreturn]] void Overflow(const char* text) { throw EConvertError(text); }

// The checked helpers raise instead of wrapping; they serve plain integers and scaled fixed-point
// numbers alike.
int64_t CheckedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) Overflow(kAddOverflowText);
  return r;
}
int64_t CheckedSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) Overflow(kAddOverflowText);
  return r;
}
int64_t CheckedMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) Overflow(kMulOverflowText);
  return r;
}

// round() of the platform: to nearest, a half to the even neighbour; a
// value outside 64 bits fails.
int64_t RoundToInt64(double v) {
  // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(v);
  // Written as a negated range so that NaN fails too. The upper bound is exclusive because 2^63
  // itself does not fit, and casting it would be undefined.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
    throw EConvertError("Invalid floating point operation");
  }
  return int64_t(r);
}

// Booleans and date-times are left out although they also live in Number, so ValuesEqual and
// FormatValue treat them apart.
bool IsNumberKind(TVarType k) { return k == vtInteger || k == vtFloat || k == vtFrac; }

}  // namespace

// ---------------------------------------------------------------------------
// Setters

void VarType::SetInteger(int64_t v) {
  // Setters of number kinds clear Text and SetText zeroes Number, so no content of an earlier kind
  // is left behind.
  Kind = vtInteger;
  Number = v;
  Text.clear();
}

void VarType::SetText(std::string v) {
  Kind = vtString;
  Number = 0;
  Text = std::move(v);
}

void VarType::SetBoolean(bool v) {
  Kind = vtBoolean;
  Number = v ? 1 : 0;
  Text.clear();
}

// Takes an already scaled number: 1.5 is passed as 1500000.
void VarType::SetFrac(int64_t v) {
  Kind = vtFrac;
  Number = v;
  Text.clear();
}

void VarType::SetDateTimeMs(int64_t ms) {
  Kind = vtDateTime;
  Number = ms;
  Text.clear();
}

// Rounds to the nearest millisecond, so half a day is stored as 43200000.
void VarType::SetDateTime(double dateTime) { SetDateTimeMs(RoundToInt64(dateTime * double(kMsPerDay))); }

// The result is of fixed-point kind, rounded to six decimals; SetDouble is the one that keeps a
// double as it is.
void VarType::SetFloat(double v) { SetFrac(RoundToInt64(v * double(kFracScale))); }

void VarType::SetDouble(double v) {
  Kind = vtFloat;
  // The bits of the double are copied, not converted, so Number means nothing as an integer for
  // this kind and must be read through Double.
  std::memcpy(&Number, &v, sizeof v);
  Text.clear();
}

double VarType::Double() const {
  double d;
  std::memcpy(&d, &Number, sizeof d);
  return d;
}

void VarType::SetFromTextAs(std::string_view text, TVarType kind) {
  switch (kind) {
    // A missing kind gives the integer 0, not an empty value.
    case vtNone: SetInteger(0); return;
    case vtString: SetText(std::string(text)); return;
    case vtInteger: {
      int64_t v;
      // Zero and unreadable text go on to SetFromText, which picks the kind itself: "1.5" becomes
      // fixed point, "abc" a string and "0" still the integer 0.
      if (TryStrToInt64(text, v) && v != 0) SetInteger(v);
      else SetFromText(text);
      return;
    }
    case vtFloat: SetFloat(StrToFloatOrZero(text)); return;
    case vtBoolean:
      // Beside the two words, in any letter case, the text is true unless it is exactly "0".
      if (SameText(text, "TRUE")) SetBoolean(true);
      else if (SameText(text, "FALSE")) SetBoolean(false);
      else SetBoolean(text != "0");
      return;
    case vtFrac: SetFrac(StrToFrac(text)); return;
    case vtDateTime: {
      if (text.size() == 8) {
        // yyyymmdd
        if (text.find_first_not_of("0123456789") != std::string_view::npos) {
          throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
        }
        // The digits were checked above, so the conversion cannot fail; EncodePDDate still rejects
        // a date such as 20230229.
        auto num = [&](size_t at, size_t n) { return int(StrToInt64(text.substr(at, n))); };
        SetDateTime(EncodePDDate(num(0, 4), num(4, 2), num(6, 2)));
      } else {
        SetDateTime(StrToPDDateTime(text));
      }
      return;
    }
    default: SetText(kErrorText); return;
  }
}

void VarType::SetFromText(std::string_view text) {
  if (text.empty()) {
    Clear();
    return;
  }
  const char sep = PDLocale().DecimalSeparator;
  // One pass decides the kind by shape: signs before the first digit, digits, and at most one
  // point. Anything else makes it a word or a string.
  bool digit = false, point = false, numeric = true;
  for (char c : text) {
    if (c == '+' || c == '-') {
      if (digit) {
        numeric = false;
        break;
      }
    } else if (c == '.' || c == sep) {
      // A second point means the text is no number, so "1.2.2020" stays a string.
      if (point) {
        numeric = false;
        break;
      }
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      numeric = false;
      break;
    }
  }
  if (!numeric) {
    std::string lower = LowerCase(text);
    // The words match in any letter case, while other text is stored with its case kept.
    if (lower == "vnull") Clear();
    else if (lower == "false") SetBoolean(false);
    else if (lower == "true") SetBoolean(true);
    else SetText(std::string(text));
    return;
  }
  // The point decides the kind, not the value: "2.0" becomes fixed point and "2" an integer. A
  // number beyond 64 bits raises.
  if (point) SetFrac(StrToFrac(text));
  else SetInteger(StrToInt64(text));
}

// One shared constant, so a reference to it stays valid until the program ends.
const VarType& EmptyValue() {
  static const VarType v;
  return v;
}

const VarType& IntegerZero() {
  static const VarType v = VarType::Integer(0);
  return v;
}

// Float and fixed point share the name "double", so the kind cannot be recovered from the name.
const char* VarTypeDeclName(TVarType kind) {
  switch (kind) {
    case vtString: return "string";
    case vtInteger: return "int64";
    case vtFloat: return "double";
    case vtBoolean: return "boolean";
    case vtFrac: return "double";
    case vtDateTime: return "TDateTime";
    case vtLongString: return "**LongString";
    default: return "";
  }
}

const char* OperatorName(int op) {
  // The position in the table is the operator code, so the order must follow the codes; index 0 is
  // a filler.
  static const char* const names[] = {"",   "+",  "-",  "*",   "/",    ">",     "<",   "=",
                                      "<>", ">=", "<=", "int", "frac", "round", "abs", "not"};
  return op >= 1 && op <= 15 ? names[op] : "";
}

// ---------------------------------------------------------------------------
// Readers

std::string ValueToText(const VarType& v) {
  switch (v.Kind) {
    case vtNone: return std::string();
    case vtString: return v.Text;
    case vtInteger: return std::to_string(v.Number);
    case vtFloat: return FloatToStrG15(v.Double());
    case vtBoolean: return v.Number ? "True" : "False";
    // Two to four decimals are shown: 1.5 gives "1.50" and 1.23456 gives "1.2346". The remaining
    // digits are lost in the text.
    case vtFrac: return FormatFrac("0.00##", v.Number);
    case vtDateTime: return PDDateTimeToStr(double(v.Number) / double(kMsPerDay));
    default: return kErrorText;
  }
}

int64_t ValueToInt64(const VarType& v) {
  switch (v.Kind) {
    // Empty text counts 0, but text that is no integer raises, "1.5" included.
    case vtString: return v.Text.empty() ? 0 : StrToInt64(v.Text);
    case vtInteger:
    case vtBoolean: return v.Number;
    // A float is rounded while fixed point below is cut toward zero: 1.9 gives 2 as a float and 1
    // as fixed point.
    case vtFloat: return RoundToInt64(v.Double());
    case vtFrac: return v.Number / kFracScale;
    case vtDateTime: return v.Number / kMsPerDay;
    default: return 0;
  }
}

double ValueToFloat(const VarType& v) {
  switch (v.Kind) {
    // Unreadable text counts 0 here, where ValueToInt64 raises.
    case vtString: return StrToFloatOrZero(v.Text);
    case vtInteger: return double(v.Number);
    case vtFloat: return v.Double();
    case vtBoolean: return v.Number ? 1.0 : 0.0;
    case vtFrac: return double(v.Number) / double(kFracScale);
    case vtDateTime: return double(v.Number) / double(kMsPerDay);
    default: return 0;
  }
}

bool ValueToBoolean(const VarType& v) {
  switch (v.Kind) {
    case vtString:
      if (SameText(v.Text, "TRUE")) return true;
      if (SameText(v.Text, "FALSE")) return false;
      return !v.Text.empty() && v.Text != "0";
    case vtFloat: return v.Double() != 0;
    case vtInteger:
    case vtBoolean:
    case vtFrac:
    case vtDateTime: return v.Number != 0;
    default: return false;
  }
}

// Failures are swallowed into 0, unlike in ValueToInt64: unreadable dates aside, an integer such
// as 10000000000000 no longer fits once scaled and gives 0.
int64_t ValueToFrac(const VarType& v) {
  try {
    switch (v.Kind) {
      case vtString: return v.Text.empty() ? 0 : StrToFrac(v.Text);
      case vtInteger: return CheckedMul(v.Number, kFracScale);
      case vtFloat: return RoundToInt64(v.Double() * double(kFracScale));
      case vtBoolean: return v.Number ? kFracScale : 0;
      case vtFrac: return v.Number;
      case vtDateTime: return RoundToInt64(double(v.Number) / double(kMsPerDay) * double(kFracScale));
      default: return 0;
    }
  } catch (const EConvertError&) {
    return 0;
  }
}

// Milliseconds of a text, a fixed-point day count or a date-time; the other kinds give 0. Text
// that is no date raises, and so does empty text.
int64_t ValueToDateTimeMs(const VarType& v) {
  switch (v.Kind) {
    case vtString: return RoundToInt64(StrToPDDateTime(v.Text) * double(kMsPerDay));
    case vtFrac: return RoundToInt64(double(v.Number) / double(kFracScale) * double(kMsPerDay));
    case vtDateTime: return v.Number;
    default: return 0;
  }
}

double ValueToDateTime(const VarType& v) { return double(ValueToDateTimeMs(v)) / double(kMsPerDay); }

// ---------------------------------------------------------------------------
// Formatting and comparison

namespace {

// Maps names, in any letter case, to the current locale's patterns; other text is taken as a
// format itself. "DateTime" maps to nothing, which selects the default form in FormatValue.
std::string MapFormatName(std::string_view name) {
  const TPDLocale& loc = PDLocale();
  if (SameText(name, "Date") || SameText(name, "ShortDate")) return loc.ShortDateFormat;
  if (SameText(name, "Time") || SameText(name, "ShortTime")) return loc.ShortTimeFormat;
  if (SameText(name, "LongDate")) return loc.LongDateFormat;
  if (SameText(name, "LongTime")) return loc.LongTimeFormat;
  if (SameText(name, "DateTime")) return std::string();
  // The second section has no minus, so -1.5 prints as "1.50".
  if (SameText(name, "Unsigned")) return "0.00;0.00";
  return std::string(name);
}

// Tells digit formats such as "0.00" from those meant for Format, such as "%d", whose letter fails
// the test.
bool IsNumericFormat(std::string_view f) {
  for (char c : f) {
    if (!(c == ' ' || c == '%' || c == ',' || c == '.' || c == ';' || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

std::string FormatValue(const VarType& v, std::string_view formatName) {
  try {
    std::string f = MapFormatName(formatName);
    // Must come before the switch: an empty format would give fixed point its general form, "1.5",
    // instead of the "1.50" of ValueToText.
    if (IsNumberKind(v.Kind) && f.empty()) return ValueToText(v);
    switch (v.Kind) {
      case vtInteger:
        if (IsNumericFormat(f)) return FormatFrac(f, CheckedMul(v.Number, kFracScale));
        return Format(f, {v.Number});
      case vtFloat: return FormatFloatChecked(f, v.Double());
      case vtFrac: return FormatFrac(f, v.Number);
      case vtDateTime: {
        // A date-time of 0 stands for no date and shows nothing, whatever the format.
        if (v.Number == 0) return std::string();
        double day = double(v.Number) / double(kMsPerDay);
        if (!f.empty()) return FormatPDDateTime(f, day);
        return v.Number % kMsPerDay > 0 ? PDDateTimeToStr(day) : PDDateToStr(day);
      }
      default:
        if (!f.empty()) return Format(f, {ValueToText(v)});
        return ValueToText(v);
    }
  } catch (const Exception&) {
    return kErrorText;
  } catch (const std::exception&) {
    return kErrorText;
  }
}

bool ValuesEqual(const VarType& a, const VarType& b) {
  // One date-time operand makes both compare as milliseconds, so text beside it must be a readable
  // date or the call raises.
  if (a.Kind == vtDateTime || b.Kind == vtDateTime) return ValueToDateTimeMs(a) == ValueToDateTimeMs(b);
  if (!IsNumberKind(a.Kind) || !IsNumberKind(b.Kind)) {
    std::string ta = ValueToText(a), tb = ValueToText(b);
    // The two start values differ so that two unreadable texts do not pass as equal; a failed
    // TryStrToInt64 leaves them as they are. Readable ones compare by value, so "007" equals 7.
    int64_t ia = -12312334, ib = -12312335;
    TryStrToInt64(ta, ia);
    TryStrToInt64(tb, ib);
    if (ia == ib) return true;
    // Two strings compare without letter case, but a string against another kind must match its
    // text exactly.
    if (a.Kind == vtString && b.Kind == vtString) return SameText(ta, tb);
    return ta == tb;
  }
  // Numbers compare at six decimals, so the integer 1 equals 1.0 and smaller differences vanish.
  return ValueToFrac(a) == ValueToFrac(b);
}

void ApplyOperator(const VarType& a, const VarType& b, int op, VarType& result) {
  enum { wText, wFrac, wDate, wInt, wBool } work;
  // The first match wins: text, then float or fixed point, then date, then integer. Two booleans,
  // two empty values or one of each work as booleans.
  auto kindOf = [](const VarType& x, const VarType& y) {
    if (x.Kind == vtString || y.Kind == vtString) return wText;
    if (x.Kind == vtFloat || x.Kind == vtFrac || y.Kind == vtFloat || y.Kind == vtFrac) return wFrac;
    if (x.Kind == vtDateTime || y.Kind == vtDateTime) return wDate;
    if (x.Kind == vtInteger || y.Kind == vtInteger) return wInt;
    return wBool;
  };
  // Operators with one operand do not read the value of b, but its kind still counts in work for
  // frac, round and not.
  work = kindOf(a, b);
  // The outcome is built apart and moved at the end, so result may be the same object as a or b,
  // and it is unchanged if a step raises. Combinations that no case handles leave it empty.
  VarType r;
  switch (op) {
    case opAdd:
      switch (work) {
        // An operand that is not a string adds nothing, so "a" plus 5 gives "a".
        case wText: r.SetText((a.Kind == vtString ? a.Text : std::string()) + (b.Kind == vtString ? b.Text : "")); break;
        case wInt: r.SetInteger(CheckedAdd(ValueToInt64(a), ValueToInt64(b))); break;
        case wFrac: r.SetFrac(CheckedAdd(ValueToFrac(a), ValueToFrac(b))); break;
        case wDate: r.SetDateTime(ValueToDateTime(a) + ValueToDateTime(b)); break;
        case wBool: r.SetBoolean(ValueToBoolean(a) || ValueToBoolean(b)); break;
      }
      break;
    case opSub:
      if (work == wInt) r.SetInteger(CheckedSub(ValueToInt64(a), ValueToInt64(b)));
      else if (work == wFrac) r.SetFrac(CheckedSub(ValueToFrac(a), ValueToFrac(b)));
      else if (work == wDate) r.SetDateTime(ValueToDateTime(a) - ValueToDateTime(b));
      break;
    case opMul:
      if (work == wInt) {
        r.SetInteger(CheckedMul(ValueToInt64(a), ValueToInt64(b)));
      } else if (work == wFrac) {
        int64_t x = ValueToFrac(a), y = ValueToFrac(b);
        // Splitting x keeps the products smaller than one full product: 1.5 x 2.5 is 1 x 2500000
        // plus 500000 x 2500000 / 1000000, giving 3750000. Further decimals are cut.
        r.SetFrac(CheckedAdd(CheckedMul(x / kFracScale, y), CheckedMul(x % kFracScale, y) / kFracScale));
      } else if (work == wDate) {
        r.SetDateTime(ValueToDateTime(a) * ValueToDateTime(b));
      } else if (work == wBool) {
        r.SetBoolean(ValueToBoolean(a) && ValueToBoolean(b));
      }
      break;
    case opDiv:
      if (work == wFrac) {
        int64_t x = ValueToFrac(a), y = ValueToFrac(b);
        if (y > -100 && y < 100) break;  // below 0.0001: no quotient
        // The scaled dividend needs 128 bits; 1 / 3 gives 333333. The quotient is checked before
        // it is narrowed.
        __int128 q = __int128(x) * kFracScale / y;
        if (q > std::numeric_limits<int64_t>::max() || q < std::numeric_limits<int64_t>::min()) {
          Overflow(kDivOverflowText);
        }
        r.SetFrac(int64_t(q));
      }
      break;
    case opGreater:
    case opLess: {
      int c = 0;
      // With a string on either side both are compared as texts, so "10" sorts before the integer
      // 9.
      if (work == wText) c = AnsiCompareText(ValueToText(a), ValueToText(b));
      else if (work == wInt) c = ValueToInt64(a) < ValueToInt64(b) ? -1 : ValueToInt64(a) > ValueToInt64(b);
      else if (work == wFrac) c = ValueToFrac(a) < ValueToFrac(b) ? -1 : ValueToFrac(a) > ValueToFrac(b);
      else if (work == wDate) c = ValueToDateTime(a) < ValueToDateTime(b) ? -1 : ValueToDateTime(a) > ValueToDateTime(b);
      else break;
      r.SetBoolean(op == opGreater ? c > 0 : c < 0);
      break;
    }
    case opEqual: r.SetBoolean(ValuesEqual(a, b)); break;
    case opNotEqual: r.SetBoolean(!ValuesEqual(a, b)); break;
    case opGreaterEq:
    case opLessEq: {
      VarType c;
      // Computed as the negation of the opposite comparison; the inner call uses opLess or
      // opGreater, so it does not recurse further.
      ApplyOperator(a, b, op == opGreaterEq ? opLess : opGreater, c);
      r.SetBoolean(!ValueToBoolean(c));
      break;
    }
    case opInt: r.SetInteger(ValueToInt64(a)); break;
    case opFrac:
      // The remainder keeps the sign of the number: -1.25 gives -0.25.
      if (work == wFrac) r.SetFrac(ValueToFrac(a) % kFracScale);
      break;
    case opRound:
      if (work == wFrac) {
        // floor((a + 0.5) / 1) x 1: halves up, so 2.5 gives 3 and -2.5 gives -2.
        int64_t x = CheckedAdd(ValueToFrac(a), kFracScale / 2);
        int64_t q = x / kFracScale;
        // Division cuts toward zero, so a negative remainder needs one step down: -2.7 becomes
        // -2.2 after adding a half, is cut to -2 and corrected to -3.
        if (x % kFracScale < 0) --q;
        r.SetFrac(CheckedMul(q, kFracScale));
      }
      break;
    case opAbs: {
      // The absolute value, in the kind the integer zero and a work in.
      switch (kindOf(IntegerZero(), a)) {
        case wInt: {
          int64_t x = ValueToInt64(a);
          // Subtracting with a check raises for the most negative value, which has no positive
          // counterpart.
          r.SetInteger(x < 0 ? CheckedSub(0, x) : x);
          break;
        }
        case wFrac: {
          int64_t x = ValueToFrac(a);
          r.SetFrac(x < 0 ? CheckedSub(0, x) : x);
          break;
        }
        case wDate: r.SetDateTime(std::fabs(ValueToDateTime(a))); break;
        default: break;
      }
      break;
    }
    case opNot:
      // Numbers are complemented bit by bit, so not 0 gives -1; booleans are negated logically.
      if (work == wInt) r.SetInteger(~ValueToInt64(a));
      else if (work == wFrac) r.SetFrac(~ValueToFrac(a));
      else if (work == wBool) r.SetBoolean(!ValueToBoolean(a));
      break;
    default: break;
  }
  result = std::move(r);
}

// ---------------------------------------------------------------------------
// Stream form

namespace {

[[noreturn]] void StreamReadError() { throw EReadError("Stream read error"); }

// Builds the number from bytes, highest first, so the result does not depend on the machine's byte
// order.
uint64_t LoadLE(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void PutLE(std::string& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}

}  // namespace

// Decodes one value and leaves p just behind it, ready for the next. If the data ends early it
// raises, with p and v possibly already changed.
void ReadValue(const uint8_t*& p, const uint8_t* end, VarType& v) {
  if (p >= end) StreamReadError();
  uint8_t kind = *p++;
  v.Number = 0;
  v.Text.clear();
  // Must be called before the bytes are touched; p never passes end, so the difference cannot be
  // negative.
  auto need = [&](size_t n) {
    if (size_t(end - p) < n) StreamReadError();
  };
  switch (kind) {
    case vtNone: break;
    case vtString: {
      need(1);
      size_t n = *p++;
      need(n);
      v.Text.assign(reinterpret_cast<const char*>(p), n);
      p += n;
      break;
    }
    case vtInteger:
      need(4);
      // The cast through int32_t extends the sign: the bytes FF FF FF FF give -1.
      v.Number = int32_t(uint32_t(LoadLE(p, 4)));
      p += 4;
      break;
    case vtFloat:
    case vtFrac:
    case vtDateTime:
      need(8);
      v.Number = int64_t(LoadLE(p, 8));
      p += 8;
      break;
    case vtBoolean:
      need(1);
      v.Number = *p++ != 0;
      break;
    case vtLongString: {
      need(4);
      size_t n = size_t(LoadLE(p, 4));
      p += 4;
      need(n);
      v.Text.assign(reinterpret_cast<const char*>(p), n);
      p += n;
      // The long form exists for its four-byte length; in memory the value becomes an ordinary
      // string.
      kind = vtString;
      break;
    }
    default: break;  // kind kept, no payload
  }
  v.Kind = TVarType(kind);
}

void ReadValue(TStream& stream, VarType& v) {
  // Room for the kind byte and the longest fixed part, eight bytes.
  uint8_t head[9];
  stream.ReadBuffer(head, 1);
  size_t fixed = 0;
  switch (head[0]) {
    case vtString:
    case vtBoolean: fixed = 1; break;
    case vtInteger:
    case vtLongString: fixed = 4; break;
    case vtFloat:
    case vtFrac:
    case vtDateTime: fixed = 8; break;
    default: break;
  }
  if (fixed) stream.ReadBuffer(head + 1, int32_t(fixed));
  std::string buf(reinterpret_cast<const char*>(head), 1 + fixed);
  // Only the length is worked out here. The bytes are gathered in one buffer and decoded by the
  // overload above, so the two forms must agree on the size of each kind's fixed part.
  size_t textLen = head[0] == vtString ? head[1] : head[0] == vtLongString ? size_t(LoadLE(head + 1, 4)) : 0;
  if (textLen) {
    // Checked before the buffer grows, so a damaged length cannot demand up to 4 GB.
    if (int64_t(textLen) > stream.Size() - stream.Position()) StreamReadError();
    size_t at = buf.size();
    buf.resize(at + textLen);
    stream.ReadBuffer(buf.data() + at, int32_t(textLen));
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(buf.data());
  ReadValue(p, p + buf.size(), v);
}

void AppendValue(std::string& out, const VarType& v) {
  uint8_t kind = uint8_t(v.Kind);
  // The short form has one length byte, so text above 255 bytes takes the long form.
  if (kind == vtString && v.Text.size() > 255) kind = vtLongString;
  if (kind == vtInteger && (v.Number < -2147483647 || v.Number > 2147483647)) kind = vtFrac;
  out.push_back(char(kind));
  switch (kind) {
    case vtString:
      out.push_back(char(uint8_t(v.Text.size())));
      out += v.Text;
      break;
    case vtInteger: PutLE(out, uint64_t(v.Number), 4); break;
    case vtFloat:
    case vtFrac:
    case vtDateTime: PutLE(out, uint64_t(v.Number), 8); break;
    case vtBoolean: out.push_back(char(uint8_t(v.Number))); break;
    case vtLongString:
      PutLE(out, v.Text.size(), 4);
      out += v.Text;
      break;
    default: break;
  }
}

void WriteValue(TStream& stream, const VarType& v) {
  std::string out;
  AppendValue(out, v);
  // The value is assembled first and handed to the stream in a single write.
  stream.WriteBuffer(out.data(), int32_t(out.size()));
}

}  // namespace qv::printdoc
