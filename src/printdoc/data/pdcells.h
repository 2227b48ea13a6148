#pragma once
// The values of a data set's records, kept compact. Job data comes from the
// network and a value takes one byte in its stream at least, so a value here
// takes a kind byte, a form byte and an 8-byte payload (the number, a text of
// up to 8 bytes, or where a longer text lies in one arena of texts): a job
// costs memory in proportion to its size, never a full value object per
// byte. A value reads back exactly as it was set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "printdoc/data/pdvalue.h"

namespace qv::printdoc {

class TPDCells {
 public:
  size_t Size() const { return FKinds.size(); }
  // New values are empty (vtNone, 0).
  void Resize(size_t count);
  void Clear();
  VarType Get(size_t i) const;
  void Set(size_t i, const VarType& v);
  TVarType Kind(size_t i) const { return TVarType(FKinds[i]); }
  // The text of a value (empty for a number).
  std::string Text(size_t i) const;
  void Swap(size_t a, size_t b);
  void Copy(size_t to, size_t from);

 private:
  // Forms: a number, a text of 0..8 bytes in the payload (kInline + length),
  // a text in the arena (offset << 32 | length), or a value of another shape
  // (a text beside a number, an arena past 4 GiB) kept whole aside.
  enum : uint8_t { kNumber = 0, kInline = 1, kArena = 10, kAside = 11 };
  static constexpr size_t kInlineMax = 8;
  void Release(size_t i);
  void CompactArena();
  std::vector<uint8_t> FKinds;
  std::vector<uint8_t> FForms;
  std::vector<uint64_t> FPayloads;
  std::string FArena;
  size_t FGarbage = 0;  // arena bytes no value uses any more (at most)
  std::unordered_map<size_t, VarType> FAside;
};

}  // namespace qv::printdoc
