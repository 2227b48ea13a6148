#include "base/unpack/sevenzip.h"

#include <lzma.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/unpack/lzmaguard.h"

namespace qv {

size_t TMemSevenZipSource::ReadAt(uint64_t position, uint8_t* buffer, size_t count) {
  if (position >= Length) return 0;
  size_t n = size_t(std::min<uint64_t>(count, Length - position));
  if (n) std::memcpy(buffer, Data + position, n);
  return n;
}

namespace {

using T7zBytes = std::vector<uint8_t>;

constexpr uint8_t k7zSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// The signature header: signature, version, its own CRC, then where the
// header lies (offset from the end of this block, size) and the header's CRC.
constexpr uint64_t k7zStartHeaderSize = 32;

// Property ids of the header.
constexpr uint64_t k7zEnd = 0x00;
constexpr uint64_t k7zHeader = 0x01;
constexpr uint64_t k7zArchiveProperties = 0x02;
constexpr uint64_t k7zAdditionalStreamsInfo = 0x03;
constexpr uint64_t k7zMainStreamsInfo = 0x04;
constexpr uint64_t k7zFilesInfo = 0x05;
constexpr uint64_t k7zPackInfo = 0x06;
constexpr uint64_t k7zUnpackInfo = 0x07;
constexpr uint64_t k7zSubStreamsInfo = 0x08;
constexpr uint64_t k7zSize = 0x09;
constexpr uint64_t k7zCRC = 0x0A;
constexpr uint64_t k7zFolder = 0x0B;
constexpr uint64_t k7zCodersUnpackSize = 0x0C;
constexpr uint64_t k7zNumUnpackStream = 0x0D;
constexpr uint64_t k7zEmptyStream = 0x0E;
constexpr uint64_t k7zEncodedHeader = 0x17;

// 7-Zip's own bounds of one folder.
constexpr uint64_t k7zMaxCoders = 64;
constexpr uint64_t k7zMaxFolderStreams = 64;
// What is kept per folder and pack stream is a few dozen bytes while the
// header spends two or three on it: without a bound a small packed header
// could ask for gigabytes. A journal archive has one folder.
constexpr uint64_t k7zMaxFolders = uint64_t(1) << 16;
constexpr uint64_t k7zMaxPackStreams = uint64_t(1) << 20;
// 7-Zip packs a header once; a header packed in a packed header is read, a
// deeper nesting is refused.
constexpr int k7zMaxHeaderLevels = 4;
// Rounds of the key derivation as a power of two; 7-Zip itself refuses more
// than 2^24. The power 63 means: no hashing, salt and password are the key.
constexpr unsigned k7zMaxKeyPower = 24;
constexpr unsigned k7zRawKeyPower = 0x3F;

const T7zBytes k7zCopyId = {0x00};
const T7zBytes k7zLzmaId = {0x03, 0x01, 0x01};
const T7zBytes k7zLzma2Id = {0x21};
const T7zBytes k7zAesId = {0x06, 0xF1, 0x07, 0x01};

[[noreturn]] void Raise7z(const std::string& text) { throw std::runtime_error(text); }
[[noreturn]] void Damaged7z(const std::string& what) { Raise7z("Damaged 7z archive: " + what); }
[[noreturn]] void Unsupported7z(const std::string& what) { Raise7z("Unsupported 7z archive: " + what); }
[[noreturn]] void NoItem7z() { Raise7z("The 7z archive holds no item"); }

// Data that do not decode or do not match their checksum: the archive is
// damaged, or, where the data are encrypted, the password is wrong.
struct T7zDataError {
  std::string What;
};

uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t LE64(const uint8_t* p) { return uint64_t(LE32(p)) | uint64_t(LE32(p + 4)) << 32; }

uint32_t Crc7z(const T7zBytes& bytes) { return lzma_crc32(bytes.data(), bytes.size(), 0); }

std::string HexId(const T7zBytes& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : id) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text.empty() ? "(none)" : text;
}

// Reads the header's numbers, bytes and bit vectors, never past its end.
class T7zHeaderReader {
 public:
  T7zHeaderReader(const uint8_t* data, size_t size) : P(data), Left(size) {}

