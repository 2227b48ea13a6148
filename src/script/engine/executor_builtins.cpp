// The script executor's built-in functions: the intrinsics the compiler
// resolves (Length, SetLength, Inc, Trunc, Format...), the language's
// standard routines (Copy, Pos, IntToStr...) and the texts to numbers they
// and variants convert with.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/format.h"
#include "script/engine/executor_impl.h"
#include "script/engine/numbers.h"

namespace qv::script {

// ---- Texts to numbers ----

int64_t TExecutor::TImpl::TextToInt(const std::string& s, bool raise, bool* ok) {
  // Accepted are leading spaces, one sign, an optional $ for hexadecimal and then digits up to the
  // very end; a trailing space makes the text invalid.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  bool hex = i < s.size() && s[i] == '$';
  if (hex) ++i;
  uint64_t v = 0;
  size_t digits = 0;
  bool good = i < s.size();
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && std::isxdigit(static_cast<unsigned char>(c))) d = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    else {
      good = false;
      break;
    }
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    // The test after each digit keeps v far below the 64-bit range however long the text is. The
    // decimal bound is one above the largest Integer so that "-2147483648" still passes.
    if (v > (hex ? 0xFFFFFFFFull : 2147483648ull)) {
      good = false;
      break;
    }
    ++digits;
  }
  if (digits == 0) good = false;
  // Without a minus sign the decimal bound is one lower: "2147483648" is refused here. Hexadecimal
  // text may use all 32 bits.
  if (good && !hex && !neg && v > 2147483647ull) good = false;
  // The outcome is reported before a possible Raise, and a caller that does not raise gets 0 and
  // must look at ok to tell it from a real zero.
  if (ok) *ok = good;
  if (!good) {
    if (raise) Raise("'" + s + "' is not a valid integer value");
    return 0;
  }
  int64_t r = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  // This brings hexadecimal values with the top bit set into the signed range: "$FFFFFFFF" is
  // 4294967295 in r and comes back as -1.
  return WrapTo(r, 32, true);
}

int64_t TExecutor::TImpl::TextToFixed(std::string s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  // The work is done on t, so that the error message can quote s as it was written, less the outer
  // spaces.
  std::string t = s;
  // A point is accepted beside the configured separator: with a comma set, "1,5" and "1.5" both
  // read as one and a half.
  if (X.DecimalSeparator != '.')
    for (char& c : t)
      if (c == X.DecimalSeparator) c = '.';
  // This is true for either sign, as both have to be removed; minus alone decides the result's
  // sign.
  bool neg = !t.empty() && (t[0] == '-' || t[0] == '+');
  bool minus = neg && t[0] == '-';
  if (neg) t.erase(0, 1);
  int64_t v;
  // A digit must follow the sign directly, so ".5" and "--1" are refused without asking
  // ParseFixed.
  bool ok = !t.empty() && std::isdigit(static_cast<unsigned char>(t[0]));
  if (ok && t.find_first_of(".eE") == std::string::npos) {
    bool intOk;
    int64_t whole = 0;
    for (char c : t) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || whole > INT64_MAX / kFixedOne / 10) {
        ok = false;
        break;
      }
      whole = whole * 10 + (c - '0');
    }
    intOk = ok;
    v = intOk ? whole * kFixedOne : 0;
  } else {
    ok = ok && ParseFixed(t, v);
  }
  // Raise leaves the method, so v is read below only when one of the two branches has set it.
  if (!ok) Raise("'" + s + "' is not a valid floating point value");
  return minus ? -v : v;
}

// ---- Intrinsics ----

