/*
 * Holds one bit for each integer of an inclusive range, addressed by its distance from the lower
 * bound. Changing a bound reallocates and clears the bits, so both bounds must be set before any
 * value is marked. Reads, writes and searches first check that their values have storage, and
 * assert otherwise.
 */
#include "refs/values/intset.h"

#include <algorithm>
#include <string>

#include "base/object/assertion.h"

namespace qv {

namespace {
constexpr const char* kIntSetModule = "common.lib/intset";
}

void TIntegerSet::Realloc() {
  FData.clear();
  // The subtraction is done in 64 bits because a wide range would overflow int32_t. Bounds 10 and
  // 25 give 15 / 8 + 1 = 2 bytes.
  if (FUpper != FLower && FUpper > FLower) FData.assign(size_t((int64_t(FUpper) - FLower) / 8 + 1), 0);
}

void TIntegerSet::SetUpperBound(int32_t v) {
  FUpper = v;
  Realloc();
}

void TIntegerSet::SetLowerBound(int32_t v) {
  FLower = v;
  Realloc();
}

// This also sets the spare bits after the upper bound, which a search does not report because it
// stops at its last offset.
void TIntegerSet::Fill(bool state) { std::fill(FData.begin(), FData.end(), state ? 0xFF : 0x00); }

bool TIntegerSet::HasStorage(int32_t v) const {
  // Equal bounds leave the set without storage: the one value in bounds has
  // no bit to read.
  return InBounds(v) && size_t((int64_t(v) - FLower) / 8) < FData.size();
}

bool TIntegerSet::GetBit(int32_t v) const {
  if (!HasStorage(v))
    AssertionFailed(std::string("TIntegerSet.getBitState") + ": index value is out of bounds", kIntSetModule, __LINE__);
  int64_t off = int64_t(v) - FLower;
  return (FData[size_t(off / 8)] >> (off % 8)) & 1;
}

void TIntegerSet::SetBit(int32_t v, int state) {
  if (!HasStorage(v))
    AssertionFailed(std::string("TIntegerSet.setBitState") + ": index value is out of bounds", kIntSetModule, __LINE__);
  // With lower bound 10, value 21 has offset 11: byte 1, bit 3.
  int64_t off = int64_t(v) - FLower;
  uint8_t mask = uint8_t(1u << (off % 8));
  if (state == 0)
    FData[size_t(off / 8)] &= uint8_t(~mask);
  else if (state == 1)
    FData[size_t(off / 8)] |= mask;
}

bool TIntegerSet::FindFirst(bool state, int32_t& v) const { return FindState(FLower, FUpper, v, state); }

bool TIntegerSet::FindState(int32_t from, int32_t to, int32_t& v, bool state) const {
  if (!HasStorage(from) || !HasStorage(to))
    AssertionFailed(std::string("TIntegerSet.findState") + ": index value is out of bounds", kIntSetModule, __LINE__);
  if (to < from) AssertionFailed("TIntegerSet.findState: illegal lookUp interval", kIntSetModule, __LINE__);
  const int64_t last = int64_t(to) - FLower;
  int64_t off = int64_t(from) - FLower;
  auto bit = [&](int64_t o) { return ((FData[size_t(o / 8)] >> (o % 8)) & 1) != 0; };
  if (FFastSearch) {
    // Bits up to the end of the first byte, then whole bytes that cannot hold
    // the state are skipped.
    const uint8_t skip = state ? 0x00 : 0xFF;
    while (off <= last && off % 8 != 0) {
      if (bit(off) == state) return v = int32_t(off + FLower), true;
      ++off;
    }
    while (off + 7 <= last && FData[size_t(off / 8)] == skip) off += 8;
  }
  // Finishes the byte where the skipping stopped and the rest of the interval; without fast search
  // this is the entire scan.
  for (; off <= last; ++off)
    if (bit(off) == state) return v = int32_t(off + FLower), true;
  // v keeps its previous value when nothing is found.
  return false;
}

}  // namespace qv
