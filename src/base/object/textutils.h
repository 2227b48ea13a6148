#pragma once
// Text helpers of the foundation, below the object model: case folding,
// comparison, trimming and printf-style formatting of plain texts.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Text helpers. The ASCII forms (UpperCase, CompareText, SameText) fold
// a..z only; the Ansi forms fold through the case tables of the process's
// 8-bit code page (ASCII until the code page module installs its tables).
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
// Ordinal (byte-wise, unsigned) comparison: <0, 0, >0.
int AnsiCompareStr(std::string_view a, std::string_view b);
// Comparison after upper-casing through the code page's table.
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);
void SetAnsiCaseTables(const uint8_t upper[256], const uint8_t lower[256]);
// s without leading and trailing blanks and control characters.
std::string Trim(std::string_view s);
std::string_view TrimView(std::string_view s);  // the same, as a view into s
std::string IntToStr(int64_t v);
// The text as one log line: line breaks, tabs and the other control
// characters (below 32, and 127, and the C1 controls U+0080 to U+009F
// written in UTF-8) become "\r", "\n", "\t" and "\xHH", so that a text
// from outside can neither start a line of its own nor send terminal codes.
// Other bytes (the code page's letters) stay.
std::string LogLineText(std::string_view s);
// Whether s holds a byte LogLineText changes.
bool HasLogControlChars(std::string_view s);

// printf-style formatting into a std::string (for building messages).
std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qv