void TExecutor::TImpl::Intrinsic(const TNode* n, TValue& out) {
  // Most cases evaluate their operand straight into out and then change it in place. Each case
  // returns, so the Raise after the switch is reached only for a Slot that matches none of them.
  switch (static_cast<TIntrinsic>(n->Slot)) {
    case TIntrinsic::LengthStr: {
      TValue tmp;
      out.I = static_cast<int64_t>(Ref(n->Kids[0], tmp).S.size());
      return;
    }
    case TIntrinsic::LengthArr:
    case TIntrinsic::HighArr: {
      TValue tmp;
      const TValue& a = Ref(n->Kids[0], tmp);
      // An array without storage is the empty array, so its Length is 0 and its High is -1.
      out.I = a.A ? static_cast<int64_t>(a.A->size()) : 0;
      if (static_cast<TIntrinsic>(n->Slot) == TIntrinsic::HighArr) out.I -= 1;
      return;
    }
    case TIntrinsic::SetLengthStr: {
      TValue len;
      // The length is evaluated before the target is looked up, so no script code runs between
      // Place and the write through its pointer.
      Eval(n->Kids[1], len);
      std::vector<std::shared_ptr<TValues>> keep;
      TValue* s = Place(n->Kids[0], &keep);
      if (!s) Raise("Invalid assignment");
      int64_t l = std::max<int64_t>(len.I, 0);
      // A length beyond the whole memory limit is charged before resize tries to allocate it. A
      // negative length has already become 0, and added characters are zero bytes.
      if (l > X.memory_.Limit) ChargeRunMemory(static_cast<size_t>(l));
      s->S.resize(static_cast<size_t>(l), '\0');
      return;
    }
    case TIntrinsic::SetLengthArr: {
      TValue len;
      Eval(n->Kids[1], len);
      std::vector<std::shared_ptr<TValues>> keep;
      TValue* a = Place(n->Kids[0], &keep);
      if (!a) Raise("Invalid assignment");
      int64_t l = std::max<int64_t>(len.I, 0);
      // Dividing the limit avoids overflow in l * sizeof(TValue), and charging one byte more than
      // the limit is enough to exceed it.
      if (l > X.memory_.Limit / static_cast<int64_t>(sizeof(TValue))) ChargeRunMemory(static_cast<size_t>(X.memory_.Limit) + 1);
      const TType* elem = n->Kids[0]->Type->Elem;
      if (l == 0) {
        a->A.reset();
        return;
      }
      // A new array: references to the old elements stay valid.
      auto fresh = std::allocate_shared<TValues>(TRunAlloc<TValues>(), static_cast<size_t>(l));
      // Going from 2 to 4 elements copies 0 and 1 and leaves 2 and 3 as InitValue made them; going
      // from 5 to 3 copies only the first three.
      size_t old = a->A ? a->A->size() : 0;
      for (size_t i = 0; i < size_t(l); ++i) {
        InitValue((*fresh)[i], elem);
        if (i < old) CopyValue((*fresh)[i], (*a->A)[i], elem);
      }
      a->A = std::move(fresh);
      return;
    }
    case TIntrinsic::Inc:
    case TIntrinsic::Dec: {
      TValue step, cur;
      // The step is evaluated before the variable is read, so a change the step expression makes
      // to the variable is included in the sum.
      Eval(n->Kids[1], step);
      Eval(n->Kids[0], cur);
      int64_t d = static_cast<TIntrinsic>(n->Slot) == TIntrinsic::Inc ? step.I : WrapNeg(step.I);
      const TType* t = n->Kids[0]->Type;
      // Dec adds the negated step. The sum is then fitted to the variable's type: a Char at 255
      // increased by 1 becomes 0.
      cur.I = WrapAdd(cur.I, d);
      if (t->Base == TBaseType::Integer) cur.I = WrapTo(cur.I, t->Bits, t->Signed);
      else if (t->Base == TBaseType::Char) cur.I &= 0xFF;
      Store(n->Kids[0], cur);
      return;
    }
    case TIntrinsic::TruncFixed: Eval(n->Kids[0], out); out.I = FixedTrunc(out.I); return;
    case TIntrinsic::RoundFixed: Eval(n->Kids[0], out); out.I = FixedRound(out.I); return;
    case TIntrinsic::TruncFloat:
    case TIntrinsic::RoundFloat: {
      Eval(n->Kids[0], out);
      // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
      double d = static_cast<TIntrinsic>(n->Slot) == TIntrinsic::TruncFloat ? std::trunc(out.F) : std::round(out.F);
      // Converting a double outside the Int64 range is undefined in C++, so it is refused first.
      // The test is written as a negated range so that NaN, for which both comparisons are false,
      // is refused too.
      if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) throw EScriptArithmetic(kArithmeticOverflow);
      out.I = static_cast<int64_t>(d);
      return;
    }
    case TIntrinsic::AbsInt: {
      Eval(n->Kids[0], out);
      // WrapNeg is used because the lowest Int64 has no positive counterpart. A type that states
      // no width is treated as 64 bits wide.
      if (out.I < 0) out.I = WrapTo(WrapNeg(out.I), n->Type->Bits ? n->Type->Bits : 64, n->Type->Signed);
      return;
    }
    case TIntrinsic::AbsFixed: Eval(n->Kids[0], out); if (out.I < 0) out.I = FixedNeg(out.I); return;
    case TIntrinsic::AbsFloat: Eval(n->Kids[0], out); out.F = std::fabs(out.F); return;
    case TIntrinsic::FixedToStr: Eval(n->Kids[0], out); out.SetText(FixedToStr(out.I, X.DecimalSeparator)); return;
    case TIntrinsic::FloatToStr: Eval(n->Kids[0], out); out.SetText(FloatText(out.F, X.DecimalSeparator)); return;
    case TIntrinsic::Succ:
    case TIntrinsic::Pred: {
      Eval(n->Kids[0], out);
      int64_t d = static_cast<TIntrinsic>(n->Slot) == TIntrinsic::Succ ? 1 : -1;
      const TType* t = n->Type;
      if (t->Base == TBaseType::Integer) {
        out.I = Cut(WrapAdd(out.I, d), t);
      } else if (t->Base == TBaseType::Char) {
        // A Char goes round at its ends: Succ of 255 is 0 and Pred of 0 is 255.
        out.I = (out.I + d) & 0xFF;
      } else {
        // An enumeration or Boolean has no value past its ends.
        const TType* r = t->Root();
        if ((d > 0 && out.I >= r->High) || (d < 0 && out.I <= r->Low)) Raise("Range check error");
        out.I += d;
      }
      return;
    }
    case TIntrinsic::Odd: Eval(n->Kids[0], out); out.I = out.I & 1; return;
    case TIntrinsic::IntFixed: Eval(n->Kids[0], out); out.I = FixedFromInt(FixedTrunc(out.I)); return;
    // The remainder keeps the sign of the value, so the fraction of -1.25 is -0.25; FracFloat
    // gives the same.
    case TIntrinsic::FracFixed: Eval(n->Kids[0], out); out.I = out.I % kFixedOne; return;
    case TIntrinsic::IntFloat: Eval(n->Kids[0], out); out.F = std::trunc(out.F); return;
    case TIntrinsic::FracFloat: Eval(n->Kids[0], out); out.F = out.F - std::trunc(out.F); return;
    case TIntrinsic::SqrtFixed: Eval(n->Kids[0], out); out.I = FixedSqrt(out.I); return;
    case TIntrinsic::SqrtFloat:
      Eval(n->Kids[0], out);
      // NaN is not below zero, so it passes this test and its root is NaN again.
      if (out.F < 0) throw EScriptArithmetic("Invalid floating point operation");
      out.F = std::sqrt(out.F);
      return;
    case TIntrinsic::Format: FormatCall(n, out); return;
  }
  Raise("Internal error (intrinsic)");
}

