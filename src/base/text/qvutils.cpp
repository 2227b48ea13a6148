/*
 * Provides shared helpers for text, lists, numbers, dates and money, plus a growable list of
 * pointer pairs. Money is an integer with 2 decimals, quantities have 3, percents 2 and
 * coefficients 4; the calculations wrap them in a TNumber, whose scale and rule decide the
 * rounding. The ratios by quantity, money and coefficient end in ValueByRatio, which first keeps
 * extra decimals and falls back to a rounded ratio on overflow. TConformList keeps items_ as long
 * as capacity_, while count_ tells how many leading pairs are in use.
 */
#include "base/text/qvutils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "base/object/assertion.h"
#include "base/text/format.h"
#include "base/text/makeguid.h"

namespace qv {

namespace {

// The cast comes first because toupper is undefined for negative values, which a plain char above
// 127 can have.
char Up(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Compares byte by byte through Up, so a character of several bytes is not folded as a whole. Like
// Find, it never finds an empty pattern, which keeps RemoveSubstrings moving forward.
size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0) {
  if (what.empty() || text.size() < what.size()) return std::string_view::npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && Up(text[i + k]) == Up(what[k])) ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

// Delphi-like Pos: an empty pattern is never found.
size_t Find(std::string_view text, std::string_view what, size_t from = 0) {
  if (what.empty()) return std::string_view::npos;
  return text.find(what, from);
}

// The scale must lie in 0..255, since it is narrowed to a byte. In Multiply and Divide only the
// left number's rule counts, so right-hand operands can keep the default.
TNumber ScaledNumber(int64_t value, int scale, TRoundRule rule = rrMath) {
  TNumber n;
  n.Value = value;
  n.Scale = static_cast<uint8_t>(scale);
  n.Rule = rule;
  return n;
}

// Exact check, unlike MulOverflows, which may also refuse a product that would just fit.
int64_t CheckedMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw eNumericException(kMulOverflowText);
  return r;
}

struct NamedColor {
  const char* Name;
  uint32_t Color;  // blue-green-red
};

const NamedColor kWebColors[140] = {
    {"AliceBlue", 0xFFF8F0},
    {"AntiqueWhite", 0xD7EBFA},
    {"Aqua", 0xFFFF00},
    {"Aquamarine", 0xD4FF7F},
    {"Azure", 0xFFFFF0},
    {"Beige", 0xDCF5F5},
    {"Bisque", 0xC4E4FF},
    {"Black", 0x000000},
    {"BlanchedAlmond", 0xCDEBFF},
    {"Blue", 0xFF0000},
    {"BlueViolet", 0xE22B8A},
    {"Brown", 0x2A2AA5},
    {"BurlyWood", 0x87B8DE},
    {"CadetBlue", 0xA09E5F},
    {"Chartreuse", 0x00FF7F},
    {"Chocolate", 0x1E69D2},
    {"Coral", 0x507FFF},
    {"CornflowerBlue", 0xED9564},
    {"Cornsilk", 0xDCF8FF},
    {"Crimson", 0x3C14DC},
    {"Cyan", 0xFFFF00},
    {"DarkBlue", 0x8B0000},
    {"DarkCyan", 0x8B8B00},
    {"DarkGoldenRod", 0x0B86B8},
    {"DarkGray", 0xA9A9A9},
    {"DarkGreen", 0x006400},
    {"DarkKhaki", 0x6BB7BD},
    {"DarkMagenta", 0x8B008B},
    {"DarkOliveGreen", 0x2F6B55},
    {"DarkOrange", 0x008CFF},
    {"DarkOrchid", 0xCC3299},
    {"DarkRed", 0x00008B},
    {"DarkSalmon", 0x7A96E9},
    {"DarkSeaGreen", 0x8FBC8F},
    {"DarkSlateBlue", 0x8B3D48},
    {"DarkSlateGray", 0x4F4F2F},
    {"DarkTurquoise", 0xD1CE00},
    {"DarkViolet", 0xD30094},
    {"DeepPink", 0x9314FF},
    {"DeepSkyBlue", 0xFFBF00},
    {"DimGray", 0x696969},
    {"DodgerBlue", 0xFF901E},
    {"FireBrick", 0x2222B2},
    {"FloralWhite", 0xF0FAFF},
    {"ForestGreen", 0x228B22},
    {"Fuchsia", 0xFF00FF},
    {"Gainsboro", 0xDCDCDC},
    {"GhostWhite", 0xFFF8F8},
    {"Gold", 0x00D7FF},
    {"GoldenRod", 0x20A5DA},
    {"Gray", 0x808080},
    {"Green", 0x008000},
    {"GreenYellow", 0x2FFFAD},
    {"HoneyDew", 0xF0FFF0},
    {"HotPink", 0xB469FF},
    {"IndianRed", 0x5C5CCD},
    {"Indigo", 0x82004B},
    {"Ivory", 0xF0FFFF},
    {"Khaki", 0x8CE6F0},
    {"Lavender", 0xFAE6E6},
    {"LavenderBlush", 0xF5F0FF},
    {"LawnGreen", 0x00FC7C},
    {"LemonChiffon", 0xCDFAFF},
    {"LightBlue", 0xE6D8AD},
    {"LightCoral", 0x8080F0},
    {"LightCyan", 0xFFFFE0},
    {"LightGoldenRodYellow", 0xD2FAFA},
    {"LightGray", 0xD3D3D3},
    {"LightGreen", 0x90EE90},
    {"LightPink", 0xC1B6FF},
    {"LightSalmon", 0x7AA0FF},
    {"LightSeaGreen", 0xAAB220},
    {"LightSkyBlue", 0xFACE87},
    {"LightSlateGray", 0x998877},
    {"LightSteelBlue", 0xDEC4B0},
    {"LightYellow", 0xE0FFFF},
    {"Lime", 0x00FF00},
    {"LimeGreen", 0x32CD32},
    {"Linen", 0xE6F0FA},
    {"Magenta", 0xFF00FF},
    {"Maroon", 0x000080},
    {"MediumAquaMarine", 0xAACD66},
    {"MediumBlue", 0xCD0000},
    {"MediumOrchid", 0xD355BA},
    {"MediumPurple", 0xDB7093},
    {"MediumSeaGreen", 0x71B33C},
    {"MediumSlateBlue", 0xEE687B},
    {"MediumSpringGreen", 0x9AFA00},
    {"MediumTurquoise", 0xCCD148},
    {"MediumVioletRed", 0x8515C7},
    {"MidnightBlue", 0x701919},
    {"MintCream", 0xFAFFF5},
    {"MistyRose", 0xE1E4FF},
    {"Moccasin", 0xB5E4FF},
    {"NavajoWhite", 0xADDEFF},
    {"Navy", 0x800000},
    {"OldLace", 0xE6F5FD},
    {"Olive", 0x008080},
    {"OliveDrab", 0x238E6B},
    {"Orange", 0x00A5FF},
    {"OrangeRed", 0x0045FF},
    {"Orchid", 0xD670DA},
    {"PaleGoldenRod", 0xAAE8EE},
    {"PaleGreen", 0x98FB98},
    {"PaleTurquoise", 0xEEEEAF},
    {"PaleVioletRed", 0x9370DB},
    {"PapayaWhip", 0xD5EFFF},
    {"PeachPuff", 0xB9DAFF},
    {"Peru", 0x3F85CD},
    {"Pink", 0xCBC0FF},
    {"Plum", 0xDDA0DD},
    {"PowderBlue", 0xE6E0B0},
    {"Purple", 0x800080},
    {"Red", 0x0000FF},
    {"RosyBrown", 0x8F8FBC},
    {"RoyalBlue", 0xE16941},
    {"SaddleBrown", 0x13458B},
    {"Salmon", 0x7280FA},
    {"SandyBrown", 0x60A4F4},
    {"SeaGreen", 0x578B2E},
    {"SeaShell", 0xEEF5FF},
    {"Sienna", 0x2D52A0},
    {"Silver", 0xC0C0C0},
    {"SkyBlue", 0xEBCE87},
    {"SlateBlue", 0xCD5A6A},
    {"SlateGray", 0x908070},
    {"Snow", 0xFAFAFF},
    {"SpringGreen", 0x7FFF00},
    {"SteelBlue", 0xB48246},
    {"Tan", 0x8CB4D2},
    {"Teal", 0x808000},
    {"Thistle", 0xD8BFD8},
    {"Tomato", 0x4763FF},
    {"Turquoise", 0xD0E040},
    {"Violet", 0xEE82EE},
    {"Wheat", 0xB3DEF5},
    {"White", 0xFFFFFF},
    {"WhiteSmoke", 0xF5F5F5},
    {"Yellow", 0x00FFFF},
    {"YellowGreen", 0x32CD9A}

};

}  // namespace

