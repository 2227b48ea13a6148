#include "base/unpack/unpack.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/unpack/lzmaguard.h"

namespace qv {

// ---------------------------------------------------------------------------
// Stream adapters

size_t TMemUnpackSource::Read(uint8_t* buffer, size_t count) {
  size_t n = std::min(count, Size - Pos);
  if (n) std::memcpy(buffer, Data + Pos, n);
  Pos += n;
  return n;
}

size_t TVectorUnpackSink::Write(const uint8_t* buffer, size_t count) {
  size_t room = Target.size() < Limit ? Limit - Target.size() : 0;
  size_t n = std::min(count, room);
  Target.insert(Target.end(), buffer, buffer + n);
  return n;
}

size_t TIStreamUnpackSource::Read(uint8_t* buffer, size_t count) {
  if (!Stream.good()) return 0;
  Stream.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
  return static_cast<size_t>(Stream.gcount());
}

size_t TOStreamUnpackSink::Write(const uint8_t* buffer, size_t count) {
  if (!Stream.good()) return 0;
  Stream.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(count));
  return Stream.good() ? count : 0;
}

namespace {

std::atomic<uint64_t> gUnpackLimit{kDefaultUnpackLimit};

// Passes at most Room bytes on; what goes beyond is refused and remembered.
class TLimitedSink : public TUnpackSink {
 public:
  TLimitedSink(TUnpackSink& inner, uint64_t limit) : Inner(inner), Room(limit) {}
  size_t Write(const uint8_t* buffer, size_t count) override {
    size_t n = size_t(std::min<uint64_t>(count, Room));
    if (n < count) Exceeded = true;
    size_t written = n ? Inner.Write(buffer, n) : 0;
    Room -= written;
    return written;
  }
  bool Exceeded = false;

