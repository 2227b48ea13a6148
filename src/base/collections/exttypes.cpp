/*
 * Implements the set operations once, over raw bytes that each concrete class supplies through
 * GetBits and GetByteSize. Mutators write those bytes first and then call Changed, so a handler
 * sees the finished state. The string form is the bytes themselves, and streaming uses it in both
 * directions.
 */
#include "base/collections/exttypes.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qv {

void TLongSet::Changed() {
  if (OnChange) OnChange(this);
}

// Negative n needs its own test: -1 / 8 is 0 and would pass the size check. Element 10 lands in
// byte 1 with mask 4. Setting a bit to the value it already has still fires OnChange; an element
// out of range does not.
void TLongSet::SetBit(int32_t n, bool value) {
  if (n < 0 || n / 8 >= GetByteSize()) return;
  uint8_t& b = GetBits()[n / 8];
  uint8_t mask = uint8_t(1u << (n % 8));
  b = value ? uint8_t(b | mask) : uint8_t(b & ~mask);
  Changed();
}

bool TLongSet::Contains(int32_t n) const {
  if (n < 0 || n / 8 >= GetByteSize()) return false;
  return (GetBits()[n / 8] >> (n % 8)) & 1u;
}

void TLongSet::Clear() {
  if (GetByteSize() > 0) std::memset(GetBits(), 0, size_t(GetByteSize()));
  Changed();
}

void TLongSet::SetAll() {
  if (GetByteSize() > 0) std::memset(GetBits(), 0xFF, size_t(GetByteSize()));
  Changed();
}

bool TLongSet::IsEmpty() const {
  const uint8_t* b = GetBits();
  for (int32_t i = 0; i < GetByteSize(); ++i)
    if (b[i]) return false;
  return true;
}

int32_t TLongSet::GetCount() const {
  const uint8_t* b = GetBits();
  int32_t n = 0;
  for (int32_t i = 0; i < GetByteSize(); ++i) n += std::popcount(unsigned(b[i]));
  return n;
}

bool TLongSet::Equals(const TLongSet& other) const {
  return GetByteSize() == other.GetByteSize() &&
         std::memcmp(GetBits(), other.GetBits(), size_t(GetByteSize())) == 0;
}

bool TLongSet::Intersects(const TLongSet& other) const {
  int32_t n = std::min(GetByteSize(), other.GetByteSize());
  const uint8_t* a = GetBits();
  const uint8_t* b = other.GetBits();
  for (int32_t i = 0; i < n; ++i)
    if (a[i] & b[i]) return true;
  return false;
}

TByteSet TLongSet::GetAsByteSet() const {
  TByteSet r;
  // The cap keeps i below 256, past which bitset::set throws.
  int32_t n = std::min(GetByteSize(), 32);
  const uint8_t* b = GetBits();
  for (int32_t i = 0; i < n * 8; ++i)
    if ((b[i / 8] >> (i % 8)) & 1u) r.set(size_t(i));
  return r;
}

std::string TLongSet::AsString() const {
  return std::string(reinterpret_cast<const char*>(GetBits()), size_t(GetByteSize()));
}

void TLongSet::SetAsString(const std::string& bytes) {
  int32_t size = GetByteSize();
  if (size > 0) {
    // Zeroed first so that a short string leaves no old elements: 3 bytes into a 32-byte set leave
    // 29 zero bytes.
    std::memset(GetBits(), 0, size_t(size));
    std::memcpy(GetBits(), bytes.data(), std::min(bytes.size(), size_t(size)));
  }
  Changed();
}

void TLongSet::Assign(TPersistent* source) {
  if (!source) {
    Clear();
    return;
  }
  auto* src = dynamic_cast<TLongSet*>(source);
  if (!src) {
    TPersistent::Assign(source);
    return;
  }
  // Copying onto itself would give memcpy overlapping ranges; nothing changes, so OnChange stays
  // silent.
  if (src == this) return;
  int32_t mine = GetByteSize(), theirs = src->GetByteSize();
  if (theirs < mine) std::memset(GetBits(), 0, size_t(mine));
  int32_t n = std::min(mine, theirs);
  if (n > 0) std::memcpy(GetBits(), src->GetBits(), size_t(n));
  Changed();
}

void TLongSet::DefineProperties(TFiler& filer) {
  TPersistent::DefineProperties(filer);
  // Loading goes through SetAsString, so data of another length is padded or cut, and OnChange
  // fires.
  filer.DefineProperty(
      "Data", [this](TReader& r) { SetAsString(r.ReadString()); },
      [this](TWriter& w) {
        if (auto* raw = dynamic_cast<INetRawStringWriter*>(&w)) raw->WriteRawString(AsString());
        else w.WriteString(AsString());
      },
      true);
}

// 9 bits give 8 / 8 + 1 = 2 bytes, and 0 bits give 1; max lifts negative counts, as -20 would give
// -1.
TLongSetSized::TLongSetSized(int32_t bitCount)
    : FBitCount(bitCount), FData(size_t(std::max((bitCount - 1) / 8 + 1, 1)), 0) {
  Clear();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TLongSet)
QV_CLASS_IMPL(TLongSet256)
QV_CLASS_IMPL(TLongSet16000)
QV_CLASS_IMPL(TLongSetSized)
}  // namespace qv