// ---- text buffers ----

int CopyToBuffer(std::string_view Text, char* Buffer, int Size) {
  // The answer counts the characters written including the terminating zero, but is 0 for an empty
  // text. "abc" in a buffer of 4 gives 4; in a buffer of 3 it gives 3 and there is no terminator.
  if (Size <= 0 || !Buffer) return 0;
  if (Text.empty()) {
    Buffer[0] = 0;
    return 0;
  }
  const int n = static_cast<int>(std::min<size_t>(Text.size(), static_cast<size_t>(Size)));
  std::copy_n(Text.data(), n, Buffer);
  if (n < Size) {
    Buffer[n] = 0;
    return n + 1;
  }
  return n;
}

// Size goes in as the buffer's capacity and comes out as the full text length, even if less was
// copied. A caller can thus pass 0 to ask for the length. A text as long as the buffer or longer
// is cut to fit and gets no terminator.
void StrPropertyToBuffer(std::string_view Text, char* Buffer, int& Size) {
  if (Size > 0 && Buffer) {
    if (Text.size() >= static_cast<size_t>(Size)) {
      std::copy_n(Text.data(), Size, Buffer);
    } else {
      std::copy_n(Text.data(), Text.size(), Buffer);
      Buffer[Text.size()] = 0;
    }
  }
  Size = static_cast<int>(Text.size());
}