// ---- Format and the standard routines ----

// A fixed value shown with decimals ("%.2f", "%n", "%m") is rounded to them
// here, half away from zero, from its exact digits: through a binary
// float 1.005 would show as 1.00. Placeholders are walked as the
// formatter walks them (an index, "*" taking an argument); a misfit is
// left to the formatter to report.
void TExecutor::TImpl::RoundFixedArgs(std::string_view form, const TNode* n, const std::vector<TValue>& vals,
                    std::vector<TFormatArg>& args) {
  // This is the argument the next placeholder or "*" takes. It must move exactly as the
  // formatter's own count does, or the wrong argument would be rounded.
  size_t next = 0;
  auto number = [&](size_t& i, int64_t& v) {
    if (i < form.size() && form[i] == '*') {
      ++i;
      // A "*" with no argument left yields -1 but still counts as one taken.
      v = next < vals.size() ? vals[next].I : -1;
      ++next;
      return true;
    }
    if (i >= form.size() || !std::isdigit(static_cast<unsigned char>(form[i]))) return false;
    v = 0;
    while (i < form.size() && std::isdigit(static_cast<unsigned char>(form[i])) && v < 100000) v = v * 10 + (form[i++] - '0');
    return true;
  };
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] != '%') continue;
    if (++i < form.size() && form[i] == '%') continue;
    int64_t v = 0, prec = -1;
    // A leading number is an index only if a colon follows. In "%8.2f" the 8 is read, no colon is
    // found, and i returns here so that the 8 is read again as the width.
    size_t save = i;
    if (number(i, v) && i < form.size() && form[i] == ':') {
      next = static_cast<size_t>(std::max<int64_t>(v, 0));
      ++i;
    } else {
      if (i != save && form[save] == '*') --next;  // a width: taken again below
      i = save;
    }
    if (i < form.size() && form[i] == '-') ++i;
    number(i, v);
    if (i < form.size() && form[i] == '.') {
      ++i;
      // A point with no number after it asks for no decimals, while no point at all leaves prec at
      // -1 and so picks the default below.
      if (!number(i, prec)) prec = 0;
    }
    if (i >= form.size()) return;
    char type = static_cast<char>(std::tolower(static_cast<unsigned char>(form[i])));
    // The value is claimed only now, because any "*" in the width or precision takes its argument
    // before it.
    size_t at = next++;
    // Kid 0 is the format text, so value at belongs to kid at + 1. The declared type counts here,
    // so a Variant that holds a fixed value is not rounded.
    if (at >= vals.size() || n->Kids[at + 1]->Type->Base != TBaseType::Fixed) continue;
    if (type != 'f' && type != 'n' && type != 'm') continue;
    if (prec < 0) prec = type == 'm' ? qv::FormatSettings().CurrencyDecimals : 2;
    // With this many decimals asked for, there is no digit to round away.
    if (prec >= kFixedDecimals) continue;
    int64_t q = 1;
    for (int64_t k = prec; k < kFixedDecimals; ++k) q *= 10;
    // With six decimals, 1.005 is 1005000; for two decimals q is 10000, r is 100 and rem is 5000.
    // Twice rem reaches q, so r becomes 101 and the argument 101 / 100. A negative value has a
    // negative rem and moves down instead.
    int64_t x = vals[at].I, r = x / q, rem = x % q;
    if (rem != 0 && (rem < 0 ? -rem : rem) * 2 >= q) r += x < 0 ? -1 : 1;
    args[at] = TFormatArg(static_cast<long double>(r) / static_cast<long double>(kFixedOne / q));
  }
}