  size_t Remaining() const { return Left; }

  uint8_t Byte() {
    if (Left == 0) Damaged7z("the header ends early");
    --Left;
    return *P++;
  }

  const uint8_t* Take(uint64_t count) {
    if (count > Left) Damaged7z("the header ends early");
    const uint8_t* start = P;
    P += count;
    Left -= size_t(count);
    return start;
  }

  uint32_t UInt32() { return LE32(Take(4)); }

  // The variable-length number: each leading one bit of the first byte adds a
  // byte (little-endian); the first byte's remaining bits are the top ones.
  uint64_t Number() {
    uint8_t first = Byte();
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      uint8_t mask = uint8_t(0x80u >> i);
      if ((first & mask) == 0) return value | (uint64_t(first & (mask - 1)) << (8 * i));
      value |= uint64_t(Byte()) << (8 * i);
    }
    return value;
  }

  // A count of entries that each take at least one byte of what follows, and
  // at most `most`.
  uint64_t Count(uint64_t most, const char* what) {
    uint64_t n = Number();
    if (n > Left) Damaged7z(std::string("more ") + what + " than the header holds");
    if (n > most) Unsupported7z(std::string("more than ") + std::to_string(most) + " " + what);
    return n;
  }

  void Expect(uint64_t id, const char* what) {
    if (Number() != id) Damaged7z(what);
  }

 private:
  const uint8_t* P;
  size_t Left;
};

// CRCs of n streams, some of them perhaps missing.
struct T7zDigests {
  std::vector<bool> Defined;
  std::vector<uint32_t> CRC;  // in the order of the defined ones
};

T7zDigests ReadDigests(T7zHeaderReader& r, uint64_t n) {
  T7zDigests d;
  uint64_t defined = 0;
  if (r.Byte() != 0) {
    if (n > r.Remaining() / 4) Damaged7z("more checksums than the header holds");
    d.Defined.assign(size_t(n), true);
    defined = n;
  } else {
    if (n > uint64_t(r.Remaining()) * 8) Damaged7z("more checksums than the header holds");
    const uint8_t* bits = r.Take((n + 7) / 8);
    d.Defined.resize(size_t(n));
    for (uint64_t i = 0; i < n; ++i) {
      d.Defined[size_t(i)] = (bits[i / 8] & (0x80u >> (i % 8))) != 0;
      defined += d.Defined[size_t(i)];
    }
    if (defined > r.Remaining() / 4) Damaged7z("more checksums than the header holds");
  }
  d.CRC.reserve(size_t(defined));
  for (uint64_t i = 0; i < defined; ++i) d.CRC.push_back(r.UInt32());
  return d;
}

struct T7zCoder {
  T7zBytes Id;
  T7zBytes Props;
  uint64_t NumIn = 1;
  uint64_t NumOut = 1;
};

// A folder: coders joined by bind pairs, fed by pack streams, producing one
// main stream that holds its items one after another.
struct T7zFolder {
  std::vector<T7zCoder> Coders;
  std::vector<std::pair<uint64_t, uint64_t>> BindPairs;  // in index <- out index
  std::vector<uint64_t> PackedIn;                        // in indexes fed by pack streams, in order
  std::vector<uint64_t> UnpackSizes;                     // per out stream
  uint64_t MainOut = 0;
  bool HasCRC = false;
  uint32_t CRC = 0;
  uint64_t FirstPackStream = 0;
  uint64_t NumItems = 1;
  // The first item of the folder.
  uint64_t FirstSize = 0;
  bool FirstHasCRC = false;
  uint32_t FirstCRC = 0;

  uint64_t MainSize() const { return UnpackSizes[size_t(MainOut)]; }
};

struct T7zStreams {
  uint64_t PackPos = 0;
  std::vector<uint64_t> PackSizes;
  std::vector<uint64_t> PackOffsets;  // from the start of the archive
  std::vector<T7zFolder> Folders;
};

