#pragma once
// Decoders for work modules and blobs that the cash server sends packed: the
// program's own LZW format and the ".lzma" stream of the LZMA SDK.
//
// The decoders work on two small byte-stream interfaces so that they can sit on
// any stream of the program (memory streams, files) through a thin adapter.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

namespace qv {

// Where packed bytes come from.
class TUnpackSource {
 public:
  virtual ~TUnpackSource() = default;
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual size_t Read(uint8_t* buffer, size_t count) = 0;
};

// Where unpacked bytes go.
class TUnpackSink {
 public:
  virtual ~TUnpackSink() = default;
  // Writes up to count bytes; returns how many were taken (fewer: refused).
  virtual size_t Write(const uint8_t* buffer, size_t count) = 0;
};

// A source over bytes in memory, read from a start offset.
class TMemUnpackSource : public TUnpackSource {
 public:
  TMemUnpackSource(const uint8_t* data, size_t size, size_t position = 0)
      : Data(data), Size(size), Pos(position < size ? position : size) {}
  explicit TMemUnpackSource(const std::vector<uint8_t>& data, size_t position = 0)
      : TMemUnpackSource(data.data(), data.size(), position) {}
  size_t Read(uint8_t* buffer, size_t count) override;
  size_t Position() const { return Pos; }

 private:
  const uint8_t* Data;
  size_t Size;
  size_t Pos;
};

// A sink that appends to a byte vector; with a limit it refuses what would
// grow the vector beyond Limit bytes.
class TVectorUnpackSink : public TUnpackSink {
 public:
  explicit TVectorUnpackSink(std::vector<uint8_t>& target, size_t limit = SIZE_MAX)
      : Target(target), Limit(limit) {}
  size_t Write(const uint8_t* buffer, size_t count) override;

 private:
  std::vector<uint8_t>& Target;
  size_t Limit;
};

// Adapters over standard streams (files opened in binary mode).
class TIStreamUnpackSource : public TUnpackSource {
 public:
  explicit TIStreamUnpackSource(std::istream& stream) : Stream(stream) {}
  size_t Read(uint8_t* buffer, size_t count) override;

 private:
  std::istream& Stream;
};

class TOStreamUnpackSink : public TUnpackSink {
 public:
  explicit TOStreamUnpackSink(std::ostream& stream) : Stream(stream) {}
  size_t Write(const uint8_t* buffer, size_t count) override;

 private:
  std::ostream& Stream;
};

// Packing of a work module's transferred data.
enum TWmodPackType : int { ptLZ = 0, ptLZMA = 1 };

// The most bytes a decoder produces: a few bytes of packed input can claim
// gigabytes. Every decoder stops at the limit it is given, else at this
// process-wide ceiling (256 MiB unless set otherwise); a format that carries
// the unpacked size is held to that size as well.
constexpr uint64_t kDefaultUnpackLimit = uint64_t(256) << 20;
void SetUnpackLimit(uint64_t bytes);  // 0: back to the default
uint64_t UnpackLimit();
// The limit a decoder holds to: limit, or UnpackLimit() when it is 0.
uint64_t EffectiveUnpackLimit(uint64_t limit);
// Raises std::runtime_error "Unpacked data exceed the limit of N bytes".
[[noreturn]] void RaiseUnpackLimit(uint64_t limit);

// Results of LZWDecodeStream.
constexpr int LZWOk = 0;            // the end code was reached (or the input was empty)
constexpr int LZWOutputRefused = 1; // the output took fewer bytes than offered
constexpr int LZWBadInput = 2;      // the input ended early or a code cannot be expanded
constexpr int LZWTooLarge = 3;      // the unpacked data would exceed the limit

// Decodes the program's LZW format from the input's current position and
// appends the result to the output, at most limit bytes (0: UnpackLimit()).
// Never throws for bad data: what was decoded before a failure stays in the
// output.
int LZWDecodeStream(TUnpackSource& input, TUnpackSink& output, uint64_t limit = 0);

// Decodes a ".lzma" stream (5 property bytes, 8-byte little-endian size, data).
// Throws std::runtime_error "Incorrect file format" when the header is short,
// "Error in data stream" when the data cannot be decoded and "Unpacked data
// exceed the limit of N bytes" when the size in the header or the data
// produced goes beyond limit (0: UnpackLimit()); what was decoded before the
// failure stays in the output.
void LZMADecodeStream(TUnpackSource& input, TUnpackSink& output, uint64_t limit = 0);

// Unpacks a module's data by its pack type: ptLZ (damage is left to the
// module's checksums; data beyond the limit throws as for LZMA), ptLZMA; any
// other pack type writes nothing.
void DecodeModule(int packType, TUnpackSource& input, TUnpackSink& output, uint64_t limit = 0);

}  // namespace qv
