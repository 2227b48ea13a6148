/*
 * Converts Vietnamese text between base letter plus combining mark and single precomposed bytes,
 * with one table read in both directions, and holds the hooks memo output converts through. Text
 * of other character sets is returned as it is.
 */
#include "printdoc/output/charset.h"

namespace qv::printdoc {

namespace {

// Windows-1258: the combining marks and the letters that have a byte of
// their own as base letter + mark.
struct TComposed {
  char Base;
  uint8_t Mark;
  uint8_t Letter;
};
constexpr uint8_t kGrave = 0xCC, kAcute = 0xEC, kTilde = 0xDE;
constexpr TComposed kComposed[] = {
    {'A', kGrave, 0xC0}, {'A', kAcute, 0xC1}, {'E', kGrave, 0xC8}, {'E', kAcute, 0xC9}, {'I', kAcute, 0xCD},
    {'N', kTilde, 0xD1}, {'O', kAcute, 0xD3}, {'U', kGrave, 0xD9}, {'U', kAcute, 0xDA}, {'a', kGrave, 0xE0},
    {'a', kAcute, 0xE1}, {'e', kGrave, 0xE8}, {'e', kAcute, 0xE9}, {'i', kAcute, 0xED}, {'n', kTilde, 0xF1},
    {'o', kAcute, 0xF3}, {'u', kGrave, 0xF9}, {'u', kAcute, 0xFA},
};

TCharsetHooks gHooks;

}  // namespace

std::string ConvertTextToCharset(int charset, std::string_view text) {
  if (charset != CharsetVietnamese) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A pair needs a following byte, so the last byte is copied alone. 'a' 0xEC becomes 0xE1; 'i'
    // 0xCC has no entry, so both bytes stay.
    if (i + 1 < text.size()) {
      bool done = false;
      for (const TComposed& c : kComposed) {
        // The cast is needed where char is signed: 0xEC would be negative and never match.
        if (text[i] == c.Base && uint8_t(text[i + 1]) == c.Mark) {
          out.push_back(char(c.Letter));
          // Skips the mark, which the letter already contains.
          ++i;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string ConvertTextFromCharset(int charset, std::string_view text) {
  if (charset != CharsetVietnamese) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // The text can grow: 0xE1 becomes the two bytes 'a' 0xEC.
  for (char ch : text) {
    bool done = false;
    for (const TComposed& c : kComposed) {
      if (uint8_t(ch) == c.Letter) {
        out.push_back(c.Base);
        out.push_back(char(c.Mark));
        done = true;
        break;
      }
    }
    if (!done) out.push_back(ch);
  }
  return out;
}

// Replaces both hooks at once; one left null in the argument is switched off.
void SetMemoCharsetHooks(const TCharsetHooks& hooks) { gHooks = hooks; }
const TCharsetHooks& MemoCharsetHooks() { return gHooks; }

}  // namespace qv::printdoc
