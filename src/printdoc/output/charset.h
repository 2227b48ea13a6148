#pragma once
// The character-set conversions of memo output: a text in the 8-bit form of
// a character set. Character set 163 (Vietnamese) carries some letters
// precomposed and the rest as a base letter followed by a combining tone
// mark; the conversion to it recomposes the pairs that have a letter of their
// own, the conversion from it decomposes them again. Other character sets
// pass unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/object/codepages.h"

namespace qv::printdoc {

std::string ConvertTextToCharset(int charset, std::string_view text);
std::string ConvertTextFromCharset(int charset, std::string_view text);

// The hooks memo output converts its lines through (nullptr: unchanged).
using TCharsetConvert = std::string (*)(int charset, std::string_view text);
struct TCharsetHooks {
  TCharsetConvert ToCharset = nullptr;
  TCharsetConvert FromCharset = nullptr;
};
void SetMemoCharsetHooks(const TCharsetHooks& hooks);
const TCharsetHooks& MemoCharsetHooks();

}  // namespace qv::printdoc