void ReadFolder(T7zHeaderReader& r, T7zFolder& f) {
  uint64_t numCoders = r.Number();
  if (numCoders == 0) Damaged7z("a folder without coders");
  if (numCoders > k7zMaxCoders) Unsupported7z("a folder of " + std::to_string(numCoders) + " coders");
  uint64_t totalIn = 0, totalOut = 0;
  f.Coders.resize(size_t(numCoders));
  for (T7zCoder& c : f.Coders) {
    uint8_t flags = r.Byte();
    if (flags & 0xC0) Unsupported7z("alternative coder methods");
    size_t idSize = flags & 0x0F;
    const uint8_t* id = r.Take(idSize);
    c.Id.assign(id, id + idSize);
    if (flags & 0x10) {
      c.NumIn = r.Number();
      c.NumOut = r.Number();
      if (c.NumIn > k7zMaxFolderStreams || c.NumOut > k7zMaxFolderStreams)
        Unsupported7z("a coder of too many streams");
    }
    if (flags & 0x20) {
      uint64_t size = r.Number();
      const uint8_t* props = r.Take(size);
      c.Props.assign(props, props + size);
    }
    totalIn += c.NumIn;
    totalOut += c.NumOut;
    if (totalIn > k7zMaxFolderStreams || totalOut > k7zMaxFolderStreams) Unsupported7z("a folder of too many streams");
  }
  if (totalOut == 0) Damaged7z("a folder without output");
  uint64_t numBindPairs = totalOut - 1;
  if (numBindPairs >= totalIn) Damaged7z("a folder without input");
  std::vector<bool> inBound(static_cast<size_t>(totalIn)), outBound(static_cast<size_t>(totalOut));
  for (uint64_t i = 0; i < numBindPairs; ++i) {
    uint64_t in = r.Number(), out = r.Number();
    if (in >= totalIn || out >= totalOut || inBound[size_t(in)] || outBound[size_t(out)])
      Damaged7z("a bind pair out of range");
    inBound[size_t(in)] = outBound[size_t(out)] = true;
    f.BindPairs.emplace_back(in, out);
  }
  f.MainOut = size_t(std::find(outBound.begin(), outBound.end(), false) - outBound.begin());
  uint64_t numPacked = totalIn - numBindPairs;
  if (numPacked == 1) {
    f.PackedIn.push_back(uint64_t(std::find(inBound.begin(), inBound.end(), false) - inBound.begin()));
  } else {
    for (uint64_t i = 0; i < numPacked; ++i) {
      uint64_t in = r.Number();
      if (in >= totalIn || inBound[size_t(in)]) Damaged7z("a packed stream out of range");
      inBound[size_t(in)] = true;
      f.PackedIn.push_back(in);
    }
  }
  f.UnpackSizes.resize(size_t(totalOut));
}

void ReadPackInfo(T7zHeaderReader& r, T7zStreams& s) {
  s.PackPos = r.Number();
  uint64_t n = r.Count(k7zMaxPackStreams, "pack streams");
  uint64_t id = r.Number();
  if (id == k7zSize) {
    s.PackSizes.resize(size_t(n));
    for (uint64_t& size : s.PackSizes) size = r.Number();
    id = r.Number();
  } else if (n > 0) {
    Damaged7z("pack streams without sizes");
  }
  if (id == k7zCRC) {
    ReadDigests(r, n);  // the unpacked data carry checksums of their own
    id = r.Number();
  }
  if (id != k7zEnd) Damaged7z("unknown pack information");
}

void ReadUnpackInfo(T7zHeaderReader& r, T7zStreams& s) {
  r.Expect(k7zFolder, "folders expected");
  uint64_t n = r.Count(k7zMaxFolders, "folders");
  if (r.Byte() != 0) Unsupported7z("folders kept outside the header");
  s.Folders.resize(size_t(n));
  for (T7zFolder& f : s.Folders) ReadFolder(r, f);
  r.Expect(k7zCodersUnpackSize, "unpacked sizes expected");
  for (T7zFolder& f : s.Folders)
    for (uint64_t& size : f.UnpackSizes) size = r.Number();
  uint64_t id = r.Number();
  if (id == k7zCRC) {
    T7zDigests d = ReadDigests(r, n);
    size_t next = 0;
    for (size_t i = 0; i < s.Folders.size(); ++i) {
      if (!d.Defined[i]) continue;
      s.Folders[i].HasCRC = true;
      s.Folders[i].CRC = d.CRC[next++];
    }
    id = r.Number();
  }
  if (id != k7zEnd) Damaged7z("unknown folder information");
}