// Format over the values of the argument list, each by its own type,
// with the foundation's format settings; a placeholder that does not fit
// its value raises inside the script.
void TExecutor::TImpl::FormatCall(const TNode* n, TValue& out) {
  TValue form;
  Eval(n->Kids[0], form);
  size_t count = n->Kids.size() - 1;
  // Both vectors get their full size at once and vals outlives the formatting, because a string
  // argument is only a view into the text held in vals.
  std::vector<TValue> vals(count);
  std::vector<TFormatArg> args(count);
  for (size_t i = 0; i < count; ++i) {
    const TNode* k = n->Kids[i + 1];
    TValue& v = vals[i];
    Eval(k, v);
    TFormatArg& a = args[i];
    TBaseType base = k->Type->Base;
    // A Variant is formatted by the type it carries at the moment, and an empty one is passed on
    // as a bare vtVariant argument.
    if (base == TBaseType::Variant) {
      base = v.VType;
      if (base == TBaseType::None) {
        a = TFormatArg::Raw(vtVariant);
        continue;
      }
    }
    switch (base) {
      case TBaseType::Integer:
        // Up to 32 bits an Integer (what "*" takes), else an Int64.
        if (k->Type->Bits == 64 || (k->Type->Bits == 32 && !k->Type->Signed)) a = TFormatArg(v.I);
        else a = TFormatArg(static_cast<int32_t>(v.I));
        break;
      case TBaseType::Char: a = TFormatArg(static_cast<char>(v.I)); break;
      case TBaseType::Boolean: a = TFormatArg(v.I != 0); break;
      case TBaseType::String: a = TFormatArg(std::string_view(v.S.data(), v.S.size())); break;
      case TBaseType::Fixed: a = TFormatArg(static_cast<long double>(v.I) / kFixedOne); break;
      case TBaseType::Float: a = TFormatArg(static_cast<long double>(v.F)); break;
      default: a = TFormatArg::Object(v.P); break;
    }
  }
  // This comes after the loop because it replaces some of the arguments filled in there.
  RoundFixedArgs(std::string_view(form.S.data(), form.S.size()), n, vals, args);
  std::string text;
  try {
    text = FormatArgs(std::string_view(form.S.data(), form.S.size()), args);
  } catch (const std::exception& e) {
    Raise(e.what());
  }
  out.SetText(text);
}

