#pragma once
// The reader of 7z archives, for what the replication server packs its
// journals into: one item (the first) whose data are stored, LZMA or LZMA2,
// optionally encrypted with AES-256 (the key derived from the password by
// SHA-256), under a plain, packed or encrypted header.
//
// It is our own rather than libarchive's reader because libarchive cannot
// decrypt 7z archives encrypted with AES, and the replication server
// encrypts the journals it packs when a password is set.
//
// An archive comes from the network, so every size and count in it is checked
// against the bytes that are there and against the unpack limit before
// anything is allocated for it, and every checksum it carries is verified.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unpack/unpack.h"

namespace qv {

// The bytes of an archive, read at any position (the header lies at the end).
class TSevenZipSource {
 public:
  virtual ~TSevenZipSource() = default;
  virtual uint64_t Size() = 0;
  // Reads up to count bytes at position; answers how many were read (fewer
  // only at the end).
  virtual size_t ReadAt(uint64_t position, uint8_t* buffer, size_t count) = 0;
};

// An archive in memory, which must outlive the source.
class TMemSevenZipSource : public TSevenZipSource {
 public:
  TMemSevenZipSource(const uint8_t* data, size_t size) : Data(data), Length(size) {}
  explicit TMemSevenZipSource(const std::vector<uint8_t>& data) : TMemSevenZipSource(data.data(), data.size()) {}
  uint64_t Size() override { return Length; }
  size_t ReadAt(uint64_t position, uint8_t* buffer, size_t count) override;

 private:
  const uint8_t* Data;
  size_t Length;
};

// Writes the data of the archive's first item to output, at most limit bytes
// (0: UnpackLimit()); an item without data (empty) writes nothing. The
// password (UTF-16, as the key derivation hashes it) opens encrypted data and
// headers and is not used otherwise.
//
// Throws std::runtime_error:
//   "Not a 7z archive"                         the signature is missing;
//   "Damaged 7z archive: <what>"               a structure or checksum is wrong;
//   "Unsupported 7z archive: <what>"           a method or feature journals do not use;
//   "Wrong password or damaged 7z archive"     encrypted data do not decode;
//   "The 7z archive holds no item";
//   "Unpacked data exceed the limit of N bytes";
//   "Stream write error"                       output took fewer bytes than offered.
void SevenZipExtractFirst(TSevenZipSource& archive, const std::u16string& password, TUnpackSink& output,
                          uint64_t limit = 0);

}  // namespace qv