// Items per folder, their sizes and checksums; only each folder's first item
// is kept.
void ReadSubStreamsInfo(T7zHeaderReader& r, T7zStreams& s) {
  uint64_t id = r.Number();
  if (id == k7zNumUnpackStream) {
    for (T7zFolder& f : s.Folders) f.NumItems = r.Number();
    id = r.Number();
  }
  bool sizes = id == k7zSize;
  for (T7zFolder& f : s.Folders) {
    if (f.NumItems == 0) continue;
    f.FirstSize = f.MainSize();
    if (f.NumItems == 1) continue;
    if (!sizes) Damaged7z("items without sizes");
    // Every size but the last is written; the last is what remains. Each
    // takes a byte at least, so a count beyond the header ends the loop.
    uint64_t sum = 0;
    for (uint64_t k = 1; k < f.NumItems; ++k) {
      uint64_t size = r.Number();
      if (k == 1) f.FirstSize = size;
      if (size > f.MainSize() - sum) Damaged7z("items larger than their folder");
      sum += size;
    }
  }
  if (sizes) id = r.Number();

  uint64_t unknown = 0;
  for (const T7zFolder& f : s.Folders) {
    if (f.NumItems == 1 && f.HasCRC) continue;
    if (f.NumItems > UINT64_MAX - unknown) Damaged7z("too many items");
    unknown += f.NumItems;
  }
  T7zDigests d;
  if (id == k7zCRC) {
    d = ReadDigests(r, unknown);
    id = r.Number();
  }
  // A folder's checksum is its one item's; several items have their own.
  size_t index = 0, next = 0;
  for (T7zFolder& f : s.Folders) {
    f.FirstHasCRC = f.NumItems == 1 && f.HasCRC;
    f.FirstCRC = f.CRC;
    if (f.FirstHasCRC || d.Defined.empty()) continue;
    for (uint64_t k = 0; k < f.NumItems; ++k, ++index) {
      if (!d.Defined[index]) continue;
      if (k == 0) {
        f.FirstHasCRC = true;
        f.FirstCRC = d.CRC[next];
      }
      ++next;
    }
  }
  if (id != k7zEnd) Damaged7z("unknown item information");
}

void ReadStreamsInfo(T7zHeaderReader& r, T7zStreams& s, uint64_t archiveSize) {
  uint64_t id = r.Number();
  if (id == k7zPackInfo) {
    ReadPackInfo(r, s);
    id = r.Number();
  }
  if (id == k7zUnpackInfo) {
    ReadUnpackInfo(r, s);
    id = r.Number();
  }
  for (T7zFolder& f : s.Folders) {
    f.FirstSize = f.MainSize();
    f.FirstHasCRC = f.HasCRC;
    f.FirstCRC = f.CRC;
  }
  if (id == k7zSubStreamsInfo) {
    ReadSubStreamsInfo(r, s);
    id = r.Number();
  }
  if (id != k7zEnd) Damaged7z("unknown stream information");

  // Pack streams follow each other from PackPos on, and all lie in the file.
  uint64_t room = archiveSize - k7zStartHeaderSize;
  if (s.PackPos > room) Damaged7z("packed data beyond the end of the archive");
  uint64_t offset = k7zStartHeaderSize + s.PackPos;
  room -= s.PackPos;
  for (uint64_t size : s.PackSizes) {
    if (size > room) Damaged7z("packed data beyond the end of the archive");
    s.PackOffsets.push_back(offset);
    offset += size;
    room -= size;
  }
  uint64_t next = 0;
  for (T7zFolder& f : s.Folders) {
    f.FirstPackStream = next;
    next += f.PackedIn.size();
    if (next > s.PackSizes.size()) Damaged7z("folders without packed data");
  }
}

