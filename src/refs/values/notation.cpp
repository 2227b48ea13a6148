/*
 * Converts non-negative integers to and from text whose base is the length of the alphabet. The
 * constructor builds a table from symbol to digit for reading, while writing indexes the alphabet
 * directly. The digit count limits the text in both directions, and input that breaks a rule ends
 * in an assertion.
 */
#include "refs/values/notation.h"

#include "base/object/assertion.h"

namespace qv {

namespace {
constexpr const char* kNotationModule = "common.lib/notation";
}

// FBase is declared before FAlphabet and so initialised first, reading the size before the string
// is moved away.
TNotationConverter::TNotationConverter(std::string alphabet, int32_t digitCount)
    : FBase(int32_t(alphabet.size())), FAlphabet(std::move(alphabet)), FDigitCount(digitCount) {
  for (int16_t& d : FDigitOf) d = -1;
  // The first occurrence of a symbol gives its digit, as a search would.
  for (size_t i = FAlphabet.size(); i-- > 0;) FDigitOf[static_cast<unsigned char>(FAlphabet[i])] = int16_t(i);
}

int64_t TNotationConverter::symbolToValuePart(char c) const {
  int16_t d = FDigitOf[static_cast<unsigned char>(c)];
  if (d < 0) AssertionFailed("TNotationConverter.symbolToValuePart: illegal symbol in value", kNotationModule, __LINE__);
  return d;
}

int64_t TNotationConverter::convertFrom(std::string_view text) const {
  if (int64_t(text.size()) > FDigitCount)
    AssertionFailed("TNotationConverter.convertFrom: converting value too big", kNotationModule, __LINE__);
  int64_t v = 0;
  for (char c : text) {
    int64_t d = symbolToValuePart(c);
    // Tested before multiplying, because signed overflow is undefined and could not be detected
    // afterwards.
    if (v > (INT64_MAX - d) / (FBase > 0 ? FBase : 1))
      AssertionFailed("TNotationConverter.convertFrom: converting value too big", kNotationModule, __LINE__);
    v = v * FBase + d;
  }
  return v;
}

void TNotationConverter::convertInto(int64_t value, std::string& text) const {
  if (value < 0)
    AssertionFailed("TNotationConverter.convertInto: negative values are not supported", kNotationModule, __LINE__);
  // Base 0 would divide by zero, and base 1 would never shrink the value in the loop.
  if (FBase < 2) AssertionFailed("TNotationConverter.convertInto: resulting value too big", kNotationModule, __LINE__);
  std::string r;
  // The body runs at least once, so 0 gives one zero symbol. In base 10, 42 yields "2", then "42".
  do {
    r.insert(r.begin(), FAlphabet[size_t(value % FBase)]);
    value /= FBase;
  } while (value > 0);
  if (int64_t(r.size()) > FDigitCount)
    AssertionFailed("TNotationConverter.convertInto: resulting value too big", kNotationModule, __LINE__);
  text = std::move(r);
}

void TNotationConverter::convertIntoWithWidth(int32_t width, std::string& text, int64_t value) const {
  convertInto(value, text);
  // Width 4 turns "42" into "0042"; longer text is left uncut.
  if (int32_t(text.size()) < width) text.insert(0, size_t(width) - text.size(), FAlphabet[0]);
}

int64_t TNotationConverter::HighestValue() const {
  if (FDigitCount <= 0) return 0;
  int64_t v = 1;
  for (int32_t i = 0; i < FDigitCount; ++i) {
    // Saturates instead of overflowing; base 62 with four digits gives 14776335.
    if (v > INT64_MAX / (FBase > 0 ? FBase : 1)) return INT64_MAX;
    v *= FBase;
  }
  return v - 1;
}

}  // namespace qv
