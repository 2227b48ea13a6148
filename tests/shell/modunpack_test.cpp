/*
 * Checks the LZW and LZMA module decoders by packing data, decoding it through in-memory or file
 * sources and sinks, and comparing the bytes and the reported outcome. LZW input comes from a
 * small encoder here or from hand-written code sequences, LZMA input from liblzma with its header
 * bytes edited afterwards. The LZW decoder answers with a result code while the LZMA decoder
 * throws, so each has a wrapper that returns the outcome together with the output written so far.
 * The last tests go through DecodeModule, which picks the decoder by pack type and applies an
 * output limit; one of them changes the process-wide limit and has to put it back.
 */
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/unpack/unpack.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Damages packed data in place: bit flips, overwritten, cut and inserted bytes.
void Mutate(Bytes& m, int edits, std::mt19937& rng) {
  // The emptiness check keeps the modulo below from dividing by zero. No edit can empty a
  // non-empty buffer, as the cut keeps pos + 1 bytes, so at least one.
  for (int e = 0; e < edits && !m.empty(); ++e) {
    size_t pos = rng() % m.size();
    switch (rng() % 4) {
      case 0: m[pos] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 1: m[pos] = static_cast<uint8_t>(rng()); break;
      case 2: m.resize(pos + 1); break;
      default: m.insert(m.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<uint8_t>(rng())); break;
    }
  }
}

// Packs codes of the given widths least significant bit first.
class TCodeWriter {
 public:
  // New bits go in above the Count pending ones, and whole bytes leave from the bottom. Putting 97
  // and then 98 at 9 bits writes 0x61, keeps one bit, then writes 0xC4 (98 shifted by one) and
  // keeps two. The code must fit its width, or its upper bits would mix with the next code.
  void Put(uint32_t code, int width) {
    Bits |= static_cast<uint64_t>(code) << Count;
    Count += width;
    while (Count >= 8) {
      Out.push_back(static_cast<uint8_t>(Bits));
      Bits >>= 8;
      Count -= 8;
    }
  }
  // The last partial byte is filled up with zero bits. Out is not cleared, so a writer serves one
  // stream.
  Bytes Finish() {
    if (Count > 0) Out.push_back(static_cast<uint8_t>(Bits));
    Count = 0;
    Bits = 0;
    return Out;
  }

 private:
  Bytes Out;
  uint64_t Bits = 0;
  // Between calls this is 0 to 7, so even a 32-bit code fits into the 64-bit buffer.
  int Count = 0;
};

// A plain LZW encoder of the same format, standing in for the server side:
// widens (code 257) whenever the next code does not fit, stops learning
// after code 4095.
struct TTestLZWEncoder {
  // Highest code passed to emit. The widening code 257 is written directly and does not count
  // here.
  int MaxCodeUsed = 0;
  bool DictionaryFilled = false;

  Bytes Encode(const Bytes& data) {
    TCodeWriter w;
    int width = 9;
    // The width is shared by all calls and only grows. Code 512 at width 9 first writes 257 in 9
    // bits and then goes out itself in 10, which is how the decoder learns of the change.
    auto emit = [&](uint32_t code) {
      while (code >= (1u << width)) {
        w.Put(257, width);
        ++width;
      }
      w.Put(code, width);
      MaxCodeUsed = std::max<int>(MaxCodeUsed, static_cast<int>(code));
    };
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
    // 256 ends the data, 257 widens and 258 restarts, so 259 is the first code free for a learnt
    // entry.
    uint32_t next = 259;
    bool have = false;
    uint32_t prefix = 0;
    for (uint8_t b : data) {
      if (!have) {
        prefix = b;
        have = true;
        continue;
      }
      // Extends the current match as long as the pair of prefix code and next byte is known. For
      // "aaa" the second a writes 97 and learns 259 = (a, a), the third turns the prefix into 259,
      // and the output is 97, 259, 256.
      auto it = dict.find({prefix, b});
      if (it != dict.end()) {
        prefix = it->second;
        continue;
      }
      emit(prefix);
      if (next <= 4095)
        dict[{prefix, b}] = next++;
      else
        DictionaryFilled = true;
      prefix = b;
    }
    // The last match is still pending when the data ends. Empty data has none and packs to the end
    // code alone.
    if (have) emit(prefix);
    emit(256);
    return w.Finish();
  }
};