T7zBytes ReadRange(TSevenZipSource& archive, uint64_t position, uint64_t size) {
  T7zBytes bytes(static_cast<size_t>(size));
  size_t got = 0;
  while (got < bytes.size()) {
    size_t n = archive.ReadAt(position + got, bytes.data() + got, bytes.size() - got);
    if (n == 0) Damaged7z("the archive ends early");
    got += n;
  }
  return bytes;
}

// The first `produce` bytes of LZMA or LZMA2 data (liblzma's raw decoders:
// 7z keeps the sizes in its header, not in the data).
T7zBytes DecodeLzma(bool lzma2, const T7zBytes& props, const T7zBytes& input, uint64_t produce) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT);
  uint64_t dictionary;
  if (!lzma2) {
    if (props.size() != 5) Damaged7z("LZMA properties");
    unsigned d = props[0];
    if (d >= 9 * 5 * 5) Damaged7z("LZMA properties");
    options.lc = d % 9;
    d /= 9;
    options.lp = d % 5;
    options.pb = d / 5;
    dictionary = LE32(props.data() + 1);
  } else {
    if (props.size() != 1 || props[0] > 40) Damaged7z("LZMA2 properties");
    unsigned b = props[0];
    dictionary = b == 40 ? UINT32_MAX : uint64_t(2 | (b & 1)) << (b / 2 + 11);
  }
  // The decoder never looks further back than what it has produced: a
  // dictionary larger than the data asked for only costs memory.
  dictionary = std::min<uint64_t>(dictionary, std::max<uint64_t>(produce, LZMA_DICT_SIZE_MIN));
  options.dict_size = uint32_t(std::max<uint64_t>(dictionary, LZMA_DICT_SIZE_MIN));

  lzma_filter filters[2] = {{lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &options},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  TLZMAStreamGuard guard;
  lzma_stream& strm = guard.Stream;
  lzma_ret ret = lzma_raw_decoder(&strm, filters);
  if (ret == LZMA_OPTIONS_ERROR) Unsupported7z("LZMA properties");
  if (ret != LZMA_OK) Raise7z("Out of memory");
  T7zBytes out(static_cast<size_t>(produce));
  strm.next_in = input.data();
  strm.avail_in = input.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  while (strm.avail_out > 0) {
    ret = lzma_code(&strm, strm.avail_in ? LZMA_RUN : LZMA_FINISH);
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) throw T7zDataError{"data error"};
  }
  if (strm.avail_out > 0) throw T7zDataError{"the data end early"};
  return out;
}

class TDigestContext {
 public:
  TDigestContext() : Ctx(EVP_MD_CTX_new()) {
    if (!Ctx) Raise7z("Out of memory");
  }
  ~TDigestContext() { EVP_MD_CTX_free(Ctx); }
  TDigestContext(const TDigestContext&) = delete;
  TDigestContext& operator=(const TDigestContext&) = delete;
  EVP_MD_CTX* Ctx;
};

class TCipherContext {
 public:
  TCipherContext() : Ctx(EVP_CIPHER_CTX_new()) {
    if (!Ctx) Raise7z("Out of memory");
  }
  ~TCipherContext() { EVP_CIPHER_CTX_free(Ctx); }
  TCipherContext(const TCipherContext&) = delete;
  TCipherContext& operator=(const TCipherContext&) = delete;
  EVP_CIPHER_CTX* Ctx;
};

using T7zKey = std::array<uint8_t, 32>;