// ---- lists ----

void FreeStringsObjects(TStrings& List, bool DoClear) {
  for (int i = List.Count() - 1; i >= 0; --i) {
    TObject* obj = List.GetObject(i);
    // The slot is emptied before the delete, so the list never holds a pointer to a destroyed
    // object, not even while the destructor runs.
    List.PutObject(i, nullptr);
    delete obj;
  }
  if (DoClear) List.Clear();
}

// Empty tokens are dropped: "a;;b" split at ";" gives "a" and "b". An empty separator is never
// found, so the whole text becomes one entry.
void SplitToList(TStrings& List, std::string_view Separator, std::string_view Text) {
  List.Clear();
  std::string source(Text);
  while (!source.empty()) {
    std::string token = CutFirstToken(Separator, source);
    if (!token.empty()) List.Add(token);
  }
}

// Tries Base itself, then Base1, Base2 and so on until the list has no such entry. The 64-bit
// counter can reach the limit test without overflowing.
std::string getUniqueString(const TStrings& List, std::string_view Base) {
  std::string candidate(Base);
  for (int64_t n = 1; List.IndexOf(candidate) >= 0; ++n) {
    if (n >= 2147483647)
      AssertionFailed("qvUTils.getUniqueString: max generator value reached", "STANDART/qvUtils", __LINE__);
    candidate = std::string(Base) + std::to_string(n);
  }
  return candidate;
}

bool InheritsFromAny(const TObject* Obj, std::initializer_list<TClass> Classes) {
  if (!Obj) return false;
  return std::any_of(Classes.begin(), Classes.end(), [&](TClass c) { return Obj->InheritsFrom(c); });
}

bool PtrInArray(const void* P, std::span<const void* const> Array) {
  return std::find(Array.begin(), Array.end(), P) != Array.end();
}

// Tries every pairing of A with an ordering of B until one matches throughout. The cost grows with
// the factorial of the size, 12 elements having 479001600 orderings, hence the limit. Match may
// see the same pair many times; its third argument is the position in A.
bool MatchInAnyOrder(std::span<const void* const> A, std::span<const void* const> B, const TMatchFunc& Match) {
  if (!Match) throw std::invalid_argument("MatchInAnyOrder: no match function");
  if (A.size() != B.size()) return false;
  if (A.empty()) return true;
  if (A.size() > 12) throw std::invalid_argument("MatchInAnyOrder: more than 12 elements");
  // Orderings of B as permutations of its indices, the given order first.
  std::vector<int> order(B.size());
  // next_permutation visits all orderings only when it starts from the ascending one.
  std::iota(order.begin(), order.end(), 0);
  do {
    bool all = true;
    for (size_t k = 0; k < A.size() && all; ++k) all = Match(A[k], B[order[k]], static_cast<int>(k));
    if (all) return true;
  } while (std::next_permutation(order.begin(), order.end()));
  return false;
}

// ---- texts ----

std::string PadRightStr(std::string_view S, std::string_view Pad, int Len) {
  // Pad is added whole, so the result may exceed Len: "ab" padded with "xyz" to 4 becomes "abxyz".
  // An empty Pad must return early, as the loop would never end.
  std::string r(S);
  if (Pad.empty()) return r;
  while (static_cast<int>(r.size()) < Len) r += Pad;
  return r;
}

// Puts whole copies of Pad in front under the same rules as PadRightStr; a text already Len long
// or longer comes back unchanged.
std::string PadLeftStr(std::string_view S, std::string_view Pad, int Len) {
  std::string r(S);
  if (Pad.empty()) return r;
  while (static_cast<int>(r.size()) < Len) r.insert(0, Pad);
  return r;
}

std::string DeleteChars(std::string_view Text, std::string_view Chars) {
  std::string r;
  for (char c : Text)
    if (Chars.find(c) == std::string_view::npos) r.push_back(c);
  return r;
}

std::string RemoveSubstrings(std::span<const std::string> Substrings, std::string_view Text) {
  std::string r(Text);
  // Each substring works on the result of the one before, so their order matters: text joined by
  // an earlier removal can match a later entry. Case is ignored.
  for (const auto& s : Substrings) {
    if (s.empty()) continue;
    // One pass left to right: pieces that meet after a removal stay.
    std::string out;
    size_t from = 0, p;
    while ((p = FindNoCase(r, s, from)) != std::string::npos) {
      out.append(r, from, p - from);
      from = p + s.size();
    }
    out.append(r, from, std::string::npos);
    r.swap(out);
  }
  return r;
}