struct TLZWResult {
  int Code;
  std::string Output;
};

// Output holds whatever reached the sink before the decoder stopped, also when the code reports a
// failure.
TLZWResult Decode(const Bytes& packed, size_t limit = SIZE_MAX) {
  qv::TMemUnpackSource in(packed);
  Bytes out;
  qv::TVectorUnpackSink sink(out, limit);
  int code = qv::LZWDecodeStream(in, sink);
  return {code, ToString(out)};
}

// Each width is given by the caller and nothing is widened automatically, so sequences that the
// encoder above would not write can be built too.
Bytes Pack(std::initializer_list<std::pair<uint32_t, int>> codes) {
  TCodeWriter w;
  for (auto [code, width] : codes) w.Put(code, width);
  return w.Finish();
}

struct TLZWCase {
  const char* Name;
  Bytes Packed;
  int Result;
  std::string Output;
};

TEST(LZWDecodeStream, CodeSequences) {
  // In "repeated prefix" 259 arrives while it is still being learnt, so it must decode as the
  // previous string plus its own first byte. Three 9-bit codes fill 27 of 32 bits, and the 5 left
  // over are too few for another code, hence the bad input in "input ends inside a code". In the
  // last case a leading 257 is expected to come out as its low byte 0x01 instead of widening, and
  // entry 259 built on it is refused.
  const TLZWCase cases[] = {
      {"empty input", {}, qv::LZWOk, ""},
      {"bytes then end", Pack({{97, 9}, {98, 9}, {99, 9}, {256, 9}}), qv::LZWOk, "abc"},
      // 259 = (a, b) and 260 = (b, c) were learnt from abc.
      {"learnt entries", Pack({{97, 9}, {98, 9}, {99, 9}, {259, 9}, {260, 9}, {256, 9}}), qv::LZWOk, "abcabbc"},
      {"repeated prefix", Pack({{97, 9}, {259, 9}, {256, 9}}), qv::LZWOk, "aaa"},
      {"widen before third code", Pack({{97, 9}, {98, 9}, {257, 9}, {99, 10}, {256, 10}}), qv::LZWOk, "abc"},
      {"restart goes back to 9 bits", Pack({{97, 9}, {257, 9}, {98, 10}, {258, 10}, {99, 9}, {256, 9}}), qv::LZWOk,
       "abc"},
      // After the restart 259 is learnt afresh: (x, y), not (a, b).
      {"restart renumbers entries",
       Pack({{97, 9}, {98, 9}, {258, 9}, {120, 9}, {121, 9}, {259, 9}, {256, 9}}), qv::LZWOk, "abxyxy"},
      {"end code alone", Pack({{256, 9}}), qv::LZWOk, ""},
      {"restart then end", Pack({{97, 9}, {258, 9}, {256, 9}}), qv::LZWOk, "a"},
      {"input ends inside a code", Pack({{97, 9}, {98, 9}, {99, 9}}), qv::LZWBadInput, "abc"},
      {"single stray byte", Bytes{0x61}, qv::LZWBadInput, ""},
      {"code beyond the dictionary", Pack({{97, 9}, {300, 9}, {256, 9}}), qv::LZWBadInput, "a"},
      {"reserved code as a prefix", Pack({{257, 9}, {97, 9}, {259, 9}, {256, 9}}), qv::LZWBadInput,
       std::string("\x01" "a", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLZWResult r = Decode(c.Packed);
    EXPECT_EQ(r.Code, c.Result);
    EXPECT_EQ(r.Output, c.Output);
  }
}

TEST(LZWDecodeStream, EndlessWideningIsRefused) {
  TCodeWriter w;
  w.Put(97, 9);
  // Every 257 is written at the width the one before it asked for, so each is well formed by
  // itself. Only a bound on the width inside the decoder can end this with an error.
  for (int width = 9; width <= 32; ++width) w.Put(257, width);
  TLZWResult r = Decode(w.Finish());
  EXPECT_EQ(r.Code, qv::LZWBadInput);
  EXPECT_EQ(r.Output, "a");
}

TEST(LZWDecodeStream, RefusedOutputStopsWithCode1) {
  // The sink takes two bytes and refuses the third, which must be told apart from damaged input.
  TLZWResult r = Decode(Pack({{97, 9}, {98, 9}, {99, 9}, {256, 9}}), 2);
  EXPECT_EQ(r.Code, qv::LZWOutputRefused);
  EXPECT_EQ(r.Output, "ab");
}

TEST(LZWDecodeStream, ReadsFromCurrentPositionAndStopsAtEndCode) {
  Bytes packed = {0xEE, 0xEE};
  Bytes body = Pack({{104, 9}, {105, 9}, {256, 9}});
  packed.insert(packed.end(), body.begin(), body.end());
  packed.push_back(0x55);  // whatever follows the packed data
  qv::TMemUnpackSource in(packed, 2);
  // The sink appends, so the byte already in the vector has to survive.
  Bytes out = ToBytes(">");
  qv::TVectorUnpackSink sink(out);
  EXPECT_EQ(qv::LZWDecodeStream(in, sink), qv::LZWOk);
  EXPECT_EQ(ToString(out), ">hi");
  // Three 9-bit codes take 4 bytes, so the position must be 6. A decoder that read ahead would
  // have consumed the 0x55 as well.
  EXPECT_EQ(in.Position(), 2 + body.size());
}

// The same seed gives the same bytes on each run. Repeated words make the data compressible, stray
// random bytes keep it irregular, and the final resize cuts the last word to the exact size.
Bytes SampleData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::string words[] = {"PRELOAD", "module ", "printer ", "Quorvel ", "\r\n", "0123", "\0\0\0\0"};
  Bytes data;
  while (data.size() < size) {
    if (rng() % 5 == 0) {
      data.push_back(static_cast<uint8_t>(rng()));
    } else {
      const std::string& w = words[rng() % std::size(words)];
      data.insert(data.end(), w.begin(), w.end());
    }
  }
  data.resize(size);
  return data;
}

TEST(LZWDecodeStream, RoundTripFillsTheDictionary) {
  for (size_t size : {size_t{1}, size_t{2}, size_t{1000}, size_t{200000}}) {
    SCOPED_TRACE(size);
    Bytes data = SampleData(size, 7);
    TTestLZWEncoder enc;
    Bytes packed = enc.Encode(data);
    if (size == 200000) {
      // Past code 4095 nothing more is learnt, and the top codes still decode.
      EXPECT_TRUE(enc.DictionaryFilled);
      EXPECT_EQ(enc.MaxCodeUsed, 4095);
    }
    TLZWResult r = Decode(packed);
    EXPECT_EQ(r.Code, qv::LZWOk);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both strings of up to 200000
    // bytes.
    EXPECT_TRUE(r.Output == ToString(data));
  }
}

// Deterministic mutations of valid packed data: every outcome must be one of
// the three result codes, with bounded output, and nothing may crash or hang.
TEST(LZWDecodeStream, MutatedInputsFailCleanly) {
  Bytes data = SampleData(4000, 11);
  Bytes packed = TTestLZWEncoder().Encode(data);
  std::mt19937 rng(12345);
  int failures = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes m = packed;
    int edits = 1 + static_cast<int>(rng() % 4);
    Mutate(m, edits, rng);
    TLZWResult r = Decode(m, 1 << 20);
    // The content is not compared: the packed data carries no checksum, so a changed byte code may
    // still decode to the end with LZWOk.
    ASSERT_TRUE(r.Code == qv::LZWOk || r.Code == qv::LZWOutputRefused || r.Code == qv::LZWBadInput);
    if (r.Code != qv::LZWOk) ++failures;
  }
  // Without a single failure the mutations would have tested nothing.
  EXPECT_GT(failures, 0);
}