// The AES key of a password: SHA-256 over 2^power repetitions of salt,
// password (UTF-16LE) and the repetition's number (64 bits, little-endian).
T7zKey DeriveKey(unsigned power, const T7zBytes& salt, const std::u16string& password) {
  T7zBytes secret(salt);
  for (char16_t c : password) {
    secret.push_back(uint8_t(c & 0xFF));
    secret.push_back(uint8_t(c >> 8));
  }
  T7zKey key{};
  if (power == k7zRawKeyPower) {
    std::copy_n(secret.begin(), std::min(secret.size(), key.size()), key.begin());
    std::fill(secret.begin(), secret.end(), 0);
    return key;
  }
  // Many rounds at a time in one buffer: the hash sees the same bytes, the
  // digest is called a few thousand times instead of a million.
  const size_t round = secret.size() + 8;
  const uint64_t rounds = uint64_t(1) << power;
  const size_t batch = size_t(std::min<uint64_t>(rounds, std::max<size_t>(1, 16384 / round)));
  T7zBytes buffer(round * batch);
  for (size_t i = 0; i < batch; ++i) std::copy(secret.begin(), secret.end(), buffer.begin() + i * round);
  TDigestContext digest;
  bool ok = EVP_DigestInit_ex(digest.Ctx, EVP_sha256(), nullptr) == 1;
  for (uint64_t counter = 0; ok && counter < rounds;) {
    size_t n = size_t(std::min<uint64_t>(batch, rounds - counter));
    for (size_t i = 0; i < n; ++i, ++counter) {
      uint8_t* c = buffer.data() + i * round + secret.size();
      for (int b = 0; b < 8; ++b) c[b] = uint8_t(counter >> (8 * b));
    }
    ok = EVP_DigestUpdate(digest.Ctx, buffer.data(), n * round) == 1;
  }
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(digest.Ctx, key.data(), &length) == 1 && length == key.size();
  std::fill(secret.begin(), secret.end(), 0);
  std::fill(buffer.begin(), buffer.end(), 0);
  if (!ok) Raise7z("The key of the 7z archive cannot be derived");
  return key;
}

// What one extraction needs besides the header: the archive, the password,
// the limit, and the key last derived (headers and data share salt and
// rounds, and the derivation is deliberately slow).
struct T7zContext {
  TSevenZipSource& Archive;
  const std::u16string& Password;
  uint64_t Limit;
  bool HaveKey = false;
  unsigned KeyPower = 0;
  T7zBytes KeySalt;
  T7zKey Key{};

  T7zContext(TSevenZipSource& archive, const std::u16string& password, uint64_t limit)
      : Archive(archive), Password(password), Limit(limit) {}
  T7zContext(const T7zContext&) = delete;
  T7zContext& operator=(const T7zContext&) = delete;
  ~T7zContext() { Key.fill(0); }

  const T7zKey& KeyFor(unsigned power, const T7zBytes& salt) {
    if (!HaveKey || power != KeyPower || salt != KeySalt) {
      Key = DeriveKey(power, salt, Password);
      HaveKey = true;
      KeyPower = power;
      KeySalt = salt;
    }
    return Key;
  }
};

// The first `produce` bytes of AES-256-CBC data; the properties give the
// rounds of the key derivation, the salt and the initial vector.
T7zBytes DecryptAes(T7zContext& ctx, const T7zBytes& props, const T7zBytes& input, uint64_t produce) {
  if (props.empty()) Damaged7z("AES properties");
  unsigned power = props[0] & 0x3F;
  size_t saltSize = 0, ivSize = 0;
  if (props[0] & 0xC0) {
    if (props.size() < 2) Damaged7z("AES properties");
    saltSize = ((props[0] >> 7) & 1) + (props[1] >> 4);
    ivSize = ((props[0] >> 6) & 1) + (props[1] & 0x0F);
    if (props.size() != 2 + saltSize + ivSize) Damaged7z("AES properties");
  } else if (props.size() != 1) {
    Damaged7z("AES properties");
  }
  if (power > k7zMaxKeyPower && power != k7zRawKeyPower)
    Unsupported7z("a key derivation of 2^" + std::to_string(power) + " rounds");
  T7zBytes salt(props.begin() + std::min<size_t>(2, props.size()),
                props.begin() + std::min<size_t>(2 + saltSize, props.size()));
  std::array<uint8_t, 16> iv{};
  if (ivSize) std::copy_n(props.begin() + 2 + saltSize, ivSize, iv.begin());

  // Whole blocks: 7-Zip pads the encrypted data to 16 bytes.
  uint64_t blocks = (produce + 15) / 16 * 16;
  if (blocks > input.size()) Damaged7z("encrypted data end early");
  const T7zKey& key = ctx.KeyFor(power, salt);
  TCipherContext cipher;
  T7zBytes out(size_t(blocks) + 16);
  int written = 0, last = 0;
  bool ok = EVP_DecryptInit_ex(cipher.Ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) == 1 &&
            EVP_CIPHER_CTX_set_padding(cipher.Ctx, 0) == 1;
  // In pieces that an int counts.
  for (uint64_t done = 0; ok && done < blocks;) {
    int piece = int(std::min<uint64_t>(blocks - done, uint64_t(1) << 30));
    int n = 0;
    ok = EVP_DecryptUpdate(cipher.Ctx, out.data() + written, &n, input.data() + done, piece) == 1;
    written += n;
    done += uint64_t(piece);
  }
  ok = ok && EVP_DecryptFinal_ex(cipher.Ctx, out.data() + written, &last) == 1;
  if (!ok) Raise7z("The 7z archive cannot be decrypted");
  out.resize(size_t(produce));
  return out;
}