 private:
  TUnpackSink& Inner;
  uint64_t Room;
};

// Reads until count bytes are in or the source has no more.
size_t ReadFull(TUnpackSource& input, uint8_t* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    size_t n = input.Read(buffer + got, count - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

// ---------------------------------------------------------------------------
// LZW

constexpr uint32_t kEndCode = 256;
constexpr uint32_t kWidenCode = 257;
constexpr uint32_t kRestartCode = 258;
constexpr uint32_t kFirstFreeCode = 259;
constexpr uint32_t kLastCode = 4095;
constexpr size_t kStackSize = 5021;
// Codes wider than this cannot be held by the bit reader; the dictionary
// never needs more than 12 bits anyway.
constexpr int kMaxWidth = 32;

// Codes packed least significant bit first; bits left over from the last byte
// stay for the next code, whatever that code means.
class TLZWBitReader {
 public:
  explicit TLZWBitReader(TUnpackSource& input) : Input(input) {}

  bool ReadCode(int width, uint32_t& code) {
    if (BitCount < width) {
      size_t need = static_cast<size_t>(width - BitCount + 7) / 8;
      uint8_t bytes[8];
      size_t got = ReadFull(Input, bytes, need);
      BytesRead += got;
      if (got < need) return false;
      for (size_t i = 0; i < need; ++i) {
        Bits |= static_cast<uint64_t>(bytes[i]) << BitCount;
        BitCount += 8;
      }
    }
    code = static_cast<uint32_t>(Bits & ((uint64_t{1} << width) - 1));
    Bits >>= width;
    BitCount -= width;
    return true;
  }

  uint64_t BytesRead = 0;

 private:
  TUnpackSource& Input;
  uint64_t Bits = 0;
  int BitCount = 0;
};

class TLZWDecoder {
 public:
  TLZWDecoder(TUnpackSource& input, TUnpackSink& output)
      : Reader(input), Output(output), Prefix(kLastCode + 1), Suffix(kLastCode + 1), Stack(kStackSize) {}

  int Run() {
    int result = ResetLZWTable();
    while (result == kGoOn) result = Step();
    // An input that had nothing in it at all is an empty, successful decode.
    if (result == LZWBadInput && Reader.BytesRead == 0) result = LZWOk;
    return result;
  }

 private:
  static constexpr int kGoOn = -1;

  // Starts a new dictionary and takes the first code of the new run.
  int ResetLZWTable() {
    Width = 9;
    NextFree = kFirstFreeCode;
    uint32_t code;
    if (!Reader.ReadCode(Width, code)) return LZWBadInput;
    // An end code right after a restart ends the data (an empty run).
    if (code == kEndCode) return LZWOk;
    Previous = code;
    First = static_cast<uint8_t>(code & 0xFF);
    return Output.Write(&First, 1) == 1 ? kGoOn : LZWOutputRefused;
  }

  int Step() {
    uint32_t code;
    if (!Reader.ReadCode(Width, code)) return LZWBadInput;
    if (code == kEndCode) return LZWOk;
    if (code == kWidenCode) {
      if (Width >= kMaxWidth) return LZWBadInput;
      ++Width;
      return kGoOn;
    }
    if (code == kRestartCode) return ResetLZWTable();

    size_t depth = 0;
    if (code < NextFree) {
      if (!UnwindLZWString(code, depth)) return LZWBadInput;
    } else if (code == NextFree) {
      // The string being defined right now: the previous one plus its own first byte.
      Stack[depth++] = First;
      if (!UnwindLZWString(Previous, depth)) return LZWBadInput;
    } else {
      return LZWBadInput;  // beyond anything defined so far: damaged data
    }
    First = Stack[depth - 1];

    // The stack holds the string last byte first.
    std::reverse(Stack.begin(), Stack.begin() + static_cast<std::ptrdiff_t>(depth));
    if (Output.Write(Stack.data(), depth) != depth) return LZWOutputRefused;

    if (NextFree <= kLastCode) {
      Prefix[NextFree] = Previous;
      Suffix[NextFree] = First;
      ++NextFree;
    }
    Previous = code;
    return kGoOn;
  }

  // Pushes the string of code onto the stack, from its last byte to its root.
  // Fails on a code that is not a byte and not a defined entry, and on a chain
  // longer than the stack (which also stops a damaged, cyclic chain).
  bool UnwindLZWString(uint32_t code, size_t& depth) {
    while (code > 0xFF) {
      if (code < kFirstFreeCode || code >= NextFree || depth >= kStackSize) return false;
      Stack[depth++] = Suffix[code];
      code = Prefix[code];
    }
    if (depth >= kStackSize) return false;
    Stack[depth++] = static_cast<uint8_t>(code);
    return true;
  }

  TLZWBitReader Reader;
  TUnpackSink& Output;
  std::vector<uint32_t> Prefix;
  std::vector<uint8_t> Suffix;
  std::vector<uint8_t> Stack;
  int Width = 9;
  uint32_t NextFree = kFirstFreeCode;
  uint32_t Previous = 0;
  uint8_t First = 0;
};

// ---------------------------------------------------------------------------
// LZMA

[[noreturn]] void RaiseLZMA(const char* text) { throw std::runtime_error(text); }

}  // namespace

void SetUnpackLimit(uint64_t bytes) { gUnpackLimit = bytes ? bytes : kDefaultUnpackLimit; }

uint64_t UnpackLimit() { return gUnpackLimit; }

uint64_t EffectiveUnpackLimit(uint64_t limit) { return limit ? limit : UnpackLimit(); }

void RaiseUnpackLimit(uint64_t limit) {
  throw std::runtime_error("Unpacked data exceed the limit of " + std::to_string(limit) + " bytes");
}

int LZWDecodeStream(TUnpackSource& input, TUnpackSink& output, uint64_t limit) {
  // The format carries no size: the limit alone bounds it.
  TLimitedSink limited(output, EffectiveUnpackLimit(limit));
  TLZWDecoder decoder(input, limited);
  int result = decoder.Run();
  return result == LZWOutputRefused && limited.Exceeded ? LZWTooLarge : result;
}

void LZMADecodeStream(TUnpackSource& input, TUnpackSink& output, uint64_t limit) {
  limit = EffectiveUnpackLimit(limit);
  // Header: the properties byte (lc, lp, pb), the 32-bit dictionary size and
  // the 64-bit uncompressed size (all bits set: unknown, up to the end marker).
  std::array<uint8_t, 13> header{};
  if (ReadFull(input, header.data(), 5) < 5) RaiseLZMA("Incorrect file format");
  if (ReadFull(input, header.data() + 5, 8) < 8) RaiseLZMA("Incorrect file format");

  // With a known size the decoder never looks further back than what it has
  // produced, so a dictionary larger than the data only costs memory: a
  // header claiming gigabytes for a small module gets a dictionary of the
  // module's size. Decoding is the same either way.
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i) size |= static_cast<uint64_t>(header[5 + i]) << (8 * i);
  uint32_t dictionary = static_cast<uint32_t>(header[1]) | (static_cast<uint32_t>(header[2]) << 8) |
                        (static_cast<uint32_t>(header[3]) << 16) | (static_cast<uint32_t>(header[4]) << 24);
  // A size beyond the limit is refused before anything is decoded; without a
  // size the limit bounds the output, and so the dictionary too.
  if (size != UINT64_MAX && size > limit) RaiseUnpackLimit(limit);
  uint64_t most = size != UINT64_MAX ? size : limit;
  if (most < dictionary) {
    uint32_t needed = static_cast<uint32_t>(std::max<uint64_t>(most, 4096));
    for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<uint8_t>(needed >> (8 * i));
  }

  TLZMAStreamGuard guard;
  lzma_stream& strm = guard.Stream;
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) RaiseLZMA("Error in data stream");

  std::vector<uint8_t> in(1 << 16);
  std::vector<uint8_t> out(1 << 16);
  strm.next_in = header.data();
  strm.avail_in = header.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  lzma_action action = LZMA_RUN;
  uint64_t total = 0;

  for (;;) {
    if (strm.avail_in == 0 && action == LZMA_RUN) {
      size_t n = input.Read(in.data(), in.size());
      strm.next_in = in.data();
      strm.avail_in = n;
      if (n == 0) action = LZMA_FINISH;
    }
    lzma_ret ret = lzma_code(&strm, action);
    size_t produced = out.size() - strm.avail_out;
    if (produced && (strm.avail_out == 0 || ret != LZMA_OK)) {
      if (produced > limit - total) {
        // Up to the limit, as far as the output takes it; then the refusal.
        output.Write(out.data(), size_t(limit - total));
        RaiseUnpackLimit(limit);
      }
      total += produced;
      if (output.Write(out.data(), produced) != produced) RaiseLZMA("Stream write error");
      strm.next_out = out.data();
      strm.avail_out = out.size();
    }
    if (ret == LZMA_STREAM_END) return;
    if (ret != LZMA_OK) RaiseLZMA("Error in data stream");
  }
}

void DecodeModule(int packType, TUnpackSource& input, TUnpackSink& output, uint64_t limit) {
  switch (packType) {
    case ptLZ:
      if (LZWDecodeStream(input, output, limit) == LZWTooLarge) RaiseUnpackLimit(EffectiveUnpackLimit(limit));
      break;
    case ptLZMA:
      LZMADecodeStream(input, output, limit);
      break;
    default:
      break;
  }
}

}  // namespace qv
