#pragma once
// Bit sets of small non-negative integers: element n is bit n mod 8 (least
// significant first) of byte n div 8. Elements outside a set's size are
// ignored by every operation.
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/classes.h"

namespace qv {

using TByteSet = std::bitset<256>;

class TLongSet : public TPersistent {
  QV_CLASS(TLongSet, TPersistent)
 public:
  // Fired after every change.
  TNotifyEvent OnChange;

  virtual uint8_t* GetBits() = 0;
  const uint8_t* GetBits() const { return const_cast<TLongSet*>(this)->GetBits(); }
  virtual int32_t GetByteSize() const { return 0; }
  // The highest element: byte size x 8 - 1.
  virtual int32_t GetHigh() const { return GetByteSize() * 8 - 1; }
  // A new empty set of the same class and size (owned by the caller).
  virtual TLongSet* Clone() const = 0;

  void Include(int32_t n) { SetBit(n, true); }
  void Exclude(int32_t n) { SetBit(n, false); }
  void SetBit(int32_t n, bool value);
  bool Contains(int32_t n) const;
  bool Bits(int32_t n) const { return Contains(n); }
  void Clear();
  void SetAll();
  bool IsEmpty() const;
  // Elements present from 0 to GetHigh.
  int32_t GetCount() const;
  // Same byte size and same bytes.
  bool Equals(const TLongSet& other) const;
  // Some element below the smaller set's capacity is in both.
  bool Intersects(const TLongSet& other) const;
  // The first 32 bytes as a set of 0..255 (a smaller set completed with zeros).
  TByteSet GetAsByteSet() const;
  // The raw bytes (length = byte size).
  std::string AsString() const;
  // Clears the set and copies min(length, byte size) bytes.
  void SetAsString(const std::string& bytes);

  // From a TLongSet: bytes copied (min of the sizes; a smaller source clears
  // the target first); nil clears; OnChange fires once.
  void Assign(TPersistent* source) override;

 protected:
  TLongSet() = default;
  // The defined property "Data", always written: raw bytes through the
  // writer's INetRawStringWriter when it has one, else its string writer.
  void DefineProperties(TFiler& filer) override;
  void Changed();
};

class TLongSet256 : public TLongSet {
  QV_CLASS(TLongSet256, TLongSet)
 public:
  TLongSet256() { Clear(); }
  uint8_t* GetBits() override { return FData; }
  int32_t GetByteSize() const override { return 32; }
  TLongSet* Clone() const override { return new TLongSet256; }

 private:
  uint8_t FData[32] = {};
};

class TLongSet16000 : public TLongSet {
  QV_CLASS(TLongSet16000, TLongSet)
 public:
  TLongSet16000() { Clear(); }
  uint8_t* GetBits() override { return FData; }
  int32_t GetByteSize() const override { return 2000; }
  TLongSet* Clone() const override { return new TLongSet16000; }

 private:
  uint8_t FData[2000] = {};
};

// A set of a size chosen at creation: (bitCount - 1) div 8 + 1 bytes, at least 1.
class TLongSetSized : public TLongSet {
  QV_CLASS(TLongSetSized, TLongSet)
 public:
  explicit TLongSetSized(int32_t bitCount);
  uint8_t* GetBits() override { return FData.data(); }
  int32_t GetByteSize() const override { return int32_t(FData.size()); }
  TLongSet* Clone() const override { return new TLongSetSized(FBitCount); }
  int32_t BitCount() const { return FBitCount; }

 private:
  int32_t FBitCount;
  std::vector<uint8_t> FData;
};

}  // namespace qv