// Only First decides about the separator: an empty First adds none, while an empty Second still
// leaves it at the end.
std::string AppendWithSeparator(std::string_view First, std::string_view Second, std::string_view Separator) {
  std::string r(First);
  if (!First.empty()) r += Separator;
  r += Second;
  return r;
}

// Without the separator the whole text is the answer, whereas CopyAfter and CopyBeforeAny answer
// an empty one.
std::string CopyBefore(std::string_view Separator, std::string_view Text) {
  size_t p = Find(Text, Separator);
  return std::string(p == std::string_view::npos ? Text : Text.substr(0, p));
}

std::string CopyBeforeAny(std::span<const std::string> Separators, std::string_view Text) {
  // The order of Separators decides, not the position in the text: with ";" listed before "-",
  // "a-b;c" gives "a-b".
  for (const auto& s : Separators) {
    size_t p = Find(Text, s);
    if (p != std::string_view::npos) return std::string(Text.substr(0, p));
  }
  return {};
}

std::string CopyAfter(std::string_view Separator, std::string_view Text) {
  size_t p = Find(Text, Separator);
  return p == std::string_view::npos ? std::string() : std::string(Text.substr(p + Separator.size()));
}

std::string CopyBetween(std::string_view StartMark, std::string_view EndMark, std::string_view Text) {
  size_t p = Find(Text, StartMark);
  if (p == std::string_view::npos) return {};
  const size_t start = p + StartMark.size();
  // Equal marks need the second search to start behind the first, or it would find the same one
  // again. With different marks the first EndMark in the whole text counts, so one standing before
  // StartMark gives an empty result.
  size_t q = StartMark == EndMark ? Find(Text, EndMark, start) : Find(Text, EndMark);
  if (q == std::string_view::npos || q < start) return {};
  return std::string(Text.substr(start, q - start));
}

// Removes the token and its separator from Source and answers the token. When the separator is
// missing, the rest of Source is the token and Source ends up empty, which is what ends the loop
// in SplitToList.
std::string CutFirstToken(std::string_view Separator, std::string& Source) {
  size_t p = Find(Source, Separator);
  std::string token;
  if (p == std::string::npos) {
    token.swap(Source);
    Source.clear();
  } else {
    token = Source.substr(0, p);
    Source.erase(0, p + Separator.size());
  }
  return token;
}

namespace {
int CompareTextSign(std::string_view a, std::string_view b) {
  int r = CompareText(a, b);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}
}  // namespace

bool TextInArray(std::string_view Text, std::span<const std::string> Array) { return IndexOfText(Text, Array) >= 0; }

int IndexOfText(std::string_view Text, std::span<const std::string> Array) {
  for (size_t i = 0; i < Array.size(); ++i)
    if (IsSameText(Text, Array[i])) return static_cast<int>(i);
  return -1;
}

// Orders texts by their leading number, then by what follows it, so "2 a" comes before "10 a".
// Texts with a number precede those without, and a text with nothing after its number precedes one
// that continues.
int CompareNumberedText(std::string_view A, std::string_view B) {
  auto digits = [](std::string_view s) {
    size_t n = 0;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
    return n;
  };
  const size_t da = digits(A), db = digits(B);
  // Ten or more leading digits are compared as plain text; below that the conversions always fit.
  if (da >= 10 || db >= 10) return CompareTextSign(A, B);
  const int64_t na = da ? std::stoll(std::string(A.substr(0, da))) : 0;
  const int64_t nb = db ? std::stoll(std::string(B.substr(0, db))) : 0;
  if (da && (!db || na < nb)) return -1;
  if (db && (!da || nb < na)) return 1;
  std::string_view ra = A.substr(da), rb = B.substr(db);
  if (ra.empty()) return rb.empty() ? 0 : -1;
  if (rb.empty()) return 1;
  return CompareTextSign(ra, rb);
}

std::string NewClassIDString() { return TMakeGUID::NewGUIDString(); }

// ---- numbers ----

int IndexOfInt(int Value, std::span<const int> Array) {
  auto it = std::find(Array.begin(), Array.end(), Value);
  return it == Array.end() ? -1 : static_cast<int>(it - Array.begin());
}

// A negative exponent answers 0 here, where Pow10 would raise; above 18 Pow10 still raises.
int64_t Power10(int N) { return N < 0 ? 0 : Pow10(N); }

// Counts the decimals left once trailing zeros are dropped: 1500 with 3 decimals (1.500) needs 1.
// A Value of 0 needs none.
int SignificantDecimals(int Decimals, int64_t Value) {
  while (Decimals > 0 && Value % 10 == 0) {
    Value /= 10;
    --Decimals;
  }
  return Decimals;
}

// The result is approximate: a double holds integers exactly only up to 2^53, and most decimal
// fractions not at all.
double FixedToFloat(int Decimals, int64_t Value) {
  return static_cast<double>(Value) / std::pow(10.0, Decimals);
}

