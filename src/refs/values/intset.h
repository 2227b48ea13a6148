#pragma once
// A bit set over an integer range [lower, upper] that finds the first free or
// used value, sized for large code spaces (four base-62 digits: 14776336
// values): searches skip whole bytes.
#include <cstdint>
#include <vector>

namespace qv {

class TIntegerSet {
 public:
  explicit TIntegerSet(bool fastSearch = true) : FFastSearch(fastSearch) {}

  // Each bound change drops the data; when the bounds differ the set gets
  // (upper - lower) div 8 + 1 cleared bytes. Set the lower bound first.
  void SetUpperBound(int32_t v);
  void SetLowerBound(int32_t v);
  int32_t UpperBound() const { return FUpper; }
  int32_t LowerBound() const { return FLower; }
  int32_t ByteCount() const { return int32_t(FData.size()); }

  void Fill(bool state);
  bool InBounds(int64_t v) const { return v >= FLower && v <= FUpper; }
  bool GetBit(int32_t v) const;
  // state 0 clears, 1 sets, anything else changes nothing.
  void SetBit(int32_t v, int state);
  bool FindFirst(bool state, int32_t& v) const;
  // The first value in [from, to] whose bit equals state.
  bool FindState(int32_t from, int32_t to, int32_t& v, bool state) const;

 private:
  void Realloc();
  bool HasStorage(int32_t v) const;
  std::vector<uint8_t> FData;
  int32_t FUpper = 0;
  int32_t FLower = 0;
  bool FFastSearch;
};

}  // namespace qv
