/*
 * Packs a text into one word and reads it back: Assign picks the empty, inline or heap form, view
 * tells the forms apart again, and Free releases a heap block if there is one.
 */
#include "base/text/compacttext.h"

#include <stdexcept>

namespace qv {

std::string_view TCompactText::view() const {
  if (FWord == 0) return {};
  if (IsInline()) return {reinterpret_cast<const char*>(&FWord) + 1, (FWord & 0xFF) >> 1};
  const char* block = Block();
  const auto head = static_cast<uint8_t>(block[0]);
  if (head != kLongLength) return {block + 1, head};
  uint32_t length;
  std::memcpy(&length, block + 1, sizeof length);
  return {block + 1 + sizeof length, length};
}

// Leaves FWord as it was, so a caller that keeps the object must overwrite the word straight
// after.
void TCompactText::Free() {
  if (FWord != 0 && !IsInline()) delete[] Block();
}

void TCompactText::Assign(std::string_view text) {
  // The text may be this one's own: build the new word before the old goes.
  uintptr_t word = 0;
  if (text.empty()) {
  } else if (text.size() <= kInline) {
    char bytes[sizeof word] = {};
    // Three bytes of text give 3 << 1 | 1 = 7, and view gets the 3 back by shifting right.
    bytes[0] = static_cast<char>(text.size() << 1 | kInlineTag);
    std::memcpy(bytes + 1, text.data(), text.size());
    std::memcpy(&word, bytes, sizeof word);
  } else {
    if (text.size() > UINT32_MAX) throw std::length_error("text too long");
    const auto length = static_cast<uint32_t>(text.size());
    const size_t head = length < kLongLength ? 1 : 1 + sizeof length;
    // If this allocation throws, the old text is still whole, because Free runs only after the new
    // word is built.
    char* block = new char[head + text.size()];
    if (head == 1) {
      block[0] = static_cast<char>(length);
    } else {
      block[0] = static_cast<char>(kLongLength);
      std::memcpy(block + 1, &length, sizeof length);
    }
    std::memcpy(block + head, text.data(), text.size());
    word = reinterpret_cast<uintptr_t>(block);
  }
  Free();
  FWord = word;
}

}  // namespace qv
