#pragma once
// The GUID text a reference item keeps. Nearly every item carries one in the
// canonical upper-case form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": those
// are held as their sixteen bytes, inside the item, and written back as the
// same text; any other text (empty, lower case, not a GUID) is held as it is.
// A large catalogue holds a quarter of a million of them: a heap string each
// would cost a block and an allocation per item.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qv {

class TItemGUID {
 public:
  TItemGUID() = default;
  TItemGUID(const TItemGUID& other) { *this = other; }
  TItemGUID& operator=(const TItemGUID& other);
  TItemGUID(TItemGUID&& other) noexcept { Take(other); }
  TItemGUID& operator=(TItemGUID&& other) noexcept {
    if (this != &other) {
      clear();
      Take(other);
    }
    return *this;
  }
  ~TItemGUID() { clear(); }

  // The text as given.
  TItemGUID& operator=(std::string_view text) {
    Assign(text, false);
    return *this;
  }
  // The text with its letters a-z upper-cased when upper is set.
  void Assign(std::string_view text, bool upper);
  void clear();
  bool empty() const { return !FCanonical && (!Text() || Text()->empty()); }
  std::string str() const;

 private:
  // The other texts' holder (nil for none), kept in the first bytes of
  // FData while the value is not canonical.
  std::string* Text() const;
  void SetText(std::string* text);
  void Take(TItemGUID& other);

  // Byte-aligned on purpose: the value packs beside the item's small fields
  // instead of padding the item out to the next eight bytes.
  std::array<uint8_t, 16> FData{};
  bool FCanonical = false;
};
static_assert(sizeof(TItemGUID) == 17 && alignof(TItemGUID) == 1);

}  // namespace qv