// The sequence is that of std::rand, so it repeats from run to run unless std::srand is called
// with a varying seed.
uint32_t RandomNamedColor() { return kWebColors[std::rand() % 139].Color; }

// ---- date and time ----

int64_t DateTimeToMs(TDateTime Value) { return std::llrint(Value * 86400000.0); }

TDateTime MsToDateTime(int64_t Ms) { return static_cast<double>(Ms) / 86400000.0; }

namespace {
TDateTime FloorToMinute(int64_t ms) {
  int64_t m = ms / 60000;
  // Division truncates towards zero, so a negative time within a minute needs one step down: -1 ms
  // belongs to minute -1, not 0.
  if (ms % 60000 < 0) --m;
  return MsToDateTime(m * 60000);
}
}  // namespace

// Adding 29 s before flooring moves the turning point to 31 s: 30.999 s stays in its minute,
// 31.000 s goes to the next.
TDateTime RoundToMinute(TDateTime Value) { return FloorToMinute(DateTimeToMs(Value) + 29000); }

// The extra millisecond keeps a time that fell just short of a full minute from losing that
// minute; 59.999 s therefore counts as the next one.
TDateTime TruncToMinute(TDateTime Value) { return FloorToMinute(DateTimeToMs(Value) + 1); }

TDateTime RoundTimeToMinute(TDateTime Value) { return TruncToMinute(Value); }

int HoursBetween100(TDateTime Start, TDateTime Finish) {
  // Written as a negation so that a NaN on either side also answers 0.
  if (!(Finish > Start)) return 0;
  // Both ends are rounded to milliseconds before subtracting. One and a half hours is 5400000 ms,
  // giving 150; a started hundredth is dropped.
  int64_t ms = DateTimeToMs(Finish) - DateTimeToMs(Start);
  return ms <= 0 ? 0 : static_cast<int>(ms / 36000);  // 36000 ms: a hundredth of an hour
}

// ---- money and quantities ----

TMoney MulMoneyByQuantity(TRoundRule Rule, TMoney Money, TQuantity Quantity) {
  if (Money == INT64_MAX) return 0;
  // The product is rounded once, by Rule: 1.99 times 1.500 is 199 * 1500 = 298500 with 5 decimals,
  // or 298.5 cents, which rrMath makes 299.
  TNumber n = ScaledNumber(Money, 2, Rule);
  n.Multiply(ScaledNumber(Quantity, 3));
  return n.Value;
}

namespace {

// Money x Percent / divisor (percent and divisor in hundredths): the product
// rounded mathematically, the quotient by Rule.
TMoney MoneyTimesPercentOver(int Percent, TRoundRule Rule, TMoney Money, int64_t divisor) {
  TNumber n = ScaledNumber(Money, 2, rrMath);
  n.Multiply(ScaledNumber(Percent, 2));
  // The rule changes between the two steps so that Rule affects only the final quotient. For 10.00
  // at 19.00 percent the product is 190.00, and divided by 100.00 it gives 1.90.
  n.Rule = Rule;
  n.Divide(ScaledNumber(divisor, 2));
  return n.Value;
}

}  // namespace

TMoney MoneyPercent(int Percent, TRoundRule Rule, TMoney Money) {
  return MoneyTimesPercentOver(Percent, Rule, Money, 10000);
}

TMoney MoneyPercentOfNet(int Percent, TRoundRule Rule, TMoney Money) {
  // The base is 100 percent less Percent: 81.00 at 19 percent is 81.00 * 19 / 81 = 19.00. At
  // exactly 100 percent the divisor is 0 and Divide raises. Widening first keeps the subtraction
  // from overflowing an int.
  return MoneyTimesPercentOver(Percent, Rule, Money, 10000 - static_cast<int64_t>(Percent));
}

// Finds the whole of which Money is Percent: 19.00 at 19 percent gives 100.00. A zero Percent
// raises unless Money is 0, which is answered first.
TMoney MoneyFromPercent(int Percent, TRoundRule Rule, TMoney Money) {
  if (Money == 0) return 0;
  TNumber n = ScaledNumber(Money, 2, Rule);
  n.Multiply(ScaledNumber(10000, 2));
  n.Divide(ScaledNumber(Percent, 2));
  return n.Value;
}

// The answer is in hundredths of a percent: 25.00 of 200.00 gives 1250. A zero Part answers 0 even
// when Whole is 0; otherwise a zero Whole raises.
int MoneyRatioPercent(TMoney Part, TMoney Whole) {
  if (Part == 0) return 0;
  TNumber n = ScaledNumber(10000, 2, rrMath);
  n.Multiply(ScaledNumber(Part, 2));
  n.Divide(ScaledNumber(Whole, 2));
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(n.Value)));
}

