#pragma once
// A text held in the room of one pointer. The items of a large catalogue
// carry a dozen texts each, most of them empty or a few letters long; a
// std::string costs 32 bytes even when empty. Here an empty text is a zero
// word, a text of up to seven bytes lives inside the word, and a longer one
// sits in a heap block behind its length. Any bytes are kept, NUL among them.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qv {

class TCompactText {
 public:
  // The longest text held inside the word.
  static constexpr size_t kInline = 7;

  TCompactText() = default;
  TCompactText(std::string_view text) { Assign(text); }  // NOLINT(google-explicit-constructor)
  TCompactText(const std::string& text) : TCompactText(std::string_view(text)) {}  // NOLINT
  TCompactText(const char* text) : TCompactText(std::string_view(text)) {}         // NOLINT
  TCompactText(const TCompactText& other) { Assign(other.view()); }
  TCompactText(TCompactText&& other) noexcept : FWord(other.FWord) { other.FWord = 0; }
  ~TCompactText() { Free(); }

  TCompactText& operator=(const TCompactText& other) {
    if (this != &other) Assign(other.view());
    return *this;
  }
  TCompactText& operator=(TCompactText&& other) noexcept {
    if (this != &other) {
      Free();
      FWord = other.FWord;
      other.FWord = 0;
    }
    return *this;
  }
  TCompactText& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  TCompactText& operator=(const std::string& text) { return *this = std::string_view(text); }
  TCompactText& operator=(const char* text) { return *this = std::string_view(text); }

  void Assign(std::string_view text);
  void clear() {
    Free();
    FWord = 0;
  }

  bool empty() const { return FWord == 0; }
  size_t size() const { return view().size(); }
  // Valid until the text changes or goes.
  std::string_view view() const;
  std::string str() const { return std::string(view()); }
  operator std::string() const { return str(); }  // NOLINT(google-explicit-constructor)
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const TCompactText& a, const TCompactText& b) { return a.view() == b.view(); }
  friend bool operator==(const TCompactText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const TCompactText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const TCompactText& a, const char* b) { return a.view() == b; }

 private:
  // The word's lowest byte is the first byte in memory; its lowest bit tells
  // an inline text (set; the byte's other bits its length) from a block's
  // address (clear, as every block is at least two-byte aligned).
  static_assert(std::endian::native == std::endian::little);
  static constexpr uintptr_t kInlineTag = 1;
  // A block: one byte of length below 255; else 255 and four bytes of length.
  static constexpr uint8_t kLongLength = 255;

  bool IsInline() const { return (FWord & kInlineTag) != 0; }
  const char* Block() const { return reinterpret_cast<const char*>(FWord); }
  void Free();

  uintptr_t FWord = 0;
};
static_assert(sizeof(TCompactText) == sizeof(void*));

}  // namespace qv