// The language's standard routines (kStandardRoutines).
bool TExecutor::TImpl::Standard(const TNativeRoutine& r, TNativeCall& c) {
  // The standard routines have negative numbers counting down from -1, so -1 is index 0 and -3 is
  // index 2.
  int index = -1 - r.Id;
  auto str = [&](size_t i) -> const TStr& { return c.Args[i]->S; };
  switch (index) {
    case 0: {  // Copy
      const TStr& s = str(0);
      // A start below 1 is moved to 1 without shortening the count, and the count is cut at the
      // end of the text: Copy of "hello" from 4 for 10 takes 2 characters, "lo".
      int64_t from = std::max<int64_t>(c.Int(1), 1), count = c.Int(2);
      if (count <= 0 || from > static_cast<int64_t>(s.size())) c.Result.S.clear();
      else c.Result.S.assign(s, size_t(from - 1), size_t(std::min<int64_t>(count, int64_t(s.size()) - from + 1)));
      return true;
    }
    case 1: {  // Pos
      const TStr& sub = str(0);
      const TStr& s = str(1);
      // Positions count from 1 and 0 means not found: "l" in "hello" gives 3. An empty search text
      // counts as not found, where find alone would report a match at the start.
      size_t at = sub.empty() ? TStr::npos : s.find(sub);
      c.Result.I = at == TStr::npos ? 0 : static_cast<int64_t>(at) + 1;
      return true;
    }
    case 2: {  // Delete
      TStr& s = c.Args[0]->S;
      int64_t from = c.Int(1), count = c.Int(2);
      // Unlike Copy, a start outside the text changes nothing. The count is cut at the end, so
      // deleting 10 characters from 4 in "hello" leaves "hel".
      if (from >= 1 && from <= static_cast<int64_t>(s.size()) && count > 0)
        s.erase(size_t(from - 1), size_t(std::min<int64_t>(count, int64_t(s.size()) - from + 1)));
      return true;
    }
    case 3: {  // Insert
      TStr& s = c.Args[1]->S;
      // A position below 1 inserts at the front and one past the end appends.
      int64_t at = std::clamp<int64_t>(c.Int(2), 1, static_cast<int64_t>(s.size()) + 1);
      // The text is copied first because both arguments may be the same variable.
      TStr src = str(0);
      s.insert(size_t(at - 1), src);
      return true;
    }
    case 4: c.Result.SetText(std::to_string(c.Int(0))); return true;
    case 5: c.Result.I = TextToInt(c.Str(0), true); return true;
    case 6: {
      bool ok;
      int64_t v = TextToInt(c.Str(0), false, &ok);
      // Text that is no valid integer gives the second argument instead of an error.
      c.Result.I = ok ? v : c.Int(1);
      return true;
    }
    case 7:
    case 8: {
      // Each byte of the copy is mapped on its own; the casts are needed because std::toupper and
      // std::tolower are undefined for negative char values.
      c.Result.S = str(0);
      for (char& ch : c.Result.S)
        ch = static_cast<char>(index == 7 ? std::toupper(static_cast<unsigned char>(ch)) : std::tolower(static_cast<unsigned char>(ch)));
      return true;
    }
    case 9: {
      // Every byte up to the space is trimmed, control characters included. Compared as signed
      // char, bytes from 128 up would be negative and be trimmed as well, hence the casts. A text
      // of blanks alone leaves a equal to b and the result empty.
      const TStr& s = str(0);
      size_t a = 0, b = s.size();
      while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
      while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
      c.Result.S.assign(s, a, b - a);
      return true;
    }
    case 10: c.Result.I = TextToFixed(c.Str(0)); return true;
    // Raise does not return, so control does not run on into the trimming cases.
    case 11: Raise(c.Str(0));
    case 12:
    case 13: {  // TrimLeft, TrimRight
      const TStr& s = str(0);
      size_t a = 0, b = s.size();
      // Only one end moves, so the other keeps its blanks.
      if (index == 12)
        while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
      else
        while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
      c.Result.S.assign(s, a, b - a);
      return true;
    }
    default: return false;
  }
}

}  // namespace qv::script
