#pragma once
// Codes written in a positional notation with any symbol alphabet (base 62
// with four digits for warehouse codes): the symbol at position d stands for
// digit d; codes are case-sensitive.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class TNotationConverter {
 public:
  TNotationConverter(std::string alphabet, int32_t digitCount);

  int64_t convertFrom(std::string_view text) const;
  void convertInto(int64_t value, std::string& text) const;
  // convertInto, then padded on the left with the zero symbol to width.
  void convertIntoWithWidth(int32_t width, std::string& text, int64_t value) const;
  int64_t HighestValue() const;
  int64_t LowestValue() const { return 0; }
  int32_t Base() const { return FBase; }
  int32_t DigitCount() const { return FDigitCount; }
  const std::string& Alphabet() const { return FAlphabet; }

 private:
  int64_t symbolToValuePart(char c) const;
  int32_t FBase;
  std::string FAlphabet;
  int32_t FDigitCount;
  int16_t FDigitOf[256];
};

}  // namespace qv
