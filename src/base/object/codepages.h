#pragma once
// The code page and character-set numbers that texts are told by and that
// more than one layer names: the conversions of the language layer, the XML
// form of properties, memo output.
namespace qv {

inline constexpr int CodePageUtf8 = 65001;
// The 8-bit form of Vietnamese, whose tone marks may follow their letter.
inline constexpr int CharsetVietnamese = 163;

}  // namespace qv