TQuantity MulQuantity(TQuantity Q1, TQuantity Q2) {
  TNumber n = ScaledNumber(Q1, 3, rrMath);
  n.Multiply(ScaledNumber(Q2, 3));
  return n.Value;
}

TQuantity DivQuantity(TQuantity Dividend, TQuantity Divisor) {
  TNumber n = ScaledNumber(Dividend, 3, rrMath);
  n.Divide(ScaledNumber(Divisor, 3));
  return n.Value;
}

// Answers Value * Numerator / Denominator with ScaleV decimals; both ratio terms have ScaleR
// decimals. The shortcuts come first, so a zero Value or Numerator, or two equal terms, never
// reach the division, even with a zero Denominator.
int64_t ValueByRatio(int ScaleV, int ScaleR, TRoundRule Rule, int64_t Value, int64_t Numerator,
                     int64_t Denominator) {
  if (Value == 0 || Numerator == 0) return 0;
  if (Numerator == Denominator) return Value;
  try {
    TNumber w;
    // The ScaleR extra decimals carry the fraction to the last step. For 1.00 * 1.000 / 3.000 the
    // number goes 100000, 100000, 33333 with 5 decimals, and SetScale makes it 33.
    w.Init(static_cast<uint8_t>(ScaleV + ScaleR), rrMath);
    w.Assign(ScaledNumber(Value, ScaleV));
    w.Multiply(ScaledNumber(Numerator, ScaleR));
    w.Divide(ScaledNumber(Denominator, ScaleR));
    // Rule is set only now, so it rounds once; the steps before round to nearest.
    w.Rule = Rule;
    w.SetScale(static_cast<uint8_t>(ScaleV));
    return w.Value;
  } catch (const eNumericException&) {
    // Too large for the exact path: multiply by the ratio kept with as
    // many decimals as fit.
    TNumber ratio = ScaledNumber(Numerator, ScaleR, rrMath);
    ratio.DivideNatural(ScaledNumber(Denominator, ScaleR));
    TNumber v = ScaledNumber(Value, ScaleV, Rule);
    v.Multiply(ratio);
    return v.Value;
  }
}

TMoney MoneyByQuantityRatio(TRoundRule Rule, TMoney Money, TQuantity Part, TQuantity Whole) {
  return ValueByRatio(2, 3, Rule, Money, Part, Whole);
}

TMoney MoneyByMoneyRatio(TRoundRule Rule, TMoney Money, TMoney Part, TMoney Whole) {
  return ValueByRatio(2, 2, Rule, Money, Part, Whole);
}

TQuantity QuantityByQuantityRatio(TQuantity Quantity, TQuantity Part, TQuantity Whole) {
  return ValueByRatio(3, 3, rrMath, Quantity, Part, Whole);
}

TQuantity QuantityByMoneyRatio(TRoundRule Rule, TQuantity Quantity, TMoney Part, TMoney Whole) {
  return ValueByRatio(3, 2, Rule, Quantity, Part, Whole);
}

// A negative coefficient stands for its reciprocal: -20000 means 1 / 2.0000, so 10.00 with A =
// -20000 and B = 10000 gives 5.00. Each branch turns the signs into a ratio of positive terms for
// ValueByRatio.
TMoney MoneyByCoefRatio(TRoundRule Rule, TMoney Money, int64_t A, int64_t B) {
  // The most negative value has no positive counterpart, so the negation in the next step would
  // overflow.
  if (Money == INT64_MIN) throw eNumericException(kMulOverflowText);
  // Works on the magnitude with the mirrored rule, so up and down mean towards plus and minus
  // infinity: rrAllUp on a negative amount rounds towards zero.
  if (Money < 0) return -MoneyByCoefRatio(MirrorRule[Rule], TMoney(-Money), A, B);
  if (A >= 0 && B >= 0) return ValueByRatio(2, 4, Rule, Money, A, B);
  // Two reciprocals divided swap places: (1/a) / (1/b) = b/a.
  if (A < 0 && B < 0) return ValueByRatio(2, 4, Rule, Money, -B, -A);
  if (A < 0) {
    if (B == 10000) return ValueByRatio(2, 4, Rule, Money, 10000, -A);
    // Here the ratio is 1 / (a * b). The product of two 4-decimal numbers has 8 decimals, so 1 is
    // written as 100000000. CheckedMul runs outside ValueByRatio, so its overflow is not caught by
    // the fallback there.
    return ValueByRatio(2, 8, Rule, Money, 100000000, CheckedMul(-A, B));
  }
  if (A == 10000) return ValueByRatio(2, 4, Rule, Money, -B, 10000);
  // Dividing by a reciprocal multiplies, so the ratio is a * b over 1, again with 8 decimals.
  return ValueByRatio(2, 8, Rule, Money, CheckedMul(A, -B), 100000000);
}

TMoney MulMoneyRatio(TRoundRule Rule, TMoney Money, int64_t Divisor, int64_t Multiplier) {
  return MoneyByCoefRatio(Rule, Money, Multiplier, Divisor);
}