// --- LZMA ---------------------------------------------------------------------

Bytes LZMAEncode(const Bytes& data) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1 << 20;
  // This encoder writes the .lzma layout the tests below edit by offset: one properties byte, four
  // bytes of dictionary size, eight bytes of unpacked size, then the data from byte 13.
  EXPECT_EQ(lzma_alone_encoder(&strm, &opt), LZMA_OK);
  // Half as much again plus 1024 bytes leaves room for data that does not compress. A single
  // lzma_code call has to finish the stream; with too little space it would not return
  // LZMA_STREAM_END.
  Bytes out(data.size() + data.size() / 2 + 1024);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  EXPECT_EQ(ret, LZMA_STREAM_END);
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return out;
}

struct TLZMAResult {
  std::string Error;  // empty: no exception
  Bytes Output;
};

// Turns the exception into text. The sink writes straight into r.Output, so the bytes decoded
// before a throw are kept for the caller to check.
TLZMAResult LZMADecode(const Bytes& packed, size_t limit = SIZE_MAX) {
  qv::TMemUnpackSource in(packed);
  TLZMAResult r;
  qv::TVectorUnpackSink sink(r.Output, limit);
  try {
    qv::LZMADecodeStream(in, sink);
  } catch (const std::runtime_error& e) {
    r.Error = e.what();
  }
  return r;
}

