#include "refs/model/itemguid.h"

namespace qv {

namespace {

// The positions of the dashes of the canonical form, and its length.
constexpr size_t kGUIDLength = 38;
constexpr bool IsDash(size_t i) { return i == 9 || i == 14 || i == 19 || i == 24; }

// A hex digit's value; lower-case letters only when upper is set (they are
// upper-cased on the way in); -1 for any other character.
int HexValue(char c, bool upper) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (upper && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The sixteen bytes of a canonical GUID text; false for any other text.
bool Encode(std::string_view text, bool upper, std::array<uint8_t, 16>& bytes) {
  if (text.size() != kGUIDLength || text.front() != '{' || text.back() != '}') return false;
  size_t out = 0;
  for (size_t i = 1; i + 1 < kGUIDLength;) {
    if (IsDash(i)) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int hi = HexValue(text[i], upper), lo = HexValue(text[i + 1], upper);
    if (hi < 0 || lo < 0) return false;
    bytes[out++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return out == bytes.size();
}

}  // namespace

TItemGUID& TItemGUID::operator=(const TItemGUID& other) {
  if (this == &other) return *this;
  FBytes = other.FBytes;
  FCanonical = other.FCanonical;
  FText = other.FText ? std::make_unique<std::string>(*other.FText) : nullptr;
  return *this;
}

void TItemGUID::Assign(std::string_view text, bool upper) {
  if (Encode(text, upper, FBytes)) {
    FCanonical = true;
    FText.reset();
    return;
  }
  FCanonical = false;
  if (text.empty()) {
    FText.reset();
    return;
  }
  if (FText)
    FText->assign(text);
  else
    FText = std::make_unique<std::string>(text);
  if (upper)
    for (char& c : *FText)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::string TItemGUID::str() const {
  if (!FCanonical) return FText ? *FText : std::string();
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(kGUIDLength, '-');
  text.front() = '{';
  text.back() = '}';
  size_t in = 0;
  for (size_t i = 1; i + 1 < kGUIDLength;) {
    if (IsDash(i)) {
      ++i;
      continue;
    }
    text[i] = kDigits[FBytes[in] >> 4];
    text[i + 1] = kDigits[FBytes[in] & 15];
    ++in;
    i += 2;
  }
  return text;
}

}  // namespace qv
