/*
 * Stores a GUID text in seventeen bytes by using one sixteen-byte field in two ways. When
 * FCanonical is set the field holds the GUID itself; otherwise its first bytes hold a pointer to
 * an owned string, or null for empty text. Assign chooses the form and str turns either one back
 * into text.
 */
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
  // Positions 1 to 36 are read as hex pairs with dashes between them, so "A7" gives 10 * 16 + 7 =
  // 167.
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

std::string* TItemGUID::Text() const {
  // Keeps GUID bytes from being taken for a pointer, so deleting the result is harmless in the
  // canonical form.
  if (FCanonical) return nullptr;
  std::string* text;
  // Copied bytewise because FData has no pointer alignment.
  std::memcpy(&text, FData.data(), sizeof text);
  return text;
}

void TItemGUID::SetText(std::string* text) { std::memcpy(FData.data(), &text, sizeof text); }

// Overwrites without freeing, so this object must not own a string. The source is left empty,
// otherwise both would delete the same one.
void TItemGUID::Take(TItemGUID& other) {
  FData = other.FData;
  FCanonical = other.FCanonical;
  other.FCanonical = false;
  other.SetText(nullptr);
}

void TItemGUID::clear() {
  delete Text();
  FCanonical = false;
  SetText(nullptr);
}

TItemGUID& TItemGUID::operator=(const TItemGUID& other) {
  if (this == &other) return *this;
  if (other.FCanonical) {
    clear();
    FData = other.FData;
    FCanonical = true;
  } else {
    std::string* text = other.Text();
    // A held text is never one that Encode accepts, so the copy takes the same form as the source.
    Assign(text ? std::string_view(*text) : std::string_view(), false);
  }
  return *this;
}

void TItemGUID::Assign(std::string_view text, bool upper) {
  // Encode may fill part of the array before it fails, so it works on a local and the old value
  // stays intact.
  std::array<uint8_t, 16> bytes;
  if (Encode(text, upper, bytes)) {
    clear();
    FData = bytes;
    FCanonical = true;
    return;
  }
  if (text.empty()) {
    clear();
    return;
  }
  std::string* held = Text();
  if (held)
    held->assign(text);
  else {
    // Allocated before the flag changes, so a failed allocation leaves the old GUID valid.
    held = new std::string(text);
    FCanonical = false;
    SetText(held);
  }
  if (upper)
    for (char& c : *held)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::string TItemGUID::str() const {
  if (!FCanonical) {
    std::string* held = Text();
    return held ? *held : std::string();
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Prefilled with dashes, so the loop only has to step over their positions.
  std::string text(kGUIDLength, '-');
  text.front() = '{';
  text.back() = '}';
  size_t in = 0;
  for (size_t i = 1; i + 1 < kGUIDLength;) {
    if (IsDash(i)) {
      ++i;
      continue;
    }
    text[i] = kDigits[FData[in] >> 4];
    text[i + 1] = kDigits[FData[in] & 15];
    ++in;
    i += 2;
  }
  return text;
}

}  // namespace qv