// Stores the size least significant byte first in bytes 5 to 12, so packed must hold at least 13
// bytes. 300000 is 0x493E0 and becomes E0 93 04 followed by five zeros.
void SetSizeField(Bytes& packed, uint64_t size) {
  for (int i = 0; i < 8; ++i) packed[5 + i] = static_cast<uint8_t>(size >> (8 * i));
}

TEST(LZMADecodeStream, DecodesWithUnknownAndKnownSize) {
  Bytes data = SampleData(300000, 3);
  Bytes packed = LZMAEncode(data);
  // The encoder leaves the size unknown: decoding runs to the end marker.
  for (int i = 5; i < 13; ++i) ASSERT_EQ(packed[i], 0xFF);
  TLZMAResult r = LZMADecode(packed);
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.Output == data);

  // The header edits from here on add up in the same buffer, and the compressed data behind them,
  // end marker included, stays as it was.
  SetSizeField(packed, data.size());
  r = LZMADecode(packed);
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.Output == data);

  // A header asking for a 4 GiB dictionary for this small module decodes the same.
  for (int i = 1; i <= 4; ++i) packed[i] = 0xFF;
  r = LZMADecode(packed);
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.Output == data);

  // Data ends (end marker) before the size in the header is reached.
  SetSizeField(packed, data.size() + 1);
  EXPECT_EQ(LZMADecode(packed).Error, "Error in data stream");
}

TEST(LZMADecodeStream, EmptyDataWithKnownSizeZero) {
  // Header with size 0 and the five bytes of a freshly started range coder.
  Bytes packed = {0x5D, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A known size of zero is complete at once, so no end marker is needed after these 18 bytes.
  TLZMAResult r = LZMADecode(packed);
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.Output.empty());
}