// The first `produce` bytes of a folder's main stream, checked against crc
// when one is given.
T7zBytes DecodeFolder(T7zContext& ctx, const T7zStreams& s, const T7zFolder& f, uint64_t produce,
                      const uint32_t* crc) {
  // The coders from the one that makes the main stream back to the one fed
  // by packed data. Simple coders only (one stream in, one out), so that a
  // coder's in and out indexes are its own index.
  bool encrypted = false;
  for (const T7zCoder& c : f.Coders) {
    if (c.Id != k7zCopyId && c.Id != k7zLzmaId && c.Id != k7zLzma2Id && c.Id != k7zAesId)
      Unsupported7z("method " + HexId(c.Id));
    if (c.NumIn != 1 || c.NumOut != 1) Unsupported7z("method " + HexId(c.Id) + " with several streams");
    encrypted = encrypted || c.Id == k7zAesId;
  }
  std::vector<uint64_t> chain;
  uint64_t packStream = 0;
  for (uint64_t coder = f.MainOut;;) {
    if (chain.size() >= f.Coders.size()) Damaged7z("a loop of coders");
    chain.push_back(coder);
    auto bound = std::find_if(f.BindPairs.begin(), f.BindPairs.end(), [&](auto& p) { return p.first == coder; });
    if (bound != f.BindPairs.end()) {
      coder = bound->second;
      continue;
    }
    auto packed = std::find(f.PackedIn.begin(), f.PackedIn.end(), coder);
    if (packed == f.PackedIn.end()) Damaged7z("a coder without input");
    packStream = f.FirstPackStream + uint64_t(packed - f.PackedIn.begin());
    break;
  }
  // Every stream in between is held whole; the limit holds for each.
  for (size_t i = 1; i < chain.size(); ++i)
    if (f.UnpackSizes[size_t(chain[i])] > ctx.Limit) RaiseUnpackLimit(ctx.Limit);

  T7zBytes data = ReadRange(ctx.Archive, s.PackOffsets[size_t(packStream)], s.PackSizes[size_t(packStream)]);
  try {
    for (size_t i = chain.size(); i-- > 0;) {
      const T7zCoder& c = f.Coders[size_t(chain[i])];
      uint64_t size = i == 0 ? produce : f.UnpackSizes[size_t(chain[i])];
      if (c.Id == k7zCopyId) {
        if (size > data.size()) throw T7zDataError{"the data end early"};
        data.resize(size_t(size));
      } else if (c.Id == k7zAesId) {
        data = DecryptAes(ctx, c.Props, data, size);
      } else {
        data = DecodeLzma(c.Id == k7zLzma2Id, c.Props, data, size);
      }
    }
    if (crc && Crc7z(data) != *crc) throw T7zDataError{"checksum error"};
  } catch (const T7zDataError& e) {
    if (encrypted) Raise7z("Wrong password or damaged 7z archive");
    Damaged7z(e.What);
  }
  return data;
}

void SkipArchiveProperties(T7zHeaderReader& r) {
  for (uint64_t type = r.Number(); type != k7zEnd; type = r.Number()) r.Take(r.Number());
}

