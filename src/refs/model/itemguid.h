#pragma once
// The GUID text a reference item keeps. Nearly every item carries one in the
// canonical upper-case form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": those
// are held as their sixteen bytes, inside the item, and written back as the
// same text; any other text (empty, lower case, not a GUID) is held as it is.
// A large catalogue holds a quarter of a million of them: a heap string each
// would cost a block and an allocation per item.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class TItemGUID {
 public:
  TItemGUID() = default;
  TItemGUID(const TItemGUID& other) { *this = other; }
  TItemGUID& operator=(const TItemGUID& other);
  TItemGUID(TItemGUID&&) noexcept = default;
  TItemGUID& operator=(TItemGUID&&) noexcept = default;

  // The text as given.
  TItemGUID& operator=(std::string_view text) {
    Assign(text, false);
    return *this;
  }
  // The text with its letters a-z upper-cased when upper is set.
  void Assign(std::string_view text, bool upper);
  void clear() {
    FCanonical = false;
    FText.reset();
  }
  bool empty() const { return !FCanonical && (!FText || FText->empty()); }
  std::string str() const;

 private:
  std::array<uint8_t, 16> FBytes{};
  bool FCanonical = false;
  std::unique_ptr<std::string> FText;
};

}  // namespace qv