TEST(LZMADecodeStream, DamagedInputs) {
  Bytes data = SampleData(50000, 5);
  Bytes packed = LZMAEncode(data);
  Bytes corrupt = packed;
  // Starts behind the 13-byte header, so the failure comes from the data and not from the
  // properties or the size.
  for (size_t i = 13; i < corrupt.size(); i += 7) corrupt[i] ^= 0x5A;
  Bytes badProps = packed;
  // The byte packs (pb * 5 + lp) * 9 + lc, whose largest valid value is 224.
  badProps[0] = 225;  // lc/lp/pb out of range
  Bytes truncated(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));

  // The split between the two messages is the header: fewer than 13 bytes is a wrong format, and
  // whatever fails after a complete header is a data error.
  const struct {
    const char* Name;
    Bytes Packed;
    const char* Error;
  } cases[] = {
      {"empty", {}, "Incorrect file format"},
      {"four bytes", Bytes(packed.begin(), packed.begin() + 4), "Incorrect file format"},
      {"ends inside the size", Bytes(packed.begin(), packed.begin() + 9), "Incorrect file format"},
      {"header only", Bytes(packed.begin(), packed.begin() + 13), "Error in data stream"},
      {"corrupt data", corrupt, "Error in data stream"},
      {"bad properties", badProps, "Error in data stream"},
      {"truncated", truncated, "Error in data stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLZMAResult r = LZMADecode(c.Packed);
    EXPECT_EQ(r.Error, c.Error);
    // Whatever was decoded before the failure is a true prefix of the data.
    if (std::string(c.Name) == "truncated") {
      EXPECT_FALSE(r.Output.empty());
      EXPECT_TRUE(std::equal(r.Output.begin(), r.Output.end(), data.begin()));
    }
  }
}

TEST(LZMADecodeStream, RefusedOutputRaises) {
  Bytes data = SampleData(200000, 9);
  TLZMAResult r = LZMADecode(LZMAEncode(data), 1000);
  EXPECT_EQ(r.Error, "Stream write error");
  // The sink fills up to its limit before it refuses, so exactly 1000 bytes arrive.
  EXPECT_EQ(r.Output.size(), 1000u);
}

TEST(LZMADecodeStream, MutatedInputsFailCleanly) {
  Bytes data = SampleData(3000, 13);
  Bytes packed = LZMAEncode(data);
  SetSizeField(packed, data.size());
  std::mt19937 rng(54321);
  for (int i = 0; i < 3000; ++i) {
    Bytes m = packed;
    int edits = 1 + static_cast<int>(rng() % 3);
    Mutate(m, edits, rng);
    TLZMAResult r = LZMADecode(m, 1 << 20);
    // The last message names the default ceiling of 256 MiB. A mutated size field can announce
    // more than that, although the sink itself stops at 1 MiB.
    ASSERT_TRUE(r.Error.empty() || r.Error == "Incorrect file format" || r.Error == "Error in data stream" ||
                r.Error == "Stream write error" || r.Error == "Unpacked data exceed the limit of 268435456 bytes")
        << r.Error;
  }
}

// --- DecodeModule and file streams -------------------------------------------

TEST(DecodeModule, ChoosesDecoderByPackType) {
  Bytes data = ToBytes("work module contents, work module contents");
  Bytes lz = TTestLZWEncoder().Encode(data);
  Bytes lzma = LZMAEncode(data);

  // The int{} makes both pairs the same type, which the braced list of the loop requires.
  for (auto [type, packed] : {std::pair{int{qv::ptLZ}, lz}, std::pair{int{qv::ptLZMA}, lzma}}) {
    qv::TMemUnpackSource in(packed);
    Bytes out;
    qv::TVectorUnpackSink sink(out);
    qv::DecodeModule(type, in, sink);
    EXPECT_TRUE(out == data) << type;
  }
  // An unknown pack type writes nothing.
  qv::TMemUnpackSource in(lzma);
  Bytes out;
  qv::TVectorUnpackSink sink(out);
  qv::DecodeModule(7, in, sink);
  EXPECT_TRUE(out.empty());

  // Damaged LZ data is not raised: what was decoded stays.
  Bytes cut(lz.begin(), lz.begin() + 10);
  // Ten bytes hold eight whole 9-bit codes and no end code. The vector is still empty from the
  // step above, so what is found in it afterwards comes from this call.
  qv::TMemUnpackSource cutIn(cut);
  qv::DecodeModule(qv::ptLZ, cutIn, sink);
  EXPECT_FALSE(out.empty());
}