TMoney MulMoneyCoef(TRoundRule Rule, TMoney Money, int64_t Coefficient) {
  return MoneyByCoefRatio(Rule, Money, Coefficient, 10000);
}

TMoney MulMoneyRatioRounded(TRoundRule Rule, TMoneyRoundRule MoneyRule, TMoney Money, int64_t A, int64_t B) {
  // The first rounding uses the mirrored rule so that it does not push the second one a step too
  // far. With rrAllUp and a step of 100, 10000.4 is cut to 10000 and stays; rounded up to 10001 it
  // would become 10100.
  return RoundMoneySigned(MoneyRule, Rule, MoneyByCoefRatio(MirrorRule[Rule], Money, A, B));
}

TMoney RoundMoney(TMoneyRoundRule MoneyRule, TRoundRule Rule, TMoney Money) {
  const int64_t step = MoneyRoundSteps[MoneyRule];
  // Rounds the number of steps and multiplies back: 1003 with a step of 5 is 200 remainder 3, so
  // rrMath gives 201 * 5 = 1005.
  return DivRound(Rule, Money, step) * step;
}

TMoney RoundMoneySigned(TMoneyRoundRule MoneyRule, TRoundRule Rule, TMoney Money) {
  return RoundMoney(MoneyRule, Money <= 0 ? MirrorRule[Rule] : Rule, Money);
}

// ---- formatting ----

std::string IntToStrSep(bool UseSeparator, int64_t Value) {
  std::string digits = std::to_string(Value);
  if (!UseSeparator) return digits;
  std::string out;
  const char sep = FormatSettings().ThousandSeparator;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // The test for a preceding digit keeps a separator from following the minus sign, as in
    // -123456, where six digits remain after it.
    if (i > 0 && (n - i) % 3 == 0 && std::isdigit(static_cast<unsigned char>(digits[i - 1]))) out.push_back(sep);
    out.push_back(digits[i]);
  }
  return out;
}

