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

// Results of LZWDecodeStream.
constexpr int LZWOk = 0;            // the end code was reached (or the input was empty)
constexpr int LZWOutputRefused = 1; // the output took fewer bytes than offered
constexpr int LZWBadInput = 2;      // the input ended early or a code cannot be expanded

// Decodes the program's LZW format from the input's current position and
// appends the result to the output. Never throws for bad data: what was
// decoded before a failure stays in the output.
int LZWDecodeStream(TUnpackSource& input, TUnpackSink& output);

// Decodes a ".lzma" stream (5 property bytes, 8-byte little-endian size, data).
// Throws std::runtime_error "Incorrect file format" when the header is short and
// "Error in data stream" when the data cannot be decoded; what was decoded
// before the failure stays in the output.
void LZMADecodeStream(TUnpackSource& input, TUnpackSink& output);

// Unpacks a module's data by its pack type: ptLZ (result code ignored; the
// module's checksums catch damage), ptLZMA; any other pack type writes nothing.
void DecodeModule(int packType, TUnpackSource& input, TUnpackSink& output);

}  // namespace qv