// Zeros pack to next to nothing: a bomb in each format, refused at the limit
// with a clear error and never more output than the limit.
TEST(DecodeModule, BombsAreRefusedAtTheLimit) {
  Bytes zeros(size_t(1) << 20, 0);
  Bytes lz = TTestLZWEncoder().Encode(zeros);
  Bytes lzma = LZMAEncode(zeros);
  Bytes sized = lzma;
  SetSizeField(sized, zeros.size());
  Bytes hugeDictionary = lzma;
  for (int i = 1; i <= 4; ++i) hugeDictionary[i] = 0xFF;
  // Proves that the inputs really are bombs: both packed forms together stay below one percent of
  // the 1 MiB they unpack to.
  ASSERT_LT(lz.size() + lzma.size(), zeros.size() / 100);
  const uint64_t limit = 64 << 10;
  const std::string error = "Unpacked data exceed the limit of 65536 bytes";
  // Packed is a reference on purpose: the loop recognises the case with the size in the header by
  // its address, which a copy would break.
  const struct {
    const char* Name;
    int Type;
    const Bytes& Packed;
  } cases[] = {{"lzw", qv::ptLZ, lz},
               {"lzma, size unknown", qv::ptLZMA, lzma},
               {"lzma, size in the header", qv::ptLZMA, sized},
               {"lzma, 4 GiB dictionary", qv::ptLZMA, hugeDictionary}};
  // The sink has no limit of its own, so a refusal can come only from lim or, when lim is 0, from
  // the process-wide limit.
  auto decode = [](int type, const Bytes& packed, uint64_t lim, Bytes& out) -> std::string {
    qv::TMemUnpackSource in(packed);
    qv::TVectorUnpackSink sink(out);
    try {
      qv::DecodeModule(type, in, sink, lim);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes out;
    EXPECT_EQ(decode(c.Type, c.Packed, limit, out), error);
    EXPECT_LE(out.size(), limit);
    // A size in the header beyond the limit is refused before any decoding.
    if (&c.Packed == &sized) {
      EXPECT_TRUE(out.empty());
    }
    // The process-wide ceiling holds where no limit is given.
    qv::SetUnpackLimit(limit);
    out.clear();
    EXPECT_EQ(decode(c.Type, c.Packed, 0, out), error);
    // Zero brings back the default, as the check after the loop confirms. The limit is global and
    // would otherwise carry over into later tests of the same process.
    qv::SetUnpackLimit(0);
    // A limit that holds the data lets it through.
    out.clear();
    EXPECT_EQ(decode(c.Type, c.Packed, zeros.size(), out), "");
    EXPECT_TRUE(out == zeros);
  }
  EXPECT_EQ(qv::UnpackLimit(), qv::kDefaultUnpackLimit);
  // The LZW decoder itself answers the limit with its own result code.
  qv::TMemUnpackSource in(lz);
  Bytes out;
  qv::TVectorUnpackSink sink(out);
  // A limit given to the decoder answers LZWTooLarge, unlike a sink that refuses, which answers
  // LZWOutputRefused. The output is filled right up to the limit.
  EXPECT_EQ(qv::LZWDecodeStream(in, sink, limit), qv::LZWTooLarge);
  EXPECT_EQ(out.size(), limit);
}

TEST(DecodeModule, FileToFile) {
  namespace fs = std::filesystem;
  // The process id keeps runs going on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("qv_unpack_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Bytes data = SampleData(100000, 21);
  Bytes packed = LZMAEncode(data);
  {
    std::ofstream f(dir / "m.lzma", std::ios::binary);
    f.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  }
  {
    // The inner block closes the output stream, which flushes it, before the file is read back
    // below.
    std::ifstream in(dir / "m.lzma", std::ios::binary);
    std::ofstream out(dir / "m.bin", std::ios::binary);
    qv::TIStreamUnpackSource src(in);
    qv::TOStreamUnpackSink dst(out);
    qv::DecodeModule(qv::ptLZMA, src, dst);
  }
  std::ifstream check(dir / "m.bin", std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  Bytes got((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == data);
  fs::remove_all(dir);
}

}  // namespace