// Formats the magnitude and adds the sign last, since the whole part of a value such as -0.50 is 0
// and would lose it. More than 18 decimals raise in Pow10.
std::string FixedToStr(int Decimals, bool UseSeparator, TMoneyRoundRule MoneyRule, int64_t Value) {
  const uint64_t d = static_cast<uint64_t>(Power10(std::max(Decimals, 0)));
  const uint64_t v = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  std::string text = IntToStrSep(UseSeparator, static_cast<int64_t>(v / d));
  // Amounts kept in steps of 100 or more show no decimals, unless the value has a fraction after
  // all.
  const bool whole = MoneyRoundSteps[MoneyRule] >= 100 && v % d == 0;
  if (!whole && Decimals > 0) {
    std::string f = std::to_string(v % d);
    // Restores leading zeros: 1205 with 2 decimals leaves the remainder 5, which must read "05".
    f.insert(0, static_cast<size_t>(Decimals) - std::min<size_t>(f.size(), Decimals), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    size_t minimum = static_cast<size_t>(Decimals);
    // With 2 decimals, cent-based rules show both digits and the others at least one, so 1250
    // reads 12.50 or 12.5. For other Decimals the padding restores the full width.
    if (Decimals == 2) minimum = (MoneyRule == rr1Cent || MoneyRule == rr5Cents) ? 2 : 1;
    if (f.size() < minimum) f.append(minimum - f.size(), '0');
    text += FormatSettings().DecimalSeparator;
    text += f;
  }
  if (Value < 0) {
    if (!text.empty() && text[0] == ' ')
      text[0] = '-';
    else
      text.insert(0, "-");
  }
  return text;
}

// Formats 0, 1 and 2 keep that many decimals, 4 goes to halves, and others leave Q as it is.
// Adding half a unit before truncating suits values from 0 up; QuantityToStr passes magnitudes.
// For halves, 0.250 to 0.749 become 0.500.
int64_t RoundQuantityByFormat(int Format, int64_t Q) {
  switch (Format) {
    case 0: return (Q + 500) / 1000 * 1000;
    case 1: return (Q + 50) / 100 * 100;
    case 2: return (Q + 5) / 10 * 10;
    case 4: {
      int64_t whole = Q / 1000 * 1000, frac = Q % 1000;
      if (frac >= 750) return whole + 1000;
      if (frac >= 250) return whole + 500;
      return whole;
    }
    default: return Q;
  }
}

std::string QuantityToStr(int Format, bool ShowSeparator, TQuantity Quantity) {
  if (Quantity < 0) return "-" + QuantityToStr(Format, ShowSeparator, TQuantity(-Quantity));
  const int64_t q = Quantity;
  const char sep = FormatSettings().DecimalSeparator;
  std::string text, tail;
  if (Format == 4) {
    // To halves: the whole part of the rounded quantity and ".5" for a half.
    const int64_t r = RoundQuantityByFormat(4, q);
    text = std::to_string(r / 1000);
    tail = r % 1000 ? std::string(1, sep) + "5" : std::string(1, ShowSeparator ? sep : ' ');
  } else {
    // Format is the least number of decimals; more are taken until rounding changes nothing, so no
    // digit is lost. 1250 with format 0 passes 0 and 1 and stops at 2, giving "1.25".
    int i = std::max(Format, 0);
    while (i < 3 && RoundQuantityByFormat(i, q) != q) ++i;
    text = std::to_string(RoundQuantityByFormat(i, q) / 1000);
    if (i == 0) {
      tail = std::string(1, ShowSeparator ? sep : ' ');
    } else {
      std::string frac = std::to_string(q % 1000);
      frac.insert(0, 3 - frac.size(), '0');
      tail = std::string(1, sep) + frac.substr(0, std::min(i, 3));
    }
  }
  // The part after the whole number is always four characters wide, so right-aligned quantities
  // line up at the separator in a fixed-width font.
  if (tail.size() < 4) tail.append(4 - tail.size(), ' ');
  return text + tail;
}

// ---- TConformList ----

void TConformList::Error(const char* Message, int Data) {
  // Message is used as the format string and must take exactly one int; text beyond 95 characters
  // is cut. It always throws, so the callers' range checks need no return.
  char buf[96];
  std::snprintf(buf, sizeof(buf), Message, Data);
  throw EListError(buf);
}

void TConformList::Grow() {
  // Grows by 4, then 16, then a quarter, giving capacities 4, 8, 12, 28, 44, 60, 76, 95. The size
  // limit is checked in SetCapacity.
  int delta = capacity_ > 64 ? capacity_ / 4 : capacity_ > 8 ? 16 : 4;
  SetCapacity(capacity_ + delta);
}

int TConformList::Add(void* Key, void* Value) {
  if (count_ == capacity_) Grow();
  items_[count_] = {Key, Value};
  return count_++;
}

void TConformList::Delete(int Index) {
  if (Index < 0 || Index >= count_) Error("List index out of bounds (%d)", Index);
  // Later pairs move down one place, so order is kept but their indices change. The vacated slot
  // is reset; what the pointers refer to is not freed.
  std::copy(items_.begin() + Index + 1, items_.begin() + count_, items_.begin() + Index);
  --count_;
  items_[count_] = {};
}

TConformPair TConformList::Get(int Index) const {
  if (Index < 0 || Index >= count_) Error("List index out of bounds (%d)", Index);
  return items_[Index];
}

void TConformList::Put(int Index, const TConformPair& Pair) {
  if (Index < 0 || Index >= count_) Error("List index out of bounds (%d)", Index);
  if (!(items_[Index] == Pair)) items_[Index] = Pair;
}

// Compares the pointers, not what they point to; with duplicate keys the first one is found.
int TConformList::IndexOfKey(const void* Key) const {
  for (int i = 0; i < count_; ++i)
    if (items_[i].Key == Key) return i;
  return -1;
}

void TConformList::SetCapacity(int N) {
  // A capacity below count_ is refused, so this can never drop pairs in use.
  if (N < count_ || N > MaxListSize) Error("List capacity out of bounds (%d)", N);
  items_.resize(static_cast<size_t>(N));
  capacity_ = N;
}

void TConformList::SetCount(int N) {
  if (N < 0 || N > MaxListSize) Error("List count out of bounds (%d)", N);
  if (N > capacity_) SetCapacity(N);
  if (N > count_) {
    // Added entries are null pairs. Shrinking instead deletes from the end, where nothing has to
    // be moved.
    std::fill(items_.begin() + count_, items_.begin() + N, TConformPair{});
    count_ = N;
  } else {
    while (count_ > N) Delete(count_ - 1);
  }
}

void TConformList::Clear() {
  items_.clear();
  count_ = 0;
  // Must be reset together with items_: Add grows only when count_ equals capacity_, and would
  // otherwise write into an empty vector.
  capacity_ = 0;
}

void TConformList::Sort(const TCompare& Compare) {
  if (count_ > 1) QuickSort(0, count_ - 1, Compare);
}

// Orders by Value and moves whole pairs, so keys stay with their values; equal values may change
// their order. Compare must be a consistent ordering, since the scans rely on it to stop inside
// the range.
void TConformList::QuickSort(int L, int R, const TCompare& Compare) {
  int i;
  do {
    i = L;
    int j = R;
    // The pivot is copied because the swaps may move its pair to another slot.
    void* pivot = items_[(L + R) >> 1].Value;
    do {
      while (Compare(items_[i].Value, pivot) < 0) ++i;
      while (Compare(items_[j].Value, pivot) > 0) --j;
      if (i <= j) {
        std::swap(items_[i], items_[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // The left part is sorted by recursion and the right part by repeating the outer loop from i.
    if (L < j) QuickSort(L, j, Compare);
    L = i;
  } while (i < R);
}

}  // namespace qv