// The first item of an archive whose header has been read up to its kind.
void ExtractFirstItem(T7zContext& ctx, T7zHeaderReader& r, TUnpackSink& output) {
  uint64_t id = r.Number();
  if (id == k7zArchiveProperties) {
    SkipArchiveProperties(r);
    id = r.Number();
  }
  if (id == k7zAdditionalStreamsInfo) Unsupported7z("additional streams");
  T7zStreams s;
  if (id == k7zMainStreamsInfo) {
    ReadStreamsInfo(r, s, ctx.Archive.Size());
    id = r.Number();
  }
  if (id != k7zFilesInfo) NoItem7z();
  if (r.Number() == 0) NoItem7z();
  bool firstEmpty = false;
  for (uint64_t type = r.Number(); type != k7zEnd; type = r.Number()) {
    uint64_t size = r.Number();
    const uint8_t* data = r.Take(size);
    if (type == k7zEmptyStream) {
      if (size == 0) Damaged7z("empty item list");
      firstEmpty = (data[0] & 0x80) != 0;
    }
  }
  if (firstEmpty) return;
  // The first item with data is the first item of the first folder that
  // holds any.
  auto folder = std::find_if(s.Folders.begin(), s.Folders.end(), [](const T7zFolder& f) { return f.NumItems > 0; });
  if (folder == s.Folders.end()) Damaged7z("the first item has no data");
  if (folder->FirstSize > ctx.Limit) RaiseUnpackLimit(ctx.Limit);
  T7zBytes data = DecodeFolder(ctx, s, *folder, folder->FirstSize, folder->FirstHasCRC ? &folder->FirstCRC : nullptr);
  if (!data.empty() && output.Write(data.data(), data.size()) != data.size()) Raise7z("Stream write error");
}

}  // namespace

void SevenZipExtractFirst(TSevenZipSource& archive, const std::u16string& password, TUnpackSink& output,
                          uint64_t limit) {
  limit = EffectiveUnpackLimit(limit);
  const uint64_t size = archive.Size();
  uint8_t start[k7zStartHeaderSize];
  if (size < k7zStartHeaderSize || archive.ReadAt(0, start, sizeof start) != sizeof start ||
      std::memcmp(start, k7zSignature, sizeof k7zSignature) != 0)
    Raise7z("Not a 7z archive");
  if (start[6] != 0) Unsupported7z("version " + std::to_string(start[6]) + "." + std::to_string(start[7]));
  if (lzma_crc32(start + 12, 20, 0) != LE32(start + 8)) Damaged7z("start header checksum error");
  const uint64_t headerOffset = LE64(start + 12);
  const uint64_t headerSize = LE64(start + 20);
  const uint64_t room = size - k7zStartHeaderSize;
  if (headerOffset > room || headerSize > room - headerOffset) Damaged7z("the header lies beyond the end");
  if (headerSize == 0) NoItem7z();
  if (headerSize > limit) RaiseUnpackLimit(limit);
  T7zBytes header = ReadRange(archive, k7zStartHeaderSize + headerOffset, headerSize);
  if (Crc7z(header) != LE32(start + 28)) Damaged7z("header checksum error");

  T7zContext ctx(archive, password, limit);
  for (int level = 0;; ++level) {
    T7zHeaderReader r(header.data(), header.size());
    uint64_t kind = r.Number();
    if (kind == k7zHeader) {
      ExtractFirstItem(ctx, r, output);
      return;
    }
    if (kind != k7zEncodedHeader) Damaged7z("unknown header kind");
    if (level >= k7zMaxHeaderLevels) Unsupported7z("a header packed " + std::to_string(level + 1) + " times");
    // The real header is packed (and perhaps encrypted) as folder 0 of the
    // streams described here.
    T7zStreams s;
    ReadStreamsInfo(r, s, size);
    if (s.Folders.empty()) Damaged7z("a packed header without data");
    const T7zFolder& f = s.Folders[0];
    if (f.MainSize() > limit) RaiseUnpackLimit(limit);
    header = DecodeFolder(ctx, s, f, f.MainSize(), f.HasCRC ? &f.CRC : nullptr);
  }
}

}  // namespace qv
